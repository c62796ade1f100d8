// The rollback journal of a disk database: the old images of the pages a
// commit overwrites, kept beside the database file while the commit runs.
//
// The database file's format does not change: the journal is a file of its
// own, named after the database ("<database file>-journal"), and
// docs/file-formats.md gives its bytes. WriteJournal is the one function that
// writes it; PlayBackJournal is the one that reads it and puts the pages back.
// The commit protocol that uses it, with its invariants and state diagram,
// is at the top of VEXDiskPageManager.h.
//
// A journal is hot when it holds a whole, checksummed header: a commit began
// and did not end. Every page record after the header carries its own CRC; a
// record cut short by a crash fails it, and neither it nor anything after it
// is played back (its page was never overwritten, see the page manager's
// invariant J2).
//
// Threads: none of its own; the page manager uses it under the owning
// database's lock, and only while it holds the file's header lock.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "os/File.h"

namespace vex {

class TVEXDatabaseFile;

#pragma pack(push, 1)
// The journal's first bytes.
struct TVEXJournalHeader {
  char Magic[8];
  uint32_t PageSize;
  uint32_t Reserved;
  int64_t OffsetToDBHeader;
  int64_t OffsetToFirstPage;
  // The database file's size when the commit began; playback cuts it back.
  int64_t FileSizeBefore;
  // Drawn per commit and folded into every record's CRC, so a record left by
  // an earlier commit never passes for one of this one.
  uint32_t Nonce;
  // The database file header as the commit found it.
  uint8_t DBHeader[76];
  // CRC of every byte above.
  uint32_t CRC32;
};
static_assert(sizeof(TVEXJournalHeader) == 124);

// Before each page image.
struct TVEXJournalRecordHeader {
  int32_t PageNo;
  // Bytes of the image that follow, from the page's start: PageSize, or the
  // page header alone for a page the commit adds.
  uint32_t Length;
  // CRC of the nonce, the page number, the length and the image.
  uint32_t CRC32;
};
static_assert(sizeof(TVEXJournalRecordHeader) == 12);
#pragma pack(pop)

inline constexpr char kJournalMagic[8] = {'V', 'E', 'X', 'J', 'R', 'N', 'L', '1'};

class TVEXRollbackJournal {
 public:
  explicit TVEXRollbackJournal(const std::string& DatabaseFileName);
  ~TVEXRollbackJournal();
  TVEXRollbackJournal(const TVEXRollbackJournal&) = delete;
  TVEXRollbackJournal& operator=(const TVEXRollbackJournal&) = delete;

  // "<database file>-journal".
  static std::string FileNameFor(const std::string& DatabaseFileName);
  // Whether a journal beside the database may be hot: it exists and is long
  // enough to hold a header. Only a stat; PlayBackJournal decides.
  static bool MayBeHot(const std::string& DatabaseFileName);
  // Removes a journal left beside a file that is being created anew (its
  // pages belong to the file that went); an undeletable one is emptied.
  static void Discard(const std::string& DatabaseFileName);

  // Puts back every page of a hot journal into Database, then the file header
  // image, cuts the file to its size before the commit, forces the file to the
  // device and only then empties the journal. A journal that is not hot (no
  // file, too short, wrong magic or header CRC, or not of this database's
  // geometry) is emptied and nothing else happens. Replaying a journal twice
  // gives the same file, so a crash during playback only means it runs again
  // at the next open. True when pages were put back. The caller holds the
  // header lock and a writable handle. Raises 10464 when the journal cannot
  // be read and the file layer's errors for the database. With KeepJournal
  // the journal is only read, never emptied, and Database may be a copy of
  // the database file (the file checker plays a hot journal into one).
  static bool PlayBackJournal(const std::string& DatabaseFileName, TVEXDatabaseFile& Database,
                              bool KeepJournal = false);

  // Starts the journal of one commit: the header (CRC filled in here) goes to
  // the buffer; nothing is written yet.
  void Begin(TVEXJournalHeader Header);
  // Adds the old image of a page (its first Length bytes, 1 .. PageSize) to
  // the buffer; a buffer grown to kWriteAt bytes is written out (10469).
  void Add(int32_t PageNo, const uint8_t* Image, uint32_t Length);
  // Room in the buffer for Count more images of Length bytes each (up to
  // kWriteAt and a stretch of claims), so that a commit of many pages copies
  // each image once.
  void Reserve(size_t Count, uint32_t Length);
  // Add in three steps, for an image read straight into the buffer (design
  // note at TVEXDiskPageManager::JournalWholeImages): Claim puts a record of
  // Length bytes for PageNo at the buffer's end and answers where its image
  // goes (an offset: a later claim may move the buffer; ImageAt gives the
  // place once the claims are made); SealFrom, with every image claimed
  // since Mark in place, gives those records their CRCs, in the bytes Add
  // gives, and writes the buffer out as Add does when it reached kWriteAt;
  // DropFrom forgets the records claimed since Mark (their images never
  // came). Nothing claimed reaches the file before it is sealed.
  size_t Mark() const { return FBuffer.size(); }
  size_t Claim(int32_t PageNo, uint32_t Length);
  uint8_t* ImageAt(size_t Offset) { return FBuffer.data() + Offset; }
  void SealFrom(size_t Mark);
  void DropFrom(size_t Mark);
  // Writes the buffer after what the journal holds (opening the file on first
  // use). 10469 when it cannot be written. The one writer of journal bytes.
  void WriteJournal();
  // Forces the journal to the device (10469).
  void Sync();
  // Ends the commit's journal: the file is emptied (then forced to the device
  // with Flush), so it is no longer hot. 10469 on failure: when the file
  // could not be emptied, Started() stays true and the journal stays hot (the
  // next open undoes the commit); when only the sync failed, it is empty.
  void Invalidate(bool Flush);
  // After an Invalidate that could not empty the file: makes the journal not
  // hot another way (its header overwritten with zeros, else the file
  // deleted). True when it is no longer hot; never raises.
  bool Disarm() noexcept;
  // Closes the handle; deletes the journal when it is empty. The caller holds
  // the header lock, else it must pass DeleteEmpty false.
  void Close(bool DeleteEmpty) noexcept;
  // Whether this commit's journal has been started and not yet invalidated.
  bool Started() const { return FStarted; }
  // Whether this connection has the journal's file open (it wrote a journal).
  bool IsOpen() const { return FFile.IsOpen(); }

 private:
  void OpenFile();

  // Design note: the journal of a large commit goes out in pieces. A commit
  // that changes pages all over a large file (an UPDATE or DELETE of rows
  // scattered through it) journals every page it touches; held whole until
  // one write, that was a buffer of tens of megabytes of fresh memory per
  // commit, and filling it cost about as much as writing it. The buffer is
  // written whenever it reaches kWriteAt bytes, after what the file holds:
  // the file's bytes, their order and the one sync before the database's
  // first write are those of one write. A journal cut short part way is
  // what a crash in the one write left: records end at the first that fails
  // its CRC, and no page of the database has been written yet.
  static constexpr size_t kWriteAt = size_t{1} << 20;

  std::string FFileName;
  os::File FFile;
  // Grown without zeroing (a claim's image is read over at once).
  template <typename T>
  struct TNoInit : std::allocator<T> {
    template <typename U>
    struct rebind {
      using other = TNoInit<U>;
    };
    TNoInit() = default;
    template <typename U>
    TNoInit(const TNoInit<U>&) noexcept {}
    template <typename U>
    void construct(U* Place) noexcept {
      ::new (static_cast<void*>(Place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* Place, Args&&... Values) {
      ::new (static_cast<void*>(Place)) U(std::forward<Args>(Values)...);
    }
  };
  std::vector<uint8_t, TNoInit<uint8_t>> FBuffer;
  int64_t FEnd = 0;
  uint32_t FNonce = 0;
  uint32_t FPageSize = 0;
  bool FStarted = false;
};

}  // namespace vex
