// The shared part of every cursor: field values through visible and table
// field numbers, projection with aliases, index names, positions, ranges and
// buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "VEXDatabaseFakes.h"
#include "VEXManagerFakes.h"
#include "foundation/value/VEXVariant.h"
#include "rtl/Lists.h"
#include "storage/VEXCursor.h"
#include "support/StringLists.h"

namespace vex {
namespace {

using testing::AddField;
using testing::ExpectVEXError;
using testing::NullRecord;
using testing::TestCursor;
using testing::TestSession;

using testsupport::List;

// A cursor over Id (Integer), Name (String 10), Wide (WideString 4) and
// Amount (Cardinal), every field visible in table order.
class CursorTest : public ::testing::Test {
 protected:
  // Every field is added before RecalcFieldOffsets, so the MemoryOffset values the tests read are
  // set. The projection keeps table order, so visible number i and table number i name the same
  // field until a test applies another projection.
  void SetUp() override {
    AddField(cursor.FieldDefs(), "Id", aftInteger);
    AddField(cursor.FieldDefs(), "Name", aftString, 10);
    AddField(cursor.FieldDefs(), "Wide", aftWideString, 4);
    AddField(cursor.FieldDefs(), "Amount", aftCardinal);
    cursor.FieldDefs().RecalcFieldOffsets();
    cursor.ApplyProjection(List({"Id", "Name", "Wide", "Amount"}), List({"", "", "", ""}));
    record = NullRecord(cursor.FieldDefs());
    // The cursor keeps only this raw pointer. Whenever `record` is replaced, as `row` does later,
    // SetCurrentRecordBuffer must be called again.
    cursor.SetCurrentRecordBuffer(record.data());
  }

  // Collects the visible names in projection order, so the tests can compare the whole list at
  // once.
  std::vector<std::string> VisibleNames() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < cursor.VisibleFieldDefs().Count(); ++i)
      names.push_back(cursor.VisibleFieldDefs().GetDef(i)->Name.str());
    return names;
  }

  TestSession session;
  TestCursor cursor{session, "Guests"};
  std::vector<uint8_t> record;
};

// In SetFieldValue and GetFieldValue the third argument picks the numbering: false means visible
// numbers, true means table numbers. Field 1 is Name and field 3 is Amount. 4294967295 is 2^32-1,
// the largest value a Cardinal holds.
TEST_F(CursorTest, FieldValuesRoundTripAndEmptyTextsReplaceTheOldText) {
  TVEXVariant text;
  text.SetAsAnsiString("Oslo");
  cursor.SetFieldValue(text, 1, false);
  TVEXVariant amount;
  amount.SetAsInt64(4294967295);
  cursor.SetFieldValue(amount, 3, true);
  EXPECT_EQ(amount.DataType(), bftUnsignedInt32) << "cast in place to the field's type";

  TVEXVariant read;
  cursor.GetFieldValue(read, 1, false);
  EXPECT_EQ(read.DataType(), bftVarchar);
  EXPECT_EQ(read.AsAnsiString(), "Oslo");
  cursor.GetFieldValue(read, 3, true);
  EXPECT_EQ(read.AsInt64(), 4294967295);

  // An empty, non-null text leaves an empty text, not the old one.
  TVEXVariant empty;
  // The data is a single byte, just the terminator, so the value is an empty text that is not
  // null.
  empty.SetData("", 1, bftVarchar, true);
  cursor.SetFieldValue(empty, 1, false);
  // Bit 1 is Name's null bit. The test expects it to read false after an empty text is written.
  EXPECT_FALSE(GetBitFromBuffer(1, record.data()));
  cursor.GetFieldValue(read, 1, false);
  EXPECT_FALSE(read.IsNull());
  EXPECT_EQ(read.AsAnsiString(), "");

  // A null value sets the null bit and keeps the data; reading it marks the
  // value null and keeps its type.
  TVEXVariant null(bftSignedInt32);
  TVEXVariant bergen;
  bergen.SetAsAnsiString("Bergen");
  cursor.SetFieldValue(bergen, 1, false);
  // "Bergen" is written first so the next check can show that writing null sets the bit but leaves
  // the stored bytes alone.
  cursor.SetFieldValue(null, 1, false);
  EXPECT_TRUE(GetBitFromBuffer(1, record.data()));
  // Reads Name's bytes as a C string at its MemoryOffset. The old text is still there under the
  // null bit.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.data() +
                                                cursor.FieldDefs().GetDef(1)->MemoryOffset)),
            "Bergen");
  // The variant starts as an integer holding 5. After reading the null Name field it is null but
  // keeps bftSignedInt32 instead of taking the field's text type.
  TVEXVariant typed;
  typed.SetAsInteger(5);
  cursor.GetFieldValue(typed, 1, false);
  EXPECT_TRUE(typed.IsNull());
  EXPECT_EQ(typed.DataType(), bftSignedInt32);
}

// "twelve chars" is 12 characters, but Name holds 10.
TEST_F(CursorTest, ATextLongerThanItsFieldRaises20056WithTheNullBitCleared) {
  TVEXVariant value;
  value.SetAsAnsiString("twelve chars");
  ASSERT_EQ(value.StrLen(), 12);
  ExpectVEXError(20056, [&] { cursor.SetFieldValue(value, 1, false); });
  EXPECT_FALSE(GetBitFromBuffer(1, record.data()));

  // The null bit of the current record is set first, so a write that wrongly touched the current
  // record would show up here.
  SetBitInBuffer(true, 1, record.data());
  std::vector<uint8_t> other = NullRecord(cursor.FieldDefs());
  // "ten chars!" is exactly 10 characters, the most Name accepts. It goes into `other`, passed as
  // the fourth argument.
  value.SetAsAnsiString("ten chars!");
  cursor.SetFieldValue(value, 1, false, other.data());
  EXPECT_TRUE(GetBitFromBuffer(1, record.data())) << "the current record is not touched";
  EXPECT_FALSE(GetBitFromBuffer(1, other.data()));
}

// There are four visible fields, so visible numbers 4, -1 and 9 and table numbers 4 and -1 are all
// out of range.
TEST_F(CursorTest, FieldNumbersAndBuffersAreCheckedByEveryAccess) {
  TVEXVariant value;
  value.SetAsInteger(1);
  int64_t data = 0;
  struct Case {
    const char* What;
    int32_t Code;
    std::function<void()> Run;
  } cases[] = {
      {"GetFieldData beyond the visible fields", 10005,
       [&] { cursor.GetFieldData(4, &data, record.data()); }},
      {"SetFieldData beyond the visible fields", 10006,
       [&] { cursor.SetFieldData(-1, &data, record.data()); }},
      {"GetFieldValue, table number", 20191, [&] { cursor.GetFieldValue(value, 4, true); }},
      {"GetFieldValue, visible number", 10317, [&] { cursor.GetFieldValue(value, 9, false); }},
      {"SetFieldValue, table number", 20192, [&] { cursor.SetFieldValue(value, -1, true); }},
      {"SetFieldValue, visible number", 20193, [&] { cursor.SetFieldValue(value, 4, false); }},
      {"GetFieldData without a record", 10003, [&] { cursor.GetFieldData(0, &data, nullptr); }},
      {"GetFieldValue without a current record", 10008,
       [&] {
         // This case clears the current buffer, and the SetFieldValue case after it depends on
         // that. Reordering the cases would change what that case tests.
         cursor.SetCurrentRecordBuffer(nullptr);
         cursor.GetFieldValue(value, 0, true);
       }},
      {"SetFieldValue without a record", 10012, [&] { cursor.SetFieldValue(value, 0, true); }},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's description.
    SCOPED_TRACE(c.What);
    ExpectVEXError(c.Code, c.Run);
  }
}

TEST_F(CursorTest, VisibleFieldsMapOntoTheirTableFields) {
  // After this projection, visible 0 is table 3 (Amount) and visible 1 is table 0 (Id).
  cursor.ApplyProjection(List({"Amount", "Id"}), List({"", ""}));
  const int64_t amount = 4294967295;
  cursor.SetFieldData(0, &amount, record.data());
  int64_t read = 0;
  ASSERT_TRUE(cursor.GetFieldData(0, &read, record.data()));
  EXPECT_EQ(read, 4294967295);
  // GetFieldData returns false for a null field, and Id was never written.
  EXPECT_FALSE(cursor.GetFieldData(1, &read, record.data())) << "Id is still null";
  TVEXVariant value;
  cursor.GetFieldValue(value, 3, true);
  EXPECT_EQ(value.AsInt64(), 4294967295) << "table field 3 is visible field 0";
}

// The aliases clash without regard to case. The test expects a clash to take the suffix _n, where
// n is the name's position in the list: "x" at 1 becomes x_1 and the second "X" at 2 becomes X_2.
TEST_F(CursorTest, ProjectionNamesAliasesApartAndKeepsRepeatedNames) {
  cursor.ApplyProjection(List({"Id", "Name", "Amount"}), List({"X", "x", "X"}));
  EXPECT_EQ(VisibleNames(), (std::vector<std::string>{"X", "x_1", "X_2"}));
  // FieldNoReference holds the table number behind a visible field: 1 for Name and 3 for Amount.
  EXPECT_EQ(cursor.VisibleFieldDefs().GetDef(1)->FieldNoReference, 1);
  EXPECT_EQ(cursor.VisibleFieldDefs().GetDef(2)->FieldNoReference, 3);

  // "name" finds Name without regard to case, and the visible field takes the definition's
  // spelling. The same field may appear twice as long as there are no aliases.
  cursor.ApplyProjection(List({"name", "Name"}), List({"", ""}));
  EXPECT_EQ(VisibleNames(), (std::vector<std::string>{"Name", "Name"}))
      << "the same field twice without aliases";

  // An alias that a plain name already bears.
  cursor.ApplyProjection(List({"Id", "Name"}), List({"", "Id"}));
  // The alias "Id" clashes with the plain name Id at position 0, so it becomes Id_1.
  EXPECT_EQ(VisibleNames(), (std::vector<std::string>{"Id", "Id_1"}));

  struct Case {
    const char* What;
    int32_t Code;
    std::function<void()> Run;
  } cases[] = {
      {"lists of different lengths", 10321,
       [&] {
         cursor.ApplyProjection(List({"Id", "Name"}), List({""}));
       }},
      {"no fields", 10322, [&] { cursor.ApplyProjection(List({}), List({})); }},
      {"an unknown field", 10323,
       [&] {
         cursor.ApplyProjection(List({"Name", "Phone"}), List({"", ""}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ExpectVEXError(c.Code, c.Run);
    // Every refused projection must leave the Id, Id_1 projection set just above untouched.
    EXPECT_EQ(VisibleNames(), (std::vector<std::string>{"Id", "Id_1"}))
        << "a refused projection leaves the one in place";
  }
}

// The cases cover the extremes of both parts of the ID, -1, and every combination of the two
// flags.
TEST_F(CursorTest, SavingAndRestoringAPositionIsExact) {
  struct Case {
    TVEXPageItemID Id;
    bool First;
    bool Last;
  } cases[] = {{{7, 3}, false, false},
               {{-1, 0}, true, false},
               {{2147483647, 65535}, false, true},
               {{-2147483647 - 1, 1}, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Id.PageNo) + ":" + std::to_string(c.Id.PageItemNo));
    cursor.CurrentRecordID = c.Id;
    cursor.FirstPosition = c.First;
    cursor.LastPosition = c.Last;
    TVEXMemBlock saved = cursor.SavePosition();
    // The test expects the saved block to be 8 bytes in every case, whatever the flags.
    EXPECT_EQ(MemoryManager->GetMemoryBufferSize(saved.Get()), 8);
    // The position and flags are overwritten with other values, so only RestorePosition can bring
    // the saved ones back.
    cursor.CurrentRecordID = {99, 9};
    cursor.FirstPosition = !c.First;
    cursor.LastPosition = !c.Last;
    cursor.RestorePosition(saved);
    EXPECT_EQ(cursor.CurrentRecordID.PageNo, c.Id.PageNo);
    EXPECT_EQ(cursor.CurrentRecordID.PageItemNo, c.Id.PageItemNo);
    EXPECT_EQ(cursor.FirstPosition, c.First);
    EXPECT_EQ(cursor.LastPosition, c.Last);
    // FreePosition also empties the handle, which the next check confirms.
    TVEXCursor::FreePosition(saved);
    EXPECT_FALSE(saved);
  }
}

TEST_F(CursorTest, IndexNamesRangesAndFiltersSayWhatRestrictsTheView) {
  TVEXIndexDef* byName = cursor.GetIndexDefs().AddCreated();
  byName->Name = "ByName";
  byName->ObjectID = 41;
  // "BYNAME" finds ByName without regard to case, and IndexID reports the definition's ObjectID,
  // 41.
  cursor.SetIndexName("BYNAME");
  EXPECT_EQ(cursor.IndexID(), 41);
  EXPECT_TRUE(cursor.IsIndexApplied());
  // An unknown name gives IndexID -1 but is still kept as the index name. An index alone does not
  // count as a restriction of the view.
  cursor.SetIndexName("Missing");
  EXPECT_EQ(cursor.IndexID(), -1);
  EXPECT_EQ(cursor.IndexName(), "Missing");
  EXPECT_FALSE(cursor.IsViewRestricted());

  std::vector<uint8_t> start(8, 0x11), end(8, 0x22);
  // The test expects the range to record an end key field count of 2 and an exclusive start.
  cursor.ApplyRange(start.data(), end.data(), 1, 2, true, false);
  EXPECT_TRUE(cursor.IsRangeApplied());
  EXPECT_TRUE(cursor.IsViewRestricted());
  EXPECT_EQ(cursor.RangeEndKeyFieldCount, 2);
  EXPECT_TRUE(cursor.RangeStartExclusive);
  cursor.ResetRange();
  EXPECT_FALSE(cursor.IsViewRestricted());
  // Reset or not, the caller's key buffers keep their bytes.
  EXPECT_EQ(start, std::vector<uint8_t>(8, 0x11)) << "the caller's buffers stay untouched";
  EXPECT_EQ(end, std::vector<uint8_t>(8, 0x22));

  cursor.FilterRecord = [](const uint8_t*, db::TDataSet*) { return true; };
  EXPECT_TRUE(cursor.IsFilterApplied());
  // Clearing the filter alone would leave the view unrestricted. The view stays restricted here
  // only because of DistinctFieldCount.
  cursor.FilterRecord = nullptr;
  cursor.DistinctFieldCount = 1;
  EXPECT_TRUE(cursor.IsDistinctApplied());
  EXPECT_TRUE(cursor.IsViewRestricted());
}

TEST_F(CursorTest, RenamingAFieldRefusesUnknownAndTakenNames) {
  // Renaming an unknown field raises 30345.
  ExpectVEXError(30345, [&] { cursor.RenameField("Phone", "Tel"); });
  // "ID" clashes with Id without regard to case, so it counts as taken.
  ExpectVEXError(30346, [&] { cursor.RenameField("Name", "ID"); });
  // A change of case only is refused as well: the field's own name counts as taken.
  ExpectVEXError(30346, [&] { cursor.RenameField("Name", "NAME"); });
  // The old name "name" is also looked up without regard to case.
  cursor.RenameField("name", "Town");
  EXPECT_EQ(cursor.FieldDefs().GetDef(1)->Name.str(), "Town");
}

// The cursor keeps the key columns' field numbers between stamps; the plain
// stamp looks every name up. After each change of the definitions a kept
// number could outlive, a row stamps the same both ways.
TEST_F(CursorTest, TheRowStampFollowsEveryChangeOfTheDefinitions) {
  // Builds a one-column index. Only the non-primary index is marked unique.
  const auto addIndex = [&](const char* Name, const char* Field, bool Primary) {
    TVEXIndexDef* def = cursor.GetIndexDefs().AddCreated();
    def->Name = Name;
    def->Primary = Primary;
    def->Unique = !Primary;
    def->SetColumnCount(1);
    def->GetIndexColumn(0)->FieldName = Field;
  };
  addIndex("PK", "Id", true);
  addIndex("ByName", "Name", false);
  // A field missing from the current layout gets number -1 and is skipped. This lets `row` fill
  // Name or Title, whichever exists at that step.
  const auto set = [&](const char* Field, TVEXVariant& Value) {
    const int32_t no = cursor.FieldDefs().GetDefNumberByName(Field);
    if (no >= 0) cursor.SetFieldValue(Value, no, true);
  };
  // A row of the current layout: Id 7, the name, Amount 9.
  const auto row = [&](const char* Name) {
    // Replaces the record vector, so the current buffer is pointed at the new one.
    record = NullRecord(cursor.FieldDefs());
    cursor.SetCurrentRecordBuffer(record.data());
    TVEXVariant id, name, amount;
    id.SetAsInteger(7);
    set("Id", id);
    name.SetAsAnsiString(Name);
    set("Name", name);
    set("Title", name);
    amount.SetAsInt64(9);
    set("Amount", amount);
    return record.data();
  };
  // RowIdentityStamp looks every name up afresh, without the numbers the cursor keeps.
  const auto plain = [&](const uint8_t* Record) {
    return RowIdentityStamp(cursor.GetIndexDefs(), cursor.FieldDefs(), Record);
  };

  struct Step {
    const char* What;
    std::function<void()> Change;
    bool NameInStamp;
  };
  // The second empty step stamps again with nothing changed, so it goes through the numbers kept
  // from the first step.
  const Step steps[] = {
      {"as made", [] {}, true},
      {"again, through the kept numbers", [] {}, true},
      {"the fields in another order",
       [&] {
         cursor.FieldDefs().Move(1, 3);
         cursor.FieldDefs().RecalcFieldOffsets();
       },
       true},
      {"a key's field renamed, its index naming the old name",
       [&] { cursor.RenameField("Name", "Title"); }, false},
      {"the index naming the new name",
       [&] { cursor.GetIndexDefs().GetIndexDef(1)->GetIndexColumn(0)->FieldName = "Title"; }, true},
      {"the primary key dropped", [&] { cursor.GetIndexDefs().Delete(0); }, true},
      {"the fields assigned anew",
       [&] {
         TVEXFieldDefs fresh;
         AddField(fresh, "Amount", aftCardinal);
         AddField(fresh, "Title", aftString, 10);
         AddField(fresh, "Id", aftInteger);
         cursor.FieldDefs().Assign(fresh);
         cursor.FieldDefs().RecalcFieldOffsets();
       },
       true},
  };
  // The Oslo and Bergen rows differ only in their name. Their stamps differ exactly when the name
  // is part of the stamp.
  for (const Step& step : steps) {
    step.Change();
    const uint8_t* a = row("Oslo");
    // `a` points into `record`. It is used here and in `plain` before row("Bergen") replaces that
    // vector.
    const uint64_t stamp = cursor.RowIdentity(a);
    EXPECT_EQ(stamp, plain(a)) << step.What;
    EXPECT_EQ(stamp != cursor.RowIdentity(row("Bergen")), step.NameInStamp) << step.What;
  }
}

TEST_F(CursorTest, StringGarbageIsClearedAfterTheTerminator) {
  const TVEXFieldDef& name = *cursor.FieldDefs().GetDef(1);
  const TVEXFieldDef& wide = *cursor.FieldDefs().GetDef(2);
  // The literal is 11 bytes: "ab", the terminator, "defghij" and the literal's own terminator. The
  // bytes after the first terminator are the garbage.
  std::memcpy(record.data() + name.MemoryOffset, "ab\0defghij", 11);
  // Name is marked not null, so only the bytes after its terminator are cleared.
  SetBitInBuffer(false, 1, record.data());
  // Wide stays null from NullRecord, and its bytes are filled with non-zero data.
  std::memset(record.data() + wide.MemoryOffset, 0x41, static_cast<size_t>(wide.MemoryDataSize));
  cursor.ClearStringFieldsGarbage(record.data());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.data() + name.MemoryOffset), 11),
            std::string("ab\0\0\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + wide.MemoryOffset,
                                 record.begin() + wide.MemoryOffset + wide.MemoryDataSize),
            std::vector<uint8_t>(static_cast<size_t>(wide.MemoryDataSize), 0))
      << "a null text field is cleared whole";
}

TEST_F(CursorTest, RecordBuffersComeZeroedAndGoBackThroughTheMemoryManager) {
  // The size is 7 bytes more than the fields need. The zero check covers the whole buffer, extra
  // bytes included.
  cursor.SetRecordBufferSize(cursor.FieldDefs().GetMemoryRecordBufferSize() + 7);
  TVEXMemBlock block = cursor.AllocateRecordBuffer();
  EXPECT_EQ(
      std::vector<uint8_t>(block.As<uint8_t>(), block.As<uint8_t>() + cursor.RecordBufferSize()),
      std::vector<uint8_t>(static_cast<size_t>(cursor.RecordBufferSize()), 0));
  // Release hands the buffer to `raw`. FreeRecordBuffer frees it and sets the pointer to null, so
  // the second call gets null and raises nothing.
  auto* raw = static_cast<uint8_t*>(block.Release());
  cursor.FreeRecordBuffer(raw);
  EXPECT_EQ(raw, nullptr);
  cursor.FreeRecordBuffer(raw);

  // The key buffer is one byte smaller than the record buffer. The test expects
  // InternalInitKeyBuffer to set every field's null bit in it.
  cursor.SetKeyBufferSize(cursor.RecordBufferSize() - 1);
  TVEXMemBlock key = cursor.AllocateKeyRecordBuffer();
  cursor.InternalInitKeyBuffer(key.As<uint8_t>());
  for (int32_t i = 0; i < cursor.FieldDefs().Count(); ++i)
    EXPECT_TRUE(GetBitFromBuffer(i, key.Get()));
}

}  // namespace
}  // namespace vex
