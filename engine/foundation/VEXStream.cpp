// Design notes
//   1. The wide fold. A commit journals the old image of every page it changes
//      with a CRC each, and for an UPDATE of rows spread over a whole table the
//      narrow fold (FoldedCrc32) was a fifth of the statement's own work. Where
//      the processor multiplies four lane pairs in one instruction, sixteen
//      16-byte lanes (four 64-byte registers, 256 bytes a turn) are folded
//      forward by x^(2048+64) and x^2048 modulo the polynomial, the same kind
//      of constant as the narrow fold's for a stride four times as long; the
//      four registers are then folded into one with the 64-byte stride's
//      constants (k1, k2), which leaves the four lanes FinishFold takes over
//      from, as the narrow loop would have left them after the same bytes. The
//      remainder is the table code's, bit for bit (the twin test sets it
//      against FoldedCrc32 and the update bit by bit). Length is a multiple of
//      16, at least 256.

#include "foundation/VEXStream.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEX_CRC_FOLDING 1
#endif

#include "foundation/VEXConst.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXMemory.h"
#include "os/OsError.h"
#include "os/TempFile.h"
#include "rtl/FreshMemory.h"
#include "rtl/Guid.h"

namespace vex {

namespace {

constexpr const char* kReadMessage =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
constexpr const char* kWriteMessage =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
constexpr const char* kSeekMessage = "Cannot set stream position to %d. Position = %d, Size = %d";
constexpr const char* kZeroBlockSize = "Stream block size = 0 is not allowed";

constexpr int64_t kMaxMemoryStreamSize = std::numeric_limits<int32_t>::max();

// Gives a memory stream's block kept by rtl's keeper back to the memory
// manager (design note 3 of FreshMemory.h). An overrun the manager finds
// there was already a fault of the stream's own writes, which stay inside it.
void ReleaseStreamBlock(void* Block) noexcept {
  try {
    MemoryManager->FreeMem(Block);
  } catch (...) {
  }
}

// The buffer of a copy; an empty copy needs none.
TVEXMemBlock ChunkBuffer(int64_t size) {
  return size > 0 ? TVEXMemBlock::GetMem(size) : TVEXMemBlock();
}

// Reads Count bytes and raises Code with the read message when fewer come.
void ReadOrRaise(void* buffer, int32_t count, rtl::TStream& stream, int32_t code) {
  int64_t position = stream.Position();
  int32_t done = stream.Read(buffer, count);
  if (done != count)
    throw EVEXException(code, kReadMessage, position, stream.GetSize(), count, done);
}

void WriteOrRaise(const void* buffer, int32_t count, rtl::TStream& stream, int32_t code) {
  int64_t position = stream.Position();
  int32_t done = stream.Write(buffer, count);
  if (done != count)
    throw EVEXException(code, kWriteMessage, position, stream.GetSize(), count, done);
}

}  // namespace

// ---------------------------------------------------------------------------
// TVEXStream

void TVEXStream::DoProgress(double PercentDone) {
  if (FOnProgress) FOnProgress(this, PercentDone);
}

void TVEXStream::SaveToStream(TVEXStream& Stream) {
  if (FBlockSize <= 0) throw EVEXException(10418, kZeroBlockSize);
  int64_t ownPosition = Position();
  int64_t targetPosition = Stream.Position();
  Seek(0, rtl::soFromBeginning);
  DoProgress(0);
  int64_t size = GetSize();
  TVEXMemBlock chunk = ChunkBuffer(std::min<int64_t>(FBlockSize, size));
  int64_t copied = 0;
  while (copied < size) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(FBlockSize, size - copied));
    ReadOrRaise(chunk.Get(), n, *this, 10146);
    WriteOrRaise(chunk.Get(), n, Stream, 10147);
    copied += n;
    DoProgress(static_cast<double>(copied) / static_cast<double>(size) * 100.0);
  }
  Seek(ownPosition, rtl::soFromBeginning);
  Stream.Seek(targetPosition, rtl::soFromBeginning);
  DoProgress(100);
}

void TVEXStream::LoadFromStreamWithPosition(TVEXStream& Stream, int64_t FromPosition,
                                            int64_t StreamSize) {
  if (FBlockSize <= 0) throw EVEXException(10419, kZeroBlockSize);
  int64_t ownPosition = Position();
  int64_t sourcePosition = Stream.Position();
  Stream.Seek(FromPosition, rtl::soFromBeginning);
  SetSize(0);
  Seek(0, rtl::soFromBeginning);
  DoProgress(0);
  int64_t end = FromPosition + StreamSize;
  // Sized from where the source really stands: a seek it refused leaves it
  // before FromPosition, with more than StreamSize bytes to go.
  const int64_t chunkSize = std::min<int64_t>(FBlockSize, end - Stream.Position());
  TVEXMemBlock chunk = ChunkBuffer(chunkSize);
  for (int64_t at = Stream.Position(); at < end; at = Stream.Position()) {
    int32_t n = static_cast<int32_t>(std::min(chunkSize, end - at));
    ReadOrRaise(chunk.Get(), n, Stream, 10148);
    WriteOrRaise(chunk.Get(), n, *this, 10149);
    DoProgress(static_cast<double>(Stream.Position()) / static_cast<double>(Stream.GetSize()) *
               100.0);
  }
  Seek(ownPosition, rtl::soFromBeginning);
  Stream.Seek(sourcePosition, rtl::soFromBeginning);
  DoProgress(100);
}

void TVEXStream::LoadFromStream(TVEXStream& Stream) {
  LoadFromStreamWithPosition(Stream, 0, Stream.GetSize());
}

void TVEXStream::LoadFromFile(const std::string& FileName) {
  TVEXFileStream file(FileName, 0x20);
  LoadFromStream(file);
}

void TVEXStream::SaveToFile(const std::string& FileName) {
  TVEXFileStream file(FileName, fmCreate);
  SaveToStream(file);
}

// ---------------------------------------------------------------------------
// TVEXMemoryStream

TVEXMemoryStream::TVEXMemoryStream(void* Buffer, int32_t DefaultAllocatedSize) {
  if (Buffer != nullptr) {
    FBuffer = static_cast<uint8_t*>(Buffer);
    FBufferSize = static_cast<int32_t>(MemoryManager->GetMemoryBufferSize(Buffer));
    FAllocatedBufferSize = FBufferSize;
  } else if (DefaultAllocatedSize > 0) {
    FBuffer = static_cast<uint8_t*>(MemoryManager->GetMem(DefaultAllocatedSize));
    FAllocatedBufferSize = DefaultAllocatedSize;
  }
}

TVEXMemoryStream::~TVEXMemoryStream() {
  if (FBuffer != nullptr) {
    void* p = FBuffer;
    FBuffer = nullptr;
    MemoryManager->FreeAndNillMem(p);
  }
}

void TVEXMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize <= 0) {
    if (FBuffer != nullptr) {
      void* p = FBuffer;
      FBuffer = nullptr;
      MemoryManager->FreeAndNillMem(p);
    }
    FBufferSize = 0;
    FAllocatedBufferSize = 0;
    FPosition = 0;
    return;
  }
  if (NewSize > kMaxMemoryStreamSize)
    throw EVEXException(30004, sMemoryLimitExceeded, kMaxMemoryStreamSize);
  Grow(static_cast<int32_t>(NewSize), static_cast<int32_t>(NewSize));
}

void TVEXMemoryStream::Grow(int32_t NewSize, int32_t ZeroTo) {
  const int32_t n = NewSize;
  if (FBuffer == nullptr) {
    FBuffer = static_cast<uint8_t*>(MemoryManager->AllocMem(n));
    FAllocatedBufferSize = n;
  } else if (n > FAllocatedBufferSize) {
    // Twice the need, so that a run of appends reallocates rarely.
    int64_t reserve = std::min<int64_t>(int64_t{n} * 2, kMaxMemoryStreamSize);
    void* p = FBuffer;
    MemoryManager->ReallocMem(p, reserve, false);
    FBuffer = static_cast<uint8_t*>(p);
    FAllocatedBufferSize = static_cast<int32_t>(reserve);
  }
  // The reservation may hold old bytes (from before a shrink, or never
  // written): what the content grows by must read as zero, but for what the
  // caller is about to write over.
  const int32_t zeroTo = std::min(n, ZeroTo);
  if (zeroTo > FBufferSize)
    std::memset(FBuffer + FBufferSize, 0, static_cast<size_t>(zeroTo - FBufferSize));
  FBufferSize = n;
  if (FPosition > FBufferSize) FPosition = FBufferSize;
}

bool TVEXMemoryStream::Reserve(int64_t Count) {
  if (Count > kMaxMemoryStreamSize) return false;
  if (Count <= FAllocatedBufferSize) return true;
  if (FBufferSize == 0 && Count >= static_cast<int64_t>(rtl::kPrepareToFillFrom)) {
    // An empty stream takes a block another stream gave up (design note 3
    // of FreshMemory.h); its old bytes lie past the content, as a
    // block's kept by EmptyKeepingBlock do, and are only written over.
    size_t room = 0;
    if (void* kept = rtl::TakeBlock(static_cast<size_t>(Count), room, &ReleaseStreamBlock)) {
      if (FBuffer != nullptr) MemoryManager->FreeAndNillMem(FBuffer);
      FBuffer = static_cast<uint8_t*>(kept);
      FAllocatedBufferSize = static_cast<int32_t>(room);
      return true;
    }
  }
  void* p = FBuffer;
  // A first block is the size asked; a block grown again at least doubles,
  // so that writers reserving a little more each time copy little.
  int64_t size = Count;
  if (p == nullptr) {
    p = MemoryManager->GetMem(size);
  } else {
    size =
        std::max(Count, std::min<int64_t>(int64_t{FAllocatedBufferSize} * 2, kMaxMemoryStreamSize));
    MemoryManager->ReallocMem(p, size, false);
  }
  FBuffer = static_cast<uint8_t*>(p);
  rtl::PrepareToFill(FBuffer + FAllocatedBufferSize,
                     static_cast<size_t>(size - FAllocatedBufferSize));
  FAllocatedBufferSize = static_cast<int32_t>(size);
  return true;
}

void TVEXMemoryStream::GiveUpBlock() noexcept {
  void* block = FBuffer;
  const auto room = static_cast<size_t>(FAllocatedBufferSize);
  FBuffer = nullptr;
  FBufferSize = 0;
  FAllocatedBufferSize = 0;
  FPosition = 0;
  if (block != nullptr) rtl::KeepBlock(block, room, &ReleaseStreamBlock);
}

std::span<const uint8_t> TVEXMemoryStream::HeldBytes(int64_t From, int64_t Count) {
  if (!RangeWithin(From, Count, FBufferSize)) return {};
  return {FBuffer + From, static_cast<size_t>(Count)};
}

int32_t TVEXMemoryStream::Read(void* Buffer, int32_t Count) {
  if (FPosition >= FBufferSize || Count < 1) return 0;
  int32_t n = std::min(Count, FBufferSize - FPosition);
  std::memcpy(Buffer, FBuffer + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TVEXMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count < 1) return 0;
  int64_t end = int64_t{FPosition} + Count;
  if (end > kMaxMemoryStreamSize) return 0;
  // An append (or a write across the end) covers all it grows by: only a
  // gap left by a seek past the end is zeroed first.
  if (end > FBufferSize) Grow(static_cast<int32_t>(end), FPosition);
  std::memcpy(FBuffer + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = static_cast<int32_t>(end);
  return Count;
}

int64_t TVEXMemoryStream::Seek(int64_t Offset, rtl::TSeekOrigin Origin) {
  int64_t base = Origin == rtl::soFromBeginning ? 0
                 : Origin == rtl::soFromCurrent ? FPosition
                                                : FBufferSize;
  int64_t target = base + Offset;
  // Never before the buffer, never past what the 32-bit position can hold.
  if (target >= 0 && target <= kMaxMemoryStreamSize) FPosition = static_cast<int32_t>(target);
  return FPosition;
}

// ---------------------------------------------------------------------------
// TVEXBytesStream

int32_t TVEXBytesStream::Read(void* Buffer, int32_t Count) {
  const auto size = static_cast<int64_t>(FBytes.size());
  if (Count < 1 || FPosition >= size) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(Count, size - FPosition));
  std::memcpy(Buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TVEXBytesStream::Write(const void* Buffer, int32_t Count) {
  if (Count < 1) return 0;
  const auto* from = static_cast<const uint8_t*>(Buffer);
  const auto size = static_cast<int64_t>(FBytes.size());
  if (FPosition > size) FBytes.resize(static_cast<size_t>(FPosition));
  // Over what is there, then appended: an append is not zeroed first.
  const int64_t over = std::min<int64_t>(Count, static_cast<int64_t>(FBytes.size()) - FPosition);
  if (over > 0) std::memcpy(FBytes.data() + FPosition, from, static_cast<size_t>(over));
  if (over < Count) FBytes.insert(FBytes.end(), from + over, from + Count);
  FPosition += Count;
  return Count;
}

int64_t TVEXBytesStream::Seek(int64_t Offset, rtl::TSeekOrigin Origin) {
  const int64_t base = Origin == rtl::soFromBeginning ? 0
                       : Origin == rtl::soFromCurrent ? FPosition
                                                      : static_cast<int64_t>(FBytes.size());
  int64_t target = 0;
  if (!__builtin_add_overflow(base, Offset, &target) && target >= 0) FPosition = target;
  return FPosition;
}

void TVEXBytesStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) return;
  FBytes.resize(static_cast<size_t>(NewSize));
  if (FPosition > NewSize) FPosition = NewSize;
}

// ---------------------------------------------------------------------------
// TVEXFileStream

namespace {

bool AccessOfMode(uint16_t mode, os::Access& access) {
  switch (mode & 0x03) {
    case 0:
      access = os::Access::Read;
      return true;
    case 1:
      access = os::Access::Write;
      return true;
    case 2:
      access = os::Access::ReadWrite;
      return true;
    default:
      return false;
  }
}

bool ShareOfMode(uint16_t mode, os::Share& share) {
  switch (mode & 0xF0) {
    case 0x00:
    case 0x10:
      share = os::Share::Exclusive;
      return true;
    case 0x20:
      share = os::Share::DenyWrite;
      return true;
    case 0x30:
      share = os::Share::DenyRead;
      return true;
    case 0x40:
      share = os::Share::DenyNone;
      return true;
    default:
      return false;
  }
}

}  // namespace

TVEXFileStream::TVEXFileStream(const std::string& FileName, uint16_t Mode, bool IsTemporary)
    : FFileName(FileName), FMode(Mode), FIsTemporary(IsTemporary) {
  if (Mode == fmCreate) {
    if (!FHandle.Open(FileName, os::Access::ReadWrite, os::Share::Exclusive,
                      os::Disposition::CreateAlways))
      throw EVEXException(10104, "Cannot create file. FileName = %s", FileName);
    FDeleteOnClose = IsTemporary;
    return;
  }
  os::Access access;
  os::Share share;
  if (!AccessOfMode(Mode, access) || !ShareOfMode(Mode, share) ||
      !FHandle.Open(FileName, access, share, os::Disposition::OpenExisting))
    throw EVEXException(10105, "Cannot open file. FileName = %s, Mode = %d", FileName,
                        int32_t{Mode});
}

TVEXFileStream::TVEXFileStream(os::File File, std::string FileName)
    : FHandle(std::move(File)), FFileName(std::move(FileName)), FIsTemporary(true) {}

std::unique_ptr<TVEXFileStream> TVEXFileStream::CreateTemporary() {
  std::string name;
  os::File file = os::CreateTempFile(&name);
  return std::unique_ptr<TVEXFileStream>(new TVEXFileStream(std::move(file), std::move(name)));
}

TVEXFileStream::~TVEXFileStream() {
  FHandle.Close();
  if (FDeleteOnClose) os::File::Delete(FFileName);
}

int32_t TVEXFileStream::Read(void* Buffer, int32_t Count) {
  if (Count < 1) return 0;
  size_t done = 0;
  if (!FHandle.Read(Buffer, static_cast<size_t>(Count), FPosition, &done)) return 0;
  FPosition += static_cast<int64_t>(done);
  return static_cast<int32_t>(done);
}

int32_t TVEXFileStream::Write(const void* Buffer, int32_t Count) {
  if (Count < 1) return 0;
  if (!FHandle.Write(Buffer, static_cast<size_t>(Count), FPosition)) return 0;
  FPosition += Count;
  return Count;
}

int64_t TVEXFileStream::Seek(int64_t Offset, rtl::TSeekOrigin Origin) {
  int64_t base = Origin == rtl::soFromBeginning ? 0
                 : Origin == rtl::soFromCurrent ? FPosition
                                                : GetSize();
  int64_t target = base + Offset;
  if (target >= 0) FPosition = target;
  return FPosition;
}

void TVEXFileStream::SetSize(int64_t NewSize) {
  if (!FHandle.SetSize(NewSize)) {
    int error = os::LastError();
    throw os::OsError("Cannot set the size of file '" + FFileName + "': " + os::ErrorText(error),
                      error);
  }
  if (FPosition > NewSize) FPosition = NewSize;
}

int64_t TVEXFileStream::GetSize() {
  int64_t size = 0;
  if (!FHandle.GetSize(size)) {
    int error = os::LastError();
    throw os::OsError("Cannot get the size of file '" + FFileName + "': " + os::ErrorText(error),
                      error);
  }
  return size;
}

// ---------------------------------------------------------------------------
// TVEXTemporaryStream

TVEXTemporaryStream::TVEXTemporaryStream(bool DisableTempFiles)
    : FMemoryStream(std::make_unique<TVEXMemoryStream>()), FDisableTempFiles(DisableTempFiles) {}

TVEXTemporaryStream::~TVEXTemporaryStream() = default;

TVEXStream& TVEXTemporaryStream::Current() const {
  if (FInMemory) return *FMemoryStream;
  return *FFileStream;
}

int32_t TVEXTemporaryStream::Read(void* Buffer, int32_t Count) {
  return Current().Read(Buffer, Count);
}

int64_t TVEXTemporaryStream::Seek(int64_t Offset, rtl::TSeekOrigin Origin) {
  return Current().Seek(Offset, Origin);
}

void TVEXTemporaryStream::SetSize(int64_t NewSize) { Current().SetSize(NewSize); }

int64_t TVEXTemporaryStream::GetSize() { return Current().GetSize(); }

std::span<const uint8_t> TVEXTemporaryStream::HeldBytes(int64_t From, int64_t Count) {
  if (!FInMemory || FMemoryStream == nullptr) return {};
  return FMemoryStream->HeldBytes(From, Count);
}

int32_t TVEXTemporaryStream::Write(const void* Buffer, int32_t Count) {
  if (FInMemory && !FDisableTempFiles && Count > 0) {
    // The end the write reaches counts too, so a seek far past the end cannot
    // grow the memory stream beyond the limit.
    int64_t reach = std::max(FMemoryStream->GetSize(), FMemoryStream->Position()) + Count;
    if (reach > FMemoryLimit) MoveToFile();
  }
  return Current().Write(Buffer, Count);
}

bool TVEXTemporaryStream::EmptyInMemory() {
  if (!FInMemory) return false;
  FMemoryStream->EmptyKeepingBlock();
  FMemoryLimit = kDefaultMemoryLimit;
  return true;
}

void TVEXTemporaryStream::MoveToFile() {
  std::unique_ptr<TVEXFileStream> file = TVEXFileStream::CreateTemporary();
  file->LoadFromStream(*FMemoryStream);
  file->Seek(FMemoryStream->Position(), rtl::soFromBeginning);
  FFileName = file->FileName();
  FFileStream = std::move(file);
  FMemoryStream.reset();
  FInMemory = false;
}

// ---------------------------------------------------------------------------
// Stream routines

void ReadStreamChecked(void* Buffer, int32_t Count, rtl::TStream& Stream, int32_t NativeErrorCode) {
  ReadOrRaise(Buffer, Count, Stream, NativeErrorCode);
}

void CheckStreamHolds(rtl::TStream& Stream, int64_t Count, int32_t NativeErrorCode) {
  const int64_t position = Stream.Position();
  const int64_t size = Stream.GetSize();
  if (Count < 0 || Count > size - position) {
    // The checked read would have transferred what lies between the position
    // and the end (nothing for a negative count), and says so.
    const int64_t there = Count < 0 ? 0 : std::clamp<int64_t>(size - position, 0, Count);
    throw EVEXException(NativeErrorCode, kReadMessage, position, size, Count, there);
  }
}

void WriteStreamChecked(const void* Buffer, int32_t Count, rtl::TStream& Stream,
                        int32_t NativeErrorCode) {
  WriteOrRaise(Buffer, Count, Stream, NativeErrorCode);
}

void SeekStreamChecked(rtl::TStream& Stream, int32_t NativeErrorCode, int64_t Position) {
  // The message names where the stream stood before the attempt: a stream that
  // moves somewhere else instead of refusing must not hide where it was.
  int64_t before = Stream.Position();
  if (Stream.Seek(Position, rtl::soFromBeginning) != Position)
    throw EVEXException(NativeErrorCode, kSeekMessage, Position, before, Stream.GetSize());
}

namespace {

// zlib's crc32 is the same reflected CRC with the value inverted on the way
// in and out; inverting around it leaves the plain update, computed by its
// word-wide code.
uint32_t TableCrc32(uint32_t Crc, const uint8_t* Bytes, size_t Length) {
  return ~static_cast<uint32_t>(crc32_z(~Crc & 0xFFFFFFFFu, Bytes, static_cast<z_size_t>(Length)));
}

#ifdef VEX_CRC_FOLDING
bool FoldingPresent() {
  static const bool present = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return present;
}

// Design note: the update of a long run (a journal's page images, a
// spilled page) is carried by carry-less multiplication: the bytes are taken
// as a polynomial over GF(2), four 16-byte lanes are folded forward by
// multiplying with x^(512+64) and x^512 modulo the CRC polynomial (k1, k2),
// the lanes are folded into one (k3, k4 for 128 bits), that one to 64 bits
// (k5) and then reduced to 32 bits by Barrett's method (the polynomial and
// its quotient). Each constant is such a power of x modulo the polynomial in
// the bit-reflected order the CRC uses, so the result is the remainder the
// table code computes, bit for bit: only the way to it differs. FoldedCrc32
// takes a Length that is a multiple of 16, at least 64, and Crc the register
// as it stands (no inversion).
//
// The fold of four 16-byte lanes (x1 .. x4, the 64 bytes before Bytes) over
// the rest of a run, then to 32 bits: the body and the end of FoldedCrc32.
__attribute__((target("pclmul,sse4.1"))) uint32_t FinishFold(__m128i x1, __m128i x2, __m128i x3,
                                                             __m128i x4, const uint8_t* Bytes,
                                                             size_t Length) {
  alignas(16) static const uint64_t kK1K2[2] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t kK3K4[2] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t kK5K0[2] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t kPoly[2] = {0x01db710641, 0x01f7011641};
  const auto load = [](const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kK1K2));
  while (Length >= 64) {
    const __m128i l1 = _mm_clmulepi64_si128(x1, k, 0x00);
    const __m128i l2 = _mm_clmulepi64_si128(x2, k, 0x00);
    const __m128i l3 = _mm_clmulepi64_si128(x3, k, 0x00);
    const __m128i l4 = _mm_clmulepi64_si128(x4, k, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11), l1), load(Bytes));
    x2 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x2, k, 0x11), l2), load(Bytes + 16));
    x3 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x3, k, 0x11), l3), load(Bytes + 32));
    x4 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x4, k, 0x11), l4), load(Bytes + 48));
    Bytes += 64;
    Length -= 64;
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kK3K4));
  const auto fold = [&k](__m128i acc, __m128i next) __attribute__((target("pclmul,sse4.1"))) {
    const __m128i low = _mm_clmulepi64_si128(acc, k, 0x00);
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x11), next), low);
  };
  x1 = fold(x1, x2);
  x1 = fold(x1, x3);
  x1 = fold(x1, x4);
  while (Length >= 16) {
    x1 = fold(x1, load(Bytes));
    Bytes += 16;
    Length -= 16;
  }
  // 128 bits to 64.
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kK5K0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00), x2);
  // Barrett's reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kPoly));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

__attribute__((target("pclmul,sse4.1"))) uint32_t FoldedCrc32(uint32_t Crc, const uint8_t* Bytes,
                                                              size_t Length) {
  const auto load = [](const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  const __m128i x1 = _mm_xor_si128(load(Bytes), _mm_cvtsi32_si128(static_cast<int>(Crc)));
  return FinishFold(x1, load(Bytes + 16), load(Bytes + 32), load(Bytes + 48), Bytes + 64,
                    Length - 64);
}

bool WideFoldingPresent() {
  static const bool present =
      FoldingPresent() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
  return present;
}

// Design note 1.
__attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1"))) uint32_t WideFoldedCrc32(
    uint32_t Crc, const uint8_t* Bytes, size_t Length) {
  alignas(64) static const uint64_t kK256[8] = {0x011542778a, 0x01322d1430, 0x011542778a,
                                                0x01322d1430, 0x011542778a, 0x01322d1430,
                                                0x011542778a, 0x01322d1430};
  alignas(64) static const uint64_t kK64[8] = {0x0154442bd4, 0x01c6e41596, 0x0154442bd4,
                                               0x01c6e41596, 0x0154442bd4, 0x01c6e41596,
                                               0x0154442bd4, 0x01c6e41596};
  const __m512i k256 = _mm512_load_si512(kK256);
  const __m512i k64 = _mm512_load_si512(kK64);
  alignas(64) uint32_t start[16] = {Crc};
// Each 16-byte lane of Acc times the constant's pair, plus Next.
#define VEX_WIDE_FOLD(Acc, K, Next)                                 \
  _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(Acc, K, 0x00), \
                            _mm512_clmulepi64_epi128(Acc, K, 0x11), Next, 0x96)
  __m512i z1 = _mm512_xor_si512(_mm512_loadu_si512(Bytes), _mm512_load_si512(start));
  __m512i z2 = _mm512_loadu_si512(Bytes + 64);
  __m512i z3 = _mm512_loadu_si512(Bytes + 128);
  __m512i z4 = _mm512_loadu_si512(Bytes + 192);
  Bytes += 256;
  Length -= 256;
  while (Length >= 256) {
    z1 = VEX_WIDE_FOLD(z1, k256, _mm512_loadu_si512(Bytes));
    z2 = VEX_WIDE_FOLD(z2, k256, _mm512_loadu_si512(Bytes + 64));
    z3 = VEX_WIDE_FOLD(z3, k256, _mm512_loadu_si512(Bytes + 128));
    z4 = VEX_WIDE_FOLD(z4, k256, _mm512_loadu_si512(Bytes + 192));
    Bytes += 256;
    Length -= 256;
  }
  z2 = VEX_WIDE_FOLD(z1, k64, z2);
  z3 = VEX_WIDE_FOLD(z2, k64, z3);
  z4 = VEX_WIDE_FOLD(z3, k64, z4);
#undef VEX_WIDE_FOLD
  alignas(64) uint8_t lanes[64];
  _mm512_store_si512(lanes, z4);
  const auto lane = [&lanes](int N) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 16 * N));
  };
  return FinishFold(lane(0), lane(1), lane(2), lane(3), Bytes, Length);
}
#endif

}  // namespace

uint32_t UpdateCrc32(uint32_t Crc, const void* Buffer, int32_t Length) {
  if (Length <= 0) return Crc;
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  auto length = static_cast<size_t>(Length);
#ifdef VEX_CRC_FOLDING
  if (length >= 64 && FoldingPresent()) {
    const size_t folded = length & ~size_t{15};
    Crc = folded >= 256 && WideFoldingPresent() && fastpath::WideCrcFold.Take()
              ? WideFoldedCrc32(Crc, bytes, folded)
              : FoldedCrc32(Crc, bytes, folded);
    bytes += folded;
    length -= folded;
    if (length == 0) return Crc;
  }
#endif
  return TableCrc32(Crc, bytes, length);
}

std::string MakeTempFileName() {
  // The platform hands out temporary files already unlinked; reserve the
  // unique name it chose and put an empty file back under it.
  std::string name;
  os::CreateTempFile(&name).Close();
  os::File file;
  if (!file.Open(name, os::Access::ReadWrite, os::Share::Exclusive,
                 os::Disposition::CreateAlways)) {
    int error = os::LastError();
    throw os::OsError("Cannot create the temporary file '" + name + "': " + os::ErrorText(error),
                      error);
  }
  file.Close();
  return name;
}

std::string MakeUniqueName(const std::string& Prefix) {
  // A random GUID for every name cost a fifth of a prepared point look-up.
  // The process draws one random GUID and numbers its names from it: the
  // last eight bytes are a counter started at the random value. Names of one
  // process never repeat (2^64 of them), and two processes (whose names can
  // meet in one database file, as a renamed table, or in the temporary
  // folder) collide only when their random bases match in the first eight
  // bytes, about as unlikely as two random GUIDs. The text form is unchanged.
  static const rtl::TGUID base = rtl::CreateGUID();
  static std::atomic<uint64_t> counter{0};
  uint64_t low = 0;
  for (uint8_t byte : base.D4) low = (low << 8) | byte;
  low += counter.fetch_add(1, std::memory_order_relaxed);
  rtl::TGUID guid = base;
  for (size_t i = guid.D4.size(); i-- > 0; low >>= 8) guid.D4[i] = static_cast<uint8_t>(low & 0xFF);
  return Prefix + rtl::GUIDToString(guid);
}

}  // namespace vex
