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
// A layer above the engine with fast paths of its own (the plug-in) keeps
// them in a list of its own and adds it here before the engine starts
// (AddFastPaths), so that the switch, the record and the registry's test see
// every path of the process.
//
// The switches are constant-initialised words, so no start-up makes them;
// the foundation's first start-up step only reads kFastPathsVariable: "off"
// switches every path off for the engine's run (the plain-mode run of the
// suites, ./dev test), anything else leaves them as they are. When
// kFastPathsRecordVariable names a folder, the step also has every path note
// whether the run's own work took it or was declined it, and the step's stop
// appends what was noted to a file of the process there; tools/check-fast-
// paths --taken FOLDER then checks that the plain-mode run went through each
// path's plain way where its fast twin (the same test with the paths on) took
// the path.
#pragma once

#include <span>
#include <string_view>

#include "rtl/FastPath.h"

namespace vex {

// Switches every fast path off for the run when set to "off".
inline constexpr const char* kFastPathsVariable = "VEX_FAST_PATHS";

// Names a folder to record the paths a run went through in.
inline constexpr const char* kFastPathsRecordVariable = "VEX_FAST_PATHS_RECORD";
// What the record calls the run: set by the first process of a test that
// records (its command line), inherited by the worker processes it spawns, so
// that their notes count as the test's.
inline constexpr const char* kFastPathsRecordAsVariable = "VEX_FAST_PATHS_RECORD_AS";

// Every fast path of the process, the platform's included, in the order of
// docs/extending.md's table, the lists added after the engine's.
std::span<rtl::FastPath* const> FastPaths();
// Adds an upper layer's list (while the engine is stopped: a start-up's
// read of the variable must see it); removing takes it out again.
void AddFastPaths(std::span<rtl::FastPath* const> List);
void RemoveFastPaths(std::span<rtl::FastPath* const> List);
// The fast path of that name; nullptr when there is none.
rtl::FastPath* FindFastPath(std::string_view Name);
// Switches every fast path on or off.
void SetEveryFastPath(bool On);
// The start-up step's work: every path off when kFastPathsVariable says so
// (true then), else nothing.
bool ApplyFastPathsVariable();
// The record's start (every path noting, when kFastPathsRecordVariable is set:
// true then) and its writing at the engine's stop (nothing when not started).
bool StartFastPathRecord();
void WriteFastPathRecord() noexcept;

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
extern rtl::FastPath ViewBitBeforeRead;
extern rtl::FastPath CountedViewWalk;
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
extern rtl::FastPath HintProbe;
extern rtl::FastPath HintStep;
extern rtl::FastPath UniqueKeyOneDescent;
extern rtl::FastPath LeafNumberGuess;
extern rtl::FastPath HeldLeafFirst;
extern rtl::FastPath CutKeyInOnePass;
extern rtl::FastPath PrefixNumberOrder;
extern rtl::FastPath StoredKeyOrder;
extern rtl::FastPath ConditionsInPlace;
extern rtl::FastPath RecordTests;
extern rtl::FastPath NamesCheckedAtOnce;
extern rtl::FastPath DistinctKeysSortedWhole;
extern rtl::FastPath NumberKeysByBytes;
extern rtl::FastPath AppendsToLastLeaf;
// components
extern rtl::FastPath PiecewiseBlobCopy;
extern rtl::FastPath AppendsByViewWalk;
// sql
extern rtl::FastPath BatchedProbes;
extern rtl::FastPath PreservedSideWhere;
extern rtl::FastPath ProbeSideByEstimate;
extern rtl::FastPath RowsFromProbeReads;
extern rtl::FastPath ProbeRowsInPageOrder;
extern rtl::FastPath ProbeKeyFromValues;
extern rtl::FastPath KeptPlainTree;
extern rtl::FastPath TopFromIndexOrder;
extern rtl::FastPath TopRowsInResultOrder;
extern rtl::FastPath TopRowsTakenOver;
extern rtl::FastPath TopResultKept;
extern rtl::FastPath TopRowsFromIndexRead;
extern rtl::FastPath TopPlanKept;
extern rtl::FastPath PrefixRangeForLike;
extern rtl::FastPath BetweenRecordTests;
extern rtl::FastPath DistinctValuesByBytes;
extern rtl::FastPath SubqueryTreeKept;
extern rtl::FastPath ExistsByLookUp;
extern rtl::FastPath ExistsFromIndexEntry;
}  // namespace fastpath

}  // namespace vex
