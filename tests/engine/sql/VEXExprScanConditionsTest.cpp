/*
 * Tests how expression nodes turn a filter's comparisons and null tests into index scan
 * conditions, and how the scan-condition array derives, optimises, extracts and returns them.
 * NodeFilter stands in for the expression object: its root AND offers its children to each index,
 * gives up the nodes that chosen conditions cover, and takes them back. SearchThroughIndex and
 * CompareByIndex play the table search over in-memory records, and RecordsAccepted gives the
 * reference by evaluating the whole filter record by record. BTreeTable repeats the check through
 * the search fakes' table search, counting record reads to show that only the index range is
 * visited.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ExprCursorFixture.h"
#include "ExprNodeTestSupport.h"
#include "engine/storage/search/VEXSearchTableFakes.h"
#include "foundation/VEXFastPaths.h"
#include "storage/VEXMetaDefs.h"
#include "storage/search/VEXScanConditions.h"
#include "support/NativeError.h"

namespace vex {
namespace {

using namespace exprtest;
using testsupport::RaisesNativeError;

// Field numbers of the fixture's table.
constexpr int32_t kID = 0, kCODE = 5;

// Columns by name; descending applies only to the first column, case-insensitivity to every
// column.
struct IndexSpec {
  std::vector<std::string> columns;
  bool descending = false;
  bool caseInsensitive = false;
};

// Index definitions with object ids 1, 2, ...
struct Indexes {
  // The index added n-th gets the name "In" and the object id n, so the first is I1 with id 1,
  // which is the IndexID the conditions carry.
  explicit Indexes(const std::vector<IndexSpec>& specs) {
    for (const IndexSpec& s : specs) {
      TVEXIndexDef* def = Defs.AddCreated();
      def->Name = "I" + std::to_string(Defs.Count());
      def->ObjectID = Defs.Count();
      def->SetColumnCount(static_cast<int32_t>(s.columns.size()));
      for (size_t i = 0; i < s.columns.size(); ++i) {
        TVEXIndexColumn* c = def->GetIndexColumn(static_cast<int32_t>(i));
        c->FieldName = s.columns[i];
        c->Descending = i == 0 && s.descending;
        c->CaseInsensitive = s.caseInsensitive;
      }
    }
  }
  // Zero-based access to a definition, so ix[0] has object id 1.
  const TVEXIndexDef* operator[](int32_t i) const { return Defs.GetIndexDef(i); }
  TVEXIndexDefs Defs;
};

// The expression object's part in a search, over a tree whose root is an
// AND: it offers its comparisons and IS [NOT] NULL nodes to the indexes,
// gives up the nodes that chosen conditions guarantee and takes them back.
class NodeFilter : public TVEXBaseExpression {
 public:
  explicit NodeFilter(TVEXExprNodePtr andRoot) : Root(std::move(andRoot)) {}

  // The value and result come from the root node's data value; the fixture code evaluates the
  // nodes before they are read.
  TVEXVariant* GetValue(bool) override { return &Root->GetDataValue(); }
  // A null result counts as rejection, which is how a three-valued comparison with a null operand
  // drops a row.
  bool GetResult() override {
    const TVEXVariant& v = Root->GetDataValue();
    return !v.IsNull() && v.AsBoolean();
  }
  // Empty once every child has been taken out for chosen conditions; the search then accepts every
  // row in the range.
  bool IsEmpty() const override { return Root->Children.empty(); }
  void AssignCursorBuffer(const uint8_t* buffer, bool parent) override {
    // The node API takes a non-const buffer; the nodes only read records through it.
    Root->AssignCursorBuffer(const_cast<uint8_t*>(buffer), parent);
  }
  void CreateIndexScanConditions(const TVEXIndexDefs& defs, TVEXScanSearchConditionArray& array,
                                 int32_t sessionID) override {
    // Every child is offered to every index at column 0 with no condition so far. A child may
    // therefore add conditions for several indexes, and the session id lets the temporary-index
    // rule apply.
    for (auto& node : Root->Children)
      for (int32_t i = 0; i < defs.Count(); ++i)
        if (node->CanUseIndex(0, scNone, defs.GetIndexDef(i), sessionID))
          node->AddAsIndexScanCondition(array, defs.GetIndexDef(i), this);
  }
  // Adds at most one column per call: the first child usable at the next key column, given the
  // condition built so far, extends it. The call returns false once the key covers every index
  // column. Session -1 is passed, as the extension rows of CanUseIndexFollowsEveryRule do.
  bool ExtendMultiFieldIndexCondition(TVEXScanSearchCondition& condition,
                                      const TVEXIndexDef& def) override {
    if (condition.KeyFieldCount >= def.ColumnCount()) return false;
    for (auto& node : Root->Children)
      if (node->CanUseIndex(condition.KeyFieldCount, condition.Condition, &def, -1)) {
        node->ExtendIndexScanCondition(condition, &def, this);
        return true;
      }
    return false;
  }
  // Only the two chosen entries are visited; a negative or out-of-range number is skipped, as when
  // no end was chosen. A node is removed only when its condition names this filter as its parent.
  // It moves to Detached rather than being destroyed, so the node pointers held by the array stay
  // valid for AddNode, and a node already removed is simply not found again.
  void RemoveExtractedNodes(TVEXScanSearchConditionArray& array, int32_t start,
                            int32_t end) override {
    for (int32_t no : {start, end}) {
      if (no < 0 || no >= array.Count()) continue;
      const TVEXScanSearchCondition& c = array[no];
      for (size_t k = 0; k < c.ParentExpressions.size(); ++k) {
        if (c.ParentExpressions[k] != this) continue;
        auto& kids = Root->Children;
        auto it = std::find_if(kids.begin(), kids.end(), [&](const TVEXExprNodePtr& p) {
          return p.get() == c.ParentExpressionNodes[k];
        });
        if (it == kids.end()) continue;
        Detached.push_back(std::move(*it));
        kids.erase(it);
      }
    }
  }
  // A returned node goes to the end of Root's children, so the children's order may change while
  // their count is restored. A node never taken, or given back twice, fails the assertion.
  void AddNode(TVEXExprNode* node) override {
    auto it = std::find_if(Detached.begin(), Detached.end(),
                           [&](const TVEXExprNodePtr& p) { return p.get() == node; });
    ASSERT_NE(it, Detached.end()) << "a node given back twice or never taken";
    Root->Children.push_back(std::move(*it));
    Detached.erase(it);
  }

  TVEXExprNodePtr Root;
  // Owns the nodes taken out until they are given back.
  std::vector<TVEXExprNodePtr> Detached;
};

// A NodeFilter that also bounds the column after an equal prefix with its
// comparisons and BETWEEN nodes, as the expression object does.
class RangeNodeFilter : public NodeFilter {
 public:
  using NodeFilter::NodeFilter;
  // Every child is asked, even after one has added bounds; the call is written before "||" so that
  // short-circuit evaluation cannot skip it.
  bool AddRangeAfterEqualPrefix(const TVEXScanSearchCondition& prefix, const TVEXIndexDef& def,
                                TVEXScanSearchConditionArray& bounds) override {
    bool added = false;
    for (auto& node : Root->Children)
      added = node->AddRangeAfterEqualPrefix(prefix, def, bounds) || added;
    return added;
  }
};

// The index's comparison of two record buffers over the first count
// columns: integer or text columns, nulls before every value, a descending
// column inverted.
int32_t CompareByIndex(const TVEXFieldDefs& fields, const TVEXIndexDef& index, const uint8_t* a,
                       const uint8_t* b, int32_t count) {
  // Returns -1, 0 or 1, decided by the first column that differs. A null sorts before any value
  // (null against 5 gives -1), two nulls are equal, and a descending column flips the sign after
  // the comparison.
  for (int32_t i = 0; i < count; ++i) {
    const TVEXIndexColumn& column = *index.GetIndexColumn(i);
    const int32_t no = fields.GetDefNumberByName(column.FieldName);
    const TVEXFieldDef& def = *fields.GetDef(no);
    // The null bit is addressed by field number in each buffer.
    const bool nullA = GetBitFromBuffer(no, a), nullB = GetBitFromBuffer(no, b);
    int32_t c = 0;
    if (nullA || nullB) {
      c = nullA == nullB ? 0 : nullA ? -1 : 1;
    } else if (def.BaseFieldType == bftSignedInt32) {
      int32_t x, y;
      // Integers are read as 4 bytes at the field's offset; texts are compared byte by byte up to
      // the field's memory size.
      std::memcpy(&x, a + def.MemoryOffset, 4);
      std::memcpy(&y, b + def.MemoryOffset, 4);
      c = x < y ? -1 : x > y ? 1 : 0;
    } else {
      c = std::strncmp(reinterpret_cast<const char*>(a + def.MemoryOffset),
                       reinterpret_cast<const char*>(b + def.MemoryOffset), def.MemoryDataSize);
      c = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (column.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

bool TestCondition(const TVEXFieldDefs& fields, const Indexes& indexes,
                   const TVEXScanSearchCondition& condition, const uint8_t* record) {
  // The condition names its index by object id; the record is compared with the key buffer over
  // the key's columns only, so an equality on one column of a two-column index ignores the second.
  const auto* def =
      static_cast<const TVEXIndexDef*>(indexes.Defs.GetDefByObjectId(condition.IndexID));
  const int32_t c =
      CompareByIndex(fields, *def, record, condition.KeyRecordBuffer, condition.KeyFieldCount);
  // The sign is mapped to the condition: with key 5 on an ascending column, a record of 7 gives 1,
  // which passes scGreater and scGreaterEqual. A condition not listed passes nothing.
  switch (condition.Condition) {
    case scEqual:
      return c == 0;
    case scLower:
      return c < 0;
    case scGreater:
      return c > 0;
    case scLowerEqual:
      return c <= 0;
    case scGreaterEqual:
      return c >= 0;
    default:
      return false;
  }
}

// The numbers of the records Reference accepts, in their order: what a
// search under the same filter must find.
std::vector<int32_t> RecordsAccepted(NodeFilter& Reference,
                                     const std::vector<std::vector<uint8_t>>& Records) {
  // Record numbers are zero-based positions in Records, matching what SearchThroughIndex returns.
  std::vector<int32_t> accepted;
  for (size_t i = 0; i < Records.size(); ++i) {
    Reference.AssignCursorBuffer(Records[i].data(), false);
    if (Reference.GetResult()) accepted.push_back(static_cast<int32_t>(i));
  }
  return accepted;
}

// The table search in small: derive and optimise the conditions, take the
// first index's first two conditions as the range (a pair, as the cost
// choice pairs them), take their nodes out, and return the records of the
// range that pass what is left of the filter. The filter holds all its nodes
// again afterwards.
std::vector<int32_t> SearchThroughIndex(CursorFixture& f, const Indexes& indexes,
                                        NodeFilter& filter,
                                        const std::vector<std::vector<uint8_t>>& records,
                                        int32_t* inRange = nullptr) {
  const TVEXFieldDefs& fields = f.Cursor.FieldDefs();
  TVEXScanSearchConditionArray array;
  // The filter is registered before the conditions are derived from it; session 1 is the search's
  // session.
  array.AddExpression(&filter);
  array.CreateIndexScanConditionsFromExpressions(indexes.Defs, 1);
  // False means the conditions contradict each other, as with ID > 7 AND ID < 3; no row can then
  // match.
  const bool possible =
      array.OptimizeScanConditions([&](int32_t id, const uint8_t* a, const uint8_t* b, int32_t n) {
        return CompareByIndex(
            fields, *static_cast<const TVEXIndexDef*>(indexes.Defs.GetDefByObjectId(id)), a, b, n);
      });
  // This return comes before *inRange is set, so a caller's -1 survives and shows that no row was
  // read.
  if (!possible) return {};
  int32_t start = -1, end = -1;
  // Entries with no expression are index conditions; the first one starts the range, and the next
  // entry ends it only when it is also an index condition on the same index.
  for (int32_t i = 0; i < array.Count(); ++i)
    if (array[i].Expression == nullptr) {
      start = i;
      if (i + 1 < array.Count() && array[i + 1].Expression == nullptr &&
          array[i + 1].IndexID == array[i].IndexID)
        end = i + 1;
      break;
    }
  // The unchosen conditions made from the filter are dropped first; then the chosen ones' nodes
  // are taken out of the filter through RemoveExtractedNodes.
  array.RemoveUnusedConditionsCreatedFromExpressions(start, end);
  array.ExtractChosenConditionsFromExpressions(start, end);
  std::vector<int32_t> found;
  if (inRange != nullptr) *inRange = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    const uint8_t* record = records[r].data();
    // A record outside either end is skipped before the filter is evaluated, as an index range
    // would never reach it.
    if (start >= 0 && !TestCondition(fields, indexes, array[start], record)) continue;
    if (end >= 0 && !TestCondition(fields, indexes, array[end], record)) continue;
    if (inRange != nullptr) ++*inRange;
    filter.AssignCursorBuffer(record, false);
    // What remains of the filter decides for rows inside the range; an empty filter accepts them
    // all.
    if (!filter.IsEmpty() && !filter.GetResult()) continue;
    found.push_back(static_cast<int32_t>(r));
  }
  // The extracted nodes go back through AddNode, so the same filter can be searched again and its
  // child count checked.
  array.ReturnExtractedConditionsToExpressions(start, end);
  return found;
}

std::unique_ptr<TVEXExprNodeField> Col(CursorFixture& f, const std::string& name) {
  // An unqualified column node bound to the fixture's cursor.
  return std::make_unique<TVEXExprNodeField>(&f.Cursor, name, "");
}

int32_t KeyInt(CursorFixture& f, const TVEXScanSearchCondition& c, int32_t fieldNo) {
  int32_t v;
  // Reads a 4-byte integer from the condition's key buffer at the field's record offset, the same
  // layout as a record.
  std::memcpy(&v, c.KeyRecordBuffer + f.Def(fieldNo).MemoryOffset, 4);
  return v;
}

// The twin of typing each operand of a comparison once: the same column and
// constant as asking of each operand what it can be used as, for columns on
// either side, under UPPER and LOWER with constants of either case, and
// operands that are neither.
TEST(ExprScanConditions, TypingEachOperandOnceFindsTheSameColumnAndConstant) {
  // GetFieldAndConstNodes, which types each operand once, must return the same pair as the plain
  // form for every shape. The shapes include a column on either side, two columns, two constants,
  // a computed column, UPPER and LOWER of a column against constants of either case, TRIM, and
  // UPPER of a constant.
  CursorFixture f;
  const std::vector<std::function<TVEXExprNodePtr()>> makers = {
      [&] { return Cmp(doEQ, Col(f, "ID"), I(5)); },
      [&] { return Cmp(doGT, I(5), Col(f, "ID")); },
      [&] { return Cmp(doEQ, Col(f, "ID"), Col(f, "CODE")); },
      [&] { return Cmp(doEQ, I(1), I(2)); },
      [&] { return Cmp(doEQ, Ar(doADD, Col(f, "ID"), I(1)), I(5)); },
      [&] { return Cmp(doEQ, Str(doUPPER, Col(f, "NAME")), S("ABC")); },
      [&] { return Cmp(doEQ, S("abc"), Str(doUPPER, Col(f, "NAME"))); },
      [&] { return Cmp(doEQ, Str(doLOWER, Col(f, "NAME")), S("abc")); },
      [&] { return Cmp(doEQ, Str(doLOWER, Col(f, "NAME")), Col(f, "CODE")); },
      [&] { return Cmp(doEQ, Str(doTRIM, Col(f, "NAME")), S("abc")); },
      [&] { return Cmp(doEQ, Str(doUPPER, I(1)), S("ABC")); },
  };
  for (size_t i = 0; i < makers.size(); ++i) {
    TVEXExprNodePtr node = makers[i]();
    auto& comparison = static_cast<TVEXExprNodeComparison&>(*node);
    TVEXExprNodeField* field = nullptr;
    TVEXExprNode* constant = nullptr;
    comparison.GetFieldAndConstNodes(field, constant);
    TVEXExprNodeField* plainField = nullptr;
    TVEXExprNode* plainConstant = nullptr;
    comparison.GetFieldAndConstNodesPlain(plainField, plainConstant);
    EXPECT_EQ(field, plainField) << i;
    EXPECT_EQ(constant, plainConstant) << i;
    // These four makers (ID = 5, 5 > ID, UPPER(NAME) = 'ABC', LOWER(NAME) = 'abc') must also yield
    // a column and a constant; the rest are only compared between the two forms.
    if (i < 2 || i == 5 || i == 7) {
      EXPECT_NE(field, nullptr) << i;
      EXPECT_NE(constant, nullptr) << i;
    }
  }
}

TEST(ExprScanConditions, CanUseIndexFollowsEveryRule) {
  CursorFixture f;
  // ix[1] is case-sensitive on NAME and ix[2] case-insensitive; ix[3] is on the BLOB column DATA,
  // and ix[4] covers ID then CODE.
  Indexes ix(
      {{{"ID"}}, {{"NAME"}, false, false}, {{"NAME"}, false, true}, {{"DATA"}}, {{"ID", "CODE"}}});
  // A temporary index of session 7 whose column is written as lower-case "id"; the row for session
  // 7 expects it to serve ID = 5, so the name matches regardless of case.
  TVEXIndexDef* temp = ix.Defs.AddCreated();
  temp->ObjectID = 99;
  temp->SetColumnCount(1);
  temp->GetIndexColumn(0)->FieldName = "id";
  temp->Temporary = true;
  temp->SessionID = 7;

  // One CanUseIndex call: the node, the index, the key column being filled, the condition built so
  // far on earlier columns, the session, and the expected answer. Rows that extend a condition
  // pass session -1.
  struct Row {
    const char* text;
    std::function<TVEXExprNodePtr()> node;
    const TVEXIndexDef* index;
    int32_t column;
    TVEXSearchCondition sofar;
    int32_t session;
    bool expected;
  };
  auto name = [&] { return Col(f, "NAME"); };
  // The two trailing arguments make the comparison three-valued and case-insensitive, the same
  // order Cmp takes in the text-range test.
  auto cmpCI = [&](TVEXDataOperator op, TVEXExprNodePtr l, TVEXExprNodePtr r) {
    return Cmp(op, std::move(l), std::move(r), true, true);
  };
  const std::vector<Row> rows = {
      {"ID = 5", [&] { return Cmp(doEQ, Col(f, "ID"), I(5)); }, ix[0], 0, scNone, 1, true},
      {"5 > ID", [&] { return Cmp(doGT, I(5), Col(f, "ID")); }, ix[0], 0, scNone, 1, true},
      {"ID <> 5", [&] { return Cmp(doNE, Col(f, "ID"), I(5)); }, ix[0], 0, scNone, 1, false},
      {"ID = CODE: no constant", [&] { return Cmp(doEQ, Col(f, "ID"), Col(f, "CODE")); }, ix[0], 0,
       scNone, 1, false},
      {"ID + 1 = 5: no column", [&] { return Cmp(doEQ, Ar(doADD, Col(f, "ID"), I(1)), I(5)); },
       ix[0], 0, scNone, 1, false},
      {"CODE = 5 on ID", [&] { return Cmp(doEQ, Col(f, "CODE"), I(5)); }, ix[0], 0, scNone, 1,
       false},
      {"three-valued ID = NULL matches nothing", [&] { return Cmp(doEQ, Col(f, "ID"), Null()); },
       ix[0], 0, scNone, 1, false},
      {"two-valued ID = NULL", [&] { return Cmp(doEQ, Col(f, "ID"), Null(), false); }, ix[0], 0,
       scNone, 1, true},
      {"temporary index of another session", [&] { return Cmp(doEQ, Col(f, "ID"), I(5)); }, temp, 0,
       scNone, 1, false},
      {"temporary index of this session", [&] { return Cmp(doEQ, Col(f, "ID"), I(5)); }, temp, 0,
       scNone, 7, true},
      {"BLOB column", [&] { return Cmp(doEQ, Col(f, "DATA"), S("a")); }, ix[3], 0, scNone, 1,
       false},
      {"case-sensitive text on case-sensitive index", [&] { return Cmp(doEQ, name(), S("abc")); },
       ix[1], 0, scNone, 1, true},
      {"case-insensitive text on case-sensitive index",
       [&] { return cmpCI(doEQ, name(), S("abc")); }, ix[1], 0, scNone, 1, false},
      {"case-insensitive text on case-insensitive index",
       [&] { return cmpCI(doEQ, name(), S("abc")); }, ix[2], 0, scNone, 1, true},
      {"UPPER(NAME) = 'ABC' ignores case",
       [&] { return Cmp(doEQ, Str(doUPPER, name()), S("ABC")); }, ix[2], 0, scNone, 1, true},
      {"UPPER(NAME) = 'Abc' uses no index",
       [&] { return Cmp(doEQ, Str(doUPPER, name()), S("Abc")); }, ix[2], 0, scNone, 1, false},
      {"LOWER(NAME) = 'abc'", [&] { return Cmp(doEQ, Str(doLOWER, name()), S("abc")); }, ix[2], 0,
       scNone, 1, true},
      // A prefix range where its fast path is on (the plain-mode run has it
      // off): design note 7 of VEXExpression.h.
      {"partial key of letters (LIKE 'ab%'): a prefix range",
       [&] {
         return std::make_unique<TVEXExprNodeComparison>(doEQ, name(), S("ab"), false, false, true);
       },
       ix[1], 0, scNone, 1, vex::fastpath::PrefixRangeForLike.On()},
      {"partial key of other characters",
       [&] {
         return std::make_unique<TVEXExprNodeComparison>(doEQ, name(), S("a b"), false, false,
                                                         true);
       },
       ix[1], 0, scNone, 1, false},
      {"partial key after an equality",
       [&] {
         return std::make_unique<TVEXExprNodeComparison>(doEQ, name(), S("ab"), false, false, true);
       },
       ix[1], 1, scEqual, -1, false},
      {"partial key, not an equality",
       [&] {
         return std::make_unique<TVEXExprNodeComparison>(doNE, name(), S("ab"), false, false, true);
       },
       ix[1], 0, scNone, 1, false},
      {"text of 9 characters in a column of 10", [&] { return Cmp(doEQ, name(), S("123456789")); },
       ix[1], 0, scNone, 1, true},
      {"text as long as the column", [&] { return Cmp(doEQ, name(), S("1234567890A")); }, ix[1], 0,
       scNone, 1, false},
      {"second column after an equality", [&] { return Cmp(doEQ, Col(f, "CODE"), I(2)); }, ix[4], 1,
       scEqual, -1, true},
      {"second column after a range", [&] { return Cmp(doEQ, Col(f, "CODE"), I(2)); }, ix[4], 1,
       scGreater, -1, false},
      {"second column, not an equality", [&] { return Cmp(doGT, Col(f, "CODE"), I(2)); }, ix[4], 1,
       scEqual, -1, false},
      {"ID IS NULL", [&] { return Bool(doISNULL, Col(f, "ID")); }, ix[0], 0, scNone, 1, true},
      {"ID IS NOT NULL", [&] { return Bool(doISNOTNULL, Col(f, "ID")); }, ix[0], 0, scNone, 1,
       true},
      {"UPPER(NAME) IS NULL", [&] { return Bool(doISNULL, Str(doUPPER, name())); }, ix[1], 0,
       scNone, 1, false},
      {"CODE IS NULL extends an equality", [&] { return Bool(doISNULL, Col(f, "CODE")); }, ix[4], 1,
       scEqual, -1, true},
      {"CODE IS NOT NULL does not extend", [&] { return Bool(doISNOTNULL, Col(f, "CODE")); }, ix[4],
       1, scEqual, -1, false},
      {"NOT ID = 5", [&] { return Bool(doNOT, Cmp(doEQ, Col(f, "ID"), I(5))); }, ix[0], 0, scNone,
       1, false},
  };
  for (const Row& r : rows) {
    TVEXExprNodePtr n = r.node();
    // A fresh node for each row, since a node is asked only once.
    EXPECT_EQ(n->CanUseIndex(r.column, r.sofar, r.index, r.session), r.expected) << r.text;
  }
}

// A constant on the left mirrors the operator: 5 < ID is read as ID > 5, giving scGreater. A
// descending first column then flips the direction, so ID > 5 gives scLower, and 5 > ID, read as
// ID < 5, flips to scGreater. Equality keeps scEqual either way.
TEST(ExprScanConditions, ConditionFollowsTheFirstColumnsDirection) {
  CursorFixture f;
  Indexes ix({{{"ID"}, false}, {{"ID"}, true}});
  struct Row {
    const char* text;
    TVEXDataOperator op;
    bool columnLeft;
    bool descending;
    TVEXSearchCondition expected;
  };
  const std::vector<Row> rows = {
      {"ID = 5", doEQ, true, false, scEqual},
      {"ID > 5", doGT, true, false, scGreater},
      {"ID >= 5", doGE, true, false, scGreaterEqual},
      {"5 < ID", doLT, false, false, scGreater},
      {"5 >= ID", doGE, false, false, scLowerEqual},
      {"ID > 5 desc", doGT, true, true, scLower},
      {"ID <= 5 desc", doLE, true, true, scGreaterEqual},
      {"5 > ID desc", doGT, false, true, scGreater},
      {"ID = 5 desc", doEQ, true, true, scEqual},
  };
  for (const Row& r : rows) {
    TVEXExprNodePtr n =
        r.columnLeft ? Cmp(r.op, Col(f, "ID"), I(5), false) : Cmp(r.op, I(5), Col(f, "ID"), false);
    TVEXScanSearchConditionArray array;
    // No parent expression is given, so the condition records only the node itself.
    n->AddAsIndexScanCondition(array, ix[r.descending ? 1 : 0], nullptr);
    ASSERT_EQ(array.Count(), 1) << r.text;
    EXPECT_EQ(array[0].Condition, r.expected) << r.text;
    EXPECT_EQ(array[0].IndexID, r.descending ? 2 : 1) << r.text;
    EXPECT_EQ(array[0].KeyFieldCount, 1) << r.text;
    EXPECT_TRUE(array[0].CreatedFromExpression) << r.text;
    // The key holds the constant 5, with its null bit clear.
    EXPECT_FALSE(GetBitFromBuffer(kID, array[0].KeyRecordBuffer)) << r.text;
    EXPECT_EQ(KeyInt(f, array[0], kID), 5) << r.text;
    ASSERT_EQ(array[0].ParentExpressionNodes.size(), 1u) << r.text;
    EXPECT_EQ(array[0].ParentExpressionNodes[0], n.get()) << r.text;
  }
}

TEST(ExprScanConditions, IsNullAndIsNotNullUseANullKey) {
  CursorFixture f;
  Indexes ix({{{"ID"}, false}, {{"ID"}, true}});
  struct Row {
    TVEXDataOperator op;
    bool descending;
    TVEXSearchCondition expected;
  };
  // IS NULL is an equality on the null key in either direction. IS NOT NULL is everything strictly
  // past the null key: after it when ascending, before it when descending, since nulls sort first
  // and descending inverts.
  for (const Row& r : std::vector<Row>{{doISNULL, false, scEqual},
                                       {doISNULL, true, scEqual},
                                       {doISNOTNULL, false, scGreater},
                                       {doISNOTNULL, true, scLower}}) {
    TVEXExprNodePtr n = Bool(r.op, Col(f, "ID"));
    TVEXScanSearchConditionArray array;
    n->AddAsIndexScanCondition(array, ix[r.descending ? 1 : 0], nullptr);
    ASSERT_EQ(array.Count(), 1);
    EXPECT_EQ(array[0].Condition, r.expected) << GetOperatorName(r.op) << r.descending;
    EXPECT_EQ(array[0].KeyFieldCount, 1);
    EXPECT_TRUE(GetBitFromBuffer(kID, array[0].KeyRecordBuffer));
  }
}

TEST(ExprScanConditions, FailuresRaiseTheirCodes) {
  CursorFixture f;
  // ix[1] is an index with no columns, which makes the conditions below fail.
  Indexes ix({{{"ID"}}, {{}}});
  TVEXScanSearchConditionArray array;
  auto unbound = [] { return std::make_unique<TVEXExprNodeField>(nullptr, "ID", ""); };
  // Two columns give no constant (20055), and an unbound column raises 20054. A column-less index
  // raises 20057 for a comparison and 20255 for a null test, and an unbound null test raises
  // 20254. A failed call leaves the array empty.
  EXPECT_THAT(
      [&] {
        Cmp(doEQ, Col(f, "ID"), Col(f, "CODE"))->AddAsIndexScanCondition(array, ix[0], nullptr);
      },
      RaisesNativeError(20055));
  EXPECT_THAT([&] { Cmp(doEQ, unbound(), I(1))->AddAsIndexScanCondition(array, ix[0], nullptr); },
              RaisesNativeError(20054));
  EXPECT_THAT(
      [&] { Cmp(doEQ, Col(f, "ID"), I(1))->AddAsIndexScanCondition(array, ix[1], nullptr); },
      RaisesNativeError(20057));
  EXPECT_THAT([&] { Bool(doISNULL, unbound())->AddAsIndexScanCondition(array, ix[0], nullptr); },
              RaisesNativeError(20254));
  EXPECT_THAT([&] { Bool(doISNULL, Col(f, "ID"))->AddAsIndexScanCondition(array, ix[1], nullptr); },
              RaisesNativeError(20255));
  EXPECT_EQ(array.Count(), 0);
}

TEST(ExprScanConditions, EqualitiesExtendAMultiColumnCondition) {
  CursorFixture f;
  Indexes ix({{{"ID", "CODE"}}});
  struct Row {
    const char* text;
    std::function<TVEXExprNodePtr()> filter;
    TVEXSearchCondition condition;
    int32_t keyFields;
  };
  // Only an equality on ID can be extended: CODE = 2 or CODE IS NULL then joins the key as the
  // second column. A range on either column stops the key at one column, and the operator of the
  // first column sets the condition.
  const std::vector<Row> rows = {
      {"ID = 1 AND CODE = 2",
       [&] { return Bool(doAND, Cmp(doEQ, Col(f, "ID"), I(1)), Cmp(doEQ, I(2), Col(f, "CODE"))); },
       scEqual, 2},
      {"ID > 1 AND CODE = 2",
       [&] { return Bool(doAND, Cmp(doGT, Col(f, "ID"), I(1)), Cmp(doEQ, Col(f, "CODE"), I(2))); },
       scGreater, 1},
      {"ID = 1 AND CODE IS NULL",
       [&] { return Bool(doAND, Cmp(doEQ, Col(f, "ID"), I(1)), Bool(doISNULL, Col(f, "CODE"))); },
       scEqual, 2},
      {"ID = 1 AND CODE < 2",
       [&] { return Bool(doAND, Cmp(doEQ, Col(f, "ID"), I(1)), Cmp(doLT, Col(f, "CODE"), I(2))); },
       scEqual, 1},
  };
  for (const Row& r : rows) {
    NodeFilter filter(r.filter());
    TVEXScanSearchConditionArray array;
    array.AddExpression(&filter);
    array.CreateIndexScanConditionsFromExpressions(ix.Defs, 1);
    // Before optimisation the entry for the registered filter comes first, so the derived
    // condition sits at index 1.
    ASSERT_EQ(array.Count(), 2) << r.text;
    EXPECT_EQ(array[1].Condition, r.condition) << r.text;
    EXPECT_EQ(array[1].KeyFieldCount, r.keyFields) << r.text;
    // Each key column is covered by its own node, so the node count equals the key's column count.
    EXPECT_EQ(array[1].ParentExpressionNodes.size(), static_cast<size_t>(r.keyFields)) << r.text;
    EXPECT_EQ(KeyInt(f, array[1], kID), 1) << r.text;
  }
}

// Every range a filter's comparisons make returns exactly the rows the
// filter accepts: three-valued ranges leave the null keys out, two-valued
// ones keep them, as their evaluation does.
TEST(ExprScanConditions, IndexRangesReturnWhatTheFilterAccepts) {
  CursorFixture f;
  std::mt19937 random(45);
  std::vector<std::vector<uint8_t>> records;
  for (int i = 0; i < 60; ++i) {
    std::vector<uint8_t> r = testing::NullRecord(f.Cursor.FieldDefs());
    // ID runs from -1 to 10, with -1 stored as null; CODE runs 0 to 2 and is never null.
    const int v = static_cast<int>(random() % 12) - 1;
    if (v >= 0) f.SetInt(r, kID, v);
    f.SetInt(r, kCODE, static_cast<int32_t>(random() % 3));
    records.push_back(std::move(r));
  }
  using Make = std::function<TVEXExprNodePtr()>;
  auto id = [&] { return Col(f, "ID"); };
  struct Row {
    const char* text;
    Make filter;
  };
  // Every filter has an AND root, even with one child, because NodeFilter offers only the root's
  // children.
  const std::vector<Row> rows = {
      {"ID < 5", [&] { return Bool(doAND, Cmp(doLT, id(), I(5))); }},
      {"ID <= 5", [&] { return Bool(doAND, Cmp(doLE, id(), I(5))); }},
      {"5 > ID", [&] { return Bool(doAND, Cmp(doGT, I(5), id())); }},
      {"ID > 5", [&] { return Bool(doAND, Cmp(doGT, id(), I(5))); }},
      {"ID >= 5", [&] { return Bool(doAND, Cmp(doGE, id(), I(5))); }},
      {"ID = 5", [&] { return Bool(doAND, Cmp(doEQ, id(), I(5))); }},
      {"ID < 5 AND ID > 1",
       [&] { return Bool(doAND, Cmp(doLT, id(), I(5)), Cmp(doGT, id(), I(1))); }},
      {"ID < 5 AND CODE = 1",
       [&] { return Bool(doAND, Cmp(doLT, id(), I(5)), Cmp(doEQ, Col(f, "CODE"), I(1))); }},
      {"ID < 5 two-valued", [&] { return Bool(doAND, Cmp(doLT, id(), I(5), false)); }},
      {"ID >= 5 two-valued", [&] { return Bool(doAND, Cmp(doGE, id(), I(5), false)); }},
      {"ID IS NULL", [&] { return Bool(doAND, Bool(doISNULL, id())); }},
      {"ID IS NOT NULL", [&] { return Bool(doAND, Bool(doISNOTNULL, id())); }},
      {"ID IS NOT NULL AND ID <= 3",
       [&] { return Bool(doAND, Bool(doISNOTNULL, id()), Cmp(doLE, id(), I(3))); }},
  };
  for (bool descending : {false, true}) {
    Indexes ix({{{"ID"}, descending}});
    for (const Row& r : rows) {
      NodeFilter reference(r.filter());
      // The reference is a separate tree, so its evaluation does not depend on the nodes the
      // search takes out.
      const std::vector<int32_t> expected = RecordsAccepted(reference, records);
      NodeFilter filter(r.filter());
      const size_t nodes = filter.Root->Children.size();
      EXPECT_EQ(SearchThroughIndex(f, ix, filter, records), expected)
          << r.text << (descending ? " (descending)" : "");
      // After the search the filter holds as many children as before.
      EXPECT_EQ(filter.Root->Children.size(), nodes) << r.text;
    }
  }
}

// Equalities on the leading columns and a range on the next one make the
// two ends of one stretch of the index, in that column's direction; a side
// the range leaves open ends at the prefix, or at its null keys for a
// three-valued comparison running towards them. The ends name no node.
TEST(ExprScanConditions, ARangeAfterEqualitiesBoundsTheNextColumn) {
  CursorFixture f;
  using Make = std::function<TVEXExprNodePtr()>;
  auto id = [&] { return Col(f, "ID"); };
  auto code = [&] { return Col(f, "CODE"); };
  // ID = 1 AND the condition.
  auto id1 = [&](TVEXExprNodePtr condition) {
    return Bool(doAND, Cmp(doEQ, id(), I(1)), std::move(condition));
  };
  struct End {
    TVEXSearchCondition condition;
    int32_t keyFields;
    bool nullKey;  // the ranged column's key is null
    int32_t key;   // else its value
  };
  struct Row {
    const char* text;
    Make filter;
    bool descending;  // the second column
    std::vector<End> ends;
  };
  // With a three-valued CODE < 5, the start is past (1, null), with two key fields and a null key,
  // so null CODEs are left out; the end is before (1, 5). Two-valued, the start is the prefix
  // alone (one key field, scGreaterEqual), so null CODEs are included. A bound the key cannot
  // hold, <>, or no equal prefix leaves only the single prefix condition.
  const std::vector<Row> rows = {
      {"ID = 1 AND CODE < 5",
       [&] { return id1(Cmp(doLT, code(), I(5))); },
       false,
       {{scGreater, 2, true, 0}, {scLower, 2, false, 5}}},
      {"ID = 1 AND CODE < 5 two-valued",
       [&] { return id1(Cmp(doLT, code(), I(5), false)); },
       false,
       {{scGreaterEqual, 1, true, 0}, {scLower, 2, false, 5}}},
      {"ID = 1 AND 5 <= CODE",
       [&] { return id1(Cmp(doLE, I(5), code())); },
       false,
       {{scGreaterEqual, 2, false, 5}, {scLowerEqual, 1, true, 0}}},
      {"CODE > 2 AND ID = 1 AND CODE <= 7",
       [&] {
         return Bool(doAND, Cmp(doGT, code(), I(2)), Cmp(doEQ, id(), I(1)),
                     Cmp(doLE, code(), I(7)));
       },
       false,
       {{scGreater, 2, false, 2}, {scLowerEqual, 2, false, 7}}},
      {"ID = 1 AND CODE BETWEEN 2 AND 7",
       [&] { return id1(Bool(doBETWEEN, code(), I(2), I(7))); },
       false,
       {{scGreaterEqual, 2, false, 2}, {scLowerEqual, 2, false, 7}}},
      {"ID = 1 AND CODE > 5, CODE descending",
       [&] { return id1(Cmp(doGT, code(), I(5))); },
       true,
       {{scGreaterEqual, 1, true, 0}, {scLower, 2, false, 5}}},
      {"ID = 1 AND CODE < 5, CODE descending",
       [&] { return id1(Cmp(doLT, code(), I(5))); },
       true,
       {{scGreater, 2, false, 5}, {scLower, 2, true, 0}}},
      {"ID = 1 AND CODE BETWEEN 2 AND 7, CODE descending",
       [&] { return id1(Bool(doBETWEEN, code(), I(2), I(7))); },
       true,
       {{scGreaterEqual, 2, false, 7}, {scLowerEqual, 2, false, 2}}},
      {"ID = 1 AND CODE <> 5: no range",
       [&] { return id1(Cmp(doNE, code(), I(5))); },
       false,
       {{scEqual, 1, true, 0}}},
      {"ID = 1 AND CODE < 2.5: a bound the key cannot hold",
       [&] { return id1(Cmp(doLT, code(), D(2.5))); },
       false,
       {{scEqual, 1, true, 0}}},
      {"ID > 1 AND CODE < 5: no equal prefix",
       [&] { return Bool(doAND, Cmp(doGT, id(), I(1)), Cmp(doLT, code(), I(5))); },
       false,
       {{scGreater, 1, true, 0}}},
  };
  for (const Row& r : rows) {
    Indexes ix({{{"ID", "CODE"}}});
    // Only the ranged second column changes direction; ID stays ascending.
    ix.Defs.GetIndexDef(0)->GetIndexColumn(1)->Descending = r.descending;
    RangeNodeFilter filter(r.filter());
    TVEXScanSearchConditionArray array;
    array.AddExpression(&filter);
    array.CreateIndexScanConditionsFromExpressions(ix.Defs, 1);
    // As the search sees them: several bounds on a side merged into the
    // tightest, the expression after the conditions.
    ASSERT_TRUE(array.OptimizeScanConditions([&](int32_t, const uint8_t* a, const uint8_t* b,
                                                 int32_t n) {
      return CompareByIndex(f.Cursor.FieldDefs(), *ix[0], a, b, n);
    })) << r.text;
    // Besides the ends, one entry remains for the filter's expression.
    ASSERT_EQ(array.Count(), static_cast<int32_t>(r.ends.size()) + 1) << r.text;
    for (size_t i = 0; i < r.ends.size(); ++i) {
      const TVEXScanSearchCondition& c = array[static_cast<int32_t>(i)];
      const End& e = r.ends[i];
      const std::string what = std::string(r.text) + ", end " + std::to_string(i);
      EXPECT_EQ(c.Condition, e.condition) << what;
      EXPECT_EQ(c.KeyFieldCount, e.keyFields) << what;
      EXPECT_EQ(c.IndexID, 1) << what;
      EXPECT_EQ(KeyInt(f, c, kID), 1) << what;
      // A prefix equality, or an end on the prefix alone, has no key for CODE to check.
      if (c.Condition == scEqual || c.KeyFieldCount < 2) continue;
      EXPECT_TRUE(c.ParentExpressionNodes.empty()) << what;
      EXPECT_EQ(GetBitFromBuffer(kCODE, c.KeyRecordBuffer), e.nullKey) << what;
      if (!e.nullKey) {
        EXPECT_EQ(KeyInt(f, c, kCODE), e.key) << what;
      }
    }
  }
}

// A text column after the prefix takes a range only where the index orders
// it as the comparison compares: by the same case rule.
TEST(ExprScanConditions, ATextRangeAfterEqualitiesKeepsTheIndexCaseRule) {
  CursorFixture f;
  // The four pairings of index and comparison case rules.
  for (bool indexIgnoresCase : {false, true})
    for (bool comparisonIgnoresCase : {false, true}) {
      Indexes ix({{{"ID", "NAME"}, false, indexIgnoresCase}});
      RangeNodeFilter filter(Bool(doAND, Cmp(doEQ, Col(f, "ID"), I(1)),
                                  Cmp(doGT, Col(f, "NAME"), S("b"), true, comparisonIgnoresCase)));
      TVEXScanSearchConditionArray array;
      array.AddExpression(&filter);
      array.CreateIndexScanConditionsFromExpressions(ix.Defs, 1);
      // A NAME range needs the same case rule in the index and the comparison; otherwise the
      // prefix equality alone remains.
      const bool ranged = indexIgnoresCase == comparisonIgnoresCase;
      // Ranged gives the expression entry and two ends, the first at index 1 being a scGreater;
      // otherwise the expression entry and the prefix equality.
      ASSERT_EQ(array.Count(), ranged ? 3 : 2) << indexIgnoresCase << comparisonIgnoresCase;
      EXPECT_EQ(array[1].Condition, ranged ? scGreater : scEqual);
    }
}

// Every stretch after an equal prefix holds exactly the rows the filter
// accepts (the null keys of the ranged column in or out as its evaluation
// takes them), on an ascending and a descending second column.
TEST(ExprScanConditions, ARangeAfterEqualitiesReturnsWhatTheFilterAccepts) {
  CursorFixture f;
  std::mt19937 random(46);
  std::vector<std::vector<uint8_t>> records;
  for (int i = 0; i < 120; ++i) {
    std::vector<uint8_t> r = testing::NullRecord(f.Cursor.FieldDefs());
    // ID runs -1 to 10 and CODE -1 to 2, with -1 stored as null in each, so the prefix column and
    // the ranged column both hold nulls.
    const int v = static_cast<int>(random() % 12) - 1;
    if (v >= 0) f.SetInt(r, kID, v);
    const int c = static_cast<int>(random() % 4) - 1;
    if (c >= 0) f.SetInt(r, kCODE, c);
    records.push_back(std::move(r));
  }
  using Make = std::function<TVEXExprNodePtr()>;
  auto id = [&] { return Col(f, "ID"); };
  auto code = [&] { return Col(f, "CODE"); };
  auto eq1 = [&] { return Cmp(doEQ, code(), I(1)); };
  struct Row {
    const char* text;
    Make filter;
  };
  const std::vector<Row> rows = {
      {"CODE = 1 AND ID < 5", [&] { return Bool(doAND, eq1(), Cmp(doLT, id(), I(5))); }},
      {"CODE = 1 AND ID <= 5", [&] { return Bool(doAND, eq1(), Cmp(doLE, id(), I(5))); }},
      {"CODE = 1 AND 5 < ID", [&] { return Bool(doAND, eq1(), Cmp(doLT, I(5), id())); }},
      {"CODE = 1 AND ID >= 5", [&] { return Bool(doAND, eq1(), Cmp(doGE, id(), I(5))); }},
      {"CODE = 1 AND ID > 2 AND ID < 8",
       [&] { return Bool(doAND, eq1(), Cmp(doGT, id(), I(2)), Cmp(doLT, id(), I(8))); }},
      {"CODE = 1 AND ID BETWEEN 2 AND 7",
       [&] { return Bool(doAND, eq1(), Bool(doBETWEEN, id(), I(2), I(7))); }},
      {"CODE = 1 AND ID < 5 two-valued",
       [&] { return Bool(doAND, Cmp(doEQ, code(), I(1), false), Cmp(doLT, id(), I(5), false)); }},
      {"CODE = 1 AND ID >= 5 two-valued",
       [&] { return Bool(doAND, Cmp(doEQ, code(), I(1), false), Cmp(doGE, id(), I(5), false)); }},
      {"CODE IS NULL AND ID < 5",
       [&] { return Bool(doAND, Bool(doISNULL, code()), Cmp(doLT, id(), I(5))); }},
      {"CODE = 1 AND ID > 7 AND ID < 3",
       [&] { return Bool(doAND, eq1(), Cmp(doGT, id(), I(7)), Cmp(doLT, id(), I(3))); }},
  };
  for (bool descending : {false, true}) {
    // The index leads with CODE so the equality forms the prefix and ID is the ranged column.
    Indexes ix({{{"CODE", "ID"}}});
    ix.Defs.GetIndexDef(0)->GetIndexColumn(1)->Descending = descending;
    for (const Row& r : rows) {
      NodeFilter reference(r.filter());
      const std::vector<int32_t> expected = RecordsAccepted(reference, records);
      RangeNodeFilter filter(r.filter());
      const size_t nodes = filter.Root->Children.size();
      // Stays -1 when the conditions contradict, as in the last row, and then no count is checked.
      int32_t inRange = -1;
      const std::string what = std::string(r.text) + (descending ? " (descending)" : "");
      EXPECT_EQ(SearchThroughIndex(f, ix, filter, records, &inRange), expected) << what;
      EXPECT_EQ(filter.Root->Children.size(), nodes) << what;
      // Nothing outside the stretch is read (an empty stretch is found as
      // such before any row is).
      if (inRange != -1) {
        EXPECT_EQ(inRange, static_cast<int32_t>(expected.size())) << what;
      }
    }
  }
}

// A table of the search fakes over a B-tree index, with integer fields ID
// and A and 400 records: ID (i * 37) % 100 with every fifth null, A as
// AOf(i). Index gives the index's columns, each with its direction.
class BTreeTable {
 public:
  BTreeTable(testing::SearchDatabase& db, testing::TestSession& session, const std::string& name,
             const std::vector<std::pair<const char*, const char*>>& index,
             const std::function<int32_t(int32_t)>& AOf)
      : Cursor{session, name} {
    // The table is found or created by the cursor's name, so each direction uses a distinct name
    // to get a fresh table.
    Table = static_cast<testing::SearchTable*>(db.FindOrCreateTableData(Cursor));
    Table->UseBTree = true;
    TVEXFieldDefs fields;
    for (const char* field : {"ID", "A"}) testing::AddField(fields, field, aftInteger);
    TVEXIndexDefs indexes;
    rtl::TStringList names, order, cases;
    // One index column per pair, each with the given direction and the case rule "CASE".
    for (const auto& [column, direction] : index) {
      names.Add(column);
      order.Add(direction);
      cases.Add("CASE");
    }
    TVEXIndexDef* def = indexes.AddCreated();
    def->Name = "ByColumns";
    def->AssignByNames(names, order, cases);
    TVEXConstraintDefs constraints;
    Table->CreateTable(&Cursor, fields, indexes, constraints);
    // The cursor takes the table's field layout and offsets, and its record and key buffers are
    // sized to the table's record, so key and record buffers share one layout.
    Cursor.FieldDefs().Assign(Table->Fields());
    Cursor.FieldDefs().RecalcFieldOffsets();
    const int32_t size = Table->Fields().GetMemoryRecordBufferSize();
    Cursor.SetRecordBufferSize(size);
    Cursor.SetKeyBufferSize(size);
    // Record i has ID (i * 37) % 100, e.g. i = 3 gives 11, and has its ID null bit set when i is a
    // multiple of 5. Each record is inserted into the index and committed on its own.
    for (int32_t i = 0; i < 400; ++i) {
      testing::FakeCursor writer(0, Table->Fields());
      writer.Record = Table->Row({(i * 37) % 100, AOf(i)});
      if (i % 5 == 0) SetBitInBuffer(true, 0, writer.Record.data());
      Table->Rows()->AddRecord(0, writer.Record.data(), writer.RecordID);
      Table->IndexManager()->InsertRecord(writer);
      Table->Commit(0);
      Records.push_back(writer.Record);
    }
  }

  // Expects the search under Filter to find the records Reference accepts
  // (the same condition, tested record by record), moving forward one at a
  // time from the first and as the whole view at once, and Filter to hold
  // all its nodes again. The number of records accepted and the number the
  // view read.
  std::pair<int64_t, int64_t> CheckSearch(NodeFilter& Reference, NodeFilter& Filter,
                                          const std::string& What) {
    // Expected records are numbered i + 1 because the search reports a record by its page number,
    // and the record added i-th lands at page i + 1.
    std::vector<int32_t> expected;
    for (size_t i = 0; i < Records.size(); ++i) {
      Reference.AssignCursorBuffer(Records[i].data(), false);
      if (Reference.GetResult()) expected.push_back(static_cast<int32_t>(i) + 1);
    }
    const size_t nodes = Filter.Root->Children.size();
    Cursor.FilterExpression = &Filter;
    std::vector<int32_t> found;
    // Starts before the first record; the first call restarts the search and each later call moves
    // on from the record last found.
    Cursor.CurrentRecordID = {-1, 0};
    Cursor.FirstPosition = true;
    Cursor.LastPosition = false;
    bool restart = true;
    for (;;) {
      TVEXPageItemID at{-1, 0};
      if (!Table->FindRecordInView(Cursor, nullptr, nullptr, restart, true, at, nullptr, false))
        break;
      found.push_back(at.PageNo);
      Cursor.CurrentRecordID = at;
      Cursor.FirstPosition = false;
      restart = false;
      // A stop so that a search which never ends fails the comparison instead of hanging.
      if (found.size() > Records.size()) break;
    }
    EXPECT_EQ(found, expected) << What;
    EXPECT_EQ(Filter.Root->Children.size(), nodes) << What << ": the filter is whole again";
    // The read counter is cleared so that only the bitmap build's reads are returned.
    Table->Rows()->Reads = 0;
    Table->BuildRecordBitmap(Cursor);
    const int64_t reads = Table->Rows()->Reads;
    EXPECT_NE(Cursor.RecordBitmap, nullptr) << What;
    if (Cursor.RecordBitmap != nullptr) {
      EXPECT_EQ(Cursor.RecordBitmap->GetRecordCount(), static_cast<int64_t>(expected.size()))
          << What;
    }
    // The bitmap and the filter are cleared from the cursor so the next check starts without them.
    Cursor.RecordBitmap.reset();
    Cursor.FilterExpression = nullptr;
    return {static_cast<int64_t>(expected.size()), reads};
  }

  testing::TestCursor Cursor;
  testing::SearchTable* Table = nullptr;
  std::vector<std::vector<uint8_t>> Records;
};

// The table search over B-tree indexes (nulls sort first, a descending
// column inverts), with filters of column nodes: an index range serves each
// filter and never returns a row that the filter rejects.
TEST(ExprScanConditions, TheTableSearchOverBTreeIndexesReturnsWhatTheFilterAccepts) {
  testing::FakePageStore pages{512, 40};
  testing::SearchDatabase db{&pages};
  testing::TestSession session{&db};
  session.SetConnected(true);

  using Make = std::function<TVEXExprNodePtr(TVEXCursor&)>;
  auto id = [](TVEXCursor& c) { return std::make_unique<TVEXExprNodeField>(&c, "ID", ""); };
  struct Row {
    const char* text;
    Make filter;
  };
  const std::vector<Row> rows = {
      {"ID < 5", [&](TVEXCursor& c) { return Bool(doAND, Cmp(doLT, id(c), I(5))); }},
      {"ID <= 5", [&](TVEXCursor& c) { return Bool(doAND, Cmp(doLE, id(c), I(5))); }},
      {"95 < ID", [&](TVEXCursor& c) { return Bool(doAND, Cmp(doLT, I(95), id(c))); }},
      {"ID >= 95", [&](TVEXCursor& c) { return Bool(doAND, Cmp(doGE, id(c), I(95))); }},
      {"ID < 5 two-valued",
       [&](TVEXCursor& c) { return Bool(doAND, Cmp(doLT, id(c), I(5), false)); }},
      {"ID IS NULL", [&](TVEXCursor& c) { return Bool(doAND, Bool(doISNULL, id(c))); }},
      {"ID IS NOT NULL AND ID < 3",
       [&](TVEXCursor& c) {
         return Bool(doAND, Bool(doISNOTNULL, id(c)), Cmp(doLT, id(c), I(3)));
       }},
  };
  // The same filters run on an ascending and a descending ID index, over freshly named tables.
  for (const char* direction : {"ASC", "DESC"}) {
    // A is the record's number.
    BTreeTable t(db, session, std::string("T") + direction, {{"ID", direction}},
                 [](int32_t i) { return i; });
    for (const Row& r : rows) {
      NodeFilter reference(r.filter(t.Cursor));
      NodeFilter filter(r.filter(t.Cursor));
      const std::string what = std::string(r.text) + " " + direction;
      // The whole view at once: through an index range only the range's
      // records are read, a scan reads them all.
      const int64_t reads = t.CheckSearch(reference, filter, what).second;
      // Under half of the 400 records may be read, which a full scan would exceed.
      EXPECT_LT(reads, static_cast<int64_t>(t.Records.size()) / 2) << what;
    }
  }
}

// The table search over a B-tree index on (A, ID): a filter with an
// equality on A and a range on ID reads the records of that stretch only,
// in both directions of ID, and finds what the filter accepts.
TEST(ExprScanConditions, TheTableSearchReadsOnlyTheStretchAfterAnEqualPrefix) {
  testing::FakePageStore pages{512, 40};
  testing::SearchDatabase db{&pages};
  testing::TestSession session{&db};
  session.SetConnected(true);

  using Make = std::function<TVEXExprNodePtr(TVEXCursor&)>;
  auto col = [](TVEXCursor& c, const char* name) {
    return std::make_unique<TVEXExprNodeField>(&c, name, "");
  };
  auto a3 = [&](TVEXCursor& c, bool threeValued = true) {
    return Cmp(doEQ, col(c, "A"), I(3), threeValued);
  };
  struct Row {
    const char* text;
    Make filter;
  };
  const std::vector<Row> rows = {
      {"A = 3 AND ID < 50",
       [&](TVEXCursor& c) { return Bool(doAND, a3(c), Cmp(doLT, col(c, "ID"), I(50))); }},
      {"A = 3 AND 90 <= ID",
       [&](TVEXCursor& c) { return Bool(doAND, a3(c), Cmp(doLE, I(90), col(c, "ID"))); }},
      {"A = 3 AND ID BETWEEN 10 AND 30",
       [&](TVEXCursor& c) {
         return Bool(doAND, a3(c), Bool(doBETWEEN, col(c, "ID"), I(10), I(30)));
       }},
      {"A = 3 AND ID > 60 AND ID <= 90",
       [&](TVEXCursor& c) {
         return Bool(doAND, Cmp(doGT, col(c, "ID"), I(60)), a3(c), Cmp(doLE, col(c, "ID"), I(90)));
       }},
      {"A = 3 AND ID < 50 two-valued",
       [&](TVEXCursor& c) {
         return Bool(doAND, a3(c, false), Cmp(doLT, col(c, "ID"), I(50), false));
       }},
  };
  for (const char* direction : {"ASC", "DESC"}) {
    // A runs 0..7 in turn: 50 records of each.
    BTreeTable t(db, session, std::string("P") + direction, {{"A", "ASC"}, {"ID", direction}},
                 [](int32_t i) { return i % 8; });
    for (const Row& r : rows) {
      NodeFilter reference(r.filter(t.Cursor));
      RangeNodeFilter filter(r.filter(t.Cursor));
      const std::string what = std::string(r.text) + " " + direction;
      // The whole view at once reads the records of the stretch, which are
      // exactly the rows taken; the equality alone would read the 50 of A = 3.
      const auto [accepted, reads] = t.CheckSearch(reference, filter, what);
      // The reads equal the records accepted, so no record outside the stretch is touched.
      EXPECT_EQ(reads, accepted) << what;
    }
  }
}

TEST(ExprScanConditions, JoinConditionIsAnEqualityBetweenTheTwoOperators) {
  FakeAO a({FakeColumn{"A", "ID"}, FakeColumn{"A", "REF"}});
  FakeAO b({FakeColumn{"B", "ID"}});
  auto col = [](const char* table, const char* name) {
    return std::make_unique<TVEXExprNodeField>(nullptr, name, table);
  };
  // An equality between a column of each operator counts as a join condition, whichever side each
  // is on.
  EXPECT_TRUE(Cmp(doEQ, col("A", "ID"), col("B", "ID"))->IsJoinCondition(&a, &b));
  EXPECT_TRUE(Cmp(doEQ, col("B", "ID"), col("A", "REF"))->IsJoinCondition(&a, &b));
  // Two columns of one operator, a non-equality, a wrapped column, or a constant do not count.
  EXPECT_FALSE(Cmp(doEQ, col("A", "ID"), col("A", "REF"))->IsJoinCondition(&a, &b));
  EXPECT_FALSE(Cmp(doLT, col("A", "ID"), col("B", "ID"))->IsJoinCondition(&a, &b));
  EXPECT_FALSE(Cmp(doEQ, Str(doUPPER, col("A", "ID")), col("B", "ID"))->IsJoinCondition(&a, &b));
  EXPECT_FALSE(Cmp(doEQ, col("A", "ID"), I(1))->IsJoinCondition(&a, &b));
  // An empty table qualifier raises 10404 on the left side and 10405 on the right.
  EXPECT_THAT([&] { Cmp(doEQ, col("", "ID"), col("A", "REF"))->IsJoinCondition(&a, &b); },
              RaisesNativeError(10404));
  EXPECT_THAT([&] { Cmp(doEQ, col("A", "REF"), col("", "ID"))->IsJoinCondition(&a, &b); },
              RaisesNativeError(10405));
}

}  // namespace
}  // namespace vex
