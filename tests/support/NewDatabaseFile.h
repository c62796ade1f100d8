// A new, empty database file made as the component and SQL tests make their
// files: by a local session of its own, which is gone again before the test
// opens the file. The call names what the file is made with.
#pragma once

#include <cstdint>
#include <string>

#include "components/VEXLocalEngine.h"
#include "storage/VEXPassword.h"

namespace testsupport {

// What a new database file is made with; a 0 leaves the engine's default.
struct DatabaseFileShape {
  int32_t PageSize = 0;
  int32_t PageCountInExtent = 0;
  int32_t MaxSessionCount = 0;
  // Encrypted with it where its text is not empty (the test tells its
  // scratch folder the password).
  vex::TVEXPassword Password{};
  // The creating session's name for the database.
  std::string DatabaseName = "New";
};

// Makes the database file Path, which must not be open in this process.
inline void CreateDatabaseFile(const std::string& Path, const DatabaseFileShape& Shape) {
  vex::TVEXLocalSession creator;
  creator.SetDatabaseName(Shape.DatabaseName);
  creator.SetDatabaseFileName(Path);
  if (!Shape.Password.Password.empty()) *creator.Password() = Shape.Password;
  if (Shape.PageSize != 0) creator.SetPageSize(Shape.PageSize);
  if (Shape.PageCountInExtent != 0) creator.SetPageCountInExtent(Shape.PageCountInExtent);
  if (Shape.MaxSessionCount != 0) creator.SetMaxSessionCount(Shape.MaxSessionCount);
  creator.CreateDatabase();
}

}  // namespace testsupport
