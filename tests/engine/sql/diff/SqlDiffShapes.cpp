// The statements of the shapes over dates and times, primary keys, set
// operations, the scopes of correlated subqueries and the forms the engine
// once refused (the Shape list of SqlDiffGenerator.h), each with its
// translation for SQLite where the dialect's rules differ.
//
// Dates, times and time stamps are ISO texts on SQLite's side, so that they
// order as the values do; the engine's answers are shown in the same form
// (SqlDiffPeers.cpp). A column against a date-time literal compares
// two-valued, a null column the lowest value, as against a text literal.
#include <algorithm>
#include <iterator>
#include <string>

#include "SqlDiffGenerator.h"

namespace sqldiff {
namespace {

const char* const kDates[] = {"2023-12-31", "2024-01-15", "2024-01-31",
                              "2024-02-01", "2024-02-29", "2024-03-01"};
const char* const kTimes[] = {"00:00:00", "09:00:00", "09:30:00",
                              "12:00:00", "18:45:10", "23:59:59"};
// Two of them at midnight: equal to a date of kDates.
const char* const kStamps[] = {"2023-12-31 18:00:00", "2024-01-15 00:00:00", "2024-01-15 09:30:00",
                               "2024-02-01 12:00:00", "2024-02-29 23:59:59", "2024-03-01 00:00:00"};
const char* const kCompare[] = {"=", "<>", "<", "<=", ">", ">="};

const char* TypeName(char Type) {
  switch (Type) {
    case 'I':
      return "INTEGER";
    case 'R':
      return "FLOAT";
    case 'D':
      return "DATE";
    case 'M':
      return "TIME";
    default:
      return "TIMESTAMP";
  }
}

// A value of type From as a column of type To shows it on SQLite's side: an
// integer column cuts a fraction, a date a time stamp's time; a time stamp
// is a date's midnight.
std::string Converted(char To, const std::string& Value) {
  if (To == 'I') return "CAST(" + Value + " AS INTEGER)";
  if (To == 'D') return "substr(" + Value + ", 1, 10)";
  return "(" + Value + " || ' 00:00:00')";
}

struct Source {
  const char* Table;
  const char* Col;
  char Type;
};
const Source kNumbers[] = {{"t1", "a", 'I'}, {"t1", "f", 'R'}, {"t2", "e", 'I'}, {"t2", "a", 'I'},
                           {"t6", "n", 'I'}, {"t6", "f", 'R'}, {"t6", "id", 'I'}};
const Source kDateTimes[] = {{"t6", "d", 'D'}, {"t6", "ts", 'S'}};
// The columns of t6 that take bounds.
const Source kTyped[] = {
    {"t6", "n", 'I'}, {"t6", "f", 'R'}, {"t6", "d", 'D'}, {"t6", "tm", 'M'}, {"t6", "ts", 'S'}};

}  // namespace

bool Generator::NewShapes(Statement& S) {
  using Make = Statement (Generator::*)();
  std::vector<Make> make;
  const auto add = [&](bool On, Make M, int Weight) {
    for (int i = 0; On && i < Weight; ++i) make.push_back(M);
  };
  add(On(shDateTimes), &Generator::TypedQuery, 3);
  add(On(shDateTimes), &Generator::TypedChange, 2);
  add(On(shNestedSetOperations) || On(shSetOperationTyping), &Generator::NestedSetOperation, 2);
  add(On(shCorrelatedCopies) || On(shOuterNameUnderAlias) || On(shCorrelatedDeletes),
      &Generator::CorrelatedCopy, 2);
  add(On(shEmptyAggregates), &Generator::EmptyAggregate, 1);
  add(On(shHavingUnselected), &Generator::HavingUnselected, 1);
  add(On(shChangeSubqueries), &Generator::ChangeWithSubquery, 2);
  add(On(shRefusedForms), &Generator::RefusedForm, 1);
  add(On(shDerivedCorrelated), &Generator::DerivedCorrelated, 2);
  add(On(shGroupedSubqueries), &Generator::GroupedSubquery, 2);
  add(On(shGroupedConstants), &Generator::GroupedConstant, 1);
  if (make.empty()) return false;
  S = (this->*make[Pick(static_cast<int>(make.size()))])();
  return true;
}

Generator::Pred Generator::TypedLiteral(char Type) {
  const char* const* values = Type == 'D' ? kDates : Type == 'M' ? kTimes : kStamps;
  if (!IsDateTime(Type)) {
    const std::string l = Literal(Type);
    return {l, l};
  }
  const std::string v = values[Pick(6)];
  return {std::string(TypeName(Type)) + " '" + v + "'", "'" + v + "'"};
}

Statement Generator::FillTyped() {
  Statement s;
  // Sometimes no row: aggregates over an empty table, IN and ALL over none.
  if (Chance(8)) return s;
  const int n = 4 + Pick(12);
  std::vector<int> keys(n);
  for (int i = 0; i < n; ++i) keys[i] = i + 1;
  std::shuffle(keys.begin(), keys.end(), FRng);
  std::vector<std::string> e, p;
  for (int key : keys) {
    std::string re = "(" + std::to_string(key), rp = re;
    for (char t : {'I', 'R', 'D', 'M', 'S'}) {
      const Pred l = Chance(15) ? Pred{"NULL", "NULL"} : TypedLiteral(t);
      re += ", " + l.first;
      rp += ", " + l.second;
    }
    e.push_back(re + ")");
    p.push_back(rp + ")");
  }
  s.Engine = "INSERT INTO t6 (id, n, f, d, tm, ts) VALUES " + Join(e, ", ");
  s.Peer = "INSERT INTO t6 (id, n, f, d, tm, ts) VALUES " + Join(p, ", ");
  s.Change = true;
  return s;
}

Generator::Pred Generator::BoundLiteral(char Type) {
  if (!FBoundPool.empty() && Chance(70))
    return FBoundPool[Pick(static_cast<int>(FBoundPool.size()))];
  return TypedLiteral(Type);
}

Generator::Pred Generator::Bound(const std::string& C, char Type) {
  const int k = Pick(100);
  if (k < 40) {
    const std::string op = kCompare[Pick(std::size(kCompare))];
    const Pred l = BoundLiteral(Type);
    if (IsDateTime(Type)) {
      const bool nullHolds = op == "<" || op == "<=" || op == "<>";
      return {C + " " + op + " " + l.first, "(CASE WHEN " + C + " IS NULL THEN " +
                                                (nullHolds ? "1" : "0") + " ELSE " + C + " " + op +
                                                " " + l.second + " END)"};
    }
    return {C + " " + op + " " + l.first, "COALESCE(" + C + " " + op + " " + l.second + ", 0)"};
  }
  if (k < 80) {
    // BETWEEN is unknown for a null column, on both sides.
    Pred lo = BoundLiteral(Type), hi = BoundLiteral(Type);
    if (FBoundPool.size() == 2 && Chance(70)) {
      // The pool's range, or one of its ends alone.
      const int form = Pick(4);
      lo = FBoundPool[form == 3 ? 1 : 0];
      hi = FBoundPool[form == 2 ? 0 : 1];
    }
    if (On(shNullBounds) && Chance(20)) (Pick(2) ? lo : hi) = {"NULL", "NULL"};
    const std::string neg = Chance(25) ? " NOT BETWEEN " : " BETWEEN ";
    return {C + neg + lo.first + " AND " + hi.first, C + neg + lo.second + " AND " + hi.second};
  }
  if (k < 90) {
    std::vector<std::string> e, p;
    for (int i = 1 + Pick(3); i > 0; --i) {
      const Pred l = BoundLiteral(Type);
      e.push_back(l.first);
      p.push_back(l.second);
    }
    const std::string neg = Chance(25) ? " NOT IN " : " IN ";
    return {C + neg + "(" + Join(e, ", ") + ")", C + neg + "(" + Join(p, ", ") + ")"};
  }
  const std::string is = Chance(50) ? " IS NULL" : " IS NOT NULL";
  return {C + is, C + is};
}

Generator::Pred Generator::Bounds(const std::string& C, char Type) {
  // The bounds share their literals often (x BETWEEN 0 AND 0, x <= 3 AND
  // x BETWEEN 3 AND 4): the pairs that narrow a range to one value.
  FBoundPool = {TypedLiteral(Type), TypedLiteral(Type)};
  const bool swap = IsDateTime(Type)
                        ? FBoundPool[1].second < FBoundPool[0].second
                        : std::stod(FBoundPool[1].second) < std::stod(FBoundPool[0].second);
  if (swap) std::swap(FBoundPool[0], FBoundPool[1]);
  Pred p = Bound(C, Type);
  // Mostly two or three bounds on the one column: the pairs an index range
  // merges.
  const int more = Chance(20) ? 0 : Chance(70) ? 1 : 2;
  for (int i = 0; i < more; ++i) {
    const Pred q = Bound(C, Type);
    const char* op = Chance(85) ? " AND " : " OR ";
    p = {p.first + op + q.first, p.second + op + q.second};
  }
  if (Chance(8)) p = {"NOT (" + p.first + ")", "NOT (" + p.second + ")"};
  FBoundPool.clear();
  return p;
}

Statement Generator::TypedQuery() {
  Statement s;
  if (Chance(20)) {
    // Bound pairs over the numbers of t1 and t2.
    const Source& src = kNumbers[Pick(4)];
    const std::string c = std::string("x.") + src.Col;
    const Pred b = Bounds(c, src.Type);
    s.Engine = "SELECT x.id, " + c + " FROM " + Tab(src.Table, "x") + " WHERE " + b.first;
    s.Peer = "SELECT x.id, " + c + " FROM " + Tab(src.Table, "x") + " WHERE " + b.second;
    return s;
  }
  const Source& src = kTyped[Pick(std::size(kTyped))];
  const std::string c = std::string("x.") + src.Col;
  const std::string from = Tab("t6", "x");
  const Pred b = Bounds(c, src.Type);
  const std::string dir = Chance(50) ? " DESC" : "";
  switch (Pick(8)) {
    case 0:
      s.Engine = "SELECT x.id, " + c + " FROM " + from + " WHERE " + b.first;
      s.Peer = "SELECT x.id, " + c + " FROM " + from + " WHERE " + b.second;
      if (Chance(50)) {
        // Nulls first going up, last going down, on both sides.
        s.Engine += " ORDER BY " + c + dir + ", x.id";
        s.Peer += " ORDER BY " + c + dir + ", x.id";
        s.OrderColumns = {1, 0};
      }
      break;
    case 1: {
      // The composite index: an equality on its first column, bounds on
      // the second.
      const Pred l = TypedLiteral('I');
      const Pred d = Bounds("x.d", 'D');
      const bool paren = d.first.find(" OR ") != std::string::npos;
      const std::string open = paren ? "(" : "", close = paren ? ")" : "";
      s.Engine = "SELECT x.id, x.n, x.d FROM " + from + " WHERE x.n = " + l.first + " AND " + open +
                 d.first + close;
      s.Peer = "SELECT x.id, x.n, x.d FROM " + from + " WHERE COALESCE(x.n = " + l.second +
               ", 0) AND " + open + d.second + close;
      break;
    }
    case 2:
      s.Engine = s.Peer =
          "SELECT COUNT(*), MIN(" + c + "), MAX(" + c + "), COUNT(DISTINCT " + c + ") FROM " + from;
      s.Engine += " WHERE " + b.first;
      s.Peer += " WHERE " + b.second;
      break;
    case 3: {
      static const char* const groups[] = {"x.d", "x.n", "x.tm"};
      const std::string g = groups[Pick(3)];
      s.Engine = s.Peer = "SELECT " + g + ", COUNT(*), MAX(x.ts), MIN(x.f) FROM " + from;
      if (Chance(60)) {
        s.Engine += " WHERE " + b.first;
        s.Peer += " WHERE " + b.second;
      }
      s.Engine += " GROUP BY " + g;
      s.Peer += " GROUP BY " + g;
      break;
    }
    case 4: {
      const std::string join = Chance(50) ? " JOIN " : " LEFT JOIN ";
      s.Engine = "SELECT x.id, y.id FROM " + from + join + Tab("t1", "y") + " ON x.n = y.a WHERE " +
                 b.first;
      s.Peer = "SELECT x.id, y.id FROM " + from + join + Tab("t1", "y") + " ON x.n = y.a WHERE " +
               b.second;
      break;
    }
    case 5:
      s.Engine =
          "SELECT DISTINCT " + c + " FROM " + from + " WHERE " + b.first + " ORDER BY " + c + dir;
      s.Peer =
          "SELECT DISTINCT " + c + " FROM " + from + " WHERE " + b.second + " ORDER BY " + c + dir;
      s.OrderColumns = {0};
      break;
    case 6: {
      // A column against the same column of the other rows.
      const std::string y = std::string("y.") + src.Col;
      const std::string op = kCompare[Pick(std::size(kCompare))];
      s.Engine = "SELECT x.id, (SELECT COUNT(*) FROM " + Tab("t6", "y") + " WHERE " + y + " " + op +
                 " " + c + ") FROM " + from + " WHERE " + b.first;
      s.Peer = "SELECT x.id, (SELECT COUNT(*) FROM " + Tab("t6", "y") + " WHERE COALESCE(" + y +
               " " + op + " " + c + ", 0)) FROM " + from + " WHERE " + b.second;
      break;
    }
    default: {
      // The top of an order; the key breaks the ties.
      const std::string n = std::to_string(1 + Pick(5));
      s.Engine = "SELECT TOP " + n + " x.id, " + c + " FROM " + from + " WHERE " + b.first +
                 " ORDER BY " + c + dir + ", x.id";
      s.Peer = "SELECT x.id, " + c + " FROM " + from + " WHERE " + b.second + " ORDER BY " + c +
               dir + ", x.id LIMIT " + n;
      s.OrderColumns = {1, 0};
      break;
    }
  }
  return s;
}

Statement Generator::TypedChange() {
  Statement s;
  s.Change = true;
  if (Chance(25)) {
    // Bound pairs over t1's numbers; an update may move the rows it finds.
    const Source& src = kNumbers[Pick(2)];
    const Pred b = Bounds(src.Col, src.Type);
    s.Table = "t1";
    const std::string set =
        Chance(50) ? std::string("a = a + 1") : std::string("f = ") + (Chance(20) ? "NULL" : "0.5");
    s.Engine = Chance(40) ? "DELETE FROM t1 WHERE " + b.first
                          : "UPDATE t1 SET " + set + " WHERE " + b.first;
    s.Peer = s.Engine.substr(0, s.Engine.find(" WHERE ")) + " WHERE " + b.second;
    return s;
  }
  s.Table = "t6";
  const Source& src = kTyped[Pick(std::size(kTyped))];
  const Pred b = Bounds(src.Col, src.Type);
  if (Chance(40)) {
    s.Engine = "DELETE FROM t6 WHERE " + b.first;
    s.Peer = "DELETE FROM t6 WHERE " + b.second;
    return s;
  }
  // Never the key: a clash fails on both sides, but a memory table keeps
  // the rows changed before it.
  std::vector<std::string> se, sp;
  std::vector<int> cols = {0, 1, 2, 3, 4};
  std::shuffle(cols.begin(), cols.end(), FRng);
  for (int i = 0, n = 1 + Pick(2); i < n; ++i) {
    const Source& t = kTyped[cols[i]];
    Pred v = Chance(15) ? Pred{"NULL", "NULL"} : TypedLiteral(t.Type);
    if (t.Type == 'I' && Chance(40)) v = {"n + 1", "n + 1"};
    se.push_back(std::string(t.Col) + " = " + v.first);
    sp.push_back(std::string(t.Col) + " = " + v.second);
  }
  s.Engine = "UPDATE t6 SET " + Join(se, ", ") + " WHERE " + b.first;
  s.Peer = "UPDATE t6 SET " + Join(sp, ", ") + " WHERE " + b.second;
  return s;
}

Statement Generator::NestedSetOperation() {
  // Uncast later blocks: the first block types the column, and every later
  // step sees the converted value (SQLite converts explicitly).
  const bool uncast = On(shSetOperationTyping) && (!On(shNestedSetOperations) || Chance(50));
  const bool dates = Chance(30);
  const int blocks = Chance(75) ? 2 : 3;
  std::string e, p;
  char first = 'I';
  static const char* const ops[] = {"UNION", "UNION ALL", "EXCEPT", "INTERSECT"};
  for (int i = 0; i < blocks; ++i) {
    const Source& src = dates ? kDateTimes[Pick(2)] : kNumbers[Pick(std::size(kNumbers))];
    const std::string u = "y" + std::to_string(i);
    const std::string col = u + "." + src.Col;
    std::string ce = col, cp = col;
    if (i == 0) {
      first = src.Type;
      ce += " AS c";
      cp += " AS c";
    } else if (src.Type != first && !(first == 'R' && src.Type == 'I')) {
      cp = Converted(first, col);
      if (!uncast) ce = std::string("CAST(") + col + " AS " + TypeName(first) + ")";
    }
    std::string we, wp;
    if (Chance(50)) {
      const Pred b = Bound(col, src.Type);
      we = " WHERE " + b.first;
      wp = " WHERE " + b.second;
    }
    if (i > 0) {
      // INTERSECT binds tighter than UNION and EXCEPT in the dialect, not in
      // SQLite: only as the first operator.
      std::string op = ops[Pick(4)];
      if (i > 1 && op == "INTERSECT") op = "UNION";
      e += " " + op + " ";
      p += " " + op + " ";
    }
    e += "SELECT " + ce + " FROM " + Tab(src.Table, u) + we;
    p += "SELECT " + cp + " FROM " + Tab(src.Table, u) + wp;
  }
  Statement s;
  const Pred lit = TypedLiteral(first);
  const std::string op = kCompare[Pick(std::size(kCompare))];
  switch (Pick(5)) {
    case 0: {
      s.Engine =
          std::string("SELECT ") + (Chance(30) ? "DISTINCT " : "") + "z.c FROM (" + e + ") z";
      s.Peer = s.Engine.substr(0, s.Engine.find(" FROM (")) + " FROM (" + p + ") z";
      if (Chance(60)) {
        s.Engine += " WHERE z.c " + op + " " + lit.first;
        if (IsDateTime(first)) {
          const bool nullHolds = op == "<" || op == "<=" || op == "<>";
          s.Peer += std::string(" WHERE (CASE WHEN z.c IS NULL THEN ") + (nullHolds ? "1" : "0") +
                    " ELSE z.c " + op + " " + lit.second + " END)";
        } else {
          s.Peer += " WHERE COALESCE(z.c " + op + " " + lit.second + ", 0)";
        }
      }
      if (Chance(40)) {
        s.Engine += " ORDER BY 1";
        s.Peer += " ORDER BY 1";
        s.OrderColumns = {0};
      }
      break;
    }
    case 1:
      s.Engine =
          "SELECT COUNT(*), COUNT(z.c), COUNT(DISTINCT z.c), MIN(z.c), MAX(z.c) FROM (" + e + ") z";
      s.Peer =
          "SELECT COUNT(*), COUNT(z.c), COUNT(DISTINCT z.c), MIN(z.c), MAX(z.c) FROM (" + p + ") z";
      break;
    default: {
      // Tested against a column of the outer query: IN, a quantified
      // comparison, EXISTS.
      const std::string table = dates ? "t6" : Chance(50) ? "t1" : "t6";
      const std::string x = dates ? (first == 'D' ? "x.d" : "x.ts") : table == "t1" ? "x.a" : "x.f";
      const std::string from = "SELECT x.id FROM " + Tab(table, "x") + " WHERE ";
      const int k = Pick(3);
      if (k == 0) {
        const std::string neg = Chance(30) ? " NOT IN " : " IN ";
        const std::string in = neg + "(" + e + ")";
        const std::string inPeer = neg + "(SELECT c FROM (" + p + ") WHERE c IS NOT NULL) END)";
        if (Chance(30)) {
          // A change of the outer table: its rows found first.
          const std::string col = x.substr(2);
          s.Change = true;
          s.Table = table;
          const std::string head =
              Chance(50) ? "DELETE FROM " + table : "UPDATE " + table + " SET f = -1.5";
          s.Engine = head + " WHERE " + col + in;
          s.Peer = head + " WHERE (CASE WHEN " + col + " IS NULL THEN NULL ELSE " + col + inPeer;
        } else {
          s.Engine = from + x + in;
          s.Peer = from + "(CASE WHEN " + x + " IS NULL THEN NULL ELSE " + x + inPeer;
        }
      } else if (k == 1) {
        const int q = Pick(3);
        const char* quantifier = q == 0 ? " ALL " : q == 1 ? " ANY " : " SOME ";
        const std::string test = "COALESCE(" + x + " " + op + " q.c, 0)";
        s.Engine = from + x + " " + op + quantifier + "(" + e + ")";
        s.Peer = from + (q == 0 ? "NOT EXISTS (SELECT * FROM (" + p + ") q WHERE NOT " + test + ")"
                                : "EXISTS (SELECT * FROM (" + p + ") q WHERE " + test + ")");
      } else {
        const std::string neg = Chance(30) ? "NOT " : "";
        s.Engine = from + neg + "EXISTS (" + e + ")";
        s.Peer = from + neg + "EXISTS (" + p + ")";
      }
      break;
    }
  }
  return s;
}

Statement Generator::CorrelatedCopy() {
  struct Copy {
    const char* Table;
    const char* Key;  // compared between the two rows
    const char* Other;
    char OtherType;
  };
  static const Copy copies[] = {
      {"t1", "a", "f", 'R'}, {"t2", "e", "id", 'I'}, {"t6", "d", "n", 'I'}, {"t6", "n", "f", 'R'}};
  const Copy& c = copies[Pick(std::size(copies))];
  const std::string t = c.Table, k = c.Key;
  const bool byName = On(shOuterNameUnderAlias) && (!On(shCorrelatedCopies) || Chance(50));
  // How the outer row is named, and its FROM item.
  const std::string o = byName ? t : "o";
  const std::string outer =
      byName ? (FSetting.Derived ? "(SELECT * FROM " + t + ") " + t : t) : Tab(t, "o");
  const std::string inner = Tab(t, "x");
  const std::string op = kCompare[Pick(std::size(kCompare))];
  const std::string ok = o + "." + k, xk = "x." + k;
  const Pred corr = {xk + " " + op + " " + ok, "COALESCE(" + xk + " " + op + " " + ok + ", 0)"};
  Statement s;
  switch (Pick(7)) {
    case 0: {
      static const char* const aggs[] = {"COUNT(*)", "MAX(x.id)", "MIN(x.id)", "SUM(x.id)"};
      const std::string agg = aggs[Pick(4)];
      s.Engine = "SELECT " + o + ".id, (SELECT " + agg + " FROM " + inner + " WHERE " + corr.first +
                 ") FROM " + outer;
      s.Peer = "SELECT " + o + ".id, (SELECT " + agg + " FROM " + inner + " WHERE " + corr.second +
               ") FROM " + outer;
      break;
    }
    case 1: {
      const std::string neg = Chance(40) ? "NOT " : "";
      s.Engine = "SELECT " + o + ".id FROM " + outer + " WHERE " + neg + "EXISTS (SELECT * FROM " +
                 inner + " WHERE " + corr.first + ")";
      s.Peer = "SELECT " + o + ".id FROM " + outer + " WHERE " + neg + "EXISTS (SELECT * FROM " +
               inner + " WHERE " + corr.second + ")";
      break;
    }
    case 2: {
      const std::string op2 = kCompare[Pick(std::size(kCompare))];
      const std::string agg = Chance(50) ? "MIN" : "MAX";
      const std::string sub =
          "(SELECT " + agg + "(" + xk + ") FROM " + inner + " WHERE x.id <> " + o + ".id)";
      s.Engine = "SELECT " + o + ".id FROM " + outer + " WHERE " + ok + " " + op2 + " " + sub;
      s.Peer = "SELECT " + o + ".id FROM " + outer + " WHERE COALESCE(" + ok + " " + op2 + " " +
               sub + ", 0)";
      break;
    }
    case 3: {
      // x IN (SELECT ...): null for a null x, never matching a null row.
      const std::string neg = Chance(40) ? " NOT IN " : " IN ";
      s.Engine = "SELECT " + o + ".id FROM " + outer + " WHERE " + ok + neg + "(SELECT " + xk +
                 " FROM " + inner + " WHERE x.id <> " + o + ".id)";
      s.Peer = "SELECT " + o + ".id FROM " + outer + " WHERE (CASE WHEN " + ok +
               " IS NULL THEN NULL ELSE " + ok + neg + "(SELECT " + xk + " FROM " + inner +
               " WHERE COALESCE(x.id <> " + o + ".id, 0) AND " + xk + " IS NOT NULL) END)";
      break;
    }
    case 4: {
      const std::string op2 = kCompare[Pick(std::size(kCompare))];
      s.Engine = "SELECT " + ok + ", COUNT(*) FROM " + outer + " GROUP BY " + ok +
                 " HAVING COUNT(*) " + op2 + " (SELECT COUNT(*) FROM " + inner + " WHERE " +
                 corr.first + ")";
      s.Peer = "SELECT " + ok + ", COUNT(*) FROM " + outer + " GROUP BY " + ok +
               " HAVING COALESCE(COUNT(*) " + op2 + " (SELECT COUNT(*) FROM " + inner + " WHERE " +
               corr.second + "), 0)";
      break;
    }
    case 5: {
      // Changes: the rows found first, then changed.
      s.Change = true;
      s.Table = t;
      const std::string target = byName ? t : t + " AS o";
      const std::string neg = Chance(40) ? "NOT " : "";
      const std::string we = neg + "EXISTS (SELECT * FROM " + inner + " WHERE " + corr.first + ")";
      const std::string wp = neg + "EXISTS (SELECT * FROM " + inner + " WHERE " + corr.second + ")";
      // An UPDATE sets a column the subquery does not read: SQLite's UPDATE
      // lets the subquery see the rows it has changed.
      if (On(shCorrelatedDeletes) && Chance(50)) {
        s.Engine = "DELETE FROM " + target + " WHERE " + we;
        s.Peer = "DELETE FROM " + target + " WHERE " + wp;
      } else {
        const Pred v = Chance(20) ? Pred{"NULL", "NULL"} : TypedLiteral(c.OtherType);
        const std::string set = "UPDATE " + target + " SET " + c.Other + " = ";
        s.Engine = set + v.first + " WHERE " + we;
        s.Peer = set + v.second + " WHERE " + wp;
      }
      break;
    }
    default:
      // One table plainly and under an alias, grouped by the plain one.
      s.Engine = s.Peer = "SELECT " + ok + ", COUNT(*) FROM " + outer +
                          (Chance(50) ? ", " : " CROSS JOIN ") + inner + " GROUP BY " + ok;
      break;
  }
  return s;
}

Statement Generator::EmptyAggregate() {
  Statement s;
  // t0 is always empty, t6 sometimes; over t1 a condition no row holds.
  const int src = Pick(3);
  const std::string t = src == 0 ? "t0" : src == 1 ? "t6" : "t1";
  const std::string a = t == "t6" ? "x.n" : "x.a";
  const std::string from = Tab(t, "x") + (t == "t1" ? " WHERE x.a > 4" : "");
  switch (Pick(5)) {
    case 0:
      s.Engine = s.Peer = "SELECT COUNT(*), COUNT(" + a + "), SUM(" + a + "), MIN(" + a +
                          "), MAX(x.f), AVG(x.f), AVG(" + a + "), COUNT(DISTINCT " + a +
                          "), SUM(DISTINCT " + a + ") FROM " + from;
      break;
    case 1:
      s.Engine = s.Peer =
          "SELECT " + a + ", COUNT(*), SUM(x.f), MAX(x.id) FROM " + from + " GROUP BY " + a;
      break;
    case 2:
      s.Engine = s.Peer = "SELECT x.id, (SELECT MAX(y.a) FROM " + Tab("t0", "y") +
                          "), (SELECT COUNT(*) FROM " + Tab("t0", "y") +
                          " WHERE y.a = x.a), (SELECT SUM(y.f) FROM " + Tab("t0", "y") +
                          " WHERE y.a = x.a) FROM " + Tab("t1", "x");
      break;
    case 3: {
      // IN, quantified comparisons and EXISTS over no row.
      const Pred p = SubqueryOver(SingleTable("t1", "x"), "t0");
      s.Engine = "SELECT x.id FROM " + Tab("t1", "x") + " WHERE " + p.first;
      s.Peer = "SELECT x.id FROM " + Tab("t1", "x") + " WHERE " + p.second;
      break;
    }
    default: {
      // Groups an outer join leaves empty on its inner side.
      const bool none = Chance(40);
      const std::string y = Tab(none ? "t0" : "t2", "y");
      const std::string more = Chance(50) ? " AND y.id > 2" : "";
      s.Engine = s.Peer =
          "SELECT x.a, COUNT(*), COUNT(y.id), SUM(y.id), MAX(y.a), AVG(y.id) FROM " +
          Tab("t1", "x") + " LEFT JOIN " + y + " ON x.a = y.a" + more + " GROUP BY x.a";
      break;
    }
  }
  return s;
}

Statement Generator::HavingUnselected() {
  struct Grouping {
    const char* Table;
    std::vector<const char*> Groups, Aggregates;
  };
  static const Grouping groupings[] = {
      {"t1",
       {"x.a", "x.b"},
       {"MAX(x.f)", "SUM(x.id)", "MIN(x.a)", "COUNT(x.b)", "AVG(x.f)", "COUNT(DISTINCT x.a)"}},
      {"t2", {"x.a", "x.s"}, {"SUM(x.e)", "MAX(x.id)", "AVG(x.e)", "COUNT(x.s)", "MIN(x.e)"}},
      {"t6", {"x.d", "x.n"}, {"MAX(x.f)", "SUM(x.n)", "COUNT(x.ts)", "MIN(x.id)", "AVG(x.n)"}}};
  const Grouping& g = groupings[Pick(std::size(groupings))];
  const std::string group = g.Groups[Pick(static_cast<int>(g.Groups.size()))];
  std::string he, hp;
  for (int i = 0, n = Chance(70) ? 1 : 2; i < n; ++i) {
    const std::string agg = g.Aggregates[Pick(static_cast<int>(g.Aggregates.size()))];
    const std::string op = kCompare[Pick(std::size(kCompare))];
    const std::string l = Literal(Chance(70) ? 'I' : 'R');
    const char* join = Chance(70) ? " AND " : " OR ";
    he += (i ? join : " HAVING ") + agg + " " + op + " " + l;
    hp += (i ? join : " HAVING ") + std::string("COALESCE(") + agg + " " + op + " " + l + ", 0)";
  }
  Statement s;
  const std::string items = group + (Chance(50) ? ", COUNT(*)" : "");
  s.Engine = s.Peer = "SELECT " + items + " FROM " + Tab(g.Table, "x");
  if (std::string(g.Table) != "t6" && Chance(40)) {
    const Pred c = Condition(SingleTable(g.Table, "x"), 1);
    s.Engine += " WHERE " + c.first;
    s.Peer += " WHERE " + c.second;
  }
  s.Engine += " GROUP BY " + group + he;
  s.Peer += " GROUP BY " + group + hp;
  return s;
}

Statement Generator::ChangeWithSubquery() {
  // The table changed, and the tables its subqueries read (never itself:
  // that is the outer-name shape).
  static const std::vector<std::vector<const char*>> pairs = {
      {"t1", "t2", "t3", "t0"}, {"t2", "t3", "t0"}, {"t3", "t2", "t0"}};
  const auto& pair = pairs[Pick(3)];
  const std::string target = pair[0];
  const std::string inner = pair[1 + Pick(static_cast<int>(pair.size()) - 1)];
  From f = SingleTable(target, "");
  for (auto& c : f.Cols) c.first = target + "." + c.first;
  Pred w = SubqueryOver(f, inner);
  if (Chance(30)) {
    const Pred c = Condition(f, 1);
    const char* op = Chance(50) ? " AND " : " OR ";
    w = {"(" + w.first + ")" + op + "(" + c.first + ")",
         "(" + w.second + ")" + op + "(" + c.second + ")"};
  }
  Statement s;
  s.Change = true;
  s.Table = target;
  if (Chance(40)) {
    s.Engine = "DELETE FROM " + target + " WHERE " + w.first;
    s.Peer = "DELETE FROM " + target + " WHERE " + w.second;
    return s;
  }
  std::vector<std::string> ints;
  for (const auto& c : f.Cols)
    if (c.second.Type == 'I') ints.push_back(c.second.Name);
  const std::string col = ints[Pick(static_cast<int>(ints.size()))];
  std::string value = Literal('I');
  if (Chance(50)) {
    // A value read from the other table for each row.
    const std::string key = inner == "t3" ? "v.k" : "v.a";
    const std::string agg = Chance(50) ? "COUNT(*)" : "MAX(" + key + ")";
    value = "(SELECT " + agg + " FROM " + Tab(inner, "v") + " WHERE " + key + " = " + target + "." +
            col + ")";
  }
  s.Engine = "UPDATE " + target + " SET " + col + " = " + value + " WHERE " + w.first;
  s.Peer = "UPDATE " + target + " SET " + col + " = " + value + " WHERE " + w.second;
  return s;
}

Statement Generator::RefusedForm() {
  Statement s;
  if (Chance(30)) {
    // Constructs the dialect refuses by name (docs/sql.md's table of refused
    // constructs): SQLite answers them, and the run counts the engine's
    // refusal as explained only by that table.
    const std::string from = Tab("t1", "x");
    static const char* const kItems[] = {"CAST(x.a AS REAL)", "AVG(ALL x.a)",  "NULLIF(x.a, 1)",
                                         "- - x.a",           "x.a + + + x.a", "x.a * - + x.f"};
    s.Engine = s.Peer = std::string("SELECT ") + kItems[Pick(std::size(kItems))] + " FROM " + from;
    return s;
  }
  // The GROUP BY forms the dialect admits.
  if (Chance(50)) {
    // GROUP BY names the column, not the item's alias; SQLite is told so.
    const std::string from = FSetting.Derived ? "(SELECT * FROM t1) t1" : "t1";
    const std::string item = Chance(50) ? "a * 2 AS a" : "a + 1 AS a, COUNT(*)";
    s.Engine = "SELECT " + item + " FROM " + from + " GROUP BY a";
    s.Peer = "SELECT " + item + " FROM " + from + " GROUP BY t1.a";
  } else {
    s.Engine = s.Peer = std::string("SELECT ") + (Chance(50) ? "- y.a" : "y.a * 2, COUNT(*)") +
                        " FROM " + Tab("t1", "x") + ", " + Tab("t2", "y") + " GROUP BY y.a";
  }
  return s;
}

Statement Generator::DerivedCorrelated() {
  // Null comparisons only ever leave rows out of a WHERE here, which both
  // sides agree on; EXISTS is never null.
  const std::string op = kCompare[Pick(std::size(kCompare))];
  const bool plain = Chance(25);
  const std::string x = plain ? "t2" : "x";
  std::string cond;
  switch (Pick(4)) {
    case 0:
      cond = std::string(Chance(30) ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + Tab("t2", "s") +
             " WHERE s.a = " + x + ".a AND s.id <> " + x + ".id)";
      break;
    case 1:
      cond = "(SELECT COUNT(*) FROM " + Tab("t2", "s") + " WHERE s.e " + op + " " + x + ".e) " +
             kCompare[Pick(std::size(kCompare))] + " " + std::to_string(Pick(4));
      break;
    case 2:
      cond = x + ".e IN (SELECT s.e FROM " + Tab("t2", "s") + " WHERE s.id <> " + x + ".id)";
      break;
    default:
      cond = "EXISTS (SELECT 1 FROM " + Tab("t1", "s") + " WHERE s.a " + op + " " + x + ".a)";
      break;
  }
  // The table itself when unaliased: its own name is its name inside.
  const std::string inner = "(SELECT " + x + ".id AS i, " + x + ".a AS v FROM " +
                            (plain ? std::string("t2") : Tab("t2", "x")) + " WHERE " + cond + ")";
  Statement s;
  switch (Pick(7)) {
    case 0:
      s.Engine = "SELECT d.i, d.v FROM " + inner + " d";
      break;
    case 1:
      s.Engine = "SELECT COUNT(*) FROM " + inner + " d";
      break;
    case 2:
      s.Engine = "SELECT d.v, COUNT(*) FROM " + inner + " d GROUP BY d.v";
      break;
    case 3:
      s.Engine = "SELECT d.i, y.f FROM " + inner + " d JOIN " + Tab("t1", "y") + " ON y.id = d.i";
      break;
    case 4:
      s.Engine = "SELECT d2.i FROM (SELECT d1.i FROM " + inner + " d1) d2";
      break;
    case 5:
      s.Engine = "SELECT o.id FROM " + Tab("t1", "o") + " WHERE EXISTS (SELECT 1 FROM " + inner +
                 " d WHERE d.i = o.id)";
      break;
    default:
      s.Engine = "DELETE FROM t2 WHERE id IN (SELECT d.i FROM " + inner + " d)";
      s.Change = true;
      s.Table = "t2";
      break;
  }
  s.Peer = s.Engine;
  return s;
}

Statement Generator::GroupedSubquery() {
  const std::string op = kCompare[Pick(std::size(kCompare))];
  const std::string key = Chance(50) ? "x.a * 2" : "x.e + 1";
  const std::string exists = "SUM(CASE WHEN EXISTS (SELECT 1 FROM " + Tab("t2", "s") +
                             " WHERE s.a = x.id) THEN 1 ELSE 0 END)";
  const std::string count =
      "MAX((SELECT COUNT(*) FROM " + Tab("t2", "s") + " WHERE s.e " + op + " x.e))";
  Statement s;
  switch (Pick(5)) {
    case 0:
      s.Engine = "SELECT " + key + " AS g1, " + exists + " FROM " + Tab("t2", "x") + " GROUP BY g1";
      break;
    case 1:
      s.Engine = "SELECT " + key + " AS g1, " + count + ", COUNT(*) FROM " + Tab("t2", "x") +
                 " GROUP BY g1";
      break;
    case 2:
      s.Engine = "SELECT " + key + " AS g1, " + exists + " FROM " + Tab("t2", "x") +
                 " GROUP BY g1 HAVING " + count + " > " + std::to_string(Pick(3));
      break;
    case 3: {
      // The subquery's own column in the argument: the subquery's aggregate.
      static const char* const aggs[] = {"SUM", "MIN", "MAX", "COUNT"};
      s.Engine = "SELECT x.id, (SELECT " + std::string(aggs[Pick(4)]) + "(s.e + x.a) FROM " +
                 Tab("t2", "s") + " WHERE s.a " + op + " x.a) FROM " + Tab("t2", "x");
      break;
    }
    default:
      // The outer query's aggregate computed where it belongs.
      s.Engine = "SELECT d.g, (SELECT COUNT(*) FROM " + Tab("t2", "s") + " WHERE s.e " + op +
                 " d.m) FROM (SELECT x.a AS g, MAX(x.e) AS m FROM " + Tab("t2", "x") +
                 " GROUP BY x.a) d";
      break;
  }
  s.Peer = s.Engine;
  return s;
}

Statement Generator::GroupedConstant() {
  // The key is computed, so the input computes the select list before
  // grouping; the other items read no row: a number, a text, a subquery of
  // another table that is not correlated. Both sides group by the alias.
  static const char* const kKeys[] = {"x.a * 2", "x.a + x.e", "x.e - 1", "x.a * 0"};
  std::vector<std::string> items{std::string(kKeys[Pick(std::size(kKeys))]) + " AS z"};
  for (int i = 0, n = 1 + Pick(2); i < n; ++i) {
    switch (Pick(4)) {
      case 0:
        items.push_back(Literal(Chance(70) ? 'I' : 'R'));
        break;
      case 1:
        items.push_back(Literal('T'));
        break;
      case 2:
        items.push_back("(SELECT COUNT(*) FROM " + Tab("t3", "v") + ")");
        break;
      default:
        items.push_back("(SELECT MAX(v.k) FROM " + Tab("t3", "v") + " WHERE v.k > " + Literal('I') +
                        ")");
        break;
    }
  }
  if (Chance(50))
    items.insert(items.begin() + 1 + Pick(static_cast<int>(items.size())), "COUNT(*)");
  Statement s;
  s.Engine = s.Peer = "SELECT " + Join(items, ", ") + " FROM " + Tab("t2", "x") + " GROUP BY z" +
                      (Chance(25) ? " HAVING COUNT(*) > 1" : "");
  return s;
}

}  // namespace sqldiff
