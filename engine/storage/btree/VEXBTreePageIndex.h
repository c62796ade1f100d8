// The two page indexes of a disk table: B-trees (VEXBTree.h) keyed by a page
// number of the table, each entry carrying a 16-bit count.
//   - TVEXBTreeRecordPageIndex: every record page with the number of records
//     on it. The record manager finds a page with a free slot, walks its
//     record pages in page-number order, maps record numbers to (page, slot
//     ordinal) and back, and checks the stored record count with it.
//   - TVEXBTreeBlobPageIndex: every shared BLOB page with the bytes allocated
//     on it, to find a page with room for a new value.
// Invariant: a page is in an index exactly while its count is not 0 (a count
// reaching 0 removes the entry). Entries are 6 bytes in leaves (page number,
// count) and 8 in inner pages (page number, child page number).
//
// The tree pages belong to the table's page manager and change in the
// session's change set with the table's other pages; the root page number is
// kept by the owning manager in the table's metadata.
//
// Threads: no locks. REQUIRES: the caller holds the database lock.
#pragma once

#include <cstdint>
#include <optional>

#include "storage/btree/VEXBTree.h"
#include "storage/btree/VEXBTreeHint.h"

namespace vex {

class TVEXBTreePageIndex {
 public:
  explicit TVEXBTreePageIndex(TVEXPageManager* PageManager);
  virtual ~TVEXBTreePageIndex() = default;
  TVEXBTreePageIndex(const TVEXBTreePageIndex&) = delete;
  TVEXBTreePageIndex& operator=(const TVEXBTreePageIndex&) = delete;

  // -1 while there is no tree.
  int32_t RootPageNo() const { return FRootPageNo; }
  TVEXPageKeyRef& KeyRef() { return FKeyRef; }
  TVEXPageManager* PageManager() const { return LPageManager; }

  // Whether a page whose stored value is Value can take Size more.
  bool HasRoomOnPage(uint16_t Value, int32_t Size) const { return Value < RoomBound(Size); }
  // The stored values below which a page can take Size more: one call for a
  // search that looks at a whole leaf of entries.
  virtual int32_t RoomBound(int32_t Size) const = 0;

  // An empty root leaf (page type 12) in the session.
  void CreateIndex(int32_t SessionID);
  // Frees every page including the root; RootPageNo becomes -1.
  void DropIndex(int32_t SessionID);
  // Frees the pages below the root and empties the root.
  void EmptyIndex(int32_t SessionID);
  // Takes a stored root page number; reads nothing.
  void OpenIndex(int32_t aRootPageNo) {
    FRootPageNo = aRootPageNo;
    ForgetCountHint();
  }
  // Drops the note of the last count changed in place (see SubtractFromPage):
  // for an owner whose counters came back from the store, where anything may
  // have changed the pages.
  void ForgetCountHint() { FCountHint.Forget(); }
  // The integrity walk of the whole tree (see VEXBTree.h).
  void CheckIntegrity(int32_t SessionID);

 protected:
  TVEXBTreePagePtr RootPage(int32_t SessionID, int32_t NoRootCode, const char* Message);
  // 20115 / 20116 without a root.
  bool FirstEntryPosition(int32_t SessionID, TVEXKeyPath& Position);
  bool LastEntryPosition(int32_t SessionID, TVEXKeyPath& Position);
  bool NextEntryPosition(int32_t SessionID, TVEXKeyPath& Position);
  bool PriorEntryPosition(int32_t SessionID, TVEXKeyPath& Position);
  // The entry of that page; 20117 without a root.
  bool FindPage(int32_t SessionID, int32_t PageNo, TVEXKeyPath& Position);
  uint16_t GetValueAtPosition(int32_t SessionID, const TVEXKeyPath& Position);
  int32_t GetPageNoAtPosition(int32_t SessionID, const TVEXKeyPath& Position);
  void SetValueAtPosition(int32_t SessionID, const TVEXKeyPath& Position, uint16_t Value);
  // Looks only at the last leaf (from its end) and the first leaf (from its
  // start) for a page whose value HasRoomOnPage for Size.
  bool FindPageWithRoom(int32_t SessionID, int32_t Size, int32_t& PageNo);
  // The same, with the found entry's position: good for AddToPageAt until
  // the index next changes.
  bool FindPageWithRoom(int32_t SessionID, int32_t Size, int32_t& PageNo, TVEXKeyPath& Position);
  // AddToPage for a page whose entry FindPageWithRoom found at Position,
  // without a second descent; a position that no longer holds PageNo's entry
  // takes the descent all the same.
  void AddToPageAt(int32_t SessionID, int32_t Size, int32_t PageNo, const TVEXKeyPath& Position);
  // Whether FindPageWithRoom would find PageNo at Position again, Position
  // being where it last found it and the index having changed since only by
  // AddToPageAt raising values: yes when Position still names PageNo's
  // entry in the last leaf, with the leaf's entry count of then, and the
  // value there still HasRoomOnPage for Size. Every entry the search looks
  // at before that one had no room then, and values that only rose have
  // none now. Yes leaves the leaf it read held in Leaf (made in place: this
  // runs for every row added), no leaves Leaf empty: the leaf AddToFoundLeaf
  // then raises the value on without a second read.
  bool LeafStillFindingPageAt(int32_t SessionID, int32_t Size, int32_t PageNo,
                              const TVEXKeyPath& Position, std::optional<TVEXBTreePage>& Leaf);
  // AddToPageAt for the entry at Position of the leaf LeafStillFindingPageAt
  // handed out, the index having had no change since: the same checks and
  // the same value written.
  void AddToFoundLeaf(TVEXBTreePage& Leaf, const TVEXKeyPath& Position, int32_t Size);
  // Adds Size to the page's value, entering the page when it is not in the
  // index. 20118 without a root, 20106 when the page has no room.
  void AddToPage(int32_t SessionID, int32_t Size, int32_t PageNo);
  // The page's value becomes NewValue (NewValue >= 0) or value - Size; at 0
  // the page leaves the index. 20110 without a root, 20111 for a page not in
  // the index, 20112 for a value of 0 with NewValue < 0.
  void SubtractFromPage(int32_t SessionID, int32_t Size, int32_t NewValue, int32_t PageNo);
  // The same for an owner that counts its changes: TableState is its change
  // counter after this change, Changes how many it made since the change
  // before (its own count of them). A change of a page's count right after
  // the one before (TableState Changes higher) starts at the leaf entry that
  // one changed, or a few entries on for the next page (design note 1 of
  // VEXBTreePageIndex.cpp).
  void SubtractFromPage(int32_t SessionID, int32_t Size, int32_t NewValue, int32_t PageNo,
                        int32_t TableState, int32_t Changes = 1);

 private:
  // Where the last SubtractFromPage that left its entry in place found it
  // (VEXBTreeHint.h): the leaf, the entry number as the place, and the page
  // whose count it is.
  struct TCountMore {
    int32_t PageNo = -1;
  };
  using TCountHint = TVEXBTreeHint<TVEXBTreeHintKind::Count, TCountMore>;
  // The common part of both SubtractFromPage; TableState null takes no note.
  void SubtractCount(int32_t SessionID, int32_t Size, int32_t NewValue, int32_t PageNo,
                     const int32_t* TableState, int32_t Changes);

  // Looks at up to n - 1 entries (one when n is 1) of the leaf the path ends
  // in, from its end backwards or from its start forwards.
  // EntryNo: where in the leaf the page was found.
  bool FindInEdgeLeaf(int32_t SessionID, const TVEXKeyPath& Position, bool FromEnd, int32_t Size,
                      int32_t& PageNo, int32_t& EntryNo);

  int32_t FRootPageNo = -1;
  TVEXPageKeyRef FKeyRef;
  TVEXPageManager* LPageManager;
  TCountHint FCountHint;
};

class TVEXBTreeRecordPageIndex : public TVEXBTreePageIndex {
 public:
  using TVEXBTreePageIndex::TVEXBTreePageIndex;

  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  void SetMaxRecordsOnPage(int32_t Value) { FMaxRecordsOnPage = Value; }

  int32_t RoomBound(int32_t /*Size*/) const override { return FMaxRecordsOnPage; }

  bool FindPageForNewRecord(int32_t SessionID, int32_t& PageNo) {
    return FindPageWithRoom(SessionID, 1, PageNo);
  }
  void AddRecord(int32_t SessionID, int32_t PageNo, int32_t AddCount) {
    AddToPage(SessionID, AddCount, PageNo);
  }
  // The pair for one insert into a page with room: the page found and its
  // entry's position, then its count raised there (see AddToPageAt).
  bool FindPageForNewRecord(int32_t SessionID, int32_t& PageNo, TVEXKeyPath& Position) {
    return FindPageWithRoom(SessionID, 1, PageNo, Position);
  }
  void AddRecordAt(int32_t SessionID, int32_t PageNo, const TVEXKeyPath& Position,
                   int32_t AddCount) {
    AddToPageAt(SessionID, AddCount, PageNo, Position);
  }
  // FindPageForNewRecord's answer again without a search, and the count
  // raised on the leaf held since (see LeafStillFindingPageAt).
  bool LeafStillFindingPageForNewRecord(int32_t SessionID, int32_t PageNo,
                                        const TVEXKeyPath& Position,
                                        std::optional<TVEXBTreePage>& Leaf) {
    return LeafStillFindingPageAt(SessionID, 1, PageNo, Position, Leaf);
  }
  void AddRecordOnFoundLeaf(TVEXBTreePage& Leaf, const TVEXKeyPath& Position, int32_t AddCount) {
    AddToFoundLeaf(Leaf, Position, AddCount);
  }
  // The page's count becomes NewItemCount, or count - 1 when it is negative.
  void DeleteRecord(int32_t SessionID, int32_t PageNo, int32_t NewItemCount) {
    SubtractFromPage(SessionID, 1, NewItemCount, PageNo);
  }
  // The same for the record manager; TableState: its change counter after
  // the delete, Changes: the records it deleted since its last change.
  void DeleteRecord(int32_t SessionID, int32_t PageNo, int32_t NewItemCount, int32_t TableState,
                    int32_t Changes = 1) {
    SubtractFromPage(SessionID, 1, NewItemCount, PageNo, TableState, Changes);
  }
  // The lowest / highest record page; false for an empty index.
  bool GetFirstRecordPage(int32_t SessionID, int32_t& PageNo);
  bool GetLastRecordPage(int32_t SessionID, int32_t& PageNo);
  // The next higher / lower record page; false at the end. 20104 / 20105
  // "Invalid page number" when CurrentPageNo is not in the index.
  bool GetNextRecordPage(int32_t SessionID, int32_t CurrentPageNo, int32_t& NextPageNo);
  bool GetPriorRecordPage(int32_t SessionID, int32_t CurrentPageNo, int32_t& PriorPageNo);
  // The lowest record page above / highest below PageNo, which need not be in
  // the index; false when there is none. One descent of the tree: a scan
  // moves to the next page this way at every page end.
  bool GetRecordPageAfter(int32_t SessionID, int32_t PageNo, int32_t& NextPageNo);
  bool GetRecordPageBefore(int32_t SessionID, int32_t PageNo, int32_t& PriorPageNo);
  // Up to Max record pages beyond PageNo (above it Forward, else below),
  // nearest first, into Pages; their number. What GetRecordPageAfter /
  // Before from each page found in turn would find while the index does
  // not change: one descent, then steps along the leaves.
  int32_t GetRecordPagesBeyond(int32_t SessionID, int32_t PageNo, bool Forward, int32_t* Pages,
                               int32_t Max);
  // Record numbers from 0 in physical order (pages ascending, then slot
  // order). 20113 beyond the last record; 20114 for a page not in the index.
  void GetRecordByRecNo(int32_t SessionID, int64_t RecNo, int32_t& PageNo, int32_t& RecNoOnPage);
  void GetRecNoByRecord(int32_t SessionID, int32_t PageNo, int32_t RecNoOnPage, int64_t& RecNo);
  // 20292 when the counts do not add up to StoredRecordCount.
  void Validate(int32_t SessionID, int64_t StoredRecordCount);

 private:
  int32_t FMaxRecordsOnPage = 0;
};

class TVEXBTreeBlobPageIndex : public TVEXBTreePageIndex {
 public:
  using TVEXBTreePageIndex::TVEXBTreePageIndex;

  // A value of the bytes allocated has room for Size more below the page's
  // data less its 2-byte end.
  int32_t RoomBound(int32_t Size) const override;

  bool FindPageForNewBlob(int32_t SessionID, int32_t BlobSize, int32_t& PageNo) {
    return FindPageWithRoom(SessionID, BlobSize, PageNo);
  }
  void AddBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo) {
    AddToPage(SessionID, BlobSize, PageNo);
  }
  void DeleteBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo) {
    SubtractFromPage(SessionID, BlobSize, -1, PageNo);
  }
  // The page's allocated bytes; -1 when it is not in the index.
  int32_t GetBlobPageAllocatedSpace(int32_t SessionID, int32_t PageNo);
};

}  // namespace vex
