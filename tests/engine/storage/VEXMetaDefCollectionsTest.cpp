/*
 * Tests the collections that hold field, index and constraint definitions. RecalcFieldOffsets lays
 * out a record, and any later change to the list must clear the layout summary until the next
 * layout. Other tests cover lookup by name and by object id, list edits, Assign (which copies and
 * refuses repeated names), and the stream form, which is a 32-bit count followed by the items,
 * with constraints each behind a type byte. Also covered is FindIndex matching requested columns
 * against stored indexes. Local helpers build definitions by hand, and the support header's Bytes,
 * SavedBytes, StreamOver, ShortStream and CodeOf build expected bytes and catch the error codes
 * raised.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "VEXMetaDefsTestSupport.h"
#include "foundation/VEXFastPaths.h"
#include "rtl/Exception.h"
#include "rtl/FastPath.h"
#include "rtl/Lists.h"
#include "storage/VEXMetaDefCollections.h"
#include "support/FastPathTwin.h"

namespace vex {
namespace {

using testing::Bytes;
using testing::CodeOf;
using testing::SavedBytes;
using testing::ShortStream;
using testing::StreamOver;

// Unlike the fake header's helper, this one sets no ObjectID, so tests that look up by id set it
// themselves. The size matters only for sized types such as VARCHAR and CHAR and is 0 for
// fixed-width types.
TVEXFieldDef* AddField(TVEXFieldDefs& defs, const char* name, TVEXBaseFieldType type,
                       int32_t size = 0) {
  TVEXFieldDef* def = defs.AddCreated();
  def->Name = name;
  def->SetFieldDefDataType(type, size);
  return def;
}

// One requested index column: the field name, whether it sorts descending, and whether text
// compares without case.
struct Column {
  const char* name;
  bool descending;
  bool caseInsensitive;
};

// The name is "IX" followed by the id, so id 3 is named "IX3". Columns are copied in the order
// given, and an empty vector gives an index with no columns.
TVEXIndexDef* AddIndex(TVEXIndexDefs& defs, int32_t objectId, std::vector<Column> columns) {
  TVEXIndexDef* def = defs.AddCreated();
  def->Name = "IX" + std::to_string(objectId);
  def->ObjectID = objectId;
  def->SetColumnCount(static_cast<int32_t>(columns.size()));
  for (int32_t i = 0; i < def->ColumnCount(); ++i) {
    *def->GetIndexColumn(i) = {columns[i].name, columns[i].descending, columns[i].caseInsensitive,
                               20};
  }
  return def;
}

// FindIndex and IsIndexExists take their names, directions and cases as three parallel
// rtl::TStringList objects; this builds one from literals, keeping their order.
rtl::TStringList ListOf(std::vector<std::string> items) {
  rtl::TStringList list;
  for (auto& item : items) list.Add(item);
  return list;
}

// --- Record layout -----------------------------------------------------------

TEST(VEXFieldDefsTest, RecordLayoutOfAMixedRecord) {
  // Sizes traced from the offsets: Id takes 4, VARCHAR(20) takes 21, BLOB takes 10 in memory,
  // INT16 and LOGICAL take 2 each, DOUBLE takes 8, CHAR(3) takes 4, INT8 takes 1, and WIDE
  // VARCHAR(2) takes 6.
  TVEXFieldDefs defs;
  AddField(defs, "Id", bftSignedInt32);
  AddField(defs, "Name", bftVarchar, 20);
  AddField(defs, "Photo", bftBlob);
  AddField(defs, "Qty", bftSignedInt16);
  AddField(defs, "Paid", bftLogical);
  AddField(defs, "Price", bftDouble);
  AddField(defs, "Code", bftChar, 3);
  AddField(defs, "Flag", bftSignedInt8);
  AddField(defs, "Note", bftWideVarchar, 2);
  defs.RecalcFieldOffsets();

  // Nine fields take a two-byte null bitmap; the BLOB takes 10 bytes in memory
  // and 6 on disk, so everything after it sits 4 bytes earlier on disk.
  const int32_t memory[] = {2, 6, 27, 37, 39, 41, 49, 53, 54};
  // Disk offsets match memory offsets up to and including the BLOB at 27; Qty then sits at 33
  // instead of 37.
  const int32_t disk[] = {2, 6, 27, 33, 35, 37, 45, 49, 50};
  for (int32_t i = 0; i < defs.Count(); ++i) {
    EXPECT_EQ(defs.GetDef(i)->MemoryOffset, memory[i]) << i;
    EXPECT_EQ(defs.GetDef(i)->DiskOffset, disk[i]) << i;
  }
  // Memory is 54 + 6 = 60, the last field's offset plus its 6 bytes. Disk is 50 + 6 = 56, the same
  // 4 bytes short.
  EXPECT_EQ(defs.GetMemoryRecordBufferSize(), 60);
  EXPECT_EQ(defs.GetDiskRecordBufferSize(), 56);
}

TEST(VEXFieldDefsTest, NullBitmapTakesOneByteForEveryEightFields) {
  // Each pair gives a field count and its bitmap bytes, rounded up by eights: 9 fields need 2
  // bytes, and 0 fields need no bitmap at all.
  const std::pair<int, int32_t> cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}};
  for (const auto& [fields, bitmap] : cases) {
    TVEXFieldDefs defs;
    for (int i = 0; i < fields; ++i)
      AddField(defs, ("F" + std::to_string(i)).c_str(), bftSignedInt8);
    defs.RecalcFieldOffsets();
    // Each INT8 adds one byte, so 17 fields give 3 + 17 = 20 on both sides, as no BLOB is present.
    EXPECT_EQ(defs.GetMemoryRecordBufferSize(), bitmap + fields) << fields;
    EXPECT_EQ(defs.GetDiskRecordBufferSize(), bitmap + fields) << fields;
    if (fields > 0) {
      // The first field starts right after the bitmap, so checking it only makes sense when there
      // is a field.
      EXPECT_EQ(defs.GetDef(0)->MemoryOffset, bitmap) << fields;
    }
  }
}

// Every change to a laid-out list is seen by the sizes and the summary at
// once, before the next layout; the layout then notes the list as it is.
TEST(VEXFieldDefsTest, ListChangesAfterALayoutAreSeenBeforeTheNext) {
  // Each case names a change to a laid-out list, the sizes expected right after it, and the
  // summary expected after the next layout.
  struct Case {
    const char* Name;
    void (*Change)(TVEXFieldDefs& Defs);
    int32_t MemorySize;  // after the change, before the next layout
    int32_t DiskSize;
    int32_t FirstBlob;  // after the next layout
    bool HasDefaults;
    bool HasAutoincs;
  };
  // The list starts as Id (4 bytes), Name (VARCHAR(5): 6 bytes), a one-byte
  // bitmap.
  const Case cases[] = {
      {"BLOB added", [](TVEXFieldDefs& d) { AddField(d, "Photo", bftBlob); }, 21, 17, 2, false,
       false},
      {"default added",
       [](TVEXFieldDefs& d) { AddField(d, "Qty", bftSignedInt32)->DefaultValue.SetAsInteger(7); },
       15, 15, -1, true, false},
      {"counter added",
       [](TVEXFieldDefs& d) {
         // The local AddField takes a base type, so the auto-increment field is built by hand; it
         // adds 4 bytes, taking 11 to 15.
         TVEXFieldDef* def = d.AddCreated();
         def->Name = "N";
         def->SetFieldDefDataType(aftAutoIncInteger, 0);
       },
       15, 15, -1, false, true},
      {"first deleted", [](TVEXFieldDefs& d) { d.Delete(0); }, 7, 7, -1, false, false},
      {"cleared", [](TVEXFieldDefs& d) { d.Clear(); }, 0, 0, -1, false, false},
      {"replaced by a BLOB",
       [](TVEXFieldDefs& d) {
         // The CLOB replaces Id: 1 bitmap byte + 10 + Name's 6 = 17 in memory, and 1 + 6 + 6 = 13
         // on disk, with the first BLOB at 0.
         auto def = std::make_unique<TVEXFieldDef>();
         def->Name = "Doc";
         def->SetFieldDefDataType(bftClob, 0);
         d.SetDef(0, std::move(def));
       },
       17, 13, 0, false, false},
      {"BLOB inserted first",
       [](TVEXFieldDefs& d) {
         auto def = std::make_unique<TVEXFieldDef>();
         def->Name = "Doc";
         def->SetFieldDefDataType(bftBlob, 0);
         d.Insert(0, std::move(def));
       },
       21, 17, 0, false, false},
      {"copied from a list with a BLOB",
       [](TVEXFieldDefs& d) {
         // Assign replaces the whole list with the one BLOB: 1 + 10 = 11 in memory and 1 + 6 = 7
         // on disk.
         TVEXFieldDefs other;
         AddField(other, "Photo", bftBlob);
         d.Assign(other);
       },
       11, 7, 0, false, false},
  };
  // Every case starts from the same two fields, laid out once: bitmap 1 + Id 4 + VARCHAR(5) 6 =
  // 11.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TVEXFieldDefs defs;
    AddField(defs, "Id", bftSignedInt32);
    AddField(defs, "Name", bftVarchar, 5);
    defs.RecalcFieldOffsets();
    ASSERT_NE(defs.LayoutSummary(), nullptr);
    EXPECT_EQ(defs.GetMemoryRecordBufferSize(), 11);
    c.Change(defs);
    // Whatever the change, the summary is gone until RecalcFieldOffsets runs again.
    EXPECT_EQ(defs.LayoutSummary(), nullptr);
    // The sizes already reflect the change. For "BLOB added" that is 1 + 4 + 6 + 10 = 21 in memory
    // and 17 on disk, the BLOB's 6 bytes on disk replacing its 10.
    EXPECT_EQ(defs.GetMemoryRecordBufferSize(), c.MemorySize);
    EXPECT_EQ(defs.GetDiskRecordBufferSize(), c.DiskSize);
    defs.RecalcFieldOffsets();
    const TVEXFieldDefs::TLayoutSummary* layout = defs.LayoutSummary();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->MemoryRecordSize, c.MemorySize);
    EXPECT_EQ(layout->DiskRecordSize, c.DiskSize);
    // SameLayouts holds exactly when the two sizes agree; in these cases that means no BLOB or
    // CLOB is present.
    EXPECT_EQ(layout->SameLayouts, c.MemorySize == c.DiskSize);
    // FirstBlobField is the index of the first BLOB-like field, or -1 when there is none.
    EXPECT_EQ(layout->FirstBlobField, c.FirstBlob);
    EXPECT_EQ(layout->HasDefaults, c.HasDefaults);
    EXPECT_EQ(layout->HasAutoincs, c.HasAutoincs);
  }
}

// --- Lookup and list operations ----------------------------------------------

TEST(VEXMetaObjectDefsTest, LookupByNameIgnoresCaseByTheLocaleAndByObjectId) {
  TVEXFieldDefs defs;
  AddField(defs, "Id", bftSignedInt32)->ObjectID = 5;
  AddField(defs, "Caf\xE9", bftSignedInt32)->ObjectID = 6;
  // Name lookup ignores case, so "ID" finds "Id" at 0.
  EXPECT_EQ(defs.GetDefNumberByName("ID"), 0);
  // An accented letter counts as the same letter in either case.
  EXPECT_EQ(defs.GetDefNumberByName("CAF\xC9"), 1);
  EXPECT_EQ(defs.GetFieldDefByName("caf\xC9"), defs.GetDef(1));
  // A miss gives -1 from the number lookups and nullptr from the pointer lookups.
  EXPECT_EQ(defs.GetDefNumberByName("Cafe"), -1);
  EXPECT_EQ(defs.GetDefByName("Cafe"), nullptr);
  // Lookup by ObjectID finds the field whose id was set to 6; id 7 belongs to no field.
  EXPECT_EQ(defs.GetDefNumberByObjectId(6), 1);
  EXPECT_EQ(defs.GetDefByObjectId(7), nullptr);
}

TEST(VEXMetaObjectDefsTest, InsertMoveDeleteAndSetDef) {
  TVEXFieldDefs defs;
  AddField(defs, "A", bftSignedInt8);
  AddField(defs, "B", bftSignedInt8);
  auto c = std::make_unique<TVEXFieldDef>();
  c->Name = "C";
  defs.Insert(0, std::move(c));
  // Move takes the item out of its place and puts it at the target index, shifting the items
  // between.
  defs.Move(0, 2);  // C A B becomes A B C
  auto names = [&] {
    std::string all;
    for (int32_t i = 0; i < defs.Count(); ++i) all += defs.GetDef(i)->Name.str();
    return all;
  };
  EXPECT_EQ(names(), "ABC");
  defs.Move(2, 0);
  EXPECT_EQ(names(), "CAB");
  // Deleting index 1 of C A B removes A, leaving C B.
  defs.Delete(1);
  EXPECT_EQ(names(), "CB");

  auto d = std::make_unique<TVEXFieldDef>();
  d->Name = "D";
  // SetDef replaces the definition at 0 in place, and the count stays 2.
  defs.SetDef(0, std::move(d));
  EXPECT_EQ(names(), "DB");
  // Setting a definition where it already is keeps it alive.
  defs.SetDef(1, std::unique_ptr<TVEXFieldDef>(defs.GetDef(1)));
  EXPECT_EQ(names(), "DB");

  // Indexes past the end or below zero raise rtl::EListError, both for reading and for deleting.
  EXPECT_THROW(defs.GetDef(2), rtl::EListError);
  EXPECT_THROW(defs.GetDef(-1), rtl::EListError);
  EXPECT_THROW(defs.Delete(-1), rtl::EListError);
  // A collection holds definitions of its own class only.
  EXPECT_THROW(defs.InternalAdd(std::make_unique<TVEXIndexDef>()), rtl::EInvalidOperation);
  // The refused InternalAdd left the list unchanged.
  EXPECT_EQ(defs.Count(), 2);
}

TEST(VEXMetaObjectDefsTest, CollectionsWithoutAnElementClassCannotCreateOne) {
  TVEXMetaObjectDefs root;
  TVEXConstraintDefs constraints;
  // Both the base collection and the constraint collection refuse InternalAddCreated. The message
  // names the method and the collection's class.
  try {
    constraints.InternalAddCreated();
    FAIL() << "no exception";
  } catch (const EVEXException& e) {
    EXPECT_EQ(e.NativeError, 30339);
    EXPECT_NE(e.Message().find(
                  "The method 'InternalAddCreated' not overrided in class 'TVEXConstraintDefs'"),
              std::string::npos);
  }
  EXPECT_EQ(CodeOf([&] { root.InternalAddCreated(); }), 30339);
}

// --- Assign ------------------------------------------------------------------

TEST(VEXMetaObjectDefsTest, AssignCopiesAndStopsAtADuplicateName) {
  // "A" and "a" differ only by case, so "a" counts as a repeat of "A".
  TVEXFieldDefs source;
  AddField(source, "A", bftSignedInt32)->DefaultValue.SetAsInteger(1);
  AddField(source, "B", bftVarchar, 4);
  AddField(source, "a", bftDouble);

  TVEXFieldDefs copy;
  AddField(copy, "Old", bftSignedInt8);
  try {
    copy.Assign(source);
    FAIL() << "no exception";
  } catch (const EVEXException& e) {
    EXPECT_EQ(e.NativeError, 10424);
    EXPECT_NE(e.Message().find("Duplicate field name a"), std::string::npos);
  }
  // Assign first dropped "Old", then copied "A" and "B" before raising at "a". The copies are new
  // objects that keep the default value and the field size.
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.GetDef(0)->DefaultValue.AsInteger(), 1);
  EXPECT_EQ(copy.GetDef(1)->FieldSize, 4);
  // The copy holds its own objects, not the source's pointers.
  EXPECT_NE(copy.GetDef(0), source.GetDef(0));
  // Assigning a collection to itself keeps what it holds.
  copy.Assign(copy);
  EXPECT_EQ(copy.Count(), 2);

  // Index names follow the same rule: "Same" and "SAME" make Assign raise the same code.
  TVEXIndexDefs indexes;
  AddIndex(indexes, 1, {{"X", false, false}})->Name = "Same";
  AddIndex(indexes, 2, {{"Y", false, false}})->Name = "SAME";
  TVEXIndexDefs indexCopy;
  EXPECT_EQ(CodeOf([&] { indexCopy.Assign(indexes); }), 10424);
}

// The names compared at once (design note 2 of VEXMetaDefCollections.h)
// refuse and copy what the look-up of each name among those before it does.
TEST(VEXMetaObjectDefsTest, AssignChecksTheNamesAtOnceAsOneByOne) {
  // 70 names, C0 to C69. manyTwice appends "c69", which repeats the last name only by case.
  std::vector<std::string> many;
  for (int i = 0; i < 70; ++i) many.push_back("C" + std::to_string(i));
  std::vector<std::string> manyTwice = many;
  manyTwice.push_back("c69");
  struct Case {
    const char* what;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"none", {}},
      {"one", {"Id"}},
      {"twenty of one length", {"K",  "I1", "I2", "I3", "I4", "I5", "F1", "F2", "F3", "F4",
                                "F5", "T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8", "D1"}},
      {"a name again in other case", {"A", "B", "a", "C"}},
      {"1252 capitals", {"\xC9t\xE9", "\xE9T\xC9"}},
      {"signs that no case maps", {"A1", "A!", "a_", "A_"}},
      {"more than the stack holds", many},
      {"more, the last one again", manyTwice},
  };
  struct Outcome {
    int32_t code = 0;
    std::string message;
    std::vector<std::string> copied;
  };
  // Assigns a source built from the names into a list that holds one old field, with the fast path
  // on or off. It records the code, the message and the names copied, and whether the scope
  // reports that the fast path was taken.
  const auto run = [](const std::vector<std::string>& names, bool fast, bool& took) {
    TVEXFieldDefs source;
    for (const std::string& name : names) AddField(source, name.c_str(), bftSignedInt32);
    TVEXFieldDefs copy;
    AddField(copy, "Old", bftSignedInt8);
    Outcome outcome;
    rtl::FastPathScope scope(fastpath::NamesCheckedAtOnce, fast);
    try {
      copy.Assign(source);
    } catch (const EVEXException& e) {
      outcome.code = e.NativeError;
      outcome.message = e.Message();
    }
    took = static_cast<bool>(testsupport::Took(scope));
    for (int32_t i = 0; i < copy.Count(); ++i) outcome.copied.push_back(copy.GetDef(i)->Name.str());
    return outcome;
  };
  // Each case runs both ways; the fast path must give the same code, message and copied names as
  // the plain one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool tookPlain = false, tookFast = false;
    const Outcome plain = run(c.names, false, tookPlain);
    const Outcome fast = run(c.names, true, tookFast);
    EXPECT_EQ(fast.code, plain.code);
    EXPECT_EQ(fast.message, plain.message);
    EXPECT_EQ(fast.copied, plain.copied);
    EXPECT_FALSE(tookPlain);
    // Only lists without a repeated name are copied at once.
    EXPECT_EQ(tookFast, plain.code == 0);
  }
}

TEST(VEXConstraintDefsTest, AssignRecreatesEachClassByItsType) {
  TVEXConstraintDefs source;
  source.AddNotNull()->SetNames("A", "T", "");
  source.AddCheck()->MinValue.SetAsInteger(3);
  source.AddPK()->Columns = {{"A", 1}};
  source.AddUnique()->Name = "U";
  // No duplicate-name check among constraints.
  source.AddUnique()->Name = "U";

  // Assign recreates each constraint as its own class, shown by dynamic_cast and by the values
  // each carries over.
  TVEXConstraintDefs copy;
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 5);
  EXPECT_NE(dynamic_cast<TVEXConstraintDefNotNull*>(copy.GetDef(0)), nullptr);
  EXPECT_EQ(static_cast<TVEXConstraintDefCheck*>(copy.GetDef(1))->MinValue.AsInteger(), 3);
  EXPECT_NE(dynamic_cast<TVEXConstraintDefPrimary*>(copy.GetDef(2)), nullptr);
  EXPECT_EQ(copy.GetDef(3)->ConstraintType, ctUnique);

  // Once the first item's type is ctFK, a new Assign raises 30035 instead of copying.
  source.GetDef(0)->ConstraintType = ctFK;
  EXPECT_EQ(CodeOf([&] { copy.Assign(source); }), 30035);
}

// --- Stream form ---------------------------------------------------------------

TEST(VEXMetaDefCollectionsStreamTest, FieldsRoundTripWithTheirCount) {
  TVEXFieldDefs defs;
  AddField(defs, "Id", bftSignedInt32)->ObjectID = 1;
  AddField(defs, "Memo", bftClob)->BLOBBlockSize = 2048;
  const std::string bytes = SavedBytes(defs);
  // The stream begins with the 32-bit item count, here 2.
  EXPECT_EQ(bytes.substr(0, 4), Bytes().i32(2).s);

  TVEXFieldDefs loaded;
  // The stale field must be replaced by what is loaded, not kept ahead of it.
  AddField(loaded, "Stale", bftSignedInt8);
  loaded.LoadFromStream(*StreamOver(bytes));
  // LoadedItemCount reports the count that was read from the stream.
  EXPECT_EQ(loaded.LoadedItemCount(), 2);
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.GetDef(1)->Name, "Memo");
  EXPECT_EQ(loaded.GetDef(1)->BLOBBlockSize, 2048);
  // Saving what was loaded gives back the same bytes.
  EXPECT_EQ(SavedBytes(loaded), bytes);
}

// Fault mended: each field's size was checked on loading, their sum was not;
// four long texts and a number loaded as a record of 5 bytes with the number
// at offset -3, and later writes went there.
TEST(VEXMetaDefCollectionsStreamTest, ALayoutBeyondTheRecordLimitIsRefused) {
  TVEXFieldDefs defs;
  // Each VARCHAR takes INT32_MAX / 2 - 1 bytes, so four of them add up to about twice INT32_MAX.
  // The layout must be refused with 10189, both when computed directly and when loaded.
  for (const char* name : {"A", "B", "C", "D"}) AddField(defs, name, bftVarchar, INT32_MAX / 2 - 2);
  AddField(defs, "N", bftSignedInt32);
  EXPECT_EQ(CodeOf([&] { defs.RecalcFieldOffsets(); }), 10189);
  TVEXFieldDefs loaded;
  EXPECT_EQ(CodeOf([&] { loaded.LoadFromStream(*StreamOver(SavedBytes(defs))); }), 10189);

  // One such text alone still fits, at the offsets the rule gives.
  TVEXFieldDefs one;
  // The VARCHAR takes kMaxRecordBufferSize - 9 bytes after the 1-byte bitmap, so N starts at 1 +
  // kMaxRecordBufferSize - 9 and the record ends 4 bytes later, at kMaxRecordBufferSize - 4.
  AddField(one, "A", bftVarchar, kMaxRecordBufferSize - 10);
  AddField(one, "N", bftSignedInt32);
  TVEXFieldDefs again;
  again.LoadFromStream(*StreamOver(SavedBytes(one)));
  EXPECT_EQ(again.GetDef(1)->MemoryOffset, 1 + kMaxRecordBufferSize - 9);
  EXPECT_EQ(again.GetMemoryRecordBufferSize(), kMaxRecordBufferSize - 4);
}

TEST(VEXMetaDefCollectionsStreamTest, TemporaryIndexesAreNeverWritten) {
  TVEXIndexDefs defs;
  AddIndex(defs, 1, {{"A", false, false}});
  TVEXIndexDef* temporary = AddIndex(defs, 2, {{"B", false, false}});
  temporary->Temporary = true;
  temporary->SessionID = 3;
  AddIndex(defs, 3, {{"C", true, false}});

  // The count written is 2 and only the first and third indexes follow. Each item is written as
  // the same bytes as a standalone copy saved alone.
  const std::string bytes = SavedBytes(defs);
  TVEXIndexDef first;
  first.Assign(*defs.GetIndexDef(0));
  TVEXIndexDef third;
  third.Assign(*defs.GetIndexDef(2));
  EXPECT_EQ(bytes, Bytes().i32(2).s + SavedBytes(first) + SavedBytes(third));

  TVEXIndexDefs loaded;
  loaded.LoadFromStream(*StreamOver(bytes));
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.GetIndexDef(0)->ObjectID, 1);
  EXPECT_EQ(loaded.GetIndexDef(1)->ObjectID, 3);
  // Index name lookup ignores case, so "ix3" finds "IX3".
  EXPECT_EQ(loaded.GetIndexDefByName("ix3"), loaded.GetIndexDef(1));
}

TEST(VEXMetaDefCollectionsStreamTest, ConstraintsRoundTripBehindTheirTypeBytes) {
  TVEXConstraintDefs defs;
  defs.AddNotNull()->SetNames("A", "T", "");
  defs.AddPK()->Columns = {{"A", 1}, {"B", 2}};
  defs.AddUnique()->IndexName = "UQ";
  defs.AddCheck()->MaxValue.SetAsInteger(10);

  const std::string bytes = SavedBytes(defs);
  // After the count, each constraint is preceded by a one-byte type.
  EXPECT_EQ(bytes.substr(0, 5), Bytes().i32(4).u8(ctNotNull).s);
  // The second item's type byte sits after the 4-byte count, the first type byte and the first
  // constraint's own bytes.
  const size_t pkAt = 4 + 1 + SavedBytes(*defs.GetDef(0)).size();
  EXPECT_EQ(static_cast<uint8_t>(bytes[pkAt]), ctPK);

  TVEXConstraintDefs loaded;
  loaded.LoadFromStream(*StreamOver(bytes));
  ASSERT_EQ(loaded.Count(), 4);
  EXPECT_NE(dynamic_cast<TVEXConstraintDefNotNull*>(loaded.GetDef(0)), nullptr);
  auto* pk = dynamic_cast<TVEXConstraintDefPrimary*>(loaded.GetDef(1));
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(pk->Columns.size(), 2u);
  EXPECT_EQ(loaded.GetDef(2)->ConstraintType, ctUnique);
  // A unique constraint loads with its type but is not created as the primary-key class.
  EXPECT_EQ(dynamic_cast<TVEXConstraintDefPrimary*>(loaded.GetDef(2)), nullptr);
  EXPECT_EQ(static_cast<TVEXConstraintDefCheck*>(loaded.GetDef(3))->MaxValue.AsInteger(), 10);
  EXPECT_EQ(SavedBytes(loaded), bytes);
}

TEST(VEXMetaDefCollectionsStreamTest, UnknownConstraintTypesAreRefused) {
  // The 40 zero bytes after the type byte are more than the 24 a constraint needs at least, so the
  // refusal comes from the type, not from running out of bytes.
  for (uint8_t type : {uint8_t{1}, uint8_t{5}, uint8_t{255}}) {
    TVEXConstraintDefs defs;
    try {
      defs.LoadFromStream(*StreamOver(Bytes().i32(1).u8(type).s + std::string(40, '\0')));
      FAIL() << "no exception for " << int(type);
    } catch (const EVEXException& e) {
      EXPECT_EQ(e.NativeError, 30316);
      EXPECT_NE(e.Message().find("Unknown Constraint Type: '" + std::to_string(type) + "'"),
                std::string::npos);
    }
  }
}

TEST(VEXMetaDefCollectionsStreamTest, CountAndTypeByteCodes) {
  TVEXConstraintDefs constraints;
  constraints.AddNotNull();
  TVEXFieldDefs fields;
  AddField(fields, "A", bftSignedInt8);
  TVEXIndexDefs indexes;
  AddIndex(indexes, 1, {});
  struct Case {
    const TVEXMetaObjectDefs* defs;
    int64_t at;
    int32_t writeCode;
    int32_t readCode;
  };
  // Offset 0 is where each kind's count sits; indexes raise their own code when writing it. Offset
  // 4 is the first constraint's type byte, where writing and reading raise codes of their own.
  const Case cases[] = {
      {&fields, 0, 10158, 10159},
      {&indexes, 0, 10343, 10159},
      {&constraints, 0, 10158, 10159},
      {&constraints, 4, 10219, 10220},
  };
  for (const Case& c : cases) {
    // The writer gets an empty stream with its cutoff at c.at; the reader gets the saved bytes
    // with its cutoff at the same position.
    ShortStream writer({}, c.at);
    EXPECT_EQ(CodeOf([&] { c.defs->SaveToStream(writer); }), c.writeCode);
    ShortStream reader(SavedBytes(*c.defs), std::numeric_limits<int64_t>::max(), c.at);
    TVEXConstraintDefs intoConstraints;
    TVEXFieldDefs intoFields;
    TVEXIndexDefs intoIndexes;
    // Loads into an empty collection of the same kind as the one saved.
    TVEXMetaObjectDefs* into = c.defs == &fields    ? static_cast<TVEXMetaObjectDefs*>(&intoFields)
                               : c.defs == &indexes ? static_cast<TVEXMetaObjectDefs*>(&intoIndexes)
                                                    : &intoConstraints;
    EXPECT_EQ(CodeOf([&] { into->LoadFromStream(reader); }), c.readCode);
  }
}

TEST(VEXMetaDefCollectionsStreamTest, CountsTheStreamCannotHoldAreRefused) {
  // The fewest bytes a stored item takes: a field definition 46, an index 16,
  // a constraint 24. One byte short of one item is damage, not a short read.
  struct Case {
    int kind;  // 0 fields, 1 indexes, 2 constraints
    int32_t count;
    size_t bytesAfter;
  };
  // The cases cover counts the remaining bytes cannot hold: 0x7FFFFFFF items, negative counts, and
  // one item exactly one byte short of its minimum (45 < 46, 15 < 16, 23 < 24).
  const Case cases[] = {{0, 0x7FFFFFFF, 100}, {0, -1, 100}, {0, 1, 45},
                        {1, 0x7FFFFFFF, 100}, {1, 1, 15},   {2, 0x7FFFFFFF, 100},
                        {2, -5, 0},           {2, 1, 23}};
  for (const Case& c : cases) {
    auto stream = StreamOver(Bytes().i32(c.count).s + std::string(c.bytesAfter, '\0'));
    TVEXFieldDefs fields;
    TVEXIndexDefs indexes;
    TVEXConstraintDefs constraints;
    TVEXMetaObjectDefs& defs = c.kind == 0   ? static_cast<TVEXMetaObjectDefs&>(fields)
                               : c.kind == 1 ? static_cast<TVEXMetaObjectDefs&>(indexes)
                                             : constraints;
    // Each one is refused with 10159, the same code a failed count read gets in
    // CountAndTypeByteCodes.
    EXPECT_EQ(CodeOf([&] { defs.LoadFromStream(*stream); }), 10159)
        << c.kind << " " << c.count << " " << c.bytesAfter;
  }

  // The smallest sound items load from exactly their bytes.
  TVEXFieldDefs fields;
  AddField(fields, "", bftSignedInt8);
  TVEXIndexDefs indexes;
  AddIndex(indexes, 1, {})->Name = "";
  TVEXConstraintDefs constraints;
  constraints.AddNotNull();
  // Empty names give the smallest items, each stored after the 4-byte count.
  EXPECT_EQ(SavedBytes(fields).size(), 4u + 46);
  EXPECT_EQ(SavedBytes(indexes).size(), 4u + 16);
  EXPECT_EQ(SavedBytes(constraints).size(), 4u + 24);
  // Loading exactly those bytes back succeeds, giving one item in each collection.
  fields.LoadFromStream(*StreamOver(SavedBytes(fields)));
  indexes.LoadFromStream(*StreamOver(SavedBytes(indexes)));
  constraints.LoadFromStream(*StreamOver(SavedBytes(constraints)));
  EXPECT_EQ(fields.Count() + indexes.Count() + constraints.Count(), 3);
}

// --- FindIndex -----------------------------------------------------------------

class FindIndexTest : public ::testing::Test {
 protected:
  // Name and City are text and Age and Qty are integers. Index 10 is Name ascending with case plus
  // City without case, and 11 is Name descending without case.
  void SetUp() override {
    AddField(fields, "Name", bftVarchar, 20);
    AddField(fields, "City", bftWideVarchar, 20);
    AddField(fields, "Age", bftSignedInt32);
    AddField(fields, "Qty", bftSignedInt32);
    AddIndex(indexes, 10, {{"Name", false, false}, {"City", false, true}});
    AddIndex(indexes, 11, {{"Name", true, true}});
    AddIndex(indexes, 20, {{"Age", false, true}});
    AddIndex(indexes, 40, {{"Qty", false, false}});
    // Index 30 is temporary and belongs to session 3.
    TVEXIndexDef* temporary = AddIndex(indexes, 30, {{"City", true, false}});
    temporary->Temporary = true;
    temporary->SessionID = 3;
    // "Ghost" names no field in the definitions.
    AddIndex(indexes, 50, {{"Ghost", false, true}});
    AddIndex(indexes, 60, {{"Caf\xE9", false, false}});
  }

  // FindIndex returns the matching index's ObjectID, or -1 when none matches. IsIndexExists must
  // agree with it for every query.
  int32_t Find(std::vector<std::string> names, std::vector<std::string> directions,
               std::vector<std::string> cases, int32_t session = 0) {
    const rtl::TStringList n = ListOf(names), d = ListOf(directions), c = ListOf(cases);
    const int32_t found = indexes.FindIndex(&n, &d, &c, session, fields);
    EXPECT_EQ(indexes.IsIndexExists(&n, &d, &c, session, fields), found != -1);
    return found;
  }

  TVEXFieldDefs fields;
  TVEXIndexDefs indexes;
};

TEST_F(FindIndexTest, MatchesNamesDirectionsAndCase) {
  struct Case {
    std::vector<std::string> names, directions, cases;
    int32_t session;
    int32_t expected;
  };
  // Traces: NAME DESC with no case skips 10, which is ascending, and takes 11. NAME with NO_CASE
  // skips 10, whose Name compares with case, and takes 11. NAME and CITY both with CASE fail
  // because 10's City compares without case.
  const Case cases[] = {
      // A longer index serves its leading columns.
      {{"NAME"}, {"ASC"}, {"CASE"}, 0, 10},
      {{"NAME"}, {"DESC"}, {"CASE"}, 0, -1},
      {{"NAME"}, {"DESC"}, {""}, 0, 11},
      {{"NAME"}, {""}, {"NO_CASE"}, 0, 11},
      {{"name", "city"}, {"ASC", "ASC"}, {"CASE", "NO_CASE"}, 0, 10},
      {{"NAME", "CITY"}, {"ASC", "ASC"}, {"CASE", "CASE"}, 0, -1},
      {{"NAME", "CITY", "AGE"}, {"", "", ""}, {"", "", ""}, 0, -1},
      // Entries compare exactly: "desc" is not "DESC" and asks for nothing.
      {{"NAME"}, {"desc"}, {"case"}, 0, 10},
      // CASE means nothing for a field that is not text; NO_CASE always does.
      {{"AGE"}, {"ASC"}, {"CASE"}, 0, 20},
      {{"QTY"}, {""}, {"CASE"}, 0, 40},
      {{"QTY"}, {""}, {"NO_CASE"}, 0, -1},
      // A temporary index serves only its own session.
      {{"CITY"}, {"DESC"}, {""}, 3, 30},
      {{"CITY"}, {"DESC"}, {""}, 0, -1},
      // A field the definitions lack is taken for one that is not text.
      {{"GHOST"}, {""}, {"CASE"}, 0, 50},
      // Only Latin letters are upper-cased when names are compared.
      {{"CAF\xC9"}, {""}, {""}, 0, -1},
      {{"CAF\xE9"}, {""}, {""}, 0, 60},
  };
  // Only the first entry of each list is printed on failure, enough to tell the cases apart.
  for (const Case& c : cases) {
    EXPECT_EQ(Find(c.names, c.directions, c.cases, c.session), c.expected)
        << c.names[0] << " " << c.directions[0] << " " << c.cases[0] << " session " << c.session;
  }
}

TEST_F(FindIndexTest, MissingListsAndListsOfDifferentLengthsRaise) {
  const rtl::TStringList one = ListOf({"NAME"}), two = ListOf({"ASC", "ASC"});
  // Each missing list raises its own code: names, then directions, then cases.
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(nullptr, &one, &one, 0, fields); }), 10389);
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(&one, nullptr, &one, 0, fields); }), 10390);
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(&one, &one, nullptr, 0, fields); }), 10391);
  try {
    // One name against two directions raises 10276, and the message gives both lengths.
    indexes.FindIndex(&one, &two, &one, 0, fields);
    FAIL() << "no exception";
  } catch (const EVEXException& e) {
    EXPECT_EQ(e.NativeError, 10276);
    EXPECT_NE(e.Message().find("Error - different list lengths. L1 = 1, L2 = 2"),
              std::string::npos);
  }
  // A cases list whose length differs from the names list raises 10277.
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(&one, &one, &two, 0, fields); }), 10277);
}

}  // namespace
}  // namespace vex
