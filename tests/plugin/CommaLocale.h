// A locale whose decimal separator is ',' and whose month names are not
// English (German), for the tests of what the plug-in takes from the user's
// locale. Where the machine has it installed, it is used as it is; otherwise it
// is made once per process with localedef into a scratch folder that LOCPATH
// names. Null where neither works (the test is skipped then).
#pragma once

#include <locale.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "support/ScratchDir.h"

namespace testsupport {

class CommaLocale {
 public:
  static constexpr const char* kName = "de_DE.UTF-8";

  // The locale, made on first use; null when the machine cannot give it.
  static const CommaLocale* Get() {
    static std::unique_ptr<CommaLocale> made = Make();
    return made.get();
  }

  // The value for LOCPATH, empty when the locale is installed system-wide.
  std::string LocalePath;

  // Puts the locale into the environment (LC_ALL, and LOCPATH when needed) for
  // the object's lifetime, and the previous values back afterwards.
  class InEnvironment {
   public:
    explicit InEnvironment(const CommaLocale& locale)
        : FAll(Save("LC_ALL")), FPath(Save("LOCPATH")) {
      ::setenv("LC_ALL", kName, 1);
      if (!locale.LocalePath.empty()) ::setenv("LOCPATH", locale.LocalePath.c_str(), 1);
    }
    ~InEnvironment() {
      Restore("LC_ALL", FAll);
      Restore("LOCPATH", FPath);
    }
    InEnvironment(const InEnvironment&) = delete;
    InEnvironment& operator=(const InEnvironment&) = delete;

   private:
    static std::optional<std::string> Save(const char* name) {
      const char* value = std::getenv(name);
      return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Restore(const char* name, const std::optional<std::string>& value) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
    std::optional<std::string> FAll, FPath;
  };

 private:
  static bool Loads(const std::string& path) {
    std::optional<std::string> old;
    if (const char* value = std::getenv("LOCPATH")) old = value;
    if (path.empty())
      ::unsetenv("LOCPATH");
    else
      ::setenv("LOCPATH", path.c_str(), 1);
    locale_t loc = newlocale(LC_ALL_MASK, kName, static_cast<locale_t>(0));
    if (old)
      ::setenv("LOCPATH", old->c_str(), 1);
    else
      ::unsetenv("LOCPATH");
    if (loc == static_cast<locale_t>(0)) return false;
    freelocale(loc);
    return true;
  }

  static std::unique_ptr<CommaLocale> Make() {
    auto made = std::make_unique<CommaLocale>();
    if (Loads("")) return made;
    static ScratchDir folder;
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + folder.Path() + "/" + kName + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !Loads(folder.Path())) return nullptr;
    made->LocalePath = folder.Path();
    return made;
  }
};

}  // namespace testsupport
