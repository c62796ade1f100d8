// Booking against another writer of the same file: the host's booking screen
// in a process of its own books rooms while the plug-in's retrievals import
// bookings for the same rooms and nights. Neither may give a room-night that
// the other has given, and Occupancy must count exactly the reservations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "HostDatabaseFixture.h"
#include "OtaGfgIni.h"
#include "ValmoraRequests.h"
#include "ValmoraStub.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "rtl/DateTime.h"

extern char** environ;

namespace {

using namespace std::chrono;
using valmora::ModuleState;

// 20 single rooms, 40 nights from 2 January 2030, stays of 1 to 3 nights:
// some 800 room-nights, for about 600 asked by the two writers together, so
// late bookings of either often find the room the other has just taken.
constexpr int kRooms = 20;
constexpr int kDays = 40;
constexpr int kHostStays = 150;
constexpr int kReplies = 6;
constexpr int kBookingsPerReply = 25;

class ConcurrentBooking : public HostDatabaseFixture {
 protected:
  void SetUp() override {
    HostDatabaseFixture::SetUp();
    UseExchangeFolders();
    Open();
    valmora::TModuleState& state = ModuleState();
    state.DM = DM.get();
    valmora::WriteServiceUrl(Service.Url());
    valmora::WriteLogIn("agent");
    valmora::WriteVendorID("V1");
    valmora::WriteRoomId(1, "SGL");
    for (int i = 1; i <= kRooms; ++i) {
      lodgemark::THostRoom room;
      room.RoomNo = std::to_string(100 + i);
      room.RoomSortNo = room.RoomNo;
      lodgemark::AddRoom(*DM->Reservation, room);
    }
  }
  void TearDown() override {
    ModuleState().DM = nullptr;
    HostDatabaseFixture::TearDown();
  }

  valmora_stub::Server Service;
};

TEST_F(ConcurrentBooking, HostWritesAgainstRetrievalsGiveNoRoomNightTwice) {
  const rtl::TDateTime first = rtl::EncodeDate(2030, 1, 2);
  const std::string out = Dir / "host-writer.out";
  std::vector<std::string> argText{HOST_WRITER_FILE,
                                   DM->Reservation->DatabaseFileName(),
                                   std::to_string(kHostStays),
                                   "11",
                                   std::to_string(static_cast<int64_t>(first)),
                                   std::to_string(kDays)};
  std::vector<char*> argv;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, HOST_WRITER_FILE, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  valmora_stub::BookingGenerator generator(5, {"SGL"}, sys_days(2030y / 1 / 2), kDays, 3);
  int stored = 0;
  for (int reply = 0; reply < kReplies; ++reply) {
    Service.QueueReply(valmora_stub::Reply::Bookings(generator.Mix(kBookingsPerReply, 0, 0, 0)));
    EXPECT_EQ(valmora::SendBookingRetrieval(true, first, first + kDays), 1);
    stored += ModuleState().StoredCount;
    EXPECT_EQ(ModuleState().StoredCount + ModuleState().ErrorCount, kBookingsPerReply);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(out);
  std::string word;
  int hostBooked = -1;
  in >> word >> hostBooked;
  ASSERT_EQ(word, "booked");
  EXPECT_GT(hostBooked, 0);
  EXPECT_GT(stored, 0);

  std::set<std::pair<std::string, int64_t>> roomNights;
  std::map<int64_t, int32_t> nights;
  int reservations = 0;
  vex::TVEXTable& g = *DM->tblGuestData;
  for (g.First(); !g.Eof(); g.Next()) {
    ++reservations;
    const std::string room = g.FieldByName("RoomNumber")->AsString();
    const auto from = static_cast<int64_t>(std::trunc(g.FieldByName("ArrivalDate")->AsDateTime()));
    const auto to = static_cast<int64_t>(std::trunc(g.FieldByName("DepartureDate")->AsDateTime()));
    for (int64_t day = from; day < to; ++day) {
      EXPECT_TRUE(roomNights.emplace(room, day).second) << "room " << room << " day " << day;
      ++nights[day];
    }
  }
  EXPECT_EQ(reservations, hostBooked + stored);
  std::map<int64_t, int32_t> occupancy;
  vex::TVEXTable& o = *DM->tblOccupancy;
  for (o.First(); !o.Eof(); o.Next()) {
    const auto day = static_cast<int64_t>(std::trunc(o.FieldByName("OccDate")->AsDateTime()));
    occupancy[day] = o.FieldByName("RoomsOccupied")->AsInteger();
    EXPECT_EQ(o.FieldByName("Type1Occupied")->AsInteger(), occupancy[day]) << day;
  }
  EXPECT_EQ(occupancy, nights);
}

}  // namespace
