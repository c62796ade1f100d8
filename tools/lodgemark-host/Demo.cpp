/*
 * Runs the demo from start to finish. The host's own engine builds a small hotel database, the
 * settings go into a registry file in the demo folder, and a loopback service answers the
 * library's requests. The plug-in library is then loaded and its availability update, booking
 * retrieval and dialog are called in that order. After each call PrintExchanges reports only the
 * requests that call made, found by counting the service's requests before it. The environment,
 * the database and the settings must all exist before the library loads, and the library is
 * unloaded before the OTA and Temp folders are listed.
 */
#include "Demo.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostEngine.h"
#include "HostSettings.h"
#include "PluginLibrary.h"
#include "ReservationDatabase.h"
#include "ValmoraStub.h"
#include "components/VEXDatabase.h"
#include "components/VEXEngineState.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "foundation/VEXStartup.h"
#include "registry/Registry.h"
#include "rtl/CodePage.h"
#include "rtl/DateText.h"
#include "rtl/DateTime.h"
#include "sql/expression/VEXExpression.h"

namespace lodgemark {

namespace fs = std::filesystem;

namespace {

std::string Day(rtl::TDateTime value) { return rtl::FormatDateTime("yyyy-mm-dd", value); }

// A named folder is made with any missing parents and returned as an absolute path; an empty name
// gets a new, uniquely named folder under the temporary folder instead.
fs::path MakeFolder(const std::string& folder) {
  if (!folder.empty()) {
    fs::create_directories(folder);
    return fs::absolute(folder);
  }
  // mkdtemp replaces the six X's inside the buffer itself, so the filled-in pattern is the path
  // returned; a failure throws.
  std::string pattern = (fs::temp_directory_path() / "lodgemark-demo-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a demo folder");
  return pattern;
}

// Opens the file under the fixed name DemoHotel in multi-user mode; PrintBookings finds the
// database by that name, and the caller closes it.
std::unique_ptr<vex::TVEXDatabase> OpenHotel(const std::string& file) {
  auto database = std::make_unique<vex::TVEXDatabase>(nullptr);
  database->SetDatabaseName("DemoHotel");
  database->SetDatabaseFileName(file);
  database->SetMultiUser(true);
  database->Open();
  return database;
}

// Rooms 101-103 single (type 1), 201-203 double (type 2), 204 a double kept
// out of occupancy, 901 the type-17 room that is never offered, and two
// reservations with their nights.
void BuildHotel(const std::string& file, rtl::TDateTime today) {
  CreateReservationDatabase(file);
  auto hotel = OpenHotel(file);
  // The rate is 95 for type 1 and 140 for any other type; the sort number is the room number, and
  // the room counts for occupancy unless counted is "N".
  auto room = [&](const char* no, int32_t type, const char* counted = "Y") {
    THostRoom r;
    r.RoomNo = no;
    r.RoomType = type;
    r.CalOccupancy = std::string(counted);
    r.RoomSortNo = no;
    r.DoubleRate = rtl::Currency::FromDouble(type == 1 ? 95 : 140);
    AddRoom(*hotel, r);
  };
  for (const char* no : {"101", "102", "103"}) room(no, 1);
  for (const char* no : {"201", "202", "203"}) room(no, 2);
  room("204", 2, "N");
  room("901", 17);
  // Rooms per type as OccupyNights counts them: three singles and three doubles. Room 204 (kept
  // out) and room 901 (type 17) are not in the totals, so a night with one booking shows 6 - 1 = 5
  // rooms available.
  std::array<int32_t, 16> counted{};
  counted[0] = 3;
  counted[1] = 3;
  // A day is 1.0 here, so arrival is 14/24 of a day past today+from and departure is 10/24 past
  // today+from+nights; Moreau, for instance, holds room 101 for the nights of today+1 and today+2.
  auto stay = [&](const char* code, const char* family, const char* no, int32_t type, int from,
                  int nights) {
    AddGuest(*hotel, code, family);
    THostReservation r;
    r.ArrivalDate = today + from + 14.0 / 24;
    r.DepartureDate = today + from + nights + 10.0 / 24;
    r.GuestCode = code;
    // Booked as the host's booking screen books: never on a taken room.
    if (BookRoom(*hotel, {no}, type, r, counted).empty())
      throw std::runtime_error(std::string("room ") + no + " is taken");
  };
  stay("000001", "Moreau", "101", 1, 1, 2);
  stay("000002", "Okafor", "201", 2, 0, 3);
  stay("000003", "Tanaka", "202", 2, 2, 1);
  // Closed here: the library and PrintBookings each open the file through a database component of
  // their own.
  hotel->Close();
}

// The texts of the elements `name` of a document the plug-in or the loopback
// service wrote (such elements carry no attributes), in document order.
std::vector<std::string> Texts(const std::string& xml, const std::string& name) {
  // A plain text search, not an XML parse: only tags written exactly as <name> match, so one with
  // attributes or a namespace prefix is not found. Searching "<id>7</id><id>9</id>" for "id" gives
  // {"7", "9"}, and an open tag with no close ends the search.
  std::vector<std::string> texts;
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
    at += open.size();
    const size_t end = xml.find(close, at);
    if (end == std::string::npos) break;
    texts.push_back(xml.substr(at, end - at));
  }
  return texts;
}

// Comma-separated, with nothing for an empty list: {"7", "9"} gives "7, 9".
std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : ", ") + text;
  return joined;
}

// What each request since `from` asked of the service and what its reply
// brought: a retrieval's range and the bookings that came back; an update's
// items by room ID and day, and the service's answer.
void PrintExchanges(const valmora_stub::Server& service, size_t from) {
  // The list is copied and read from index from onward; the caller passes the count it took before
  // its call, so only that call's requests are printed.
  const std::vector<valmora_stub::Request> requests = service.Requests();
  for (size_t i = from; i < requests.size(); ++i) {
    const valmora_stub::Request& r = requests[i];
    const std::string action = r.Action();
    if (action == "getBookingsIncDetails") {
      const auto start = Texts(r.Body, "start_date"), end = Texts(r.Body, "end_date");
      std::printf("  the plug-in asked the service (%s) for the bookings of %s .. %s\n",
                  action.c_str(), start.empty() ? "?" : start[0].c_str(),
                  end.empty() ? "?" : end[0].c_str());
      const std::vector<std::string> ids = Texts(r.ReplyBody, "id");
      std::printf("  the service answered (HTTP %d) with %zu booking(s)%s%s\n", r.ReplyStatus,
                  ids.size(), ids.empty() ? "" : ": ", Joined(ids).c_str());
      continue;
    }
    // Any action other than the retrieval is reported as an update: room IDs appear once each in
    // first-seen order, and days are sorted as text so that front and back give the range printed.
    std::vector<std::string> rooms, days = Texts(r.Body, "date");
    for (const std::string& room : Texts(r.Body, "room_id"))
      if (std::find(rooms.begin(), rooms.end(), room) == rooms.end()) rooms.push_back(room);
    std::sort(days.begin(), days.end());
    std::printf("  the plug-in sent the service %s with %zu item(s), one per room ID and day",
                action.c_str(), Texts(r.Body, "item").size());
    if (!days.empty())
      std::printf(" (%s; %s .. %s)", Joined(rooms).c_str(), days.front().c_str(),
                  days.back().c_str());
    // A fault wins over a status: the last faultstring is printed as a refusal, otherwise the
    // first status element, otherwise "no status".
    const std::vector<std::string> faults = Texts(r.ReplyBody, "faultstring");
    const std::vector<std::string> status = Texts(r.ReplyBody, "status");
    // The temporary string built for the refusal lives until printf returns, so its c_str stays
    // valid for the call.
    std::printf("\n  the service answered (HTTP %d): %s\n", r.ReplyStatus,
                !faults.empty()   ? ("refused, " + faults.back()).c_str()
                : !status.empty() ? status[0].c_str()
                                  : "no status");
  }
}

// Lists every GuestData row through a new database component on the same file; the booking number
// is converted from Windows-1252 to UTF-8 and is labelled only when it is not empty.
void PrintBookings(const std::string& file) {
  auto hotel = OpenHotel(file);
  vex::TVEXTable reservations(nullptr);
  reservations.SetDatabaseName(hotel->DatabaseName());
  reservations.SetTableName("GuestData");
  reservations.Open();
  std::printf("  reservations in the hotel's database:\n");
  for (reservations.First(); !reservations.Eof(); reservations.Next()) {
    auto text = [&](const char* name) { return reservations.FieldByName(name)->AsString(); };
    std::printf("    guest %s room %-4s %s .. %s%s%s\n", text("GuestCode").c_str(),
                text("RoomNumber").c_str(),
                Day(reservations.FieldByName("ArrivalDate")->AsDateTime()).c_str(),
                Day(reservations.FieldByName("DepartureDate")->AsDateTime()).c_str(),
                text("TravelBookingNo").empty() ? "" : "  booking ",
                rtl::Win1252ToUtf8(text("TravelBookingNo")).c_str());
  }
  reservations.Close();
  hotel->Close();
}

// Prints nothing for a missing folder; the full paths are sorted so the listing does not depend on
// directory order.
void PrintFiles(const fs::path& folder) {
  if (!fs::exists(folder)) return;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) std::printf("    %s\n", name.c_str());
}

// Any of the three variables being set and not empty counts as a display; the demo uses this only
// to choose the message around the dialog call.
bool CanShowWindows() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

int RunDemo(const std::string& Folder, const std::string& LibraryPath) {
  const fs::path folder = MakeFolder(Folder);
  const fs::path documents = folder / "Documents";
  const fs::path reservation = documents / "Reservation";
  const fs::path hive = folder / "HKCU.reg";
  std::printf("Demo folder: %s\n", folder.c_str());
  // What the library reads at load and in its calls must point here first.
  ::setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
  ::setenv("LODGEMARK_REGISTRY", hive.c_str(), 1);
  // The Reservation folder's Database, Temp, OTA and Lan subfolders are made up front; the
  // database file goes into Database, and the listings at the end read OTA and Temp.
  for (const char* sub : {"Database", "Temp", "OTA", "Lan"})
    fs::create_directories(reservation / sub);

  // The host's engine lives to the end of the function, past the library's unload, and serves both
  // BuildHotel and PrintBookings.
  HostEngine engine;
  const rtl::TDateTime today = rtl::Date();
  const std::string file = (reservation / "Database" / "Reservation.vex").string();
  // Built before the settings are written and before the library is loaded, so the library finds
  // the hotel on its first call.
  BuildHotel(file, today);
  std::printf("Hotel database: %s (6 rooms offered as SGL and DBL, 1 kept out, 1 of type 17)\n",
              file.c_str());

  valmora_stub::Server service;
  THostSettings settings;
  // Index t of each array becomes value t+1: TypeDescriptions[0] is TypeDesc1, RoomIds[1] "DBL" is
  // RoomId2, and StopSale[1] = 1 sets StopSale2. DataBaseFileName keeps its default
  // Reservation.vex, which is the file BuildHotel made.
  settings.DataDir = (reservation / "Database").string();
  settings.TypeDescriptions[0] = "Single";
  settings.TypeDescriptions[1] = "Double";
  settings.ServiceUrl = service.Url();
  settings.LogIn = "demo-hotel";
  settings.VendorID = "4711";
  settings.RoomIds[0] = "SGL";
  settings.RoomIds[1] = "DBL";
  settings.StopSale[1] = 1;
  // The store writes the same file that LODGEMARK_REGISTRY names.
  reg::FileStore store(hive.string());
  WriteHostSettings(store, settings);
  std::printf("Settings: %s\nLoopback service: %s\n", hive.c_str(), service.Url().c_str());

  {
    // Loaded inside this block so that the closing brace unloads it, running its unload, before
    // the folders are listed.
    PluginLibrary plugin(LibraryPath);
    std::printf("Loaded %s\n", LibraryPath.c_str());

    std::printf("\nValmoraAvailUpdate(%s, %s): the next 30 days, silently\n", Day(today).c_str(),
                Day(today + 30).c_str());
    // The request count taken before each call marks where that call's exchanges begin.
    size_t seen = service.Requests().size();
    plugin.AvailUpdate(today, today + 30);
    PrintExchanges(service, seen);

    std::printf("\nValmoraBookingRetrival(%s, %s, messages shown)\n", Day(today).c_str(),
                Day(today + 7).c_str());
    seen = service.Requests().size();
    // ShowMessages is 1, and the returned count is printed as it comes back.
    const int32_t stored = plugin.BookingRetrival(today, today + 7, 1);
    PrintExchanges(service, seen);
    std::printf("  returned %d: bookings stored\n", stored);
    PrintBookings(file);

    std::printf("\nValmoraShowDialog()\n");
    if (CanShowWindows())
      std::printf("  the settings-and-send dialog is open; close it to end the demo\n");
    // With a display, this returns only once the dialog is closed.
    plugin.ShowDialog();
    if (!CanShowWindows())
      std::printf("  no display: the dialog closed at once under the headless user interface\n");
  }

  std::printf("\nThe day's exchange log (%s):\n", (reservation / "OTA").c_str());
  PrintFiles(reservation / "OTA");
  std::printf("The last request and reply of each kind (%s):\n", (reservation / "Temp").c_str());
  PrintFiles(reservation / "Temp");
  // Always 0 once the steps return; any failure leaves as an exception.
  return 0;
}

}  // namespace lodgemark
