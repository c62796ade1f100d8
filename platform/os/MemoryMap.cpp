#include "os/MemoryMap.h"

#include <cstdint>

#include "rtl/FreshMemory.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace os {

void* MapAlignedBlock(size_t Size, bool LargePages) noexcept {
#if defined(__linux__)
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (Size == 0 || (Size & (Size - 1)) != 0 || page == 0 || Size < page) return nullptr;
  // Twice the size, then the ends around the aligned middle go back.
  const size_t span = Size * 2;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (begin + Size - 1) & ~(uintptr_t{Size} - 1);
  if (aligned > begin) munmap(mapped, aligned - begin);
  const uintptr_t end = begin + span;
  if (end > aligned + Size) munmap(reinterpret_cast<void*>(aligned + Size), end - aligned - Size);
  auto* block = reinterpret_cast<void*>(aligned);
  // The block is aligned to its own size, so its large pages are whole
  // wherever it holds any, and its small pages are whole always.
  if (LargePages) rtl::AdviseFirstWrites(block, Size, true);
  return block;
#else
  (void)Size;
  (void)LargePages;
  return nullptr;
#endif
}

void UnmapBlock(void* Block, size_t Size) noexcept {
#if defined(__linux__)
  if (Block != nullptr) munmap(Block, Size);
#else
  (void)Block;
  (void)Size;
#endif
}

}  // namespace os
