// The exported entry points called in-process: their frame around a scripted
// dialog and a recording user interface, a call that arrives during another,
// a database that does not open, and the user's locale taken at load.
#include <gtest/gtest.h>
#include <locale.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CommaLocale.h"
#include "DateTimeFix.h"
#include "DialogViews.h"
#include "HostDatabaseFixture.h"
#include "OtaGfgIni.h"
#include "ScriptedDialogViews.h"
#include "ValmoraDlg.h"
#include "ValmoraExports.h"
#include "ValmoraRequests.h"
#include "ValmoraStub.h"
#include "components/VEXDatabase.h"
#include "components/VEXTable.h"
#include "rtl/CodePage.h"
#include "rtl/DateText.h"
#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"
#include "support/FakeClock.h"
#include "ui/RecordingUi.h"

namespace {

using valmora::ModuleState;
using valmora_stub::BookingItem;
using valmora_stub::Reply;

std::chrono::sys_days SysDay(rtl::TDateTime day) {
  int y = 0, m = 0, d = 0;
  rtl::DecodeDate(day, y, m, d);
  return std::chrono::sys_days(std::chrono::year(y) / m / d);
}

// A hotel with two single rooms (type 1, "SGL") and two doubles (type 2,
// "DBL"), the exchange folders below the Documents folder, and the loopback
// service; nothing of a call's frame exists between calls.
class EntryPoints : public HostDatabaseFixture {
 protected:
  void SetUp() override {
    HostDatabaseFixture::SetUp();
    UseExchangeFolders();
    Open();
    for (const auto& [no, type] : {std::pair{"101", 1}, {"102", 1}, {"201", 2}, {"202", 2}}) {
      lodgemark::THostRoom room;
      room.RoomNo = no;
      room.RoomType = type;
      room.RoomSortNo = no;
      lodgemark::AddRoom(*DM->Reservation, room);
    }
    // The calls make their own data module.
    DM.reset();
    valmora::WriteServiceUrl(Service.Url());
    valmora::WriteLogIn("agent");
    valmora::WriteVendorID("V1");
    valmora::WriteRoomId(1, "SGL");
    valmora::WriteRoomId(2, "DBL");
  }

  void ExpectNoFrameLeft() {
    EXPECT_EQ(ModuleState().DM, nullptr);
    EXPECT_EQ(ModuleState().dlgValmora, nullptr);
  }

  // The booking numbers of the hotel's reservations.
  std::vector<std::string> BookingNumbers() {
    vex::TVEXDatabase database(nullptr);
    database.SetDatabaseName("EntryPointsCheck");
    database.SetDatabaseFileName(Dir / "Hotel.vex");
    database.SetMultiUser(true);
    database.Open();
    vex::TVEXTable table(nullptr);
    table.SetDatabaseName("EntryPointsCheck");
    table.SetTableName("GuestData");
    table.Open();
    std::vector<std::string> numbers;
    for (table.First(); !table.Eof(); table.Next())
      numbers.push_back(table.FieldByName("TravelBookingNo")->AsString());
    table.Close();
    database.Close();
    return numbers;
  }

  static BookingItem Booking(const std::string& id, const std::string& roomId) {
    BookingItem item;
    item.Id = id;
    item.Created = "2026-01-01";
    item.RoomId = roomId;
    item.Arrival = SysDay(rtl::Date() + 1);
    item.Departure = SysDay(rtl::Date() + 3);
    item.PriceTotal = "200";
    item.LastName = "Guest " + id;
    return item;
  }

  valmora_stub::Server Service;
  ui::RecordingUi Ui;
  ui::ScopedUi UiScope{Ui};
};

// A message shown during a retrieval runs a nested message loop, from which
// the host must not call again; if it does, that call returns at once.
TEST_F(EntryPoints, ACallDuringACallDoesNothingAndTheRunningCallFinishes) {
  Service.QueueReply(Reply::Bookings({Booking("R-1", "SGL"), Booking("R-2", "DBL")}));
  std::vector<int32_t> nested;
  Ui.OnTaskMessage = [&](const ui::TaskMessage&) {
    nested.push_back(ValmoraBookingRetrival(rtl::Date(), rtl::Date() + 7, 1));
    ValmoraAvailUpdate(rtl::Date(), rtl::Date() + 7);
    ValmoraShowDialog();
    EXPECT_NE(ModuleState().DM, nullptr) << "the running call's frame stays";
  };

  EXPECT_EQ(ValmoraBookingRetrival(rtl::Date(), rtl::Date() + 7, 1), 2);

  EXPECT_EQ(nested, std::vector<int32_t>{0});
  EXPECT_EQ(Service.Requests().size(), 1u);
  EXPECT_TRUE(Ui.ErrorMessages.empty());
  EXPECT_EQ(BookingNumbers(), (std::vector<std::string>{"R-1", "R-2"}));
  ExpectNoFrameLeft();
  // And the next call runs again.
  Service.QueueReply(Reply::Bookings({}));
  EXPECT_EQ(ValmoraBookingRetrival(rtl::Date(), rtl::Date() + 7, 0), 0);
  EXPECT_EQ(Service.Requests().size(), 2u);
}

// The host keeps 100 characters of a booking number: a longer one is stored
// cut, found again as stored, so each retrieval after the first knows it; the
// day's log says what was cut.
TEST_F(EntryPoints, ABookingNumberLongerThanTheFieldIsImportedOnceAndItsCutLogged) {
  const std::string number = "LONG-" + std::string(145, '7');
  std::vector<int32_t> stored;
  for (int retrieval = 0; retrieval < 3; ++retrieval) {
    Service.QueueReply(Reply::Bookings({Booking(number, "SGL")}));
    stored.push_back(ValmoraBookingRetrival(rtl::Date(), rtl::Date() + 7, 0));
  }
  EXPECT_EQ(stored, (std::vector<int32_t>{1, 0, 0}));
  EXPECT_EQ(BookingNumbers(), std::vector<std::string>{number.substr(0, 100)});
  std::ifstream log(valmora::ExchangeLogPath(rtl::Date()), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(log), {}};
  EXPECT_NE(text.find("Booking number shortened to its first 100 characters: " + number + "\r\n"),
            std::string::npos)
      << text;
}

// The step of a scripted dialog that sends type 1's rate for the next 30 days
// and closes the dialog.
ScriptedDialogViews::DialogStep SendRate(const std::string& rate) {
  return [rate](valmora::TdlgValmora& dialog) {
    dialog.rgAction.SetItemIndex(2);
    dialog.edtRate[0].SetText(rate);
    dialog.cbUpdate[0].SetChecked(true);
    dialog.cbUpdate[1].SetChecked(false);
    dialog.btnSend.Click();
    return ui::mrCancel;
  };
}

TEST_F(EntryPoints, TheDialogAfterASilentUpdateSendsTheChosenRateAndShowsItsMessages) {
  Service.SetReply("setAllotments", Reply::Fault("Allotments refused"));
  Service.SetReply("setRates", Reply::Fault("Rates refused"));
  ScriptedDialogViews views;
  views.DialogSteps.push_back(SendRate("12.5"));
  valmora::ScopedDialogViews viewsScope(views);

  ValmoraAvailUpdate(rtl::Date() - 10, rtl::Date() - 5);
  EXPECT_TRUE(Ui.TaskMessages.empty()) << "the availability update is silent";

  ValmoraShowDialog();

  const std::vector<valmora_stub::Request> requests = Service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Action(), "setRates");
  EXPECT_NE(requests[1].Body.find("<room_id>SGL</room_id>"), std::string::npos);
  EXPECT_NE(requests[1].Body.find("<value>12.5</value>"), std::string::npos);
  EXPECT_EQ(requests[1].Body.find("DBL"), std::string::npos);
  ASSERT_EQ(Ui.TaskMessages.size(), 1u);
  EXPECT_EQ(Ui.TaskMessages[0].Content, "Rates refused");
  EXPECT_TRUE(Ui.ErrorMessages.empty());
  ExpectNoFrameLeft();
}

// Without its database a call shows the failure once, while the dialog is
// made, also when silent; it sends nothing (the service would count the
// bookings of a retrieval as delivered) and leaves nothing behind.
TEST_F(EntryPoints, ADatabaseThatDoesNotOpenIsShownOnceAndNothingIsSent) {
  UseFile("Missing.vex");
  struct Case {
    const char* name;
    std::function<int32_t()> call;
  };
  const std::vector<Case> cases = {
      {"silent retrieval", [] { return ValmoraBookingRetrival(rtl::Date(), rtl::Date() + 7, 0); }},
      {"retrieval", [] { return ValmoraBookingRetrival(rtl::Date(), rtl::Date() + 7, 1); }},
      {"availability update", [] {
         ValmoraAvailUpdate(rtl::Date(), rtl::Date() + 7);
         return 0;
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ui.ErrorMessages.clear();
    EXPECT_EQ(c.call(), 0);
    ASSERT_EQ(Ui.ErrorMessages.size(), 1u);
    EXPECT_NE(Ui.ErrorMessages[0].find("Missing.vex"), std::string::npos) << Ui.ErrorMessages[0];
    EXPECT_TRUE(Ui.TaskMessages.empty());
    EXPECT_TRUE(Service.Requests().empty());
    EXPECT_FALSE(std::filesystem::exists(Dir / "Missing.vex"));
    ExpectNoFrameLeft();
  }

  UseFile("Hotel.vex");
  EXPECT_EQ(ValmoraBookingRetrival(rtl::Date(), rtl::Date() + 7, 0), 2);
}

// The host holds a table of the import opened exclusively (its own form on
// it), so the call's frame cannot open that table: the failure is shown
// while the dialog is made, as for a database that does not open, and the
// retrieval asks nothing of the service, which would count the bookings of
// its reply as delivered with nowhere to store them. Once the host lets go,
// the same bookings are fetched and stored.
TEST_F(EntryPoints, ATableTheHostHoldsExclusivelyFetchesNoBookings) {
  // The frame's open of the held table gives up through the clock.
  testsupport::FakeClockScope clock;
  for (const char* held : {"GuestData", "GuestName", "Occupancy", "OtaResponse", "RoomType"}) {
    SCOPED_TRACE(held);
    vex::TVEXDatabase host(nullptr);
    host.SetDatabaseName("EntryPointsHost");
    host.SetDatabaseFileName(Dir / "Hotel.vex");
    host.SetMultiUser(true);
    host.Open();
    vex::TVEXTable table(nullptr);
    table.SetDatabaseName("EntryPointsHost");
    table.SetTableName(held);
    table.SetExclusive(true);
    table.Open();
    Ui.ErrorMessages.clear();
    EXPECT_EQ(ValmoraBookingRetrival(rtl::Date(), rtl::Date() + 7, 0), 0);
    EXPECT_EQ(Ui.ErrorMessages.size(), 1u);
    EXPECT_TRUE(Service.Requests().empty());
    ExpectNoFrameLeft();
    table.Close();
    host.Close();
  }
  Service.QueueReply(Reply::Bookings({Booking("VM-1", "SGL"), Booking("VM-2", "DBL")}));
  EXPECT_EQ(ValmoraBookingRetrival(rtl::Date(), rtl::Date() + 7, 0), 2);
}

// The library's load takes the user's locale from the environment: rates go
// out with its decimal comma and the day's log carries its month name; the
// host's C locale stays as it was.
TEST_F(EntryPoints, TheUsersCommaLocaleGivesCommaRatesAndItsMonthInTheLogName) {
  const testsupport::CommaLocale* locale = testsupport::CommaLocale::Get();
  if (locale == nullptr) GTEST_SKIP() << "no ',' locale on this machine and no localedef";
  rtl::ScopedFormatSettings restore(rtl::FormatSettings());
  const std::string hostLocale = ::setlocale(LC_ALL, nullptr);
  {
    testsupport::CommaLocale::InEnvironment environment(*locale);
    valmora::DateTimeFix();
  }
  EXPECT_EQ(::setlocale(LC_ALL, nullptr), hostLocale);
  EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, ',');
  EXPECT_EQ(rtl::FormatSettings().ShortMonthNames[11], "Dez");

  ScriptedDialogViews views;
  views.DialogSteps.push_back(SendRate("12,5"));
  valmora::ScopedDialogViews viewsScope(views);
  ValmoraShowDialog();

  const std::vector<valmora_stub::Request> requests = Service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].Body.find("<value>12,5</value>"), std::string::npos) << requests[0].Body;
  int y = 0, m = 0, d = 0;
  rtl::DecodeDate(rtl::Date(), y, m, d);
  const std::string month = rtl::FormatSettings().ShortMonthNames[static_cast<size_t>(m - 1)];
  const std::string log = valmora::ExchangeLogPath(rtl::Date());
  EXPECT_NE(log.find(rtl::FormatDateTime("dd", rtl::Date()) + rtl::Win1252ToUtf8(month) + ".log"),
            std::string::npos)
      << log;
  EXPECT_TRUE(std::filesystem::exists(log));
}

}  // namespace
