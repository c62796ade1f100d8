// What a connection finds in a database file shared by several processes,
// read the same way by the shared crash-point test and by share_worker (the
// third process that opens the file afterwards): every table's indexes and
// rows, each table walked in its physical order and through each index.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "rtl/Lists.h"

namespace sharedfile {

struct TableState {
  std::vector<std::string> Indexes;
  std::vector<std::string> Rows;  // sorted; each "field|field|...|"
  bool operator==(const TableState&) const = default;
};
using DatabaseState = std::map<std::string, TableState>;

// The state as text: the test compares it whole and prints it on a mismatch.
inline std::string Dump(const DatabaseState& State) {
  std::string text;
  for (const auto& [name, table] : State) {
    text += "table " + name + " (" + std::to_string(table.Rows.size()) + " rows; indexes";
    for (const std::string& index : table.Indexes) text += " " + index;
    text += ")\n";
    for (const std::string& row : table.Rows) text += "  " + row + "\n";
  }
  return text;
}

// A multi-user database component on File, named Name (unique in the process).
inline std::unique_ptr<vex::TVEXDatabase> SharedDatabase(const std::string& Name,
                                                         const std::string& File) {
  auto database = std::make_unique<vex::TVEXDatabase>(nullptr);
  database->SetDatabaseName(Name);
  database->SetDatabaseFileName(File);
  database->SetMultiUser(true);
  database->SetSilentMode(true);
  return database;
}

inline void Run(vex::TVEXDatabase& Database, const std::vector<std::string>& Statements) {
  for (const std::string& text : Statements) {
    vex::TVEXQuery query(nullptr);
    query.SetDatabaseName(Database.DatabaseName());
    query.SQL().SetText(text);
    query.ExecSQL();
  }
}

inline std::vector<std::string> Rows(vex::TVEXTable& Table) {
  std::vector<std::string> rows;
  for (Table.First(); !Table.Eof(); Table.Next()) {
    std::string row;
    for (int32_t i = 0; i < Table.FieldCount(); ++i) row += Table.Fields()[i]->AsString() + "|";
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Every table of the open database; an index that walks other rows than its
// table's goes to Mismatches ("table through index").
inline DatabaseState Read(vex::TVEXDatabase& Database, std::vector<std::string>& Mismatches) {
  DatabaseState state;
  rtl::TStringList names;
  Database.GetTablesList(names);
  for (int32_t t = 0; t < names.Count(); ++t) {
    vex::TVEXTable table(nullptr);
    table.SetDatabaseName(Database.DatabaseName());
    table.SetTableName(names[t]);
    table.SetReadOnly(true);
    table.Open();
    TableState& found = state[names[t]];
    found.Rows = Rows(table);
    for (int32_t i = 0; i < table.AdvIndexDefs().Count(); ++i)
      found.Indexes.push_back(table.AdvIndexDefs().GetDef(i)->Name);
    for (const std::string& index : found.Indexes) {
      table.SetIndexName(index);
      if (Rows(table) != found.Rows) Mismatches.push_back(names[t] + " through " + index);
    }
    table.Close();
  }
  return state;
}

}  // namespace sharedfile
