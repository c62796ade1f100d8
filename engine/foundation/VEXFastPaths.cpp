/*
 * Defines the engine's fast paths, each an rtl::FastPath holding its name, the design note that
 * argues it gives what the plain way gives, and the twin test that checks it, and keeps one
 * process-wide list of them that loaded libraries may extend. At start-up the environment drives
 * the list: ApplyFastPathsVariable may turn every path off, and StartFastPathRecord sets the
 * listed paths noting and stores the record's folder and run name. WriteFastPathRecord later
 * appends one line for the run and one per path taken or declined to a per-process file, then
 * turns noting off and empties the record, so only a started record writes.
 */
#include "foundation/VEXFastPaths.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/Fields.h"
#include "rtl/FreshMemory.h"
#include "text/Text.h"

namespace vex {

namespace fastpath {

// Each: its name, the design note that shows it gives what the plain way
// gives, and its twin test.
constinit rtl::FastPath WideCrcFold{"WideCrcFold", "design note 1 of VEXStream.cpp",
                                    "UpdateCrc32.TheWideFoldAgreesWithTheNarrowOne"};
// constinit makes each path a constant-initialised object, so code in another translation unit
// that asks a path during its own static initialisation finds it already built.
constinit rtl::FastPath RijndaelHardware{
    "RijndaelHardware", "design note 1 of VEXCipherRijndael.cpp",
    "CipherLibrary.RijndaelTablesAndProcessorInstructionsAgree"};
constinit rtl::FastPath PageBuffersInChunks{
    "PageBuffersInChunks", "design note 1 of VEXMemory.h",
    "VEXMemoryManagerTest.PageBuffersFromChunksAreTheHeapsBlocks"};
constinit rtl::FastPath KeptBlocks{"KeptBlocks", "design note 2 of VEXMemory.h",
                                   "VEXMemoryManagerTest.KeptBlocksAreTheHeapsBlocks"};

constinit rtl::FastPath RecordBitsInRuns{
    "RecordBitsInRuns", "design note 8 of VEXRecordBitmap.h",
    "RecordBitmapTest.SearchesOfFewBitsAndOfManyFindWhatASetOfTheBitsHas"};
constinit rtl::FastPath FewBitsWithoutArray{
    "FewBitsWithoutArray", "design note 9 of VEXRecordBitmap.h",
    "RecordBitmapTest.FewBitsAnswerFromTheListAsFromTheBitArray"};
constinit rtl::FastPath KeptConditionsMoved{
    "KeptConditionsMoved", "design note 5 of VEXScanConditions.h",
    "ScanConditionsTest.MovingTheKeptConditionsLeavesWhatCopyingThemLeaves"};
constinit rtl::FastPath OwnSavesKeptInPeriod{
    "OwnSavesKeptInPeriod", "design note 16 of VEXDiskTableData.h",
    "DataSet.ReadsAfterOwnPostsInALockPeriodSeeWhatLoadingAgainGives"};
constinit rtl::FastPath PostChecksInWorkFrame{
    "PostChecksInWorkFrame", "design note 17 of VEXDiskTableData.h",
    "DataSet.UniqueChecksOfPostsInALockPeriodAnswerAsRevalidatingEveryPage"};
// DeleteInKeyOrder, PlainKeySort and RunsByLeaf name the same twin test, so that one test, run
// with the paths on and off, stands for all three.
constinit rtl::FastPath DeleteInKeyOrder{
    "DeleteInKeyOrder", "design note 2 of VEXDiskTableDataDelete.cpp",
    "DeleteInKeyOrder.RandomDeletesOfShuffledRowsAsThePageOrderLeavesThem"};
constinit rtl::FastPath PlainKeySort{
    "PlainKeySort", "design note 6 of VEXDiskTableDataDelete.cpp",
    "DeleteInKeyOrder.RandomDeletesOfShuffledRowsAsThePageOrderLeavesThem"};
constinit rtl::FastPath RunsByLeaf{
    "RunsByLeaf", "design note 5 of VEXBTreeRecordIndex.cpp",
    "DeleteInKeyOrder.RandomDeletesOfShuffledRowsAsThePageOrderLeavesThem"};
// ViewBitBeforeRead and CountedViewWalk share their twin test with PreservedSideWhere and
// ProbeSideByEstimate further down.
constinit rtl::FastPath ViewBitBeforeRead{"ViewBitBeforeRead",
                                          "design note 7 of VEXTableNavigation.cpp",
                                          "RangeJoins.RangedJoinsGiveTheRowsOfThePlainPlans"};
constinit rtl::FastPath CountedViewWalk{"CountedViewWalk", "design note 11 of VEXTableSearch.cpp",
                                        "RangeJoins.RangedJoinsGiveTheRowsOfThePlainPlans"};
constinit rtl::FastPath WholeFileInOneHold{
    "WholeFileInOneHold", "design note 1 of VEXInternalFiles.cpp",
    "InternalFileTest.AWholeFileReadInOneHoldGivesTheSizesAndBytesOfThePlainRead"};
constinit rtl::FastPath CommitPairsReleasedTogether{
    "CommitPairsReleasedTogether", "design note 1 of VEXTableLocks.cpp",
    "TableLocksTest.TheEndOfATransactionReleasesEachTablesPairAsOneByOneReleasesDo"};
// The note field is free text; here it names two notes of one file.
constinit rtl::FastPath DirectCommitIO{
    "DirectCommitIO", "design notes 2 and 4 of VEXDiskPageManagerCommit.cpp",
    "CrashMarkerTest.DirectCommitIOLeavesTheJournalAndFileOfTheCopyingWay"};
constinit rtl::FastPath KeptCommitImages{
    "KeptCommitImages", "design note 6 of VEXDiskPageManager.h",
    "KeptImagesTest.CommitsJournalTheOldImagesTheFileHeldAsReadingThemDoes"};
constinit rtl::FastPath CommitCheckInView{
    "CommitCheckInView", "design note 7 of VEXDiskPageManager.h",
    "CommitCheckInView.LockPeriodsFindWhatReadingTheHeaderFindsWhileAnotherConnectionCommits"};
constinit rtl::FastPath ReadIntoUnfilledBuffers{
    "ReadIntoUnfilledBuffers", "design note 1 of VEXDiskPageManagerReads.cpp",
    "DiskPageManagerTest.ReadsIntoUnfilledBuffersGiveTheFilledBuffersBytes"};
constinit rtl::FastPath AddedPagesStamped{"AddedPagesStamped",
                                          "design note 3 of VEXDiskPageManager.h",
                                          "DataSet.PagesAddedByOwnCommitsReadAsRevalidatedOnes"};
constinit rtl::FastPath ScanReadAhead{
    "ScanReadAhead", "design note 18 of VEXDiskTableData.h",
    "DataSetMultiProcess.MultiUserScanStepsReadWhatReadFramesReadWhileAnotherProcessWrites"};
constinit rtl::FastPath ReadsWithoutLock{
    "ReadsWithoutLock", "design note 19 of VEXDiskTableData.h",
    "DataSetMultiProcess.ReadsWithoutTheLockAnswerAsReadFramesWhileAnotherProcessWrites"};
constinit rtl::FastPath LargeBLOBsInMemory{"LargeBLOBsInMemory", "design note 6 of VEXTempEngine.h",
                                           "QueryRoad.AResultsBlobsOutliveChangesOfTheirRows"};
constinit rtl::FastPath KeepBLOBBlock{
    "KeepBLOBBlock", "design note 7 of VEXTempEngine.h",
    "QueryRoad.APreparedQueryShowsTheSameBlobsInAKeptBlockAsInANewStream"};
// The B-tree hints: the rules of VEXBTreeHint.h and the design note at each
// use; one twin fixture runs every kind both ways.
constinit rtl::FastPath HintInsert{"HintInsert", "design note 1 of VEXBTreeRecordIndex.cpp",
                                   "BTreeHintTwin/Insert, BTreeHintTwin/InsertCutKey"};
// HintInsertLeaf shares HintInsert's design note but has its own case in the hint fixture.
constinit rtl::FastPath HintInsertLeaf{"HintInsertLeaf", "design note 1 of VEXBTreeRecordIndex.cpp",
                                       "BTreeHintTwin/InsertLeaf"};
constinit rtl::FastPath HintDelete{"HintDelete", "design note 3 of VEXBTreeRecordIndex.cpp",
                                   "BTreeHintTwin/Delete"};
constinit rtl::FastPath HintCount{"HintCount", "design note 1 of VEXBTreePageIndex.cpp",
                                  "BTreeHintTwin/Count"};
constinit rtl::FastPath HintAdd{"HintAdd", "design note 7 of VEXDiskRecordManager.h",
                                "BTreeHintTwin/Add"};
constinit rtl::FastPath HintRange{"HintRange", "design note 2 of VEXBTreeRecordIndex.cpp",
                                  "BTreeHintTwin/Range"};
constinit rtl::FastPath HintProbe{"HintProbe", "design note 7 of VEXBTreeRecordIndex.cpp",
                                  "BTreeHintTwin/Probe"};
// HintStep names two tests separated by a comma, and HintInsert names two cases of the fixture:
// the test field is free text that may list several.
constinit rtl::FastPath HintStep{
    "HintStep", "design note 10 of VEXBTreeRecordIndex.cpp",
    "BTreeHintTwin/Step, IndexSteps.WalksWithChangesBetweenStepsMeetTheRowsOfThePlainSteps"};

constinit rtl::FastPath UniqueKeyOneDescent{"UniqueKeyOneDescent",
                                            "design note 1 of VEXBTreeRecordIndex.h",
                                            "Select.LookUpsOfAUniqueKeyFindTheRowsOfTheRangeWalk"};

constinit rtl::FastPath HeldLeafFirst{"HeldLeafFirst", "design note 3 of VEXBTree.h",
                                      "RecordIndex.LeafGuessesFindWhatHalvingsFind and "
                                      "SmallPageRecordIndex.HeldLeavesFindTheTextKeysDescentsFind"};
// LeafNumberGuess's test is also the first of HeldLeafFirst's two, which are joined by "and"
// rather than a comma.
constinit rtl::FastPath LeafNumberGuess{"LeafNumberGuess", "design note 2 of VEXBTree.h",
                                        "RecordIndex.LeafGuessesFindWhatHalvingsFind"};

constinit rtl::FastPath CutKeyInOnePass{"CutKeyInOnePass", "design note 1 of VEXBTreeKeys.cpp",
                                        "RecordKeys.CutTextsOrderAndDecideAsInTwoPasses"};
constinit rtl::FastPath PrefixNumberOrder{
    "PrefixNumberOrder", "design note 2 of VEXBTreeKeys.cpp",
    "SmallPageRecordIndex.PlainNumberKeysOrderAsTheGeneralComparisonDoes"};
constinit rtl::FastPath StoredKeyOrder{
    "StoredKeyOrder", "design note 3 of VEXBTreeKeys.cpp",
    "MidPageRecordIndex.KeysDecidedByTheirBytesOrderAsTheGeneralWayDoes"};

constinit rtl::FastPath ConditionsInPlace{
    "ConditionsInPlace", "design note 9 of VEXTableSearch.cpp",
    "WideTable.ScansTestingRecordsInPlaceFindWhatScansOfCopiesFind"};

// RecordTests and BetweenRecordTests name the same WideTable test.
constinit rtl::FastPath RecordTests{"RecordTests", "design note 10 of VEXTableSearch.cpp",
                                    "WideTable.RecordTestsPassTheRecordsTheFilterTreesPass"};

constinit rtl::FastPath NamesCheckedAtOnce{
    "NamesCheckedAtOnce", "design note 2 of VEXMetaDefCollections.h",
    "VEXMetaObjectDefsTest.AssignChecksTheNamesAtOnceAsOneByOne"};
constinit rtl::FastPath DistinctKeysSortedWhole{
    "DistinctKeysSortedWhole", "design note 6 of VEXBTreeRecordIndex.cpp",
    "ResultIndexSort.EntriesSortedWholeBuildTheTreeOfTheGroupedSort"};
constinit rtl::FastPath NumberKeysByBytes{
    "NumberKeysByBytes", "design note 8 of VEXBTreeRecordIndex.cpp",
    "NumberKeySort.NumberKeysSortedByTheirBytesBuildTheTreeOfTheComparisons"};
// AppendsToLastLeaf shares the test of NumberKeysByBytes, though it cites a different note.
constinit rtl::FastPath AppendsToLastLeaf{
    "AppendsToLastLeaf", "design note 9 of VEXBTreeRecordIndex.cpp",
    "NumberKeySort.NumberKeysSortedByTheirBytesBuildTheTreeOfTheComparisons"};

constinit rtl::FastPath PiecewiseBlobCopy{
    "PiecewiseBlobCopy", "design note 9 of VEXLocalCursor.h",
    "QueryRoad.ABlobReadsTheSameByThePiecewiseAndThePlainCopy"};
constinit rtl::FastPath AppendsByViewWalk{"AppendsByViewWalk", "design note 11 of VEXLocalCursor.h",
                                          "ViewWalkAppend.RowsCopiedByTheWalkAreTheRowsOfTheSteps"};

constinit rtl::FastPath BatchedProbes{"BatchedProbes", "design note 12 of VEXAOTableDataset.h",
                                      "Joins.BatchedLookUpsGiveTheRowsAndOrderOfOneLookUpPerRow"};
constinit rtl::FastPath PreservedSideWhere{"PreservedSideWhere", "design note 7 of VEXSQLSelect.h",
                                           "RangeJoins.RangedJoinsGiveTheRowsOfThePlainPlans"};
constinit rtl::FastPath ProbeSideByEstimate{"ProbeSideByEstimate", "design note 11 of VEXAOJoin.h",
                                            "RangeJoins.RangedJoinsGiveTheRowsOfThePlainPlans"};
constinit rtl::FastPath RowsFromProbeReads{
    "RowsFromProbeReads", "design note 13 of VEXAOTableDataset.h",
    "Select.TextKeyJoinsGiveTheSameRowsWhenTheLookUpsReadServesTheRow"};
constinit rtl::FastPath ProbeRowsInPageOrder{
    "ProbeRowsInPageOrder", "design note 14 of VEXAOTableDataset.h",
    "Select.JoinRowsReadInPageOrderAreTheRowsEachLookUpReadsAlone"};
constinit rtl::FastPath ProbeKeyFromValues{"ProbeKeyFromValues",
                                           "design note 17 of VEXAOTableDataset.h",
                                           "Joins.KeysToldByTheirValuesFindTheRowsOfKeyRecords"};
constinit rtl::FastPath KeptPlainTree{
    "KeptPlainTree", "design note 7 of VEXSQLCursorCommand.h",
    "PreparedSelect.APlainSelectRunAgainOnItsTreeShowsWhatABuildShows"};
constinit rtl::FastPath BetweenRecordTests{"BetweenRecordTests", "design note 6 of VEXExpression.h",
                                           "WideTable.RecordTestsPassTheRecordsTheFilterTreesPass"};
constinit rtl::FastPath PrefixRangeForLike{"PrefixRangeForLike", "design note 7 of VEXExpression.h",
                                           "IndexOrder.LikePrefixRangesGiveThePlainRows"};
constinit rtl::FastPath TopFromIndexOrder{
    "TopFromIndexOrder", "design note 12 of VEXRelationalAlgebra.h",
    "IndexOrder.TopOverAnIndexsLeadingColumnsGivesThePlainRows"};
// TopRowsInResultOrder, TopRowsTakenOver, TopResultKept and TopRowsFromIndexRead all name one
// IndexOrder test, each with its own design note.
constinit rtl::FastPath TopRowsInResultOrder{"TopRowsInResultOrder",
                                             "design note 13 of VEXRelationalAlgebra.h",
                                             "IndexOrder.TopRowsPutInTheirOrderShowThePlainRows"};
constinit rtl::FastPath TopRowsTakenOver{"TopRowsTakenOver",
                                         "design note 14 of VEXRelationalAlgebra.h",
                                         "IndexOrder.TopRowsPutInTheirOrderShowThePlainRows"};
constinit rtl::FastPath TopResultKept{"TopResultKept", "design note 15 of VEXRelationalAlgebra.h",
                                      "IndexOrder.TopRowsPutInTheirOrderShowThePlainRows"};
constinit rtl::FastPath TopRowsFromIndexRead{"TopRowsFromIndexRead",
                                             "design note 16 of VEXRelationalAlgebra.h",
                                             "IndexOrder.TopRowsPutInTheirOrderShowThePlainRows"};
constinit rtl::FastPath TopPlanKept{"TopPlanKept", "design note 17 of VEXRelationalAlgebra.h",
                                    "PreparedSelect.ATopOverAnIndexRunAgainShowsWhatABuildShows"};
constinit rtl::FastPath DistinctValuesByBytes{
    "DistinctValuesByBytes", "design note 7 of VEXExprAggregate.h",
    "DistinctCount.ValuesToldByTheirBytesCountAsTheOrderedSetCounts"};
// SubqueryTreeKept, ExistsByLookUp and ExistsFromIndexEntry share the CorrelatedSubquery test.
constinit rtl::FastPath SubqueryTreeKept{"SubqueryTreeKept", "design note 9 of VEXExprSubquery.h",
                                         "CorrelatedSubquery.AKeptTreeAnswersAsAFreshPlanDoes"};
constinit rtl::FastPath ExistsByLookUp{"ExistsByLookUp", "design note 10 of VEXExprSubquery.h",
                                       "CorrelatedSubquery.AKeptTreeAnswersAsAFreshPlanDoes"};
constinit rtl::FastPath ExistsFromIndexEntry{"ExistsFromIndexEntry",
                                             "design note 11 of VEXExprSubquery.h",
                                             "CorrelatedSubquery.AKeptTreeAnswersAsAFreshPlanDoes"};

}  // namespace fastpath

namespace {

// The fixed list holds each path defined above once, grouped by layer, behind four platform paths
// of the text, db and rtl namespaces. Its order, not the order of definition (here LeafNumberGuess
// comes before HeldLeafFirst), is the order that FastPaths gives and that the record writes.
// RemoveFastPaths looks paths up here so that none of these is ever removed.
constinit const std::array kEvery{
    // platform
    &text::fastpath::AsciiOrder,
    &db::fastpath::CopiesHeldBytes,
    &rtl::fastpath::PrepareToFill,
    &rtl::fastpath::KeepTextBlocks,
    // foundation
    &fastpath::WideCrcFold,
    &fastpath::RijndaelHardware,
    &fastpath::PageBuffersInChunks,
    &fastpath::KeptBlocks,
    // storage
    &fastpath::RecordBitsInRuns,
    &fastpath::FewBitsWithoutArray,
    &fastpath::KeptConditionsMoved,
    &fastpath::OwnSavesKeptInPeriod,
    &fastpath::PostChecksInWorkFrame,
    &fastpath::DeleteInKeyOrder,
    &fastpath::PlainKeySort,
    &fastpath::RunsByLeaf,
    &fastpath::ViewBitBeforeRead,
    &fastpath::CountedViewWalk,
    &fastpath::WholeFileInOneHold,
    &fastpath::CommitPairsReleasedTogether,
    &fastpath::DirectCommitIO,
    &fastpath::KeptCommitImages,
    &fastpath::CommitCheckInView,
    &fastpath::ReadIntoUnfilledBuffers,
    &fastpath::AddedPagesStamped,
    &fastpath::ScanReadAhead,
    &fastpath::ReadsWithoutLock,
    &fastpath::LargeBLOBsInMemory,
    &fastpath::KeepBLOBBlock,
    &fastpath::HintInsert,
    &fastpath::HintInsertLeaf,
    &fastpath::HintDelete,
    &fastpath::HintCount,
    &fastpath::HintAdd,
    &fastpath::HintRange,
    &fastpath::HintProbe,
    &fastpath::HintStep,
    &fastpath::UniqueKeyOneDescent,
    &fastpath::LeafNumberGuess,
    &fastpath::HeldLeafFirst,
    &fastpath::CutKeyInOnePass,
    &fastpath::PrefixNumberOrder,
    &fastpath::StoredKeyOrder,
    &fastpath::ConditionsInPlace,
    &fastpath::RecordTests,
    &fastpath::NamesCheckedAtOnce,
    &fastpath::DistinctKeysSortedWhole,
    &fastpath::NumberKeysByBytes,
    &fastpath::AppendsToLastLeaf,
    // components
    &fastpath::PiecewiseBlobCopy,
    &fastpath::AppendsByViewWalk,
    // sql
    &fastpath::BatchedProbes,
    &fastpath::PreservedSideWhere,
    &fastpath::ProbeSideByEstimate,
    &fastpath::RowsFromProbeReads,
    &fastpath::ProbeRowsInPageOrder,
    &fastpath::ProbeKeyFromValues,
    &fastpath::KeptPlainTree,
    &fastpath::TopFromIndexOrder,
    &fastpath::TopRowsInResultOrder,
    &fastpath::TopRowsTakenOver,
    &fastpath::TopResultKept,
    &fastpath::TopRowsFromIndexRead,
    &fastpath::TopPlanKept,
    &fastpath::PrefixRangeForLike,
    &fastpath::BetweenRecordTests,
    &fastpath::DistinctValuesByBytes,
    &fastpath::SubqueryTreeKept,
    &fastpath::ExistsByLookUp,
    &fastpath::ExistsFromIndexEntry,
};

// The engine's list, then those added (AddFastPaths), in the order added.
// A plain container made on first use: lists are added before the engine
// starts, by a library's load.
std::vector<rtl::FastPath*>& Every() {
  // A function-local static is built on whichever call comes first, so a library's AddFastPaths
  // before any engine use still finds the engine's paths in place; later calls reuse the same
  // vector.
  static std::vector<rtl::FastPath*> every(kEvery.begin(), kEvery.end());
  return every;
}

// The record of this process's run (kFastPathsRecordVariable): the folder,
// what the run is called and whether the paths were off; empty folder when
// not recording. Fixed buffers, not strings: a copy of the engine inside a
// library the host unloads without stopping that engine would otherwise
// leave the strings' memory behind, unreachable, once the library is gone.
struct Record {
  // Each buffer keeps at most 4095 characters plus the terminating zero (CopyCut); an empty Folder
  // is what WriteFastPathRecord tests to mean that no record is running.
  char Folder[4096] = {};
  char RunName[4096] = {};
  // Whether the paths were asked off when the record started; it becomes the first field, plain or
  // fast, of every line written.
  bool Plain = false;
};
// One per process and zero-initialised statically, so it holds no record until StartFastPathRecord
// fills it.
Record gRecord;

// Text into Out, cut to fit.
template <size_t N>
void CopyCut(char (&Out)[N], const std::string& Text) {
  // Keeps room for the terminator: with N of 4096, a 5000-character text keeps its first 4095, and
  // an empty text leaves just the zero.
  const size_t n = std::min(Text.size(), N - 1);
  std::memcpy(Out, Text.data(), n);
  Out[n] = '\0';
}

// The process's command line, words joined by spaces.
std::string OwnCommandLine() {
  // Linux gives the arguments separated, and ended, by zero bytes; if the file cannot be opened,
  // the line comes out empty.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!line.empty() && line.back() == '\0') line.pop_back();
  // Zeros between arguments become spaces only after the trailing ones were dropped, so
  // "app\0-x\0" gives "app -x".
  std::replace(line.begin(), line.end(), '\0', ' ');
  // Tabs and newlines become spaces too, because the record puts tabs between fields and a newline
  // after each line; a run name holding either would split its lines.
  std::replace(line.begin(), line.end(), '\t', ' ');
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

}  // namespace

// A view of the live vector: a later AddFastPaths or RemoveFastPaths may reallocate or shrink it
// and so leave an older span dangling.
std::span<rtl::FastPath* const> FastPaths() { return Every(); }

// Works on the list Every() returns, so a first call here also builds the engine's part.
void AddFastPaths(std::span<rtl::FastPath* const> List) {
  std::vector<rtl::FastPath*>& every = Every();
  // Adds each path not yet listed, in the order given; a path given twice, or already present, is
  // kept once.
  for (rtl::FastPath* path : List)
    if (std::find(every.begin(), every.end(), path) == every.end()) every.push_back(path);
}

void RemoveFastPaths(std::span<rtl::FastPath* const> List) {
  std::vector<rtl::FastPath*>& every = Every();
  for (rtl::FastPath* path : List) {
    // The engine's own paths stay whatever the list says; only added ones go.
    if (std::find(kEvery.begin(), kEvery.end(), path) != kEvery.end()) continue;
    // Erases every entry equal to the path; a path that is not listed leaves the vector unchanged.
    every.erase(std::remove(every.begin(), every.end(), path), every.end());
  }
}

rtl::FastPath* FindFastPath(std::string_view Name) {
  // A linear search over the current list: the first path whose name matches wins, and no match
  // gives nullptr.
  for (rtl::FastPath* path : Every())
    if (Name == path->Name()) return path;
  return nullptr;
}

void SetEveryFastPath(bool On) {
  // Covers added paths as well as the engine's own.
  for (rtl::FastPath* path : Every()) path->SetOn(On);
}

// Returns whether the paths were turned off, so the caller can tell a plain run from a fast one.
bool ApplyFastPathsVariable() {
  const char* value = std::getenv(kFastPathsVariable);
  // Only the exact text off turns the paths off: unset, OFF or on leave them as they are, and
  // nothing here turns a path on.
  if (value == nullptr || std::string(value) != "off") return false;
  SetEveryFastPath(false);
  return true;
}

// Returns whether recording began; all of its settings come from environment variables.
bool StartFastPathRecord() {
  const char* folder = std::getenv(kFastPathsRecordVariable);
  // An unset or empty folder means no record: gRecord stays empty, so WriteFastPathRecord writes
  // nothing.
  if (folder == nullptr || *folder == '\0') return false;
  const char* runName = std::getenv(kFastPathsRecordAsVariable);
  CopyCut(gRecord.Folder, folder);
  // A run name from the environment wins; otherwise the command line names the run, and either one
  // is cut to fit the buffer.
  CopyCut(gRecord.RunName, runName != nullptr && *runName != '\0' ? runName : OwnCommandLine());
  const char* paths = std::getenv(kFastPathsVariable);
  // Uses the same test as ApplyFastPathsVariable but reads the variable on its own, so the record
  // says plain whenever the variable reads off, whether or not that function ran.
  gRecord.Plain = paths != nullptr && std::string(paths) == "off";
  // Start-up runs before any thread of the engine: the change of the
  // environment is seen by the workers this process spawns, and by nothing
  // that reads it meanwhile.
  setenv(kFastPathsRecordAsVariable, gRecord.RunName, 1);
  // Noting is turned on only for the paths listed now; a path added later by AddFastPaths is not
  // set to note.
  for (rtl::FastPath* path : Every()) path->SetNoting(true);
  return true;
}

void WriteFastPathRecord() noexcept {
  // Nothing to write when no record started, or when this function already ran, since its end
  // resets gRecord.
  if (gRecord.Folder[0] == '\0') return;
  try {
    // One file per process, named <folder>/<pid>.paths and opened for appending, so each process
    // of a run writes its own file and a second record in one process adds to the first.
    std::ofstream out(std::string(gRecord.Folder) + "/" + std::to_string(getpid()) + ".paths",
                      std::ios::app);
    // The mode repeats on every line, so lines from plain and fast runs can be pooled in one
    // folder and still told apart.
    const char* mode = gRecord.Plain ? "plain" : "fast";
    // That the run was, whatever it noted: a path that its site asks with
    // On() before Take() (most do) is never noted as declined.
    out << mode << "\tran\t-\t" << gRecord.RunName << "\n";
    // Writes one line for a path taken and one for a path declined, with tab-separated fields:
    // mode, kind, path name, run name. A path both taken and declined gets two lines, and one that
    // was neither gets none.
    for (rtl::FastPath* path : Every()) {
      path->SetNoting(false);
      if (path->WasTaken())
        out << mode << "\ttaken\t" << path->Name() << "\t" << gRecord.RunName << "\n";
      if (path->WasDeclined())
        out << mode << "\tdeclined\t" << path->Name() << "\t" << gRecord.RunName << "\n";
    }
  } catch (...) {
    // A record that cannot be written is missing from the check, which then
    // names the paths it lacks: nothing to report here.
  }
  // Reached after a failed write too, so the record ends either way and a later call returns at
  // once.
  gRecord = Record{};
}

}  // namespace vex
