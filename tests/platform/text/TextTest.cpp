#include <gtest/gtest.h>
#include <unicode/ucol.h>
#include <unicode/uset.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rtl/CodePage.h"
#include "support/FastPathTwin.h"
#include "text/Text.h"

namespace {

using text::Order;

struct CompareCase {
  std::u16string left;
  std::u16string right;
  bool ignoreCase;
  Order expected;
};

const CompareCase kCases[] = {
    {u"abc", u"abd", false, Order::Less},
    {u"abc", u"ABC", false, Order::Less},  // lower case first when case counts
    {u"abc", u"ABC", true, Order::Equal},
    {u"ab", u"abc", false, Order::Less},
    {u"", u"", false, Order::Equal},
    {u"", u"a", true, Order::Less},
    {u"resume", u"r\u00e9sum\u00e9", true, Order::Less},  // accents count even without case
    {u"R\u00c9SUM\u00c9", u"r\u00e9sum\u00e9", true, Order::Equal},
    {u"\u00e9", u"e\u0301", false, Order::Equal},  // precomposed and combining accent
    {u"co-op", u"coop", false, Order::Less},       // string sort: the hyphen is not ignored
    {u"co-op", u"coop", true, Order::Less},
    {u"a b", u"ab", false, Order::Less},
    {u"!", u"0", false, Order::Less},  // symbols, then digits, then letters
    {u"9", u"a", false, Order::Less},
    {u"10", u"9", false, Order::Less},  // character by character, not by number
    {u"\u00c4rger", u"Zorn", false, Order::Less},
};

TEST(TextCompare, TableOfWideComparisons) {
  for (const CompareCase& c : kCases) {
    SCOPED_TRACE(rtl::Utf16ToUtf8(c.left) + " vs " + rtl::Utf16ToUtf8(c.right));
    EXPECT_EQ(text::CompareWide(c.left, c.right, c.ignoreCase), c.expected);
    auto reversed = static_cast<Order>(-static_cast<int>(c.expected));
    EXPECT_EQ(text::CompareWide(c.right, c.left, c.ignoreCase), reversed);
  }
}

// The primary level: case and accents do not count, every other difference
// does, and where it finds one the full comparison agrees with it.
TEST(TextCompare, ThePrimaryLevelIgnoresCaseAndAccentsOnly) {
  const CompareCase cases[] = {
      {u"abc", u"ABC", false, Order::Equal},
      {u"r\u00e9sum\u00e9", u"RESUME", false, Order::Equal},
      {u"abc", u"abd", false, Order::Less},
      {u"ab", u"abc", false, Order::Less},
      {u"co-op", u"coop", false, Order::Less},
      {u"KKz", u"kka", false, Order::Greater},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(rtl::Utf16ToUtf8(c.left) + " vs " + rtl::Utf16ToUtf8(c.right));
    EXPECT_EQ(text::ComparePrimary(c.left, c.right), c.expected);
    EXPECT_EQ(text::ComparePrimaryAnsi(rtl::Utf16ToWin1252(c.left), rtl::Utf16ToWin1252(c.right)),
              c.expected);
    if (c.expected != Order::Equal) {
      EXPECT_EQ(text::CompareWide(c.left, c.right, false), c.expected);
      EXPECT_EQ(text::CompareWide(c.left, c.right, true), c.expected);
    }
  }
}

TEST(TextCompare, EightBitTextComparesAsItsWideForm) {
  // Windows-1252 bytes: 0xE9 e-acute, 0xC9 E-acute, 0x8A S-caron, 0x9A s-caron, 0x80 euro sign.
  const std::string samples[] = {"abc", "ABC", "\xE9t\xE9", "\xC9T\xC9", "ete",
                                 "\x8A"
                                 "ek",
                                 "\x9A"
                                 "ek",
                                 "Sek",
                                 "\x80"
                                 "5",
                                 "co-op", "coop", "",
                                 // Longer than a conversion on the stack takes.
                                 std::string(300, 'a') + "\xE9", std::string(300, 'a') + "E"};
  for (const std::string& a : samples) {
    for (const std::string& b : samples) {
      for (bool ignoreCase : {false, true}) {
        EXPECT_EQ(text::CompareAnsi(a, b, ignoreCase),
                  text::CompareWide(rtl::Win1252ToUtf16(a), rtl::Win1252ToUtf16(b), ignoreCase))
            << a << " vs " << b;
        // One side converted beforehand gives the same order.
        EXPECT_EQ(text::CompareAnsiToWide(a, rtl::Win1252ToUtf16(b), ignoreCase),
                  text::CompareAnsi(a, b, ignoreCase))
            << a << " vs " << b;
      }
    }
  }
  EXPECT_EQ(text::CompareAnsi("\xE9t\xE9", "\xC9T\xC9", true), Order::Equal);
  EXPECT_EQ(text::CompareAnsi("\x9A"
                              "ek",
                              "Sek", true),
            Order::Greater);
  EXPECT_EQ(text::CompareWide(rtl::Win1252ToUtf16("\x80"), u"\u20ac", false), Order::Equal);
}

TEST(TextCompare, EveryByteOfALongerTextWidensAsItsWideForm) {
  // Texts of 8 to 40 bytes are widened in blocks; a byte of 0x80..0x9F (the
  // euro sign, S-caron, ...) is not its own code point, wherever it stands.
  for (const size_t length : {7U, 8U, 15U, 16U, 23U, 24U, 30U, 40U}) {
    for (size_t at = 0; at < length; ++at) {
      for (const int byte : {0x80, 0x8A, 0x8C, 0x9A, 0x9F, 0x41, 0xE9, 0xA0, 0xFF}) {
        std::string text(length, 'k');
        text[at] = static_cast<char>(byte);
        std::string plain = text;
        plain[at] = 'S';
        SCOPED_TRACE(std::to_string(length) + " bytes, " + std::to_string(byte) + " at " +
                     std::to_string(at));
        EXPECT_EQ(text::CompareAnsiToWide(text, rtl::Win1252ToUtf16(text), false), Order::Equal);
        for (bool ignoreCase : {false, true})
          EXPECT_EQ(
              text::CompareAnsi(text, plain, ignoreCase),
              text::CompareWide(rtl::Win1252ToUtf16(text), rtl::Win1252ToUtf16(plain), ignoreCase));
      }
    }
  }
}

TEST(TextCompare, ExplicitLengthsStopAtTheCountOrTheTerminator) {
  const char16_t shortText[] = {u'a', u'b', 0, u'z', u'z'};  // "ab", then bytes beyond it
  EXPECT_EQ(text::CompareWide(u"abcdef", 3, u"abcxyz", 3, false), Order::Equal);
  EXPECT_EQ(text::CompareWide(u"abcdef", 4, u"abcxyz", 4, false), Order::Less);
  EXPECT_EQ(text::CompareWide(shortText, 5, u"ab", -1, false), Order::Equal);
  EXPECT_EQ(text::CompareWide(u"abc", 0, u"a", -1, false), Order::Less);
  EXPECT_EQ(text::CompareWide(nullptr, -1, u"", -1, false), Order::Equal);
  const char shortAnsi[] = {'A', 'B', 0, 'z'};
  EXPECT_EQ(text::CompareAnsi(shortAnsi, 4, "ab", -1, true), Order::Equal);
  EXPECT_EQ(text::CompareAnsi("abcdef", 2, "abz", 2, false), Order::Equal);
}

// Twin test of the ASCII tables: every comparison gives what the collator
// gives, for texts of ASCII alone (where the tables answer) and with other
// characters, in locales with contractions, expansions, case first and
// numeric order among their rules (where they must step aside); and the
// order and primary order of one pass (CompareAnsiWithPrimary) are those of
// the two comparisons.
TEST(TextCompare, TheAsciiTablesOrderAsTheCollator) {
  const std::u16string alphabet =
      u"aAbBcChHlLsSzZiI09 -._,'!~\x01\u00e9\u00c4\u0301\u00b7\u00df\u0131";
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) % bound;
  };
  std::vector<std::u16string> texts = {u"",   u"a",  u"A",  u"ab", u"aB", u"Ab", u"a b", u"ch",
                                       u"cz", u"hx", u"ll", u"aa", u"1",  u"10", u"9",   u"z"};
  for (int i = 0; i < 290; ++i) {
    // Mostly ASCII, so that many texts take the tables; a shared start, so
    // that later positions and the case decide.
    // From 200 on, starts that reach past a word of eight bytes, so that
    // the first difference lies in the first word, a later one or the tail.
    static const std::u16string kLongStarts[] = {u"Reservation-", u"xy-0000123",
                                                 u"Reservation-Reservation"};
    std::u16string text = i >= 200 ? kLongStarts[static_cast<size_t>(i) % std::size(kLongStarts)]
                          : i % 2 == 0 ? u"Room"
                                       : u"";
    const uint32_t length = next(6);
    for (uint32_t k = 0; k < length; ++k)
      text += alphabet[next(i % 3 == 0 ? static_cast<uint32_t>(alphabet.size()) : 24)];
    texts.push_back(text);
  }
  // Wide texts whose shared start reaches past a word and then holds a unit
  // at an edge of the word test of printable characters (below 0x20, 0x7F,
  // the high bit of a 16-bit unit and a carry out of it, a surrogate pair).
  for (const char16_t edge :
       {char16_t{0x1F}, char16_t{0x7F}, char16_t{0x80}, char16_t{0x7FFF}, char16_t{0x8000},
        char16_t{0x807F}, char16_t{0xFFE0}, char16_t{0xD83D}}) {
    // The edge inside a whole word, and in the last units.
    for (const std::u16string end : {u"xyz", u""}) {
      std::u16string text = u"Reservation-";
      text += edge;
      text += edge == 0xD83D ? char16_t{0xDE00} : u'x';
      texts.push_back(text + end);
    }
  }
  int64_t asciiTaken = 0;
  for (const char* locale : {"root", "sv", "da", "cs", "es@collation=traditional", "tr", "hu", "ja",
                             "en@colNumeric=yes", "de@colCaseFirst=upper"}) {
    SCOPED_TRACE(locale);
    text::SetCollationLocale(locale);
    int wrong = 0;
    for (size_t i = 0; i < texts.size() && wrong < 5; ++i) {
      for (size_t j = 0; j < texts.size() && wrong < 5; ++j) {
        const std::u16string& a = texts[i];
        const std::u16string& b = texts[j];
        const std::string a8 = rtl::Utf16ToWin1252(a);
        const std::string b8 = rtl::Utf16ToWin1252(b);
        // 5 to 8: both orders of one pass, case kept and ignored.
        Order fast[9];
        Order plain[9];
        for (int pass = 0; pass < 2; ++pass) {
          const rtl::FastPathScope way(text::fastpath::AsciiOrder, pass == 0);
          Order* out = pass == 0 ? fast : plain;
          out[0] = text::CompareWide(a, b, false);
          out[1] = text::CompareWide(a, b, true);
          out[2] = text::ComparePrimary(a, b);
          out[3] = text::CompareAnsi(a8, b8, false);
          out[4] = text::ComparePrimaryAnsi(a8, b8);
          out[5] = text::CompareAnsiWithPrimary(a8, b8, false, out[6]);
          out[7] = text::CompareAnsiWithPrimary(a8, b8, true, out[8]);
          asciiTaken += way.Taken();
        }
        // The one pass gives what the two comparisons give.
        const Order separate[4] = {plain[3], plain[4], text::CompareAnsi(a8, b8, true), plain[4]};
        for (int k = 0; k < 4; ++k) {
          if (fast[5 + k] != separate[k]) {
            ++wrong;
            ADD_FAILURE() << "one-pass order " << k << " of '" << rtl::Utf16ToUtf8(a) << "' and '"
                          << rtl::Utf16ToUtf8(b) << "'";
          }
        }
        for (int k = 0; k < 9; ++k) {
          if (fast[k] != plain[k]) {
            ++wrong;
            ADD_FAILURE() << "comparison " << k << " of '" << rtl::Utf16ToUtf8(a) << "' and '"
                          << rtl::Utf16ToUtf8(b) << "'";
          }
        }
      }
    }
  }
  text::SetCollationLocale("");
  EXPECT_GT(asciiTaken, 0) << "the ASCII tables were never asked";
}

// What the ASCII tables take from the root order without reading it each
// time: no printable ASCII character expands or takes part in a contraction
// of ASCII characters alone.
TEST(TextCompare, TheRootOrderGivesEachAsciiCharacterOneElement) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* root = ucol_open("root", &status);
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  ucol_getContractionsAndExpansions(root, contractions, expansions, true, &status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  for (UChar32 c = 0x20; c < 0x7F; ++c) EXPECT_FALSE(uset_contains(expansions, c)) << c;
  for (int32_t i = 0; i < uset_getItemCount(contractions); ++i) {
    UChar32 start = 0;
    UChar32 end = 0;
    UChar string[64];
    const int32_t length = uset_getItem(contractions, i, &start, &end, string, 64, &status);
    bool ascii = length > 0;
    for (int32_t k = 0; k < length && k < 64; ++k) ascii = ascii && string[k] < 128;
    EXPECT_FALSE(ascii) << rtl::Utf16ToUtf8(std::u16string(string, string + length));
  }
  uset_close(contractions);
  uset_close(expansions);
  ucol_close(root);
}

// Where PrintableAsciiEqualOnlyWhenIdentical says so, the collator itself
// (the ASCII tables off) finds every pair of different printable ASCII
// texts unequal, case counting: each pair of characters, and texts that
// differ in one position or only in length; in the root order it says so.
TEST(TextCompare, PrintableAsciiTextsAreEqualOnlyWhenIdenticalWhereTheCheckSaysSo) {
  for (const char* locale : {"root", "sv", "tr", "de@colCaseFirst=upper"}) {
    SCOPED_TRACE(locale);
    text::SetCollationLocale(locale);
    if (std::string(locale) == "root") {
      EXPECT_TRUE(text::PrintableAsciiEqualOnlyWhenIdentical());
    }
    if (!text::PrintableAsciiEqualOnlyWhenIdentical()) continue;
    const rtl::FastPathScope plain(text::fastpath::AsciiOrder, false);
    for (char a = 0x20; a < 0x7F; ++a)
      for (char b = 0x20; b < 0x7F; ++b) {
        if (a == b) continue;
        const std::string x(1, a), y(1, b);
        EXPECT_NE(text::CompareAnsi(x, y, false), Order::Equal) << x << " " << y;
        EXPECT_NE(text::CompareAnsi("Room " + x + "1", "Room " + y + "1", false), Order::Equal)
            << x << " " << y;
      }
    EXPECT_NE(text::CompareAnsi("abc", "abc ", false), Order::Equal);
  }
  text::SetCollationLocale("");
}

TEST(TextCompare, TheCollationLocaleIsASetting) {
  ASSERT_EQ(text::CollationLocale(), "root");
  EXPECT_EQ(text::CompareWide(u"\u00e4", u"z", false), Order::Less);
  text::SetCollationLocale("sv");
  EXPECT_EQ(text::CompareWide(u"\u00e4", u"z", false), Order::Greater);  // Swedish puts ä after z
  std::thread([] { EXPECT_EQ(text::CompareWide(u"\u00e4", u"z", false), Order::Greater); }).join();
  text::SetCollationLocale("");
  EXPECT_EQ(text::CollationLocale(), "root");
  EXPECT_EQ(text::CompareWide(u"\u00e4", u"z", false), Order::Less);
}

TEST(TextCompare, ManyThreadsCompareAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        for (const CompareCase& c : kCases) {
          if (text::CompareWide(c.left, c.right, c.ignoreCase) != c.expected) ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(TextCase, WideCasingIsPerCodePointAndKeepsTheLength) {
  struct Case {
    std::u16string in, upper, lower;
  } cases[] = {
      {u"Stra\u00dfe", u"STRA\u00dfE", u"stra\u00dfe"},  // ß has no single upper-case letter
      {u"\u00c0\u00e9\u00ce", u"\u00c0\u00c9\u00ce", u"\u00e0\u00e9\u00ee"},
      {u"\u0131i", u"II", u"\u0131i"},                         // dotless i
      {u"\U00010428x", u"\U00010400X", u"\U00010428x"},        // a letter beyond the BMP
      {u"\xD800q\xDC00", u"\xD800Q\xDC00", u"\xD800q\xDC00"},  // lone surrogates stay
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::UpperCase(c.in), c.upper);
    EXPECT_EQ(text::LowerCase(c.in), c.lower);
  }
  std::u16string buffer = u"abc";
  text::UpperCaseInPlace(std::span<char16_t>(buffer).first(2));
  EXPECT_EQ(buffer, u"ABc");
}

TEST(TextStep, NextCharIndexStepsOverSurrogatePairs) {
  const std::u16string s = u"a\U00010400b\xD800";
  EXPECT_EQ(text::NextCharIndex(s, 0), 1u);
  EXPECT_EQ(text::NextCharIndex(s, 1), 3u);
  EXPECT_EQ(text::NextCharIndex(s, 3), 4u);
  EXPECT_EQ(text::NextCharIndex(s, 4), 5u);  // a lone lead surrogate is one character
  EXPECT_EQ(text::NextCharIndex(s, 5), 5u);
  EXPECT_EQ(text::NextCharIndex(s, 99), 5u);
}

}  // namespace
