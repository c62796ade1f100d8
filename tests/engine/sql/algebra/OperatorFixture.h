// The fixture of the relational operator tests: small in-memory tables
// made by table components, table operators over them as a statement makes
// them, expressions parsed from text, and the rows an operator yields.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "engine/sql/MemoryTables.h"
#include "rtl/CodePage.h"
#include "rtl/Variant.h"
#include "sql/VEXLexer.h"
#include "sql/VEXRelationalAlgebra.h"
#include "sql/algebra/VEXAOTable.h"
#include "sql/expression/VEXExpression.h"
#include "sql/nodes/VEXExprNode.h"

namespace vextest {

using namespace vex;

using Lines = std::vector<std::string>;

// A filter that holds for every row and counts the rows it is asked about
// in N: the rows its operator reads.
class CountingTrue final : public TVEXExprNode {
 public:
  explicit CountingTrue(int32_t& N) : TVEXExprNode(false, false), FN(N) {}
  TVEXVariant& GetDataValue() override {
    ++FN;
    Value.SetNull();
    Value.SetAsBoolean(true);
    return Value;
  }
  TVEXAdvancedFieldType GetDataType() override { return aftBoolean; }

 private:
  int32_t& FN;
};

class OperatorTest : public ::testing::Test, protected MemoryTables {
 protected:
  void TearDown() override { DropAll(); }

  // A table operator over Name, opened as a statement opens its FROM table,
  // with the table's database component.
  static std::unique_ptr<TVEXAOTable> Table(const std::string& Name,
                                            const std::string& Alias = "") {
    std::unique_ptr<TVEXTable> t = Component(Name);
    t->Open();
    TVEXDatabase* database = t->Database();
    return std::make_unique<TVEXAOTable>(Name, Alias, database, std::move(t));
  }
  // A value expression parsed from Text; its lexer lives as long as the test.
  TVEXExpression* Expr(const std::string& Text, bool Condition = false) {
    Lexers.push_back(std::make_unique<TVEXLexer>(rtl::Utf8ToUtf16(Text), nullptr, false));
    Lexers.back()->GetNextCommand();
    auto e = std::make_unique<TVEXExpression>();
    if (Condition)
      e->ParseForBooleanExpression(nullptr, *Lexers.back());
    else
      e->ParseForValueExpression(nullptr, *Lexers.back());
    Owned.push_back(std::move(e));
    return Owned.back().get();
  }
  // Hands an expression made by Expr over (an operator takes it).
  std::unique_ptr<TVEXExpression> Take(TVEXExpression* E) {
    for (auto& owned : Owned)
      if (owned.get() == E) return std::move(owned);
    return nullptr;
  }
  static TVEXSelectListItem Col(const std::string& Name, const std::string& Alias = "",
                                const std::string& Table = "") {
    TVEXSelectListItem item;
    item.FieldName = Name;
    item.Pseudonym = Alias;
    item.TableName = Table;
    return item;
  }
  TVEXSelectListItem Computed(TVEXExpression* E, const std::string& Alias = "") {
    TVEXSelectListItem item;
    item.IsExpression = true;
    item.ValueExpr = Take(E).release();
    item.Pseudonym = Alias;
    return item;
  }
  static TVEXSelectListItem Computed(std::unique_ptr<TVEXExpression> E, const std::string& Alias) {
    TVEXSelectListItem item;
    item.IsExpression = true;
    item.ValueExpr = E.release();
    item.Pseudonym = Alias;
    return item;
  }
  // The visible columns of every row, in select-list order ("-" for null).
  static std::vector<std::string> Rows(TVEXAO& Op) {
    std::vector<int32_t> columns = Op.ResultFieldsOrder();
    if (columns.empty())
      for (int32_t i = 0; i < Op.FieldCount(); ++i)
        if (!Op.FieldLink(i).IsHidden) columns.push_back(i);
    std::vector<std::string> rows;
    for (Op.First(); !Op.Eof(); Op.Next()) {
      std::string row;
      for (int32_t c : columns) {
        TVEXVariant v;
        Op.GetFieldValue(v, c, true, false);
        if (!row.empty()) row += "|";
        row += v.IsNull() ? "-" : v.AsAnsiString();
      }
      rows.push_back(row);
    }
    return rows;
  }
  static std::vector<std::string> Names(TVEXAO& Op) {
    std::vector<std::string> names;
    for (int32_t no : Op.ResultFieldsOrder()) names.push_back(Op.FieldLink(no).DisplayName);
    return names;
  }
  static bool TempTableExists(const std::string& Name) {
    TVEXTable t(nullptr);
    t.SetTemporary(true);
    t.SetTableName(Name);
    return t.Exists();
  }

  std::vector<std::unique_ptr<TVEXLexer>> Lexers;
  std::vector<std::unique_ptr<TVEXExpression>> Owned;
};

}  // namespace vextest
