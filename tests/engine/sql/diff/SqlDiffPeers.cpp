/*
 * Runs SQL text on two peers, the engine through its query component and SQLite in an in-memory
 * database, and turns each result into the same Answer of Rows of Cells so that callers can
 * compare the two. Engine fields become Number cells (integers, booleans, floats, all as double)
 * or Text cells (strings, and dates as ISO text); SQLite's integers and floats both become doubles
 * and its other non-null values text. EnginePeer either names the in-memory database or creates a
 * new database file under a folder, and Neighbour opens a second session on the same database.
 * Exec reports a count of rows affected and Query reports rows; any error comes back as a Failed
 * answer instead of an exception.
 */
#include "SqlDiffPeers.h"

#include <sqlite3.h>
#include <unicode/ucol.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "components/VEXDatabase.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "db/Fields.h"
#include "rtl/DateTime.h"
#include "support/NewDatabaseFile.h"

namespace sqldiff {

std::string Cell::Show() const {
  if (K == Null) return "NULL";
  if (K == Text) return "'" + S + "'";
  char b[64];
  // A whole number below 1e15 prints without a fraction, so the engine's integer 3 and SQLite's
  // double 3.0 both show as "3", and 2.9999999999 also shows as "3"; any other value gets six
  // significant digits, so 2.5 shows as "2.5".
  if (std::fabs(N - std::nearbyint(N)) < 1e-9 && std::fabs(N) < 1e15)
    std::snprintf(b, sizeof b, "%.0f", std::nearbyint(N));
  else
    std::snprintf(b, sizeof b, "%.6g", N);
  return b;
}

std::string Answer::Show() const {
  if (Failed) return "error: " + Error;
  std::string s;
  if (RowsAffected >= 0) s += "(" + std::to_string(RowsAffected) + " rows affected)";
  for (const Row& r : Rows) {
    s += "\n      ";
    for (size_t i = 0; i < r.size(); ++i) s += (i ? " | " : "") + r[i].Show();
  }
  // "(no rows)" appears only when the answer has neither rows nor a non-negative count.
  if (Rows.empty() && RowsAffected < 0) s += "(no rows)";
  return s;
}

// ------------------------------------------------------------------ engine

EnginePeer::EnginePeer(bool Memory, const std::string& Folder, bool MultiUser) {
  // A memory peer has no file and no database object; its queries reach the database only by the
  // name MEMORY.
  if (Memory) {
    FName = "MEMORY";
    return;
  }
  const std::string file = Folder + "/diff.vex";
  // Each disk peer creates a new database file in Folder before opening it, so every configuration
  // starts from an empty database.
  testsupport::CreateDatabaseFile(
      file,
      {.PageSize = 4096, .PageCountInExtent = 8, .MaxSessionCount = 50, .DatabaseName = "DiffNew"});
  FName = "Diff";
  FFile = file;
  FDatabase = std::make_unique<vex::TVEXDatabase>(nullptr);
  FDatabase->SetDatabaseName(FName);
  FDatabase->SetDatabaseFileName(file);
  FDatabase->SetMultiUser(MultiUser);
  FDatabase->SetSilentMode(true);
  FDatabase->Open();
}

EnginePeer::~EnginePeer() {
  // The database goes before the session because a Neighbour's database is created with that
  // session as its owner.
  FDatabase.reset();
  FSession.reset();
}

std::unique_ptr<EnginePeer> EnginePeer::Neighbour(const std::string& SessionName) const {
  std::unique_ptr<EnginePeer> other(new EnginePeer());
  other->FName = FName;
  other->FSessionName = SessionName;
  other->FSession = std::make_unique<vex::TVEXSession>(nullptr);
  other->FSession->SetSessionName(SessionName);
  // On a memory peer the neighbour gets only the shared name and a session of its own, and opens
  // no database object.
  if (FFile.empty()) return other;
  other->FFile = FFile;
  other->FDatabase = std::make_unique<vex::TVEXDatabase>(other->FSession.get());
  other->FDatabase->SetDatabaseName(FName);
  other->FDatabase->SetDatabaseFileName(FFile);
  // The neighbour is always opened multi-user, since its session shares the file with the first
  // peer.
  other->FDatabase->SetMultiUser(true);
  other->FDatabase->SetSilentMode(true);
  other->FDatabase->Open();
  return other;
}

namespace {

// A date, time or time stamp as SQLite's side stores it: ISO text to the
// second, so that the texts order as the values do.
std::string IsoText(db::TFieldType Type, double Value) {
  int y, mo, d, h, mi, s, ms;
  rtl::DecodeDate(Value, y, mo, d);
  rtl::DecodeTime(Value, h, mi, s, ms);
  char b[32];
  if (Type == db::ftDate) {
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, mo, d);
  } else if (Type == db::ftTime) {
    // Milliseconds are dropped, so values are compared only to the second.
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", h, mi, s);
  } else {
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  }
  return b;
}

Answer Failure(const std::string& Text) {
  Answer a;
  a.Failed = true;
  a.Error = Text;
  return a;
}

}  // namespace

Answer EnginePeer::Exec(const std::string& Sql) {
  try {
    vex::TVEXQuery q(nullptr);
    // Only a neighbour sets a session name; the first peer's queries run without one.
    if (!FSessionName.empty()) q.SetSessionName(FSessionName);
    q.SetDatabaseName(FName);
    q.SQL().SetText(Sql);
    q.ExecSQL();
    Answer a;
    a.RowsAffected = q.RowsAffected();
    return a;
  } catch (const std::exception& e) {  // the engine's errors and the platform's alike
    // Turning the exception into a Failed answer lets the caller compare failures on both sides
    // and go on running.
    return Failure(e.what());
  }
}

Answer EnginePeer::Query(const std::string& Sql) {
  try {
    vex::TVEXQuery q(nullptr);
    if (!FSessionName.empty()) q.SetSessionName(FSessionName);
    q.SetDatabaseName(FName);
    q.SQL().SetText(Sql);
    q.Open();
    Answer a;
    for (; !q.Eof(); q.Next()) {
      Row row;
      for (int32_t i = 0; i < q.FieldCount(); ++i) {
        db::TField* f = q.Fields()[i];
        Cell c;
        // A null field keeps the cell as it was default-constructed.
        if (!f->IsNull()) {
          switch (f->DataType()) {
            case db::ftString:
            case db::ftFixedChar:
            case db::ftWideString:
            case db::ftFixedWideChar:
            case db::ftMemo:
              c.K = Cell::Text;
              c.S = f->AsString();
              break;
            // Booleans become 1 or 0, since SQLite has no boolean type and stores such values as
            // integers.
            case db::ftBoolean:
              c.K = Cell::Number;
              c.N = f->AsBoolean() ? 1 : 0;
              break;
            case db::ftDate:
            case db::ftTime:
            case db::ftDateTime:
            case db::ftTimeStamp:
              c.K = Cell::Text;
              c.S = IsoText(f->DataType(), f->AsDateTime());
              break;
            case db::ftFloat:
            case db::ftCurrency:
            case db::ftBCD:
            case db::ftFMTBcd:
              c.K = Cell::Number;
              c.N = f->AsFloat();
              break;
            default:
              // Any other type is read through AsLargeInt and then held as a double, like every
              // other number.
              c.K = Cell::Number;
              c.N = static_cast<double>(f->AsLargeInt());
              break;
          }
        }
        row.push_back(c);
      }
      a.Rows.push_back(std::move(row));
    }
    q.Close();
    return a;
  } catch (const std::exception& e) {  // the engine's errors and the platform's alike
    return Failure(e.what());
  }
}

// ------------------------------------------------------------------ SQLite

namespace {

// The engine orders texts by the root locale's collation, symbols not
// ignored; its case-blind rules compare at secondary strength.
int Collate(void* Collator, int LeftLength, const void* Left, int RightLength, const void* Right) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r =
      ucol_strcollUTF8(static_cast<UCollator*>(Collator), static_cast<const char*>(Left),
                       LeftLength, static_cast<const char*>(Right), RightLength, &status);
  // Reduces ICU's result to the negative, zero or positive value that SQLite expects from a
  // collation callback.
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

UCollator* NewCollator(UColAttributeValue Strength) {
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale name selects the root collation; non-ignorable handling makes spaces and
  // punctuation count in the order.
  UCollator* c = ucol_open("", &status);
  if (U_FAILURE(status)) throw std::runtime_error("no ICU collator");
  ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(c, UCOL_STRENGTH, Strength, &status);
  return c;
}

void CloseCollator(void* Collator) { ucol_close(static_cast<UCollator*>(Collator)); }

}  // namespace

SqlitePeer::SqlitePeer() {
  // Every SqlitePeer opens its own new in-memory database.
  if (sqlite3_open(":memory:", &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  // Each collator is handed to SQLite, and CloseCollator frees it when the collation is dropped or
  // the connection closes.
  sqlite3_create_collation_v2(FDb, "VX", SQLITE_UTF8, NewCollator(UCOL_TERTIARY), Collate,
                              CloseCollator);
  sqlite3_create_collation_v2(FDb, "VXNOCASE", SQLITE_UTF8, NewCollator(UCOL_SECONDARY), Collate,
                              CloseCollator);
  // The dialect's LIKE tells case apart.
  Exec("PRAGMA case_sensitive_like = ON");
}

SqlitePeer::~SqlitePeer() { sqlite3_close(FDb); }

Answer SqlitePeer::Exec(const std::string& Sql) {
  char* error = nullptr;
  if (sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    Answer a = Failure(error ? error : "sqlite error");
    sqlite3_free(error);
    return a;
  }
  Answer a;
  // sqlite3_changes counts the rows of the most recent INSERT, UPDATE or DELETE; after other
  // statements it still holds the earlier count.
  a.RowsAffected = sqlite3_changes(FDb);
  return a;
}

Answer SqlitePeer::Query(const std::string& Sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    return Failure(sqlite3_errmsg(FDb));
  Answer a;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      Cell c;
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL:
          break;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
          c.K = Cell::Number;
          // Integers and floats both become doubles, so an engine integer and an equal SQLite
          // float compare equal by value.
          c.N = sqlite3_column_double(st, i);
          break;
        default:
          c.K = Cell::Text;
          // Every other type, blobs included, is read as text.
          c.S = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
          break;
      }
      row.push_back(c);
    }
    a.Rows.push_back(std::move(row));
  }
  // An error while stepping replaces any rows collected so far with a failure.
  if (rc != SQLITE_DONE) a = Failure(sqlite3_errmsg(FDb));
  sqlite3_finalize(st);
  return a;
}

}  // namespace sqldiff
