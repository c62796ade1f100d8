// The query generator of the SQL differential suite.
//
// Each statement comes as two texts: the engine's, and SQLite's, into which
// the dialect's documented rules are translated where they differ from
// SQLite's (docs/sql.md): a comparison is FALSE, never unknown, when a side
// is null; a column compared with a text literal takes a null as the lowest
// value; IN and BETWEEN ignore the case of texts; an IN list never matches
// its null values; texts compare by the collation (SQLite gets the same ICU
// collation under the name VX, and VXNOCASE for the case-blind rules).
//
// Shapes the engine is known to answer wrongly are left out unless switched
// on (Shape), so that the suite stays green while they wait for their fix.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sqldiff {

enum Shape {
  // An alias equal to another column's name, with that name in WHERE.
  shAliasCapture,
  // ORDER BY a position over a join whose selected columns share names.
  shOrderPositionJoin,
  // A comparison of an integer column with a constant it cannot hold exactly
  // (an index would serve it).
  shInexactConstant,
  // TOP over selected columns with the same name.
  shTopDuplicateNames,
  // A derived table over a join referenced by its columns' names.
  shDerivedOverJoin,
  shCount
};

const char* ShapeName(Shape S);

struct Statement {
  std::string Engine;  // the text the engine runs
  std::string Peer;    // the same for SQLite
  bool Change = false;
  std::string Table;  // a change: the table compared afterwards
  // The 0-based result columns whose order the ORDER BY fixes, in the
  // order of its keys; empty: the rows compare as a multiset.
  std::vector<int> OrderColumns;
};

class Generator {
 public:
  Generator(uint64_t Seed, const std::vector<bool>& Shapes);

  // The tables: created empty (Engine / Peer texts), filled by Fill.
  static std::vector<Statement> Schema();
  // CREATE INDEX statements for the engine on the compared columns.
  static std::vector<std::string> Indexes();
  static std::vector<std::string> TableNames();
  // Fresh rows for every table (the same INSERTs for both sides).
  std::vector<Statement> Fill();
  Statement Next();

 private:
  struct Col {
    std::string Table;  // t1, t2, t3
    std::string Name;
    char Type;  // 'I' integer, 'R' real, 'T' text
  };
  struct From {
    std::string Engine, Peer;
    std::vector<std::pair<std::string, Col>> Cols;  // alias-qualified columns in scope
    bool Join = false;
  };
  struct Expr {
    std::string Engine, Peer;
    char Type;
    bool Column = false;  // a plain column reference
    bool Nullable = true;
  };
  using Pred = std::pair<std::string, std::string>;

  int Pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(FRng); }
  bool Chance(int Percent) { return Pick(100) < Percent; }
  bool On(Shape S) const { return FShapes[S]; }

  std::string Literal(char Type, bool Exact = true);
  From MakeFrom(int Depth);
  From SingleTable(const std::string& Table, const std::string& Alias);
  Expr ColumnOf(const From& F, char Type);
  Expr ValueExpr(const From& F, char Type);
  Pred Comparison(const From& F);
  Pred Predicate(const From& F, int Depth, const std::string& OuterAlias);
  Pred Condition(const From& F, int Depth, const std::string& OuterAlias = "");
  Pred Subquery(const From& Outer);
  Statement Select();
  Statement Grouped();
  Statement SetOperation();
  Statement Update();
  Statement Delete();
  std::string NewAlias();

  std::mt19937_64 FRng;
  std::vector<bool> FShapes;
  int FAlias = 0;
};

}  // namespace sqldiff
