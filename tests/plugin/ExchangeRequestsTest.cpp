// The three exchanges against the loopback service and a hotel of the host's
// schema: the items sent, read from the bodies the service recorded; the reply
// check with its messages and registry state; the copies and the day's log;
// and the failed exchanges.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "HostDatabaseFixture.h"
#include "OtaGfgIni.h"
#include "ValmoraMessages.h"
#include "ValmoraProtocol.h"
#include "ValmoraRequests.h"
#include "ValmoraStub.h"
#include "components/VEXTable.h"
#include "net/XmlDocument.h"
#include "os/File.h"
#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"
#include "support/FakeClock.h"
#include "support/ScopedTimeZone.h"
#include "ui/RecordingUi.h"

namespace {

using namespace std::chrono;
using valmora::ModuleState;
using valmora_stub::BookingItem;
using valmora_stub::Reply;

rtl::TDateTime Sep(int day, int hour = 0, int minute = 0) {
  return rtl::EncodeDateTime(2016, 9, day, hour, minute, 0, 0);
}

// (room_id, date, value) of every item of a request body, in order.
using Item = std::tuple<std::string, std::string, std::string>;
using Items = std::vector<Item>;

Items ItemsOf(const std::string& body) {
  net::XmlDocument doc;
  EXPECT_TRUE(doc.LoadXML(body)) << body;
  Items items;
  for (const net::XmlNode& item : doc.GetElementsByTagName("item")) {
    auto text = [&item](const char* name) {
      return valmora::ElementText(item.GetElementsByTagName(name).at(0));
    };
    items.emplace_back(text("room_id"), text("date"), text("value"));
  }
  return items;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The clock stands at 2016-09-06 10:00 UTC, 12:00 local time; the locale is
// the invariant one (US-style dates and times, English month names).
class ExchangeRequests : public HostDatabaseFixture {
 protected:
  void SetUp() override {
    HostDatabaseFixture::SetUp();
    UseExchangeFolders();
    SetClock(Sep(6, 10));
    Open();
    valmora::TModuleState& state = ModuleState();
    state.DM = DM.get();
    state.rsError = "Error";
    state.rsClose = "Close";
    state.rsType = "Type";
    state.rsCode = "Code";
    state.rsInformation = "Information";
    state.rsNoNewReservation = "No new reservations";
    state.rsNewReservation = "New reservation";
    state.rsNewReservRecorded = "new reservations recorded";
    state.rsBookingNo = "Booking no";
    valmora::WriteServiceUrl(Service.Url());
    valmora::WriteLogIn(" agent ");
    valmora::WriteVendorID("V1");
    valmora::WriteRoomId(1, " SGL ");
    valmora::WriteRoomId(3, "STE");
  }
  void TearDown() override {
    valmora::SetExchangeTimeouts(net::DefaultHttpTimeouts);
    rtl::SetTimeSource(nullptr);
    ModuleState().DM = nullptr;
    HostDatabaseFixture::TearDown();
  }

  // The clock at `utc`, a date-time taken as UTC.
  static void SetClock(rtl::TDateTime utc) {
    const auto at = system_clock::time_point(seconds(rtl::DateTimeToUnix(utc)));
    rtl::SetTimeSource([at] { return at; });
  }

  void Room(const std::string& no, int32_t type) {
    lodgemark::THostRoom room;
    room.RoomNo = no;
    room.RoomType = type;
    room.RoomSortNo = no;
    lodgemark::AddRoom(*DM->Reservation, room);
  }

  std::vector<valmora_stub::Request> Requests() const { return Service.Requests(); }
  Items LastItems() const {
    auto requests = Requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? Items{} : ItemsOf(requests.back().Body);
  }

  std::string Temp(const char* name) const {
    return Dir / (std::string("Reservation/Temp/") + name);
  }
  std::string Log() const { return ReadFile(Dir / "Reservation/OTA/OTA06Sep.log"); }

  // The registry's error state: {CorvantaErrorMsg, CorvantaHasError}.
  std::pair<std::string, bool> ErrorState() {
    reg::TRegistry& key = HostKey("Corvanta");
    return {key.ReadString("CorvantaErrorMsg"), key.ReadBool("CorvantaHasError")};
  }
  void SetErrorState(const std::string& message, bool hasError) {
    valmora::WriteCorvantaErrorMsg(message);
    valmora::WriteCorvantaHasError(hasError);
  }

  testsupport::ScopedTimeZone Zone{"XST-2"};
  rtl::ScopedFormatSettings Locale{rtl::TFormatSettings::Invariant()};
  valmora_stub::Server Service;
  ui::RecordingUi Ui;
  ui::ScopedUi UiScope{Ui};
};

// Four free rooms of type 3, one of type 1 and one of type 5; type 5 has no
// room ID.
class AvailabilityUpdate : public ExchangeRequests {
 protected:
  void SetUp() override {
    ExchangeRequests::SetUp();
    Room("101", 1);
    for (const char* no : {"301", "302", "303", "304"}) Room(no, 3);
    Room("501", 5);
  }
};

TEST_F(AvailabilityUpdate, CapsAndClosesEachTypeByItsStopSaleLevel) {
  struct Case {
    int32_t maxAllocation, stopSale3;
    const char* type3;  // the value sent for type 3 on each day
  };
  // With MaxAllocation 0 the cap is the three offered room types.
  for (const Case& c : {Case{10, 2, "4"}, Case{10, 4, "0"}, Case{3, 2, "3"}, Case{0, 0, "3"}}) {
    SCOPED_TRACE(testing::Message() << c.maxAllocation << "/" << c.stopSale3);
    valmora::WriteMaxAllocation(c.maxAllocation);
    valmora::WriteStopSale(3, c.stopSale3);
    ASSERT_EQ(valmora::SendAvailabilityUpdate(true, Sep(6), Sep(8)), 1);
    EXPECT_EQ(Requests().back().Action(), "setAllotments");
    // By inventory row (type 1, then 3), then by day; type 5 sends nothing.
    EXPECT_EQ(LastItems(), (Items{{"SGL", "2016-09-06", "1"},
                                  {"SGL", "2016-09-07", "1"},
                                  {"SGL", "2016-09-08", "1"},
                                  {"STE", "2016-09-06", c.type3},
                                  {"STE", "2016-09-07", c.type3},
                                  {"STE", "2016-09-08", c.type3}}));
  }
}

TEST_F(AvailabilityUpdate, RunsOfFreeRoomsAndTheirDaysComeInInventoryOrder) {
  valmora::WriteMaxAllocation(10);
  lodgemark::THostReservation stay;  // one type-3 room taken on the 7th
  stay.RoomNumber = "302";
  stay.ArrivalDate = Sep(7);
  stay.DepartureDate = Sep(8);
  lodgemark::AddReservation(*DM->Reservation, stay);
  valmora::UpdateOccupancy(*DM, "302", true, Sep(7), Sep(8));
  ASSERT_EQ(valmora::SendAvailabilityUpdate(true, Sep(6), Sep(8)), 1);
  EXPECT_EQ(LastItems(), (Items{{"SGL", "2016-09-06", "1"},
                                {"SGL", "2016-09-07", "1"},
                                {"SGL", "2016-09-08", "1"},
                                {"STE", "2016-09-06", "4"},
                                {"STE", "2016-09-07", "3"},
                                {"STE", "2016-09-08", "4"}}));
}

TEST_F(AvailabilityUpdate, ARangeEndingTodayOrInThePastIsMovedToNowAndTheNextDay) {
  valmora::WriteMaxAllocation(10);
  valmora::WriteRoomId(1, "");
  struct Case {
    rtl::TDateTime start, end;
    std::vector<const char*> days;
  };
  for (const Case& c : {Case{Sep(1), Sep(3), {"2016-09-06", "2016-09-07"}},
                        Case{Sep(6, 0), Sep(6, 23, 59), {"2016-09-06", "2016-09-07"}},
                        Case{Sep(2), Sep(8), {"2016-09-06", "2016-09-07", "2016-09-08"}},
                        Case{Sep(7, 9), Sep(8), {"2016-09-07", "2016-09-08"}}}) {
    SCOPED_TRACE(rtl::DateTimeToUnix(c.start));
    ASSERT_EQ(valmora::SendAvailabilityUpdate(true, c.start, c.end), 1);
    Items expected;
    for (const char* day : c.days) expected.emplace_back("STE", day, "4");
    EXPECT_EQ(LastItems(), expected);
  }
}

// ---- The reply check -------------------------------------------------------------

TEST_F(ExchangeRequests, CheckResponseShowsAndStoresTheLastFaultAndReportsErrorElements) {
  struct Case {
    const char* name;
    const char* reply;
    bool silent;
    bool result;
    std::vector<ui::TaskMessage> messages;
    std::pair<std::string, bool> state;
  };
  const std::vector<Case> cases = {
      {"clean", "<valmora><ok/></valmora>", false, true, {}, {"", false}},
      {"faults in an envelope",
       "<Envelope><Body><Fault><faultstring> Expired </faultstring></Fault>"
       "<Fault><faultstring>Invalid login</faultstring></Fault></Body></Envelope>",
       false,
       false,
       {{"Error", ui::tiError, "Error", "Invalid login", "", "Close"}},
       {"Invalid login", true}},
      {"silent fault",
       "<r><faultstring>Invalid login</faultstring></r>",
       true,
       false,
       {},
       {"Invalid login", true}},
      {"error, Type first",
       "<r><Error Type=\"Validation\" Code=\"12\">Bad date</Error></r>",
       false,
       false,
       {{"", ui::tiError, "Error - Type Validation Code12", "Bad date", "", "Close"}},
       {"Error Validation 12: Bad date", true}},
      {"error, Code first",
       "<r><Error Code=\"12\" Type=\"Validation\">Bad date</Error></r>",
       false,
       false,
       {{"", ui::tiError, "Error - Type Validation Code12", "Bad date", "", "Close"}},
       {"Error Validation 12: Bad date", true}},
      // Type and Code are each the last one given; the text is the last element's.
      {"errors",
       "<r><Error Type=\"Auth\" Code=\"3\">a</Error><Error Code=\"7\">b</Error></r>",
       false,
       false,
       {{"", ui::tiError, "Error - Type Auth Code7", "b", "", "Close"}},
       {"Error Auth 7: b", true}},
      {"fault and error",
       "<r><faultstring>Down</faultstring><Error Type=\"T\" Code=\"1\">x</Error></r>",
       false,
       false,
       {{"Error", ui::tiError, "Error", "Down", "", "Close"},
        {"", ui::tiError, "Error - Type T Code1", "x", "", "Close"}},
       {"Down", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetErrorState("old", true);
    ModuleState().Silent = c.silent;
    Ui.TaskMessages.clear();
    net::XmlDocument reply;
    ASSERT_TRUE(reply.LoadXML(c.reply));
    EXPECT_EQ(valmora::CheckResponse(reply), c.result);
    EXPECT_EQ(Ui.TaskMessages, c.messages);
    EXPECT_EQ(ErrorState(), c.state);
  }
}

// ---- The retrieval ---------------------------------------------------------------

class BookingRetrieval : public ExchangeRequests {
 protected:
  void SetUp() override {
    ExchangeRequests::SetUp();
    Room("301", 3);
    Room("302", 3);
  }
  static BookingItem Booking(const std::string& id, int arrival) {
    BookingItem item;
    item.Id = id;
    item.Created = "2016-09-05";
    item.RoomId = "STE";
    item.Arrival = sys_days(2016y / 9 / arrival);
    item.Departure = sys_days(2016y / 9 / (arrival + 2));
    item.PriceTotal = "200";
    return item;
  }
  int32_t Reservations() {
    int32_t n = 0;
    vex::TVEXTable& t = *DM->tblGuestData;
    for (t.First(); !t.Eof(); t.Next()) ++n;
    return n;
  }
};

TEST_F(BookingRetrieval, SendsTheDatesAsGivenImportsTheReplyAndLogsTheExchange) {
  valmora::TModuleState& state = ModuleState();
  state.StoredCount = state.ErrorCount = state.ExistCount = state.CancelledCount = 7;
  Service.QueueReply(Reply::Bookings({Booking("VM-1", 1), Booking("VM-2", 3)}));
  // A past range is asked for as it stands.
  ASSERT_EQ(valmora::SendBookingRetrieval(true, Sep(1, 15), Sep(3)), 1);

  net::XmlDocument request;
  ASSERT_TRUE(request.LoadXML(Requests().back().Body));
  EXPECT_EQ(Requests().back().Action(), "getBookingsIncDetails");
  auto text = [&request](const char* name) {
    return valmora::ElementText(request.GetElementsByTagName(name).at(0));
  };
  EXPECT_EQ(text("login"), "agent");
  EXPECT_EQ(text("start_date"), "2016-09-01");
  EXPECT_EQ(text("end_date"), "2016-09-03");
  EXPECT_EQ(text("get_all"), "0");

  EXPECT_EQ(state.StoredCount, 2);
  EXPECT_EQ(state.ErrorCount + state.ExistCount + state.CancelledCount, 0);
  EXPECT_EQ(Reservations(), 2);
  EXPECT_TRUE(Ui.TaskMessages.empty());  // silent
  EXPECT_EQ(ReadFile(Temp("ReadRQ.xml")), Requests().back().Body);
  EXPECT_NE(ReadFile(Temp("ResRetriveRS.xml")).find("<id>VM-2</id>"), std::string::npos);
  const std::string log = Log();
  EXPECT_TRUE(
      log.starts_with("<--12:00:00 PM - UTC: 9/6/2016 10:00:00 AM-->\r\n"
                      "<--ReadRQ-->\r\n\r\n<?xml"))
      << log;
  EXPECT_NE(log.find("<--RetriveRS-->\r\n\r\n<?xml"), std::string::npos);
  EXPECT_NE(log.find("<id>VM-2</id>"), std::string::npos);
}

TEST_F(BookingRetrieval, AnInvalidLoginIsShownStoredAndLoggedButNotImported) {
  ModuleState().GuestDataRec.TravelBookingNo = "left over";
  SetErrorState("", false);
  Service.QueueReply(Reply::Fault("Invalid login"));
  EXPECT_EQ(valmora::SendBookingRetrieval(false, Sep(6), Sep(9)), 1);
  EXPECT_EQ(Ui.TaskMessages, (std::vector<ui::TaskMessage>{
                                 {"Error", ui::tiError, "Error", "Invalid login", "", "Close"}}));
  EXPECT_EQ(ErrorState(), (std::pair<std::string, bool>{"Invalid login", true}));
  EXPECT_TRUE(std::filesystem::exists(Temp("ReadRQ.xml")));
  EXPECT_NE(ReadFile(Temp("ResRetriveRS.xml")).find("Invalid login"), std::string::npos);
  EXPECT_TRUE(
      Log().ends_with("</soap:Envelope>\r\nRefused getBookingsIncDetails: Invalid login\r\n"))
      << Log();
  EXPECT_EQ(ModuleState().LastExchangeFailure, "Invalid login");
  EXPECT_EQ(ModuleState().StoredCount, 0);
  EXPECT_EQ(ModuleState().GuestDataRec.TravelBookingNo, "");
  EXPECT_EQ(Reservations(), 0);
}

TEST_F(BookingRetrieval, ABookingOfSeveralRoomsGetsOneAndTheClerkIsToldOfTheOthers) {
  BookingItem three = Booking("VM-3", 7);
  three.RoomsCount = 3;
  Service.QueueReply(Reply::Bookings({three, Booking("VM-4", 7)}));
  ASSERT_EQ(valmora::SendBookingRetrieval(false, Sep(6), Sep(9)), 1);
  EXPECT_EQ(Reservations(), 2);
  const std::string note =
      "Booking no - VM-3: 3 rooms asked for, room 301 booked; the other 2 to be assigned by hand";
  ASSERT_EQ(Ui.TaskMessages.size(), 1u);
  EXPECT_EQ(Ui.TaskMessages[0].Content, "2 - new reservations recorded\n" + note);
  const std::string tagged = "\r\n<--ImportNotes-->\r\n\r\n" + note + "\r\n";
  EXPECT_TRUE(Log().ends_with(tagged)) << Log();

  // The next retrieval starts without notes.
  Ui.TaskMessages.clear();
  Service.QueueReply(Reply::Bookings({Booking("VM-5", 20)}));
  ASSERT_EQ(valmora::SendBookingRetrieval(false, Sep(6), Sep(9)), 1);
  ASSERT_EQ(Ui.TaskMessages.size(), 1u);
  EXPECT_EQ(Ui.TaskMessages[0].Content, "1 - new reservations recorded");
  const std::string log = Log();
  EXPECT_EQ(log.find("<--ImportNotes-->"), log.rfind("<--ImportNotes-->"));
  EXPECT_FALSE(log.ends_with(tagged));
}

// A silent retrieval shows nothing: every refusal, a cancellation of a
// booking the hotel does not have and a guest name changed to fit leave
// their line, with the booking's number, in the day's log.
TEST_F(BookingRetrieval, ASilentRetrievalLogsEveryRefusalAndChangedName) {
  BookingItem unmapped = Booking("VM-1", 7);
  unmapped.RoomId = "DBL";
  BookingItem unknown = Booking("VM-2", 7);
  unknown.Status = "cancelled";
  BookingItem backwards = Booking("VM-3", 7);
  backwards.Departure = sys_days(2016y / 9 / 6);
  BookingItem renamed = Booking("VM-4", 7);
  renamed.LastName = std::string(120, 'N');
  Service.QueueReply(Reply::Bookings({unmapped, unknown, backwards, renamed}));
  ASSERT_EQ(valmora::SendBookingRetrieval(true, Sep(6), Sep(9)), 1);
  EXPECT_TRUE(Ui.TaskMessages.empty());
  EXPECT_EQ(Reservations(), 1);
  const std::string log = Log();
  for (const char* line :
       {"Booking no - VM-1 was refused: its room ID \"DBL\" is mapped to no room type\r\n",
        "Booking no - VM-2 is a cancellation of a booking the hotel does not have: nothing "
        "stored\r\n",
        "Booking no - VM-3 was refused: its departure (9/6/2016) is not after its arrival "
        "(9/7/2016)\r\n",
        "Booking no - VM-4 has a guest's FamilyName of 120 characters: stored cut to its first "
        "100\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(BookingRetrieval, AnErrorPageUnderAFailingStatusIsAFailedExchangeThatTouchesNoTable) {
  // The outcomes of the last import, which the host may still read.
  Service.QueueReply(Reply::Bookings({Booking("VM-1", 7)}));
  ASSERT_EQ(valmora::SendBookingRetrieval(true, Sep(6), Sep(9)), 1);
  ASSERT_EQ(DM->tblOtaResponse->RecordCount(), 1);
  const std::string log = Log();
  SetErrorState("old", true);

  Service.QueueReply(
      Reply::Html("<html><body><h1>500 Internal Server Error</h1></body></html>", 500));
  EXPECT_EQ(valmora::SendBookingRetrieval(false, Sep(6), Sep(9)), 0);
  const std::string cause =
      "The service answered with an error (HTTP status 500) instead of a reply";
  // The failure, and no "No reservations".
  ASSERT_EQ(Ui.TaskMessages.size(), 1u);
  EXPECT_EQ(Ui.TaskMessages[0].Content, cause);
  EXPECT_EQ(DM->tblOtaResponse->RecordCount(), 1);
  EXPECT_EQ(Reservations(), 1);
  EXPECT_EQ(Log(), log +
                       "<--12:00:00 PM - UTC: 9/6/2016 10:00:00 AM-->\r\n"
                       "Failed getBookingsIncDetails: " +
                       cause + "\r\n");
  EXPECT_EQ(ErrorState(), std::make_pair(std::string(cause), true));
  EXPECT_FALSE(std::filesystem::exists(Temp("ResRetriveRS.xml")));
}

// Two workstations on one Documents folder write the same copies: one whose
// copy another exchange is writing waits for it, and a retrieval whose reply
// copy cannot be kept at all still stores its bookings (the service counts
// them delivered), the day's log saying what became of the copy.
TEST_F(BookingRetrieval, ACopyBeingWrittenIsWaitedForAndOneNotKeptLosesNoBooking) {
  // Each copy held by another writer for a while: the request's from before
  // the call, the reply's from once the request is at the service.
  auto holdFor = [](const std::string& path, milliseconds time) {
    auto file = std::make_shared<os::File>();
    EXPECT_TRUE(
        file->Open(path, os::Access::Write, os::Share::DenyWrite, os::Disposition::CreateAlways));
    return std::thread([file, time] {
      std::this_thread::sleep_for(time);
      file->Close();
    });
  };
  std::thread requestHolder = holdFor(Temp("ReadRQ.xml"), milliseconds(300));
  Service.QueueReply(Reply::Bookings({Booking("VM-1", 7)}).After(milliseconds(200)));
  std::thread replyHolder([&] {
    for (int i = 0; i < 1000 && Requests().empty(); ++i) std::this_thread::sleep_for(1ms);
    holdFor(Temp("ResRetriveRS.xml"), milliseconds(600)).join();
  });
  EXPECT_EQ(valmora::SendBookingRetrieval(true, Sep(6), Sep(9)), 1);
  requestHolder.join();
  replyHolder.join();
  EXPECT_EQ(Reservations(), 1);
  EXPECT_EQ(ReadFile(Temp("ReadRQ.xml")), Requests().back().Body);
  EXPECT_NE(ReadFile(Temp("ResRetriveRS.xml")).find("<id>VM-1</id>"), std::string::npos);

  // A copy that cannot be written: a folder stands in its place.
  std::filesystem::remove(Temp("ResRetriveRS.xml"));
  std::filesystem::create_directories(Temp("ResRetriveRS.xml") + "/kept");
  Service.QueueReply(Reply::Bookings({Booking("VM-2", 12)}));
  EXPECT_EQ(valmora::SendBookingRetrieval(true, Sep(6), Sep(9)), 1);
  EXPECT_EQ(Reservations(), 2);
  const std::string log = Log();
  EXPECT_NE(log.find("<--ImportNotes-->\r\n\r\nThe reply's copy could not be kept: Cannot "
                     "create file \"" +
                     Temp("ResRetriveRS.xml") + "\""),
            std::string::npos)
      << log;
}

// Another workstation's older plug-in keeps the day's log open, denying
// writes, for its whole exchange, which a slow service stretches beyond the
// retrieval's wait for the log: the bookings are stored by then, so the
// retrieval is no failure (a clerk told so would enter them by hand); the
// entry it could not write is told unless silent.
TEST_F(BookingRetrieval, ADaysLogHeldLongAfterTheImportFailsNoStoredBooking) {
  testsupport::FakeClockScope clock;
  std::ofstream(Dir / "Reservation/OTA/OTA06Sep.log").put('\n');
  os::File held;
  ASSERT_TRUE(
      held.Open(Dir / "Reservation/OTA/OTA06Sep.log", os::Access::Read, os::Share::DenyWrite));
  SetErrorState("", false);
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "shown");
    Ui.TaskMessages.clear();
    Service.QueueReply(Reply::Bookings({Booking(silent ? "VM-1" : "VM-2", silent ? 6 : 10)}));
    EXPECT_EQ(valmora::SendBookingRetrieval(silent, Sep(6), Sep(12)), 1);
    EXPECT_EQ(ModuleState().StoredCount, 1);
    EXPECT_EQ(ModuleState().LastExchangeFailure, "");
    EXPECT_EQ(ErrorState(), (std::pair<std::string, bool>{"", false}));
    std::vector<std::string> told;
    for (const ui::TaskMessage& m : Ui.TaskMessages)
      if (m.Icon == ui::tiError) told.push_back(m.Content);
    EXPECT_EQ(told.size(), silent ? 0u : 1u);
    if (!told.empty()) {
      EXPECT_EQ(told[0].rfind("The retrieval's entry could not be written to the day's log: "
                              "Cannot open file \"" +
                                  std::string(Dir / "Reservation/OTA/OTA06Sep.log") + "\"",
                              0),
                0u)
          << told[0];
    }
  }
  EXPECT_EQ(Reservations(), 2);
  held.Close();
}

// The reply check writes the error state into the settings once the reply is
// in: a settings file that takes no write then (another program's, a full
// disk) must not turn an exchange the service has carried out into a failed
// one. The retrieval's bookings, which the service counts delivered, are
// stored; every exchange returns 1 and its log says the state was not kept.
TEST_F(BookingRetrieval, ASettingsFileThatTakesNoWriteAfterTheReplyLosesNothing) {
  valmora::WriteMaxAllocation(10);
  const std::string unkept =
      "The error state could not be written: Failed to set data for 'CorvantaErrorMsg': Failed "
      "to write to the registry";
  Service.QueueReply(Reply::Bookings({Booking("VM-1", 7)}));
  Store->SetFailWrites(true);
  EXPECT_EQ(valmora::SendBookingRetrieval(true, Sep(6), Sep(9)), 1);
  Store->SetFailWrites(false);
  EXPECT_EQ(Reservations(), 1);
  EXPECT_EQ(ModuleState().StoredCount, 1);
  EXPECT_NE(Log().find("<--ImportNotes-->\r\n\r\n" + unkept), std::string::npos) << Log();

  // The other two exchanges, accepted and refused: the service has their
  // items either way, and a refusal is still told as one.
  for (const bool refused : {false, true}) {
    for (const bool rates : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << (rates ? "rates" : "availability") << (refused ? " refused" : ""));
      std::filesystem::remove(Dir / "Reservation/OTA/OTA06Sep.log");
      if (refused) Service.QueueReply(Reply::Fault("Invalid login"));
      Store->SetFailWrites(true);
      EXPECT_EQ(rates ? valmora::SendRateUpdate(Sep(6), Sep(8))
                      : valmora::SendAvailabilityUpdate(true, Sep(6), Sep(8)),
                1);
      Store->SetFailWrites(false);
      EXPECT_NE(Log().find(unkept), std::string::npos) << Log();
      EXPECT_EQ(Log().find("Refused") != std::string::npos, refused) << Log();
      EXPECT_EQ(ModuleState().LastExchangeFailure.empty(), !refused);
    }
  }
}

// ---- The day's log and failed exchanges -----------------------------------------

TEST_F(ExchangeRequests, ARefusedAvailabilityUpdateIsLoggedInFullAfterTheDaysEarlierExchange) {
  Room("301", 3);
  valmora::WriteMaxAllocation(5);
  ASSERT_EQ(valmora::SendAvailabilityUpdate(true, Sep(6), Sep(7)), 1);
  const std::string first = Log();
  SetClock(Sep(6, 0));  // 02:00 local on the same day; UTC at exactly midnight
  Service.QueueReply(Reply::Fault("Invalid login"));
  ASSERT_EQ(valmora::SendAvailabilityUpdate(false, Sep(6), Sep(7)), 1);
  EXPECT_EQ(ErrorState(), (std::pair<std::string, bool>{"Invalid login", true}));
  EXPECT_EQ(Ui.TaskMessages.size(), 1u);

  const std::string log = Log();
  ASSERT_TRUE(log.starts_with(first));
  const std::string second = log.substr(first.size());
  net::XmlDocument request;
  ASSERT_TRUE(request.LoadXML(Requests().back().Body));
  net::XmlDocument reply;
  ASSERT_TRUE(reply.LoadXML(ReadFile(Temp("AvailNotifRS.xml"))));
  auto crlf = [](std::string text) {
    std::string out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out + "\r\n";
  };
  EXPECT_EQ(second, "<--2:00:00 AM - UTC: 9/6/2016-->\r\n<--AvailNotifRQ-->\r\n\r\n" +
                        crlf(request.FormattedXml()) + "<--AvailNotifRS-->\r\n\r\n" +
                        crlf(reply.FormattedXml()) + "Refused setAllotments: Invalid login\r\n");
  EXPECT_NE(second.find("<faultstring>Invalid login</faultstring>\r\n"), std::string::npos);
  EXPECT_NE(second.find("\r\n    <item>\r\n"), std::string::npos);
  // Every line of both entries ends in CR LF.
  for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1))
    ASSERT_EQ(log[at - 1], '\r') << at;
}

// Every way an exchange can fail gives 0 and names its cause: in the message
// (unless silent), in one line of the day's log, and in the error state. The
// previous reply's copy is gone, so nothing passes for this exchange's reply.
TEST_F(ExchangeRequests, AFailedExchangeNamesItsCauseInTheMessageTheLogAndTheErrorState) {
  Room("301", 3);
  valmora::SetExchangeTimeouts({milliseconds(1000), milliseconds(300)});
  struct Case {
    const char* name;
    std::optional<Reply> reply;  // none: nothing listens at the address
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"unreachable", std::nullopt, "The service cannot be reached. "},
      {"time-out", Reply::Xml("<late/>").After(seconds(3)), "The service did not answer in time. "},
      {"closed", Reply::Closed(), "The connection broke before the service's reply was complete. "},
      {"401 with a page", Reply::Html("<html><body>Log in<br></body></html>", 401),
       "The service refused the login or vendor ID (HTTP status 401). Check them in the settings"},
      {"500, empty", Reply::Empty(500),
       "The service answered with an error (HTTP status 500) instead of a reply"},
      {"xml without a fault, status 503",
       Reply::Xml("<valmora><status>maintenance</status></valmora>", 503),
       "The service answered with an error (HTTP status 503) instead of a reply"},
      {"malformed", Reply::Xml("<valmora><status>ok</valmora>"),
       "The service's reply is not an XML document ("},
      {"truncated", Reply::Xml("<valmora><status>ok</status"),
       "The service's reply is not an XML document ("},
      {"empty", Reply::Empty(), "The service sent an empty reply"}};
  for (const bool silent : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (silent ? ", silent" : ""));
      std::filesystem::remove(Dir / "Reservation/OTA/OTA06Sep.log");
      std::ofstream(Temp("AvailNotifRS.xml")) << "<valmora><status>ok</status></valmora>";
      SetErrorState("old", false);
      Ui.TaskMessages.clear();
      // A service of its own for each case: one that waits with its answer
      // would hold up the next case's.
      std::optional<valmora_stub::Server> service;
      if (c.reply) {
        service.emplace();
        service->QueueReply(*c.reply);
      }
      valmora::WriteServiceUrl(service ? service->Url() : "http://127.0.0.1:1/");
      EXPECT_EQ(valmora::SendAvailabilityUpdate(silent, Sep(6), Sep(7)), 0);
      const std::string cause = ModuleState().LastExchangeFailure;
      EXPECT_EQ(cause.rfind(c.cause, 0), 0u) << cause;
      if (silent) {
        EXPECT_TRUE(Ui.TaskMessages.empty());
      } else {
        ASSERT_EQ(Ui.TaskMessages.size(), 1u);
        EXPECT_EQ(Ui.TaskMessages[0].Icon, ui::tiError);
        EXPECT_EQ(Ui.TaskMessages[0].Content, cause);
      }
      EXPECT_EQ(Log(), "<--12:00:00 PM - UTC: 9/6/2016 10:00:00 AM-->\r\nFailed setAllotments: " +
                           cause + "\r\n");
      EXPECT_EQ(ErrorState(), std::make_pair(cause, true));
      EXPECT_TRUE(std::filesystem::exists(Temp("AvailNotifRQ.xml")));
      EXPECT_FALSE(std::filesystem::exists(Temp("AvailNotifRS.xml")));
    }
  }
}

// A locale whose abbreviated month names end in a dot (French "déc.") gives
// the day's log one dot before its extension, not two.
TEST_F(ExchangeRequests, AMonthNameEndingInADotGivesTheLogNameOneDot) {
  rtl::TFormatSettings french = rtl::TFormatSettings::Invariant();
  french.ShortMonthNames[11] =
      "d\xE9"
      "c.";
  rtl::ScopedFormatSettings scope(french);
  const std::string path = valmora::ExchangeLogPath(rtl::EncodeDate(2026, 12, 13));
  EXPECT_TRUE(
      path.ends_with("/Reservation/OTA/OTA13d\xC3\xA9"
                     "c.log"))
      << path;
}

TEST_F(ExchangeRequests, MissingFoldersFailTheExchangeOrTheRequest) {
  Room("301", 3);
  std::filesystem::remove_all(Dir / "Reservation/Temp");
  EXPECT_EQ(valmora::SendAvailabilityUpdate(true, Sep(6), Sep(7)), 0);
  EXPECT_TRUE(Requests().empty());
  EXPECT_NE(Log().find("\r\nFailed setAllotments: The exchange failed: "), std::string::npos)
      << Log();
  // Without its folder the day's log cannot be opened: the request does not start.
  std::filesystem::remove_all(Dir / "Reservation/OTA");
  EXPECT_THROW(valmora::SendBookingRetrieval(true, Sep(6), Sep(7)), rtl::EOSError);
  EXPECT_TRUE(Requests().empty());
}

// ---- The rate update -------------------------------------------------------------

TEST_F(ExchangeRequests, RatesGoOncePerTypeAndDayWithTheLocalesSeparator) {
  Room("101", 1);
  Room("102", 1);
  Room("301", 3);
  Room("501", 5);
  Room("1701", 17);
  Room("1801", 18);
  valmora::WriteRoomId(3, "");
  valmora::WriteRoomId(5, "DBL");
  valmora::TModuleState& state = ModuleState();
  state.Rates[0] = rtl::Currency::FromRaw(995000);  // 99.5
  state.Rates[2] = rtl::Currency::FromRaw(1200000);
  state.Rates[4] = rtl::Currency::FromRaw(800000);
  state.UpdateRate[0] = state.UpdateRate[2] = true;  // type 5 is not updated
  rtl::TFormatSettings comma = rtl::TFormatSettings::Invariant();
  comma.DecimalSeparator = ',';
  comma.ThousandSeparator = '.';
  rtl::ScopedFormatSettings commaLocale(comma);
  // From 10:00 today to midnight three days on: two whole days, three days sent.
  ASSERT_EQ(valmora::SendRateUpdate(Sep(6, 10), Sep(9)), 1);
  EXPECT_EQ(Requests().back().Action(), "setRates");
  EXPECT_EQ(LastItems(), (Items{{"SGL", "2016-09-06", "99,5"},
                                {"SGL", "2016-09-07", "99,5"},
                                {"SGL", "2016-09-08", "99,5"},
                                {"", "2016-09-06", "120"},
                                {"", "2016-09-07", "120"},
                                {"", "2016-09-08", "120"}}));
  EXPECT_EQ(ReadFile(Temp("RateAmountNotifRQ.xml")), Requests().back().Body);
  EXPECT_TRUE(std::filesystem::exists(Temp("RateAmountNotifRS.xml")));
  const std::string log = Log();
  EXPECT_NE(log.find("-->\r\n<--RateAmountNotiRQ-->\r\n\r\n<?xml"), std::string::npos);
  EXPECT_NE(log.find("\r\n<--RateAmountNotifRS-->\r\n\r\n<?xml"), std::string::npos);
}

}  // namespace
