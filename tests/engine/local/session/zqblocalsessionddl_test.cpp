// Configuration-object DDL of the session: the nine kinds created, altered,
// renamed and dropped; owners and default grants; system objects; failures
// that leave the configuration file as it was and release every lock; users
// altering themselves; grants and revokes of roles and privileges.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/local/session/zqbconfigmgr.h"
#include "tests/engine/local/session/zqbsessionworld.h"
#include "tests/support/zqbreadfile.h"

namespace {

using namespace zqbsessiontest;

// Holds what the DDL tests share: an administrator session, a helper that creates users, and two
// probes for the state after a call. One probe reads the configuration file's bytes, the other
// checks that no update is left open; the failure tests use them to show that a refused change
// left nothing behind.
class LocalSessionDDL : public TSessionTest {
 protected:
  void SetUp() override {
    TSessionTest::SetUp();
    Admin = &AdminSession();
  }
  // Reads the whole file afresh on each call. Comparing two results shows whether anything was
  // written in between, whatever the session holds in memory.
  std::string ConfigBytes() const {
    return zqbtest::ReadFileText(Path("ZQBConfig.ZQBCfg"));
  }
  // The returned pointer is the object now registered in Admin's configuration, so the caller may
  // go on watching it but must not delete it.
  TZQBUser* CreateUser(const std::u16string& Name, const std::u16string& Password = u"pw") {
    TZQBUser* user = Admin->BeginCreateUser(Name);
    user->SetPassword(Password);
    Admin->EndCreateUser(user);
    return user;
  }
  // No update bracket is open and the transaction lock is free.
  void ExpectNoUpdate(TZQBLocalSessionManager& Session) {
    EXPECT_FALSE(Session.ConfigManager()->Updating());
    EXPECT_FALSE(Session.Config()->LockState().Contains(lsTransactionLocked));
  }

  TZQBLocalSessionManager* Admin = nullptr;
};

// Create, alter, rename and drop of one kind through the session's calls.
struct TKindCase {
  const char* What;
  // Returns the object after its End call, so the test can follow the same pointer through the
  // alteration and the rename.
  std::function<TZQBConfigObject*(TZQBLocalSessionManager&, const std::u16string&)> Create;
  // Sets the description to "altered"; the test looks for exactly that text in both sessions.
  std::function<void(TZQBLocalSessionManager&, const std::u16string&)> Alter;
  std::function<void(TZQBLocalSessionManager&, const std::u16string&, const std::u16string&)> Rename;
  std::function<void(TZQBLocalSessionManager&, const std::u16string&)> Drop;
  // Takes the configuration as an argument, because the test looks into the reader's copy as well
  // as Admin's.
  std::function<TZQBConfigObjects*(TZQBConfig&)> Collection;
};

// Builds the calls by pasting the kind into their names: User gives BeginCreateUser,
// EndCreateUser, RenameUser and so on. It fits only kinds that are altered in place and dropped by
// name alone. Databases are altered through a copy, and both databases and stores take a second
// argument on drop, so those two cases are written out.
#define ZQB_KIND_CASE(Kind, Collection_)                                                         \
  TKindCase {                                                                                    \
    #Kind,                                                                                       \
        [](TZQBLocalSessionManager& S, const std::u16string& N) -> TZQBConfigObject* {           \
          auto* o = S.BeginCreate##Kind(N);                                                      \
          S.EndCreate##Kind(o);                                                                  \
          return o;                                                                              \
        },                                                                                       \
        [](TZQBLocalSessionManager& S, const std::u16string& N) {                                \
          auto* o = S.BeginAlter##Kind(N);                                                       \
          o->SetDescription(u"altered");                                                         \
          S.EndAlter##Kind(o);                                                                   \
        },                                                                                       \
        [](TZQBLocalSessionManager& S, const std::u16string& A, const std::u16string& B) {       \
          S.Rename##Kind(A, B);                                                                  \
        },                                                                                       \
        [](TZQBLocalSessionManager& S, const std::u16string& N) { S.Drop##Kind(N); },            \
        [](TZQBConfig& C) -> TZQBConfigObjects* { return C.Collection_(); }                      \
  }

TEST_F(LocalSessionDDL, EveryKindIsCreatedAlteredRenamedAndDropped) {
  const std::vector<TKindCase> cases = {
      ZQB_KIND_CASE(User, Users),
      ZQB_KIND_CASE(Role, Roles),
      ZQB_KIND_CASE(Job, Jobs),
      ZQB_KIND_CASE(Module, Modules),
      ZQB_KIND_CASE(TextFilter, TextFilters),
      ZQB_KIND_CASE(WordGenerator, WordGenerators),
      ZQB_KIND_CASE(Migrator, Migrators),
      TKindCase{"Database",
                [](TZQBLocalSessionManager& S, const std::u16string& N) -> TZQBConfigObject* {
                  auto* o = S.BeginCreateDatabase(N);
                  S.EndCreateDatabase(o);
                  return o;
                },
                [](TZQBLocalSessionManager& S, const std::u16string& N) {
                  auto* o = S.BeginAlterDatabase(N);
                  // A database is altered through a separate container: the registered object goes
                  // in unchanged beside the copy. Assign must run before the setter, or it would
                  // overwrite the new description.
                  auto* copy = new TZQBDatabaseContainer(S.Config());
                  copy->Assign(o, true);
                  copy->SetDescription(u"altered");
                  S.EndAlterDatabase(o, copy);
                  // End takes the copy over and sets the caller's pointer to null, so the caller
                  // has nothing left to delete.
                  EXPECT_EQ(copy, nullptr);
                },
                [](TZQBLocalSessionManager& S, const std::u16string& A, const std::u16string& B) {
                  S.RenameDatabase(A, B);
                },
                [](TZQBLocalSessionManager& S, const std::u16string& N) { S.DropDatabase(N, false); },
                [](TZQBConfig& C) -> TZQBConfigObjects* { return C.Databases(); }},
      TKindCase{"Store",
                [](TZQBLocalSessionManager& S, const std::u16string& N) -> TZQBConfigObject* {
                  auto* o = S.BeginCreateStore(N);
                  S.EndCreateStore(o);
                  return o;
                },
                [](TZQBLocalSessionManager& S, const std::u16string& N) {
                  auto* o = S.BeginAlterStore(N);
                  o->SetDescription(u"altered");
                  S.EndAlterStore(o);
                },
                [](TZQBLocalSessionManager& S, const std::u16string& A, const std::u16string& B) {
                  S.RenameStore(A, B);
                },
                [](TZQBLocalSessionManager& S, const std::u16string& N) { S.DropStore(N, false); },
                [](TZQBConfig& C) -> TZQBConfigObjects* { return C.Stores(); }},
  };
  // Opened before the first x1 exists, so whatever it finds in the loop must have reached it
  // afterwards.
  TZQBLocalSessionManager& reader = AdminSession(u"Reader");
  for (const TKindCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<std::u16string> messages;
    Admin->SetOnStatusMessage([&](const std::u16string& Text) { messages.push_back(Text); });
    TZQBConfigObject* object = c.Create(*Admin, u"x1");
    ASSERT_NE(object, nullptr);
    EXPECT_NE(object->Position(), -1);
    // Copied into a string while the object is still there; the texts after the drop need the type
    // name, and the object is not touched again by then.
    const std::u16string type = object->GetTypeName();
    // One text comes from Begin and one from End, so a complete creation sends exactly two.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], u"Creating the " + type + u" x1...");
    EXPECT_EQ(messages[1], u"The " + type + u" x1 was created successfully");
    c.Alter(*Admin, u"x1");
    EXPECT_EQ(object->Description(), u"altered");
    EXPECT_EQ(messages.back(), u"The " + type + u" x1 was altered successfully");
    c.Rename(*Admin, u"x1", u"x2");
    // Read through the pointer from the creation: altering and renaming change the registered
    // object itself and do not replace it.
    EXPECT_EQ(object->Name(), u"x2");
    EXPECT_EQ(messages.back(), u"The " + type + u" x2 was renamed successfully");
    // Another session sees the change at its next read bracket.
    reader.ConfigManager()->BeginRead();
    // With false as second argument a missing name answers null, so the assertion below can report
    // it. The object found is the reader's own, and is read before the bracket closes.
    TZQBConfigObject* seen = c.Collection(*reader.Config())->FindByName(u"x2", false);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->Description(), u"altered");
    reader.ConfigManager()->EndRead();
    c.Drop(*Admin, u"x2");
    EXPECT_EQ(c.Collection(*Admin->Config())->FindByName(u"x2", false), nullptr);
    EXPECT_EQ(messages.back(), u"The " + type + u" x2 was dropped successfully");
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { c.Drop(*Admin, u"x2"); }, &message), 401);
    EXPECT_EQ(message.rfind(u"The " + type + u" x2 does not exist", 0), 0u);
    // Checked after the failed second drop, so for each kind it covers the refusal as well as the
    // successful calls before it.
    ExpectNoUpdate(*Admin);
  }
}

TEST_F(LocalSessionDDL, OwnersAndDefaultGrantsOfNewObjects) {
  TZQBUser* user = CreateUser(u"u");
  // Nobody granted Public here; creating the user did.
  EXPECT_TRUE(user->HasBeenGrantedRole(Admin->Config()->PublicRole()));
  EXPECT_NE(user->LockSlot(), 0);
  auto* database = Admin->BeginCreateDatabase(u"d");
  Admin->EndCreateDatabase(database);
  // A new database belongs to the user who created it, while a new store belongs to System, as the
  // next block shows.
  EXPECT_EQ(database->OwnerName(), u"Administrator");
  EXPECT_TRUE(database->CheckPrivilege(Admin->CurrentUser(), ZQBPrivilegeDrop));
  auto* store = Admin->BeginCreateStore(u"s");
  Admin->EndCreateStore(store);
  EXPECT_EQ(store->OwnerName(), u"System");
  EXPECT_NE(store->LockSlot(), 0);
  // The administrator may create files in the store although System owns it, so this right does
  // not come from ownership.
  EXPECT_TRUE(store->CheckPrivilege(Admin->CurrentUser(), ZQBPrivilegeCreate));
  // Renaming a store or a database changes its internal name as well.
  Admin->RenameStore(u"s", u"s2");
  EXPECT_EQ(store->InternalName(), u"s2");
  Admin->RenameDatabase(u"d", u"d2");
  EXPECT_EQ(database->InternalName(), u"d2");
}

TEST_F(LocalSessionDDL, SystemObjectsAreRefusedExceptToTheSystemUser) {
  // Each entry is a whole call kept for later, so that the loop can run it inside ErrorCodeOf
  // under its own trace. The last three show that renames and grants are refused as well as drops.
  const std::vector<std::pair<const char*, std::function<void()>>> drops = {
      {"System", [&] { Admin->DropUser(u"System"); }},
      {"Administrators", [&] { Admin->DropRole(u"Administrators"); }},
      {"Public", [&] { Admin->DropRole(u"Public"); }},
      {"Configuration", [&] { Admin->DropDatabase(u"Configuration", true); }},
      {"cursor cache", [&] { Admin->DropDatabase(u"__Cursor__Cache", true); }},
      {"temporary store", [&] { Admin->DropStore(u"__Temp_Files", true); }},
      {"Default word generator", [&] { Admin->DropWordGenerator(u"Default"); }},
      {"rename Public", [&] { Admin->RenameRole(u"Public", u"Everyone"); }},
      {"grant to System", [&] { Admin->GrantRole(u"System", u"Public"); }},
      {"grant on Configuration", [&] { Admin->GrantPrivilege(u"Public", u"Configuration", otDatabase, 1); }},
  };
  const std::string before = ConfigBytes();
  for (const auto& [what, drop] : drops) {
    SCOPED_TRACE(what);
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf(drop, &message), 200);
    EXPECT_NE(message.find(u"This operation cannot be performed on the system"), std::u16string::npos);
    ExpectNoUpdate(*Admin);
  }
  // One comparison after the loop is enough: a write by any of the refused calls would show here.
  EXPECT_EQ(ConfigBytes(), before);
  // The built-in Administrator user is no system object.
  CreateUser(u"spare");
  Admin->GrantRole(u"spare", u"Administrators");
  // The protection belongs to the role and not to its members: a user holding Administrators can
  // still be renamed.
  EXPECT_NO_THROW(Admin->RenameUser(u"spare", u"spare2"));
  // Internal work as the System user may drop them, but not the Default
  // word generator.
  Admin->PushCurrentUser();
  // The push before this line saves the administrator, and the pop further down brings that user
  // back. Both drops must stay between the two, or they would run with the wrong user.
  Admin->SetCurrentUser(Admin->Config()->SystemUser());
  EXPECT_NO_THROW(Admin->DropDatabase(u"__Cursor__Cache", true));
  EXPECT_EQ(ErrorCodeOf([&] { Admin->DropWordGenerator(u"Default"); }), 200);
  Admin->PopCurrentUser();
  EXPECT_TRUE(Factory.Log.Has("drop __Cursor__Cache keep"));
}

TEST_F(LocalSessionDDL, ADuplicateNameFailsInEndAndCancelLeavesTheFileAsItWas) {
  CreateUser(u"u");
  const std::string before = ConfigBytes();
  std::vector<std::u16string> messages;
  Admin->SetOnStatusMessage([&](const std::u16string& Text) { messages.push_back(Text); });
  // Begin accepts a name that is already taken, since the duplicate check is made in End.
  TZQBUser* duplicate = Admin->BeginCreateUser(u"U ");
  EXPECT_EQ(duplicate->Name(), u"U");  // trailing blanks trimmed
  std::u16string message;
  // Names are compared without regard to letter case, so U collides with u. The text gives the
  // name as the existing user spells it.
  EXPECT_EQ(ErrorCodeOf([&] { Admin->EndCreateUser(duplicate); }, &message), 400);
  EXPECT_EQ(message, u"The user u already exists in the configuration ZQBConfig");
  // Under AddressSanitizer a leak or a double free of the unregistered
  // object shows here.
  Admin->CancelCreateUser(duplicate);
  EXPECT_EQ(messages.back(), u"The creation of the user U did not complete");
  // The failed End did not finish the creation; it is the cancel that lets go of the object, and
  // after it neither the update nor the lock may remain.
  ExpectNoUpdate(*Admin);
  EXPECT_EQ(ConfigBytes(), before);
  // A role may not take a user's name either.
  TZQBRole* role = Admin->BeginCreateRole(u"u");
  // Users and roles share one set of names, so the role u is refused because of the user u.
  EXPECT_EQ(ErrorCodeOf([&] { Admin->EndCreateRole(role); }), 400);
  Admin->CancelCreateRole(role);
  // The new name is taken as well, but the answer is 200 and not 400: the check for system objects
  // comes before the one for duplicates.
  EXPECT_EQ(ErrorCodeOf([&] { Admin->RenameRole(u"Public", u"u"); }), 200);
  CreateUser(u"v");
  // A rename is a single call without Begin and End, so it has to clean up after its own failure;
  // no cancel follows.
  EXPECT_EQ(ErrorCodeOf([&] { Admin->RenameUser(u"v", u"u"); }), 400);
  ExpectNoUpdate(*Admin);
}

TEST_F(LocalSessionDDL, AFailingBeginClosesTheUpdateAndHoldsNoLock) {
  // Makes each of the following calls fail at its first status message, at a point where the
  // update may already be open.
  Admin->SetOnStatusMessage([](const std::u16string&) { throw EZQBException(9001, u"refused"); });
  const std::string before = ConfigBytes();
  // A Begin that throws returns no object, so the caller has nothing to cancel with. Begin itself
  // must close the update and release the lock.
  EXPECT_EQ(ErrorCodeOf([&] { Admin->BeginCreateUser(u"u"); }), 9001);
  ExpectNoUpdate(*Admin);
  EXPECT_EQ(ErrorCodeOf([&] { Admin->BeginCreateDatabase(u"d"); }), 9001);
  ExpectNoUpdate(*Admin);
  EXPECT_EQ(ErrorCodeOf([&] { Admin->BeginAlterUser(u"Administrator"); }), 9001);
  ExpectNoUpdate(*Admin);
  // Public is a system role, yet the code is 9001 and not 200: the opening message goes out before
  // that check.
  EXPECT_EQ(ErrorCodeOf([&] { Admin->DropRole(u"Public"); }), 9001);
  ExpectNoUpdate(*Admin);
  EXPECT_EQ(ConfigBytes(), before);
  // Another session changes the configuration at once.
  TZQBLocalSessionManager& other = AdminSession(u"Other");
  // Needs the transaction lock for itself, so it would fail if one of the refused calls had kept
  // it.
  TZQBRole* role = other.BeginCreateRole(u"r");
  other.EndCreateRole(role);
  EXPECT_NE(ConfigBytes(), before);
}

TEST_F(LocalSessionDDL, UsersAlterThemselvesButNoOneElse) {
  CreateUser(u"u");
  CreateUser(u"w");
  TZQBLocalSessionManager& self = OpenSession(u"Self");
  self.Login(u"u", u"pw");
  // The user is found in another letter case: U is the logged-in u, so the session may alter it
  // without administrator rights.
  TZQBUser* me = self.BeginAlterUser(u"U");
  me->SetPassword(u"new");
  EXPECT_NO_THROW(self.EndAlterUser(me));
  EXPECT_TRUE(self.LoggedIn());
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { self.BeginAlterUser(u"w"); }, &message), 502);
  EXPECT_EQ(message, u"Administrator privileges are required to perform this operation (ALTER USER w)");
  // The exception for one's own account covers altering only; renaming or dropping it still needs
  // an administrator.
  EXPECT_EQ(ErrorCodeOf([&] { self.RenameUser(u"u", u"u2"); }), 502);
  EXPECT_EQ(ErrorCodeOf([&] { self.DropUser(u"u"); }), 502);
  ExpectNoUpdate(self);
  // The administrator's session cannot take u while u is logged in.
  EXPECT_EQ(ErrorCodeOf([&] { Admin->BeginAlterUser(u"u"); }), 300);
  ExpectNoUpdate(*Admin);
  EXPECT_EQ(ErrorCodeOf([&] { Admin->DropUser(u"u"); }), 300);
  EXPECT_NE(Admin->Config()->Users()->FindByName(u"u", false), nullptr);
  self.Logout();
  // The new password holds for the next login.
  EXPECT_EQ(ErrorCodeOf([&] { self.Login(u"u", u"pw"); }), 501);
  EXPECT_NO_THROW(self.Login(u"u", u"new"));
}

TEST_F(LocalSessionDDL, GrantsAndRevokesOfRolesAndPrivileges) {
  TZQBUser* user = CreateUser(u"u");
  auto* database = Admin->BeginCreateDatabase(u"d");
  Admin->EndCreateDatabase(database);
  auto* store = Admin->BeginCreateStore(u"s");
  Admin->EndCreateStore(store);
  std::vector<std::u16string> messages;
  Admin->SetOnStatusMessage([&](const std::u16string& Text) { messages.push_back(Text); });

  // The starting point for the grant: membership in Public does not already bring Insert on a new
  // database. Without this check the next result would prove nothing.
  EXPECT_FALSE(database->CheckPrivilege(user, ZQBPrivilegeInsert));
  Admin->GrantPrivilege(u"u", u"d", otDatabase, ZQBPrivilegeInsert);
  EXPECT_TRUE(database->CheckPrivilege(user, ZQBPrivilegeInsert));
  EXPECT_EQ(messages.back(), u"The privilege Insert was granted successfully on the database d");
  Admin->RevokePrivilege(u"u", u"d", otDatabase, ZQBPrivilegeInsert);
  EXPECT_FALSE(database->CheckPrivilege(user, ZQBPrivilegeInsert));

  // All includes Create on a store, and revoking All takes it away again.
  Admin->GrantPrivilege(u"u", u"s", otStore, ZQBPrivilegeAll);
  EXPECT_TRUE(store->CheckPrivilege(user, ZQBPrivilegeCreate));
  Admin->RevokePrivilege(u"u", u"s", otStore, ZQBPrivilegeAll);
  EXPECT_FALSE(store->CheckPrivilege(user, ZQBPrivilegeCreate));
  EXPECT_EQ(messages.back(), u"The privilege All was revoked successfully on the store s");

  EXPECT_FALSE(Admin->IsAdministrator(user));
  Admin->GrantRole(u"u", u"Administrators");
  EXPECT_TRUE(Admin->IsAdministrator(user));
  EXPECT_EQ(messages.back(), u"The role Administrators was granted successfully on the user u");
  Admin->RevokeRole(u"u", u"Administrators");
  // The role alone decides: once it is revoked, the same user object no longer counts as an
  // administrator.
  EXPECT_FALSE(Admin->IsAdministrator(user));
  // A missing grantee or object is 401 and sends no status message.
  messages.clear();
  EXPECT_EQ(ErrorCodeOf([&] { Admin->GrantRole(u"nobody", u"Public"); }), 401);
  // The user u exists but the store does not, so the lookup of the object fails too, not just that
  // of the grantee.
  EXPECT_EQ(ErrorCodeOf([&] { Admin->GrantPrivilege(u"u", u"nothing", otStore, 0); }), 401);
  EXPECT_TRUE(messages.empty());
  ExpectNoUpdate(*Admin);
}

TEST_F(LocalSessionDDL, DatabaseDropsAndAlterationsReachTheirManagers) {
  auto* database = Admin->BeginCreateDatabase(u"d");
  Admin->EndCreateDatabase(database);
  Admin->DropDatabase(u"d", true);
  EXPECT_TRUE(Factory.Log.Has("drop d keep"));
  // The variable is pointed at a new database because the object behind it has just been dropped.
  database = Admin->BeginCreateDatabase(u"e");
  Admin->EndCreateDatabase(database);
  // A database with files: switching its catalogue encryption rewrites the
  // catalogue in the manager's update bracket with the database exclusive.
  auto& manager = TDoubleFactory::Db(*Admin->GetDatabaseManager(database));
  // Makes the double behave as a database that has files, so that the alteration has to go through
  // the manager.
  manager.Exists = true;
  // Cleared so that the exact list below holds only the calls made by the alteration.
  Factory.Log.Calls.clear();
  auto* existing = Admin->BeginAlterDatabase(u"e");
  auto* copy = new TZQBDatabaseContainer(Admin->Config());
  copy->Assign(existing, true);
  copy->SetEncryptedCatalog(true);
  Admin->EndAlterDatabase(existing, copy);
  EXPECT_TRUE(existing->EncryptedCatalog());
  // Order matters here: the catalogue is rewritten inside the update bracket, and the bracket ends
  // before the database is closed.
  EXPECT_EQ(Factory.Log.Calls,
            (std::vector<std::string>{"open e 2", "begin update e", "reinitialize e",
                                      "end update e", "close e"}));
  // The alteration lets go of the manager, which is why the next part asks for one again and sets
  // Exists anew.
  EXPECT_EQ(existing->ManagerHandle(), 0);
  // An exclusive open that fails leaves the configuration unchanged.
  auto& again = TDoubleFactory::Db(*Admin->GetDatabaseManager(existing));
  again.Exists = true;
  Factory.Log.FailDatabaseOpen = true;
  existing = Admin->BeginAlterDatabase(u"e");
  copy = new TZQBDatabaseContainer(Admin->Config());
  copy->Assign(existing, true);
  copy->SetDescription(u"never");
  EXPECT_EQ(ErrorCodeOf([&] { Admin->EndAlterDatabase(existing, copy); }), 300);
  // After a failed End the copy is still the caller's. Cancel takes it over and sets the pointer
  // to null, as a successful End does.
  Admin->CancelAlterDatabase(existing, copy);
  EXPECT_EQ(copy, nullptr);
  Factory.Log.FailDatabaseOpen = false;
  // Looked up again by name, so the check reads the registered object; its description stayed
  // empty and never became "never".
  EXPECT_EQ(static_cast<TZQBDatabaseContainer*>(Admin->Config()->Databases()->FindByName(u"e", true))
                ->Description(),
            u"");
  ExpectNoUpdate(*Admin);
}

}  // namespace

namespace {

using namespace zqbsessiontest;

class LocalSessionRenames : public TSessionTest {};

TEST_F(LocalSessionRenames, RenamesReachTheObjectsThatReferToTheRenamedOne) {
  TZQBLocalSessionManager& admin = AdminSession();
  // A job's stored definition carries the job's name.
  TZQBJob* job = admin.BeginCreateJob(u"j");
  job->Definition()->SetExpression(u"JOB \"j\" BEGIN END");
  admin.EndCreateJob(job);
  admin.RenameJob(u"j", u"k");
  // The closing quote and the blank are part of the prefix, so a longer name that merely starts
  // with k would not pass.
  EXPECT_EQ(job->Definition()->Expression().rfind(u"JOB \"k\" ", 0), 0u);
  // A database owned by a renamed user names its new owner.
  TZQBUser* user = admin.BeginCreateUser(u"owner");
  user->SetPassword(u"pw");
  admin.EndCreateUser(user);
  admin.GrantRole(u"owner", u"Administrators");
  TZQBLocalSessionManager& owner = OpenSession(u"Owner");
  owner.Login(u"owner", u"pw");
  auto* database = owner.BeginCreateDatabase(u"d");
  owner.EndCreateDatabase(database);
  // The rename below needs this logout, because a user who is logged in is held and cannot be
  // taken by another session.
  owner.Logout();
  // An empty read bracket is enough to bring in the changes of the other session. Without it the
  // admin's configuration would not yet know d, and the lookup would fail.
  admin.ConfigManager()->BeginRead();
  admin.ConfigManager()->EndRead();
  auto* seen = static_cast<TZQBDatabaseContainer*>(admin.Config()->Databases()->FindByName(u"d", true));
  EXPECT_EQ(seen->OwnerName(), u"owner");
  admin.RenameUser(u"owner", u"boss");
  // Read through the pointer found before the rename: the database already in memory gets the new
  // owner name, with no second lookup.
  EXPECT_EQ(seen->OwnerName(), u"boss");
  // A store dropped with its contents kept.
  admin.EndCreateStore(admin.BeginCreateStore(u"s"));
  admin.DropStore(u"s", true);
  EXPECT_TRUE(Factory.Log.Has("drop store keep"));
}

TEST_F(LocalSessionRenames, AMovedDatabaseTakesItsNewPlaceThroughASecondManager) {
  TZQBLocalSessionManager& admin = AdminSession();
  auto* database = admin.BeginCreateDatabase(u"d");
  database->SetPath(u"/old/place");
  admin.EndCreateDatabase(database);
  // Only a database that exists has files to carry over, so the double must say it does before the
  // path changes.
  TDoubleFactory::Db(*admin.GetDatabaseManager(database)).Exists = true;
  Factory.Log.Calls.clear();
  auto* existing = admin.BeginAlterDatabase(u"d");
  auto* copy = new TZQBDatabaseContainer(admin.Config());
  copy->Assign(existing, true);
  copy->SetName(u"d");
  copy->SetPath(u"/new/place");
  admin.EndAlterDatabase(existing, copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(existing->Path(), u"/new/place");
  // There are two opens and two closes, one pair for each manager. The second manager creates its
  // database information and opens before the update bracket starts, and the first close comes
  // after the bracket ends, so both are open while the catalogue is rewritten.
  EXPECT_EQ(Factory.Log.Calls,
            (std::vector<std::string>{"open d 2", "create d info", "open d 2", "begin update d",
                                      "reinitialize d", "end update d", "close d", "close d"}));
  // Neither manager stays attached to the altered database; its handle is back to 0.
  EXPECT_EQ(existing->ManagerHandle(), 0);
}

}  // namespace
