// Fuzzes writes into a database file: the input is the whole file, opened as
// a user opens one; in up to four of its tables rows are appended, edited and
// deleted, and a transaction that appends and deletes is rolled back, then the
// rows are read again and the file checker runs over what is left. A damaged
// file may be refused or make any step fail with an engine error; a crash, a
// sanitizer report, a hang or an exception of another kind is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../../sql/fuzz/FuzzFixture.h"
#include "DatabaseWalk.h"

namespace {

// Engine errors are answers here; anything else escapes to the fuzzer.
template <class Step>
void Try(Step&& Do) {
  try {
    Do();
  } catch (const rtl::Exception&) {
  }
}

// Every field of the current record set from a text that fits most types;
// a field that refuses it keeps its value.
void Fill(vex::TVEXTable& Table, int Salt) {
  for (int32_t i = 0; i < Table.FieldCount(); ++i)
    Try([&] { Table.Fields()[i]->SetAsString(std::to_string(7 + Salt + i)); });
}

// A post that fails leaves the table out of its edit.
template <class Step>
void Change(vex::TVEXTable& Table, Step&& Do) {
  try {
    Do();
  } catch (const rtl::Exception&) {
    Try([&] { Table.Cancel(); });
  }
}

void ChangeRows(vex::TVEXDatabase& Database, vex::TVEXTable& Table) {
  for (int k = 0; k < 3; ++k)
    Change(Table, [&] {
      Table.Append();
      Fill(Table, k);
      Table.Post();
    });
  Change(Table, [&] {
    Table.First();
    if (Table.Eof()) return;
    Table.Edit();
    Fill(Table, 100);
    Table.Post();
  });
  Try([&] {
    Table.Last();
    if (!Table.Eof()) Table.Delete();
  });
  try {
    Database.StartTransaction();
    Table.Append();
    Fill(Table, 200);
    Table.Post();
    Table.First();
    if (!Table.Eof()) Table.Delete();
    Database.Rollback();
  } catch (const rtl::Exception&) {
    Try([&] { Table.Cancel(); });
    Try([&] {
      if (Database.InTransaction()) Database.Rollback();
    });
  }
  dbwalk::ReadRows(Table, 5000);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sqlfuzz::StartOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string path = "written.vex";
  dbwalk::WriteBytes(path, Data, Size);
  {
    vex::TVEXDatabase database(nullptr);
    database.SetDatabaseName("WRITTEN");
    database.SetDatabaseFileName(path);
    database.SetPassword(dbwalk::kPassword);
    database.SetSilentMode(true);
    bool open = true;
    try {
      database.Open();
    } catch (const rtl::Exception&) {
      open = false;
    }
    if (open) {
      rtl::TStringList names;
      Try([&] { database.GetTablesList(names); });
      for (int32_t n = 0; n < names.Count() && n < 4; ++n) {
        vex::TVEXTable table(nullptr);
        table.SetDatabaseName("WRITTEN");
        table.SetTableName(names[n]);
        Try([&] {
          table.Open();
          ChangeRows(database, table);
        });
      }
      Try([&] { database.Close(); });
    }
  }
  Try([&] { (void)vex::CheckDatabaseFile(path, dbwalk::kPassword).Sound(); });
  return 0;
}
