/*
 * Implements the compressed BLOB stream. The constructor positions the carrying stream and settles
 * the block size; for a compressed BLOB, ReadChain then walks every header once, checks it and
 * records it with its position. Reads turn the uncompressed position into a block number by
 * dividing by the chain's block size, and LoadBlock reads, decompresses and checks that block.
 * Writes go only at or past the end: Write completes a partial last block and appends new ones
 * through CompressBlock and WriteBlock. SetSize pads with zero-byte writes or truncates the header
 * list and recompresses the new last block; FUncompressedSize, FHeaders and FBLOBDescriptor are
 * brought into step after each change.
 */
#include "foundation/compression/VEXCompressedBLOBStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXMemory.h"

namespace vex {

namespace {

// Headers are read and written as the raw bytes of the struct, so its size is the header's size in
// the carrying stream.
constexpr int32_t kHeaderSize = sizeof(TVEXCompressedStreamBlockHeader);

constexpr const char* kTooSmall = "Stream size = %d too small. Should be at least = %d";
constexpr const char* kCompressFailed =
    "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d";
constexpr const char* kDecompressFailed =
    "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d";
constexpr const char* kWrongSize =
    "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d";
constexpr const char* kWrongChecksum = "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d";
constexpr const char* kInvalidSize = "Invalid stream size = %d. Should be = %d";
constexpr const char* kSeekFailed = "Cannot set stream position to %d. Position = %d, Size = %d";
constexpr const char* kWriteError = "Error writing to stream";

}  // namespace

// Example: mode 5 gives 1048576. Mode 0 gives 100 KiB, modes 1-3 give 512 KiB, modes 4-6 give 1
// MiB, and any higher mode gives 1.5 MiB.
int32_t DefaultCompressedBlockSize(uint8_t CompressionMode) {
  if (CompressionMode == 0) return 102400;
  if (CompressionMode <= 3) return 524288;
  if (CompressionMode <= 6) return 1048576;
  return 1572864;
}

TVEXCompressedBLOBStream::TVEXCompressedBLOBStream(rtl::TStream& Stream,
                                                   const TVEXBLOBDescriptor& BLOBDescriptor,
                                                   bool ToCreate, bool ToRepair)
    : FRepair(ToRepair),
      FStartPosition(BLOBDescriptor.StartPosition),
      FCompressionMode(BLOBDescriptor.CompressionMode),
      FCompressionAlgorithm(BLOBDescriptor.CompressionAlgorithm),
      FCompressedStream(&Stream),
      FBLOBDescriptor(BLOBDescriptor) {
  // Seeks to the BLOB's start before anything reads, because ReadChain takes its first header from
  // the current position.
  SeekStreamChecked(Stream, 10103, FStartPosition);
  // Fills the inherited copy setting; the chain keeps its own block size in
  // FBLOBDescriptor.BlockSize.
  SetBlockSize(FBLOBDescriptor.BlockSize);
  if (!Compressed()) {
    if (ToCreate) {
      FBLOBDescriptor.UncompressedSize = 0;
    } else {
      FUncompressedSize = FBLOBDescriptor.UncompressedSize;
      const int64_t size = Stream.GetSize();
      if (ToRepair) {
        // Repair keeps what the carrying stream holds: a damaged size beyond
        // it (up to INT64_MAX) would make every later position overflow.
        FUncompressedSize =
            std::clamp<int64_t>(FUncompressedSize, 0, std::max<int64_t>(size - FStartPosition, 0));
        FBLOBDescriptor.UncompressedSize = FUncompressedSize;
      }
      // The message's end wraps instead of overflowing when a damaged
      // descriptor holds nonsense; the test itself compares without adding, so
      // a size that wraps the end cannot pass it.
      const int64_t end = int64_t(uint64_t(FStartPosition) + uint64_t(FUncompressedSize));
      // Example: start 100, carrying stream 150 bytes, descriptor size 80: only 50 bytes remain,
      // so opening raises 10081, while repair cuts the size to 50.
      if (!ToRepair && (FUncompressedSize < 0 || size - FStartPosition < FUncompressedSize))
        throw EVEXException(10081, kTooSmall, size, end);
    }
    // Raw bytes are stored as they are, so both sizes are the same.
    FCompressedSize = FUncompressedSize;
    return;
  }
  // A new compressed BLOB starts with no blocks, whatever the descriptor held.
  if (ToCreate) {
    FBLOBDescriptor.NumBlocks = 0;
    FBLOBDescriptor.UncompressedSize = 0;
  }
  // Without blocks any block size fits the chain, and every later division
  // needs one.
  if (FBLOBDescriptor.BlockSize <= 0 && FBLOBDescriptor.NumBlocks <= 0)
    FBLOBDescriptor.BlockSize = DefaultCompressedBlockSize(FCompressionMode);
  // Set again because the default may just have replaced the descriptor's block size.
  SetBlockSize(FBLOBDescriptor.BlockSize);
  ReadChain();
}

// Rebuilds FHeaders and both sizes, reading NumBlocks headers one after another from the start
// position. A header that breaks the format raises even under repair; only a chain that the
// stream's end cuts short is cut, and only under repair.
void TVEXCompressedBLOBStream::ReadChain() {
  rtl::TStream& stream = *FCompressedStream;
  FUncompressedSize = 0;
  FCompressedSize = 0;
  FHeaders.SetSize(0);
  const int64_t size = stream.GetSize();
  const int64_t blockSize = ChainBlockSize();
  int64_t p = FStartPosition;
  for (int64_t k = 0; k < FBLOBDescriptor.NumBlocks; ++k) {
    // Not even a whole header is left before the stream's end.
    if (size - p < kHeaderSize) {
      if (FRepair) return CutChain(k);
      throw EVEXException(10082, kTooSmall, size, p + kHeaderSize);
    }
    TVEXCompressedStreamBlockHeader h;
    stream.ReadBuffer(&h, kHeaderSize);
    // A damaged header must not decide what is allocated or decompressed:
    // sizes are checked against the format here, before any block is read.
    if (h.CompressedSize <= 0 || h.OffsetToNextHeader != kHeaderSize + int64_t(h.CompressedSize))
      throw EVEXException(10083, kSeekFailed, int64_t(uint64_t(p) + uint64_t(h.OffsetToNextHeader)),
                          p + kHeaderSize, size);
    // Example: with block size 524288, a header claiming 600000 uncompressed bytes raises 10088.
    if (h.UncompressedSize <= 0 || h.UncompressedSize > blockSize)
      throw EVEXException(10088, kWrongSize, blockSize, int32_t(h.UncompressedSize));
    // Only the last block may be partial.
    if (k > 0 && FHeaders.Items[k - 1].UncompressedSize != blockSize)
      throw EVEXException(10088, kWrongSize, blockSize,
                          int32_t(FHeaders.Items[k - 1].UncompressedSize));
    if (size - p - kHeaderSize < h.CompressedSize) {
      // A block torn off by the end of the stream is no block.
      if (FRepair) return CutChain(k);
      throw EVEXException(10082, kTooSmall, size, p + kHeaderSize + h.CompressedSize);
    }
    // The position p recorded here is where LoadBlock and WriteBlock later seek.
    FHeaders.AppendItem(h, p);
    FUncompressedSize += h.UncompressedSize;
    FCompressedSize += h.CompressedSize;
    // Moves by header plus data, which the check above holds to exactly that.
    p += h.OffsetToNextHeader;
    SeekStreamChecked(stream, 10083, p);
  }
}

// Keeps the first blockCount headers, whose sizes ReadChain has already summed, and makes the
// descriptor agree with them.
void TVEXCompressedBLOBStream::CutChain(int64_t blockCount) {
  FHeaders.SetSize(blockCount);
  FBLOBDescriptor.NumBlocks = blockCount;
  // A chain cut to nothing may carry a damaged block size; appending to it
  // divides by the block size.
  if (blockCount == 0 && FBLOBDescriptor.BlockSize <= 0) {
    FBLOBDescriptor.BlockSize = DefaultCompressedBlockSize(FCompressionMode);
    SetBlockSize(FBLOBDescriptor.BlockSize);
  }
  // The descriptor's size is the sum of its blocks' sizes.
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
}

// Reads block k's data from just behind its header and decompresses it into a buffer the caller
// frees. The size and the CRC are checked against the header before the buffer is handed out.
uint8_t* TVEXCompressedBLOBStream::LoadBlock(int64_t k) {
  const TVEXCompressedStreamBlockHeader& h = FHeaders.Items[k];
  rtl::TStream& stream = *FCompressedStream;
  TVEXMemBlock compressed = TVEXMemBlock::GetMem(h.CompressedSize);
  stream.Seek(FHeaders.Positions[k] + kHeaderSize, rtl::soFromBeginning);
  ReadStreamChecked(compressed.As<uint8_t>(), h.CompressedSize, stream, 10086);
  void* out = nullptr;
  // The header's size as the expected size caps the output: a block that would decompress to more
  // fails instead of growing.
  int32_t outSize = h.UncompressedSize;
  if (!DecompressBuffer(FCompressionAlgorithm, compressed.As<uint8_t>(), h.CompressedSize, out,
                        outSize))
    throw EVEXException(10087, kDecompressFailed, int32_t(FCompressionAlgorithm),
                        int32_t(h.CompressedSize), int32_t(h.UncompressedSize));
  // Owned from here, so that each later raise frees the buffer.
  TVEXMallocPtr<uint8_t> block(static_cast<uint8_t*>(out));
  if (outSize != h.UncompressedSize)
    throw EVEXException(10088, kWrongSize, outSize, int32_t(h.UncompressedSize));
  const uint32_t crc = UpdateCrc32(0, block.get(), outSize);
  if (crc != h.Crc32) throw EVEXException(10089, kWrongChecksum, crc, uint32_t(h.Crc32));
  return block.release();
}

// Fills h's uncompressed size, CRC and compressed size, but not OffsetToNextHeader, which its
// callers set. On failure it frees what came back and raises 10085.
void* TVEXCompressedBLOBStream::CompressBlock(const void* data, int32_t n,
                                              TVEXCompressedStreamBlockHeader& h) {
  h.UncompressedSize = n;
  h.Crc32 = UpdateCrc32(0, data, n);
  void* out = nullptr;
  int32_t outSize = 0;
  // Modes are 0 to 9; a damaged descriptor's mode would size the compressor's
  // memory far beyond any mode's.
  if (FCompressionMode > 9)
    throw EVEXException(10085, kCompressFailed, int32_t(FCompressionAlgorithm),
                        int32_t(FCompressionMode), n, 0);
  const bool done = CompressBuffer(FCompressionAlgorithm, FCompressionMode, data, n, out, outSize);
  h.CompressedSize = outSize;
  if (!done) {
    std::free(out);
    throw EVEXException(10085, kCompressFailed, int32_t(FCompressionAlgorithm),
                        int32_t(FCompressionMode), n, outSize);
  }
  return out;
}

// Compresses n bytes into header k, then writes header and data at that header's recorded
// position. A new block's position must be appended before this call.
void TVEXCompressedBLOBStream::WriteBlock(int64_t k, const void* data, int32_t n) {
  TVEXCompressedStreamBlockHeader& h = FHeaders.Items[k];
  TVEXMallocPtr<uint8_t> compressed(static_cast<uint8_t*>(CompressBlock(data, n, h)));
  // Set before the header is written, so the stored header carries it.
  h.OffsetToNextHeader = kHeaderSize + int64_t(h.CompressedSize);
  rtl::TStream& stream = *FCompressedStream;
  SeekStreamChecked(stream, 10099, FHeaders.Positions[k]);
  WriteStreamChecked(&h, kHeaderSize, stream, 10100);
  WriteStreamChecked(compressed.get(), h.CompressedSize, stream, 10101);
}

void TVEXCompressedBLOBStream::UpdateCompressedSize() {
  if (Compressed() && FUncompressedSize > 0) {
    FCompressedSize = 0;
    for (int64_t k = 0; k < BlockCount(); ++k) FCompressedSize += FHeaders.Items[k].CompressedSize;
  } else {
    FCompressedSize = FUncompressedSize;
  }
  FCompressionRate = CompressionRate();
}

// Example: 1000 uncompressed bytes held in 250 compressed bytes give (1 - 0.25) x 100 = 75.
double TVEXCompressedBLOBStream::CompressionRate() {
  if (!Compressed() || FUncompressedSize <= 0) return 0;
  return (1.0 - double(FCompressedSize) / double(FUncompressedSize)) * 100.0;
}

std::span<const uint8_t> TVEXCompressedBLOBStream::HeldBytes(int64_t From, int64_t Count) {
  // Only a raw BLOB has its bytes lying in the carrying stream, shifted by the start position.
  if (Compressed() || !RangeWithin(From, Count, FUncompressedSize)) return {};
  return FCompressedStream->HeldBytes(FStartPosition + From, Count);
}

int32_t TVEXCompressedBLOBStream::Read(void* Buffer, int32_t Count) {
  // Nothing is read for no count or at or past the end.
  if (Count <= 0 || FPosition < 0 || FPosition >= FUncompressedSize) return 0;
  if (!Compressed()) {
    // Only the BLOB's own bytes: what follows it in the carrying stream is
    // not part of it.
    const auto n = static_cast<int32_t>(std::min<int64_t>(Count, FUncompressedSize - FPosition));
    rtl::TStream& stream = *FCompressedStream;
    if (stream.Seek(FStartPosition + FPosition, rtl::soFromBeginning) != FStartPosition + FPosition)
      return 0;
    const int32_t done = stream.Read(Buffer, n);
    // The position follows how far the carrying stream really got, so a short read leaves it where
    // reading stopped.
    FPosition = stream.Position() - FStartPosition;
    return done;
  }
  auto* dest = static_cast<uint8_t*>(Buffer);
  const int64_t blockSize = ChainBlockSize();
  int64_t done = 0;
  // Example: block size 524288 and position 600000 give block 1 and offset 75712 within it.
  FCurrentHeader = FPosition / blockSize;
  while (FPosition < FUncompressedSize && done < Count) {
    // Each read decompresses its blocks again; each block is freed when its pass of the loop ends.
    TVEXMallocPtr<uint8_t> block(LoadBlock(FCurrentHeader));
    const int64_t offset = FPosition % blockSize;
    const int64_t n =
        std::min({blockSize - offset, int64_t(Count) - done, FUncompressedSize - FPosition});
    std::memcpy(dest + done, block.get() + offset, static_cast<size_t>(n));
    FPosition += n;
    done += n;
    // Steps to the next block only while the request is not yet met.
    if (done < Count) ++FCurrentHeader;
  }
  return static_cast<int32_t>(done);
}

// Writes in place at the position inside the carrying stream. The BLOB grows only to the furthest
// byte written, so overwriting inside keeps its size.
int32_t TVEXCompressedBLOBStream::WriteUncompressed(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  rtl::TStream& stream = *FCompressedStream;
  if (stream.Seek(FStartPosition + FPosition, rtl::soFromBeginning) != FStartPosition + FPosition)
    return 0;
  const int32_t done = stream.Write(Buffer, Count);
  FPosition = stream.Position() - FStartPosition;
  FUncompressedSize = std::max(FUncompressedSize, FPosition);
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
  FCompressedSize = FUncompressedSize;
  return done;
}

int32_t TVEXCompressedBLOBStream::Write(const void* Buffer, int32_t Count) {
  if (!Compressed()) return WriteUncompressed(Buffer, Count);
  int32_t written = 0;
  // A position inside the data skips this and returns 0; the sizes below are still refreshed.
  if (Count > 0 && FPosition >= FUncompressedSize) {
    if (FPosition > FUncompressedSize) {
      const int64_t position = FPosition;
      // SetSize pads by writing at the old end, which moves the position, so the requested
      // position is set back afterwards. Its writes start at the end, so they do not come back
      // here.
      SetSize(position);
      FPosition = position;
    }
    const auto* source = static_cast<const uint8_t*>(Buffer);
    const int64_t blockSize = ChainBlockSize();
    int64_t remaining = Count;
    FCurrentHeader = std::max<int64_t>(BlockCount() - 1, 0);
    // Example: block size 524288 and position 600000 give fill 75712, so the last block takes up
    // to 448576 more bytes.
    const int64_t fill = FPosition % blockSize;
    if (fill > 0) {
      // The last block is partial: complete it and write it again in place.
      const int64_t k = BlockCount() - 1;
      TVEXMemBlock block = TVEXMemBlock::GetMem(blockSize);
      {
        TVEXMallocPtr<uint8_t> old(LoadBlock(k));
        std::memcpy(block.As<uint8_t>(), old.get(), static_cast<size_t>(fill));
      }
      const int64_t n = std::min(remaining, blockSize - fill);
      std::memcpy(block.As<uint8_t>() + fill, source, static_cast<size_t>(n));
      // Written back at its own position. Its compressed size may change, which only the last
      // block can afford, since no later block lies behind it.
      WriteBlock(k, block.As<uint8_t>(), static_cast<int32_t>(fill + n));
      source += n;
      remaining -= n;
      FUncompressedSize += n;
      FPosition += n;
    }
    if (remaining > 0) {
      rtl::TStream& stream = *FCompressedStream;
      const int64_t last = BlockCount() - 1;
      // New blocks follow the last block, or start at the BLOB's start when there is none.
      const int64_t next = last < 0
                               ? FStartPosition
                               : FHeaders.Positions[last] + FHeaders.Items[last].OffsetToNextHeader;
      SeekStreamChecked(stream, 10102, next);
      while (remaining > 0) {
        const int64_t n = std::min(remaining, blockSize);
        // The header and its position are appended first, so that WriteBlock knows where to write.
        FHeaders.AppendItem(TVEXCompressedStreamBlockHeader{}, stream.Position());
        FCurrentHeader = BlockCount() - 1;
        WriteBlock(FCurrentHeader, source, static_cast<int32_t>(n));
        source += n;
        remaining -= n;
        FUncompressedSize += n;
        FPosition += n;
      }
    }
    FBLOBDescriptor.NumBlocks = BlockCount();
    written = Count;
  }
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
  UpdateCompressedSize();
  return written;
}

int64_t TVEXCompressedBLOBStream::Seek(int64_t Offset, rtl::TSeekOrigin Origin) {
  const int64_t base = Origin == rtl::soFromBeginning ? 0
                       : Origin == rtl::soFromCurrent ? FPosition
                                                      : FUncompressedSize;
  // Nothing before the BLOB's first byte is the BLOB's, and a target beyond
  // what positions can express stops at the largest one.
  int64_t target = 0;
  // Example: position INT64_MAX with offset 10 overflows and stops at INT64_MAX; a sum that
  // overflows downward gives 0.
  if (__builtin_add_overflow(base, Offset, &target)) target = Offset < 0 ? 0 : INT64_MAX;
  target = std::max<int64_t>(target, 0);
  // Keeps FStartPosition + target from overflowing in the carrying stream's seek.
  if (!Compressed() && target > INT64_MAX - FStartPosition) target = INT64_MAX - FStartPosition;
  if (!Compressed()) {
    FPosition =
        FCompressedStream->Seek(FStartPosition + target, rtl::soFromBeginning) - FStartPosition;
    return FPosition;
  }
  // Compressed positions are only recorded; a position past the end is allowed, and Write pads up
  // to it.
  FPosition = target;
  FCurrentHeader =
      BlockCount() > 0 ? std::min<int64_t>(target / ChainBlockSize(), BlockCount() - 1) : 0;
  return FPosition;
}

void TVEXCompressedBLOBStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) return;
  rtl::TStream& stream = *FCompressedStream;
  if (!Compressed()) {
    stream.SetSize(FStartPosition + NewSize);
  } else if (NewSize > FUncompressedSize) {
    // Grows by zero-byte appends of at most one block each; Write first fills a partial last
    // block.
    Seek(0, rtl::soFromEnd);
    const int64_t blockSize = ChainBlockSize();
    TVEXMemBlock zeros = TVEXMemBlock::AllocMem(std::min(blockSize, NewSize - FUncompressedSize));
    while (FUncompressedSize < NewSize) {
      const int64_t n = std::min(blockSize, NewSize - FUncompressedSize);
      // Stops instead of looping when a write takes nothing.
      if (Write(zeros.Get(), static_cast<int32_t>(n)) == 0) break;
    }
  } else if (NewSize < FUncompressedSize) {
    const int64_t blockSize = ChainBlockSize();
    // Example: block size 524288 and new size 600000 give q 1 and r 75712, so two blocks stay and
    // the second is cut to 75712 bytes.
    const int64_t q = NewSize / blockSize;
    const int64_t r = NewSize % blockSize;
    FHeaders.SetSize(r > 0 ? q + 1 : q);
    FBLOBDescriptor.NumBlocks = FHeaders.ItemCount;
    if (r > 0) {
      // Loaded before the carrying stream is cut, because the cut removes its data.
      TVEXMallocPtr<uint8_t> block(LoadBlock(q));
      TVEXCompressedStreamBlockHeader& h = FHeaders.Items[q];
      TVEXMallocPtr<uint8_t> compressed(
          static_cast<uint8_t*>(CompressBlock(block.get(), static_cast<int32_t>(r), h)));
      const int64_t position = FHeaders.Positions[q];
      // Cutting at this block's header drops it and every later block; the recompressed block is
      // then written at the new end.
      stream.SetSize(position);
      const int64_t size = stream.GetSize();
      if (size != position) throw EVEXException(10093, kInvalidSize, size, position);
      const int64_t end = stream.Seek(0, rtl::soFromEnd);
      if (end != position) throw EVEXException(10094, kSeekFailed, position, end, size);
      h.OffsetToNextHeader = kHeaderSize + int64_t(h.CompressedSize);
      if (stream.Write(&h, kHeaderSize) != kHeaderSize) throw EVEXException(10095, kWriteError);
      if (stream.Write(compressed.get(), h.CompressedSize) != h.CompressedSize)
        throw EVEXException(10096, kWriteError);
    }
    // Keeps the current block within the blocks that remain.
    FCurrentHeader = std::min<int64_t>(FCurrentHeader, std::max<int64_t>(BlockCount() - 1, 0));
  }
  // With r 0 only the header list shrinks; the dropped blocks' bytes stay behind the chain.
  FUncompressedSize = NewSize;
  FBLOBDescriptor.UncompressedSize = NewSize;
  UpdateCompressedSize();
  if (FPosition > NewSize) FPosition = NewSize;
}

}  // namespace vex
