#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/storage/VEXTableFakes.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/value/VEXConverts.h"
#include "foundation/value/VEXValueCompare.h"
#include "foundation/value/VEXWideText.h"
#include "rtl/CodePage.h"
#include "storage/btree/VEXBTreeKeys.h"
#include "support/NativeError.h"

namespace vex {
namespace {

using testing::AddField;
using testing::FakeTable;
using testing::NullRecord;
using testsupport::CodeOf;

std::string Hex(const uint8_t* bytes, int32_t size) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (int32_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// A table of an integer I, a 30-character text S, a 30-character wide text W
// and an integer N, with records stored in the fake record manager.
class RecordKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    TVEXFieldDefs& defs = Table.Fields.FieldDefs();
    AddField(defs, "I", aftInteger);
    AddField(defs, "S", aftString, 30);
    AddField(defs, "W", aftWideString, 30);
    AddField(defs, "N", aftInteger);
    Table.Open();
  }

  const TVEXFieldDefs& Defs() { return Table.Fields.FieldDefs(); }

  // A record with I = i, S = s, W = w (each null when absent).
  std::vector<uint8_t> Record(const int32_t* i, const char* s, const char16_t* w = nullptr) {
    std::vector<uint8_t> record = NullRecord(Defs());
    if (i != nullptr) testing::SetField(Defs(), record, 0, *i);
    if (s != nullptr) {
      std::memcpy(record.data() + Defs().GetDef(1)->MemoryOffset, s, std::strlen(s));
      SetBitInBuffer(false, 1, record.data());
    }
    if (w != nullptr) {
      std::u16string text(w);
      std::memcpy(record.data() + Defs().GetDef(2)->MemoryOffset, text.data(), text.size() * 2);
      SetBitInBuffer(false, 2, record.data());
    }
    return record;
  }

  // A stored record's id as the 6-byte reference of an entry.
  std::vector<uint8_t> Store(const std::vector<uint8_t>& record) {
    TVEXPageItemID id{};
    Table.Records->AddRecord(kSessionForKeys, record.data(), id);
    std::vector<uint8_t> reference(6);
    std::memcpy(reference.data(), &id, 6);
    return reference;
  }

  const TVEXIndexDef& Index(std::initializer_list<std::pair<const char*, bool>> columns,
                            int32_t maxIndexedSize = 20) {
    Def = std::make_unique<TVEXIndexDef>();
    Def->SetColumnCount(static_cast<int32_t>(columns.size()));
    int32_t c = 0;
    for (const auto& [name, descending] : columns) {
      TVEXIndexColumn* column = Def->GetIndexColumn(c++);
      column->FieldName = name;
      column->Descending = descending;
      column->MaxIndexedSize = maxIndexedSize;
    }
    return *Def;
  }

  std::vector<uint8_t> ShortKey(TVEXRecordKeyRef& ref, const std::vector<uint8_t>& record) {
    // Exactly the key's size, so that a read past it is caught.
    std::vector<uint8_t> key(static_cast<size_t>(ref.ShortKeySize()), 0xEE);
    ref.MakeShortKeyFromRecordBuffer(record.data(), key.data());
    return key;
  }

  static constexpr int32_t kSessionForKeys = 1;
  FakeTable Table;
  std::unique_ptr<TVEXIndexDef> Def;
};

TEST_F(RecordKeys, ShortAndFullKeysLayTheColumnsOutWithNullFlagsAndCutText) {
  TVEXRecordKeyRef ref;
  ref.Assign(Index({{"I", false}, {"S", false}, {"N", false}}, 4), &Table);
  // I: 1 + 4; S (31 bytes in memory) cut to 4 + 2 terminator bytes; N: 1 + 4.
  ASSERT_EQ(ref.PartCount(), 3);
  EXPECT_EQ(ref.Parts[1].ShortSize, 4 + 3);
  EXPECT_EQ(ref.Parts[1].AddedSize, 2);
  EXPECT_EQ(ref.Parts[1].FullSize, 31 + 1);
  EXPECT_EQ(ref.Parts[2].OffsetInShortKeyBuffer, 5 + 7);
  EXPECT_EQ(ref.ShortKeySize(), 5 + 7 + 5);
  EXPECT_EQ(ref.FullKeySize(), 5 + 32 + 5);
  EXPECT_EQ(ref.CompareFieldCount(), 3);

  const int32_t i = 0x01020304;
  std::vector<uint8_t> record = Record(&i, "abcdefg");
  std::vector<uint8_t> key = ShortKey(ref, record);
  EXPECT_EQ(Hex(key.data(), ref.ShortKeySize()),
            "00"
            "04030201"  // I
            "00"
            "61626364"
            "0000"  // S, cut after four bytes and ended
            "01"
            "EEEEEEEE");  // N is null: only its flag is written
  std::vector<uint8_t> full(static_cast<size_t>(ref.FullKeySize()), 0xEE);
  ref.MakeFullKeyFromRecordBuffer(record.data(), full.data());
  EXPECT_EQ(Hex(full.data() + 5, 10),
            "0061626364656667"
            "0000");
  EXPECT_EQ(full[5 + 32], 0x01);
  EXPECT_EQ(ref.LastRecordBuffer(), record.data());
}

TEST_F(RecordKeys, AssignRefusesUnknownAndBlobColumns) {
  TVEXRecordKeyRef ref;
  std::string message;
  EXPECT_EQ(CodeOf([&] { ref.Assign(Index({{"X", false}}), &Table); }, &message), 20043);
  EXPECT_NE(message.find("Cannot find index field 'X'"), std::string::npos) << message;
  AddField(Table.Fields.FieldDefs(), "B", aftBlob);
  EXPECT_EQ(CodeOf([&] { ref.Assign(Index({{"B", false}}), &Table); }), 20295);
  EXPECT_EQ(CodeOf([&] { ref.Assign(Index({{"I", false}}), nullptr); }), 20044);
}

TEST_F(RecordKeys, NullsSortFirstAscendingAndLastDescending) {
  const int32_t one = 1;
  const int32_t minus = -5;
  for (bool descending : {false, true}) {
    TVEXRecordKeyRef ref;
    ref.Assign(Index({{"I", descending}}), &Table);
    const auto null = ShortKey(ref, Record(nullptr, nullptr));
    const auto null2 = ShortKey(ref, Record(nullptr, "x"));
    const auto low = ShortKey(ref, Record(&minus, nullptr));
    const auto high = ShortKey(ref, Record(&one, nullptr));
    const int32_t sign = descending ? -1 : 1;
    EXPECT_EQ(ref.CompareShortKeys(null.data(), low.data(), false, -1, nullptr, nullptr), -sign);
    EXPECT_EQ(ref.CompareShortKeys(low.data(), high.data(), false, -1, nullptr, nullptr), -sign);
    EXPECT_EQ(ref.CompareShortKeys(null.data(), null2.data(), false, -1, nullptr, nullptr), 0);
  }
}

TEST_F(RecordKeys, CutTextTiesAreSettledByTheRecordsOnlyWhenAllowed) {
  TVEXRecordKeyRef ref;
  ref.Assign(Index({{"S", false}, {"I", false}}, 4), &Table);
  const int32_t one = 1;
  const int32_t two = 2;
  const auto recordB = Record(&one, "abcdZZ");
  const auto recordA = Record(&two, "abcdAA");
  const auto refB = Store(recordB);
  const auto refA = Store(recordA);
  const auto keyB = ShortKey(ref, recordB);
  const auto keyA = ShortKey(ref, recordA);
  // Without full keys a tie on a cut column ends the comparison: I is not
  // looked at either.
  EXPECT_EQ(ref.CompareShortKeys(keyA.data(), keyB.data(), false, -1, nullptr, nullptr), 0);
  // With both record ids the whole texts decide.
  EXPECT_EQ(ref.CompareShortKeys(keyA.data(), keyB.data(), true, 1, refA.data(), refB.data()), -1);
  EXPECT_EQ(ref.CompareShortKeys(keyB.data(), keyA.data(), true, 1, refB.data(), refA.data()), 1);
  // Without the first id the record the key was made from stands for it.
  ShortKey(ref, recordA);
  EXPECT_EQ(ref.CompareShortKeys(keyA.data(), keyB.data(), true, 1, nullptr, refB.data()), -1);
  // A record id that no longer reads.
  std::vector<uint8_t> gone(6, 0x7F);
  EXPECT_EQ(CodeOf([&] {
              ref.CompareShortKeys(keyA.data(), keyB.data(), true, 1, refA.data(), gone.data());
            }),
            20170);
  // A text that ends inside the prefix is whole in the key: no record read.
  const auto shortText = ShortKey(ref, Record(&one, "abc"));
  EXPECT_EQ(ref.CompareShortKeys(shortText.data(), keyB.data(), true, 1, gone.data(), gone.data()),
            -1);
  // CompareFieldCount 1 ignores I.
  const auto keyC = ShortKey(ref, Record(&two, "abc"));
  ref.SetCompareFieldCount(1);
  EXPECT_EQ(ref.CompareShortKeys(shortText.data(), keyC.data(), false, -1, nullptr, nullptr), 0);
}

// The collation puts a difference in a letter before one in case or accent,
// wherever they stand: cut texts whose kept characters differ only so are
// ordered by the whole texts (read from the records), never by the kept
// case. Stored: 4 characters; 8-bit and wide text, ascending and descending.
TEST_F(RecordKeys, CutTextsDecideOnlyWhereTheyDifferInALetter) {
  struct Case {
    const char16_t* A;
    const char16_t* B;
    bool Decided;   // by the kept characters alone
    int32_t Order;  // of the whole texts
  };
  const Case cases[] = {
      {u"kkkkz", u"KKKKa", false, 1},       // case only: a later letter decides
      {u"kkkka", u"KKKKz", false, -1},      //
      {u"kKkkz", u"kkkkz", false, 1},       // the same letters: the case does
      {u"\u00e1bcdz", u"abcda", false, 1},  // accent only
      {u"abcdZ", u"abceA", true, -1},       // a letter differs in the kept part
      {u"abc", u"ABCDz", true, -1},         // whole against cut, a shorter text
      {u"KKKK", u"kkkkz", false, -1},       // fills the kept part: cut as well
      {u"abcdz", u"abcdz", false, 0},       // equal kept parts
  };
  for (const char* column : {"S", "W"}) {
    for (const bool descending : {false, true}) {
      TVEXRecordKeyRef ref;
      ref.Assign(Index({{column, descending}}, std::string(column) == "S" ? 4 : 8), &Table);
      const int32_t sign = descending ? -1 : 1;
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(column) + (descending ? " desc " : " ") +
                     std::to_string(&c - cases));
        const auto record = [&](const char16_t* text) {
          if (std::string(column) == "W") return Record(nullptr, nullptr, text);
          return Record(nullptr, rtl::Utf16ToWin1252(text).c_str());
        };
        const auto recordA = record(c.A);
        const auto recordB = record(c.B);
        const auto refA = Store(recordA);
        const auto refB = Store(recordB);
        const auto keyA = ShortKey(ref, recordA);
        const auto keyB = ShortKey(ref, recordB);
        bool undecided = false;
        const int32_t stored = ref.CompareStoredKeys(keyA.data(), keyB.data(), undecided);
        EXPECT_EQ(undecided, !c.Decided);
        EXPECT_EQ(stored, c.Decided ? sign * c.Order : 0);
        EXPECT_EQ(ref.CompareShortKeys(keyA.data(), keyB.data(), false, -1, nullptr, nullptr),
                  c.Decided ? sign * c.Order : 0);
        EXPECT_EQ(ref.CompareShortKeys(keyA.data(), keyB.data(), true, 1, refA.data(), refB.data()),
                  sign * c.Order);
        EXPECT_EQ(ref.CompareShortKeys(keyB.data(), keyA.data(), true, 1, refB.data(), refA.data()),
                  -sign * c.Order);
      }
    }
  }
}

// Twin test of a cut part ordered and decided in one pass (the design note
// at CutPartOrder in VEXBTreeKeys.cpp) against the order and the primary
// comparison made one after the other: the same order and the same answer
// to whether the kept characters decide, for stored keys alone, with the
// records read, and as prefix searches (which take the plain way), for
// 8-bit and wide text, either direction, case kept or ignored. The pairs
// differ in a letter, in case or accent only, before and after the cut, in
// length, in characters outside ASCII (where the tables do not serve), or
// not at all.
TEST_F(RecordKeys, CutTextsOrderAndDecideAsInTwoPasses) {
  const std::pair<const char16_t*, const char16_t*> pairs[] = {
      {u"abcdz", u"abcez"},
      {u"kkkkz", u"KKKKa"},
      {u"kKkkz", u"kkkkz"},
      {u"abc", u"ABCDz"},
      {u"abc", u"abd"},
      {u"ab", u"ABC"},
      {u"abcd", u"abcd"},
      {u"abcdz", u"abcdz"},
      {u"\u00e1bcdz", u"abcda"},
      {u"a-cdz", u"a+cdz"},
      {u"\u20acbcdz", u"\u20acbcea"},
      {u"guest 0000123 aa", u"guest 0000124 a"},
      {u"", u"a"},
      {u"ABCDEFGH", u"abcdefgh"},
      {u"abc", u"ABC"},
      {u"a bc", u"abc"}};
  int64_t taken = 0;
  for (const char* column : {"S", "W"}) {
    const bool wide = std::string(column) == "W";
    for (const bool descending : {false, true}) {
      for (const bool ignoreCase : {false, true}) {
        const TVEXIndexDef& def = Index({{column, descending}}, wide ? 8 : 4);
        Def->GetIndexColumn(0)->CaseInsensitive = ignoreCase;
        TVEXRecordKeyRef ref;
        ref.Assign(def, &Table);
        for (size_t p = 0; p < std::size(pairs); ++p) {
          const auto& [a, b] = pairs[p];
          for (const bool swapped : {false, true}) {
            SCOPED_TRACE(std::string(column) + (descending ? " desc" : "") +
                         (ignoreCase ? " ci " : " ") + std::to_string(p) +
                         (swapped ? " swapped" : ""));
            const auto record = [&](const char16_t* text) {
              if (wide) return Record(nullptr, nullptr, text);
              return Record(nullptr, rtl::Utf16ToWin1252(text).c_str());
            };
            const auto recordA = record(swapped ? b : a);
            const auto recordB = record(swapped ? a : b);
            const auto refA = Store(recordA);
            const auto refB = Store(recordB);
            const auto keyA = ShortKey(ref, recordA);
            const auto keyB = ShortKey(ref, recordB);
            const auto compare = [&](bool OnePass) {
              rtl::FastPathScope scope(fastpath::CutKeyInOnePass, OnePass);
              std::vector<int32_t> got;
              bool undecided = false;
              got.push_back(ref.CompareStoredKeys(keyA.data(), keyB.data(), undecided));
              got.push_back(undecided ? 1 : 0);
              got.push_back(ref.CompareShortKeys(keyA.data(), keyB.data(), true, 1, refA.data(),
                                                 refB.data()));
              ref.SetPartialCompare(recordA.data(), true);
              got.push_back(ref.CompareStoredKeys(keyA.data(), keyB.data(), undecided));
              got.push_back(undecided ? 1 : 0);
              ref.SetPartialCompare(nullptr, false);
              if (OnePass) taken += scope.Taken();
              return got;
            };
            EXPECT_EQ(compare(true), compare(false));
          }
        }
      }
    }
  }
  EXPECT_GT(taken, 0) << "the fast path CutKeyInOnePass was never taken";
}

// Twin test of WholeInPrefix: a column cut at as many characters as it can
// hold is decided by its keys alone, in the order the plain way gives with
// the records read (texts of every length up to the full one, which has no
// terminator in the key), for 8-bit and wide text, either direction.
TEST_F(RecordKeys, ACutThatHoldsEveryCharacterDecidesAsTheRecordsDo) {
  const std::vector<std::u16string> texts = {
      u"",
      u"a",
      u"A",
      u"abc",
      u"ABC",
      u"abcdefghijklmnopqrstuvwxyzABCD",  // 30: the full length
      u"abcdefghijklmnopqrstuvwxyzABCd",
      u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcd",
      u"abcdefghijklmnopqrstuvwxyzABC",
      u"\u00e9bcdefghijklmnopqrstuvwxyzABC"};
  for (const char* column : {"S", "W"}) {
    for (const bool descending : {false, true}) {
      const bool wide = std::string(column) == "W";
      for (const int32_t cut : wide ? std::vector<int32_t>{60, 61} : std::vector<int32_t>{30}) {
        TVEXRecordKeyRef fast;
        fast.Assign(Index({{column, descending}, {"I", false}}, cut), &Table);
        TVEXRecordKeyRef plain;
        plain.Assign(*Def, &Table);
        ASSERT_TRUE(fast.Parts[0].WholeInPrefix);
        ASSERT_EQ(fast.Parts[0].AddedSize, 2);
        plain.Parts[0].WholeInPrefix = false;
        for (const std::u16string& a : texts) {
          for (const std::u16string& b : texts) {
            SCOPED_TRACE(std::string(column) + (descending ? " desc " : " ") + std::to_string(cut) +
                         " " + std::to_string(a.size()) + "/" + std::to_string(b.size()));
            const int32_t one = 1;
            const auto record = [&](const std::u16string& text) {
              if (wide) return Record(&one, nullptr, text.c_str());
              return Record(&one, rtl::Utf16ToWin1252(text).c_str());
            };
            const auto recordA = record(a);
            const auto recordB = record(b);
            const auto refA = Store(recordA);
            const auto refB = Store(recordB);
            const auto keyA = ShortKey(fast, recordA);
            const auto keyB = ShortKey(fast, recordB);
            bool undecided = true;
            const int32_t stored = fast.CompareStoredKeys(keyA.data(), keyB.data(), undecided);
            EXPECT_FALSE(undecided);
            EXPECT_EQ(stored, plain.CompareShortKeys(keyA.data(), keyB.data(), true, 1, refA.data(),
                                                     refB.data()));
          }
        }
      }
    }
  }
  // One character fewer kept: cut as before, the full length undecided.
  TVEXRecordKeyRef shorter;
  shorter.Assign(Index({{"S", false}}, 29), &Table);
  EXPECT_FALSE(shorter.Parts[0].WholeInPrefix);
}

TEST_F(RecordKeys, PartialCompareMatchesPrefixesAndReadsNoFurtherThanTheStoredKey) {
  TVEXRecordKeyRef ref;
  ref.Assign(Index({{"W", false}}, 8), &Table);  // 4 wide characters kept
  ASSERT_EQ(ref.ShortKeySize(), 1 + 8 + 2);
  const auto recordLong = Record(nullptr, nullptr, u"abcdefghij");
  const auto recordOther = Record(nullptr, nullptr, u"abcdXYZ");
  const auto refLong = Store(recordLong);
  const auto refOther = Store(recordOther);
  const auto keyLong = ShortKey(ref, recordLong);
  const auto keyOther = ShortKey(ref, recordOther);

  // A search text within the stored prefix: decided by the keys alone.
  const auto search = Record(nullptr, nullptr, u"abc");
  ref.SetPartialCompare(search.data(), true);
  const auto keySearch = ShortKey(ref, search);
  EXPECT_EQ(
      ref.CompareShortKeys(keySearch.data(), keyLong.data(), true, 1, nullptr, refLong.data()), 0);
  const auto shorter = ShortKey(ref, Record(nullptr, nullptr, u"ab"));
  ref.SetPartialCompare(Record(nullptr, nullptr, u"abc").data(), true);
  EXPECT_EQ(ref.CompareShortKeys(shorter.data(), keyLong.data(), true, 1, nullptr, refLong.data()),
            -1);

  // A search text longer than the stored prefix (7 characters against 4):
  // the length is capped at the stored characters, and the records decide.
  const auto longSearch = Record(nullptr, nullptr, u"abcdefg");
  ref.SetPartialCompare(longSearch.data(), true);
  const auto keyLongSearch = ShortKey(ref, longSearch);
  EXPECT_EQ(
      ref.CompareShortKeys(keyLongSearch.data(), keyLong.data(), true, 1, nullptr, refLong.data()),
      0);
  EXPECT_EQ(ref.CompareShortKeys(keyLongSearch.data(), keyOther.data(), true, 1, nullptr,
                                 refOther.data()),
            -1);
  ref.SetPartialCompare(nullptr, false);
  EXPECT_EQ(ref.CompareShortKeys(keyLong.data(), keyOther.data(), false, -1, nullptr, nullptr), 0);

  // An odd cut leaves half a character before the terminator bytes; the
  // comparison still stays inside the key (the buffers are exactly its size).
  TVEXRecordKeyRef odd;
  odd.Assign(Index({{"W", false}}, 7), &Table);
  const auto oddLong = ShortKey(odd, recordLong);
  const auto oddOther = ShortKey(odd, recordOther);
  odd.SetPartialCompare(longSearch.data(), true);
  EXPECT_EQ(odd.CompareShortKeys(oddLong.data(), oddOther.data(), false, -1, nullptr, nullptr), 0);
}

TEST(KeyReferences, RecordIdsOrderByPageThenUnsignedItemAndPageKeysAsSignedNumbers) {
  const auto id = [](int32_t page, uint16_t item) {
    std::vector<uint8_t> bytes(6);
    std::memcpy(bytes.data(), &page, 4);
    std::memcpy(bytes.data() + 4, &item, 2);
    return bytes;
  };
  const std::vector<std::vector<uint8_t>> ordered = {id(4, 9), id(5, 0), id(5, 1), id(5, 40000)};
  for (size_t a = 0; a < ordered.size(); ++a) {
    for (size_t b = 0; b < ordered.size(); ++b) {
      EXPECT_EQ(TVEXBTreeKeyRef::CompareReferences(ordered[a].data(), ordered[b].data(), 6),
                a < b   ? -1
                : a > b ? 1
                        : 0)
          << a << " " << b;
    }
  }
  TVEXPageKeyRef pages;
  const int32_t minusOne = -1;
  const int32_t zero = 0;
  EXPECT_EQ(
      pages.CompareShortKeys(reinterpret_cast<const uint8_t*>(&minusOne),
                             reinterpret_cast<const uint8_t*>(&zero), false, -1, nullptr, nullptr),
      -1);
  EXPECT_EQ(pages.ShortKeySize(), 4);
  EXPECT_EQ(pages.ReferenceSize(), 2);
}

// One-part keys of a fixed-size type: the null flag, then the value's bytes.
template <class T>
std::vector<std::vector<uint8_t>> KeysOf(std::initializer_list<T> values) {
  std::vector<std::vector<uint8_t>> keys{{1, 0, 0, 0, 0, 0, 0, 0, 0}};
  for (T v : values) {
    std::vector<uint8_t> key(1 + sizeof(T), 0);
    std::memcpy(key.data() + 1, &v, sizeof(T));
    keys.push_back(key);
  }
  return keys;
}

// Number, date and time parts are compared straight from their bytes: every
// such type must order (nulls, signs, extremes, NaN) as the general value
// comparison does.
TEST(KeyReferences, NumberDateAndTimePartsOrderAsTheGeneralComparison) {
  using Lim8 = std::numeric_limits<int8_t>;
  using Lim16 = std::numeric_limits<int16_t>;
  using Lim32 = std::numeric_limits<int32_t>;
  using Lim64 = std::numeric_limits<int64_t>;
  const float nanF = std::numeric_limits<float>::quiet_NaN();
  const double nanD = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    TVEXBaseFieldType type;
    int32_t size;
    std::vector<std::vector<uint8_t>> keys;
  };
  const std::vector<Case> cases = {
      {bftSignedInt8, 1, KeysOf<int8_t>({Lim8::min(), -1, 0, 1, Lim8::max()})},
      {bftSignedInt16, 2, KeysOf<int16_t>({Lim16::min(), -1, 0, 1, Lim16::max()})},
      {bftSignedInt32, 4, KeysOf<int32_t>({Lim32::min(), -1, 0, 1, Lim32::max()})},
      {bftDate, 4, KeysOf<int32_t>({-3, 0, 730000, 730001})},
      {bftTime, 4, KeysOf<int32_t>({0, 1, 86399999})},
      {bftSignedInt64, 8, KeysOf<int64_t>({Lim64::min(), -1, 0, 1, Lim64::max()})},
      {bftUnsignedInt8, 1, KeysOf<uint8_t>({0, 1, 0x80, 0xFF})},
      {bftUnsignedInt16, 2, KeysOf<uint16_t>({0, 1, 0x8000, 0xFFFF})},
      {bftUnsignedInt32, 4, KeysOf<uint32_t>({0, 1, 0x80000000u, 0xFFFFFFFFu})},
      {bftSingle, 4, KeysOf<float>({-1e30F, -1.5F, -0.0F, 0.0F, 2.5F, nanF})},
      {bftDouble, 8, KeysOf<double>({-inf, -1.5, -0.0, 0.0, 2.5, inf, nanD})},
      {bftCurrency, 8, KeysOf<double>({-2.5, 0.0, 1e15})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(BaseFieldTypeToSQLName(c.type));
    TVEXRecordKeyRef ref;
    ref.SetPartCount(1);
    ref.Parts[0].DataType = c.type;
    ref.Parts[0].ShortSize = c.size + 1;
    ref.Parts[0].FullSize = c.size + 1;
    ref.SetCompareFieldCount(1);
    for (size_t a = 0; a < c.keys.size(); ++a) {
      for (size_t b = 0; b < c.keys.size(); ++b) {
        const uint8_t* k1 = c.keys[a].data();
        const uint8_t* k2 = c.keys[b].data();
        const int32_t expected =
            CompareValuesAsInteger(k1 + 1, k2 + 1, c.type, c.type, k1[0] == 1, k2[0] == 1, -1,
                                   false, LOCALE_USER_DEFAULT, c.size, c.size);
        EXPECT_EQ(ref.CompareShortKeys(k1, k2, false, -1, nullptr, nullptr), expected)
            << a << " " << b;
        EXPECT_EQ(ref.CompareFullKeys(k1, k2), expected) << a << " " << b;
      }
    }
  }
}

TEST(KeyPath, PositionsAsFractionsBitmapNumbersAndComparisons) {
  TVEXKeyPath path;
  path.AddItem(7, 3, 10);
  EXPECT_DOUBLE_EQ(path.GetApproxRecNoInPercents(), 0.3);
  TVEXKeyPath first;
  first.AddItem(1, 0, 4);
  first.AddItem(2, 0, 9);
  EXPECT_DOUBLE_EQ(first.GetApproxRecNoInPercents(), 0.0);
  TVEXKeyPath deep;
  deep.AddItem(1, 1, 2);
  deep.AddItem(3, 5, 10);
  EXPECT_DOUBLE_EQ(deep.GetApproxRecNoInPercents(), 0.75);

  TVEXKeyPath two;
  two.AddItem(1, 2, 5);
  two.AddItem(4, 4, 9);
  EXPECT_EQ(two.GetBitmapRecNoByIndexPosition(9), 35);
  TVEXKeyPath back;
  back.FillItemsByBitmapRecNo(35, 9);
  ASSERT_EQ(back.Count, 2);
  EXPECT_EQ(back.Items[0].EntryNo, 2);
  EXPECT_EQ(back.Items[1].EntryNo, 4);
  EXPECT_EQ(back.Items[0].PageNo, -1);
  EXPECT_EQ(back.ItemNo, 0);

  TVEXKeyPath later;
  later.Assign(two);
  later.Items[1].EntryNo = 6;
  EXPECT_EQ(two.Compare(later), -1);
  EXPECT_EQ(later.Compare(two), 1);
  EXPECT_EQ(two.Compare(two), 0);
  EXPECT_EQ(CodeOf([&] { two.Compare(path); }), 20051);
  later.Items[1].PageNo = 99;
  EXPECT_EQ(CodeOf([&] { two.Compare(later); }), 20052);
  EXPECT_TRUE(two.PageExists(4));
  EXPECT_FALSE(two.PageExists(5));
}

}  // namespace
}  // namespace vex
