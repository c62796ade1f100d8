#include "rtl/FreshMemory.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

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

// The unit of the system's large pages on x86-64.
constexpr uintptr_t kLargePageSize = uintptr_t{2} << 20;

// The system's page size; 0 when it is not a power of two (no advice then).
uintptr_t PageSize() noexcept {
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return page != 0 && (page & (page - 1)) == 0 ? page : 0;
}

// The whole Unit-aligned units inside [Begin, Begin + Size): false when
// there are none.
bool AlignedInside(uintptr_t Begin, size_t Size, uintptr_t Unit, uintptr_t& From, uintptr_t& To) {
  From = (Begin + Unit - 1) & ~(Unit - 1);
  To = (Begin + Size) & ~(Unit - 1);
  return From < To && From >= Begin;
}

// Whether the page at Page is in memory; false when the system cannot say.
bool InMemory(uintptr_t Page, uintptr_t PageSize) {
  unsigned char state = 0;
  return mincore(reinterpret_cast<void*>(Page), PageSize, &state) == 0 && (state & 1) != 0;
}
#endif

// The keeper's two slots, shared by every thread under one lock. Made by
// CreateMemoryKeeper (the engine's start-up) and freed with what it holds by
// FreeMemoryKeeper (its stop); without one nothing is kept.
struct TKeeper {
  std::mutex Lock;
  // The kept block of a large text (design note 2).
  std::string Text;
  // The kept block of another owner's making (design note 3).
  void* Block = nullptr;
  size_t Room = 0;
  TBlockRelease Release = nullptr;
};

// A block leaving the second slot, given back outside the keeper's lock.
struct TLeaving {
  void* Block = nullptr;
  TBlockRelease Release = nullptr;
  ~TLeaving() {
    if (Block != nullptr) Release(Block);
  }
};

std::atomic<TKeeper*> gKeeper{nullptr};

TKeeper* Keeper() noexcept { return gKeeper.load(std::memory_order_acquire); }

}  // namespace

void CreateMemoryKeeper() {
  if (Keeper() == nullptr) gKeeper.store(new TKeeper, std::memory_order_release);
}

void FreeMemoryKeeper() noexcept {
  TKeeper* kept = gKeeper.exchange(nullptr, std::memory_order_acq_rel);
  if (kept == nullptr) return;
  // The block goes back to the heap that counted it, while that heap is
  // still there (its owner's stop comes after this one).
  if (kept->Block != nullptr) kept->Release(kept->Block);
  delete kept;
}

size_t KeptBytes() noexcept {
  TKeeper* kept = Keeper();
  if (kept == nullptr) return 0;
  const std::lock_guard<std::mutex> guard(kept->Lock);
  // An empty text's own room (its small buffer) is no kept block.
  const size_t text = kept->Text.capacity() >= kPrepareToFillFrom ? kept->Text.capacity() : 0;
  return text + (kept->Block != nullptr ? kept->Room : 0);
}

constinit FastPath fastpath::KeepTextBlocks{
    "KeepTextBlocks", "design notes 2 and 3 of FreshMemory.h",
    "RtlFreshMemory.TextsOnKeptBlocksAreTheTextsOnTheHeapsBlocks"};

void KeepTextBlock(std::string& Text) noexcept {
  std::string given;
  given.swap(Text);
  const size_t room = given.capacity();
  if (room < kPrepareToFillFrom || room > kKeepTextUpTo || Keeper() == nullptr ||
      !fastpath::KeepTextBlocks.Take())
    return;
  TKeeper& kept = *Keeper();
  {
    const std::lock_guard<std::mutex> guard(kept.Lock);
    if (kept.Text.capacity() >= room) return;
    given.clear();
    kept.Text.swap(given);
  }
  // The smaller block kept before goes back to the heap outside the lock.
}

void KeepBlock(void* Block, size_t Room, TBlockRelease Release) noexcept {
  if (Block == nullptr) return;
  TLeaving leaving;
  leaving.Block = Block;
  leaving.Release = Release;
  if (Room < kPrepareToFillFrom || Room > kKeepTextUpTo || Keeper() == nullptr ||
      !fastpath::KeepTextBlocks.Take())
    return;
  TKeeper& kept = *Keeper();
  const std::lock_guard<std::mutex> guard(kept.Lock);
  if (kept.Block != nullptr && kept.Room >= Room) return;
  std::swap(leaving.Block, kept.Block);
  std::swap(leaving.Release, kept.Release);
  kept.Room = Room;
  // leaving goes after the guard: the block replaced goes back outside the
  // lock.
}

void* TakeBlock(size_t Size, size_t& Room, TBlockRelease Release) noexcept {
  if (Keeper() == nullptr || !fastpath::KeepTextBlocks.Take()) return nullptr;
  TKeeper& kept = *Keeper();
  const std::lock_guard<std::mutex> guard(kept.Lock);
  if (kept.Block == nullptr || kept.Release != Release || kept.Room < Size) return nullptr;
  void* block = kept.Block;
  Room = kept.Room;
  kept.Block = nullptr;
  kept.Room = 0;
  kept.Release = nullptr;
  return block;
}

bool TakeTextBlock(std::string& Text, size_t Size) noexcept {
  if (Size <= Text.capacity() || Keeper() == nullptr || !fastpath::KeepTextBlocks.Take())
    return false;
  std::string own;
  TKeeper& kept = *Keeper();
  {
    const std::lock_guard<std::mutex> guard(kept.Lock);
    if (kept.Text.capacity() < Size) return false;
    own.swap(Text);
    Text.swap(kept.Text);
  }
  Text.clear();
  return true;
}

constinit FastPath fastpath::PrepareToFill{
    "PrepareToFill", "design note 1 of FreshMemory.h",
    "RtlFreshMemory.ALargeTextWrittenOverAValueIsTheSameEitherRoad"};

void PrepareToFill(void* Block, size_t Size) noexcept {
#if defined(__linux__)
  if (Block == nullptr || Size < kPrepareToFillFrom || !fastpath::PrepareToFill.Take()) return;
  const uintptr_t page = PageSize();
  if (page == 0) return;
  uintptr_t from = 0;
  uintptr_t to = 0;
  if (!AlignedInside(reinterpret_cast<uintptr_t>(Block), Size, page, from, to)) return;
  // A block the heap gave again from memory it kept has its pages in memory
  // already; asking for them would walk them all for nothing (as costly as
  // the copy into them for a megabyte). Its first and last pages tell.
  if (InMemory(from, page) && InMemory(to - page, page)) return;
  // Only whole pages inside the block are advised: the heap's bookkeeping
  // around it, and other blocks sharing its first and last pages, are left
  // alone.
  AdviseFirstWrites(Block, Size, Size >= kLargePagesFrom);
#else
  (void)Block;
  (void)Size;
#endif
}

void AdviseFirstWrites(void* Block, size_t Size, bool LargePages) noexcept {
#if defined(__linux__)
  const uintptr_t page = PageSize();
  if (Block == nullptr || page == 0) return;
  const auto begin = reinterpret_cast<uintptr_t>(Block);
  uintptr_t from = 0;
  uintptr_t to = 0;
  // The answers are not looked at (design note 1 of FreshMemory.h): either
  // advice may be refused.
#ifdef MADV_HUGEPAGE
  if (LargePages && AlignedInside(begin, Size, kLargePageSize, from, to))
    (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)LargePages;
#endif
  if (AlignedInside(begin, Size, page, from, to))
    (void)madvise(reinterpret_cast<void*>(from), to - from, kPopulateWrite);
#else
  (void)Block;
  (void)Size;
  (void)LargePages;
#endif
}

}  // namespace rtl
