// Rows into and back out of an in-memory table beside SQLite's ":memory:"
// database: N rows of (integer, 20-character text) inserted one by one, then
// read back in storage order.
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "BenchSize.h"
#include "PeerCache.h"
#include "engine/storage/VEXDatabaseFakes.h"
#include "foundation/VEXTypes.h"
#include "storage/memory/VEXMemEngine.h"

namespace {

// Resizing pads each name with spaces to exactly 20 characters, the width declared for the Name
// field, so "guest 7" gains 13 spaces.
std::string NameOf(int64_t i) {
  std::string name = "guest " + std::to_string(i);
  name.resize(20, ' ');
  return name;
}

// Each iteration builds a fresh database, table and cursor, so the timing covers setup, n
// single-row inserts and one full scan.
void Engine_InsertAndRead(benchmark::State& state) VEX_NO_THREAD_SAFETY_ANALYSIS {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    // The storage engine's own cursor and session, as its tests drive it.
    vex::TVEXMemoryDatabaseData db;
    vex::testing::TestSession session{&db};
    session.SetConnected(true);
    vex::testing::TestCursor cursor{session, "Guests"};
    // The database lock is taken before the table is found or created, then the table's own lock;
    // both guards hold until the iteration ends.
    vex::TVEXLockGuard lock(db.DatabaseLock());
    auto* table = static_cast<vex::TVEXMemoryTableData*>(db.FindOrCreateTableData(cursor));
    vex::TVEXLockGuard tableLock(table->DatabaseLock());
    vex::TVEXFieldDefs fields;
    vex::TVEXFieldDef* id = fields.AddCreated();
    id->Name = "Id";
    id->SetFieldDefDataType(vex::aftInteger, 0);
    vex::TVEXFieldDef* name = fields.AddCreated();
    name->Name = "Name";
    name->SetFieldDefDataType(vex::aftString, 20);
    vex::TVEXIndexDefs indexes;
    vex::TVEXConstraintDefs constraints;
    table->CreateTable(&cursor, fields, indexes, constraints);
    cursor.FieldDefs().Assign(table->FieldManager()->FieldDefs());
    table->OpenTable(cursor);
    const vex::TVEXFieldDefs& defs = table->FieldManager()->FieldDefs();
    // One zero-filled buffer, sized from the table's field definitions, serves both inserts and
    // reads: InsertRecord takes its row from it and GetRecordBuffer writes each row back into it.
    std::vector<uint8_t> record(static_cast<size_t>(defs.GetMemoryRecordBufferSize()), 0);
    cursor.SetCurrentRecordBuffer(record.data());
    const int32_t idAt = defs.GetDef(0)->MemoryOffset;
    const int32_t nameAt = defs.GetDef(1)->MemoryOffset;
    for (int64_t i = 0; i < n; ++i) {
      const auto value = static_cast<int32_t>(i);
      // Id is an integer field, so four bytes of the int32 value go in at its offset.
      std::memcpy(record.data() + idAt, &value, 4);
      const std::string text = NameOf(i);
      std::memcpy(record.data() + nameAt, text.c_str(), text.size() + 1);
      table->InsertRecord(cursor);
    }
    int64_t sum = 0;
    // These flags are set before the scan so that grmNext steps from the first row on.
    cursor.FirstPosition = true;
    cursor.LastPosition = false;
    // Summing the Ids makes the scan's result used; for n = 1000 the sum is 499500.
    while (table->GetRecordBuffer(cursor, vex::grmNext) == vex::grrOK) {
      int32_t value;
      std::memcpy(&value, record.data() + idAt, 4);
      sum += value;
    }
    // Closed, so that the database may drop the table as it goes.
    table->CloseTable(cursor);
    benchmark::DoNotOptimize(sum);
  }
  // Items count rows, so n rows inserted and read back count as n.
  state.SetItemsProcessed(state.iterations() * n);
}

void Peer_InsertAndRead(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    sqlite3* db = nullptr;
    // A new in-memory database per iteration matches the engine side's rebuild.
    sqlite3_open(":memory:", &db);
    bench::GivePeerEngineCache(db);
    sqlite3_exec(db, "CREATE TABLE Guests(Id INTEGER, Name TEXT)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Guests VALUES(?, ?)", -1, &insert, nullptr);
    for (int64_t i = 0; i < n; ++i) {
      const std::string text = NameOf(i);
      sqlite3_bind_int64(insert, 1, i);
      // SQLITE_TRANSIENT has SQLite copy the text, since the string is destroyed at the end of
      // each pass.
      sqlite3_bind_text(insert, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      // Resetting lets the one prepared insert run again with the next bindings.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT Id, Name FROM Guests", -1, &select, nullptr);
    int64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int64(select, 0);
    sqlite3_finalize(select);
    sqlite3_close(db);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(Engine_InsertAndRead)
    ->Arg(bench::Sized(1000, 100))
    ->Arg(bench::Sized(100000, 1000))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Peer_InsertAndRead)
    ->Arg(bench::Sized(1000, 100))
    ->Arg(bench::Sized(100000, 1000))
    ->Unit(benchmark::kMillisecond);

}  // namespace
