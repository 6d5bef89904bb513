// Configuration storage and privilege checks. One configuration of 4,096
// users (the System user and 4,095 stored users, each with a salted password
// hash), 1,000 stored roles and 50,000 roles granted to users is saved to and
// loaded from the memory stream: Save, Load into a new configuration and the
// merge-load of the same body into the live configuration (what a session
// does when another process has changed the file). Stored hashes are read
// and written as they are: nothing is hashed on Load or Save (the hashes are
// made with 1,000 iterations while the configuration is built, then the
// default count is put back, so a re-hash would show at once).
//
// The privilege check of one user on one object (a privileged object with
// the default grants, Select granted to 20 roles and Update granted to one
// of the user's roles) runs cold (the object's effective-privilege cache
// forgotten before each check, as after any grant or revoke) and cached,
// against a plain std::unordered_map look-up of the same answer keyed by
// user and object.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqbstream.h"
#include "platform/zqbpltext.h"

namespace {

constexpr int32_t kUsers = 4096;        // the built-in System and Administrator included
constexpr int32_t kRoles = 1000;        // stored roles (besides Administrators and Public)
constexpr int32_t kGrants = 50000;      // granted roles, Public included
constexpr int32_t kBodyGrowth = 65536;  // the configuration-object file's stream step
constexpr int32_t kBuildIterations = 1000;

std::u16string Text(const std::string& S) { return zqbpl::Utf8ToUtf16(S); }

// As the configuration-object file writes its body: the stream grows in
// 64 KiB steps and starts with the size of the body written last.
void SaveBody(TZQBConfig& Config, TZQBMemoryStream& Stream, int32_t LastSize = 0) {
  Stream.SetBlockSize(kBodyGrowth);
  if (LastSize > 0) Stream.SetCapacity(LastSize);
  Config.SetVersion(ZQBCurrentConfigVersion);
  Config.Save(Stream, false);
}

// The configuration of the figures, built once.
struct TFixture {
  TFixture() {
    SetUserPasswordHashIterations(kBuildIterations);
    Config.SetCharacterSet(1);
    Config.SetVersion(ZQBCurrentConfigVersion);
    for (int32_t r = 0; r < kRoles; ++r) {
      auto* role = static_cast<TZQBRole*>(Config.Roles()->GetNewObject());
      role->SetName(Text("Role" + std::to_string(r)));
      role->SetDescription(Text("Role number " + std::to_string(r)));
      Config.Roles()->Add(role);
    }
    int32_t grants = 0;
    // The configuration starts with its built-in users: stored users fill
    // it up to the most it holds.
    for (int32_t u = Config.Users()->Count(); u < kUsers; ++u) {
      auto* user = static_cast<TZQBUser*>(Config.Users()->GetNewObject());
      user->SetName(Text("User" + std::to_string(u)));
      user->SetDescription(Text("Stored user " + std::to_string(u)));
      user->SetLockSlot(Config.GetNewUserLockSlot());
      user->SetPassword(Text("Password-" + std::to_string(u)));
      Config.Users()->Add(user);
      user->GrantRole(Config.SystemUser(), Config.PublicRole());
      ++grants;
    }
    // The other grants spread over the users, distinct roles per user.
    for (int32_t round = 0; grants < kGrants; ++round) {
      for (int32_t u = 1; u < kUsers && grants < kGrants; ++u) {
        TZQBUser* user = Config.Users()->GetUser(u);
        const int32_t r = (u * 13 + round * 83) % kRoles;
        const int32_t before = user->UserRoles()->Count();
        user->GrantRole(Config.SystemUser(), Config.Roles()->GetRole(2 + r));
        grants += user->UserRoles()->Count() - before;
      }
    }
    SetUserPasswordHashIterations(ZQBPasswordHashIterations);
    Grants = grants;

    // The object of the privilege check.
    Checked = Config.Users()->GetUser(777);
    Object = std::make_unique<TZQBPrivilegedConfigObject>(&Config, Config.Users()->GetUser(5));
    Object->SetID(Config.GetNextID());
    Object->SetName(u"Sales");
    Object->GrantDefaultPrivileges();
    for (int32_t r = 0; r < 20; ++r)
      Object->GrantPrivilege(Config.SystemUser(), Config.Roles()->GetRole(2 + r * 37),
                             ZQBPrivilegeSelect);
    TZQBUserRoles* held = Checked->UserRoles();
    Object->GrantPrivilege(Config.SystemUser(), held->GetUserRole(held->Count() - 1)->GetRole(),
                           ZQBPrivilegeUpdate);
    if (!Object->CheckPrivilege(Checked, ZQBPrivilegeUpdate))
      throw std::logic_error("the checked user must hold Update through a role");
    // The peer: every user's privilege set on this object and 15 others.
    for (int32_t u = 0; u < kUsers; ++u)
      for (int32_t o = 0; o < 16; ++o)
        Map[Key(Config.Users()->GetUser(u)->ID(), Object->ID() + o)] =
            u == Checked->Position() && o == 0 ? Object->EffectivePrivileges() : (u ^ o) & 0x7FF;

    SaveBody(Config, Body);
    BodySize = Body.Size();
  }
  static uint64_t Key(int32_t UserID, int32_t ObjectID) {
    return (uint64_t(uint32_t(UserID)) << 32) | uint32_t(ObjectID);
  }

  TZQBConfig Config;
  TZQBMemoryStream Body{1};
  int32_t BodySize = 0;
  int32_t Grants = 0;
  TZQBUser* Checked = nullptr;
  std::unique_ptr<TZQBPrivilegedConfigObject> Object;
  std::unordered_map<uint64_t, int32_t> Map;
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

void Counters(benchmark::State& State) {
  TFixture& f = Fixture();
  State.counters["users"] = f.Config.Users()->Count();
  State.counters["roles"] = f.Config.Roles()->Count();
  State.counters["grants"] = f.Grants;
  State.counters["bodyKB"] = f.BodySize / 1024.0;
}

void BM_Config_Save(benchmark::State& State) {
  TFixture& f = Fixture();
  for (auto _ : State) {
    TZQBMemoryStream stream(1);
    SaveBody(f.Config, stream, f.BodySize);
    benchmark::DoNotOptimize(stream.Memory());
    if (stream.Size() != f.BodySize) State.SkipWithError("the saved body changed");
  }
  Counters(State);
}
BENCHMARK(BM_Config_Save)->Unit(benchmark::kMillisecond);

void BM_Config_LoadNew(benchmark::State& State) {
  TFixture& f = Fixture();
  for (auto _ : State) {
    State.PauseTiming();
    auto config = std::make_unique<TZQBConfig>();
    config->SetCharacterSet(1);
    f.Body.Position(0);
    State.ResumeTiming();
    config->Load(f.Body);
    State.PauseTiming();
    if (config->Users()->Count() != kUsers) State.SkipWithError("users lost");
    config.reset();
    State.ResumeTiming();
  }
  Counters(State);
}
BENCHMARK(BM_Config_LoadNew)->Unit(benchmark::kMillisecond);

void BM_Config_MergeLoad(benchmark::State& State) {
  TFixture& f = Fixture();
  TZQBUser* checked = f.Checked;
  for (auto _ : State) {
    f.Body.Position(0);
    f.Config.Load(f.Body);
  }
  if (f.Config.Users()->GetUser(checked->Position()) != checked)
    State.SkipWithError("the merge-load did not keep the objects");
  Counters(State);
}
BENCHMARK(BM_Config_MergeLoad)->Unit(benchmark::kMillisecond);

void BM_Privilege_CheckCold(benchmark::State& State) {
  TFixture& f = Fixture();
  for (auto _ : State) {
    f.Object->ResetEffectivePrivileges();
    benchmark::DoNotOptimize(f.Object->CheckPrivilege(f.Checked, ZQBPrivilegeUpdate));
  }
}
BENCHMARK(BM_Privilege_CheckCold);

void BM_Privilege_CheckCached(benchmark::State& State) {
  TFixture& f = Fixture();
  TZQBUser* user = f.Checked;
  TZQBPrivilegedConfigObject* object = f.Object.get();
  object->CheckPrivilege(user, ZQBPrivilegeUpdate);
  for (auto _ : State) {
    benchmark::DoNotOptimize(user);
    benchmark::DoNotOptimize(object->CheckPrivilege(user, ZQBPrivilegeUpdate));
  }
}
BENCHMARK(BM_Privilege_CheckCached);

void BM_Privilege_MapLookup(benchmark::State& State) {
  TFixture& f = Fixture();
  int32_t userID = f.Checked->ID();
  int32_t objectID = f.Object->ID();
  for (auto _ : State) {
    benchmark::DoNotOptimize(userID);
    auto it = f.Map.find(TFixture::Key(userID, objectID));
    benchmark::DoNotOptimize(it != f.Map.end() && IsPrivilegeSet(it->second, ZQBPrivilegeUpdate));
  }
}
BENCHMARK(BM_Privilege_MapLookup);

}  // namespace
