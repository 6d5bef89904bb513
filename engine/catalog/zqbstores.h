// Stores of a configuration: named places for the files the engine reads and
// writes on behalf of SQL (backups, update files, imports and exports). A
// local store (type 1) is a folder or memory of the machine that runs the
// session; a remote store (type 2) is a store of another server, reached with
// a user name, a password and the settings of a remote session.
//
// Store record, after the privileged record (zqbprivileges.h); stores exist
// from configuration version 2.00 on, so no field has a gate of its own:
//   order  field               type      order  field          type
//   2      StoreType           i32       11     EncryptionPassword string
//   3      Path                string    12     Compression    i32
//   4      InMemory            u8        13     Timeout        i32
//   5      Address             string    14     Ping           u8
//   6      HostName            string    15     PingInterval   i32
//   7      Port                i32       16     UserName       string
//   8      Service             string    17     Password       string
//   9      Signature           string    18     RemoteStore    string
//   10     Encrypted           u8        19     LockSlot       i32
// The checksum form is the privileged checksum form, then fields 2 to 19.
//
// Secrets: Password and EncryptionPassword must stay reversible (the engine
// logs in to the remote server with them), so they are kept only inside the
// configuration body, which the configuration file enciphers. Every text made
// from a store shows '<Password>' in their place. The engine's default
// signature and communications password are the default values of those
// engine settings: a store compares with them but never shows them, and
// choosing ENCRYPTED over the default password raises a warning through the
// configuration's OnWarning (the session logs it in category 1).
//
// Store file names (backup, update, import, export, copy, rename, delete and
// listing patterns) are plain names: no '/', '\', ':' or NUL, not '.' or
// '..'; CheckFileName refuses anything else with error 1306.
//
// System tables: Stores (one row per store a user may see, never the
// temporary files store; the Password and EncryptionPassword columns are
// case-sensitive and stay NULL), StorePrivileges (as DatabasePrivileges) and
// Files (the files of one store).
//
// Lock space of a store in the configuration lock file (lock slot s):
//   ltShared, ltExclusive: offset 33562626 + 4096 * s, range 4096, index s + 8195
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/catalog/zqbprivileges.h"

// Store types.
inline constexpr int32_t ZQBStoreTypeLocal = 1;
inline constexpr int32_t ZQBStoreTypeRemote = 2;
// Settings of a new store that CREATE STORE leaves out when unchanged.
inline constexpr int32_t ZQBDefaultStorePort = 12010;
inline constexpr int32_t ZQBDefaultStoreCompression = 6;
inline constexpr int32_t ZQBDefaultStoreTimeout = 180;
inline constexpr int32_t ZQBDefaultStorePingInterval = 30;
inline constexpr int32_t ZQBMaxStoreCount = 4096;
// The error of a store (1306 "Error with the %s %s (%s)").
inline constexpr int32_t ZQBStoreError = 1306;
// What every text shows in place of a store password.
inline constexpr char16_t ZQBPasswordPlaceholder[] = u"<Password>";

// The built-in default values of the engine's signature and communications
// encryption password settings (never shown or logged).
const std::u16string& DefaultEngineSignature();
const std::u16string& DefaultCommsEncryptionPassword();

// A plain file name: not empty, no '/', '\', ':' or NUL, not "." or "..".
bool IsPlainStoreFileName(std::u16string_view FileName);

class TZQBStore : public TZQBPrivilegedConfigObject {
 public:
  // The plain form of a stored record: owner the System user, every field
  // empty or 0 until a record is loaded into it.
  explicit TZQBStore(TZQBConfig* OwnerConfig = nullptr);
  // A new store owned by OwnerUser, with the default settings: loopback
  // address, port 12010, the engine's default signature and communications
  // password, compression 6, time-out 180, pings every 30 seconds.
  TZQBStore(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser);

  int32_t StoreType() const { return FType; }
  void SetStoreType(int32_t Value);
  const std::u16string& Path() const { return FPath; }
  void SetPath(const std::u16string& Value);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value);
  bool SessionIsolation() const { return FSessionIsolation; }
  void SetSessionIsolation(bool Value) { FSessionIsolation = Value; }
  const std::u16string& Address() const { return FAddress; }
  void SetAddress(const std::u16string& Value);
  const std::u16string& HostName() const { return FHostName; }
  void SetHostName(const std::u16string& Value);
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value);
  const std::u16string& Service() const { return FService; }
  void SetService(const std::u16string& Value);
  const std::u16string& Signature() const { return FSignature; }
  void SetSignature(const std::u16string& Value);
  bool Encrypted() const { return FEncrypted; }
  void SetEncrypted(bool Value);
  // The clear password, for the remote session only; never put in a text.
  const std::u16string& EncryptionPassword() const { return FEncryptionPassword; }
  void SetEncryptionPassword(const std::u16string& Value);
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value);
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t Value);
  bool Ping() const { return FPing; }
  void SetPing(bool Value);
  int32_t PingInterval() const { return FPingInterval; }
  void SetPingInterval(int32_t Value);
  const std::u16string& UserName() const { return FUserName; }
  void SetUserName(const std::u16string& Value);
  // The clear password, for the remote login only; never put in a text.
  const std::u16string& Password() const { return FPassword; }
  void SetPassword(const std::u16string& Value);
  const std::u16string& RemoteStore() const { return FRemoteStore; }
  void SetRemoteStore(const std::u16string& Value);
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);

  // The traffic is enciphered with the engine's built-in default password.
  bool UsesDefaultEncryptionPassword() const;
  // Error 1306 "Error with the store <name> (<Msg>)".
  [[noreturn]] void StoreError(const std::u16string& Msg) const;
  // 1306 unless FileName is a plain file name.
  void CheckFileName(const std::u16string& FileName) const;

  // Privileges: all = Select, Create, Alter, Drop; restricted = Select,
  // nothing for a system store.
  void GrantAllPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) override;

  std::u16string GetTypeName() const override { return u"store"; }
  int32_t GetMemorySize() const override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  // CREATE STORE; Restricted (for users who are not administrators) keeps
  // the statement's form without locations, logins and passwords.
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                              bool Restricted) override;
  std::u16string GetDropSQL(bool, bool) override;
  int32_t GetLockSpaceOffset(TZQBLockType LockType) const override;
  int32_t GetLockSpaceRange(TZQBLockType LockType) const override;
  int32_t GetLockIndex(TZQBLockType LockType) const override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBStore)); }

 private:
  void SetText(std::u16string& Field, const std::u16string& Value, bool IgnoreCase);
  void SetNumber(int32_t& Field, int32_t Value);
  void SetFlag(bool& Field, bool Value);
  // Tells the configuration when the store has just become enciphered with
  // the default password.
  void CheckDefaultEncryption(bool WasDefaultEncrypted);

  int32_t FType = 0;
  std::u16string FPath;
  bool FInMemory = false;
  bool FSessionIsolation = false;  // memory only
  std::u16string FAddress;
  std::u16string FHostName;
  int32_t FPort = 0;
  std::u16string FService;
  std::u16string FSignature;
  bool FEncrypted = false;
  std::u16string FEncryptionPassword;
  int32_t FCompression = 0;
  int32_t FTimeout = 0;
  bool FPing = false;
  int32_t FPingInterval = 0;
  std::u16string FUserName;
  std::u16string FPassword;
  std::u16string FRemoteStore;
  int32_t FLockSlot = 0;
};

class TZQBStores : public TZQBPrivilegedConfigObjects {
 public:
  explicit TZQBStores(TZQBConfig* OwnerConfig = nullptr)
      : TZQBPrivilegedConfigObjects(OwnerConfig) {}
  TZQBStore* GetStore(int32_t Index) const { return static_cast<TZQBStore*>(Object(Index)); }
  TZQBConfigObject* CreateObject() override { return new TZQBStore(Config()); }
  TZQBConfigObject* CreateObjectForOwner(TZQBUser* OwnerUser) override {
    return new TZQBStore(Config(), OwnerUser);
  }
  std::u16string GetTypeName() const override { return u"store"; }
  int32_t GetMaxCount() const override { return ZQBMaxStoreCount; }
  std::u16string GetTableName() const override { return u"Stores"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

// Defines the StorePrivileges table.
class TZQBStorePrivileges : public TZQBPrivileges {
 public:
  explicit TZQBStorePrivileges(TZQBConfig* OwnerConfig = nullptr) : TZQBPrivileges(OwnerConfig) {}
  std::u16string GetTableName() const override { return u"StorePrivileges"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

// Defines the Files table, in which the session lists the files of one store.
class TZQBStoreFiles : public TZQBPrivilegedConfigObjects {
 public:
  explicit TZQBStoreFiles(TZQBConfig* OwnerConfig = nullptr)
      : TZQBPrivilegedConfigObjects(OwnerConfig) {}
  std::u16string GetTableName() const override { return u"Files"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};
