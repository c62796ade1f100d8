#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXKeptVector.h"
#include "foundation/VEXMemory.h"
#include "os/MemoryStatus.h"
#include "rtl/FastPath.h"
#include "support/FastPathTwin.h"
#include "support/NativeError.h"

namespace vex {
namespace {

using testsupport::Raised;

void DamageBeginMark(void* block) { static_cast<unsigned char*>(block)[-1] ^= 0xFF; }

TEST(VEXMemoryManagerTest, CountsLiveUserBytesAndReportsBlockSizes) {
  TVEXMemoryManager mm;
  void* a = mm.GetMem(100);
  void* b = mm.AllocMem(28);
  EXPECT_EQ(mm.TotalMemAllocated(), 128);
  EXPECT_EQ(mm.GetMemoryBufferSize(a), 100);
  EXPECT_EQ(mm.GetMemoryBufferSize(b), 28);
  EXPECT_EQ(mm.GetMemoryBufferSize(nullptr), 0);
  const std::vector<unsigned char> zeros(28, 0);
  EXPECT_EQ(std::memcmp(b, zeros.data(), 28), 0);

  mm.FreeAndNillMem(a);
  EXPECT_EQ(a, nullptr);
  mm.FreeMem(b);
  EXPECT_NE(b, nullptr);  // FreeMem leaves the caller's variable as it was
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(VEXMemoryManagerTest, ZeroBytesAreRefused) {
  TVEXMemoryManager mm;
  EXPECT_EQ(Raised([&] { mm.GetMem(0); }).NativeError, 30286);

  void* block = mm.GetMem(8);
  void* const before = block;
  const EVEXException e = Raised([&] { mm.ReallocMem(block, 0, false); });
  EXPECT_EQ(e.NativeError, 30014);
  EXPECT_NE(e.Message().find("Cannot allocate 0 bytes"), std::string::npos);
  EXPECT_EQ(block, before);
  mm.FreeAndNillMem(block);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(VEXMemoryManagerTest, LimitAllowsReachingItAndRefusesOneByteMore) {
  TVEXMemoryManager mm(1000);
  void* a = mm.GetMem(600);
  const EVEXException e = Raised([&] { mm.GetMem(401); });
  EXPECT_EQ(e.NativeError, 30004);
  EXPECT_EQ(e.Message(), "Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004");
  EXPECT_EQ(mm.TotalMemAllocated(), 600);  // a refused request counts nothing

  void* b = mm.GetMem(400);
  EXPECT_EQ(mm.TotalMemAllocated(), 1000);
  mm.FreeAndNillMem(a);
  mm.FreeAndNillMem(b);
}

TEST(VEXMemoryManagerTest, RequestsTooLargeForTheBlockHeaderAreGetMemErrors) {
  // The header keeps a 32-bit size; a larger request must not be stored
  // truncated or sign-extended.
  TVEXMemoryManager mm;
  for (int64_t size : {int64_t{1} << 31, int64_t{1} << 40, int64_t{-5}}) {
    const EVEXException e = Raised([&] { mm.GetMem(size); });
    EXPECT_EQ(e.NativeError, 30015) << size;
    EXPECT_EQ(e.Message().rfind("GetMem error: ", 0), 0u) << e.Message();
  }
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(VEXMemoryManagerTest, OverrunIsReportedAfterTheBlockIsFreed) {
  TVEXMemoryManager mm;
  auto* block = static_cast<unsigned char*>(mm.GetMem(16));
  block[16] = 0;  // one byte past the user data
  const EVEXException e = Raised([&] { mm.FreeAndNillMem(block); });
  EXPECT_EQ(e.NativeError, 30137);
  EXPECT_EQ(e.Message(), "Memory overrun detected - Native error: 30137");
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(VEXMemoryManagerTest, DamagedBeginMarkIsRefusedWithoutFreeing) {
  TVEXMemoryManager mm;
  void* block = mm.GetMem(16);
  void* const original = block;
  DamageBeginMark(block);

  EXPECT_EQ(Raised([&] { mm.FreeAndNillMem(block); }).NativeError, 30001);
  EXPECT_EQ(block, original);
  EXPECT_EQ(mm.TotalMemAllocated(), 16);
  EXPECT_EQ(Raised([&] { mm.GetMemoryBufferSize(block); }).NativeError, 30005);

  const EVEXException e = Raised([&] { mm.ReallocMem(block, 32, false); });
  EXPECT_EQ(e.NativeError, 30014);
  EXPECT_EQ(e.Message(),
            "ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014");
  EXPECT_EQ(block, original);
  EXPECT_EQ(mm.TotalMemAllocated(), 16);

  DamageBeginMark(block);  // repair, so the block can go back
  mm.FreeAndNillMem(block);
}

TEST(VEXMemoryManagerTest, ReallocKeepsContentsAndClearsTheTailOnRequest) {
  TVEXMemoryManager mm;
  auto* block = static_cast<unsigned char*>(mm.GetMem(10));
  for (int i = 0; i < 10; ++i) block[i] = static_cast<unsigned char>(i + 1);

  mm.ReallocMemAndClearTail(block, 20);
  ASSERT_EQ(mm.GetMemoryBufferSize(block), 20);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(block[i], i + 1);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(block[i], 0);

  mm.ReallocMem(block, 10, false);
  ASSERT_EQ(mm.GetMemoryBufferSize(block), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(block[i], i + 1);
  EXPECT_EQ(mm.TotalMemAllocated(), 10);
  mm.FreeAndNillMem(block);

  // A nil block grows from nothing instead of reading a header before address 0.
  mm.ReallocMemAndClearTail(block, 4);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(block[i], 0);
  EXPECT_EQ(mm.TotalMemAllocated(), 4);
  mm.FreeAndNillMem(block);
}

// Blocks large enough for the heap to move them by remapping: the bytes,
// the size, the end mark (checked when the block is freed) and the count
// follow every resize; a resize past the limit is refused with the block
// left as it was.
TEST(VEXMemoryManagerTest, ResizedLargeBlocksKeepTheirBytesEndMarkAndCount) {
  TVEXMemoryManager mm(int64_t{64} << 20);
  const auto pattern = [](int64_t i) { return static_cast<unsigned char>(i * 131 + 7); };
  int64_t size = int64_t{1} << 20;
  auto* block = static_cast<unsigned char*>(mm.GetMem(size));
  for (int64_t i = 0; i < size; ++i) block[i] = pattern(i);
  for (const int64_t next : {int64_t{3} << 20, int64_t{16} << 20, int64_t{2} << 20, int64_t{100}}) {
    SCOPED_TRACE(next);
    mm.ReallocMemAndClearTail(block, next);
    ASSERT_EQ(mm.GetMemoryBufferSize(block), next);
    EXPECT_EQ(mm.TotalMemAllocated(), next);
    const int64_t kept = std::min(size, next);
    int64_t wrong = 0;
    for (int64_t i = 0; i < kept; ++i) wrong += block[i] != pattern(i);
    for (int64_t i = kept; i < next; ++i) wrong += block[i] != 0;
    EXPECT_EQ(wrong, 0);
    for (int64_t i = kept; i < next; ++i) block[i] = pattern(i);
    size = next;
  }
  void* const before = block;
  const EVEXException e = Raised([&] { mm.ReallocMem(block, int64_t{64} << 20, false); });
  EXPECT_EQ(e.NativeError, 30014);
  EXPECT_NE(e.Message().find("Memory limit exceeded"), std::string::npos);
  EXPECT_EQ(block, before);
  EXPECT_EQ(mm.TotalMemAllocated(), 100);
  EXPECT_NO_THROW(mm.FreeAndNillMem(block));
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(VEXMemoryManagerTest, ReallocOfAnOverrunBlockKeepsTheNewBlock) {
  TVEXMemoryManager mm;
  auto* block = static_cast<unsigned char*>(mm.GetMem(4));
  std::memcpy(block, "abcd", 4);
  block[4] = 0;  // damages the end mark

  const EVEXException e = Raised([&] { mm.ReallocMem(block, 8, true); });
  EXPECT_EQ(e.NativeError, 30014);
  EXPECT_NE(e.Message().find("Memory overrun detected"), std::string::npos);
  // The caller holds the new block (the sanitizer's leak check would catch a
  // lost one) and only it is counted.
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(mm.GetMemoryBufferSize(block), 8);
  EXPECT_EQ(std::memcmp(block, "abcd\0\0\0\0", 8), 0);
  EXPECT_EQ(mm.TotalMemAllocated(), 8);
  mm.FreeAndNillMem(block);
}

TEST(VEXMemoryManagerTest, FreeMemoryIsTheAvailableMemoryCappedByTheLimit) {
  os::ScopedAvailableMemory available(5000);
  EXPECT_EQ(TVEXMemoryManager().GetFreeMemorySize(), 5000);
  EXPECT_EQ(TVEXMemoryManager(1000).GetFreeMemorySize(), 1000);
  EXPECT_EQ(TVEXMemoryManager(8000).GetFreeMemorySize(), 5000);
}

TEST(VEXMemoryManagerTest, ProcessWideManagerHasNoLimit) {
  ASSERT_NE(MemoryManager, nullptr);
  EXPECT_EQ(MemoryManager->MaxMemorySize(), 0);
  void* block = MemoryManager->AllocMem(32);
  MemoryManager->FreeAndNillMem(block);
  EXPECT_GT(MemoryManager->GetFreeMemorySize(), 0);
}

// More threads than counter slots, started in waves so that later threads
// take over the slots of ended ones, each allocating and freeing (some
// blocks freed by another thread than the one that took them): the total
// ends where it started and every block in between is counted.
TEST(VEXMemoryManagerTest, CountIsExactAcrossManyThreadsAndReusedSlots) {
  TVEXMemoryManager mm;
  std::vector<void*> handedOver(3 * TVEXMemoryManager::kCounterSlots, nullptr);
  for (int wave = 0; wave < 3; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < TVEXMemoryManager::kCounterSlots; ++t) {
      threads.emplace_back([&, wave, t] {
        for (int i = 0; i < 200; ++i) mm.FreeMem(mm.GetMem(1 + (i + t) % 97));
        handedOver[size_t(wave * TVEXMemoryManager::kCounterSlots + t)] = mm.GetMem(10);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mm.TotalMemAllocated(), 10 * (wave + 1) * TVEXMemoryManager::kCounterSlots);
  }
  for (void* block : handedOver) mm.FreeMem(block);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

// Twin: page buffers of every size a database uses (and sizes the chunks do
// not take) read, count, resize and report damage the same from the chunks
// as from the heap: more buffers than a chunk holds are taken, written,
// half of them given back and taken again (a reused slot is zero-filled as a
// fresh one), one overrun and one damaged begin mark are reported, and a
// request past the limit is refused.
TEST(VEXMemoryManagerTest, PageBuffersFromChunksAreTheHeapsBlocks) {
  const auto pattern = [](size_t buffer, int64_t i) {
    return static_cast<unsigned char>(buffer * 7 + static_cast<size_t>(i) * 13 + 1);
  };
  const std::vector<int64_t> sizes = {4096,
                                      8192,
                                      16384,
                                      1,
                                      TVEXMemoryManager::kLargestPageSlot,
                                      TVEXMemoryManager::kLargestPageSlot + 1};
  auto run = [&](bool Chunks) {
    const rtl::FastPathScope way(fastpath::PageBuffersInChunks, Chunks);
    std::vector<std::string> seen;
    TVEXMemoryManager mm(int64_t{64} << 20);
    for (const int64_t size : sizes) {
      const size_t count = static_cast<size_t>(
          std::min<int64_t>(2 * TVEXMemoryManager::kPageChunkSize / size + 3, 1200));
      std::vector<unsigned char*> buffers;
      int64_t notZero = 0;
      for (size_t b = 0; b < count; ++b) {
        auto* buffer =
            static_cast<unsigned char*>(b % 2 == 0 ? mm.AllocPageMem(size) : mm.GetPageMem(size));
        if (b % 2 == 0) {
          for (int64_t i = 0; i < size; ++i) notZero += buffer[i] != 0;
        }
        for (int64_t i = 0; i < size; ++i) buffer[i] = pattern(b, i);
        buffers.push_back(buffer);
      }
      for (size_t b = 0; b < count; b += 2) mm.FreeAndNillMem(buffers[b]);
      for (size_t b = 0; b < count; b += 2) {
        buffers[b] = static_cast<unsigned char*>(mm.AllocPageMem(size));
        for (int64_t i = 0; i < size; ++i) notZero += buffers[b][i] != 0;
      }
      int64_t wrong = 0;
      for (size_t b = 1; b < count; b += 2)
        for (int64_t i = 0; i < size; ++i) wrong += buffers[b][i] != pattern(b, i);
      std::string line = std::to_string(size) + ": zero " + std::to_string(notZero) + " wrong " +
                         std::to_string(wrong) + " size " +
                         std::to_string(mm.GetMemoryBufferSize(buffers[1])) + " count " +
                         std::to_string(mm.TotalMemAllocated());
      // A buffer grown and shrunk keeps its bytes.
      mm.ReallocMemAndClearTail(buffers[1], size + 5);
      mm.ReallocMem(buffers[1], size, false);
      for (int64_t i = 0; i < size; ++i) wrong += buffers[1][i] != pattern(1, i);
      buffers[3][size] ^= 0xFF;
      line +=
          " overrun " + std::to_string(Raised([&] { mm.FreeAndNillMem(buffers[3]); }).NativeError);
      DamageBeginMark(buffers[5]);
      line += " mark " + std::to_string(Raised([&] { mm.FreeAndNillMem(buffers[5]); }).NativeError);
      DamageBeginMark(buffers[5]);
      line +=
          " limit " + std::to_string(Raised([&] { mm.GetPageMem(int64_t{64} << 20); }).NativeError);
      for (unsigned char*& buffer : buffers) mm.FreeAndNillMem(buffer);
      line += " wrong " + std::to_string(wrong) + " left " + std::to_string(mm.TotalMemAllocated());
      seen.push_back(line);
    }
    if (Chunks) {
      EXPECT_TRUE(testsupport::Took(way));
    }
    return seen;
  };
  const std::vector<std::string> chunks = run(true);
  EXPECT_EQ(chunks, run(false));
  EXPECT_EQ(chunks.front(),
            "4096: zero 0 wrong 0 size 4096 count " +
                std::to_string(4096 * (2 * TVEXMemoryManager::kPageChunkSize / 4096 + 3)) +
                " overrun 30137 mark 30001 limit 30004 wrong 0 left 0");
}

// Twin: kept blocks of every room (and sizes on either side of what is kept)
// read, count, resize and report damage the same as the heap's blocks: each
// is written, half of them given back and taken again (one back from the
// shelf is zero-filled as a new one), grown and shrunk within its room, out
// of it and down to a size the heap takes, one overrun and one damaged
// begin mark are reported and a request past the limit is refused.
TEST(VEXMemoryManagerTest, KeptBlocksAreTheHeapsBlocks) {
  constexpr int64_t kGuard = 13;
  const int64_t smallest = TVEXMemoryManager::kSmallestKeptBlock;
  const int64_t largest = TVEXMemoryManager::kLargestKeptBlock;
  // The largest room's edge only by what is kept: its blocks are large
  // enough to make the heap's run slow under the sanitizers.
  EXPECT_TRUE(TVEXMemoryManager::KeepsBlockOf(largest - kGuard));
  EXPECT_FALSE(TVEXMemoryManager::KeepsBlockOf(largest - kGuard + 1));
  const std::vector<int64_t> sizes = {smallest / 2 - kGuard, smallest / 2 - kGuard + 1, 100000,
                                      smallest - kGuard,     smallest - kGuard + 1,     1 << 20};
  const auto pattern = [](size_t block, int64_t i) {
    return static_cast<unsigned char>(block * 7 + static_cast<size_t>(i) * 13 + 1);
  };
  // Every 61st byte and the last: enough to see a block's bytes moved or
  // cleared whole, at a sanitizer's pace.
  const auto sampled = [](int64_t size, const std::function<void(int64_t)>& at) {
    for (int64_t i = 0; i < size; i += 61) at(i);
    at(size - 1);
  };
  // The bytes written over the block's first Size bytes, read below Upto.
  const auto bytesWrong = [&](const unsigned char* block, size_t no, int64_t size, int64_t upto) {
    int64_t wrong = 0;
    sampled(size, [&](int64_t i) { wrong += i < upto && block[i] != pattern(no, i); });
    return wrong;
  };
  const auto write = [&](unsigned char* block, size_t no, int64_t size) {
    sampled(size, [&](int64_t i) { block[i] = pattern(no, i); });
  };
  const auto notZero = [&](const unsigned char* block, int64_t size) {
    int64_t seen = 0;
    sampled(size, [&](int64_t i) { seen += block[i] != 0; });
    return seen;
  };
  auto run = [&](bool Kept) {
    const rtl::FastPathScope way(fastpath::KeptBlocks, Kept);
    std::vector<std::string> seen;
    TVEXMemoryManager mm(int64_t{128} << 20);
    for (const int64_t size : sizes) {
      std::vector<unsigned char*> blocks;
      int64_t zero = 0;
      for (size_t b = 0; b < 4; ++b) {
        auto* block =
            static_cast<unsigned char*>(b % 2 == 0 ? mm.AllocKeptMem(size) : mm.GetKeptMem(size));
        if (b % 2 == 0) zero += notZero(block, size);
        write(block, b, size);
        blocks.push_back(block);
      }
      for (size_t b = 0; b < 4; b += 2) mm.FreeAndNillMem(blocks[b]);
      for (size_t b = 0; b < 4; b += 2) {
        blocks[b] = static_cast<unsigned char*>(mm.AllocKeptMem(size));
        zero += notZero(blocks[b], size);
        write(blocks[b], b, size);
      }
      int64_t wrong = bytesWrong(blocks[1], 1, size, size) + bytesWrong(blocks[3], 3, size, size);
      std::string line = std::to_string(size) + ": zero " + std::to_string(zero) + " size " +
                         std::to_string(mm.GetMemoryBufferSize(blocks[1])) + " count " +
                         std::to_string(mm.TotalMemAllocated());
      // Within the room, out of it, down to the heap's sizes and back.
      for (const int64_t to : {size + 5, size, size * 2 + 3, size}) {
        const int64_t had = mm.GetMemoryBufferSize(blocks[1]);
        mm.ReallocMemAndClearTail(blocks[1], to);
        if (to > had) zero += notZero(blocks[1] + had, to - had);
        wrong += bytesWrong(blocks[1], 1, size, std::min(had, to));
      }
      mm.ReallocMem(blocks[0], 100, false);
      wrong += bytesWrong(blocks[0], 0, size, 100);
      mm.ReallocMem(blocks[0], size, false);
      wrong += bytesWrong(blocks[0], 0, size, 100);
      blocks[3][size] ^= 0xFF;
      line +=
          " overrun " + std::to_string(Raised([&] { mm.FreeAndNillMem(blocks[3]); }).NativeError);
      DamageBeginMark(blocks[2]);
      line += " mark " + std::to_string(Raised([&] { mm.FreeAndNillMem(blocks[2]); }).NativeError);
      DamageBeginMark(blocks[2]);
      line += " limit " +
              std::to_string(Raised([&] { mm.GetKeptMem(int64_t{128} << 20); }).NativeError);
      for (unsigned char*& block : blocks) mm.FreeAndNillMem(block);
      line += " zero " + std::to_string(zero) + " wrong " + std::to_string(wrong) + " left " +
              std::to_string(mm.TotalMemAllocated());
      seen.push_back(line);
    }
    if (Kept) {
      EXPECT_TRUE(testsupport::Took(way));
    }
    return seen;
  };
  const std::vector<std::string> kept = run(true);
  EXPECT_EQ(kept, run(false));
  EXPECT_EQ(kept[2],
            "100000: zero 0 size 100000 count 400000 overrun 30137 mark 30001 limit "
            "30004 zero 0 wrong 0 left 0");
}

// The shelf keeps at most kMostKeptBytes of mappings for the next blocks;
// the rest go back to the system as they are freed.
TEST(VEXMemoryManagerTest, KeptMappingsStayWithinTheirBound) {
  const int64_t size = TVEXMemoryManager::kLargestKeptBlock - 13;
  const rtl::FastPathScope way(fastpath::KeptBlocks, true);
  std::vector<void*> blocks;
  for (int i = 0; i < 4; ++i) blocks.push_back(MemoryManager->GetKeptMem(size));
  const int32_t taken = TVEXMemoryManager::MappedKeptBlocks();
  EXPECT_GE(taken, 4);
  for (void*& block : blocks) MemoryManager->FreeAndNillMem(block);
  EXPECT_LE(TVEXMemoryManager::MappedKeptBlocks(),
            taken - 4 + TVEXMemoryManager::kMostKeptBytes / TVEXMemoryManager::kLargestKeptBlock);
}

// A kept vector's items lie on 16-byte boundaries inside counted blocks of
// the manager, small and large, grown and shrunk; a kept array makes and
// destroys each item once.
TEST(VEXKeptVectorTest, ItemsAreAlignedCountedAndGoWithTheirOwner) {
  const int64_t before = MemoryManager->TotalMemAllocated();
  {
    TVEXKeptVector<uint64_t> numbers;
    for (size_t n : {size_t{1}, size_t{3}, size_t{5000}, size_t{40000}, size_t{17}}) {
      numbers.resize(n);
      numbers.shrink_to_fit();
      for (size_t i = 0; i < n; ++i) numbers[i] = i * 3;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(numbers.data()) % 16, 0u) << n;
      EXPECT_GE(MemoryManager->TotalMemAllocated() - before, static_cast<int64_t>(n * 8)) << n;
      EXPECT_EQ(numbers[n - 1], (n - 1) * 3);
    }
    TVEXKeptString text(70000, 'x');
    text += "end";
    EXPECT_EQ(text.substr(69998), "xxend");
  }
  EXPECT_EQ(MemoryManager->TotalMemAllocated(), before);
  static int alive = 0;
  struct TItem {
    TItem() { ++alive; }
    ~TItem() { --alive; }
    TItem(const TItem&) = delete;
    TItem& operator=(const TItem&) = delete;
    int64_t value = 7;
  };
  {
    TVEXKeptArray<TItem> items(10000);
    EXPECT_EQ(alive, 10000);
    EXPECT_EQ(items.size(), 10000u);
    EXPECT_EQ(items.get()[9999].value, 7);
    TVEXKeptArray<TItem> moved = std::move(items);
    EXPECT_EQ(alive, 10000);
    moved = TVEXKeptArray<TItem>(3);
    EXPECT_EQ(alive, 3);
  }
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(MemoryManager->TotalMemAllocated(), before);
}

TEST(MoveBytesOverlappedTest, MatchesAnOverlapSafeMoveAtEveryShortDistance) {
  for (int distance : {1, 2, 3, -1, -2, -3, 0, 5, -7}) {
    for (int32_t count : {0, 1, 5, 16}) {
      unsigned char expected[40];
      unsigned char actual[40];
      for (int i = 0; i < 40; ++i) expected[i] = actual[i] = static_cast<unsigned char>(i * 7 + 1);
      const int from = 12;
      std::memmove(expected + from + distance, expected + from, static_cast<size_t>(count));
      MoveBytesOverlapped(actual + from, actual + from + distance, count);
      EXPECT_EQ(std::memcmp(expected, actual, sizeof actual), 0)
          << "distance " << distance << " count " << count;
    }
  }
  unsigned char untouched[4] = {1, 2, 3, 4};
  MoveBytesOverlapped(untouched, untouched + 1, -3);
  EXPECT_EQ(untouched[1], 2);
}

}  // namespace
}  // namespace vex
