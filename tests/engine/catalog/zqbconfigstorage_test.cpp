// The configuration in its files: a new configuration written through the
// configuration-object file and read by a second process, and every lockable
// kind of the configuration locking its own bytes of the real lock file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/catalog/zqbconfig.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqblockmgr.h"
#include "engine/services/zqblogmgr.h"
#include "engine/services/zqbobjmgr.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"
#include "tests/engine/services/zqblocksupport.h"
#include "tests/engine/services/zqbsettingsobjmgr.h"
#include "tests/support/zqbforkedchild.h"

namespace zqbconfigstorage_test {

using namespace zqbcatalogtest;
using zqblocktest::TScratchFolder;
using zqblocktest::TSettingsObjectManager;
using zqblocktest::TSharedOSFileManager;
using zqblocktest::TTestLockManager;

namespace {

// Puts the configuration's file and its backup copy into the test's folder; the rest of the work
// stays with the base class.
class TConfigFile : public TSettingsObjectManager {
 public:
  TConfigFile(TZQBConfig* Config, TZQBLockManager* Locks, TZQBFileManager* Files,
              const std::u16string& Folder, const TZQBEngineManagerSettings& Settings)
      : TSettingsObjectManager(Config, Locks, Files, false, Settings), FFolder(Folder) {}
  // Closing here, and not in the base destructor, means that calls made by Close still reach the
  // file names defined below. Errors are swallowed because an exception leaving a destructor would
  // end the process.
  ~TConfigFile() override {
    try {
      Close();
    } catch (...) {
    }
  }
  // No separator is put in between, so the folder path has to bring its own.
  std::u16string GetFullFileName() override { return FFolder + FileName(); }
  std::u16string GetFullBackupCopyFileName() override { return FFolder + BackupCopyFileName(); }

 private:
  std::u16string FFolder;
};

// One session's configuration with its lock file and configuration file.
struct TConfigSession {
  TConfigSession(const std::u16string& Folder, const TZQBEngineManagerSettings& Settings,
                 const std::u16string& AdminPassword = {})
      : Config(nullptr, AdminPassword),
        Locks(&Config, &Files, Folder),
        File(&Config, &Locks, &Files, Folder, Settings) {
    // Character set, name and version are settled before the lock file is opened and the
    // configuration file is set up, since the first Open may already write the configuration.
    Config.SetCharacterSet(1);
    Config.SetName(u"ZQBConfig");
    Config.SetVersion(ZQBCurrentConfigVersion);
    Locks.Open();
    File.Initialize();
  }
  // The order of these members matters. Each one takes pointers to those above it, and destruction
  // runs backwards, so the file closes while the locks, the file manager and the configuration
  // still exist.
  TZQBConfig Config;
  TSharedOSFileManager Files;
  TTestLockManager Locks;
  TConfigFile File;
};

}  // namespace

// The parent writes the file, the child loads it and reports, the parent adds a database, and the
// child must then see it. The two signals r and g keep these steps in order.
TEST(ConfigStorageTest, ANewConfigurationIsWrittenAndReadByASecondProcess) {
  SetUserPasswordHashIterations(1000);
  TScratchFolder folder;
  TZQBEngineManagerSettings settings;
  TConfigSession first(folder.Path(), settings, u"Initial-pw");
  first.File.Open();  // no file yet: the configuration is saved with its built-ins
  EXPECT_FALSE(first.Config.GetModified());
  zqbtest::TForkedChild child;
  // The child answers through its exit code, since checks failing there would not reach the
  // parent's test result. Each number from 2 to 7 marks a different step.
  ASSERT_TRUE(child.Start([&] {
    // Files open at the fork are shared between both processes, so the child lets go of them and
    // opens its own, as a separate process would.
    child.CloseInheritedFiles();
    // No password is given here, so the login below can succeed only with the hash read from the
    // file.
    TConfigSession other(folder.Path(), settings);
    other.File.Open();
    TZQBConfig& c = other.Config;
    if (c.Version() != ZQBCurrentConfigVersion) return 2;
    if (!c.AdminUser() || !c.AdminUser()->Login(u"Initial-pw")) return 3;
    if (!c.AdminUser()->HasBeenGrantedRole(c.AdminRole())) return 4;
    if (c.Users()->Count() != 2 || c.Databases()->Count() != 2) return 5;
    // Tells the parent that the old state has been loaded, then waits. Without this the child
    // might open the file after the change and prove nothing about picking it up later.
    if (!child.Report('r') || child.Listen() != 'g') return 6;
    // Starting a read is what brings in the other process's change: the count goes from 2 to 3
    // without opening the file again.
    other.File.BeginRead();
    auto* sales = static_cast<TZQBDatabaseContainer*>(c.Databases()->FindByName(u"Sales", false));
    const bool seen = sales && sales->Path() == u"/data/sales" &&
                      sales->OwnerName() == u"Administrator" && c.Databases()->Count() == 3;
    other.File.EndRead();
    return seen ? 0 : 7;
  }));
  ASSERT_EQ(child.Answer(), 'r');
  first.File.BeginUpdate();
  auto* entry = static_cast<TZQBDatabaseContainer*>(
      first.Config.Databases()->GetNewObject(first.Config.AdminUser()));
  entry->SetName(u"Sales");
  entry->SetPath(u"/data/sales");
  first.Config.Databases()->Add(entry);
  // Ending the update stores the change, so the child may be told to go on only after this.
  first.File.EndUpdate();
  ASSERT_TRUE(child.Tell('g'));
  EXPECT_EQ(child.Wait(), 0);
}

// Takes each lock through the lock manager and then asks the operating system which bytes of the
// file are held, at both ends of the range and just outside it.
TEST(ConfigStorageTest, EveryKindLocksItsOwnBytesOfTheLockFile) {
  TScratchFolder folder;
  TZQBEngineManagerSettings settings;
  TConfigSession session(folder.Path(), settings);
  TZQBConfig& config = session.Config;
  auto* job = static_cast<TZQBJob*>(config.Jobs()->GetNewObject());
  job->SetName(u"Nightly");
  // Job, store and module each get slot 1 of their own kind, so their regions must be kept apart
  // by the kind's base and not by the slot.
  job->SetLockSlot(config.GetNewJobLockSlot());
  config.Jobs()->Add(job);
  auto* store = static_cast<TZQBStore*>(config.Stores()->GetNewObject(config.AdminUser()));
  store->SetName(u"Backups");
  store->SetLockSlot(config.GetNewStoreLockSlot());
  config.Stores()->Add(store);
  auto* module = static_cast<TZQBModule*>(config.Modules()->GetNewObject());
  module->SetName(u"Filters");
  module->SetLockSlot(config.GetNewModuleLockSlot());
  config.Modules()->Add(module);
  ASSERT_EQ(job->LockSlot(), 1);
  ASSERT_EQ(store->LockSlot(), 1);
  ASSERT_EQ(module->LockSlot(), 1);
  ASSERT_GE(session.Locks.Slot, 1);
  TZQBLog log;
  log.SetConfig(&config);

  // A second opening of the lock file, used only for asking. Locks taken through another opening
  // show up as conflicts here even within the same process.
  const int fd = open(folder.NativePath("Test.ZQBLck").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  auto held = [fd](int64_t Offset) {
    // Zeroing the structure matters, as this kind of query requires the process ID field to be 0.
    struct flock probe {};
    // Asks for a write lock because that conflicts with shared and exclusive holders alike; a read
    // probe would not notice a shared lock.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = Offset;
    probe.l_len = 1;
    // The query sets the type to unlocked when nothing stands in the way, so any other type means
    // the byte is held.
    return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  };
  // The session's slots start at 1 and the bytes of a region at 0, so slot 1 marks the first byte.
  const int64_t own = session.Locks.Slot - 1;
  // A region starts at the kind's base plus 4096 times the object's slot. Administrator has slot
  // 2, so its region is 8194 + 8192 = 16386 to 20481. A shared lock takes the session's one byte
  // in it, and an exclusive lock takes all 4096 and so meets any sharer. The bases for users,
  // jobs, stores and modules lie 4096 * 4096 = 16777216 bytes apart.
  struct TCase {
    const char* Name;
    TZQBLockableConfigObject* Object;
    TZQBLockType Type;
    int64_t First, Last;  // the bytes taken
  } cases[] = {
      {"configuration transaction", &config, ltTransaction, 4096, 4096},
      {"log transaction", &log, ltTransaction, 8193, 8193},
      {"administrator shared", config.AdminUser(), ltShared, 8194 + 4096 * 2 + own,
       8194 + 4096 * 2 + own},
      {"administrator exclusive", config.AdminUser(), ltExclusive, 8194 + 4096 * 2,
       8194 + 4096 * 3 - 1},
      {"job exclusive", job, ltExclusive, 16785410 + 4096, 16785410 + 4096 * 2 - 1},
      {"store exclusive", store, ltExclusive, 33562626 + 4096, 33562626 + 4096 * 2 - 1},
      {"module exclusive", module, ltExclusive, 50339842 + 4096, 50339842 + 4096 * 2 - 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(session.Locks.LockObject(c.Object, c.Type));
    EXPECT_TRUE(held(c.First));
    EXPECT_TRUE(held(c.Last));
    // The neighbouring bytes must stay free, or a lock on one object would block another object or
    // session.
    EXPECT_FALSE(held(c.First - 1));
    EXPECT_FALSE(held(c.Last + 1));
    session.Locks.UnlockObject(c.Object, c.Type);
    EXPECT_FALSE(held(c.First));
  }
  // The configuration's write lock (under its transaction lock) takes its
  // data region, 4097 to 8192.
  ASSERT_TRUE(session.Locks.LockObject(&config, ltTransaction));
  ASSERT_TRUE(session.Locks.LockObject(&config, ltWrite));
  EXPECT_TRUE(held(4097));
  EXPECT_TRUE(held(8192));
  // 8193 is the log's transaction byte, so the configuration's write lock must end before it.
  EXPECT_FALSE(held(8193));
  session.Locks.UnlockObject(&config, ltWrite);
  session.Locks.UnlockObject(&config, ltTransaction);
  // The engine log's write lock takes its data region, 8194 to 12289.
  ASSERT_TRUE(session.Locks.LockObject(&log, ltTransaction));
  ASSERT_TRUE(session.Locks.LockObject(&log, ltWrite));
  EXPECT_TRUE(held(8194));
  EXPECT_TRUE(held(12289));
  // This looks at 8192, the last byte of the configuration's region. Byte 8193 is passed over
  // because the log's own transaction lock holds it at this moment.
  EXPECT_FALSE(held(8193 - 1));
  EXPECT_FALSE(held(12290));
  // Released in the reverse order of taking, the data region before the transaction lock.
  session.Locks.UnlockObject(&log, ltWrite);
  session.Locks.UnlockObject(&log, ltTransaction);
  close(fd);
}

}  // namespace zqbconfigstorage_test
