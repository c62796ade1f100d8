// Occupancy upkeep: whether a room is free for a stay, the rooms counted per
// type, the night counts of the host's Occupancy table, and the rooms to send
// rates for. They work on the data module's open tables and queries; nothing
// here catches the engine's exceptions.
//
// Dates are compared by calendar day: two values on the same day are equal,
// otherwise the earlier is less. A stay's nights are the calendar days from
// its arrival up to the day before its departure, and at least one.
//
// Design notes
//   1. The import's room check after its post (StayReach::IsRoomBooked)
//      reads, of the room's reservations, only those that arrived after the
//      earlier of the look-back's first day and the stay's day less the
//      longest stay of the reservations departing after that day, less one
//      day more. The plain check reads every reservation of the room that
//      arrived in the look-back or departs after the stay's day: in a hotel
//      with a few years behind it some two hundred a check, where a dozen
//      can share a night. A reservation the plain check reads for its
//      departure departs after the stay's day and so arrived after that
//      bound; one it reads for its arrival arrived in the look-back, after
//      the bound too. So every row that can decide is read either way, each
//      is judged by the same test, and the answer is the same. The longest
//      stay is read once an import (the reservations departing after the
//      first stay's day, through the departure's index; a stay arriving
//      earlier reads the departures between), raised by each reservation
//      the import posts, and trusted only while the table's change counter
//      (vex::ChangeCounter) shows nobody else's change (ChangeTrack):
//      each booking's transaction reads it under its write lock of GuestData
//      before it writes, and again right before its commit; a transaction
//      that does not find the counter where the import last saw it (its
//      last transaction's end, or the room search's read since) drops what
//      was read, and it is read again only in a transaction that finds the
//      counter there (a rollback leaves it as the transaction found it), so
//      a writer busy beside the import leaves the import's checks plain
//      instead of paying a read of the longest stay for each. A rollback
//      leaves the table as the transaction found it, which is what the kept
//      longest stay stands for. A reservation without an arrival among
//      those read, or a reach of more than ten years, leaves the check
//      plain. The counter advances with every change, emptying included:
//      it could mislead only after 2^32 changes by others between two
//      sights of it. Twin test:
//      RoomReach.TheCheckWithinTheLongestStayAnswersAsTheCheckOfEveryReachingStay
//      (OtaDataCheckTest), with another connection writing long stays,
//      stays without an arrival and cancellations between the transactions.
//   2. The same check answered from the room search's memory
//      (StayReach::IsRoomBooked, RoomSearch::BookedInMemory). Once the
//      check reads from the look-back's first day (the longest stay reaches
//      no further back, design note 1), the rows it reads are the room's
//      reservations that are not cancelled and arrived after that day and,
//      to share a night, before the day after the departure's: the rows the
//      room search reads for the same stay, by arrival day, before the post
//      (RoomSearch::FirstFreeRoom with the same MaxNoNights). What the search
//      read is what the table held when it read it; the import's own changes
//      reach it after each commit (RoomSearch::Stored). So while nobody else
//      has changed the table since, memory holds the rows the check would
//      read, and the check's own test (another guest's stay sharing a
//      night; a stay of GuestID 0 counts, as in the check) over them gives
//      its answer. Nobody else has: the table's change counter
//      (vex::ChangeCounter), read when the search begins to read
//      into an empty memory, at each transaction's start under the write
//      lock of GuestData and right before its commit, shows only the
//      import's own transactions in between (ChangeTrack, the tracker the
//      longest stay of design note 1 asks too: memory is marked with the
//      run it was read in); a counter that moved otherwise
//      leaves what was read untrusted until the search forgets it (after a
//      room found booked), and the check reads as before. Days not read
//      (a modified booking that keeps its room, a stay the search leaves to
//      its one query), a longest stay beyond the look-back, or a read made
//      inside a transaction, leave the check to the database too. It was
//      the check's statement that cost: a tenth of the retrieval. Twin
//      test: RoomReach.TheCheckFromTheSearchsMemoryAnswersAsTheCheckOfTheDatabase
//      (OtaDataCheckTest), with the writers of design note 1's twin at work
//      between the transactions.
//   3. A night's row of Occupancy found again by its place
//      (fastpath::NightRowsKept). The nights of a stay walk the table from
//      row to row where the next row is the next day's, and locate the day
//      where it is not: the rows lie in the order their days were first
//      booked, so an import's stays located half of their nights, and the
//      locates were a quarter of the nights' instructions (the nights a
//      fifth of a retrieval's). While a RoomCountsHold lives
//      (one import), the place (bookmark) of each day's row that a stay
//      edited or added is kept, and a night the walk does not find goes to
//      that place first: the row there, read afresh, is taken when it still
//      exists and its date equals the day as the walk compares it. Only
//      where a unique index keeps the dates of Occupancy unique, as for the
//      walk: the one row of the day is then the row the locate finds,
//      wherever it was found. A row deleted since (by this import or another
//      writer), rolled back with its transaction, or whose place holds
//      another day's row now, fails the test, and the day is located as
//      before. Twin test:
//      KeptNightRows.NightsFoundByTheirKeptRowsCountAsLocatingThemDoes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rtl/DateTime.h"

namespace valmora {

class TDM;

// The calendar day of a date-time value, as the whole day number.
int64_t CalendarDay(rtl::TDateTime Value);
// -1, 0 or 1 as A's calendar day is before, on or after B's.
int CompareCalendarDays(rtl::TDateTime A, rtl::TDateTime B);
// The calendar days between Arrival and Departure (never below 1): a stay from
// 14:00 to 10:00 two days later has two nights, a stay within one day one.
int32_t StayNights(rtl::TDateTime Arrival, rtl::TDateTime Departure);

// True when another reservation that is not cancelled holds room RoomNo for
// at least one night of the stay. Reservations whose GuestID is GuestID are
// ignored (0 ignores none). Every reservation is seen, whatever the length of
// its stay (the design note on the rows in reach in OtaDataCheck.cpp). Runs on the data module's
// qryRoomBooked, which it leaves closed and prepared.
bool IsRoomBooked(TDM& DM, const std::string& RoomNo, int32_t GuestID, rtl::TDateTime Arrival,
                  rtl::TDateTime Departure);
// The same with MaxNoNights as read by the caller: an import reads it once
// for all its bookings (RoomSearch::MaxNoNights), as its room search does,
// instead of once per check.
bool IsRoomBooked(TDM& DM, const std::string& RoomNo, int32_t GuestID, rtl::TDateTime Arrival,
                  rtl::TDateTime Departure, int32_t MaxNoNights);

// GuestData's change counter (vex::ChangeCounter) across the
// import's booking transactions: whether what the import read of the table
// is still the table but for the import's own changes (design notes 1 and
// 2). The longest stay of StayReach and the room search's memory both ask
// it: each keeps the mark of the run it was read in, and holds while that
// run lasts. A run is a stretch in which the counter moved only by the
// import's own transactions: it goes on while each transaction begins (under
// its write lock of GuestData) where the import last saw the table, at its
// last transaction's end (a rollback's end is its start) or at a read the
// search marked since, and ends where the counter is found anywhere else or
// cannot be read. The counter advances with every change, emptying
// included: it could mislead only after 2^32 changes by others between two
// sights.
class ChangeTrack {
 public:
  using Run = uint64_t;

  explicit ChangeTrack(TDM& DM) : FDM(DM) {}

  // A booking's transaction: Begin once it holds its write lock of
  // GuestData and before it writes, Committing right before its commit and
  // Committed right after it, Ended when it ends without one.
  void Begin();
  void Committing();
  void Committed();
  void Ended();

  bool InTransaction() const { return FInTransaction; }
  // The counter at the transaction's start.
  std::optional<int32_t> Start() const { return FStart; }
  // Whether the transaction began where the import last saw the table, or
  // before it saw it at all.
  bool Continues() const { return FContinues; }

  // The mark of what is read now, outside a transaction: the run the
  // counter read now belongs to (a counter that moved since the import last
  // saw it begins a run). None inside a transaction (what is read may hold
  // the transaction's own changes, which a rollback takes back) or without a
  // counter.
  std::optional<Run> MarkNow();
  // The mark of what the transaction under way reads: the table as it began,
  // with the transaction's own changes. None without a counter.
  std::optional<Run> MarkInTransaction() const;
  // Whether what was read under Mark is, in the transaction under way, the
  // table as it stands but for this transaction's own changes.
  bool Holds(std::optional<Run> Mark) const { return FInTransaction && Mark && *Mark == FRun; }

 private:
  std::optional<int32_t> Counter() const;

  TDM& FDM;
  bool FInTransaction = false;
  bool FContinues = false;
  // The counter at the transaction's start and right before its commit.
  std::optional<int32_t> FStart, FCommitting;
  // Where the import last saw the table; none before it saw it (or where
  // the counter could not be read).
  std::optional<int32_t> FLastSeen;
  Run FRun = 0;
};

// The room check of an import's bookings after their posts: IsRoomBooked,
// reading only the stays that can reach the stay asked for while the
// longest stay of the reservations is known (design note 1). It follows
// each booking's transaction (ChangeTrack's steps), and Posted for each
// reservation the transaction posts (its stay as the row holds it). Reads
// on qryRoomReach (left closed and prepared) and qryGuestData (left closed).
class RoomSearch;

class StayReach {
 public:
  explicit StayReach(TDM& DM) : FDM(DM), FTrack(DM) {}

  // The import's room search, whose memory may answer the check (design
  // note 2); it asks this one's tracker from here on.
  void Follow(RoomSearch* Search);

  void Begin() { FTrack.Begin(); }
  void Posted(rtl::TDateTime Arrival, rtl::TDateTime Departure);
  void Committing() { FTrack.Committing(); }
  void Committed() { FTrack.Committed(); }
  void Ended() { FTrack.Ended(); }

  // IsRoomBooked with the caller's MaxNoNights; inside the transaction,
  // after the post.
  bool IsRoomBooked(const std::string& RoomNo, int32_t GuestID, rtl::TDateTime Arrival,
                    rtl::TDateTime Departure, int32_t MaxNoNights);

 private:
  // The arrival after which the check reads the room's stays; none when the
  // check is to read as the plain one.
  std::optional<rtl::TDateTime> ReachFrom(rtl::TDateTime Arrival, int32_t MaxNoNights);
  // Raises the longest stay by the reservations departing after FromDay and,
  // when given, not after UpToDay.
  void ReadLongest(int64_t FromDay, std::optional<int64_t> UpToDay);
  bool Known() const { return FTrack.Holds(FKnownIn); }

  TDM& FDM;
  ChangeTrack FTrack;
  RoomSearch* FSearch = nullptr;
  // What is known: the longest stay (departure less arrival, in days, at
  // least 0) of the reservations departing after FFromDay, for the table as
  // the run FKnownIn left it, with the transaction's own posts.
  std::optional<ChangeTrack::Run> FKnownIn;
  int64_t FFromDay = 0;
  double FLongest = 0;
  // A reservation read has no arrival: no bound.
  bool FUnbounded = false;
};

// The rooms IsRoomBooked would answer true for, found by one query over the
// reservations instead of one per room: the room search tries many rooms
// for each booking it stores. Leaves qryGuestData closed.
std::set<std::string> BookedRooms(TDM& DM, int32_t GuestID, rtl::TDateTime Arrival,
                                  rtl::TDateTime Departure);

// The first of Rooms that BookedRooms leaves out (GuestID 0), or the empty
// text: FindFreeRoom's answer from one query.
std::string FirstUnbookedRoom(TDM& DM, const std::vector<std::string>& Rooms,
                              rtl::TDateTime Arrival, rtl::TDateTime Departure);

// The room search of one booking import. FindFreeRoom asks IsRoomBooked of
// the type's rooms one by one, and the one query per stay of BookedRooms
// reads every reservation that arrived in the look-back of MaxNoNights days,
// some thousands in a busy hotel, for every booking; but the stays of one
// import lie close together. So the reservations that are not cancelled are
// read once for each stretch of arrival days the import's stays look at, the
// stays longer than MaxNoNights once (ReadLongStays), and
// the reservations the import writes are noted as it writes them: the rooms
// booked for a stay are then found in memory, as BookedRooms finds them
// (reservations of GuestID 0 count for nothing, as for the import's search).
//
// What another connection writes during the import is not in memory, so the
// room found is checked by IsRoomBooked, the routine's own statement, right
// before it is taken. When that finds the room booked, what was read is
// dropped and the one query of BookedRooms decides; when memory finds no
// room free, that query decides too (and when it finds one free, what was
// read is dropped). So the room taken is one IsRoomBooked finds free, and
// none is refused that the database has free. A stay whose look-back and
// nights span more than two years is left to the one query. MaxNoNights is
// read when the search is made; the days are read on the data module's
// qryStayDays, left closed and prepared, and qryGuestData is left closed.
//
// Design note: the import posts the reservation on the room found and then
// checks the room again under the lock the post holds, moving the
// reservation to the first room of the type BookedRooms leaves free when it
// is taken (the same room the check before the post would have led to, as
// only another connection's writes can make the two differ). With that
// check after the post, the one before it answered the same question a
// moment earlier, and it was a third of the import's time: the import asks
// with CheckedAfterPost set, and the room memory finds free is returned as
// it is. The twin test in OtaDataCheckTest searches both ways, the room
// found unchecked then checked as the import checks it, against a writer
// that books and cancels behind memory's back.
class RoomSearch {
 public:
  explicit RoomSearch(TDM& DM);

  // The first of Rooms that no reservation holds for a night of the stay; the
  // empty text when every one is booked. CheckedAfterPost: the caller posts
  // its reservation on the room and then checks the room with IsRoomBooked,
  // so a room memory finds free is not checked in the database first.
  std::string FirstFreeRoom(const std::vector<std::string>& Rooms, rtl::TDateTime Arrival,
                            rtl::TDateTime Departure, bool CheckedAfterPost = false);

  // The import has committed reservation GuestID with this room and stay
  // (as the row holds them), cancelled or not.
  void Stored(int32_t GuestID, const std::string& Room, rtl::TDateTime Arrival,
              rtl::TDateTime Departure, bool Cancelled);

  // Drops everything read: the next search reads again (another writer has
  // been seen to book since).
  void Forget();

  // MaxNoNights as read when the search was made.
  int32_t MaxNoNights() const { return FMaxNoNights; }

  // IsRoomBooked for a booking's transaction, answered from memory (design
  // note 2): the room's stays arriving after After and before the day after
  // the departure's, of another guest than GuestID, that share a night with
  // the stay. None when memory cannot answer: it is not trusted in this
  // transaction, or a day of that stretch was not read.
  std::optional<bool> BookedInMemory(const std::string& RoomNo, int32_t GuestID,
                                     rtl::TDateTime Arrival, rtl::TDateTime Departure,
                                     rtl::TDateTime After) const;

  // The tracker of the import's transactions (StayReach's) that tells
  // whether memory still holds what the table holds; without one, memory
  // never answers for the table.
  void Track(ChangeTrack* Track) { FTrack = Track; }

 private:
  struct HeldStay {
    int32_t GuestID;
    rtl::TDateTime Departure;
  };
  // A room's reservations held, by arrival.
  using RoomStays = std::multimap<rtl::TDateTime, HeldStay>;
  // Reads the reservations arriving on the days [From, To) not read yet.
  void Read(int64_t From, int64_t To);
  // Reads the stays of more nights than MaxNoNights (by their NoNights),
  // which arrive before any look-back, that depart after ArrivalDay and were
  // not read yet: memory then misses only a long stay whose NoNights
  // understates it, which the check after the post finds.
  void ReadLongStays(int64_t ArrivalDay);
  void ReadDays(int64_t From, int64_t To);
  void Hold(int32_t GuestID, const std::string& Room, rtl::TDateTime Arrival,
            rtl::TDateTime Departure);
  void Release(int32_t GuestID);

  TDM& FDM;
  int32_t FMaxNoNights;
  std::unordered_map<std::string, RoomStays> FStaysOfRoom;
  // Where each reservation held is: its room's stays and its arrival.
  std::unordered_map<int32_t, std::pair<RoomStays*, rtl::TDateTime>> FHeldAt;
  // The arrival days read (a value's day is its floor: the day it lies in).
  std::set<int64_t> FDaysRead;
  bool FLongStaysRead = false;
  // The long stays read are those departing after this day.
  int64_t FLongStaysFrom = 0;
  struct LongStay {
    int32_t GuestID;
    rtl::TDateTime Arrival, Departure;
  };
  // The stays of more nights than MaxNoNights, by room: beside the stays
  // within the look-back, and kept through Forget.
  std::unordered_map<std::string, std::vector<LongStay>> FLongStays;
  // Whether the days read hold what the table holds (design note 2): while
  // the run they were read in (FReadIn) lasts, unless FStale (read where no
  // run could vouch for them: inside a transaction, or without a tracker or
  // a counter).
  ChangeTrack* FTrack = nullptr;
  std::optional<ChangeTrack::Run> FReadIn;
  bool FStale = false;
};

// Sets the room counters of the module state from the RoomType rows whose
// CalOccupancy is not "N" (the dialect compares a column with a text
// two-valued, so a room without a mark counts too): the total, and the
// count of each type 1 to 16, a null type counting as type 1. Leaves
// qryRoomType closed.
void CountRoomsByType(TDM& DM);

// While one lives, UpdateOccupancy takes the room counters as they stand
// instead of counting the rooms again for every stay: for a run of updates,
// such as one booking import, in which nothing changes the RoomType table (the
// plug-in never does). Counts the rooms when made. It also keeps the places
// of the Occupancy rows its stays find (design note 3).
class RoomCountsHold {
 public:
  explicit RoomCountsHold(TDM& DM);
  ~RoomCountsHold();
  RoomCountsHold(const RoomCountsHold&) = delete;
  RoomCountsHold& operator=(const RoomCountsHold&) = delete;

 private:
  // The bookmarks of the rows, by calendar day, and the hold's around it.
  std::unordered_map<int64_t, std::vector<uint8_t>> FNightRows;
  std::unordered_map<int64_t, std::vector<uint8_t>>* FOuterNightRows;
};

// Adds (Add true) or takes away the stay's nights in Occupancy for the type of
// room RoomNo, refreshing every type's free rooms on the rows it writes. A
// room marked "N" or not in RoomType changes nothing. Counts the rooms first
// unless a RoomCountsHold lives. A night without a row
// gets one when adding; a row whose RoomsOccupied falls to 0 is deleted. Every
// night is posted on its own: a failure leaves the nights before it written.
void UpdateOccupancy(TDM& DM, const std::string& RoomNo, bool Add, rtl::TDateTime Arrival,
                     rtl::TDateTime Departure);
// UpdateOccupancy for a room counted for occupancy whose RoomType row the
// caller has read: Type is the row's RoomType (0 for none).
void UpdateOccupancyOfType(TDM& DM, int32_t Type, bool Add, rtl::TDateTime Arrival,
                           rtl::TDateTime Departure);

// Leaves qryRoomType open on its first row: the RoomType rows of the rooms
// counted for occupancy whose type is not 17, in type order.
void SelectRateRoomTypes(TDM& DM);

}  // namespace valmora
