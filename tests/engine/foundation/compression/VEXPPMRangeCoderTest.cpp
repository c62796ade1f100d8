/*
 * Tests the PPM range coder on its own, without a model. Random coding events are encoded into a
 * byte buffer and then decoded with the same intervals. The decode side checks that each decoded
 * count falls inside its interval and that the decoder reads exactly the bytes written. Each event
 * uses either a plain scale or the shifted 2^14 scale, and every encode or decode step is followed
 * by Normalize. Other tests check the four-byte flush, the refusal of empty or out-of-scale
 * intervals, the encoder's capacity limit and how the decoder fills bytes missing at the end of
 * its input.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/compression/VEXPPMRangeCoder.h"

using vex::TVEXPPMRangeDecoder;
using vex::TVEXPPMRangeEncoder;

namespace {

// Low is inclusive and High exclusive; the decoder test requires Low <= count < High.
struct Event {
  uint32_t Low, High, Scale;  // Scale 0: shifted by 14 bits
};

// Events of every shape the model codes: wide and narrow intervals, divided
// scales up to the largest a context reaches and the binary 2^14 scale. The
// narrow ones keep the range small, so the carry-less cut is taken often.
std::vector<Event> RandomEvents(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Event> events;
  for (size_t i = 0; i < count; ++i) {
    const bool shifted = rng() % 3 == 0;
    // Divided scales are 1 to 40 or 1 to 32000.
    const uint32_t scale = shifted ? 1u << 14 : 1 + rng() % (rng() % 2 ? 40 : 32000);
    const uint32_t low = rng() % scale;
    // Three events in four get width 1, the narrowest. The rest span up to the scale, and High
    // never passes it. For example, with scale 10 and low 7, high is 8 plus 0 to 2, so 8 to 10.
    const uint32_t high = low + 1 + rng() % (rng() % 4 ? 1 : scale - low);
    events.push_back({low, high, shifted ? 0 : scale});
  }
  return events;
}

std::vector<uint8_t> EncodeAll(const std::vector<Event>& events) {
  // Four bytes per event plus slack is taken as enough; if it is not, the Overflowed check below
  // fails.
  std::vector<uint8_t> out(events.size() * 4 + 16);
  TVEXPPMRangeEncoder rc(out.data(), out.size());
  for (const Event& e : events) {
    if (e.Scale == 0) {
      EXPECT_TRUE(rc.EncodeShift(e.Low, e.High, 14));
    } else {
      EXPECT_TRUE(rc.Encode(e.Low, e.High, e.Scale));
    }
    // Normalizing after each event mirrors the decoder loop, so both sides shift bytes at the same
    // points.
    rc.Normalize();
  }
  rc.Flush();
  EXPECT_FALSE(rc.Overflowed());
  out.resize(rc.Written());
  return out;
}

}  // namespace

TEST(PpmRangeCoder, DecoderFindsEveryEventAndConsumesExactlyTheStream) {
  const auto events = RandomEvents(20000, 3);
  const auto stream = EncodeAll(events);
  TVEXPPMRangeDecoder rc(stream.data(), stream.size());
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    uint32_t count;
    if (e.Scale == 0) {
      count = rc.GetCountShift(14);
    } else {
      ASSERT_TRUE(rc.GetCount(e.Scale, count));
    }
    ASSERT_GE(count, e.Low) << "event " << i;
    ASSERT_LT(count, e.High) << "event " << i;
    ASSERT_TRUE(rc.Decode(e.Low, e.High));
    rc.Normalize();
  }
  // Equality shows that the decoder needs every flushed byte and reads none beyond them.
  EXPECT_EQ(rc.Consumed(), stream.size());
  EXPECT_FALSE(rc.ReadPastEnd());
}

TEST(PpmRangeCoder, EmptyStreamIsTheFourByteFlush) {
  std::vector<uint8_t> out(4);
  TVEXPPMRangeEncoder rc(out.data(), out.size());
  rc.Flush();
  // Even with no events the flush writes four bytes, all zero.
  EXPECT_EQ(rc.Written(), 4u);
  EXPECT_EQ(out, std::vector<uint8_t>(4, 0));
}

TEST(PpmRangeCoder, RefusesIntervalsThatWouldEmptyTheRange) {
  std::vector<uint8_t> out(8);
  TVEXPPMRangeEncoder enc(out.data(), out.size());
  EXPECT_FALSE(enc.Encode(3, 3, 10));   // empty
  EXPECT_FALSE(enc.Encode(2, 11, 10));  // past the scale
  EXPECT_FALSE(enc.Encode(0, 1, 0));
  EXPECT_FALSE(enc.EncodeShift(5, 4, 14));
  // For shifted events the scale is 2^14, so a High of 2^14 + 1 lies past it.
  EXPECT_FALSE(enc.EncodeShift(0, (1u << 14) + 1, 14));

  const uint8_t in[4] = {1, 2, 3, 4};
  TVEXPPMRangeDecoder dec(in, sizeof in);
  uint32_t count;
  EXPECT_FALSE(dec.GetCount(0, count));
  // GetCount must succeed first so that Decode is checked against scale 10: (4, 4) is empty and
  // (4, 11) lies past the scale.
  ASSERT_TRUE(dec.GetCount(10, count));
  EXPECT_FALSE(dec.Decode(4, 4));
  EXPECT_FALSE(dec.Decode(4, 11));
}

TEST(PpmRangeCoder, EncoderStopsAtItsCapacity) {
  const auto events = RandomEvents(2000, 5);
  const size_t needed = EncodeAll(events).size();
  std::vector<uint8_t> out(needed + 8, 0xAB);
  // The capacity is one byte short of what the events need.
  TVEXPPMRangeEncoder rc(out.data(), needed - 1);
  for (const Event& e : events) {
    if (e.Scale == 0)
      rc.EncodeShift(e.Low, e.High, 14);
    else
      rc.Encode(e.Low, e.High, e.Scale);
    rc.Normalize();
  }
  rc.Flush();
  EXPECT_TRUE(rc.Overflowed());
  EXPECT_EQ(rc.Written(), needed - 1);
  // The encoder fills exactly its capacity; every byte beyond it keeps its 0xAB marker.
  for (size_t i = needed - 1; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB);
}

TEST(PpmRangeCoder, ReadsPastTheEndAsAllBitsSet) {
  const uint8_t in[2] = {0x12, 0x34};
  TVEXPPMRangeDecoder rc(in, sizeof in);
  // Two bytes are already too few at construction, so the decoder reports a read past the end
  // before any event.
  EXPECT_TRUE(rc.ReadPastEnd());
  EXPECT_EQ(rc.Consumed(), 2u);
  // The missing byte is ORed in as -1, which sets every bit of the code.
  uint32_t count;
  ASSERT_TRUE(rc.GetCount(1u << 16, count));
  // The expected value is 0xFFFFFFFF / 0xFFFF = 65537: a code with every bit set, divided by the
  // full range shifted down 16 bits.
  EXPECT_EQ(count, 0xFFFFFFFFu / (0xFFFFFFFFu >> 16));
}
