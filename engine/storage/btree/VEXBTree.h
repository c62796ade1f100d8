// The B+-tree of the storage engine: tree pages and the operations on a tree.
//
// One code serves every B-tree: the table indexes (VEXBTreeRecordIndex.h) and
// the page indexes of a disk table (VEXBTreePageIndex.h). What differs is the
// key reference (VEXBTreeKeys.h) and the size of the reference a leaf entry
// carries. Pages are pages of type 12 of a page manager, read, changed and
// committed in the caller's session change set; the tree owns no pages of its
// own and keeps no state between calls.
//
// What each page kind holds (layout in docs/file-formats.md, "B-tree pages";
// read and written only through TVEXBTreePage's accessors):
//   - a leaf holds entries (short key, reference), sorted by key and, among
//     equal keys, by reference;
//   - an inner page holds one entry per child: a separator key and the child's
//     page number. Entry 0's key is never compared (zero after a root split).
//
// Invariants (CheckIntegrity tests every one of them):
//   1. All leaves are on one level. Read along the right links, the leaves
//      give every entry in (key, reference) order; (key, reference) pairs are
//      unique. Keys whose cut text prefixes cannot tell their order are in
//      the order of their whole values (VEXBTreeKeys.h), and searches on
//      inner pages settle such a tie with a separator by the whole values
//      too, on the first entry below it.
//   2. The pages of each level form one doubly linked list (LeftPageNo,
//      RightPageNo, -1 at the ends) in the order of an in-order walk, across
//      parent boundaries.
//   3. For every inner entry i >= 1: every key below child i - 1 <= separator
//      i <= every key below child i. Separators may lag behind the true first
//      key of their child after deletes; searches tolerate that by visiting
//      neighbouring children and by settling a tie with a separator on the
//      child's real first entry.
//   4. The root keeps its page number for the life of the tree. It is the only
//      page that may be empty (an empty tree is a root leaf without entries),
//      and it is never an inner page with a single entry once an operation has
//      completed.
//   5. Every non-root page holds at least one entry; no entry at or beyond
//      EntryCount is ever read. Every page holds at most
//      (page data size - 18) div EntrySize entries after an operation.
//
// How the operations keep them:
//   - Insert goes down to the leaf that the separators choose, inserts in
//     order and, when the page overflows (the buffer grows by one entry to
//     take it), splits it: the lower half stays, the upper half moves to a new
//     right neighbour (the new entry alone when it went to the end of the
//     last page of its level: design note at SplitPage), and the parent gets
//     the new page's first key. A split climbs as far as it must; the root
//     splits by moving its entries into two new children and becoming their
//     parent, so the tree grows at the top.
//   - Delete removes the entry; a page below half its capacity merges whole
//     into a neighbour that can take all its entries (left first), the
//     parent's entry for it goes, and the separators that named the moved
//     entries are brought up to date. A page left with no entries always
//     merges (it needs no room), so no empty page stays in the tree. A root
//     left with a single child takes that child's entries (repeatedly), so the
//     tree shrinks at the top.
//
// Design notes
//   1. A batch of look-ups of equal keys (FindFirstEqualReferenceHeld), made
//      one after another under one hold of the database lock, keeps the
//      page of each level that the last descent went through held (Held,
//      one page per level below the root) and takes it again without the
//      page manager when the next descent goes through the same page
//      number: a look-up of a unique key in a tree of a million keys took
//      three page fetches and releases, each a search of the cache and a
//      renewal of its use order, and the caller who hands the keys over in
//      ascending order meets the same inner pages, and often the same
//      leaf, again and again. Nothing changes the tree between the
//      descents (the caller holds the lock and writes nothing), so a page
//      held since the last descent is the page a fetch would give; each
//      descent visits the same children in the same order, compares the
//      same keys and finds the same entry as FindFirstEqualReference. A
//      page held longer than one operation stays held by the caller's
//      session alone, and only while the lock is held.
//   2. A look-up's search of a leaf for the first entry equal to a key of
//      one whole number column (FirstEqualInLeaf, the descent's last step)
//      looks first where the key would stand if the leaf's numbers were
//      spread evenly between its first and last entry, then steps away
//      from there, doubling the step, until it has an entry below the key
//      and one not below it, and halves the span between them
//      (GuessFirstNumberAtOrAbove). A leaf of a key filled densely (an
//      id) answers at the first or second entry it reads, where halving
//      the whole leaf read eight or nine entries, most of them on lines
//      of the page not yet in the processor's cache when each look-up of
//      a batch meets a leaf of its own. The leaf's entries ascend in the
//      order the search compares (invariant 1, the plain number order), so
//      the first entry not below the key is one place, whichever entries
//      are read to find it: the same entry and the same answer as the
//      halving search; the guess only chooses which entries are read.
//      Nulls, where the key or an end of the leaf is null, leave the
//      guess out (plain halving). Off (the fast path LeafNumberGuess of
//      foundation/VEXFastPaths.h), every leaf is halved.
//   3. In the same batch (note 1), a key that lies above the first entry
//      of the leaf the last descent ended in and not above its last entry
//      is searched for in that leaf alone, without the descent's searches
//      of the root and the inner pages: a caller handing its keys over in
//      ascending order meets the same leaf for many keys one after another.
//      Every entry before the leaf's first is below the key and every entry
//      of the tree equal to it from the first on lies in the leaf or after
//      it (invariant 1: the leaves read along their links ascend), so the
//      first entry equal to the key, if any, is in this leaf: the entry the
//      descent finds, the leaf being the page the descent would take (held,
//      unchanged, note 1). A key of one whole number column is placed by
//      its number; any other key only where the stored keys decide both
//      comparisons (a cut text whose kept part ties with either end's
//      descends, as no record is read for the test), which is then the
//      order of the whole values. Off (the fast path HeldLeafFirst of
//      foundation/VEXFastPaths.h), every key descends from the root.
//   4. The halving search of a page (SearchPosition) asks the processor for
//      the entries the next two halvings may read while it compares the
//      middle one: both halves' middles, and the four quarters' middles
//      beyond them (on the first step the halves' too). Inserts in random
//      key order meet pages and lines not in the cache at every level, and
//      each halving read a line the one before had chosen, waiting for the
//      memory once per step (three quarters of the key comparisons' time in
//      an insert of a million rows was the load of the compared entry).
//      The hints read no byte and change no comparison: the same entries
//      are compared in the same order and give the same position. Spans
//      below eight entries lie on the lines already asked for and are left
//      alone.
//
// Calling convention: the owner fetches the root (GetIndexPage), calls the
// operation on it with an empty key path and lets the root go on every way
// out. Every page fetched inside an operation is given back on every way out
// (TVEXBTreePage owns a TVEXPageHold). After a split or merge the key path is
// working state, not a position.
//
// Threads: no locks. REQUIRES: the caller holds the lock of the database that
// owns the page manager for the whole operation.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "storage/VEXPageHold.h"
#include "storage/btree/VEXBTreeKeys.h"
#include "storage/search/VEXScanConditions.h"

namespace vex {

// The page type of tree pages.
inline constexpr uint16_t kIndexPageType = 12;

class TVEXBTreePage;
using TVEXBTreePagePtr = std::unique_ptr<TVEXBTreePage>;

// One tree page of a tree, held while the object lives.
class TVEXBTreePage : public TVEXPageController {
 public:
  static constexpr int32_t kHeaderSize = 18;
  static constexpr int32_t kSuffixPtrSize = 6;

  TVEXBTreePage(TVEXPageManager& PageManager, TVEXBTreeKeyRef& KeyRef, TVEXPageHold Hold);
  // The page GetIndexPage gives (same checks and errors), as an object of
  // the caller's scope: the per-record paths of an index (a unique check,
  // the insert or delete after it) take a leaf or two per record, and a
  // block from the heap for each showed in their profiles.
  TVEXBTreePage(TVEXPageManager& PageManager, TVEXBTreeKeyRef& KeyRef, int32_t SessionID,
                int32_t PageNo) VEX_NO_THREAD_SAFETY_ANALYSIS;
  ~TVEXBTreePage() override = default;

  // These three are the tree's only doors to the page manager. REQUIRES:
  // PageManager.DatabaseLock(), held by the caller of the index operation.
  // A page object cannot name its manager's lock in a form the analysis can
  // follow from page to page, so the contract is stated here and the
  // analysis is told to trust it.
  //
  // A new page of type 12 in the session, initialised by Init.
  static TVEXBTreePagePtr AddIndexPage(TVEXPageManager& PageManager, TVEXBTreeKeyRef& KeyRef,
                                       int32_t SessionID) VEX_NO_THREAD_SAFETY_ANALYSIS;
  // The page of that number; a page of another type fails in GetPage (20153),
  // a page whose header cannot be a tree page of this tree raises 20035.
  static TVEXBTreePagePtr GetIndexPage(TVEXPageManager& PageManager, TVEXBTreeKeyRef& KeyRef,
                                       int32_t SessionID,
                                       int32_t PageNo) VEX_NO_THREAD_SAFETY_ANALYSIS;
  // Frees the page number at the session's commit.
  static void RemoveIndexPage(TVEXPageManager& PageManager, int32_t SessionID,
                              int32_t PageNo) VEX_NO_THREAD_SAFETY_ANALYSIS {
    PageManager.RemovePage(SessionID, PageNo);
  }
  // Gives the page back now (the object is unusable afterwards).
  void PutIndexPage() { FHold.Put(); }

  TVEXBTreeKeyRef& KeyRef() const { return *LKeyRef; }

  // --- header fields
  bool IsRoot() const { return GetU8(0) != 0; }
  void SetIsRoot(bool Value) { SetU8(0, Value ? 1 : 0); }
  bool IsLeaf() const { return GetU8(1) != 0; }
  void SetIsLeaf(bool Value) { SetU8(1, Value ? 1 : 0); }
  int32_t LeftPageNo() const { return GetI32(2); }
  void SetLeftPageNo(int32_t Value) { SetI32(2, Value); }
  int32_t RightPageNo() const { return GetI32(6); }
  void SetRightPageNo(int32_t Value) { SetI32(6, Value); }
  bool HasKeys() const { return GetU8(10) != 0; }
  void SetHasKeys(bool Value) { SetU8(10, Value ? 1 : 0); }
  bool HasSuffixes() const { return GetU8(11) != 0; }
  void SetHasSuffixes(bool Value) { SetU8(11, Value ? 1 : 0); }
  int32_t KeyPrefixSize() const { return GetU16(12); }
  void SetKeyPrefixSize(int32_t Value) { SetU16(12, Value); }
  int32_t EntryCount() const { return GetU16(14); }
  void SetEntryCount(int32_t Value) { SetU16(14, Value); }
  int32_t PagePrefixSize() const { return GetU16(16); }
  void SetPagePrefixSize(int32_t Value) { SetU16(16, Value); }
  // Derived.
  int32_t ReferenceSize() const { return IsLeaf() ? LKeyRef->ReferenceSize() : 4; }
  int32_t SuffixPtrSize() const { return HasSuffixes() ? kSuffixPtrSize : 0; }
  int32_t EntrySize() const { return KeyPrefixSize() + ReferenceSize() + SuffixPtrSize(); }
  int32_t EntriesOffset() const { return kHeaderSize + PagePrefixSize(); }

  // Entry addresses; valid until the buffer grows.
  // Inline: the binary searches call it for every probe.
  uint8_t* GetPKey(int32_t Position) const {
    return PageData() + EntriesOffset() + Position * EntrySize();
  }
  uint8_t* GetPReference(int32_t Position) const { return GetPKey(Position) + KeyPrefixSize(); }
  int32_t ChildPageNo(int32_t Position) const;

  void Init();
  void InitAsRoot();
  // The header bytes [0, EntriesOffset) of Source, then Count of its entries
  // from StartNo.
  void CopyFrom(const TVEXBTreePage& Source, int32_t StartNo, int32_t Count);
  void AppendFrom(const TVEXBTreePage& Source, int32_t StartNo, int32_t Count);
  void InsertFrom(const TVEXBTreePage& Source, int32_t StartNo, int32_t Count);
  void UpdateKey(int32_t Position, const uint8_t* Key);
  void UpdateReference(int32_t Position, const uint8_t* Reference);

  // --- tree operations (from the root, or any page of the tree)
  void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TVEXKeyPath& KeyPath);
  // The same for an entry that sorts after every entry of the tree: it goes
  // to the end of the last leaf, with no search on the way down.
  void AppendLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TVEXKeyPath& KeyPath);
  // InsertLeafEntry on this leaf, KeyPath being the inner levels the descent
  // to it recorded, at Position: the place a search of the leaf for Key (and
  // Reference) gives, known to the caller from a search of the same leaf.
  void InsertLeafEntryAt(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         TVEXKeyPath& KeyPath, int32_t Position);
  // False when no such entry. A nil Key matches by reference alone. LeafPageNo,
  // when given, gets the leaf the entry left, or -1 when the delete merged
  // pages (then the tree above the leaf changed and KeyPath is working state).
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TVEXKeyPath& KeyPath, int32_t* LeafPageNo = nullptr);
  // The leaf step of DeleteLeafEntry on this leaf, KeyPath being the inner
  // levels the descent to it recorded: false when the leaf lacks the entry;
  // Merged tells whether the leaf went into a neighbour or took one in.
  // Place, when given, names on entry where to look first (-1: nowhere) and
  // on return where the entry was; only for keys compared whole (no cut text
  // parts): an entry there with this key and reference is the one the search
  // would find, as a leaf holds each pair once.
  bool DeleteFromLeaf(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                      TVEXKeyPath& KeyPath, bool& Merged, int32_t* Place = nullptr);
  // DeleteFromLeaf, one after another, of the Count entries that stand from
  // Position on (each in turn at Position), as far as the first of them
  // whose delete merges: returns how many went (1 to Count), Merged telling
  // whether the last one merged. The entries removed, the bytes left in the
  // page and the merge are those of that many calls (design note in the
  // .cpp). 20020 for a run the leaf does not hold.
  int32_t DeleteRunFromLeaf(int32_t SessionID, int32_t Position, int32_t Count,
                            TVEXKeyPath& KeyPath, bool& Merged);
  // How many of Count deletes from this leaf, one after another, go before
  // and with the first whose delete merges (Count when none does): the
  // number DeleteRunFromLeaf takes.
  int32_t DeletesBeforeMerge(int32_t SessionID, int32_t Count);
  bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                 TVEXKeyPath& Position);
  bool GetFirstPosition(int32_t SessionID, TVEXKeyPath& Position);
  bool GetLastPosition(int32_t SessionID, TVEXKeyPath& Position);
  // The first (First) or last entry whose key stands in the relation Operator
  // to Key (scLower: entry key < Key).
  bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                       TVEXSearchCondition Operator, TVEXKeyPath& Position);
  // FindByCondition (true, scEqual) that copies the found leaf entry's
  // reference (ReferenceSize bytes) to Reference while the leaf is held,
  // instead of noting a path to it: the same entry, without the path or a
  // second fetch of the leaf to read it.
  bool FindFirstEqualReference(int32_t SessionID, const uint8_t* Key, uint8_t* Reference);
  // FindFirstEqualReference that takes each page below this one from Held
  // when the page of that level held there has the number it needs, and
  // leaves the pages of its descent there (design note 1). Held[0] stands
  // for this page's level and is not touched. REQUIRES: nothing changes the
  // tree while Held holds its pages, and they go back before the lock does.
  bool FindFirstEqualReferenceHeld(int32_t SessionID, const uint8_t* Key, uint8_t* Reference,
                                   std::vector<TVEXBTreePagePtr>& Held);
  // The reference of this leaf's first entry equal to Key, into Reference;
  // false when there is none.
  bool FirstEqualInLeaf(int32_t SessionID, const uint8_t* Key, uint8_t* Reference);
  // Design note 3's test of a leaf by its first and last keys (First, Last:
  // copies of them, or the page's own): whether Key lies above First and
  // not above Last, by stored keys that decide (no record read), so that
  // the first entry equal to Key, if any, lies in that leaf.
  static bool KeyWithinLeaf(TVEXBTreeKeyRef& KeyRef, const uint8_t* Key, const uint8_t* First,
                            const uint8_t* Last);
  // Design note 3: whether the first entry equal to Key, if any, lies in this
  // leaf, told by its first and last entries without reading a record.
  bool HoldsFirstEqual(const uint8_t* Key);
  // FindByCondition (First, scEqual) for a unique check that an insert of the
  // same key may follow, with the same answer. When no entry has the key and
  // no separator on the way equals it (so the insert's descent takes the
  // same child on every level), LeafPath gets the inner levels as the insert
  // records them, then the leaf (entry number -1, its entry count),
  // LeafPageNo the leaf, LeafState its change stamp (LeafStamp) and
  // LeafPosition the place the key would take in it; otherwise LeafPageNo
  // is -1.
  bool FindEqualForInsert(int32_t SessionID, const uint8_t* Key, TVEXKeyPath& LeafPath,
                          int32_t& LeafPageNo, int32_t& LeafState, int32_t& LeafPosition);
  // The same answer from this leaf alone, where the leaf can give it: when
  // it holds Key (Found), or when every descent from the root would end
  // here with no separator equal to Key on the way (Key between two of its
  // entries, before the first entry of the first leaf or after the last of
  // the last leaf: invariants 2 and 3), in which case LeafPosition gets the
  // place Key would take. False, with nothing decided, otherwise. REQUIRES:
  // this page is a leaf of the tree as it stands.
  bool FindEqualInLeaf(int32_t SessionID, const uint8_t* Key, bool& Found, int32_t& LeafPosition);
  // AppendLeafEntry's work where this page is the last leaf of the tree
  // (the page every append's descent ends on) and takes the entry without
  // overflowing (so no split follows): the entry goes at its end, as that
  // append puts it. False, nothing done, otherwise.
  bool AppendToLastLeaf(const uint8_t* Key, const uint8_t* Reference);
  // The State word of the page header (advanced by every write of the page
  // to its file); 0 for pages without a header.
  int32_t LeafStamp() const { return LPage->PageHeaderSize() > 0 ? LPage->PageHeader()->State : 0; }
  // Whether this page is still the leaf a note took: the same entry count
  // and change stamp, so no entry moved and no other connection rewrote it.
  bool IsLeafAsNoted(int32_t NotedEntryCount, int32_t NotedStamp) const {
    return IsLeaf() && EntryCount() == NotedEntryCount && LeafStamp() == NotedStamp;
  }
  void FreeAllPages(int32_t SessionID, bool KeepRootPage);
  // Called on the root: raises 20028-20035 ("Index integrity error. ...") at
  // the first broken invariant of the tree (the numbered list above).
  void CheckIntegrity(int32_t SessionID, TVEXKeyPath& KeyPath);
  // The key (and reference) of the first or last leaf entry below this page;
  // false when there is none.
  bool GetFirstKey(int32_t SessionID, uint8_t* Key);
  bool GetLastKey(int32_t SessionID, uint8_t* Key);
  bool GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference);
  bool GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference);
  // Inner pages only (20020 / 20024 "Internal index error" on a leaf).
  void InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TVEXKeyPath& KeyPath);
  // MovedFirstKey: the first key of the entries a merge moved into the right
  // neighbour, when known.
  void DeleteNodeEntry(int32_t SessionID, TVEXKeyPath& KeyPath, bool MergeWithLeft,
                       const uint8_t* MovedFirstKey = nullptr);

  // --- capacity
  bool HasRoomForEntry() const;
  bool IsOverflowed() const;
  bool IsUnderflowed() const;
  bool CanMergeWith(const TVEXBTreePage& Sibling) const;
  // Entries a page of this kind holds at most.
  int32_t Capacity() const { return (PageDataSize() - EntriesOffset()) / EntrySize(); }

 private:
  TVEXBTreePagePtr Fetch(int32_t SessionID, int32_t PageNo) const {
    return GetIndexPage(*LPageManager, *LKeyRef, SessionID, PageNo);
  }
  // A child page one level down. A damaged tree whose child links lead back
  // up would descend for ever: more levels than any tree has raise 20032.
  TVEXBTreePagePtr FetchChild(int32_t SessionID, int32_t ChildNo) const;
  // The child page one level down from Held[Level - 1] (this page): the one
  // Held[Level] holds when it has that number, else fetched into it.
  TVEXBTreePage& HeldChild(int32_t SessionID, int32_t ChildNo, std::vector<TVEXBTreePagePtr>& Held,
                           size_t Level) const;
  bool FindFirstEqualReferenceAt(int32_t SessionID, const uint8_t* Key, uint8_t* Reference,
                                 std::vector<TVEXBTreePagePtr>& Held, size_t Level);

  // SearchPosition of this leaf's first entry not below Key (Lo 0, no
  // reference, first equal), for a plain number key: its position, and
  // Result 1 when it equals Key, else 2 (design note 2). REQUIRES: the
  // page holds entries.
  int32_t GuessFirstNumberAtOrAbove(const uint8_t* Key, int32_t& Result) const;
  TVEXBTreePagePtr Add(int32_t SessionID) const {
    return AddIndexPage(*LPageManager, *LKeyRef, SessionID);
  }
  void MarkDirty() { SetIsDirty(true); }

  int32_t CompareKeyAt(bool MayUseFullKeys, int32_t SessionID, const uint8_t* Key,
                       int32_t Position);
  int32_t CompareReferenceWith(const uint8_t* Reference, int32_t Position) const;
  int32_t CompareReferenceAt(bool MayUseFullKeys, int32_t SessionID, const uint8_t* Key,
                             const uint8_t* Reference, int32_t Position);
  // Result: 1 found, 2 not found (position = insertion point), 5 empty page.
  // Mode 0 first equal, 1 last equal, 2 any.
  int32_t SearchPosition(bool MayUseFullKeys, int32_t SessionID, const uint8_t* Key,
                         const uint8_t* Reference, int32_t Lo, int32_t& Result, int32_t Mode);
  void InsertEntryAt(const uint8_t* Key, const uint8_t* Reference, int32_t Position);
  void DeleteEntryAt(int32_t Position);
  void EnlargeBufferByEntry();
  bool FindEntryPosition(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         int32_t& Position);
  void GetChildRange(int32_t SessionID, const uint8_t* Key, TVEXSearchCondition Operator,
                     int32_t& A, int32_t& B);
  bool FindInLeaf(int32_t SessionID, bool First, const uint8_t* Key, TVEXSearchCondition Operator,
                  TVEXKeyPath& Position);
  void ChooseChild(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, int32_t& Child);
  // InsertLeafEntry, or with AtEnd AppendLeafEntry, from this page down.
  // Position: the leaf's place for the entry when the caller knows it, else
  // -1.
  void PlaceLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                      TVEXKeyPath& KeyPath, bool AtEnd, int32_t Position = -1);
  // NewEntryLast: the entry whose insert overflowed the page is its last.
  void Split(int32_t SessionID, TVEXKeyPath& KeyPath, bool NewEntryLast);
  void SplitRoot(int32_t SessionID);
  void SplitPage(int32_t SessionID, TVEXKeyPath& KeyPath, bool NewEntryLast);
  bool TryMergeWithSiblings(int32_t SessionID, TVEXKeyPath& KeyPath);
  bool MergeWithSibling(int32_t SessionID, int32_t SiblingPageNo, TVEXKeyPath& KeyPath);
  void MergeIntoLeft(int32_t SessionID, TVEXBTreePage& Left, TVEXKeyPath& KeyPath);
  void MergeIntoRight(int32_t SessionID, TVEXBTreePage& Right, TVEXKeyPath& KeyPath);
  void CollapseRoot(int32_t SessionID);
  // Whether the entry (Key, Reference) sorts before entry Position of this
  // leaf, as invariant 1 asks: keys first (with cut parts the whole values
  // decide, read from the records), then references.
  bool EntriesAscend(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                     int32_t Position);
  void CheckPage(int32_t SessionID, TVEXKeyPath& KeyPath, int32_t Depth,
                 std::vector<std::vector<int32_t>>& Levels, int32_t& LeafDepth);

  uint8_t GetU8(int32_t Offset) const { return PageData()[Offset]; }
  void SetU8(int32_t Offset, uint8_t Value) { PageData()[Offset] = Value; }
  // Inline: every entry address and header field goes through them.
  uint16_t GetU16(int32_t Offset) const {
    uint16_t v;
    std::memcpy(&v, PageData() + Offset, 2);
    return v;
  }
  void SetU16(int32_t Offset, int32_t Value) {
    const auto v = static_cast<uint16_t>(Value);
    std::memcpy(PageData() + Offset, &v, 2);
  }
  int32_t GetI32(int32_t Offset) const {
    int32_t v;
    std::memcpy(&v, PageData() + Offset, 4);
    return v;
  }
  void SetI32(int32_t Offset, int32_t Value) { std::memcpy(PageData() + Offset, &Value, 4); }

  TVEXPageManager* LPageManager;
  TVEXBTreeKeyRef* LKeyRef;
  TVEXPageHold FHold;
  // Levels below the page the operation started from.
  int32_t FDepth = 0;
};

// Moves a key path to the next (Forward) or prior entry along the level
// links, without descending from the root. False, with the path unchanged, at
// the end. An empty path raises EmptyPathCode, a level link that ends early
// BrokenLinkCode ("Index error: invalid position" / "... invalid page number").
bool MoveKeyPath(TVEXPageManager& PageManager, TVEXBTreeKeyRef& KeyRef, int32_t SessionID,
                 TVEXKeyPath& Position, bool Forward, int32_t EmptyPathCode,
                 int32_t BrokenLinkCode);

// The leaf page that a key path names (its last item), held by the caller.
// An empty path raises EmptyPathCode "Index error: invalid position"; an entry
// number outside the page 20035.
TVEXBTreePagePtr GetLeafAtPosition(TVEXPageManager& PageManager, TVEXBTreeKeyRef& KeyRef,
                                   int32_t SessionID, const TVEXKeyPath& Position,
                                   int32_t EmptyPathCode);

}  // namespace vex
