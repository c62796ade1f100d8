// lodgemark-host: stands in for the hotel application. It loads the plug-in
// library with dlopen and calls one of its entry points, or runs the demo.
//
//   lodgemark-host [--library PATH] avail FROM TO
//   lodgemark-host [--library PATH] retrieve FROM TO [--messages]
//   lodgemark-host [--library PATH] dialog
//   lodgemark-host [--library PATH] --demo [FOLDER]
//
// FROM and TO are dates, YYYY-MM-DD, or days from today ("today", "+7",
// "-2"). The library is the one this build made unless --library or
// $LODGEMARK_PLUGIN names another. The commands work on the user's own
// settings and Documents folder; the demo makes a folder of its own.
//
// Exit codes: 0 the call was made (a retrieval prints the bookings stored),
// 1 the library did not load or the demo failed, 2 a usage error.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "Demo.h"
#include "PluginLibrary.h"
#include "rtl/DateTime.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: lodgemark-host [--library PATH] avail FROM TO\n"
               "       lodgemark-host [--library PATH] retrieve FROM TO [--messages]\n"
               "       lodgemark-host [--library PATH] dialog\n"
               "       lodgemark-host [--library PATH] --demo [FOLDER]\n"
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
    if (command == "dialog" && args.size() == 1) {
      lodgemark::PluginLibrary plugin(library);
      plugin.ShowDialog();
      return 0;
    }
    rtl::TDateTime from = 0, to = 0;
    if (args.size() < 3 || !ParseDate(args[1], from) || !ParseDate(args[2], to)) return Usage();
    if (command == "avail" && args.size() == 3) {
      lodgemark::PluginLibrary plugin(library);
      plugin.AvailUpdate(from, to);
      return 0;
    }
    if (command == "retrieve" &&
        (args.size() == 3 || (args.size() == 4 && args[3] == "--messages"))) {
      lodgemark::PluginLibrary plugin(library);
      const int32_t stored = plugin.BookingRetrival(from, to, args.size() == 4 ? 1 : 0);
      std::printf("%d\n", stored);
      return 0;
    }
    return Usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lodgemark-host: %s\n", e.what());
    return 1;
  }
}
