// The locale the plug-in formats and reads its dates, times and numbers in.
//
// The host may run in any locale of its own (a program that never calls
// setlocale stays in "C"); the plug-in's texts follow the user's locale
// instead: the day-and-month part of the daily log's name, the times of the
// log's header lines, the rates written into a rate request and the total
// prices read from the service. The library's load runs DateTimeFix before
// anything else, on the loading thread.
#pragma once

namespace valmora {

// Builds the run-time library's format settings (rtl::FormatSettings) again
// from the user's locale as the environment names it (LC_ALL, then the
// LC_NUMERIC / LC_TIME / LC_MONETARY categories, then LANG), without changing
// the process's or the thread's C locale, which belong to the host. A locale
// that is named but not installed gives the invariant settings. Unloading
// leaves the settings to the engine's shut-down, which frees them.
void DateTimeFix();

}  // namespace valmora
