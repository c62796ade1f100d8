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
// and did not end (an ended one has zeros there). Every page record after
// the header carries its own CRC; a record cut short by a crash fails it,
// and neither it nor anything after it is played back (its page was never
// overwritten, see the page manager's invariant J2); an end mark follows the
// last record.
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
  // Whether a journal beside the database may be hot: it exists, is long
  // enough to hold a header and starts with the magic (an ended one starts
  // with zeros). A stat, and a read of the magic when it is long enough;
  // PlayBackJournal decides. A journal that is there but cannot be looked at
  // or opened raises 10464 with its name and the system's cause: it may be
  // hot, and nothing may read the pages it would put back.
  static bool MayBeHot(const std::string& DatabaseFileName);
  // MayBeHot through this connection's own handle when it has the file open
  // (one read of the magic, no stat and no open).
  bool MayBeHotHere();
  // Removes a journal left beside a file that is being created anew (its
  // pages belong to the file that went); an undeletable one is emptied.
  static void Discard(const std::string& DatabaseFileName);

  // Puts back every page of a hot journal into Database, then the file header
  // image, cuts the file to its size before the commit, forces the file to the
  // device and only then empties the journal. A journal that is not hot (no
  // file, too short, wrong magic or header CRC, not of this database's geometry,
  // or naming a size of before that its records do not account for:
  // GrowthAccountedFor in the .cpp) is emptied and nothing else happens; that a
  // journal is another file's is only ever decided by reads that succeeded.
  // Replaying a journal twice gives the same file, so a crash during playback
  // only means it runs again at the next open. True when pages were put back;
  // false, touching nothing, when there is no journal. The caller holds the
  // header lock and a writable handle. Raises 10464 (naming the journal and the
  // system's cause) when the journal cannot be opened or read, the file layer's
  // errors for the database (10464 for the read of its header): the journal then
  // stays as it is, to be played back by the next try. With KeepJournal the
  // journal is only read, never emptied, and Database may be a copy of the
  // database file (the file checker plays a hot journal into one).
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
  // note 4 of VEXDiskPageManagerCommit.cpp): Claim puts a record of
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
  // Ends the commit's journal: its header is overwritten with zeros (then the
  // file forced to the device with Flush), so it is no longer hot; the file
  // keeps its length up to kKeepLength (design note below). 10469 on failure: when the header
  // could not be written, Started() stays true and the journal stays hot (the
  // next open undoes the commit); when only the sync failed, it is ended.
  void Invalidate(bool Flush);
  // After an Invalidate that could not write the header: makes the journal
  // not hot another way (the file cut to 0 bytes, else deleted). True when
  // it is no longer hot; never raises.
  bool Disarm() noexcept;
  // Closes the handle; deletes the journal when it is not hot (ended or
  // empty). The caller holds the header lock, else it must pass DeleteEmpty
  // false.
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

  // Design note: an ended journal keeps its length. Cutting it to 0 bytes
  // after every commit cost a truncate that gives the file system's blocks
  // back (the dearest system call of a small commit), and the next commit's
  // journal then took new blocks and new cache pages for the same bytes. Its
  // header is overwritten with zeros instead, which ends it as surely: a
  // journal is hot only with the magic and a right CRC. The records of
  // earlier, longer journals stay behind the new one's; every write of a
  // journal ends with a record header of zeros (Length 0, which ends a
  // playback), and each record's CRC folds in its commit's nonce, so a
  // playback never reaches them. Whether a journal may be hot is then a read
  // of its magic rather than of its length (MayBeHot, MayBeHotHere); a
  // connection that wrote one reads it through its open handle, as cheap as
  // the stat it replaces. A journal found not hot (a dead writer's torn
  // header) and one played back are still cut to 0 bytes, as before. A file
  // grown past kKeepLength by a large commit is cut too, after its header's
  // zeros have ended it: a large commit pays little for the cut, and the
  // disk does not keep its largest journal while the connection lives.
  static constexpr int64_t kKeepLength = int64_t{1} << 20;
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
  // The file's length as this handle's writes left it.
  int64_t FLength = 0;
  uint32_t FNonce = 0;
  uint32_t FPageSize = 0;
  bool FStarted = false;
};

}  // namespace vex
