// External modules: TZQBModule, the configuration object of one registered
// module library, and TZQBModules, the configuration's collection of them
// (at most 1,024). A module loads its library on demand by path through the
// engine environment, keeps it loaded while anybody uses it (a use count),
// validates it for a kind and character set and binds its entry points once
// per load, and wraps every entry point (zqbmoduleapi.h) in an operation that
// converts text to and from the configuration's character set and turns
// every failure into error 202. See README, External modules.
//
// States (ModuleInstance, ModuleSetup):
//   not loaded (0, False) --LoadLibraryInstance--> loaded (h, False)
//   loaded --LoadModule(kind)--> set up (h, True): validated, callback, bound
//   set up/loaded --FreeLibraryInstance, last use (or Force)--> not loaded
//   (with CacheModuleLibraries the last use without Force keeps it set up)
// Every successful LoadModule is matched by one UnloadModule; an object that
// holds an open module handle holds exactly one use.
//
// Record form, after the lockable record (base record, no attributes):
//   order  field     type    written         read
//   2      Path      string  full, checksum  always
//   3      LockSlot  i32     full, checksum  from 2.04, unless FixModuleLockSlot
//
// Lock space in the configuration lock file (lock slot s, 1 to 1,024):
//   ltShared, ltExclusive: offset 50339842 + 4096 * s, range 4096, index s + 12291
//
// Threading: a module object is used by its session's thread under the
// session lock; the library itself may be called by several sessions at
// once, each through its own module object and handles. The callback's
// Instance is a key into a process-wide registry of live module objects, so
// a module cannot make the engine dispatch on an address of its choosing.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "engine/catalog/zqblockable.h"
#include "engine/catalog/zqbmoduleapi.h"

class TZQBModule;
class TZQBParamValues;
class TZQBStringsList;

// Events of the configuration (set by the session that owns it).
using TZQBModuleLoadEvent = std::function<void(TZQBModule* Module)>;
using TZQBModuleLoadErrorEvent =
    std::function<void(TZQBModule* Module, const std::exception& LoadException)>;
using TZQBModuleCallbackEvent =
    std::function<void(TZQBModule* Module, int32_t ID, uintptr_t Data, int32_t& DataSize)>;
using TZQBModuleUnloadEvent = std::function<void(TZQBModule* Module)>;

// Kinds and the two answers of the probes that are not kinds.
inline constexpr int32_t ZQBModuleExternalRoutines = ZQB_MODULE_EXTERNAL_ROUTINES;  // 100
inline constexpr int32_t ZQBModuleTextFilter = ZQB_MODULE_TEXT_FILTER;              // 200
inline constexpr int32_t ZQBModuleWordGenerator = ZQB_MODULE_WORD_GENERATOR;        // 300
inline constexpr int32_t ZQBModuleMigrator = ZQB_MODULE_MIGRATOR;                   // 400
inline constexpr int32_t ZQBModuleNotLoadable = 10;  // ModuleType of a library that cannot load
inline constexpr int32_t ZQBMaxModuleCount = 1024;
inline constexpr int32_t ZQBModuleErrorCode = 202;
// The largest block or text (in bytes) a module may hand over in one result;
// a larger reported size is refused before anything is allocated.
inline constexpr int32_t ZQBMaxModuleDataSize = 64 * 1024 * 1024;
// The version from which module records carry their lock slot (2.04).
inline constexpr int64_t ZQBModuleLockSlotVersion = 20400;

// The callback every module library receives (SetZQBModuleCallbackFunction):
// finds the module object of Instance and fires its configuration's
// OnModuleCallback. 1 when that returned (or no handler is set), 0 when it
// raised (the exception stays in the engine), for an Instance that is no
// live module object, or for a nil DataSize.
extern "C" TZQBModuleBool ModuleCallbackEntry(uintptr_t Instance, int32_t CallbackID,
                                              uintptr_t Data, int32_t* DataSize);

// What a session answers to the callback IDs 1 to 5 (see zqbmoduleapi.h);
// character sizes by the configuration's character set.
struct TZQBModuleCallbackServices {
  std::u16string ConfigurationFolder;  // ID 1
  std::u16string TemporaryFolder;      // ID 2
  // ID 3: True to go on, False to cancel; without it the answer is "go on".
  std::function<bool(int32_t PercentDone)> Progress;
  std::function<void(const std::u16string& Msg)> StatusMessage;  // ID 4
  std::function<void(const std::u16string& Msg)> LogMessage;     // ID 5
};
// The longest status or log text read from a module (code units or bytes,
// without terminator); a longer text is cut there.
inline constexpr int32_t ZQBMaxModuleMessageLength = 65536;
// Answers one callback as the services say; other IDs do nothing.
void AnswerModuleCallback(int32_t CharacterSet, const TZQBModuleCallbackServices& Services,
                          int32_t CallbackID, uintptr_t Data, int32_t& DataSize);

// One row of the Modules table as a session lists it.
struct TZQBModuleRow {
  std::u16string Name;
  std::u16string Description;
  std::u16string FilePath;  // administrators only; empty otherwise
  std::u16string FileVersion;
  std::u16string FileDescription;
  std::u16string Type;
  std::u16string CharacterSet;
  std::u16string CreateSQL;  // restricted for users who are not administrators
  std::u16string DropSQL;
};

class TZQBModule : public TZQBLockableConfigObject {
 public:
  // Entry points by row number of the interface (1 to 31).
  enum TRow : int32_t {
    rValidate = 1, rValidateCharSet, rSetCallback, rOpen, rErrorMsg, rClose,
    rCallRoutine, rOutputParams, rCallTextFilter, rOutputText, rCallWordGenerator,
    rGetParams, rSetParams, rGetObjectNames, rGetCreateObject, rGetTableNames,
    rGetCreateTable, rGetIndexNames, rGetCreateIndex, rGetTriggerNames, rGetCreateTrigger,
    rGetViewNames, rGetCreateView, rGetFunctionNames, rGetCreateFunction,
    rGetProcedureNames, rGetCreateProcedure, rGetRowsToInsert, rGetInsertStmt,
    rGetInsertParamStmt, rGetInsertParams, rRowCount
  };
  // The export name of a row ("ValidateZQBModule" ...).
  static const char16_t* ExportName(int32_t Row);

  // Creates ParamsStream with the configuration's character set and
  // registers the object's callback Instance.
  explicit TZQBModule(TZQBConfig* OwnerConfig = nullptr);
  // Gives back the library with Force, then frees ParamsStream.
  ~TZQBModule() override;

  // ---- Properties -------------------------------------------------------------
  const std::u16string& Path() const { return FPath; }
  void SetPath(const std::u16string& Value);
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);
  // Path itself, or the configuration's folder and Path when Path is relative.
  std::u16string GetFullPath() const;
  std::u16string FullPath() const { return GetFullPath(); }
  uintptr_t ModuleInstance() const { return FModuleInstance; }
  int32_t ModuleInstanceCount() const { return FModuleInstanceCount; }
  bool ModuleSetup() const { return FModuleSetup; }
  const std::u16string& ModuleVersion() const { return FModuleVersion; }
  const std::u16string& ModuleDescription() const { return FModuleDescription; }
  const std::u16string& Text() const { return FText; }
  TZQBMemoryStream& ParamsStream() { return *FParamsStream; }
  // The Instance the library receives with the callback.
  uintptr_t CallbackInstance() const { return FCallbackInstance; }

  // ---- Probes (each takes one use for its duration) ----------------------------
  // 10 when the library cannot be loaded, 0 without ValidateZQBModule,
  // otherwise the first of 100, 200, 300, 400 it answers True for, else 0.
  int32_t GetModuleType();
  int32_t ModuleType() { return GetModuleType(); }
  std::u16string ModuleTypeName() { return ModuleTypeText(GetModuleType()); }
  // -1 when it cannot be loaded or lacks ValidateZQBModuleCharacterSet;
  // otherwise 0 or 1, the first it answers True for, else -1.
  int32_t GetModuleCharSet();
  int32_t ModuleCharSet() { return GetModuleCharSet(); }
  std::u16string ModuleCharSetName() { return CharacterSetText(GetModuleCharSet()); }
  bool GetObjectMigratorModule();
  bool ObjectMigratorModule() { return GetObjectMigratorModule(); }
  bool GetInsertParamsMigratorModule();
  bool InsertParamsMigratorModule() { return GetInsertParamsMigratorModule(); }
  // "External Routines", "Text Filter", "Word Generator", "Migrator", else ''.
  static std::u16string ModuleTypeText(int32_t TypeOfModule);
  // "ANSI", "Unicode", else ''.
  static std::u16string CharacterSetText(int32_t CharacterSet);

  // ---- Listing ----------------------------------------------------------------
  // Probes the library (one use, given back) and keeps its type, character
  // set and version texts in memory. A library that cannot be loaded leaves
  // empty texts. Called when an administrator creates, alters or lists the
  // module.
  void RefreshModuleInfo();
  bool ModuleInfoCached() const { return FInfoCached; }
  // The module's Modules row. For an administrator the library is probed
  // (RefreshModuleInfo; a failure does not stop the listing); for anybody
  // else nothing is loaded: the texts are what the last administrator's
  // probe found, without the path, with the restricted CREATE text.
  TZQBModuleRow GetModuleRow(bool Administrator);

  // ---- Engine operations ---------------------------------------------------------
  void LoadModule(int32_t TypeOfModule);
  void UnloadModule() { FreeLibraryInstance(false); }
  uintptr_t OpenModule();
  void CloseModule(uintptr_t& ModuleHandle);
  void CheckModuleType(int32_t TypeOfModule);
  void CheckModuleCharSet(int32_t CharSetOfModule);
  void ValidateModule(int32_t TypeOfModule);
  void SetModuleCallbackFunction();
  void LoadLibraryInstance();
  void FreeLibraryInstance(bool Force);

  // ---- Call wrappers ----------------------------------------------------------
  void CallRoutine(uintptr_t ModuleHandle, const std::u16string& RoutineName,
                   TZQBParamValues& ParamValues);
  void CallTextFilter(uintptr_t ModuleHandle, int32_t Collation, const std::u16string& FilterType,
                      const std::u16string& TextToFilter);
  // One call: Word is the next word ('' when there is none); Position as the
  // module leaves it. A word longer than the buffer, or a word that leaves
  // Position where it was, is refused with 202 (it would make a text index
  // walk its text for ever).
  void CallWordGenerator(uintptr_t ModuleHandle, int32_t Collation, const std::u16string& Text,
                         int32_t& Position, std::u16string& Word, bool SearchWords);
  void CallGetParams(uintptr_t ModuleHandle, TZQBParamValues& ParamValues);
  void CallSetParams(uintptr_t ModuleHandle, TZQBParamValues& ParamValues);
  void CallGetObjectNames(uintptr_t ModuleHandle, TZQBStringsList& ObjectNames);
  void CallGetCreateObjectStatement(uintptr_t ModuleHandle, const std::u16string& ObjectName,
                                    const std::u16string& ObjectType, bool PostCreate,
                                    std::u16string& CreateObjectStatement);
  void CallGetTableNames(uintptr_t ModuleHandle, TZQBStringsList& TableNames);
  void CallGetCreateTableStatement(uintptr_t ModuleHandle, const std::u16string& TableName,
                                   std::u16string& CreateTableStatement);
  void CallGetIndexNames(uintptr_t ModuleHandle, const std::u16string& TableName,
                         TZQBStringsList& IndexNames);
  void CallGetCreateIndexStatement(uintptr_t ModuleHandle, const std::u16string& TableName,
                                   const std::u16string& IndexName,
                                   std::u16string& CreateIndexStatement);
  void CallGetTriggerNames(uintptr_t ModuleHandle, const std::u16string& TableName,
                           TZQBStringsList& TriggerNames);
  void CallGetCreateTriggerStatement(uintptr_t ModuleHandle, const std::u16string& TableName,
                                     const std::u16string& TriggerName,
                                     std::u16string& CreateTriggerStatement);
  void CallGetViewNames(uintptr_t ModuleHandle, TZQBStringsList& ViewNames);
  void CallGetCreateViewStatement(uintptr_t ModuleHandle, const std::u16string& ViewName,
                                  std::u16string& CreateViewStatement);
  void CallGetFunctionNames(uintptr_t ModuleHandle, TZQBStringsList& FunctionNames);
  void CallGetCreateFunctionStatement(uintptr_t ModuleHandle, const std::u16string& FunctionName,
                                      std::u16string& CreateFunctionStatement);
  void CallGetProcedureNames(uintptr_t ModuleHandle, TZQBStringsList& ProcedureNames);
  void CallGetCreateProcedureStatement(uintptr_t ModuleHandle,
                                       const std::u16string& ProcedureName,
                                       std::u16string& CreateProcedureStatement);
  void CallGetRowsToInsert(uintptr_t ModuleHandle, const std::u16string& TableName,
                           int32_t& RowsToInsert);
  void CallGetInsertStatement(uintptr_t ModuleHandle, const std::u16string& TableName,
                              std::u16string& InsertStatement);
  void CallGetInsertParamStatement(uintptr_t ModuleHandle, const std::u16string& TableName,
                                   std::u16string& InsertStatement);
  void CallGetInsertParams(uintptr_t ModuleHandle, const std::u16string& TableName,
                           TZQBParamValues& InsertParamValues);

  // ---- Errors (all 202 "An error occurred with the module %s (%s)") ----------------
  [[noreturn]] virtual void ModuleError(const std::u16string& Msg);
  [[noreturn]] virtual void LoadError(int32_t OSErrorCode);
  [[noreturn]] virtual void CallError(const std::u16string& CallName, int32_t OSErrorCode);
  [[noreturn]] virtual void ExecutionError(const std::u16string& Msg);
  [[noreturn]] virtual void UnloadError(const std::u16string& Msg);
  // After a module answered False: the module's own message when it gives
  // one; otherwise (handle 0, no message entry, or a failing one) CallError
  // with CallName. Always raises.
  [[noreturn]] void ModuleMessageError(uintptr_t ModuleHandle, const std::u16string& CallName);

  // Fired by ModuleCallbackEntry: the configuration's OnModuleCallback.
  void ModuleCallback(int32_t ID, uintptr_t Data, int32_t& DataSize);

  // ---- Overrides -----------------------------------------------------------------
  std::u16string GetTypeName() const override { return u"module"; }
  void BuildDependencies() override;
  void AlterDependents(const std::u16string& NewName) override;
  void DropDependents() override;
  void AssignID() override {}
  int32_t GetMemorySize() const override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                              bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  int32_t GetLockSpaceOffset(TZQBLockType LockType) const override;
  int32_t GetLockSpaceRange(TZQBLockType LockType) const override;
  int32_t GetLockIndex(TZQBLockType LockType) const override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBModule)); }

 private:
  void ReadVersionInfo();
  // Rows 1 to 4, 5 in the configuration's variant, and 6.
  void BindCommonFunctions();
  void BindFunctions(int32_t TypeOfModule);
  void Bind(int32_t Row);
  // The entry point of Row; CallError(its export name) when it is nil.
  void* Entry(int32_t Row) {
    void* entry = FEntries[Row];
    if (entry == nullptr) [[unlikely]] MissingEntryError(Row);
    return entry;
  }
  [[noreturn]] void MissingEntryError(int32_t Row);
  bool Unicode() const { return ConfigCharacterSet() == 1; }
  static uint32_t KindBit(int32_t TypeOfModule);
  // LoadLibraryInstance, Ask, FreeLibraryInstance(False) in every case.
  template <class F>
  auto Probe(F&& Ask) -> decltype(Ask());
  // CallError for a reported size below 0 or above ZQBMaxModuleDataSize.
  void CheckResultSize(int32_t Row, int32_t Size, int32_t UnitSize);
  void CheckWordLength(int32_t ResultWordLength);
  // The two-call size query of a text result (Call(Buffer, &Length)).
  template <class Ch, class F>
  std::basic_string<Ch> FetchText(uintptr_t ModuleHandle, int32_t Row, F&& Call);
  // FetchText in the configuration's variant; ANSI text read in CodePage.
  template <class F>
  std::u16string TextResult(uintptr_t ModuleHandle, int32_t Row, uint32_t CodePage, F&& Call);
  // The size query of a block into ParamsStream (positioned at 0); False
  // when the module reports less than 1 byte.
  template <class F>
  bool FetchBlock(uintptr_t ModuleHandle, int32_t Row, F&& Call);
  // ParamsStream := ParamValues with type information.
  void SaveParams(TZQBParamValues& ParamValues);
  // ParamValues from ParamsStream; a block that does not hold them is 202.
  void LoadParams(int32_t Row, TZQBParamValues& ParamValues, bool OutputOnly);
  std::u16string NamesCall(uintptr_t ModuleHandle, int32_t Row);
  std::u16string TextOfCall(uintptr_t ModuleHandle, int32_t Row, const std::u16string& Name);
  std::u16string TextOf2Call(uintptr_t ModuleHandle, int32_t Row, const std::u16string& TableName,
                             const std::u16string& Name);
  // The collections that name modules (those that exist in this build).
  template <class F>
  void ForEachReferrer(F&& Action);

  std::u16string FPath;
  int32_t FLockSlot = 0;
  uintptr_t FModuleInstance = 0;
  int32_t FModuleInstanceCount = 0;
  // The last error of the load that set ModuleInstance (memory only).
  int32_t FLoadErrorCode = 0;
  // Kinds whose entry points are bound for this load (bit kind / 100).
  uint32_t FBoundKinds = 0;
  bool FModuleSetup = false;
  std::u16string FModuleVersion;
  std::u16string FModuleDescription;
  void* FEntries[rRowCount] = {};
  std::unique_ptr<TZQBMemoryStream> FParamsStream;
  // The size of the last block SaveParams wrote into ParamsStream.
  int32_t FParamsSize = 0;
  // The size of the last block a module delivered into ParamsStream.
  int32_t FBlockSize = 0;
  std::u16string FText;
  uintptr_t FCallbackInstance = 0;
  // What the last probe of RefreshModuleInfo found (memory only).
  bool FInfoCached = false;
  std::u16string FCachedTypeName;
  std::u16string FCachedCharSetName;
};

class TZQBModules : public TZQBConfigObjects {
 public:
  explicit TZQBModules(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObjects(OwnerConfig) {}
  TZQBModule* GetModule(int32_t Index) const { return static_cast<TZQBModule*>(Object(Index)); }
  TZQBConfigObject* CreateObject() override { return new TZQBModule(Config()); }
  std::u16string GetTypeName() const override { return u"module"; }
  int32_t GetMaxCount() const override { return ZQBMaxModuleCount; }
  std::u16string GetTableName() const override { return u"Modules"; }
  // Modules: Name, Description, FilePath, FileVersion, FileDescription,
  // Type, CharacterSet, CreateSQL, DropSQL; index Name.
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBModules)); }
};
