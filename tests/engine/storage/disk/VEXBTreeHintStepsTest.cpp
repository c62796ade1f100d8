// The storage hints (storage/btree/VEXBTreeHint.h) across steps that change
// the tree behind the hint's owner: another connection's commit (its page
// splits and merges among them), a rollback of the owner's own changes, and
// the owner's changes of other kinds in between. Each case is a script of
// steps on one table through two connections; it runs once with every hint
// kind on and once with every kind off (the plain way), and both runs must
// read the same records in the same storage and key order after every step,
// with the B-trees and the table sound after every step.
//
// The rules of VEXBTreeHint.h overlap on purpose (a change behind a hint
// moves the counter, rewrites the leaf and reloads the counters), so a
// script shows a rule dropped from one place only where the others cannot
// stand in for it: the step marked Fresh checks that no hint noted before it
// is taken at all, which catches a load of the counters that drops nothing
// (rule 3) even where the leaf's check (rule 4) would have refused the leaf.
// The rules themselves, one code for every kind, are asked kind by kind in
// tests/engine/storage/btree/VEXBTreeHintRulesTest.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DiskTableFixture.h"
#include "storage/btree/VEXBTreeHint.h"
#include "storage/btree/VEXBTreeRecordIndex.h"
#include "storage/disk/VEXDiskRecordManager.h"
#include "support/FastPathTwin.h"

namespace vex {
namespace {

using testing::DiskCursor;
using testing::DiskSession;
using testing::DiskTableTest;

// One step: connection A (the hints' owner, whose hints the script builds)
// or B changes keys From, From + Stride, ... up to To (downwards when To <
// From). What: 'i' inserts (value = key), 'd' deletes, 'u' updates the
// value, 'r' estimates the range [From, To] of the primary index and then
// walks it (the range hint's note and its taker), with B's change Between
// the two when set. End: '-' each change commits alone; else the changes go
// into the transaction open (or a new one), which is then committed ('c'),
// rolled back ('x') or left open ('o'). Fresh: the step's first change
// must take no hint noted before the step (every one was dropped).
struct HintStep {
  char Who;
  char What;
  int32_t From;
  int32_t To;
  int32_t Stride;
  char End;
  bool Fresh = false;
};

struct HintStepsCase {
  const char* Name;
  std::vector<HintStep> Steps;
  // The kinds whose hint the hinted run must have taken. The add's note
  // never holds here: every insert of the table data reloads the table's
  // counters, which drops it (the record-page twin takes it).
  std::vector<TVEXBTreeHintKind> Takes;
};

using K = TVEXBTreeHintKind;

// Keys ascend (posts go to the last leaf, adds to the last record page);
// the other connection's commits land on the noted leaf, split the leaves
// and inner pages around it, merge them, or free room in record pages before
// the noted one; a rollback takes the noted leaf's entries back.
const std::vector<HintStepsCase> kHintStepsCases = {
    {"OtherCommitSplitsTheNotedLeaf",
     {{'A', 'i', 1000, 1300, 1, 'c'},
      {'B', 'i', 1301, 1340, 1, 'c'},
      {'A', 'i', 1341, 1500, 1, 'c'}},
     {K::Insert, K::InsertLeaf}},
    {"OtherCommitSplitsPagesAboveTheNotedLeaf",
     {{'A', 'i', 5000, 5200, 1, 'c'}, {'B', 'i', 1, 800, 1, 'c'}, {'A', 'i', 5201, 5400, 1, 'c'}},
     {K::Insert, K::InsertLeaf}},
    {"OtherCommitInsertsBetweenTheKeysOfTheNotedLeaf",
     {{'A', 'i', 0, 600, 2, 'c'}, {'B', 'i', 501, 599, 2, 'c'}, {'A', 'i', 1, 499, 2, 'c'}},
     {K::Insert, K::InsertLeaf}},
    {"OtherCommitFreesRoomBeforeTheNotedRecordPage",
     {{'A', 'i', 1, 600, 1, 'c'},
      {'B', 'd', 400, 480, 1, 'c'},
      {'A', 'i', 601, 700, 1, 'c'},
      {'B', 'd', 1, 100, 1, 'c'},
      {'A', 'i', 701, 900, 1, 'c'}},
     {K::Insert, K::InsertLeaf}},
    {"OtherCommitInTheRunOfDeletes",
     {{'A', 'i', 1, 800, 1, 'c'},
      {'A', 'd', 100, 200, 1, 'c'},
      {'B', 'd', 201, 220, 1, 'c'},
      {'A', 'd', 221, 300, 1, 'c'},
      {'B', 'i', 100, 220, 1, 'c'},
      {'A', 'd', 301, 400, 1, 'c'},
      {'B', 'd', 500, 600, 1, 'c'},
      {'A', 'd', 401, 499, 1, 'c'},
      {'A', 'd', 790, 610, -1, 'c'}},
     {K::Delete, K::Count}},
    {"OtherCommitMergesTheLeavesOfTheRunOfDeletes",
     {{'A', 'i', 1, 900, 1, 'c'},
      {'A', 'd', 300, 340, 1, 'c'},
      {'B', 'd', 341, 600, 1, 'c'},
      {'A', 'd', 601, 650, 1, 'c'},
      {'B', 'd', 2, 298, 2, 'c'},
      {'A', 'd', 651, 750, 1, 'c'}},
     {K::Delete, K::Count}},
    {"RollbackTakesTheNotedLeafBack",
     {{'A', 'i', 1, 500, 1, 'c'},
      {'A', 'i', 501, 560, 1, 'x'},
      {'A', 'i', 501, 530, 1, 'o'},
      {'A', 'd', 100, 200, 1, 'x'},
      {'A', 'd', 100, 150, 1, 'o'},
      {'A', 'i', 900, 950, 1, 'x'},
      {'A', 'i', 900, 920, 1, 'o'},
      {'A', 'd', 300, 380, 1, 'x'},
      {'A', 'i', 1000, 1100, 1, 'o'},
      {'A', 'd', 200, 260, 1, 'c'}},
     {K::Insert, K::InsertLeaf, K::Delete, K::Count}},
    {"OwnChangesOfOtherKindsBetweenTheNoteAndItsTaker",
     {{'A', 'i', 1, 500, 1, 'o'},
      {'A', 'u', 1, 500, 7, 'o'},
      {'A', 'i', 501, 600, 1, 'o'},
      {'A', 'd', 200, 300, 1, 'o'},
      {'A', 'u', 301, 400, 3, 'o'},
      {'A', 'i', 601, 650, 1, 'o'},
      {'A', 'd', 301, 400, 1, 'c'}},
     {K::Insert, K::InsertLeaf, K::Delete, K::Count}},
    // A rollback of a transaction's changes and as many committed by another
    // connection bring back the table state the rolled-back changes noted
    // their hints at; the pages behind those hints are not what they were
    // (rule 3: the loads of the counters drop them, whatever state they
    // bring). Each script lines the counters up for the kinds it names.
    {"RollbackAndOtherCommitsBringTheNotedStateBackForDeletes",
     {{'A', 'i', 0, 800, 2, 'c'},
      {'A', 'i', 201, 201, 1, 'o'},
      {'A', 'd', 200, 200, 1, 'x'},
      {'B', 'i', 1, 3, 2, 'c'},
      {'A', 'd', 202, 330, 2, 'c', true}},
     {K::Delete, K::Count}},
    {"RollbackAndAnOtherCommitBringTheNotedStateBackForInserts",
     {{'A', 'i', 0, 800, 2, 'c'},
      {'A', 'd', 200, 200, 1, 'o'},
      {'A', 'i', 201, 201, 1, 'x'},
      {'B', 'i', 1, 1, 1, 'c'},
      {'A', 'i', 203, 331, 2, 'c', true}},
     {K::Insert, K::InsertLeaf}},
    {"RollbackAndOtherCommitsBringTheNotedStateBackForAdds",
     {{'A', 'i', 0, 800, 2, 'c'},
      {'A', 'd', 200, 200, 1, 'o'},
      {'A', 'i', 201, 201, 1, 'x'},
      {'B', 'i', 1, 3, 2, 'c'},
      {'A', 'i', 203, 331, 2, 'c', true}},
     {K::Insert, K::InsertLeaf}},
    {"OtherCommitBetweenTheRangeEstimateAndItsWalk",
     {{'A', 'i', 1, 900, 1, 'c'},
      {'A', 'r', 300, 400, 0, '-'},
      {'A', 'r', 350, 450, 1, '-'},
      {'A', 'r', 100, 800, 2, '-'},
      {'A', 'r', 800, 890, 3, '-'},
      {'A', 'r', 10, 100, 4, '-'}},
     {K::Range}},
};

class BTreeHintSteps : public DiskTableTest, public ::testing::WithParamInterface<HintStepsCase> {
 protected:
  // What a run reads after every step: the keys in storage order, then in
  // key order, then the range walks.
  using Reads = std::vector<std::vector<int32_t>>;

  static TVEXBTreeRecordIndex& PrimaryIndex(TVEXDiskTableData& Table) {
    TVEXBaseIndexManager& indexes = *Table.IndexManager();
    TVEXIndex* index = indexes.FindOpenIndex(indexes.IndexDefs().GetDef(0)->ObjectID);
    return dynamic_cast<TVEXBTreeRecordIndex&>(*index);
  }

  // The keys in storage order.
  static std::vector<int32_t> StorageOrder(TVEXDiskTableData& Table,
                                           DiskCursor& Cursor) VEX_NO_THREAD_SAFETY_ANALYSIS {
    std::vector<int32_t> keys;
    TVEXLockGuard lock(Table.DatabaseLock());
    Cursor.FirstPosition = true;
    Cursor.LastPosition = false;
    while (Table.GetRecordBuffer(Cursor, grmNext) == grrOK) keys.push_back(KeyOf(Table, Cursor));
    return keys;
  }

  // The range estimate of [From, To] on A's primary index, then, after
  // Between (the other connection's change) and A's next read, the walk of
  // the same range: its keys, after the estimate.
  static std::vector<int32_t> EstimateThenWalk(
      TVEXDiskTableData& Table, DiskCursor& Cursor, int32_t From, int32_t To,
      const std::function<void()>& Between) VEX_NO_THREAD_SAFETY_ANALYSIS {
    SetRecord(Table, Cursor, From, 0);
    std::vector<uint8_t> low = Cursor.Buffer;
    SetRecord(Table, Cursor, To, 0);
    std::vector<uint8_t> high = Cursor.Buffer;
    TVEXScanSearchCondition lower{scGreaterEqual, low.data(), 0, 1};
    TVEXScanSearchCondition upper{scLowerEqual, high.data(), 0, 1};
    const int32_t session = Cursor.GetSessionID();
    std::vector<int32_t> read;
    {
      TVEXLockGuard lock(Table.DatabaseLock());
      read.push_back(static_cast<int32_t>(
          PrimaryIndex(Table).GetApproxRangeRecordCount(session, 1000000, &lower, &upper)));
    }
    Between();
    // A's read of the table: the counters the other's commit left.
    Count(Table, Cursor);
    TVEXLockGuard lock(Table.DatabaseLock());
    TVEXDiskRecordManager& records = *Table.DiskRecordManager();
    PrimaryIndex(Table).VisitRangeRuns(
        session, true, &lower, &upper, nullptr, [&](const TVEXPageItemID* ids, int32_t count) {
          for (int32_t i = 0; i < count; ++i) {
            TVEXNavigationInfo nav;
            nav.RecordBuffer = Cursor.Buffer.data();
            nav.RecordID = ids[i];
            nav.GetRecordMode = grmCurrent;
            records.GetRecordBuffer(session, nav);
            read.push_back(nav.GetRecordResult == grrOK ? KeyOf(Table, Cursor) : -1);
          }
          return true;
        });
    return read;
  }

  // A new record (value = key) as a cursor posts it: the unique check of
  // the primary key, then the insert.
  static bool Post(TVEXDiskTableData& Table, DiskCursor& Cursor,
                   int32_t Key) VEX_NO_THREAD_SAFETY_ANALYSIS {
    SetRecord(Table, Cursor, Key, Key);
    {
      TVEXLockGuard lock(Table.DatabaseLock());
      const int32_t pk = Table.IndexManager()->IndexDefs().GetDef(0)->ObjectID;
      if (Table.IsUniqueConstraintFailed(Cursor.GetSessionID(), pk, Cursor.Buffer.data(), nullptr,
                                         true, TVEXPageItemID{-1, 0}))
        return false;
    }
    return Insert(Table, Cursor, Key, Key);
  }

  // Runs the script on a new file; every read into Out.
  void Run(const HintStepsCase& Case, const std::string& Name,
           Reads& Out) VEX_NO_THREAD_SAFETY_ANALYSIS {
    auto a = NewDatabase(Name);
    a->SetPageSize(512);
    a->CreateDatabase();
    auto b = NewDatabase(Name);
    DiskSession sa(*a, true), sb(*b, true);
    sa.SetConnected(true);
    sb.SetConnected(true);
    CreateTable(*a, sa, "T", false);
    DiskCursor ca(sa, "T"), cb(sb, "T");
    TVEXDiskTableData& ta = Open(*a, ca);
    TVEXDiskTableData& tb = Open(*b, cb);
    for (size_t s = 0; s < Case.Steps.size(); ++s) {
      const HintStep& step = Case.Steps[s];
      SCOPED_TRACE("step " + std::to_string(s));
      DiskSession& session = step.Who == 'A' ? sa : sb;
      TVEXDiskTableData& table = step.Who == 'A' ? ta : tb;
      DiskCursor& cursor = step.Who == 'A' ? ca : cb;
      const int32_t stride = step.Stride == 0 ? 1 : step.Stride;
      const auto each = [&](const std::function<void(int32_t)>& Do) {
        if (step.From <= step.To) {
          for (int32_t key = step.From; key <= step.To; key += std::abs(stride)) Do(key);
        } else {
          for (int32_t key = step.From; key >= step.To; key -= std::abs(stride)) Do(key);
        }
      };
      if (step.What == 'r') {
        // Stride picks what B commits between the estimate and the walk:
        // nothing (0), keys past the table's end (1), the range's middle
        // deleted (2), a run of keys splitting the leaves and inner pages
        // after the range (3), all but the range's ends deleted, merging
        // its leaves (4).
        const auto between = [&] {
          const int32_t mid = (step.From + step.To) / 2;
          switch (step.Stride) {
            case 1:
              for (int32_t k = 0; k < 30; ++k) Post(tb, cb, 100000 + mid * 10 + k);
              break;
            case 2:
              for (int32_t k = mid - 40; k < mid + 40; ++k) Delete(tb, cb, k);
              break;
            case 3:
              sb.StartTransaction();
              for (int32_t k = 5000; k < 5400; ++k) Post(tb, cb, k);
              sb.Commit(false);
              break;
            case 4:
              sb.StartTransaction();
              for (int32_t k = step.From + 1; k < step.To; ++k) Delete(tb, cb, k);
              sb.Commit(false);
              break;
            default:
              break;
          }
        };
        Out.push_back(EstimateThenWalk(ta, ca, step.From, step.To, between));
      } else {
        if (step.End != '-' && !session.InTransaction()) session.StartTransaction();
        // The times each kind's hint was taken so far (the hinted run counts).
        const auto takes = [] {
          std::vector<int64_t> taken;
          for (int k = 0; k < TVEXBTreeHints::kKinds; ++k)
            taken.push_back(TVEXBTreeHints::PathOf(static_cast<TVEXBTreeHintKind>(k)).Taken());
          return taken;
        };
        const std::vector<int64_t> before = takes();
        bool first = true;
        each([&](int32_t key) {
          switch (step.What) {
            case 'i':
              EXPECT_TRUE(Post(table, cursor, key)) << key;
              break;
            case 'd':
              EXPECT_TRUE(Delete(table, cursor, key)) << key;
              break;
            default:
              EXPECT_TRUE(Update(table, cursor, key, -key)) << key;
              break;
          }
          if (first && step.Fresh) {
            // A post's insert takes the note its own check has just made.
            std::vector<int64_t> now = takes();
            if (step.What == 'i')
              now[static_cast<size_t>(K::Insert)] = before[static_cast<size_t>(K::Insert)];
            EXPECT_EQ(now, before) << "a hint noted before the step was taken";
          }
          first = false;
        });
        if (step.End == 'c') session.Commit(false);
        if (step.End == 'x') session.Rollback();
      }
      if (HasFailure()) return;
      // What each connection reads, and the trees behind it (B's reads wait
      // for A's transaction to end).
      const bool both = !sa.InTransaction();
      for (auto [table, cursor] : {std::pair{&ta, &ca}, std::pair{&tb, &cb}}) {
        if (table == &tb && !both) break;
        Out.push_back(StorageOrder(*table, *cursor));
        Out.push_back(IndexKeys(*table, *cursor));
        EXPECT_EQ(Count(*table, *cursor), static_cast<int64_t>(Out.back().size()));
        TVEXLockGuard lock(table->DatabaseLock());
        const int32_t session = cursor->GetSessionID();
        EXPECT_NO_THROW(PrimaryIndex(*table).CheckIntegrity(session));
        EXPECT_NO_THROW(table->DiskRecordManager()->RecordPageIndex().CheckIntegrity(session));
        EXPECT_NO_THROW(table->DiskRecordManager()->ValidateRecordPageIndex(session));
      }
      if (both) {
        EXPECT_EQ(Out[Out.size() - 4], Out[Out.size() - 2]) << "A and B read apart";
      }
      if (HasFailure()) return;
    }
    Close(*a, ta, ca);
    Close(*b, tb, cb);
    sa.SetConnected(false);
    sb.SetConnected(false);
  }
};

TEST_P(BTreeHintSteps, TheHintsReadWhatThePlainWayReads) {
  const HintStepsCase& c = GetParam();
  Reads hinted;
  Reads plain;
  {
    std::vector<std::unique_ptr<rtl::FastPathScope>> on;
    for (int k = 0; k < TVEXBTreeHints::kKinds; ++k)
      on.push_back(std::make_unique<rtl::FastPathScope>(
          TVEXBTreeHints::PathOf(static_cast<TVEXBTreeHintKind>(k)), true));
    Run(c, "hinted.vex", hinted);
    for (const TVEXBTreeHintKind kind : c.Takes)
      EXPECT_TRUE(testsupport::Took(*on[static_cast<size_t>(kind)]));
  }
  if (HasFailure()) return;
  {
    std::vector<std::unique_ptr<rtl::FastPathScope>> off;
    for (int k = 0; k < TVEXBTreeHints::kKinds; ++k)
      off.push_back(std::make_unique<rtl::FastPathScope>(
          TVEXBTreeHints::PathOf(static_cast<TVEXBTreeHintKind>(k)), false));
    Run(c, "plain.vex", plain);
  }
  if (HasFailure()) return;
  ASSERT_EQ(hinted.size(), plain.size());
  for (size_t i = 0; i < hinted.size(); ++i) EXPECT_EQ(hinted[i], plain[i]) << "read " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, BTreeHintSteps, ::testing::ValuesIn(kHintStepsCases),
                         [](const ::testing::TestParamInfo<HintStepsCase>& Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace
}  // namespace vex
