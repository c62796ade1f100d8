/*
 * Splits a date format string once into keyword tokens and literal-text tokens. It then walks
 * those tokens to read text into a date-time (ToDate), to write a date-time as text (ToString), to
 * bound the written length, and to choose the date, time or date-time type. The keyword scan needs
 * the longest keyword length, so CreateDateFormatKeywordLength must run before any TDateFormater
 * is built, and FreeDateFormatKeywordLength clears it again. Reading moves a fixed-width cursor
 * over the input. Writing works from one split of the date-time into its parts.
 */
#include "foundation/value/VEXDateFormat.h"

#include <algorithm>
#include <cmath>

#include "foundation/VEXExcept.h"
#include "foundation/VEXStartup.h"
#include "rtl/CodePage.h"
#include "rtl/FormatSettings.h"
#include "rtl/NumberText.h"

namespace vex {

// Each keyword's position is its TDateFormatType value. The constructor gets that value back from
// the distance between the found entry and the table's start.
const std::array<std::string_view, dfText> DateFormatKeywords = {
    "YYYY", "YY", "YEAR", "Q",    "MONTH", "MON", "MM",  "M", "RM", "DDD", "DD", "DAY", "DY",
    "DW",   "D",  "HH12", "HH24", "HH",    "H12", "H24", "H", "NN", "N",   "SS", "S",   "AMPM"};

namespace {
// Shared by every formatter in the process; a zero tells MaxDateFormatKeywordLength that start-up
// has not run yet.
constinit int32_t gMaxKeywordLength = 0;  // 0: not worked out
}  // namespace

int32_t MaxDateFormatKeywordLength() {
  if (gMaxKeywordLength == 0) RaiseEngineNotStarted("The date-format keyword table");
  return gMaxKeywordLength;
}

void CreateDateFormatKeywordLength() {
  // Computed from the table rather than written down, so that a keyword added
  // later cannot be missed by the scan's look-ahead.
  size_t longest = 0;
  // With the table as it stands this gives 5, the length of "MONTH".
  for (auto keyword : DateFormatKeywords) longest = std::max(longest, keyword.size());
  gMaxKeywordLength = static_cast<int32_t>(longest);
}

void FreeDateFormatKeywordLength() noexcept { gMaxKeywordLength = 0; }

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Relies on the enum order: every value from dfYYYY to dfD is a date part and every value from
// dfHH12 to dfAMPM a time part, so dfText is neither.
bool IsDateToken(TDateFormatType t) { return t <= dfD; }
bool IsTimeToken(TDateFormatType t) { return t >= dfHH12 && t <= dfAMPM; }

// Splits a date-time into its day and its milliseconds of the day with one
// rounding, so that 23:59:59.9996 becomes the next midnight and not 24:00:00 of
// the same day.
struct DateParts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  int DayOfYear = 0, DayOfWeek = 0;  // DayOfWeek 1 = Sunday ... 7 = Saturday
};

DateParts Split(rtl::TDateTime dt) {
  DateParts p;
  double whole = std::trunc(dt);
  int64_t ms = std::llround(std::fabs(dt - whole) * kMsPerDay);
  // Rounding the fraction to whole milliseconds can reach a full day. For example, dt =
  // 5.99999999999 gives llround(86399999.9999) = 86400000, so ms becomes 0 and the day becomes 6.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    whole += 1;
  }
  rtl::DecodeDate(whole, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  // For a year of 0 or less, DayOfYear and DayOfWeek stay 0, and ToString then writes no day name.
  if (p.Year > 0) {
    p.DayOfYear = static_cast<int>(whole - rtl::EncodeDate(p.Year, 1, 1)) + 1;
    p.DayOfWeek = rtl::DayOfWeek(whole);
  }
  return p;
}

std::string Padded(int value, int width) {
  std::string digits = std::to_string(value);
  // Only pads and never cuts: Padded(7, 2) gives "07" and Padded(12345, 4) gives "12345".
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

std::string Roman(int month) {
  static const std::array<const char*, 12> numerals = {"I",   "II",   "III", "IV", "V",  "VI",
                                                       "VII", "VIII", "IX",  "X",  "XI", "XII"};
  return month >= 1 && month <= 12 ? numerals[month - 1] : "";
}

template <size_t N>
int32_t LongestName(const std::array<std::string, N>& names) {
  size_t longest = 0;
  for (const auto& name : names) longest = std::max(longest, name.size());
  return static_cast<int32_t>(longest);
}

// Reads a number from the input as the parser of the platform does: anything
// that is not one raises its conversion error.
class InputReader {
 public:
  explicit InputReader(std::string_view text) : FText(text) {}

  std::string_view Take(size_t count) {
    // Near the end of the input this returns fewer characters, and none once past the end, but it
    // still advances by count. Later fields therefore stay lined up with the format, not with the
    // input.
    std::string_view part = FPos < FText.size() ? FText.substr(FPos, count) : std::string_view{};
    FPos += count;
    return part;
  }
  int Number(size_t count) { return rtl::StrToInt(Take(count)); }
  // One digit when the character after it is not a digit (or there is none), else two.
  int OneOrTwoDigits() {
    // At "7:30" it reads one digit and at "12:30" two; only the second character is checked.
    bool two = FPos + 1 < FText.size() && FText[FPos + 1] >= '0' && FText[FPos + 1] <= '9';
    return Number(two ? 2 : 1);
  }
  void Skip(size_t count) { FPos += count; }

 private:
  std::string_view FText;
  size_t FPos = 0;
};

}  // namespace

TDateFormater::TDateFormater(std::string_view dateFormat) {
  const size_t n = dateFormat.size();
  const size_t maxKeyword = static_cast<size_t>(MaxDateFormatKeywordLength());
  size_t i = 0, start = 0;
  char quote = 0;
  // evenEmpty lets a closing quote push an empty literal, so '' in a format gives a dfText token
  // with empty text.
  auto flushText = [&](size_t end, bool evenEmpty) {
    if (end > start || evenEmpty)
      FDateFormat.push_back({dfText, std::string(dateFormat.substr(start, end - start))});
  };
  while (i < n) {
    char c = dateFormat[i];
    // Inside quotes every character up to the matching quote is literal, keywords included; the
    // other kind of quote does not close it.
    if (quote != 0) {
      if (c == quote) {
        flushText(i, true);
        quote = 0;
        start = i + 1;
      }
      ++i;
      continue;
    }
    if (c == '\'' || c == '"') {
      flushText(i, false);
      quote = c;
      start = ++i;
      continue;
    }
    bool matched = false;
    // Tries the longest length first, so "MONTH" wins over "MON" and "DDD" over "DD". For example,
    // 'YYYY-MM-DD' gives YYYY, '-', MM, '-', DD.
    for (size_t len = std::min(maxKeyword, n - i); len >= 1 && !matched; --len) {
      std::string candidate = rtl::UpperCase(dateFormat.substr(i, len));
      auto hit = std::find(DateFormatKeywords.begin(), DateFormatKeywords.end(), candidate);
      if (hit == DateFormatKeywords.end()) continue;
      flushText(i, false);
      FDateFormat.push_back({static_cast<TDateFormatType>(hit - DateFormatKeywords.begin()),
                             std::string(dateFormat.substr(i, len))});
      i += len;
      start = i;
      matched = true;
    }
    // An unmatched character stays in the pending literal because start is not moved; it is
    // flushed by the next keyword, quote or end of the format.
    if (!matched) ++i;
  }
  // Text after a quote that is never closed is left out.
  if (quote == 0) flushText(n, false);
}

rtl::TDateTime TDateFormater::ToDate(std::string_view str) const {
  InputReader in(str);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  enum { NoMeridiem, Am, Pm } meridiem = NoMeridiem;
  for (const auto& token : FDateFormat) {
    switch (token.TokenType) {
      case dfYYYY:
      case dfYEAR:
        // Every numeric field reads a fixed width, so the input must line up with the format
        // column by column.
        year = in.Number(4);
        break;
      case dfYY: {
        int yy = in.Number(2);
        // Two-digit years turn over at 30: "29" gives 2029 and "30" gives 1930.
        year = yy < 30 ? yy + 2000 : yy + 1900;
        break;
      }
      case dfQ:
        // Takes the quarter's first month, so Q = 2 gives April (3·2 − 2 = 4).
        month = 3 * in.Number(1) - 2;
        break;
      case dfMM:
        month = in.Number(2);
        break;
      case dfM:
        month = in.OneOrTwoDigits();
        break;
      case dfDD:
        day = in.Number(2);
        break;
      case dfD:
        day = in.OneOrTwoDigits();
        break;
      case dfHH24:
        hour = in.Number(2);
        break;
      case dfHH12:
      case dfHH:
      case dfH12:
      case dfH24:
      case dfH:
        hour = in.OneOrTwoDigits();
        break;
      case dfNN:
        minute = in.Number(2);
        break;
      case dfN:
        minute = in.OneOrTwoDigits();
        break;
      case dfSS:
        second = in.Number(2);
        break;
      case dfS:
        second = in.OneOrTwoDigits();
        break;
      case dfAMPM: {
        std::string word(in.Take(2));
        std::string upper = rtl::UpperCase(word);
        if (upper == "PM")
          meridiem = Pm;
        else if (upper == "AM")
          meridiem = Am;
        else
          throw EVEXException(30129, "AM/PM word expected, but '%s' found", word);
        break;
      }
      default:  // literal text, and names the parser does not read
        // Skips as many input characters as the token had in the format. A MONTH token therefore
        // skips five characters whatever month name the input holds.
        in.Skip(token.Text.size());
        break;
    }
  }
  // The AM/PM word applies to the hour wherever the two stand in the format, and
  // 12 AM is midnight, 12 PM noon.
  if (meridiem != NoMeridiem) {
    // For example, 12 AM gives hour 0, 12 PM gives 12 and 3 PM gives 15.
    if (hour == 12) hour = 0;
    if (meridiem == Pm) hour += 12;
  }
  // Without a full date only the time is encoded, so the result's day part is 0.
  if (year == 0 || month == 0 || day == 0) return rtl::EncodeTime(hour, minute, second, 0);
  return rtl::EncodeDateTime(year, month, day, hour, minute, second, 0);
}

std::string TDateFormater::ToString(rtl::TDateTime dt) const {
  const rtl::TFormatSettings& fs = rtl::FormatSettings();
  // Split runs once so that every token sees the same rounded parts.
  DateParts p = Split(dt);
  std::string out;
  for (const auto& token : FDateFormat) {
    switch (token.TokenType) {
      case dfYYYY:
      case dfYEAR:
        out += Padded(p.Year, 4);
        break;
      case dfYY:
        out += Padded(p.Year % 100, 2);
        break;
      case dfQ:
        // Month 5 gives (5 − 1) / 3 + 1 = quarter 2.
        out += std::to_string((p.Month - 1) / 3 + 1);
        break;
      case dfMONTH:
        if (p.Month > 0) out += fs.LongMonthNames[p.Month - 1];
        break;
      case dfMON:
        if (p.Month > 0) out += fs.ShortMonthNames[p.Month - 1];
        break;
      case dfMM:
        out += Padded(p.Month, 2);
        break;
      case dfM:
        out += std::to_string(p.Month);
        break;
      case dfRM:
        out += Roman(p.Month);
        break;
      case dfDDD:
        if (p.DayOfWeek > 0) out += fs.ShortDayNames[p.DayOfWeek - 1];
        break;
      case dfDAY:
        if (p.DayOfWeek > 0) out += fs.LongDayNames[p.DayOfWeek - 1];
        break;
      case dfDD:
        out += Padded(p.Day, 2);
        break;
      case dfD:
        out += std::to_string(p.Day);
        break;
      case dfDY:
        out += std::to_string(p.DayOfYear);
        break;
      case dfDW:
        // DayOfWeek counts Sunday as 1, so Monday (2) gives (2 + 5) % 7 + 1 = 1 and Sunday (1)
        // gives 7.
        out += std::to_string((p.DayOfWeek + 5) % 7 + 1);
        break;  // Monday first
      case dfHH12:
      case dfHH:
        // Hour 15 gives "03".
        out += Padded(p.Hour % 12, 2);
        break;
      case dfH12:
      case dfH:
        out += std::to_string(p.Hour % 12);
        break;
      case dfHH24:
        out += Padded(p.Hour, 2);
        break;
      case dfH24:
        out += std::to_string(p.Hour);
        break;
      case dfNN:
        out += Padded(p.Minute, 2);
        break;
      case dfN:
        out += std::to_string(p.Minute);
        break;
      case dfSS:
        out += Padded(p.Second, 2);
        break;
      case dfS:
        out += std::to_string(p.Second);
        break;
      case dfAMPM:
        // Hours 12 to 23 count as PM.
        out += p.Hour > 11 ? "PM" : "AM";
        break;
      case dfText:
        out += token.Text;
        break;
    }
  }
  return out;
}

int32_t TDateFormater::GetStringMaxSize() const {
  // Names are sized by the longest one of the active locale (a French short
  // month has five letters, a Spanish long month ten), never below the English
  // sizes, so that a column sized by this holds every formatted date.
  const rtl::TFormatSettings& fs = rtl::FormatSettings();
  int32_t size = 0;
  for (const auto& token : FDateFormat) {
    switch (token.TokenType) {
      case dfYYYY:
      case dfYEAR:
      case dfRM:
        // Four covers a four-digit year and the longest month numeral, "VIII".
        size += 4;
        break;
      case dfQ:
        size += 1;
        break;
      case dfMONTH:
        size += std::max(9, LongestName(fs.LongMonthNames));
        break;
      case dfMON:
        size += std::max(3, LongestName(fs.ShortMonthNames));
        break;
      case dfDDD:
        size += std::max(3, LongestName(fs.ShortDayNames));
        break;
      case dfDY:
        size += 3;
        break;
      case dfDAY:
        size += std::max(12, LongestName(fs.LongDayNames));
        break;
      case dfText:
        size += static_cast<int32_t>(token.Text.size());
        break;
      default:
        // Two characters for every other numeric field and for AMPM. For example, 'YYYY-MM-DD'
        // sizes 4 + 1 + 2 + 1 + 2 = 10.
        size += 2;
        break;
    }
  }
  return size;
}

TVEXAdvancedFieldType TDateFormater::GetDataType() const {
  bool hasDate = false, hasTime = false;
  for (const auto& token : FDateFormat) {
    hasDate = hasDate || IsDateToken(token.TokenType);
    hasTime = hasTime || IsTimeToken(token.TokenType);
  }
  if (hasDate && !hasTime) return aftDate;
  if (hasTime && !hasDate) return aftTime;
  // A format with neither kind of token, such as pure literal text, also lands here.
  return aftDateTime;
}

std::string TDateFormater::DebugGetTotenList() const {
  std::string out;
  int number = 0;
  for (const auto& token : FDateFormat) {
    std::string_view name =
        token.TokenType == dfText ? std::string_view("Text") : DateFormatKeywords[token.TokenType];
    out += std::to_string(++number);
    out += " <df";
    out += name;
    out += "> = '";
    out += token.Text;
    out += "'\r\n";
  }
  return out;
}

}  // namespace vex
