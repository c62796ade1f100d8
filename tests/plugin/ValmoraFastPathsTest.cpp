#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ValmoraFastPaths.h"
#include "foundation/VEXFastPaths.h"

namespace valmora {
namespace {

// The plug-in's list joins the process's registry with the library's load
// (the test program's main loads it), so the switch of every path, its
// record and the look-up by name reach the plug-in's paths; each stands in
// the registry once, after the engine's own.
TEST(PluginFastPaths, TheLoadAddsThePluginsListToTheRegistryOnce) {
  const auto every = vex::FastPaths();
  const auto plugin = PluginFastPaths();
  ASSERT_FALSE(plugin.empty());
  for (rtl::FastPath* path : plugin) {
    SCOPED_TRACE(path->Name());
    EXPECT_EQ(std::count(every.begin(), every.end(), path), 1);
    EXPECT_EQ(vex::FindFastPath(path->Name()), path);
    EXPECT_NE(std::string(path->Note()).find("design note"), std::string::npos);
  }
  EXPECT_EQ(std::vector<rtl::FastPath*>(every.end() - plugin.size(), every.end()),
            std::vector<rtl::FastPath*>(plugin.begin(), plugin.end()));
  // Adding it again changes nothing.
  vex::AddFastPaths(plugin);
  EXPECT_EQ(vex::FastPaths().size(), every.size());
}

}  // namespace
}  // namespace valmora
