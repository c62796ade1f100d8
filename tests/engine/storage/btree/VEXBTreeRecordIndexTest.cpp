#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RecordIndexFixtures.h"
#include "foundation/VEXFastPaths.h"
#include "support/FastPathTwin.h"
#include "support/NativeError.h"

namespace vex {
namespace {

using testing::AddField;
using testing::BTreeTable;
using testing::IndexCursor;
using testing::NullRecord;
using testsupport::CodeOf;

constexpr int32_t kIndexSession = 1;

// Fields A and B (integers) and S (a 30-character text).
class RecordIndex : public ::testing::Test {
 protected:
  explicit RecordIndex(uint16_t pageSize = 4096) : Table(pageSize) {}

  void SetUp() override {
    TVEXFieldDefs& defs = Table.Fields.FieldDefs();
    AddField(defs, "A", aftInteger);
    AddField(defs, "B", aftInteger);
    AddField(defs, "S", aftString, 30);
    Table.Open();
  }

  std::vector<uint8_t> Row(std::optional<int32_t> a, std::optional<int32_t> b = std::nullopt,
                           const char* s = nullptr) {
    std::vector<uint8_t> record = NullRecord(Table.Defs());
    if (a) testing::SetField(Table.Defs(), record, 0, *a);
    if (b) testing::SetField(Table.Defs(), record, 1, *b);
    if (s != nullptr) {
      std::memcpy(record.data() + Table.Defs().GetDef(2)->MemoryOffset, s, std::strlen(s));
      SetBitInBuffer(false, 2, record.data());
    }
    return record;
  }

  // Record ids in index order, read by an unbounded scan.
  std::vector<int32_t> Scan(TVEXBTreeRecordIndex& index, bool forward = true) {
    std::vector<int32_t> ids;
    auto info = index.CreateSearchInfo();
    TVEXPageItemID id{-1, 0};
    bool restart = true;
    while (
        index.FindRecord(kIndexSession, restart, forward, nullptr, nullptr, nullptr, id, *info)) {
      ids.push_back(id.PageNo);
      restart = false;
    }
    return ids;
  }

  // Record ids a range scan returns; key values in Row form.
  std::vector<int32_t> Range(TVEXBTreeRecordIndex& index, bool forward,
                             std::optional<std::pair<TVEXSearchCondition, int32_t>> start,
                             std::optional<std::pair<TVEXSearchCondition, int32_t>> end = {}) {
    std::vector<uint8_t> startKey = Row(start ? std::optional(start->second) : std::nullopt);
    std::vector<uint8_t> endKey = Row(end ? std::optional(end->second) : std::nullopt);
    TVEXScanSearchCondition startCondition{start ? start->first : scNone, startKey.data(), 0, 1};
    TVEXScanSearchCondition endCondition{end ? end->first : scNone, endKey.data(), 0, 1};
    std::vector<int32_t> ids;
    auto info = index.CreateSearchInfo();
    TVEXPageItemID id{-1, 0};
    bool restart = true;
    while (index.FindRecord(kIndexSession, restart, forward, start ? &startCondition : nullptr,
                            end ? &endCondition : nullptr, nullptr, id, *info)) {
      ids.push_back(id.PageNo);
      restart = false;
    }
    return ids;
  }

  BTreeTable Table;
};

class SmallPageRecordIndex : public RecordIndex {
 protected:
  SmallPageRecordIndex() : RecordIndex(128) {}
};

std::string Show(const std::vector<int32_t>& ids) {
  std::ostringstream out;
  for (int32_t id : ids) out << id << " ";
  return out.str();
}

// Random inserts, updates and deletes with many equal keys and texts that tie
// on their cut prefix, against a sorted model; CheckIntegrity after each step.
void RunModel(RecordIndex& test, BTreeTable& table, uint32_t seed, int32_t steps,
              const std::function<std::vector<uint8_t>(std::optional<int32_t>, const char*)>& row,
              const std::function<std::vector<int32_t>(TVEXBTreeRecordIndex&)>& scan) {
  (void)test;
  TVEXBTreeRecordIndex& index = table.AddIndex({"A", "S"}, false, 4);
  struct Model {
    std::optional<int32_t> A;
    std::string S;
  };
  std::map<int32_t, Model> model;
  std::mt19937 random(seed);
  const auto draw = [&] {
    Model m;
    if (random() % 8 != 0) m.A = static_cast<int32_t>(random() % 4);
    m.S = "pref";
    const uint32_t n = random() % 4;
    for (uint32_t i = 0; i < n; ++i) m.S += static_cast<char>('a' + random() % 3);
    return m;
  };
  for (int32_t step = 0; step < steps; ++step) {
    const uint32_t dice = random() % 100;
    if (model.empty() || dice < 55) {
      const Model m = draw();
      const TVEXPageItemID id = table.Insert(row(m.A, m.S.c_str()));
      model[id.PageNo] = m;
    } else if (dice < 75) {
      auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
      const Model m = draw();
      table.Update({it->first, 0}, row(m.A, m.S.c_str()));
      it->second = m;
    } else {
      auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
      table.Delete({it->first, 0});
      model.erase(it);
    }
    ASSERT_NO_THROW(index.CheckIntegrity(kIndexSession)) << "step " << step;
    if (step % 20 == 0 || step == steps - 1) {
      std::vector<int32_t> expected;
      for (const auto& [id, m] : model) expected.push_back(id);
      std::sort(expected.begin(), expected.end(), [&](int32_t x, int32_t y) {
        const Model& a = model[x];
        const Model& b = model[y];
        if (a.A.has_value() != b.A.has_value()) return !a.A.has_value();
        if (a.A != b.A) return *a.A < *b.A;
        if (a.S != b.S) return a.S < b.S;
        return x < y;
      });
      ASSERT_EQ(Show(scan(index)), Show(expected)) << "step " << step;
    }
  }
}

TEST_F(RecordIndex, MatchesASortedModelOnFullPages) {
  RunModel(
      *this, Table, 11, 1500, [&](std::optional<int32_t> a, const char* s) { return Row(a, 0, s); },
      [&](TVEXBTreeRecordIndex& index) { return Scan(index); });
}

TEST_F(SmallPageRecordIndex, MatchesASortedModelOnSmallPages) {
  RunModel(
      *this, Table, 12, 1500, [&](std::optional<int32_t> a, const char* s) { return Row(a, 0, s); },
      [&](TVEXBTreeRecordIndex& index) { return Scan(index); });
}

TEST_F(SmallPageRecordIndex, CreateIndexFillsTheTreeFromTheRecordsThereAre) {
  for (int32_t i = 0; i < 30; ++i) Table.Insert(Row(29 - i));
  TVEXBTreeRecordIndex& index = Table.AddIndex({"A"});
  EXPECT_NE(index.IndexDef()->RootPageNo, -1);
  EXPECT_EQ(Table.Indexes.IndexDefs().GetIndexDef(0)->RootPageNo, index.IndexDef()->RootPageNo);
  index.CheckIntegrity(kIndexSession);
  std::vector<int32_t> expected;
  for (int32_t id = 30; id >= 1; --id) expected.push_back(id);
  EXPECT_EQ(Show(Scan(index)), Show(expected));
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(Show(Scan(index, false)), Show(expected));
  // Emptied it keeps its root; dropped it gives every page back.
  index.EmptyIndex(kIndexSession);
  EXPECT_TRUE(Scan(index).empty());
  index.CheckIntegrity(kIndexSession);
}

// An index made over records that are there already holds them in key order,
// equal keys by record id, whether its entries are sorted before they go in
// (whole keys) or inserted one at a time (texts cut short in the key), over
// nulls, repeated keys and a descending column; it stays sound for changes
// made after it.
TEST_F(RecordIndex, AnIndexMadeOverExistingRecordsKeepsKeyThenRecordOrder) {
  struct Model {
    std::optional<int32_t> A;
    std::string S;
    int32_t B = 0;
  };
  std::map<int32_t, Model> model;
  std::mt19937 random(7);
  const auto add = [&] {
    Model m;
    if (random() % 6 != 0) m.A = static_cast<int32_t>(random() % 5);
    m.S = "k";
    for (uint32_t n = random() % 3; n > 0; --n) m.S += static_cast<char>('a' + random() % 3);
    m.B = static_cast<int32_t>(random() % 3);
    model[Table.Insert(Row(m.A, m.B, m.S.c_str())).PageNo] = m;
  };
  const auto expected = [&] {
    std::vector<int32_t> ids;
    for (const auto& entry : model) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end(), [&](int32_t x, int32_t y) {
      const Model& a = model[x];
      const Model& b = model[y];
      if (a.A.has_value() != b.A.has_value()) return !a.A.has_value();
      if (a.A != b.A) return *a.A < *b.A;
      if (a.S != b.S) return a.S < b.S;
      if (a.B != b.B) return a.B > b.B;
      return x < y;
    });
    return Show(ids);
  };
  for (int32_t i = 0; i < 1500; ++i) add();
  std::vector<TVEXBTreeRecordIndex*> indexes;
  for (const int32_t maxIndexedSize : {40, 2}) {
    SCOPED_TRACE(maxIndexedSize);
    indexes.push_back(&Table.AddIndex({"A", "S", "B desc"}, false, maxIndexedSize));
    ASSERT_NO_THROW(indexes.back()->CheckIntegrity(kIndexSession));
    EXPECT_EQ(Show(Scan(*indexes.back())), expected());
  }
  for (int32_t i = 0; i < 40; ++i) add();
  for (int32_t i = 0; i < 60; ++i) {
    auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
    Table.Delete({it->first, 0});
    model.erase(it);
  }
  for (TVEXBTreeRecordIndex* index : indexes) {
    ASSERT_NO_THROW(index->CheckIntegrity(kIndexSession));
    EXPECT_EQ(Show(Scan(*index)), expected());
  }
}

TEST_F(SmallPageRecordIndex, RangeScansGoBothWaysAndStopAtTheirEnd) {
  TVEXBTreeRecordIndex& index = Table.AddIndex({"A"});
  std::map<int32_t, int32_t> keyOf;  // record id -> key
  for (int32_t key : {25, 5, 10, 15, 20, 10, 30, 20, 12})
    keyOf[Table.Insert(Row(key)).PageNo] = key;
  const auto keys = [&](const std::vector<int32_t>& ids) {
    std::vector<int32_t> out;
    for (int32_t id : ids) out.push_back(keyOf[id]);
    return Show(out);
  };
  EXPECT_EQ(keys(Range(index, true, {{scGreaterEqual, 10}}, {{scLowerEqual, 20}})),
            "10 10 12 15 20 20 ");
  EXPECT_EQ(keys(Range(index, false, {{scLowerEqual, 20}}, {{scGreaterEqual, 10}})),
            "20 20 15 12 10 10 ");
  EXPECT_EQ(keys(Range(index, true, {{scEqual, 20}})), "20 20 ");
  EXPECT_EQ(keys(Range(index, true, {{scGreater, 10}}, {{scLower, 20}})), "12 15 ");
  EXPECT_EQ(keys(Range(index, true, {{scGreaterEqual, 13}}, {{scLowerEqual, 14}})), "");
  EXPECT_EQ(keys(Range(index, true, {{scGreater, 30}})), "");
  EXPECT_EQ(keys(Range(index, false, {{scLower, 5}})), "");

  // A restart of a started scan is refused.
  auto info = index.CreateSearchInfo();
  TVEXPageItemID id{};
  ASSERT_TRUE(index.FindRecord(kIndexSession, true, true, nullptr, nullptr, nullptr, id, *info));
  EXPECT_EQ(CodeOf([&] {
              index.FindRecord(kIndexSession, true, true, nullptr, nullptr, nullptr, id, *info);
            }),
            20078);
}

// The walk of a whole range reads a leaf's entries in one go and steps to
// the next leaf at its end: on a tree of many small leaves, with runs of
// equal keys across leaves, it must visit what a range scan finds, in the
// same order, one by one or a leaf's run at a time, and stop where its
// visitor says.
TEST_F(SmallPageRecordIndex, ARangeWalkVisitsWhatARangeScanFinds) {
  TVEXBTreeRecordIndex& index = Table.AddIndex({"A"});
  std::mt19937 random(57u);
  for (int32_t i = 0; i < 400; ++i) Table.Insert(Row(static_cast<int32_t>(random() % 50)));
  ASSERT_NO_THROW(index.CheckIntegrity(kIndexSession));
  using Bound = std::optional<std::pair<TVEXSearchCondition, int32_t>>;
  struct Case {
    bool Forward;
    Bound Start, End;
  };
  const Case cases[] = {
      {true, {{scGreaterEqual, 10}}, {{scLowerEqual, 20}}},
      {false, {{scLowerEqual, 20}}, {{scGreaterEqual, 10}}},
      {true, {{scGreater, 0}}, {{scLower, 49}}},
      {false, {{scLower, 49}}, {{scGreater, 0}}},
      {true, {{scEqual, 17}}, {}},
      {false, {{scEqual, 17}}, {}},
      {true, {{scGreaterEqual, 0}}, {}},
      {false, {{scLowerEqual, 60}}, {}},
      {true, {{scGreater, 49}}, {}},
      {true, {{scGreaterEqual, 30}}, {{scLowerEqual, 29}}},
  };
  size_t runs = 0;
  size_t visited = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Forward) + " " + std::to_string(c.Start->first) + " " +
                 std::to_string(c.Start->second));
    const std::vector<int32_t> scanned = Range(index, c.Forward, c.Start, c.End);
    std::vector<uint8_t> startKey = Row(c.Start->second);
    std::vector<uint8_t> endKey = Row(c.End ? std::optional(c.End->second) : std::nullopt);
    TVEXScanSearchCondition start{c.Start->first, startKey.data(), 0, 1};
    TVEXScanSearchCondition end{c.End ? c.End->first : scNone, endKey.data(), 0, 1};
    for (size_t stopAfter : {size_t{0}, size_t{1}, size_t{9}, scanned.size()}) {
      std::vector<int32_t> walked;
      index.VisitRange(kIndexSession, c.Forward, &start, c.End ? &end : nullptr, nullptr,
                       [&](TVEXPageItemID id) {
                         walked.push_back(id.PageNo);
                         return stopAfter == 0 || walked.size() < stopAfter;
                       });
      std::vector<int32_t> expected = scanned;
      if (stopAfter != 0 && expected.size() > stopAfter) expected.resize(stopAfter);
      EXPECT_EQ(Show(walked), Show(expected)) << "stop after " << stopAfter;
    }
    // The same walk a leaf's run at a time: no run empty, the records in
    // the same order, and a visitor's false after a run ends it there.
    for (const bool stopAfterFirstRun : {false, true}) {
      std::vector<int32_t> walked;
      size_t firstRun = 0;
      index.VisitRangeRuns(kIndexSession, c.Forward, &start, c.End ? &end : nullptr, nullptr,
                           [&](const TVEXPageItemID* ids, int32_t count) {
                             EXPECT_GT(count, 0);
                             for (int32_t i = 0; i < count; ++i)
                               walked.push_back(int32_t{ids[i].PageNo});
                             if (!stopAfterFirstRun) ++runs;
                             if (firstRun == 0) firstRun = walked.size();
                             return !stopAfterFirstRun;
                           });
      std::vector<int32_t> expected = scanned;
      if (stopAfterFirstRun) expected.resize(std::min(expected.size(), firstRun));
      EXPECT_EQ(Show(walked), Show(expected)) << "stop after the first run " << stopAfterFirstRun;
      if (!stopAfterFirstRun) visited += walked.size();
    }
  }
  EXPECT_LT(runs, visited) << "a leaf's entries come as one run";
}

// The one descent to a key's first entry finds what the first step of a
// scan from a restart with the key at both ends finds (the index's base
// path): runs of equal keys across leaves, absent keys below, between and
// above the entries, and a null key; and over texts cut at four characters
// that tie on the cut (separators the whole values settle), differ in case
// only there, or end inside it.
TEST_F(SmallPageRecordIndex, TheFirstEqualEntryIsTheFirstAScanOfTheKeyFinds) {
  const auto same = [&](TVEXBTreeRecordIndex& Index, std::vector<uint8_t> Record) {
    const TVEXScanSearchCondition condition{scEqual, Record.data(), 0, 1};
    TVEXPageItemID scanned{-1, 0};
    auto info = Index.CreateSearchInfo();
    const bool scanFound = Index.FindRecord(kIndexSession, true, true, &condition, &condition,
                                            nullptr, scanned, *info);
    TVEXPageItemID found{-1, 0};
    const bool descentFound = Index.FindFirstEqual(kIndexSession, condition, found);
    ASSERT_EQ(descentFound, scanFound);
    if (scanFound) {
      EXPECT_EQ(found.PageNo, scanned.PageNo);
      EXPECT_EQ(found.PageItemNo, scanned.PageItemNo);
    }
  };
  TVEXBTreeRecordIndex& index = Table.AddIndex({"A"});
  std::mt19937 random(61u);
  const std::vector<std::string> texts{"pre",    "pref",   "prefa",  "prefab", "prefb",
                                       "PREFa",  "PREFz",  "prefzz", "prefm",  "prefmm",
                                       "prefmz", "Prefmm", "q"};
  for (int32_t i = 0; i < 300; ++i)
    Table.Insert(Row(static_cast<int32_t>(random() % 40) * 2, std::nullopt,
                     texts[random() % (texts.size() - 1)].c_str()));
  Table.Insert(Row(std::nullopt));
  for (const std::optional<int32_t> key :
       {std::optional<int32_t>{}, std::optional(-1), std::optional(0), std::optional(7),
        std::optional(38), std::optional(39), std::optional(78), std::optional(79)}) {
    SCOPED_TRACE(key ? std::to_string(*key) : std::string("null"));
    same(index, Row(key));
  }
  TVEXBTreeRecordIndex& byText = Table.AddIndex({"S"}, false, 4);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    same(byText, Row(std::nullopt, std::nullopt, text.c_str()));
  }
  same(byText, Row(std::nullopt));
}

// Twin test of the plain number order (design note at
// TVEXBTreeKeyRef::ComparePlainNumberKeys, and for a key of two columns
// searched by its first design note 2 of VEXBTreeKeys.cpp): twin
// indexes over the integer A, and over (A, B), ascending and descending in
// A, one comparing the plain way, take the same inserts and deletes (runs
// of equal keys across leaves, nulls) and give the same scans, ranges of
// every condition on A both ways and first equal entries of A.
TEST_F(SmallPageRecordIndex, PlainNumberKeysOrderAsTheGeneralComparisonDoes) {
  rtl::FastPathScope prefix(fastpath::PrefixNumberOrder, true);
  TVEXBTreeRecordIndex& fast = Table.AddIndex({"A"});
  TVEXBTreeRecordIndex& plain = Table.AddIndex({"A"});
  TVEXBTreeRecordIndex& fastDesc = Table.AddIndex({"A desc"});
  TVEXBTreeRecordIndex& plainDesc = Table.AddIndex({"A desc"});
  TVEXBTreeRecordIndex& fastTwo = Table.AddIndex({"A", "B"});
  TVEXBTreeRecordIndex& plainTwo = Table.AddIndex({"A", "B"});
  TVEXBTreeRecordIndex& fastTwoDesc = Table.AddIndex({"A desc", "B"});
  TVEXBTreeRecordIndex& plainTwoDesc = Table.AddIndex({"A desc", "B"});
  ASSERT_TRUE(fast.KeyRef()->HasPlainNumberKey());
  // Both columns compared: the general way.
  ASSERT_FALSE(fastTwo.KeyRef()->HasPlainNumberKey());
  for (TVEXBTreeRecordIndex* index : {&plain, &plainDesc, &plainTwo, &plainTwoDesc})
    index->KeyRef()->SetPlainNumberOrder(false);
  ASSERT_FALSE(plain.KeyRef()->HasPlainNumberKey());
  std::mt19937 random(67u);
  std::vector<TVEXPageItemID> ids;
  for (int32_t i = 0; i < 400; ++i) {
    const std::optional<int32_t> a =
        random() % 10 == 0 ? std::nullopt
                           : std::optional(static_cast<int32_t>(random() % 60) * 2 - 40);
    const std::optional<int32_t> b =
        random() % 7 == 0 ? std::nullopt : std::optional(static_cast<int32_t>(random() % 9) - 4);
    ids.push_back(Table.Insert(Row(a, b)));
    if (i % 5 == 4) {
      const size_t gone = random() % ids.size();
      Table.Delete(ids[gone]);
      ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(gone));
    }
  }
  for (TVEXBTreeRecordIndex* index :
       {&fast, &plain, &fastDesc, &plainDesc, &fastTwo, &plainTwo, &fastTwoDesc, &plainTwoDesc})
    index->CheckIntegrity(kIndexSession);
  for (const auto& [one, other] :
       {std::pair{&fast, &plain}, std::pair{&fastDesc, &plainDesc}, std::pair{&fastTwo, &plainTwo},
        std::pair{&fastTwoDesc, &plainTwoDesc}}) {
    EXPECT_EQ(Show(Scan(*one)), Show(Scan(*other)));
    for (const int32_t key : {-41, -40, -7, 0, 38, 78, 79}) {
      for (const TVEXSearchCondition condition :
           {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
        for (const bool forward : {true, false}) {
          SCOPED_TRACE(std::to_string(key) + " condition " + std::to_string(int(condition)) +
                       (forward ? " forward" : " backward"));
          EXPECT_EQ(Show(Range(*one, forward, std::pair{condition, key})),
                    Show(Range(*other, forward, std::pair{condition, key})));
        }
      }
      std::vector<uint8_t> record = Row(key);
      const TVEXScanSearchCondition equal{scEqual, record.data(), 0, 1};
      TVEXPageItemID found1{-1, 0};
      TVEXPageItemID found2{-1, 0};
      EXPECT_EQ(one->FindFirstEqual(kIndexSession, equal, found1),
                other->FindFirstEqual(kIndexSession, equal, found2));
      EXPECT_EQ(found1.PageNo, found2.PageNo);
    }
  }
  EXPECT_TRUE(testsupport::Took(prefix));
}

// Twin test of design note 3 of VEXBTreeKeys.cpp: indexes whose keys are
// decided by their stored bytes (two integers, either direction; a text held
// whole, cut at its full length or not cut, with a number after it) take
// the same inserts, deletes and look-ups with their searches' comparisons
// made by the part loop alone and made the general way (the key switched
// off), and give the same entries in the same order, from the first record
// and back, and the same first equal entries; a key cut short keeps the
// general way. Texts share starts past a word, differ in case, and are null.
// Pages of 512 bytes: room for text keys, three levels from 400 records.
class MidPageRecordIndex : public RecordIndex {
 protected:
  MidPageRecordIndex() : RecordIndex(512) {}
};

TEST_F(MidPageRecordIndex, KeysDecidedByTheirBytesOrderAsTheGeneralWayDoes) {
  rtl::FastPathScope decided(fastpath::StoredKeyOrder, true);
  struct Twin {
    std::initializer_list<const char*> Columns;
    int32_t MaxIndexedSize;
    bool Decided;
  };
  const Twin twins[] = {{{"A", "B"}, 20, true},           {{"A desc", "B"}, 20, true},
                        {{"B", "A desc"}, 20, true},      {{"S"}, 30, true},
                        {{"S desc"}, 30, true},           {{"S", "A"}, 40, true},
                        {{"S desc", "B desc"}, 40, true}, {{"S", "A"}, 12, false}};
  std::vector<std::pair<TVEXBTreeRecordIndex*, TVEXBTreeRecordIndex*>> pairs;
  for (const Twin& twin : twins) {
    TVEXBTreeRecordIndex& fast = Table.AddIndex(twin.Columns, false, twin.MaxIndexedSize);
    TVEXBTreeRecordIndex& plain = Table.AddIndex(twin.Columns, false, twin.MaxIndexedSize);
    plain.KeyRef()->SetDecidedOrder(false);
    EXPECT_EQ(fast.KeyRef()->DecidedKeys() != nullptr, twin.Decided);
    ASSERT_EQ(plain.KeyRef()->DecidedKeys(), nullptr);
    pairs.emplace_back(&fast, &plain);
  }
  static const char* const kStarts[] = {"Reservation-", "xy-0000", "reservation-", "Res", ""};
  std::mt19937 random(71u);
  std::vector<TVEXPageItemID> ids;
  for (int32_t i = 0; i < 400; ++i) {
    const auto number = [&](uint32_t nulls) {
      return random() % nulls == 0 ? std::nullopt
                                   : std::optional(static_cast<int32_t>(random() % 40) - 20);
    };
    const std::optional<int32_t> a = number(10);
    const std::optional<int32_t> b = number(7);
    std::string text = kStarts[random() % std::size(kStarts)];
    for (uint32_t k = random() % 6; k > 0; --k) text += "aAbZ09-"[random() % 7];
    ids.push_back(Table.Insert(Row(a, b, random() % 9 == 0 ? nullptr : text.c_str())));
    if (i % 5 == 4) {
      const size_t gone = random() % ids.size();
      Table.Delete(ids[gone]);
      ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(gone));
    }
  }
  for (const auto& [fast, plain] : pairs) {
    fast->CheckIntegrity(kIndexSession);
    plain->CheckIntegrity(kIndexSession);
    EXPECT_EQ(Show(Scan(*fast)), Show(Scan(*plain)));
    EXPECT_EQ(Show(Scan(*fast, false)), Show(Scan(*plain, false)));
    for (const TVEXPageItemID id : ids) {
      std::vector<uint8_t> record = Table.Records->Records.at(id.PageNo);
      const TVEXScanSearchCondition equal{scEqual, record.data(), 0, fast->KeyRef()->PartCount()};
      TVEXPageItemID found1{-1, 0};
      TVEXPageItemID found2{-1, 0};
      ASSERT_EQ(fast->FindFirstEqual(kIndexSession, equal, found1),
                plain->FindFirstEqual(kIndexSession, equal, found2));
      ASSERT_EQ(found1.PageNo, found2.PageNo);
    }
  }
  EXPECT_TRUE(testsupport::Took(decided));
}

// Twin test of the leaf's guess and of the batch's held leaf (design notes
// 2 and 3 of VEXBTree.h): the look-ups of every key of a tree and of its
// neighbours, one by one and as a batch in ascending order, find the same
// entries with each leaf halved and each key descending from the root as
// with either or both fast paths, over integer keys filled densely in
// shuffled order, spread unevenly, repeated, null, descending, at both ends
// of their range and 64 bits wide.
TEST_F(RecordIndex, LeafGuessesFindWhatHalvingsFind) {
  struct Case {
    const char* Name;
    TVEXAdvancedFieldType Type;
    const char* Column;
    bool Unique;
    // The key of record i of n (nullopt: null).
    std::function<std::optional<int64_t>(int64_t i, int64_t n)> Key;
  };
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  const std::vector<Case> cases{
      {"dense", aftInteger, "A", true, [](int64_t i, int64_t) { return i; }},
      {"uneven", aftInteger, "A", true,
       [](int64_t i, int64_t n) { return i < n / 2 ? i * 3 : i * i * 5; }},
      {"repeated and null", aftInteger, "A", false,
       [](int64_t i, int64_t) -> std::optional<int64_t> {
         if (i % 11 == 0) return std::nullopt;
         return (i % 700) * 3;
       }},
      {"descending", aftInteger, "A desc", true, [](int64_t i, int64_t) { return i * 2 - 3000; }},
      {"repeated, descending", aftInteger, "A desc", false,
       [](int64_t i, int64_t) { return i % 500; }},
      {"range ends", aftInteger, "A", true,
       [=](int64_t i, int64_t) { return i % 2 == 0 ? kMin + i : kMax - i; }},
      {"64 bits", aftLargeint, "A", true,
       [](int64_t i, int64_t n) {
         return (i - n / 2) * (std::numeric_limits<int64_t>::max() / 4000);
       }},
  };
  constexpr int64_t kRecords = 4000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::BTreeTable table;
    testing::AddField(table.Fields.FieldDefs(), "A", c.Type);
    table.Open();
    const auto row = [&](std::optional<int64_t> Key) {
      std::vector<uint8_t> record = NullRecord(table.Defs());
      if (Key && c.Type == aftLargeint) testing::SetField(table.Defs(), record, 0, *Key);
      if (Key && c.Type != aftLargeint)
        testing::SetField(table.Defs(), record, 0, static_cast<int32_t>(*Key));
      return record;
    };
    TVEXBTreeRecordIndex& index = table.AddIndex({c.Column}, c.Unique);
    ASSERT_TRUE(index.KeyRef()->HasPlainNumberKey());
    std::vector<int64_t> order(kRecords);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(71u));
    std::set<int64_t> probes;
    std::set<int64_t> stored;
    for (const int64_t i : order) {
      const std::optional<int64_t> key = c.Key(i, kRecords);
      table.Insert(row(key));
      if (!key) continue;
      stored.insert(*key);
      for (const int64_t near : {*key - 1, *key, *key + 1})
        probes.insert(c.Type == aftLargeint ? near : std::clamp(near, kMin, kMax));
    }
    index.CheckIntegrity(kIndexSession);
    std::vector<std::vector<uint8_t>> keys;
    keys.push_back(row(std::nullopt));
    for (const int64_t key : probes) keys.push_back(row(key));
    const auto lookUps = [&](bool Guess, bool Held) {
      rtl::FastPathScope scope(fastpath::LeafNumberGuess, Guess);
      rtl::FastPathScope held(fastpath::HeldLeafFirst, Held);
      std::vector<int64_t> found;
      for (std::vector<uint8_t>& key : keys) {
        const TVEXScanSearchCondition equal{scEqual, key.data(), 0, 1};
        TVEXPageItemID id{-1, 0};
        found.push_back(index.FindFirstEqual(kIndexSession, equal, id) ? id.PageNo : -1);
      }
      // A batch in ascending order, then one in no order.
      std::vector<uint8_t*> buffers;
      for (std::vector<uint8_t>& key : keys) buffers.push_back(key.data());
      std::vector<uint8_t*> shuffled = buffers;
      std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(73u));
      for (const std::vector<uint8_t*>* batch : {&buffers, &shuffled}) {
        std::vector<TVEXPageItemID> ids(keys.size(), TVEXPageItemID{-7, 0});
        const TVEXScanSearchCondition equal{scEqual, nullptr, 0, 1};
        index.FindFirstEquals(kIndexSession, equal, batch->data(),
                              static_cast<int32_t>(batch->size()), ids.data(), nullptr, 0, nullptr);
        for (const TVEXPageItemID& id : ids) found.push_back(id.PageNo);
      }
      if (Guess) {
        EXPECT_TRUE(testsupport::Took(scope));
      }
      if (Held) {
        EXPECT_TRUE(testsupport::Took(held));
      }
      return found;
    };
    const std::vector<int64_t> halved = lookUps(false, false);
    EXPECT_EQ(lookUps(true, false), halved);
    EXPECT_EQ(lookUps(false, true), halved);
    EXPECT_EQ(lookUps(true, true), halved);
    // Every key of the tree was found, one by one and in both batches.
    EXPECT_GE(std::count_if(halved.begin(), halved.end(), [](int64_t id) { return id >= 0; }),
              static_cast<std::ptrdiff_t>(3 * stored.size()));
  }
}

// Twin test of the batch's held leaf over text keys cut at four characters
// (design note 3 of VEXBTree.h): batches of keys in ascending order and in
// none find the entries every descent from the root finds, over texts that
// tie on the cut (separators and leaf ends the whole values settle), differ
// in case only there, end inside it or differ within it, are absent, and a
// null key; in a unique index and one of runs of equal texts across leaves.
TEST_F(SmallPageRecordIndex, HeldLeavesFindTheTextKeysDescentsFind) {
  const std::vector<std::string> stems{"a",     "b",     "c",   "d",    "e",    "f",
                                       "alfa",  "brav",  "pre", "pref", "Pref", "prefa",
                                       "PREFa", "prefm", "q",   "xyz"};
  std::vector<std::string> texts;
  for (const std::string& stem : stems)
    for (const char* tail : {"", "a", "ab", "b", "mm", "z", "Z", "zz"})
      texts.push_back(stem + tail);
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  std::vector<std::string> inserted = texts;
  std::shuffle(inserted.begin(), inserted.end(), std::mt19937(79u));
  std::vector<std::vector<uint8_t>> keys;
  keys.push_back(Row(std::nullopt));
  for (const std::string& text : texts)
    keys.push_back(Row(std::nullopt, std::nullopt, text.c_str()));
  for (const int32_t copies : {1, 3}) {
    SCOPED_TRACE(copies == 1 ? "unique" : "runs");
    BTreeTable table(128);
    TVEXFieldDefs& defs = table.Fields.FieldDefs();
    AddField(defs, "A", aftInteger);
    AddField(defs, "B", aftInteger);
    AddField(defs, "S", aftString, 30);
    table.Open();
    TVEXBTreeRecordIndex* index = &table.AddIndex({"S"}, copies == 1, 4);
    for (size_t i = 0; i < inserted.size(); i += 2) {
      for (int32_t copy = 0; copy < copies; ++copy)
        table.Insert(Row(copy, copy, inserted[i].c_str()));
    }
    index->CheckIntegrity(kIndexSession);
    const auto lookUps = [&](bool Held) {
      rtl::FastPathScope held(fastpath::HeldLeafFirst, Held);
      std::vector<uint8_t*> buffers;
      for (std::vector<uint8_t>& key : keys) buffers.push_back(key.data());
      std::vector<uint8_t*> shuffled = buffers;
      std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(83u));
      std::vector<TVEXPageItemID> found;
      for (const std::vector<uint8_t*>* batch : {&buffers, &shuffled}) {
        std::vector<TVEXPageItemID> ids(keys.size(), TVEXPageItemID{-7, 0});
        const TVEXScanSearchCondition equal{scEqual, nullptr, 0, 1};
        index->FindFirstEquals(kIndexSession, equal, batch->data(),
                               static_cast<int32_t>(batch->size()), ids.data(), nullptr, 0,
                               nullptr);
        found.insert(found.end(), ids.begin(), ids.end());
      }
      // The runs' leaves rarely tell a key apart from both their ends by
      // the stored keys, so only the unique index must take the path.
      if (Held && copies == 1) {
        EXPECT_TRUE(testsupport::Took(held));
      }
      return found;
    };
    const std::vector<TVEXPageItemID> descended = lookUps(false);
    const std::vector<TVEXPageItemID> held = lookUps(true);
    ASSERT_EQ(held.size(), descended.size());
    for (size_t i = 0; i < held.size(); ++i) {
      EXPECT_EQ(int32_t{held[i].PageNo}, int32_t{descended[i].PageNo}) << "look-up " << i;
      EXPECT_EQ(int32_t{held[i].PageItemNo}, int32_t{descended[i].PageItemNo}) << "look-up " << i;
    }
    // Half the texts are in the index, found in both batches.
    EXPECT_EQ(std::count_if(descended.begin(), descended.end(),
                            [](const TVEXPageItemID& id) { return id.PageNo >= 0; }),
              static_cast<std::ptrdiff_t>(2 * ((inserted.size() + 1) / 2)));
  }
}

TEST_F(SmallPageRecordIndex, RangeScanStartingAfterTheCurrentRecord) {
  TVEXBTreeRecordIndex& index = Table.AddIndex({"A"});
  std::vector<TVEXPageItemID> ids;
  for (int32_t key = 1; key <= 9; ++key) ids.push_back(Table.Insert(Row(key)));
  std::vector<uint8_t> startKey = Row(3);
  TVEXScanSearchCondition start{scGreaterEqual, startKey.data(), 0, 1};
  // Standing on 6: the scan goes on after it.
  TVEXPageItemID id = ids[5];
  std::vector<uint8_t> current = Row(6);
  auto info = index.CreateSearchInfo();
  ASSERT_TRUE(
      index.FindRecord(kIndexSession, false, true, &start, nullptr, current.data(), id, *info));
  EXPECT_EQ(int32_t{id.PageNo}, int32_t{ids[6].PageNo});
  // Standing on 1, before the range: the scan starts at its first record.
  id = ids[0];
  current = Row(1);
  info = index.CreateSearchInfo();
  ASSERT_TRUE(
      index.FindRecord(kIndexSession, false, true, &start, nullptr, current.data(), id, *info));
  EXPECT_EQ(int32_t{id.PageNo}, int32_t{ids[2].PageNo});
}

TEST_F(SmallPageRecordIndex, NavigationStepsThroughIndexOrderAndStopsAtBothEnds) {
  TVEXBTreeRecordIndex& index = Table.AddIndex({"A desc"});
  std::vector<TVEXPageItemID> ids;
  for (int32_t key = 1; key <= 12; ++key) ids.push_back(Table.Insert(Row(key)));
  std::vector<uint8_t> buffer(static_cast<size_t>(Table.Records->RecordBufferSize()));
  TVEXNavigationInfo nav;
  nav.RecordBuffer = buffer.data();
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  TVEXIndexPositionCache cache;
  std::vector<int32_t> seen;
  for (;;) {
    index.GetRecordBuffer(kIndexSession, nav, &cache, 7);
    if (nav.GetRecordResult != grrOK) break;
    seen.push_back(nav.RecordID.PageNo);
    int32_t a;
    std::memcpy(&a, buffer.data() + Table.Defs().GetDef(0)->MemoryOffset, 4);
    EXPECT_EQ(a, 13 - static_cast<int32_t>(seen.size())) << "the record is read";
  }
  EXPECT_EQ(Show(seen), "12 11 10 9 8 7 6 5 4 3 2 1 ");
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
  EXPECT_TRUE(nav.LastPosition);
  EXPECT_EQ(cache.IndexID, index.IndexDef()->ObjectID);
  // From after the last, grmPrior returns the last entry itself.
  nav.GetRecordMode = grmPrior;
  index.GetRecordBuffer(kIndexSession, nav, &cache, 7);
  EXPECT_EQ(nav.GetRecordResult, grrOK);
  EXPECT_EQ(int32_t{nav.RecordID.PageNo}, 1);
  // A record no longer in the index.
  Table.Delete(ids[5]);
  nav.RecordID = ids[5];
  std::memcpy(buffer.data(), Row(6).data(), buffer.size());
  nav.GetRecordMode = grmNext;
  index.GetRecordBuffer(kIndexSession, nav, nullptr, 8);
  EXPECT_EQ(nav.GetRecordResult, grrError);
  std::memcpy(buffer.data(), Row(6).data(), buffer.size());
  index.GetClosestRecordBuffer(kIndexSession, nav, nullptr, 8);
  EXPECT_EQ(nav.GetRecordResult, grrOK);
  EXPECT_EQ(int32_t{nav.RecordID.PageNo}, 5) << "descending: the next key after 6 is 5";
  nav.GetRecordMode = grmCurrent;
  EXPECT_EQ(CodeOf([&] { index.GetRecordBuffer(kIndexSession, nav, nullptr, 8); }), 20053);
}

// A walk whose record was deleted goes on from where its entry stood in
// (key, record id) order: the rows of the same key beyond it are met, in
// both directions, not skipped with the key.
TEST_F(SmallPageRecordIndex, TheEntryAfterAVanishedRecordIsTheNextOfItsKeyAndPlace) {
  TVEXBTreeRecordIndex& index = Table.AddIndex({"A"});
  std::vector<TVEXPageItemID> ids;
  for (int32_t i = 0; i < 9; ++i) ids.push_back(Table.Insert(Row(i / 3, i)));
  std::vector<uint8_t> buffer(static_cast<size_t>(Table.Records->RecordBufferSize()));
  TVEXNavigationInfo nav;
  nav.RecordBuffer = buffer.data();
  // Key 1 is held by ids[3], ids[4], ids[5]; the middle one goes.
  Table.Delete(ids[4]);
  for (const auto& [mode, expected] : {std::pair{grmNext, ids[5]}, std::pair{grmPrior, ids[3]}}) {
    std::memcpy(buffer.data(), Row(1, 4).data(), buffer.size());
    nav.RecordID = ids[4];
    nav.GetRecordMode = mode;
    index.GetClosestRecordBuffer(kIndexSession, nav, nullptr, 9);
    ASSERT_EQ(nav.GetRecordResult, grrOK);
    // Copies: the id's fields are packed.
    EXPECT_EQ(int32_t{nav.RecordID.PageNo}, int32_t{expected.PageNo});
    EXPECT_EQ(int32_t{nav.RecordID.PageItemNo}, int32_t{expected.PageItemNo});
  }
}

// A step of a cursor starts from the position it cached at the step before
// while the index, record and table state are those it was cached for, and
// otherwise finds the record again in the tree. Walks in both directions over
// equal keys, with inserts, deletes and key changes between the steps, must
// step to the records the same walk without a cache steps to.
TEST_F(SmallPageRecordIndex, StepsFromACachedPositionGoWhereStepsWithoutOneGo) {
  TVEXBTreeRecordIndex& index = Table.AddIndex({"A"});
  std::mt19937 random(17);
  std::vector<TVEXPageItemID> ids;
  for (int32_t i = 0; i < 300; ++i) ids.push_back(Table.Insert(Row(i % 60, i)));
  const size_t size = static_cast<size_t>(Table.Records->RecordBufferSize());
  std::vector<uint8_t> cachedBuffer(size);
  std::vector<uint8_t> plainBuffer(size);
  TVEXNavigationInfo cachedNav;
  TVEXNavigationInfo plainNav;
  cachedNav.RecordBuffer = cachedBuffer.data();
  plainNav.RecordBuffer = plainBuffer.data();
  TVEXIndexPositionCache cache;
  const auto restart = [&](bool forward) {
    for (TVEXNavigationInfo* nav : {&cachedNav, &plainNav}) {
      nav->FirstPosition = forward;
      nav->LastPosition = !forward;
      nav->GetRecordMode = forward ? grmNext : grmPrior;
    }
  };
  restart(true);
  for (int32_t step = 0; step < 3000; ++step) {
    const uint32_t dice = random() % 100;
    if (dice < 8) {
      ids.push_back(Table.Insert(Row(static_cast<int32_t>(random() % 60), step)));
    } else if (dice < 14 && ids.size() > 20) {
      const size_t at = random() % ids.size();
      Table.Delete(ids[at]);
      ids.erase(ids.begin() + static_cast<long>(at));
    } else if (dice < 18) {
      const TVEXPageItemID id = ids[random() % ids.size()];
      Table.Update(id, Row(static_cast<int32_t>(random() % 60), step));
    } else if (dice < 21) {
      restart(random() % 2 == 0);
    } else if (dice < 30) {
      const TVEXGetRecordMode mode = random() % 2 == 0 ? grmNext : grmPrior;
      cachedNav.GetRecordMode = mode;
      plainNav.GetRecordMode = mode;
    }
    const int32_t state = Table.Records->TableState();
    index.GetRecordBuffer(kIndexSession, cachedNav, &cache, state);
    index.GetRecordBuffer(kIndexSession, plainNav, nullptr, state);
    ASSERT_EQ(cachedNav.GetRecordResult, plainNav.GetRecordResult) << "step " << step;
    if (cachedNav.GetRecordResult == grrOK) {
      ASSERT_EQ(int32_t{cachedNav.RecordID.PageNo}, int32_t{plainNav.RecordID.PageNo})
          << "step " << step;
      ASSERT_EQ(cachedBuffer, plainBuffer) << "step " << step;
    } else {
      // Off an end, or the record stood on is gone: both start again.
      restart(random() % 2 == 0);
    }
  }
}

TEST_F(SmallPageRecordIndex, RecordNumbersCountFromOneInIndexOrder) {
  TVEXBTreeRecordIndex& index = Table.AddIndex({"A"});
  EXPECT_EQ(CodeOf([&] { index.GetRecordIDByRecNo(kIndexSession, 1); }), 20074);
  std::vector<TVEXPageItemID> ids;
  for (int32_t key = 20; key >= 1; --key) ids.push_back(Table.Insert(Row(key)));
  for (int64_t recNo = 1; recNo <= 20; ++recNo) {
    const TVEXPageItemID id = index.GetRecordIDByRecNo(kIndexSession, recNo);
    EXPECT_EQ(int64_t{id.PageNo}, 21 - recNo);
    EXPECT_EQ(index.GetRecNoByRecordID(kIndexSession, id, Row(static_cast<int32_t>(recNo)).data()),
              recNo);
  }
  EXPECT_EQ(index.GetRecNoByRecordID(kIndexSession, {99, 0}, Row(5).data()), -1);
  EXPECT_EQ(CodeOf([&] { index.GetRecordIDByRecNo(kIndexSession, 21); }), 20075);

  // Bitmap numbers lead back to the same entries.
  TVEXKeyPath path;
  ASSERT_TRUE(index.GetIndexPosition(kIndexSession, ids[3], Row(17).data(), path));
  const int64_t bit = path.GetBitmapRecNoByIndexPosition(index.GetMaxEntriesPerPage());
  TVEXKeyPath digits;
  digits.FillItemsByBitmapRecNo(bit, index.GetMaxEntriesPerPage());
  TVEXPageItemID back{};
  index.GetRecordIDByIndexPosition(kIndexSession, digits, back);
  EXPECT_EQ(int32_t{back.PageNo}, int32_t{ids[3].PageNo});
}

TEST_F(RecordIndex, UniqueIndexRefusesASecondNullAndAllowsAnUnchangedKey) {
  TVEXBTreeRecordIndex& index = Table.AddIndex({"A"}, true);
  EXPECT_TRUE(index.CanInsertRecord(kIndexSession, Row(std::nullopt).data()));
  Table.Insert(Row(std::nullopt));
  Table.Insert(Row(4));
  EXPECT_FALSE(index.CanInsertRecord(kIndexSession, Row(std::nullopt).data()));
  EXPECT_FALSE(index.CanInsertRecord(kIndexSession, Row(4).data()));
  EXPECT_TRUE(index.CanInsertRecord(kIndexSession, Row(5).data()));
  EXPECT_TRUE(index.CanUpdateRecord(kIndexSession, Row(4, 1).data(), Row(4, 2).data()));
  EXPECT_FALSE(index.CanUpdateRecord(kIndexSession, Row(5).data(), Row(4).data()));
  TVEXBTreeRecordIndex& plain = Table.AddIndex({"B"});
  EXPECT_TRUE(plain.CanInsertRecord(kIndexSession, Row(4).data()));
}

// A post checks a unique key, then stores the record and inserts its entry;
// the insert may go straight to the leaf the check found, and within a post's
// span it takes the very leaf the check still holds. Checked or not, and also
// when a check's insert never comes, or comes only after other changes or
// after the span ended, the tree must be the one that inserts alone build,
// page for page, and no page may stay held past a span (the commits between
// the steps refuse held pages).
TEST_F(SmallPageRecordIndex, UniqueChecksBeforeInsertsLeaveTheTreeInsertsAloneBuild) {
  struct Case {
    const char* Name;
    bool InPost;
  };
  for (const Case& c : {Case{"outside a post's span", false}, Case{"in a post's span", true}}) {
    SCOPED_TRACE(c.Name);
    BTreeTable table(128);
    BTreeTable twin(128);
    for (BTreeTable* t : {&table, &twin}) {
      TVEXFieldDefs& defs = t->Fields.FieldDefs();
      AddField(defs, "A", aftInteger);
      AddField(defs, "B", aftInteger);
      AddField(defs, "S", aftString, 30);
      t->Open();
    }
    TVEXBTreeRecordIndex& checked = table.AddIndex({"A"}, true);
    TVEXBTreeRecordIndex& plain = twin.AddIndex({"A"}, true);
    std::mt19937 random(5);
    std::map<int32_t, int32_t> live;  // record id -> key
    std::set<int32_t> keys;
    int32_t ascending = 100000;
    const auto freshKey = [&] {
      // Runs of ascending keys (appends at the end of the last leaf) between
      // keys anywhere.
      if (random() % 3 == 0) return ++ascending;
      int32_t key = 0;
      do key = static_cast<int32_t>(random() % 5000);
      while (keys.count(key) != 0);
      return key;
    };
    const auto both = [&](const auto& change) {
      change(table);
      change(twin);
    };
    for (int32_t step = 0; step < 1500; ++step) {
      const uint32_t dice = random() % 100;
      std::optional<TVEXBaseIndexManager::TPostHolds> span;
      if (c.InPost) span.emplace(table);
      if (live.empty() || dice < 65) {
        const int32_t key = freshKey();
        const std::vector<uint8_t> record = Row(key, step);
        ASSERT_TRUE(checked.CanInsertRecord(kIndexSession, record.data())) << "step " << step;
        if (dice % 5 == 1 && !live.empty()) {
          // Another change between the check and the insert.
          const auto victim = std::next(live.begin(), static_cast<long>(random() % live.size()));
          both([&](BTreeTable& t) { t.Delete({victim->first, 0}); });
          keys.erase(victim->second);
          live.erase(victim);
        } else if (dice % 5 == 2) {
          // A check whose insert never comes (the post failed after it).
          const std::vector<uint8_t> other = Row(key + 1 == ascending ? key - 1 : key + 1);
          checked.CanInsertRecord(kIndexSession, other.data());
        } else if (dice % 5 == 3) {
          // The span ends before the insert.
          span.reset();
        }
        const TVEXPageItemID id = table.Insert(record);
        ASSERT_EQ(twin.Insert(record).PageNo, id.PageNo);
        live[id.PageNo] = key;
        keys.insert(key);
      } else if (dice < 75) {
        const auto it = std::next(live.begin(), static_cast<long>(random() % live.size()));
        EXPECT_FALSE(checked.CanInsertRecord(kIndexSession, Row(it->second).data()))
            << "step " << step;
        if (dice >= 70) {
          // A post that fails after its check passed: once its span ends,
          // the session commits.
          ASSERT_TRUE(checked.CanInsertRecord(kIndexSession, Row(ascending + 1).data()));
          span.reset();
          ASSERT_NO_THROW(table.Pages.ApplyChanges(kIndexSession)) << "step " << step;
          twin.Pages.ApplyChanges(kIndexSession);
        }
      } else {
        const auto it = std::next(live.begin(), static_cast<long>(random() % live.size()));
        both([&](BTreeTable& t) { t.Delete({it->first, 0}); });
        keys.erase(it->second);
        live.erase(it);
      }
      span.reset();
      ASSERT_NO_THROW(checked.CheckIntegrity(kIndexSession)) << "step " << step;
      if (step % 100 == 99) {
        ASSERT_NO_THROW(table.Pages.ApplyChanges(kIndexSession)) << "step " << step;
        twin.Pages.ApplyChanges(kIndexSession);
      }
    }
    EXPECT_EQ(Scan(checked), Scan(plain));
    table.Pages.ApplyChanges(kIndexSession);
    twin.Pages.ApplyChanges(kIndexSession);
    ASSERT_EQ(table.Pages.Allocated, twin.Pages.Allocated);
    for (const auto& [pageNo, image] : table.Pages.Images) {
      // The page headers carry random change stamps; the tree is in the data.
      const std::vector<uint8_t>& other = twin.Pages.Images.at(pageNo);
      EXPECT_TRUE(std::equal(image.begin() + 40, image.end(), other.begin() + 40))
          << "page " << pageNo;
    }
  }
}

// A unique check may be answered by the leaf the insert before it went to.
// Whatever the order of the keys, every check must give the answer of a
// search from the root (existing keys anywhere in the tree refused, new ones
// taken), and the inserts must build the tree that inserts alone build.
TEST_F(SmallPageRecordIndex, ChecksAfterInsertsAnswerAsSearchesFromTheRootDo) {
  struct Case {
    const char* Name;
    std::function<std::vector<int32_t>()> Keys;
  };
  const auto stepped = [](int32_t from, int32_t count, int32_t step) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < count; ++i) v.push_back(from + i * step);
    return v;
  };
  const std::vector<Case> cases = {
      {"ascending: the end of the last leaf", [&] { return stepped(0, 500, 3); }},
      {"descending: the start of the first leaf", [&] { return stepped(2000, 500, -3); }},
      {"into the gaps of earlier keys, ascending",
       [&] {
         std::vector<int32_t> v = stepped(0, 200, 10);
         for (int32_t gap = 1; gap < 10; gap += 4) {
           const std::vector<int32_t> fill = stepped(gap, 200, 10);
           v.insert(v.end(), fill.begin(), fill.end());
         }
         return v;
       }},
      {"shuffled",
       [&] {
         std::vector<int32_t> v = stepped(0, 500, 2);
         std::shuffle(v.begin(), v.end(), std::mt19937(11));
         return v;
       }},
      // Checks the leaf left unasked for a while (design note 1 of
      // VEXBTreeRecordIndex.cpp), then keys in order that it answers again.
      {"shuffled, then ascending past them", [&] {
         std::vector<int32_t> v = stepped(0, 300, 2);
         std::shuffle(v.begin(), v.end(), std::mt19937(13));
         const std::vector<int32_t> run = stepped(1000, 200, 1);
         v.insert(v.end(), run.begin(), run.end());
         return v;
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BTreeTable checked(128);
    BTreeTable plain(128);
    for (BTreeTable* t : {&checked, &plain}) {
      TVEXFieldDefs& defs = t->Fields.FieldDefs();
      AddField(defs, "A", aftInteger);
      AddField(defs, "B", aftInteger);
      AddField(defs, "S", aftString, 30);
      t->Open();
    }
    TVEXBTreeRecordIndex& index = checked.AddIndex({"A"}, true);
    TVEXBTreeRecordIndex& slow = plain.AddIndex({"A"}, true);
    std::vector<int32_t> inserted;
    std::mt19937 random(3);
    for (const int32_t key : c.Keys()) {
      SCOPED_TRACE("key " + std::to_string(key));
      if (!inserted.empty()) {
        // Keys already there: the last one, both ends and one anywhere, each
        // refused, and a check whose insert never comes.
        const auto [low, high] = std::minmax_element(inserted.begin(), inserted.end());
        for (const int32_t there :
             {inserted.back(), *low, *high, inserted[random() % inserted.size()]})
          ASSERT_FALSE(index.CanInsertRecord(kIndexSession, Row(there).data())) << there;
        ASSERT_TRUE(index.CanInsertRecord(kIndexSession, Row(*high + 1000).data()));
      }
      ASSERT_TRUE(index.CanInsertRecord(kIndexSession, Row(key).data()));
      const std::vector<uint8_t> record = Row(key, static_cast<int32_t>(inserted.size()));
      ASSERT_EQ(checked.Insert(record).PageNo, plain.Insert(record).PageNo);
      inserted.push_back(key);
    }
    ASSERT_NO_THROW(index.CheckIntegrity(kIndexSession));
    ASSERT_EQ(Show(Scan(index)), Show(Scan(slow)));
    checked.Pages.ApplyChanges(kIndexSession);
    plain.Pages.ApplyChanges(kIndexSession);
    ASSERT_EQ(checked.Pages.Allocated, plain.Pages.Allocated);
    for (const auto& [pageNo, image] : checked.Pages.Images) {
      const std::vector<uint8_t>& other = plain.Pages.Images.at(pageNo);
      EXPECT_TRUE(std::equal(image.begin() + 40, image.end(), other.begin() + 40))
          << "page " << pageNo;
    }
  }
}

// A delete that follows another starts at the leaf the one before left
// (when nothing else changed the tree): runs of deletes across leaf ends,
// underflows, merges and the root's collapse must leave the very pages that
// deletes descending from the root leave. The twin's deletes each follow an
// unchanged update, which drops the note.
TEST_F(SmallPageRecordIndex, RunsOfDeletesLeaveThePagesDeletesFromTheRootLeave) {
  struct Case {
    const char* Name;
    bool Unique;
    int32_t Rows;
    int32_t DuplicatesPerKey;
    // Record ordinals (in insert order) to delete, in this order.
    std::function<std::vector<int32_t>(int32_t)> Victims;
    // Rows inserted after this many deletes, between the run's keys.
    int32_t InsertAfter;
  };
  const auto range = [](int32_t from, int32_t to, int32_t step) {
    std::vector<int32_t> v;
    for (int32_t i = from; step > 0 ? i < to : i > to; i += step) v.push_back(i);
    return v;
  };
  const std::vector<Case> cases = {
      {"a tenth in key order", true, 600, 1, [&](int32_t) { return range(240, 300, 1); }, -1},
      {"most rows in key order", true, 600, 1, [&](int32_t) { return range(20, 580, 1); }, -1},
      {"every row: the tree shrinks to its root", true, 400, 1,
       [&](int32_t n) { return range(0, n, 1); }, -1},
      {"backwards", true, 600, 1, [&](int32_t) { return range(450, 100, -1); }, -1},
      {"every other row", true, 600, 1, [&](int32_t) { return range(100, 500, 2); }, -1},
      {"equal keys", false, 600, 7, [&](int32_t) { return range(70, 520, 1); }, -1},
      {"inserts in the middle of the run", true, 600, 1,
       [&](int32_t) { return range(100, 400, 1); }, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BTreeTable hinted(128);
    BTreeTable plain(128);
    for (BTreeTable* t : {&hinted, &plain}) {
      TVEXFieldDefs& defs = t->Fields.FieldDefs();
      AddField(defs, "A", aftInteger);
      AddField(defs, "B", aftInteger);
      AddField(defs, "S", aftString, 30);
      t->Open();
    }
    TVEXBTreeRecordIndex& fast = hinted.AddIndex({"A"}, c.Unique);
    TVEXBTreeRecordIndex& slow = plain.AddIndex({"A"}, c.Unique);
    std::vector<TVEXPageItemID> ids;
    for (int32_t i = 0; i < c.Rows; ++i) {
      const std::vector<uint8_t> record = Row(i / c.DuplicatesPerKey * 10, i);
      const TVEXPageItemID id = hinted.Insert(record);
      ASSERT_EQ(plain.Insert(record).PageNo, id.PageNo);
      ids.push_back(id);
    }
    const std::vector<int32_t> victims = c.Victims(c.Rows);
    for (size_t k = 0; k < victims.size(); ++k) {
      if (static_cast<int32_t>(k) == c.InsertAfter) {
        for (int32_t j = 0; j < 40; ++j) {
          const std::vector<uint8_t> record = Row(victims[k] / c.DuplicatesPerKey * 10 + 5, j);
          ASSERT_EQ(plain.Insert(record).PageNo, hinted.Insert(record).PageNo);
        }
      }
      const TVEXPageItemID id = ids[static_cast<size_t>(victims[k])];
      hinted.Delete(id);
      // An update that changes no key: the next delete descends from the root.
      const TVEXPageItemID other =
          ids[static_cast<size_t>(victims.back() == victims[k] ? victims.front() : victims.back())];
      if (plain.Records->Records.count(other.PageNo) != 0)
        plain.Update(other, plain.Records->Records.at(other.PageNo));
      plain.Delete(id);
      ASSERT_NO_THROW(fast.CheckIntegrity(kIndexSession)) << "delete " << k;
    }
    ASSERT_EQ(Show(Scan(fast)), Show(Scan(slow)));
    hinted.Pages.ApplyChanges(kIndexSession);
    plain.Pages.ApplyChanges(kIndexSession);
    ASSERT_EQ(hinted.Pages.Allocated, plain.Pages.Allocated);
    for (const auto& [pageNo, image] : hinted.Pages.Images) {
      const std::vector<uint8_t>& other = plain.Pages.Images.at(pageNo);
      EXPECT_TRUE(std::equal(image.begin() + 40, image.end(), other.begin() + 40))
          << "page " << pageNo;
    }
  }
}

// A key-order batch of a DELETE hands an index its whole run in one call
// (DeleteEntriesOfRun: the leaf held, entries that stand together removed
// in one move); the twin takes the same run a row at a time as the road
// before it did (DeleteRecordOfRun). Rows inserted in a shuffled order, so
// leaves are part full; runs that are ranges, ranges with gaps, scattered
// rows, every row, many equal keys. Both must leave the very pages, the
// same allocation and sound trees; an entry missing from the run fails
// both ways with 20027.
TEST_F(SmallPageRecordIndex, RunsDeletedWholeLeaveThePagesOfDeletesOneByOne) {
  struct Case {
    const char* Name;
    bool Unique;
    int32_t Rows;
    int32_t DuplicatesPerKey;
    // Whether row ordinal I (its key I / DuplicatesPerKey * 10) goes.
    std::function<bool(int32_t)> Goes;
  };
  const std::vector<Case> cases = {
      {"a tenth", true, 900, 1, [](int32_t i) { return i >= 360 && i < 450; }},
      {"most rows", true, 900, 1, [](int32_t i) { return i >= 20 && i < 880; }},
      {"every row: the tree shrinks to its root", true, 700, 1, [](int32_t) { return true; }},
      {"ranges with gaps", true, 900, 1, [](int32_t i) { return i % 50 < 40 && i % 7 != 3; }},
      {"every third row", true, 900, 1, [](int32_t i) { return i % 3 == 0; }},
      {"equal keys", false, 900, 9, [](int32_t i) { return i >= 90 && i < 700; }},
      {"equal keys, some of each", false, 900, 9, [](int32_t i) { return i % 9 < 5; }},
      {"one row", true, 300, 1, [](int32_t i) { return i == 150; }},
  };
  // Leaves of a few entries, and of some seventy (runs long enough that
  // the leaf's neighbours are read to find where the merge comes).
  for (const uint16_t pageSize : {uint16_t{128}, uint16_t{1024}})
    for (const Case& c : cases) {
      for (const bool missing : {false, true}) {
        SCOPED_TRACE(std::string(c.Name) + (missing ? ", an entry missing" : "") + ", pages of " +
                     std::to_string(pageSize));
        BTreeTable whole(pageSize);
        BTreeTable single(pageSize);
        for (BTreeTable* t : {&whole, &single}) {
          TVEXFieldDefs& defs = t->Fields.FieldDefs();
          AddField(defs, "A", aftInteger);
          AddField(defs, "B", aftInteger);
          AddField(defs, "S", aftString, 30);
          t->Open();
        }
        TVEXBTreeRecordIndex& fast = whole.AddIndex({"A"}, c.Unique);
        TVEXBTreeRecordIndex& slow = single.AddIndex({"A"}, c.Unique);
        std::vector<int32_t> order(static_cast<size_t>(c.Rows));
        for (int32_t i = 0; i < c.Rows; ++i) order[static_cast<size_t>(i)] = i;
        std::mt19937 random(91);
        std::shuffle(order.begin(), order.end(), random);
        struct Victim {
          int32_t Key;
          TVEXPageItemID Id;
          std::vector<uint8_t> Record;
        };
        std::vector<Victim> victims;
        for (const int32_t i : order) {
          const std::vector<uint8_t> record = Row(i / c.DuplicatesPerKey * 10, i);
          const TVEXPageItemID id = whole.Insert(record);
          ASSERT_EQ(single.Insert(record).PageNo, id.PageNo);
          if (c.Goes(i)) victims.push_back({i / c.DuplicatesPerKey * 10, id, record});
        }
        // The tree's order: key, then record id.
        std::sort(victims.begin(), victims.end(), [](const Victim& A, const Victim& B) {
          if (A.Key != B.Key) return A.Key < B.Key;
          return TVEXBTreeKeyRef::CompareReferences(reinterpret_cast<const uint8_t*>(&A.Id),
                                                    reinterpret_cast<const uint8_t*>(&B.Id),
                                                    sizeof(TVEXPageItemID)) < 0;
        });
        // A row of the run that the index no longer holds, near its end.
        if (missing) {
          const size_t at = victims.size() * 3 / 4;
          whole.Delete(victims[at].Id);
          single.Delete(victims[at].Id);
        }
        // Each row's key and id stand in the slot of its reversed place, so
        // Turn names the slots in another order than theirs.
        const size_t n = victims.size();
        const auto keySize = static_cast<size_t>(fast.KeyRef()->ShortKeySize());
        std::vector<uint8_t> keys(keySize * n, 0);
        std::vector<TVEXPageItemID> ids(n);
        std::vector<int32_t> turn(n);
        for (size_t k = 0; k < n; ++k) {
          const size_t slot = n - 1 - k;
          fast.KeyRef()->MakeShortKeyFromRecordBuffer(victims[k].Record.data(),
                                                      keys.data() + keySize * slot);
          ids[slot] = victims[k].Id;
          turn[k] = static_cast<int32_t>(slot);
        }
        const int32_t fastCode = CodeOf([&] {
          fast.DeleteEntriesOfRun(kIndexSession, keys.data(), keySize, ids.data(), turn.data(),
                                  static_cast<int32_t>(n));
        });
        const int32_t slowCode = CodeOf([&] {
          for (const Victim& v : victims) {
            IndexCursor cursor = single.Cursor();
            cursor.RecordID = v.Id;
            cursor.Record = v.Record;
            slow.DeleteRecordOfRun(cursor);
          }
        });
        EXPECT_EQ(fastCode, missing ? 20027 : 0);
        EXPECT_EQ(slowCode, fastCode);
        // Failed half-way, both stop at the same entry.
        ASSERT_NO_THROW(fast.CheckIntegrity(kIndexSession));
        ASSERT_NO_THROW(slow.CheckIntegrity(kIndexSession));
        ASSERT_EQ(Show(Scan(fast)), Show(Scan(slow)));
        whole.Pages.ApplyChanges(kIndexSession);
        single.Pages.ApplyChanges(kIndexSession);
        ASSERT_EQ(whole.Pages.Allocated, single.Pages.Allocated);
        for (const auto& [pageNo, image] : whole.Pages.Images) {
          const std::vector<uint8_t>& other = single.Pages.Images.at(pageNo);
          EXPECT_TRUE(std::equal(image.begin() + 40, image.end(), other.begin() + 40))
              << "page " << pageNo;
        }
      }
    }
}

TEST_F(RecordIndex, MissingEntriesAndMissingRootsAreReported) {
  TVEXBTreeRecordIndex& index = Table.AddIndex({"A"});
  IndexCursor cursor = Table.Cursor();
  cursor.RecordID = {77, 0};
  cursor.Record = Row(1);
  EXPECT_EQ(CodeOf([&] { index.DeleteRecord(cursor); }), 20027);
  cursor.Edit = Row(2);
  EXPECT_EQ(CodeOf([&] { index.UpdateRecord(cursor, true); }), 20250);
  index.IndexDef()->RootPageNo = -1;
  std::string message;
  EXPECT_EQ(CodeOf([&] { index.InsertRecord(cursor); }, &message), 20127);
  EXPECT_NE(message.find("Invalid page number"), std::string::npos);
  EXPECT_EQ(CodeOf([&] { index.DropIndex(kIndexSession); }), 20119);
  EXPECT_EQ(CodeOf([&] { index.EmptyIndex(kIndexSession); }), 20120);
}

TEST_F(SmallPageRecordIndex, ApproximateRangeCountIsTheDistanceBetweenTheTwoPositions) {
  TVEXBTreeRecordIndex& index = Table.AddIndex({"A"});
  for (int32_t key = 0; key < 100; ++key) Table.Insert(Row(key));
  std::vector<uint8_t> low = Row(20);
  std::vector<uint8_t> high = Row(59);
  TVEXScanSearchCondition lower{scGreaterEqual, low.data(), 0, 1};
  TVEXScanSearchCondition upper{scLowerEqual, high.data(), 0, 1};
  // The estimate as the positions give it: each level weighted by the entry
  // counts below it.
  TVEXKeyPath first;
  TVEXKeyPath last;
  ASSERT_TRUE(index.GetIndexPosition(kIndexSession, {21, 0}, Row(20).data(), first));
  ASSERT_TRUE(index.GetIndexPosition(kIndexSession, {60, 0}, Row(59).data(), last));
  const int64_t expected =
      std::llround((last.GetApproxRecNoInPercents() - first.GetApproxRecNoInPercents()) * 100.0);
  EXPECT_EQ(index.GetApproxRangeRecordCount(kIndexSession, 100, &upper, &lower), expected);
  EXPECT_EQ(index.GetApproxRangeRecordCount(kIndexSession, 100, &lower, &upper), expected);
  EXPECT_GT(expected, 0);
  EXPECT_LE(index.GetApproxRangeRecordCount(kIndexSession, 10, &lower, &upper), 10);
  std::vector<uint8_t> none = Row(500);
  TVEXScanSearchCondition empty{scGreaterEqual, none.data(), 0, 1};
  EXPECT_EQ(index.GetApproxRangeRecordCount(kIndexSession, 100, &empty, &upper), 0);
  EXPECT_EQ(index.CompareConditions(lower, upper), -1);
  EXPECT_EQ(index.CompareConditions(upper, lower), 1);
  // An equality is the upper end beside a lower bound, the lower beside an
  // upper one, whichever comes first.
  TVEXScanSearchCondition equal{scEqual, high.data(), 0, 1};
  EXPECT_EQ(index.CompareConditions(equal, lower), 1);
  EXPECT_EQ(index.CompareConditions(lower, equal), -1);
  EXPECT_EQ(index.CompareConditions(equal, upper), -1);
  EXPECT_EQ(index.CompareConditions(upper, equal), 1);
}

// The two ends of a stretch after an equal first column differ in their key
// columns: each is found over its own, as the scan finds it.
TEST_F(SmallPageRecordIndex, ApproximateRangeCountTakesEachEndOverItsOwnColumns) {
  TVEXBTreeRecordIndex& index = Table.AddIndex({"A", "B"});
  for (int32_t key = 0; key < 100; ++key) Table.Insert(Row(key / 10, key % 10));
  std::vector<uint8_t> from = Row(4, 5);
  std::vector<uint8_t> prefix = Row(4);
  TVEXScanSearchCondition lower{scGreater, from.data(), 0, 2};
  TVEXScanSearchCondition upper{scLowerEqual, prefix.data(), 0, 1};
  // From (4, 6), record 47, to (4, 9), record 50.
  TVEXKeyPath first;
  TVEXKeyPath last;
  ASSERT_TRUE(index.GetIndexPosition(kIndexSession, {47, 0}, Row(4, 6).data(), first));
  ASSERT_TRUE(index.GetIndexPosition(kIndexSession, {50, 0}, Row(4, 9).data(), last));
  const int64_t expected =
      std::llround((last.GetApproxRecNoInPercents() - first.GetApproxRecNoInPercents()) * 100.0);
  EXPECT_GT(expected, 0);
  EXPECT_EQ(index.GetApproxRangeRecordCount(kIndexSession, 100, &lower, &upper), expected);
  EXPECT_EQ(index.GetApproxRangeRecordCount(kIndexSession, 100, &upper, &lower), expected);
}

class HiddenSet : public TVEXRecordBitmap {
 public:
  explicit HiddenSet(TVEXBTreeRecordIndex& Index) : FIndex(Index) {}
  bool IsRecordVisible(int32_t, const TVEXIndexPosition& pos) override {
    return Hidden.count(Id(pos)) == 0;
  }
  void HideRecord(int32_t, const TVEXIndexPosition& pos) override { Hidden.insert(Id(pos)); }
  std::set<int32_t> Hidden;

 private:
  int32_t Id(const TVEXIndexPosition& pos) {
    TVEXPageItemID id{};
    TVEXKeyPath digits;
    digits.FillItemsByBitmapRecNo(
        static_cast<const TVEXKeyPath&>(pos).GetBitmapRecNoByIndexPosition(
            FIndex.GetMaxEntriesPerPage()),
        FIndex.GetMaxEntriesPerPage());
    FIndex.GetRecordIDByIndexPosition(kIndexSession, digits, id);
    return id.PageNo;
  }
  TVEXBTreeRecordIndex& FIndex;
};

TEST_F(RecordIndex, DistinctKeepsTheFirstShownEntryOfEachRun) {
  TVEXBTreeRecordIndex& index = Table.AddIndex({"A", "B"});
  const int32_t r11 = Table.Insert(Row(1, 1)).PageNo;
  const int32_t r12 = Table.Insert(Row(1, 2)).PageNo;
  const int32_t r21 = Table.Insert(Row(2, 1)).PageNo;
  HiddenSet bitmap(index);
  index.ApplyDistinctToRecordBitmap(kIndexSession, bitmap, 1);
  EXPECT_EQ(bitmap.Hidden, std::set<int32_t>({r12}));
  (void)r11;
  (void)r21;
  EXPECT_EQ(index.KeyRef()->CompareFieldCount(), 2) << "the compared columns are put back";
}

}  // namespace
}  // namespace vex
