// Blocks of address space taken from the system directly, aligned to their
// own size, for allocators that carve them up themselves.
//
// Threads: any thread may call these; they keep no state.
#pragma once

#include <cstddef>

namespace os {

// Size bytes of zeroed memory at an address that is a multiple of Size (a
// power of two, at least the system's page size), advised for large pages
// and asked for in one request (LargePages; both advice only: a system
// without them maps the pages on first touch as usual); nullptr when the
// system refuses the mapping. Never raises.
void* MapAlignedBlock(size_t Size, bool LargePages) noexcept;

// Gives back a block of MapAlignedBlock (its size as asked). Never raises.
void UnmapBlock(void* Block, size_t Size) noexcept;

}  // namespace os
