/*
 * Keeps a per-user registry hive as a text file in the registry export format, with a memory-only
 * store beside it. Parser turns the text into a Hive whose keys and values are looked up by
 * case-folded UTF-8 text, and SerializeHive writes a hive back out in the same format.
 * FileStore::Update holds an exclusive lock on a side ".lock" file while it reloads the file,
 * applies the change and swaps in a ".tmp" copy by rename; FileStore::Load reads without the lock.
 * TRegistry opens one key at a time, serves reads from one snapshot of the hive per open key,
 * drops that snapshot on every write, and converts names and text between Win1252 and UTF-8. A
 * process-wide current store is created on first use under a mutex.
 */
#include "registry/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "os/File.h"
#include "os/OsError.h"
#include "rtl/CodePage.h"

namespace reg {

namespace {

// Every parsed file must have this as its first line that is neither blank nor a ';' comment, and
// SerializeHive writes it first.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// The only root kept: stored paths leave it out, so the root key itself has the empty path.
constexpr std::string_view kRoot = "HKEY_CURRENT_USER";

// "\A\B\" and "A\B" become the same path; backslashes inside the path are left as they are.
std::string NormalizePath(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return std::string(path);
}

// ---- export text -----------------------------------------------------------

std::string Quote(std::string_view utf8) {
  // Only backslash and double quote are escaped, so a"b is written as "a\"b"; ReadQuoted undoes
  // this by taking any character after a backslash literally.
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Lowercase digit pairs joined by commas, with no trailing comma: bytes 0x0A, 0xFF give "0a,ff",
// and no bytes give an empty string.
std::string HexBytes(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (i) out += ',';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Little-endian UTF-16 with the low byte first: "A" with a terminator gives the bytes 41 00 00 00.
std::string Utf16Bytes(std::string_view utf8, bool terminated) {
  std::u16string wide = rtl::Utf8ToUtf16(utf8);
  if (terminated) wide.push_back(u'\0');
  std::string bytes;
  for (char16_t ch : wide) {
    bytes += static_cast<char>(ch & 0xFF);
    bytes += static_cast<char>(ch >> 8);
  }
  return bytes;
}

// A final odd byte is dropped by the loop condition, since it cannot form a whole code unit.
std::string FromUtf16Bytes(std::string_view bytes) {
  std::u16string wide;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8));
  // One terminator ends the stored text; NULs before it belong to the text.
  if (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  return rtl::Utf16ToUtf8(wide);
}

// The text after "=" on a value line; each form chosen here is one that ParseValue reads back to
// the same type.
std::string ValueText(const Value& v) {
  switch (v.Type) {
    case ValueType::String:
      // A text with line breaks (or NULs) would break the line format: keep it
      // as UTF-16 bytes.
      if (v.Data.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return "hex(1):" + HexBytes(Utf16Bytes(v.Data, true));
      return Quote(v.Data);
    case ValueType::ExpandString:
      return "hex(2):" + HexBytes(Utf16Bytes(v.Data, true));
    case ValueType::DWord: {
      uint32_t n = 0;
      // At most four bytes are copied into a zeroed number, in machine byte order as WriteInteger
      // stores them; a value of 1 prints as "dword:00000001".
      std::memcpy(&n, v.Data.data(), std::min<size_t>(4, v.Data.size()));
      char buf[16];
      std::snprintf(buf, sizeof buf, "dword:%08x", n);
      return buf;
    }
    case ValueType::Binary:
      return "hex:" + HexBytes(v.Data);
  }
  // A type the system does not use itself (a multi-string, a 64-bit number)
  // is written back as it was read.
  char prefix[24];
  // Lowercase hex with no leading zeros, so type 7 gives "hex(7):".
  std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<uint32_t>(v.Type));
  return prefix + HexBytes(v.Data);
}

// One pass over an export text that tracks the read position, line numbers for messages and the
// key that values go into; every error raises through Fail.
class Parser {
 public:
  explicit Parser(std::string_view text) : FText(text) {}

  Hive Parse() {
    // A UTF-8 byte-order mark is skipped so that the header comparison sees the header itself.
    if (FText.starts_with("\xEF\xBB\xBF")) FText.remove_prefix(3);
    std::string line;
    Key* current = nullptr;
    bool sawHeader = false;
    while (NextLogicalLine(line)) {
      std::string_view l = Trim(line);
      if (l.empty() || l.front() == ';') continue;
      if (!sawHeader) {
        if (l != kHeader) Fail("the first line is not \"" + std::string(kHeader) + "\"");
        sawHeader = true;
        continue;
      }
      if (l.front() == '[') {
        FKeyLine.clear();
        // A lone "[" ends in '[' and fails here, so the substr below always drops two real
        // brackets.
        if (l.back() != ']' || l.size() < 2) Fail("a key line must end with ']'");
        std::string path(l.substr(1, l.size() - 2));
        if (path.starts_with('-')) Fail("deleting keys is not supported");
        // The prefix test is case-sensitive: "[HKEY_CURRENT_USER\A\B]" gives the path "A\B".
        if (path == kRoot) {
          path.clear();
        } else if (path.starts_with(std::string(kRoot) + "\\")) {
          path = path.substr(kRoot.size() + 1);
        } else {
          Fail("only keys of HKEY_CURRENT_USER are kept here");
        }
        // Ensure also creates every parent, so the single line "[HKEY_CURRENT_USER\A\B]" yields
        // both A and A\B.
        current = &FHive.Ensure(path);
        FKeyLine = std::string(l);
        continue;
      }
      if (!current) Fail("a value stands before any key");
      ParseValue(l, *current);
    }
    // An empty text, or only a byte-order mark, parses to an empty hive; a text with content but
    // no header raises.
    if (!sawHeader && !Trim(FText).empty()) Fail("the file has no header");
    return std::move(FHive);
  }

 private:
  // Names the line and, for a value, the key it stands in: a person mending
  // the file by hand looks for both.
  [[noreturn]] void Fail(const std::string& why) {
    throw ERegistryException("Registry file, line " + std::to_string(FLine) +
                             (FKeyLine.empty() ? std::string() : " (in key " + FKeyLine + ")") +
                             ": " + why);
  }

  static std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Trailing '\r' is trimmed too, so files with CRLF line ends parse.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
      s.remove_suffix(1);
    return s;
  }

  // Joins lines that end with a backslash (long hex data) into one.
  bool NextLogicalLine(std::string& out) {
    out.clear();
    if (FPos >= FText.size()) return false;
    // FLine is where this logical line starts; FNextLine counts every physical line consumed,
    // including the continued ones.
    FLine = FNextLine;
    for (;;) {
      size_t end = FText.find('\n', FPos);
      std::string_view raw = FText.substr(FPos, end == std::string_view::npos ? end : end - FPos);
      FPos = end == std::string_view::npos ? FText.size() : end + 1;
      ++FNextLine;
      std::string_view t = Trim(raw);
      // Only long hex data is continued: no key or quoted text ends with a backslash.
      if (t.ends_with('\\') && FPos < FText.size()) {
        // Pieces join with no separator: "hex:01,02,\" followed by "  03" gives "hex:01,02,03".
        out += out.empty() ? t.substr(0, t.size() - 1) : Trim(t.substr(0, t.size() - 1));
        continue;
      }
      // A line that is not continued is returned untrimmed, as Parse trims it; the last piece of a
      // joined line is added trimmed.
      out += out.empty() ? raw : t;
      return true;
    }
  }

  // A quoted name or text; pos is at the opening quote and ends after the closing one.
  std::string ReadQuoted(std::string_view l, size_t& pos) {
    // A backslash makes the next character literal, so \n reads as n; a backslash at the end of
    // the line ends the loop and fails as unclosed.
    std::string out;
    ++pos;
    while (pos < l.size() && l[pos] != '"') {
      if (l[pos] == '\\') {
        if (++pos >= l.size()) break;
      }
      out += l[pos++];
    }
    if (pos >= l.size()) Fail("a quoted text is not closed");
    ++pos;
    return out;
  }

  // Commas and blanks separate bytes and each run of one or two hex digits is one byte: "1, a ,ff"
  // gives 01 0a ff, doubled commas add nothing, and empty data gives no bytes.
  std::string ReadHex(std::string_view data) {
    std::string bytes;
    std::string digits;
    for (char c : data) {
      if (c == ',' || c == ' ' || c == '\t') {
        if (!digits.empty()) AppendByte(bytes, digits);
        continue;
      }
      if (!std::isxdigit(static_cast<unsigned char>(c))) Fail("bad hexadecimal data");
      digits += c;
    }
    if (!digits.empty()) AppendByte(bytes, digits);
    return bytes;
  }

  void AppendByte(std::string& bytes, std::string& digits) {
    // A run of three or more digits, such as "123", fails rather than being split.
    if (digits.size() > 2) Fail("bad hexadecimal data");
    bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
    digits.clear();
  }

  void ParseValue(std::string_view l, Key& key) {
    size_t pos = 0;
    std::string name;
    // '@' is the default value, whose name stays empty.
    if (l.front() == '@') {
      pos = 1;
    } else if (l.front() == '"') {
      name = ReadQuoted(l, pos);
    } else {
      Fail("a value line must begin with a quoted name");
    }
    // No blanks may stand between the name and '=', so "@ =" fails.
    if (pos >= l.size() || l[pos] != '=') Fail("'=' expected after the value name");
    std::string_view data = l.substr(pos + 1);
    Value v;
    if (data.starts_with('"')) {
      size_t p = 0;
      v.Type = ValueType::String;
      v.Data = ReadQuoted(data, p);
      // Blanks after the closing quote are allowed; anything else fails.
      if (!Trim(data.substr(p)).empty()) Fail("text after the closing quote");
    } else if (data.starts_with("dword:")) {
      std::string_view digits = data.substr(6);
      // Exactly eight hex digits, so the number fits in 32 bits and stoul cannot overflow.
      if (digits.size() != 8) Fail("a dword needs eight hexadecimal digits");
      for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c))) Fail("bad dword");
      uint32_t n = static_cast<uint32_t>(std::stoul(std::string(digits), nullptr, 16));
      v.Type = ValueType::DWord;
      // Stored in machine byte order, as ValueText and ReadInteger read it.
      v.Data.assign(reinterpret_cast<const char*>(&n), 4);
    } else if (data.starts_with("hex:")) {
      v.Type = ValueType::Binary;
      v.Data = ReadHex(data.substr(4));
    } else if (data.starts_with("hex(2):")) {
      v.Type = ValueType::ExpandString;
      v.Data = FromUtf16Bytes(ReadHex(data.substr(7)));
    } else if (data.starts_with("hex(1):")) {
      v.Type = ValueType::String;
      v.Data = FromUtf16Bytes(ReadHex(data.substr(7)));
    } else if (data.starts_with("hex(4):")) {
      v.Type = ValueType::DWord;
      v.Data = ReadHex(data.substr(7));
      if (v.Data.size() != 4) Fail("a dword needs four bytes");
    } else if (data.starts_with("hex(")) {
      // Other value types (multi-strings, 64-bit numbers) are kept as raw bytes:
      // they read as a wrong type, so readers take their defaults, and a rewrite
      // of the file keeps them.
      size_t close = data.find("):");
      // Without "):" the code is empty and fails below, so close + 2 is never used with npos.
      std::string_view code = data.substr(4, close == std::string_view::npos ? 0 : close - 4);
      if (code.empty() || code.size() > 8 ||
          code.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        Fail("bad value type");
      // "hex(7):" gives the type code 7, kept as it stands.
      v.Type = static_cast<ValueType>(std::stoul(std::string(code), nullptr, 16));
      v.Data = ReadHex(data.substr(close + 2));
    } else {
      // Deletion lines and anything else are not part of an exported hive.
      Fail("unsupported value data");
    }
    // A later line whose name differs only in letter case replaces the earlier one, with the later
    // spelling.
    key.Values[Hive::Fold(name)] = {name, std::move(v)};
  }

  // A view of the caller's text: the text must outlive the Parser, as it does in ParseHive.
  std::string_view FText;
  size_t FPos = 0;
  int FLine = 0, FNextLine = 1;
  Hive FHive;
  // The line of the key the values read last stand in, as written.
  std::string FKeyLine;
};

// ---- file store helpers -------------------------------------------------------

[[noreturn]] void FileFailure(const char* what, const std::string& path, int error) {
  // Messages read like "Cannot read the registry file <path>: <system error text>".
  throw ERegistryException(std::string("Cannot ") + what + " the registry file " + path + ": " +
                           os::ErrorText(error));
}

// The file's bytes; `exists` is false (and the text empty) when there is no file.
std::string ReadWholeFile(const std::string& path, bool& exists) {
  // Cleared first, so every return but the last one reports no file.
  exists = false;
  os::File file;
  if (!file.Open(path, os::Access::Read, os::Share::DenyNone)) {
    int error = os::LastError();
    // Only a missing file counts as absent; any other failure to open raises.
    if (error == ENOENT) return {};
    FileFailure("read", path, error);
  }
  int64_t size = 0;
  if (!file.GetSize(size)) FileFailure("read", path, os::LastError());
  std::string text(static_cast<size_t>(size), '\0');
  size_t got = 0;
  if (!file.Read(text.data(), text.size(), 0, &got)) FileFailure("read", path, os::LastError());
  // Keeps only the bytes actually read, should fewer arrive than the size reported.
  text.resize(got);
  exists = true;
  return text;
}

// An exclusive flock on a separate file, held from construction to destruction; construction
// blocks until the lock is granted. A lock on the data file itself would belong to the inode that
// WriteAtomically's rename replaces.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    // Created with mode 0600 when missing; it is never removed.
    FFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (FFd < 0) FileFailure("lock", path, errno);
    // A wait cut short by a signal (EINTR) is retried; any other error closes the descriptor and
    // raises.
    while (::flock(FFd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        int e = errno;
        ::close(FFd);
        FileFailure("lock", path, e);
      }
    }
  }
  ~FileLock() { ::close(FFd); }  // closing releases the lock
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int FFd = -1;
};

// Removes the half-made replacement on every way out but success.
class ReplacementGuard {
 public:
  explicit ReplacementGuard(std::string path) : FPath(std::move(path)) {}
  ~ReplacementGuard() {
    // Unless Keep was called, the replacement is deleted, including when a FileFailure is raising.
    if (!FKept) ::unlink(FPath.c_str());
  }
  ReplacementGuard(const ReplacementGuard&) = delete;
  ReplacementGuard& operator=(const ReplacementGuard&) = delete;
  void Keep() { FKept = true; }

 private:
  std::string FPath;
  bool FKept = false;
};

// REQUIRES: the caller holds the FileLock of `path`, which makes the one
// replacement name safe to reuse.
void WriteAtomically(const std::string& path, const std::string& text) {
  // A fixed name in the same folder, so the rename stays within one file system.
  const std::string replacement = path + ".tmp";
  os::File file;
  if (!file.Open(replacement, os::Access::Write, os::Share::Exclusive,
                 os::Disposition::CreateAlways))
    FileFailure("write", path, os::LastError());
  ReplacementGuard guard(replacement);
  // The mode is set before any data is written into the replacement.
  if (::chmod(replacement.c_str(), 0600) != 0) FileFailure("write", path, errno);
  if (!file.Write(text.data(), text.size(), 0) || !file.Flush() || !file.Close())
    FileFailure("write", path, os::LastError());
  // rename swaps the whole file in one step, so a reader sees either the old text or the new one.
  if (::rename(replacement.c_str(), path.c_str()) != 0) FileFailure("replace", path, errno);
  guard.Keep();
}

// Function-local statics are built on first use, so the store slot and its mutex exist whenever
// they are reached.
std::mutex& CurrentStoreMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Store>& CurrentStoreSlot() {
  static std::shared_ptr<Store> store;
  return store;
}

}  // namespace

// ---- Hive ------------------------------------------------------------------

std::string Hive::Fold(std::string_view utf8) {
  // Each UTF-16 unit is uppercased with ICU's simple mapping, so "abc" and "ABC" fold alike; a
  // unit whose uppercase lies beyond 0xFFFF is kept as it is.
  std::u16string wide = rtl::Utf8ToUtf16(utf8);
  for (char16_t& c : wide) {
    UChar32 upper = u_toupper(c);
    if (upper <= 0xFFFF) c = static_cast<char16_t>(upper);
  }
  return rtl::Utf16ToUtf8(wide);
}

// Normalizes, then folds, so any spelling or letter case of a stored path finds its key.
Key* Hive::Find(std::string_view path) {
  auto it = Keys.find(Fold(NormalizePath(path)));
  return it == Keys.end() ? nullptr : &it->second;
}
const Key* Hive::Find(std::string_view path) const {
  auto it = Keys.find(Fold(NormalizePath(path)));
  return it == Keys.end() ? nullptr : &it->second;
}

Key& Hive::Ensure(std::string_view path) {
  std::string p = NormalizePath(path);
  // Parents first, so that every key of a path exists as it would in the platform's registry.
  for (size_t at = p.find('\\'); at != std::string::npos; at = p.find('\\', at + 1)) {
    std::string parent = p.substr(0, at);
    auto [it, added] = Keys.try_emplace(Fold(parent));
    if (added) it->second.Path = parent;
  }
  auto [it, added] = Keys.try_emplace(Fold(p));
  if (added) it->second.Path = p;
  return it->second;
}

std::string SerializeHive(const Hive& hive) {
  std::string out(kHeader);
  out += "\n";
  // Keys and values come out in the iteration order of the folded-text tables, not in the order
  // they were read.
  for (const auto& [folded, key] : hive.Keys) {
    out += "\n[";
    out += key.Path.empty() ? std::string(kRoot) : std::string(kRoot) + "\\" + key.Path;
    out += "]\n";
    for (const auto& [upper, entry] : key.Values) {
      // The empty name is written as '@', which ParseValue reads back as the empty name.
      out += entry.first.empty() ? std::string("@") : Quote(entry.first);
      out += "=";
      out += ValueText(entry.second);
      out += "\n";
    }
  }
  return out;
}

Hive ParseHive(std::string_view text) { return Parser(text).Parse(); }

// ---- stores -------------------------------------------------------------------

Hive MemoryStore::Load() {
  // Returns a copy taken under the mutex, so callers never share FHive.
  std::lock_guard lock(FMutex);
  return FHive;
}

void MemoryStore::Update(const std::function<void(Hive&)>& change) {
  std::lock_guard lock(FMutex);
  // FFailWrites makes every Update raise before the change runs.
  if (FFailWrites) throw ERegistryException("Failed to write to the registry");
  // The change works on a copy, so a change that raises leaves FHive as it was.
  Hive copy = FHive;
  change(copy);
  FHive = std::move(copy);
}

FileStore::FileStore(std::string path) : FPath(std::move(path)) {}

Hive FileStore::Load() {
  bool exists = false;
  std::string text = ReadWholeFile(FPath, exists);
  // A missing file is an empty hive; a parse error is raised again with the file's path in front.
  if (!exists) return {};
  try {
    return ParseHive(text);
  } catch (const ERegistryException& e) {
    throw ERegistryException(FPath + ": " + e.Message());
  }
}

void FileStore::Update(const std::function<void(Hive&)>& change) {
  std::filesystem::path dir = std::filesystem::path(FPath).parent_path();
  std::error_code ec;
  // create_directories returns false both for an existing folder (ec clear) and on failure (ec
  // set); only a failure raises.
  if (!dir.empty() && !std::filesystem::create_directories(dir, ec) && ec)
    throw ERegistryException("Cannot create the folder of the registry file " + FPath + ": " +
                             ec.message());
  // Held from the load until the rename, so Updates from any thread or process that use this lock
  // file run one at a time and none loses another's change.
  FileLock lock(FPath + ".lock");
  Hive hive = Load();  // raises for a damaged file, which is then left as it is
  change(hive);
  WriteAtomically(FPath, SerializeHive(hive));
}

// An explicit path from the environment comes first, then XDG_CONFIG_HOME, then HOME with
// ".config", then a relative ".config"; HOME=/home/u gives a file under /home/u/.config.
std::string DefaultHivePath() {
  if (const char* explicitPath = std::getenv("LODGEMARK_REGISTRY"); explicitPath && *explicitPath)
    return explicitPath;
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.config";
  } else {
    base = ".config";
  }
  return base + "/lodgemark/HKCU.reg";
}

// The shared pointer returned keeps its store alive even after SetCurrentUserStore or
// FreeCurrentUserStore replaces the slot.
std::shared_ptr<Store> CurrentUserStore() {
  std::lock_guard lock(CurrentStoreMutex());
  auto& slot = CurrentStoreSlot();
  if (!slot) slot = std::make_shared<FileStore>(DefaultHivePath());
  return slot;
}

void SetCurrentUserStore(std::shared_ptr<Store> store) {
  std::lock_guard lock(CurrentStoreMutex());
  CurrentStoreSlot() = std::move(store);
}

void CreateCurrentUserStore() { CurrentUserStore(); }

void FreeCurrentUserStore() noexcept {
  std::lock_guard lock(CurrentStoreMutex());
  CurrentStoreSlot().reset();
}

// ---- TRegistry -------------------------------------------------------------------

TRegistry::TRegistry(std::shared_ptr<Store> store) : FStore(std::move(store)) {}

// When the key already exists, the loaded hive becomes the snapshot; when it is created, the
// snapshot stays empty so the first read loads the store including the new key.
bool TRegistry::OpenKey(std::string_view path, bool canCreate) {
  CloseKey();
  std::string p = rtl::Win1252ToUtf8(NormalizePath(path));
  try {
    Hive hive = FStore->Load();
    if (hive.Find(p)) {
      FSnapshot = std::move(hive);
    } else {
      // A missing key with canCreate false changes nothing and leaves FOpenError empty.
      if (!canCreate) return false;
      FStore->Update([&](Hive& current) { current.Ensure(p); });  // the first read loads anew
    }
    FCurrentPath = std::move(p);
    return true;
  } catch (const rtl::Exception& e) {
    // The caller learns of the failure from the result; the reads and writes
    // that follow on an unopened key raise, naming this reason.
    FOpenError = e.Message();
    return false;
  }
}

void TRegistry::CloseKey() {
  FCurrentPath.reset();
  FSnapshot.reset();
  FOpenError.clear();
}

// ": reason" when the last OpenKey failed on a raised error, otherwise empty.
std::string TRegistry::NoKeyReason() const { return FOpenError.empty() ? "" : ": " + FOpenError; }

// Loads the store afresh, whatever key is open; a load that raises an rtl::Exception reads as no
// key.
bool TRegistry::KeyExists(std::string_view path) {
  try {
    return FStore->Load().Find(rtl::Win1252ToUtf8(path)) != nullptr;
  } catch (const rtl::Exception&) {
    return false;
  }
}

// Also false when no key is open or the store cannot be read, since Get raises then.
bool TRegistry::ValueExists(std::string_view name) {
  try {
    return Get(name).has_value();
  } catch (const rtl::Exception&) {
    return false;
  }
}

std::optional<Value> TRegistry::Get(std::string_view name) {
  if (!FCurrentPath)
    throw ERegistryException("Failed to get data for '" + std::string(name) + "'" + NoKeyReason());
  // The reads of one open key share one snapshot of the hive, so a group of
  // values read together comes from one state of the file and the file is
  // parsed once, not once per value.
  if (!FSnapshot) FSnapshot = FStore->Load();
  // A key missing from the snapshot reads as no value rather than an error.
  const Key* key = FSnapshot->Find(*FCurrentPath);
  if (!key) return std::nullopt;
  auto it = key->Values.find(Hive::Fold(rtl::Win1252ToUtf8(name)));
  if (it == key->Values.end()) return std::nullopt;
  return it->second.second;
}

void TRegistry::Put(std::string_view name, Value value) {
  if (!FCurrentPath)
    throw ERegistryException("Failed to set data for '" + std::string(name) + "'" + NoKeyReason());
  // Dropped before the Update, so the snapshot is also gone when the write raises.
  FSnapshot.reset();  // the next read sees this write and any other made since
  std::string utf8Name = rtl::Win1252ToUtf8(name);
  FStore->Update([&](Hive& hive) {
    // Ensure recreates the open key when it has been removed since OpenKey.
    hive.Ensure(*FCurrentPath).Values[Hive::Fold(utf8Name)] = {utf8Name, value};
  });
}

namespace {
[[noreturn]] void InvalidType(std::string_view name) {
  throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
}
}  // namespace

std::string TRegistry::ReadString(std::string_view name) {
  auto v = Get(name);
  // A missing value reads as an empty string, while ReadInteger and ReadFloat raise for one.
  if (!v) return {};
  if (v->Type != ValueType::String && v->Type != ValueType::ExpandString) InvalidType(name);
  return rtl::Utf8ToWin1252(v->Data);
}

int32_t TRegistry::ReadInteger(std::string_view name) {
  auto v = Get(name);
  if (!v) throw ERegistryException("Failed to get data for '" + std::string(name) + "'");
  // Only a DWord of exactly four bytes is accepted; ReadBool uses this too, so any nonzero DWord
  // reads as true.
  if (v->Type != ValueType::DWord || v->Data.size() != 4) InvalidType(name);
  int32_t n;
  std::memcpy(&n, v->Data.data(), 4);
  return n;
}

bool TRegistry::ReadBool(std::string_view name) { return ReadInteger(name) != 0; }

double TRegistry::ReadFloat(std::string_view name) {
  auto v = Get(name);
  if (!v) throw ERegistryException("Failed to get data for '" + std::string(name) + "'");
  // Only Binary data of exactly eight bytes is accepted, which is the form WriteFloat stores.
  if (v->Type != ValueType::Binary || v->Data.size() != sizeof(double)) InvalidType(name);
  double d;
  std::memcpy(&d, v->Data.data(), sizeof d);
  return d;
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
  Put(name, Value{ValueType::String, rtl::Win1252ToUtf8(value)});
}

void TRegistry::WriteExpandString(std::string_view name, std::string_view value) {
  Put(name, Value{ValueType::ExpandString, rtl::Win1252ToUtf8(value)});
}

void TRegistry::WriteInteger(std::string_view name, int32_t value) {
  // The four bytes in machine byte order, the order ReadInteger and ValueText expect.
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);
  Put(name, Value{ValueType::DWord, std::move(bytes)});
}

void TRegistry::WriteBool(std::string_view name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::WriteFloat(std::string_view name, double value) {
  std::string bytes(sizeof value, '\0');
  // The double's raw bytes are kept as Binary data, so ReadFloat returns the same bits.
  std::memcpy(bytes.data(), &value, sizeof value);
  Put(name, Value{ValueType::Binary, std::move(bytes)});
}

void TRegistry::WriteBinaryData(std::string_view name, std::string_view bytes) {
  Put(name, Value{ValueType::Binary, std::string(bytes)});
}

}  // namespace reg
