/*
 * Tests TVEXBaseFieldManager on records built from field definitions. The areas covered are
 * autoincrement counters, the stored counter block, column defaults, conversion between memory and
 * disk records, record comparison and the BLOB block-size check. Each test adds fields, then calls
 * RecalcFieldOffsets so that offsets, record sizes and the layout summary exist. Tests that use
 * counters then call InitLastAutoIncValues. Failures are checked by their native error code, which
 * CodeOf returns as 0 when nothing is thrown. Defaults that are expressions go through
 * FakeDefaultParser, which InstalledParser installs for the fixture's lifetime and then swaps back
 * out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VEXExpressionFakes.h"
#include "VEXManagerFakes.h"
#include "VEXMetaDefsTestSupport.h"
#include "engine/foundation/value/VEXVariantTestSupport.h"
#include "foundation/VEXExcept.h"
#include "storage/VEXFieldManager.h"
#include "support/NativeError.h"

namespace vex {
namespace {

using testing::AddField;
using testing::FakeSession;
using testing::GetField;
using testing::IsFieldNull;
using testing::NullRecord;
using testsupport::CodeOf;

// --- Autoincrement sequences -----------------------------------------------

// 'n': a record with the field null is posted; the field must get Value (or
// the step raises Code and the field stays null). 'e': a record with Value
// given explicitly is posted; the counter must then be Counter.
struct Step {
  // Either 'n' or 'e'; the test loop branches on nothing else.
  char Kind;
  int64_t Value;
  // Read only by 'e' steps; it is the expected LastAutoIncValues entry of the field after the
  // explicit post.
  int64_t Counter = 0;
  // 0 means the step must succeed; Refused() sets 20160, the code of the "max value exceeded"
  // error.
  int32_t Code = 0;
};

// One counter set-up. Its fields are copied onto the "Id" definition before the counters are
// initialised.
struct AutoincCase {
  const char* Name;
  TVEXAdvancedFieldType Type;
  // The first generated value is Initial plus Increment, e.g. Initial 1000 and Increment 1 give
  // 1001 in "maximum 0 is no maximum".
  int64_t Increment, Initial, Min, Max;
  bool Cycled;
  std::vector<Step> Steps;
};

// Counter and Code keep their defaults of 0, so a Next step expects success.
Step Next(int64_t value) { return {'n', value}; }
// A null post that must fail with 20160 and leave the field null; the 0 value is never read.
Step Refused() { return {'n', 0, 0, 20160}; }
Step Explicit(int64_t value, int64_t counter) { return {'e', value, counter}; }

constexpr int64_t kMaxInt64 = INT64_MAX;

// Worked case "cycled 4-byte unsigned past its maximum": with Increment 2, Min 7 and Max 5, the
// counter gives 2, then 4. Then 6 would pass Max 5, so it restarts at Min, which is 7. In "cycled
// maximum 3", 3 is followed by 0, the Min.
const AutoincCase kAutoincCases[] = {
    {"defaults", aftAutoInc, 1, 0, 0, kMaxInt64, false, {Next(1), Next(2)}},
    {"increment 0 counts by 1", aftAutoInc, 0, 0, 0, kMaxInt64, false, {Next(1), Next(2)}},
    {"negative increment counts down",
     aftAutoIncLargeint,
     -5,
     0,
     0,
     kMaxInt64,
     false,
     {Next(-5), Next(-10), Next(-15)}},
    {"maximum 0 is no maximum", aftAutoIncLargeint, 1, 1000, 0, 0, false, {Next(1001), Next(1002)}},
    {"cycled maximum 3",
     aftAutoInc,
     1,
     0,
     0,
     3,
     true,
     {Next(1), Next(2), Next(3), Next(0), Next(1)}},
    {"maximum 3 not cycled",
     aftAutoInc,
     1,
     0,
     0,
     3,
     false,
     {Next(1), Next(2), Next(3), Refused(), Refused()}},
    {"explicit above the counter raises it, below leaves it",
     aftAutoInc,
     1,
     4,
     0,
     kMaxInt64,
     false,
     {Explicit(10, 10), Next(11), Explicit(2, 11), Next(12)}},
    {"explicit -1 in a signed 2-byte field is -1",
     aftAutoIncSmallint,
     1,
     5,
     0,
     kMaxInt64,
     false,
     {Explicit(-1, 5), Next(6)}},
    {"explicit 65535 in an unsigned 2-byte field is 65535",
     aftAutoIncWord,
     1,
     0,
     0,
     kMaxInt64,
     false,
     {Explicit(65535, 65535)}},
    {"signed 2-byte field does not wrap",
     aftAutoIncSmallint,
     1,
     32766,
     0,
     kMaxInt64,
     false,
     {Next(32767), Refused(), Refused()}},
    {"unsigned 2-byte field does not wrap to 0",
     aftAutoIncWord,
     1,
     65534,
     0,
     kMaxInt64,
     false,
     {Next(65535), Refused()}},
    {"unsigned byte counting down stops at 0",
     aftAutoIncByte,
     -1,
     2,
     0,
     kMaxInt64,
     false,
     {Next(1), Next(0), Refused()}},
    {"8-byte counter stops at the end of Int64",
     aftAutoIncLargeint,
     1,
     kMaxInt64 - 1,
     0,
     kMaxInt64,
     false,
     {Next(kMaxInt64), Refused()}},
    {"4-byte unsigned counter ends where its 32-bit field does",
     aftAutoIncCardinal,
     1,
     2147483646,
     0,
     0,
     false,
     {Next(2147483647), Refused()}},
    {"cycled 4-byte unsigned past its maximum",
     aftAutoIncCardinal,
     2,
     0,
     7,
     5,
     true,
     {Next(2), Next(4), Next(7)}},
};

// The field's value read with the sign of its type.
int64_t ReadValue(const TVEXFieldDef& def, const std::vector<uint8_t>& record) {
  // The field's bytes start at its MemoryOffset inside the memory record.
  const uint8_t* p = record.data() + def.MemoryOffset;
  // Signed types are sign-extended and unsigned ones zero-extended into int64_t. memcpy avoids
  // unaligned reads at odd offsets.
  switch (def.BaseFieldType) {
    case bftSignedInt8:
      // The cast to int8_t makes a stored 0xFF read back as -1 rather than 255.
      return static_cast<int8_t>(p[0]);
    case bftSignedInt16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case bftSignedInt32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case bftUnsignedInt8:
      return p[0];
    case bftUnsignedInt16: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case bftUnsignedInt32: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    // Any other base type is read as 8 bytes, which covers the Largeint counters.
    default: {
      int64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
  }
}

TEST(FieldManagerAutoinc, SequencesFollowIncrementMaximumCycleAndExplicitValues) {
  for (const AutoincCase& c : kAutoincCases) {
    SCOPED_TRACE(c.Name);
    TVEXBaseFieldManager manager(nullptr);
    // A plain field first, so the counter is not the first entry.
    AddField(manager.FieldDefs(), "Note", aftInteger);
    // "Id" is field number 1, so its null bit is 1 and its counter is LastAutoIncValues()[1].
    TVEXFieldDef* def = AddField(manager.FieldDefs(), "Id", c.Type);
    def->AutoincIncrement = c.Increment;
    def->AutoincInitialValue = c.Initial;
    def->AutoincMinValue = c.Min;
    def->AutoincMaxValue = c.Max;
    def->AutoincCycled = c.Cycled;
    // Offsets come first, because NullRecord and MemoryOffset below depend on them.
    manager.RecalcFieldOffsets();
    // Takes the initial values set above into the counters, so it must follow the assignments to
    // def.
    manager.InitLastAutoIncValues();
    // One session for all steps, so session.Values keeps the last value given per field ObjectID.
    FakeSession session;
    for (size_t s = 0; s < c.Steps.size(); ++s) {
      const Step& step = c.Steps[s];
      // The trace reads e.g. "step 3 n0" for a Refused step.
      SCOPED_TRACE("step " + std::to_string(s) + " " + step.Kind + std::to_string(step.Value));
      // Each step starts from a record with every field null.
      std::vector<uint8_t> record = NullRecord(manager.FieldDefs());
      if (step.Kind == 'n') {
        const int32_t code =
            CodeOf([&] { manager.ApplyAutoincsToRecordBuffer(session, record.data()); });
        EXPECT_EQ(code, step.Code);
        // On a refusal the field must stay null; the value and session are not checked.
        if (step.Code != 0) {
          EXPECT_TRUE(IsFieldNull(record, 1));
          continue;
        }
        EXPECT_FALSE(IsFieldNull(record, 1));
        EXPECT_EQ(ReadValue(*def, record), step.Value);
        // The session's last value is keyed by the field's ObjectID, not by its field number.
        EXPECT_EQ(session.Values[def->ObjectID], step.Value);
      } else {
        // Writes the first MemoryDataSize bytes of the 64-bit value. On a little-endian host these
        // are the low bytes, so -1 becomes FF FF in a 2-byte field and reads back as -1 or 65535
        // depending on the type's sign.
        const uint64_t raw = static_cast<uint64_t>(step.Value);
        std::memcpy(record.data() + def->MemoryOffset, &raw,
                    static_cast<size_t>(def->MemoryDataSize));
        // Clears the null bit, so the posted record carries the value explicitly.
        SetBitInBuffer(false, 1, record.data());
        manager.ApplyAutoincsToRecordBuffer(session, record.data());
        // An explicit value above the counter raises it (10 over 4 gives 10); one below leaves it
        // (2 keeps 11).
        EXPECT_EQ(manager.LastAutoIncValues()[1], step.Counter);
      }
      // Field 0, "Note", must stay null after every step, whichever branch ran.
      EXPECT_TRUE(IsFieldNull(record, 0)) << "a plain field is left alone";
    }
  }
}

TEST(FieldManagerAutoinc, PassedMaximumNamesTheField) {
  TVEXBaseFieldManager manager(nullptr);
  // Initial 255 in a byte counter: the next value, 256, cannot be stored.
  AddField(manager.FieldDefs(), "Counter", aftAutoIncByte)->AutoincInitialValue = 255;
  manager.RecalcFieldOffsets();
  manager.InitLastAutoIncValues();
  FakeSession session;
  try {
    // Field number 0 is the only field here.
    manager.GetNextAutoinc(session, 0);
    FAIL() << "no error";
  } catch (const EVEXException& e) {
    EXPECT_STREQ(e.what(), "Autoinc max value exceeded for field 'Counter' - Native error: 20160");
  }
}

TEST(FieldManagerAutoinc, FieldNumbersBeyondTheFieldsOrTheCountersAreRefused) {
  TVEXBaseFieldManager manager(nullptr);
  for (const char* name : {"A", "B", "C"}) AddField(manager.FieldDefs(), name, aftAutoInc);
  manager.RecalcFieldOffsets();
  manager.InitLastAutoIncValues();
  FakeSession session;
  // Only fields 0 to 2 exist, so 3 and -1 are both refused with 30402.
  EXPECT_EQ(CodeOf([&] { manager.GetNextAutoinc(session, 3); }), 30402);
  EXPECT_EQ(CodeOf([&] { manager.GetNextAutoinc(session, -1); }), 30402);
  // A stored block of one counter for three fields.
  const uint8_t block[12] = {1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
  int32_t offset = 0;
  // Replaces the three counters with the single loaded one and advances offset past the block.
  manager.LoadMostUpdated(block, offset);
  // Field 0's counter is now 7, so the next value is 8.
  EXPECT_EQ(manager.GetNextAutoinc(session, 0), 8);
  // Field 2 exists but has no counter after the load, which gives 30403 rather than 30402.
  EXPECT_EQ(CodeOf([&] { manager.GetNextAutoinc(session, 2); }), 30403);
  EXPECT_EQ(CodeOf([&] { manager.UpdateLastAutoinc(session, 2, 5); }), 30403);
}

TEST(FieldManagerAutoinc, LastValueIsPerSessionAndUnknownToANewMultiUserSession) {
  TVEXBaseFieldManager manager(nullptr);
  AddField(manager.FieldDefs(), "Id", aftAutoInc);
  AddField(manager.FieldDefs(), "Name", aftString, 10);
  manager.RecalcFieldOffsets();
  manager.InitLastAutoIncValues();
  // FakeSession(true) is the multi-user session; the default-constructed ones are used as
  // single-user.
  FakeSession first, second, multiUser(true), singleUser;
  // The counter belongs to the table, so the second session gets 2. Each session's last value is
  // kept apart.
  EXPECT_EQ(manager.GetNextAutoinc(first, 0), 1);
  EXPECT_EQ(manager.GetNextAutoinc(second, 0), 2);
  EXPECT_EQ(manager.GetLastAutoinc(first, 0), 1);
  EXPECT_EQ(manager.GetLastAutoinc(second, 0), 2);
  // An explicit value larger than the counter is the session's last value too.
  manager.UpdateLastAutoinc(first, 0, 40);
  EXPECT_EQ(manager.GetLastAutoinc(first, 0), 40);
  EXPECT_EQ(manager.GetLastAutoinc(second, 0), 2);
  // Without a value of its own: the table's counter, 0 for another field...
  EXPECT_EQ(manager.GetLastAutoinc(singleUser, 0), 40);
  // "Name" never had a counter value, so its counter reads 0.
  EXPECT_EQ(manager.GetLastAutoinc(singleUser, 1), 0);
  // ...and nothing at all for a multi-user session.
  try {
    // A multi-user session with no value of its own raises 30012; the counter is not consulted.
    manager.GetLastAutoinc(multiUser, 0);
    FAIL() << "no error";
  } catch (const EVEXException& e) {
    EXPECT_STREQ(e.what(),
                 "No SequenceLastValue in session for sequence 'Id'. Call GetNextVal first - "
                 "Native error: 30012");
  }
}

// --- The stored block -------------------------------------------------------

TEST(FieldManagerMostUpdated, BlockIsCountThenEveryCounterLittleEndian) {
  TVEXBaseFieldManager manager(nullptr);
  AddField(manager.FieldDefs(), "Name", aftString, 10);
  AddField(manager.FieldDefs(), "Id", aftAutoInc);
  // Seq starts at -3; the update below replaces that counter.
  AddField(manager.FieldDefs(), "Seq", aftAutoIncLargeint)->AutoincInitialValue = -3;
  manager.RecalcFieldOffsets();
  manager.InitLastAutoIncValues();
  FakeSession session;
  // Two values for field 1 take Id's counter to 2.
  manager.GetNextAutoinc(session, 1);
  manager.GetNextAutoinc(session, 1);
  // A value above -3 becomes Seq's counter, and its distinct bytes show the byte order in the
  // block.
  manager.UpdateLastAutoinc(session, 2, 0x0102030405060708);

  // The 0xEE fill exposes any write before the start offset or after the block.
  std::vector<uint8_t> buffer(48, 0xEE);
  // Saving starts mid-buffer, so the block must be written relative to offset.
  int32_t offset = 5;
  manager.SaveMostUpdated(buffer, offset);
  // A 4-byte count plus one 8-byte counter per field, including the non-autoinc "Name": 5 + 4 + 24
  // = 33.
  EXPECT_EQ(offset, 5 + 4 + 3 * 8);
  const std::string expected = testing::Bytes().i32(3).i64(0).i64(2).i64(0x0102030405060708).s;
  EXPECT_EQ(test::Hex(std::string(buffer.begin() + 5, buffer.begin() + offset)),
            test::Hex(expected));
  EXPECT_EQ(buffer[4], 0xEE);
  EXPECT_EQ(buffer[static_cast<size_t>(offset)], 0xEE);

  // A manager without fields: the counter count comes from the block alone.
  TVEXBaseFieldManager loaded(nullptr);
  int32_t readOffset = 5;
  loaded.LoadMostUpdated(buffer, readOffset);
  EXPECT_EQ(readOffset, offset);
  EXPECT_EQ(loaded.LastAutoIncValues(), manager.LastAutoIncValues());
}

TEST(FieldManagerMostUpdated, BlocksThatDoNotFitAreRefusedUnchanged) {
  TVEXBaseFieldManager manager(nullptr);
  // Initial 9 makes the counters {9}, which each refused load must leave untouched.
  AddField(manager.FieldDefs(), "Id", aftAutoInc)->AutoincInitialValue = 9;
  manager.RecalcFieldOffsets();
  manager.InitLastAutoIncValues();
  struct Case {
    const char* Name;
    std::string Bytes;
    int32_t Offset;
  };
  // Each block is too short for what it declares. A count of 2 needs 4 + 16 bytes but has 12, and
  // offset 9 lies past a 4-byte buffer.
  const Case cases[] = {
      {"no room for the count", testing::Bytes().u8(1).u8(0).s, 0},
      {"count beyond the buffer", testing::Bytes().i32(2).i64(1).s, 0},
      {"negative count", testing::Bytes().i32(-1).i64(1).s, 0},
      {"offset past the end", testing::Bytes().i32(0).s, 9},
      {"negative offset", testing::Bytes().i32(0).s, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bytes(c.Bytes.begin(), c.Bytes.end());
    int32_t offset = c.Offset;
    // Every case fails with 20164, and the checks after it require offset and counters to stay as
    // they were.
    EXPECT_EQ(CodeOf([&] { manager.LoadMostUpdated(bytes, offset); }), 20164);
    EXPECT_EQ(offset, c.Offset);
    EXPECT_EQ(manager.LastAutoIncValues(), std::vector<int64_t>{9});
  }
  // 11 bytes are one short of the 4 + 8 a one-counter block needs.
  std::vector<uint8_t> small(11, 0);
  int32_t offset = 0;
  EXPECT_EQ(CodeOf([&] { manager.SaveMostUpdated(small, offset); }), 20164);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(small, std::vector<uint8_t>(11, 0));
}

// --- Defaults -----------------------------------------------------------------

// Takes the text "NOW" for an expression giving the current fake time, and
// "NOTHING" for one giving null.
class FakeDefaultParser : public TVEXExpressionParser {
 public:
  // A default expression that reads the parser's Now on every GetValue call, so moving Now between
  // records changes the result.
  class Expr : public testing::FakeExpression {
   public:
    Expr(FakeDefaultParser& Parser, std::u16string_view Text)
        : FakeExpression(std::u16string(Text)), FParser(Parser) {}
    TVEXVariant* GetValue(bool) override {
      if (Text == u"NOTHING") {
        // "NOTHING" gives a null date-time, which the field must keep as null.
        Value.Clear(bftDateTime);
      } else {
        Value.Clear(bftUnknown);
        Value.SetAsTDateTime(FParser.Now);
      }
      return &Value;
    }

   private:
    FakeDefaultParser& FParser;
  };

  // Only a non-null string equal to "NOW" or "NOTHING" counts as an expression; any other text,
  // such as "Oslo", stays a constant default.
  bool IsDefaultValueExpression(const TVEXVariant& Value) override {
    if (!Value.IsStringDataType() || Value.IsNull()) return false;
    const std::string text = Value.AsAnsiString();
    return text == "NOW" || text == "NOTHING";
  }
  std::unique_ptr<TVEXBaseExpression> CreateDefaultValueExpression(
      std::u16string_view Text) override {
    return std::make_unique<Expr>(*this, Text);
  }

  // A date-time as a day number; the test below moves it by 1.5, to 45001.75.
  double Now = 45000.25;
};

// Members are built in declaration order: Parser exists before Installed installs it. Installed is
// destroyed first, putting the previous parser back while Parser is still alive.
class FieldManagerDefaults : public ::testing::Test {
 protected:
  // Sets the default as varchar text. PrepareDefaultValueExpr then asks the installed parser
  // whether to build a DefaultValueExpr for it.
  TVEXFieldDef* WithDefault(TVEXFieldDef* def, std::string_view text) {
    def->DefaultValue.Clear(bftVarchar);
    def->DefaultValue.SetAsAnsiString(text);
    def->PrepareDefaultValueExpr();
    return def;
  }

  FakeDefaultParser Parser;
  testing::InstalledParser Installed{&Parser};
  TVEXBaseFieldManager Manager{nullptr};
  FakeSession Session;
};

TEST_F(FieldManagerDefaults, ConstantsAreTheSameForEveryRecordAndNowIsTheTimeOfInsertion) {
  TVEXFieldDefs& defs = Manager.FieldDefs();
  // A constant set directly, without PrepareDefaultValueExpr, since it is not text.
  AddField(defs, "Count", aftInteger)->DefaultValue.SetAsInteger(42);
  WithDefault(AddField(defs, "City", aftString, 5), "Oslo");
  WithDefault(AddField(defs, "Stamp", aftDateTime), "NOW");
  AddField(defs, "Plain", aftInteger);
  WithDefault(AddField(defs, "Notes", aftMemo), "ignored for a BLOB");
  AddField(defs, "Small", aftSmallint)->DefaultValue.SetAsInteger(-7);  // kept as a 4-byte value
  Manager.RecalcFieldOffsets();
  // Only "Stamp" (field 2) got an expression; "City" (field 1) kept its text as a constant.
  ASSERT_NE(defs.GetDef(2)->DefaultValueExpr, nullptr);
  ASSERT_EQ(defs.GetDef(1)->DefaultValueExpr, nullptr);

  std::vector<uint8_t> first = NullRecord(defs);
  Manager.ApplyDefaultValuesToRecordBuffer(Session, first.data());
  // Advances the fake clock between the two inserts, so only the expression default differs.
  Parser.Now += 1.5;
  std::vector<uint8_t> second = NullRecord(defs);
  Manager.ApplyDefaultValuesToRecordBuffer(Session, second.data());

  for (const auto* record : {&first, &second}) {
    EXPECT_EQ(GetField<int32_t>(defs, *record, 0), 42);
    EXPECT_STREQ(reinterpret_cast<const char*>(record->data() + defs.GetDef(1)->MemoryOffset),
                 "Oslo");
    // "Plain" has no default and the memo's default is not applied, so fields 3 and 4 stay null.
    EXPECT_TRUE(IsFieldNull(*record, 3));
    EXPECT_TRUE(IsFieldNull(*record, 4));
    EXPECT_EQ(GetField<int16_t>(defs, *record, 5), -7);
    for (int32_t f : {0, 1, 2, 5}) EXPECT_FALSE(IsFieldNull(*record, f)) << f;
  }
  TVEXVariant stamp;
  // Reads the 8 stored bytes back as a date-time value.
  stamp.SetData(first.data() + defs.GetDef(2)->MemoryOffset, 8, bftDateTime, true);
  EXPECT_DOUBLE_EQ(stamp.AsTDateTime(), 45000.25);
  stamp.SetData(second.data() + defs.GetDef(2)->MemoryOffset, 8, bftDateTime, true);
  EXPECT_DOUBLE_EQ(stamp.AsTDateTime(), 45001.75);
}

TEST_F(FieldManagerDefaults, ExpressionGivingNullLeavesTheFieldNull) {
  TVEXFieldDefs& defs = Manager.FieldDefs();
  WithDefault(AddField(defs, "When", aftDate), "NOTHING");
  Manager.RecalcFieldOffsets();
  std::vector<uint8_t> record = NullRecord(defs);
  Manager.ApplyDefaultValuesToRecordBuffer(Session, record.data());
  EXPECT_TRUE(IsFieldNull(record, 0)) << "a null result must not become day 0";
  // The data bytes stay zero behind the null bit.
  EXPECT_EQ(GetField<int32_t>(defs, record, 0), 0);
}

TEST_F(FieldManagerDefaults, DefaultLongerThanItsFieldIsRefusedWithoutOverrun) {
  TVEXFieldDefs& defs = Manager.FieldDefs();
  AddField(defs, "Id", aftInteger);
  // An 8-character default for a 3-character field.
  WithDefault(AddField(defs, "Code", aftString, 3), "ABCDEFGH");
  Manager.RecalcFieldOffsets();
  // Exactly the record's size on the heap, so a write past the last field
  // would be caught.
  const auto size = static_cast<size_t>(defs.GetMemoryRecordBufferSize());
  // Zero-filled and exactly GetMemoryRecordBufferSize bytes long, with no slack after the last
  // field.
  std::unique_ptr<uint8_t[]> record(new uint8_t[size]());
  // The overlong default is refused with 20056.
  EXPECT_EQ(CodeOf([&] { Manager.ApplyDefaultValuesToRecordBuffer(Session, record.get()); }),
            20056);
}

// --- Record layouts -----------------------------------------------------------

class FieldManagerRecords : public ::testing::Test {
 protected:
  // Field numbers 0 to 3; "Photo" is the only BLOB.
  void SetUp() override {
    TVEXFieldDefs& defs = Manager.FieldDefs();
    AddField(defs, "Id", aftInteger);
    AddField(defs, "Photo", aftBlob);
    AddField(defs, "Code", aftString, 3);
    AddField(defs, "Amount", aftLargeint);
    Manager.RecalcFieldOffsets();
  }

  // A memory record whose every byte differs.
  std::vector<uint8_t> Patterned() const {
    std::vector<uint8_t> record(
        static_cast<size_t>(Manager.FieldDefs().GetMemoryRecordBufferSize()));
    // Bytes run from 0x10 upward. The record is 27 bytes, so no value repeats.
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(0x10 + i);
    return record;
  }

  TVEXBaseFieldManager Manager{nullptr};
};

TEST_F(FieldManagerRecords, DiskRecordKeepsTheBitmapAndSixBytesOfABlob) {
  const TVEXFieldDefs& defs = Manager.FieldDefs();
  // Bitmap byte, 4-byte Id, 10-byte BLOB slot, 4 bytes for the 3-character Code, 8-byte Amount.
  ASSERT_EQ(defs.GetMemoryRecordBufferSize(), 1 + 4 + 10 + 4 + 8);
  ASSERT_EQ(defs.GetDiskRecordBufferSize(), 1 + 4 + 6 + 4 + 8);
  const std::vector<uint8_t> memory = Patterned();
  // The 0xAA fill shows any disk byte the conversion leaves unwritten.
  std::vector<uint8_t> disk(static_cast<size_t>(defs.GetDiskRecordBufferSize()), 0xAA);
  Manager.MemRecordBufferToDiskRecordBuffer(memory.data(), disk.data());
  // Bitmap and Id (bytes 0-4), the BLOB id (memory 5-10), Code and Amount
  // (memory 15-26).
  std::vector<uint8_t> expected = memory;
  // Drops memory bytes 11 to 14, the last 4 of the BLOB slot at 5 to 14; every other byte keeps
  // its order.
  expected.erase(expected.begin() + 11, expected.begin() + 15);
  EXPECT_EQ(test::Hex(std::string(disk.begin(), disk.end())),
            test::Hex(std::string(expected.begin(), expected.end())));

  // Pre-filled with 0xAA, so the zeros expected below must be written by the conversion.
  std::vector<uint8_t> back(memory.size(), 0xAA);
  Manager.DiskRecordBufferToMemRecordBuffer(disk.data(), back.data());
  std::vector<uint8_t> expectedBack = memory;
  for (size_t i = 11; i < 15; ++i) expectedBack.at(i) = 0;  // the BLOB slot's last 4 bytes
  EXPECT_EQ(test::Hex(std::string(back.begin(), back.end())),
            test::Hex(std::string(expectedBack.begin(), expectedBack.end())));
}

// Without a BLOB the two forms are the same bytes: each way the record is
// copied whole, and nothing is written past the record's end.
TEST(FieldManagerRecordLayouts, WithoutABlobTheDiskRecordIsTheMemoryRecord) {
  TVEXBaseFieldManager manager{nullptr};
  TVEXFieldDefs& defs = manager.FieldDefs();
  AddField(defs, "Id", aftInteger);
  AddField(defs, "Code", aftString, 3);
  AddField(defs, "Amount", aftLargeint);
  AddField(defs, "Day", aftDate);
  manager.RecalcFieldOffsets();
  const auto size = static_cast<size_t>(defs.GetDiskRecordBufferSize());
  ASSERT_EQ(size, static_cast<size_t>(defs.GetMemoryRecordBufferSize()));
  std::vector<uint8_t> memory(size);
  for (size_t i = 0; i < size; ++i) memory[i] = static_cast<uint8_t>(0x30 + i);
  // The 8 extra bytes stay 0xAA only if nothing is written past the record.
  std::vector<uint8_t> disk(size + 8, 0xAA);
  manager.MemRecordBufferToDiskRecordBuffer(memory.data(), disk.data());
  std::vector<uint8_t> expected = memory;
  expected.resize(size + 8, 0xAA);
  EXPECT_EQ(disk, expected);
  // A different fill from the disk buffer, so bytes left unwritten would show.
  std::vector<uint8_t> back(size + 8, 0x55);
  manager.DiskRecordBufferToMemRecordBuffer(disk.data(), back.data());
  expected = memory;
  expected.resize(size + 8, 0x55);
  EXPECT_EQ(back, expected);
}

// The conversions by the layout summary's runs against the field by field
// ones, for BLOBs first, last, side by side and alone, and a bitmap of two
// bytes: the same bytes each way, nothing written past the record.
TEST(FieldManagerRecordLayouts, RunsConvertAsFieldByField) {
  struct Case {
    const char* Name;
    std::vector<TVEXAdvancedFieldType> Types;
  };
  const Case cases[] = {
      {"BLOB in the middle", {aftInteger, aftBlob, aftString, aftLargeint}},
      {"BLOB first", {aftMemo, aftInteger, aftDate}},
      {"BLOB last", {aftInteger, aftString, aftGraphic}},
      {"BLOBs side by side", {aftInteger, aftBlob, aftMemo, aftString, aftBlob}},
      {"a BLOB alone", {aftBlob}},
      {"two bitmap bytes",
       {aftInteger, aftString, aftBlob, aftDate, aftLargeint, aftSmallint, aftMemo, aftString,
        aftInteger, aftBlob, aftDateTime}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TVEXBaseFieldManager manager{nullptr};
    TVEXFieldDefs& defs = manager.FieldDefs();
    for (size_t i = 0; i < c.Types.size(); ++i)
      AddField(defs, "F" + std::to_string(i), c.Types[i], 7);
    manager.RecalcFieldOffsets();
    // The summary's copy runs must exist, so the manager takes the run-based path being compared.
    ASSERT_NE(defs.LayoutSummary(), nullptr);
    ASSERT_FALSE(defs.LayoutSummary()->CopyRuns.empty());
    const auto memorySize = static_cast<size_t>(defs.GetMemoryRecordBufferSize());
    const auto diskSize = static_cast<size_t>(defs.GetDiskRecordBufferSize());
    std::vector<uint8_t> memory(memorySize);
    // The step of 3 keeps neighbouring bytes distinct, so a shifted run would show as a mismatch.
    for (size_t i = 0; i < memorySize; ++i) memory[i] = static_cast<uint8_t>(0x21 + 3 * i);
    // The two outputs start with different fills, so a byte written by one path but not the other
    // breaks the equality.
    std::vector<uint8_t> disk(diskSize + 8, 0xAA), plainDisk(diskSize + 8, 0x55);
    manager.MemRecordBufferToDiskRecordBuffer(memory.data(), disk.data());
    MemRecordToDiskRecordFieldByField(defs, memory.data(), plainDisk.data());
    // Only the first diskSize bytes are compared; the tail is checked separately.
    EXPECT_TRUE(std::equal(disk.begin(), disk.begin() + diskSize, plainDisk.begin()));
    EXPECT_EQ(std::vector<uint8_t>(disk.begin() + diskSize, disk.end()),
              std::vector<uint8_t>(8, 0xAA));
    std::vector<uint8_t> back(memorySize + 8, 0xAA), plainBack(memorySize + 8, 0x55);
    manager.DiskRecordBufferToMemRecordBuffer(disk.data(), back.data());
    DiskRecordToMemRecordFieldByField(defs, disk.data(), plainBack.data());
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + memorySize, plainBack.begin()));
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + memorySize, back.end()),
              std::vector<uint8_t>(8, 0xAA));
  }
}

TEST_F(FieldManagerRecords, ComparisonSeesAChangeInAnyStoredByte) {
  const std::vector<uint8_t> stored = Patterned();
  // true means equal, as the loop below expects for changes in the unstored bytes.
  ASSERT_TRUE(Manager.CompareRecordBuffers(stored.data(), stored.data()));
  for (size_t i = 0; i < stored.size(); ++i) {
    std::vector<uint8_t> changed = stored;
    changed[i] ^= 0x01;
    // The last 4 bytes of the BLOB slot are not stored data.
    const bool stays = i >= 11 && i < 15;
    // One flipped bit at a time must make the records differ everywhere except bytes 11 to 14.
    EXPECT_EQ(Manager.CompareRecordBuffers(stored.data(), changed.data()), stays) << "byte " << i;
  }
}

TEST_F(FieldManagerRecords, ValuesWithALeadingZeroByteStillCompare) {
  std::vector<uint8_t> a = NullRecord(Manager.FieldDefs());
  std::vector<uint8_t> b = a;
  // On a little-endian host, 256 and 512 are 00 01 00 00 and 00 02 00 00. Both start with a zero
  // byte, so a comparison that stopped at a zero byte would call them equal.
  testing::SetField<int32_t>(Manager.FieldDefs(), a, 0, 256);
  testing::SetField<int32_t>(Manager.FieldDefs(), b, 0, 512);
  EXPECT_FALSE(Manager.CompareRecordBuffers(a.data(), b.data()));
}

TEST(FieldManagerBlobs, FirstBlobFieldNeedsABlockSize) {
  struct Case {
    const char* Name;
    std::vector<std::pair<TVEXAdvancedFieldType, int32_t>> Fields;  // type, block size
    int32_t Code;
    bool Present;
  };
  // Only the first BLOB field in field order is checked: a later one without a block size passes,
  // and a failing check leaves present false.
  const Case cases[] = {
      {"no BLOB", {{aftInteger, 0}, {aftString, 0}}, 0, false},
      {"BLOB with a block size", {{aftInteger, 0}, {aftBlob, 512}}, 0, true},
      {"first BLOB without one", {{aftMemo, 0}, {aftBlob, 512}}, 10421, false},
      {"only a later BLOB without one", {{aftWideMemo, 512}, {aftBlob, 0}}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TVEXBaseFieldManager manager(nullptr);
    for (size_t i = 0; i < c.Fields.size(); ++i) {
      AddField(manager.FieldDefs(), "F" + std::to_string(i), c.Fields[i].first, 10)->BLOBBlockSize =
          c.Fields[i].second;
    }
    // Stays false when BlobFieldsPresent throws, since the assignment never runs.
    bool present = false;
    EXPECT_EQ(CodeOf([&] { present = manager.BlobFieldsPresent(); }), c.Code);
    EXPECT_EQ(present, c.Present);
  }
}

}  // namespace
}  // namespace vex
