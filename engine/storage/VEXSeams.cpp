#include "storage/VEXSeams.h"

#include <atomic>

#include "foundation/VEXExcept.h"
#include "foundation/compression/VEXCompressedBLOBStream.h"

namespace vex {

namespace {

// Plain atomics rather than objects: a seam holds no state of its own, so
// nothing here needs creating or freeing; the start-up installs and removes.
std::atomic<TVEXExpressionParser*> gExpressionParser{nullptr};
std::atomic<TVEXRecordScanner*> gRecordScanner{nullptr};
std::atomic<TVEXBLOBStreamFactory*> gBLOBStreamFactory{nullptr};

}  // namespace

TVEXExpressionParser* InstallExpressionParser(TVEXExpressionParser* Parser) {
  return gExpressionParser.exchange(Parser);
}
TVEXExpressionParser* ExpressionParser() { return gExpressionParser.load(); }

TVEXRecordScanner* InstallRecordScanner(TVEXRecordScanner* Scanner) {
  return gRecordScanner.exchange(Scanner);
}
TVEXRecordScanner* RecordScanner() { return gRecordScanner.load(); }

TVEXBLOBStreamFactory* InstallBLOBStreamFactory(TVEXBLOBStreamFactory* Factory) {
  return gBLOBStreamFactory.exchange(Factory);
}
TVEXBLOBStreamFactory* BLOBStreamFactory() { return gBLOBStreamFactory.load(); }

TVEXCompressedBLOBStream& CompressedBLOBStreamOf(TVEXStream& BLOBStream, int32_t ErrorCode) {
  if (auto* compressed = dynamic_cast<TVEXCompressedBLOBStream*>(&BLOBStream)) return *compressed;
  if (auto* access = dynamic_cast<TVEXBLOBStreamAccess*>(&BLOBStream)) {
    if (auto* compressed = dynamic_cast<TVEXCompressedBLOBStream*>(&access->TemporaryStream()))
      return *compressed;
  }
  RaiseNilPointer(ErrorCode);
}

}  // namespace vex
