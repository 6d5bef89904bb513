// Configuration object collections. TZQBConfigObjects is itself a
// configuration object that forwards most operations to its members. An
// owning collection validates, numbers, places, stores and frees its members:
// every member's Parent is the collection and its Position equals its index.
// A non-owning collection (a selection) only lists objects owned elsewhere and
// never changes their Parent, Position or Modified state.
//
// Record form of an owning collection (a non-owning one writes nothing):
//
//   order  field                                        type
//   1      number of members whose SystemObject is False  i32
//   2      the record of each such member, in order      member record
//
// The checksum form has the same shape with each member's checksum form. Load
// merges by ID: stored members are placed after the system members in stored
// order, existing objects with a stored ID are reused, members no longer
// stored are reported through the configuration's OnObjectRemoved and freed.
//
// A kind whose members answer their stored Name as GetName may keep a name
// index (SetNameIndexed): FindByName then hashes the name folded as every
// name comparison folds it (case ignored, trailing blanks dropped) and finds
// the first member of that name. The index is rebuilt on the first look-up
// after the membership or any object's stored Name has changed (see
// TZQBConfigObject::NamesEpoch); its lock makes concurrent look-ups safe.
//
// Selections (TZQBSelectedConfigObjects) order objects by dependency;
// TZQBConfigObjectsDifference lists the new, altered and dropped objects
// between two selections with each one's ALTER text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/zqbconfigobj.h"

class TZQBCatalog;
class TZQBBaseTable;

using TZQBConfigObjectsArray = std::vector<TZQBConfigObject*>;
// Negative, zero or positive.
using TZQBConfigObjectsCompare = int32_t (*)(TZQBConfigObject*, TZQBConfigObject*);

int32_t CompareConfigObjectIDs(TZQBConfigObject* A, TZQBConfigObject* B);
int32_t CompareConfigObjectNames(TZQBConfigObject* A, TZQBConfigObject* B);
int32_t CompareDependencyOrders(TZQBConfigObject* A, TZQBConfigObject* B);

class TZQBConfigObjects : public TZQBConfigObject {
 public:
  // DefaultOwns is the kind's GetDefaultOwnsObjects answer (a virtual
  // cannot be asked from the base constructor); OwnsObjects never changes.
  explicit TZQBConfigObjects(TZQBConfig* OwnerConfig = nullptr, bool DefaultOwns = true);
  // An owning collection frees its members, from the last to the first.
  ~TZQBConfigObjects() override;

  int32_t Count() const { return int32_t(FObjects.size()); }
  void SetCount(int32_t Value);
  int32_t Capacity() const { return FCapacity; }
  bool OwnsObjects() const { return FOwnsObjects; }
  const TZQBConfigObjectsArray& Objects() const { return FObjects; }
  TZQBConfigObject* Object(int32_t Index) const { return FObjects[size_t(Index)]; }
  int32_t LastLocalID() const { return FLastLocalID; }

  // ---- Slots 62 to 83 ---------------------------------------------------------
  virtual TZQBConfigObject* CreateObject() { return nullptr; }
  virtual void CheckUnique(TZQBConfigObject* NewObject);
  virtual bool IsDuplicate(TZQBConfigObject* NewObject, TZQBConfigObject* ExistingObject);
  [[noreturn]] virtual void AlreadyExistsError(TZQBConfigObject* ExistingObject) const;
  [[noreturn]] virtual void IDNotFoundError(int32_t SearchID) const;
  [[noreturn]] virtual void NameNotFoundError(const std::u16string& SearchName) const;
  [[noreturn]] virtual void MaximumReachedError() const;
  virtual int32_t GetMaxCount() const { return 2147483647; }
  // Read only by the constructor's caller: derived kinds pass their answer
  // as DefaultOwns (a virtual cannot be asked from the base constructor).
  virtual bool GetDefaultOwnsObjects() const { return true; }
  virtual void ObjectsChanged() {}
  virtual TZQBConfigObject* FindByID(int32_t SearchID, bool RaiseException);
  virtual TZQBConfigObject* FindByName(const std::u16string& SearchName, bool RaiseException);
  virtual TZQBConfigObject* FindByInternalName(const std::u16string& SearchName,
                                               bool RaiseException);
  virtual void Clear();
  virtual TZQBConfigObject* GetNewObject();
  virtual void Add(TZQBConfigObject* NewObject);
  virtual void Insert(int32_t InsertPos, TZQBConfigObject* NewObject);
  virtual void CheckRename(TZQBConfigObject* ObjectToRename, const std::u16string& NewName);
  virtual void Delete(int32_t DeletePos);
  virtual std::u16string GetCreateSQLSeparator() const { return u",\r\n"; }
  virtual std::u16string GetTableName() const { return {}; }
  // The system table's definition (needs the catalogue's tables); nothing here.
  virtual void BuildTable(TZQBCatalog*, TZQBBaseTable*) {}

  // ---- Non-virtual operations ---------------------------------------------------
  // Owning: Delete(Position) and Removed := True (not freed); non-owning:
  // deletes the last place holding the object; nothing when absent.
  void Remove(TZQBConfigObject* ObjectToRemove);
  void Sort(TZQBConfigObjectsCompare CompareFunction);
  std::u16string GetUniqueName(const std::u16string& Prefix);
  std::u16string GetUniqueInternalName(const std::u16string& Prefix);
  // 405 when no further member fits (checked before membership changes).
  void CheckMaxCount() const;
  void RenumberPositions(int32_t FromIndex);

  // ---- Overrides of the object slots ---------------------------------------------
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  bool GetNameRequired() const override { return false; }
  std::u16string GetParentName() const override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) override;
  void ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) override;
  void ReferenceDropped(TZQBConfigObject* ReferencedObject) override;
  void AddToSelection(TZQBSelectedConfigObjects* Selection) override;
  void AssignID() override {}
  int32_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void ResetID() override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  bool DependencyExists(TZQBConfigObject* SourceObject, bool OrderedOnly) override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                              bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBConfigObjects)); }
  // Capacity up to Needed rounded up to a multiple of 8; never shrinks.
  void GrowCapacity(int32_t Needed);
  // GetNewObject for a stored record; 100 when the kind makes no members.
  TZQBConfigObject* NewLoadedMember();
  // Whether Load reads every record into one probe member and keeps none:
  // the collection belongs to a body being checked (the configuration's
  // CheckingBody here).
  virtual bool ProbesLoad() const;
  // A temporary member without ID takes the local counter, any other AssignID.
  void AssignMemberID(TZQBConfigObject* NewObject);
  // Text for 400/401/405: the long form when the collection's parent type
  // name and parent name are both non-empty.
  std::u16string CollectionMessage(std::u16string_view LongForm, std::u16string_view ShortForm,
                                   std::u16string_view First, std::u16string_view Second,
                                   bool SecondAfterParent) const;

  // Members' GetName is their stored Name: FindByName may use the index.
  // Set by the constructor of such a kind.
  void SetNameIndexed(bool Value);
  bool NameIndexed() const { return FNameIndex != nullptr; }
  // Every change of FObjects (members, their order) calls this.
  void NamesChanged();

  TZQBConfigObjectsArray FObjects;

 private:
  struct TNameIndex;
  TZQBConfigObject* FindIndexedName(std::u16string_view SearchName);

  int32_t FCapacity = 0;
  bool FOwnsObjects;
  int32_t FLastLocalID = 0;
  // Nil unless the kind is name-indexed.
  std::unique_ptr<TNameIndex> FNameIndex;
};

// A non-owning selection of objects, built in dependency order.
class TZQBSelectedConfigObjects : public TZQBConfigObjects {
 public:
  explicit TZQBSelectedConfigObjects(TZQBConfig* OwnerConfig = nullptr)
      : TZQBConfigObjects(OwnerConfig, false) {}

  bool Built() const { return FBuilt; }
  TZQBConfigObject* GetConfigObject(int32_t Index) const { return Object(Index); }

  // 84, 85.
  virtual void SelectObjects() {}
  virtual TZQBConfigObject* CreateObjectLike(TZQBConfigObject*) { return nullptr; }

  // Clear, SelectObjects, SortByID, SetDependencyOrder, SortByDependencyOrder
  // when not yet built.
  void Build();
  void SortByID() { Sort(CompareConfigObjectIDs); }
  void SortByName() { Sort(CompareConfigObjectNames); }
  void SortByDependencyOrder() { Sort(CompareDependencyOrders); }
  // Every object after the objects it refers to; cycles broken in list order.
  void SetDependencyOrder();
  // Deletes adjacent members with equal IDs (the list is sorted by ID).
  void RemoveDuplicates();

  bool GetDefaultOwnsObjects() const override { return false; }
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) override;
  void ReferenceRenamed(TZQBConfigObject*, const std::u16string&) override {}
  void ReferenceDropped(TZQBConfigObject*) override {}
  void Clear() override;
  std::u16string GetTableName() const override { return u"ConfigObjects"; }
  // ParentName, ParentType, Name, Type, CreateSQL, PostCreateSQL,
  // PreDropSQL, DropSQL; indexes on the first four.
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBSelectedConfigObjects)); }

 private:
  bool FBuilt = false;
};

// New, altered and dropped objects between two selections.
class TZQBConfigObjectsDifference : public TZQBSelectedConfigObjects {
 public:
  explicit TZQBConfigObjectsDifference(TZQBConfig* OwnerConfig = nullptr);
  // Frees the objects made for unmatched target objects.
  ~TZQBConfigObjectsDifference() override;

  TZQBSelectedConfigObjects& NewObjects() { return FNewObjects; }

  using TZQBSelectedConfigObjects::Build;
  // 86: turns SourceObjects into TargetObjects.
  virtual void Build(TZQBSelectedConfigObjects* SourceObjects,
                     TZQBSelectedConfigObjects* TargetObjects, char16_t StatementTerminator);
  int32_t IndexOfSame(TZQBSelectedConfigObjects* Objects, TZQBConfigObject* Target);

  void Clear() override;
  std::u16string GetTableName() const override { return u"ConfigDifference"; }
  // ParentName, ParentType, Name, Type, AlterSQL; indexes on the first four.
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;

 private:
  void FreeNewObjects();
  TZQBSelectedConfigObjects FNewObjects;
};

// Defines the Dependencies system table.
class TZQBDependencies : public TZQBConfigObjects {
 public:
  explicit TZQBDependencies(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObjects(OwnerConfig) {}
  std::u16string GetTableName() const override { return u"Dependencies"; }
  // The object and its dependant, each by parent name and type, name and
  // type (DependentType 40 wide, the other types 15); an index per column.
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};
