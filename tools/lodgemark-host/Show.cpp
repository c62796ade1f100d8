/*
 * Prints a hotel database for a person to read: ShowHotel starts the host engine, opens the file
 * multi-user under its own database name, and hands each of three tables to PrintTable with a
 * lambda that formats one row. PrintTable opens a read-only table bound to that database by name
 * and walks it in the given index order. Text turns field values from Windows-1252 into UTF-8 for
 * output. SettingsDatabaseFile only reads the registry and needs no engine.
 */
#include "Show.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "HostEngine.h"
#include "components/VEXDatabase.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "os/Paths.h"
#include "registry/Registry.h"
#include "rtl/CodePage.h"
#include "rtl/DateText.h"

namespace lodgemark {

namespace {

std::string Day(rtl::TDateTime value) { return rtl::FormatDateTime("yyyy-mm-dd", value); }

// A table of the hotel, opened read-only, and what each row prints.
// Index: the order to print in (empty: the table's own).
template <class Row>
void PrintTable(vex::TVEXDatabase& hotel, const char* name, const char* index, const char* heading,
                Row row) {
  // The table has no owner; it is tied to the database only through the database name set next.
  vex::TVEXTable table(nullptr);
  table.SetDatabaseName(hotel.DatabaseName());
  table.SetTableName(name);
  table.SetReadOnly(true);
  // An empty index name leaves the table in its own order.
  if (*index != '\0') table.SetIndexName(index);
  table.Open();
  // The count is printed before the rows, so the heading shows how many lines follow.
  std::printf("%s (%d):\n", heading, table.RecordCount());
  for (table.First(); !table.Eof(); table.Next()) row(table);
  table.Close();
}

std::string Text(vex::TVEXTable& table, const char* field) {
  // Field text is read as Windows-1252 and converted, so every printed value is UTF-8.
  return rtl::Win1252ToUtf8(table.FieldByName(field)->AsString());
}

}  // namespace

std::string SettingsDatabaseFile() {
  reg::TRegistry registry;
  registry.OpenKey("\\Software\\Lodgemark\\DataDirectory", true);
  std::string dir = rtl::Win1252ToUtf8(registry.ReadString("DataDir"));
  std::string name = rtl::Win1252ToUtf8(registry.ReadString("DataBaseFileName"));
  const std::string documents = os::DocumentsFolder();
  if (dir.empty()) dir = documents + "/Reservation/Database";
  // The test at position 0 checks for a prefix, and substr(10) drops the ten characters of
  // "{userdocs}": "{userdocs}/Hotel" becomes the Documents folder followed by "/Hotel".
  if (dir.rfind("{userdocs}", 0) == 0) dir = documents + dir.substr(10);
  if (name.empty()) name = "Reservation.vex";
  return dir + "/" + name;
}

int ShowHotel(const std::string& File) {
  try {
    HostEngine engine;
    // The database is declared after the engine, so it is destroyed first, both on return and when
    // an exception leaves the block.
    auto hotel = std::make_unique<vex::TVEXDatabase>(nullptr);
    // PrintTable finds the database through this name.
    hotel->SetDatabaseName("ShownHotel");
    hotel->SetDatabaseFileName(File);
    hotel->SetMultiUser(true);
    hotel->Open();
    std::printf("Hotel database: %s\n\n", File.c_str());
    PrintTable(*hotel, "RoomType", "idxRoomNo", "Rooms", [](vex::TVEXTable& t) {
      std::printf("  room %-6s type %-3s counted %s\n", Text(t, "RoomNo").c_str(),
                  Text(t, "RoomType").c_str(), Text(t, "CalOccupancy") == "N" ? "no" : "yes");
    });
    PrintTable(*hotel, "GuestData", "", "\nReservations", [](vex::TVEXTable& t) {
      // A null Cancelled counts as not cancelled.
      const bool cancelled =
          !t.FieldByName("Cancelled")->IsNull() && t.FieldByName("Cancelled")->AsBoolean();
      std::printf("  #%-5s guest %-8s room %-6s %s .. %s%s%s%s\n", Text(t, "GuestID").c_str(),
                  Text(t, "GuestCode").c_str(), Text(t, "RoomNumber").c_str(),
                  Day(t.FieldByName("ArrivalDate")->AsDateTime()).c_str(),
                  Day(t.FieldByName("DepartureDate")->AsDateTime()).c_str(),
                  Text(t, "TravelBookingNo").empty() ? "" : "  booking ",
                  Text(t, "TravelBookingNo").c_str(), cancelled ? "  cancelled" : "");
    });
    PrintTable(*hotel, "Occupancy", "idxOccDate",
               "\nOccupancy (rooms booked, free; booked per type)", [](vex::TVEXTable& t) {
                 std::string types;
                 // Types with no rooms booked are left out. Type3Occupied 2 adds " type 3: 2", and
                 // a night with no bookings prints nothing after the semicolon.
                 for (int k = 1; k <= 16; ++k) {
                   const std::string field = "Type" + std::to_string(k) + "Occupied";
                   const int32_t booked = t.FieldByName(field)->AsInteger();
                   if (booked != 0)
                     types += " type " + std::to_string(k) + ": " + std::to_string(booked);
                 }
                 std::printf("  %s  booked %d, free %d;%s\n",
                             Day(t.FieldByName("OccDate")->AsDateTime()).c_str(),
                             t.FieldByName("RoomsOccupied")->AsInteger(),
                             t.FieldByName("RoomsAvailable")->AsInteger(), types.c_str());
               });
    hotel->Close();
    return 0;
  } catch (const std::exception& e) {
    // Any std::exception raised while opening or reading the file ends here, so only part of the
    // output may have been printed.
    std::fprintf(stderr, "lodgemark-host: %s\n", e.what());
    return 1;
  }
}

}  // namespace lodgemark
