// The plug-in's three entry points, the only names the shared library exports.
//
// The host calls them on its own thread, one at a time. Each call builds its
// frame (the data module, then the main dialog, whose creation opens the
// database, loads the language and the settings), does its work and frees the
// dialog and the data module again, so that no object of the plug-in outlives
// a call. Only the module variables of TModuleState keep their values.
//
// Calling convention: plain C on this platform. A date is a double (days since
// 1899-12-30, the time of day as the fraction); a Boolean is a 32-bit integer
// of which only the lowest byte counts (zero false, anything else true); the
// result is a 32-bit signed integer.
//
// No exception leaves an entry point. A failure while the dialog is created
// (chiefly a database that does not open) is shown once through the
// application's error message, also in a silent call; a failure that escapes
// the work afterwards is shown the same way unless the set-up failure was
// shown already, and the call returns (ValmoraBookingRetrival: 0). A call that
// arrives while another runs (from a message loop inside that call, such as a
// modal dialog's) returns at once, does nothing and gives 0.
#pragma once

#include <cstdint>

#define VALMORA_EXPORT extern "C" __attribute__((visibility("default")))

// Fetches the bookings of StartDate to EndDate (sent as given) and imports
// them. Shows the plug-in's messages only when ShowMessages is true (a text the
// service sends in a `description` element is shown always). Returns the
// bookings, new and modified, that this call stored; 0 when it stored none or
// failed.
VALMORA_EXPORT int32_t ValmoraBookingRetrival(double StartDate, double EndDate,
                                              int32_t ShowMessages);

// Sends the free rooms per room type and day for StartDate to EndDate (dates in
// the past move to now, an end not after today to a day from now), silently.
VALMORA_EXPORT void ValmoraAvailUpdate(double StartDate, double EndDate);

// Shows the settings-and-send dialog modally, with messages, and returns when
// the user closes it. Without a view for dialogs (no display) it closes at once.
VALMORA_EXPORT void ValmoraShowDialog();

namespace valmora {

// The three entry points as the host finds them in the library (dlsym).
using TValmoraBookingRetrival = int32_t (*)(double, double, int32_t);
using TValmoraAvailUpdate = void (*)(double, double);
using TValmoraShowDialog = void (*)();

}  // namespace valmora
