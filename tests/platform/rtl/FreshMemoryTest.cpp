#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/FreshMemory.h"
#include "rtl/Variant.h"
#include "support/FastPathTwin.h"

namespace {

std::string FreshBytes(size_t Size, uint32_t Seed) {
  std::string v(Size, '\0');
  for (char& c : v) {
    Seed = Seed * 1103515245u + 12345u;
    c = static_cast<char>(Seed >> 16);
  }
  return v;
}

// The prepared road only advises the system: a block's bytes stay as they
// were, whatever its size and however its ends lie against the pages and
// the large pages.
TEST(RtlFreshMemory, PreparingABlockLeavesItsBytesAsTheyWere) {
  const std::string all = FreshBytes(rtl::kLargePagesFrom + 3 * 4096 + 123, 7);
  for (const size_t size :
       {size_t{0}, size_t{1}, rtl::kPrepareToFillFrom - 1, rtl::kPrepareToFillFrom,
        rtl::kPrepareToFillFrom + 4097, rtl::kLargePagesFrom - 1, rtl::kLargePagesFrom + 4096}) {
    for (const size_t offset : {size_t{0}, size_t{1}, size_t{4095}}) {
      SCOPED_TRACE(std::to_string(size) + " at +" + std::to_string(offset));
      std::string block = all;
      rtl::PrepareToFill(block.data() + offset, size);
      EXPECT_TRUE(block == all);
    }
  }
  rtl::PrepareToFill(nullptr, rtl::kLargePagesFrom);
}

#if defined(__linux__)
// The same for a block the system has not given pages yet, but for a few
// written in its middle: the pages asked for read as zeros, the written ones
// keep their bytes.
TEST(RtlFreshMemory, PreparingAFreshBlockKeepsWhatItsWrittenPagesHold) {
  const size_t size = rtl::kLargePagesFrom * 2 + 5 * 4096;
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* block = static_cast<char*>(mapped);
  const std::string written = FreshBytes(3 * 4096 + 17, 11);
  const size_t at = rtl::kLargePagesFrom + 100;
  std::copy(written.begin(), written.end(), block + at);
  rtl::PrepareToFill(block + 1, size - 2);
  std::string expected(size, '\0');
  std::copy(written.begin(), written.end(), expected.begin() + static_cast<ptrdiff_t>(at));
  EXPECT_TRUE(std::string(block, size) == expected);
  munmap(mapped, size);
}

// The advice alone, as a block of the system's own is given it (no
// threshold, no in-memory test): bytes written across page ends, at the
// range's ends and outside it keep their values, whether large pages are
// asked for or not, and a range holding no whole page is left alone.
TEST(RtlFreshMemory, AdvisingARangeForFirstWritesKeepsItsBytes) {
  const size_t size = rtl::kLargePagesFrom + 3 * 4096;
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* block = static_cast<char*>(mapped);
  std::string expected(size, '\0');
  const std::string written = FreshBytes(2 * 4096 + 9, 13);
  for (const size_t at :
       {size_t{0}, size_t{4096 - 5}, rtl::kLargePagesFrom / 2 + 3, size - written.size()}) {
    std::copy(written.begin(), written.end(), block + at);
    std::copy(written.begin(), written.end(), expected.begin() + static_cast<ptrdiff_t>(at));
  }
  rtl::AdviseFirstWrites(block + 1, size - 2, true);
  rtl::AdviseFirstWrites(block + 4096 + 7, 4096, false);
  rtl::AdviseFirstWrites(block + 100, 10, true);
  rtl::AdviseFirstWrites(nullptr, size, true);
  EXPECT_TRUE(std::string(block, size) == expected);
  munmap(mapped, size);
}
#endif

// Twin: a large text written over a value through the prepared block is the
// text the plain road (the block left to its faults) gives, and so is the
// value after it, shorter or longer, from the block kept or grown.
TEST(RtlFreshMemory, ALargeTextWrittenOverAValueIsTheSameEitherRoad) {
  const std::vector<std::string> texts = {FreshBytes(rtl::kPrepareToFillFrom, 1),
                                          FreshBytes(10, 2),
                                          FreshBytes(rtl::kLargePagesFrom + 5, 3),
                                          FreshBytes(rtl::kPrepareToFillFrom + 1, 4),
                                          std::string(),
                                          FreshBytes(rtl::kLargePagesFrom * 2, 5)};
  auto run = [&](bool Prepared) {
    const rtl::FastPathScope way(rtl::fastpath::PrepareToFill, Prepared);
    std::vector<std::string> seen;
    rtl::Variant value(7);
    for (const std::string& text : texts) {
      value.AssignString(text);
      seen.emplace_back(value.StringView());
    }
    if (Prepared) {
      EXPECT_TRUE(testsupport::Took(way));
    }
    return seen;
  };
  const std::vector<std::string> prepared = run(true);
  EXPECT_TRUE(prepared == texts);
  EXPECT_TRUE(prepared == run(false));
}

// Twin: texts set one after another on values made and dropped in turn
// (a new query per BLOB) read the same when the blocks given up are kept
// and taken again as when each goes back to the heap; a kept block too small
// for the next text, or one past the largest kept, is left for the heap's.
TEST(RtlFreshMemory, TextsOnKeptBlocksAreTheTextsOnTheHeapsBlocks) {
  const rtl::MemoryKeeperScope keeper;
  const std::vector<std::string> texts = {FreshBytes(rtl::kPrepareToFillFrom + 7, 1),
                                          FreshBytes(rtl::kPrepareToFillFrom, 2),
                                          FreshBytes(rtl::kLargePagesFrom + 5, 3),
                                          FreshBytes(12, 4),
                                          FreshBytes(rtl::kKeepTextUpTo + 1, 5),
                                          FreshBytes(rtl::kPrepareToFillFrom * 2, 6),
                                          std::string(),
                                          FreshBytes(rtl::kLargePagesFrom, 7)};
  auto run = [&](bool Kept) {
    const rtl::FastPathScope way(rtl::fastpath::KeepTextBlocks, Kept);
    std::vector<std::string> seen;
    for (const std::string& text : texts) {
      rtl::Variant value(3);
      value.AssignString(text);
      seen.emplace_back(value.StringView());
      // Written over, as a prepared statement's parameter is.
      value.AssignString(texts[0]);
      seen.emplace_back(value.StringView());
      value.GiveUpTextBlock();
      EXPECT_TRUE(value.IsEmpty());
    }
    if (Kept) {
      EXPECT_TRUE(testsupport::Took(way));
    }
    return seen;
  };
  const std::vector<std::string> kept = run(true);
  ASSERT_EQ(kept.size(), texts.size() * 2);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_TRUE(kept[i * 2] == texts[i]) << i;
    EXPECT_TRUE(kept[i * 2 + 1] == texts[0]) << i;
  }
  EXPECT_TRUE(kept == run(false));
}

// A block given up is taken by the next text that fits, emptied; one too
// small, or past the largest kept, is not kept; with the road off nothing is.
TEST(RtlFreshMemory, AKeptBlockServesTheNextTextThatFits) {
  const rtl::MemoryKeeperScope keeper;
  std::string drained;  // whatever an earlier test left kept
  rtl::TakeTextBlock(drained, 16);
  std::string large(rtl::kPrepareToFillFrom * 2, 'x');
  const char* block = large.data();
  rtl::KeepTextBlock(large);
  EXPECT_TRUE(large.empty());
  std::string small = "abc";
  EXPECT_FALSE(rtl::TakeTextBlock(small, rtl::kPrepareToFillFrom * 4));
  EXPECT_EQ(small, "abc");
  EXPECT_TRUE(rtl::TakeTextBlock(small, rtl::kPrepareToFillFrom * 2));
  EXPECT_EQ(small.data(), block);
  EXPECT_TRUE(small.empty());
  EXPECT_FALSE(rtl::TakeTextBlock(small, rtl::kPrepareToFillFrom));  // room enough already
  std::string other(rtl::kPrepareToFillFrom, 'y');
  EXPECT_FALSE(rtl::TakeTextBlock(other, rtl::kPrepareToFillFrom * 2));  // none kept now

  std::string tiny(100, 'z');
  rtl::KeepTextBlock(tiny);
  std::string huge(rtl::kKeepTextUpTo + 1, 'h');
  rtl::KeepTextBlock(huge);
  EXPECT_TRUE(tiny.empty() && huge.empty());
  std::string probe;
  EXPECT_FALSE(rtl::TakeTextBlock(probe, rtl::kPrepareToFillFrom));

  {
    const rtl::FastPathScope off(rtl::fastpath::KeepTextBlocks, false);
    std::string given(rtl::kPrepareToFillFrom, 'o');
    rtl::KeepTextBlock(given);
  }
  EXPECT_FALSE(rtl::TakeTextBlock(probe, rtl::kPrepareToFillFrom));
}

// The second slot: a block serves only a take of its own kind with room
// enough; one too small or too large, or no larger than the one kept, goes
// back at once; the text slot's block is kept beside it.
int gReleased = 0;
void ReleaseOne(void* Block) noexcept {
  ++gReleased;
  ::operator delete(Block);
}
void ReleaseOther(void* Block) noexcept { ReleaseOne(Block); }

TEST(RtlFreshMemory, AKeptBlockOfAnotherOwnerServesOnlyItsOwnKind) {
  const rtl::MemoryKeeperScope keeper;
  std::string drained;
  rtl::TakeTextBlock(drained, 16);
  size_t room = 0;
  if (void* left = rtl::TakeBlock(1, room, &ReleaseOne)) ::operator delete(left);
  gReleased = 0;
  const size_t size = rtl::kPrepareToFillFrom * 2;
  void* block = ::operator new(size);
  rtl::KeepBlock(block, size, &ReleaseOne);
  EXPECT_EQ(rtl::TakeBlock(size, room, &ReleaseOther), nullptr);    // another kind
  EXPECT_EQ(rtl::TakeBlock(size + 1, room, &ReleaseOne), nullptr);  // too small
  EXPECT_EQ(rtl::TakeBlock(size - 1, room, &ReleaseOne), block);
  EXPECT_EQ(room, size);
  EXPECT_EQ(rtl::TakeBlock(1, room, &ReleaseOne), nullptr);  // taken
  EXPECT_EQ(gReleased, 0);
  ::operator delete(block);

  rtl::KeepBlock(::operator new(100), 100, &ReleaseOne);
  rtl::KeepBlock(::operator new(rtl::kKeepTextUpTo + 1), rtl::kKeepTextUpTo + 1, &ReleaseOne);
  EXPECT_EQ(gReleased, 2);
  EXPECT_EQ(rtl::TakeBlock(1, room, &ReleaseOne), nullptr);

  // The text slot apart: a text kept leaves the block kept, and back.
  std::string text(rtl::kKeepTextUpTo - 4096, 't');
  rtl::KeepTextBlock(text);
  block = ::operator new(rtl::kKeepTextUpTo);
  rtl::KeepBlock(block, rtl::kKeepTextUpTo, &ReleaseOne);
  std::string taker;
  EXPECT_TRUE(rtl::TakeTextBlock(taker, rtl::kKeepTextUpTo - 4096));
  EXPECT_EQ(rtl::TakeBlock(rtl::kKeepTextUpTo, room, &ReleaseOne), block);
  rtl::KeepBlock(block, rtl::kKeepTextUpTo, &ReleaseOne);
  rtl::KeepBlock(::operator new(size), size, &ReleaseOne);  // smaller: back at once
  EXPECT_EQ(gReleased, 3);
  EXPECT_EQ(rtl::TakeBlock(1, room, &ReleaseOne), block);
  ::operator delete(block);

  {
    const rtl::FastPathScope off(rtl::fastpath::KeepTextBlocks, false);
    rtl::KeepBlock(::operator new(size), size, &ReleaseOne);
  }
  EXPECT_EQ(gReleased, 4);
  EXPECT_EQ(rtl::TakeBlock(1, room, &ReleaseOne), nullptr);
}

// The keeper exists only between its making and its freeing (the engine's
// start and stop): without one every block given up goes back at once, and
// the freeing gives back what it held, the other owner's block through its
// Release.
TEST(RtlFreshMemory, WithoutAKeeperNothingIsKeptAndItsFreeingGivesAllBack) {
  const size_t size = rtl::kPrepareToFillFrom * 2;
  gReleased = 0;
  rtl::KeepBlock(::operator new(size), size, &ReleaseOne);
  EXPECT_EQ(gReleased, 1);
  std::string text(size, 't');
  rtl::KeepTextBlock(text);
  EXPECT_TRUE(text.empty());
  std::string taker;
  EXPECT_FALSE(rtl::TakeTextBlock(taker, size));
  EXPECT_EQ(rtl::KeptBytes(), 0u);
  {
    const rtl::MemoryKeeperScope keeper;
    rtl::KeepBlock(::operator new(size), size, &ReleaseOne);
    std::string kept(size, 'k');
    rtl::KeepTextBlock(kept);
    EXPECT_EQ(rtl::KeptBytes(), 2 * size);
    EXPECT_EQ(gReleased, 1);
  }
  EXPECT_EQ(gReleased, 2);
  EXPECT_EQ(rtl::KeptBytes(), 0u);
}

}  // namespace
