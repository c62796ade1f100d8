/*
 * Keeps the BLOB values of an in-memory table as blocks in a registry keyed by 32-bit handles, and
 * reads and writes those handles in the record buffers. SetFields must run first, since every
 * buffer operation finds a field's offset through FFields and ignores fields not listed there.
 * Writers build a block with MakeBlock, register it with Add and put the handle in a buffer with
 * SetHandle. Stored-record counts rise and fall through AddStoredRefs and ReleaseStoredRefs, which
 * read the handles out of a whole record image. Both stream helpers here wrap a stream that is
 * already built.
 */
#include "storage/memory/VEXMemBlobBlocks.h"

#include <cstring>

#include "foundation/VEXExcept.h"
#include "foundation/VEXMemory.h"
#include "foundation/VEXTypes.h"
#include "foundation/value/VEXConverts.h"
#include "storage/VEXMetaDefCollections.h"
#include "storage/VEXSeams.h"

namespace vex {

void TVEXMemoryBlobBlocks::SetFields(const TVEXFieldDefs& FieldDefs) {
  FFields.clear();
  for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
    const TVEXFieldDef* def = FieldDefs.GetDef(i);
    // Only BLOB-typed fields are kept, with the field's position in FieldDefs as its number, so
    // HasBlobFields is false for a table without BLOBs.
    if (IsBLOBBaseFieldType(def->BaseFieldType)) FFields.push_back({i, def->MemoryOffset});
  }
}

const TVEXMemoryBlobBlocks::TField* TVEXMemoryBlobBlocks::FieldOf(int32_t FieldNo) const {
  // A linear search, since a table has few BLOB fields; a field number that is not a BLOB field
  // gives nullptr.
  for (const TField& field : FFields)
    if (field.FieldNo == FieldNo) return &field;
  return nullptr;
}

TVEXMemBlock TVEXMemoryBlobBlocks::MakeBlock(int32_t NumBlocks, int64_t UncompressedSize,
                                             const uint8_t* Data, int64_t CompressedSize) {
  TVEXMemBlock block = TVEXMemBlock::GetMem(kBlockHeaderSize + CompressedSize);
  auto* p = block.As<uint8_t>();
  // Header bytes 0..3 hold NumBlocks and bytes 4..11 hold UncompressedSize. With CompressedSize
  // 100 the block is 112 bytes, and the payload starts at byte 12.
  std::memcpy(p, &NumBlocks, 4);
  std::memcpy(p + 4, &UncompressedSize, 8);
  // An empty payload copies nothing, so Data may be null when CompressedSize is 0.
  if (CompressedSize > 0)
    std::memcpy(p + kBlockHeaderSize, Data, static_cast<size_t>(CompressedSize));
  return block;
}

uint32_t TVEXMemoryBlobBlocks::Add(TVEXMemBlock Block) {
  // Note 2: 0 means none, and a handle still registered is skipped.
  do {
    ++FLastHandle;
  } while (FLastHandle == 0 || FBlocks.contains(FLastHandle));
  FBlocks.emplace(FLastHandle, TEntry{std::move(Block), 0});
  return FLastHandle;
}

const uint8_t* TVEXMemoryBlobBlocks::Find(uint32_t Handle) const {
  auto it = FBlocks.find(Handle);
  return it == FBlocks.end() ? nullptr : it->second.Block.As<uint8_t>();
}

int32_t TVEXMemoryBlobBlocks::StoredRefs(uint32_t Handle) const {
  auto it = FBlocks.find(Handle);
  return it == FBlocks.end() ? 0 : it->second.StoredRefs;
}

uint32_t TVEXMemoryBlobBlocks::HandleOf(const uint8_t* RecordBuffer, int32_t FieldNo) const {
  const TField* field = FieldOf(FieldNo);
  // A field whose null bit is set answers 0 without reading its bytes, so its stale handle bytes
  // are never followed.
  if (field == nullptr || RecordBuffer == nullptr || GetBitFromBuffer(FieldNo, RecordBuffer))
    return 0;
  uint32_t handle;
  std::memcpy(&handle, RecordBuffer + field->Offset, sizeof(handle));
  return handle;
}

void TVEXMemoryBlobBlocks::SetHandle(uint8_t* RecordBuffer, int32_t FieldNo,
                                     uint32_t Handle) const {
  const TField* field = FieldOf(FieldNo);
  if (field == nullptr) return;
  // All 10 bytes of the field are cleared before the 4-byte handle goes in, which keeps the other
  // 6 bytes at 0.
  std::memset(RecordBuffer + field->Offset, 0, 10);
  std::memcpy(RecordBuffer + field->Offset, &Handle, sizeof(Handle));
  SetBitInBuffer(Handle == 0, FieldNo, RecordBuffer);
}

void TVEXMemoryBlobBlocks::ReleaseIfUnstored(uint32_t Handle) {
  auto it = FBlocks.find(Handle);
  // Handle 0 is never registered, so releasing 0 does nothing, and a block that a stored record
  // still names is kept.
  if (it != FBlocks.end() && it->second.StoredRefs == 0) FBlocks.erase(it);
}

void TVEXMemoryBlobBlocks::CheckHandles(const uint8_t* RecordBuffer, int32_t ErrorCode) const {
  for (const TField& field : FFields) {
    const uint32_t handle = HandleOf(RecordBuffer, field.FieldNo);
    // A null field or a handle of 0 passes; only a non-zero handle with no block raises.
    if (handle != 0 && !FBlocks.contains(handle)) RaiseNilPointer(ErrorCode);
  }
}

void TVEXMemoryBlobBlocks::AddStoredRefs(const uint8_t* RecordBuffer) {
  for (const TField& field : FFields) {
    auto it = FBlocks.find(HandleOf(RecordBuffer, field.FieldNo));
    // A record naming the same block in two fields counts it twice, and ReleaseStoredRefs then
    // drops it twice.
    if (it != FBlocks.end()) ++it->second.StoredRefs;
  }
}

void TVEXMemoryBlobBlocks::ReleaseStoredRefs(const uint8_t* RecordBuffer) {
  for (const TField& field : FFields) {
    auto it = FBlocks.find(HandleOf(RecordBuffer, field.FieldNo));
    // A handle that is missing or already at zero is skipped, so the count never goes below zero.
    if (it == FBlocks.end() || it->second.StoredRefs == 0) continue;
    if (--it->second.StoredRefs == 0) FBlocks.erase(it);
  }
}

void TVEXMemoryBlobBlocks::ReleaseStored() {
  // Blocks with a stored count of zero are not touched here.
  std::erase_if(FBlocks, [](const auto& item) { return item.second.StoredRefs > 0; });
}

// The unique_ptr base is listed first, so it takes ownership of the carrier before
// TVEXCompressedBLOBStream binds to it, and it is destroyed after that stream.
TVEXOwningCompressedBLOBStream::TVEXOwningCompressedBLOBStream(
    std::unique_ptr<TVEXStream> Carrier, const TVEXBLOBDescriptor& BLOBDescriptor, bool ToCreate)
    : std::unique_ptr<TVEXStream>(std::move(Carrier)),
      TVEXCompressedBLOBStream(*static_cast<std::unique_ptr<TVEXStream>&>(*this), BLOBDescriptor,
                               ToCreate) {}

std::unique_ptr<TVEXStream> MakeEngineBLOBStream(std::unique_ptr<TVEXStream> Stream,
                                                 TVEXCursor& Cursor, TVEXBLOBOpenMode OpenMode,
                                                 int32_t FieldNo) {
  TVEXBLOBStreamFactory* factory = BLOBStreamFactory();
  // Without an installed factory the caller gets the compressed stream itself, unwrapped.
  if (factory == nullptr) return Stream;
  return factory->CreateBLOBStream(std::move(Stream), Cursor, OpenMode, FieldNo);
}

}  // namespace vex
