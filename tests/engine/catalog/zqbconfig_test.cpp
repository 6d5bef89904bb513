// The configuration root, least form: built-in objects, IDs, lock slots, the
// configuration body with its version gates, and its lock space.
#include "engine/catalog/zqbconfig.h"

#include <gtest/gtest.h>

#include "tests/engine/catalog/zqbcatalogsupport.h"

using namespace zqbcatalogtest;

TEST(ConfigTest, BuiltInObjects) {
  TZQBConfig config;
  EXPECT_EQ(config.ID(), 1);
  EXPECT_EQ(config.GetTypeName(), u"configuration");
  ASSERT_NE(config.SystemUser(), nullptr);
  EXPECT_EQ(config.SystemUser()->Name(), u"System");
  EXPECT_EQ(config.SystemUser()->Description(), u"System User");
  EXPECT_TRUE(config.SystemUser()->SystemObject());
  EXPECT_EQ(config.SystemUser()->LockSlot(), 1);
  EXPECT_EQ(config.AdminRole()->Name(), u"Administrators");
  EXPECT_EQ(config.AdminRole()->Description(), u"Administrators Role");
  EXPECT_EQ(config.PublicRole()->Name(), u"Public");
  EXPECT_EQ(config.PublicRole()->Description(), u"Public Role");
  EXPECT_EQ(config.LastID(), 5);
  EXPECT_FALSE(config.GetModified());
  ASSERT_EQ(config.Authorizations()->Count(), 3);
  EXPECT_EQ(config.Authorizations()->GetAuthorization(0), config.SystemUser());
  EXPECT_EQ(config.Authorizations()->GetAuthorization(2), config.PublicRole());
  EXPECT_TRUE(config.IsAdministrator(config.SystemUser()));
  // System objects do not mark the configuration modified.
  config.SystemUser()->SetDescription(u"x");
  EXPECT_FALSE(config.GetModified());
}

TEST(ConfigTest, BodyOfANewConfigurationAndReload) {
  TZQBConfig config;
  config.SetCharacterSet(1);
  config.SetVersion(ZQBCurrentConfigVersion);
  TRecord expected;
  expected.I64(20500).I32(5);
  for (int i = 0; i < 9; ++i) expected.I32(0);
  EXPECT_EQ(SavedBytes(config), expected.Bytes());
  EXPECT_FALSE(config.GetModified());
  // A stored user and role come back; the built-ins stay in front.
  auto* user = static_cast<TZQBUser*>(config.Users()->GetNewObject());
  user->SetName(u"Stored");
  user->SetLockSlot(config.GetNewUserLockSlot());
  config.Users()->Add(user);
  user->GrantRole(config.SystemUser(), config.PublicRole());
  auto* role = static_cast<TZQBRole*>(config.Roles()->GetNewObject());
  role->SetName(u"Team");
  config.Roles()->Add(role);
  EXPECT_TRUE(config.GetModified());
  const TBytes body = SavedBytes(config);
  TZQBConfig other;
  other.SetCharacterSet(1);
  TZQBMemoryStream stream(1);
  FillStream(stream, body);
  other.Load(stream);
  EXPECT_EQ(stream.Position(), stream.Size());
  ASSERT_EQ(other.Users()->Count(), 2);
  EXPECT_EQ(other.Users()->Object(0), other.SystemUser());
  auto* copy = other.Users()->GetUser(1);
  EXPECT_EQ(copy->Name(), u"Stored");
  EXPECT_TRUE(copy->HasBeenGrantedRole(other.PublicRole()));
  EXPECT_EQ(other.Roles()->Count(), 3);
  EXPECT_EQ(other.Authorizations()->Count(), 5);
  EXPECT_EQ(other.LastID(), config.LastID());
  EXPECT_EQ(SavedBytes(other), body);
  // Merge-load into the same configuration keeps the objects.
  TZQBMemoryStream again(1);
  FillStream(again, body);
  config.Load(again);
  EXPECT_EQ(config.Users()->GetUser(1), user);
  EXPECT_EQ(config.Roles()->GetRole(2), role);
}

TEST(ConfigTest, VersionGatesOfTheBody) {
  struct TCase {
    int64_t Version;
    int Sections;  // counts after LastID
    int32_t Code;
  } cases[] = {{10200, 6, 0}, {19900, 7, 0}, {20300, 8, 0}, {20400, 9, 0}, {20600, 0, 100}};
  for (const TCase& c : cases) {
    TRecord body;
    body.I64(c.Version).I32(9);
    for (int i = 0; i < c.Sections; ++i) body.I32(0);
    TZQBConfig config;
    config.SetCharacterSet(1);
    TZQBMemoryStream stream(1);
    FillStream(stream, body.Bytes());
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { config.Load(stream); }, &message), c.Code) << c.Version;
    EXPECT_EQ(config.Version(), c.Version);
    if (c.Code == 0) {
      EXPECT_EQ(stream.Position(), stream.Size()) << c.Version;
      EXPECT_EQ(config.LastID(), 9);
    } else {
      EXPECT_EQ(message,
                u"There is an error in the metadata for the configuration  (The object has been "
                u"updated by a newer version of the engine)");
      EXPECT_EQ(config.LastID(), 5);
    }
  }
  // A section this engine does not hold yet is refused, not skipped.
  TRecord body;
  body.I64(20500).I32(9).I32(1);
  TZQBConfig config;
  TZQBMemoryStream stream(1);
  FillStream(stream, body.Bytes());
  EXPECT_EQ(ErrorCodeOf([&] { config.Load(stream); }), 100);
}

TEST(ConfigTest, NextIDSkipsLiveIDsAfterTheLastOne) {
  TZQBConfig config;
  TRecord body;
  body.I64(20500).I32(2147483647);
  for (int i = 0; i < 9; ++i) body.I32(0);
  TZQBMemoryStream stream(1);
  FillStream(stream, body.Bytes());
  config.Load(stream);
  // 1 is the configuration, 2 unused, 3 to 5 the built-ins.
  EXPECT_EQ(config.GetNextID(), 2);
  EXPECT_EQ(config.GetNextID(), 6);
  EXPECT_TRUE(config.GetModified());
}

TEST(ConfigTest, UserLockSlots) {
  TZQBConfig config;
  for (int32_t slot : {2, 4}) {
    auto* user = static_cast<TZQBUser*>(config.Users()->GetNewObject());
    user->SetName(u"U" + std::u16string(1, char16_t(u'0' + slot)));
    user->SetLockSlot(slot);
    config.Users()->Add(user);
  }
  EXPECT_EQ(config.GetNewUserLockSlot(), 3);
}

TEST(ConfigTest, LockSpace) {
  TZQBConfig config;
  EXPECT_EQ(config.GetLockSpaceOffset(ltTransaction), 4096);
  EXPECT_EQ(config.GetLockSpaceRange(ltTransaction), 1);
  EXPECT_EQ(config.GetLockIndex(ltTransaction), 0);
  EXPECT_EQ(config.GetLockSpaceOffset(ltRead), 4097);
  EXPECT_EQ(config.GetLockSpaceRange(ltWrite), 4096);
  EXPECT_EQ(config.GetLockIndex(ltWrite), 1);
  EXPECT_EQ(config.GetLockSpaceOffset(ltShared), 0);
  EXPECT_EQ(config.GetLockIndex(ltExclusive), -1);
  std::u16string message;
  config.SetName(u"ZQBConfig");
  EXPECT_EQ(ErrorCodeOf([&] { config.LockError(ltWrite); }, &message), 300);
  EXPECT_EQ(message, u"Cannot lock the configuration ZQBConfig for write access");
}
