/*
 * Gives the platform stream its default size, its checked reads and writes and its chunked copy,
 * all built on the three pure operations Read, Write and Seek. It also implements the memory
 * stream over a byte vector with a separate position. CopyFrom goes through ReadBuffer on the
 * source and WriteBuffer on this stream, so a short transfer on either side raises.
 */
#include "rtl/Stream.h"

#include <algorithm>
#include <cstring>

#include "rtl/Exception.h"

namespace rtl {

std::span<const uint8_t> TStream::HeldBytes(int64_t /*from*/, int64_t /*count*/) { return {}; }

int64_t TStream::GetSize() {
  // Saves the position, seeks to the end to learn the size, then seeks back, so the position is
  // unchanged afterwards and the stream must support all three origins.
  int64_t position = Seek(0, soFromCurrent);
  int64_t size = Seek(0, soFromEnd);
  Seek(position, soFromBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EInvalidOperation("Stream does not support SetSize"); }

void TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 means the whole source: it is rewound first, so any earlier position in it is
  // lost.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  constexpr int32_t kChunk = 64 * 1024;
  // The buffer holds at least one byte and at most 64 KiB. A 100 KiB copy therefore moves 64 KiB
  // and then 36 KiB through the same buffer.
  std::vector<uint8_t> buffer(
      static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 1), kChunk)));
  int64_t left = count;
  while (left > 0) {
    auto n = static_cast<int32_t>(std::min<int64_t>(left, kChunk));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  auto size = static_cast<int64_t>(FData.size());
  if (count <= 0 || FPosition >= size) return 0;
  auto n = static_cast<int32_t>(std::min<int64_t>(count, size - FPosition));
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  auto end = FPosition + count;
  // Growing the vector zero-fills any gap left by a seek past the end, before the new bytes are
  // copied in at the position.
  if (end > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(end));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soFromBeginning ? 0
                 : origin == soFromCurrent ? FPosition
                                           : static_cast<int64_t>(FData.size());
  int64_t target = base + offset;
  // A position before the start cannot be read or written; refuse it by staying put.
  if (target >= 0) FPosition = target;
  return FPosition;
}

std::span<const uint8_t> TMemoryStream::HeldBytes(int64_t from, int64_t count) {
  if (!RangeWithin(from, count, static_cast<int64_t>(FData.size()))) return {};
  return {FData.data() + from, static_cast<size_t>(count)};
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EInvalidOperation("Invalid stream size");
  FData.resize(static_cast<size_t>(newSize));
  // After shrinking, a position past the new end is pulled back to it.
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

}  // namespace rtl
