// A host form left open on a row the import must write: another connection
// keeps the row in an edit outside a transaction, on the test's own thread,
// in a thread of its own or in a process of its own, while a retrieval
// imports the booking that needs it (a night it adds, a night its change or
// cancellation takes to 0, its own reservation, its guest). The booking's
// transaction gives way instead of waiting on the row with its tables held:
// the retrieval ends within its two passes' budget and names the booking in
// the error state, the notes and the day's log; a host writer of guests
// beside it never waits through the hold, only for the import's own
// transactions; once the form is closed, the same reply stores the booking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostDatabaseFixture.h"
#include "HostWriterRun.h"
#include "OtaGfgIni.h"
#include "ValmoraRequests.h"
#include "ValmoraStub.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "rtl/DateTime.h"
#include "support/FakeClock.h"

extern char** environ;

// Named: the unity build joins this file's helpers with other tests'.
namespace heldrow {

using namespace std::chrono;
using valmora::ModuleState;
using valmora_stub::BookingItem;

sys_days SepDay(int day) { return sys_days(2030y / 9 / day); }
int64_t DayNumber(int day) { return static_cast<int64_t>(rtl::EncodeDate(2030, 9, day)); }

BookingItem Booking(const std::string& id, int arrival, int departure) {
  BookingItem item;
  item.Id = id;
  item.Created = "2030-08-01";
  item.RoomId = "SGL";
  item.Arrival = SepDay(arrival);
  item.Departure = SepDay(departure);
  item.PriceTotal = "200";
  item.LastName = "Okafor";
  return item;
}

// Where the held row is kept.
enum class Holder { SameThread, Thread, Process };

// What is held and the booking that needs it.
struct HeldCase {
  const char* Name;
  const char* Table;
  const char* Field;
  // The field's value; "day:N" for the night N of September.
  std::string Value;
  // 'n' a new booking N of the 8th; 'm' P moved to the 7th to 9th; 'c' P
  // cancelled.
  char Form;
};

// Before each case: P from the 6th to the 9th (room 101) and Q on the 8th
// (room 102), so that the 6th and 7th are P's alone and the 8th is shared.
const HeldCase kCases[] = {
    {"NightANewBookingAdds", "Occupancy", "OccDate", "day:8", 'n'},
    {"OwnReservationModified", "GuestData", "TravelBookingNo", "P-1", 'm'},
    {"OwnReservationCancelled", "GuestData", "TravelBookingNo", "P-1", 'c'},
    {"NightACancellationTakesToZero", "Occupancy", "OccDate", "day:6", 'c'},
    {"NightAChangeTakesToZero", "Occupancy", "OccDate", "day:6", 'm'},
    {"GuestRowOfTheHotel", "GuestName", "FamilyName", "Okafor", 'n'},
};

// Keeps the row in an edit in a process of its own (host-writer hold) until
// destroyed.
class ProcessHold {
 public:
  ProcessHold(const std::string& file, const HeldCase& c, const std::string& out) : FOut(out) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::vector<std::string> argText{HOST_WRITER_FILE, "hold", file, c.Table, c.Field, Value(c)};
    std::vector<char*> argv;
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::posix_spawn(&FPid, HOST_WRITER_FILE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    FRelease = fds[1];
    // Real time: the other process is not on this one's clock.
    for (int i = 0; i < 3000 && Output().find("held") == std::string::npos; ++i)
      std::this_thread::sleep_for(20ms);
    EXPECT_NE(Output().find("held"), std::string::npos) << "the other process holds no row";
  }
  ~ProcessHold() {
    ::close(FRelease);
    int status = 0;
    EXPECT_EQ(::waitpid(FPid, &status, 0), FPid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(Output().find("released"), std::string::npos);
  }
  static std::string Value(const HeldCase& c) {
    return c.Value.rfind("day:", 0) == 0
               ? "day:" + std::to_string(DayNumber(std::stoi(c.Value.substr(4))))
               : c.Value;
  }

 private:
  std::string Output() const {
    std::ifstream in(FOut);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string FOut;
  pid_t FPid = 0;
  int FRelease = -1;
};

// Keeps the row in an edit on a thread of its own until destroyed.
class ThreadHold {
 public:
  ThreadHold(const std::string& file, const HeldCase& c) {
    std::promise<void> held;
    std::future<void> isHeld = held.get_future();
    std::shared_future<void> release = FRelease.get_future().share();
    FThread = std::thread([file, c, release, held = std::move(held)]() mutable {
      try {
        hostwriter::RowHold hold(file, c.Table, c.Field, ProcessHold::Value(c), "RowThread");
        held.set_value();
        release.wait();
      } catch (...) {
        held.set_exception(std::current_exception());
      }
    });
    EXPECT_NO_THROW(isHeld.get());
  }
  ~ThreadHold() {
    FRelease.set_value();
    FThread.join();
  }

 private:
  std::promise<void> FRelease;
  std::thread FThread;
};

class HeldRow : public HostDatabaseFixture,
                public testing::WithParamInterface<std::tuple<HeldCase, Holder>> {
 protected:
  void SetUp() override {
    HostDatabaseFixture::SetUp();
    UseExchangeFolders();
    Open();
    ModuleState().DM = DM.get();
    valmora::WriteServiceUrl(Service.Url());
    valmora::WriteLogIn("agent");
    valmora::WriteVendorID("V1");
    valmora::WriteRoomId(1, "SGL");
    for (const char* no : {"101", "102", "103"}) {
      lodgemark::THostRoom room;
      room.RoomNo = no;
      room.RoomSortNo = no;
      lodgemark::AddRoom(*DM->Reservation, room);
    }
  }
  void TearDown() override {
    ModuleState().DM = nullptr;
    HostDatabaseFixture::TearDown();
  }

  void Retrieve(const std::vector<BookingItem>& items) {
    Service.QueueReply(valmora_stub::Reply::Bookings(items));
    const rtl::TDateTime first = rtl::EncodeDate(2030, 9, 1);
    EXPECT_EQ(valmora::SendBookingRetrieval(true, first, first + 30), 1);
  }

  static std::string DayLog() {
    std::ifstream in(valmora::ExchangeLogPath(rtl::Date()), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  valmora_stub::Server Service;
};

TEST_P(HeldRow, TheBookingGivesWayIsNamedAndIsStoredOnceTheFormCloses) {
  const auto& [c, holder] = GetParam();
  Retrieve({Booking("P-1", 6, 9), Booking("Q-1", 8, 9)});
  ASSERT_EQ(ModuleState().StoredCount, 2);

  BookingItem item = c.Form == 'n' ? Booking("N-1", 8, 9) : Booking("P-1", 6, 9);
  if (c.Form == 'm') {
    item = Booking("P-1", 7, 9);
    item.Modified = 1;
  } else if (c.Form == 'c') {
    item.Status = "cancelled";
  }

  testsupport::FakeClockScope clock;
  const std::string file = DM->Reservation->DatabaseFileName();
  {
    std::unique_ptr<hostwriter::RowHold> sameThread;
    std::unique_ptr<ThreadHold> thread;
    std::unique_ptr<ProcessHold> process;
    switch (holder) {
      case Holder::SameThread:
        sameThread = std::make_unique<hostwriter::RowHold>(file, c.Table, c.Field,
                                                           ProcessHold::Value(c), "RowHere");
        break;
      case Holder::Thread:
        thread = std::make_unique<ThreadHold>(file, c);
        break;
      case Holder::Process:
        process = std::make_unique<ProcessHold>(file, c, Dir / "holder.out");
        break;
    }
    const uint64_t before = clock.Clock.TickCount();
    Retrieve({item});
    // Two passes of 20 s each, and the tries after them.
    EXPECT_LE(clock.Clock.TickCount() - before, 45000u);

    const valmora::TModuleState& state = ModuleState();
    EXPECT_EQ(state.StoredCount + state.CancelledCount, 0);
    EXPECT_EQ(state.ErrorCount, 1);
    const std::string named = "Booking " + item.Id + " was not stored: Table " + c.Table +
                              " is being written by another user of the database. Run the "
                              "retrieval again or enter it by hand.";
    EXPECT_EQ(state.LastExchangeFailure, named);
    ASSERT_FALSE(state.ImportNotes.empty());
    EXPECT_EQ(state.ImportNotes.back(), named);
    EXPECT_NE(DayLog().find(named), std::string::npos);
    reg::TRegistry& errorState = HostKey("Corvanta");
    EXPECT_EQ(errorState.ReadString("CorvantaErrorMsg"), named);
    EXPECT_TRUE(errorState.ReadBool("CorvantaHasError"));
  }
  // The form closed: the same reply is stored.
  Retrieve({item});
  const valmora::TModuleState& state = ModuleState();
  EXPECT_EQ(state.ErrorCount, 0);
  EXPECT_EQ(state.StoredCount + state.CancelledCount, 1);
}

// On the real clock: a night held in another process or thread for a few
// seconds while the host's guest screen books guests all along. The import
// waits for the night holding none of its tables, so the guest writer never
// waits through the hold, only for the import's transactions; once the form closes,
// the booking is stored in the same retrieval, with one note of its wait.
// How long the night is held there.
constexpr uint64_t kHoldMs = 4000;

TEST_F(HeldRow, AGuestWriterBesideAHeldNightNeverWaitsThroughTheHold) {
  Retrieve({Booking("P-1", 6, 9), Booking("Q-1", 8, 9)});
  ASSERT_EQ(ModuleState().StoredCount, 2);
  const std::string file = DM->Reservation->DatabaseFileName();
  hostwriter::SleepCounter counter(os::CurrentClock());
  os::ScopedClock counting(counter);
  for (const Holder holder : {Holder::Process, Holder::Thread}) {
    SCOPED_TRACE(holder == Holder::Process ? "process" : "thread");
    // A night of its own for each, with a room free on it.
    const std::string id = holder == Holder::Process ? "N-1" : "N-2";
    const int day = holder == Holder::Process ? 8 : 7;
    const HeldCase night{"Night", "Occupancy", "OccDate", "day:" + std::to_string(day), 'n'};
    std::atomic<bool> stop{false};
    hostwriter::TResult guests;
    std::thread writer([&] {
      hostwriter::TOptions options;
      options.File = file;
      options.Count = 100000;
      options.Seed = holder == Holder::Process ? 7 : 8;
      options.Order = hostwriter::TOrder::GuestsOnly;
      options.Stop = &stop;
      try {
        guests = hostwriter::Run(options);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "guest writer: " << e.what();
      }
    });
    std::thread releaser;
    {
      std::shared_ptr<void> hold;
      if (holder == Holder::Process)
        hold = std::make_shared<ProcessHold>(file, night, Dir / "holder.out");
      else
        hold = std::make_shared<ThreadHold>(file, night);
      releaser = std::thread([hold]() mutable {
        std::this_thread::sleep_for(milliseconds(kHoldMs));
        hold.reset();
      });
    }
    Retrieve({Booking(id, day, day + 1)});
    releaser.join();
    stop = true;
    writer.join();
    const valmora::TModuleState& state = ModuleState();
    EXPECT_EQ(state.StoredCount, 1);
    EXPECT_EQ(state.ErrorCount, 0);
    int waitNotes = 0;
    for (const std::string& note : state.ImportNotes)
      if (note.find("Booking " + id + " waited ") == 0) ++waitNotes;
    EXPECT_EQ(waitNotes, 1);
    EXPECT_GT(guests.Booked, 0);
    // Where the import's wait for the night held the guests' table, a
    // writer of guests waited through the hold (3 to 4 s). Without that it
    // waits at most for one of the import's transactions, which a busy
    // machine (CI's eight tests beside fuzzers) stretches to some hundreds
    // of milliseconds: so the bound is half the hold, not a pause.
    EXPECT_LT(guests.LongestWaitMs, kHoldMs / 2);
    EXPECT_LT(guests.LongestMs, kHoldMs / 2);
    std::printf(
        "[ measured ] %s holder: guest writer %d transactions, longest %llu ms, "
        "longest lock wait %llu ms\n",
        holder == Holder::Process ? "process" : "thread", guests.Booked,
        static_cast<unsigned long long>(guests.LongestMs),
        static_cast<unsigned long long>(guests.LongestWaitMs));
  }
}

INSTANTIATE_TEST_SUITE_P(RowKinds, HeldRow,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(Holder::SameThread, Holder::Thread,
                                                          Holder::Process)),
                         [](const testing::TestParamInfo<std::tuple<HeldCase, Holder>>& info) {
                           const Holder holder = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).Name) +
                                  (holder == Holder::SameThread ? "_SameThread"
                                   : holder == Holder::Thread   ? "_Thread"
                                                                : "_Process");
                         });

}  // namespace heldrow
