// Remembered positions in the storage B-trees: what one operation noted
// about the leaf it worked on, so that the next operation of its kind starts
// at that leaf instead of descending from the root. Every such remembered
// position of the storage layer is a TVEXBTreeHint:
//   - kind Insert     TVEXBTreeRecordIndex: the leaf a unique check found
//                     free of its key, for the insert of the same record;
//   - kind InsertLeaf the same index: the leaf the last insert went to, for
//                     the next unique check;
//   - kind Delete     the same index: the leaf the last delete took an entry
//                     from, for the next delete;
//   - kind Count      TVEXBTreePageIndex: the leaf entry whose count the last
//                     subtract lowered in place, for the next one (of that
//                     page, or of a page whose entry stands a few on);
//   - kind Add        TVEXDiskRecordManager: the record page the last add
//                     found room on, for the next add;
//   - kind Range      TVEXBTreeRecordIndex: the two ends a range estimate
//                     descended to, for the walk of the same range;
//   - kind Probe      the same index: the leaf the last look-up of a key's
//                     first entry ended in, with its first and last keys,
//                     for the next look-up;
//   - kind Step       the same index: the references of the entries a step
//                     along the index met in its leaf and the next ones
//                     that way, for the steps after it (no leaf check by
//                     rule 4: the design note at its use says why).
// The design note at each use says why the operation it spares gives the
// same result; this header holds what they share.
//
// What a hint remembers: the session it was noted in, its owner's change
// counter (the table state) as the noting operation left it, the leaf
// (page number, entry count, change stamp), a place in the leaf (an entry
// number or an insert position; -1 when not known), and what its kind needs
// besides (More: the inner levels of a descent, a key, a page number).
//
// The rule that ends a hint (one code for every kind):
//   1. It is taken only in the session that noted it.
//   2. It is taken only while the owner's change counter is the noted one
//      plus the changes the taker knows of (Holds / Take: Changes, 0 when
//      nothing may have happened since, 1 when the taker's own post or
//      delete moved it once). Any other counter means a change the hint did
//      not see.
//   3. Every other change through the owner, and every reload of its
//      counters from the store that moved them (another connection's
//      change, a rollback), drops it (Forget; the index's hints at their
//      next ask of the table state, which counts those loads: a rollback
//      and another connection's commits can bring back the very state a
//      hint was noted at, over rewritten pages); so does making, emptying, dropping or opening the
//      tree. Take spends it: one note serves one operation. The insert's
//      leaf alone is asked without being spent (Holds), by every unique
//      check until the next change, and so are the range's ends, by every
//      descent of the same search until the next estimate or change, and
//      the probe's leaf, by every look-up until the next change.
//   4. Its leaf is used only while still as noted (LeafAsNoted: a leaf with
//      the entry count and change stamp noted), so no entry moved and no
//      other connection rewrote it; the range hint keeps a leaf per end and
//      asks the one of the end it serves. The add note instead asks the page
//      index whether its search would still find that page
//      (TVEXBTreePageIndex::LeafStillFindingPageAt).
//   5. A kind switched off (its fast path in the registry, fastpath::HintInsert
//      and the others of foundation/VEXFastPaths.h, TVEXBTreeHints::PathOf)
//      is never taken, so the same operations run along the plain path (the
//      twin fixture of tests/engine/storage/disk/VEXBTreeHintTwinTest.cpp
//      runs every kind both ways).
//
// Cost: a hint is plain fields in its owner, tested inline: no allocation
// (More's vectors keep their capacity), no virtual call.
//
// Threads: a hint belongs to its owner, used under the database lock the
// owner's operations require. The switches are process-wide and atomic; only
// tests and the start-up set them, while no other thread works on a tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/VEXFastPaths.h"
#include "storage/btree/VEXBTree.h"

namespace vex {

enum class TVEXBTreeHintKind : uint8_t {
  Insert,
  InsertLeaf,
  Delete,
  Count,
  Add,
  Range,
  Probe,
  Step
};

// Rule 5: each kind is a fast path of the registry; counted there, the
// times a hint of the kind held (by rules 1 and 2) tell a twin test that its
// operations took the hint at all. Untouched, the switch costs a hint that
// holds one load of a byte.
class TVEXBTreeHints {
 public:
  static constexpr int kKinds = 8;
  static rtl::FastPath& PathOf(TVEXBTreeHintKind Kind) {
    switch (Kind) {
      case TVEXBTreeHintKind::Insert:
        return fastpath::HintInsert;
      case TVEXBTreeHintKind::InsertLeaf:
        return fastpath::HintInsertLeaf;
      case TVEXBTreeHintKind::Delete:
        return fastpath::HintDelete;
      case TVEXBTreeHintKind::Count:
        return fastpath::HintCount;
      case TVEXBTreeHintKind::Add:
        return fastpath::HintAdd;
      case TVEXBTreeHintKind::Range:
        return fastpath::HintRange;
      case TVEXBTreeHintKind::Probe:
        return fastpath::HintProbe;
      case TVEXBTreeHintKind::Step:
        break;
    }
    return fastpath::HintStep;
  }
  // Whether a hint of Kind that holds by rules 1 and 2 may be taken.
  static bool Admits(TVEXBTreeHintKind Kind) { return PathOf(Kind).Take(); }
};

struct TVEXNoHintMore {};

template <TVEXBTreeHintKind Kind, typename TMore = TVEXNoHintMore>
class TVEXBTreeHint {
 public:
  static constexpr TVEXBTreeHintKind kKind = Kind;

  // What the kind remembers besides; meaningful only while the hint holds,
  // and after a Take until the next Note.
  TMore More{};

  // Takes a note. LeafPageNo -1: no leaf of its own (rule 4's second way).
  void Note(int32_t SessionID, int32_t State, int32_t LeafPageNo = -1, int32_t EntryCount = 0,
            int32_t LeafStamp = 0, int32_t Place = -1) {
    FSessionID = SessionID;
    FState = State;
    FLeafPageNo = LeafPageNo;
    FEntryCount = EntryCount;
    FLeafStamp = LeafStamp;
    FPlace = Place;
    FValid = true;
  }
  void Forget() { FValid = false; }
  // Rule 2 in a run of changes that leaves the owner's counter standing
  // (TVEXBTreeRecordIndex::DeleteRecordOfRun): the note is put one state
  // back, so that the next taker's one change counts as the one made.
  void BackOneState() { FState = static_cast<int32_t>(static_cast<uint32_t>(FState) - 1); }

  // Rules 1, 2 and 5: the hint holds for SessionID with the owner's counter
  // at State, Changes changes after the note.
  bool Holds(int32_t SessionID, int32_t State, int32_t Changes) const {
    return FValid && FSessionID == SessionID &&
           static_cast<uint32_t>(FState) + static_cast<uint32_t>(Changes) ==
               static_cast<uint32_t>(State) &&
           TVEXBTreeHints::Admits(Kind);
  }
  // Holds, and the hint is spent either way (rule 3).
  bool Take(int32_t SessionID, int32_t State, int32_t Changes) {
    const bool holds = Holds(SessionID, State, Changes);
    FValid = false;
    return holds;
  }
  // Rule 4, on the page fetched at LeafPageNo().
  bool LeafAsNoted(const TVEXBTreePage& Leaf) const {
    return Leaf.IsLeafAsNoted(FEntryCount, FLeafStamp);
  }

  int32_t LeafPageNo() const { return FLeafPageNo; }
  int32_t Place() const { return FPlace; }

 private:
  bool FValid = false;
  int32_t FSessionID = -1;
  int32_t FState = 0;
  int32_t FLeafPageNo = -1;
  int32_t FEntryCount = 0;
  int32_t FLeafStamp = 0;
  int32_t FPlace = -1;
};

}  // namespace vex
