// The query component over a database file made by the engine, running small
// stand-in statements through the processor's dispatch: preparing and
// unpreparing with the row count, the SQL text and its parameters, the
// parameter values the processor gets, the result cursor as the query's
// records, detail queries, the database's closing order and the provider's
// statement execution.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXLocalCursor.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "db/DataSet.h"
#include "engine/components/ScriptedUi.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "rtl/CodePage.h"
#include "rtl/FreshMemory.h"
#include "rtl/Variant.h"
#include "storage/temp/VEXTempEngine.h"
#include "support/FastPathTwin.h"
#include "support/NativeError.h"
#include "support/NewDatabaseFile.h"
#include "support/ScratchDir.h"

namespace {

using testsupport::CodeOf;
using namespace vex;

// One run of a stand-in statement: its first word, the values of the
// parameters its text names ("NAME=value", "NAME=null"), and whether the
// query's database was silent while it ran.
struct TRun {
  std::string Kind;
  std::vector<std::string> Params;
  bool Silent = false;
};
std::vector<TRun> gRuns;

// A statement that takes its command to the end. An integer in it is the
// count of rows it affects (a parameter that holds an integer, too), "fail"
// makes it raise when it runs, and a SELECT returns a cursor over the table
// named after FROM, in the table's order, which it owns.
class StandInStatement : public TVEXSQLCommand {
 public:
  StandInStatement(TVEXLexer& Lexer, db::TDataSet* Query) : TVEXSQLCommand(Lexer, Query) {}

  void Parse() override {
    LLex->GetCurrentToken(Token);
    FRun.Kind = rtl::Utf16ToUtf8(Token.Text);
    bool afterFrom = false;
    do {
      if (afterFrom) FTable = rtl::Utf16ToWin1252(Token.Text);
      afterFrom = IsReservedWordToken(Token, rwFROM);
      if (Token.TokenType == tktInt) FRows = std::stoi(rtl::Utf16ToUtf8(Token.Text));
      if (Token.TokenType == tktParameter) {
        const TVEXVariant& value = *Token.ParamValue;
        std::string name = rtl::Utf16ToUtf8(Token.Text);
        FRun.Params.push_back(name + "=" +
                              (value.IsNull()           ? "null"
                               : value.IsBlobDataType() ? "blob"
                                                        : rtl::Utf16ToUtf8(value.AsWideString())));
        if (!value.IsNull() && value.DataType() == bftSignedInt32) FRows = value.AsInteger();
      }
      if (Token.Text == u"fail") FFail = true;
    } while (LLex->GetNextToken(Token));
  }

  void ExecSQL(db::TDataSet* Query, bool, bool RequestLive, bool& ReadOnly, TVEXAO*,
               TVEXCursor*) override {
    // What the statements of the engine do to reach the query's database.
    auto& query = static_cast<TVEXQuery&>(*Query);
    FRun.Silent = query.Database()->SilentMode();
    gRuns.push_back(FRun);
    if (FFail) throw EVEXException(1, "failed");
    RowsAffected = FRows;
    ReadOnly = !RequestLive;
    if (FRun.Kind != "SELECT") return;
    auto cursor = std::make_unique<TVEXLocalCursor>();
    cursor->SetSession(query.Database()->Handle());
    cursor->SetTableName(FTable);
    TVEXFieldDefs fields;
    TVEXIndexDefs indexes;
    TVEXConstraintDefs constraints;
    cursor->OpenTableByFieldDefs(fields, indexes, constraints);
    cursor->InternalInitFieldDefs();
    FCursor = std::move(cursor);
  }

  TVEXCursor* GetResultCursor() override { return FCursor.get(); }

 private:
  TRun FRun;
  std::string FTable;
  int32_t FRows = 0;
  bool FFail = false;
  std::unique_ptr<TVEXLocalCursor> FCursor;
};

const TVEXStatementRow kRows[] = {
    {rwSELECT, rwNone, NewSQLStatement<StandInStatement>},
    {rwUPDATE, rwNone, NewSQLStatement<StandInStatement>},
    {rwDELETE, rwNone, NewSQLStatement<StandInStatement>},
};

// The database "Hotel" with the table Stay (A Integer primary, B String(10))
// holding A = 1..5, B "b<A>".
class QueryDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    File = Dir / "hotel.vex";
    testsupport::CreateDatabaseFile(
        File, {.PageSize = 4096, .PageCountInExtent = 8, .MaxSessionCount = 500});
    Database = std::make_unique<TVEXDatabase>(nullptr);
    Database->SetDatabaseName("Hotel");
    Database->SetDatabaseFileName(File);
    Database->Open();
    Stay = std::make_unique<TVEXTable>(nullptr);
    Stay->SetDatabaseName("Hotel");
    Stay->SetTableName("Stay");
    Stay->AdvFieldDefs().Add("A", aftInteger, 0, true);
    Stay->AdvFieldDefs().Add("B", aftString, 10, false);
    Stay->AdvIndexDefs().Add("ByA", "A", db::TIndexOptions{db::ixPrimary}, false, "", "", "");
    Stay->CreateTable();
    Stay->Open();
    for (int32_t a = 1; a <= 5; ++a) {
      Stay->Append();
      Stay->FieldByName("A")->SetAsVariant(rtl::Variant(a));
      Stay->FieldByName("B")->SetAsVariant(rtl::Variant("b" + std::to_string(a)));
      Stay->Post();
    }
    Stay->Close();
  }
  void TearDown() override {
    Queries.clear();
    Stay.reset();
    Database.reset();
  }
  TVEXQuery& NewQuery(const std::string& Sql) {
    Queries.push_back(std::make_unique<TVEXQuery>(nullptr));
    TVEXQuery& q = *Queries.back();
    q.SetDatabaseName("Hotel");
    q.SQL().SetText(Sql);
    return q;
  }
  static std::vector<std::string> Column(db::TDataSet& DataSet, const std::string& Field) {
    std::vector<std::string> values;
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next())
      values.push_back(DataSet.FieldByName(Field)->AsString());
    return values;
  }
  // A BLOB's bytes: First throughout, every Step-th byte marked by its place.
  static std::string MarkedBytes(size_t Size, char First, size_t Step) {
    std::string v(Size, First);
    for (size_t i = 0; i < Size; i += Step) v[i] = static_cast<char>(First + i / Step);
    return v;
  }
  // Rounds of two BLOB values each, rows 0 and 1 of a table Doc: round R's
  // value of row Id is MarkedBytes of Rounds[R][Id] bytes from 'a' + 2R + Id.
  static std::string RoundValue(const std::vector<std::vector<size_t>>& Rounds, size_t R, size_t Id,
                                size_t Step) {
    return MarkedBytes(Rounds[R][Id], static_cast<char>('a' + 2 * R + Id), Step);
  }
  // Every round's values in row order, as the rounds' reads should show them.
  static std::vector<std::string> RoundValues(const std::vector<std::vector<size_t>>& Rounds,
                                              size_t Step) {
    std::vector<std::string> values;
    for (size_t r = 0; r < Rounds.size(); ++r)
      for (size_t id = 0; id < 2; ++id) values.push_back(RoundValue(Rounds, r, id, Step));
    return values;
  }
  // Table Doc with rows 0 and 1, and a prepared UPDATE of a row's DATA.
  TVEXQuery& DocOfTwoRowsAndItsUpdate() {
    NewQuery("CREATE TABLE Doc (ID INTEGER NOT NULL, DATA BLOB, PRIMARY KEY (ID))").ExecSQL();
    NewQuery("INSERT INTO Doc (ID) VALUES (0)").ExecSQL();
    NewQuery("INSERT INTO Doc (ID) VALUES (1)").ExecSQL();
    TVEXQuery& update = NewQuery("UPDATE Doc SET DATA = :data WHERE ID = :id");
    update.Prepare();
    return update;
  }
  // Round R's values written into rows 0 and 1 through Update.
  static void WriteRound(TVEXQuery& Update, const std::vector<std::vector<size_t>>& Rounds,
                         size_t R, size_t Step) {
    for (size_t id = 0; id < 2; ++id) {
      Update.ParamByName("id")->SetAsInteger(static_cast<int32_t>(id));
      Update.ParamByName("data")->SetAsBlob(RoundValue(Rounds, R, id, Step));
      Update.ExecSQL();
    }
  }

  testsupport::ScratchDir Dir;
  vextest::ScriptedUi Ui;
  ui::ScopedUi UiScope{Ui};
  std::string File;
  std::unique_ptr<TVEXDatabase> Database;
  std::unique_ptr<TVEXTable> Stay;
  std::vector<std::unique_ptr<TVEXQuery>> Queries;
};

// Queries over the engine's own statements.
using QueryRoad = QueryDatabase;

TEST_F(QueryRoad, ASelectWithAParameterAndOrderByIsReadByFieldNameAndRefreshRunsItAgain) {
  TVEXQuery& q = NewQuery("");
  q.SQL().Add("select * from Stay");
  q.SQL().Add("where A >= :Low");
  q.SQL().Add("order by B desc;");
  q.Prepare();
  q.ParamByName("Low")->SetAsInteger(2);
  q.Open();
  EXPECT_TRUE(q.ReadOnly());
  EXPECT_EQ(Column(q, "B"), (std::vector<std::string>{"b5", "b4", "b3", "b2"}));
  EXPECT_EQ(Column(q, "A"), (std::vector<std::string>{"5", "4", "3", "2"}));

  // The result is a copy: only running the text again shows a new row.
  Stay->Open();
  Stay->Append();
  Stay->FieldByName("A")->SetAsInteger(6);
  Stay->FieldByName("B")->SetAsString("b6");
  Stay->Post();
  Stay->Close();
  q.Refresh();
  EXPECT_EQ(Column(q, "B"), (std::vector<std::string>{"b6", "b5", "b4", "b3", "b2"}));

  // Prepared explicitly, it keeps its processor across Close and runs with
  // the new value.
  q.Close();
  EXPECT_TRUE(q.Prepared());
  q.ParamByName("Low")->SetAsInteger(5);
  q.Open();
  EXPECT_EQ(Column(q, "A"), (std::vector<std::string>{"6", "5"}));

  // Closing the database closes the query and frees its result with the
  // processor while the database is still there to take it.
  Database->Close();
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.Database(), nullptr);
}

// A BLOB in a result is copied from the table's pages piece by piece where
// it can be, else through a block of the whole value: both roads give the
// same bytes, for values on a page of items, on one or many pages of their
// own, past the result's in-memory limit, compressed, empty and null; and
// the reader's text is the same made from the bytes the result holds or read
// through its stream.
TEST_F(QueryRoad, ABlobReadsTheSameByThePiecewiseAndThePlainCopy) {
  TVEXTable doc(nullptr);
  doc.SetDatabaseName("Hotel");
  doc.SetTableName("Doc");
  doc.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  doc.AdvFieldDefs().Add("DATA", aftBlob, 0, false);
  doc.AdvFieldDefs().Add("PACKED", aftBlob, 0, false, caZLIB, 6);
  doc.CreateTable();
  doc.Open();
  auto bytes = [](size_t Size, uint32_t Seed) {
    std::string v(Size, '\0');
    for (size_t i = 0; i < Size; ++i) {
      Seed = Seed * 1103515245u + 12345u;
      v[i] = static_cast<char>(Seed >> 16);
    }
    return v;
  };
  // A value from 64 KiB on stays in the result's BLOB stream's memory while
  // the stream holds at most 4 MiB with it; the value past that sends the
  // stream to its file, and the values after it follow it there (design
  // note at TVEXTemporaryTableData::AppendBLOBDescriptor).
  const std::vector<size_t> sizes = {0,
                                     1,
                                     100,
                                     4000,
                                     4096,
                                     3 * 4096 + 7,
                                     64 * 1024 - 1,
                                     200 * 1024 + 5,
                                     300,
                                     1536 * 1024 + 3,
                                     4 * 1024 * 1024 + 9,
                                     17};
  constexpr size_t kUnpackedFrom = 4 * 1024 * 1024;
  std::vector<std::string> values;
  for (size_t i = 0; i < sizes.size(); ++i) {
    values.push_back(bytes(sizes[i], static_cast<uint32_t>(i + 1)));
    doc.Append();
    doc.FieldByName("ID")->SetAsInteger(static_cast<int32_t>(i));
    if (!values.back().empty()) {
      doc.FieldByName("DATA")->SetAsString(values.back());
      // The value past 4 MiB goes uncompressed only (zlib over it would
      // be most of the test's time).
      if (sizes[i] < kUnpackedFrom) doc.FieldByName("PACKED")->SetAsString(values.back());
    }
    doc.Post();
  }
  doc.Close();

  int64_t taken[4] = {};
  auto read = [&](bool Piecewise, bool Prepared = true, bool InMemory = true, bool Held = true) {
    const rtl::FastPathScope ways[4] = {{fastpath::PiecewiseBlobCopy, Piecewise},
                                        {rtl::fastpath::PrepareToFill, Prepared},
                                        {fastpath::LargeBLOBsInMemory, InMemory},
                                        {db::fastpath::CopiesHeldBytes, Held}};
    std::vector<std::string> got;
    TVEXQuery& q = NewQuery("SELECT DATA, PACKED FROM Doc ORDER BY ID");
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) {
      got.push_back(q.FieldByName("DATA")->AsString());
      got.push_back(q.FieldByName("PACKED")->AsString());
      got.push_back(q.FieldByName("DATA")->IsNull() ? "null" : "set");
    }
    q.Close();
    for (int k = 0; k < 4; ++k) taken[k] += ways[k].Taken();
    return got;
  };
  const std::vector<std::string> piecewise = read(true);
  const std::vector<std::string> plain = read(false);
  // The reader's text of a large value in a block whose pages are asked for
  // at once, or left to their faults (design note 1 of FreshMemory.h).
  const std::vector<std::string> unprepared = read(true, false);
  // The result's large values in its BLOB stream's memory, or in its file
  // (design note 6 of VEXTempEngine.h), by both
  // copies.
  const std::vector<std::string> fileRoad = read(true, true, false);
  const std::vector<std::string> plainFileRoad = read(false, true, false);
  // The reader's text made from the bytes the result's stream holds, or
  // read through the stream (design note 1 of Fields.cpp), in memory
  // and in the file.
  const std::vector<std::string> readThrough = read(true, true, true, false);
  const std::vector<std::string> readThroughFile = read(true, true, false, false);
  ASSERT_EQ(piecewise.size(), 3 * values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(piecewise[3 * i], values[i]) << sizes[i];
    EXPECT_EQ(piecewise[3 * i + 1], sizes[i] < kUnpackedFrom ? values[i] : "") << sizes[i];
  }
  EXPECT_EQ(piecewise, plain);
  EXPECT_TRUE(piecewise == unprepared);
  EXPECT_TRUE(piecewise == fileRoad);
  EXPECT_TRUE(piecewise == plainFileRoad);
  EXPECT_TRUE(piecewise == readThrough);
  EXPECT_TRUE(piecewise == readThroughFile);
  for (const int64_t times : taken) EXPECT_GT(times, 0) << "a fast path of the twins never taken";
}

// A result keeps the BLOBs it showed: read after their rows are changed,
// deleted and their pages taken by new values, it answers the values of the
// run, whether its large values lie in its stream's memory or its file.
TEST_F(QueryRoad, AResultsBlobsOutliveChangesOfTheirRows) {
  auto bytes = [](size_t Size, char First) { return MarkedBytes(Size, First, 997); };
  const std::vector<std::string> before = {bytes(100, 'a'), bytes(200 * 1024, 'b'),
                                           bytes(1024 * 1024 + 5, 'c')};
  for (const bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "in memory" : "in the file");
    const rtl::FastPathScope way(fastpath::LargeBLOBsInMemory, inMemory);
    NewQuery("CREATE TABLE Doc (ID INTEGER NOT NULL, DATA BLOB, PRIMARY KEY (ID))").ExecSQL();
    TVEXQuery& insert = NewQuery("INSERT INTO Doc (ID, DATA) VALUES (:id, :data)");
    for (size_t i = 0; i < before.size(); ++i) {
      insert.ParamByName("id")->SetAsInteger(static_cast<int32_t>(i));
      insert.ParamByName("data")->SetAsBlob(before[i]);
      insert.ExecSQL();
    }
    TVEXQuery& result = NewQuery("SELECT DATA FROM Doc ORDER BY ID");
    result.Open();
    TVEXQuery& update = NewQuery("UPDATE Doc SET DATA = :data WHERE ID = :id");
    update.ParamByName("id")->SetAsInteger(2);
    update.ParamByName("data")->SetAsBlob(bytes(1024 * 1024 + 5, 'x'));
    update.ExecSQL();
    NewQuery("DELETE FROM Doc WHERE ID < 2").ExecSQL();
    for (int32_t id = 3; id < 6; ++id) {
      insert.ParamByName("id")->SetAsInteger(id);
      insert.ParamByName("data")->SetAsBlob(bytes(300 * 1024, static_cast<char>('p' + id)));
      insert.ExecSQL();
    }
    EXPECT_TRUE(Column(result, "DATA") == before);
    result.Close();
    NewQuery("DROP TABLE Doc").ExecSQL();
    if (inMemory) {
      EXPECT_TRUE(testsupport::Took(way));
    }
  }
}

// Twin: a prepared query's result table, emptied and filled again at each
// run, shows the same BLOBs whether it keeps its BLOB stream's block for the
// next fill or takes a new stream (design note at
// TVEXTemporaryTableData::RecreateBLOBFile), as the values grow, shrink and
// pass from memory to the file and back.
TEST_F(QueryRoad, APreparedQueryShowsTheSameBlobsInAKeptBlockAsInANewStream) {
  constexpr size_t kStep = 991;
  const std::vector<std::vector<size_t>> rounds = {{300 * 1024, 10},
                                                   {100, 2 * 1024 * 1024 + 1},
                                                   {1, 20},
                                                   {9 * 1024 * 1024, 9 * 1024 * 1024},
                                                   {64 * 1024, 1024 * 1024}};
  TVEXQuery& update = DocOfTwoRowsAndItsUpdate();
  auto run = [&](bool Keep) {
    const rtl::FastPathScope way(fastpath::KeepBLOBBlock, Keep);
    std::vector<std::string> seen;
    TVEXQuery& select = NewQuery("SELECT DATA FROM Doc ORDER BY ID");
    select.Prepare();
    for (size_t r = 0; r < rounds.size(); ++r) {
      WriteRound(update, rounds, r, kStep);
      select.Open();
      for (const std::string& value : Column(select, "DATA")) seen.push_back(value);
      select.Close();
    }
    select.UnPrepare();
    if (Keep) {
      EXPECT_TRUE(testsupport::Took(way));
    }
    return seen;
  };
  const std::vector<std::string> kept = run(true);
  EXPECT_TRUE(kept == RoundValues(rounds, kStep));
  EXPECT_TRUE(kept == run(false));
}

// Twin: BLOBs written each through a new INSERT query, made, run and freed
// in turn (the parameter's block kept for the next query's: design note 2
// of FreshMemory.h), store and read back the bytes they store when
// every parameter takes a new block from the heap, as they grow and shrink.
TEST_F(QueryRoad, BlobsWrittenByNewQueriesOnAKeptBlockStoreWhatNewBlocksStore) {
  auto bytes = [](size_t Size, char First) { return MarkedBytes(Size, First, 997); };
  const std::vector<size_t> sizes = {1024 * 1024, 300 * 1024, 2 * 1024 * 1024 + 5, 7, 1024 * 1024};
  NewQuery("CREATE TABLE Doc (ID INTEGER NOT NULL, DATA BLOB, PRIMARY KEY (ID))").ExecSQL();
  auto run = [&](bool Kept) {
    const rtl::FastPathScope way(rtl::fastpath::KeepTextBlocks, Kept);
    NewQuery("DELETE FROM Doc").ExecSQL();
    for (size_t i = 0; i < sizes.size(); ++i) {
      TVEXQuery insert(nullptr);
      insert.SetDatabaseName("Hotel");
      insert.SQL().SetText("INSERT INTO Doc (ID, DATA) VALUES (:id, :data)");
      insert.Prepare();
      insert.ParamByName("id")->SetAsInteger(static_cast<int32_t>(i));
      insert.ParamByName("data")->SetAsBlob(bytes(sizes[i], static_cast<char>('a' + i)));
      insert.ExecSQL();
    }
    TVEXQuery& select = NewQuery("SELECT DATA FROM Doc ORDER BY ID");
    select.Open();
    std::vector<std::string> seen = Column(select, "DATA");
    select.Close();
    if (Kept) {
      EXPECT_TRUE(testsupport::Took(way));
    }
    return seen;
  };
  std::vector<std::string> expected;
  for (size_t i = 0; i < sizes.size(); ++i)
    expected.push_back(bytes(sizes[i], static_cast<char>('a' + i)));
  const std::vector<std::string> kept = run(true);
  EXPECT_TRUE(kept == expected);
  EXPECT_TRUE(kept == run(false));
}

// Twin: new queries in turn, each result's BLOB stream taking the block the
// result before gave up (design note 3 of FreshMemory.h, at
// TVEXTemporaryTableData::AppendBLOBDescriptor), show the BLOBs that
// results taking new blocks show, as the values grow past the old 4 MiB
// limit, shrink, share a stream and go to the file past 16 MiB.
TEST_F(QueryRoad, BlobsReadByNewQueriesOnAKeptBlockAreThoseOfNewBlocks) {
  constexpr size_t kStep = 983;
  const std::vector<std::vector<size_t>> rounds = {{1024 * 1024, 10},
                                                   {6 * 1024 * 1024 + 3, 5},
                                                   {300 * 1024, 2 * 1024 * 1024},
                                                   {9 * 1024 * 1024, 9 * 1024 * 1024},
                                                   {12 * 1024 * 1024, 1},
                                                   {1024 * 1024 + 7, 64 * 1024}};
  TVEXQuery& update = DocOfTwoRowsAndItsUpdate();
  auto run = [&](bool Kept) {
    const rtl::FastPathScope way(rtl::fastpath::KeepTextBlocks, Kept);
    std::vector<std::string> seen;
    for (size_t r = 0; r < rounds.size(); ++r) {
      WriteRound(update, rounds, r, kStep);
      TVEXQuery select(nullptr);
      select.SetDatabaseName("Hotel");
      select.SQL().SetText("SELECT DATA FROM Doc ORDER BY ID");
      select.Open();
      for (const std::string& value : Column(select, "DATA")) seen.push_back(value);
      select.Close();
    }
    if (Kept) {
      EXPECT_TRUE(testsupport::Took(way));
    }
    return seen;
  };
  const std::vector<std::string> kept = run(true);
  EXPECT_TRUE(kept == RoundValues(rounds, kStep));
  EXPECT_TRUE(kept == run(false));
}

// Queries over stand-in statements.
class Query : public QueryDatabase {
 protected:
  void SetUp() override {
    gRuns.clear();
    SetQueryStatementRowsForTesting(kRows);
    QueryDatabase::SetUp();
  }
  void TearDown() override {
    QueryDatabase::TearDown();
    SetQueryStatementRowsForTesting({});
  }
};

TEST_F(Query, RowsAffectedIsMinusOneUntilARunThenTheCountPreparedOrNot) {
  TVEXQuery& q = NewQuery("UPDATE Stay SET B = 'x' WHERE A <= 3");
  EXPECT_EQ(q.RowsAffected(), -1);

  // Unprepared: the run prepares, and its end gives the processor and the
  // database back, keeping the count.
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 3);
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.StmtHandle(), nullptr);
  EXPECT_EQ(q.Database(), nullptr);

  // Prepared: the processor stays for the next run and the count outlives it.
  q.Prepare();
  EXPECT_TRUE(q.Prepared());
  EXPECT_NE(q.Database(), nullptr);
  q.ExecSQL();
  q.ExecSQL();
  EXPECT_EQ(gRuns.size(), 3u);
  EXPECT_NE(q.StmtHandle(), nullptr);
  EXPECT_EQ(q.RowsAffected(), 3);
  q.UnPrepare();
  EXPECT_EQ(q.RowsAffected(), 3);
  EXPECT_EQ(q.Database(), nullptr);
}

TEST_F(Query, OpensTheLastStatementsCursorAndCloseUnpreparesAnUnpreparedQuery) {
  TVEXQuery& q = NewQuery("UPDATE Stay SET B = 'y' WHERE A = 1 1;\r\nSELECT * FROM Stay");
  q.Open();
  EXPECT_EQ((std::vector<std::string>{"UPDATE", "SELECT"}),
            (std::vector<std::string>{gRuns[0].Kind, gRuns[1].Kind}));
  EXPECT_EQ(Column(q, "B"), (std::vector<std::string>{"b1", "b2", "b3", "b4", "b5"}));
  EXPECT_EQ(q.RecordCount(), 5);
  EXPECT_TRUE(q.ReadOnly());  // the statement said so: a copied result
  EXPECT_EQ(q.Handle(), q.StmtHandle()->CurrentStatement()->GetResultCursor());
  // The database is silent while the statement runs, and as it was after.
  EXPECT_TRUE(gRuns.back().Silent);
  EXPECT_FALSE(Database->SilentMode());
  q.Close();
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.Database(), nullptr);

  // Unpreparing frees the cursor a query shows, so it closes the query.
  q.Prepare();
  q.Open();
  q.UnPrepare();
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.Handle(), nullptr);
  EXPECT_EQ(q.Database(), nullptr);

  // A text whose last statement has no cursor gives the query nothing to show.
  q.SQL().SetText("UPDATE Stay SET B = 'z'");
  EXPECT_THAT([&] { q.Open(); }, testsupport::RaisesNativeError(20001));
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.Database(), nullptr);
}

TEST_F(Query, RefreshOfAReadOnlyResultRunsTheTextAgain) {
  TVEXQuery& q = NewQuery("SELECT * FROM Stay");
  q.Open();
  q.Next();
  q.Refresh();
  EXPECT_EQ(gRuns.size(), 2u);
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(Column(q, "A").size(), 5u);
}

TEST_F(Query, ChangingTheTextClosesUnpreparesAndRebuildsParamsKeepingSurvivingValues) {
  TVEXQuery& q = NewQuery("SELECT * FROM Stay WHERE A = :A OR B = :B");
  ASSERT_EQ(q.ParamCount(), 2);
  EXPECT_EQ(q.Text(), "SELECT * FROM Stay WHERE A = ? OR B = ?\r\n");
  q.ParamByName("A")->SetAsInteger(2);
  q.ParamByName("B")->SetAsString("b4");
  q.Prepare();
  q.Open();
  EXPECT_EQ(gRuns.back().Params, (std::vector<std::string>{"A=2", "B=b4"}));

  // The same text again changes nothing.
  rtl::TStringList same;
  same.Add("SELECT * FROM Stay WHERE A = :A OR B = :B");
  q.SetSQL(same);
  EXPECT_TRUE(q.Active());
  EXPECT_TRUE(q.Prepared());

  // A new text: closed, unprepared, the database given back; B keeps its
  // value, A goes, C comes new.
  rtl::TStringList other;
  other.Add("SELECT * FROM Stay");
  other.Add("WHERE B = :b AND A > :C");
  q.SetSQL(other);
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.Database(), nullptr);
  ASSERT_EQ(q.ParamCount(), 2);
  EXPECT_EQ(q.Params()[0]->AsString(), "b4");
  EXPECT_EQ(q.Params()[1]->Name(), "C");
  EXPECT_TRUE(q.Params()[1]->IsNull());
  EXPECT_THROW(q.ParamByName("A"), db::EDatabaseError);

  // Without ParamCheck the list stays as it is.
  q.SetParamCheck(false);
  q.SQL().SetText("SELECT * FROM Stay WHERE A = :Other");
  EXPECT_EQ(q.ParamCount(), 2);
  EXPECT_EQ(q.Text(), "SELECT * FROM Stay WHERE A = :Other\r\n");
}

TEST_F(Query, AColonBetweenDoubleQuotesMakesNoParameter) {
  struct TCase {
    std::string Sql;
    std::vector<std::string> Params;
  };
  const TCase cases[] = {
      {"SELECT * FROM Stay WHERE B = \":\"", {}},
      {"SELECT \"a\":\"b\" FROM Stay", {}},
      {"SELECT * FROM Stay WHERE B = \":\" OR A = :A", {"A"}},
      {"SELECT * FROM Stay WHERE A = :\"quoted name\"", {"quoted name"}},
  };
  for (const TCase& c : cases) {
    TVEXQuery& q = NewQuery(c.Sql);
    std::vector<std::string> names;
    for (int32_t i = 0; i < q.ParamCount(); ++i) names.push_back(q.Params()[i]->Name());
    EXPECT_EQ(names, c.Params) << c.Sql;
  }
  EXPECT_EQ(Queries[1]->Text(), "SELECT \"a\":\"b\" FROM Stay\r\n");
}

TEST_F(Query, RefusesAnOpenQueryAndAMissingText) {
  TVEXQuery& q = NewQuery("SELECT * FROM Stay");
  q.Open();
  EXPECT_EQ(CodeOf([&] { q.Prepare(); }), 30141);
  EXPECT_TRUE(q.Active());
  q.Close();
  EXPECT_EQ(q.Database(), nullptr);  // the refused Prepare holds nothing

  TVEXQuery& empty = NewQuery("");
  const std::string message = testsupport::MessageOf([&] { empty.Prepare(); });
  EXPECT_NE(message.find("No SQL statement available"), std::string::npos);
  EXPECT_EQ(CodeOf([&] { empty.Prepare(); }), 30142);
  EXPECT_FALSE(empty.Prepared());
  EXPECT_EQ(empty.Database(), nullptr);
  EXPECT_EQ(CodeOf([&] { empty.Open(); }), 20034);
  EXPECT_EQ(CodeOf([&] { empty.ExecSQL(); }), 20034);
  EXPECT_EQ(empty.Database(), nullptr);

  // A failing run clears its flag: unprepared, database given back.
  TVEXQuery& failing = NewQuery("UPDATE Stay fail");
  EXPECT_EQ(CodeOf([&] { failing.ExecSQL(); }), 1);
  EXPECT_FALSE(failing.Prepared());
  EXPECT_EQ(failing.Database(), nullptr);
  // ExecSQL wants a closed query.
  q.Open();
  EXPECT_THROW(q.ExecSQL(), db::EDatabaseError);
}

TEST_F(Query, HandsTheProcessorParameterValuesByTheirDataType) {
  TVEXQuery& q = NewQuery("UPDATE Stay SET B = :P");
  db::TParam& p = *q.ParamByName("P");
  struct TCase {
    const char* What;
    std::function<void()> Set;
    TVEXBaseFieldType Type;
    bool Null;
    std::function<void(const TVEXSQLParam&)> Check;
  };
  const TCase cases[] = {
      {"wide memo",
       [&] {
         p.SetValue(rtl::Variant(std::u16string(u"ab")));
         p.SetDataType(db::ftWideMemo);
       },
       bftWideVarchar, false,
       [](const TVEXSQLParam& v) {
         EXPECT_EQ(v.AsWideString(), u"ab");
         EXPECT_EQ(v.StrLen(), 2);
       }},
      {"null integer",
       [&] {
         p.Clear();
         p.SetDataType(db::ftInteger);
       },
       bftSignedInt32, true, nullptr},
      {"null without type",
       [&] {
         p.Clear();
         p.SetDataType(db::ftUnknown);
       },
       bftUnknown, true, nullptr},
      {"time", [&] { p.SetAsTime(0.75); }, bftTime, false,
       [](const TVEXSQLParam& v) { EXPECT_EQ(v.AsVEXTime(), 18 * 3600 * 1000); }},
      {"blob", [&] { p.SetAsBlob(std::string("\0\1\2", 3)); }, bftBlob, false,
       [](const TVEXSQLParam& v) {
         ASSERT_EQ(v.DataSize(), 3);
         EXPECT_EQ(std::string(static_cast<const char*>(v.pData()), 3), std::string("\0\1\2", 3));
       }},
      {"memo", [&] { p.SetAsMemo("text"); }, bftVarchar, false,
       [](const TVEXSQLParam& v) { EXPECT_EQ(v.AsAnsiString(), "text"); }},
      // Other types keep the variant's own type: a string parameter that
      // holds an integer stays an integer.
      {"integer", [&] { p.SetAsInteger(7); }, bftSignedInt32, false,
       [](const TVEXSQLParam& v) { EXPECT_EQ(v.AsInteger(), 7); }},
      {"string holding an integer",
       [&] {
         p.SetAsInteger(7);
         p.SetDataType(db::ftString);
       },
       bftSignedInt32, false, nullptr},
  };
  q.Prepare();
  for (const TCase& c : cases) {
    c.Set();
    q.ExecSQL();
    const TVEXSQLParams& values = q.StmtHandle()->SQLParams();
    ASSERT_EQ(values.Count(), 1) << c.What;
    const TVEXSQLParam& v = values.GetValue(0);
    EXPECT_EQ(v.Name, u"P") << c.What;
    EXPECT_EQ(v.DataType(), c.Type) << c.What;
    EXPECT_EQ(v.IsNull(), c.Null) << c.What;
    if (c.Check) c.Check(v);
  }
  // A type the engine has no field type for is refused, null or not.
  p.Clear();
  p.SetDataType(db::ftADT);
  EXPECT_EQ(CodeOf([&] { q.ExecSQL(); }), 30289);
  p.SetValue(rtl::Variant(1));
  EXPECT_EQ(CodeOf([&] { q.ExecSQL(); }), 30289);
}

// A prepared query fills the processor's list in place while the names are
// the same; a parameter renamed between runs, first or later in the list,
// gets a list rebuilt under the new names, every value the new one.
TEST_F(Query, ARenamedParameterRebuildsTheProcessorsListWithEveryNewValue) {
  struct TCase {
    const char* What;
    const char* First;
    const char* Second;
    std::vector<std::u16string> Names;
  };
  const TCase cases[] = {
      {"later one renamed", "P", "r", {u"P", u"r"}},
      {"first one renamed", "p", "R", {u"p", u"R"}},
  };
  for (const TCase& c : cases) {
    TVEXQuery& q = NewQuery("UPDATE Stay SET A = :P, B = :R");
    q.Params()[0]->SetAsInteger(1);
    q.Params()[1]->SetAsString("one");
    q.Prepare();
    q.ExecSQL();
    q.Params()[0]->SetName(c.First);
    q.Params()[1]->SetName(c.Second);
    q.Params()[0]->SetAsInteger(2);
    q.Params()[1]->SetAsString("two");
    q.ExecSQL();
    EXPECT_EQ(gRuns.back().Params, (std::vector<std::string>{"P=2", "R=two"})) << c.What;
    const TVEXSQLParams& values = q.StmtHandle()->SQLParams();
    ASSERT_EQ(values.Count(), 2) << c.What;
    for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(values.GetValue(i).Name, c.Names[i]) << c.What;
    EXPECT_EQ(values.GetValue(0).AsInteger(), 2) << c.What;
    EXPECT_EQ(values.GetValue(1).AsAnsiString(), "two") << c.What;
  }
}

TEST_F(Query, ADetailQueryRunsAgainWhenItsMasterScrollsButNotInKeyEntry) {
  Stay->Open();
  db::TDataSource source(nullptr);
  source.SetDataSet(Stay.get());
  TVEXQuery& detail = NewQuery("SELECT * FROM Stay WHERE A = :A AND B <> :B");
  detail.ParamByName("B")->SetAsString("kept");  // bound by the application
  detail.SetDataSource(&source);
  detail.Open();
  ASSERT_EQ(gRuns.size(), 1u);
  EXPECT_EQ(gRuns.back().Params, (std::vector<std::string>{"A=1", "B=kept"}));

  Stay->Next();
  ASSERT_EQ(gRuns.size(), 2u);
  EXPECT_EQ(gRuns.back().Params, (std::vector<std::string>{"A=2", "B=kept"}));
  EXPECT_FALSE(detail.ParamByName("A")->Bound());

  Stay->SetKey();
  EXPECT_EQ(gRuns.size(), 2u);
  Stay->Cancel();

  std::vector<db::TField*> masterFields, detailFields;
  detail.GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 2u);
  EXPECT_EQ(masterFields[0], Stay->FieldByName("A"));
  EXPECT_EQ(detailFields[1], detail.FieldByName("B"));

  // A source that shows the query itself would make a circle.
  db::TDataSource own(nullptr);
  own.SetDataSet(&detail);
  EXPECT_THROW(detail.SetDataSource(&own), db::EDatabaseError);
  detail.Close();
}

TEST_F(Query, TheDatabaseClosesItsQueriesBeforeItsTables) {
  std::vector<std::string> closed;
  Stay->AfterClose = [&](db::TDataSet&) { closed.push_back("table"); };
  Stay->Open();
  TVEXQuery& q = NewQuery("SELECT * FROM Stay");
  q.AfterClose = [&](db::TDataSet&) { closed.push_back("query"); };
  q.Prepare();
  q.Open();
  Database->Close();
  EXPECT_EQ(closed, (std::vector<std::string>{"query", "table"}));
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.Database(), nullptr);
}

TEST_F(Query, ADatasetExecutesProviderStatementsAndAnswersTheRowsAffected) {
  EXPECT_EQ(Stay->PSExecuteStatement("DELETE FROM Stay 3", nullptr), 3);
  db::TParams params;
  params.CreateParam(db::ftInteger, "N", db::ptInput)->SetAsInteger(4);
  db::TDataSet* shown = Stay.get();
  EXPECT_EQ(Stay->PSExecuteStatement("UPDATE Stay SET A = :N", &params, shown), 4);
  EXPECT_EQ(shown, nullptr);
  EXPECT_EQ(gRuns.back().Params, (std::vector<std::string>{"N=4"}));
  EXPECT_EQ(Database->DataSetCount(), 0);  // the temporary query is gone
}

TEST_F(Query, ProviderSupportReadsTheTableAndOrderFromTheText) {
  TVEXQuery& q = NewQuery("SELECT A, B FROM Stay s WHERE A > :A ORDER BY s.B DESC, A");
  EXPECT_EQ(q.PSGetTableName(), "Stay");
  std::unique_ptr<db::TIndexDef> order = q.PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Fields(), "B;A");
  EXPECT_EQ(order->DescFields(), "B");

  db::TParams params;
  params.CreateParam(db::ftInteger, "X", db::ptInput);
  q.PSSetParams(params);
  EXPECT_EQ(q.PSGetParams()[0]->Name(), "X");
  q.PSSetCommandText("");
  EXPECT_EQ(q.SQL().Count(), 1);
  q.PSSetCommandText("SELECT * FROM Other");
  EXPECT_EQ(q.PSGetTableName(), "Other");
}

}  // namespace
