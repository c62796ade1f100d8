// The settings-and-send dialog on a hotel of the host's schema and the loopback
// service: what its creation loads, the dates per action and through the
// picker, the checks and the order of a send, the rate and stop-sale edits,
// the latest reservations, and what closing it deletes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "HostDatabaseFixture.h"
#include "OtaGfgIni.h"
#include "ScriptedDialogViews.h"
#include "ValmoraDlg.h"
#include "ValmoraRequests.h"
#include "ValmoraStub.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "net/HttpRequest.h"
#include "registry/Registry.h"
#include "rtl/DateText.h"
#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"
#include "support/ScopedTimeZone.h"
#include "ui/RecordingUi.h"

namespace {

using namespace std::chrono;
using valmora::ModuleState;
using valmora::TdlgValmora;

// Builds a local date-time in the test zone; the hour defaults to midnight, and minutes and
// seconds are zero.
rtl::TDateTime Local(int year, int month, int day, int hour = 0) {
  return rtl::EncodeDateTime(year, month, day, hour, 0, 0, 0);
}

// The hotel: room types 1, 2 and 3 counted for occupancy at 100, 120 and 80
// a night (taxes of 10% added), type 5 not counted. The clock stands at
// 6 September 2016, 12:00 local time (UTC+2); the locale is the invariant one.
class ValmoraDialog : public HostDatabaseFixture {
 protected:
  // Settings are written before the hotel opens, rooms are added after, and then the tables are
  // closed, so creating the dialog must open them again. ModuleState points at the fixture's data
  // module so the dialog works on it. With GSTInclusive false, the dialog shows rates with the tax
  // added.
  void SetUp() override {
    HostDatabaseFixture::SetUp();
    UseExchangeFolders();
    SetClock(Local(2016, 9, 6, 12));
    HostKey("GSTSettings").WriteBool("GSTInclusive", false);
    valmora::WriteServiceUrl(Service.Url());
    valmora::WriteLogIn("agent");
    valmora::WriteVendorID("V1");
    valmora::WriteRoomId(1, "SGL");
    valmora::WriteRoomId(2, "DBL");
    valmora::WriteRoomId(3, "STE");
    valmora::WriteRoomId(5, "DORM");
    valmora::WriteStopSale(1, 2);
    // Type 5 gets a stop sale and a room ID, but it is not counted, so the dialog shows neither of
    // them.
    valmora::WriteStopSale(5, 4);

    Open();
    Room("101", 1, 100);
    Room("102", 1, 100);
    Room("201", 2, 120);
    Room("301", 3, 80);
    Room("501", 5, 70, "N");
    valmora::SetTablesActive(*DM, false);
    ModuleState().DM = DM.get();
  }
  // The dialog goes first, while the data module it uses still exists; the time source is reset so
  // later tests see the real clock.
  void TearDown() override {
    Dialog.reset();
    ModuleState().DM = nullptr;
    rtl::SetTimeSource(nullptr);
    HostDatabaseFixture::TearDown();
  }

  // The clock at `local`, a local date-time of the UTC+2 zone.
  static void SetClock(rtl::TDateTime local) {
    // DateTimeToUnix reads the local value as if it were UTC, so two hours are taken off: 12:00
    // local becomes 10:00 UTC, which the UTC+2 zone shows as 12:00 again.
    const auto at = system_clock::time_point(seconds(rtl::DateTimeToUnix(local) - 2 * 3600));
    rtl::SetTimeSource([at] { return at; });
  }

  void Room(const std::string& no, int32_t type, int64_t rate, const char* counted = "Y") {
    lodgemark::THostRoom room;
    room.RoomNo = no;
    room.RoomType = type;
    room.RoomSortNo = no;
    room.CalOccupancy = std::string(counted);
    // The rate is in whole units; multiplying by Scale gives the raw fixed-point value.
    room.DoubleRate = rtl::Currency::FromRaw(rate * rtl::Currency::Scale);
    lodgemark::AddRoom(*DM->Reservation, room);
  }

  TdlgValmora& Create() {
    // Each call replaces any earlier dialog the fixture holds.
    Dialog = std::make_unique<TdlgValmora>(nullptr);
    return *Dialog;
  }

  // The instructions of the task messages shown so far.
  std::vector<std::string> Instructions() const {
    std::vector<std::string> shown;
    for (const ui::TaskMessage& m : Ui.TaskMessages) shown.push_back(m.Instruction);
    return shown;
  }
  // The memo's lines that are tags, in order.
  static std::vector<std::string> Tags(const ui::TMemo& memo) {
    std::vector<std::string> tags;
    // rfind starting at position 0 can only match at the start, so this is a prefix test.
    for (const std::string& line : memo.Lines())
      if (line.rfind("<--", 0) == 0) tags.push_back(line);
    return tags;
  }

  // In the POSIX zone string the offset -2 means two hours ahead of UTC.
  testsupport::ScopedTimeZone Zone{"XST-2"};
  rtl::ScopedFormatSettings Locale{rtl::TFormatSettings::Invariant()};
  valmora_stub::Server Service;
  ui::RecordingUi Ui;
  ui::ScopedUi UiScope{Ui};
  // Members are destroyed in reverse order, so the scopes end before the views and UI they point
  // to, and the dialog, declared last, goes first.
  ScriptedDialogViews Views;
  valmora::ScopedDialogViews ViewScope{Views};
  std::unique_ptr<TdlgValmora> Dialog;
};

TEST(DialogVersion, CaptionTextShowsMajorMinorAndReleaseOrAQuestionMark) {
  // Minor and release are padded to two digits, a three-digit release is kept whole, and the
  // fourth number is not shown.
  EXPECT_EQ(valmora::VersionCaptionText(valmora::TFileVersion{1, 0, 3, 1}), " - V1.00 R03");
  EXPECT_EQ(valmora::VersionCaptionText(valmora::TFileVersion{2, 15, 123, 9}), " - V2.15 R123");
  EXPECT_EQ(valmora::VersionCaptionText(std::nullopt), " Ver ?");
}

TEST(ResultPageLines, ALongTextBreaksAtItsLastBlankWithinTheWidth) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* text;
    Lines lines;
  } cases[] = {
      {"", Lines{""}},
      {"short", Lines{"short"}},
      {"ab cd ef", Lines{"ab cd", "ef"}},
      {"abcdefgh ij", Lines{"abcde", "fgh", "ij"}},  // a word wider than the line
      {"ab\ncd ef gh", Lines{"ab", "cd ef", "gh"}},
  };
  // At width 5 a line breaks at its last blank within five characters, a word longer than five is
  // cut at five, and a newline starts a new line.
  for (const auto& c : cases) EXPECT_EQ(valmora::WrapLines(c.text, 5), c.lines) << c.text;
}

TEST(DialogVersion, TheLibraryFileIsTheLoadedFileHoldingThePlugInsCode) {
  const std::string path = valmora::GetLibraryFileName();
  ASSERT_FALSE(path.empty());
  // The plug-in's code is linked into the test program, so its library file is the running
  // executable.
  EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe")) << path;
  EXPECT_TRUE(valmora::GetFileVersion().has_value());
}

TEST_F(ValmoraDialog, CreationLoadsRowsRatesSettingsListsAndTexts) {
  // CurrencyCode 2 selects the GBP entry, and FlushTime 13 selects the entry thirteen hours after
  // midnight.
  HostKey("Valmora").WriteInteger("CurrencyCode", 2);
  HostKey("Valmora").WriteInteger("FlushTime", 13);
  TdlgValmora& d = Create();
  EXPECT_TRUE(Ui.ErrorMessages.empty());
  EXPECT_EQ(d.Form.Caption, "Valmoar" + valmora::VersionCaptionText(valmora::GetFileVersion()));
  EXPECT_TRUE(DM->tblGuestData->Active());

  // Counted types: enabled, checked, the taxed rate; the others switched off.
  struct Row {
    int N;
    bool On;
    const char* Rate;
    const char* Stop;
    const char* RoomId;
  };
  // 100, 120 and 80 with 10% tax give 110, 132 and 88. Type 4 has no rooms and type 5 is not
  // counted, so their rows stay disabled, showing 0 and no room ID even though type 5 has both
  // stored.
  const Row rows[] = {{1, true, "$110.00", "2", "SGL"},
                      {2, true, "$132.00", "0", "DBL"},
                      {3, true, "$88.00", "0", "STE"},
                      {4, false, "0", "0", ""},
                      {5, false, "0", "0", ""}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.N);
    const int i = r.N - 1;
    EXPECT_EQ(d.cbUpdate[i].Enabled(), r.On);
    EXPECT_EQ(d.cbUpdate[i].Checked(), r.On);
    EXPECT_EQ(d.lblType[i].Enabled(), r.On);
    EXPECT_EQ(d.edtType[i].Enabled(), r.On);
    EXPECT_EQ(d.edtRate[i].Enabled(), r.On);
    EXPECT_EQ(d.edtStop[i].Enabled(), r.On);
    EXPECT_EQ(d.edtRate[i].Text(), r.Rate);
    EXPECT_EQ(d.edtStop[i].Text(), r.Stop);
    EXPECT_EQ(d.edtType[i].Text(), r.RoomId);
    EXPECT_EQ(d.lblType[i].Caption(), "Type" + std::to_string(r.N));
  }
  // MaxAllocation 0: the three distinct room types and rates.
  EXPECT_EQ(d.edtMaxAllocation.Text(), "3");

  EXPECT_EQ(d.edtLogIn.Text(), "agent");
  EXPECT_EQ(d.edtVendorID.Text(), "V1");
  EXPECT_EQ(d.edtUrl.Text(), Service.Url());
  // Invariant dates are month/day/year: today and tomorrow.
  EXPECT_EQ(d.edtFromDate.Text(), "9/6/2016");
  EXPECT_EQ(d.edtToDate.Text(), "9/7/2016");
  EXPECT_TRUE(d.cbRecalcOccupancy.Checked());

  EXPECT_EQ(d.rgAction.Items(),
            (std::vector<std::string>{"Booking retrival", "Availbility update", "Rate update"}));
  EXPECT_EQ(d.rgAction.ItemIndex(), 0);
  EXPECT_EQ(d.cbCurrencyCode.Text(), "GBP - British pound");
  ASSERT_EQ(d.cbFlushTime.Items().size(), 24u);
  EXPECT_EQ(d.cbFlushTime.Items()[0], "12:00 am");
  EXPECT_EQ(d.cbFlushTime.Items()[12], "12:00 pm");
  // Items run from 12:00 am at index 0 to 12:00 pm at index 12, so index 13 is 1:00 pm.
  EXPECT_EQ(d.cbFlushTime.Text(), "1:00 pm");
  EXPECT_EQ(d.cbAutoCheck.Items(),
            (std::vector<std::string>{"Don't check", "10 minutes", "30 minutes", "60 minutes",
                                      "3 hours", "6 hours"}));
  EXPECT_EQ(d.cbNumberDays.Items(), (std::vector<std::string>{"Today", "1 day", "7 days", "14 days",
                                                              "21 days", "30 days"}));
  EXPECT_EQ(d.dbgGuest.StripeColor(), ui::clCream);

  EXPECT_EQ(d.PageControl.ActivePageIndex(), 0);
  EXPECT_TRUE(d.Memo1.Lines().empty());
  // Creation also sets the module-wide texts, here to the built-in ones.
  EXPECT_EQ(ModuleState().rsClose, "Close");
  EXPECT_EQ(d.dbgGuest.Columns()[0].Title, "Guest ID");
}

TEST_F(ValmoraDialog, AStoredMaxAllocationIsShownAsStored) {
  valmora::WriteMaxAllocation(7);
  EXPECT_EQ(Create().edtMaxAllocation.Text(), "7");
}

TEST_F(ValmoraDialog, TextsComeFromTheLanguageFileWithFallbacksAndFollowALanguageChange) {
  // The file is tab-separated: the header names the languages, and each row gives an identifier
  // followed by its text in each language in that order.
  const std::string file = Dir / "Language.sil";
  std::ofstream(file) << "Identifier\tEnglish\tNederlands\n"
                         "rsClose\tClose it\tSluiten\n"
                         "rsError\tFailure\n"
                         "rsGuestID\tGuest number\tGastnummer\n"
                         "rsToday\tToday\tVandaag\n";
  HostKey("Preference").WriteString("LanguageFile", file);
  // Language 2 is the second language column.
  HostKey("MainWindow").WriteInteger("Language", 2);
  TdlgValmora& d = Create();
  EXPECT_TRUE(Ui.ErrorMessages.empty());
  EXPECT_EQ(d.DialogTexts[valmora::dtClose], "Sluiten");
  EXPECT_EQ(d.DialogTexts[valmora::dtError], "Failure");             // the first language's
  EXPECT_EQ(d.DialogTexts[valmora::dtTravelAgent], "Travel agent");  // built in
  EXPECT_EQ(ModuleState().rsClose, "Sluiten");
  EXPECT_EQ(ModuleState().rsError, "Failure");
  EXPECT_EQ(d.cbNumberDays.Items().front(), "Vandaag");
  EXPECT_EQ(d.dbgGuest.Columns()[0].Title, "Gastnummer");
  EXPECT_EQ(d.dbgGuest.Columns()[6].Title, "Travel agent");

  // Switching to language 1 retitles the grid and updates the module texts at once.
  d.siLang1.SetActiveLanguage(1);
  EXPECT_EQ(d.dbgGuest.Columns()[0].Title, "Guest number");
  EXPECT_EQ(ModuleState().rsClose, "Close it");
}

TEST_F(ValmoraDialog, ABrokenLanguageFileIsReportedAndTheBuiltInTextsServe) {
  const std::string file = Dir / "Language.sil";
  std::ofstream(file) << "Identifier\n";  // a header without any language
  HostKey("Preference").WriteString("LanguageFile", file);
  TdlgValmora& d = Create();
  // The failure is reported once and names the file; creation goes on with built-in texts and the
  // stored settings.
  ASSERT_EQ(Ui.ErrorMessages.size(), 1u);
  EXPECT_NE(Ui.ErrorMessages[0].find("Language.sil"), std::string::npos);
  EXPECT_EQ(d.DialogTexts[valmora::dtClose], "Close");
  EXPECT_EQ(d.edtLogIn.Text(), "agent");
}

TEST_F(ValmoraDialog, ADatabaseThatDoesNotOpenIsShownOnceAndTheDialogKeepsItsBuiltInTexts) {
  UseFile("Missing.vex");
  TdlgValmora& d = Create();
  ASSERT_EQ(Ui.ErrorMessages.size(), 1u);
  EXPECT_NE(Ui.ErrorMessages[0].find("Missing.vex"), std::string::npos);
  // Without the database, the version text is left off the caption, and no settings or action
  // items are loaded.
  EXPECT_EQ(d.Form.Caption, "Valmoar");
  EXPECT_EQ(d.DialogTexts[valmora::dtClose], "Close");
  EXPECT_EQ(ModuleState().rsClose, "Close");
  EXPECT_EQ(d.dbgGuest.Columns()[0].Title, "Guest ID");
  EXPECT_EQ(d.edtLogIn.Text(), "");
  EXPECT_TRUE(d.rgAction.Items().empty());

  // Sending from it writes nothing: the empty company fields stop it first,
  // with a worded message and button; the database's failure is not shown again.
  d.btnSend.Click();
  EXPECT_EQ(Ui.TaskMessages,
            (std::vector<ui::TaskMessage>{
                {"Error", ui::tiError, "Company information",
                 "Please enter the login, the vendor ID and the Valmora address.", "", "Close"}}));
  // There is still one error message, because Send does not repeat the database failure.
  EXPECT_EQ(Ui.ErrorMessages.size(), 1u);
  // The stored login is left as it was.
  EXPECT_EQ(valmora::ReadLogIn(), "agent");
  EXPECT_TRUE(Service.Requests().empty());
}

TEST_F(ValmoraDialog, EachActionSetsItsDatesAndOnlyRatesShowTheUpdateBoxes) {
  TdlgValmora& d = Create();
  struct Case {
    int Action;
    const char* From;
    const char* To;
    bool Boxes;
  };
  // Availability and rate updates cover today to one month ahead, retrieval covers today to
  // tomorrow; action 0 comes last to show that its dates return.
  for (const Case& c :
       {Case{1, "9/6/2016", "10/6/2016", false}, Case{2, "9/6/2016", "10/6/2016", true},
        Case{0, "9/6/2016", "9/7/2016", false}}) {
    SCOPED_TRACE(c.Action);
    d.rgAction.SetItemIndex(c.Action);
    EXPECT_EQ(d.edtFromDate.Text(), c.From);
    EXPECT_EQ(d.edtToDate.Text(), c.To);
    // There is one update box per room type, from index 0 to 15.
    EXPECT_EQ(d.cbUpdate[0].Visible(), c.Boxes);
    EXPECT_EQ(d.cbUpdate[15].Visible(), c.Boxes);
    EXPECT_EQ(d.lblUpdate.Visible(), c.Boxes);
    EXPECT_TRUE(d.btnFromDate.Enabled());
  }
}

TEST_F(ValmoraDialog, PickedDatesAreClampedToTheFutureWhereAnUpdateNeedsIt) {
  TdlgValmora& d = Create();
  // The fake clock makes now 12:00 on 6 September, so a clamped date keeps that time of day.
  const rtl::TDateTime now = rtl::Now();
  const rtl::TDateTime lastWeek = Local(2016, 8, 30);

  // A retrieval may look back; an update starts now at the earliest.
  Views.PickerSteps.push_back(ScriptedDialogViews::Pick(lastWeek));
  d.btnFromDate.Click();
  EXPECT_EQ(d.SelectedFromDate, lastWeek);
  EXPECT_EQ(d.edtFromDate.Text(), "8/30/2016");

  d.rgAction.SetItemIndex(1);
  Views.PickerSteps.push_back(ScriptedDialogViews::Pick(lastWeek));
  d.btnFromDate.Click();
  // Under an availability update, a past pick becomes now itself, time included.
  EXPECT_EQ(d.SelectedFromDate, now);

  // A To date not after today becomes 24 hours from now, for every action.
  Views.PickerSteps.push_back(ScriptedDialogViews::Pick(Local(2016, 9, 6)));
  d.btnToDate.Click();
  // 9/6 is not after today, so To becomes now plus one day: 7 September at 12:00.
  EXPECT_EQ(d.SelectedToDate, now + 1);
  Views.PickerSteps.push_back(ScriptedDialogViews::Pick(Local(2016, 9, 20)));
  d.btnToDate.Click();
  EXPECT_EQ(d.SelectedToDate, Local(2016, 9, 20));
  // Each button click showed the picker once.
  EXPECT_EQ(Views.PickersShown, 4);
}

TEST_F(ValmoraDialog, CompanyAndRoomIdChecksEndTheClickBeforeAnyWrite) {
  TdlgValmora& d = Create();
  // The new vendor ID must not reach the registry, since this click ends at the empty login.
  d.edtVendorID.SetText("V2");
  d.edtLogIn.SetText("");
  d.btnSend.Click();
  d.edtLogIn.SetText("agent");
  d.edtType[1].SetText("");  // type 2 is checked and has no room ID
  d.btnSend.Click();

  // The first click fails on the empty login and the second on the empty room ID of checked type
  // 2, each as an error task message with a Close button.
  EXPECT_EQ(Instructions(), (std::vector<std::string>{"Company information", "Room ID"}));
  EXPECT_EQ(Ui.TaskMessages[0].Title, "Error");
  EXPECT_EQ(Ui.TaskMessages[0].Icon, ui::tiError);
  EXPECT_EQ(Ui.TaskMessages[0].ButtonCaption, "Close");
  EXPECT_EQ(valmora::ReadVendorID(), "V1");
  EXPECT_TRUE(Service.Requests().empty());
  // The Result page is not shown.
  EXPECT_EQ(d.PageControl.ActivePageIndex(), 0);
}

TEST_F(ValmoraDialog, DateChecksComeAfterTheSettingsAreWrittenTrimmed) {
  TdlgValmora& d = Create();
  d.edtType[1].SetText(" TWN ");
  d.edtLogIn.SetText(" clerk ");
  struct Case {
    rtl::TDateTime From, To;
    const char* Message;  // null: the request is sent
  };
  // Case 1 ends an hour before it starts. Case 2 spans 366 days from 1 January 2017, one too many.
  // Case 3 spans 365, since 2017 is not a leap year, and is sent.
  const Case cases[] = {
      {Local(2016, 9, 10), Local(2016, 9, 9, 23), "Wrong dates"},
      {Local(2017, 1, 1), Local(2018, 1, 2), "Too many days"},
      {Local(2017, 1, 1), Local(2018, 1, 1), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message ? c.Message : "sent");
    Ui.TaskMessages.clear();
    const size_t before = Service.Requests().size();
    d.SelectedFromDate = c.From;
    d.SelectedToDate = c.To;
    d.btnSend.Click();
    if (c.Message != nullptr) {
      EXPECT_EQ(Instructions(), std::vector<std::string>{c.Message});
      EXPECT_EQ(Service.Requests().size(), before);
    } else {
      EXPECT_EQ(Service.Requests().size(), before + 1);
    }
    // Whatever the date check decides, the trimmed login and room ID are already written.
    EXPECT_EQ(valmora::ReadLogIn(), "clerk");
    EXPECT_EQ(valmora::ReadRoomId(2), "TWN");
  }
  // The max allocation of 3 shown by the dialog is written too, and the stop sale stays at 2.
  EXPECT_EQ(valmora::ReadMaxAllocation(), 3);
  EXPECT_EQ(valmora::ReadStopSale(1), 2);
}

TEST_F(ValmoraDialog, EachActionIsSentAndTheMemoShowsItsDocumentsInOrder) {
  struct Case {
    int Action;
    const char* ServiceAction;
    std::vector<std::string> Tags;
  };
  const Case cases[] = {
      {1, "setAllotments", {"<--AvailNotifRQ-->", "<--AvailNotifRS-->"}},
      {2, "setRates", {"<--RateAmountNotifRQ-->", "<--RateAmountNotifRS-->"}},
      // The two canned bookings leave two OtaResponse rows.
      {0,
       "getBookingsIncDetails",
       {"<--ReadRQ-->", "<--RetriveRS-->", "<--NotifReportRQ-1-->", "<--NotifReportRS-1-->",
        "<--NotifReportRQ-2-->", "<--NotifReportRS-2-->"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ServiceAction);
    // Each case opens a fresh dialog, so the memo holds only that send.
    TdlgValmora& d = Create();
    d.rgAction.SetItemIndex(c.Action);
    d.btnSend.Click();
    ASSERT_TRUE(Ui.ErrorMessages.empty()) << Ui.ErrorMessages[0];
    ASSERT_FALSE(Service.Requests().empty());
    EXPECT_EQ(Service.Requests().back().Action(), c.ServiceAction);
    EXPECT_EQ(Tags(d.Memo1), c.Tags);

    // Tag, empty line, the document; documents apart by an empty line.
    const std::vector<std::string>& lines = d.Memo1.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2].rfind("<?xml", 0), 0u) << lines[2];
    // The reply's tag has an empty line before it; after the empty line that follows the tag comes
    // the XML declaration.
    auto reply = std::find(lines.begin(), lines.end(), c.Tags[1]);
    ASSERT_NE(reply, lines.end());
    EXPECT_EQ(*(reply - 1), "");
    EXPECT_EQ(*(reply + 2), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    // The service's notification reports are not on disk: tags only.
    if (c.Action == 0) {
      // Where a report's document is missing, only its tag and the empty lines around it remain.
      const std::vector<std::string> tail(lines.end() - 6, lines.end());
      EXPECT_EQ(tail, (std::vector<std::string>{"", "<--NotifReportRQ-2-->", "", "",
                                                "<--NotifReportRS-2-->", ""}));
    }
    // After a send, the cancel button reads Close and the Result page is shown.
    EXPECT_EQ(d.btnCancel.Caption(), "Close");
    EXPECT_EQ(d.PageControl.ActivePageIndex(), 1);
  }
  // The rate request sent the taxed rates of the checked types.
  EXPECT_EQ(ModuleState().Rates[0], rtl::Currency::FromRaw(110 * rtl::Currency::Scale));
  EXPECT_TRUE(ModuleState().UpdateRate[2]);
  EXPECT_FALSE(ModuleState().UpdateRate[3]);
}

// A Send that fails names its cause in one message and at the head of the
// Result page; a reply that an earlier Send brought is not shown again as if
// it had just come.
TEST_F(ValmoraDialog, AFailedSendNamesItsCauseAndShowsNoEarlierReply) {
  TdlgValmora& d = Create();
  valmora_stub::BookingItem booking;
  booking.Id = "VM-77";
  booking.RoomId = "SGL";
  booking.Arrival = sys_days(2016y / 9 / 10);
  booking.Departure = sys_days(2016y / 9 / 12);
  // This first send retrieves two bookings with the id VM-77, so the memo holds a reply.
  Service.QueueReply(valmora_stub::Reply::Bookings({booking, booking}));
  d.btnSend.Click();
  ASSERT_NE(d.Memo1.Text().find("VM-77"), std::string::npos);
  Ui.TaskMessages.clear();

  // Short timeouts keep the failing connection from waiting long, and the defaults are put back
  // right after.
  valmora::SetExchangeTimeouts({milliseconds(1000), milliseconds(300)});
  d.edtUrl.SetText("http://127.0.0.1:1/");
  d.btnSend.Click();
  valmora::SetExchangeTimeouts(net::DefaultHttpTimeouts);
  const std::string cause = ModuleState().LastExchangeFailure;
  EXPECT_EQ(cause.rfind("The service cannot be reached. ", 0), 0u) << cause;
  ASSERT_EQ(Ui.TaskMessages.size(), 1u);
  EXPECT_EQ(Ui.TaskMessages[0].Instruction, "Error");
  EXPECT_EQ(Ui.TaskMessages[0].Content, "The message could not be sent.\n\n" + cause);
  EXPECT_EQ(d.PageControl.ActivePageIndex(), 1);
  ASSERT_FALSE(d.Memo1.Lines().empty());
  // The page heads with the cause, broken into lines the memo shows whole.
  std::string head;
  // The lines up to the first empty one form the head; joined with single blanks, they give back
  // the whole text.
  for (const std::string& line : d.Memo1.Lines()) {
    if (line.empty()) break;
    EXPECT_LE(line.size(), 84u) << line;
    head += (head.empty() ? "" : " ") + line;
  }
  EXPECT_EQ(head, "The message could not be sent. " + cause);
  EXPECT_EQ(d.Memo1.Text().find("VM-77"), std::string::npos) << d.Memo1.Text();
  EXPECT_EQ(Tags(d.Memo1), (std::vector<std::string>{"<--ReadRQ-->", "<--RetriveRS-->"}));

  // The availability update fails the same way.
  Ui.TaskMessages.clear();
  d.edtUrl.SetText(Service.Url());
  // The Closed reply makes the service drop the connection on setAllotments.
  Service.SetReply("setAllotments", valmora_stub::Reply::Closed());
  d.rgAction.SetItemIndex(1);
  d.btnSend.Click();
  ASSERT_EQ(Ui.TaskMessages.size(), 1u);
  EXPECT_NE(Ui.TaskMessages[0].Content.find("The connection broke"), std::string::npos);
  EXPECT_EQ(Tags(d.Memo1), (std::vector<std::string>{"<--AvailNotifRQ-->", "<--AvailNotifRS-->"}));
}

// A settings file that cannot be read is named, with its line and key, when
// the dialog opens, not only at Send; and a dialog whose database did not
// open is not shown empty.
TEST_F(ValmoraDialog, UnreadableSettingsAreShownOnOpeningAndAFailedCreationShowsNoDialog) {
  // Unreadable settings give the default database place: a hotel is there.
  std::filesystem::create_directories(Dir / "Reservation/Database");
  lodgemark::CreateReservationDatabase(Dir / "Reservation/Database/Reservation.vex");
  std::ofstream(Dir / "HKCU.reg") << "Windows Registry Editor Version 5.00\n\n"
                                     "[HKEY_CURRENT_USER\\Software\\Lodgemark\\Valmora]\n"
                                     "\"LogIn\"=dword:agent\n";
  reg::SetCurrentUserStore(std::make_shared<reg::FileStore>(Dir / "HKCU.reg"));
  int shown = 0;
  // The step counts how often the dialog is shown.
  Views.DialogSteps.push_back([&shown](TdlgValmora&) {
    ++shown;
    return ui::mrCancel;
  });
  EXPECT_EQ(Create().ShowModal(), ui::mrCancel);
  EXPECT_EQ(shown, 1);
  ASSERT_EQ(Ui.TaskMessages.size(), 1u);
  EXPECT_NE(Ui.TaskMessages[0].Content.find(
                "line 4 (in key [HKEY_CURRENT_USER\\Software\\Lodgemark\\Valmora])"),
            std::string::npos)
      << Ui.TaskMessages[0].Content;

  // A database that does not open: its failure is shown while the dialog is
  // made; the dialog itself is not shown.
  reg::SetCurrentUserStore(Store);
  // The settings now name a database file that does not exist.
  HostKey("DataDirectory").WriteString("DataBaseFileName", "Missing.vex");
  Ui.TaskMessages.clear();
  Views.DialogSteps.push_back([&shown](TdlgValmora&) {
    ++shown;
    return ui::mrCancel;
  });
  // shown stays at 1, so the new step never ran and the dialog was not shown; ShowModal still
  // gives mrCancel.
  EXPECT_EQ(Create().ShowModal(), ui::mrCancel);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(Ui.ErrorMessages.size(), 1u);
  EXPECT_TRUE(Ui.TaskMessages.empty());
}

TEST_F(ValmoraDialog, TextThatIsNoNumberRaisesOnSendWithTheEarlierSettingsWritten) {
  TdlgValmora& d = Create();
  d.edtType[1].SetText("TWN");
  // Keys cannot put a letter in; pasting can.
  char16_t letter = u'x';
  // KeyPress returns false for a key it refuses.
  EXPECT_FALSE(d.edtStop[0].KeyPress(letter));
  d.edtStop[0].SetText("1x");
  d.btnSend.Click();
  // Send raises on the stop text: the room ID written before it is kept, while the bad stop sale
  // is not written.
  ASSERT_EQ(Ui.ErrorMessages.size(), 1u);
  EXPECT_EQ(valmora::ReadRoomId(2), "TWN");
  EXPECT_EQ(valmora::ReadStopSale(1), 2);
  EXPECT_TRUE(Service.Requests().empty());
  EXPECT_EQ(d.PageControl.ActivePageIndex(), 0);

  // A rate that does not parse stops the rate request the same way.
  d.edtStop[0].SetText("3");
  d.rgAction.SetItemIndex(2);
  d.edtRate[1].SetText("12x");
  d.btnSend.Click();
  ASSERT_EQ(Ui.ErrorMessages.size(), 2u);
  // The valid stop sale is written before the rate fails to parse.
  EXPECT_EQ(valmora::ReadStopSale(1), 3);
  EXPECT_TRUE(Service.Requests().empty());
}

TEST_F(ValmoraDialog, RateEditsShowAPlainNumberWhileEditedAndCurrencyAfter) {
  rtl::TFormatSettings euro = rtl::TFormatSettings::Invariant();
  euro.DecimalSeparator = ',';
  euro.ThousandSeparator = '.';
  euro.CurrencyString = "\x80";  // the euro sign
  euro.CurrencyFormat = 3;
  rtl::ScopedFormatSettings european(euro);
  TdlgValmora& d = Create();
  ui::TEdit& rate = d.edtRate[0];
  // The rate shows in the euro format, with a decimal comma and the sign after the amount.
  EXPECT_EQ(rate.Text(), "110,00 \x80");

  rate.SetText("1.234,50 \x80");
  rate.DoEnter();
  // On entry the text becomes a plain number, with no grouping and no trailing zero, and all six
  // characters are selected.
  EXPECT_EQ(rate.Text(), "1234,5");
  EXPECT_EQ(rate.SelStart(), 0);
  EXPECT_EQ(rate.SelLength(), 6);
  rate.DoExit();
  EXPECT_EQ(rate.Text(), "1.234,50 \x80");

  rate.SetText("");
  rate.DoEnter();
  EXPECT_EQ(rate.Text(), "");
  rate.DoExit();
  // Empty text becomes zero on exit, not an error.
  EXPECT_EQ(rate.Text(), "0,00 \x80");
  EXPECT_TRUE(Ui.ErrorMessages.empty());

  // Keys: which characters each kind of edit keeps.
  struct Key {
    char16_t Char;
    bool Rate, Stop;
  };
  // Digits and backspace (8) pass in each edit, and only the rate takes the decimal comma. The
  // thousand separator, a letter, a non-ASCII letter, a non-ASCII digit and minus are refused. Max
  // allocation keeps the same keys as a stop sale.
  for (const Key& k : {Key{u'7', true, true}, Key{u',', true, false}, Key{u'.', false, false},
                       Key{u'a', false, false}, Key{8, true, true}, Key{u'\u00E9', false, false},
                       Key{u'\u0661', false, false}, Key{u'-', false, false}}) {
    SCOPED_TRACE(static_cast<int>(k.Char));
    char16_t key = k.Char;
    EXPECT_EQ(d.edtRate[3].KeyPress(key), k.Rate);
    key = k.Char;
    EXPECT_EQ(d.edtStop[3].KeyPress(key), k.Stop);
    key = k.Char;
    EXPECT_EQ(d.edtMaxAllocation.KeyPress(key), k.Stop);
  }
}

TEST_F(ValmoraDialog, CopyPutsTheMemosSelectionOnTheClipboardAndSelectAllTakesAll) {
  TdlgValmora& d = Create();
  d.Memo1.Add("<--AvailNotifRQ-->\n\n<a/>");
  // Selecting 5 characters from position 3 of the tag gives Avail.
  d.Memo1.SetSelection(3, 5);
  d.pmuCopy.Click();
  d.pmuSelectAll.Click();
  EXPECT_EQ(d.Memo1.SelText(), "<--AvailNotifRQ-->\n\n<a/>");
  d.pmuCopy.Click();
  EXPECT_EQ(Ui.ClipboardWrites, (std::vector<std::string>{"Avail", "<--AvailNotifRQ-->\n\n<a/>"}));
}

TEST_F(ValmoraDialog, LatestReservationsAreThePlugInsBookingsNotCancelledNewestFirst) {
  Open();
  // The bookings made with guarantee 9 are the ones expected to show; the host's booking with 0
  // must be left out.
  auto book = [this](const char* no, rtl::TDateTime booked, int32_t guarantee,
                     std::optional<bool> cancelled = false) {
    lodgemark::THostReservation r;
    r.RoomNumber = "101";
    r.ArrivalDate = booked;  // the host's helper books on the arrival day
    r.DepartureDate = booked + 1;
    r.TravelBookingNo = no;
    r.Gurantee = guarantee;
    r.Cancelled = cancelled;
    lodgemark::AddReservation(*DM->Reservation, r);
  };
  book("today", Local(2016, 9, 6, 9), 9);
  // A null Cancelled value counts as not cancelled.
  book("null", Local(2016, 9, 6, 8), 9, std::nullopt);
  book("yesterday", Local(2016, 9, 5), 9);
  book("5 days", Local(2016, 9, 1), 9);
  book("10 days", Local(2016, 8, 27), 9);
  book("20 days", Local(2016, 8, 17), 9);
  book("25 days", Local(2016, 8, 12), 9);
  // 40 days lies beyond the longest period, so this booking is never shown.
  book("40 days", Local(2016, 7, 28), 9);
  book("cancelled", Local(2016, 9, 6, 10), 9, true);
  book("the host's", Local(2016, 9, 6, 11), 0);
  valmora::SetTablesActive(*DM, false);

  TdlgValmora& d = Create();
  auto shown = [this] {
    std::vector<std::string> nos;
    vex::TVEXQuery& q = *DM->qryGuestData;
    for (q.First(); !q.Eof(); q.Next()) nos.push_back(q.FieldByName("TravelBookingNo")->AsString());
    return nos;
  };
  // Opening the third page runs the query with the default period, Today.
  d.PageControl.Change(2);
  ASSERT_TRUE(Ui.ErrorMessages.empty()) << Ui.ErrorMessages[0];
  EXPECT_EQ(shown(), (std::vector<std::string>{"today", "null"}));
  // The lists are indexed by period: 0 is today, 1 one day, 2 seven days, 3 fourteen, 4 twenty-one
  // and 5 thirty; each list is newest first.
  const std::vector<std::vector<std::string>> expected{
      {"today", "null"},
      {"today", "null", "yesterday"},
      {"today", "null", "yesterday", "5 days"},
      {"today", "null", "yesterday", "5 days", "10 days"},
      {"today", "null", "yesterday", "5 days", "10 days", "20 days"},
      {"today", "null", "yesterday", "5 days", "10 days", "20 days", "25 days"},
  };
  // Going from the longest period down shows the query narrowing each time it is run again.
  for (int period = 5; period >= 0; --period) {
    SCOPED_TRACE(period);
    d.cbNumberDays.CloseUp(period);
    EXPECT_EQ(shown(), expected[period]);
  }
  EXPECT_TRUE(Ui.ErrorMessages.empty());
  EXPECT_EQ(d.dbgGuest.DataSource, DM->dsGuestDQuery);
}

TEST_F(ValmoraDialog, ClosingOnThe30thOfMarchDeletesTheLogsOneToThreeWeeksOld) {
  // On 30 March at 9:00 the 9th is three weeks old and the 23rd one week, so those two logs and
  // the ones between are deleted.
  SetClock(Local(2016, 3, 30, 9));
  auto log = [this](int day) {
    const std::string dd = (day < 10 ? "0" : "") + std::to_string(day);
    return Dir / ("Reservation/OTA/OTA" + dd + "Mar.log");
  };
  for (int day = 1; day <= 30; ++day) std::ofstream(log(day)) << "entry\n";

  // The step clicks Cancel and returns mrNone, so the dialog's own modal result decides what
  // ShowModal gives.
  Views.DialogSteps.push_back([](TdlgValmora& d) {
    d.btnCancel.Click();
    return ui::mrNone;
  });
  TdlgValmora& d = Create();
  EXPECT_EQ(d.ShowModal(), ui::mrCancel);

  for (int day = 1; day <= 30; ++day) {
    SCOPED_TRACE(day);
    EXPECT_EQ(std::filesystem::exists(log(day)), day < 9 || day > 23);
  }
  // Closing the dialog also closes the tables.
  EXPECT_FALSE(DM->tblGuestData->Active());
  EXPECT_FALSE(DM->tblRoomType->Active());
}

TEST_F(ValmoraDialog, WithoutViewsTheDialogClosesAtOnceCancelledAndClosesItsTables) {
  // Without views, ShowModal shows nothing and answers mrCancel.
  valmora::SetDialogViews(nullptr);
  TdlgValmora& d = Create();
  EXPECT_EQ(d.ShowModal(), ui::mrCancel);
  EXPECT_FALSE(DM->tblGuestData->Active());
}

}  // namespace
