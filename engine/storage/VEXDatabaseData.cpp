#include "storage/VEXDatabaseData.h"

#include <algorithm>
#include <exception>

#include "rtl/CodePage.h"
#include "rtl/Lists.h"

namespace vex {

TVEXDatabaseData::~TVEXDatabaseData() {
  // Newest first, so a table made from another's data never outlives it.
  while (!FTableDataList.empty()) FTableDataList.pop_back();
}

void TVEXDatabaseData::ConnectSession(TVEXBaseSession& Session) {
  TVEXLockGuard lock(DatabaseLock());
  if (std::find(FSessionList.begin(), FSessionList.end(), &Session) == FSessionList.end())
    FSessionList.push_back(&Session);
  Session.SetSessionID(0);
}

void TVEXDatabaseData::DisconnectSession(TVEXBaseSession& Session) {
  TVEXLockGuard lock(DatabaseLock());
  std::erase(FSessionList, &Session);
}

bool TVEXDatabaseData::FreeIfNoSessionsConnected() {
  {
    TVEXLockGuard lock(DatabaseLock());
    if (!FSessionList.empty() || FOwner == nullptr) return false;
  }
  // The lock is left before the owner destroys the object that holds it.
  FOwner->FreeDatabaseData(*this);
  return true;
}

void TVEXDatabaseData::GetTablesList(rtl::TStringList& List) {
  TVEXLockGuard lock(DatabaseLock());
  for (const auto& table : FTableDataList) List.Add(table->TableName());
}

TVEXTableData* TVEXDatabaseData::FindTableData(const TVEXCursor& Cursor) {
  TVEXLockGuard lock(DatabaseLock());
  const std::string wanted = rtl::AnsiUpperCase(Cursor.TableName());
  for (const auto& table : FTableDataList) {
    if (rtl::AnsiUpperCase(table->TableName()) == wanted) return table.get();
  }
  return nullptr;
}

TVEXTableData* TVEXDatabaseData::FindOrCreateTableData(TVEXCursor& Cursor) {
  TVEXLockGuard lock(DatabaseLock());
  TVEXTableData* table = FindTableData(Cursor);
  return table != nullptr ? table : CreateTableData(Cursor);
}

void TVEXDatabaseData::Commit(int32_t SessionID, bool /*DoFlushBuffers*/) {
  TVEXLockGuard lock(DatabaseLock());
  if (FPageManager == nullptr) return;
  FPageManager->ApplyChanges(SessionID);
}

void TVEXDatabaseData::Rollback(int32_t SessionID) {
  TVEXLockGuard lock(DatabaseLock());
  // The tables forget the transaction also when its pages could not all go
  // back to the maps (the change set is dropped by then): the session leaves
  // the transaction either way, and the error is raised after.
  std::exception_ptr pagesNotReturned;
  try {
    if (FPageManager != nullptr) FPageManager->CancelChanges(SessionID);
  } catch (const EVEXException& e) {
    if (RollbackKeptChanges(e)) throw;
    pagesNotReturned = std::current_exception();
  }
  // By index, so a table that a rollback drops cannot invalidate the walk.
  for (size_t i = 0; i < FTableDataList.size(); ++i) {
    FTableDataList[i]->Rollback(SessionID);
  }
  if (pagesNotReturned) std::rethrow_exception(pagesNotReturned);
}

bool TVEXDatabaseData::RollbackKeptChanges(const EVEXException& Error) {
  // TVEXPageManager::CancelChanges checks the change set before it drops
  // anything, and refuses with these.
  return Error.NativeError == 20087 || Error.NativeError == 20088;
}

bool TVEXDatabaseData::TableExists(std::string_view TableName) {
  TVEXLockGuard lock(DatabaseLock());
  rtl::TStringList list;
  GetTablesList(list);
  return list.IndexOf(TableName) >= 0;
}

void TVEXDatabaseData::FreeTableData(TVEXTableData* TableData) {
  TVEXLockGuard lock(DatabaseLock());
  auto it = std::find_if(FTableDataList.begin(), FTableDataList.end(),
                         [TableData](const auto& t) { return t.get() == TableData; });
  if (it == FTableDataList.end()) return;
  // Out of the list first, destroyed after, so the list never holds a dying
  // object.
  std::unique_ptr<TVEXTableData> dying = std::move(*it);
  FTableDataList.erase(it);
}

std::unique_ptr<TVEXTableData> TVEXDatabaseData::ReleaseTableData(TVEXTableData* TableData) {
  TVEXLockGuard lock(DatabaseLock());
  auto it = std::find_if(FTableDataList.begin(), FTableDataList.end(),
                         [TableData](const auto& t) { return t.get() == TableData; });
  if (it == FTableDataList.end()) return nullptr;
  std::unique_ptr<TVEXTableData> released = std::move(*it);
  FTableDataList.erase(it);
  return released;
}

TVEXTableData* TVEXDatabaseData::AddTableData(std::unique_ptr<TVEXTableData> TableData) {
  TVEXLockGuard lock(DatabaseLock());
  FTableDataList.push_back(std::move(TableData));
  return FTableDataList.back().get();
}

}  // namespace vex
