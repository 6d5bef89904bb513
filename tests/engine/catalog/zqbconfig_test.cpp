// The configuration root, least form: built-in objects, IDs, lock slots, the
// configuration body with its version gates, and its lock space.
#include "engine/catalog/zqbconfig.h"

#include <gtest/gtest.h>

#include "engine/catalog/zqbcatalog.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"

using namespace zqbcatalogtest;

// The expected ID total and lock slots here are the baseline that later tests build on: a new
// configuration starts with LastID 34, System on lock slot 1 and Administrator on slot 2.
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
  // The Default word generator is the first built-in (3); the database
  // entries' grants take IDs as well.
  EXPECT_EQ(config.LastID(), 34);
  // Building the built-in objects hands out IDs and grants roles and privileges, yet it must leave
  // the modified mark unset, or a freshly made configuration would look as if it had changes to
  // store.
  EXPECT_FALSE(config.GetModified());
  // The list joins users and roles, users first: two built-in users at 0 and 1, then two built-in
  // roles at 2 and 3.
  ASSERT_EQ(config.Authorizations()->Count(), 4);
  EXPECT_EQ(config.Authorizations()->GetAuthorization(0), config.SystemUser());
  EXPECT_EQ(config.Authorizations()->GetAuthorization(1), config.AdminUser());
  EXPECT_EQ(config.Authorizations()->GetAuthorization(3), config.PublicRole());
  EXPECT_TRUE(config.IsAdministrator(config.SystemUser()));
  // System objects do not mark the configuration modified.
  config.SystemUser()->SetDescription(u"x");
  EXPECT_FALSE(config.GetModified());
}

// Checks the saved body byte for byte, then loads it into a second configuration and again into
// the one that wrote it, which shows both ways Load meets existing objects.
TEST(ConfigTest, BodyOfANewConfigurationAndReload) {
  TZQBConfig config;
  config.SetCharacterSet(1);
  config.SetVersion(ZQBCurrentConfigVersion);
  // Version, LastID, TextFilters 0, WordGenerators 0, Migrators 0, Users 1
  // (the Administrator user), Roles 0, Databases 0, Jobs 0, Stores 0, Modules 0.
  TRecord head;
  // LastID is 34 although a single user is stored, because the system objects used up IDs too.
  // They are left out of the counts, since each new configuration builds them itself.
  head.I64(20500).I32(34).I32(0).I32(0).I32(0).I32(1);
  TBytes expected = head.Bytes();
  // The user's bytes come from its own save, so this test pins down where the record sits in the
  // body, not the layout of a user record.
  const TBytes admin = SavedBytes(*config.AdminUser());
  expected.insert(expected.end(), admin.begin(), admin.end());
  // Five counts follow the user, for Roles, Databases, Jobs, Stores and Modules. Each is a
  // four-byte zero, so 20 zero bytes end the body.
  for (int i = 0; i < 5; ++i)
    for (int b = 0; b < 4; ++b) expected.push_back(0);
  EXPECT_EQ(SavedBytes(config), expected);
  EXPECT_FALSE(config.GetModified());
  // A stored user and role come back; the built-ins stay in front.
  auto* user = static_cast<TZQBUser*>(config.Users()->GetNewObject());
  user->SetName(u"Stored");
  // The slot is asked for before the user joins the list. System holds 1 and Administrator 2, so
  // this user gets 3.
  user->SetLockSlot(config.GetNewUserLockSlot());
  config.Users()->Add(user);
  // The first argument is the grantor and the second the role. The grant is stored inside the
  // user's record, so it travels with the user.
  user->GrantRole(config.SystemUser(), config.PublicRole());
  auto* role = static_cast<TZQBRole*>(config.Roles()->GetNewObject());
  role->SetName(u"Team");
  config.Roles()->Add(role);
  EXPECT_TRUE(config.GetModified());
  const TBytes body = SavedBytes(config);
  TZQBConfig other;
  // The receiver is given the writer's character set before it loads, since the set decides the
  // width of stored text: two bytes for a character under 1, one byte under 0.
  other.SetCharacterSet(1);
  TZQBMemoryStream stream(1);
  FillStream(stream, body);
  other.Load(stream);
  // Stopping exactly at the end shows that each section was read with the right length; a field
  // skipped or read twice would leave the position elsewhere.
  EXPECT_EQ(stream.Position(), stream.Size());
  // The body holds two users, Administrator and Stored. The stored Administrator is matched with
  // the built-in one instead of being added beside it, so with System the count is 3, not 4.
  ASSERT_EQ(other.Users()->Count(), 3);
  EXPECT_EQ(other.Users()->Object(0), other.SystemUser());
  EXPECT_EQ(other.Users()->Object(1), other.AdminUser());
  auto* copy = other.Users()->GetUser(2);
  EXPECT_EQ(copy->Name(), u"Stored");
  EXPECT_TRUE(copy->HasBeenGrantedRole(other.PublicRole()));
  EXPECT_EQ(other.Roles()->Count(), 3);
  // Three users and three roles; loading has to keep this joined list in step with both.
  EXPECT_EQ(other.Authorizations()->Count(), 6);
  EXPECT_EQ(other.LastID(), config.LastID());
  EXPECT_EQ(SavedBytes(other), body);
  // Merge-load into the same configuration keeps the objects.
  TZQBMemoryStream again(1);
  FillStream(again, body);
  config.Load(again);
  // Comparing pointers, not names, shows that the objects were updated in place, so pointers held
  // elsewhere stay valid over a reload.
  EXPECT_EQ(config.Users()->GetUser(2), user);
  EXPECT_EQ(config.Roles()->GetRole(2), role);
}

// An older body has fewer section counts, and Load must read just those its version has. Version
// 10200 has six: TextFilters, WordGenerators, Users, Roles, Databases and Jobs. 19900 adds
// Migrators, 20300 shows Stores as well, and 20400 adds Modules, which makes nine. 20600 is newer
// than the engine and must be refused with code 100.
TEST(ConfigTest, VersionGatesOfTheBody) {
  struct TCase {
    int64_t Version;
    int Sections;  // counts after LastID
    int32_t Code;
  } cases[] = {{10200, 6, 0}, {19900, 7, 0}, {20300, 8, 0}, {20400, 9, 0}, {20600, 0, 100}};
  for (const TCase& c : cases) {
    TRecord body;
    // The 9 differs from the 34 of a new configuration, so the checks below can tell whether
    // LastID was taken from the body.
    body.I64(c.Version).I32(9);
    for (int i = 0; i < c.Sections; ++i) body.I32(0);
    TZQBConfig config;
    config.SetCharacterSet(1);
    TZQBMemoryStream stream(1);
    FillStream(stream, body.Bytes());
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { config.Load(stream); }, &message), c.Code) << c.Version;
    // The version is taken over even when the load is refused, since it is read first and then
    // judged.
    EXPECT_EQ(config.Version(), c.Version);
    if (c.Code == 0) {
      EXPECT_EQ(stream.Position(), stream.Size()) << c.Version;
      EXPECT_EQ(config.LastID(), 9);
    } else {
      // The configuration has no name here, which is why two blanks stand before the bracket.
      EXPECT_EQ(message,
                u"There is an error in the metadata for the configuration  (The object has been "
                u"updated by a newer version of the engine)");
      // LastID keeps its initial 34, so the refusal comes before anything after the version is
      // taken over.
      EXPECT_EQ(config.LastID(), 34);
    }
  }
}

TEST(ConfigTest, NextIDSkipsLiveIDsAfterTheLastOne) {
  TZQBConfig config;
  TRecord body;
  // LastID is the largest 32-bit signed value, so the next ID cannot be found by adding one and
  // the search has to begin again from the low numbers.
  body.I64(20500).I32(2147483647);
  // Nine zero counts make a complete body of the current form. With no users stored, the load
  // drops the Administrator user, and that is what frees IDs 7 and 8.
  for (int i = 0; i < 9; ++i) body.I32(0);
  TZQBMemoryStream stream(1);
  FillStream(stream, body.Bytes());
  config.Load(stream);
  // 1 is the configuration, 2 unused, 3 to 6 the built-ins; 7 and 8 were the
  // Administrator user and its role grant, which the body does not hold;
  // 9 to 34 are the built-in database entries and their grants.
  EXPECT_EQ(config.GetNextID(), 2);
  // After 2 comes a run of live IDs, 3 to 6, which must be passed over; giving one out twice would
  // make references by ID ambiguous.
  EXPECT_EQ(config.GetNextID(), 7);
  // LastID is part of the saved body, so handing out an ID counts as a change.
  EXPECT_TRUE(config.GetModified());
}

// U2 takes slot 2, which the Administrator user already holds, and U4 takes 4. The slots in use
// are then 1, 2, 2 and 4; the duplicate does no harm to the search, which returns the gap at 3,
// not 5.
TEST(ConfigTest, UserLockSlots) {
  TZQBConfig config;
  for (int32_t slot : {2, 4}) {
    auto* user = static_cast<TZQBUser*>(config.Users()->GetNewObject());
    // Builds the names U2 and U4 by adding the slot to the character 0, which works for single
    // digits.
    user->SetName(u"U" + std::u16string(1, char16_t(u'0' + slot)));
    user->SetLockSlot(slot);
    config.Users()->Add(user);
  }
  EXPECT_EQ(config.GetNewUserLockSlot(), 3);
}

// The transaction lock is the one byte at 4096, and read and write share the 4096 bytes from 4097
// to 8192. Shared and exclusive locks do not apply to the configuration itself, so they give
// offset 0 and index -1.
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
  // The text is built from the object's type name, its own name and the kind of access, so the
  // name has to be set first.
  EXPECT_EQ(ErrorCodeOf([&] { config.LockError(ltWrite); }, &message), 300);
  EXPECT_EQ(message, u"Cannot lock the configuration ZQBConfig for write access");
}

namespace {

// A stored body holding the user Ann (granted Public and Team) and the role
// Team, in the form of Version: the Attributes and PasswordChanged fields
// from 2.04, Migrators after 1.02, Stores from 2.00, Modules from 2.04.
TBytes StoredBody(int64_t Version, const std::u16string& Hash, int32_t PublicID,
                  const std::u16string& Attributes, int64_t Changed) {
  TRecord body;
  // LastID 20 lies above the IDs 10 to 13 used below, so a new object cannot collide with a stored
  // one.
  body.I64(Version).I32(20);
  body.I32(0).I32(0);                // TextFilters, WordGenerators
  // This gate is strict where the others include their version: a 10200 body itself has no
  // Migrators count.
  if (Version > 10200) body.I32(0);  // Migrators
  body.I32(1);                       // Users
  body.I32(10).Str(u"Ann").Str(u"Clerk").Bool(false).Bool(false);
  // The field sits between the flags and the password hash. Written at the wrong version or place,
  // it would shift all that follows.
  if (Version >= 20400) body.Str(Attributes);
  body.Str(Hash);
  if (Version >= 20400) body.I64(Changed);
  // The 2 is the lock slot that the test expects back from LockSlot().
  body.Bool(false).I32(2).I32(4096);
  body.I32(2);  // granted roles
  // A grant has its own ID, two flags, the ID of the role and the grantor's name. As the role is
  // named by ID, the caller passes in the ID of the built-in Public role.
  body.I32(11).Bool(false).Bool(false).I32(PublicID).Str(u"System");
  // Points to role 13, which is stored further down in the Roles section, so the link can be made
  // only after the roles have been read.
  body.I32(12).Bool(false).Bool(false).I32(13).Str(u"System");
  body.I32(1);  // Roles
  body.I32(13).Str(u"Team").Str(u"Team role").Bool(false).Bool(false);
  if (Version >= 20400) body.Str(u"");
  body.I32(0).I32(0);                 // Databases, Jobs
  if (Version >= 20000) body.I32(0);  // Stores
  if (Version >= 20400) body.I32(0);  // Modules
  return body.Bytes();
}

}  // namespace

TEST(ConfigTest, StoredBodyAtEachVersionLoadsAndSavesInTheCurrentForm) {
  SetUserPasswordHashIterations(1000);
  const std::u16string hash = HashUserPassword(u"Ann's secret");
  // The versions stand on both sides of each gate: 10200 and 19900 for Migrators, 19900 and 20000
  // for Stores, 20300 and 20400 for Attributes, PasswordChanged and Modules.
  for (int64_t version : {int64_t(10200), int64_t(19900), int64_t(20000), int64_t(20300),
                          int64_t(20400), int64_t(20500)}) {
    TZQBConfig config;
    config.SetCharacterSet(1);
    // Read before the load, from the role that the constructor made, because the stored grant must
    // point to the ID this configuration uses.
    const int32_t publicID = config.PublicRole()->ID();
    TZQBMemoryStream stream(1);
    FillStream(stream, StoredBody(version, hash, publicID, u"a=1", 987654321));
    config.Load(stream);
    EXPECT_EQ(stream.Position(), stream.Size()) << version;
    EXPECT_EQ(config.LastID(), 20);
    EXPECT_FALSE(config.GetModified());
    // System and Ann. The body does not hold the Administrator user, so the load removes it and
    // Ann moves up to index 1, while Team follows the two built-in roles at index 2.
    ASSERT_EQ(config.Users()->Count(), 2) << version;
    TZQBUser* ann = config.Users()->GetUser(1);
    TZQBRole* team = config.Roles()->GetRole(2);
    EXPECT_EQ(ann->Name(), u"Ann");
    EXPECT_EQ(ann->Description(), u"Clerk");
    // Bodies before 20400 lack both fields, so the user must end up with empty attributes and a
    // change time of 0.
    EXPECT_EQ(ann->Attributes(), version >= 20400 ? u"a=1" : u"");
    EXPECT_EQ(ann->PasswordChanged(), version >= 20400 ? 987654321 : 0);
    EXPECT_EQ(ann->LockSlot(), 2);
    EXPECT_EQ(team->Name(), u"Team");
    EXPECT_TRUE(ann->HasBeenGrantedRole(team));
    EXPECT_TRUE(ann->HasBeenGrantedRole(config.PublicRole()));
    // The login works only if the hash came through whole, whatever fields stood around it.
    EXPECT_TRUE(ann->Login(u"Ann's secret"));
    EXPECT_EQ(config.Authorizations()->Count(), 5);
    // Saved as loaded, without the owner setting the version first: the
    // body still says the current version, since it has the current form,
    // and so reads back into a new configuration.
    const TBytes unset = SavedBytes(config);
    // Load had set the version to that of the body, for example 10200; the save is what moves it
    // on to the current one.
    EXPECT_EQ(config.Version(), ZQBCurrentConfigVersion) << version;
    TZQBConfig again;
    again.SetCharacterSet(1);
    TZQBMemoryStream reread(1);
    FillStream(reread, unset);
    again.Load(reread);
    EXPECT_EQ(SavedBytes(again), unset) << version;
    // The owner writes the current version: every field, hash unchanged.
    config.SetVersion(ZQBCurrentConfigVersion);
    // The expected body has the current form with defaults in the fields an old body lacked, so an
    // upgrade may add fields but must not change IDs, grants or the hash.
    EXPECT_EQ(SavedBytes(config),
              StoredBody(ZQBCurrentConfigVersion, hash, publicID, version >= 20400 ? u"a=1" : u"",
                         version >= 20400 ? 987654321 : 0))
        << version;
  }
}

// Follows one configuration while another changes the stored body: Stays must survive as the same
// object, Goes must disappear and Comes must be created.
TEST(ConfigTest, MergeLoadOfAChangedBodyKeepsTheSurvivingObjects) {
  SetUserPasswordHashIterations(1000);
  TZQBConfig config;
  config.SetCharacterSet(1);
  config.SetVersion(ZQBCurrentConfigVersion);
  // The lock slot is chosen before Add. Stays gets 3 and Goes 4; once the other configuration has
  // removed Goes, Comes takes the freed slot 4.
  auto addUser = [&](TZQBConfig& Config, const std::u16string& Name) {
    auto* user = static_cast<TZQBUser*>(Config.Users()->GetNewObject());
    user->SetName(Name);
    user->SetLockSlot(Config.GetNewUserLockSlot());
    user->SetPassword(Name + u"-pw");
    Config.Users()->Add(user);
    return user;
  };
  TZQBUser* stays = addUser(config, u"Stays");
  addUser(config, u"Goes");
  const TBytes before = SavedBytes(config);
  // Another process loads the same body, drops one user and adds another.
  TZQBConfig other;
  other.SetCharacterSet(1);
  TZQBMemoryStream stream(1);
  FillStream(stream, before);
  other.Load(stream);
  TZQBConfigObject* dropped = other.Users()->FindByName(u"Goes", true);
  // Remove takes the user off the list without destroying it, so the caller deletes it afterwards.
  other.Users()->Remove(dropped);
  delete dropped;
  addUser(other, u"Comes");
  other.Users()->FindByName(u"Stays", true)->SetDescription(u"changed elsewhere");
  other.SetVersion(ZQBCurrentConfigVersion);
  const TBytes after = SavedBytes(other);

  std::vector<std::u16string> removed;
  // The handler copies the name while the object still exists; a kept pointer would be of no use
  // once the load has dropped the user.
  config.OnObjectRemoved = [&](TZQBConfigObject* Object) { removed.push_back(Object->Name()); };
  TZQBMemoryStream changed(1);
  FillStream(changed, after);
  config.Load(changed);
  ASSERT_EQ(config.Users()->Count(), 4);
  EXPECT_EQ(config.Users()->GetUser(0), config.SystemUser());
  EXPECT_EQ(config.Users()->GetUser(1), config.AdminUser());
  EXPECT_EQ(config.Users()->GetUser(2), stays);
  EXPECT_EQ(stays->Description(), u"changed elsewhere");
  EXPECT_EQ(config.Users()->GetUser(3)->Name(), u"Comes");
  // Exactly one report: neither the surviving users nor the added one may be announced as removed.
  EXPECT_EQ(removed, (std::vector<std::u16string>{u"Goes"}));
  // The joined list must lose the dropped user as well, or it would keep a pointer to an object
  // that is gone.
  EXPECT_EQ(config.Authorizations()->FindByName(u"Goes", false), nullptr);
  EXPECT_NE(config.Authorizations()->FindByName(u"Comes", false), nullptr);
  EXPECT_TRUE(stays->Login(u"Stays-pw"));
  EXPECT_EQ(SavedBytes(config), after);
}

TEST(ConfigTest, BuiltInObjectsAndTheirGrants) {
  TZQBConfig config;
  TZQBUser* admin = config.AdminUser();
  ASSERT_NE(admin, nullptr);
  EXPECT_EQ(admin->Name(), u"Administrator");
  EXPECT_EQ(admin->Description(), u"Administrator User");
  EXPECT_FALSE(admin->SystemObject());
  EXPECT_EQ(admin->LockSlot(), 2);
  EXPECT_TRUE(admin->HasBeenGrantedRole(config.AdminRole()));
  EXPECT_TRUE(config.IsAdministrator(admin));
  // No password is built in: without the setting it cannot log in.
  EXPECT_FALSE(admin->Login(u""));
  EXPECT_FALSE(admin->Login(u"Administrator"));
  SetUserPasswordHashIterations(1000);
  // The password goes in through the constructor as part of the initial state, so the
  // configuration still counts as unmodified.
  TZQBConfig withPassword(nullptr, u"Initial-pw");
  EXPECT_TRUE(withPassword.AdminUser()->Login(u"Initial-pw"));
  EXPECT_FALSE(withPassword.GetModified());

  TZQBDatabaseContainer* configDb = config.ConfigDatabase();
  TZQBDatabaseContainer* cacheDb = config.CacheDatabase();
  ASSERT_NE(configDb, nullptr);
  ASSERT_NE(cacheDb, nullptr);
  EXPECT_EQ(config.Databases()->Count(), 2);
  EXPECT_EQ(configDb->Name(), u"Configuration");
  EXPECT_EQ(configDb->Description(), u"Configuration Database");
  EXPECT_TRUE(configDb->SystemObject());
  EXPECT_TRUE(configDb->ReadOnly());
  EXPECT_TRUE(configDb->SessionIsolation());
  EXPECT_EQ(cacheDb->Name(), u"__Cursor__Cache");
  EXPECT_EQ(cacheDb->Description(), u"Cached Cursors Database");
  EXPECT_TRUE(cacheDb->SystemObject());
  EXPECT_FALSE(cacheDb->ReadOnly());
  EXPECT_TRUE(cacheDb->SessionIsolation());

  // Privileges by grantee, as "Select Create ...", all granted by System.
  auto grants = [](TZQBPrivilegedConfigObject* Object, TZQBAuthorization* To) {
    std::string text;
    // Joins the privilege names in list order, so the comparison below also fixes the order in
    // which they are granted.
    for (int32_t i = 0; i < Object->Privileges()->Count(); ++i) {
      TZQBPrivilege* p = Object->Privileges()->GetPrivilege(i);
      if (p->GrantedToName() != To->Name()) continue;
      EXPECT_EQ(p->GrantedByName(), u"System");
      text += (text.empty() ? "" : " ") + U8(p->GetName());
    }
    return text;
  };
  const std::string all = "Select Create Alter Drop Maintain Backup Restore";
  // The expected grants explain the IDs up to 34. The Configuration database has 7 + 1 + 1 = 9
  // grants and the cursor cache 7 + 1 + 7 = 15; with the two entries themselves that makes 26 IDs,
  // 9 to 34.
  struct TCase {
    TZQBPrivilegedConfigObject* Object;
    std::string System, Administrators, Public;
  } cases[] = {{configDb, all, "Select", "Select"},
               {cacheDb, all, "Select", all},
               {config.TemporaryStore(), "Select Create Alter Drop", "", ""}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Object->Name()));
    EXPECT_EQ(grants(c.Object, config.SystemUser()), c.System);
    EXPECT_EQ(grants(c.Object, config.AdminRole()), c.Administrators);
    EXPECT_EQ(grants(c.Object, config.PublicRole()), c.Public);
  }
  // With no handler set the call answers with an empty name instead of failing.
  EXPECT_EQ(config.DoGetInformationCollationName(5), u"");
  config.OnGetInformationCollationName = [](int32_t) { return std::u16string(u"ANSI"); };
  EXPECT_EQ(config.DoGetInformationCollationName(5), u"ANSI");
}

TEST(ConfigTest, AStoredDatabaseEntryComesBackAndTheAdministratorCanBeDropped) {
  TZQBConfig config;
  config.SetCharacterSet(1);
  auto* entry =
      static_cast<TZQBDatabaseContainer*>(config.Databases()->GetNewObject(config.AdminUser()));
  entry->SetName(u"Sales");
  entry->SetPath(u"/data/sales");
  config.Databases()->Add(entry);
  // The grants are part of the entry's record, so they are made before the body is saved and
  // counted again after the reload.
  entry->GrantDefaultPrivileges();
  const TBytes body = SavedBytes(config);
  TZQBConfig other;
  other.SetCharacterSet(1);
  TZQBMemoryStream stream(1);
  FillStream(stream, body);
  other.Load(stream);
  ASSERT_EQ(other.Databases()->Count(), 3);  // the built-ins stay in front
  EXPECT_EQ(other.Databases()->GetDatabase(0), other.ConfigDatabase());
  TZQBDatabaseContainer* copy = other.Databases()->GetDatabase(2);
  EXPECT_EQ(copy->Name(), u"Sales");
  EXPECT_EQ(copy->Path(), u"/data/sales");
  EXPECT_EQ(copy->OwnerName(), u"Administrator");
  EXPECT_EQ(copy->Privileges()->Count(), entry->Privileges()->Count());
  EXPECT_EQ(SavedBytes(other), body);
  // Dropping the Administrator user (it is no system object) hands its
  // database to the System user, and the root forgets it. The session makes
  // each catalogue available for the change.
  TZQBCatalog catalog(&other);
  // The system databases are passed over, so only Sales has a catalogue during the change. The end
  // handler takes it away again, which leaves no pointer to the local catalogue behind.
  other.OnBeginUpdateCatalog = [&](TZQBDatabaseContainer* Database) {
    if (!Database->SystemObject()) Database->SetCatalog(&catalog);
  };
  other.OnEndUpdateCatalog = [](TZQBDatabaseContainer* Database) { Database->SetCatalog(nullptr); };
  TZQBUser* admin = other.AdminUser();
  // Passes without an error because Administrator is not a system object; a system object would
  // raise code 200 here.
  admin->CheckSystemObject();
  // The order matters: dependencies are handed over while the user is still in the list, then it
  // is removed, and only then deleted. Deleting first would leave Sales and the list referring to
  // a dead object.
  admin->DropDependencies();
  other.Users()->Remove(admin);
  delete admin;
  // The root keeps its own pointer to this user, which has to be cleared on removal.
  EXPECT_EQ(other.AdminUser(), nullptr);
  EXPECT_EQ(copy->OwnerName(), u"System");
}

// Each kind counts its slots on its own, so jobs, stores and modules all start at 1 although users
// already hold 1 and 2. With jobs on 1, 2 and 4 the next one gets 3.
TEST(ConfigTest, LowestFreeLockSlotOfEveryKind) {
  TZQBConfig config;
  EXPECT_EQ(config.GetNewUserLockSlot(), 3);  // System 1, Administrator 2
  EXPECT_EQ(config.GetNewJobLockSlot(), 1);
  EXPECT_EQ(config.GetNewStoreLockSlot(), 1);
  EXPECT_EQ(config.GetNewModuleLockSlot(), 1);
  for (int32_t slot : {1, 2, 4}) {
    auto* job = static_cast<TZQBJob*>(config.Jobs()->GetNewObject());
    job->SetName(u"J" + std::u16string(1, char16_t(u'0' + slot)));
    job->SetLockSlot(slot);
    config.Jobs()->Add(job);
  }
  EXPECT_EQ(config.GetNewJobLockSlot(), 3);
}
