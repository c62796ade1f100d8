/*
 * Codes a byte stream as PPM over a range coder, and decodes it back. For each byte, the minimal
 * context codes the symbol on one of two paths: the binary path when the context has one state, or
 * a first pass over all its states. On an escape, the loops in Encode and Decode climb suffix
 * contexts, skip those whose states are all masked, and code among the unmasked ones until the
 * symbol is found or the root is passed. AfterSymbol then updates the model: it adds the symbol to
 * the contexts that escaped and builds successor chains, and starts the model over when arena
 * memory runs out. Encode and Decode make the same calls in the same order, so both sides keep
 * identical model state. Any inconsistency throws Abort, which the public calls turn into -1.
 */
#include "foundation/compression/VEXPPMModel.h"

#include <cstring>

namespace vex {

namespace {

// Each hit adds 4 to a state's Freq, and a state past this limit gets its context halved by
// Rescale.
constexpr uint32_t MAX_FREQ = 124;
// Binary counters are hit probabilities out of 2^14 = 16384.
constexpr unsigned TOT_BITS = 14;
constexpr uint32_t BIN_SCALE = 1u << TOT_BITS;
constexpr uint32_t INTERVAL = 1u << 7;
constexpr uint32_t STATE_SIZE = 6;

constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545,
                                      0x63D1, 0x5D9D, 0x64A1, 0x5ABC, 0x6632, 0x6051,
                                      0x68F6, 0x549B, 0x6BCA, 0x3AB0};

// NS2BSIndx maps a suffix's NumStats - 1 to an even column 0..14 of FBinSumm, to which
// FPrevSuccess (0 or 1) is added. NS2Indx maps the unmasked count diff - 1 to a SEE row. For
// example, 255 gives 16 + 211 / 8 = 42, so rows 0..42 are used and row 43 is left for full
// contexts.
struct Tables {
  uint8_t NS2BSIndx[256];
  uint8_t NS2Indx[256];
};

constexpr Tables kTables = [] {
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    t.NS2BSIndx[i] = static_cast<uint8_t>(i < 6 ? 2 * i : i < 50 ? 12 : 14);
    int v;
    if (i < 4)
      v = i;
    else if (i < 12)
      v = 4 + (i - 4) / 2;
    else if (i < 44)
      v = 8 + (i - 12) / 4;
    else
      v = 16 + (i - 44) / 8;
    t.NS2Indx[i] = static_cast<uint8_t>(v);
  }
  return t;
}();
static_assert(kTables.NS2Indx[255] == 42 && kTables.NS2Indx[251] == 41);

// The rounded share of a binary counter that one event moves.
constexpr uint32_t BinMean(uint32_t b) { return (b + 32) >> 7; }

}  // namespace

// Nothing is reserved here; FHeap is taken from the allocator's base at the start of Encode and
// Decode.
TVEXPPMModel::TVEXPPMModel(int maxOrder, uint32_t memMB) : FMaxOrder(maxOrder), FMemMB(memMB) {}

// Records sit at arbitrary byte offsets (an inline successor starts at context + 4), so every
// multi-byte field goes through memcpy.
uint16_t TVEXPPMModel::Get16(uint32_t o) const {
  uint16_t v;
  std::memcpy(&v, FHeap + o, 2);
  return v;
}
void TVEXPPMModel::Set16(uint32_t o, uint16_t v) { std::memcpy(FHeap + o, &v, 2); }
uint32_t TVEXPPMModel::Get32(uint32_t o) const {
  uint32_t v;
  std::memcpy(&v, FHeap + o, 4);
  return v;
}
void TVEXPPMModel::Set32(uint32_t o, uint32_t v) { std::memcpy(FHeap + o, &v, 4); }

void TVEXPPMModel::SwapStates(uint32_t a, uint32_t b) {
  uint8_t tmp[STATE_SIZE];
  std::memcpy(tmp, FHeap + a, STATE_SIZE);
  std::memmove(FHeap + a, FHeap + b, STATE_SIZE);
  std::memcpy(FHeap + b, tmp, STATE_SIZE);
}

// A linear scan. It returns 0 when the symbol is absent, the same 0 the allocator answers for
// failure.
uint32_t TVEXPPMModel::FindState(uint32_t ctx, uint8_t symbol) const {
  const uint32_t n = NumStats(ctx);
  uint32_t p = Stats(ctx);
  for (uint32_t i = 0; i < n; ++i, p += STATE_SIZE)
    if (Symbol(p) == symbol) return p;
  return 0;
}

// A symbol counts as masked while its entry equals FEscCount. Zeroing the array and restarting the
// count at 1 leaves no stale entry equal to it.
void TVEXPPMModel::ClearMask() {
  FCharMask.fill(0);
  FEscCount = 1;
}

// The model as if the text had been preceded by MaxOrder - 1 zero bytes: a
// chain of binary contexts on symbol 0 from the full root up to a stub.
void TVEXPPMModel::StartModel() {
  FAlloc.Init();
  const uint32_t root = FAlloc.AllocContext();
  SetSuffix(root, 0);
  SetNumStats(root, 256);
  SetSummFreq(root, 257);
  // 256 six-byte states fill 128 twelve-byte units; n states always take (n + 1) / 2 units.
  const uint32_t stats = FAlloc.AllocUnits(128);
  Check(root != 0 && stats != 0);
  SetStats(root, stats);
  for (uint32_t s = 0; s < 256; ++s) Store(stats + s * STATE_SIZE, {uint8_t(s), 1, 0});
  FPrevSuccess = 0;
  FOrderFall = 1;

  // Context i has context i - 1 as suffix and hangs off the symbol-0 state of that context. With
  // MaxOrder 4, orders 1 to 3 are binary on 0, and order 4 is the stub that becomes FMaxContext.
  uint32_t p = stats;
  uint32_t prev = root;
  uint32_t ctx = 0;
  for (int i = 1;; ++i) {
    ctx = FAlloc.AllocContext();
    Check(ctx != 0);
    SetNumStats(ctx, 1);
    SetSuffix(ctx, prev);
    SetSuccessor(p, ctx);
    if (i == FMaxOrder) break;
    SetSymbol(OneState(ctx), 0);
    SetFreq(OneState(ctx), 1);
    p = OneState(ctx);
    prev = ctx;
  }
  SetNumStats(ctx, 0);
  FMaxContext = ctx;
  FMinContext = FMedContext = Suffix(ctx);

  for (int i = 0; i < 128; ++i)
    for (int k = 0; k < 16; ++k)
      FBinSumm[i][k] = static_cast<uint16_t>(BIN_SCALE - kInitBinEsc[k] / (i + 2));
  // Summ = (4i + 10) << 3 with Shift 3 gives each row a starting mean of 4i + 10: 10 for row 0,
  // 178 for row 42.
  for (int i = 0; i < 43; ++i)
    for (auto& see : FSee2Cont[i]) see = {static_cast<uint16_t>((4 * i + 10) << 3), 3, 3};
  // Contexts with all 256 symbols escape with frequency 1 and never adapt.
  FSee2Cont[43][0].Shift = 7;
  ClearMask();
}

void TVEXPPMModel::RestartModel() {
  // Records how many symbols had been coded when memory ran out.
  FRestartsAt.push_back(FSymbols);
  StartModel();
  // The main loop sees this and clears the masks once more.
  FEscCount = 0;
}

// --- binary contexts --------------------------------------------------------

uint16_t& TVEXPPMModel::BinCounter(uint32_t ctx) {
  // The row is the state's Freq - 1, which BinaryHit caps at 128. The column is the prediction bit
  // plus the suffix's size class. Example: Freq 3, FPrevSuccess 1 and a suffix with 4 states give
  // row 2 and column 1 + 6 = 7.
  const uint32_t suffix = Suffix(ctx);
  Check(suffix != 0);
  const uint32_t row = Freq(OneState(ctx)) - 1u;
  const uint32_t suffixStats = NumStats(suffix);
  Check(row < 128 && suffixStats >= 1 && suffixStats <= 256);
  return FBinSumm[row][FPrevSuccess + kTables.NS2BSIndx[suffixStats - 1]];
}

void TVEXPPMModel::BinaryHit(uint32_t ctx, uint16_t& bs) {
  const uint32_t s = OneState(ctx);
  FFoundState = s;
  if (Freq(s) < 128) SetFreq(s, Freq(s) + 1);
  // Moves the counter toward BIN_SCALE. Example: bs 8000 has mean (8032) >> 7 = 62 and becomes
  // 8066.
  bs = static_cast<uint16_t>(bs + INTERVAL - BinMean(bs));
  FPrevSuccess = 1;
}

void TVEXPPMModel::BinaryEscape(uint32_t ctx, uint16_t& bs) {
  bs = static_cast<uint16_t>(bs - BinMean(bs));
  // The escape estimate that AddToContexts uses when a binary context receives its second state.
  FInitEsc = kExpEscape[(bs >> 10) & 15];
  FNumMasked = 1;
  FCharMask[Symbol(OneState(ctx))] = FEscCount;
  FPrevSuccess = 0;
  FFoundState = 0;
}

// A hit codes [0, bs) and an escape codes [bs, 16384). DecodeBinary tells them apart by comparing
// the count with bs, then updates the same counter.
void TVEXPPMModel::EncodeBinary(TVEXPPMRangeEncoder& rc, int c) {
  uint16_t& bs = BinCounter(FMinContext);
  if (Symbol(OneState(FMinContext)) == c) {
    Check(rc.EncodeShift(0, bs, TOT_BITS));
    BinaryHit(FMinContext, bs);
  } else {
    Check(rc.EncodeShift(bs, BIN_SCALE, TOT_BITS));
    BinaryEscape(FMinContext, bs);
  }
}

void TVEXPPMModel::DecodeBinary(TVEXPPMRangeDecoder& rc) {
  uint16_t& bs = BinCounter(FMinContext);
  if (rc.GetCountShift(TOT_BITS) < bs) {
    Check(rc.Decode(0, bs));
    BinaryHit(FMinContext, bs);
  } else {
    Check(rc.Decode(bs, BIN_SCALE));
    BinaryEscape(FMinContext, bs);
  }
}

// --- contexts coded with nothing masked ------------------------------------

void TVEXPPMModel::FirstPassHit(uint32_t ctx, uint32_t p) {
  // Judged on the counts before this hit.
  FPrevSuccess = 2u * Freq(p) > SummFreq(ctx) ? 1 : 0;
  // SummFreq stays the sum of the states' Freqs plus an escape share, as at the root: 256 states
  // of 1 plus 1 gives 257.
  SetFreq(p, Freq(p) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  FFoundState = p;
  if (Freq(p) > MAX_FREQ) Rescale(ctx);
}

// A hit past the first state moves it up one place once it outgrows the one
// before; only then can it have passed the rescale threshold first.
void TVEXPPMModel::Update1(uint32_t ctx, uint32_t p) {
  SetFreq(p, Freq(p) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  FFoundState = p;
  // Keeps the states in falling Freq order, so that frequent symbols are met early in the scans.
  if (Freq(p) > Freq(p - STATE_SIZE)) {
    SwapStates(p, p - STATE_SIZE);
    FFoundState = p - STATE_SIZE;
    if (Freq(FFoundState) > MAX_FREQ) Rescale(ctx);
  }
}

void TVEXPPMModel::MaskAll(uint32_t ctx) {
  const uint32_t n = NumStats(ctx);
  uint32_t p = Stats(ctx);
  for (uint32_t i = 0; i < n; ++i, p += STATE_SIZE) FCharMask[Symbol(p)] = FEscCount;
}

// State i codes [sum of earlier Freqs, plus its own) out of SummFreq, and the escape codes [sum of
// all Freqs, SummFreq). Example: Freqs 5, 3, 2 and SummFreq 12 give the second symbol [5, 8) and
// the escape [10, 12).
void TVEXPPMModel::EncodeFirst(TVEXPPMRangeEncoder& rc, int c) {
  const uint32_t ctx = FMinContext;
  const uint32_t n = NumStats(ctx);
  Check(n >= 2);
  const uint32_t scale = SummFreq(ctx);
  uint32_t p = Stats(ctx);
  if (Symbol(p) == c) {
    Check(rc.Encode(0, Freq(p), scale));
    FirstPassHit(ctx, p);
    return;
  }
  FPrevSuccess = 0;
  uint32_t low = Freq(p);
  for (uint32_t i = 1; i < n; ++i) {
    p += STATE_SIZE;
    if (Symbol(p) == c) {
      Check(rc.Encode(low, low + Freq(p), scale));
      Update1(ctx, p);
      return;
    }
    low += Freq(p);
  }
  Check(rc.Encode(low, scale, scale));
  // With all n symbols masked, the climb in Encode and Decode skips every suffix whose NumStats
  // equals FNumMasked.
  MaskAll(ctx);
  FNumMasked = n;
  FFoundState = 0;
}

void TVEXPPMModel::DecodeFirst(TVEXPPMRangeDecoder& rc) {
  const uint32_t ctx = FMinContext;
  const uint32_t n = NumStats(ctx);
  Check(n >= 2);
  const uint32_t scale = SummFreq(ctx);
  uint32_t count;
  // GetCount yields a count below scale; a count at or above the sum of the Freqs means an escape.
  Check(rc.GetCount(scale, count));
  uint32_t p = Stats(ctx);
  uint32_t high = Freq(p);
  if (count < high) {
    Check(rc.Decode(0, high));
    FirstPassHit(ctx, p);
    return;
  }
  FPrevSuccess = 0;
  for (uint32_t i = 1; i < n; ++i) {
    p += STATE_SIZE;
    high += Freq(p);
    if (count < high) {
      Check(rc.Decode(high - Freq(p), high));
      Update1(ctx, p);
      return;
    }
  }
  Check(rc.Decode(high, scale));
  MaskAll(ctx);
  FNumMasked = n;
  FFoundState = 0;
}

// --- contexts coded after an escape -----------------------------------------

TVEXPPMModel::See2Context* TVEXPPMModel::MakeEscFreq2(uint32_t ctx, int diff, uint32_t& escFreq) {
  const int n = NumStats(ctx);
  // A context holding all 256 symbols uses the reserved row 43 and a fixed escape of 1.
  if (n == 256) {
    escFreq = 1;
    return &FSee2Cont[43][0];
  }
  const uint32_t suffix = Suffix(ctx);
  Check(suffix != 0);
  // Column bit 1 is set when the suffix has more than diff states beyond n, bit 2 when SummFreq <
  // 11n, and bit 4 when more symbols are masked than unmasked. Example: n 5, 2 masked, a suffix of
  // 10 states and SummFreq 40 give column 3 and row NS2Indx[2] = 2.
  const int column = (diff < int(NumStats(suffix)) - n ? 1 : 0) + (SummFreq(ctx) < 11 * n ? 2 : 0) +
                     (FNumMasked > diff ? 4 : 0);
  See2Context* see = &FSee2Cont[kTables.NS2Indx[diff - 1]][column];
  uint32_t mean = see->Summ >> see->Shift;
  // Summ gives up its mean now; an escape adds the whole scale back.
  see->Summ = static_cast<uint16_t>(see->Summ - mean);
  mean &= 1023;
  // Limited to 10 bits and never 0, so the escape interval always has width.
  escFreq = mean == 0 ? 1 : mean;
  return see;
}

void TVEXPPMModel::See2Update(See2Context* see) {
  // When Count runs out, Summ doubles and Shift grows, which leaves the mean unchanged while
  // averaging over more events. Example: at Shift 3, after 3 hits Count becomes 24 and Shift
  // becomes 4. Shift stops at 7.
  if (see->Shift < 7 && --see->Count == 0) {
    see->Summ = static_cast<uint16_t>(see->Summ * 2);
    see->Count = static_cast<uint8_t>(3 << see->Shift);
    ++see->Shift;
  }
}

// Unlike Update1, this does not reorder the states.
void TVEXPPMModel::Update2(uint32_t ctx, uint32_t p) {
  FFoundState = p;
  SetFreq(p, Freq(p) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  if (Freq(p) > MAX_FREQ) Rescale(ctx);
  // Unmasks everything at once; the main loop clears the masks on wrap-around.
  ++FEscCount;
}

void TVEXPPMModel::EncodeMasked(TVEXPPMRangeEncoder& rc, int c) {
  const uint32_t ctx = FMinContext;
  const uint32_t n = NumStats(ctx);
  const int diff = int(n) - FNumMasked;
  Check(diff > 0);
  uint32_t escFreq;
  See2Context* see = MakeEscFreq2(ctx, diff, escFreq);
  uint32_t unmasked[256];
  int count = 0;
  uint32_t total = 0, low = 0, found = 0;
  uint32_t p = Stats(ctx);
  // Collects the diff unmasked states in order, along with their total and the found symbol's low
  // edge. The -1 end marker matches none.
  for (uint32_t i = 0; i < n && count < diff; ++i, p += STATE_SIZE) {
    if (FCharMask[Symbol(p)] == FEscCount) continue;
    if (Symbol(p) == c) {
      found = p;
      low = total;
    }
    total += Freq(p);
    unmasked[count++] = p;
  }
  // A mismatch means the mask or the counts are inconsistent with the model.
  Check(count == diff);
  const uint32_t scale = escFreq + total;
  if (found != 0) {
    Check(rc.Encode(low, low + Freq(found), scale));
    See2Update(see);
    Update2(ctx, found);
    return;
  }
  Check(rc.Encode(total, scale, scale));
  see->Summ = static_cast<uint16_t>(see->Summ + scale);
  for (int i = 0; i < count; ++i) FCharMask[Symbol(unmasked[i])] = FEscCount;
  FNumMasked = n;
  FFoundState = 0;
}

void TVEXPPMModel::DecodeMasked(TVEXPPMRangeDecoder& rc) {
  const uint32_t ctx = FMinContext;
  const uint32_t n = NumStats(ctx);
  const int diff = int(n) - FNumMasked;
  Check(diff > 0);
  uint32_t escFreq;
  See2Context* see = MakeEscFreq2(ctx, diff, escFreq);
  uint32_t unmasked[256];
  int count = 0;
  uint32_t total = 0;
  uint32_t p = Stats(ctx);
  for (uint32_t i = 0; i < n && count < diff; ++i, p += STATE_SIZE) {
    if (FCharMask[Symbol(p)] == FEscCount) continue;
    total += Freq(p);
    unmasked[count++] = p;
  }
  Check(count == diff);
  const uint32_t scale = escFreq + total;
  uint32_t target;
  Check(rc.GetCount(scale, target));
  // Scans the cumulative Freqs until one passes the target. Example: Freqs 4, 2, 6 and target 5
  // stop at the second state, which codes [4, 6).
  if (target < total) {
    uint32_t high = 0;
    int i = 0;
    while ((high += Freq(unmasked[i])) <= target) ++i;
    Check(rc.Decode(high - Freq(unmasked[i]), high));
    See2Update(see);
    Update2(ctx, unmasked[i]);
    return;
  }
  Check(rc.Decode(total, scale));
  see->Summ = static_cast<uint16_t>(see->Summ + scale);
  for (int i = 0; i < count; ++i) FCharMask[Symbol(unmasked[i])] = FEscCount;
  FNumMasked = n;
  FFoundState = 0;
}

// --- model update -----------------------------------------------------------

// Halves the counts of a context whose found state passed the limit, keeping
// the states sorted by frequency. At maximal order rare states may drop out.
void TVEXPPMModel::Rescale(uint32_t ctx) {
  const uint32_t oldNS = NumStats(ctx);
  const uint32_t stats = Stats(ctx);
  // Brings the found state to the front first, so the halving sees it in first place.
  for (uint32_t p = FFoundState; p != stats; p -= STATE_SIZE) SwapStates(p, p - STATE_SIZE);
  SetFreq(stats, Freq(stats) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  int escFreq = int(SummFreq(ctx)) - Freq(stats);
  // At FOrderFall 0, a Freq of 1 halves to 0, so rare states can drop out. Otherwise (1 + 1) >> 1
  // keeps them at 1. Example: 129 becomes 65, or 64 at FOrderFall 0.
  const int adder = FOrderFall != 0 ? 1 : 0;
  SetFreq(stats, (Freq(stats) + adder) >> 1);
  uint32_t summ = Freq(stats);
  for (uint32_t j = 1; j < oldNS; ++j) {
    const uint32_t p = stats + j * STATE_SIZE;
    escFreq -= Freq(p);
    SetFreq(p, (Freq(p) + adder) >> 1);
    summ += Freq(p);
    // An insertion step keeps the order of falling Freq after rounding.
    if (Freq(p) > Freq(p - STATE_SIZE)) {
      const StateCopy moving = Load(p);
      uint32_t q = p;
      do {
        Store(q, Load(q - STATE_SIZE));
        q -= STATE_SIZE;
      } while (q != stats && moving.Freq > Freq(q - STATE_SIZE));
      Store(q, moving);
    }
  }
  SetSummFreq(ctx, summ);

  uint32_t newNS = oldNS;
  // Zero Freqs are all at the tail because of the sort. Each dropped state adds 1 to the escape
  // share.
  if (Freq(stats + (oldNS - 1) * STATE_SIZE) == 0) {
    uint32_t zeros = 0;
    while (newNS > 1 && Freq(stats + (newNS - 1) * STATE_SIZE) == 0) {
      --newNS;
      ++zeros;
    }
    escFreq += int(zeros);
    SetNumStats(ctx, newNS);
    if (newNS == 1) {
      StateCopy only = Load(stats);
      do {
        // Keeps halving the lone state's Freq, rounded up, while the escape share stays above 1.
        // Example: Freq 10 and escape 6 give 5 and 3, then 3 and 1.
        only.Freq = static_cast<uint8_t>(only.Freq - (only.Freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      FAlloc.FreeUnits(stats, (oldNS + 1) / 2);
      Store(OneState(ctx), only);
      FFoundState = OneState(ctx);
      return;
    }
  }
  // The new SummFreq is the sum plus half the escape share, rounded up.
  SetSummFreq(ctx, SummFreq(ctx) + (escFreq - (escFreq >> 1)));
  // Example: 5 states falling to 4 go from 3 units to 2 and shrink, while 6 falling to 5 stay at
  // 3.
  if ((oldNS + 1) / 2 != (newNS + 1) / 2)
    SetStats(ctx, FAlloc.ShrinkUnits(stats, (oldNS + 1) / 2, (newNS + 1) / 2));
  FFoundState = Stats(ctx);
}

// Gives the symbol just coded its successor contexts: a chain of new binary
// contexts, shortest first, for every context on the way down whose state
// still points at the stub UpBranch.
bool TVEXPPMModel::MakeRoot(int skipCount, uint32_t p1) {
  uint32_t chain[MAX_O];
  int length = 0;
  uint32_t pc = FMinContext;
  const uint32_t upBranch = Successor(FFoundState);
  Check(upBranch != 0);
  const uint8_t symbol = Symbol(FFoundState);

  bool walk = true;
  // skipCount 0 also gives the found state its chain; skipCount 2 starts one suffix lower. p1,
  // from RaiseInSuffix, spares a FindState in the first suffix.
  if (skipCount == 0) {
    chain[length++] = FFoundState;
    if (Suffix(pc) == 0) walk = false;
  } else if (skipCount == 2) {
    pc = Suffix(pc);
    Check(pc != 0);
  }
  if (walk) {
    uint32_t p = 0;
    if (p1 != 0) {
      pc = Suffix(pc);
      p = p1;
    }
    for (;;) {
      if (p == 0) {
        pc = Suffix(pc);
        Check(pc != 0);
        p = NumStats(pc) != 1 ? FindState(pc, symbol) : OneState(pc);
        Check(p != 0);
      }
      // The first state on the way down that no longer points at upBranch gives pc, the context
      // the new chain hangs from.
      if (Successor(p) != upBranch) {
        pc = Successor(p);
        break;
      }
      Check(length < MAX_O);
      chain[length++] = p;
      if (Suffix(pc) == 0) break;
      p = 0;
    }
  }
  Check(pc != 0);

  const uint32_t up = OneState(upBranch);
  uint32_t freq;
  if (NumStats(pc) != 1) {
    const uint32_t q = FindState(pc, Symbol(up));
    Check(q != 0);
    const uint32_t cf = Freq(q) - 1u;
    const uint32_t s0 = uint32_t(SummFreq(pc)) - NumStats(pc) - cf;
    Check(s0 != 0);
    // Inherits a Freq from pc's count for the symbol. Example: cf 3 and s0 10 give 1 + 1 = 2, and
    // cf 20 and s0 10 give 1 + 69 / 20 = 4.
    freq = 1 + (2 * cf <= s0 ? (5 * cf > s0 ? 1 : 0) : (2 * cf + 3 * s0 - 1) / (2 * s0));
  } else {
    freq = Freq(OneState(pc));
  }
  SetFreq(up, freq);
  const StateCopy upState = Load(up);

  // Pops the lowest-order states first, so each new binary context has the one made before it as
  // its suffix.
  while (length > 0) {
    const uint32_t ctx = FAlloc.AllocContext();
    if (ctx == 0) return false;
    SetNumStats(ctx, 1);
    SetSuffix(ctx, pc);
    SetSuccessor(chain[--length], ctx);
    Store(OneState(ctx), upState);
    pc = ctx;
  }
  // The stub's inline state becomes its single state, with the chain's top as its suffix.
  if (FOrderFall == 0) {
    SetNumStats(upBranch, 1);
    SetSuffix(upBranch, pc);
  }
  return true;
}

uint32_t TVEXPPMModel::RaiseInSuffix(const StateCopy& fs) {
  const uint32_t suffix = Suffix(FMinContext);
  // Acts only when the found Freq is below 31 and a suffix exists. A binary suffix gains 1, up to
  // 32; a larger one gains 2 while below 108.
  if (fs.Freq >= MAX_FREQ / 4 || suffix == 0) return 0;
  if (NumStats(suffix) == 1) {
    const uint32_t p1 = OneState(suffix);
    if (Freq(p1) < 32) SetFreq(p1, Freq(p1) + 1);
    return p1;
  }
  uint32_t p = FindState(suffix, fs.Symbol);
  Check(p != 0);
  if (p != Stats(suffix) && Freq(p) >= Freq(p - STATE_SIZE)) {
    SwapStates(p, p - STATE_SIZE);
    p -= STATE_SIZE;
  }
  if (Freq(p) < MAX_FREQ * 7 / 8) {
    SetFreq(p, Freq(p) + 2);
    SetSummFreq(suffix, SummFreq(suffix) + 2);
  }
  return p;
}

bool TVEXPPMModel::AddToContexts(const StateCopy& fs, uint32_t successor) {
  // Only contexts with several states can have had escapes above them.
  Check(FMedContext == FMinContext || NumStats(FMinContext) != 1);
  // s0 is the minimal context's count without its states and the found symbol, taken once for
  // every context.
  const uint32_t ns = NumStats(FMinContext);
  const uint32_t s0 = uint32_t(SummFreq(FMinContext)) - ns - (fs.Freq - 1u);
  for (uint32_t ctx = FMedContext; ctx != FMinContext; ctx = Suffix(ctx)) {
    Check(ctx != 0);
    const uint32_t n = NumStats(ctx);
    if (n != 1) {
      Check(n >= 2 && n < 256);
      // An even count means the states fill their units, so one more unit is needed.
      if ((n & 1) == 0) {
        const uint32_t grown = FAlloc.ExpandUnits(Stats(ctx), n / 2);
        if (grown == 0) return false;
        SetStats(ctx, grown);
      }
      const uint32_t summ = SummFreq(ctx);
      SetSummFreq(ctx, summ + (2 * n < ns ? 1 : 0) + (4 * n <= ns && summ <= 8 * n ? 2 : 0));
    } else {
      const uint32_t q = FAlloc.AllocUnits(1);
      if (q == 0) return false;
      Store(q, Load(OneState(ctx)));
      SetStats(ctx, q);
      // The moved state doubles its Freq below 30; otherwise it is set to 120.
      const uint32_t f = Freq(q) < MAX_FREQ / 4 - 1 ? 2u * Freq(q) : MAX_FREQ - 4;
      SetFreq(q, f);
      SetSummFreq(ctx, f + uint32_t(FInitEsc) + (ns > 3 ? 1 : 0));
    }
    // Chooses the new state's Freq from the ratio cf/sf. Example: fs.Freq 4, SummFreq 10 and s0 20
    // give cf 128 and sf 30, so Freq 3 and SummFreq + 3.
    const uint32_t cf = 2u * fs.Freq * (SummFreq(ctx) + 6u);
    const uint32_t sf = s0 + SummFreq(ctx);
    uint32_t f;
    if (cf < 6 * sf) {
      f = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      SetSummFreq(ctx, SummFreq(ctx) + 3);
    } else {
      f = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      SetSummFreq(ctx, SummFreq(ctx) + f);
    }
    Store(Stats(ctx) + n * STATE_SIZE, {fs.Symbol, uint8_t(f), successor});
    SetNumStats(ctx, n + 1);
  }
  return true;
}

// Returns false when memory ran out; the caller then restarts the model.
bool TVEXPPMModel::UpdateModel() {
  const StateCopy fs = Load(FFoundState);
  const uint32_t p1 = RaiseInSuffix(fs);

  // AfterSymbol reaches this at FOrderFall 0 only when the found state's successor is a stub.
  if (FOrderFall == 0) {
    if (!MakeRoot(2, 0)) return false;
    FMinContext = FMedContext = fs.Successor;
    return true;
  }

  --FOrderFall;
  uint32_t successor;
  int skipCount;
  if (FOrderFall == 0) {
    successor = fs.Successor;
    skipCount = 1;
  } else {
    // Each new state points to a fresh stub, which becomes FMaxContext.
    successor = FAlloc.AllocContext();
    if (successor == 0) return false;
    SetNumStats(successor, 0);
    skipCount = 0;
  }
  // A stub FMaxContext records this symbol, linking the previous step's new states onward.
  if (NumStats(FMaxContext) == 0) {
    SetSymbol(OneState(FMaxContext), fs.Symbol);
    SetSuccessor(OneState(FMaxContext), successor);
  }
  if (!AddToContexts(fs, successor)) return false;

  if (fs.Successor != 0) {
    if (NumStats(fs.Successor) == 0 && !MakeRoot(skipCount, p1)) return false;
    // Read again because MakeRoot may have changed the found state's successor.
    FMinContext = Successor(FFoundState);
  } else {
    // Only the root's states start without a successor.
    Check(Suffix(FMinContext) == 0);
    SetSuccessor(FFoundState, successor);
    ++FOrderFall;
  }
  FMedContext = FMinContext;
  FMaxContext = successor;
  return true;
}

// Fast path: a deterministic successor that is already a real context is entered without any
// update.
void TVEXPPMModel::AfterSymbol() {
  if (FOrderFall == 0) {
    const uint32_t next = Successor(FFoundState);
    Check(next != 0);
    if (NumStats(next) != 0) {
      FMinContext = FMedContext = next;
      return;
    }
  }
  if (!UpdateModel()) RestartModel();
  // 0 comes from RestartModel or from FEscCount wrapping past 255.
  if (FEscCount == 0) ClearMask();
}

// --- streams ----------------------------------------------------------------

int64_t TVEXPPMModel::Encode(std::span<const uint8_t> in, std::span<uint8_t> out) {
  FRestartsAt.clear();
  FSymbols = 0;
  FInitEsc = 0;
  // FHeap must be set before StartModel touches any record.
  FHeap = FAlloc.Base();
  TVEXPPMRangeEncoder rc(out.data(), out.size());
  try {
    StartModel();
    for (size_t pos = 0;;) {
      // -1 after the last byte matches no symbol: it escapes past the root.
      const int c = pos < in.size() ? in[pos++] : -1;
      if (NumStats(FMinContext) != 1)
        EncodeFirst(rc, c);
      else
        EncodeBinary(rc, c);
      // Each pass climbs past the fully masked suffixes and codes in the next one. Passing the
      // root ends the stream.
      while (FFoundState == 0) {
        rc.Normalize();
        do {
          ++FOrderFall;
          FMinContext = Suffix(FMinContext);
        } while (FMinContext != 0 && NumStats(FMinContext) == FNumMasked);
        if (FMinContext == 0) break;
        EncodeMasked(rc, c);
      }
      if (FMinContext == 0) break;
      ++FSymbols;
      AfterSymbol();
      rc.Normalize();
      // Checked after every symbol, so a too-small output stops early.
      if (rc.Overflowed()) return -1;
    }
    rc.Flush();
  } catch (const Abort&) {
    return -1;
  }
  // The flush may also overflow.
  if (rc.Overflowed()) return -1;
  return static_cast<int64_t>(rc.Written());
}

int64_t TVEXPPMModel::Decode(std::span<const uint8_t> in, std::span<uint8_t> out) {
  FRestartsAt.clear();
  FSymbols = 0;
  FInitEsc = 0;
  FHeap = FAlloc.Base();
  TVEXPPMRangeDecoder rc(in.data(), in.size());
  int64_t result;
  try {
    size_t written = 0;
    StartModel();
    for (;;) {
      if (NumStats(FMinContext) != 1)
        DecodeFirst(rc);
      else
        DecodeBinary(rc);
      while (FFoundState == 0) {
        rc.Normalize();
        do {
          ++FOrderFall;
          FMinContext = Suffix(FMinContext);
        } while (FMinContext != 0 && NumStats(FMinContext) == FNumMasked);
        if (FMinContext == 0) break;
        DecodeMasked(rc);
      }
      if (FMinContext == 0) break;
      // The stream holds more than the caller said it would.
      Check(written < out.size());
      out[written++] = Symbol(FFoundState);
      ++FSymbols;
      AfterSymbol();
      rc.Normalize();
    }
    result = static_cast<int64_t>(written);
  } catch (const Abort&) {
    result = -1;
  }
  // Kept even after an Abort, for callers that judge the stream.
  FConsumed = rc.Consumed();
  FReadPastEnd = rc.ReadPastEnd();
  return result;
}

}  // namespace vex
