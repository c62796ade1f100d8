// The data module on database files of the host's schema: the database named
// after its file, reconnection to another file, a missing file, the tables
// activated, and the fields the plug-in uses, typed as it uses them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "HostDatabaseFixture.h"
#include "VEXFileCheck.h"
#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "db/DBCommon.h"
#include "db/Fields.h"
#include "rtl/Currency.h"
#include "rtl/DateTime.h"
#include "support/FakeClock.h"

namespace {

using namespace valmora;
using DataModule = HostDatabaseFixture;

// Lists the twelve data sets of the module: eight tables, which opening activates, and four
// queries, which it leaves closed.
std::vector<vex::TVEXDataSet*> DataSets(TDM& DM) {
  return {DM.tblOccInventory, DM.tblOccupancy, DM.tblRoomType,   DM.tblGuestName,
          DM.tblGuestData,    DM.tblGroup,     DM.tblGuestNotes, DM.tblOtaResponse,
          DM.qryOccupancy,    DM.qryRoomType,  DM.qryGuestData,  DM.qryGuestName};
}

TEST_F(DataModule, NamesTheDatabaseAndItsTwelveDataSetsAfterTheFile) {
  struct {
    const char* File;
    const char* Name;
  } const cases[] = {{"Hotel.vex", "Hotel"}, {"My.Hotel.vex", "My"}};
  // The database name is the file name up to its first dot, so My.Hotel.vex gives My.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    // Hotel.vex is the file the fixture opens by default, so only the other name has to be created
    // first.
    if (std::string(c.File) != "Hotel.vex") lodgemark::CreateReservationDatabase(Dir / c.File);
    UseFile(c.File);
    Open();
    EXPECT_TRUE(DM->Reservation->Connected());
    EXPECT_EQ(DM->Reservation->DatabaseFileName(), Dir / c.File);
    EXPECT_EQ(DM->Reservation->DatabaseName(), c.Name);
    EXPECT_TRUE(DM->Reservation->MultiUser());
    EXPECT_EQ(DM->Reservation->SessionName(), "Default");
    for (vex::TVEXDataSet* dataSet : DataSets(*DM)) {
      EXPECT_EQ(dataSet->DatabaseName(), c.Name) << dataSet->Name();
      // Opening activates each table and none of the queries.
      EXPECT_EQ(dataSet->Active(), !dataSet->IsQuery()) << dataSet->Name();
    }
  }
  // A path whose name has no dot gives no database name.
  EXPECT_EQ(DatabaseNameOfFile("/data/Hotel"), "");
}

// A host that opens the same file in its process's default session, as the
// data module does, is another connection all the same: a reservation the
// plug-in posts in its transaction holds the table against the host's post,
// as it would against another process.
TEST_F(DataModule, IsAnotherConnectionThanAHostDatabaseInTheSameSession) {
  testsupport::FakeClockScope clock;
  Open();
  // Same session name and file as the module, under another database name, so the host is a second
  // open of one file.
  vex::TVEXDatabase host(nullptr);
  host.SetSessionName("Default");
  host.SetDatabaseName("HostHotel");
  host.SetDatabaseFileName(DM->Reservation->DatabaseFileName());
  host.SetMultiUser(true);
  host.Open();
  vex::TVEXTable hostData(nullptr);
  hostData.SetSessionName("Default");
  hostData.SetDatabaseName("HostHotel");
  hostData.SetTableName("GuestData");
  hostData.Open();

  DM->Reservation->StartTransaction();
  DM->tblGuestData->Append();
  DM->tblGuestData->FieldByName("GuestCode")->SetAsString("P1");
  DM->tblGuestData->FieldByName("RoomNumber")->SetAsString("101");
  // The plug-in's row stays uncommitted inside its transaction.
  DM->tblGuestData->Post();

  host.StartTransaction();
  hostData.Append();
  hostData.FieldByName("GuestCode")->SetAsString("H1");
  hostData.FieldByName("RoomNumber")->SetAsString("101");
  EXPECT_THROW(hostData.Post(), db::EDatabaseError);
  // Cleanup runs in reverse: the pending append is cancelled, then the host's transaction and the
  // plug-in's are rolled back, and the table is closed before its database.
  hostData.Cancel();
  host.Rollback();
  DM->Reservation->Rollback();
  hostData.Close();
  host.Close();
}

TEST_F(DataModule, ReconnectsToTheFileTheSettingsNameNow) {
  Open();
  lodgemark::AddRoom(*DM->Reservation, {"101", 1, "Y", "1", rtl::Currency()});
  // The room was added through the database, so the table is refreshed before its count is read.
  DM->tblRoomType->Refresh();
  EXPECT_EQ(DM->tblRoomType->RecordCount(), 1);

  lodgemark::CreateReservationDatabase(Dir / "Annex.vex");
  // Opening again after the setting changes must connect to Annex.vex; its empty RoomType table
  // shows the tables followed the switch.
  UseFile("Annex.vex");
  Open();
  EXPECT_EQ(DM->Reservation->DatabaseFileName(), Dir / "Annex.vex");
  EXPECT_EQ(DM->Reservation->DatabaseName(), "Annex");
  EXPECT_EQ(DM->tblRoomType->RecordCount(), 0);
}

TEST_F(DataModule, AMissingFileRaisesTheComponentsMessageAndLeavesTheTablesClosed) {
  UseFile("Missing.vex");
  try {
    // The open is called directly here so that its exception can be inspected.
    OpenReservationDatabase(*DM);
    ADD_FAILURE() << "opened a missing file";
  } catch (const std::exception& e) {
    // The message names the full path of the missing file.
    EXPECT_NE(
        std::string(e.what()).find("Database file '" + (Dir / "Missing.vex") + "' does not exist"),
        std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(DM->Reservation->Connected());
  // Deactivating tables that never opened is expected not to raise.
  EXPECT_NO_THROW(SetTablesActive(*DM, false));
  EXPECT_FALSE(DM->tblGuestData->Active());
  // Reading a closed table raises.
  EXPECT_THROW(DM->tblGuestData->First(), std::exception);
}

TEST_F(DataModule, ClosingTheTablesTwiceDoesNothingAndLeavesTheDatabaseOpen) {
  Open();
  // The second call finds every table already closed and must leave the database connection as it
  // was.
  SetTablesActive(*DM, false);
  SetTablesActive(*DM, false);
  EXPECT_FALSE(DM->tblOccupancy->Active());
  EXPECT_TRUE(DM->Reservation->Connected());
}

// Every field the plug-in uses takes and gives back a value through the
// accessor the plug-in uses for it, in a file that stays sound.
TEST_F(DataModule, TheHostSchemaHoldsEveryFieldThroughItsAccessor) {
  enum Kind { Text, Integer, Boolean, DateTime, Day, Money };
  struct Field {
    std::string Name;
    Kind As;
  };
  // Day fields get this date with the time cut off: trunc drops the fraction of the day, where
  // 14:30 is 14.5/24, about 0.604.
  const rtl::TDateTime when = rtl::EncodeDateTime(2026, 9, 6, 14, 30, 0, 0);
  const std::string memo(3000, 'm');
  // A text field holds its own name, the memo a text longer than any page.
  auto text = [&](const std::string& name) {
    return name == "CalOccupancy" ? std::string("Y") : name == "SpecRequirements" ? memo : name;
  };
  // Appends one row, sets each listed field through its accessor, posts the row, moves to the
  // first row and reads each field back the same way. Each table gets only this one row, so First
  // lands on it.
  auto check = [&](vex::TVEXTable& table, const std::vector<Field>& fields) {
    SCOPED_TRACE(table.TableName());
    table.Append();
    for (const Field& f : fields) {
      db::TField& field = *table.FieldByName(f.Name);
      switch (f.As) {
        case Text:
          field.SetAsString(text(f.Name));
          break;
        case Integer:
          field.SetAsInteger(16);
          break;
        case Boolean:
          field.SetAsBoolean(true);
          break;
        case DateTime:
          field.SetAsDateTime(when);
          break;
        case Day:
          field.SetAsDateTime(std::trunc(when));
          break;
        case Money:
          // Raw 1234567 at four decimal places is 123.4567, so every decimal place must survive.
          field.SetAsCurrency(rtl::Currency::FromRaw(1234567));
          break;
      }
    }
    table.Post();
    table.First();
    for (const Field& f : fields) {
      db::TField& field = *table.FieldByName(f.Name);
      switch (f.As) {
        case Text:
          EXPECT_EQ(field.AsString(), text(f.Name)) << f.Name;
          break;
        case Integer:
          EXPECT_EQ(field.AsInteger(), 16) << f.Name;
          break;
        case Boolean:
          EXPECT_TRUE(field.AsBoolean()) << f.Name;
          break;
        // Kept to the millisecond.
        case DateTime:
          // 1e-7 of a day is about 8.6 milliseconds.
          EXPECT_NEAR(field.AsDateTime(), when, 1e-7) << f.Name;
          break;
        case Day:
          EXPECT_DOUBLE_EQ(field.AsDateTime(), std::trunc(when)) << f.Name;
          break;
        case Money:
          EXPECT_EQ(field.AsCurrency().Raw, 1234567) << f.Name;
          break;
      }
    }
  };
  // Four fixed fields plus an Occupied and an Available count for each of the 16 types, 36 fields
  // in all.
  std::vector<Field> occupancy{{"OccDate", Day},
                               {"RoomsOccupied", Integer},
                               {"RoomsAvailable", Integer},
                               {"CompanyCode", Text}};
  for (int k = 1; k <= 16; ++k) {
    occupancy.push_back({"Type" + std::to_string(k) + "Occupied", Integer});
    occupancy.push_back({"Type" + std::to_string(k) + "Available", Integer});
  }
  Open();
  check(*DM->tblRoomType, {{"RoomNo", Text},
                           {"RoomType", Integer},
                           {"CalOccupancy", Text},
                           {"RoomSortNo", Text},
                           {"DoubleRate", Money}});
  check(*DM->tblOccupancy, occupancy);
  check(*DM->tblOccInventory,
        {{"Type", Integer}, {"OccFromDate", Day}, {"OccToDate", Day}, {"Available", Integer}});
  // The test never set ID, yet the posted row carries 1, so the table fills it in itself, starting
  // at 1.
  EXPECT_EQ(DM->tblOccInventory->FieldByName("ID")->AsInteger(), 1);
  check(*DM->tblGuestName, {{"GuestCode", Text},
                            {"GivenName", Text},
                            {"FamilyName", Text},
                            {"CompName", Text},
                            {"Address1", Text},
                            {"Address2", Text},
                            {"City", Text},
                            {"State", Text},
                            {"PhoneNumber", Text},
                            {"Email", Text},
                            {"PostCode", Text},
                            {"Country", Text}});
  check(*DM->tblGuestData, {{"GuestCode", Text},
                            {"BookingDate", DateTime},
                            {"ArrivalDate", DateTime},
                            {"DepartureDate", DateTime},
                            {"RoomNumber", Text},
                            {"RoomSortNo", Text},
                            {"TravelAgent", Text},
                            {"TravelBookingNo", Text},
                            {"RoomRateQuoted", Money},
                            {"InclGST", Boolean},
                            {"Gurantee", Integer},
                            {"NumberAdults", Integer},
                            {"NumberChildren", Integer},
                            {"Arrivaltime", DateTime},
                            {"TariffCode", Text},
                            {"LockRoomRate", Boolean},
                            {"SpecRequirements", Text},
                            {"NoNights", Integer},
                            {"Cancelled", Boolean}});
  // GuestID is filled in the same way.
  EXPECT_EQ(DM->tblGuestData->FieldByName("GuestID")->AsInteger(), 1);
  check(*DM->tblOtaResponse, {{"BookingNo", Text},
                              {"TravelID", Text},
                              {"GuestID", Text},
                              {"ResIDType", Text},
                              {"ResIDValue", Text},
                              {"Valid", Integer}});

  // Destroying the module closes the file before the checker reads it.
  DM.reset();
  const vex::TVEXFileCheckReport report = vex::CheckDatabaseFile(Dir / "Hotel.vex");
  EXPECT_TRUE(report.Sound()) << vex::FormatFileCheckReport(Dir / "Hotel.vex", report);
  // The file holds eight tables, as many as the module opens.
  EXPECT_EQ(report.TableCount, 8);
}

}  // namespace
