// The world of the local database manager tests: a configuration with its
// System user, one database entry whose folder lies in a scratch folder, the
// engine's shared operating-system file manager, and a recording double of
// the local session (the session layer and the statement layer are not part
// of these tests).
#pragma once

#include <algorithm>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbmemfilemgr.h"
#include "engine/local/database/zqbstoremgr.h"
#include "engine/sql/zqbeval.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"
#include "tests/engine/services/zqblocksupport.h"

namespace zqblocaldbtest {

struct TLoggedEvent {
  int32_t Category;
  int32_t FunctionCode;
  std::u16string Text;
};

// The local session as a database manager sees it: quiet services that
// record the log, a user stack by name, the session's evaluator and a plain
// context stack.
class TSessionDouble : public TZQBLocalDatabaseSession {
 public:
  explicit TSessionDouble(TZQBConfig& AConfig, TZQBFileManager& Files, std::u16string Folder)
      : ConfigObject(AConfig),
        ConfigEntry(u"ZQBConfig"),
        ConfigLocks(&ConfigEntry, &Files, std::move(Folder)),
        Evaluator_(1) {
    Users.push_back(u"Session");
    ConfigurationFiles.Initialize();
  }

  TZQBConfig& ConfigObject;
  TZQBEngineManagerSettings Settings;
  zqblocktest::TTestObject ConfigEntry;
  zqblocktest::TTestLockManager ConfigLocks;
  TZQBCompressionManager Compression;
  TZQBMemoryFileManager ConfigurationFiles;
  TZQBExprEvaluator Evaluator_;
  std::vector<TZQBEvaluatorContext> Contexts;
  std::vector<std::u16string> Users;
  std::vector<TLoggedEvent> Events;
  std::vector<int32_t> LoggedExceptions;
  // What ResetPreparedObject was given, in order.
  std::vector<TZQBHandleObject*> Resets;
  // The current user (nullptr: the System user); whether it is an
  // administrator; the privilege numbers it lacks (503 for each).
  TZQBUser* User = nullptr;
  bool Administrator = true;
  std::set<int32_t> DeniedPrivileges;
  // The status messages of definition changes: "<kind> <phase> <name>",
  // kind create, drop, rename or empty.
  std::vector<std::string> Statuses;
  // The users PushCurrentUser saved (User's earlier values).
  std::vector<TZQBUser*> SavedUsers;
  // The statement layer: the cache sizes the database reads when it is made,
  // what the prepare hooks make (nothing: not built), and the parser's marks
  // of secrets.
  int32_t StatementCache = 0;
  int32_t ProcedureCache = 0;
  std::function<std::unique_ptr<TZQBStatementManager>(const std::u16string&, int32_t, int32_t)>
      OnPrepareStatement;
  std::function<std::unique_ptr<TZQBProcedureManager>(const std::u16string&)> OnPrepareProcedure;
  std::function<std::unique_ptr<TZQBScriptManager>(const std::u16string&)> OnPrepareScript;
  std::function<std::vector<TZQBTextRange>(const std::u16string&)> OnSecretRanges;
  std::function<std::unique_ptr<TZQBCursor>(TZQBVirtualTableManager*, bool, int32_t)> OnCreateCursor;

  TZQBConfig* Config() override { return &ConfigObject; }
  TZQBEngineManagerSettings& EngineSettings() override { return Settings; }
  TZQBLockManager& ConfigLockManager() override { return ConfigLocks; }
  // The Configuration database keeps its files (the Information tables') in
  // memory.
  TZQBFileManager& ConfigurationFileManager() override { return ConfigurationFiles; }
  void SetTimeStamp(int64_t Value) override { TimeStamp = std::max(TimeStamp, Value); }
  int64_t GetNextTimeStamp() override { return ++TimeStamp; }
  int64_t TimeStamp = 0;
  int32_t CharacterSet() override { return 1; }
  bool KeepTablesOpen() override { return false; }
  int32_t RowLockRetries() override { return 0; }
  int32_t RowLockWait() override { return 0; }
  TZQBRowLockProtocol RowLockProtocol() override { return rpPessimistic; }
  bool DetectRowChanges() override { return false; }
  bool FlushWrites() override { return false; }
  std::u16string SessionProcessName() override { return u"proc"; }
  int32_t SessionHandle() override { return 1; }
  std::u16string SessionName() override { return u"S"; }
  std::u16string GetEffectiveUserName() override { return Users.back(); }
  TZQBCompressionManager& CompressionManager() override { return Compression; }
  void Sleep(int32_t) override {}
  void RequirePrivilege(TZQBPrivilegedSchemaObject*, int32_t Privilege,
                        const std::u16string& OperationText) override {
    CheckPrivilege(Privilege, OperationText);
  }
  bool SetProgress(int32_t) override { return true; }
  void StatusMessage(const std::u16string&) override {}
  void LogMessage(const std::u16string&) override {}
  void LogEvent(int32_t Category, int32_t FunctionCode, int32_t,
                const std::u16string& Text) override {
    Events.push_back({Category, FunctionCode, Text});
  }
  void LogException(const std::exception&, int32_t FunctionCode) override {
    LoggedExceptions.push_back(FunctionCode);
  }
  void ReportVerifyStatus(int32_t, const std::u16string&) override {}
  void StartProgress() override {}
  void EndProgress() override {}
  // False stops the operation in progress (nothing set: go on).
  std::function<bool(int32_t)> OnProgress;
  bool CheckProgressInterval(int32_t PercentDone) override {
    return OnProgress ? OnProgress(PercentDone) : true;
  }
  void PushCurrentUser() override {
    Users.push_back(Users.back());
    SavedUsers.push_back(User);
  }
  void SetCurrentUser(TZQBUser* AUser) override {
    Users.back() = AUser == nullptr ? u"nobody" : AUser == SystemUser() ? u"System" : AUser->Name();
    User = AUser;
  }
  void PopCurrentUser() override {
    Users.pop_back();
    User = SavedUsers.back();
    SavedUsers.pop_back();
  }
  // The session's user becomes AUser (nullptr: back to the plain session
  // user, who acts as System).
  void LogInAs(TZQBUser* AUser) {
    Users.back() = AUser == nullptr ? u"Session" : AUser->Name();
    User = AUser;
  }
  TZQBUser* SystemUser() override { return ConfigObject.SystemUser(); }
  TZQBExprEvaluator& Evaluator() override { return Evaluator_; }
  void PushContext(const TZQBEvaluatorContext& Context) override { Contexts.push_back(Context); }
  void PopContext() override { Contexts.pop_back(); }
  TZQBEvaluatorContext* CurrentContext() override {
    return Contexts.empty() ? nullptr : &Contexts.back();
  }
  bool EvaluateTriggerCondition(TZQBTrigger*, TZQBRowValues*, TZQBRowValues*) override {
    return true;
  }
  void ExecuteTriggerBody(TZQBTrigger*, TZQBRowValues*, TZQBRowValues*) override {}
  std::unique_ptr<TZQBCursor> CreateLocalCursor(TZQBVirtualTableManager* Manager,
                                                const std::u16string&, bool ReadOnly, bool,
                                                int32_t ActiveIndex) override {
    return OnCreateCursor ? OnCreateCursor(Manager, ReadOnly, ActiveIndex) : nullptr;
  }
  std::unique_ptr<TZQBViewQueryManager> CreateViewQueryManager(TZQBViewManager*) override {
    return nullptr;
  }
  std::unique_ptr<TZQBTableManager> CreateQueryResultTableManager(TZQBBaseTable*) override {
    return nullptr;
  }
  void ResetPreparedObject(TZQBHandleObject& Object) override {
    Resets.push_back(&Object);
    if (FailReset) throw EZQBException(601, u"reset failed");
  }
  bool FailReset = false;
  TZQBUser* CurrentUser() override { return User != nullptr ? User : SystemUser(); }
  bool IsSystemUser() override {
    return CurrentUser() != nullptr && CurrentUser() == SystemUser();
  }
  void RequireAdministrator(const std::u16string& OperationText) override {
    if (!Administrator)
      throw EZQBException(502, u"Administrator privileges are required (" + OperationText + u")");
  }
  void RequireDatabasePrivilege(TZQBPrivilegedConfigObject*, int32_t Privilege,
                                const std::u16string& OperationText) override {
    CheckPrivilege(Privilege, OperationText);
  }
  void ReportCreateStatus(int32_t Phase, TZQBConfigObject* Object) override {
    Status("create", Phase, Object);
  }
  void ReportDropStatus(int32_t Phase, TZQBConfigObject* Object) override {
    Status("drop", Phase, Object);
  }
  void ReportRenameStatus(int32_t Phase, TZQBConfigObject* Object) override {
    Status("rename", Phase, Object);
  }
  void ReportEmptyStatus(int32_t Phase, TZQBConfigObject* Table) override {
    Status("empty", Phase, Table);
  }
  void CheckPrivilege(int32_t Privilege, const std::u16string& OperationText) {
    if (DeniedPrivileges.count(Privilege) != 0)
      throw EZQBException(503, u"Insufficient privileges (" + OperationText + u")");
  }
  void Status(const char* Kind, int32_t Phase, TZQBConfigObject* Object) {
    Statuses.push_back(std::string(Kind) + " " + std::to_string(Phase) + " " +
                       zqblocktest::U8(Object->Name()));
  }
  int32_t StatementCacheSize() override { return StatementCache; }
  int32_t ProcedureCacheSize() override { return ProcedureCache; }
  std::unique_ptr<TZQBStatementManager> PrepareLocalStatement(TZQBLocalDatabaseManager*,
                                                              const std::u16string& Text,
                                                              int32_t StartLine,
                                                              int32_t StartColumn) override {
    if (!OnPrepareStatement) ZQBRaiseNotBuilt("PrepareLocalStatement");
    return OnPrepareStatement(Text, StartLine, StartColumn);
  }
  std::unique_ptr<TZQBProcedureManager> PrepareLocalProcedure(TZQBLocalDatabaseManager*,
                                                              const std::u16string& Text) override {
    if (!OnPrepareProcedure) ZQBRaiseNotBuilt("PrepareLocalProcedure");
    return OnPrepareProcedure(Text);
  }
  std::unique_ptr<TZQBScriptManager> PrepareLocalScript(TZQBLocalDatabaseManager*,
                                                        const std::u16string& Text) override {
    if (!OnPrepareScript) ZQBRaiseNotBuilt("PrepareLocalScript");
    return OnPrepareScript(Text);
  }
  std::vector<TZQBTextRange> GetSecretRanges(const std::u16string& Text) override {
    return OnSecretRanges ? OnSecretRanges(Text) : std::vector<TZQBTextRange>{};
  }
  TZQBUser* GetSavedUser() override {
    TZQBUser* saved = SavedUsers.empty() ? User : SavedUsers.back();
    return saved != nullptr ? saved : SystemUser();
  }
  bool IsAdministrator(TZQBUser* AUser) override {
    return AUser == nullptr || ConfigObject.IsAdministrator(AUser);
  }
  std::function<std::u16string(int32_t)> OnCollationName;
  std::u16string GetCollationName(int32_t Collation) override {
    if (OnCollationName) return OnCollationName(Collation);
    return Collation == 0 ? u"ANSI" : u"Collation" + std::u16string(1, char16_t(u'0' + Collation % 10));
  }

  // The session's local stores: what OpenLocalStore hands out (nothing:
  // not built); CloseLocalStore closes the manager once.
  std::function<TZQBLocalStoreManager*(const std::u16string&, TZQBLockType)> OnOpenLocalStore;
  TZQBLocalStoreManager* OpenLocalStore(const std::u16string& StoreName,
                                        TZQBLockType StoreLockType) override {
    if (!OnOpenLocalStore) ZQBRaiseNotBuilt("OpenLocalStore");
    return OnOpenLocalStore(StoreName, StoreLockType);
  }
  void CloseLocalStore(TZQBLocalStoreManager* Store) override {
    if (Store != nullptr) Store->Close(false);
  }

  int CountEvents(int32_t FunctionCode) const {
    int n = 0;
    for (const TLoggedEvent& e : Events) n += e.FunctionCode == FunctionCode;
    return n;
  }
};

// The scratch folder and the engine's file manager of one test; the database
// "DB" lives in Folder + "DB".
struct TDatabaseWorld {
  zqblocktest::TScratchFolder Folder;
  zqblocktest::TSharedOSFileManager Files;
  std::u16string DatabasePath() const { return Folder.Path() + u"DB"; }
};

// One session: its configuration (with the database entry "DB") and its
// manager of the database.
struct TDatabaseSession {
  explicit TDatabaseSession(TDatabaseWorld& World, const std::u16string& Path = {})
      : TDatabaseSession(World, World.Files, Path) {}
  // The same over another file manager (e.g. the fault-injecting one).
  TDatabaseSession(TDatabaseWorld& World, TZQBFileManager& Files, const std::u16string& Path = {})
      : Entry(&Configured.Config, nullptr),
        Session(Configured.Config, Files, World.Folder.Path()),
        FFiles(&Files) {
    Entry.SetName(u"DB");
    Entry.SetPath(Path.empty() ? World.DatabasePath() : Path);
    Remake();
  }
  // A new manager of the entry (after the session's settings changed).
  void Remake() {
    Manager.reset();
    Manager = std::make_unique<TZQBLocalDatabaseManager>(&Entry, FFiles, &Session, true);
  }
  ~TDatabaseSession() { Manager.reset(); }

  zqbcatalogtest::TSessionConfig Configured;
  TZQBDatabaseContainer Entry;
  TSessionDouble Session;
  std::unique_ptr<TZQBLocalDatabaseManager> Manager;

 private:
  TZQBFileManager* FFiles;
};

}  // namespace zqblocaldbtest
