/*
 * Runs the text of a logic-test file. Parse cuts the lines into records, each a header word such
 * as statement, query, database, param, loop or halt, plus its text. RunText walks the records
 * with a Session, which owns the file's own database and the parameter values set so far, and
 * records a Failure wherever an Outcome differs from what the record expects. Loops bind names
 * that Substitute puts into the records inside them, and halt stops every level. The in-memory
 * tables a file adds are dropped when it ends; RunFile also checks the database files left behind,
 * and ExtractSql reuses the parser.
 */
#include "SqlLogicRunner.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "components/VEXDatabase.h"
#include "components/VEXEngineError.h"
#include "components/VEXEngineState.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "foundation/VEXExcept.h"
#include "rtl/CodePage.h"
#include "rtl/DateTime.h"
#include "support/LeftDatabaseFiles.h"
#include "support/NewDatabaseFile.h"
#include "support/ScratchDir.h"

namespace sqllogic {
namespace {

using Row = std::vector<std::string>;

// Strips only blanks, tabs and carriage returns, not newlines; a line of nothing else gives the
// empty string.
std::string Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return "";
  const size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> words;
  std::istringstream in{std::string(s)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The loop runs while at <= size, so a text ending in a newline yields a last empty line: "a\n"
// gives {"a", ""}, and the empty text gives {""}. A trailing carriage return is cut, so CRLF files
// read like LF ones.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == text.size()) break;
    at = end + 1;
  }
  return lines;
}

// ASCII-only upper-casing; parameter names are stored and looked up through it, so their case does
// not matter. Other bytes pass unchanged.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// One paragraph of a file: its header words, the SQL and, for a query, the
// expected lines.
struct Record {
  // The 1-based number of the header line; failures report it.
  int Line = 0;
  std::vector<std::string> Header;
  // Filled only when the header has more than three words.
  std::string HeaderRest;  // the header after its third word (an error's message)
  std::string Sql;
  std::vector<std::string> Expected;
  // Set when a "----" line ends the text; a query needs it and a statement must not have it.
  bool HasSeparator = false;
};

// A record starts at the first line that is neither blank nor a # comment. Only loop, statement
// and query records take the lines after their header; any other header is a record of one line,
// and scanning resumes on the next line, so stray text after an unknown header becomes a record of
// its own.
std::vector<Record> Parse(std::string_view Text) {
  std::vector<Record> records;
  const std::vector<std::string> lines = SplitLines(Text);
  size_t i = 0;
  while (i < lines.size()) {
    const std::string line = Trim(lines[i]);
    if (line.empty() || line[0] == '#') {
      ++i;
      continue;
    }
    Record r;
    r.Line = static_cast<int>(i + 1);
    r.Header = Words(line);
    // The message of "statement error CODE message" keeps its blanks.
    if (r.Header.size() > 3) {
      // Finds the end of each of the first three words, each search starting after the previous
      // word, so the rest keeps its inner blanks: in "statement error 30154 SQL token expected,
      // but" the rest starts at "SQL".
      size_t at = 0;
      for (int w = 0; w < 3; ++w) {
        at = line.find(r.Header[w], at) + r.Header[w].size();
      }
      r.HeaderRest = Trim(std::string_view(line).substr(at));
    }
    ++i;
    const std::string& kind = r.Header[0];
    if (kind == "loop") {
      // The value lines run to a blank line.
      for (; i < lines.size() && !Trim(lines[i]).empty(); ++i)
        if (Trim(lines[i])[0] != '#') r.Expected.push_back(Trim(lines[i]));
    } else if (kind == "statement" || kind == "query") {
      // The text runs to a blank line or, for a query, to "----"; comment
      // lines inside it are left out.
      std::string sql;
      for (; i < lines.size() && !Trim(lines[i]).empty(); ++i) {
        if (Trim(lines[i]) == "----") {
          r.HasSeparator = true;
          ++i;
          break;
        }
        // Trim(lines[i]) is not empty here, because the loop condition stops at a blank line, so
        // indexing its first character is in range.
        if (Trim(lines[i])[0] == '#') continue;
        if (!sql.empty()) sql += "\n";
        // SQL lines are kept untrimmed and joined with newlines, so Sql matches what a failure
        // report shows.
        sql += lines[i];
      }
      r.Sql = sql;
      // Expected lines run to the next blank line and are not trimmed, so the tabs and blanks
      // ExpectedRows splits on are kept.
      if (r.HasSeparator) {
        for (; i < lines.size() && !Trim(lines[i]).empty(); ++i) {
          std::string e = lines[i];
          if (!e.empty() && e.back() == '\r') e.pop_back();
          r.Expected.push_back(e);
        }
      }
    }
    records.push_back(std::move(r));
  }
  return records;
}

// The outcome of running one text.
struct Outcome {
  bool Failed = false;
  // The engine's error code; it stays 0 for a std::exception that is not one of the engine's.
  int32_t Code = 0;
  std::string Message;
  // Stays -1 unless ExecSQL ran without an exception.
  int32_t RowsAffected = -1;
  std::vector<Row> Rows;
  std::string TypeError;  // a column whose type does not fit the query's letter
};

std::string OutcomeText(const Outcome& o) {
  // The form that statement failures report, for example "error 30154: SQL token expected, ...".
  if (o.Failed) return "error " + std::to_string(o.Code) + ": " + o.Message;
  return "ok";
}

// The engine's message without the code that EVEXException appends, which it
// right-aligns in five columns (2011 ends the message as " - Native error:  2011").
std::string MessageOf(const std::string& What, int32_t Code) {
  const std::string digits = std::to_string(Code);
  const std::string tail =
      " - Native error: " + std::string(digits.size() < 5 ? 5 - digits.size() : 0, ' ') + digits;
  if (What.size() >= tail.size() && What.compare(What.size() - tail.size(), tail.size(), tail) == 0)
    return What.substr(0, What.size() - tail.size());
  return What;
}

std::string TwoDigits(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

std::string DateText(double v) {
  int y = 0, m = 0, d = 0;
  rtl::DecodeDate(v, y, m, d);
  char b[16];
  // The year is zero-padded to four digits, the month and the day to two.
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
  return b;
}

// The milliseconds appear only when they are not zero: 9 h, 5 min, 7 s gives "09:05:07", and with
// 42 ms it gives "09:05:07.042".
std::string TimeText(double v) {
  int h = 0, mi = 0, s = 0, ms = 0;
  rtl::DecodeTime(v, h, mi, s, ms);
  std::string t = TwoDigits(h) + ":" + TwoDigits(mi) + ":" + TwoDigits(s);
  if (ms != 0) {
    char b[8];
    std::snprintf(b, sizeof b, ".%03d", ms);
    t += b;
  }
  return t;
}

// The value of f as the query's letter Type asks, or nothing when f's type
// does not fit it.
std::optional<std::string> Render(db::TField& f, char Type) {
  const db::TFieldType t = f.DataType();
  auto in = [t](std::initializer_list<db::TFieldType> types) {
    return std::find(types.begin(), types.end(), t) != types.end();
  };
  bool fits = false;
  switch (Type) {
    case 'I':
      fits = in({db::ftSmallint, db::ftInteger, db::ftWord, db::ftAutoInc, db::ftLargeint});
      break;
    case 'R':
      fits = in({db::ftFloat, db::ftCurrency, db::ftBCD, db::ftFMTBcd});
      break;
    case 'T':
      fits = in({db::ftString, db::ftFixedChar, db::ftWideString, db::ftFixedWideChar, db::ftMemo,
                 db::ftWideMemo, db::ftFmtMemo, db::ftGuid});
      break;
    case 'D':
      fits = in({db::ftDate, db::ftTime, db::ftDateTime, db::ftTimeStamp});
      break;
    case 'B':
      fits = t == db::ftBoolean;
      break;
    default:
      break;
  }
  if (!fits) return std::nullopt;
  if (f.IsNull()) return std::string("NULL");
  switch (Type) {
    case 'I':
      return std::to_string(f.AsLargeInt());
    case 'R': {
      char b[64];
      std::snprintf(b, sizeof b, "%.3f", f.AsFloat());
      // Three decimals, with "-0.000" folded into "0.000": a value such as -0.0004 then matches an
      // expected 0.000.
      return std::string(std::string_view(b) == "-0.000" ? "0.000" : b);
    }
    case 'T': {
      // Wide types are read as UTF-16 and the others as Windows-1252; both become UTF-8 to compare
      // with the file's text.
      const std::string s = in({db::ftWideString, db::ftFixedWideChar, db::ftWideMemo})
                                ? rtl::Utf16ToUtf8(f.AsWideString())
                                : rtl::Win1252ToUtf8(f.AsString());
      // An empty string renders as "(empty)", so it differs from NULL and never needs an empty
      // expected line, which would end the record.
      return s.empty() ? std::string("(empty)") : s;
    }
    case 'D': {
      const double v = f.AsDateTime();
      if (t == db::ftDate) return DateText(v);
      if (t == db::ftTime) return TimeText(v);
      return DateText(v) + " " + TimeText(v);
    }
    default:
      // Reached only for 'B': a letter outside IRTDB never fits and has already returned.
      return std::string(f.AsBoolean() ? "true" : "false");
  }
}

// The table is indexed by the enum's value, so its order must follow db::TFieldType's; a value
// past its end is shown as "type N".
std::string TypeName(db::TFieldType t) {
  static const char* const names[] = {
      "Unknown",    "String",     "Smallint",      "Integer",     "Word",         "Boolean",
      "Float",      "Currency",   "BCD",           "Date",        "Time",         "DateTime",
      "Bytes",      "VarBytes",   "AutoInc",       "Blob",        "Memo",         "Graphic",
      "FmtMemo",    "ParadoxOle", "DBaseOle",      "TypedBinary", "Cursor",       "FixedChar",
      "WideString", "Largeint",   "ADT",           "Array",       "Reference",    "DataSet",
      "OraBlob",    "OraClob",    "Variant",       "Interface",   "IDispatch",    "Guid",
      "TimeStamp",  "FMTBcd",     "FixedWideChar", "WideMemo",    "OraTimeStamp", "OraInterval"};
  const size_t i = static_cast<size_t>(t);
  return i < std::size(names) ? names[i] : "type " + std::to_string(i);
}

std::string RowsText(const std::vector<Row>& Rows) {
  std::string text;
  for (const Row& r : Rows) {
    // A row that holds a value with a blank is joined with tabs, which ExpectedRows splits on; for
    // example {"2", "y z"} gives "2\ty z". Other rows are joined with blanks.
    const bool blanks =
        std::any_of(r.begin(), r.end(), [](const std::string& v) { return v.find(' ') != v.npos; });
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) line += (i ? (blanks ? "\t" : " ") : "") + r[i];
    text += "\n    " + line;
  }
  // Each row goes on its own line, indented four blanks after a leading newline, which
  // Failure::Report relies on; no rows gives " (no rows)".
  return Rows.empty() ? " (no rows)" : text;
}

struct Param {
  // The type word of the param record, one of those SetParam accepts.
  std::string Type;
  std::string Value;
};

// The database of one file and the parameter values set so far.
class Session {
 public:
  // Every file gets a new logic.vex in its own folder and starts in "file" mode.
  explicit Session(std::string Folder) : FFolder(std::move(Folder)) {
    FFile = FFolder + "/logic.vex";
    testsupport::CreateDatabaseFile(FFile, {.PageSize = 4096,
                                            .PageCountInExtent = 8,
                                            .MaxSessionCount = 50,
                                            .DatabaseName = "LogicNew"});
    Open("file");
  }
  // Exceptions are swallowed, because this runs in a destructor while RunText is ending.
  ~Session() {
    try {
      Close();
    } catch (...) {  // the report is made already; the folder goes anyway
    }
  }

  // "file", "multiuser" or "memory"; false for another word.
  bool Open(const std::string& Mode) {
    if (Mode != "file" && Mode != "multiuser" && Mode != "memory") return false;
    Close();
    if (Mode == "memory") {
      FName = "MEMORY";
      return true;
    }
    FName = "Logic";
    FDatabase = std::make_unique<vex::TVEXDatabase>(nullptr);
    FDatabase->SetDatabaseName(FName);
    FDatabase->SetDatabaseFileName(FFile);
    FDatabase->SetSilentMode(true);
    FDatabase->SetMultiUser(Mode == "multiuser");
    FDatabase->Open();
    return true;
  }

  // An error text for a parameter record that cannot be used, else empty.
  std::string SetParam(const std::vector<std::string>& Header, const std::string& Rest) {
    if (Header.size() < 3) return "param needs a name and a type";
    static const char* const types[] = {"integer", "largeint", "float",   "text",
                                        "date",    "datetime", "boolean", "null"};
    if (std::find(std::begin(types), std::end(types), Header[2]) == std::end(types))
      return "unknown parameter type '" + Header[2] + "'";
    if (Header[2] != "null" && Header.size() < 4) return "param needs a value";
    FParams[Upper(Header[1])] = Param{Header[2], Header.size() > 3 ? Rest : ""};
    return "";
  }

  // Without WantRows the text is executed and only its affected-row count is kept. With WantRows,
  // Types holds one letter per column and the rows are rendered through Render.
  Outcome Run(const std::string& Sql, bool WantRows, const std::string& Types) {
    Outcome o;
    vex::TVEXQuery q(nullptr);
    try {
      q.SetDatabaseName(FName);
      q.SQL().SetText(rtl::Utf8ToWin1252(Sql));
      // Params are available once the text is set; only names that a param record set are
      // assigned, and the others stay as the query leaves them.
      for (int32_t i = 0; i < q.Params().Count(); ++i) {
        db::TParam* p = q.Params()[i];
        auto found = FParams.find(Upper(p->Name()));
        if (found != FParams.end()) Assign(*p, found->second);
      }
      if (!WantRows) {
        q.ExecSQL();
        o.RowsAffected = q.RowsAffected();
        return o;
      }
      q.Open();
      // Checked before any row is read, so a count mismatch reports no rows.
      if (static_cast<size_t>(q.FieldCount()) != Types.size()) {
        o.TypeError = "the result has " + std::to_string(q.FieldCount()) +
                      " columns, the query gives " + std::to_string(Types.size()) + " types";
        return o;
      }
      // Read as an application does: from the row the open stands on.
      for (; !q.Eof(); q.Next()) {
        Row row;
        for (int32_t i = 0; i < q.FieldCount(); ++i) {
          db::TField* f = q.Fields()[i];
          std::optional<std::string> v = Render(*f, Types[i]);
          if (!v) {
            o.TypeError = "column " + std::to_string(i + 1) + " (" + f->FieldName() + ") is " +
                          TypeName(f->DataType()) + ", the query says " + Types[i];
            return o;
          }
          row.push_back(*v);
        }
        o.Rows.push_back(std::move(row));
      }
      // An empty result still checks the column types.
      if (o.Rows.empty()) {
        for (int32_t i = 0; i < q.FieldCount(); ++i) {
          db::TField* f = q.Fields()[i];
          db::TField& field = *f;
          if (!Render(field, Types[i]).has_value()) {
            o.TypeError = "column " + std::to_string(i + 1) + " (" + f->FieldName() + ") is " +
                          TypeName(f->DataType()) + ", the query says " + Types[i];
            return o;
          }
        }
      }
      // Reached only on success; after an exception the query is left to its destructor.
      q.Close();
    } catch (const vex::EVEXException& e) {
      o.Failed = true;
      o.Code = e.NativeError;
      o.Message = MessageOf(e.what(), e.NativeError);
    } catch (const vex::EVEXEngineError& e) {
      o.Failed = true;
      o.Code = e.ErrorCode();
      o.Message = e.what();
    } catch (const std::exception& e) {
      o.Failed = true;
      o.Message = e.what();
    }
    // Engine messages are in Windows-1252, like the SQL sent at SetText, and are turned into UTF-8
    // to compare with the file's text.
    o.Message = rtl::Win1252ToUtf8(o.Message);
    return o;
  }

 private:
  void Close() {
    // A transaction the records left open is rolled back before the component goes.
    if (FDatabase && FDatabase->InTransaction()) FDatabase->Rollback();
    FDatabase.reset();
  }

  // Each type word has its own if. A bad number makes stoi, stoll or stod throw, and a bad date
  // throws runtime_error; both happen inside Run's try, so the record fails with code 0.
  static void Assign(db::TParam& p, const Param& v) {
    auto date = [&](const std::string& s) {
      int y = 0, m = 0, d = 0, h = 0, mi = 0, sec = 0;
      // "YYYY-MM-DD" gives three fields and a date alone; with "hh:mm" added, five or more fields
      // also add the time, and seconds default to 0.
      const int n = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &m, &d, &h, &mi, &sec);
      if (n < 3) throw std::runtime_error("parameter value '" + s + "' is no date");
      return rtl::EncodeDate(y, m, d) + (n >= 5 ? rtl::EncodeTime(h, mi, sec, 0) : 0.0);
    };
    if (v.Type == "integer") p.SetAsInteger(std::stoi(v.Value));
    if (v.Type == "largeint") p.SetAsLargeInt(std::stoll(v.Value));
    if (v.Type == "float") p.SetAsFloat(std::stod(v.Value));
    if (v.Type == "text") p.SetAsString(rtl::Utf8ToWin1252(v.Value));
    if (v.Type == "date") p.SetAsDate(date(v.Value));
    if (v.Type == "datetime") p.SetAsDateTime(date(v.Value));
    if (v.Type == "boolean") p.SetAsBoolean(v.Value == "true");
    if (v.Type == "null") p.Clear();
  }

  std::string FFolder;
  std::string FFile;
  // The database name queries use: "Logic" for file and multiuser, "MEMORY" in memory mode.
  std::string FName;
  // Null in memory mode and after Close.
  std::unique_ptr<vex::TVEXDatabase> FDatabase;
  // Keyed by the upper-cased parameter name.
  std::map<std::string, Param> FParams;
};

// With one column the whole line is one value, blanks included. Otherwise the line is split on
// tabs if it holds any, else on single blanks: "0 NULL" gives {"0", "NULL"}, and "2\ty z" gives
// {"2", "y z"}. Two separators in a row give an empty value.
std::vector<Row> ExpectedRows(const std::vector<std::string>& Lines, size_t Columns) {
  std::vector<Row> rows;
  for (const std::string& line : Lines) {
    Row row;
    if (Columns <= 1) {
      row.push_back(line);
    } else {
      const char sep = line.find('\t') != std::string::npos ? '\t' : ' ';
      size_t at = 0;
      while (true) {
        const size_t end = line.find(sep, at);
        row.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Both the expected and the actual rows go through this. rowsort orders whole rows as strings, so
// "10" sorts before "9". valuesort makes each value a row of its own, so only the multiset of
// values counts. nosort leaves the order as it is.
void SortFor(const std::string& Mode, std::vector<Row>& Rows) {
  if (Mode == "rowsort") {
    std::sort(Rows.begin(), Rows.end());
  } else if (Mode == "valuesort") {
    Row all;
    for (const Row& r : Rows) all.insert(all.end(), r.begin(), r.end());
    std::sort(all.begin(), all.end());
    Rows.clear();
    for (std::string& v : all) Rows.push_back(Row{std::move(v)});
  }
}

// An optional leading minus and then digits only; "", "-", "+1" and "1.0" are all rejected.
bool IsNumber(const std::string& s) {
  if (s.empty()) return false;
  size_t i = (s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

using Bindings = std::vector<std::pair<std::string, std::string>>;

// Text with every ${NAME} of a bound name replaced by its value, again while
// a value brings in another one (a few rounds: values do not refer in
// circles).
std::string Substitute(std::string Text, const Bindings& With) {
  for (int round = 0; round < 8; ++round) {
    bool changed = false;
    for (const auto& [name, value] : With) {
      const std::string key = "${" + name + "}";
      for (size_t at = Text.find(key); at != std::string::npos; at = Text.find(key, at)) {
        Text.replace(at, key.size(), value);
        at += value.size();
        changed = true;
      }
    }
    if (!changed) break;
  }
  return Text;
}

// The separator is " | " with its blanks, and each value is trimmed: "u | ${W}" gives {"u",
// "${W}"}. A line without the separator is one value.
std::vector<std::string> SplitValues(const std::string& Line) {
  std::vector<std::string> values;
  size_t at = 0;
  for (;;) {
    const size_t end = Line.find(" | ", at);
    values.push_back(
        Trim(std::string_view(Line).substr(at, end == std::string::npos ? end : end - at)));
    if (end == std::string::npos) return values;
    at = end + 3;
  }
}

// The tables of the process's in-memory database. It outlives every file's
// own database, so what a file leaves there would meet the next file of the
// same run (a CREATE TABLE that fails, rows counted twice).
std::vector<std::string> MemoryTableNames() {
  rtl::TStringList names;
  vex::GetDefaultSession().GetTableNames("MEMORY", names);
  std::vector<std::string> list;
  for (int32_t i = 0; i < names.Count(); ++i) list.push_back(names[i]);
  return list;
}

// Drops every in-memory table that is not among Before; the report of each
// one that cannot be dropped.
std::vector<std::string> DropMemoryTablesSince(const std::vector<std::string>& Before) {
  // The default session keeps the database component it made for "MEMORY"
  // for the file's queries; dropping the idle component lets the tables go.
  vex::GetDefaultSession().DropConnections();
  std::vector<std::string> failures;
  // A table that cannot be dropped is reported and the loop goes on with the rest.
  for (const std::string& name : MemoryTableNames()) {
    if (std::find(Before.begin(), Before.end(), name) != Before.end()) continue;
    try {
      vex::TVEXTable t(nullptr);
      t.SetDatabaseName("MEMORY");
      t.SetTableName(name);
      t.DeleteTable();
    } catch (const std::exception& e) {
      failures.push_back("the in-memory table " + name + " left: " + e.what());
    }
  }
  return failures;
}

}  // namespace

std::string Failure::Report() const {
  std::string sql;
  for (const std::string& l : SplitLines(Sql)) sql += "\n    " + l;
  // A loop's bindings appear in brackets after the line. Each SQL line gets its own four-blank
  // indent. An expected or actual text that starts with a newline, such as RowsText's rows,
  // follows its label directly; other texts follow after a blank.
  return File + ":" + std::to_string(Line) + (With.empty() ? "" : " [" + With + "]") +
         ": statement:" + sql + "\n  expected:" + (Expected.find('\n') == 0 ? "" : " ") + Expected +
         "\n  actual:" + (Actual.find('\n') == 0 ? "" : " ") + Actual + "\n";
}

// Empty when nothing failed.
std::string Result::Report() const {
  std::string text;
  for (const Failure& f : Failures) text += f.Report();
  return text;
}

Result RunText(const std::string& Name, std::string_view Text, const std::string& Folder) {
  Result result;
  Bindings with;
  // Lists the bindings in their vector order, so inner loop names come first, with values as
  // bound, before substitution.
  const auto withText = [&with] {
    std::string text;
    for (const auto& [name, value] : with) text += (text.empty() ? "" : ", ") + name + "=" + value;
    return text;
  };
  auto fail = [&](const Record& r, std::string Expected, std::string Actual) {
    result.Failures.push_back(
        Failure{Name, r.Line, withText(), r.Sql, std::move(Expected), std::move(Actual)});
  };
  // The file's in-memory tables go when it ends (DropMemoryTablesSince).
  const std::vector<std::string> memoryTables = MemoryTableNames();
  std::unique_ptr<Session> session;
  try {
    session = std::make_unique<Session>(Folder);
  } catch (const std::exception& e) {
    result.Failures.push_back(Failure{Name, 0, "", "", "a new database", e.what()});
    return result;
  }
  const std::vector<Record> records = Parse(Text);
  // The record after the endloop that closes the loop at First, or the end.
  const auto loopEnd = [&records](size_t First) {
    int depth = 0;
    for (size_t k = First; k < records.size(); ++k) {
      const std::string& kind = records[k].Header[0];
      if (kind == "loop") ++depth;
      if (kind == "endloop" && --depth == 0) return k;
    }
    return records.size();
  };
  bool halted = false;
  // Runs records [First, Last) with the values bound so far.
  std::function<void(size_t, size_t)> run = [&](size_t First, size_t Last) {
    for (size_t at = First; at < Last && !halted; ++at) {
      if (records[at].Header[0] == "loop") {
        const Record& head = records[at];
        // A loop head counts as one record, however many value lines it has.
        ++result.Records;
        const size_t end = loopEnd(at);
        if (end == records.size() || head.Header.size() < 2) {
          fail(head, "loop NAME..., value lines, records, endloop",
               end == records.size() ? "no endloop" : "no name");
          // With no endloop this jumps to the end and none of the records after the loop runs;
          // with no names it skips the body and then its endloop.
          at = end;
          continue;
        }
        const std::vector<std::string> names(head.Header.begin() + 1, head.Header.end());
        for (const std::string& line : head.Expected) {
          const std::vector<std::string> values = SplitValues(line);
          if (values.size() != names.size()) {
            fail(head, std::to_string(names.size()) + " values", "'" + line + "'");
            // A value line of the wrong length is reported and skipped, and the loop's other lines
            // still run.
            continue;
          }
          const size_t bound = with.size();
          // The inner names come first, so they hide outer ones of the name.
          for (size_t n = 0; n < names.size(); ++n)
            with.insert(with.begin(), {names[names.size() - 1 - n], values[names.size() - 1 - n]});
          run(at + 1, end);
          // Removes exactly the entries added for this line, so the outer bindings are left as
          // they were.
          with.erase(with.begin(), with.begin() + static_cast<std::ptrdiff_t>(with.size() - bound));
          if (halted) return;
        }
        // The for statement's ++at then steps past the endloop.
        at = end;
        continue;
      }
      // A copy, so that substituting one loop line's values does not change the parsed record for
      // the next line.
      Record r = records[at];
      if (!with.empty()) {
        for (std::string& word : r.Header) word = Substitute(word, with);
        r.HeaderRest = Substitute(r.HeaderRest, with);
        r.Sql = Substitute(r.Sql, with);
        for (std::string& line : r.Expected) line = Substitute(line, with);
      }
      // Every record reached counts, including failing ones and halt.
      ++result.Records;
      const std::vector<std::string>& h = r.Header;
      if (h[0] == "halt") {
        halted = true;
        break;
      }
      // Matched endloops are skipped by at = end, so one reaching here has no loop.
      if (h[0] == "endloop") {
        fail(r, "an endloop after a loop", "endloop");
        continue;
      }
      if (h[0] == "database") {
        try {
          if (h.size() != 2 || !session->Open(h[1]))
            fail(r, "database file|multiuser|memory", "'" + (h.size() > 1 ? h[1] : "") + "'");
        } catch (const std::exception& e) {
          fail(r, "the database open", e.what());
        }
        continue;
      }
      if (h[0] == "param") {
        const std::string error = session->SetParam(h, r.HeaderRest);
        if (!error.empty()) fail(r, "param NAME TYPE VALUE", error);
        continue;
      }
      if (h[0] == "statement") {
        if (r.HasSeparator) {
          fail(r, "a statement without ----", "----");
          continue;
        }
        // The expected text is built before anything runs, so a malformed header never runs its
        // SQL.
        std::string expected;
        if (h.size() == 2 && h[1] == "ok") {
          expected = "ok";
        } else if (h.size() == 3 && h[1] == "count" && IsNumber(h[2])) {
          expected = "count " + h[2];
        } else if (h.size() >= 3 && h[1] == "error" && IsNumber(h[2])) {
          expected = "error " + h[2] + (r.HeaderRest.empty() ? "" : ": " + r.HeaderRest);
        } else {
          fail(r, "statement ok | count N | error CODE [message]", Trim(h.size() > 1 ? h[1] : ""));
          continue;
        }
        const Outcome o = session->Run(r.Sql, false, "");
        if (h[1] == "ok") {
          if (o.Failed) fail(r, expected, OutcomeText(o));
        } else if (h[1] == "count") {
          if (o.Failed) {
            fail(r, expected, OutcomeText(o));
          } else if (std::to_string(o.RowsAffected) != h[2]) {
            fail(r, expected, "count " + std::to_string(o.RowsAffected));
          }
        } else {
          // The message, when given, must equal the engine's whole message, stripped of its code
          // tail and turned into UTF-8; a prefix of it does not match.
          const bool match = o.Failed && std::to_string(o.Code) == h[2] &&
                             (r.HeaderRest.empty() || r.HeaderRest == o.Message);
          if (!match) fail(r, expected, OutcomeText(o));
        }
        continue;
      }
      if (h[0] == "query") {
        const std::string mode = h.size() > 2 ? h[2] : "nosort";
        const std::string types = h.size() > 1 ? h[1] : "";
        // One letter per result column, each from IRTDB; Run checks the count against the result.
        const bool typesOk =
            !types.empty() && types.find_first_not_of("IRTDB") == std::string::npos;
        if (!typesOk || h.size() > 3 ||
            (mode != "nosort" && mode != "rowsort" && mode != "valuesort") || !r.HasSeparator) {
          fail(r, "query TYPES [nosort|rowsort|valuesort], the text, ----, the rows",
               Trim(r.HasSeparator ? h.size() > 1 ? h[1] : "" : "no ----"));
          continue;
        }
        Outcome o = session->Run(r.Sql, true, types);
        // The expected rows are split by the number of type letters and sorted like the actual
        // rows before the comparison.
        std::vector<Row> expected = ExpectedRows(r.Expected, types.size());
        SortFor(mode, expected);
        if (o.Failed) {
          fail(r, RowsText(expected), OutcomeText(o));
          continue;
        }
        if (!o.TypeError.empty()) {
          fail(r, "columns of the types " + types, o.TypeError);
          continue;
        }
        SortFor(mode, o.Rows);
        if (o.Rows != expected) fail(r, RowsText(expected), RowsText(o.Rows));
        continue;
      }
      fail(r, "statement, query, database, param, loop or halt", "'" + h[0] + "'");
    }
  };
  run(0, records.size());
  // The Session closes, rolling back anything still open, before the file's in-memory tables are
  // dropped.
  session.reset();
  for (std::string& left : DropMemoryTablesSince(memoryTables))
    result.Failures.push_back(
        Failure{Name, 0, "", "", "the file's in-memory tables dropped", left});
  return result;
}

Result RunFile(const std::string& Path) {
  // When the path holds no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole
  // path is the name.
  const std::string name = Path.substr(Path.find_last_of('/') + 1);
  std::ifstream in(Path, std::ios::binary);
  if (!in) {
    Result r;
    r.Failures.push_back(Failure{name, 0, "", "", "a readable file", "cannot read " + Path});
    return r;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Each file gets its own folder for its database.
  testsupport::ScratchDir dir;
  Result result = RunText(name, text.str(), dir.Path());
  // The database files the records leave must pass the file checker.
  for (const std::string& report : testsupport::UnsoundDatabaseFiles(dir))
    result.Failures.push_back(Failure{name, 0, "", "", "a sound database file", report});
  return result;
}

// Only statement and query records have text; a record with empty text is skipped, and ${NAME}
// markers stay unsubstituted.
std::vector<std::string> ExtractSql(std::string_view Text) {
  std::vector<std::string> sql;
  for (const Record& r : Parse(Text))
    if (!r.Sql.empty()) sql.push_back(r.Sql);
  return sql;
}

}  // namespace sqllogic
