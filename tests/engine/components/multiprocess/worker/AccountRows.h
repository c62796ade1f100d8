// The rows of the account workload (AccountWorker.cpp and the test that
// starts it): what a whole row holds, so that every reader can judge a row
// it reads on its own, and the file names the processes report in.
//
// Table acct (id, bal, ver, tx, pid, pver, ck, body): accounts 1 .. kAccounts
// with a balance whose total never changes; ver counts the row's committed
// versions; tx is the stamp of the transaction that wrote it; pid and pver
// the account its transfer also changed and the version it gave that one; ck
// a checksum over everything else. Marker rows (id >= kFirstMarker, balance
// 0) come and go so that record places are freed and taken again.
#pragma once

#include <cstdint>
#include <string>

namespace accountrows {

constexpr int32_t kAccounts = 150;
constexpr int32_t kStartBalance = 1000;
constexpr int64_t kTotal = int64_t{kAccounts} * kStartBalance;
constexpr int32_t kFirstMarker = 1000000;
constexpr int32_t kBodyLength = 90;

struct Row {
  int32_t Id = 0;
  int32_t Bal = 0;
  int32_t Ver = 0;
  int32_t Tx = 0;
  int32_t Pid = 0;
  int32_t Pver = 0;
  int32_t Ck = 0;
  std::string Body;
};

// A stamp per transaction, unique over all processes of a run: the writer's
// number (each started writer has its own) and its count, below
// kStampsPerWriter (a writer stops before it would reach the next writer's
// stamps: a soak's fast writer tries over 100,000 transactions, and stamps
// shared by two writers made their rows look uncommitted).
constexpr int32_t kStampsPerWriter = 10000000;
inline int32_t Stamp(int32_t Writer, int32_t Count) { return Writer * kStampsPerWriter + Count; }

// The body a writer stores with a version: letters that follow from the row's
// id, version and stamp, so a body of another write shows.
inline std::string BodyOf(int32_t Id, int32_t Ver, int32_t Tx) {
  std::string body(kBodyLength, 'a');
  uint32_t x = static_cast<uint32_t>(Id) * 2654435761U ^ static_cast<uint32_t>(Ver) * 40503U ^
               static_cast<uint32_t>(Tx) * 2246822519U;
  for (char& c : body) {
    x = x * 1103515245U + 12345U;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  return body;
}

inline int32_t CheckOf(const Row& R) {
  uint64_t h = 1469598103934665603ULL;
  const auto mix = [&](uint64_t v) {
    h ^= v;
    h *= 1099511628211ULL;
  };
  for (int32_t v : {R.Id, R.Bal, R.Ver, R.Tx, R.Pid, R.Pver}) mix(static_cast<uint32_t>(v));
  for (char c : R.Body) mix(static_cast<unsigned char>(c));
  return static_cast<int32_t>(h & 0x7fffffff);
}

// A row as a writer stores it: its body and checksum made from the rest.
inline Row Make(int32_t Id, int32_t Bal, int32_t Ver, int32_t Tx, int32_t Pid, int32_t Pver) {
  Row r{Id, Bal, Ver, Tx, Pid, Pver, 0, BodyOf(Id, Ver, Tx)};
  r.Ck = CheckOf(r);
  return r;
}

inline bool Whole(const Row& R) {
  return R.Ck == CheckOf(R) && R.Body == BodyOf(R.Id, R.Ver, R.Tx);
}

// What a reader found, in this order on the first line of its report.
struct Counts {
  int64_t Rows = 0;           // rows judged
  int64_t Torn = 0;           // checksum or body not of one write
  int64_t Older = 0;          // a version older than one already known
  int64_t Skipped = 0;        // an account a scan never met
  int64_t Doubled = 0;        // a key a scan met twice, or out of its order
  int64_t LookupOther = 0;    // FindKey / Locate found, another row current
  int64_t LookupMissing = 0;  // an account's look-up answered not found
  int64_t Errors = 0;         // a read that raised (counted, not judged)
  int64_t Scans = 0;          // whole scans judged
  int64_t Lookups = 0;        // look-ups judged
};

}  // namespace accountrows
