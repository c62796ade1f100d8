// Design notes
//   1. A post checks a unique key (this search from the root) and then stores
//      the record and inserts its entry (a second descent from the root to the
//      same leaf). When the check finds no entry and no separator on the way
//      equals the key, the insert's descent takes the very children the check
//      took, so the check notes them and the insert of the same key goes
//      straight to that leaf: the same leaf, position, splits and page bytes as
//      a descent from the root. The note holds only while nothing can have
//      changed the tree: it is for the same session, it is dropped by every
//      other change through this index (the only door to its pages between the
//      check and the insert of one post), and it is taken only when the table
//      state is the check's plus the one record the post stored and the leaf
//      still has the entry count and change stamp the check saw. The check
//      also notes the key's place in the leaf, which the insert's search of
//      the leaf would find again (no entry of the leaf equals the key).
//
//      Keys with cut text parts take the note too (a 40-character key cut to
//      20 cost the insert of every row of a wide table a second descent).
//      Where the stored prefixes tie, the check settles the order by the whole
//      values (the record of the entry met, or of the first entry below a
//      separator, against the checked record), and the insert's descent
//      settles it the same way: on a leaf before its reference is looked at,
//      on an inner page through the same first entry below the separator,
//      comparing the same whole values (the inserted record's, read back by
//      its id, are the checked buffer's). Whole values found equal are an
//      equal key: the check answers so, or takes the general search, and notes
//      nothing. So every comparison of a noted descent gave the insert's
//      answer, and the insert meets no tie for its reference to break. Two
//      records may share the stored prefix, so the note keeps the whole key
//      too, and the insert takes it only for a record whose whole key has the
//      same bytes. The leaf of the last insert (below) serves keys without
//      cut parts alone.
//
//      Rows posted one after another often go to the leaf the row before went
//      to (keys that ascend go to the end of the last leaf). So an insert that
//      did not split its leaf notes it, with the inner levels of its descent,
//      and the next check asks that leaf first: when it holds the key, the key
//      is in the tree; when the key lies between two of its entries or beyond
//      the outer end of the first or last leaf, every descent from the root
//      ends on that leaf without meeting a separator equal to the key
//      (TVEXBTreePage::FindEqualInLeaf), so the leaf's answer, path and place
//      are the descent's. Otherwise the check descends from the root. The leaf
//      note holds on the same terms as the delete's: same session, the table
//      state unchanged since the insert, the leaf's entry count and change
//      stamp as the insert left them, and every other change through this index
//      drops it.
//
//      Rows that come in no key order seldom meet the leaf of the row before,
//      and each check then fetched and searched that leaf before it
//      descended from the root. So after eight checks in a row that the leaf
//      did not answer, only every sixteenth check asks it, until one is
//      answered again. A check that does not ask descends from the root, the
//      way the note only spares: the same answer and path.
//
//      Within a post's span (TVEXBaseIndexManager::TPostHolds) a check answered
//      by that leaf keeps holding it, and the insert of the same record takes
//      the held page instead of fetching it again: one fetch, one search of the
//      leaf. The insert still makes every test it makes of a fetched leaf (the
//      note's session, table state, key, entry count and change stamp), so the
//      held page only spares the fetch. The hold ends with the insert, with any
//      other change through this index, with the next check, and at the latest
//      when the span ends, so no page stays held past the post or across a
//      commit.
//   2. The walk of the range an estimate chose descends again to the same two
//      ends, with the same directions, conditions, compared columns and keys
//      (VisitRangeRuns, FindRecord's first step): a quarter of a room check's
//      cost. The estimate notes the paths it found (the range hint, kind Range
//      in VEXBTreeHint.h), and a later descent of the same search takes the
//      noted path instead, by the rules every hint keeps: the same session, the
//      table state unchanged since the note, the end's leaf with the entry
//      count and change stamp noted, every change through this index dropping
//      the note. A descent's path is decided by the tree and the search alone
//      (where cut key parts leave ties to the whole values, by the search's
//      whole key and the records, which only a change of the table changes), so
//      the path taken is the one the descent would find; prefix compares are
//      never noted. The note is not spent: a walk of equal keys read a step at
//      a time in storage order descends to both ends again for every step
//      (ScanIndexRangeInPhysicalOrder from the current record), and takes them
//      all. The next estimate replaces the note. Twin test: BTreeHintTwin/Range
//      (tests/engine/storage/disk/VEXBTreeHintTwinTest.cpp).
//   3. Deleting a run of records (a DELETE of a key range) took one descent
//      from the root per entry. A delete that merged no pages changed only its
//      leaf, so while nothing else has changed the tree the next delete reaches
//      the same leaf through the same inner entries: the descent noted them.
//      When that leaf holds the next entry, the delete starts there, with the
//      noted inner levels as its path: the descent, whose separators lead to
//      the one leaf that holds a (key, reference) pair, would take exactly
//      these children, so the entry removed, the merge tried and the page bytes
//      are the descent's. The note holds only for the same session, while the
//      table state is the noted one plus the one record deleted since, and
//      while the leaf keeps the entry count and change stamp noted; every other
//      change through this index drops it, and a merge leaves none behind. Keys
//      with cut text parts, whose ties are settled by reading records, take no
//      note. The note also keeps where in the leaf the entry was: deleting in
//      key order, the next entry has moved up into that place, so the leaf
//      looks there before it searches (DeleteFromLeaf: a leaf holds each key
//      and reference once, so the entry found there is the one the search
//      finds).
//   4. A DELETE that takes the index entries of a batch of records first, index
//      by index in key order, and then the records themselves
//      (TVEXDiskTableData::DeleteViewRecords) deletes a run of entries while
//      the table state stands still. The delete note holds for the table state
//      of its delete plus the one record deleted since, which here never comes;
//      in such a run nothing but this index's own deletes changes its tree (the
//      caller holds the database lock and changes no record until the run
//      ends), which is what the table state's step stands for. So after each
//      delete of the run the note is put one state back: the next delete of the
//      run takes it as a row delete takes the note of the row before, with the
//      same leaf checks.
//   5. The run of note 4 still fetched the noted leaf again for every entry and
//      removed its entries one at a time (the page fetch and the move of the
//      page's rest were half of the run's instructions). In DeleteEntriesOfRun
//      the leaf is held from one entry to the next while no delete merged (the
//      delete note's condition: nothing else changes the tree within the run),
//      and the entries after the one just deleted that hold the next pairs of
//      the run byte for byte go with it (TVEXBTreePage::DeleteRunFromLeaf): in
//      key order they stand right there, and equal bytes are the same (key,
//      reference) pair, which a leaf holds once. Any other entry goes as
//      DeleteRecord takes it from the noted leaf (its place looked at first, in
//      the run also the few entries after it, byte for byte: a batch that holds
//      only some of a range's rows leaves other rows' entries between its own;
//      then the leaf searched), and one the leaf lacks, or any after a merge,
//      from the root. The twin test
//      (SmallPageRecordIndex.RunsDeletedWholeLeaveThePagesOfDeletesOneByOne)
//      runs the same runs both ways and compares every page.
//   6. A new index filled in key order (FillInKeyOrder) groups the gathered
//      entries by their key bytes first, so that the sort compares only the
//      distinct keys (a GROUP BY's groups). Where the keys are (nearly) all
//      distinct, as an ORDER BY over a row's own columns, the grouping is a
//      hash map and a vector per key that the sort then walks anyway (a third
//      of such an ORDER BY). A sample of the entries (up to 1024, spread over
//      them) tells which it is: when at most one in 64 of the sample repeats
//      the bytes of another, the entries are sorted directly by the tree's
//      order, key then record id, the comparison the grouped way's sort and
//      merged runs make. Both ways put the same entries in the same order
//      (the key comparison decides; among equal keys, of any bytes, the
//      record ids), so the tree is the same; the sample only chooses the
//      cheaper way. Twin test:
//      ResultIndexSort.EntriesSortedWholeBuildTheTreeOfTheGroupedSort.
//   7. Look-ups of a key's first entry (FindFirstEqual) one call after
//      another, as a correlated EXISTS makes them for its outer rows in key
//      order, meet the same leaf or the next one again and again, and each
//      descended from the root: three page fetches and the searches of the
//      inner pages, for a leaf the last look-up had just read. A look-up
//      notes the leaf its descent ended in (the probe hint, kind Probe in
//      VEXBTreeHint.h), with copies of its first and last keys, and the
//      next look-up whose key lies above that first key and not above the
//      last (TVEXBTreePage::KeyWithinLeaf, by stored keys that decide, no
//      record read) searches that leaf alone: the leaves read along their
//      links ascend (invariant 1 of VEXBTree.h), so every entry before the
//      leaf lies below the key and the first entry equal to it, if any,
//      is in the leaf, the one the descent finds (design note 3 of
//      VEXBTree.h, there within one hold of the lock). The note holds by
//      the rules every hint keeps: the same session, the table state
//      unchanged since the note (any change through this index, another
//      connection's commit or a rollback loaded since drops it), and the
//      leaf with the entry count and change stamp noted, so the copied keys
//      are still its ends. It is not spent: every look-up asks it and a
//      descent notes its own leaf. A miss costs two comparisons of the
//      copies, no fetch. Off (the fast path HintProbe), every look-up
//      descends from the root. Twin test: BTreeHintTwin/Probe
//      (tests/engine/storage/disk/VEXBTreeHintTwinTest.cpp).
//
//      Keys that ascend leave the noted leaf for the next one. Where the
//      last look-up was answered from the note (so keys come in runs) and
//      the key lies beyond the noted leaf, the look-up fetches the leaf
//      that the noted one links to on its right (its number noted with
//      it; the tree unchanged since, by the rules above) and, when that
//      page is a leaf linking back to the noted one and the key lies above
//      its first key and not above its last, searches it alone (the same
//      argument, on that leaf's own keys) and notes it in turn: one fetch
//      where the descent took three. A look-up after a descent does not
//      step, so keys in no order pay no fetch for it.
//   8. Where every key column is a number, a date or a time of a fixed size
//      (no text, no bytes, no cut part), the sort of note 6 still compared
//      keys part by part through the key's comparison (half of the index an
//      ORDER BY builds over 100,000 rows). Such an entry is written again
//      as bytes whose unsigned order is the tree's order: per column a rank
//      byte (0 null, 1 a value: nulls first) and the value's bytes, most
//      significant first, with the sign bit of a signed integer turned over
//      and a float's bits turned so that they ascend with the value (all of
//      them for a negative one, the sign bit for any other); a descending
//      column's bytes inverted, rank included (nulls last, as the negated
//      comparison puts them); then the record id's page number (signed)
//      and item number. Equal values give equal bytes: -0 is written as 0,
//      which it equals, and a float column holding a NaN, which the
//      comparison finds equal to anything, leaves the entries to the sort of
//      note 6. Those bytes are then sorted by a stable radix sort, byte by
//      byte from the last, skipping the bytes all entries share and the
//      record id when the entries were gathered in record order already: the
//      order of (key, record id) the comparison sort gives, so the tree is
//      the same. Fast path NumberKeysByBytes. Twin test:
//      NumberKeySort.NumberKeysSortedByTheirBytesBuildTheTreeOfTheComparisons.
//   9. Every entry of a new index filled in key order went in by an append
//      from the root: a descent through the last child of every inner page
//      to the last leaf, for each entry (a third of the index an ORDER BY
//      builds, once its sort was cheap). While that leaf has room for one
//      more entry, the append puts the entry at its end and splits nothing,
//      changing no other page; so the leaf the last append ended on is held
//      and takes the entries itself while it has room
//      (TVEXBTreePage::AppendToLastLeaf), and the entry that fills it over
//      goes by the append from the root, which splits as before; the last
//      leaf is then found again. The same entries land in the same pages in
//      the same order. Fast path AppendsToLastLeaf. Twin test:
//      NumberKeySort.NumberKeysSortedByTheirBytesBuildTheTreeOfTheComparisons.
//  10. A cursor's step along the index from the place its last step left in
//      its position cache (GetRecordBuffer; the cache holds for this index,
//      the record the cursor stands on and the table state unchanged) cost
//      about 2,900 instructions, a TOP read backwards a hundred of them: two
//      key paths of 32 levels made and copied three times, the move along
//      the path, and the leaf fetched from the page manager (its lock, the
//      search of the cache, the put back) only to read one reference. A
//      step that stays in its leaf (StepInLeaf) now moves the cached path's
//      leaf entry number in place, the one change MoveKeyPath makes to a
//      path whose leaf level has an entry that way, and reads the same
//      reference the plain step reads: the leaf's entry at that number,
//      with the same checks (20035 for a page that is no leaf or an entry
//      number beyond it). A step that leaves its leaf, and every step whose
//      cache does not hold, goes the plain way. Where the step fetches the
//      leaf it also copies the references of the next entries that way, up
//      to kStepRun of them within the leaf (the step hint, kind Step in
//      VEXBTreeHint.h), and the steps after it take their reference from
//      the copy without the fetch. The copy holds by rules 1 to 3 of every
//      hint: the same session, the table state unchanged since the copy was
//      made (so no record was added, changed or deleted, by any connection
//      of this process), no change through this index since, and no load of
//      the counters since that moved them (another process's commit, a
//      rollback); so the leaf holds, entry for entry, what it held when the
//      references were copied, and the copy is the reference the fetch
//      would read. Rule 4's look at the leaf's entry count and change stamp
//      would need the very fetch the copy spares; what it guards against
//      (an entry moved, another connection's rewrite) moves the table state
//      or the counters' loads, which rules 2 and 3 ask, as the cache's own
//      path (its page numbers and entry numbers) already relies on. The
//      record read, the cache's fields and every answer are the plain
//      step's. Off (the fast path HintStep), every step in a leaf fetches
//      it. Twin tests: BTreeHintTwin/Step
//      (tests/engine/storage/disk/VEXBTreeHintTwinTest.cpp) and
//      IndexSteps.WalksWithChangesBetweenStepsMeetTheRowsOfThePlainSteps.

#include "storage/btree/VEXBTreeRecordIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXTypes.h"
#include "storage/VEXFieldManager.h"
#include "storage/VEXMetaDefCollections.h"
#include "storage/VEXMetaDefs.h"

namespace vex {

namespace {

// Whether a sample of Count gathered entries (up to 1024, spread over them)
// repeats key bytes in at most one in 64 of its entries (design note 6).
bool KeysNearlyDistinct(const uint8_t* Base, uint32_t Count, size_t EntrySize, size_t KeySize) {
  constexpr uint32_t kSample = 1024;
  const uint32_t taken = std::min(Count, kSample);
  if (taken < 2) return true;
  std::vector<std::string_view> sample;
  sample.reserve(taken);
  for (uint32_t i = 0; i < taken; ++i) {
    const uint64_t at = uint64_t{i} * Count / taken;
    sample.emplace_back(reinterpret_cast<const char*>(Base + at * EntrySize), KeySize);
  }
  std::sort(sample.begin(), sample.end());
  uint32_t repeats = 0;
  for (uint32_t i = 1; i < taken; ++i) repeats += sample[i] == sample[i - 1] ? 1 : 0;
  return repeats * 64 <= taken;
}

// The bytes of one fixed-size number column of a key (design note 8), 0
// for any other type.
size_t NumberBytes(TVEXBaseFieldType Type) {
  switch (Type) {
    case bftSignedInt8:
    case bftUnsignedInt8:
      return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
      return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftDate:
    case bftTime:
    case bftSingle:
      return 4;
    case bftSignedInt64:
    case bftDouble:
    case bftCurrency:
      return 8;
    default:
      return 0;
  }
}

// Writes the Size-byte value at Data (as a memory record holds it) into Out,
// most significant byte first, so that the unsigned order of the bytes is
// the value's order (design note 8). False for a NaN.
bool WriteOrderedNumber(TVEXBaseFieldType Type, size_t Size, const uint8_t* Data, uint8_t* Out) {
  uint64_t bits = 0;
  std::memcpy(&bits, Data, Size);
  const uint64_t sign = uint64_t{1} << (8 * Size - 1);
  if (Type == bftSingle) {
    float value = 0;
    std::memcpy(&value, Data, sizeof value);
    if (std::isnan(value)) return false;
    if (value == 0) bits = 0;
    bits = (bits & sign) != 0 ? ~bits & 0xFFFFFFFFu : bits | sign;
  } else if (Type == bftDouble || Type == bftCurrency) {
    double value = 0;
    std::memcpy(&value, Data, sizeof value);
    if (std::isnan(value)) return false;
    if (value == 0) bits = 0;
    bits = (bits & sign) != 0 ? ~bits : bits | sign;
  } else if (Type != bftUnsignedInt8 && Type != bftUnsignedInt16 && Type != bftUnsignedInt32) {
    bits ^= sign;
  }
  for (size_t k = 0; k < Size; ++k) Out[k] = static_cast<uint8_t>(bits >> (8 * (Size - 1 - k)));
  return true;
}

// Design note 8: Order gets the Count gathered entries (Base, EntrySize
// bytes apart, the key's KeySize bytes then the 6-byte record id) in the
// tree's order, by their bytes written so that they compare as unsigned
// strings. False, Order untouched, where a key column is no fixed-size
// number or a float column holds a NaN.
bool SortByOrderedBytes(const uint8_t* Base, uint32_t Count, size_t EntrySize, size_t KeySize,
                        const TVEXBTreeKeyRef& KeyRef, std::vector<uint32_t>& Order) {
  if (KeyRef.CompareFieldCount() < KeyRef.PartCount() || KeyRef.PartCount() == 0) return false;
  constexpr size_t kIdBytes = 6;
  size_t width = kIdBytes;
  for (const TVEXKeyPart& part : KeyRef.Parts) {
    const size_t size = NumberBytes(part.DataType);
    if (size == 0 || part.AddedSize != 0 || static_cast<size_t>(part.ShortSize) != size + 1)
      return false;
    width += size + 1;
  }
  constexpr uint8_t kNull = 0x01;
  std::vector<uint8_t> bytes(size_t{Count} * width);
  bool inRecordOrder = true;
  for (uint32_t i = 0; i < Count; ++i) {
    const uint8_t* entry = Base + size_t{i} * EntrySize;
    uint8_t* out = &bytes[size_t{i} * width];
    for (const TVEXKeyPart& part : KeyRef.Parts) {
      const size_t size = static_cast<size_t>(part.ShortSize) - 1;
      const uint8_t* data = entry + part.OffsetInShortKeyBuffer;
      out[0] = data[0] == kNull ? 0 : 1;
      if (data[0] != kNull) {
        if (!WriteOrderedNumber(part.DataType, size, data + 1, out + 1)) return false;
      }
      if (part.Descending)
        for (size_t k = 0; k <= size; ++k) out[k] = static_cast<uint8_t>(~out[k]);
      out += size + 1;
    }
    int32_t page = 0;
    uint16_t item = 0;
    std::memcpy(&page, entry + KeySize, sizeof page);
    std::memcpy(&item, entry + KeySize + sizeof page, sizeof item);
    const uint32_t pageBits = static_cast<uint32_t>(page) ^ 0x80000000u;
    for (size_t k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(pageBits >> (8 * (3 - k)));
    out[4] = static_cast<uint8_t>(item >> 8);
    out[5] = static_cast<uint8_t>(item);
    if (i > 0 && inRecordOrder && std::memcmp(out - width, out, kIdBytes) >= 0)
      inRecordOrder = false;
  }
  // Entries gathered in record order keep it among equal keys: the sort is
  // stable, so the record id needs no pass of its own.
  const size_t sorted = inRecordOrder ? width - kIdBytes : width;
  std::vector<uint32_t> counts(sorted * 256, 0);
  for (uint32_t i = 0; i < Count; ++i) {
    const uint8_t* at = &bytes[size_t{i} * width];
    for (size_t b = 0; b < sorted; ++b) ++counts[b * 256 + at[b]];
  }
  std::vector<uint32_t> order(Count), next(Count);
  for (uint32_t i = 0; i < Count; ++i) order[i] = i;
  for (size_t b = sorted; b-- > 0;) {
    uint32_t* count = &counts[b * 256];
    if (*std::max_element(count, count + 256) == Count) continue;
    uint32_t start = 0;
    for (size_t v = 0; v < 256; ++v) {
      const uint32_t n = count[v];
      count[v] = start;
      start += n;
    }
    for (uint32_t i = 0; i < Count; ++i) {
      const uint32_t entry = order[i];
      next[count[bytes[size_t{entry} * width + b]]++] = entry;
    }
    order.swap(next);
  }
  Order = std::move(order);
  return true;
}

constexpr int32_t kSystemSession = -2;

[[noreturn]] void RaiseInvalidPageNumber(int32_t Code) {
  throw EVEXException(Code, "Invalid page number");
}

[[noreturn]] void RaiseCircularLinks(int32_t PageNo) {
  throw EVEXException(20032, "Index integrity error. Circular links. PageNo=%d EntryNo=%d", PageNo,
                      0);
}

const TVEXKeyPath& AsPath(const TVEXIndexPosition& Position) {
  return static_cast<const TVEXKeyPath&>(Position);
}

// Restores a key reference's compared column count and partial compare on
// every way out.
class CompareStateGuard {
 public:
  explicit CompareStateGuard(TVEXRecordKeyRef& KeyRef) : FKeyRef(KeyRef) {}
  ~CompareStateGuard() {
    FKeyRef.SetCompareFieldCount(FKeyRef.PartCount());
    FKeyRef.SetPartialCompare(nullptr, false);
  }
  CompareStateGuard(const CompareStateGuard&) = delete;
  CompareStateGuard& operator=(const CompareStateGuard&) = delete;

 private:
  TVEXRecordKeyRef& FKeyRef;
};

// The short key of a record, made on the stack when it is small: every post
// makes one for the unique check and one for the insert. Zeroed first, as
// AllocShortKeyBuffer's blocks are.
class ShortKeyOf {
 public:
  ShortKeyOf(TVEXRecordKeyRef& KeyRef, const uint8_t* RecordBuffer) {
    const auto size = static_cast<size_t>(std::max(KeyRef.ShortKeySize(), 1));
    if (size > sizeof(FSmall)) {
      FLarge = KeyRef.AllocShortKeyBuffer();
      FBytes = FLarge.As<uint8_t>();
    } else {
      std::memset(FSmall, 0, size);
    }
    KeyRef.MakeShortKeyFromRecordBuffer(RecordBuffer, FBytes);
  }
  ShortKeyOf(const ShortKeyOf&) = delete;
  ShortKeyOf& operator=(const ShortKeyOf&) = delete;
  const uint8_t* Bytes() const { return FBytes; }

 private:
  alignas(16) uint8_t FSmall[256];
  TVEXMemBlock FLarge;
  uint8_t* FBytes = FSmall;
};

}  // namespace

TVEXBTreeRecordIndex::TVEXBTreeRecordIndex(TVEXBaseIndexManager* aIndexManager,
                                           TVEXIndexRecordScanner* Scanner)
    : TVEXIndex(aIndexManager), FScanner(Scanner) {}

TVEXBTreeRecordIndex::~TVEXBTreeRecordIndex() = default;

TVEXPageManager& TVEXBTreeRecordIndex::PageManager() const {
  TVEXPageManager* manager = FIndexManager->GetPageManager(*this);
  if (manager == nullptr) throw EVEXException(20044, "Pointer is nil");
  return *manager;
}

void TVEXBTreeRecordIndex::BuildKeyRef() {
  auto keyRef = std::make_unique<TVEXRecordKeyRef>();
  keyRef->Assign(*FIndexDef, &FIndexManager->TableData());
  keyRef->SetReferenceSize(sizeof(TVEXPageItemID));
  FKeyRef = std::move(keyRef);
}

TVEXBTreePagePtr TVEXBTreeRecordIndex::RootPage(int32_t SessionID, int32_t NoRootCode) {
  if (FIndexDef == nullptr || FIndexDef->RootPageNo == -1) RaiseInvalidPageNumber(NoRootCode);
  return TVEXBTreePage::GetIndexPage(PageManager(), *FKeyRef, SessionID, FIndexDef->RootPageNo);
}

TVEXMemBlock TVEXBTreeRecordIndex::MakeShortKey(const uint8_t* RecordBuffer) {
  TVEXMemBlock key = FKeyRef->AllocShortKeyBuffer();
  FKeyRef->MakeShortKeyFromRecordBuffer(RecordBuffer, key.As<uint8_t>());
  return key;
}

// --- Life of the tree -------------------------------------------------------------

void TVEXBTreeRecordIndex::CreateIndex(TVEXManagerCursor* Cursor, TVEXIndexDef& aIndexDef) {
  ForgetHints();
  TVEXIndex::CreateIndex(Cursor, aIndexDef);
  BuildKeyRef();
  TVEXPageManager& pages = PageManager();
  // Both kinds of page must take two entries, or splits never end.
  const int32_t room = pages.PageDataSize() - TVEXBTreePage::kHeaderSize;
  const int32_t entry = FKeyRef->ShortKeySize() + static_cast<int32_t>(sizeof(TVEXPageItemID));
  if (room / entry < 2)
    throw EVEXException(20026, "Index key of %d bytes is too long for index pages of %d bytes",
                        FKeyRef->ShortKeySize(), static_cast<int32_t>(pages.PageSize()));
  const int32_t sessionID = Cursor != nullptr ? Cursor->GetSessionID() : kSystemSession;
  {
    TVEXBTreePagePtr root = TVEXBTreePage::AddIndexPage(pages, *FKeyRef, sessionID);
    root->InitAsRoot();
    root->SetIsDirty(true);
    FIndexDef->RootPageNo = root->PageNo();
    aIndexDef.RootPageNo = root->PageNo();
  }
  if (Cursor == nullptr) return;
  if (FScanner == nullptr)
    throw EVEXException(20036, "Cannot fill index: no record scan is available");
  std::unique_ptr<TVEXIndexRecordScan> scan = FScanner->OpenRecordScan(*Cursor);
  // A unique or primary index over records that repeat a key would break its
  // own promise: the file's check, a compaction and a repair all stumble on
  // it later. Such an index is refused, and its pages go with it.
  const bool unique = (FIndexDef->Unique || FIndexDef->Primary) && !FIndexDef->Temporary;
  if (!unique && FillInKeyOrder(*scan, sessionID)) return;
  while (scan->Next()) {
    if (unique && !CanInsertRecord(sessionID, scan->Cursor().GetCurrentRecordBuffer())) {
      scan.reset();
      DropIndex(sessionID);
      if (FIndexDef->Primary)
        throw EVEXException(30319, "Primary Key constraint '%s' violated. Duplicate found.",
                            FIndexDef->Name.str());
      throw EVEXException(30320, "Constraint unique '%s' violated. Duplicate found.",
                          FIndexDef->Name.str());
    }
    InsertRecord(scan->Cursor());
  }
}

// Design note: a new index was filled by one tree insert per record in the
// table's physical order, each a search from the root whose ties on the key
// read the first entry of a child page (a quarter to a half of a GROUP BY or
// ORDER BY that needs a temporary index). Here the entries are gathered,
// sorted by the order the tree keeps (key, then record id: the comparison
// its inserts use), and appended at the end of the last leaf. The tree holds
// the same entries in the same order, which is all that a reader of it can
// see; its pages split as they would under those inserts. A unique index
// keeps the inserts (each checks the tree so far), and so do keys cut short
// in their pages, whose ties only the records settle. Past a bound on the
// gathered bytes, what was gathered and the rest go in by inserts.
bool TVEXBTreeRecordIndex::FillInKeyOrder(TVEXIndexRecordScan& Scan, int32_t SessionID) {
  if (FKeyRef->HasTruncatedParts()) return false;
  ForgetHints();
  constexpr size_t kMaxGatheredBytes = size_t{64} << 20;
  const auto keySize = static_cast<size_t>(FKeyRef->ShortKeySize());
  const size_t referenceSize = FKeyRef->ReferenceSize();
  const size_t entrySize = keySize + referenceSize;
  if (referenceSize != sizeof(TVEXPageItemID)) return false;
  std::vector<uint8_t> entries;
  TVEXMemBlock key = FKeyRef->AllocShortKeyBuffer();
  bool gathering = true;
  while (Scan.Next()) {
    TVEXManagerCursor& cursor = Scan.Cursor();
    if (gathering && entries.size() + entrySize > kMaxGatheredBytes) {
      gathering = false;
      for (size_t at = 0; at < entries.size(); at += entrySize) {
        TVEXKeyPath path;
        RootPage(SessionID, 20127)
            ->InsertLeafEntry(SessionID, &entries[at], &entries[at + keySize], path);
      }
      entries = {};
    }
    if (!gathering) {
      InsertRecord(cursor);
      continue;
    }
    std::memset(key.Get(), 0, keySize);
    FKeyRef->MakeShortKeyFromRecordBuffer(cursor.GetCurrentRecordBuffer(), key.As<uint8_t>());
    const TVEXPageItemID id = cursor.GetCurrentRecordID();
    // Appended as bytes: a resize per entry zeroed what the copies then
    // overwrote (a tenth of an ORDER BY's index).
    const auto* keyBytes = key.As<uint8_t>();
    const auto* idBytes = reinterpret_cast<const uint8_t*>(&id);
    entries.insert(entries.end(), keyBytes, keyBytes + keySize);
    entries.insert(entries.end(), idBytes, idBytes + referenceSize);
  }
  if (!gathering) return true;
  // Equal key bytes make equal keys, so the comparison runs only between the
  // distinct keys (a GROUP BY's groups); keys of other bytes may still be
  // equal (a case-insensitive column), and their runs are merged.
  const uint8_t* base = entries.data();
  const auto count = static_cast<uint32_t>(entries.size() / entrySize);
  const auto entryAt = [&](uint32_t Entry) { return base + Entry * size_t{entrySize}; };
  const auto compareKeys = [&](uint32_t A, uint32_t B) {
    return FKeyRef->CompareShortKeys(entryAt(A), entryAt(B), false, SessionID, nullptr, nullptr);
  };
  const auto byReference = [&](uint32_t A, uint32_t B) {
    return TVEXBTreeKeyRef::CompareReferences(entryAt(A) + keySize, entryAt(B) + keySize,
                                              static_cast<int32_t>(referenceSize)) < 0;
  };
  // Design note 9: the last leaf held while it takes the entries.
  TVEXBTreePagePtr lastLeaf;
  const bool holdLastLeaf = fastpath::AppendsToLastLeaf.Take();
  const auto append = [&](uint32_t Entry) {
    if (lastLeaf != nullptr && lastLeaf->AppendToLastLeaf(entryAt(Entry), entryAt(Entry) + keySize))
      return;
    lastLeaf.reset();
    TVEXKeyPath path;
    TVEXBTreePagePtr root = RootPage(SessionID, 20127);
    root->AppendLeafEntry(SessionID, entryAt(Entry), entryAt(Entry) + keySize, path);
    if (!holdLastLeaf) return;
    path.Clear();
    if (root->GetLastPosition(SessionID, path) && path.Count > 0)
      lastLeaf =
          TVEXBTreePage::GetIndexPage(PageManager(), *FKeyRef, SessionID,
                                      path.Items[static_cast<size_t>(path.Count - 1)].PageNo);
  };
  if (fastpath::NumberKeysByBytes.On()) {
    // Design note 8: number keys sorted by bytes that order as the keys do.
    std::vector<uint32_t> order;
    if (SortByOrderedBytes(base, count, entrySize, keySize, *FKeyRef, order) &&
        fastpath::NumberKeysByBytes.Take()) {
      for (uint32_t entry : order) append(entry);
      return true;
    }
  }
  if (KeysNearlyDistinct(base, count, entrySize, keySize) &&
      fastpath::DistinctKeysSortedWhole.Take()) {
    // Design note 6: the tree's order directly, without the grouping.
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t A, uint32_t B) {
      const int32_t c = compareKeys(A, B);
      return c != 0 ? c < 0 : byReference(A, B);
    });
    for (uint32_t entry : order) append(entry);
    return true;
  }
  std::unordered_map<std::string_view, uint32_t> keyNo;
  std::vector<std::vector<uint32_t>> members;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string_view bytes(reinterpret_cast<const char*>(base + i * size_t{entrySize}),
                                 keySize);
    const auto [it, added] = keyNo.try_emplace(bytes, static_cast<uint32_t>(members.size()));
    if (added) members.emplace_back();
    members[it->second].push_back(i);
  }
  std::vector<uint32_t> keys(members.size());
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<uint32_t>(i);
  std::sort(keys.begin(), keys.end(), [&](uint32_t A, uint32_t B) {
    return compareKeys(members[A].front(), members[B].front()) < 0;
  });
  std::vector<uint32_t> run;
  for (size_t k = 0; k < keys.size();) {
    run = members[keys[k]];
    size_t next = k + 1;
    for (; next < keys.size() &&
           compareKeys(members[keys[k]].front(), members[keys[next]].front()) == 0;
         ++next)
      run.insert(run.end(), members[keys[next]].begin(), members[keys[next]].end());
    if (!std::is_sorted(run.begin(), run.end(), byReference))
      std::sort(run.begin(), run.end(), byReference);
    for (uint32_t entry : run) append(entry);
    k = next;
  }
  return true;
}

void TVEXBTreeRecordIndex::DropIndex(int32_t SessionID) {
  ForgetHints();
  RootPage(SessionID, 20119)->FreeAllPages(SessionID, false);
}

void TVEXBTreeRecordIndex::EmptyIndex(int32_t SessionID) {
  ForgetHints();
  TVEXBTreePagePtr root = RootPage(SessionID, 20120);
  root->FreeAllPages(SessionID, true);
  root->InitAsRoot();
  root->SetIsDirty(true);
}

void TVEXBTreeRecordIndex::OpenIndex(const TVEXIndexDef& aIndexDef) {
  ForgetHints();
  TVEXIndex::OpenIndex(aIndexDef);
  BuildKeyRef();
}

void TVEXBTreeRecordIndex::RebuildTemporaryIndex(TVEXManagerCursor* Cursor) {
  const int32_t sessionID = Cursor != nullptr ? Cursor->GetSessionID() : kSystemSession;
  DropIndex(sessionID);
  CreateIndex(Cursor, *FIndexDef);
}

void TVEXBTreeRecordIndex::CheckIntegrity(int32_t SessionID) {
  TVEXKeyPath path;
  RootPage(SessionID, 20119)->CheckIntegrity(SessionID, path);
}

// --- Positions ---------------------------------------------------------------------

TVEXPageItemID TVEXBTreeRecordIndex::GetReferenceAtPosition(int32_t SessionID,
                                                            const TVEXKeyPath& Position) {
  TVEXBTreePagePtr leaf = GetLeafAtPosition(PageManager(), *FKeyRef, SessionID, Position, 20068);
  TVEXPageItemID id;
  std::memcpy(&id,
              leaf->GetPReference(Position.Items[static_cast<size_t>(Position.Count - 1)].EntryNo),
              sizeof(id));
  return id;
}

bool TVEXBTreeRecordIndex::FirstEntryPosition(int32_t SessionID, TVEXKeyPath& Position) {
  Position.Clear();
  return RootPage(SessionID, 20121)->GetFirstPosition(SessionID, Position);
}

bool TVEXBTreeRecordIndex::LastEntryPosition(int32_t SessionID, TVEXKeyPath& Position) {
  Position.Clear();
  return RootPage(SessionID, 20122)->GetLastPosition(SessionID, Position);
}

bool TVEXBTreeRecordIndex::NextEntryPosition(int32_t SessionID, TVEXKeyPath& Position) {
  return MoveKeyPath(PageManager(), *FKeyRef, SessionID, Position, true, 20069, 20070);
}

bool TVEXBTreeRecordIndex::PriorEntryPosition(int32_t SessionID, TVEXKeyPath& Position) {
  return MoveKeyPath(PageManager(), *FKeyRef, SessionID, Position, false, 20069, 20071);
}

std::unique_ptr<TVEXIndexPosition> TVEXBTreeRecordIndex::CreateIndexPosition() {
  return std::make_unique<TVEXKeyPath>();
}

bool TVEXBTreeRecordIndex::GetIndexPosition(int32_t SessionID, TVEXPageItemID RecordID,
                                            const uint8_t* RecordBuffer,
                                            TVEXIndexPosition& IndexPosition) {
  TVEXKeyPath& path = static_cast<TVEXKeyPath&>(IndexPosition);
  path.Clear();
  TVEXBTreePagePtr root = RootPage(SessionID, 20124);
  const ShortKeyOf key(*FKeyRef, RecordBuffer);
  return root->FindEntry(SessionID, key.Bytes(), reinterpret_cast<const uint8_t*>(&RecordID), path);
}

int32_t TVEXBTreeRecordIndex::CompareRecordPositionsInIndex(const TVEXIndexPosition& Position1,
                                                            const TVEXIndexPosition& Position2) {
  return AsPath(Position1).Compare(AsPath(Position2));
}

// --- Navigation ----------------------------------------------------------------------

namespace {
// The cache's position as the key path this index makes; nullptr for none
// (a first step) or another kind.
TVEXKeyPath* KeyPathOf(TVEXIndexPosition* Position) {
  if (Position == nullptr) return nullptr;
  if (typeid(*Position) == typeid(TVEXKeyPath)) return static_cast<TVEXKeyPath*>(Position);
  return dynamic_cast<TVEXKeyPath*>(Position);
}
}  // namespace

void TVEXBTreeRecordIndex::ReadEntryRecord(int32_t SessionID, TVEXNavigationInfo& NavigationInfo,
                                           TVEXPageItemID RecordID,
                                           TVEXIndexPositionCache* IndexPositionCache,
                                           int32_t TableState) {
  NavigationInfo.GetRecordResult = grrOK;
  NavigationInfo.FirstPosition = false;
  NavigationInfo.LastPosition = false;
  NavigationInfo.RecordID = RecordID;
  const TVEXGetRecordMode mode = NavigationInfo.GetRecordMode;
  NavigationInfo.GetRecordMode = grmCurrent;
  {
    ScopeExit restore([&] { NavigationInfo.GetRecordMode = mode; });
    FIndexManager->TableData().GetRecordManager()->GetRecordBuffer(SessionID, NavigationInfo);
  }
  if (IndexPositionCache == nullptr) return;
  IndexPositionCache->IndexID = FIndexDef->ObjectID;
  IndexPositionCache->TableState = TableState;
  IndexPositionCache->RecordID = NavigationInfo.RecordID;
}

void TVEXBTreeRecordIndex::ReadAtPosition(int32_t SessionID, TVEXNavigationInfo& NavigationInfo,
                                          const TVEXKeyPath& Position,
                                          TVEXIndexPositionCache* IndexPositionCache,
                                          int32_t TableState) {
  ReadEntryRecord(SessionID, NavigationInfo, GetReferenceAtPosition(SessionID, Position),
                  IndexPositionCache, TableState);
  if (IndexPositionCache == nullptr) return;
  if (KeyPathOf(IndexPositionCache->Position.get()) == nullptr)
    IndexPositionCache->Position = std::make_unique<TVEXKeyPath>();
  static_cast<TVEXKeyPath&>(*IndexPositionCache->Position).Assign(Position);
}

// Design note 10.
bool TVEXBTreeRecordIndex::StepInLeaf(int32_t SessionID, TVEXNavigationInfo& NavigationInfo,
                                      TVEXKeyPath& Path, TVEXIndexPositionCache& IndexPositionCache,
                                      int32_t TableState) {
  TVEXKeyPath::TItem& item = Path.Items[static_cast<size_t>(Path.Count - 1)];
  const bool forward = NavigationInfo.GetRecordMode == grmNext;
  const int32_t to = item.EntryNo + (forward ? 1 : -1);
  if (to < 0 || to >= item.EntryCount) return false;
  TVEXPageItemID id;
  const int32_t state = CurrentTableState();
  if (FStepHint.LeafPageNo() == item.PageNo && to >= FStepHint.Place() &&
      to < FStepHint.Place() + FStepHint.More.Count && FStepHint.Holds(SessionID, state, 0)) {
    id = FStepHint.More.Refs[static_cast<size_t>(to - FStepHint.Place())];
  } else {
    TVEXBTreePage leaf(PageManager(), *FKeyRef, SessionID, item.PageNo);
    const int32_t count = leaf.EntryCount();
    if (!leaf.IsLeaf() || to >= count)
      throw EVEXException(20035, "Index integrity error. PageNo=%d EntryNo=%d", item.PageNo, to);
    std::memcpy(&id, leaf.GetPReference(to), sizeof(id));
    if (TVEXBTreeHints::PathOf(TStepHint::kKind).On()) {
      const int32_t last = std::min(count, item.EntryCount) - 1;
      const int32_t first = forward ? to : std::max(0, to - (kStepRun - 1));
      const int32_t end = forward ? std::min(last, to + (kStepRun - 1)) : to;
      for (int32_t i = first; i <= end; ++i)
        std::memcpy(&FStepHint.More.Refs[static_cast<size_t>(i - first)], leaf.GetPReference(i),
                    sizeof(TVEXPageItemID));
      FStepHint.More.Count = end - first + 1;
      FStepHint.Note(SessionID, state, item.PageNo, count, leaf.LeafStamp(), first);
    }
  }
  ReadEntryRecord(SessionID, NavigationInfo, id, &IndexPositionCache, TableState);
  item.EntryNo = to;
  return true;
}

void TVEXBTreeRecordIndex::GetRecordBuffer(int32_t SessionID, TVEXNavigationInfo& NavigationInfo,
                                           TVEXIndexPositionCache* IndexPositionCache,
                                           int32_t TableState) {
  if (FIndexDef == nullptr || FIndexDef->RootPageNo == -1) RaiseInvalidPageNumber(20123);
  if (NavigationInfo.GetRecordMode == grmCurrent)
    throw EVEXException(20053, "Invalid 'get record' mode for index: grmCurrent");
  const bool atEnd = NavigationInfo.FirstPosition || NavigationInfo.LastPosition;
  TVEXKeyPath* cached = !atEnd && IndexPositionCache != nullptr
                            ? KeyPathOf(IndexPositionCache->Position.get())
                            : nullptr;
  const bool cachedHere =
      cached != nullptr && cached->Count > 0 &&
      IndexPositionCache->IndexID == FIndexDef->ObjectID &&
      IndexPositionCache->RecordID.PageNo == NavigationInfo.RecordID.PageNo &&
      IndexPositionCache->RecordID.PageItemNo == NavigationInfo.RecordID.PageItemNo &&
      IndexPositionCache->TableState == TableState;
  // Design note 10.
  if (cachedHere && StepInLeaf(SessionID, NavigationInfo, *cached, *IndexPositionCache, TableState))
    return;
  TVEXKeyPath path;
  bool moved;
  bool refound = false;
  if (atEnd) {
    const bool found = NavigationInfo.FirstPosition ? FirstEntryPosition(SessionID, path)
                                                    : LastEntryPosition(SessionID, path);
    if (!found) {
      NavigationInfo.GetRecordResult = grrError;
      return;
    }
    moved = true;
  } else {
    if (cachedHere) {
      path.Assign(*cached);
    } else if (!GetIndexPosition(SessionID, NavigationInfo.RecordID, NavigationInfo.RecordBuffer,
                                 path)) {
      NavigationInfo.GetRecordResult = grrError;
      return;
    } else {
      refound = true;
    }
    moved = NavigationInfo.GetRecordMode == grmNext ? NextEntryPosition(SessionID, path)
                                                    : PriorEntryPosition(SessionID, path);
    if (moved && refound) CheckStepLeaves(SessionID, NavigationInfo, path);
  }
  if (moved) {
    ReadAtPosition(SessionID, NavigationInfo, path, IndexPositionCache, TableState);
  } else {
    NavigationInfo.SetEndOfMove();
  }
}

// A position found again from a record's contents is the first entry with
// its key and record id. In a sound tree that is the entry being left, and
// the step lands strictly beyond it in (key, record id) order. In a damaged
// tree the same pair may stand twice, and the walk would go back to the first
// copy and round for ever: a step that does not move on in that order raises
// 20035 instead, so every walk ends. The order is the tree's own: keys whose
// stored prefixes of a cut text tie are ordered by the whole texts (read
// from the record buffer and the entry's record), and only then by record id;
// comparing prefixes alone would call the next entry of a sound tree a step
// back whenever its record id is the smaller.
void TVEXBTreeRecordIndex::CheckStepLeaves(int32_t SessionID,
                                           const TVEXNavigationInfo& NavigationInfo,
                                           const TVEXKeyPath& Position) {
  // Also makes the record buffer the one a tie on a cut text is settled from.
  const ShortKeyOf key(*FKeyRef, NavigationInfo.RecordBuffer);
  TVEXBTreePagePtr leaf = GetLeafAtPosition(PageManager(), *FKeyRef, SessionID, Position, 20068);
  const int32_t entryNo = Position.Items[static_cast<size_t>(Position.Count - 1)].EntryNo;
  int32_t order = FKeyRef->CompareShortKeys(key.Bytes(), leaf->GetPKey(entryNo), true, SessionID,
                                            nullptr, leaf->GetPReference(entryNo));
  if (order == 0)
    order = TVEXBTreeKeyRef::CompareReferences(
        reinterpret_cast<const uint8_t*>(&NavigationInfo.RecordID), leaf->GetPReference(entryNo),
        sizeof(TVEXPageItemID));
  const bool forward = NavigationInfo.GetRecordMode == grmNext;
  if (forward ? order < 0 : order > 0) return;
  throw EVEXException(20035, "Index integrity error. PageNo=%d EntryNo=%d", leaf->PageNo(),
                      entryNo);
}

// A walk that goes on from a record the index no longer holds (another
// connection deleted it, or its place holds another row now and the walk
// goes on from the key it read there) goes on from where the record's entry
// would stand: from the entry just behind it, so that its step lands on the
// first entry beyond it.
bool TVEXBTreeRecordIndex::PlaceOfRecord(int32_t SessionID, TVEXPageItemID RecordID,
                                         uint8_t* RecordBuffer, bool GoForward,
                                         TVEXKeyPath& Position) {
  if (GetIndexPosition(SessionID, RecordID, RecordBuffer, Position)) return true;
  TVEXNavigationInfo behind;
  behind.GetRecordMode = GoForward ? grmPrior : grmNext;
  behind.IndexID = FIndexDef->ObjectID;
  behind.RecordID = RecordID;
  behind.RecordBuffer = RecordBuffer;
  TVEXBTreePagePtr root = RootPage(SessionID, 20293);
  const ShortKeyOf key(*FKeyRef, RecordBuffer);
  bool found = root->FindByCondition(SessionID, !GoForward, key.Bytes(),
                                     GoForward ? scLowerEqual : scGreaterEqual, Position);
  root.reset();
  while (found && !EntryLiesBeyond(SessionID, key.Bytes(), behind, Position))
    found = GoForward ? PriorEntryPosition(SessionID, Position)
                      : NextEntryPosition(SessionID, Position);
  return found;
}

bool TVEXBTreeRecordIndex::EntryLiesBeyond(int32_t SessionID, const uint8_t* Key,
                                           const TVEXNavigationInfo& NavigationInfo,
                                           const TVEXKeyPath& Position) {
  TVEXBTreePagePtr leaf = GetLeafAtPosition(PageManager(), *FKeyRef, SessionID, Position, 20068);
  const int32_t entryNo = Position.Items[static_cast<size_t>(Position.Count - 1)].EntryNo;
  int32_t order = FKeyRef->CompareShortKeys(Key, leaf->GetPKey(entryNo), true, SessionID, nullptr,
                                            leaf->GetPReference(entryNo));
  if (order == 0)
    order = TVEXBTreeKeyRef::CompareReferences(
        reinterpret_cast<const uint8_t*>(&NavigationInfo.RecordID), leaf->GetPReference(entryNo),
        sizeof(TVEXPageItemID));
  return NavigationInfo.GetRecordMode == grmNext ? order < 0 : order > 0;
}

void TVEXBTreeRecordIndex::GetClosestRecordBuffer(int32_t SessionID,
                                                  TVEXNavigationInfo& NavigationInfo,
                                                  TVEXIndexPositionCache* IndexPositionCache,
                                                  int32_t TableState) {
  TVEXBTreePagePtr root = RootPage(SessionID, 20293);
  const ShortKeyOf key(*FKeyRef, NavigationInfo.RecordBuffer);
  TVEXKeyPath path;
  const bool next = NavigationInfo.GetRecordMode == grmNext;
  // Entries stand in (key, record id) order: from the first entry of the
  // key on (the last one back), the entries of that key up to the record's
  // own place are passed, so the rows of an equal key beyond it are met too.
  bool found = root->FindByCondition(SessionID, next, key.Bytes(),
                                     next ? scGreaterEqual : scLowerEqual, path);
  root.reset();
  while (found && !EntryLiesBeyond(SessionID, key.Bytes(), NavigationInfo, path))
    found = next ? NextEntryPosition(SessionID, path) : PriorEntryPosition(SessionID, path);
  if (found) {
    ReadAtPosition(SessionID, NavigationInfo, path, IndexPositionCache, TableState);
  } else {
    NavigationInfo.SetEndOfMove();
  }
}

// --- Record numbers and DISTINCT -----------------------------------------------------------

int64_t TVEXBTreeRecordIndex::GetRecNoByRecordID(int32_t SessionID, TVEXPageItemID RecordID,
                                                 const uint8_t* RecordBuffer) {
  TVEXKeyPath path;
  if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, path)) return -1;
  const TVEXKeyPath::TItem& leafItem = path.Items[static_cast<size_t>(path.Count - 1)];
  int64_t recNo = leafItem.EntryNo + 1;
  int32_t pageNo;
  {
    TVEXBTreePagePtr leaf =
        TVEXBTreePage::GetIndexPage(PageManager(), *FKeyRef, SessionID, leafItem.PageNo);
    pageNo = leaf->LeftPageNo();
  }
  std::set<int32_t> visited;  // a damaged level list must not loop
  while (pageNo != -1) {
    if (!visited.insert(pageNo).second) RaiseCircularLinks(pageNo);
    TVEXBTreePagePtr leaf = TVEXBTreePage::GetIndexPage(PageManager(), *FKeyRef, SessionID, pageNo);
    recNo += leaf->EntryCount();
    pageNo = leaf->LeftPageNo();
  }
  return recNo;
}

TVEXPageItemID TVEXBTreeRecordIndex::GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) {
  TVEXKeyPath path;
  if (!FirstEntryPosition(SessionID, path))
    throw EVEXException(20074, "Cannot retrieve record from empty index");
  int32_t pageNo = path.Items[static_cast<size_t>(path.Count - 1)].PageNo;
  int64_t before = 0;
  std::set<int32_t> visited;  // a damaged level list must not loop
  while (pageNo != -1 && RecNo >= 1) {
    if (!visited.insert(pageNo).second) RaiseCircularLinks(pageNo);
    TVEXBTreePagePtr leaf = TVEXBTreePage::GetIndexPage(PageManager(), *FKeyRef, SessionID, pageNo);
    if (RecNo <= before + leaf->EntryCount()) {
      TVEXPageItemID id;
      std::memcpy(&id, leaf->GetPReference(static_cast<int32_t>(RecNo - before - 1)), sizeof(id));
      return id;
    }
    before += leaf->EntryCount();
    pageNo = leaf->RightPageNo();
  }
  throw EVEXException(20075, "Cannot set RecNo greater than RecordCount");
}

void TVEXBTreeRecordIndex::ApplyDistinctToRecordBitmap(int32_t SessionID, TVEXRecordBitmap& Bitmap,
                                                       int32_t DistinctFieldCount) {
  CompareStateGuard restore(*FKeyRef);
  FKeyRef->SetCompareFieldCount(DistinctFieldCount);
  TVEXKeyPath path;
  if (!FirstEntryPosition(SessionID, path)) return;
  TVEXMemBlock keptKey = FKeyRef->AllocShortKeyBuffer();
  TVEXPageItemID keptID{-1, 0};
  bool kept = false;
  do {
    if (!Bitmap.IsRecordVisible(FIndexDef->ObjectID, path)) continue;
    TVEXBTreePagePtr leaf = GetLeafAtPosition(PageManager(), *FKeyRef, SessionID, path, 20068);
    const int32_t no = path.Items[static_cast<size_t>(path.Count - 1)].EntryNo;
    const uint8_t* key = leaf->GetPKey(no);
    const uint8_t* reference = leaf->GetPReference(no);
    if (kept && FKeyRef->CompareShortKeys(key, keptKey.As<uint8_t>(), true, SessionID, reference,
                                          reinterpret_cast<const uint8_t*>(&keptID)) == 0) {
      leaf.reset();
      Bitmap.HideRecord(FIndexDef->ObjectID, path);
      continue;
    }
    std::memcpy(keptKey.As<uint8_t>(), key, static_cast<size_t>(FKeyRef->ShortKeySize()));
    std::memcpy(&keptID, reference, sizeof(keptID));
    kept = true;
  } while (NextEntryPosition(SessionID, path));
}

// --- Range searches ------------------------------------------------------------------

std::unique_ptr<TVEXIndexSearchInfo> TVEXBTreeRecordIndex::CreateSearchInfo() {
  return std::make_unique<TVEXBTreeSearchInfo>();
}

bool TVEXBTreeRecordIndex::FindByScanCondition(int32_t SessionID, bool First,
                                               const TVEXScanSearchCondition& Condition,
                                               bool PartialCompare, int32_t CompareFieldCount,
                                               TVEXKeyPath& Position, int32_t NoteEnd) {
  TVEXBTreePagePtr root = RootPage(SessionID, 20123);
  CompareStateGuard restore(*FKeyRef);
  FKeyRef->SetCompareFieldCount(CompareFieldCount);
  // On the stack: every range search and estimate makes one.
  const ShortKeyOf key(*FKeyRef, Condition.KeyRecordBuffer);
  // The descent's answer is decided by the tree, the direction, the
  // condition, the compared columns and the search's key alone: its short
  // key, or, where cut key parts send ties to the whole values, its whole
  // key (the whole value is read from Condition's record). Not for prefix
  // compares.
  if (PartialCompare) {
    FKeyRef->SetPartialCompare(Condition.KeyRecordBuffer, PartialCompare);
    Position.Clear();
    return root->FindByCondition(SessionID, First, key.Bytes(), Condition.Condition, Position);
  }
  const bool whole = FKeyRef->HasTruncatedParts();
  constexpr int32_t kOnStack = 256;
  alignas(16) uint8_t small[kOnStack];
  TVEXMemBlock large;
  const uint8_t* search = key.Bytes();
  const int32_t searchSize = whole ? FKeyRef->FullKeySize() : FKeyRef->ShortKeySize();
  if (whole) {
    uint8_t* bytes = small;
    if (searchSize > kOnStack) {
      large = FKeyRef->AllocFullKeyBuffer();
      bytes = large.As<uint8_t>();
    } else {
      std::memset(small, 0, static_cast<size_t>(std::max(searchSize, 1)));
    }
    FKeyRef->MakeFullKeyFromRecordBuffer(Condition.KeyRecordBuffer, bytes);
    search = bytes;
  }
  if (NoteEnd < 0 && TakeRangeEnd(SessionID, First, Condition.Condition, CompareFieldCount, search,
                                  searchSize, Position))
    return true;
  FKeyRef->SetPartialCompare(Condition.KeyRecordBuffer, PartialCompare);
  Position.Clear();
  const bool found =
      root->FindByCondition(SessionID, First, key.Bytes(), Condition.Condition, Position);
  if (NoteEnd >= 0 && found && Position.Count > 0)
    NoteRangeEnd(NoteEnd, SessionID, First, Condition.Condition, CompareFieldCount, search,
                 searchSize, Position);
  return found;
}

bool TVEXBTreeRecordIndex::TakeRangeEnd(int32_t SessionID, bool First,
                                        TVEXSearchCondition Condition, int32_t FieldCount,
                                        const uint8_t* Key, int32_t KeySize,
                                        TVEXKeyPath& Position) {
  if (!FRangeHint.Holds(SessionID, CurrentTableState(), 0)) return false;
  const auto size = static_cast<size_t>(KeySize);
  for (TRangeEnd& end : FRangeHint.More.Ends) {
    if (!end.Noted || end.First != First || end.Condition != Condition ||
        end.FieldCount != FieldCount || end.Key.size() != size ||
        std::memcmp(end.Key.data(), Key, size) != 0)
      continue;
    const TVEXKeyPath::TItem& leafItem = end.Path.Items[static_cast<size_t>(end.Path.Count - 1)];
    TVEXBTreePagePtr leaf =
        TVEXBTreePage::GetIndexPage(PageManager(), *FKeyRef, SessionID, leafItem.PageNo);
    if (!leaf->IsLeafAsNoted(end.LeafEntryCount, end.LeafStamp)) {
      end.Noted = false;
      return false;
    }
    Position.Assign(end.Path);
    return true;
  }
  return false;
}

void TVEXBTreeRecordIndex::NoteRangeEnd(int32_t End, int32_t SessionID, bool First,
                                        TVEXSearchCondition Condition, int32_t FieldCount,
                                        const uint8_t* Key, int32_t KeySize,
                                        const TVEXKeyPath& Path) {
  const TVEXKeyPath::TItem& leafItem = Path.Items[static_cast<size_t>(Path.Count - 1)];
  TVEXBTreePagePtr leaf =
      TVEXBTreePage::GetIndexPage(PageManager(), *FKeyRef, SessionID, leafItem.PageNo);
  if (!leaf->IsLeaf()) return;
  TRangeEnd& end = FRangeHint.More.Ends[static_cast<size_t>(End)];
  end.First = First;
  end.Condition = Condition;
  end.FieldCount = FieldCount;
  end.Key.assign(Key, Key + KeySize);
  end.Path.Assign(Path);
  end.LeafEntryCount = leaf->EntryCount();
  end.LeafStamp = leaf->LeafStamp();
  end.Noted = true;
  FRangeHint.Note(SessionID, CurrentTableState());
}

bool TVEXBTreeRecordIndex::FindRecord(int32_t SessionID, bool Restart, bool GoForward,
                                      const TVEXScanSearchCondition* StartScanCondition,
                                      const TVEXScanSearchCondition* EndScanCondition,
                                      uint8_t* RecordBuffer, TVEXPageItemID& RecordID,
                                      TVEXIndexSearchInfo& SearchInfo) {
  auto* info = dynamic_cast<TVEXBTreeSearchInfo*>(&SearchInfo);
  if (info == nullptr) throw EVEXException(20077, "Pointer is nil");
  if (Restart && info->Started) throw EVEXException(20078, "Index error: invalid params");
  TVEXKeyPath& current = info->CurrentPosition;
  // When the start lies on the first entry in the search direction there is
  // no entry to step back to: the step that would return to it is skipped.
  bool skipStep = false;
  if (Restart || !info->Started) {
    if (StartScanCondition != nullptr) {
      if (!FindByScanCondition(SessionID, GoForward, *StartScanCondition,
                               StartScanCondition->PartialCompare,
                               StartScanCondition->KeyFieldCount, current))
        return false;
      if (!Restart) {
        TVEXKeyPath own;
        const bool behindSome = PlaceOfRecord(SessionID, RecordID, RecordBuffer, GoForward, own);
        const int32_t c = behindSome ? own.Compare(current) : (GoForward ? -1 : 1);
        if (GoForward ? c < 0 : c > 0) {
          const bool back = GoForward ? PriorEntryPosition(SessionID, current)
                                      : NextEntryPosition(SessionID, current);
          skipStep = !back;
        } else {
          current.Assign(own);
        }
      }
    } else if (Restart) {
      const bool found = GoForward ? FirstEntryPosition(SessionID, current)
                                   : LastEntryPosition(SessionID, current);
      if (!found) return false;
    } else if (!PlaceOfRecord(SessionID, RecordID, RecordBuffer, GoForward, current)) {
      // Every entry lies beyond the record: the walk takes the first one.
      const bool found = GoForward ? FirstEntryPosition(SessionID, current)
                                   : LastEntryPosition(SessionID, current);
      if (!found) return false;
      skipStep = true;
    }
  }
  if (!info->Started && StartScanCondition != nullptr) {
    const TVEXScanSearchCondition& end =
        EndScanCondition != nullptr ? *EndScanCondition : *StartScanCondition;
    info->EndPosition = std::make_unique<TVEXKeyPath>();
    if (!FindByScanCondition(SessionID, !GoForward, end, StartScanCondition->PartialCompare,
                             end.KeyFieldCount, *info->EndPosition))
      return false;
  }
  if (!Restart && !skipStep) {
    const bool moved =
        GoForward ? NextEntryPosition(SessionID, current) : PriorEntryPosition(SessionID, current);
    if (!moved) return false;
  }
  if (info->EndPosition != nullptr) {
    const int32_t c = current.Compare(*info->EndPosition);
    if (GoForward ? c > 0 : c < 0) return false;
  }
  RecordID = GetReferenceAtPosition(SessionID, current);
  if (!info->Started) {
    info->SearchForward = GoForward;
    info->Started = true;
  }
  return true;
}

// Design note: FindRecord from a restart descends twice, to the first entry
// of the range and to its last (the end position every later step is
// checked against), and allocates a search state for them. The first record
// it gives is the first entry the first descent finds, which lies inside the
// range whenever the range holds an equal key (the start condition is the
// end condition): one descent finds the same record, and the same false
// where there is none. The descent is FindByScanCondition's, with the key
// made on the stack, and it reads the entry's reference while it holds the
// leaf (TVEXBTreePage::FindFirstEqualReference) instead of noting a path and
// fetching the leaf again to read it there: a join's look-up of a unique key
// is one such descent per driving row.
bool TVEXBTreeRecordIndex::FindFirstEqual(int32_t SessionID, const TVEXScanSearchCondition& Key,
                                          TVEXPageItemID& RecordID) {
  if (FIndexDef == nullptr || FIndexDef->RootPageNo == -1) RaiseInvalidPageNumber(20123);
  CompareStateGuard restore(*FKeyRef);
  FKeyRef->SetCompareFieldCount(Key.KeyFieldCount);
  const ShortKeyOf key(*FKeyRef, Key.KeyRecordBuffer);
  FKeyRef->SetPartialCompare(Key.KeyRecordBuffer, Key.PartialCompare);
  uint8_t reference[sizeof(TVEXPageItemID)];
  static_assert(sizeof(reference) == sizeof(RecordID));
  const auto answer = [&](bool Found) {
    if (Found) std::memcpy(&RecordID, reference, sizeof(RecordID));
    return Found;
  };
  // Design note 7: the leaf the last look-up ended in, or the one after it.
  const int32_t tableState = CurrentTableState();
  TProbeMore& noted = FProbeHint.More;
  const auto note = [&](const TVEXBTreePage& Leaf, bool Hit) {
    const auto size = static_cast<size_t>(FKeyRef->ShortKeySize());
    const uint8_t* last = Leaf.GetPKey(Leaf.EntryCount() - 1);
    noted.First.assign(Leaf.GetPKey(0), Leaf.GetPKey(0) + size);
    noted.Last.assign(last, last + size);
    noted.RightPageNo = Leaf.RightPageNo();
    noted.Hit = Hit;
    FProbeHint.Note(SessionID, tableState, Leaf.PageNo(), Leaf.EntryCount(), Leaf.LeafStamp());
  };
  if (FProbeHint.Holds(SessionID, tableState, 0)) {
    if (TVEXBTreePage::KeyWithinLeaf(*FKeyRef, key.Bytes(), noted.First.data(),
                                     noted.Last.data())) {
      TVEXBTreePage leaf(PageManager(), *FKeyRef, SessionID, FProbeHint.LeafPageNo());
      if (FProbeHint.LeafAsNoted(leaf)) {
        noted.Hit = true;
        return answer(leaf.FirstEqualInLeaf(SessionID, key.Bytes(), reference));
      }
      FProbeHint.Forget();
    } else if (noted.Hit && noted.RightPageNo >= 0) {
      // Keys that ascend: the next leaf along the link, tested by its own
      // first and last keys.
      TVEXBTreePage right(PageManager(), *FKeyRef, SessionID, noted.RightPageNo);
      if (right.IsLeaf() && right.LeftPageNo() == FProbeHint.LeafPageNo() &&
          right.EntryCount() >= 2 && right.HoldsFirstEqual(key.Bytes())) {
        note(right, true);
        return answer(right.FirstEqualInLeaf(SessionID, key.Bytes(), reference));
      }
    }
  }
  TVEXBTreePagePtr root = RootPage(SessionID, 20123);
  // The pages of the descent, let go before the root.
  std::vector<TVEXBTreePagePtr>& held = noted.Held;
  ScopeExit letGo([&held]() noexcept { held.clear(); });
  held.clear();
  const bool found = root->FindFirstEqualReferenceHeld(SessionID, key.Bytes(), reference, held);
  const TVEXBTreePage* leaf = held.size() > 1 ? held.back().get() : nullptr;
  if (leaf != nullptr && leaf->IsLeaf() && leaf->EntryCount() >= 2) {
    note(*leaf, false);
  } else {
    FProbeHint.Forget();
  }
  return answer(found);
}

void TVEXBTreeRecordIndex::FindFirstEquals(int32_t SessionID, const TVEXScanSearchCondition& Key,
                                           uint8_t* const* KeyRecordBuffers, int32_t Count,
                                           TVEXPageItemID* RecordIDs, uint8_t* const* Records,
                                           int32_t RecordSize, uint8_t* Read) {
  if (Count <= 0) return;
  if (Read != nullptr) std::memset(Read, 0, static_cast<size_t>(Count));
  // Records are kept only where a whole one fits the caller's buffer.
  TVEXBaseFieldManager* fields =
      FKeyRef->TableData() != nullptr ? FKeyRef->TableData()->GetFieldManager() : nullptr;
  const bool keep = Records != nullptr && Read != nullptr && fields != nullptr &&
                    fields->FieldDefs().GetMemoryRecordBufferSize() <= RecordSize;
  TVEXBTreePagePtr root = RootPage(SessionID, 20123);
  CompareStateGuard restore(*FKeyRef);
  TVEXRecordKeyRef::TReadRecord read;
  ScopeExit stopReading([this] { FKeyRef->SetReadRecord(nullptr); });
  if (keep) FKeyRef->SetReadRecord(&read);
  // Below the root, released before the root goes back.
  std::vector<TVEXBTreePagePtr> held;
  FKeyRef->SetCompareFieldCount(Key.KeyFieldCount);
  for (int32_t i = 0; i < Count; ++i) {
    const uint8_t* buffer = KeyRecordBuffers[i];
    const ShortKeyOf shortKey(*FKeyRef, buffer);
    FKeyRef->SetPartialCompare(buffer, Key.PartialCompare);
    read.Into = keep ? Records[i] : nullptr;
    read.Held = false;
    uint8_t reference[sizeof(TVEXPageItemID)];
    static_assert(sizeof(reference) == sizeof(TVEXPageItemID));
    if (root->FindFirstEqualReferenceHeld(SessionID, shortKey.Bytes(), reference, held)) {
      std::memcpy(&RecordIDs[i], reference, sizeof(TVEXPageItemID));
      // The descent may have read other entries' records before; only the
      // last one read can be the one found.
      if (keep && read.Held &&
          std::memcmp(read.Reference.data(), reference, sizeof(reference)) == 0)
        Read[i] = 1;
    } else {
      RecordIDs[i] = TVEXPageItemID{-1, 0};
    }
  }
}

bool TVEXBTreeRecordIndex::HoldsOneEqualEntry(const TVEXScanSearchCondition& Start,
                                              const TVEXScanSearchCondition* End) const {
  const TVEXIndexDef* def = IndexDef();
  if (def == nullptr || !(def->Unique || def->Primary) || def->Temporary ||
      Start.Condition != scEqual || Start.PartialCompare || Start.KeyRecordBuffer == nullptr ||
      Start.KeyFieldCount != FKeyRef->PartCount())
    return false;
  if (End != nullptr && End != &Start &&
      (End->Condition != scEqual || End->KeyRecordBuffer != Start.KeyRecordBuffer ||
       End->KeyFieldCount != Start.KeyFieldCount || End->PartialCompare))
    return false;
  // Null keys are the ones a unique index may hold more than once.
  for (const TVEXKeyPart& part : FKeyRef->Parts)
    if (GetBitFromBuffer(part.FieldNo, Start.KeyRecordBuffer)) return false;
  return true;
}

// Design note: a scan through FindRecord moves its key path an entry at a
// time (a copy of the path per step) and fetches the leaf again for the
// reference of every entry. This walk starts from the same two searches and
// takes the same steps: within a leaf a step of MoveKeyPath moves the leaf's
// entry number and nothing else, so the run of a leaf is read in one hold of
// it and MoveKeyPath is left only the step to the next leaf. Each entry is
// tested against the end position and checked against its leaf as FindRecord
// does, so the entries, their order and the errors of a damaged tree are the
// same (a bad entry is raised by GetReferenceAtPosition itself, after the
// entries before it were visited). The leaf goes back before Visit sees its
// run, so Visit may read other pages as it did between FindRecord's calls.
void TVEXBTreeRecordIndex::VisitRange(int32_t SessionID, bool GoForward,
                                      const TVEXScanSearchCondition* StartScanCondition,
                                      const TVEXScanSearchCondition* EndScanCondition,
                                      uint8_t* RecordBuffer,
                                      const std::function<bool(TVEXPageItemID)>& Visit) {
  if (StartScanCondition == nullptr) {
    TVEXIndex::VisitRange(SessionID, GoForward, StartScanCondition, EndScanCondition, RecordBuffer,
                          Visit);
    return;
  }
  VisitRangeRuns(SessionID, GoForward, StartScanCondition, EndScanCondition, RecordBuffer,
                 [&Visit](const TVEXPageItemID* RecordIDs, int32_t Count) {
                   for (int32_t i = 0; i < Count; ++i)
                     if (!Visit(RecordIDs[i])) return false;
                   return true;
                 });
}

void TVEXBTreeRecordIndex::VisitRangeRuns(
    int32_t SessionID, bool GoForward, const TVEXScanSearchCondition* StartScanCondition,
    const TVEXScanSearchCondition* EndScanCondition, uint8_t* RecordBuffer,
    const std::function<bool(const TVEXPageItemID*, int32_t)>& Visit) {
  if (StartScanCondition == nullptr) {
    TVEXIndex::VisitRangeRuns(SessionID, GoForward, StartScanCondition, EndScanCondition,
                              RecordBuffer, Visit);
    return;
  }
  // Design note 1 of the header.
  if (HoldsOneEqualEntry(*StartScanCondition, EndScanCondition) &&
      fastpath::UniqueKeyOneDescent.Take()) {
    TVEXPageItemID found{-1, 0};
    if (FindFirstEqual(SessionID, *StartScanCondition, found)) Visit(&found, 1);
    return;
  }
  TVEXKeyPath current;
  if (!FindByScanCondition(SessionID, GoForward, *StartScanCondition,
                           StartScanCondition->PartialCompare, StartScanCondition->KeyFieldCount,
                           current))
    return;
  const TVEXScanSearchCondition& end =
      EndScanCondition != nullptr ? *EndScanCondition : *StartScanCondition;
  TVEXKeyPath endPosition;
  if (!FindByScanCondition(SessionID, !GoForward, end, StartScanCondition->PartialCompare,
                           end.KeyFieldCount, endPosition))
    return;
  std::vector<TVEXPageItemID> run;
  for (;;) {
    run.clear();
    bool ended = false;
    bool bad = false;
    {
      TVEXKeyPath::TItem& item = current.Items[static_cast<size_t>(current.Count - 1)];
      TVEXBTreePagePtr leaf =
          TVEXBTreePage::GetIndexPage(PageManager(), *FKeyRef, SessionID, item.PageNo);
      const int32_t inLeaf = leaf->IsLeaf() ? leaf->EntryCount() : 0;
      for (;;) {
        const int32_t c = current.Compare(endPosition);
        if (GoForward ? c > 0 : c < 0) {
          ended = true;
          break;
        }
        if (item.EntryNo < 0 || item.EntryNo >= inLeaf) {
          bad = true;
          break;
        }
        TVEXPageItemID id;
        std::memcpy(&id, leaf->GetPReference(item.EntryNo), sizeof(id));
        run.push_back(id);
        if (GoForward ? item.EntryNo >= item.EntryCount - 1 : item.EntryNo < 1) break;
        item.EntryNo += GoForward ? 1 : -1;
      }
    }
    if (!run.empty() && !Visit(run.data(), static_cast<int32_t>(run.size()))) return;
    if (bad) GetReferenceAtPosition(SessionID, current);  // raises
    if (ended || !(GoForward ? NextEntryPosition(SessionID, current)
                             : PriorEntryPosition(SessionID, current)))
      return;
  }
}

int32_t TVEXBTreeRecordIndex::CompareRecordBuffersByIndex(const uint8_t* Buffer1,
                                                          const uint8_t* Buffer2,
                                                          int32_t IndexFieldCount) {
  // Most updates leave a key's columns as they were (the unique check and
  // the index upkeep ask up to three times per index and row): the same
  // null bits and value bytes make the same key, which compares equal to
  // itself, so no key is built for them.
  if (IndexFieldCount >= 1 && static_cast<size_t>(IndexFieldCount) <= FKeyRef->Parts.size()) {
    bool same = true;
    for (int32_t i = 0; i < IndexFieldCount && same; ++i) {
      const TVEXKeyPart& part = FKeyRef->Parts[static_cast<size_t>(i)];
      const bool null1 = GetBitFromBuffer(part.FieldNo, Buffer1);
      same = null1 == GetBitFromBuffer(part.FieldNo, Buffer2) &&
             (null1 ||
              std::memcmp(Buffer1 + part.OffsetInRecordBuffer, Buffer2 + part.OffsetInRecordBuffer,
                          static_cast<size_t>(part.FullSize - 1)) == 0);
    }
    if (same) return 0;
  }
  // Every update of a record compares its keys before and after, up to three
  // times per index: small keys are built on the stack instead of in two
  // blocks of the memory manager each time.
  constexpr int32_t kOnStack = 256;
  alignas(16) uint8_t small1[kOnStack];
  alignas(16) uint8_t small2[kOnStack];
  TVEXMemBlock key1;
  TVEXMemBlock key2;
  uint8_t* k1 = small1;
  uint8_t* k2 = small2;
  if (FKeyRef->FullKeySize() > kOnStack) {
    key1 = FKeyRef->AllocFullKeyBuffer();
    key2 = FKeyRef->AllocFullKeyBuffer();
    k1 = key1.As<uint8_t>();
    k2 = key2.As<uint8_t>();
  } else {
    // As AllocFullKeyBuffer's blocks, the keys start zeroed.
    const auto size = static_cast<size_t>(std::max(FKeyRef->FullKeySize(), 1));
    std::memset(small1, 0, size);
    std::memset(small2, 0, size);
  }
  FKeyRef->MakeFullKeyFromRecordBuffer(Buffer1, k1);
  FKeyRef->MakeFullKeyFromRecordBuffer(Buffer2, k2);
  CompareStateGuard restore(*FKeyRef);
  FKeyRef->SetCompareFieldCount(IndexFieldCount);
  return FKeyRef->CompareFullKeys(k1, k2);
}

// A range's lower end is a > or >= bound, its upper end a < or <= one, in
// the index's own order (a descending column's bounds come mirrored), and an
// equality sits between them: it is the upper end beside a lower bound and
// the lower end beside an upper one. Judged by the first condition alone, an
// equality beside a lower bound took the start, and the walk ran from the
// equal keys to the lower bound's far end of the index.
int32_t TVEXBTreeRecordIndex::CompareConditions(const TVEXScanSearchCondition& Condition1,
                                                const TVEXScanSearchCondition& Condition2) {
  const auto side = [](TVEXSearchCondition C) {
    switch (C) {
      case scGreater:
      case scGreaterEqual:
        return -1;
      case scLower:
      case scLowerEqual:
        return 1;
      default:
        return 0;
    }
  };
  const int32_t d = side(Condition1.Condition) - side(Condition2.Condition);
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

int64_t TVEXBTreeRecordIndex::GetApproxRangeRecordCount(
    int32_t SessionID, int64_t TableRecordCount, const TVEXScanSearchCondition* RangeCondition1,
    const TVEXScanSearchCondition* RangeCondition2) {
  if (FIndexDef == nullptr || FIndexDef->RootPageNo == -1) RaiseInvalidPageNumber(20125);
  const TVEXScanSearchCondition* lower = RangeCondition1;
  const TVEXScanSearchCondition* upper = RangeCondition2;
  if (lower != nullptr && upper != nullptr && CompareConditions(*lower, *upper) >= 0)
    std::swap(lower, upper);
  if (lower == nullptr && upper == nullptr) return TableRecordCount;
  // Each end over its own key columns, as the scan finds them: the two ends
  // of a range after equal leading columns differ in their counts.
  //
  // Design note 2.
  FRangeHint.Forget();
  for (TRangeEnd& end : FRangeHint.More.Ends) end.Noted = false;
  TVEXKeyPath first;
  TVEXKeyPath last;
  const bool foundFirst = lower != nullptr ? FindByScanCondition(SessionID, true, *lower, false,
                                                                 lower->KeyFieldCount, first, 0)
                                           : FirstEntryPosition(SessionID, first);
  const bool foundLast = upper != nullptr ? FindByScanCondition(SessionID, false, *upper, false,
                                                                upper->KeyFieldCount, last, 1)
                                          : LastEntryPosition(SessionID, last);
  if (!foundFirst || !foundLast) return 0;
  const double span = last.GetApproxRecNoInPercents() - first.GetApproxRecNoInPercents();
  int64_t result = std::llround(span * static_cast<double>(TableRecordCount));
  if (result < 0) result = 0;
  if (result > TableRecordCount) result = TableRecordCount;
  return result;
}

// --- Upkeep ----------------------------------------------------------------------

// Rule 3 of VEXBTreeHint.h for this index's hints: a load of the counters
// that moved them (another connection's commit, a rollback) drops every hint
// noted before it. The state alone cannot tell: a rollback of n changes and
// another connection's n committed ones bring back the very state a hint was
// noted at, over pages that other connection may have rewritten.
int32_t TVEXBTreeRecordIndex::CurrentTableState() {
  TVEXManagedTable* table = FKeyRef != nullptr ? FKeyRef->TableData() : nullptr;
  TVEXBaseRecordManager* records = table != nullptr ? table->GetRecordManager() : nullptr;
  if (records == nullptr) return 0;
  if (records->StateLoads() != FStateLoadsSeen) {
    ForgetHints();
    FStateLoadsSeen = records->StateLoads();
  }
  return records->TableState();
}

// Design note 1.
bool TVEXBTreeRecordIndex::CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) {
  if (!FIndexDef->Primary && !FIndexDef->Unique) return true;
  FInsertHint.Forget();
  FHeldLeaf.reset();
  const ShortKeyOf key(*FKeyRef, RecordBuffer);
  const int32_t tableState = CurrentTableState();
  // Path: the path to note (the inner levels, then the leaf), unless it is
  // in the hint's path already.
  const auto note = [&](const TVEXKeyPath* Path, int32_t LeafState, int32_t LeafPosition) {
    const auto* bytes = key.Bytes();
    TInsertMore& more = FInsertHint.More;
    more.Key.assign(bytes, bytes + FKeyRef->ShortKeySize());
    if (FKeyRef->HasTruncatedParts()) {
      more.FullKey.assign(static_cast<size_t>(FKeyRef->FullKeySize()), 0);
      FKeyRef->MakeFullKeyFromRecordBuffer(RecordBuffer, more.FullKey.data());
    }
    if (Path != nullptr) more.Path.Assign(*Path);
    const TVEXKeyPath::TItem& leafItem = more.Path.Items[static_cast<size_t>(more.Path.Count - 1)];
    FInsertHint.Note(SessionID, tableState, leafItem.PageNo, leafItem.EntryCount, LeafState,
                     LeafPosition);
  };
  // Design note 1: the leaf left unasked by rows in no key order.
  const uint32_t misses = FInsertLeafMisses;
  FInsertLeafMisses = misses + 1;
  const bool askLeaf = misses < 8 || misses % 16 == 0;
  if (askLeaf && FInsertLeaf.Holds(SessionID, tableState, 0) && !FKeyRef->HasTruncatedParts()) {
    // Within a post's span the leaf stays held for the insert; otherwise it
    // goes back as the check ends.
    FHeldLeaf.emplace(PageManager(), *FKeyRef, SessionID, FInsertLeaf.LeafPageNo());
    TVEXBTreePage& leaf = *FHeldLeaf;
    bool keep = false;
    ScopeExit letGo([this, &keep] {
      if (!keep) FHeldLeaf.reset();
    });
    bool found = false;
    int32_t position = -1;
    if (FInsertLeaf.LeafAsNoted(leaf) &&
        leaf.FindEqualInLeaf(SessionID, key.Bytes(), found, position)) {
      FInsertLeafMisses = 0;
      if (found) return false;
      // Made in place: a key path is some 400 bytes to set up and copy.
      FInsertHint.More.Path.Assign(FInsertLeaf.More.Path);
      FInsertHint.More.Path.AddItem(FInsertLeaf.LeafPageNo(), -1, leaf.EntryCount());
      note(nullptr, leaf.LeafStamp(), position);
      // The note was taken (no cut key parts: see the test above).
      keep = FIndexManager != nullptr && FIndexManager->HoldsForPost();
      return true;
    }
  }
  TVEXBTreePagePtr root = RootPage(SessionID, 20126);
  TVEXKeyPath path;
  int32_t leafPageNo = -1;
  int32_t leafState = 0;
  int32_t leafPosition = -1;
  if (root->FindEqualForInsert(SessionID, key.Bytes(), path, leafPageNo, leafState, leafPosition))
    return false;
  if (leafPageNo >= 0) note(&path, leafState, leafPosition);
  return true;
}

bool TVEXBTreeRecordIndex::CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                                           const uint8_t* NewRecordBuffer) {
  if (CompareRecordBuffersByIndex(OldRecordBuffer, NewRecordBuffer, FKeyRef->PartCount()) == 0)
    return true;
  return CanInsertRecord(SessionID, NewRecordBuffer);
}

bool TVEXBTreeRecordIndex::SameFullKey(const std::vector<uint8_t>& FullKey,
                                       const uint8_t* RecordBuffer) {
  FFullKeyScratch.assign(static_cast<size_t>(FKeyRef->FullKeySize()), 0);
  FKeyRef->MakeFullKeyFromRecordBuffer(RecordBuffer, FFullKeyScratch.data());
  return FFullKeyScratch == FullKey;
}

void TVEXBTreeRecordIndex::InsertRecord(TVEXManagerCursor& Cursor) {
  if (FIndexDef == nullptr || FIndexDef->RootPageNo == -1) RaiseInvalidPageNumber(20127);
  const int32_t sessionID = Cursor.GetSessionID();
  const ShortKeyOf key(*FKeyRef, Cursor.GetCurrentRecordBuffer());
  const TVEXPageItemID id = Cursor.GetCurrentRecordID();
  const auto* reference = reinterpret_cast<const uint8_t*>(&id);
  FDeleteHint.Forget();
  FInsertLeaf.Forget();
  FRangeHint.Forget();
  FProbeHint.Forget();
  FStepHint.Forget();
  const int32_t tableState = CurrentTableState();
  const bool hinted =
      FInsertHint.Take(sessionID, tableState, 1) &&
      std::memcmp(FInsertHint.More.Key.data(), key.Bytes(), FInsertHint.More.Key.size()) == 0 &&
      (!FKeyRef->HasTruncatedParts() ||
       SameFullKey(FInsertHint.More.FullKey, Cursor.GetCurrentRecordBuffer()));
  // The leaf the check kept goes back as this insert ends, taken or not.
  ScopeExit letGo([this] { FHeldLeaf.reset(); });
  if (hinted) {
    // The hint's own path serves as the insert's working path: the hint is
    // spent.
    TVEXKeyPath& path = FInsertHint.More.Path;
    const TVEXKeyPath::TItem leafItem = path.Items[static_cast<size_t>(path.Count - 1)];
    path.DeleteLastItem();
    if (!FHeldLeaf || FHeldLeaf->PageNo() != leafItem.PageNo)
      FHeldLeaf.emplace(PageManager(), *FKeyRef, sessionID, leafItem.PageNo);
    TVEXBTreePage& leaf = *FHeldLeaf;
    if (FInsertHint.LeafAsNoted(leaf)) {
      FInsertLeaf.More.Path.Assign(path);
      leaf.InsertLeafEntryAt(sessionID, key.Bytes(), reference, path, FInsertHint.Place());
      // A leaf that split (or a root leaf that became an inner page) changed
      // the levels above it: no note.
      if (leaf.IsLeaf() && leaf.EntryCount() == leafItem.EntryCount + 1)
        FInsertLeaf.Note(sessionID, tableState, leafItem.PageNo, leaf.EntryCount(),
                         leaf.LeafStamp());
      return;
    }
  }
  TVEXBTreePagePtr root = RootPage(sessionID, 20127);
  TVEXKeyPath path;
  root->InsertLeafEntry(sessionID, key.Bytes(), reference, path);
}

// Design note 3.
void TVEXBTreeRecordIndex::DeleteRecord(TVEXManagerCursor& Cursor) {
  FInsertHint.Forget();
  FInsertLeaf.Forget();
  FRangeHint.Forget();
  FProbeHint.Forget();
  FStepHint.Forget();
  FHeldLeaf.reset();
  const int32_t sessionID = Cursor.GetSessionID();
  const int32_t tableState = CurrentTableState();
  const bool hinted = FDeleteHint.Take(sessionID, tableState, 1);
  // Design note: the deleted entry's key in a buffer of the index's own.
  // Each delete took a fresh block from the memory manager for its key and
  // gave it back (its header, guard marks and zeroing: a tenth of the
  // instructions of a DELETE of a tenth of a table). The key is needed only
  // within this call, nothing the call reaches makes a key of this index in
  // it, and the buffer is zeroed before each key is made, as a new block is:
  // the key bytes are those MakeShortKey gives. The delete tests of key
  // order against page order (DeleteInKeyOrder) run every delete through it.
  FDeleteKey.assign(static_cast<size_t>(std::max(FKeyRef->ShortKeySize(), 1)), 0);
  FKeyRef->MakeShortKeyFromRecordBuffer(Cursor.GetCurrentRecordBuffer(), FDeleteKey.data());
  const uint8_t* const key = FDeleteKey.data();
  const TVEXPageItemID id = Cursor.GetCurrentRecordID();
  const auto* reference = reinterpret_cast<const uint8_t*>(&id);
  const auto note = [&](int32_t LeafPageNo, const TVEXBTreePage& Leaf, const TVEXKeyPath& Path,
                        int32_t Place) {
    FDeleteHint.More.Path.Assign(Path);
    FDeleteHint.Note(sessionID, tableState, LeafPageNo, Leaf.EntryCount(), Leaf.LeafStamp(), Place);
  };
  if (hinted) {
    const int32_t leafPageNo = FDeleteHint.LeafPageNo();
    TVEXBTreePage leaf(PageManager(), *FKeyRef, sessionID, leafPageNo);
    if (FDeleteHint.LeafAsNoted(leaf)) {
      // The note is spent (Take), so its path serves as this delete's own
      // rather than a copy: only a merge changes a path the delete is
      // given, and a merge notes nothing. Without one it is still the path
      // to the leaf, noted again as it stands (the copy and its copy back
      // were a tenth of a run delete's own work).
      TVEXKeyPath& path = FDeleteHint.More.Path;
      bool merged = false;
      int32_t place = FDeleteHint.Place();
      if (leaf.DeleteFromLeaf(sessionID, key, reference, path, merged, &place)) {
        if (!merged)
          FDeleteHint.Note(sessionID, tableState, leafPageNo, leaf.EntryCount(), leaf.LeafStamp(),
                           place);
        return;
      }
    }
  }
  TVEXBTreePagePtr root = RootPage(sessionID, 20027);
  TVEXKeyPath path;
  int32_t leafPageNo = -1;
  if (!root->DeleteLeafEntry(sessionID, key, reference, path, &leafPageNo))
    throw EVEXException(20027, "Index error: cannot delete entry. Entry not found");
  if (leafPageNo < 0 || FKeyRef->HasTruncatedParts()) return;
  if (leafPageNo == root->PageNo()) {
    note(leafPageNo, *root, path, -1);
  } else {
    note(leafPageNo, *TVEXBTreePage::GetIndexPage(PageManager(), *FKeyRef, sessionID, leafPageNo),
         path, -1);
  }
}

// Design note 4.
void TVEXBTreeRecordIndex::DeleteRecordOfRun(TVEXManagerCursor& Cursor) {
  DeleteRecord(Cursor);
  FDeleteHint.BackOneState();
}

namespace {
// Whether N bytes agree; inline, eight bytes a turn (a library call per
// key and per reference was a fifth of a run's delete).
inline bool SameBytes(const uint8_t* A, const uint8_t* B, size_t N) {
  for (; N >= 8; N -= 8, A += 8, B += 8) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, A, 8);
    std::memcpy(&b, B, 8);
    if (a != b) return false;
  }
  if (N >= 4) {
    uint32_t a;
    uint32_t b;
    std::memcpy(&a, A, 4);
    std::memcpy(&b, B, 4);
    if (a != b) return false;
    N -= 4;
    A += 4;
    B += 4;
  }
  for (; N > 0; --N, ++A, ++B)
    if (*A != *B) return false;
  return true;
}
}  // namespace

// Design note 5.
void TVEXBTreeRecordIndex::DeleteEntriesOfRun(int32_t SessionID, const uint8_t* Keys,
                                              size_t KeySize, const TVEXPageItemID* Ids,
                                              const int32_t* Turn, int32_t Count) {
  ForgetHints();
  if (Count <= 0) return;
  if (FIndexDef == nullptr || FIndexDef->RootPageNo == -1 || FKeyRef->HasTruncatedParts())
    throw EVEXException(20020, "Internal index error");
  const auto keyOf = [&](int32_t I) { return Keys + KeySize * static_cast<size_t>(Turn[I]); };
  const auto referenceOf = [&](int32_t I) {
    return reinterpret_cast<const uint8_t*>(&Ids[Turn[I]]);
  };
  std::optional<TVEXBTreePage> leaf;
  TVEXKeyPath path;
  // Where in the held leaf the last entry went: the next one is looked for
  // there first.
  int32_t place = -1;
  // Whether the held leaf's entries are compared byte for byte with the
  // rows' keys (keys of the leaf's size) and references.
  bool bytewise = false;
  size_t referenceBytes = 0;
  // The held leaf's first entry and entry size: its buffer stays while it
  // is held (only an insert grows one).
  const uint8_t* entries = nullptr;
  size_t entrySize = 0;
  const auto holds = [&](int32_t Entry, int32_t I) {
    const uint8_t* const entry = entries + entrySize * static_cast<size_t>(Entry);
    return SameBytes(entry, keyOf(I), KeySize) &&
           SameBytes(entry + KeySize, referenceOf(I), referenceBytes);
  };
  // How far on from the place the next row's entry is looked for: a batch
  // that holds only some of a key range's rows leaves entries of other rows
  // between its own.
  constexpr int32_t kLookAhead = 8;
  for (int32_t i = 0; i < Count;) {
    const uint8_t* const key = keyOf(i);
    const uint8_t* const reference = referenceOf(i);
    bool merged = false;
    if (leaf) {
      if (bytewise && place >= 0) {
        const int32_t end = std::min(leaf->EntryCount(), place + kLookAhead);
        for (int32_t e = place; e < end; ++e) {
          if (holds(e, i)) {
            place = e;
            break;
          }
        }
      }
      if (!leaf->DeleteFromLeaf(SessionID, key, reference, path, merged, &place)) leaf.reset();
    }
    if (!leaf) {
      TVEXBTreePagePtr root = RootPage(SessionID, 20027);
      path.Clear();
      int32_t leafPageNo = -1;
      if (!root->DeleteLeafEntry(SessionID, key, reference, path, &leafPageNo))
        throw EVEXException(20027, "Index error: cannot delete entry. Entry not found");
      root.reset();
      ++i;
      // Where the entry was is not known: the next one is searched for.
      place = -1;
      if (leafPageNo >= 0) {
        leaf.emplace(PageManager(), *FKeyRef, SessionID, leafPageNo);
        bytewise = static_cast<size_t>(leaf->KeyPrefixSize()) == KeySize;
        referenceBytes = static_cast<size_t>(leaf->ReferenceSize());
        entries = leaf->GetPKey(0);
        entrySize = static_cast<size_t>(leaf->EntrySize());
      }
      continue;
    }
    ++i;
    if (merged) {
      leaf.reset();
      continue;
    }
    if (!bytewise) continue;
    // The run that follows at the same place, its entries read in place. A
    // long one is looked at only as far as the delete that merges (asking
    // that can read the neighbours); a single entry goes the way above.
    constexpr int32_t kShortRun = 16;
    const int32_t most = std::min(Count - i, leaf->EntryCount() - place);
    int32_t run = 0;
    int32_t limit = std::min(most, kShortRun);
    while (run < limit && holds(place + run, i + run)) ++run;
    if (run == kShortRun && most > kShortRun) {
      limit = leaf->DeletesBeforeMerge(SessionID, most);
      run = std::min(run, limit);
      while (run < limit && holds(place + run, i + run)) ++run;
    }
    if (run < 2) continue;
    i += leaf->DeleteRunFromLeaf(SessionID, place, run, path, merged);
    if (merged) leaf.reset();
  }
}

void TVEXBTreeRecordIndex::UpdateRecord(TVEXManagerCursor& Cursor, bool BeforeNewRecordIsStored) {
  ForgetHints();
  const uint8_t* before = Cursor.GetEditRecordBuffer();
  const uint8_t* after = Cursor.GetCurrentRecordBuffer();
  if (before == nullptr)
    throw EVEXException(20250, "Index error: cannot delete entry. Entry not found");
  if (CompareRecordBuffersByIndex(before, after, FKeyRef->PartCount()) == 0) return;
  const int32_t sessionID = Cursor.GetSessionID();
  const TVEXPageItemID id = Cursor.GetCurrentRecordID();
  TVEXKeyPath path;
  if (BeforeNewRecordIsStored) {
    TVEXBTreePagePtr root = RootPage(sessionID, 20250);
    TVEXMemBlock key = MakeShortKey(before);
    if (!root->DeleteLeafEntry(sessionID, key.As<uint8_t>(), reinterpret_cast<const uint8_t*>(&id),
                               path))
      throw EVEXException(20250, "Index error: cannot delete entry. Entry not found");
  } else {
    TVEXBTreePagePtr root = RootPage(sessionID, 20127);
    TVEXMemBlock key = MakeShortKey(after);
    root->InsertLeafEntry(sessionID, key.As<uint8_t>(), reinterpret_cast<const uint8_t*>(&id),
                          path);
  }
}

int32_t TVEXBTreeRecordIndex::GetMaxEntriesPerPage() {
  return PageManager().PageDataSize() / (FKeyRef->ShortKeySize() + 4);
}

void TVEXBTreeRecordIndex::GetRecordIDByIndexPosition(int32_t SessionID,
                                                      const TVEXIndexPosition& IndexPos,
                                                      TVEXPageItemID& RecordID) {
  const TVEXKeyPath& path = AsPath(IndexPos);
  if (path.Count <= 0) throw EVEXException(20068, "Index error: invalid position");
  TVEXBTreePagePtr page = RootPage(SessionID, 20124);
  for (int32_t level = 0; level < path.Count; ++level) {
    const int32_t entryNo = path.Items[static_cast<size_t>(level)].EntryNo;
    const bool last = level == path.Count - 1;
    if (entryNo < 0 || entryNo >= page->EntryCount() || page->IsLeaf() != last)
      throw EVEXException(20068, "Index error: invalid position");
    if (last) {
      std::memcpy(&RecordID, page->GetPReference(entryNo), sizeof(RecordID));
      return;
    }
    const int32_t childNo = page->ChildPageNo(entryNo);
    page.reset();
    page = TVEXBTreePage::GetIndexPage(PageManager(), *FKeyRef, SessionID, childNo);
  }
}

}  // namespace vex
