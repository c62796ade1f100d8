// Serials of the whole process: the stamps that tell whether something is
// still what it was when it was noted.
#pragma once

#include <atomic>
#include <cstdint>

namespace vex {

// A number no earlier call in the process returned, never 0. Drawn from one
// count for every user, so a serial remembered of one object never matches
// an object made later at the same address, and 0 can stand for "none".
inline uint64_t NextProcessSerial() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

}  // namespace vex
