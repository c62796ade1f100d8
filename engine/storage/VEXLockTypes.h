// The kinds of table lock. The disk engine enforces them; the local cursor and
// the SQL commands only name the kind they ask for, so the kinds live in the
// base storage layer and those callers need not include the disk engine.
#pragma once

#include <cstdint>

namespace vex {

enum TVEXLockType : uint8_t {
  ltIS = 0,
  ltS = 1,
  ltSIRW = 2,
  ltXIRW = 3,
  ltRW = 4,
  ltU = 5,
  ltX = 6
};
inline constexpr int kLockTypeCount = 7;

// Whether two sessions may hold these kinds on one table at once.
bool AreLocksCompatible(TVEXLockType Requested, TVEXLockType Other);

}  // namespace vex
