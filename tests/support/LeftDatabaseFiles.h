// The check the component, SQL and plug-in test programs run over every
// scratch folder when it is removed: each database file a test leaves in it
// (found by its signature, in the folder and below) must pass the file
// checker. A fault fails the test that made the file; leaked pages alone do
// not, as they do not fail the vex-check tool. An encrypted file without the
// folder's password cannot be read, which is a fault too, so none goes
// unchecked.
#pragma once

#include <string>
#include <vector>

#include "support/ScratchDir.h"

namespace testsupport {

// The checker's report of every database file in the folder that is not
// sound (none when all are), but of those the folder skips, each read with
// the folder's password for it.
std::vector<std::string> UnsoundDatabaseFiles(const ScratchDir& folder);

// The same as failures of the running test.
void CheckLeftDatabaseFiles(const ScratchDir& folder);

}  // namespace testsupport
