// Scratch room for a few items, on the stack while they are few: the lock
// tests that skip a byte or two ask for it on every table lock, where a
// vector's allocation cost more than the test's own work.
//
//   rtl::SmallScratch<int64_t, 8> positions(skip.size());
//   for (size_t i = 0; i < skip.size(); ++i) positions.Room()[i] = ...;
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace rtl {

// Room for Size items of T: in the object itself up to N, on the heap beyond.
// Not copied or moved: the room may lie inside the object.
template <class T, size_t N>
class SmallScratch {
 public:
  explicit SmallScratch(size_t Size) {
    if (Size > N) {
      FMany.resize(Size);
      FRoom = std::span<T>(FMany);
    } else {
      FRoom = std::span<T>(FFew).first(Size);
    }
  }
  SmallScratch(const SmallScratch&) = delete;
  SmallScratch& operator=(const SmallScratch&) = delete;

  std::span<T> Room() const { return FRoom; }

 private:
  std::array<T, N> FFew{};
  std::vector<T> FMany;
  std::span<T> FRoom;
};

}  // namespace rtl
