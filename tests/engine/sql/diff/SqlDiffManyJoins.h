// The many-table joins of the SQL differential suite: tables jN (aN the key, bN
// and cN small integers, bN indexed on some tables, xN a text) of ten rows
// each, joined 2 to MostTables at a time by a spanning tree of equalities (aN =
// bM, bN = bM between columns no index serves, cN = aM, ...) plus a few more,
// with one or two constant conditions; the tables and the equalities written in
// shuffled orders, as a comma list or as a chain of JOIN ... ON (some
// conditions left in WHERE, a table no condition joins yet as CROSS JOIN, now
// and then a LEFT JOIN last; in a comma list now and then a parenthesised LEFT
// JOIN as one item), also with every table read through a derived table. Each
// query's rows are compared with SQLite's as multisets; a query the engine
// takes longer than the watchdog's limit over fails the run at once (the join
// order then multiplies rows beyond any wait). SQLDIFF_TRACE set in the
// environment prints every statement before it runs, to rebuild a run's tables
// and reproduce a query.
#pragma once

#include <cstdint>

namespace sqldiff {

struct ManyJoinOptions {
  uint64_t Seed = 1;
  // Queries per configuration (disk with indexes, in memory with indexes,
  // disk without indexes, disk with indexes read through derived tables).
  int Count = 40;
  int MostTables = 18;
  int WatchdogSeconds = 5;
  int MaxMismatches = 20;
  // Joins of 2 to 4 tables by outer, inner and cross joins under WHERE
  // parts over either side of the outer joins instead.
  bool Outer = false;
  // UPDATE and DELETE statements under correlated subqueries over the table
  // they change or another, the changed table compared after each, instead.
  bool Changes = false;
};

// Runs the family in new databases under Folder; the number of mismatches.
int RunManyJoins(const ManyJoinOptions& Options, const char* Folder);

}  // namespace sqldiff
