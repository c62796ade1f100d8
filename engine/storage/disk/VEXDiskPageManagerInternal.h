// What the source files of TVEXDiskPageManager share and nothing else needs.
#pragma once

namespace vex::diskpagemanager {

// The message of a header lock that stays busy (LockDBHeaderOrRaise), and of
// a hot journal that a connection without write access cannot play back
// (RecoverHotJournal).
inline constexpr const char* kDatabaseLocked = "Database is locked";

}  // namespace vex::diskpagemanager
