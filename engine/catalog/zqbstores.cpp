// Stores of a configuration (see zqbstores.h).
#include "engine/catalog/zqbstores.h"

#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqblockmgr.h"
#include "engine/values/zqbdatatype.h"
#include "engine/catalog/zqbsqltext.h"

namespace {

constexpr char16_t LoopbackAddress[] = u"127.0.0.1";

// The engine settings as built, read once for their default values.
const TZQBEngineManagerSettings& BuiltInSettings() {
  // Built on the first call and kept until the program ends. The default signature and password
  // both come from this one object, so every comparison with a default sees the same values.
  static const TZQBEngineManagerSettings settings;
  return settings;
}

// A password as every text shows it: the placeholder, or '' when none is set.
std::u16string PasswordLiteral(const std::u16string& Password) {
  // Only emptiness is tested, so the password itself never reaches the result. GetCreateSQL passes
  // an already blanked value for a restricted text, which therefore shows '' even when a password
  // is set.
  return Password.empty() ? Literal(u"") : Literal(ZQBPasswordPlaceholder);
}

// The three lock methods at the end of TZQBStore share this test, so that they agree on which lock
// types have a place in the lock space.
bool IsSharedOrExclusive(TZQBLockType LockType) {
  return LockType == ltShared || LockType == ltExclusive;
}

}  // namespace

const std::u16string& DefaultEngineSignature() { return BuiltInSettings().Signature(); }

// Read in three places that must agree: the constructor that sets it, the test behind the warning,
// and the CREATE STORE text that leaves it out.
const std::u16string& DefaultCommsEncryptionPassword() {
  return BuiltInSettings().CommsEncryptionPassword();
}

bool IsPlainStoreFileName(std::u16string_view FileName) { return IsPlainFileName(FileName); }

// ---- TZQBStore --------------------------------------------------------------------------

TZQBStore::TZQBStore(TZQBConfig* OwnerConfig) : TZQBPrivilegedConfigObject(OwnerConfig) {}

// The starting values of a store created for an owner. GetCreateSQL omits the signature,
// encryption password, compression, timeout and ping interval while they equal these defaults, so
// changing a default also changes which lines existing stores show.
TZQBStore::TZQBStore(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser)
    : TZQBPrivilegedConfigObject(OwnerConfig, OwnerUser),
      FAddress(LoopbackAddress),
      FPort(ZQBDefaultStorePort),
      FSignature(DefaultEngineSignature()),
      FEncryptionPassword(DefaultCommsEncryptionPassword()),
      FCompression(ZQBDefaultStoreCompression),
      FTimeout(ZQBDefaultStoreTimeout),
      FPing(true),
      FPingInterval(ZQBDefaultStorePingInterval) {}

// A value equal under the chosen comparison changes nothing, not even the spelling: with
// IgnoreCase, setting "ALPHA" over "alpha" keeps "alpha" and does not mark the store modified.
void TZQBStore::SetText(std::u16string& Field, const std::u16string& Value, bool IgnoreCase) {
  if (IgnoreCase ? EqualsIgnoreCase(Field, Value) : Field == Value) return;
  Field = Value;
  SetModified(true);
}

void TZQBStore::SetNumber(int32_t& Field, int32_t Value) {
  if (Field == Value) return;
  Field = Value;
  SetModified(true);
}

void TZQBStore::SetFlag(bool& Field, bool Value) {
  if (Field == Value) return;
  Field = Value;
  SetModified(true);
}

void TZQBStore::SetStoreType(int32_t Value) { SetNumber(FType, Value); }
void TZQBStore::SetPath(const std::u16string& Value) { SetText(FPath, Value, false); }
void TZQBStore::SetInMemory(bool Value) { SetFlag(FInMemory, Value); }
// Address, host, service, user name and remote store are compared without regard to case; path,
// signature and both passwords must match exactly, since there a change of case is a real change.
void TZQBStore::SetAddress(const std::u16string& Value) { SetText(FAddress, Value, true); }
void TZQBStore::SetHostName(const std::u16string& Value) { SetText(FHostName, Value, true); }
void TZQBStore::SetPort(int32_t Value) { SetNumber(FPort, Value); }
void TZQBStore::SetService(const std::u16string& Value) { SetText(FService, Value, true); }
void TZQBStore::SetSignature(const std::u16string& Value) { SetText(FSignature, Value, false); }
void TZQBStore::SetCompression(int32_t Value) { SetNumber(FCompression, Value); }
void TZQBStore::SetTimeout(int32_t Value) { SetNumber(FTimeout, Value); }
void TZQBStore::SetPing(bool Value) { SetFlag(FPing, Value); }
void TZQBStore::SetPingInterval(int32_t Value) { SetNumber(FPingInterval, Value); }
void TZQBStore::SetUserName(const std::u16string& Value) { SetText(FUserName, Value, true); }
void TZQBStore::SetPassword(const std::u16string& Value) { SetText(FPassword, Value, false); }
void TZQBStore::SetRemoteStore(const std::u16string& Value) { SetText(FRemoteStore, Value, true); }
void TZQBStore::SetLockSlot(int32_t Value) { SetNumber(FLockSlot, Value); }

void TZQBStore::SetEncrypted(bool Value) {
  // The state has to be read before the field changes; afterwards CheckDefaultEncryption could not
  // tell a store that has just come to use the default password from one that already did.
  const bool was = UsesDefaultEncryptionPassword();
  SetFlag(FEncrypted, Value);
  CheckDefaultEncryption(was);
}

void TZQBStore::SetEncryptionPassword(const std::u16string& Value) {
  const bool was = UsesDefaultEncryptionPassword();
  SetText(FEncryptionPassword, Value, false);
  CheckDefaultEncryption(was);
}

bool TZQBStore::UsesDefaultEncryptionPassword() const {
  return FEncrypted && FEncryptionPassword == DefaultCommsEncryptionPassword();
}

void TZQBStore::CheckDefaultEncryption(bool WasDefaultEncrypted) {
  // Warns only on the step into default encryption. Turning encryption on for a store that still
  // has the default password warns once; setting it on again does not, because the earlier state
  // was already true. Without a configuration there is nowhere to send the warning.
  if (WasDefaultEncrypted || !UsesDefaultEncryptionPassword() || !Config()) return;
  Config()->DoWarning(this, FormatMessageText(u"The %s %s is encrypted with the engine's default "
                                              u"communications encryption password",
                                              {GetTypeName(), Name()}));
}

// Always throws, so callers need no return after it. The message is wrapped with the type and name
// of the store.
void TZQBStore::StoreError(const std::u16string& Msg) const {
  throw EZQBException(
      ZQBStoreError, FormatMessageText(u"Error with the %s %s (%s)", {GetTypeName(), Name(), Msg}));
}

void TZQBStore::CheckFileName(const std::u16string& FileName) const {
  // Returning normally means the name passed the test; code that follows a call can rely on that.
  if (!IsPlainStoreFileName(FileName))
    StoreError(FormatMessageText(u"The file name '%s' is not a plain file name", {FileName}));
}

void TZQBStore::GrantAllPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) {
  // Privileges outside this list, such as Insert or Execute, are not granted here even though the
  // method is named for all of them.
  for (int32_t number :
       {ZQBPrivilegeSelect, ZQBPrivilegeCreate, ZQBPrivilegeAlter, ZQBPrivilegeDrop})
    GrantPrivilege(EffectiveUser, GrantTo, number);
}

void TZQBStore::GrantRestrictedPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) {
  // A system store grants nothing here, so restricted grantees do not gain Select on it through
  // this call.
  if (!SystemObject()) GrantPrivilege(EffectiveUser, GrantTo, ZQBPrivilegeSelect);
}

int32_t TZQBStore::GetMemorySize() const {
  return TZQBPrivilegedConfigObject::GetMemorySize() + StringByteSize(FPath);
}

void TZQBStore::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBPrivilegedConfigObject::Assign(FromObject, CopyReferences);
  // The base part is copied before this test, so a source that is not a store still passes on its
  // common properties while the store fields keep their values.
  auto* from = dynamic_cast<TZQBStore*>(FromObject);
  if (!from) return;
  // Fields are copied directly, not through the setters, so these lines raise no
  // default-encryption warning. FLockSlot is left out on purpose of identity: the target keeps its
  // own slot and with it its own lock positions.
  FType = from->FType;
  FPath = from->FPath;
  FInMemory = from->FInMemory;
  FAddress = from->FAddress;
  FHostName = from->FHostName;
  FPort = from->FPort;
  FService = from->FService;
  FSignature = from->FSignature;
  FEncrypted = from->FEncrypted;
  FEncryptionPassword = from->FEncryptionPassword;
  FCompression = from->FCompression;
  FTimeout = from->FTimeout;
  FPing = from->FPing;
  FPingInterval = from->FPingInterval;
  FUserName = from->FUserName;
  FPassword = from->FPassword;
  FRemoteStore = from->FRemoteStore;
}

void TZQBStore::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  // CRCOnly affects only the base part; the store fields below are written in both forms, so a
  // change to any of them, the lock slot included, also changes the checksum input.
  TZQBPrivilegedConfigObject::Save(Stream, CRCOnly);
  // The fields carry no tags, so their order is the format. A field added, removed or moved here
  // needs the same change in Load, or every later value is read from the wrong place.
  Stream.WriteInteger(FType);
  Stream.WriteString(FPath);
  Stream.WriteBoolean(FInMemory);
  Stream.WriteString(FAddress);
  Stream.WriteString(FHostName);
  Stream.WriteInteger(FPort);
  Stream.WriteString(FService);
  Stream.WriteString(FSignature);
  Stream.WriteBoolean(FEncrypted);
  Stream.WriteString(FEncryptionPassword);
  Stream.WriteInteger(FCompression);
  Stream.WriteInteger(FTimeout);
  Stream.WriteBoolean(FPing);
  Stream.WriteInteger(FPingInterval);
  Stream.WriteString(FUserName);
  Stream.WriteString(FPassword);
  Stream.WriteString(FRemoteStore);
  Stream.WriteInteger(FLockSlot);
}

void TZQBStore::Load(TZQBMemoryStream& Stream) {
  TZQBPrivilegedConfigObject::Load(Stream);
  auto readText = [&Stream](std::u16string& Field) {
    // Emptied first, so that nothing of an earlier value can remain when an object is loaded
    // again.
    Field.clear();
    Stream.ReadString(Field);
  };
  // Same order and types as in Save, after the base record. The fields are set directly, so
  // loading a store with default encryption gives no warning from here.
  FType = Stream.ReadInteger();
  readText(FPath);
  FInMemory = Stream.ReadBoolean();
  readText(FAddress);
  readText(FHostName);
  FPort = Stream.ReadInteger();
  readText(FService);
  readText(FSignature);
  FEncrypted = Stream.ReadBoolean();
  readText(FEncryptionPassword);
  FCompression = Stream.ReadInteger();
  FTimeout = Stream.ReadInteger();
  FPing = Stream.ReadBoolean();
  FPingInterval = Stream.ReadInteger();
  readText(FUserName);
  readText(FPassword);
  readText(FRemoteStore);
  FLockSlot = Stream.ReadInteger();
}

std::u16string TZQBStore::GetCreateSQL(bool, bool, bool Restricted) {
  // A restricted text keeps every line but none of the location or login
  // values; passwords never appear in any text.
  auto text = [Restricted](const std::u16string& Value) { return Restricted ? u"" : Value; };
  std::u16string sql = u"CREATE STORE " + Quoted(Name()) + u" AS";
  // The line break goes before each clause, so the finished text does not end with one.
  auto line = [&sql](const std::u16string& Line) { sql += u"\r\n" + Line; };
  // A store of neither type gets only the heading and, where set, its description and attributes.
  if (FType == ZQBStoreTypeLocal) {
    line(u"LOCAL PATH " + Literal(text(FPath)));
  } else if (FType == ZQBStoreTypeRemote) {
    // The conditions test the stored values, not the blanked ones, so a restricted text keeps the
    // same kinds of line. An address takes precedence over a host name; as new stores with an
    // owner start with the loopback address, the host appears only once the address is cleared.
    if (!FAddress.empty())
      line(u"REMOTE ADDRESS " + Literal(text(FAddress)));
    else
      line(u"REMOTE HOST " + Literal(text(FHostName)));
    // Port 0 means that the service name is used instead. A stored port of 5000 gives PORT 5000,
    // or PORT 0 in a restricted text.
    if (FPort != 0)
      line(u"PORT " + IntToString(Restricted ? 0 : FPort));
    else
      line(u"SERVICE " + Literal(text(FService)));
    line(u"USER " + Quoted(text(FUserName)));
    line(u"PASSWORD " + PasswordLiteral(text(FPassword)));
    line(u"STORE " + Quoted(text(FRemoteStore)));
    if (!FSignature.empty() && FSignature != DefaultEngineSignature())
      line(u"SIGNATURE " + Literal(text(FSignature)));
    if (FEncrypted) line(u"ENCRYPTED");
    // Independent of ENCRYPTED: a password of the store's own is listed even while encryption is
    // off, and the default one is never listed.
    if (!FEncryptionPassword.empty() && FEncryptionPassword != DefaultCommsEncryptionPassword())
      line(u"ENCRYPTION PASSWORD " + PasswordLiteral(text(FEncryptionPassword)));
    // Compression, timeout and ping interval are neither location nor login values, so a
    // restricted text shows them unchanged.
    if (FCompression != ZQBDefaultStoreCompression)
      line(u"COMPRESSION " + IntToString(FCompression));
    if (FTimeout != ZQBDefaultStoreTimeout) line(u"TIMEOUT " + IntToString(FTimeout));
    if (FPing && FPingInterval != ZQBDefaultStorePingInterval)
      line(u"PING " + IntToString(FPingInterval));
  }
  // Description and attributes are written for every store type and are not blanked in a
  // restricted text.
  if (!Description().empty()) line(u"DESCRIPTION " + Literal(TrimSQL(Description())));
  if (!Attributes().empty()) line(u"ATTRIBUTES " + Literal(TrimSQL(Attributes())));
  return sql;
}

std::u16string TZQBStore::GetDropSQL(bool, bool) { return u"DROP STORE " + Quoted(Name()); }

// Offset, range and index belong together: for shared and exclusive locks the offset and index
// follow from FLockSlot, and for other types the answers are 0, 0 and -1.
int32_t TZQBStore::GetLockSpaceOffset(TZQBLockType LockType) const {
  return IsSharedOrExclusive(LockType) ? ZQBLockMap::StoreOffset(FLockSlot) : 0;
}

int32_t TZQBStore::GetLockSpaceRange(TZQBLockType LockType) const {
  return IsSharedOrExclusive(LockType) ? ZQBLockMap::RegionRange : 0;
}

int32_t TZQBStore::GetLockIndex(TZQBLockType LockType) const {
  return IsSharedOrExclusive(LockType) ? ZQBLockMap::StoreIndex(FLockSlot) : -1;
}

// ---- System tables ------------------------------------------------------------------------

void TZQBStores::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // Declares the structure only; no rows are added here. The lock slot has no column, just as it
  // has no line in the CREATE STORE text.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .Clob(u"Description")
      .Clob(u"Attributes")
      .VarChar(u"Type", 15)
      .VarChar(u"Path", 255)
      .VarChar(u"Address", 16)
      .VarChar(u"Host", 60)
      .Integer(u"Port")
      .VarChar(u"Service", 60)
      .VarChar(u"UserName")
      .Column(u"Password", ZQB_DT_CHAR, 60)
      .VarChar(u"RemoteStore")
      .Column(u"Signature", ZQB_DT_CHAR, 60)
      .Boolean(u"Encrypted")
      .Column(u"EncryptionPassword", ZQB_DT_CHAR, 60)
      .Integer(u"Compression")
      .Integer(u"Timeout")
      .Boolean(u"Ping")
      .Integer(u"PingInterval")
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"Name");
}

void TZQBStorePrivileges::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // The same columns and indexes that TZQBPrivileges describes as common to the privileges tables,
  // so a change to that frame concerns this table too.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .VarChar(u"Privilege", 15)
      .VarChar(u"GrantedTo")
      .VarChar(u"GrantedBy")
      .Index(u"Name")
      .Index(u"GrantedTo");
}

void TZQBStoreFiles::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // Size is a 64-bit column because a 32-bit integer would end at 2,147,483,647 bytes. It is the
  // one column here without an index.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name", 255)
      .TimeStamp(u"CreatedOn")
      .TimeStamp(u"ModifiedOn")
      .Column(u"Size", ZQB_DT_BIGINT)
      .Index(u"Name")
      .Index(u"CreatedOn")
      .Index(u"ModifiedOn");
}
