// The table manager's test world: one or more sessions of one database in a
// scratch folder, each with its own catalogue built by the real parser, the
// real lock file and lock manager, the real operating-system file manager
// (or one the test passes, e.g. the fault-injecting one) and a small double
// of the open database and its session (TZQBTableManagerOwner), with a table
// pool that creates real table managers.
//
// Tables each session's catalogue gets from BuildTables():
//   Parent  ID INTEGER primary key, Name VARCHAR(20)          (lock slot 1)
//   Items   ID INTEGER primary key, Name VARCHAR(40) NOT NULL unique,
//           Amount DECIMAL(10,2) CHECK (Amount >= 0), Notes VARCHAR(100)
//           with a text index, Qty INTEGER DEFAULT 1, Total INTEGER
//           generated as ID * 10, Seq INTEGER identity (by default, seed 1),
//           ParentID INTEGER foreign key to Parent (ID)        (lock slot 2)
// Column 0 of every table is the row ID ("__RowID").
//
// The evaluator double binds column references to the current row values
// of the context installed last, so defaults, generated columns and CHECK
// constraints evaluate for real. Trigger bodies and WHEN conditions are
// hooks (OnTriggerBody, OnTriggerCondition); every body run is logged as
// "<trigger name>" in TriggerLog.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogtriggers.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbschemaobjmgr.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/sql/zqbeval.h"
#include "engine/values/zqbrowlist.h"
#include "tests/engine/catalog/zqbtableworld.h"
#include "tests/engine/services/zqblocksupport.h"

namespace zqbtablemgrtest {

using zqbtabletest::U16;
using zqbtabletest::U8;

class TTestSession;

// Binds each column reference of a tree to the current row values of the
// session's context before the tree is evaluated.
class TTestEvaluator : public TZQBExprEvaluator {
 public:
  TTestEvaluator(TTestSession& Session, int32_t CharacterSet)
      : TZQBExprEvaluator(CharacterSet), FSession(Session) {}
  void Evaluate(TZQBExprToken* Token) override;
  // Binds the column references of Token's tree to RowValues.
  void Bind(TZQBExprToken* Token, TZQBRowValues* RowValues, int32_t Depth = 0) {
    if (Token == nullptr || RowValues == nullptr || Depth > 256) return;
    if (Token->TokenType == ttCOLUMNREF || Token->TokenType == ttROWCOLUMNREF) {
      if (Token->Value == nullptr) CreateTokenValue(Token);
      const int32_t position = Token->Position;
      if (position >= 0 && position < RowValues->Count() && Token->Value != nullptr)
        Token->Value->Assign(RowValues->Items(position));
      return;
    }
    Bind(Token->LeftToken(), RowValues, Depth + 1);
    Bind(Token->RightToken(), RowValues, Depth + 1);
    for (int32_t i = 0; i < Token->NumArguments(); ++i)
      Bind(Token->Argument(i), RowValues, Depth + 1);
    // Operators hold their operands on the left and right.
    Bind(Token->LeftToken(), RowValues, Depth + 1);
    Bind(Token->RightToken(), RowValues, Depth + 1);
  }

 private:
  TTestSession& FSession;
};

// The table pool of a session: real table managers, or what Factory makes
// (a test's subclass).
class TTestTablePool : public TZQBSchemaObjectManagers {
 public:
  using TFactory = std::function<std::unique_ptr<TZQBTableManager>(TZQBTableManagerOwner*,
                                                                   TZQBPrivilegedSchemaObject*)>;
  explicit TTestTablePool(TZQBSchemaObjectManagerOwner* Owner) : TZQBSchemaObjectManagers(Owner) {}
  std::unique_ptr<TZQBSchemaObjectManager> CreateManager(
      TZQBSchemaObjectManagerOwner* Owner, TZQBPrivilegedSchemaObject* Object) override {
    auto* owner = static_cast<TZQBTableManagerOwner*>(Owner);
    if (Factory) return Factory(owner, Object);
    return std::make_unique<TZQBTableManager>(owner, Object);
  }
  TFactory Factory;
  int Managers() const {
    int n = 0;
    int32_t handle = 0;
    TZQBSchemaObjectManager* manager = nullptr;
    while (NextManager(handle, manager)) ++n;
    return n;
  }
};

// A new row for Insert, or a copy of a stored row for Update and Delete:
// row values over a private row of the table's row file.
struct TTestRow {
  explicit TTestRow(TZQBTableManager* Manager)
      : Row(Manager->GetRowsetManager()->CreateNewRow()),
        Values(std::make_unique<TZQBRowsetRowValues>(Manager->GetRowsetManager(), true)) {
    Values->SetRow(Row.get());
    Values->Clear();
  }
  TZQBValue* operator[](int32_t Index) const { return Values->Items(Index); }
  std::unique_ptr<TZQBRowsetRow> Row;
  std::unique_ptr<TZQBRowsetRowValues> Values;
  int32_t Number = 0;
  int32_t Version = 0;
  int32_t UpdateCounter = 0;
};

// The session's lock manager; OnWriteLock hears every request for a lock of
// a write region (exclusive, write and transaction locks) before it is made.
// MaxWriteLockWait (ms, -1: none) bounds the wait of those requests, so that a
// refused lock fails a test at once instead of after the objects' time-out.
class TTestTableLockManager : public zqblocktest::TTestLockManager {
 public:
  using zqblocktest::TTestLockManager::TTestLockManager;
  bool WriteLockObject(TZQBLockableConfigObject* Object, TZQBLockType LockType,
                       int32_t LockTimeout) override {
    if (OnWriteLock) OnWriteLock(Object, LockType);
    if (MaxWriteLockWait >= 0) {
      const int32_t own = LockTimeout < 0 ? Object->GetLockTimeout(LockType) : LockTimeout;
      LockTimeout = std::min(own, MaxWriteLockWait);
    }
    return zqblocktest::TTestLockManager::WriteLockObject(Object, LockType, LockTimeout);
  }
  std::function<void(TZQBLockableConfigObject*, TZQBLockType)> OnWriteLock;
  int32_t MaxWriteLockWait = -1;
};

// The frame a cursor puts around its moves, for the tests' own walks of a
// table manager's navigators: a move that reads a page or block past the
// cache checks the files for changes under the table's read lock and leaves
// that lock to its caller. The frame gives it back at its end, unless the
// session held the read lock already when the frame began. Without it the
// lock stays, and the session's next write waits for its own read byte.
class TMoveFrame {
 public:
  explicit TMoveFrame(TZQBTableManager* Manager)
      : FManager(Manager), FHeld(Manager->Table()->LockState().Contains(lsReadLocked)) {}
  ~TMoveFrame() {
    if (FHeld) return;
    try {
      FManager->UnlockObject(ltRead);
    } catch (...) {
    }
  }
  TMoveFrame(const TMoveFrame&) = delete;
  TMoveFrame& operator=(const TMoveFrame&) = delete;

 private:
  TZQBTableManager* FManager;
  bool FHeld;
};

// One session of the database: the owner double of its table managers.
class TTestSession : public TZQBTableManagerOwner {
 public:
  TTestSession(TZQBFileManager& Files, const std::u16string& Folder, int32_t CharacterSet = 1)
      : World(CharacterSet),
        FFiles(Files),
        FFolder(Folder),
        Locks(&Entry, &Files, Folder),
        TestEvaluator(*this, CharacterSet),
        Pool(this),
        FCharacterSet(CharacterSet) {
    zqblocktest::UseConfigRegions(Entry);
    Locks.Open();
    SystemUserObject.SetName(u"System");
    OwnerUser.SetName(u"Owner");
  }
  ~TTestSession() override {
    Pool.CloseAll();
    Pool.RemoveAllUnused();
  }
  TTestSession(const TTestSession&) = delete;
  TTestSession& operator=(const TTestSession&) = delete;

  // ---- The catalogue ------------------------------------------------------------
  // The Parent and Items tables (see the header comment).
  void BuildTables() {
    TZQBBaseTable* parent = World.CreateTable(
        "CREATE TABLE \"Parent\" (ID INTEGER, Name VARCHAR(20), CONSTRAINT pk_parent PRIMARY KEY "
        "(ID))");
    parent->SetLockSlot(1);
    TZQBBaseTable* items = World.CreateTable(
        "CREATE TABLE \"Items\" (ID INTEGER, Name VARCHAR(40), Amount DECIMAL(10,2), "
        "Notes VARCHAR(100), Qty INTEGER, Total INTEGER, Seq INTEGER, ParentID INTEGER, "
        "CONSTRAINT pk_items PRIMARY KEY (ID), CONSTRAINT uq_name UNIQUE (Name), "
        "CONSTRAINT fk_parent FOREIGN KEY (ParentID) REFERENCES \"Parent\" (ID), "
        "CONSTRAINT chk_amount CHECK (Amount >= 0))");
    items->SetLockSlot(2);
    TZQBColumns* columns = items->Columns();
    columns->FindColumn(u"Name", true)->SetRequired(true);
    TZQBColumn* qty = columns->FindColumn(u"Qty", true);
    qty->SetDefaulted(true);
    qty->DefaultExpr()->SetExpression(u"1");
    TZQBColumn* total = columns->FindColumn(u"Total", true);
    total->SetGenerated(true);
    total->GenerateExpr()->SetExpression(u"ID * 10");
    TZQBColumn* seq = columns->FindColumn(u"Seq", true);
    seq->SetIdentity(true);
    seq->SetDefaultIdentity(true);
    seq->SetSeedValue(1);
    seq->SetIncrementValue(1);
    AddTextIndex(items, u"tx_notes", u"Notes");
    columns->UpdateLayout();
  }

  TZQBBaseTable* Table(const std::u16string& Name) { return World.Table(Name); }

  // A text index of Table over one character column.
  static TZQBIndex* AddTextIndex(TZQBBaseTable* Table, const std::u16string& Name,
                                 const std::u16string& ColumnName) {
    auto* index = static_cast<TZQBIndex*>(Table->Indexes()->GetNewObject());
    index->SetName(Name);
    index->SetIndexType(ZQBIndexText);
    index->IndexColumns()->AddColumn(Table->Columns()->FindColumn(ColumnName, true));
    Table->Indexes()->Add(index);
    return index;
  }

  // A trigger of Table; ActionTime ZQBTriggerBefore/After/Error, ActionType
  // ZQBTriggerInsert/Update/Delete; OfColumns the UPDATE OF list; Condition
  // a WHEN text (empty: none); OldColumns the columns the body reads as OLD.
  TZQBTrigger* AddTrigger(TZQBBaseTable* Table, const std::u16string& Name, int32_t ActionTime,
                          int32_t ActionType, const std::vector<std::u16string>& OfColumns = {},
                          const std::vector<std::u16string>& OldColumns = {}) {
    auto* trigger = static_cast<TZQBTrigger*>(Table->Triggers()->GetNewObject());
    trigger->SetName(Name);
    trigger->SetActionTime(ActionTime);
    trigger->SetActionType(ActionType);
    for (const std::u16string& column : OfColumns)
      trigger->TriggerColumns()->AddColumn(Table->Columns()->FindColumn(column, true));
    for (const std::u16string& column : OldColumns)
      trigger->ReferencedOldRowColumns()->Add(Table->Columns()->FindColumn(column, true));
    Table->Triggers()->Add(trigger);
    Table->Triggers()->SetupTriggerInformation();
    return trigger;
  }

  // ---- Opening ------------------------------------------------------------------
  TZQBTableManager* Open(const std::u16string& Name, TZQBLockType LockType = ltShared) {
    return static_cast<TZQBTableManager*>(Pool.Open(Table(Name), LockType));
  }
  TZQBTableManager* Open(TZQBBaseTable* Table, TZQBLockType LockType = ltShared) {
    return static_cast<TZQBTableManager*>(Pool.Open(Table, LockType));
  }
  void Close(TZQBTableManager* Manager) { Manager->Close(false, true, true); }

  // ---- TZQBSchemaObjectManagerOwner -----------------------------------------------
  TZQBLockManager& DatabaseLockManager() override { return Locks; }
  void RequirePrivilege(TZQBPrivilegedSchemaObject*, int32_t Privilege,
                        const std::u16string& OperationText) override {
    if (DeniedPrivileges.count(Privilege) != 0)
      throw EZQBException(503, FormatMessageText(u"The current user does not have the proper "
                                                 u"privileges to perform this operation (%s)",
                                                 {OperationText}));
  }
  bool SetProgress(int32_t) override { return true; }
  void StatusMessage(const std::u16string& Msg) override { Messages.push_back(u"status " + Msg); }
  void LogMessage(const std::u16string& Msg) override { Messages.push_back(u"log " + Msg); }

  // ---- TZQBTableManagerOwner ------------------------------------------------------
  TZQBFileManager& DatabaseFileManager() override { return FFiles; }
  TZQBFileManager& ConfigurationFileManager() override {
    return ConfigFiles != nullptr ? *ConfigFiles : FFiles;
  }
  TZQBEngineManagerSettings& EngineSettings() override { return Settings; }
  std::u16string DatabaseName() override { return u"TestDB"; }
  std::u16string DatabasePath() override { return FFolder; }
  bool DatabaseSessionIsolated() override { return false; }
  void SetTimeStamp(int64_t Value) override { LastTimeStamp = std::max(LastTimeStamp, Value); }
  int32_t CharacterSet() override { return FCharacterSet; }
  bool KeepTablesOpen() override { return KeepTables; }
  int32_t RowLockRetries() override { return LockRetries; }
  int32_t RowLockWait() override { return LockWait; }
  TZQBRowLockProtocol RowLockProtocol() override { return Protocol; }
  bool DetectRowChanges() override { return DetectChanges; }
  bool FlushWrites() override { return FlushWritesSetting; }
  std::u16string SessionProcessName() override { return u"Process"; }
  int32_t SessionHandle() override { return 1; }
  std::u16string SessionName() override { return u"Session"; }
  std::u16string GetEffectiveUserName() override {
    return CurrentUser != nullptr ? CurrentUser->Name() : u"Admin";
  }
  TZQBCompressionManager& CompressionManager() override { return Compression; }
  void Sleep(int32_t Milliseconds) override {
    ++Sleeps;
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
  }
  void LogEvent(int32_t EventCategory, int32_t, int32_t EventErrorCode,
                const std::u16string& EventDescription) override {
    Events.push_back(std::to_string(EventCategory) + " " + std::to_string(EventErrorCode) + " " +
                     U8(EventDescription));
  }
  void LogException(const std::exception& E, int32_t FunctionCode) override {
    const auto* engine = dynamic_cast<const EZQBException*>(&E);
    LoggedExceptions.push_back(std::to_string(FunctionCode) + " " +
                               (engine != nullptr ? std::to_string(engine->ErrorCode()) : "-"));
  }
  void ReportVerifyStatus(int32_t, const std::u16string&) override {}
  void StartProgress() override { ++ProgressDepth; }
  void EndProgress() override { --ProgressDepth; }
  bool CheckProgressInterval(int32_t PercentDone) override {
    return CancelAtPercent < 0 || PercentDone < CancelAtPercent;
  }
  void PushCurrentUser() override { UserStack.push_back(CurrentUser); }
  void SetCurrentUser(TZQBUser* User) override { CurrentUser = User; }
  void PopCurrentUser() override {
    CurrentUser = UserStack.back();
    UserStack.pop_back();
  }
  TZQBUser* SystemUser() override { return &SystemUserObject; }
  TZQBExprEvaluator& Evaluator() override { return TestEvaluator; }
  void PushContext(const TZQBEvaluatorContext& Context) override { Contexts.push_back(Context); }
  void PopContext() override { Contexts.pop_back(); }
  TZQBEvaluatorContext* CurrentContext() override {
    return Contexts.empty() ? nullptr : &Contexts.back();
  }
  bool EvaluateTriggerCondition(TZQBTrigger* Trigger, TZQBRowValues* OldRowValues,
                                TZQBRowValues* NewRowValues) override {
    return OnTriggerCondition ? OnTriggerCondition(Trigger, OldRowValues, NewRowValues) : true;
  }
  void ExecuteTriggerBody(TZQBTrigger* Trigger, TZQBRowValues* OldRowValues,
                          TZQBRowValues* NewRowValues) override {
    TriggerLog.push_back(U8(Trigger->Name()));
    TriggerUsers.push_back(CurrentUser != nullptr ? U8(CurrentUser->Name()) : "");
    if (OnTriggerBody) OnTriggerBody(Trigger, OldRowValues, NewRowValues, *CurrentContext());
  }
  TZQBTableManager* GetTableManager(TZQBBaseTable* Table) override {
    return static_cast<TZQBTableManager*>(Pool.Get(Table, true));
  }
  bool InTransaction() override { return DatabaseInTransaction; }
  TZQBStatementSavepoints* StatementSavepoints() override { return &Savepoints; }

  // ---- Row helpers --------------------------------------------------------------
  // A new row of Manager's table; Set assigns column values by name.
  std::unique_ptr<TTestRow> NewRow(TZQBTableManager* Manager) {
    return std::make_unique<TTestRow>(Manager);
  }

  zqbtabletest::TTableWorld World;
  TZQBFileManager& FFiles;
  std::u16string FFolder;
  zqblocktest::TTestObject Entry;
  TTestTableLockManager Locks;
  TZQBEngineManagerSettings Settings;
  TZQBCompressionManager Compression;
  TTestEvaluator TestEvaluator;
  // Before the pool: the managers leave it when they close.
  TZQBStatementSavepoints Savepoints;
  TTestTablePool Pool;
  TZQBUser SystemUserObject;
  TZQBUser OwnerUser;
  TZQBUser* CurrentUser = nullptr;
  std::vector<TZQBUser*> UserStack;
  std::vector<TZQBEvaluatorContext> Contexts;
  TZQBFileManager* ConfigFiles = nullptr;

  // Session settings.
  int32_t FCharacterSet;
  bool KeepTables = false;
  int32_t LockRetries = 2;
  int32_t LockWait = 5;
  TZQBRowLockProtocol Protocol = rpPessimistic;
  bool DetectChanges = false;
  bool FlushWritesSetting = false;
  bool DatabaseInTransaction = false;
  int32_t CancelAtPercent = -1;
  std::set<int32_t> DeniedPrivileges;

  // What happened.
  std::vector<std::string> TriggerLog;
  std::vector<std::string> TriggerUsers;
  std::vector<std::string> LoggedExceptions;
  std::vector<std::string> Events;
  std::vector<std::u16string> Messages;
  int32_t Sleeps = 0;
  int32_t ProgressDepth = 0;
  int64_t LastTimeStamp = 0;
  std::function<bool(TZQBTrigger*, TZQBRowValues*, TZQBRowValues*)> OnTriggerCondition;
  std::function<void(TZQBTrigger*, TZQBRowValues*, TZQBRowValues*, TZQBEvaluatorContext&)>
      OnTriggerBody;
};

inline void TTestEvaluator::Evaluate(TZQBExprToken* Token) {
  if (TZQBEvaluatorContext* context = FSession.CurrentContext())
    Bind(Token, context->CurrentRowValues);
  TZQBExprEvaluator::Evaluate(Token);
}

// A scratch folder and the shared operating-system file manager; sessions
// are made on demand (Session() is the first).
class TTableManagerWorld : public ::testing::Test {
 protected:
  TTestSession& Session() {
    if (FSessions.empty()) AddSession();
    return *FSessions.front();
  }
  // Another session of the same database (its own catalogue, lock manager
  // and pool), with the standard tables.
  TTestSession& AddSession() {
    FSessions.push_back(std::make_unique<TTestSession>(Files, Folder.Path()));
    FSessions.back()->BuildTables();
    return *FSessions.back();
  }
  // The file of Table with Extension exists in the folder.
  bool FileExists(const std::u16string& Name) {
    return Files.FileExists(Folder.Path() + Name, TZQBFileOptions());
  }

  zqblocktest::TScratchFolder Folder;
  zqblocktest::TSharedOSFileManager Files;
  std::vector<std::unique_ptr<TTestSession>> FSessions;
  void TearDown() override { FSessions.clear(); }
};

}  // namespace zqbtablemgrtest
