// The host's booking screen as the tests of concurrent booking run it: in a
// process of its own (host-writer) or in threads of the test's process, on a
// connection of its own to the hotel's file.
//
// It books Count stays of 1 to 3 nights, arriving on one of Days days from
// day number FirstDay, each on a free room of type 1, in one of three ways:
//
//   GuestFirst        a transaction posting the guest, the reservation (then
//                     checking its room again) and the nights (BookRoom);
//   ReservationFirst  the reservation (checked again), the nights, then the
//                     guest (BookRoom);
//   CheckThenPost     a room found free first, then a transaction posting
//                     the reservation and the nights without checking again:
//                     the way that is not safe beside another writer;
//   GuestsOnly        a transaction appending one guest (GuestName only),
//                     the host's guest screen: a writer of a table the
//                     import has no reason to keep it waiting on.
//
// RowHold is another user's form left open on one row: a connection of its
// own with the row in an edit outside a transaction.
//
// Threads: one run per thread; the engine started.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "os/Clock.h"

namespace hostwriter {

enum class TOrder { GuestFirst, ReservationFirst, CheckThenPost, GuestsOnly };

struct TOptions {
  std::string File;
  int Count = 0;
  uint32_t Seed = 0;
  double FirstDay = 0;
  int Days = 1;
  TOrder Order = TOrder::ReservationFirst;
  // When given, the run also ends once it is set (checked before each stay).
  const std::atomic<bool>* Stop = nullptr;
};

struct TResult {
  // Stays booked (a stay with no free room is not).
  int Booked = 0;
  // The most milliseconds one booking slept in the engine's lock waits
  // (the process clock must be a SleepCounter for it to count).
  uint64_t LongestWaitMs = 0;
  // The most milliseconds one booking took, by the steady clock.
  uint64_t LongestMs = 0;
};

// Raises the engine's failures.
TResult Run(const TOptions& Options);

bool ParseOrder(const std::string& Text, TOrder& Order);

// Puts the first row of Table whose Field reads Value in an edit, on a
// connection of its own to File (multi-user, session Name), and keeps it
// there until destroyed (then cancels the edit). Value "day:N" matches a
// date field on calendar day number N. Raises when there is no such row or
// the edit fails. Create and destroy it on one thread.
class RowHold {
 public:
  RowHold(const std::string& File, const std::string& Table, const std::string& Field,
          const std::string& Value, const std::string& Name);
  ~RowHold();
  RowHold(const RowHold&) = delete;
  RowHold& operator=(const RowHold&) = delete;

 private:
  struct Parts;
  std::unique_ptr<Parts> FParts;
};

// Milliseconds the calling thread has slept through the process clock while
// a SleepCounter was installed.
uint64_t ThreadSleptMs();
void AddThreadSlept(uint64_t Ms);

// Counts, per thread, the milliseconds slept through it, and forwards every
// call to the clock it was made on.
class SleepCounter final : public os::Clock {
 public:
  explicit SleepCounter(os::Clock& Base) : FBase(Base) {}
  uint64_t TickCount() override { return FBase.TickCount(); }
  void Sleep(uint32_t ms) override {
    AddThreadSlept(ms);
    FBase.Sleep(ms);
  }
  uint32_t Random(uint32_t range) override { return FBase.Random(range); }
  void Randomize(uint64_t seed) override { FBase.Randomize(seed); }

 private:
  os::Clock& FBase;
};

}  // namespace hostwriter
