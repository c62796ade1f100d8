#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "foundation/VEXFastPaths.h"

namespace vex {
namespace {

// The registry's entries are complete and distinct, and found by name.
TEST(FastPaths, EveryEntryHasItsNameNoteAndTwinOnce) {
  std::set<std::string> names;
  for (rtl::FastPath* path : FastPaths()) {
    SCOPED_TRACE(path->Name());
    EXPECT_TRUE(names.insert(path->Name()).second) << "registered twice";
    EXPECT_NE(std::string(path->Note()).find("design note"), std::string::npos);
    const std::string twin = path->Twin();
    EXPECT_TRUE(twin.find('.') != std::string::npos || twin.find('/') != std::string::npos)
        << "a twin names its test as Suite.Test or Suite/Type";
    EXPECT_EQ(FindFastPath(path->Name()), path);
    EXPECT_TRUE(path->On());
  }
  // How many there are is tools/check-fast-paths's to check, against the
  // sources and docs/extending.md's table.
  EXPECT_FALSE(names.empty());
  EXPECT_EQ(FindFastPath("NoSuchPath"), nullptr);
}

// A scope switches its path and counts the times it is taken, from 0, only
// while the path is on and the scope lasts; after it the path is as before.
TEST(FastPaths, AScopeSwitchesAndCountsForItsLifeOnly) {
  rtl::FastPath& path = fastpath::WideCrcFold;
  EXPECT_TRUE(path.Take());
  {
    const rtl::FastPathScope fast(path, true);
    EXPECT_TRUE(path.Take());
    EXPECT_TRUE(path.Take());
    EXPECT_EQ(fast.Taken(), 2);
    {
      const rtl::FastPathScope plain(path, false);
      EXPECT_FALSE(path.Take());
      EXPECT_EQ(plain.Taken(), 0);
    }
    EXPECT_TRUE(path.On());
    EXPECT_TRUE(path.Take());
  }
  EXPECT_TRUE(path.On());
  EXPECT_FALSE(path.Counting());
  EXPECT_TRUE(path.Take());
}

// A scope within another of the same path, either way, leaves the outer
// scope's count going on: a twin whose fast run holds a helper's scope of its
// own path still sees every take of its run. The inner scope counts its own
// takes from 0, and each scope puts the switch back as it found it.
TEST(FastPaths, AScopeWithinAnotherOfItsPathKeepsTheOuterCount) {
  rtl::FastPath& path = fastpath::WideCrcFold;
  for (const bool innerOn : {true, false}) {
    SCOPED_TRACE(innerOn ? "inner scope on" : "inner scope off");
    {
      const rtl::FastPathScope outer(path, true);
      EXPECT_TRUE(path.Take());
      {
        const rtl::FastPathScope inner(path, innerOn);
        EXPECT_EQ(inner.Taken(), 0);
        EXPECT_EQ(path.Take(), innerOn);
        EXPECT_EQ(path.Take(), innerOn);
        EXPECT_EQ(inner.Taken(), innerOn ? 2 : 0);
        EXPECT_EQ(outer.Taken(), innerOn ? 3 : 1);
      }
      EXPECT_TRUE(path.On());
      EXPECT_TRUE(path.Counting());
      EXPECT_EQ(outer.Taken(), innerOn ? 3 : 1);
      EXPECT_TRUE(path.Take());
      EXPECT_EQ(outer.Taken(), innerOn ? 4 : 2);
    }
    EXPECT_TRUE(path.On());
    EXPECT_FALSE(path.Counting());
  }
  // An outer scope that switched the path off gets it back off after an
  // inner fast one, and counts only the inner one's takes.
  {
    const rtl::FastPathScope outer(path, false);
    {
      const rtl::FastPathScope inner(path, true);
      EXPECT_TRUE(path.Take());
    }
    EXPECT_FALSE(path.On());
    EXPECT_FALSE(path.Take());
    EXPECT_EQ(outer.Taken(), 1);
  }
  EXPECT_TRUE(path.On());
}

// A path that notes (a run that records its paths, VEX_FAST_PATHS_RECORD)
// remembers whether the work took it and whether the work asked while it was
// off, once each; a twin's scope counts instead, so its takes and declines
// are not the run's own; noting changes no answer of Take.
TEST(FastPaths, NotingRemembersTheWorksTakesAndDeclinesNotAScopes) {
  rtl::FastPath probe{"Probe", "design note 1 of VEXStream.cpp", "Probe.Twin"};
  EXPECT_TRUE(probe.Take());
  EXPECT_FALSE(probe.WasTaken()) << "not noting yet";
  probe.SetNoting(true);
  {
    const rtl::FastPathScope fast(probe, true);
    EXPECT_TRUE(probe.Take());
    const rtl::FastPathScope plain(probe, false);
    EXPECT_FALSE(probe.Take());
  }
  EXPECT_FALSE(probe.WasTaken());
  EXPECT_FALSE(probe.WasDeclined());
  EXPECT_TRUE(probe.Take());
  EXPECT_TRUE(probe.Take());
  EXPECT_TRUE(probe.WasTaken());
  EXPECT_FALSE(probe.WasDeclined());
  probe.SetOn(false);
  EXPECT_FALSE(probe.Take());
  EXPECT_TRUE(probe.WasDeclined());
  probe.SetOn(true);
  probe.SetNoting(false);
  EXPECT_TRUE(probe.Take());
  EXPECT_TRUE(probe.WasTaken());
}

// The start-up's reading of the variable: "off" alone switches every path
// off.
TEST(FastPaths, TheVariableOffSwitchesEveryPathOff) {
  const char* const before = std::getenv(kFastPathsVariable);
  const std::optional<std::string> kept =
      before ? std::optional<std::string>(before) : std::nullopt;
  struct Case {
    const char* Value;  // nullptr: unset
    bool Off;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"on", false},
                        Case{"OFF", false}, Case{"off", true}}) {
    SCOPED_TRACE(c.Value != nullptr ? c.Value : "unset");
    if (c.Value != nullptr) {
      setenv(kFastPathsVariable, c.Value, 1);
    } else {
      unsetenv(kFastPathsVariable);
    }
    EXPECT_EQ(ApplyFastPathsVariable(), c.Off);
    for (rtl::FastPath* path : FastPaths()) EXPECT_EQ(path->On(), !c.Off) << path->Name();
    SetEveryFastPath(true);
  }
  if (kept) {
    setenv(kFastPathsVariable, kept->c_str(), 1);
  } else {
    unsetenv(kFastPathsVariable);
  }
}

}  // namespace
}  // namespace vex
