// Small database files of the kinds the engine's users make: a table of
// guests with indexes, bounds and a default, and a table of notes with MEMO,
// BLOB and wide MEMO columns in a chosen compression. The seeds of the
// database-file fuzz target and the files of the mutated-files test.
#pragma once

#include <cstdint>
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

// A text of Length letters that compresses poorly, so that a compressed
// value still spans pages.
inline std::string Letters(size_t Length, uint32_t Seed) {
  std::string text(Length, 'a');
  for (char& c : text) {
    Seed = Seed * 1103515245u + 12345u;
    c = static_cast<char>('a' + (Seed >> 16) % 26);
  }
  return text;
}

// The guests, and structures that link pages together: a table of notes
// whose metadata spans pages (column names that compress poorly), with large
// BLOBs plain and compressed (one of 2916 bytes fills three data pages and
// lists them on two pages), small ones, and two more tables, so that the
// table list spans two pages.
inline std::vector<std::string> LinkedPages() {
  std::vector<std::string> statements = kGuests;
  std::string columns;
  for (uint32_t c = 0; c < 48; ++c) columns += ", C" + Letters(30, 100 + c) + " INTEGER";
  statements.insert(
      statements.end(),
      {"CREATE TABLE Note (ID INTEGER NOT NULL PRIMARY KEY, RAW BLOB, ZIP BLOB "
       "BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 1 BLOBBLOCKSIZE 64, TXT MEMO, "
       "A1 VARCHAR(40) DEFAULT 'first', A2 VARCHAR(40) DEFAULT 'second', A3 INTEGER DEFAULT 3 "
       "MINVALUE 0 MAXVALUE 1000, A4 TIMESTAMP, A5 FLOAT DEFAULT 1.5, A6 BOOLEAN" +
           columns + ")",
       "CREATE INDEX NoteA1 ON Note (A1, ID)", "CREATE INDEX NoteA2 ON Note (A2 DESC, A3)",
       "CREATE UNIQUE INDEX NoteA5 ON Note (A5, ID DESC)",
       "INSERT INTO Note (ID, RAW, ZIP, TXT) VALUES (1, '" + Letters(2916, 1) + "', '" +
           Letters(3000, 2) + "', 'short'), (2, '" + Letters(1500, 3) + "', '" + Letters(1200, 4) +
           "', 'another short one'), (3, NULL, NULL, 'third')",
       "CREATE TABLE Spare1 (ID INTEGER)", "CREATE TABLE Spare2 (ID INTEGER)"});
  return statements;
}

}  // namespace seeddb
