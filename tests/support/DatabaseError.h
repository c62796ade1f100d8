// The message of the database error a call raises, for tests that check what
// a data set, a database or a session tells its user.
//
//   EXPECT_EQ(DatabaseErrorOf([&] { database->Commit(); }), "...");
#pragma once

#include <functional>
#include <string>

#include "db/DBCommon.h"

namespace testsupport {

// The text of the db::EDatabaseError f raises; "<no database error>" when
// it raises none. Other exceptions pass through.
inline std::string DatabaseErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const db::EDatabaseError& e) {
    return e.what();
  }
  return "<no database error>";
}

}  // namespace testsupport
