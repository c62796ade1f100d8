// The "TEMP" database and its tables: records past the RAM cache spilled to a
// temporary file one record behind and read back both ways, the file's life,
// appends that advance the table state, refused updates and deletes,
// append-only BLOB values, and index pages past the RAM limit in a page file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../VEXDatabaseFakes.h"
#include "os/MemoryStatus.h"
#include "os/TempFile.h"
#include "rtl/Lists.h"
#include "storage/btree/VEXBTreeRecordIndex.h"
#include "storage/temp/VEXTempEngine.h"
#include "support/NativeError.h"

namespace vex {
namespace {

using testing::AddField;
using testing::GetField;
using testing::NullRecord;
using testing::SetField;
using testing::TestCursor;
using testing::TestSession;
using testsupport::RaisesNativeError;

// Open handles of this process on "VEX..." files of the temporary folder:
// the temporary files are unlinked at once, so their handles are all there is.
int OpenTempFiles() {
  // Temporary files of this engine are recognised by this path prefix.
  const std::string prefix = os::TempDirectory() + "/VEX";
  int count = 0;
  // Linux lists each open descriptor of the process as a symbolic link under this directory.
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(dir)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink does not add a terminating zero, so only the n bytes it reports are used. The "."
    // and ".." entries are not links and return -1, so they are skipped.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
    // rfind with position 0 only matches at the start, so this tests whether the target begins
    // with the prefix.
    if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(prefix, 0) == 0) ++count;
  }
  ::closedir(dir);
  return count;
}

// Fields Id (integer), Name (string 40) and, when asked, Data (BLOB).
void ItemFields(TVEXFieldDefs& fields, bool withBlob) {
  // The field numbers follow this order: Id 0, Name 1, Data 2. The tests use them by number.
  AddField(fields, "Id", aftInteger);
  AddField(fields, "Name", aftString, 40);
  if (withBlob) AddField(fields, "Data", aftBlob);
}

class TempTableTest : public ::testing::Test {
 protected:
  // Creates the table with free memory set so that the record cache holds
  // CachedRecords records (and index pages a tenth of the free memory).
  void Create(int64_t CachedRecords, bool withBlob = false, bool disableTempFiles = false) {
    session.SetConnected(true);
    TVEXFieldDefs fields;
    ItemFields(fields, withBlob);
    const int64_t recordSize = fields.GetMemoryRecordBufferSize();
    // The memory setting lasts only until Create returns, so only table creation sees it when it
    // sizes the cache.
    os::ScopedAvailableMemory memory(CachedRecords * recordSize * 10);
    // The database lock is taken before the table's own lock.
    TVEXLockGuard lock(db.DatabaseLock());
    table = static_cast<TVEXTemporaryTableData*>(db.FindOrCreateTableData(cursor));
    TVEXLockGuard tableLock(table->DatabaseLock());
    cursor.SetDisableTempFiles(disableTempFiles);
    TVEXIndexDefs indexes;
    TVEXConstraintDefs constraints;
    table->CreateTable(&cursor, fields, indexes, constraints);
    // The cursor's field definitions are copied from the table, so that GetField and NullRecord
    // work on the same layout.
    cursor.FieldDefs().Assign(table->FieldManager()->FieldDefs());
    table->OpenTable(cursor);
    // The cursor starts on a record with every field null, which also serves as its current
    // buffer.
    cursor.Record = NullRecord(Fields());
    cursor.SetCurrentRecordBuffer(cursor.Record.data());
  }

  const TVEXFieldDefs& Fields() { return table->FieldManager()->FieldDefs(); }
  TVEXTemporaryRecordManager& Records() { return *table->TemporaryRecordManager(); }

  // The record of an id: Id set, Name "row <id>".
  void Fill(uint8_t* record, int32_t id) {
    // Starts from the null record, so any field not written here stays null.
    const std::vector<uint8_t> empty = NullRecord(Fields());
    std::memcpy(record, empty.data(), empty.size());
    std::memcpy(record + Fields().GetDef(0)->MemoryOffset, &id, sizeof id);
    // After each value is copied, the field's bit in the buffer is cleared.
    SetBitInBuffer(false, 0, record);
    const std::string name = "row " + std::to_string(id);
    // The copy includes the terminating zero. "row " plus any int32 fits in the 40-character
    // field.
    std::memcpy(record + Fields().GetDef(1)->MemoryOffset, name.c_str(), name.size() + 1);
    SetBitInBuffer(false, 1, record);
  }

  bool Append(int32_t id) VEX_NO_THREAD_SAFETY_ANALYSIS {
    // A fresh null record for each append, so nothing is left over from the previous read.
    cursor.Record = NullRecord(Fields());
    cursor.SetCurrentRecordBuffer(cursor.Record.data());
    Fill(cursor.Record.data(), id);
    return table->InsertRecord(cursor);
  }

  std::vector<int32_t> Walk(bool forward) VEX_NO_THREAD_SAFETY_ANALYSIS {
    std::vector<int32_t> ids;
    cursor.FirstPosition = forward;
    cursor.LastPosition = !forward;
    while (table->GetRecordBuffer(cursor, forward ? grmNext : grmPrior) == grrOK) {
      const int32_t id = GetField<int32_t>(Fields(), cursor.Record, 0);
      const std::string name(reinterpret_cast<const char*>(cursor.Record.data()) +
                             Fields().GetDef(1)->MemoryOffset);
      // Id and Name are written together by Fill. A record whose name does not match its id is
      // therefore torn or mixed up, and is reported.
      if (name != "row " + std::to_string(id)) ADD_FAILURE() << "record " << id << ": " << name;
      ids.push_back(id);
    }
    return ids;
  }

  TVEXTemporaryDatabaseData db;
  TestSession session{&db};
  TestCursor cursor{session, "Result"};
  TVEXTemporaryTableData* table = nullptr;
};

TEST_F(TempTableTest, RecordsPastTheCacheSpillToAFileReadBothWaysAndGoWhenEmptied) {
  Create(1000);
  TVEXLockGuard lock(table->DatabaseLock());
  // A memory of 1000 record sizes times 10 gives a cache of exactly 1000 records.
  ASSERT_EQ(Records().MaxCachedRecordCount(), 1000);
  const int32_t stateBefore = Records().TableState();
  for (int32_t id = 0; id < 2500; ++id) {
    ASSERT_TRUE(Append(id));
    // Ids 0 to 999 fill the cache. The file appears with id 1000, the 1001st record.
    ASSERT_EQ(Records().HasTempFile(), id >= 1000)
        << "the file appears at the first spilled record";
    ASSERT_EQ(OpenTempFiles(), id >= 1000 ? 1 : 0);
    ASSERT_LE(Records().TempPageRecordCount(), 1) << "the file is written one record behind";
  }
  EXPECT_EQ(Records().TableState(), stateBefore + 2500) << "every append advances the state";
  EXPECT_NO_THROW(Records().CheckIntegrity());
  std::vector<int32_t> expected;
  for (int32_t id = 0; id < 2500; ++id) expected.push_back(id);
  EXPECT_EQ(Walk(true), expected);
  EXPECT_EQ(Walk(false), std::vector(expected.rbegin(), expected.rend()));
  // Record numbers count from 1: record 1 is id 0, record 1000 the last cached, record 1001 the
  // first spilled and record 2500 the last.
  for (int64_t recNo : {1, 1000, 1001, 2500}) {
    table->SetRecNo(cursor, recNo);
    ASSERT_EQ(table->GetRecordBuffer(cursor, grmCurrent), grrOK);
    EXPECT_EQ(GetField<int32_t>(Fields(), cursor.Record, 0), recNo - 1);
    EXPECT_EQ(table->GetRecNo(cursor), recNo);
  }
  table->EmptyTable(&cursor);
  EXPECT_FALSE(Records().HasTempFile());
  EXPECT_EQ(OpenTempFiles(), 0) << "emptying deletes the file";
  EXPECT_EQ(table->InternalGetRecordCount(cursor), 0);
  // The table takes new appends after being emptied.
  ASSERT_TRUE(Append(7));
  EXPECT_EQ(Walk(true), std::vector<int32_t>{7});
}

// A table emptied and filled again, run after run, with few rows and with
// many (past the first growth of the cache, past the cache into the file):
// each fill shows its own rows only, both ways, and the store stays whole.
class RefilledTempTableTest : public TempTableTest {
 public:
  void Check(bool DisableTempFiles) VEX_NO_THREAD_SAFETY_ANALYSIS {
    Create(1000, false, DisableTempFiles);
    TVEXLockGuard lock(table->DatabaseLock());
    int32_t next = 0;
    // The counts include empty fills, fills below the cache (700), and fills past it into the file
    // (2500, 1200). next keeps ids unique across fills, so a row left over from an earlier fill
    // would show up in the walks.
    for (const int32_t count : {1, 3, 0, 700, 2, 2500, 1, 5, 1200, 0, 4}) {
      SCOPED_TRACE(count);
      table->EmptyTable(&cursor);
      std::vector<int32_t> expected;
      for (int32_t i = 0; i < count; ++i, ++next) {
        ASSERT_TRUE(Append(next));
        expected.push_back(next);
      }
      EXPECT_NO_THROW(Records().CheckIntegrity());
      EXPECT_EQ(table->InternalGetRecordCount(cursor), count);
      EXPECT_EQ(Walk(true), expected);
      EXPECT_EQ(Walk(false), std::vector(expected.rbegin(), expected.rend()));
    }
    table->EmptyTable(&cursor);
    EXPECT_EQ(OpenTempFiles(), 0);
  }
};

TEST_F(RefilledTempTableTest, ShowsOnlyTheNewRowsEachTime) { Check(false); }
TEST_F(RefilledTempTableTest, ShowsOnlyTheNewRowsEachTimeWithTempFilesDisabled) { Check(true); }

// The twin of the table's step forward through the cache (design note 5 of
// VEXTempEngine.h): from every place a cursor can stand (either end, on
// each record, past the last record), each step the table takes answers, moves
// the cursor and fills its buffer as the general step of the table data does,
// across the cache's end into the file, at the end of the table and with
// temporary files disabled.
class TempTableStepTwinTest : public TempTableTest {
 public:
  // Everything a step can change: the result, the record number, both end flags and every byte of
  // the buffer.
  struct TOutcome {
    TVEXGetRecordResult Result;
    int64_t RecordNumber;
    bool FirstPosition, LastPosition;
    std::vector<uint8_t> Record;
    bool operator==(const TOutcome&) const = default;
  };

  TOutcome Step(const TVEXPageItemID& From, bool First, bool Last, TVEXGetRecordMode Mode,
                bool Plain) VEX_NO_THREAD_SAFETY_ANALYSIS {
    cursor.CurrentRecordID = From;
    cursor.FirstPosition = First;
    cursor.LastPosition = Last;
    // Filling the buffer with 0xCD shows which steps write it. Both calls being compared start
    // from the same bytes.
    std::fill(cursor.Record.begin(), cursor.Record.end(), uint8_t{0xCD});
    TOutcome o;
    // The qualified call runs the base class's general step without virtual dispatch. This is the
    // reference the table's own step must match.
    o.Result = Plain ? table->TVEXTableData::GetRecordBuffer(cursor, Mode)
                     : table->GetRecordBuffer(cursor, Mode);
    o.RecordNumber = TVEXTemporaryRecordManager::NumberOf(cursor.CurrentRecordID);
    o.FirstPosition = cursor.FirstPosition;
    o.LastPosition = cursor.LastPosition;
    o.Record = cursor.Record;
    return o;
  }

  void Check(int64_t CachedRecords, bool DisableTempFiles,
             int32_t Count) VEX_NO_THREAD_SAFETY_ANALYSIS {
    Create(CachedRecords, false, DisableTempFiles);
    TVEXLockGuard lock(table->DatabaseLock());
    for (int32_t id = 0; id < Count; ++id) ASSERT_TRUE(Append(id));
    // n = -2 stands for the first position and n = -1 for the last. Both use IDOf(0). Values
    // 0..Count are record places, and Count itself is one past the last record.
    for (int64_t n = -2; n <= Count; ++n) {
      const bool first = n == -2, last = n == -1;
      const TVEXPageItemID from = TVEXTemporaryRecordManager::IDOf(std::max<int64_t>(n, 0));
      for (const TVEXGetRecordMode mode : {grmNext, grmPrior, grmCurrent}) {
        SCOPED_TRACE(::testing::Message() << "from " << n << " mode " << int{mode});
        const TOutcome plain = Step(from, first, last, mode, true);
        // The table's own step runs second, from the same place as the plain one.
        ASSERT_EQ(Step(from, first, last, mode, false), plain);
      }
    }
    // A whole read forward takes the same records either way.
    std::vector<int32_t> ids;
    // Starts from the first position, so the loop reads from the first record.
    cursor.FirstPosition = true;
    while (table->GetRecordBuffer(cursor, grmNext) == grrOK)
      ids.push_back(GetField<int32_t>(Fields(), cursor.Record, 0));
    EXPECT_EQ(ids.size(), static_cast<size_t>(Count));
    // An empty table answers the end and leaves the cursor where it was.
    EXPECT_EQ(cursor.LastPosition, Count > 0);
  }
};

TEST_F(TempTableStepTwinTest, AcrossTheCacheIntoTheFile) { Check(1000, false, 2500); }
TEST_F(TempTableStepTwinTest, AllInTheCache) { Check(1000, false, 300); }
// With no cache room and temporary files disabled, every record stays in memory.
TEST_F(TempTableStepTwinTest, WithTempFilesDisabled) { Check(0, true, 300); }
TEST_F(TempTableStepTwinTest, AnEmptyTable) { Check(1000, false, 0); }

TEST_F(TempTableTest, ReadingTheLastSpilledRecordWritesItOutFirst) {
  // With no cache room, record 0 goes straight to the file, and it is the one record waiting
  // there.
  Create(0);
  TVEXLockGuard lock(table->DatabaseLock());
  ASSERT_TRUE(Append(10));
  ASSERT_TRUE(Records().HasTempFile()) << "without cache room record 0 goes to the file";
  EXPECT_EQ(Records().TempPageRecordCount(), 1);
  // Stepping back from the end reads the record that is still waiting. It must be written out
  // first, so the waiting count drops to 0.
  cursor.LastPosition = true;
  ASSERT_EQ(table->GetRecordBuffer(cursor, grmPrior), grrOK);
  EXPECT_EQ(GetField<int32_t>(Fields(), cursor.Record, 0), 10);
  EXPECT_EQ(Records().TempPageRecordCount(), 0);
  EXPECT_NO_THROW(Records().CheckIntegrity());
}

TEST_F(TempTableTest, WithTempFilesDisabledEverythingStaysInMemory) {
  // The second argument adds the Data BLOB field. The cache limit is zero, yet with files disabled
  // all 50 records are kept in memory.
  Create(0, true, true);
  TVEXLockGuard lock(table->DatabaseLock());
  for (int32_t id = 0; id < 50; ++id) ASSERT_TRUE(Append(id));
  EXPECT_FALSE(Records().HasTempFile());
  EXPECT_EQ(Records().CachedRecordCount(), 50);
  EXPECT_EQ(OpenTempFiles(), 0);
  EXPECT_EQ(Walk(true).size(), 50u);
}

TEST_F(TempTableTest, AnAppendShowsInTheAppendersViewAndOutdatesTheOthers) {
  Create(100);
  TVEXLockGuard lock(table->DatabaseLock());
  ASSERT_TRUE(Append(1));
  TestCursor other{session, "Result"};
  // Both cursors get an active bitmap taken at the table state after the first append.
  for (TVEXCursor* c : {static_cast<TVEXCursor*>(&cursor), static_cast<TVEXCursor*>(&other)}) {
    c->RecordBitmap = std::make_unique<TVEXRecordBitmap>(table);
    c->RecordBitmap->SetActive(true);
    c->RecordBitmap->SetTableState(Records().TableState());
    ASSERT_FALSE(c->RecordBitmap->Outdated());
  }
  ASSERT_TRUE(Append(2));
  // The appending cursor stands on the new record, and its own bitmap shows it.
  EXPECT_TRUE(cursor.RecordBitmap->IsRecordVisible(cursor.CurrentRecordID));
  EXPECT_TRUE(other.RecordBitmap->Outdated()) << "a view taken before the append is stale";
}

// A run of records handed over at once (laid wider apart than a record, as
// a cursor's buffers are) is stored as the same appends one by one: in
// order, the state advanced per record, the cache grown or the file written
// one record behind as needed, the cursor on the last; with a view bitmap
// each record shows in it.
struct TRunCase {
  // The memory given at creation, counted in records.
  int64_t CachedRecords;
  int32_t Count;
  bool DisableTempFiles;
  bool Viewed;
};

class TempTableRunTest : public TempTableTest, public ::testing::WithParamInterface<TRunCase> {};

TEST_P(TempTableRunTest, IsStoredAsTheSameAppendsOneByOne) {
  const TRunCase& c = GetParam();
  Create(c.CachedRecords, false, c.DisableTempFiles);
  TVEXLockGuard lock(table->DatabaseLock());
  ASSERT_TRUE(Append(-1)) << "the run follows a record already there";
  if (c.Viewed) {
    cursor.RecordBitmap = std::make_unique<TVEXRecordBitmap>(table);
    cursor.RecordBitmap->SetActive(true);
  }
  // Each record of the run takes 8 bytes more than a record, like a cursor's buffers. The gaps
  // keep the 0xAB fill, so they show if they were stored.
  const int32_t stride = Fields().GetMemoryRecordBufferSize() + 8;
  std::vector<uint8_t> run(static_cast<size_t>(c.Count) * static_cast<size_t>(stride), 0xAB);
  for (int32_t id = 0; id < c.Count; ++id) Fill(run.data() + int64_t{id} * stride, id);
  const int32_t stateBefore = Records().TableState();
  // The cursor's current buffer must be the same one after the run.
  uint8_t* const current = cursor.CurrentRecordBuffer();

  ASSERT_EQ(table->AppendRecords(cursor, run.data(), stride, c.Count), c.Count);

  EXPECT_EQ(Records().TableState(), stateBefore + c.Count);
  EXPECT_EQ(cursor.CurrentRecordBuffer(), current);
  // Record numbers count from 0 here. The earlier record -1 is number 0, so the last of the run is
  // number Count.
  EXPECT_EQ(TVEXTemporaryRecordManager::NumberOf(cursor.CurrentRecordID), c.Count);
  EXPECT_FALSE(cursor.FirstPosition || cursor.LastPosition);
  // Count + 1 records exceed the cache only in the spilling case (2501 against 1000). With files
  // disabled no file appears at all.
  EXPECT_EQ(Records().HasTempFile(), !c.DisableTempFiles && c.Count + 1 > c.CachedRecords);
  EXPECT_LE(Records().TempPageRecordCount(), 1);
  EXPECT_NO_THROW(Records().CheckIntegrity());
  if (c.Viewed) {
    // Starts at 1: record 0 was appended before the bitmap existed.
    for (int64_t n = 1; n <= c.Count; ++n)
      ASSERT_TRUE(cursor.RecordBitmap->IsRecordVisible(TVEXTemporaryRecordManager::IDOf(n)));
  }
  std::vector<int32_t> expected{-1};
  for (int32_t id = 0; id < c.Count; ++id) expected.push_back(id);
  EXPECT_EQ(Walk(true), expected);
}

INSTANTIATE_TEST_SUITE_P(Runs, TempTableRunTest,
                         ::testing::Values(TRunCase{100000, 2500, false, false},  // cache grows
                                           TRunCase{1000, 2500, false, false},    // spills
                                           TRunCase{0, 30, true, false},          // memory only
                                           TRunCase{100, 250, false, true}));     // viewed

TEST_F(TempTableTest, UpdateAndDeleteAreRefusedAndChangeNothing) {
  Create(100);
  TVEXLockGuard lock(table->DatabaseLock());
  for (int32_t id = 1; id <= 3; ++id) ASSERT_TRUE(Append(id));
  // Record number 2 holds id 2.
  table->InternalSetRecNo(cursor, 2);
  ASSERT_EQ(table->GetRecordBuffer(cursor, grmCurrent), grrOK);
  const int32_t state = Records().TableState();
  // Changes Id in the buffer to 99, so a stored update would show in the walk.
  SetField<int32_t>(Fields(), cursor.Record, 0, 99);
  EXPECT_FALSE(table->UpdateRecord(cursor));
  EXPECT_FALSE(table->DeleteRecord(cursor));
  EXPECT_EQ(Records().TableState(), state);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(TempTableTest, BlobWrittenTwiceAppendsTwoCopiesAndTheFieldNamesTheSecond) {
  Create(100, true);
  TVEXLockGuard lock(table->DatabaseLock());
  cursor.Record = NullRecord(Fields());
  cursor.SetCurrentRecordBuffer(cursor.Record.data());
  auto write = [&](const std::string& value) VEX_NO_THREAD_SAFETY_ANALYSIS {
    // A write stream on field 2, the Data BLOB of this table.
    std::unique_ptr<TVEXStream> s = table->InternalCreateBlobStream(cursor, true, 2, bomWrite);
    s->Write(value.data(), static_cast<int32_t>(value.size()));
    s->SetModified(true);
    // Appends the stream's bytes to the BLOB file and puts their offset into the record's field.
    table->WriteBLOBFieldToRecordBuffer(cursor, 2, *s);
  };
  const std::string first(300, 'a');
  const std::string second = "the second value";
  write(first);
  const int64_t afterFirst = table->BLOBFile()->GetSize();
  // Each write adds one descriptor plus its bytes to the file.
  EXPECT_EQ(afterFirst, TVEXTemporaryTableData::kBLOBDescriptorSize + 300);
  write(second);
  EXPECT_EQ(table->BLOBFile()->GetSize(),
            afterFirst + TVEXTemporaryTableData::kBLOBDescriptorSize + int64_t(second.size()));
  // The field holds the offset where the second copy starts, which is the file size after the
  // first write.
  EXPECT_EQ(GetField<int64_t>(Fields(), cursor.Record, 2), afterFirst);
  SetField<int32_t>(Fields(), cursor.Record, 0, 1);
  ASSERT_TRUE(table->InsertRecord(cursor));
  cursor.Record = NullRecord(Fields());
  cursor.SetCurrentRecordBuffer(cursor.Record.data());
  cursor.FirstPosition = true;
  ASSERT_EQ(table->GetRecordBuffer(cursor, grmNext), grrOK);
  std::unique_ptr<TVEXStream> s = table->InternalCreateBlobStream(cursor, false, 2, bomRead);
  std::string read(static_cast<size_t>(s->GetSize()), '\0');
  s->Read(read.data(), static_cast<int32_t>(read.size()));
  EXPECT_EQ(read, second);

  // The same bytes directly, and copied into another record without
  // decompressing.
  TVEXPartialTemporaryBLOBDescriptor descriptor;
  uint8_t* data = nullptr;
  table->GetDirectBlobData(cursor, 2, cursor.Record.data(), descriptor, data);
  EXPECT_EQ(descriptor.UncompressedSize, int64_t(second.size()));
  std::vector<uint8_t> copy = NullRecord(Fields());
  table->SetDirectBlobData(cursor, 2, copy.data(), descriptor, data);
  // Freeing sets the data pointer back to null.
  table->FreeDirectBlobData(cursor, 2, cursor.Record.data(), descriptor, data);
  EXPECT_EQ(data, nullptr);
  EXPECT_FALSE(testing::IsFieldNull(copy, 2));
  // The copy's offset lies past afterFirst, so the copy went to a new place in the file.
  EXPECT_GT(GetField<int64_t>(Fields(), copy, 2), afterFirst);

  // A damaged offset is refused, not followed.
  SetField<int64_t>(Fields(), cursor.Record, 2, int64_t{1} << 40);
  EXPECT_THAT([&] { table->InternalCreateBlobStream(cursor, false, 2, bomRead); },
              RaisesNativeError(10141));
}

TEST(TempTable, AnIndexPastTheRamLimitLivesInThePageFileAndStaysWhole) {
  TVEXTemporaryDatabaseData db;
  TestSession session{&db};
  session.SetConnected(true);
  TestCursor cursor{session, "Sorted"};
  TVEXLockGuard lock(db.DatabaseLock());
  auto* table = static_cast<TVEXTemporaryTableData*>(db.FindOrCreateTableData(cursor));
  TVEXLockGuard tableLock(table->DatabaseLock());
  TVEXFieldDefs fields;
  ItemFields(fields, false);
  TVEXIndexDefs indexes;
  // A single index on Name, descending.
  TVEXIndexDef* byName = indexes.AddCreated();
  byName->Name = "ByName";
  rtl::TStringList names, dirs, cases;
  names.Add("Name");
  dirs.Add("DESC");
  cases.Add("CASE");
  byName->AssignByNames(names, dirs, cases);
  TVEXConstraintDefs constraints;
  {
    // Two RAM pages; the rest of the index goes to the file.
    os::ScopedAvailableMemory memory(2 * 4096 * 10);
    table->CreateTable(&cursor, fields, indexes, constraints);
  }
  // The page manager was sized while the memory setting applied, and it keeps that size
  // afterwards.
  ASSERT_EQ(table->TemporaryPageManager()->MaxMemoryPageCount(), 2);
  cursor.FieldDefs().Assign(table->FieldManager()->FieldDefs());
  const TVEXFieldDefs& defs = table->FieldManager()->FieldDefs();
  for (int32_t id = 0; id < 3000; ++id) {
    cursor.Record = NullRecord(defs);
    cursor.SetCurrentRecordBuffer(cursor.Record.data());
    SetField<int32_t>(defs, cursor.Record, 0, id);
    // 7919 shares no factor with 3000, so each name suffix from 0 to 2999 occurs once. The names
    // are therefore unique and not in insertion order.
    const std::string name = "name " + std::to_string(id * 7919 % 3000);
    std::memcpy(cursor.Record.data() + defs.GetDef(1)->MemoryOffset, name.c_str(), name.size() + 1);
    SetBitInBuffer(false, 1, cursor.Record.data());
    ASSERT_TRUE(table->InsertRecord(cursor));
  }
  EXPECT_TRUE(table->TemporaryPageManager()->HasPageFile());
  auto* index = static_cast<TVEXBTreeRecordIndex*>(
      table->IndexManager()->OpenIndex(table->IndexManager()->IndexDefs().GetDef(0)->ObjectID));
  EXPECT_NO_THROW(index->CheckIntegrity(0));
  std::vector<uint8_t> first(cursor.Record.size());
  TVEXNavigationInfo info;
  // Record 0 holds id 0, and id 0 * 7919 % 3000 is 0, giving the name "name 0".
  info.RecordID = TVEXTemporaryRecordManager::IDOf(0);
  info.RecordBuffer = first.data();
  table->RecordManager()->GetRecordBuffer(0, info);
  ASSERT_EQ(info.GetRecordResult, grrOK);
  EXPECT_EQ(index->GetRecNoByRecordID(0, info.RecordID, first.data()), 3000)
      << "descending by name, \"name 0\" comes last";
}

TEST(TempPageManager, PagesPastTheRamLimitLiveInAPageFile) {
  // A memory of three pages times 10 leaves room for three RAM pages.
  os::ScopedAvailableMemory memory(3 * 4096 * 10);
  TVEXTemporaryPageManager pm(false);
  ASSERT_EQ(pm.MaxMemoryPageCount(), 3);
  TVEXLockGuard lock(pm.DatabaseLock());
  for (int i = 0; i < 5; ++i) {
    TVEXPage* p = pm.AddPage(0, 12);
    EXPECT_EQ(p->PageNo(), i);
    // Pages 0 to 2 are kept in memory, and pages 3 and 4 go to the file.
    EXPECT_EQ(pm.IsMemoryPage(i), i < 3);
    // Each page is marked with i + 1 at byte 100, so each can be told apart when read back.
    p->PageData()[100] = static_cast<uint8_t>(i + 1);
    pm.PutPage(p);
  }
  EXPECT_TRUE(pm.HasPageFile()) << "the first page past the limit makes the file";
  pm.ApplyChanges(0);
  // The pages are read back after Close, from RAM and from the file.
  pm.Close();
  for (int i = 0; i < 5; ++i) {
    TVEXPage* p = pm.GetPage(0, i, kAnyPageType, false);
    EXPECT_EQ(p->PageData()[100], i + 1);
    pm.PutPage(p);
  }
  // RAM numbers are reused, file numbers are not.
  pm.RemovePage(0, 1);
  pm.RemovePage(0, 4);
  pm.ApplyChanges(0);
  TVEXPage* p = pm.AddPage(0, 12);
  // The page added after the removals gets number 5.
  EXPECT_EQ(p->PageNo(), 5);
  pm.PutPage(p);
  pm.ApplyChanges(0);
  // Five pages were added, two removed and one added, leaving four.
  EXPECT_EQ(pm.PageCount(), 4);
  TVEXPage missing(&pm);
  missing.SetPageNo(4);
  // Page 4 was removed, and reading it raises 10396.
  EXPECT_THAT([&] { pm.InternalReadPage(&missing); }, RaisesNativeError(10396));
}

TEST(TempDatabase, IsNamedTempAndHandsOutObjectIds) {
  TVEXTemporaryDatabaseData db;
  EXPECT_EQ(db.DatabaseName(), "TEMP");
  // Object ids start at 1 and go up by one for each call.
  EXPECT_EQ(db.GetNewObjectId(), 1);
  EXPECT_EQ(db.GetNewObjectId(), 2);
  TestSession session{&db};
  session.SetConnected(true);
  TestCursor cursor{session, "Empty"};
  TVEXLockGuard lock(db.DatabaseLock());
  auto* table = static_cast<TVEXTemporaryTableData*>(db.FindOrCreateTableData(cursor));
  TVEXLockGuard tableLock(table->DatabaseLock());
  TVEXFieldDefs none;
  TVEXIndexDefs indexes;
  TVEXConstraintDefs constraints;
  // Creating a table with no fields at all is refused with 10132.
  EXPECT_THAT([&] { table->CreateTable(&cursor, none, indexes, constraints); },
              RaisesNativeError(10132));
  // The table was never created, so asking for its record count raises 10133.
  EXPECT_THAT([&] { table->InternalGetRecordCount(cursor); }, RaisesNativeError(10133));
}

}  // namespace
}  // namespace vex
