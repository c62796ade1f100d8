/*
 * Implements the memory table: records live in a TVEXMemoryRecordManager, BLOB values in FBlobs
 * and index pages in the table's own page manager. Each record operation first checks the cursor's
 * buffer, then changes the record store and the index manager inside a TVEXTableChangeSet, and
 * puts the record store back through a ScopeFailure when the index step raises. Only after both
 * succeed do the BLOB stored-reference counts move and the change set commit. BLOB writes register
 * a new block, point the cursor's buffer at it and release the old one if no stored record names
 * it. The stored-record snapshot taken by ReadStoredRecord is what delete and update use to learn
 * which blocks the old row named.
 */
#include "storage/memory/VEXMemEngine.h"

#include <algorithm>
#include <cstring>

#include "foundation/VEXExcept.h"
#include "foundation/VEXMemory.h"
#include "foundation/VEXStream.h"
#include "foundation/VEXTypes.h"
#include "foundation/value/VEXConverts.h"
#include "storage/VEXSeams.h"
#include "storage/memory/VEXMemEngineSupport.h"

namespace vex {

// --- table data -------------------------------------------------------------

TVEXMemoryTableData::TVEXMemoryTableData(TVEXDatabaseData* aDatabaseData, int32_t AllocRecordsBy)
    : TVEXInProcessTableData(
          aDatabaseData, std::make_unique<TVEXMemoryPageManager>(&aDatabaseData->DatabaseLock())),
      FAllocRecordsBy(AllocRecordsBy) {
  // Every stream of a memory table stays in memory.
  SetDisableTempFiles(true);
}

// An empty function means FreeStorage releases no stores beyond the table's own.
TVEXMemoryTableData::~TVEXMemoryTableData() { FreeStorage({}); }

void TVEXMemoryTableData::CreateRecordManager() {
  // The old store is destroyed before the new one is built, so the two never exist at once.
  FRecordManager.reset();
  FRecordManager =
      std::make_unique<TVEXMemoryRecordManager>(GetRecordBufferSize(), FAllocRecordsBy);
}

void TVEXMemoryTableData::CreateFieldManager(TVEXFieldDefs& FieldDefs) {
  TVEXInProcessTableData::CreateFieldManager(FieldDefs);
  // The registry is rebuilt from the field manager's definitions after the base call has made
  // them, so the handle offsets follow the record layout in use.
  FBlobs.SetFields(FFieldManager->FieldDefs());
}

void TVEXMemoryTableData::CreateConstraintManager(TVEXConstraintDefs& ConstraintDefs) {
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    const TVEXConstraintType type = ConstraintDefs.GetDef(i)->ConstraintType;
    // The check runs before the base builds anything, so a rejected set leaves no constraint
    // manager behind; it relies on the order of the constraint type enumeration.
    if (type == ctFK || type > ctCheck) throw EVEXException(30040, "Not implemented yet");
  }
  TVEXInProcessTableData::CreateConstraintManager(ConstraintDefs);
}

void TVEXMemoryTableData::CreateTable(TVEXCursor* Cursor, TVEXFieldDefs& FieldDefs,
                                      TVEXIndexDefs& IndexDefs,
                                      TVEXConstraintDefs& ConstraintDefs) {
  // In design mode a table may be created without fields.
  if (FieldDefs.Count() == 0 && !DesignMode())
    throw EVEXException(10025, "Error creating table - no fields were specified");
  if (Cursor != nullptr) SetTableName(Cursor->TableName());
  // Passing an empty function means no extra store needs readying before the indexes are built.
  BuildTable(Cursor, FieldDefs, IndexDefs, ConstraintDefs, {});
}

void TVEXMemoryTableData::EmptyTable(TVEXCursor* /*Cursor*/) {
  // The cursor argument is ignored; the base empties the indexes without a cursor.
  TVEXTableData::EmptyTable(nullptr);
  FBlobs.ReleaseStored();
  if (FRecordManager) FRecordManager->Empty(kSystemSessionID);
  // The index-page changes made by emptying are applied under the system session id, outside any
  // transaction.
  OwnedPageManager()->ApplyChanges(kSystemSessionID);
}

int64_t TVEXMemoryTableData::GetBitmapRecNoByRecordID(TVEXPageItemID RecordID) {
  // A record id's page number is its slot, so the bitmap record number is simply the slot, for
  // example slot 7 gives 7.
  return int64_t{RecordID.PageNo};
}

TVEXPageItemID TVEXMemoryTableData::GetRecordIDByBitmapRecNo(int64_t RecNo) {
  // The number is cut to its low 32 bits, so 5 maps to {5, 0}, and so does 2^32 + 5.
  return {static_cast<int32_t>(static_cast<uint32_t>(RecNo)), 0};
}

// --- BLOBs ------------------------------------------------------------------

void TVEXMemoryTableData::WriteBLOBFieldToRecordBuffer(TVEXCursor& Cursor, int32_t FieldNo,
                                                       TVEXStream& BLOBStream) {
  // An unmodified stream leaves the field and its block untouched.
  if (!BLOBStream.Modified()) return;
  uint8_t* buffer = Cursor.CurrentRecordBuffer();
  if (buffer == nullptr) RaiseNilPointer(10018);
  // The old handle is read before anything changes, so it can be released after the buffer has
  // moved on.
  const uint32_t old = FBlobs.HandleOf(buffer, FieldNo);
  uint32_t handle = 0;
  // An empty stream keeps handle 0, so SetHandle sets the field's null bit instead of registering
  // a block.
  if (BLOBStream.GetSize() > 0) {
    TVEXCompressedBLOBStream& compressed = CompressedBLOBStreamOf(BLOBStream, 10117);
    const TVEXBLOBDescriptor& descriptor = compressed.BLOBDescriptor();
    std::vector<uint8_t> bytes =
        enginesupport::ReadWholeStream(compressed.CompressedStream(), 10117);
    // The stream's size goes into the header's UncompressedSize, and the whole inner compressed
    // stream becomes the payload, whatever its current position.
    handle = FBlobs.Add(TVEXMemoryBlobBlocks::MakeBlock(static_cast<int32_t>(descriptor.NumBlocks),
                                                        compressed.GetSize(), bytes.data(),
                                                        static_cast<int64_t>(bytes.size())));
  }
  FBlobs.SetHandle(buffer, FieldNo, handle);
  // Only now: the buffer no longer names the old value.
  FBlobs.ReleaseIfUnstored(old);
}

void TVEXMemoryTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
  if (!FBlobs.HasBlobFields() || RecordBuffer == nullptr) return;
  // A field that is already null has nothing to clear.
  if (GetBitFromBuffer(FieldNo, RecordBuffer)) return;
  const uint32_t handle = FBlobs.HandleOf(RecordBuffer, FieldNo);
  // A non-null field must carry a handle, so a field that is not null but holds 0 raises.
  if (handle == 0) RaiseNilPointer(10118);
  FBlobs.SetHandle(RecordBuffer, FieldNo, 0);
  FBlobs.ReleaseIfUnstored(handle);
}

std::unique_ptr<TVEXStream> TVEXMemoryTableData::InternalCreateBlobStream(
    TVEXCursor& Cursor, bool /*ToInsert*/, int32_t FieldNo, TVEXBLOBOpenMode OpenMode) {
  TVEXBLOBDescriptor descriptor = NewBLOBDescriptor(FieldNo, 10112);
  if (descriptor.BlockSize == 0) throw EVEXException(10420, "Stream block size = 0 is not allowed");
  // The value is copied into a private carrier, so writing to the returned stream never changes a
  // registered block.
  auto carrier = std::make_unique<TVEXTemporaryStream>(true);
  const uint8_t* buffer = Cursor.CurrentRecordBuffer();
  // Opening with bomWrite, without a buffer or on a null field gives a new empty stream, created
  // with ToCreate true.
  const bool empty = OpenMode == bomWrite || buffer == nullptr || GetBitFromBuffer(FieldNo, buffer);
  if (!empty) {
    const uint8_t* block = FBlobs.Find(FBlobs.HandleOf(buffer, FieldNo));
    if (block == nullptr) RaiseNilPointer(10112);
    // The payload size is the block size minus the 12 header bytes; a 112-byte block holds 100
    // payload bytes.
    const int64_t size =
        MemoryManager->GetMemoryBufferSize(block) - TVEXMemoryBlobBlocks::kBlockHeaderSize;
    enginesupport::WriteWholeBuffer(*carrier, block + TVEXMemoryBlobBlocks::kBlockHeaderSize, size,
                                    10112);
    // The carrier is rewound after filling so the compressed stream reads the payload from its
    // start.
    carrier->Seek(0, rtl::soFromBeginning);
    int32_t numBlocks;
    std::memcpy(&numBlocks, block, 4);
    std::memcpy(&descriptor.UncompressedSize, block + 4, 8);
    // The descriptor built from the field definition is completed from the block header, so the
    // stream knows the stored value's shape.
    descriptor.NumBlocks = numBlocks;
  }
  auto stream =
      std::make_unique<TVEXOwningCompressedBLOBStream>(std::move(carrier), descriptor, empty);
  return MakeEngineBLOBStream(std::move(stream), Cursor, OpenMode, FieldNo);
}

void TVEXMemoryTableData::GetDirectBlobData(TVEXCursor& /*Cursor*/, int32_t FieldNo,
                                            uint8_t* RecordBuffer,
                                            TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                            uint8_t*& pBlobData) {
  // Both outputs are reset first, so a null field reports an empty descriptor and no data.
  BLOBDescriptor = {};
  pBlobData = nullptr;
  if (RecordBuffer == nullptr || GetBitFromBuffer(FieldNo, RecordBuffer)) return;
  const uint8_t* block = FBlobs.Find(FBlobs.HandleOf(RecordBuffer, FieldNo));
  if (block == nullptr) RaiseNilPointer(10511);
  std::memcpy(&BLOBDescriptor.NumBlocks, block, 4);
  std::memcpy(&BLOBDescriptor.UncompressedSize, block + 4, 8);
  BLOBDescriptor.CompressedSize =
      MemoryManager->GetMemoryBufferSize(block) - TVEXMemoryBlobBlocks::kBlockHeaderSize;
  // An empty payload allocates nothing and leaves pBlobData null.
  if (BLOBDescriptor.CompressedSize == 0) return;
  // The caller gets its own copy from the memory manager and is expected to return it through
  // FreeDirectBlobData.
  pBlobData = static_cast<uint8_t*>(MemoryManager->GetMem(BLOBDescriptor.CompressedSize));
  std::memcpy(pBlobData, block + TVEXMemoryBlobBlocks::kBlockHeaderSize,
              static_cast<size_t>(BLOBDescriptor.CompressedSize));
}

void TVEXMemoryTableData::SetDirectBlobData(TVEXCursor& /*Cursor*/, int32_t FieldNo,
                                            uint8_t* RecordBuffer,
                                            TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                            uint8_t*& pBlobData) {
  if (RecordBuffer == nullptr) RaiseNilPointer(10511);
  const uint32_t old = FBlobs.HandleOf(RecordBuffer, FieldNo);
  uint32_t handle = 0;
  // A CompressedSize of 0 or less stores nothing and leaves the field null.
  if (BLOBDescriptor.CompressedSize > 0) {
    if (pBlobData == nullptr) RaiseNilPointer(10511);
    // MakeBlock copies pBlobData, so the caller's buffer stays the caller's to free.
    handle = FBlobs.Add(TVEXMemoryBlobBlocks::MakeBlock(BLOBDescriptor.NumBlocks,
                                                        BLOBDescriptor.UncompressedSize, pBlobData,
                                                        BLOBDescriptor.CompressedSize));
  }
  FBlobs.SetHandle(RecordBuffer, FieldNo, handle);
  FBlobs.ReleaseIfUnstored(old);
}

// --- records ----------------------------------------------------------------

TVEXMemBlock TVEXMemoryTableData::ReadStoredRecord(TVEXPageItemID RecordID) const {
  TVEXMemoryRecordManager& records = *MemoryRecordManager();
  // A slot that is no longer live gives an empty block, which callers read as a record deleted
  // meanwhile.
  if (!records.IsLiveSlot(RecordID.PageNo)) return {};
  // At least one byte is allocated, so a zero record size still yields a non-empty block that
  // callers can test.
  TVEXMemBlock copy = TVEXMemBlock::GetMem(std::max(records.RecordBufferSize(), 1));
  TVEXNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = RecordID;
  info.RecordBuffer = copy.As<uint8_t>();
  // The copy is read under the system session, independent of the cursor's own buffer and any
  // edits in it.
  records.GetRecordBuffer(kSystemSessionID, info);
  if (info.GetRecordResult != grrOK) return {};
  return copy;
}

bool TVEXMemoryTableData::InsertRecord(TVEXCursor& Cursor) {
  TVEXMemoryRecordManager& records = Records(10010);
  uint8_t* buffer = Cursor.CurrentRecordBuffer();
  if (buffer == nullptr) RaiseNilPointer(10018);
  // Handles are checked before anything changes, so a stale handle raises with the record store
  // untouched.
  FBlobs.CheckHandles(buffer, 10112);
  const int32_t sessionID = Cursor.GetSessionID();
  TVEXTableChangeSet changes(*this, &Cursor);
  TVEXPageItemID recordID{-1, 0};
  if (!records.AddRecord(sessionID, buffer, recordID)) return false;
  // The record store fills only the slot, and the item number of a memory record id is always 0.
  recordID.PageItemNo = 0;
  const TVEXPageItemID before = Cursor.CurrentRecordID;
  // The index manager reads the new record's id from the cursor, so it is set before indexing and
  // put back by the undo.
  Cursor.CurrentRecordID = recordID;
  {
    // Design note 3: indexes that refuse the record take it out again.
    ScopeFailure undo([&] {
      TVEXPageItemID gone = recordID;
      records.DeleteRecord(sessionID, gone);
      Cursor.CurrentRecordID = before;
    });
    if (enginesupport::HasActiveBitmap(Cursor))
      enginesupport::ShowOrHide(Cursor, recordID, IsRecordInView(Cursor));
    FIndexManager->InsertRecord(Cursor);
  }
  // The stored-reference counts rise only once the record store and the indexes both hold the
  // record.
  FBlobs.AddStoredRefs(buffer);
  Cursor.FirstPosition = false;
  Cursor.LastPosition = false;
  changes.Commit();
  return true;
}

bool TVEXMemoryTableData::DeleteRecord(TVEXCursor& Cursor) {
  TVEXMemoryRecordManager& records = Records(10013);
  const int32_t sessionID = Cursor.GetSessionID();
  TVEXPageItemID recordID = Cursor.CurrentRecordID;
  // The stored image, not the cursor's buffer, names the blocks to release, because the buffer may
  // hold unposted edits.
  TVEXMemBlock stored = ReadStoredRecord(recordID);
  // A record deleted meanwhile through another cursor: nothing to do.
  if (!stored) return false;
  TVEXTableChangeSet changes(*this, &Cursor);
  // The neighbour is found while the record still exists, so the cursor can land next to it
  // afterwards.
  const enginesupport::TNeighbour neighbour = enginesupport::FindNeighbour(*this, Cursor);
  const TVEXPageItemID deletedID = recordID;
  // The table state is captured before the delete so HideDeleted can tell whether the cursor's
  // bitmap was in step with it.
  const int32_t stateBefore = records.TableState();
  FIndexManager->DeleteRecord(Cursor);
  if (!records.DeleteRecord(sessionID, recordID)) {
    // When the record store refuses, the record is put back into the indexes it was just removed
    // from.
    FIndexManager->InsertRecord(Cursor);
    return false;
  }
  FBlobs.ReleaseStoredRefs(stored.As<uint8_t>());
  enginesupport::HideDeleted(Cursor, deletedID, stateBefore, records.TableState());
  enginesupport::LandOnNeighbour(Cursor, neighbour);
  changes.Commit();
  return true;
}

bool TVEXMemoryTableData::UpdateRecord(TVEXCursor& Cursor) {
  TVEXMemoryRecordManager& records = Records(10014);
  uint8_t* buffer = Cursor.CurrentRecordBuffer();
  if (buffer == nullptr) RaiseNilPointer(10017);
  const int32_t sessionID = Cursor.GetSessionID();
  const TVEXPageItemID recordID = Cursor.CurrentRecordID;
  TVEXMemBlock stored = ReadStoredRecord(recordID);
  if (!stored) return false;
  // The stored image is read first, so an update of a record deleted meanwhile returns false
  // before the handles are checked.
  FBlobs.CheckHandles(buffer, 10112);
  TVEXTableChangeSet changes(*this, &Cursor);
  // The index manager is called before the record store changes, with true, and again after it,
  // with false.
  FIndexManager->UpdateRecord(Cursor, true);
  if (!records.UpdateRecord(sessionID, buffer, recordID)) return false;
  {
    // If the second index call raises, the stored image is written back over the new one.
    ScopeFailure undo([&] { records.UpdateRecord(sessionID, stored.As<uint8_t>(), recordID); });
    FIndexManager->UpdateRecord(Cursor, false);
  }
  // The new image's blocks gain a name before the old image's lose one, so a
  // value both name survives.
  FBlobs.AddStoredRefs(buffer);
  FBlobs.ReleaseStoredRefs(stored.As<uint8_t>());
  if (enginesupport::HasActiveBitmap(Cursor))
    enginesupport::ShowOrHide(Cursor, recordID, IsRecordInView(Cursor));
  changes.Commit();
  return true;
}

// --- navigation and record numbers -----------------------------------------

void TVEXMemoryTableData::InternalSetRecNo(TVEXCursor& Cursor, int64_t RecNo) {
  // RecNo counts from 1, so RecNo 1 asks for the store's record number 0.
  const int32_t slot = Records(10074).RecNoToRecordID(RecNo - 1);
  // A negative slot means no such record, and the cursor keeps its position.
  if (slot < 0) return;
  Cursor.CurrentRecordID = {slot, 0};
  Cursor.FirstPosition = false;
  Cursor.LastPosition = false;
}

int64_t TVEXMemoryTableData::InternalGetRecNo(TVEXCursor& Cursor) {
  return Records(10033).RecordIDToRecNo(Cursor.CurrentRecordID.PageNo);
}

int64_t TVEXMemoryTableData::InternalGetRecordCount(TVEXCursor& /*Cursor*/) {
  return Records(10009).RecordCount();
}

int64_t TVEXMemoryTableData::LastAutoincValue(int32_t FieldNo, TVEXBaseSession& Session) {
  // A table without a field manager answers 0.
  return FFieldManager ? FFieldManager->GetLastAutoinc(Session, FieldNo) : 0;
}

// --- database data ----------------------------------------------------------

TVEXMemoryDatabaseData::TVEXMemoryDatabaseData() : TVEXInProcessDatabaseData("MEMORY") {}

std::unique_ptr<TVEXTableData> TVEXMemoryDatabaseData::NewTableData() {
  // Each memory table starts with an allocation step of 1000 record slots.
  return std::make_unique<TVEXMemoryTableData>(this, 1000);
}

}  // namespace vex
