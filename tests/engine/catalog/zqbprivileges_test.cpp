// Privileges and privileged objects: names and numbers, default grants,
// effective privileges through roles, visibility, lookups and the dependency
// hooks of dropped and renamed authorizations.
#include "engine/catalog/zqbprivileges.h"

#include <gtest/gtest.h>

#include "engine/catalog/zqbconfig.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"

using namespace zqbcatalogtest;

namespace {

class TTestPrivileged : public TZQBPrivilegedConfigObject {
 public:
  using TZQBPrivilegedConfigObject::TZQBPrivilegedConfigObject;
  std::u16string GetTypeName() const override { return u"database"; }
  int Created = 0;
  void DoDynamicCreation() override {
    ++Created;
    TZQBPrivilegedConfigObject::DoDynamicCreation();
  }
};

class TTestPrivilegedObjects : public TZQBPrivilegedConfigObjects {
 public:
  using TZQBPrivilegedConfigObjects::TZQBPrivilegedConfigObjects;
  std::u16string GetTypeName() const override { return u"database"; }
  TZQBConfigObject* CreateObjectForOwner(TZQBUser* Owner) override {
    return new TTestPrivileged(Config(), Owner);
  }
};

struct TFixture {
  TFixture() {
    Config.SetCharacterSet(1);
    Config.SetVersion(ZQBCurrentConfigVersion);
    Objects.SetParent(&Config);
  }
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
  TTestPrivileged* NewObject(const std::u16string& Name, TZQBUser* Owner) {
    auto* object = static_cast<TTestPrivileged*>(Objects.GetNewObject(Owner));
    object->SetName(Name);
    Objects.Add(object);
    object->GrantDefaultPrivileges();
    return object;
  }
  int32_t CountFor(TTestPrivileged* Object, TZQBAuthorization* Grantee) {
    int32_t n = 0;
    for (int32_t i = 0; i < Object->Privileges()->Count(); ++i)
      if (Object->Privileges()->GetPrivilege(i)->GetGrantedTo() == Grantee) ++n;
    return n;
  }
  TZQBConfig Config;
  TTestPrivilegedObjects Objects{&Config};
};

}  // namespace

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
  EXPECT_FALSE(IsPrivilegeSet(set, 40));
}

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
  EXPECT_EQ(bySystem->Privileges()->Count(), 26);
  auto* system = new TTestPrivileged(&f.Config);
  system->SetName(u"Sys");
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
  auto* object = static_cast<TTestPrivileged*>(f.Objects.GetNewObject(owner));
  object->SetName(u"Obj");
  f.Objects.Add(object);
  object->GrantPrivilege(owner, u, ZQBPrivilegeExecute);
  object->GrantPrivilege(owner, w, ZQBPrivilegeInsert);
  EXPECT_TRUE(object->ObjectVisible(u));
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
  delete duplicate;
  object->RevokePrivilege(u, ZQBPrivilegeExecute);
  EXPECT_FALSE(object->ObjectVisible(u));
  // Lookups with a user treat invisible objects as absent.
  EXPECT_EQ(ErrorCodeOf([&] { f.Objects.FindByID(object->ID(), w, true); }), 401);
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
  object->RevokeAllPrivileges(f.Config.PublicRole());
  object->GrantPrivilege(f.Config.SystemUser(), role, ZQBPrivilegeSelect);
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
  object->GrantPrivilege(owner, other, ZQBPrivilegeSelect);
  // A rename follows in owner, grantee and grantor names.
  object->GrantPrivilege(owner, owner, ZQBPrivilegeUpdate);
  object->ReferenceRenamed(owner, u"Yuri2");
  owner->SetName(u"Yuri2");
  EXPECT_EQ(object->OwnerName(), u"Yuri2");
  EXPECT_EQ(object->FindPrivilege(other, ZQBPrivilegeSelect)->GrantedByName(), u"Yuri2");
  EXPECT_EQ(object->FindPrivilege(owner, ZQBPrivilegeUpdate)->GrantedToName(), u"Yuri2");
  // A privileged object that refers to the owner is among its dependants.
  owner->UpdateDependencies();
  EXPECT_FALSE(owner->GetHasDependencies());  // the objects collection is not the configuration's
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

TEST(PrivilegedObjectTest, RecordFormsAndDynamicCreation) {
  for (int64_t version : {int64_t(19900), int64_t(20500)}) {
    TFixture f;
    f.Config.SetVersion(version);
    TZQBUser* owner = f.NewUser(u"Owner");
    auto* object = static_cast<TTestPrivileged*>(f.Objects.GetNewObject(owner));
    object->SetName(u"Db");
    f.Objects.Add(object);
    object->GrantPrivilege(owner, owner, ZQBPrivilegeSelect);
    const int32_t privilegeID = object->Privileges()->GetPrivilege(0)->ID();
    // Save always writes Attributes; a record older than 2.04 has none.
    TRecord record, stored;
    for (TRecord* r : {&record, &stored}) {
      r->I32(object->ID()).Str(u"Db").Str(u"").Bool(false).Bool(false);
      if (r == &record || version >= 20400) r->Str(u"");
      if (version >= 20000)
        r->Str(u"Owner");
      else
        r->I32(owner->ID());
      r->I32(1).I32(privilegeID).Bool(false).Bool(false).I32(0).Str(u"Owner").Str(u"Owner");
    }
    EXPECT_EQ(SavedBytes(*object), record.Bytes()) << version;
    TTestPrivileged loaded(&f.Config);
    TZQBMemoryStream stream(1);
    FillStream(stream, stored.Bytes());
    loaded.Load(stream);
    EXPECT_EQ(loaded.OwnerName(), u"Owner");
    EXPECT_EQ(loaded.Privileges()->Count(), 1);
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
  EXPECT_EQ(object->Created, 1);
}
