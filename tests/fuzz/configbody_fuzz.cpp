// libFuzzer target over the configuration body (zqbconfig.h, the users and
// roles collections): a body is loaded into a configuration, as the
// configuration file manager does when another session changed the file.
// What must hold for any body:
//   - a body that is refused (metadata error 100) leaves the configuration
//     as it was: its saved form does not change, but for the Version that
//     the version gate keeps;
//   - a body that loads saves a form that loads again into a new
//     configuration and saves the same bytes.
//
// Input: byte 0 the settings, byte 1 where the body is cut, the rest either
// the body itself or patches (fuzzsupport.h) over the saved body of a
// configuration with two stored users (one granted a role) and a stored role.
//   bit 0  character set 0 (else 1)
//   bit 1  the configuration loaded into already holds the stored objects
//          (else it is new: only the built-in user and roles)
//   bit 2  the rest is the body as stored (else patches)
//   bit 3  the body is cut after byte1 / 256 of its length
// Anything other than 100 leaving Load, a changed configuration after a
// refusal or a round trip that changes the bytes is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqbstream.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using zqbfuzz::Check;
using zqbfuzz::Step;
using TBytes = std::vector<uint8_t>;

// The body starts with the Version (Currency).
constexpr size_t kVersionSize = 8;

TBytes Saved(TZQBConfig& Config) {
  TZQBMemoryStream stream(Config.CharacterSet());
  Config.Save(stream, false);
  return TBytes(stream.Memory(), stream.Memory() + stream.Size());
}

// The built-ins, two stored users (one granted the stored role and Public)
// and a stored role.
void AddStoredObjects(TZQBConfig& Config) {
  auto* role = static_cast<TZQBRole*>(Config.Roles()->GetNewObject());
  role->SetName(u"Team");
  Config.Roles()->Add(role);
  for (const char16_t* name : {u"Stored", u"Other"}) {
    auto* user = static_cast<TZQBUser*>(Config.Users()->GetNewObject());
    user->SetName(name);
    user->SetLockSlot(Config.GetNewUserLockSlot());
    Config.Users()->Add(user);
    if (name[0] == u'S') {
      user->GrantRole(Config.SystemUser(), Config.PublicRole());
      user->GrantRole(Config.SystemUser(), role);
    }
  }
}

std::unique_ptr<TZQBConfig> NewConfig(int32_t CharacterSet, bool Stored) {
  auto config = std::make_unique<TZQBConfig>();
  config->SetCharacterSet(CharacterSet);
  if (Stored) AddStoredObjects(*config);
  config->SetModified(false);
  return config;
}

const TBytes& BaseBody(int32_t CharacterSet) {
  static const TBytes* bodies[2] = {nullptr, nullptr};
  if (bodies[CharacterSet] == nullptr) {
    auto config = NewConfig(CharacterSet, true);
    bodies[CharacterSet] = new TBytes(Saved(*config));
  }
  return *bodies[CharacterSet];
}

bool Load(TZQBConfig& Config, const TBytes& Body) {
  TZQBMemoryStream stream(Config.CharacterSet());
  if (!Body.empty()) stream.Write(Body.data(), int32_t(Body.size()));
  stream.SetPosition(int64_t(0));
  return Step({100}, false, [&] { Config.Load(stream); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2 || Size > 65536) return 0;
  const uint8_t flags = Data[0];
  const int32_t charset = (flags & 1) != 0 ? 0 : 1;
  TBytes body;
  if (flags & 4) {
    body.assign(Data + 2, Data + Size);
  } else {
    body = BaseBody(charset);
    zqbfuzz::ApplyPatches(body, Data + 2, Size - 2);
  }
  if (flags & 8) body.resize(body.size() * Data[1] / 256);
  auto config = NewConfig(charset, (flags & 2) != 0);
  const TBytes before = Saved(*config);
  if (!Load(*config, body)) {
    // Only the Version, read first, may have been taken from the refused
    // body (the version gate reports the version it refused).
    TBytes after = Saved(*config);
    Check(after.size() == before.size());
    Check(std::equal(after.begin() + kVersionSize, after.end(), before.begin() + kVersionSize));
    return 0;
  }
  const TBytes loaded = Saved(*config);
  auto again = NewConfig(charset, false);
  Check(Load(*again, loaded));
  Check(Saved(*again) == loaded);
  return 0;
}
