// Configuration object base: TZQBConfigObject, the base of every object of an
// engine configuration and of a database catalogue (users, roles, privileges,
// database entries, the configuration root, schemas, tables, columns ...) and
// of their collections. It gives each object its identity (ID, Name,
// InternalName, Description), five flags, a parent link, its record form and
// checksum form, name validation (406), the dependency model (201) and the
// frame of SQL rendering. Objects are used by one session thread at a time;
// the lock-file locks of lockable objects coordinate sessions and processes.
//
// Record form (Save with CRCOnly false; integers little-endian; a string is a
// 32-bit count of UTF-16 code units then the code units in a Unicode
// configuration, of ANSI bytes then the bytes in an ANSI one; Boolean 1 byte):
//
//   order  field        type    written when
//   1      ID           i32     always
//   2      Name         string  NameRequired
//   3      Description  string  NameRequired
//   4      Hidden       u8      always
//   5      ReadOnly     u8      always
//
// Checksum form (CRCOnly true): Name (when NameRequired), then Hidden. Kinds
// append their own fields after these in both forms. Unicode example: ID 7,
// name "Ab", no description saves as
//   07 00 00 00 | 02 00 00 00 41 00 62 00 | 00 00 00 00 | 00 | 00
// and its checksum form is 02 00 00 00 41 00 62 00 | 00.
//
// Versions are Currency values compared as raw ten-thousandths (2.05 = 20500).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/foundation/zqbcommon.h"

class TZQBConfig;
class TZQBSelectedConfigObjects;
class TZQBMemoryStream;

// The metadata version this engine writes and the newest it reads.
inline constexpr int64_t ZQBCurrentConfigVersion = 20500;  // 2.05
// Longest name of a non-temporary object.
inline constexpr int32_t ZQBMaxObjectNameLength = 40;

// Difference types of BuildAlterSQL.
inline constexpr int32_t ZQBDifferenceNew = 0;
inline constexpr int32_t ZQBDifferenceAltered = 1;
inline constexpr int32_t ZQBDifferenceDropped = 2;

class TZQBConfigObject : public TZQBBaseObject {
 public:
  // Config may be nil: then the object has no character set, version, ID
  // source or Modified flag. Position -1, everything else empty.
  explicit TZQBConfigObject(TZQBConfig* OwnerConfig = nullptr);
  // Frees the Dependencies selection (which owns none of its members).
  ~TZQBConfigObject() override;
  TZQBConfigObject(const TZQBConfigObject&) = delete;
  TZQBConfigObject& operator=(const TZQBConfigObject&) = delete;

  // ---- Fields ---------------------------------------------------------------
  TZQBConfig* Config() const { return FConfig; }
  void SetConfig(TZQBConfig* Value) { FConfig = Value; }
  int32_t Position() const { return FPosition; }
  void SetPosition(int32_t Value) { FPosition = Value; }
  int32_t NewPosition() const { return FNewPosition; }
  void SetNewPosition(int32_t Value) { FNewPosition = Value; }
  bool Loaded() const { return FLoaded; }
  void SetLoaded(bool Value) { FLoaded = Value; }
  bool Removed() const { return FRemoved; }
  void SetRemoved(bool Value) { FRemoved = Value; }
  int32_t ID() const { return FID; }
  // Stores a different value and marks the object modified.
  void SetID(int32_t Value);
  TZQBConfigObject* Parent() const { return FParent; }
  void SetParent(TZQBConfigObject* Value) { FParent = Value; }
  // Advances whenever the stored Name of an object that a collection's name
  // index has held changes (SetName, Assign, Load), so that the indexes know
  // when to rebuild. An object no index has held yet (a result table's
  // columns, a table being defined) is named without moving it: a
  // collection that takes it in rebuilds its own index anyway.
  static uint64_t NamesEpoch();
  // Whether the object is a TZQBPrivilegedConfigObject (set by its
  // constructors): look-ups test it instead of a dynamic cast.
  bool IsPrivileged() const { return FPrivileged; }
  // Called by a name index for each member it holds.
  void MarkNameIndexed() const { FNameIndexed.store(true); }
  // The stored Name field (GetName, slot 11, may answer something else).
  const std::u16string& Name() const { return FName; }
  // When Value differs exactly from Name: stores it without trailing blanks
  // and marks the object modified.
  void SetName(const std::u16string& Value);
  const std::u16string& InternalName() const { return FInternalName; }
  void SetInternalName(const std::u16string& Value) { FInternalName = Value; }
  const std::u16string& Description() const { return FDescription; }
  void SetDescription(const std::u16string& Value);
  bool Hidden() const { return FHidden; }
  bool ReadOnly() const { return FReadOnly; }
  bool SystemObject() const { return FSystemObject; }
  bool Temporary() const { return FTemporary; }
  bool TemporaryForSession() const { return FTemporaryForSession; }
  int32_t DependencyOrder() const { return FDependencyOrder; }
  void SetDependencyOrder(int32_t Value) { FDependencyOrder = Value; }
  bool ProcessingDependencies() const { return FProcessingDependencies; }
  bool DependenciesSet() const { return FDependenciesSet; }
  bool Modified() const { return GetModified(); }
  int32_t ConfigCharacterSet() const { return GetConfigCharacterSet(); }
  int64_t ConfigVersion() const { return GetConfigVersion(); }
  // CRC-32 (complemented form of the memory stream) of the checksum form.
  uint32_t GetCRC32();

  // ---- Virtual operations, in slot order -------------------------------------
  // 0: error 100; never returns.
  [[noreturn]] virtual void MetadataError(const std::u16string& Msg, int32_t Line,
                                          int32_t Column) const;
  // 1, 2, 3, 4: the configuration's character set (-1 without one), version
  // (0), Modified flag (False); SetModified passes on only with Config and
  // Parent set and for objects that are neither system nor temporary.
  virtual int32_t GetConfigCharacterSet() const;
  virtual int64_t GetConfigVersion() const;
  virtual bool GetModified() const;
  virtual void SetModified(bool Value);
  // 5 to 9.
  virtual void SetHidden(bool Value) { FHidden = Value; }
  virtual void SetReadOnly(bool Value) { FReadOnly = Value; }
  virtual void SetSystemObject(bool Value) { FSystemObject = Value; }
  virtual void SetTemporary(bool Value) { FTemporary = Value; }
  virtual void SetTemporaryForSession(bool Value) { FTemporaryForSession = Value; }
  // 10: error 406; never returns.
  [[noreturn]] virtual void InvalidIdentifierError(const std::u16string& Name) const;
  // 11 to 16.
  virtual std::u16string GetName() const { return FName; }
  virtual bool GetNameRequired() const { return true; }
  virtual bool GetNameValidation() const { return true; }
  virtual std::u16string GetTypeName() const { return u"object"; }
  // Name and TypeName of the nearest parent that is not a collection.
  virtual std::u16string GetParentName() const;
  virtual std::u16string GetParentTypeName() const;
  // 17: error 200; never returns.
  [[noreturn]] virtual void SystemObjectError() const;
  // 18: forgets cached references and the dependency list.
  virtual void ResetReferences();
  // 19 to 21.
  virtual bool GetHasDependencies() const;
  virtual bool GetHasMutualDependencies();
  virtual TZQBSelectedConfigObjects* GetDependencies();
  // 22 to 30: dependency hooks, all empty here.
  virtual void BuildDependencies() {}
  virtual void AlterDependents(const std::u16string&) {}
  virtual void ResetDependentIDs(int32_t) {}
  virtual void DropDependents() {}
  virtual TZQBConfigObject* GetDependencyParentObject() { return this; }
  virtual void CollectDependency(TZQBConfigObject*) {}
  virtual void ReferenceIDChanged(TZQBConfigObject*, int32_t) {}
  virtual void ReferenceRenamed(TZQBConfigObject*, const std::u16string&) {}
  virtual void ReferenceDropped(TZQBConfigObject*) {}
  // 31: error 201; never returns.
  [[noreturn]] virtual void DependencyError(TZQBConfigObject* DependentObject,
                                            const std::u16string& OperationName) const;
  // 32, 33.
  virtual bool MatchesDependency(TZQBConfigObject* SourceObject);
  virtual void AddToSelection(TZQBSelectedConfigObjects* Selection);
  // 34: DifferenceType ZQBDifferenceNew, ...Altered or ...Dropped.
  virtual void BuildAlterSQL(int32_t, TZQBConfigObject*, char16_t) {}
  // 35: the configuration's next ID when Config is set and ID is 0.
  virtual void AssignID();
  // 36, 37.
  virtual int32_t GetMemorySize() const;
  virtual int32_t GetMemoryCount() const { return 1; }
  // 38, 39.
  virtual bool IsValidIdentifier(const std::u16string& Name) const;
  virtual void ValidateName(const std::u16string& Name);
  // 41 to 45.
  virtual void Reset() { ResetReferences(); }
  virtual void ResetID();
  virtual void Assign(TZQBConfigObject* FromObject, bool CopyReferences);
  virtual bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID);
  virtual bool Same(TZQBConfigObject* ObjectToCompare);
  // 46 to 48.
  virtual void Save(TZQBMemoryStream& Stream, bool CRCOnly);
  virtual void Load(TZQBMemoryStream& Stream);
  virtual void Validate() { ValidateName(FName); }
  // 49 to 51.
  virtual void Compile() {}
  virtual void Decompile() {}
  virtual void CheckSystemObject() const;
  // 52 to 56.
  virtual void UpdateDependencies();
  virtual void CheckDependencies(const std::u16string& OperationName);
  virtual void AlterDependencies(const std::u16string& NewName);
  virtual void DropDependencies();
  virtual bool DependencyExists(TZQBConfigObject* SourceObject, bool OrderedOnly);
  // 57 to 61: statement texts without terminator; '' here.
  virtual std::u16string GetCreateSQL(bool, bool, bool) { return {}; }
  virtual std::u16string GetPostCreateSQL() { return {}; }
  virtual std::u16string GetAlterSQL() { return {}; }
  virtual std::u16string GetPreDropSQL() { return {}; }
  virtual std::u16string GetDropSQL(bool, bool) { return {}; }

  // ---- Helpers ----------------------------------------------------------------
  // The 32-bit integer at the stream's position; the position is put back.
  static int32_t PeekID(TZQBMemoryStream& Stream);
  // MetadataError 100 when Version is above 2.05.
  void CheckVersion(int64_t Version) const;
  // Trailing blanks, then trailing CR LF pairs, removed once each.
  static std::u16string TrimSQL(const std::u16string& Text);

 protected:
  // The instance size counted by GetMemorySize; kinds answer sizeof their class.
  virtual int32_t InstanceSize() const { return int32_t(sizeof(TZQBConfigObject)); }
  // The text of an error about this object: Long when ParentTypeName and
  // ParentName are both non-empty (Args then get them after the first two).
  std::u16string ObjectMessage(std::u16string_view LongForm, std::u16string_view ShortForm,
                               std::u16string_view Detail, bool WithDetail) const;
  // Name used in messages: the stored Name field.
  const std::u16string& MessageName() const { return FName; }

 private:
  TZQBConfig* FConfig;
  int32_t FPosition = -1;
  int32_t FNewPosition = 0;
  bool FLoaded = false;
  bool FRemoved = false;
  int32_t FID = 0;
  TZQBConfigObject* FParent = nullptr;
  std::u16string FName;
  // Set once a name index has held the object (MarkNameIndexed).
  mutable std::atomic<bool> FNameIndexed{false};
  std::u16string FInternalName;
  std::u16string FDescription;
  bool FHidden = false;
  bool FReadOnly = false;
  bool FSystemObject = false;
  bool FTemporary = false;
  bool FTemporaryForSession = false;
  TZQBSelectedConfigObjects* FDependencies = nullptr;  // owned; created on first use
  bool FProcessingDependencies = false;
  bool FDependenciesSet = false;
  int32_t FDependencyOrder = 0;

  bool FPrivileged = false;

  friend class TZQBDependencyGuard;
  friend class TZQBPrivilegedConfigObject;
};
