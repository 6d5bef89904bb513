// Configuration-object files: creation, the update counter and its wrap,
// refreshes seen by another process, the header checks, backup copies, the
// restore of a torn file at open, the read and update protocols, and every
// write, flush, rename, create and crash point of a file's life swept with the
// fault-injecting file manager.
#include "engine/services/zqbobjmgr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/foundation/zqbcrypt.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbmemfilemgr.h"
#include "tests/support/zqbfaultfilemgr.h"
#include "tests/support/zqbforkedchild.h"
#include "tests/support/zqbreadfile.h"
#include "zqblocksupport.h"
#include "zqbsettingsobjmgr.h"

namespace zqbobjmgr_test {

using namespace zqblocktest;
using namespace zqbtestsupport;

namespace {

using TBytes = std::vector<uint8_t>;

TBytes ReadNative(const std::string& Path) {
  return zqbtest::ReadFileBytes<TBytes::value_type>(Path);
}

void WriteNative(const std::string& Path, const TBytes& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

int32_t IntAt(const TBytes& Bytes, size_t Offset) {
  int32_t v = 0;
  std::memcpy(&v, Bytes.data() + Offset, 4);
  return v;
}

// The configuration file manager of one session, with the engine settings'
// digests.
class TTestObjectManager : public TSettingsObjectManager {
 public:
  TTestObjectManager(TZQBLockableConfigObject* Object, TZQBLockManager* Locks,
                     TZQBFileManager* Files, const std::u16string& Folder, bool AEncrypted,
                     const TZQBEngineManagerSettings& ASettings)
      : TSettingsObjectManager(Object, Locks, Files, AEncrypted, ASettings), FFolder(Folder) {}
  // Closed here while the folder's file names still apply.
  ~TTestObjectManager() override {
    try {
      Close();
    } catch (...) {
    }
  }
  int Created = 0;
  int Restored = 0;
  int BeganUpdates = 0;
  std::u16string DropError;

  std::u16string GetFullFileName() override { return FFolder + FileName(); }
  std::u16string GetFullBackupCopyFileName() override { return FFolder + BackupCopyFileName(); }
  void DoFileCreated() override { ++Created; }
  void DoFileRestored() override { ++Restored; }
  void DoBeginUpdate() override { ++BeganUpdates; }
  void DoDropError(const std::u16string& Message) override { DropError = Message; }

 private:
  std::u16string FFolder;
};

// One session's configuration: its object, lock manager and file manager.
struct TSession {
  TTestObject Object;
  TTestLockManager Locks;
  TTestObjectManager Files;
  // LockFiles: the manager of the lock file, when not FileManager.
  TSession(TZQBFileManager& FileManager, const std::u16string& Folder, bool Encrypted,
           const TZQBEngineManagerSettings& Settings, int32_t CharacterSet = 1,
           TZQBFileManager* LockFiles = nullptr)
      : Object(u"Test", CharacterSet),
        Locks(&Object, LockFiles != nullptr ? LockFiles : &FileManager, Folder),
        Files(&Object, &Locks, &FileManager, Folder, Encrypted, Settings) {
    UseConfigRegions(Object);
    Object.TypeName = u"configuration";
    Locks.Open();
    Files.Initialize();
  }
  void Update(const std::u16string& Payload) {
    Files.BeginUpdate();
    Object.Payload = Payload;
    Object.Modified = true;
    Files.EndUpdate();
  }
};

class ConfigObjectManagerTest : public ::testing::Test {
 protected:
  TScratchFolder Folder;
  TSharedOSFileManager FileManager;
  TZQBEngineManagerSettings Settings;
  std::string FilePath() const { return Folder.NativePath("Test.ZQBCfg"); }
  std::string BackupPath() const { return Folder.NativePath("Test.ZQBCfg.Old"); }
  std::unique_ptr<TSession> NewSession(bool Encrypted = false) {
    return std::make_unique<TSession>(FileManager, Folder.Path(), Encrypted, Settings);
  }
};

}  // namespace

TEST_F(ConfigObjectManagerTest, MissingFileIsCreatedWithCounterOneAndReadByTheNextSession) {
  auto first = NewSession();
  first->Object.Payload = u"v1";
  first->Files.Open();
  EXPECT_EQ(first->Files.Created, 1);
  EXPECT_EQ(first->Files.UpdateCounter(), 1);
  const TBytes bytes = ReadNative(FilePath());
  ASSERT_EQ(bytes.size(), 56u + 8u);  // "v1" in Unicode: 4 + 4 bytes
  EXPECT_EQ(TBytes(bytes.begin(), bytes.begin() + 16), Settings.SignatureDigest().AsBytes());
  EXPECT_EQ(IntAt(bytes, 16), 1);                                            // character set
  EXPECT_EQ(bytes[20], 0);                                                   // not enciphered
  EXPECT_EQ(TBytes(bytes.begin() + 21, bytes.begin() + 37), TBytes(16, 0));  // no password digest
  EXPECT_EQ(IntAt(bytes, 37), 1);                                            // update counter
  EXPECT_EQ(IntAt(bytes, 45), 8);                                            // body size
  EXPECT_EQ(TBytes(bytes.begin() + 49, bytes.begin() + 56), TBytes(7, 0));

  auto second = NewSession();
  second->Files.Open();
  EXPECT_EQ(second->Files.Created, 0);
  EXPECT_EQ(second->Object.Payload, u"v1");
  EXPECT_TRUE(second->Object.Loaded());
  EXPECT_EQ(first->Files.Created, 1);
}

TEST_F(ConfigObjectManagerTest, UpdateWithoutChangeLeavesTheCounterAndAChangeRaisesIt) {
  auto s = NewSession();
  s->Object.Payload = u"v1";
  s->Files.Open();
  const TBytes v1 = ReadNative(FilePath());
  s->Files.BeginUpdate();
  EXPECT_TRUE(s->Files.Updating());
  EXPECT_EQ(s->Files.BeganUpdates, 1);
  s->Files.EndUpdate();
  EXPECT_EQ(ReadNative(FilePath()), v1);
  EXPECT_EQ(s->Files.UpdateCounter(), 1);
  EXPECT_FALSE(std::filesystem::exists(BackupPath()));

  s->Update(u"version two");
  const TBytes v2 = ReadNative(FilePath());
  EXPECT_EQ(IntAt(v2, 37), 2);
  EXPECT_EQ(ReadNative(BackupPath()), v1);  // the copy stays until the next update
  EXPECT_EQ(s->Object.TransactionLockCount(), 0);
  EXPECT_TRUE(s->Object.LockState().Empty());
  EXPECT_GE(s->Object.ResetCount, 2);
}

TEST_F(ConfigObjectManagerTest, UpdateCounterWrapsFromMaxIntegerToOne) {
  {
    auto s = NewSession();
    s->Files.Open();
  }
  TBytes bytes = ReadNative(FilePath());
  const int32_t max = 2147483647;
  std::memcpy(bytes.data() + 37, &max, 4);
  WriteNative(FilePath(), bytes);
  auto s = NewSession();
  s->Files.Open();
  EXPECT_EQ(s->Files.UpdateCounter(), max);
  s->Update(u"wrapped");
  EXPECT_EQ(s->Files.UpdateCounter(), 1);
  EXPECT_EQ(IntAt(ReadNative(FilePath()), 37), 1);
  auto other = NewSession();
  other->Files.Open();
  EXPECT_EQ(other->Object.Payload, u"wrapped");
}

// No write stores a counter below 1 (0 is what a manager holds before it
// read a header): such a counter is damage, refused before the body is read
// and before an update could carry it on.
TEST_F(ConfigObjectManagerTest, StoredUpdateCounterBelowOneIsRefusedWithError100) {
  for (const int32_t counter : {0, -1, -2147483647 - 1}) {
    SCOPED_TRACE(counter);
    std::filesystem::remove(FilePath());
    {
      auto s = NewSession();
      s->Object.Payload = u"stored body";
      s->Files.Open();
    }
    TBytes bytes = ReadNative(FilePath());
    std::memcpy(bytes.data() + 37, &counter, 4);
    WriteNative(FilePath(), bytes);
    auto s = NewSession();
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { s->Files.Open(); }, &message), 100);
    EXPECT_EQ(U8(message),
              "ZorbricDB Error #100 There is an error in the metadata for the configuration Test "
              "(The file's update counter is not valid)");
    EXPECT_FALSE(s->Files.Opened());
    EXPECT_EQ(s->Files.UpdateCounter(), 0);
    EXPECT_EQ(s->Files.Restored, 0);
    EXPECT_TRUE(s->Object.LockState().Empty());
    EXPECT_EQ(ReadNative(FilePath()), bytes);  // nothing was written over it
  }
}

TEST_F(ConfigObjectManagerTest, SecondProcessSeesAnUpdateThroughTheCounter) {
  auto s = NewSession();
  s->Object.Payload = u"before";
  s->Files.Open();
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&] {
    child.CloseInheritedFiles();
    TSharedOSFileManager files;
    TSession other(files, Folder.Path(), false, Settings);
    other.Files.Open();
    const bool sawBefore = other.Object.Payload == u"before";
    const int loads = other.Object.LoadCount;
    if (!child.Report('r') || child.Listen() != 'g') return 3;
    other.Files.BeginRead();
    const bool sawAfter = other.Object.Payload == u"after" && other.Object.LoadCount == loads + 1;
    other.Files.EndRead();
    other.Files.BeginRead();  // no change: the body is not read again
    const bool noReload = other.Object.LoadCount == loads + 1;
    other.Files.EndRead();
    return sawBefore && sawAfter && noReload ? 0 : 4;
  }));
  ASSERT_EQ(child.Answer(), 'r');
  s->Update(u"after");
  ASSERT_TRUE(child.Tell('g'));
  EXPECT_EQ(child.Wait(), 0);
}

struct THeaderCase {
  const char* Name;
  bool WriterEncrypted;
  int32_t WriterCharacterSet;
  const char16_t* WriterSignature;  // nullptr: the engine's
  bool ReaderEncrypted;
  const char* Detail;
};

class ConfigObjectHeaderTest : public ConfigObjectManagerTest,
                               public ::testing::WithParamInterface<THeaderCase> {};

TEST_P(ConfigObjectHeaderTest, FileOfAnotherEngineIsRefusedWithError100) {
  const THeaderCase& c = GetParam();
  {
    TZQBEngineManagerSettings writerSettings;
    if (c.WriterSignature) writerSettings.SetSignature(c.WriterSignature);
    TSession writer(FileManager, Folder.Path(), c.WriterEncrypted, writerSettings,
                    c.WriterCharacterSet);
    writer.Object.Payload = u"secret body";
    writer.Files.Open();
  }
  TSession reader(FileManager, Folder.Path(), c.ReaderEncrypted, Settings);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { reader.Files.Open(); }, &message), 100);
  EXPECT_EQ(
      U8(message),
      std::string(
          "ZorbricDB Error #100 There is an error in the metadata for the configuration Test (") +
          c.Detail + ")");
  EXPECT_FALSE(reader.Files.Opened());
  EXPECT_EQ(reader.Files.FileStream(), nullptr);
  EXPECT_EQ(reader.Files.UpdateCounter(), 0);
  EXPECT_EQ(reader.Files.Restored, 0);  // a foreign file is not a torn one
  EXPECT_TRUE(reader.Object.LockState().Empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigObjectHeaderTest,
    ::testing::Values(
        THeaderCase{"EncipheredReadWithout", true, 1, nullptr, false,
                    "The encryption status does not match the encryption status in the "
                    "configuration or catalog"},
        THeaderCase{"PlainReadEnciphered", false, 1, nullptr, true,
                    "The encryption password does not match the default or current engine "
                    "encryption password, "
                    "which may be caused by the character set not matching the character set in "
                    "use by the engine"},
        THeaderCase{"OtherCharacterSet", false, 0, nullptr, false,
                    "The character set does not match the character set in use by the engine"},
        THeaderCase{"ForeignSignature", false, 1, u"another_engine", false,
                    "The signature does not match the default or current engine signature"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ConfigObjectManagerTest, EncipheredFileRoundTripsAndHidesItsBody) {
  {
    auto writer = NewSession(true);
    writer->Object.Payload = u"plain text body";
    writer->Files.Open();
    writer->Update(u"plain text body 2");
  }
  const TBytes bytes = ReadNative(FilePath());
  const std::u16string needle = u"plain";
  const auto* n = reinterpret_cast<const uint8_t*>(needle.data());
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), n, n + needle.size() * 2), bytes.end());
  auto reader = NewSession(true);
  reader->Files.Open();
  EXPECT_EQ(reader->Object.Payload, u"plain text body 2");
  EXPECT_EQ(reader->Files.UpdateCounter(), 2);
  EXPECT_TRUE(reader->Files.Encrypted());
}

struct TTearCase {
  const char* Name;
  // Damages the file (v3 on disk, v2 in the backup copy).
  void (*Tear)(const std::string& Path);
};

class ConfigObjectTornFileTest : public ConfigObjectManagerTest,
                                 public ::testing::WithParamInterface<TTearCase> {};

TEST_P(ConfigObjectTornFileTest, TornFileIsRestoredFromItsBackupAtOpen) {
  {
    auto s = NewSession();
    s->Object.Payload = u"v1";
    s->Files.Open();
    s->Update(u"v2 is the good one");
    s->Update(u"v3 was being written");
  }
  GetParam().Tear(FilePath());
  auto s = NewSession();
  s->Files.Open();
  EXPECT_EQ(s->Files.Restored, 1);
  EXPECT_EQ(s->Object.Payload, u"v2 is the good one");
  EXPECT_EQ(s->Files.UpdateCounter(), 2);
  EXPECT_TRUE(s->Object.LockState().Empty());
  s.reset();
  auto again = NewSession();
  again->Files.Open();
  EXPECT_EQ(again->Files.Restored, 0);
  EXPECT_EQ(again->Object.Payload, u"v2 is the good one");
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigObjectTornFileTest,
                         ::testing::Values(TTearCase{"CutAfterHeader",
                                                     [](const std::string& Path) {
                                                       // Cut while the new body was being
                                                       // written: the header is still the one
                                                       // the backup copy holds.
                                                       TBytes bytes = ReadNative(Path);
                                                       const TBytes copy = ReadNative(Path + ".Old");
                                                       std::memcpy(bytes.data(), copy.data(), 56);
                                                       bytes.resize(56 + 8);
                                                       WriteNative(Path, bytes);
                                                     }},
                                           TTearCase{"CutInsideHeader",
                                                     [](const std::string& Path) {
                                                       std::filesystem::resize_file(Path, 20);
                                                     }},
                                           TTearCase{"BodyRefusedByTheObject",
                                                     [](const std::string& Path) {
                                                       // The new body ("bad") was written, the
                                                       // header not yet: the file starts with
                                                       // the header its backup copy holds.
                                                       TBytes bytes = ReadNative(Path);
                                                       const TBytes copy = ReadNative(Path + ".Old");
                                                       std::memcpy(bytes.data(), copy.data(), 56);
                                                       const char16_t bad[] = u"bad";
                                                       const int32_t count = 3;
                                                       std::memcpy(bytes.data() + 56, &count, 4);
                                                       std::memcpy(bytes.data() + 60, bad, 6);
                                                       WriteNative(Path, bytes);
                                                     }}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A file whose last write completed and whose body was damaged later is no
// torn write: it is refused, and its backup copy (one change older) is not
// put in its place, which would lose that change without a word.
TEST_F(ConfigObjectManagerTest, ADamagedWholeFileIsRefusedNotReplacedByItsBackup) {
  {
    auto s = NewSession();
    s->Object.Payload = u"v1";
    s->Files.Open();
    s->Update(u"v2 is older");
    s->Update(u"v3 is the last change");
  }
  TBytes bytes = ReadNative(FilePath());
  const char16_t bad[] = u"bad";
  const int32_t count = 3;
  std::memcpy(bytes.data() + 56, &count, 4);
  std::memcpy(bytes.data() + 60, bad, 6);
  WriteNative(FilePath(), bytes);
  auto s = NewSession();
  EXPECT_EQ(ErrorCodeOf([&] { s->Files.Open(); }), 100);
  EXPECT_EQ(s->Files.Restored, 0);
  EXPECT_FALSE(s->Files.Opened());
  EXPECT_EQ(ReadNative(FilePath()), bytes);
}

// A whole file whose header was damaged after its last write: a body size
// beyond or below the file, not of whole blocks, or negative is no torn
// write (whose header is the one its backup copy carries). The file is
// refused with 100 and stays as it is; its backup copy does not take its
// place.
TEST_F(ConfigObjectManagerTest, ADamagedHeaderOfAWholeFileIsRefusedNotReplacedByItsBackup) {
  struct TCase {
    const char* Name;
    int32_t Delta;  // added to the stored body size, or
    int32_t Size;   // stored instead when Delta is 0
    const char* Detail;
  };
  const TCase cases[] = {
      {"size beyond the file", 8, 0, "The file is shorter than its header says"},
      {"size far beyond the file", 1 << 20, 0, "The file is shorter than its header says"},
      {"size not of whole blocks", 3, 0, "The file's body size is not valid"},
      {"negative size", 0, -8, "The file's body size is not valid"},
      {"size below the file", -8, 0, "The file is longer than its header says"},
  };
  {
    auto s = NewSession();
    s->Object.Payload = u"v1";
    s->Files.Open();
    s->Update(u"v2 is older");
    s->Update(u"v3 is the last change");
  }
  const TBytes written = ReadNative(FilePath());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes bytes = written;
    const int32_t size = c.Delta != 0 ? IntAt(bytes, 45) + c.Delta : c.Size;
    std::memcpy(bytes.data() + 45, &size, 4);
    WriteNative(FilePath(), bytes);
    auto s = NewSession();
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { s->Files.Open(); }, &message), 100);
    EXPECT_NE(U8(message).find(c.Detail), std::string::npos) << U8(message);
    EXPECT_EQ(s->Files.Restored, 0);
    EXPECT_FALSE(s->Files.Opened());
    EXPECT_EQ(ReadNative(FilePath()), bytes);
  }
  // Mended, the file holds the last change.
  WriteNative(FilePath(), written);
  auto s = NewSession();
  s->Files.Open();
  EXPECT_EQ(s->Object.Payload, u"v3 is the last change");
}

// The body is flushed before the header that states it, so that a header of
// the new write never stands in front of a body cut short.
TEST(ConfigObjectManagerFaultTest, TheBodyIsFlushedBeforeItsHeader) {
  TZQBFaultFileManager files;
  TZQBMemoryFileManager lockFiles;
  lockFiles.Initialize();
  TZQBEngineManagerSettings settings;
  TSession s(files, u"/db/", true, settings, 1, &lockFiles);
  s.Object.Payload = u"v1";
  s.Files.Open();
  files.ClearEvents();
  s.Update(u"v2, a longer body than the first");
  // The events of the file itself: its cut, the body, a flush, the header,
  // a flush.
  std::vector<TZQBFaultEventKind> kinds;
  std::vector<int64_t> offsets;
  for (const TZQBFaultEvent& e : files.Events()) {
    if (e.Name != u"/db/Test.ZQBCfg") continue;
    kinds.push_back(e.Kind);
    offsets.push_back(e.Offset);
  }
  ASSERT_EQ(kinds.size(), 5u);
  EXPECT_EQ(kinds[0], feSetSize);
  EXPECT_EQ(kinds[1], feWrite);
  EXPECT_EQ(offsets[1], 56);
  EXPECT_EQ(kinds[2], feFlush);
  EXPECT_EQ(kinds[3], feWrite);
  EXPECT_EQ(offsets[3], 0);
  EXPECT_EQ(kinds[4], feFlush);
}

TEST_F(ConfigObjectManagerTest, TornFileWithoutBackupIsRefused) {
  {
    auto s = NewSession();
    s->Object.Payload = u"only version";
    s->Files.Open();
  }
  std::filesystem::resize_file(FilePath(), 60);
  auto s = NewSession();
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { s->Files.Open(); }, &message), 100);
  EXPECT_EQ(U8(message),
            "ZorbricDB Error #100 There is an error in the metadata for the configuration Test "
            "(The file is shorter "
            "than its header says)");
  EXPECT_FALSE(s->Files.Opened());
  EXPECT_EQ(s->Files.UpdateCounter(), 0);
}

TEST(ConfigObjectManagerFaultTest, FailedWriteLeavesTheFileAsItWasAndKeepsTheUpdateOpen) {
  TZQBFaultFileManager files;
  TZQBMemoryFileManager lockFiles;
  lockFiles.Initialize();
  TZQBEngineManagerSettings settings;
  TSession s(files, u"/db/", true, settings, 1, &lockFiles);
  s.Object.Payload = u"before";
  s.Files.Open();
  const TBytes before = files.Bytes(u"/db/Test.ZQBCfg");
  s.Files.BeginUpdate();
  s.Object.Payload = u"a longer text that will not reach the disk";
  s.Object.Modified = true;
  files.FailAt(fkWrite, 2);  // the backup copy is written, the body is not
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { s.Files.EndUpdate(); }, &message), 101);
  EXPECT_EQ(U8(message),
            "ZorbricDB Error #101 There was an error updating the configuration Test (The file "
            "/db/Test.ZQBCfg could not be written)");
  EXPECT_EQ(files.Bytes(u"/db/Test.ZQBCfg"), before);
  EXPECT_FALSE(files.Exists(u"/db/Test.ZQBCfg.Old"));
  EXPECT_TRUE(s.Files.Updating());
  EXPECT_FALSE(s.Object.LockState().Contains(lsWriteLocked));
  EXPECT_EQ(s.Object.Payload, u"a longer text that will not reach the disk");
  s.Files.EndUpdate();  // a second attempt writes
  EXPECT_FALSE(s.Files.Updating());
  TSession reader(files, u"/db/", true, settings, 1, &lockFiles);
  reader.Files.Open();
  EXPECT_EQ(reader.Object.Payload, u"a longer text that will not reach the disk");
  EXPECT_EQ(reader.Files.UpdateCounter(), 2);
}

// Faults that once lost a configuration: each leaves the file holding what
// the last call that returned wrote, with an error naming what failed.
struct TFaultCase {
  const char* Name;
  TZQBFaultKind Kind;
  int64_t At;        // the n-th operation of Kind from the start of the step
  int64_t Capacity;  // -1: no bound on the disk
  bool DuringCreate;
  const char* Error;
};

void PrintTo(const TFaultCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ConfigObjectFaultCaseTest : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(ConfigObjectFaultCaseTest, FailedStepLeavesTheLastGoodVersion) {
  const TFaultCase& c = GetParam();
  TZQBFaultFileManager files;
  TZQBMemoryFileManager lockFiles;
  lockFiles.Initialize();
  TZQBEngineManagerSettings settings;
  std::u16string message;
  {
    TSession s(files, u"/db/", true, settings, 1, &lockFiles);
    s.Object.Payload = u"v1";
    auto arm = [&] {
      files.FailAt(c.Kind, c.At);
      files.SetCapacity(c.Capacity);
    };
    if (c.DuringCreate) {
      arm();
      EXPECT_NE(ErrorCodeOf([&] { s.Files.Open(); }, &message), 0);
      EXPECT_FALSE(files.Exists(u"/db/Test.ZQBCfg"));
      EXPECT_FALSE(files.Exists(u"/db/Test.ZQBCfg.New"));
    } else {
      s.Files.Open();
      s.Update(u"v2 is acknowledged");
      arm();
      s.Files.BeginUpdate();
      s.Object.Payload = u"v3 needs more room than the disk has left";
      s.Object.Modified = true;
      EXPECT_NE(ErrorCodeOf([&] { s.Files.EndUpdate(); }, &message), 0);
      s.Files.CancelUpdate();
      EXPECT_EQ(s.Object.Payload, u"v2 is acknowledged");
    }
    files.SetCapacity(-1);
  }
  EXPECT_NE(U8(message).find(c.Error), std::string::npos) << U8(message);
  TSession reader(files, u"/db/", true, settings, 1, &lockFiles);
  reader.Object.Payload = u"created again";
  reader.Files.Open();
  EXPECT_EQ(reader.Files.Restored, 0);
  EXPECT_EQ(reader.Object.Payload, c.DuringCreate ? u"created again" : u"v2 is acknowledged");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigObjectFaultCaseTest,
    ::testing::Values(
        // The disk fills while the backup copy of v2 is written.
        TFaultCase{"DiskFullDuringTheBackupCopy", fkWrite, 0, 150, false,
                   "The file /db/Test.ZQBCfg.Old.New could not be written"},
        TFaultCase{"BackupCopyCannotBeCreated", fkCreate, 1, -1, false,
                   "Cannot create file /db/Test.ZQBCfg.Old.New"},
        TFaultCase{"BackupCopyCannotBeFlushed", fkFlush, 1, -1, false,
                   "The file /db/Test.ZQBCfg.Old.New could not be flushed: Input/output error"},
        TFaultCase{"HeaderWriteFails", fkWrite, 3, -1, false,
                   "The file /db/Test.ZQBCfg could not be written"},
        TFaultCase{"HeaderWriteFailsWhileCreating", fkWrite, 2, -1, true,
                   "The file /db/Test.ZQBCfg.New could not be written"},
        TFaultCase{"RenameFailsWhileCreating", fkRename, 1, -1, true,
                   "Cannot rename the file /db/Test.ZQBCfg.New to /db/Test.ZQBCfg"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(ConfigObjectManagerFaultTest, FileWithAnEmptyHeaderIsTornAndNamedSo) {
  // What a creation cut short between body and header once left behind.
  TZQBFaultFileManager files;
  TZQBMemoryFileManager lockFiles;
  lockFiles.Initialize();
  TZQBEngineManagerSettings settings;
  files.Store(u"/db/Test.ZQBCfg", TBytes(72, 0));
  TSession s(files, u"/db/", true, settings, 1, &lockFiles);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { s.Files.Open(); }, &message), 100);
  EXPECT_EQ(
      U8(message),
      "ZorbricDB Error #100 There is an error in the metadata for the configuration Test (The "
      "file's header was never written)");
}

// ---- sweeps ---------------------------------------------------------------

namespace {

const std::u16string kVersions[] = {u"v1", u"version two", u"v3, a body longer than the others"};
constexpr int kVersionCount = 3;
const std::u16string kFresh = u"created by the next process";
const std::u16string kFile = u"/db/Test.ZQBCfg";
const std::u16string kBackup = u"/db/Test.ZQBCfg.Old";

// What one process did: the versions it was told were written, whether a
// step failed (or the disk died), and whether it dropped the file.
struct TRunOutcome {
  int Acknowledged = 0;
  bool Failed = false;
  bool Dropped = false;
  bool DropReported = false;
};

// Creates the file, updates it to each version and, with Drop, drops it;
// stops at the first failure. The lock file lives with the process.
TRunOutcome RunLife(TZQBFaultFileManager& Files, const TZQBEngineManagerSettings& Settings,
                    bool Drop, const std::function<void()>& Arm) {
  TZQBMemoryFileManager lockFiles;
  lockFiles.Initialize();
  TRunOutcome outcome;
  TSession s(Files, u"/db/", true, Settings, 1, &lockFiles);
  Arm();
  try {
    s.Object.Payload = kVersions[0];
    s.Files.Open();
    outcome.Acknowledged = 1;
    for (int i = 1; i < kVersionCount; ++i) {
      s.Update(kVersions[i]);
      outcome.Acknowledged = i + 1;
    }
    if (Drop) {
      s.Files.Drop();
      outcome.Dropped = true;
      outcome.DropReported = !s.Files.DropError.empty();
    }
  } catch (const EZQBBaseException&) {
    outcome.Failed = true;
  }
  return outcome;
}

// The payload a new process reads from the file now on the disk (after a
// copy of Name is put in place of the file, when Name is given), then one
// more update proves the file can still be written.
std::u16string OpenInNewProcess(TZQBFaultFileManager& Files,
                                const TZQBEngineManagerSettings& Settings) {
  TZQBMemoryFileManager lockFiles;
  lockFiles.Initialize();
  TSession s(Files, u"/db/", true, Settings, 1, &lockFiles);
  s.Object.Payload = kFresh;
  s.Files.Open();
  const std::u16string payload = s.Object.Payload;
  s.Update(payload + u" and after");
  TSession again(Files, u"/db/", true, Settings, 1, &lockFiles);
  again.Files.Open();
  EXPECT_EQ(again.Object.Payload, payload + u" and after");
  return payload;
}

// The backup copy, when there is one, is a whole file of one of the
// versions: opened on its own (in a disk of its own) it needs no repair.
void ExpectBackupIsAWholeVersion(TZQBFaultFileManager& Files,
                                 const TZQBEngineManagerSettings& Settings) {
  if (!Files.Exists(kBackup)) return;
  TZQBFaultFileManager alone;
  alone.Store(kFile, Files.Bytes(kBackup));
  TZQBMemoryFileManager lockFiles;
  lockFiles.Initialize();
  TSession s(alone, u"/db/", true, Settings, 1, &lockFiles);
  ASSERT_EQ(ErrorCodeOf([&] { s.Files.Open(); }), 0);
  EXPECT_EQ(s.Files.Restored, 0);
  EXPECT_NE(std::find(std::begin(kVersions), std::end(kVersions), s.Object.Payload),
            std::end(kVersions))
      << U8(s.Object.Payload);
}

// One point of a sweep: the life runs with Arm's fault, then a new process
// finds the last version that was acknowledged (or, after a crash, the
// version being written), never a file it cannot open.
void CheckPoint(bool Drop, bool Crash, const std::function<void(TZQBFaultFileManager&)>& Arm,
                const std::string& Where) {
  SCOPED_TRACE(Where);
  TZQBFaultFileManager files;
  TZQBEngineManagerSettings settings;
  const TRunOutcome run = RunLife(files, settings, Drop, [&] { Arm(files); });
  if (Crash) {
    files.Restart();
  } else {
    files.FailAt(fkWrite, 0);
    files.FailAt(fkFlush, 0);
    files.FailAt(fkRename, 0);
    files.FailAt(fkCreate, 0);
    files.SetCapacity(-1);
  }
  if (run.Failed && run.Acknowledged == 0 && !Crash) {
    EXPECT_FALSE(files.Exists(kFile));
  }
  if (run.Dropped && !run.DropReported) {
    EXPECT_FALSE(files.Exists(kFile));
  }
  ExpectBackupIsAWholeVersion(files, settings);
  std::u16string payload;
  ASSERT_EQ(ErrorCodeOf([&] { payload = OpenInNewProcess(files, settings); }), 0);
  std::vector<std::u16string> allowed;
  if (run.Dropped || run.Acknowledged == 0) allowed.push_back(kFresh);
  if (run.Acknowledged > 0) allowed.push_back(kVersions[run.Acknowledged - 1]);
  // A crash may cut a step short after its work reached the disk.
  if (Crash && run.Failed && run.Acknowledged < kVersionCount)
    allowed.push_back(kVersions[run.Acknowledged]);
  if (Crash && run.Failed && run.Acknowledged == kVersionCount && Drop) allowed.push_back(kFresh);
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), payload), allowed.end()) << U8(payload);
}

// The operations of Kind (or, with fkCount, all changing operations) a
// whole life makes.
int64_t OperationsOfALife(bool Drop, int Kind) {
  TZQBFaultFileManager files;
  TZQBEngineManagerSettings settings;
  const TRunOutcome run = RunLife(files, settings, Drop, [] {});
  EXPECT_FALSE(run.Failed);
  return Kind < 0 ? files.ChangeCount() : files.Count(TZQBFaultKind(Kind));
}

}  // namespace

TEST(ConfigObjectManagerSweep, EveryFailedOperationLeavesTheLastAcknowledgedVersion) {
  for (bool drop : {false, true}) {
    for (TZQBFaultKind kind : {fkWrite, fkFlush, fkRename, fkCreate}) {
      const int64_t count = OperationsOfALife(drop, kind);
      ASSERT_GT(count, 0);
      for (int64_t n = 1; n <= count + 1; ++n) {
        CheckPoint(
            drop, false, [&](TZQBFaultFileManager& F) { F.FailAt(kind, n); },
            "drop " + std::to_string(drop) + " kind " + std::to_string(kind) + " n " +
                std::to_string(n));
      }
    }
  }
}

TEST(ConfigObjectManagerSweep, FullDiskAtEverySizeLeavesTheLastAcknowledgedVersion) {
  for (bool drop : {false, true}) {
    for (int64_t capacity = 0; capacity <= 400; capacity += 8) {
      CheckPoint(
          drop, false, [&](TZQBFaultFileManager& F) { F.SetCapacity(capacity); },
          "drop " + std::to_string(drop) + " capacity " + std::to_string(capacity));
    }
  }
}

TEST(ConfigObjectManagerSweep, CrashAtEveryPointKeepsWhatWasFlushed) {
  for (bool drop : {false, true}) {
    const int64_t count = OperationsOfALife(drop, -1);
    for (int64_t n = 1; n <= count + 1; ++n) {
      CheckPoint(
          drop, true, [&](TZQBFaultFileManager& F) { F.CrashAt(n); },
          "drop " + std::to_string(drop) + " crash at " + std::to_string(n));
    }
  }
}

TEST_F(ConfigObjectManagerTest, CancelUpdateBringsBackTheFilesContent) {
  auto s = NewSession();
  s->Object.Payload = u"stored";
  s->Files.Open();
  s->Files.BeginUpdate();
  s->Object.Payload = u"changed in memory";
  s->Object.Modified = true;
  s->Files.CancelUpdate();
  EXPECT_EQ(s->Object.Payload, u"stored");
  EXPECT_FALSE(s->Files.Updating());
  EXPECT_TRUE(s->Object.LockState().Empty());
  EXPECT_EQ(IntAt(ReadNative(FilePath()), 37), 1);
}

TEST_F(ConfigObjectManagerTest, NestedReadsTakeTheReadLockOnce) {
  auto s = NewSession();
  s->Files.Open();
  s->Files.BeginRead();
  EXPECT_TRUE(s->Object.LockState().Contains(lsReadLocked));
  s->Files.BeginRead();
  EXPECT_EQ(s->Files.ReadLockCounter(), 2);
  s->Files.EndRead();
  EXPECT_TRUE(s->Object.LockState().Contains(lsReadLocked));
  s->Files.EndRead();
  EXPECT_FALSE(s->Object.LockState().Contains(lsReadLocked));
  EXPECT_EQ(s->Files.ReadLockCounter(), 0);
}

TEST_F(ConfigObjectManagerTest, UpdateOfAReadOnlyObjectRaises101) {
  auto s = NewSession();
  s->Files.Open();
  s->Object.SetReadOnly(true);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { s->Files.BeginUpdate(); }, &message), 101);
  EXPECT_EQ(U8(message),
            "ZorbricDB Error #101 There was an error updating the configuration Test (The file is "
            "read-only)");
}

TEST_F(ConfigObjectManagerTest, DropDeletesTheFileAndReportsFailures) {
  auto a = NewSession();
  auto b = NewSession();
  a->Files.Open();
  b->Files.Open();
  a->Files.Drop();  // b still has the file open
  EXPECT_FALSE(a->Files.Opened());
  EXPECT_NE(U8(a->Files.DropError).find("Access denied"), std::string::npos)
      << U8(a->Files.DropError);
  EXPECT_TRUE(std::filesystem::exists(FilePath()));
  b->Files.Drop();
  EXPECT_TRUE(b->Files.DropError.empty()) << U8(b->Files.DropError);
  EXPECT_FALSE(std::filesystem::exists(FilePath()));
  EXPECT_TRUE(std::filesystem::exists(BackupPath()));
}

TEST(ConfigObjectManagerMemoryTest, InMemoryConfigurationIsSharedBySessionsWithoutBackupCopies) {
  TZQBMemoryFileManager files;
  files.Initialize();
  TZQBEngineManagerSettings settings;
  TSession a(files, u"", true, settings), b(files, u"", true, settings);
  a.Object.Payload = u"first";
  a.Files.Open();
  EXPECT_EQ(a.Files.Created, 1);
  b.Files.Open();
  EXPECT_EQ(b.Files.Created, 0);
  EXPECT_EQ(b.Object.Payload, u"first");
  b.Files.BeginRead();
  a.Files.BeginUpdate();
  a.Object.Payload = u"second";
  a.Object.Modified = true;
  // The writer waits for b's read lock.
  a.Object.Timeout = 0;
  EXPECT_EQ(ErrorCodeOf([&] { a.Files.EndUpdate(); }), 300);
  b.Files.EndRead();
  a.Files.EndUpdate();
  EXPECT_FALSE(files.FileExists(u"Test.ZQBCfg.Old", TZQBFileOptions{}));
  b.Files.BeginRead();
  EXPECT_EQ(b.Object.Payload, u"second");
  b.Files.EndRead();
}

}  // namespace zqbobjmgr_test
