// Occupancy upkeep over a database of the host's schema: the room check, the
// night counts of Occupancy, the inventory rebuild and the rate query.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "HostDatabaseFixture.h"
#include "OtaDataCheck.h"
#include "OtaDataModule.h"
#include "OtaGfgIni.h"
#include "OtaQueryText.h"
#include "ValmoraFastPaths.h"
#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "db/Params.h"
#include "rtl/DateTime.h"
#include "rtl/FastPath.h"
#include "rtl/Variant.h"
#include "storage/VEXCursor.h"
#include "support/FastPathTwin.h"

namespace {

using namespace valmora;
using lodgemark::THostReservation;
using lodgemark::THostRoom;

// Day D of September 2026, at Hour o'clock.
rtl::TDateTime Sep(int Day, int Hour = 0) {
  return rtl::EncodeDate(2026, 9, Day) + rtl::EncodeTime(Hour, 0, 0, 0);
}
int DayOfSep(rtl::TDateTime Value) { return static_cast<int>(std::trunc(Value) - Sep(1)) + 1; }

// Another multi-user connection to the same file, as a second host would
// have: its own session and database, and its tables.
struct OtherConnection {
  explicit OtherConnection(const std::string& FileName) {
    Session.SetSessionName("Other");
    Database.SetSessionName("Other");
    Database.SetDatabaseName("OtherHotel");
    Database.SetDatabaseFileName(FileName);
    Database.SetMultiUser(true);
    Database.Open();
  }
  // One of its tables, open; to be freed before the connection.
  std::unique_ptr<vex::TVEXTable> OpenTable(const char* Name) {
    auto table = std::make_unique<vex::TVEXTable>(nullptr);
    table->SetSessionName("Other");
    table->SetDatabaseName("OtherHotel");
    table->SetTableName(Name);
    table->Open();
    return table;
  }
  vex::TVEXSession Session{nullptr};
  vex::TVEXDatabase Database{nullptr};
};

class Occupancy : public HostDatabaseFixture {
 protected:
  void SetUp() override {
    HostDatabaseFixture::SetUp();
    Open();
  }
  void Room(const std::string& No, std::optional<int32_t> Type,
            std::optional<std::string> Cal = std::string("Y")) {
    lodgemark::AddRoom(*DM->Reservation, {No, Type, std::move(Cal), No, rtl::Currency()});
  }
  // Count rooms of Type named <Prefix>1.. <Prefix>Count.
  void Rooms(const std::string& Prefix, int32_t Type, int Count) {
    for (int i = 1; i <= Count; ++i) Room(Prefix + std::to_string(i), Type);
  }
  int32_t Reserve(const std::string& RoomNo, rtl::TDateTime Arrival, rtl::TDateTime Departure,
                  std::optional<bool> Cancelled = false) {
    THostReservation r;
    r.RoomNumber = RoomNo;
    r.ArrivalDate = Arrival;
    r.DepartureDate = Departure;
    r.Cancelled = Cancelled;
    return lodgemark::AddReservation(*DM->Reservation, r);
  }
  // A transaction begun with GuestData's write lock taken, as the import
  // takes it; false when the lock was refused.
  bool BeginImportTransaction() {
    DM->Reservation->StartTransaction();
    vex::TVEXCursor& cursor = *DM->tblGuestData->Handle();
    cursor.LockTableData();
    const bool locked = cursor.LockTable(vex::ltXIRW, 1, 0, true);
    cursor.UnlockTableData();
    return locked;
  }
  // GuestData's write lock given back after the transaction ended.
  void ReleaseImportLock() {
    vex::TVEXCursor& cursor = *DM->tblGuestData->Handle();
    cursor.LockTableData();
    cursor.UnlockTable(vex::ltXIRW, true);
    cursor.UnlockTableData();
  }
  // An Occupancy row as the host may hold it: the free rooms of some types.
  void Night(int Day, const std::map<int, int32_t>& TypeAvailable) {
    vex::TVEXTable& t = *DM->tblOccupancy;
    t.Append();
    t.FieldByName("OccDate")->SetAsDateTime(Sep(Day));
    t.FieldByName("RoomsOccupied")->SetAsInteger(1);
    for (const auto& [type, free] : TypeAvailable)
      t.FieldByName("Type" + std::to_string(type) + "Available")->SetAsInteger(free);
    t.Post();
  }
  // Moves tblOccupancy to the row of the day; false when there is none.
  bool Row(int Day) {
    return DM->tblOccupancy->Locate("OccDate", rtl::Variant::FromDate(Sep(Day)), {});
  }
  int32_t Int(const std::string& Field) {
    return DM->tblOccupancy->FieldByName(Field)->AsInteger();
  }
  std::vector<int> OccupiedDays() {
    std::vector<int> days;
    vex::TVEXTable& t = *DM->tblOccupancy;
    for (t.First(); !t.Eof(); t.Next())
      days.push_back(DayOfSep(t.FieldByName("OccDate")->AsDateTime()));
    return days;
  }
  using Run = std::tuple<int32_t, int, int, int32_t>;  // type, first day, last day, free
  std::vector<Run> Inventory() {
    std::vector<Run> runs;
    vex::TVEXTable& t = *DM->tblOccInventory;
    for (t.First(); !t.Eof(); t.Next())
      runs.emplace_back(t.FieldByName("Type")->AsInteger(),
                        DayOfSep(t.FieldByName("OccFromDate")->AsDateTime()),
                        DayOfSep(t.FieldByName("OccToDate")->AsDateTime()),
                        t.FieldByName("Available")->AsInteger());
    return runs;
  }
};

TEST(CalendarDays, AStaysNightsAreItsCalendarDaysAndAtLeastOne) {
  struct {
    rtl::TDateTime Arrival, Departure;
    int32_t Nights;
  } const cases[] = {
      {Sep(6), Sep(9), 3},         {Sep(6, 14), Sep(8, 10), 2}, {Sep(6, 10), Sep(8, 14), 2},
      {Sep(6, 10), Sep(6, 18), 1}, {Sep(6), Sep(6), 1},         {Sep(9), Sep(6), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StayNights(c.Arrival, c.Departure), c.Nights) << c.Arrival << " " << c.Departure;
  }
  EXPECT_EQ(CompareCalendarDays(Sep(6, 1), Sep(6, 23)), 0);
  EXPECT_EQ(CompareCalendarDays(Sep(6, 23), Sep(7, 1)), -1);
  EXPECT_EQ(CompareCalendarDays(Sep(7), Sep(6, 23)), 1);
}

using RoomCheck = Occupancy;

TEST_F(RoomCheck, AStayIsTakenExactlyWhenItSharesANightWithTheReservation) {
  Room("101", 1);
  Room("102", 1);
  Reserve("101", Sep(3, 14), Sep(5, 10));
  struct {
    int Arrival, Departure;
    bool Taken;
  } const cases[] = {{5, 7, false}, {1, 3, false}, {4, 6, true}, {1, 4, true},
                     {3, 4, true},  {1, 9, true},  {3, 5, true}, {4, 5, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsRoomBooked(*DM, "101", 0, Sep(c.Arrival, 14), Sep(c.Departure, 10)), c.Taken)
        << c.Arrival << "-" << c.Departure;
    EXPECT_FALSE(IsRoomBooked(*DM, "102", 0, Sep(c.Arrival), Sep(c.Departure)));
    // The room search's one query answers as the per-room one.
    const std::set<std::string> expected =
        c.Taken ? std::set<std::string>{"101"} : std::set<std::string>{};
    EXPECT_EQ(BookedRooms(*DM, 0, Sep(c.Arrival, 14), Sep(c.Departure, 10)), expected)
        << c.Arrival << "-" << c.Departure;
  }
  EXPECT_FALSE(DM->qryGuestData->Active());
}

// A cancelled reservation and the caller's own leave the room free; one that
// arrived long before the stay (beyond the look-back of MaxNoNights days)
// and still runs takes it, whatever the look-back.
TEST_F(RoomCheck, CancelledAndOwnReservationsLeaveTheRoomALongRunningOneTakesIt) {
  Room("201", 2);
  Room("202", 2);
  Room("203", 2);
  Room("204", 2);
  Room("205", 2);
  Reserve("201", Sep(3), Sep(5), true);
  Reserve("202", Sep(3), Sep(5), std::nullopt);
  const int32_t own = Reserve("203", Sep(3), Sep(5));
  // Arrived 40 days before the stay and still running.
  Reserve("204", Sep(4) - 40, Sep(20));
  // Arrived 40 days before the stay and gone on its arrival day.
  Reserve("205", Sep(4) - 40, Sep(4, 10));

  for (const int32_t lookBack : {32, 50}) {
    SCOPED_TRACE(lookBack);
    HostKey("Preference").WriteInteger("MaxNoNights", lookBack);
    EXPECT_FALSE(IsRoomBooked(*DM, "201", 0, Sep(4), Sep(6)));
    EXPECT_TRUE(IsRoomBooked(*DM, "202", 0, Sep(4), Sep(6)));
    EXPECT_FALSE(IsRoomBooked(*DM, "203", own, Sep(4), Sep(6)));
    EXPECT_TRUE(IsRoomBooked(*DM, "203", own + 100, Sep(4), Sep(6)));
    EXPECT_TRUE(IsRoomBooked(*DM, "204", 0, Sep(4), Sep(6)));
    EXPECT_FALSE(IsRoomBooked(*DM, "205", 0, Sep(4), Sep(6)));
    EXPECT_EQ(BookedRooms(*DM, 0, Sep(4), Sep(6)), (std::set<std::string>{"202", "203", "204"}));
    EXPECT_EQ(BookedRooms(*DM, own, Sep(4), Sep(6)), (std::set<std::string>{"202", "204"}));
  }
  EXPECT_FALSE(DM->qryGuestData->Active());

  // The look-back given by the caller (an import reads it once) answers as
  // the one read from the settings does.
  for (const int32_t lookBack : {32, 50, 0}) {
    HostKey("Preference").WriteInteger("MaxNoNights", lookBack);
    for (const char* room : {"201", "202", "203", "204", "205"})
      for (const int32_t guest : {0, own})
        EXPECT_EQ(IsRoomBooked(*DM, room, guest, Sep(4), Sep(6), lookBack),
                  IsRoomBooked(*DM, room, guest, Sep(4), Sep(6)))
            << room << " guest " << guest << " look-back " << lookBack;
  }
}

// The import's room search against the one query, over a seeded run of
// stays searched in no order of date and of reservations written, moved and
// cancelled as the import writes them: arrivals at a time of day, on the
// look-back's first day, cancelled, with a null flag, departures before
// arrivals, and stretches of days read apart and then joined.
TEST_F(RoomCheck, TheImportsRoomSearchAnswersAsTheOneQueryWhileReservationsAreWritten) {
  const std::vector<std::string> rooms = {"101", "102", "103", "104", "105"};
  for (const std::string& room : rooms) Room(room, 1);
  HostKey("Preference").WriteInteger("MaxNoNights", 6);
  std::mt19937 random(11);
  auto pick = [&random](int From, int To) {
    return std::uniform_int_distribution<int>(From, To)(random);
  };
  auto day = [&](int From, int To) {
    return Sep(1) + pick(From, To) + (pick(0, 3) == 0 ? 0.5 : 0);
  };
  // On the first day of a stay's look-back (8 September for a stay from the
  // 14th) and before it, still running on the stay's night: seen.
  Reserve("101", Sep(8), Sep(16));
  Reserve("102", Sep(8, 12), Sep(16));
  Reserve("103", Sep(1), Sep(15));
  EXPECT_EQ(RoomSearch(*DM).FirstFreeRoom({"102", "101", "103", "104"}, Sep(14), Sep(15)), "104");
  for (int i = 0; i < 30; ++i) {
    const rtl::TDateTime arrival = day(-20, 80);
    const int flag = pick(0, 5);
    Reserve(rooms[static_cast<size_t>(pick(0, 4))], arrival, arrival + pick(1, 4),
            flag == 0 ? std::optional<bool>(true)
                      : (flag == 1 ? std::nullopt : std::optional<bool>(false)));
  }

  RoomSearch search(*DM);
  std::vector<int32_t> written;
  vex::TVEXTable& stays = *DM->tblGuestData;
  int booked = 0, refused = 0;
  for (int step = 0; step < 150; ++step) {
    const rtl::TDateTime arrival = day(0, 60);
    const rtl::TDateTime departure = pick(0, 9) == 0 ? arrival - 1 : arrival + pick(1, 5);
    const std::string room = search.FirstFreeRoom(rooms, arrival, departure);
    ASSERT_EQ(room, FirstUnbookedRoom(*DM, rooms, arrival, departure))
        << "step " << step << ": " << arrival << "-" << departure;
    const int what = pick(0, 3);
    if (what <= 1 && !room.empty() && departure > arrival) {
      written.push_back(Reserve(room, arrival, departure));
      search.Stored(written.back(), room, arrival, departure, false);
      ++booked;
    } else if (room.empty()) {
      ++refused;
    } else if (!written.empty()) {
      // Moved to the stay searched for, or cancelled.
      const int32_t id =
          written[static_cast<size_t>(pick(0, static_cast<int>(written.size()) - 1))];
      ASSERT_TRUE(stays.Locate("GuestID", rtl::Variant(id), {}));
      const bool cancel = what == 2;
      stays.Edit();
      if (cancel) {
        stays.FieldByName("Cancelled")->SetAsBoolean(true);
      } else {
        stays.FieldByName("RoomNumber")->SetAsString(room);
        stays.FieldByName("ArrivalDate")->SetAsDateTime(arrival);
        stays.FieldByName("DepartureDate")->SetAsDateTime(departure);
      }
      stays.Post();
      search.Stored(id, stays.FieldByName("RoomNumber")->AsString(),
                    stays.FieldByName("ArrivalDate")->AsDateTime(),
                    stays.FieldByName("DepartureDate")->AsDateTime(),
                    stays.FieldByName("Cancelled")->AsBoolean());
    }
  }
  // The run went through every branch.
  EXPECT_GT(booked, 20);
  EXPECT_GT(refused, 5);
  EXPECT_FALSE(DM->qryGuestData->Active());
  EXPECT_FALSE(DM->qryStayDays->Active());
  EXPECT_TRUE(DM->qryStayDays->Prepared());
}

// Twin of the long stays' read by departure: stays longer than the
// look-back, written before the search and by it, arriving before the
// searches' look-backs and within them, searched first late and then ever
// earlier (each earlier search reads the departures between), answer as
// the one query does. Memory's answer is taken unchecked (as the import takes
// it before its post): no other writer is at work here.
TEST_F(RoomCheck, TheImportsRoomSearchSeesEveryLongStayWhateverItsSearchesOrder) {
  const std::vector<std::string> rooms = {"101", "102", "103", "104", "105", "106"};
  for (const std::string& room : rooms) Room(room, 1);
  HostKey("Preference").WriteInteger("MaxNoNights", 6);
  std::mt19937 random(17);
  auto pick = [&random](int From, int To) {
    return std::uniform_int_distribution<int>(From, To)(random);
  };
  for (int i = 0; i < 14; ++i) {
    const rtl::TDateTime arrival = Sep(1) + pick(-60, 40) + (pick(0, 3) == 0 ? 0.5 : 0);
    Reserve(rooms[static_cast<size_t>(pick(0, 5))], arrival, arrival + pick(7, 50),
            pick(0, 6) == 0 ? std::optional<bool>(true) : std::optional<bool>(false));
  }
  RoomSearch search(*DM);
  int booked = 0, refused = 0;
  for (int step = 0; step < 120; ++step) {
    // From late to early, with a stay in no order now and then.
    const int latest = 60 - step / 2;
    const rtl::TDateTime arrival =
        Sep(1) + (pick(0, 4) == 0 ? pick(-20, 60) : pick(latest - 3, latest));
    const rtl::TDateTime departure = arrival + (pick(0, 3) == 0 ? pick(7, 20) : pick(1, 4));
    const std::string room = search.FirstFreeRoom(rooms, arrival, departure, true);
    ASSERT_EQ(room, FirstUnbookedRoom(*DM, rooms, arrival, departure))
        << "step " << step << ": " << arrival << "-" << departure;
    if (room.empty()) {
      ++refused;
    } else if (pick(0, 2) != 0) {
      search.Stored(Reserve(room, arrival, departure), room, arrival, departure, false);
      ++booked;
    }
  }
  EXPECT_GT(booked, 30);
  EXPECT_GT(refused, 3);
}

// What another connection writes while the search holds what it read: a
// reservation of the room found is seen before the room is taken, and a
// cancellation that frees a room is seen before the stay is refused.
TEST_F(RoomCheck, TheImportsRoomSearchSeesReservationsItDidNotWrite) {
  Room("101", 1);
  Room("102", 1);
  const std::vector<std::string> rooms = {"101", "102"};
  RoomSearch search(*DM);
  EXPECT_EQ(search.FirstFreeRoom(rooms, Sep(4), Sep(6)), "101");
  const int32_t first = Reserve("101", Sep(3), Sep(5));
  EXPECT_EQ(search.FirstFreeRoom(rooms, Sep(4), Sep(6)), "102");
  Reserve("102", Sep(5), Sep(7));
  EXPECT_EQ(search.FirstFreeRoom(rooms, Sep(4), Sep(6)), "");
  vex::TVEXTable& stays = *DM->tblGuestData;
  ASSERT_TRUE(stays.Locate("GuestID", rtl::Variant(first), {}));
  stays.Edit();
  stays.FieldByName("Cancelled")->SetAsBoolean(true);
  stays.Post();
  EXPECT_EQ(search.FirstFreeRoom(rooms, Sep(4), Sep(6)), "101");
  // A stay whose look-back and nights span years is searched in the
  // database alone.
  EXPECT_EQ(search.FirstFreeRoom({"102", "101"}, Sep(4), Sep(4) + 800), "101");
}

// Twin of the import's room search without the check before the post: the
// room memory finds, checked once as the import checks it after its post
// (when booked, the one query decides), is the room the search with its own
// check finds, while another writer books and cancels behind both searches'
// backs.
TEST_F(RoomCheck, TheRoomCheckedAfterThePostIsTheRoomCheckedBefore) {
  const std::vector<std::string> rooms = {"101", "102", "103", "104"};
  for (const std::string& room : rooms) Room(room, 1);
  HostKey("Preference").WriteInteger("MaxNoNights", 6);
  std::mt19937 random(5);
  auto pick = [&random](int From, int To) {
    return std::uniform_int_distribution<int>(From, To)(random);
  };
  RoomSearch checkedBefore(*DM), checkedAfter(*DM);
  std::vector<int32_t> others;
  int stale = 0, stored = 0;
  for (int step = 0; step < 120; ++step) {
    const rtl::TDateTime arrival = Sep(1) + pick(0, 25) + (pick(0, 3) == 0 ? 0.5 : 0);
    const rtl::TDateTime departure = arrival + pick(1, 4);
    const std::string plain = checkedBefore.FirstFreeRoom(rooms, arrival, departure);
    std::string fast = checkedAfter.FirstFreeRoom(rooms, arrival, departure, true);
    if (!fast.empty() && valmora::IsRoomBooked(*DM, fast, 0, arrival, departure)) {
      ++stale;
      checkedAfter.Forget();
      fast = FirstUnbookedRoom(*DM, rooms, arrival, departure);
    }
    ASSERT_EQ(fast, plain) << "step " << step;
    if (!plain.empty() && pick(0, 1) == 0) {
      const int32_t id = Reserve(plain, arrival, departure);
      checkedBefore.Stored(id, plain, arrival, departure, false);
      checkedAfter.Stored(id, plain, arrival, departure, false);
      ++stored;
    }
    // Another writer: a stay in a room neither search is told of, or the
    // cancellation of one of its stays.
    if (pick(0, 1) == 0) {
      const rtl::TDateTime a = Sep(1) + pick(0, 25);
      others.push_back(Reserve(rooms[static_cast<size_t>(pick(0, 3))], a, a + pick(1, 3)));
    } else if (!others.empty() && pick(0, 4) == 0) {
      vex::TVEXTable& stays = *DM->tblGuestData;
      ASSERT_TRUE(stays.Locate("GuestID", rtl::Variant(others.back()), {}));
      stays.Edit();
      stays.FieldByName("Cancelled")->SetAsBoolean(true);
      stays.Post();
      others.pop_back();
    }
  }
  // The run went through the checked path both ways.
  EXPECT_GT(stale, 3);
  EXPECT_GT(stored, 20);
}

// The room check as first written: its statement given afresh to
// qryGuestData, prepared and run for every call, and the three conditions of
// a shared night by calendar day.
bool RoomBookedAfresh(valmora::TDM& DM, const std::string& RoomNo, int32_t GuestID,
                      rtl::TDateTime Arrival, rtl::TDateTime Departure) {
  vex::TVEXQuery& query = *DM.qryGuestData;
  valmora::SetQueryText(
      query, {"Select distinct GD.GuestID, GD.RoomNumber, GD.ArrivalDate, GD.DepartureDate "
              "from GuestData GD ",
              "Where RoomNumber = :RoomNo ", "and ArrivalDate > :ArriveDate",
              "And (GD.Cancelled is NOT TRUE ", "Or GD.Cancelled is NULL );"});
  query.Prepare();
  query.ParamByName("RoomNo")->SetAsString(RoomNo);
  query.ParamByName("ArriveDate")->SetAsDate(std::trunc(Arrival - valmora::ReadMaxNoNights()));
  query.Open();
  auto lt = [](rtl::TDateTime a, rtl::TDateTime b) {
    return valmora::CompareCalendarDays(a, b) < 0;
  };
  bool booked = false;
  for (query.First(); !booked && !query.Eof(); query.Next()) {
    if (query.FieldByName("GuestID")->AsInteger() == GuestID) continue;
    if (query.FieldByName("RoomNumber")->AsString() != RoomNo) continue;
    const rtl::TDateTime a = query.FieldByName("ArrivalDate")->AsDateTime();
    const rtl::TDateTime d = query.FieldByName("DepartureDate")->AsDateTime();
    booked = (lt(a, Arrival) && lt(Arrival, d)) || (lt(a, Departure) && lt(Departure, d)) ||
             (!lt(a, Arrival) && lt(a, Departure));
  }
  query.Close();
  return booked;
}

// Twin of the prepared room check: with reservations written, moved and
// cancelled between the checks, it answers as the statement run afresh.
TEST_F(RoomCheck, ThePreparedRoomCheckAnswersAsTheStatementRunAfresh) {
  const std::vector<std::string> rooms = {"101", "102", "103"};
  for (const std::string& room : rooms) Room(room, 1);
  std::mt19937 random(3);
  auto pick = [&random](int From, int To) {
    return std::uniform_int_distribution<int>(From, To)(random);
  };
  std::vector<int32_t> written;
  int booked = 0;
  for (int step = 0; step < 200; ++step) {
    const std::string room = rooms[static_cast<size_t>(pick(0, 2))];
    const rtl::TDateTime arrival = Sep(1) + pick(0, 40) + (pick(0, 3) == 0 ? 0.5 : 0);
    const rtl::TDateTime departure = arrival + pick(0, 4);
    const int32_t own =
        written.empty() || pick(0, 4) != 0
            ? 0
            : written[static_cast<size_t>(pick(0, static_cast<int>(written.size()) - 1))];
    const bool fast = valmora::IsRoomBooked(*DM, room, own, arrival, departure);
    ASSERT_EQ(fast, RoomBookedAfresh(*DM, room, own, arrival, departure)) << "step " << step;
    booked += fast ? 1 : 0;
    if (pick(0, 2) == 0)
      written.push_back(
          Reserve(room, arrival, departure,
                  pick(0, 5) == 0 ? std::optional<bool>(true) : std::optional<bool>(false)));
  }
  EXPECT_GT(booked, 30);
  EXPECT_FALSE(DM->qryRoomBooked->Active());
  EXPECT_TRUE(DM->qryRoomBooked->Prepared());
}

// The import's check after its post, with what it keeps of the longest stay
// (StayReach), on a fresh hotel: one run of a seeded mix of the import's
// booking transactions and of writes between them, by another connection
// (stays, long ones among them, stays without an arrival, cancellations) and
// by this one outside the transactions. Each transaction posts a stay and
// checks its room; a stay found booked is rolled back, as the import moves
// it, and now and then a free one too, as a booking that gives way.
class RoomReach : public Occupancy {
 protected:
  struct Result {
    std::vector<bool> Answers;
    // GuestID, room, arrival, departure and cancelled of every reservation.
    std::vector<std::tuple<int32_t, std::string, double, double, bool>> Rows;
    // Checks answered true that the routine's look-back alone answers false.
    int DecidedByLongStays = 0;
  };

  static void ReadRows(vex::TVEXTable& Stays, Result& Into) {
    for (Stays.First(); !Stays.Eof(); Stays.Next())
      Into.Rows.emplace_back(Stays.FieldByName("GuestID")->AsInteger(),
                             Stays.FieldByName("RoomNumber")->AsString(),
                             Stays.FieldByName("ArrivalDate")->AsDateTime(),
                             Stays.FieldByName("DepartureDate")->AsDateTime(),
                             Stays.FieldByName("Cancelled")->AsBoolean());
  }

  void Run(Result& result) {
    const std::vector<std::string> rooms = {"101", "102", "103", "104", "105", "106", "107", "108"};
    for (const std::string& room : rooms) Room(room, 1);
    for (const char* room : {"L0", "L1", "L2", "L3", "N0"}) Room(room, 1);
    HostKey("Preference").WriteInteger("MaxNoNights", 6);
    OtherConnection otherConnection(DM->Reservation->DatabaseFileName());
    vex::TVEXDatabase& other = otherConnection.Database;
    std::mt19937 random(23);
    auto pick = [&random](int From, int To) {
      return std::uniform_int_distribution<int>(From, To)(random);
    };
    auto someRoom = [&] { return rooms[static_cast<size_t>(pick(0, 7))]; };
    std::vector<int32_t> othersStays;
    StayReach reach(*DM);
    vex::TVEXTable& stays = *DM->tblGuestData;
    for (int step = 0; step < 160; ++step) {
      // Stretches of twenty transactions with writers between them, and
      // twenty without, over which what the reach read stays.
      const int writer = (step / 20) % 2 == 0 ? pick(0, 11) : 99;
      if (writer <= 2) {
        // Another connection's stay: now and then one that arrived long
        // before the look-back and still runs.
        const rtl::TDateTime a = Sep(1) + pick(-50, 80) + (pick(0, 3) == 0 ? 0.5 : 0);
        lodgemark::THostReservation r;
        r.RoomNumber = someRoom();
        r.ArrivalDate = a;
        r.DepartureDate = a + (writer == 0 ? pick(10, 50) : pick(1, 4));
        othersStays.push_back(lodgemark::AddReservation(other, r));
      } else if (writer == 3 && !othersStays.empty()) {
        vex::TVEXTable table(nullptr);
        table.SetSessionName("Other");
        table.SetDatabaseName("OtherHotel");
        table.SetTableName("GuestData");
        table.Open();
        ASSERT_TRUE(table.Locate("GuestID", rtl::Variant(othersStays.back()), {}))
            << "step " << step;
        table.Edit();
        table.FieldByName("Cancelled")->SetAsBoolean(true);
        table.Post();
        othersStays.pop_back();
      } else if (step == 59) {
        // A stay without an arrival: no bound while it is among the stays
        // read by their departure (the check of step 61 reads it).
        vex::TVEXTable table(nullptr);
        table.SetSessionName("Other");
        table.SetDatabaseName("OtherHotel");
        table.SetTableName("GuestData");
        table.Open();
        table.Append();
        table.FieldByName("RoomNumber")->SetAsString("N0");
        table.FieldByName("DepartureDate")->SetAsDateTime(Sep(2));
        table.Post();
      } else if (writer == 5) {
        // This connection, outside the import's transactions.
        const rtl::TDateTime a = Sep(1) + pick(-40, 80);
        Reserve(someRoom(), a, a + pick(8, 30));
      }

      rtl::TDateTime arrival = Sep(1) + pick(0, 80) + (pick(0, 3) == 0 ? 0.5 : 0);
      rtl::TDateTime departure = arrival + (pick(0, 3) == 0 ? pick(8, 30) : pick(1, 5));
      std::string room = someRoom();
      // In each quiet stretch: a stay on the first days (what is read then
      // covers every later check), then a stay longer than any other in a
      // room of the stretch's own, and ten transactions on a stay on its
      // later nights, which only the post of the long one tells of.
      const bool kept = step % 40 == 20 || step % 40 == 22;
      const std::string longRoom = "L" + std::to_string(step / 40);
      if (step % 40 == 20) {
        arrival = Sep(3);
        departure = Sep(4);
      } else if (step == 61) {
        room = "N0";
        arrival = Sep(1);
        departure = Sep(2);
      } else if (step % 40 == 22) {
        room = longRoom;
        arrival = Sep(1) + 40;
        departure = arrival + 70;
      } else if (step % 40 == 32) {
        room = longRoom;
        arrival = Sep(1) + 100;
        departure = arrival + 2;
      }
      ASSERT_TRUE(BeginImportTransaction()) << "step " << step;
      reach.Begin();
      stays.Append();
      stays.FieldByName("RoomNumber")->SetAsString(room);
      stays.FieldByName("ArrivalDate")->SetAsDateTime(arrival);
      stays.FieldByName("DepartureDate")->SetAsDateTime(departure);
      stays.FieldByName("Cancelled")->SetAsBoolean(false);
      stays.Post();
      const int32_t own = stays.FieldByName("GuestID")->AsInteger();
      reach.Posted(stays.FieldByName("ArrivalDate")->AsDateTime(),
                   stays.FieldByName("DepartureDate")->AsDateTime());
      const bool booked = reach.IsRoomBooked(room, own, arrival, departure, 6);
      result.Answers.push_back(booked);
      if (booked && !RoomBookedAfresh(*DM, room, own, arrival, departure))
        ++result.DecidedByLongStays;
      if (booked || (!kept && pick(0, 5) == 0)) {
        reach.Ended();
        DM->Reservation->Rollback();
      } else {
        reach.Committing();
        DM->Reservation->Commit();
        reach.Committed();
      }
      ReleaseImportLock();
    }
    ReadRows(stays, result);
    EXPECT_FALSE(DM->qryRoomReach->Active());
    EXPECT_FALSE(DM->qryGuestData->Active());
  }

  // The import's room search before each transaction and its check after
  // the post (StayReach following the search), on a fresh hotel: a seeded
  // run of stretches with writers between the transactions (another
  // connection booking, now and then a long stay, and cancelling; this one
  // outside the transactions) and stretches without. A stay found booked
  // makes the search forget what it read, as the import's does; now and
  // then a free one is rolled back, as a booking that gives way.
  void RunWithSearch(Result& result) {
    const std::vector<std::string> rooms = {"101", "102", "103", "104", "105", "106"};
    for (const std::string& room : rooms) Room(room, 1);
    HostKey("Preference").WriteInteger("MaxNoNights", 6);
    OtherConnection otherConnection(DM->Reservation->DatabaseFileName());
    vex::TVEXDatabase& other = otherConnection.Database;
    const std::unique_ptr<vex::TVEXTable> othersTableOwned = otherConnection.OpenTable("GuestData");
    vex::TVEXTable& othersTable = *othersTableOwned;
    std::mt19937 random(31);
    auto pick = [&random](int From, int To) {
      return std::uniform_int_distribution<int>(From, To)(random);
    };
    auto someRoom = [&] { return rooms[static_cast<size_t>(pick(0, 5))]; };
    auto someDay = [&](int From, int To) {
      return Sep(1) + pick(From, To) + (pick(0, 3) == 0 ? 0.5 : 0);
    };
    std::vector<int32_t> othersStays;
    StayReach reach(*DM);
    RoomSearch search(*DM);
    reach.Follow(&search);
    vex::TVEXTable& stays = *DM->tblGuestData;
    for (int step = 0; step < 200; ++step) {
      const int writer = (step / 25) % 2 == 1 ? pick(0, 7) : 99;
      if (writer <= 2) {
        lodgemark::THostReservation r;
        r.RoomNumber = someRoom();
        r.ArrivalDate = someDay(-10, 40);
        r.DepartureDate = r.ArrivalDate + (writer == 0 && step > 100 ? pick(10, 20) : pick(1, 4));
        othersStays.push_back(lodgemark::AddReservation(other, r));
      } else if (writer == 3 && !othersStays.empty()) {
        ASSERT_TRUE(othersTable.Locate("GuestID", rtl::Variant(othersStays.back()), {}));
        othersTable.Edit();
        othersTable.FieldByName("Cancelled")->SetAsBoolean(true);
        othersTable.Post();
        othersStays.pop_back();
      } else if (writer == 4) {
        const rtl::TDateTime a = someDay(-5, 40);
        Reserve(someRoom(), a, a + pick(1, 3));
      }
      const rtl::TDateTime arrival = someDay(0, 40);
      const rtl::TDateTime departure = arrival + pick(1, 4);
      const std::string room = someRoom();
      search.FirstFreeRoom(rooms, arrival, departure, true);
      ASSERT_TRUE(BeginImportTransaction()) << "step " << step;
      reach.Begin();
      stays.Append();
      stays.FieldByName("RoomNumber")->SetAsString(room);
      stays.FieldByName("ArrivalDate")->SetAsDateTime(arrival);
      stays.FieldByName("DepartureDate")->SetAsDateTime(departure);
      stays.Post();
      const int32_t own = stays.FieldByName("GuestID")->AsInteger();
      reach.Posted(arrival, departure);
      const bool booked = reach.IsRoomBooked(room, own, arrival, departure, 6);
      result.Answers.push_back(booked);
      if (booked) search.Forget();
      if (booked || pick(0, 5) == 0) {
        reach.Ended();
        DM->Reservation->Rollback();
      } else {
        reach.Committing();
        DM->Reservation->Commit();
        reach.Committed();
        search.Stored(own, room, arrival, departure, false);
      }
      ReleaseImportLock();
    }
    ReadRows(stays, result);
  }

  // The same hotel again, empty, in a file of its own.
  void Afresh(const std::string& File) {
    DM.reset();
    UseFile(File);
    lodgemark::CreateReservationDatabase(Dir / File);
    DM = std::make_unique<valmora::TDM>(nullptr);
    Open();
  }
};

TEST_F(RoomReach, TheCheckWithinTheLongestStayAnswersAsTheCheckOfEveryReachingStay) {
  Result fast, plain;
  {
    rtl::FastPathScope scope(valmora::fastpath::RoomCheckReach, true);
    Run(fast);
    EXPECT_TRUE(testsupport::Took(scope));
    // Dropped after the other writers, and read again: taken on most checks.
    EXPECT_GT(scope.Taken(), 80) << "taken";
  }
  Afresh("Hotel2.vex");
  {
    rtl::FastPathScope scope(valmora::fastpath::RoomCheckReach, false);
    Run(plain);
  }
  EXPECT_EQ(fast.Answers, plain.Answers);
  EXPECT_EQ(fast.Rows, plain.Rows);
  EXPECT_EQ(fast.DecidedByLongStays, plain.DecidedByLongStays);
  // The run reached beyond the look-back, and found rooms both ways.
  EXPECT_GT(plain.DecidedByLongStays, 5) << "by long stays";
  EXPECT_GT(std::count(plain.Answers.begin(), plain.Answers.end(), false), 40) << "free";
  EXPECT_GT(std::count(plain.Answers.begin(), plain.Answers.end(), true), 20) << "booked";
}

TEST_F(RoomReach, TheCheckFromTheSearchsMemoryAnswersAsTheCheckOfTheDatabase) {
  Result fast, plain;
  {
    rtl::FastPathScope reach(valmora::fastpath::RoomCheckReach, true);
    rtl::FastPathScope scope(valmora::fastpath::RoomCheckFromMemory, true);
    RunWithSearch(fast);
    EXPECT_TRUE(testsupport::Took(scope));
    // Trusted again after the writers, once a room found booked let the
    // search read afresh: taken on most checks.
    EXPECT_GT(scope.Taken(), 80) << "taken";
  }
  Afresh("Hotel2.vex");
  {
    rtl::FastPathScope reach(valmora::fastpath::RoomCheckReach, true);
    rtl::FastPathScope scope(valmora::fastpath::RoomCheckFromMemory, false);
    RunWithSearch(plain);
  }
  EXPECT_EQ(fast.Answers, plain.Answers);
  EXPECT_EQ(fast.Rows, plain.Rows);
  EXPECT_GT(std::count(plain.Answers.begin(), plain.Answers.end(), false), 60) << "free";
  EXPECT_GT(std::count(plain.Answers.begin(), plain.Answers.end(), true), 20) << "booked";
}

// The tracker both the longest stay and the search's memory ask
// (ChangeTrack): what was marked holds in a transaction while only the
// import's own transactions moved GuestData's counter since, whoever marked
// it. Each script's letters: T a transaction begins (under its write lock),
// P it posts a stay, C it commits, R it rolls back, W a write outside the
// import's transactions, m a mark outside them (the search's read), k a mark
// inside (the longest stay's read); after each T, whether the last m and k
// marks hold and whether the transaction continues the import's last sight.
using ChangeTracking = Occupancy;

TEST_F(ChangeTracking, MarksHoldWhileOnlyTheImportsTransactionsMovedTheCounter) {
  struct Case {
    const char* Script;
    // Per T: m holds, k holds, continues.
    std::vector<std::tuple<bool, bool, bool>> AtStarts;
  } const cases[] = {
      {"TkPCT", {{false, false, true}, {false, true, true}}},
      {"TkCWT", {{false, false, true}, {false, false, false}}},
      {"TkPRT", {{false, false, true}, {false, true, true}}},
      {"mT", {{true, false, true}}},
      {"mWT", {{false, false, false}}},
      {"mTPCT", {{true, false, true}, {true, false, true}}},
      {"mTPCWT", {{true, false, true}, {false, false, false}}},
      // The search reads after another writer: a run of its own, which the
      // next transaction continues; the longest stay read before does not.
      {"TkCWmT", {{false, false, true}, {true, false, true}}},
      // A mark inside a transaction is none; an older one still holds.
      {"TkCTmRT", {{false, false, true}, {false, true, true}, {false, true, true}}},
  };
  Room("101", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    ChangeTrack track(*DM);
    std::optional<ChangeTrack::Run> m, k;
    std::vector<std::tuple<bool, bool, bool>> seen;
    rtl::TDateTime day = Sep(1);
    for (const char* op = c.Script; *op != 0; ++op) {
      day += 3;
      switch (*op) {
        case 'T': {
          ASSERT_TRUE(BeginImportTransaction());
          track.Begin();
          seen.emplace_back(track.Holds(m), track.Holds(k), track.Continues());
          break;
        }
        case 'P':
          Reserve("101", day, day + 1);
          break;
        case 'C':
        case 'R':
          if (*op == 'C') {
            track.Committing();
            DM->Reservation->Commit();
            track.Committed();
          } else {
            track.Ended();
            DM->Reservation->Rollback();
          }
          EXPECT_FALSE(track.Holds(k)) << "outside a transaction";
          ReleaseImportLock();
          break;
        case 'W':
          Reserve("101", day, day + 1);
          break;
        case 'm':
          m = track.MarkNow();
          EXPECT_EQ(m.has_value(), !track.InTransaction());
          break;
        case 'k':
          k = track.MarkInTransaction();
          ASSERT_TRUE(k.has_value());
          break;
      }
    }
    if (track.InTransaction()) {
      track.Ended();
      DM->Reservation->Rollback();
      ReleaseImportLock();
    }
    EXPECT_EQ(seen, c.AtStarts);
  }
}

using NightCounts = Occupancy;

TEST_F(NightCounts, AThreeNightStayOnAnEmptyTableWritesEveryCount) {
  Rooms("1", 1, 4);
  Rooms("2", 2, 5);
  Rooms("3", 3, 3);
  Room("N1", 2, "N");
  UpdateOccupancy(*DM, "21", true, Sep(6), Sep(9));
  EXPECT_EQ(ModuleState().RoomCount, 12);
  EXPECT_EQ(OccupiedDays(), (std::vector<int>{6, 7, 8}));
  const std::map<int, int32_t> rooms{{1, 4}, {2, 5}, {3, 3}};
  for (int day : {6, 7, 8}) {
    SCOPED_TRACE(day);
    ASSERT_TRUE(Row(day));
    EXPECT_EQ(Int("RoomsOccupied"), 1);
    EXPECT_EQ(Int("RoomsAvailable"), 11);
    EXPECT_EQ(Int("Type2Occupied"), 1);
    EXPECT_EQ(Int("Type2Available"), 4);
    for (int k = 1; k <= 16; ++k) {
      if (k == 2) continue;
      const int32_t count = rooms.count(k) ? rooms.at(k) : 0;
      EXPECT_EQ(Int("Type" + std::to_string(k) + "Available"), count) << k;
      EXPECT_EQ(Int("Type" + std::to_string(k) + "Occupied"), 0) << k;
    }
    EXPECT_TRUE(DM->tblOccupancy->FieldByName("CompanyCode")->AsString().empty());
  }
}

TEST_F(NightCounts, StaysAddUpAndTakingTheLastNightOfADateDeletesItsRow) {
  Rooms("1", 1, 4);
  UpdateOccupancy(*DM, "11", true, Sep(6), Sep(9));
  UpdateOccupancy(*DM, "12", true, Sep(8), Sep(10));
  ASSERT_TRUE(Row(8));
  EXPECT_EQ(Int("RoomsOccupied"), 2);
  EXPECT_EQ(Int("Type1Available"), 2);

  UpdateOccupancy(*DM, "11", false, Sep(6), Sep(9));
  EXPECT_EQ(OccupiedDays(), (std::vector<int>{8, 9}));
  ASSERT_TRUE(Row(8));
  EXPECT_EQ(Int("RoomsOccupied"), 1);
  EXPECT_EQ(Int("Type1Occupied"), 1);
  EXPECT_EQ(Int("Type1Available"), 3);
  EXPECT_EQ(Int("RoomsAvailable"), 3);
  // Taking away nights that have no row changes nothing.
  UpdateOccupancy(*DM, "11", false, Sep(1), Sep(3));
  EXPECT_EQ(OccupiedDays(), (std::vector<int>{8, 9}));
}

TEST_F(NightCounts, ASameDayStayCountsItsArrivalDate) {
  Rooms("1", 1, 2);
  UpdateOccupancy(*DM, "11", true, Sep(6, 9), Sep(6, 17));
  EXPECT_EQ(OccupiedDays(), (std::vector<int>{6}));
}

TEST_F(NightCounts, RoomsMarkedNAndUnknownRoomsChangeNothing) {
  Rooms("1", 1, 2);
  Room("N1", 1, "N");
  UpdateOccupancy(*DM, "N1", true, Sep(6), Sep(9));
  // The table stands on a counted room; an unknown room must not count as it.
  DM->tblRoomType->First();
  UpdateOccupancy(*DM, "999", true, Sep(6), Sep(9));
  EXPECT_TRUE(OccupiedDays().empty());
}

TEST_F(NightCounts, ARoomWithoutATypeCountsAsType1InTheTotalsButRaisesNoTypesCount) {
  Room("11", 1);
  Room("U1", std::nullopt);
  UpdateOccupancy(*DM, "U1", true, Sep(6), Sep(7));
  EXPECT_EQ(ModuleState().TypeRoomCount[0], 2);
  ASSERT_TRUE(Row(6));
  EXPECT_EQ(Int("RoomsOccupied"), 1);
  EXPECT_EQ(Int("RoomsAvailable"), 1);
  EXPECT_EQ(Int("Type1Occupied"), 0);
  EXPECT_EQ(Int("Type1Available"), 2);
}

// Stays at a time of day find the rows of their calendar days, and a stay
// from 14:00 to 10:00 two days later holds two nights.
TEST_F(NightCounts, StaysAtATimeOfDayWriteTheRowsOfTheirCalendarDays) {
  Rooms("1", 1, 4);
  UpdateOccupancy(*DM, "11", true, Sep(6, 14), Sep(8, 10));
  EXPECT_EQ(OccupiedDays(), (std::vector<int>{6, 7}));
  UpdateOccupancy(*DM, "12", true, Sep(7, 10), Sep(8, 9));
  EXPECT_EQ(OccupiedDays(), (std::vector<int>{6, 7}));
  ASSERT_TRUE(Row(7));
  EXPECT_EQ(Int("RoomsOccupied"), 2);
  EXPECT_DOUBLE_EQ(DM->tblOccupancy->FieldByName("OccDate")->AsDateTime(), Sep(7));
}

// The upkeep steps to the next row of the table when it holds the next
// night, and locates the night otherwise. Rows put in out of date order,
// stays added and taken away at random (deleting rows and adding them again
// at the end), must leave the counts a plain tally of the stays gives.
// Twin test of design note 3 of OtaDataCheck.h: the nights of stays added
// and taken away under one RoomCountsHold, found by the places kept of their
// rows and by locating them, while another connection moves rows (deletes a
// day's row and adds it again elsewhere) and deletes some, and stays are
// rolled back with their transaction (the rows they added go): the rows of
// Occupancy after each step are the same both ways.
class KeptNightRows : public Occupancy {
 protected:
  std::vector<std::string> Run() {
    Rooms("1", 1, 4);
    Rooms("2", 2, 5);
    OtherConnection otherConnection(DM->Reservation->DatabaseFileName());
    const std::unique_ptr<vex::TVEXTable> theirsOwned = otherConnection.OpenTable("Occupancy");
    vex::TVEXTable& theirs = *theirsOwned;
    std::mt19937 random(57);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    struct Stay {
      std::string Room;
      int Arrival, Departure;
    };
    std::vector<Stay> stays;
    std::vector<std::string> log;
    RoomCountsHold hold(*DM);
    for (int step = 0; step < 150; ++step) {
      const int what = pick(0, 9);
      if (what <= 1 && !theirs.IsEmpty()) {
        // Another connection moves a day's row, or deletes it.
        theirs.First();
        theirs.MoveBy(pick(0, 20));
        std::vector<std::pair<std::string, int32_t>> values;
        for (int32_t i = 0; i < theirs.Fields().Count(); ++i) {
          db::TField& f = *theirs.Fields()[i];
          if (f.FieldName() != "OccDate" && f.FieldName() != "CompanyCode" && !f.IsNull())
            values.emplace_back(f.FieldName(), f.AsInteger());
        }
        const rtl::TDateTime date = theirs.FieldByName("OccDate")->AsDateTime();
        theirs.Delete();
        if (what == 0) {
          theirs.Append();
          theirs.FieldByName("OccDate")->SetAsDateTime(date);
          for (const auto& [name, value] : values) theirs.FieldByName(name)->SetAsInteger(value);
          theirs.Post();
        }
      } else if (what == 2) {
        // A stay whose transaction is rolled back.
        const int arrival = pick(1, 24);
        DM->Reservation->StartTransaction();
        UpdateOccupancy(*DM, std::to_string(pick(1, 2)) + "1", true, Sep(arrival),
                        Sep(arrival + pick(1, 5)));
        DM->Reservation->Rollback();
      } else if (what <= 4 && !stays.empty()) {
        const size_t i = static_cast<size_t>(pick(0, static_cast<int>(stays.size()) - 1));
        UpdateOccupancy(*DM, stays[i].Room, false, Sep(stays[i].Arrival), Sep(stays[i].Departure));
        stays.erase(stays.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        const int arrival = pick(1, 24);
        stays.push_back({std::to_string(pick(1, 2)) + "1", arrival, arrival + pick(1, 6)});
        UpdateOccupancy(*DM, stays.back().Room, true, Sep(arrival), Sep(stays.back().Departure));
      }
      std::map<int, std::string> rows;
      vex::TVEXTable& t = *DM->tblOccupancy;
      for (t.First(); !t.Eof(); t.Next()) {
        std::string line;
        for (const char* name : {"RoomsOccupied", "RoomsAvailable", "Type1Occupied",
                                 "Type1Available", "Type2Occupied", "Type2Available"})
          line += " " + std::to_string(t.FieldByName(name)->AsInteger());
        rows[DayOfSep(t.FieldByName("OccDate")->AsDateTime())] = line;
      }
      std::string line = std::to_string(step) + ":";
      for (const auto& [day, counts] : rows) line += " [" + std::to_string(day) + counts + "]";
      log.push_back(line);
    }
    return log;
  }
};

TEST_F(KeptNightRows, NightsFoundByTheirKeptRowsCountAsLocatingThemDoes) {
  std::vector<std::string> kept, located;
  {
    const rtl::FastPathScope scope(valmora::fastpath::NightRowsKept, true);
    kept = Run();
    EXPECT_TRUE(testsupport::Took(scope));
    EXPECT_GT(scope.Taken(), 100) << "taken";
  }
  DM.reset();
  UseFile("Hotel2.vex");
  lodgemark::CreateReservationDatabase(Dir / "Hotel2.vex");
  DM = std::make_unique<valmora::TDM>(nullptr);
  Open();
  {
    const rtl::FastPathScope scope(valmora::fastpath::NightRowsKept, false);
    located = Run();
  }
  EXPECT_EQ(kept, located);
}

TEST_F(NightCounts, RandomStaysLeaveTheCountsAPlainTallyOfThemGives) {
  Rooms("1", 1, 4);
  Rooms("2", 2, 5);
  struct Tally {
    int32_t Occupied = 0;
    std::map<int, int32_t> Types;
  };
  std::map<int, Tally> tally;
  std::mt19937 random(92);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  // Rows of every other day in shuffled order, each with one stay of type 1.
  std::vector<int> days;
  for (int day = 1; day <= 27; day += 2) days.push_back(day);
  std::shuffle(days.begin(), days.end(), random);
  for (int day : days) {
    UpdateOccupancy(*DM, "11", true, Sep(day), Sep(day + 1));
    tally[day].Occupied = 1;
    tally[day].Types[1] = 1;
  }
  struct Stay {
    std::string Room;
    int Type, Arrival, Departure;
  };
  std::vector<Stay> stays;
  for (int step = 0; step < 120; ++step) {
    const bool add = stays.empty() || pick(0, 3) != 0;
    Stay stay;
    if (add) {
      const int type = pick(1, 2);
      const int arrival = pick(1, 24);
      stay = {std::to_string(type) + "1", type, arrival, arrival + pick(1, 6)};
      stays.push_back(stay);
    } else {
      const size_t i = static_cast<size_t>(pick(0, static_cast<int>(stays.size()) - 1));
      stay = stays[i];
      stays.erase(stays.begin() + static_cast<std::ptrdiff_t>(i));
    }
    UpdateOccupancy(*DM, stay.Room, add, Sep(stay.Arrival), Sep(stay.Departure));
    for (int day = stay.Arrival; day < stay.Departure; ++day) {
      auto it = tally.find(day);
      if (add) {
        ++tally[day].Occupied;
        ++tally[day].Types[stay.Type];
      } else if (it != tally.end()) {
        --it->second.Occupied;
        --it->second.Types[stay.Type];
        if (it->second.Occupied == 0) tally.erase(it);
      }
    }
  }
  std::vector<int> expected;
  for (const auto& [day, counts] : tally) expected.push_back(day);
  std::vector<int> found = OccupiedDays();
  std::sort(found.begin(), found.end());
  ASSERT_EQ(found, expected);
  const std::map<int, int32_t> rooms{{1, 4}, {2, 5}};
  for (const auto& [day, counts] : tally) {
    SCOPED_TRACE(day);
    ASSERT_TRUE(Row(day));
    EXPECT_EQ(Int("RoomsOccupied"), counts.Occupied);
    EXPECT_EQ(Int("RoomsAvailable"), 9 - counts.Occupied);
    for (int k = 1; k <= 16; ++k) {
      const int32_t occupied = counts.Types.count(k) ? counts.Types.at(k) : 0;
      const int32_t count = rooms.count(k) ? rooms.at(k) : 0;
      EXPECT_EQ(Int("Type" + std::to_string(k) + "Occupied"), occupied) << k;
      EXPECT_EQ(Int("Type" + std::to_string(k) + "Available"), count - occupied) << k;
    }
  }
}

using InventoryRebuild = Occupancy;

TEST_F(InventoryRebuild, RunsOfEqualAvailabilityCoverEveryDayOnce) {
  // Four rooms of type 1 count: two marked "Y", one with no mark, one empty;
  // the room marked "N" does not.
  Room("11", 1);
  Room("12", 1);
  Room("13", 1, std::nullopt);
  Room("14", 1, "");
  Room("15", 1, "N");
  for (int day : {3, 4, 5}) Night(day, {{1, 2}});
  RebuildOccInventory(*DM, Sep(1), Sep(10));
  EXPECT_EQ(Inventory(), (std::vector<Run>{{1, 1, 2, 4}, {1, 3, 5, 2}, {1, 6, 10, 4}}));
  EXPECT_TRUE(DM->qryOccupancy->Active());
  EXPECT_TRUE(DM->qryRoomType->Active());
}

TEST_F(InventoryRebuild, AvailabilityIsCappedAtTheRoomsAndNeverNegative) {
  Rooms("1", 1, 4);
  Night(2, {{1, 9}});
  Night(3, {{1, -1}});
  Night(4, {{1, 0}});
  RebuildOccInventory(*DM, Sep(1), Sep(5));
  EXPECT_EQ(Inventory(), (std::vector<Run>{{1, 1, 2, 4}, {1, 3, 4, 0}, {1, 5, 5, 4}}));
}

TEST_F(InventoryRebuild, AFirstDayWithNothingFreeStartsARunOfZero) {
  Rooms("1", 1, 2);
  Rooms("2", 2, 3);
  Night(1, {{1, 0}, {2, 0}});
  Night(2, {{1, 0}, {2, 3}});
  RebuildOccInventory(*DM, Sep(1), Sep(3));
  EXPECT_EQ(Inventory(),
            (std::vector<Run>{{1, 1, 2, 0}, {1, 3, 3, 2}, {2, 1, 1, 0}, {2, 2, 3, 3}}));
}

TEST_F(InventoryRebuild, OnlyTypesWithARoomMarkedYAreOffered) {
  Rooms("1", 1, 2);
  Room("21", 2, std::nullopt);
  Room("31", 3, "N");
  Rooms("4", 4, 1);
  Room("U1", std::nullopt);
  RebuildOccInventory(*DM, Sep(6), Sep(6));
  // A single day gives one row per offered type; the room without a type
  // counts as type 1.
  EXPECT_EQ(Inventory(), (std::vector<Run>{{1, 6, 6, 3}, {4, 6, 6, 1}}));
}

TEST_F(InventoryRebuild, ARebuildReplacesTheLastAndCountsCalendarDaysFromATimeOfDay) {
  Rooms("1", 1, 4);
  Night(7, {{1, 1}});
  RebuildOccInventory(*DM, Sep(1), Sep(20));
  RebuildOccInventory(*DM, Sep(6, 10), Sep(8, 9));
  EXPECT_EQ(Inventory(), (std::vector<Run>{{1, 6, 6, 4}, {1, 7, 7, 1}, {1, 8, 8, 4}}));
}

using RateRooms = Occupancy;

// The dialect compares a column with a text two-valued, so a room without a
// mark differs from "N" and is counted, as in the inventory rebuild.
TEST_F(RateRooms, CountedRoomsOfEveryTypeBut17InTypeOrder) {
  Room("31", 3);
  Room("11", 1);
  Room("171", 17);
  Room("21", 2);
  Room("12", 1, "N");
  Room("13", 1, std::nullopt);
  Room("14", 1, "");
  SelectRateRoomTypes(*DM);
  vex::TVEXQuery& q = *DM->qryRoomType;
  ASSERT_TRUE(q.Active());
  EXPECT_EQ(q.FieldByName("RoomType")->AsInteger(), 1);
  std::vector<int32_t> types;
  std::vector<std::string> rooms;
  for (; !q.Eof(); q.Next()) {
    types.push_back(q.FieldByName("RoomType")->AsInteger());
    rooms.push_back(q.FieldByName("RoomNo")->AsString());
  }
  EXPECT_EQ(types, (std::vector<int32_t>{1, 1, 1, 2, 3}));
  std::sort(rooms.begin(), rooms.end());
  EXPECT_EQ(rooms, (std::vector<std::string>{"11", "13", "14", "21", "31"}));
}

}  // namespace
