// The database's lock and catalogue files: where they live (real files, memory
// files with and without session isolation), a catalogue saved and loaded
// through its file, the header of an unenciphered file, the checks that keep
// out a file of another engine, the warnings, and a torn file put back from
// its backup copy.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/tables/zqbcatalogmgr.h"
#include "engine/local/tables/zqbdblockmgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbmemfilemgr.h"
#include "engine/services/zqbosfilemgr.h"
#include "platform/zqbpltext.h"
#include "tests/engine/services/zqblocksupport.h"

namespace zqbcatalogmgr_test {

namespace {

using zqblocktest::TTestObject;

// A logged event as the tests compare it. LogEvent's third number is not kept, so a test can check
// the category, the function code and the text.
struct TLoggedEvent {
  int32_t Category;
  int32_t FunctionCode;
  std::u16string Text;
};

// The database manager as the two file managers see it.
class TTestDatabase : public TZQBDatabaseFileOwner {
 public:
  // Settings is held by reference, so the settings object has to outlive the database. The tests
  // declare it ahead of the sessions that use it, which are then destroyed before it.
  explicit TTestDatabase(const TZQBEngineManagerSettings& ASettings) : Settings(ASettings) {}
  // The getters below return these fields as they stand at the moment of the call. A test can
  // therefore build a session first and set its path or flags afterwards, as long as it does so
  // before Open.
  std::u16string Name = u"DB";
  std::u16string Path = u"/data/db";
  bool Memory = false;
  bool Isolation = false;
  bool Encrypted = false;
  bool System = false;
  bool Temp = false;
  std::u16string ProcessName = u"proc";
  // Handle and Session are both part of an isolated memory file's path: process proc, handle 1,
  // session S and database DB give proc\1\S\DB\. Two isolated sessions have to differ in at least
  // one of them to get separate files.
  int32_t Handle = 1;
  std::u16string Session = u"S";
  const TZQBEngineManagerSettings& Settings;
  std::vector<TLoggedEvent> Events;
  // Opening a newly made catalogue leaves this at 0; the first BeginUpdate brings it to 1.
  int DropCount = 0;

  std::u16string DatabaseName() override { return Name; }
  std::u16string DatabasePath() override { return Path; }
  bool InMemory() override { return Memory; }
  bool SessionIsolation() override { return Isolation; }
  bool EncryptedCatalog() override { return Encrypted; }
  bool SystemObject() override { return System; }
  bool Temporary() override { return Temp; }
  std::u16string SessionProcessName() override { return ProcessName; }
  int32_t SessionHandle() override { return Handle; }
  std::u16string SessionName() override { return Session; }
  const TZQBEngineManagerSettings& EngineSettings() override { return Settings; }
  void LogEvent(int32_t Category, int32_t FunctionCode, int32_t,
                const std::u16string& Text) override {
    Events.push_back({Category, FunctionCode, Text});
  }
  void DropCachedManagers() override { ++DropCount; }
};

// The database entry: the database's regions of the lock file.
void UseDatabaseRegions(TTestObject& Entry) {
  using namespace ZQBLockMap;
  Entry.TypeName = u"database";
  // Shared and exclusive locks name the same offset, range and index. That is what lets them
  // collide: the exclusive lock of one session and the shared lock of another meet in one region
  // of the lock file.
  Entry.Regions[ltShared] = {DatabaseOffset, RegionRange, DatabaseIndex};
  Entry.Regions[ltExclusive] = {DatabaseOffset, RegionRange, DatabaseIndex};
}

// One session on one database: its lock file, its catalogue and the
// catalogue's file manager, all over Files.
struct TSession {
  // Members are built in the order of their declaration, so Config exists before Catalog is given
  // its address. The two managers are made last, in the body, once the entry has its regions and
  // the configuration its character set.
  TSession(TZQBFileManager& Files, const TZQBEngineManagerSettings& Settings)
      : Database(Settings), Entry(u"DB"), Catalog(&Config) {
    UseDatabaseRegions(Entry);
    Config.SetCharacterSet(Settings.CharacterSet());
    Locks = std::make_unique<TZQBDatabaseLockManager>(&Entry, &Files, &Database);
    Manager = std::make_unique<TZQBCatalogManager>(&Catalog, Locks.get(), &Files, &Database);
  }
  ~TSession() {
    // The catalogue manager holds a plain pointer to the lock manager, so it has to go first,
    // while the locks still exist.
    Manager.reset();
    Locks.reset();
  }
  void Open() {
    // The lock file comes first because the catalogue manager works through these locks.
    // Initialize then precedes the manager's own Open, which loads the catalogue file or makes a
    // new one.
    Locks->Open();
    Manager->Initialize();
    Manager->Open();
  }
  TTestDatabase Database;
  TTestObject Entry;
  TZQBConfig Config;
  TZQBCatalog Catalog;
  std::unique_ptr<TZQBDatabaseLockManager> Locks;
  std::unique_ptr<TZQBCatalogManager> Manager;
};

// One update of the catalogue through its file: LastID becomes ID.
void WriteLastID(TSession& Session, int32_t ID) {
  // The change has to stand between BeginUpdate and EndUpdate, and is marked as modified by hand.
  // After EndUpdate another session on the same file can load the new LastID.
  Session.Manager->BeginUpdate();
  Session.Catalog.SetLastID(ID);
  Session.Catalog.SetModified(true);
  Session.Manager->EndUpdate();
}

// Memory files of a database that is not isolated live under its name.
const std::u16string kMemoryCatalog = u"DB\\ZQBDatabase.ZQBCat";

// Reads the whole file in one call. An empty file gives an empty vector and skips the read, since
// the vector then has no buffer to read into. The size has to fit an int32_t.
std::vector<uint8_t> FileBytes(TZQBFileManager& Files, const std::u16string& Name) {
  auto stream = Files.OpenFile(Name, {});
  std::vector<uint8_t> bytes(size_t(stream->GetSize()));
  if (!bytes.empty()) stream->Read(bytes.data(), int32_t(bytes.size()));
  return bytes;
}

// Copies four bytes in the machine's own byte order. The copy makes odd offsets such as 45 usable,
// where a cast pointer would be misaligned. The caller has to make sure that Offset + 4 lies
// within Bytes.
int32_t ReadInt32(const std::vector<uint8_t>& Bytes, size_t Offset) {
  int32_t value;
  std::memcpy(&value, Bytes.data() + Offset, 4);
  return value;
}

// The 100 a reader raises for a file of another engine, with its detail.
void ExpectMetadataError(TSession& Reader, const std::u16string& Detail) {
  try {
    // If Open succeeds, FAIL records the failure and leaves the function. The detail is looked for
    // as a part of the message, so text around it does not matter, and an exception of another
    // type passes through to the test.
    Reader.Open();
    FAIL() << "the file was opened";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 100);
    EXPECT_NE(e.Message().find(Detail), std::u16string::npos) << zqbpl::Utf16ToUtf8(e.Message());
  }
}

TEST(DatabaseFiles, RealFilesLiveInTheDatabaseFolder) {
  TZQBEngineManagerSettings settings;
  TZQBOSFileManager files;
  files.Initialize();
  // The folder gets exactly one closing separator, whether or not the path has one. Blanks around
  // the path are dropped, and a path written with backslashes is closed with a backslash: "
  // C:\Data\DB  " becomes "C:\Data\DB\".
  struct TCase {
    std::u16string Path;
    std::u16string Folder;
  } cases[] = {{u"/data/db", u"/data/db/"},
               {u"/data/db/", u"/data/db/"},
               {u"  C:\\Data\\DB  ", u"C:\\Data\\DB\\"}};
  for (const TCase& c : cases) {
    TSession session(files, settings);
    session.Database.Path = c.Path;
    // Session isolation concerns memory files only.
    session.Database.Isolation = true;
    // Only names are asked for and nothing is opened, so these folders need not exist.
    EXPECT_EQ(session.Manager->FullFileName(), c.Folder + u"ZQBDatabase.ZQBCat");
    EXPECT_EQ(session.Manager->FullBackupCopyFileName(), c.Folder + u"ZQBDatabase.ZQBCat.Old");
    EXPECT_EQ(session.Locks->FullFileName(), c.Folder + u"ZQBDatabase.ZQBLck");
  }
}

TEST(DatabaseFiles, NamesFollowTheEngineSettings) {
  TZQBEngineManagerSettings settings;
  // The lock file shares the catalogue's base name and has an extension of its own, so Cat and .L
  // give Cat.L. The copy extension is added after the full file name instead of replacing its
  // extension: Cat.C becomes Cat.C.B.
  settings.SetCatalogName(u"Cat");
  settings.SetCatalogExtension(u".C");
  settings.SetLockExtension(u".L");
  settings.SetCopyExtension(u".B");
  TZQBOSFileManager files;
  files.Initialize();
  TSession session(files, settings);
  EXPECT_EQ(session.Manager->FullFileName(), u"/data/db/Cat.C");
  EXPECT_EQ(session.Manager->FullBackupCopyFileName(), u"/data/db/Cat.C.B");
  EXPECT_EQ(session.Locks->FullFileName(), u"/data/db/Cat.L");
  // Every lock index of the database lock file has its in-process place.
  EXPECT_EQ(session.Locks->GetReadWriteLockCount(), ZQBLockMap::DatabaseReadWriteLockCount);
  // An index has a place only if the count is greater than it; an equal count would leave this one
  // just past the end.
  EXPECT_GT(session.Locks->GetReadWriteLockCount(), ZQBLockMap::DatabaseReadWriteIndex);
}

TEST(DatabaseFiles, IsolatedMemorySessionsHaveFilesOfTheirOwn) {
  TZQBEngineManagerSettings settings;
  TZQBMemoryFileManager files;
  files.Initialize();
  for (bool isolation : {true, false}) {
    TSession first(files, settings);
    TSession second(files, settings);
    for (TSession* s : {&first, &second}) {
      s->Database.Memory = true;
      s->Database.Isolation = isolation;
    }
    // Handle and session name both differ here, in the isolated and in the shared round alike. In
    // the shared round the names must come out equal all the same, which shows that neither value
    // enters the path there.
    second.Database.Handle = 2;
    second.Database.Session = u"T";
    if (isolation) {
      EXPECT_EQ(first.Manager->FullFileName(), u"proc\\1\\S\\DB\\ZQBDatabase.ZQBCat");
      EXPECT_EQ(first.Locks->FullFileName(), u"proc\\1\\S\\DB\\ZQBDatabase.ZQBLck");
      EXPECT_EQ(second.Manager->FullFileName(), u"proc\\2\\T\\DB\\ZQBDatabase.ZQBCat");
      EXPECT_EQ(second.Locks->FullFileName(), u"proc\\2\\T\\DB\\ZQBDatabase.ZQBLck");
    } else {
      for (TSession* s : {&first, &second}) {
        EXPECT_EQ(s->Manager->FullFileName(), u"DB\\ZQBDatabase.ZQBCat");
        EXPECT_EQ(s->Locks->FullFileName(), u"DB\\ZQBDatabase.ZQBLck");
      }
    }
  }
}

TEST(DatabaseFiles, IsolatedSessionsKeepTheirCataloguesApart) {
  TZQBEngineManagerSettings settings;
  TZQBMemoryFileManager files;
  files.Initialize();
  TSession first(files, settings);
  TSession second(files, settings);
  for (TSession* s : {&first, &second}) {
    s->Database.Memory = true;
    s->Database.Isolation = true;
  }
  // Both sessions are still named S, so the handle alone has to keep their paths apart.
  second.Database.Handle = 2;
  first.Open();
  second.Open();
  WriteLastID(first, 40);
  // Opening again gives the second session the chance to pick up a changed file. A newly made
  // catalogue has LastID 4, so finding 4 and not 40 shows that the first session's update went to
  // another file.
  second.Manager->Open();
  EXPECT_EQ(second.Catalog.LastID(), 4);
  EXPECT_TRUE(files.FileExists(u"proc\\1\\S\\DB\\ZQBDatabase.ZQBCat", {}));
  EXPECT_TRUE(files.FileExists(u"proc\\2\\S\\DB\\ZQBDatabase.ZQBCat", {}));
}

TEST(CatalogFile, SavedAndLoadedThroughTheFile) {
  TZQBEngineManagerSettings settings;
  TZQBMemoryFileManager files;
  files.Initialize();
  TSession writer(files, settings);
  writer.Open();
  EXPECT_TRUE(files.FileExists(kMemoryCatalog, {}));
  // An update drops the statements prepared against the catalogue.
  EXPECT_EQ(writer.Database.DropCount, 0);
  // WriteLastID's steps are written out here so that the drop count can be read between
  // BeginUpdate and EndUpdate: the statements go at the start of the update, before the catalogue
  // is changed.
  writer.Manager->BeginUpdate();
  EXPECT_EQ(writer.Database.DropCount, 1);
  writer.Catalog.SetLastID(77);
  writer.Catalog.SetModified(true);
  writer.Manager->EndUpdate();
  // Taken after EndUpdate, so it is the counter that belongs to the file holding LastID 77. A
  // session that loads this file must arrive at the same number, as that is how it later tells
  // whether the file has moved on.
  const int32_t counter = writer.Manager->UpdateCounter();

  TSession reader(files, settings);
  reader.Open();
  EXPECT_EQ(reader.Catalog.LastID(), 77);
  EXPECT_NE(reader.Catalog.DefaultSchema(), nullptr);
  EXPECT_EQ(reader.Manager->UpdateCounter(), counter);
  // Nothing changed since: no reread.
  EXPECT_FALSE(reader.Manager->CheckForChanges());
  WriteLastID(writer, 78);
  // CheckForChanges does more than report: when it returns true it has already loaded the new
  // catalogue, so LastID is 78 without another Open.
  EXPECT_TRUE(reader.Manager->CheckForChanges());
  EXPECT_EQ(reader.Catalog.LastID(), 78);
}

// An unenciphered catalogue file carries 16 zero bytes where the password
// digest would stand; an enciphered one shows none of its header.
TEST(CatalogFile, UnencipheredHeaderHoldsNoPasswordDigest) {
  TZQBEngineManagerSettings settings;
  TZQBMemoryFileManager files;
  files.Initialize();
  {
    // The writer lives in its own scope, so its managers are gone before the file's bytes are
    // read.
    TSession writer(files, settings);
    writer.Open();
    WriteLastID(writer, 9);
  }
  std::vector<uint8_t> bytes = FileBytes(files, kMemoryCatalog);
  // The header takes 56 bytes. This has to be an ASSERT, because the checks below index into the
  // header and would read past the end of a shorter file.
  ASSERT_GE(bytes.size(), 56u);
  std::vector<uint8_t> signature(bytes.begin(), bytes.begin() + 16);
  EXPECT_EQ(signature, settings.SignatureDigest().AsBytes());
  // The character set follows the 16 bytes of the signature digest, at offsets 16 to 19. Byte 20
  // is 0 in this file, and the 16 zero bytes stand at offsets 21 to 36.
  EXPECT_EQ(ReadInt32(bytes, 16), settings.CharacterSet());
  EXPECT_EQ(bytes[20], 0);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 21, bytes.begin() + 37), std::vector<uint8_t>(16, 0));
  // The body's length stands at offset 45 and is a multiple of 8. The body starts right after the
  // header and ends the file: a body of 800 bytes makes a file of 856.
  const int32_t bodySize = ReadInt32(bytes, 45);
  EXPECT_EQ(bodySize % 8, 0);
  EXPECT_EQ(bytes.size(), size_t(56 + bodySize));

  TZQBMemoryFileManager encFiles;
  encFiles.Initialize();
  {
    // A file manager of its own lets this writer use the same file name and still start without a
    // file. Encrypted has to be set before Open, since Open is what creates the file.
    TSession writer(encFiles, settings);
    writer.Database.Encrypted = true;
    writer.Open();
  }
  bytes = FileBytes(encFiles, kMemoryCatalog);
  ASSERT_GE(bytes.size(), 56u);
  EXPECT_NE(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16),
            settings.SignatureDigest().AsBytes());
}

TEST(CatalogFile, FileOfAnotherEngineIsRefused) {
  TZQBEngineManagerSettings writerSettings;
  writerSettings.SetSignature(u"first signature");
  TZQBMemoryFileManager files;
  files.Initialize();
  {
    TSession writer(files, writerSettings);
    writer.Database.Encrypted = true;
    writer.Open();
  }
  {
    TZQBEngineManagerSettings other;
    // The signature equals the writer's, so the password is the one setting that differs, and the
    // refusal has to name it.
    other.SetSignature(u"first signature");
    other.SetEncryptionPassword(u"another password");
    TSession reader(files, other);
    reader.Database.Encrypted = true;
    ExpectMetadataError(reader,
                        u"The encryption password does not match the default or current engine "
                        u"encryption password, which may be caused by the character set not "
                        u"matching the character set in use by the engine");
  }
  {
    // Settings are the writer's own, but this database is not marked as encrypted. The mismatch of
    // status is refused even though signature and password are right.
    TSession reader(files, writerSettings);
    ExpectMetadataError(reader, u"The encryption status does not match the encryption status in "
                                u"the configuration or catalog");
  }
  TZQBMemoryFileManager plainFiles;
  plainFiles.Initialize();
  {
    TSession writer(plainFiles, writerSettings);
    writer.Open();
  }
  {
    // Neither side is encrypted here, which leaves the signature as the sole difference.
    TZQBEngineManagerSettings other;
    other.SetSignature(u"second signature");
    TSession reader(plainFiles, other);
    ExpectMetadataError(reader,
                        u"The signature does not match the default or current engine signature");
  }
}

TEST(CatalogFile, FileOfTheDefaultSignatureOpens) {
  TZQBEngineManagerSettings defaults;
  TZQBMemoryFileManager files;
  files.Initialize();
  {
    TSession writer(files, defaults);
    writer.Open();
    WriteLastID(writer, 12);
  }
  // The file carries the default signature and the reader is configured with another. A reader
  // accepts its own signature or the default one, so this opens, while the file written under
  // "first signature" in the test above does not.
  TZQBEngineManagerSettings configured;
  configured.SetSignature(u"a configured signature");
  TSession reader(files, configured);
  reader.Open();
  EXPECT_EQ(reader.Catalog.LastID(), 12);
}

TEST(CatalogFile, MissingFileIsCreatedWithOneWarning) {
  TZQBEngineManagerSettings settings;
  // Only an ordinary database is warned about. A database in memory, a system database and a
  // temporary one each get their new catalogue without an event.
  struct TCase {
    bool Memory;
    bool System;
    bool Temp;
    size_t Warnings;
  } cases[] = {{false, false, false, 1}, {true, false, false, 0},
               {false, true, false, 0},  {false, false, true, 0}};
  for (const TCase& c : cases) {
    // A fresh file manager for each case, so the catalogue is missing every time. The Memory flag,
    // not the kind of file manager, decides about the warning.
    TZQBMemoryFileManager files;
    files.Initialize();
    TSession session(files, settings);
    session.Database.Memory = c.Memory;
    session.Database.System = c.System;
    session.Database.Temp = c.Temp;
    session.Open();
    // An ASSERT, because Events[0] is read next and must exist.
    ASSERT_EQ(session.Database.Events.size(), c.Warnings);
    if (c.Warnings > 0) {
      EXPECT_EQ(session.Database.Events[0].Category, 1);
      EXPECT_EQ(session.Database.Events[0].FunctionCode, 33);
      EXPECT_EQ(session.Database.Events[0].Text,
                u"The database catalog file " + session.Manager->FullFileName() +
                    u" was not present on disk and was automatically created");
    }
    // A second opening finds the file.
    TSession again(files, settings);
    // This session keeps the default flags, under which a newly made file would be reported. An
    // empty event list therefore shows that the file was found.
    again.Open();
    EXPECT_TRUE(again.Database.Events.empty());
  }
}

// A catalogue file deleted from a folder that still holds tables is an error,
// not a new empty catalogue; the message points at the backup copy.
TEST(CatalogFile, MissingFileBesideTablesIsRefused) {
  TZQBEngineManagerSettings settings;
  zqblocktest::TScratchFolder folder;
  zqblocktest::TSharedOSFileManager files;
  const std::u16string name = folder.Path() + u"ZQBDatabase.ZQBCat";
  {
    TSession writer(files, settings);
    writer.Database.Path = folder.Path();
    writer.Open();
    // The updates leave a backup copy beside the catalogue, which the message of the first round
    // below has to mention.
    WriteLastID(writer, 30);
    WriteLastID(writer, 31);
  }
  // Removed behind the managers' back, after the writer has ended. The file put in its place is no
  // real table; its name with the table extension is enough to make the open refuse.
  std::filesystem::remove(folder.NativePath("ZQBDatabase.ZQBCat"));
  { std::ofstream(folder.NativePath("Orders.ZQBTbl")) << "rows"; }
  // The first round runs with the backup copy in the folder. The end of the loop body deletes it,
  // so the second round runs without one.
  for (bool backup : {true, false}) {
    TSession reader(files, settings);
    reader.Database.Path = folder.Path();
    ExpectMetadataError(reader, u"The database catalog file " + name +
                                    u" is missing while the database folder holds table files");
    // A refused open must leave the folder as it was: no new catalogue is written and no creation
    // is logged.
    EXPECT_FALSE(files.FileExists(name, {}));
    EXPECT_EQ(reader.Database.Events.size(), 0u);
    try {
      // The refused open is repeated to look at the rest of its message. The hint must be there in
      // the first round and absent in the second, when there is nothing to restore.
      reader.Open();
    } catch (const EZQBException& e) {
      EXPECT_EQ(e.Message().find(u"its backup copy " + name + u".Old can be restored") !=
                    std::u16string::npos,
                backup);
    }
    // In the second round the copy is already gone; remove then returns false and does not throw.
    std::filesystem::remove(folder.NativePath("ZQBDatabase.ZQBCat.Old"));
  }
  // Without table files the missing catalogue is made anew.
  std::filesystem::remove(folder.NativePath("Orders.ZQBTbl"));
  TSession fresh(files, settings);
  fresh.Database.Path = folder.Path();
  fresh.Open();
  // LastID is 4 and not 31, so this is a new catalogue and nothing of the deleted one. It is
  // announced by the one usual warning.
  EXPECT_EQ(fresh.Catalog.LastID(), 4);
  EXPECT_EQ(fresh.Database.Events.size(), 1u);
}

TEST(CatalogFile, TornFileIsRestoredFromItsBackupCopy) {
  TZQBEngineManagerSettings settings;
  zqblocktest::TScratchFolder folder;
  zqblocktest::TSharedOSFileManager files;
  const std::u16string name = folder.Path() + u"ZQBDatabase.ZQBCat";
  {
    TSession writer(files, settings);
    writer.Database.Path = folder.Path();
    writer.Open();
    WriteLastID(writer, 21);
    // This update's backup copy holds LastID 21.
    WriteLastID(writer, 22);
  }
  // A rewrite cut short after the cut to the header: the header is still
  // the one its backup copy holds.
  {
    const std::string file = folder.NativePath("ZQBDatabase.ZQBCat");
    // Binary mode keeps the header's bytes as they are, with no line end conversion on platforms
    // that have it.
    std::ifstream copy(file + ".Old", std::ios::binary);
    char header[56] = {};
    copy.read(header, sizeof header);
    ASSERT_EQ(copy.gcount(), std::streamsize(sizeof header));
    // Opening for both input and output keeps the file's content. With output alone the file would
    // be emptied, and the body after the header would be lost too early.
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.write(header, sizeof header);
  }
  // The streams above are closed by now, so the header is on file before the cut. 60 bytes are the
  // 56 of the header and 4 of the body, far less than the length the header states.
  std::filesystem::resize_file(folder.NativePath("ZQBDatabase.ZQBCat"), 60);
  TSession reader(files, settings);
  reader.Database.Path = folder.Path();
  reader.Open();
  // The restored catalogue is the one before the last update: 22 is lost and 21 is back. The
  // restoring is logged once, under the same function code as the automatic creation of a missing
  // file.
  EXPECT_EQ(reader.Catalog.LastID(), 21);
  ASSERT_EQ(reader.Database.Events.size(), 1u);
  EXPECT_EQ(reader.Database.Events[0].FunctionCode, 33);
  EXPECT_NE(reader.Database.Events[0].Text.find(name), std::u16string::npos);
  EXPECT_NE(reader.Database.Events[0].Text.find(u"backup copy"), std::u16string::npos);
}

TEST(DatabaseLockFile, SlotIsKeptAcrossReopenings) {
  TZQBEngineManagerSettings settings;
  zqblocktest::TScratchFolder folder;
  zqblocktest::TSharedOSFileManager files;
  TSession first(files, settings);
  TSession second(files, settings);
  for (TSession* s : {&first, &second}) s->Database.Path = folder.Path();
  // Slots are given out in the order of opening, so the first session gets 1 and the second 2.
  first.Locks->Open();
  second.Locks->Open();
  EXPECT_EQ(first.Locks->SessionLockSlot(), 1);
  EXPECT_EQ(second.Locks->SessionLockSlot(), 2);
  EXPECT_TRUE(files.FileExists(folder.Path() + u"ZQBDatabase.ZQBLck", {}));
  // Closing does not reset the slot number, and opening again yields the same slot although the
  // lock file was closed in between.
  first.Locks->Close();
  EXPECT_EQ(first.Locks->SessionLockSlot(), 1);
  first.Locks->Open();
  EXPECT_EQ(first.Locks->SessionLockSlot(), 1);
  // The database's exclusive lock of one session keeps the other out.
  EXPECT_TRUE(first.Locks->LockObject(&first.Entry, ltExclusive, 0));
  // Each session locks its own entry through its own lock manager, so the refusal comes through
  // the lock file they share. Once the exclusive lock is released, the same request succeeds.
  EXPECT_THROW(second.Locks->LockObject(&second.Entry, ltShared, 0), EZQBException);
  first.Locks->UnlockObject(&first.Entry, ltExclusive);
  EXPECT_TRUE(second.Locks->LockObject(&second.Entry, ltShared, 0));
  second.Locks->UnlockObject(&second.Entry, ltShared);
}

}  // namespace

}  // namespace zqbcatalogmgr_test
