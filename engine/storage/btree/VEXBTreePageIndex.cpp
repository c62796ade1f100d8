// Design notes
//   1. Deleting a run of records in storage order (a DELETE of a key range)
//      lowers one record page's count many times over, each time a descent from
//      the root to the page's entry. A lowered count that stays above 0 changes
//      only that entry's 2-byte value: no entry moves, no page splits or
//      merges. So the next change of the same page's count finds the entry
//      where the one before left it, as long as nothing else has changed the
//      tree: the note is for the same session, it holds while the owner's
//      change counter is the noted one plus the one change since, every other
//      change through this index drops it (entering or removing a page, a
//      raised count, an emptied, dropped, made or opened tree, counters
//      reloaded from the store), and it is taken only when the leaf still has
//      the entry count and change stamp noted and the noted entry still holds
//      the page (a page has one entry in the tree). The value read, the value
//      written and the page bytes are the descent's. Records deleted a page at
//      a time in page order (a DELETE's batch: the owner's counter then moves
//      by the page's records, which the owner tells as Changes) lower the
//      counts of pages whose entries stand one after another: the note is taken
//      as well for another page whose entry stands a few entries after the
//      noted one in the same leaf, looked up by its page number. A page has one
//      entry in the tree, so the entry found there is the one the descent
//      finds.

#include "storage/btree/VEXBTreePageIndex.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "foundation/VEXExcept.h"

namespace vex {

namespace {

constexpr const char* kIndexInvalidPageNumber = "Index error: invalid page number";
constexpr const char* kInvalidPageNumber = "Invalid page number";

}  // namespace

TVEXBTreePageIndex::TVEXBTreePageIndex(TVEXPageManager* PageManager) : LPageManager(PageManager) {}

TVEXBTreePagePtr TVEXBTreePageIndex::RootPage(int32_t SessionID, int32_t NoRootCode,
                                              const char* Message) {
  if (FRootPageNo == -1) throw EVEXException(NoRootCode, Message);
  return TVEXBTreePage::GetIndexPage(*LPageManager, FKeyRef, SessionID, FRootPageNo);
}

void TVEXBTreePageIndex::CreateIndex(int32_t SessionID) {
  ForgetCountHint();
  TVEXBTreePagePtr root = TVEXBTreePage::AddIndexPage(*LPageManager, FKeyRef, SessionID);
  root->InitAsRoot();
  root->SetIsDirty(true);
  FRootPageNo = root->PageNo();
}

void TVEXBTreePageIndex::DropIndex(int32_t SessionID) {
  ForgetCountHint();
  RootPage(SessionID, 20115, kIndexInvalidPageNumber)->FreeAllPages(SessionID, false);
  FRootPageNo = -1;
}

void TVEXBTreePageIndex::EmptyIndex(int32_t SessionID) {
  ForgetCountHint();
  TVEXBTreePagePtr root = RootPage(SessionID, 20115, kIndexInvalidPageNumber);
  root->FreeAllPages(SessionID, true);
  root->InitAsRoot();
  root->SetIsDirty(true);
}

void TVEXBTreePageIndex::CheckIntegrity(int32_t SessionID) {
  TVEXKeyPath path;
  RootPage(SessionID, 20115, kIndexInvalidPageNumber)->CheckIntegrity(SessionID, path);
}

bool TVEXBTreePageIndex::FirstEntryPosition(int32_t SessionID, TVEXKeyPath& Position) {
  Position.Clear();
  return RootPage(SessionID, 20115, kIndexInvalidPageNumber)->GetFirstPosition(SessionID, Position);
}

bool TVEXBTreePageIndex::LastEntryPosition(int32_t SessionID, TVEXKeyPath& Position) {
  Position.Clear();
  return RootPage(SessionID, 20116, kIndexInvalidPageNumber)->GetLastPosition(SessionID, Position);
}

bool TVEXBTreePageIndex::NextEntryPosition(int32_t SessionID, TVEXKeyPath& Position) {
  return MoveKeyPath(*LPageManager, FKeyRef, SessionID, Position, true, 20099, 20100);
}

bool TVEXBTreePageIndex::PriorEntryPosition(int32_t SessionID, TVEXKeyPath& Position) {
  return MoveKeyPath(*LPageManager, FKeyRef, SessionID, Position, false, 20101, 20102);
}

bool TVEXBTreePageIndex::FindPage(int32_t SessionID, int32_t PageNo, TVEXKeyPath& Position) {
  Position.Clear();
  return RootPage(SessionID, 20117, kIndexInvalidPageNumber)
      ->FindByCondition(SessionID, true, reinterpret_cast<const uint8_t*>(&PageNo), scEqual,
                        Position);
}

uint16_t TVEXBTreePageIndex::GetValueAtPosition(int32_t SessionID, const TVEXKeyPath& Position) {
  TVEXBTreePagePtr leaf = GetLeafAtPosition(*LPageManager, FKeyRef, SessionID, Position, 20107);
  uint16_t value;
  std::memcpy(&value,
              leaf->GetPReference(Position.Items[static_cast<size_t>(Position.Count - 1)].EntryNo),
              2);
  return value;
}

int32_t TVEXBTreePageIndex::GetPageNoAtPosition(int32_t SessionID, const TVEXKeyPath& Position) {
  TVEXBTreePagePtr leaf = GetLeafAtPosition(*LPageManager, FKeyRef, SessionID, Position, 20103);
  int32_t pageNo;
  std::memcpy(&pageNo,
              leaf->GetPKey(Position.Items[static_cast<size_t>(Position.Count - 1)].EntryNo), 4);
  return pageNo;
}

void TVEXBTreePageIndex::SetValueAtPosition(int32_t SessionID, const TVEXKeyPath& Position,
                                            uint16_t Value) {
  TVEXBTreePagePtr leaf = GetLeafAtPosition(*LPageManager, FKeyRef, SessionID, Position, 20108);
  leaf->UpdateReference(Position.Items[static_cast<size_t>(Position.Count - 1)].EntryNo,
                        reinterpret_cast<const uint8_t*>(&Value));
  leaf->SetIsDirty(true);
}

bool TVEXBTreePageIndex::FindInEdgeLeaf(int32_t SessionID, const TVEXKeyPath& Position,
                                        bool FromEnd, int32_t Size, int32_t& PageNo,
                                        int32_t& EntryNo) {
  TVEXBTreePagePtr leaf = GetLeafAtPosition(*LPageManager, FKeyRef, SessionID, Position, 20107);
  const int32_t n = leaf->EntryCount();
  const int32_t look = n == 1 ? 1 : n - 1;
  // The entries' addresses taken once: when the table's pages are full this
  // looks at every entry of both edge leaves.
  const uint8_t* first = leaf->GetPKey(0);
  const auto stride = static_cast<ptrdiff_t>(leaf->EntrySize());
  const ptrdiff_t valueAt = leaf->KeyPrefixSize();
  // HasRoomOnPage's bound, asked once instead of once per entry.
  const int32_t bound = RoomBound(Size);
  for (int32_t k = 0; k < look; ++k) {
    const int32_t no = FromEnd ? n - 1 - k : k;
    const uint8_t* entry = first + no * stride;
    uint16_t value;
    std::memcpy(&value, entry + valueAt, 2);
    if (value < bound) {
      std::memcpy(&PageNo, entry, 4);
      EntryNo = no;
      return true;
    }
  }
  return false;
}

bool TVEXBTreePageIndex::FindPageWithRoom(int32_t SessionID, int32_t Size, int32_t& PageNo) {
  TVEXKeyPath path;
  return FindPageWithRoom(SessionID, Size, PageNo, path);
}

bool TVEXBTreePageIndex::FindPageWithRoom(int32_t SessionID, int32_t Size, int32_t& PageNo,
                                          TVEXKeyPath& Position) {
  int32_t entryNo = -1;
  const bool found = [&] {
    if (!LastEntryPosition(SessionID, Position)) return false;
    if (FindInEdgeLeaf(SessionID, Position, true, Size, PageNo, entryNo)) return true;
    if (!FirstEntryPosition(SessionID, Position)) return false;
    return FindInEdgeLeaf(SessionID, Position, false, Size, PageNo, entryNo);
  }();
  if (found) {
    Position.Items[static_cast<size_t>(Position.Count - 1)].EntryNo = entryNo;
  } else {
    Position.Clear();
  }
  return found;
}

void TVEXBTreePageIndex::AddToPageAt(int32_t SessionID, int32_t Size, int32_t PageNo,
                                     const TVEXKeyPath& Position) {
  ForgetCountHint();
  if (FRootPageNo == -1) throw EVEXException(20118, kIndexInvalidPageNumber);
  if (Position.Count > 0) {
    const TVEXKeyPath::TItem& item = Position.Items[static_cast<size_t>(Position.Count - 1)];
    TVEXBTreePagePtr leaf =
        TVEXBTreePage::GetIndexPage(*LPageManager, FKeyRef, SessionID, item.PageNo);
    int32_t pageNo = -1;
    if (leaf->IsLeaf() && item.EntryNo >= 0 && item.EntryNo < leaf->EntryCount())
      std::memcpy(&pageNo, leaf->GetPKey(item.EntryNo), 4);
    if (pageNo == PageNo) {
      // What AddToPage does for a page it finds in the index.
      uint16_t value;
      std::memcpy(&value, leaf->GetPReference(item.EntryNo), 2);
      if (!HasRoomOnPage(value, Size) || value + Size > 0xFFFF)
        throw EVEXException(20106, "Cannot add data item to page. Page is full");
      const auto raised = static_cast<uint16_t>(value + Size);
      leaf->UpdateReference(item.EntryNo, reinterpret_cast<const uint8_t*>(&raised));
      leaf->SetIsDirty(true);
      return;
    }
  }
  AddToPage(SessionID, Size, PageNo);
}

bool TVEXBTreePageIndex::LeafStillFindingPageAt(int32_t SessionID, int32_t Size, int32_t PageNo,
                                                const TVEXKeyPath& Position,
                                                std::optional<TVEXBTreePage>& Leaf) {
  Leaf.reset();
  if (FRootPageNo == -1 || Position.Count <= 0) return false;
  const TVEXKeyPath::TItem& item = Position.Items[static_cast<size_t>(Position.Count - 1)];
  TVEXBTreePage& leaf = Leaf.emplace(*LPageManager, FKeyRef, SessionID, item.PageNo);
  int32_t pageNo = -1;
  uint16_t value = 0;
  const bool still = leaf.IsLeaf() && leaf.RightPageNo() == -1 &&
                     leaf.EntryCount() == item.EntryCount && item.EntryNo >= 0 &&
                     item.EntryNo < item.EntryCount;
  if (still) {
    std::memcpy(&pageNo, leaf.GetPKey(item.EntryNo), 4);
    std::memcpy(&value, leaf.GetPReference(item.EntryNo), 2);
  }
  if (!still || pageNo != PageNo || !HasRoomOnPage(value, Size)) {
    Leaf.reset();
    return false;
  }
  return true;
}

void TVEXBTreePageIndex::AddToFoundLeaf(TVEXBTreePage& Leaf, const TVEXKeyPath& Position,
                                        int32_t Size) {
  ForgetCountHint();
  const int32_t entryNo = Position.Items[static_cast<size_t>(Position.Count - 1)].EntryNo;
  uint16_t value;
  std::memcpy(&value, Leaf.GetPReference(entryNo), 2);
  if (!HasRoomOnPage(value, Size) || value + Size > 0xFFFF)
    throw EVEXException(20106, "Cannot add data item to page. Page is full");
  const auto raised = static_cast<uint16_t>(value + Size);
  Leaf.UpdateReference(entryNo, reinterpret_cast<const uint8_t*>(&raised));
  Leaf.SetIsDirty(true);
}

void TVEXBTreePageIndex::AddToPage(int32_t SessionID, int32_t Size, int32_t PageNo) {
  ForgetCountHint();
  if (FRootPageNo == -1) throw EVEXException(20118, kIndexInvalidPageNumber);
  TVEXKeyPath path;
  if (!FindPage(SessionID, PageNo, path)) {
    // A count that does not fit its 16 bits would be stored wrong.
    if (Size <= 0 || Size > 0xFFFF)
      throw EVEXException(20106, "Cannot add data item to page. Page is full");
    const uint16_t value = static_cast<uint16_t>(Size);
    TVEXKeyPath insertPath;
    RootPage(SessionID, 20118, kIndexInvalidPageNumber)
        ->InsertLeafEntry(SessionID, reinterpret_cast<const uint8_t*>(&PageNo),
                          reinterpret_cast<const uint8_t*>(&value), insertPath);
    return;
  }
  const uint16_t value = GetValueAtPosition(SessionID, path);
  if (!HasRoomOnPage(value, Size) || value + Size > 0xFFFF)
    throw EVEXException(20106, "Cannot add data item to page. Page is full");
  SetValueAtPosition(SessionID, path, static_cast<uint16_t>(value + Size));
}

void TVEXBTreePageIndex::SubtractFromPage(int32_t SessionID, int32_t Size, int32_t NewValue,
                                          int32_t PageNo) {
  SubtractCount(SessionID, Size, NewValue, PageNo, nullptr, 1);
}

void TVEXBTreePageIndex::SubtractFromPage(int32_t SessionID, int32_t Size, int32_t NewValue,
                                          int32_t PageNo, int32_t TableState, int32_t Changes) {
  SubtractCount(SessionID, Size, NewValue, PageNo, &TableState, Changes);
}

// Design note 1.
void TVEXBTreePageIndex::SubtractCount(int32_t SessionID, int32_t Size, int32_t NewValue,
                                       int32_t PageNo, const int32_t* TableState, int32_t Changes) {
  if (FRootPageNo == -1) throw EVEXException(20110, kInvalidPageNumber);
  // Spent whatever comes of it.
  const bool hinted =
      FCountHint.Take(SessionID, TableState != nullptr ? *TableState : 0, Changes) &&
      TableState != nullptr;
  TVEXBTreePagePtr leaf;
  int32_t leafPageNo = -1;
  int32_t entryNo = -1;
  if (hinted) {
    // How far past the noted entry the next page's entry is looked for.
    constexpr int32_t kLookAhead = 8;
    const int32_t notedPageNo = FCountHint.LeafPageNo();
    const int32_t notedEntryNo = FCountHint.Place();
    const bool samePage = FCountHint.More.PageNo == PageNo;
    TVEXBTreePagePtr noted =
        TVEXBTreePage::GetIndexPage(*LPageManager, FKeyRef, SessionID, notedPageNo);
    if (FCountHint.LeafAsNoted(*noted) && notedEntryNo >= 0) {
      const int32_t end =
          std::min(noted->EntryCount(), samePage ? notedEntryNo + 1 : notedEntryNo + kLookAhead);
      for (int32_t e = notedEntryNo; e < end; ++e) {
        int32_t pageNo = -1;
        std::memcpy(&pageNo, noted->GetPKey(e), 4);
        if (pageNo == PageNo) {
          entryNo = e;
          break;
        }
      }
    }
    if (entryNo >= 0) {
      leaf = std::move(noted);
      leafPageNo = notedPageNo;
    }
  }
  if (!leaf) {
    TVEXKeyPath path;
    if (!FindPage(SessionID, PageNo, path)) throw EVEXException(20111, kInvalidPageNumber);
    leaf = GetLeafAtPosition(*LPageManager, FKeyRef, SessionID, path, 20107);
    const TVEXKeyPath::TItem& item = path.Items[static_cast<size_t>(path.Count - 1)];
    leafPageNo = item.PageNo;
    entryNo = item.EntryNo;
  }
  uint16_t value;
  std::memcpy(&value, leaf->GetPReference(entryNo), 2);
  int32_t newValue = NewValue;
  if (NewValue < 0) {
    if (value == 0) throw EVEXException(20112, "Index error: page is empty");
    // A caller never takes more than it added; a count cannot go below 0.
    newValue = value > Size ? value - Size : 0;
  }
  if (newValue != 0) {
    const auto stored = static_cast<uint16_t>(newValue);
    leaf->UpdateReference(entryNo, reinterpret_cast<const uint8_t*>(&stored));
    leaf->SetIsDirty(true);
    if (TableState != nullptr) {
      FCountHint.More.PageNo = PageNo;
      FCountHint.Note(SessionID, *TableState, leafPageNo, leaf->EntryCount(), leaf->LeafStamp(),
                      entryNo);
    }
    return;
  }
  leaf.reset();
  TVEXKeyPath deletePath;
  RootPage(SessionID, 20110, kInvalidPageNumber)
      ->DeleteLeafEntry(SessionID, reinterpret_cast<const uint8_t*>(&PageNo),
                        reinterpret_cast<const uint8_t*>(&value), deletePath);
}

// --- Record pages -------------------------------------------------------------------

bool TVEXBTreeRecordPageIndex::GetFirstRecordPage(int32_t SessionID, int32_t& PageNo) {
  TVEXKeyPath path;
  if (!FirstEntryPosition(SessionID, path)) return false;
  PageNo = GetPageNoAtPosition(SessionID, path);
  return true;
}

bool TVEXBTreeRecordPageIndex::GetLastRecordPage(int32_t SessionID, int32_t& PageNo) {
  TVEXKeyPath path;
  if (!LastEntryPosition(SessionID, path)) return false;
  PageNo = GetPageNoAtPosition(SessionID, path);
  return true;
}

bool TVEXBTreeRecordPageIndex::GetNextRecordPage(int32_t SessionID, int32_t CurrentPageNo,
                                                 int32_t& NextPageNo) {
  TVEXKeyPath path;
  if (!FindPage(SessionID, CurrentPageNo, path)) throw EVEXException(20104, kInvalidPageNumber);
  if (!NextEntryPosition(SessionID, path)) return false;
  NextPageNo = GetPageNoAtPosition(SessionID, path);
  return true;
}

bool TVEXBTreeRecordPageIndex::GetPriorRecordPage(int32_t SessionID, int32_t CurrentPageNo,
                                                  int32_t& PriorPageNo) {
  TVEXKeyPath path;
  if (!FindPage(SessionID, CurrentPageNo, path)) throw EVEXException(20105, kInvalidPageNumber);
  if (!PriorEntryPosition(SessionID, path)) return false;
  PriorPageNo = GetPageNoAtPosition(SessionID, path);
  return true;
}

bool TVEXBTreeRecordPageIndex::GetRecordPageAfter(int32_t SessionID, int32_t PageNo,
                                                  int32_t& NextPageNo) {
  TVEXKeyPath path;
  if (!RootPage(SessionID, 20115, kIndexInvalidPageNumber)
           ->FindByCondition(SessionID, true, reinterpret_cast<const uint8_t*>(&PageNo), scGreater,
                             path))
    return false;
  NextPageNo = GetPageNoAtPosition(SessionID, path);
  return true;
}

bool TVEXBTreeRecordPageIndex::GetRecordPageBefore(int32_t SessionID, int32_t PageNo,
                                                   int32_t& PriorPageNo) {
  TVEXKeyPath path;
  if (!RootPage(SessionID, 20116, kIndexInvalidPageNumber)
           ->FindByCondition(SessionID, false, reinterpret_cast<const uint8_t*>(&PageNo), scLower,
                             path))
    return false;
  PriorPageNo = GetPageNoAtPosition(SessionID, path);
  return true;
}

int32_t TVEXBTreeRecordPageIndex::GetRecordPagesBeyond(int32_t SessionID, int32_t PageNo,
                                                       bool Forward, int32_t* Pages, int32_t Max) {
  TVEXKeyPath path;
  if (Max <= 0 ||
      !RootPage(SessionID, Forward ? 20115 : 20116, kIndexInvalidPageNumber)
           ->FindByCondition(SessionID, Forward, reinterpret_cast<const uint8_t*>(&PageNo),
                             Forward ? scGreater : scLower, path))
    return 0;
  int32_t n = 0;
  do {
    Pages[n++] = GetPageNoAtPosition(SessionID, path);
  } while (n < Max &&
           (Forward ? NextEntryPosition(SessionID, path) : PriorEntryPosition(SessionID, path)));
  return n;
}

void TVEXBTreeRecordPageIndex::GetRecordByRecNo(int32_t SessionID, int64_t RecNo, int32_t& PageNo,
                                                int32_t& RecNoOnPage) {
  TVEXKeyPath path;
  if (RecNo >= 0 && FirstEntryPosition(SessionID, path)) {
    int64_t total = 0;
    do {
      const uint16_t count = GetValueAtPosition(SessionID, path);
      if (RecNo < total + count) {
        PageNo = GetPageNoAtPosition(SessionID, path);
        RecNoOnPage = static_cast<int32_t>(RecNo - total);
        return;
      }
      total += count;
    } while (NextEntryPosition(SessionID, path));
  }
  throw EVEXException(20113, "Cannot set RecNo greater than RecordCount");
}

void TVEXBTreeRecordPageIndex::GetRecNoByRecord(int32_t SessionID, int32_t PageNo,
                                                int32_t RecNoOnPage, int64_t& RecNo) {
  TVEXKeyPath path;
  if (!FindPage(SessionID, PageNo, path)) throw EVEXException(20114, kInvalidPageNumber);
  int64_t before = 0;
  while (PriorEntryPosition(SessionID, path)) before += GetValueAtPosition(SessionID, path);
  RecNo = before + RecNoOnPage;
}

void TVEXBTreeRecordPageIndex::Validate(int32_t SessionID, int64_t StoredRecordCount) {
  int64_t total = 0;
  TVEXKeyPath path;
  if (FirstEntryPosition(SessionID, path)) {
    do {
      total += GetValueAtPosition(SessionID, path);
    } while (NextEntryPosition(SessionID, path));
  }
  if (total != StoredRecordCount)
    throw EVEXException(20292,
                        "Invalid table RecordPageIndex or MostUpdated. "
                        "RecordPageIndex.RecordCount=%d, MostUpdated.RecordCount=%d",
                        total, StoredRecordCount);
}

// --- BLOB pages ----------------------------------------------------------------------

int32_t TVEXBTreeBlobPageIndex::RoomBound(int32_t Size) const {
  return PageManager()->PageDataSize() - 2 - Size;
}

int32_t TVEXBTreeBlobPageIndex::GetBlobPageAllocatedSpace(int32_t SessionID, int32_t PageNo) {
  TVEXKeyPath path;
  if (!FindPage(SessionID, PageNo, path)) return -1;
  return GetValueAtPosition(SessionID, path);
}

}  // namespace vex
