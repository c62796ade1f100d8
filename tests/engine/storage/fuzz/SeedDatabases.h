// Small database files of the kinds the engine's users make: a table of
// guests with indexes, bounds and a default, and a table of notes with MEMO,
// BLOB and wide MEMO columns in a chosen compression. The seeds of the
// database-file fuzz target and the files of the mutated-files test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "DatabaseWalk.h"
#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"

namespace seeddb {

namespace fs = std::filesystem;

inline void RunAll(const std::vector<std::string>& Statements) {
  for (const std::string& text : Statements) {
    vex::TVEXQuery query(nullptr);
    query.SetDatabaseName("SEED");
    query.SQL().SetText(text);
    query.ExecSQL();
  }
}

// A new file of 1024-byte pages, encrypted with dbwalk::kPassword when asked,
// made by the statements.
inline void MakeDatabase(const fs::path& File, bool Encrypted,
                         const std::vector<std::string>& Statements) {
  fs::remove(File);
  vex::TVEXDatabase database(nullptr);
  database.SetDatabaseName("SEED");
  database.SetDatabaseFileName(File.string());
  database.SetSilentMode(true);
  database.SetPageSize(1024);
  database.SetPageCountInExtent(4);
  database.SetMaxConnections(2);
  if (Encrypted) {
    database.SetPassword(dbwalk::kPassword);
    database.SetCryptoAlgorithm(vex::craBlowfish);
  }
  database.CreateDatabase();
  database.Open();
  RunAll(Statements);
  database.Close();
}

inline const std::vector<std::string> kGuests = {
    "CREATE TABLE Guest (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), "
    "NIGHTS SMALLINT DEFAULT 1 MINVALUE 1 MAXVALUE 30, SEEN TIMESTAMP, RATE FLOAT, VIP BOOLEAN)",
    "CREATE INDEX ByName ON Guest (NAME)",
    "CREATE UNIQUE INDEX ByRate ON Guest (RATE DESC, ID)",
    "INSERT INTO Guest (ID, NAME, NIGHTS, SEEN, RATE, VIP) VALUES "
    "(1, 'Ann', 3, '2026-01-02 10:00:00', 80.5, TRUE), (2, 'bob', 1, NULL, 60, FALSE), "
    "(3, NULL, 7, '2025-12-31 23:59:59', NULL, NULL), (4, 'Dora', 2, NULL, 99.25, TRUE)",
};

// Algorithm: NONE, ZLIB, BZIP or PPM; compressed BLOBs take blocks of 64
// bytes, so the longer ones span several.
inline std::vector<std::string> NoteTable(const std::string& Algorithm) {
  const std::string options = Algorithm == "NONE" ? ""
                                                  : " BLOBCOMPRESSIONALGORITHM " + Algorithm +
                                                        " BLOBCOMPRESSIONMODE 1 BLOBBLOCKSIZE 64";
  std::string longText(300, 'x');
  for (size_t i = 0; i < longText.size(); i += 7) longText[i] = static_cast<char>('a' + i % 26);
  return {
      "CREATE TABLE Note (ID INTEGER NOT NULL PRIMARY KEY, TXT MEMO" + options + ", DATA BLOB" +
          options + ", WTXT WIDEMEMO" + options + ")",
      "CREATE INDEX ById ON Note (ID DESC)",
      "INSERT INTO Note (ID, TXT, DATA, WTXT) VALUES (1, 'short note', 'raw', 'wide'), "
      "(2, '" +
          longText + "', '" + longText.substr(0, 100) + "', NULL), (3, NULL, NULL, '')",
  };
}

}  // namespace seeddb
