/*
 * Creates the host's reservation database with the eight tables of kTables and writes its rows:
 * rooms, guests, reservations and nightly occupancy counts. BookRoom ties these together: it picks
 * the first free candidate room, posts the reservation inside a transaction, and checks the room
 * again now that its own row exists. It then moves to another free room or rolls back, adds the
 * nights to Occupancy, and writes the guest in the order asked. RoomTaken and OccupyNights use the
 * same half-open range of days, with at least one night. Each helper opens its own table component
 * on the caller's database by name.
 */
#include "ReservationDatabase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "db/Params.h"
#include "rtl/Guid.h"

namespace lodgemark {

namespace {

using namespace vex;

// Widths of the host's text fields: room numbers and codes are short; what
// the channel manager sends (names, addresses, booking numbers) gets room to
// spare.
constexpr int32_t kCode = 20;
constexpr int32_t kName = 100;
constexpr int32_t kLine = 255;

// Pairs a table name with the function that fills a new table component's field and index
// definitions before CreateTable.
struct TTableDefinition {
  const char* Name;
  void (*Define)(TVEXAdvFieldDefs& Fields, TVEXAdvIndexDefs& Indexes);
};

// One row per room; the unique index on RoomNo keeps room numbers distinct, and RoomType has an
// index of its own.
void DefineRoomType(TVEXAdvFieldDefs& f, TVEXAdvIndexDefs& i) {
  f.Add("RoomNo", aftString, kCode, true);
  f.Add("RoomType", aftInteger, 0, false);
  f.Add("CalOccupancy", aftString, 1, false);
  f.Add("RoomSortNo", aftString, kCode, false);
  f.Add("DoubleRate", aftCurrency, 0, false);
  i.Add("idxRoomNo", "RoomNo", db::TIndexOptions{db::ixUnique});
  i.Add("idxRoomType", "RoomType", db::TIndexOptions{});
}

// One row per date, unique by OccDate. Besides the totals it holds a pair of counters for each of
// the types 1 to 16 (Type1Occupied, Type1Available and so on up to Type16Available), under the
// names OccupyNights writes.
void DefineOccupancy(TVEXAdvFieldDefs& f, TVEXAdvIndexDefs& i) {
  f.Add("OccDate", aftDate, 0, true);
  f.Add("RoomsOccupied", aftInteger, 0, false);
  f.Add("RoomsAvailable", aftInteger, 0, false);
  for (int type = 1; type <= 16; ++type) {
    f.Add("Type" + std::to_string(type) + "Occupied", aftInteger, 0, false);
    f.Add("Type" + std::to_string(type) + "Available", aftInteger, 0, false);
  }
  f.Add("CompanyCode", aftString, kCode, false);
  i.Add("idxOccDate", "OccDate", db::TIndexOptions{db::ixUnique});
}

// ID is an auto-increment and also the primary index.
void DefineOccInventory(TVEXAdvFieldDefs& f, TVEXAdvIndexDefs& i) {
  f.Add("ID", aftAutoInc, 0, false);
  f.Add("Type", aftInteger, 0, false);
  f.Add("OccFromDate", aftDate, 0, false);
  f.Add("OccToDate", aftDate, 0, false);
  f.Add("Available", aftInteger, 0, false);
  i.Add("idxID", "ID", db::TIndexOptions{db::ixPrimary});
}

void DefineGuestName(TVEXAdvFieldDefs& f, TVEXAdvIndexDefs& i) {
  f.Add("GuestCode", aftString, kCode, true);
  for (const char* name : {"GivenName", "FamilyName", "CompName"})
    f.Add(name, aftString, kName, false);
  for (const char* name : {"Address1", "Address2"}) f.Add(name, aftString, kLine, false);
  for (const char* name : {"City", "State", "PhoneNumber"}) f.Add(name, aftString, kName, false);
  f.Add("Email", aftString, kLine, false);
  f.Add("PostCode", aftString, kCode, false);
  f.Add("Country", aftString, kName, false);
  i.Add("idxGuestCode", "GuestCode", db::TIndexOptions{db::ixUnique});
}

// GuestID is the auto-increment that AddReservation returns, and RoomTaken and BookRoom use it to
// tell one reservation from the others. The writers below use these exact spellings, Gurantee
// included.
void DefineGuestData(TVEXAdvFieldDefs& f, TVEXAdvIndexDefs& i) {
  f.Add("GuestID", aftAutoInc, 0, false);
  f.Add("GuestCode", aftString, kCode, false);
  f.Add("BookingDate", aftDateTime, 0, false);
  f.Add("ArrivalDate", aftDateTime, 0, false);
  f.Add("DepartureDate", aftDateTime, 0, false);
  f.Add("RoomNumber", aftString, kCode, false);
  f.Add("RoomSortNo", aftString, kCode, false);
  f.Add("TravelAgent", aftString, kName, false);
  f.Add("TravelBookingNo", aftString, kName, false);
  f.Add("RoomRateQuoted", aftCurrency, 0, false);
  f.Add("InclGST", aftBoolean, 0, false);
  f.Add("Gurantee", aftInteger, 0, false);
  f.Add("NumberAdults", aftInteger, 0, false);
  f.Add("NumberChildren", aftInteger, 0, false);
  f.Add("Arrivaltime", aftDateTime, 0, false);
  f.Add("TariffCode", aftString, kCode, false);
  f.Add("LockRoomRate", aftBoolean, 0, false);
  f.Add("SpecRequirements", aftMemo, 0, false);
  f.Add("NoNights", aftInteger, 0, false);
  f.Add("Cancelled", aftBoolean, 0, false);
  i.Add("idxTravelBookingNo", "TravelBookingNo", db::TIndexOptions{});
  i.Add("idxRoomNumber", "RoomNumber", db::TIndexOptions{});
  // The booking screen and the room check look reservations up by their
  // stay: without these every such look-up reads all the hotel's history.
  i.Add("idxArrivalDate", "ArrivalDate", db::TIndexOptions{});
  i.Add("idxDepartureDate", "DepartureDate", db::TIndexOptions{});
  // A room's reservations by arrival: the room plan, and the check whether a
  // room is free, read only the stays of the one room from a day on.
  i.Add("idxRoomArrival", "RoomNumber;ArrivalDate", db::TIndexOptions{});
}

void DefineGuestNotes(TVEXAdvFieldDefs& f, TVEXAdvIndexDefs& i) {
  f.Add("GuestCode", aftString, kCode, false);
  f.Add("Notes", aftMemo, 0, false);
  i.Add("idxGuestCode", "GuestCode", db::TIndexOptions{});
}

void DefineGroup(TVEXAdvFieldDefs& f, TVEXAdvIndexDefs&) {
  f.Add("GroupCode", aftString, kCode, false);
  f.Add("GroupName", aftString, kName, false);
}

void DefineOtaResponse(TVEXAdvFieldDefs& f, TVEXAdvIndexDefs& i) {
  f.Add("BookingNo", aftString, kName, false);
  f.Add("TravelID", aftString, kName, false);
  f.Add("GuestID", aftString, kCode, false);
  f.Add("ResIDType", aftString, kName, false);
  f.Add("ResIDValue", aftString, kName, false);
  f.Add("Valid", aftInteger, 0, false);
  i.Add("idxBookingNo", "BookingNo", db::TIndexOptions{});
}

// The tables are created in this order.
constexpr TTableDefinition kTables[] = {
    {"RoomType", DefineRoomType},
    {"Occupancy", DefineOccupancy},
    {"OccInventory", DefineOccInventory},
    {"GuestName", DefineGuestName},
    {"GuestData", DefineGuestData},
    {"GuestNotes", DefineGuestNotes},
    {"Group", DefineGroup},
    {"OtaResponse", DefineOtaResponse},
};

// A table component on Database's name, opened; closed and freed with it.
std::unique_ptr<TVEXTable> OpenTable(TVEXDatabase& Database, const char* TableName) {
  auto table = std::make_unique<TVEXTable>(nullptr);
  // The session name is copied as well as the database name, so the table works in the caller's
  // session.
  table->SetSessionName(Database.SessionName());
  table->SetDatabaseName(Database.DatabaseName());
  table->SetTableName(TableName);
  table->Open();
  return table;
}

}  // namespace

void CreateReservationDatabase(const std::string& FileName, int32_t MaxConnections) {
  auto database = std::make_unique<TVEXDatabase>(nullptr);
  // A name of its own, so it meets no database component of the caller.
  database->SetDatabaseName("LodgemarkSetup" + rtl::GUIDToString(rtl::CreateGUID()));
  database->SetDatabaseFileName(FileName);
  database->SetMaxConnections(MaxConnections);
  // The file is made here, then opened to create each table in kTables order. Any failure after
  // this point closes the database, deletes the file and rethrows, so no file with only some of
  // its tables stays behind.
  database->CreateDatabase();
  try {
    database->Open();
    for (const TTableDefinition& definition : kTables) {
      // A table component on the setup database's name; it is destroyed at the end of each pass.
      TVEXTable table(nullptr);
      table.SetDatabaseName(database->DatabaseName());
      table.SetTableName(definition.Name);
      definition.Define(table.AdvFieldDefs(), table.AdvIndexDefs());
      table.CreateTable();
    }
    database->Close();
  } catch (...) {
    database->Close();
    std::remove(FileName.c_str());
    throw;
  }
}

void AddRoom(vex::TVEXDatabase& Database, const THostRoom& Room) {
  auto table = OpenTable(Database, "RoomType");
  table->Append();
  table->FieldByName("RoomNo")->SetAsString(Room.RoomNo);
  // RoomType and CalOccupancy are written only when set; otherwise the new record keeps these
  // fields as Append left them.
  if (Room.RoomType) table->FieldByName("RoomType")->SetAsInteger(*Room.RoomType);
  if (Room.CalOccupancy) table->FieldByName("CalOccupancy")->SetAsString(*Room.CalOccupancy);
  table->FieldByName("RoomSortNo")->SetAsString(Room.RoomSortNo);
  table->FieldByName("DoubleRate")->SetAsCurrency(Room.DoubleRate);
  table->Post();
}

// Appends with no room check, and BookingDate takes the arrival time. Returns the GuestID the
// engine gave the record, read after Post.
int32_t AddReservation(vex::TVEXDatabase& Database, const THostReservation& Reservation) {
  auto table = OpenTable(Database, "GuestData");
  table->Append();
  table->FieldByName("GuestCode")->SetAsString(Reservation.GuestCode);
  table->FieldByName("BookingDate")->SetAsDateTime(Reservation.ArrivalDate);
  table->FieldByName("ArrivalDate")->SetAsDateTime(Reservation.ArrivalDate);
  table->FieldByName("DepartureDate")->SetAsDateTime(Reservation.DepartureDate);
  table->FieldByName("RoomNumber")->SetAsString(Reservation.RoomNumber);
  table->FieldByName("TravelBookingNo")->SetAsString(Reservation.TravelBookingNo);
  table->FieldByName("Gurantee")->SetAsInteger(Reservation.Gurantee);
  // Whole days between the dates: arrival 45000.58 and departure 45002.42 give 45002 - 45000 = 2.
  // A same-day stay gives 0 here, whereas BookRoom writes at least 1.
  table->FieldByName("NoNights")
      ->SetAsInteger(static_cast<int32_t>(std::trunc(Reservation.DepartureDate) -
                                          std::trunc(Reservation.ArrivalDate)));
  // Cancelled is set only when given; RoomTaken counts a null Cancelled as not cancelled.
  if (Reservation.Cancelled) table->FieldByName("Cancelled")->SetAsBoolean(*Reservation.Cancelled);
  table->Post();
  return table->FieldByName("GuestID")->AsInteger();
}

namespace {

// The calendar days a stay holds: from its arrival's day up to the day before
// its departure's, and at least the arrival's day.
struct Nights {
  double First, End;  // [First, End)
};

// Arrival 10.58 and departure 12.42 give [10, 12), the nights of days 10 and 11. A same-day stay
// from 10.40 to 10.90 gives [10, 11), one night.
Nights NightsOf(rtl::TDateTime Arrival, rtl::TDateTime Departure) {
  const double first = std::trunc(Arrival);
  return {first, std::max(std::trunc(Departure), first + 1)};
}

// Whether a reservation other than Own that is not cancelled holds Room for
// a night of Stay.
bool RoomTaken(vex::TVEXDatabase& Database, const std::string& Room, int32_t Own,
               const Nights& Stay) {
  // Every non-cancelled reservation of the room is read and its nights are compared with Stay; the
  // loop stops at the first overlap.
  TVEXQuery query(nullptr);
  query.SetSessionName(Database.SessionName());
  query.SetDatabaseName(Database.DatabaseName());
  query.SQL().Add("Select GuestID, ArrivalDate, DepartureDate from GuestData");
  query.SQL().Add("Where RoomNumber = :RoomNo");
  query.SQL().Add("And (Cancelled is NOT TRUE Or Cancelled is NULL)");
  query.Prepare();
  query.ParamByName("RoomNo")->SetAsString(Room);
  query.Open();
  bool taken = false;
  for (query.First(); !taken && !query.Eof(); query.Next()) {
    // Own is skipped so that a reservation just posted does not find itself; BookRoom passes 0
    // before its record exists.
    if (query.FieldByName("GuestID")->AsInteger() == Own) continue;
    const Nights other = NightsOf(query.FieldByName("ArrivalDate")->AsDateTime(),
                                  query.FieldByName("DepartureDate")->AsDateTime());
    // Half-open ranges overlap only when each starts before the other ends. [10, 12) and [12, 13)
    // do not overlap, so a room freed on a given day can be taken by an arrival that same day.
    taken = other.First < Stay.End && Stay.First < other.End;
  }
  query.Close();
  return taken;
}

}  // namespace

// Converts the times to nights with NightsOf and checks them as above.
bool RoomTaken(vex::TVEXDatabase& Database, const std::string& Room, int32_t Own,
               rtl::TDateTime Arrival, rtl::TDateTime Departure) {
  return RoomTaken(Database, Room, Own, NightsOf(Arrival, Departure));
}

// Returns the room booked, or an empty string when none of Rooms, tried in order, is free for the
// stay. The empty result can come before anything is written or from the check after the post.
std::string BookRoom(vex::TVEXDatabase& Database, const std::vector<std::string>& Rooms,
                     int32_t RoomType, THostReservation Reservation,
                     const std::array<int32_t, 16>& TypeRooms, THostWriteOrder Order) {
  const Nights stay = NightsOf(Reservation.ArrivalDate, Reservation.DepartureDate);
  auto firstFree = [&](int32_t own) {
    for (const std::string& room : Rooms)
      if (!RoomTaken(Database, room, own, stay)) return room;
    return std::string();
  };
  // The first choice is made outside the transaction; if every room is taken, the call returns
  // empty without writing anything.
  std::string room = firstFree(0);
  if (room.empty()) return room;
  auto table = OpenTable(Database, "GuestData");
  // The guest, the reservation and the occupancy counts commit together or are rolled back
  // together.
  Database.StartTransaction();
  try {
    if (Order == THostWriteOrder::GuestFirst) AddGuest(Database, Reservation.GuestCode);
    table->Append();
    table->FieldByName("GuestCode")->SetAsString(Reservation.GuestCode);
    table->FieldByName("BookingDate")->SetAsDateTime(Reservation.ArrivalDate);
    table->FieldByName("ArrivalDate")->SetAsDateTime(Reservation.ArrivalDate);
    table->FieldByName("DepartureDate")->SetAsDateTime(Reservation.DepartureDate);
    table->FieldByName("RoomNumber")->SetAsString(room);
    table->FieldByName("TravelBookingNo")->SetAsString(Reservation.TravelBookingNo);
    table->FieldByName("Gurantee")->SetAsInteger(Reservation.Gurantee);
    // Taken from the half-open range, so it is at least 1 even for a same-day stay.
    table->FieldByName("NoNights")->SetAsInteger(static_cast<int32_t>(stay.End - stay.First));
    table->FieldByName("Cancelled")->SetAsBoolean(false);
    table->Post();
    // From here to the commit no other writer posts a reservation.
    const int32_t own = table->FieldByName("GuestID")->AsInteger();
    // Checking again after the post, with this reservation's own ID excluded, catches another
    // reservation written for the same room and nights between the first check and this post. The
    // search then starts over at the first candidate; when none is free, the rollback removes this
    // post and any guest written before it.
    if (RoomTaken(Database, room, own, stay)) {
      room = firstFree(own);
      if (room.empty()) {
        Database.Rollback();
        return room;
      }
      table->Edit();
      table->FieldByName("RoomNumber")->SetAsString(room);
      table->Post();
    }
    // Counted against RoomType as given, not against the type of the room chosen.
    OccupyNights(Database, RoomType, Reservation.ArrivalDate, Reservation.DepartureDate, TypeRooms);
    // ReservationFirst writes the guest last, GuestFirst writes it before the append; either way
    // it happens inside the transaction.
    if (Order == THostWriteOrder::ReservationFirst) AddGuest(Database, Reservation.GuestCode);
    Database.Commit();
  } catch (...) {
    try {
      // A record still being edited is cancelled before the rollback. Errors from this clean-up
      // are dropped, so the exception rethrown is the first one.
      if (table->State() == db::dsEdit || table->State() == db::dsInsert) table->Cancel();
      if (Database.InTransaction()) Database.Rollback();
    } catch (...) {
    }
    throw;
  }
  return room;
}

// Appends one GuestName row; because of the unique index on GuestCode, a code already present
// fails at Post.
void AddGuest(vex::TVEXDatabase& Database, const std::string& GuestCode,
              const std::string& FamilyName) {
  auto table = OpenTable(Database, "GuestName");
  table->Append();
  table->FieldByName("GuestCode")->SetAsString(GuestCode);
  table->FieldByName("FamilyName")->SetAsString(FamilyName);
  table->Post();
}

// For each night of the stay, finds the Occupancy row for that date by reading the table from the
// start, or appends one with every occupied count at 0. It then adds one to RoomsOccupied and to
// the room type's counter, and recomputes every available count from TypeRooms. For example, with
// 3 singles and 3 doubles and a night already holding one double, booking another double there
// gives RoomsOccupied 2, Type2Occupied 2, RoomsAvailable 4 and Type2Available 1.
void OccupyNights(vex::TVEXDatabase& Database, int32_t RoomType, rtl::TDateTime Arrival,
                  rtl::TDateTime Departure, const std::array<int32_t, 16>& TypeRooms) {
  auto table = OpenTable(Database, "Occupancy");
  int32_t allRooms = 0;
  for (int32_t rooms : TypeRooms) allRooms += rooms;
  const std::string occupied = "Type" + std::to_string(RoomType) + "Occupied";
  // These are the same nights NightsOf gives: arrival 10.58 and departure 12.42 count nights 10
  // and 11, and a same-day stay counts its arrival's day.
  const double last = std::max(std::trunc(Arrival), std::trunc(Departure) - 1);
  for (double night = std::trunc(Arrival); night <= last; night += 1) {
    bool found = false;
    for (table->First(); !table->Eof(); table->Next()) {
      // Dates are compared by whole day, so a stored time of day does not hide the row.
      if (std::trunc(table->FieldByName("OccDate")->AsDateTime()) == night) {
        found = true;
        break;
      }
    }
    if (found) {
      table->Edit();
    } else {
      table->Append();
      table->FieldByName("OccDate")->SetAsDateTime(night);
      table->FieldByName("RoomsOccupied")->SetAsInteger(0);
      for (int type = 1; type <= 16; ++type)
        table->FieldByName("Type" + std::to_string(type) + "Occupied")->SetAsInteger(0);
    }
    auto* rooms = table->FieldByName("RoomsOccupied");
    rooms->SetAsInteger(rooms->AsInteger() + 1);
    auto* typed = table->FieldByName(occupied);
    typed->SetAsInteger(typed->AsInteger() + 1);
    table->FieldByName("RoomsAvailable")->SetAsInteger(allRooms - rooms->AsInteger());
    // TypeRooms[t-1] holds the rooms of type t, so every type's available count is refreshed on
    // each posted night, not only the booked type's.
    for (int type = 1; type <= 16; ++type) {
      const std::string prefix = "Type" + std::to_string(type);
      table->FieldByName(prefix + "Available")
          ->SetAsInteger(TypeRooms[static_cast<size_t>(type - 1)] -
                         table->FieldByName(prefix + "Occupied")->AsInteger());
    }
    table->Post();
  }
}

}  // namespace lodgemark
