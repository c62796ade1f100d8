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
#pragma once

#include <atomic>
#include <cstddef>

namespace rtl {

// From this size on PrepareToFill asks for the pages.
constexpr size_t kPrepareToFillFrom = 256 * 1024;
// From this size on it also asks for large pages.
constexpr size_t kLargePagesFrom = 4 * 1024 * 1024;

// Readies the Size bytes at Block, which the caller owns and is about to
// write, for their first writes (design note 1); the bytes are not
// changed. Never raises.
void PrepareToFill(void* Block, size_t Size) noexcept;

// Whether PrepareToFill asks the system for anything: true unless a test
// compares the plain road (the faults) with the prepared one.
std::atomic<bool>& PrepareToFillEnabled() noexcept;

}  // namespace rtl
