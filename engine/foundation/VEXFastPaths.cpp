#include "foundation/VEXFastPaths.h"

#include <array>
#include <cstdlib>
#include <string>

#include "db/Fields.h"
#include "rtl/FreshMemory.h"
#include "text/Text.h"

namespace vex {

namespace fastpath {

// Each: its name, the design note that shows it gives what the plain way
// gives, and its twin test.
constinit rtl::FastPath WideCrcFold{"WideCrcFold",
                                    "the design note at WideFoldedCrc32 in VEXStream.cpp",
                                    "UpdateCrc32.TheWideFoldAgreesWithTheNarrowOne"};
constinit rtl::FastPath RijndaelHardware{
    "RijndaelHardware", "the design note at the top of VEXCipherRijndael.cpp",
    "CipherLibrary.RijndaelTablesAndProcessorInstructionsAgree"};

constinit rtl::FastPath RecordBitsInRuns{
    "RecordBitsInRuns", "design note 8 of VEXRecordBitmap.h",
    "RecordBitmapTest.SearchesOfFewBitsAndOfManyFindWhatASetOfTheBitsHas"};
constinit rtl::FastPath KeptConditionsMoved{
    "KeptConditionsMoved", "design note 5 of VEXScanConditions.h",
    "ScanConditionsTest.MovingTheKeptConditionsLeavesWhatCopyingThemLeaves"};
constinit rtl::FastPath OwnSavesKeptInPeriod{
    "OwnSavesKeptInPeriod", "design note 16 of VEXDiskTableData.h",
    "DataSet.ReadsAfterOwnPostsInALockPeriodSeeWhatLoadingAgainGives"};
constinit rtl::FastPath PostChecksInWorkFrame{
    "PostChecksInWorkFrame", "design note 17 of VEXDiskTableData.h",
    "DataSet.UniqueChecksOfPostsInALockPeriodAnswerAsRevalidatingEveryPage"};
constinit rtl::FastPath DeleteInKeyOrder{
    "DeleteInKeyOrder", "the design note at DeleteViewRecordsInKeyOrder in VEXDiskTableData.cpp",
    "DeleteInKeyOrder.RandomDeletesOfShuffledRowsAsThePageOrderLeavesThem"};
constinit rtl::FastPath PlainKeySort{
    "PlainKeySort", "the design note at DeleteEntriesInKeyOrder in VEXDiskTableData.cpp",
    "DeleteInKeyOrder.RandomDeletesOfShuffledRowsAsThePageOrderLeavesThem"};
constinit rtl::FastPath RunsByLeaf{
    "RunsByLeaf", "the design note at DeleteEntriesOfRun in VEXBTreeRecordIndex.cpp",
    "DeleteInKeyOrder.RandomDeletesOfShuffledRowsAsThePageOrderLeavesThem"};
constinit rtl::FastPath WholeFileInOneHold{
    "WholeFileInOneHold", "the design note at ReadWholeFile in VEXInternalFiles.cpp",
    "InternalFileTest.AWholeFileReadInOneHoldGivesTheSizesAndBytesOfThePlainRead"};
constinit rtl::FastPath CommitPairsReleasedTogether{
    "CommitPairsReleasedTogether", "the design note at ReleaseCommitPair in VEXTableLocks.cpp",
    "TableLocksTest.TheEndOfATransactionReleasesEachTablesPairAsOneByOneReleasesDo"};
constinit rtl::FastPath DirectCommitIO{
    "DirectCommitIO",
    "the design notes at InternalWritePages and JournalStretchInPlace in VEXDiskPageManager.cpp",
    "CrashMarkerTest.DirectCommitIOLeavesTheJournalAndFileOfTheCopyingWay"};
constinit rtl::FastPath ReadIntoUnfilledBuffers{
    "ReadIntoUnfilledBuffers", "the design note at InternalReadPage in VEXDiskPageManager.cpp",
    "DiskPageManagerTest.ReadsIntoUnfilledBuffersGiveTheFilledBuffersBytes"};
constinit rtl::FastPath AddedPagesStamped{
    "AddedPagesStamped", "the design note at NoteAddedPage in VEXDiskPageManager.h",
    "DataSet.PagesAddedByOwnCommitsReadAsRevalidatedOnes"};
constinit rtl::FastPath ScanReadAhead{
    "ScanReadAhead", "design note 18 of VEXDiskTableData.h",
    "DataSetMultiProcess.MultiUserScanStepsReadWhatReadFramesReadWhileAnotherProcessWrites"};
constinit rtl::FastPath ReadsWithoutLock{
    "ReadsWithoutLock", "design note 19 of VEXDiskTableData.h",
    "DataSetMultiProcess.ReadsWithoutTheLockAnswerAsReadFramesWhileAnotherProcessWrites"};
constinit rtl::FastPath LargeBLOBsInMemory{
    "LargeBLOBsInMemory", "the design note at AppendBLOBDescriptor in VEXTempEngine.cpp",
    "QueryRoad.AResultsBlobsOutliveChangesOfTheirRows"};
constinit rtl::FastPath KeepBLOBBlock{
    "KeepBLOBBlock", "the design note at RecreateBLOBFile in VEXTempEngine.cpp",
    "QueryRoad.APreparedQueryShowsTheSameBlobsInAKeptBlockAsInANewStream"};
// The B-tree hints: the rules of VEXBTreeHint.h and the design note at each
// use; one twin fixture runs every kind both ways.
constinit rtl::FastPath HintInsert{"HintInsert",
                                   "the design note at CanInsertRecord in VEXBTreeRecordIndex.cpp",
                                   "BTreeHintTwin/Insert"};
constinit rtl::FastPath HintInsertLeaf{
    "HintInsertLeaf", "the design note at CanInsertRecord in VEXBTreeRecordIndex.cpp",
    "BTreeHintTwin/InsertLeaf"};
constinit rtl::FastPath HintDelete{"HintDelete",
                                   "the design note at DeleteRecord in VEXBTreeRecordIndex.cpp",
                                   "BTreeHintTwin/Delete"};
constinit rtl::FastPath HintCount{"HintCount",
                                  "the design note at SubtractCount in VEXBTreePageIndex.cpp",
                                  "BTreeHintTwin/Count"};
constinit rtl::FastPath HintAdd{
    "HintAdd", "the design note at AddRecord in VEXDiskRecordManager.cpp", "BTreeHintTwin/Add"};
constinit rtl::FastPath HintRange{
    "HintRange", "the design note at GetApproxRangeRecordCount in VEXBTreeRecordIndex.cpp",
    "BTreeHintTwin/Range"};
constinit rtl::FastPath ConditionsInPlace{
    "ConditionsInPlace", "design note 9 of VEXTableSearch.cpp",
    "WideTable.ScansTestingRecordsInPlaceFindWhatScansOfCopiesFind"};

constinit rtl::FastPath PiecewiseBlobCopy{
    "PiecewiseBlobCopy", "the design note at CopyFieldValue in VEXLocalCursor.cpp",
    "QueryRoad.ABlobReadsTheSameByThePiecewiseAndThePlainCopy"};

constinit rtl::FastPath BatchedProbes{"BatchedProbes", "design note 12 of VEXAOTableDataset.h",
                                      "Joins.BatchedLookUpsGiveTheRowsAndOrderOfOneLookUpPerRow"};
constinit rtl::FastPath RowsFromProbeReads{
    "RowsFromProbeReads", "design note 13 of VEXAOTableDataset.h",
    "Select.TextKeyJoinsGiveTheSameRowsWhenTheLookUpsReadServesTheRow"};

}  // namespace fastpath

namespace {

constinit const std::array kEvery{
    // platform
    &text::fastpath::AsciiOrder,
    &db::fastpath::CopiesHeldBytes,
    &rtl::fastpath::PrepareToFill,
    &rtl::fastpath::KeepTextBlocks,
    // foundation
    &fastpath::WideCrcFold,
    &fastpath::RijndaelHardware,
    // storage
    &fastpath::RecordBitsInRuns,
    &fastpath::KeptConditionsMoved,
    &fastpath::OwnSavesKeptInPeriod,
    &fastpath::PostChecksInWorkFrame,
    &fastpath::DeleteInKeyOrder,
    &fastpath::PlainKeySort,
    &fastpath::RunsByLeaf,
    &fastpath::WholeFileInOneHold,
    &fastpath::CommitPairsReleasedTogether,
    &fastpath::DirectCommitIO,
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
    &fastpath::ConditionsInPlace,
    // components
    &fastpath::PiecewiseBlobCopy,
    // sql
    &fastpath::BatchedProbes,
    &fastpath::RowsFromProbeReads,
};

}  // namespace

std::span<rtl::FastPath* const> FastPaths() { return kEvery; }

rtl::FastPath* FindFastPath(std::string_view Name) {
  for (rtl::FastPath* path : kEvery)
    if (Name == path->Name()) return path;
  return nullptr;
}

void SetEveryFastPath(bool On) {
  for (rtl::FastPath* path : kEvery) path->SetOn(On);
}

bool ApplyFastPathsVariable() {
  const char* value = std::getenv(kFastPathsVariable);
  if (value == nullptr || std::string(value) != "off") return false;
  SetEveryFastPath(false);
  return true;
}

}  // namespace vex
