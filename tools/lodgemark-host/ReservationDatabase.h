// The host application's reservation database, as the host creates it: the
// eight tables the plug-in works on, with the fields the plug-in uses, and a
// few helpers that fill them for the demo and the plug-in's tests.
//
// The plug-in never creates a table; this is the host's side of the file.
//
// Threads: on the thread that owns the database components, with the engine
// started.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtl/Currency.h"
#include "rtl/DateTime.h"

namespace vex {
class TVEXDatabase;
}

namespace lodgemark {

// Writes the database file FileName (which must not exist) with the tables
// RoomType, Occupancy, OccInventory, GuestName, GuestData, GuestNotes, Group
// and OtaResponse, all empty, and their indexes. MaxConnections is the file's
// connection limit. Raises the engine's errors; on a failure after the file was
// written the file is deleted again.
void CreateReservationDatabase(const std::string& FileName, int32_t MaxConnections = 500);

// One room of RoomType. A std::nullopt field is stored as null.
struct THostRoom {
  std::string RoomNo;
  std::optional<int32_t> RoomType = 1;
  std::optional<std::string> CalOccupancy = std::string("Y");
  std::string RoomSortNo;
  rtl::Currency DoubleRate;
};

// One reservation of GuestData. NoNights is the stay's calendar days.
struct THostReservation {
  std::string RoomNumber;
  rtl::TDateTime ArrivalDate = 0;
  rtl::TDateTime DepartureDate = 0;
  std::optional<bool> Cancelled = false;
  std::string GuestCode;
  std::string TravelBookingNo;
  int32_t Gurantee = 0;
};

// The helpers below append one row through a table component on Database,
// which must be connected, and post it.
void AddRoom(vex::TVEXDatabase& Database, const THostRoom& Room);
// Returns the reservation's GuestID, assigned by the table. Writes the row as
// given, without asking whether its room is free: for fixtures that need a
// stay exactly so. The host's booking screen books through BookRoom.
int32_t AddReservation(vex::TVEXDatabase& Database, const THostReservation& Reservation);
void AddGuest(vex::TVEXDatabase& Database, const std::string& GuestCode,
              const std::string& FamilyName = {});

// Counts a room of RoomType (1 to 16) occupied on every night from Arrival up
// to the day before Departure, as the host's booking screen does: a night's
// Occupancy row (made when missing) gets RoomsOccupied and Type<N>Occupied one
// higher, and its free rooms set again from TypeRooms, the rooms counted for
// occupancy per type (index 0 is type 1).
void OccupyNights(vex::TVEXDatabase& Database, int32_t RoomType, rtl::TDateTime Arrival,
                  rtl::TDateTime Departure, const std::array<int32_t, 16>& TypeRooms);

// Whether a reservation other than the one whose GuestID is Own (0: none)
// that is not cancelled holds Room for a night of the stay from Arrival to
// Departure: the calendar days from the arrival's day up to the day before
// the departure's, and at least the arrival's day.
bool RoomTaken(vex::TVEXDatabase& Database, const std::string& Room, int32_t Own,
               rtl::TDateTime Arrival, rtl::TDateTime Departure);

// Books Reservation on the first of Rooms (all of RoomType) that no other
// reservation holds for a night of its stay, and counts its nights as
// OccupyNights does, all in one transaction of Database, which must be
// multi-user or exclusive and outside a transaction. Returns the room booked
// (RoomNumber of Reservation is ignored), or the empty text when none is free;
// then nothing is written.
//
// Why the room stays free to the commit: the reservation is posted first, and
// a post inside a transaction holds the reservations' table write lock until
// the transaction ends, so every other writer that books the same way posts
// its reservation only after this commit, or had committed before this post.
// The room is then checked again with this reservation left out: what that
// check sees cannot change before the commit. When another writer took the
// room in between, the reservation moves to the next free room; when none is
// left the transaction is rolled back. The plug-in's import books the same way.
//
// With a GuestFirst order the guest's GuestName row (GuestCode of
// Reservation) is posted first in the transaction; with ReservationFirst it
// is posted after the nights; with NoGuest none is. Either way the room is
// checked again after the reservation's post.
enum class THostWriteOrder { NoGuest, GuestFirst, ReservationFirst };
std::string BookRoom(vex::TVEXDatabase& Database, const std::vector<std::string>& Rooms,
                     int32_t RoomType, THostReservation Reservation,
                     const std::array<int32_t, 16>& TypeRooms,
                     THostWriteOrder Order = THostWriteOrder::NoGuest);

}  // namespace lodgemark
