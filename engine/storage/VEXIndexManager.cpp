/*
 * Implements the base record manager's batch read, the default methods of the abstract index, and
 * the index manager of one table. The abstract index's equality look-ups and range walks are all
 * built on its FindRecord with a fresh search state. The manager keeps definitions in FIndexDefs
 * and open index objects in FOpenIndexList. Objects come from FIndexFactory and are opened lazily
 * by OpenIndex, so every record change walks the definitions in order, opens each index, passes
 * the change on and advances that definition's TableState. GetRecordBuffer steps a cursor along
 * one index, first deciding from a reread or the position cache whether the record it stands on
 * still exists.
 */
#include "storage/VEXIndexManager.h"

#include <cstring>
#include <utility>

#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXStream.h"
#include "rtl/CodePage.h"
#include "rtl/Lists.h"
#include "storage/search/VEXScanConditions.h"

namespace vex {

namespace {

// Raised wherever an index id has no definition in FIndexDefs.
[[noreturn]] void RaiseIndexNotFound() { throw EVEXException(20018, "Index not found"); }

}  // namespace

// --- Record manager ----------------------------------------------------------

int32_t TVEXBaseRecordManager::GetRecordBuffers(int32_t SessionID, const TVEXPageItemID* RecordIDs,
                                                uint8_t* const* Buffers, int32_t Count,
                                                TVEXGetRecordResult& Stopped) {
  // Stopped starts as grrOK so a run that reads every record reports success. Example: Count 3 and
  // the second read gives grrEOF returns 1 with Stopped grrEOF.
  Stopped = grrOK;
  for (int32_t i = 0; i < Count; ++i) {
    // A fresh info per read leaves FirstPosition and LastPosition false, so grmCurrent reads
    // exactly RecordIDs[i].
    TVEXNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.RecordID = RecordIDs[i];
    info.RecordBuffer = Buffers[i];
    GetRecordBuffer(SessionID, info);
    if (info.GetRecordResult != grrOK) {
      Stopped = info.GetRecordResult;
      return i;
    }
  }
  return Count;
}

// --- Abstract index ----------------------------------------------------------

TVEXIndex::TVEXIndex(TVEXBaseIndexManager* aIndexManager) : FIndexManager(aIndexManager) {}

TVEXIndex::~TVEXIndex() = default;

void TVEXIndex::CreateIndex(TVEXManagerCursor* /*Cursor*/, TVEXIndexDef& aIndexDef) {
  // When aIndexDef is this object's own definition, replacing FIndexDef would destroy the object
  // the caller still refers to. The copy is complete before the swap, so a throwing Assign leaves
  // the old definition in place.
  if (&aIndexDef == FIndexDef.get()) return;
  auto copy = std::make_unique<TVEXIndexDef>();
  copy->Assign(aIndexDef);
  FIndexDef = std::move(copy);
}

void TVEXIndex::OpenIndex(const TVEXIndexDef& aIndexDef) {
  // Same self-reference guard as in CreateIndex.
  if (&aIndexDef == FIndexDef.get()) return;
  auto copy = std::make_unique<TVEXIndexDef>();
  copy->Assign(aIndexDef);
  FIndexDef = std::move(copy);
}

void TVEXIndex::VisitRangeRuns(int32_t SessionID, bool GoForward,
                               const TVEXScanSearchCondition* StartScanCondition,
                               const TVEXScanSearchCondition* EndScanCondition,
                               uint8_t* RecordBuffer,
                               const std::function<bool(const TVEXPageItemID*, int32_t)>& Visit) {
  // Each id is passed by the address of the lambda's parameter, valid only during that call of
  // Visit.
  VisitRange(SessionID, GoForward, StartScanCondition, EndScanCondition, RecordBuffer,
             [&Visit](TVEXPageItemID RecordID) { return Visit(&RecordID, 1); });
}

bool TVEXIndex::FindFirstEqual(int32_t SessionID, const TVEXScanSearchCondition& Key,
                               TVEXPageItemID& RecordID) {
  // A new search state and Restart true, so no state of an earlier scan leaks in. Key bounds both
  // ends, and no record buffer is filled.
  std::unique_ptr<TVEXIndexSearchInfo> search = CreateSearchInfo();
  return FindRecord(SessionID, true, true, &Key, &Key, nullptr, RecordID, *search);
}

void TVEXIndex::FindFirstEquals(int32_t SessionID, const TVEXScanSearchCondition& Key,
                                uint8_t* const* KeyRecordBuffers, int32_t Count,
                                TVEXPageItemID* RecordIDs, uint8_t* const* /*Records*/,
                                int32_t /*RecordSize*/, uint8_t* Read) {
  // Key is const, so a local copy takes every field but KeyRecordBuffer, which is set anew for
  // each key.
  TVEXScanSearchCondition key;
  key.Condition = Key.Condition;
  key.KeyRecordBufferSize = Key.KeyRecordBufferSize;
  key.KeyFieldCount = Key.KeyFieldCount;
  key.IndexID = Key.IndexID;
  key.PartialCompare = Key.PartialCompare;
  for (int32_t i = 0; i < Count; ++i) {
    key.KeyRecordBuffer = KeyRecordBuffers[i];
    // PageNo -1 marks a key without a record. Read[i] stays 0 because the base reads no record.
    if (!FindFirstEqual(SessionID, key, RecordIDs[i])) RecordIDs[i] = TVEXPageItemID{-1, 0};
    if (Read != nullptr) Read[i] = 0;
  }
}

void TVEXIndex::VisitRange(int32_t SessionID, bool GoForward,
                           const TVEXScanSearchCondition* StartScanCondition,
                           const TVEXScanSearchCondition* EndScanCondition, uint8_t* RecordBuffer,
                           const std::function<bool(TVEXPageItemID)>& Visit) {
  std::unique_ptr<TVEXIndexSearchInfo> search = CreateSearchInfo();
  TVEXPageItemID recordID{-1, 0};
  // Restart is true only for the first FindRecord; later calls continue the scan held in search.
  bool restart = true;
  while (FindRecord(SessionID, restart, GoForward, StartScanCondition, EndScanCondition,
                    RecordBuffer, recordID, *search)) {
    restart = false;
    if (!Visit(recordID)) return;
  }
}

// --- Index manager -----------------------------------------------------------

TVEXBaseIndexManager::TVEXBaseIndexManager(TVEXManagedTable& aTableData,
                                           TVEXPageManager* TempPageManager,
                                           TVEXIndexFactory IndexFactory)
    : FTableData(aTableData),
      FTemporaryPageManager(TempPageManager),
      FIndexFactory(std::move(IndexFactory)) {}

TVEXBaseIndexManager::~TVEXBaseIndexManager() {
  // Index objects refer to their definitions' manager: close them first.
  FOpenIndexList.clear();
}

TVEXPageManager* TVEXBaseIndexManager::GetPageManager(const TVEXIndex& Index) const {
  // An object without a definition yet gets the table's page manager.
  if (Index.IndexDef() != nullptr && Index.IndexDef()->Temporary) return FTemporaryPageManager;
  return PageManager();
}

void TVEXBaseIndexManager::LoadMetadata(TVEXStream& Stream) { FIndexDefs.LoadFromStream(Stream); }

void TVEXBaseIndexManager::SaveMetadata(TVEXStream& Stream) const {
  FIndexDefs.SaveToStream(Stream);
}

void TVEXBaseIndexManager::CreateIndexDefs(const TVEXIndexDefs& aIndexDefs) {
  // Only the definitions change; objects already open keep their own copies.
  FIndexDefs.Assign(aIndexDefs);
}

int32_t TVEXBaseIndexManager::FindIndex(const rtl::TStringList* FieldNames,
                                        const rtl::TStringList* AscDescList,
                                        const rtl::TStringList* CaseSensitivityList,
                                        int32_t SessionID, const TVEXFieldDefs& FieldDefs) const {
  return FIndexDefs.FindIndex(FieldNames, AscDescList, CaseSensitivityList, SessionID, FieldDefs);
}

bool TVEXBaseIndexManager::IsIndexExists(const rtl::TStringList* FieldNames,
                                         const rtl::TStringList* AscDescList,
                                         const rtl::TStringList* CaseSensitivityList,
                                         int32_t SessionID, const TVEXFieldDefs& FieldDefs) const {
  return FIndexDefs.IsIndexExists(FieldNames, AscDescList, CaseSensitivityList, SessionID,
                                  FieldDefs);
}

int32_t TVEXBaseIndexManager::CreateIndex(TVEXManagerCursor* Cursor, TVEXIndexDef& IndexDef) {
  // The id is written into the caller's IndexDef before the copy is appended, so the stored copy
  // and the index built from IndexDef carry the same id.
  IndexDef.ObjectID = FTableData.GetNewObjectId();
  FIndexDefs.AddCreated()->Assign(IndexDef);
  InternalCreateIndex(Cursor, IndexDef);
  return IndexDef.ObjectID;
}

void TVEXBaseIndexManager::InternalCreateIndex(TVEXManagerCursor* Cursor, TVEXIndexDef& IndexDef) {
  // The id is held by value because the failure guard below may delete the very definition
  // IndexDef refers to.
  const int32_t indexId = IndexDef.ObjectID;
  // IndexDef may be the collection's own definition (CreateIndexesByIndexDefs):
  // once it is deleted here nothing may touch it again.
  ScopeFailure forget([&] {
    const int32_t no = FIndexDefs.GetDefNumberByObjectId(indexId);
    if (no != -1) FIndexDefs.Delete(no);
  });
  // This object is local and is destroyed on return, not entered in FOpenIndexList; a later
  // OpenIndex opens a new one from the stored definition.
  std::unique_ptr<TVEXIndex> index = FIndexFactory(*this);
  index->CreateIndex(Cursor, IndexDef);
  // The stored definition takes what CreateIndex wrote into IndexDef (its root page among it), so
  // a later open finds the index's storage.
  TVEXIndexDef* stored = static_cast<TVEXIndexDef*>(FIndexDefs.GetDefByObjectId(indexId));
  if (stored == nullptr) RaiseIndexNotFound();
  stored->Assign(IndexDef);
}

int32_t TVEXBaseIndexManager::CreateTemporaryIndex(TVEXManagerCursor& Cursor,
                                                   const rtl::TStringList& FieldNamesList,
                                                   const rtl::TStringList& AscDescList,
                                                   const rtl::TStringList& CaseSensitivityList) {
  TVEXIndexDef def;
  std::string name;
  // Retries until no definition has the name.
  do {
    name = MakeUniqueName("TEMPORARY_INDEX_");
  } while (FIndexDefs.GetDefNumberByName(name) != -1);
  def.Name = name;
  def.Temporary = true;
  def.IndexType = itBTree;
  def.Unique = false;
  def.Primary = false;
  def.AssignByNames(FieldNamesList, AscDescList, CaseSensitivityList);
  def.SessionID = Cursor.GetSessionID();
  // Stamped with the record manager's current state, so SynchronizeTemporaryIndexes does not
  // rebuild it at once.
  def.TableState = FTableData.GetRecordManager()->TableState();
  return CreateIndex(&Cursor, def);
}

int32_t TVEXBaseIndexManager::FindOrCreateIndex(TVEXManagerCursor& Cursor,
                                                const rtl::TStringList& FieldNamesList,
                                                const rtl::TStringList& AscDescList,
                                                const rtl::TStringList& CaseSensitivityList,
                                                bool& IsCreated) {
  const int32_t found = FindIndex(&FieldNamesList, &AscDescList, &CaseSensitivityList,
                                  Cursor.GetSessionID(), Cursor.GetFieldDefs());
  // FindIndex gives -1 when no definition serves.
  IsCreated = found == -1;
  if (!IsCreated) return found;
  return CreateTemporaryIndex(Cursor, FieldNamesList, AscDescList, CaseSensitivityList);
}

void TVEXBaseIndexManager::CreateIndexesByIndexDefs(TVEXManagerCursor* Cursor) {
  // A failing build throws out of the loop after its own definition is deleted; definitions built
  // earlier stay.
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    InternalCreateIndex(Cursor, *FIndexDefs.GetIndexDef(i));
  }
}

TVEXIndex* TVEXBaseIndexManager::FindOpenIndex(int32_t IndexID) const {
  // Linear search; an object without a definition never matches.
  for (const auto& index : FOpenIndexList) {
    if (index->IndexDef() != nullptr && index->IndexDef()->ObjectID == IndexID) return index.get();
  }
  return nullptr;
}

TVEXIndex* TVEXBaseIndexManager::OpenIndex(int32_t IndexID) {
  TVEXIndex* index = FindOpenIndex(IndexID);
  // Reuses the open object, so at most one exists per id.
  return index != nullptr ? index : InternalOpenIndex(IndexID);
}

TVEXIndex* TVEXBaseIndexManager::InternalOpenIndex(int32_t IndexID) {
  const TVEXIndexDef* def = static_cast<TVEXIndexDef*>(FIndexDefs.GetDefByObjectId(IndexID));
  // 20018 before any object is made, so an unknown id leaves the open list unchanged.
  if (def == nullptr) RaiseIndexNotFound();
  std::unique_ptr<TVEXIndex> index = FIndexFactory(*this);
  index->OpenIndex(*def);
  FOpenIndexList.push_back(std::move(index));
  // The pointer stays valid only while the object is in FOpenIndexList; CloseIndex destroys it.
  return FOpenIndexList.back().get();
}

void TVEXBaseIndexManager::CloseIndex(int32_t IndexID) {
  for (auto it = FOpenIndexList.begin(); it != FOpenIndexList.end(); ++it) {
    if ((*it)->IndexDef() != nullptr && (*it)->IndexDef()->ObjectID == IndexID) {
      // Only the first match is erased; the one-object-per-id rule makes it the only one.
      FOpenIndexList.erase(it);
      return;
    }
  }
}

void TVEXBaseIndexManager::DropIndex(int32_t SessionID, int32_t IndexID) {
  TVEXIndex* index = OpenIndex(IndexID);
  {
    // The object is closed even when its DropIndex throws, and always before the definition goes.
    // On a throw the definition stays.
    ScopeExit close([&] { CloseIndex(IndexID); });
    index->DropIndex(SessionID);
  }
  const int32_t no = FIndexDefs.GetDefNumberByObjectId(IndexID);
  if (no != -1) FIndexDefs.Delete(no);
}

void TVEXBaseIndexManager::DropAllIndexes(int32_t SessionID) {
  while (FIndexDefs.Count() > 0) DropIndex(SessionID, FIndexDefs.GetIndexDef(0)->ObjectID);
}

void TVEXBaseIndexManager::DropTemporaryIndexes(int32_t SessionID) {
  // i moves only past kept definitions, because a drop deletes slot i and the next one slides in.
  // Example: [T, P, T] drops slot 0, keeps P at 0, then drops the T now at 1, leaving [P].
  int32_t i = 0;
  while (i < FIndexDefs.Count()) {
    const TVEXIndexDef* def = FIndexDefs.GetIndexDef(i);
    if (def->Temporary) {
      DropIndex(SessionID, def->ObjectID);
    } else {
      ++i;
    }
  }
}

void TVEXBaseIndexManager::EmptyIndex(int32_t SessionID, int32_t IndexID) {
  TVEXIndex* index = OpenIndex(IndexID);
  // The index is closed after emptying, even on a throw; it is not kept open.
  ScopeExit close([&] { CloseIndex(IndexID); });
  index->EmptyIndex(SessionID);
}

void TVEXBaseIndexManager::EmptyAllIndexes(int32_t SessionID) {
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    EmptyIndex(SessionID, FIndexDefs.GetIndexDef(i)->ObjectID);
  }
}

void TVEXBaseIndexManager::GetRecordBuffer(int32_t SessionID, TVEXNavigationInfo& NavigationInfo,
                                           TVEXIndexPositionCache* IndexPositionCache,
                                           int32_t TableState) {
  // Rereads on a copy with grmCurrent and both flags cleared, so NavigationInfo's move stays as
  // asked. Only grrError counts as gone; the record lands in the shared RecordBuffer.
  const auto readCurrent = [&] {
    TVEXNavigationInfo current = NavigationInfo;
    current.GetRecordMode = grmCurrent;
    current.FirstPosition = false;
    current.LastPosition = false;
    FTableData.GetRecordManager()->GetRecordBuffer(SessionID, current);
    return current.GetRecordResult != grrError;
  };
  bool recordGone = false;
  // The cursor's last step read this record at its place in this index, and
  // the table has not changed since (its state would have moved): the record
  // is there, and the step from the cached place needs nothing from the
  // buffer. Reading it again only to see that cost every step of a walk a
  // second record read. Where the walk ends, the buffer gets the record as
  // before.
  const bool cachedHere =
      IndexPositionCache != nullptr && IndexPositionCache->Position != nullptr &&
      IndexPositionCache->IndexID == NavigationInfo.IndexID &&
      IndexPositionCache->RecordID.PageNo == NavigationInfo.RecordID.PageNo &&
      IndexPositionCache->RecordID.PageItemNo == NavigationInfo.RecordID.PageItemNo &&
      IndexPositionCache->TableState == TableState;
  // Only a cursor standing on a record, not before the first or after the last, has a current
  // record to check.
  const bool inside = !NavigationInfo.FirstPosition && !NavigationInfo.LastPosition;
  if (inside && !cachedHere) recordGone = !readCurrent();
  TVEXIndex* index = OpenIndex(NavigationInfo.IndexID);
  // The table changed since the cursor read the record it stands on: its
  // place is that record's key in this index, not whatever row stands at the
  // place now (design note 6 of VEXTableNavigation.cpp). A place now empty,
  // or holding a row of another key, is left from the key the cursor read.
  const uint8_t* stood = inside && !cachedHere && IndexPositionCache != nullptr
                             ? IndexPositionCache->StoodRecord(NavigationInfo.RecordID)
                             : nullptr;
  if (stood != nullptr) {
    // The record still exists but the cache says the table moved since it was read: a key that
    // differs over all index columns counts as gone too.
    if (!recordGone && !IndexPositionCache->StoodAtState(TableState))
      recordGone = index->CompareRecordBuffersByIndex(stood, NavigationInfo.RecordBuffer,
                                                      index->IndexDef()->ColumnCount()) != 0;
    // A gone record's buffer is restored to the stood copy, so the closest entry is sought from
    // the key the cursor read.
    if (recordGone)
      std::memcpy(NavigationInfo.RecordBuffer, stood, IndexPositionCache->StoodSize());
  }
  if (recordGone) {
    // No ordinary step; the index positions on the nearest entry in the direction of the move.
    index->GetClosestRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
    return;
  }
  // Kept so that when a cached step runs off an end, the record stood on is read into the buffer,
  // which the cache had skipped.
  const TVEXNavigationInfo before = NavigationInfo;
  index->GetRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
  if (inside && cachedHere &&
      (NavigationInfo.GetRecordResult == grrEOF || NavigationInfo.GetRecordResult == grrBOF)) {
    TVEXNavigationInfo current = before;
    current.GetRecordMode = grmCurrent;
    // The read's result is not copied back; NavigationInfo keeps grrEOF or grrBOF.
    FTableData.GetRecordManager()->GetRecordBuffer(SessionID, current);
  }
}

void TVEXBaseIndexManager::InsertRecord(TVEXManagerCursor& Cursor) {
  // What the unique checks kept is for these inserts and goes back with
  // them, before the table may commit the session's changes.
  ScopeExit release([this]() noexcept { ReleaseHeldPages(); });
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TVEXIndexDef* def = FIndexDefs.GetIndexDef(i);
    TVEXIndex* index = OpenIndex(def->ObjectID);
    index->InsertRecord(Cursor);
    // Each definition advances with every insert, matching the record manager's counter (design
    // note 2 of the header).
    ++def->TableState;
    // A first entry may give the index its root page.
    if (index->IndexDef()->RootPageNo != def->RootPageNo)
      def->RootPageNo = index->IndexDef()->RootPageNo;
  }
}

void TVEXBaseIndexManager::ReleaseHeldPages() noexcept {
  // noexcept so it can run from scope guards and TPostHolds' destructor.
  for (const auto& index : FOpenIndexList) index->ReleaseHeldPages();
}

TVEXBaseIndexManager::TPostHolds::TPostHolds(TVEXManagedTable& Table) : FTable(Table) {
  // Without an index manager nothing is flagged; the destructor asks the table again.
  if (TVEXBaseIndexManager* manager = FTable.GetIndexManager()) manager->FHoldsForPost = true;
}

TVEXBaseIndexManager::TPostHolds::~TPostHolds() {
  if (TVEXBaseIndexManager* manager = FTable.GetIndexManager()) {
    manager->FHoldsForPost = false;
    manager->ReleaseHeldPages();
  }
}

// Design note: an index's update compares the record's old and new keys
// and moves its entry when they differ. Where the caller knows them equal
// in every index (an update of columns in no index, from the stored
// record), the compares could only find them equal: each index is told of
// the update without them (it drops what it noted of the tree, as after any
// update), and the table states advance as before.
void TVEXBaseIndexManager::UpdateRecord(TVEXManagerCursor& Cursor, bool BeforeNewRecordIsStored,
                                        bool KeysUnchanged) {
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TVEXIndexDef* def = FIndexDefs.GetIndexDef(i);
    TVEXIndex* index = OpenIndex(def->ObjectID);
    if (KeysUnchanged)
      index->UpdateRecordKeyUnchanged();
    else
      index->UpdateRecord(Cursor, BeforeNewRecordIsStored);
    // Before the new record is stored the state stays, so it advances once per update.
    if (!BeforeNewRecordIsStored) ++def->TableState;
  }
}

void TVEXBaseIndexManager::DeleteRecord(TVEXManagerCursor& Cursor, bool RecordIsRead) {
  // The entries are found by the record's key, so read the record as it is
  // stored; another connection may have removed it already.
  if (!RecordIsRead) {
    TVEXNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.RecordID = Cursor.GetCurrentRecordID();
    info.RecordBuffer = Cursor.GetCurrentRecordBuffer();
    FTableData.GetRecordManager()->GetRecordBuffer(Cursor.GetSessionID(), info);
    // The record is already gone: no index entry is touched and no TableState advances.
    if (info.GetRecordResult == grrError) return;
  }
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TVEXIndexDef* def = FIndexDefs.GetIndexDef(i);
    OpenIndex(def->ObjectID)->DeleteRecord(Cursor);
    ++def->TableState;
  }
}

void TVEXBaseIndexManager::SynchronizeTemporaryIndexes(TVEXManagerCursor& Cursor, bool& IsChanged) {
  IsChanged = false;
  // The re-entry guard; IsChanged stays false.
  if (FSynchronizingTemporaryIndexes) return;
  const int32_t tableState = FTableData.GetRecordManager()->TableState();
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TVEXIndexDef* def = FIndexDefs.GetIndexDef(i);
    // Permanent indexes and temporary ones already at the table's state are skipped.
    if (!def->Temporary || def->TableState == tableState) continue;
    const int32_t indexId = def->ObjectID;
    TVEXIndex* index = OpenIndex(indexId);
    {
      FSynchronizingTemporaryIndexes = true;
      // Cleared even when the rebuild throws, so later synchronisations are not blocked.
      ScopeExit clear([&] { FSynchronizingTemporaryIndexes = false; });
      index->RebuildTemporaryIndex(&Cursor);
    }
    // The definition is looked up again by id after the rebuild instead of reusing the earlier
    // pointer.
    def = static_cast<TVEXIndexDef*>(FIndexDefs.GetDefByObjectId(indexId));
    if (def == nullptr) RaiseIndexNotFound();
    def->TableState = tableState;
    // The rebuilt index has a new root; a later open must find it.
    def->RootPageNo = index->IndexDef()->RootPageNo;
    IsChanged = true;
  }
}

void TVEXBaseIndexManager::RenameField(std::string_view FieldName, std::string_view NewFieldName) {
  // Lower-cased once; each column name is compared lower-cased and takes NewFieldName exactly as
  // given.
  const std::string oldName = rtl::AnsiLowerCase(FieldName);
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TVEXIndexDef* def = FIndexDefs.GetIndexDef(i);
    for (int32_t c = 0; c < def->ColumnCount(); ++c) {
      TVEXIndexColumn* column = def->GetIndexColumn(c);
      if (rtl::AnsiLowerCase(column->FieldName) == oldName) column->FieldName = NewFieldName;
    }
  }
}

}  // namespace vex
