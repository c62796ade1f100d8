// How the SQL benchmarks read a statement's answer on either side, so that
// every program reads the same way: the engine's query and SQLite's
// statement alike step through every row and read its second column, and a
// scalar is the first column of the first row.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "components/VEXQuery.h"
#include "db/Fields.h"

namespace benchrows {

// The rows of an engine SELECT, every row's second column read.
inline int64_t Rows(vex::TVEXQuery& q) {
  q.Open();
  int64_t n = 0;
  double sum = 0;
  db::TField* second = q.FieldCount() > 1 ? q.Fields()[1] : nullptr;
  for (q.First(); !q.Eof(); q.Next()) {
    ++n;
    if (second != nullptr && second->DataType() != db::ftString) sum += second->AsFloat();
    if (second != nullptr && second->DataType() == db::ftString) sum += second->AsString().size();
  }
  benchmark::DoNotOptimize(sum);
  q.Close();
  return n;
}

// The first column of an engine SELECT's first row.
inline int64_t Scalar(vex::TVEXQuery& q) {
  q.Open();
  const int64_t v = q.Fields()[0]->AsLargeInt();
  q.Close();
  return v;
}

// As Rows of a query: SQLite's statement, stepped to its end and reset.
inline int64_t Rows(sqlite3_stmt* s) {
  int64_t n = 0;
  double sum = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    ++n;
    if (sqlite3_column_count(s) > 1) {
      if (sqlite3_column_type(s, 1) == SQLITE_TEXT)
        sum += sqlite3_column_bytes(s, 1);
      else
        sum += sqlite3_column_double(s, 1);
    }
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_reset(s);
  return n;
}

// As Scalar of a query; -1 when the statement gives no row.
inline int64_t Scalar(sqlite3_stmt* s) {
  int64_t v = -1;
  if (sqlite3_step(s) == SQLITE_ROW) v = sqlite3_column_int64(s, 0);
  sqlite3_reset(s);
  return v;
}

// One execution's answer on either side: the scalar, or the rows read.
template <class Statement>
int64_t Answer(Statement& S, bool IsScalar) {
  return IsScalar ? Scalar(S) : Rows(S);
}

// The process's minor page faults so far: the faults column of a case is
// those of its execution, the memory it touched that the system handed out
// afresh (10 to 30 us a page on the virtual machines measured).
inline int64_t MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A case of one prepared statement, either side: Execute (one execution's
// answer) runs Runs times an iteration, and an answer other than Expected
// stops the case with an error. With Faults, each iteration's minor page
// faults go to the faults column.
template <class Execute>
void CheckedCase(benchmark::State& State, int64_t Expected, Execute execute, int32_t Runs = 1,
                 bool Faults = false) {
  for (auto _ : State) {
    const int64_t faults = Faults ? MinorFaults() : 0;
    for (int32_t run = 0; run < Runs; ++run) {
      const int64_t got = execute();
      if (Faults) State.counters["faults"] = static_cast<double>(MinorFaults() - faults);
      if (got != Expected) {
        State.SkipWithError(("wrong answer " + std::to_string(got)).c_str());
        return;
      }
    }
  }
}

}  // namespace benchrows
