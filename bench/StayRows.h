// The rows of the stay table that VEXSQLBench and VEXOpenBench fill on both
// sides, so that the two programs measure the same rows and a change to them
// is made once.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchDatabases.h"
#include "BenchRows.h"

namespace stayrows {

constexpr int32_t kRooms = 200;
constexpr int32_t kNameSize = 30;

inline std::string NameOf(int32_t i) { return benchrows::GuestText(i, kNameSize); }
// In 64 bits: past about 271,000 rows the product leaves int32_t.
inline int32_t RoomOf(int32_t i) { return static_cast<int32_t>(int64_t{i} * 7919 % kRooms); }

// The peer's stay table, keyed as SQLite keys best (INTEGER PRIMARY KEY).
inline constexpr const char* kPeerCreateStay =
    "CREATE TABLE Stay (ID INTEGER PRIMARY KEY NOT NULL, NAME VARCHAR(30), AMOUNT DOUBLE, "
    "DAY DATE, ROOM INTEGER)";

// The rows of Keys into the peer's stay table, in one transaction.
inline void PeerInsertStays(sqlite3* Db, const std::vector<int32_t>& Keys) {
  sqlite3_stmt* s =
      benchdb::PeerPrepare(Db, "INSERT INTO Stay (ID, NAME, AMOUNT, DAY, ROOM) VALUES (?,?,?,?,?)");
  benchdb::PeerExec(Db, "BEGIN");
  for (int32_t i : Keys) {
    const std::string name = NameOf(i);
    sqlite3_bind_int(s, 1, i);
    sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(s, 3, benchrows::AmountOf(i));
    sqlite3_bind_double(s, 4, benchrows::DayOf(i));
    sqlite3_bind_int(s, 5, RoomOf(i));
    if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(Db));
    sqlite3_reset(s);
  }
  benchdb::PeerExec(Db, "COMMIT");
  sqlite3_finalize(s);
}

}  // namespace stayrows
