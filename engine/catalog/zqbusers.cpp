// Users and roles (see zqbusers.h).
#include "engine/catalog/zqbusers.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqbcharset.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqblockmgr.h"
#include "engine/values/zqbdatetime.h"
#include "engine/catalog/zqbsqltext.h"
#include "platform/zqbpltext.h"

namespace {

// ---- Password hashes -------------------------------------------------------------------
// "$pbkdf2-sha256$" iterations "$" base64(salt) "$" base64(hash)
constexpr char PasswordHashPrefix[] = "$pbkdf2-sha256$";
// ParseHash insists on exactly these sizes, so changing either constant would make every hash
// already stored fail to verify. In the stored text the 16 salt bytes take 24 characters and the
// 32 hash bytes take 44.
constexpr int32_t PasswordSaltBytes = 16;
constexpr int32_t PasswordHashBytes = 32;
// Binds both the setting and the count read from a stored hash, so a damaged stored text cannot
// demand endless work at log in.
constexpr int32_t MaxPasswordHashIterations = 10000000;
// Versions of the user record.
constexpr int64_t PasswordChangedVersion = 20400;  // 2.04

// Atomic because the setting may change while other threads hash. Each stored text carries its own
// count, so a change affects only hashes made afterwards.
std::atomic<int32_t> HashIterations{ZQBPasswordHashIterations};

std::string Base64(const unsigned char* Data, int32_t Count) {
  // Four characters for each started group of three bytes: 16 bytes give 4 * 6 = 24, 32 bytes give
  // 4 * 11 = 44. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own
  // terminator.
  std::string out(size_t(4 * ((Count + 2) / 3)), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), Data, Count);
  out.resize(size_t(written < 0 ? 0 : written));
  return out;
}

// Decodes exactly Expected bytes; false on any other length or bad text.
bool FromBase64(const std::string& Text, int32_t Expected, std::vector<unsigned char>& Out) {
  // Base64 text comes in groups of four characters, so any other length is bad. The upper bound
  // keeps the buffer small whatever the stored text holds.
  if (Text.empty() || Text.size() % 4 != 0 || Text.size() > 256) return false;
  std::vector<unsigned char> buffer(Text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(buffer.data(), reinterpret_cast<const unsigned char*>(Text.data()),
                                int(Text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so it has to be taken off. A salt of 24
  // characters decodes to 18 and ends in two '=', which leaves 16; a hash of 44 gives 33 less 1,
  // which is 32.
  int32_t padding = 0;
  if (Text.back() == '=') ++padding;
  if (Text.size() >= 2 && Text[Text.size() - 2] == '=') ++padding;
  const int32_t length = n - padding;
  if (length != Expected) return false;
  Out.assign(buffer.begin(), buffer.begin() + length);
  return true;
}

// Trailing spaces do not count: 'abc' and 'abc  ' give the same bytes. Hashing, verifying and the
// fresh-hash digests must all go through here, or a password accepted by one would fail in
// another.
std::string PasswordBytes(const std::u16string& Password) {
  return zqbpl::Utf16ToUtf8(TrimTrailingChar(Password, u' '));
}

std::atomic<int64_t> Derivations{0};

bool DeriveKey(const std::string& Password, const unsigned char* Salt, int32_t SaltBytes,
               int32_t Iterations, unsigned char* Key) {
  // Counted before the work, so a failed derivation counts too. Relaxed order is enough, as no
  // other data depends on the number.
  Derivations.fetch_add(1, std::memory_order_relaxed);
  return PKCS5_PBKDF2_HMAC(Password.data(), int(Password.size()), Salt, SaltBytes, Iterations,
                           EVP_sha256(), PasswordHashBytes, Key) == 1;
}

bool ParseHash(const std::string& Stored, int32_t& Iterations, std::vector<unsigned char>& Salt,
               std::vector<unsigned char>& Hash) {
  const std::string prefix = PasswordHashPrefix;
  if (Stored.compare(0, prefix.size(), prefix) != 0) return false;
  // a is the start of the iteration count, b and c are the '$' after the count and after the salt.
  // With a count of 1000 they are 15, 19 and 44, and the hash starts at 45. Base64 has no '$', so
  // the separators cannot be mistaken.
  const size_t a = prefix.size();
  const size_t b = Stored.find('$', a);
  if (b == std::string::npos) return false;
  const size_t c = Stored.find('$', b + 1);
  if (c == std::string::npos) return false;
  const std::string iterations = Stored.substr(a, b - a);
  // Eight digits hold the largest count allowed, 10000000, and even 99999999 fits an int32_t, so
  // the sum in the loop cannot overflow before the range test.
  if (iterations.empty() || iterations.size() > 8) return false;
  Iterations = 0;
  for (char ch : iterations) {
    if (ch < '0' || ch > '9') return false;
    Iterations = Iterations * 10 + (ch - '0');
  }
  if (Iterations < 1 || Iterations > MaxPasswordHashIterations) return false;
  // Salt may be filled although the hash then proves bad, so callers may use the results only when
  // this returns true.
  return FromBase64(Stored.substr(b + 1, c - b - 1), PasswordSaltBytes, Salt) &&
         FromBase64(Stored.substr(c + 1), PasswordHashBytes, Hash);
}

// Text comparison of a legacy stored password in constant time for equal
// lengths (the lengths themselves are not hidden).
bool EqualsConstantTime(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  if (A.empty()) return true;
  return CRYPTO_memcmp(A.data(), B.data(), A.size()) == 0;
}

// ---- Hashes made by this process --------------------------------------------------------
// A hash this process has just made needs no second derivation for the
// log in that follows (a new configuration's Administrator): the stored
// text is remembered with a keyed digest of the password under a key drawn
// for this process only, and the first verification of that stored text
// answers from it and forgets it. Nothing of it leaves the process's memory;
// every later verification derives the key again.
class TFreshHashes {
 public:
  using TDigest = std::array<unsigned char, 32>;
  void Remember(const std::u16string& Stored, const std::string& Password) {
    TDigest digest;
    // The lock is taken before Digest because the first digest also draws the process key.
    std::lock_guard<std::mutex> lock(FMutex);
    if (!Digest(Password, digest)) return;
    // New entries go to the back, so index 0 is the oldest. Dropping one costs no correctness: the
    // log in that would have used it derives the key instead.
    if (FItems.size() >= kMaxItems) Forget(0);
    FItems.push_back({Stored, digest});
  }
  // True when Stored was remembered with Password; the entry goes either way.
  bool Take(const std::u16string& Stored, const std::string& Password) {
    std::lock_guard<std::mutex> lock(FMutex);
    for (size_t i = 0; i < FItems.size(); ++i) {
      // The stored text contains a random salt, so it identifies one particular hashing, even when
      // several users chose the same password.
      if (FItems[i].Stored != Stored) continue;
      TDigest digest;
      const bool ok = Digest(Password, digest) &&
                      CRYPTO_memcmp(digest.data(), FItems[i].Digest.data(), digest.size()) == 0;
      OPENSSL_cleanse(digest.data(), digest.size());
      // The entry goes after a wrong password as well, so each remembered hash allows a single
      // cheap answer. Further attempts pay for the full derivation.
      Forget(i);
      return ok;
    }
    return false;
  }

 private:
  static constexpr size_t kMaxItems = 8;
  struct TItem {
    std::u16string Stored;
    TDigest Digest;
  };
  bool Digest(const std::string& Password, TDigest& Out) {
    // Runs under FMutex, which both callers hold. The flag is set only once the random bytes have
    // arrived, so a failed draw is tried again at the next digest instead of leaving a key of
    // zeros in use.
    if (!FKeyMade) {
      if (RAND_bytes(FKey.data(), int(FKey.size())) != 1) return false;
      FKeyMade = true;
    }
    unsigned int length = 0;
    return HMAC(EVP_sha256(), FKey.data(), int(FKey.size()),
                reinterpret_cast<const unsigned char*>(Password.data()), Password.size(), Out.data(),
                &length) != nullptr &&
           length == Out.size();
  }
  void Forget(size_t Index) {
    // Wiped first, because erasing an element does not clear the memory it occupied.
    OPENSSL_cleanse(FItems[Index].Digest.data(), FItems[Index].Digest.size());
    FItems.erase(FItems.begin() + std::ptrdiff_t(Index));
  }
  std::mutex FMutex;
  std::array<unsigned char, 32> FKey{};
  bool FKeyMade = false;
  std::vector<TItem> FItems;
};

TFreshHashes& FreshHashes() {
  // Made at the first call, and C++ guarantees that threads arriving together see one finished
  // object.
  static TFreshHashes hashes;
  return hashes;
}

// A missing user gives nullptr here, not an error; GetGrantedBy relies on that to fall back to the
// System user.
TZQBConfigObject* ConfigUsersFind(TZQBConfig* Config, const std::u16string& Name) {
  return Config && Config->Users() ? Config->Users()->FindByName(Name, false) : nullptr;
}


// DESCRIPTION and ATTRIBUTES lines of users and roles.
void AppendDescriptionAndAttributes(std::u16string& SQL, const std::u16string& Description,
                                    const std::u16string& Attributes) {
  if (!Description.empty())
    SQL += u"\r\nDESCRIPTION " + Literal(TZQBConfigObject::TrimSQL(Description));
  if (!Attributes.empty())
    SQL += u"\r\nATTRIBUTES " + Literal(TZQBConfigObject::TrimSQL(Attributes));
}

}  // namespace

int32_t UserPasswordHashIterations() { return HashIterations.load(); }
int64_t UserPasswordDerivations() { return Derivations.load(std::memory_order_relaxed); }

void SetUserPasswordHashIterations(int32_t Value) {
  // Values outside the range are moved to its nearest end: 0 becomes 1 and 20000000 becomes
  // 10000000. Every text that HashUserPassword writes therefore stays within what ParseHash
  // accepts.
  HashIterations.store(std::clamp(Value, 1, MaxPasswordHashIterations));
}

bool IsHashedUserPassword(const std::u16string& Stored) {
  // Only the prefix is tested. A text with the prefix and a damaged rest still counts as hashed,
  // and VerifyUserPassword then refuses it instead of comparing it as a clear password. The
  // assertion ties the length of this copy to that of PasswordHashPrefix.
  constexpr std::u16string_view prefix = u"$pbkdf2-sha256$";
  static_assert(prefix.size() == sizeof PasswordHashPrefix - 1);
  return std::u16string_view(Stored).substr(0, prefix.size()) == prefix;
}

std::u16string HashUserPassword(const std::u16string& Password) {
  unsigned char salt[PasswordSaltBytes];
  unsigned char key[PasswordHashBytes];
  // Read once, so the derivation and the count written into the text agree even if the setting
  // changes in between.
  const int32_t iterations = UserPasswordHashIterations();
  // Failure raises instead of returning an empty or partial text, which could otherwise be stored
  // as the user's password.
  if (RAND_bytes(salt, PasswordSaltBytes) != 1 ||
      !DeriveKey(PasswordBytes(Password), salt, PasswordSaltBytes, iterations, key))
    throw EZQBPlainException(u"The password hash could not be computed");
  const std::string text = std::string(PasswordHashPrefix) + std::to_string(iterations) + "$" +
                           Base64(salt, PasswordSaltBytes) + "$" + Base64(key, PasswordHashBytes);
  OPENSSL_cleanse(key, sizeof key);
  std::u16string stored = zqbpl::Utf8ToUtf16(text);
  FreshHashes().Remember(stored, PasswordBytes(Password));
  return stored;
}

bool VerifyUserPassword(const std::u16string& Stored, const std::u16string& Password) {
  // A stored text without the prefix is a password kept in the clear, so the two are compared
  // directly. Such a text lasts until the next TZQBUser::Save, which hashes it.
  if (!IsHashedUserPassword(Stored))
    return EqualsConstantTime(PasswordBytes(Stored), PasswordBytes(Password));
  // A false answer does not mean a wrong password, since the entry may have been used or dropped
  // already. Only true ends the check here; everything else goes on to the derivation.
  if (FreshHashes().Take(Stored, PasswordBytes(Password))) return true;
  int32_t iterations = 0;
  std::vector<unsigned char> salt, hash;
  // The iteration count comes from the stored text, not from the present setting, so older hashes
  // keep verifying after the setting changes. A text that cannot be parsed matches no password.
  if (!ParseHash(zqbpl::Utf16ToUtf8(Stored), iterations, salt, hash)) return false;
  unsigned char key[PasswordHashBytes];
  if (!DeriveKey(PasswordBytes(Password), salt.data(), int32_t(salt.size()), iterations, key))
    return false;
  const bool equal = CRYPTO_memcmp(key, hash.data(), PasswordHashBytes) == 0;
  OPENSSL_cleanse(key, sizeof key);
  return equal;
}

bool VerifyAbsentUserPassword(const std::u16string& Password) {
  // A fixed salt: the work is what counts, and its result is never used.
  static const unsigned char salt[PasswordSaltBytes] = {0x5a, 0x51, 0x42, 0x64, 0x75, 0x6d,
                                                        0x6d, 0x79, 0x2d, 0x73, 0x61, 0x6c,
                                                        0x74, 0x2d, 0x30, 0x31};
  unsigned char key[PasswordHashBytes];
  // Uses the count that new hashes get, so that the time resembles a real check. The result of the
  // derivation is ignored and the answer is false in every case.
  DeriveKey(PasswordBytes(Password), salt, PasswordSaltBytes, UserPasswordHashIterations(), key);
  OPENSSL_cleanse(key, sizeof key);
  return false;
}

// ---- TZQBUser -----------------------------------------------------------------------------

TZQBUser::TZQBUser(TZQBConfig* OwnerConfig)
    : TZQBAuthorization(OwnerConfig), FUserRoles(new TZQBUserRoles(OwnerConfig)) {
  // The grants find their user through this link: HoldingUser goes from a grant to its collection
  // and from there to the user.
  FUserRoles->SetParent(this);
}

TZQBUser::~TZQBUser() {
  DropPendingPassword();
  delete FUserRoles;
}

void TZQBUser::DropPendingPassword() const {
  if (FPendingPassword.empty()) return;
  // Clearing a string only resets its length and leaves the characters in memory, so they are
  // overwritten first. The size is given in bytes, two for each char16_t.
  OPENSSL_cleanse(FPendingPassword.data(), FPendingPassword.size() * sizeof(char16_t));
  FPendingPassword.clear();
}

// Login, Save, Assign and SetPassword call this before they use FPassword. Until then the
// derivation is put off, so a pending password that is replaced early never costs one. The clear
// text is dropped only after the hash exists, so a failure loses nothing.
void TZQBUser::HashPendingPassword() const {
  if (FPendingPassword.empty()) return;
  FPassword = HashUserPassword(FPendingPassword);
  DropPendingPassword();
}

void TZQBUser::SetPendingPassword(const std::u16string& Value) {
  if (Value.empty()) MetadataError(u"The user password cannot be blank", 0, 0);
  DropPendingPassword();
  // The old hash goes at once, so the previous password stops working although the new one has not
  // been hashed yet. Unlike SetPassword, this does not compare the two: the change time moves even
  // for an equal password.
  FPassword.clear();
  FPendingPassword = Value;
  FPasswordChanged = CurrentTimeStamp(false);
  SetModified(true);
}

void TZQBUser::SetPassword(const std::u16string& Value) {
  if (Value.empty()) MetadataError(u"The user password cannot be blank", 0, 0);
  // The pending password is the current one, so it has to be in FPassword before the comparison.
  // If Value matches, the hash, its salt and the change time all stay as they were and the user is
  // not marked as modified.
  HashPendingPassword();
  if (!FPassword.empty() && VerifyUserPassword(FPassword, Value)) return;
  FPassword = HashUserPassword(Value);
  FPasswordChanged = CurrentTimeStamp(false);
  SetModified(true);
}

void TZQBUser::SetDisabled(bool Value) {
  if (Value == FDisabled) return;
  FDisabled = Value;
  SetModified(true);
}

void TZQBUser::SetLockSlot(int32_t Value) {
  if (Value == FLockSlot) return;
  FLockSlot = Value;
  SetModified(true);
}

void TZQBUser::SetMaxSessionCount(int32_t Value) {
  if (Value == FMaxSessionCount) return;
  FMaxSessionCount = Value;
  SetModified(true);
}

bool TZQBUser::Login(const std::u16string& LoginPassword) {
  // A refusal takes as long as a wrong password: the time does not tell
  // which users exist or can log in.
  if (Config() && Config()->SystemUser() == this) return VerifyAbsentUserPassword(LoginPassword);
  // Must come before the test for an empty FPassword: a user whose new password is still pending
  // has an empty FPassword and would be refused.
  HashPendingPassword();
  if (FDisabled || FPassword.empty()) return VerifyAbsentUserPassword(LoginPassword);
  return VerifyUserPassword(FPassword, LoginPassword);
}

bool TZQBUser::HasBeenGrantedRole(TZQBRole* Role) {
  if (!Role) return false;
  // The granted role's current name, read in place (every privilege check
  // of a role grant comes here).
  for (int32_t i = 0; i < FUserRoles->Count(); ++i) {
    TZQBRole* granted = FUserRoles->GetUserRole(i)->GetRole();
    // The pointer test settles the common case. The name test covers a Role that is another object
    // for the same role, such as one from another copy of the configuration.
    if (granted == Role || (granted && EqualsIgnoreCase(granted->Name(), Role->Name())))
      return true;
  }
  return false;
}

void TZQBUser::GrantRole(TZQBUser* EffectiveUser, TZQBRole* RoleToGrant) {
  // Granting a role twice is no error and changes nothing, so the epoch stays as it is too.
  if (!RoleToGrant || HasBeenGrantedRole(RoleToGrant)) return;
  auto* granted = new TZQBUserRole(Config());
  try {
    granted->SetRole(RoleToGrant);
    granted->SetGrantedBy(EffectiveUser);
    FUserRoles->Add(granted);
  } catch (...) {
    // Until Add has succeeded the grant belongs to this method, so an error in any of the three
    // steps must free it here. Afterwards it belongs to the collection.
    delete granted;
    throw;
  }
  if (Config()) Config()->NewAuthorizationEpoch();
}

void TZQBUser::RevokeRole(TZQBRole* RoleToRevoke) {
  if (!RoleToRevoke) return;
  for (int32_t i = 0; i < FUserRoles->Count(); ++i) {
    TZQBUserRole* granted = FUserRoles->GetUserRole(i);
    if (EqualsIgnoreCase(granted->GetName(), RoleToRevoke->Name())) {
      // The grant leaves the list before it is freed, so the collection never holds a dangling
      // pointer. The loop ends right after, since the indexes have shifted and IsDuplicate allows
      // one grant per role.
      FUserRoles->Delete(i);
      delete granted;
      if (Config()) Config()->NewAuthorizationEpoch();
      return;
    }
  }
}

bool TZQBUser::IsValidIdentifier(const std::u16string& Name) const { return IsValidLoginName(Name); }

void TZQBUser::SetSystemObject(bool Value) {
  TZQBAuthorization::SetSystemObject(Value);
  FUserRoles->SetSystemObject(Value);
}

void TZQBUser::SetTemporary(bool Value) {
  TZQBAuthorization::SetTemporary(Value);
  FUserRoles->SetTemporary(Value);
}

void TZQBUser::SetTemporaryForSession(bool Value) {
  TZQBAuthorization::SetTemporaryForSession(Value);
  FUserRoles->SetTemporaryForSession(Value);
}

void TZQBUser::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBAuthorization::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TZQBUser*>(FromObject)) {
    // Only FPassword is copied, so the source's pending password has to be turned into a hash
    // first. The target's own pending one is dropped, or the next HashPendingPassword would
    // overwrite the copied hash. FLockSlot is left out: the target keeps its own place in the lock
    // file.
    from->HashPendingPassword();
    DropPendingPassword();
    FPassword = from->FPassword;
    FPasswordChanged = from->FPasswordChanged;
    FDisabled = from->FDisabled;
    FMaxSessionCount = from->FMaxSessionCount;
    FUserRoles->Assign(from->FUserRoles, CopyReferences);
  }
}

void TZQBUser::CollectDependency(TZQBConfigObject* ReferencedObject) {
  FUserRoles->CollectDependency(ReferencedObject);
}

void TZQBUser::ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) {
  FUserRoles->ReferenceRenamed(ReferencedObject, NewName);
}

void TZQBUser::ReferenceDropped(TZQBConfigObject* ReferencedObject) {
  FUserRoles->ReferenceDropped(ReferencedObject);
}

int32_t TZQBUser::GetMemorySize() const {
  return TZQBAuthorization::GetMemorySize() + StringByteSize(FPassword) + FUserRoles->GetMemorySize();
}

int32_t TZQBUser::GetMemoryCount() const {
  return TZQBAuthorization::GetMemoryCount() + FUserRoles->GetMemoryCount();
}

int32_t TZQBUser::GetLockSpaceOffset(TZQBLockType LockType) const {
  // Only shared and exclusive locks have a region for a user. Other types get offset 0, range 0
  // and index -1, and the three methods must agree on which types those are.
  return (LockType == ltShared || LockType == ltExclusive) ? ZQBLockMap::UserOffset(FLockSlot) : 0;
}

int32_t TZQBUser::GetLockSpaceRange(TZQBLockType LockType) const {
  return (LockType == ltShared || LockType == ltExclusive) ? ZQBLockMap::RegionRange : 0;
}

int32_t TZQBUser::GetLockIndex(TZQBLockType LockType) const {
  return (LockType == ltShared || LockType == ltExclusive) ? ZQBLockMap::UserIndex(FLockSlot) : -1;
}

void TZQBUser::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  // A password stored by an older engine in the clear is hashed now, so it
  // never reaches the stored body again.
  HashPendingPassword();
  // Both conversions come before the first write, and for the checksum form as well. A hash has a
  // random salt, so it must be fixed in FPassword once for the checksum and the stored body to
  // agree.
  if (!FPassword.empty() && !IsHashedUserPassword(FPassword)) FPassword = HashUserPassword(FPassword);
  TZQBAuthorization::Save(Stream, CRCOnly);
  Stream.WriteString(FPassword);
  Stream.WriteLargeInt(FPasswordChanged);
  Stream.WriteBoolean(FDisabled);
  Stream.WriteInteger(FLockSlot);
  Stream.WriteInteger(FMaxSessionCount);
  FUserRoles->Save(Stream, CRCOnly);
}

void TZQBUser::Load(TZQBMemoryStream& Stream) {
  TZQBAuthorization::Load(Stream);
  // A pending password left from before the load would replace the loaded hash at the next
  // HashPendingPassword.
  DropPendingPassword();
  FPassword.clear();
  Stream.ReadString(FPassword);
  // Records before 2.04 do not contain this field. Reading it there would consume the bytes of
  // FDisabled and shift everything after it, so the time becomes 0 instead.
  FPasswordChanged = GetConfigVersion() >= PasswordChangedVersion ? Stream.ReadLargeInt() : 0;
  FDisabled = Stream.ReadBoolean();
  FLockSlot = Stream.ReadInteger();
  FMaxSessionCount = Stream.ReadInteger();
  FUserRoles->Load(Stream);
}

std::u16string TZQBUser::GetCreateSQL(bool, bool, bool) {
  // The hash cannot be turned back into a password, so the statement shows a placeholder and must
  // be completed before it can create a usable copy of the user.
  std::u16string sql = u"CREATE USER " + Quoted(Name()) + u"\r\nPASSWORD " + Literal(u"<Password>");
  AppendDescriptionAndAttributes(sql, Description(), Attributes());
  return sql;
}

std::u16string TZQBUser::GetDropSQL(bool, bool) { return u"DROP USER " + Quoted(Name()); }

// ---- TZQBUsers ------------------------------------------------------------------------------

TZQBUser* TZQBUsers::GetUser(int32_t Index) const { return static_cast<TZQBUser*>(Object(Index)); }

void TZQBUsers::CheckUnique(TZQBConfigObject* NewObject) {
  // Users and roles share one set of names, so each collection asks the other. The flag ends the
  // circle: the users check themselves, call the roles, the roles check themselves and call back,
  // and that call returns here at once.
  if (FCheckingDuplicates) return;
  FCheckingDuplicates = true;
  try {
    TZQBConfigObjects::CheckUnique(NewObject);
    if (Config() && Config()->Roles()) Config()->Roles()->CheckUnique(NewObject);
  } catch (...) {
    // The flag must fall on an error too. A duplicate name is the usual reason to get here, and
    // with the flag left up every later check would be skipped.
    FCheckingDuplicates = false;
    throw;
  }
  FCheckingDuplicates = false;
}

void TZQBUsers::CheckRename(TZQBConfigObject* ObjectToRename, const std::u16string& NewName) {
  TZQBConfigObjects::CheckRename(ObjectToRename, NewName);
  // A user renamed to a role's name would take over every grant made to the
  // role (grantees are found by name), so role names are refused as well.
  if (Config() && Config()->Roles())
    if (TZQBConfigObject* role = Config()->Roles()->FindByName(NewName, false))
      Config()->Roles()->AlreadyExistsError(role);
}

void TZQBUsers::ObjectsChanged() {
  if (Config()) Config()->RefreshAuthorizations();
}

// ---- TZQBRole / TZQBRoles --------------------------------------------------------------------

bool TZQBRole::IsValidIdentifier(const std::u16string& Name) const { return IsValidLoginName(Name); }

std::u16string TZQBRole::GetCreateSQL(bool, bool, bool) {
  std::u16string sql = u"CREATE ROLE " + Quoted(Name());
  AppendDescriptionAndAttributes(sql, Description(), Attributes());
  return sql;
}

std::u16string TZQBRole::GetDropSQL(bool, bool) { return u"DROP ROLE " + Quoted(Name()); }

TZQBRole* TZQBRoles::GetRole(int32_t Index) const { return static_cast<TZQBRole*>(Object(Index)); }

void TZQBRoles::CheckUnique(TZQBConfigObject* NewObject) {
  // The same guard as in TZQBUsers::CheckUnique, for a check that starts with a new role: the call
  // the users make back to the roles stops here.
  if (FCheckingDuplicates) return;
  FCheckingDuplicates = true;
  try {
    TZQBConfigObjects::CheckUnique(NewObject);
    if (Config() && Config()->Users()) Config()->Users()->CheckUnique(NewObject);
  } catch (...) {
    FCheckingDuplicates = false;
    throw;
  }
  FCheckingDuplicates = false;
}

void TZQBRoles::CheckRename(TZQBConfigObject* ObjectToRename, const std::u16string& NewName) {
  // The mirror of TZQBUsers::CheckRename: a role may not take the name of a user either, since
  // grantees are found by name.
  TZQBConfigObjects::CheckRename(ObjectToRename, NewName);
  if (Config() && Config()->Users())
    if (TZQBConfigObject* user = Config()->Users()->FindByName(NewName, false))
      Config()->Users()->AlreadyExistsError(user);
}

void TZQBRoles::ObjectsChanged() {
  if (Config()) Config()->RefreshAuthorizations();
}

// ---- TZQBUserRole -----------------------------------------------------------------------------

TZQBRole* TZQBUserRole::GetRole() {
  if (FRole) return FRole;
  if (!Config() || !Config()->Roles()) return nullptr;
  // The grant keeps the role's ID, not its name, so renaming a role needs no change here. The
  // object found is cached until ResetReferences or Load clears it.
  FRole = static_cast<TZQBRole*>(Config()->Roles()->FindByID(FRoleID, true));
  return FRole;
}

void TZQBUserRole::SetRole(TZQBRole* Value) {
  FRole = Value;
  // No role is stored as ID 0. The grant counts as modified only when the ID changes, not when the
  // same role arrives as another object.
  const int32_t id = Value ? Value->ID() : 0;
  if (id != FRoleID) {
    FRoleID = id;
    SetModified(true);
  }
}

TZQBUser* TZQBUserRole::GetGrantedBy() {
  if (FGrantedBy) return FGrantedBy;
  FGrantedBy = static_cast<TZQBUser*>(ConfigUsersFind(Config(), FGrantedByName));
  // A grantor who can no longer be found is replaced by the System user for the caller. Only the
  // cache is filled; the stored name stays as it was and the grant is not marked as modified.
  if (!FGrantedBy && Config()) FGrantedBy = Config()->SystemUser();
  return FGrantedBy;
}

void TZQBUserRole::SetGrantedBy(TZQBUser* Value) {
  FGrantedBy = Value;
  if (Value && !EqualsIgnoreCase(Value->Name(), FGrantedByName)) {
    FGrantedByName = Value->Name();
    SetModified(true);
  }
}

std::u16string TZQBUserRole::GetName() const {
  // GetRole is not const because it fills the cache; nothing that is stored changes. A grant
  // without a role has an empty name.
  TZQBRole* role = const_cast<TZQBUserRole*>(this)->GetRole();
  return role ? role->Name() : std::u16string();
}

void TZQBUserRole::ResetReferences() {
  TZQBConfigObject::ResetReferences();
  // Both pointers can be forgotten at any time, because FRoleID and FGrantedByName are enough to
  // find the objects again.
  FRole = nullptr;
  FGrantedBy = nullptr;
}

void TZQBUserRole::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBConfigObject::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TZQBUserRole*>(FromObject)) {
    FRoleID = from->FRoleID;
    FGrantedByName = from->FGrantedByName;
  }
}

int32_t TZQBUserRole::GetMemorySize() const {
  return TZQBConfigObject::GetMemorySize() + StringByteSize(FGrantedByName);
}

TZQBUser* TZQBUserRole::HoldingUser() const {
  return Parent() ? dynamic_cast<TZQBUser*>(Parent()->Parent()) : nullptr;
}

void TZQBUserRole::CollectDependency(TZQBConfigObject* ReferencedObject) {
  // The role is matched by ID and the grantor by name, just as the grant stores them. The
  // dependency is entered for the user who holds the grant, since a grant has no independent
  // existence; one outside a user's collection enters nothing.
  const bool byRole =
      dynamic_cast<TZQBRole*>(ReferencedObject) && ReferencedObject->ID() == FRoleID;
  const bool byGrantor = dynamic_cast<TZQBUser*>(ReferencedObject) &&
                         EqualsIgnoreCase(ReferencedObject->Name(), FGrantedByName);
  if (!byRole && !byGrantor) return;
  if (TZQBUser* user = HoldingUser()) ReferencedObject->GetDependencies()->Add(user);
}

void TZQBUserRole::ReferenceRenamed(TZQBConfigObject* ReferencedObject,
                                    const std::u16string& NewName) {
  // Only a renamed grantor matters, as the role is kept by ID. The cached user remains the same
  // object, so only the name has to follow.
  if (dynamic_cast<TZQBUser*>(ReferencedObject) &&
      EqualsIgnoreCase(ReferencedObject->Name(), FGrantedByName)) {
    FGrantedByName = NewName;
    SetModified(true);
  }
}

void TZQBUserRole::ReferenceDropped(TZQBConfigObject* ReferencedObject) {
  if (dynamic_cast<TZQBUser*>(ReferencedObject) &&
      EqualsIgnoreCase(ReferencedObject->Name(), FGrantedByName)) {
    // The grant outlives its grantor and passes to the System user. The cache must be cleared with
    // it, or GetGrantedBy would return the dropped user.
    FGrantedByName = Config() && Config()->SystemUser() ? Config()->SystemUser()->Name() : u"";
    FGrantedBy = nullptr;
    SetModified(true);
  }
}

void TZQBUserRole::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBConfigObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FRoleID);
  Stream.WriteString(FGrantedByName);
}

void TZQBUserRole::Load(TZQBMemoryStream& Stream) {
  TZQBConfigObject::Load(Stream);
  FRoleID = Stream.ReadInteger();
  FGrantedByName.clear();
  Stream.ReadString(FGrantedByName);
  // The loaded ID and name may refer to other objects than before, so both caches start empty and
  // are filled on the next request.
  FRole = nullptr;
  FGrantedBy = nullptr;
}

std::u16string TZQBUserRole::GetCreateSQL(bool, bool, bool) {
  return u"GRANT " + Quoted(GetName()) + u" TO " + Quoted(GetParentName());
}

std::u16string TZQBUserRole::GetDropSQL(bool, bool) {
  return u"REVOKE " + Quoted(GetName()) + u" FROM " + Quoted(GetParentName());
}

TZQBUserRole* TZQBUserRoles::GetUserRole(int32_t Index) const {
  return static_cast<TZQBUserRole*>(Object(Index));
}

bool TZQBUserRoles::IsDuplicate(TZQBConfigObject* NewObject, TZQBConfigObject* ExistingObject) {
  // Only the role's ID decides, not who granted it, so one user cannot hold the same role from two
  // grantors.
  return static_cast<TZQBUserRole*>(NewObject)->RoleID() ==
         static_cast<TZQBUserRole*>(ExistingObject)->RoleID();
}

// ---- System tables ---------------------------------------------------------------------------

void TZQBUsers::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition definition(TableToUse);
  // The chain is broken off after Password because the next statement looks that column up, and it
  // has to exist by then. The remaining columns follow in a second chain on the same definition.
  definition.VarChar(u"Name").VarChar(u"Password");
  // Passwords compare exactly (the column stays NULL: only hashes are kept).
  TableToUse->Columns()->FindColumn(u"Password", true)->SetIgnoreCase(false);
  definition.TimeStamp(u"PasswordLastChanged")
      .Clob(u"Description")
      .Clob(u"Attributes")
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"Name");
}

void TZQBRoles::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .Clob(u"Description")
      .Clob(u"Attributes")
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"Name");
}

void TZQBUserRoles::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // Name is the role and GrantedTo the user who holds it. Each has an index, so the table can be
  // searched from either side.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .VarChar(u"GrantedTo")
      .VarChar(u"GrantedBy")
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"Name")
      .Index(u"GrantedTo");
}
