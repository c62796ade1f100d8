#include "ValmoraMessages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "OtaDataCheck.h"
#include "OtaDataModule.h"
#include "OtaGfgIni.h"
#include "ValmoraFastPaths.h"
#include "ValmoraProtocol.h"
#include "components/VEXDatabase.h"
#include "components/VEXEngineError.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "components/VEXWriteTransaction.h"
#include "db/DBCommon.h"
#include "db/Fields.h"
#include "os/Clock.h"
#include "rtl/DateText.h"
#include "rtl/Format.h"
#include "rtl/FormatSettings.h"
#include "rtl/NumberText.h"

namespace valmora {

// ---- Messages ------------------------------------------------------------------

void ShowTaskDialog(const std::string& title, ui::TTaskIcon icon, const std::string& instruction,
                    const std::string& content, const std::string& expandedText) {
  ui::TaskMessage message;
  message.Title = title;
  message.Icon = icon;
  message.Instruction = instruction;
  message.Content = content;
  message.ExpandedText = expandedText;
  message.ButtonCaption = ModuleState().rsClose;
  ui::CurrentUi().ShowTaskMessage(message);
}

// ---- Parsing an item -------------------------------------------------------------

namespace {

// Deeper than any booking the service writes, shallow enough that walking the
// elements recursively cannot exhaust the stack on a hostile reply.
constexpr int kMaxItemDepth = 64;

// Money divided by a positive count, rounded to 0.0001 with halves to even.
rtl::Currency DivideMoney(rtl::Currency amount, int32_t count) {
  int64_t quotient = amount.Raw / count;
  int64_t remainder = amount.Raw % count;
  int64_t twice = 2 * (remainder < 0 ? -remainder : remainder);
  if (twice > count || (twice == count && quotient % 2 != 0)) quotient += amount.Raw < 0 ? -1 : 1;
  return rtl::Currency::FromRaw(quotient);
}

// Whether the text of an element that fills the guest's given name, family
// name or address lost letters on its way into 1252 (some element of that
// name anywhere in the item), for the booking's notes.
struct LossyGuestTexts {
  bool GivenName = false;
  bool FamilyName = false;
  bool Address = false;
};

// The guest's text of an element, noting in *lost whether it lost letters.
std::string GuestText(const net::XmlNode& node, LossyGuestTexts* lossy,
                      bool LossyGuestTexts::*lost) {
  if (lossy == nullptr) return ElementText(node);
  bool here = false;
  std::string text = TrimText(node.Text(&here));
  lossy->*lost = lossy->*lost || here;
  return text;
}

void ParseNodes(const std::vector<net::XmlNode>& nodes, int depth, LossyGuestTexts* lossy) {
  if (depth > kMaxItemDepth)
    throw rtl::Exception(
        rtl::Format("A booking item nests its elements deeper than %d levels", kMaxItemDepth));
  TModuleState& state = ModuleState();
  TGuestNameRec& guest = state.GuestNameRec;
  TGuestDataRec& data = state.GuestDataRec;
  // The stay as this list of siblings gives it, for the nightly rate.
  rtl::TDateTime start = 0, end = 0;
  for (const net::XmlNode& node : nodes) {
    if (!node.IsElement()) continue;
    ParseNodes(node.ChildNodes(), depth + 1, lossy);
    const std::string name = TrimText(node.NodeName());
    auto text = [&node] { return ElementText(node); };
    auto number = [&text] { return rtl::StrToInt(text()); };
    if (name == "first_name") {
      guest.GivenName = GuestText(node, lossy, &LossyGuestTexts::GivenName);
    } else if (name == "last_name") {
      guest.FamilyName = GuestText(node, lossy, &LossyGuestTexts::FamilyName);
    } else if (name == "email") {
      guest.Email = text();
    } else if (name == "phone") {
      guest.PhoneNumber = text();
    } else if (name == "address") {
      guest.Address1 = GuestText(node, lossy, &LossyGuestTexts::Address);
    } else if (name == "id") {
      data.TravelBookingNo = text();
    } else if (name == "created") {
      data.BookingDate = ReplyDateToDate(text());
    } else if (name == "room_id") {
      data.RoomTypeCode = text();
    } else if (name == "rooms_count") {
      data.NoRooms = number();
    } else if (name == "modified") {
      data.Modified = number();
    } else if (name == "adults") {
      data.NoAdults = number();
    } else if (name == "children") {
      data.NoChildren = number();
    } else if (name == "status") {
      data.Status = text();
    } else if (name == "start_date") {
      start = ReplyDateToDate(text());
      data.ArrivalDate = start;
      data.DepartureDate = end;
    } else if (name == "end_date") {
      end = ReplyDateToDate(text());
      data.DepartureDate = end;
    } else if (name == "channel_name") {
      data.TravelAgent = text();
    } else if (name == "price_total") {
      rtl::Currency total = ReplyPriceToMoney(text());
      int32_t nights = CalendarDaysBetween(start, end);
      // No night (or a departure before the arrival, which storing refuses):
      // nothing to divide by, and the rate keeps its value.
      if (nights > 0) data.RoomRateQuoted = DivideMoney(total, nights);
    } else if (name == "comments") {
      data.Notes = text();
    }
  }
}

}  // namespace

void ClearGuestRecords() {
  TModuleState& state = ModuleState();
  state.GuestNameRec = TGuestNameRec{};
  TGuestDataRec data;
  rtl::TDateTime now = rtl::Now();
  data.BookingDate = now;
  data.ArrivalDate = now;
  data.DepartureDate = now;
  data.NoRooms = 1;
  data.NoAdults = 1;
  state.GuestDataRec = data;
}

void ParseBookingNode(const std::vector<net::XmlNode>& nodes) { ParseNodes(nodes, 0, nullptr); }

int32_t CalendarDaysBetween(rtl::TDateTime arrival, rtl::TDateTime departure) {
  return static_cast<int32_t>(CalendarDay(departure) - CalendarDay(arrival));
}

rtl::Currency ReplyPriceToMoney(std::string_view text) {
  rtl::Currency value;
  if (rtl::TryStrToCurr(text, value, rtl::TFormatSettings::Invariant())) return value;
  return rtl::StrToCurr(text, rtl::FormatSettings());
}

// ---- Storing a booking -----------------------------------------------------------

namespace {

// The data module's components the import works on.
struct ImportTables {
  TDM& DM;
  vex::TVEXDatabase& Reservation;
  vex::TVEXTable& GuestName;
  vex::TVEXTable& GuestData;
  vex::TVEXTable& RoomType;
  vex::TVEXTable& OtaResponse;
  vex::TVEXTable& Occupancy;
  vex::TVEXQuery& qryRoomType;
};

ImportTables Tables() {
  TDM* dm = ModuleState().DM;
  if (dm == nullptr) throw rtl::Exception("The booking import needs the data module of a call");
  return ImportTables{*dm,
                      *dm->Reservation,
                      *dm->tblGuestName,
                      *dm->tblGuestData,
                      *dm->tblRoomType,
                      *dm->tblOtaResponse,
                      *dm->tblOccupancy,
                      *dm->qryRoomType};
}

bool ReadsTrue(db::TField& field) { return !field.IsNull() && field.AsBoolean(); }

// The text as a string field stores it: cut to the field's size.
std::string AsStored(db::TField& field, const std::string& text) {
  const auto size = static_cast<size_t>(std::max(field.Size(), 0));
  return size > 0 && text.size() > size ? text.substr(0, size) : text;
}

// Raised when a booking's transaction gives way to another writer of the
// file: a table it writes is held by another connection's write. Nothing of
// the booking is left; the import tries it again.
class EGaveWay : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// The tables a booking's transaction writes, in the one order it takes their
// write locks.
std::vector<vex::TVEXTable*> WrittenTables(const ImportTables& t) {
  return {&t.GuestData, &t.GuestName, &t.Occupancy, &t.OtaResponse};
}

// One booking's transaction, on the import's write transaction of the host
// database: the write locks of the four tables it may write taken at its
// start, giving way instead of waiting while it holds one (design note 1 of
// components/VEXWriteTransaction.h). A booking that gives way raises
// EGaveWay with nothing of it left; the next try waits for the table that was
// held first. Leaving the scope without Commit drops the pending edits of the
// tables and rolls the transaction back.
//
// Reach, when given, follows the transaction (StayReach's Begin once every
// write lock is held, and its commit or end).
class BookingTransaction {
 public:
  BookingTransaction(vex::TVEXWriteTransaction& writes, const std::function<bool()>& pause,
                     StayReach* Reach = nullptr)
      : FWrites(writes), FReach(Reach) {
    if (!FWrites.Start(pause)) {
      const vex::TVEXTable* held = FWrites.Refused();
      throw EGaveWay("Table " + (held != nullptr ? held->TableName() : std::string("?")) +
                     " is being written by another user of the database");
    }
    if (FReach != nullptr) FReach->Begin();
  }
  BookingTransaction(const BookingTransaction&) = delete;
  BookingTransaction& operator=(const BookingTransaction&) = delete;
  ~BookingTransaction() {
    if (!FCommitted) End();
  }
  void Commit() {
    if (FReach != nullptr) FReach->Committing();
    FWrites.Commit();
    FCommitted = true;
    if (FReach != nullptr) FReach->Committed();
  }

 private:
  void End() noexcept {
    if (FReach != nullptr) FReach->Ended();
    FWrites.Rollback();
  }

  vex::TVEXWriteTransaction& FWrites;
  StayReach* FReach;
  bool FCommitted = false;
};

// A stay as a reservation row holds it.
struct Stay {
  std::string Room;
  rtl::TDateTime Arrival = 0;
  rtl::TDateTime Departure = 0;
};

Stay StayOf(vex::TVEXTable& guestData) {
  return Stay{guestData.FieldByName("RoomNumber")->AsString(),
              guestData.FieldByName("ArrivalDate")->AsDateTime(),
              guestData.FieldByName("DepartureDate")->AsDateTime()};
}

// What the import writes of a room's RoomType row: read once with the
// type's rooms.
struct RoomRow {
  std::string SortNo;
  // Counted for occupancy: CalOccupancy is not "N".
  bool Counted = true;
};

// The room numbers of roomType in the order the query returns them, and,
// when Rows is given, their rows; leaves qryRoomType open.
std::vector<std::string> RoomsOfType(int32_t roomType,
                                     std::unordered_map<std::string, RoomRow>* Rows = nullptr);
// The rooms of every type and their rows in one read; false where it cannot
// stand for the queries per type.
bool RoomsOfEveryType(std::map<int32_t, std::vector<std::string>>& Types,
                      std::unordered_map<std::string, RoomRow>& Rows);

// What one import keeps from booking to booking: the settings it reads once,
// and where the guest-code search goes on.
class BookingStore {
 public:
  // OutcomesEmptied: the import has just emptied OtaResponse, so the
  // outcome rows are those this store writes.
  // ManyBookings: the store serves a run of bookings (an import), over which
  // the longest stay read for its room checks pays (StayReach).
  explicit BookingStore(bool OutcomesEmptied = false, bool ManyBookings = false)
      : FDefaultArrival(ReadDefaultArrival()),
        FLastGuestCounter(ReadLastAutoGenNo()),
        FOutcomesEmptied(OutcomesEmptied) {
    for (int n = 1; n <= kRoomTypeCount; ++n) FRoomIds[static_cast<size_t>(n - 1)] = ReadRoomId(n);
    if (ManyBookings) FReach.emplace(Tables().DM);
  }

  // Stores the booking of the working records, giving way to other writers
  // of the file for as long as this import's patience lasts, and resets the
  // records. Raises what the last try raised when it could not be stored.
  bool Store();

  // The reply's fields of the next booking whose letters the 1252 text
  // lost (by their element names), for its notes.
  void SetLossyFields(std::vector<std::string> fields) { FLossyFields = std::move(fields); }

  // Gives the import a new budget for giving way: for the second pass over
  // the bookings a first pass could not store.
  void RenewPatience() { FDeadline = os::CurrentClock().TickCount() + kPatienceMs; }

  // Deletes the outcome rows this store did not write (at the start of an
  // import: all of them) in a transaction that gives way as a booking's
  // does. False, with the cause, when another writer kept the table for the
  // whole budget; the rows then stay for a later try.
  bool EmptyOutcomes(std::string& cause);
  // Whether OtaResponse holds only the rows this store wrote.
  bool OutcomesEmptied() const { return FOutcomesEmptied; }
  // Whether this store wrote the outcome row of the booking number (as
  // stored).
  bool WroteOutcome(const std::string& number) const { return FOutcomes.count(number) != 0; }

 private:
  // Design note: how long one pass of the import gives way: from the pass's
  // start, by the process clock, in pauses of 5 to 14 ms (shorter than the
  // engine's own retries, so that a lock let go reaches the import as often
  // as another writer). A booking refused for a lock tries again while the
  // budget lasts; once it is spent, every booking gets one try, and one
  // refused is left for the second pass, which has a budget of its own. So
  // a writer that holds a table for long delays a pass by this much, not
  // each booking by this much; docs/web-protocol.md says the same.
  static constexpr uint64_t kPatienceMs = 20000;
  // Pauses before the next try after the booking gave way; false when the
  // patience is spent.
  bool PauseToGiveWay();
  bool StoreOnce();

  // One new or modified booking on its way into GuestData.
  struct Booking {
    bool IsNew = true;
    // A known booking whose reservation is cancelled, booked again.
    bool WasCancelled = false;
    // The room type its room ID maps to; 0 for none.
    int32_t Type = 0;
    int32_t Outcome = OutcomeWritten;
    std::string Room;
    // A new guest's code.
    std::string Code;
    // A stored-again reservation's stay before, and whether the old and the
    // new stay hold nights.
    Stay Old;
    bool CountOld = false;
    bool CountNew = true;
    // The posted row's GuestID.
    int32_t Reservation = 0;
  };
  // The reservation as written, for the room search once it is committed.
  struct Written {
    int32_t GuestID;
    Stay Booked;
    bool Cancelled;
  };

  // The steps of Store, in their order.
  void KeepNumberAsStored(const ImportTables& t);
  // A known booking neither modified nor new: counted, or cancelled.
  void StoreKnown(const ImportTables& t);
  void ChooseRoom(const ImportTables& t, Booking& b, int32_t nights);
  // Appends or edits the reservation, and posts it.
  void PostReservation(const ImportTables& t, Booking& b, int32_t nights);
  // Whether the posted reservation's room, or else another of its type
  // (moved), is free for it.
  bool RoomStillFree(const ImportTables& t, const Booking& b, std::string& moved);
  // IsRoomBooked with the look-back the import's room search read, when it
  // has one: MaxNoNights is read once per import, not once per check.
  bool RoomBooked(const ImportTables& t, const std::string& room, int32_t own,
                  rtl::TDateTime arrival, rtl::TDateTime departure) {
    return FRoomSearch
               ? IsRoomBooked(t.DM, room, own, arrival, departure, FRoomSearch->MaxNoNights())
               : IsRoomBooked(t.DM, room, own, arrival, departure);
  }
  // The same for the posted reservation, inside its transaction: over the
  // stays within the longest one where the store keeps it (StayReach).
  bool RoomBookedAfterPost(const ImportTables& t, const std::string& room, int32_t own,
                           rtl::TDateTime arrival, rtl::TDateTime departure) {
    if (!FReach) return RoomBooked(t, room, own, arrival, departure);
    return FReach->IsRoomBooked(room, own, arrival, departure,
                                FRoomSearch ? FRoomSearch->MaxNoNights() : ReadMaxNoNights());
  }
  // Moves the reservation (or gives it another guest code) where the checks
  // ask for it, appends a new guest, counts the nights.
  Written FinishReservation(const ImportTables& t, Booking& b, const std::string& moved);
  void AppendGuest(vex::TVEXTable& guestName, const std::string& code);
  void CountNights(const ImportTables& t, const Booking& b, const Stay& stay);
  void WriteOutcome(const ImportTables& t, int32_t outcome);
  void Counted(bool written, const std::string& room);
  // A line for the clerk and the day's log: the booking's number, then what.
  void Note(const std::string& what);
  // Why the booking was not written, as a note.
  void NoteRefusal(const Booking& b, int32_t nights);

  std::string SortNoOf(const ImportTables& t, const std::string& room);
  // FindFreeRoom over the rooms of roomType as the first search of this
  // import found them (the plug-in never changes RoomType), by the import's
  // room search.
  // CheckedAfterPost: the reservation is posted on the room and the room then
  // checked again (RoomSearch::FirstFreeRoom).
  std::string FreeRoomOf(int32_t roomType, rtl::TDateTime Arrival, rtl::TDateTime Departure,
                         bool CheckedAfterPost);
  // The rooms of roomType, read once per import.
  const std::vector<std::string>& RoomsOfTypeKnown(int32_t roomType);

  // The room type whose RoomId setting equals the service's room ID, the last
  // one when several do; 0 for none.
  int32_t RoomTypeOf(const std::string& roomId) const {
    int32_t type = 0;
    if (roomId.empty()) return 0;
    for (int n = 1; n <= kRoomTypeCount; ++n)
      if (FRoomIds[static_cast<size_t>(n - 1)] == roomId) type = n;
    return type;
  }

  // The first guest code above the last one handed out (at first the
  // LastAutoGenNo setting) that no guest has; with Checked false, the code
  // after the last one, which the caller checks itself.
  //
  // Design note: a new booking's code is checked again once its reservation
  // is posted (another writer may have taken it), and a taken code goes on
  // to the next free one from there. That check finds the same code the
  // search would, so the reservation takes the next code unlooked and the
  // check after the post is the only look-up: one less per booking. The
  // import tests with guests holding the next codes cover both paths.
  std::string NextGuestCode(vex::TVEXTable& guestName, bool Checked = true) {
    int64_t counter = FLastGuestCounter;
    std::string code;
    do {
      ++counter;
      char text[24];
      std::snprintf(text, sizeof text, "%06lld", static_cast<long long>(counter));
      code = text;
    } while (Checked && guestName.Locate("GuestCode", rtl::Variant(code), {}));
    FLastGuestCounter = counter;
    return code;
  }

  std::array<std::string, kRoomTypeCount> FRoomIds;
  rtl::TDateTime FDefaultArrival;
  int64_t FLastGuestCounter;
  std::map<int32_t, std::vector<std::string>> FRoomsOfType;
  // The RoomType rows of the rooms listed in FRoomsOfType.
  std::unordered_map<std::string, RoomRow> FRoomRows;
  // The rooms of every type were read at once (design note 1 of
  // ValmoraMessages.h), or tried to be.
  bool FAllRoomsRead = false;
  bool FAllRoomsTried = false;
  bool FOutcomesEmptied;
  // The clock's tick at which the pass's budget for giving way ends.
  uint64_t FDeadline = os::CurrentClock().TickCount() + kPatienceMs;
  std::function<bool()> FPause{[this] { return PauseToGiveWay(); }};
  // The bookings' transactions; made at the first, on the data module of
  // the call.
  std::optional<vex::TVEXWriteTransaction> FWrites;
  vex::TVEXWriteTransaction& Writes() {
    if (!FWrites) {
      const ImportTables t = Tables();
      FWrites.emplace(t.Reservation, WrittenTables(t));
    }
    return *FWrites;
  }
  std::vector<std::string> FLossyFields;
  // The booking numbers (as stored) of the outcome rows written.
  std::unordered_set<std::string> FOutcomes;
  // Made at the first search, on the data module of the call.
  std::optional<RoomSearch> FRoomSearch;
  // What the room checks after the posts know of the longest stay; made
  // with the store of an import.
  std::optional<StayReach> FReach;
  // Taken at the first occupancy change: the room counts hold for the whole
  // import.
  std::optional<RoomCountsHold> FCountsHold;
};

}  // namespace

namespace {

// The records are reset after every booking, whatever became of it.
struct ClearRecordsAtEnd {
  ClearRecordsAtEnd() = default;
  ClearRecordsAtEnd(const ClearRecordsAtEnd&) = delete;
  ClearRecordsAtEnd& operator=(const ClearRecordsAtEnd&) = delete;
  ~ClearRecordsAtEnd() {
    try {
      ClearGuestRecords();
    } catch (...) {
    }
  }
};

}  // namespace

bool BookingStore::PauseToGiveWay() {
  os::Clock& clock = os::CurrentClock();
  const uint64_t pause = 5 + clock.Random(10);
  if (clock.TickCount() + pause > FDeadline) {
    FDeadline = 0;
    return false;
  }
  clock.Sleep(static_cast<uint32_t>(pause));
  return true;
}

bool BookingStore::EmptyOutcomes(std::string& cause) {
  ImportTables t = Tables();
  vex::TVEXWriteTransaction writes(t.Reservation, {&t.OtaResponse});
  while (!writes.Start(FPause)) {
    // Given way for the whole budget.
    if (!PauseToGiveWay()) {
      cause = "Table " + t.OtaResponse.TableName() +
              " is being written by another user of the database";
      return false;
    }
  }
  db::TDataSet& ota = t.OtaResponse;
  db::TField& number = *ota.FieldByName("BookingNo");
  ota.First();
  while (!ota.Eof()) {
    if (FOutcomes.count(number.AsString()) != 0)
      ota.Next();
    else
      ota.Delete();
  }
  writes.Commit();
  FOutcomesEmptied = true;
  return true;
}

namespace {

// Whether a failure is another connection's doing that a new try from the
// booking's first read gets past: a lock it holds (the engine's "table is
// locked" and "record is locked"), or a change of the booking's row since it
// was read ("record was modified by other process", "record was deleted by
// other process"), which the next try reads as it is.
bool IsOtherWriter(const std::exception& e) {
  const auto* engine = dynamic_cast<const vex::EVEXEngineError*>(&e);
  if (engine == nullptr) return false;
  const int32_t code = engine->ErrorCode();
  return code == -13 || code == -12 || code == -4 || code == -7;
}

}  // namespace

bool BookingStore::Store() {
  TModuleState& state = ModuleState();
  ClearRecordsAtEnd clearAtEnd;
  if (state.GuestDataRec.TravelBookingNo.empty()) return false;
  // Every try starts from the booking as the reply gave it.
  const TGuestNameRec guest = state.GuestNameRec;
  const TGuestDataRec data = state.GuestDataRec;
  const size_t notes = state.ImportNotes.size();
  for (;;) {
    try {
      return StoreOnce();
    } catch (const std::exception& e) {
      if (dynamic_cast<const EGaveWay*>(&e) == nullptr && !IsOtherWriter(e)) throw;
      if (!PauseToGiveWay()) throw;
    }
    state.GuestNameRec = guest;
    state.GuestDataRec = data;
    state.ImportNotes.resize(notes);
  }
}

bool BookingStore::StoreOnce() {
  TModuleState& state = ModuleState();
  TGuestDataRec& data = state.GuestDataRec;

  ImportTables t = Tables();
  KeepNumberAsStored(t);
  const bool found = t.GuestData.Locate("TravelBookingNo", rtl::Variant(data.TravelBookingNo), {});
  const bool modified = data.Modified == 1;
  const bool cancels = data.Status == "cancelled";
  if (!found && cancels) {
    // Stored as a new booking it would hold a room and its nights that no
    // guest comes for.
    Note("is a cancellation of a booking the hotel does not have: nothing stored");
    return false;
  }
  // A new form of a booking the hotel has cancelled books it again: on its
  // nights, in its room when that is of its type and free, else in a free
  // room of its type, else refused with the reason, as a modified booking
  // of a cancelled reservation is.
  const bool rebooks =
      found && !modified && !cancels && ReadsTrue(*t.GuestData.FieldByName("Cancelled"));
  if (found && !modified && !rebooks) {
    StoreKnown(t);
    return false;
  }
  if (found && cancels && ReadsTrue(*t.GuestData.FieldByName("Cancelled"))) {
    // Changed while cancelled, and still cancelled: nothing to book.
    ++state.ExistCount;
    return false;
  }

  // A new booking, or a known one stored again. A modified booking whose
  // number is unknown is stored as new: it has no row of its own to edit.
  Booking b;
  b.IsNew = !found;
  b.WasCancelled = found && ReadsTrue(*t.GuestData.FieldByName("Cancelled"));
  b.Type = RoomTypeOf(data.RoomTypeCode);
  const int32_t nights = CalendarDaysBetween(data.ArrivalDate, data.DepartureDate);
  ChooseRoom(t, b, nights);
  bool write = !b.Room.empty() && nights > 0;
  std::string guestId;
  std::optional<Written> written;
  std::optional<BookingTransaction> transaction;
  StayReach* reach = FReach ? &*FReach : nullptr;
  transaction.emplace(Writes(), FPause, reach);
  // What was decided above stands on the booking's row as read before the
  // transaction; once it holds GuestData nobody changes the row. A row found
  // is checked by its edit, which the engine refuses where another writer
  // changed or deleted it since; a booking not found may have been stored
  // since (another workstation's import of it, its transaction committed
  // while this one waited for the table). Either way the booking is tried
  // again from its first read.
  if (!found && t.GuestData.Locate("TravelBookingNo", rtl::Variant(data.TravelBookingNo), {}))
    throw EGaveWay("Booking " + data.TravelBookingNo + " was stored by another user meanwhile");
  if (write) {
    PostReservation(t, b, nights);
    std::string moved;
    write = RoomStillFree(t, b, moved);
    if (!write) {
      // No room of the type is left free: refused as a booking with no free
      // room, its reservation rolled back.
      transaction.reset();
      b.Outcome = OutcomeNoFreeRoom;
      b.Room.clear();
      transaction.emplace(Writes(), FPause, reach);
    } else {
      written = FinishReservation(t, b, moved);
      guestId = rtl::IntToStr(written->GuestID);
    }
  }
  data.GuestID = guestId;
  WriteOutcome(t, b.Outcome);
  transaction->Commit();
  if (written && FRoomSearch)
    FRoomSearch->Stored(written->GuestID, written->Booked.Room, written->Booked.Arrival,
                        written->Booked.Departure, written->Cancelled);
  if (!write) NoteRefusal(b, nights);
  Counted(write, b.Room);
  return write;
}

void BookingStore::Note(const std::string& what) {
  TModuleState& state = ModuleState();
  state.ImportNotes.push_back(state.rsBookingNo + " - " + state.GuestDataRec.TravelBookingNo + " " +
                              what);
}

void BookingStore::NoteRefusal(const Booking& b, int32_t nights) {
  const TGuestDataRec& data = ModuleState().GuestDataRec;
  std::string why;
  if (b.Outcome == OutcomeRoomIdUnmapped)
    why = "its room ID \"" + data.RoomTypeCode + "\" is mapped to no room type";
  else if (b.Outcome == OutcomeNoFreeRoom && RoomsOfTypeKnown(b.Type).empty())
    why = "room type " + rtl::IntToStr(b.Type) + " has no rooms";
  else if (b.Outcome == OutcomeNoFreeRoom)
    why = "no room of type " + rtl::IntToStr(b.Type) + " is free from " +
          rtl::DateToStr(data.ArrivalDate) + " to " + rtl::DateToStr(data.DepartureDate);
  else if (nights <= 0)
    why = "its departure (" + rtl::DateToStr(data.DepartureDate) + ") is not after its arrival (" +
          rtl::DateToStr(data.ArrivalDate) + ")";
  else
    why = "it could not be stored";
  Note(b.IsNew          ? "was refused: " + why
       : b.WasCancelled ? "was not booked again and stays cancelled: " + why
                        : "was refused and keeps its stored stay: " + why);
}

void BookingStore::KeepNumberAsStored(const ImportTables& t) {
  TModuleState& state = ModuleState();
  TGuestDataRec& data = state.GuestDataRec;
  // A number longer than the reservation's field is stored cut: the booking
  // is known, written and reported by what is stored, or every retrieval
  // would miss it and import it again.
  const std::string stored =
      AsStored(*t.GuestData.FieldByName("TravelBookingNo"), data.TravelBookingNo);
  if (stored == data.TravelBookingNo) return;
  state.ImportNotes.push_back(rtl::Format("Booking number shortened to its first %d characters: %s",
                                          static_cast<int32_t>(stored.size()),
                                          data.TravelBookingNo));
  data.TravelBookingNo = stored;
}

void BookingStore::StoreKnown(const ImportTables& t) {
  TModuleState& state = ModuleState();
  // A known booking: only a cancellation changes it.
  if (state.GuestDataRec.Status != "cancelled") {
    ++state.ExistCount;
    return;
  }
  db::TField& cancelled = *t.GuestData.FieldByName("Cancelled");
  if (ReadsTrue(cancelled)) return;
  Stay stay = StayOf(t.GuestData);
  const int32_t reservation = t.GuestData.FieldByName("GuestID")->AsInteger();
  BookingTransaction transaction(Writes(), FPause, FReach ? &*FReach : nullptr);
  t.GuestData.Edit();
  cancelled.SetAsBoolean(true);
  t.GuestData.Post();
  // The stay's nights are free again.
  UpdateOccupancy(t.DM, stay.Room, false, stay.Arrival, stay.Departure);
  transaction.Commit();
  if (FRoomSearch) FRoomSearch->Stored(reservation, stay.Room, stay.Arrival, stay.Departure, true);
  ++state.CancelledCount;
}

void BookingStore::ChooseRoom(const ImportTables& t, Booking& b, int32_t nights) {
  const TGuestDataRec& data = ModuleState().GuestDataRec;
  if (b.Type == 0) {
    b.Outcome = OutcomeRoomIdUnmapped;
    return;
  }
  if (!b.IsNew) {
    // The reservation keeps its room where the room is of the booking's
    // type and free on the new nights (its own old stay left out);
    // otherwise it takes a free room as a new booking does.
    const int32_t own = t.GuestData.FieldByName("GuestID")->AsInteger();
    std::string current = t.GuestData.FieldByName("RoomNumber")->AsString();
    if (!current.empty() && t.RoomType.Locate("RoomNo", rtl::Variant(current), {}) &&
        t.RoomType.FieldByName("RoomType")->AsInteger() == b.Type &&
        !RoomBooked(t, current, own, data.ArrivalDate, data.DepartureDate))
      b.Room = current;
  }
  // A stay with a night is posted and its room checked again under the
  // post's lock: a room found free is not checked twice.
  if (b.Room.empty()) b.Room = FreeRoomOf(b.Type, data.ArrivalDate, data.DepartureDate, nights > 0);
  if (b.Room.empty()) b.Outcome = OutcomeNoFreeRoom;
}

std::string BookingStore::SortNoOf(const ImportTables& t, const std::string& room) {
  const auto known = FRoomRows.find(room);
  if (known != FRoomRows.end()) return known->second.SortNo;
  if (t.RoomType.Locate("RoomNo", rtl::Variant(room), {}))
    return t.RoomType.FieldByName("RoomSortNo")->AsString();
  return std::string();
}

void BookingStore::PostReservation(const ImportTables& t, Booking& b, int32_t nights) {
  const TGuestDataRec& data = ModuleState().GuestDataRec;
  vex::TVEXTable& g = t.GuestData;
  // The reservation is posted first: a post inside a transaction holds the
  // reservations' write lock to the commit, so every other writer that books
  // this way (the host's booking screen included) has committed before it,
  // or posts only after this commit. Checked again once posted, the room
  // then stays as the check finds it.
  if (b.IsNew) {
    // Checked once posted, in FinishReservation.
    b.Code = NextGuestCode(t.GuestName, false);
    g.Append();
    g.FieldByName("GuestCode")->SetAsString(b.Code);
  } else {
    // A cancelled reservation holds no nights: changed, it is booked again
    // on its new nights, and only they are counted.
    const bool wasCancelled = ReadsTrue(*g.FieldByName("Cancelled"));
    b.CountOld = !wasCancelled;
    b.Old = StayOf(g);
    g.Edit();
    if (wasCancelled) g.FieldByName("Cancelled")->SetAsBoolean(false);
  }
  g.FieldByName("BookingDate")->SetAsDateTime(data.BookingDate);
  g.FieldByName("ArrivalDate")->SetAsDateTime(data.ArrivalDate);
  g.FieldByName("DepartureDate")->SetAsDateTime(data.DepartureDate);
  g.FieldByName("RoomNumber")->SetAsString(b.Room);
  g.FieldByName("RoomSortNo")->SetAsString(SortNoOf(t, b.Room));
  g.FieldByName("TravelAgent")->SetAsString(data.TravelAgent);
  g.FieldByName("TravelBookingNo")->SetAsString(data.TravelBookingNo);
  g.FieldByName("RoomRateQuoted")->SetAsCurrency(data.RoomRateQuoted);
  g.FieldByName("InclGST")->SetAsBoolean(true);
  g.FieldByName("Gurantee")->SetAsInteger(9);
  g.FieldByName("NumberAdults")->SetAsInteger(data.NoAdults);
  g.FieldByName("NumberChildren")->SetAsInteger(data.NoChildren);
  g.FieldByName("Arrivaltime")->SetAsDateTime(FDefaultArrival);
  g.FieldByName("TariffCode")->SetAsString("STANDARD");
  g.FieldByName("LockRoomRate")->SetAsBoolean(true);
  g.FieldByName("SpecRequirements")->SetAsString(data.Notes);
  g.FieldByName("NoNights")->SetAsInteger(nights);
  g.Post();
  b.Reservation = g.FieldByName("GuestID")->AsInteger();
  if (FReach) {
    const Stay posted = StayOf(g);
    FReach->Posted(posted.Arrival, posted.Departure);
  }
}

bool BookingStore::RoomStillFree(const ImportTables& t, const Booking& b, std::string& moved) {
  const TGuestDataRec& data = ModuleState().GuestDataRec;
  const std::string posted = t.GuestData.FieldByName("RoomNumber")->AsString();
  // Checked again under the lock; another writer may have taken the room
  // since it was read.
  if (!RoomBookedAfterPost(t, posted, b.Reservation, data.ArrivalDate, data.DepartureDate))
    return true;
  if (FRoomSearch) FRoomSearch->Forget();
  const std::set<std::string> booked =
      BookedRooms(t.DM, b.Reservation, data.ArrivalDate, data.DepartureDate);
  for (const std::string& candidate : RoomsOfTypeKnown(b.Type))
    if (booked.count(candidate) == 0) {
      moved = candidate;
      return true;
    }
  return false;
}

BookingStore::Written BookingStore::FinishReservation(const ImportTables& t, Booking& b,
                                                      const std::string& moved) {
  vex::TVEXTable& g = t.GuestData;
  // Another writer may have taken the new guest's code since it was read.
  const bool codeTaken = b.IsNew && t.GuestName.Locate("GuestCode", rtl::Variant(b.Code), {});
  // The table still stands on the reservation: the checks ran on the data
  // module's query.
  if (!moved.empty() || codeTaken) {
    g.Edit();
    if (!moved.empty()) {
      b.Room = moved;
      g.FieldByName("RoomNumber")->SetAsString(b.Room);
      g.FieldByName("RoomSortNo")->SetAsString(SortNoOf(t, b.Room));
    }
    if (codeTaken) {
      b.Code = NextGuestCode(t.GuestName);
      g.FieldByName("GuestCode")->SetAsString(b.Code);
    }
    g.Post();
  }
  if (b.IsNew) AppendGuest(t.GuestName, b.Code);
  Written written{b.Reservation, StayOf(g), !b.CountNew};
  CountNights(t, b, written.Booked);
  return written;
}

void BookingStore::AppendGuest(vex::TVEXTable& guestName, const std::string& code) {
  const TGuestNameRec& guest = ModuleState().GuestNameRec;
  // What the guest's row cannot hold as the service sent it is changed to
  // fit, and said so.
  for (const std::string& field : FLossyFields)
    Note("has letters in the guest's " + field +
         " that the hotel's database cannot hold: stored with '?' for them");
  const std::pair<const char*, const std::string*> cut[] = {{"GivenName", &guest.GivenName},
                                                            {"FamilyName", &guest.FamilyName},
                                                            {"Address1", &guest.Address1}};
  for (const auto& [name, text] : cut) {
    db::TField& field = *guestName.FieldByName(name);
    if (AsStored(field, *text) != *text)
      Note(rtl::Format("has a guest's %s of %d characters: stored cut to its first %d", name,
                       static_cast<int32_t>(text->size()), field.Size()));
  }
  guestName.Append();
  guestName.FieldByName("GuestCode")->SetAsString(code);
  guestName.FieldByName("GivenName")->SetAsString(guest.GivenName);
  guestName.FieldByName("FamilyName")->SetAsString(guest.FamilyName);
  guestName.FieldByName("CompName")->SetAsString(guest.CompName);
  guestName.FieldByName("Address1")->SetAsString(guest.Address1);
  guestName.FieldByName("Address2")->SetAsString(guest.Address2);
  guestName.FieldByName("City")->SetAsString(guest.City);
  guestName.FieldByName("State")->SetAsString(guest.State);
  guestName.FieldByName("PhoneNumber")->SetAsString(guest.PhoneNumber);
  guestName.FieldByName("Email")->SetAsString(guest.Email);
  guestName.FieldByName("PostCode")->SetAsString(guest.PostCode);
  guestName.FieldByName("Country")->SetAsString(guest.Country);
  guestName.Post();
}

void BookingStore::CountNights(const ImportTables& t, const Booking& b, const Stay& stay) {
  // The new stay is counted before the old one is given back, so an
  // interruption between the two leaves a room counted taken, never free.
  if ((b.CountNew || b.CountOld) && !FCountsHold) FCountsHold.emplace(t.DM);
  if (b.CountNew) {
    const auto known = FRoomRows.find(stay.Room);
    if (known != FRoomRows.end()) {
      if (known->second.Counted)
        UpdateOccupancyOfType(t.DM, b.Type, true, stay.Arrival, stay.Departure);
    } else {
      UpdateOccupancy(t.DM, stay.Room, true, stay.Arrival, stay.Departure);
    }
  }
  if (b.CountOld) UpdateOccupancy(t.DM, b.Old.Room, false, b.Old.Arrival, b.Old.Departure);
}

void BookingStore::WriteOutcome(const ImportTables& t, int32_t outcome) {
  const TGuestDataRec& data = ModuleState().GuestDataRec;
  db::TDataSet& ota = t.OtaResponse;
  const std::string outcomeNo = AsStored(*ota.FieldByName("BookingNo"), data.TravelBookingNo);
  // After the import emptied the table, only a number it wrote has a row.
  if ((!FOutcomesEmptied || FOutcomes.count(outcomeNo) != 0) &&
      ota.Locate("BookingNo", rtl::Variant(outcomeNo), {}))
    ota.Edit();
  else
    ota.Append();
  ota.FieldByName("BookingNo")->SetAsString(data.TravelBookingNo);
  ota.FieldByName("TravelID")->SetAsString(data.TravelTypeID);
  ota.FieldByName("GuestID")->SetAsString(data.GuestID);
  ota.FieldByName("ResIDType")->SetAsString(data.ResID_Type);
  ota.FieldByName("ResIDValue")->SetAsString(data.ResID_Value);
  ota.FieldByName("Valid")->SetAsInteger(outcome);
  ota.Post();
  FOutcomes.insert(outcomeNo);
}

void BookingStore::Counted(bool written, const std::string& room) {
  TModuleState& state = ModuleState();
  const TGuestDataRec& data = state.GuestDataRec;
  // Counted only once the booking is in the database for good.
  if (written)
    ++state.StoredCount;
  else
    ++state.ErrorCount;
  // A reservation holds one room: the clerk books the others.
  if (written && data.NoRooms > 1)
    state.ImportNotes.push_back(state.rsBookingNo + " - " + data.TravelBookingNo + ": " +
                                rtl::IntToStr(data.NoRooms) + " rooms asked for, room " + room +
                                " booked; the other " + rtl::IntToStr(data.NoRooms - 1) +
                                " to be assigned by hand");
}

bool StoreBooking() { return BookingStore().Store(); }

namespace {

std::vector<std::string> RoomsOfType(int32_t roomType,
                                     std::unordered_map<std::string, RoomRow>* Rows) {
  ImportTables t = Tables();
  vex::TVEXQuery& query = t.qryRoomType;
  query.Close();
  query.SQL().Clear();
  query.SQL().Add("Select * from RoomType");
  query.SQL().Add("Where RoomType = :RoomType");
  query.Prepare();
  query.ParamByName("RoomType")->SetAsInteger(roomType);
  query.Open();
  std::vector<std::string> rooms;
  for (query.First(); !query.Eof(); query.Next()) {
    rooms.push_back(query.FieldByName("RoomNo")->AsString());
    if (Rows != nullptr)
      Rows->emplace(rooms.back(), RoomRow{query.FieldByName("RoomSortNo")->AsString(),
                                          query.FieldByName("CalOccupancy")->AsString() != "N"});
  }
  return rooms;
}

// Design note 1 of ValmoraMessages.h: the rooms of every type, each type's
// in the order its query gives them, and the rows of all of them, from one
// read of the table; false (nothing filled) where RoomType is not a field of
// integers. Leaves qryRoomType open.
bool RoomsOfEveryType(std::map<int32_t, std::vector<std::string>>& Types,
                      std::unordered_map<std::string, RoomRow>& Rows) {
  ImportTables t = Tables();
  vex::TVEXQuery& query = t.qryRoomType;
  query.Close();
  query.SQL().Clear();
  query.SQL().Add("Select * from RoomType");
  query.Prepare();
  query.Open();
  db::TField& type = *query.FieldByName("RoomType");
  const db::TFieldType kind = type.DataType();
  if (kind != db::ftInteger && kind != db::ftSmallint && kind != db::ftWord &&
      kind != db::ftAutoInc)
    return false;
  if (!fastpath::RoomsReadAtOnce.Take()) return false;
  db::TField& no = *query.FieldByName("RoomNo");
  db::TField& sortNo = *query.FieldByName("RoomSortNo");
  db::TField& calOccupancy = *query.FieldByName("CalOccupancy");
  for (query.First(); !query.Eof(); query.Next()) {
    if (type.IsNull()) continue;
    const std::string room = no.AsString();
    Types[type.AsInteger()].push_back(room);
    Rows.emplace(room, RoomRow{sortNo.AsString(), calOccupancy.AsString() != "N"});
  }
  return true;
}

}  // namespace

std::string FindFreeRoom(int32_t roomType, rtl::TDateTime Arrival, rtl::TDateTime Departure) {
  return FirstUnbookedRoom(Tables().DM, RoomsOfType(roomType), Arrival, Departure);
}

const std::vector<std::string>& BookingStore::RoomsOfTypeKnown(int32_t roomType) {
  if (!FAllRoomsTried && fastpath::RoomsReadAtOnce.On()) {
    FAllRoomsTried = true;
    FAllRoomsRead = RoomsOfEveryType(FRoomsOfType, FRoomRows);
  }
  auto known = FRoomsOfType.find(roomType);
  if (known == FRoomsOfType.end()) {
    if (FAllRoomsRead) {
      static const std::vector<std::string> kNone;
      return kNone;
    }
    known = FRoomsOfType.emplace(roomType, RoomsOfType(roomType, &FRoomRows)).first;
  }
  return known->second;
}

std::string BookingStore::FreeRoomOf(int32_t roomType, rtl::TDateTime Arrival,
                                     rtl::TDateTime Departure, bool CheckedAfterPost) {
  const std::vector<std::string>& rooms = RoomsOfTypeKnown(roomType);
  if (!FRoomSearch) {
    FRoomSearch.emplace(Tables().DM);
    // Its memory answers the checks after the posts where it can.
    if (FReach) FReach->Follow(&*FRoomSearch);
  }
  return FRoomSearch->FirstFreeRoom(rooms, Arrival, Departure, CheckedAfterPost);
}

// ---- The import ------------------------------------------------------------------

namespace {

// How long a booking took to store, by the process clock's ticks: a post
// or an edit that finds another connection holding a lock waits through the
// clock, with nothing on the screen. The clock is only read: the host's
// threads use it as well.
class LockWaitWatch {
 public:
  LockWaitWatch() : FStart(os::CurrentClock().TickCount()) {}
  uint64_t Slept() const { return os::CurrentClock().TickCount() - FStart; }

 private:
  uint64_t FStart;
};

// What the summary adds to a booking number whose booking was refused, so
// that the clerk tells it from one stored; nothing for a stored one.
std::string RefusalOf(int32_t outcome, const std::string& guestId) {
  switch (outcome) {
    case OutcomeRoomIdUnmapped:
      return " - refused: its room ID is mapped to no room type";
    case OutcomeNoFreeRoom:
      return " - refused: no room of its type is free";
    default:
      return guestId.empty() ? " - refused: its stay has no night" : std::string();
  }
}

// A booking whose store waited longer than this for a lock is noted for the
// clerk and in the day's log.
constexpr uint64_t kNotedWaitMs = 3000;

void NoteWait(const std::string& booking, uint64_t sleptMs) {
  if (sleptMs < kNotedWaitMs) return;
  ModuleState().ImportNotes.push_back(
      rtl::Format("Booking %s waited %d s for another user of the hotel's database", booking,
                  static_cast<int32_t>(sleptMs / 1000)));
}

}  // namespace

namespace {

// One booking item of the reply on its way into the database.
struct ReplyItem {
  net::XmlNode Node;
  // Its booking number once read, else its place in the reply.
  std::string Name;
  // Why it is not stored yet; empty once stored (or handled).
  std::string Cause;
  // Reading it failed: trying again cannot help.
  bool Unreadable = false;
  // How long its stores took in all, by the clock, for its one note of a
  // wait.
  uint64_t TookMs = 0;
};

// Reads the item into the working records and stores it: the cause of a
// failure, else the empty text. Resets the records in every case. Notes a
// long wait of a booking stored, or of one that failed in its last pass
// (Last), once, with the time of all its tries.
std::string StoreItem(BookingStore& store, ReplyItem& item, bool Last) {
  TModuleState& state = ModuleState();
  LockWaitWatch watch;
  try {
    // The parse notes which of the guest's texts lost letters: every element
    // of those names in the item is one it reads.
    LossyGuestTexts lost;
    try {
      ParseNodes(item.Node.ChildNodes(), 0, &lost);
    } catch (...) {
      item.Unreadable = true;
      throw;
    }
    if (!state.GuestDataRec.TravelBookingNo.empty()) item.Name = state.GuestDataRec.TravelBookingNo;
    std::vector<std::string> lossy;
    if (lost.GivenName) lossy.emplace_back("given name");
    if (lost.FamilyName) lossy.emplace_back("family name");
    if (lost.Address) lossy.emplace_back("address");
    store.SetLossyFields(std::move(lossy));
    store.Store();
    item.TookMs += watch.Slept();
    NoteWait(item.Name, item.TookMs);
    return std::string();
  } catch (const std::exception& e) {
    // An item that failed while it was read has its number read already
    // when it stands before the element that failed.
    if (!state.GuestDataRec.TravelBookingNo.empty()) item.Name = state.GuestDataRec.TravelBookingNo;
    ClearGuestRecords();
    item.TookMs += watch.Slept();
    if (Last || item.Unreadable) NoteWait(item.Name, item.TookMs);
    return e.what();
  }
}

// Stores the items in reply order. An item that cannot be stored is kept
// with its cause for a second pass, and so is every later form of the same
// booking, so that its forms are stored in the order the service sent them;
// the bookings after it are stored all the same. Outcome rows of an earlier
// retrieval that the import could not delete before the first pass are
// tried again before the second.
std::vector<ReplyItem> StoreItems(BookingStore& store, const std::vector<net::XmlNode>& nodes,
                                  std::string& outcomesKept) {
  std::vector<ReplyItem> left;
  std::set<std::string> leftNumbers;
  int32_t place = 0;
  for (const net::XmlNode& node : nodes) {
    ReplyItem item{node, "item " + rtl::IntToStr(++place) + " of the reply", {}, false};
    // The number matters only once a booking was left for the second pass.
    std::string number;
    if (!leftNumbers.empty())
      for (const net::XmlNode& child : node.ChildNodes())
        if (child.IsElement() && TrimText(child.NodeName()) == "id") number = ElementText(child);
    if (!number.empty() && leftNumbers.count(number) != 0) {
      item.Name = number;
      item.Cause = "an earlier form of it in the reply was not stored";
      left.push_back(item);
      continue;
    }
    item.Cause = StoreItem(store, item, false);
    if (item.Cause.empty()) continue;
    if (!item.Unreadable) leftNumbers.insert(item.Name);
    left.push_back(item);
  }
  // The second pass: what gave way for too long, or failed for another
  // reason, is tried once more.
  store.RenewPatience();
  if (!store.OutcomesEmptied() && store.EmptyOutcomes(outcomesKept)) outcomesKept.clear();
  std::vector<ReplyItem> unstored;
  for (ReplyItem& item : left) {
    if (!item.Unreadable) item.Cause = StoreItem(store, item, true);
    if (!item.Cause.empty()) unstored.push_back(item);
  }
  return unstored;
}

}  // namespace

void ProcessBookingItems(const net::XmlDocument& reply) {
  TModuleState& state = ModuleState();
  db::TDataSet& ota = Tables().OtaResponse;
  // The outcome rows of the last retrieval go first, giving way to another
  // writer of the table as the bookings do, within the first pass's budget;
  // kept by another writer for all of it, they are tried again before the
  // second pass, and this import's outcomes are written beside them.
  BookingStore store(false, true);
  std::string outcomesKept;
  store.EmptyOutcomes(outcomesKept);

  try {
    std::vector<net::XmlNode> items = reply.GetElementsByTagName("item");
    if (!items.empty()) {
      const std::vector<ReplyItem> unstored = StoreItems(store, items, outcomesKept);
      if (!outcomesKept.empty())
        state.ImportNotes.push_back(
            "The outcomes of an earlier retrieval could not be deleted from OtaResponse: " +
            outcomesKept);
      // A booking not stored has no outcome row and is not counted stored:
      // the clerk, the day's log and the error state name it and why.
      std::string failures;
      for (const ReplyItem& item : unstored) {
        ++state.ErrorCount;
        const std::string text = "Booking " + item.Name + " was not stored: " + item.Cause +
                                 ". Run the retrieval again or enter it by hand.";
        state.ImportNotes.push_back(text);
        failures += (failures.empty() ? "" : "\n") + text;
      }
      if (!failures.empty()) {
        state.LastExchangeFailure = failures;
        try {
          WriteCorvantaErrorMsg(failures);
          WriteCorvantaHasError(true);
        } catch (...) {
        }
        if (!state.Silent) ShowTaskDialog(state.rsError, ui::tiError, state.rsError, failures);
      }
      if (!state.Silent) {
        std::string list;
        for (ota.First(); !ota.Eof(); ota.Next()) {
          // Only this import's outcomes: rows another retrieval left or
          // writes meanwhile are not its bookings.
          if (!store.WroteOutcome(ota.FieldByName("BookingNo")->AsString())) continue;
          list += state.rsBookingNo + " - " + ota.FieldByName("BookingNo")->AsString() +
                  RefusalOf(ota.FieldByName("Valid")->AsInteger(),
                            ota.FieldByName("GuestID")->AsString()) +
                  "\n\r";
        }
        std::string summary = rtl::IntToStr(state.StoredCount) + " - " + state.rsNewReservRecorded;
        auto add = [&summary](int32_t count, const std::string& what) {
          if (count > 0) summary += " (" + rtl::IntToStr(count) + " - " + what + ")";
        };
        add(state.ErrorCount, state.rsError);
        add(state.ExistCount, state.rsExist);
        add(state.CancelledCount, state.rsCancelled);
        for (const std::string& note : state.ImportNotes) summary += "\n" + note;
        ShowTaskDialog(state.rsInformation, ui::tiInformation, state.rsNewReservation, summary,
                       list);
      }
    } else {
      std::vector<net::XmlNode> descriptions = reply.GetElementsByTagName("description");
      std::string text = descriptions.empty() ? std::string() : ElementText(descriptions[0]);
      if (!text.empty())
        ShowTaskDialog(state.rsError, ui::tiInformation, state.rsError, text);
      else if (!state.Silent)
        ShowTaskDialog(state.rsInformation, ui::tiInformation, state.rsNoreservation,
                       state.rsNoNewReservation);
    }
  } catch (const std::exception& e) {
    // Not a booking's failure (the summary's own reads): what was stored
    // stays.
    ClearGuestRecords();
    if (!state.Silent) ShowTaskDialog(state.rsError, ui::tiError, state.rsError, e.what());
  }
}

}  // namespace valmora
