// Lockable objects: attributes and their version gate, lock states and
// time-outs, sizes by character set, and a user's lock space in a real lock
// file shared by two processes.
#include "engine/catalog/zqblockable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "engine/catalog/zqbconfig.h"
#include "engine/services/zqblockmgr.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"
#include "tests/engine/services/zqblocksupport.h"
#include "tests/support/zqbforkedchild.h"

namespace zqblockable_test {

using namespace zqbcatalogtest;
using zqblocktest::TScratchFolder;
using zqblocktest::TSharedOSFileManager;
using zqblocktest::TTestLockManager;

TEST(LockableConfigObjectTest, LockStatesAndTimeouts) {
  TZQBLockableConfigObject object;
  object.Lock(ltNone);
  EXPECT_TRUE(object.LockState().Empty());
  object.Lock(ltShared);
  object.Lock(ltTransaction);
  EXPECT_EQ(object.LockState().ToByte(), 1 | 16);
  object.Unlock(ltRead);
  object.Unlock(ltNone);
  EXPECT_EQ(object.LockState().ToByte(), 1 | 16);
  object.Unlock(ltShared);
  EXPECT_EQ(object.LockState().ToByte(), 16);
  object.DecTransactionLockCount();
  EXPECT_EQ(object.TransactionLockCount(), 0);
  const int32_t timeouts[] = {0, 1000, 1000, 90000, 90000, 90000};
  for (int32_t t = ltNone; t <= ltTransaction; ++t) {
    EXPECT_EQ(object.GetLockTimeout(TZQBLockType(t)), timeouts[t]);
    EXPECT_EQ(object.GetLockSpaceOffset(TZQBLockType(t)), 0);
    EXPECT_EQ(object.GetLockSpaceRange(TZQBLockType(t)), 0);
    EXPECT_EQ(object.GetLockIndex(TZQBLockType(t)), -1);
  }
  std::u16string message;
  object.SetName(u"Obj");
  EXPECT_EQ(ErrorCodeOf([&] { object.LockError(ltExclusive); }, &message), 300);
  EXPECT_EQ(message, u"Cannot lock the object Obj for exclusive access");
  EXPECT_EQ(ErrorCodeOf([&] { object.UnlockError(ltRead); }, &message), 301);
  EXPECT_EQ(message, u"Cannot unlock the object Obj for read access");
}

TEST(LockableConfigObjectTest, AttributesFollowUseAttributesAndVersion) {
  // Without UseAttributes nothing is written.
  TZQBLockableConfigObject plain;
  plain.SetAttributes(u"x");
  EXPECT_EQ(SavedBytes(plain).size(), 4u + 4 + 4 + 1 + 1);
  // A role uses them: written always, read from 2.04 on.
  for (int64_t version : {int64_t(20300), int64_t(20400)}) {
    TZQBConfig config;
    config.SetCharacterSet(1);
    config.SetVersion(version);
    TZQBRole role(&config);
    TRecord record;
    record.I32(9).Str(u"R").Str(u"").Bool(false).Bool(false).Str(u"attr");
    TZQBMemoryStream stream(1);
    FillStream(stream, record.Bytes());
    role.Load(stream);
    EXPECT_EQ(role.Attributes(), version >= 20400 ? u"attr" : u"") << version;
    EXPECT_EQ(stream.Position(), version >= 20400 ? stream.Size() : stream.Size() - 12);
  }
  TZQBRole a, b;
  a.SetName(u"R");
  b.SetName(u"R");
  a.SetAttributes(u"Mode=Fast");
  b.SetAttributes(u"MODE=FAST ");
  EXPECT_TRUE(a.Compare(&b, false));
}

TEST(LockableConfigObjectTest, SizesByCharacterSet) {
  EXPECT_EQ(GetMinIndexPageSize(0), 1024);
  EXPECT_EQ(GetMinIndexPageSize(1), 2048);
  EXPECT_EQ(GetDefaultIndexPageSize(1), 8192);
  EXPECT_EQ(GetMinBlobBlockSize(0), 64);
  EXPECT_EQ(GetMinBlobBlockSize(1), 128);
  EXPECT_EQ(GetMinBlobBlockSize(2), 0);
  EXPECT_EQ(GetDefaultBlobBlockSize(0), 512);
  EXPECT_EQ(GetDefaultPublishBlockSize(1), 1024);
  EXPECT_EQ(GetMinPublishBlockSize(-1), 0);
}

TEST(DataTypesTest, BinarySizeAndNoIDs) {
  TZQBConfig config;
  TZQBDataTypes types(&config);
  types.SetParent(&config);
  auto* type = static_cast<TZQBDataType*>(types.GetNewObject());
  type->SetName(u"Integer");
  type->SetDataType(6);
  types.Add(type);
  EXPECT_EQ(type->ID(), 0);
  EXPECT_EQ(types.GetDataType(0)->BinarySize(), 4);
  TZQBCollations collations(&config);
  for (int i = 0; i < 2; ++i) {
    auto* collation = collations.GetNewObject();
    collation->SetName(u"ANSI");
    collations.Add(collation);  // equal names are allowed
  }
  EXPECT_EQ(collations.Count(), 2);
}

namespace {

// One session of the configuration lock file.
struct TConfigSession {
  TConfigSession(TZQBConfig& Config, const std::u16string& Folder)
      : Locks(&Config, &Files, Folder) {}
  TSharedOSFileManager Files;
  TTestLockManager Locks;
};

// ALTER USER ... PASSWORD in the engine's order: find the user (401),
// refuse a system user (200), take the exclusive lock (300 while any
// session is logged in as the user), change, unlock.
void AlterUserPassword(TZQBConfig& Config, TZQBLockManager& Locks, const std::u16string& Name,
                       const std::u16string& Password) {
  auto* user = static_cast<TZQBUser*>(Config.Users()->FindByName(Name, true));
  user->CheckSystemObject();
  Locks.LockObject(user, ltExclusive);
  try {
    user->SetPassword(Password);
  } catch (...) {
    Locks.UnlockObject(user, ltExclusive);
    throw;
  }
  Locks.UnlockObject(user, ltExclusive);
}

}  // namespace

TEST(UserLockSpaceTest, LoggedInUserMakesAlterUserInAnotherProcessEndIn300) {
  SetUserPasswordHashIterations(1000);
  TScratchFolder folder;
  TZQBConfig config;
  config.SetCharacterSet(1);
  config.SetVersion(ZQBCurrentConfigVersion);
  auto* user = static_cast<TZQBUser*>(config.Users()->GetNewObject());
  user->SetName(u"Alice");
  user->SetLockSlot(config.GetNewUserLockSlot());
  user->SetPassword(u"Alice-pw");
  config.Users()->Add(user);
  ASSERT_EQ(user->LockSlot(), 3);  // after System (1) and Administrator (2)
  EXPECT_EQ(user->GetLockSpaceOffset(ltShared), 8194 + 4096 * 3);
  EXPECT_EQ(user->GetLockSpaceOffset(ltExclusive), 8194 + 4096 * 3);
  EXPECT_EQ(user->GetLockSpaceRange(ltExclusive), 4096);
  EXPECT_EQ(user->GetLockIndex(ltShared), 6);
  EXPECT_EQ(user->GetLockSpaceOffset(ltRead), 0);
  EXPECT_EQ(user->GetLockSpaceRange(ltTransaction), 0);
  EXPECT_EQ(user->GetLockIndex(ltWrite), -1);
  const TBytes body = SavedBytes(config);

  // The first session logs in as Alice and holds the shared lock.
  TConfigSession session(config, folder.Path());
  session.Locks.Open();
  ASSERT_TRUE(user->Login(u"Alice-pw"));
  ASSERT_TRUE(session.Locks.LockObject(user, ltShared));
  // The shared lock is the one byte of the session's slot in the user's
  // region, seen from another open file description of the lock file.
  {
    const int fd = open(folder.NativePath("Test.ZQBLck").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    auto held = [fd](int64_t Offset) {
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = Offset;
      probe.l_len = 1;
      return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    };
    const int64_t region = 8194 + 4096 * 3;
    ASSERT_GE(session.Locks.Slot, 1);
    EXPECT_TRUE(held(region + session.Locks.Slot - 1));
    EXPECT_FALSE(held(region + session.Locks.Slot));
    EXPECT_FALSE(held(region - 1));
    EXPECT_FALSE(held(region + 4095));
    close(fd);
  }

  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&] {
    // A second session in another process, with the configuration it read
    // from the body: ALTER USER waits out the one-second time-out of the
    // user's exclusive lock, ends in 300 and changes nothing.
    TZQBConfig own;
    own.SetCharacterSet(1);
    TZQBMemoryStream stream(1);
    FillStream(stream, body);
    own.Load(stream);
    TConfigSession other(own, folder.Path());
    other.Locks.Open();
    const auto start = std::chrono::steady_clock::now();
    std::u16string message;
    const int32_t code =
        ErrorCodeOf([&] { AlterUserPassword(own, other.Locks, u"alice", u"New-pw"); }, &message);
    const auto waited = std::chrono::steady_clock::now() - start;
    TZQBUser* alice = static_cast<TZQBUser*>(own.Users()->FindByName(u"Alice", true));
    const bool kept = code == 300 &&
                      message == u"Cannot lock the user Alice for exclusive access" &&
                      waited >= std::chrono::milliseconds(900) &&
                      waited < std::chrono::seconds(10) && alice->Login(u"Alice-pw") &&
                      !alice->Login(u"New-pw") && !own.GetModified() && alice->LockState().Empty();
    child.Report(kept ? 'k' : 'x');
    return 0;
  }));
  EXPECT_EQ(child.Answer(), 'k');
  EXPECT_EQ(child.Wait(), 0);

  // Once the session logs out the same ALTER USER goes through.
  session.Locks.UnlockObject(user, ltShared);
  EXPECT_EQ(ErrorCodeOf([&] { AlterUserPassword(config, session.Locks, u"Alice", u"New-pw"); }), 0);
  EXPECT_TRUE(user->Login(u"New-pw"));
  EXPECT_TRUE(user->LockState().Empty());
  // A system user is refused before any lock is asked for.
  EXPECT_EQ(ErrorCodeOf([&] { AlterUserPassword(config, session.Locks, u"System", u"x"); }), 200);
  EXPECT_EQ(ErrorCodeOf([&] { AlterUserPassword(config, session.Locks, u"Nobody", u"x"); }), 401);
}

}  // namespace zqblockable_test
