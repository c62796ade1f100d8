/*
 * Compresses and decompresses whole buffers with a PPM model. Each call builds its TVEXPPMModel
 * while holding PpmLock, which CreatePpmLock must have made. The output starts with a 4-byte
 * little-endian header word that packs a mark, the model's memory in MB and its maximum order, and
 * decompression unpacks it to rebuild the same model. Levels 1-9 map to fixed order and memory
 * pairs. Decompression also refuses headers that ask for more memory than the bound set by
 * SetPpmModelMemoryBound.
 */
#include "foundation/compression/VEXPPM.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "foundation/VEXConst.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXStartup.h"
#include "foundation/compression/VEXPPMModel.h"
#include "rtl/Exception.h"

namespace vex {

namespace {

// Indexed by level minus 1; each entry holds a maximum order and a memory size in MB.
constexpr TVEXPPMLevel kLevels[9] = {{2, 2},  {3, 3},   {4, 7},    {5, 16},  {7, 22},
                                     {8, 25}, {10, 40}, {13, 100}, {16, 100}};
constexpr uint32_t kVariantMark = 6;
// No level asks for more: a header that does is not one of this engine's.
constexpr uint32_t kLargestModelMB = 100;
// Atomic, so the bound can change while decompressions read it.
std::atomic<uint32_t> gModelBoundMB{kLargestModelMB};

}  // namespace

namespace {
std::unique_ptr<TVEXLock> gPpmLock;
}  // namespace

TVEXLock& PpmLock() {
  if (!gPpmLock) RaiseEngineNotStarted("The PPM lock");
  return *gPpmLock;
}

void CreatePpmLock() { gPpmLock = std::make_unique<TVEXLock>(); }
void FreePpmLock() noexcept { gPpmLock.reset(); }

TVEXPPMLevel PpmLevel(int32_t level) {
  // Example: level 0 is clamped to 1 and gives kLevels[0], order 2 with 2 MB.
  if (level < 1) level = 1;
  if (level > 9) level = 9;
  return kLevels[level - 1];
}

// Example: order 5 and 16 MB give (6 << 12) + 15 x 16 + 4 = 24820, which PpmDecompressBuffer
// unpacks back to order 5 and 16 MB.
uint32_t PpmHeaderWord(int32_t maxOrder, int32_t memMB) {
  return (kVariantMark << 12) + uint32_t(memMB - 1) * 16 + uint32_t(maxOrder - 1);
}

void PpmCompressBuffer(const void* InBuf, int32_t InBytes, void*& OutBuf, int32_t& OutBytes,
                       int32_t Level) {
  OutBuf = nullptr;
  OutBytes = 0;
  // Room for the input plus a twentieth plus 50: 1000 input bytes get 1100.
  const int64_t estimate = int64_t(InBytes) + InBytes / 20 + 50;
  if (InBytes < 0 || estimate > INT32_MAX) throw rtl::Exception(sPPMCompressionError);
  const TVEXPPMLevel level = PpmLevel(Level);

  TVEXLockGuard guard(PpmLock());
  TVEXMallocPtr<uint8_t> out(static_cast<uint8_t*>(std::calloc(size_t(estimate), 1)));
  if (!out) throw rtl::Exception(sPPMCompressionError);
  const uint32_t header = PpmHeaderWord(level.MaxOrder, level.MemMB);
  // Stored low byte first, the order PpmDecompressBuffer reads it in.
  for (int i = 0; i < 4; ++i) out.get()[i] = static_cast<uint8_t>(header >> (8 * i));

  int64_t result = 0;
  {
    TVEXPPMModel model(level.MaxOrder, uint32_t(level.MemMB));
    if (model.Reserve()) {
      const int64_t coded = model.Encode({static_cast<const uint8_t*>(InBuf), size_t(InBytes)},
                                         {out.get() + 4, size_t(estimate) - 4});
      // The coder counts only its own bytes; the 4 header bytes are added.
      if (coded >= 0) result = coded + 4;
    }
  }
  if (result <= 0) throw rtl::Exception(sPPMCompressionError);

  // A failed shrink leaves the larger block, which is just as good.
  if (void* shrunk = std::realloc(out.get(), size_t(result))) {
    (void)out.release();
    out.reset(static_cast<uint8_t*>(shrunk));
  }
  OutBuf = out.release();
  OutBytes = static_cast<int32_t>(result);
}

uint32_t SetPpmModelMemoryBound(uint32_t MemMB) noexcept {
  // 0 asks for the largest bound, and larger values are capped to it; the previous bound is
  // returned.
  return gModelBoundMB.exchange(std::min(MemMB == 0 ? kLargestModelMB : MemMB, kLargestModelMB));
}

void PpmDecompressBuffer(const void* InBuf, int32_t InBytes, void*& OutBuf, int32_t& OutBytes) {
  OutBuf = nullptr;
  if (OutBytes <= 0) {
    OutBytes = 0;
    throw rtl::Exception("PPM DecpmpressBuf: OutSize must be set");
  }
  // The incoming size is the exact size of the output buffer and caps what decoding may produce.
  const size_t known = size_t(OutBytes);
  OutBytes = 0;

  TVEXLockGuard guard(PpmLock());
  TVEXMallocPtr<uint8_t> out(static_cast<uint8_t*>(std::calloc(known, 1)));
  if (!out) throw rtl::Exception(sPPMDecompressionError);

  int64_t result = 0;
  const auto* in = static_cast<const uint8_t*>(InBuf);
  if (InBytes >= 4) {
    const uint32_t header =
        uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
    const int maxOrder = int(header & 15) + 1;
    const uint32_t memMB = ((header >> 4) & 0xFF) + 1;
    // Order 1 cannot be modelled: no stream of it can be trusted.
    if (header >> 12 == kVariantMark && maxOrder >= 2 && memMB <= gModelBoundMB.load()) {
      TVEXPPMModel model(maxOrder, memMB);
      if (model.Reserve()) {
        const int64_t decoded = model.Decode({in + 4, size_t(InBytes) - 4}, {out.get(), known});
        // A complete stream never needs a byte past its end.
        if (decoded > 0 && !model.ReadPastEnd()) result = decoded;
      }
    }
  }
  if (result <= 0) throw rtl::Exception(sPPMDecompressionError);
  OutBuf = out.release();
  OutBytes = static_cast<int32_t>(result);
}

}  // namespace vex
