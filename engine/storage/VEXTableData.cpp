/*
 * The engine-independent half of a table's data, which the memory, temporary and disk engines
 * build on. It fills the field, index and constraint managers from definitions whose object ids
 * are drawn from the database. It keeps the list of cursors that have the table open, and that
 * list blocks renaming and (outside design mode) deleting. Index DDL goes through the index
 * manager, with non-temporary indexes mirrored as constraints. TVEXTableOperation takes the
 * database lock and then opens a TVEXTableChangeSet, which cancels the session's changes on
 * destruction unless Commit ran first.
 */
#include "storage/VEXTableData.h"

#include <algorithm>
#include <atomic>

#include "foundation/VEXExcept.h"
#include "foundation/value/VEXConverts.h"
#include "rtl/Lists.h"
#include "storage/VEXDatabaseData.h"
#include "storage/btree/VEXBTreeKeys.h"

namespace vex {

namespace {
// Atomic so that DesignMode and SetDesignMode may be called from any thread without a lock; both
// use the default sequentially consistent ordering.
std::atomic<bool> GDesignMode{false};
}  // namespace

bool DesignMode() { return GDesignMode.load(); }
void SetDesignMode(bool Value) { GDesignMode.store(Value); }

TVEXTableData::TVEXTableData(TVEXDatabaseData* aDatabaseData)
    : FDatabaseData(aDatabaseData), FDatabaseLock(aDatabaseData->DatabaseLock()) {}

TVEXTableData::~TVEXTableData() {
  // The open index objects go first: closing one may still read the fields
  // and records it indexes.
  FIndexManager.reset();
  FConstraintManager.reset();
  FFieldManager.reset();
  FRecordManager.reset();
}

int32_t TVEXTableData::GetNewObjectId() { return FDatabaseData->GetNewObjectId(); }

// One database call per definition, in index order, so ids rise with collection position; an empty
// collection draws none.
void TVEXTableData::AssignNewObjectIds(TVEXMetaObjectDefs& Defs) {
  for (int32_t i = 0; i < Defs.Count(); ++i) Defs.GetDef(i)->ObjectID = GetNewObjectId();
}

int32_t TVEXTableData::GetRecordBufferSize() const {
  // A missing field manager and an empty field list count alike, but only the first yields 0 at
  // design time; an empty list still asks its definitions for their size.
  const bool hasFields = FFieldManager != nullptr && FFieldManager->FieldDefs().Count() > 0;
  if (!hasFields && !DesignMode())
    throw EVEXException(10131, "Error creating table - no fields were specified");
  return FFieldManager != nullptr ? FFieldManager->FieldDefs().GetMemoryRecordBufferSize() : 0;
}

void TVEXTableData::CreateFieldManager(TVEXFieldDefs& FieldDefs) {
  // Ids are drawn before Assign so the copies the manager keeps carry them; offsets are
  // recalculated on the assigned list before the autoincrement counters start.
  AssignNewObjectIds(FieldDefs);
  FFieldManager->FieldDefs().Assign(FieldDefs);
  FFieldManager->RecalcFieldOffsets();
  FFieldManager->InitLastAutoIncValues();
}

void TVEXTableData::CreateIndexManager(TVEXIndexDefs& IndexDefs) {
  AssignNewObjectIds(IndexDefs);
  FIndexManager->CreateIndexDefs(IndexDefs);
}

void TVEXTableData::CreateConstraintManager(TVEXConstraintDefs& ConstraintDefs) {
  AssignNewObjectIds(ConstraintDefs);
  // Every type is checked before any definition is touched, so a rejected collection leaves the
  // manager unchanged, although its object ids were already drawn at the line above.
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    const TVEXConstraintType type = ConstraintDefs.GetDef(i)->ConstraintType;
    if (type == ctFK || type > ctCheck) throw EVEXException(30058, "Not implemented yet");
  }
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    TVEXConstraintDef* def = ConstraintDefs.GetDef(i);
    // Only these three constraint classes receive the table name; a definition of any other class
    // is passed on as it came.
    if (auto* notNull = dynamic_cast<TVEXConstraintDefNotNull*>(def))
      notNull->TableName = FTableName;
    else if (auto* check = dynamic_cast<TVEXConstraintDefCheck*>(def))
      check->TableName = FTableName;
    else if (auto* unique = dynamic_cast<TVEXConstraintDefUnique*>(def))
      unique->TableName = FTableName;
  }
  // Linking and auto-naming work on the definitions just set, so this order is kept.
  FConstraintManager->SetConstraintDefs(ConstraintDefs);
  FConstraintManager->LinkObjectIds();
  FConstraintManager->FillConstraintAutoNames();
}

void TVEXTableData::InitCursorBuffers(TVEXCursor& Cursor) {
  const TVEXFieldDefs* fields = FFieldManager ? &FFieldManager->FieldDefs() : nullptr;
  Cursor.SetFieldValuesOffset(
      fields != nullptr && fields->Count() > 0 ? fields->GetDef(0)->MemoryOffset : 0);
  Cursor.SetRecordSize(GetRecordBufferSize());
}

void TVEXTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
  // Inside a transaction the change set waits for the database's commit or rollback, so apply and
  // cancel do nothing here.
  if (InTransaction || FPageManager == nullptr) return;
  FPageManager->ApplyChanges(SessionID);
}

void TVEXTableData::CancelChanges(int32_t SessionID, bool InTransaction) {
  if (InTransaction || FPageManager == nullptr) return;
  FPageManager->CancelChanges(SessionID);
}

// The parameter DesignMode hides the global function of that name; the cursor plays no part in the
// check.
void TVEXTableData::DeleteTable(TVEXCursor* /*Cursor*/, bool DesignMode) {
  if (!DesignMode && !FCursorList.empty())
    throw EVEXException(20017, "Cannot delete table '%s'. Table is open by another dataset",
                        FTableName);
}

void TVEXTableData::EmptyTable(TVEXCursor* Cursor) {
  if (FFieldManager) FFieldManager->InitLastAutoIncValues();
  // Without a cursor the indexes are emptied in the system session.
  EmptyAllIndexes(Cursor != nullptr ? Cursor->GetSessionID() : kSystemSessionID);
}

void TVEXTableData::RenameTable(std::string_view NewTableName, TVEXCursor* /*Cursor*/) {
  if (!FCursorList.empty())
    throw EVEXException(10150, "Cannot rename table '%s'. Table is open by another dataset",
                        FTableName);
  // No check against other table names is made here.
  FTableName = NewTableName;
}

void TVEXTableData::OpenTable(TVEXCursor& Cursor) {
  // Opening twice with the same cursor is ignored, so each cursor appears once; CloseTable of an
  // unregistered cursor erases nothing.
  if (std::find(FCursorList.begin(), FCursorList.end(), &Cursor) == FCursorList.end())
    FCursorList.push_back(&Cursor);
}

void TVEXTableData::CloseTable(TVEXCursor& Cursor) { std::erase(FCursorList, &Cursor); }

void TVEXTableData::RenameField(std::string_view FieldName, std::string_view NewFieldName) {
  TVEXFieldDefs& fields = FFieldManager->FieldDefs();
  TVEXFieldDef* def = fields.GetFieldDefByName(FieldName);
  if (def == nullptr) throw EVEXException(30343, "Field '%s' not found", std::string(FieldName));
  if (fields.GetDefByName(NewFieldName) != nullptr)
    throw EVEXException(30344, "Cannot rename field '%s'. Field '%s' already exists",
                        std::string(FieldName), std::string(NewFieldName));
  def->Name = NewFieldName;
  // The index columns take the name as the field stored it, not NewFieldName as passed, so both
  // carry the same possibly shortened text.
  if (FIndexManager) FIndexManager->RenameField(FieldName, def->Name.str());
}

void TVEXTableData::AddIndex(TVEXIndexDef& IndexDef, TVEXCursor& Cursor) {
  TVEXMemBlock pos = Cursor.SavePosition();
  // Runs on normal return and on an exception from CreateIndex or AddConstraintFromIndex alike.
  ScopeExit restore([&] { Cursor.RestorePosition(pos); });
  FIndexManager->CreateIndex(&Cursor, IndexDef);
  // Reached only after the index was built, so a failed build adds no constraint.
  if (!IndexDef.Temporary && !Cursor.Temporary())
    FConstraintManager->AddConstraintFromIndex(IndexDef);
}

void TVEXTableData::DeleteIndex(int32_t IndexID, TVEXCursor* Cursor) {
  int32_t sessionID = kSystemSessionID;
  if (Cursor != nullptr) {
    // The definition is read before DropIndex removes it; an unknown id skips the constraint step
    // and leaves DropIndex to handle the id.
    const auto* def =
        static_cast<const TVEXIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
    if (def != nullptr && !def->Temporary && !Cursor->Temporary())
      FConstraintManager->DeleteConstraintForIndexID(IndexID);
    sessionID = Cursor->GetSessionID();
  }
  FIndexManager->DropIndex(sessionID, IndexID);
}

// The base keeps no BLOB cache and no BLOB storage, so the BLOB hooks from here on do nothing or
// answer that they cannot.
void TVEXTableData::ClearBlobsCacheInRecordBuffer(uint8_t* /*Buffer*/) {}

void TVEXTableData::ClearBLOBFieldInRecordBuffer(uint8_t* /*RecordBuffer*/, int32_t /*FieldNo*/) {}

bool TVEXTableData::BindBLOBField(TVEXCursor& /*Cursor*/, int32_t /*FieldNo*/,
                                  const uint8_t* /*Data*/, int64_t /*Count*/) {
  return false;
}

bool TVEXTableData::ReadDirectBlobPieces(TVEXCursor& /*Cursor*/, int32_t /*FieldNo*/,
                                         uint8_t* /*RecordBuffer*/, TVEXBlobPieceSink& /*Sink*/) {
  return false;
}

std::unique_ptr<TVEXBlobPieceSink> TVEXTableData::DirectBlobSink(TVEXCursor& /*Cursor*/,
                                                                 int32_t /*FieldNo*/,
                                                                 uint8_t* /*RecordBuffer*/) {
  return nullptr;
}

void TVEXTableData::ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
  // The loop index is the field number handed to ClearBLOBFieldInRecordBuffer; without BLOB fields
  // no definition is visited.
  if (!FFieldManager || !FFieldManager->BlobFieldsPresent()) return;
  const TVEXFieldDefs& fields = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    if (IsBLOBBaseFieldType(fields.GetDef(i)->BaseFieldType))
      ClearBLOBFieldInRecordBuffer(RecordBuffer, i);
  }
}

int64_t TVEXTableData::LastAutoincValue(int32_t /*FieldNo*/, TVEXBaseSession& /*Session*/) {
  return 0;
}

void TVEXTableData::Rollback(int32_t SessionID) { RebuildTemporaryIndexes(SessionID); }

bool TVEXTableData::IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID,
                                             const uint8_t* NewRecordBuffer,
                                             const uint8_t* OldRecordBuffer, bool ToInsert,
                                             TVEXPageItemID /*CurrentRecordID*/) {
  // An empty table cannot hold a duplicate, so the index is not even opened.
  if (!FRecordManager || FRecordManager->RecordCount() <= 0) return false;
  TVEXIndex* index = FIndexManager->OpenIndex(IndexID);
  return ToInsert ? !index->CanInsertRecord(SessionID, NewRecordBuffer)
                  : !index->CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
}

void TVEXTableData::EmptyIndex(int32_t IndexID, int32_t SessionID) {
  // Takes the lock itself, so callers may or may not hold it.
  TVEXLockGuard lock(DatabaseLock());
  FIndexManager->EmptyIndex(SessionID, IndexID);
}

void TVEXTableData::DeleteAllIndexes(TVEXCursor* Cursor) {
  // Count is read again on every pass: each DeleteIndex must remove the first definition, or the
  // loop never ends.
  TVEXIndexDefs& defs = FIndexManager->IndexDefs();
  while (defs.Count() > 0) DeleteIndex(defs.GetDef(0)->ObjectID, Cursor);
}

void TVEXTableData::EmptyAllIndexes(int32_t SessionID) {
  if (FIndexManager) FIndexManager->EmptyAllIndexes(SessionID);
}

std::string TVEXTableData::FindOrCreateIndex(TVEXCursor& Cursor,
                                             const rtl::TStringList& FieldNamesList,
                                             const rtl::TStringList& AscDescList,
                                             const rtl::TStringList& CaseSensitivityList,
                                             bool& IsCreated) {
  {
    // Design note 8: an index found changes nothing.
    TVEXLockGuard lock(DatabaseLock());
    // -1 means no index serves the lists; an id without a definition also falls through to the
    // creating path below.
    const int32_t found =
        FIndexManager->FindIndex(&FieldNamesList, &AscDescList, &CaseSensitivityList,
                                 Cursor.GetSessionID(), Cursor.GetFieldDefs());
    if (const auto* def = found == -1 ? nullptr
                                      : static_cast<const TVEXIndexDef*>(
                                            FIndexManager->IndexDefs().GetDefByObjectId(found))) {
      IsCreated = false;
      return def->Name.str();
    }
  }
  // Destroyed in reverse: the cursor goes back, then a failed change set is
  // cancelled and the lock released.
  TVEXTableOperation operation(*this, Cursor);
  TVEXMemBlock pos = Cursor.SavePosition();
  ScopeExit restore([&] { Cursor.RestorePosition(pos); });
  const int32_t indexID = FIndexManager->FindOrCreateIndex(Cursor, FieldNamesList, AscDescList,
                                                           CaseSensitivityList, IsCreated);
  const auto* def =
      static_cast<const TVEXIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(indexID));
  // Raising here, before Commit, lets the operation cancel the change set on the way out.
  if (def == nullptr) throw EVEXException(10324, "Cannot find index by ID = %d", indexID);
  // The name is copied before Commit so the answer does not depend on the definition afterwards.
  std::string name = def->Name.str();
  operation.Commit();
  return name;
}

bool TVEXTableData::IndexExists(TVEXCursor& Cursor, const rtl::TStringList& FieldNamesList,
                                const rtl::TStringList& AscDescList,
                                const rtl::TStringList& CaseSensitivityList) {
  TVEXLockGuard lock(DatabaseLock());
  return FIndexManager->IsIndexExists(&FieldNamesList, &AscDescList, &CaseSensitivityList,
                                      Cursor.GetSessionID(), Cursor.GetFieldDefs());
}

void TVEXTableData::RebuildTemporaryIndexes(int32_t SessionID) {
  if (!FIndexManager) return;
  // A copy: a rebuild scans the table through cursors, which may open or close
  // on the way.
  const std::vector<TVEXCursor*> cursors = FCursorList;
  for (TVEXCursor* cursor : cursors) {
    if (cursor->GetSessionID() != SessionID) continue;
    bool isChanged = false;
    FIndexManager->SynchronizeTemporaryIndexes(*cursor, isChanged);
  }
}

// The caller holds the table's lock for the change set's whole life.
TVEXTableChangeSet::~TVEXTableChangeSet() {
  // After a successful Commit the destructor leaves the changes alone.
  if (FDone) return;
  // A destructor must not throw, so a failing cancel is reported instead.
  try {
    FTable.CancelChanges(FSessionID, FInTransaction);
  } catch (const std::exception& e) {
    ReportReleaseFault(e);
  }
}

void TVEXTableChangeSet::Commit() {
  FTable.ApplyChanges(FSessionID, FInTransaction);
  // FDone is set only after ApplyChanges returns, so an apply that throws leaves it false and the
  // destructor cancels.
  FDone = true;
}

TVEXTableOperation::TVEXTableOperation(TVEXTableData& Table, int32_t SessionID, bool InTransaction)
    : FTable(Table) {
  // The lock is taken before the change set exists, so the set is always created and cancelled
  // under it.
  FTable.Lock();
  FChanges.emplace(Table, SessionID, InTransaction);
}

TVEXTableOperation::~TVEXTableOperation() {
  // The change set is destroyed first, so any cancel runs while the lock is still held.
  FChanges.reset();
  FTable.Unlock();
}

namespace {
// Const and non-const forms of one check: any position that is not a B-tree key path raises 10425
// instead of being cast.
const TVEXKeyPath& AsKeyPath(const TVEXIndexPosition& IndexPos) {
  const auto* path = dynamic_cast<const TVEXKeyPath*>(&IndexPos);
  if (path == nullptr) RaiseNilPointer(10425);
  return *path;
}
TVEXKeyPath& AsKeyPath(TVEXIndexPosition& IndexPos) {
  auto* path = dynamic_cast<TVEXKeyPath*>(&IndexPos);
  if (path == nullptr) RaiseNilPointer(10425);
  return *path;
}
}  // namespace

int64_t TVEXTableData::GetBitmapRecNoByIndexPos(int32_t IndexID,
                                                const TVEXIndexPosition& IndexPos) {
  TVEXIndex* index = FIndexManager->OpenIndex(IndexID);
  // The key path reads its entry numbers as digits in a base derived from the index's page
  // capacity, so the index is opened first to get it.
  return AsKeyPath(IndexPos).GetBitmapRecNoByIndexPosition(index->GetMaxEntriesPerPage());
}

void TVEXTableData::GetIndexPosByBitmapRecNo(int32_t IndexID, TVEXIndexPosition& IndexPos,
                                             int64_t BitmapRecNo) {
  TVEXIndex* index = FIndexManager->OpenIndex(IndexID);
  AsKeyPath(IndexPos).FillItemsByBitmapRecNo(BitmapRecNo, index->GetMaxEntriesPerPage());
}

bool TVEXTableData::InitRecordBitmap(TVEXRecordBitmap& Bitmap, int32_t IndexID) {
  Bitmap.Clear();
  Bitmap.SetTableState(FRecordManager->TableState());
  // IndexID -1 means physical order, giving a bitmap that is not index-based.
  Bitmap.SetIndexBased(IndexID != -1);
  return Bitmap.IndexBased();
}

}  // namespace vex
