// The gtest side of support/LeftDatabaseFiles.h.
#include <gtest/gtest.h>

#include "support/LeftDatabaseFiles.h"

namespace testsupport {

void CheckLeftDatabaseFiles(const ScratchDir& folder) {
  for (const std::string& report : UnsoundDatabaseFiles(folder))
    ADD_FAILURE() << "a database file the test left fails the check:\n" << report;
}

}  // namespace testsupport
