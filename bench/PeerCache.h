// The page cache SQLite gets in every program that measures the engine beside
// it: the engine's own page cache capacity, in bytes, so that neither side
// works within a cache the other does not have (SQLite's default of 2 MB
// thrashes on the larger tables, which flatters the engine).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "storage/VEXPage.h"

namespace bench {

// The engine's cache capacity at PageSize bytes a page.
inline int64_t EngineCacheBytes(int32_t PageSize = 4096) {
  return int64_t{vex::TVEXPageManager::kDefaultMaxCacheCapacity} * PageSize;
}

// Gives the open database Db that much cache (a negative cache_size counts
// KiB, whatever SQLite's own page size).
inline void GivePeerEngineCache(sqlite3* Db, int32_t PageSize = 4096) {
  const std::string pragma =
      "PRAGMA cache_size=-" + std::to_string(EngineCacheBytes(PageSize) / 1024);
  sqlite3_exec(Db, pragma.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace bench
