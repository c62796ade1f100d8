// ICU implementation of text::. Collators are kept per thread rather than shared,
// so that no compare ever needs a lock and no ICU object is used by two threads.
//
// Design notes
//   1. The order of plain ASCII texts without the collator.
//
//      Most texts the engine compares (codes, numbers, names of the index keys)
//      are printable ASCII, for which a collator's order comes down to two
//      tables: each such character that the collator maps to one collation
//      element of its own (no expansion, in no contraction made of ASCII
//      characters alone, not ignorable: in the root order all of them; a
//      locale's rules may change that only for the characters they tailor,
//      which are left out) has a primary weight, and the characters of one
//      primary weight differ at most in their tertiary one. Two texts made of
//      such characters alone then compare as the collator compares them: the
//      primary weights position by position, the shorter text first where one
//      is the beginning of the other; then, at tertiary strength, the tertiary
//      weights position by position. The tables are read from the collator
//      itself (the order of the single characters), so they follow the locale;
//      a collator with settings that such tables cannot follow (numeric order,
//      a case level or case first, shifted punctuation) or whose secondary
//      weights differ between characters of one primary weight gets no tables
//      and every comparison goes to it. A text holding any other character goes
//      to the collator whole; identical texts are equal without either. The
//      call into the collator, the widening of 8-bit text and the per-call
//      look-ups were most of a text key comparison.
//   2. Eight bytes at a time (AsciiCompare, FirstDifference, AllTabled).
//
//      Index keys of one text column (references, codes) share long starts,
//      and the tables' pass of note 1 looked every character up twice and
//      tested it against both tables before it came to the first difference:
//      the most of an insert into such an index. The identical start of two
//      texts adds the same weights to both at every level, so the first
//      position where the characters differ is where the comparison of note 1
//      finds its first difference, primary or tertiary: it is found eight
//      bytes at a time (eight 8-bit characters, four wide ones), and the pass
//      of note 1 runs from there. Whether every character is one of the
//      tables' is still asked of every character of both texts (an untabled
//      one anywhere sends the texts to the collator, as before); where the
//      tables hold every printable character (the root order and most
//      locales), a word of eight bytes answers by a test of its characters'
//      range (0x20 to 0x7E), and a table look-up answers only for the
//      characters at the ends. One template serves both widths, and for
//      8-bit texts it is the code the 8-bit pass alone was. The answer is the
//      pass's, character for character; the twin test of note 1 compares both
//      with the collator, on texts whose shared starts reach past a word and
//      on wide texts with a character at an edge of the range test.
#include "text/Text.h"

#include <emmintrin.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "rtl/CodePage.h"

namespace text {

namespace {

std::mutex gLocaleMutex;
std::string gLocale = "root";
std::atomic<uint64_t> gLocaleGeneration{1};

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// Design note 1.
struct AsciiOrder {
  // 0: the character is not one of them; else its primary rank (1 up).
  uint8_t primary[128] = {};
  // Its tertiary rank among the characters of its primary rank.
  uint8_t tertiary[128] = {};
  bool usable = false;
  // Every printable character (0x20 to 0x7E) has a primary rank (design
  // note 2).
  bool printable = false;
};

struct ThreadCollators {
  uint64_t generation = 0;  // of the locale copy below; 0 = none read yet
  std::string locale;
  std::map<std::pair<std::string, int>, CollatorPtr> byLocaleAndLevel;
  std::map<std::pair<std::string, int>, std::unique_ptr<AsciiOrder>> asciiByLocaleAndLevel;
  // The collators of `locale` (case kept, case ignored, primary level only)
  // once looked up, so that a compare does no map look-up while the locale
  // stays.
  UCollator* current[3] = {nullptr, nullptr, nullptr};
};

thread_local ThreadCollators tCollators;

// The ASCII tables of the thread's collators once looked up (nullptr: not
// yet), for the locale generation given. Kept apart from tCollators and
// trivially made, so that a comparison reaches them without the check that
// a thread's first use of tCollators constructs it.
struct ThreadAsciiOrders {
  uint64_t generation;
  const AsciiOrder* order[3];
};
thread_local ThreadAsciiOrders tAsciiOrders{};

// Collator slots: 0 tertiary (case counts), 1 secondary (case ignored), 2
// primary (case and accents ignored).
constexpr int kPrimarySlot = 2;

UCollator* OpenCollator(const std::string& locale, int slot) {
  UErrorCode status = U_ZERO_ERROR;
  CollatorPtr collator(ucol_open(locale.c_str(), &status));
  // String sort: punctuation and symbols are characters like any other.
  ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  // Secondary strength drops case differences but keeps accents; primary
  // strength drops both.
  ucol_setAttribute(collator.get(), UCOL_STRENGTH,
                    slot == kPrimarySlot ? UCOL_PRIMARY
                    : slot == 1          ? UCOL_SECONDARY
                                         : UCOL_TERTIARY,
                    &status);
  ucol_setAttribute(collator.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  if (U_FAILURE(status) || !collator) {
    throw TextError("Cannot create a collator for locale '" + locale + "': " + u_errorName(status));
  }
  return collator.release();
}

UCollator* CollatorAt(int level) {
  ThreadCollators& cache = tCollators;
  uint64_t generation = gLocaleGeneration.load(std::memory_order_acquire);
  if (cache.generation == generation && cache.current[level] != nullptr) {
    return cache.current[level];
  }
  if (cache.generation != generation) {
    std::lock_guard guard(gLocaleMutex);
    cache.locale = gLocale;
    cache.generation = gLocaleGeneration.load(std::memory_order_relaxed);
    cache.current[0] = cache.current[1] = cache.current[2] = nullptr;
  }
  CollatorPtr& slot = cache.byLocaleAndLevel[{cache.locale, level}];
  if (!slot) slot.reset(OpenCollator(cache.locale, level));
  cache.current[level] = slot.get();
  return slot.get();
}

UCollator* Collator(bool ignoreCase) { return CollatorAt(ignoreCase ? 1 : 0); }

UCollationResult CompareChars(UCollator* Collator, UChar a, UChar b) {
  return ucol_strcoll(Collator, &a, 1, &b, 1);
}

// The ASCII tables of the collator of slot `level` (design note 1); usable
// stays false where they cannot give its order.
std::unique_ptr<AsciiOrder> ReadAsciiOrder(int level) {
  auto order = std::make_unique<AsciiOrder>();
  UCollator* collator = CollatorAt(level);
  UCollator* primary = CollatorAt(kPrimarySlot);
  UCollator* secondary = CollatorAt(1);
  UErrorCode status = U_ZERO_ERROR;
  for (UCollator* c : {collator, primary, secondary}) {
    if (ucol_getAttribute(c, UCOL_NUMERIC_COLLATION, &status) != UCOL_OFF ||
        ucol_getAttribute(c, UCOL_CASE_LEVEL, &status) != UCOL_OFF ||
        ucol_getAttribute(c, UCOL_CASE_FIRST, &status) != UCOL_OFF ||
        ucol_getAttribute(c, UCOL_ALTERNATE_HANDLING, &status) != UCOL_NON_IGNORABLE ||
        U_FAILURE(status))
      return order;
  }
  // Candidates: printable ASCII that the locale's own rules leave alone. The
  // root order maps each of them to one collation element of its own (no
  // expansion, no contraction of ASCII characters alone: the twin test
  // checks that against the collator's full lists, whose reading costs more
  // than many thousand comparisons); a locale's rules may change that only
  // for what they tailor. A tailored sequence holding another character
  // never matches a text of these alone.
  bool candidate[128] = {};
  for (int c = 0x20; c < 0x7F; ++c) candidate[c] = true;
  USet* tailored = ucol_getTailoredSet(collator, &status);
  bool read = U_SUCCESS(status) && tailored != nullptr;
  const int32_t items = read ? uset_getItemCount(tailored) : 0;
  for (int32_t i = 0; i < items && read; ++i) {
    UChar32 start = 0;
    UChar32 end = 0;
    UChar string[64];
    const int32_t length = uset_getItem(tailored, i, &start, &end, string, 64, &status);
    if (U_FAILURE(status) || length > 64) {
      read = false;
    } else if (length == 0) {
      for (UChar32 c = start; c <= end && c < 128; ++c) candidate[c] = false;
    } else if (std::all_of(string, string + length, [](UChar c) { return c < 128; })) {
      for (int32_t k = 0; k < length; ++k) candidate[string[k]] = false;
    }
  }
  if (tailored != nullptr) uset_close(tailored);
  if (!read) return order;
  // Not ignorable at the primary level.
  std::vector<UChar> chars;
  for (int c = 0; c < 128; ++c) {
    const UChar ch = static_cast<UChar>(c);
    if (candidate[c] && ucol_strcoll(primary, &ch, 0, &ch, 1) == UCOL_LESS) chars.push_back(ch);
  }
  if (chars.empty()) return order;
  // Primary ranks by the primary collator; within a rank, tertiary ranks by
  // the full one, and no secondary difference.
  std::stable_sort(chars.begin(), chars.end(), [&](UChar a, UChar b) {
    const UCollationResult byPrimary = CompareChars(primary, a, b);
    if (byPrimary != UCOL_EQUAL) return byPrimary == UCOL_LESS;
    return CompareChars(CollatorAt(0), a, b) == UCOL_LESS;
  });
  uint8_t rank = 0;
  uint8_t tertiary = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    const UChar c = chars[i];
    if (i == 0 || CompareChars(primary, chars[i - 1], c) != UCOL_EQUAL) {
      ++rank;
      tertiary = 0;
    } else {
      if (CompareChars(secondary, chars[i - 1], c) != UCOL_EQUAL) return order;
      if (CompareChars(CollatorAt(0), chars[i - 1], c) != UCOL_EQUAL) ++tertiary;
    }
    order->primary[c] = rank;
    order->tertiary[c] = tertiary;
  }
  order->usable = true;
  order->printable = std::all_of(order->primary + 0x20, order->primary + 0x7F,
                                 [](uint8_t rank) { return rank != 0; });
  return order;
}

// AsciiOrderAt's look-up of tables not yet read for the thread's locale.
[[gnu::noinline]] const AsciiOrder* ReadAsciiOrderAt(int level) {
  ThreadAsciiOrders& orders = tAsciiOrders;
  CollatorAt(level);
  ThreadCollators& cache = tCollators;
  if (orders.generation != cache.generation) {
    orders.generation = cache.generation;
    orders.order[0] = orders.order[1] = orders.order[2] = nullptr;
  }
  std::unique_ptr<AsciiOrder>& slot = cache.asciiByLocaleAndLevel[{cache.locale, level}];
  if (!slot) slot = ReadAsciiOrder(level);
  orders.order[level] = slot.get();
  return slot.get();
}

// Asked by every comparison: the tables read once, here without a call.
inline const AsciiOrder* AsciiOrderAt(int level) {
  const ThreadAsciiOrders& orders = tAsciiOrders;
  if (orders.order[level] != nullptr &&
      orders.generation == gLocaleGeneration.load(std::memory_order_acquire)) [[likely]]
    return orders.order[level];
  return ReadAsciiOrderAt(level);
}

constexpr int kUndecided = 2;

}  // namespace

bool PrintableAsciiEqualOnlyWhenIdentical() {
  // Read from the tables of the case-counting collator, per thread and
  // locale as the tables themselves.
  thread_local const AsciiOrder* checked = nullptr;
  thread_local uint64_t checkedGeneration = 0;
  thread_local bool answer = false;
  const AsciiOrder* order = AsciiOrderAt(0);
  const uint64_t generation = gLocaleGeneration.load(std::memory_order_acquire);
  if (order == checked && generation == checkedGeneration) return answer;
  bool distinct = order->usable;
  std::vector<bool> weights(size_t{1} << 16, false);
  for (int c = 0x20; c < 0x7F && distinct; ++c) {
    const size_t weight = size_t{order->primary[c]} << 8 | order->tertiary[c];
    distinct = order->primary[c] != 0 && !weights[weight];
    weights[weight] = true;
  }
  checked = order;
  checkedGeneration = generation;
  answer = distinct;
  return answer;
}

namespace {

// The code units of a text as the tables take them: the bytes of 8-bit text,
// the UTF-16 units of wide text.
template <class Char>
using UnitOf = std::conditional_t<sizeof(Char) == 1, unsigned char, Char>;

// Design note 2: the first position below `count` where the units of `a`
// and `b` differ (count where none does), eight bytes at a time.
template <class Unit>
size_t FirstDifference(const Unit* a, const Unit* b, size_t count) {
  static_assert(std::endian::native == std::endian::little);
  constexpr size_t kPerWord = sizeof(uint64_t) / sizeof(Unit);
  size_t i = 0;
  for (; i + kPerWord <= count; i += kPerWord) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    if (x != y)
      return i + static_cast<size_t>(std::countr_zero(x ^ y) / static_cast<int>(8 * sizeof(Unit)));
  }
  while (i < count && a[i] == b[i]) ++i;
  return i;
}

// Design note 2: whether every one of the `count` units at `text` is one of
// the characters of `order`'s tables.
template <class Unit>
bool AllTabled(const AsciiOrder* order, const Unit* text, size_t count) {
  constexpr size_t kPerWord = sizeof(uint64_t) / sizeof(Unit);
  constexpr int kBits = 8 * sizeof(Unit);
  // 1 and the high bit in every unit of a word; what carries a unit from
  // 0x7F up into its high bit.
  constexpr uint64_t kOnes = ~uint64_t{0} / ((uint64_t{1} << kBits) - 1);
  constexpr uint64_t kHighs = kOnes << (kBits - 1);
  constexpr uint64_t kToHigh = ((uint64_t{1} << (kBits - 1)) - 0x7F) * kOnes;
  size_t i = 0;
  if (order->printable) {
    for (; i + kPerWord <= count; i += kPerWord) {
      uint64_t word = 0;
      std::memcpy(&word, text + i, sizeof word);
      // A unit below 0x20, and one above 0x7E (0x7F carries into its high
      // bit, the units from the high bit on have it; a borrow or carry
      // crosses into the next unit only from one so found): exact for
      // whether any unit is.
      const uint64_t below = (word - 0x20 * kOnes) & ~word & kHighs;
      const uint64_t above = ((word + kToHigh) | word) & kHighs;
      if ((below | above) != 0) return false;
    }
    // The last units as the word that ends with them (its first units were
    // looked at already).
    if (i < count && count >= kPerWord) {
      uint64_t word = 0;
      std::memcpy(&word, text + count - kPerWord, sizeof word);
      return ((((word - 0x20 * kOnes) & ~word) | (word + kToHigh) | word) & kHighs) == 0;
    }
  }
  for (; i < count; ++i)
    if (text[i] >= 128 || order->primary[text[i]] == 0) return false;
  return true;
}

// The collator's order of two texts by the ASCII tables of slot `level`
// (design note 1), from their first difference (design note 2): -1, 0, 1, or
// kUndecided where a text holds another character.
template <class Char>
int AsciiCompare(int level, const Char* left, size_t leftSize, const Char* right,
                 size_t rightSize) {
  if (!fastpath::AsciiOrder.Take()) return kUndecided;
  using Unit = UnitOf<Char>;
  const auto* a = reinterpret_cast<const Unit*>(left);
  const auto* b = reinterpret_cast<const Unit*>(right);
  const size_t common = std::min(leftSize, rightSize);
  const size_t from = FirstDifference(a, b, common);
  // The same characters: equal at every strength, whatever they are (runs
  // of equal keys compare so again and again).
  if (from == common && leftSize == rightSize) return 0;
  const AsciiOrder* order = AsciiOrderAt(level);
  if (!order->usable) return kUndecided;
  if (!AllTabled(order, a, leftSize) || !AllTabled(order, b + from, rightSize - from))
    return kUndecided;
  int byTertiary = 0;
  for (size_t i = from; i < common; ++i) {
    if (a[i] == b[i]) continue;
    const uint8_t pa = order->primary[a[i]];
    const uint8_t pb = order->primary[b[i]];
    if (pa != pb) return pa < pb ? -1 : 1;
    if (byTertiary == 0 && order->tertiary[a[i]] != order->tertiary[b[i]])
      byTertiary = order->tertiary[a[i]] < order->tertiary[b[i]] ? -1 : 1;
  }
  if (leftSize != rightSize) return leftSize < rightSize ? -1 : 1;
  return level == 0 ? byTertiary : 0;
}

int32_t CheckedLength(size_t size) {
  if (size > static_cast<size_t>(INT32_MAX)) throw TextError("Text too long to compare");
  return static_cast<int32_t>(size);
}

Order FromICU(UCollationResult result) {
  switch (result) {
    case UCOL_LESS:
      return Order::Less;
    case UCOL_GREATER:
      return Order::Greater;
    default:
      return Order::Equal;
  }
}

// The length of a zero-terminated text read at most `count` characters far
// (count < 0: no limit).
template <class Char>
size_t BoundedLength(const Char* text, int32_t count) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while ((count < 0 || n < static_cast<size_t>(count)) && text[n] != Char(0)) ++n;
  return n;
}

template <UChar32 (*Map)(UChar32)>
void MapInPlace(std::span<char16_t> text) {
  for (size_t i = 0; i < text.size();) {
    char16_t unit = text[i];
    if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      UChar32 mapped = Map(U16_GET_SUPPLEMENTARY(unit, text[i + 1]));
      if (U16_LENGTH(mapped) == 2) {
        text[i] = U16_LEAD(mapped);
        text[i + 1] = U16_TRAIL(mapped);
      }
      i += 2;
      continue;
    }
    if (!U16_IS_SURROGATE(unit)) {
      UChar32 mapped = Map(unit);
      if (U16_LENGTH(mapped) == 1) text[i] = static_cast<char16_t>(mapped);
    }
    ++i;
  }
}

}  // namespace

void SetCollationLocale(std::string_view locale) {
  std::lock_guard guard(gLocaleMutex);
  gLocale = locale.empty() ? std::string("root") : std::string(locale);
  gLocaleGeneration.fetch_add(1, std::memory_order_release);
}
// AsciiCompare of slot `level` and, in `primary`, of the primary slot, in one
// pass over the two texts: kUndecided (primary then unset) where either
// would be.
int AsciiCompareWithPrimary(int level, const char* left, size_t leftSize, const char* right,
                            size_t rightSize, int& primary) {
  if (!fastpath::AsciiOrder.Take()) return kUndecided;
  const auto* a = reinterpret_cast<const unsigned char*>(left);
  const auto* b = reinterpret_cast<const unsigned char*>(right);
  const size_t common = std::min(leftSize, rightSize);
  // Design note 2: the pass starts at the first difference.
  const size_t from = FirstDifference(a, b, common);
  if (from == common && leftSize == rightSize) {
    primary = 0;
    return 0;
  }
  const AsciiOrder* order = AsciiOrderAt(level);
  const AsciiOrder* base = AsciiOrderAt(kPrimarySlot);
  if (!order->usable || !base->usable) return kUndecided;
  for (const AsciiOrder* tables : {order, base}) {
    if (!AllTabled(tables, a, leftSize) || !AllTabled(tables, b + from, rightSize - from))
      return kUndecided;
  }
  int byPrimary = 0;
  int byTertiary = 0;
  int byBase = 0;
  for (size_t i = from; i < common && (byBase == 0 || byPrimary == 0); ++i) {
    if (a[i] == b[i]) continue;
    if (byBase == 0 && base->primary[a[i]] != base->primary[b[i]])
      byBase = base->primary[a[i]] < base->primary[b[i]] ? -1 : 1;
    if (byPrimary != 0) continue;
    if (order->primary[a[i]] != order->primary[b[i]]) {
      byPrimary = order->primary[a[i]] < order->primary[b[i]] ? -1 : 1;
    } else if (byTertiary == 0 && order->tertiary[a[i]] != order->tertiary[b[i]]) {
      byTertiary = order->tertiary[a[i]] < order->tertiary[b[i]] ? -1 : 1;
    }
  }
  const int byLength = leftSize == rightSize ? 0 : leftSize < rightSize ? -1 : 1;
  primary = byBase != 0 ? byBase : byLength;
  if (byPrimary != 0) return byPrimary;
  if (byLength != 0) return byLength;
  return level == 0 ? byTertiary : 0;
}

std::string CollationLocale() {
  std::lock_guard guard(gLocaleMutex);
  return gLocale;
}

constinit rtl::FastPath fastpath::AsciiOrder{"AsciiOrder", "design note 1 of Text.cpp",
                                             "TextCompare.TheAsciiTablesOrderAsTheCollator"};

namespace {

Order CollatorCompare(std::u16string_view left, std::u16string_view right, bool ignoreCase) {
  return FromICU(ucol_strcoll(Collator(ignoreCase), left.data(), CheckedLength(left.size()),
                              right.data(), CheckedLength(right.size())));
}

}  // namespace

Order CompareWide(std::u16string_view left, std::u16string_view right, bool ignoreCase) {
  const int fast =
      AsciiCompare(ignoreCase ? 1 : 0, left.data(), left.size(), right.data(), right.size());
  if (fast != kUndecided) return static_cast<Order>(fast);
  return CollatorCompare(left, right, ignoreCase);
}

namespace {

// Short texts, the usual keys and values, are converted on the stack.
constexpr size_t kOnStack = 256;

// The Unicode form of `from` (at most kOnStack characters) in `to`.
std::u16string_view WidenOnStack(std::string_view from, char16_t* to) {
  static const std::array<char16_t, 256> kWide = [] {
    std::array<char16_t, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = rtl::Win1252ToChar16(static_cast<char>(c));
    return table;
  }();
  // Windows-1252 differs from the first 256 code points only in 0x80..0x9F:
  // every other byte widens as it is, sixteen (then eight) at a time, and
  // only a block holding one of those goes through the table. special: the
  // bytes of a block in 0x80..0x9F, one bit each (none in the zero lanes of
  // a half-loaded block).
  const auto special = [](__m128i Bytes) {
    return _mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_and_si128(Bytes, _mm_set1_epi8(static_cast<char>(0xE0))),
                       _mm_set1_epi8(static_cast<char>(0x80))));
  };
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= from.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from.data() + i));
    if (special(bytes) != 0) {
      for (size_t k = i; k < i + 16; ++k) to[k] = kWide[static_cast<unsigned char>(from[k])];
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
  if (i + 8 <= from.size()) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from.data() + i));
    if (special(bytes) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi8(bytes, zero));
      i += 8;
    }
  }
  for (; i < from.size(); ++i) to[i] = kWide[static_cast<unsigned char>(from[i])];
  return std::u16string_view(to, from.size());
}

}  // namespace

int CompareAnsiByTables(std::string_view left, std::string_view right, bool ignoreCase) {
  static_assert(kUndecided == kByCollator);
  return AsciiCompare(ignoreCase ? 1 : 0, left.data(), left.size(), right.data(), right.size());
}

Order CompareAnsi(std::string_view left, std::string_view right, bool ignoreCase) {
  // ASCII bytes are their own code points in Windows-1252.
  const int fast =
      AsciiCompare(ignoreCase ? 1 : 0, left.data(), left.size(), right.data(), right.size());
  if (fast != kUndecided) return static_cast<Order>(fast);
  if (left.size() > kOnStack || right.size() > kOnStack) {
    return CollatorCompare(rtl::Win1252ToUtf16(left), rtl::Win1252ToUtf16(right), ignoreCase);
  }
  char16_t leftWide[kOnStack];
  char16_t rightWide[kOnStack];
  return CollatorCompare(WidenOnStack(left, leftWide), WidenOnStack(right, rightWide), ignoreCase);
}

Order ComparePrimary(std::u16string_view left, std::u16string_view right) {
  const int fast = AsciiCompare(kPrimarySlot, left.data(), left.size(), right.data(), right.size());
  if (fast != kUndecided) return static_cast<Order>(fast);
  return FromICU(ucol_strcoll(CollatorAt(kPrimarySlot), left.data(), CheckedLength(left.size()),
                              right.data(), CheckedLength(right.size())));
}

Order ComparePrimaryAnsi(std::string_view left, std::string_view right) {
  const int fast = AsciiCompare(kPrimarySlot, left.data(), left.size(), right.data(), right.size());
  if (fast != kUndecided) return static_cast<Order>(fast);
  if (left.size() > kOnStack || right.size() > kOnStack)
    return ComparePrimary(rtl::Win1252ToUtf16(left), rtl::Win1252ToUtf16(right));
  char16_t leftWide[kOnStack];
  char16_t rightWide[kOnStack];
  return ComparePrimary(WidenOnStack(left, leftWide), WidenOnStack(right, rightWide));
}

Order CompareAnsiWithPrimary(std::string_view left, std::string_view right, bool ignoreCase,
                             Order& primary) {
  int fastPrimary = 0;
  const int fast = AsciiCompareWithPrimary(ignoreCase ? 1 : 0, left.data(), left.size(),
                                           right.data(), right.size(), fastPrimary);
  if (fast != kUndecided) {
    primary = static_cast<Order>(fastPrimary);
    return static_cast<Order>(fast);
  }
  primary = ComparePrimaryAnsi(left, right);
  return CompareAnsi(left, right, ignoreCase);
}

Order CompareAnsiToWide(std::string_view left, std::u16string_view right, bool ignoreCase) {
  if (left.size() > kOnStack) return CompareWide(rtl::Win1252ToUtf16(left), right, ignoreCase);
  char16_t leftWide[kOnStack];
  return CompareWide(WidenOnStack(left, leftWide), right, ignoreCase);
}

Order CompareWide(const char16_t* left, int32_t leftCount, const char16_t* right,
                  int32_t rightCount, bool ignoreCase) {
  return CompareWide(std::u16string_view(left, BoundedLength(left, leftCount)),
                     std::u16string_view(right, BoundedLength(right, rightCount)), ignoreCase);
}

Order CompareAnsi(const char* left, int32_t leftCount, const char* right, int32_t rightCount,
                  bool ignoreCase) {
  return CompareAnsi(std::string_view(left, BoundedLength(left, leftCount)),
                     std::string_view(right, BoundedLength(right, rightCount)), ignoreCase);
}

void UpperCaseInPlace(std::span<char16_t> text) { MapInPlace<u_toupper>(text); }

void LowerCaseInPlace(std::span<char16_t> text) { MapInPlace<u_tolower>(text); }

std::u16string UpperCase(std::u16string_view text) {
  std::u16string result(text);
  UpperCaseInPlace(result);
  return result;
}

std::u16string LowerCase(std::u16string_view text) {
  std::u16string result(text);
  LowerCaseInPlace(result);
  return result;
}

size_t NextCharIndex(std::u16string_view text, size_t index) {
  if (index >= text.size()) return text.size();
  if (U16_IS_LEAD(text[index]) && index + 1 < text.size() && U16_IS_TRAIL(text[index + 1])) {
    return index + 2;
  }
  return index + 1;
}

}  // namespace text
