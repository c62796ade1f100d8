// Field and index definitions, parameters and their SQL parser, and the
// master-detail link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VectorDataSet.h"
#include "db/Params.h"
#include "rtl/FreshMemory.h"
#include "support/FastPathTwin.h"

using namespace db;
using dbtest::TVectorDataSet;

namespace {

// The four indexes each test one rule of the search. byNameDesc matches NAME but is descending.
// byNameCity only leads with NAME. byName matches NAME exactly and is case-insensitive. byExpr is
// an expression index on CITY. SetUpdated(true) marks the list as up to date before it is
// searched.
TEST(IndexDefsTest, FindIndexForFieldsPrefersAnExactMatchThenLeadingFields) {
  TVectorDataSet ds;
  ds.SetName("T");
  TIndexDefs& defs = ds.IndexDefs();
  defs.Add("byNameDesc", "NAME", TIndexOptions{ixDescending});
  defs.Add("byNameCity", "NAME;CITY", TIndexOptions{});
  defs.Add("byName", "NAME", TIndexOptions{ixCaseInsensitive});
  defs.Add("byExpr", "CITY", TIndexOptions{ixExpression});
  defs.SetUpdated(true);

  // The lower-case "name" still finds byName, so field lists compare without regard to case. The
  // earlier byNameDesc is passed over even though it was added first.
  EXPECT_EQ(defs.FindIndexForFields("name")->Name(), "byName");
  EXPECT_EQ(defs.FindIndexForFields("NAME;CITY")->Name(), "byNameCity");
  // With true, byName is found. After byName is deleted, the same call gives nullptr, although
  // byNameCity still leads with NAME.
  EXPECT_EQ(defs.GetIndexForFields("NAME", true)->Name(), "byName");
  // IndexOf finds "byName" from "BYNAME", so index names also compare without case.
  defs.Delete(defs.IndexOf("BYNAME"));
  // Once no exact match is left, FindIndexForFields settles for an index whose leading fields are
  // the requested ones.
  EXPECT_EQ(defs.FindIndexForFields("NAME")->Name(), "byNameCity");  // leading fields
  EXPECT_EQ(defs.GetIndexForFields("NAME", true), nullptr);
  // "NA" is only the start of NAME, and a partial field name matches nothing.
  EXPECT_EQ(defs.GetIndexForFields("NA", false), nullptr);  // not a whole field name
  try {
    // The only index on CITY is the expression index byExpr, which the search does not accept. The
    // call throws, and the message starts with the dataset's name T.
    defs.FindIndexForFields("CITY");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "T: No index for fields 'CITY'");
  }
  try {
    // Find of an unknown index name throws, where GetIndexForFields gives nullptr.
    defs.Find("nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "T: Index 'nope' not found");
  }
}

TEST(FieldDefsTest, UpdateOfAClosedDatasetReadsTheDefinitionsWithoutOpeningIt) {
  TVectorDataSet ds;
  ds.AddColumn("ID", ftInteger);
  ds.AddColumn("NAME", ftString, 12);
  // Update reads the two columns into FieldDefs while the dataset stays closed. The checks at the
  // end show that no record space was allocated and no fields were created.
  ds.FieldDefs().Update();
  ASSERT_EQ(ds.FieldDefs().Count(), 2);
  EXPECT_EQ(ds.FieldDefs()[1]->Name(), "NAME");
  EXPECT_EQ(ds.FieldDefs()[1]->Size(), 12);
  // FieldNo counts from 1, so NAME, the second column, gets 2.
  EXPECT_EQ(ds.FieldDefs()[1]->FieldNo(), 2);
  EXPECT_EQ(ds.FieldDefs().Find("name"), ds.FieldDefs()[1]);
  EXPECT_THROW(ds.FieldDefs().Find("X"), EDatabaseError);
  // "id" collides with the existing ID because definition names compare without case, so Add
  // throws.
  EXPECT_THROW(ds.FieldDefs().Add("id", ftInteger), EDatabaseError);  // duplicate name
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.Allocated(), 0);
  EXPECT_EQ(ds.FieldCount(), 0);
}

// The dataset hears of changes that others make to its definitions (a table
// keeps definitions it was given), not of its own refresh of them.
TEST(DefinitionsTest, ChangesByOthersReachDefChangedButTheDatasetsOwnRefreshDoesNot) {
  // DefChanges collects the address of each definition list whose change reached the dataset.
  TVectorDataSet ds;
  ds.AddColumn("ID", ftInteger);
  ds.Indexes = {{"byId", "ID"}};
  ds.FieldDefs().Update();
  ds.IndexDefs().Update();
  ASSERT_EQ(ds.IndexDefs().Count(), 1);
  // Both Update calls above were the dataset's own refresh, so nothing was recorded.
  EXPECT_TRUE(ds.DefChanges.empty());

  // The add, the index add and the index delete each record one entry, in call order. That gives
  // FieldDefs once, then IndexDefs twice.
  ds.FieldDefs().Add("NAME", ftString, 10);
  ds.IndexDefs().Add("byName", "NAME", TIndexOptions{});
  ds.IndexDefs().Delete(0);
  EXPECT_EQ(ds.DefChanges, (std::vector<void*>{&ds.FieldDefs(), &ds.IndexDefs(), &ds.IndexDefs()}));
}

// ExtractFieldName returns the name at pos and moves pos past it and its semicolon.
TEST(ExtractFieldNameTest, SplitsAtSemicolonsAndTrims) {
  std::string list = " A ; B;;C;";
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < list.size()) names.push_back(ExtractFieldName(list, pos));
  // For " A ; B;;C;" the spaces are trimmed and ";;" yields an empty name. The trailing ";" moves
  // pos to the end, so the loop stops without a fifth name.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "", "C"}));
}

// sql is the parser's input, text is the expected output with each marker turned into "?", and
// names are the parameters expected in order.
struct ParseCase {
  const char* sql;
  const char* text;
  std::vector<std::string> names;
};

class ParseSQLTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSQLTest, FindsNamedParametersAsTheLexerDoes) {
  const ParseCase& c = GetParam();
  TParams params;
  // The "stale" parameter never appears in the expected names, which shows that ParseSQL(...,
  // true) replaces the earlier list.
  params.CreateParam(ftInteger, "stale", ptInput);
  EXPECT_EQ(params.ParseSQL(c.sql, true), c.text);
  std::vector<std::string> names;
  for (int32_t i = 0; i < params.Count(); ++i) names.push_back(params[i]->Name());
  EXPECT_EQ(names, c.names);
}

// The cases cover several rules. Quoted and bracketed names keep their inner text. A repeated name
// gives one parameter whatever its case. Colons inside string literals, comments, [..] and `..`
// are left alone. A name stops at ".", "+" and ")". A colon followed by a space is no marker. An
// existing "?" stays as it is and adds no parameter.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSQLTest,
    ::testing::Values(
        ParseCase{"select * from t where a = :A and b=:b2",
                  "select * from t where a = ? and b=?",
                  {"A", "b2"}},
        ParseCase{"x = :id or y = :ID", "x = ? or y = ?", {"id"}},  // one per name
        ParseCase{"n = 'it:s' || :p", "n = 'it:s' || ?", {"p"}},
        ParseCase{"a = :\"my param\" and b = :[other]", "a = ? and b = ?", {"my param", "other"}},
        ParseCase{"-- :c\n/* :d */ :e", "-- :c\n/* :d */ ?", {"e"}},
        ParseCase{":t.col, :n+1, (:m)", "?.col, ?+1, (?)", {"t", "n", "m"}},
        ParseCase{"? and :x", "? and ?", {"x"}}, ParseCase{"[a:b] = `c:d`", "[a:b] = `c:d`", {}},
        ParseCase{"a : b", "a : b", {}}));

TEST(ParamsTest, TypedSettersSetTheTypeAndBindTheParameter) {
  TVectorDataSet owner;
  owner.SetName("Q");
  // The list is owned by the dataset Q, so its errors are prefixed with "Q: ".
  TParams params(&owner);
  params.ParseSQL("select :a, :b, :c, :d", true);
  TParam* a = params.ParamByName("A");
  // A parsed parameter starts untyped, unbound and null.
  EXPECT_EQ(a->DataType(), ftUnknown);
  EXPECT_FALSE(a->Bound());
  EXPECT_TRUE(a->IsNull());
  a->SetAsInteger(3);
  EXPECT_EQ(a->DataType(), ftInteger);
  EXPECT_TRUE(a->Bound());
  EXPECT_EQ(a->AsString(), "3");
  params.ParamByName("b")->SetAsDate(42000.75);
  EXPECT_EQ(params.ParamByName("b")->DataType(), ftDate);
  EXPECT_EQ(params.ParamByName("b")->AsDateTime(), 42000.75);
  params.ParamByName("c")->SetAsString("text");
  EXPECT_EQ(params.ParamByName("c")->DataType(), ftString);
  // SetValue with a double variant infers ftFloat from the value.
  params.ParamByName("d")->SetValue(rtl::Variant(2.5));
  EXPECT_EQ(params.ParamByName("d")->DataType(), ftFloat);
  // A text over a number, over a longer text and over a shorter one.
  for (const std::string& text : {std::string(40, 'g'), std::string("x"), std::string(20, 'y')}) {
    TParam& d = *params.ParamByName("d");
    d.SetAsString(text);
    EXPECT_EQ(d.DataType(), ftString);
    EXPECT_EQ(d.Value().VarType(), rtl::varString);
    EXPECT_EQ(d.AsString(), text);
    EXPECT_TRUE(d.Bound());
  }
  // A BLOB likewise, its bytes whole (a zero byte among them).
  for (const std::string& bytes :
       {std::string(40, '\0'), std::string("\1", 1), std::string("a\0b", 3)}) {
    TParam& d = *params.ParamByName("d");
    d.SetAsBlob(bytes);
    EXPECT_EQ(d.DataType(), ftBlob);
    // A BLOB value is held in a varString variant, like text, and only DataType tells the two
    // apart.
    EXPECT_EQ(d.Value().VarType(), rtl::varString);
    EXPECT_EQ(d.AsBlob(), bytes);
  }
  params.ParamByName("d")->SetValue(rtl::Variant(2.5));
  EXPECT_EQ(params.ParamByName("d")->AsFloat(), 2.5);
  // Each typed setter over a text and over another number leaves what a
  // fresh value of its kind is: the text gone, the type and value its own.
  struct TypedCase {
    // The lambdas capture nothing, so they convert to this plain function pointer.
    void (*Set)(TParam&);
    TFieldType Type;
    rtl::Variant Value;
  };
  // The date and time kinds expect Variant::FromDate, so their VarType is a date kind rather than
  // the double's.
  const TypedCase typed[] = {
      {[](TParam& p) { p.SetAsInteger(-7); }, ftInteger, rtl::Variant(-7)},
      {[](TParam& p) { p.SetAsSmallInt(12); }, ftSmallint, rtl::Variant(12)},
      {[](TParam& p) { p.SetAsWord(65535); }, ftWord, rtl::Variant(65535)},
      {[](TParam& p) { p.SetAsLargeInt(int64_t{1} << 40); }, ftLargeint,
       rtl::Variant(int64_t{1} << 40)},
      {[](TParam& p) { p.SetAsFloat(0.5); }, ftFloat, rtl::Variant(0.5)},
      {[](TParam& p) { p.SetAsDate(2.0); }, ftDate, rtl::Variant::FromDate(2.0)},
      {[](TParam& p) { p.SetAsDateTime(2.5); }, ftDateTime, rtl::Variant::FromDate(2.5)},
      {[](TParam& p) { p.SetAsTime(0.25); }, ftTime, rtl::Variant::FromDate(0.25)},
  };
  for (const TypedCase& c : typed) {
    // Each setter runs twice: once over a 40-character text and once over the float -1.25. Neither
    // earlier value may show through.
    for (bool overText : {true, false}) {
      TParam& d = *params.ParamByName("d");
      if (overText)
        d.SetAsString(std::string(40, 'z'));
      else
        d.SetAsFloat(-1.25);
      c.Set(d);
      EXPECT_EQ(d.DataType(), c.Type);
      EXPECT_EQ(d.Value().VarType(), c.Value.VarType());
      EXPECT_EQ(d.AsString(), c.Value.AsString());
      EXPECT_TRUE(d.Value() == c.Value);
      EXPECT_TRUE(d.Bound());
    }
  }
  // Clear makes the parameter null and unbound but keeps its ftInteger type, so AsInteger reads 0.
  a->Clear();
  EXPECT_TRUE(a->IsNull());
  EXPECT_FALSE(a->Bound());
  EXPECT_EQ(a->DataType(), ftInteger);
  EXPECT_EQ(a->AsInteger(), 0);
  try {
    params.ParamByName("zz");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Q: Parameter 'zz' not found");
  }

  // Reparsing keeps the values of parameters whose names remain, through
  // AssignValues.
  TParams fresh;
  fresh.ParseSQL("select :C, :e", true);
  // Values are copied by name without regard to case, so C takes "text" from c. e has no
  // counterpart and stays null. The count stays 2, so nothing from the source list is added.
  fresh.AssignValues(params);
  EXPECT_EQ(fresh.ParamByName("c")->AsString(), "text");
  EXPECT_TRUE(fresh.ParamByName("e")->IsNull());
  EXPECT_EQ(fresh.Count(), 2);
}

// Twin: a large BLOB set on a new query's parameter after the parameter of
// the query before went (its block kept and taken again) holds the bytes
// the heap's new block holds, shorter or longer than the one before.
TEST(ParamsTest, ABlobOfANewParameterIsTheSameOnAKeptBlock) {
  const rtl::MemoryKeeperScope keeper;
  auto bytes = [](size_t Size, char Seed) {
    std::string v(Size, '\0');
    // Each byte is Seed + (i * 31 % 251). For Seed 1 and i 9 that is 1 + 279 % 251 = 29, so the
    // blobs differ from one another and along their length.
    for (size_t i = 0; i < Size; ++i) v[i] = static_cast<char>(Seed + i * 31 % 251);
    return v;
  };
  // The sizes move from 4 times kPrepareToFillFrom down to 2 times plus 3, up to 4 times plus 1,
  // then down to 5 bytes. Each blob is therefore shorter or longer than the one before.
  const std::vector<std::string> blobs = {bytes(rtl::kPrepareToFillFrom * 4, 1),
                                          bytes(rtl::kPrepareToFillFrom * 2 + 3, 2),
                                          bytes(rtl::kPrepareToFillFrom * 4 + 1, 3), bytes(5, 4)};
  auto run = [&](bool Kept) {
    const rtl::FastPathScope way(rtl::fastpath::KeepTextBlocks, Kept);
    std::vector<std::string> seen;
    for (const std::string& blob : blobs) {
      // A new TParams for each blob destroys the previous parameter at the end of each pass,
      // before the next one is created.
      TParams params;
      params.ParseSQL("insert into t values (:id, :data)", true);
      params.ParamByName("data")->SetAsBlob(blob);
      seen.push_back(params.ParamByName("data")->AsBlob());
      EXPECT_EQ(params.ParamByName("data")->DataType(), ftBlob);
    }
    if (Kept) {
      // This checks that the KeepTextBlocks path was actually taken, so matching bytes cannot come
      // from the other path alone.
      EXPECT_TRUE(testsupport::Took(way));
    }
    return seen;
  };
  const std::vector<std::string> kept = run(true);
  EXPECT_TRUE(kept == blobs);
  // The bytes must be the same with the path on and off.
  EXPECT_TRUE(kept == run(false));
}

// A detail dataset that follows a master through a master link.
class TDetail : public TVectorDataSet {
 public:
  // The link is built with this dataset as its detail.
  TDetail() : Link(this) {}
  // The link is detached from its source before the dataset is torn down.
  ~TDetail() override { Link.SetDataSource(nullptr); }
  // The detail reports the link's source as its own data source.
  TDataSource* GetDataSource() override { return Link.DataSource(); }
  TMasterDataLink Link;
};

TEST(MasterDetailTest, TheDetailHearsMasterMovesAndItsClosing) {
  TVectorDataSet master;
  master.AddColumn("ID", ftInteger);
  master.AddColumn("NAME", ftString, 5);
  master.Open();
  // Appending leaves the last record current, so the first value heard on linking is ID 3.
  for (int i = 1; i <= 3; ++i) {
    master.Append();
    master.FieldByName("ID")->SetAsInteger(i);
    master.Post();
  }
  TDataSource source(nullptr);
  source.SetDataSet(&master);

  TDetail detail;
  detail.AddColumn("MASTER", ftInteger);
  detail.Open();
  // The field names are set before the source. The size check after SetDataSource shows the link
  // resolves them once it is linked.
  detail.Link.SetFieldNames("ID");
  std::vector<int> seen;
  int disabled = 0;
  detail.Link.OnMasterChange = [&](TMasterDataLink& link) {
    // Each change records the master's current ID through the link's first field.
    seen.push_back(link.Fields().at(0)->AsInteger());
  };
  detail.Link.OnMasterDisable = [&](TMasterDataLink&) { ++disabled; };
  detail.Link.SetDataSource(&source);
  ASSERT_EQ(detail.Link.Fields().size(), 1u);

  master.First();
  master.Next();
  master.Edit();
  master.FieldByName("NAME")->SetAsString("x");  // not a linked field: no change
  master.Post();
  // Linking, First, Next, then the record change of Edit and the resync of Post.
  EXPECT_EQ(seen, (std::vector<int>{3, 1, 2, 2, 2}));
  master.Close();
  // Closing the master fires OnMasterDisable exactly once.
  EXPECT_EQ(disabled, 1);

  // A master that already shows the detail cannot become its master.
  TDataSource back(nullptr);
  back.SetDataSet(&detail);
  try {
    // source feeds the detail's link. Making the detail source's dataset would route the detail's
    // master back to the detail itself, so the assignment throws.
    source.SetDataSet(&detail);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Circular datalinks are not allowed");
  }
  EXPECT_TRUE(master.IsLinkedTo(nullptr) == false);
  // back shows the detail, so the detail is linked to back. The master is linked to no null
  // source.
  EXPECT_TRUE(detail.IsLinkedTo(&back));
}

}  // namespace
