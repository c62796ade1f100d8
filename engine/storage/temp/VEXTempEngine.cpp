#include "storage/temp/VEXTempEngine.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXMemory.h"
#include "foundation/VEXTypes.h"
#include "foundation/value/VEXConverts.h"
#include "rtl/FreshMemory.h"
#include "storage/VEXSeams.h"
#include "storage/memory/VEXMemBlobBlocks.h"
#include "storage/memory/VEXMemEngine.h"
#include "storage/memory/VEXMemEngineSupport.h"

namespace vex {

namespace {
// From this size on a value goes to the BLOB stream's file (design note 6 of
// VEXTempEngine.h).
constexpr int64_t kBLOBFileFrom = 64 * 1024;
// Up to this size of the whole stream a large value stays in memory (design
// note 6 of VEXTempEngine.h): the largest block rtl's keeper keeps.
constexpr int64_t kBLOBMemoryUpTo = static_cast<int64_t>(rtl::kKeepTextUpTo);
constexpr const char* kSeekMessage = "Cannot set stream position to %d. Position = %d, Size = %d";
constexpr const char* kReadMessage =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
constexpr const char* kWriteMessage =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

void SeekOrRaise(rtl::TStream& Stream, int64_t Position, int32_t Code) {
  const int64_t before = Stream.Position();
  if (Stream.Seek(Position, rtl::soFromBeginning) != Position)
    throw EVEXException(Code, kSeekMessage, Position, before, Stream.GetSize());
}

// A stored value of the table's BLOB file seen as a stream of its own, for
// reading: its bytes are read from the file where they lie when asked for,
// not copied out first. Writes write nothing (the stream it carries is
// opened for reading, which refuses them before). Once the table's BLOB
// file is replaced or gone it reads nothing.
class TVEXBLOBFileWindow final : public TVEXStream {
 public:
  TVEXBLOBFileWindow(const TVEXTemporaryTableData& Table, int64_t Start, int64_t Size)
      : FTable(Table), FGeneration(Table.BLOBFileGeneration()), FStart(Start), FSize(Size) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    TVEXStream* file = FTable.BLOBFileGeneration() == FGeneration ? FTable.BLOBFile() : nullptr;
    if (file == nullptr || Count < 1 || FPosition >= FSize) return 0;
    const auto n = static_cast<int32_t>(std::min<int64_t>(Count, FSize - FPosition));
    if (file->Seek(FStart + FPosition, rtl::soFromBeginning) != FStart + FPosition) return 0;
    const int32_t done = file->Read(Buffer, n);
    if (done > 0) FPosition += done;
    return done;
  }
  std::span<const uint8_t> HeldBytes(int64_t From, int64_t Count) override {
    TVEXStream* file = FTable.BLOBFileGeneration() == FGeneration ? FTable.BLOBFile() : nullptr;
    if (file == nullptr || !RangeWithin(From, Count, FSize)) return {};
    return file->HeldBytes(FStart + From, Count);
  }
  int32_t Write(const void* /*Buffer*/, int32_t /*Count*/) override { return 0; }
  int64_t Seek(int64_t Offset, rtl::TSeekOrigin Origin) override {
    const int64_t base = Origin == rtl::soFromBeginning ? 0
                         : Origin == rtl::soFromCurrent ? FPosition
                                                        : FSize;
    int64_t target = 0;
    if (!__builtin_add_overflow(base, Offset, &target) && target >= 0) FPosition = target;
    return FPosition;
  }
  void SetSize(int64_t /*NewSize*/) override {}
  int64_t GetSize() override { return FSize; }

 private:
  const TVEXTemporaryTableData& FTable;
  uint64_t FGeneration;
  int64_t FStart;
  int64_t FSize;
  int64_t FPosition = 0;
};

}  // namespace

TVEXTemporaryTableData::TVEXTemporaryTableData(TVEXDatabaseData* aDatabaseData,
                                               int32_t RecordsPerPage, int32_t AllocRecordsBy)
    : TVEXInProcessTableData(aDatabaseData, nullptr),
      FRecordsPerPage(RecordsPerPage),
      FAllocRecordsBy(AllocRecordsBy) {}

TVEXTemporaryTableData::~TVEXTemporaryTableData() {
  FreeStorage([this] {
    // The stream's block goes to the next result's large value (design
    // note at AppendBLOBDescriptor).
    if (auto* scratch = dynamic_cast<TVEXTemporaryStream*>(FBLOBFile.get());
        scratch != nullptr && scratch->InMemory())
      scratch->MemoryStream()->GiveUpBlock();
    FBLOBFile.reset();
    ++FBLOBFileGeneration;
  });
}

TVEXStream& TVEXTemporaryTableData::BlobFile(int32_t ErrorCode) const {
  if (FBLOBFile == nullptr) RaiseNilPointer(ErrorCode);
  return *FBLOBFile;
}

void TVEXTemporaryTableData::CreateRecordManager() {
  FRecordManager.reset();
  FRecordManager = std::make_unique<TVEXTemporaryRecordManager>(
      GetRecordBufferSize(), FRecordsPerPage, FAllocRecordsBy, DisableTempFiles());
}

void TVEXTemporaryTableData::RecreateBLOBFile() {
  std::unique_ptr<TVEXStream> old = std::move(FBLOBFile);
  ++FBLOBFileGeneration;
  if (!FFieldManager || !FFieldManager->BlobFieldsPresent()) return;
  if (DisableTempFiles()) {
    FBLOBFile = std::make_unique<TVEXMemoryStream>(nullptr, 1048576);
    return;
  }
  // Design note 7 of VEXTempEngine.h.
  auto* scratch = dynamic_cast<TVEXTemporaryStream*>(old.get());
  if (scratch != nullptr && scratch->MemoryStream() != nullptr &&
      scratch->MemoryStream()->AllocatedBufferSize() <= kBLOBMemoryUpTo &&
      scratch->EmptyInMemory() && fastpath::KeepBLOBBlock.Take()) {
    FBLOBFile = std::move(old);
    return;
  }
  if (scratch != nullptr && scratch->InMemory()) scratch->MemoryStream()->GiveUpBlock();
  FBLOBFile = std::make_unique<TVEXTemporaryStream>(false);
}

void TVEXTemporaryTableData::CreateTable(TVEXCursor* Cursor, TVEXFieldDefs& FieldDefs,
                                         TVEXIndexDefs& IndexDefs,
                                         TVEXConstraintDefs& ConstraintDefs) {
  if (FieldDefs.Count() == 0)
    throw EVEXException(10132, "Error creating table - no fields were specified");
  if (Cursor != nullptr) {
    SetTableName(Cursor->TableName());
    SetDisableTempFiles(Cursor->DisableTempFiles());
  }
  // The old index objects name the old pages.
  FIndexManager.reset();
  ReplacePageManager(
      std::make_unique<TVEXTemporaryPageManager>(DisableTempFiles(), &DatabaseLock()));
  BuildTable(Cursor, FieldDefs, IndexDefs, ConstraintDefs,
             [this]() VEX_REQUIRES(DatabaseLockName) { RecreateBLOBFile(); });
}

void TVEXTemporaryTableData::EmptyTable(TVEXCursor* /*Cursor*/) {
  // The old values go with the stream; an emptied table takes new ones.
  RecreateBLOBFile();
  TVEXTableData::EmptyTable(nullptr);
  if (FRecordManager) FRecordManager->Empty(kSystemSessionID);
  if (OwnedPageManager() != nullptr) OwnedPageManager()->ApplyChanges(kSystemSessionID);
}

int64_t TVEXTemporaryTableData::GetBitmapRecNoByRecordID(TVEXPageItemID RecordID) {
  return TVEXTemporaryRecordManager::NumberOf(RecordID);
}

TVEXPageItemID TVEXTemporaryTableData::GetRecordIDByBitmapRecNo(int64_t RecNo) {
  return TVEXTemporaryRecordManager::IDOf(RecNo);
}

// --- BLOBs ------------------------------------------------------------------

int64_t TVEXTemporaryTableData::OffsetOf(const uint8_t* RecordBuffer, int32_t FieldNo) const {
  int64_t offset;
  std::memcpy(&offset, RecordBuffer + FFieldManager->FieldDefs().GetDef(FieldNo)->MemoryOffset,
              sizeof(offset));
  return offset;
}

void TVEXTemporaryTableData::SetOffset(uint8_t* RecordBuffer, int32_t FieldNo, int64_t Offset,
                                       bool IsNull) const {
  std::memcpy(RecordBuffer + FFieldManager->FieldDefs().GetDef(FieldNo)->MemoryOffset, &Offset,
              sizeof(Offset));
  SetBitInBuffer(IsNull, FieldNo, RecordBuffer);
}

int64_t TVEXTemporaryTableData::AppendBLOB(const TVEXPartialTemporaryBLOBDescriptor& Descriptor,
                                           const uint8_t* Data, int32_t SeekCode,
                                           int32_t WriteCode) {
  const int64_t offset = AppendBLOBDescriptor(Descriptor, SeekCode, WriteCode);
  enginesupport::WriteWholeBuffer(*FBLOBFile, Data, Descriptor.CompressedSize, WriteCode);
  return offset;
}

int64_t TVEXTemporaryTableData::AppendBLOBDescriptor(
    const TVEXPartialTemporaryBLOBDescriptor& Descriptor, int32_t SeekCode, int32_t WriteCode) {
  // Design note 6 of VEXTempEngine.h.
  if (Descriptor.CompressedSize >= kBLOBFileFrom) {
    if (auto* scratch = dynamic_cast<TVEXTemporaryStream*>(FBLOBFile.get());
        scratch != nullptr && scratch->InMemory()) {
      const int64_t reach = scratch->GetSize() + kBLOBDescriptorSize + Descriptor.CompressedSize;
      if (reach <= kBLOBMemoryUpTo && fastpath::LargeBLOBsInMemory.Take() &&
          scratch->MemoryStream()->Reserve(reach)) {
        if (scratch->MemoryLimit() < reach) scratch->SetMemoryLimit(static_cast<int32_t>(reach));
      } else {
        scratch->SetMemoryLimit(0);
      }
    }
  }
  TVEXStream& stream = *FBLOBFile;
  const int64_t offset = stream.GetSize();
  SeekOrRaise(stream, offset, SeekCode);
  // docs/file-formats.md, "Temporary BLOB stream".
  uint8_t header[kBLOBDescriptorSize];
  std::memcpy(header, &Descriptor.NumBlocks, 4);
  std::memcpy(header + 4, &Descriptor.UncompressedSize, 8);
  std::memcpy(header + 12, &Descriptor.CompressedSize, 8);
  const int32_t put = stream.Write(header, kBLOBDescriptorSize);
  if (put != kBLOBDescriptorSize)
    throw EVEXException(WriteCode, kWriteMessage, offset, stream.GetSize(), kBLOBDescriptorSize,
                        put);
  return offset;
}

TVEXPartialTemporaryBLOBDescriptor TVEXTemporaryTableData::ReadDescriptor(int64_t Offset,
                                                                          int32_t SeekCode,
                                                                          int32_t ReadCode) {
  TVEXStream& stream = *FBLOBFile;
  if (Offset < 0 || Offset > stream.GetSize())
    throw EVEXException(SeekCode, kSeekMessage, Offset, stream.Position(), stream.GetSize());
  SeekOrRaise(stream, Offset, SeekCode);
  uint8_t header[kBLOBDescriptorSize];
  const int32_t got = stream.Read(header, kBLOBDescriptorSize);
  if (got != kBLOBDescriptorSize)
    throw EVEXException(ReadCode, kReadMessage, Offset, stream.GetSize(), kBLOBDescriptorSize, got);
  TVEXPartialTemporaryBLOBDescriptor descriptor;
  std::memcpy(&descriptor.NumBlocks, header, 4);
  std::memcpy(&descriptor.UncompressedSize, header + 4, 8);
  std::memcpy(&descriptor.CompressedSize, header + 12, 8);
  // A damaged offset must not make us allocate or read beyond the stream.
  CheckStreamHolds(stream, descriptor.CompressedSize, ReadCode);
  return descriptor;
}

void TVEXTemporaryTableData::WriteBLOBFieldToRecordBuffer(TVEXCursor& Cursor, int32_t FieldNo,
                                                          TVEXStream& BLOBStream) {
  BlobFile(10144);
  if (!BLOBStream.Modified()) return;
  uint8_t* buffer = Cursor.CurrentRecordBuffer();
  if (buffer == nullptr) RaiseNilPointer(10135);
  if (BLOBStream.GetSize() == 0) {
    SetOffset(buffer, FieldNo, 0, true);
    return;
  }
  TVEXCompressedBLOBStream& compressed = CompressedBLOBStreamOf(BLOBStream, 10144);
  const std::vector<uint8_t> bytes =
      enginesupport::ReadWholeStream(compressed.CompressedStream(), 10142);
  TVEXPartialTemporaryBLOBDescriptor descriptor;
  descriptor.NumBlocks = static_cast<int32_t>(compressed.BLOBDescriptor().NumBlocks);
  descriptor.UncompressedSize = compressed.GetSize();
  descriptor.CompressedSize = static_cast<int64_t>(bytes.size());
  // Never in place (design note 1): the value goes to the end.
  const int64_t offset = AppendBLOB(descriptor, bytes.data(), 10422, 10145);
  SetOffset(buffer, FieldNo, offset, false);
}

std::unique_ptr<TVEXStream> TVEXTemporaryTableData::InternalCreateBlobStream(
    TVEXCursor& Cursor, bool ToInsert, int32_t FieldNo, TVEXBLOBOpenMode OpenMode) {
  BlobFile(10140);
  TVEXBLOBDescriptor descriptor = NewBLOBDescriptor(FieldNo, 10140);
  // Design note: a value opened for reading is read from the BLOB file
  // where it lies, through a window on its bytes (TVEXBLOBFileWindow), not
  // copied into a carrier of its own: read into a buffer and written from
  // there into a scratch stream, a large value of a query's result went
  // through memory twice and through a file once more before its reader had
  // its first byte. The reader sees the same bytes, sizes included (the
  // window's size is the value's stored size). A stream opened for writing
  // keeps a carrier of its own, as a write never changes a stored value.
  const uint8_t* buffer = Cursor.CurrentRecordBuffer();
  const bool empty =
      ToInsert || OpenMode == bomWrite || buffer == nullptr || GetBitFromBuffer(FieldNo, buffer);
  std::unique_ptr<TVEXStream> carrier;
  if (empty) {
    carrier = std::make_unique<TVEXBytesStream>();
  } else {
    const TVEXPartialTemporaryBLOBDescriptor stored =
        ReadDescriptor(OffsetOf(buffer, FieldNo), 10141, 10142);
    const int64_t start = FBLOBFile->Position();
    if (OpenMode == bomRead) {
      carrier = std::make_unique<TVEXBLOBFileWindow>(*this, start, stored.CompressedSize);
    } else {
      auto bytes = std::make_unique<TVEXBytesStream>();
      bytes->Bytes().resize(static_cast<size_t>(stored.CompressedSize));
      int64_t done = 0;
      while (done < stored.CompressedSize) {
        const auto want =
            static_cast<int32_t>(std::min<int64_t>(stored.CompressedSize - done, 1 << 30));
        const int32_t got = FBLOBFile->Read(bytes->Bytes().data() + done, want);
        if (got <= 0) break;
        done += got;
      }
      if (done != stored.CompressedSize)
        throw EVEXException(10142, kReadMessage, FBLOBFile->Position(), FBLOBFile->GetSize(),
                            stored.CompressedSize, done);
      carrier = std::move(bytes);
    }
    descriptor.NumBlocks = stored.NumBlocks;
    descriptor.UncompressedSize = stored.UncompressedSize;
  }
  auto stream =
      std::make_unique<TVEXOwningCompressedBLOBStream>(std::move(carrier), descriptor, empty);
  return MakeEngineBLOBStream(std::move(stream), Cursor, OpenMode, FieldNo);
}

void TVEXTemporaryTableData::GetDirectBlobData(TVEXCursor& /*Cursor*/, int32_t FieldNo,
                                               uint8_t* RecordBuffer,
                                               TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                               uint8_t*& pBlobData) {
  BLOBDescriptor = {};
  pBlobData = nullptr;
  if (RecordBuffer == nullptr || GetBitFromBuffer(FieldNo, RecordBuffer)) return;
  BlobFile(10509);
  const int64_t position = FBLOBFile->Position();
  ScopeExit back([&] { FBLOBFile->Seek(position, rtl::soFromBeginning); });
  BLOBDescriptor = ReadDescriptor(OffsetOf(RecordBuffer, FieldNo), 10509, 10510);
  if (BLOBDescriptor.CompressedSize == 0) return;
  TVEXMemBlock data = TVEXMemBlock::GetMem(BLOBDescriptor.CompressedSize);
  ReadStreamChecked(data.Get(), static_cast<int32_t>(BLOBDescriptor.CompressedSize), *FBLOBFile,
                    10510);
  pBlobData = static_cast<uint8_t*>(data.Release());
}

void TVEXTemporaryTableData::SetDirectBlobData(TVEXCursor& /*Cursor*/, int32_t FieldNo,
                                               uint8_t* RecordBuffer,
                                               TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                               uint8_t*& pBlobData) {
  BlobFile(10506);
  if (RecordBuffer == nullptr) RaiseNilPointer(10506);
  if (BLOBDescriptor.UncompressedSize == 0) {
    SetOffset(RecordBuffer, FieldNo, 0, true);
    return;
  }
  if (BLOBDescriptor.CompressedSize > 0 && pBlobData == nullptr) RaiseNilPointer(10506);
  const int64_t offset = AppendBLOB(BLOBDescriptor, pBlobData, 10507, 10508);
  SetOffset(RecordBuffer, FieldNo, offset, false);
}

namespace {

// Appends a value to the BLOB stream as AppendBLOB does, its bytes as they
// come; Finish points the field at it (SetDirectBlobData's outcome). A copy
// that fails part way leaves a tail no record refers to, as a failed
// AppendBLOB does.
class TBLOBFileSink final : public TVEXBlobPieceSink {
 public:
  TBLOBFileSink(TVEXStream& File,
                std::function<int64_t(const TVEXPartialTemporaryBLOBDescriptor&)> Start,
                std::function<void(int64_t, bool)> Point)
      : FFile(File), FStart(std::move(Start)), FPoint(std::move(Point)) {}

  void Begin(const TVEXPartialTemporaryBLOBDescriptor& Descriptor) override {
    FDescriptor = Descriptor;
    FBegun = true;
    if (Descriptor.UncompressedSize != 0) FOffset = FStart(Descriptor);
    // A stream in memory takes each piece as it comes: a run staged first
    // would be one more copy, for no system call saved.
    const auto* scratch = dynamic_cast<const TVEXTemporaryStream*>(&FFile);
    FStaged =
        Descriptor.CompressedSize >= kBLOBFileFrom && (scratch == nullptr || !scratch->InMemory());
  }

  // A large value's pieces (a page's data each) go to the stream's file in
  // runs of up to kStageSize bytes: a write per page was a system call per 4
  // KiB, most of a large value's copy. Smaller values are written as they
  // come.
  void Write(const uint8_t* Data, int64_t Count) override {
    if (!FBegun || FDescriptor.UncompressedSize == 0) RaiseNilPointer(10506);
    if (!FStaged) {
      enginesupport::WriteWholeBuffer(FFile, Data, Count, 10508);
      FWritten += Count;
      return;
    }
    if (FStage.capacity() < kStageSize) FStage.reserve(kStageSize);
    while (Count > 0) {
      const int64_t take =
          std::min<int64_t>(Count, static_cast<int64_t>(kStageSize - FStage.size()));
      FStage.insert(FStage.end(), Data, Data + take);
      Data += take;
      Count -= take;
      FWritten += take;
      if (FStage.size() == kStageSize) Flush();
    }
  }

  void Finish() override {
    if (!FBegun) RaiseNilPointer(10506);
    Flush();
    if (FDescriptor.UncompressedSize == 0) {
      FPoint(0, true);
      return;
    }
    if (FWritten != FDescriptor.CompressedSize)
      throw EVEXException(10508, kWriteMessage, FOffset, FFile.GetSize(),
                          FDescriptor.CompressedSize, FWritten);
    FPoint(FOffset, false);
  }

 private:
  static constexpr size_t kStageSize = 64 * 1024;

  void Flush() {
    if (FStage.empty()) return;
    enginesupport::WriteWholeBuffer(FFile, FStage.data(), static_cast<int64_t>(FStage.size()),
                                    10508);
    FStage.clear();
  }

  TVEXStream& FFile;
  bool FStaged = false;
  std::vector<uint8_t> FStage;
  std::function<int64_t(const TVEXPartialTemporaryBLOBDescriptor&)> FStart;
  std::function<void(int64_t, bool)> FPoint;
  TVEXPartialTemporaryBLOBDescriptor FDescriptor;
  int64_t FOffset = 0;
  int64_t FWritten = 0;
  bool FBegun = false;
};

}  // namespace

std::unique_ptr<TVEXBlobPieceSink> TVEXTemporaryTableData::DirectBlobSink(TVEXCursor& /*Cursor*/,
                                                                          int32_t FieldNo,
                                                                          uint8_t* RecordBuffer) {
  TVEXStream& file = BlobFile(10506);
  if (RecordBuffer == nullptr) RaiseNilPointer(10506);
  return std::make_unique<TBLOBFileSink>(
      file,
      [this](const TVEXPartialTemporaryBLOBDescriptor& Descriptor) {
        return AppendBLOBDescriptor(Descriptor, 10507, 10508);
      },
      [this, RecordBuffer, FieldNo](int64_t Offset, bool IsNull) {
        SetOffset(RecordBuffer, FieldNo, Offset, IsNull);
      });
}

// --- records ----------------------------------------------------------------

TVEXGetRecordResult TVEXTemporaryTableData::GetRecordBuffer(TVEXCursor& Cursor,
                                                            TVEXGetRecordMode GetRecordMode) {
  // Design note 5. A DISTINCT buffer left over would be dropped by the
  // general step, so its presence sends the step there too.
  if (GetRecordMode == grmNext && !Cursor.FirstPosition && !Cursor.LastPosition &&
      Cursor.IndexID() == -1 && !Cursor.IsViewRestricted() &&
      Cursor.DistinctRecordBuffer == nullptr && FRecordManager) {
    TVEXPageItemID next{-1, 0};
    if (TemporaryRecordManager()->ReadNextCachedRecord(Cursor.CurrentRecordID,
                                                       Cursor.CurrentRecordBuffer(), next)) {
      Cursor.CurrentRecordID = next;
      return grrOK;
    }
  }
  return TVEXTableData::GetRecordBuffer(Cursor, GetRecordMode);
}

bool TVEXTemporaryTableData::InsertRecord(TVEXCursor& Cursor) {
  TVEXTemporaryRecordManager& records = Records(10134);
  uint8_t* buffer = Cursor.CurrentRecordBuffer();
  if (buffer == nullptr) RaiseNilPointer(10135);
  TVEXTableChangeSet changes(*this, &Cursor);
  TVEXPageItemID recordID{-1, 0};
  if (!records.AddRecord(Cursor.GetSessionID(), buffer, recordID)) return false;
  Cursor.CurrentRecordID = recordID;
  if (enginesupport::HasActiveBitmap(Cursor))
    enginesupport::ShowOrHide(Cursor, recordID, IsRecordInView(Cursor));
  FIndexManager->InsertRecord(Cursor);
  Cursor.FirstPosition = false;
  Cursor.LastPosition = false;
  changes.Commit();
  return true;
}

// Without an index to keep or a view bitmap to follow, an insert of a
// record only appends it, steps TableState and moves the cursor onto it: a
// run of them is one append of the run under one change set (the page
// manager holds index pages alone, so neither change set has anything to
// apply). Anything else inserts record by record.
int32_t TVEXTemporaryTableData::AppendRecords(TVEXCursor& Cursor, uint8_t* Buffers, int32_t Stride,
                                              int32_t Count) {
  if (Count <= 0) return 0;
  if (FIndexManager == nullptr || FIndexManager->IndexDefs().Count() > 0 ||
      enginesupport::HasActiveBitmap(Cursor)) {
    uint8_t* const was = Cursor.CurrentRecordBuffer();
    ScopeExit restore([&]() noexcept { Cursor.SetCurrentRecordBuffer(was); });
    for (int32_t i = 0; i < Count; ++i) {
      Cursor.SetCurrentRecordBuffer(Buffers + int64_t{i} * Stride);
      if (!InsertRecord(Cursor)) return i;
    }
    return Count;
  }
  TVEXTemporaryRecordManager& records = Records(10134);
  if (Buffers == nullptr) RaiseNilPointer(10135);
  TVEXTableChangeSet changes(*this, &Cursor);
  TVEXPageItemID lastID{-1, 0};
  const int32_t added = records.AddRecords(Buffers, Stride, Count, lastID);
  if (added > 0) {
    Cursor.CurrentRecordID = lastID;
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
  }
  changes.Commit();
  return added;
}

bool TVEXTemporaryTableData::DeleteRecord(TVEXCursor& /*Cursor*/) { return false; }

bool TVEXTemporaryTableData::UpdateRecord(TVEXCursor& /*Cursor*/) { return false; }

// --- navigation and record numbers -----------------------------------------

void TVEXTemporaryTableData::InternalSetRecNo(TVEXCursor& Cursor, int64_t RecNo) {
  Records(10136);
  Cursor.CurrentRecordID = TVEXTemporaryRecordManager::IDOf(RecNo < 2 ? 0 : RecNo - 1);
  Cursor.FirstPosition = false;
  Cursor.LastPosition = false;
}

int64_t TVEXTemporaryTableData::InternalGetRecNo(TVEXCursor& Cursor) {
  Records(10137);
  return TVEXTemporaryRecordManager::NumberOf(Cursor.CurrentRecordID) + 1;
}

int64_t TVEXTemporaryTableData::InternalGetRecordCount(TVEXCursor& /*Cursor*/) {
  return Records(10133).RecordCount();
}

// --- database data ----------------------------------------------------------

TVEXTemporaryDatabaseData::TVEXTemporaryDatabaseData() : TVEXInProcessDatabaseData("TEMP") {}

std::unique_ptr<TVEXTableData> TVEXTemporaryDatabaseData::NewTableData() {
  return std::make_unique<TVEXTemporaryTableData>(this, 10, 1000);
}

}  // namespace vex
