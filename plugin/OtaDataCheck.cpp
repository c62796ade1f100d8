#include "OtaDataCheck.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "OtaDataModule.h"
#include "OtaGfgIni.h"
#include "OtaQueryText.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "db/Params.h"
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

// The reservation rows of the opened query other than GuestID's that share a
// night with the stay: each one's room goes to Found until it answers true.
// True when one did.
template <class FoundRoom>
bool FindSharingStay(vex::TVEXQuery& query, int32_t GuestID, rtl::TDateTime Arrival,
                     rtl::TDateTime Departure, FoundRoom Found) {
  // The fields are found once: a search by name per row was a tenth of a
  // long scan.
  db::TField& guest = *query.FieldByName("GuestID");
  db::TField& arrival = *query.FieldByName("ArrivalDate");
  db::TField& departure = *query.FieldByName("DepartureDate");
  db::TField& room = *query.FieldByName("RoomNumber");
  for (query.First(); !query.Eof(); query.Next()) {
    if (guest.AsInteger() == GuestID) continue;
    if (SharesANight(arrival.AsDateTime(), departure.AsDateTime(), Arrival, Departure) &&
        Found(room.AsString()))
      return true;
  }
  return false;
}

constexpr std::string_view kStaysSelect =
    "Select distinct GD.GuestID, GD.RoomNumber, GD.ArrivalDate, GD.DepartureDate "
    "from GuestData GD ";
// The same rows for the one-query search: GuestID is unique, so there are no
// duplicates to remove, and asking to remove them makes the engine copy
// every row in range into a sorted result first.
constexpr std::string_view kAllStaysSelect =
    "Select GD.GuestID, GD.RoomNumber, GD.ArrivalDate, GD.DepartureDate "
    "from GuestData GD ";
constexpr std::string_view kStaysNotCancelled = "And (GD.Cancelled is NOT TRUE ";
constexpr std::string_view kStaysNotCancelledEnd = "Or GD.Cancelled is NULL );";

}  // namespace

bool IsRoomBooked(TDM& DM, const std::string& RoomNo, int32_t GuestID, rtl::TDateTime Arrival,
                  rtl::TDateTime Departure) {
  const int32_t maxNoNights = ReadMaxNoNights();
  vex::TVEXQuery& query = *DM.qryGuestData;
  SetQueryText(query, {kStaysSelect, "Where RoomNumber = :RoomNo ", "and ArrivalDate > :ArriveDate",
                       kStaysNotCancelled, kStaysNotCancelledEnd});
  query.Prepare();
  query.ParamByName("RoomNo")->SetAsString(RoomNo);
  query.ParamByName("ArriveDate")->SetAsDate(std::trunc(Arrival - maxNoNights));
  QueryCloser closer(query);
  query.Open();
  return FindSharingStay(query, GuestID, Arrival, Departure,
                         [&](const std::string& room) { return room == RoomNo; });
}

std::set<std::string> BookedRooms(TDM& DM, int32_t GuestID, rtl::TDateTime Arrival,
                                  rtl::TDateTime Departure) {
  const int32_t maxNoNights = ReadMaxNoNights();
  vex::TVEXQuery& query = *DM.qryGuestData;
  // A reservation shares a night only when it arrives on a day before the
  // departure day: the upper bound leaves out none that could.
  SetQueryText(query, {kAllStaysSelect, "Where ArrivalDate > :ArriveDate",
                       "and ArrivalDate < :DepartDate", kStaysNotCancelled, kStaysNotCancelledEnd});
  query.Prepare();
  query.ParamByName("ArriveDate")->SetAsDate(std::trunc(Arrival - maxNoNights));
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

}  // namespace

RoomSearch::RoomSearch(TDM& DM) : FDM(DM), FMaxNoNights(ReadMaxNoNights()) {}

std::string RoomSearch::FirstFreeRoom(const std::vector<std::string>& Rooms, rtl::TDateTime Arrival,
                                      rtl::TDateTime Departure) {
  // The bounds of BookedRooms's query: reservations arriving after Low and
  // before High.
  const rtl::TDateTime low = std::trunc(Arrival - FMaxNoNights);
  const rtl::TDateTime high = std::trunc(Departure) + 1;
  if (!(high - low <= kMostDaysHeld)) return FirstUnbookedRoom(FDM, Rooms, Arrival, Departure);
  Read(static_cast<int64_t>(low), static_cast<int64_t>(high));
  FBooked.assign(FRoomKeys.size(), 0);
  for (auto it = FByArrival.upper_bound(low); it != FByArrival.end() && it->first < high; ++it) {
    const HeldStay& stay = it->second;
    if (stay.GuestID != 0 && SharesANight(it->first, stay.Departure, Arrival, Departure))
      FBooked[static_cast<size_t>(stay.Room)] = 1;
  }
  for (const std::string& room : Rooms) {
    auto key = FRoomKeys.find(room);
    if (key != FRoomKeys.end() && FBooked[static_cast<size_t>(key->second)] != 0) continue;
    if (!IsRoomBooked(FDM, room, 0, Arrival, Departure)) return room;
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
  // A stay arriving on a day not read yet comes with that day's reading.
  if (!Cancelled && FDaysRead.count(static_cast<int64_t>(std::floor(Arrival))) != 0)
    Hold(GuestID, Room, Arrival, Departure);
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
    ReadDays(day, end);
    day = end;
  }
}

void RoomSearch::ReadDays(int64_t From, int64_t To) {
  vex::TVEXQuery& query = *FDM.qryGuestData;
  SetQueryText(query, {kAllStaysSelect, "Where ArrivalDate >= :FromDate",
                       "and ArrivalDate < :ToDate", kStaysNotCancelled, kStaysNotCancelledEnd});
  query.Prepare();
  query.ParamByName("FromDate")->SetAsDate(static_cast<rtl::TDateTime>(From));
  query.ParamByName("ToDate")->SetAsDate(static_cast<rtl::TDateTime>(To));
  QueryCloser closer(query);
  try {
    query.Open();
    db::TField& guest = *query.FieldByName("GuestID");
    db::TField& arrival = *query.FieldByName("ArrivalDate");
    db::TField& departure = *query.FieldByName("DepartureDate");
    db::TField& room = *query.FieldByName("RoomNumber");
    for (query.First(); !query.Eof(); query.Next())
      Hold(guest.AsInteger(), room.AsString(), arrival.AsDateTime(), departure.AsDateTime());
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
  auto key = FRoomKeys.emplace(Room, static_cast<int32_t>(FRoomKeys.size())).first;
  FByArrival.emplace(Arrival, HeldStay{GuestID, key->second, Departure});
  FArrivalOf[GuestID] = Arrival;
}

void RoomSearch::Release(int32_t GuestID) {
  auto known = FArrivalOf.find(GuestID);
  if (known == FArrivalOf.end()) return;
  auto [first, last] = FByArrival.equal_range(known->second);
  for (auto it = first; it != last; ++it)
    if (it->second.GuestID == GuestID) {
      FByArrival.erase(it);
      break;
    }
  FArrivalOf.erase(known);
}

void RoomSearch::Forget() {
  FByArrival.clear();
  FArrivalOf.clear();
  FDaysRead.clear();
}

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

RoomCountsHold::RoomCountsHold(TDM& DM) {
  CountRoomsByType(DM);
  ++ModuleState().RoomCountHolds;
}

RoomCountsHold::~RoomCountsHold() { --ModuleState().RoomCountHolds; }

namespace {

std::string TypeField(int32_t Type, const char* Kind) {
  return "Type" + std::to_string(Type) + Kind;
}

// Free rooms of the whole house and of every type from the counters and the
// row's booked counts.
void SetAvailable(db::TDataSet& Occupancy, const TModuleState& State) {
  Occupancy.FieldByName("RoomsAvailable")
      ->SetAsInteger(State.RoomCount - Occupancy.FieldByName("RoomsOccupied")->AsInteger());
  for (int32_t k = 1; k <= kRoomTypeCount; ++k)
    Occupancy.FieldByName(TypeField(k, "Available"))
        ->SetAsInteger(State.TypeRoomCount[k - 1] -
                       Occupancy.FieldByName(TypeField(k, "Occupied"))->AsInteger());
}

void AddToField(db::TDataSet& DataSet, const std::string& Name, int32_t Delta) {
  db::TField& field = *DataSet.FieldByName(Name);
  field.SetAsInteger(field.AsInteger() + Delta);
}

}  // namespace

void UpdateOccupancy(TDM& DM, const std::string& RoomNo, bool Add, rtl::TDateTime Arrival,
                     rtl::TDateTime Departure) {
  const TModuleState& state = ModuleState();
  if (state.RoomCountHolds == 0) CountRoomsByType(DM);
  vex::TVEXTable& rooms = *DM.tblRoomType;
  // A room the table does not hold changes nothing: the row the table stands
  // on belongs to another room.
  if (!rooms.Locate("RoomNo", rtl::Variant(RoomNo), {})) return;
  if (rooms.FieldByName("CalOccupancy")->AsString() == "N") return;
  const int32_t type = rooms.FieldByName("RoomType")->AsInteger();
  const bool typed = type >= 1 && type <= kRoomTypeCount;

  vex::TVEXTable& occupancy = *DM.tblOccupancy;
  const int32_t nights = StayNights(Arrival, Departure);
  // Rows are found and written by calendar day, so a stay that starts at a
  // time of day finds the rows of its days.
  const rtl::TDateTime first = std::trunc(Arrival);
  for (int32_t night = 0; night < nights; ++night) {
    const rtl::TDateTime day = first + night;
    if (occupancy.Locate("OccDate", rtl::Variant::FromDate(day), {})) {
      occupancy.Edit();
      const int32_t delta = Add ? 1 : -1;
      AddToField(occupancy, "RoomsOccupied", delta);
      if (typed) AddToField(occupancy, TypeField(type, "Occupied"), delta);
      SetAvailable(occupancy, state);
      occupancy.Post();
      if (occupancy.FieldByName("RoomsOccupied")->AsInteger() == 0) occupancy.Delete();
    } else if (Add) {
      occupancy.Append();
      occupancy.FieldByName("OccDate")->SetAsDateTime(day);
      occupancy.FieldByName("RoomsOccupied")->SetAsInteger(1);
      occupancy.FieldByName("RoomsAvailable")->SetAsInteger(state.RoomCount - 1);
      for (int32_t k = 1; k <= kRoomTypeCount; ++k)
        occupancy.FieldByName(TypeField(k, "Available"))->SetAsInteger(state.TypeRoomCount[k - 1]);
      if (typed) {
        occupancy.FieldByName(TypeField(type, "Occupied"))->SetAsInteger(1);
        occupancy.FieldByName(TypeField(type, "Available"))
            ->SetAsInteger(state.TypeRoomCount[type - 1] - 1);
      }
      occupancy.FieldByName("CompanyCode")->SetAsString("");
      occupancy.Post();
    }
  }
}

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
