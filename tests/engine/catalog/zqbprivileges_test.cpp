// Privileges and privileged objects: names and numbers, default grants,
// effective privileges through roles, visibility, lookups and the dependency
// hooks of dropped and renamed authorizations.
#include "engine/catalog/zqbprivileges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/catalog/zqbconfig.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"

namespace zqbprivileges_test {

using namespace zqbcatalogtest;

namespace {

// A minimal concrete privileged object for the tests. Its type name, "database", ends up in error
// messages such as the duplicate-privilege text checked below, and its counter shows how many
// times dynamic creation ran.
class TTestPrivileged : public TZQBPrivilegedConfigObject {
 public:
  using TZQBPrivilegedConfigObject::TZQBPrivilegedConfigObject;
  std::u16string GetTypeName() const override { return u"database"; }
  int Created = 0;
  // Counts the call first and then hands over to the base class, so the base's own work for
  // dynamic creation still takes place and the test only observes it.
  void DoDynamicCreation() override {
    ++Created;
    TZQBPrivilegedConfigObject::DoDynamicCreation();
  }
};

// The matching collection. Its factory makes TTestPrivileged objects, which is what the
// static_cast on the result of GetNewObject(Owner) throughout these tests relies on; another class
// returned here would make those casts invalid.
class TTestPrivilegedObjects : public TZQBPrivilegedConfigObjects {
 public:
  using TZQBPrivilegedConfigObjects::TZQBPrivilegedConfigObjects;
  std::u16string GetTypeName() const override { return u"database"; }
  TZQBConfigObject* CreateObjectForOwner(TZQBUser* Owner) override {
    return new TTestPrivileged(Config(), Owner);
  }
};

// A configuration at the current version plus a separate collection of privileged objects. The
// collection has the configuration as its parent but is not one of the configuration's own lists,
// so the tests call the rename and drop hooks on its objects themselves.
struct TFixture {
  TFixture() {
    Config.SetCharacterSet(1);
    Config.SetVersion(ZQBCurrentConfigVersion);
    Objects.SetParent(&Config);
  }
  // Adds a named user and grants it the Public role explicitly. Tests depend on that membership:
  // default grants reach an ordinary user through Public, and the role count of a user is expected
  // to be one more than the roles a test grants.
  TZQBUser* NewUser(const std::u16string& Name) {
    auto* user = static_cast<TZQBUser*>(Config.Users()->GetNewObject());
    user->SetName(Name);
    user->SetLockSlot(Config.GetNewUserLockSlot());
    Config.Users()->Add(user);
    user->GrantRole(Config.SystemUser(), Config.PublicRole());
    return user;
  }
  TZQBRole* NewRole(const std::u16string& Name) {
    auto* role = static_cast<TZQBRole*>(Config.Roles()->GetNewObject());
    role->SetName(Name);
    Config.Roles()->Add(role);
    return role;
  }
  // Adds an object and gives it the default grants at once. A null Owner makes System the owner.
  // Tests that need an exact or empty grant list call GetNewObject directly and leave out
  // GrantDefaultPrivileges.
  TTestPrivileged* NewObject(const std::u16string& Name, TZQBUser* Owner) {
    auto* object = static_cast<TTestPrivileged*>(Objects.GetNewObject(Owner));
    object->SetName(Name);
    Objects.Add(object);
    object->GrantDefaultPrivileges();
    return object;
  }
  // Counts the entries made out to exactly this grantee, compared by pointer. Privileges that a
  // user holds through a role are not counted, so a user who is in Public alone gives 0 even where
  // Public has 4 entries.
  int32_t CountFor(TTestPrivileged* Object, TZQBAuthorization* Grantee) {
    int32_t n = 0;
    for (int32_t i = 0; i < Object->Privileges()->Count(); ++i)
      if (Object->Privileges()->GetPrivilege(i)->GetGrantedTo() == Grantee) ++n;
    return n;
  }
  // Config must be declared before Objects: members are constructed in this order, Objects takes
  // its address, and the reverse order of destruction frees the collection while the configuration
  // still exists.
  TZQBConfig Config;
  TTestPrivilegedObjects Objects{&Config};
};

}  // namespace

// Numbers 0 to 10 are the single privileges and 11 is All; a number outside 0 to 11 gives an empty
// name. The reverse lookup ignores case and a trailing blank, so "execute " gives 10, and an
// unknown name gives -1.
TEST(PrivilegeNamesTest, NamesAndNumbers) {
  EXPECT_EQ(GetPrivilegeName(0), u"Select");
  EXPECT_EQ(GetPrivilegeName(10), u"Execute");
  EXPECT_EQ(GetPrivilegeName(11), u"All");
  EXPECT_EQ(GetPrivilegeName(12), u"");
  EXPECT_EQ(GetPrivilegeName(-1), u"");
  EXPECT_EQ(GetPrivilegeNumber(u"execute "), 10);
  EXPECT_EQ(GetPrivilegeNumber(u"Nothing"), -1);
  int32_t set = 0;
  IncludePrivilege(set, 3);
  EXPECT_TRUE(IsPrivilegeSet(set, 3));
  EXPECT_FALSE(IsPrivilegeSet(set, 2));
  // 40 lies beyond the 32 bits of the set. The test must answer false for it and not wrap round to
  // a lower bit.
  EXPECT_FALSE(IsPrivilegeSet(set, 40));
}

// With a user as owner, System, Administrators and the owner each get the 11 single privileges and
// Public gets a restricted set of 4.
TEST(PrivilegedObjectTest, DefaultPrivileges) {
  TFixture f;
  TZQBUser* u = f.NewUser(u"Uma");
  TTestPrivileged* owned = f.NewObject(u"Owned", u);
  EXPECT_EQ(owned->OwnerName(), u"Uma");
  EXPECT_EQ(f.CountFor(owned, f.Config.SystemUser()), 11);
  EXPECT_EQ(f.CountFor(owned, f.Config.AdminRole()), 11);
  EXPECT_EQ(f.CountFor(owned, u), 11);
  EXPECT_EQ(f.CountFor(owned, f.Config.PublicRole()), 4);
  TTestPrivileged* bySystem = f.NewObject(u"BySystem", nullptr);
  EXPECT_EQ(bySystem->OwnerName(), u"System");
  // 26 is 11 for System, 11 for Administrators and 4 for Public. System is the owner here as well,
  // and its entries are not made a second time; doubling them would give 37.
  EXPECT_EQ(bySystem->Privileges()->Count(), 26);
  auto* system = new TTestPrivileged(&f.Config);
  system->SetName(u"Sys");
  // The system flag is set before the defaults are granted because it changes them: Administrators
  // drop from 11 entries to the same restricted 4 as Public, while System keeps 11.
  system->SetSystemObject(true);
  f.Objects.Add(system);
  system->GrantDefaultPrivileges();
  EXPECT_EQ(f.CountFor(system, f.Config.SystemUser()), 11);
  EXPECT_EQ(f.CountFor(system, f.Config.AdminRole()), 4);
  EXPECT_EQ(f.CountFor(system, f.Config.PublicRole()), 4);
}

TEST(PrivilegedObjectTest, GrantRevokeAndVisibility) {
  TFixture f;
  TZQBUser* owner = f.NewUser(u"Owner");
  TZQBUser* u = f.NewUser(u"Vic");
  TZQBUser* w = f.NewUser(u"Walt");
  // Built without default grants, so Public holds nothing here and the answers below come from the
  // two explicit grants alone.
  auto* object = static_cast<TTestPrivileged*>(f.Objects.GetNewObject(owner));
  object->SetName(u"Obj");
  f.Objects.Add(object);
  object->GrantPrivilege(owner, u, ZQBPrivilegeExecute);
  object->GrantPrivilege(owner, w, ZQBPrivilegeInsert);
  EXPECT_TRUE(object->ObjectVisible(u));
  // Visibility needs Select or Execute. Walt holds Insert, which is enough for the Insert check
  // but does not let him see the object.
  EXPECT_FALSE(object->ObjectVisible(w));
  EXPECT_TRUE(object->CheckPrivilege(w, ZQBPrivilegeInsert));
  EXPECT_FALSE(object->CheckPrivilege(w, ZQBPrivilegeAll));
  // A second grant by another user is not recorded.
  object->GrantPrivilege(u, w, ZQBPrivilegeInsert);
  ASSERT_EQ(object->Privileges()->Count(), 2);
  EXPECT_EQ(object->Privileges()->GetPrivilege(1)->GrantedByName(), u"Owner");
  // A duplicate added directly is refused in the long form.
  auto* duplicate = new TZQBPrivilege(&f.Config);
  duplicate->SetNumber(ZQBPrivilegeInsert);
  duplicate->SetGrantedTo(w);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { object->Privileges()->Add(duplicate); }, &message), 400);
  EXPECT_EQ(message, u"The privilege Insert already exists in the database Obj");
  // The refused Add did not take ownership, so the test still has to free the object.
  delete duplicate;
  object->RevokePrivilege(u, ZQBPrivilegeExecute);
  EXPECT_FALSE(object->ObjectVisible(u));
  // Lookups with a user treat invisible objects as absent.
  EXPECT_EQ(ErrorCodeOf([&] { f.Objects.FindByID(object->ID(), w, true); }), 401);
  // The last argument means different things in the two lookups. For FindByID, false skips the
  // visibility check, so Walt gets an object he cannot see, yet an unknown ID still raises 401.
  // For FindByName, false turns a missing name into a null result.
  EXPECT_EQ(f.Objects.FindByID(object->ID(), w, false), object);
  EXPECT_EQ(ErrorCodeOf([&] { f.Objects.FindByID(999, w, false); }), 401);
  EXPECT_EQ(ErrorCodeOf([&] { f.Objects.FindByName(u"obj", w, true); }), 401);
  EXPECT_EQ(f.Objects.FindByName(u"none", w, false), nullptr);
}

TEST(PrivilegedObjectTest, RolePrivilegesFollowMembershipAtOnce) {
  TFixture f;
  TZQBUser* u = f.NewUser(u"Xena");
  TZQBRole* role = f.NewRole(u"Viewers");
  TTestPrivileged* object = f.NewObject(u"Obj", nullptr);
  // Public's default Select would make the object visible to every user made by NewUser, so it has
  // to go before the role's effect can be seen.
  object->RevokeAllPrivileges(f.Config.PublicRole());
  object->GrantPrivilege(f.Config.SystemUser(), role, ZQBPrivilegeSelect);
  // This question also gives the object an answer to cache. The next check passes only if granting
  // the role makes that answer stale.
  EXPECT_FALSE(object->ObjectVisible(u));
  u->GrantRole(f.Config.SystemUser(), role);
  EXPECT_TRUE(object->ObjectVisible(u));
  // Revoking the role takes the role's privileges away at once, not only
  // when the object's cache is forgotten by something else.
  u->RevokeRole(role);
  EXPECT_FALSE(object->ObjectVisible(u));
}

TEST(PrivilegedObjectTest, DroppingAndRenamingTheOwner) {
  TFixture f;
  TZQBUser* owner = f.NewUser(u"Yuri");
  TZQBUser* other = f.NewUser(u"Zoe");
  TTestPrivileged* object = f.NewObject(u"Obj", owner);
  // Zoe has no entry of her own from the defaults, since she holds Select through Public, so this
  // grant is recorded with Yuri as its grantor. The later checks on the grantor name depend on it.
  object->GrantPrivilege(owner, other, ZQBPrivilegeSelect);
  // A rename follows in owner, grantee and grantor names.
  object->GrantPrivilege(owner, owner, ZQBPrivilegeUpdate);
  // The hook runs before SetName and receives the new name as an argument, so the stored names are
  // updated while the user still carries the old one.
  object->ReferenceRenamed(owner, u"Yuri2");
  owner->SetName(u"Yuri2");
  EXPECT_EQ(object->OwnerName(), u"Yuri2");
  EXPECT_EQ(object->FindPrivilege(other, ZQBPrivilegeSelect)->GrantedByName(), u"Yuri2");
  EXPECT_EQ(object->FindPrivilege(owner, ZQBPrivilegeUpdate)->GrantedToName(), u"Yuri2");
  // A privileged object that refers to the owner is among its dependants.
  owner->UpdateDependencies();
  EXPECT_FALSE(owner->GetHasDependencies());  // the objects collection is not the configuration's
  // Called directly, the object adds itself to the owner's dependants. It has to follow
  // UpdateDependencies, whose result was just found to be empty.
  object->CollectDependency(owner);
  EXPECT_TRUE(owner->GetHasDependencies());
  // Dropping: the object passes to System, grants to the owner go, grants by
  // the owner name System.
  object->ReferenceDropped(owner);
  EXPECT_EQ(object->OwnerName(), u"System");
  EXPECT_EQ(object->GetOwner(), f.Config.SystemUser());
  EXPECT_EQ(f.CountFor(object, owner), 0);
  TZQBPrivilege* grant = object->FindPrivilege(other, ZQBPrivilegeSelect);
  ASSERT_NE(grant, nullptr);
  EXPECT_EQ(grant->GrantedByName(), u"System");
  EXPECT_EQ(grant->GetGrantedBy(), f.Config.SystemUser());
}

// Checks the saved bytes and the load on both sides of the format changes at 20000 and 20400.
// Version 19900 stores the owner as an ID and has no Attributes in old records; version 20500
// stores the owner's name and has Attributes.
TEST(PrivilegedObjectTest, RecordFormsAndDynamicCreation) {
  for (int64_t version : {int64_t(19900), int64_t(20500)}) {
    TFixture f;
    // Saving and loading both follow the configuration's version, so it is replaced before
    // anything is created.
    f.Config.SetVersion(version);
    TZQBUser* owner = f.NewUser(u"Owner");
    auto* object = static_cast<TTestPrivileged*>(f.Objects.GetNewObject(owner));
    object->SetName(u"Db");
    f.Objects.Add(object);
    // The single grant, with no defaults, keeps the record to one privilege entry that can be
    // written out by hand below.
    object->GrantPrivilege(owner, owner, ZQBPrivilegeSelect);
    const int32_t privilegeID = object->Privileges()->GetPrivilege(0)->ID();
    // Save always writes Attributes; a record older than 2.04 has none.
    TRecord record, stored;
    // Builds the bytes that Save must produce and the bytes that Load must accept. For 19900 they
    // differ by one empty string, the Attributes; for 20500 they are identical.
    for (TRecord* r : {&record, &stored}) {
      r->I32(object->ID()).Str(u"Db").Str(u"").Bool(false).Bool(false);
      if (r == &record || version >= 20400) r->Str(u"");
      if (version >= 20000)
        r->Str(u"Owner");
      else
        r->I32(owner->ID());
      // The privilege list: a count of 1, then the entry's ID, two flags, number 0 for Select, and
      // the names of grantee and grantor, both the owner here.
      r->I32(1).I32(privilegeID).Bool(false).Bool(false).I32(0).Str(u"Owner").Str(u"Owner");
    }
    EXPECT_EQ(SavedBytes(*object), record.Bytes()) << version;
    TTestPrivileged loaded(&f.Config);
    TZQBMemoryStream stream(1);
    FillStream(stream, stored.Bytes());
    loaded.Load(stream);
    EXPECT_EQ(loaded.OwnerName(), u"Owner");
    EXPECT_EQ(loaded.Privileges()->Count(), 1);
    // Ending exactly at the end of the stream shows that Load read neither too much nor too
    // little, which is how a wrongly assumed Attributes field would show up.
    EXPECT_EQ(stream.Position(), stream.Size());
    // The checksum form is the lockable one only.
    EXPECT_EQ(SavedBytes(*object, true), TRecord().Str(u"Db").Bool(false).Bytes());
  }
  TFixture f;
  auto* object = static_cast<TTestPrivileged*>(f.Objects.GetNewObject(nullptr));
  object->SetName(u"Lazy");
  object->SetDynamicCreation(true);
  f.Objects.Add(object);
  f.Objects.FindByName(u"Lazy", nullptr, false);
  f.Objects.FindByName(u"Lazy", nullptr, false);
  // Two lookups lead to one creation: the first one triggers it and the second finds it already
  // done.
  EXPECT_EQ(object->Created, 1);
}

namespace {

// Visibility (Select or Execute) in place of a privilege number.
constexpr int32_t kVisible = -1;

}  // namespace

// Runs a table of questions against three objects and asks each one twice, or checks it against a
// lookup, so that fresh and repeated answers are both covered. Afterwards it changes roles and
// expects the repeated answers to change with them.
TEST(PrivilegedObjectTest, AnswersByUserRolesObjectAndPrivilege) {
  TFixture f;
  TZQBRole* readers = f.NewRole(u"Readers");
  TZQBRole* writers = f.NewRole(u"Writers");
  std::map<std::u16string, TZQBUser*> users{{u"System", f.Config.SystemUser()}};
  std::map<std::u16string, TZQBRole*> roles{
      {u"Readers", readers}, {u"Writers", writers}, {u"Administrators", f.Config.AdminRole()}};
  for (const char16_t* name : {u"Ann", u"Bob", u"Cy", u"Dee", u"Eve", u"Ada"})
    users[name] = f.NewUser(name);
  // Owned: owned by Ann, default grants. Shared: owned by System, no grant
  // to Public, Select to Readers, Insert and Update to Writers, Execute to
  // Bob himself. Sys: a system object with its default grants.
  std::map<std::u16string, TTestPrivileged*> objects;
  objects[u"Owned"] = f.NewObject(u"Owned", users[u"Ann"]);
  TTestPrivileged* shared = objects[u"Shared"] = f.NewObject(u"Shared", nullptr);
  shared->RevokeAllPrivileges(f.Config.PublicRole());
  shared->GrantPrivilege(f.Config.SystemUser(), readers, ZQBPrivilegeSelect);
  shared->GrantPrivilege(f.Config.SystemUser(), writers, ZQBPrivilegeInsert);
  shared->GrantPrivilege(f.Config.SystemUser(), writers, ZQBPrivilegeUpdate);
  shared->GrantPrivilege(f.Config.SystemUser(), users[u"Bob"], ZQBPrivilegeExecute);
  auto* sys = new TTestPrivileged(&f.Config);
  sys->SetName(u"Sys");
  sys->SetSystemObject(true);
  f.Objects.Add(sys);
  sys->GrantDefaultPrivileges();
  objects[u"Sys"] = sys;

  // One question with its expected answer. Privilege is a privilege number or kVisible, and Roles
  // names the full set that the user has besides Public.
  struct TCase {
    const char16_t* User;
    std::vector<const char16_t*> Roles;  // granted besides Public
    const char16_t* Object;
    int32_t Privilege;
    bool Expected;
  } cases[] = {
      {u"Ann", {}, u"Owned", ZQBPrivilegeDrop, true},  // the owner holds all
      {u"Ann", {}, u"Owned", ZQBPrivilegeRestore, true},
      {u"Ann", {}, u"Owned", ZQBPrivilegeAll, false},    // All is never a bit
      {u"Eve", {}, u"Owned", ZQBPrivilegeSelect, true},  // Public: restricted set
      {u"Eve", {}, u"Owned", ZQBPrivilegeDelete, true},
      {u"Eve", {}, u"Owned", ZQBPrivilegeCreate, false},
      {u"Eve", {}, u"Shared", kVisible, false},            // Public has nothing there
      {u"Ann", {}, u"Shared", ZQBPrivilegeSelect, false},  // owning another object is no grant
      {u"Bob", {u"Readers"}, u"Shared", ZQBPrivilegeSelect, true},  // through a role
      {u"Bob", {u"Readers"}, u"Shared", ZQBPrivilegeInsert, false},
      {u"Bob", {u"Readers"}, u"Shared", ZQBPrivilegeExecute, true},            // granted to himself
      {u"Cy", {u"Readers", u"Writers"}, u"Shared", ZQBPrivilegeUpdate, true},  // two roles add up
      {u"Cy", {u"Readers", u"Writers"}, u"Shared", ZQBPrivilegeDelete, false},
      {u"Dee", {u"Writers"}, u"Shared", kVisible, false},  // Insert and Update do not show it
      {u"Dee", {u"Writers"}, u"Shared", ZQBPrivilegeInsert, true},
      {u"Ada", {u"Administrators"}, u"Owned", ZQBPrivilegeAlter, true},
      {u"Ada", {u"Administrators"}, u"Shared", ZQBPrivilegeBackup, true},
      {u"Ada",
       {u"Administrators"},
       u"Sys",
       ZQBPrivilegeAlter,
       false},  // restricted on a system object
      {u"Ada", {u"Administrators"}, u"Sys", ZQBPrivilegeDelete, true},
      {u"System", {}, u"Sys", ZQBPrivilegeRestore, true},
      {u"System", {}, u"Shared", ZQBPrivilegeMaintain, true},
      {u"Eve", {}, u"Sys", ZQBPrivilegeInsert, true},
      {u"Eve", {}, u"Sys", ZQBPrivilegeAlter, false},
      {u"Bob", {u"Readers"}, u"Shared", kVisible, true},
      {u"Bob", {u"Readers"}, u"Owned", kVisible, true},
  };
  for (const TCase& c : cases) {
    TZQBUser* user = users.at(c.User);
    // System is not made by NewUser, so its role count is left out. For the others, users persist
    // across rows and a repeated grant must not add a second membership: Bob has Readers in
    // several rows and stays at 2 roles, Cy with two named roles has 3.
    if (c.User != std::u16string(u"System")) {
      for (const char16_t* role : c.Roles) user->GrantRole(f.Config.SystemUser(), roles.at(role));
      // Every row of a user names the same roles.
      ASSERT_EQ(user->UserRoles()->Count(), int32_t(c.Roles.size()) + 1) << U8(c.User);
    }
    TTestPrivileged* object = objects.at(c.Object);
    const bool answer = c.Privilege == kVisible ? object->ObjectVisible(user)
                                                : object->CheckPrivilege(user, c.Privilege);
    EXPECT_EQ(answer, c.Expected) << U8(c.User) << " " << U8(c.Object) << " "
                                  << (c.Privilege == kVisible ? std::string("visible")
                                                              : U8(GetPrivilegeName(c.Privilege)));
    // The cached answer is the same.
    if (c.Privilege != kVisible) {
      EXPECT_EQ(object->CheckPrivilege(user, c.Privilege), c.Expected);
    } else {
      // A look-up with the user finds exactly the visible objects.
      EXPECT_EQ(ErrorCodeOf([&] { f.Objects.FindByName(c.Object, user, true); }),
                c.Expected ? 0 : 401);
    }
  }
  // The caches follow role membership, renamed and dropped roles at once.
  TZQBUser* bob = users[u"Bob"];
  EXPECT_TRUE(shared->CheckPrivilege(bob, ZQBPrivilegeSelect));
  bob->RevokeRole(readers);
  EXPECT_FALSE(shared->CheckPrivilege(bob, ZQBPrivilegeSelect));
  // Execute was granted to Bob himself, so it outlives the loss of Readers, while Select came
  // through the role and is gone.
  EXPECT_TRUE(shared->CheckPrivilege(bob, ZQBPrivilegeExecute));
  TZQBUser* cy = users[u"Cy"];
  EXPECT_TRUE(shared->CheckPrivilege(cy, ZQBPrivilegeInsert));
  // (Database entries pass the hooks on to their objects; this collection
  // is not the configuration's, so the test passes them itself.)
  writers->AlterDependencies(u"Editors");
  shared->ReferenceRenamed(writers, u"Editors");
  writers->SetName(u"Editors");
  EXPECT_TRUE(shared->CheckPrivilege(cy, ZQBPrivilegeInsert));
  EXPECT_EQ(shared->FindPrivilege(writers, ZQBPrivilegeInsert)->GrantedToName(), u"Editors");
  // Cy and Dee are the users who were given Writers. Both leave the role before it is dropped.
  cy->RevokeRole(writers);
  users[u"Dee"]->RevokeRole(writers);
  writers->DropDependencies();
  shared->ReferenceDropped(writers);
  EXPECT_EQ(shared->FindPrivilege(writers, ZQBPrivilegeInsert), nullptr);
  EXPECT_FALSE(shared->CheckPrivilege(cy, ZQBPrivilegeInsert));
  // Cy is still in Readers, so dropping the other role must leave Select in place.
  EXPECT_TRUE(shared->CheckPrivilege(cy, ZQBPrivilegeSelect));
}

namespace {

// What an object's privileges hold, in a comparable form.
std::vector<std::u16string> GrantList(TZQBPrivilegedConfigObject* Object) {
  std::vector<std::u16string> list;
  for (int32_t i = 0; i < Object->Privileges()->Count(); ++i) {
    TZQBPrivilege* p = Object->Privileges()->GetPrivilege(i);
    // Gives text such as "Execute to Pat by System". IDs are left out because two objects with
    // equal grants still have entries with different IDs.
    list.push_back(GetPrivilegeName(p->Number()) + u" to " + p->GrantedToName() + u" by " +
                   p->GrantedByName());
  }
  // Sorted, since the order of entries depends on the order of granting, which may differ between
  // the objects compared.
  std::sort(list.begin(), list.end());
  return list;
}

}  // namespace

// Defaults deferred to their first use answer every question as defaults
// granted at once, whatever reaches the object first.
TEST(PrivilegedObjectTest, DeferredDefaultsAnswerAsGrantedOnes) {
  // A named action that reaches the object before any privilege question does. The lambdas capture
  // nothing, so they convert to plain function pointers; Owner is null when System owns the
  // object.
  struct TStep {
    const char* Name;
    void (*Apply)(TFixture& F, TTestPrivileged* Object, TZQBUser* Owner, TZQBUser* Other);
  };
  const TStep steps[] = {
      {"a check first", [](TFixture&, TTestPrivileged*, TZQBUser*, TZQBUser*) {}},
      {"a grant first",
       [](TFixture& F, TTestPrivileged* O, TZQBUser*, TZQBUser* Other) {
         O->GrantPrivilege(F.Config.SystemUser(), Other, ZQBPrivilegeExecute);
       }},
      {"a revoke first",
       [](TFixture& F, TTestPrivileged* O, TZQBUser*, TZQBUser*) {
         O->RevokeAllPrivileges(F.Config.PublicRole());
       }},
      {"the owner renamed",
       [](TFixture&, TTestPrivileged* O, TZQBUser* Owner, TZQBUser*) {
         if (Owner) O->ReferenceRenamed(Owner, u"Renamed");
       }},
      {"the owner dropped",
       [](TFixture&, TTestPrivileged* O, TZQBUser* Owner, TZQBUser*) {
         if (Owner) O->ReferenceDropped(Owner);
       }},
      {"the references reset",
       [](TFixture&, TTestPrivileged* O, TZQBUser*, TZQBUser*) { O->ResetReferences(); }},
  };
  // Each of the 6 steps runs for both kinds of owner, 12 combinations, each with a fresh fixture
  // so that no step sees the effects of another.
  for (bool userOwned : {true, false}) {
    for (const TStep& step : steps) {
      SCOPED_TRACE(std::string(step.Name) + (userOwned ? ", owned by a user" : ", by System"));
      TFixture f;
      TZQBUser* owner = userOwned ? f.NewUser(u"Olga") : nullptr;
      TZQBUser* other = f.NewUser(u"Pat");
      TZQBUser* admin = f.NewUser(u"Ada");
      admin->GrantRole(f.Config.SystemUser(), f.Config.AdminRole());
      TTestPrivileged* granted = f.NewObject(u"Granted", owner);
      // Same owner and same collection as the other object; the one difference is that its
      // defaults are put off instead of granted.
      auto* deferred = static_cast<TTestPrivileged*>(f.Objects.GetNewObject(owner));
      deferred->SetName(u"Deferred");
      f.Objects.Add(deferred);
      deferred->DeferDefaultPrivileges();
      // Checked before the step is applied, to make sure the step really meets an object whose
      // defaults are still waiting.
      EXPECT_TRUE(deferred->DefaultPrivilegesDeferred());
      for (TTestPrivileged* object : {granted, deferred}) step.Apply(f, object, owner, other);
      std::vector<TZQBUser*> users{f.Config.SystemUser(), other, admin};
      if (owner) users.push_back(owner);
      for (TZQBUser* user : users) {
        // Covers numbers 0 to 11, so All is compared too. The owner is asked about even after the
        // drop step, because that step tells the object alone and the user still exists.
        for (int32_t n = 0; n < 12; ++n)
          EXPECT_EQ(deferred->CheckPrivilege(user, n), granted->CheckPrivilege(user, n))
              << "privilege " << n;
        EXPECT_EQ(deferred->ObjectVisible(user), granted->ObjectVisible(user));
      }
      // By now the checks have forced the waiting defaults to be granted, so the flag must be off.
      EXPECT_FALSE(deferred->DefaultPrivilegesDeferred());
      EXPECT_EQ(deferred->OwnerName(), granted->OwnerName());
      EXPECT_EQ(GrantList(deferred), GrantList(granted));
      // Two empty lists would also compare equal, so this makes sure that there was something to
      // compare.
      EXPECT_FALSE(GrantList(granted).empty());
    }
  }
  // A copy of an object whose defaults wait takes them.
  TFixture f;
  TZQBUser* owner = f.NewUser(u"Olga");
  TTestPrivileged* granted = f.NewObject(u"Granted", owner);
  auto* deferred = static_cast<TTestPrivileged*>(f.Objects.GetNewObject(owner));
  deferred->SetName(u"Deferred");
  f.Objects.Add(deferred);
  deferred->DeferDefaultPrivileges();
  TTestPrivileged copy(&f.Config);
  // The source is copied before anyone has asked it about a privilege, so its defaults are still
  // waiting at this point. The copy's list is then read directly, without a check that could bring
  // the defaults in.
  copy.Assign(deferred, false);
  EXPECT_EQ(GrantList(&copy), GrantList(granted));
}

}  // namespace zqbprivileges_test
