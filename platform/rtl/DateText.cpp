/*
 * Formats TDateTime values by a pattern of letter runs and parses text back into dates and times,
 * both driven by a TFormatSettings. DateFormatter decodes the value once into Parts; Run then
 * walks the pattern, copying quoted text and handing each run of equal letters to PutField. The
 * letters 't', 'c' and five or more 'd' expand into the settings' own patterns by one recursive
 * Run at depth 1, which does not expand them again. Scanner reads numbers, separators and AM/PM
 * words from a position that only moves forward, and Date and Time encode what they read. The Try
 * functions answer false on bad text, and the Str functions throw EConvertError through Invalid.
 */
#include "rtl/DateText.h"

#include <cctype>
#include <cmath>

#include "rtl/CodePage.h"
#include "rtl/Exception.h"

namespace rtl {

namespace {

// toupper needs a value representable as unsigned char, hence the cast; it is used only to group
// pattern letters.
char Up(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  // An empty word never matches, nor does a word running past the end of the text.
  if (word.empty() || at + word.size() > text.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    // Compares through the 1252 case mapping, so AM/PM words of a locale match in either case,
    // accented letters included.
    if (AnsiUpperChar(text[at + k]) != AnsiUpperChar(word[k])) return false;
  }
  return true;
}

std::string Pad(int value, int width) {
  std::string s = std::to_string(value);
  // Only zero-fills and never cuts: Pad(7, 3) is "007", and Pad(2024, 2) stays "2024".
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

struct Parts {
  // Weekday indexes the day-name arrays less one, so it is taken as 1 to 7.
  int Year, Month, Day, Hour, Min, Sec, MSec, Weekday;
};

class DateFormatter {
 public:
  DateFormatter(TDateTime value, const TFormatSettings& fs) : FFs(fs) {
    DecodeDate(value, FP.Year, FP.Month, FP.Day);
    DecodeTime(value, FP.Hour, FP.Min, FP.Sec, FP.MSec);
    FP.Weekday = DayOfWeek(value);
    // Only 'c' reads this, to leave out the time of a value at midnight.
    FHasTime = FP.Hour != 0 || FP.Min != 0 || FP.Sec != 0 || FP.MSec != 0;
  }

  std::string Run(std::string_view format, int depth = 0) {
    // A 12-hour clock applies when the pattern holds an AM/PM token anywhere.
    const bool twelve = HasAmPm(format);
    std::string out;
    size_t i = 0;
    bool lastWasHour = false;
    while (i < format.size()) {
      const char c = format[i];
      const char u = Up(c);
      // Quoted text is copied without its quotes; an unclosed quote runs to the end of the
      // pattern, and i then passes the end, which ends the loop.
      if (u == '\'' || u == '"') {
        size_t end = format.find(c, i + 1);
        if (end == std::string_view::npos) end = format.size();
        out += format.substr(i + 1, end - i - 1);
        i = end + 1;
        continue;
      }
      size_t run = 1;
      while (i + run < format.size() && Up(format[i + run]) == u) ++run;
      // PutField may take fewer letters than the run holds; the rest start a new field on the next
      // pass.
      run = PutField(format, i, run, depth, twelve, lastWasHour, out);
      // Blanks and separators between "h" and "m" keep "m" meaning minutes.
      if (u == 'H') {
        lastWasHour = true;
      } else if (u != ' ' && u != ':' && u != '.') {
        lastWasHour = false;
      }
      i += run;
    }
    return out;
  }

 private:
  // Writes what the run of `run` equal letters at format[i] stands for (a
  // letter no field has stands for itself); gives how many of the letters it
  // took. afterHour: an hour came last, so "m" and "mm" are minutes.
  size_t PutField(std::string_view format, size_t i, size_t run, int depth, bool twelve,
                  bool afterHour, std::string& out) {
    const char c = format[i];
    switch (Up(c)) {
      case 'D':
        return PutDay(run, depth, out);
      case 'M':
        return PutMonth(run, afterHour, out);
      case 'Y':
        // Runs of 1 or 2 give the year modulo 100, e.g. 2005 as "05"; longer runs are all consumed
        // and give four digits.
        out += run <= 2 ? Pad(FP.Year % 100, 2) : Pad(FP.Year, 4);
        return run;
      case 'H': {
        int h = FP.Hour;
        // Maps 0 to 12, 13 to 1 and 12 to 12.
        if (twelve) h = h % 12 == 0 ? 12 : h % 12;
        // Runs longer than 2 are split, so "hhh" gives a padded hour and then an unpadded one.
        return PutNumber(h, std::min<size_t>(run, 2), out);
      }
      case 'N':
        return PutNumber(FP.Min, std::min<size_t>(run, 2), out);
      case 'S':
        return PutNumber(FP.Sec, std::min<size_t>(run, 2), out);
      case 'Z':
        if (run >= 3) {
          out += Pad(FP.MSec, 3);
          return 3;
        }
        // A run of 1 or 2 consumes one letter, so "zz" prints the milliseconds twice: 5 ms gives
        // "55".
        out += std::to_string(FP.MSec);
        return 1;
      case 'T':
        run = std::min<size_t>(run, 2);
        // Inside a settings pattern (depth 1) 't' writes nothing but is still consumed.
        if (depth == 0) out += Run(run == 1 ? FFs.ShortTimeFormat : FFs.LongTimeFormat, 1);
        return run;
      case 'C':
        if (depth == 0) {
          out += Run(FFs.ShortDateFormat, 1);
          // Consumes one letter, so "cc" writes the whole value twice.
          if (FHasTime) out += ' ' + Run(FFs.LongTimeFormat, 1);
        }
        return 1;
      case 'A':
        return PutAmPm(format, i, out);
      case '/':
        // The pattern holds '/' and ':' as fixed marks; the settings decide what is printed.
        out += FFs.DateSeparator;
        return 1;
      case ':':
        out += FFs.TimeSeparator;
        return 1;
      default:
        // Any character that is not a field letter, including letters such as 'x', is copied as it
        // is.
        out += c;
        return 1;
    }
  }

  // Value unpadded for a run of 1, else padded to two digits.
  static size_t PutNumber(int Value, size_t run, std::string& out) {
    out += run == 1 ? std::to_string(Value) : Pad(Value, 2);
    return run;
  }

  // "d" to "dd": the day; "ddd", "dddd": its short and long name; "ddddd",
  // "dddddd" (and longer): the short and long date format, not within one.
  size_t PutDay(size_t run, int depth, std::string& out) {
    if (run <= 2)
      PutNumber(FP.Day, run, out);
    else if (run == 3)
      out += FFs.ShortDayNames[FP.Weekday - 1];
    else if (run == 4)
      out += FFs.LongDayNames[FP.Weekday - 1];
    else if (depth == 0)
      out += Run(run == 5 ? FFs.ShortDateFormat : FFs.LongDateFormat, 1);
    // At most six letters are taken: "ddddddd" gives the long date and then the day number. At
    // depth 1 runs of five or more write nothing.
    return std::min<size_t>(run, 6);
  }

  // "m" to "mmmm": the month, padded, its short and long name; right after
  // an hour "m" and "mm" are the minutes.
  size_t PutMonth(size_t run, bool afterHour, std::string& out) {
    // The hour test comes first, so "hh:mm" gives minutes, while "mmm" after an hour is still the
    // month name.
    if (afterHour && run <= 2) return PutNumber(FP.Min, run, out);
    if (run <= 2) return PutNumber(FP.Month, run, out);
    if (run == 3) {
      out += FFs.ShortMonthNames[FP.Month - 1];
      return 3;
    }
    out += FFs.LongMonthNames[FP.Month - 1];
    // Runs of four or more take four, so "mmmmm" gives the long name followed by the month number.
    return 4;
  }

  // "ampm": the settings' words; "am/pm" and "a/p": the pattern's own
  // letters for the half of the day; any other "a" stands for itself.
  size_t PutAmPm(std::string_view format, size_t i, std::string& out) {
    if (StartsWithNoCase(format, i, "AMPM")) {
      out += FP.Hour < 12 ? FFs.TimeAMString : FFs.TimePMString;
      return 4;
    }
    if (StartsWithNoCase(format, i, "AM/PM")) {
      // Copies the pattern's own letters, so "AM/pm" prints "AM" before noon and "pm" after.
      out += FP.Hour < 12 ? format.substr(i, 2) : format.substr(i + 3, 2);
      return 5;
    }
    if (StartsWithNoCase(format, i, "A/P")) {
      out += FP.Hour < 12 ? format[i] : format[i + 2];
      return 3;
    }
    out += format[i];
    return 1;
  }

  // Quoted text is skipped, so a quoted "am/pm" does not switch the hours to a 12-hour clock.
  static bool HasAmPm(std::string_view format) {
    char quote = 0;
    for (size_t i = 0; i < format.size(); ++i) {
      char c = format[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (StartsWithNoCase(format, i, "AMPM") || StartsWithNoCase(format, i, "AM/PM") ||
                 StartsWithNoCase(format, i, "A/P")) {
        return true;
      }
    }
    return false;
  }

  // Held by reference: the formatter lives only for one FormatDateTime call.
  const TFormatSettings& FFs;
  Parts FP{};
  bool FHasTime = false;
};

// --- parsing -------------------------------------------------------------

class Scanner {
 public:
  // FPos starts at 0 and never moves back, so a failed read can leave it partway through the text.
  Scanner(std::string_view text, const TFormatSettings& fs) : FText(text), FFs(fs) {}

  // Only spaces count as blanks.
  void SkipBlanks() {
    while (FPos < FText.size() && FText[FPos] == ' ') ++FPos;
  }
  bool AtEnd() {
    SkipBlanks();
    // Trailing blanks are skipped, so "1/2/2024  " still ends cleanly.
    return FPos >= FText.size();
  }
  // No blanks are skipped before c, but Number skips them after it: "1/ 2/2024" reads, "1 /2/2024"
  // does not.
  bool Char(char c) {
    if (FPos < FText.size() && FText[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }
  // Up to `maxDigits` digits; false when there is none.
  bool Number(int& value, int& digits, int maxDigits = 9) {
    SkipBlanks();
    value = 0;
    digits = 0;
    while (FPos < FText.size() && digits < maxDigits &&
           std::isdigit(static_cast<unsigned char>(FText[FPos]))) {
      // At most nine digits, which always fit in an int; Time asks for two, so "123" leaves "3"
      // behind and AtEnd then fails.
      value = value * 10 + (FText[FPos++] - '0');
      ++digits;
    }
    return digits > 0;
  }
  bool Word(std::string_view word) {
    SkipBlanks();
    if (!StartsWithNoCase(FText, FPos, word)) return false;
    FPos += word.size();
    return true;
  }

  bool Date(TDateTime& result) {
    // The order of day, month and year follows the short date format.
    std::string order;
    for (char c : FFs.ShortDateFormat) {
      char u = Up(c);
      // Keeps the first D, M and Y in their order: "dd/MM/yyyy" gives "DMY". A format lacking any
      // of the three falls back to "MDY".
      if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
    }
    if (order.size() != 3) order = "MDY";
    int n[3] = {0, 0, 0};
    int len[3] = {0, 0, 0};
    if (!Number(n[0], len[0])) return false;
    if (!Char(FFs.DateSeparator)) return false;
    if (!Number(n[1], len[1])) return false;
    int count = 2;
    if (Char(FFs.DateSeparator)) {
      if (!Number(n[2], len[2])) return false;
      count = 3;
    }
    int year = 0, month = 0, day = 0, yearDigits = 0;
    if (count == 3) {
      for (int k = 0; k < 3; ++k) {
        // The year keeps its digit count, so "024" counts as three digits and is not windowed.
        if (order[k] == 'Y') year = n[k], yearDigits = len[k];
        if (order[k] == 'M') month = n[k];
        if (order[k] == 'D') day = n[k];
      }
    } else {
      // Two numbers: day and month in the order of the format, this year.
      bool monthFirst = order.find('M') < order.find('D');
      month = monthFirst ? n[0] : n[1];
      day = monthFirst ? n[1] : n[0];
      int dummyMonth, dummyDay;
      DecodeDate(rtl::Date(), year, dummyMonth, dummyDay);
      // Marks the current year as full, so the window below leaves it alone.
      yearDigits = 4;
    }
    if (yearDigits <= 2) {
      int cy, cm, cd;
      DecodeDate(rtl::Date(), cy, cm, cd);
      int century = cy - cy % 100;
      if (FFs.TwoDigitYearCenturyWindow > 0) {
        int threshold = cy - FFs.TwoDigitYearCenturyWindow;
        year += threshold - threshold % 100;
        // With the current year 2024 and a window of 50, the threshold is 1974: 30 gives 1930,
        // which is below it, so 2030; 80 gives 1980. Without a window the current century is
        // added.
        if (year < threshold) year += 100;
      } else {
        year += century;
      }
    }
    // Whether month and day are in range is left to TryEncodeDate.
    return TryEncodeDate(year, month, day, result);
  }

  bool Time(TDateTime& result) {
    int hour = 0, min = 0, sec = 0, msec = 0, digits = 0;
    if (!Number(hour, digits, 2)) return false;
    // A bare hour ("14") is a time too, as the platform's parser has it.
    if (Char(FFs.TimeSeparator)) {
      if (!Number(min, digits, 2)) return false;
      if (Char(FFs.TimeSeparator)) {
        if (!Number(sec, digits, 2)) return false;
        // '.' is always taken before milliseconds, and the decimal separator is taken as well when
        // it differs.
        if (Char('.') || (FFs.DecimalSeparator != '.' && Char(FFs.DecimalSeparator))) {
          if (!Number(msec, digits, 3)) return false;
        }
      }
    }
    int ampm = AmPm();
    if (ampm != 0) {
      // With AM/PM only 1..12 is valid; 12 AM becomes 0, 1 PM becomes 13, and 12 PM stays 12.
      if (hour < 1 || hour > 12) return false;
      if (ampm == 1 && hour == 12) hour = 0;
      if (ampm == 2 && hour < 12) hour += 12;
    }
    return TryEncodeTime(hour, min, sec, msec, result);
  }

 private:
  // 0 none, 1 AM, 2 PM.
  int AmPm() {
    // The settings' words are tried before the English ones.
    if (!FFs.TimeAMString.empty() && Word(FFs.TimeAMString)) return 1;
    if (!FFs.TimePMString.empty() && Word(FFs.TimePMString)) return 2;
    if (Word("AM")) return 1;
    if (Word("PM")) return 2;
    return 0;
  }

  std::string_view FText;
  const TFormatSettings& FFs;
  size_t FPos = 0;
};

[[noreturn]] void Invalid(std::string_view text, const char* what) {
  // The message quotes the whole input text.
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& fs) {
  return DateFormatter(value, fs).Run(format);
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
  return FormatDateTime(format, value, FormatSettings());
}

std::string DateToStr(TDateTime value, const TFormatSettings& fs) {
  // "ddddd" writes the short date format, "tt" below the long time format, and "c" both.
  return FormatDateTime("ddddd", value, fs);
}
std::string DateToStr(TDateTime value) { return DateToStr(value, FormatSettings()); }
std::string TimeToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime("tt", value, fs);
}
std::string TimeToStr(TDateTime value) { return TimeToStr(value, FormatSettings()); }
std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime("c", value, fs);
}
std::string DateTimeToStr(TDateTime value) { return DateTimeToStr(value, FormatSettings()); }

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  Scanner s(text, fs);
  TDateTime date;
  // Anything but blanks after the date makes the whole text invalid.
  if (!s.Date(date) || !s.AtEnd()) return false;
  value = date;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  Scanner s(text, fs);
  TDateTime time;
  if (!s.Time(time) || !s.AtEnd()) return false;
  value = time;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  Scanner s(text, fs);
  TDateTime date;
  // A failed Date may already have moved s past digits and separators, so the time alone is read
  // by a second Scanner from the start.
  if (!s.Date(date)) {
    // A time alone is a date-time on day 0.
    Scanner t(text, fs);
    TDateTime time;
    if (!t.Time(time) || !t.AtEnd()) return false;
    value = time;
    return true;
  }
  TDateTime time = 0;
  // The time is optional after a date, but once present it must end the text.
  if (!s.AtEnd() && (!s.Time(time) || !s.AtEnd())) return false;
  // For a date before day 0 the time is subtracted: day -1 at 06:00 gives -1 - 0.25 = -1.25.
  value = date >= 0 ? date + time : date - time;
  return true;
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& fs) {
  TDateTime value;
  // Invalid throws, so value is only returned once it has been filled in.
  if (!TryStrToDate(text, value, fs)) Invalid(text, "date");
  return value;
}
TDateTime StrToDate(std::string_view text) { return StrToDate(text, FormatSettings()); }

TDateTime StrToTime(std::string_view text, const TFormatSettings& fs) {
  TDateTime value;
  if (!TryStrToTime(text, value, fs)) Invalid(text, "time");
  return value;
}
TDateTime StrToTime(std::string_view text) { return StrToTime(text, FormatSettings()); }

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& fs) {
  TDateTime value;
  if (!TryStrToDateTime(text, value, fs)) Invalid(text, "date and time");
  return value;
}
TDateTime StrToDateTime(std::string_view text) { return StrToDateTime(text, FormatSettings()); }

}  // namespace rtl
