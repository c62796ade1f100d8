/*
 * Keeps the process's sessions in a thread-locked list and runs each session's life: activation
 * through a handle, its list of database components, and automatic names. A session joins the list
 * in its constructor and leaves it in its destructor. The first session to join is marked default,
 * and activating any other session activates the default one first. Activation, deactivation,
 * database joins and leaves, and the automatic numbers all go through the session lock from
 * Sessions(); the list's own lock is held only for one walk or change. Database components are
 * taken with OpenDatabaseForOwner and given back with CloseDatabase, which counts references.
 */
#include "components/VEXSession.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "components/VEXDataSet.h"
#include "components/VEXDatabase.h"
#include "components/VEXEngineState.h"
#include "db/DBCommon.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "rtl/CodePage.h"
#include "rtl/Format.h"

namespace vex {

namespace {

// Both names go through rtl::UpperCase, so "main" finds "MAIN". FindSession and the duplicate
// check in SetSessionName both rely on this.
bool SameSessionName(std::string_view a, std::string_view b) {
  return rtl::UpperCase(a) == rtl::UpperCase(b);
}

// Database names use rtl::AnsiSameText, not the UpperCase comparison that session names use.
bool SameDatabaseName(std::string_view a, std::string_view b) { return rtl::AnsiSameText(a, b); }

}  // namespace

// --- TVEXSessionList --------------------------------------------------------

TVEXSessionList::~TVEXSessionList() { FreeSessions(); }

void TVEXSessionList::AddSession(TVEXSession* Session) {
  auto list = FSessions.LockList();
  // The count is read and the session added under one list lock, so two sessions made at once
  // cannot both see an empty list and both become default.
  if (list->Count() == 0) Session->FDefault = true;
  list->Add(Session);
}

void TVEXSessionList::RemoveSession(TVEXSession* Session) { FSessions.Remove(Session); }

void TVEXSessionList::FreeSessions() noexcept {
  // Each pass takes the lock afresh to read the last entry, so a session freed earlier in the loop
  // can change the list without leaving a stale pointer behind. The loop ends only when the list
  // is seen empty.
  for (;;) {
    TVEXSession* last = nullptr;
    {
      auto list = FSessions.LockList();
      if (list->Count() == 0) return;
      last = list->Last();
    }
    // The session leaves the list as it is freed; the list lock is not held
    // meanwhile, since freeing takes the session lock.
    FSessions.Remove(last);
    delete last;
  }
}

// The lock is released at the end of the expression, so the count may already differ when the
// caller uses it.
int32_t TVEXSessionList::Count() { return FSessions.LockList()->Count(); }

// Inactive sessions have a null FHandle, so only a session with a live handle can match the
// current handle.
TVEXSession* TVEXSessionList::CurrentSession() {
  auto list = FSessions.LockList();
  for (TVEXSession* session : *list)
    if (IsCurrentSessionHandle(session->FHandle)) return session;
  return nullptr;
}

void TVEXSessionList::SetCurrentSession(TVEXSession& Session) {
  SetCurrentSessionHandle(Session.FHandle);
}

// The pointer is returned after the list lock is gone.
TVEXSession* TVEXSessionList::GetSession(int32_t Index) { return FSessions.LockList()->Get(Index); }

TVEXSession* TVEXSessionList::DefaultSession() {
  auto list = FSessions.LockList();
  for (TVEXSession* session : *list)
    if (session->FDefault) return session;
  return nullptr;
}

TVEXSession* TVEXSessionList::FindSession(std::string_view SessionName) {
  // An empty name asks for the default session rather than for a session named "".
  if (SessionName.empty()) return DefaultSession();
  auto list = FSessions.LockList();
  for (TVEXSession* session : *list)
    if (SameSessionName(session->SessionName(), SessionName)) return session;
  return nullptr;
}

TVEXSession& TVEXSessionList::GetSessionByName(std::string_view SessionName) {
  TVEXSession* session = FindSession(SessionName);
  // Only this lookup raises; FindSession leaves the missing case to its caller.
  if (session == nullptr) throw EVEXException(20002, "Invalid session name '%s'", SessionName);
  return *session;
}

void TVEXSessionList::GetSessionNames(rtl::TStringList& List) {
  List.BeginUpdate();
  // EndUpdate runs even when Clear or Add throws, so List's update count stays balanced.
  ScopeExit endUpdate([&] { List.EndUpdate(); });
  List.Clear();
  // The session-list lock is taken only after List is cleared and is held while the names are
  // copied.
  auto list = FSessions.LockList();
  for (TVEXSession* session : *list) List.Add(session->SessionName());
}

TVEXSession& TVEXSessionList::OpenSession(std::string_view SessionName) {
  TVEXSession* session = FindSession(SessionName);
  if (session == nullptr) {
    // Made without an owner. The constructor puts it on the session list, so a failure in
    // SetSessionName frees it through the unique_ptr, and its destructor takes it off the list
    // again.
    auto made = std::make_unique<TVEXSession>(nullptr);
    made->SetSessionName(std::string(SessionName));
    // From here on the list frees it.
    session = made.release();
  }
  // An existing session that is already active is left as it is, because SetActive acts only on a
  // change.
  session->SetActive(true);
  return *session;
}

// --- TVEXSession ------------------------------------------------------------

rtl::TComponent* TVEXSession::CheckedOwner(rtl::TComponent* AOwner) {
  // Static, so it can run in the base-class initializer, before this session is among AOwner's
  // components.
  if (AOwner == nullptr) return nullptr;
  for (int32_t i = 0; i < AOwner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TVEXSession*>(AOwner->Components(i));
    if (other != nullptr && other->AutoSessionName())
      db::DatabaseError(
          rtl::Format("Cannot add a session to the form or data-module while "
                      "session '%s' has AutoSessionName enabled",
                      other->Name()));
  }
  return AOwner;
}

// The owner check runs before the base constructor. Joining the list last makes this session
// default only when the list is still empty.
TVEXSession::TVEXSession(rtl::TComponent* AOwner) : rtl::TComponent(CheckedOwner(AOwner)) {
  Sessions().AddSession(this);
}

TVEXSession::~TVEXSession() {
  // Marks the component as being destroyed before the deactivation and the releases below.
  Destroying();
  try {
    // A destructor cannot pass on an error, so a failed deactivation is reported and destruction
    // goes on.
    SetActive(false);
  } catch (const std::exception& e) {
    ReportReleaseFault(e);
  }
  // At shut-down the list may already be gone, so the session only leaves it when SessionsOrNil
  // still finds it.
  if (TVEXSessionList* list = SessionsOrNil()) list->RemoveSession(this);
  ReleaseSessionNumber();
  DestroyComponents();
  // Database components owned elsewhere move to the default session (or, for
  // the default session itself at shut-down, to none) before the list of
  // them goes.
  while (!FDatabases.empty()) {
    // The database's Notification may itself take it out of FDatabases (through RemoveDatabase).
    TVEXDatabase* database = FDatabases.back();
    try {
      database->Notification(this, rtl::opRemove);
    } catch (const std::exception& e) {
      ReportReleaseFault(e);
    }
    // The entry is popped only when it is still the last one, so each pass shrinks the list
    // whether or not Notification removed it.
    if (!FDatabases.empty() && FDatabases.back() == database) FDatabases.pop_back();
    // Clears the back-pointer so the component never keeps pointing at a freed session.
    if (database->FSession == this) database->FSession = nullptr;
  }
}

void TVEXSession::SetActive(bool Value) {
  if (ComponentState().Contains(rtl::csLoading)) {
    // Loaded applies this once streaming ends.
    FStreamedActive = Value;
    return;
  }
  if (Value != Active()) StartSession(Value);
}

void TVEXSession::StartSession(bool Value) {
  // The session lock is re-entrant, so the nested activation of the default session inside
  // Activate takes it again without blocking.
  TVEXLockGuard guard(Sessions().SessionLock());
  if (Value)
    Activate();
  else
    Deactivate();
}

void TVEXSession::Activate() {
  // OnStartup runs before the name check, so a handler can still supply the session name.
  if (OnStartup) OnStartup(*this);
  if (FSessionName.empty()) db::DatabaseError("Session name missing", this);
  // Goes through SetActive, so a default session that is already active is not started again.
  if (!FDefault) GetDefaultSession().SetActive(true);
  if (FDefault) {
    InitEngine();
    FHandle = GetEngineHandle();
  } else {
    CreateSessionHandle(FHandle);
  }
}

void TVEXSession::Deactivate() {
  // This session is made current first, so its databases are closed against its own handle.
  SetCurrentSessionHandle(FHandle);
  // Every database is dealt with, also after one failed; the first failure
  // passes on once the session is inactive.
  std::exception_ptr failure;
  // Walks backwards by index. Freeing a temporary database can remove several entries, and the
  // bound check skips indices that are now past the end. Example: with 3 entries, freeing the last
  // one removes two, leaving 1; i=2 is skipped and i=1 is handled.
  for (size_t i = FDatabases.size(); i > 0; --i) {
    if (i > FDatabases.size()) continue;  // a freed one took others with it
    TVEXDatabase* database = FDatabases[i - 1];
    try {
      if (database->Temporary())
        delete database;
      else
        database->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // The default session's handle is the engine's, so ending it ends the engine. Any other session
  // frees its own handle and hands "current" to the default session, or to none.
  if (FDefault) {
    DoneEngine();
  } else {
    FreeSessionHandle(FHandle);
    if (TVEXSession* defaultSession = Sessions().DefaultSession())
      SetCurrentSessionHandle(defaultSession->FHandle);
    else
      SetCurrentSessionHandle(nullptr);
  }
  // Cleared even after a database failed, so Active() reads false before the first failure is
  // rethrown.
  FHandle = nullptr;
  if (failure) std::rethrow_exception(failure);
}

TVEXSessionComponentManager* TVEXSession::Handle() {
  // With a handle, it is only made current; without one, the session is activated first.
  if (FHandle != nullptr)
    SetCurrentSessionHandle(FHandle);
  else
    SetActive(true);
  return FHandle;
}

// Returns holding the sessions' lock (UnlockSession, in another call, gives it
// back): a lock that outlives its function is beyond the analysis.
void TVEXSession::LockSession() VEX_NO_THREAD_SAFETY_ANALYSIS {
  TVEXLock& lock = Sessions().SessionLock();
  lock.Lock();
  // Unlocks only when MakeCurrent throws. On success the lock stays held for UnlockSession, which
  // TVEXSessionLockGuard pairs with it.
  ScopeFailure unlock([&lock]() VEX_NO_THREAD_SAFETY_ANALYSIS { lock.Unlock(); });
  MakeCurrent();
}

// Gives back the sessions' lock that LockSession left held.
void TVEXSession::UnlockSession() VEX_NO_THREAD_SAFETY_ANALYSIS {
  Sessions().SessionLock().Unlock();
}

void TVEXSession::MakeCurrent() {
  if (FHandle != nullptr)
    SetCurrentSessionHandle(FHandle);
  else
    SetActive(true);
}

void TVEXSession::CheckInactive() {
  // Guards the changes that need an inactive session: the session name and switching on automatic
  // names.
  if (Active()) db::DatabaseError("Cannot perform this operation on an active session", this);
}

void TVEXSession::AddDatabase(TVEXDatabase* Database) {
  {
    // Components made on other threads join the default session too: the
    // list and the session's free notifications change under the lock.
    TVEXLockGuard guard(Sessions().SessionLock());
    FDatabases.push_back(Database);
    // A database owned by the session is already covered by ownership. Others register for free
    // notifications, so the session hears when they are freed.
    if (Database->Owner() != this) Database->FreeNotification(this);
  }
  // Raised after the lock is released, so an OnDBNotify handler never runs under the session lock.
  NotifyDatabaseEvent(dbAdd, Database);
}

void TVEXSession::RemoveDatabase(TVEXDatabase* Database) {
  {
    TVEXLockGuard guard(Sessions().SessionLock());
    // Removes every occurrence and does nothing when Database is absent.
    std::erase(FDatabases, Database);
    if (Database->Owner() != this) Database->RemoveFreeNotification(this);
  }
  NotifyDatabaseEvent(dbRemove, Database);
}

void TVEXSession::NotifyDatabaseEvent(TVEXDatabaseEvent Event, TVEXDatabase* Database) {
  if (FOnDBNotify) FOnDBNotify(Event, Database);
}

TVEXDatabase* TVEXSession::FindDatabase(std::string_view DatabaseName) {
  // TVEXSessionLockGuard also makes the session current, so looking up a database activates an
  // inactive session.
  TVEXSessionLockGuard guard(*this);
  for (TVEXDatabase* database : FDatabases) {
    // A non-temporary database with an empty name is skipped, so FindDatabase("") can only find a
    // temporary one with an empty name.
    if ((!database->DatabaseName().empty() || database->Temporary()) &&
        SameDatabaseName(database->DatabaseName(), DatabaseName))
      return database;
  }
  return nullptr;
}

TVEXDatabase* TVEXSession::FindDatabaseForOwner(std::string_view DatabaseName,
                                                rtl::TComponent* Owner) {
  TVEXSessionLockGuard guard(*this);
  if (Owner != nullptr) {
    for (TVEXDatabase* database : FDatabases) {
      if (database->Owner() == Owner && database->HandleShared() &&
          SameDatabaseName(database->DatabaseName(), DatabaseName))
        return database;
    }
  }
  // Reached when there is no owner or no shared match. FindDatabase takes the re-entrant lock
  // again.
  return FindDatabase(DatabaseName);
}

TVEXDatabase* TVEXSession::FindSharedDatabase(std::string_view DatabaseName,
                                              const TVEXDatabase* Except) {
  // Takes only the session lock, not LockSession, so unlike FindDatabase this does not activate
  // the session. Except lets a database skip itself.
  TVEXLockGuard guard(Sessions().SessionLock());
  for (TVEXDatabase* database : FDatabases) {
    if (database != Except && database->Connected() && database->HandleShared() &&
        SameDatabaseName(database->DatabaseName(), DatabaseName))
      return database;
  }
  return nullptr;
}

TVEXBaseSession* TVEXSession::FindSharedDatabaseHandle(std::string_view DatabaseName) {
  TVEXDatabase* database = FindSharedDatabase(DatabaseName, nullptr);
  return database != nullptr ? database->Handle() : nullptr;
}

TVEXDatabase& TVEXSession::OpenDatabaseForOwner(std::string_view DatabaseName,
                                                rtl::TComponent* Owner) {
  TVEXSessionLockGuard guard(*this);
  TVEXDatabase* database = FindDatabaseForOwner(DatabaseName, Owner);
  if (database != nullptr) {
    // The reference is counted only after Open succeeds, so a failed open leaves the count
    // unchanged.
    database->Open();
    ++database->FRefCount;
    return *database;
  }
  // A temporary component for the caller, owned by this session; it goes
  // again when it cannot be opened.
  auto made = std::make_unique<TVEXDatabase>(this);
  made->SetDatabaseName(std::string(DatabaseName));
  // The new component inherits the session's KeepConnections, which decides whether CloseDatabase
  // at zero references leaves it open.
  made->SetKeepConnection(FKeepConnections);
  made->SetTemporary(true);
  made->SetSilentMode(true);
  made->Open();
  ++made->FRefCount;
  return *made.release();
}

void TVEXSession::CloseDatabase(TVEXDatabase& Database) {
  // The count never goes below zero. Example: a count of 2 becomes 1 and returns at once; a count
  // of 1 becomes 0 and goes on to close or free the database.
  if (Database.FRefCount > 0) --Database.FRefCount;
  if (Database.FRefCount != 0 || Database.KeepConnection()) return;
  // A temporary database that is already being destroyed is not deleted again.
  if (!Database.Temporary())
    Database.Close();
  else if (!Database.ComponentState().Contains(rtl::csDestroying))
    delete &Database;
}

void TVEXSession::DropConnections() {
  // The same backward index walk as in Deactivate, because freeing one component can remove
  // others. Referenced temporary components stay.
  for (size_t i = FDatabases.size(); i > 0; --i) {
    if (i > FDatabases.size()) continue;
    TVEXDatabase* database = FDatabases[i - 1];
    if (database->Temporary() && database->RefCount() == 0) delete database;
  }
}

void TVEXSession::GetDatabaseNames(rtl::TStringList& List) {
  // The sorted list with dupIgnore drops repeated names while the session lock is held. List is
  // filled only after the lock is released, so its events never run under the lock.
  rtl::TStringList names;
  names.SetSorted(true);
  names.SetDuplicates(rtl::dupIgnore);
  {
    TVEXLockGuard guard(Sessions().SessionLock());
    for (TVEXDatabase* database : FDatabases) names.Add(database->DatabaseName());
  }
  List.BeginUpdate();
  ScopeExit endUpdate([&] { List.EndUpdate(); });
  List.Clear();
  for (int32_t i = 0; i < names.Count(); ++i) List.Add(names[i]);
}

void TVEXSession::GetTableNames(std::string_view DatabaseName, rtl::TStringList& List) {
  List.BeginUpdate();
  ScopeExit endUpdate([&] { List.EndUpdate(); });
  List.Clear();
  // With an empty name, List is left cleared and no database is opened.
  if (DatabaseName.empty()) return;
  // May make a temporary database. The close scope below gives back its reference and can free it;
  // a fault there is reported, not thrown.
  TVEXDatabase& database = OpenDatabase(DatabaseName);
  ScopeExit close([&] {
    try {
      CloseDatabase(database);
    } catch (const std::exception& e) {
      ReportReleaseFault(e);
    }
  });
  database.Handle()->GetTablesList(List);
}

TVEXDatabase* TVEXSession::GetDatabase(int32_t Index) const {
  // Raises the list-index error for a negative Index or one at or past DatabaseCount().
  if (Index < 0 || Index >= DatabaseCount()) rtl::RaiseListIndexError(Index);
  return FDatabases[static_cast<size_t>(Index)];
}

void TVEXSession::SetSessionName(const std::string& Value) {
  // FUpdatingAutoSessionName lets UpdateAutoSessionName pass this guard while automatic names are
  // on.
  if (FAutoSessionName && !FUpdatingAutoSessionName)
    db::DatabaseError("Cannot modify SessionName while AutoSessionName is enabled", this);
  CheckInactive();
  // The empty name is not checked for duplicates, because FindSession("") would return the default
  // session.
  if (!Value.empty()) {
    TVEXSession* other = Sessions().FindSession(Value);
    if (other != nullptr && other != this)
      db::DatabaseError(rtl::Format("Duplicate session name '%s'", Value), this);
  }
  FSessionName = Value;
}

void TVEXSession::SetAutoSessionName(bool Value) {
  // Setting the same value is a no-op. Switching off gives the number back before clearing the
  // flag.
  if (Value == FAutoSessionName) return;
  if (!Value) {
    ReleaseSessionNumber();
    FAutoSessionName = false;
    return;
  }
  CheckInactive();
  CheckOwnerSessions(Owner(), true);
  // -1 marks no number held until the bit below is taken.
  FSessionNumber = -1;
  {
    TVEXSessionList& list = Sessions();
    TVEXLockGuard guard(list.SessionLock());
    rtl::TBits& numbers = list.SessionNumbers();
    // OpenBit gives the lowest clear bit. Example: with bits 0 and 1 set, the session gets 2 and
    // is named "<Name>_3".
    FSessionNumber = numbers.OpenBit();
    numbers.Set(FSessionNumber, true);
    FHoldsSessionNumber = true;
  }
  // A name that cannot be taken gives its number back.
  ScopeFailure giveBack([&] { ReleaseSessionNumber(); });
  UpdateAutoSessionName();
  // Set last, so a failed rename leaves automatic names off and its number already given back.
  FAutoSessionName = true;
}

void TVEXSession::ReleaseSessionNumber() {
  if (!FHoldsSessionNumber) return;
  // Cleared first, so a second call gives nothing back twice.
  FHoldsSessionNumber = false;
  TVEXSessionList* list = SessionsOrNil();
  // At shut-down the list may already be gone, and then there is no bit to clear.
  if (list == nullptr) return;
  TVEXLockGuard guard(list->SessionLock());
  list->SessionNumbers().Set(FSessionNumber, false);
}

void TVEXSession::UpdateAutoSessionName() {
  FUpdatingAutoSessionName = true;
  ScopeExit done([&] { FUpdatingAutoSessionName = false; });
  // Component "Session1" with number 0 becomes "Session1_1". The number plus one is used so names
  // start at 1.
  SetSessionName(rtl::Format("%s_%d", Name(), FSessionNumber + 1));
  UpdateOwnerSessionNames();
}

void TVEXSession::UpdateOwnerSessionNames() {
  rtl::TComponent* owner = Owner();
  if (owner == nullptr) return;
  for (int32_t i = 0; i < owner->ComponentCount(); ++i) {
    rtl::TComponent* component = owner->Components(i);
    if (auto* dataSet = dynamic_cast<TVEXDataSet*>(component)) {
      // Only differing names are written, so components already named after the session are not
      // reset.
      if (dataSet->SessionName() != FSessionName) dataSet->SetSessionName(FSessionName);
    } else if (auto* database = dynamic_cast<TVEXDatabase*>(component)) {
      if (database->SessionName() != FSessionName) database->SetSessionName(FSessionName);
    }
  }
}

void TVEXSession::CheckOwnerSessions(rtl::TComponent* AOwner, bool Enabling) {
  if (AOwner == nullptr) return;
  for (int32_t i = 0; i < AOwner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TVEXSession*>(AOwner->Components(i));
    if (other == nullptr || other == this) continue;
    // Enabling automatic names refuses any second session on the owner. Otherwise only another
    // session with automatic names is refused.
    if (Enabling)
      db::DatabaseError(
          "Cannot enable AutoSessionName property with more than one session on a form or "
          "data-module",
          this);
    if (other->AutoSessionName())
      db::DatabaseError(rtl::Format("Cannot add a session to the form or data-module while "
                                    "session '%s' has AutoSessionName enabled",
                                    other->Name()),
                        this);
  }
}

void TVEXSession::Loaded() {
  rtl::TComponent::Loaded();
  // Runs after the base Loaded, so the datasets and databases on the owner exist when their
  // session names are set.
  if (FAutoSessionName) UpdateOwnerSessionNames();
  // A session streamed as active is activated only now, after loading has finished.
  if (FStreamedActive) SetActive(true);
}

void TVEXSession::DoSetName(const std::string& Name) {
  rtl::TComponent::DoSetName(Name);
  // Renaming the component renames the session. Example: renaming to "Main" with number 0 gives
  // "Main_1".
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TVEXSession::Notification(rtl::TComponent* Component, rtl::TOperation Operation) {
  rtl::TComponent::Notification(Component, Operation);
  // Only insertions on this session's own owner matter, and only while automatic names are on.
  if (!FAutoSessionName || Operation != rtl::opInsert || Component->Owner() != Owner()) return;
  // A database made on this session's owner joins this session in its own
  // constructor.
  if (auto* database = dynamic_cast<TVEXDatabase*>(Component)) database->FSession = this;
  // A dataset made there takes this session's name as it stands.
  if (auto* dataSet = dynamic_cast<TVEXDataSet*>(Component)) dataSet->FSessionName = FSessionName;
}

}  // namespace vex
