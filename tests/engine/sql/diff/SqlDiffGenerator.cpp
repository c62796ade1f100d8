#include "SqlDiffGenerator.h"

#include <algorithm>
#include <set>

namespace sqldiff {
namespace {

struct TableDef {
  const char* Name;
  std::vector<std::pair<const char*, char>> Cols;
  bool Key = false;  // a primary key on the first column
};

const std::vector<TableDef>& Tables() {
  static const std::vector<TableDef> tables = {
      {"t1", {{"id", 'I'}, {"a", 'I'}, {"b", 'T'}, {"f", 'R'}}},
      {"t2", {{"id", 'I'}, {"a", 'I'}, {"e", 'I'}, {"s", 'T'}}},
      {"t3", {{"k", 'I'}, {"s", 'T'}}},
      // Long texts ('L'): t4 refilled with the others, t5 filled once.
      {"t4", {{"id", 'I'}, {"k", 'L'}, {"n", 'I'}}},
      {"t5", {{"id", 'I'}, {"k", 'L'}, {"n", 'I'}}},
      // Dates ('D'), times ('M') and time stamps ('S') under a primary key.
      {"t6", {{"id", 'I'}, {"n", 'I'}, {"f", 'R'}, {"d", 'D'}, {"tm", 'M'}, {"ts", 'S'}}, true},
      // Never filled: aggregates over no row.
      {"t0", {{"id", 'I'}, {"a", 'I'}, {"b", 'T'}, {"f", 'R'}}},
  };
  return tables;
}

const TableDef& TableOf(const std::string& Name) {
  for (const TableDef& t : Tables())
    if (Name == t.Name) return t;
  return Tables()[0];
}

// Texts that differ in case only, and prefixes of each other: the case rules
// and the collation show on them. No empty text: the dialect stores '' as
// null.
const char* const kTexts[] = {"a", "A", "b", "B", "ab", "Ab", "c"};
const char* const kInts[] = {"-1", "0", "1", "2", "3", "4"};
const char* const kReals[] = {"-1.5", "0.5", "1.0", "2.25", "3.0", "2"};
const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};

// Long texts: 22 characters of one letter (or of 'k' with one 'K' inside),
// then an ending, so that the first 20 characters of two of them are equal
// or differ in case only, and the ending orders them. Endings with '_' and
// '%' serve LIKE with an escape.
const char* const kLongHeads[] = {"pppppppppppppppppppppp", "kkkkkkkkkkkkkkkkkkkkkk",
                                  "KKKKKKKKKKKKKKKKKKKKKK", "kkkkkkkkkKkkkkkkkkkkkk"};
const char* const kLongTails[] = {"a", "m", "z", "Mb", "mA", "n_1", "n%2"};
// Literals that fall between the texts, or end inside the kept 20
// characters.
const char* const kLongOthers[] = {"ppppppppppppppppppppppm",
                                   "kkkkkkkkkkkkkkkkkkkk",
                                   "KKKKKKKKKKKKKKKKKKKKKKn",
                                   "kkkkkkkkkkkkkkkkkkkkkkZ",
                                   "pppppppppppppppppppp",
                                   "k",
                                   "q"};
constexpr int kLargeRows = 2000;

}  // namespace

const char* ShapeName(Shape S) {
  static const char* const names[] = {
      "alias-capture",          "order-position-join",  "inexact-constant",
      "top-duplicate-names",    "derived-over-join",    "long-texts",
      "repeated-text-bound",    "date-times",           "descending-indexes",
      "nested-set-operations",  "set-operation-typing", "correlated-copies",
      "outer-name-under-alias", "signed-factors",       "null-bounds",
      "having-unselected",      "empty-aggregates",     "change-subqueries",
      "refused-forms",          "correlated-deletes",   "derived-correlated",
      "grouped-subqueries",     "grouped-constants"};
  static_assert(std::size(names) == shCount);
  return S < shCount ? names[S] : "?";
}

Generator::Generator(uint64_t Seed, const std::vector<bool>& Shapes, Setting S)
    : FRng(Seed), FShapes(Shapes), FSetting(S) {
  FShapes.resize(shCount, false);
}

std::vector<std::string> Generator::TableNames() { return {"t1", "t2", "t3", "t4", "t6", "t0"}; }

std::vector<std::string> Generator::LargeTableNames() { return {"t5"}; }

std::vector<Statement> Generator::Schema() {
  std::vector<Statement> out;
  for (const TableDef& t : Tables()) {
    std::vector<std::string> e, p;
    for (const auto& [name, type] : t.Cols) {
      const std::string n = name;
      e.push_back(n + (type == 'I'   ? " INTEGER"
                       : type == 'R' ? " FLOAT"
                       : type == 'L' ? " VARCHAR(30)"
                       : type == 'D' ? " DATE"
                       : type == 'M' ? " TIME"
                       : type == 'S' ? " TIMESTAMP"
                                     : " VARCHAR(8)"));
      // Texts compare by the engine's collation on SQLite's side too; dates
      // and times are ISO texts there, which order as the values do.
      p.push_back(n + (type == 'I'        ? " INTEGER"
                       : type == 'R'      ? " REAL"
                       : IsDateTime(type) ? " TEXT"
                                          : " TEXT COLLATE VX"));
    }
    if (t.Key) {
      const std::string key = std::string("PRIMARY KEY (") + t.Cols[0].first + ")";
      e.push_back(key);
      p.push_back(key);
    }
    Statement s;
    s.Engine = std::string("CREATE TABLE ") + t.Name + " (" + Join(e, ", ") + ")";
    s.Peer = std::string("CREATE TABLE ") + t.Name + " (" + Join(p, ", ") + ")";
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> Generator::Indexes(const std::vector<bool>& Shapes) {
  // Descending indexes over the columns that take bound pairs, single and
  // composite, where the shape is on; ascending ones otherwise.
  const bool desc =
      shDescendingIndexes < static_cast<int>(Shapes.size()) && Shapes[shDescendingIndexes];
  const std::string d = desc ? " DESC" : "";
  return {"CREATE INDEX t1_a ON t1 (a" + d + ")",
          "CREATE INDEX t1_id ON t1 (id)",
          "CREATE INDEX t1_b ON t1 (b)",
          "CREATE INDEX t1_f ON t1 (f" + d + ")",
          "CREATE INDEX t2_e ON t2 (e" + d + ")",
          "CREATE INDEX t2_s ON t2 (s)",
          "CREATE INDEX t2_ida ON t2 (id, a)",
          "CREATE INDEX t3_k ON t3 (k)",
          "CREATE INDEX t3_s ON t3 (s NOCASE)",
          "CREATE INDEX t4_k ON t4 (k)",
          "CREATE INDEX t4_kn ON t4 (k NOCASE)",
          "CREATE INDEX t4_n ON t4 (n)",
          "CREATE INDEX t5_k ON t5 (k)",
          "CREATE INDEX t5_kd ON t5 (k DESC, n)",
          "CREATE INDEX t5_n ON t5 (n)",
          "CREATE INDEX t6_n ON t6 (n" + d + ")",
          "CREATE INDEX t6_f ON t6 (f" + d + ")",
          "CREATE INDEX t6_d ON t6 (d" + d + ")",
          "CREATE INDEX t6_tm ON t6 (tm" + d + ")",
          "CREATE INDEX t6_ts ON t6 (ts" + d + ")",
          "CREATE INDEX t6_nd ON t6 (n, d" + d + ")",
          "CREATE INDEX t0_a ON t0 (a)"};
}

std::vector<Statement> Generator::Fill() {
  std::vector<Statement> out;
  for (const TableDef& t : Tables()) {
    if (std::string(t.Name) == "t5" || std::string(t.Name) == "t0") continue;
    if (std::string(t.Name) == "t6") {
      if (Statement s = FillTyped(); !s.Engine.empty()) out.push_back(s);
      continue;
    }
    std::vector<std::string> names, rows;
    for (const auto& c : t.Cols) names.push_back(c.first);
    const bool longTexts = std::string(t.Name) == "t4";
    const int n = longTexts ? 20 + Pick(40) : 3 + Pick(7);
    for (int r = 0; r < n; ++r) {
      std::vector<std::string> v;
      for (const auto& c : t.Cols) {
        if (longTexts && c.first == std::string("id")) {
          v.push_back(std::to_string(r));
          continue;
        }
        v.push_back(Chance(longTexts ? 10 : 20) ? "NULL" : Literal(c.second));
      }
      rows.push_back("(" + Join(v, ", ") + ")");
    }
    Statement s;
    s.Engine = s.Peer = std::string("INSERT INTO ") + t.Name + " (" + Join(names, ", ") +
                        ") VALUES " + Join(rows, ", ");
    s.Change = true;
    out.push_back(s);
  }
  return out;
}

std::vector<Statement> Generator::FillLarge() {
  // Every long text, each of them many times, with numbers 0 to 99: the
  // index over the texts spans many pages, and so does each run of texts
  // that tie in their first 20 characters.
  std::vector<Statement> out;
  std::vector<std::string> rows;
  for (int r = 0; r < kLargeRows; ++r) {
    rows.push_back("(" + std::to_string(r) + ", " + Literal('L') + ", " +
                   std::to_string(Pick(100)) + ")");
    if (rows.size() == 500 || r + 1 == kLargeRows) {
      Statement s;
      s.Engine = s.Peer = "INSERT INTO t5 (id, k, n) VALUES " + Join(rows, ", ");
      s.Change = true;
      out.push_back(s);
      rows.clear();
    }
  }
  return out;
}

std::string Generator::Literal(char Type, bool Exact) {
  if (Type == 'L')
    return std::string("'") + kLongHeads[Pick(std::size(kLongHeads))] +
           kLongTails[Pick(std::size(kLongTails))] + "'";
  if (Type == 'T') return std::string("'") + kTexts[Pick(std::size(kTexts))] + "'";
  if (Type == 'R' || !Exact) return kReals[Pick(std::size(kReals))];
  return kInts[Pick(std::size(kInts))];
}

std::string Generator::NewAlias() { return "u" + std::to_string(++FAlias); }

Generator::From Generator::SingleTable(const std::string& Table, const std::string& Alias) {
  From f;
  f.Engine = f.Peer = Alias.empty() ? Table : Tab(Table, Alias);
  for (const auto& [name, type] : TableOf(Table).Cols)
    f.Cols.push_back(
        {Alias.empty() ? std::string(name) : Alias + "." + name, Col{Table, name, type}});
  return f;
}

Generator::From Generator::MakeFrom(int Depth) {
  const int kind = Pick(100);
  if (kind < 50 || Depth > 0) return SingleTable(Pick(2) ? "t1" : "t2", "x");
  if (kind < 85) {
    // Two tables joined on integer columns.
    const std::string second = Pick(3) ? "t2" : "t3";
    From l = SingleTable("t1", "x"), r = SingleTable(second, "y");
    static const char* const kinds[] = {"INNER JOIN",      "JOIN",       "LEFT JOIN",
                                        "LEFT OUTER JOIN", "RIGHT JOIN", "FULL OUTER JOIN",
                                        "FULL JOIN"};
    const std::string join = kinds[Pick(std::size(kinds))];
    const Expr lc = ColumnOf(l, 'I'), rc = ColumnOf(r, 'I');
    const char* op = Chance(80) ? "=" : kOps[Pick(std::size(kOps))];
    From f;
    f.Join = true;
    f.Engine =
        l.Engine + " " + join + " " + r.Engine + " ON " + lc.Engine + " " + op + " " + rc.Engine;
    // The dialect's comparison is never unknown; in ON only TRUE joins, so
    // no translation is needed there.
    f.Peer = l.Peer + " " + join + " " + r.Peer + " ON " + lc.Peer + " " + op + " " + rc.Peer;
    f.Cols = l.Cols;
    f.Cols.insert(f.Cols.end(), r.Cols.begin(), r.Cols.end());
    return f;
  }
  // A derived table: a projection of one table, or of a join.
  const bool overJoin = On(shDerivedOverJoin) && Chance(50);
  From inner = overJoin ? MakeFrom(0) : SingleTable(Pick(2) ? "t1" : "t2", "x");
  if (!inner.Join && overJoin) inner = MakeFrom(0);
  std::vector<std::string> items;
  std::set<std::string> seen;
  From f;
  for (const auto& [ref, col] : inner.Cols) {
    if (seen.count(col.Name) || Chance(25)) continue;
    seen.insert(col.Name);
    items.push_back(ref);
    f.Cols.push_back({"z." + col.Name, col});
  }
  if (items.empty()) {
    items.push_back(inner.Cols[0].first);
    f.Cols.push_back({"z." + inner.Cols[0].second.Name, inner.Cols[0].second});
  }
  std::string we, wp;
  if (Chance(50)) {
    const Pred c = Condition(inner, 1);
    we = " WHERE " + c.first;
    wp = " WHERE " + c.second;
  }
  f.Engine = "(SELECT " + Join(items, ", ") + " FROM " + inner.Engine + we + ") z";
  f.Peer = "(SELECT " + Join(items, ", ") + " FROM " + inner.Peer + wp + ") z";
  return f;
}

Generator::Expr Generator::ColumnOf(const From& F, char Type) {
  std::vector<const std::pair<std::string, Col>*> fit;
  for (const auto& c : F.Cols)
    if (c.second.Type == Type) fit.push_back(&c);
  if (fit.empty()) {
    const std::string l = Literal(Type);
    return Expr{l, l, Type, false, false};
  }
  const auto* c = fit[Pick(static_cast<int>(fit.size()))];
  Expr e{c->first, c->first, Type, true, true};
  return e;
}

Generator::Expr Generator::ValueExpr(const From& F, char Type) {
  const int k = Pick(100);
  if (Type == 'T' || k < 60) return ColumnOf(F, Type);
  if (k < 72) {
    const std::string l = Literal(Type);
    return Expr{l, l, Type, false, false};
  }
  Expr c = ColumnOf(F, Type);
  // Arithmetic with a null operand is null on both sides.
  if (Type == 'R' && Chance(40)) {
    Expr i = ColumnOf(F, 'I');
    // Without an integer column in scope it is a literal: no sign after "+".
    if (i.Engine[0] == '-') i.Engine = i.Peer = i.Engine.substr(1);
    return Expr{"(" + c.Engine + " + " + i.Engine + ")", "(" + c.Peer + " + " + i.Peer + ")", 'R'};
  }
  const char* op = Pick(3) ? " + " : Pick(2) ? " - " : " * ";
  std::string l = Literal(Type);
  if (On(shSignedFactors) && Chance(40)) {
    // A signed factor after the operator: a literal or a column.
    // A literal operand never starts with '-': "--" starts a comment.
    Expr o = Chance(50) ? ColumnOf(F, Type) : Expr{l, l, Type};
    if (o.Engine[0] == '-') o.Engine = o.Peer = o.Engine.substr(1);
    const char* sign = Pick(2) ? "-" : "+";
    const char* gap = Pick(2) ? " " : "";
    return Expr{"(" + c.Engine + op + sign + gap + o.Engine + ")",
                "(" + c.Peer + op + sign + gap + o.Peer + ")", Type};
  }
  // A sign after "+" or "-" is refused until signed factors are fixed (the
  // shape above); after "*" it is read.
  if (l[0] == '-' && std::string(op) != " * ") l.erase(0, 1);
  return Expr{"(" + c.Engine + op + l + ")", "(" + c.Peer + op + l + ")", Type};
}

Generator::Pred Generator::Comparison(const From& F) {
  const int t = Pick(100);
  const char type = t < 50 ? 'I' : t < 68 ? 'R' : 'T';
  const std::string op = kOps[Pick(std::size(kOps))];
  if (type == 'T') {
    const Expr l = ColumnOf(F, 'T');
    if (Chance(65) && l.Column) {
      // A column against a text literal compares two-valued: a null column
      // is the lowest value (so it is below, and unequal to, every text).
      const std::string r = Literal('T');
      const bool nullHolds = op == "<" || op == "<=" || op == "<>";
      return {l.Engine + " " + op + " " + r, "(CASE WHEN " + l.Peer + " IS NULL THEN " +
                                                 (nullHolds ? "1" : "0") + " ELSE " + l.Peer + " " +
                                                 op + " " + r + " END)"};
    }
    const Expr r = ColumnOf(F, 'T');
    // A comparison from SQL text is FALSE when either side is null. Two
    // literals (a derived table without texts) compare by the collation too.
    return {l.Engine + " " + op + " " + r.Engine,
            "COALESCE(" + l.Peer + " COLLATE VX " + op + " " + r.Peer + ", 0)"};
  }
  const Expr l = ValueExpr(F, type);
  Expr r;
  if (type == 'I' && l.Column && On(shInexactConstant) && Chance(30)) {
    // An integer column against a constant it cannot hold exactly.
    const std::string c = Literal('R', false);
    r = Expr{c, c, 'R', false, false};
  } else {
    const std::string c = Literal(type);
    r = Chance(60) ? Expr{c, c, type, false, false} : ValueExpr(F, type);
  }
  return {l.Engine + " " + op + " " + r.Engine,
          "COALESCE(" + l.Peer + " " + op + " " + r.Peer + ", 0)"};
}

Generator::Pred Generator::SubqueryOver(const From& Outer, const std::string& Inner) {
  const std::string u = NewAlias();
  const std::string table = !Inner.empty() ? Inner : Pick(2) ? "t2" : "t3";
  const From inner = SingleTable(table, u);
  std::string we, wp;
  auto addWhere = [&](const Pred& p) {
    we += (we.empty() ? " WHERE (" : " AND (") + p.first + ")";
    wp += (wp.empty() ? " WHERE (" : " AND (") + p.second + ")";
  };
  if (Chance(50)) addWhere(Condition(inner, 1));
  const int k = Pick(100);
  if (k < 35) {
    // x IN (SELECT ...) treats nulls as an IN list does: the subquery's
    // null values match nothing, and a null x gives null even when the
    // subquery has no rows (where SQLite decides FALSE).
    // Unlike an IN list it tells the case of texts apart.
    const char type = Chance(70) ? 'I' : 'T';
    const Expr l = ColumnOf(Outer, type);
    const Expr c = ColumnOf(inner, type);
    const bool no = Chance(30);
    const std::string neg = no ? " NOT IN " : " IN ";
    return {l.Engine + neg + "(SELECT " + c.Engine + " FROM " + inner.Engine + we + ")",
            "(CASE WHEN " + l.Peer + " IS NULL THEN NULL ELSE " + l.Peer + neg + "(SELECT " +
                c.Peer + " FROM " + inner.Peer + " WHERE " +
                (wp.empty() ? "" : "(" + wp.substr(7) + ") AND ") + c.Peer + " IS NOT NULL) END)"};
  }
  if (k < 50) {
    // x op ALL / ANY / SOME (SELECT ...): a null x or a null row satisfies
    // no comparison, so ALL is TRUE over no rows and FALSE over a null row,
    // ANY is FALSE over no rows. SQLite has neither: the same as (NOT)
    // EXISTS over the rows that (do not) satisfy the comparison.
    const Expr l = ValueExpr(Outer, 'I');
    const Expr c = ColumnOf(inner, 'I');
    const std::string op = kOps[Pick(std::size(kOps))];
    const int q = Pick(3);
    const char* quantifier = q == 0 ? " ALL " : q == 1 ? " ANY " : " SOME ";
    const std::string test = "COALESCE(" + l.Peer + " " + op + " " + c.Peer + ", 0)";
    const std::string rows = "SELECT * FROM " + inner.Peer + " WHERE " +
                             (wp.empty() ? "" : "(" + wp.substr(7) + ") AND ");
    return {l.Engine + " " + op + quantifier + "(SELECT " + c.Engine + " FROM " + inner.Engine +
                we + ")",
            q == 0 ? "NOT EXISTS (" + rows + "NOT " + test + ")" : "EXISTS (" + rows + test + ")"};
  }
  if (k < 70) {
    // EXISTS, correlated with the query right outside it: one level of outer
    // reference is all the dialect resolves.
    const Expr oc = ColumnOf(Outer, 'I');
    const Expr ic = ColumnOf(inner, 'I');
    addWhere({ic.Engine + " = " + oc.Engine, "COALESCE(" + ic.Peer + " = " + oc.Peer + ", 0)"});
    const std::string neg = Chance(30) ? "NOT " : "";
    return {neg + "EXISTS (SELECT * FROM " + inner.Engine + we + ")",
            neg + "EXISTS (SELECT * FROM " + inner.Peer + wp + ")"};
  }
  // A scalar subquery: an aggregate, so exactly one row.
  const Expr ic = ColumnOf(inner, 'I');
  const char* aggs[] = {"MAX", "MIN", "COUNT", "SUM"};
  const std::string agg = aggs[Pick(4)];
  if (Chance(50)) {
    const Expr oc = ColumnOf(Outer, 'I');
    const Expr cc = ColumnOf(inner, 'I');
    addWhere({cc.Engine + " = " + oc.Engine, "COALESCE(" + cc.Peer + " = " + oc.Peer + ", 0)"});
  }
  const std::string op = kOps[Pick(std::size(kOps))];
  const Expr l = ValueExpr(Outer, 'I');
  return {l.Engine + " " + op + " (SELECT " + agg + "(" + ic.Engine + ") FROM " + inner.Engine +
              we + ")",
          "COALESCE(" + l.Peer + " " + op + " (SELECT " + agg + "(" + ic.Peer + ") FROM " +
              inner.Peer + wp + "), 0)"};
}

Generator::Pred Generator::Predicate(const From& F, int Depth, const std::string&) {
  const int k = Pick(100);
  if (k < 40) return Comparison(F);
  if (k < 50) {
    const char type = "IRT"[Pick(3)];
    const Expr c = ColumnOf(F, type);
    const std::string is = Chance(50) ? " IS NULL" : " IS NOT NULL";
    return {c.Engine + is, c.Peer + is};
  }
  if (k < 62) {
    // IN list: null for a null operand, never matching a null in the list,
    // and blind to the case of texts.
    const char type = Chance(60) ? 'I' : 'T';
    const Expr c = ColumnOf(F, type);
    std::vector<std::string> e, p;
    const int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) {
      const std::string l = Literal(type);
      e.push_back(l);
      p.push_back(l);
    }
    if (Chance(25)) e.push_back("NULL");
    const std::string neg = Chance(30) ? " NOT IN " : " IN ";
    const std::string lhs = type == 'T' ? c.Peer + " COLLATE VXNOCASE" : c.Peer;
    return {c.Engine + neg + "(" + Join(e, ", ") + ")", lhs + neg + "(" + Join(p, ", ") + ")"};
  }
  if (k < 72) {
    // BETWEEN ignores the case of texts.
    const char type = "IRT"[Pick(3)];
    const Expr c = ColumnOf(F, type);
    std::string lo = Literal(type), hi = Literal(type);
    // A null bound: the other bound alone may decide (7 NOT BETWEEN NULL
    // AND 5 holds).
    if (On(shNullBounds) && Chance(25)) (Pick(2) ? lo : hi) = "NULL";
    const std::string neg = Chance(30) ? " NOT BETWEEN " : " BETWEEN ";
    const std::string lhs = type == 'T' ? c.Peer + " COLLATE VXNOCASE" : c.Peer;
    return {c.Engine + neg + lo + " AND " + hi, lhs + neg + lo + " AND " + hi};
  }
  if (k < 82) {
    // LIKE reads a null text as the empty text.
    const Expr c = ColumnOf(F, 'T');
    static const char* const patterns[] = {"'a%'", "'A%'", "'%b'", "'_'", "'%'", "'a_'", "'%B%'"};
    const std::string pat = patterns[Pick(std::size(patterns))];
    const std::string neg = Chance(30) ? " NOT LIKE " : " LIKE ";
    return {c.Engine + neg + pat, "COALESCE(" + c.Peer + ", '')" + neg + pat};
  }
  if (k < 92 && Depth == 0) return Subquery(F);
  if (Depth >= 2) return Comparison(F);
  const Pred l = Condition(F, Depth + 1);
  if (Chance(30)) return {"NOT (" + l.first + ")", "NOT (" + l.second + ")"};
  const Pred r = Condition(F, Depth + 1);
  const std::string op = Chance(50) ? " AND " : " OR ";
  return {"(" + l.first + op + r.first + ")", "(" + l.second + op + r.second + ")"};
}

Generator::Pred Generator::Condition(const From& F, int Depth, const std::string& OuterAlias) {
  Pred p = Predicate(F, Depth, OuterAlias);
  if (Depth < 2 && Chance(25)) {
    const Pred q = Predicate(F, Depth + 1, OuterAlias);
    const std::string op = Chance(50) ? " AND " : " OR ";
    p = {p.first + op + q.first, p.second + op + q.second};
  }
  return p;
}

Statement Generator::Select() {
  const From f = MakeFrom(0);
  struct Item {
    std::string Engine, Peer, Name;
  };
  std::vector<Item> items;
  std::set<std::string> colNames;
  for (const auto& c : f.Cols) colNames.insert(c.second.Name);
  const int n = 1 + Pick(3);
  int aliasNo = 0;
  std::vector<std::string> usedAliases;
  for (int i = 0; i < n; ++i) {
    const char type = "IIRT"[Pick(4)];
    const Expr e = ValueExpr(f, type);
    Item it{e.Engine, e.Peer, ""};
    if (e.Column) {
      it.Name = e.Engine.substr(e.Engine.find('.') + 1);
      if (On(shAliasCapture) && Chance(30)) {
        // An alias that is another column's name.
        std::vector<std::string> others;
        for (const std::string& c : colNames)
          if (c != it.Name) others.push_back(c);
        if (!others.empty()) it.Name = others[Pick(static_cast<int>(others.size()))];
        it.Engine += " AS " + it.Name;
        it.Peer += " AS " + it.Name;
      } else if (Chance(25)) {
        it.Name = "c" + std::to_string(++aliasNo);
        it.Engine += " AS " + it.Name;
        it.Peer += " AS " + it.Name;
      }
    } else {
      it.Name = "c" + std::to_string(++aliasNo);
      it.Engine += " AS " + it.Name;
      it.Peer += " AS " + it.Name;
    }
    items.push_back(it);
  }
  // With alias capture off, no alias equals a column name of the query.
  if (!On(shAliasCapture)) {
    for (Item& it : items) {
      const bool aliased = it.Engine.find(" AS ") != std::string::npos;
      if (aliased && colNames.count(it.Name)) {
        it.Engine = it.Engine.substr(0, it.Engine.find(" AS "));
        it.Peer = it.Peer.substr(0, it.Peer.find(" AS "));
      }
    }
  }
  Statement s;
  const bool distinct = Chance(20);
  std::string we, wp;
  if (Chance(70)) {
    const Pred c = Condition(f, 0);
    we = " WHERE " + c.first;
    wp = " WHERE " + c.second;
  }
  // ORDER BY: positions of selected columns.
  std::vector<int> keys;
  std::string oe;
  if (Chance(45)) {
    std::vector<int> all(items.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    std::shuffle(all.begin(), all.end(), FRng);
    const int m = 1 + Pick(static_cast<int>(all.size()));
    for (int i = 0; i < m; ++i) {
      const int pos = all[i];
      // Over a join a position whose name another column in scope also
      // has is ordered by the wrong column until that is fixed.
      if (f.Join && !On(shOrderPositionJoin)) {
        int same = 0;
        for (const auto& c : f.Cols) same += c.second.Name == items[pos].Name;
        if (same > 1 || (same == 1 && items[pos].Engine.find(" AS ") != std::string::npos &&
                         colNames.count(items[pos].Name)))
          continue;
      }
      keys.push_back(pos);
      oe += std::string(oe.empty() ? " ORDER BY " : ", ") + std::to_string(pos + 1) +
            (Chance(40) ? " DESC" : "");
    }
  }
  std::string top, limit;
  if (keys.size() == items.size() && Chance(40)) {
    std::set<std::string> names;
    for (const Item& it : items) names.insert(it.Name);
    if (names.size() == items.size() || On(shTopDuplicateNames)) {
      const int t = 1 + Pick(4);
      top = "TOP " + std::to_string(t) + " ";
      limit = " LIMIT " + std::to_string(t);
    }
  }
  std::vector<std::string> ie, ip;
  for (const Item& it : items) {
    ie.push_back(it.Engine);
    ip.push_back(it.Peer);
  }
  const std::string d = distinct ? "DISTINCT " : "";
  s.Engine = "SELECT " + d + top + Join(ie, ", ") + " FROM " + f.Engine + we + oe;
  s.Peer = "SELECT " + d + Join(ip, ", ") + " FROM " + f.Peer + wp + oe + limit;
  s.OrderColumns = keys;
  return s;
}

Statement Generator::Grouped() {
  const From f = MakeFrom(0);
  std::vector<std::string> ge, items, itemsPeer;
  std::vector<char> groupTypes;
  const int g = Pick(3);
  std::set<std::string> seen;
  for (int i = 0; i < g; ++i) {
    const Expr c = ColumnOf(f, Chance(60) ? 'I' : 'T');
    if (!c.Column || seen.count(c.Engine)) continue;
    seen.insert(c.Engine);
    ge.push_back(c.Engine);
  }
  for (const std::string& c : ge) {
    items.push_back(c);
    itemsPeer.push_back(c);
  }
  const int a = 1 + Pick(2);
  std::vector<std::string> aggs;
  int alias = 0;
  for (int i = 0; i < a; ++i) {
    std::string agg;
    const int k = Pick(100);
    if (k < 20) {
      agg = "COUNT(*)";
    } else if (k < 35) {
      const char type = "IRT"[Pick(3)];
      agg =
          std::string("COUNT(") + (Chance(30) ? "DISTINCT " : "") + ColumnOf(f, type).Engine + ")";
    } else if (k < 55) {
      agg = std::string("SUM(") + (Chance(20) ? "DISTINCT " : "") + ColumnOf(f, 'I').Engine + ")";
    } else if (k < 80) {
      // MIN and MAX ignore the case of texts, so which of two texts equal
      // but for case wins is not defined: numbers only.
      agg = std::string(Chance(50) ? "MIN(" : "MAX(") + ColumnOf(f, Chance(50) ? 'I' : 'R').Engine +
            ")";
    } else {
      agg = "AVG(" + ColumnOf(f, Chance(50) ? 'I' : 'R').Engine + ")";
    }
    aggs.push_back(agg);
    items.push_back(agg + " AS g" + std::to_string(++alias));
    itemsPeer.push_back(agg + " AS g" + std::to_string(alias));
  }
  Statement s;
  std::string we, wp, he, hp;
  if (Chance(50)) {
    const Pred c = Condition(f, 1);
    we = " WHERE " + c.first;
    wp = " WHERE " + c.second;
  }
  if (Chance(40)) {
    const std::string& agg = aggs[Pick(static_cast<int>(aggs.size()))];
    const std::string op = kOps[Pick(std::size(kOps))];
    const std::string l = Literal('I');
    he = " HAVING " + agg + " " + op + " " + l;
    hp = " HAVING COALESCE(" + agg + " " + op + " " + l + ", 0)";
  }
  const std::string group = ge.empty() ? "" : " GROUP BY " + Join(ge, ", ");
  if (ge.empty()) he = hp = "";
  std::string oe;
  if (!ge.empty() && Chance(30) && !f.Join) {
    for (size_t i = 0; i < items.size(); ++i) {
      s.OrderColumns.push_back(static_cast<int>(i));
      oe += std::string(i ? ", " : " ORDER BY ") + std::to_string(i + 1) +
            (Chance(30) ? " DESC" : "");
    }
  }
  s.Engine = "SELECT " + Join(items, ", ") + " FROM " + f.Engine + we + group + he + oe;
  s.Peer = "SELECT " + Join(itemsPeer, ", ") + " FROM " + f.Peer + wp + group + hp + oe;
  return s;
}

Statement Generator::SetOperation() {
  std::vector<char> types;
  const int n = 1 + Pick(2);
  for (int i = 0; i < n; ++i) types.push_back(Chance(60) ? 'I' : 'T');
  std::string e[2], p[2];
  for (int side = 0; side < 2; ++side) {
    const From f = SingleTable(Pick(2) ? "t1" : "t2", "x");
    std::vector<std::string> cols;
    for (char t : types) cols.push_back(ColumnOf(f, t).Engine);
    e[side] = p[side] = "SELECT " + Join(cols, ", ") + " FROM " + f.Engine;
    if (Chance(50)) {
      const Pred c = Condition(f, 1);
      e[side] += " WHERE " + c.first;
      p[side] += " WHERE " + c.second;
    }
  }
  static const char* const ops[] = {"UNION", "UNION ALL", "EXCEPT", "INTERSECT"};
  const std::string op = ops[Pick(std::size(ops))];
  Statement s;
  s.Engine = e[0] + " " + op + " " + e[1];
  s.Peer = p[0] + " " + op + " " + p[1];
  return s;
}

Statement Generator::Update() {
  const std::string table = TableNames()[Pick(3)];
  const From f = SingleTable(table, "");
  const auto& cols = TableOf(table).Cols;
  const auto& target = cols[Pick(static_cast<int>(cols.size()))];
  std::string value;
  if (Chance(15)) {
    value = "NULL";
  } else if (target.second == 'T') {
    value = Literal('T');
  } else {
    value = ValueExpr(f, target.second).Engine;
  }
  Statement s;
  s.Change = true;
  s.Table = table;
  s.Engine = s.Peer = "UPDATE " + table + " SET " + target.first + " = " + value;
  if (Chance(80)) {
    const Pred c = Condition(f, 1);
    s.Engine += " WHERE " + c.first;
    s.Peer += " WHERE " + c.second;
  }
  return s;
}

Statement Generator::Delete() {
  const std::string table = TableNames()[Pick(3)];
  const From f = SingleTable(table, "");
  const Pred c = Condition(f, 1);
  Statement s;
  s.Change = true;
  s.Table = table;
  s.Engine = "DELETE FROM " + table + " WHERE " + c.first;
  s.Peer = "DELETE FROM " + table + " WHERE " + c.second;
  return s;
}

Statement Generator::Next() {
  FAlias = 0;
  if (Chance(40)) {
    Statement s;
    if (NewShapes(s)) return s;
  }
  if (On(shLongTexts) && Chance(30)) return LongTexts();
  const int k = Pick(100);
  if (k < 55) return Select();
  if (k < 72) return Grouped();
  if (k < 84) return SetOperation();
  if (k < 93) return Update();
  return Delete();
}

}  // namespace sqldiff

namespace sqldiff {

// ------------------------------------------------------------ long texts

std::string Generator::Tab(const std::string& Table, const std::string& Alias) const {
  if (FSetting.Derived) return "(SELECT * FROM " + Table + ") " + Alias;
  return Table + " " + Alias;
}

std::string Generator::LongLiteral() {
  if (Chance(30)) return std::string("'") + kLongOthers[Pick(std::size(kLongOthers))] + "'";
  return Literal('L');
}

Generator::Pred Generator::LongComparison(const std::string& C, const std::string& Avoid) {
  const std::string op = kOps[Pick(std::size(kOps))];
  std::string lit = LongLiteral();
  while (!Avoid.empty() && lit == Avoid) lit = LongLiteral();
  // A null column is the lowest value against a text literal.
  const bool nullHolds = op == "<" || op == "<=" || op == "<>";
  return {C + " " + op + " " + lit, "(CASE WHEN " + C + " IS NULL THEN " + (nullHolds ? "1" : "0") +
                                        " ELSE " + C + " COLLATE VX " + op + " " + lit + " END)"};
}

Statement Generator::LongTexts() { return Chance(75) ? LongQuery() : LongChange(); }

Statement Generator::LongQuery() {
  Statement s;
  const std::string t = Chance(50) ? "t4" : "t5";
  const std::string from = Tab(t, "x");
  const std::string small = std::to_string(Pick(100));
  const auto where = [&](std::string& e, std::string& p) {
    const Pred c = LongComparison("x.k");
    e += " WHERE " + c.first;
    p += " WHERE " + c.second;
    if (Chance(30)) {
      // The literal of the first comparison follows its operator.
      const std::string first = c.first.substr(c.first.find('\''));
      const Pred d = LongComparison("x.k", On(shRepeatedTextBound) ? "" : first);
      e += " AND " + d.first;
      p += " AND " + d.second;
    }
  };
  const char* dir = Chance(50) ? " DESC" : "";
  switch (Pick(13)) {
    case 0: {
      // A range of the index over the texts.
      const std::string cols = t == "t4" ? "x.id, x.k" : "COUNT(*)";
      s.Engine = s.Peer = "SELECT " + cols + " FROM " + from;
      where(s.Engine, s.Peer);
      break;
    }
    case 1: {
      if (t == "t5") {
        // The top of an order over many pages; (k, id) is unique.
        const std::string n = std::to_string(1 + Pick(40));
        s.Engine = "SELECT TOP " + n + " x.id, x.k FROM " + from;
        s.Peer = "SELECT x.id, x.k FROM " + from;
        where(s.Engine, s.Peer);
        const char* idDir = Chance(50) ? " DESC" : "";
        s.Engine += std::string(" ORDER BY x.k") + dir + ", x.id" + idDir;
        s.Peer += std::string(" ORDER BY x.k COLLATE VX") + dir + ", x.id" + idDir + " LIMIT " + n;
        s.OrderColumns = {1, 0};
      } else {
        // Nulls first going up, last going down.
        s.Engine = std::string("SELECT x.k, x.n FROM ") + from + " ORDER BY x.k" + dir;
        s.Peer = std::string("SELECT x.k, x.n FROM ") + from + " ORDER BY x.k COLLATE VX" + dir;
        s.OrderColumns = {0};
      }
      break;
    }
    case 2:
      s.Engine =
          "SELECT DISTINCT x.k FROM " + from + " WHERE x.n < " + small + " ORDER BY x.k" + dir;
      s.Peer = "SELECT DISTINCT x.k FROM " + from + " WHERE COALESCE(x.n < " + small +
               ", 0) ORDER BY x.k COLLATE VX" + dir;
      s.OrderColumns = {0};
      break;
    case 3:
      if (Chance(50)) {
        s.Engine = s.Peer =
            "SELECT x.k, COUNT(*), SUM(x.n), COUNT(DISTINCT x.n) FROM " + from + " GROUP BY x.k";
      } else {
        s.Engine = s.Peer = "SELECT COUNT(DISTINCT x.k), COUNT(x.k), MIN(x.n) FROM " + from;
        if (Chance(50)) {
          s.Engine += " WHERE x.n > " + small;
          s.Peer += " WHERE COALESCE(x.n > " + small + ", 0)";
        }
      }
      break;
    case 4:
      // Groups of expressions (the dialect groups by columns: the
      // expressions come from a derived table).
      if (Chance(50)) {
        s.Engine = s.Peer =
            "SELECT z.g, COUNT(*) AS c, SUM(z.v) AS s FROM (SELECT x.n / 10 AS g, "
            "x.n * 2 + x.id AS v FROM " +
            from + ") z GROUP BY z.g";
      } else {
        s.Engine = s.Peer =
            "SELECT z.u, COUNT(*) AS c, MAX(z.n) AS m FROM (SELECT UPPER(x.k) AS u, "
            "x.n FROM " +
            from + ") z GROUP BY z.u";
      }
      break;
    case 5:
      // A join on the texts, through an index of either side.
      s.Engine =
          "SELECT COUNT(*) FROM " + Tab("t4", "x") + " JOIN " + Tab("t5", "y") + " ON x.k = y.k";
      s.Peer = "SELECT COUNT(*) FROM " + Tab("t4", "x") + " JOIN " + Tab("t5", "y") +
               " ON x.k COLLATE VX = y.k";
      if (Chance(50)) {
        s.Engine += " WHERE y.n < " + small;
        s.Peer += " WHERE y.n < " + small;
      }
      break;
    case 6:
      // A self-join.
      s.Engine = "SELECT x.id, y.id FROM " + Tab("t4", "x") + " JOIN " + Tab("t4", "y") +
                 " ON x.k = y.k AND y.id < x.id";
      s.Peer = "SELECT x.id, y.id FROM " + Tab("t4", "x") + " JOIN " + Tab("t4", "y") +
               " ON x.k COLLATE VX = y.k AND y.id < x.id";
      break;
    case 7: {
      // Outer joins with conditions in ON and in WHERE.
      const std::string n = std::to_string(Pick(100));
      const std::string other = Chance(50) ? "t4" : "t5";
      s.Engine = "SELECT x.id, y.id FROM " + Tab("t4", "x") + " LEFT JOIN " + Tab(other, "y") +
                 " ON x.k = y.k AND y.n > " + n;
      s.Peer = "SELECT x.id, y.id FROM " + Tab("t4", "x") + " LEFT JOIN " + Tab(other, "y") +
               " ON x.k COLLATE VX = y.k AND y.n > " + n;
      if (other == "t5") {
        s.Engine = "SELECT x.id, COUNT(y.id) FROM" + s.Engine.substr(s.Engine.find(" FROM") + 5);
        s.Peer = "SELECT x.id, COUNT(y.id) FROM" + s.Peer.substr(s.Peer.find(" FROM") + 5);
      }
      if (Chance(60)) {
        if (Chance(50)) {
          s.Engine += " WHERE y.id IS NULL";
          s.Peer += " WHERE y.id IS NULL";
        } else {
          s.Engine += " WHERE x.n <= " + small;
          s.Peer += " WHERE COALESCE(x.n <= " + small + ", 0)";
        }
      }
      if (other == "t5") {
        s.Engine += " GROUP BY x.id";
        s.Peer += " GROUP BY x.id";
      }
      break;
    }
    case 8: {
      // CASE and string functions. A text function's empty result is null
      // in the dialect, and texts skip nulls in ||.
      const std::string a = std::to_string(1 + Pick(24)), b = std::to_string(1 + Pick(6));
      const std::string c =
          "CASE WHEN x.n > " + small + " THEN 'big' WHEN x.n IS NULL THEN 'none' ELSE 'small' END";
      s.Engine = "SELECT x.id, " + c + ", UPPER(x.k), LOWER(x.k), LENGTH(x.k), x.k || 'e' FROM " +
                 Tab("t4", "x");
      s.Peer = "SELECT x.id, " + c +
               ", UPPER(x.k), LOWER(x.k), COALESCE(LENGTH(x.k), 0), COALESCE(x.k, '') || 'e' "
               "FROM " +
               Tab("t4", "x");
      if (Chance(50)) {
        s.Engine = "SELECT x.id, SUBSTRING(x.k FROM " + a + " FOR " + b + ") FROM " +
                   Tab("t4", "x") + " WHERE x.k IS NOT NULL";
        s.Peer = "SELECT x.id, NULLIF(SUBSTR(x.k, " + a + ", " + b + "), '') FROM " +
                 Tab("t4", "x") + " WHERE x.k IS NOT NULL";
      }
      break;
    }
    case 9: {
      // LIKE with an escape character; a null text matches as the empty
      // text.
      static const char* const patterns[] = {"'%!_%'",  "'%!%%'", "'kkk%'", "'%m_'",  "'K%z'",
                                             "'%n!_1'", "'p%'",   "'%Mb'",  "'%!%2'", "'k%K%'"};
      const std::string pat = patterns[Pick(std::size(patterns))];
      const std::string neg = Chance(30) ? " NOT LIKE " : " LIKE ";
      s.Engine = "SELECT x.id FROM " + Tab("t4", "x") + " WHERE x.k" + neg + pat + " ESCAPE '!'";
      s.Peer = "SELECT x.id FROM " + Tab("t4", "x") + " WHERE COALESCE(x.k, '')" + neg + pat +
               " ESCAPE '!'";
      break;
    }
    case 10:
      // Aggregates of expressions.
      s.Engine = s.Peer =
          "SELECT SUM(x.n * 2 + x.id), MAX(x.n - x.id), MIN(x.n + 1), "
          "AVG(x.n + 0.5), COUNT(x.n + 1) FROM " +
          from;
      if (Chance(50)) where(s.Engine, s.Peer);
      break;
    case 11:
      // Correlated subqueries in the select list.
      if (Chance(50)) {
        // Over some of t4's rows: each runs the subquery over t5 again.
        s.Engine = "SELECT x.id, (SELECT COUNT(*) FROM t5 y WHERE y.k = x.k) FROM " +
                   Tab("t4", "x") + " WHERE x.id < 15";
        s.Peer = "SELECT x.id, (SELECT COUNT(*) FROM t5 y WHERE y.k = x.k COLLATE VX) FROM " +
                 Tab("t4", "x") + " WHERE x.id < 15";
      } else {
        s.Engine =
            "SELECT x.id, (SELECT MAX(y.n) FROM t4 y WHERE y.k = x.k AND y.id <> x.id) FROM " +
            Tab("t4", "x");
        s.Peer =
            "SELECT x.id, (SELECT MAX(y.n) FROM t4 y WHERE y.k = x.k COLLATE VX AND y.id <> x.id) "
            "FROM " +
            Tab("t4", "x");
      }
      break;
    default: {
      // Nested derived tables.
      const std::string c = std::to_string(Pick(4));
      s.Engine = s.Peer =
          "SELECT z.k, z.c FROM (SELECT y.k, y.c FROM (SELECT x.k, COUNT(*) AS c "
          "FROM " +
          from + " GROUP BY x.k) y WHERE y.c > " + c + ") z";
      if (Chance(50)) {
        s.Engine += std::string(" ORDER BY z.k") + dir;
        s.Peer += std::string(" ORDER BY z.k COLLATE VX") + dir;
        s.OrderColumns = {0};
      }
      break;
    }
  }
  return s;
}

Statement Generator::LongChange() {
  Statement s;
  s.Change = true;
  s.Table = "t4";
  const std::string n = std::to_string(Pick(100));
  switch (Pick(FSetting.Transactions ? 6 : 5)) {
    case 0: {
      const Pred c = LongComparison("x.k");
      if (Chance(50)) {
        s.Engine =
            "INSERT INTO t4 (id, k, n) SELECT x.id + 1000, x.k, x.n FROM t5 x WHERE x.n = " + n +
            " AND " + c.first;
        s.Peer =
            "INSERT INTO t4 (id, k, n) SELECT x.id + 1000, x.k, x.n FROM t5 x WHERE x.n = " + n +
            " AND " + c.second;
      } else {
        s.Engine =
            "INSERT INTO t4 (id, k, n) SELECT x.id + 100, x.k, x.n + 1 FROM t4 x WHERE " + c.first;
        s.Peer =
            "INSERT INTO t4 (id, k, n) SELECT x.id + 100, x.k, x.n + 1 FROM t4 x WHERE " + c.second;
      }
      break;
    }
    case 1:
      s.Engine = s.Peer =
          "UPDATE t4 SET n = n + 1 WHERE k IN (SELECT y.k FROM t5 y WHERE y.n = " + n + ")";
      break;
    case 2: {
      const Pred c = LongComparison("k");
      if (Chance(50)) {
        const std::string lit = Literal('L');
        s.Engine = "UPDATE t4 SET k = " + lit + " WHERE " + c.first;
        s.Peer = "UPDATE t4 SET k = " + lit + " WHERE " + c.second;
      } else {
        s.Engine =
            "UPDATE t4 SET n = (SELECT COUNT(*) FROM t5 y WHERE y.k = t4.k) WHERE " + c.first;
        s.Peer =
            "UPDATE t4 SET n = (SELECT COUNT(*) FROM t5 y WHERE y.k = t4.k COLLATE VX) WHERE " +
            c.second;
      }
      break;
    }
    case 3:
      s.Engine =
          "DELETE FROM t4 WHERE id < 20 AND EXISTS (SELECT * FROM t5 y WHERE y.k = t4.k AND "
          "y.n = " +
          n + ")";
      s.Peer =
          "DELETE FROM t4 WHERE id < 20 AND EXISTS (SELECT * FROM t5 y WHERE y.k = t4.k "
          "COLLATE VX AND y.n = " +
          n + ")";
      break;
    case 4: {
      const Pred c = LongComparison("k");
      s.Engine = "DELETE FROM t4 WHERE " + c.first;
      s.Peer = "DELETE FROM t4 WHERE " + c.second;
      break;
    }
    default: {
      // Changes of a transaction that is rolled back: the table is as it
      // was, its indexes too.
      const std::string table = Chance(50) ? "t4" : "t5";
      s.Table = table;
      const Pred c = LongComparison("k");
      const std::string lit = Literal('L');
      s.EngineScript = {"START TRANSACTION",
                        "UPDATE " + table + " SET k = " + lit + " WHERE n < " + n,
                        "DELETE FROM " + table + " WHERE " + c.first,
                        "INSERT INTO " + table + " (id, k, n) SELECT id + 5000, k, n FROM " +
                            table + " WHERE n = " + n,
                        "ROLLBACK"};
      s.PeerScript = {"BEGIN", s.EngineScript[1], "DELETE FROM " + table + " WHERE " + c.second,
                      s.EngineScript[3], "ROLLBACK"};
      break;
    }
  }
  return s;
}

}  // namespace sqldiff
