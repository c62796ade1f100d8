#include "support/LeftDatabaseFiles.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "VEXFileCheck.h"
#include "storage/disk/VEXDiskPageManager.h"

namespace testsupport {

namespace {

// The first bytes of a database file (the stub programs that carry one in
// front of them are not looked into).
bool IsDatabaseFile(const std::filesystem::path& path) {
  char signature[sizeof vex::kDBSignature - 1] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(signature, sizeof signature) &&
         std::memcmp(signature, vex::kDBSignature, sizeof signature) == 0;
}

}  // namespace

std::vector<std::string> UnsoundDatabaseFiles(const ScratchDir& folder) {
  std::vector<std::string> reports;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder.Path(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || !IsDatabaseFile(it->path())) continue;
    const std::string path = it->path().string();
    if (folder.FileCheckSkipped(path)) continue;
    const vex::TVEXFileCheckReport report = vex::CheckDatabaseFile(path, folder.FilePassword(path));
    if (!report.Sound()) reports.push_back(vex::FormatFileCheckReport(path, report));
  }
  return reports;
}

}  // namespace testsupport
