// What the sources of the disk table data share and nobody else uses
// (VEXDiskTableData.cpp and its VEXDiskTableData<Concern>.cpp siblings);
// not part of the table data's interface, which is VEXDiskTableData.h.
#pragma once

#include <cstdint>

#include "foundation/compression/VEXCompression.h"
#include "storage/disk/VEXDiskPageManager.h"

namespace vex {

// The sizes an internal file's header gives, checked before anything is
// allocated for them (30388). The metadata's load and the most-updated
// data's load (the TSizeCheck of TVEXInternalDBTransactedAccessFile::
// ReadWholeFile) both check with it.
void CheckInternalFileSizes(TVEXDiskPageManager& Pages, int32_t StoredSize, int32_t ContentSize,
                            TVEXCompressionAlgorithm Algorithm);

}  // namespace vex
