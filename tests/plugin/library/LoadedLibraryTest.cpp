// libvalmora.so as the host sees it: its dynamic symbols, and its entry points
// called through dlopen against the loopback service and a hotel made by this
// program's own copy of the engine. What the library shows goes, with no
// display, through its headless user interface to standard error, where the
// tests read it.
//
// The library is loaded once for the whole program (the C runtime keeps it
// until the loading thread ends; see the library's load), with the registry
// file of the suite; each test writes the settings afresh and gives the
// library a Documents folder of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HostSettings.h"
#include "PluginLibrary.h"
#include "ReservationDatabase.h"
#include "ValmoraStub.h"
#include "components/VEXDatabase.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "registry/Registry.h"
#include "rtl/DateTime.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using valmora_stub::BookingItem;
using valmora_stub::Reply;

std::string Day(rtl::TDateTime day) {
  int y = 0, m = 0, d = 0;
  rtl::DecodeDate(day, y, m, d);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

std::chrono::sys_days SysDay(rtl::TDateTime day) {
  int y = 0, m = 0, d = 0;
  rtl::DecodeDate(day, y, m, d);
  return std::chrono::sys_days(std::chrono::year(y) / m / d);
}

TEST(LibraryFile, ExportsTheThreeEntryPointsAndNothingElse) {
  const std::string command = std::string("nm -D --defined-only '") + VALMORA_LIBRARY_FILE + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind >> name;
    if (!name.empty()) names.insert(name);
  }
  ASSERT_EQ(::pclose(pipe), 0) << command;
  EXPECT_EQ(names, (std::set<std::string>{"ValmoraAvailUpdate", "ValmoraBookingRetrival",
                                          "ValmoraShowDialog"}));
}

// Standard error of this process, kept in a file while the object lives.
class CapturedStderr {
 public:
  CapturedStderr() {
    std::fflush(stderr);
    FSaved = ::dup(2);
    FFile = std::tmpfile();
    ::dup2(::fileno(FFile), 2);
  }
  ~CapturedStderr() { Text(); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // Ends the capture and gives what was written.
  std::string Text() {
    if (FFile == nullptr) return FText;
    std::fflush(stderr);
    ::dup2(FSaved, 2);
    ::close(FSaved);
    std::rewind(FFile);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, FFile)) > 0) FText.append(buffer, n);
    std::fclose(FFile);
    FFile = nullptr;
    return FText;
  }

 private:
  int FSaved = -1;
  FILE* FFile = nullptr;
  std::string FText;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class LoadedLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Suite = new testsupport::ScratchDir;
    ::setenv("LODGEMARK_REGISTRY", (*Suite / "HKCU.reg").c_str(), 1);
    // No display: the library chooses its headless user interface.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
    Plugin = new lodgemark::PluginLibrary(VALMORA_LIBRARY_FILE);
  }
  static void TearDownTestSuite() {
    delete Plugin;
    Plugin = nullptr;
    delete Suite;
    Suite = nullptr;
  }

  void SetUp() override {
    ::setenv("XDG_DOCUMENTS_DIR", Docs.Path().c_str(), 1);
    for (const char* sub : {"Reservation/Temp", "Reservation/OTA"})
      fs::create_directories(Docs / sub);
    MakeHotel("Hotel.vex");
    Settings.DataDir = Docs.Path();
    Settings.DataBaseFileName = "Hotel.vex";
    Settings.ServiceUrl = Service.Url();
    Settings.LogIn = "agent";
    Settings.VendorID = "V1";
    Settings.RoomIds[0] = "SGL";
    Settings.RoomIds[1] = "DBL";
    WriteSettings();
  }

  // Two single rooms (type 1) and two doubles (type 2).
  void MakeHotel(const std::string& name) {
    lodgemark::CreateReservationDatabase(Docs / name);
    vex::TVEXDatabase hotel(nullptr);
    hotel.SetDatabaseName("LoadedLibraryHotel");
    hotel.SetDatabaseFileName(Docs / name);
    hotel.SetMultiUser(true);
    hotel.Open();
    for (const auto& [no, type] : {std::pair{"101", 1}, {"102", 1}, {"201", 2}, {"202", 2}}) {
      lodgemark::THostRoom room;
      room.RoomNo = no;
      room.RoomType = type;
      room.RoomSortNo = no;
      lodgemark::AddRoom(hotel, room);
    }
    hotel.Close();
  }

  void WriteSettings() {
    fs::remove(*Suite / "HKCU.reg");
    reg::FileStore store(*Suite / "HKCU.reg");
    lodgemark::WriteHostSettings(store, Settings);
  }

  // One night in a single room, `night` days from today.
  static BookingItem Booking(const std::string& id, int night = 1) {
    BookingItem item;
    item.Id = id;
    item.Created = "2026-01-01";
    item.RoomId = "SGL";
    item.Arrival = SysDay(rtl::Date() + night);
    item.Departure = SysDay(rtl::Date() + night + 1);
    item.PriceTotal = "90";
    item.LastName = "Guest " + id;
    return item;
  }

  // Runs one retrieval of the next week, giving its result and what it showed.
  int32_t Retrieve(int32_t showMessages, std::string& shown) {
    CapturedStderr err;
    const int32_t result = Plugin->BookingRetrival(rtl::Date(), rtl::Date() + 7, showMessages);
    shown = err.Text();
    return result;
  }

  static testsupport::ScratchDir* Suite;
  static lodgemark::PluginLibrary* Plugin;
  testsupport::ScratchDir Docs;
  valmora_stub::Server Service;
  lodgemark::THostSettings Settings;
};

testsupport::ScratchDir* LoadedLibrary::Suite = nullptr;
lodgemark::PluginLibrary* LoadedLibrary::Plugin = nullptr;

TEST_F(LoadedLibrary, TwoRetrievalsInARowReturnTwoThenZero) {
  Service.QueueReply(Reply::Bookings({Booking("A-1"), Booking("A-2")}));
  Service.QueueReply(Reply::Bookings({}));
  std::string shown;
  EXPECT_EQ(Retrieve(1, shown), 2);
  EXPECT_NE(shown.find("A-1"), std::string::npos) << shown;
  EXPECT_EQ(Retrieve(1, shown), 0);
  EXPECT_EQ(Count(shown, "[information]"), 1u) << shown;
  EXPECT_EQ(Service.Requests().size(), 2u);
}

TEST_F(LoadedLibrary, AFaultReplyOrAFailedRequestGivesZero) {
  std::string shown;
  Service.QueueReply(Reply::Fault("Vendor unknown"));
  EXPECT_EQ(Retrieve(1, shown), 0);
  EXPECT_NE(shown.find("Vendor unknown"), std::string::npos) << shown;

  Service.QueueReply(Reply::Html("<html>maintenance</html>"));
  EXPECT_EQ(Retrieve(1, shown), 0);

  // Nothing listens on port 1 of the loopback address.
  Settings.ServiceUrl = "http://127.0.0.1:1/webinterface.php?dialog=v2";
  WriteSettings();
  EXPECT_EQ(Retrieve(1, shown), 0);
  EXPECT_EQ(Service.Requests().size(), 2u);
}

// A Boolean argument's lowest byte counts. Silent, a retrieval shows only a
// text the service sends in a `description` element.
TEST_F(LoadedLibrary, OnlyTheLowestByteOfShowMessagesCountsAndSilenceKeepsTheServicesText) {
  const std::string described =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><valmora><bookings/>"
      "<description>Channel closed for the night</description></valmora>";
  struct Case {
    int32_t showMessages;
    bool withBookings;
    const char* shownText;  // null: nothing is shown
  };
  const std::vector<Case> cases = {
      {0, true, nullptr},
      {0x100, true, nullptr},
      {1, true, "B-3"},
      {0x201, true, "B-4"},
      {0, false, "Channel closed for the night"},
      {0x100, false, "Channel closed for the night"},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ShowMessages " << c.showMessages);
    const std::string id = "B-" + std::to_string(++serial);
    Service.QueueReply(c.withBookings ? Reply::Bookings({Booking(id, serial)})
                                      : Reply::Xml(described));
    std::string shown;
    EXPECT_EQ(Retrieve(c.showMessages, shown), c.withBookings ? 1 : 0);
    if (c.shownText == nullptr) {
      EXPECT_EQ(shown, "");
    } else {
      EXPECT_EQ(Count(shown, "[information]"), 1u) << shown;
      EXPECT_NE(shown.find(c.shownText), std::string::npos) << shown;
    }
  }
}

TEST_F(LoadedLibrary, AnAvailabilityUpdateInThePastSendsTheClampedRangeSilently) {
  Service.SetReply("setAllotments", Reply::Fault("Allotments refused"));
  CapturedStderr err;
  Plugin->AvailUpdate(rtl::Date() - 20, rtl::Date() - 10);
  EXPECT_EQ(err.Text(), "");
  const std::vector<valmora_stub::Request> requests = Service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::set<std::string> days;
  const std::string& body = requests[0].Body;
  for (size_t at = body.find("<date>"); at != std::string::npos; at = body.find("<date>", at + 1))
    days.insert(body.substr(at + 6, 10));
  EXPECT_EQ(days, (std::set<std::string>{Day(rtl::Date()), Day(rtl::Date() + 1)}));
  EXPECT_EQ(Count(body, "<room_id>SGL</room_id>"), 2u);
}

// The database file of the settings does not exist: the failure is shown once,
// also in a silent call, no request goes out, and nothing of the call stays
// (the leak check of the sanitizer build sees the rest); once the file is
// there, the next call works.
TEST_F(LoadedLibrary, AMissingDatabaseIsShownOnceAndALaterCallWorks) {
  Settings.DataBaseFileName = "Later.vex";
  WriteSettings();
  std::string shown;
  EXPECT_EQ(Retrieve(0, shown), 0);
  EXPECT_EQ(Count(shown, "[error]"), 1u) << shown;
  EXPECT_NE(shown.find("Later.vex"), std::string::npos) << shown;
  {
    CapturedStderr err;
    Plugin->AvailUpdate(rtl::Date(), rtl::Date() + 3);
    EXPECT_EQ(Count(err.Text(), "[error]"), 1u);
  }
  EXPECT_TRUE(Service.Requests().empty());
  EXPECT_FALSE(fs::exists(Docs / "Later.vex"));

  MakeHotel("Later.vex");
  EXPECT_EQ(Retrieve(0, shown), 2);
  EXPECT_EQ(shown, "");
}

// A failure before the request's own catch-all (the day's log cannot be
// opened) leaves the library as any other failure: shown, 0, and the host's
// next call works.
TEST_F(LoadedLibrary, AMissingLogFolderIsReportedAndTheHostGoesOn) {
  fs::remove_all(Docs / "Reservation/OTA");
  std::string shown;
  EXPECT_EQ(Retrieve(0, shown), 0);
  EXPECT_EQ(Count(shown, "[error]"), 1u) << shown;
  EXPECT_NE(shown.find("Reservation/OTA"), std::string::npos) << shown;

  fs::create_directories(Docs / "Reservation/OTA");
  EXPECT_EQ(Retrieve(0, shown), 2);
  EXPECT_EQ(shown, "");
}

}  // namespace
