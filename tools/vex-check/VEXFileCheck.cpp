// The checker's walk (see VEXFileCheck.h). It reads page headers straight
// from the file (they are never encrypted) and page data through the page
// manager, parses the B-tree, record and BLOB pages by the layouts of
// docs/file-formats.md, and lets the engine's own table data read records
// and walk indexes, so a fault in either the file or the engine's reading of
// it shows.
#include "VEXFileCheck.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "components/VEXLocalCursor.h"
#include "components/VEXLocalEngine.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/value/VEXConverts.h"
#include "os/File.h"
#include "storage/VEXPageHold.h"
#include "storage/btree/VEXBTreeRecordIndex.h"
#include "storage/disk/VEXDiskDatabaseData.h"
#include "storage/disk/VEXDiskTableData.h"
#include "storage/disk/VEXFreeSpaceManager.h"
#include "storage/disk/VEXRollbackJournal.h"

namespace vex {
namespace {

// The State value a page header holds once the page is freed. Claim refuses such a page for any
// owner but the PFS and EAM map pages, and Unreachable counts a used page with it as leaked rather
// than as lost data.
constexpr int32_t kFreedPageState = 0x7FFFFFFF;
// An item number that marks a BLOB id as a large value on pages of its own. The id's page number
// is then the value's first page, which ClaimLargeBlob follows, and not a slot on a shared BLOB
// page.
constexpr uint16_t kLargeBlobItemNo = 0xFFFF;
// Each item on a shared BLOB page starts with this many header bytes: its id at offset 0 and its
// stored length at offset 6. The next item begins right after the header plus that length.
constexpr int32_t kBlobItemHeaderSize = 22;
// A large value's first page holds its fields before this offset: stored length at 6, list page at
// 22, list offset at 26, page count at 28. That page therefore carries FDataSize minus 32 bytes of
// the value.
constexpr int32_t kLargeBlobDataOffset = 32;
// Compared as four raw bytes with memcmp, so there is no terminator and the array needs none.
constexpr char kPageSignature[4] = {'V', 'E', 'X', 'P'};
// Internal files (docs/file-formats.md): the header before the content, the
// system directory's items, and the locks file's bytes per session.
constexpr int32_t kInternalFileHeaderSize = 10;
// One byte of file type followed by a 4-byte start page, as CheckSystemDirectory reads each item.
constexpr int32_t kDirectoryItemSize = 5;
// A database with 4 session slots needs a locks file of exactly 48 bytes in every table.
constexpr int32_t kLocksFileBytesPerSession = 12;
// Deeper than any tree of a file this engine can address.
constexpr int kMaxTreeDepth = 64;

// Copies sizeof(T) bytes with memcpy, so any offset works however unaligned. The value comes out
// in host byte order. The caller must keep offset plus sizeof(T) inside the buffer.
template <class T>
T At(const uint8_t* bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes + offset, sizeof(T));
  return value;
}

// Bytes as text, unprintable ones as '.'.
std::string Printable(const char* bytes, size_t size) {
  // Every byte outside 0x20..0x7E becomes '.', so a bad page signature in a fault message carries
  // no control characters.
  std::string text;
  for (size_t i = 0; i < size; ++i) text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.';
  return text;
}

// Engine exceptions get their native error number in front of the message; any other exception
// gives its what() text alone.
std::string ErrorText(const std::exception& e) {
  if (const auto* engine = dynamic_cast<const EVEXException*>(&e))
    return "engine error " + std::to_string(engine->NativeError) + ": " + engine->what();
  return e.what();
}

// One walk of one open file. Every member function runs under the database
// lock, which Run takes once.
class Checker {
 public:
  // Holds references only, so the session, the database and the report must outlive the Checker.
  // The page manager is taken from the database once, here.
  Checker(TVEXLocalSession& Session, TVEXDiskDatabaseData& Db, TVEXFileCheckReport& Report)
      : FSession(Session), FDb(Db), FPages(*Db.DiskPageManager()), FReport(Report) {}

  // Order matters here. CheckFreeSpaceMaps compares every PFS bit against FOwner, so it runs only
  // after every chain, tree, record page and BLOB page has been claimed. Run any earlier and every
  // page claimed later would be reported as used but unreachable.
  void Run() VEX_NO_THREAD_SAFETY_ANALYSIS {
    TVEXLockGuard lock(FDb.DatabaseLock());
    // Reads the header again, so the checks see the header as stored in the file rather than one
    // already in memory.
    FPages.ReadDBHeader();
    const TVEXDBHeader& header = *FPages.DBHeader();
    // First the header's count, so that CheckPrologue can compare the file size against it. It is
    // clamped to the pages really present only afterwards.
    FTotal = header.TotalPageCount;
    FReport.TotalPages = FTotal;
    // The bytes of a page after its header. Every page-data read and every fit check below is
    // measured against this.
    FDataSize = FPages.PageSize() - kDiskPageHeaderSize;
    CheckPrologue(header);
    // Walk no further than the pages the file holds, whatever its header says.
    const int64_t inFile =
        (FPages.DatabaseFile().GetSize() - FPages.OffsetToFirstPage()) / FPages.PageSize();
    // Say the header claims 100 pages but the file holds 90: the walk stops at 90. If the file is
    // shorter than the offset of its first page, the count becomes 0 and Claim then rejects every
    // page as outside the file.
    FTotal = static_cast<int32_t>(std::clamp<int64_t>(inFile, 0, FTotal));
    // System pages are claimed before any table. A table chain that reaches one of them is
    // therefore reported as sharing it, and the system owner keeps the page.
    ClaimSystemPages();
    int32_t maxObjectID = 0;
    // A copy: opening a table loads the list again.
    const std::vector<TVEXTableListItem> tables = FDb.TableListFile()->TableList();
    // maxObjectID starts from the table IDs. CheckTable then raises it with the object IDs of each
    // table's fields and indexes.
    for (const TVEXTableListItem& item : tables) {
      ++FReport.TableCount;
      maxObjectID = std::max(maxObjectID, item.TableID);
      Chain(item.MetaDataFilePageNo, ptTableMetaData, "metadata of " + item.TableName);
      Chain(item.MostUpdatedFilePageNo, ptTableMostUpdated, "state file of " + item.TableName);
      CheckLocksFile(item);
      // A table the engine cannot open or read costs one fault, and the walk goes on with the next
      // table. Pages claimed before the throw stay claimed, so the free-space check does not
      // report them as unreachable.
      try {
        CheckTable(item, maxObjectID);
      } catch (const std::exception& e) {
        Fault("table " + item.TableName + ": " + ErrorText(e));
      }
    }
    // Read straight from the file, then compared with the highest object ID met among tables,
    // fields and indexes; the counter may not be below it.
    const int32_t counter = ReadObjectIDCounter();
    if (counter < maxObjectID)
      Fault("object-id counter " + std::to_string(counter) + " is below the id " +
            std::to_string(maxObjectID) + " in use");
    CheckFreeSpaceMaps(header);
    // The number of distinct pages that some owner claimed, checks passed or not.
    FReport.PagesClaimed = static_cast<int64_t>(FOwner.size());
  }

 private:
  // Faults are only collected, never thrown, so one damaged structure does not stop the rest of
  // the walk.
  void Fault(const std::string& Text) { FReport.Faults.push_back(Text); }

  // --- prologue
  void CheckPrologue(const TVEXDBHeader& header) VEX_NO_THREAD_SAFETY_ANALYSIS {
    // Runs while FTotal still holds the header's count, so the file-size comparison uses what the
    // header promises.
    if (header.WriteChangesState != kWriteChangesDone)
      Fault("crash marker is " + std::to_string(header.WriteChangesState) +
            ": a commit did not end, the file needs repair");
    if (header.Version != kDBVersion) Fault("format version " + std::to_string(header.Version));
    const int64_t size = FPages.DatabaseFile().GetSize();
    // For example, with the first page at byte 512 and 10 pages of 4096 bytes, the file must be
    // exactly 41472 bytes.
    const int64_t expected = FPages.OffsetToFirstPage() + int64_t{FTotal} * FPages.PageSize();
    if (size != expected)
      Fault("file is " + std::to_string(size) + " bytes, its header's " + std::to_string(FTotal) +
            " pages need " + std::to_string(expected));
    // The last used page must be a page number below the header's count.
    if (header.LastUsedPageNo >= FTotal)
      Fault("last used page " + std::to_string(header.LastUsedPageNo) + " is past the " +
            std::to_string(FTotal) + " pages");
  }

  // Four bytes read directly after the locked-bytes block, bypassing the page manager.
  int32_t ReadObjectIDCounter() {
    int32_t counter = 0;
    // The counter follows the lock bytes.
    FPages.DatabaseFile().ReadBuffer(&counter, sizeof counter,
                                     FPages.OffsetToLockedBytes() + sizeof(TVEXLockedBytes), 30400);
    return counter;
  }

  // --- page ownership
  TVEXDiskPageHeader Header(int32_t pageNo) VEX_NO_THREAD_SAFETY_ANALYSIS {
    // Read raw at offset 0 of the page and not through a page hold, so this works on any page in
    // range, whatever its type or state.
    TVEXDiskPageHeader h{};
    FPages.ReadPageRegion(&h, pageNo, 0, sizeof h);
    return h;
  }

  // Claims a page for an owner; false (with a fault) when it cannot be its.
  bool Claim(int32_t pageNo, uint16_t type, const std::string& owner) {
    // The page is recorded in FOwner before its signature, type and state are checked. A page
    // refused for those reasons still counts as claimed: a second claimer reports a double owner,
    // and the free-space check does not call the page unreachable.
    if (pageNo < 0 || pageNo >= FTotal) {
      Fault(owner + ": page " + std::to_string(pageNo) + " is outside the file");
      return false;
    }
    // The first owner wins. A later claim of the same page only reports both names and returns
    // false.
    const auto [it, fresh] = FOwner.emplace(pageNo, owner);
    if (!fresh) {
      Fault("page " + std::to_string(pageNo) + " belongs to both " + it->second + " and " + owner);
      return false;
    }
    const TVEXDiskPageHeader h = Header(pageNo);
    if (std::memcmp(h.Signature, kPageSignature, sizeof kPageSignature) != 0) {
      Fault(owner + ": page " + std::to_string(pageNo) + " has the signature '" +
            Printable(h.Signature, sizeof h.Signature) + "', not a page of this engine");
      return false;
    }
    if (h.PageType != type) {
      Fault(owner + ": page " + std::to_string(pageNo) + " is a " + GetPageTypeName(h.PageType) +
            ", expected a " + GetPageTypeName(type));
      return false;
    }
    // Map pages are exempt from the freed check; every other owner's page must not carry the freed
    // state.
    if (h.State == kFreedPageState && type != ptPFS && type != ptEAM) {
      Fault(owner + ": page " + std::to_string(pageNo) + " is marked freed");
      return false;
    }
    return true;
  }

  // An internal file's chain; answers its pages.
  std::vector<int32_t> Chain(int32_t start, uint16_t type, const std::string& owner) {
    // Follows NextPageNo from the start page until -1. A start of -1 gives an empty chain with no
    // fault.
    std::vector<int32_t> pages;
    int32_t pageNo = start;
    while (pageNo != -1) {
      // More pages than the file holds means the links cannot end, so the walk stops with a fault.
      if (static_cast<int64_t>(pages.size()) > FTotal) {
        Fault(owner + ": chain longer than the file");
        break;
      }
      // A page that cannot be claimed ends the chain there. The pages gathered up to that point
      // are still returned and checked by the callers.
      if (!Claim(pageNo, type, owner)) break;
      pages.push_back(pageNo);
      // The next link comes from the raw header, not from the page data.
      pageNo = Header(pageNo).NextPageNo;
    }
    return pages;
  }

  // The k-th PFS page covers PFSPagesAddressed pages. If each covers 8000 pages and the file has
  // 20000, the loop claims k = 0, 1 and 2; the EAM pages are counted the same way.
  void ClaimSystemPages() {
    TVEXDatabaseFreeSpaceManager& space = *FPages.FreeSpaceManager();
    for (int64_t k = 0; k * space.PFSPagesAddressed() < FTotal; ++k)
      Claim(static_cast<int32_t>(space.PFSPageNo(k)), ptPFS, "free-space map");
    for (int64_t k = 0; k * space.EAMPagesAddressed() < FTotal; ++k)
      Claim(static_cast<int32_t>(space.EAMPageNo(k)), ptEAM, "free-space map");
    // The directory chain starts at page 2 and is claimed before the sessions file and the table
    // list, whose own chains follow.
    CheckSystemDirectory();
    const int32_t sessionsStart = FDb.ActiveSessionsFile()->StartPageNo();
    const std::vector<int32_t> sessions =
        Chain(sessionsStart, ptActiveSessionList, "sessions file");
    // The sessions file's stored size, taken as its number of session slots; -1 when the size
    // cannot be read. CheckLocksFile compares every table's locks file against it.
    FSessionCount = DirectFileSize(sessions, "sessions file");
    // Only 0 is faulted here; -1 already got its fault in DirectFileSize.
    if (FSessionCount == 0) Fault("sessions file: no session slot");
    Chain(FDb.TableListFile()->StartPageNo(), ptTableList, "table list");
  }

  // --- internal files
  // The pages a content of Size bytes takes behind the file header.
  int64_t PagesFor(int64_t Size) const {
    // With 4000 data bytes a page, 7990 bytes of content plus the 10-byte header fit 2 pages, and
    // 7991 bytes need 3. A size of 0 still takes 1 page.
    return std::max<int64_t>(1, (Size + kInternalFileHeaderSize + FDataSize - 1) / FDataSize);
  }

  // A direct file's stored size (its pages are never encrypted); -1 with a
  // fault when its chain cannot hold it.
  int32_t DirectFileSize(const std::vector<int32_t>& Pages,
                         const std::string& Owner) VEX_NO_THREAD_SAFETY_ANALYSIS {
    // An empty chain gives -1 with no fault of its own; Chain already reported why it was empty,
    // if it was.
    if (Pages.empty()) return -1;
    int32_t size = 0;
    // The size is read raw at byte 1 of the page data; byte 0 of the internal file header is
    // skipped.
    FPages.ReadPageRegion(&size, Pages.front(), kDiskPageHeaderSize + 1, sizeof size);
    if (size < 0 || PagesFor(size) > static_cast<int64_t>(Pages.size())) {
      Fault(Owner + ": stored size " + std::to_string(size) + " does not fit its " +
            std::to_string(Pages.size()) + " pages");
      return -1;
    }
    return size;
  }

  // The system directory lists the sessions file and the table list, each
  // once, in whole items its chain holds; and the engine found them there.
  void CheckSystemDirectory() {
    const std::string owner = "system directory";
    // The directory's chain always starts at page 2.
    const std::vector<int32_t> pages = Chain(2, ptFileSystemDirectory, owner);
    if (pages.empty()) return;
    std::vector<uint8_t> first = Data(pages.front(), ptFileSystemDirectory);
    // The 10-byte internal file header: the stored size at byte 1, the content size at byte 5, and
    // byte 9, which must be 0.
    const auto stored = At<int32_t>(first.data(), 1);
    const auto content = At<int32_t>(first.data(), 5);
    // The stored size must be whole 5-byte items, equal to the content size, and fit the chain by
    // PagesFor. Otherwise the items are not read at all.
    if (stored < 0 || stored % kDirectoryItemSize != 0 || content != stored || first[9] != 0 ||
        PagesFor(stored) > static_cast<int64_t>(pages.size())) {
      Fault(owner + ": size " + std::to_string(stored) + " (content " + std::to_string(content) +
            ") is not whole items its " + std::to_string(pages.size()) + " pages hold");
      return;
    }
    std::vector<uint8_t> bytes;
    // Joins the content across the chain, skipping the file header on the first page only, and
    // stops once the stored size is gathered.
    for (size_t i = 0; i < pages.size() && static_cast<int32_t>(bytes.size()) < stored; ++i) {
      const std::vector<uint8_t> d = i == 0 ? first : Data(pages[i], ptFileSystemDirectory);
      const size_t from = i == 0 ? kInternalFileHeaderSize : 0;
      // Takes the rest of this page or the rest of the stored size, whichever is smaller.
      const size_t take = std::min(d.size() - from, static_cast<size_t>(stored) - bytes.size());
      bytes.insert(bytes.end(), d.begin() + static_cast<std::ptrdiff_t>(from),
                   d.begin() + static_cast<std::ptrdiff_t>(from + take));
    }
    std::map<uint8_t, int32_t> listed;
    // The stored size is a multiple of 5 by now, so every item is read whole.
    for (size_t at = 0; at + kDirectoryItemSize <= bytes.size(); at += kDirectoryItemSize) {
      const uint8_t id = bytes[at];
      const auto pageNo = At<int32_t>(bytes.data(), at + 1);
      // An unknown type is a fault. A type listed twice is a fault too, and its first start page
      // is the one compared below.
      if (id != dbftTablesList && id != dbftActiveSessionsList)
        Fault(owner + ": an item of unknown file type " + std::to_string(id));
      else if (!listed.emplace(id, pageNo).second)
        Fault(owner + ": file type " + std::to_string(id) + " listed twice");
    }
    // Compares each listed start page with the one the engine opened that file from.
    const auto expect = [&](uint8_t id, int32_t start, const char* name) {
      const auto it = listed.find(id);
      if (it == listed.end())
        Fault(owner + ": the " + name + " is not listed");
      else if (it->second != start)
        Fault(owner + ": the " + name + " is listed at page " + std::to_string(it->second) +
              ", opened at " + std::to_string(start));
    };
    expect(dbftActiveSessionsList, FDb.ActiveSessionsFile()->StartPageNo(), "sessions file");
    expect(dbftTablesList, FDb.TableListFile()->StartPageNo(), "table list");
  }

  // A table's locks file holds the lock bytes and last record of every
  // session slot the database has: a smaller one refuses sessions the file
  // admits, a larger one places its rows where no session looks.
  void CheckLocksFile(const TVEXTableListItem& Item) {
    // The locks file is claimed through Chain before its size is read, like every other internal
    // file.
    const std::string owner = "locks file of " + Item.TableName;
    const int32_t size = DirectFileSize(Chain(Item.LocksFilePageNo, ptTableLocks, owner), owner);
    // Skipped when the size is unreadable, or when the slot count is unknown or zero; both cases
    // have already been reported.
    if (size < 0 || FSessionCount <= 0) return;
    // Multiplied in 64 bits, so no slot count can overflow the product.
    if (size != int64_t{kLocksFileBytesPerSession} * FSessionCount)
      Fault(owner + ": size " + std::to_string(size) + " is not " +
            std::to_string(kLocksFileBytesPerSession) + " bytes for each of the " +
            std::to_string(FSessionCount) + " session slots");
  }

  // Page data as the engine reads it (decrypted, CRC checked).
  std::vector<uint8_t> Data(int32_t pageNo, uint16_t type) VEX_NO_THREAD_SAFETY_ANALYSIS {
    // Reads the page through the engine with its expected type, then copies FDataSize bytes. The
    // result does not depend on the hold after this function returns.
    TVEXPageHold hold = TVEXPageHold::Get(FPages, FSession.SessionID(), pageNo, type, false);
    return {hold->PageData(), hold->PageData() + FDataSize};
  }

  // --- B-trees: every page of the tree claimed; the leaf entries go to Leaf
  // as (key bytes, reference bytes). Answers false when the tree is damaged.
  template <class OnLeaf>
  bool Tree(int32_t root, int32_t leafRefSize, const std::string& owner, OnLeaf Leaf) {
    // The root starts at depth 0 and must carry the root flag; every page below must not.
    return TreePage(root, leafRefSize, owner, Leaf, 0, true);
  }

  // Page data layout read here: root flag at 0, leaf flag at 1, a byte at 11 that adds 6 bytes to
  // each entry when it is 1, then key size at 12, count at 14, prefix length at 16, and entries
  // from 18 plus the prefix. Inner entries hold a key and a 4-byte child page number.
  template <class OnLeaf>
  bool TreePage(int32_t pageNo, int32_t leafRefSize, const std::string& owner, OnLeaf& Leaf,
                int depth, bool isRoot) {
    // Caps the recursion whatever the child links say.
    if (depth > kMaxTreeDepth) {
      Fault(owner + ": tree deeper than " + std::to_string(kMaxTreeDepth));
      return false;
    }
    // Claimed before it is read, so a page reached a second time is reported as shared and is not
    // walked again.
    if (!Claim(pageNo, ptTableIndex, owner)) return false;
    const std::vector<uint8_t> d = Data(pageNo, ptTableIndex);
    const uint8_t* p = d.data();
    const bool leaf = p[1] == 1;
    const auto keySize = At<uint16_t>(p, 12);
    const auto count = At<uint16_t>(p, 14);
    const auto prefix = At<uint16_t>(p, 16);
    // For example, an inner page with 8-byte keys and no 6-byte extra has 12-byte entries; 100 of
    // them with no prefix need 1218 bytes.
    const int32_t entrySize = keySize + (leaf ? leafRefSize : 4) + (p[11] == 1 ? 6 : 0);
    const std::string where = owner + ", page " + std::to_string(pageNo);
    // Both flags must be 0 or 1, and the root flag must match whether this page is the root.
    if (p[0] > 1 || p[1] > 1 || (p[0] == 1) != isRoot) {
      Fault(where + ": root or leaf flag wrong");
      return false;
    }
    // An inner page with no entries is damaged. A leaf may be empty, as the root of an empty tree.
    if (18 + prefix + int64_t{count} * entrySize > FDataSize || (!leaf && count == 0)) {
      Fault(where + ": " + std::to_string(count) + " entries do not fit the page");
      return false;
    }
    bool sound = true;
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* entry = p + 18 + prefix + i * entrySize;
      if (leaf) {
        // Leaf receives the entry's key, its key size and the reference bytes that follow the key,
        // in page order.
        Leaf(entry, keySize, entry + keySize);
      } else {
        // The recursion is written before `&& sound`, so every child is still walked and claimed
        // after a sibling fails.
        sound = TreePage(At<int32_t>(entry, keySize), leafRefSize, owner, Leaf, depth + 1, false) &&
                sound;
      }
    }
    return sound;
  }

  // --- tables
  void CheckTable(const TVEXTableListItem& item,
                  int32_t& maxObjectID) VEX_NO_THREAD_SAFETY_ANALYSIS {
    // Opens the table through a cursor, read-only. The definitions handed to OpenTableByFieldDefs
    // are discarded when the inner block ends.
    const std::string name = "table " + item.TableName;
    TVEXLocalCursor cursor;
    cursor.SetSession(&FSession);
    cursor.SetTableName(item.TableName);
    cursor.SetReadOnly(true);
    {
      TVEXFieldDefs fields;
      TVEXIndexDefs indexes;
      TVEXConstraintDefs constraints;
      cursor.OpenTableByFieldDefs(fields, indexes, constraints);
    }
    cursor.InternalInitFieldDefs();
    // Only a disk table has the pages this walk reads, so any other table ends its check with one
    // fault.
    auto* table = dynamic_cast<TVEXDiskTableData*>(cursor.TableData());
    if (table == nullptr) {
      Fault(name + ": not a disk table");
      return;
    }
    // Two record buffers: `current` receives each record, and `previous` keeps the record before
    // it, for CheckIndex's order comparison.
    TVEXMemBlock current = cursor.AllocateRecordBuffer();
    TVEXMemBlock previous = cursor.AllocateRecordBuffer();
    auto* buffer = static_cast<uint8_t*>(current.Get());
    cursor.SetCurrentRecordBuffer(buffer);
    const TVEXFieldDefs& fieldDefs = table->FieldManager()->FieldDefs();
    // Field and index object IDs also count toward the highest ID in use, which Run compares with
    // the counter.
    for (int32_t i = 0; i < fieldDefs.Count(); ++i)
      maxObjectID = std::max(maxObjectID, fieldDefs.GetDef(i)->ObjectID);
    TVEXBaseIndexManager& indexManager = *table->IndexManager();
    for (int32_t i = 0; i < indexManager.IndexDefs().Count(); ++i)
      maxObjectID = std::max(maxObjectID, indexManager.IndexDefs().GetDef(i)->ObjectID);

    // The order is needed. The walk bounds itself by the record count from the record-page index
    // and checks BLOB ids against the items of the BLOB pages. The index checks then compare their
    // entries with the records the walk met.
    const int64_t indexedRecords = CheckRecordPages(*table, name);
    const std::map<int32_t, std::set<uint16_t>> blobItems = CheckBlobPages(*table, name);
    const std::set<std::pair<int32_t, uint16_t>> walked =
        WalkRecords(*table, cursor, buffer, blobItems, indexedRecords, name);

    for (int32_t i = 0; i < indexManager.IndexDefs().Count(); ++i) {
      TVEXIndexDef& def = *indexManager.IndexDefs().GetIndexDef(i);
      // Temporary indexes are neither checked nor counted.
      if (def.Temporary) continue;
      ++FReport.IndexCount;
      CheckIndex(*table, cursor, def, walked, buffer, static_cast<uint8_t*>(previous.Get()),
                 name + " index " + def.Name.str());
    }
    if (table->BlobManager() != nullptr) table->BlobManager()->CheckReleased();
    cursor.CloseTable();
  }

  // Record pages through the record-page index: each claimed, its bitmap's
  // records as many as the index says, none empty. Gives the records the
  // index lists.
  int64_t CheckRecordPages(TVEXDiskTableData& table,
                           const std::string& name) VEX_NO_THREAD_SAFETY_ANALYSIS {
    // A record page's data starts with a bitmap of its slots, one bit for each of MaxRecordsOnPage
    // slots.
    TVEXDiskRecordManager& records = *table.DiskRecordManager();
    const int32_t slots = records.MaxRecordsOnPage();
    int64_t indexedRecords = 0;
    std::map<int32_t, int32_t> recordsOnPage;
    // Each leaf entry of the record-page index has a 4-byte page number as key and a 2-byte record
    // count as reference.
    Tree(records.RecordPageIndex().RootPageNo(), 2, name + " record-page index",
         [&](const uint8_t* key, int32_t, const uint8_t* ref) {
           const auto pageNo = At<int32_t>(key, 0);
           const auto count = At<uint16_t>(ref, 0);
           indexedRecords += count;
           recordsOnPage[pageNo] = count;
         });
    for (const auto& [pageNo, count] : recordsOnPage) {
      if (!Claim(pageNo, ptTableRecord, name + " records")) continue;
      const std::vector<uint8_t> d = Data(pageNo, ptTableRecord);
      int32_t used = 0;
      // Bit s sits in byte s/8, lowest bit first: slot 10 is bit 2 of byte 1.
      for (int32_t s = 0; s < slots; ++s) used += (d[static_cast<size_t>(s / 8)] >> (s % 8)) & 1;
      if (used != count)
        Fault(name + ": record page " + std::to_string(pageNo) + " holds " + std::to_string(used) +
              " records, its index says " + std::to_string(count));
      // A page with no records that is still listed in the index is reported, even when the counts
      // agree.
      if (used == 0) Fault(name + ": empty record page " + std::to_string(pageNo) + " kept");
    }
    return indexedRecords;
  }

  // Shared BLOB pages through the BLOB-page index: each claimed, its items
  // within the page with ids once each, their bytes as many as the index
  // says. Gives the item ids of each page.
  std::map<int32_t, std::set<uint16_t>> CheckBlobPages(
      TVEXDiskTableData& table, const std::string& name) VEX_NO_THREAD_SAFETY_ANALYSIS {
    TVEXDiskBlobManager* blobs = table.BlobManager();
    std::map<int32_t, std::set<uint16_t>> blobItems;
    // A table without a BLOB manager, or with an empty BLOB-page index, has no shared BLOB pages
    // to check.
    if (blobs == nullptr || blobs->BlobPageIndex().RootPageNo() == -1) return blobItems;
    std::map<int32_t, int32_t> bytesOnPage;
    Tree(blobs->BlobPageIndex().RootPageNo(), 2, name + " BLOB-page index",
         [&](const uint8_t* key, int32_t, const uint8_t* ref) {
           // Key: the 4-byte page number; reference: the page's 2-byte byte count.
           bytesOnPage[At<int32_t>(key, 0)] = At<uint16_t>(ref, 0);
         });
    for (const auto& [pageNo, bytes] : bytesOnPage) {
      if (!Claim(pageNo, ptTableBlob, name + " BLOB pages")) continue;
      const std::vector<uint8_t> d = Data(pageNo, ptTableBlob);
      // The page data starts with a 2-byte item count, and items follow from offset 2.
      const auto count = At<uint16_t>(d.data(), 0);
      int64_t offset = 2;
      int64_t taken = 0;
      std::set<uint16_t>& ids = blobItems[pageNo];
      for (int32_t i = 0; i < count; ++i) {
        // An item header that would run past the page ends the scan without a fault of its own.
        // The byte total then usually differs from the index and is reported below.
        if (offset + kBlobItemHeaderSize > FDataSize) break;
        // The item's stored length sits at offset 6 of its header; its id is at offset 0.
        const auto stored = At<int64_t>(d.data(), static_cast<size_t>(offset) + 6);
        if (stored < 0 || offset + kBlobItemHeaderSize + stored > FDataSize) {
          Fault(name + ": BLOB page " + std::to_string(pageNo) + " item " + std::to_string(i) +
                " runs past the page");
          // Moves to the end of the page, so nothing after a broken item is read.
          offset = FDataSize;
          break;
        }
        if (!ids.insert(At<uint16_t>(d.data(), static_cast<size_t>(offset))).second)
          Fault(name + ": BLOB page " + std::to_string(pageNo) + " has an item id twice");
        // Counts headers and data together. Two items of 100 and 50 bytes take 22 + 100 + 22 + 50
        // = 194 bytes.
        taken += kBlobItemHeaderSize + stored;
        offset += kBlobItemHeaderSize + stored;
      }
      if (taken != bytes)
        Fault(name + ": BLOB page " + std::to_string(pageNo) + " holds " + std::to_string(taken) +
              " bytes, its index says " + std::to_string(bytes));
    }
    return blobItems;
  }

  // The physical walk, bounded by what the record-page index lists: each
  // record met once, its BLOBs checked, as many records as the index lists
  // and the table counts. Gives the records walked.
  std::set<std::pair<int32_t, uint16_t>> WalkRecords(
      TVEXDiskTableData& table, TVEXLocalCursor& cursor, uint8_t* buffer,
      const std::map<int32_t, std::set<uint16_t>>& blobItems, int64_t indexedRecords,
      const std::string& name) VEX_NO_THREAD_SAFETY_ANALYSIS {
    // BLOB ids are checked for sharing only within one table, so the holders are cleared for each
    // table.
    FBlobHolders.clear();
    std::set<std::pair<int32_t, uint16_t>> walked;
    // Starts the engine's physical walk before the first record; each grmNext step fills the
    // cursor's record buffer.
    cursor.FirstPosition = true;
    cursor.LastPosition = false;
    TVEXGetRecordResult result = grrOK;
    while ((result = table.GetRecordBuffer(cursor, grmNext)) == grrOK) {
      const TVEXPageItemID id = cursor.CurrentRecordID;
      // A record met again would make the walk loop, so the walk stops.
      if (!walked.emplace(id.PageNo, id.PageItemNo).second) {
        Fault(name + ": the walk meets record " + std::to_string(id.PageNo) + ":" +
              std::to_string(id.PageItemNo) + " twice");
        break;
      }
      // Stops as soon as the walk passes what the record-page index lists; this also bounds the
      // loop.
      if (static_cast<int64_t>(walked.size()) > indexedRecords) {
        Fault(name + ": the walk finds more records than the record-page index lists");
        break;
      }
      CheckBlobs(table, cursor, buffer, blobItems, name);
    }
    if (result == grrError) Fault(name + ": the walk ended with an error");
    // The table's own record count. The walked, indexed and counted numbers must all agree.
    const int64_t stored = table.InternalGetRecordCount(cursor);
    const auto walkedCount = static_cast<int64_t>(walked.size());
    FReport.RecordCount += walkedCount;
    if (walkedCount != indexedRecords || walkedCount != stored)
      Fault(name + ": " + std::to_string(walkedCount) + " records walked, " +
            std::to_string(indexedRecords) + " in the record-page index, " +
            std::to_string(stored) + " counted");
    return walked;
  }

  // Checks each BLOB field of the current record: it is counted, its id is checked for sharing and
  // placement, and its value is read through the engine.
  void CheckBlobs(TVEXDiskTableData& table, TVEXLocalCursor& cursor, uint8_t* buffer,
                  const std::map<int32_t, std::set<uint16_t>>& items,
                  const std::string& name) VEX_NO_THREAD_SAFETY_ANALYSIS {
    const TVEXFieldDefs& defs = table.FieldManager()->FieldDefs();
    for (int32_t f = 0; f < defs.Count(); ++f) {
      const TVEXFieldDef& def = *defs.GetDef(f);
      if (!IsBLOBBaseFieldType(def.BaseFieldType)) continue;
      // A field whose bit is set in the record buffer's leading bitmap is skipped, read as field
      // f's bit of byte f/8.
      if ((buffer[f / 8] >> (f % 8)) & 1) continue;
      const TVEXPageItemID id = TVEXDiskBlobManager::BlobIDOf(buffer, def.MemoryOffset);
      const std::string where = name + ": BLOB " + std::to_string(id.PageNo) + ":" +
                                std::to_string(id.PageItemNo) + " of record " +
                                std::to_string(cursor.CurrentRecordID.PageNo) + ":" +
                                std::to_string(cursor.CurrentRecordID.PageItemNo);
      // Ids with page number 0 or below are neither counted nor read.
      if (id.PageNo <= 0) continue;
      ++FReport.BlobCount;
      const std::string record = std::to_string(cursor.CurrentRecordID.PageNo) + ":" +
                                 std::to_string(cursor.CurrentRecordID.PageItemNo);
      // The first record met with an id keeps it; a later record with the same shared-page id is
      // reported against that one.
      const auto [holder, first] =
          FBlobHolders.emplace(std::pair<int32_t, uint16_t>(id.PageNo, id.PageItemNo), record);
      // Large values pass this test. A second record holding the same large value goes on to
      // ClaimLargeBlob, where its pages are reported as claimed twice.
      if (!first && id.PageItemNo != kLargeBlobItemNo) {
        // A large value shared shows as its pages claimed twice.
        Fault(where + ": also the value of record " + holder->second +
              " (a change of one changes or frees the other's)");
        continue;
      }
      if (id.PageItemNo == kLargeBlobItemNo) {
        ClaimLargeBlob(id.PageNo, where);
      } else {
        // A shared item must be one of the ids CheckBlobPages found on a page listed in the
        // BLOB-page index.
        const auto page = items.find(id.PageNo);
        if (page == items.end() || page->second.count(id.PageItemNo) == 0) {
          Fault(where + ": not on a listed BLOB page");
          continue;
        }
      }
      try {
        // Read and decompressed whole, as a reader of the field would.
        std::unique_ptr<TVEXStream> stream =
            table.InternalCreateBlobStream(cursor, false, f, bomRead);
        // A negative size reads as an empty value.
        std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(stream->GetSize(), 0)));
        stream->Seek(0, rtl::soFromBeginning);
        if (!bytes.empty() && stream->Read(bytes.data(), static_cast<int32_t>(bytes.size())) !=
                                  static_cast<int32_t>(bytes.size()))
          Fault(where + ": reads short of its " + std::to_string(bytes.size()) + " bytes");
        stream.reset();
        // Both the normal and the error path clear field f's BLOB in the record buffer before the
        // next field or record is read.
        table.ClearModifiedBLOBFieldsInRecordBuffer(buffer);
        table.BlobManager()->ClearBlobInRecordBuffer(buffer, f, true);
      } catch (const std::exception& e) {
        table.BlobManager()->ClearBlobInRecordBuffer(buffer, f, true);
        Fault(where + ": " + ErrorText(e));
      }
    }
  }

  // A large value's pages: its data pages by its page list, and the list's
  // own pages.
  void ClaimLargeBlob(int32_t first, const std::string& where) {
    // The first page's type is checked in its raw header before Data is asked for it as a BLOB
    // page.
    if (first < 0 || first >= FTotal || Header(first).PageType != ptTableBlob) {
      Fault(where + ": first page is not a BLOB page");
      return;
    }
    const std::vector<uint8_t> head = Data(first, ptTableBlob);
    const auto stored = At<int64_t>(head.data(), 6);
    int32_t listPageNo = At<int32_t>(head.data(), 22);
    int32_t offset = At<uint16_t>(head.data(), 26);
    const auto pageCount = At<int32_t>(head.data(), 28);
    const int64_t firstPart = FDataSize - kLargeBlobDataOffset;
    // With 4000 data bytes a page, the first page holds 3968. A value of 10000 bytes needs 1 +
    // (6032 + 3999) / 4000 = 3 pages.
    const int64_t needed =
        1 + (stored > firstPart ? (stored - firstPart + FDataSize - 1) / FDataSize : 0);
    // A page count above the file's pages is refused, which also bounds the list walk below.
    if (pageCount != needed || pageCount > FTotal) {
      Fault(where + ": page list of " + std::to_string(pageCount) + " pages for " +
            std::to_string(stored) + " bytes");
      return;
    }
    std::vector<int32_t> dataPages;
    std::set<int32_t> listPages;
    // The list holds 4-byte page numbers. It starts at the stored offset on its first page and at
    // 0 on each page after, and it is followed by NextPageNo.
    while (static_cast<int32_t>(dataPages.size()) < pageCount) {
      // A list page met twice ends the walk, so circular links cannot loop.
      if (listPageNo < 0 || listPageNo >= FTotal || !listPages.insert(listPageNo).second) {
        Fault(where + ": page list runs out");
        return;
      }
      const std::vector<uint8_t> list = Data(listPageNo, ptTableBlob);
      for (int32_t o = offset;
           o + 4 <= FDataSize && static_cast<int32_t>(dataPages.size()) < pageCount; o += 4)
        dataPages.push_back(At<int32_t>(list.data(), static_cast<size_t>(o)));
      listPageNo = Header(listPageNo).NextPageNo;
      offset = 0;
    }
    // The list's first entry must be the value's first page itself.
    if (dataPages.front() != first) Fault(where + ": page list does not start at its first page");
    // Data pages are claimed first. List pages that are also data pages are not claimed again, so
    // a first page that carries its own list is not reported as shared.
    for (int32_t pageNo : dataPages) Claim(pageNo, ptTableBlob, where);
    for (int32_t pageNo : listPages)
      if (std::find(dataPages.begin(), dataPages.end(), pageNo) == dataPages.end())
        Claim(pageNo, ptTableBlob, where + " page list");
  }

  // An index tree's pages, its leaf entries against the records, and the
  // engine's walk along it in order.
  void CheckIndex(TVEXDiskTableData& table, TVEXLocalCursor& cursor, TVEXIndexDef& def,
                  const std::set<std::pair<int32_t, uint16_t>>& walked, uint8_t* buffer,
                  uint8_t* previous, const std::string& name) VEX_NO_THREAD_SAFETY_ANALYSIS {
    // A multiset, so an entry that appears twice in the tree shows as a difference.
    std::multiset<std::pair<int32_t, uint16_t>> entries;
    const bool treeSound =
        Tree(def.RootPageNo, 6, name, [&](const uint8_t*, int32_t, const uint8_t* ref) {
          entries.emplace(At<int32_t>(ref, 0), At<uint16_t>(ref, 4));
        });
    // The entries must be exactly the walked records, each once. A missing, extra or duplicated
    // entry is a fault.
    if (std::multiset<std::pair<int32_t, uint16_t>>(walked.begin(), walked.end()) != entries) {
      Fault(name + ": its " + std::to_string(entries.size()) +
            " entries are not the table's records (" + std::to_string(walked.size()) + ")");
    }
    // The engine's walk along a damaged tree is skipped; its faults are already reported.
    if (!treeSound) return;
    TVEXBaseIndexManager& indexes = *table.IndexManager();
    TVEXIndex* index = indexes.FindOpenIndex(def.ObjectID);
    // Uses the index if the engine already has it open, and otherwise opens it.
    if (index == nullptr) index = indexes.OpenIndex(def.ObjectID);
    // The order of the leaf entries, keys cut short included: where the
    // kept characters of two texts cannot order them, the records' whole
    // texts must (an index written by an engine that let their kept case
    // decide fails here). The walk below would stop at such an entry
    // without naming the cause.
    if (auto* tree = dynamic_cast<TVEXBTreeRecordIndex*>(index)) {
      try {
        tree->CheckIntegrity(cursor.GetSessionID());
      } catch (const std::exception& e) {
        Fault(name + ": entries out of order (" + ErrorText(e) + ")");
      }
    }
    // Walks the index in key order through the engine, one record at a time, into the current
    // record buffer.
    TVEXNavigationInfo nav;
    nav.IndexID = def.ObjectID;
    nav.RecordBuffer = buffer;
    nav.FirstPosition = true;
    nav.GetRecordMode = grmNext;
    int64_t steps = 0;
    const size_t size = static_cast<size_t>(cursor.RecordBufferSize());
    for (;;) {
      indexes.GetRecordBuffer(cursor.GetSessionID(), nav, nullptr,
                              table.RecordManager()->TableState());
      if (nav.GetRecordResult != grrOK) break;
      nav.FirstPosition = false;
      // The steps may not exceed the number of entries, so a walk that never ends is cut off with
      // a fault.
      if (++steps > static_cast<int64_t>(entries.size())) {
        Fault(name + ": the walk in index order does not end");
        return;
      }
      if (steps > 1) {
        // Compares the previous record with this one by the index's columns. Greater is out of
        // order, and equal is out of order only in a unique index.
        const int32_t order =
            index->CompareRecordBuffersByIndex(previous, buffer, def.ColumnCount());
        if (order > 0 || (order == 0 && def.Unique))
          Fault(name + ": record " + std::to_string(nav.RecordID.PageNo) + ":" +
                std::to_string(nav.RecordID.PageItemNo) + " is out of order" +
                (order == 0 ? " (equal key in a unique index)" : ""));
      }
      // The current record becomes `previous` for the next step, copied whole at the cursor's
      // record buffer size.
      std::memcpy(previous, buffer, size);
    }
    // An empty tree answers the first step with an error result.
    if (nav.GetRecordResult == grrError && !entries.empty())
      Fault(name + ": the walk in index order ended with an error");
    // The walk must meet as many records as the tree has entries.
    if (steps != static_cast<int64_t>(entries.size()))
      Fault(name + ": the walk in index order meets " + std::to_string(steps) + " of " +
            std::to_string(entries.size()) + " records");
  }

  // --- free-space maps against the claimed pages
  void CheckFreeSpaceMaps(const TVEXDBHeader& header) VEX_NO_THREAD_SAFETY_ANALYSIS {
    TVEXDatabaseFreeSpaceManager& space = *FPages.FreeSpaceManager();
    // ppp: pages each PFS page covers; epe: extents each EAM page covers; pce: pages in one
    // extent.
    const int64_t ppp = space.PFSPagesAddressed();
    const int64_t epe = space.EAMExtentsAddressed();
    const int64_t pce = header.PageCountInExtent;
    // The PFS's used bits, kept for the EAM check that follows.
    std::vector<bool> used(static_cast<size_t>(FTotal));
    int32_t lastUsed = -1;
    for (int64_t k = 0; k * ppp < FTotal; ++k) {
      const std::vector<uint8_t> pfs = MapData(space.PFSPageNo(k));
      // Bits are limited both to what one PFS page covers and to the bits its data holds.
      for (int64_t bit = 0; bit < ppp && bit / 8 < FDataSize; ++bit) {
        const int64_t pageNo = k * ppp + bit;
        const bool set = (pfs[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1;
        // Bits for pages past the walked pages must be clear.
        if (pageNo >= FTotal) {
          if (set) Fault("PFS marks page " + std::to_string(pageNo) + " beyond the file used");
          continue;
        }
        const bool claimed = FOwner.count(static_cast<int32_t>(pageNo)) != 0;
        // A page used in the PFS that nothing claimed goes to Unreachable; a claimed page that is
        // free in the PFS is a fault.
        if (set && !claimed) Unreachable(static_cast<int32_t>(pageNo));
        if (!set && claimed)
          Fault("page " + std::to_string(pageNo) + " of " + FOwner[static_cast<int32_t>(pageNo)] +
                " is free in the PFS");
        used[static_cast<size_t>(pageNo)] = set;
        // Pages come in ascending order, so this ends as the highest used page, or -1 when none is
        // used.
        if (set) lastUsed = static_cast<int32_t>(pageNo);
      }
    }
    for (int64_t k = 0; k * space.EAMPagesAddressed() < FTotal; ++k) {
      const std::vector<uint8_t> eam = MapData(space.EAMPageNo(k));
      // Two bits per extent, four extents per byte: extent 5 of an EAM page is bits 2 and 3 of
      // byte 1.
      for (int64_t x = 0; x < epe && (k * epe + x) * pce < FTotal; ++x) {
        const int64_t extent = k * epe + x;
        const int entry = (eam[static_cast<size_t>(x / 4)] >> (2 * (x % 4))) & 3;
        // The value 2 is a fault. Only 3, a full extent, is checked further, and every one of its
        // pages must be used.
        if (entry == 2) Fault("EAM entry of extent " + std::to_string(extent) + " is 2");
        if (entry != 3) continue;
        // A page of a full extent past the walked pages counts as free.
        for (int64_t p = extent * pce; p < (extent + 1) * pce; ++p) {
          if (p >= FTotal || !used[static_cast<size_t>(p)]) {
            Fault("extent " + std::to_string(extent) + " is marked full but page " +
                  std::to_string(p) + " is free");
            break;
          }
        }
      }
    }
    // The header's last used page must equal the highest page the PFS marks used.
    if (header.LastUsedPageNo != lastUsed)
      Fault("last used page is " + std::to_string(header.LastUsedPageNo) + ", the PFS says " +
            std::to_string(lastUsed));
  }

  // A used page nothing reaches: leaked space when it was never written or
  // was freed, lost data when it still holds a page of some object.
  void Unreachable(int32_t pageNo) {
    // Reads the raw header, so a page of any type or state can be judged.
    const TVEXDiskPageHeader h = Header(pageNo);
    // Pages never written, or freed, are listed as leaked instead of reported as faults.
    if (h.PageType == ptUnknown || h.PageType == ptEmpty || h.State == kFreedPageState) {
      FReport.LeakedPages.push_back(pageNo);
      return;
    }
    Fault("page " + std::to_string(pageNo) + ", a " + GetPageTypeName(h.PageType) + " of object " +
          std::to_string(h.ObjectID) + ", is used in the PFS but reachable from nothing");
  }

  // A map page's data straight from the file (never encrypted, never cached).
  std::vector<uint8_t> MapData(int64_t pageNo) VEX_NO_THREAD_SAFETY_ANALYSIS {
    // Read raw past the page header, through ReadPageRegion rather than a page hold.
    std::vector<uint8_t> d(static_cast<size_t>(FDataSize));
    FPages.ReadPageRegion(d.data(), static_cast<int32_t>(pageNo), kDiskPageHeaderSize,
                          static_cast<uint16_t>(FDataSize));
    return d;
  }

  TVEXLocalSession& FSession;
  TVEXDiskDatabaseData& FDb;
  TVEXDiskPageManager& FPages;
  TVEXFileCheckReport& FReport;
  // The pages the walk covers, after clamping to what the file holds.
  int32_t FTotal = 0;
  int32_t FDataSize = 0;
  // The session slots of the database (the sessions file's size).
  int32_t FSessionCount = -1;
  // Every claimed page with the name of its first owner. This is the basis of the double-owner
  // faults and of the free-space check.
  std::map<int32_t, std::string> FOwner;
  // The table's BLOB values met in the walk, with the record holding each.
  std::map<std::pair<int32_t, uint16_t>, std::string> FBlobHolders;
};

}  // namespace

namespace {

// Opens the file in its own read-only session under fixed names, runs the Checker, and gathers
// everything into one report.
TVEXFileCheckReport CheckFile(const std::string& FileName, const std::string& Password) {
  TVEXFileCheckReport report;
  TVEXLocalSession session;
  session.SetDatabaseName("VEX_FILE_CHECK");
  session.SetSessionName("VEX_FILE_CHECK");
  session.SetDatabaseFileName(FileName);
  session.SetReadOnly(true);
  session.Password()->Password = Password;
  // Set up before connecting, so a failed connect is also disconnected. Errors while disconnecting
  // are swallowed, because the lambda is noexcept.
  ScopeExit disconnect([&]() noexcept {
    try {
      session.SetConnected(false);
    } catch (...) {
    }
  });
  try {
    session.SetConnected(true);
    // Only a disk database has the pages the Checker walks.
    auto* db = dynamic_cast<TVEXDiskDatabaseData*>(session.DatabaseData());
    if (db == nullptr) {
      report.Faults.push_back("not a disk database");
      return report;
    }
    // The repair request is recorded as a fault, but the walk still runs.
    if (session.RepairNeeded()) report.Faults.push_back("the file asks for repair");
    Checker(session, *db, report).Run();
  } catch (const std::exception& e) {
    report.Faults.push_back("cannot be read: " + ErrorText(e));
  }
  return report;
}

}  // namespace

// Checks the file as its next writer would find it. If a journal may be hot, it is played back
// into a temporary copy first, so neither the file nor its journal is changed.
TVEXFileCheckReport CheckDatabaseFile(const std::string& FileName, const std::string& Password) {
  // The file's identity is what the journal is looked up and named by.
  const std::string identity = os::File::Identity(FileName);
  bool mayBeHot = false;
  try {
    mayBeHot = TVEXRollbackJournal::MayBeHot(identity);
  } catch (const std::exception& e) {
    // A journal that cannot be looked at may be hot: the file alone says
    // nothing of what its next writer finds.
    TVEXFileCheckReport report;
    report.Faults.push_back("journal " + TVEXRollbackJournal::FileNameFor(identity) +
                            " cannot be looked at: " + ErrorText(e));
    return report;
  }
  // With no journal that may be hot, the file itself is checked.
  if (!mayBeHot) return CheckFile(FileName, Password);
  // A journal beside the file: a read-only open refuses the file while the
  // journal may be hot, and the file as the next writer finds it is the one
  // with the journal played back. That is played into a copy, so neither the
  // file nor its journal is written.
  TVEXFileCheckReport report;
  // mkdtemp replaces the trailing XXXXXX in place, so `folder` holds the created name afterwards.
  std::string folder = (std::filesystem::temp_directory_path() / "vexcheckXXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    report.Faults.push_back("journal " + TVEXRollbackJournal::FileNameFor(identity) +
                            " waits to be played back; no folder for a copy of the file");
    return report;
  }
  // Removes the copy and its folder on every return from here on. The error_code overload does not
  // throw.
  ScopeExit removeCopy([&folder]() noexcept {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
  });
  // The copy keeps the file's own name inside the temporary folder.
  const std::string copy = folder + "/" + std::filesystem::path(identity).filename().string();
  bool played = false;
  try {
    std::filesystem::copy_file(identity, copy);
    TVEXDatabaseFile file;
    // The copy is opened exclusive and read-write, because the journal is played into it.
    file.OpenFile(copy, amReadWrite, smExclusive);
    played = TVEXRollbackJournal::PlayBackJournal(identity, file, true);
    file.CloseFile();
  } catch (const std::exception& e) {
    report.Faults.push_back("journal " + TVEXRollbackJournal::FileNameFor(identity) +
                            " cannot be played back: " + ErrorText(e));
    return report;
  }
  // The copy is checked in place of the file. HotJournal is set only when a playback actually
  // happened.
  report = CheckFile(copy, Password);
  if (played) report.HotJournal = TVEXRollbackJournal::FileNameFor(identity);
  return report;
}

// Writes one summary line, such as "a.vex: 2 tables, 10 records, 1 indexes, 0 BLOBs, 40 of 42
// pages in use: sound". After it come the journal note, the leaked pages and each fault, each on
// its own line indented by two spaces.
std::string FormatFileCheckReport(const std::string& FileName, const TVEXFileCheckReport& Report) {
  std::ostringstream out;
  out << FileName << ": " << Report.TableCount << " tables, " << Report.RecordCount << " records, "
      << Report.IndexCount << " indexes, " << Report.BlobCount << " BLOBs, " << Report.PagesClaimed
      << " of " << Report.TotalPages << " pages in use: "
      << (Report.Sound() ? "sound" : std::to_string(Report.Faults.size()) + " faults");
  // Leaked pages are counted apart from the faults, so the summary can say "sound" and still
  // report leaked pages.
  if (!Report.LeakedPages.empty()) out << ", " << Report.LeakedPages.size() << " pages leaked";
  out << '\n';
  if (!Report.HotJournal.empty())
    out << "  journal " << Report.HotJournal
        << " waits to be played back: checked as the file will be after it\n";
  if (!Report.LeakedPages.empty()) {
    out << "  leaked (used in the PFS, reachable from nothing):";
    for (int32_t pageNo : Report.LeakedPages) out << ' ' << pageNo;
    out << '\n';
  }
  for (const std::string& fault : Report.Faults) out << "  " << fault << '\n';
  return out.str();
}

}  // namespace vex
