#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "foundation/VEXNumberSort.h"

namespace vex {
namespace {

// The digit sort gives what a comparison sort gives: few numbers and many,
// wide and narrow, repeated, already in order or the other way round, with
// the top bit set, and a scratch vector that still holds another sort's
// numbers.
TEST(NumberSort, SortsAsAComparisonSortDoes) {
  struct Case {
    const char* Name;
    size_t Count;
    std::function<uint64_t(size_t i, std::mt19937_64& random)> Number;
  };
  const std::vector<Case> cases{
      {"none", 0, [](size_t, std::mt19937_64&) { return uint64_t{0}; }},
      {"one", 1, [](size_t, std::mt19937_64&) { return uint64_t{7}; }},
      {"few", 300, [](size_t, std::mt19937_64& r) { return r() % 1000; }},
      {"at the threshold", 512, [](size_t, std::mt19937_64& r) { return r() % 100000; }},
      {"every bit", 20000, [](size_t, std::mt19937_64& r) { return r(); }},
      {"narrow", 20000, [](size_t, std::mt19937_64& r) { return r() % 50; }},
      {"all equal", 5000, [](size_t, std::mt19937_64&) { return uint64_t{1} << 40; }},
      {"all zero", 5000, [](size_t, std::mt19937_64&) { return uint64_t{0}; }},
      {"ascending", 9000, [](size_t i, std::mt19937_64&) { return uint64_t{i} * 3; }},
      {"descending", 9000, [](size_t i, std::mt19937_64&) { return ~uint64_t{i}; }},
      {"key and place", 30000,
       [](size_t i, std::mt19937_64& r) { return (r() % 1000000) << 15 | (i & 0x7fff); }},
  };
  std::vector<uint64_t> scratch{5, 4, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::mt19937_64 random(91u);
    std::vector<uint64_t> numbers;
    for (size_t i = 0; i < c.Count; ++i) numbers.push_back(c.Number(i, random));
    std::vector<uint64_t> expected = numbers;
    std::sort(expected.begin(), expected.end());
    SortNumbers(numbers, scratch);
    EXPECT_EQ(numbers, expected);
  }
}

TEST(NumberSort, PlaceBitsHoldEveryPlace) {
  const std::vector<std::pair<size_t, int>> cases{{0, 0}, {1, 0}, {2, 1},     {3, 2},
                                                  {4, 2}, {5, 3}, {4096, 12}, {4097, 13}};
  for (const auto& [places, bits] : cases) EXPECT_EQ(PlaceBits(places), bits) << places;
}

}  // namespace
}  // namespace vex
