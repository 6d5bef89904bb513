// Lockable configuration objects: TZQBLockableConfigObject adds to the
// configuration object an Attributes text, the set of locks the owning session
// holds on the object with a count of nested transaction locks, and the frame
// that places the object in a lock file (for each lock type a byte region, an
// in-process lock index and a time-out). The lock manager (zqblockmgr.h) takes
// and releases the locks; the object only answers where they lie and records
// what is held. LockState and TransactionLockCount are memory only and are
// changed only by the owning session's lock manager calls.
//
// Record form: the base record (zqbconfigobj.h), then
//   order  field       type    written when                read when
//   6      Attributes  string  UseAttributes, not CRCOnly  UseAttributes and version >= 2.04
//
// Also here: data types and collations (the DataTypes and Collations
// tables) and the page and block sizes by character set.
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/zqbcollections.h"
#include "engine/catalog/zqbconfigobj.h"

// ---- Lock types and states --------------------------------------------------------

enum TZQBLockType : int32_t { ltNone, ltShared, ltExclusive, ltRead, ltWrite, ltTransaction };
enum TZQBLockState : uint8_t {
  lsSharedLocked,
  lsExclusiveLocked,
  lsReadLocked,
  lsWriteLocked,
  lsTransactionLocked
};

// A set of TZQBLockState, bit 0 (value 1) for the first member.
class TZQBLockStates {
 public:
  constexpr TZQBLockStates() = default;
  constexpr bool Contains(TZQBLockState Member) const { return (FBits >> Member) & 1u; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr void Include(TZQBLockState Member) { FBits = uint8_t(FBits | (1u << Member)); }
  constexpr void Exclude(TZQBLockState Member) { FBits = uint8_t(FBits & ~(1u << Member)); }
  constexpr uint8_t ToByte() const { return FBits; }
  constexpr bool operator==(const TZQBLockStates&) const = default;

 private:
  uint8_t FBits = 0;
};

// 'none', 'shared', 'exclusive', 'read', 'write', 'transaction'.
std::u16string GetLockTypeName(TZQBLockType LockType);

// Default time-outs of GetLockTimeout, in milliseconds.
inline constexpr int32_t ZQBSharedLockTimeout = 1000;      // ltShared, ltExclusive
inline constexpr int32_t ZQBReadWriteLockTimeout = 90000;  // ltRead, ltWrite, ltTransaction

// The version from which Attributes are stored (2.04).
inline constexpr int64_t ZQBAttributesVersion = 20400;

class TZQBLockableConfigObject : public TZQBConfigObject {
 public:
  explicit TZQBLockableConfigObject(TZQBConfig* OwnerConfig = nullptr)
      : TZQBConfigObject(OwnerConfig) {}

  bool UseAttributes() const { return GetUseAttributes(); }
  const std::u16string& Attributes() const { return FAttributes; }
  // Stores a different value exactly and marks the object modified.
  void SetAttributes(const std::u16string& Value);
  TZQBLockStates LockState() const { return FLockState; }
  int32_t TransactionLockCount() const { return FTransactionLockCount; }

  // 62: False here; users, roles, privileged objects and jobs answer True.
  virtual bool GetUseAttributes() const { return false; }
  // 63 to 65: the region of a lock type: base 0, 0, -1 (no region).
  virtual int32_t GetLockSpaceOffset(TZQBLockType LockType) const;
  virtual int32_t GetLockSpaceRange(TZQBLockType LockType) const;
  virtual int32_t GetLockIndex(TZQBLockType LockType) const;
  // 66: 1,000 ms for ltShared and ltExclusive, 90,000 ms for ltRead, ltWrite
  // and ltTransaction, 0 otherwise.
  virtual int32_t GetLockTimeout(TZQBLockType LockType) const;
  // 67, 68: set or clear the matching LockState flag; nothing for ltNone.
  virtual void Lock(TZQBLockType LockType);
  virtual void Unlock(TZQBLockType LockType);
  // 69: EZQBException 300 "Cannot lock the %s %s for %s access" (type name,
  // name, lock type name), or "Cannot lock the %s %s in the %s %s for %s
  // access" when the object has a parent type name and a parent name.
  [[noreturn]] virtual void LockError(TZQBLockType LockType);
  // 70: the same with 301 and "Cannot unlock ...".
  [[noreturn]] virtual void UnlockError(TZQBLockType LockType);
  // 71, 72: the count never goes below 0.
  virtual void IncTransactionLockCount() { ++FTransactionLockCount; }
  virtual void DecTransactionLockCount() {
    if (FTransactionLockCount > 0) --FTransactionLockCount;
  }

  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  int32_t GetMemorySize() const override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBLockableConfigObject)); }

 private:
  std::u16string FAttributes;
  TZQBLockStates FLockState;
  int32_t FTransactionLockCount = 0;
};

// ---- Data types and collations ---------------------------------------------------------

class TZQBDataType : public TZQBConfigObject {
 public:
  explicit TZQBDataType(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObject(OwnerConfig) {}
  int32_t DataType() const { return FDataType; }
  void SetDataType(int32_t Value) { FDataType = Value; }
  int32_t SubType() const { return FSubType; }
  void SetSubType(int32_t Value) { FSubType = Value; }
  // Bytes stored for a value of the type (0 for character, bytes, large objects).
  int32_t BinarySize() const;

  std::u16string GetTypeName() const override { return u"data type"; }
  void AssignID() override {}

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBDataType)); }

 private:
  int32_t FDataType = 0;
  int32_t FSubType = 0;
};

class TZQBDataTypes : public TZQBConfigObjects {
 public:
  explicit TZQBDataTypes(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObjects(OwnerConfig) {}
  TZQBDataType* GetDataType(int32_t Index) const;
  TZQBConfigObject* CreateObject() override { return new TZQBDataType(Config()); }
  std::u16string GetTypeName() const override { return u"data type"; }
  std::u16string GetTableName() const override { return u"DataTypes"; }
  // DataTypes: Name, Description, BinarySize.
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

class TZQBCollation : public TZQBConfigObject {
 public:
  explicit TZQBCollation(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObject(OwnerConfig) {}
  std::u16string GetTypeName() const override { return u"collation"; }
  void AssignID() override {}
};

class TZQBCollations : public TZQBConfigObjects {
 public:
  explicit TZQBCollations(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObjects(OwnerConfig) {}
  TZQBCollation* GetCollation(int32_t Index) const;
  TZQBConfigObject* CreateObject() override { return new TZQBCollation(Config()); }
  std::u16string GetTypeName() const override { return u"collation"; }
  // Equal names are allowed.
  void CheckUnique(TZQBConfigObject*) override {}
  std::u16string GetTableName() const override { return u"Collations"; }
  // Collations: Name, Description.
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

// ---- Page and block sizes by character set (0 ANSI, 1 Unicode; others 0) ----------------
int32_t GetMinIndexPageSize(int32_t CharacterSet);         // 1024 / 2048
int32_t GetDefaultIndexPageSize(int32_t CharacterSet);     // 4096 / 8192
int32_t GetMinBlobBlockSize(int32_t CharacterSet);         // 64 / 128
int32_t GetDefaultBlobBlockSize(int32_t CharacterSet);     // 512 / 1024
int32_t GetMinPublishBlockSize(int32_t CharacterSet);      // 64 / 128
int32_t GetDefaultPublishBlockSize(int32_t CharacterSet);  // 512 / 1024
