#include "rtl/FreshMemory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace rtl {

namespace {

#if defined(__linux__)
// Older headers lack the populating advice (Linux 5.14); an older kernel
// refuses it with EINVAL, which leaves the faults as they were.
#ifndef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = 23;
#else
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#endif

// The whole Unit-aligned units inside [Begin, Begin + Size): false when
// there are none.
bool AlignedInside(uintptr_t Begin, size_t Size, uintptr_t Unit, uintptr_t& From, uintptr_t& To) {
  From = (Begin + Unit - 1) & ~(Unit - 1);
  To = (Begin + Size) & ~(Unit - 1);
  return From < To && From >= Begin;
}
#endif

}  // namespace

std::atomic<bool>& PrepareToFillEnabled() noexcept {
  static std::atomic<bool> enabled{true};
  return enabled;
}

void PrepareToFill(void* Block, size_t Size) noexcept {
#if defined(__linux__)
  if (Block == nullptr || Size < kPrepareToFillFrom ||
      !PrepareToFillEnabled().load(std::memory_order_relaxed))
    return;
  const auto begin = reinterpret_cast<uintptr_t>(Block);
  uintptr_t from = 0;
  uintptr_t to = 0;
  // Only whole pages inside the block are advised: the heap's bookkeeping
  // around it, and other blocks sharing its first and last pages, are left
  // alone. The answers are not looked at (design note 1 of FreshMemory.h).
#ifdef MADV_HUGEPAGE
  if (Size >= kLargePagesFrom && AlignedInside(begin, Size, uintptr_t{2} << 20, from, to))
    (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (page > 0 && (page & (page - 1)) == 0 && AlignedInside(begin, Size, page, from, to))
    (void)madvise(reinterpret_cast<void*>(from), to - from, kPopulateWrite);
#else
  (void)Block;
  (void)Size;
#endif
}

}  // namespace rtl
