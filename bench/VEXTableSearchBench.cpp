// The table search beside SQLite on the same 100,000 rows (ID a unique key,
// A in 0..999 indexed, C in 0..99 and D = A unindexed):
//   IndexedEquality   one row by its unique ID
//   FilteredScan      every row with C < 30 (30 %), no index to help
//   Range30           every row with 0 <= A < 300 (30 %): the planner's pick
//                     (its label says which plan) beside the other plan, the
//                     same filter on D, which has no index
// A view is walked the way a cursor builds its bitmap (all matches, in
// physical order); SQLite counts the same rows.
//
// The engine side runs the real planner, scans and B-tree indexes (4 KiB
// pages in the engine's page cache) over the test stand-in record store (a
// map), because the memory engine is not built yet; the numbers say what the
// search costs, not what a table engine will.
//
// What the cost model's choice costs at 10^5 rows for a range covering 30 %:
// it prices the index range at n·E/D = 29,802 · 11 / 4,056 ≈ 81 pages (E: a
// 5-byte short key and a 6-byte record id) against m·R/D = 100,000 · 21 /
// 4,056 ≈ 518 for reading every record (R: a 21-byte disk record), so it
// takes the range, which then decides the filter alone without reading a
// record. One run on the shared build machine (release, load about 35):
// Range30 by the index 6.0 ms, by the scan (same rows, column D) 29 ms;
// SQLite 1.4 ms with its index, 5.2 ms without.
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "BenchRatio.h"
#include "BenchSize.h"
#include "PeerCache.h"
#include "engine/storage/search/VEXSearchFakes.h"
#include "engine/storage/search/VEXSearchTableFakes.h"

namespace {

using vex::testing::AndFilter;

const int32_t kRows = bench::Sized(100000, 1000);

struct Tables {
  Tables() {
    session.SetConnected(true);
    table = static_cast<vex::testing::SearchTable*>(db.FindOrCreateTableData(cursor));
    table->UseBTree = true;
    vex::TVEXFieldDefs fields;
    for (const char* name : {"ID", "A", "B", "C", "D"})
      vex::testing::AddField(fields, name, vex::aftInteger);
    vex::TVEXIndexDefs indexes;
    vex::testing::AddIndexDef(indexes, "ByID", {"ID"}, true);
    vex::testing::AddIndexDef(indexes, "ByA", {"A"});
    vex::TVEXConstraintDefs constraints;
    table->CreateTable(&cursor, fields, indexes, constraints);
    cursor.SetRecordBufferSize(table->Fields().GetMemoryRecordBufferSize());

    sqlite3_open(":memory:", &peer);
    bench::GivePeerEngineCache(peer);
    sqlite3_exec(peer, "CREATE TABLE t(id INTEGER, a INTEGER, b INTEGER, c INTEGER, d INTEGER)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(peer, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(peer, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &insert, nullptr);

    std::mt19937 rng(11);
    std::vector<int32_t> ids(kRows);
    for (int32_t i = 0; i < kRows; ++i) ids[i] = i;
    std::shuffle(ids.begin(), ids.end(), rng);
    vex::testing::FakeCursor row(0, table->Fields());
    for (int32_t i = 0; i < kRows; ++i) {
      const int32_t a = static_cast<int32_t>(rng() % 1000);
      const std::vector<int32_t> values{ids[i], a, 0, static_cast<int32_t>(rng() % 100), a};
      row.Record = table->Row(values);
      table->Rows()->AddRecord(0, row.Record.data(), row.RecordID);
      table->IndexManager()->InsertRecord(row);
      for (int32_t c = 0; c < 5; ++c) sqlite3_bind_int(insert, c + 1, values[c]);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    table->Commit(0);
    sqlite3_finalize(insert);
    sqlite3_exec(peer, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_exec(peer, "CREATE UNIQUE INDEX t_id ON t(id)", nullptr, nullptr, nullptr);
    sqlite3_exec(peer, "CREATE INDEX t_a ON t(a)", nullptr, nullptr, nullptr);
  }

  // Every match of the filter, as a bitmap build walks them; the count.
  int64_t Walk(AndFilter& filter) {
    cursor.FilterExpression = &filter;
    cursor.RecordBitmap.reset();
    table->BuildRecordBitmap(cursor);
    cursor.FilterExpression = nullptr;
    return cursor.RecordBitmap->GetRecordCount();
  }

  int64_t PeerCount(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(peer, sql, -1, &stmt, nullptr);
    sqlite3_step(stmt);
    const int64_t n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
  }

  vex::testing::FakePageStore pages{4096, 40};
  vex::testing::SearchDatabase db{&pages};
  vex::testing::TestSession session{&db};
  vex::testing::TestCursor cursor{session, "Bench"};
  vex::testing::SearchTable* table = nullptr;
  sqlite3* peer = nullptr;
};

Tables& Data() {
  static Tables tables;
  return tables;
}

void Engine_IndexedEquality(benchmark::State& state) {
  Tables& t = Data();
  int32_t key = 0;
  for (auto _ : state) {
    AndFilter filter({{"ID", vex::scEqual, key}}, &t.table->Fields());
    t.cursor.FilterExpression = &filter;
    vex::TVEXPageItemID found{-1, 0};
    benchmark::DoNotOptimize(
        t.table->FindRecordInView(t.cursor, nullptr, nullptr, true, true, found, nullptr, false));
    key = (key + 7919) % kRows;
  }
  t.cursor.FilterExpression = nullptr;
}

void Peer_IndexedEquality(benchmark::State& state) {
  Tables& t = Data();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(t.peer, "SELECT rowid FROM t WHERE id = ?", -1, &stmt, nullptr);
  int32_t key = 0;
  for (auto _ : state) {
    sqlite3_bind_int(stmt, 1, key);
    benchmark::DoNotOptimize(sqlite3_step(stmt));
    sqlite3_reset(stmt);
    key = (key + 7919) % kRows;
  }
  sqlite3_finalize(stmt);
}

void Engine_FilteredScan(benchmark::State& state) {
  Tables& t = Data();
  for (auto _ : state) {
    AndFilter filter({{"C", vex::scLower, 30}}, &t.table->Fields());
    benchmark::DoNotOptimize(t.Walk(filter));
  }
}

void Peer_FilteredScan(benchmark::State& state) {
  Tables& t = Data();
  for (auto _ : state) benchmark::DoNotOptimize(t.PeerCount("SELECT count(*) FROM t WHERE c < 30"));
}

// Arg 0: on A, where the planner chooses; 1: on D, which only a scan serves.
void Engine_Range30(benchmark::State& state) {
  Tables& t = Data();
  const char* field = state.range(0) == 0 ? "A" : "D";
  int64_t readsBefore = t.table->Rows()->Reads;
  int64_t matches = 0;
  for (auto _ : state) {
    AndFilter filter({{field, vex::scGreaterEqual, 0}, {field, vex::scLower, 300}},
                     &t.table->Fields());
    matches = t.Walk(filter);
  }
  const bool readRecords = t.table->Rows()->Reads != readsBefore;
  char label[96];
  std::snprintf(label, sizeof label, "%s, %lld rows, %s", field, static_cast<long long>(matches),
                readRecords ? "full scan" : "index range, no record read");
  state.SetLabel(label);
}

void Peer_Range30(benchmark::State& state) {
  Tables& t = Data();
  const char* sql = state.range(0) == 0 ? "SELECT count(*) FROM t WHERE a >= 0 AND a < 300"
                                        : "SELECT count(*) FROM t WHERE d >= 0 AND d < 300";
  for (auto _ : state) benchmark::DoNotOptimize(t.PeerCount(sql));
}

BENCHMARK(Engine_IndexedEquality)->Unit(benchmark::kMicrosecond);
BENCHMARK(Peer_IndexedEquality)->Unit(benchmark::kMicrosecond);
BENCHMARK(Engine_FilteredScan)->Unit(benchmark::kMillisecond);
BENCHMARK(Peer_FilteredScan)->Unit(benchmark::kMillisecond);
BENCHMARK(Engine_Range30)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Peer_Range30)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
