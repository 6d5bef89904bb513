// Users and roles: passwords (hashed, verified in constant time, never in the
// clear), login, name rules across users and roles, granted roles, drops and
// renames, the record forms and the SQL texts.
#include "engine/catalog/zqbusers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/zqbconfig.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"

namespace zqbusers_test {

using namespace zqbcatalogtest;

namespace {

// New hashes use few iterations here; stored hashes carry their own count.
constexpr int32_t TestHashIterations = 1000;

struct TFixture {
  TFixture() {
    // The round count is one setting for the whole process, not part of a configuration. Config is
    // a member and is already built when this body runs, so the low count applies to the hashes
    // computed from here on.
    SetUserPasswordHashIterations(TestHashIterations);
    Config.SetCharacterSet(1);
    Config.SetVersion(ZQBCurrentConfigVersion);
  }
  // A user as CREATE USER makes it; Password empty leaves it unset.
  TZQBUser* NewUser(const std::u16string& Name, const std::u16string& Password = u"") {
    // Until Add succeeds the new user belongs to this method, which is why the catch block deletes
    // it. The grant stands outside the try: by then the collection has the user, and deleting it
    // here would free it twice.
    auto* user = static_cast<TZQBUser*>(Config.Users()->GetNewObject());
    try {
      user->SetName(Name);
      // The slot is taken before Add. When the collection is full this yields 0 without raising,
      // and Add then refuses the user.
      user->SetLockSlot(Config.GetNewUserLockSlot());
      // SetPassword raises an error for an empty password, so a user without one must skip the
      // call.
      if (!Password.empty()) user->SetPassword(Password);
      Config.Users()->Add(user);
    } catch (...) {
      delete user;
      throw;
    }
    // Each user made here has the Public role at index 0 of its roles, so a role granted by a test
    // itself is found from index 1 on.
    user->GrantRole(Config.SystemUser(), Config.PublicRole());
    return user;
  }
  TZQBRole* NewRole(const std::u16string& Name) {
    auto* role = static_cast<TZQBRole*>(Config.Roles()->GetNewObject());
    role->SetName(Name);
    try {
      // Add refuses a name that is invalid or already taken. The role is then still outside the
      // collection and has to be deleted here.
      Config.Roles()->Add(role);
    } catch (...) {
      delete role;
      throw;
    }
    return role;
  }
  // The drop order of the engine's DROP statements.
  void Drop(TZQBConfigObjects* Collection, TZQBAuthorization* Object) {
    // The order matters. A system object is refused before anything changes, DropDependencies
    // releases what can be released, and CheckDependencies raises if references remain. Only after
    // that is the object removed. Remove does not free it, so the delete follows; after a refusal
    // the object is still valid and in place.
    Object->CheckSystemObject();
    Object->DropDependencies();
    Object->CheckDependencies(u"dropped");
    Collection->Remove(Object);
    delete Object;
  }
  TZQBConfig Config;
};

}  // namespace

TEST(UserPasswordTest, StoredFieldIsASaltedHashVerifiedWithTrailingBlanksIgnored) {
  // Only these first checks use the production round count. The test lowers it again afterwards,
  // because each hash at that count is slow.
  SetUserPasswordHashIterations(ZQBPasswordHashIterations);
  const std::u16string slow = HashUserPassword(u"Secret1");
  EXPECT_EQ(slow.substr(0, 22), u"$pbkdf2-sha256$600000$");
  // The parts add up to 91 characters: the prefix of 22, a salt of 24, one '$', and 44 characters
  // of base64 for the 32 bytes of the SHA-256 result.
  EXPECT_EQ(slow.size(), 22u + 24 + 1 + 44);
  SetUserPasswordHashIterations(TestHashIterations);
  const std::u16string hash = HashUserPassword(u"Secret1");
  EXPECT_TRUE(IsHashedUserPassword(hash));
  EXPECT_EQ(hash.find(u"Secret1"), std::u16string::npos);
  // The prefix is now 20 characters long, since 1000 has two digits fewer than 600000. The hash
  // text carries its own round count, so older hashes can still be verified after the setting
  // changes.
  EXPECT_EQ(hash.substr(0, 20), u"$pbkdf2-sha256$1000$");
  EXPECT_NE(HashUserPassword(u"Secret1"), hash);  // a fresh salt each time
  EXPECT_TRUE(VerifyUserPassword(hash, u"Secret1"));
  EXPECT_TRUE(VerifyUserPassword(hash, u"Secret1   "));
  EXPECT_FALSE(VerifyUserPassword(hash, u"secret1"));
  EXPECT_FALSE(VerifyUserPassword(hash, u""));
  // Damaged hashes never verify.
  for (const std::u16string& bad : {std::u16string(u"$pbkdf2-sha256$x$AAAA$BBBB"),
                                    std::u16string(u"$pbkdf2-sha256$1$$"),
                                    hash.substr(0, hash.size() - 4)})
    EXPECT_FALSE(VerifyUserPassword(bad, u"Secret1")) << U8(bad);
  // A password stored in the clear by an older engine is still accepted.
  EXPECT_TRUE(VerifyUserPassword(u"Plain  ", u"Plain"));
  // Trailing blanks are ignored on the stored side too, as the line above shows, but case counts
  // for clear text just as it does for hashes.
  EXPECT_FALSE(VerifyUserPassword(u"Plain", u"plain"));
}

// The first verification of a hash this process made is answered without a
// second derivation, once; a wrong password there is refused and the next
// verification derives again.
TEST(UserPasswordTest, AFreshHashIsVerifiedOnceWithoutASecondDerivation) {
  SetUserPasswordHashIterations(TestHashIterations);
  // In the first row the hash has just been made, so try one costs 0 derivations and uses up the
  // remembered entry; tries two and three cost 1 each. In the third row the wrong password costs 1
  // and uses up the entry as well, so the right password after it also costs 1.
  struct TCase {
    std::vector<std::u16string> Tries;  // verified in turn against one fresh hash
    std::vector<bool> Verified;
    std::vector<int64_t> Derivations;  // for each try
  } cases[] = {
      {{u"Secret1", u"Secret1", u"Secret1"}, {true, true, true}, {0, 1, 1}},
      {{u"Secret1  ", u"Secret1"}, {true, true}, {0, 1}},
      {{u"secret1", u"Secret1", u"Secret1"}, {false, true, true}, {1, 1, 1}},
  };
  for (const TCase& c : cases) {
    const std::u16string hash = HashUserPassword(u"Secret1");
    for (size_t i = 0; i < c.Tries.size(); ++i) {
      // The counter is read after the hash was made and again for each try, so the derivation that
      // made the hash is not counted.
      const int64_t before = UserPasswordDerivations();
      EXPECT_EQ(VerifyUserPassword(hash, c.Tries[i]), c.Verified[i]) << U8(c.Tries[i]) << " try " << i;
      EXPECT_EQ(UserPasswordDerivations() - before, c.Derivations[i]) << U8(c.Tries[i]) << " try " << i;
    }
  }
  // Another hash of the same password is not answered by the first's entry.
  const std::u16string first = HashUserPassword(u"Other2");
  const std::u16string second = HashUserPassword(u"Other2");
  const int64_t before = UserPasswordDerivations();
  // The newer hash is verified first and the older one after it. A total of 0 shows that both
  // entries were kept side by side and that using one leaves the other.
  EXPECT_TRUE(VerifyUserPassword(second, u"Other2"));
  EXPECT_TRUE(VerifyUserPassword(first, u"Other2"));
  EXPECT_EQ(UserPasswordDerivations() - before, 0);
}

TEST(UserTest, PasswordLoginAndPasswordChanged) {
  TFixture f;
  TZQBUser* user = f.NewUser(u"Alice", u"Wonder land");
  EXPECT_TRUE(IsHashedUserPassword(user->Password()));
  const int64_t changed = user->PasswordChanged();
  EXPECT_GT(changed, 0);
  EXPECT_TRUE(user->Login(u"Wonder land  "));
  EXPECT_FALSE(user->Login(u"wonder land"));
  // The same password changes nothing.
  const std::u16string stored = user->Password();
  user->SetPassword(u"Wonder land");
  // A new hash would have a fresh salt and so a different text. Equal text therefore proves that
  // the password was recognised and not hashed again.
  EXPECT_EQ(user->Password(), stored);
  EXPECT_EQ(user->PasswordChanged(), changed);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { user->SetPassword(u""); }, &message), 100);
  EXPECT_EQ(message,
            u"There is an error in the metadata for the user Alice (The user password cannot be blank)");
  // The password is still the right one here, so the refusal comes from the disabled flag alone.
  user->SetDisabled(true);
  EXPECT_FALSE(user->Login(u"Wonder land"));
  // The System user never logs in.
  EXPECT_FALSE(f.Config.SystemUser()->Login(u""));
  // No stored byte holds the clear text.
  const TBytes bytes = SavedBytes(*user);
  const std::u16string clear = u"Wonder";
  const TBytes needle = TRecord().Str(clear).Bytes();
  // The search starts four bytes in, past what Str writes ahead of the characters. With those
  // bytes included, the needle could match only a field of exactly that length, not "Wonder"
  // inside a longer text.
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), needle.begin() + 4, needle.end()), bytes.end());
}

TEST(UserTest, LegacyClearPasswordIsHashedWhenSaved) {
  TFixture f;
  TZQBUser* user = f.NewUser(u"Old");
  TRecord record;
  record.I32(user->ID()).Str(u"Old").Str(u"").Bool(false).Bool(false).Str(u"");
  // After the attributes come the password in the clear, a change time of 0, the disabled flag,
  // lock slot 2, a session limit of 4096 and a count of 0 granted roles.
  record.Str(u"pw").I64(0).Bool(false).I32(2).I32(4096).I32(0);
  TZQBMemoryStream stream(1);
  FillStream(stream, record.Bytes());
  user->Load(stream);
  // Loading keeps the clear text as it is, and Login accepts it in that state. The hash is made by
  // the save that follows.
  EXPECT_EQ(user->Password(), u"pw");
  EXPECT_TRUE(user->Login(u"pw"));
  // Saving changes the user as well as the stream: the clear password in memory is replaced by the
  // hash that was written.
  const TBytes first = SavedBytes(*user);
  EXPECT_TRUE(IsHashedUserPassword(user->Password()));
  EXPECT_TRUE(user->Login(u"pw"));
  // Hashed once: the next save writes the same hash (a new one would carry
  // a fresh salt).
  const std::u16string hash = user->Password();
  EXPECT_EQ(SavedBytes(*user), first);
  EXPECT_EQ(user->Password(), hash);
}

TEST(UserTest, RecordFormAtEachVersion) {
  // The two versions lie on either side of 20400, from which the record also holds the attributes
  // and the time of the password change.
  for (int64_t version : {int64_t(20300), int64_t(20500)}) {
    TZQBConfig config;
    config.SetCharacterSet(1);
    config.SetVersion(version);
    // The granted role is stored by ID, so the record needs the ID that this configuration gave
    // its Public role.
    const int32_t roleID = config.PublicRole()->ID();
    TRecord record;
    record.I32(40).Str(u"Bob").Str(u"D").Bool(false).Bool(false);
    if (version >= 20400) record.Str(u"A");
    // The field already has the form of a hash, so saving has nothing to convert and can write it
    // back byte for byte.
    record.Str(u"$pbkdf2-sha256$1$AAAAAAAAAAAAAAAAAAAAAA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    if (version >= 20400) record.I64(123456789);
    record.Bool(true).I32(7).I32(10);
    // One granted role follows: its ID 41, two flags, the ID of the role, and the grantor, who is
    // stored by name.
    record.I32(1).I32(41).Bool(false).Bool(false).I32(roleID).Str(u"System");
    TZQBUser* user = static_cast<TZQBUser*>(config.Users()->GetNewObject());
    TZQBMemoryStream stream(1);
    FillStream(stream, record.Bytes());
    user->Load(stream);
    // Ending exactly at the stream's size shows that the version's fields were all read. Taking a
    // 20400 field from the 20300 record would shift everything after it.
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(user->PasswordChanged(), version >= 20400 ? 123456789 : 0);
    EXPECT_EQ(user->Attributes(), version >= 20400 ? u"A" : u"");
    EXPECT_TRUE(user->Disabled());
    EXPECT_EQ(user->LockSlot(), 7);
    EXPECT_EQ(user->MaxSessionCount(), 10);
    // Add puts the user in the collection, so the test does not delete it.
    config.Users()->Add(user);
    EXPECT_TRUE(user->HasBeenGrantedRole(config.PublicRole()));
    // Save always writes the current form.
    if (version >= 20400) {
      // The older record lacks two fields that a save writes, so its bytes could not match and are
      // not compared.
      EXPECT_EQ(SavedBytes(*user), record.Bytes());
    }
  }
}

TEST(UserTest, NamesAreUniqueAcrossUsersAndRoles) {
  TFixture f;
  f.NewUser(u"Carol");
  f.NewRole(u"Clerks");
  std::u16string message;
  // The clash is found despite the different case, and the message gives the kind and spelling of
  // the existing object, not of the one being added.
  EXPECT_EQ(ErrorCodeOf([&] { f.NewRole(u"CAROL"); }, &message), 400);
  EXPECT_EQ(message, u"The user Carol already exists");
  EXPECT_EQ(ErrorCodeOf([&] { f.NewUser(u"clerks"); }, &message), 400);
  EXPECT_EQ(message, u"The role Clerks already exists");
  // A '.' is a login-name character; '#' is not.
  TZQBUser* dotted = f.NewUser(u"j.smith");
  EXPECT_EQ(ErrorCodeOf([&] { f.NewUser(u"no#hash"); }), 406);
  // CheckRename uses the identifier rules of the collection, and refuses a
  // role's name for a user (the renamed user would take the role's grants).
  EXPECT_EQ(ErrorCodeOf([&] { f.Config.Users()->CheckRename(dotted, u"a.b"); }, &message), 406);
  EXPECT_EQ(message, u"Invalid user identifier 'a.b'");
  EXPECT_EQ(ErrorCodeOf([&] { f.Config.Users()->CheckRename(dotted, u"Clerks"); }), 400);
  TZQBConfigObject* carol = f.Config.Users()->FindByName(u"Carol", true);
  // A change of case in an object's own name is allowed, so the check must not count the object as
  // a duplicate of itself.
  EXPECT_EQ(ErrorCodeOf([&] { f.Config.Users()->CheckRename(carol, u"CAROL"); }), 0);
  TZQBConfigObject* role = f.Config.Roles()->FindByName(u"Clerks", true);
  EXPECT_EQ(ErrorCodeOf([&] { f.Config.Roles()->CheckRename(role, u"carol"); }), 400);
}

TEST(UserTest, TheUserCollectionHoldsAtMost4096Users) {
  TFixture f;
  // Two built-in users already exist, so the loop starts at 2: the values 2 to 4095 add 4094
  // users, and with the two that makes 4096.
  for (int32_t i = 2; i < ZQBMaxUserCount; ++i) f.NewUser(zqbpl::Utf8ToUtf16("U" + std::to_string(i)));
  ASSERT_EQ(f.Config.Users()->Count(), 4096);
  // 0 means that no slot is free. The call does not raise, which leaves the refusal to Add.
  EXPECT_EQ(f.Config.GetNewUserLockSlot(), 0);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { f.NewUser(u"Extra"); }, &message), 405);
  EXPECT_EQ(message, u"The maximum number of users has been reached (4096)");
  EXPECT_EQ(f.Config.Users()->Count(), 4096);
  EXPECT_EQ(ErrorCodeOf([&] { f.Config.Validate(); }), 0);
  // A full configuration is stored, loaded (new and merged) and validated
  // again, and stays full.
  const TBytes body = SavedBytes(f.Config);
  TZQBConfig loaded;
  loaded.SetCharacterSet(1);
  TZQBMemoryStream stream(1);
  FillStream(stream, body);
  EXPECT_EQ(ErrorCodeOf([&] { loaded.Load(stream); }), 0);
  ASSERT_EQ(loaded.Users()->Count(), 4096);
  EXPECT_EQ(ErrorCodeOf([&] { loaded.Validate(); }), 0);
  TZQBUser* last = f.Config.Users()->GetUser(4095);
  TZQBMemoryStream again(1);
  FillStream(again, body);
  EXPECT_EQ(ErrorCodeOf([&] { f.Config.Load(again); }), 0);
  // Loading into a configuration that already has these users updates them in place. The same
  // pointer at the last index shows that they were not deleted and made anew.
  EXPECT_EQ(f.Config.Users()->GetUser(4095), last);
  EXPECT_EQ(ErrorCodeOf([&] { f.Config.Validate(); }), 0);
  auto* extra = static_cast<TZQBUser*>(loaded.Users()->GetNewObject());
  extra->SetName(u"Extra");
  EXPECT_EQ(ErrorCodeOf([&] { loaded.Users()->Add(extra); }), 405);
  // A refused user has no position in the collection, so it still belongs to the caller and is
  // deleted here.
  EXPECT_EQ(extra->Position(), -1);
  delete extra;
  EXPECT_EQ(loaded.Users()->Count(), 4096);
}

TEST(UserRoleTest, GrantRevokeAndHasBeenGranted) {
  TFixture f;
  TZQBUser* granter = f.NewUser(u"Granter");
  TZQBUser* other = f.NewUser(u"Other");
  TZQBUser* user = f.NewUser(u"Dave");
  TZQBRole* role = f.NewRole(u"Staff");
  user->GrantRole(granter, role);
  // Granting a role the user already has does nothing and raises nothing: the count stays at 2 and
  // the first grantor is kept.
  user->GrantRole(other, role);
  ASSERT_EQ(user->UserRoles()->Count(), 2);  // Public and Staff
  auto* granted = user->UserRoles()->GetUserRole(1);
  EXPECT_EQ(granted->GetGrantedBy(), granter);
  EXPECT_EQ(granted->GetCreateSQL(false, false, false), u"GRANT \"Staff\" TO \"Dave\"");
  EXPECT_EQ(granted->GetDropSQL(false, false), u"REVOKE \"Staff\" FROM \"Dave\"");
  // The grant follows the role itself, so it is still recognised after the role's name has
  // changed.
  role->SetName(u"Crew");
  EXPECT_TRUE(user->HasBeenGrantedRole(role));
  // Adding the same role directly is refused with the long form.
  auto* again = new TZQBUserRole(&f.Config);
  // Unlike GrantRole, a direct Add reports the duplicate. The refused object is not taken over by
  // the collection, so the test has to delete it.
  again->SetRole(role);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { user->UserRoles()->Add(again); }, &message), 400);
  EXPECT_EQ(message, u"The granted role Crew already exists in the user Dave");
  delete again;
  user->RevokeRole(role);
  EXPECT_FALSE(user->HasBeenGrantedRole(role));
  // The System user counts as an administrator with no grant made here, while an ordinary user
  // becomes one through the administrator role.
  EXPECT_TRUE(f.Config.IsAdministrator(f.Config.SystemUser()));
  EXPECT_FALSE(f.Config.IsAdministrator(user));
  user->GrantRole(f.Config.SystemUser(), f.Config.AdminRole());
  EXPECT_TRUE(f.Config.IsAdministrator(user));
}

TEST(UserRoleTest, DroppingRolesAndUsers) {
  TFixture f;
  TZQBUser* granter = f.NewUser(u"Granter");
  TZQBUser* user = f.NewUser(u"Erin");
  TZQBRole* role = f.NewRole(u"Team");
  user->GrantRole(granter, role);
  std::u16string message;
  // The drop stops at the dependency check, before the role is removed or deleted, so the same
  // pointer can be used again below.
  EXPECT_EQ(ErrorCodeOf([&] { f.Drop(f.Config.Roles(), role); }, &message), 201);
  EXPECT_EQ(message, u"The role Team cannot be dropped because it is still referenced by the user Erin");
  // Dropping the grantor hands the grant to the System user.
  TZQBAuthorization* granterObject = granter;
  EXPECT_EQ(ErrorCodeOf([&] { f.Drop(f.Config.Users(), granterObject); }), 0);
  EXPECT_EQ(user->UserRoles()->GetUserRole(1)->GrantedByName(), u"System");
  // Authorizations must lose the user together with Users, or its name would still be found there
  // after the object was deleted.
  EXPECT_EQ(f.Config.Authorizations()->FindByName(u"Granter", false), nullptr);
  // Once the last user holding the role has lost it, the drop that was refused above goes through.
  user->RevokeRole(role);
  EXPECT_EQ(ErrorCodeOf([&] { f.Drop(f.Config.Roles(), role); }), 0);
  // The check for system objects comes first in Drop, so the System user is refused with its own
  // code and is left untouched.
  EXPECT_EQ(ErrorCodeOf([&] { f.Drop(f.Config.Users(), f.Config.SystemUser()); }), 200);
}

TEST(UserRoleTest, RenamingAGrantorFollowsByName) {
  TFixture f;
  TZQBUser* granter = f.NewUser(u"Frank");
  TZQBUser* user = f.NewUser(u"Gina");
  TZQBRole* role = f.NewRole(u"Ops");
  user->GrantRole(granter, role);
  // The dependents are changed while the grantor still has its old name. The grant keeps the
  // grantor's name, so without this step it would go on naming Frank.
  granter->AlterDependencies(u"Franklin");
  granter->SetName(u"Franklin");
  EXPECT_EQ(user->UserRoles()->GetUserRole(1)->GrantedByName(), u"Franklin");
}

TEST(UserTest, SQLTextNeverHoldsThePassword) {
  TFixture f;
  TZQBUser* user = f.NewUser(u"Hank");
  // This text covers three rules at once: the quote is doubled in the SQL, the line break at the
  // end is dropped, and the blank before it is kept.
  user->SetDescription(u"It's me \r\n");
  // The user has no password at all, yet the placeholder is written, so the text does not reveal
  // whether one is set.
  EXPECT_EQ(user->GetCreateSQL(false, false, false),
            u"CREATE USER \"Hank\"\r\nPASSWORD '<Password>'\r\nDESCRIPTION 'It''s me '");
  EXPECT_EQ(user->GetDropSQL(false, false), u"DROP USER \"Hank\"");
  TZQBRole* role = f.NewRole(u"Readers");
  role->SetAttributes(u"a=1");
  EXPECT_EQ(role->GetCreateSQL(false, false, false), u"CREATE ROLE \"Readers\"\r\nATTRIBUTES 'a=1'");
  EXPECT_EQ(role->GetDropSQL(false, false), u"DROP ROLE \"Readers\"");
  // Every rendering of a user, of the whole collection and the restricted
  // text too, shows the placeholder and never the stored hash or the secret.
  TZQBUser* secret = f.NewUser(u"Ivan", u"TopSecret");
  secret->SetAttributes(u"x");
  for (bool restricted : {false, true}) {
    EXPECT_EQ(secret->GetCreateSQL(false, false, restricted),
              u"CREATE USER \"Ivan\"\r\nPASSWORD '<Password>'\r\nATTRIBUTES 'x'");
    const std::u16string all = f.Config.Users()->GetCreateSQL(true, false, restricted);
    size_t lines = 0;
    for (size_t at = all.find(u"\r\nPASSWORD '<Password>'"); at != std::u16string::npos;
         at = all.find(u"\r\nPASSWORD '<Password>'", at + 1))
      ++lines;
    // The loop counts the placeholders, moving one character past each match. Their number must
    // equal that of the users, so the built-in ones are included too.
    EXPECT_EQ(lines, size_t(f.Config.Users()->Count()));
    EXPECT_EQ(all.find(u"TopSecret"), std::u16string::npos);
    EXPECT_EQ(all.find(u"pbkdf2"), std::u16string::npos);
    EXPECT_EQ(all.find(secret->Password()), std::u16string::npos);
  }
}

TEST(UserTest, AssignCopiesPasswordAndRolesButKeepsLockSlot) {
  TFixture f;
  TZQBUser* source = f.NewUser(u"Ivy");
  TZQBUser* target = f.NewUser(u"Jack");
  source->SetMaxSessionCount(3);
  target->Assign(source, true);
  // Jack is the fourth user, after the two built-in ones and Ivy, and keeps slot 4. A copied slot
  // would have been Ivy's, and two users would then share one.
  EXPECT_EQ(target->LockSlot(), 4);
  EXPECT_EQ(target->MaxSessionCount(), 3);
  EXPECT_EQ(target->UserRoles()->Count(), source->UserRoles()->Count());
}

TEST(UserTest, UserAndRoleNamesUseTheLoginNameCharacters) {
  struct TCase {
    std::u16string Name;
    // 0 stands for no error. The first two rows mark the limit on length: 40 characters are
    // accepted and 41 are refused.
    int32_t Code;
  } cases[] = {
      {std::u16string(40, u'n'), 0},
      {std::u16string(41, u'n'), 406},
      {u"j.smith", 0},
      {u"Mary Ann-(2)_x", 0},
      {u"_admin", 0},
      {u"no#hash", 406},
      {u"1st", 406},
      {u".dot", 406},
      {u"a/b", 406},
      {u"", 406},
  };
  for (const TCase& c : cases) {
    for (bool role : {false, true}) {
      // A new fixture for each run keeps the names apart. Users and roles share one set of names,
      // so a name accepted for a user would otherwise clash when tried for a role.
      TFixture f;
      std::u16string message;
      const int32_t code = ErrorCodeOf(
          [&] {
            if (role)
              f.NewRole(c.Name);
            else
              f.NewUser(c.Name);
          },
          &message);
      EXPECT_EQ(code, c.Code) << U8(c.Name) << (role ? " role" : " user");
      if (c.Code == 406) {
        EXPECT_EQ(message, std::u16string(u"Invalid ") + (role ? u"role" : u"user") +
                               u" identifier '" + c.Name + u"'");
      }
      // Both collections start with two built-in objects, so an accepted name gives 3 and a
      // refused one must leave 2.
      EXPECT_EQ((role ? static_cast<TZQBConfigObjects*>(f.Config.Roles())
                      : static_cast<TZQBConfigObjects*>(f.Config.Users()))
                    ->Count(),
                2 + (c.Code == 0 ? 1 : 0));
    }
  }
}

TEST(UserTest, NamesCompareIgnoringCaseAndTrailingBlanksPasswordsWithCase) {
  TFixture f;
  TZQBUser* user = f.NewUser(u"Kim", u"PassWord");
  struct TCase {
    std::u16string Name;
    std::u16string Password;
    // Found and LoggedIn are separate because a user can be found and still be refused. Only
    // blanks at the end are ignored: a tab there, or a blank in front, makes the password a
    // different one.
    bool Found;
    bool LoggedIn;
  } cases[] = {
      {u"Kim", u"PassWord", true, true},   {u"KIM  ", u"PassWord  ", true, true},
      {u"kim", u"password", true, false},  {u"Kim", u"PassWord\t", true, false},
      {u"Kim", u" PassWord", true, false}, {u"Kimberly", u"PassWord", false, false},
      {u"Kim", u"", true, false},
  };
  for (const TCase& c : cases) {
    // The login order of a session: find without raising, then Login.
    auto* found = static_cast<TZQBUser*>(f.Config.Users()->FindByName(c.Name, false));
    EXPECT_EQ(found == user, c.Found) << U8(c.Name);
    // The null check comes first, because an unknown name such as Kimberly gives no user on which
    // to call Login.
    EXPECT_EQ(found != nullptr && found->Login(c.Password), c.LoggedIn)
        << U8(c.Name) << " / " << U8(c.Password);
  }
}

// The built-in Administrator's default password is hashed only when it is
// first needed: a configuration that loads its stored users never hashes it,
// and one that is used as made hashes it once, with the rounds in force then.
TEST(UserTest, DefaultAdministratorPasswordIsHashedWhenFirstNeeded) {
  SetUserPasswordHashIterations(1);
  TZQBConfig config(nullptr, u"default-pw");
  config.SetVersion(ZQBCurrentConfigVersion);
  TZQBUser* admin = config.AdminUser();
  ASSERT_NE(admin, nullptr);
  EXPECT_NE(admin->PasswordChanged(), 0);
  // The count changes between construction and first reading, so the rounds in the hash show when
  // it was made: 1 would mean at construction, 7 means when read. Reading the change time above
  // did not trigger it either.
  SetUserPasswordHashIterations(7);
  const std::u16string hash = admin->Password();
  EXPECT_TRUE(IsHashedUserPassword(hash));
  // "$pbkdf2-sha256" takes up positions 0 to 13, so the round count between its two '$' signs
  // starts at 14.
  EXPECT_EQ(hash.find(u"$7$"), 14u) << "hashed at construction, not when read";
  EXPECT_TRUE(admin->Login(u"default-pw"));
  EXPECT_FALSE(admin->Login(u"other"));
  // Neither the accepted login nor the refused one may hash the password again, since a fresh salt
  // would change the text.
  EXPECT_EQ(admin->Password(), hash);

  // Loaded over: the stored hash replaces the pending default.
  TZQBConfig fresh(nullptr, u"default-pw");
  fresh.SetVersion(ZQBCurrentConfigVersion);
  TZQBUser* pending = fresh.AdminUser();
  TZQBMemoryStream stream(1);
  admin->Save(stream, false);
  stream.Position(0);
  // The password of this user has not been read yet, so its default is still pending when the
  // record is loaded. Had the default won, the salt and with it the hash would differ.
  pending->Load(stream);
  EXPECT_EQ(pending->Password(), hash);
  EXPECT_TRUE(pending->Login(u"default-pw"));

  // Saved while pending: the record holds the hash, never the clear text.
  TZQBConfig saved(nullptr, u"default-pw");
  saved.SetVersion(ZQBCurrentConfigVersion);
  TZQBMemoryStream body(1);
  saved.AdminUser()->Save(body, false);
  EXPECT_TRUE(IsHashedUserPassword(saved.AdminUser()->Password()));
  const std::u16string clear = u"default-pw";
  // The stream is taken as raw bytes so that it can be searched twice, for the password as UTF-16
  // and then as plain single-byte text.
  const std::string bytes(reinterpret_cast<const char*>(body.Memory()), size_t(body.Size()));
  EXPECT_EQ(bytes.find(std::string(reinterpret_cast<const char*>(clear.data()),
                                   clear.size() * sizeof(char16_t))),
            std::string::npos);
  EXPECT_EQ(bytes.find("default-pw"), std::string::npos);
  // The setting outlives this test, so the usual low count is put back for whatever runs next in
  // the process.
  SetUserPasswordHashIterations(TestHashIterations);
}

}  // namespace zqbusers_test
