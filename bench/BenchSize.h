// The size a benchmark works on: its full size for a measurement, its smallest
// for a smoke run (VALMORA_BENCH_SMOKE set and not "0", as CI runs every
// program once to prove that it builds and runs to its end).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace bench {

inline bool Smoke() {
  const char* value = std::getenv("VALMORA_BENCH_SMOKE");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// Full in a measurement, Smallest in a smoke run. Safe in the initialiser of a
// namespace-scope constant: it reads only the environment.
template <typename T>
T Sized(T Full, T Smallest) {
  return Smoke() ? Smallest : Full;
}

}  // namespace bench
