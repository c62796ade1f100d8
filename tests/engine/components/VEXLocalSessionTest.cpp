/*
 * Tests the local session component against a fake engine fixture. Sessions on one file under one
 * session name share a database object, even when reached through a symlink or with the name in
 * other letter case. Only the exact name MEMORY maps to the process-wide in-memory database.
 * CreateDatabase refuses an open database, commit and rollback need a transaction, and a second
 * session on an encrypted file needs the file's password. Each test builds sessions with
 * NewSession, connects them with SetConnected, and checks shared-object counts and the fixture's
 * engine counters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "components/VEXEngineState.h"
#include "components/VEXLocalEngine.h"
#include "engine/components/EngineFakes.h"
#include "support/NativeError.h"

namespace {

using testsupport::RaisesNativeError;
using vextest::EngineFixture;
using vextest::FakeFile;

class LocalSession : public EngineFixture {
 protected:
  // A multi-user session on File under SessionName.
  std::unique_ptr<vex::TVEXLocalSession> NewSession(const std::string& File,
                                                    const std::string& SessionName = "S",
                                                    const std::string& Password = "") {
    // Multi-user is set on every session, and a session is connected only when a test calls
    // SetConnected(true).
    auto session = std::make_unique<vex::TVEXLocalSession>();
    session->SetDatabaseName("Hotel");
    session->SetDatabaseFileName(File);
    session->SetMultiUser(true);
    session->SetSessionName(SessionName);
    session->Password()->Password = Password;
    return session;
  }
};

TEST_F(LocalSession, OneFileUnderOneSessionNameSharesOneObject) {
  const std::string file = NewFile("hotel.vex");
  const std::string link = Dir / "link.vex";
  // The link gives a second path to the same file, so sharing has to follow the file rather than
  // the path text.
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);

  auto first = NewSession(file, "Front");
  auto throughLink = NewSession(link, "FRONT");
  auto otherName = NewSession(file, "Back");
  first->SetConnected(true);
  throughLink->SetConnected(true);
  otherName->SetConnected(true);
  EXPECT_EQ(first->DatabaseData(), throughLink->DatabaseData());
  EXPECT_NE(first->DatabaseData(), otherName->DatabaseData());
  // Two objects exist with no session connected (see the count after all disconnects below), plus
  // one for Front/FRONT and one for Back, which gives 4.
  EXPECT_EQ(SharedObjectCount(), 4);
  EXPECT_EQ(first->SessionID(), 0);

  // The last disconnect of each name frees its object.
  first->SetConnected(false);
  EXPECT_EQ(first->SessionID(), vex::kNoSessionID);
  // The count stays 4 because throughLink still holds the object that first shared.
  EXPECT_EQ(SharedObjectCount(), 4);
  throughLink->SetConnected(false);
  otherName->SetConnected(false);
  EXPECT_EQ(SharedObjectCount(), 2);
  EXPECT_EQ(Engines.DiskObjectsLive, 0);
  // A new connection makes a new object and opens the file again.
  first->SetConnected(true);
  // Opens were Front's first connect, Back's connect and this reconnect, so 3.
  EXPECT_EQ(Engines.FileOpens, 3);
}

TEST_F(LocalSession, OnlyTheExactNamesMemoryAndTempAreTheProcessWideDatabases) {
  auto memory = NewSession("");
  memory->SetDatabaseName("MEMORY");
  memory->SetConnected(true);
  EXPECT_EQ(memory->DatabaseData(), vex::SharedDatabases().Get(0));
  // The in-memory database has no file, so no file connections are counted.
  EXPECT_EQ(memory->GetDBFileConnectionsCount(), 0);
  memory->TruncateDatabase();
  memory->SetConnected(false);
  EXPECT_EQ(SharedObjectCount(), 2);  // the in-memory database stays

  // "memory" is a database file of that name, and a file named MEMORY is
  // never the in-memory database.
  const std::string file = NewFile("MEMORY");
  auto lower = NewSession(file);
  lower->SetDatabaseName("memory");
  lower->SetConnected(true);
  EXPECT_NE(lower->DatabaseData(), vex::SharedDatabases().Get(0));
  EXPECT_EQ(Engines.DiskObjectsLive, 1);
}

TEST_F(LocalSession, CreateDatabaseRefusesAnOpenDatabaseAndLeavesNoObject) {
  auto memory = NewSession("");
  memory->SetDatabaseName("MEMORY");
  EXPECT_THAT([&] { memory->CreateDatabase(); }, RaisesNativeError(20092));

  const std::string file = NewFile("open.vex");
  auto open = NewSession(file);
  open->SetConnected(true);
  auto again = NewSession(file);
  EXPECT_THAT([&] { again->CreateDatabase(); }, RaisesNativeError(20092));
  // The baseline 2 plus open's object; the refused CreateDatabase added none.
  EXPECT_EQ(SharedObjectCount(), 3);

  auto fresh = NewSession(Dir / "new.vex");
  fresh->SetPageSize(8192);
  fresh->CreateDatabase();
  EXPECT_FALSE(fresh->GetConnected());
  // CreateDatabase leaves the session disconnected and keeps no object for the new file.
  EXPECT_EQ(SharedObjectCount(), 3);
  fresh->SetConnected(true);
  // The page size given before CreateDatabase is the one the new file keeps.
  EXPECT_EQ(fresh->PageSize(), 8192);
}

TEST_F(LocalSession, CommitAndRollbackNeedATransactionAndAFailedCommitKeepsIt) {
  auto session = NewSession(NewFile("hotel.vex"));
  session->SetConnected(true);
  EXPECT_THAT([&] { session->Commit(false); }, RaisesNativeError(20229));
  EXPECT_THAT([&] { session->Rollback(); }, RaisesNativeError(20229));
  session->StartTransaction();
  Engines.FailCommit = true;
  EXPECT_THAT([&] { session->Commit(true); }, RaisesNativeError(20213));
  // A failed commit keeps the transaction open, so a later commit can still succeed.
  EXPECT_TRUE(session->InTransaction());
  Engines.FailCommit = false;
  session->Commit(true);
  EXPECT_FALSE(session->InTransaction());
}

TEST_F(LocalSession, ASecondSessionOfAnEncryptedFileNeedsItsPassword) {
  FakeFile encrypted;
  encrypted.Password = {"secret", vex::craTwofish_256};
  encrypted.PageSize = 16384;
  encrypted.PageCountInExtent = 4;
  encrypted.MaxSessionCount = 5;
  const std::string file = NewFile("secret.vex", encrypted);

  auto first = NewSession(file, "S", "secret");
  first->SetConnected(true);
  auto wrong = NewSession(file, "S", "SECRET");
  // Only the letter case differs from the file's password, and the connect is still refused.
  EXPECT_THAT([&] { wrong->SetConnected(true); }, RaisesNativeError(20298));
  wrong->SetConnected(false);  // what the database component does after a failure

  auto right = NewSession(file, "S", "secret");
  // This page size is overridden, because the connect takes the page size, extent and session
  // limit from the open file.
  right->SetPageSize(4096);
  right->SetConnected(true);
  EXPECT_EQ(right->Password()->CryptoAlgorithm, vex::craTwofish_256);
  EXPECT_EQ(right->PageSize(), 16384);
  EXPECT_EQ(right->PageCountInExtent(), 4);
  EXPECT_EQ(right->MaxSessionCount(), 5);
  // Only first and right count; the refused session adds no connection.
  EXPECT_EQ(right->GetDBFileConnectionsCount(), 2);
}

}  // namespace
