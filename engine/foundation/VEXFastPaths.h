// The registry of the process's fast paths: every process-wide switch between
// a fast way and the plain way it stands for, with the design note that says
// why both give the same, its twin test, and a count of the times it was
// taken (rtl::FastPath, platform/rtl/FastPath.h).
//
// A new fast path is one object here (or, for the platform's, in its own
// file, listed here by address), a row of docs/extending.md's table of fast
// paths (the registry's test checks that the two agree), a Take() where the
// fast way is chosen, and a twin test that runs the work in an
// rtl::FastPathScope both ways and fails, or says it skipped, when the fast
// run never took the path.
//
// The switches are constant-initialised words, so no start-up makes them;
// the foundation's first start-up step only reads kFastPathsVariable: "off"
// switches every path off for the engine's run (the plain-mode run of the
// SQL suites, ./dev test), anything else leaves them as they are.
#pragma once

#include <span>
#include <string_view>

#include "rtl/FastPath.h"

namespace vex {

// Switches every fast path off for the run when set to "off".
inline constexpr const char* kFastPathsVariable = "VEX_FAST_PATHS";

// Every fast path of the process, the platform's included, in the order of
// docs/extending.md's table.
std::span<rtl::FastPath* const> FastPaths();
// The fast path of that name; nullptr when there is none.
rtl::FastPath* FindFastPath(std::string_view Name);
// Switches every fast path on or off.
void SetEveryFastPath(bool On);
// The start-up step's work: every path off when kFastPathsVariable says so
// (true then), else nothing.
bool ApplyFastPathsVariable();

// The engine's fast paths, by layer. Each one's note and twin are in
// VEXFastPaths.cpp.
namespace fastpath {
// foundation
extern rtl::FastPath WideCrcFold;
extern rtl::FastPath RijndaelHardware;
extern rtl::FastPath PageBuffersInChunks;
extern rtl::FastPath KeptBlocks;
// storage
extern rtl::FastPath RecordBitsInRuns;
extern rtl::FastPath FewBitsWithoutArray;
extern rtl::FastPath KeptConditionsMoved;
extern rtl::FastPath OwnSavesKeptInPeriod;
extern rtl::FastPath PostChecksInWorkFrame;
extern rtl::FastPath DeleteInKeyOrder;
extern rtl::FastPath PlainKeySort;
extern rtl::FastPath RunsByLeaf;
extern rtl::FastPath WholeFileInOneHold;
extern rtl::FastPath CommitPairsReleasedTogether;
extern rtl::FastPath DirectCommitIO;
extern rtl::FastPath KeptCommitImages;
extern rtl::FastPath CommitCheckInView;
extern rtl::FastPath ReadIntoUnfilledBuffers;
extern rtl::FastPath AddedPagesStamped;
extern rtl::FastPath ScanReadAhead;
extern rtl::FastPath ReadsWithoutLock;
extern rtl::FastPath LargeBLOBsInMemory;
extern rtl::FastPath KeepBLOBBlock;
extern rtl::FastPath HintInsert;
extern rtl::FastPath HintInsertLeaf;
extern rtl::FastPath HintDelete;
extern rtl::FastPath HintCount;
extern rtl::FastPath HintAdd;
extern rtl::FastPath HintRange;
extern rtl::FastPath UniqueKeyOneDescent;
extern rtl::FastPath LeafNumberGuess;
extern rtl::FastPath HeldLeafFirst;
extern rtl::FastPath CutKeyInOnePass;
extern rtl::FastPath ConditionsInPlace;
extern rtl::FastPath RecordTests;
extern rtl::FastPath NamesCheckedAtOnce;
extern rtl::FastPath DistinctKeysSortedWhole;
// components
extern rtl::FastPath PiecewiseBlobCopy;
// sql
extern rtl::FastPath BatchedProbes;
extern rtl::FastPath RowsFromProbeReads;
extern rtl::FastPath ProbeRowsInPageOrder;
extern rtl::FastPath ProbeKeyFromValues;
extern rtl::FastPath KeptPlainTree;
extern rtl::FastPath TopFromIndexOrder;
extern rtl::FastPath PrefixRangeForLike;
extern rtl::FastPath BetweenRecordTests;
extern rtl::FastPath DistinctValuesByBytes;
// the plug-in (plugin/), which the registry lists as the engine's
extern rtl::FastPath RoomCheckReach;
extern rtl::FastPath RoomCheckFromMemory;
extern rtl::FastPath RoomsReadAtOnce;
extern rtl::FastPath NightRowsKept;
}  // namespace fastpath

}  // namespace vex
