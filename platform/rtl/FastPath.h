// A fast path: a way of doing a piece of work that a design note shows gives
// what the plain way gives, switchable process-wide so that a twin test (and
// a run of the suites with every fast path off) can run the plain way on the
// same work and compare.
//
// The registry of every fast path of the process is in the engine's
// foundation (engine/foundation/VEXFastPaths.h). The switch itself lives
// here, at the bottom of the layers, because the platform has fast paths of
// its own and cannot reach up to the foundation: a platform fast path is an
// object of its own file that the registry lists by address.
//
// Cost: asking whether a path may be taken is one relaxed load of a byte
// that is constant-initialised (no start-up order to mind); the count of the
// times taken is kept only while a test asks for it, so the fast way's hot
// loops share no counter between threads; a run that records the paths it
// went through notes each path's first take and first decline once.
//
// Threads: Take is safe from any thread; switching and counting are for
// tests and start-up, while no other thread does the work.
#pragma once

#include <atomic>
#include <cstdint>

namespace rtl {

class FastPath {
 public:
  // Name: the registry's key (docs/extending.md's table lists it); Note: the
  // design note that states why the fast way gives what the plain way gives;
  // Twin: the test that runs both ways and compares.
  constexpr FastPath(const char* Name, const char* Note, const char* Twin) noexcept
      : FName(Name), FNote(Note), FTwin(Twin) {}
  FastPath(const FastPath&) = delete;
  FastPath& operator=(const FastPath&) = delete;

  // Whether the fast way may be taken now; counted as taken when counting.
  // Call it where the fast way is then taken.
  bool Take() noexcept {
    const uint8_t state = FState.load(std::memory_order_relaxed);
    if (state == kOn) [[likely]]
      return true;
    if ((state & kCounting) != 0) {
      if ((state & kOn) == 0) return false;
      FTaken.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    if ((state & kNoting) != 0) Note((state & kOn) != 0 ? kSeenTaken : kSeenDeclined);
    return (state & kOn) != 0;
  }
  bool On() const noexcept { return (FState.load(std::memory_order_relaxed) & kOn) != 0; }
  void SetOn(bool On) noexcept {
    if (On) {
      FState.fetch_or(kOn);
    } else {
      FState.fetch_and(static_cast<uint8_t>(~kOn));
    }
  }
  // Counting restarts from 0.
  void SetCounting(bool Counting) noexcept {
    FTaken.store(0);
    if (Counting) {
      FState.fetch_or(kCounting);
    } else {
      FState.fetch_and(static_cast<uint8_t>(~kCounting));
    }
  }
  bool Counting() const noexcept { return (FState.load() & kCounting) != 0; }
  // The times Take answered true since counting started.
  int64_t Taken() const noexcept { return FTaken.load(); }

  // Noting: while on, the path remembers whether the work of the process
  // (outside a twin's scope, which counts instead) took it or was declined it
  // (asked with the path off: the plain way ran in its place), for the record
  // of the paths a run of the suites went through (VEXFastPaths.h). Each is
  // noted once; a path whose notes are both made costs Take a load more.
  void SetNoting(bool Noting) noexcept {
    if (Noting) {
      FState.fetch_or(kNoting);
    } else {
      FState.fetch_and(static_cast<uint8_t>(~kNoting));
    }
  }
  bool WasTaken() const noexcept { return (FSeen.load() & kSeenTaken) != 0; }
  bool WasDeclined() const noexcept { return (FSeen.load() & kSeenDeclined) != 0; }

  const char* Name() const noexcept { return FName; }
  const char* Note() const noexcept { return FNote; }
  const char* Twin() const noexcept { return FTwin; }

 private:
  static constexpr uint8_t kOn = 1;
  static constexpr uint8_t kCounting = 2;
  static constexpr uint8_t kNoting = 4;
  static constexpr uint8_t kSeenTaken = 1;
  static constexpr uint8_t kSeenDeclined = 2;
  void Note(uint8_t Seen) noexcept {
    if ((FSeen.load(std::memory_order_relaxed) & Seen) == 0)
      FSeen.fetch_or(Seen, std::memory_order_relaxed);
  }
  const char* FName;
  const char* FNote;
  const char* FTwin;
  std::atomic<uint8_t> FState{kOn};
  std::atomic<int64_t> FTaken{0};
  std::atomic<uint8_t> FSeen{0};
};

// A twin test's run of one way: the path switched on or off, and counted
// from 0, for the scope's life; then put back as it was. A scope within
// another of the same path counts from where the outer one stood and leaves
// the outer one's count going on: the outer scope's Taken() still counts
// every take since it began, the inner one's takes among them.
class FastPathScope {
 public:
  FastPathScope(FastPath& Path, bool On) noexcept
      : FPath(Path), FWasOn(Path.On()), FWasCounting(Path.Counting()) {
    FPath.SetOn(On);
    if (!FWasCounting) FPath.SetCounting(true);
    FTakenBefore = FPath.Taken();
  }
  ~FastPathScope() {
    if (!FWasCounting) FPath.SetCounting(false);
    FPath.SetOn(FWasOn);
  }
  FastPathScope(const FastPathScope&) = delete;
  FastPathScope& operator=(const FastPathScope&) = delete;
  // The times the path was taken in the scope so far.
  int64_t Taken() const noexcept { return FPath.Taken() - FTakenBefore; }
  const FastPath& Path() const noexcept { return FPath; }

 private:
  FastPath& FPath;
  bool FWasOn;
  bool FWasCounting;
  int64_t FTakenBefore = 0;
};

}  // namespace rtl
