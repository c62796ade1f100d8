// One booking retrieval whose reply holds a number of new bookings (1,000
// unless asked otherwise), through the loopback stand-in of the service, into
// a hotel of the host's schema holding a number of earlier reservations (none
// unless asked otherwise), with rooms enough for all of them (1,000 rooms
// unless asked otherwise, in 8 room types of 125; the bookings arrive over 30
// days per 1,000 and stay 1 to 7 nights). Timed: the whole SendBookingRetrieval — building and
// posting the request, the reply's items read and each stored in its own transaction (guest,
// reservation on a free room, nights in Occupancy, outcome row), the copies and the day's log. Not
// timed: creating the database, its rooms, its history and the reply. Silent, so no message is
// shown. The per_booking column is the time of one booking in seconds.
//
// A second case times an availability update of 365 days on the same hotel
// (the inventory rebuild over its Occupancy rows and the request), after the
// bookings of a retrieval have filled its next weeks.
//
// The earlier reservations (two to three nights each, one room after another
// back from the first arrival, every tenth cancelled, each with its guest)
// are written once into a template file in the temporary folder, named by
// the rooms and the reservations, and copied for every run.
//
// Options (before the benchmark library's own): --bookings=N[,N...],
// --history=N[,N...] and --rooms=N[,N...] (at least 8 rooms, shared out
// evenly over the 8 types); every triple is one case. Default: 250, 1,000 and 2,000 bookings into
// an empty hotel and 1,000 into hotels of 10,000 and 100,000 reservations, all of 1,000 rooms.
// VALMORA_BENCH_SMOKE=1 runs the smallest setting only (20 bookings, 100
// reservations, 1,000 rooms). To profile the timed calls alone, make a
// fifo (mkfifo /tmp/ctl) and run the program under `perf record -g
// --control=fifo:/tmp/ctl -D -1` with VALMORA_BENCH_PERF_FIFO=/tmp/ctl.
//
// Goal, in CPU time of the calling thread (the loopback service answers on a
// thread of its own and is left out): 1,000 bookings into a hotel of 100,000
// reservations within 0.5 s, the same 0.5 ms per booking at other sizes (the
// time is to be linear in bookings and flat in history); the 365-day
// availability update within 0.1 s. Each case prints its CPU time beside its
// goal after its runs, and the cpu_s and cpu_vs_goal columns hold the same.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BenchMain.h"
#include "BenchSize.h"
#include "OtaDataModule.h"
#include "OtaGfgIni.h"
#include "OtaOpenTables.h"
#include "ReservationDatabase.h"
#include "ValmoraRequests.h"
#include "ValmoraStub.h"
#include "components/VEXDatabase.h"
#include "components/VEXTable.h"
#include "registry/Registry.h"
#include "support/ScratchDir.h"

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

constexpr int kTypes = 8;
// The hotel the retrieval's goal is set for.
constexpr int kDefaultRooms = 1000;
// Each earlier reservation takes a slot of this many days of its room.
constexpr int kHistorySlotDays = 3;

// The rooms of a hotel: `Count` of them in kTypes types of consecutive
// rooms, the types as even as the count allows (1,000 rooms: 8 of 125).
struct Rooms {
  explicit Rooms(int count) : Count(count) {
    if (count < kTypes) throw std::invalid_argument("--rooms: at least 8 rooms, one per type");
    while (Base < (count + kTypes - 1) / kTypes) Base *= 10;
  }
  // The type (1 to kTypes) of the index-th room.
  int Type(int index) const {
    return static_cast<int>(static_cast<int64_t>(index) * kTypes / Count) + 1;
  }
  // Its number: its type's block of Base numbers (100, 1000, ...: at least
  // as many as a type has rooms), its place in the type after. 480 rooms
  // number as the bench's hotel always did (100 to 859).
  std::string No(int index) const {
    const int type = Type(index);
    const int first =
        static_cast<int>((static_cast<int64_t>(type - 1) * Count + kTypes - 1) / kTypes);
    return std::to_string(type * Base + (index - first));
  }
  int Count;
  int Base = 100;
};

// The template hotel of `rooms` and `history` reservations, written the first
// time it is asked for (the registry must point the plug-in at a Documents
// folder). Its name holds every parameter of what it holds, and a version
// that changes with the host schema and the way it is filled, so that no run
// takes a template of another hotel.
fs::path HotelTemplate(const Rooms& rooms, int history) {
  const fs::path file =
      fs::temp_directory_path() / ("valmora-bench-hotel-v3-rooms" + std::to_string(rooms.Count) +
                                   "-history" + std::to_string(history) + ".vex");
  if (fs::exists(file)) return file;
  const fs::path building = file.string() + ".part";
  fs::remove(building);
  lodgemark::CreateReservationDatabase(building.string());
  {
    reg::TRegistry key(reg::CurrentUserStore());
    key.OpenKey("\\Software\\Lodgemark\\DataDirectory", true);
    key.WriteString("DataDir", building.parent_path().string());
    key.WriteString("DataBaseFileName", building.filename().string());
  }
  auto dm = std::make_unique<valmora::TDM>(nullptr);
  valmora::OpenReservationDatabase(*dm);
  valmora::SetTablesActive(*dm, true);
  vex::TVEXDatabase& db = *dm->Reservation;
  for (int r = 0; r < rooms.Count; ++r) {
    lodgemark::THostRoom room;
    room.RoomNo = rooms.No(r);
    room.RoomType = rooms.Type(r);
    room.RoomSortNo = room.RoomNo;
    lodgemark::AddRoom(db, room);
  }
  vex::TVEXTable& guests = *dm->tblGuestName;
  vex::TVEXTable& stays = *dm->tblGuestData;
  const double firstArrival = rtl::EncodeDate(2016, 9, 6);
  constexpr int kPerCommit = 2000;
  for (int i = 0; i < history; ++i) {
    if (i % kPerCommit == 0) db.StartTransaction();
    char code[16];
    std::snprintf(code, sizeof code, "%06d", i + 1);
    guests.Append();
    guests.FieldByName("GuestCode")->SetAsString(code);
    guests.FieldByName("FamilyName")->SetAsString("Guest " + std::to_string(i + 1));
    guests.Post();
    const int slot = i / rooms.Count + 1;
    const double arrival = firstArrival - slot * kHistorySlotDays;
    const double departure = arrival + 2 + (i + slot) % 2;
    stays.Append();
    stays.FieldByName("GuestCode")->SetAsString(code);
    stays.FieldByName("BookingDate")->SetAsDateTime(arrival - 20);
    stays.FieldByName("ArrivalDate")->SetAsDateTime(arrival);
    stays.FieldByName("DepartureDate")->SetAsDateTime(departure);
    stays.FieldByName("RoomNumber")->SetAsString(rooms.No(i % rooms.Count));
    stays.FieldByName("RoomSortNo")->SetAsString(rooms.No(i % rooms.Count));
    stays.FieldByName("TravelBookingNo")->SetAsString("H" + std::to_string(i + 1));
    stays.FieldByName("Gurantee")->SetAsInteger(i % 4 == 0 ? 9 : 1);
    stays.FieldByName("NoNights")->SetAsInteger(static_cast<int32_t>(departure - arrival));
    stays.FieldByName("Cancelled")->SetAsBoolean(i % 10 == 9);
    stays.Post();
    if (i % kPerCommit == kPerCommit - 1 || i == history - 1) db.Commit();
  }
  valmora::SetTablesActive(*dm, false);
  dm.reset();
  fs::rename(building, file);
  return file;
}

// A hotel ready for one run: its database in a fresh Documents folder, the
// settings pointing at it, the data module open on it.
struct Hotel {
  Hotel(const Rooms& rooms, int history, const std::string& serviceUrl,
        const std::vector<std::string>& roomIds) {
    const fs::path source = HotelTemplate(rooms, history);
    ::setenv("XDG_DOCUMENTS_DIR", dir.Path().c_str(), 1);
    fs::create_directories(dir / "Reservation/Temp");
    fs::create_directories(dir / "Reservation/OTA");
    {
      reg::TRegistry key(reg::CurrentUserStore());
      key.OpenKey("\\Software\\Lodgemark\\DataDirectory", true);
      key.WriteString("DataDir", dir.Path());
      key.WriteString("DataBaseFileName", "Hotel.vex");
    }
    {
      // The host hands out guest codes above its history's.
      reg::TRegistry key(reg::CurrentUserStore());
      key.OpenKey("\\Software\\Lodgemark\\Preference", true);
      key.WriteInteger("LastAutoGenNo", history);
    }
    valmora::WriteServiceUrl(serviceUrl);
    for (int t = 1; t <= kTypes; ++t) valmora::WriteRoomId(t, roomIds[t - 1]);
    fs::copy_file(source, dir / "Hotel.vex");
    dm = std::make_unique<valmora::TDM>(nullptr);
    valmora::OpenReservationDatabase(*dm);
    valmora::SetTablesActive(*dm, true);
    valmora::ModuleState().DM = dm.get();
  }
  ~Hotel() {
    valmora::ModuleState().DM = nullptr;
    dm.reset();
  }
  testsupport::ScratchDir dir;
  std::unique_ptr<valmora::TDM> dm;
};

constexpr double kGoalPerBooking = 0.0005;
constexpr double kUpdateGoal = 0.1;

// With VALMORA_BENCH_PERF_FIFO naming the control fifo of a `perf record
// --control=fifo:PATH -D -1`, the profile covers the timed calls only.
class PerfWindow {
 public:
  static void Enable() { Write("enable\n"); }
  static void Disable() { Write("disable\n"); }

 private:
  static void Write(const char* command) {
    static std::FILE* fifo = [] {
      const char* path = std::getenv("VALMORA_BENCH_PERF_FIFO");
      return path != nullptr && *path != 0 ? std::fopen(path, "w") : nullptr;
    }();
    if (fifo == nullptr) return;
    std::fputs(command, fifo);
    std::fflush(fifo);
  }
};

// CPU seconds the calling thread has used.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The CPU time of one run beside its goal, as a column and as a line.
void ReportCpu(benchmark::State& state, const std::string& what, double cpuTotal, int runs,
               double goal) {
  if (runs <= 0) return;
  const double cpu = cpuTotal / runs;
  state.counters["cpu_s"] = cpu;
  state.counters["cpu_vs_goal"] = cpu / goal;
  std::printf("%s: %.3f s of CPU per run, goal %.3f s (%.2f of the goal)\n", what.c_str(), cpu,
              goal, cpu / goal);
  std::fflush(stdout);
}

// Arrival days of a retrieval of `bookings`: the hotel's next weeks fill
// alike whatever the number.
int ArrivalDays(int bookings) { return bookings < 1000 ? 30 : 30 * bookings / 1000; }

// One retrieval of `bookings` into the open hotel; false after SkipWithError.
// cpu, when given, gains the CPU time of the retrieval.
bool Retrieve(benchmark::State& state, valmora_stub::Server& service,
              const std::vector<std::string>& roomIds, int bookings, bool timed,
              double* cpu = nullptr) {
  valmora_stub::BookingGenerator generator(7, roomIds, sys_days(2016y / 9 / 6),
                                           ArrivalDays(bookings));
  service.QueueReply(valmora_stub::Reply::Bookings(generator.Mix(bookings, 0, 0, 0)));
  if (timed) state.ResumeTiming();
  if (timed) PerfWindow::Enable();
  const double cpuStart = ThreadCpuSeconds();
  const int32_t result = valmora::SendBookingRetrieval(true, rtl::EncodeDate(2016, 9, 6),
                                                       rtl::EncodeDate(2016, 10, 6));
  if (cpu != nullptr) *cpu += ThreadCpuSeconds() - cpuStart;
  if (timed) PerfWindow::Disable();
  if (timed) state.PauseTiming();
  const int32_t stored = valmora::ModuleState().StoredCount;
  if (result != 1 || stored != bookings) {
    state.SkipWithError(("stored " + std::to_string(stored) + " of " + std::to_string(bookings) +
                         ", result " + std::to_string(result))
                            .c_str());
    return false;
  }
  return true;
}

std::vector<std::string> RoomIds() {
  std::vector<std::string> ids;
  for (int t = 1; t <= kTypes; ++t) ids.push_back("RT" + std::to_string(t));
  return ids;
}

// One case: a retrieval of Bookings new bookings into a hotel of Rooms rooms
// and History earlier reservations.
struct Case {
  int Bookings;
  int History;
  int Rooms;
  std::string Name() const {
    return "/" + std::to_string(Bookings) + "/" + std::to_string(History) +
           "/rooms:" + std::to_string(Rooms);
  }
};

void RetrieveBookings(benchmark::State& state, const Case& c) {
  const int bookings = c.Bookings;
  const Rooms rooms(c.Rooms);
  auto store = std::make_shared<reg::MemoryStore>();
  reg::SetCurrentUserStore(store);
  valmora_stub::Server service;
  const std::vector<std::string> roomIds = RoomIds();
  double cpu = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      Hotel hotel(rooms, c.History, service.Url(), roomIds);
      if (!Retrieve(state, service, roomIds, bookings, true, &cpu)) break;
      ++runs;
    }
    state.ResumeTiming();
  }
  ReportCpu(state, "RetrieveBookings" + c.Name(), cpu, runs, kGoalPerBooking * bookings);
  state.counters["per_booking"] = benchmark::Counter(
      static_cast<double>(bookings),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  service.Stop();
  reg::SetCurrentUserStore(nullptr);
}

void UpdateAvailability(benchmark::State& state, const Case& c) {
  const Rooms rooms(c.Rooms);
  auto store = std::make_shared<reg::MemoryStore>();
  reg::SetCurrentUserStore(store);
  valmora_stub::Server service;
  const std::vector<std::string> roomIds = RoomIds();
  double cpu = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      Hotel hotel(rooms, c.History, service.Url(), roomIds);
      if (!Retrieve(state, service, roomIds, c.Bookings, false)) break;
      state.ResumeTiming();
      PerfWindow::Enable();
      const double cpuStart = ThreadCpuSeconds();
      const int32_t result = valmora::SendAvailabilityUpdate(true, rtl::EncodeDate(2016, 9, 6),
                                                             rtl::EncodeDate(2017, 9, 5));
      cpu += ThreadCpuSeconds() - cpuStart;
      PerfWindow::Disable();
      ++runs;
      state.PauseTiming();
      if (result != 1) {
        state.SkipWithError("availability update failed");
        break;
      }
    }
    state.ResumeTiming();
  }
  ReportCpu(state, "UpdateAvailability365", cpu, runs, kUpdateGoal);
  service.Stop();
  reg::SetCurrentUserStore(nullptr);
}

// Takes the value of --name=V from argv, removing it; empty when absent.
std::string TakeOption(int& argc, char** argv, const char* name) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
      std::string value = argv[i] + prefix.size();
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      return value;
    }
  return std::string();
}

std::vector<int> Numbers(const std::string& list) {
  std::vector<int> numbers;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    numbers.push_back(std::stoi(list.substr(start, end - start)));
    start = end + 1;
  }
  return numbers;
}

}  // namespace

// The cases come from the options, which the shared main hands over first.
void bench::TakeOptionsAndRegister(int& argc, char** argv) {
  const std::string bookingsOption = TakeOption(argc, argv, "bookings");
  const std::string historyOption = TakeOption(argc, argv, "history");
  const std::string roomsOption = TakeOption(argc, argv, "rooms");
  const std::vector<int> roomCounts =
      Numbers(roomsOption.empty() ? std::to_string(kDefaultRooms) : roomsOption);
  std::vector<std::pair<int, int>> pairs;
  if (bench::Smoke()) {
    pairs = {{20, 100}};
  } else if (!bookingsOption.empty() || !historyOption.empty()) {
    for (int bookings : Numbers(bookingsOption.empty() ? "1000" : bookingsOption))
      for (int history : Numbers(historyOption.empty() ? "0" : historyOption))
        pairs.emplace_back(bookings, history);
  } else {
    pairs = {{250, 0}, {1000, 0}, {2000, 0}, {1000, 10000}, {1000, 100000}};
  }
  std::vector<Case> cases;
  for (const auto& [bookings, history] : pairs)
    for (int roomCount : roomCounts) {
      static_cast<void>(Rooms(roomCount));  // too few rooms fail before anything runs
      cases.push_back(Case{bookings, history, roomCount});
    }
  for (const Case& c : cases)
    benchmark::RegisterBenchmark(("RetrieveBookings" + c.Name()).c_str(), RetrieveBookings, c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench::Sized(3, 1));
  const Case& last = cases.back();
  benchmark::RegisterBenchmark(("UpdateAvailability365" + last.Name()).c_str(), UpdateAvailability,
                               last)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(bench::Sized(3, 1));
}
