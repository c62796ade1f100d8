// The disk table data's BLOB fields (VEXDiskTableData.h): the streams that
// read and write a BLOB field of a record buffer, a bound INSERT parameter,
// and the direct access to a field's stored blocks. Its lock: as
// VEXDiskTableData.cpp says.
#include <cstdint>
#include <memory>
#include <utility>

#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXStream.h"
#include "foundation/compression/VEXCompressedBLOBStream.h"
#include "foundation/value/VEXConverts.h"
#include "storage/VEXSeams.h"
#include "storage/disk/VEXDiskTableData.h"

namespace vex {

namespace {

// A compressed BLOB stream that owns the stream carrying it. The carrier
// holds the stored bytes in memory as the record buffer's cache entry holds
// them (TVEXBytesStream), so opening a value for reading and closing a
// written one move them instead of copying: a large value is then in memory
// once, where a carrier of its own (kept in a scratch file past a size)
// made the bytes pass through it on top of the cache entry.
struct TVEXCarrier {
  std::unique_ptr<TVEXBytesStream> FCarrier;
};
class TVEXOwningBLOBStream final : private TVEXCarrier, public TVEXCompressedBLOBStream {
 public:
  TVEXOwningBLOBStream(std::unique_ptr<TVEXBytesStream> Carrier,
                       const TVEXBLOBDescriptor& Descriptor, bool ToCreate)
      : TVEXCarrier{std::move(Carrier)},
        TVEXCompressedBLOBStream(*FCarrier, Descriptor, ToCreate) {}
  TVEXBytesStream& Carrier() { return *FCarrier; }
};

bool IsNullInRecord(const uint8_t* RecordBuffer, int32_t FieldNo) {
  return (RecordBuffer[FieldNo / 8] >> (FieldNo % 8)) & 1;
}

}  // namespace

void TVEXDiskTableData::ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) {
  ClearBLOBFieldsInRecordBuffer(Buffer);
}

void TVEXDiskTableData::WriteBLOBFieldToRecordBuffer(TVEXCursor& Cursor, int32_t FieldNo,
                                                     TVEXStream& BLOBStream) {
  auto* compressed = dynamic_cast<TVEXCompressedBLOBStream*>(&BLOBStream);
  // A stream the BLOB stream factory took over is reached through its access;
  // its users mark the outer stream modified.
  auto* access = dynamic_cast<TVEXBLOBStreamAccess*>(&BLOBStream);
  if (compressed == nullptr && access != nullptr) {
    compressed = dynamic_cast<TVEXCompressedBLOBStream*>(&access->TemporaryStream());
    if (compressed != nullptr && BLOBStream.Modified()) compressed->SetModified(true);
  }
  if (compressed == nullptr) throw EVEXException(20149, "Stream is not a BLOB stream");
  // The stream is being closed: its bytes move into the record buffer.
  if (auto* owning = dynamic_cast<TVEXOwningBLOBStream*>(compressed)) {
    FBlobManager->AdoptBlobFromStream(Cursor.CurrentRecordBuffer(), FieldNo, *owning,
                                      owning->Carrier());
    return;
  }
  FBlobManager->CopyBlobFromStreamToRecordBuffer(Cursor.CurrentRecordBuffer(), FieldNo,
                                                 *compressed);
}

void TVEXDiskTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
  if (FBlobManager) FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
}

void TVEXDiskTableData::ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
  TVEXLockGuard lock(DatabaseLock());
  if (!FFieldManager || !FBlobManager || !FFieldManager->BlobFieldsPresent()) return;
  const TVEXFieldDefs& fields = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    if (IsBLOBBaseFieldType(fields.GetDef(i)->BaseFieldType))
      FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, i, true);
  }
}

std::unique_ptr<TVEXStream> TVEXDiskTableData::InternalCreateBlobStream(TVEXCursor& Cursor,
                                                                        bool /*ToInsert*/,
                                                                        int32_t FieldNo,
                                                                        TVEXBLOBOpenMode OpenMode) {
  const TVEXFieldDef* field = FFieldManager->FieldDefs().GetDef(FieldNo);
  TVEXBLOBDescriptor descriptor{};
  descriptor.CompressionAlgorithm = field->BLOBCompressionAlgorithm;
  descriptor.CompressionMode = field->BLOBCompressionMode;
  descriptor.BlockSize = field->BLOBBlockSize;
  if (descriptor.BlockSize == 0) throw EVEXException(20149, "Stream block size = 0 is not allowed");
  descriptor.StartPosition = 0;
  auto carrier = std::make_unique<TVEXBytesStream>();
  uint8_t* record = Cursor.CurrentRecordBuffer();
  std::unique_ptr<TVEXStream> blob;
  if (OpenMode == bomWrite || record == nullptr || IsNullInRecord(record, FieldNo)) {
    descriptor.NumBlocks = 0;
    descriptor.UncompressedSize = 0;
    blob = std::make_unique<TVEXOwningBLOBStream>(std::move(carrier), descriptor, true);
  } else {
    ScopeFailure dropCache([this, record, FieldNo]() VEX_REQUIRES(DatabaseLockName) {
      FBlobManager->ClearBlobInRecordBuffer(record, FieldNo, true);
    });
    FBlobManager->TakeBlobFromRecordBuffer(Cursor.GetSessionID(), record, FieldNo, descriptor,
                                           *carrier);
    if (descriptor.UncompressedSize < 0) throw EVEXException(20248, "Invalid blob field size");
    blob = std::make_unique<TVEXOwningBLOBStream>(std::move(carrier), descriptor, false);
  }
  if (TVEXBLOBStreamFactory* factory = BLOBStreamFactory())
    return factory->CreateBLOBStream(std::move(blob), Cursor, OpenMode, FieldNo);
  return blob;
}

bool TVEXDiskTableData::BindBLOBField(TVEXCursor& Cursor, int32_t FieldNo, const uint8_t* Data,
                                      int64_t Count) {
  uint8_t* record = Cursor.CurrentRecordBuffer();
  if (record == nullptr || FBlobManager == nullptr) return false;
  // A field the stream would refuse (no block size) keeps the stream's road
  // and its error.
  if (FFieldManager->FieldDefs().GetDef(FieldNo)->BLOBBlockSize == 0) return false;
  return FBlobManager->BindBlob(record, FieldNo, Data, Count);
}

void TVEXDiskTableData::GetDirectBlobData(TVEXCursor& Cursor, int32_t FieldNo,
                                          uint8_t* RecordBuffer,
                                          TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                          uint8_t*& pBlobData) {
  TVEXBLOBDescriptor descriptor{};
  const uint8_t* data = nullptr;
  int64_t compressedSize = 0;
  FBlobManager->GetDirectBlobInfoFromRecordBuffer(Cursor.GetSessionID(), RecordBuffer, FieldNo,
                                                  descriptor, data, compressedSize);
  BLOBDescriptor.NumBlocks = static_cast<int32_t>(descriptor.NumBlocks);
  BLOBDescriptor.UncompressedSize = descriptor.UncompressedSize;
  BLOBDescriptor.CompressedSize = compressedSize;
  pBlobData = const_cast<uint8_t*>(data);
}

bool TVEXDiskTableData::ReadDirectBlobPieces(TVEXCursor& Cursor, int32_t FieldNo,
                                             uint8_t* RecordBuffer, TVEXBlobPieceSink& Sink) {
  return FBlobManager->ReadDirectBlobPieces(Cursor.GetSessionID(), RecordBuffer, FieldNo, Sink);
}

void TVEXDiskTableData::SetDirectBlobData(TVEXCursor& /*Cursor*/, int32_t FieldNo,
                                          uint8_t* RecordBuffer,
                                          TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                          uint8_t*& pBlobData) {
  TVEXBLOBDescriptor descriptor{};
  descriptor.NumBlocks = BLOBDescriptor.NumBlocks;
  descriptor.UncompressedSize = BLOBDescriptor.UncompressedSize;
  FBlobManager->SetDirectBlobInfoFromRecordBuffer(RecordBuffer, FieldNo, descriptor, pBlobData,
                                                  BLOBDescriptor.CompressedSize);
}

void TVEXDiskTableData::FreeDirectBlobData(TVEXCursor& /*Cursor*/, int32_t FieldNo,
                                           uint8_t* RecordBuffer,
                                           TVEXPartialTemporaryBLOBDescriptor& /*BLOBDescriptor*/,
                                           uint8_t*& pBlobData) {
  FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
  pBlobData = nullptr;
}

}  // namespace vex
