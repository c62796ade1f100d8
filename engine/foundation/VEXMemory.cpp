#include "foundation/VEXMemory.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/VEXConst.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "os/MemoryMap.h"
#include "os/MemoryStatus.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEX_POOL_POISONS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEX_POOL_POISONS 1
#endif
#ifdef VEX_POOL_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace vex {

namespace {

constexpr uint32_t kBeginMark = 0xACCACCACu;
constexpr uint32_t kEndMark = 0xACCEACCEu;
constexpr int64_t kHeaderSize = 9;  // size (4), method (1), begin mark (4)
constexpr int64_t kGuardSize = kHeaderSize + 4;

// Allocation methods a block header may name: the platform heap, or a chunk
// of page buffers (design note 1 of VEXMemory.h).
constexpr uint8_t kMethodHeap = 0;
constexpr uint8_t kMethodPageChunk = 1;
// A kept block's own mapping (design note 2 of VEXMemory.h).
constexpr uint8_t kMethodKept = 2;

// The header stores the user size in 32 bits and reads it back sign-extended,
// so a block of 2^31 bytes or more could not be described.
constexpr int64_t kLargestBlock = INT32_MAX;

struct BlockHeader {
  int32_t userSize;
  uint8_t method;
  uint32_t beginMark;
};

BlockHeader ReadHeader(const void* userData) {
  const auto* start = static_cast<const unsigned char*>(userData) - kHeaderSize;
  BlockHeader header;
  std::memcpy(&header.userSize, start, 4);
  std::memcpy(&header.method, start + 4, 1);
  std::memcpy(&header.beginMark, start + 5, 4);
  return header;
}

bool EndMarkIntact(const void* userData, int32_t userSize) {
  uint32_t mark;
  std::memcpy(&mark, static_cast<const unsigned char*>(userData) + userSize, 4);
  return mark == kEndMark;
}

// Counter slot leases. A slot number is held by at most one living thread;
// the release on giving it back and the acquire on taking it hand the slot's
// last value on to its next holder, which goes on counting from there.
constinit std::atomic<bool> gSlotTaken[TVEXMemoryManager::kCounterSlots] = {};

constexpr int kNoSlotYet = -1;
constexpr int kNoSlot = -2;  // none was free, or the thread is ending
// Trivial, so it stays usable while the thread's other objects are destroyed.
thread_local int tCounterSlot = kNoSlotYet;

struct SlotLease {
  ~SlotLease() {
    if (tCounterSlot >= 0) gSlotTaken[tCounterSlot].store(false, std::memory_order_release);
    tCounterSlot = kNoSlot;
  }
};
thread_local SlotLease tSlotLease;

int LeasedSlot() {
  const int slot = tCounterSlot;
  if (slot != kNoSlotYet) return slot;
  // Touching the lease registers its destructor, which gives the slot back.
  (void)&tSlotLease;
  for (int i = 0; i < TVEXMemoryManager::kCounterSlots; ++i) {
    bool expected = false;
    if (!gSlotTaken[i].load(std::memory_order_relaxed) &&
        gSlotTaken[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      tCounterSlot = i;
      return i;
    }
  }
  tCounterSlot = kNoSlot;
  return kNoSlot;
}

// A slot given back is unreadable to the address sanitizer until it is
// handed out again, as a freed heap block is (the link to the next slot is
// read and written with it readable).
void Hide(void* Slot, int64_t Size) noexcept {
#ifdef VEX_POOL_POISONS
  ASAN_POISON_MEMORY_REGION(Slot, static_cast<size_t>(Size));
#else
  (void)Slot;
  (void)Size;
#endif
}
void Show(void* Slot, int64_t Size) noexcept {
#ifdef VEX_POOL_POISONS
  ASAN_UNPOISON_MEMORY_REGION(Slot, static_cast<size_t>(Size));
#else
  (void)Slot;
  (void)Size;
#endif
}

// The pool of page buffers (design note 1 of VEXMemory.h): one for the
// process, whatever manager counts a block, so a block goes back to its own
// chunk through any manager. Each kind of slot size has a list of the chunks
// with a free slot; a chunk starts with its own bookkeeping (TPageChunk),
// then its slots, each a whole guarded block.
struct TSlotKind;
struct TPageChunk {
  TSlotKind* Kind = nullptr;
  // In Kind's list of chunks with a free slot.
  TPageChunk* Prior = nullptr;
  TPageChunk* Next = nullptr;
  bool Listed = false;
  // Slots given back, linked through their first bytes.
  void* Returned = nullptr;
  // Slots handed out now, and slots ever handed out from the chunk's start
  // (the ones after them were never written: zero as mapped).
  int32_t Used = 0;
  int32_t Carved = 0;
};
constexpr int64_t kChunkBookkeeping = 64;
static_assert(sizeof(TPageChunk) <= kChunkBookkeeping);

// The room of a slot for a block of UserSize bytes: whole cache lines, so
// that no two buffers share one. A block may grow in its slot up to it (a
// B-tree page takes one more entry before it splits).
constexpr int64_t SlotSizeOf(int64_t UserSize) {
  return (UserSize + kGuardSize + 63) & ~int64_t{63};
}

struct TSlotKind {
  int64_t SlotSize = 0;
  int32_t SlotCount = 0;
  TPageChunk* WithRoom = nullptr;
};

class TPagePool {
 public:
  // A slot for a block of UserSize bytes, nullptr where the heap serves;
  // Fresh: never handed out before.
  unsigned char* Take(int64_t UserSize, bool& Fresh) noexcept {
    const std::lock_guard<std::mutex> guard(FLock);
    TSlotKind* kind = KindOf(UserSize);
    if (kind == nullptr) return nullptr;
    TPageChunk* chunk = kind->WithRoom;
    if (chunk == nullptr) {
      chunk = NewChunk(*kind);
      if (chunk == nullptr) return nullptr;
    }
    if (chunk->Used == 0) --FEmptyChunks;
    unsigned char* slot = nullptr;
    if (chunk->Returned != nullptr) {
      slot = static_cast<unsigned char*>(chunk->Returned);
      Show(slot, kind->SlotSize);
      std::memcpy(&chunk->Returned, slot, sizeof(void*));
      Fresh = false;
    } else {
      slot = reinterpret_cast<unsigned char*>(chunk) + kChunkBookkeeping +
             chunk->Carved * kind->SlotSize;
      ++chunk->Carved;
      Fresh = true;
    }
    if (++chunk->Used == kind->SlotCount) Unlist(*kind, *chunk);
    return slot;
  }

  // Gives back a slot of Take.
  void Give(unsigned char* Slot) noexcept {
    auto* chunk = reinterpret_cast<TPageChunk*>(reinterpret_cast<uintptr_t>(Slot) &
                                                ~uintptr_t{TVEXMemoryManager::kPageChunkSize - 1});
    const std::lock_guard<std::mutex> guard(FLock);
    TSlotKind& kind = *chunk->Kind;
    std::memcpy(Slot, &chunk->Returned, sizeof(void*));
    Hide(Slot, kind.SlotSize);
    chunk->Returned = Slot;
    if (!chunk->Listed) List(kind, *chunk);
    if (--chunk->Used > 0) return;
    if (FEmptyChunks < TVEXMemoryManager::kKeptEmptyPageChunks) {
      ++FEmptyChunks;
      return;
    }
    Unlist(kind, *chunk);
    Unmap(*chunk);
  }

  int32_t ChunkCount() noexcept {
    const std::lock_guard<std::mutex> guard(FLock);
    return FChunkCount;
  }

  // Gives every empty chunk back to the system; true when no chunk is left,
  // that is when no slot is handed out.
  bool ReleaseEmptyChunks() noexcept {
    const std::lock_guard<std::mutex> guard(FLock);
    for (int32_t i = 0; i < FKindCount; ++i) {
      TSlotKind& kind = FKinds[static_cast<size_t>(i)];
      for (TPageChunk* chunk = kind.WithRoom; chunk != nullptr;) {
        TPageChunk* next = chunk->Next;
        if (chunk->Used == 0) {
          Unlist(kind, *chunk);
          --FEmptyChunks;
          Unmap(*chunk);
        }
        chunk = next;
      }
    }
    return FChunkCount == 0;
  }

 private:
  TSlotKind* KindOf(int64_t UserSize) noexcept {
    const int64_t slotSize = SlotSizeOf(UserSize);
    for (int32_t i = 0; i < FKindCount; ++i)
      if (FKinds[static_cast<size_t>(i)].SlotSize == slotSize)
        return &FKinds[static_cast<size_t>(i)];
    if (FKindCount == static_cast<int32_t>(FKinds.size())) return nullptr;
    TSlotKind& kind = FKinds[static_cast<size_t>(FKindCount++)];
    kind.SlotSize = slotSize;
    kind.SlotCount = static_cast<int32_t>((TVEXMemoryManager::kPageChunkSize - kChunkBookkeeping) /
                                          kind.SlotSize);
    return &kind;
  }

  TPageChunk* NewChunk(TSlotKind& Kind) noexcept {
    void* block = os::MapAlignedBlock(static_cast<size_t>(TVEXMemoryManager::kPageChunkSize), true);
    if (block == nullptr) return nullptr;
    auto* chunk = new (block) TPageChunk;
    ++FChunkCount;
    chunk->Kind = &Kind;
    List(Kind, *chunk);
    // Counted as empty until its first slot goes (Take uncounts it).
    ++FEmptyChunks;
    return chunk;
  }

  void Unmap(TPageChunk& Chunk) noexcept {
    --FChunkCount;
    // Readable again for whatever the system maps there next.
    Show(&Chunk, TVEXMemoryManager::kPageChunkSize);
    os::UnmapBlock(&Chunk, static_cast<size_t>(TVEXMemoryManager::kPageChunkSize));
  }

  static void List(TSlotKind& Kind, TPageChunk& Chunk) noexcept {
    Chunk.Prior = nullptr;
    Chunk.Next = Kind.WithRoom;
    if (Kind.WithRoom != nullptr) Kind.WithRoom->Prior = &Chunk;
    Kind.WithRoom = &Chunk;
    Chunk.Listed = true;
  }
  static void Unlist(TSlotKind& Kind, TPageChunk& Chunk) noexcept {
    if (Chunk.Prior != nullptr) {
      Chunk.Prior->Next = Chunk.Next;
    } else {
      Kind.WithRoom = Chunk.Next;
    }
    if (Chunk.Next != nullptr) Chunk.Next->Prior = Chunk.Prior;
    Chunk.Prior = Chunk.Next = nullptr;
    Chunk.Listed = false;
  }

  std::mutex FLock;
  // Page sizes in use: a handful (one per database page size).
  std::array<TSlotKind, 8> FKinds{};
  int32_t FKindCount = 0;
  int32_t FEmptyChunks = 0;
  int32_t FChunkCount = 0;
};

// The room of the mapping of a kept block of UserSize bytes (design note 2 of
// VEXMemory.h), 0 where the block is not kept.
constexpr int64_t KeptRoomOf(int64_t UserSize) {
  const int64_t total = UserSize + kGuardSize;
  if (UserSize <= 0 || total <= TVEXMemoryManager::kSmallestKeptBlock / 2 ||
      total > TVEXMemoryManager::kLargestKeptBlock)
    return 0;
  return std::max<int64_t>(TVEXMemoryManager::kSmallestKeptBlock,
                           static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(total))));
}

// The shelf of kept blocks' mappings (design note 2 of VEXMemory.h): one for
// the process, as the pool of page buffers. A mapping on the shelf is linked
// to the next one of its room through its first bytes.
class TKeptShelf {
 public:
  // A mapping of Room bytes (a KeptRoomOf), from the shelf or new (Fresh);
  // nullptr where the system refuses one.
  unsigned char* Take(int64_t Room, bool& Fresh) noexcept {
    const size_t room = static_cast<size_t>(Room);
    {
      const std::lock_guard<std::mutex> guard(FLock);
      void*& top = FKept[RoomNo(Room)];
      if (top != nullptr) {
        auto* block = static_cast<unsigned char*>(top);
        Show(block, Room);
        std::memcpy(&top, block, sizeof(void*));
        FKeptBytes -= Room;
        Fresh = false;
        return block;
      }
      ++FMapped;
    }
    auto* block = static_cast<unsigned char*>(os::MapAlignedBlock(room, true));
    if (block == nullptr) {
      const std::lock_guard<std::mutex> guard(FLock);
      --FMapped;
    }
    Fresh = true;
    return block;
  }

  // Takes back a mapping of Take: onto the shelf while it holds no more than
  // kMostKeptBytes and the engine runs, else back to the system.
  void Give(unsigned char* Block, int64_t Room) noexcept {
    {
      const std::lock_guard<std::mutex> guard(FLock);
      if (FKeeping && FKeptBytes + Room <= TVEXMemoryManager::kMostKeptBytes) {
        void*& top = FKept[RoomNo(Room)];
        std::memcpy(Block, &top, sizeof(void*));
        Hide(Block, Room);
        top = Block;
        FKeptBytes += Room;
        return;
      }
      --FMapped;
    }
    os::UnmapBlock(Block, static_cast<size_t>(Room));
  }

  void StartKeeping() noexcept {
    const std::lock_guard<std::mutex> guard(FLock);
    FKeeping = true;
  }

  // Gives every kept mapping back and keeps none from here on; true when no
  // mapping is left, that is when no kept block is handed out.
  bool StopKeeping() noexcept {
    const std::lock_guard<std::mutex> guard(FLock);
    FKeeping = false;
    for (size_t no = 0; no < FKept.size(); ++no) {
      const int64_t room = TVEXMemoryManager::kSmallestKeptBlock << no;
      while (FKept[no] != nullptr) {
        auto* block = static_cast<unsigned char*>(FKept[no]);
        Show(block, room);
        std::memcpy(&FKept[no], block, sizeof(void*));
        // Readable again for whatever the system maps there next.
        os::UnmapBlock(block, static_cast<size_t>(room));
        FKeptBytes -= room;
        --FMapped;
      }
    }
    return FMapped == 0;
  }

  int32_t Mapped() noexcept {
    const std::lock_guard<std::mutex> guard(FLock);
    return FMapped;
  }

 private:
  static size_t RoomNo(int64_t Room) noexcept {
    return static_cast<size_t>(
        std::countr_zero(static_cast<uint64_t>(Room)) -
        std::countr_zero(static_cast<uint64_t>(TVEXMemoryManager::kSmallestKeptBlock)));
  }

  std::mutex FLock;
  // Per room, from kSmallestKeptBlock doubling up to kLargestKeptBlock.
  std::array<void*, std::countr_zero(static_cast<uint64_t>(TVEXMemoryManager::kLargestKeptBlock /
                                                           TVEXMemoryManager::kSmallestKeptBlock)) +
                        1>
      FKept{};
  int64_t FKeptBytes = 0;
  int32_t FMapped = 0;
  bool FKeeping = false;
};

// Made with the memory manager at the engine's start-up; after the stop it
// keeps nothing, and it is freed where no kept block is still handed out
// (else it stays for that block, so freeing it later is safe).
constinit TKeptShelf* KeptShelf = nullptr;

// Made with the memory manager at the engine's start-up and freed with it,
// after its empty chunks, where no buffer is still handed out: a library the
// host loads and unloads again leaves no chunk behind. A buffer still out then
// is a leak of its own; the pool stays for it, so freeing it later is safe.
constinit TPagePool* PagePool = nullptr;

}  // namespace

constinit TVEXMemoryManager* MemoryManager = nullptr;

void CreateMemoryManager() {
  if (PagePool == nullptr) PagePool = new TPagePool;
  if (KeptShelf == nullptr) KeptShelf = new TKeptShelf;
  KeptShelf->StartKeeping();
  if (MemoryManager == nullptr) MemoryManager = new TVEXMemoryManager();
}

void FreeMemoryManager() noexcept {
  delete MemoryManager;
  MemoryManager = nullptr;
  if (PagePool != nullptr && PagePool->ReleaseEmptyChunks()) {
    delete PagePool;
    PagePool = nullptr;
  }
  if (KeptShelf != nullptr && KeptShelf->StopKeeping()) {
    delete KeptShelf;
    KeptShelf = nullptr;
  }
}

void TVEXMemoryManager::AddToTotal(int64_t delta) {
  const int slot = LeasedSlot();
  if (slot >= 0) {
    std::atomic<int64_t>& value = FSlots[slot].value;
    value.store(value.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
  } else {
    FTotalMemAllocated.fetch_add(delta, std::memory_order_relaxed);
  }
}

int64_t TVEXMemoryManager::TotalMemAllocated() const {
  int64_t total = FTotalMemAllocated.load(std::memory_order_relaxed);
  for (const CounterSlot& slot : FSlots) total += slot.value.load(std::memory_order_relaxed);
  return total;
}

void TVEXMemoryManager::CheckRequest(int64_t bufferSize) const {
  if (bufferSize == 0) throw EVEXException(30286, "Cannot allocate 0 bytes");
  if (FMaxMemorySize != 0 && bufferSize > FMaxMemorySize - TotalMemAllocated()) {
    throw EVEXException(30004, sMemoryLimitExceeded, FMaxMemorySize);
  }
  if (bufferSize < 0 || bufferSize > kLargestBlock) {
    throw EVEXException(30015, sGetMemError, sOutOfMemory);
  }
}

void* TVEXMemoryManager::HandOut(unsigned char* Start, int64_t bufferSize, uint8_t Method) {
  const int32_t userSize = static_cast<int32_t>(bufferSize);
  std::memcpy(Start, &userSize, 4);
  std::memcpy(Start + 4, &Method, 1);
  std::memcpy(Start + 5, &kBeginMark, 4);
  std::memcpy(Start + kHeaderSize + bufferSize, &kEndMark, 4);
  AddToTotal(bufferSize);
  return Start + kHeaderSize;
}

void* TVEXMemoryManager::GetMem(int64_t bufferSize) {
  CheckRequest(bufferSize);
  auto* start =
      static_cast<unsigned char*>(std::malloc(static_cast<size_t>(bufferSize + kGuardSize)));
  if (start == nullptr) throw EVEXException(30015, sGetMemError, sOutOfMemory);
  return HandOut(start, bufferSize, kMethodHeap);
}

void* TVEXMemoryManager::AllocMem(int64_t bufferSize) {
  void* buffer = GetMem(bufferSize);
  std::memset(buffer, 0, static_cast<size_t>(bufferSize));
  return buffer;
}

void* TVEXMemoryManager::GetPageBlock(int64_t bufferSize, bool& Fresh) {
  Fresh = false;
  if (bufferSize <= 0 || bufferSize > kLargestPageSlot || !fastpath::PageBuffersInChunks.Take())
    return GetMem(bufferSize);
  CheckRequest(bufferSize);
  unsigned char* start = PagePool != nullptr ? PagePool->Take(bufferSize, Fresh) : nullptr;
  if (start == nullptr) return GetMem(bufferSize);
  return HandOut(start, bufferSize, kMethodPageChunk);
}

bool TVEXMemoryManager::KeepsBlockOf(int64_t bufferSize) { return KeptRoomOf(bufferSize) != 0; }

void* TVEXMemoryManager::GetKeptBlock(int64_t bufferSize, bool& Fresh) {
  Fresh = false;
  const int64_t room = KeptRoomOf(bufferSize);
  if (room == 0 || !fastpath::KeptBlocks.Take()) return GetMem(bufferSize);
  CheckRequest(bufferSize);
  unsigned char* start = KeptShelf != nullptr ? KeptShelf->Take(room, Fresh) : nullptr;
  if (start == nullptr) {
    // A heap block's bytes are not zero as a new mapping's are.
    Fresh = false;
    return GetMem(bufferSize);
  }
  return HandOut(start, bufferSize, kMethodKept);
}

void* TVEXMemoryManager::GetKeptMem(int64_t bufferSize) {
  bool fresh = false;
  return GetKeptBlock(bufferSize, fresh);
}

void* TVEXMemoryManager::AllocKeptMem(int64_t bufferSize) {
  bool fresh = false;
  void* buffer = GetKeptBlock(bufferSize, fresh);
  if (!fresh) std::memset(buffer, 0, static_cast<size_t>(bufferSize));
  return buffer;
}

int32_t TVEXMemoryManager::MappedKeptBlocks() {
  return KeptShelf != nullptr ? KeptShelf->Mapped() : 0;
}

int32_t TVEXMemoryManager::MappedPageChunks() {
  return PagePool != nullptr ? PagePool->ChunkCount() : 0;
}

void* TVEXMemoryManager::GetPageMem(int64_t bufferSize) {
  bool fresh = false;
  return GetPageBlock(bufferSize, fresh);
}

void* TVEXMemoryManager::AllocPageMem(int64_t bufferSize) {
  bool fresh = false;
  void* buffer = GetPageBlock(bufferSize, fresh);
  if (!fresh) std::memset(buffer, 0, static_cast<size_t>(bufferSize));
  return buffer;
}

void TVEXMemoryManager::FreeAndNillMem(void*& buffer) {
  if (buffer == nullptr) return;
  const BlockHeader header = ReadHeader(buffer);
  if (header.beginMark != kBeginMark) throw EVEXException(30001, sInvalidPointer);
  const bool overrun = !EndMarkIntact(buffer, header.userSize);

  AddToTotal(-static_cast<int64_t>(header.userSize));
  if (header.method == kMethodPageChunk) {
    // A chunk's block: the pool lives while any of its chunks does.
    PagePool->Give(static_cast<unsigned char*>(buffer) - kHeaderSize);
  } else if (header.method == kMethodKept) {
    // So does the shelf while any kept block does.
    KeptShelf->Give(static_cast<unsigned char*>(buffer) - kHeaderSize, KeptRoomOf(header.userSize));
  } else {
    std::free(static_cast<unsigned char*>(buffer) - kHeaderSize);
  }
  buffer = nullptr;

  if (overrun) throw EVEXException(30137, "Memory overrun detected");
}

void TVEXMemoryManager::ReallocMem(void*& buffer, int64_t bufferSize, bool clearTail) {
  // A nil block has no header to read: it grows from nothing, as a new block.
  if (buffer == nullptr) {
    buffer = clearTail ? AllocMem(bufferSize) : GetMem(bufferSize);
    return;
  }
  try {
    const BlockHeader header = ReadHeader(buffer);
    if (header.beginMark != kBeginMark) throw EVEXException(30002, sInvalidPointer);
    const int64_t oldSize = header.userSize;

    // An intact block grows or shrinks through the heap's own resize, which
    // keeps it in place where it can and moves a large one by remapping its
    // pages instead of copying them: a table's record cache that grows
    // while it fills then costs no copy of what it holds so far. The block
    // keeps its layout and its bytes; a refused request leaves it as it
    // was, as below. A damaged end mark takes the way below, where freeing
    // the old block reports it. A page buffer of a chunk, which the heap
    // never made, stays in its slot or moves (below).
    if (header.method == kMethodHeap && EndMarkIntact(buffer, header.userSize)) {
      CheckRequest(bufferSize);
      auto* start = static_cast<unsigned char*>(
          std::realloc(static_cast<unsigned char*>(buffer) - kHeaderSize,
                       static_cast<size_t>(bufferSize + kGuardSize)));
      if (start == nullptr) throw EVEXException(30015, sGetMemError, sOutOfMemory);
      const int32_t userSize = static_cast<int32_t>(bufferSize);
      std::memcpy(start, &userSize, 4);
      std::memcpy(start + kHeaderSize + bufferSize, &kEndMark, 4);
      AddToTotal(bufferSize - oldSize);
      buffer = start + kHeaderSize;
      if (clearTail && oldSize < bufferSize) {
        std::memset(start + kHeaderSize + oldSize, 0, static_cast<size_t>(bufferSize - oldSize));
      }
      return;
    }

    if (header.method == kMethodPageChunk && EndMarkIntact(buffer, header.userSize)) {
      CheckRequest(bufferSize);
      // A page buffer that still fits its slot stays there.
      if (SlotSizeOf(bufferSize) <= SlotSizeOf(oldSize)) {
        auto* start = static_cast<unsigned char*>(buffer) - kHeaderSize;
        const int32_t userSize = static_cast<int32_t>(bufferSize);
        std::memcpy(start, &userSize, 4);
        std::memcpy(start + kHeaderSize + bufferSize, &kEndMark, 4);
        AddToTotal(bufferSize - oldSize);
        if (clearTail && oldSize < bufferSize) {
          std::memset(start + kHeaderSize + oldSize, 0, static_cast<size_t>(bufferSize - oldSize));
        }
        return;
      }
    }

    // A kept block stays in its mapping while its size keeps that room.
    if (header.method == kMethodKept && EndMarkIntact(buffer, header.userSize)) {
      CheckRequest(bufferSize);
      if (KeptRoomOf(bufferSize) == KeptRoomOf(oldSize)) {
        auto* start = static_cast<unsigned char*>(buffer) - kHeaderSize;
        const int32_t userSize = static_cast<int32_t>(bufferSize);
        std::memcpy(start, &userSize, 4);
        std::memcpy(start + kHeaderSize + bufferSize, &kEndMark, 4);
        AddToTotal(bufferSize - oldSize);
        if (clearTail && oldSize < bufferSize) {
          std::memset(start + kHeaderSize + oldSize, 0, static_cast<size_t>(bufferSize - oldSize));
        }
        return;
      }
    }

    // A page buffer moves to another page buffer (a slot of its size's
    // chunks), a kept block to another kept block where its size is kept,
    // any other block to the heap.
    auto* newBuffer =
        static_cast<unsigned char*>(header.method == kMethodPageChunk ? GetPageMem(bufferSize)
                                    : header.method == kMethodKept    ? GetKeptMem(bufferSize)
                                                                      : GetMem(bufferSize));
    std::memcpy(newBuffer, buffer,
                static_cast<size_t>(oldSize < bufferSize ? oldSize : bufferSize));
    if (clearTail && oldSize < bufferSize) {
      std::memset(newBuffer + oldSize, 0, static_cast<size_t>(bufferSize - oldSize));
    }

    // The caller owns the new block from here on, whatever freeing the old one
    // reports: storing it only afterwards would leak it on a damaged end mark.
    void* oldBuffer = buffer;
    buffer = newBuffer;
    FreeAndNillMem(oldBuffer);
  } catch (const std::exception& e) {
    throw EVEXException(30014, "ReallocMem error: %s", e.what());
  }
}

int64_t TVEXMemoryManager::GetMemoryBufferSize(const void* buffer) const {
  if (buffer == nullptr) return 0;
  const BlockHeader header = ReadHeader(buffer);
  if (header.beginMark != kBeginMark) throw EVEXException(30005, sInvalidPointer);
  return header.userSize;
}

int64_t TVEXMemoryManager::GetFreeMemorySize() {
  const int64_t available = os::AvailablePhysicalMemory();
  FFreeSystemMemorySize.store(available, std::memory_order_relaxed);
  if (FMaxMemorySize != 0 && FMaxMemorySize < available) return FMaxMemorySize;
  return available;
}

void MoveBytesOverlapped(const void* source, void* dest, int32_t count) {
  if (count <= 0) return;
  const auto* src = static_cast<const unsigned char*>(source);
  auto* dst = static_cast<unsigned char*>(dest);
  const intptr_t distance =
      static_cast<intptr_t>(reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src));
  if (distance >= 1 && distance <= 3) {
    // Shifting up by a few bytes: from the last byte down, so no source byte is
    // overwritten before it is read.
    for (int32_t i = count - 1; i >= 0; --i) dst[i] = src[i];
  } else if (distance >= -3 && distance <= -1) {
    for (int32_t i = 0; i < count; ++i) dst[i] = src[i];
  } else {
    std::memmove(dst, src, static_cast<size_t>(count));
  }
}

}  // namespace vex
