// The engine's allocator. Record, key and page buffers, BLOB data, bitmaps and
// value payloads all come from the one process-wide MemoryManager. Every block
// is wrapped in guard marks that are checked when it is freed, so an overrun is
// reported at the latest when its block goes back; a running count of user
// bytes lets a manager enforce an upper limit.
//
// Block layout (one allocation of user size + 13 bytes):
//   int32 user size | uint8 allocation method | uint32 0xACCACCAC |
//   user bytes ... | uint32 0xACCEACCE
// The pointer handed out points at the first user byte.
//
// Thread safety: any thread may call a manager; it takes no lock but the
// page buffers' pool's, one for the process (design note 1). The count
// is spread over per-thread slots: a thread leases one slot number for its
// lifetime (the same number in every manager) and is then the only writer of
// that slot, so it updates it with a plain load and store instead of a
// locked add; threads beyond the slots, and threads that are ending, add to
// one shared atomic word. The total is the sum of all of them, exact whenever
// no allocation is in flight. The limit test reads the total before the
// allocation, so concurrent requests may overshoot a limit by the blocks in
// flight.
//
// Design notes
//   1. Page buffers (GetPageMem, AllocPageMem) are carved from chunks of
//      kPageChunkSize bytes that the system maps at once, advised for large
//      pages and asked for in one request, instead of one heap block each.
//      Every 4 KiB page the heap takes from the system cost a page fault on
//      its first write, 10 to 30 microseconds on the virtual machines
//      measured (design note 1 of FreshMemory.h): a transaction that adds
//      25,000 pages (100,000 rows of 750 bytes and their two indexes) spent
//      a third of its time in those faults, and did so again in the next
//      transaction, as the heap gives the freed pages back to the system.
//      A chunk takes one large page (or one request for its small pages),
//      and a page buffer freed goes back to its chunk for the next one; an
//      empty chunk is kept while kKeptEmptyPageChunks others are (the rest
//      go back to the system). A buffer's block is laid out, counted,
//      checked, reported and freed as a heap block is (its header names the
//      chunk as its method, so FreeAndNillMem sends it back there and
//      ReallocMem moves it to the heap); a slot never handed out before is
//      zero as mapped, so AllocPageMem leaves its fill out. Sizes of more
//      than kLargestPageSlot bytes, more kinds of sizes than the pool
//      keeps, and a mapping the system refuses take the heap, as does every
//      page buffer with fastpath::PageBuffersInChunks off (the twin tests'
//      plain way). The pool is made with the memory manager at the engine's
//      start-up; the stop gives every empty chunk back and frees the pool
//      where no buffer is still out, so a host that loads and unloads the
//      library keeps no chunk of it.
//   2. Kept blocks (GetKeptMem, AllocKeptMem) are for the large buffers of
//      one execution of a statement (a join's batch of rows, its row lists,
//      a result's records): each block of more than kSmallestKeptBlock / 2
//      bytes with its guard marks, up to kLargestKeptBlock, lies alone in a
//      mapping of the next power of two of at least kSmallestKeptBlock
//      bytes, and a block freed leaves its mapping on a shelf for the next
//      block of that size while the shelf holds no more than kMostKeptBytes
//      (the rest go back to the system). The heap gave the same memory back
//      to the system at the end of each execution, or put the next
//      execution's blocks on pages it had not used yet (the C library's
//      heap maps a large block apart and, once it has given one back, takes
//      blocks of that size from the top of the heap instead), so each
//      execution faulted its pages in again: 10 to 30 microseconds a page
//      on the virtual machines measured, the second execution of a join of
//      10,000 rows half again as long as the third. A mapping is asked for
//      as a chunk of page buffers is (advised for large pages, its pages in
//      one request instead of a fault each). The block is laid out, counted, checked,
//      reported and freed as a heap block is (its header names the kept
//      mapping as its method); a block that grows or shrinks out of its
//      mapping's size moves to another block, a kept one where it is large
//      enough. Smaller and larger blocks, a mapping the system refuses, and
//      every block with fastpath::KeptBlocks off take the heap. The shelf is
//      made with the memory manager at the engine's start-up; the stop gives
//      every kept mapping back, and so does freeing a block after it, so a
//      host that loads and unloads the library keeps none of them.
#pragma once

#include <atomic>
#include <cstdint>

namespace vex {

class TVEXMemoryManager {
 public:
  TVEXMemoryManager() = default;
  explicit TVEXMemoryManager(int64_t maxMemorySize) : FMaxMemorySize(maxMemorySize) {}
  TVEXMemoryManager(const TVEXMemoryManager&) = delete;
  TVEXMemoryManager& operator=(const TVEXMemoryManager&) = delete;
  // Live blocks are not tracked and are not freed here.
  ~TVEXMemoryManager() = default;

  // A new guarded block of bufferSize bytes with undefined content. Raises
  // 30286 for 0 bytes, 30004 beyond the limit (reaching it exactly is allowed)
  // and 30015 for any other failure; the counter changes only on success.
  void* GetMem(int64_t bufferSize);
  // GetMem with the user bytes zero-filled.
  void* AllocMem(int64_t bufferSize);
  // GetMem and AllocMem for a page buffer (design note 1): the same block,
  // errors and count; FreeAndNillMem frees it.
  void* GetPageMem(int64_t bufferSize);
  void* AllocPageMem(int64_t bufferSize);
  // The bytes of one chunk of page buffers, the largest buffer a chunk
  // holds, and the empty chunks kept for the next buffers (design note 1).
  static constexpr int64_t kPageChunkSize = int64_t{2} << 20;
  static constexpr int64_t kLargestPageSlot = 64 * 1024;
  static constexpr int32_t kKeptEmptyPageChunks = 8;
  // The chunks mapped now, empty ones kept included; none once the engine
  // has stopped with every page buffer freed.
  static int32_t MappedPageChunks();

  // GetMem and AllocMem for a large buffer of a statement's execution
  // (design note 2): the same block, errors and count; FreeAndNillMem frees
  // it, ReallocMem keeps it kept while its size stays kept.
  void* GetKeptMem(int64_t bufferSize);
  void* AllocKeptMem(int64_t bufferSize);
  // The least and the most room of a kept block's mapping, and the most
  // bytes of mappings kept for the next blocks (design note 2).
  static constexpr int64_t kSmallestKeptBlock = 64 * 1024;
  static constexpr int64_t kLargestKeptBlock = int64_t{16} << 20;
  static constexpr int64_t kMostKeptBytes = int64_t{32} << 20;
  // Whether a block of bufferSize user bytes is kept (with the fast path on).
  static bool KeepsBlockOf(int64_t bufferSize);
  // The mappings of kept blocks now, those on the shelf included; none once
  // the engine has stopped with every kept block freed.
  static int32_t MappedKeptBlocks();

  // Replaces the block in buffer by a new one of bufferSize bytes keeping
  // min(old, new) bytes; with clearTail the bytes beyond the old size are zero.
  // Every failure is raised as 30014. Once the new block exists, buffer holds
  // it even when freeing the old block reports damage.
  void ReallocMem(void*& buffer, int64_t bufferSize, bool clearTail);
  void ReallocMemAndClearTail(void*& buffer, int64_t bufferSize) {
    ReallocMem(buffer, bufferSize, true);
  }

  // Frees the block and clears the caller's pointer. A damaged begin mark
  // raises 30001 and frees nothing; a damaged end mark frees the block, clears
  // the pointer and then raises 30137. A nil pointer is left alone.
  void FreeAndNillMem(void*& buffer);
  // Frees through a copy of the pointer; the caller's variable is unchanged.
  void FreeMem(void* buffer) { FreeAndNillMem(buffer); }

  // Typed forms, so callers need not cast their pointer variables.
  template <class T>
  void ReallocMem(T*& buffer, int64_t bufferSize, bool clearTail) {
    TypedSlot<T> slot(buffer);
    ReallocMem(slot.raw, bufferSize, clearTail);
  }
  template <class T>
  void ReallocMemAndClearTail(T*& buffer, int64_t bufferSize) {
    ReallocMem(buffer, bufferSize, true);
  }
  template <class T>
  void FreeAndNillMem(T*& buffer) {
    TypedSlot<T> slot(buffer);
    FreeAndNillMem(slot.raw);
  }

  // The user size of a block; 0 for nil. A damaged begin mark raises 30005.
  int64_t GetMemoryBufferSize(const void* buffer) const;

  // The available physical memory, capped by the limit when one is set.
  int64_t GetFreeMemorySize();

  int64_t MaxMemorySize() const { return FMaxMemorySize; }
  int64_t TotalMemAllocated() const;

  // Slot numbers a thread may lease; see Thread safety above.
  static constexpr int kCounterSlots = 64;

 private:
  // GetMem's refusals of a request for bufferSize bytes.
  void CheckRequest(int64_t bufferSize) const;
  // Writes the raw pointer back to the typed variable on every way out, so a
  // pointer cleared or replaced before a raise is not lost to the caller.
  template <class T>
  struct TypedSlot {
    explicit TypedSlot(T*& typed)
        : typedRef(typed), raw(const_cast<void*>(static_cast<const void*>(typed))) {}
    ~TypedSlot() { typedRef = static_cast<T*>(raw); }
    T*& typedRef;
    void* raw;
  };

  void AddToTotal(int64_t delta);
  // GetMem's way for a page buffer; Fresh: a slot never handed out before.
  void* GetPageBlock(int64_t bufferSize, bool& Fresh);
  // GetMem's way for a kept block; Fresh: a mapping new from the system.
  void* GetKeptBlock(int64_t bufferSize, bool& Fresh);
  // Writes the guarded block's header and end mark at Start and counts it.
  void* HandOut(unsigned char* Start, int64_t bufferSize, uint8_t Method);

  // One cache line each, so that threads counting in their own slots do not
  // contend for a line.
  struct alignas(64) CounterSlot {
    std::atomic<int64_t> value{0};
  };

  int64_t FMaxMemorySize = 0;
  CounterSlot FSlots[kCounterSlots];
  // Threads without a slot.
  std::atomic<int64_t> FTotalMemAllocated{0};
  std::atomic<int64_t> FFreeSystemMemorySize{0};
};

// The process-wide manager, without a limit. Created by the engine's start-up
// (CreateMemoryManager) before anything that allocates, freed by its shut-down
// after everything else; nil while the engine is stopped.
extern TVEXMemoryManager* MemoryManager;
void CreateMemoryManager();
void FreeMemoryManager() noexcept;

// A byte move whose source and destination may overlap. A count of 0 or less
// moves nothing.
void MoveBytesOverlapped(const void* source, void* dest, int32_t count);

}  // namespace vex
