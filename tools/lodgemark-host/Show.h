// What the hotel's database holds, printed for a person checking what an
// import wrote: the rooms, the reservations and the occupancy per night.
#pragma once

#include <string>

namespace lodgemark {

// The database file the user's settings name, as the plug-in finds it:
// DataDirectory\DataDir (an empty one: Documents/Reservation/Database; a
// leading "{userdocs}": the Documents folder) and DataBaseFileName (empty:
// "Reservation.vex"). Raises what the registry and the Documents folder raise.
std::string SettingsDatabaseFile();

// Prints the rooms of RoomType, the reservations of GuestData and the nights
// of Occupancy of the database File to standard output; returns 0, or prints
// the failure to standard error and returns 1.
int ShowHotel(const std::string& File);

}  // namespace lodgemark
