// External modules (see zqbmodules.h and README, External modules).
#include "engine/catalog/zqbmodules.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/foundation/zqbversion.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/services/zqblockmgr.h"
#include "engine/values/zqbparams.h"
#include "platform/zqbpltext.h"

namespace {

// Loads external module libraries, binds their exports by name and wraps the calls so that the
// engine works in UTF-16 whichever character set a library was built for. LoadModule counts a
// reference, validates the library, hands it the callback and binds the entry points of the kind
// asked for. OpenModule then gives the handle that the Call methods take, and CloseModule ends it.
// A module object's calls share its entry table, its library reference count and one reused
// parameter stream. A call coming back from a library finds its object through a locked registry
// of keys.
constexpr const char16_t* ExportNames[TZQBModule::rRowCount] = {
    u"",
    u"ValidateZQBModule",
    u"ValidateZQBModuleCharacterSet",
    u"SetZQBModuleCallbackFunction",
    u"OpenZQBModule",
    u"GetZQBModuleErrorMsg",
    u"CloseZQBModule",
    u"CallZQBRoutine",
    u"GetZQBOutputParams",
    u"CallZQBTextFilter",
    u"GetZQBOutputText",
    u"CallZQBWordGenerator",
    u"GetZQBParams",
    u"SetZQBParams",
    u"GetZQBObjectNames",
    u"GetZQBCreateObjectStatement",
    u"GetZQBTableNames",
    u"GetZQBCreateTableStatement",
    u"GetZQBIndexNames",
    u"GetZQBCreateIndexStatement",
    u"GetZQBTriggerNames",
    u"GetZQBCreateTriggerStatement",
    u"GetZQBViewNames",
    u"GetZQBCreateViewStatement",
    u"GetZQBFunctionNames",
    u"GetZQBCreateFunctionStatement",
    u"GetZQBProcedureNames",
    u"GetZQBCreateProcedureStatement",
    u"GetZQBRowsToInsert",
    u"GetZQBInsertStatement",
    u"GetZQBInsertParameterStatement",
    u"GetZQBInsertParameters",
};

// ---- Callback registry --------------------------------------------------------
// Instance keys of live module objects. The callback looks its Instance up
// here under the shared lock, so a module object cannot be freed while a
// callback is dispatched to it; keys are never reused.
std::shared_mutex& RegistryLock() {
  // The static lives inside the function so that it exists as soon as the first module object
  // registers, whatever the order in which other static objects are constructed.
  static std::shared_mutex Lock;
  return Lock;
}
std::unordered_map<uintptr_t, TZQBModule*>& Registry() {
  // The map does not own the objects. Changes need RegistryLock exclusively, lookups need it at
  // least shared.
  static std::unordered_map<uintptr_t, TZQBModule*> Map;
  return Map;
}
uintptr_t NextCallbackInstance = 0x5A51'0000;  // guarded by RegistryLock

// The library is given this key and not the object's address, so a callback that arrives after the
// object is gone finds no entry instead of a dangling pointer. The counter is raised before use:
// the first key is 0x5A510001.
uintptr_t RegisterModule(TZQBModule* Module) {
  std::unique_lock lock(RegistryLock());
  const uintptr_t key = ++NextCallbackInstance;
  Registry().emplace(key, Module);
  return key;
}

// Waits until no callback holds the shared lock. Once it returns, no callback can reach the object
// any more. It must not run on a thread that is inside a callback, because that thread would wait
// for itself.
void UnregisterModule(uintptr_t Key) {
  std::unique_lock lock(RegistryLock());
  Registry().erase(Key);
}

// ---- Text in the configuration's variant ---------------------------------------

// Code page of a collation's locale (its flag bits cleared).
uint32_t CollationCodePage(int32_t Collation) {
  uint32_t locale = uint32_t(Collation);
  // The lookup below takes a plain locale, so the flag bits have to go first. The work is done on
  // a local copy and the caller's collation stays as it was.
  ClearCollationFlags(locale);
  return TZQBEnvironment::LocaleToCodePage(locale);
}

// An argument text as the module receives it: the UTF-16 text itself, or
// its 8-bit form in CodePage.
class TArgText {
 public:
  TArgText(const std::u16string& Text, bool Unicode, uint32_t CodePage) : FText(Text) {
    // The 8-bit form is made for an 8-bit module alone. With Unicode set FAnsi stays empty, so the
    // type given to Get and Length must match the flag passed here.
    if (!Unicode) FAnsi = TZQBEnvironment::MapStringToAnsi(Text, CodePage);
  }
  template <class Ch>
  const Ch* Get() const {
    if constexpr (std::is_same_v<Ch, char>)
      return FAnsi.c_str();
    else
      return FText.c_str();
  }
  // Counts units of the chosen variant, which can differ: "Grüße" is 5 UTF-16 units but 7 bytes
  // when the code page is UTF-8. Pointer and length must therefore be taken with the same Ch.
  template <class Ch>
  size_t Length() const {
    if constexpr (std::is_same_v<Ch, char>)
      return FAnsi.size();
    else
      return FText.size();
  }

 private:
  // Held by reference, so the source text must outlive this object. The wrappers keep the object
  // on their stack across both calls of a size query, which keeps the pointers from Get valid.
  const std::u16string& FText;
  std::string FAnsi;
};

// The way back from TArgText. CodePage matters for 8-bit text alone; UTF-16 text is returned as it
// is.
template <class Ch>
std::u16string ResultText(const std::basic_string<Ch>& Text, uint32_t CodePage) {
  if constexpr (std::is_same_v<Ch, char>)
    return TZQBEnvironment::MapStringToUnicode(Text, CodePage);
  else
    return Text;
}

// The cast is unchecked: T must be exactly the signature of the row the pointer was bound from, or
// the call passes its arguments wrongly.
template <class T>
T As(void* Entry) {
  return reinterpret_cast<T>(Entry);
}

// Typed entry points of both variants, picked by the character type.
template <class Ch>
using TErrorMsgFn = TZQBModuleBool (*)(TZQBModuleHandle, Ch*, int32_t*);
template <class Ch>
using TCallRoutineFn = TZQBModuleBool (*)(TZQBModuleHandle, const Ch*, void*, int32_t);
template <class Ch>
using TCallTextFilterFn = TZQBModuleBool (*)(TZQBModuleHandle, const Ch*, const Ch*, int32_t);
template <class Ch>
using TOutputTextFn = TZQBModuleBool (*)(TZQBModuleHandle, Ch*, int32_t*);
template <class Ch>
using TWordGeneratorFn = TZQBModuleBool (*)(TZQBModuleHandle, int32_t, const Ch*, int32_t, Ch*,
                                            int32_t, int32_t*, int32_t*, TZQBModuleBool);
template <class Ch>
using TNamesFn = TZQBModuleBool (*)(TZQBModuleHandle, Ch*, int32_t*);
template <class Ch>
using TTextOfFn = TZQBModuleBool (*)(TZQBModuleHandle, const Ch*, Ch*, int32_t*);
template <class Ch>
using TTextOf2Fn = TZQBModuleBool (*)(TZQBModuleHandle, const Ch*, const Ch*, Ch*, int32_t*);
template <class Ch>
using TCreateObjectFn = TZQBModuleBool (*)(TZQBModuleHandle, const Ch*, const Ch*, TZQBModuleBool,
                                           Ch*, int32_t*);
template <class Ch>
using TRowsToInsertFn = TZQBModuleBool (*)(TZQBModuleHandle, const Ch*, int32_t*);
template <class Ch>
using TInsertParamsFn = TZQBModuleBool (*)(TZQBModuleHandle, const Ch*, void*, int32_t*);

// Ties these templates to the typedefs in zqbmoduleapi.h. If a signature checked here changes in
// one place and not in the other, the build stops instead of a library being called with the wrong
// arguments.
static_assert(std::is_same_v<TErrorMsgFn<char>, TZQBModuleErrorMsgA> &&
              std::is_same_v<TErrorMsgFn<char16_t>, TZQBModuleErrorMsgW>);
static_assert(std::is_same_v<TWordGeneratorFn<char16_t>, TZQBModuleCallWordGeneratorW>);
static_assert(std::is_same_v<TCreateObjectFn<char>, TZQBModuleGetCreateObjectA>);
static_assert(std::is_same_v<TTextOf2Fn<char16_t>, TZQBModuleGetCreateIndexW>);

// Reads a zero-terminated module text of at most MaxLength units.
template <class Ch>
std::basic_string<Ch> BoundedText(const Ch* Text, int32_t MaxLength) {
  std::basic_string<Ch> result;
  // The limit is tested before the unit is read, so a text without a terminator is read for
  // MaxLength units and no further. With MaxLength 4, "abcdef" gives "abcd".
  for (int32_t i = 0; i < MaxLength && Text[i] != Ch(0); ++i) result.push_back(Text[i]);
  return result;
}

// Caps a length at ZQBMaxModuleDataSize, so that a huge size_t cannot turn negative in the 32-bit
// argument: 3000000000 cast directly would arrive as -1294967296. A module is told of no more than
// the capped length.
int32_t TextLength32(size_t Length) {
  return Length > size_t(ZQBMaxModuleDataSize) ? ZQBMaxModuleDataSize : int32_t(Length);
}

}  // namespace

// ---- Callback -------------------------------------------------------------------

extern "C" TZQBModuleBool ModuleCallbackEntry(uintptr_t Instance, int32_t CallbackID,
                                              uintptr_t Data, int32_t* DataSize) {
  // Required for the message IDs too, since the dispatch below passes *DataSize on as a reference.
  if (DataSize == nullptr) return 0;
  try {
    // Held until ModuleCallback has returned, not just for the lookup. Code reached from here must
    // not create or destroy a module object, because both take this lock exclusively.
    std::shared_lock lock(RegistryLock());
    const auto found = Registry().find(Instance);
    if (found == Registry().end()) return 0;
    found->second->ModuleCallback(CallbackID, Data, *DataSize);
    return 1;
  } catch (...) {
    // A C++ exception must not unwind into the library, which may be written in another language
    // or use another runtime. It becomes the answer False.
    return 0;
  }
}

void AnswerModuleCallback(int32_t CharacterSet, const TZQBModuleCallbackServices& Services,
                          int32_t CallbackID, uintptr_t Data, int32_t& DataSize) {
  // CharacterSet has to be the one the calling module was built for: it decides how folder sizes
  // are counted and how the message pointers are read.
  const bool unicode = CharacterSet == 1;
  switch (CallbackID) {
    case 1:
    case 2: {
      const std::u16string& folder =
          CallbackID == 1 ? Services.ConfigurationFolder : Services.TemporaryFolder;
      std::string ansi;
      const void* bytes = folder.data();
      // Sizes are bytes here, not characters: the folder "/var/tmp" gives 16 for a Unicode module
      // and 8 for an 8-bit one.
      int32_t size = TextLength32(folder.size() * sizeof(char16_t));
      if (!unicode) {
        ansi = TZQBEnvironment::MapStringToAnsi(folder, 0);
        bytes = ansi.data();
        size = TextLength32(ansi.size());
      }
      // A nil buffer asks for the size. Otherwise DataSize is the caller's capacity and is not
      // changed: with a size of 16, a capacity of 10 copies nothing and a capacity of 16 or more
      // copies 16 bytes.
      if (Data == 0)
        DataSize = size;
      else if (DataSize >= size && size > 0)
        std::memcpy(reinterpret_cast<void*>(Data), bytes, size_t(size));
      break;
    }
    case 3:
      // Data is the percentage itself, not an address. Without a progress handler the answer is 1,
      // so the module's work goes on.
      DataSize = (!Services.Progress || Services.Progress(int32_t(Data))) ? 1 : 0;
      break;
    case 4:
    case 5: {
      // A nil message is ignored before anything is read through the pointer.
      if (Data == 0) break;
      std::u16string text;
      // The module's text is copied and converted before the handler sees it, and it is cut at
      // ZQBMaxModuleMessageLength units if no terminator comes earlier.
      if (unicode)
        text = BoundedText(reinterpret_cast<const char16_t*>(Data), ZQBMaxModuleMessageLength);
      else
        text = TZQBEnvironment::MapStringToUnicode(
            BoundedText(reinterpret_cast<const char*>(Data), ZQBMaxModuleMessageLength), 0);
      const auto& handler = CallbackID == 4 ? Services.StatusMessage : Services.LogMessage;
      // With no handler set the message is dropped.
      if (handler) handler(text);
      break;
    }
    default:
      break;
  }
}

// ---- TZQBModule -------------------------------------------------------------------

const char16_t* TZQBModule::ExportName(int32_t Row) {
  // Row 0 is a placeholder, so rows match the numbering in zqbmoduleapi.h. Row 0 and rows out of
  // range give an empty name instead of reading outside the table.
  return (Row > 0 && Row < rRowCount) ? ExportNames[Row] : u"";
}

TZQBModule::TZQBModule(TZQBConfig* OwnerConfig)
    : TZQBLockableConfigObject(OwnerConfig),
      FParamsStream(std::make_unique<TZQBMemoryStream>(ConfigCharacterSet() == 1 ? 1 : 0)) {
  // Reused for every exchange: it keeps its memory when it shrinks.
  FParamsStream->SetShrinkAllowed(false);
  FParamsStream->SetBlockSize(256);
  // Registered last. If an earlier step raised, the destructor would not run and the key would
  // stay in the registry, pointing at an object that no longer exists.
  FCallbackInstance = RegisterModule(this);
}

TZQBModule::~TZQBModule() {
  // Must come before the library is released: it waits for callbacks in progress, and a callback
  // the library makes while it unloads is then answered False.
  UnregisterModule(FCallbackInstance);
  try {
    FreeLibraryInstance(true);
  } catch (...) {
    // A destructor never raises; the library is released either way.
  }
}

void TZQBModule::SetPath(const std::u16string& Value) {
  if (Value == FPath) return;
  FPath = Value;
  // The cached type and character set names belong to the library at the old path. The path is
  // resolved at load time, so a library that is already loaded is not exchanged here.
  FInfoCached = false;
  SetModified(true);
}

void TZQBModule::SetLockSlot(int32_t Value) {
  if (Value == FLockSlot) return;
  FLockSlot = Value;
  SetModified(true);
}

std::u16string TZQBModule::GetFullPath() const {
  // A relative path counts from the configuration's folder, not from the process's current
  // directory. Without a configuration the path is used as it stands.
  if (IsRelativePath(FPath) && Config()) return IncludeTrailingBackslash(Config()->Path()) + FPath;
  return FPath;
}

std::u16string TZQBModule::ModuleTypeText(int32_t TypeOfModule) {
  switch (TypeOfModule) {
    case ZQBModuleExternalRoutines: return u"External Routines";
    case ZQBModuleTextFilter: return u"Text Filter";
    case ZQBModuleWordGenerator: return u"Word Generator";
    case ZQBModuleMigrator: return u"Migrator";
    default: return {};
  }
}

std::u16string TZQBModule::CharacterSetText(int32_t CharacterSet) {
  switch (CharacterSet) {
    case 0: return u"ANSI";
    case 1: return u"Unicode";
    default: return {};
  }
}

// ---- Loading ------------------------------------------------------------------------

void TZQBModule::ReadVersionInfo() {
  const TZQBVersionInfo info(zqbpl::Utf16ToUtf8(GetFullPath()));
  FModuleVersion = zqbpl::Utf8ToUtf16(info.FileVersion());
  FModuleDescription = zqbpl::Utf8ToUtf16(info.FileDescription());
}

void TZQBModule::Bind(int32_t Row) {
  FEntries[Row] = TZQBEnvironment::GetFunctionPtr(FModuleInstance, ExportName(Row));
}

void TZQBModule::BindCommonFunctions() {
  for (int32_t row = rValidate; row <= rClose; ++row) Bind(row);
}

void TZQBModule::BindFunctions(int32_t TypeOfModule) {
  // The starting values make an empty range, so an unknown kind binds nothing. The ranges rely on
  // the rows of one kind being adjacent: 7 and 8, 9 and 10, 11 alone, 12 to 31.
  int32_t first = 0, last = -1;
  switch (TypeOfModule) {
    case ZQBModuleExternalRoutines: first = rCallRoutine, last = rOutputParams; break;
    case ZQBModuleTextFilter: first = rCallTextFilter, last = rOutputText; break;
    case ZQBModuleWordGenerator: first = last = rCallWordGenerator; break;
    case ZQBModuleMigrator: first = rGetParams, last = rGetInsertParams; break;
    default: break;
  }
  for (int32_t row = first; row <= last; ++row) Bind(row);
}

void TZQBModule::LoadLibraryInstance() {
  if (FModuleInstance == 0) {
    // The event comes before the path is resolved and the library is loaded, and only when no
    // reference is held.
    if (FModuleInstanceCount == 0 && Config()) Config()->DoModuleLoad(this);
    // Read before the load is tried, so the version fields are filled from the file even when the
    // system then refuses the library.
    ReadVersionInfo();
    // Cleared so that the code read after LoadLibrary comes from this load and not from an earlier
    // failure on the thread. LoadModule reports it later through FLoadErrorCode.
    TZQBEnvironment::SetLastError(0);
    FModuleInstance = TZQBEnvironment::LoadLibrary(GetFullPath());
    FLoadErrorCode = TZQBEnvironment::GetLastError();
    FBoundKinds = 0;
    if (FModuleInstance != 0) {
      try {
        BindCommonFunctions();
      } catch (const std::exception& E) {
        // A table bound halfway is emptied completely. The library stays loaded, but
        // ValidateModule then finds no validate entry and refuses the module.
        std::fill(std::begin(FEntries), std::end(FEntries), nullptr);
        if (Config()) Config()->DoModuleLoadError(this, E);
      }
    }
  }
  // Counted even when the load failed, so that each LoadLibraryInstance is paired with exactly one
  // FreeLibraryInstance. LoadModule and Probe rely on that in their error paths.
  ++FModuleInstanceCount;
}

void TZQBModule::FreeLibraryInstance(bool Force) {
  // The count stops at 0 because the destructor calls this with Force whether or not a reference
  // is left. Without Force, two loads need two releases: the first takes the count from 2 to 1 and
  // returns, the second goes on.
  if (FModuleInstanceCount > 0) --FModuleInstanceCount;
  if (!Force) {
    if (FModuleInstanceCount > 0) return;
    // With caching the library stays loaded at a count of 0, together with its bound entries and
    // FModuleSetup. The next LoadLibraryInstance then just raises the count.
    if (Config() && Config()->CacheModuleLibraries()) {
      Config()->DoModuleUnload(this);
      return;
    }
  }
  try {
    // The state is reset before the library is released. If the release raises, the next
    // LoadModule still validates and binds again instead of trusting old pointers.
    FModuleSetup = false;
    FBoundKinds = 0;
    // No entry point of a released library stays callable.
    std::fill(std::begin(FEntries), std::end(FEntries), nullptr);
    TZQBEnvironment::FreeLibrary(FModuleInstance);
    if (Config()) Config()->DoModuleUnload(this);
  } catch (const EZQBBaseException& E) {
    UnloadError(E.Message());
  } catch (const std::exception& E) {
    UnloadError(zqbpl::Utf8ToUtf16(E.what()));
  }
}

void TZQBModule::LoadModule(int32_t TypeOfModule) {
  // Takes a reference that the caller gives back later. Kind 0 loads the library without
  // validating or binding a kind and leaves FModuleSetup false, so a later call with a real kind
  // still does the whole setup.
  LoadLibraryInstance();
  try {
    if (!FModuleSetup) {
      if (FModuleInstance == 0) LoadError(FLoadErrorCode);
      if (TypeOfModule != 0) {
        // Validation comes first, so a library of the wrong kind or character set receives no
        // callback and none of its kind's entries are bound. FModuleSetup is set last: if a step
        // raises, the next call starts over.
        ValidateModule(TypeOfModule);
        SetModuleCallbackFunction();
        BindFunctions(TypeOfModule);
        FBoundKinds |= KindBit(TypeOfModule);
        FModuleSetup = true;
      }
    } else if (TypeOfModule != 0) {
      // Asked again although the library is set up, because it may have been set up for another
      // kind than the one wanted now.
      ValidateModule(TypeOfModule);
      // A library that serves a second kind gets that kind's entry points
      // too (once per load).
      if (!(FBoundKinds & KindBit(TypeOfModule))) {
        BindFunctions(TypeOfModule);
        FBoundKinds |= KindBit(TypeOfModule);
      }
    }
  } catch (...) {
    // Gives back the one reference taken above. Other holders of the same library keep theirs.
    FreeLibraryInstance(false);
    throw;
  }
}

// One bit for each hundred: 100 gives 2, 200 gives 4, 300 gives 8 and 400 gives 16. Values outside
// 100 to 400 give 0, which marks no kind as bound.
uint32_t TZQBModule::KindBit(int32_t TypeOfModule) {
  return (TypeOfModule >= 100 && TypeOfModule <= 400) ? 1u << (TypeOfModule / 100) : 0u;
}

void TZQBModule::ValidateModule(int32_t TypeOfModule) {
  const auto validate = As<TZQBModuleValidate>(FEntries[rValidate]);
  // A missing validate entry counts as a refusal. A missing character set entry is accepted, and
  // the set is refused only when the module answers False.
  if (validate && validate(TypeOfModule)) {
    const auto charSet = As<TZQBModuleValidateCharSet>(FEntries[rValidateCharSet]);
    const int32_t configCharSet = Unicode() ? 1 : 0;
    if (charSet && !charSet(configCharSet))
      ModuleError(FormatMessageText(u"The module is not compiled to use the %s character set",
                                    {CharacterSetText(configCharSet)}));
  } else {
    ModuleError(FormatMessageText(u"The module is not a %s module", {ModuleTypeText(TypeOfModule)}));
  }
}

void TZQBModule::CheckModuleType(int32_t TypeOfModule) {
  // Asks through GetModuleType, which takes and returns its own reference, so the module need not
  // be loaded beforehand.
  if (GetModuleType() != TypeOfModule)
    ModuleError(FormatMessageText(u"The module is not a %s module", {ModuleTypeText(TypeOfModule)}));
}

void TZQBModule::CheckModuleCharSet(int32_t CharSetOfModule) {
  if (GetModuleCharSet() != CharSetOfModule)
    ModuleError(FormatMessageText(u"The module is not compiled to use the %s character set",
                                  {CharacterSetText(CharSetOfModule)}));
}

void TZQBModule::SetModuleCallbackFunction() {
  const auto setCallback = As<TZQBModuleSetCallback>(FEntries[rSetCallback]);
  // The callback entry is optional: a library that does not export it runs without one. If it is
  // exported, a False answer fails the load.
  if (!setCallback) return;
  if (!setCallback(FCallbackInstance, &ModuleCallbackEntry))
    CallError(ExportName(rSetCallback), TZQBEnvironment::GetLastError());
}

uintptr_t TZQBModule::OpenModule() {
  const auto open = As<TZQBModuleOpen>(FEntries[rOpen]);
  TZQBModuleHandle handle = 0;
  // A module that answers True without giving a handle is refused: 0 is the
  // engine's "not open".
  if (!open || !open(&handle) || handle == 0)
    CallError(ExportName(rOpen), TZQBEnvironment::GetLastError());
  return handle;
}

void TZQBModule::CloseModule(uintptr_t& ModuleHandle) {
  if (ModuleHandle == 0) return;
  const uintptr_t handle = ModuleHandle;
  // Cleared before the call, so a close that fails cannot be repeated with the same handle. A
  // second CloseModule on the variable returns at once.
  ModuleHandle = 0;
  const auto close = As<TZQBModuleClose>(FEntries[rClose]);
  bool closed = false;
  try {
    // A library without a close entry is treated like one that answers False.
    closed = close && close(handle);
  } catch (const EZQBBaseException& E) {
    ModuleError(E.Message());
  } catch (const std::exception& E) {
    ModuleError(zqbpl::Utf8ToUtf16(E.what()));
  }
  if (!closed) CallError(ExportName(rClose), TZQBEnvironment::GetLastError());
}

// ---- Probes ---------------------------------------------------------------------------

template <class F>
auto TZQBModule::Probe(F&& Ask) -> decltype(Ask()) {
  // Holds a reference just for the question. If the library is already in use this only moves the
  // count; otherwise it is loaded here and released below, unless the configuration caches
  // libraries.
  LoadLibraryInstance();
  decltype(Ask()) result;
  try {
    result = Ask();
  } catch (...) {
    FreeLibraryInstance(false);
    throw;
  }
  FreeLibraryInstance(false);
  return result;
}

int32_t TZQBModule::GetModuleType() {
  return Probe([this]() -> int32_t {
    // A failed load does not raise in LoadLibraryInstance, so it has to be told apart here from a
    // library that loads but validates no kind, which gives 0.
    if (FModuleInstance == 0) return ZQBModuleNotLoadable;
    const auto validate = As<TZQBModuleValidate>(FEntries[rValidate]);
    if (!validate) return 0;
    // The first accepted kind wins: a library that serves both 200 and 400 is reported as 200.
    for (int32_t kind : {ZQBModuleExternalRoutines, ZQBModuleTextFilter, ZQBModuleWordGenerator,
                         ZQBModuleMigrator})
      if (validate(kind)) return kind;
    return 0;
  });
}

int32_t TZQBModule::GetModuleCharSet() {
  return Probe([this]() -> int32_t {
    const auto charSet = As<TZQBModuleValidateCharSet>(FEntries[rValidateCharSet]);
    if (FModuleInstance == 0 || !charSet) return -1;
    // The 8-bit set is asked first, so a module that accepts both is reported as 0. -1 stands for
    // a library that did not load, has no entry for the question or accepts neither.
    if (charSet(0)) return 0;
    if (charSet(1)) return 1;
    return -1;
  });
}

bool TZQBModule::GetObjectMigratorModule() {
  // The migrator rows are bound by LoadModule for kind 400, not by the load inside Probe. The
  // entry is therefore seen only while the library is held or cached with that kind bound.
  return Probe([this] { return FModuleInstance != 0 && FEntries[rGetObjectNames] != nullptr; });
}

bool TZQBModule::GetInsertParamsMigratorModule() {
  return Probe([this] {
    // Both entries are needed: the statement with parameters is of no use without the parameter
    // values. As above, they are seen only once the migrator rows are bound.
    return FModuleInstance != 0 && FEntries[rGetInsertParamStmt] != nullptr &&
           FEntries[rGetInsertParams] != nullptr;
  });
}

void TZQBModule::RefreshModuleInfo() {
  FCachedTypeName = ModuleTypeName();
  FCachedCharSetName = ModuleCharSetName();
  FInfoCached = true;
}

TZQBModuleRow TZQBModule::GetModuleRow(bool Administrator) {
  if (Administrator) {
    bool held = false;
    try {
      // Holds one reference across the two probes of RefreshModuleInfo, so that the library is not
      // loaded and released once for the type and again for the character set. It also refreshes
      // the version fields.
      LoadModule(0);
      held = true;
    } catch (const EZQBBaseException&) {
      // A library that cannot be loaded is still listed.
    }
    try {
      RefreshModuleInfo();
    } catch (const EZQBBaseException&) {
    }
    // Only a load that succeeded is given back here. A failed LoadModule has already returned its
    // reference.
    if (held) UnloadModule();
  }
  TZQBModuleRow row;
  row.Name = Name();
  row.Description = Description();
  // Other users get neither the path here nor the path in CreateSQL, and for them the library is
  // not loaded: the row shows what was read last.
  if (Administrator) row.FilePath = FPath;
  row.FileVersion = FModuleVersion;
  row.FileDescription = FModuleDescription;
  row.Type = FCachedTypeName;
  row.CharacterSet = FCachedCharSetName;
  row.CreateSQL = GetCreateSQL(false, false, !Administrator);
  row.DropSQL = GetDropSQL(false, false);
  return row;
}

// ---- Errors -----------------------------------------------------------------------------

void TZQBModule::ModuleError(const std::u16string& Msg) {
  // LoadError, CallError, ExecutionError and UnloadError put their own text around the cause and
  // end here, so the module's type and name are added once for all of them.
  throw EZQBException(ZQBModuleErrorCode, FormatMessageText(u"An error occurred with the %s %s (%s)",
                                                            {GetTypeName(), Name(), Msg}));
}

void TZQBModule::LoadError(int32_t OSErrorCode) {
  ModuleError(FormatMessageText(u"The module could not be loaded (OS Error: %s)",
                                {TZQBEnvironment::ErrorMessage(OSErrorCode)}));
  std::abort();  // an override of ModuleError that returned
}

void TZQBModule::CallError(const std::u16string& CallName, int32_t OSErrorCode) {
  ModuleError(FormatMessageText(u"An error occurred with the module call %s (OS Error: %s)",
                                {CallName, TZQBEnvironment::ErrorMessage(OSErrorCode)}));
  std::abort();  // an override of ModuleError that returned
}

void TZQBModule::ExecutionError(const std::u16string& Msg) {
  ModuleError(FormatMessageText(u"Module execution error: %s", {Msg}));
  std::abort();  // an override of ModuleError that returned
}

void TZQBModule::UnloadError(const std::u16string& Msg) {
  ModuleError(FormatMessageText(u"Error unloading the module: %s", {Msg}));
  std::abort();  // an override of ModuleError that returned
}

void TZQBModule::MissingEntryError(int32_t Row) {
  CallError(ExportName(Row), TZQBEnvironment::GetLastError());
  std::abort();  // an override of CallError that returned
}

void TZQBModule::CheckResultSize(int32_t Row, int32_t Size, int32_t UnitSize) {
  // UnitSize turns the limit into characters: for UTF-16 text the largest accepted length is half
  // of ZQBMaxModuleDataSize, so the buffer in bytes stays within it. This must run before a buffer
  // is allocated from Size.
  if (Size < 0 || Size > ZQBMaxModuleDataSize / UnitSize)
    CallError(ExportName(Row), TZQBEnvironment::GetLastError());
}

template <class Ch, class F>
std::basic_string<Ch> TZQBModule::FetchText(uintptr_t ModuleHandle, int32_t Row, F&& Call) {
  int32_t length = 0;
  if (!Call(static_cast<Ch*>(nullptr), &length)) ModuleMessageError(ModuleHandle, ExportName(Row));
  CheckResultSize(Row, length, int32_t(sizeof(Ch)));
  // Sized exactly as the module asked: a reported length of 12 gives 12 characters, whatever the
  // second call reports. For length 0 the second call is still made, with a pointer that is not
  // nil.
  std::basic_string<Ch> result(size_t(length), Ch(0));
  // The length of the first call is kept; what the second reports is not used.
  int32_t second = length;
  if (!Call(result.data(), &second)) ModuleMessageError(ModuleHandle, ExportName(Row));
  return result;
}

template <class F>
std::u16string TZQBModule::TextResult(uintptr_t ModuleHandle, int32_t Row, uint32_t CodePage,
                                      F&& Call) {
  // Unicode picks the instantiation of Call, and through it the signature used for the entry.
  // CodePage is used for the 8-bit result alone.
  if (Unicode()) return FetchText<char16_t>(ModuleHandle, Row, Call);
  return ResultText(FetchText<char>(ModuleHandle, Row, Call), CodePage);
}

template <class F>
bool TZQBModule::FetchBlock(uintptr_t ModuleHandle, int32_t Row, F&& Call) {
  int32_t size = 0;
  if (!Call(static_cast<void*>(nullptr), &size)) ModuleMessageError(ModuleHandle, ExportName(Row));
  CheckResultSize(Row, size, 1);
  // An empty block skips the second call and leaves FBlockSize and the stream alone. The caller
  // decides what empty means: CallRoutine keeps the parameters, the migrator calls remove them
  // all.
  if (size == 0) return false;
  // The stream only grows: a block shorter than what it holds is read from
  // its start, and LoadParams refuses a read that ran past the block.
  if (FParamsStream->Size() < size) FParamsStream->SetSize(size);
  // The stream may be longer than the block, so the block's end has to be kept apart from the
  // stream's size for LoadParams to check.
  FBlockSize = size;
  FParamsStream->Position(0);
  int32_t second = size;
  if (!Call(static_cast<void*>(FParamsStream->Memory()), &second))
    ModuleMessageError(ModuleHandle, ExportName(Row));
  // Back to the start, since LoadParams reads from the current position.
  FParamsStream->Position(0);
  return true;
}

void TZQBModule::LoadParams(int32_t Row, TZQBParamValues& ParamValues, bool OutputOnly) {
  try {
    if (OutputOnly)
      ParamValues.LoadOutputParams(*FParamsStream);
    else
      ParamValues.Load(*FParamsStream);
  } catch (const EZQBPlainException& E) {
    ExecutionError(FormatMessageText(u"%s (%s)", {E.Message(), ExportName(Row)}));
  }
  // Bytes of an earlier, longer block may follow this one, so reading too far need not fail in the
  // stream. With 600 bytes in the stream and a block of 200, a read that ends at 230 is refused
  // here.
  if (FParamsStream->Position() > FBlockSize)
    ExecutionError(FormatMessageText(u"%s (%s)", {u"Stream read error", ExportName(Row)}));
}

void TZQBModule::SaveParams(TZQBParamValues& ParamValues) {
  // The block is written over what the stream holds, grown once to the size
  // of the last block, so that its fields are not each a growth of the
  // stream; FParamsSize says where this block ends.
  if (FParamsStream->Size() < FParamsSize) FParamsStream->SetSize(FParamsSize);
  FParamsStream->Position(0);
  ParamValues.Save(*FParamsStream);
  // The position after writing is the block's length. The stream's size cannot serve, because it
  // may still cover a longer block from before.
  FParamsSize = FParamsStream->Position();
}

void TZQBModule::ModuleMessageError(uintptr_t ModuleHandle, const std::u16string& CallName) {
  // Read first, because the calls into the module below can change the thread's last error.
  const int32_t osError = TZQBEnvironment::GetLastError();
  void* entry = FEntries[rErrorMsg];
  if (ModuleHandle == 0 || !entry) CallError(CallName, osError);
  std::u16string message;
  // Ch is deduced from the buffer's type, so one lambda calls either variant of the entry. The
  // pointer handed to fetch below carries only that type and is never read through.
  auto call = [&](auto* Buffer, int32_t* Length) -> bool {
    using Ch = std::remove_pointer_t<decltype(Buffer)>;
    return As<TErrorMsgFn<Ch>>(entry)(ModuleHandle, Buffer, Length) != 0;
  };
  // A module that cannot say what went wrong still fails the call.
  auto fetch = [&](auto* Tag) -> bool {
    using Ch = std::remove_pointer_t<decltype(Tag)>;
    int32_t length = 0;
    if (!call(static_cast<Ch*>(nullptr), &length)) return false;
    // Checked here and not with CheckResultSize, which would raise an error naming the message
    // entry and hide the call that really failed.
    if (length < 0 || length > ZQBMaxModuleDataSize / int32_t(sizeof(Ch))) return false;
    std::basic_string<Ch> text(size_t(length), Ch(0));
    int32_t second = length;
    if (!call(text.data(), &second)) return false;
    message = ResultText(text, 0);
    return true;
  };
  const bool fetched = Unicode() ? fetch(static_cast<char16_t*>(nullptr))
                                 : fetch(static_cast<char*>(nullptr));
  // Without a message from the module the error names the failed call and the system error saved
  // at the start.
  if (!fetched) CallError(CallName, osError);
  ExecutionError(message);
  std::abort();  // an override of ExecutionError that returned
}

void TZQBModule::ModuleCallback(int32_t ID, uintptr_t Data, int32_t& DataSize) {
  if (Config()) Config()->DoModuleCallback(this, ID, Data, DataSize);
}

// ---- Call wrappers ------------------------------------------------------------------------

void TZQBModule::CallRoutine(uintptr_t ModuleHandle, const std::u16string& RoutineName,
                             TZQBParamValues& ParamValues) {
  void* call = Entry(rCallRoutine);
  // The block lies in the shared stream, so the pointer and size below must be taken after this
  // and used before the next exchange.
  SaveParams(ParamValues);
  void* data = FParamsSize > 0 ? FParamsStream->Memory() : nullptr;
  const int32_t size = FParamsSize;
  bool ok;
  if (Unicode()) {
    ok = As<TZQBModuleCallRoutineW>(call)(ModuleHandle, RoutineName.c_str(), data, size);
  } else {
    const std::string name = TZQBEnvironment::MapStringToAnsi(RoutineName, 0);
    ok = As<TZQBModuleCallRoutineA>(call)(ModuleHandle, name.c_str(), data, size);
  }
  if (!ok) ModuleMessageError(ModuleHandle, ExportName(rCallRoutine));
  // The output block is fetched into the same stream and overwrites the input block, which is no
  // longer needed once the routine has returned. If the module delivers no bytes, ParamValues
  // stays as it was passed in.
  const auto output = As<TZQBModuleOutputParams>(Entry(rOutputParams));
  if (FetchBlock(ModuleHandle, rOutputParams, [&](void* Buffer, int32_t* Size) {
        return output(ModuleHandle, Buffer, Size) != 0;
      }))
    LoadParams(rOutputParams, ParamValues, true);
}

void TZQBModule::CallTextFilter(uintptr_t ModuleHandle, int32_t Collation,
                                const std::u16string& FilterType,
                                const std::u16string& TextToFilter) {
  void* call = Entry(rCallTextFilter);
  const uint32_t codePage = CollationCodePage(Collation);
  const bool unicode = Unicode();
  // The filter type is a name and goes in code page 0. The text itself uses the code page of its
  // collation, and the same page converts the result back.
  const TArgText type(FilterType, unicode, 0);
  const TArgText text(TextToFilter, unicode, codePage);
  bool ok;
  if (unicode)
    ok = As<TCallTextFilterFn<char16_t>>(call)(ModuleHandle, type.Get<char16_t>(),
                                               text.Get<char16_t>(),
                                               TextLength32(text.Length<char16_t>()));
  else
    ok = As<TCallTextFilterFn<char>>(call)(ModuleHandle, type.Get<char>(), text.Get<char>(),
                                           TextLength32(text.Length<char>()));
  if (!ok) ModuleMessageError(ModuleHandle, ExportName(rCallTextFilter));
  void* output = Entry(rOutputText);
  // The result is left in FText and replaces the text of the previous filter call. If the fetch
  // raises, the old text stays.
  FText = TextResult(ModuleHandle, rOutputText, codePage, [&](auto* Buffer, int32_t* Length) {
    using Ch = std::remove_pointer_t<decltype(Buffer)>;
    return As<TOutputTextFn<Ch>>(output)(ModuleHandle, Buffer, Length) != 0;
  });
}

void TZQBModule::CallWordGenerator(uintptr_t ModuleHandle, int32_t Collation,
                                   const std::u16string& Text, int32_t& Position,
                                   std::u16string& Word, bool SearchWords) {
  void* call = Entry(rCallWordGenerator);
  const uint32_t codePage = CollationCodePage(Collation);
  const bool unicode = Unicode();
  const TArgText text(Text, unicode, codePage);
  // Kept because the module changes Position in place. The value is passed on without conversion,
  // so for an 8-bit module it relates to the 8-bit text.
  const int32_t before = Position;
  int32_t resultLength = 0;
  bool ok;
  if (unicode) {
    char16_t buffer[ZQB_MODULE_MAX_WORD_LENGTH];
    ok = As<TWordGeneratorFn<char16_t>>(call)(
        ModuleHandle, Collation, text.Get<char16_t>(), TextLength32(text.Length<char16_t>()),
        buffer, ZQB_MODULE_MAX_WORD_LENGTH, &resultLength, &Position, SearchWords ? 1 : 0);
    if (!ok) ModuleMessageError(ModuleHandle, ExportName(rCallWordGenerator));
    // Has to come before the word is built, since the length becomes the number of characters read
    // from the fixed buffer.
    CheckWordLength(resultLength);
    Word.assign(buffer, size_t(resultLength));
  } else {
    char buffer[ZQB_MODULE_MAX_WORD_LENGTH];
    ok = As<TWordGeneratorFn<char>>(call)(ModuleHandle, Collation, text.Get<char>(),
                                          TextLength32(text.Length<char>()), buffer,
                                          ZQB_MODULE_MAX_WORD_LENGTH, &resultLength, &Position,
                                          SearchWords ? 1 : 0);
    if (!ok) ModuleMessageError(ModuleHandle, ExportName(rCallWordGenerator));
    CheckWordLength(resultLength);
    Word = TZQBEnvironment::MapStringToUnicode(std::string_view(buffer, size_t(resultLength)),
                                               codePage);
  }
  // Guards a caller that asks for words until none is left. If position 5 yields "cat" and
  // Position is still 5, the same word would come back without end. An empty word with an
  // unchanged position is accepted.
  if (!Word.empty() && Position == before)
    ExecutionError(FormatMessageText(
        u"The word generator returned a word without moving on from position %s",
        {IntToString(before)}));
}

void TZQBModule::CheckWordLength(int32_t ResultWordLength) {
  // A length of exactly 1024 is allowed: the word is taken by its length, so no room for a
  // terminator is needed.
  if (ResultWordLength < 0 || ResultWordLength > ZQB_MODULE_MAX_WORD_LENGTH)
    CallError(ExportName(rCallWordGenerator), TZQBEnvironment::GetLastError());
}

void TZQBModule::CallGetParams(uintptr_t ModuleHandle, TZQBParamValues& ParamValues) {
  const auto get = As<TZQBModuleGetParams>(Entry(rGetParams));
  // The list is replaced as a whole, not only its output values. A module that delivers no bytes
  // has no parameters, so the old ones are removed rather than kept.
  if (FetchBlock(ModuleHandle, rGetParams, [&](void* Buffer, int32_t* Size) {
        return get(ModuleHandle, Buffer, Size) != 0;
      }))
    LoadParams(rGetParams, ParamValues, false);
  else
    ParamValues.RemoveAll();
}

void TZQBModule::CallSetParams(uintptr_t ModuleHandle, TZQBParamValues& ParamValues) {
  const auto set = As<TZQBModuleSetParams>(Entry(rSetParams));
  SaveParams(ParamValues);
  // A block of no bytes is passed as a nil pointer with size 0, not as the address of whatever the
  // stream still holds.
  void* data = FParamsSize > 0 ? FParamsStream->Memory() : nullptr;
  if (!set(ModuleHandle, data, FParamsSize))
    ModuleMessageError(ModuleHandle, ExportName(rSetParams));
}

// Shared by the rows that take just the handle, so Row must be one with that signature. Names use
// code page 0 for an 8-bit module.
std::u16string TZQBModule::NamesCall(uintptr_t ModuleHandle, int32_t Row) {
  void* call = Entry(Row);
  return TextResult(ModuleHandle, Row, 0, [&](auto* Buffer, int32_t* Length) {
    using Ch = std::remove_pointer_t<decltype(Buffer)>;
    return As<TNamesFn<Ch>>(call)(ModuleHandle, Buffer, Length) != 0;
  });
}

// Shared by the rows that take one name and return a text, for statements and for name lists
// alike. The converted name lives until both calls of the size query are done.
std::u16string TZQBModule::TextOfCall(uintptr_t ModuleHandle, int32_t Row,
                                      const std::u16string& Name) {
  void* call = Entry(Row);
  const TArgText name(Name, Unicode(), 0);
  return TextResult(ModuleHandle, Row, 0, [&](auto* Buffer, int32_t* Length) {
    using Ch = std::remove_pointer_t<decltype(Buffer)>;
    return As<TTextOfFn<Ch>>(call)(ModuleHandle, name.Get<Ch>(), Buffer, Length) != 0;
  });
}

std::u16string TZQBModule::TextOf2Call(uintptr_t ModuleHandle, int32_t Row,
                                       const std::u16string& TableName,
                                       const std::u16string& Name) {
  void* call = Entry(Row);
  const TArgText table(TableName, Unicode(), 0);
  const TArgText name(Name, Unicode(), 0);
  return TextResult(ModuleHandle, Row, 0, [&](auto* Buffer, int32_t* Length) {
    using Ch = std::remove_pointer_t<decltype(Buffer)>;
    return As<TTextOf2Fn<Ch>>(call)(ModuleHandle, table.Get<Ch>(), name.Get<Ch>(), Buffer,
                                    Length) != 0;
  });
}

void TZQBModule::CallGetObjectNames(uintptr_t ModuleHandle, TZQBStringsList& ObjectNames) {
  // The comma text is split into items: Orders,"Order, Details" gives two names, the second with
  // its comma.
  ObjectNames.SetCommaText(NamesCall(ModuleHandle, rGetObjectNames));
}

void TZQBModule::CallGetCreateObjectStatement(uintptr_t ModuleHandle,
                                              const std::u16string& ObjectName,
                                              const std::u16string& ObjectType, bool PostCreate,
                                              std::u16string& CreateObjectStatement) {
  void* call = Entry(rGetCreateObject);
  const TArgText name(ObjectName, Unicode(), 0);
  const TArgText type(ObjectType, Unicode(), 0);
  CreateObjectStatement =
      TextResult(ModuleHandle, rGetCreateObject, 0, [&](auto* Buffer, int32_t* Length) {
        using Ch = std::remove_pointer_t<decltype(Buffer)>;
        // The converted name and type are captured by reference and passed again on the second
        // call, so the module sees the same request both times.
        return As<TCreateObjectFn<Ch>>(call)(ModuleHandle, name.Get<Ch>(), type.Get<Ch>(),
                                             PostCreate ? 1 : 0, Buffer, Length) != 0;
      });
}

void TZQBModule::CallGetTableNames(uintptr_t ModuleHandle, TZQBStringsList& TableNames) {
  TableNames.SetCommaText(NamesCall(ModuleHandle, rGetTableNames));
}

void TZQBModule::CallGetCreateTableStatement(uintptr_t ModuleHandle,
                                             const std::u16string& TableName,
                                             std::u16string& CreateTableStatement) {
  CreateTableStatement = TextOfCall(ModuleHandle, rGetCreateTable, TableName);
}

void TZQBModule::CallGetIndexNames(uintptr_t ModuleHandle, const std::u16string& TableName,
                                   TZQBStringsList& IndexNames) {
  // The result of this row is a name list and not a statement, so it is split like the lists that
  // need no table name.
  IndexNames.SetCommaText(TextOfCall(ModuleHandle, rGetIndexNames, TableName));
}

void TZQBModule::CallGetCreateIndexStatement(uintptr_t ModuleHandle,
                                             const std::u16string& TableName,
                                             const std::u16string& IndexName,
                                             std::u16string& CreateIndexStatement) {
  // The table comes before the index name, in the order of the entry's arguments. Both are plain
  // strings, so swapping them would still compile.
  CreateIndexStatement = TextOf2Call(ModuleHandle, rGetCreateIndex, TableName, IndexName);
}

void TZQBModule::CallGetTriggerNames(uintptr_t ModuleHandle, const std::u16string& TableName,
                                     TZQBStringsList& TriggerNames) {
  TriggerNames.SetCommaText(TextOfCall(ModuleHandle, rGetTriggerNames, TableName));
}

void TZQBModule::CallGetCreateTriggerStatement(uintptr_t ModuleHandle,
                                               const std::u16string& TableName,
                                               const std::u16string& TriggerName,
                                               std::u16string& CreateTriggerStatement) {
  CreateTriggerStatement = TextOf2Call(ModuleHandle, rGetCreateTrigger, TableName, TriggerName);
}

void TZQBModule::CallGetViewNames(uintptr_t ModuleHandle, TZQBStringsList& ViewNames) {
  ViewNames.SetCommaText(NamesCall(ModuleHandle, rGetViewNames));
}

void TZQBModule::CallGetCreateViewStatement(uintptr_t ModuleHandle,
                                            const std::u16string& ViewName,
                                            std::u16string& CreateViewStatement) {
  CreateViewStatement = TextOfCall(ModuleHandle, rGetCreateView, ViewName);
}

void TZQBModule::CallGetFunctionNames(uintptr_t ModuleHandle, TZQBStringsList& FunctionNames) {
  FunctionNames.SetCommaText(NamesCall(ModuleHandle, rGetFunctionNames));
}

void TZQBModule::CallGetCreateFunctionStatement(uintptr_t ModuleHandle,
                                                const std::u16string& FunctionName,
                                                std::u16string& CreateFunctionStatement) {
  CreateFunctionStatement = TextOfCall(ModuleHandle, rGetCreateFunction, FunctionName);
}

void TZQBModule::CallGetProcedureNames(uintptr_t ModuleHandle, TZQBStringsList& ProcedureNames) {
  ProcedureNames.SetCommaText(NamesCall(ModuleHandle, rGetProcedureNames));
}

void TZQBModule::CallGetCreateProcedureStatement(uintptr_t ModuleHandle,
                                                 const std::u16string& ProcedureName,
                                                 std::u16string& CreateProcedureStatement) {
  CreateProcedureStatement = TextOfCall(ModuleHandle, rGetCreateProcedure, ProcedureName);
}

void TZQBModule::CallGetRowsToInsert(uintptr_t ModuleHandle, const std::u16string& TableName,
                                     int32_t& RowsToInsert) {
  void* call = Entry(rGetRowsToInsert);
  const TArgText table(TableName, Unicode(), 0);
  // Set to 0 first, so a module that answers True without setting a count means no rows and not
  // the caller's old value.
  RowsToInsert = 0;
  const bool ok =
      Unicode() ? As<TRowsToInsertFn<char16_t>>(call)(ModuleHandle, table.Get<char16_t>(),
                                                      &RowsToInsert)
                : As<TRowsToInsertFn<char>>(call)(ModuleHandle, table.Get<char>(), &RowsToInsert);
  if (!ok) ModuleMessageError(ModuleHandle, ExportName(rGetRowsToInsert));
  // A negative count is an error of the module even though it answered True. 0 is a valid answer.
  if (RowsToInsert < 0) CallError(ExportName(rGetRowsToInsert), TZQBEnvironment::GetLastError());
}

void TZQBModule::CallGetInsertStatement(uintptr_t ModuleHandle, const std::u16string& TableName,
                                        std::u16string& InsertStatement) {
  InsertStatement = TextOfCall(ModuleHandle, rGetInsertStmt, TableName);
}

void TZQBModule::CallGetInsertParamStatement(uintptr_t ModuleHandle,
                                             const std::u16string& TableName,
                                             std::u16string& InsertStatement) {
  InsertStatement = TextOfCall(ModuleHandle, rGetInsertParamStmt, TableName);
}

void TZQBModule::CallGetInsertParams(uintptr_t ModuleHandle, const std::u16string& TableName,
                                     TZQBParamValues& InsertParamValues) {
  void* call = Entry(rGetInsertParams);
  const TArgText table(TableName, Unicode(), 0);
  // Read once, so both calls of the size query use the same variant as the converted table name.
  const bool unicode = Unicode();
  if (FetchBlock(ModuleHandle, rGetInsertParams, [&](void* Buffer, int32_t* Size) {
        return (unicode ? As<TInsertParamsFn<char16_t>>(call)(ModuleHandle,
                                                              table.Get<char16_t>(), Buffer, Size)
                        : As<TInsertParamsFn<char>>(call)(ModuleHandle, table.Get<char>(), Buffer,
                                                          Size)) != 0;
      }))
    LoadParams(rGetInsertParams, InsertParamValues, false);
  else
    InsertParamValues.RemoveAll();
}

// ---- Object slots -------------------------------------------------------------------------

template <class F>
void TZQBModule::ForEachReferrer(F&& Action) {
  // Database entries (routines of their catalogues) name modules as well;
  // they join here as they exist.
  if (!Config()) return;
  // These three collections can refer to a module by name. BuildDependencies, AlterDependents and
  // DropDependents share this walk, so a new kind of referrer is added here once for all three.
  if (Config()->TextFilters()) Action(Config()->TextFilters());
  if (Config()->WordGenerators()) Action(Config()->WordGenerators());
  if (Config()->Migrators()) Action(Config()->Migrators());
}

void TZQBModule::BuildDependencies() {
  // Each collection is handed this module and records its own references to it.
  ForEachReferrer([this](TZQBConfigObject* Referrers) { Referrers->CollectDependency(this); });
}

void TZQBModule::AlterDependents(const std::u16string& NewName) {
  // The referrers receive the object together with the new name, so they can match the reference
  // before they change it.
  ForEachReferrer(
      [&](TZQBConfigObject* Referrers) { Referrers->ReferenceRenamed(this, NewName); });
}

void TZQBModule::DropDependents() {
  ForEachReferrer([this](TZQBConfigObject* Referrers) { Referrers->ReferenceDropped(this); });
}

int32_t TZQBModule::GetMemorySize() const {
  return TZQBLockableConfigObject::GetMemorySize() + StringByteSize(FPath);
}

void TZQBModule::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBLockableConfigObject::Assign(FromObject, CopyReferences);
  // Only the path is copied here. FLockSlot is left alone because it selects the module's place in
  // the lock space, and two modules with one slot would block each other. An object of another
  // class adds nothing.
  if (auto* from = dynamic_cast<TZQBModule*>(FromObject)) FPath = from->FPath;
}

void TZQBModule::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  // 0 means no slot yet. The slot is given out before anything is written, so the stream already
  // holds the new number.
  if (FLockSlot == 0 && Config() && Config()->FixModuleLockSlot())
    FLockSlot = Config()->GetNewModuleLockSlot();
  TZQBLockableConfigObject::Save(Stream, CRCOnly);
  // Load reads the fields back in this order: the inherited part, the path, then the slot.
  Stream.WriteString(FPath);
  Stream.WriteInteger(FLockSlot);
}

void TZQBModule::Load(TZQBMemoryStream& Stream) {
  TZQBLockableConfigObject::Load(Stream);
  std::u16string path;
  Stream.ReadString(path);
  // Compared before the new path is stored, so reloading an unchanged module keeps its cached type
  // and character set names.
  if (path != FPath) FInfoCached = false;
  FPath = std::move(path);
  // The slot is read only from configurations new enough to hold one, and not while slots are
  // being fixed. Otherwise FLockSlot keeps its value, and Save replaces a 0 when fixing is on.
  if (GetConfigVersion() >= ZQBModuleLockSlotVersion && !(Config() && Config()->FixModuleLockSlot()))
    FLockSlot = Stream.ReadInteger();
}

std::u16string TZQBModule::GetCreateSQL(bool, bool, bool Restricted) {
  // Names are quoted with double quotes, text values with single quotes. A restricted caller still
  // gets the PATH clause, but with an empty value, so the statement keeps its form without showing
  // the path.
  std::u16string sql = u"CREATE MODULE " + QuoteString(Name(), u'"') + u"\r\nPATH " +
                       QuoteString(Restricted ? std::u16string() : FPath, u'\'');
  if (!Description().empty())
    sql += u"\r\nDESCRIPTION " + QuoteString(TrimSQL(Description()), u'\'');
  return sql;
}

std::u16string TZQBModule::GetDropSQL(bool, bool) {
  return u"DROP MODULE " + QuoteString(Name(), u'"');
}

int32_t TZQBModule::GetLockSpaceOffset(TZQBLockType LockType) const {
  // The offset, range and index functions must agree on the lock types they serve. Shared and
  // exclusive locks map to the module's slot; other types get offset 0, range 0 and index -1.
  return (LockType == ltShared || LockType == ltExclusive) ? ZQBLockMap::ModuleOffset(FLockSlot)
                                                           : 0;
}

int32_t TZQBModule::GetLockSpaceRange(TZQBLockType LockType) const {
  return (LockType == ltShared || LockType == ltExclusive) ? ZQBLockMap::RegionRange : 0;
}

int32_t TZQBModule::GetLockIndex(TZQBLockType LockType) const {
  return (LockType == ltShared || LockType == ltExclusive) ? ZQBLockMap::ModuleIndex(FLockSlot)
                                                           : -1;
}

// ---- TZQBModules ----------------------------------------------------------------------------

void TZQBModules::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // The columns carry the names of the fields that GetModuleRow fills and stand in the same order,
  // so a new column needs a change in both places.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .Clob(u"Description")
      .VarChar(u"FilePath", 255)
      .VarChar(u"FileVersion", 15)
      .Clob(u"FileDescription")
      .VarChar(u"Type", 30)
      .VarChar(u"CharacterSet", 30)
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"Name");
}
