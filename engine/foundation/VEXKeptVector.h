// Arrays of one execution of a statement that grow with its rows (a join's
// batch: its slots, record ids, row lists), on the memory manager's kept
// blocks (design note 2 of VEXMemory.h), so that the next execution finds
// their memory where this one left it instead of fresh from the system.
//
//   TVEXKeptVector<TVEXPageItemID> ids;
//   ids.resize(count);
//
// The items lie on a 16-byte boundary inside a guarded block of the
// process-wide manager, counted as its blocks are; the byte before the first
// item says how far past the block's start they lie. A request the manager
// refuses raises what GetKeptMem raises. Only while the engine runs (the
// manager exists).
//
// Threads: as std::vector; the manager takes its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/VEXGuards.h"
#include "foundation/VEXMemory.h"

namespace vex {

template <class T>
class TVEXKeptAllocator {
 public:
  using value_type = T;

  TVEXKeptAllocator() noexcept = default;
  template <class U>
  TVEXKeptAllocator(const TVEXKeptAllocator<U>& /*Other*/) noexcept {}  // NOLINT: as std::allocator

  T* allocate(size_t Count) {
    static_assert(alignof(T) <= kAlign);
    if (Count > (size_t{INT32_MAX} - kAlign) / sizeof(T)) throw std::bad_array_new_length();
    auto* block = static_cast<unsigned char*>(
        MemoryManager->GetKeptMem(static_cast<int64_t>(Count * sizeof(T) + kAlign)));
    // 1 to kAlign bytes on, so that the byte before the items is the block's.
    const size_t offset = kAlign - (reinterpret_cast<uintptr_t>(block) & (kAlign - 1));
    unsigned char* items = block + offset;
    items[-1] = static_cast<unsigned char>(offset);
    return reinterpret_cast<T*>(items);
  }

  void deallocate(T* Items, size_t /*Count*/) noexcept {
    auto* items = reinterpret_cast<unsigned char*>(Items);
    void* block = items - items[-1];
    try {
      MemoryManager->FreeAndNillMem(block);
    } catch (const std::exception& e) {
      ReportReleaseFault(e);
    }
  }

  friend bool operator==(const TVEXKeptAllocator&, const TVEXKeptAllocator&) noexcept {
    return true;
  }

 private:
  static constexpr size_t kAlign = 16;
};

template <class T>
using TVEXKeptVector = std::vector<T, TVEXKeptAllocator<T>>;
using TVEXKeptString = std::basic_string<char, std::char_traits<char>, TVEXKeptAllocator<char>>;

// Items of T made in place in one kept block, for items that cannot move
// (a vector moves its items as it grows): each made by its default
// constructor, all destroyed with the array.
template <class T>
class TVEXKeptArray {
 public:
  TVEXKeptArray() noexcept = default;
  explicit TVEXKeptArray(size_t Count)
      : FItems(TVEXKeptAllocator<T>().allocate(Count)), FRoom(Count) {
    try {
      for (; FMade < Count; ++FMade) new (FItems + FMade) T();
    } catch (...) {
      Clear();
      throw;
    }
  }
  TVEXKeptArray(TVEXKeptArray&& Other) noexcept
      : FItems(std::exchange(Other.FItems, nullptr)),
        FRoom(std::exchange(Other.FRoom, 0)),
        FMade(std::exchange(Other.FMade, 0)) {}
  TVEXKeptArray& operator=(TVEXKeptArray&& Other) noexcept {
    if (this != &Other) {
      Clear();
      FItems = std::exchange(Other.FItems, nullptr);
      FRoom = std::exchange(Other.FRoom, 0);
      FMade = std::exchange(Other.FMade, 0);
    }
    return *this;
  }
  TVEXKeptArray(const TVEXKeptArray&) = delete;
  TVEXKeptArray& operator=(const TVEXKeptArray&) = delete;
  ~TVEXKeptArray() { Clear(); }

  T* get() const noexcept { return FItems; }
  size_t size() const noexcept { return FMade; }

 private:
  void Clear() noexcept {
    while (FMade > 0) FItems[--FMade].~T();
    if (FItems != nullptr) TVEXKeptAllocator<T>().deallocate(FItems, FRoom);
    FItems = nullptr;
    FRoom = 0;
  }

  T* FItems = nullptr;
  size_t FRoom = 0;
  size_t FMade = 0;
};

}  // namespace vex
