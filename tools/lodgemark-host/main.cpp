// lodgemark-host: stands in for the hotel application. It loads the plug-in
// library with dlopen and calls one of its entry points, or runs the demo.
//
//   lodgemark-host [--library PATH] avail FROM TO
//   lodgemark-host [--library PATH] retrieve FROM TO [--messages]
//   lodgemark-host [--library PATH] dialog
//   lodgemark-host [--library PATH] --demo [FOLDER]
//   lodgemark-host show [FILE]
//
// FROM and TO are dates, YYYY-MM-DD, or days from today ("today", "+7",
// "-2"). The library is the one this build made unless --library or
// $LODGEMARK_PLUGIN names another. The commands work on the user's own
// settings and Documents folder; the demo makes a folder of its own.
//
// `show` prints the rooms, reservations and occupancy of the hotel's database
// file (FILE, or the one the settings name) without loading the library.
//
// The plug-in reports a failed exchange in the error state of the settings
// (Corvanta: CorvantaHasError, CorvantaErrorMsg). The host clears it before
// avail and retrieve and reads it afterwards: a failure is printed to
// standard error, after the count of a retrieval.
//
// Exit codes: 0 the call was made and reported no failure (a retrieval prints
// the bookings stored), 1 the library did not load, the demo or show failed,
// 2 a usage error, 3 the call reported a failure (or the settings file cannot
// be read).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "Demo.h"
#include "PluginLibrary.h"
#include "Show.h"
#include "registry/Registry.h"
#include "rtl/CodePage.h"
#include "rtl/DateTime.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: lodgemark-host [--library PATH] avail FROM TO\n"
               "       lodgemark-host [--library PATH] retrieve FROM TO [--messages]\n"
               "       lodgemark-host [--library PATH] dialog\n"
               "       lodgemark-host [--library PATH] --demo [FOLDER]\n"
               "       lodgemark-host show [FILE]\n"
               "FROM and TO: YYYY-MM-DD, or days from today (today, +7, -2)\n");
  return 2;
}

bool ParseDate(const std::string& text, rtl::TDateTime& date) {
  if (text == "today") {
    date = rtl::Date();
    return true;
  }
  char* end = nullptr;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    const long days = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || days < -36500 || days > 36500) return false;
    date = rtl::Date() + static_cast<double>(days);
    return true;
  }
  int year = 0, month = 0, day = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3) return false;
  return rtl::TryEncodeDate(year, month, day, date);
}

constexpr char kErrorKey[] = "\\Software\\Lodgemark\\Corvanta";

// Clears the error state the plug-in sets, so that what is there after a call
// is that call's. Empty, or why the settings cannot be written.
std::string ClearErrorState() {
  try {
    reg::TRegistry registry;
    registry.OpenKey(kErrorKey, true);
    registry.WriteBool("CorvantaHasError", false);
    registry.WriteString("CorvantaErrorMsg", "");
    return std::string();
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The failure the call reported, or the settings' own; empty for none.
std::string ReportedFailure(const std::string& settingsProblem) {
  if (!settingsProblem.empty()) return settingsProblem;
  try {
    reg::TRegistry registry;
    registry.OpenKey(kErrorKey, true);
    if (!registry.ValueExists("CorvantaHasError") || !registry.ReadBool("CorvantaHasError"))
      return std::string();
    const std::string text = rtl::Win1252ToUtf8(registry.ReadString("CorvantaErrorMsg"));
    return text.empty() ? std::string("the call reported a failure") : text;
  } catch (const std::exception& e) {
    return e.what();
  }
}

int Finish(const std::string& failure) {
  if (failure.empty()) return 0;
  std::fprintf(stderr, "lodgemark-host: the exchange failed: %s\n", failure.c_str());
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string library = lodgemark::DefaultPluginPath();
  if (args.size() >= 2 && args[0] == "--library") {
    library = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage();
  const std::string command = args[0];
  try {
    if (command == "--demo" && args.size() <= 2)
      return lodgemark::RunDemo(args.size() == 2 ? args[1] : std::string(), library);
    if (command == "show" && args.size() <= 2)
      return lodgemark::ShowHotel(args.size() == 2 ? args[1] : lodgemark::SettingsDatabaseFile());
    if (command == "dialog" && args.size() == 1) {
      lodgemark::PluginLibrary plugin(library);
      plugin.ShowDialog();
      return 0;
    }
    rtl::TDateTime from = 0, to = 0;
    if (args.size() < 3 || !ParseDate(args[1], from) || !ParseDate(args[2], to)) return Usage();
    if (command == "avail" && args.size() == 3) {
      lodgemark::PluginLibrary plugin(library);
      const std::string settingsProblem = ClearErrorState();
      plugin.AvailUpdate(from, to);
      return Finish(ReportedFailure(settingsProblem));
    }
    if (command == "retrieve" &&
        (args.size() == 3 || (args.size() == 4 && args[3] == "--messages"))) {
      lodgemark::PluginLibrary plugin(library);
      const std::string settingsProblem = ClearErrorState();
      const int32_t stored = plugin.BookingRetrival(from, to, args.size() == 4 ? 1 : 0);
      std::printf("%d\n", stored);
      std::fflush(stdout);
      return Finish(ReportedFailure(settingsProblem));
    }
    return Usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lodgemark-host: %s\n", e.what());
    return 1;
  }
}
