// Memory about to be filled whole, made ready in one request to the system.
//
// Design notes
//   1. A block of fresh memory (one the heap has just taken from
//      the system, or given back to it and taken again) costs one page fault per
//      4 KiB page on its first write. On the virtual machines measured a fault
//      took 10 to 20 microseconds, so filling a 10 MB block whose pages were all
//      fresh took 40 to 50 ms, where copying the bytes takes about one; the
//      large BLOB's copies (a parameter's bytes, the text a field's value is read
//      into) spent most of their time there. PrepareToFill asks the system for
//      the block's pages in one call (the populating advice: the same zeroed
//      pages the faults would map, without a trap per page; 2 to 3 ms for 1 MB
//      measured against 4 to 5) and, for a block of several megabytes, for large
//      pages where the system gives them on request (1 fault per 2 MiB; a 10 MB
//      block ready and filled in 8 to 9 ms against 40 to 50). Either request only
//      advises: the block's bytes and size stay as they are, a system without
//      them (or refusing them) leaves the faults to happen as before, and a page
//      already in memory is left alone. Blocks under kPrepareToFillFrom are left
//      to the faults, whose few traps cost less than the call.
//   2. The block of a large text given up (a BLOB parameter's bytes, when its
//      query goes) is kept, one at a time, for the next large text that fits
//      in it (KeepTextBlock, TakeTextBlock). A program that makes a new query
//      for each BLOB it writes otherwise copied every one into fresh memory:
//      the heap gives a block of a megabyte or more back to the system when
//      it is freed (or soon after), so the next parameter's copy faulted its
//      pages in again (226 to 232 faults for 1 MB, 3.6 to 5 ms of a write
//      whose own work took 2). The block is the heap's own, handed from one
//      text to the next as the heap would hand it; the text's bytes are what
//      it is given either way. At most one block of at most kKeepTextUpTo
//      bytes is kept (a larger one goes back to the heap at once, as
//      before); fastpath::KeepTextBlocks off keeps none, for the twin test.
//   3. The keeper has a second slot for a block of another owner's making
//      (KeepBlock, TakeBlock): a query result's BLOB stream in memory gives
//      its block up when its table goes, and the next result's large value
//      takes it. A program that opens a new query for each BLOB it reads
//      otherwise copied every value into fresh memory (18 us a page fault
//      on the machine measured: 8 to 19 ms for 10 MB, where the value's own
//      copy takes 1 to 2). A block serves only its own kind (the Release
//      that gives it back names the kind); its bytes are never read, only
//      written over. The memory stays bounded: the slot holds at most one
//      block of at most kKeepTextUpTo bytes, so the keeper at most two
//      (32 MiB) in all. A bound of 16 MiB over both slots was built first
//      and left out: a program writing and reading 10 MB values lost its
//      parameter's kept text to each result's block, so its next write took
//      fresh heap and the read after it faulted its text's pages in again
//      (the read's second repetition 6 to 11 ms, 2.2 with the slots
//      apart). fastpath::KeepTextBlocks off keeps none here either.
#pragma once

#include <cstddef>
#include <string>

#include "rtl/FastPath.h"

namespace rtl {

// From this size on PrepareToFill asks for the pages.
constexpr size_t kPrepareToFillFrom = 256 * 1024;
// From this size on it also asks for large pages.
constexpr size_t kLargePagesFrom = 4 * 1024 * 1024;

// Readies the Size bytes at Block, which the caller owns and is about to
// write, for their first writes (design note 1); the bytes are not
// changed. Never raises.
void PrepareToFill(void* Block, size_t Size) noexcept;

// Advises the system of the first writes to come at the Size bytes at Block
// (design note 1), with no size threshold, test or switch of its own: the
// whole pages inside the range are asked for in one request and, with
// LargePages, the whole 2 MiB units inside it are advised for large pages
// first. A range whose ends fall inside pages leaves those pages alone.
// Advice only: the bytes stay as they are, and a system that refuses it (or
// knows none) maps the pages on their first touch as before. For
// PrepareToFill and for owners of blocks taken from the system directly
// (os::MapAlignedBlock). Never raises.
void AdviseFirstWrites(void* Block, size_t Size, bool LargePages) noexcept;

// The largest block KeepTextBlock keeps.
constexpr size_t kKeepTextUpTo = 16 * 1024 * 1024;

// Takes the block of Text, which its owner gives up, to keep for the next
// large text (design note 2): a block of kPrepareToFillFrom to kKeepTextUpTo
// bytes of room, larger than the one kept (which goes back to the heap).
// Text is left empty either way. Never raises.
void KeepTextBlock(std::string& Text) noexcept;

// Gives Text the kept block when it has room for Size bytes and Text has
// less; the block is emptied and Text's own goes back to the heap. False
// (Text unchanged) when none fits. Never raises.
bool TakeTextBlock(std::string& Text, size_t Size) noexcept;

// The keeper of the blocks given up (design notes 2 and 3) is process-wide
// state of the engine's start-up: made by CreateMemoryKeeper, freed with the
// blocks it holds (each back through its Release) by FreeMemoryKeeper, which
// the engine's stop calls before it frees the memory manager whose blocks
// the keeper may hold. Without a keeper (before the start, after the stop, a
// program of the platform alone) nothing is kept: every block goes back at
// once. Neither raises but for the allocation's failure; call them while no
// other thread gives up or takes a block.
void CreateMemoryKeeper();
void FreeMemoryKeeper() noexcept;
// The bytes of room the keeper holds in both slots; 0 without one.
size_t KeptBytes() noexcept;

// A keeper for a scope, for a program of the platform alone (its tests).
class MemoryKeeperScope {
 public:
  MemoryKeeperScope() { CreateMemoryKeeper(); }
  ~MemoryKeeperScope() { FreeMemoryKeeper(); }
  MemoryKeeperScope(const MemoryKeeperScope&) = delete;
  MemoryKeeperScope& operator=(const MemoryKeeperScope&) = delete;
};

// Gives a block back to its owner's heap; never raises.
using TBlockRelease = void (*)(void* Block) noexcept;

// Takes Block (Room bytes), which its owner gives up, to keep for the next
// TakeBlock of the same Release (design note 3); a block outside
// kPrepareToFillFrom to kKeepTextUpTo bytes, or no larger than the one
// kept, goes back through Release at once. Never raises.
void KeepBlock(void* Block, size_t Room, TBlockRelease Release) noexcept;

// The kept block of Release's kind when it has room for Size bytes (its
// room in Room), no longer kept; nullptr when none fits. Never raises.
void* TakeBlock(size_t Size, size_t& Room, TBlockRelease Release) noexcept;

namespace fastpath {
// Whether PrepareToFill asks the system for anything (design note 1): on
// unless a test compares the plain road (the faults) with the prepared one.
extern FastPath PrepareToFill;
// Whether given-up blocks are kept (design notes 2 and 3): on unless a test
// compares the plain road (every block back to its heap) with the kept one.
extern FastPath KeepTextBlocks;
}  // namespace fastpath

}  // namespace rtl
