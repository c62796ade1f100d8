// What a benchmark program may add to the shared main (support/BenchMain.cpp).
#pragma once

namespace bench {

// A program whose cases depend on options of its own defines this: it takes
// its options out of argv (lowering argc) and registers its cases, before the
// benchmark library reads the rest. Programs that register their cases with
// BENCHMARK() leave it undefined.
__attribute__((weak)) void TakeOptionsAndRegister(int& argc, char** argv);

}  // namespace bench
