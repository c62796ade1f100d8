// The table index: one B+-tree (VEXBTree.h) per index definition, whose leaf
// entries are (short key of a record, record id). Every table index of every
// storage engine is one of these.
//
// The index owns no pages: it reaches its tree through the root page number
// of its definition (RootPageNo, fixed for the tree's life) and fetches pages
// from the page manager its index manager names (the table's, or the table's
// temporary page manager for a temporary index). Every operation fetches the
// root (except the insert that follows a unique check of the same key, which
// starts at the leaf the check noted: see CanInsertRecord), works on a fresh
// key path, and gives back every page and frees every key buffer and path on
// every way out; the one exception is the leaf a unique check keeps for the
// insert that follows within a post (TVEXBaseIndexManager::TPostHolds).
//
// Positions handed out (CreateIndexPosition, the cursor's position cache, the
// state of a FindRecord scan) are key paths naming a leaf entry. They stay
// meaningful only while the tree is unchanged; callers compare the table state
// before trusting a cached one.
//
// Threads: no locks. REQUIRES: the table layer holds the database lock for
// every call. The key reference holds per-call state (compared column count,
// partial-compare lengths, the last record a key was made from), so one
// operation at a time runs on an index object.
//
// Design notes
//   1. The range of an equality on every column of a unique (or primary)
//      index, with no column null, holds one entry at most: the index lets
//      no second one in, and nulls, which it may hold more than once, are
//      left out. VisitRangeRuns walks such a range by the one descent of
//      FindFirstEqual instead of the walk's two (to the range's first
//      entry and to its last) and hands the entry over as a run of one: the
//      same entry, since the first equal entry is the range's only one, and
//      the same nothing where there is none. Each descent that meets an
//      entry whose kept part of a long text equals the key's reads that
//      entry's record to settle the order, so a look-up by such a key read
//      the record twice before the row was read. Not for prefix compares
//      or a temporary index. Off (the fast path UniqueKeyOneDescent of
//      foundation/VEXFastPaths.h), the range is walked as any other.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "storage/VEXIndexManager.h"
#include "storage/VEXManagerLinks.h"
#include "storage/btree/VEXBTree.h"
#include "storage/btree/VEXBTreeHint.h"
#include "storage/search/VEXScanConditions.h"

namespace vex {

// Every record of a table in physical order, read through a cursor of the
// layer above on the same table: how a new index is filled from the records
// that exist. The component layer implements it; tests fake it.
class TVEXIndexRecordScan {
 public:
  virtual ~TVEXIndexRecordScan() = default;
  // Moves to the next record (the first on the first call); false after the
  // last. Read failures raise.
  virtual bool Next() = 0;
  // The scan's own cursor, on the record Next moved to.
  virtual TVEXManagerCursor& Cursor() = 0;
};

class TVEXIndexRecordScanner {
 public:
  virtual ~TVEXIndexRecordScanner() = default;
  // A scan over the table of Cursor, in Cursor's session; Cursor itself does
  // not move.
  virtual std::unique_ptr<TVEXIndexRecordScan> OpenRecordScan(TVEXManagerCursor& Cursor) = 0;
};

// The state of a running FindRecord scan.
class TVEXBTreeSearchInfo : public TVEXIndexSearchInfo {
 public:
  bool SearchForward = false;
  bool Started = false;
  // The last entry the scan may return; nil for none.
  std::unique_ptr<TVEXKeyPath> EndPosition;
  TVEXKeyPath CurrentPosition;
};

class TVEXBTreeRecordIndex : public TVEXIndex {
 public:
  // Scanner fills a new index from the table's records when CreateIndex is
  // given a cursor; without one such a CreateIndex raises 20036.
  explicit TVEXBTreeRecordIndex(TVEXBaseIndexManager* aIndexManager,
                                TVEXIndexRecordScanner* Scanner = nullptr);
  ~TVEXBTreeRecordIndex() override;

  TVEXRecordKeyRef* KeyRef() const { return FKeyRef.get(); }
  TVEXPageManager& PageManager() const;

  // An empty root leaf in the cursor's session (-2 without a cursor), its page
  // number stored in aIndexDef and the own copy; then, with a cursor, one
  // entry per record of the table (design note at FillInKeyOrder). Key errors (20043,
  // 20044, 20045, 20295) and 20026 for keys too long for two entries a page.
  void CreateIndex(TVEXManagerCursor* Cursor, TVEXIndexDef& aIndexDef) override;
  // 20119 without a root.
  void DropIndex(int32_t SessionID) override;
  // 20120 without a root.
  void EmptyIndex(int32_t SessionID) override;
  void OpenIndex(const TVEXIndexDef& aIndexDef) override;
  void RebuildTemporaryIndex(TVEXManagerCursor* Cursor) override;
  // 20123 without a root; 20053 for grmCurrent; 20035 when a step from a
  // position found again by the record's key does not move on in index order
  // (a damaged tree holding an entry twice), so no walk goes round for ever.
  void GetRecordBuffer(int32_t SessionID, TVEXNavigationInfo& NavigationInfo,
                       TVEXIndexPositionCache* IndexPositionCache, int32_t TableState) override;
  // 20293 without a root. The entry after (grmNext) or before the vanished
  // record's key and record id in the index's (key, record id) order: entries
  // of an equal key beyond its place are not skipped, or a walk would lose
  // the rows of a non-unique key that follow the row deleted under it.
  void GetClosestRecordBuffer(int32_t SessionID, TVEXNavigationInfo& NavigationInfo,
                              TVEXIndexPositionCache* IndexPositionCache,
                              int32_t TableState) override;
  std::unique_ptr<TVEXIndexPosition> CreateIndexPosition() override;
  // 20124 without a root.
  bool GetIndexPosition(int32_t SessionID, TVEXPageItemID RecordID, const uint8_t* RecordBuffer,
                        TVEXIndexPosition& IndexPosition) override;
  // 20051 / 20052 for positions of different tree shapes.
  int32_t CompareRecordPositionsInIndex(const TVEXIndexPosition& Position1,
                                        const TVEXIndexPosition& Position2) override;
  // From 1 in index order; -1 when the record is not in the index.
  int64_t GetRecNoByRecordID(int32_t SessionID, TVEXPageItemID RecordID,
                             const uint8_t* RecordBuffer) override;
  // 20074 on an empty index, 20075 beyond the last entry.
  TVEXPageItemID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) override;
  void ApplyDistinctToRecordBitmap(int32_t SessionID, TVEXRecordBitmap& Bitmap,
                                   int32_t DistinctFieldCount) override;
  std::unique_ptr<TVEXIndexSearchInfo> CreateSearchInfo() override;
  // 20078 for a restart of a started scan.
  bool FindRecord(int32_t SessionID, bool Restart, bool GoForward,
                  const TVEXScanSearchCondition* StartScanCondition,
                  const TVEXScanSearchCondition* EndScanCondition, uint8_t* RecordBuffer,
                  TVEXPageItemID& RecordID, TVEXIndexSearchInfo& SearchInfo) override;
  // One descent to the first equal entry (design note at FindFirstEqual in
  // the .cpp), or a search of the leaf the last one ended in (design note
  // 7 of VEXBTreeRecordIndex.cpp).
  bool FindFirstEqual(int32_t SessionID, const TVEXScanSearchCondition& Key,
                      TVEXPageItemID& RecordID) override;
  // The same descents, the pages of each kept for the next (design note 1 of
  // VEXBTree.h); a record that a descent read to settle a cut text is kept
  // for the caller when it is the record found (design note 13 of
  // VEXAOTableDataset.h).
  void FindFirstEquals(int32_t SessionID, const TVEXScanSearchCondition& Key,
                       uint8_t* const* KeyRecordBuffers, int32_t Count, TVEXPageItemID* RecordIDs,
                       uint8_t* const* Records, int32_t RecordSize, uint8_t* Read) override;
  // FindRecord's walk of a range with a leaf's entries read in one hold
  // (design note in the .cpp).
  void VisitRange(int32_t SessionID, bool GoForward,
                  const TVEXScanSearchCondition* StartScanCondition,
                  const TVEXScanSearchCondition* EndScanCondition, uint8_t* RecordBuffer,
                  const std::function<bool(TVEXPageItemID)>& Visit) override;
  // The same walk, each leaf's entries in the range handed over as one run.
  void VisitRangeRuns(int32_t SessionID, bool GoForward,
                      const TVEXScanSearchCondition* StartScanCondition,
                      const TVEXScanSearchCondition* EndScanCondition, uint8_t* RecordBuffer,
                      const std::function<bool(const TVEXPageItemID*, int32_t)>& Visit) override;
  int32_t CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                      int32_t IndexFieldCount) override;
  // Whether the range from Start to End (nil: Start's own end) holds one
  // entry at most by design note 1.
  bool HoldsOneEqualEntry(const TVEXScanSearchCondition& Start,
                          const TVEXScanSearchCondition* End) const;
  // -1 when Condition1 is the lower end of the range the two make, 1 when
  // the upper: a > or >= bound below an equality below a < or <= bound.
  int32_t CompareConditions(const TVEXScanSearchCondition& Condition1,
                            const TVEXScanSearchCondition& Condition2) override;
  // 20125 without a root. A missing condition leaves that end open.
  int64_t GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                    const TVEXScanSearchCondition* RangeCondition1,
                                    const TVEXScanSearchCondition* RangeCondition2) override;
  // 20126 without a root (unique and primary indexes only).
  bool CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) override;
  bool CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                       const uint8_t* NewRecordBuffer) override;
  // 20127 without a root.
  void InsertRecord(TVEXManagerCursor& Cursor) override;
  // 20027 when the record's entry is missing.
  void DeleteRecord(TVEXManagerCursor& Cursor) override;
  // DeleteRecord of one of a run of records whose entries leave this index
  // before any of the records leaves the table (design note at
  // DeleteRecordOfRun in the .cpp).
  void DeleteRecordOfRun(TVEXManagerCursor& Cursor);
  // DeleteRecordOfRun of Count records, in the order Turn names them (the
  // tree's order: key, then record id): record Turn[i]'s short key stands
  // at Keys + KeySize * Turn[i] (made as DeleteRecord makes it, on zeros),
  // its id at Ids[Turn[i]]. The tree left is that of the calls one by one
  // (design note in the .cpp); 20027 when an entry is missing. REQUIRES:
  // keys compared whole (no cut text parts).
  void DeleteEntriesOfRun(int32_t SessionID, const uint8_t* Keys, size_t KeySize,
                          const TVEXPageItemID* Ids, const int32_t* Turn, int32_t Count);
  // 20250 when the entry of the record as read is missing.
  void UpdateRecord(TVEXManagerCursor& Cursor, bool BeforeNewRecordIsStored) override;
  void UpdateRecordKeyUnchanged() override { ForgetHints(); }
  void ReleaseHeldPages() noexcept override { FHeldLeaf.reset(); }
  int32_t GetMaxEntriesPerPage() override;
  // For a path of entry numbers only (from a bitmap number); 20068 when the
  // numbers leave the tree.
  void GetRecordIDByIndexPosition(int32_t SessionID, const TVEXIndexPosition& IndexPos,
                                  TVEXPageItemID& RecordID) override;

  // The integrity walk of the whole tree (see VEXBTree.h).
  void CheckIntegrity(int32_t SessionID);

 private:
  void BuildKeyRef();
  TVEXBTreePagePtr RootPage(int32_t SessionID, int32_t NoRootCode);
  TVEXMemBlock MakeShortKey(const uint8_t* RecordBuffer);
  // Fills the new tree from Scan's records in key order; false, having read
  // nothing, where it does not apply.
  bool FillInKeyOrder(TVEXIndexRecordScan& Scan, int32_t SessionID);
  TVEXPageItemID GetReferenceAtPosition(int32_t SessionID, const TVEXKeyPath& Position);
  bool FirstEntryPosition(int32_t SessionID, TVEXKeyPath& Position);
  bool LastEntryPosition(int32_t SessionID, TVEXKeyPath& Position);
  bool NextEntryPosition(int32_t SessionID, TVEXKeyPath& Position);
  bool PriorEntryPosition(int32_t SessionID, TVEXKeyPath& Position);
  // Reads the record the path names and fills the cache (step 3 of a move).
  void ReadAtPosition(int32_t SessionID, TVEXNavigationInfo& NavigationInfo,
                      const TVEXKeyPath& Position, TVEXIndexPositionCache* IndexPositionCache,
                      int32_t TableState);
  // ReadAtPosition's work for the entry of RecordID, all but the path: the
  // record read and the cache's index, record and table state.
  void ReadEntryRecord(int32_t SessionID, TVEXNavigationInfo& NavigationInfo,
                       TVEXPageItemID RecordID, TVEXIndexPositionCache* IndexPositionCache,
                       int32_t TableState);
  // A step from the cached position Path to the next or prior entry of its
  // own leaf, Path moved in place (design note 10 of
  // VEXBTreeRecordIndex.cpp): false, nothing done,
  // when the step leaves the leaf.
  bool StepInLeaf(int32_t SessionID, TVEXNavigationInfo& NavigationInfo, TVEXKeyPath& Path,
                  TVEXIndexPositionCache& IndexPositionCache, int32_t TableState);
  // 20035 unless Position lies beyond the record being left (see the .cpp).
  // Position: the entry of RecordID with RecordBuffer's key, or else the
  // last entry before where it would stand in the direction GoForward;
  // false when there is none.
  bool PlaceOfRecord(int32_t SessionID, TVEXPageItemID RecordID, uint8_t* RecordBuffer,
                     bool GoForward, TVEXKeyPath& Position);
  // Whether the entry at Position lies beyond Key and NavigationInfo's
  // record id in the direction of NavigationInfo's move.
  bool EntryLiesBeyond(int32_t SessionID, const uint8_t* Key,
                       const TVEXNavigationInfo& NavigationInfo, const TVEXKeyPath& Position);
  void CheckStepLeaves(int32_t SessionID, const TVEXNavigationInfo& NavigationInfo,
                       const TVEXKeyPath& Position);
  // FindByCondition with a scan condition's key, compared column count and
  // partial compare, which are put back afterwards.
  // NoteEnd 0 or 1: the range estimate's descent, noted as that end of the
  // range hint (design note 2 of VEXBTreeRecordIndex.cpp); -1: any other
  // descent, which takes a noted end of the same search where one holds.
  bool FindByScanCondition(int32_t SessionID, bool First, const TVEXScanSearchCondition& Condition,
                           bool PartialCompare, int32_t CompareFieldCount, TVEXKeyPath& Position,
                           int32_t NoteEnd = -1);

  // The hints (VEXBTreeHint.h; design notes 1 and 3 of
  // VEXBTreeRecordIndex.cpp). The leaf that the last unique check found free of its
  // key, for the insert of the same record: the key, and the inner levels as
  // the insert's descent records them, then the leaf; Place is the key's
  // place in the leaf.
  struct TInsertMore {
    std::vector<uint8_t> Key;
    // A key with cut parts: its full key too (design note 1 of
    // VEXBTreeRecordIndex.cpp).
    std::vector<uint8_t> FullKey;
    TVEXKeyPath Path;
  };
  // The leaf the last insert put its entry in without a split, for the
  // unique check of the next record, and the leaf the last delete took an
  // entry from, for the next delete (Place: where the entry was, -1 when not
  // known): the inner levels as the descent records them.
  struct TLeafMore {
    TVEXKeyPath Path;
  };
  // Whether RecordBuffer's full key is FullKey, byte for byte.
  bool SameFullKey(const std::vector<uint8_t>& FullKey, const uint8_t* RecordBuffer);
  std::vector<uint8_t> FFullKeyScratch;
  using TInsertHint = TVEXBTreeHint<TVEXBTreeHintKind::Insert, TInsertMore>;
  using TInsertLeaf = TVEXBTreeHint<TVEXBTreeHintKind::InsertLeaf, TLeafMore>;
  using TDeleteHint = TVEXBTreeHint<TVEXBTreeHintKind::Delete, TLeafMore>;
  // The ends the last range estimate descended to: per end, the search (its
  // direction, condition, compared columns and key), the path found,
  // and its leaf's entry count and change stamp (rule 4, per end). Asked
  // without being spent, by every descent of the same search.
  struct TRangeEnd {
    bool Noted = false;
    bool First = false;
    TVEXSearchCondition Condition = scNone;
    int32_t FieldCount = 0;
    std::vector<uint8_t> Key;
    TVEXKeyPath Path;
    int32_t LeafEntryCount = 0;
    int32_t LeafStamp = 0;
  };
  struct TRangeMore {
    std::array<TRangeEnd, 2> Ends;
  };
  using TRangeHint = TVEXBTreeHint<TVEXBTreeHintKind::Range, TRangeMore>;
  // The leaf the last look-up of a key's first entry ended in: copies of
  // its first and last short keys (design note 7 of
  // VEXBTreeRecordIndex.cpp). Held: the pages of a look-up's descent, only
  // within the look-up (kept here for its room).
  // RightPageNo: the leaf's right neighbour; Hit: the last look-up was
  // answered without a descent.
  struct TProbeMore {
    std::vector<uint8_t> First;
    std::vector<uint8_t> Last;
    int32_t RightPageNo = -1;
    bool Hit = false;
    std::vector<TVEXBTreePagePtr> Held;
  };
  using TProbeHint = TVEXBTreeHint<TVEXBTreeHintKind::Probe, TProbeMore>;
  // The references of entries Place to Place + Count - 1 of the leaf the
  // last step along the index read (design note 10 of
  // VEXBTreeRecordIndex.cpp): the entry it stepped to and the next ones in
  // its direction.
  static constexpr int32_t kStepRun = 64;
  struct TStepMore {
    std::array<TVEXPageItemID, kStepRun> Refs{};
    int32_t Count = 0;
  };
  using TStepHint = TVEXBTreeHint<TVEXBTreeHintKind::Step, TStepMore>;
  // The path of a noted end of the same search, into Position; false where
  // none holds. Key: the search's short key, or its whole key where the
  // index has cut parts.
  bool TakeRangeEnd(int32_t SessionID, bool First, TVEXSearchCondition Condition,
                    int32_t FieldCount, const uint8_t* Key, int32_t KeySize, TVEXKeyPath& Position);
  void NoteRangeEnd(int32_t End, int32_t SessionID, bool First, TVEXSearchCondition Condition,
                    int32_t FieldCount, const uint8_t* Key, int32_t KeySize,
                    const TVEXKeyPath& Path);
  // Every change of the tree other than a delete drops every hint; a delete
  // drops the insert hints.
  void ForgetHints() {
    FInsertHint.Forget();
    FInsertLeaf.Forget();
    FDeleteHint.Forget();
    FRangeHint.Forget();
    FProbeHint.Forget();
    FStepHint.Forget();
    FHeldLeaf.reset();
  }
  // The table state the record manager holds now (0 without one), every
  // hint dropped first when the counters were loaded since the last ask.
  int32_t CurrentTableState();
  uint32_t FStateLoadsSeen = 0;

  std::unique_ptr<TVEXRecordKeyRef> FKeyRef;
  TVEXIndexRecordScanner* FScanner;
  TInsertHint FInsertHint;
  TInsertLeaf FInsertLeaf;
  // Unique checks since the insert's leaf last answered one (design note 1
  // of VEXBTreeRecordIndex.cpp: rows in no key order leave it unasked).
  uint32_t FInsertLeafMisses = 0;
  TDeleteHint FDeleteHint;
  TRangeHint FRangeHint;
  TProbeHint FProbeHint;
  TStepHint FStepHint;
  // The leaf of FInsertHint, still held, within a post's span (design note
  // at CanInsertRecord).
  std::optional<TVEXBTreePage> FHeldLeaf;
  // DeleteRecord's key, made afresh (zeroed first) by every call; only its
  // room outlives the call (design note there).
  std::vector<uint8_t> FDeleteKey;
};

}  // namespace vex
