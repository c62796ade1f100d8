// The host stand-in run as a program of its own: its commands, which load the
// library in the environment the program was given (the user's locale
// included), and the demo, headless in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../CommaLocale.h"
#include "HostProcess.h"
#include "HostSettings.h"
#include "ReservationDatabase.h"
#include "ValmoraStub.h"
#include "components/VEXDatabase.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "registry/Registry.h"
#include "rtl/CodePage.h"
#include "rtl/DateText.h"
#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::optional<std::string>>;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The environment of a host with no display, whose user's folders are in
// `home`.
Environment Headless(const testsupport::ScratchDir& home) {
  return {{"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"QT_QPA_PLATFORM", std::nullopt},
          {"HOME", home.Path()},
          {"XDG_CONFIG_HOME", std::nullopt},
          {"XDG_DOCUMENTS_DIR", home / "Documents"},
          {"LODGEMARK_REGISTRY", home / "HKCU.reg"},
          {"LODGEMARK_PLUGIN", std::nullopt}};
}

// The booking numbers of GuestData in the database file `file`.
std::vector<std::string> BookingNumbers(const std::string& file) {
  vex::TVEXDatabase database(nullptr);
  database.SetDatabaseName("HostProgramCheck");
  database.SetDatabaseFileName(file);
  database.SetMultiUser(true);
  database.Open();
  vex::TVEXTable table(nullptr);
  table.SetDatabaseName("HostProgramCheck");
  table.SetTableName("GuestData");
  table.Open();
  std::vector<std::string> numbers;
  for (table.First(); !table.Eof(); table.Next()) {
    const std::string number = table.FieldByName("TravelBookingNo")->AsString();
    if (!number.empty()) numbers.push_back(number);
  }
  table.Close();
  database.Close();
  return numbers;
}

// The host's commands against a hotel and the loopback service, in the user's
// ',' locale: the library takes the locale at load, so the day's log is named
// with its month; a retrieval prints its count.
TEST(HostProgram, CommandsCallTheLibraryInTheUsersLocale) {
  const testsupport::CommaLocale* locale = testsupport::CommaLocale::Get();
  if (locale == nullptr) GTEST_SKIP() << "no ',' locale on this machine and no localedef";
  testsupport::ScratchDir home;
  const fs::path reservation = fs::path(home.Path()) / "Documents/Reservation";
  for (const char* sub : {"Temp", "OTA"}) fs::create_directories(reservation / sub);
  lodgemark::CreateReservationDatabase(home / "Hotel.vex");
  {
    vex::TVEXDatabase hotel(nullptr);
    hotel.SetDatabaseName("HostProgramHotel");
    hotel.SetDatabaseFileName(home / "Hotel.vex");
    hotel.Open();
    for (const char* no : {"201", "202"}) {
      lodgemark::THostRoom room;
      room.RoomNo = no;
      room.RoomType = 2;
      room.RoomSortNo = no;
      lodgemark::AddRoom(hotel, room);
    }
    hotel.Close();
  }
  valmora_stub::Server service;
  lodgemark::THostSettings settings;
  settings.DataDir = home.Path();
  settings.DataBaseFileName = "Hotel.vex";
  settings.ServiceUrl = service.Url();
  settings.RoomIds[1] = "DBL";
  reg::FileStore store(home / "HKCU.reg");
  lodgemark::WriteHostSettings(store, settings);

  Environment env = Headless(home);
  env["LC_ALL"] = testsupport::CommaLocale::kName;
  if (!locale->LocalePath.empty()) {
    env["LOCPATH"] = locale->LocalePath;
    // The C library's own block that LOCPATH costs (see LocalePathLeak.cpp),
    // for the leak check of a sanitizer build of the host.
    std::ofstream(home / "lsan.supp") << "leak:argz_add_sep\n";
    env["LSAN_OPTIONS"] = "print_suppressions=0:suppressions=" + home / "lsan.supp";
  }

  const testsupport::ProcessResult avail =
      testsupport::RunProgram(LODGEMARK_HOST_FILE, {"avail", "today", "+3"}, env);
  EXPECT_EQ(avail.ExitCode, 0) << avail.Err;
  EXPECT_EQ(avail.Err, "");
  rtl::TFormatSettings comma;
  {
    testsupport::CommaLocale::InEnvironment inLocale(*locale);
    comma = rtl::TFormatSettings::FromLocale(testsupport::CommaLocale::kName);
  }
  ASSERT_EQ(comma.DecimalSeparator, ',');
  const std::string logName =
      "OTA" + rtl::Win1252ToUtf8(rtl::FormatDateTime("ddmmm", rtl::Date(), comma)) + ".log";
  EXPECT_TRUE(fs::exists(reservation / "OTA" / logName)) << logName;

  const testsupport::ProcessResult retrieve =
      testsupport::RunProgram(LODGEMARK_HOST_FILE, {"retrieve", "today", "+7"}, env);
  EXPECT_EQ(retrieve.ExitCode, 0) << retrieve.Err;
  EXPECT_EQ(retrieve.Out, "1\n") << "one of the two canned bookings has a double room";

  ASSERT_EQ(service.Requests().size(), 2u);
  EXPECT_EQ(service.Requests()[0].Action(), "setAllotments");
  EXPECT_EQ(service.Requests()[1].Action(), "getBookingsIncDetails");

  const testsupport::ProcessResult wrong =
      testsupport::RunProgram(LODGEMARK_HOST_FILE, {"retrieve", "yesterday", "+7"}, env);
  EXPECT_EQ(wrong.ExitCode, 2);
}

TEST(HostProgram, TheDemoRunsHeadlessInAFolderOfItsOwn) {
  testsupport::ScratchDir home;
  const fs::path demo = fs::path(home.Path()) / "demo";
  const testsupport::ProcessResult run =
      testsupport::RunProgram(LODGEMARK_HOST_FILE, {"--demo", demo.string()}, Headless(home));
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("returned 2"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("answered (HTTP 200) with 2 booking(s): LB-1001, LB-1002"),
            std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("closed at once"), std::string::npos) << run.Out;

  const fs::path reservation = demo / "Documents/Reservation";
  EXPECT_EQ(BookingNumbers((reservation / "Database/Reservation.vex").string()),
            (std::vector<std::string>{"LB-1001", "LB-1002"}));
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(reservation / "OTA"))
    logs.push_back(entry.path());
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = ReadFile(logs[0]);
  EXPECT_NE(log.find("<--AvailNotifRQ-->"), std::string::npos);
  EXPECT_NE(log.find("<--RetriveRS-->"), std::string::npos);
  // The user's own folders stay untouched.
  EXPECT_FALSE(fs::exists(home / "Documents"));
  EXPECT_FALSE(fs::exists(home / "HKCU.reg"));
  EXPECT_FALSE(fs::exists(home / ".config"));
}

// The host's commands on the demo's hotel after the demo: `show` prints what
// the import wrote; a call whose exchange fails exits with 3 and prints the
// cause (the demo's own service is gone, then a refusing one, then a damaged
// settings file); one that succeeds exits with 0 again.
TEST(HostProgram, CommandsOnTheDemosHotelShowItAndExitWithThreeOnAFailure) {
  testsupport::ScratchDir home;
  const fs::path demo = fs::path(home.Path()) / "demo";
  ASSERT_EQ(testsupport::RunProgram(LODGEMARK_HOST_FILE, {"--demo", demo.string()}, Headless(home))
                .ExitCode,
            0);
  Environment env = Headless(home);
  env["XDG_DOCUMENTS_DIR"] = (demo / "Documents").string();
  env["LODGEMARK_REGISTRY"] = (demo / "HKCU.reg").string();
  auto run = [&env](std::vector<std::string> args) {
    return testsupport::RunProgram(LODGEMARK_HOST_FILE, std::move(args), env);
  };

  const testsupport::ProcessResult show = run({"show"});
  ASSERT_EQ(show.ExitCode, 0) << show.Err;
  for (const char* line : {"room 101    type 1   counted yes", "booking LB-1001", "Occupancy ("})
    EXPECT_NE(show.Out.find(line), std::string::npos) << line << "\n" << show.Out;

  const testsupport::ProcessResult gone = run({"retrieve", "today", "+7"});
  EXPECT_EQ(gone.ExitCode, 3);
  EXPECT_EQ(gone.Out, "0\n");
  EXPECT_NE(gone.Err.find("The service cannot be reached."), std::string::npos) << gone.Err;

  valmora_stub::Server service;
  {
    reg::TRegistry settings(std::make_shared<reg::FileStore>((demo / "HKCU.reg").string()));
    ASSERT_TRUE(settings.OpenKey("\\Software\\Lodgemark\\Valmora", true));
    settings.WriteString("ValmoraAvailReqUlr", service.Url());
  }
  service.QueueReply(valmora_stub::Reply::Html("<html>Log in first</html>", 401));
  const testsupport::ProcessResult refused = run({"avail", "today", "+3"});
  EXPECT_EQ(refused.ExitCode, 3);
  EXPECT_NE(refused.Err.find("HTTP status 401"), std::string::npos) << refused.Err;
  const testsupport::ProcessResult good = run({"avail", "today", "+3"});
  EXPECT_EQ(good.ExitCode, 0) << good.Err;

  std::ofstream(demo / "HKCU.reg", std::ios::app) << "this is no line of a registry file\n";
  const testsupport::ProcessResult damaged = run({"avail", "today", "+3"});
  EXPECT_EQ(damaged.ExitCode, 3);
  EXPECT_NE(damaged.Err.find("line"), std::string::npos) << damaged.Err;
  EXPECT_EQ(service.Requests().size(), 2u) << "nothing is sent on defaults";
  std::string logs;
  for (const auto& entry : fs::directory_iterator(demo / "Documents/Reservation/OTA"))
    logs += ReadFile(entry.path());
  EXPECT_NE(logs.find("Failed setAllotments: The settings file cannot be read: "),
            std::string::npos);
}

}  // namespace

namespace {

// The demo's hotel in a folder of its own, its settings sending to a
// loopback service, and the environment of the workstations that share its
// Documents folder and settings.
struct SharedDemoHotel {
  testsupport::ScratchDir Home;
  fs::path Demo = fs::path(Home.Path()) / "demo";
  Environment Env;
  valmora_stub::Server Service;

  void Make() {
    ASSERT_EQ(
        testsupport::RunProgram(LODGEMARK_HOST_FILE, {"--demo", Demo.string()}, Headless(Home))
            .ExitCode,
        0);
    Env = Headless(Home);
    Env["XDG_DOCUMENTS_DIR"] = (Demo / "Documents").string();
    Env["LODGEMARK_REGISTRY"] = (Demo / "HKCU.reg").string();
    reg::TRegistry settings(std::make_shared<reg::FileStore>((Demo / "HKCU.reg").string()));
    ASSERT_TRUE(settings.OpenKey("\\Software\\Lodgemark\\Valmora", true));
    settings.WriteString("ValmoraAvailReqUlr", Service.Url());
  }
};

// Two workstations of the hotel share one Documents folder (and so the day's
// log) and retrieve at once: the first's reply comes late, so its exchange is
// under way, the day's log open, when the second starts. Both import their
// bookings, and the day's log holds both entries, each whole.
TEST(HostProgram, TwoWorkstationsOnOneDocumentsFolderBothRetrieve) {
  SharedDemoHotel hotel;
  ASSERT_NO_FATAL_FAILURE(hotel.Make());
  const fs::path& demo = hotel.Demo;
  const Environment& env = hotel.Env;
  valmora_stub::Server& service = hotel.Service;
  auto booking = [](const std::string& id, int day) {
    valmora_stub::BookingItem item;
    item.Id = id;
    item.Created = "2030-08-01";
    item.RoomId = "SGL";
    item.Arrival = std::chrono::sys_days(std::chrono::year(2030) / 9 / day);
    item.Departure = *item.Arrival + std::chrono::days(2);
    item.LastName = "Haugen";
    return item;
  };
  service.QueueReply(
      valmora_stub::Reply::Bookings({booking("WS-A", 6)}).After(std::chrono::seconds(3)));
  service.QueueReply(valmora_stub::Reply::Bookings({booking("WS-B", 10)}));

  testsupport::ProcessResult first, second;
  std::thread workstation([&] {
    first = testsupport::RunProgram(LODGEMARK_HOST_FILE, {"retrieve", "today", "+7"}, env);
  });
  // The first is in its exchange once its request has reached the service.
  for (int i = 0; i < 3000 && service.Requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  second = testsupport::RunProgram(LODGEMARK_HOST_FILE, {"retrieve", "today", "+7"}, env);
  workstation.join();
  std::string logs;
  for (const auto& entry : fs::directory_iterator(demo / "Documents/Reservation/OTA"))
    logs += ReadFile(entry.path());
  EXPECT_EQ(first.ExitCode, 0) << first.Err << logs;
  EXPECT_EQ(first.Out, "1\n");
  EXPECT_EQ(second.ExitCode, 0) << second.Err << logs;
  EXPECT_EQ(second.Out, "1\n");
  const std::vector<std::string> numbers =
      BookingNumbers((demo / "Documents/Reservation/Database/Reservation.vex").string());
  for (const char* id : {"WS-A", "WS-B"})
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), id), numbers.end()) << id;

  // Each retrieval's entry: its request, then its reply with its booking.
  for (const char* id : {"WS-A", "WS-B"}) {
    const size_t at = logs.find(std::string("<id>") + id + "</id>");
    ASSERT_NE(at, std::string::npos) << id;
    const size_t reply = logs.rfind("<--RetriveRS-->", at);
    const size_t request = logs.rfind("<--ReadRQ-->", at);
    ASSERT_NE(reply, std::string::npos) << id;
    ASSERT_NE(request, std::string::npos) << id;
    EXPECT_LT(request, reply) << id;
    // Nothing of another entry between its reply's tag and its booking.
    EXPECT_EQ(logs.substr(reply, at - reply).find("<--"), 0u) << id;
    EXPECT_EQ(logs.substr(reply + 3, at - reply - 3).find("<--"), std::string::npos) << id;
  }
}

// Two workstations of the hotel send their availability at once, each for
// its own days, over and over: each rebuilds the inventory table they share
// and sends what it holds. Every request sends its own days, each room ID
// once a day with the free rooms the hotel has, as the first request for
// those days sent them alone; none sends the other's days or misses one.
TEST(HostProgram, TwoWorkstationsSendingAvailabilityAtOnceEachSendTheirOwnDays) {
  SharedDemoHotel hotel;
  ASSERT_NO_FATAL_FAILURE(hotel.Make());
  const fs::path& demo = hotel.Demo;
  const Environment& env = hotel.Env;
  valmora_stub::Server& service = hotel.Service;
  // A room of each type taken every other night: a run of free rooms a day,
  // so each rebuild writes many rows.
  {
    vex::TVEXDatabase database(nullptr);
    database.SetDatabaseName("HostProgramNights");
    database.SetDatabaseFileName(
        (demo / "Documents/Reservation/Database/Reservation.vex").string());
    database.SetMultiUser(true);
    database.Open();
    std::array<int32_t, 16> counted{};
    counted[0] = counted[1] = 3;
    for (int day = 1; day < 170; day += 2)
      for (int32_t type : {1, 2})
        lodgemark::OccupyNights(database, type, rtl::Date() + day, rtl::Date() + day + 1, counted);
    database.Close();
  }
  // Each workstation's days, and what their first request sent alone.
  const std::vector<std::vector<std::string>> ranges{{"+1", "+80"}, {"+90", "+169"}};
  std::vector<std::string> alone;
  for (const auto& range : ranges) {
    const testsupport::ProcessResult run =
        testsupport::RunProgram(LODGEMARK_HOST_FILE, {"avail", range[0], range[1]}, env);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    ASSERT_FALSE(service.Requests().empty());
    alone.push_back(service.Requests().back().Body);
    ASSERT_NE(alone.back().find("<item>"), std::string::npos) << alone.back();
  }
  ASSERT_NE(alone[0], alone[1]);

  constexpr int kRounds = 3;
  std::vector<std::thread> workstations;
  std::vector<std::vector<testsupport::ProcessResult>> runs(ranges.size());
  for (size_t w = 0; w < ranges.size(); ++w)
    workstations.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round)
        runs[w].push_back(testsupport::RunProgram(LODGEMARK_HOST_FILE,
                                                  {"avail", ranges[w][0], ranges[w][1]}, env));
    });
  for (std::thread& t : workstations) t.join();
  for (const auto& workstation : runs)
    for (const testsupport::ProcessResult& run : workstation) EXPECT_EQ(run.ExitCode, 0) << run.Err;
  const std::vector<valmora_stub::Request> requests = service.Requests();
  ASSERT_EQ(requests.size(), 2 + ranges.size() * kRounds);
  std::vector<int> sent(ranges.size());
  for (size_t r = 2; r < requests.size(); ++r) {
    const auto same = std::find(alone.begin(), alone.end(), requests[r].Body);
    EXPECT_NE(same, alone.end()) << "request " << r << ":\n" << requests[r].Body;
    if (same != alone.end()) ++sent[static_cast<size_t>(same - alone.begin())];
  }
  EXPECT_EQ(sent, std::vector<int>(ranges.size(), kRounds));
}

}  // namespace
