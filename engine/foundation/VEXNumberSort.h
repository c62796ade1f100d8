// Sorting many unsigned 64-bit numbers: a batch's keys by their numbers, or
// records by their ids, where the numbers carry the place of what they stand
// for in their low bits (see SortNumbers).
//
// The sort goes by digits of kDigitBits bits, the least significant first,
// each pass counting the numbers per digit and moving each to its place, as
// many passes as the largest number has digits: the number of passes does
// not depend on how many numbers there are, and no pass compares or
// branches on the numbers. For the sizes of a join's batch (thousands to
// tens of thousands of numbers of 30 to 50 bits) that was about a sixth of
// the time a comparison sort of the same pairs took. Below kFewNumbers the
// comparison sort is quicker and takes its place; the order is the same,
// the numbers being ascending either way.
//
// Threads: works on the caller's vectors only.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vex {

// Sorts Numbers ascending. Scratch is room the sort uses (resized to
// Numbers' size; its contents afterwards are of no use), kept by the caller
// for the next sort. Numbers: a vector of uint64_t of any allocator.
template <class Vector>
void SortNumbers(Vector& Numbers, Vector& Scratch) {
  constexpr size_t kFewNumbers = 512;
  constexpr int kDigitBits = 11;
  constexpr size_t kDigits = size_t{1} << kDigitBits;
  const size_t count = Numbers.size();
  if (count < kFewNumbers) {
    std::sort(Numbers.begin(), Numbers.end());
    return;
  }
  uint64_t any = 0;
  for (const uint64_t n : Numbers) any |= n;
  const int bits = std::bit_width(any);
  Scratch.resize(count);
  Vector* from = &Numbers;
  Vector* to = &Scratch;
  std::array<uint32_t, kDigits> start{};
  for (int shift = 0; shift < bits; shift += kDigitBits) {
    start.fill(0);
    for (const uint64_t n : *from) ++start[(n >> shift) & (kDigits - 1)];
    uint32_t at = 0;
    for (uint32_t& s : start) at += std::exchange(s, at);
    uint64_t* out = to->data();
    for (const uint64_t n : *from) out[start[(n >> shift) & (kDigits - 1)]++] = n;
    std::swap(from, to);
  }
  if (from != &Numbers) Numbers.swap(Scratch);
}

// The number of bits that hold Places - 1 (0 for one place or none): the
// width of the low bits a number gives to the place of what it stands for.
inline int PlaceBits(size_t Places) { return Places > 1 ? std::bit_width(Places - 1) : 0; }

}  // namespace vex
