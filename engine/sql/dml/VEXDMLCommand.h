// What the data-changing statements (INSERT, UPDATE, DELETE) share: storing
// an engine value into a dataset field, the write locks they take on a table
// outside a transaction, and the batch update that makes their changes one
// change set.
//
// Design notes
//   1. None of the statements writes records itself: they go through table
//      components and the dataset operations, or, where a table allows it,
//      straight to the cursor's own insert, edit, post and delete (INSERT's
//      direct inserts, UPDATE on the record buffers, DELETE of a view a page
//      at a time), so every record check, default, autoincrement, constraint
//      and index update of the cursor applies. On those direct roads a
//      value for a plain text, integer, float or date field is written into
//      the record buffer by StoreInPlace, which repeats the field's setter
//      and the engine dataset's SetFieldData (the same conversion, range
//      check, errors and bytes) without their calls.
//   2. Outside a transaction a statement that changes many rows takes ltRW
//      (other connections may read, none may write) and tries ltXIRW once,
//      then groups its changes in one batch update of the writing cursor: a
//      failure cancels the batch, so a disk table is left as it was. Memory
//      and temporary tables are not transactional: there a failure keeps the
//      rows changed before it.
//   3. Inside a transaction no batch is taken: the transaction is the
//      change set. The statement takes the transaction's write lock on the
//      table (ltXIRW) before it chooses its rows, in rounds as outside, and
//      leaves it to the transaction, which holds it until it ends as it
//      holds the records' own locks. Either way the rows are chosen under
//      the lock and from the counters loaded under it (design note 10 of
//      VEXLocalCursor.h): a row chosen before another connection's commit
//      changed it could be changed on a condition that no longer held.
//   4. Every wait goes through os::CurrentClock(), so tests run the bounded
//      waits in virtual time.
//   5. UPDATE and DELETE decide from the table as it stood before the
//      statement: which rows qualify and what each is set to. A subquery in
//      the WHERE or a SET value runs over the table as it is when it is
//      evaluated (a correlated one for every row; an uncorrelated one the
//      first time it is asked, which after an OR may follow a change), so a
//      statement holding one first notes every row (DELETE) or every row's
//      new values (UPDATE) and then changes them. Without a subquery nothing
//      the statement changes can be read again by its conditions, and the
//      rows are changed as they are found, at no cost of noting them.
//
// Threads: used by the thread running the statement.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/value/VEXFieldTypes.h"

namespace db {
class TField;
}

namespace vex {

class TVEXCursor;
class TVEXExpression;
class TVEXVariant;

// Whether Expr (may be nullptr or empty) holds a subquery anywhere: a
// statement's condition or value that may read the table it changes (design
// note 5).
bool HoldsSubquery(const TVEXExpression* Expr);

// Stores Value into Field. Raises 30359 "Value is Null" for a null pointer; a
// null value clears the field. Integer, 64-bit integer and date/time fields
// take the value's conversion to their type (a floating value that does not
// fit a 16- or 32-bit integer field is refused with the field's range
// error); BLOB and memo fields take a wide text as wide text, an 8-bit text
// as 8-bit text and any other value as its raw bytes; every other field
// takes the value as the platform's variant.
// The field's own conversion errors pass through.
// With BindBlob, raw bytes for a BLOB field of a record being inserted are
// referred to where the dataset can hold them so (TVEXDataSet::BindBlobBytes)
// instead of copied: the caller keeps Value unchanged until the record is
// posted or cancelled.
void AssignVariantToField(const TVEXVariant* Value, db::TField* Field, bool BindBlob = false);

// How a value reaches a record buffer without its dataset field, for the
// fields whose conversion AssignVariantToField runs holds no check of its
// own: a text (cut to the field's size), an integer without a range of its
// own (any 32-bit value passes the field's check), a 64-bit integer, a float,
// a date. None for every other field, and for a field that is no plain data
// field of the platform's own class for its type or has a validation handler
// (a subclass may convert otherwise, and the handler must see each value).
enum class TInPlaceStore : uint8_t { None, Text, Integer, Largeint, Float, Date };
TInPlaceStore InPlaceStoreOf(const db::TField& Field);

// Value into Field's place in Record (a record buffer of Cursor, whose
// dataset is an engine dataset that writes Record in place of the field's
// own buffer), as AssignVariantToField stores it through the field and the
// dataset: the same conversion, range check and errors, the same bytes, for
// a field of kind How (not None). Text is scratch room for a text's bytes.
// Raises 30359 "Value is Null" for a null pointer; a null value makes the
// field null.
void StoreInPlace(const TVEXVariant* Value, db::TField& Field, TInPlaceStore How,
                  TVEXCursor& Cursor, uint8_t* Record, std::vector<uint8_t>& Text);

// Whether a value of type T may hold a whole number outside 32 bits: cut to
// an integer column's 32 bits it would be stored as another number, so it
// goes through the column's range check first.
inline bool MayExceedInteger(TVEXBaseFieldType T) {
  return T == bftSignedInt64 || T == bftUnsignedInt32;
}

// Whether a value of type T is a floating number (a currency is one, held as
// a double): an integer column takes it only where its whole number fits the
// column (NaN and the infinities never do), else refuses it with the
// column's range error; it is never cut to the column's width.
inline bool IsFloatingType(TVEXBaseFieldType T) {
  return T == bftSingle || T == bftDouble || T == bftExtended || T == bftCurrency;
}

// The bounded wait for the write lock: tries, and the pause between two.
inline constexpr int32_t kWriteLockTries = 1125;
inline constexpr int32_t kWriteLockPauseMs = 80;

// The write locks of one statement on one table (design note 2), given back
// on every way out.
class TVEXWriteLocks {
 public:
  explicit TVEXWriteLocks(TVEXCursor& Cursor) : FCursor(Cursor) {}
  ~TVEXWriteLocks();
  TVEXWriteLocks(const TVEXWriteLocks&) = delete;
  TVEXWriteLocks& operator=(const TVEXWriteLocks&) = delete;

  // ltRW in one call of up to kWriteLockTries tries kWriteLockPauseMs apart
  // (INSERT ... SELECT); then ltXIRW once. False when ltRW was not had.
  bool LockInOneCall();
  // ltRW in up to kWriteLockTries rounds of one try, giving the cursor's
  // table-data lock (which the caller holds) up while it pauses between
  // rounds, so other users of the open table can proceed (UPDATE, DELETE);
  // then ltXIRW once. False when ltRW was not had.
  bool LockInRounds();
  // Inside a transaction (UPDATE, DELETE): ltXIRW in up to kWriteLockTries
  // rounds of one try, as LockInRounds; it stays with the transaction, so
  // Unlock leaves it (design note 3). False when it was not had.
  bool LockForTransaction();
  // Gives back what was taken (ltXIRW first); raises what the cursor raises.
  void Unlock();

 private:
  void TryExclusiveWrite();

  TVEXCursor& FCursor;
  bool FRW = false;
  bool FXIRW = false;
};

// One batch update of a cursor: begun by the constructor, applied by Commit;
// cancelled when the scope is left without Commit. A failed apply cancels
// what it could not apply and passes the failure on.
class TVEXBatchUpdate {
 public:
  explicit TVEXBatchUpdate(TVEXCursor& Cursor);
  ~TVEXBatchUpdate();
  TVEXBatchUpdate(const TVEXBatchUpdate&) = delete;
  TVEXBatchUpdate& operator=(const TVEXBatchUpdate&) = delete;

  void Commit();

 private:
  TVEXCursor& FCursor;
  bool FDone = false;
};

}  // namespace vex
