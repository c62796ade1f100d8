// Small tables in the process's in-memory database for the SQL tests: each
// has an integer ID, a text NAME and an integer K (renamable), filled from
// rows written as literals, and is dropped again when the test ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/VEXTable.h"
#include "rtl/Variant.h"

namespace vextest {

// A cell of a table row: an integer, a text, or null.
struct Cell {
  Cell(int32_t v) : Int(v), Kind(0) {}       // NOLINT: rows read as literals
  Cell(const char* v) : Text(v), Kind(1) {}  // NOLINT
  Cell(std::nullptr_t) : Kind(2) {}          // NOLINT
  int32_t Int = 0;
  std::string Text;
  int Kind;
};

class MemoryTables {
 public:
  MemoryTables() = default;
  MemoryTables(const MemoryTables&) = delete;
  MemoryTables& operator=(const MemoryTables&) = delete;
  // Drops every table made here that still exists.
  ~MemoryTables() { DropAll(); }

  void DropAll() {
    for (const std::string& name : Made) {
      std::unique_ptr<vex::TVEXTable> t = Component(name);
      if (t->Exists()) t->DeleteTable();
    }
    Made.clear();
  }

  // A closed table component on the in-memory table Name.
  static std::unique_ptr<vex::TVEXTable> Component(const std::string& Name) {
    auto t = std::make_unique<vex::TVEXTable>(nullptr);
    t->SetDatabaseName("MEMORY");
    t->SetTableName(Name);
    return t;
  }

  // What a test adds to the three columns: more fields before the table is
  // created, and their values for each row after the three cells are set.
  struct Extra {
    std::function<void(vex::TVEXTable&)> Fields;
    std::function<void(vex::TVEXTable&, const std::vector<Cell>&)> Values;
  };

  // Name(ID Integer, NAME Varchar(10), K Integer) with the rows given;
  // Columns renames the three columns, IdIndex adds the index BYID on ID.
  void MakeTable(const std::string& Name, const std::vector<std::vector<Cell>>& Rows,
                 bool IdIndex = false,
                 const std::vector<std::string>& Columns = {"ID", "NAME", "K"},
                 const Extra& More = {}) {
    std::unique_ptr<vex::TVEXTable> t = Component(Name);
    t->AdvFieldDefs().Add(Columns[0], vex::aftInteger, 0, false);
    t->AdvFieldDefs().Add(Columns[1], vex::aftString, 10, false);
    t->AdvFieldDefs().Add(Columns[2], vex::aftInteger, 0, false);
    if (More.Fields) More.Fields(*t);
    if (IdIndex) t->AdvIndexDefs().Add("BYID", Columns[0], {});
    t->CreateTable();
    Made.push_back(Name);
    t->Open();
    for (const auto& row : Rows) {
      t->Append();
      for (int32_t f = 0; f < 3; ++f) {
        if (row[f].Kind == 0) t->Fields()[f]->SetAsVariant(rtl::Variant(row[f].Int));
        if (row[f].Kind == 1) t->Fields()[f]->SetAsVariant(rtl::Variant(row[f].Text));
      }
      if (More.Values) More.Values(*t, row);
      t->Post();
    }
  }

  // Tables a test made by other means, to be dropped with the others.
  std::vector<std::string> Made;
};

}  // namespace vextest
