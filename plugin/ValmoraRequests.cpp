#include "ValmoraRequests.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "OtaDataCheck.h"
#include "OtaDataModule.h"
#include "OtaGfgIni.h"
#include "OtaOpenTables.h"
#include "ValmoraMessages.h"
#include "ValmoraProtocol.h"
#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "components/VEXWriteTransaction.h"
#include "db/Fields.h"
#include "os/Clock.h"
#include "os/File.h"
#include "os/OsError.h"
#include "rtl/CodePage.h"
#include "rtl/DateText.h"
#include "rtl/Exception.h"
#include "rtl/Format.h"

namespace valmora {

namespace {

net::HttpTimeouts gTimeouts = net::DefaultHttpTimeouts;

// The copies and log tags of one kind of exchange.
struct ExchangeKind {
  const char* Action;
  const char* RequestCopy;
  const char* ReplyCopy;
  const char* RequestTag;
  const char* ReplyTag;
};

constexpr ExchangeKind kAvailability{ActionSetAllotments, "AvailNotifRQ.xml", "AvailNotifRS.xml",
                                     "<--AvailNotifRQ-->", "<--AvailNotifRS-->"};
constexpr ExchangeKind kRates{ActionSetRates, "RateAmountNotifRQ.xml", "RateAmountNotifRS.xml",
                              "<--RateAmountNotiRQ-->", "<--RateAmountNotifRS-->"};
constexpr ExchangeKind kRetrieval{ActionGetBookings, "ReadRQ.xml", "ResRetriveRS.xml",
                                  "<--ReadRQ-->", "<--RetriveRS-->"};
// After the retrieval's reply: what its import left for the clerk.
constexpr char kImportNotesTag[] = "<--ImportNotes-->";

std::string TempFolder() { return GetMyDocumentsPath() + "/Reservation/Temp/"; }

[[noreturn]] void RaiseFileError(const char* what, const std::string& path) {
  int err = os::LastError();
  throw rtl::EOSError(rtl::Format("Cannot %s file \"%s\". %s", what, path, os::ErrorText(err)),
                      err);
}

// Tries until `done`, pausing by the process clock, for a bounded time: what
// another exchange writes at the same moment (another workstation on the same
// Documents folder) is waited for, as long as a write of it lasts and more.
template <class Done>
bool AwaitOtherWriter(Done done) {
  constexpr uint64_t kWaitMs = 10000;
  constexpr uint32_t kPauseMs = 20;
  os::Clock& clock = os::CurrentClock();
  const uint64_t end = clock.TickCount() + kWaitMs;
  for (;;) {
    if (done()) return true;
    if (clock.TickCount() >= end) return false;
    clock.Sleep(kPauseMs);
  }
}

// Saves a copy, waiting while another exchange of the same kind writes it:
// the copy it leaves is then replaced whole. Raises what the save raised.
void SaveCopy(const net::XmlDocument& doc, const std::string& path) {
  const bool saved = AwaitOtherWriter([&] {
    try {
      doc.Save(path);
      return true;
    } catch (const rtl::EOSError& e) {
      if (e.ErrorCode != os::kSharingViolation) throw;
      return false;
    }
  });
  if (!saved) doc.Save(path);
}

// The day's log, open from before the exchange to its end. The entry is
// collected in memory and written in one piece at the end, so a failed
// exchange leaves nothing of itself in the file.
//
// Other exchanges write the same file at the same time: another workstation
// on the same Documents folder, another process or thread of this one. So
// the file is opened letting others read and write it, and each entry is
// appended under a lock of the file (the byte just below the share-mode
// sentinels, which no data reaches): the end it is written at is the end
// the last entry left, and two entries never mix. A file that a writer
// holds denying writes (an older plug-in keeps the day's log so from before
// its exchange to its end) is waited for, as the lock is, for a bounded time.
class ExchangeLog {
 public:
  // Opens the day's log for appending, creating it when it does not exist.
  // Raises rtl::EOSError when neither works (a missing OTA folder); a log
  // held by another writer is opened when the entry is written.
  ExchangeLog() : FPath(ExchangeLogPath(rtl::Date())) {
    if (!TryOpen() && os::LastError() != os::kSharingViolation) RaiseFileError("open", FPath);
  }

  // The tag line, an empty line, then the document one element per line.
  void Add(const char* tag, const net::XmlDocument& doc) {
    Line(tag);
    Line("");
    const std::string formatted = doc.FormattedXml();
    std::string_view rest = formatted;
    while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      Line(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }

  // The tag line, an empty line, then `lines`.
  void AddLines(const char* tag, const std::vector<std::string>& lines) {
    Line(tag);
    Line("");
    for (const std::string& line : lines) Line(rtl::Win1252ToUtf8(line));
  }

  // One line of its own.
  void AddNote(const std::string& text) { Line(rtl::Win1252ToUtf8(text)); }

  // The line that says why the exchange of `action` went wrong.
  void AddFailure(const char* verb, const std::string& action, const std::string& cause) {
    Line(std::string(verb) + " " + action + ": " + rtl::Win1252ToUtf8(cause));
  }

  // Appends the header line, stamped now, and the collected lines.
  void Write() {
    std::string entry = "<--" + rtl::Win1252ToUtf8(rtl::TimeToStr(rtl::Now())) +
                        " - UTC: " + rtl::Win1252ToUtf8(rtl::DateTimeToStr(UtcNow())) + "-->\r\n" +
                        FLines;
    if (!AwaitOtherWriter([this] { return FFile.IsOpen() || TryOpen(); }))
      RaiseFileError("open", FPath);
    if (!AwaitOtherWriter([this] { return FFile.Lock(kAppendLock, 1) == os::LockResult::Granted; }))
      RaiseFileError("lock", FPath);
    struct Unlock {
      os::File& File;
      ~Unlock() { File.Unlock(kAppendLock, 1); }
    } unlock{FFile};
    int64_t size = 0;
    if (!FFile.GetSize(size) || !FFile.Write(entry.data(), entry.size(), size))
      RaiseFileError("write", FPath);
  }

  // Drops what was collected and writes the entry of a failed exchange: the
  // header line and one line with the cause.
  void WriteFailure(const std::string& action, const std::string& cause) {
    FLines.clear();
    AddFailure("Failed", action, cause);
    Write();
  }

 private:
  void Line(std::string_view text) {
    FLines += text;
    FLines += "\r\n";
  }

  // The byte whose lock makes an append whole.
  static constexpr int64_t kAppendLock = os::File::kLockLimit - 1;
  // A missing log is created without emptying one that another writer
  // created meanwhile (which opening with CreateAlways would).
  bool TryOpen() {
    if (FFile.Open(FPath, os::Access::Write, os::Share::DenyNone)) return true;
    if (os::LastError() != ENOENT) return false;
    if (std::FILE* created = std::fopen(FPath.c_str(), "ab")) {
      std::fclose(created);
    } else {
      os::SetLastError(errno);
      return false;
    }
    return FFile.Open(FPath, os::Access::Write, os::Share::DenyNone);
  }
  std::string FPath;
  os::File FFile;
  std::string FLines;
};

// OccInventory is one table for every workstation of the hotel: each
// availability update empties it, fills it with its own days and sends what
// it holds. Two at once deleted each other's rows (one failing with "record
// was deleted by other process") and sent each other's days. So the table is
// rebuilt and read for the request inside a transaction that holds its write
// lock; another workstation's rebuild under way is waited for, for a bounded
// time. Without an open database nothing is locked: the rebuild's own
// failure tells why. A failure before Release rolls the rebuild back.
class InventoryLock {
 public:
  explicit InventoryLock(TDM& dm) {
    if (!dm.Reservation->Connected()) return;
    vex::TVEXTable& inventory = *dm.tblOccInventory;
    inventory.Open();
    FWrites.emplace(*dm.Reservation, std::vector<vex::TVEXTable*>{&inventory});
    os::Clock& clock = os::CurrentClock();
    const uint64_t end = clock.TickCount() + kWaitMs;
    const bool started = FWrites->Start([&clock, end] {
      if (clock.TickCount() >= end) return false;
      clock.Sleep(kPauseMs);
      return true;
    });
    if (!started)
      throw rtl::Exception("Table " + inventory.TableName() +
                           " is being written by another user of the database");
  }
  InventoryLock(const InventoryLock&) = delete;
  InventoryLock& operator=(const InventoryLock&) = delete;

  // Commits the rebuild (nothing to commit without a database).
  void Release() {
    if (FWrites) FWrites->Commit();
  }

 private:
  // Longer than a rebuild of a year's days takes on a busy machine.
  static constexpr uint64_t kWaitMs = 30000;
  static constexpr uint32_t kPauseMs = 20;
  std::optional<vex::TVEXWriteTransaction> FWrites;
};

// Today or later; a day before today becomes now, an end today or before
// becomes a day from now.
void ClampDates(rtl::TDateTime& StartDate, rtl::TDateTime& EndDate) {
  const rtl::TDateTime now = rtl::Now();
  if (CompareCalendarDays(StartDate, now) < 0) StartDate = now;
  if (CompareCalendarDays(EndDate, now) <= 0) EndDate = now + 1;
}

std::array<std::string, 16> ReadRoomIds() {
  std::array<std::string, 16> ids;
  for (int t = 1; t <= 16; ++t) ids[static_cast<size_t>(t - 1)] = TrimText(ReadRoomId(t));
  return ids;
}

// The account and address of the service, as the settings hold them.
struct ServiceAccess {
  std::string Login;
  std::string Vendor;
  std::string Url;
};

ServiceAccess ReadServiceAccess() {
  return {TrimText(ReadLogIn()), TrimText(ReadVendorID()), TrimText(ReadServiceUrl())};
}

TDM& CallDataModule() {
  TDM* dm = ModuleState().DM;
  if (dm == nullptr) throw rtl::Exception("The exchange needs the data module of a call");
  return *dm;
}

// The request's side of an exchange: its copy, its log lines and the post,
// after which doc holds the reply. Raises on every failure.
void Exchange(net::XmlDocument& doc, const ExchangeKind& kind, const std::string& url,
              ExchangeLog& log) {
  const std::string temp = TempFolder();
  SaveCopy(doc, temp + kind.RequestCopy);
  // The previous exchange's reply goes first: after a failure no copy may
  // pass for this exchange's reply (the dialog shows the copies).
  std::error_code ec;
  std::filesystem::remove(temp + kind.ReplyCopy, ec);
  log.Add(kind.RequestTag, doc);
  PostRequest(doc, url, gTimeouts);
}

// Why an exchange failed, in the words the clerk reads, the log keeps and the
// error state holds.
std::string FailureCause(const std::exception& e) {
  if (const auto* failure = dynamic_cast<const net::ENetError*>(&e)) {
    switch (failure->Kind()) {
      case net::NetFailure::Unreachable:
        return std::string("The service cannot be reached. ") + e.what();
      case net::NetFailure::TimedOut:
        return std::string("The service did not answer in time. ") + e.what();
      case net::NetFailure::Broken:
        return std::string("The connection broke before the service's reply was complete. ") +
               e.what();
      case net::NetFailure::Other:
        break;
    }
    return std::string("No reply came from the service. ") + e.what();
  }
  // Their messages say what the service answered.
  if (dynamic_cast<const EReplyStatus*>(&e) != nullptr ||
      dynamic_cast<const EReplyNotXml*>(&e) != nullptr)
    return e.what();
  return std::string("The exchange failed: ") + e.what();
}

// The error state of a failed exchange; a settings file that cannot be
// written keeps what it holds (its own failure is what is being reported).
void SetErrorState(const std::string& cause) noexcept {
  try {
    WriteCorvantaErrorMsg(cause);
    WriteCorvantaHasError(true);
  } catch (...) {
  }
}

// ReportExchangeFailure within a request whose log is open.
void ReportFailure(const std::string& action, const std::string& cause, ExchangeLog* log,
                   bool show = true) {
  TModuleState& state = ModuleState();
  state.LastExchangeFailure = cause;
  SetErrorState(cause);
  try {
    if (log != nullptr) {
      log->WriteFailure(action, cause);
    } else {
      ExchangeLog own;
      own.WriteFailure(action, cause);
    }
  } catch (...) {
    // No log folder, or a full disk: the message and the error state remain.
  }
  if (show && !state.Silent && !state.DialogSending)
    ShowTaskDialog(state.rsError, ui::tiError, state.rsError, cause);
}

// The failure of a request caught by its catch-all.
int32_t Failed(const ExchangeKind& kind, ExchangeLog& log) {
  std::string cause;
  try {
    throw;
  } catch (const std::exception& e) {
    cause = FailureCause(e);
  } catch (...) {
    cause = "The exchange failed for an unknown reason";
  }
  ReportFailure(kind.Action, cause, &log);
  return 0;
}

// What a reply the check refused says: the last fault's text, else the last
// Error element's type, code and text.
std::string RefusalText(const net::XmlDocument& reply) {
  const std::vector<net::XmlNode> faults = reply.GetElementsByTagName("faultstring");
  if (!faults.empty()) return ElementText(faults.back());
  std::string type, code, text;
  for (const net::XmlNode& error : reply.GetElementsByTagName("Error")) {
    if (error.HasAttribute("Type")) type = error.GetAttribute("Type");
    if (error.HasAttribute("Code")) code = error.GetAttribute("Code");
    text = ElementText(error);
  }
  return "Error " + type + " " + code + ": " + text;
}

// A reply the check refused: its text is the exchange's failure, and the
// log's entry ends with it (the check has shown it and set the error state).
void Refused(const ExchangeKind& kind, const net::XmlDocument& reply, ExchangeLog& log) {
  const std::string text = RefusalText(reply);
  ModuleState().LastExchangeFailure = text;
  log.AddFailure("Refused", kind.Action, text);
}

// A settings file that cannot be read gives every reader its default: an
// exchange would go out with an empty login to the default address. The
// request reports it instead, before anything is sent. False then.
bool SettingsReadable(const ExchangeKind& kind) {
  const std::string problem = UnreadableSettingsText();
  if (problem.empty()) return true;
  ReportFailure(kind.Action, problem, nullptr);
  return false;
}

// The log's line for an error state the settings did not take.
std::string ErrorStateNotKept(const std::string& cause) {
  return "The error state could not be written: " + cause;
}

// The reply's copy and its log lines.
void KeepReply(const net::XmlDocument& doc, const ExchangeKind& kind, ExchangeLog& log) {
  SaveCopy(doc, TempFolder() + kind.ReplyCopy);
  log.Add(kind.ReplyTag, doc);
}

// CheckResponse, going on where the settings take no write: the reply is in
// by then and the service has acted on the request (it counts a retrieval's
// bookings delivered), so the exchange runs to its end and the verdict
// stands; unkept gets why the error state was not kept.
bool CheckReply(const net::XmlDocument& reply, std::string& unkept) {
  const TModuleState& state = ModuleState();
  bool result = true;
  // Each value is tried, so that one written keeps its meaning.
  auto keep = [&unkept](const auto& write) {
    try {
      write();
    } catch (const std::exception& e) {
      if (unkept.empty()) unkept = e.what();
    }
  };
  keep([] { WriteCorvantaErrorMsg(""); });
  const std::vector<net::XmlNode> faults = reply.GetElementsByTagName("faultstring");
  if (!faults.empty()) {
    const std::string fault = ElementText(faults.back());
    if (!state.Silent) ShowTaskDialog(state.rsError, ui::tiError, state.rsError, fault);
    keep([&fault] { WriteCorvantaErrorMsg(fault); });
    result = false;
  }
  keep([result] { WriteCorvantaHasError(!result); });
  const bool faulted = !result;
  const std::vector<net::XmlNode> errors = reply.GetElementsByTagName("Error");
  if (!errors.empty()) {
    std::string type, code;
    for (const net::XmlNode& error : errors) {
      if (error.HasAttribute("Type")) type = error.GetAttribute("Type");
      if (error.HasAttribute("Code")) code = error.GetAttribute("Code");
    }
    if (!state.Silent)
      ShowTaskDialog("", ui::tiError,
                     state.rsError + " - " + state.rsType + " " + type + " " + state.rsCode + code,
                     ElementText(errors.back()));
    result = false;
    // A refusal without a fault is a refusal all the same: the host learns
    // of it from the error state.
    if (!faulted) {
      keep([&reply] { WriteCorvantaErrorMsg(RefusalText(reply)); });
      keep([] { WriteCorvantaHasError(true); });
    }
  }
  return result;
}

}  // namespace

rtl::TDateTime UtcNow() { return rtl::UtcNow(); }

std::string ExchangeLogPath(rtl::TDateTime day) {
  // Some locales end their abbreviated month names with a dot (French
  // "déc."): the name would then end in "..log".
  std::string month = rtl::FormatDateTime("mmm", day);
  while (!month.empty() && month.back() == '.') month.pop_back();
  return GetMyDocumentsPath() + "/Reservation/OTA/OTA" +
         rtl::Win1252ToUtf8(rtl::FormatDateTime("dd", day) + month) + ".log";
}

void SetExchangeTimeouts(const net::HttpTimeouts& timeouts) { gTimeouts = timeouts; }

void ReportExchangeFailure(const std::string& what, const std::string& cause, bool show) noexcept {
  try {
    ReportFailure(what, cause, nullptr, show);
  } catch (...) {
  }
}

bool CheckResponse(const net::XmlDocument& reply) {
  std::string unkept;
  return CheckReply(reply, unkept);
}

int32_t SendAvailabilityUpdate(bool Silent, rtl::TDateTime StartDate, rtl::TDateTime EndDate) {
  TModuleState& state = ModuleState();
  ClampDates(StartDate, EndDate);
  state.Silent = Silent;
  state.LastExchangeFailure.clear();
  if (!SettingsReadable(kAvailability)) return 0;
  const std::array<std::string, 16> roomIds = ReadRoomIds();
  std::array<int32_t, 16> stopSale{};
  for (int t = 1; t <= 16; ++t) stopSale[static_cast<size_t>(t - 1)] = ReadStopSale(t);
  TDM& dm = CallDataModule();
  InventoryLock inventoryLock(dm);
  RebuildOccInventory(dm, StartDate, EndDate);
  int32_t cap = ReadMaxAllocation();
  if (cap == 0) cap = dm.qryRoomType->RecordCount();
  const ServiceAccess access = ReadServiceAccess();
  ExchangeLog log;
  try {
    net::XmlDocument doc;
    net::XmlNode action = BuildRequestFrame(doc, ActionSetAllotments, access.Login, access.Vendor);
    vex::TVEXTable& inventory = *dm.tblOccInventory;
    for (inventory.First(); !inventory.Eof(); inventory.Next()) {
      const int32_t type = inventory.FieldByName("Type")->AsInteger();
      // The rebuild writes types 1 to 16 only; anything else has no settings.
      if (type < 1 || type > 16) continue;
      const std::string& roomId = roomIds[static_cast<size_t>(type - 1)];
      if (roomId.empty()) continue;
      const rtl::TDateTime from = inventory.FieldByName("OccFromDate")->AsDateTime();
      const rtl::TDateTime to = inventory.FieldByName("OccToDate")->AsDateTime();
      int32_t value = inventory.FieldByName("Available")->AsInteger();
      if (value > cap) value = cap;
      if (value <= stopSale[static_cast<size_t>(type - 1)]) value = 0;
      const int64_t days = rtl::DaysBetween(from, to) + 1;
      for (int64_t d = 0; d < days; ++d)
        AddAllotmentItem(action, roomId, from + static_cast<double>(d), value);
    }
    // The items are read: other workstations may rebuild while this one
    // waits for the service.
    inventoryLock.Release();
    Exchange(doc, kAvailability, access.Url, log);
    std::string unkept;
    const bool accepted = CheckReply(doc, unkept);
    KeepReply(doc, kAvailability, log);
    if (!unkept.empty()) log.AddNote(ErrorStateNotKept(unkept));
    if (!accepted) Refused(kAvailability, doc, log);
    log.Write();
    return 1;
  } catch (...) {
    return Failed(kAvailability, log);
  }
}

int32_t SendRateUpdate(rtl::TDateTime StartDate, rtl::TDateTime EndDate) {
  TModuleState& state = ModuleState();
  ClampDates(StartDate, EndDate);
  state.LastExchangeFailure.clear();
  if (!SettingsReadable(kRates)) return 0;
  const std::array<std::string, 16> roomIds = ReadRoomIds();
  const int64_t days = rtl::DaysBetween(StartDate, EndDate);
  TDM& dm = CallDataModule();
  SelectRateRoomTypes(dm);
  const ServiceAccess access = ReadServiceAccess();
  ExchangeLog log;
  try {
    net::XmlDocument doc;
    net::XmlNode action = BuildRequestFrame(doc, ActionSetRates, access.Login, access.Vendor);
    vex::TVEXQuery& types = *dm.qryRoomType;
    int32_t last = 0;
    for (; !types.Eof(); types.Next()) {
      const int32_t type = types.FieldByName("RoomType")->AsInteger();
      if (type == last) continue;
      last = type;
      if (type < 1 || type > 16) continue;
      const size_t t = static_cast<size_t>(type - 1);
      if (!state.UpdateRate[t]) continue;
      for (int64_t d = 0; d <= days; ++d)
        AddRateItem(action, roomIds[t], StartDate + static_cast<double>(d), state.Rates[t]);
    }
    Exchange(doc, kRates, access.Url, log);
    std::string unkept;
    const bool accepted = CheckReply(doc, unkept);
    KeepReply(doc, kRates, log);
    if (!unkept.empty()) log.AddNote(ErrorStateNotKept(unkept));
    if (!accepted) Refused(kRates, doc, log);
    log.Write();
    return 1;
  } catch (...) {
    return Failed(kRates, log);
  }
}

int32_t SendBookingRetrieval(bool Silent, rtl::TDateTime StartDate, rtl::TDateTime EndDate) {
  TModuleState& state = ModuleState();
  state.Silent = Silent;
  state.StoredCount = state.ErrorCount = state.ExistCount = state.CancelledCount = 0;
  state.ImportNotes.clear();
  state.LastExchangeFailure.clear();
  ClearGuestRecords();
  if (!SettingsReadable(kRetrieval)) return 0;
  // The service counts the bookings it hands out as delivered: asking while
  // they cannot be stored would leave them only in the reply's copy.
  if (!CallDataModule().Reservation->Connected())
    throw rtl::Exception("The reservation database is not open: no bookings are fetched");
  // The same for a table the host keeps to itself (opened exclusively),
  // which the call's frame could not open.
  if (const std::string table = InactiveTable(CallDataModule()); !table.empty())
    throw rtl::Exception("Table " + table +
                         " of the reservation database is not open: no bookings are fetched");
  const ServiceAccess access = ReadServiceAccess();
  ExchangeLog log;
  try {
    net::XmlDocument doc;
    net::XmlNode action = BuildRequestFrame(doc, ActionGetBookings, access.Login, access.Vendor);
    AddBookingRange(action, StartDate, EndDate);
    Exchange(doc, kRetrieval, access.Url, log);
    // The service counts the bookings of its reply as delivered: a copy that
    // cannot be kept does not keep them out of the database.
    std::string copyFailure;
    try {
      SaveCopy(doc, TempFolder() + kRetrieval.ReplyCopy);
    } catch (const std::exception& e) {
      copyFailure = e.what();
    }
    log.Add(kRetrieval.ReplyTag, doc);
    // A refused retrieval imports nothing; the log keeps why.
    std::string unkept;
    if (!CheckReply(doc, unkept)) {
      if (!unkept.empty()) log.AddNote(ErrorStateNotKept(unkept));
      Refused(kRetrieval, doc, log);
      log.Write();
      return 1;
    }
    ProcessBookingItems(doc);
    if (!copyFailure.empty())
      state.ImportNotes.push_back("The reply's copy could not be kept: " + copyFailure);
    if (!unkept.empty()) state.ImportNotes.push_back(ErrorStateNotKept(unkept));
    if (!state.ImportNotes.empty()) log.AddLines(kImportNotesTag, state.ImportNotes);
    // The bookings are stored: a day's log that takes no entry now (another
    // workstation's older plug-in holds it, denying writes, for longer than
    // the wait) makes no failure of the retrieval, which a clerk would then
    // enter by hand; the copies keep the exchange.
    try {
      log.Write();
    } catch (const std::exception& e) {
      if (!state.Silent)
        ShowTaskDialog(
            state.rsError, ui::tiError, state.rsError,
            std::string("The retrieval's entry could not be written to the day's log: ") +
                e.what());
    }
    return 1;
  } catch (...) {
    return Failed(kRetrieval, log);
  }
}

}  // namespace valmora
