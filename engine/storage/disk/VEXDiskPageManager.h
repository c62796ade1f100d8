// The disk page manager: the database file's layout and the page I/O of a disk
// database.
//
// A database on disk is one file: a fixed prologue (file header, crypto header,
// lock bytes, object-id counter) followed by pages of one size, each a 40-byte
// page header and its data. docs/file-formats.md describes every byte; this
// class holds the one place that reads and writes each structure. The base
// class (storage/VEXPage.h) keeps the shared page cache and the sessions'
// change sets; this class supplies what lies under them: it creates and opens
// the file, checks signature, format and password, reads and writes pages with
// per-page encryption and CRC, hands out and takes back page numbers through
// the free-space maps (VEXFreeSpaceManager.h), commits a change set under the
// header lock with a crash marker in the header, issues object ids, and offers
// the byte locks through which connections to one file coordinate.
//
// Invariants:
//   1. While open, the file is at least OffsetToFirstPage + TotalPageCount x
//      PageSize bytes long; the file header's TotalPageCount and LastUsedPageNo
//      change only under the header lock, and the free-space maps agree with
//      them whenever that lock is free.
//   2. The file header's WriteChangesState is 2 only when every commit that
//      started on the file also ended: a commit writes 1 before its first page
//      and puts back 2 only after its last page, and only when it found 2 at
//      its start. A file that once showed 1 keeps 1 until it is rebuilt, so
//      every later open answers RepairNeeded.
//   3. Page images in memory are always plain. A page of an encrypted database
//      is encrypted only in a scratch copy on its way to the file, and only
//      when it is neither a PFS nor an EAM page nor a page of a direct internal
//      file; its CRC32 is the CRC of the plain data area. A page of a change
//      set that spills (storage/VEXPage.h) goes to the change set's scratch
//      file encrypted whole, every page alike, and is decrypted when read
//      back; the scratch file of a database without a password holds plain
//      images, as its file does.
//   4. A page's State word in the file changes with every write of the page
//      (0 .. 0x7FFFFFFC, wrapping to 0) and is 0x7FFFFFFF once it is freed, so a
//      connection holding an older image of it can tell.
//   5. Values read from the file are checked before they size or position
//      anything: a damaged header gives 20237 "Invalid database format", never
//      a division by zero, an overrun or an endless loop.
//   6. The header lock is held by at most one connection; inside this manager
//      it nests (FLockDBHeaderCount), so a commit that frees pages takes the
//      byte once.
//
// Commit of a change set (ApplyChanges): the rollback journal and the crash
// marker. docs/file-formats.md (section 26) gives the journal's bytes;
// TVEXRollbackJournal::WriteJournal writes it, PlayBackJournal undoes with it.
//
//   J1. Only the holder of the header lock writes, plays back or empties the
//       journal, and it holds the lock from the journal's first byte to its
//       last: a journal found hot by a holder of the lock belongs to a
//       connection that died (or to a failed commit whose playback failed).
//   J2. A page the file held before the commit is overwritten (or freed, or
//       cut off) only after its old image is in the journal: the record is
//       written before the page, and, flushing, synced before it. Pages the
//       change set added had no content worth keeping; they lie beyond the
//       journal's FileSizeBefore or were taken from the maps before the
//       commit, so undoing leaves them as leaked pages of the maps, as a
//       transaction that never committed does. A page the commit frees is
//       written only in its State word: below the highest page the commit
//       writes (which stays in use, so no cut reaches below it) its old page
//       header is the whole of its old image that can change.
//   J3. The journal holds the header as the commit found it (its marker 2,
//       its counts and State) before the marker 1 is written.
//   J4. The journal is ended (its header zeroed) only after the closing
//       header is written and, flushing, after the database file was synced:
//       an ended journal means the commit stands whole.
//   J5. A change of the maps and header outside a commit (InternalAddPage,
//       InternalRemovePage of a rollback) runs the same way in a journal of
//       its own (JournaledMapChange), without syncs: a crash leaves the maps
//       and the header of before or of after, never a mix.
//   J6. Before anything reads the file, a hot journal is played back:
//       OpenDatabase does it under the header lock before its first header
//       read (silent opens included); every first header lock of a connection
//       sharing the file does it; each commit does it before its own journal;
//       a connection sharing the file that finds a journal hot before it reads
//       a table (or, design note 8 of VEXDiskDatabaseData.h, the table list
//       or a table's definitions) waits for the header lock
//       (WaitForHotJournal): the writer's commit ends, or the writer is dead
//       and the lock's holder plays back.
//       It looks only when the header does not show the commit counter it
//       knows with the marker 2 (PeriodFindsNoForeignCommit): a journal left
//       without either change restores no page of a committed table.
//       A connection that cannot write refuses to read (20230). A journal
//       that cannot be looked at, opened or read may be hot: the step that
//       looked raises (10464, with the journal's name and the cause), and the
//       journal stays as it is; it is emptied only once played back, or once
//       reads that succeeded found it not hot or another file's.
//
//      clean file, ended journal
//        |  ApplyChanges: LockDBHeader (RetryCall 4500 x 20 ms, else 20213)
//        |  RecoverHotJournal -> PlayBackJournal when a dead writer left one
//        v
//      locked --ReadDBHeader--> header read, was-clean noted
//        |  BeginJournal: WriteJournal (header image, old page images)
//        |  [DoFlushBuffers: journal Sync]
//        v
//      journaled (journal hot) --WriteDBHeader: marker 1-->
//        v
//      writing --TVEXPageManager::ApplyChanges-->
//        |      InternalRemovePage (State 0x7FFFFFFF, FreePage in the maps)
//        |      InternalWritePage for every dirty page, InternalWritePages
//        |       for a run of consecutive ones (a spilled one read back
//        |       from the change set's scratch file just before; a read
//        |       that fails is a failure of the commit like a write)
//        |      (each first write of an unjournaled old page:
//        |       JournalPageBeforeWrite; a cut: JournalPagesBeforeCut)
//        v
//      written --WriteDBHeader: State + 1, marker 2 (1 when it was not clean)-->
//        |  [DoFlushBuffers: FlushFileBuffers]
//        v
//      committed --EndCommitJournal: TVEXRollbackJournal::Invalidate (header
//        |          zeroed)
//        |          [+ sync]-->
//        |
//      UnlockDBHeader --> clean file, ended journal
//
//   Any failure from "journaled" to "committed", the database file's sync
//   included (never retried: a failed sync may have dropped its pages):
//   AbandonCommit plays the journal back at once (else it stays hot, and
//   PlayBackOwnJournalBeforeRead plays it back before any page is read) and
//   forgets the file (ForgetFileKnowledge, the cached pages).
//   J7. A commit is reported by what the file holds. From "committed" on,
//       only a journal that stays hot could still undo it: a failed cut is
//       made good by disarming the journal another way, and then, like a
//       failed sync of the ended journal, is a warning through
//       ReportReleaseFault; the commit stands and its bookkeeping is done.
//       A journal that cannot be disarmed fails the commit (undone now, as
//       the next open would). docs/file-formats.md section 26 lists each
//       step's failure and what the caller sees.
//   The change set's scratch file plays no part in recovery: it holds only
//   images not yet written, it is private to the process and gone with it,
//   and the journal's old images are read from the database file as before.
//
// Why every crash point ends whole or absent (a killed process; with
// DoFlushBuffers also a power loss):
//   - before the journal header is whole: nothing of the database file was
//     written (J2, J3); the partial journal is not hot.
//   - journaled .. written: the journal is hot; every page written since
//     has its old image in it (J2), so playback restores the file of before,
//     header and size included; a record cut short ends the journal, and its
//     page was not yet written.
//   - after the closing header and before the journal is ended: the commit
//     is whole in the file but is undone by playback, as it never returned.
//   - after the journal is ended: the commit stands whole (J4).
//   The crash marker stays as a second line: a file written without the
//   journal (it was removed, or could not be written back) still asks for
//   repair, and the repair covers what the journal cannot know, such as map
//   pages written outside any commit.
//   Without DoFlushBuffers a power loss may reorder the writes: the journal
//   then guards against killed processes only.
//
// Threads: no lock of its own. Every operation that reads or writes the file
// or the pages REQUIRES the owning database's lock (DatabaseLock(), stated
// with VEX_REQUIRES); between connections only the byte locks below
// coordinate.
//
// The class's code is split by concern: VEXDiskPageManager.cpp (the file's
// life, its prologue, object ids, byte locks), VEXDiskPageManagerReads.cpp
// (page reads, the cache's checks of them), VEXDiskPageManagerCommit.cpp
// (page writes, the commit and its rollback journal),
// VEXDiskPageManagerAllocation.cpp (page numbers and the free-space maps)
// and VEXDiskPageManagerCipher.cpp (the page ciphers); the structures of the
// file it reads and writes are declared in VEXDiskFileFormat.h.
//
// Design notes
//   1. PeriodFindsNoForeignCommit: when it answers true, a journal that a
//      writer left hot cannot concern a page of a committed table, so
//      WaitForHotJournal has nothing to wait for: a commit writes the marker
//      1 after its journal and before its first page, and raises the counter
//      before it empties the journal; a playback puts both back as they were;
//      a change of the maps outside a commit (JournaledMapChange) touches
//      only free pages, pages its own transaction added, the maps and the
//      header's counts.
//   2. TrustEpochPages: the State word of a page the epoch vouches for. A
//      lock period's first load of a table's most-updated file revalidated
//      its first page by a read of its State word, one system call a period,
//      although PeriodFindsNoForeignCommit had just found the commit counter
//      this connection knows with the marker done. While Trusted is set (the
//      caller: TVEXDiskTableData::LoadMostUpdated, only between such a
//      finding and the end of that load, under the table's lock against
//      modification), a cached page verified in the current cache epoch is
//      taken as current without the read, and a page read or revalidated from
//      the file is marked verified in it. Why the image is the file's: the
//      page was the file's image at some moment of the epoch (read,
//      revalidated, or written by this connection's commit); every commit
//      since raised the counter, and a commit of another connection leaves it
//      above the known one or ends the epoch (an own commit that finds it
//      moved ends the epoch, AbandonCommit and a playback end it too), so a
//      counter still known with the marker done means every commit since was
//      this connection's own, whose images the cache holds; a commit half-way
//      or left by a dead writer shows the marker 1 and is not trusted. The
//      page marked is one of the locked table's own files: no commit that
//      writes it can start before the lock goes, and a commit after that
//      raises the counter before the next period compares it. Nothing outside
//      a commit writes such a page (JournaledMapChange touches the maps and
//      free pages only; direct internal files are the locks files).
//   3. NoteAddedPage (fastpath::AddedPagesStamped): a page the commit added
//      is current after it as a page it changed is. A commit's pages go into
//      the cache, and the next lock period of their table took a changed page
//      without a read of its State word (its table state and its stamp of the
//      cache epoch, IsPageTableStateCurrent), but read the State word of
//      every page the commit added, since an added page carried no table
//      state: about one read a booking of the plug-in's retrieval, right
//      after the session's own commit. A page added while its table is the
//      session's trusted work table (locked against modification, its state
//      loaded in the period: the record, index and BLOB pages of an insert)
//      now gets that table state and the epoch's stamp when it is added, as a
//      changed page has them from its last read. The argument is that of the
//      changed pages: a page of a change set is found in the change set and
//      never checked against the cache's states; it reaches the cache only as
//      an image its commit wrote to the file, and a commit that fails ends
//      the epoch (AbandonCommit) while a rollback drops the page; a commit of
//      another connection since moves the counter and ends the epoch, and
//      within the table's next lock period none can come. Off (the twin test:
//      fastpath::AddedPagesStamped), every added page is revalidated after
//      its commit as before.
//   4. ReadDBHeaderInHold: the header is read once a hold. A map change read
//      the header under the lock, then the free-space maps read it again for
//      their counters, a system call that could only give back the same
//      bytes: while this connection holds the header lock no other writes the
//      header (invariant 1, J1; a playback needs the lock too), so the file
//      holds what this hold last read or wrote. That copy (FHeaderInHold) is
//      kept apart from FDBHeader, which callers change in memory ahead of a
//      write, and is what this answers, exactly as the read would; it is
//      forgotten when the hold ends, when a header write fails, and whenever
//      the file may have changed under this connection (ForgetFileKnowledge:
//      a playback, a failed commit, an open, a close).
//   5. FUnwrittenFrom: the old headers of the pages a growing transaction
//      added. A commit journals the old page header of every page its change
//      set added below the file's size; for a transaction that grew the file
//      those were one read per run of pages it added, about half of its
//      commit's time, and every one of them read zeros: a page past the
//      file's end before a growth holds zeros until something writes it. The
//      pages from FUnwrittenFrom up to the file's end are such pages, and
//      their records are now made from zeros without a read; the journal's
//      bytes are those the reads gave. Kept only while no other connection
//      may write the file (single-user, as the page cache already takes it):
//      every page write of this connection passes JournalPageBeforeWrite,
//      which moves the bound past the page written; a growth measures the
//      file's true size, so the tail of a file left longer than its count is
//      never taken for zeros; a playback, a failed commit, an open and a
//      close forget the bound.
//      A page written above the bound (a page of the maps that a growth past
//      one of their stretches writes at once, a page another session's commit
//      writes in the middle of the growth) once moved the bound past itself,
//      and every page below it was read again: a million rows added in one
//      transaction, whose growth passes several such pages, read back some
//      200,000 page headers of zeros, a seventh of its time. Such a page is
//      now kept in FWrittenAbove, a short sorted list of the pages written at
//      or above the bound, and only it is read; a write at the bound moves
//      the bound on, past the listed pages that then follow on. The pages
//      taken for zeros are those the single bound would have taken, and
//      pages of the growth that no write reached: only pages the file never
//      received bytes for. A list grown to kMaxWrittenAbove pages gives way
//      to the single bound, past its highest page, as before; whatever
//      forgets or resets the bound empties the list.
//   6. KeptImage (fastpath::KeptCommitImages): a commit's old images from
//      what this connection's commits wrote. A commit journals the old image
//      of every page it overwrites, read from the file (design note 3 of
//      VEXDiskPageManagerCommit.cpp): one read call per stretch of nearby
//      pages, about a dozen a booking of the plug-in's retrieval, and half of
//      those pages are ones the connection's own commits wrote a booking or
//      two before (the same record, index and most-updated pages). The
//      commit now keeps a copy of the bytes it writes of a table's record,
//      index, BLOB and most-updated pages (the last kMaxKeptImages pages
//      written), and a later commit takes a page's old image from that copy,
//      where the file holds the same bytes: while the cache epoch the copy
//      was made in lasts, every commit to the file since was this
//      connection's own (the argument of design note 2: another connection's
//      commit moves the counter and ends the epoch, at the latest in this
//      commit's own look at the header under the header lock; a failed
//      commit and a playback end it), and every own commit that wrote the
//      page replaced the copy. Nothing else writes such a page: a change of
//      the maps touches the maps and free pages only, direct internal files
//      are the locks and sessions files, and every write of this connection
//      that is not a commit's write of such a page (a page's State word, a
//      region, an empty page, a map page) drops the page's copy; a cut or a
//      growth of the file drops them all. The journal's records, their order
//      and their bytes are those the reads give; the pages of a stretch
//      without a copy are still read in one call. Off (the twin test:
//      fastpath::KeptCommitImages), every old image is read.
//   7. CheckForeignCommits (fastpath::CommitCheckInView): the commit counter
//      and the crash marker through the window on the header. The check that
//      opens a table's lock period (PeriodFindsNoForeignCommit, and the
//      cache's check of a page whose table state moved) read the header, one
//      system call for a table's first load in each period: four a booking
//      of the plug-in's retrieval, one per table its transaction writes. It
//      compares only the counter and the marker, and the window LookAtCommitMark
//      looks through (os::FileView, a shared mapping of the file's first
//      bytes) shows the bytes a read of them gives at that moment: the same
//      page cache, a look racing a write as a read races it. So where the
//      window is mapped the check looks instead of reading; what it then
//      compares, and what it changes (the epoch, the known counter), are
//      what the read gave. The same holds for a read of the whole header
//      while this connection holds the header lock (ReadDBHeader in a
//      commit and in a change of the maps): only the holder writes the
//      header then (invariant 1, J1), and its own writes are in the window
//      as soon as they return, so the window holds the header the read
//      would give, byte for byte; one system call less a commit. The window
//      is looked through only while the file is open, its header read and
//      checked (an open's own reads of a short or damaged file report the
//      shortfall, where a look past the end would fault), and the header is
//      never cut. Where no window can be had the header is read as before. Off (the twin test:
//      fastpath::CommitCheckInView), every check and header read reads.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/VEXPage.h"
#include "storage/VEXPassword.h"
#include "storage/disk/VEXDatabaseFile.h"
#include "storage/disk/VEXDiskFileFormat.h"
#include "storage/disk/VEXRollbackJournal.h"
#include "storage/disk/VEXTablePagesCache.h"

namespace vex {

class TCipher;
class TVEXDatabaseFreeSpaceManager;

// Waits for the header and object-id bytes (tries, ms apart).
inline constexpr int32_t kDBHeaderLockTries = 4500;
inline constexpr int32_t kDBHeaderLockDelayMS = 20;

// Encrypt or decrypt Size bytes in place with a fresh cipher of the pair keyed
// from the password. False, without raising, when the cipher library raises or
// the algorithm is unknown. The page manager keeps its ciphers instead (see
// TVEXPageCipher); these serve single buffers.
bool EncryptPageBuffer(TVEXCryptoAlgorithm CryptoAlgorithm, uint8_t* Buffer, int32_t Size,
                       const std::string& Password);
bool DecryptPageBuffer(TVEXCryptoAlgorithm CryptoAlgorithm, uint8_t* Buffer, int32_t Size,
                       const std::string& Password);

// The ciphers of one password, keyed once per pair and restarted for every
// buffer, so each buffer is coded exactly as a fresh cipher would code it.
class TVEXPageCipher {
 public:
  TVEXPageCipher();
  ~TVEXPageCipher();
  TVEXPageCipher(const TVEXPageCipher&) = delete;
  TVEXPageCipher& operator=(const TVEXPageCipher&) = delete;

  // Forgets the keys of an earlier password.
  void SetPassword(const std::string& Password);
  // As EncryptPageBuffer / DecryptPageBuffer.
  bool Encrypt(uint8_t Algorithm, uint8_t* Buffer, int32_t Size);
  bool Decrypt(uint8_t Algorithm, uint8_t* Buffer, int32_t Size);

 private:
  TCipher* CipherFor(uint8_t Algorithm);
  bool Code(uint8_t Algorithm, uint8_t* Buffer, int32_t Size, bool Encode);

  std::string FPassword;
  std::array<std::shared_ptr<TCipher>, kCryptoAlgorithmCount> FCiphers;
};

class TVEXDiskPageManager : public TVEXPageManager {
 public:
  // Closed; the in-memory records hold the defaults of a new file.
  // DatabaseLock: the owning database's lock (see TVEXPageManager).
  explicit TVEXDiskPageManager(TVEXLock* DatabaseLock = nullptr);
  // Closes the database; never raises.
  ~TVEXDiskPageManager() override;

  // Creates the file (replacing one of that name) with its 380-byte prologue
  // and leaves it open for exclusive read-write use. Raises 10461 when open,
  // 20237 for a page size outside kMinPageSize .. kMaxPageSize, fewer than one
  // page per extent or an unknown algorithm, and the file layer's errors.
  void CreateAndOpenDatabase(const std::string& DatabaseFileName, const TVEXPassword& Password,
                             uint16_t PageSize, uint16_t ExtentPageCount)
      VEX_REQUIRES(DatabaseLock());
  // Opens an existing file. ReadOnly and aMultiUser come in as wishes and go
  // out as the modes used; RepairNeeded goes out true for a file not closed
  // cleanly (marker not 2) or of the old format. Raises 10462 when open, 20230
  // when the header lock stays refused, 10470 for a wrong signature, 20237 for
  // a damaged prologue, 30445 for a wrong password. On failure the file is
  // closed again.
  void OpenDatabase(const std::string& DatabaseFileName, const TVEXPassword& Password,
                    bool& ReadOnly, bool& RepairNeeded, bool Exclusive, bool& aMultiUser)
      VEX_REQUIRES(DatabaseLock());
  // Closes the file when open; a failing close only marks it closed. Cached
  // and uncommitted pages are dropped.
  void CloseDatabase() noexcept VEX_REQUIRES(DatabaseLock());
  // Cuts the unused pages off the end, under the header lock (20213).
  void TruncateDatabase() VEX_REQUIRES(DatabaseLock());
  // Grows the file by PageCount pages (nothing below 1); the caller writes
  // the header.
  void ExtendFile(int32_t PageCount) VEX_REQUIRES(DatabaseLock());
  // Shrinks the file by PageCount pages (1 .. TotalPageCount) and writes the
  // header.
  void TruncateFile(int32_t PageCount) VEX_REQUIRES(DatabaseLock());

  // Whether the file is open for writing.
  bool IsFileWritable() const { return FWritable; }
  // For a connection sharing the file, before it reads a table: a hot
  // journal beside the file means another connection is in its commit (this
  // waits for the header lock, so for that commit's end) or died in it (the
  // header lock's first holder plays it back). Either way no page the journal
  // would restore is read. Only a stat while there is none. 20230 when the
  // header lock stays refused, or when this connection cannot write the file
  // and the journal is hot.
  void WaitForHotJournal() VEX_REQUIRES(DatabaseLock());
  // For a connection sharing the file, at the start of a lock period of a
  // table it holds against modification: compares the file's commit counter
  // with the one it knows (CheckForeignCommits), and answers true when the
  // header shows no commit since, neither one that ended nor one half-way
  // (its marker done; design note 1).
  bool PeriodFindsNoForeignCommit() VEX_REQUIRES(DatabaseLock());
  // While Trusted is set, a cached page verified in the current cache epoch
  // is taken as current without a read of its State word (design note 2).
  void TrustEpochPages(bool Trusted) { FEpochPagesTrusted = Trusted; }
  // While set, a page that would be read from the file, revalidated by its
  // State word, or looked for beyond the page count known raises 30380
  // before anything is read, locked or changed (design note 19 of
  // VEXDiskTableData.h). Set only together with TrustEpochPages.
  void RefusePageReads(bool Refused) { FPageReadsRefused = Refused; }
  // The current cache epoch: moved whenever cached pages stop being vouched
  // for (a commit of another connection found, a failed commit, a playback).
  int64_t CacheEpoch() const { return FCacheEpoch; }
  // The file's commit counter (the header's State) into State, and whether
  // the header's crash marker shows no commit half-way; read through a shared
  // window on the header (os::FileView), mapped on first use, so a look costs
  // no system call, else by a read of the header. Holds no lock: the answer
  // is the file's at one moment of the call (design note 18 of
  // VEXDiskTableData.h tells what it is good for).
  bool LookAtCommitMark(int32_t& State) VEX_REQUIRES(DatabaseLock());
  // A commit of this connection failed and could not play its journal back:
  // the journal beside the file is hot, whatever locks this connection holds.
  bool OwnJournalMayBeHot() const VEX_REQUIRES(DatabaseLock()) { return FJournalMayBeHot; }

  // --- page manager slots
  // The file's page count as the header on disk gives it. A connection that
  // holds the file exclusively for writing is the only one that changes the
  // header, so it answers from its own copy without taking the header lock.
  // Raises 20236 when the header lock stays refused through its tries.
  int32_t PageCount() VEX_REQUIRES(DatabaseLock()) override;
  // GetPage for a page that may have left the file: nullptr, without raising,
  // for a number below 1 or at or beyond the header's page count. The count
  // this connection read last answers first; the header is read again only
  // for a number at or beyond it, or when the page could not be read (another
  // connection may have cut the file since), so a walk over cached or present
  // pages costs no header lock. Raises as GetPage and PageCount otherwise.
  TVEXPage* GetPageIfInFile(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                            bool SynchronizeAllowed) VEX_REQUIRES(DatabaseLock());
  bool IsPageTableStateCurrent(int32_t SessionID, TVEXPage* Page) override;
  void UpdatePageTableState(int32_t SessionID, TVEXPage* Page) override;
  // Gives a page added to the session's trusted work table that table's
  // state and the epoch's stamp (design note 3).
  void NoteAddedPage(int32_t SessionID, TVEXPage* Page) override;
  // Takes the number from the pages reserved ahead when there are any, else
  // a batch from the maps (see ReturnReservedPages).
  void InternalAddPage(TVEXPage* aPage) VEX_REQUIRES(DatabaseLock()) override;
  void InternalRemovePage(int32_t PageNo) VEX_REQUIRES(DatabaseLock()) override;
  bool InternalReadPage(TVEXPage* aPage) override;
  void InternalWritePage(TVEXPage* aPage) override;
  // The same for a page whose bytes in the file the caller holds (FileImage,
  // a whole page): the journal takes its before-image from there instead of
  // reading the file again.
  void InternalWritePage(TVEXPage* aPage, const uint8_t* FileImage);
  // A run of pages of consecutive numbers in one write of the file (design
  // notes 1 and 2 of VEXDiskPageManagerCommit.cpp).
  void InternalWritePages(TVEXPage* const* Pages, size_t Count) override;
  size_t PagesPerWrite() const override {
    return std::max<size_t>(kPageRunBytes / std::max<size_t>(FPageSize, 1), 1);
  }
  bool IsPageStateCheckNeeded() const override { return FMultiUser; }
  // A spilled page of an encrypted database is encrypted whole, header and
  // all, with the database's own page cipher (invariant 3: the scratch file
  // never holds a plain image of an encrypted database).
  bool CodesSpilledPages() const override { return Encrypted(); }
  bool CodeSpilledImage(uint8_t* Image, int32_t Size, bool Encode) override;
  int32_t InternalReadPageState(int32_t PageNo) override;
  // Refuse a PFS or EAM page (30434), then the base work.
  void RemovePage(int32_t SessionID, int32_t PageNo) VEX_REQUIRES(DatabaseLock()) override;
  TVEXPage* GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType, bool SynchronizeAllowed)
      VEX_REQUIRES(DatabaseLock()) override;
  // Whether the last commit failed after it had begun to write its change
  // set (the base's ApplyChanges): the file was put back, and the change set
  // cannot be committed again. A commit refused earlier leaves it whole.
  bool LastCommitUndone() const VEX_REQUIRES(DatabaseLock()) { return FCommitUndone; }
  // The commit of the diagram at the top of this file.
  void ApplyChanges(int32_t SessionID) VEX_REQUIRES(DatabaseLock()) override {
    ApplyChanges(SessionID, false);
  }
  // DoFlushBuffers also forces the pages to the device before the marker is
  // cleared, and the header after.
  void ApplyChanges(int32_t SessionID, bool DoFlushBuffers) VEX_REQUIRES(DatabaseLock());

  // Writes only a page's State word (20198).
  void InternalWritePageState(int32_t PageNo, int32_t PageState) VEX_REQUIRES(DatabaseLock());
  // Count bytes at Offset inside a page, straight between memory and file: no
  // cache, no encryption, no CRC. 10476 / 10477 when Offset + Count passes
  // the page; 10474 / 10475 for the file errors.
  void ReadPageRegion(void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count)
      VEX_REQUIRES(DatabaseLock());
  void WritePageRegion(const void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count)
      VEX_REQUIRES(DatabaseLock());
  // Writes a zeroed page with signature "VEX1", type 1, outside any change set.
  void WriteEmptyPage(int32_t PageNo) VEX_REQUIRES(DatabaseLock());
  // The file offset of a page; 10471 for a negative number.
  int64_t GetPagePosition(int32_t PageNo) const;

  // --- headers. Raise the closed-file codes of docs/file-formats.md.
  // Reads the file header; the in-memory copy changes only when the read
  // succeeded.
  void ReadDBHeader() VEX_REQUIRES(DatabaseLock());
  // ReadDBHeader, unless this hold of the header lock has read or written the
  // header already (design note 4).
  void ReadDBHeaderInHold() VEX_REQUIRES(DatabaseLock());
  // The file header's commit counter (State) as the file holds it now, read
  // on its own; the in-memory header is left alone (10459, 10464). In
  // single-user mode the value read becomes the known counter (below), unless
  // a journal of this connection may still be played back.
  int32_t ReadCommitCounter() VEX_REQUIRES(DatabaseLock());
  // The commit counter as this connection last read (ReadCommitCounter in
  // single-user mode) or wrote it (its last commit); false when it is not
  // known, as from the start of a commit until it stands and after a commit
  // was abandoned. It is the file's only while no other connection commits
  // (design note 7 of VEXDiskDatabaseData.h says when).
  bool KnownCommitCounter(int32_t& Counter) const VEX_REQUIRES(DatabaseLock()) {
    Counter = FKnownCommitState;
    return FKnownCommitStateSet;
  }
  void WriteDBHeader(bool CheckExternalChange) VEX_REQUIRES(DatabaseLock());

  // --- object ids (4500 x 20 ms whatever the arguments say)
  int32_t GetNextObjectID(int32_t TryCount, int32_t DelayMS) VEX_REQUIRES(DatabaseLock());
  void InitObjectID(int32_t TryCount, int32_t DelayMS) VEX_REQUIRES(DatabaseLock());

  // --- byte locks; none waits
  bool LockFreeSpaceManager() VEX_REQUIRES(DatabaseLock());
  bool UnlockFreeSpaceManager() VEX_REQUIRES(DatabaseLock());
  bool LockTables() VEX_REQUIRES(DatabaseLock());
  bool UnlockTables() VEX_REQUIRES(DatabaseLock());
  bool LockDBHeader() VEX_REQUIRES(DatabaseLock());
  bool UnlockDBHeader() VEX_REQUIRES(DatabaseLock());
  // The one way to hold the header lock for a scope (a commit, a look at
  // the header, a change of the free-space maps): taken as
  // LockDBHeaderOrRaise takes it (NativeErrorCode when it stays busy or the
  // system fails the call), released on every way out. The caller holds
  // the database lock for the hold's whole life.
  class THeaderLockHold {
   public:
    THeaderLockHold(TVEXDiskPageManager& Owner, int32_t NativeErrorCode)
        VEX_REQUIRES(Owner.DatabaseLock())
        : FOwner(Owner) {
      FOwner.LockDBHeaderOrRaise(NativeErrorCode);
    }
    // The database lock is the caller's, held past this (see above).
    ~THeaderLockHold() VEX_NO_THREAD_SAFETY_ANALYSIS { FOwner.UnlockDBHeader(); }
    THeaderLockHold(const THeaderLockHold&) = delete;
    THeaderLockHold& operator=(const THeaderLockHold&) = delete;

   private:
    TVEXDiskPageManager& FOwner;
  };
  bool LockLastObjectID() VEX_REQUIRES(DatabaseLock());
  bool UnlockLastObjectID() VEX_REQUIRES(DatabaseLock());
  bool LockPageByte(int32_t PageNo, uint16_t Offset) VEX_REQUIRES(DatabaseLock());
  bool UnlockPageByte(int32_t PageNo, uint16_t Offset) VEX_REQUIRES(DatabaseLock());
  // Two bytes of one page at once (TVEXDatabaseFile::UnlockBytePair).
  bool UnlockPageBytePair(int32_t PageNo, uint16_t First, uint16_t Second)
      VEX_REQUIRES(DatabaseLock());
  bool IsPageByteLocked(int32_t PageNo, uint16_t Offset) VEX_REQUIRES(DatabaseLock());
  // Count bytes of the page from Offset as one lock (one system call).
  bool LockPageRegion(int32_t PageNo, uint16_t Offset, uint16_t Count) VEX_REQUIRES(DatabaseLock());
  bool UnlockPageRegion(int32_t PageNo, uint16_t Offset, uint16_t Count)
      VEX_REQUIRES(DatabaseLock());
  bool IsPageRegionLocked(int32_t PageNo, uint16_t Offset, uint16_t Count)
      VEX_REQUIRES(DatabaseLock());
  // The same without the bytes of the page at the offsets in Skip (ascending,
  // inside the region), in one system call where no other connection holds a
  // skipped byte.
  bool IsPageRegionLockedSkipping(int32_t PageNo, uint16_t Offset, uint16_t Count,
                                  std::span<const uint16_t> Skip) VEX_REQUIRES(DatabaseLock());

  // The most pages a chain of this file can have: the larger of the header's
  // count and the pages the file's size holds. Chain walks stop there.
  int64_t PageCountBound() VEX_REQUIRES(DatabaseLock());
  // Whether Count is more than PageCountBound(). Asks the file for its size
  // only when the pages already known to exist do not cover Count: the hot
  // paths check every chain walk, and a stat costs more than the walk. The
  // pages known may outlast a cut of the file by another connection; the
  // walk then ends at the unreadable page instead, as the bound only has to
  // end walks, not find damage.
  bool ExceedsPageCountBound(int64_t Count) VEX_REQUIRES(DatabaseLock());

  // A commit writes a run of pages from where their images lie and reads the
  // journal's old images straight into its records (design notes 2 and 4 of
  // VEXDiskPageManagerCommit.cpp) while fastpath::DirectCommitIO is on; a
  // page read into a new buffer takes it unfilled (design note 1 of
  // VEXDiskPageManagerReads.cpp) while fastpath::ReadIntoUnfilledBuffers is
  // on (VEXFastPaths.h).

  // Whether a page is a PFS or EAM page (false while closed).
  bool IsSystemPage(int32_t PageNo) const;
  // The free-space manager's SuppressDBHeaderErrors (false while closed;
  // setting it while closed does nothing).
  bool SuppressDBHeaderErrors() const;
  void SetSuppressDBHeaderErrors(bool Value);

  TVEXDatabaseFile& DatabaseFile() { return *FDatabaseFile; }
  TVEXDBHeader* DBHeader() { return &FDBHeader; }
  const TVEXLockedBytes& LockedBytes() const { return FLockedBytes; }
  TVEXPassword* Password() { return &FPassword; }
  bool IsOpened() const { return FDatabaseFile->IsOpened(); }
  int64_t OffsetToDBHeader() const { return FOffsetToDBHeader; }
  int64_t OffsetToFirstPage() const { return FOffsetToFirstPage; }
  int64_t OffsetToLockedBytes() const { return FOffsetToLockedBytes; }
  TVEXDatabaseFreeSpaceManager* FreeSpaceManager() const { return FDatabaseFreeSpaceManager.get(); }
  TVEXDiskTablePagesCacheManager& TablePagesCacheManager() { return *FTablePagesCacheManager; }
  bool Exclusive() const { return FExclusive; }
  bool Encrypted() const { return FDBHeader.Encrypted != 0; }

 private:
  // Reads Count bytes of the prologue at Position: the file layer's ErrorCode
  // for a failed read, 20237 naming Part for a file that ends inside it.
  void ReadProloguePart(void* Buffer, int64_t Count, int64_t Position, int32_t ErrorCode,
                        const char* Part);
  void InitDBHeader();
  void SetGeometry(uint16_t PageSize);
  void SetPrologueOffsets(int64_t HeaderOffset, int64_t LockedByteSize);
  void CheckOpenedFor(int32_t NativeErrorCode) const;
  void CheckHeaderFormat(const TVEXDBHeader& Header) const;
  void WriteCryptoHeader() VEX_REQUIRES(DatabaseLock());
  void ReadCryptoHeader() VEX_REQUIRES(DatabaseLock());
  // The two steps of OpenDatabase that stand apart: the file's open (with
  // the writability test) and the password check block.
  void OpenDatabaseFile(const std::string& DatabaseFileName, bool& ReadOnly, bool Exclusive,
                        bool aMultiUser) VEX_REQUIRES(DatabaseLock());
  void ReadAndCheckCryptoHeader() VEX_REQUIRES(DatabaseLock());
  // The checks of the crypto header in memory (its size, the password).
  void CheckCryptoHeader() VEX_REQUIRES(DatabaseLock());
  // The file header, the crypto header and the lock bytes' size of a file
  // whose header starts it, read at once under the header lock (a hot
  // journal played back first) into Prologue, and the header kept; false,
  // the lock released, for any other file or a busy lock (design note 2 of
  // VEXDiskPageManager.cpp).
  static constexpr int64_t kOffsetToLockedBytesAtStart =
      sizeof(TVEXDBHeader) + sizeof(TVEXCryptoHeader);
  static constexpr size_t kProloguePrefixSize = kOffsetToLockedBytesAtStart + sizeof(int16_t);
  bool ReadPrologueAtStart(uint8_t* Prologue) VEX_REQUIRES(DatabaseLock());
  void WriteLockedBytes() VEX_REQUIRES(DatabaseLock());
  void ReadLockedByteSize() VEX_REQUIRES(DatabaseLock());
  void CreateFreeSpaceManager();
  // The free-space manager of the open file; 10459 while closed.
  TVEXDatabaseFreeSpaceManager& OpenFreeSpaceManager() const;
  // Takes the header lock with the standard waits or raises NativeErrorCode:
  // "Database is locked" when it stays busy, the failed lock call's message
  // at once when the system fails the call (kLockCallFailed).
  void LockDBHeaderOrRaise(int32_t NativeErrorCode) VEX_REQUIRES(DatabaseLock());
  bool PageIsEncrypted(const TVEXPage* aPage) const;
  // Advances the page's State for its write and answers the image the file
  // is to get: the page's buffer, or for an encrypted page its encrypted copy
  // made in Scratch (a page's size).
  const uint8_t* ImageForWrite(TVEXPage* aPage, uint8_t* Scratch);
  // The most bytes one read or write of a run of pages carries (the journal's
  // old images, a commit's pages).
  static constexpr size_t kPageRunBytes = 256 * 1024;
  // --- the rollback journal (see the commit's design notes above)
  // Plays back a hot journal left by a connection that died in its commit.
  // Requires the header lock. A connection that cannot write the file
  // cannot put the pages back and must not read them: 20230. A journal that
  // cannot be looked at, opened or read raises (10464) and stays hot for the
  // next try. True when it put pages back.
  bool RecoverHotJournal() VEX_REQUIRES(DatabaseLock());
  // Whether the journal may be hot: read through this connection's journal
  // handle when it has one (TVEXRollbackJournal::MayBeHotHere).
  bool JournalMayBeHot() VEX_REQUIRES(DatabaseLock());
  // Starts the journal under the header lock, with the header just read:
  // for a commit (Info given) the old images of every page of the change set
  // that the file already held and the old page headers of the pages it
  // added, then syncs the journal when flushing; without Info an empty one
  // whose records come with the writes (a change of the maps).
  void BeginJournal(const TVEXSessionPageInfo* Info, bool DoFlushBuffers)
      VEX_REQUIRES(DatabaseLock());
  // Its steps: the journal's header with the file's size and header as
  // found; the old page headers of the pages the change set added; the
  // pages whose whole old image is kept (those it overwrites, and those it
  // frees that a cut could take away; the freed ones below go in by their
  // page headers, recorded here); and their images.
  void StartJournal() VEX_REQUIRES(DatabaseLock());
  void JournalAddedPageHeaders(const TVEXSessionPageInfo& Info) VEX_REQUIRES(DatabaseLock());
  std::vector<int32_t> PagesToJournalWhole(const TVEXSessionPageInfo& Info)
      VEX_REQUIRES(DatabaseLock());
  void JournalWholeImages(const std::vector<int32_t>& Pages) VEX_REQUIRES(DatabaseLock());
  // One stretch of them (Count pages of Pages, ascending) read straight into
  // the journal's records (design note 4 of VEXDiskPageManagerCommit.cpp),
  // or copied there from the images kept (design note 6).
  void JournalStretchInPlace(const int32_t* Pages, size_t Count) VEX_REQUIRES(DatabaseLock());
  // Empties the journal: the change stands.
  void EndJournal(bool DoFlushBuffers) VEX_REQUIRES(DatabaseLock());
  // The same for a commit whose closing header is in the file: a failure
  // that leaves the journal not hot (its sync; its cut, when Disarm works) is
  // a warning through ReportReleaseFault, and the commit stands; a journal
  // that stays hot raises, and the commit is undone.
  void EndCommitJournal(bool DoFlushBuffers) VEX_REQUIRES(DatabaseLock());
  // Runs a change of the maps and header outside a commit (a page taken or
  // given back) under the header lock and a journal of its own, so a crash
  // leaves the maps and the header of before or of after.
  template <typename Change>
  void JournaledMapChange(int32_t LockErrorCode, Change&& MapChange) VEX_REQUIRES(DatabaseLock());
  // Raises 30425 for a page the maps handed out whose header in the file
  // shows it in use (neither freed nor never written): damaged maps.
  void CheckHandedOutPagesAreFree(const std::vector<int32_t>& Pages) VEX_REQUIRES(DatabaseLock());
  // Journals a page the commit is about to overwrite, when it has not been
  // and the file held it before the commit; nothing outside a commit. Called
  // from the page writes, which the base class declares without the lock.
  // Every page write passes here first, so it also notes the page written
  // (NoteWrittenPage).
  void JournalPageBeforeWrite(int32_t PageNo, const uint8_t* FileImage = nullptr);
  // Journals the map pages a cut of the file during a commit takes away.
  void JournalPagesBeforeCut(int64_t NewPageCount) VEX_REQUIRES(DatabaseLock());
  // A commit that failed: its pages are put back at once and the cached
  // images, some of which the file no longer holds, are dropped.
  void AbandonCommit() noexcept VEX_REQUIRES(DatabaseLock());
  // Before a page is read from the file: a journal this connection's failed
  // commit could not play back is played back now (20230 when that fails
  // again), whatever the mode, so no page the journal would restore is read.
  void PlayBackOwnJournalBeforeRead() VEX_REQUIRES(DatabaseLock());
  // Drops every cached page that nobody holds.
  void DropUnheldCachedPages() VEX_REQUIRES(DatabaseLock());
  // Forgets what this connection remembers of the file beyond its header
  // (the unwritten tail, the pages seen in it, the commit counter with its
  // cache epoch): on an open, a create and a close, and after a playback or
  // a failed commit, when the file may no longer be what it remembers.
  void ForgetFileKnowledge() noexcept;
  // Gives the pages reserved ahead and not handed out back to the maps: in
  // the commit's journal during a commit, else in a journaled map change of
  // its own. On failure they stay reserved (the journal puts the maps back).
  void ReturnReservedPages() VEX_REQUIRES(DatabaseLock()) override;
  // Marks the reserved pages free in the maps, the highest first; ForgetEach
  // drops each from the reserve as it goes, else they go in one batch
  // (TVEXDatabaseFreeSpaceManager::FreePages).
  void FreeReservedPagesInMaps(bool ForgetEach) VEX_REQUIRES(DatabaseLock());
  static constexpr int32_t kMaxReservedPages = 256;
  // Compares the file's commit counter with the one this connection knows;
  // another connection's commit since ends the cache epoch.
  // Called by the cache's checks, which the base class declares without the
  // lock; they run under it.
  // True when the counter is the known one and the header's marker is done.
  // Looked at through the header's window where it is mapped (design note 7).
  bool CheckForeignCommits();
  // The window on the header (FHeaderView), mapped on first use while the
  // file is open: whether it is.
  bool HeaderViewMapped();
  // LookAtCommitMark through the mapped window.
  bool LookThroughHeaderView(int32_t& State) const;
  [[noreturn]] static void RaisePageReadRefused(int32_t PageNo);
  // Ends the cache epoch and forgets the known commit counter.
  void EndCacheEpoch();
  void CheckRegion(uint16_t Offset, uint16_t Count, int32_t NativeErrorCode) const;
  // Keeps FDBHeader as the header the file holds in this hold of the header
  // lock (ReadDBHeaderInHold), when the lock is held.
  void NoteHeaderInHold() noexcept;

  std::unique_ptr<TVEXDatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;
  std::unique_ptr<TVEXDatabaseFile> FDatabaseFile;
  TVEXDBHeader FDBHeader{};
  // LookAtCommitMark's window on the file header; FHeaderViewTried once a
  // map was attempted (it is not tried again until the file is forgotten).
  os::FileView FHeaderView;
  bool FHeaderViewTried = false;
  // The most pages the file's size was last seen to hold (PageCountBound).
  int64_t FPagesInFileSeen = 0;
  // Cache epochs (IsPageTableStateCurrent): an epoch lasts while every commit
  // to the file is this connection's own, which keeps the cached images of
  // what it commits. FKnownCommitState is the file's commit counter (the
  // header's State) as this connection last read or wrote it.
  int64_t FCacheEpoch = 0;
  // TrustEpochPages (design note 2).
  bool FEpochPagesTrusted = false;
  // RefusePageReads.
  bool FPageReadsRefused = false;
  int32_t FKnownCommitState = 0;
  bool FKnownCommitStateSet = false;
  TVEXCryptoHeader FCryptoHeader{};
  TVEXPassword FPassword;
  TVEXLockedBytes FLockedBytes{};
  int32_t FLockDBHeaderCount = 0;
  // ReadDBHeaderInHold: the header as the file holds it, known while the
  // header lock stays held since it was read or written.
  TVEXDBHeader FHeaderInHold{};
  bool FHeaderInHoldKnown = false;
  bool FExclusive = false;
  bool FWritable = false;
  std::unique_ptr<TVEXDiskTablePagesCacheManager> FTablePagesCacheManager;
  int64_t FOffsetToDBHeader = 0;
  int64_t FOffsetToCryptoHeader = 76;
  int64_t FOffsetToLockedBytes = 356;
  int64_t FOffsetToLastObjectID = 376;
  int64_t FOffsetToFirstPage = 380;
  TVEXPageCipher FCipher;
  // The encrypted copy of a page on its way to the file.
  std::vector<uint8_t> FScratch;
  // The images of a run of pages on their way to the file in one write:
  // copied side by side, or (DirectCommitIO) only an encrypted page's.
  std::vector<uint8_t> FWriteRun;
  // Where each image of that run lies, for the gathered write.
  std::vector<const void*> FWriteBlocks;
  // A stretch's pieces for the journal's read (JournalStretchInPlace): the
  // records' image offsets in the journal's buffer, and each page's target.
  std::vector<size_t> FJournalSlots;
  std::vector<void*> FReadBlocks;
  // Which pages of the stretch are read (not kept, design note 6).
  std::vector<bool> FStretchToRead;
  // The journal of this connection's commits (writable files only).
  std::unique_ptr<TVEXRollbackJournal> FJournal;
  // The file's identity (canonical path): every connection, whatever name it
  // opened the file by, finds the one journal beside it.
  std::string FJournalBase;
  // Set when a failed commit could not put its pages back at once: the
  // journal stays hot until the next header lock plays it back.
  bool FJournalMayBeHot = false;
  // LastCommitUndone.
  bool FCommitUndone = false;
  // While a commit runs: the file's page count before it, the pages the
  // journal holds and the pages the change set added (nothing to save).
  bool FCommitJournalActive = false;
  bool FCommitJournalFlush = false;
  int64_t FPagesBeforeCommit = 0;
  std::unordered_set<int32_t> FJournaledPages;
  std::unordered_set<int32_t> FAddedPages;
  // The buffer the journal's old images are read into; it only grows
  // (GrowJournalImage): a resize to each read's length cleared again, on every
  // read longer than the one before, the bytes the read then overwrote.
  std::vector<uint8_t> FJournalImage;
  void GrowJournalImage(size_t Bytes) {
    if (FJournalImage.size() < Bytes) FJournalImage.resize(Bytes);
  }
  // Design note 6: copies of the page images this connection's commits
  // wrote, valid in the cache epoch FKeptImagesEpoch; the least recently
  // used gives way to a new one.
  struct TKeptImage {
    int32_t PageNo = -1;
    uint64_t LastUse = 0;
    std::vector<uint8_t> Bytes;
    // False from before a write of the page until a commit's write of it
    // completes.
    bool Valid = false;
  };
  static constexpr size_t kMaxKeptImages = 128;
  std::vector<TKeptImage> FKeptImages;
  std::unordered_map<int32_t, size_t> FKeptImageAt;
  int64_t FKeptImagesEpoch = -1;
  uint64_t FKeptImageUses = 0;
  // After a write of the page: its copy becomes Image when the write is a
  // commit's write of a page of a kept kind (PageType), else it goes.
  void KeepWrittenImage(int32_t PageNo, uint16_t PageType, const uint8_t* Image);
  void ForgetKeptImage(int32_t PageNo);
  void ForgetKeptImages();
  // The copy of the page's image when the file still holds it, else nullptr.
  const uint8_t* KeptImage(int32_t PageNo);
  // Page numbers taken from the maps ahead of AddPage and not yet handed out,
  // the next one last (design note 1 of VEXDiskPageManagerAllocation.cpp).
  std::vector<int32_t> FReservedPages;
  // The first page of the file's tail that holds zeros never written
  // (design note 5).
  static constexpr int64_t kNoUnwrittenPages = INT64_MAX;
  static constexpr std::array<uint8_t, kDiskPageHeaderSize> kUnwrittenPageHeader{};
  int64_t FUnwrittenFrom = kNoUnwrittenPages;
  // The pages written at or above FUnwrittenFrom, ascending (design note 5).
  std::vector<int32_t> FWrittenAbove;
  static constexpr size_t kMaxWrittenAbove = 4096;
  // Whether the page holds zeros never written (design note 5).
  bool Unwritten(int64_t PageNo) const {
    return PageNo >= FUnwrittenFrom &&
           !std::binary_search(FWrittenAbove.begin(), FWrittenAbove.end(), PageNo);
  }
  // A page written: past the bound, or into FWrittenAbove.
  void NoteWrittenPage(int32_t PageNo);
  // A new bound; the list goes.
  void SetUnwrittenFrom(int64_t PageNo) {
    FUnwrittenFrom = PageNo;
    FWrittenAbove.clear();
  }
  // The highest object id this connection handed out while read-only.
  int64_t FLastReadOnlyObjectID = INT64_MIN;
};

}  // namespace vex
