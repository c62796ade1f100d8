/*
 * Checks the engine's type and value conversions against fixed expectations. Type mappings are
 * tested against the SQLFieldTypes table, and the type predicates against exact lists of
 * enumeration numbers. LIKE matching, in its narrow and UTF-16 forms, is checked against a slow
 * reference matcher and against patterns that are costly on long text. Date-times are converted
 * between the platform's day-fraction doubles and the engine's day-number and millisecond pair.
 * SQL date and time literals are parsed, and CopyFieldValue is run between fields of the single
 * record that the CopyFieldValueTest fixture appends to an in-memory dataset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../../../platform/db/VectorDataSet.h"
#include "foundation/VEXExcept.h"
#include "foundation/value/VEXConverts.h"

namespace vex {
namespace {

using namespace db;

// The SQL name of a type comes from the first table row holding it. bftUnknown and bftBFile have
// no row, so both read "Unknown".
TEST(SQLFieldTypesTest, FirstMatchingRowDecides) {
  EXPECT_EQ(BaseFieldTypeToSQLName(bftDouble), "FLOAT");
  EXPECT_EQ(BaseFieldTypeToSQLName(bftVarchar), "STRING");
  EXPECT_EQ(BaseFieldTypeToSQLName(bftClob), "MEMO");
  EXPECT_EQ(BaseFieldTypeToSQLName(bftChar), "CHAR");
  EXPECT_EQ(BaseFieldTypeToSQLName(bftUnknown), "Unknown");
  EXPECT_EQ(BaseFieldTypeToSQLName(bftBFile), "Unknown");
  EXPECT_EQ(AdvancedFieldTypeToSQLName(aftAutoIncLargeint), "AUTOINCLARGEINT");
  EXPECT_EQ(AdvancedFieldTypeToSQLName(aftTimeStamp), "TIMESTAMP");
  EXPECT_EQ(AdvancedFieldTypeToSQLName(aftUnknown), "Unknown");

  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftWideString), aftWideChar);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftSmallint), aftSmallint);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftAutoInc), aftAutoInc);
  // Platform types with no exact engine counterpart map to a row they share: BCD becomes a double
  // and an Oracle CLOB becomes a BLOB.
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftBCD), aftDouble);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftOraClob), aftBlob);

  EXPECT_EQ(BaseToAdvancedFieldType(bftSignedInt32), aftInteger);
  EXPECT_EQ(BaseToAdvancedFieldType(bftDateTime), aftDateTime);
  EXPECT_EQ(BaseToAdvancedFieldType(bftChar), aftChar);
  EXPECT_EQ(BaseToAdvancedFieldType(bftBFile), aftUnknown);

  EXPECT_EQ(AdvancedToBaseFieldType(aftGuid), bftChar);
  EXPECT_EQ(AdvancedToBaseFieldType(aftTimeStamp), bftDateTime);
  EXPECT_EQ(AdvancedToBaseFieldType(aftUnknown), bftUnknown);
  // Several advanced types land on the same platform type here: both aftCardinal and
  // aftAutoIncLargeint give ftLargeint.
  EXPECT_EQ(AdvancedToFieldType(aftCardinal), ftLargeint);
  EXPECT_EQ(AdvancedToFieldType(aftAutoIncLargeint), ftLargeint);
  EXPECT_EQ(AdvancedToFieldType(aftByte), ftWord);
  EXPECT_EQ(AdvancedToFieldType(aftUnknown), ftUnknown);
}

TEST(SQLFieldTypesTest, EveryAdvancedTypeButUnknownHasARow) {
  // Starting at 1 skips aftUnknown, which the test's name exempts from needing a row.
  for (int i = 1; i < kAdvancedFieldTypeCount; ++i) {
    const auto aft = static_cast<TVEXAdvancedFieldType>(i);
    const std::string name = AdvancedFieldTypeToSQLName(aft);
    // ASSERT stops this iteration's checks at a nameless type, since the two checks after it would
    // only repeat the same failure.
    ASSERT_NE(name, "Unknown") << i;
    EXPECT_NE(AdvancedToBaseFieldType(aft), bftUnknown) << name;
    EXPECT_NE(AdvancedToFieldType(aft), ftUnknown) << name;
  }
}

// Every value of both 8-bit type enumerations converts as the first row of
// the table that holds it says (none: bftUnknown, or error 30289).
TEST(SQLFieldTypesTest, ConversionsGiveTheFirstMatchingRow) {
  // All 256 values of each 8-bit enumeration are tried, including numbers that name no member. The
  // expected answer is rebuilt by scanning the rows in order.
  for (int i = 0; i < 256; ++i) {
    const auto aft = static_cast<TVEXAdvancedFieldType>(i);
    const auto ft = static_cast<db::TFieldType>(i);
    std::optional<TVEXBaseFieldType> base;
    std::optional<TVEXAdvancedFieldType> advanced;
    for (const TSQLFieldType& row : SQLFieldTypes) {
      // The !base and !advanced guards keep the earliest matching row, so a later row for the same
      // type cannot replace it.
      if (!base && row.AdvancedFieldType == aft) base = row.BaseFieldType;
      if (!advanced && row.FieldType == ft) advanced = row.AdvancedFieldType;
    }
    EXPECT_EQ(AdvancedToBaseFieldType(aft), base.value_or(bftUnknown)) << i;
    if (advanced) {
      EXPECT_EQ(FieldTypeToAdvancedFieldType(ft), *advanced) << i;
    } else {
      // The two directions differ on a miss: an advanced type with no row falls back to
      // bftUnknown, while a platform type with no row throws.
      EXPECT_THROW(FieldTypeToAdvancedFieldType(ft), EVEXException) << i;
    }
  }
}

TEST(SQLFieldTypesTest, UnmappedPlatformFieldTypeIsAnEngineError) {
  try {
    FieldTypeToAdvancedFieldType(ftVariant);
    FAIL() << "no exception";
  } catch (const EVEXException& e) {
    // The message quotes the platform type's numeric value and ends with the native error number
    // 30289.
    EXPECT_EQ(e.NativeError, 30289);
    EXPECT_EQ(e.Message(), "Unknown DataType: '" + std::to_string(static_cast<int>(ftVariant)) +
                               "' - Native error: 30289");
  }
}

TEST(FieldTypePredicatesTest, HoldForExactlyTheirTypes) {
  std::string numeric, strings, wide, dates, blobs;
  // Each predicate's true cases are gathered as space-separated numbers, so one string comparison
  // shows every type gained or lost.
  for (int i = 0; i < kBaseFieldTypeCount; ++i) {
    const auto t = static_cast<TVEXBaseFieldType>(i);
    const std::string tag = std::to_string(i) + " ";
    if (IsNumericBaseFieldType(t)) numeric += tag;
    if (IsStringBaseFieldType(t)) strings += tag;
    if (IsWideStringBaseFieldType(t)) wide += tag;
    if (IsDateTimeBaseFieldType(t)) dates += tag;
    if (IsBLOBBaseFieldType(t)) blobs += tag;
  }
  // Numeric base types are the run 5 to 14 plus 22 on its own.
  EXPECT_EQ(numeric, "5 6 7 8 9 10 11 12 13 14 22 ");
  EXPECT_EQ(strings, "1 2 3 4 ");
  EXPECT_EQ(wide, "2 4 ");
  EXPECT_EQ(dates, "15 16 17 ");
  EXPECT_EQ(blobs, "18 19 20 ");

  std::string aString, aWide, aBytes, aAutoInc, aBlob, aNumeric, aDate, aSized, aCastable;
  for (int i = 0; i < kAdvancedFieldTypeCount; ++i) {
    const auto t = static_cast<TVEXAdvancedFieldType>(i);
    const std::string tag = std::to_string(i) + " ";
    if (IsStringAdvancedFieldType(t)) aString += tag;
    if (IsWideStringAdvancedFieldType(t)) aWide += tag;
    if (IsBytesAdvancedFieldType(t)) aBytes += tag;
    if (IsAutoIncAdvancedFieldType(t)) aAutoInc += tag;
    if (IsBLOBAdvancedFieldType(t)) aBlob += tag;
    if (IsNumericAdvancedFieldType(t)) aNumeric += tag;
    if (IsDateTimeAdvancedFieldType(t)) aDate += tag;
    if (IsSizedAdvancedFieldType(t)) aSized += tag;
    if (IsCastableAdvancedFieldType(t)) aCastable += tag;
  }
  EXPECT_EQ(aString, "1 2 3 4 36 ");
  EXPECT_EQ(aWide, "3 4 ");
  EXPECT_EQ(aBytes, "29 30 ");
  EXPECT_EQ(aAutoInc, "12 13 14 15 16 17 18 19 ");
  EXPECT_EQ(aBlob, "31 32 33 34 35 ");
  // Integers, autoincrements, reals and currency; not Boolean.
  EXPECT_EQ(aNumeric, "5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 24 ");
  EXPECT_EQ(aDate, "25 26 27 28 ");
  // Sized types are the string types 1 to 4 plus the byte types 29 and 30. Type 36 counts as a
  // string but is not sized.
  EXPECT_EQ(aSized, "1 2 3 4 29 30 ");
  // Castable types run from 1 to 28 and then take only the BLOB types 33 to 35. Types 29 to 32 and
  // 36 are left out.
  EXPECT_EQ(aCastable,
            "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 33 34 35 ");
}

// The last argument is case insensitivity. With it set, Å folds to å and Ö to Ö, so the pattern
// matches; with it clear, the same pair fails.
TEST(MatchLikePatternTest, WideFormMatchesUtf16Text) {
  EXPECT_TRUE(
      MatchLikePatternWide(u"\u00C5sa \u00D6berg", u"\u00E5%\u00D6BERG", false, u'\\', true));
  EXPECT_FALSE(
      MatchLikePatternWide(u"\u00C5sa \u00D6berg", u"\u00E5%\u00D6BERG", false, u'\\', false));
  // Accents still count when case does not.
  EXPECT_FALSE(MatchLikePatternWide(u"\u00E9", u"E", false, u'\\', true));
  // Case folding also covers Greek: '_' takes Ω, and the capital Μ matches the lower-case μ.
  EXPECT_TRUE(MatchLikePatternWide(u"\u03A9\u03BC\u03AD\u03B3\u03B1", u"_\u039C%\u03B1", false,
                                   u'\\', true));
  // With '!' as escape, "!%" stands for a literal percent sign, so "50%" matches and "500" does
  // not.
  EXPECT_TRUE(MatchLikePatternWide(u"50%", u"50!%", true, u'!', false));
  EXPECT_FALSE(MatchLikePatternWide(u"500", u"50!%", true, u'!', false));
  EXPECT_TRUE(MatchLikePatternWide(u"a", u"a%%", false, u'\\', false));
  EXPECT_TRUE(MatchLikePatternWide(u"", u"%%", false, u'\\', false));
  EXPECT_FALSE(MatchLikePatternWide(u"", u"_", false, u'\\', false));
}

// Platform date-times of a few days (days since 1899-12-30).
constexpr double k20160906 = 42619.0;

TEST(VEXDateTimeTest, ConvertsDatesAndTimesBothWays) {
  struct Case {
    double dateTime;
    int32_t date;
    int32_t time;
  };
  // The engine's date is a day number on which 1899-12-30 is 693594 and 0001-01-01 is 1. Its time
  // is milliseconds since midnight. A negative value splits as whole part for the day and fraction
  // magnitude for the time: -1.25 is day 693594 - 1 = 693593 at 0.25 day = 21600000 ms.
  const Case cases[] = {
      {0.0, 693594, 0},                      // 1899-12-30 00:00
      {k20160906, 736213, 0},                // 2016-09-06
      {k20160906 + 0.5, 736213, 43200000},   // 12:00
      {k20160906 + 0.75, 736213, 64800000},  // 18:00
      {-693593.0, 1, 0},                     // 0001-01-01
      {-1.25, 693593, 21600000},             // 1899-12-29 06:00
      {-1.75, 693593, 64800000},             // 1899-12-29 18:00
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTimeToVEXDate(c.dateTime), c.date) << c.dateTime;
    EXPECT_EQ(DateTimeToVEXTime(c.dateTime), c.time) << c.dateTime;
    const TVEXDateTime v = DateTimeToVEXDateTime(c.dateTime);
    EXPECT_EQ(v.Date, c.date) << c.dateTime;
    EXPECT_EQ(v.Time, c.time) << c.dateTime;
    // The pair must convert back to exactly the original double, negative cases included.
    EXPECT_DOUBLE_EQ(VEXDateTimeToDateTime(v), c.dateTime);
    // Converting a day number alone gives the truncated value; for -1.25 that is -1.
    EXPECT_DOUBLE_EQ(VEXDateToDateTime(c.date), std::trunc(c.dateTime));
  }
  EXPECT_DOUBLE_EQ(VEXTimeToDateTime(43200000), 0.5);
  EXPECT_DOUBLE_EQ(VEXTimeToDateTime(0), 0.0);
  // One millisecond is 1/86400000 of a day. A fraction of 1 ms gives 1, while 0.4 ms gives 0.
  EXPECT_EQ(DateTimeToVEXTime(k20160906 + 1.0 / 86400000), 1);
  EXPECT_EQ(DateTimeToVEXTime(k20160906 + 0.4 / 86400000), 0);
}

// -1.25 and -1.75 fall on the same day at 06:00 and 18:00, so their stored times must be 21600000
// and 64800000 in that order.
TEST(VEXDateTimeTest, StoredTimesOfOneDayOrderLikeTheirTimes) {
  // Before 1899-12-30 the platform's value is negative; the stored time must
  // still grow through the day so that records sort by time.
  EXPECT_LT(DateTimeToVEXTime(-1.25), DateTimeToVEXTime(-1.75));
}

TEST(VEXDateTimeTest, TimeRoundedUpToMidnightCarriesIntoTheNextDay) {
  // 0.9999999960 day is 86399999.65 ms, which rounds to 86400000, a whole day. The time-only
  // conversion returns that value without carrying it.
  const double almostMidnight = k20160906 + 0.9999999960;  // 23:59:59.99965..
  EXPECT_EQ(DateTimeToVEXTime(almostMidnight), 86400000);

  // The combined conversion carries the whole day: the date becomes 736213 + 1 and the time 0.
  const TVEXDateTime v = DateTimeToVEXDateTime(almostMidnight);
  EXPECT_EQ(v.Date, 736214);
  EXPECT_EQ(v.Time, 0);
  EXPECT_DOUBLE_EQ(VEXDateTimeToDateTime(v), k20160906 + 1);

  // A stored whole-day time reads back as the next day too.
  EXPECT_DOUBLE_EQ(VEXDateTimeToDateTime({736213, 86400000}), k20160906 + 1);

  // -1.9999999960 is day 693593, and its fraction rounds to a whole day, which carries the date to
  // 693594 at time 0.
  const TVEXDateTime before = DateTimeToVEXDateTime(-1.9999999960);  // 1899-12-29 23:59:59.9996
  EXPECT_EQ(before.Date, 693594);
  EXPECT_EQ(before.Time, 0);
}

// Values too large for the computation, and NaN, throw EIntOverflow. Exactly 2^32 = 4294967296
// days plus the 693594 offset, cut to 32 bits, leaves 693594.
TEST(VEXDateTimeTest, DayNumbersOutsideTheComputationRangeOverflow) {
  EXPECT_THROW(DateTimeToVEXDate(1e19), rtl::EIntOverflow);
  EXPECT_THROW(DateTimeToVEXDate(-1e19), rtl::EIntOverflow);
  EXPECT_THROW(DateTimeToVEXDate(std::nan("")), rtl::EIntOverflow);
  EXPECT_THROW(DateTimeToVEXTime(std::nan("")), rtl::EIntOverflow);
  // Beyond 32 bits the day number is cut to its low 32 bits.
  EXPECT_EQ(DateTimeToVEXDate(4294967296.0), 693594);
}

// '_' takes exactly one character and '%' any run, including an empty one. A pattern must cover
// the whole text.
TEST(MatchLikePatternTest, WildcardsEscapeAndCase) {
  struct Case {
    const char* text;
    const char* pattern;
    bool useEscape;
    bool caseInsensitive;
    bool expected;
  };
  const Case cases[] = {
      {"abc", "a%", false, false, true},
      {"abc", "%c", false, false, true},
      {"abc", "_b_", false, false, true},
      {"abc", "a%c", false, false, true},
      {"abc", "%", false, false, true},
      {"abc", "%b%", false, false, true},
      {"abc", "ab", false, false, false},
      {"abc", "abcd", false, false, false},
      {"abc", "__", false, false, false},
      {"abc", "a%b", false, false, false},
      {"", "%", false, false, true},
      {"", "", false, false, true},
      {"", "_", false, false, false},
      // Runs of '%' match an exhausted text like a single one.
      {"", "%%", false, false, true},
      {"a", "a%%", false, false, true},
      {"ab", "%%b%%", false, false, true},
      {"a%", "a\\%", true, false, true},
      {"ab", "a\\%", true, false, false},
      {"a_", "a\\_", true, false, true},
      {"ab", "a\\_", true, false, false},
      {"a\\", "a\\\\", true, false, true},
      {"ab", "a\\", true, false, false},    // escape with nothing after it
      {"a%", "a\\%", false, false, false},  // without UseEscape '\' is literal
      {"ABC", "a%", false, true, true},
      {"ABC", "a%", false, false, false},
      {"abc", "_B_", false, true, true},
      {"\xC9t\xE9", "\xE9T\xC9", false, true, true},  // 1252 E-acute
  };
  // Every case passes '\\' as the escape, and it acts as one only in cases whose useEscape is set.
  for (const Case& c : cases) {
    EXPECT_EQ(MatchLikePattern(c.text, c.pattern, c.useEscape, '\\', c.caseInsensitive), c.expected)
        << "'" << c.text << "' LIKE '" << c.pattern << "'";
  }
  // An escape character that is itself a wildcard stays a wildcard.
  EXPECT_TRUE(MatchLikePattern("abc", "a%", true, '%', false));
}

// The LIKE rules evaluated over every pair of suffixes of text and pattern:
// slow, but plainly the rules, so the matcher can be checked against it.
bool ReferenceLike(std::string_view t, std::string_view p, bool useEscape, char escape) {
  // ok[i][j] records whether the text from i matches the pattern from j. The extra row and column
  // keep reads of ok[i + 1] and ok[j + 2] in bounds at the ends. Zero means no match.
  std::vector<std::vector<char>> ok(t.size() + 2, std::vector<char>(p.size() + 2, 0));
  // Both loops run backwards because each entry reads only entries with a larger i or j.
  for (size_t i = t.size() + 1; i-- > 0;) {
    for (size_t j = p.size() + 1; j-- > 0;) {
      const bool textLeft = i < t.size();
      bool r;
      // An exhausted pattern matches only an exhausted text.
      if (j == p.size()) {
        r = !textLeft;
      } else if (p[j] == '%') {
        // '%' either matches nothing, moving past it, or takes one text character and stays in
        // place for more.
        r = ok[i][j + 1] || (textLeft && ok[i + 1][j]);
      } else if (!textLeft) {
        r = false;
      } else if (p[j] == '_') {
        r = ok[i + 1][j + 1];
      } else if (useEscape && p[j] == escape) {
        // An escape makes the next pattern character literal and uses up two pattern positions; an
        // escape at the pattern's end matches nothing. It is tested after '%' and '_', so a
        // wildcard chosen as escape stays a wildcard.
        r = j + 1 < p.size() && t[i] == p[j + 1] && ok[i + 1][j + 2];
      } else {
        r = t[i] == p[j] && ok[i + 1][j + 1];
      }
      ok[i][j] = r;
    }
  }
  return ok[0][0];
}

TEST(MatchLikePatternTest, AgreesWithTheRulesOnRandomPatterns) {
  std::mt19937 random(23);
  // Two letters, both wildcards and the backslash make escapes, wildcards and literal runs meet
  // often in short strings.
  const char alphabet[] = "ab%_\\";
  auto draw = [&](size_t maxLength) {
    std::string s(random() % (maxLength + 1), ' ');
    for (char& c : s) c = alphabet[random() % 5];
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string text = draw(12);
    const std::string pattern = draw(8);
    const bool useEscape = round % 2 == 0;
    // The escape cycles through '\\', '%' and 'a', so escapes that are letters or wildcards are
    // tried too. Together with the parity of round, every pairing recurs each six rounds.
    const char escape = "\\%a"[round % 3];
    // ASSERT stops at the first disagreement, so only one failing case is printed.
    ASSERT_EQ(MatchLikePattern(text, pattern, useEscape, escape, false),
              ReferenceLike(text, pattern, useEscape, escape))
        << "'" << text << "' LIKE '" << pattern << "' escape " << useEscape << " '" << escape
        << "'";
  }
}

// Patterns that make a matcher trying every split of the text take forever
// on long text; the answer must still come.
TEST(MatchLikePatternTest, PathologicalPatternsOnLongText) {
  // With no 'b' anywhere in 100000 'a's, a splitting matcher would try every placement of each '%'
  // before failing.
  const std::string as(100000, 'a');
  const std::string asThenB = as + "b";
  struct Case {
    const std::string* text;
    const char* pattern;
    bool expected;
  };
  const Case cases[] = {
      {&as, "%a%b", false},        {&as, "%a%a%b", false},     {&as, "%a%a%a%a%a%a%b", false},
      {&as, "%_%_%_%_%_b", false}, {&asThenB, "%a%a%b", true}, {&asThenB, "%a%a%a%a%b%", true},
      {&as, "%aaaaaaaaab", false}, {&as, "%a%a%", true},       {&asThenB, "%_%_b", true},
  };
  for (const Case& c : cases) {
    // The answer must also come in time with case folding on.
    EXPECT_EQ(MatchLikePattern(*c.text, c.pattern, false, '\\', false), c.expected) << c.pattern;
    EXPECT_EQ(MatchLikePattern(*c.text, c.pattern, false, '\\', true), c.expected) << c.pattern;
  }
  const std::u16string wide(100000, u'a');
  EXPECT_FALSE(MatchLikePatternWide(wide, u"%a%a%a%b", false, u'\\', true));
  EXPECT_TRUE(MatchLikePatternWide(wide + u"b", u"%a%a%a%b", false, u'\\', true));
}

TEST(ParseSQLLiteralTest, AcceptsOnlyTheLiteralForms) {
  double dt = -1;
  // The separator may be '-', '/' or '.', and a single trailing space is accepted.
  for (const char* good : {"2016-09-06", "2016/09/06", "2016.09.06", "2016-09-06 "}) {
    dt = -1;
    EXPECT_TRUE(ParseSQLDate(std::string_view(good), dt)) << good;
    EXPECT_DOUBLE_EQ(dt, k20160906) << good;
  }
  for (const char* bad :
       {"2016-09-06  ", " 2016-09-06", "16-09-06", "2016-9-06", "2016-09-060", "2016-09", ""}) {
    dt = -1;
    EXPECT_FALSE(ParseSQLDate(std::string_view(bad), dt)) << bad;
    // A rejected literal leaves the output untouched, still -1.
    EXPECT_EQ(dt, -1) << bad;
  }

  // 12:30:45 is 45045 seconds, which as a fraction of a day is 45045 / 86400.
  const double expectedTime = (12 * 3600 + 30 * 60 + 45) / 86400.0;
  EXPECT_TRUE(ParseSQLTime(std::string_view("12:30:45"), dt));
  EXPECT_NEAR(dt, expectedTime, 1e-12);
  EXPECT_FALSE(ParseSQLTime(std::string_view("12:30"), dt));
  EXPECT_FALSE(ParseSQLTime(std::string_view("12:30:4"), dt));

  for (const char* good : {"2016-09-06 12:30:45", "2016-09-06T12:30:45"}) {
    EXPECT_TRUE(ParseSQLTimeStamp(std::string_view(good), dt)) << good;
    EXPECT_NEAR(dt, k20160906 + expectedTime, 1e-9) << good;
  }
  EXPECT_FALSE(ParseSQLTimeStamp(std::string_view("2016-09-06"), dt));
  EXPECT_FALSE(ParseSQLTimeStamp(std::string_view("2016-09-06 12:30"), dt));

  // The UTF-16 forms read the same way.
  EXPECT_TRUE(ParseSQLDate(std::u16string_view(u"2016-09-06"), dt));
  EXPECT_DOUBLE_EQ(dt, k20160906);
  EXPECT_TRUE(ParseSQLTimeStamp(std::u16string_view(u"2016-09-06T12:30:45"), dt));
  EXPECT_FALSE(ParseSQLTime(std::u16string_view(u"12:30"), dt));
}

TEST(ParseSQLLiteralTest, ImpossibleDatesAndTimesAreConversionErrors) {
  double dt = 0;
  // Well-formed but impossible values throw EConvertError instead of returning false: month 13, 29
  // February of 2015, hour 24 and minute 60.
  EXPECT_THROW(ParseSQLDate(std::string_view("2016-13-01"), dt), rtl::EConvertError);
  EXPECT_THROW(ParseSQLDate(std::string_view("2015-02-29"), dt), rtl::EConvertError);
  EXPECT_THROW(ParseSQLTime(std::string_view("24:00:00"), dt), rtl::EConvertError);
  EXPECT_THROW(ParseSQLTimeStamp(std::string_view("2016-09-06 12:60:00"), dt), rtl::EConvertError);
}

// One record holding a field of each kind the copy treats on its own.
class CopyFieldValueTest : public ::testing::Test {
 protected:
  // Paired columns of the same kind (BIN, L, VB) give each copy a destination of its own type.
  // Open then Append leaves one record whose fields the tests set and copy.
  CopyFieldValueTest() {
    for (const char* name : {"BIN", "BIN2"}) ds.AddColumn(name, ftBlob);
    ds.AddColumn("GR", ftGraphic);
    ds.AddColumn("MEMO", ftMemo);
    ds.AddColumn("WM", ftWideMemo);
    ds.AddColumn("WS", ftWideString, 20);
    ds.AddColumn("S", ftString, 20);
    ds.AddColumn("I", ftInteger);
    for (const char* name : {"L", "L2"}) ds.AddColumn(name, ftLargeint);
    for (const char* name : {"VB", "VB2"}) ds.AddColumn(name, ftVarBytes, 10);
    ds.Open();
    ds.Append();
  }
  // Fields are looked up by name on every call.
  TField* F(const char* name) { return ds.FieldByName(name); }
  void Copy(const char* from, const char* to) { CopyFieldValue(F(from), F(to)); }

  dbtest::TVectorDataSet ds;
};

TEST_F(CopyFieldValueTest, BlobsGoThroughStreamsAndLoseOnlyAGraphicHeader) {
  // The eight bytes read, little-endian, as 1, 0x0100 and the 32-bit length 3. That length equals
  // the 3 bytes of "xyz" behind them, so the copy strips the header.
  const std::string header("\x01\x00\x00\x01\x03\x00\x00\x00", 8);  // 1, 0x0100, 3
  F("GR")->SetAsString(header + "xyz");
  Copy("GR", "BIN");
  EXPECT_EQ(F("BIN")->AsString(), "xyz");

  // A header whose length does not match the bytes behind it is data.
  F("GR")->SetAsString(header + "wxyz");
  // Here the stated length 3 differs from the 4 bytes of "wxyz", so the header stays in the copied
  // bytes.
  Copy("GR", "BIN");
  EXPECT_EQ(F("BIN")->AsString(), header + "wxyz");

  // The memo's byte 0xE9 becomes U+00E9 when copied into a wide memo.
  F("MEMO")->SetAsString("caf\xE9");
  Copy("MEMO", "WM");
  EXPECT_EQ(F("WM")->AsWideString(), u"caf\u00E9");
}

TEST_F(CopyFieldValueTest, WideTextTravelsAsUtf16Bytes) {
  F("WS")->SetAsWideString(u"\u03A9k");
  Copy("WS", "BIN");
  // The bytes are UTF-16 little-endian: U+03A9 as A9 03 and 'k' as 6B 00. Copying back rebuilds
  // the wide text.
  EXPECT_EQ(F("BIN")->AsString(), std::string("\xA9\x03k\x00", 4));
  Copy("BIN", "WS");
  EXPECT_EQ(F("WS")->AsWideString(), u"\u03A9k");

  F("WM")->SetAsWideString(u"\u03A9mega");
  Copy("WM", "WS");
  EXPECT_EQ(F("WS")->AsWideString(), u"\u03A9mega");
}

TEST_F(CopyFieldValueTest, IntegersBytesAndNulls) {
  F("L")->SetAsLargeInt(int64_t{1} << 40);
  Copy("L", "L2");
  EXPECT_EQ(F("L2")->AsLargeInt(), int64_t{1} << 40);
  F("I")->SetAsInteger(-7);
  Copy("I", "L2");
  EXPECT_EQ(F("L2")->AsLargeInt(), -7);
  F("S")->SetAsString("12");
  Copy("S", "I");
  EXPECT_EQ(F("I")->AsInteger(), 12);

  F("VB")->SetAsString(std::string("a\0b", 3));
  Copy("VB", "VB2");
  EXPECT_EQ(F("VB2")->AsString(), std::string("a\0b", 3));

  // A null source never turns into an empty text or a zero.
  for (const char* name : {"L", "I", "WM", "VB"}) F(name)->Clear();
  F("WS")->SetAsWideString(u"x");
  F("VB2")->SetAsString("x");
  // Each pair's destination gets "1" before the copy, so a null afterwards can only come from the
  // null source. BIN2 was never set, so it is null too.
  const struct {
    const char* from;
    const char* to;
  } nulls[] = {{"L", "L2"}, {"I", "L2"}, {"WM", "WS"}, {"VB", "VB2"}, {"BIN2", "WS"}};
  for (const auto& c : nulls) {
    F(c.to)->SetAsString("1");
    Copy(c.from, c.to);
    EXPECT_TRUE(F(c.to)->IsNull()) << c.from << " -> " << c.to;
  }
}

}  // namespace
}  // namespace vex
