/*
 * Tests of the expression object, covering its filter, statement, locate, single-comparison and
 * default-value entry points. Each is checked by native error codes and messages, by a dump of the
 * parsed tree, and by evaluating records built on a cursor fixture. Later tests cover tree surgery
 * (AND-joining trees, taking the conjuncts a predicate accepts), helper functions, and the SQL
 * start-up step that installs the parser seam. The last tests cover the storage side of a search:
 * a scan-condition array derives index conditions from the filter, takes their nodes out of the
 * tree and gives them back, and the tree must evaluate the same afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ExprCursorFixture.h"
#include "ExprDump.h"
#include "ExprNodeTestSupport.h"
#include "engine/storage/VEXManagerFakes.h"
#include "foundation/VEXStartup.h"
#include "rtl/CodePage.h"
#include "rtl/Variant.h"
#include "sql/VEXLexer.h"
#include "sql/expression/VEXExpression.h"
#include "storage/VEXMetaDefs.h"
#include "storage/VEXSeams.h"
#include "storage/search/VEXScanConditions.h"
#include "support/NativeError.h"

namespace vex {
namespace {

using exprtest::CursorFixture;
using exprtest::Dump;
using testsupport::CodeOf;
using testsupport::MessageOf;

// Positions of the ID, NAME and CODE columns in the fixture cursor's record, as the SetInt,
// SetText and SetNull helpers take them.
constexpr int32_t kIdColumn = 0, kNameColumn = 1, kCodeColumn = 5;

// Each bad text raises its own native code. A blank text and a comment-only text both give 30119,
// a parameter gives 30358, a leading operator gives 30066, and a token after the condition gives
// 30514.
TEST(Expression, FilterEntryPointRefusesBlankTextsAndParameters) {
  TVEXExpression e;
  EXPECT_EQ(MessageOf([&] { e.ParseForFilter(nullptr, u"  ", false, false); }),
            "Blank SQL command - Native error: 30119");
  EXPECT_EQ(CodeOf([&] { e.ParseForFilter(nullptr, u"-- nothing", false, false); }), 30119);
  EXPECT_EQ(CodeOf([&] { e.ParseForFilter(nullptr, u"x = :p", false, false); }), 30358);
  EXPECT_EQ(CodeOf([&] { e.ParseForFilter(nullptr, u"= x", false, false); }), 30066);
  // Mended: nothing written after the condition is dropped silently.
  EXPECT_EQ(MessageOf([&] { e.ParseForFilter(nullptr, u"Name = 'a' Age = 5", false, false); }),
            "End of filter expected, but 'Age' found at line 1, column 12 - Native error: 30514");
  EXPECT_EQ(CodeOf([&] { e.ParseForFilter(nullptr, u"x IN (1, =)", false, false); }), 30514);
  // None of the failed parses leaves a tree behind.
  EXPECT_TRUE(e.IsEmpty());
}

// The lexer is set to token 3, where the command has no more tokens. Each statement entry point
// then fails with its own code: 30118 for boolean, 30136 for value and 30497 for row subquery.
TEST(Expression, StatementEntryPointsAtTheEndOfTheCommandAndBeforeASubquery) {
  TVEXLexer lexer(u"a +\n b", nullptr, false);
  lexer.GetNextCommand();
  TToken t;
  lexer.SetCurrentTokenNo(3, t);
  TVEXExpression e;
  EXPECT_EQ(MessageOf([&] { e.ParseForBooleanExpression(nullptr, lexer); }),
            "Unexpected end of SQL command found at line 2, column 2 - Native error: 30118");
  EXPECT_EQ(CodeOf([&] { e.ParseForValueExpression(nullptr, lexer); }), 30136);
  EXPECT_EQ(CodeOf([&] { e.ParseForRowSubqueryExpression(nullptr, lexer); }), 30497);
  lexer.SetCurrentTokenNo(0, t);
  // From token 0 the row-subquery entry point neither raises nor builds a tree, because no
  // subquery starts there.
  e.ParseForRowSubqueryExpression(nullptr, lexer);  // no subquery starts at "a"
  EXPECT_TRUE(e.IsEmpty());
  e.ParseForValueExpression(nullptr, lexer);
  EXPECT_EQ(Dump(e), "(+ a b)");
  // The value parse consumed "a", "+" and "b", so the lexer has no current token left.
  EXPECT_FALSE(lexer.GetCurrentToken(t));  // the lexer stands after the expression
}

TEST(Expression, FilterBindsItsColumnsToTheCursorAndEvaluatesRecords) {
  CursorFixture f;
  TVEXExpression e;
  // With both flags set, the trailing star of 'jo*' becomes the comparison marked P in the dump.
  // The check below shows that this comparison also ignores case.
  e.ParseForFilter(&f.Cursor, u"id > 2 AND (name = 'jo*' OR code IS NULL)", true, true);
  EXPECT_EQ(Dump(e), "(AND (>3 id 2) (OR (=2P name 'jo') (ISNULL code)))");
  std::vector<uint8_t> record = testing::NullRecord(f.Cursor.FieldDefs());
  f.SetInt(record, kIdColumn, 5);
  f.SetText(record, kNameColumn, "Joanna");
  f.SetInt(record, kCodeColumn, 1);
  e.AssignCursorBuffer(record.data(), false);
  EXPECT_TRUE(e.GetResult());  // partial key, case ignored
  f.SetText(record, kNameColumn, "Ann");
  EXPECT_FALSE(e.GetResult());
  f.SetNull(record, kCodeColumn);
  EXPECT_TRUE(e.GetResult());
  f.SetNull(record, kIdColumn);  // a null column compared three-valued is False
  EXPECT_FALSE(e.GetResult());
  // Columns are bound while parsing, so an unknown column fails at once with 30115 rather than at
  // evaluation.
  EXPECT_EQ(CodeOf([&] { e.ParseForFilter(&f.Cursor, u"nosuch = 1", false, false); }), 30115);
}

TEST(Expression, LocateBuildsEqualitiesReadingTheKeyArrayFromItsLowBound) {
  CursorFixture f;
  TVEXExpression e;
  // The semicolon list is upper-cased, and each name is paired with the array element in the same
  // position. Even a single name with an array still gets an AND root.
  e.ParseForLocate(&f.Cursor, "Name; id", rtl::Variant::ArrayOf({"Jo", 5}), false, false);
  EXPECT_EQ(Dump(e), "(AND (=2 NAME 'Jo') (=2 ID 5))");
  e.ParseForLocate(&f.Cursor, "id", rtl::Variant::ArrayOf({7}), false, false);
  EXPECT_EQ(Dump(e), "(AND (=2 ID 7))");
  // A scalar key with one field gives a bare comparison with no AND around it.
  e.ParseForLocate(&f.Cursor, "id", rtl::Variant(7), true, true);
  EXPECT_EQ(Dump(e), "(=2P ID 7)");
  // Mended: an array whose low bound is not 0 is read from that bound.
  rtl::Variant keys = rtl::Variant::Array(3, 4);
  // Bounds 3..4: element 3 goes to the first field and element 4 to the second.
  keys.SetElement(3, 8);
  keys.SetElement(4, "x");
  e.ParseForLocate(&f.Cursor, "id;name", keys, false, false);
  EXPECT_EQ(Dump(e), "(AND (=2 ID 8) (=2 NAME 'x'))");
  // One key for two names raises 30112, and the message reports both counts.
  EXPECT_EQ(
      MessageOf([&] { e.ParseForLocate(&f.Cursor, "id;name", rtl::Variant(1), false, false); }),
      "Count of FieldNames (2) not equal counts of KeyValues (1) - Native error: 30112");

  // Two-valued: a null key finds the null column.
  e.ParseForLocate(&f.Cursor, "code", rtl::Variant::Null(), false, false);
  // An all-null record; the locate comparison is two-valued, so the null key matches the null
  // CODE.
  std::vector<uint8_t> record = testing::NullRecord(f.Cursor.FieldDefs());
  e.AssignCursorBuffer(record.data(), false);
  EXPECT_TRUE(e.GetResult());
}

TEST(Expression, LocateOnADateColumnTakesANumberAsADate) {
  testing::TestSession session;
  testing::TestCursor cursor{session, "T"};
  testing::AddField(cursor.FieldDefs(), "D", aftDate);
  cursor.FieldDefs().RecalcFieldOffsets();
  std::vector<uint8_t> record = testing::NullRecord(cursor.FieldDefs());
  cursor.SetCurrentRecordBuffer(record.data());
  TVEXExpression e;
  // The number becomes the date-time of that day, which compares equal to
  // the column's date.
  e.ParseForLocate(&cursor, "d", rtl::Variant(36526), false, false);
  // 36526 with no fraction becomes that day's timestamp plus 0 seconds.
  EXPECT_EQ(Dump(e), "(=2 D TIMESTAMP:36526+0s)");
  // The .5 fraction is half of 86400 seconds, giving +43200s.
  e.ParseForLocate(&cursor, "d", rtl::Variant(36526.5), false, false);
  EXPECT_EQ(Dump(e), "(=2 D TIMESTAMP:36526+43200s)");
  // A non-numeric key stays text and is not converted to a date.
  e.ParseForLocate(&cursor, "d", rtl::Variant("x"), false, false);
  EXPECT_EQ(Dump(e), "(=2 D 'x')");
}

TEST(Expression, SingleComparisonIsTwoValuedAndCaseSensitive) {
  CursorFixture f;
  TVEXVariant three(bftUnknown);
  three.SetAsInteger(3);
  TVEXExpression e;
  // The comparison is built from a column name, an operator and a value, so no text is parsed.
  e.ParseForIsAnyRecordMatchCondition(&f.Cursor, "ID", doGE, three);
  EXPECT_EQ(Dump(e), "(>=2 ID 3)");
  EXPECT_FALSE(e.ThreeValueLogic());
  std::vector<uint8_t> record = testing::NullRecord(f.Cursor.FieldDefs());
  f.SetInt(record, kIdColumn, 3);
  e.AssignCursorBuffer(record.data(), false);
  // The boundary value: 3 >= 3 holds, and 2 >= 3 below does not.
  EXPECT_TRUE(e.GetResult());
  f.SetInt(record, kIdColumn, 2);
  EXPECT_FALSE(e.GetResult());
}

TEST(Expression, DefaultTextsAreExpressionsOnlyWhenTheyParseWholeAndDifferFromTheirValue) {
  // Wraps the text in a string variant, the form IsDefaultValueExpression inspects.
  auto isDefault = [](const std::string& text) {
    TVEXVariant v(bftUnknown);
    v.SetAsAnsiString(text);
    return IsDefaultValueExpression(v);
  };
  EXPECT_TRUE(isDefault("NOW"));
  EXPECT_TRUE(isDefault("CURRENT_DATE"));
  EXPECT_TRUE(isDefault("1+1"));
  // A literal evaluates to itself, so it counts as a plain value and not as an expression.
  EXPECT_FALSE(isDefault("12"));
  EXPECT_FALSE(isDefault("abc"));  // a column reference
  EXPECT_FALSE(isDefault("((("));  // does not scan
  EXPECT_FALSE(isDefault("1 x"));  // mended: a token after the expression
  EXPECT_FALSE(isDefault("1 + 1 x y"));
  EXPECT_FALSE(isDefault("1; 2"));        // two commands
  EXPECT_FALSE(isDefault("(SELECT 1)"));  // mended: a subquery makes a plain default
  EXPECT_FALSE(isDefault("SQRT(-1)"));    // evaluating raises: no exception escapes
  EXPECT_FALSE(isDefault(""));
  TVEXVariant number(bftUnknown);
  number.SetAsInteger(5);
  // A variant that is not a string is never a default expression.
  EXPECT_FALSE(IsDefaultValueExpression(number));

  TVEXExpression e;
  // Returns true and keeps the tree when the whole text parses. The kept tree evaluates 1+1 to the
  // integer 2.
  ASSERT_TRUE(e.ParseForDefaultValueExpression(u"1+1"));
  EXPECT_EQ(exprtest::Show(*e.GetValue(true)), "INTEGER 2");
  EXPECT_FALSE(e.ParseForDefaultValueExpression(u"1 x"));
  // A failed parse reports false and leaves the expression empty.
  EXPECT_TRUE(e.IsEmpty());
}

TEST(Expression, TheSqlStartUpStepInstallsTheParserSeam) {
  // The engine is stopped before its start-up steps are changed and restarted after.
  StopEngine();
  RemoveSqlStartupSteps();  // the test main added it; this test adds it itself
  ASSERT_TRUE(AddSqlStartupSteps());
  // Adding the step a second time reports false.
  EXPECT_FALSE(AddSqlStartupSteps());
  StartEngine();
  TVEXExpressionParser* parser = ExpressionParser();
  ASSERT_NE(parser, nullptr);
  std::unique_ptr<TVEXBaseExpression> e = parser->CreateDefaultValueExpression(u"2*3");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(exprtest::Show(*e->GetValue(true)), "INTEGER 6");
  // A trailing token makes the seam return no expression instead of raising.
  EXPECT_EQ(parser->CreateDefaultValueExpression(u"2 3"), nullptr);
  StopEngine();
  // Stopping the engine clears the seam.
  EXPECT_EQ(ExpressionParser(), nullptr);
  EXPECT_TRUE(RemoveSqlStartupSteps());
  EXPECT_FALSE(RemoveSqlStartupSteps());
  // Restores the step and restarts the engine, leaving both as the test main set them for later
  // tests.
  AddSqlStartupSteps();
  StartEngine();
}

TEST(Expression, GetValueAndGetResultReadNullAsFalseOnlyWhenAsked) {
  using namespace exprtest;
  // AND of true and a logical null.
  TVEXExpression e(Bool(doAND, B(true), Null(bftLogical)));
  // With true the null result is returned as null; with false it is read as FALSE.
  EXPECT_EQ(Show(*e.GetValue(true)), "UNKNOWN NULL");
  EXPECT_EQ(Show(*e.GetValue(false)), "LOGICAL FALSE");
  EXPECT_FALSE(e.GetResult());
  TVEXExpression empty;
  // An empty expression has no value at all, and GetResult on it raises 30110.
  EXPECT_EQ(empty.GetValue(true), nullptr);
  EXPECT_EQ(MessageOf([&] { empty.GetResult(); }), "Value is Null - Native error: 30110");
  EXPECT_TRUE(empty.IsEmpty());
  // An AND node with no children still counts as empty.
  EXPECT_TRUE(TVEXExpression(Bool(doAND)).IsEmpty());
  EXPECT_FALSE(TVEXExpression(I(1)).IsEmpty());
  EXPECT_EQ(empty.GetDataType(), aftUnknown);
  EXPECT_TRUE(empty.CanBeUsedInGroupBy("X"));
}

TEST(Expression, FieldQueries) {
  // Three comma-separated expressions in one command; each value parse stops at the next comma.
  TVEXLexer lexer(u"t.Name, UPPER(x), 1 + y", nullptr, false);
  lexer.GetNextCommand();
  TVEXExpression e;
  e.ParseForValueExpression(nullptr, lexer);
  EXPECT_TRUE(e.IsField());
  std::string table, field;
  e.GetFieldInfo(table, field);
  EXPECT_EQ(table + "|" + field, "t|Name");
  TToken t;
  // The comma is skipped by hand before the next parse.
  lexer.GetNextToken(t);  // past the ","
  e.ParseForValueExpression(nullptr, lexer);
  EXPECT_FALSE(e.IsField());
  // UPPER(x) is not a bare field but does reference a field, and GetFieldInfo refuses it with
  // 30198.
  EXPECT_TRUE(e.IsFieldsExpression());
  EXPECT_EQ(MessageOf([&] { e.GetFieldInfo(table, field); }),
            "Node is not a field - Native error: 30198");
  lexer.GetNextToken(t);
  e.ParseForValueExpression(nullptr, lexer);
  EXPECT_TRUE(e.IsFieldsExpression());
  // 1 + y references a column and uses no aggregate.
  EXPECT_FALSE(e.IsAggregated());
}

// Parses with no cursor, so the columns in the tree stay unbound names.
std::unique_ptr<TVEXExpression> ParseFilter(const std::string& text) {
  auto e = std::make_unique<TVEXExpression>();
  e->ParseForFilter(nullptr, rtl::Utf8ToUtf16(text), false, false);
  return e;
}

TEST(Expression, AddAndMoveNodesFromExpressionAndsTheTreesTogether) {
  auto a = ParseFilter("a = 1");
  auto b = ParseFilter("b = 2 AND (c = 3 AND d = 4)");
  // The nested AND of b is flattened, giving four conjuncts at the top level. The source is left
  // without a root.
  a->AddAndMoveNodesFromExpression(*b);
  EXPECT_EQ(Dump(*a), "(AND (=3 a 1) (=3 b 2) (=3 c 3) (=3 d 4))");
  EXPECT_EQ(b->RootNode(), nullptr);
  TVEXExpression empty;
  // Moving into an empty expression yields the same flat AND.
  empty.AddAndMoveNodesFromExpression(*a);
  EXPECT_EQ(Dump(empty), "(AND (=3 a 1) (=3 b 2) (=3 c 3) (=3 d 4))");
}

TEST(Expression, TakeAssignablePartsMovesTheConjunctsAnOperatorCanEvaluate) {
  auto e = ParseFilter("a = 1 AND b = 2 AND c = 3");
  // Accepts every conjunct whose dump does not mention column b.
  auto mine = [](TVEXExprNode& n) { return Dump(&n).find(" b ") == std::string::npos; };
  std::unique_ptr<TVEXExpression> taken = e->TakeAssignableParts(mine);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(Dump(*taken), "(AND (=3 a 1) (=3 c 3))");
  EXPECT_EQ(Dump(*e), "(AND (=3 b 2))");
  // Taking every conjunct still returns an expression, and the source becomes empty.
  EXPECT_NE(e->TakeAssignableParts([](TVEXExprNode&) { return true; }), nullptr);
  EXPECT_TRUE(e->IsEmpty());
  auto single = ParseFilter("a = 1");
  // When nothing is taken the result is null, and a lone root comparison stays where it was.
  EXPECT_EQ(single->TakeAssignableParts([](TVEXExprNode&) { return false; }), nullptr);
  EXPECT_EQ(Dump(*single), "(=3 a 1)");
}

TEST(Expression, SplitFieldNamesTrimsUpperCasesAndKeepsInnerEmptyItems) {
  std::vector<std::string> list = {"old"};
  // The list is cleared first, so "old" is gone. Items are trimmed and upper-cased, and the empty
  // item after the final semicolon is dropped.
  SplitFieldNames(list, " id ; name;");
  EXPECT_EQ(list, (std::vector<std::string>{"ID", "NAME"}));
  // An empty item between two separators is kept.
  SplitFieldNames(list, "a;;b");
  EXPECT_EQ(list, (std::vector<std::string>{"A", "", "B"}));
  SplitFieldNames(list, "");
  EXPECT_TRUE(list.empty());
}

TEST(Expression, MirrorAndNegateComparisonOperators) {
  // Mirroring swaps the operands, so GT becomes LT. Negating takes the complement, so GT becomes
  // LE. ADD and LIKE are not comparisons, so both give UNDEFINED.
  const TVEXDataOperator ops[] = {doEQ, doNE, doGT, doLT, doGE, doLE, doADD, doLIKE};
  const TVEXDataOperator mirrored[] = {doEQ, doNE, doLT,        doGT,
                                       doLE, doGE, doUNDEFINED, doUNDEFINED};
  const TVEXDataOperator negated[] = {doNE, doEQ, doLE, doGE, doLT, doGT, doUNDEFINED, doUNDEFINED};
  for (size_t i = 0; i < std::size(ops); ++i) {
    EXPECT_EQ(MirrorComparisonOperator(ops[i]), mirrored[i]) << i;
    EXPECT_EQ(NegateComparisonOperator(ops[i]), negated[i]) << i;
  }
  EXPECT_EQ(SQLTypeNameToAdvancedType("varchar"), aftString);
  // An unknown type name maps to aftUnknown.
  EXPECT_EQ(SQLTypeNameToAdvancedType("nosuch"), aftUnknown);
}

// The storage side of a search: the scan-condition array asks the filter
// for index conditions, extends them over multi-column indexes, takes the
// chosen conditions' nodes out of the tree and gives them back.
struct SearchSetup {
  // I1 covers ID then CODE; I2 covers NAME.
  SearchSetup() {
    AddIndex({"ID", "CODE"});
    AddIndex({"NAME"});
  }
  void AddIndex(const std::vector<std::string>& columns) {
    TVEXIndexDef* def = Defs.AddCreated();
    // The name and ObjectID come from the count after adding, so the n-th index is In with ID n.
    // The IndexID values checked later rely on this.
    def->Name = "I" + std::to_string(Defs.Count());
    def->ObjectID = Defs.Count();
    def->SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i)
      def->GetIndexColumn(static_cast<int32_t>(i))->FieldName = columns[i];
  }
  CursorFixture f;
  TVEXIndexDefs Defs;
};

TEST(Expression, ScanConditionsFromAndTreesOverMultiColumnIndexes) {
  SearchSetup s;
  TVEXExpression e;
  e.ParseForFilter(&s.f.Cursor, u"code = 4 AND id = 3 AND name > 'k' AND (id = 9 OR code = 1)",
                   false, false);
  TVEXScanSearchConditionArray array;
  array.AddExpression(&e);
  array.CreateIndexScanConditionsFromExpressions(s.Defs, -1);
  // id = 3 on ID;CODE extended by code = 4, name > 'k' on NAME; the OR is
  // no scan condition, nor is code = 4 alone (CODE leads no index).
  std::vector<std::string> got;
  // Entry 0, with Expression set, is the filter itself. The later entries are index conditions,
  // each listing the tree nodes it took.
  for (int32_t i = 0; i < array.Count(); ++i) {
    const TVEXScanSearchCondition& c = array[i];
    if (c.Expression) {
      got.push_back("filter");
      continue;
    }
    std::string nodes;
    for (TVEXExprNode* n : c.ParentExpressionNodes) nodes += Dump(n) + " ";
    got.push_back("index " + std::to_string(c.IndexID) + " keys " +
                  std::to_string(c.KeyFieldCount) + ": " + nodes);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"filter", "index 1 keys 2: (=3 id 3) (=3 code 4) ",
                                           "index 2 keys 1: (>2 name 'k') "}));

  // Taking out the nodes of the chosen condition and putting them back gives
  // an equivalent tree.
  const std::string before = Dump(e);
  // With id 3, code 4 and name "z", every conjunct but the OR holds (id is not 9 and code is not
  // 1). The remembered result is therefore false.
  std::vector<uint8_t> record = testing::NullRecord(s.f.Cursor.FieldDefs());
  s.f.SetInt(record, kIdColumn, 3);
  s.f.SetInt(record, kCodeColumn, 4);
  s.f.SetText(record, kNameColumn, "z");
  e.AssignCursorBuffer(record.data(), false);
  const bool result = e.GetResult();
  // Takes out the nodes of conditions 1 through 2 and leaves only the OR under the root.
  e.RemoveExtractedNodes(array, 1, 2);
  EXPECT_EQ(Dump(e), "(AND (OR (=3 id 9) (=3 code 1)))");
  EXPECT_FALSE(e.IsEmpty());
  for (int32_t no : {1, 2})
    for (TVEXExprNode* n : array[no].ParentExpressionNodes) e.AddNode(n);
  e.AddNode(array[1].ParentExpressionNodes[0]);  // a second return is ignored
  EXPECT_EQ(Dump(e), "(AND (OR (=3 id 9) (=3 code 1)) (=3 id 3) (=3 code 4) (>2 name 'k'))");
  EXPECT_EQ(e.GetResult(), result);
  // The conjuncts return in another order, so only the dump's length can match the original.
  EXPECT_EQ(before.size(), Dump(e).size());
}

// The twin of asking only the definitions whose first column a comparison
// may name (design note 5 of VEXExpression.h): over definitions led by the
// same column in another case, by columns no comparison names, by none, a
// temporary one of another session and a case-insensitive one, every filter
// gives the same conditions in the same order, with the same keys and nodes,
// as asking every definition, and evaluates the same afterwards.
TEST(Expression, AskingOnlyTheIndexesANodeMayLeadGivesWhatAskingAllGives) {
  // Extra indexes: I3 has no columns, I4 is led by lowercase code, and I5 by a descending id. I6
  // is ID, temporary for session 7. I7 is name then ID, with its first column case-insensitive. I8
  // covers WNAME and I9 covers DATA.
  SearchSetup s;  // I1: ID, CODE; I2: NAME
  s.AddIndex({});
  s.AddIndex({"code"});
  s.AddIndex({"id"});
  s.Defs.GetIndexDef(s.Defs.Count() - 1)->GetIndexColumn(0)->Descending = true;
  s.AddIndex({"ID"});
  s.Defs.GetIndexDef(s.Defs.Count() - 1)->Temporary = true;
  s.Defs.GetIndexDef(s.Defs.Count() - 1)->SessionID = 7;
  s.AddIndex({"name", "ID"});
  s.Defs.GetIndexDef(s.Defs.Count() - 1)->GetIndexColumn(0)->CaseInsensitive = true;
  s.AddIndex({"WNAME"});
  s.AddIndex({"DATA"});
  // Renders each condition as its kind, condition, key count, flags, key buffer bytes and taken
  // nodes. Two arrays compare equal only if all of these match.
  const auto conditions = [&](TVEXExpression& e, bool askEvery, int32_t session) {
    TVEXScanSearchConditionArray array;
    array.AddExpression(&e);
    if (askEvery)
      e.CreateIndexScanConditionsAskingEveryIndex(s.Defs, array, session);
    else
      e.CreateIndexScanConditions(s.Defs, array, session);
    std::vector<std::string> got;
    for (int32_t i = 0; i < array.Count(); ++i) {
      const TVEXScanSearchCondition& c = array[i];
      std::string line = c.Expression ? "filter" : "index " + std::to_string(c.IndexID);
      line += " " + std::to_string(c.Condition) + " " + std::to_string(c.KeyFieldCount) + " " +
              std::to_string(c.PartialCompare) + std::to_string(c.OpenTowardsNulls) + ":";
      for (int32_t b = 0; b < c.KeyRecordBufferSize; ++b)
        line += " " + std::to_string(c.KeyRecordBuffer[b]);
      for (TVEXExprNode* n : c.ParentExpressionNodes) line += " " + Dump(n);
      got.push_back(line);
    }
    return got;
  };
  std::vector<uint8_t> record = testing::NullRecord(s.f.Cursor.FieldDefs());
  s.f.SetInt(record, kIdColumn, 3);
  s.f.SetInt(record, kCodeColumn, 4);
  s.f.SetText(record, kNameColumn, "Abc");
  int32_t derived = 0;
  for (const char* text :
       {"id = 3", "3 < id AND code >= 4", "code = 4 AND id = 3 AND name > 'k'", "name = 'Abc'",
        "UPPER(name) = 'ABC'", "LOWER(name) = 'ABC'", "UPPER(name) = 'ABC' AND id = 3",
        "name = 'a text longer than the column'", "id = 2.5", "id = NULL", "id IS NULL",
        "code IS NOT NULL AND id BETWEEN 1 AND 5", "id BETWEEN 1.5 AND 5", "wname = 'x' OR id = 1",
        "id > 1 AND (code = 2 OR name = 'x')", "id + 1 = 4", "code <> 4", "name LIKE 'a%'"}) {
    // Session 7 owns the temporary index I6, and session 1 does not.
    for (const int32_t session : {1, 7}) {
      // Each way of asking gets its own parse of the same text, so neither array shares nodes with
      // the other.
      TVEXExpression fast, plain;
      const std::u16string wide = rtl::Utf8ToUtf16(text);
      fast.ParseForFilter(&s.f.Cursor, wide, false, false);
      plain.ParseForFilter(&s.f.Cursor, wide, false, false);
      const std::vector<std::string> got = conditions(fast, false, session);
      EXPECT_EQ(got, conditions(plain, true, session)) << text << " session " << session;
      // Counts the conditions beyond the filter's own entry.
      derived += static_cast<int32_t>(got.size()) - 1;
      EXPECT_EQ(Dump(fast), Dump(plain)) << text;
      fast.AssignCursorBuffer(record.data(), false);
      plain.AssignCursorBuffer(record.data(), false);
      EXPECT_EQ(fast.GetResult(), plain.GetResult()) << text;
    }
  }
  EXPECT_GT(derived, 20) << "the filters made index conditions";
}

TEST(Expression, ARootComparisonLeavesAndComesBackAsTheRoot) {
  SearchSetup s;
  TVEXExpression e;
  e.ParseForFilter(&s.f.Cursor, u"name = 'x'", false, false);
  TVEXScanSearchConditionArray array;
  array.AddExpression(&e);
  array.CreateIndexScanConditionsFromExpressions(s.Defs, -1);
  // One entry for the filter and one for the NAME index condition.
  ASSERT_EQ(array.Count(), 2);
  // The range runs past the last condition and removes only condition 1. The root comparison
  // leaves, so the tree is empty and GetResult raises 30110.
  e.RemoveExtractedNodes(array, 1, 300);  // 300 is no condition number
  EXPECT_TRUE(e.IsEmpty());
  EXPECT_EQ(CodeOf([&] { e.GetResult(); }), 30110);
  // Given back to an empty tree, the node becomes the root again with no AND wrapped around it.
  e.AddNode(array[1].ParentExpressionNodes[0]);
  EXPECT_EQ(Dump(e), "(=2 name 'x')");
}

}  // namespace
}  // namespace vex
