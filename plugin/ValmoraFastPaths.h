// The plug-in's fast paths: its own list, beside the engine's registry
// (engine/foundation/VEXFastPaths.h), which the library's load adds it to so
// that VEX_FAST_PATHS and the record of a run's paths reach them too. Each
// one's note and twin are in ValmoraFastPaths.cpp; docs/extending.md's table
// of fast paths lists them under the plug-in's heading.
#pragma once

#include <span>

#include "rtl/FastPath.h"

namespace valmora {

// Every fast path of the plug-in, in the order of docs/extending.md's table.
std::span<rtl::FastPath* const> PluginFastPaths();

namespace fastpath {
extern rtl::FastPath RoomCheckReach;
extern rtl::FastPath RoomCheckFromMemory;
extern rtl::FastPath RoomsReadAtOnce;
extern rtl::FastPath NightRowsKept;
}  // namespace fastpath

}  // namespace valmora
