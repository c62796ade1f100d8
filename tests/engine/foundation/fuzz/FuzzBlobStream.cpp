// Fuzzes the compressed BLOB stream over damaged bytes and descriptors. The
// input is a 32-byte BLOB descriptor, one byte of choices (bit 0: open for
// repair; bit 1: start a new BLOB; bits 2-7: where the later writes go), then
// the carrying stream's bytes. The stream is opened, read whole, read again
// from a few positions, appended to, cut and read once more. Every failure
// must be one of the engine's errors.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../../sql/fuzz/FuzzFixture.h"
#include "foundation/VEXStream.h"
#include "foundation/compression/VEXCompressedBLOBStream.h"
#include "foundation/compression/VEXPPM.h"
#include "rtl/Exception.h"

namespace {

// Reads at most Limit bytes from the stream's position; a damaged size may
// claim far more than the carrying stream holds.
void ReadSome(vex::TVEXCompressedBLOBStream& Blob, int64_t Limit) {
  std::vector<uint8_t> buffer(4096);
  for (int64_t done = 0; done < Limit;) {
    const int32_t n = Blob.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n <= 0) break;
    done += n;
  }
}

void Exercise(vex::TVEXMemoryStream& Carrier, const vex::TVEXBLOBDescriptor& Descriptor,
              bool Create, bool Repair, uint8_t Choices) {
  vex::TVEXCompressedBLOBStream blob(Carrier, Descriptor, Create, Repair);
  constexpr int64_t kLimit = 1 << 20;
  ReadSome(blob, kLimit);
  const int64_t size = blob.Seek(0, rtl::soFromEnd);
  for (const int64_t at : {int64_t{0}, size / 2, size - 1, size, size + 7}) {
    blob.Seek(at, rtl::soFromBeginning);
    ReadSome(blob, 64);
  }
  blob.Seek(-3, rtl::soFromCurrent);
  blob.Seek(INT64_MAX, rtl::soFromCurrent);
  blob.Seek(INT64_MIN, rtl::soFromEnd);
  const uint8_t text[] = "appended bytes of a damaged blob";
  // A write lands at the end, in a gap behind it, or (ignored) before it.
  const int64_t gap = Choices % 4 == 0 ? 0 : (Choices % 4) * 37;
  const int64_t end = blob.Seek(0, rtl::soFromEnd);
  if (end < kLimit) {
    blob.Seek(Choices % 4 == 3 ? end / 2 : end + gap, rtl::soFromBeginning);
    blob.Write(text, sizeof text);
    const int64_t grown = blob.Seek(0, rtl::soFromEnd);
    if (grown < kLimit) blob.SetSize(grown / 3);
  }
  blob.Seek(0, rtl::soFromBeginning);
  ReadSome(blob, kLimit);
  (void)blob.CompressionRate();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sqlfuzz::StartOnce();
  // A damaged block's PPM header may ask for a model of up to 256 MB; the
  // target writes mode 6 at most on small blocks (below), whose model is
  // 25 MB, and decodes nothing larger.
  vex::SetPpmModelMemoryBound(25);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < sizeof(vex::TVEXBLOBDescriptor) + 1) return 0;
  vex::TVEXBLOBDescriptor descriptor;
  std::memcpy(&descriptor, Data, sizeof descriptor);
  const uint8_t choices = Data[sizeof descriptor];
  const uint8_t* bytes = Data + sizeof descriptor + 1;
  const size_t count = Size - sizeof descriptor - 1;
  // Fields are made with blocks of at most a few megabytes; a block size
  // beyond that only asks the allocator for gigabytes.
  if (descriptor.BlockSize > (4 << 20)) descriptor.BlockSize %= (4 << 20);
  // The PPM modes above 6 get blocks of megabytes from the engine, each
  // compressed by a model of 40 to 100 MB, which the sanitizer's allocator
  // poisons whole when it is made and again when it is freed. With blocks of
  // a few bytes that is a model per byte written, tens of seconds for one
  // input that measure the sanitizer, not the stream: such chains are
  // written at mode 6, whose model the engine keeps from block to block.
  if (descriptor.CompressionAlgorithm == vex::acaPPM && descriptor.CompressionMode > 6 &&
      descriptor.BlockSize < (1 << 16))
    descriptor.CompressionMode = 6;
  // The carrying stream in memory can be positioned far past its end, and a
  // write there fills the gap: a start beyond its bytes only measures memset.
  if (descriptor.StartPosition > static_cast<int64_t>(count) + 4096) return 0;
  // Without and with repair, so that a chain refused by one is also opened
  // by the other.
  for (const bool repair : {(choices & 1) != 0, (choices & 1) == 0}) {
    vex::TVEXMemoryStream carrier;
    if (count > 0) carrier.Write(bytes, static_cast<int32_t>(count));
    try {
      Exercise(carrier, descriptor, (choices & 2) != 0, repair, static_cast<uint8_t>(choices >> 2));
    } catch (const rtl::Exception&) {
    }
  }
  return 0;
}
