// Session-level database operations and store files: the checks and status
// messages around the database manager's operations, a cancelled operation
// reported as not completed, the session's default stores and migrator, and
// copying, renaming and deleting store files.
#include <gtest/gtest.h>

#include "tests/engine/local/session/zqbsessionworld.h"

namespace {

using namespace zqbsessiontest;

// Gives the tests an administrator session with two databases, d and t, and records each status
// message it sends from then on. The tests check an operation three ways: by its answer or error
// code, by the recorded texts, and by what the factory's log says reached the manager.
class LocalSessionDatabases : public TSessionTest {
 protected:
  void SetUp() override {
    TSessionTest::SetUp();
    Admin = &AdminSession();
    Admin->EndCreateDatabase(Admin->BeginCreateDatabase(u"d"));
    Admin->EndCreateDatabase(Admin->BeginCreateDatabase(u"t"));
    // Attached only after d and t exist, so their creation messages stay out of Messages. The
    // exact list comparisons in the tests depend on this order.
    Admin->SetOnStatusMessage([this](const std::u16string& Text) { Messages.push_back(Text); });
  }
  // Borrowed from AdminSession(), which hands out a reference; nothing here deletes it.
  TZQBLocalSessionManager* Admin = nullptr;
  std::vector<std::u16string> Messages;
};

// Runs each operation with the manager double first completing, then stopping early, then
// completing again. The switch is OperationsComplete in the factory's log.
TEST_F(LocalSessionDatabases, OperationsReportTheirPhasesAndTheirCompletion) {
  EXPECT_TRUE(Admin->BackupDatabase(u"d", u"b1", u"s", {}, u"", 6, false, false, false));
  EXPECT_TRUE(Factory.Log.Has("backup d"));
  EXPECT_EQ(Messages, (std::vector<std::u16string>{u"Backing up the database d...",
                                                   u"The database d was backed up successfully"}));
  // A cancelled operation is reported as not completed and answers false.
  Factory.Log.OperationsComplete = false;
  Messages.clear();
  EXPECT_FALSE(Admin->BackupDatabase(u"d", u"b2", u"s", {}, u"", 6, false, false, false));
  EXPECT_EQ(Messages.back(), u"The back up of the database d did not complete");
  // Restore and save are checked only by their answer. The message check after the load sees the
  // last text alone, so it speaks for the load.
  EXPECT_FALSE(Admin->RestoreDatabase(u"d", u"b2", u"s", {}, false, false, false));
  EXPECT_FALSE(Admin->SaveDatabaseUpdates(u"d", u"u", u"s", {}, false, u"", 6, false));
  EXPECT_FALSE(Admin->LoadDatabaseUpdates(u"d", u"u", u"s", {}, 0));
  EXPECT_EQ(Messages.back(), u"The updates load of the database d did not complete");
  Factory.Log.OperationsComplete = true;
  EXPECT_TRUE(Admin->CompareDatabase(u"d", u"t", u'!'));
  // The log entry puts the target t before d, the reverse of the argument order in the call.
  EXPECT_TRUE(Factory.Log.Has("compare to t d"));
  EXPECT_EQ(Messages.back(), u"The database d was compared successfully to the database t");
  EXPECT_TRUE(Admin->PublishDatabase(u"d", {u"x"}, 0));
  EXPECT_TRUE(Admin->UnpublishDatabase(u"d", {}));
  // Successful and cancelled operations alike must have closed their read brackets by now; a
  // counter still above zero would mean one was left open.
  EXPECT_FALSE(Admin->ConfigManager()->ReadLockCounter() > 0);
}

// Separates refusals by when they happen: a system database is refused after the opening message,
// while a missing database or a read-only configuration is refused before any message.
TEST_F(LocalSessionDatabases, SystemDatabasesMissingOnesAndReadOnlyConfigurations) {
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { Admin->BackupDatabase(u"Configuration", u"b", u"s", {}, u"", 6, false, false, false); },
                        &message),
            200);
  EXPECT_EQ(message, u"This operation cannot be performed on the system database Configuration "
                     u"or any privileges granted to it");
  // Because the refusal comes after the opening message, the operation still sends its closing
  // one, worded as not completed.
  EXPECT_EQ(Messages, (std::vector<std::u16string>{
                          u"Backing up the database Configuration...",
                          u"The back up of the database Configuration did not complete"}));
  // The system check covers the second database too: d is an ordinary one, and the call still ends
  // in 200.
  EXPECT_EQ(ErrorCodeOf([&] { Admin->CompareDatabase(u"d", u"__Cursor__Cache", u'!'); }), 200);
  Messages.clear();
  EXPECT_EQ(ErrorCodeOf([&] { Admin->RestoreDatabase(u"none", u"b", u"s", {}, false, false, false); }),
            401);
  // The name lookup fails before the first status text, so a missing database leaves the list
  // empty.
  EXPECT_TRUE(Messages.empty());
  Admin->Config()->SetReadOnly(true);
  EXPECT_EQ(ErrorCodeOf([&] { Admin->PublishDatabase(u"d", {}, 0); }, &message), 403);
  EXPECT_NE(message.find(u"(PUBLISH DATABASE d)"), std::u16string::npos);
  EXPECT_TRUE(Messages.empty());
  // A backup still succeeds under the read-only setting that has just stopped a publish with 403.
  EXPECT_TRUE(Admin->BackupDatabase(u"d", u"b", u"s", {}, u"", 6, false, false, false));
  Admin->Logout();
  // With nobody logged in the code is 500, and the text still names the refused operation and its
  // database in parentheses.
  EXPECT_EQ(ErrorCodeOf([&] { Admin->SaveDatabaseUpdates(u"d", u"u", u"s", {}, false, u"", 6, false); },
                        &message),
            500);
  EXPECT_NE(message.find(u"(SAVE UPDATES TO DATABASE d)"), std::u16string::npos);
  EXPECT_FALSE(Admin->ConfigManager()->ReadLockCounter() > 0);
}

TEST_F(LocalSessionDatabases, DefaultStoresAndTheMigrator) {
  Admin->EndCreateStore(Admin->BeginCreateStore(u"s"));
  Admin->SetBackupsStore(u"s");
  EXPECT_EQ(Admin->BackupsStore(), u"s");
  EXPECT_EQ(Messages.back(), u"The backups store setting was set successfully");
  // The lookup ignores letter case, so S finds the store s, but the setting keeps the spelling it
  // was given.
  Admin->SetUpdatesStore(u"S");
  EXPECT_EQ(Admin->UpdatesStore(), u"S");
  EXPECT_EQ(ErrorCodeOf([&] { Admin->SetFilesStore(u"none"); }), 401);
  // A refused name leaves the setting at its earlier value, here still empty.
  EXPECT_EQ(Admin->FilesStore(), u"");
  // An empty name is no lookup failure: it clears the setting, whereas an unknown name gives 401.
  Admin->SetBackupsStore(u"");
  EXPECT_EQ(Admin->BackupsStore(), u"");
  EXPECT_EQ(ErrorCodeOf([&] { Admin->SetMigrator(u"none"); }), 401);
  EXPECT_EQ(Admin->Migrator(), u"");
  Admin->EndCreateMigrator(Admin->BeginCreateMigrator(u"m"));
  Admin->SetMigrator(u"m");
  EXPECT_EQ(Messages.back(), u"The migrator setting was set successfully");
  EXPECT_EQ(Admin->Migrator(), u"m");
}

// ---- Store files ------------------------------------------------------------------------

class LocalSessionStoreFiles : public LocalSessionDatabases {
 protected:
  // The base part has already attached the message handler, so creating s1 and s2 leaves texts in
  // Messages. A test that compares the whole list must clear it first.
  void SetUp() override {
    LocalSessionDatabases::SetUp();
    Admin->EndCreateStore(Admin->BeginCreateStore(u"s1"));
    Admin->EndCreateStore(Admin->BeginCreateStore(u"s2"));
    Admin->SetProgressInterval(0);
  }
  static std::string Bytes(size_t Count) {
    std::string data(Count, '\0');
    // Makes each byte depend on its position: byte 0 is 0, byte 1 is 7, and byte 256 is 1 because
    // 256 * 7 wraps to 0 and i / 256 adds 1. Neighbouring 256-byte blocks therefore differ, and a
    // shifted block shows in the comparison.
    for (size_t i = 0; i < Count; ++i) data[i] = char(i * 7 + i / 256);
    return data;
  }
};

TEST_F(LocalSessionStoreFiles, CopiesBetweenStoresMoveIdenticalBytesIn64KBChunks) {
  // The sizes sit on the chunk border. Nothing to copy needs no read, yet the destination must
  // still appear; 65536 bytes fit one chunk with no extra read to find the end; 65537 need a
  // second chunk for a single byte.
  for (const auto& [size, reads] : std::vector<std::pair<size_t, int32_t>>{{0, 0}, {65536, 1}, {65537, 2}}) {
    SCOPED_TRACE(size);
    Factory.Log.Files[{u"s1", u"a.bin"}] = Bytes(size);
    Factory.Log.Reads = Factory.Log.Writes = 0;
    Messages.clear();
    EXPECT_TRUE(Admin->CopyStoreFile(u"s1", u"a.bin", u"b.bin", u"s2"));
    ASSERT_EQ(Factory.Log.Files.count({u"s2", u"b.bin"}), 1u);
    // From the second round on b.bin is left over from the round before, so the copy must also
    // replace older content completely.
    EXPECT_EQ((Factory.Log.Files[{u"s2", u"b.bin"}]), Bytes(size));
    EXPECT_EQ(Factory.Log.Reads, reads);
    EXPECT_EQ(Factory.Log.Writes, reads);
    EXPECT_EQ(Messages, (std::vector<std::u16string>{
                            u"Copying the file a.bin in the store s1...",
                            u"The file a.bin in the store s1 was copied successfully"}));
  }
  // Inside one store (named in another letter case): the manager's copy.
  EXPECT_TRUE(Admin->CopyStoreFile(u"s1", u"a.bin", u"c.bin", u"S1"));
  EXPECT_EQ(Factory.Log.Files.count({u"s1", u"c.bin"}), 1u);
}

TEST_F(LocalSessionStoreFiles, ACancelledCopyKeepsNoDestinationAndIsNotReportedDone) {
  // At 64 KB a chunk, 200000 bytes take four, so the copy has room to be stopped before its end.
  Factory.Log.Files[{u"s1", u"a.bin"}] = Bytes(200000);
  Admin->SetOnAbortCheck([](bool& Continue) { Continue = false; });
  Admin->SetOnProgress([](int32_t, bool& Continue) { Continue = false; });
  // Emptied so that the cancel and close entries checked below can only come from this copy.
  Factory.Log.Calls.clear();
  EXPECT_FALSE(Admin->CopyStoreFile(u"s1", u"a.bin", u"b.bin", u"s2"));
  EXPECT_EQ(Factory.Log.Files.count({u"s2", u"b.bin"}), 0u);
  EXPECT_TRUE(Factory.Log.Has("cancel write"));
  EXPECT_EQ(Messages.back(), u"The copy of the file a.bin in the store s1 did not complete");
  // Both stores are closed again.
  EXPECT_TRUE(Factory.Log.Has("close store s1"));
  EXPECT_TRUE(Factory.Log.Has("close store s2"));
}

TEST_F(LocalSessionStoreFiles, PrivilegesAndPlainNamesComeFirst) {
  TZQBUser* user = Admin->BeginCreateUser(u"u");
  user->SetPassword(u"pw");
  Admin->EndCreateUser(user);
  Factory.Log.Files[{u"s1", u"a.bin"}] = Bytes(10);
  TZQBLocalSessionManager& session = OpenSession(u"U");
  session.Login(u"u", u"pw");
  std::u16string message;
  // Public may see and read every store, but create nothing in it.
  EXPECT_EQ(ErrorCodeOf([&] { session.CopyStoreFile(u"s1", u"a.bin", u"b.bin", u"s2"); }, &message),
            503);
  EXPECT_EQ(message, u"The current user does not have the proper privileges to perform this "
                     u"operation (COPY FILE a.bin TO b.bin)");
  EXPECT_EQ(Factory.Log.Files.count({u"s2", u"b.bin"}), 0u);
  // Create on the destination, but the source visible without Select:
  // refused too.
  Admin->GrantPrivilege(u"u", u"s2", otStore, ZQBPrivilegeCreate);
  // Takes away the Select that u had through Public. The Execute granted next keeps s1 visible to
  // u, so the refusal is about reading the file and not about a missing store.
  Admin->RevokePrivilege(u"Public", u"s1", otStore, ZQBPrivilegeSelect);
  Admin->GrantPrivilege(u"u", u"s1", otStore, ZQBPrivilegeExecute);
  EXPECT_EQ(ErrorCodeOf([&] { session.CopyStoreFile(u"s1", u"a.bin", u"b.bin", u"s2"); }), 503);
  EXPECT_EQ(Factory.Log.Files.count({u"s2", u"b.bin"}), 0u);
  Admin->GrantPrivilege(u"u", u"s1", otStore, ZQBPrivilegeSelect);
  // Select on the source and Create on the destination are now both held, and the same call that
  // was refused twice goes through.
  EXPECT_TRUE(session.CopyStoreFile(u"s1", u"a.bin", u"b.bin", u"s2"));
  EXPECT_EQ((Factory.Log.Files[{u"s2", u"b.bin"}]), Bytes(10));
  // Names that leave the store's folder are refused before anything is read.
  for (const std::u16string bad : {u"../x", u"..", u".", u"a/b", u"a\\b", u"c:x", u""}) {
    SCOPED_TRACE(U8(bad));
    EXPECT_EQ(ErrorCodeOf([&] { Admin->CopyStoreFile(u"s1", u"a.bin", bad, u"s2"); }, &message), 1306);
    // rfind from position 0 is a prefix test. The bad name is the destination's, so the error
    // names s2 and not the source store s1.
    EXPECT_EQ(message.rfind(u"Error with the store s2 (", 0), 0u);
    EXPECT_EQ(ErrorCodeOf([&] { Admin->DeleteStoreFile(u"s1", bad); }), 1306);
    EXPECT_EQ(ErrorCodeOf([&] { Admin->RenameStoreFile(u"s1", u"a.bin", bad); }), 1306);
  }
  // The source has outlived every refused copy, rename and delete of the loop.
  EXPECT_EQ(Factory.Log.Files.count({u"s1", u"a.bin"}), 1u);
}

TEST_F(LocalSessionStoreFiles, RenameAndDelete) {
  Factory.Log.Files[{u"s1", u"a.bin"}] = Bytes(3);
  Admin->RenameStoreFile(u"s1", u"a.bin", u"b.bin");
  // The text names the file by its old name, unlike the rename of a configuration object, which
  // reports the new one.
  EXPECT_EQ(Messages.back(), u"The file a.bin in the store s1 was renamed successfully");
  EXPECT_EQ(Factory.Log.Files.count({u"s1", u"b.bin"}), 1u);
  Admin->DeleteStoreFile(u"s1", u"b.bin");
  EXPECT_EQ(Messages.back(), u"The file b.bin in the store s1 was deleted successfully");
  // An empty map shows both that the rename left no a.bin behind and that the delete removed
  // b.bin.
  EXPECT_TRUE(Factory.Log.Files.empty());
  Messages.clear();
  EXPECT_EQ(ErrorCodeOf([&] { Admin->DeleteStoreFile(u"s1", u"missing"); }), -1);
  // A deletion that fails still sends its closing message, worded as not completed.
  EXPECT_EQ(Messages.back(), u"The deletion of the file missing in the store s1 did not complete");
}

}  // namespace
