// The plug-in library as the host loads it: dlopen, the three entry points
// found by name, dlclose.
//
// The library carries its own copy of the engine and the platform and exports
// nothing else, so the host's own copy (the host makes and fills its database
// with it) never meets the library's. Loading runs the library's load (its
// locale set-up, its engine, its choice of user interface), so everything it
// reads from the environment (the Documents folder, the registry file, the
// locale, the display) must be set before.
//
// Threads: load, call and unload on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "ValmoraExports.h"
#include "rtl/DateTime.h"

namespace lodgemark {

// The library this build made, or $LODGEMARK_PLUGIN when set.
std::string DefaultPluginPath();

class PluginLibrary {
 public:
  // Loads the library at Path (RTLD_NOW | RTLD_LOCAL) and finds its entry
  // points. Raises std::runtime_error with the loader's text when the library
  // does not load or lacks one of them (nothing stays loaded then).
  explicit PluginLibrary(const std::string& Path);
  // Unloads the library, which runs its unload.
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  int32_t BookingRetrival(rtl::TDateTime StartDate, rtl::TDateTime EndDate, int32_t ShowMessages) {
    return FBookingRetrival(StartDate, EndDate, ShowMessages);
  }
  void AvailUpdate(rtl::TDateTime StartDate, rtl::TDateTime EndDate) {
    FAvailUpdate(StartDate, EndDate);
  }
  void ShowDialog() { FShowDialog(); }

  // The library's own handle, for dlsym in tests.
  void* Handle() const { return FHandle; }

 private:
  void* FHandle = nullptr;
  valmora::TValmoraBookingRetrival FBookingRetrival = nullptr;
  valmora::TValmoraAvailUpdate FAvailUpdate = nullptr;
  valmora::TValmoraShowDialog FShowDialog = nullptr;
};

}  // namespace lodgemark
