// For twin tests: whether the fast run of a fast path (rtl::FastPathScope,
// the registry of engine/foundation/VEXFastPaths.h) took it at all. A twin
// whose fast run never took its path compares the plain way with itself:
// EXPECT_TRUE(testsupport::Took(fast)) fails then, and a path that needs what
// the machine may lack (processor instructions) skips with the reason.
#pragma once

#include <gtest/gtest.h>

#include "rtl/FastPath.h"

namespace testsupport {

inline ::testing::AssertionResult Took(const rtl::FastPathScope& Scope) {
  if (Scope.Taken() > 0)
    return ::testing::AssertionSuccess()
           << Scope.Path().Name() << " taken " << Scope.Taken() << " times";
  return ::testing::AssertionFailure()
         << "the fast path " << Scope.Path().Name()
         << " was never taken: the twin compared the plain way with itself";
}

}  // namespace testsupport
