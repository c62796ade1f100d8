#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "rtl/Exception.h"
#include "rtl/Stream.h"

namespace {

TEST(RtlStream, MemoryStreamReadsWritesAndSeeks) {
  rtl::TMemoryStream s;
  s.WriteBuffer("hello world", 11);
  EXPECT_EQ(s.Size(), 11);
  EXPECT_EQ(s.Seek(-5, rtl::soFromEnd), 6);
  char buf[16] = {};
  EXPECT_EQ(s.Read(buf, 16), 5);  // short at the end, no exception
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(s.Seek(-11, rtl::soFromCurrent), 0);
  s.SetPosition(13);  // beyond the end: a write fills the gap with zeros
  s.WriteBuffer("!", 1);
  EXPECT_EQ(s.Size(), 14);
  EXPECT_EQ(s.Memory()[11], 0);
  s.SetSize(5);
  EXPECT_EQ(s.Position(), 5);
}

// A memory stream shows a range of its bytes in place, the position unmoved;
// a range not wholly in it shows nothing, as does a stream that holds no
// block of its own.
TEST(RtlStream, HeldBytesAreAMemoryStreamsRangeInPlace) {
  rtl::TMemoryStream s;
  s.WriteBuffer("hello world", 11);
  const auto text = [](std::span<const uint8_t> Bytes) {
    return std::string(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
  };
  EXPECT_EQ(text(s.HeldBytes(6, 5)), "world");
  EXPECT_EQ(s.HeldBytes(0, 11).data(), s.Memory());
  EXPECT_EQ(s.Position(), 11);
  EXPECT_TRUE(s.HeldBytes(6, 6).empty());
  EXPECT_TRUE(s.HeldBytes(-1, 2).empty());
  EXPECT_TRUE(s.HeldBytes(12, 0).empty());

  struct TOneByte : rtl::TStream {
    int32_t Read(void* Buffer, int32_t Count) override {
      if (Count > 0) std::memcpy(Buffer, "z", 1);
      return Count > 0 ? 1 : 0;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t, rtl::TSeekOrigin) override { return 0; }
  } reader;
  EXPECT_TRUE(reader.HeldBytes(0, 1).empty());
}

TEST(RtlStream, CheckedTransfersRaiseOnShortfall) {
  rtl::TMemoryStream s;
  s.WriteBuffer("abc", 3);
  s.SetPosition(1);
  char buf[4];
  EXPECT_THROW(s.ReadBuffer(buf, 3), rtl::EReadError);
  s.SetPosition(0);
  EXPECT_NO_THROW(s.ReadBuffer(buf, 3));
}

TEST(RtlStream, CopyFromZeroCopiesTheWholeSourceFromItsStart) {
  rtl::TMemoryStream source;
  std::string payload(200000, 'x');
  payload[199999] = 'y';
  source.WriteBuffer(payload.data(), static_cast<int32_t>(payload.size()));
  rtl::TMemoryStream dest;
  EXPECT_EQ(dest.CopyFrom(source, 0), 200000);
  EXPECT_EQ(std::memcmp(dest.Memory(), payload.data(), payload.size()), 0);
  source.SetPosition(199990);
  EXPECT_THROW(dest.CopyFrom(source, 20), rtl::EReadError);
}

}  // namespace
