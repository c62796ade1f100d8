// The plug-in's messages to the user and its booking import.
//
// Every message of the plug-in is one task dialog: a title, an icon, an
// instruction over the content, optionally an expanded text, and one button
// captioned with the current language's "Close". Its texts come from the
// module state's shared texts, which the dialog fills at the start of a call.
//
// The booking import turns the booking items of a retrieval's reply into rows
// of the host database (the data module of the current call, ModuleState().DM):
//
//   - each item is read into the two working records (ParseBookingNode);
//   - a booking number not yet in GuestData is a new booking: a guest with the
//     next free six-digit code, a reservation on a free room of the room type
//     its room ID is mapped to, the nights counted in Occupancy;
//   - a known booking marked modified is stored again over its reservation;
//     it keeps its room where the room is of its type and free on the new
//     nights (its own old stay left out), else it gets a free room of its type
//     as a new booking does, else it is refused (outcome 2) and keeps its stay;
//   - a known booking whose status is "cancelled" is marked cancelled; a
//     cancellation of a booking the hotel does not have stores nothing (a
//     note says so);
//   - a known cancelled booking sent changed (unless still cancelled), or
//     sent again as new, is booked again on its nights (its own room when
//     that is of its type and free, else a free room of its type), or
//     refused with the reason (it stays cancelled); the summary counts it
//     stored or refused;
//   - every new or modified booking, stored or refused, leaves a row in
//     OtaResponse with its outcome (TBookingOutcome);
//   - a reservation holds one room: a booking of `rooms_count` 2 or more is
//     stored on one room, and a line of ModuleState().ImportNotes names the
//     booking, the rooms it asked for and the room it got, for the clerk to
//     book the others (the summary shows the lines, the retrieval logs them).
//
//   - every refusal, and every guest name changed to fit the hotel's text,
//     leaves a note (ModuleState().ImportNotes) with the booking's number.
//
// Occupancy holds the nights of every reservation that is not cancelled:
// cancelling gives the stay's nights back, and storing a modified booking adds
// its new stay before it takes the old one away.
//
// Each booking is stored in one transaction of the host database (its guest,
// its reservation and nights, its outcome row): a failure part-way leaves
// nothing of that booking behind, and the counters count only what was
// committed. The transaction gives way to other writers instead of waiting
// for them (the design note of BookingTransaction); a booking that gives way
// is tried again, and one that still cannot be stored, or cannot be read, is
// named in a note, the error state and a message; the bookings after it are
// stored all the same.
//
// No room is given twice for a night, also against another writer of the file
// (the host's booking screen, another process or thread): the reservation is
// posted first in its transaction, which holds the reservations' write lock
// to the commit, and its room is checked again after the post. A room another
// writer took since the search is left for the next free room of the type;
// with none left the booking is refused as one with no free room.
//
// Threads: the host's calling thread only, as all module state.
//
// Design notes
//   1. The rooms of every type in one read (fastpath::RoomsReadAtOnce). The
//      import lists a type's rooms, in the order the room search's query
//      gives them ("Select * from RoomType" / "Where RoomType = :RoomType",
//      the rows of the type as they come), once per import, at the first
//      booking of that type. Over an index on RoomType the query steps from
//      room to room by finding the current one's place among all the
//      type's entries again, about 16,000 instructions a room: in a hotel of
//      1,000 rooms in eight types, three percent of a retrieval's
//      instructions. The import now reads the whole table once ("Select *
//      from RoomType") and gives each room to its type, in the order read.
//      The order is the same: a query on one table without an order asked
//      for gives its rows in the table's physical order, the order of their
//      record ids, whether it finds them through an index range (equal keys
//      lie in record-id order, and the scan takes them so) or by a walk of
//      the whole table; the rows of a type are the rows whose RoomType is
//      not null and equals the type. Only where the field holds integers,
//      which compare as the query's integer parameter does; any other field
//      type keeps the query per type. All types are read at the first
//      booking's search instead of each at its own first booking: the
//      import reads the table as it stands at one moment either way (the
//      plug-in never changes it). Twin test:
//      BookingImport.RoomsReadAtOnceAreTheRoomsEachTypesQueryGives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/XmlDocument.h"
#include "rtl/Currency.h"
#include "rtl/DateTime.h"
#include "ui/Ui.h"

namespace valmora {

// ---- Messages ------------------------------------------------------------------

// Shows one task message through the installed user interface; its button is
// captioned with the shared text rsClose. Does not look at Silent: the caller
// decides whether a message is shown.
void ShowTaskDialog(const std::string& title, ui::TTaskIcon icon, const std::string& instruction,
                    const std::string& content, const std::string& expandedText = std::string());

// ---- Booking import -------------------------------------------------------------

// What became of a new or modified booking, as OtaResponse.Valid keeps it.
enum TBookingOutcome : int32_t {
  // Written; or refused only because its stay has no night.
  OutcomeWritten = 0,
  // Its room ID matches none of the settings RoomId1 to RoomId16.
  OutcomeRoomIdUnmapped = 1,
  // No room of the mapped type is free for the stay.
  OutcomeNoFreeRoom = 2,
};

// Resets the working records: every text empty, BookingDate, ArrivalDate and
// DepartureDate the current local date and time, NoRooms and NoAdults 1, every
// other number and RoomRateQuoted 0.
void ClearGuestRecords();

// Reads the elements among `nodes` into the working records, each element's
// own children first, so that an element nested in an item counts as one
// standing in it, and a later element overwrites what an earlier one set. The
// dates of `start_date` and `end_date` belong to one list of siblings: the
// nightly rate is worked out from `price_total` only when both dates stand
// before it among the same siblings. Raises rtl::EConvertError for a date,
// number or amount that does not convert (an empty text where a number is
// expected included), and rtl::Exception for elements nested deeper than a
// reply can sensibly hold.
void ParseBookingNode(const std::vector<net::XmlNode>& nodes);

// Stores the booking in the working records (see the top of this file) and
// resets the records, whatever became of it. True when a new or modified
// booking was written; false for one that was refused, already known, or
// without a booking number. Gives way to other writers for up to 20 s; the
// database's failures pass on after the booking's transaction was rolled
// back.
bool StoreBooking();

// The room number of a room of `roomType` that no reservation holds for any
// night of the stay, taking the rooms in the order the query returns them; the
// empty text when none is free.
std::string FindFreeRoom(int32_t roomType, rtl::TDateTime Arrival, rtl::TDateTime Departure);

// Imports the booking items of a retrieval's reply `reply`: empties OtaResponse,
// stores every `item` element in document order, and shows the summary. A reply
// without any item shows the service's first `description` text (also when
// Silent) or, without one, that there are no new reservations. An item that
// cannot be stored is tried once more after the last one, and then named
// (unless Silent, in an error message too); it does not pass on. Emptying
// OtaResponse gives way to another writer of it as the bookings do (kept
// for the whole budget, the earlier rows stay and a note says so, and the
// bookings are stored beside them); any other failure emptying it passes
// on. The summary lists the outcome rows this import wrote.
void ProcessBookingItems(const net::XmlDocument& reply);

// The calendar days from the arrival's day to the departure's day, whatever
// the times of day: the nights of a stay when positive; 0 or less when the
// departure is not on a later day, which is no stay at all.
int32_t CalendarDaysBetween(rtl::TDateTime arrival, rtl::TDateTime departure);

// A `price_total` text as money: an XML number with "." as the decimal point,
// else a number in the user's locale form; rounded to four decimals, halves to
// even. Raises rtl::EConvertError when it is neither.
rtl::Currency ReplyPriceToMoney(std::string_view text);

}  // namespace valmora
