/*
 * Tests the free comparison functions CompareValues, CompareValuesAsInteger and
 * CompareTextsAsInteger, and TVEXVariant::Compare. The Compare helper calls CompareValues with the
 * user's default locale and explicit payload sizes, and returns the result's name, or "!code" on
 * EVEXException. Tables cover the order within each type class and the conversion of mixed pairs.
 * A nested loop checks every mixed numeric pair against ConvertValue followed by a same-type
 * comparison. Further tests cover null precedence, refused pairs, a substituted wide-text
 * comparator, bounded reads, long texts, and agreement between the text-only entry and the general
 * one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VEXVariantTestSupport.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXMemory.h"
#include "foundation/value/VEXConverts.h"
#include "foundation/value/VEXOperationTypes.h"
#include "foundation/value/VEXTypesRoutines.h"
#include "foundation/value/VEXValueCompare.h"
#include "foundation/value/VEXVariant.h"
#include "foundation/value/VEXWideText.h"
#include "rtl/CodePage.h"

namespace vex {
namespace {

using test::Payload;
using namespace test::payload;

// Turns a result into the string the tables expect, using the result's value as the array index.
const char* Name(TVEXCompareResult r) {
  static const char* const names[] = {"Equal",    "Lower",     "Greater",
                                      "LeftNull", "RightNull", "BothNull"};
  return names[r];
}

// Compares two payloads as a caller that knows their sizes does; a failure
// comes back as its native error.
std::string Compare(const Payload& left, const Payload& right, bool caseInsensitive = false,
                    int32_t maxLength = -1) {
  // Both null flags are false here, so this helper never exercises nulls. The sizes come from the
  // payloads, which lets a payload shorter than its type be refused.
  try {
    return Name(CompareValues(left.bytes.data(), right.bytes.data(), left.type, right.type, false,
                              false, maxLength, caseInsensitive, LOCALE_USER_DEFAULT, left.Size(),
                              right.Size()));
  } catch (const EVEXException& e) {
    return "!" + std::to_string(e.NativeError);
  }
}

// One row: left compared with right should give the named result, or "!code" when the comparison
// throws.
struct CompareCase {
  const char* name;
  Payload left;
  Payload right;
  const char* expected;
};

// Text sorts by locale, so "a" comes before "B". A number meeting a text compares as text, so 10
// sorts before "9". A date meeting a text parses the text as a date. Mixed numbers compare in
// their common type. A NaN compares Equal to anything, and any two non-zero flags are Equal.
TEST(CompareValues, OrdersEachTypeClassAndConvertsMixedPairsToTheirComparisonType) {
  const double nan = std::nan("");
  const CompareCase cases[] = {
      // Text by the locale's string sort, not by bytes.
      {"ansi", Ansi("apple"), Ansi("banana"), "Lower"},
      {"ansi locale order", Ansi("a"), Ansi("B"), "Lower"},
      {"ansi equal", Ansi("abc"), Ansi("abc"), "Equal"},
      {"fixed char with varchar", Ansi("abc", bftChar), Ansi("abc"), "Equal"},
      {"wide", Wide(u"\u00E9t\u00E9"), Wide(u"ete"), "Greater"},
      {"ansi with wide compares wide", Ansi("abc"), Wide(u"abd"), "Lower"},
      {"clob is its size, not up to a terminator", Clob("abcX", 3), Clob("abcY", 3), "Equal"},
      {"clob with text", Clob("abd", 3), Ansi("abc"), "Greater"},
      {"wide clob", WClob(u"ab", 4), Wide(u"ab"), "Equal"},
      // A number met by a text is compared as text: "10" sorts before "9".
      {"integer with text compares as text", I32(10), Ansi("9"), "Lower"},
      {"integer equal to its text", I32(5), Ansi("5"), "Equal"},
      // A date met by a text is compared as a date.
      {"date with sql date text", Date(736213), Ansi("2016-09-06"), "Equal"},
      {"date with later text", Date(736213), Ansi("2016-09-07"), "Lower"},
      {"date with text that is no date", Date(736213), Ansi("soon"), "!30051"},
      // Numbers by value in the common type.
      {"int8 with uint8", I8(-1), U8(255), "Lower"},
      {"cardinal above every integer", U32(0xFFFFFFFFu), I32(-1), "Greater"},
      {"int64", I64(INT64_MIN), I64(INT64_MAX), "Lower"},
      {"unsigned 16 in its own order", U16(0x8000), U16(1), "Greater"},
      {"single with currency", F32(1.5f), Curr(1.5), "Equal"},
      {"double with integer", F64(2.5), I32(2), "Greater"},
      {"short integer payload with double", Of(bftSignedInt32, int32_t{7}, 2), F64(1.0), "!30051"},
      {"extended", Ext(1.0L / 3), Ext(0.3333L), "Greater"},
      {"nan equals anything", F64(nan), F64(1.0), "Equal"},
      {"currency", Curr(-0.01), Curr(0.0), "Lower"},
      // Dates, times and date-times.
      {"date", Date(-5), Date(3), "Lower"},
      {"time", Time(1000), Time(999), "Greater"},
      {"date-time by date first", DT(10, 0), DT(9, 86399999), "Greater"},
      {"date-time then by time", DT(10, 5), DT(10, 6), "Lower"},
      {"date with date-time", Date(10), DT(10, 1), "Lower"},
      {"time without a date before any day", Time(5), Date(1), "Lower"},
      // Flags: false before true, every true alike.
      {"false before true", Logic(false), Logic(true), "Lower"},
      {"any two true values", Of(bftLogical, uint16_t{1}), Of(bftLogical, uint16_t{0xFFFF}),
       "Equal"},
      {"flag with integer", Logic(true), I32(0), "Greater"},
  };
  for (const CompareCase& c : cases) EXPECT_EQ(Compare(c.left, c.right), c.expected) << c.name;
}

// Numbers of two types are compared without converting through the memory
// manager (a double with a 32-bit integer by a shorter way still); the order
// must be the one of the values ConvertValue gives in the comparison type,
// for every pair and at the edges of each range.
TEST(CompareValues, MixedNumbersOrderAsTheirConvertedValues) {
  const double nan = std::nan("");
  // The values sit at range edges and at points where a narrower representation would round. 2^53
  // + 1 has no exact double, 1000.5 lies between 1000 and 1001, and -0.0 and NaN probe signed zero
  // and unordered values.
  const std::vector<Payload> values = {
      I8(INT8_MIN),
      I8(-1),
      I8(0),
      I8(INT8_MAX),
      I16(INT16_MIN),
      I16(300),
      I32(INT32_MIN),
      I32(-1),
      I32(1000),
      I32(1001),
      I32(INT32_MAX),
      I64(INT64_MIN),
      I64((int64_t{1} << 53) + 1),
      I64(INT64_MAX),
      U8(255),
      U16(65535),
      U32(0xFFFFFFFFu),
      F32(-0.5f),
      F32(1000.0f),
      F32(3.4e38f),
      F64(-1e300),
      F64(-2147483648.0),
      F64(-0.5),
      F64(1000.0),
      F64(1000.5),
      F64(2147483647.0),
      F64(9007199254740992.0),
      F64(nan),
      F64(-0.0),
  };
  for (const Payload& left : values) {
    for (const Payload& right : values) {
      // Same-type pairs are skipped, since only mixed pairs take the shortcut paths under test.
      if (left.type == right.type) continue;
      // The reference converts both sides into the common operation type and compares them as one
      // type. The expected order therefore comes from ConvertValue, not from hand-written results.
      const TVEXBaseFieldType type = GetOperationResultType(left.type, right.type, true);
      int32_t leftSize = 0;
      int32_t rightSize = 0;
      TVEXMemBlock l(ConvertValue(left.bytes.data(), left.Size(), left.type, leftSize, type));
      TVEXMemBlock r(ConvertValue(right.bytes.data(), right.Size(), right.type, rightSize, type));
      const TVEXCompareResult expected =
          CompareValues(l.Get(), r.Get(), type, type, false, false, -1, false, LOCALE_USER_DEFAULT,
                        leftSize, rightSize);
      EXPECT_EQ(Compare(left, right), Name(expected))
          << BaseFieldTypeToSQLName(left.type) << " " << test::Hex(left.bytes) << " with "
          << BaseFieldTypeToSQLName(right.type) << " " << test::Hex(right.bytes);
    }
  }
}

// Case folding applies to both ANSI and wide text, and only when the flag is set.
TEST(CompareValues, IgnoresCaseOnlyWhenAsked) {
  EXPECT_EQ(Compare(Ansi("abc"), Ansi("ABC"), true), "Equal");
  EXPECT_NE(Compare(Ansi("abc"), Ansi("ABC"), false), "Equal");
  EXPECT_EQ(Compare(Wide(u"\u00E9T\u00C9"), Wide(u"\u00C9t\u00E9"), true), "Equal");
  EXPECT_NE(Compare(Wide(u"\u00E9T\u00C9"), Wide(u"\u00C9t\u00E9"), false), "Equal");
  // Accents still count.
  EXPECT_EQ(Compare(Ansi("\xE9"), Ansi("E"), true), "Greater");
}

// The null flags decide before data or types are looked at. A null side gets a nullptr and the
// BLOB type, which would otherwise be refused. CompareValuesAsInteger maps LeftNull, RightNull and
// BothNull to -1, 1 and 0, as it does Lower, Greater and Equal.
TEST(CompareValues, ReportsNullsBeforeLookingAtTypesOrData) {
  const int32_t five = 5;
  struct NullCase {
    bool leftNull, rightNull;
    TVEXCompareResult expected;
    int32_t asInteger;
  };
  const NullCase cases[] = {
      {true, true, cmprBothNull, 0},
      {true, false, cmprLeftNull, -1},
      {false, true, cmprRightNull, 1},
  };
  for (const NullCase& c : cases) {
    // A BLOB with an integer would be refused, and the null side has no data.
    const void* left = c.leftNull ? nullptr : &five;
    const void* right = c.rightNull ? nullptr : &five;
    const auto leftType = c.leftNull ? bftBlob : bftSignedInt32;
    const auto rightType = c.rightNull ? bftBlob : bftSignedInt32;
    EXPECT_EQ(CompareValues(left, right, leftType, rightType, c.leftNull, c.rightNull, -1, false),
              c.expected);
    EXPECT_EQ(CompareValuesAsInteger(left, right, leftType, rightType, c.leftNull, c.rightNull, -1,
                                     false),
              c.asInteger);
  }
  const int32_t one = 1, two = 2;
  EXPECT_EQ(
      CompareValuesAsInteger(&one, &two, bftSignedInt32, bftSignedInt32, false, false, -1, false),
      -1);
  EXPECT_EQ(
      CompareValuesAsInteger(&two, &one, bftSignedInt32, bftSignedInt32, false, false, -1, false),
      1);
  EXPECT_EQ(
      CompareValuesAsInteger(&two, &two, bftSignedInt32, bftSignedInt32, false, false, -1, false),
      0);
}

// Returns the exception text and stores its NativeError in code, or returns "no error" with code
// 0. One call thus gives a test both the code and the message.
std::string Message(const std::function<void()>& call, int32_t& code) {
  try {
    call();
  } catch (const EVEXException& e) {
    code = e.NativeError;
    return e.what();
  }
  code = 0;
  return "no error";
}

// BLOB with integer, and date with flag, throw 30044 naming both SQL types. Two BLOBs throw 30047
// even though their types agree. A nullptr on a side flagged as not null throws 30140.
TEST(CompareValues, RefusesPairsWithoutAnOrder) {
  const int32_t five = 5;
  const char blob[] = "ab";
  int32_t code = 0;
  EXPECT_EQ(
      Message([&] { CompareValues(blob, &five, bftBlob, bftSignedInt32, false, false, -1, false); },
              code),
      "Cannot compare Incompatible DataTypes: 'BLOB' and 'INTEGER' - Native error: 30044");
  EXPECT_EQ(code, 30044);
  EXPECT_EQ(
      Message([&] { CompareValues(&five, &five, bftDate, bftLogical, false, false, -1, false); },
              code),
      "Cannot compare Incompatible DataTypes: 'DATE' and 'LOGICAL' - Native error: 30044");
  // Two BLOBs share a type but have no order.
  EXPECT_EQ(
      Message([&] { CompareValues(blob, blob, bftBlob, bftBlob, false, false, -1, false); }, code),
      "Unknown DataType: 'BLOB' - Native error: 30047");
  // A side that is not null must have data.
  Message(
      [&] {
        CompareValues(&five, nullptr, bftSignedInt32, bftSignedInt32, false, false, -1, false);
      },
      code);
  EXPECT_EQ(code, 30140);
}

// Set by the replacement comparator, so the test can see which locale the wide comparison passed
// on.
uint32_t gWideLocale = 0;

TEST(CompareValues, ReportsAFailedWideComparison) {
  // Only CompareStringW is replaced, so every other bound text routine stays in place. Returning 0
  // makes the wide comparison fail.
  TVEXTextFunctions failing = BoundTextFunctions();
  failing.CompareStringW = [](uint32_t locale, uint32_t, const char16_t*, int32_t, const char16_t*,
                              int32_t) {
    gWideLocale = locale;
    return int32_t{0};
  };
  // ReplaceBoundTextFunctions returns the previous set, which is restored once Message has caught
  // the exception.
  const TVEXTextFunctions previous = ReplaceBoundTextFunctions(failing);
  int32_t code = 0;
  const Payload a = Wide(u"a");
  const std::string message = Message(
      [&] {
        CompareValues(a.bytes.data(), a.bytes.data(), bftWideVarchar, bftWideVarchar, false, false,
                      -1, false, 0x0409);
      },
      code);
  ReplaceBoundTextFunctions(previous);
  EXPECT_EQ(code, 30046);
  // Wide text compares in the user's default locale, not the caller's.
  EXPECT_EQ(gWideLocale, LOCALE_USER_DEFAULT);
  EXPECT_EQ(message,
            "Unicode is not supported by your version of  Windows. Please download the Microsoft "
            "Layer for Unicode on Windows 95/98/Me Systems from http://www.microsoft.com/downloads "
            "and put \"unicows.dll\" file to the folder with your application - Native error: "
            "30046");
}

// Byte values carry no terminator; each side is read only as far as its own
// payload goes, whatever the other side's length. The operands sit in blocks of
// exactly their size, so a read past either end is caught.
TEST(CompareValues, ReadsEachOperandOnlyWithinItsOwnPayload) {
  // Each block holds exactly the given bytes and no terminator, so any read past the stated size
  // leaves the allocation.
  auto block = [](std::string_view bytes) {
    auto p = std::make_unique<char[]>(bytes.size());
    std::memcpy(p.get(), bytes.data(), bytes.size());
    return p;
  };
  const auto shortBytes = block("ab");
  const auto longBytes = block("abcd");
  // With no limit, "ab" is a prefix of "abcd" and sorts Lower. With limit 4 the longer side is
  // Greater, and with limit 2 only "ab" is compared on each side, so the result is Equal.
  EXPECT_EQ(CompareValues(shortBytes.get(), longBytes.get(), bftBytes, bftBytes, false, false, -1,
                          false, LOCALE_USER_DEFAULT, 2, 4),
            cmprLower);
  EXPECT_EQ(CompareValues(longBytes.get(), shortBytes.get(), bftBytes, bftBytes, false, false, 4,
                          false, LOCALE_USER_DEFAULT, 4, 2),
            cmprGreater);
  EXPECT_EQ(CompareValues(longBytes.get(), shortBytes.get(), bftBytes, bftBytes, false, false, 2,
                          false, LOCALE_USER_DEFAULT, 4, 2),
            cmprEqual);
  // A CLOB has no terminator either: its text is its size.
  const auto clob = block("abc");
  // text is "abd" plus a terminator in 4 bytes, while the CLOB's 3 bytes "abc" end without one.
  // Its size is the only bound on how much of the CLOB is read.
  const auto text = block(std::string_view("abd", 4));
  EXPECT_EQ(CompareValues(clob.get(), text.get(), bftClob, bftVarchar, false, false, -1, false,
                          LOCALE_USER_DEFAULT, 3, 4),
            cmprLower);
}

// Texts shorter and longer than a comparison keeps on the stack, wide ones
// also at an odd address: the last character still decides, accents and case
// count as for short texts.
TEST(CompareValues, LongTextsCompareToTheirLastCharacter) {
  // The lengths straddle 128 and 256, so a text both fits and overflows any fixed-size buffer of
  // those sizes.
  for (size_t length : {1u, 127u, 128u, 129u, 255u, 256u, 257u, 1000u}) {
    const std::string head(length - 1, 'x');
    EXPECT_EQ(Compare(Ansi(head + "a"), Ansi(head + "b")), "Lower") << length;
    EXPECT_EQ(Compare(Ansi(head + "\xE9"), Ansi(head + "e")), "Greater") << length;
    EXPECT_EQ(Compare(Ansi(head + "\xC9"), Ansi(head + "\xE9"), true), "Equal") << length;

    const std::u16string wideHead(length - 1, u'x');
    // One leading pad byte puts the UTF-16 text at an odd address, and the two trailing zero bytes
    // terminate it.
    std::vector<unsigned char> left(1 + length * 2 + 2, 0);
    std::vector<unsigned char> right(left);
    const std::u16string leftText = wideHead + u"\u00C9";
    const std::u16string rightText = wideHead + u"\u00E9";
    std::memcpy(left.data() + 1, leftText.data(), length * 2);
    std::memcpy(right.data() + 1, rightText.data(), length * 2);
    EXPECT_EQ(CompareValues(left.data() + 1, right.data() + 1, bftWideVarchar, bftWideVarchar,
                            false, false, -1, true),
              cmprEqual)
        << length;
    EXPECT_EQ(CompareValues(left.data() + 1, right.data() + 1, bftWideVarchar, bftWideVarchar,
                            false, false, -1, false),
              cmprGreater)
        << length;
    // Only the characters before the last take part.
    EXPECT_EQ(CompareValues(left.data() + 1, right.data() + 1, bftWideVarchar, bftWideVarchar,
                            false, false, static_cast<int32_t>(length - 1), false),
              cmprEqual)
        << length;
  }
}

// The text-only entry the index keys use against the general one: the same
// order for every text type, prefix length, case setting and payload size.
TEST(CompareValues, TheTextEntryOrdersAsTheGeneralComparison) {
  // Empty text, case pairs, hyphenated and spaced words, digit strings and high Windows-1252
  // bytes, each compared against every other.
  const std::vector<std::string> texts = {"",     "a",     "A",     "ab",   "aB",     "abc",
                                          "abd",  "b",     "co-op", "coop", "10",     "9",
                                          "\xE9", "e\xE9", "E",     "a b",  "ABC\x80"};
  for (const TVEXBaseFieldType type :
       {bftChar, bftVarchar, bftBytes, bftWideChar, bftWideVarchar}) {
    for (const std::string& l : texts) {
      for (const std::string& r : texts) {
        // Wide types get the same text converted from Windows-1252, so every type compares the
        // same characters.
        const Payload left = type == bftWideChar || type == bftWideVarchar
                                 ? Wide(rtl::Win1252ToUtf16(l), type)
                                 : Ansi(l, type);
        const Payload right = type == bftWideChar || type == bftWideVarchar
                                  ? Wide(rtl::Win1252ToUtf16(r), type)
                                  : Ansi(r, type);
        // -1 compares whole texts; limits 0, 1 and 2 cut them below, at and beyond the lengths of
        // the short texts.
        for (const int32_t maxLength : {-1, 0, 1, 2}) {
          for (const bool caseInsensitive : {false, true}) {
            SCOPED_TRACE(l + " vs " + r + " type " + std::to_string(type) + " max " +
                         std::to_string(maxLength) + (caseInsensitive ? " nocase" : ""));
            EXPECT_EQ(CompareTextsAsInteger(left.bytes.data(), right.bytes.data(), type, maxLength,
                                            caseInsensitive, left.Size(), right.Size()),
                      CompareValuesAsInteger(left.bytes.data(), right.bytes.data(), type, type,
                                             false, false, maxLength, caseInsensitive,
                                             LOCALE_USER_DEFAULT, left.Size(), right.Size()));
          }
        }
      }
    }
  }
}

// ---- the value's Compare ----

void SetPayload(TVEXVariant& v, const Payload& p) {
  // Unlike Set in the arithmetic tests, there is no null path here; every payload has data.
  v.SetData(p.bytes.data(), p.Size(), p.type, true);
}

// The call with false, true, true is the partial-key form. The left value is compared only up to
// the right value's length, and case is ignored. With all three flags false, "abc" and "ab"
// differ.
TEST(TVEXVariantCompare, PartialKeyComparesAsManyCharactersAsTheRightValueHas) {
  struct Row {
    Payload left, right;
    TVEXCompareResult expected;
  };
  const Row rows[] = {
      {Ansi("abc"), Ansi("ab"), cmprEqual},
      {Ansi("abd"), Ansi("abc"), cmprGreater},
      // A left value shorter than the key is bounded by its own payload.
      {Ansi("a"), Ansi("abcdef"), cmprLower},
      {Ansi("ab"), Ansi("ab"), cmprEqual},
      {Wide(u"abc"), Wide(u"AB"), cmprEqual},
      {Wide(u"a"), Wide(u"abc"), cmprLower},
  };
  // Case is ignored, as an index on a case-insensitive key does.
  for (const Row& row : rows) {
    TVEXVariant left, right;
    SetPayload(left, row.left);
    SetPayload(right, row.right);
    EXPECT_EQ(left.Compare(right, false, true, true), row.expected)
        << left.AsAnsiString() << " / " << right.AsAnsiString();
  }
  TVEXVariant abc, ab;
  abc.SetAsAnsiString("abc");
  ab.SetAsAnsiString("ab");
  EXPECT_EQ(abc.Compare(ab, false, false, false), cmprGreater);
}

// With the first flag true, nulls come back as the three null results. With it false, a null sorts
// below any value, and two nulls of different types are Equal.
TEST(TVEXVariantCompare, MapsNullsToOrdinaryResultsWithoutNullLogic) {
  TVEXVariant null(bftSignedInt32), one, otherNull(bftVarchar);
  one.SetAsInteger(1);
  struct Row {
    const TVEXVariant& left;
    const TVEXVariant& right;
    TVEXCompareResult withLogic, withoutLogic;
  };
  const Row rows[] = {
      {null, one, cmprLeftNull, cmprLower},
      {one, null, cmprRightNull, cmprGreater},
      {null, otherNull, cmprBothNull, cmprEqual},
      {one, one, cmprEqual, cmprEqual},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.left.Compare(row.right, true, false, false), row.withLogic);
    EXPECT_EQ(row.left.Compare(row.right, false, false, false), row.withoutLogic);
  }
}

// The date is compared with the text by parsing the text, and neither variant is retyped.
// TotalMemAllocated returns to its starting figure after both the successful and the throwing
// comparison, so neither leaves memory allocated.
TEST(TVEXVariantCompare, ConvertsWithoutChangingEitherValueAndReleasesItsTemporaries) {
  TVEXVariant date, text, bad;
  date.SetAsVEXDate(736213);
  text.SetAsAnsiString("2016-09-06");
  bad.SetAsAnsiString("later");
  const int64_t before = MemoryManager->TotalMemAllocated();
  EXPECT_EQ(date.Compare(text, true, false, false), cmprEqual);
  EXPECT_THROW(date.Compare(bad, true, false, false), EVEXException);
  EXPECT_EQ(MemoryManager->TotalMemAllocated(), before);
  EXPECT_EQ(date.DataType(), bftDate);
  EXPECT_EQ(text.DataType(), bftVarchar);
  EXPECT_EQ(text.AsAnsiString(), "2016-09-06");
}

}  // namespace
}  // namespace vex
