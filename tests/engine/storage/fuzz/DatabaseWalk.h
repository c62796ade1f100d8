// Reads a database file of unknown health as a user would: opens it, walks
// every table in its physical order and through each of its indexes reading
// every field (BLOBs included), then runs the file checker over it. A damaged
// file may be refused or fail part-way with an engine error; anything else (a
// crash, a sanitizer report, an exception of another kind) is a fault. Used by
// the database-file fuzz target and by the mutated-files test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "VEXFileCheck.h"
#include "components/VEXAdvDefs.h"
#include "components/VEXDatabase.h"
#include "components/VEXTable.h"
#include "rtl/Exception.h"
#include "rtl/Lists.h"

namespace dbwalk {

// The password of the encrypted seed files; plain files ignore it.
inline constexpr const char* kPassword = "walk";

inline std::vector<uint8_t> ReadBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& Path, const uint8_t* Data, size_t Size) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
}

// Every record of the open table in the current order, every field read; a
// damaged chain is cut off after MaxSteps records.
inline void ReadRows(vex::TVEXTable& Table, int32_t MaxSteps) {
  int32_t steps = 0;
  for (Table.First(); !Table.Eof() && steps < MaxSteps; Table.Next(), ++steps) {
    for (int32_t i = 0; i < Table.FieldCount(); ++i) Table.Fields()[i]->AsString();
  }
}

struct WalkOutcome {
  bool Refused = false;  // the open failed with an engine error
  // A refused open changed the file: a refusal must leave it as it was.
  bool RefusedFileChanged = false;
  int32_t Tables = 0;  // tables opened
  bool CheckerSound = false;
};

// Opens Path, walks it and checks it. Engine errors are answers, not faults.
inline WalkOutcome OpenWalkAndCheck(const std::string& Path, int32_t MaxSteps = 5000) {
  WalkOutcome outcome;
  const std::vector<uint8_t> before = ReadBytes(Path);
  {
    vex::TVEXDatabase database(nullptr);
    database.SetDatabaseName("WALKED");
    database.SetDatabaseFileName(Path);
    database.SetPassword(kPassword);
    database.SetSilentMode(true);
    try {
      database.Open();
    } catch (const rtl::Exception&) {
      outcome.Refused = true;
      // By its size first: a journal played back may have grown the file far.
      std::error_code error;
      const auto size = std::filesystem::file_size(Path, error);
      outcome.RefusedFileChanged = error || size != before.size() || ReadBytes(Path) != before;
    }
    if (!outcome.Refused) {
      rtl::TStringList names;
      database.GetTablesList(names);
      for (int32_t t = 0; t < names.Count(); ++t) {
        vex::TVEXTable table(nullptr);
        table.SetDatabaseName("WALKED");
        table.SetTableName(names[t]);
        table.SetReadOnly(true);
        try {
          table.Open();
          ++outcome.Tables;
          ReadRows(table, MaxSteps);
          std::vector<std::string> indexes;
          for (int32_t i = 0; i < table.AdvIndexDefs().Count(); ++i)
            indexes.push_back(table.AdvIndexDefs().GetDef(i)->Name);
          for (const std::string& index : indexes) {
            try {
              table.SetIndexName(index);
              ReadRows(table, MaxSteps);
            } catch (const rtl::Exception&) {
            }
          }
        } catch (const rtl::Exception&) {
        }
      }
      database.Close();
    }
  }
  try {
    outcome.CheckerSound = vex::CheckDatabaseFile(Path, kPassword).Sound();
  } catch (const rtl::Exception&) {
  }
  return outcome;
}

}  // namespace dbwalk
