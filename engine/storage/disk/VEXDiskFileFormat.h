// What a database file is made of, as the code names it: the page types,
// the file header, the password check and the lock bytes of the prologue, the
// format's versions and page sizes (docs/file-formats.md describes every
// byte). The disk page manager (VEXDiskPageManager.h) is the one place that
// reads and writes them; the other parts of the disk engine name page types
// and read the header through it.
#pragma once

#include <cstdint>
#include <string>

namespace vex {

// Page types, the uint16 at offset 8 of every page header.
enum TVEXPageType : uint16_t {
  ptUnknown = 0,
  ptEmpty = 1,
  ptEAM = 2,
  ptPFS = 3,
  ptFileSystemDirectory = 4,
  ptActiveSessionList = 5,
  ptTableList = 6,
  ptTableLocks = 7,
  ptTableMetaData = 8,
  ptTableMostUpdated = 9,
  ptTableRecord = 10,
  ptTableBlob = 11,
  ptTableIndex = 12
};

#pragma pack(push, 1)
// The file header at the header offset O.
struct TVEXDBHeader {
  char Signature[16];
  int16_t HeaderSize;
  double Version;
  uint16_t PageSize;
  uint16_t PageCountInExtent;
  int32_t TotalPageCount;
  int32_t LastUsedPageNo;
  // Commit counter, compared only for equality.
  int32_t State;
  // The crash marker: 1 while a change set is written, 2 when clean.
  uint8_t WriteChangesState;
  // 0xFF encrypted, 0 not; any non-zero value reads as encrypted.
  uint8_t Encrypted;
  uint8_t Reserved[32];
};
static_assert(sizeof(TVEXDBHeader) == 76);

// The password check, right after the file header.
struct TVEXCryptoHeader {
  int16_t CryptoHeaderSize;
  uint8_t CryptoAlgorithm;
  uint8_t CryptoMode;
  uint8_t ControlBlock[256];
  uint32_t ControlBlockCRC;
  uint8_t Reserverd[16];
};
static_assert(sizeof(TVEXCryptoHeader) == 280);

// Bytes whose position is a lock target; only LockedByteSize is ever read.
struct TVEXLockedBytes {
  int16_t LockedByteSize;
  uint8_t FSMByte;
  uint8_t TablesByte;
  uint8_t DBHeaderByte;
  uint8_t Reserved[15];
};
static_assert(sizeof(TVEXLockedBytes) == 20);
#pragma pack(pop)

inline constexpr char kDBSignature[] = "VEX0LITEDATABASE";
inline constexpr double kDBVersion = 7.5;
// A file below this version has the old format and must be rebuilt.
inline constexpr double kDBOldFormatVersion = 2.99;
inline constexpr uint8_t kWriteChangesInProgress = 1;
inline constexpr uint8_t kWriteChangesDone = 2;
// Page sizes this engine reads and creates: room for the page header, the
// internal file header and a useful body.
inline constexpr int32_t kMinPageSize = 512;
inline constexpr int32_t kMaxPageSize = 65535;
inline constexpr int32_t kDiskPageHeaderSize = 40;

// The name of a page type for messages; 30382 above 12.
std::string GetPageTypeName(uint16_t PageType);
// Raises NativeErrorCode "Wrong page type. Found '%s', but expecting: '%s'"
// when the types differ.
void CheckPageType(uint16_t Found, uint16_t Expected, int32_t NativeErrorCode);

}  // namespace vex
