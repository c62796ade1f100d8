// Which session's database component a query of a named session takes: the
// default session keeps the component it made for its own query on the
// memory or temporary database, and a component that waits in the default
// session for a session of its name joins that session when a dataset of it
// opens the database.
#include <gtest/gtest.h>

#include <string>

#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "engine/sql/CheckedDatabaseFiles.h"
#include "support/ScratchDir.h"

namespace sessiondatabase {

void RunOn(const char* Session, const std::string& Database, const std::string& Text) {
  vex::TVEXQuery q(nullptr);
  if (Session != nullptr) q.SetSessionName(Session);
  q.SetDatabaseName(Database);
  q.SQL().SetText(Text);
  q.ExecSQL();
}

// The component the default session made for its query is its own, not
// one waiting there for another session: a query of another session on the
// same name gets a component of that session and runs (it used to try to
// take the default session's open one and fail with "Cannot perform this
// operation on an open database"), before and after which the default
// session's queries run on theirs.
TEST(SessionDatabase, ATemporaryComponentOfTheDefaultSessionStaysItsOwnBesideAnotherSession) {
  vex::TVEXSession other(nullptr);
  other.SetSessionName("Other");
  for (const char* name : {"MEMORY", "TEMP"}) {
    SCOPED_TRACE(name);
    const auto both = [&](const char* Session) {
      RunOn(Session, name, "CREATE TABLE Probe (a INTEGER)");
      RunOn(Session, name, "DROP TABLE Probe");
    };
    both(nullptr);
    vex::TVEXDatabase* kept = vex::GetDefaultSession().FindDatabase(name);
    ASSERT_NE(kept, nullptr);
    ASSERT_TRUE(kept->Temporary());
    EXPECT_NO_THROW(both("Other"));
    EXPECT_EQ(vex::GetDefaultSession().FindDatabase(name), kept);
    EXPECT_NE(other.FindDatabase(name), nullptr);
    EXPECT_NO_THROW(both(nullptr));
    vex::GetDefaultSession().DropConnections();
    other.DropConnections();
  }
}

// A component named for a session that did not exist yet sits in the
// default session; the first dataset of that session that opens its
// database moves it there (it used to stay, the session making a component
// of its own without the file).
TEST(SessionDatabase, AComponentWaitingForItsSessionJoinsItWhenADataSetOfItOpens) {
  testsupport::ScratchDir dir;
  vextest::CheckedDatabaseFiles files;
  const std::string file = files.New(dir, "parked.vex", "");
  {
    vex::TVEXDatabase parked(nullptr);
    parked.SetSessionName("Later");
    parked.SetDatabaseName("Parked");
    parked.SetDatabaseFileName(file);
    ASSERT_EQ(parked.Session(), &vex::GetDefaultSession());
    vex::TVEXSession later(nullptr);
    later.SetSessionName("Later");
    RunOn("Later", "Parked", "CREATE TABLE Probe (a INTEGER)");
    EXPECT_EQ(parked.Session(), &later);
    EXPECT_TRUE(parked.Connected());
    parked.Close();
  }
  files.ExpectSound();
}

}  // namespace sessiondatabase
