// The booking import over a database of the host's schema: new, known,
// modified and cancelled bookings, the refusals with their outcome rows, the
// counters and messages, a failure part-way through a reply, and a model run
// over generated replies.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HostDatabaseFixture.h"
#include "OtaGfgIni.h"
#include "ValmoraFastPaths.h"
#include "ValmoraMessages.h"
#include "ValmoraStub.h"
#include "components/VEXDatabase.h"
#include "components/VEXSession.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "net/XmlDocument.h"
#include "os/Clock.h"
#include "rtl/DateText.h"
#include "rtl/DateTime.h"
#include "rtl/FastPath.h"
#include "support/FakeClock.h"
#include "support/FastPathTwin.h"
#include "ui/RecordingUi.h"

namespace {

using namespace std::chrono;
using lodgemark::THostReservation;
using lodgemark::THostRoom;
using valmora::ModuleState;
using valmora_stub::BookingItem;

rtl::TDateTime Sep(int day) { return rtl::EncodeDate(2016, 9, day); }
sys_days SepDay(int day) { return sys_days(2016y / 9 / day); }

// A new booking of 2016 for room ID RoomId from September Arrival to Departure.
BookingItem Booking(const std::string& id, const std::string& roomId, int arrival, int departure) {
  BookingItem item;
  item.Id = id;
  item.Created = "1473120000";  // 2016-09-06
  item.RoomId = roomId;
  item.Arrival = SepDay(arrival);
  item.Departure = SepDay(departure);
  item.PriceTotal = "300";
  item.FirstName = "Ada";
  item.LastName = "Lindqvist";
  return item;
}

// One row of Occupancy: RoomsOccupied, then Type1Occupied .. Type16Occupied.
using NightCounts = std::array<int32_t, 17>;

class BookingImport : public HostDatabaseFixture {
 protected:
  void SetUp() override {
    HostDatabaseFixture::SetUp();
    Open();
    valmora::TModuleState& state = ModuleState();
    state.DM = DM.get();
    state.rsError = "Error";
    state.rsClose = "Close";
    state.rsInformation = "Information";
    state.rsNoreservation = "No reservation";
    state.rsNoNewReservation = "No new reservations";
    state.rsNewReservation = "New reservation";
    state.rsNewReservRecorded = "new reservations recorded";
    state.rsBookingNo = "Booking no";
    state.rsExist = "known";
    state.rsCancelled = "cancelled";
    valmora::WriteRoomId(1, "SGL");
    valmora::WriteRoomId(3, "STE");
    HostKey("Preference").WriteInteger("LastAutoGenNo", 41);
    HostKey("Preference").WriteFloat("DefaultArrival", kDefaultArrival);
    Room("101", 1, "A101");
    Room("301", 3, "C301");
    Room("302", 3, "C302");
  }
  void TearDown() override {
    ModuleState().DM = nullptr;
    HostDatabaseFixture::TearDown();
  }

  void Room(const std::string& no, int32_t type, const std::string& sortNo,
            const std::string& calOccupancy = "Y") {
    THostRoom room;
    room.RoomNo = no;
    room.RoomType = type;
    room.RoomSortNo = sortNo;
    room.CalOccupancy = calOccupancy;
    lodgemark::AddRoom(*DM->Reservation, room);
  }

  // A retrieval's import of a reply holding `xml`, the counters and records
  // reset first as the retrieval resets them.
  void ImportXml(const std::string& xml) {
    valmora::TModuleState& state = ModuleState();
    state.StoredCount = state.ErrorCount = state.ExistCount = state.CancelledCount = 0;
    state.ImportNotes.clear();
    valmora::ClearGuestRecords();
    net::XmlDocument reply;
    ASSERT_TRUE(reply.LoadXML(xml)) << reply.ParseError();
    Ui.TaskMessages.clear();
    valmora::ProcessBookingItems(reply);
  }
  void Import(const std::vector<BookingItem>& items) {
    ImportXml(valmora_stub::BookingReplyXml(items));
  }

  // {StoredCount, ErrorCount, ExistCount, CancelledCount}
  static std::array<int32_t, 4> Counters() {
    const valmora::TModuleState& s = ModuleState();
    return {s.StoredCount, s.ErrorCount, s.ExistCount, s.CancelledCount};
  }

  static int32_t Count(vex::TVEXTable& table) {
    int32_t n = 0;
    for (table.First(); !table.Eof(); table.Next()) ++n;
    return n;
  }

  std::map<int64_t, NightCounts> Occupancy() {
    std::map<int64_t, NightCounts> rows;
    vex::TVEXTable& t = *DM->tblOccupancy;
    for (t.First(); !t.Eof(); t.Next()) {
      NightCounts counts{};
      counts[0] = t.FieldByName("RoomsOccupied")->AsInteger();
      for (int k = 1; k <= 16; ++k)
        counts[static_cast<size_t>(k)] =
            t.FieldByName("Type" + std::to_string(k) + "Occupied")->AsInteger();
      rows[valmora::CalendarDay(t.FieldByName("OccDate")->AsDateTime())] = counts;
    }
    return rows;
  }
  // The night counts a stay of one room of `type` on these days gives.
  static std::map<int64_t, NightCounts> Nights(int type, std::vector<int> days) {
    std::map<int64_t, NightCounts> rows;
    for (int day : days) {
      NightCounts& counts = rows[valmora::CalendarDay(Sep(day))];
      counts[0] += 1;
      counts[static_cast<size_t>(type)] += 1;
    }
    return rows;
  }

  // The outcome rows: BookingNo -> {Valid, GuestID}.
  std::map<std::string, std::pair<int32_t, std::string>> Outcomes() {
    std::map<std::string, std::pair<int32_t, std::string>> rows;
    vex::TVEXTable& t = *DM->tblOtaResponse;
    for (t.First(); !t.Eof(); t.Next())
      rows[t.FieldByName("BookingNo")->AsString()] = {t.FieldByName("Valid")->AsInteger(),
                                                      t.FieldByName("GuestID")->AsString()};
    return rows;
  }

  // Puts GuestData on the reservation of booking number `id`.
  vex::TVEXTable& Reservation(const std::string& id) {
    vex::TVEXTable& t = *DM->tblGuestData;
    EXPECT_TRUE(t.Locate("TravelBookingNo", rtl::Variant(id), {})) << id;
    return t;
  }
  std::string Field(vex::TVEXTable& t, const char* name) { return t.FieldByName(name)->AsString(); }

  static constexpr double kDefaultArrival = 14.0 / 24;
  ui::RecordingUi Ui;
  ui::ScopedUi UiScope{Ui};
};

TEST_F(BookingImport, ANewBookingIsStoredInFullWithTheNextFreeGuestCode) {
  lodgemark::AddGuest(*DM->Reservation, "000042");
  lodgemark::AddGuest(*DM->Reservation, "000043");
  // Room 301 is taken for the stay, 302 is free.
  THostReservation taken;
  taken.RoomNumber = "301";
  taken.ArrivalDate = Sep(5);
  taken.DepartureDate = Sep(8);
  lodgemark::AddReservation(*DM->Reservation, taken);

  BookingItem item = Booking("VM-1", "STE", 6, 9);
  item.ChannelName = "Direct";
  item.Adults = 2;
  item.Children = 1;
  item.Comments = "Quiet room";
  item.Email = "ada@example.org";
  item.Phone = "+1 555 0100";
  item.Address = "1 Harbour Road";
  Import({item});  // a reply of one item is imported

  EXPECT_EQ(Counters(), (std::array<int32_t, 4>{1, 0, 0, 0}));
  vex::TVEXTable& guests = *DM->tblGuestName;
  ASSERT_EQ(Count(guests), 3);
  ASSERT_TRUE(guests.Locate("GuestCode", rtl::Variant("000044"), {}));
  EXPECT_EQ(Field(guests, "GivenName"), "Ada");
  EXPECT_EQ(Field(guests, "FamilyName"), "Lindqvist");
  EXPECT_EQ(Field(guests, "Address1"), "1 Harbour Road");
  EXPECT_EQ(Field(guests, "PhoneNumber"), "+1 555 0100");
  EXPECT_EQ(Field(guests, "Email"), "ada@example.org");
  for (const char* empty : {"CompName", "Address2", "City", "State", "PostCode", "Country"})
    EXPECT_EQ(Field(guests, empty), "") << empty;

  vex::TVEXTable& r = Reservation("VM-1");
  EXPECT_EQ(Field(r, "GuestCode"), "000044");
  EXPECT_EQ(r.FieldByName("BookingDate")->AsDateTime(), Sep(6));
  EXPECT_EQ(r.FieldByName("ArrivalDate")->AsDateTime(), Sep(6));
  EXPECT_EQ(r.FieldByName("DepartureDate")->AsDateTime(), Sep(9));
  EXPECT_EQ(Field(r, "RoomNumber"), "302");
  EXPECT_EQ(Field(r, "RoomSortNo"), "C302");
  EXPECT_EQ(Field(r, "TravelAgent"), "Direct");
  EXPECT_EQ(r.FieldByName("RoomRateQuoted")->AsCurrency().Raw, 100 * 10000);
  EXPECT_TRUE(r.FieldByName("InclGST")->AsBoolean());
  EXPECT_EQ(r.FieldByName("Gurantee")->AsInteger(), 9);
  EXPECT_EQ(r.FieldByName("NumberAdults")->AsInteger(), 2);
  EXPECT_EQ(r.FieldByName("NumberChildren")->AsInteger(), 1);
  EXPECT_NEAR(r.FieldByName("Arrivaltime")->AsDateTime(), kDefaultArrival, 1e-8);
  EXPECT_EQ(Field(r, "TariffCode"), "STANDARD");
  EXPECT_TRUE(r.FieldByName("LockRoomRate")->AsBoolean());
  EXPECT_EQ(Field(r, "SpecRequirements"), "Quiet room");
  EXPECT_EQ(r.FieldByName("NoNights")->AsInteger(), 3);
  EXPECT_FALSE(r.FieldByName("Cancelled")->AsBoolean());
  const std::string guestId = Field(r, "GuestID");

  EXPECT_EQ(Occupancy(), Nights(3, {6, 7, 8}));
  EXPECT_EQ(Outcomes(), (std::map<std::string, std::pair<int32_t, std::string>>{
                            {"VM-1", {valmora::OutcomeWritten, guestId}}}));
  vex::TVEXTable& ota = *DM->tblOtaResponse;
  ota.First();
  for (const char* empty : {"TravelID", "ResIDType", "ResIDValue"})
    EXPECT_EQ(Field(ota, empty), "") << empty;

  ASSERT_EQ(Ui.TaskMessages.size(), 1u);
  EXPECT_EQ(Ui.TaskMessages[0],
            (ui::TaskMessage{"Information", ui::tiInformation, "New reservation",
                             "1 - new reservations recorded", "Booking no - VM-1\n\r", "Close"}));
}

// Twin test of design note 1 of ValmoraMessages.h: the rooms of every type
// read at once give each type's rooms in the order the query per type gives
// them. The rooms' places in the table are not their order of adding (some
// are deleted and their places taken again), one has no type; each run's
// bookings all stay on the same nights, so that each takes the next free
// room of its type and the rooms given show the order.
TEST_F(BookingImport, RoomsReadAtOnceAreTheRoomsEachTypesQueryGives) {
  for (int i = 0; i < 24; ++i) Room("R" + std::to_string(i), i % 3 == 0 ? 1 : 3, "S");
  vex::TVEXTable& rooms = *DM->tblRoomType;
  for (const char* gone : {"R2", "R3", "R9", "R14", "R15"}) {
    ASSERT_TRUE(rooms.Locate("RoomNo", rtl::Variant(std::string(gone)), {})) << gone;
    rooms.Delete();
  }
  for (int i = 30; i < 36; ++i) Room("R" + std::to_string(i), i % 2 == 0 ? 1 : 3, "S");
  THostRoom untyped;
  untyped.RoomNo = "N1";
  untyped.RoomType = std::nullopt;
  lodgemark::AddRoom(*DM->Reservation, untyped);
  // The rooms given to the bookings of one run, in the bookings' order.
  const auto run = [&](int month, const std::string& prefix) {
    std::vector<BookingItem> items;
    for (int i = 0; i < 14; ++i) {
      BookingItem item = Booking(prefix + std::to_string(i), i % 2 == 0 ? "SGL" : "STE", 10, 12);
      item.Arrival = sys_days(2016y / month / 10);
      item.Departure = sys_days(2016y / month / 12);
      items.push_back(item);
    }
    Import(items);
    EXPECT_EQ(Counters(), (std::array<int32_t, 4>{14, 0, 0, 0}));
    std::vector<std::string> given;
    for (int i = 0; i < 14; ++i) {
      EXPECT_TRUE(DM->tblGuestData->Locate("TravelBookingNo",
                                           rtl::Variant(prefix + std::to_string(i)), {}));
      given.push_back(DM->tblGuestData->FieldByName("RoomNumber")->AsString());
    }
    return given;
  };
  std::vector<std::string> atOnce, perType;
  {
    const rtl::FastPathScope scope(valmora::fastpath::RoomsReadAtOnce, true);
    atOnce = run(10, "A");
    EXPECT_TRUE(testsupport::Took(scope));
  }
  {
    const rtl::FastPathScope scope(valmora::fastpath::RoomsReadAtOnce, false);
    perType = run(11, "B");
  }
  EXPECT_EQ(atOnce, perType);
  // The fixture's own rooms come first, then the rest as the table holds them.
  EXPECT_EQ(std::vector<std::string>(perType.begin(), perType.begin() + 4),
            (std::vector<std::string>{"101", "301", "R0", "302"}));
}

TEST_F(BookingImport, RefusedBookingsLeaveOnlyTheirOutcomeRowAndCountAsErrors) {
  THostReservation taken;  // the only type-1 room is taken from the 10th to the 20th
  taken.RoomNumber = "101";
  taken.ArrivalDate = Sep(10);
  taken.DepartureDate = Sep(20);
  lodgemark::AddReservation(*DM->Reservation, taken);

  // Type 4 is mapped but has no rooms.
  valmora::WriteRoomId(4, "QUAD");
  struct Case {
    const char* name;
    BookingItem item;
    int32_t valid;  // -1: no outcome row
    int32_t errors;
    const char* listed;  // the summary's line after the booking number
    const char* why;     // the day's log's line after "<number> was refused: "
  };
  BookingItem sameDay = Booking("VM-4", "STE", 6, 6);
  BookingItem backwards = Booking("VM-5", "STE", 9, 6);
  BookingItem noEnd = Booking("VM-6", "STE", 6, 9);
  noEnd.Departure.reset();
  BookingItem noId = Booking("", "STE", 6, 9);
  BookingItem noRoomId = Booking("VM-7", "", 6, 9);
  const std::vector<Case> cases = {
      {"unmapped room ID", Booking("VM-2", "DBL", 6, 9), valmora::OutcomeRoomIdUnmapped, 1,
       " - refused: its room ID is mapped to no room type",
       "its room ID \"DBL\" is mapped to no room type"},
      {"no room ID", noRoomId, valmora::OutcomeRoomIdUnmapped, 1,
       " - refused: its room ID is mapped to no room type",
       "its room ID \"\" is mapped to no room type"},
      {"a type without rooms", Booking("VM-8", "QUAD", 6, 9), valmora::OutcomeNoFreeRoom, 1,
       " - refused: no room of its type is free", "room type 4 has no rooms"},
      {"no free room", Booking("VM-3", "SGL", 12, 14), valmora::OutcomeNoFreeRoom, 1,
       " - refused: no room of its type is free",
       "no room of type 1 is free from 09/12/2016 to 09/14/2016"},
      {"same day", sameDay, valmora::OutcomeWritten, 1, " - refused: its stay has no night",
       "its departure (09/06/2016) is not after its arrival (09/06/2016)"},
      {"departure before arrival", backwards, valmora::OutcomeWritten, 1,
       " - refused: its stay has no night",
       "its departure (09/06/2016) is not after its arrival (09/09/2016)"},
      {"no end_date", noEnd, valmora::OutcomeWritten, 1, " - refused: its stay has no night",
       "its departure (12/30/1899) is not after its arrival (09/06/2016)"},
      {"no id", noId, -1, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Import({c.item});
    EXPECT_EQ(Counters(), (std::array<int32_t, 4>{0, c.errors, 0, 0}));
    EXPECT_EQ(Count(*DM->tblGuestName), 0);
    EXPECT_EQ(Count(*DM->tblGuestData), 1);
    EXPECT_TRUE(Occupancy().empty());
    ASSERT_EQ(Ui.TaskMessages.size(), 1u);
    if (c.valid < 0) {
      EXPECT_TRUE(Outcomes().empty());
      EXPECT_EQ(Ui.TaskMessages[0].ExpandedText, "");
      EXPECT_TRUE(ModuleState().ImportNotes.empty());
    } else {
      // The reason goes to the day's log (the retrieval logs the notes).
      EXPECT_EQ(ModuleState().ImportNotes,
                std::vector<std::string>{"Booking no - " + c.item.Id + " was refused: " + c.why});
      EXPECT_EQ(Ui.TaskMessages[0].ExpandedText, "Booking no - " + c.item.Id + c.listed + "\n\r");
      EXPECT_EQ(
          Outcomes(),
          (std::map<std::string, std::pair<int32_t, std::string>>{{c.item.Id, {c.valid, ""}}}));
    }
  }
}

TEST_F(BookingImport, KnownBookingsAreCountedModifiedInPlaceMovedAndCancelled) {
  Import({Booking("VM-1", "STE", 6, 9)});
  vex::TVEXTable& r = Reservation("VM-1");
  const std::string guestId = Field(r, "GuestID");
  const std::string room = Field(r, "RoomNumber");
  const int32_t guests = Count(*DM->tblGuestName);

  // Sent again unchanged: counted, nothing written, no outcome row.
  Import({Booking("VM-1", "STE", 6, 9)});
  EXPECT_EQ(Counters(), (std::array<int32_t, 4>{0, 0, 1, 0}));
  EXPECT_EQ(Count(*DM->tblGuestData), 1);
  EXPECT_EQ(Count(*DM->tblGuestName), guests);
  EXPECT_TRUE(Outcomes().empty());
  ASSERT_EQ(Ui.TaskMessages.size(), 1u);
  EXPECT_EQ(Ui.TaskMessages[0].Content, "0 - new reservations recorded (1 - known)");

  // Modified, same room type: the same row keeps its room and guest; the nights move.
  BookingItem moved = Booking("VM-1", "STE", 10, 12);
  moved.Modified = 1;
  moved.Adults = 3;
  Import({moved});
  EXPECT_EQ(Counters(), (std::array<int32_t, 4>{1, 0, 0, 0}));
  Reservation("VM-1");
  EXPECT_EQ(Field(r, "GuestID"), guestId);
  EXPECT_EQ(Field(r, "RoomNumber"), room);
  EXPECT_EQ(Field(r, "GuestCode"), "000042");
  EXPECT_EQ(r.FieldByName("NumberAdults")->AsInteger(), 3);
  EXPECT_EQ(r.FieldByName("NoNights")->AsInteger(), 2);
  EXPECT_EQ(Count(*DM->tblGuestName), guests);
  EXPECT_EQ(Occupancy(), Nights(3, {10, 11}));
  EXPECT_EQ(Outcomes().at("VM-1"), std::make_pair(int32_t{valmora::OutcomeWritten}, guestId));

  // Modified to another room type: a free room of that type.
  moved.RoomId = "SGL";
  Import({moved});
  EXPECT_EQ(Counters(), (std::array<int32_t, 4>{1, 0, 0, 0}));
  Reservation("VM-1");
  EXPECT_EQ(Field(r, "RoomNumber"), "101");
  EXPECT_EQ(Field(r, "RoomSortNo"), "A101");
  EXPECT_EQ(Occupancy(), Nights(1, {10, 11}));

  // Cancelled: flagged, and its nights are free again; a second time changes nothing.
  BookingItem cancelled = moved;
  cancelled.Modified = 0;
  cancelled.Status = "cancelled";
  Import({cancelled});
  EXPECT_EQ(Counters(), (std::array<int32_t, 4>{0, 0, 0, 1}));
  EXPECT_TRUE(Reservation("VM-1").FieldByName("Cancelled")->AsBoolean());
  EXPECT_TRUE(Occupancy().empty());
  EXPECT_EQ(Ui.TaskMessages.at(0).Content, "0 - new reservations recorded (1 - cancelled)");
  Import({cancelled});
  EXPECT_EQ(Counters(), (std::array<int32_t, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(Occupancy().empty());

  // Changed after its cancellation, and still cancelled: nothing to book.
  cancelled.Modified = 1;
  cancelled.Arrival = SepDay(20);
  cancelled.Departure = SepDay(22);
  Import({cancelled});
  EXPECT_EQ(Counters(), (std::array<int32_t, 4>{0, 0, 1, 0}));
  EXPECT_TRUE(Reservation("VM-1").FieldByName("Cancelled")->AsBoolean());
  EXPECT_TRUE(Occupancy().empty());

  // Changed after its cancellation to a live booking: booked again on its
  // new nights, which are counted.
  cancelled.Status = "new";
  Import({cancelled});
  EXPECT_EQ(Counters(), (std::array<int32_t, 4>{1, 0, 0, 0}));
  EXPECT_EQ(Reservation("VM-1").FieldByName("ArrivalDate")->AsDateTime(), Sep(20));
  EXPECT_FALSE(r.FieldByName("Cancelled")->AsBoolean());
  EXPECT_EQ(Field(r, "RoomNumber"), "101");
  EXPECT_EQ(Occupancy(), Nights(1, {20, 21}));

  // Modified but never stored: a new booking with a guest of its own; VM-1 untouched.
  BookingItem unknown = Booking("VM-9", "STE", 6, 8);
  unknown.Modified = 1;
  Import({unknown});
  EXPECT_EQ(Counters(), (std::array<int32_t, 4>{1, 0, 0, 0}));
  EXPECT_EQ(Field(Reservation("VM-9"), "GuestCode"), "000043");
  EXPECT_EQ(Count(*DM->tblGuestData), 2);
  EXPECT_EQ(Reservation("VM-1").FieldByName("ArrivalDate")->AsDateTime(), Sep(20));
  EXPECT_EQ(Occupancy(), [] {
    auto rows = Nights(3, {6, 7});
    rows.merge(Nights(1, {20, 21}));
    return rows;
  }());
}

// A modified booking keeps its room only where the room is free on its new
// nights (its own old stay does not count); else it takes a free room of its
// type; else it is refused as a booking with no free room and keeps its stay.
TEST_F(BookingImport, AModifiedBookingKeepsItsRoomOnlyWhereItIsFreeOnItsNewNights) {
  Import({Booking("VM-1", "STE", 20, 21)});
  ASSERT_EQ(Field(Reservation("VM-1"), "RoomNumber"), "301");
  auto host = [this](const char* room, int arrival, int departure) {
    THostReservation taken;
    taken.RoomNumber = room;
    taken.ArrivalDate = Sep(arrival);
    taken.DepartureDate = Sep(departure);
    lodgemark::AddReservation(*DM->Reservation, taken);
  };
  host("301", 14, 16);
  host("302", 24, 26);
  host("301", 27, 29);
  host("302", 27, 29);
  struct Step {
    int Arrival, Departure;
    const char* Room;  // where VM-1 is afterwards
    int32_t Valid;
    std::array<int32_t, 4> Counters;
  };
  const Step steps[] = {
      {14, 16, "302", valmora::OutcomeWritten, {1, 0, 0, 0}},     // 301 taken: moves
      {24, 26, "301", valmora::OutcomeWritten, {1, 0, 0, 0}},     // 302 taken: moves back
      {25, 27, "301", valmora::OutcomeWritten, {1, 0, 0, 0}},     // over its own old stay
      {27, 29, "301", valmora::OutcomeNoFreeRoom, {0, 1, 0, 0}},  // both taken: refused
  };
  for (const Step& step : steps) {
    BookingItem moved = Booking("VM-1", "STE", step.Arrival, step.Departure);
    moved.Modified = 1;
    Import({moved});
    SCOPED_TRACE(step.Arrival);
    EXPECT_EQ(Counters(), step.Counters);
    vex::TVEXTable& r = Reservation("VM-1");
    EXPECT_EQ(Field(r, "RoomNumber"), step.Room);
    EXPECT_EQ(Outcomes().at("VM-1").first, step.Valid);
  }
  // The refused change left the stay it had, and its nights.
  EXPECT_EQ(Reservation("VM-1").FieldByName("ArrivalDate")->AsDateTime(), Sep(25));
  EXPECT_EQ(Occupancy(), Nights(3, {25, 26}));
  EXPECT_EQ(Count(*DM->tblGuestData), 5);
}

// A booking the hotel has cancelled, sent again as new (after the
// cancellation in a later reply or in the same one, after a change, as
// another room type): booked again on its nights in a free room of its type,
// its own when that is free, and counted stored; with none free it is
// refused with the reason in the summary and the day's notes, and stays
// cancelled. Each case on days of its own.
TEST_F(BookingImport, ACancelledBookingSentAgainAsNewIsBookedAgainOrRefusedWithTheReason) {
  struct Case {
    const char* name;
    // The replies, each a list of forms of the booking: 'n' new (SGL),
    // 'N' new as STE, 'm' modified a day later, 'c' cancelled, 'a' its last
    // form sent again as new; 'o' another booking of its first stay and its
    // type taking a room.
    std::vector<std::string> replies;
    int first;         // the first stay's first day; 3 nights
    const char* room;  // where the booking is after the last reply; "" cancelled
    std::array<int32_t, 4> lastCounters;
  };
  const Case cases[] = {
      {"successive replies", {"n", "c", "a"}, 1, "101", {1, 0, 0, 0}},
      {"one reply", {"nca"}, 4, "101", {2, 0, 0, 1}},
      {"modified, cancelled, new", {"n", "m", "c", "a"}, 7, "101", {1, 0, 0, 0}},
      {"again as another type", {"n", "c", "N"}, 12, "301", {1, 0, 0, 0}},
      {"its room taken, none left", {"n", "c", "o", "a"}, 16, "", {0, 1, 0, 0}},
      {"its room taken, another free", {"N", "c", "o", "a"}, 20, "302", {1, 0, 0, 0}},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "RB-" + std::to_string(++serial);
    BookingItem last;
    bool taken = false;
    for (const std::string& reply : c.replies) {
      std::vector<BookingItem> items;
      for (char form : reply) {
        BookingItem item;
        switch (form) {
          case 'n':
          case 'N':
            item = Booking(id, form == 'N' ? "STE" : "SGL", c.first, c.first + 3);
            break;
          case 'm':
            item = Booking(id, last.RoomId, c.first + 1, c.first + 4);
            item.Modified = 1;
            break;
          case 'c':
            item = last;
            item.Modified = 0;
            item.Status = "cancelled";
            break;
          case 'a':
            item = last;
            item.Modified = 0;
            item.Status = "";
            break;
          default:
            taken = true;
            items.push_back(Booking(id + "-other", last.RoomId, c.first, c.first + 3));
            continue;
        }
        last = item;
        items.push_back(item);
      }
      Import(items);
    }
    const int arrival = static_cast<int>((*last.Arrival - sys_days(2016y / 9 / 1)).count() + 1);
    const int32_t type = last.RoomId == "STE" ? 3 : 1;
    const bool booked = std::string(c.room) != "";
    EXPECT_EQ(Counters(), c.lastCounters);
    vex::TVEXTable& r = Reservation(id);
    EXPECT_EQ(r.FieldByName("Cancelled")->AsBoolean(), !booked);
    EXPECT_EQ(r.FieldByName("ArrivalDate")->AsDateTime(), Sep(arrival));
    // The nights of this case's days: the booking's, when booked, and the
    // other booking's.
    std::map<int64_t, NightCounts> expected;
    if (booked) {
      EXPECT_EQ(Field(r, "RoomNumber"), c.room);
      expected = Nights(type, {arrival, arrival + 1, arrival + 2});
    }
    if (taken)
      for (const auto& [day, counts] : Nights(type, {c.first, c.first + 1, c.first + 2}))
        for (size_t k = 0; k < counts.size(); ++k) expected[day][k] += counts[k];
    std::map<int64_t, NightCounts> nights = Occupancy();
    std::erase_if(nights, [&](const auto& row) {
      return row.first < valmora::CalendarDay(Sep(c.first)) ||
             row.first > valmora::CalendarDay(Sep(c.first + 3));
    });
    EXPECT_EQ(nights, expected);
    const auto outcome = Outcomes().at(id);
    ASSERT_EQ(Ui.TaskMessages.size(), 1u);
    const std::string& summary = Ui.TaskMessages[0].Content;
    if (booked) {
      EXPECT_EQ(outcome, std::make_pair(int32_t{valmora::OutcomeWritten}, Field(r, "GuestID")));
      EXPECT_EQ(
          summary.rfind(std::to_string(c.lastCounters[0]) + " - new reservations recorded", 0), 0u)
          << summary;
    } else {
      EXPECT_EQ(outcome, std::make_pair(int32_t{valmora::OutcomeNoFreeRoom}, std::string()));
      const std::string why = "Booking no - " + id +
                              " was not booked again and stays cancelled: no room of type 1 is "
                              "free from " +
                              rtl::DateToStr(Sep(c.first)) + " to " +
                              rtl::DateToStr(Sep(c.first + 3));
      EXPECT_EQ(ModuleState().ImportNotes, std::vector<std::string>{why});
      EXPECT_EQ(summary, "0 - new reservations recorded (1 - Error)\n" + why);
      EXPECT_EQ(Ui.TaskMessages[0].ExpandedText,
                "Booking no - " + id + " - refused: no room of its type is free\n\r");
    }
  }
}

TEST_F(BookingImport, ABookingTwiceInOneReplyHasOneOutcomeRowAndItsLastStay) {
  // An outcome row of an earlier import goes at the start.
  Import({Booking("VM-0", "STE", 1, 3)});
  BookingItem moved = Booking("VM-1", "STE", 10, 12);
  moved.Modified = 1;
  BookingItem unmapped = Booking("VM-2", "DBL", 6, 9);
  Import({Booking("VM-1", "STE", 6, 9), unmapped, moved, unmapped});
  EXPECT_EQ(Counters(), (std::array<int32_t, 4>{2, 2, 0, 0}));
  const std::string guestId = Field(Reservation("VM-1"), "GuestID");
  EXPECT_EQ(Count(*DM->tblOtaResponse), 2);
  EXPECT_EQ(Outcomes(), (std::map<std::string, std::pair<int32_t, std::string>>{
                            {"VM-1", {valmora::OutcomeWritten, guestId}},
                            {"VM-2", {valmora::OutcomeRoomIdUnmapped, ""}}}));
  EXPECT_EQ(Occupancy(), Nights(3, {1, 2, 10, 11}));
}

TEST_F(BookingImport, EachItemStartsFromTheResetRecords) {
  Import({Booking("VM-1", "STE", 6, 9), Booking("VM-2", "STE", 6, 9)});
  EXPECT_EQ(Counters(), (std::array<int32_t, 4>{2, 0, 0, 0}));
  // Only the first item says modified and a status; the second, known, is
  // therefore merely counted.
  ImportXml(
      "<valmora><bookings>"
      "<item><id>VM-1</id><modified>1</modified><status>cancelled</status><room_id>STE</room_id>"
      "<start_date>2016-09-06</start_date><end_date>2016-09-09</end_date></item>"
      "<item><id>VM-2</id><room_id>STE</room_id>"
      "<start_date>2016-09-06</start_date><end_date>2016-09-09</end_date></item>"
      "</bookings></valmora>");
  EXPECT_EQ(Counters(), (std::array<int32_t, 4>{1, 0, 1, 0}));
  EXPECT_FALSE(Reservation("VM-1").FieldByName("Cancelled")->AsBoolean());
  EXPECT_EQ(Occupancy(), [] {
    auto rows = Nights(3, {6, 7, 8});
    for (auto& [day, counts] : rows) counts[0] = counts[3] = 2;
    return rows;
  }());
}

TEST_F(BookingImport, AReplyWithoutItemsShowsTheServicesDescriptionOrThatThereIsNone) {
  struct Case {
    bool silent;
    const char* reply;
    std::vector<ui::TaskMessage> shown;
  };
  const ui::TaskMessage described{"Error", ui::tiInformation, "Error", "No rooms loaded yet", "",
                                  "Close"};
  const ui::TaskMessage none{
      "Information", ui::tiInformation, "No reservation", "No new reservations", "", "Close"};
  const char* withText =
      "<valmora><description> No rooms loaded yet </description><description>2nd</description>"
      "</valmora>";
  const Case cases[] = {
      {false, withText, {described}},
      {true, withText, {described}},
      {false, "<valmora><bookings/></valmora>", {none}},
      {true, "<valmora><bookings/></valmora>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reply) + (c.silent ? " silent" : ""));
    ModuleState().Silent = c.silent;
    ImportXml(c.reply);
    EXPECT_EQ(Ui.TaskMessages, c.shown);
    EXPECT_EQ(Counters(), (std::array<int32_t, 4>{0, 0, 0, 0}));
  }
}

// A booking that cannot be read is named and left; the bookings around it
// are stored.
TEST_F(BookingImport, ABadNumberLeavesThatBookingAndStoresTheOthers) {
  // An outcome row of an earlier import goes at the start.
  Import({Booking("VM-0", "DBL", 6, 9)});
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent);
    ModuleState().Silent = silent;
    ImportXml(
        "<valmora><bookings>"
        "<item><id>VM-1</id><room_id>STE</room_id><start_date>2016-09-06</start_date>"
        "<end_date>2016-09-09</end_date></item>"
        "<item><id>VM-2</id><room_id>STE</room_id><children></children></item>"
        "<item><id>VM-3</id><room_id>STE</room_id><start_date>2016-09-06</start_date>"
        "<end_date>2016-09-09</end_date></item>"
        "</bookings></valmora>");
    const std::string failure =
        "Booking VM-2 was not stored: '' is not a valid integer value. Run the retrieval again "
        "or enter it by hand.";
    if (!silent) {
      ASSERT_EQ(Ui.TaskMessages.size(), 2u);
      EXPECT_EQ(Ui.TaskMessages[0],
                (ui::TaskMessage{"Error", ui::tiError, "Error", failure, "", "Close"}));
      EXPECT_EQ(Ui.TaskMessages[1].Icon, ui::tiInformation);
    } else {
      EXPECT_TRUE(Ui.TaskMessages.empty());
    }
    EXPECT_EQ(ModuleState().ImportNotes, std::vector<std::string>{failure});
    EXPECT_EQ(ModuleState().LastExchangeFailure, failure);
    // Silent the second time, VM-1 and VM-3 are known already.
    EXPECT_EQ(Counters(), (std::array<int32_t, 4>{silent ? 0 : 2, 1, silent ? 2 : 0, 0}));
    EXPECT_EQ(Count(*DM->tblGuestData), 2);
    Reservation("VM-3");
    EXPECT_EQ(Outcomes().count("VM-0"), 0u);
    EXPECT_EQ(Outcomes().count("VM-2"), 0u);
    // The records are reset for whatever comes next.
    EXPECT_EQ(ModuleState().GuestDataRec.TravelBookingNo, "");
  }
}

// Another connection's transaction holds a table the import writes: the
// import gives way (its transaction rolled back, tried again a moment later)
// instead of waiting out the engine's retries, for a bounded time in all;
// what it could not store is named, counted as an error and given no
// outcome row; the same reply is stored once the table is free.
TEST_F(BookingImport, ABookingWhoseTablesAnotherConnectionHoldsGivesWayAndIsNamed) {
  testsupport::FakeClockScope clock;
  vex::TVEXSession otherSession(nullptr);
  otherSession.SetSessionName("Other");
  vex::TVEXDatabase other(nullptr);
  other.SetSessionName("Other");
  other.SetDatabaseName("OtherHotel");
  other.SetDatabaseFileName(DM->Reservation->DatabaseFileName());
  other.SetMultiUser(true);
  other.Open();
  for (const char* held : {"GuestName", "GuestData", "Occupancy", "OtaResponse"}) {
    SCOPED_TRACE(held);
    vex::TVEXTable table(nullptr);
    table.SetSessionName("Other");
    table.SetDatabaseName("OtherHotel");
    table.SetTableName(held);
    table.Open();
    other.StartTransaction();
    table.Append();
    const std::string name = held;
    if (name == "Occupancy") {
      table.FieldByName("OccDate")->SetAsDateTime(Sep(1));
      table.FieldByName("RoomsOccupied")->SetAsInteger(1);
    } else if (name == "GuestName" || name == "GuestData") {
      table.FieldByName("GuestCode")->SetAsString("H1");
    } else {
      table.FieldByName("BookingNo")->SetAsString("H1");
    }
    table.Post();

    const uint64_t before = clock.Clock.TickCount();
    Import({Booking("VM-1", "STE", 6, 9), Booking("VM-2", "STE", 6, 9)});
    // Far below the engine's 90 s a lock: two passes' patience.
    EXPECT_LE(clock.Clock.TickCount() - before, 41000u);
    EXPECT_EQ(Counters(), (std::array<int32_t, 4>{0, 2, 0, 0}));
    EXPECT_EQ(Count(*DM->tblGuestName), 0);
    EXPECT_EQ(Count(*DM->tblGuestData), 0);
    EXPECT_TRUE(Outcomes().empty());
    const std::string failures[] = {
        "Booking VM-1 was not stored: Table " + std::string(held) +
            " is being written by another user of the database. Run the retrieval again or "
            "enter it by hand.",
        "Booking VM-2 was not stored: Table " + std::string(held) +
            " is being written by another user of the database. Run the retrieval again or "
            "enter it by hand."};
    ASSERT_EQ(Ui.TaskMessages.size(), 2u);
    EXPECT_EQ(Ui.TaskMessages[0].Icon, ui::tiError);
    EXPECT_EQ(Ui.TaskMessages[0].Content, failures[0] + "\n" + failures[1]);
    const std::vector<std::string>& notes = ModuleState().ImportNotes;
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[notes.size() - 2], failures[0]);
    EXPECT_EQ(notes.back(), failures[1]);

    // Once the other connection lets go, the same reply is stored.
    other.Rollback();
    table.Close();
    Import({Booking("VM-1", "STE", 6, 9), Booking("VM-2", "STE", 6, 9)});
    EXPECT_EQ(Counters(), (std::array<int32_t, 4>{2, 0, 0, 0}));
    // Nothing of the refused attempts was posted late.
    EXPECT_EQ(Occupancy(), [] {
      auto rows = Nights(3, {6, 7, 8});
      for (auto& [day, counts] : rows) counts[0] = counts[3] = 2;
      return rows;
    }());
    // Cancelled again for the next table's round.
    BookingItem gone1 = Booking("VM-1", "STE", 6, 9), gone2 = Booking("VM-2", "STE", 6, 9);
    gone1.Status = gone2.Status = "cancelled";
    Import({gone1, gone2});
    DM->tblGuestData->First();
    while (!DM->tblGuestData->IsEmpty()) DM->tblGuestData->Delete();
    DM->tblGuestName->First();
    while (!DM->tblGuestName->IsEmpty()) DM->tblGuestName->Delete();
  }
  other.Close();
}

// The outcome rows of the last retrieval, held by another connection (its
// open transaction, or a form open on one of them): the import's first
// deletion gives way as the bookings do instead of waiting out the engine's
// lock retries and failing with "Table is locked"; the bookings are named
// with the table that kept them, and so is the earlier outcome left behind.
// Once the table is free, the next retrieval empties it and stores them.
TEST_F(BookingImport, OutcomeRowsHeldByAnotherConnectionAreGivenWayToAndTheBookingsNamed) {
  testsupport::FakeClockScope clock;
  vex::TVEXSession otherSession(nullptr);
  otherSession.SetSessionName("Other");
  vex::TVEXDatabase other(nullptr);
  other.SetSessionName("Other");
  other.SetDatabaseName("OtherHotel");
  other.SetDatabaseFileName(DM->Reservation->DatabaseFileName());
  other.SetMultiUser(true);
  other.Open();
  for (const bool inTransaction : {true, false}) {
    SCOPED_TRACE(inTransaction ? "a transaction" : "a form");
    Import({Booking("VM-0", "DBL", 6, 9)});
    ASSERT_EQ(Outcomes().size(), 1u);
    vex::TVEXTable table(nullptr);
    table.SetSessionName("Other");
    table.SetDatabaseName("OtherHotel");
    table.SetTableName("OtaResponse");
    table.Open();
    if (inTransaction) {
      other.StartTransaction();
      table.Append();
      table.FieldByName("BookingNo")->SetAsString("H1");
      table.Post();
    } else {
      table.First();
      table.Edit();
    }

    const uint64_t before = clock.Clock.TickCount();
    Import({Booking("VM-1", "STE", 6, 9), Booking("VM-2", "STE", 10, 12)});
    // Two passes of 20 s, far below the engine's 90 s.
    EXPECT_LE(clock.Clock.TickCount() - before, 41000u);
    EXPECT_EQ(Counters(), (std::array<int32_t, 4>{0, 2, 0, 0}));
    const std::string cause = "Table OtaResponse is being written by another user of the database";
    const std::vector<std::string> notes{
        "The outcomes of an earlier retrieval could not be deleted from OtaResponse: " + cause,
        "Booking VM-1 was not stored: " + cause + ". Run the retrieval again or enter it by hand.",
        "Booking VM-2 was not stored: " + cause + ". Run the retrieval again or enter it by hand."};
    EXPECT_EQ(ModuleState().ImportNotes, notes);
    ASSERT_EQ(Ui.TaskMessages.size(), 2u);
    EXPECT_EQ(Ui.TaskMessages[0].Content, notes[1] + "\n" + notes[2]);
    for (const ui::TaskMessage& shown : Ui.TaskMessages)
      EXPECT_EQ(shown.Content.find("-13"), std::string::npos) << shown.Content;
    // The summary lists no outcome of another retrieval.
    EXPECT_EQ(Ui.TaskMessages[1].ExpandedText, "");
    EXPECT_EQ(Count(*DM->tblGuestData), 0);

    if (inTransaction)
      other.Rollback();
    else
      table.Cancel();
    table.Close();
    Import({Booking("VM-1", "STE", 6, 9), Booking("VM-2", "STE", 10, 12)});
    EXPECT_EQ(Counters(), (std::array<int32_t, 4>{2, 0, 0, 0}));
    EXPECT_EQ(Outcomes().count("VM-0"), 0u);
    EXPECT_EQ(Outcomes().size(), 2u);
    // Cancelled for the next round.
    BookingItem gone1 = Booking("VM-1", "STE", 6, 9), gone2 = Booking("VM-2", "STE", 10, 12);
    gone1.Status = gone2.Status = "cancelled";
    Import({gone1, gone2});
    DM->tblGuestData->First();
    while (!DM->tblGuestData->IsEmpty()) DM->tblGuestData->Delete();
  }
  other.Close();
}

// The process clock of a test, in virtual time, that runs a step of another
// writer at the first pause of the code under test: the import pauses only
// once another connection has refused it a lock.
class PauseHookClock final : public os::Clock {
 public:
  explicit PauseHookClock(std::function<void()> AtFirstPause) : FHook(std::move(AtFirstPause)) {}
  uint64_t TickCount() override { return FBase.TickCount(); }
  void Sleep(uint32_t ms) override {
    if (FHook) std::exchange(FHook, nullptr)();
    FBase.Sleep(ms);
  }
  uint32_t Random(uint32_t range) override { return FBase.Random(range); }
  void Randomize(uint64_t seed) override { FBase.Randomize(seed); }
  bool Hooked() const { return !FHook; }

 private:
  os::FakeClock FBase;
  std::function<void()> FHook;
};

// A booking's row as read before its transaction, changed by another writer
// (the host's reservation form open on it, another workstation's import in
// its transaction) that keeps GuestData until the import's transaction
// waits for it: the booking is stored as the other writer left the row,
// never from what was read before. P-1 is booked from the 6th to the 9th in room 301.
TEST_F(BookingImport, ARowChangedWhileTheBookingWaitsForItsTablesIsStoredAsChanged) {
  struct Case {
    const char* Name;
    // The other writer's change: 'c' cancels P-1, 'n' stores N-1 (as another
    // workstation's import of the same booking does).
    char Change;
    BookingItem Item;
    std::array<int32_t, 4> Counted;
    // P-1's row afterwards: cancelled; reservations of N-1.
    bool Cancelled;
    int32_t NewRows;
    std::map<int64_t, NightCounts> Nights;
  };
  BookingItem cancel = Booking("P-1", "STE", 6, 9), changed = Booking("P-1", "STE", 7, 10);
  cancel.Status = "cancelled";
  changed.Modified = 1;
  // The other writer cancels without giving back nights (the nights are the
  // host's to keep), so only the import's own counting shows.
  const auto both = [] {
    auto rows = Nights(3, {6, 7, 8});
    for (auto& [day, counts] : Nights(3, {7, 8, 9})) {
      rows[day][0] += counts[0];
      rows[day][3] += counts[3];
    }
    return rows;
  }();
  const Case cases[] = {
      // Already cancelled: nothing to give back twice.
      {"cancelled then cancelled", 'c', cancel, {0, 0, 0, 0}, true, 0, Nights(3, {6, 7, 8})},
      // Cancelled, then changed: booked again on its new nights, its old ones
      // not taken away a second time.
      {"cancelled then changed", 'c', changed, {1, 0, 0, 0}, false, 0, both},
      // Stored meanwhile: known, not stored twice.
      {"stored twice", 'n', Booking("N-1", "STE", 6, 9), {0, 0, 1, 0}, false, 1, [] {
         auto rows = Nights(3, {6, 7, 8});
         for (auto& [day, counts] : rows) counts[0] = counts[3] = 2;
         return rows;
       }()}};
  // A room left free for a second copy of N-1.
  Room("303", 3, "C303");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Import({Booking("P-1", "STE", 6, 9)});
    ASSERT_EQ(Counters(), (std::array<int32_t, 4>{1, 0, 0, 0}));
    if (c.Change == 'n') Import({Booking("N-1", "STE", 6, 9)});

    vex::TVEXSession otherSession(nullptr);
    otherSession.SetSessionName("Other");
    vex::TVEXDatabase other(nullptr);
    other.SetSessionName("Other");
    other.SetDatabaseName("OtherHotel");
    other.SetDatabaseFileName(DM->Reservation->DatabaseFileName());
    other.SetMultiUser(true);
    other.Open();
    vex::TVEXTable table(nullptr);
    table.SetSessionName("Other");
    table.SetDatabaseName("OtherHotel");
    table.SetTableName("GuestData");
    table.Open();
    if (c.Change == 'n') {
      // The import's own copy of N-1 goes; the other writer's comes back.
      ASSERT_TRUE(table.Locate("TravelBookingNo", rtl::Variant("N-1"), {}));
      table.Delete();
    }
    // The host's form open on P-1, saved once the import waits; another
    // workstation's transaction storing N-1, committed then.
    if (c.Change == 'c') {
      ASSERT_TRUE(table.Locate("TravelBookingNo", rtl::Variant("P-1"), {}));
      table.Edit();
      table.FieldByName("Cancelled")->SetAsBoolean(true);
    } else {
      other.StartTransaction();
      table.Append();
      table.FieldByName("TravelBookingNo")->SetAsString("N-1");
      table.FieldByName("RoomNumber")->SetAsString("302");
      table.FieldByName("ArrivalDate")->SetAsDateTime(Sep(6));
      table.FieldByName("DepartureDate")->SetAsDateTime(Sep(9));
      table.Post();
    }
    const auto save = [&] {
      if (c.Change == 'c')
        table.Post();
      else
        other.Commit();
    };
    PauseHookClock clock(save);
    {
      os::ScopedClock installed(clock);
      Import({c.Item});
    }
    EXPECT_TRUE(clock.Hooked());
    if (!clock.Hooked()) save();
    EXPECT_EQ(Counters(), c.Counted);
    db::TField& cancelled = *Reservation("P-1").FieldByName("Cancelled");
    EXPECT_EQ(!cancelled.IsNull() && cancelled.AsBoolean(), c.Cancelled);
    int32_t rows = 0;
    vex::TVEXTable& g = *DM->tblGuestData;
    for (g.First(); !g.Eof(); g.Next())
      rows += g.FieldByName("TravelBookingNo")->AsString() == "N-1" ? 1 : 0;
    EXPECT_EQ(rows, c.NewRows);
    EXPECT_EQ(Occupancy(), c.Nights);

    table.Close();
    other.Close();
    for (vex::TVEXTable* t : {DM->tblGuestData, DM->tblGuestName, DM->tblOccupancy}) {
      t->First();
      while (!t->IsEmpty()) t->Delete();
    }
  }
}

// A stay longer than the room check's look-back (MaxNoNights) still holds
// its room on every night: a later booking on one of its last nights gets
// another room, whoever wrote the long stay and however the bookings came.
TEST_F(BookingImport, ALongStayHoldsItsRoomOnItsLastNightsToo) {
  Room("102", 1, "A102");
  Room("103", 1, "A103");
  const sys_days first = sys_days(2016y / 9 / 1);
  auto stay = [&](const std::string& id, int from, int nights) {
    BookingItem item = Booking(id, "SGL", 1, 2);
    item.Arrival = first + days(from);
    item.Departure = first + days(from + nights);
    return item;
  };
  struct Case {
    const char* name;
    int maxNoNights;  // 0: the default, 32
    int nights;       // of the long stay, which arrives on the first day
    bool hostWrites;  // the host wrote the long stay, else the import did
    bool oneReply;    // both in one reply
    int later;        // the later one-night booking's night, from the first day
  };
  const Case cases[] = {
      {"40 nights, two replies", 0, 40, false, false, 35},
      {"40 nights, one reply", 0, 40, false, true, 35},
      {"20 nights beyond 14", 14, 20, false, false, 15},
      {"20 nights beyond 14, one reply", 14, 20, false, true, 19},
      {"40 nights the host wrote", 0, 40, true, false, 35},
      {"20 nights the host wrote beyond 14", 14, 20, true, false, 16},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.maxNoNights > 0) HostKey("Preference").WriteInteger("MaxNoNights", c.maxNoNights);
    const std::string longId = "LONG-" + std::to_string(++n),
                      shortId = "SHORT-" + std::to_string(n);
    std::vector<BookingItem> items;
    if (c.hostWrites) {
      THostReservation taken;
      taken.RoomNumber = "101";
      taken.ArrivalDate = Sep(1);
      taken.DepartureDate = Sep(1) + c.nights;
      taken.TravelBookingNo = longId;
      lodgemark::AddReservation(*DM->Reservation, taken);
    } else {
      items.push_back(stay(longId, 0, c.nights));
      if (!c.oneReply) {
        Import(items);
        items.clear();
      }
    }
    items.push_back(stay(shortId, c.later, 1));
    Import(items);
    EXPECT_EQ(Field(Reservation(longId), "RoomNumber"), "101");
    EXPECT_NE(Field(Reservation(shortId), "RoomNumber"), "101");
    // Cancelled for the next case.
    for (const std::string& id : {longId, shortId}) {
      vex::TVEXTable& r = Reservation(id);
      r.Edit();
      r.FieldByName("Cancelled")->SetAsBoolean(true);
      r.Post();
    }
  }
}

// A cancellation of a booking the hotel never had takes no room: it is noted
// for the day's log, counts nothing, and a real booking gets those nights.
TEST_F(BookingImport, ACancellationOfAnUnknownBookingStoresNothingLive) {
  BookingItem unknown = Booking("VM-8", "SGL", 6, 9);
  unknown.Status = "cancelled";
  for (int modified : {0, 1}) {
    SCOPED_TRACE(modified);
    unknown.Modified = modified;
    Import({unknown});
    EXPECT_EQ(Counters(), (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(Count(*DM->tblGuestData), 0);
    EXPECT_EQ(Count(*DM->tblGuestName), 0);
    EXPECT_TRUE(Occupancy().empty());
    EXPECT_EQ(ModuleState().ImportNotes,
              std::vector<std::string>{"Booking no - VM-8 is a cancellation of a booking the "
                                       "hotel does not have: nothing stored"});
    ASSERT_EQ(Ui.TaskMessages.size(), 1u);
    EXPECT_EQ(Ui.TaskMessages[0].Content.rfind("0 - new reservations recorded\n", 0), 0u)
        << Ui.TaskMessages[0].Content;
  }
  Import({Booking("VM-9", "SGL", 6, 9)});
  EXPECT_EQ(Counters(), (std::array<int32_t, 4>{1, 0, 0, 0}));
  EXPECT_EQ(Field(Reservation("VM-9"), "RoomNumber"), "101");
}

// A guest's name the hotel's text cannot hold as sent (letters outside its
// code page, more characters than its column) is stored changed to fit, and
// the change is noted with the booking's number.
TEST_F(BookingImport, AGuestNameChangedToFitIsNoted) {
  const std::string longName(200, 'N');
  struct Case {
    const char* name;
    std::string firstName, lastName;  // UTF-8 as the reply carries them
    std::string storedLast;           // 1252
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {"Cyrillic",
       "\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0",
       "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB0",
       "???????",
       {"Booking no - NM-1 has letters in the guest's given name that the hotel's database "
        "cannot hold: stored with '?' for them",
        "Booking no - NM-1 has letters in the guest's family name that the hotel's database "
        "cannot hold: stored with '?' for them"}},
      {"Japanese",
       "Ada",
       "\xE5\xB1\xB1\xE7\x94\xB0",
       "??",
       {"Booking no - NM-2 has letters in the guest's family name that the hotel's database "
        "cannot hold: stored with '?' for them"}},
      {"accents the code page has", "Zo\xC3\xAB", "M\xC3\xBCller", "M\xFCller", {}},
      {"200 characters",
       "Ada",
       longName,
       longName.substr(0, 100),
       {"Booking no - NM-4 has a guest's FamilyName of 200 characters: stored cut to its "
        "first 100"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "NM-" + std::to_string(++n);
    ImportXml("<valmora><bookings><item><id>" + id +
              "</id><room_id>STE</room_id><start_date>2016-09-0" + std::to_string(n) +
              "</start_date><end_date>2016-09-1" + std::to_string(n) + "</end_date><first_name>" +
              c.firstName + "</first_name><last_name>" + c.lastName +
              "</last_name></item></bookings></valmora>");
    EXPECT_EQ(Counters(), (std::array<int32_t, 4>{1, 0, 0, 0}));
    vex::TVEXTable& guests = *DM->tblGuestName;
    ASSERT_TRUE(guests.Locate("GuestCode", rtl::Variant(Field(Reservation(id), "GuestCode")), {}));
    EXPECT_EQ(Field(guests, "FamilyName"), c.storedLast);
    EXPECT_EQ(ModuleState().ImportNotes, c.notes);
    // Cancelled for the next case.
    BookingItem gone = Booking(id, "STE", 1, 2);
    gone.Status = "cancelled";
    Import({gone});
  }
}

TEST_F(BookingImport, AfterManyRepliesOccupancyEqualsTheNightsOfTheReservationsNotCancelled) {
  Room("102", 1, "A102");
  Room("103", 1, "A103");
  Room("303", 3, "C303");
  valmora::WriteRoomId(2, "DBL");
  Room("201", 2, "B201");
  Room("202", 2, "B202");
  // Booked like the others, counted in no night.
  Room("203", 2, "B203", "N");
  ModuleState().Silent = true;
  // "XXX" is mapped to no type: refused with outcome 1.
  valmora_stub::BookingGenerator generator(7, {"SGL", "DBL", "STE", "XXX"}, SepDay(1), 20, 5);
  const int rounds[][4] = {{12, 0, 0, 0}, {10, 4, 2, 2}, {8, 5, 4, 3}, {6, 6, 3, 4}, {4, 6, 6, 2}};
  int stored = 0, cancelled = 0, known = 0;
  for (const auto& r : rounds) {
    std::vector<BookingItem> items = generator.Mix(r[0], r[1], r[2], r[3]);
    Import(items);
    stored += ModuleState().StoredCount;
    cancelled += ModuleState().CancelledCount;
    known += ModuleState().ExistCount;
    EXPECT_TRUE(Ui.TaskMessages.empty());
    // Every item counts once, except a cancellation of a booking cancelled already.
    EXPECT_LE(static_cast<size_t>(ModuleState().StoredCount + ModuleState().ErrorCount +
                                  ModuleState().ExistCount + ModuleState().CancelledCount),
              items.size());
  }
  EXPECT_GT(stored, 20);
  EXPECT_GT(cancelled, 0);
  EXPECT_GT(known, 0);

  std::map<std::string, int> roomTypes;
  std::set<std::string> uncounted;
  vex::TVEXTable& rooms = *DM->tblRoomType;
  for (rooms.First(); !rooms.Eof(); rooms.Next()) {
    roomTypes[Field(rooms, "RoomNo")] = rooms.FieldByName("RoomType")->AsInteger();
    if (Field(rooms, "CalOccupancy") == "N") uncounted.insert(Field(rooms, "RoomNo"));
  }
  bool uncountedBooked = false;

  std::map<int64_t, NightCounts> expected;
  std::set<std::string> reservedGuests;
  // No room is booked twice for a night.
  std::set<std::pair<std::string, int64_t>> roomNights;
  vex::TVEXTable& g = *DM->tblGuestData;
  for (g.First(); !g.Eof(); g.Next()) {
    reservedGuests.insert(Field(g, "GuestCode"));
    if (g.FieldByName("Cancelled")->AsBoolean()) continue;
    int type = roomTypes.at(Field(g, "RoomNumber"));
    int64_t first = valmora::CalendarDay(g.FieldByName("ArrivalDate")->AsDateTime());
    int64_t last = valmora::CalendarDay(g.FieldByName("DepartureDate")->AsDateTime());
    EXPECT_EQ(g.FieldByName("NoNights")->AsInteger(), last - first);
    const bool counted = uncounted.count(Field(g, "RoomNumber")) == 0;
    uncountedBooked = uncountedBooked || !counted;
    for (int64_t day = first; day < last; ++day) {
      if (counted) {
        expected[day][0] += 1;
        expected[day][static_cast<size_t>(type)] += 1;
      }
      EXPECT_TRUE(roomNights.emplace(Field(g, "RoomNumber"), day).second)
          << Field(g, "RoomNumber") << " on day " << day;
    }
  }
  EXPECT_EQ(Occupancy(), expected);
  EXPECT_TRUE(uncountedBooked);

  std::set<std::string> codes;
  vex::TVEXTable& guests = *DM->tblGuestName;
  for (guests.First(); !guests.Eof(); guests.Next()) {
    std::string code = Field(guests, "GuestCode");
    EXPECT_TRUE(codes.insert(code).second) << code;
    EXPECT_EQ(reservedGuests.count(code), 1u) << code;
  }
}

}  // namespace
