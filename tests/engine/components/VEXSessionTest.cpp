/*
 * Tests the session list and session components: finding sessions by name, activating sessions and
 * switching the current one, automatic session names, how databases attach to a session and move
 * between sessions, temporary databases made by OpenDatabase, and many threads making databases at
 * once. Every test runs in EngineFixture and shares the process-wide default session from
 * vex::GetDefaultSession and the list from vex::Sessions. Some tests own their sessions through
 * the stack or unique_ptr. Others make them with new under an rtl::TComponent form as owner.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXEngineState.h"
#include "components/VEXSession.h"
#include "db/DBCommon.h"
#include "engine/components/EngineFakes.h"
#include "rtl/Lists.h"
#include "support/DatabaseError.h"
#include "support/NativeError.h"

namespace {

using testsupport::RaisesNativeError;
using vextest::EngineFixture;

using Sessions = EngineFixture;

using testsupport::DatabaseErrorOf;

TEST_F(Sessions, FindSessionOfAnEmptyOrLowerCaseNameFindsTheDefaultSession) {
  vex::TVEXSessionList& list = vex::Sessions();
  // An empty name and the lower-case "default" both resolve to the default session.
  EXPECT_EQ(list.FindSession(""), &vex::GetDefaultSession());
  EXPECT_EQ(list.FindSession("default"), &vex::GetDefaultSession());
  EXPECT_EQ(list.FindSession("Other"), nullptr);
  // For an unknown name, FindSession returns null, but GetSessionByName raises native error 20002
  // instead.
  EXPECT_THAT([&] { list.GetSessionByName("Other"); }, RaisesNativeError(20002));
}

TEST_F(Sessions, ActivatingASessionActivatesTheDefaultFirstAndLeavesItCurrentAfter) {
  vex::TVEXSession session(nullptr);
  session.SetSessionName("Second");
  // Names are compared without case, so "second" clashes with "Second" while that session lives.
  EXPECT_EQ(DatabaseErrorOf([] {
              vex::TVEXSession other(nullptr);
              other.SetSessionName("second");
            }),
            "Duplicate session name 'second'");
  // Opening a non-default session activates the default session too.
  session.Open();
  EXPECT_TRUE(vex::GetDefaultSession().Active());
  // Handle makes this session the current one, and Close below gives the current slot back to the
  // default.
  session.Handle();
  EXPECT_EQ(vex::Sessions().CurrentSession(), &session);
  // An active session refuses a new name until it is closed.
  EXPECT_EQ(DatabaseErrorOf([&] { session.SetSessionName("Renamed"); }),
            "Cannot perform this operation on an active session");
  session.Close();
  EXPECT_EQ(vex::Sessions().CurrentSession(), &vex::GetDefaultSession());
}

TEST_F(Sessions, AutomaticNamesTakeTheLowestFreeNumber) {
  rtl::TComponent form1(nullptr), form2(nullptr), form3(nullptr);
  auto* first = new vex::TVEXSession(&form1);
  first->SetName("Session1");
  auto* second = new vex::TVEXSession(&form2);
  second->SetName("Session2");
  auto* third = new vex::TVEXSession(&form3);
  third->SetName("Session3");

  // The automatic name is the component name, "_" and the lowest number that no automatic name
  // holds. The first session takes 1, so the second takes 2. Turning automatic naming off on the
  // first frees 1 again, so the third then takes 1.
  first->SetAutoSessionName(true);
  EXPECT_EQ(first->SessionName(), "Session1_1");
  second->SetAutoSessionName(true);
  EXPECT_EQ(second->SessionName(), "Session2_2");
  EXPECT_EQ(DatabaseErrorOf([&] { first->SetSessionName("Mine"); }),
            "Session1: Cannot modify SessionName while AutoSessionName is enabled");
  first->SetAutoSessionName(false);
  third->SetAutoSessionName(true);
  EXPECT_EQ(third->SessionName(), "Session3_1");
  // Renaming the component renames the session.
  third->SetName("Renamed");
  EXPECT_EQ(third->SessionName(), "Renamed_1");
}

TEST_F(Sessions, AnAutomaticNameMovesTheOwnersDatabasesAndRefusesASecondSession) {
  rtl::TComponent form(nullptr);
  auto* database = new vex::TVEXDatabase(&form);
  database->SetDatabaseName("Hotel");
  // A database made before any session exists on its form starts in the default session. Enabling
  // AutoSessionName on a session of the same form moves the database into that session.
  EXPECT_EQ(database->Session(), &vex::GetDefaultSession());
  auto* session = new vex::TVEXSession(&form);
  session->SetName("Session1");
  session->SetAutoSessionName(true);
  EXPECT_EQ(database->SessionName(), "Session1_1");
  EXPECT_EQ(database->Session(), session);
  // A database made on the form later joins the session in its constructor.
  auto* later = new vex::TVEXDatabase(&form);
  EXPECT_EQ(later->Session(), session);
  EXPECT_EQ(later->SessionName(), "Session1_1");
  // A form whose session has AutoSessionName on refuses a second session.
  EXPECT_EQ(DatabaseErrorOf([&] { new vex::TVEXSession(&form); }),
            "Cannot add a session to the form or data-module while session 'Session1' has "
            "AutoSessionName enabled");
}

TEST_F(Sessions, OpenDatabaseOfAnUnknownNameMakesASilentTemporaryDatabase) {
  vex::TVEXSession& session = vex::GetDefaultSession();
  // "MEMORY" has no configured database, so a temporary, silent, connected database is made with a
  // reference count of 1.
  vex::TVEXDatabase& memory = session.OpenDatabase("MEMORY");
  EXPECT_TRUE(memory.Temporary());
  EXPECT_TRUE(memory.SilentMode());
  EXPECT_TRUE(memory.Connected());
  EXPECT_EQ(memory.Owner(), &session);
  EXPECT_EQ(memory.RefCount(), 1);
  // The lookup ignores case, so "memory" returns the same object and the count goes up.
  EXPECT_EQ(&session.OpenDatabase("memory"), &memory);  // found by name again
  EXPECT_EQ(memory.RefCount(), 2);
  // Two closes bring the count back to zero.
  session.CloseDatabase(memory);
  session.CloseDatabase(memory);
  EXPECT_TRUE(memory.Connected());  // KeepConnections holds it open

  const int32_t before = session.DatabaseCount();
  // A name with no file behind it raises 20230, adds nothing to the list and leaves no disk object
  // live.
  EXPECT_THAT([&] { session.OpenDatabase("NoSuchFile"); }, RaisesNativeError(20230));
  EXPECT_EQ(session.DatabaseCount(), before);
  EXPECT_EQ(Engines.DiskObjectsLive, 0);
}

TEST_F(Sessions, CloseDatabaseFreesAnUnreferencedTemporaryWithoutKeepConnection) {
  vex::TVEXSession session(nullptr);
  session.SetSessionName("Work");
  // With KeepConnections off, closing the last reference frees the temporary database.
  session.SetKeepConnections(false);
  vex::TVEXDatabase& temp = session.OpenDatabase("TEMP");
  EXPECT_EQ(session.DatabaseCount(), 1);
  session.CloseDatabase(temp);
  EXPECT_EQ(session.DatabaseCount(), 0);
}

TEST_F(Sessions, DeactivatingFreesTemporaryDatabasesAndClosesTheOthers) {
  vex::TVEXSession session(nullptr);
  session.SetSessionName("Work");
  auto kept = std::make_unique<vex::TVEXDatabase>(&session);
  kept->SetDatabaseName("Kept");
  kept->SetDatabaseFileName(NewFile("kept.vex"));
  kept->Open();
  session.OpenDatabase("MEMORY");
  ASSERT_EQ(session.DatabaseCount(), 2);
  // Closing the session frees the temporary MEMORY database. Kept stays in the list but is
  // disconnected.
  session.Close();
  ASSERT_EQ(session.DatabaseCount(), 1);
  EXPECT_EQ(session.GetDatabase(0), kept.get());
  EXPECT_FALSE(kept->Connected());
  EXPECT_EQ(Engines.DiskObjectsLive, 0);
}

TEST_F(Sessions, AFreedSessionMovesItsDatabasesToTheDefaultSession) {
  auto session = std::make_unique<vex::TVEXSession>(nullptr);
  session->SetSessionName("Work");
  vex::TVEXDatabase database(nullptr);
  database.SetSessionName("Work");
  database.SetDatabaseName("Hotel");
  EXPECT_EQ(database.Session(), session.get());
  // Destroying the session moves its database to the default session and clears the database's
  // SessionName.
  session.reset();
  EXPECT_EQ(database.Session(), &vex::GetDefaultSession());
  EXPECT_EQ(database.SessionName(), "");
  EXPECT_EQ(vex::GetDefaultSession().FindDatabase("Hotel"), &database);
}

// Database components made without an owner join the default session on
// whatever thread makes them: threads that make and free batches of them at
// once, and look names up meanwhile, leave the list as it was, each
// component listed while it lives (the list grows and shrinks under them).
TEST_F(Sessions, DatabaseComponentsOfManyThreadsJoinAndLeaveTheDefaultSessionIntact) {
  vex::TVEXSession& session = vex::GetDefaultSession();
  const int32_t before = session.DatabaseCount();
  // There are 4 threads, 40 rounds and 24 databases per batch. In each round a thread makes
  // databases named "T<thread>_<i>", which no other thread uses, looks each one up, lists the
  // names, then frees the batch when the vector leaves scope.
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  constexpr int kBatch = 24;
  std::vector<std::thread> threads;
  std::vector<int> lost(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &session, &lost] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<vex::TVEXDatabase>> batch;
        for (int i = 0; i < kBatch; ++i) {
          batch.push_back(std::make_unique<vex::TVEXDatabase>(nullptr));
          batch.back()->SetDatabaseName("T" + std::to_string(t) + "_" + std::to_string(i));
        }
        for (int i = 0; i < kBatch; ++i)
          if (session.FindDatabase("T" + std::to_string(t) + "_" + std::to_string(i)) !=
              batch[static_cast<size_t>(i)].get())
            ++lost[static_cast<size_t>(t)];
        rtl::TStringList names;
        session.GetDatabaseNames(names);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(lost, std::vector<int>(kThreads, 0));
  EXPECT_EQ(session.DatabaseCount(), before);
}

}  // namespace
