// The dataset's field access: date and time forms, calculated fields, engine
// values, BLOB streams, filters, Locate and Lookup, the projection and the
// record copy, on a multi-user database file of the disk engine.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "components/VEXBLOBStream.h"
#include "components/VEXDataSet.h"
#include "components/VEXDataSetFields.h"
#include "components/VEXEngineState.h"
#include "components/VEXSession.h"
#include "db/Fields.h"
#include "engine/components/DataSetFixture.h"
#include "engine/components/ScriptedUi.h"
#include "foundation/value/VEXFieldTypes.h"
#include "foundation/value/VEXVariant.h"
#include "rtl/Lists.h"
#include "storage/disk/VEXTableLocks.h"
#include "support/FakeClock.h"
#include "support/NativeError.h"
#include "support/NewDatabaseFile.h"
#include "support/ScratchDir.h"

namespace {

using namespace vex;

TEST(DateTimeForms, NativeAndEngineFormsOfDatesAndTimes) {
  // 2000-01-01 is day 730120; 12:00 is 43 200 000 ms.
  int32_t date = 730120;
  // Direction true turns the native form into the engine form and false turns it back; a date
  // keeps the same day number both ways, so 730120 survives both calls.
  ConvertDateTimeForm(db::ftDate, &date, true);
  EXPECT_EQ(date, 730120);
  ConvertDateTimeForm(db::ftDate, &date, false);
  EXPECT_EQ(date, 730120);

  // A time of day is also the same in both forms: milliseconds since midnight, so 43 200 000 comes
  // back unchanged.
  int32_t time = 43200000;
  ConvertDateTimeForm(db::ftTime, &time, true);
  EXPECT_EQ(time, 43200000);

  // The native date-time is a double of milliseconds: 730120 days × 86 400 000 + 43 200 000 = 63
  // 082 411 200 000.
  double native = 63082411200000.0;  // 2000-01-01 12:00
  uint8_t buffer[8];
  std::memcpy(buffer, &native, 8);
  // The conversion works in place on the 8 bytes. The double becomes a TVEXDateTime whose Date
  // holds the day number and whose Time holds the milliseconds of the day.
  ConvertDateTimeForm(db::ftDateTime, buffer, true);
  TVEXDateTime engine;
  std::memcpy(&engine, buffer, 8);
  EXPECT_EQ(engine.Date, 730120);
  EXPECT_EQ(engine.Time, 43200000);
  // Converting back must restore the exact double, so the round trip loses nothing.
  ConvertDateTimeForm(db::ftDateTime, buffer, false);
  double back;
  std::memcpy(&back, buffer, 8);
  EXPECT_EQ(back, native);

  // Through date-time values: 36526.5 is 2000-01-01 12:00.
  const double value = 36526.5;
  // A date-time value counts days, with the fraction as the time of day. The whole part 36526 maps
  // to day 730120, an offset of 693 594, and the fraction 0.5 × 86 400 000 gives 43 200 000 ms.
  DateTimeDataConvert(db::ftDateTime, &value, &engine, true);
  EXPECT_EQ(engine.Date, 730120);
  EXPECT_EQ(engine.Time, 43200000);
  // For ftDate and ftTime the same value yields only its date part or only its time part, each as
  // a 4-byte integer.
  DateTimeDataConvert(db::ftDate, &value, &date, true);
  EXPECT_EQ(date, 730120);
  DateTimeDataConvert(db::ftTime, &value, &time, true);
  EXPECT_EQ(time, 43200000);
  double read = 0;
  // With false the engine pair goes back to a date-time value, and it must equal 36526.5 exactly.
  DateTimeDataConvert(db::ftDateTime, &engine, &read, false);
  EXPECT_EQ(read, value);

  // A time stamp: the platform's record to the engine form and back.
  db::TSQLTimeStamp ts{2000, 1, 1, 12, 30, 15, 250};
  // 12:30:15.250 gives 12×3 600 000 + 30×60 000 + 15×1 000 + 250 = 45 015 250 ms. The date part
  // still lands on day 730120.
  DateTimeDataConvert(db::ftTimeStamp, &ts, &engine, true);
  EXPECT_EQ(engine.Date, 730120);
  EXPECT_EQ(engine.Time, 45015250);
  db::TSQLTimeStamp again{};
  // The reverse direction rebuilds every part of the time stamp, down to the 250 ms fractions.
  DateTimeDataConvert(db::ftTimeStamp, &engine, &again, false);
  EXPECT_EQ(again.Year, 2000);
  EXPECT_EQ(again.Hour, 12);
  EXPECT_EQ(again.Minute, 30);
  EXPECT_EQ(again.Second, 15);
  EXPECT_EQ(again.Fractions, 250u);
}

// ---- the dataset's fields, filters, searches and BLOBs on a multi-user file

using testsupport::RaisesNativeError;

// The dataset with its own field access (the fixture's reads the cursor
// straight), the projection's external cursor, records that read as damaged,
// and a count of refreshes.
class FieldsDataSet : public vextest::TableDataSet {
 public:
  using db::TDataSet::RestoreState;
  using db::TDataSet::SetTempState;
  using TableDataSet::TableDataSet;
  using vex::TVEXDataSet::ClearCalcFields;

  // Field reads and writes go through TVEXDataSet's own conversions, so these tests see the
  // engine-to-native translation.
  bool GetFieldData(db::TField* Field, void* Buffer) override {
    return vex::TVEXDataSet::GetFieldData(Field, Buffer);
  }
  void SetFieldData(db::TField* Field, const void* Buffer) override {
    vex::TVEXDataSet::SetFieldData(Field, Buffer);
  }

  // Only GetRecord consults this set, and it matches it against field 0 (ID) of each fetched
  // buffer.
  std::set<int32_t> Damaged;  // IDs of records that cannot be read
  // InternalRefresh raises this count before it calls the base refresh.
  int Refreshes = 0;

 protected:
  // Once a projection has set FExternalHandle, the dataset opens on that cursor; otherwise it
  // takes the fixture's table cursor.
  vex::TVEXCursor* CreateHandle() override {
    return FExternalHandle != nullptr ? FExternalHandle : TableDataSet::CreateHandle();
  }
  // The base fetch runs first. A failed fetch, an empty Damaged set, or an ID that cannot be read
  // or is not listed returns the base result unchanged.
  db::TGetResult GetRecord(db::TRecordBuffer Buffer, db::TGetMode GetMode, bool DoCheck) override {
    const db::TGetResult result = vex::TVEXDataSet::GetRecord(Buffer, GetMode, DoCheck);
    int32_t id = 0;
    // Damaged.empty() is tested before the cursor read, so datasets with no damaged IDs never pay
    // for the extra field read.
    if (result != db::grOK || Damaged.empty() || !Handle()->GetFieldData(0, &id, Buffer) ||
        Damaged.count(id) == 0)
      return result;
    // A checked fetch raises 10026; an unchecked one returns grError, the result a record copy
    // sees for a skipped record.
    if (DoCheck) throw vex::EVEXException(10026, "Cannot retrieve record");
    return db::grError;
  }
  void InternalRefresh() override {
    ++Refreshes;
    vex::TVEXDataSet::InternalRefresh();
  }
};

// Tables Stay (ID, NAME Varchar(10), ARRIVAL Date, CHECKIN Time, STAMP
// DateTime, TS TimeStamp, NOTE Blob; index BYNAME) and Copy (ID, NAME), on a
// multi-user file reached by the sessions S1 and S2.
class DataSetFields : public ::testing::Test {
 protected:
  // Both tables are made through a throwaway local session, which disconnects before S1 and S2 add
  // the database that Open reaches by the name "Hotel".
  void SetUp() override {
    File = Dir / "hotel.vdb";
    testsupport::CreateDatabaseFile(
        File, {.PageSize = 8192, .PageCountInExtent = 4, .MaxSessionCount = 16});
    vex::TVEXLocalSession session;
    session.SetDatabaseName("Maker");
    session.SetDatabaseFileName(File);
    session.SetMultiUser(true);
    session.SetConnected(true);
    // Field numbers follow the order of AddField: ID 0, NAME 1, ARRIVAL 2, CHECKIN 3, STAMP 4, TS
    // 5, NOTE 6. Tests use these numbers in GetFieldValue. Only Stay gets the index BYNAME, on
    // NAME alone.
    auto make = [&](const std::string& Name, bool Full) {
      vex::TVEXFieldDefs f;
      vex::testing::AddField(f, "ID", vex::aftInteger);
      vex::testing::AddField(f, "NAME", vex::aftString, 10);
      vex::TVEXIndexDefs i;
      if (Full) {
        vex::testing::AddField(f, "ARRIVAL", vex::aftDate);
        vex::testing::AddField(f, "CHECKIN", vex::aftTime);
        vex::testing::AddField(f, "STAMP", vex::aftDateTime);
        vex::testing::AddField(f, "TS", vex::aftTimeStamp);
        vex::testing::AddField(f, "NOTE", vex::aftBlob);
        vex::TVEXIndexDef* idx = i.AddCreated();
        idx->Name = "BYNAME";
        idx->SetColumnCount(1);
        idx->GetIndexColumn(0)->FieldName = "NAME";
      }
      vex::TVEXConstraintDefs c;
      vex::TVEXLocalCursor maker;
      maker.SetSession(&session);
      maker.SetTableName(Name);
      maker.CreateTable(f, i, c);
    };
    make("Stay", true);
    make("Copy", false);
    session.SetConnected(false);
    S1.SetSessionName("S1");
    S2.SetSessionName("S2");
    vextest::AddHotel(S1, File);
    vextest::AddHotel(S2, File);
  }
  // Opens Table on the session S1 by default; a second connection passes "S2".
  std::unique_ptr<FieldsDataSet> Open(const std::string& Table, const std::string& Session = "S1") {
    auto ds = std::make_unique<FieldsDataSet>();
    ds->SetSessionName(Session);
    ds->SetDatabaseName("Hotel");
    ds->TableName = Table;
    ds->Open();
    return ds;
  }
  // Sets only ID and NAME, so every other field keeps what Insert gave it.
  static void Add(db::TDataSet& ds, int32_t Id, const std::string& Name) {
    ds.Insert();
    ds.FieldByName("ID")->SetAsInteger(Id);
    ds.FieldByName("NAME")->SetAsString(Name);
    ds.Post();
  }
  // Walks from First to Eof, so the cursor is left past the last record.
  static std::vector<int32_t> Ids(db::TDataSet& ds) {
    std::vector<int32_t> ids;
    for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("ID")->AsInteger());
    return ids;
  }

  testsupport::ScratchDir Dir;
  testsupport::FakeClockScope Clock;
  vextest::ScriptedUi Ui;
  ui::ScopedUi UiScope{Ui};
  std::string File;
  vex::TVEXSession S1{nullptr};
  vex::TVEXSession S2{nullptr};
};

TEST_F(DataSetFields, DatesAndTimesAreStoredInTheEngineFormAndReadBackNatively) {
  auto ds = Open("Stay");
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(1);
  const double noon = 36526.5;  // 2000-01-01 12:00
  // 36526 is a whole day, which ARRIVAL stores as a date; 0.5 is half a day, which CHECKIN stores
  // as a time.
  ds->FieldByName("ARRIVAL")->SetAsDateTime(36526);
  ds->FieldByName("CHECKIN")->SetAsDateTime(0.5);
  ds->FieldByName("STAMP")->SetAsDateTime(noon);
  ds->FieldByName("TS")->SetAsDateTime(noon);
  ds->Post();
  ds->First();

  vex::TVEXVariant v;
  // With false, GetFieldValue gives the raw engine form, and the first 4 bytes hold the day number
  // or the milliseconds.
  auto engineInt = [&](int32_t FieldNo) {
    ds->GetFieldValue(v, FieldNo, false);
    int32_t n = 0;
    std::memcpy(&n, v.pData(), 4);
    return n;
  };
  EXPECT_EQ(engineInt(2), 730120);
  EXPECT_EQ(engineInt(3), 43200000);
  ds->GetFieldValue(v, 4, false);
  vex::TVEXDateTime stamp{};
  std::memcpy(&stamp, v.pData(), 8);
  EXPECT_EQ(stamp.Date, 730120);
  EXPECT_EQ(stamp.Time, 43200000);

  double native = 0;
  // GetData through the field returns the native form: for STAMP, the millisecond double worked
  // out in the first test.
  ASSERT_TRUE(ds->FieldByName("STAMP")->GetData(&native));
  EXPECT_EQ(native, 63082411200000.0);
  int32_t day = 0;
  ASSERT_TRUE(ds->FieldByName("ARRIVAL")->GetData(&day));
  EXPECT_EQ(day, 730120);
  // AsDateTime turns the native value back into a day count with a fraction, so each field reads
  // exactly what was set.
  EXPECT_EQ(ds->FieldByName("ARRIVAL")->AsDateTime(), 36526);
  EXPECT_EQ(ds->FieldByName("CHECKIN")->AsDateTime(), 0.5);
  EXPECT_EQ(ds->FieldByName("STAMP")->AsDateTime(), noon);
  // The time stamp travels in the engine form and DataConvert makes the
  // platform's record of it.
  auto* ts = static_cast<db::TSQLTimeStampField*>(ds->FieldByName("TS"));
  // Reading the time stamp goes engine form → DataConvert → TSQLTimeStamp.
  const db::TSQLTimeStamp read = ts->AsSQLTimeStamp();
  EXPECT_EQ(read.Year, 2000);
  EXPECT_EQ(read.Day, 1);
  EXPECT_EQ(read.Hour, 12);
  EXPECT_EQ(ts->AsDateTime(), noon);

  // Outside the editing states, and outside the selected index in dsSetKey.
  EXPECT_THAT([&] { ds->FieldByName("ID")->SetAsInteger(2); }, RaisesNativeError(10007));
  ds->SwitchToIndex("BYNAME");
  // SetTempState returns the earlier state, which RestoreState needs to put the dataset back in
  // browse.
  const db::TDataSetState saved = ds->SetTempState(db::dsSetKey);
  EXPECT_THAT([&] { ds->FieldByName("ID")->SetAsInteger(2); }, RaisesNativeError(20019));
  ds->RestoreState(saved);
}

TEST_F(DataSetFields, ACalculatedWideTextFieldKeepsItsTextPerBufferInACell) {
  auto ds = std::make_unique<FieldsDataSet>();
  ds->SetSessionName("S1");
  ds->SetDatabaseName("Hotel");
  ds->TableName = "Copy";
  // All three fields are made before Open, so the dataset keeps this set: ID and NAME from the
  // table, and LABEL (wide text, size 20) computed.
  auto* id = db::CreateDefaultField(db::ftInteger, ds.get());
  id->SetFieldName("ID");
  id->SetDataSet(ds.get());
  auto* name = db::CreateDefaultField(db::ftString, ds.get());
  name->SetFieldName("NAME");
  name->SetSize(10);
  name->SetDataSet(ds.get());
  auto* label = db::CreateDefaultField(db::ftWideString, ds.get());
  label->SetFieldName("LABEL");
  label->SetSize(20);
  label->SetFieldKind(db::fkCalculated);
  label->SetDataSet(ds.get());
  // OnCalcFields runs for every fetched record, so each buffer's LABEL follows its own NAME.
  ds->OnCalcFields = [&](db::TDataSet& D) {
    D.FieldByName("LABEL")->SetAsWideString(u"Guest " + D.FieldByName("NAME")->AsWideString());
  };
  ds->Open();
  Add(*ds, 1, "Ann");
  Add(*ds, 2, "Bob");
  ds->First();
  EXPECT_EQ(label->AsWideString(), u"Guest Ann");
  ds->Next();
  EXPECT_EQ(label->AsWideString(), u"Guest Bob");
  // Scrolling gives each fetched buffer its cell and takes the old one back.
  const int32_t cells = vex::CalculatedWideTextCellCount();
  // Twenty rounds of refetching must leave the cell count where it stood, so no cell leaks with a
  // buffer.
  for (int i = 0; i < 20; ++i) {
    ds->First();
    ds->Next();
  }
  EXPECT_EQ(vex::CalculatedWideTextCellCount(), cells);
  // ClearCalcFields empties the calculated part of the active buffer, and LABEL then reads null.
  ds->ClearCalcFields(ds->ActiveBuffer());
  EXPECT_TRUE(label->IsNull());
  ds->Close();
}

TEST_F(DataSetFields, FiltersReachTheCursorAndTheFilterEventAppliesAtOnce) {
  auto ds = Open("Copy");
  Add(*ds, 1, "Ann");
  Add(*ds, 2, "Bob");
  Add(*ds, 3, "Anna");
  // 'an*' compares the prefix, and with foCaseInsensitive it matches "Ann" and "Anna" but not
  // "Bob".
  ds->SetFilter("NAME = 'an*'");
  ds->SetFilterOptions(db::TFilterOptions{db::foCaseInsensitive});
  ds->SetFiltered(true);
  EXPECT_EQ(Ids(*ds), (std::vector<int32_t>{1, 3}));
  // Each change of the filter options refilters at once; with foNoPartialCompare no record passes.
  ds->SetFilterOptions(db::TFilterOptions{db::foCaseInsensitive, db::foNoPartialCompare});
  EXPECT_EQ(Ids(*ds), (std::vector<int32_t>{}));
  ds->SetFilterOptions(db::TFilterOptions{});
  EXPECT_EQ(Ids(*ds), (std::vector<int32_t>{}));  // case counts
  ds->SetFilter("");

  // A handler that leaves Accept accepts; one that raises accepts and is
  // shown; a handler given to the open, filtered dataset applies at once.
  ds->SetOnFilterRecord([](db::TDataSet&, bool&) {});
  // An empty handler leaves Accept as it came, so all three records show.
  EXPECT_EQ(Ids(*ds), (std::vector<int32_t>{1, 2, 3}));
  // Giving the handler to the open, filtered dataset refilters at once and leaves the cursor on
  // record 1. Record 2 raises and still shows; record 3 is refused.
  ds->SetOnFilterRecord([](db::TDataSet& D, bool& Accept) {
    if (D.FieldByName("ID")->AsInteger() == 2) throw vex::EVEXException(1, "handler failed");
    Accept = D.FieldByName("ID")->AsInteger() != 3;
  });
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1);
  EXPECT_EQ(Ids(*ds), (std::vector<int32_t>{1, 2}));
  // Only record 3 passes, and the cursor moves to it as soon as the handler is set.
  ds->SetOnFilterRecord(
      [](db::TDataSet& D, bool& Accept) { Accept = D.FieldByName("ID")->AsInteger() == 3; });
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
  ds->SetOnFilterRecord(nullptr);
  EXPECT_EQ(Ids(*ds), (std::vector<int32_t>{1, 2, 3}));

  // FindNext honours the filter text for the search only; when nothing is
  // found the cursor is left on a live buffer.
  ds->SetFiltered(false);
  // The filter text stays set while Filtered is off, so only FindNext uses it.
  ds->SetFilter("NAME = 'Anna'");
  ds->First();
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
  EXPECT_FALSE(ds->Filtered());
  EXPECT_EQ(Ids(*ds), (std::vector<int32_t>{1, 2, 3}));
  ds->Last();
  // There is no record after the last one, so FindNext fails and must not leave the record locked.
  EXPECT_FALSE(ds->FindNext());
  EXPECT_FALSE(ds->Handle()->IsRecordLocked());
}

TEST_F(DataSetFields, LocateAndLookup) {
  auto ds = Open("Copy");
  Add(*ds, 1, "Ann");
  Add(*ds, 2, "Bob");
  Add(*ds, 3, "Bob");
  ds->First();
  // Case-insensitive matching finds the first "Bob" in table order, ID 2, not ID 3.
  EXPECT_TRUE(ds->Locate("NAME", rtl::Variant(std::string("bob")),
                         db::TLocateOptions{db::loCaseInsensitive}));
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 2);
  // Several fields are separated by ';' and given as a variant array in the same order; both
  // values must match, which picks ID 3.
  EXPECT_TRUE(ds->Locate("NAME;ID",
                         rtl::Variant::ArrayOf({rtl::Variant(std::string("Bob")), rtl::Variant(3)}),
                         db::TLocateOptions{}));
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
  // A failed Locate leaves the cursor where it was.
  EXPECT_FALSE(ds->Locate("NAME", rtl::Variant(std::string("Cid")), db::TLocateOptions{}));
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);

  ds->First();
  // Lookup returns NAME of the match without moving the cursor. A miss gives null, and ID 1 stays
  // current, as the Next to ID 2 confirms.
  EXPECT_EQ(ds->Lookup("ID", rtl::Variant(2), "NAME").AsString(), "Bob");
  EXPECT_TRUE(ds->Lookup("ID", rtl::Variant(9), "NAME").IsNull());
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1);
  ds->Next();
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 2);
}

std::string ReadAll(rtl::TStream& s) {
  // The buffer is sized from GetSize, and the stream is rewound first. An empty stream skips Read,
  // so out.data() is never read into at length 0.
  std::string out(static_cast<size_t>(s.GetSize()), '\0');
  s.Seek(0, rtl::soFromBeginning);
  if (!out.empty()) s.Read(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

TEST_F(DataSetFields, BlobStreamsTruncateOrKeepAndMarkTheFieldOnlyWhenWritten) {
  auto ds = Open("Stay");
  auto* note = static_cast<db::TBlobField*>(ds->FieldByName("NOTE"));
  int changes = 0;
  // The data source counts OnDataChange notices for NOTE only, which shows when the field is told
  // it changed.
  db::TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  source.OnDataChange = [&](db::TDataSource&, db::TField* F) {
    if (F == note) ++changes;
  };
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(1);
  note->SetAsString("sea view");
  ds->Post();
  ds->First();
  EXPECT_EQ(note->AsString(), "sea view");

  // A read stream refuses writes and size changes; freeing it says nothing.
  changes = 0;
  {
    // A read stream can be made outside edit state. A write stream cannot (10111), and writes or
    // size changes through the read stream raise 10115 and 10116.
    auto reader = ds->CreateBlobStream(note, db::bmRead);
    EXPECT_EQ(ReadAll(*reader), "sea view");
    EXPECT_THAT([&] { reader->Write("x", 1); }, RaisesNativeError(10115));
    EXPECT_THAT([&] { reader->SetSize(0); }, RaisesNativeError(10116));
    EXPECT_THAT([&] { ds->CreateBlobStream(note, db::bmWrite); }, RaisesNativeError(10111));
  }
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(note->Modified());

  ds->Edit();
  {
    // bmReadWrite keeps the stored text. A zero-byte write returns 0 and, once the stream is
    // freed, has caused no change notice.
    auto keep = ds->CreateBlobStream(note, db::bmReadWrite);
    EXPECT_EQ(ReadAll(*keep), "sea view");
    EXPECT_EQ(keep->Write("", 0), 0);
  }
  EXPECT_EQ(changes, 0);  // nothing written
  {
    auto keep = ds->CreateBlobStream(note, db::bmReadWrite);
    // Any SetSize counts as a write, even to the current 8 bytes, so freeing the stream sends one
    // notice and marks the field modified.
    keep->SetSize(8);  // the size it had: still a change
  }
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(note->Modified());
  {
    // bmWrite starts the stream empty, whatever the field held.
    auto truncated = ds->CreateBlobStream(note, db::bmWrite);
    EXPECT_EQ(truncated->GetSize(), 0);
    truncated->Write("garden", 6);
    // The post closes the engine stream first: the user stream is detached,
    // the change told once.
    ds->Post();
    EXPECT_EQ(changes, 2);
    // After the post, the detached stream takes no bytes and reports size 0; freeing it later adds
    // no notice.
    EXPECT_EQ(truncated->Write("!", 1), 0);
    EXPECT_EQ(truncated->GetSize(), 0);
  }
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(note->AsString(), "garden");
  // A second read gives the same text, so reading the BLOB does not consume it.
  EXPECT_EQ(note->AsString(), "garden");

  // BLOB values: a copy of their own in, the value's own size out.
  vex::TVEXVariant v;
  // Field 6 is NOTE. Its value holds its own bytes rather than being data-linked, and it is read
  // as the 6 bytes of "garden".
  ds->GetFieldValue(v, 6, false);
  ASSERT_FALSE(v.IsNull());
  EXPECT_FALSE(v.IsDataLinked());
  EXPECT_EQ(std::string(static_cast<const char*>(v.pData()), 6), "garden");
  const char text[] = "porch";
  vex::TVEXVariant linked;
  // The value is built over the local array with length 5; after the post the field reads "porch",
  // exactly those 5 bytes.
  linked.SetData(text, 5, vex::bftBlob, false);
  ds->Edit();
  ds->SetFieldValue(linked, 6, false);
  ds->Post();
  EXPECT_EQ(note->AsString(), "porch");
  source.SetDataSet(nullptr);
}

TEST_F(DataSetFields, AStreamOfATableLockedByAnotherConnectionReadsEmptyAndRefreshesOnce) {
  auto a = Open("Stay");
  auto b = Open("Stay", "S2");
  a->Insert();
  a->FieldByName("ID")->SetAsInteger(1);
  a->FieldByName("NOTE")->SetAsString("kept");
  a->Post();
  a->First();
  // The other connection holds the table lock while a's BLOB stream is created.
  ASSERT_TRUE(b->Handle()->LockTable(vex::ltRW, 1, 0, false));
  const int refreshes = a->Refreshes;
  // Against the locked table the stream has no engine stream: it reads as empty and causes exactly
  // one refresh of the dataset.
  auto stream = a->CreateBlobStream(a->FieldByName("NOTE"), db::bmRead);
  EXPECT_EQ(static_cast<vex::TVEXBLOBStream&>(*stream).BLOBStream(), nullptr);
  EXPECT_EQ(stream->GetSize(), 0);
  char c = 0;
  EXPECT_EQ(stream->Read(&c, 1), 0);
  EXPECT_EQ(a->Refreshes, refreshes + 1);
  stream.reset();
  // Once the lock is released, the value reads back in full, so the empty stream did not overwrite
  // it.
  b->Handle()->UnlockTable(vex::ltRW, false);
  EXPECT_EQ(a->FieldByName("NOTE")->AsString(), "kept");
}

TEST_F(DataSetFields, AProjectionRenamesClashingAliasesAndAFailedOpenShowsThePlainView) {
  auto ds = Open("Copy");
  Add(*ds, 7, "Ann");
  rtl::TStringList names, aliases;
  names.Add("NAME");
  names.Add("ID");
  aliases.Add("K");
  aliases.Add("K");
  // Both aliases are "K". The second clash gets the suffix _1, so the fields read as K (NAME) and
  // K_1 (ID).
  ds->ApplyProjection(names, aliases);
  ASSERT_EQ(ds->FieldCount(), 2);
  EXPECT_EQ(ds->Fields()[0]->FieldName(), "K");
  EXPECT_EQ(ds->Fields()[1]->FieldName(), "K_1");
  ds->First();
  EXPECT_EQ(ds->FieldByName("K")->AsString(), "Ann");
  EXPECT_EQ(ds->FieldByName("K_1")->AsInteger(), 7);
  ds->Close();
  // Reopening leaves the projection's cursor behind, so the table's own field ID is back.
  ds->Open();  // the projection lasted as long as its cursor
  EXPECT_NE(ds->FindField("ID"), nullptr);

  int opens = 0;
  ds->BeforeOpen = [&](db::TDataSet&) {
    if (++opens == 1) throw vex::EVEXException(1, "no open now");
  };
  // The projection reopens the dataset. The first BeforeOpen raises error 1, which reaches the
  // caller, and the dataset is open again on the plain two-field view with NAME and ID.
  EXPECT_THAT([&] { ds->ApplyProjection(names, aliases); }, RaisesNativeError(1));
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->FieldCount(), 2);
  ASSERT_NE(ds->FindField("NAME"), nullptr);
  ds->Close();
}

class CopyTableRecords : public DataSetFields {
 protected:
  // Count records (ID 1..Count, NAME "N<ID>") into Copy in one change set.
  void Fill(int32_t Count) {
    // Fill writes through a local cursor and a session of its own, named "Filler", bypassing the
    // dataset components, then disconnects.
    vex::TVEXLocalSession session;
    session.SetDatabaseName("Filler");
    session.SetDatabaseFileName(File);
    session.SetMultiUser(true);
    session.SetConnected(true);
    vex::TVEXLocalCursor c;
    c.SetSession(&session);
    c.SetTableName("Copy");
    vex::TVEXFieldDefs f;
    vex::TVEXIndexDefs i;
    vex::TVEXConstraintDefs k;
    // With empty definitions the table opens as stored, and InternalInitFieldDefs loads its fields
    // so that field numbers 0 and 1 are ID and NAME.
    c.OpenTableByFieldDefs(f, i, k);
    c.InternalInitFieldDefs();
    // The record buffer belongs to the TVEXMemBlock. It is set as the cursor's current buffer and
    // cleared before the table closes, while the block still lives.
    vex::TVEXMemBlock buffer = c.AllocateRecordBuffer();
    c.SetCurrentRecordBuffer(static_cast<uint8_t*>(buffer.Get()));
    c.BeginBatchUpdate();
    for (int32_t id = 1; id <= Count; ++id) {
      // Each record starts from a fresh initialised buffer, so nothing carries over from the
      // record posted before.
      c.InternalInitRecord(c.CurrentRecordBuffer(), true);
      vex::TVEXVariant idValue;
      idValue.SetAsInteger(id);
      c.SetFieldValue(idValue, 0, false);
      vex::TVEXVariant name;
      name.SetAsAnsiString("N" + std::to_string(id));
      c.SetFieldValue(name, 1, false);
      c.InternalPost(true);
      // A failed post stops Fill at once, since ASSERT returns from this helper only.
      ASSERT_EQ(c.ErrorCode(), 0);
    }
    c.EndBatchUpdate();
    c.SetCurrentRecordBuffer(nullptr);
    c.CloseTable();
    session.SetConnected(false);
  }
  bool Copy(std::vector<int32_t>* Reports = nullptr, int StopAtReport = 0) {
    bool goOn = true;
    vex::TVEXProgressEvent progress;
    // The progress handler records each percent, and at the StopAtReport-th report it clears
    // Continue to stop the copy.
    if (Reports != nullptr)
      progress = [=](rtl::TComponent&, int32_t Percent, bool& Continue) {
        Reports->push_back(Percent);
        if (static_cast<int>(Reports->size()) == StopAtReport) Continue = false;
      };
    // The source dataset is passed twice; 0 and 100 are the range that progress reports run over.
    return vex::CopyTableRecords(*Source, *Source, *Dest, Log, goOn, true, false, progress, 0, 100);
  }
  std::unique_ptr<FieldsDataSet> Source;
  std::unique_ptr<FieldsDataSet> Dest;
  std::string Log;
};

TEST_F(CopyTableRecords, AnEmptySourceCopiesNothingAndReportsNothing) {
  Source = Open("Copy");
  Dest = Open("Stay");
  std::vector<int32_t> reports;
  // With no records no progress is reported, nothing reaches Stay, and the log stays empty.
  EXPECT_TRUE(Copy(&reports));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(Dest->RecordCount(), 0);
  EXPECT_EQ(Log, "");
}

TEST_F(CopyTableRecords, ProgressComesEveryStepOfTheRangeButAtLeastEvery30Records) {
  struct Case {
    int32_t Records;
    int32_t CopiedAtThirdReport;
  };
  // Stopping at the third report leaves 23 records copied out of 1 000 and 61 out of 10 000. The
  // two runs see the report lists {0, 1, 2} and {0, 0, 1}.
  for (const Case c : {Case{1000, 23}, Case{10000, 61}}) {
    SCOPED_TRACE(c.Records);
    Fill(c.Records);
    Source = Open("Copy");
    Dest = Open("Stay");
    std::vector<int32_t> reports;
    Log.clear();
    EXPECT_FALSE(Copy(&reports, 3));
    EXPECT_EQ(reports,
              (std::vector<int32_t>{0, c.Records == 1000 ? 1 : 0, c.Records == 1000 ? 2 : 1}));
    // A stop through Continue makes the copy return false and log this line.
    EXPECT_EQ(Log, "Terminated by User.\r\n");
    EXPECT_EQ(Dest->RecordCount(), c.CopiedAtThirdReport);
    // A stopped copy still puts the source back on the record it stood on, ID 1.
    EXPECT_EQ(Source->FieldByName("ID")->AsInteger(), 1);  // back where it stood
    Source.reset();
    Dest->Close();
    Dest.reset();
    // Both tables are emptied, with the datasets already closed or freed, so the next case fills
    // and copies from zero.
    vex::TVEXLocalSession session;
    session.SetDatabaseName("Cleaner");
    session.SetDatabaseFileName(File);
    session.SetMultiUser(true);
    session.SetConnected(true);
    for (const char* table : {"Copy", "Stay"}) {
      vex::TVEXLocalCursor cleaner;
      cleaner.SetSession(&session);
      cleaner.SetTableName(table);
      cleaner.EmptyTable();
    }
    session.SetConnected(false);
  }
}

TEST_F(CopyTableRecords, UnreadableRecordsAreSkippedAndAnUnreadableLastOneEndsTheCopy) {
  Fill(5);
  Source = Open("Copy");
  // The unreadable IDs include 5, the last record, so the copy must end after skipping it.
  Source->Damaged = {2, 5};
  Dest = Open("Stay");
  // Skipped records still let the copy succeed. Each one is logged by its ID, and only 1, 3 and 4
  // reach Stay.
  EXPECT_TRUE(Copy());
  EXPECT_EQ(Log,
            "Record #2 corrupted and skipped.\r\n"
            "Record #5 corrupted and skipped.\r\n");
  EXPECT_EQ(Ids(*Dest), (std::vector<int32_t>{1, 3, 4}));
}

}  // namespace
