// The two sides of the SQL differential suite: the engine, through its query
// component on a disk database or the in-memory one, and SQLite in memory
// with the engine's text collation registered (VX, and VXNOCASE for the
// rules that ignore case).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace vex {
class TVEXDatabase;
class TVEXSession;
}  // namespace vex

namespace sqldiff {

// A value as both sides can show it: numbers compare by value whatever
// their width or kind.
struct Cell {
  enum Kind { Null, Number, Text } K = Null;
  double N = 0;
  std::string S;
  std::string Show() const;
};
using Row = std::vector<Cell>;

struct Answer {
  bool Failed = false;
  std::string Error;
  int64_t RowsAffected = -1;
  std::vector<Row> Rows;
  std::string Show() const;
};

class EnginePeer {
 public:
  // Memory: the in-memory database; otherwise a new database file in Folder,
  // opened for several connections where MultiUser.
  EnginePeer(bool Memory, const std::string& Folder, bool MultiUser = false);
  ~EnginePeer();
  // Another connection to the same database: a session of its own in this
  // process (on the file, a component of its own; a multi-user one's).
  std::unique_ptr<EnginePeer> Neighbour(const std::string& SessionName) const;
  Answer Query(const std::string& Sql);
  Answer Exec(const std::string& Sql);

 private:
  EnginePeer() = default;
  std::string FName;
  std::string FFile;
  std::string FSessionName;
  std::unique_ptr<vex::TVEXSession> FSession;
  std::unique_ptr<vex::TVEXDatabase> FDatabase;
};

class SqlitePeer {
 public:
  SqlitePeer();
  ~SqlitePeer();
  Answer Query(const std::string& Sql);
  Answer Exec(const std::string& Sql);

 private:
  sqlite3* FDb = nullptr;
};

}  // namespace sqldiff
