// Text filters and word generators (see zqbtextfilters.h).
#include "engine/catalog/zqbtextfilters.h"

#include <algorithm>

#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbmodules.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/foundation/zqbwords.h"
#include "engine/catalog/zqbsqltext.h"

namespace {


// Gives nullptr only when there is no configuration or it has no module collection. With a
// collection the search is asked to insist, so a name that no module has ends in error 401 rather
// than a null result.
TZQBModule* FindModule(TZQBConfig* Config, const std::u16string& Name) {
  if (!Config || !Config->Modules()) return nullptr;
  return static_cast<TZQBModule*>(Config->Modules()->FindByName(Name, true));
}

// The cast comes first so that an object of another kind that happens to share the module's name
// is not taken for it. Names match ignoring case, as in the rest of the configuration's
// references.
bool NamesModule(TZQBConfigObject* ReferencedObject, const std::u16string& ModuleName) {
  return dynamic_cast<TZQBModule*>(ReferencedObject) &&
         EqualsIgnoreCase(ReferencedObject->Name(), ModuleName);
}

// How every user of a module opens it: load the module for the kind, open
// it, and give the load back when the open fails.
void OpenUserModule(TZQBModule* Module, int32_t Kind, uintptr_t& Handle) {
  // A handle other than 0 already stands for one use of the library. Loading again here would add
  // a use that no later close gives back, since CloseUserModule unloads once per handle.
  if (Handle != 0) return;
  Module->LoadModule(Kind);
  try {
    Handle = Module->OpenModule();
  } catch (...) {
    // The load succeeded but the open did not, so the use is returned before the error goes on.
    // Handle still holds 0 at this point, and a later call starts again from the load.
    Module->UnloadModule();
    throw;
  }
}

// Closes the handle when one is open and gives the use back in every case.
void CloseUserModule(TZQBModule* Module, uintptr_t& Handle) {
  if (Handle == 0) return;
  try {
    Module->CloseModule(Handle);
  } catch (...) {
    // Load and unload must stay paired even when the module's own close fails; without this the
    // library would keep a use that nobody holds any more. The error still reaches the caller.
    Module->UnloadModule();
    throw;
  }
  Module->UnloadModule();
}

void AppendDescription(std::u16string& SQL, const std::u16string& Description) {
  if (!Description.empty())
    SQL += u"\r\nDESCRIPTION " + Literal(TZQBConfigObject::TrimSQL(Description));
}

}  // namespace

// ---- TZQBTextFilter -------------------------------------------------------------

TZQBTextFilter::~TZQBTextFilter() {
  // The close can raise, either in the module itself or in the lookup that GetModule makes when
  // the cache is empty. An exception that left a destructor would end the process, so it stops
  // here.
  try {
    CloseModule();
  } catch (...) {
    // A destructor never raises; the use is given back either way.
  }
}

void TZQBTextFilter::SetFilterType(const std::u16string& Value) {
  // A change of case alone counts as no change: with 'HTML' set, a call with 'html' keeps the old
  // spelling and leaves the object unmodified. FindByType ignores case as well, so lookups do not
  // notice the difference.
  if (EqualsIgnoreCase(Value, FFilterType)) return;
  FFilterType = Value;
  SetModified(true);
}

TZQBModule* TZQBTextFilter::GetModule() {
  if (!FModule) FModule = FindModule(Config(), FModuleName);
  return FModule;
}

void TZQBTextFilter::SetModule(TZQBModule* Value) {
  // The cache is replaced in every case, the stored name only when it differs. The comparison is
  // exact, so a new spelling of the same name is recorded. A null Value clears just the cache; the
  // name stays, and the next GetModule looks the module up again.
  FModule = Value;
  if (Value && Value->Name() != FModuleName) {
    FModuleName = Value->Name();
    SetModified(true);
  }
}

void TZQBTextFilter::OpenModule() {
  if (FModuleHandle != 0) return;
  OpenUserModule(GetModule(), ZQBModuleTextFilter, FModuleHandle);
}

void TZQBTextFilter::CloseModule() {
  // Returning before GetModule matters: a filter that was never opened may name a module that no
  // longer exists, and the lookup would raise for it.
  if (FModuleHandle == 0) return;
  // The module holds the handle's use; it is found again if the cache was
  // forgotten meanwhile.
  CloseUserModule(GetModule(), FModuleHandle);
}

void TZQBTextFilter::FilterText(int32_t Collation, const std::u16string& FilterType,
                                const std::u16string& TextToFilter,
                                std::u16string& FilteredText) {
  OpenModule();
  TZQBModule* module = GetModule();
  // The caller's FilterType goes to the module, not FFilterType, so the two may differ in case.
  // The module object keeps the filtered text, which is therefore fetched straight after the call,
  // before another call can replace it.
  module->CallTextFilter(FModuleHandle, Collation, FilterType, TextToFilter);
  FilteredText = module->Text();
}

void TZQBTextFilter::ResetReferences() {
  TZQBConfigObject::ResetReferences();
  // An open handle keeps its module: forgetting it would lose the use.
  if (FModuleHandle == 0) FModule = nullptr;
}

void TZQBTextFilter::CollectDependency(TZQBConfigObject* ReferencedObject) {
  if (NamesModule(ReferencedObject, FModuleName)) ReferencedObject->GetDependencies()->Add(this);
}

void TZQBTextFilter::ReferenceRenamed(TZQBConfigObject* ReferencedObject,
                                      const std::u16string& NewName) {
  // The test compares the object's present name with the stored one, so this has to run while the
  // object still bears its old name. The cached pointer stays valid, because a rename leaves the
  // module object the same.
  if (!NamesModule(ReferencedObject, FModuleName)) return;
  FModuleName = NewName;
  SetModified(true);
}

int32_t TZQBTextFilter::GetMemorySize() const {
  return TZQBConfigObject::GetMemorySize() + StringByteSize(FFilterType) +
         StringByteSize(FModuleName);
}

void TZQBTextFilter::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBConfigObject::Assign(FromObject, CopyReferences);
  // The open handle is deliberately not copied: it stands for one use of the library, and two
  // owners would each give that use back. The target opens the module for itself when it first
  // needs it.
  if (auto* from = dynamic_cast<TZQBTextFilter*>(FromObject)) {
    FFilterType = from->FFilterType;
    FModuleName = from->FModuleName;
  }
}

bool TZQBTextFilter::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TZQBTextFilter*>(ObjectToCompare);
  return other && TZQBConfigObject::Compare(ObjectToCompare, CompareID) &&
         FFilterType == other->FFilterType && EqualsIgnoreCase(FModuleName, other->FModuleName);
}

void TZQBTextFilter::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBConfigObject::Save(Stream, CRCOnly);
  // Load reads the type and the module name in this same order. Both are written for the checksum
  // form too, so a change of either one shows in the checksum.
  Stream.WriteString(FFilterType);
  Stream.WriteString(FModuleName);
}

void TZQBTextFilter::Load(TZQBMemoryStream& Stream) {
  TZQBConfigObject::Load(Stream);
  FFilterType.clear();
  Stream.ReadString(FFilterType);
  std::u16string moduleName;
  Stream.ReadString(moduleName);
  // This comparison needs the old name, so it comes before the assignment below. An open handle
  // keeps its module cached even under a new name, because CloseModule must give the use back to
  // the module it came from.
  if (!EqualsIgnoreCase(moduleName, FModuleName) && FModuleHandle == 0) FModule = nullptr;
  FModuleName = std::move(moduleName);
}

std::u16string TZQBTextFilter::GetCreateSQL(bool, bool, bool) {
  // The name is taken from the module object rather than from FModuleName, so the statement shows
  // the module's own spelling. It also means that the module must exist for the text to be made.
  std::u16string sql = u"CREATE TEXT FILTER " + Quoted(Name()) + u"\r\nTYPE " +
                       Literal(FFilterType) + u"\r\nMODULE " + Quoted(GetModule()->Name());
  AppendDescription(sql, Description());
  return sql;
}

std::u16string TZQBTextFilter::GetDropSQL(bool, bool) {
  return u"DROP TEXT FILTER " + Quoted(Name());
}

// ---- TZQBTextFilters ------------------------------------------------------------

TZQBTextFilter* TZQBTextFilters::FindByType(const std::u16string& SearchType) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (EqualsIgnoreCase(GetTextFilter(i)->FilterType(), SearchType)) return GetTextFilter(i);
  return nullptr;
}

void TZQBTextFilters::CloseModules() {
  for (int32_t i = 0; i < Count(); ++i) GetTextFilter(i)->CloseModule();
}

void TZQBTextFilters::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .Clob(u"Description")
      .VarChar(u"Type", 15)
      .VarChar(u"ModuleName", 255)
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"Name");
}


// ---- TZQBWordGenerator -------------------------------------------------------------

TZQBWordGenerator::~TZQBWordGenerator() {
  try {
    CloseModule();
  } catch (...) {
  }
}

TZQBModule* TZQBWordGenerator::GetModule() {
  // The built-in generator has an empty module name, for which there is nothing to find.
  // GetTextIndexWords and GetCreateSQL test for that before they come here.
  if (!FModule) FModule = FindModule(Config(), FModuleName);
  return FModule;
}

void TZQBWordGenerator::SetModule(TZQBModule* Value) {
  FModule = Value;
  if (Value && Value->Name() != FModuleName) {
    FModuleName = Value->Name();
    SetModified(true);
  }
}

void TZQBWordGenerator::OpenModule() {
  if (FModuleHandle != 0) return;
  OpenUserModule(GetModule(), ZQBModuleWordGenerator, FModuleHandle);
}

void TZQBWordGenerator::CloseModule() {
  // The built-in generator never gets a handle, so CloseModules passes over it here without
  // looking for a module.
  if (FModuleHandle == 0) return;
  CloseUserModule(GetModule(), FModuleHandle);
}

void TZQBWordGenerator::GetNextTextIndexWord(int32_t Collation, const std::u16string& Text,
                                             int32_t& Position, std::u16string& Word,
                                             bool SearchWords) {
  // This runs once for each word of a text. After the first call the open costs no more than a
  // test of the handle. Position and Word are both updated by reference, and the caller hands
  // Position back unchanged for the next word.
  OpenModule();
  GetModule()->CallWordGenerator(FModuleHandle, Collation, Text, Position, Word, SearchWords);
}

void TZQBWordGenerator::ResetReferences() {
  TZQBConfigObject::ResetReferences();
  if (FModuleHandle == 0) FModule = nullptr;
}

void TZQBWordGenerator::CollectDependency(TZQBConfigObject* ReferencedObject) {
  if (NamesModule(ReferencedObject, FModuleName)) ReferencedObject->GetDependencies()->Add(this);
}

void TZQBWordGenerator::ReferenceRenamed(TZQBConfigObject* ReferencedObject,
                                         const std::u16string& NewName) {
  if (!NamesModule(ReferencedObject, FModuleName)) return;
  FModuleName = NewName;
  SetModified(true);
}

int32_t TZQBWordGenerator::GetMemorySize() const {
  return TZQBConfigObject::GetMemorySize() + StringByteSize(FModuleName);
}

void TZQBWordGenerator::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBConfigObject::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TZQBWordGenerator*>(FromObject)) FModuleName = from->FModuleName;
}

bool TZQBWordGenerator::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TZQBWordGenerator*>(ObjectToCompare);
  return other && TZQBConfigObject::Compare(ObjectToCompare, CompareID) &&
         EqualsIgnoreCase(FModuleName, other->FModuleName);
}

void TZQBWordGenerator::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBConfigObject::Save(Stream, CRCOnly);
  Stream.WriteString(FModuleName);
}

void TZQBWordGenerator::Load(TZQBMemoryStream& Stream) {
  TZQBConfigObject::Load(Stream);
  std::u16string moduleName;
  Stream.ReadString(moduleName);
  // As in the text filter, the cache goes only when the name really changes and no handle depends
  // on it.
  if (!EqualsIgnoreCase(moduleName, FModuleName) && FModuleHandle == 0) FModule = nullptr;
  FModuleName = std::move(moduleName);
}

std::u16string TZQBWordGenerator::GetCreateSQL(bool, bool, bool) {
  if (FModuleName.empty()) return {};
  std::u16string sql =
      u"CREATE WORD GENERATOR " + Quoted(Name()) + u"\r\nMODULE " + Quoted(GetModule()->Name());
  AppendDescription(sql, Description());
  return sql;
}

std::u16string TZQBWordGenerator::GetDropSQL(bool, bool) {
  return u"DROP WORD GENERATOR " + Quoted(Name());
}

// ---- TZQBWordGenerators ---------------------------------------------------------------

void TZQBWordGenerators::CloseModules() {
  for (int32_t i = 0; i < Count(); ++i) GetWordGenerator(i)->CloseModule();
}

void TZQBWordGenerators::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .Clob(u"Description")
      .VarChar(u"ModuleName", 255)
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"Name");
}


// ---- Text index words --------------------------------------------------------------------

void GetTextIndexWords(TZQBConfig* Config, TZQBWordGenerator* Generator, int32_t Collation,
                       const std::u16string& FilterType, const std::u16string& Text,
                       int32_t WordLength, bool SearchWords, TZQBStringsList& Words) {
  Words.Clear();
  // Starting from a copy means the original text is split when there is no configuration or no
  // filter of this type. It also keeps the filter's input and output apart.
  std::u16string text = Text;
  if (Config && Config->TextFilters()) {
    if (TZQBTextFilter* filter = Config->TextFilters()->FindByType(FilterType))
      filter->FilterText(Collation, FilterType, Text, text);
  }
  // Three cases use the engine's own splitting: no generator, a system generator, and one without
  // a module. Only a generator backed by a module is held to the limit below, which is measured on
  // the filtered text: 100 characters give 1024 words, 2000 characters give 4000.
  const bool engineWords = !Generator || Generator->SystemObject() || Generator->ModuleName().empty();
  // Every call must move the position; the count bounds a generator that
  // moves it back and forth.
  const int64_t limit = std::max<int64_t>(
      ZQBMinTextIndexWordLimit, int64_t(ZQBMaxTextIndexWordsPerCharacter) * int64_t(text.size()));
  // Positions count from 1. The same variable runs through the whole loop, and each call continues
  // where the last one stopped.
  int32_t position = 1;
  for (int64_t count = 0;; ++count) {
    std::u16string word;
    if (engineWords)
      word = ExtractNextWord(uint32_t(Collation), text, position, SearchWords);
    else
      Generator->GetNextTextIndexWord(Collation, text, position, word, SearchWords);
    if (word.empty()) break;
    // The count starts at 0, so with a limit of 1024 the words counted 0 to 1023 are kept and a
    // further one raises the error. The test follows the one for an empty word, so a text that
    // ends exactly at the limit is accepted.
    if (!engineWords && count >= limit)
      Generator->GetModule()->ExecutionError(FormatMessageText(
          u"The word generator %s gave more than %s words for a text of %s characters",
          {Generator->Name(), LargeIntToString(limit), LargeIntToString(int64_t(text.size()))}));
    // The length counts UTF-16 units: with 5, 'configuration' becomes 'confi'. A WordLength of 0
    // or less leaves words whole.
    if (WordLength > 0 && int32_t(word.size()) > WordLength) word.resize(size_t(WordLength));
    Words.Add(word);
  }
}
