/*
 * Books test stays against a hotel file on a connection of its own, and holds one row open in an
 * edit for a second user. Run opens a multi-user session and database under a name built from the
 * seed. It counts rooms per type from RoomType and collects the type-1 rooms. It then draws each
 * stay from a seeded mt19937, books it in the chosen order and keeps the longest times. Each
 * thread has its own sleep counter; SleepCounter adds to it through AddThreadSlept, and Run reads
 * it before and after each booking to get that booking's lock-wait time.
 */
#include "HostWriterRun.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <stdexcept>
#include <vector>

#include "ReservationDatabase.h"
#include "components/VEXDatabase.h"
#include "components/VEXSession.h"
#include "components/VEXTable.h"
#include "db/DBCommon.h"
#include "db/Fields.h"
#include "os/Clock.h"

namespace hostwriter {

namespace {

// Thread-local, so threads running Run at once each count only their own sleeps; it stays 0 unless
// a SleepCounter is the process clock.
thread_local uint64_t tSleptMs = 0;

// The unsafe way: the room checked, then posted without a second look.
bool WriterCheckThenPost(vex::TVEXDatabase& Hotel, const std::vector<std::string>& Rooms,
                         const lodgemark::THostReservation& Stay,
                         const std::array<int32_t, 16>& TypeRooms) {
  // Dates are cut to whole days before subtracting, so NoNights counts calendar days: arrival
  // 100.0 and departure 102.0 give 2.
  const double first = static_cast<double>(static_cast<int64_t>(Stay.ArrivalDate));
  const double end = static_cast<double>(static_cast<int64_t>(Stay.DepartureDate));
  std::string room;
  for (const std::string& candidate : Rooms)
    if (!lodgemark::RoomTaken(Hotel, candidate, 0, Stay.ArrivalDate, Stay.DepartureDate)) {
      room = candidate;
      break;
    }
  // No free type-1 room: nothing is written and the stay is not counted.
  if (room.empty()) return false;
  vex::TVEXTable table(nullptr);
  table.SetSessionName(Hotel.SessionName());
  table.SetDatabaseName(Hotel.DatabaseName());
  table.SetTableName("GuestData");
  table.Open();
  Hotel.StartTransaction();
  try {
    table.Append();
    table.FieldByName("GuestCode")->SetAsString(Stay.GuestCode);
    table.FieldByName("BookingDate")->SetAsDateTime(Stay.ArrivalDate);
    table.FieldByName("ArrivalDate")->SetAsDateTime(Stay.ArrivalDate);
    table.FieldByName("DepartureDate")->SetAsDateTime(Stay.DepartureDate);
    table.FieldByName("RoomNumber")->SetAsString(room);
    table.FieldByName("NoNights")->SetAsInteger(static_cast<int32_t>(end - first));
    table.FieldByName("Cancelled")->SetAsBoolean(false);
    table.Post();
    // The nights are updated in the same transaction as the reservation, so the commit keeps both
    // or neither.
    lodgemark::OccupyNights(Hotel, 1, Stay.ArrivalDate, Stay.DepartureDate, TypeRooms);
    Hotel.Commit();
  } catch (...) {
    // Failures while cleaning up are swallowed so that the first exception is the one rethrown.
    try {
      // An insert is cancelled only while it is still pending; once Post has succeeded, the
      // rollback undoes it.
      if (table.State() == db::dsInsert) table.Cancel();
      if (Hotel.InTransaction()) Hotel.Rollback();
    } catch (...) {
    }
    throw;
  }
  return true;
}

// The host's guest screen: one guest in a transaction of its own.
void WriterAddGuest(vex::TVEXDatabase& Hotel, const std::string& Code) {
  vex::TVEXTable table(nullptr);
  table.SetSessionName(Hotel.SessionName());
  table.SetDatabaseName(Hotel.DatabaseName());
  table.SetTableName("GuestName");
  table.Open();
  Hotel.StartTransaction();
  try {
    table.Append();
    table.FieldByName("GuestCode")->SetAsString(Code);
    table.FieldByName("FamilyName")->SetAsString("Walk-in");
    table.Post();
    Hotel.Commit();
  } catch (...) {
    try {
      if (table.State() == db::dsInsert) table.Cancel();
      if (Hotel.InTransaction()) Hotel.Rollback();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

struct RowHold::Parts {
  vex::TVEXSession Session{nullptr};
  vex::TVEXDatabase Database{nullptr};
  vex::TVEXTable Table{nullptr};
};

RowHold::RowHold(const std::string& File, const std::string& Table, const std::string& Field,
                 const std::string& Value, const std::string& Name)
    : FParts(std::make_unique<Parts>()) {
  // The session, database and table share one name, so the table opens through this connection and
  // not through another user's.
  FParts->Session.SetSessionName(Name);
  FParts->Database.SetSessionName(Name);
  FParts->Database.SetDatabaseName(Name);
  FParts->Database.SetDatabaseFileName(File);
  FParts->Database.SetMultiUser(true);
  FParts->Database.Open();
  vex::TVEXTable& table = FParts->Table;
  table.SetSessionName(Name);
  table.SetDatabaseName(Name);
  table.SetTableName(Table);
  table.Open();
  // The "day:" prefix means the date's whole day is compared: "day:42" matches any time on day 42.
  // A non-number after the prefix makes stoll throw, and that throw leaves the constructor.
  const bool byDay = Value.rfind("day:", 0) == 0;
  const int64_t day = byDay ? std::stoll(Value.substr(4)) : 0;
  for (table.First(); !table.Eof(); table.Next()) {
    db::TField& field = *table.FieldByName(Field);
    const bool match =
        byDay ? static_cast<int64_t>(field.AsDateTime()) == day : field.AsString() == Value;
    if (match) {
      // The row is left in an edit with no transaction, which keeps it locked until the destructor
      // cancels it.
      table.Edit();
      return;
    }
  }
  // Reached when the table is empty or no row matches.
  throw std::runtime_error("No row of " + Table + " has " + Field + " " + Value);
}

RowHold::~RowHold() {
  try {
    // Cancelling releases the row without writing it; failures are swallowed because the
    // destructor must not throw.
    if (FParts->Table.State() == db::dsEdit) FParts->Table.Cancel();
    FParts->Table.Close();
    FParts->Database.Close();
  } catch (...) {
  }
}

uint64_t ThreadSleptMs() { return tSleptMs; }

void AddThreadSlept(uint64_t Ms) { tSleptMs += Ms; }

bool ParseOrder(const std::string& Text, TOrder& Order) {
  if (Text == "guest-first")
    Order = TOrder::GuestFirst;
  else if (Text == "reservation-first")
    Order = TOrder::ReservationFirst;
  else if (Text == "check-then-post")
    Order = TOrder::CheckThenPost;
  else if (Text == "guests-only")
    Order = TOrder::GuestsOnly;
  else
    return false;
  return true;
}

TResult Run(const TOptions& Options) {
  // The same Seed gives the same sequence of stays on every run.
  std::mt19937 random(Options.Seed);
  const std::string name = "HostWriter" + std::to_string(Options.Seed);
  // A session of its own: beside the plug-in in one process it is another
  // user of the file, as it is from another process.
  vex::TVEXSession session(nullptr);
  session.SetSessionName(name);
  vex::TVEXDatabase hotel(nullptr);
  hotel.SetSessionName(name);
  hotel.SetDatabaseName(name);
  hotel.SetDatabaseFileName(Options.File);
  hotel.SetMultiUser(true);
  hotel.Open();
  std::vector<std::string> rooms;
  std::array<int32_t, 16> typeRooms{};
  {
    vex::TVEXTable table(nullptr);
    table.SetSessionName(name);
    table.SetDatabaseName(name);
    table.SetTableName("RoomType");
    table.Open();
    for (table.First(); !table.Eof(); table.Next()) {
      const int32_t type = table.FieldByName("RoomType")->AsInteger();
      // Types outside 1 to 16 are not counted; only type-1 rooms are offered to the bookings.
      if (type >= 1 && type <= 16) ++typeRooms[static_cast<size_t>(type - 1)];
      if (type == 1) rooms.push_back(table.FieldByName("RoomNo")->AsString());
    }
    table.Close();
  }
  TResult result;
  // Stop is read before each stay, so a stay that has started is always finished.
  for (int i = 0; i < Options.Count && !(Options.Stop != nullptr && *Options.Stop); ++i) {
    lodgemark::THostReservation stay;
    // With FirstDay 100 and Days 5, arrivals fall on days 100 to 104 and departures 1 to 3 days
    // later.
    stay.ArrivalDate =
        Options.FirstDay + static_cast<double>(random() % static_cast<uint32_t>(Options.Days));
    stay.DepartureDate = stay.ArrivalDate + 1 + static_cast<double>(random() % 3);
    stay.GuestCode = "H" + std::to_string(Options.Seed) + "-" + std::to_string(i);
    const uint64_t before = tSleptMs;
    const auto started = std::chrono::steady_clock::now();
    bool booked = false;
    switch (Options.Order) {
      case TOrder::GuestFirst:
      case TOrder::ReservationFirst:
        // BookRoom returns the room it booked, or an empty string when none was free.
        booked = !lodgemark::BookRoom(hotel, rooms, 1, stay, typeRooms,
                                      Options.Order == TOrder::GuestFirst
                                          ? lodgemark::THostWriteOrder::GuestFirst
                                          : lodgemark::THostWriteOrder::ReservationFirst)
                      .empty();
        break;
      case TOrder::CheckThenPost:
        booked = WriterCheckThenPost(hotel, rooms, stay, typeRooms);
        break;
      case TOrder::GuestsOnly:
        // A guest needs no room, so it always counts as booked.
        WriterAddGuest(hotel, stay.GuestCode);
        booked = true;
        break;
    }
    if (booked) ++result.Booked;
    // The difference is the lock-wait sleep of this booking alone; LongestMs measures the whole
    // booking, waits included.
    result.LongestWaitMs = std::max(result.LongestWaitMs, tSleptMs - before);
    result.LongestMs =
        std::max(result.LongestMs,
                 static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
  }
  hotel.Close();
  return result;
}

}  // namespace hostwriter
