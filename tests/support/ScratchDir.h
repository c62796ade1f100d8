// A folder of its own under the temporary folder for one test, removed with
// everything in it when the test ends.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

class ScratchDir;

// What looks at a folder's files before the folder is removed; none unless a
// test program installs one (the engine's and the plug-in's install the
// database file checker, support/LeftDatabaseFiles.h).
using LeftFilesCheck = void (*)(const ScratchDir& folder);
inline LeftFilesCheck& InstalledLeftFilesCheck() {
  static LeftFilesCheck check = nullptr;
  return check;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "valmoratestXXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~ScratchDir() {
    if (FCheckFiles && InstalledLeftFilesCheck() != nullptr) InstalledLeftFilesCheck()(*this);
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The path of a file (or a relative path) inside the folder.
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }
  const std::string& Path() const { return FPath; }

  // For a test that leaves damaged files on purpose: all of them, or the one
  // file named (relative to the folder).
  void SkipFileCheck() { FCheckFiles = false; }
  void SkipFileCheck(const std::string& name) { FSkipped.push_back(*this / name); }
  bool FileCheckSkipped(const std::string& path) const {
    return std::find(FSkipped.begin(), FSkipped.end(), path) != FSkipped.end();
  }
  // The password of an encrypted database file the test leaves, by its name
  // relative to the folder; the empty name gives the one of all other files.
  void SetFilePassword(const std::string& password, const std::string& name = {}) {
    FPasswords[name.empty() ? std::string() : *this / name] = password;
  }
  std::string FilePassword(const std::string& path) const {
    auto it = FPasswords.find(path);
    if (it == FPasswords.end()) it = FPasswords.find(std::string());
    return it == FPasswords.end() ? std::string() : it->second;
  }

 private:
  std::string FPath;
  bool FCheckFiles = true;
  std::map<std::string, std::string> FPasswords;
  std::vector<std::string> FSkipped;
};

}  // namespace testsupport
