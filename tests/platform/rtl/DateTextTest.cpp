/*
 * Tests the TDateTime calendar arithmetic, the replaceable clock, and text formatting and parsing
 * driven by format settings. Serial values count days from 1899-12-30, with the time of day as the
 * fraction. Each text test runs against invariant settings and against German(), so it shows that
 * every separator, format and name is read from the settings. Tests that install a fixed time
 * source reset it with nullptr before they finish.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "rtl/DateText.h"
#include "rtl/Exception.h"

namespace {

// The invariant settings give the US-style results expected below: month before day, and a 12-hour
// long time with AM/PM.
rtl::TFormatSettings Us() { return rtl::TFormatSettings::Invariant(); }

// Sets only the fields the tests read. The long month and day names keep their defaults except
// March and Sunday, which is why "dddddd" still prints "Tuesday" and "September".
rtl::TFormatSettings German() {
  rtl::TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.DateSeparator = '.';
  // The '/' here stands for DateSeparator, so this format prints "06.09.2016".
  fs.ShortDateFormat = "dd/MM/yyyy";
  fs.LongDateFormat = "dddd, d. MMMM yyyy";
  fs.ShortTimeFormat = "hh:nn";
  fs.LongTimeFormat = "hh:nn:ss";
  fs.ShortMonthNames = {"Jan", "Feb", "M\xE4r", "Apr", "Mai", "Jun",
                        "Jul", "Aug", "Sep",    "Okt", "Nov", "Dez"};
  // The name arrays are zero-based, as the short names show, so index 2 is March.
  fs.LongMonthNames[2] = "M\xE4rz";
  fs.LongDayNames[0] = "Sonntag";
  return fs;
}

TEST(RtlDateTime, EncodeAndDecodeAcrossTheRange) {
  struct Case {
    int y, m, d;
    double serial;
  } cases[] = {{1899, 12, 30, 0},    {1900, 1, 1, 2},    {2016, 9, 6, 42619},
               {2000, 2, 29, 36585}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
               {1899, 12, 29, -1}};
  // Serial 0 is 1899-12-30, so 1900-01-01 is 2 and the day before the epoch is -1. The rows span
  // years 1 through 9999.
  for (const auto& c : cases) {
    EXPECT_EQ(rtl::EncodeDate(c.y, c.m, c.d), c.serial);
    int y, m, d;
    rtl::DecodeDate(c.serial, y, m, d);
    // Packing the date into one integer, such as 20160906, lets a failure show all three parts in
    // a single comparison.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
  // 2015 is not a leap year; year 0, month 13, hour 24 and minute 60 are all out of range.
  EXPECT_THROW(rtl::EncodeDate(2015, 2, 29), rtl::EConvertError);
  EXPECT_THROW(rtl::EncodeDate(0, 1, 1), rtl::EConvertError);
  EXPECT_THROW(rtl::EncodeDate(2016, 13, 1), rtl::EConvertError);
  EXPECT_THROW(rtl::EncodeTime(24, 0, 0, 0), rtl::EConvertError);
  EXPECT_THROW(rtl::EncodeTime(12, 60, 0, 0), rtl::EConvertError);

  int h, n, s, ms;
  rtl::DecodeTime(rtl::EncodeTime(23, 59, 59, 999), h, n, s, ms);
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 235959999);
  rtl::DecodeTime(-1.25, h, n, s, ms);  // before the epoch the fraction counts forward
  EXPECT_EQ(h, 6);
  EXPECT_EQ(rtl::EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
}

TEST(RtlDateTime, CalendarHelpers) {
  // DayOfWeek counts Sunday as 1, so Tuesday is 3 and Friday is 6.
  EXPECT_EQ(rtl::DayOfWeek(rtl::EncodeDate(2016, 9, 6)), 3);  // a Tuesday
  EXPECT_EQ(rtl::DayOfWeek(-1), 6);                           // 1899-12-29, a Friday
  struct Span {
    rtl::TDateTime from, to;
    int64_t days;
  } spans[] = {
      {rtl::EncodeDate(2016, 9, 6) + 0.9, rtl::EncodeDate(2016, 9, 9) + 0.1, 2},
      {rtl::EncodeDate(2016, 9, 9) + 0.1, rtl::EncodeDate(2016, 9, 6) + 0.9, 2},  // the size
      // 1989-09-16 is day 32768: the two values' fractions differ in their last bit.
      {rtl::EncodeDateTime(1989, 9, 14, 1, 0, 0, 0), rtl::EncodeDateTime(1989, 9, 16, 1, 0, 0, 0),
       2},
      {-1.75, 0.25, 0},  // 1899-12-29 18:00 to 1899-12-30 06:00: half a day
  };
  // Whole days of the absolute span are counted: 21:36 on the 6th to 02:24 on the 9th is 2.2 days,
  // so 2 in either order; 18:00 to 06:00 across the epoch is half a day, so 0.
  for (const auto& s : spans) EXPECT_EQ(rtl::DaysBetween(s.from, s.to), s.days);
  // The day is clamped to the target month's length: Jan 31 plus one month gives Feb 29 in 2016,
  // and Mar 31 2016 minus 13 months gives Feb 28 2015, with the time of day kept.
  EXPECT_EQ(rtl::IncMonth(rtl::EncodeDate(2016, 1, 31), 1), rtl::EncodeDate(2016, 2, 29));
  EXPECT_EQ(rtl::IncMonth(rtl::EncodeDate(2016, 3, 31) + 0.5, -13),
            rtl::EncodeDate(2015, 2, 28) + 0.5);
  // 1900 is divisible by 100 but not by 400, so it is not a leap year; 2000 is.
  EXPECT_EQ(rtl::DaysInAMonth(1900, 2), 28);
  EXPECT_EQ(rtl::DaysInAMonth(2000, 2), 29);
  // 1473163200 s is 17050 days plus 43200 s after 1970-01-01, which is noon on 2016-09-06.
  EXPECT_EQ(rtl::DateTimeToUnix(rtl::EncodeDateTime(2016, 9, 6, 12, 0, 0, 0)), 1473163200);
  EXPECT_EQ(rtl::UnixToDateTime(1473163200), rtl::EncodeDateTime(2016, 9, 6, 12, 0, 0, 0));
}

TEST(RtlDateTime, ClockFollowsTheInjectedSource) {
  auto instant = std::chrono::system_clock::time_point(std::chrono::seconds(1473163200));
  // From here the clock functions read this fixed instant instead of the system clock.
  rtl::SetTimeSource([instant] { return instant; });
  EXPECT_EQ(rtl::UtcNow(), rtl::EncodeDateTime(2016, 9, 6, 12, 0, 0, 0));
  // Now is local time, so it is only held to within a day of UTC.
  EXPECT_LE(std::abs(rtl::Now() - rtl::UtcNow()), 1.0);  // within a day of UTC
  // Date is Now with the time of day cut off.
  EXPECT_EQ(rtl::Date(), std::trunc(rtl::Now()));
  // nullptr restores the system clock, so the real present lies after 2020.
  rtl::SetTimeSource(nullptr);
  EXPECT_GT(rtl::UtcNow(), rtl::EncodeDate(2020, 1, 1));
}

TEST(RtlDateText, FormatDateTimeTokens) {
  // 14:05:09.007 puts the hour past noon for the 12-hour forms and leaves single-digit fields to
  // show padding.
  rtl::TDateTime t = rtl::EncodeDateTime(2016, 9, 6, 14, 5, 9, 7);
  rtl::TFormatSettings de = German();
  struct Case {
    const char* format;
    const char* us;
    const char* de;
  } cases[] = {
      {"ddmmm", "06Sep", "06Sep"},
      {"d/m/yy", "6/9/16", "6.9.16"},
      {"ddddd", "9/6/2016", "06.09.2016"},
      {"dddddd", "Tuesday, September 6, 2016", "Tuesday, 6. September 2016"},
      {"mmmm yyyy", "September 2016", "September 2016"},
      {"hh:nn:ss.zzz", "14:05:09.007", "14:05:09.007"},
      {"h:mm", "14:05", "14:05"},  // m after h is minutes
      {"h:nn am/pm", "2:05 pm", "2:05 pm"},
      {"tt", "2:05:09 PM", "14:05:09"},
      {"c", "9/6/2016 2:05:09 PM", "06.09.2016 14:05:09"},
      {"'day' d \"of\" mmm", "day 6 of Sep", "day 6 of Sep"},
      {"yyyy-mm-dd", "2016-09-06", "2016-09-06"},
      {"ddd dddd", "Tue Tuesday", "Tue Tuesday"},
      {"h ampm", "2 PM", "2 PM"},
      {"hh a/p", "02 p", "02 p"},
      {"z x", "7 x", "7 x"},  // a letter of no field stands for itself
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtl::FormatDateTime(c.format, t, Us()), c.us) << c.format;
    EXPECT_EQ(rtl::FormatDateTime(c.format, t, de), c.de) << c.format;
  }
  // "mmm" reads ShortMonthNames, so the German settings give their own March entry.
  EXPECT_EQ(rtl::FormatDateTime("ddmmm", rtl::EncodeDate(2016, 3, 9), de), "09M\xE4r");
  // Midnight has a zero fraction, so DateTimeToStr leaves out the time.
  EXPECT_EQ(rtl::DateTimeToStr(rtl::EncodeDate(2016, 9, 6), de),
            "06.09.2016");  // midnight: no time
  // Hour 0 prints as 12 in the 12-hour form.
  EXPECT_EQ(rtl::TimeToStr(0, Us()), "12:00:00 AM");
}

TEST(RtlDateText, ParsingFollowsTheShortDateFormat) {
  rtl::TFormatSettings de = German();
  // Fields are read in ShortDateFormat's order, separated by DateSeparator.
  EXPECT_EQ(rtl::StrToDate("06.09.2016", de), rtl::EncodeDate(2016, 9, 6));
  EXPECT_EQ(rtl::StrToDate("9/6/2016", Us()), rtl::EncodeDate(2016, 9, 6));
  EXPECT_EQ(rtl::StrToTime("14:05", de), rtl::EncodeTime(14, 5, 0, 0));
  EXPECT_EQ(rtl::StrToTime("2:05:09 PM", Us()), rtl::EncodeTime(14, 5, 9, 0));
  // "12:00 AM" is midnight, serial 0.
  EXPECT_EQ(rtl::StrToTime("12:00 AM", Us()), 0);
  EXPECT_EQ(rtl::StrToDateTime("06.09.2016 12:00:00", de), rtl::EncodeDate(2016, 9, 6) + 0.5);
  rtl::TDateTime t = rtl::EncodeDateTime(2016, 9, 6, 14, 5, 9, 0);
  // t has no milliseconds because neither long time format prints them, so the text round trip
  // gives back t exactly.
  for (const auto& fs : {Us(), de}) {
    EXPECT_EQ(rtl::StrToDateTime(rtl::DateTimeToStr(t, fs), fs), t);
  }
  // A two-digit year falls within the window around the current year.
  auto instant = std::chrono::system_clock::time_point(std::chrono::seconds(1473163200));  // 2016
  rtl::SetTimeSource([instant] { return instant; });
  // With 2016 as the current year, "16" becomes 2016 but "70" becomes 1970.
  EXPECT_EQ(rtl::StrToDate("06.09.16", de), rtl::EncodeDate(2016, 9, 6));
  EXPECT_EQ(rtl::StrToDate("06.09.70", de), rtl::EncodeDate(1970, 9, 6));
  EXPECT_EQ(rtl::StrToDate("06.09", de), rtl::EncodeDate(2016, 9, 6));  // this year
  rtl::SetTimeSource(nullptr);

  // The rejected dates have the wrong separators and field order, a February 31, trailing text, an
  // empty string, and an empty field.
  const char* badDates[] = {"2016-09-06", "31.02.2016", "06.09.2016x", "", "06..2016"};
  for (const char* text : badDates) {
    EXPECT_THROW(rtl::StrToDate(text, de), rtl::EConvertError) << text;
  }
  EXPECT_EQ(rtl::StrToTime("14", de), rtl::EncodeTime(14, 0, 0, 0));  // a bare hour
  // 25, 60 and a bare 24 are out of range, an hour of 13 cannot take PM, and a missing minute
  // after ':' is rejected.
  const char* badTimes[] = {"25:00", "12:60", "24", "13:00 PM", "ab", "14:"};
  for (const char* text : badTimes) {
    EXPECT_THROW(rtl::StrToTime(text, Us()), rtl::EConvertError) << text;
  }
  try {
    rtl::StrToDate("2016-09-06", Us());
  } catch (const rtl::EConvertError& e) {
    // The message quotes the input text as it was given.
    EXPECT_EQ(e.Message(), "'2016-09-06' is not a valid date");
  }
}

}  // namespace
