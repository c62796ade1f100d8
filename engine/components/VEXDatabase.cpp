/*
 * Implements the database component, which joins a session when it is constructed and opens its
 * database either by borrowing the engine session of a same-named component (HandleShared) or by
 * creating and connecting its own TVEXLocalSession under the session lock. Opening retries when
 * the password is wrong and a new one is supplied, and it can repair an unclean or old-format file
 * before connecting again. Closing tells the session first, then closes the datasets, then
 * releases the engine session. A shared_ptr holds the engine session, so only its last user
 * disconnects it. The name setters, CheckSessionName and ValidateName move the component between
 * sessions and keep database names unique within a session.
 */
#include "components/VEXDatabase.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "components/VEXDataSet.h"
#include "components/VEXEngineState.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXSession.h"
#include "components/dialogs/VEXPasswordDialog.h"
#include "db/DBCommon.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "rtl/Format.h"
#include "storage/VEXTableData.h"
#include "ui/Ui.h"

namespace vex {

namespace {

constexpr const char* kRepairQuestion =
    "Database file was not correctly closed last time. Do you want to repair it?";
constexpr const char* kOldFormatNotice =
    "Database file you are opening is of old format. It will be converted to the current "
    "Vexolite Database format now. It is recommended to make a backup of the database before "
    "continuing.";
constexpr const char* kRepairFailed =
    "Cannot convert database to the new format. Please contact support@vexolite.example with "
    "this issue";
constexpr int32_t kIncorrectPassword = 30445;

}  // namespace

TVEXDatabase::TVEXDatabase(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {
  // The owner's components see this database now as what it is, so a session
  // with AutoSessionName on the same owner can claim it.
  if (AOwner != nullptr) AOwner->Notification(this, rtl::opInsert);
  // FSession is still null here unless the owner's reaction to the insert notification already
  // placed this component in a session; only then does the owner-as-session or default-session
  // fallback apply.
  if (FSession == nullptr) {
    auto* ownerSession = dynamic_cast<TVEXSession*>(AOwner);
    FSession = ownerSession != nullptr ? ownerSession : &GetDefaultSession();
  }
  // The name is read from the chosen session, so SessionName matches the session the component
  // actually belongs to from the start.
  FSessionName = FSession->SessionName();
  FSession->AddDatabase(this);
  if (!DesignMode() && AOwner != nullptr && AOwner->ComponentState().Contains(rtl::csDesigning))
    SetDesignMode(true);
}

TVEXDatabase::~TVEXDatabase() {
  Destroying();
  // Close may raise, but the destructor must still go on to LeaveSession, so the failure is only
  // reported.
  try {
    Close();
  } catch (const std::exception& e) {
    ReportReleaseFault(e);
  }
  LeaveSession();
}

void TVEXDatabase::LeaveSession() {
  // A null session list means the sessions are already being torn down, so there is nothing to
  // leave; exchange clears FSession before RemoveDatabase, so it is null even if that call raises.
  if (FSession == nullptr || SessionsOrNil() == nullptr) return;
  TVEXSession* session = std::exchange(FSession, nullptr);
  try {
    session->RemoveDatabase(this);
  } catch (const std::exception& e) {
    ReportReleaseFault(e);
  }
}

// --- opening and closing ----------------------------------------------------

void TVEXDatabase::SetConnected(bool Value) {
  // While streaming, the value is only stored; Loaded opens once every property, including the
  // names, has been read.
  if (ComponentState().Contains(rtl::csLoading)) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == Connected()) return;
  if (Value)
    Open();
  else
    Close();
}

void TVEXDatabase::Open() {
  if (Connected()) return;
  CheckDatabaseName();
  CheckSessionName(true);
  if (FHandleShared) {
    // Borrowing copies the lender's shared_ptr, which raises its use count, and marks the handle
    // as acquired. This path takes no session lock, skips the file check and the settings
    // read-back, and sends no dbOpen event.
    if (TVEXDatabase* lender = FSession->FindSharedDatabase(FDatabaseName, this)) {
      FSharedHandle = lender->FSharedHandle;
      FHandle = lender->FHandle;
      FAcquiredHandle = true;
      return;
    }
  }
  // The lock is held until Open returns, including while the password dialog and any repair run.
  TVEXSessionLockGuard guard(*FSession);
  if (!FTemporary && !Exists()) {
    // A folder or device under that name is there, but is no database file.
    std::error_code error;
    if (!FDatabaseFileName.empty() && std::filesystem::exists(FDatabaseFileName, error))
      db::DatabaseError(rtl::Format("Database file '%s' is not a file", FDatabaseFileName));
    db::DatabaseError(rtl::Format("Database file '%s' does not exist", FDatabaseFileName));
  }
  // Each failed pass drops whatever session it created before retrying or rethrowing, so the
  // component never stays half open. Only the engine's wrong-password error retries, and only
  // while AskPassword agrees; the next pass then builds its session from the current FPassword.
  for (;;) {
    try {
      ConnectLocalSession();
      break;
    } catch (const EVEXException& e) {
      DropLocalSession();
      if (e.NativeError == kIncorrectPassword && AskPassword()) continue;
      throw;
    } catch (...) {
      DropLocalSession();
      throw;
    }
  }
  if (TVEXLocalSession* local = LocalSession()) {
    // At design time the designed ReadOnly value is kept; otherwise the file's own read-only state
    // replaces it.
    if (!ComponentState().Contains(rtl::csDesigning)) FReadOnly = local->ReadOnly();
    FCryptoAlgorithm = local->Password()->CryptoAlgorithm;
    FPageSize = local->PageSize();
    FPageCountInExtent = local->PageCountInExtent();
    FMaxConnections = local->MaxSessionCount();
  }
  FSession->NotifyDatabaseEvent(dbOpen, this);
}

void TVEXDatabase::ConnectLocalSession() {
  CreateLocalSession();
  FHandle->SetConnected(true);
  // Repair is offered only when the engine reports it is needed, the component is neither silent
  // nor in design mode, and the database has disk access.
  if (!FHandle->RepairNeeded() || FSilentMode || DesignMode()) return;
  TVEXDiskDatabaseAccess* disk = DiskAccessOf(LocalSession()->DatabaseData());
  if (disk == nullptr) return;
  bool doRepair = false;
  // A file version at or above 2.99 gets the repair question; one below it, say 2.5, only gets the
  // old-format notice, which always answers yes.
  if (disk->FileVersion() >= kOldFormatVersion)
    AskRepair(doRepair);
  else
    NotifyOldFormat(doRepair);
  if (!doRepair) return;
  // The session is freed before repairing, because RepairOnOpen rebuilds and replaces this file.
  // FNoRequestAutoRepair stays true during the repair so that nested opens do not ask again, and
  // it is restored on every exit.
  FreeLocalSession();
  const bool noRequest = FNoRequestAutoRepair;
  FNoRequestAutoRepair = true;
  ScopeExit restore([&] { FNoRequestAutoRepair = noRequest; });
  std::string log;
  bool repaired = false;
  try {
    repaired = RepairOnOpen(log);
  } catch (...) {
    repaired = false;
  }
  // Any failure inside the repair, raised or returned, becomes the single 20238 error.
  if (!repaired) throw EVEXException(20238, kRepairFailed);
  if (!log.empty()) ui::CurrentUi().ShowMessageBox(ui::mtWarning, log);
  // After the repair, a fresh engine session connects to the replaced file.
  CreateLocalSession();
  FHandle->SetConnected(true);
}

void TVEXDatabase::CreateLocalSession() {
  auto local = std::make_unique<TVEXLocalSession>();
  local->SetDatabaseName(FDatabaseName);
  local->SetDatabaseFileName(FDatabaseFileName);
  local->Password()->Password = FPassword;
  local->Password()->CryptoAlgorithm = FCryptoAlgorithm;
  local->SetPageSize(FPageSize);
  local->SetPageCountInExtent(FPageCountInExtent);
  local->SetMaxSessionCount(FMaxConnections);
  local->SetReadOnly(FReadOnly);
  local->SetExclusive(FExclusive);
  local->SetMultiUser(FMultiUser);
  if (FMultiUser) local->SetSessionName(FSessionName);
  auto shared = std::make_shared<TVEXSharedHandle>();
  shared->Session = std::move(local);
  FHandle = shared->Session.get();
  FSharedHandle = std::move(shared);
  // A handle the component created itself is not marked as acquired.
  FAcquiredHandle = false;
}

void TVEXDatabase::FreeLocalSession() {
  if (FHandle == nullptr) return;
  // FHandle is cleared first, so Connected is false even if disconnecting raises.
  TVEXBaseSession* handle = std::exchange(FHandle, nullptr);
  // The engine session goes with the last component that uses it; the
  // others only let go (design note 2).
  std::shared_ptr<TVEXSharedHandle> shared = std::move(FSharedHandle);
  // With two users, the first to close sees a use count of 2 and only lets go; the second sees 1
  // and disconnects. A handle passed in through SetHandle has no FSharedHandle and is never
  // disconnected here.
  if (shared == nullptr || shared.use_count() > 1) return;
  handle->SetConnected(false);
}

void TVEXDatabase::DropLocalSession() noexcept {
  try {
    FreeLocalSession();
  } catch (const std::exception& e) {
    ReportReleaseFault(e);
  }
  // Both are cleared again, so the component ends up closed whatever FreeLocalSession got through
  // before raising.
  FHandle = nullptr;
  FSharedHandle.reset();
}

void TVEXDatabase::Close() {
  if (!Connected()) return;
  // The session is notified while the database is still connected, and the datasets close before
  // the engine session goes away.
  if (FSession != nullptr) FSession->NotifyDatabaseEvent(dbClose, this);
  CloseDataSets();
  ScopeExit closed([&] {
    FAcquiredHandle = false;
    FRefCount = 0;
  });
  FreeLocalSession();
}

TVEXLocalSession* TVEXDatabase::LocalSession() const {
  return dynamic_cast<TVEXLocalSession*>(FHandle);
}

bool TVEXDatabase::AskPassword() {
  // A handler takes priority even in SilentMode; with no handler, silent mode declines and
  // anything else shows the dialog.
  if (OnPassword) {
    bool proceed = false;
    OnPassword(*this, proceed);
    return proceed;
  }
  if (FSilentMode) return false;
  return ShowPasswordDialog(*this, "");
}

void TVEXDatabase::AskRepair(bool& DoRepair) {
  DoRepair = false;
  if (FNoRequestAutoRepair) return;
  if (OnNeedRepair) {
    OnNeedRepair(*this, DoRepair);
    return;
  }
  DoRepair = ui::CurrentUi().AskYesNo(kRepairQuestion);
}

void TVEXDatabase::NotifyOldFormat(bool& DoRepair) {
  DoRepair = false;
  if (FNoRequestAutoRepair) return;
  ui::CurrentUi().ShowMessageBox(ui::mtInformation, kOldFormatNotice);
  DoRepair = true;
}

// --- properties -------------------------------------------------------------

std::string TVEXDatabase::CurrentVersion() const { return "7.50 "; }

void TVEXDatabase::SetDatabaseFileName(const std::string& Value) {
  if (ComponentState().Contains(rtl::csLoading)) {
    FDatabaseFileName = Value;
    return;
  }
  if (Value == FDatabaseFileName) return;
  // The file is closed under the old name before the name changes.
  SetConnected(false);
  FDatabaseFileName = Value;
}

void TVEXDatabase::SetDatabaseName(const std::string& Value) {
  if (ComponentState().Contains(rtl::csLoading)) {
    FDatabaseName = Value;
    return;
  }
  if (Value == FDatabaseName) return;
  // At design time an open database is closed for the change; at run time the change raises
  // instead.
  CheckClosedForChange();
  ValidateName(Value);
  FDatabaseName = Value;
}

void TVEXDatabase::SetSessionName(const std::string& Value) {
  if (ComponentState().Contains(rtl::csLoading)) {
    FSessionName = Value;
    return;
  }
  // Unlike the other setters, this one has no equality check, so assigning the current name still
  // re-checks session membership.
  CheckClosedForChange();
  FSessionName = Value;
  // Also for the name it has: a component that took the name before its
  // session existed sits in the default session and joins its own now.
  if (!ComponentState().Contains(rtl::csDestroying)) CheckSessionName(false);
}

void TVEXDatabase::SetKeepConnection(bool Value) {
  if (Value == FKeepConnection) return;
  FKeepConnection = Value;
  // The database closes only when no dataset holds a reference (FRefCount 0).
  if (!Value && FRefCount == 0) Close();
}

bool TVEXDatabase::Exists() const {
  std::error_code error;
  // The error_code overload does not raise; any filesystem error counts as not existing.
  return !FDatabaseFileName.empty() && std::filesystem::is_regular_file(FDatabaseFileName, error);
}

void TVEXDatabase::SetHandle(TVEXBaseSession* Value) {
  // An already open engine session is released before the new one is adopted; a null value leaves
  // the component closed.
  if (Connected()) Close();
  if (Value == nullptr) return;
  CheckDatabaseName();
  CheckSessionName(true);
  if (Value->SessionComponentManager() != FSession->Handle())
    db::DatabaseError("Database handle owned by a different session");
  FHandle = Value;
  FSession->NotifyDatabaseEvent(dbOpen, this);
  // FSharedHandle stays empty, so FreeLocalSession will never disconnect this handle.
  FAcquiredHandle = true;
}

// --- transactions and questions to the engine session -----------------------

void TVEXDatabase::StartTransaction() {
  CheckActive();
  if (InTransaction()) db::DatabaseError("Database is already within a transaction");
  FHandle->StartTransaction();
}

void TVEXDatabase::Commit(bool DoFlushBuffers) {
  CheckActive();
  FHandle->Commit(DoFlushBuffers);
}

void TVEXDatabase::Rollback() {
  CheckActive();
  FHandle->Rollback();
}

// Reports false when closed instead of raising.
bool TVEXDatabase::InTransaction() const { return FHandle != nullptr && FHandle->InTransaction(); }

void TVEXDatabase::FlushBuffers() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckActive();
  FHandle->FlushBuffers();
}

int32_t TVEXDatabase::GetDBFileConnectionsCount() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckActive();
  TVEXLocalSession* local = LocalSession();
  // An engine session that is not a local one reports 0.
  return local != nullptr ? local->GetDBFileConnectionsCount() : 0;
}

void TVEXDatabase::GetTablesList(rtl::TStringList& List) {
  const bool wasConnected = Connected();
  // Failures are swallowed, whether they come from opening or from listing.
  try {
    if (!wasConnected) Open();
    FHandle->GetTablesList(List);
    if (!wasConnected) Close();
  } catch (...) {
    // The list keeps what was added before the failure.
  }
}

bool TVEXDatabase::TableExists(std::string_view TableName) {
  if (!Connected()) Open();
  return FHandle != nullptr && FHandle->TableExists(TableName);
}

// --- datasets ---------------------------------------------------------------

void TVEXDatabase::AddDataSet(TVEXDataSet* DataSet) {
  // Adding a dataset that is already listed changes nothing.
  if (std::find(FDataSets.begin(), FDataSets.end(), DataSet) == FDataSets.end())
    FDataSets.push_back(DataSet);
}

void TVEXDatabase::RemoveDataSet(TVEXDataSet* DataSet) { std::erase(FDataSets, DataSet); }

TVEXDataSet* TVEXDatabase::GetDataSet(int32_t Index) const {
  // The index is checked before the vector is indexed.
  if (Index < 0 || Index >= DataSetCount()) rtl::RaiseListIndexError(Index);
  return FDataSets[static_cast<size_t>(Index)];
}

void TVEXDatabase::CloseDataSets() {
  // A dataset that fails to take itself off the list is taken off here, so
  // the loops always end.
  const bool wasClosing = std::exchange(FClosingDataSets, true);
  ScopeExit closed([&] { FClosingDataSets = wasClosing; });
  // The search restarts from the front each time, because closing a dataset may change the list.
  // Removing the dataset explicitly guarantees the loop makes progress.
  for (;;) {
    const auto query = std::find_if(FDataSets.begin(), FDataSets.end(),
                                    [](TVEXDataSet* d) { return d->IsQuery(); });
    if (query == FDataSets.end()) break;
    TVEXDataSet* dataSet = *query;
    dataSet->CloseAndRelease();
    RemoveDataSet(dataSet);
  }
  while (!FDataSets.empty()) {
    TVEXDataSet* dataSet = FDataSets.back();
    dataSet->CloseAndRelease();
    RemoveDataSet(dataSet);
  }
}

// --- checks -----------------------------------------------------------------

void TVEXDatabase::CheckDatabaseName() {
  // A temporary database may be nameless.
  if (FDatabaseName.empty() && !FTemporary) db::DatabaseError("Database name missing", this);
}

void TVEXDatabase::CheckActive() {
  if (!Connected()) db::DatabaseError("Cannot perform this operation on a closed database", this);
}

void TVEXDatabase::CheckInactive() {
  if (Connected()) db::DatabaseError("Cannot perform this operation on an open database", this);
}

void TVEXDatabase::CheckClosedForChange() {
  if (!Connected()) return;
  if (ComponentState().Contains(rtl::csDesigning))
    Close();
  else
    db::DatabaseError("Cannot perform this operation on an open database", this);
}

void TVEXDatabase::CheckSessionName(bool Required) {
  TVEXSessionList& sessions = Sessions();
  TVEXSession* session =
      Required ? &sessions.GetSessionByName(FSessionName) : sessions.FindSession(FSessionName);
  if (session != nullptr && session != FSession) {
    if (FSession != nullptr) {
      // The component leaves the old session, joins the new one, and then checks its name inside
      // the new session; a clash clears the name and rethrows, leaving the component in the new
      // session.
      TVEXSession* old = std::exchange(FSession, nullptr);
      old->RemoveDatabase(this);
    }
    FSession = session;
    session->AddDatabase(this);
    try {
      ValidateName(FDatabaseName);
    } catch (...) {
      FDatabaseName.clear();
      throw;
    }
  }
  if (Required && session != nullptr) session->SetActive(true);
}

void TVEXDatabase::ValidateName(const std::string& Name) {
  if (Name.empty() || FSession == nullptr) return;
  TVEXSessionLockGuard guard(*FSession);
  TVEXDatabase* other = FSession->FindDatabase(Name);
  // Two HandleShared components may share a name, which is how a lender is found.
  if (other == nullptr || other == this || (other->FHandleShared && FHandleShared)) return;
  // A temporary database that no dataset references is deleted to free the name rather than
  // reported as a duplicate.
  if (other->FTemporary && other->FRefCount == 0) {
    delete other;
    return;
  }
  db::DatabaseError(rtl::Format("Duplicate database name '%s'", Name));
}

void TVEXDatabase::Loaded() {
  rtl::TComponent::Loaded();
  // The streamed Connected value is applied here; a closed component still joins its named session
  // if that session exists.
  if (FStreamedConnected)
    Open();
  else
    CheckSessionName(false);
}

void TVEXDatabase::Notification(rtl::TComponent* Component, rtl::TOperation Operation) {
  rtl::TComponent::Notification(Component, Operation);
  if (Operation != rtl::opRemove || Component == nullptr || Component != FSession) return;
  // When its own session is removed, the component closes and either drops the default session or
  // re-resolves itself through the empty session name, unless it is itself being destroyed.
  if (FSession->IsDefault()) {
    // The default session goes only at shut-down: there is none to move to.
    Close();
    FSession = nullptr;
    return;
  }
  Close();
  if (!ComponentState().Contains(rtl::csDestroying)) SetSessionName("");
}

}  // namespace vex
