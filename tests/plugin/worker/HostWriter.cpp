// A host's booking screen in a process of its own, for the tests that run it
// against the plug-in's retrievals on one database file:
//
//   host-writer FILE COUNT SEED FIRSTDAY DAYS
//
// opens FILE multi-user and books COUNT stays of 1 to 3 nights, arriving on
// one of DAYS days from day number FIRSTDAY, each on a free room of type 1
// through lodgemark::BookRoom. Prints "booked N" (the stays it could book) and
// exits 0; prints the failure and exits 1 when one raises.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "ReservationDatabase.h"
#include "components/VEXDatabase.h"
#include "components/VEXEngineState.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "foundation/VEXStartup.h"
#include "sql/expression/VEXExpression.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: host-writer FILE COUNT SEED FIRSTDAY DAYS\n");
    return 2;
  }
  const std::string file = argv[1];
  const int count = std::atoi(argv[2]);
  std::mt19937 random(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  const double firstDay = std::atof(argv[4]);
  const int days = std::atoi(argv[5]);
  vex::AddComponentsStartupSteps();
  vex::AddSqlStartupSteps();
  vex::StartEngine();
  int booked = 0;
  try {
    vex::TVEXDatabase hotel(nullptr);
    hotel.SetDatabaseName("HostWriter");
    hotel.SetDatabaseFileName(file);
    hotel.SetMultiUser(true);
    hotel.Open();
    std::vector<std::string> rooms;
    std::array<int32_t, 16> typeRooms{};
    {
      vex::TVEXTable table(nullptr);
      table.SetDatabaseName("HostWriter");
      table.SetTableName("RoomType");
      table.Open();
      for (table.First(); !table.Eof(); table.Next()) {
        const int32_t type = table.FieldByName("RoomType")->AsInteger();
        if (type >= 1 && type <= 16) ++typeRooms[static_cast<size_t>(type - 1)];
        if (type == 1) rooms.push_back(table.FieldByName("RoomNo")->AsString());
      }
      table.Close();
    }
    for (int i = 0; i < count; ++i) {
      lodgemark::THostReservation stay;
      stay.ArrivalDate = firstDay + static_cast<double>(random() % static_cast<uint32_t>(days));
      stay.DepartureDate = stay.ArrivalDate + 1 + static_cast<double>(random() % 3);
      stay.GuestCode = "H" + std::to_string(i);
      if (!lodgemark::BookRoom(hotel, rooms, 1, stay, typeRooms).empty()) ++booked;
    }
    hotel.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "host-writer: %s\n", e.what());
    vex::StopEngine();
    return 1;
  }
  std::printf("booked %d\n", booked);
  vex::StopEngine();
  return 0;
}
