/*
 * Tests a stream that keeps a BLOB in a carrying stream from the descriptor's StartPosition on.
 * Compressed BLOBs are stored as a chain of blocks, each a 20-byte header followed by its
 * compressed data, while the descriptor records block size, block count, uncompressed size, start
 * position, algorithm and mode. Helpers walk the chain straight from the carrier's bytes and
 * reopen a fresh stream over the carrier and a stored descriptor, so each test checks both the
 * layout and what a new reader sees. The tests cover default block sizes, appending, truncating
 * and extending across blocks, damage detection by error code, opening for repair, the
 * uncompressed mode, and failures of the carrying stream.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/VEXStreamFakes.h"
#include "foundation/VEXExcept.h"
#include "foundation/compression/VEXCompressedBLOBStream.h"

namespace vex {
namespace {

using testing::ContentOf;
using testing::ShortStream;

// The header layout is 4 bytes compressed size, 4 bytes uncompressed size, 4 bytes CRC-32 and 8
// bytes offset to the next header, as the literal in the first test shows. ChainOf copies exactly
// this many bytes into the header struct.
constexpr int64_t kHeaderSize = 20;

std::string Bytes(const void* data, size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

// On a BLOB stream this goes through its own Write, which is the compressing path.
void Put(rtl::TStream& stream, const std::string& bytes) {
  stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Data that compresses, but not to nothing.
std::string SampleData(size_t size) {
  // A linear congruential generator with a fixed seed, so the same size always gives the same
  // bytes. Bits 16 and up taken modulo 8 pick one of the letters a to h.
  std::string data(size, '\0');
  uint32_t seed = 7;
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    data[i] = static_cast<char>('a' + (seed >> 16) % 8);
  }
  return data;
}

TVEXBLOBDescriptor Descriptor(TVEXCompressionAlgorithm algorithm, uint8_t mode, int32_t blockSize,
                              int64_t startPosition = 0) {
  // Zero-initialised, so a new BLOB starts with no blocks and size 0, and a BlockSize of 0 leaves
  // the stream to pick its mode's default.
  TVEXBLOBDescriptor d{};
  d.BlockSize = blockSize;
  d.StartPosition = startPosition;
  d.CompressionAlgorithm = algorithm;
  d.CompressionMode = mode;
  return d;
}

std::string ReadAll(TVEXCompressedBLOBStream& blob) {
  // The buffer is sized from GetSize and read from position 0 in one call. The expectation fails
  // if the stream gives fewer bytes.
  std::string data(static_cast<size_t>(blob.GetSize()), '\0');
  blob.Seek(0, rtl::soFromBeginning);
  // The read is skipped for an empty BLOB.
  if (!data.empty()) {
    EXPECT_EQ(blob.Read(data.data(), int32_t(data.size())), int32_t(data.size()));
  }
  return data;
}

// What a new stream over the carrying stream and the stored descriptor sees.
std::string Reopened(rtl::TStream& carrier, const TVEXBLOBDescriptor& d) {
  // Passing false opens the BLOB the descriptor describes instead of creating one, so a damaged
  // chain can already fail here.
  TVEXCompressedBLOBStream blob(carrier, d, false);
  return ReadAll(blob);
}

struct ChainBlock {
  // Position is the header's absolute offset in the carrier.
  int64_t Position;
  TVEXCompressedStreamBlockHeader Header;
};

// The chain as the carrying stream's bytes hold it.
std::vector<ChainBlock> ChainOf(rtl::TStream& carrier, const TVEXBLOBDescriptor& d) {
  const std::string bytes = ContentOf(carrier);
  std::vector<ChainBlock> chain;
  int64_t p = d.StartPosition;
  // Follows OffsetToNextHeader NumBlocks times. Each offset is relative to its own header's
  // position.
  for (int64_t k = 0; k < d.NumBlocks; ++k) {
    ChainBlock block{p, {}};
    // The raw bytes are copied straight into the struct, so it must match the 20-byte stored
    // layout.
    std::memcpy(&block.Header, bytes.data() + p, kHeaderSize);
    chain.push_back(block);
    p += block.Header.OffsetToNextHeader;
  }
  return chain;
}

TEST(CompressedBLOBStream, ASmallBlobIsOneHeaderedBlockBehindItsStartPosition) {
  TVEXMemoryStream carrier;
  // The 8 prefix bytes lie before StartPosition 8 and must come through untouched.
  Put(carrier, "PREFIX!!");
  TVEXBLOBDescriptor d = Descriptor(acaZLIB, 0, 0, 8);
  {
    TVEXCompressedBLOBStream blob(carrier, d, true);
    EXPECT_EQ(blob.Write("hello", 5), 5);
    // The descriptor is read back after the write because the stream updates block count and size
    // as it goes.
    d = blob.BLOBDescriptor();
  }
  const std::string header(
      "\x10\x00\x00\x00"                   // 16 compressed bytes
      "\x05\x00\x00\x00"                   // 5 uncompressed bytes
      "\x9B\x51\x32\xF0"                   // CRC-32 of "hello" from 0
      "\x24\x00\x00\x00\x00\x00\x00\x00",  // 20 + 16
      20);
  // These are the 16 compressed bytes the header announces.
  const std::string zlibStored("\x78\x01\x01\x05\x00\xFA\xFFhello\x06\x2C\x02\x15", 16);
  EXPECT_EQ(ContentOf(carrier), "PREFIX!!" + header + zlibStored);

  const std::string descriptor(
      "\x00\x90\x01\x00"                  // block size 102400
      "\x01\x00\x00\x00\x00\x00\x00\x00"  // one block
      "\x05\x00\x00\x00\x00\x00\x00\x00"  // 5 bytes
      "\x08\x00\x00\x00\x00\x00\x00\x00"  // from byte 8 on
      "\x01\x00\x00\x00",                 // ZLIB, mode 0
      32);
  // Comparing all of sizeof d against a 32-byte string also pins the descriptor struct to 32
  // bytes.
  EXPECT_EQ(Bytes(&d, sizeof d), descriptor);
  EXPECT_EQ(Reopened(carrier, d), "hello");
}

TEST(CompressedBLOBStream, ANewBlobWithoutBlockSizeTakesTheDefaultOfItsMode) {
  const struct {
    uint8_t Mode;
    int32_t BlockSize;
  } cases[] = {{0, 102400},  {1, 524288},  {3, 524288},  {4, 1048576},
               {5, 1048576}, {6, 1048576}, {7, 1572864}, {9, 1572864}};
  for (const auto& c : cases) {
    TVEXMemoryStream carrier;
    TVEXCompressedBLOBStream blob(carrier, Descriptor(acaZLIB, c.Mode, 0), true);
    EXPECT_EQ(int64_t(blob.BLOBDescriptor().BlockSize), c.BlockSize) << int(c.Mode);
    EXPECT_EQ(blob.BlockSize(), c.BlockSize);
  }
  TVEXMemoryStream carrier;
  TVEXCompressedBLOBStream blob(carrier, Descriptor(acaZLIB, 5, 4096), true);
  EXPECT_EQ(int64_t(blob.BLOBDescriptor().BlockSize), 4096);
}

// Runs once per algorithm listed in the instantiation below: ZLIB, BZIP and PPM.
class CompressedBLOBBlocks : public ::testing::TestWithParam<TVEXCompressionAlgorithm> {};

TEST_P(CompressedBLOBBlocks, AppendsTruncatesAndReadsAcrossBlockBoundaries) {
  TVEXMemoryStream carrier;
  auto blob =
      std::make_unique<TVEXCompressedBLOBStream>(carrier, Descriptor(GetParam(), 1, 102400), true);
  std::string model = SampleData(250000);
  // 250000 bytes at block size 102400 give blocks of 102400, 102400 and 250000 - 204800 = 45200.
  ASSERT_EQ(blob->Write(model.data(), 250000), 250000);
  TVEXBLOBDescriptor d = blob->BLOBDescriptor();
  EXPECT_EQ(int64_t(d.NumBlocks), 3);
  EXPECT_EQ(int64_t(d.UncompressedSize), 250000);

  // Three contiguous blocks from the start, each header pointing behind its
  // own data.
  std::vector<ChainBlock> chain = ChainOf(carrier, d);
  const int32_t sizes[] = {102400, 102400, 45200};
  int64_t p = 0;
  int64_t compressed = 0;
  // Each block starts right behind the previous one's data, so p advances by 20 plus that block's
  // compressed size.
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(chain[k].Position, p);
    EXPECT_EQ(int64_t(chain[k].Header.UncompressedSize), sizes[k]);
    EXPECT_EQ(int64_t(chain[k].Header.OffsetToNextHeader),
              kHeaderSize + int64_t(chain[k].Header.CompressedSize));
    p += chain[k].Header.OffsetToNextHeader;
    compressed += chain[k].Header.CompressedSize;
  }
  // The carrier ends exactly after the last block, and CompressedSize counts the headers as well
  // as the data.
  EXPECT_EQ(carrier.GetSize(), p);
  EXPECT_EQ(blob->CompressedSize(), p);
  // The rate is the percentage saved, counting data bytes only. For example, 100000 compressed
  // bytes out of 250000 would give 60.
  EXPECT_DOUBLE_EQ(blob->CompressionRate(), (1.0 - double(compressed) / 250000.0) * 100.0);
  EXPECT_GT(blob->CompressionRate(), 0.0);

  // The inherited block size is a copy setting: changing it leaves the
  // chain's layout alone.
  blob->SetBlockSize(1 << 20);

  // Reads that cross block boundaries, and one that runs into the end.
  char piece[300];
  // 102390 plus 30 crosses the first block boundary by 20 bytes.
  blob->Seek(102390, rtl::soFromBeginning);
  ASSERT_EQ(blob->Read(piece, 30), 30);
  EXPECT_EQ(Bytes(piece, 30), model.substr(102390, 30));
  // Going back 100 from 102420 gives 102320, and the 300-byte read then ends at 102620.
  blob->Seek(-100, rtl::soFromCurrent);
  ASSERT_EQ(blob->Read(piece, 300), 300);
  EXPECT_EQ(Bytes(piece, 300), model.substr(102320, 300));
  // Only five bytes remain, so the 300-byte read is cut to them and the next read returns 0.
  blob->Seek(-5, rtl::soFromEnd);
  ASSERT_EQ(blob->Read(piece, 300), 5);
  EXPECT_EQ(Bytes(piece, 5), model.substr(249995));
  EXPECT_EQ(blob->Read(piece, 1), 0);
  EXPECT_EQ(Reopened(carrier, d), model);

  // One byte more rewrites the third block in place.
  const int64_t thirdPosition = chain[2].Position;
  blob->Seek(0, rtl::soFromEnd);
  // The third block grows to 45201 bytes and keeps its position.
  ASSERT_EQ(blob->Write("!", 1), 1);
  model += "!";
  d = blob->BLOBDescriptor();
  EXPECT_EQ(int64_t(d.NumBlocks), 3);
  chain = ChainOf(carrier, d);
  EXPECT_EQ(chain[2].Position, thirdPosition);
  EXPECT_EQ(int64_t(chain[2].Header.UncompressedSize), 45201);

  // Writing inside the data writes nothing.
  blob->Seek(1000, rtl::soFromBeginning);
  // Returns 0 and leaves the data as it was: the model is not changed, and the full reads below
  // still match it.
  EXPECT_EQ(blob->Write("xyz", 3), 0);

  // A write 10 bytes past the end fills the gap with zeros.
  blob->Seek(10, rtl::soFromEnd);
  ASSERT_EQ(blob->Write("xyz", 3), 3);
  model += std::string(10, '\0') + "xyz";
  d = blob->BLOBDescriptor();
  EXPECT_EQ(int64_t(d.UncompressedSize), 250014);
  EXPECT_EQ(ReadAll(*blob), model);
  EXPECT_EQ(Reopened(carrier, d), model);

  // Truncating at a block boundary keeps the carrying stream's bytes.
  const int64_t carrierSize = carrier.GetSize();
  // 204800 is exactly two blocks. The third block only drops out of the descriptor, and the
  // carrier keeps its length.
  blob->SetSize(204800);
  model.resize(204800);
  d = blob->BLOBDescriptor();
  EXPECT_EQ(int64_t(d.NumBlocks), 2);
  EXPECT_EQ(int64_t(d.UncompressedSize), 204800);
  EXPECT_EQ(carrier.GetSize(), carrierSize);
  EXPECT_EQ(blob->Position(), 204800);
  EXPECT_EQ(Reopened(carrier, d), model);

  // Truncating inside a block recompresses it and cuts the stream behind it.
  blob->SetSize(150000);
  model.resize(150000);
  d = blob->BLOBDescriptor();
  EXPECT_EQ(int64_t(d.NumBlocks), 2);
  chain = ChainOf(carrier, d);
  EXPECT_EQ(int64_t(chain[1].Header.UncompressedSize), 47600);
  EXPECT_EQ(carrier.GetSize(), chain[1].Position + int64_t(chain[1].Header.OffsetToNextHeader));
  EXPECT_EQ(Reopened(carrier, d), model);

  // Extending appends zeros, filling the partial block first.
  blob->SetSize(360000);
  model.resize(360000);
  d = blob->BLOBDescriptor();
  EXPECT_EQ(int64_t(d.NumBlocks), 4);
  EXPECT_EQ(blob->Position(), 360000);
  EXPECT_EQ(Reopened(carrier, d), model);

  // A size of 0 leaves no blocks and an empty BLOB.
  blob->SetSize(0);
  d = blob->BLOBDescriptor();
  EXPECT_EQ(int64_t(d.NumBlocks), 0);
  EXPECT_EQ(Reopened(carrier, d), "");
}

INSTANTIATE_TEST_SUITE_P(EveryAlgorithm, CompressedBLOBBlocks,
                         ::testing::Values(acaZLIB, acaBZIP, acaPPM));

// A BLOB of two blocks at block size 1000: 1000 and 500 bytes.
struct TwoBlocks {
  // The BLOB is built in a carrier that is then thrown away. Only its bytes, descriptor and chain
  // are kept, so each case damages its own copy.
  TwoBlocks() {
    TVEXMemoryStream carrier;
    // Block size 1000 splits the 1500 bytes into blocks of 1000 and 500.
    TVEXCompressedBLOBStream blob(carrier, Descriptor(acaZLIB, 6, 1000), true);
    blob.Write(Data.data(), int32_t(Data.size()));
    D = blob.BLOBDescriptor();
    Chain = ChainOf(carrier, D);
    Bytes = ContentOf(carrier);
  }
  // Overwrites sizeof(T) bytes at an absolute offset in the saved bytes, in the host's byte order.
  template <class T>
  void Patch(int64_t at, T value) {
    std::memcpy(Bytes.data() + at, &value, sizeof value);
  }
  // Default member initialisers run before the constructor body, so the write there sees all 1500
  // bytes.
  std::string Data = SampleData(1500);
  TVEXBLOBDescriptor D;
  std::vector<ChainBlock> Chain;
  std::string Bytes;
};

TEST(CompressedBLOBStream, DetectsADamagedChainWithTheCodeOfWhatIsWrong) {
  // Each case pairs one kind of damage with the code the stream must raise. AtOpen says whether
  // the constructor raises it or only the read that reaches the second block.
  struct Case {
    const char* Name;
    std::function<void(TwoBlocks&)> Damage;
    int32_t Code;
    bool AtOpen;
  } cases[] = {
      {"checksum",
       [](TwoBlocks& t) { t.Patch(t.Chain[1].Position + 8, t.Chain[1].Header.Crc32 ^ 1); }, 10089,
       false},
      {"compressed byte",
       [](TwoBlocks& t) { t.Bytes[size_t(t.Chain[1].Position + kHeaderSize + 20)] ^= 0x55; }, 10087,
       false},
      // The data hold more than the header says: decompression stops there.
      {"size below the content",
       [](TwoBlocks& t) { t.Patch<int32_t>(t.Chain[1].Position + 4, 400); }, 10087, false},
      {"size above the content",
       [](TwoBlocks& t) { t.Patch<int32_t>(t.Chain[1].Position + 4, 600); }, 10088, false},
      {"size beyond the block size",
       [](TwoBlocks& t) { t.Patch<int32_t>(t.Chain[1].Position + 4, 1001); }, 10088, true},
      {"size of 0", [](TwoBlocks& t) { t.Patch<int32_t>(t.Chain[1].Position + 4, 0); }, 10088,
       true},
      {"partial block before the last", [](TwoBlocks& t) { t.Patch<int32_t>(4, 999); }, 10088,
       true},
      {"block size 0 in the descriptor", [](TwoBlocks& t) { t.D.BlockSize = 0; }, 10088, true},
      // Nothing is allocated for a size the stream cannot hold.
      {"compressed size past the stream",
       [](TwoBlocks& t) {
         t.Patch<int32_t>(t.Chain[1].Position, 0x7FFFFF00);
         t.Patch<int64_t>(t.Chain[1].Position + 12, kHeaderSize + 0x7FFFFF00);
       },
       10082, true},
      {"compressed size of 0",
       [](TwoBlocks& t) {
         t.Patch<int32_t>(t.Chain[1].Position, 0);
         t.Patch<int64_t>(t.Chain[1].Position + 12, kHeaderSize);
       },
       10083, true},
      {"negative compressed size",
       [](TwoBlocks& t) {
         t.Patch<int32_t>(t.Chain[1].Position, -30);
         t.Patch<int64_t>(t.Chain[1].Position + 12, kHeaderSize - 30);
       },
       10083, true},
      {"next header not behind the data",
       [](TwoBlocks& t) { t.Patch<int64_t>(12, t.Chain[0].Header.OffsetToNextHeader + 1); }, 10083,
       true},
      {"more blocks than the chain", [](TwoBlocks& t) { t.D.NumBlocks = 3; }, 10082, true},
  };
  // The offsets follow the header layout: +0 compressed size, +4 uncompressed size, +8 CRC-32, +12
  // offset to the next header.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TwoBlocks t;
    c.Damage(t);
    TVEXMemoryStream carrier;
    Put(carrier, t.Bytes);
    int32_t code = 0;
    std::unique_ptr<TVEXCompressedBLOBStream> blob;
    testing::MessageOf(
        [&] { blob = std::make_unique<TVEXCompressedBLOBStream>(carrier, t.D, false); }, &code);
    if (c.AtOpen) {
      EXPECT_EQ(code, c.Code);
      continue;
    }
    // For a case that fails on reading, opening must have succeeded.
    ASSERT_NE(blob, nullptr);
    // The undamaged first block still reads.
    std::string first(1000, '\0');
    EXPECT_EQ(blob->Read(first.data(), 1000), 1000);
    EXPECT_EQ(first, t.Data.substr(0, 1000));
    char byte;
    // This byte lies in the damaged second block, so reading it must raise.
    testing::MessageOf([&] { blob->Read(&byte, 1); }, &code);
    EXPECT_EQ(code, c.Code);
  }
}

TEST(CompressedBLOBStream, AWrongChecksumNamesBothValues) {
  TwoBlocks t;
  // Offset 8 is the first block's CRC field. The message then names the computed checksum and the
  // stored 0xFFFFFFF0 as 4294967280.
  t.Patch<uint32_t>(8, 0xFFFFFFF0u);
  TVEXMemoryStream carrier;
  Put(carrier, t.Bytes);
  TVEXCompressedBLOBStream blob(carrier, t.D, false);
  char byte;
  EXPECT_EQ(testing::MessageOf([&] { blob.Read(&byte, 1); }),
            "Decompress buffer failed. CheckSum = " + std::to_string(t.Chain[0].Header.Crc32) +
                ", Header.Crc32 = 4294967280 - Native error: 10089");
}

TEST(CompressedBLOBStream, RepairOpenCutsATornLastBlock) {
  // Three blocks of 1000, 1000 and 500 bytes.
  const std::string data = SampleData(2500);
  TVEXMemoryStream source;
  TVEXCompressedBLOBStream original(source, Descriptor(acaZLIB, 6, 1000), true);
  original.Write(data.data(), 2500);
  const TVEXBLOBDescriptor d = original.BLOBDescriptor();
  const std::vector<ChainBlock> chain = ChainOf(source, d);
  const std::string bytes = ContentOf(source);

  // One cut falls 10 bytes into the third header, the other 5 bytes into its data.
  for (int64_t cut : {chain[2].Position + 10, chain[2].Position + kHeaderSize + 5}) {
    SCOPED_TRACE(cut);
    TVEXMemoryStream carrier;
    Put(carrier, bytes.substr(0, size_t(cut)));
    int32_t code = 0;
    // A plain open refuses the torn chain.
    testing::MessageOf([&] { TVEXCompressedBLOBStream(carrier, d, false); }, &code);
    EXPECT_EQ(code, 10082);

    // The fourth argument opens for repair, which keeps only the whole blocks in front of the torn
    // one.
    TVEXCompressedBLOBStream repaired(carrier, d, false, true);
    EXPECT_EQ(int64_t(repaired.BLOBDescriptor().NumBlocks), 2);
    EXPECT_EQ(int64_t(repaired.BLOBDescriptor().UncompressedSize), 2000);
    EXPECT_EQ(ReadAll(repaired), data.substr(0, 2000));
    // Appending puts the new block where the torn one stood.
    repaired.Seek(0, rtl::soFromEnd);
    ASSERT_EQ(repaired.Write("tail", 4), 4);
    EXPECT_EQ(Reopened(carrier, repaired.BLOBDescriptor()), data.substr(0, 2000) + "tail");
  }
}

// Faults mended: a chain that repair cut to no block kept a damaged block
// size of 0, and the next write divided by it; an uncompressed BLOB opened
// for repair kept a size near INT64_MAX, and seeking from its end overflowed.
TEST(CompressedBLOBStream, RepairLeavesADamagedDescriptorUsable) {
  TVEXMemoryStream carrier;
  Put(carrier, "XY");
  // The carrier holds only "XY", so none of the 3 claimed blocks exists behind position 2, and the
  // block size of 0 has to be replaced.
  TVEXBLOBDescriptor d = Descriptor(acaZLIB, 1, 0, 2);
  d.NumBlocks = 3;
  {
    TVEXCompressedBLOBStream repaired(carrier, d, false, true);
    EXPECT_EQ(int64_t(repaired.BLOBDescriptor().NumBlocks), 0);
    // Repair substitutes the default of the descriptor's mode 1 for the block size of 0.
    EXPECT_EQ(repaired.BLOBDescriptor().BlockSize, DefaultCompressedBlockSize(1));
    ASSERT_EQ(repaired.Write("after repair", 12), 12);
    d = repaired.BLOBDescriptor();
  }
  EXPECT_EQ(Reopened(carrier, d), "after repair");

  TVEXBLOBDescriptor raw = Descriptor(acaNone, 0, 0, 2);
  raw.UncompressedSize = INT64_MAX - 1;
  TVEXCompressedBLOBStream repaired(carrier, raw, false, true);
  // This is what the carrier actually holds behind StartPosition 2, the size that repair settles
  // on.
  const int64_t held = carrier.GetSize() - 2;
  EXPECT_EQ(int64_t(repaired.BLOBDescriptor().UncompressedSize), held);
  EXPECT_EQ(repaired.Seek(0, rtl::soFromEnd), held);
  EXPECT_EQ(repaired.Seek(INT64_MAX, rtl::soFromCurrent), held);  // the carrier stays put
  char buffer[4];
  // Seeking from the end works relative to the repaired size.
  EXPECT_EQ(repaired.Seek(-4, rtl::soFromEnd), held - 4);
  EXPECT_EQ(repaired.Read(buffer, 4), 4);
}

// Fault mended: a damaged descriptor's compression mode (above 9) sized the
// compressor's memory; a write now fails as compressing does.
TEST(CompressedBLOBStream, AModeAboveNineIsRefusedWhenABlockIsCompressed) {
  TVEXMemoryStream carrier;
  // Opening with mode 36 succeeds. The refusal comes only when the first block is compressed, with
  // the same code as a block that does not compress.
  TVEXCompressedBLOBStream blob(carrier, Descriptor(acaPPM, 36, 256), true);
  int32_t code = 0;
  testing::MessageOf([&] { blob.Write("data", 4); }, &code);
  EXPECT_EQ(code, 10085);
}

TEST(CompressedBLOBStream, UncompressedBlobIsItsRawBytesAndStaysWithinThem) {
  TVEXMemoryStream carrier;
  Put(carrier, "ABCD");
  TVEXBLOBDescriptor d;
  {
    // With acaNone the bytes go into the carrier as they are, from position 4, with no headers, so
    // NumBlocks stays 0.
    TVEXCompressedBLOBStream blob(carrier, Descriptor(acaNone, 0, 0, 4), true);
    EXPECT_EQ(blob.Write("hello world", 11), 11);
    // Nothing before the start position belongs to the BLOB.
    EXPECT_EQ(blob.Seek(-2, rtl::soFromBeginning), 0);
    // Unlike a compressed BLOB, the uncompressed one overwrites inside its data: "h" becomes "J".
    EXPECT_EQ(blob.Write("J", 1), 1);
    d = blob.BLOBDescriptor();
  }
  EXPECT_EQ(ContentOf(carrier), "ABCDJello world");
  EXPECT_EQ(int64_t(d.UncompressedSize), 11);
  EXPECT_EQ(int64_t(d.NumBlocks), 0);

  // Bytes behind the BLOB in the carrying stream are not read as its own.
  carrier.Seek(0, rtl::soFromEnd);
  Put(carrier, "TAIL");
  {
    TVEXCompressedBLOBStream blob(carrier, d, false);
    char buffer[100];
    // The read stops at the BLOB's 11 bytes even though "TAIL" follows in the carrier.
    EXPECT_EQ(blob.Read(buffer, 100), 11);
    EXPECT_EQ(Bytes(buffer, 11), "Jello world");
    // Truncating cuts the carrier too, so "TAIL" and the last 6 bytes go.
    blob.SetSize(5);
    EXPECT_EQ(int64_t(blob.BLOBDescriptor().UncompressedSize), 5);
  }
  EXPECT_EQ(ContentOf(carrier), "ABCDJello");

  // 4 plus 6 needs 10 bytes but the carrier holds 9, and the open names both numbers.
  d.UncompressedSize = 6;
  int32_t code = 0;
  EXPECT_EQ(testing::MessageOf([&] { TVEXCompressedBLOBStream(carrier, d, false); }, &code),
            "Stream size = 9 too small. Should be at least = 10 - Native error: 10081");
  // A size so large that the end it names wraps past the largest position.
  d.UncompressedSize = INT64_MAX;
  code = 0;
  testing::MessageOf([&] { TVEXCompressedBLOBStream(carrier, d, false); }, &code);
  EXPECT_EQ(code, 10081);
  d.UncompressedSize = 6;
  // Repair accepts it and the read is clipped to the 5 bytes the carrier holds.
  TVEXCompressedBLOBStream repaired(carrier, d, false, true);
  char buffer[10];
  EXPECT_EQ(repaired.Read(buffer, 10), 5);
}

// The bytes of a BLOB without compression lie in its carrying stream as they
// read, and are shown there within the BLOB alone; a compressed BLOB's exist
// only as read, so it shows none.
TEST(CompressedBLOBStream, OnlyAnUncompressedBlobShowsItsBytesWhereTheyLie) {
  TVEXMemoryStream carrier;
  Put(carrier, "HEAD");
  TVEXBLOBDescriptor raw;
  {
    TVEXCompressedBLOBStream blob(carrier, Descriptor(acaNone, 0, 0, 4), true);
    Put(blob, "hello world");
    raw = blob.BLOBDescriptor();
  }
  Put(carrier, "TAIL");
  TVEXCompressedBLOBStream blob(carrier, raw, false);
  const auto text = [](std::span<const uint8_t> Bytes) {
    return std::string(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
  };
  // HeldBytes gives a view of the carrier's bytes for a range of the BLOB, and an empty span for
  // any range outside its 11 bytes.
  EXPECT_EQ(text(blob.HeldBytes(0, 11)), "hello world");
  EXPECT_EQ(text(blob.HeldBytes(6, 5)), "world");
  EXPECT_TRUE(blob.HeldBytes(6, 6).empty());  // the carrier's tail is not the BLOB's
  EXPECT_TRUE(blob.HeldBytes(-4, 4).empty());

  TVEXMemoryStream packedCarrier;
  TVEXBLOBDescriptor packed;
  {
    // Block size 0 at mode 6 takes that mode's default of 1048576, so the 3000 bytes fit in one
    // block.
    TVEXCompressedBLOBStream packing(packedCarrier, Descriptor(acaZLIB, 6, 0), true);
    Put(packing, SampleData(3000));
    packed = packing.BLOBDescriptor();
  }
  TVEXCompressedBLOBStream compressed(packedCarrier, packed, false);
  EXPECT_EQ(compressed.GetSize(), 3000);
  // A compressed BLOB gives an empty span even for a range inside its size.
  EXPECT_TRUE(compressed.HeldBytes(0, 3000).empty());
  EXPECT_TRUE(compressed.HeldBytes(0, 10).empty());
}

// Each case runs one operation against a carrier that refuses or cuts something, and compares the
// code raised.
TEST(CompressedBLOBStream, FailuresOfTheCarryingStreamRaiseTheirCodes) {
  const std::string data = SampleData(3000);
  struct Case {
    const char* Name;
    std::function<void()> Op;
    int32_t Code;
  } cases[] = {
      {"start position out of reach",
       [] {
         TVEXMemoryStream carrier;
         // A start position of -1 cannot be reached in the carrier.
         TVEXCompressedBLOBStream(carrier, Descriptor(acaZLIB, 1, 0, -1), true);
       },
       10103},
      {"block that does not compress",
       [&] {
         TVEXMemoryStream carrier;
         TVEXCompressedBLOBStream blob(carrier, Descriptor(acaBZIP, 0, 0), true);
         blob.Write(data.data(), 100);
       },
       10085},
      {"header refused",
       [&] {
         // A limit of 10 falls inside the 20-byte header, while 25 in the next case lets the
         // header through and stops the data.
         ShortStream carrier({}, 10);
         TVEXCompressedBLOBStream blob(carrier, Descriptor(acaZLIB, 1, 0), true);
         blob.Write(data.data(), 100);
       },
       10100},
      {"data refused",
       [&] {
         ShortStream carrier({}, 25);
         TVEXCompressedBLOBStream blob(carrier, Descriptor(acaZLIB, 1, 0), true);
         blob.Write(data.data(), 100);
       },
       10101},
      {"data cut short on reading",
       [&] {
         TVEXMemoryStream source;
         TVEXCompressedBLOBStream original(source, Descriptor(acaZLIB, 1, 0), true);
         original.Write(data.data(), 100);
         // The last argument cuts reading 5 bytes into the first block's data.
         ShortStream carrier(ContentOf(source), INT64_MAX, kHeaderSize + 5);
         TVEXCompressedBLOBStream blob(carrier, original.BLOBDescriptor(), false);
         char byte;
         blob.Read(&byte, 1);
       },
       10086},
  };
  for (const Case& c : cases) {
    int32_t code = 0;
    // MessageOf runs the operation and hands back the code it raised through the pointer.
    testing::MessageOf(c.Op, &code);
    EXPECT_EQ(code, c.Code) << c.Name;
  }
}

}  // namespace
}  // namespace vex
