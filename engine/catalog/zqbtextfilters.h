// Text filters and word generators: the configuration objects through which
// text indexes use external modules. A text filter turns a document of one
// filter type into plain text (a module of kind 200); a word generator splits
// text into index words (a module of kind 300). The configuration always
// holds the built-in word generator "Default", a system object without a
// module that stands for the engine's own word splitting (ExtractNextWord).
//
// Record forms (after the base record: ID, Name, Description, Hidden,
// ReadOnly; the checksum form has the same fields after its base form):
//   text filter      FilterType string | ModuleName string
//   word generator   ModuleName string
//
// A filter or generator holds at most one open module handle, and so one use
// of its module's library, from its first use until CloseModule (at the
// configuration's close or its own end). Text indexes reach them through
// GetTextIndexWords, which bounds the words one text may give (see README,
// Text filters and word generators).
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/zqbcollections.h"

class TZQBModule;
class TZQBStringsList;

// The words a text index takes from one text: at most this many per
// character of the text, plus this many (a generator that delivers more is
// refused with 202 rather than walked for ever).
inline constexpr int32_t ZQBMaxTextIndexWordsPerCharacter = 2;
inline constexpr int32_t ZQBMinTextIndexWordLimit = 1024;

class TZQBTextFilter : public TZQBConfigObject {
 public:
  explicit TZQBTextFilter(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObject(OwnerConfig) {}
  // Closes the module.
  ~TZQBTextFilter() override;

  const std::u16string& FilterType() const { return FFilterType; }
  // Nothing when Value equals FilterType ignoring case.
  void SetFilterType(const std::u16string& Value);
  const std::u16string& ModuleName() const { return FModuleName; }
  // The cached module, or the configuration's module of ModuleName (401
  // when there is none), then cached.
  TZQBModule* GetModule();
  TZQBModule* Module() { return GetModule(); }
  void SetModule(TZQBModule* Value);
  uintptr_t ModuleHandle() const { return FModuleHandle; }

  void OpenModule();
  void CloseModule();
  // Opens the module (it stays open) and filters TextToFilter; FilterType
  // goes to the module as its type name.
  void FilterText(int32_t Collation, const std::u16string& FilterType,
                  const std::u16string& TextToFilter, std::u16string& FilteredText);

  std::u16string GetTypeName() const override { return u"text filter"; }
  void ResetReferences() override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) override;
  int32_t GetMemorySize() const override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                              bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBTextFilter)); }

 private:
  std::u16string FFilterType;
  std::u16string FModuleName;
  TZQBModule* FModule = nullptr;  // cache
  uintptr_t FModuleHandle = 0;
};

class TZQBTextFilters : public TZQBConfigObjects {
 public:
  explicit TZQBTextFilters(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObjects(OwnerConfig) {}
  TZQBTextFilter* GetTextFilter(int32_t Index) const {
    return static_cast<TZQBTextFilter*>(Object(Index));
  }
  // The first filter, in collection order, whose FilterType equals
  // SearchType ignoring case; nil when none.
  TZQBTextFilter* FindByType(const std::u16string& SearchType) const;
  void CloseModules();

  TZQBConfigObject* CreateObject() override { return new TZQBTextFilter(Config()); }
  std::u16string GetTypeName() const override { return u"text filter"; }
  std::u16string GetTableName() const override { return u"TextFilters"; }
  // TextFilters: Name, Description, Type, ModuleName, CreateSQL, DropSQL.
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

class TZQBWordGenerator : public TZQBConfigObject {
 public:
  explicit TZQBWordGenerator(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObject(OwnerConfig) {}
  ~TZQBWordGenerator() override;

  const std::u16string& ModuleName() const { return FModuleName; }
  TZQBModule* GetModule();
  TZQBModule* Module() { return GetModule(); }
  void SetModule(TZQBModule* Value);
  uintptr_t ModuleHandle() const { return FModuleHandle; }

  void OpenModule();
  void CloseModule();
  // Opens the module and asks it for the word at Position (see
  // TZQBModule::CallWordGenerator); Word '' means no further word.
  void GetNextTextIndexWord(int32_t Collation, const std::u16string& Text, int32_t& Position,
                            std::u16string& Word, bool SearchWords);

  std::u16string GetTypeName() const override { return u"word generator"; }
  void ResetReferences() override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) override;
  int32_t GetMemorySize() const override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  // '' for the built-in generator (no module).
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                              bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBWordGenerator)); }

 private:
  std::u16string FModuleName;
  TZQBModule* FModule = nullptr;  // cache
  uintptr_t FModuleHandle = 0;
};

class TZQBWordGenerators : public TZQBConfigObjects {
 public:
  explicit TZQBWordGenerators(TZQBConfig* OwnerConfig = nullptr)
      : TZQBConfigObjects(OwnerConfig) {}
  TZQBWordGenerator* GetWordGenerator(int32_t Index) const {
    return static_cast<TZQBWordGenerator*>(Object(Index));
  }
  void CloseModules();

  TZQBConfigObject* CreateObject() override { return new TZQBWordGenerator(Config()); }
  std::u16string GetTypeName() const override { return u"word generator"; }
  std::u16string GetTableName() const override { return u"WordGenerators"; }
  // WordGenerators: Name, Description, ModuleName, CreateSQL, DropSQL.
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

// The words a text index stores for one text (or looks for, with
// SearchWords), in order, each cut to WordLength. The text is first run
// through the configuration's text filter of FilterType, when there is one
// (FindByType); then split by Generator, or, for none or a system generator,
// by the engine's own ExtractNextWord. Collation is that of the index's first
// column, with its flag bits. A generator that gives more than
// ZQBMaxTextIndexWordsPerCharacter words per character of the text (and at
// least ZQBMinTextIndexWordLimit) is refused with 202.
void GetTextIndexWords(TZQBConfig* Config, TZQBWordGenerator* Generator, int32_t Collation,
                       const std::u16string& FilterType, const std::u16string& Text,
                       int32_t WordLength, bool SearchWords, TZQBStringsList& Words);
