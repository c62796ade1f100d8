// The demo: a small hotel, the loopback service and the plug-in library, all
// in a folder of the demo's own, and the three entry points called on them.
#pragma once

#include <string>

namespace lodgemark {

// Runs the demo in Folder (made when missing; a new temporary folder when
// empty), loading the library at LibraryPath. It points the Documents folder
// and the registry file there before loading the library, so the user's own
// are never touched; prints every step; returns the process's exit code.
int RunDemo(const std::string& Folder, const std::string& LibraryPath);

}  // namespace lodgemark
