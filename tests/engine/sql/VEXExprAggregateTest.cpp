// The aggregate node: its accumulation over hand-fed values (nulls, case,
// 64-bit sums, DISTINCT, errors), and COUNT, SUM, AVG, MIN and MAX parsed from
// text and run by the grouping operator over small in-memory tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ExprNodeTestSupport.h"
#include "components/VEXDatabase.h"
#include "components/VEXTable.h"
#include "engine/sql/MemoryTables.h"
#include "rtl/CodePage.h"
#include "rtl/Variant.h"
#include "sql/VEXLexer.h"
#include "sql/VEXRelationalAlgebra.h"
#include "sql/algebra/VEXAOGroupBy.h"
#include "sql/algebra/VEXAOTable.h"
#include "sql/expression/VEXExpression.h"
#include "sql/nodes/VEXExprAggregate.h"
#include "support/NativeError.h"

namespace {

using namespace vex;
using namespace vex::exprtest;
using testsupport::RaisesNativeError;

// A value fed to the aggregate for one row.
using Feed = std::function<void(TVEXVariant&)>;
// Each Feed captures its value by copy, so a row list can be built once and replayed into several
// aggregates.
Feed Int(int32_t v) {
  return [v](TVEXVariant& x) { x.SetAsInteger(v); };
}
Feed Big(int64_t v) {
  return [v](TVEXVariant& x) { x.SetAsInt64(v); };
}
Feed Dbl(double v) {
  return [v](TVEXVariant& x) { x.SetAsDouble(v); };
}
Feed Money(double v) {
  return [v](TVEXVariant& x) { x.SetAsCurrency(v); };
}
Feed Text(std::string v) {
  return [v](TVEXVariant& x) { x.SetAsAnsiString(v); };
}
// The null keeps storage type t, so Nul(bftVarchar) is a null text; SUM skips it instead of
// raising the text error.
Feed Nul(TVEXBaseFieldType t = bftSignedInt32) {
  return [t](TVEXVariant& x) { x.Clear(t); };
}

// An aggregate over a constant whose value the test sets before each row.
struct Fed {
  // COUNT(*) takes no argument node, so its constant is parked in Keep only to give Arg somewhere
  // to point. For every other operator the aggregate takes ownership of the constant, and Arg
  // points into it. In both branches Arg stays valid as long as the Fed lives.
  Fed(TVEXDataOperator Op, bool Distinct = false) {
    if (Op == doCOUNTALL) {
      Node = std::make_unique<TVEXExprNodeAggregated>(Op);
      auto arg = std::make_unique<TVEXExprNodeConst>(false, false);
      Arg = &arg->Value;
      Keep = std::move(arg);
    } else {
      auto arg = std::make_unique<TVEXExprNodeConst>(false, false);
      Arg = &arg->Value;
      Node = std::make_unique<TVEXExprNodeAggregated>(Op, Distinct, std::move(arg));
    }
  }
  // One group over Rows: Init, one Accumulate per row, the value shown.
  std::string Group(const std::vector<Feed>& Rows) {
    // Outcome turns an engine or platform exception from Init, Accumulate or the final read into
    // "!code" text, so an error compares like any value. Init runs first, so one Fed can serve
    // several groups.
    return Outcome([&] {
      Node->Init();
      for (const Feed& row : Rows) {
        // Clearing to an untyped null before each feed means a row's type comes only from its own
        // Feed, never from the previous row's value.
        Arg->Clear(bftUnknown);
        row(*Arg);
        Node->Accumulate();
      }
      return Show(Node->GetDataValue());
    });
  }
  std::unique_ptr<TVEXExprNodeAggregated> Node;
  // Holds the constant only for COUNT(*); empty for all other operators.
  TVEXExprNodePtr Keep;
  TVEXVariant* Arg = nullptr;
};

TEST(Aggregate, AccumulatesEachOperatorOverValuesWithNulls) {
  struct Case {
    const char* text;
    TVEXDataOperator op;
    bool distinct;
    std::vector<Feed> rows;
    const char* expected;
  };
  const std::vector<Feed> oneNullTwo{Int(1), Nul(), Int(2)};
  const std::vector<Feed> allNull{Nul(), Nul()};
  const std::vector<Feed> letters{Text("b"), Text("A"), Text("c")};
  // The largest 32-bit integer. Two of them plus 5 give 4294967299, which a 32-bit sum could not
  // hold, so the SUM case shows 64-bit accumulation.
  const int32_t kMax = 2147483647;
  const Case cases[] = {
      {"COUNT(x) over 1, NULL, 2", doCOUNT, false, oneNullTwo, "INTEGER 2"},
      {"COUNT(*) over 1, NULL, 2", doCOUNTALL, false, oneNullTwo, "INTEGER 3"},
      {"SUM over 1, NULL, 2", doSUM, false, oneNullTwo, "INT64 3"},
      {"AVG over 1, NULL, 2", doAVG, false, oneNullTwo, "DOUBLE 1.5"},
      {"MIN over 1, NULL, 2", doMIN, false, oneNullTwo, "INTEGER 1"},
      {"MAX over 1, NULL, 2", doMAX, false, oneNullTwo, "INTEGER 2"},
      {"MIN starting with a null", doMIN, false, {Nul(), Int(5), Int(3)}, "INTEGER 3"},
      {"COUNT over nulls", doCOUNT, false, allNull, "INTEGER 0"},
      {"SUM over nulls", doSUM, false, allNull, "UNKNOWN NULL"},
      {"AVG over nulls", doAVG, false, allNull, "DOUBLE NULL"},
      {"MIN over nulls", doMIN, false, allNull, "INTEGER NULL"},
      {"MAX over nulls", doMAX, false, allNull, "INTEGER NULL"},
      {"COUNT(*) over no rows", doCOUNTALL, false, {}, "INTEGER 0"},
      {"SUM over no rows", doSUM, false, {}, "UNKNOWN NULL"},
      {"MIN ignores case", doMIN, false, letters, "VARCHAR A"},
      {"MAX ignores case", doMAX, false, letters, "VARCHAR c"},
      {"MIN keeps the first of equal texts", doMIN, false, {Text("a"), Text("A")}, "VARCHAR a"},
      // Integer sums run in 64 bits: no wrap at the arguments' width.
      {"SUM beyond 2^31", doSUM, false, {Int(kMax), Int(kMax), Int(5)}, "INT64 4294967299"},
      {"SUM below -2^31", doSUM, false, {Int(-kMax), Int(-kMax), Int(-5)}, "INT64 -4294967299"},
      {"SUM of LARGEINTs", doSUM, false, {Big(int64_t{1} << 40), Int(1)}, "INT64 1099511627777"},
      {"SUM past 64 bits", doSUM, false, {Big(INT64_MAX), Int(1)}, "!EIntOverflow"},
      {"SUM of integers and a double", doSUM, false, {Int(1), Dbl(0.5)}, "DOUBLE 1.5"},
      {"SUM of currency", doSUM, false, {Money(1.25), Money(2.5)}, "CURRENCY 3.75"},
      {"AVG of currency", doAVG, false, {Money(1), Money(2)}, "DOUBLE 1.5"},
      {"SUM of a text", doSUM, false, {Int(1), Text("x")}, "!30132"},
      {"SUM skips a null text", doSUM, false, {Nul(bftVarchar), Int(1)}, "INT64 1"},
      {"AVG of a text", doAVG, false, {Text("x")}, "!30133"},
      // DISTINCT: each distinct non-null value once, told apart as SELECT
      // DISTINCT tells them apart (case-sensitively).
      {"COUNT(DISTINCT)", doCOUNT, true, {Int(1), Int(1), Nul(), Int(2), Int(2)}, "INTEGER 2"},
      {"SUM(DISTINCT)", doSUM, true, {Int(2), Int(1), Int(2), Nul(), Int(1)}, "INT64 3"},
      {"AVG(DISTINCT)", doAVG, true, {Int(1), Int(1), Int(1), Int(2)}, "DOUBLE 1.5"},
      {"MIN(DISTINCT)", doMIN, true, {Int(3), Int(1), Int(1)}, "INTEGER 1"},
      {"COUNT(DISTINCT) of texts", doCOUNT, true, {Text("a"), Text("A"), Text("a")}, "INTEGER 2"},
      {"COUNT(DISTINCT) of 1 and 1.0", doCOUNT, true, {Int(1), Dbl(1.0)}, "INTEGER 1"},
      {"SUM without DISTINCT", doSUM, false, {Int(2), Int(1), Int(2)}, "INT64 5"},
  };
  // A fresh Fed for each case, so no running state crosses from one case into the next.
  for (const Case& c : cases) {
    Fed agg(c.op, c.distinct);
    EXPECT_EQ(agg.Group(c.rows), c.expected) << c.text;
  }
}

TEST(Aggregate, InitStartsEachGroupAfresh) {
  // The running value, the count and the values DISTINCT has seen all belong
  // to one group.
  for (TVEXDataOperator op : {doSUM, doAVG, doCOUNT, doMAX}) {
    // The first group leaves 7 and 9 behind. The second group must show only its own 7. A kept
    // total, count, maximum or DISTINCT seen set would each change the expected text.
    Fed agg(op, true);
    agg.Group({Int(7), Int(9)});
    EXPECT_EQ(agg.Group({Int(7)}), op == doCOUNT ? "INTEGER 1"
                                   : op == doAVG ? "DOUBLE 7"
                                   : op == doSUM ? "INT64 7"
                                                 : "INTEGER 7")
        << GetOperatorName(op);
  }
  // Without DISTINCT too, a group of only nulls after a group averaging 4 must come out null, not
  // 4.
  Fed avg(doAVG);
  avg.Group({Int(4)});
  EXPECT_EQ(avg.Group({Nul()}), "DOUBLE NULL");
}

TEST(Aggregate, AnOperatorThatIsNoAggregateRaises30134) {
  // Construction and Init accept doADD; error 30134 comes only when Accumulate runs.
  TVEXExprNodeAggregated node(doADD, false, I(1));
  node.Init();
  EXPECT_THAT([&] { node.Accumulate(); }, RaisesNativeError(30134));
}

TEST(Aggregate, TypesAndSizesOfTheResultColumn) {
  struct Case {
    TVEXDataOperator op;
    std::function<TVEXExprNodePtr()> arg;
    TVEXAdvancedFieldType type;
    int32_t size;
  };
  // SUM widens 32- and 16-bit integers to aftLargeint, while currency and double keep their type.
  // AVG of an integer is double. MIN and MAX keep the argument's type and size, so MIN over 'abc'
  // is a string of size 3. COUNT is integer even over text.
  const Case cases[] = {
      {doSUM, [] { return I(1); }, aftLargeint, 0},
      {doSUM, [] { return Const([](TVEXVariant& x) { x.SetAsSmallint(1); }); }, aftLargeint, 0},
      {doSUM, [] { return Const([](TVEXVariant& x) { x.SetAsCurrency(1); }); }, aftCurrency, 0},
      {doSUM, [] { return D(1); }, aftDouble, 0},
      {doAVG, [] { return I(1); }, aftDouble, 0},
      {doMIN, [] { return S("abc"); }, aftString, 3},
      {doMAX, [] { return D(1); }, aftDouble, 0},
      {doCOUNT, [] { return S("abc"); }, aftInteger, 0},
  };
  for (const Case& c : cases) {
    TVEXExprNodeAggregated node(c.op, false, c.arg());
    EXPECT_EQ(node.GetDataType(), c.type) << GetOperatorName(c.op);
    EXPECT_EQ(node.GetDataSize(), c.size) << GetOperatorName(c.op);
  }
  // Built with no argument at all; IsAggregatedCountAll is what marks it as COUNT(*).
  TVEXExprNodeAggregated countAll(doCOUNTALL);
  EXPECT_EQ(countAll.GetDataType(), aftInteger);
  EXPECT_TRUE(countAll.IsAggregatedCountAll());
}

// ---- through the grouping operator

using vextest::Cell;
using Lines = std::vector<std::string>;

// Inherits MemoryTables for MakeTable and DropAll. TearDown drops each test's tables, so every
// test can reuse a name such as G.
class Grouping : public ::testing::Test, protected vextest::MemoryTables {
 protected:
  void TearDown() override { DropAll(); }

  // T(ID Integer, NAME Varchar(10), K Integer, C Currency); C is ID / 4.
  void MakeTable(const std::string& Name, const std::vector<std::vector<Cell>>& Rows) {
    // C is the fourth field (index 3), taken from the ID cell: ID 2 gives 0.5, ID 6 gives 1.5, and
    // a null ID leaves C null.
    Extra currency;
    currency.Fields = [](TVEXTable& t) { t.AdvFieldDefs().Add("C", aftCurrency, 0, false); };
    currency.Values = [](TVEXTable& t, const std::vector<Cell>& row) {
      if (row[0].Kind == 0) t.Fields()[3]->SetAsVariant(rtl::Variant(row[0].Int / 4.0));
    };
    MemoryTables::MakeTable(Name, Rows, false, {"ID", "NAME", "K"}, currency);
  }
  // A table operator over Name, opened as a statement opens its FROM table.
  static std::unique_ptr<TVEXAOTable> Table(const std::string& Name) {
    // The component is opened here. Its database and its ownership pass to the table operator.
    std::unique_ptr<TVEXTable> t = Component(Name);
    t->Open();
    TVEXDatabase* database = t->Database();
    return std::make_unique<TVEXAOTable>(Name, "", database, std::move(t));
  }
  // An expression parsed from Text; its lexer lives as long as the test.
  std::unique_ptr<TVEXExpression> Expr(const std::string& Text, bool Condition = false) {
    // The lexer is stored in Lexers before parsing, so it outlives this call together with the
    // fixture.
    Lexers.push_back(std::make_unique<TVEXLexer>(rtl::Utf8ToUtf16(Text), nullptr, false));
    Lexers.back()->GetNextCommand();
    auto e = std::make_unique<TVEXExpression>();
    if (Condition)
      e->ParseForBooleanExpression(nullptr, *Lexers.back());
    else
      e->ParseForValueExpression(nullptr, *Lexers.back());
    return e;
  }
  static TVEXSelectListItem Col(const std::string& Name) {
    TVEXSelectListItem item;
    item.FieldName = Name;
    return item;
  }
  // Each computed item is named after its text.
  std::vector<TVEXSelectListItem> List(const std::vector<std::string>& Items) {
    std::vector<TVEXSelectListItem> list;
    for (const std::string& text : Items) {
      // Text without '(' is a plain column. Anything with a parenthesis, such as SUM(ID) * 2, is
      // parsed as an expression.
      if (text.find('(') == std::string::npos) {
        list.push_back(Col(text));
        continue;
      }
      TVEXSelectListItem item;
      item.IsExpression = true;
      // release hands the parsed expression to the item as a raw pointer. The pseudonym uses the
      // item's position, so in K, COUNT(*) the count is named C1.
      item.ValueExpr = Expr(text).release();
      item.Pseudonym = "C" + std::to_string(list.size());
      list.push_back(item);
    }
    return list;
  }
  // A grouping operator over table Name (grouped by GroupBy when not empty)
  // with the select list Items, executed.
  std::unique_ptr<TVEXAOGroupBy> Run(const std::string& Name, const std::string& GroupBy,
                                     const std::vector<std::string>& Items,
                                     const std::string& Where = "") {
    auto input = Table(Name);
    // The WHERE becomes the table operator's filter, so rows are dropped before any grouping
    // happens.
    if (!Where.empty()) input->SetFilter(Expr(Where, true));
    std::vector<TVEXSelectListItem> list = List(Items);
    TVEXFields groupBy;
    // An empty GroupBy leaves the field list empty, so the whole input forms one group; that is
    // why an empty table still yields one row.
    if (!GroupBy.empty()) groupBy.Append(Col(GroupBy));
    auto group = std::make_unique<TVEXAOGroupBy>(std::move(input), &groupBy, list);
    // Result fields are set before Execute, so ResultFieldsOrder lists the select-list columns
    // that Rows and Types walk.
    group->SetResultFields(list, false);
    group->Execute(true, nullptr, nullptr);
    return group;
  }
  // The visible columns of every row, in select-list order ("-" for null).
  static Lines Rows(TVEXAO& Op) {
    Lines rows;
    for (Op.First(); !Op.Eof(); Op.Next()) {
      std::string row;
      for (int32_t c : Op.ResultFieldsOrder()) {
        TVEXVariant v;
        Op.GetFieldValue(v, c, true, false);
        if (!row.empty()) row += "|";
        // Values become text through AsAnsiString. A null becomes "-", so an empty column stays
        // visible between the bars.
        row += v.IsNull() ? "-" : v.AsAnsiString();
      }
      rows.push_back(row);
    }
    return rows;
  }
  static std::vector<TVEXAdvancedFieldType> Types(TVEXAO& Op) {
    std::vector<TVEXAdvancedFieldType> types;
    for (int32_t c : Op.ResultFieldsOrder()) types.push_back(Op.GetFieldType(c));
    return types;
  }

  std::vector<std::unique_ptr<TVEXLexer>> Lexers;
};

// K is 20, null, 20, 10, 20, 10. That gives the groups null {ID 2}, 10 {ID 4, ID null} and 20 {IDs
// 1, 3, 6}. The null NAME and the null ID both fall in the K = 10 group.
const std::vector<std::vector<Cell>> kRows = {{1, "b", 20}, {2, "A", nullptr},
                                              {3, "c", 20}, {4, nullptr, 10},
                                              {6, "a", 20}, {nullptr, "d", 10}};

TEST_F(Grouping, EveryAggregatePerGroupWithNullKeysTogether) {
  MakeTable("G", kRows);
  auto group = Run("G", "K",
                   {"K", "COUNT(*)", "COUNT(ID)", "SUM(ID)", "AVG(ID)", "MIN(NAME)", "MAX(NAME)",
                    "SUM(C)", "SUM(ID) * 2"});
  // The null key comes first. For K = 20: three rows, SUM 1+3+6 = 10, AVG 10/3, names b, c, a give
  // MIN a and MAX c (case ignored), SUM(C) = 10/4 = 2.5, and 10 * 2 = 20. For K = 10, COUNT(ID)
  // and the name aggregates each see one non-null value.
  EXPECT_EQ(Rows(*group), (Lines{"-|1|1|2|2|A|A|0.5|4", "10|2|1|4|4|d|d|1|8",
                                 "20|3|3|10|3.33333333333333|a|c|2.5|20"}));
  // Multiplying SUM(ID) by 2 keeps SUM's aftLargeint type.
  EXPECT_EQ(Types(*group), (std::vector<TVEXAdvancedFieldType>{
                               aftInteger, aftInteger, aftInteger, aftLargeint, aftDouble,
                               aftString, aftString, aftCurrency, aftLargeint}));
}

TEST_F(Grouping, OneRowOverAnEmptyInput) {
  MakeTable("E", {});
  auto group = Run("E", "", {"COUNT(*)", "COUNT(ID)", "SUM(ID)", "AVG(ID)", "MIN(NAME)"});
  // Over no rows, COUNT gives 0 while SUM, AVG and MIN give null.
  EXPECT_EQ(Rows(*group), (Lines{"0|0|-|-|-"}));
}

TEST_F(Grouping, SumBeyondTheIntegerRangeIsStoredAsLargeint) {
  MakeTable("G", {{2000000000, "a", 1}, {2000000000, "b", 1}, {2000000000, "c", 2}});
  auto group = Run("G", "K", {"K", "SUM(ID)", "SUM(DISTINCT ID)", "COUNT(DISTINCT ID)"});
  // Two rows of 2000000000 in group 1 sum to 4000000000, past the 32-bit range, and the result is
  // exact. DISTINCT keeps one 2000000000 per group.
  EXPECT_EQ(Rows(*group), (Lines{"1|4000000000|2000000000|1", "2|2000000000|2000000000|1"}));
}

TEST_F(Grouping, DistinctAggregatesTakeEachValueOncePerGroup) {
  MakeTable("G", {{1, "a", 5}, {1, "A", 5}, {2, "a", 5}, {nullptr, "a", 5}, {1, "b", 6}});
  auto group = Run("G", "K",
                   {"K", "COUNT(DISTINCT ID)", "SUM(DISTINCT ID)", "AVG(DISTINCT ID)",
                    "COUNT(DISTINCT NAME)", "COUNT(ID)"});
  // Group 5 has IDs 1, 1, 2, null: the distinct values 1 and 2 give count 2, sum 3 and average
  // 1.5. Names a and A count as two, because DISTINCT tells case apart. COUNT(ID) counts the three
  // non-null IDs.
  EXPECT_EQ(Rows(*group), (Lines{"5|2|3|1.5|2|3", "6|1|1|1|1|1"}));
}

TEST_F(Grouping, CountAllComesFromTheRecordCountAlsoUnderAWhere) {
  MakeTable("G", kRows);
  struct Case {
    const char* where;
    const char* count;
    const char* sum;
  };
  // K = 20 keeps IDs 1, 3 and 6, which sum to 10. ID > 100 keeps no rows, so the count is 0 and
  // SUM is null, shown as "-".
  for (const Case& c :
       {Case{"", "6", "16"}, Case{"K = 20", "3", "10"}, Case{"ID > 100", "0", "-"}}) {
    // COUNT(*) alone takes the input's record count; beside another
    // aggregate it counts the rows it reads. Both must agree.
    auto alone = Run("G", "", {"COUNT(*)", "COUNT(*)"}, c.where);
    auto counted = Run("G", "", {"COUNT(*)", "SUM(ID)"}, c.where);
    EXPECT_EQ(Rows(*alone), (Lines{std::string(c.count) + "|" + c.count})) << c.where;
    EXPECT_EQ(Rows(*counted), (Lines{std::string(c.count) + "|" + c.sum})) << c.where;
  }
}

TEST_F(Grouping, SumOfATextRaises30132AtTheFirstNonNullText) {
  // The first row's NAME is null and is skipped; the error is raised at the second row's 'x'.
  MakeTable("G", {{1, nullptr, 1}, {2, "x", 1}});
  EXPECT_THAT([&] { Run("G", "", {"SUM(NAME)"}); }, RaisesNativeError(30132));
  MakeTable("N", {{1, nullptr, 1}, {2, nullptr, 1}});
  // When every NAME is null, SUM never meets a text, so it returns null instead of raising.
  EXPECT_EQ(Rows(*Run("N", "", {"SUM(NAME)"})), (Lines{"-"}));
  // AVG has its own code for a text argument: 30133, not SUM's 30132.
  EXPECT_THAT([&] { Run("G", "", {"AVG(NAME)"}); }, RaisesNativeError(30133));
}

TEST_F(Grouping, AnAggregateInWhereIsAssignableOnlyToAGroupingOperator) {
  MakeTable("G", kRows);
  std::unique_ptr<TVEXExpression> where = Expr("SUM(K) > 10 AND ID = 1", true);
  auto table = Table("G");
  std::vector<TVEXSelectListItem> none;
  TVEXAOGroupBy group(Table("G"), nullptr, none);
  TVEXExprNode& root = *where->RootNode();
  // Children[0] is the root's left operand, the part that holds SUM(K).
  TVEXExprNode& sum = *root.Children[0];
  EXPECT_FALSE(sum.CanBeAssigned(table.get(), nullptr, nullptr, false));
  EXPECT_FALSE(sum.CanBeAssigned(nullptr, nullptr, nullptr, false));
  // The part is assignable only to the grouping operator, and only when the last argument is true;
  // a table operator or no operator is refused.
  EXPECT_TRUE(sum.CanBeAssigned(&group, nullptr, nullptr, true));
  // Pushing the WHERE down into the table operator leaves the aggregate part.
  EXPECT_TRUE(ApplyFilterParts(*where, *table, nullptr, nullptr));
  ASSERT_NE(where->RootNode(), nullptr);
  // What stays in the WHERE is aggregated, and what the table operator received is not.
  EXPECT_TRUE(where->IsAggregated());
  EXPECT_FALSE(table->FilterExpr()->IsAggregated());
}

}  // namespace
