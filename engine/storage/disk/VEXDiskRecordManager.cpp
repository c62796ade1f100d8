#include "storage/disk/VEXDiskRecordManager.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <optional>

#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXStream.h"
#include "storage/VEXFieldManager.h"
#include "storage/VEXPageHold.h"
#include "storage/disk/VEXFreeSpaceManager.h"

namespace vex {

namespace {

[[noreturn]] void RaiseRecordNotFound(int32_t Code) {
  throw EVEXException(Code, "Record not found");
}

}  // namespace

// ---------------------------------------------------------------------------
// TVEXSmallRecordPage

TVEXSmallRecordPage::TVEXSmallRecordPage(TVEXPage* Page, int32_t RecordBufferSize,
                                         int32_t MaxRecordsOnPage)
    : LPage(Page),
      FRecordBufferSize(RecordBufferSize),
      FMaxRecordsOnPage(MaxRecordsOnPage),
      FRecordDataOffset(BitmapSize(MaxRecordsOnPage)) {
  if (RecordBufferSize < 1 || MaxRecordsOnPage < 1 ||
      static_cast<int64_t>(FRecordDataOffset) +
              static_cast<int64_t>(MaxRecordsOnPage) * RecordBufferSize >
          Page->PageDataSize()) {
    throw EVEXException(20140, "Invalid number of records on page");
  }
}

int32_t TVEXSmallRecordPage::MaxRecordsFor(int32_t PageDataSize, int32_t RecordSize) {
  if (RecordSize < 1 || PageDataSize < 2) return 0;
  const long double m =
      static_cast<long double>(PageDataSize - 1) / (static_cast<long double>(RecordSize) + 0.125L);
  return static_cast<int32_t>(m);
}

bool TVEXSmallRecordPage::IsUsed(int64_t Slot) const {
  if (Slot < 0 || Slot >= FMaxRecordsOnPage) return false;
  return (LPage->PageData()[Slot / 8] >> (Slot % 8)) & 1;
}

void TVEXSmallRecordPage::SetUsed(int32_t Slot, bool Used) {
  uint8_t& byte = LPage->PageData()[Slot / 8];
  const auto mask = static_cast<uint8_t>(1u << (Slot % 8));
  byte = Used ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
  LPage->SetIsDirty(true);
}

uint8_t* TVEXSmallRecordPage::SlotData(int32_t Slot) const {
  return LPage->PageData() + FRecordDataOffset + static_cast<int64_t>(Slot) * FRecordBufferSize;
}

int64_t TVEXSmallRecordPage::RecordCount() const {
  // The used bits counted eight bytes at a time, then a byte at a time
  // (every delete asks this; a count of a byte was a call of its own); the
  // bits past the last slot in the bitmap's last byte are not slots and not
  // counted.
  const uint8_t* bitmap = LPage->PageData();
  const int32_t whole = FMaxRecordsOnPage / 8;
  int64_t count = 0;
  int32_t b = 0;
  for (; b + 8 <= whole; b += 8) {
    uint64_t word;
    std::memcpy(&word, bitmap + b, 8);
    count += std::popcount(word);
  }
  for (; b < whole; ++b) count += std::popcount(bitmap[b]);
  if (const int32_t rest = FMaxRecordsOnPage % 8; rest != 0)
    count += std::popcount(static_cast<uint8_t>(bitmap[whole] & ((1u << rest) - 1u)));
  return count;
}

void TVEXSmallRecordPage::AddRecord(const uint8_t* RecordBuffer, TVEXPageItemID& RecordID) {
  // The lowest free slot, found a bitmap byte at a time: a page filled in
  // order has its free slots after a run of full bytes.
  const uint8_t* bitmap = LPage->PageData();
  const int32_t bytes = BitmapSize(FMaxRecordsOnPage);
  for (int32_t b = 0; b < bytes; ++b) {
    if (bitmap[b] == 0xFF) continue;
    const int32_t s = b * 8 + std::countr_one(bitmap[b]);
    // The free bits past the last slot of the last byte are not slots.
    if (s >= FMaxRecordsOnPage) break;
    std::memcpy(SlotData(s), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
    SetUsed(s, true);
    RecordID = {LPage->PageNo(), static_cast<uint16_t>(s)};
    return;
  }
  throw EVEXException(20141, "Cannot add record to page. Page is full");
}

bool TVEXSmallRecordPage::UpdateRecord(const uint8_t* RecordBuffer, TVEXPageItemID RecordID) {
  if (!IsUsed(RecordID.PageItemNo)) return false;
  std::memcpy(SlotData(RecordID.PageItemNo), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
  LPage->SetIsDirty(true);
  return true;
}

bool TVEXSmallRecordPage::DeleteRecord(TVEXPageItemID RecordID) {
  if (!IsUsed(RecordID.PageItemNo)) return false;
  SetUsed(RecordID.PageItemNo, false);
  return true;
}

const uint8_t* TVEXSmallRecordPage::RecordData(TVEXPageItemID RecordID) const {
  return IsUsed(RecordID.PageItemNo) ? SlotData(RecordID.PageItemNo) : nullptr;
}

void TVEXSmallRecordPage::GetFirstRecordID(TVEXPageItemID& RecordID) const {
  RecordID.PageNo = LPage->PageNo();
  for (int32_t s = 0; s < FMaxRecordsOnPage; ++s) {
    if (IsUsed(s)) {
      RecordID.PageItemNo = static_cast<uint16_t>(s);
      return;
    }
  }
  throw EVEXException(20143, "Record not found. PageNo=%d, PageRecordCount=%d", LPage->PageNo(),
                      RecordCount());
}

void TVEXSmallRecordPage::GetLastRecordID(TVEXPageItemID& RecordID) const {
  RecordID.PageNo = LPage->PageNo();
  for (int32_t s = FMaxRecordsOnPage - 1; s >= 0; --s) {
    if (IsUsed(s)) {
      RecordID.PageItemNo = static_cast<uint16_t>(s);
      return;
    }
  }
  RaiseRecordNotFound(20144);
}

bool TVEXSmallRecordPage::GetNextRecordID(TVEXPageItemID& RecordID) const {
  RecordID.PageNo = LPage->PageNo();
  for (int32_t s = RecordID.PageItemNo + 1; s < FMaxRecordsOnPage; ++s) {
    if (IsUsed(s)) {
      RecordID.PageItemNo = static_cast<uint16_t>(s);
      return true;
    }
  }
  return false;
}

bool TVEXSmallRecordPage::GetPriorRecordID(TVEXPageItemID& RecordID) const {
  RecordID.PageNo = LPage->PageNo();
  for (int32_t s = std::min<int32_t>(RecordID.PageItemNo, FMaxRecordsOnPage) - 1; s >= 0; --s) {
    if (IsUsed(s)) {
      RecordID.PageItemNo = static_cast<uint16_t>(s);
      return true;
    }
  }
  return false;
}

void TVEXSmallRecordPage::GetRecordID(int32_t RecNoOnPage, TVEXPageItemID& RecordID) const {
  RecordID.PageNo = LPage->PageNo();
  int32_t seen = 0;
  for (int32_t s = 0; s < FMaxRecordsOnPage; ++s) {
    if (!IsUsed(s)) continue;
    if (seen++ == RecNoOnPage) {
      RecordID.PageItemNo = static_cast<uint16_t>(s);
      return;
    }
  }
  RaiseRecordNotFound(20146);
}

void TVEXSmallRecordPage::GetRecNoOnPage(TVEXPageItemID RecordID, int32_t& RecNoOnPage) const {
  RecNoOnPage = 0;
  const int32_t end = std::min<int32_t>(RecordID.PageItemNo, FMaxRecordsOnPage);
  for (int32_t s = 0; s < end; ++s) RecNoOnPage += IsUsed(s) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// TVEXDiskRecordManager

TVEXDiskRecordManager::TVEXDiskRecordManager(TVEXDiskPageManager* PageManager,
                                             TVEXBaseFieldManager* FieldManager, int32_t TableID)
    : FRecordPageIndex(PageManager),
      LPageManager(PageManager),
      LFieldManager(FieldManager),
      FTableID(TableID) {}

TVEXDiskRecordManager::~TVEXDiskRecordManager() = default;

void TVEXDiskRecordManager::Init(int32_t aRecordBufferSize, int32_t aDiskRecordBufferSize,
                                 int32_t FieldCount) {
  const int32_t m =
      TVEXSmallRecordPage::MaxRecordsFor(LPageManager->PageDataSize(), aDiskRecordBufferSize);
  if (m < 1) {
    throw EVEXException(20174,
                        "Cannot create table. Record is too large to fit in current database "
                        "page. Please increase page size of database file or decrease record size");
  }
  FRecordBufferSize = aRecordBufferSize;
  FDiskRecordBufferSize = aDiskRecordBufferSize;
  FTempDiskRecordBuffer.assign(static_cast<size_t>(aDiskRecordBufferSize), 0);
  FLastAutoIncValues.assign(static_cast<size_t>(std::max(FieldCount, 0)), 0);
  FMaxRecordsOnPage = m;
  FRecordPageIndex.SetMaxRecordsOnPage(m);
  FRecordCount = 0;
  FTableState = 0;
  FAddNote.Forget();
  FRecordPageIndex.ForgetCountHint();
}

void TVEXDiskRecordManager::LoadMostUpdated(std::span<const uint8_t> Buf, int32_t& Offset) {
  if (Offset < 0 || static_cast<size_t>(Offset) + 8 > Buf.size()) {
    throw EVEXException(20164, "Invalid table header data");
  }
  int32_t state = 0;
  uint32_t count = 0;
  std::memcpy(&state, Buf.data() + Offset, 4);
  std::memcpy(&count, Buf.data() + Offset + 4, 4);
  // Counters that moved came from changes this manager did not make (another
  // connection's, or a rollback's): the index's note of its last count
  // change may no longer describe its pages.
  if (state != FTableState) {
    FRecordPageIndex.ForgetCountHint();
    ++FStateLoads;
  }
  FTableState = state;
  FRecordCount = count;
  Offset += 8;
  // A state loaded may be one this object passed before (a rollback): the
  // pages behind the note may differ.
  FAddNote.Forget();
}

void TVEXDiskRecordManager::SaveMostUpdated(std::span<uint8_t> Buf, int32_t& Offset) const {
  if (Offset < 0 || static_cast<size_t>(Offset) + 8 > Buf.size()) {
    throw EVEXException(20164, "Invalid table header data");
  }
  const auto count = static_cast<uint32_t>(static_cast<uint64_t>(FRecordCount));
  std::memcpy(Buf.data() + Offset, &FTableState, 4);
  std::memcpy(Buf.data() + Offset + 4, &count, 4);
  Offset += 8;
}

void TVEXDiskRecordManager::LoadMetadata(TVEXStream& Stream) {
  int32_t root = -1;
  Stream.ReadBuffer(&root, 4);
  FRecordPageIndex.OpenIndex(root);
}

void TVEXDiskRecordManager::SaveMetadata(TVEXStream& Stream) const {
  const int32_t root = FRecordPageIndex.RootPageNo();
  Stream.WriteBuffer(&root, 4);
}

void TVEXDiskRecordManager::CreateRecordPageIndex() { FRecordPageIndex.CreateIndex(-2); }

void TVEXDiskRecordManager::Empty(int32_t SessionID) {
  int32_t pageNo = 0;
  if (FRecordPageIndex.RootPageNo() != -1 &&
      FRecordPageIndex.GetFirstRecordPage(SessionID, pageNo)) {
    std::vector<int32_t> pages{pageNo};
    while (FRecordPageIndex.GetNextRecordPage(SessionID, pageNo, pageNo)) pages.push_back(pageNo);
    for (int32_t p : pages) LPageManager->RemovePage(SessionID, p);
  }
  // Emptying is a change like any other: a state the table had before must
  // not come back, or pages cached under it would pass for current.
  FTableState = static_cast<int32_t>(static_cast<uint32_t>(FTableState) + 1);
  if (FRecordPageIndex.RootPageNo() != -1) FRecordPageIndex.EmptyIndex(SessionID);
  FRecordCount = 0;
}

void TVEXDiskRecordManager::Delete(int32_t SessionID) {
  Empty(SessionID);
  if (FRecordPageIndex.RootPageNo() != -1) FRecordPageIndex.DropIndex(SessionID);
}

// Design note 7 of VEXDiskRecordManager.h.
bool TVEXDiskRecordManager::AddRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                      TVEXPageItemID& RecordID) {
  TVEXPageItemID added{-1, 0};
  bool newPage = false;
  TAddMore& note = FAddNote.More;
  const bool noted =
      FAddNote.Take(SessionID, FTableState, 0) && note.RootPageNo == FRecordPageIndex.RootPageNo();
  // Where the page's count lies in the record-page index, so that the count
  // is raised without a second descent (nothing changes the index between).
  // The note's own path, spent, holds it: the noted page's position is
  // there already, and a search writes its own there.
  TVEXKeyPath& found = note.Position;
  try {
    int32_t pageNo = -1;
    TVEXPageHold hold;
    // The index leaf of a noted page stays held until its count is raised:
    // nothing changes the index between.
    std::optional<TVEXBTreePage> notedLeaf;
    if (noted && FRecordPageIndex.LeafStillFindingPageForNewRecord(SessionID, note.PageNo,
                                                                   note.Position, notedLeaf))
      pageNo = note.PageNo;
    if (pageNo != -1 || FRecordPageIndex.FindPageForNewRecord(SessionID, pageNo, found)) {
      hold = TVEXPageHold::Get(*LPageManager, SessionID, pageNo, ptTableRecord, true);
    } else {
      hold = TVEXPageHold::Add(*LPageManager, SessionID, ptTableRecord);
      hold->PageHeader()->ObjectID = FTableID;
      hold->SetIsDirty(true);
      newPage = true;
    }
    LFieldManager->MemRecordBufferToDiskRecordBuffer(RecordBuffer, FTempDiskRecordBuffer.data());
    View(hold.Page()).AddRecord(FTempDiskRecordBuffer.data(), added);
    hold.Put();
    if (newPage) {
      FRecordPageIndex.AddRecord(SessionID, added.PageNo, 1);
    } else if (notedLeaf) {
      FRecordPageIndex.AddRecordOnFoundLeaf(*notedLeaf, found, 1);
    } else {
      FRecordPageIndex.AddRecordAt(SessionID, added.PageNo, found, 1);
    }
  } catch (const std::exception&) {
    // Nothing of a failed insert may stay behind: neither its slot nor a page
    // made for it, so the stored count keeps matching the pages.
    if (added.PageNo != -1) {
      try {
        if (newPage) {
          LPageManager->RemovePage(SessionID, added.PageNo);
        } else {
          TVEXPageHold hold =
              TVEXPageHold::Get(*LPageManager, SessionID, added.PageNo, ptTableRecord, true);
          View(hold.Page()).DeleteRecord(added);
          hold.Put();
        }
      } catch (const std::exception&) {
      }
    }
    return false;
  }
  RecordID = added;
  ++FRecordCount;
  ++FTableState;
  if (!newPage) {
    note.RootPageNo = FRecordPageIndex.RootPageNo();
    note.PageNo = added.PageNo;
    FAddNote.Note(SessionID, FTableState);
  }
  return true;
}

bool TVEXDiskRecordManager::UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                         TVEXPageItemID RecordID) {
  TVEXPageHold hold =
      TVEXPageHold::Get(*LPageManager, SessionID, RecordID.PageNo, ptTableRecord, true);
  LFieldManager->MemRecordBufferToDiskRecordBuffer(RecordBuffer, FTempDiskRecordBuffer.data());
  const bool updated = View(hold.Page()).UpdateRecord(FTempDiskRecordBuffer.data(), RecordID);
  hold.Put();
  if (updated) ++FTableState;
  return updated;
}

bool TVEXDiskRecordManager::DeleteRecord(int32_t SessionID, TVEXPageItemID& RecordID) {
  TVEXPageHold hold =
      TVEXPageHold::Get(*LPageManager, SessionID, RecordID.PageNo, ptTableRecord, true);
  TVEXSmallRecordPage page = View(hold.Page());
  if (!page.DeleteRecord(RecordID)) return false;
  const auto remaining = static_cast<int32_t>(page.RecordCount());
  hold.Put();
  --FRecordCount;
  ++FTableState;
  if (remaining == 0) LPageManager->RemovePage(SessionID, RecordID.PageNo);
  FRecordPageIndex.DeleteRecord(SessionID, RecordID.PageNo, remaining, FTableState);
  return true;
}

// Design note: a DELETE of a key range removes runs of records in storage
// order, many from each page. One by one, each took its page again and
// wrote the page's lowered count into the record-page index; here the page
// is held for the run and its count written once, with the value the last
// of those deletes would write. The index upkeep of each record still runs
// between two record deletes, so the table state moves by one from one to
// the next, as the index's note of the delete before expects.
int32_t TVEXDiskRecordManager::DeleteRecordsOfPage(int32_t SessionID,
                                                   const TVEXPageItemID* RecordIDs, int32_t Count,
                                                   const std::function<void(int32_t)>& BeforeEach) {
  const int32_t pageNo = RecordIDs[0].PageNo;
  TVEXPageHold hold = TVEXPageHold::Get(*LPageManager, SessionID, pageNo, ptTableRecord, true);
  TVEXSmallRecordPage page = View(hold.Page());
  int32_t deleted = 0;
  const auto writeCount = [&]() VEX_REQUIRES(LPageManager->DatabaseLock()) {
    if (deleted == 0) return;
    const auto remaining = static_cast<int32_t>(page.RecordCount());
    hold.Put();
    if (remaining == 0) LPageManager->RemovePage(SessionID, pageNo);
    FRecordPageIndex.DeleteRecord(SessionID, pageNo, remaining, FTableState, deleted);
  };
  try {
    for (; deleted < Count; ++deleted) {
      const TVEXPageItemID id = RecordIDs[deleted];
      if (id.PageNo != pageNo || page.RecordData(id) == nullptr) break;
      BeforeEach(deleted);
      page.DeleteRecord(id);
      --FRecordCount;
      ++FTableState;
    }
  } catch (...) {
    writeCount();
    throw;
  }
  writeCount();
  return deleted;
}

int32_t TVEXDiskRecordManager::CompareRecordID(TVEXPageItemID RecordID1, TVEXPageItemID RecordID2) {
  if (RecordID1.PageNo != RecordID2.PageNo) return RecordID1.PageNo > RecordID2.PageNo ? 1 : -1;
  if (RecordID1.PageItemNo != RecordID2.PageItemNo) {
    return RecordID1.PageItemNo > RecordID2.PageItemNo ? 1 : -1;
  }
  return 0;
}

bool TVEXDiskRecordManager::IsRecordPage(const TVEXPage& Page) const {
  if (LPageManager->SuppressDBHeaderErrors()) return true;
  if (LPageManager->DBHeader()->Version < kDBOldFormatVersion) return true;
  const TVEXDiskPageHeader* header = Page.PageHeader();
  int32_t state = 0;
  uint16_t type = 0;
  int32_t objectID = 0;
  std::memcpy(&state, &header->State, 4);
  std::memcpy(&type, &header->PageType, 2);
  std::memcpy(&objectID, &header->ObjectID, 4);
  return state <= 0x7FFFFFFD && type == ptTableRecord && objectID == FTableID;
}

void TVEXDiskRecordManager::Deliver(TVEXPage* Page, TVEXPageItemID RecordID,
                                    TVEXNavigationInfo& NavigationInfo, int32_t NotReadCode) const {
  // The memory record is converted straight from the slot: a copy of the
  // slot in between was a fifth of reading a record, and nothing reads it.
  const uint8_t* slot = View(Page).RecordData(RecordID);
  if (slot == nullptr) RaiseRecordNotFound(NotReadCode);
  if (NavigationInfo.RecordBuffer != nullptr)
    LFieldManager->DiskRecordBufferToMemRecordBuffer(slot, NavigationInfo.RecordBuffer);
  NavigationInfo.RecordID = RecordID;
  NavigationInfo.FirstPosition = false;
  NavigationInfo.LastPosition = false;
  NavigationInfo.GetRecordResult = grrOK;
}

void TVEXDiskRecordManager::ReadEdgeOfPage(int32_t SessionID, int32_t PageNo, bool FromFirst,
                                           int32_t NotReadCode,
                                           TVEXNavigationInfo& NavigationInfo) {
  TVEXPageHold hold = TVEXPageHold::Get(*LPageManager, SessionID, PageNo, ptTableRecord, true);
  TVEXSmallRecordPage page = View(hold.Page());
  TVEXPageItemID id{PageNo, 0};
  if (FromFirst) {
    page.GetFirstRecordID(id);
  } else {
    page.GetLastRecordID(id);
  }
  Deliver(hold.Page(), id, NavigationInfo, NotReadCode);
  hold.Put();
}

void TVEXDiskRecordManager::ReadEdgeOfTable(int32_t SessionID, bool FromFirst,
                                            TVEXNavigationInfo& NavigationInfo) {
  int32_t pageNo = 0;
  const bool found = FromFirst ? FRecordPageIndex.GetFirstRecordPage(SessionID, pageNo)
                               : FRecordPageIndex.GetLastRecordPage(SessionID, pageNo);
  if (!found) {
    NavigationInfo.GetRecordResult = grrError;
    return;
  }
  TVEXPageHold hold = TVEXPageHold::Get(*LPageManager, SessionID, pageNo, kAnyPageType, true);
  if (!IsRecordPage(*hold.Page())) {
    NavigationInfo.GetRecordResult = grrError;
    return;
  }
  TVEXPageItemID id{pageNo, 0};
  if (FromFirst) {
    View(hold.Page()).GetFirstRecordID(id);
  } else {
    View(hold.Page()).GetLastRecordID(id);
  }
  Deliver(hold.Page(), id, NavigationInfo, FromFirst ? 20145 : 20147);
  hold.Put();
}

bool TVEXDiskRecordManager::IndexedPageAfter(int32_t SessionID, int32_t PageNo, int32_t& Next) {
  return FRecordPageIndex.GetRecordPageAfter(SessionID, PageNo, Next);
}

bool TVEXDiskRecordManager::IndexedPageBefore(int32_t SessionID, int32_t PageNo, int32_t& Prior) {
  return FRecordPageIndex.GetRecordPageBefore(SessionID, PageNo, Prior);
}

// Design note: a view read in record order (its bitmap's) asks for the
// records of a page one after the other, and a read of each took the page
// from the cache and gave it back. Here the records of consecutive ids on
// one page are read in one hold of it, each with grmCurrent's checks (the
// page still a record page of the table, the slot in use), so each record
// and each failure is the one a read of its own would give.
int32_t TVEXDiskRecordManager::GetRecordBuffers(int32_t SessionID, const TVEXPageItemID* RecordIDs,
                                                uint8_t* const* Buffers, int32_t Count,
                                                TVEXGetRecordResult& Stopped) {
  Stopped = grrOK;
  int32_t i = 0;
  while (i < Count) {
    if (FRecordCount == 0) {
      Stopped = grrEOF;
      return i;
    }
    const int32_t pageNo = RecordIDs[i].PageNo;
    TVEXPageHold hold(*LPageManager,
                      LPageManager->GetPageIfInFile(SessionID, pageNo, kAnyPageType, true));
    if (!hold || !IsRecordPage(*hold.Page())) {
      Stopped = grrError;
      return i;
    }
    const TVEXSmallRecordPage page = View(hold.Page());
    for (; i < Count && RecordIDs[i].PageNo == pageNo; ++i) {
      // Converted straight from the slot, as Deliver does.
      const uint8_t* slot = page.RecordData(RecordIDs[i]);
      if (slot == nullptr) {
        Stopped = grrError;
        return i;
      }
      if (Buffers[i] != nullptr) LFieldManager->DiskRecordBufferToMemRecordBuffer(slot, Buffers[i]);
    }
  }
  return Count;
}

void TVEXDiskRecordManager::GetRecordBuffer(int32_t SessionID, TVEXNavigationInfo& NavigationInfo) {
  if (FRecordCount == 0) {
    NavigationInfo.GetRecordResult = grrEOF;
    return;
  }
  const TVEXGetRecordMode mode = NavigationInfo.GetRecordMode;
  if (NavigationInfo.FirstPosition || NavigationInfo.LastPosition) {
    // Before the first record a step forward reads it and a step back ends
    // the move; after the last, the other way round.
    const bool atStart = NavigationInfo.FirstPosition;
    if (mode == (atStart ? grmNext : grmPrior)) {
      ReadEdgeOfTable(SessionID, atStart, NavigationInfo);
    } else if (mode == (atStart ? grmPrior : grmNext)) {
      NavigationInfo.SetEndOfMove();
    } else {
      NavigationInfo.GetRecordResult = grrError;
    }
    return;
  }

  const int32_t pageNo = NavigationInfo.RecordID.PageNo;
  TVEXPageHold hold(*LPageManager,
                    LPageManager->GetPageIfInFile(SessionID, pageNo, kAnyPageType, true));
  if (!hold || !IsRecordPage(*hold.Page())) {
    hold.Put();
    // The page went away under the cursor: carry on from where it stood.
    if (mode == grmNext || mode == grmPrior)
      ReadNeighbourPage(SessionID, pageNo, mode == grmNext, NavigationInfo);
    else
      NavigationInfo.GetRecordResult = grrError;
    return;
  }

  TVEXSmallRecordPage page = View(hold.Page());
  TVEXPageItemID id = NavigationInfo.RecordID;
  if (mode == grmCurrent) {
    // Whether the slot holds a record: Deliver converts it straight from
    // the slot (a copy of it here first was read by nobody).
    if (page.RecordData(id) == nullptr) {
      NavigationInfo.GetRecordResult = grrError;
      return;
    }
    Deliver(hold.Page(), id, NavigationInfo, 20145);
    return;
  }
  const bool onPage = mode == grmNext ? page.GetNextRecordID(id) : page.GetPriorRecordID(id);
  if (onPage) {
    Deliver(hold.Page(), id, NavigationInfo, mode == grmNext ? 20145 : 20147);
    return;
  }
  hold.Put();
  // The current page may have left the index (its last record deleted by
  // this cursor's session while the page is still readable).
  ReadNeighbourPage(SessionID, pageNo, mode == grmNext, NavigationInfo);
}

void TVEXDiskRecordManager::ReadNeighbourPage(int32_t SessionID, int32_t PageNo, bool Forward,
                                              TVEXNavigationInfo& NavigationInfo) {
  int32_t other = 0;
  if (Forward ? IndexedPageAfter(SessionID, PageNo, other)
              : IndexedPageBefore(SessionID, PageNo, other))
    ReadEdgeOfPage(SessionID, other, Forward, Forward ? 20146 : 20148, NavigationInfo);
  else
    NavigationInfo.SetEndOfMove();
}

void TVEXDiskRecordManager::ReadOnSamePage(int32_t SessionID, TVEXNavigationInfo& NavigationInfo,
                                           const std::function<bool()>& Visit) {
  const TVEXGetRecordMode mode = NavigationInfo.GetRecordMode;
  if (NavigationInfo.GetRecordResult != grrOK || NavigationInfo.FirstPosition ||
      NavigationInfo.LastPosition || (mode != grmNext && mode != grmPrior) || FRecordCount == 0)
    return;
  // The page as GetRecordBuffer takes it for each step; a page that is gone
  // or no longer a record page is left to GetRecordBuffer's own handling.
  TVEXPageHold hold(
      *LPageManager,
      LPageManager->GetPageIfInFile(SessionID, NavigationInfo.RecordID.PageNo, kAnyPageType, true));
  if (!hold || !IsRecordPage(*hold.Page())) {
    hold.Put();
    return;
  }
  const TVEXSmallRecordPage page = View(hold.Page());
  for (;;) {
    TVEXPageItemID id = NavigationInfo.RecordID;
    if (!(mode == grmNext ? page.GetNextRecordID(id) : page.GetPriorRecordID(id))) break;
    Deliver(hold.Page(), id, NavigationInfo, mode == grmNext ? 20145 : 20147);
    if (!Visit()) break;
  }
  hold.Put();
}

bool TVEXDiskRecordManager::ReadsInPlace() const {
  const TVEXFieldDefs::TLayoutSummary* layout = LFieldManager->FieldDefs().LayoutSummary();
  return layout != nullptr && layout->SameLayouts && layout->FirstBlobField < 0 &&
         layout->DiskRecordSize == FDiskRecordBufferSize;
}

bool TVEXDiskRecordManager::ReadInPlace(int32_t SessionID, TVEXNavigationInfo& NavigationInfo,
                                        const std::function<bool(const uint8_t*)>& Visit) {
  const TVEXGetRecordMode mode = NavigationInfo.GetRecordMode;
  if (!ReadsInPlace() || NavigationInfo.GetRecordResult != grrOK || NavigationInfo.FirstPosition ||
      NavigationInfo.LastPosition || (mode != grmNext && mode != grmPrior))
    return false;
  const bool forward = mode == grmNext;
  // The steps between pages deliver nothing (Deliver without a buffer).
  uint8_t* const buffer = NavigationInfo.RecordBuffer;
  NavigationInfo.RecordBuffer = nullptr;
  ScopeExit giveBack([&] { NavigationInfo.RecordBuffer = buffer; });
  // The pages ahead, from one descent of the record-page index (design note
  // 7): the pages a step at each page's end would find one by one. Two at
  // first, twice as many each time after: a reader that stops soon (a batch
  // of a walk) looks up few it does not read.
  constexpr int32_t kAhead = 64;
  int32_t ahead[kAhead];
  int32_t want = 2;
  int32_t count = 0;
  int32_t next = 0;
  while (VisitPageInPlace(SessionID, NavigationInfo, Visit)) {
    if (next == count) {
      count = FRecordPageIndex.GetRecordPagesBeyond(SessionID, NavigationInfo.RecordID.PageNo,
                                                    forward, ahead, want);
      want = std::min(want * 2, kAhead);
      next = 0;
      if (count == 0) {
        NavigationInfo.SetEndOfMove();
        break;
      }
    }
    ReadEdgeOfPage(SessionID, ahead[next++], forward, forward ? 20146 : 20148, NavigationInfo);
  }
  return true;
}

bool TVEXDiskRecordManager::VisitPageInPlace(int32_t SessionID, TVEXNavigationInfo& NavigationInfo,
                                             const std::function<bool(const uint8_t*)>& Visit) {
  const bool forward = NavigationInfo.GetRecordMode == grmNext;
  const int32_t notRead = forward ? 20145 : 20147;
  TVEXPageHold hold(
      *LPageManager,
      LPageManager->GetPageIfInFile(SessionID, NavigationInfo.RecordID.PageNo, kAnyPageType, true));
  if (!hold || !IsRecordPage(*hold.Page())) RaiseRecordNotFound(notRead);
  const TVEXSmallRecordPage page = View(hold.Page());
  TVEXPageItemID id = NavigationInfo.RecordID;
  for (;;) {
    const uint8_t* slot = page.RecordData(id);
    if (slot == nullptr) RaiseRecordNotFound(notRead);
    NavigationInfo.RecordID = id;
    // The next record is asked for while this one is tested: a reader of a
    // few fields meets a cold line per record otherwise.
    TVEXPageItemID after = id;
    const bool more = forward ? page.GetNextRecordID(after) : page.GetPriorRecordID(after);
    if (const uint8_t* bytes = more ? page.RecordData(after) : nullptr; bytes != nullptr)
      for (int32_t at = 0; at < FDiskRecordBufferSize; at += 64) __builtin_prefetch(bytes + at);
    if (!Visit(slot)) {
      hold.Put();
      return false;
    }
    if (!more) break;
    id = after;
  }
  hold.Put();
  return true;
}

void TVEXDiskRecordManager::SetRecNo(int32_t SessionID, int64_t RecNo, TVEXPageItemID& RecordID) {
  int32_t pageNo = 0;
  int32_t recNoOnPage = 0;
  FRecordPageIndex.GetRecordByRecNo(SessionID, RecNo - 1, pageNo, recNoOnPage);
  TVEXPageHold hold = TVEXPageHold::Get(*LPageManager, SessionID, pageNo, ptTableRecord, true);
  View(hold.Page()).GetRecordID(recNoOnPage, RecordID);
  hold.Put();
}

void TVEXDiskRecordManager::GetRecNo(int32_t SessionID, TVEXPageItemID RecordID, int64_t& RecNo) {
  TVEXPageHold hold =
      TVEXPageHold::Get(*LPageManager, SessionID, RecordID.PageNo, ptTableRecord, true);
  int32_t recNoOnPage = 0;
  View(hold.Page()).GetRecNoOnPage(RecordID, recNoOnPage);
  hold.Put();
  FRecordPageIndex.GetRecNoByRecord(SessionID, RecordID.PageNo, recNoOnPage, RecNo);
  ++RecNo;
}

void TVEXDiskRecordManager::RebuildRecordPageIndex(int32_t SessionID) {
  FRecordPageIndex.CreateIndex(SessionID);
  FRecordCount = 0;
  const int32_t pageCount = LPageManager->PageCount();
  TVEXDatabaseFreeSpaceManager* space = LPageManager->FreeSpaceManager();
  for (int32_t pageNo = 1; pageNo < pageCount; ++pageNo) {
    int64_t count = 0;
    try {
      if (LPageManager->IsSystemPage(pageNo)) continue;
      TVEXPageHold hold;
      hold = TVEXPageHold::Get(*LPageManager, SessionID, pageNo, ptTableRecord, true);
      int32_t objectID = 0;
      std::memcpy(&objectID, &hold->PageHeader()->ObjectID, 4);
      if (objectID != FTableID || !IsRecordPage(*hold.Page())) continue;
      if (space != nullptr && !space->GetPageUsageFromPFS(pageNo)) continue;
      count = View(hold.Page()).RecordCount();
      try {
        hold.Put();
      } catch (const std::exception&) {
      }
    } catch (const std::exception&) {
      continue;
    }
    if (count == 0) continue;
    FRecordPageIndex.AddRecord(SessionID, pageNo, static_cast<int32_t>(count));
    FRecordCount += count;
  }
}

void TVEXDiskRecordManager::ValidateRecordPageIndex(int32_t SessionID) {
  FRecordPageIndex.Validate(SessionID, FRecordCount);
}

}  // namespace vex
