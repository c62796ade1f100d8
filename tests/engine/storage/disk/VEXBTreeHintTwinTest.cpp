// The twin fixture of the storage hints (storage/btree/VEXBTreeHint.h). For
// every kind of hint, one random sequence of the operations that note and
// take it runs twice from the same seed: once with the hint taken wherever it
// holds, once with its kind switched off, so that every operation goes the
// plain way. Both runs must give the same answers, put every record and
// entry in the same place and leave the same pages, with the integrity
// checks passing after every step; and the first run must have found the
// hint holding, or the twin proves nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../VEXManagerFakes.h"
#include "../btree/RecordIndexFixtures.h"
#include "DiskDatabaseFixture.h"
#include "foundation/VEXFastPaths.h"
#include "storage/VEXFieldManager.h"
#include "storage/btree/VEXBTreeHint.h"
#include "storage/disk/VEXDiskRecordManager.h"
#include "support/FastPathTwin.h"

namespace vex {
namespace {

using testing::AddField;
using testing::BTreeTable;
using testing::DiskDatabaseTest;
using testing::NullRecord;
using testing::SetField;

constexpr int32_t kSession = 1;

// What a run shows: every answer and record id in the order they came, and
// the pages it left (data only: page headers carry change stamps).
struct Outcome {
  std::vector<int64_t> Trace;
  std::map<int32_t, std::vector<uint8_t>> Pages;
};

class BTreeHintTwinBase : public DiskDatabaseTest {
 public:
  std::unique_ptr<TVEXDiskPageManager> NewDatabase(const std::string& Name, uint16_t PageSize) {
    return Create(Name, {}, PageSize);
  }
};

// The columns of the table works below: integers A and B, a text S of
// TextSize characters; the table opened.
void OpenWithColumnsABS(BTreeTable& Table, int32_t TextSize) {
  TVEXFieldDefs& defs = Table.Fields.FieldDefs();
  AddField(defs, "A", aftInteger);
  AddField(defs, "B", aftInteger);
  AddField(defs, "S", aftString, TextSize);
  Table.Open();
}

// Column S of Record set to Text (with its ending zero).
void SetText(const TVEXFieldDefs& Defs, std::vector<uint8_t>& Record, const std::string& Text) {
  std::memcpy(Record.data() + Defs.GetDef(2)->MemoryOffset, Text.c_str(), Text.size() + 1);
  SetBitInBuffer(false, 2, Record.data());
}

// "guest-name-" and N in four digits: texts alike in their first 12.
std::string GuestName(int32_t N) {
  char text[21] = {};
  std::snprintf(text, sizeof text, "guest-name-%04d", N);
  return text;
}

// An entry of Entries drawn by Random.
template <class Map>
typename Map::iterator AnyEntry(Map& Entries, std::mt19937& Random) {
  return std::next(Entries.begin(), static_cast<long>(Random() % Entries.size()));
}

// Every entry of Index in key order, into the trace.
void TraceKeyOrder(TVEXBTreeRecordIndex& Index, Outcome& Out) {
  auto info = Index.CreateSearchInfo();
  TVEXPageItemID id{-1, 0};
  bool restart = true;
  while (Index.FindRecord(kSession, restart, true, nullptr, nullptr, nullptr, id, *info)) {
    Out.Trace.push_back(id.PageNo);
    restart = false;
  }
}

// The table's changes applied, then the pages it left into the outcome.
void KeepPages(BTreeTable& Table, Outcome& Out) {
  Table.Pages.ApplyChanges(kSession);
  for (const auto& [pageNo, image] : Table.Pages.Images)
    Out.Pages[pageNo].assign(image.begin() + 40, image.end());
}

// --- the table index: the unique check's insert hint, the insert's leaf and
// the delete's leaf. Posts with keys in ascending runs and anywhere, checks
// whose insert never comes, checks of keys there are, runs of deletes in key
// order, single deletes, updates of the key and of other columns, commits;
// some posts in a post's span. A unique index on A and one of many equal
// keys on B, on pages of a few entries.
template <TVEXBTreeHintKind Kind>
struct TableIndexWork {
  static constexpr TVEXBTreeHintKind kKind = Kind;

  static void Run(BTreeHintTwinBase& /*Fixture*/, uint32_t Seed, const std::string& /*Name*/,
                  Outcome& Out) {
    BTreeTable table(128);
    OpenWithColumnsABS(table, 30);
    TVEXBTreeRecordIndex& unique = table.AddIndex({"A"}, true);
    TVEXBTreeRecordIndex& equal = table.AddIndex({"B"});
    const auto row = [&](int32_t a, int32_t serial) {
      std::vector<uint8_t> record = NullRecord(table.Defs());
      SetField(table.Defs(), record, 0, a);
      SetField(table.Defs(), record, 1, serial % 5 == 0 ? serial : a % 7);
      return record;
    };
    std::mt19937 random(Seed);
    std::map<int32_t, int32_t> byKey;  // key -> record id
    int32_t ascending = 100000;
    const auto freshKey = [&] {
      if (random() % 2 == 0) return ++ascending;
      int32_t key = 0;
      do key = static_cast<int32_t>(random() % 8000);
      while (byKey.count(key) != 0);
      return key;
    };
    const auto erase = [&](std::map<int32_t, int32_t>::iterator it) {
      table.Delete({it->second, 0});
      Out.Trace.push_back(-it->second);
      return byKey.erase(it);
    };
    for (int32_t step = 0; step < 400; ++step) {
      const uint32_t dice = random() % 100;
      std::optional<TVEXBaseIndexManager::TPostHolds> span;
      if (random() % 2 == 0) span.emplace(table);
      if (byKey.empty() || dice < 45) {
        // A run of posts.
        const int32_t run = 1 + static_cast<int32_t>(random() % 12);
        for (int32_t k = 0; k < run; ++k) {
          const int32_t key = freshKey();
          const std::vector<uint8_t> record = row(key, step);
          const bool free = unique.CanInsertRecord(kSession, record.data());
          Out.Trace.push_back(free);
          if (random() % 8 == 0) {
            // A check whose insert never comes.
            Out.Trace.push_back(unique.CanInsertRecord(kSession, row(key + 1, step).data()));
          }
          if (!free) continue;
          const TVEXPageItemID id = table.Insert(record);
          Out.Trace.push_back(id.PageNo);
          byKey[key] = id.PageNo;
        }
      } else if (dice < 55) {
        // Checks of keys there are, and of one that is not.
        const auto it = AnyEntry(byKey, random);
        Out.Trace.push_back(unique.CanInsertRecord(kSession, row(it->first, 0).data()));
        Out.Trace.push_back(unique.CanInsertRecord(kSession, row(freshKey(), 0).data()));
      } else if (dice < 75) {
        // A run of deletes in key order (or backwards).
        span.reset();
        auto it = AnyEntry(byKey, random);
        const int32_t run = 1 + static_cast<int32_t>(random() % 20);
        const bool backwards = random() % 4 == 0;
        for (int32_t k = 0; k < run && it != byKey.end(); ++k) {
          if (!backwards) {
            it = erase(it);
          } else {
            const bool first = it == byKey.begin();
            const auto before = first ? byKey.end() : std::prev(it);
            erase(it);
            it = before;
          }
        }
      } else if (dice < 83) {
        span.reset();
        erase(AnyEntry(byKey, random));
      } else if (dice < 93) {
        // An update: of the unique key, or of the other column only.
        span.reset();
        const auto it = AnyEntry(byKey, random);
        const int32_t id = it->second;
        const bool newKey = random() % 2 == 0;
        const int32_t key = newKey ? freshKey() : it->first;
        table.Update({id, 0}, row(key, step + 1));
        byKey.erase(it);
        byKey[key] = id;
      } else {
        span.reset();
        table.Pages.ApplyChanges(kSession);
      }
      span.reset();
      ASSERT_NO_THROW(unique.CheckIntegrity(kSession)) << "step " << step;
      ASSERT_NO_THROW(equal.CheckIntegrity(kSession)) << "step " << step;
    }
    for (TVEXBTreeRecordIndex* index : {&unique, &equal}) TraceKeyOrder(*index, Out);
    KeepPages(table, Out);
  }
};

// --- the insert hint of a unique key cut at 20 characters alone: posts of
// keys anywhere, half of them sharing their first 20 characters (ties the
// records settle), checks of keys there are, deletes and commits.
struct CutKeyInsertWork {
  static constexpr TVEXBTreeHintKind kKind = TVEXBTreeHintKind::Insert;
  static constexpr const char* kName = "InsertCutKey";

  static void Run(BTreeHintTwinBase& /*Fixture*/, uint32_t Seed, const std::string& /*Name*/,
                  Outcome& Out) {
    BTreeTable table(128);
    OpenWithColumnsABS(table, 30);
    TVEXBTreeRecordIndex& cut = table.AddIndex({"S"}, true, 20);
    const auto row = [&](int32_t a) {
      std::vector<uint8_t> record = NullRecord(table.Defs());
      SetField(table.Defs(), record, 0, a);
      SetText(table.Defs(), record,
              (a % 2 == 0 ? std::string("twenty shared chars ") : std::string("k")) +
                  std::to_string(a));
      return record;
    };
    std::mt19937 random(Seed);
    std::map<int32_t, int32_t> byKey;  // key -> record id
    for (int32_t step = 0; step < 600; ++step) {
      const uint32_t dice = random() % 100;
      const int32_t key = static_cast<int32_t>(random() % 4000);
      if (dice < 70 || byKey.empty()) {
        const std::vector<uint8_t> record = row(key);
        const bool free = cut.CanInsertRecord(kSession, record.data());
        Out.Trace.push_back(free);
        if (free) {
          const TVEXPageItemID id = table.Insert(record);
          Out.Trace.push_back(id.PageNo);
          byKey[key] = id.PageNo;
        }
      } else if (dice < 90) {
        const auto it = AnyEntry(byKey, random);
        table.Delete({it->second, 0});
        Out.Trace.push_back(-it->second);
        byKey.erase(it);
      } else {
        table.Pages.ApplyChanges(kSession);
      }
      ASSERT_NO_THROW(cut.CheckIntegrity(kSession)) << "step " << step;
    }
    TraceKeyOrder(cut, Out);
    KeepPages(table, Out);
  }
};

// --- the disk record manager: the add's page with room and the record-page
// index's lowered count. Runs of adds, runs of deletes in storage order (a
// page's count lowered again and again), single deletes, updates, commits
// and rollbacks to the last commit, on 512-byte pages (an index of many
// leaves, some ninety records to a page).
template <TVEXBTreeHintKind Kind>
struct RecordPageWork {
  static constexpr TVEXBTreeHintKind kKind = Kind;

  static void Run(BTreeHintTwinBase& Fixture, uint32_t Seed, const std::string& Name,
                  Outcome& Out) {
    TVEXBaseFieldManager fields(nullptr);
    AddField(fields.FieldDefs(), "N", aftInteger);
    fields.RecalcFieldOffsets();
    std::unique_ptr<TVEXDiskPageManager> manager = Fixture.NewDatabase(Name, 512);
    TVEXDiskRecordManager records(manager.get(), &fields, 77);
    records.Init(fields.FieldDefs().GetMemoryRecordBufferSize(),
                 fields.FieldDefs().GetDiskRecordBufferSize(), 1);
    records.CreateRecordPageIndex();
    manager->ApplyChanges(-2);
    const auto key = [](TVEXPageItemID id) { return (int64_t{id.PageNo} << 16) | id.PageItemNo; };
    const auto idOf = [](int64_t k) {
      return TVEXPageItemID{static_cast<int32_t>(k >> 16), static_cast<uint16_t>(k & 0xFFFF)};
    };
    std::vector<uint8_t> record = NullRecord(fields.FieldDefs());
    std::map<int64_t, int32_t> live;  // record key -> value
    std::map<int64_t, int32_t> committed;
    std::vector<uint8_t> stands(8);
    int32_t offset = 0;
    records.SaveMostUpdated(stands, offset);
    std::mt19937 random(Seed);
    for (int32_t step = 0; step < 500; ++step) {
      const uint32_t dice = random() % 100;
      if (live.size() < 200 || dice < 40) {
        const int32_t run = 1 + static_cast<int32_t>(random() % 150);
        for (int32_t k = 0; k < run; ++k) {
          const auto value = static_cast<int32_t>(random());
          SetField(fields.FieldDefs(), record, 0, value);
          TVEXPageItemID id{-1, 0};
          ASSERT_TRUE(records.AddRecord(0, record.data(), id));
          Out.Trace.push_back(key(id));
          live[key(id)] = value;
        }
      } else if (dice < 65) {
        // A run in storage order: most of it on one page; or a page at a
        // time (a DELETE's batch), over pages whose entries stand together.
        auto it = AnyEntry(live, random);
        const int32_t run = 1 + static_cast<int32_t>(random() % 120);
        if (random() % 2 == 0) {
          for (int32_t k = 0; k < run && it != live.end(); ++k) {
            TVEXPageItemID id = idOf(it->first);
            ASSERT_TRUE(records.DeleteRecord(0, id));
            it = live.erase(it);
          }
        } else {
          std::vector<TVEXPageItemID> ids;
          for (int32_t k = 0; k < run * 3 && it != live.end(); ++k) {
            ids.push_back(idOf(it->first));
            it = live.erase(it);
          }
          const std::function<void(int32_t)> none = [](int32_t) {};
          for (size_t from = 0; from < ids.size();) {
            size_t to = from + 1;
            while (to < ids.size() && ids[to].PageNo == ids[from].PageNo) ++to;
            const auto count = static_cast<int32_t>(to - from);
            ASSERT_EQ(records.DeleteRecordsOfPage(0, ids.data() + from, count, none), count);
            from = to;
          }
        }
      } else if (dice < 75) {
        const auto it = AnyEntry(live, random);
        TVEXPageItemID id = idOf(it->first);
        if (random() % 2 == 0) {
          ASSERT_TRUE(records.DeleteRecord(0, id));
          live.erase(it);
        } else {
          SetField(fields.FieldDefs(), record, 0, step);
          ASSERT_TRUE(records.UpdateRecord(0, record.data(), id));
          it->second = step;
        }
      } else if (dice < 90) {
        manager->ApplyChanges(0);
        offset = 0;
        records.SaveMostUpdated(stands, offset);
        committed = live;
      } else {
        manager->CancelChanges(0);
        offset = 0;
        records.LoadMostUpdated(stands, offset);
        live = committed;
      }
      ASSERT_EQ(records.RecordCount(), static_cast<int64_t>(live.size())) << "step " << step;
      ASSERT_NO_THROW(records.RecordPageIndex().CheckIntegrity(0)) << "step " << step;
      if (step % 10 == 0) {
        ASSERT_NO_THROW(records.ValidateRecordPageIndex(0)) << "step " << step;
      }
    }
    // Every record where the map says, read in storage order.
    std::vector<uint8_t> buffer(
        static_cast<size_t>(fields.FieldDefs().GetMemoryRecordBufferSize()));
    TVEXNavigationInfo nav;
    nav.RecordBuffer = buffer.data();
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    std::map<int64_t, int32_t> read;
    for (;;) {
      records.GetRecordBuffer(0, nav);
      if (nav.GetRecordResult != grrOK) break;
      int32_t value = 0;
      std::memcpy(&value, buffer.data() + fields.FieldDefs().GetDef(0)->MemoryOffset, 4);
      read[key(nav.RecordID)] = value;
      Out.Trace.push_back(key(nav.RecordID));
    }
    EXPECT_EQ(read, live);
    records.ValidateRecordPageIndex(0);
  }
};

// --- the table index: the range estimate's two ends, for the walk of the
// range. Estimates of ranges of every kind (a bound each way, both, an
// equal key of many entries, ranges of nothing), each followed by the walk
// of the same range (by runs, or record by record, either way) or of
// another, with inserts, deletes, updates and commits in between, on a
// unique index on A, one of many equal keys on B and one on a text S cut
// after 8 characters (values alike in their first 12, so that ties go to
// the records), on pages of a few entries.
template <TVEXBTreeHintKind Kind>
struct RangeWork {
  static constexpr TVEXBTreeHintKind kKind = Kind;

  static void Run(BTreeHintTwinBase& /*Fixture*/, uint32_t Seed, const std::string& /*Name*/,
                  Outcome& Out) {
    BTreeTable table(128);
    OpenWithColumnsABS(table, 20);
    TVEXBTreeRecordIndex& unique = table.AddIndex({"A"}, true);
    TVEXBTreeRecordIndex& equal = table.AddIndex({"B"});
    TVEXBTreeRecordIndex& cut = table.AddIndex({"S"}, false, 8);
    EXPECT_TRUE(cut.KeyRef()->HasTruncatedParts());
    const auto row = [&](int32_t a) {
      std::vector<uint8_t> record = NullRecord(table.Defs());
      SetField(table.Defs(), record, 0, a);
      SetField(table.Defs(), record, 1, a % 9);
      SetText(table.Defs(), record, GuestName(a % 400));
      return record;
    };
    // Sets the searched column of a key record: A, B or S.
    const auto setKey = [&](std::vector<uint8_t>& record, int32_t column, int32_t value) {
      if (column == 2) {
        SetText(table.Defs(), record, GuestName(value % 400));
      } else {
        SetField(table.Defs(), record, column, value);
      }
    };
    std::mt19937 random(Seed);
    std::map<int32_t, int32_t> byKey;  // key -> record id
    const auto freshKey = [&] {
      int32_t key = 0;
      do key = static_cast<int32_t>(random() % 3000);
      while (byKey.count(key) != 0);
      return key;
    };
    for (int32_t i = 0; i < 150; ++i) {
      const int32_t key = freshKey();
      byKey[key] = table.Insert(row(key)).PageNo;
    }
    const TVEXSearchCondition lowers[] = {scGreater, scGreaterEqual};
    const TVEXSearchCondition uppers[] = {scLower, scLowerEqual};
    for (int32_t step = 0; step < 300; ++step) {
      const uint32_t dice = random() % 100;
      if (dice < 60) {
        // An estimate, then a walk of the same range or of another.
        const auto column = static_cast<int32_t>(random() % 3);
        TVEXBTreeRecordIndex& index = column == 0 ? unique : column == 1 ? equal : cut;
        const int32_t span = column == 0 ? 3000 : column == 1 ? 9 : 400;
        const auto value = [&] { return static_cast<int32_t>(random() % (span + 2)) - 1; };
        std::vector<uint8_t> lowKey = row(0);
        std::vector<uint8_t> highKey = row(0);
        const int32_t a = std::max(value(), 0);
        const int32_t b = std::max(a, value());
        setKey(lowKey, column, a);
        setKey(highKey, column, b);
        TVEXScanSearchCondition lower{lowers[random() % 2], lowKey.data(), 0, 1};
        TVEXScanSearchCondition upper{uppers[random() % 2], highKey.data(), 0, 1};
        TVEXScanSearchCondition same{scEqual, lowKey.data(), 0, 1};
        const uint32_t shape = random() % 4;
        const TVEXScanSearchCondition* first = shape == 3 ? &same : shape == 1 ? nullptr : &lower;
        const TVEXScanSearchCondition* last = shape == 3 ? &same : shape == 2 ? nullptr : &upper;
        Out.Trace.push_back(index.GetApproxRangeRecordCount(kSession, 1000, first, last));
        if (random() % 4 == 0) {
          // Something else first: a change, or another range's estimate.
          if (random() % 2 == 0) {
            const int32_t key = freshKey();
            byKey[key] = table.Insert(row(key)).PageNo;
          } else {
            std::vector<uint8_t> otherKey = row(0);
            setKey(otherKey, column, std::max(value(), 0));
            TVEXScanSearchCondition other{scGreaterEqual, otherKey.data(), 0, 1};
            Out.Trace.push_back(index.GetApproxRangeRecordCount(kSession, 1000, &other, nullptr));
          }
        }
        if (random() % 5 == 0) setKey(lowKey, column, std::max(value(), 0));
        const bool forward = random() % 3 != 0;
        const TVEXScanSearchCondition* start = forward ? first : last;
        const TVEXScanSearchCondition* end = forward ? last : first;
        if (start == nullptr) std::swap(start, end);
        if (start == nullptr) continue;
        if (random() % 2 == 0) {
          index.VisitRangeRuns(kSession, forward, start, end, nullptr,
                               [&](const TVEXPageItemID* ids, int32_t count) {
                                 for (int32_t i = 0; i < count; ++i)
                                   Out.Trace.push_back(ids[i].PageNo);
                                 return true;
                               });
        } else {
          auto info = index.CreateSearchInfo();
          TVEXPageItemID id{-1, 0};
          bool restart = true;
          while (index.FindRecord(kSession, restart, forward, start, end, nullptr, id, *info)) {
            Out.Trace.push_back(id.PageNo);
            restart = false;
          }
        }
        Out.Trace.push_back(-1);
        // Walks again from records of the range, as a walk of equal keys in
        // storage order goes on from the current record: every such walk
        // descends to both ends anew.
        std::vector<int32_t> inRange;
        index.VisitRange(kSession, forward, start, end, nullptr, [&](TVEXPageItemID id) {
          inRange.push_back(id.PageNo);
          return true;
        });
        for (int32_t k = 0; k < 3 && !inRange.empty(); ++k) {
          const int32_t from = inRange[random() % inRange.size()];
          std::vector<uint8_t> record = table.Records->Records.at(from);
          auto info = index.CreateSearchInfo();
          TVEXPageItemID id{from, 0};
          if (index.FindRecord(kSession, false, forward, start, end, record.data(), id, *info))
            Out.Trace.push_back(id.PageNo);
          Out.Trace.push_back(-2);
        }
      } else if (dice < 75) {
        const int32_t run = 1 + static_cast<int32_t>(random() % 6);
        for (int32_t k = 0; k < run; ++k) {
          const int32_t key = freshKey();
          byKey[key] = table.Insert(row(key)).PageNo;
        }
      } else if (dice < 87 && byKey.size() > 20) {
        const auto it = AnyEntry(byKey, random);
        table.Delete({it->second, 0});
        byKey.erase(it);
      } else if (dice < 95 && !byKey.empty()) {
        const auto it = AnyEntry(byKey, random);
        const int32_t id = it->second;
        const int32_t key = freshKey();
        table.Update({id, 0}, row(key));
        byKey.erase(it);
        byKey[key] = id;
      } else {
        table.Pages.ApplyChanges(kSession);
      }
      ASSERT_NO_THROW(unique.CheckIntegrity(kSession)) << "step " << step;
      ASSERT_NO_THROW(equal.CheckIntegrity(kSession)) << "step " << step;
      ASSERT_NO_THROW(cut.CheckIntegrity(kSession)) << "step " << step;
    }
    KeepPages(table, Out);
  }
};

// --- the table index: the leaf of the last look-up of a key's first entry,
// for the next look-up. Runs of look-ups with keys ascending one by one,
// descending, in no order, absent (before the first key, after the last,
// between leaves), and of both columns of a two-column key or its first
// alone, with inserts (leaf splits), deletes (merges), updates and commits
// in between, on a unique index on A, one on (B, A) whose B repeats across
// leaves and one on a text S cut after 8 characters (values alike in their
// first 12, so that leaf ends tie on the cut), on pages of a few entries.
template <TVEXBTreeHintKind Kind>
struct ProbeWork {
  static constexpr TVEXBTreeHintKind kKind = Kind;

  static void Run(BTreeHintTwinBase& /*Fixture*/, uint32_t Seed, const std::string& /*Name*/,
                  Outcome& Out) {
    BTreeTable table(128);
    OpenWithColumnsABS(table, 20);
    TVEXBTreeRecordIndex& unique = table.AddIndex({"A"}, true);
    TVEXBTreeRecordIndex& pair = table.AddIndex({"B", "A"});
    TVEXBTreeRecordIndex& cut = table.AddIndex({"S"}, false, 8);
    const auto row = [&](int32_t a) {
      std::vector<uint8_t> record = NullRecord(table.Defs());
      SetField(table.Defs(), record, 0, a);
      if (a % 13 != 0) SetField(table.Defs(), record, 1, a / 7);
      SetText(table.Defs(), record, GuestName((a / 3) % 500));
      return record;
    };
    std::mt19937 random(Seed);
    std::map<int32_t, int32_t> byKey;  // A -> record id
    const auto freshKey = [&] {
      int32_t key = 0;
      do key = static_cast<int32_t>(random() % 1500);
      while (byKey.count(key) != 0);
      return key;
    };
    for (int32_t i = 0; i < 250; ++i) {
      const int32_t key = freshKey();
      byKey[key] = table.Insert(row(key)).PageNo;
    }
    for (int32_t step = 0; step < 150; ++step) {
      const uint32_t dice = random() % 100;
      if (dice < 60) {
        // A run of look-ups on one index, over keys from below the first
        // to above the last.
        const uint32_t which = random() % 4;
        TVEXBTreeRecordIndex& index = which == 0 ? unique : which == 3 ? cut : pair;
        const int32_t fields = which == 2 ? 2 : 1;
        const uint32_t order = random() % 3;
        int32_t at = static_cast<int32_t>(random() % 1540) - 20;
        for (int32_t k = 0; k < 30; ++k) {
          const int32_t a = order == 2   ? static_cast<int32_t>(random() % 1540) - 20
                            : order == 0 ? at + k * (which == 1 ? 7 : 1)
                                         : at - k * (which == 1 ? 7 : 1);
          std::vector<uint8_t> key = row(a);
          const TVEXScanSearchCondition equal{scEqual, key.data(), 0, fields};
          TVEXPageItemID id{-1, 0};
          Out.Trace.push_back(index.FindFirstEqual(kSession, equal, id) ? id.PageNo : -1);
          if (random() % 50 == 0) {
            // A change between two look-ups of the run.
            const int32_t fresh = freshKey();
            byKey[fresh] = table.Insert(row(fresh)).PageNo;
          }
        }
      } else if (dice < 75) {
        // A run of inserts near one key: leaves split.
        const int32_t from = static_cast<int32_t>(random() % 1500);
        for (int32_t k = 0; k < 12; ++k)
          if (byKey.count(from + k) == 0) byKey[from + k] = table.Insert(row(from + k)).PageNo;
      } else if (dice < 87 && byKey.size() > 50) {
        // A run of deletes in key order: leaves merge.
        auto it = AnyEntry(byKey, random);
        for (int32_t k = 0; k < 10 && it != byKey.end(); ++k) {
          table.Delete({it->second, 0});
          it = byKey.erase(it);
        }
      } else if (dice < 95 && !byKey.empty()) {
        const auto it = AnyEntry(byKey, random);
        const int32_t id = it->second;
        const int32_t key = freshKey();
        table.Update({id, 0}, row(key));
        byKey.erase(it);
        byKey[key] = id;
      } else {
        table.Pages.ApplyChanges(kSession);
      }
      ASSERT_NO_THROW(unique.CheckIntegrity(kSession)) << "step " << step;
      ASSERT_NO_THROW(pair.CheckIntegrity(kSession)) << "step " << step;
      ASSERT_NO_THROW(cut.CheckIntegrity(kSession)) << "step " << step;
    }
    KeepPages(table, Out);
  }
};

// --- steps along an index from a cursor's cached place: walks of a few
// cursors (two in one session, one in another that walks only after a
// commit) in both directions, over leaves of a few entries, with rows
// inserted before and after the cursor's key, its own row and its
// neighbours deleted, keys changed and commits between steps; each step as
// the table layer takes it (through the index manager, the cursor's record
// noted as it stood).
template <TVEXBTreeHintKind Kind>
struct StepWork {
  static constexpr TVEXBTreeHintKind kKind = Kind;

  struct Walker {
    int32_t Session = kSession;
    int32_t IndexID = -1;
    TVEXPageItemID RecordID{-1, 0};
    bool First = true;
    bool Last = false;
    std::vector<uint8_t> Buffer;
    TVEXIndexPositionCache Cache;
  };

  static void Run(BTreeHintTwinBase& /*Fixture*/, uint32_t Seed, const std::string& /*Name*/,
                  Outcome& Out) {
    BTreeTable table(128);
    OpenWithColumnsABS(table, 20);
    TVEXBTreeRecordIndex& unique = table.AddIndex({"A"}, true);
    TVEXBTreeRecordIndex& pair = table.AddIndex({"B", "A desc"});
    const auto row = [&](int32_t a) {
      std::vector<uint8_t> record = NullRecord(table.Defs());
      SetField(table.Defs(), record, 0, a);
      if (a % 11 != 0) SetField(table.Defs(), record, 1, a / 9);
      return record;
    };
    std::mt19937 random(Seed);
    std::map<int32_t, int32_t> byKey;  // A -> record id
    const auto freshKey = [&] {
      int32_t key = 0;
      do key = static_cast<int32_t>(random() % 1200);
      while (byKey.count(key) != 0);
      return key;
    };
    for (int32_t i = 0; i < 200; ++i) {
      const int32_t key = freshKey();
      byKey[key] = table.Insert(row(key)).PageNo;
    }
    const size_t size = static_cast<size_t>(table.Records->RecordBufferSize());
    std::array<Walker, 3> walkers;
    walkers[2].Session = kSession + 1;
    for (Walker& w : walkers) {
      w.Buffer.assign(size, 0);
      w.IndexID = (random() % 2 == 0 ? unique : pair).IndexDef()->ObjectID;
    }
    const auto stepOf = [&](Walker& w, bool forward) {
      TVEXNavigationInfo info;
      info.GetRecordMode = forward ? grmNext : grmPrior;
      info.IndexID = w.IndexID;
      info.RecordID = w.RecordID;
      info.RecordBuffer = w.Buffer.data();
      info.FirstPosition = w.First;
      info.LastPosition = w.Last;
      const int32_t state = table.Records->TableState();
      table.Indexes.GetRecordBuffer(w.Session, info, &w.Cache, state);
      Out.Trace.push_back(static_cast<int64_t>(info.GetRecordResult));
      if (info.GetRecordResult == grrError) {
        // The row stood on went and no entry lies beyond its key: start over.
        w.First = forward;
        w.Last = !forward;
        return;
      }
      w.RecordID = info.RecordID;
      w.First = info.FirstPosition;
      w.Last = info.LastPosition;
      Out.Trace.push_back(w.First || w.Last ? -1 : int32_t{w.RecordID.PageNo});
      if (info.GetRecordResult == grrOK)
        w.Cache.NoteStood(w.RecordID, w.Buffer.data(), size, state);
    };
    bool committed = true;
    for (int32_t step = 0; step < 300; ++step) {
      const uint32_t dice = random() % 100;
      if (dice < 55) {
        // A run of steps of one walker, now and then turning round.
        const uint32_t which = committed ? random() % 3 : random() % 2;
        Walker& w = walkers[which];
        bool forward = random() % 2 == 0;
        const int32_t run = 1 + static_cast<int32_t>(random() % 40);
        for (int32_t k = 0; k < run; ++k) {
          if (random() % 16 == 0) forward = !forward;
          stepOf(w, forward);
        }
      } else if (dice < 62) {
        Walker& w = walkers[random() % 3];
        w.IndexID = (random() % 2 == 0 ? unique : pair).IndexDef()->ObjectID;
        w.First = random() % 2 == 0;
        w.Last = !w.First;
      } else if (dice < 72) {
        // Rows next to where a walker of this session stands, and anywhere.
        const Walker& w = walkers[random() % 2];
        int32_t near = freshKey();
        if (!w.First && !w.Last && table.Records->Records.count(w.RecordID.PageNo) != 0)
          near = GetFieldInt(table, w.RecordID.PageNo);
        for (int32_t k = -3; k <= 3; ++k)
          if (near + k >= 0 && byKey.count(near + k) == 0)
            byKey[near + k] = table.Insert(row(near + k)).PageNo;
        committed = false;
      } else if (dice < 84 && byKey.size() > 40) {
        // The row a walker stands on and its neighbours, or a run anywhere.
        const Walker& w = walkers[random() % 2];
        auto it = std::next(byKey.begin(), static_cast<long>(random() % byKey.size()));
        if (!w.First && !w.Last && table.Records->Records.count(w.RecordID.PageNo) != 0) {
          it = byKey.find(GetFieldInt(table, w.RecordID.PageNo));
          for (int32_t k = 0; k < 2 && it != byKey.begin(); ++k) --it;
        }
        for (int32_t k = 0; k < 5 && it != byKey.end(); ++k) {
          table.Delete({it->second, 0});
          it = byKey.erase(it);
        }
        committed = false;
      } else if (dice < 92 && !byKey.empty()) {
        const auto it = std::next(byKey.begin(), static_cast<long>(random() % byKey.size()));
        const int32_t id = it->second;
        const int32_t key = freshKey();
        table.Update({id, 0}, row(key));
        byKey.erase(it);
        byKey[key] = id;
        committed = false;
      } else {
        table.Pages.ApplyChanges(kSession);
        committed = true;
      }
      ASSERT_NO_THROW(unique.CheckIntegrity(kSession)) << "step " << step;
      ASSERT_NO_THROW(pair.CheckIntegrity(kSession)) << "step " << step;
    }
    table.Pages.ApplyChanges(kSession);
    for (const auto& [pageNo, image] : table.Pages.Images)
      Out.Pages[pageNo].assign(image.begin() + 40, image.end());
  }

  // Column A of the stored record with that id.
  static int32_t GetFieldInt(BTreeTable& Table, int32_t PageNo) {
    const std::vector<uint8_t>& record = Table.Records->Records.at(PageNo);
    int32_t a = 0;
    std::memcpy(&a, record.data() + Table.Defs().GetDef(0)->MemoryOffset, sizeof(a));
    return a;
  }
};

template <class TWork>
class BTreeHintTwin : public BTreeHintTwinBase {};

using HintWorks = ::testing::Types<
    TableIndexWork<TVEXBTreeHintKind::Insert>, TableIndexWork<TVEXBTreeHintKind::InsertLeaf>,
    TableIndexWork<TVEXBTreeHintKind::Delete>, RecordPageWork<TVEXBTreeHintKind::Count>,
    RecordPageWork<TVEXBTreeHintKind::Add>, RangeWork<TVEXBTreeHintKind::Range>,
    ProbeWork<TVEXBTreeHintKind::Probe>, StepWork<TVEXBTreeHintKind::Step>, CutKeyInsertWork>;

class HintNames {
 public:
  template <class TWork>
  static std::string GetName(int) {
    if constexpr (requires { TWork::kName; }) return TWork::kName;
    static const char* const kNames[] = {"Insert", "InsertLeaf", "Delete", "Count",
                                         "Add",    "Range",      "Probe",  "Step"};
    return kNames[static_cast<int>(TWork::kKind)];
  }
};

TYPED_TEST_SUITE(BTreeHintTwin, HintWorks, HintNames);

TYPED_TEST(BTreeHintTwin, TheHintChangesOnlyTheWayNotTheResult) {
  using TWork = TypeParam;
  // Both runs have every other path on, as a default run has them, also in
  // the plain-mode run (VEX_FAST_PATHS=off): a kind may serve only work that
  // another path leads to (the insert's leaf is noted by inserts the insert
  // hint served), and with that path off the fast run would never take its
  // own.
  std::vector<std::unique_ptr<rtl::FastPathScope>> others;
  for (rtl::FastPath* path : vex::FastPaths())
    if (path != &TVEXBTreeHints::PathOf(TWork::kKind))
      others.push_back(std::make_unique<rtl::FastPathScope>(*path, true));
  for (const uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Outcome hinted;
    Outcome plain;
    {
      const rtl::FastPathScope counting(TVEXBTreeHints::PathOf(TWork::kKind), true);
      TWork::Run(*this, seed, "hinted" + std::to_string(seed) + ".vex", hinted);
      EXPECT_TRUE(testsupport::Took(counting)) << "the hint never held";
    }
    if (this->HasFatalFailure()) return;
    {
      const rtl::FastPathScope off(TVEXBTreeHints::PathOf(TWork::kKind), false);
      TWork::Run(*this, seed, "plain" + std::to_string(seed) + ".vex", plain);
    }
    if (this->HasFatalFailure()) return;
    ASSERT_EQ(hinted.Trace.size(), plain.Trace.size());
    const auto differs =
        std::mismatch(hinted.Trace.begin(), hinted.Trace.end(), plain.Trace.begin());
    EXPECT_TRUE(differs.first == hinted.Trace.end())
        << "the runs part at trace entry " << (differs.first - hinted.Trace.begin());
    ASSERT_EQ(hinted.Pages.size(), plain.Pages.size());
    for (const auto& [pageNo, data] : hinted.Pages) {
      const auto other = plain.Pages.find(pageNo);
      ASSERT_TRUE(other != plain.Pages.end()) << "page " << pageNo;
      EXPECT_TRUE(data == other->second) << "page " << pageNo;
    }
  }
}

}  // namespace
}  // namespace vex
