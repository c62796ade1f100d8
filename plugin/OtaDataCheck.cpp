#include "OtaDataCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "OtaDataModule.h"
#include "OtaGfgIni.h"
#include "OtaQueryText.h"
#include "ValmoraFastPaths.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "components/VEXWriteTransaction.h"
#include "db/DBCommon.h"
#include "db/FieldDefs.h"
#include "db/Fields.h"
#include "db/Params.h"
#include "rtl/CodePage.h"
#include "rtl/Variant.h"

namespace valmora {

int64_t CalendarDay(rtl::TDateTime Value) { return static_cast<int64_t>(std::trunc(Value)); }

int CompareCalendarDays(rtl::TDateTime A, rtl::TDateTime B) {
  const int64_t a = CalendarDay(A);
  const int64_t b = CalendarDay(B);
  return a < b ? -1 : (a > b ? 1 : 0);
}

int32_t StayNights(rtl::TDateTime Arrival, rtl::TDateTime Departure) {
  // Counted in calendar days: whole 24-hour spans would give a stay from
  // 14:00 to 10:00 two days later one night, and it holds two.
  const int64_t nights = CalendarDay(Departure) - CalendarDay(Arrival);
  if (nights < 1) return 1;
  return nights > INT32_MAX ? INT32_MAX : static_cast<int32_t>(nights);
}

namespace {

// Whether a reservation from a to d shares a night with the stay; one that
// begins on the day the other ends does not.
bool SharesANight(rtl::TDateTime a, rtl::TDateTime d, rtl::TDateTime Arrival,
                  rtl::TDateTime Departure) {
  return (CompareCalendarDays(a, Arrival) < 0 && CompareCalendarDays(Arrival, d) < 0) ||
         (CompareCalendarDays(a, Departure) < 0 && CompareCalendarDays(Departure, d) < 0) ||
         (CompareCalendarDays(Arrival, a) <= 0 && CompareCalendarDays(Departure, a) > 0);
}

// Each row of the opened query of stays (kAllStaysSelect's columns) goes to
// Each(guest, room, arrival, departure), the fields, until it answers true;
// true when one did. The fields are found once: a search by name per row was
// a tenth of a long scan.
template <class EachStay>
bool ForEachStay(vex::TVEXQuery& query, EachStay Each) {
  db::TField& guest = *query.FieldByName("GuestID");
  db::TField& arrival = *query.FieldByName("ArrivalDate");
  db::TField& departure = *query.FieldByName("DepartureDate");
  db::TField& room = *query.FieldByName("RoomNumber");
  for (query.First(); !query.Eof(); query.Next())
    if (Each(guest, room, arrival, departure)) return true;
  return false;
}

// The reservation rows of the opened query other than GuestID's that share a
// night with the stay: each one's room goes to Found until it answers true.
// True when one did.
template <class FoundRoom>
bool FindSharingStay(vex::TVEXQuery& query, int32_t GuestID, rtl::TDateTime Arrival,
                     rtl::TDateTime Departure, FoundRoom Found) {
  return ForEachStay(
      query, [&](db::TField& guest, db::TField& room, db::TField& arrival, db::TField& departure) {
        return guest.AsInteger() != GuestID &&
               SharesANight(arrival.AsDateTime(), departure.AsDateTime(), Arrival, Departure) &&
               Found(room.AsString());
      });
}

// The reservations' stays. Without the routine's "distinct": GuestID is
// unique, so there are no duplicates to remove, and asking to remove them
// makes the engine copy every row in range into a sorted result first.
constexpr std::string_view kAllStaysSelect =
    "Select GD.GuestID, GD.RoomNumber, GD.ArrivalDate, GD.DepartureDate "
    "from GuestData GD ";
constexpr std::string_view kStaysNotCancelled = "And (GD.Cancelled is NOT TRUE ";
constexpr std::string_view kStaysNotCancelledEnd = "Or GD.Cancelled is NULL );";

// Design note: the room check looked back MaxNoNights days from the stay's
// arrival only, so a longer stay (the import and the host both store one)
// went unseen on its later nights, and its room was given twice. A stay
// that arrived before that look-back shares a night with the stay asked
// for only when it departs after the arrival's day; so the rows in reach are
// those that arrived within the look-back, as the routine reads them, and
// those that depart after the arrival's day, whatever their length. The
// second kind are the reservations still running on that day: few, and
// found through the departure's index.
constexpr std::string_view kStaysInReach =
    "and (ArrivalDate > :ArriveDate Or DepartureDate > :StayDay) ";

void SetReach(vex::TVEXQuery& query, rtl::TDateTime Arrival, int32_t maxNoNights) {
  query.ParamByName("ArriveDate")->SetAsDate(std::trunc(Arrival - maxNoNights));
  query.ParamByName("StayDay")->SetAsDate(std::trunc(Arrival));
}

}  // namespace

// Design note: the room check runs once per room tried and once more for
// every booking stored (after its post). Given the statement afresh each
// time, as on qryGuestData, whose text the other routines change, it was
// parsed and planned again for every call. It runs on a query of its own
// instead, whose text is set once and never changes, so the query stays
// prepared; only its parameters change. Same statement, same rows: the twin
// test in OtaDataCheckTest compares it with the statement run on
// qryGuestData.
//
// The statement leaves out the routine's "distinct": the routine asks only
// whether some row shares a night, which rows occurring twice cannot
// change, and removing them made the engine copy the rows in range into a
// sorted result on every call, half the cost of the check. The same twin
// test runs the statement with it.
bool IsRoomBooked(TDM& DM, const std::string& RoomNo, int32_t GuestID, rtl::TDateTime Arrival,
                  rtl::TDateTime Departure) {
  return IsRoomBooked(DM, RoomNo, GuestID, Arrival, Departure, ReadMaxNoNights());
}

bool IsRoomBooked(TDM& DM, const std::string& RoomNo, int32_t GuestID, rtl::TDateTime Arrival,
                  rtl::TDateTime Departure, int32_t maxNoNights) {
  vex::TVEXQuery& query = *DM.qryRoomBooked;
  query.Close();
  if (query.SQL().Count() == 0) {
    // Read where it stands instead of copied into a result first: the check
    // only reads its rows, once each.
    query.SetRequestLive(true);
    SetQueryText(query, {kAllStaysSelect, "Where RoomNumber = :RoomNo ", kStaysInReach,
                         kStaysNotCancelled, kStaysNotCancelledEnd});
  }
  if (!query.Prepared()) query.Prepare();
  query.ParamByName("RoomNo")->SetAsString(RoomNo);
  SetReach(query, Arrival, maxNoNights);
  QueryCloser closer(query);
  query.Open();
  return FindSharingStay(query, GuestID, Arrival, Departure,
                         [&](const std::string& room) { return room == RoomNo; });
}

namespace {

// The room's stays arriving after After, as the plain check tests them.
bool IsRoomBookedAfter(TDM& DM, const std::string& RoomNo, int32_t GuestID, rtl::TDateTime Arrival,
                       rtl::TDateTime Departure, rtl::TDateTime After) {
  vex::TVEXQuery& query = *DM.qryRoomReach;
  query.Close();
  if (query.SQL().Count() == 0) {
    query.SetRequestLive(true);
    SetQueryText(query,
                 {kAllStaysSelect, "Where RoomNumber = :RoomNo ", "and ArrivalDate > :ArriveDate ",
                  kStaysNotCancelled, kStaysNotCancelledEnd});
  }
  if (!query.Prepared()) query.Prepare();
  query.ParamByName("RoomNo")->SetAsString(RoomNo);
  query.ParamByName("ArriveDate")->SetAsDate(After);
  QueryCloser closer(query);
  query.Open();
  return FindSharingStay(query, GuestID, Arrival, Departure,
                         [&](const std::string& room) { return room == RoomNo; });
}

// A reach further back than this many days gains nothing on the plain check.
constexpr rtl::TDateTime kLongestReach = 3660;

}  // namespace

std::optional<int32_t> ChangeTrack::Counter() const {
  return vex::ChangeCounter(*FDM.tblGuestData);
}

void ChangeTrack::Begin() {
  FInTransaction = true;
  FCommitting.reset();
  FStart = Counter();
  FContinues = !FLastSeen || (FStart && *FStart == *FLastSeen);
  // Only the transaction's own changes come after this, under its lock.
  if (!FStart || !FLastSeen || *FStart != *FLastSeen) ++FRun;
  FLastSeen = FStart;
}

void ChangeTrack::Committing() {
  if (FInTransaction) FCommitting = Counter();
}

void ChangeTrack::Committed() {
  if (!FInTransaction) return;
  FInTransaction = false;
  if (!FCommitting) ++FRun;
  FLastSeen = FCommitting;
}

void ChangeTrack::Ended() {
  // A rollback leaves the table as the transaction found it.
  if (FInTransaction) FLastSeen = FStart;
  FInTransaction = false;
}

std::optional<ChangeTrack::Run> ChangeTrack::MarkNow() {
  if (FInTransaction) return std::nullopt;
  const std::optional<int32_t> counter = Counter();
  if (!counter) return std::nullopt;
  if (!FLastSeen || *FLastSeen != *counter) {
    // Changed by another writer since the import last saw it (or never seen).
    ++FRun;
    FLastSeen = counter;
  }
  return FRun;
}

std::optional<ChangeTrack::Run> ChangeTrack::MarkInTransaction() const {
  if (!FInTransaction || !FStart) return std::nullopt;
  return FRun;
}

void StayReach::Follow(RoomSearch* Search) {
  FSearch = Search;
  if (Search != nullptr) Search->Track(&FTrack);
}

void StayReach::Posted(rtl::TDateTime Arrival, rtl::TDateTime Departure) {
  if (Known()) FLongest = std::max(FLongest, Departure - Arrival);
}

void StayReach::ReadLongest(int64_t FromDay, std::optional<int64_t> UpToDay) {
  vex::TVEXQuery& query = *FDM.qryGuestData;
  SetQueryText(
      query, {"Select GD.ArrivalDate, GD.DepartureDate from GuestData GD ",
              "Where DepartureDate > :FromDate ", UpToDay ? "and DepartureDate <= :ToDate " : ""});
  query.Prepare();
  query.ParamByName("FromDate")->SetAsDate(static_cast<rtl::TDateTime>(FromDay));
  if (UpToDay) query.ParamByName("ToDate")->SetAsDate(static_cast<rtl::TDateTime>(*UpToDay));
  QueryCloser closer(query);
  query.Open();
  db::TField& arrival = *query.FieldByName("ArrivalDate");
  db::TField& departure = *query.FieldByName("DepartureDate");
  for (query.First(); !query.Eof(); query.Next()) {
    if (arrival.IsNull())
      FUnbounded = true;
    else
      FLongest = std::max(FLongest, departure.AsDateTime() - arrival.AsDateTime());
  }
}

std::optional<rtl::TDateTime> StayReach::ReachFrom(rtl::TDateTime Arrival, int32_t MaxNoNights) {
  if (!FTrack.InTransaction() || !FTrack.Start()) return std::nullopt;
  const int64_t stayDay = CalendarDay(Arrival);
  if (!Known()) {
    // Read only where the table stands as the import last saw it: beside a
    // busy writer every read would be dropped again at once.
    if (!FTrack.Continues()) return std::nullopt;
    FLongest = 0;
    FUnbounded = false;
    ReadLongest(stayDay, std::nullopt);
    FKnownIn = FTrack.MarkInTransaction();
    FFromDay = stayDay;
  } else if (stayDay < FFromDay) {
    ReadLongest(stayDay, FFromDay);
    FFromDay = stayDay;
  }
  if (FUnbounded) return std::nullopt;
  const rtl::TDateTime lookBack = std::trunc(Arrival - MaxNoNights);
  const rtl::TDateTime reach = std::floor(static_cast<rtl::TDateTime>(stayDay) - FLongest) - 1;
  if (!(static_cast<rtl::TDateTime>(stayDay) - reach <= kLongestReach)) return std::nullopt;
  return std::min(lookBack, reach);
}

bool StayReach::IsRoomBooked(const std::string& RoomNo, int32_t GuestID, rtl::TDateTime Arrival,
                             rtl::TDateTime Departure, int32_t MaxNoNights) {
  if (fastpath::RoomCheckReach.On()) {
    const std::optional<rtl::TDateTime> from = ReachFrom(Arrival, MaxNoNights);
    // Design note 2: reaching no further back than the look-back, the
    // check's rows are those the room search reads.
    if (from && FSearch != nullptr && *from == std::trunc(Arrival - MaxNoNights) &&
        fastpath::RoomCheckFromMemory.On()) {
      const std::optional<bool> booked =
          FSearch->BookedInMemory(RoomNo, GuestID, Arrival, Departure, *from);
      if (booked && fastpath::RoomCheckFromMemory.Take()) return *booked;
    }
    if (from && fastpath::RoomCheckReach.Take())
      return IsRoomBookedAfter(FDM, RoomNo, GuestID, Arrival, Departure, *from);
  }
  return valmora::IsRoomBooked(FDM, RoomNo, GuestID, Arrival, Departure, MaxNoNights);
}

std::set<std::string> BookedRooms(TDM& DM, int32_t GuestID, rtl::TDateTime Arrival,
                                  rtl::TDateTime Departure) {
  const int32_t maxNoNights = ReadMaxNoNights();
  vex::TVEXQuery& query = *DM.qryGuestData;
  // A reservation shares a night only when it arrives on a day before the
  // departure day: the upper bound leaves out none that could.
  SetQueryText(query, {kAllStaysSelect, "Where ArrivalDate < :DepartDate ", kStaysInReach,
                       kStaysNotCancelled, kStaysNotCancelledEnd});
  query.Prepare();
  SetReach(query, Arrival, maxNoNights);
  query.ParamByName("DepartDate")->SetAsDate(std::trunc(Departure) + 1);
  QueryCloser closer(query);
  query.Open();
  std::set<std::string> booked;
  FindSharingStay(query, GuestID, Arrival, Departure, [&](const std::string& room) {
    booked.insert(room);
    return false;
  });
  return booked;
}

std::string FirstUnbookedRoom(TDM& DM, const std::vector<std::string>& Rooms,
                              rtl::TDateTime Arrival, rtl::TDateTime Departure) {
  const std::set<std::string> booked = BookedRooms(DM, 0, Arrival, Departure);
  for (const std::string& room : Rooms)
    if (booked.count(room) == 0) return room;
  return std::string();
}

namespace {

// A stay whose look-back and nights span more days than this is searched by
// the one query alone: memory holds the reservations of a few months at
// most, whatever a reply's dates say.
constexpr rtl::TDateTime kMostDaysHeld = 731;

// Whether a reservation of Stays that arrived after Low and before High
// (BookedRooms's bounds for the stays within the look-back) shares a night
// with the stay; those of GuestID 0 count for nothing, as in the import's
// search.
template <class Stays>
bool HoldsANight(const Stays& RoomStays, rtl::TDateTime Low, rtl::TDateTime High,
                 rtl::TDateTime Arrival, rtl::TDateTime Departure) {
  for (auto it = RoomStays.upper_bound(Low); it != RoomStays.end() && it->first < High; ++it)
    if (it->second.GuestID != 0 &&
        SharesANight(it->first, it->second.Departure, Arrival, Departure))
      return true;
  return false;
}

}  // namespace

RoomSearch::RoomSearch(TDM& DM) : FDM(DM), FMaxNoNights(ReadMaxNoNights()) {}

std::string RoomSearch::FirstFreeRoom(const std::vector<std::string>& Rooms, rtl::TDateTime Arrival,
                                      rtl::TDateTime Departure, bool CheckedAfterPost) {
  // The bounds of BookedRooms's query: reservations arriving after low and
  // before high.
  const rtl::TDateTime low = std::trunc(Arrival - FMaxNoNights);
  const rtl::TDateTime high = std::trunc(Departure) + 1;
  if (Rooms.empty()) return std::string();
  if (!(high - low <= kMostDaysHeld)) return FirstUnbookedRoom(FDM, Rooms, Arrival, Departure);
  ReadLongStays(CalendarDay(Arrival));
  Read(static_cast<int64_t>(low), static_cast<int64_t>(high));
  for (const std::string& room : Rooms) {
    const auto stays = FStaysOfRoom.find(room);
    if (stays != FStaysOfRoom.end() && HoldsANight(stays->second, low, high, Arrival, Departure))
      continue;
    const auto longStays = FLongStays.find(room);
    if (longStays != FLongStays.end() &&
        std::any_of(longStays->second.begin(), longStays->second.end(), [&](const LongStay& stay) {
          return SharesANight(stay.Arrival, stay.Departure, Arrival, Departure);
        }))
      continue;
    if (CheckedAfterPost || !IsRoomBooked(FDM, room, 0, Arrival, Departure, FMaxNoNights))
      return room;
    // Another connection has booked it since it was read.
    Forget();
    return FirstUnbookedRoom(FDM, Rooms, Arrival, Departure);
  }
  // None free in memory: the database decides, and when it has one free,
  // another connection has freed it and what was read is out of date.
  std::string room = FirstUnbookedRoom(FDM, Rooms, Arrival, Departure);
  if (!room.empty()) Forget();
  return room;
}

void RoomSearch::Stored(int32_t GuestID, const std::string& Room, rtl::TDateTime Arrival,
                        rtl::TDateTime Departure, bool Cancelled) {
  Release(GuestID);
  for (auto& [room, stays] : FLongStays)
    std::erase_if(stays, [GuestID](const LongStay& stay) { return stay.GuestID == GuestID; });
  // A stay arriving on a day not read yet comes with that day's reading, a
  // long one with the long stays'.
  const bool arrivalRead = FDaysRead.count(static_cast<int64_t>(std::floor(Arrival))) != 0;
  const bool longRead = FLongStaysRead &&
                        CalendarDay(Departure) - CalendarDay(Arrival) > FMaxNoNights &&
                        CalendarDay(Departure) > FLongStaysFrom;
  if (!Cancelled && longRead) FLongStays[Room].push_back(LongStay{GuestID, Arrival, Departure});
  if (!Cancelled && arrivalRead) Hold(GuestID, Room, Arrival, Departure);
}

// Design note: the long stays were read from the whole table, every
// reservation the hotel ever had, at each import's first search: a tenth of
// the retrieval at 100,000 reservations. A stay shares a night with a stay
// arriving on day A only when it departs after A's day, so the long stays
// read are those departing after the earliest arrival searched for (through
// the departure's index): the hotel's current and coming stays. A search
// arriving earlier reads the departures between the two days. Twin test:
// RoomCheck.TheImportsRoomSearchAnswersAsTheOneQueryWhileReservationsAreWritten
// searches stays in no order of date against the one query.
void RoomSearch::ReadLongStays(int64_t ArrivalDay) {
  if (FLongStaysRead && ArrivalDay >= FLongStaysFrom) return;
  vex::TVEXQuery& query = *FDM.qryGuestData;
  SetQueryText(query, {kAllStaysSelect, "Where DepartureDate > :FromDate ",
                       FLongStaysRead ? "and DepartureDate <= :ToDate " : "",
                       "and NoNights > :MaxNights ", kStaysNotCancelled, kStaysNotCancelledEnd});
  query.Prepare();
  query.ParamByName("FromDate")->SetAsDate(static_cast<rtl::TDateTime>(ArrivalDay));
  if (FLongStaysRead)
    query.ParamByName("ToDate")->SetAsDate(static_cast<rtl::TDateTime>(FLongStaysFrom));
  query.ParamByName("MaxNights")->SetAsInteger(FMaxNoNights);
  QueryCloser closer(query);
  try {
    query.Open();
    ForEachStay(query, [this](db::TField& guest, db::TField& room, db::TField& arrival,
                              db::TField& departure) {
      FLongStays[room.AsString()].push_back(
          LongStay{guest.AsInteger(), arrival.AsDateTime(), departure.AsDateTime()});
      return false;
    });
  } catch (...) {
    FLongStays.clear();
    FLongStaysRead = false;
    throw;
  }
  FLongStaysRead = true;
  FLongStaysFrom = ArrivalDay;
}

void RoomSearch::Read(int64_t From, int64_t To) {
  int64_t day = From;
  while (day < To) {
    if (FDaysRead.count(day) != 0) {
      ++day;
      continue;
    }
    int64_t end = day + 1;
    while (end < To && FDaysRead.count(end) == 0) ++end;
    // Design note 2 of OtaDataCheck.h: what is read is what the table holds
    // in the run memory was read in, which the next transaction's start
    // confirms. Read into an empty memory, it is marked with the run the
    // counter read now belongs to; read inside a transaction, it may hold
    // the transaction's own rows, which a rollback takes back.
    if (FDaysRead.empty()) {
      FReadIn = FTrack != nullptr ? FTrack->MarkNow() : std::nullopt;
      FStale = !FReadIn;
    } else if (!FReadIn || (FTrack != nullptr && FTrack->InTransaction())) {
      FStale = true;
    }
    ReadDays(day, end);
    day = end;
  }
}

std::optional<bool> RoomSearch::BookedInMemory(const std::string& RoomNo, int32_t GuestID,
                                               rtl::TDateTime Arrival, rtl::TDateTime Departure,
                                               rtl::TDateTime After) const {
  if (FStale || FTrack == nullptr || !FTrack->Holds(FReadIn) || !(After >= 0)) return std::nullopt;
  // A stay shares a night only with one arriving on a day before the later
  // of its arrival's and its departure's days.
  const rtl::TDateTime high =
      static_cast<rtl::TDateTime>(std::max(CalendarDay(Arrival), CalendarDay(Departure)) + 1);
  if (!(high - After <= kMostDaysHeld)) return std::nullopt;
  for (auto day = static_cast<int64_t>(After); day < static_cast<int64_t>(high); ++day)
    if (FDaysRead.count(day) == 0) return std::nullopt;
  const auto stays = FStaysOfRoom.find(RoomNo);
  if (stays == FStaysOfRoom.end()) return false;
  for (auto it = stays->second.upper_bound(After); it != stays->second.end() && it->first < high;
       ++it)
    if (it->second.GuestID != GuestID &&
        SharesANight(it->first, it->second.Departure, Arrival, Departure))
      return true;
  return false;
}

// Design note: the days were read on qryGuestData, whose text the other
// routines change, so every read was parsed, planned and given a new result
// table afresh. The read runs on a query of its own instead, whose text is
// set once and never changes, so it stays prepared and the engine runs the
// kept statement again; an eighth of the read's cost. Read live, its rows
// cost more than copied (the live walk finds each next row anew: about
// 11,000 instructions a row against 7,000), so it stays a copied result.
// Same statement, same rows. Twin test:
// RoomCheck.TheImportsRoomSearchAnswersAsTheOneQueryWhileReservationsAreWritten
// in OtaDataCheckTest, the search against BookedRooms's statement run afresh
// on qryGuestData.
void RoomSearch::ReadDays(int64_t From, int64_t To) {
  vex::TVEXQuery& query = *FDM.qryStayDays;
  query.Close();
  if (query.SQL().Count() == 0)
    SetQueryText(query, {kAllStaysSelect, "Where ArrivalDate >= :FromDate",
                         "and ArrivalDate < :ToDate", kStaysNotCancelled, kStaysNotCancelledEnd});
  if (!query.Prepared()) query.Prepare();
  query.ParamByName("FromDate")->SetAsDate(static_cast<rtl::TDateTime>(From));
  query.ParamByName("ToDate")->SetAsDate(static_cast<rtl::TDateTime>(To));
  QueryCloser closer(query);
  try {
    query.Open();
    ForEachStay(query, [this](db::TField& guest, db::TField& room, db::TField& arrival,
                              db::TField& departure) {
      Hold(guest.AsInteger(), room.AsString(), arrival.AsDateTime(), departure.AsDateTime());
      return false;
    });
  } catch (...) {
    // Part of the days may be held: none counts as read.
    Forget();
    throw;
  }
  for (int64_t day = From; day < To; ++day) FDaysRead.insert(day);
}

void RoomSearch::Hold(int32_t GuestID, const std::string& Room, rtl::TDateTime Arrival,
                      rtl::TDateTime Departure) {
  // Read again after another connection moved it: the latest reading holds.
  if (GuestID != 0) Release(GuestID);
  RoomStays& stays = FStaysOfRoom[Room];
  stays.emplace(Arrival, HeldStay{GuestID, Departure});
  FHeldAt[GuestID] = {&stays, Arrival};
}

void RoomSearch::Release(int32_t GuestID) {
  const auto held = FHeldAt.find(GuestID);
  if (held == FHeldAt.end()) return;
  RoomStays& stays = *held->second.first;
  auto [first, last] = stays.equal_range(held->second.second);
  for (auto it = first; it != last; ++it)
    if (it->second.GuestID == GuestID) {
      stays.erase(it);
      break;
    }
  FHeldAt.erase(held);
}

void RoomSearch::Forget() {
  FStaysOfRoom.clear();
  FHeldAt.clear();
  FDaysRead.clear();
  // Nothing left to be out of date: the next read stands for the run of
  // its own time.
  FReadIn.reset();
  FStale = false;
  // The long stays stay: they are read once an import (a full read of the
  // reservations); what another writer stored since is for the check after
  // the post to find.
}

namespace {

// The rows of Occupancy the stays of the innermost RoomCountsHold that lives
// found or wrote, by calendar day (design note 3 of OtaDataCheck.h).
std::unordered_map<int64_t, db::TBookmark>* gNightRows = nullptr;

}  // namespace

void CountRoomsByType(TDM& DM) {
  TModuleState& state = ModuleState();
  state.RoomCount = 0;
  state.TypeRoomCount.fill(0);
  vex::TVEXQuery& query = *DM.qryRoomType;
  SetQueryText(query, {"Select * from RoomType RT", "Where (RT.CalOccupancy <> :CallOcc)"});
  query.Prepare();
  query.ParamByName("CallOcc")->SetAsString("N");
  QueryCloser closer(query);
  query.Open();
  for (query.First(); !query.Eof(); query.Next()) {
    db::TField& type = *query.FieldByName("RoomType");
    const int32_t roomType = type.IsNull() ? 1 : type.AsInteger();
    if (roomType >= 1 && roomType <= kRoomTypeCount) ++state.TypeRoomCount[roomType - 1];
    ++state.RoomCount;
  }
}

RoomCountsHold::RoomCountsHold(TDM& DM) : FOuterNightRows(gNightRows) {
  CountRoomsByType(DM);
  ++ModuleState().RoomCountHolds;
  gNightRows = &FNightRows;
}

RoomCountsHold::~RoomCountsHold() {
  gNightRows = FOuterNightRows;
  --ModuleState().RoomCountHolds;
}

namespace {

std::string TypeField(int32_t Type, const char* Kind) {
  return "Type" + std::to_string(Type) + Kind;
}

// Where a name of Occupancy's belongs among the fields the upkeep writes:
// 0 to 3 the four named below, 4 + 2 (K - 1) and 5 + 2 (K - 1) TypeKOccupied
// and TypeKAvailable; -1 none. ASCII letters of either case match.
int32_t OccupancySlot(std::string_view Name) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto same = [&](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (lower(a[i]) != b[i]) return false;
    return true;
  };
  if (same(Name, "occdate")) return 0;
  if (same(Name, "roomsoccupied")) return 1;
  if (same(Name, "roomsavailable")) return 2;
  if (same(Name, "companycode")) return 3;
  if (Name.size() < 6 || !same(Name.substr(0, 4), "type")) return -1;
  size_t i = 4;
  int32_t type = 0;
  while (i < Name.size() && i < 6 && Name[i] >= '0' && Name[i] <= '9')
    type = type * 10 + (Name[i++] - '0');
  if (i == 4 || Name[4] == '0' || type < 1 || type > kRoomTypeCount) return -1;
  const std::string_view kind = Name.substr(i);
  if (same(kind, "occupied")) return 4 + 2 * (type - 1);
  if (same(kind, "available")) return 5 + 2 * (type - 1);
  return -1;
}

// The fields of Occupancy that the upkeep writes, found once per stay in one
// pass over the table's fields: a search by name for each of some forty
// fields was a good part of a stay's update. Each takes the first field whose
// name matches as FieldByName's does; a name the pass leaves unfound (a
// letter beyond ASCII) goes to FieldByName, which also raises for a missing
// field as it always did.
struct OccupancyFields {
  explicit OccupancyFields(db::TDataSet& Occupancy) : OccupancyFields(Occupancy, Find(Occupancy)) {}
  using Slots = std::array<db::TField*, 4 + 2 * kRoomTypeCount>;
  static Slots Find(db::TDataSet& Occupancy) {
    Slots slots{};
    db::TFields& fields = Occupancy.Fields();
    for (int32_t i = 0; i < fields.Count(); ++i) {
      db::TField* field = fields[i];
      const int32_t slot = OccupancySlot(field->FieldName());
      if (slot < 0 || slots[static_cast<size_t>(slot)] != nullptr) continue;
      const std::string& name = NameOf(slot);
      if (field->FieldName() == name || rtl::AnsiSameText(field->FieldName(), name))
        slots[static_cast<size_t>(slot)] = field;
    }
    for (size_t slot = 0; slot < slots.size(); ++slot)
      if (slots[slot] == nullptr)
        slots[slot] = Occupancy.FieldByName(NameOf(static_cast<int32_t>(slot)));
    return slots;
  }
  static const std::string& NameOf(int32_t Slot) {
    static const std::array<std::string, std::tuple_size_v<Slots>> kNames = [] {
      std::array<std::string, std::tuple_size_v<Slots>> names{"OccDate", "RoomsOccupied",
                                                              "RoomsAvailable", "CompanyCode"};
      for (int32_t k = 1; k <= kRoomTypeCount; ++k) {
        names[static_cast<size_t>(2 + 2 * k)] = TypeField(k, "Occupied");
        names[static_cast<size_t>(3 + 2 * k)] = TypeField(k, "Available");
      }
      return names;
    }();
    return kNames[static_cast<size_t>(Slot)];
  }
  OccupancyFields(db::TDataSet&, const Slots& Found)
      : OccDate(*Found[0]),
        RoomsOccupied(*Found[1]),
        RoomsAvailable(*Found[2]),
        CompanyCode(*Found[3]) {
    for (size_t k = 0; k < kRoomTypeCount; ++k) {
      TypeOccupied[k] = Found[4 + 2 * k];
      TypeAvailable[k] = Found[5 + 2 * k];
    }
  }
  db::TField& Occupied(int32_t Type) const { return *TypeOccupied[static_cast<size_t>(Type - 1)]; }
  db::TField& Available(int32_t Type) const {
    return *TypeAvailable[static_cast<size_t>(Type - 1)];
  }

  db::TField& OccDate;
  db::TField& RoomsOccupied;
  db::TField& RoomsAvailable;
  db::TField& CompanyCode;
  std::array<db::TField*, kRoomTypeCount> TypeOccupied{};
  std::array<db::TField*, kRoomTypeCount> TypeAvailable{};
};

// Whether an index keeps the dates of Occupancy unique, so that a day has at
// most one row and any way of finding it finds the same row.
bool OccupancyDatesUnique(vex::TVEXTable& Occupancy) {
  db::TIndexDefs& defs = Occupancy.IndexDefs();
  defs.Update();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const db::TIndexDef& def = *defs[i];
    if (def.Expression().empty() && rtl::AnsiSameText(def.Fields(), "OccDate") &&
        (def.Options().Contains(db::ixUnique) || def.Options().Contains(db::ixPrimary)))
      return true;
  }
  return false;
}

// Free rooms of the whole house and of every type from the counters and the
// row's booked counts.
void SetAvailable(const OccupancyFields& Fields, const TModuleState& State) {
  Fields.RoomsAvailable.SetAsInteger(State.RoomCount - Fields.RoomsOccupied.AsInteger());
  for (int32_t k = 1; k <= kRoomTypeCount; ++k)
    Fields.Available(k).SetAsInteger(State.TypeRoomCount[static_cast<size_t>(k - 1)] -
                                     Fields.Occupied(k).AsInteger());
}

void AddToField(db::TField& Field, int32_t Delta) { Field.SetAsInteger(Field.AsInteger() + Delta); }

// The nights of the stay for a counted room of Type, with the counters as
// they stand.
void AddNights(TDM& DM, int32_t Type, bool Add, rtl::TDateTime Arrival, rtl::TDateTime Departure);

}  // namespace

void UpdateOccupancy(TDM& DM, const std::string& RoomNo, bool Add, rtl::TDateTime Arrival,
                     rtl::TDateTime Departure) {
  if (ModuleState().RoomCountHolds == 0) CountRoomsByType(DM);
  vex::TVEXTable& rooms = *DM.tblRoomType;
  // A room the table does not hold changes nothing: the row the table stands
  // on belongs to another room.
  if (!rooms.Locate("RoomNo", rtl::Variant(RoomNo), {})) return;
  if (rooms.FieldByName("CalOccupancy")->AsString() == "N") return;
  AddNights(DM, rooms.FieldByName("RoomType")->AsInteger(), Add, Arrival, Departure);
}

void UpdateOccupancyOfType(TDM& DM, int32_t Type, bool Add, rtl::TDateTime Arrival,
                           rtl::TDateTime Departure) {
  if (ModuleState().RoomCountHolds == 0) CountRoomsByType(DM);
  AddNights(DM, Type, Add, Arrival, Departure);
}

namespace {

void AddNights(TDM& DM, int32_t Type, bool Add, rtl::TDateTime Arrival, rtl::TDateTime Departure) {
  const TModuleState& state = ModuleState();
  const bool typed = Type >= 1 && Type <= kRoomTypeCount;

  vex::TVEXTable& occupancy = *DM.tblOccupancy;
  const OccupancyFields fields(occupancy);
  const int32_t nights = StayNights(Arrival, Departure);
  // Rows are found and written by calendar day, so a stay that starts at a
  // time of day finds the rows of its days.
  const rtl::TDateTime first = std::trunc(Arrival);
  // Design note: a stay's nights are consecutive days, and the rows of
  // consecutive days mostly follow each other in the table's order, so after
  // a night's row was edited the next row is looked at first and taken when
  // it is the next day's; otherwise the next day is located as before. Only
  // a unique index on the date makes that row the one the locate would find
  // (OccupancyDatesUnique); without one, every night is located. The row is
  // taken only when its date equals the day as the locate compares it. Twin
  // test: NightCounts.RandomStaysLeaveTheCountsAPlainTallyOfThemGives.
  const bool walk = OccupancyDatesUnique(occupancy);
  bool onLastNight = false;
  for (int32_t night = 0; night < nights; ++night) {
    const rtl::TDateTime day = first + night;
    bool found = false;
    if (walk && onLastNight) {
      occupancy.Next();
      found = !occupancy.Eof() && !fields.OccDate.IsNull() && fields.OccDate.AsDateTime() == day;
    }
    // Design note 3 of OtaDataCheck.h: the row the night had before in this
    // hold, where it still is that night's.
    if (!found && walk && gNightRows != nullptr && fastpath::NightRowsKept.On()) {
      const auto known = gNightRows->find(CalendarDay(day));
      if (known != gNightRows->end() && fastpath::NightRowsKept.Take() &&
          occupancy.BookmarkValid(known->second)) {
        occupancy.GotoBookmark(known->second);
        found = !fields.OccDate.IsNull() && fields.OccDate.AsDateTime() == day;
      }
    }
    onLastNight = false;
    if (found || occupancy.Locate("OccDate", rtl::Variant::FromDate(day), {})) {
      onLastNight = true;
      occupancy.Edit();
      const int32_t delta = Add ? 1 : -1;
      AddToField(fields.RoomsOccupied, delta);
      if (typed) AddToField(fields.Occupied(Type), delta);
      SetAvailable(fields, state);
      occupancy.Post();
      if (fields.RoomsOccupied.AsInteger() == 0) {
        occupancy.Delete();
        onLastNight = false;
        if (gNightRows != nullptr) gNightRows->erase(CalendarDay(day));
      } else if (walk && gNightRows != nullptr) {
        (*gNightRows)[CalendarDay(day)] = occupancy.GetBookmark();
      }
    } else if (Add) {
      occupancy.Append();
      fields.OccDate.SetAsDateTime(day);
      fields.RoomsOccupied.SetAsInteger(1);
      fields.RoomsAvailable.SetAsInteger(state.RoomCount - 1);
      for (int32_t k = 1; k <= kRoomTypeCount; ++k)
        fields.Available(k).SetAsInteger(state.TypeRoomCount[static_cast<size_t>(k - 1)]);
      if (typed) {
        fields.Occupied(Type).SetAsInteger(1);
        fields.Available(Type).SetAsInteger(state.TypeRoomCount[static_cast<size_t>(Type - 1)] - 1);
      }
      fields.CompanyCode.SetAsString("");
      occupancy.Post();
      if (walk && gNightRows != nullptr) (*gNightRows)[CalendarDay(day)] = occupancy.GetBookmark();
    }
  }
}

}  // namespace

void SelectRateRoomTypes(TDM& DM) {
  vex::TVEXQuery& query = *DM.qryRoomType;
  SetQueryText(query, {"Select * from RoomType", "Where (CalOccupancy <> :ANo) ",
                       "and (RoomType <> :AType) ", "Order by RoomType"});
  query.Prepare();
  query.ParamByName("ANo")->SetAsString("N");
  query.ParamByName("AType")->SetAsInteger(17);
  query.Open();
  query.First();
}

}  // namespace valmora
