// Booking against other writers of the same file: the host's booking screen,
// in two threads of this process or in two processes of its own, books rooms
// while the plug-in's retrievals import new, changed and cancelled bookings for
// the same rooms and nights. Whatever order the host writes its guest,
// reservation and nights in, no writer waits out the engine's lock retries
// on another, no room-night is given twice, Occupancy counts exactly the
// reservations, and every booking of every reply is stored once, in the last
// form the import could store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HostDatabaseFixture.h"
#include "HostWriterRun.h"
#include "OtaGfgIni.h"
#include "ValmoraRequests.h"
#include "ValmoraStub.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "rtl/DateTime.h"

extern char** environ;

namespace {

using namespace std::chrono;
using hostwriter::TOrder;
using valmora::ModuleState;

// 20 single rooms, 40 nights from 2 January 2030, stays of 1 to 3 nights:
// some 800 room-nights, for about 600 asked by the writers together, so late
// bookings of either often find the room the other has just taken.
constexpr int kRooms = 20;
constexpr int kDays = 40;
constexpr int kHostStaysEach = 60;
constexpr int kReplies = 6;
// New bookings, changes, cancellations and repeats in each reply.
constexpr int kFresh = 18, kChanged = 4, kCancelled = 2, kRepeated = 1;
// More than any wait one host booking, or one retrieval of a reply, may
// have: a writer that waited out the engine's retries on another (some 90 s)
// shows far above.
constexpr uint64_t kMostHostWaitMs = 5000;
constexpr uint64_t kMostImportWaitMs = 15000;

// What the database must hold of a booking after the retrievals: its stay and
// whether it is cancelled, as of the last form of it the import stored.
struct Expected {
  rtl::TDateTime Arrival = 0, Departure = 0;
  bool Cancelled = false;
};

rtl::TDateTime DayOf(sys_days day) {
  return rtl::EncodeDate(static_cast<int>(year_month_day(day).year()),
                         static_cast<unsigned>(year_month_day(day).month()),
                         static_cast<unsigned>(year_month_day(day).day()));
}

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

  // Runs kReplies retrievals while the writers book, and checks what the
  // file holds after. Writers: starts them, returns a call that waits for
  // them and gives their stays booked and their longest lock wait.
  template <class StartWriters>
  void RetrieveWhileHostBooks(StartWriters startWriters) {
    const rtl::TDateTime first = rtl::EncodeDate(2030, 1, 2);
    hostwriter::SleepCounter counter(os::CurrentClock());
    os::ScopedClock counting(counter);
    auto finish = startWriters(first);

    valmora_stub::BookingGenerator generator(5, {"SGL"}, sys_days(2030y / 1 / 2), kDays, 3);
    std::map<std::string, Expected> expected;
    int stored = 0;
    uint64_t importWait = 0;
    for (int reply = 0; reply < kReplies; ++reply) {
      const std::vector<valmora_stub::BookingItem> items =
          generator.Mix(kFresh, kChanged, kCancelled, kRepeated);
      Service.QueueReply(valmora_stub::Reply::Bookings(items));
      const uint64_t before = hostwriter::ThreadSleptMs();
      EXPECT_EQ(valmora::SendBookingRetrieval(true, first, first + kDays), 1);
      importWait = std::max(importWait, hostwriter::ThreadSleptMs() - before);
      stored += ModuleState().StoredCount;
      for (const std::string& note : ModuleState().ImportNotes)
        EXPECT_EQ(note.find("was not stored"), std::string::npos) << note;
      Follow(items, expected);
    }
    const auto [hostBooked, hostWait] = finish();
    EXPECT_GT(hostBooked, 0);
    EXPECT_GT(stored, 0);
    EXPECT_LT(hostWait, kMostHostWaitMs);
    EXPECT_LT(importWait, kMostImportWaitMs);
    CheckFile(expected, hostBooked);
  }

  // What the last retrieval stored of its items, by its outcome rows.
  void Follow(const std::vector<valmora_stub::BookingItem>& items,
              std::map<std::string, Expected>& expected) {
    std::map<std::string, bool> written;
    vex::TVEXTable& ota = *DM->tblOtaResponse;
    for (ota.First(); !ota.Eof(); ota.Next())
      written[ota.FieldByName("BookingNo")->AsString()] =
          ota.FieldByName("Valid")->AsInteger() == 0 &&
          !ota.FieldByName("GuestID")->AsString().empty();
    for (const valmora_stub::BookingItem& item : items) {
      auto known = expected.find(item.Id);
      if (item.Status == "cancelled" && item.Modified == 0) {
        if (known != expected.end()) known->second.Cancelled = true;
      } else if (written[item.Id]) {
        expected[item.Id] = Expected{DayOf(*item.Arrival), DayOf(*item.Departure), false};
      }
    }
  }

  void CheckFile(const std::map<std::string, Expected>& expected, int hostBooked) {
    std::set<std::pair<std::string, int64_t>> roomNights;
    std::map<int64_t, int32_t> nights;
    std::map<std::string, Expected> found;
    int reservations = 0;
    vex::TVEXTable& g = *DM->tblGuestData;
    for (g.First(); !g.Eof(); g.Next()) {
      const std::string number = g.FieldByName("TravelBookingNo")->AsString();
      const rtl::TDateTime arrival = g.FieldByName("ArrivalDate")->AsDateTime();
      const rtl::TDateTime departure = g.FieldByName("DepartureDate")->AsDateTime();
      const bool cancelled = g.FieldByName("Cancelled")->AsBoolean();
      if (!number.empty()) {
        EXPECT_TRUE(found.emplace(number, Expected{arrival, departure, cancelled}).second)
            << "booking " << number << " stored twice";
      } else {
        ++reservations;
      }
      if (cancelled) continue;
      const std::string room = g.FieldByName("RoomNumber")->AsString();
      const auto from = static_cast<int64_t>(std::trunc(arrival));
      const auto to = static_cast<int64_t>(std::trunc(departure));
      for (int64_t day = from; day < to; ++day) {
        EXPECT_TRUE(roomNights.emplace(room, day).second) << "room " << room << " day " << day;
        ++nights[day];
      }
    }
    EXPECT_EQ(reservations, hostBooked);
    ASSERT_EQ(found.size(), expected.size());
    for (const auto& [number, stay] : expected) {
      SCOPED_TRACE(number);
      const Expected& is = found[number];
      EXPECT_EQ(std::trunc(is.Arrival), stay.Arrival);
      EXPECT_EQ(std::trunc(is.Departure), stay.Departure);
      EXPECT_EQ(is.Cancelled, stay.Cancelled);
    }
    std::map<int64_t, int32_t> occupancy;
    vex::TVEXTable& o = *DM->tblOccupancy;
    for (o.First(); !o.Eof(); o.Next()) {
      const auto day = static_cast<int64_t>(std::trunc(o.FieldByName("OccDate")->AsDateTime()));
      occupancy[day] = o.FieldByName("RoomsOccupied")->AsInteger();
      EXPECT_EQ(o.FieldByName("Type1Occupied")->AsInteger(), occupancy[day]) << day;
    }
    std::erase_if(occupancy, [](const auto& row) { return row.second == 0; });
    EXPECT_EQ(occupancy, nights);
  }

  valmora_stub::Server Service;
};

const char* OrderArg(TOrder order) {
  switch (order) {
    case TOrder::GuestFirst:
      return "guest-first";
    case TOrder::ReservationFirst:
      return "reservation-first";
    case TOrder::CheckThenPost:
      return "check-then-post";
    case TOrder::GuestsOnly:
      return "guests-only";
  }
  return "";
}

struct WriterResult {
  int Booked = 0;
  uint64_t LongestWaitMs = 0;
};

// The order both host writers book in. (Two host writers in different orders
// wait on each other as any two such transactions do: that is the host's.)
class ConcurrentBookingInOrder : public ConcurrentBooking,
                                 public testing::WithParamInterface<TOrder> {};

// Two writers in processes of their own.
TEST_P(ConcurrentBookingInOrder, HostProcessesBesideRetrievals) {
  const TOrder order = GetParam();
  {
    RetrieveWhileHostBooks([&](rtl::TDateTime first) {
      std::vector<std::pair<pid_t, std::string>> writers;
      for (uint32_t seed : {11u, 12u}) {
        const std::string out = Dir / ("host-writer-" + std::to_string(seed) + ".out");
        std::vector<std::string> argText{HOST_WRITER_FILE,
                                         DM->Reservation->DatabaseFileName(),
                                         std::to_string(kHostStaysEach),
                                         std::to_string(seed + 10 * static_cast<int>(order)),
                                         std::to_string(static_cast<int64_t>(first)),
                                         std::to_string(kDays),
                                         OrderArg(order)};
        std::vector<char*> argv;
        for (std::string& a : argText) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, HOST_WRITER_FILE, &actions, nullptr, argv.data(), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        writers.emplace_back(pid, out);
      }
      return [writers] {
        WriterResult total;
        for (const auto& [pid, out] : writers) {
          int status = 0;
          EXPECT_EQ(::waitpid(pid, &status, 0), pid);
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
          std::ifstream in(out);
          std::string booked, wait;
          int n = 0;
          uint64_t ms = 0;
          in >> booked >> n >> wait >> ms;
          EXPECT_EQ(booked, "booked");
          total.Booked += n;
          total.LongestWaitMs = std::max(total.LongestWaitMs, ms);
        }
        return std::make_pair(total.Booked, total.LongestWaitMs);
      };
    });
  }
}

// Two writers in threads of this process, each on its own connection.
TEST_P(ConcurrentBookingInOrder, HostThreadsBesideRetrievals) {
  const TOrder order = GetParam();
  {
    RetrieveWhileHostBooks([&](rtl::TDateTime first) {
      auto results = std::make_shared<std::vector<WriterResult>>(2);
      auto threads = std::make_shared<std::vector<std::thread>>();
      for (size_t i = 0; i < 2; ++i) {
        hostwriter::TOptions options;
        options.File = DM->Reservation->DatabaseFileName();
        options.Count = kHostStaysEach;
        options.Seed = 21 + static_cast<uint32_t>(i) + 10 * static_cast<uint32_t>(order);
        options.FirstDay = first;
        options.Days = kDays;
        options.Order = order;
        threads->emplace_back([options, results, i] {
          try {
            const hostwriter::TResult r = hostwriter::Run(options);
            (*results)[i] = WriterResult{r.Booked, r.LongestWaitMs};
          } catch (const std::exception& e) {
            ADD_FAILURE() << "host writer: " << e.what();
          }
        });
      }
      return [results, threads] {
        WriterResult total;
        for (std::thread& t : *threads) t.join();
        for (const WriterResult& r : *results) {
          total.Booked += r.Booked;
          total.LongestWaitMs = std::max(total.LongestWaitMs, r.LongestWaitMs);
        }
        return std::make_pair(total.Booked, total.LongestWaitMs);
      };
    });
  }
}

INSTANTIATE_TEST_SUITE_P(WriteOrders, ConcurrentBookingInOrder,
                         testing::Values(TOrder::GuestFirst, TOrder::ReservationFirst),
                         [](const testing::TestParamInfo<TOrder>& info) {
                           return info.param == TOrder::GuestFirst ? "GuestFirst"
                                                                   : "ReservationFirst";
                         });

}  // namespace
