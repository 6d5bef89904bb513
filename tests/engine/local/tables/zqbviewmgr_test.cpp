// View and routine managers and the manager pools: a view on a view reaches
// the table's manager and every row and file operation goes there; the
// view's query is compiled, prepared and run as the view's owner; opening and
// closing a view drive its query manager in order; token values of a view's
// query are made ready and reset; routines compile, load and unload their
// module, and a module that cannot be unloaded does not stop the close; the
// pools make their kind of manager. The statement layer (view query
// managers, result tables) is a recording double; the views and routines are
// real catalogue objects compiled by the real parser and validater.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogroutines.h"
#include "engine/catalog/zqbcatalogtriggers.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqberror.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbviewmgr.h"
#include "engine/sql/zqbeval.h"
#include "engine/sql/zqbtoken.h"
#include "engine/values/zqbvalue.h"
#include "engine/catalog/zqbmodules.h"
#include "tests/engine/catalog/zqbmodulesupport.h"
#include "tests/engine/catalog/zqbschemaworld.h"
#include "tests/engine/services/zqblocksupport.h"

namespace {

using zqbcatalogtest::TSchemaWorld;
using zqblocktest::U8;

// Exercises the view, routine and table managers against doubles that all write to one log, so the
// order of steps across several objects can be compared as a single list. A test puts into Results
// the manager that a view's query should read, then opens the view; the query double picks it up
// in PrepareResult, and later calls travel from the outer view through the inner one to the
// recording table manager. The owner double also keeps a user stack and a context stack, which the
// tests expect to be back at their starting depth after each open, execute or failure.
class TPoolOwner;

// A table manager whose files are not touched: what a view passes on is
// recorded.
class TRecordingTableManager : public TZQBTableManager {
 public:
  // The log is held by reference, so the owner of the log must outlive this manager.
  TRecordingTableManager(TZQBTableManagerOwner* Owner, TZQBPrivilegedSchemaObject* Table,
                         std::vector<std::string>& ALog)
      : TZQBTableManager(Owner, Table), Log(ALog) {}
  std::vector<std::string>& Log;
  // Changed by a test while views are open, to show that a view asks for the count on each call
  // instead of keeping the first answer.
  int32_t Rows = 7;

  void OpenObject() override {}
  void ReopenObject(bool) override {}
  void InitializeObject() override {}
  void UninitializeObject() override {}
  void OpenReferencedObjects() override {}
  void CloseReferencedObjects() override {}
  void CloseObject() override {}
  int32_t GetRowCount() override { return Rows; }
  int32_t GetBatchSize() override { return 64; }
  void InsertTableRow(TZQBRowValues*, int32_t& NewRowNumber, int32_t&, int32_t&,
                      bool KeepExistingValues) override {
    Log.push_back(KeepExistingValues ? "table insert keep" : "table insert");
    // An arbitrary number that starts out nowhere else, so a caller that sees 11 knows it came
    // back through the view from here. The version and counter arguments stay as they were.
    NewRowNumber = 11;
  }
  void UpdateTableRow(TZQBRowValues*, int32_t ExistingRowNumber, int32_t,
                      int32_t& ExistingRowUpdateCounter) override {
    Log.push_back("table update " + std::to_string(ExistingRowNumber));
    // Changes the caller's own variable: a counter passed as 0 reads 1 afterwards only if each
    // view in between hands on the reference.
    ++ExistingRowUpdateCounter;
  }
  void DeleteTableRow(TZQBRowValues*, int32_t ExistingRowNumber, int32_t, int32_t&) override {
    Log.push_back("table delete " + std::to_string(ExistingRowNumber));
  }
  bool CheckForChanges(bool ManualRefresh) override {
    Log.push_back(ManualRefresh ? "table check manual" : "table check");
    return true;
  }
  void BeginBatchUpdate() override { Log.push_back("table begin batch"); }
  void EndBatchUpdate() override { Log.push_back("table end batch"); }
  // The answer is false so that a test can tell it is this manager's result that the view returns.
  bool Empty(bool IgnoreConstraints) override {
    Log.push_back(IgnoreConstraints ? "table empty ignoring" : "table empty");
    return false;
  }
  void UnlockAll(TZQBBaseObject*) override { Log.push_back("table unlock all"); }
};

// The query of one view: its result is the manager Result names (a table
// manager, or another view's).
class TQueryDouble : public TZQBViewQueryManager {
 public:
  // The query is tied to one view for its whole life; that view's name prefixes each of its log
  // entries and selects its entry in Results.
  TQueryDouble(TPoolOwner& AOwner, TZQBViewManager* AView);
  ~TQueryDouble() override;
  void SetWantLiveResult(bool Value) override { Step(Value ? "live" : "not live"); }
  void SetWantConstrained(bool Value) override { Step(Value ? "constrained" : "not constrained"); }
  void Prepare() override;
  void PrepareResult(bool Value) override;
  void ResetExecution() override { Step("reset execution"); }
  bool Execute(bool GenerateCursor, const std::u16string& ResultCursorName, bool ReadOnlyCursor,
               bool IndexedCursor, std::unique_ptr<TZQBCursor>&, bool& FoundChanges,
               bool ShowProgress) override {
    // Flags that are off leave no trace in the entry. For cursor C1 with the first three flags on
    // and no progress, run for Ann, the entry reads "v1: execute C1 cursor read-only indexed as
    // Ann". The user is read at this moment, so it shows who is in effect during the run, not
    // before or after it.
    Step("execute " + U8(ResultCursorName) + (GenerateCursor ? " cursor" : "") +
         (ReadOnlyCursor ? " read-only" : "") + (IndexedCursor ? " indexed" : "") +
         (ShowProgress ? " progress" : "") + " as " + CurrentUser());
    FoundChanges = false;
    return true;
  }
  // Null until PrepareResult has run. The pointer is borrowed: neither this getter nor the
  // destructor affects the manager's lifetime.
  TZQBVirtualTableManager* ResultTableManager() override { return FResult; }
  void CloseResultTableManager() override { Step("close result"); }
  void PushFilterLayer(TZQBCursor&) override { Step("filter layer"); }

 private:
  void Step(const std::string& What);
  std::string CurrentUser();
  TPoolOwner& FOwner;
  TZQBViewManager* FView;
  // Filled by PrepareResult from the owner's Results and not owned here.
  TZQBVirtualTableManager* FResult = nullptr;
};

// A token value that a view's query keeps between runs.
class TQueryValue : public TZQBContainedValue, public TZQBViewQueryValue {
 public:
  // Needs both bases: the contained value lets a token hold it, and the view query value carries
  // Initialize and Reset. A value with only the first base is the contrasting case in the test of
  // the token tree.
  TQueryValue(std::vector<std::string>& ALog, std::string AName)
      : TZQBContainedValue(1), Log(ALog), Name(std::move(AName)) {}
  void Initialize() override { Log.push_back("initialize " + Name); }
  void Reset() override { Log.push_back("reset " + Name); }
  std::vector<std::string>& Log;
  std::string Name;
};

// The open database and its session as the pools see them.
class TPoolOwner : public TZQBManagerPoolOwner {
 public:
  // Members are constructed in declaration order, not in the order of this list. Locks takes the
  // addresses of Entry and Files and calls Folder.Path(), so those three have to stay declared
  // above it.
  explicit TPoolOwner(TSchemaWorld& AWorld)
      : World(AWorld),
        Locks(&Entry, &Files, Folder.Path()),
        Evaluator_(1),
        Tables(this),
        Views(this),
        Routines(this) {
    zqblocktest::UseConfigRegions(Entry);
    Locks.Open();
    // The stack needs this bottom entry, because the effective user is read with back(), which is
    // undefined on an empty vector. Tests take a size of 1 as proof that each push was popped.
    Users.push_back(u"Session");
  }

  TSchemaWorld& World;
  zqblocktest::TScratchFolder Folder;
  zqblocktest::TSharedOSFileManager Files;
  zqblocktest::TTestObject Entry;
  zqblocktest::TTestLockManager Locks;
  TZQBExprEvaluator Evaluator_;
  std::vector<TZQBEvaluatorContext> Contexts;
  std::vector<std::string> Log;
  // The session's user stack, by name ("System" for the System user).
  std::vector<std::u16string> Users;
  // What each view's query reads: view name -> manager.
  std::map<std::u16string, TZQBVirtualTableManager*> Results;
  // The view whose Prepare fails.
  std::u16string FailPrepare;
  // Grows in step with LoggedMessages: entry n of both lists comes from the same LogException
  // call.
  std::vector<int32_t> LoggedFunctionCodes;
  std::vector<std::u16string> LoggedMessages;
  TZQBTableManagers Tables;
  TZQBViewManagers Views;
  TZQBRoutineManagers Routines;

  // -- the pools' factories
  std::unique_ptr<TZQBViewQueryManager> CreateViewQueryManager(TZQBViewManager* View) override {
    // A new query double for each request; its constructor logs at once, which is how the tests
    // see when the view manager asks for it.
    return std::make_unique<TQueryDouble>(*this, View);
  }
  // Result tables get a recording manager when MakeResultManagers is set.
  bool MakeResultManagers = false;
  std::unique_ptr<TZQBTableManager> CreateQueryResultTableManager(TZQBBaseTable* Table) override;
  // -- the schema object managers'
  TZQBLockManager& DatabaseLockManager() override { return Locks; }
  void RequirePrivilege(TZQBPrivilegedSchemaObject*, int32_t, const std::u16string&) override {}
  bool SetProgress(int32_t) override { return true; }
  void StatusMessage(const std::u16string&) override {}
  void LogMessage(const std::u16string&) override {}
  // -- the table managers'
  TZQBFileManager& DatabaseFileManager() override { return Files; }
  TZQBFileManager& ConfigurationFileManager() override { return Files; }
  TZQBEngineManagerSettings& EngineSettings() override { return Settings; }
  std::u16string DatabaseName() override { return u"DB"; }
  std::u16string DatabasePath() override { return Folder.Path(); }
  bool DatabaseSessionIsolated() override { return false; }
  void SetTimeStamp(int64_t) override {}
  int32_t CharacterSet() override { return 1; }
  bool KeepTablesOpen() override { return false; }
  int32_t RowLockRetries() override { return 0; }
  int32_t RowLockWait() override { return 0; }
  TZQBRowLockProtocol RowLockProtocol() override { return rpOptimistic; }
  bool DetectRowChanges() override { return false; }
  bool FlushWrites() override { return false; }
  std::u16string SessionProcessName() override { return u"proc"; }
  int32_t SessionHandle() override { return 1; }
  std::u16string SessionName() override { return u"S"; }
  std::u16string GetEffectiveUserName() override { return Users.back(); }
  TZQBCompressionManager& CompressionManager() override { return Compression; }
  void Sleep(int32_t) override {}
  void LogEvent(int32_t, int32_t, int32_t, const std::u16string&) override {}
  void LogException(const std::exception& E, int32_t FunctionCode) override {
    LoggedFunctionCodes.push_back(FunctionCode);
    // Exceptions that are not the engine's own have no Message() and are recorded as "?", so the
    // two lists keep equal length.
    const auto* engine = dynamic_cast<const EZQBException*>(&E);
    LoggedMessages.push_back(engine ? engine->Message() : u"?");
  }
  void ReportVerifyStatus(int32_t, const std::u16string&) override {}
  void StartProgress() override {}
  void EndProgress() override {}
  bool CheckProgressInterval(int32_t) override { return true; }
  // Copies the top entry, so the user in effect does not change until SetCurrentUser overwrites
  // that copy. For a System view the stack goes from {Session} to {Session, Session}, then
  // {Session, System}, and back to {Session} on the pop.
  void PushCurrentUser() override { Users.push_back(Users.back()); }
  void SetCurrentUser(TZQBUser* User) override {
    // The null check has to come first, since the last branch calls Name() on the user. System is
    // recognised by its address, not by its name.
    Users.back() = User == nullptr ? u"nobody" : User == SystemUser() ? u"System" : User->Name();
  }
  void PopCurrentUser() override { Users.pop_back(); }
  TZQBUser* SystemUser() override { return World.Config.SystemUser(); }
  TZQBExprEvaluator& Evaluator() override { return Evaluator_; }
  // The context is copied into the vector. A pointer obtained from CurrentContext refers to that
  // element, so it must not be kept across a later push or pop.
  void PushContext(const TZQBEvaluatorContext& Context) override { Contexts.push_back(Context); }
  void PopContext() override { Contexts.pop_back(); }
  TZQBEvaluatorContext* CurrentContext() override {
    return Contexts.empty() ? nullptr : &Contexts.back();
  }
  bool EvaluateTriggerCondition(TZQBTrigger*, TZQBRowValues*, TZQBRowValues*) override {
    // Conditions hold in this double, so whether a trigger shows up in the log depends only on the
    // manager under test.
    return true;
  }
  void ExecuteTriggerBody(TZQBTrigger* Trigger, TZQBRowValues*, TZQBRowValues*) override {
    // Records the user on top of the stack while the body runs, which reveals whether the manager
    // switched users before firing.
    Log.push_back("trigger " + U8(Trigger->Name()) + " as " + U8(Users.back()));
  }
  TZQBTableManager* GetTableManager(TZQBBaseTable* Table) override {
    return static_cast<TZQBTableManager*>(Tables.Get(Table, true));
  }
  bool InTransaction() override { return false; }

  // An error raised by Open passes straight to the caller, who then gets no manager pointer. A
  // test that wants to inspect the manager after a failed open has to fetch it from the pool
  // first.
  TZQBViewManager* OpenView(TZQBView* View) {
    auto* manager = static_cast<TZQBViewManager*>(Views.Get(View, true));
    manager->Open(false);
    return manager;
  }

 private:
  TZQBEngineManagerSettings Settings;
  TZQBCompressionManager Compression;
};

std::unique_ptr<TZQBTableManager> TPoolOwner::CreateQueryResultTableManager(TZQBBaseTable* Table) {
  // Null hands the choice back to the pool, which then makes a plain table manager.
  if (!MakeResultManagers) return nullptr;
  return std::make_unique<TRecordingTableManager>(this, Table, Log);
}

TQueryDouble::TQueryDouble(TPoolOwner& AOwner, TZQBViewManager* AView)
    : FOwner(AOwner), FView(AView) {
  // Step reads both FOwner and FView, so they must be set in the initializer list before this
  // call.
  Step("query made");
}
// Logging here still reads the view's name through its manager, so the view and the manager must
// be alive whenever a query is freed.
TQueryDouble::~TQueryDouble() { Step("query freed"); }
void TQueryDouble::Prepare() {
  // Logged before the possible throw, so a failed preparation still leaves its entry. The suffix
  // appears when the context stack is not empty; as the tests start with an empty one, the manager
  // must have pushed a context for the preparation.
  Step("prepare as " + CurrentUser() + (FOwner.Contexts.empty() ? "" : " in a fresh context"));
  if (FView->View()->Name() == FOwner.FailPrepare) throw EZQBException(700, u"bad query");
}
void TQueryDouble::PrepareResult(bool Value) {
  // The question mark would make an unexpected false argument stand out, since the expected lists
  // contain "result".
  Step(Value ? "result" : "result?");
  // Indexing the map gives null, and adds an entry, for a view that the test did not list. Results
  // must therefore be filled before the view is opened.
  FResult = FOwner.Results[FView->View()->Name()];
}
void TQueryDouble::Step(const std::string& What) {
  FOwner.Log.push_back(U8(FView->View()->Name()) + ": " + What);
}
std::string TQueryDouble::CurrentUser() { return U8(FOwner.Users.back()); }

// The world's table t and the views v1 (on t) and v2 (on v1).
class ViewManagers : public ::testing::Test {
 protected:
  // Only v1's source can be set here. The source of v2 is v1's manager, which is obtained from the
  // pool later, in OpenChain.
  ViewManagers() {
    V1 = World.Catalog.AddView(u"v1", u"SELECT a, c FROM t");
    V2 = World.Catalog.AddView(u"v2", u"SELECT a, c FROM v1");
    Table = std::make_unique<TRecordingTableManager>(&Owner, World.T, Owner.Log);
    Owner.Results[u"v1"] = Table.get();
  }
  ~ViewManagers() override {
    // Views go first, because their queries still point at Table. Table was made by the fixture
    // and is not in a pool of Owner, so it has to be closed separately.
    Owner.Views.CloseAll();
    Table->ForceClose();
  }

  // Opens both views; v2's query reads v1's manager.
  TZQBViewManager* OpenChain() {
    // The inner view comes first: its manager must be in Results before v2 opens, or v2's query
    // would find null there.
    TZQBViewManager* inner = Owner.OpenView(V1);
    Owner.Results[u"v2"] = inner;
    return Owner.OpenView(V2);
  }

  // Declared first because Owner keeps a reference to it. Destruction runs in reverse, so Table
  // goes before the log it writes to, and Owner before the catalogue objects its managers serve.
  TSchemaWorld World;
  TPoolOwner Owner{World};
  TZQBView* V1 = nullptr;
  TZQBView* V2 = nullptr;
  std::unique_ptr<TRecordingTableManager> Table;
};

TEST_F(ViewManagers, AViewOnAViewReachesTheTablesManager) {
  TZQBViewManager* outer = OpenChain();
  // The lookup goes through two levels: v2's query yields v1's manager, whose own query yields
  // Table.
  EXPECT_EQ(outer->BaseTableManager(), Table.get());
  EXPECT_EQ(outer->GetRowCount(), 7);
  // Changing the count after both views are open rules out a value remembered at opening.
  Table->Rows = 12;
  EXPECT_EQ(outer->GetRowCount(), 12);
  EXPECT_EQ(outer->GetBatchSize(), 64);
  // The columns and indexes are the table's, not the view's.
  EXPECT_EQ(outer->GetColumns(), World.T->Columns());
  EXPECT_EQ(outer->GetIndexes(), World.T->Indexes());
  // Confirms that the view does have a column list of its own, so the match with the table's
  // columns is not a coincidence of sharing.
  EXPECT_NE(outer->GetColumns(), V2->Columns());
}

TEST_F(ViewManagers, RowAndFileOperationsOfTheOuterViewReachTheTable) {
  TZQBViewManager* outer = OpenChain();
  // Drops the entries written while opening, so the list below holds only the operations.
  Owner.Log.clear();
  int32_t number = 0, version = 0, counter = 0;
  outer->InsertTableRow(nullptr, number, version, counter, true);
  EXPECT_EQ(number, 11);
  outer->UpdateTableRow(nullptr, 3, 1, counter);
  // The insert left the counter at 0 and the update double added one, so 1 shows the reference
  // passing through both views.
  EXPECT_EQ(counter, 1);
  outer->DeleteTableRow(nullptr, 4, 1, counter);
  EXPECT_TRUE(outer->CheckForChanges(true));
  outer->BeginBatchUpdate();
  outer->EndBatchUpdate();
  EXPECT_FALSE(outer->Empty(true));
  const std::vector<std::string> expected = {
      "table insert keep", "table update 3",   "table delete 4",      "table check manual",
      "table begin batch", "table end batch", "table empty ignoring"};
  EXPECT_EQ(Owner.Log, expected);
}

// A BEFORE and an AFTER INSERT trigger of Table.
void AddInsertTriggers(TZQBVirtualTable* Table, const std::u16string& Prefix) {
  // Adds one trigger per action time, named from the prefix: "v2" gives v2_before and v2_after.
  // The names identify in the log which object's trigger fired.
  for (int32_t time : {ZQBTriggerBefore, ZQBTriggerAfter}) {
    auto* trigger = static_cast<TZQBTrigger*>(Table->Triggers()->GetNewObject());
    trigger->SetName(Prefix + (time == ZQBTriggerBefore ? u"_before" : u"_after"));
    trigger->SetActionTime(time);
    trigger->SetActionType(ZQBTriggerInsert);
    Table->Triggers()->Add(trigger);
  }
  // Runs once after both triggers are in the list, so the collected information covers the pair.
  Table->Triggers()->SetupTriggerInformation();
}

TEST_F(ViewManagers, AnInsertThroughAViewOnAViewFiresOnlyTheOuterViewsTriggers) {
  // All three levels get triggers, so one fired by the inner view or by the table would appear as
  // an extra log entry.
  AddInsertTriggers(World.T, u"t");
  AddInsertTriggers(V1, u"v1");
  AddInsertTriggers(V2, u"v2");
  TZQBViewManager* outer = OpenChain();
  Owner.Log.clear();
  int32_t number = 0, version = 0, counter = 0;
  // Insert is the entry point that fires triggers, while InsertTableRow only passes the row on.
  // The outer view fires its own pair around the row operation and goes down by the second route,
  // so the triggers of v1 and t stay silent. The row number 11 still comes from the table.
  EXPECT_TRUE(outer->Insert(nullptr, number, version, counter, false));
  EXPECT_EQ(number, 11);
  const std::vector<std::string> expected = {"trigger v2_before as System", "table insert",
                                             "trigger v2_after as System"};
  EXPECT_EQ(Owner.Log, expected);
}

TEST_F(ViewManagers, AReadOnlyViewRefusesAnInsertBeforeAnyTrigger) {
  AddInsertTriggers(V2, u"v2");
  TZQBViewManager* outer = OpenChain();
  // Set after opening, so the refusal depends on the flag as it stands at the time of the insert.
  V2->SetReadOnly(true);
  Owner.Log.clear();
  int32_t number = 0, version = 0, counter = 0;
  std::u16string message;
  EXPECT_EQ(zqblocktest::ErrorCodeOf(
                [&] { outer->Insert(nullptr, number, version, counter, false); }, &message),
            403);
  // An empty log means that neither the BEFORE trigger ran nor the row reached the table.
  EXPECT_TRUE(Owner.Log.empty());
}

TEST_F(ViewManagers, OperationsOfAViewThatIsNotOpenReportIt) {
  // Fetched from the pool but not opened, so there is no query to pass calls to. Plain questions
  // still get an answer, a null manager, 0 rows and the view's own columns, whereas row operations
  // and cursors raise error 402.
  auto* manager = static_cast<TZQBViewManager*>(Owner.Views.Get(V2, true));
  EXPECT_EQ(manager->BaseTableManager(), nullptr);
  EXPECT_EQ(manager->GetRowCount(), 0);
  EXPECT_EQ(manager->GetColumns(), V2->Columns());
  std::u16string message;
  int32_t number = 0, version = 0, counter = 0;
  EXPECT_EQ(zqblocktest::ErrorCodeOf(
                [&] { manager->InsertTableRow(nullptr, number, version, counter, false); },
                &message),
            402);
  EXPECT_EQ(U8(message),
            "ZorbricDB Error #402 The view v2 must be open in order to perform this operation "
            "(INSERT)");
  EXPECT_EQ(zqblocktest::ErrorCodeOf([&] { manager->CreateCursor(u"C", false, false, false); }),
            402);
  // Nothing is held, so releasing row locks is harmless.
  manager->UnlockAll(nullptr);
}

TEST_F(ViewManagers, OpeningAndClosingDriveTheQueryInOrder) {
  TZQBViewManager* manager = Owner.OpenView(V1);
  // Whether the result is live and constrained is settled before the preparation, and the result
  // is fetched only after it. The preparation runs with the owner, here System, on top of the user
  // stack.
  const std::vector<std::string> opened = {"v1: query made", "v1: live", "v1: not constrained",
                                           "v1: prepare as System in a fresh context",
                                           "v1: result"};
  EXPECT_EQ(Owner.Log, opened);
  EXPECT_TRUE(manager->Opened());
  EXPECT_TRUE(manager->Initialized());
  EXPECT_TRUE(V1->Definition()->Compiled());
  // The prepare entry shows that a context was present then, so an empty stack now means it was
  // popped again. The same reasoning applies to the single user left.
  EXPECT_TRUE(Owner.Contexts.empty());
  EXPECT_EQ(Owner.Users.size(), 1u);

  Owner.Log.clear();
  manager->Close(false, true, true);
  // The result is let go first, then the execution is reset, and the query object is destroyed
  // last, as both earlier steps are calls on that object.
  const std::vector<std::string> closed = {"v1: close result", "v1: reset execution",
                                           "v1: query freed"};
  EXPECT_EQ(Owner.Log, closed);
  EXPECT_FALSE(manager->Opened());
  EXPECT_EQ(manager->QueryManager(), nullptr);
  EXPECT_EQ(manager->BaseTableManager(), nullptr);
  EXPECT_FALSE(V1->Definition()->Compiled());
  EXPECT_TRUE(Owner.Contexts.empty());
}

TEST_F(ViewManagers, TheCheckOptionAsksForAConstrainedResult) {
  V1->SetWithCheck(true);
  Owner.OpenView(V1);
  // Entry 0 is the making of the query and entry 1 the live request, so the constrained request is
  // at index 2.
  EXPECT_EQ(Owner.Log[2], "v1: constrained");
}

TEST_F(ViewManagers, AQueryThatCannotBePreparedLeavesTheViewClosed) {
  Owner.FailPrepare = u"v1";
  // Taken from the pool instead of through OpenView, because the manager is examined after its
  // Open has thrown.
  auto* manager = static_cast<TZQBViewManager*>(Owner.Views.Get(V1, true));
  EXPECT_EQ(zqblocktest::ErrorCodeOf([&] { manager->Open(false); }), 700);
  EXPECT_FALSE(manager->Opened());
  EXPECT_FALSE(manager->Initialized());
  EXPECT_EQ(manager->QueryManager(), nullptr);
  // The query already existed when its preparation failed, so the manager has to free it on the
  // way out. The context, the pushed user and the compiled definition are undone as well.
  EXPECT_EQ(Owner.Log.back(), "v1: query freed");
  EXPECT_FALSE(V1->Definition()->Compiled());
  EXPECT_TRUE(Owner.Contexts.empty());
  EXPECT_EQ(Owner.Users.size(), 1u);
}

TEST_F(ViewManagers, AViewsQueryRunsAsItsOwnerAndASystemViewsAsSystem) {
  auto* owner = static_cast<TZQBUser*>(World.Config.Users()->GetNewObject());
  owner->SetName(u"Ann");
  World.Config.Users()->Add(owner);
  // Ownership is set before opening, since the owner is used for the preparation.
  V1->SetOwner(owner);
  TZQBViewManager* manager = Owner.OpenView(V1);
  // Index 3 is the prepare step, after the query is made and its live and constraint settings are
  // given.
  EXPECT_EQ(Owner.Log[3], "v1: prepare as Ann in a fresh context");
  Owner.Log.clear();
  // The double leaves the cursor argument untouched, so null is the expected return; the log entry
  // is what matters. Ann is in effect during the run although the session's user asked for the
  // cursor.
  EXPECT_EQ(manager->CreateCursor(u"C1", true, true, true), nullptr);
  EXPECT_EQ(Owner.Log, std::vector<std::string>{"v1: execute C1 cursor read-only indexed as Ann"});
  EXPECT_EQ(Owner.Users, std::vector<std::u16string>{u"Session"});
  // Closing frees the prepared query, so the next OpenView has to prepare again and pick up the
  // changed flag.
  manager->Close(false, true, true);

  // Ann remains the owner, which shows that the system flag takes precedence over the owner.
  V1->SetSystemObject(true);
  Owner.Log.clear();
  manager = Owner.OpenView(V1);
  EXPECT_EQ(Owner.Log[3], "v1: prepare as System in a fresh context");
}

TEST(ViewValues, QueryAndCursorValuesAreMadeReadyAndResetAndRunningSumsRestart) {
  std::vector<std::string> log;
  // The tree places values on different kinds of link: the query on the root's left, the table
  // reference on the query's right, and the sum and the plain value as arguments of the root. A
  // walk that skipped one kind would miss an expected change.
  TZQBTokenPtr tree(new TZQBExprToken);
  TZQBExprToken& root = *tree;
  auto* query = new TZQBExprToken;
  query->TokenType = ttQUERY;
  query->Value = std::make_unique<TQueryValue>(log, "query");
  root.SetLeftToken(query);
  auto* table = new TZQBExprToken;
  table->TokenType = ttTABLEREF;
  table->Value = std::make_unique<TQueryValue>(log, "cursor");
  query->SetRightToken(table);
  auto* sum = new TZQBExprToken;
  sum->TokenType = ttFUNCREF;
  sum->TokenOperator = toRUNSUM;
  auto sumValue = std::make_unique<TZQBContainedValue>(1);
  sumValue->SetDataType(ZQB_DT_INTEGER);
  // Starts at a value other than zero, so that the restart of the sum is visible: 42 becomes 0 on
  // initialization.
  sumValue->SetAsInteger(42);
  sum->Value = std::move(sumValue);
  root.AddArgument(sum);
  // A plain value of a query token is left alone.
  auto* plain = new TZQBExprToken;
  plain->TokenType = ttQUERY;
  plain->Value = std::make_unique<TZQBContainedValue>(1);
  root.AddArgument(plain);

  InitializeViewValues(&root);
  // The query is made ready before the table reference beneath it, and the reset follows the same
  // order.
  EXPECT_EQ(log, (std::vector<std::string>{"initialize query", "initialize cursor"}));
  EXPECT_EQ(sum->Value->AsInteger(), 0);
  // A new nonzero value, so that a reset which wrongly cleared the sum would show. It stays 5:
  // running sums restart on initialization only.
  sum->Value->SetAsInteger(5);
  ResetViewValues(&root);
  EXPECT_EQ(log, (std::vector<std::string>{"initialize query", "initialize cursor", "reset query",
                                           "reset cursor"}));
  EXPECT_EQ(sum->Value->AsInteger(), 5);
  // A null tree is accepted and nothing happens.
  InitializeViewValues(nullptr);
}

TEST_F(ViewManagers, TheTablePoolAsksTheStatementLayerForResultTableManagers) {
  std::unique_ptr<TZQBBaseTable> result = zqbcatalogtest::NewResultTable(World);
  std::unique_ptr<TZQBBaseTable> other = zqbcatalogtest::NewResultTable(World);
  // The two tables now differ in this flag, which decides whether the factory's manager is used.
  other->SetResultSet(false);
  // None from the statement layer: a plain table manager.
  TZQBSchemaObjectManager* plain = Owner.Tables.Get(result.get(), true);
  EXPECT_EQ(dynamic_cast<TRecordingTableManager*>(plain), nullptr);
  EXPECT_NE(dynamic_cast<TZQBTableManager*>(plain), nullptr);
  // Gives up the plain manager so that the next Get has to make a new one, this time with the
  // factory switched on.
  Owner.Tables.Remove(result.get());
  Owner.MakeResultManagers = true;
  EXPECT_NE(dynamic_cast<TRecordingTableManager*>(Owner.Tables.Get(result.get(), true)), nullptr);
  // The factory is switched on, yet a table that is not a result set still gets the pool's plain
  // manager.
  EXPECT_EQ(dynamic_cast<TRecordingTableManager*>(Owner.Tables.Get(other.get(), true)), nullptr);
  // The tables are local and are freed when the test ends, before Owner, so their managers must
  // leave the pool while the tables still exist.
  Owner.Tables.Remove(result.get());
  Owner.Tables.Remove(other.get());
}

TEST_F(ViewManagers, PoolsMakeTheirKindOfManager) {
  EXPECT_NE(dynamic_cast<TZQBTableManager*>(Owner.Tables.Get(World.T, true)), nullptr);
  EXPECT_NE(dynamic_cast<TZQBViewManager*>(Owner.Views.Get(V1, true)), nullptr);
  EXPECT_EQ(Owner.Tables.GetMaxManagers(), 4096);
  EXPECT_EQ(Owner.Views.GetMaxManagers(), 4096);
  EXPECT_EQ(Owner.Routines.GetMaxManagers(), 4096);
}

// ---- Routines -------------------------------------------------------------------------

// The world's configuration keeps the test module libraries in its folder.
class RoutineManagers : public ::testing::Test {
 protected:
  RoutineManagers() {
    // Points the configuration at the folder of the test library, so that module M can be loaded
    // by the external routines.
    World.Config.SetPath(zqbmoduletest::FolderOf(zqbmoduletest::RoutinesModule()));
    World.Config.SetName(u"ZQBConfig");
    Module = zqbmoduletest::AddModule(World.Config, u"M", zqbmoduletest::RoutinesModule());
  }
  // Runs before the members are destroyed, so open routines can let go of their modules while the
  // configuration that holds the modules still exists.
  ~RoutineManagers() override { Owner.Routines.CloseAll(); }

  // The routine of a CREATE PROCEDURE or CREATE FUNCTION text, made as its
  // statement makes it: declaration compiled, parameters and module built.
  TZQBRoutine* Create(const std::u16string& Text) {
    TZQBConfigObject holder;
    TZQBCatalogStatement statement(&holder);
    statement.SetCatalog(&World.Catalog);
    statement.SetExpression(Text);
    TZQBTokenPtr tree = statement.Parse();
    TZQBSchema* schema = World.Catalog.DefaultSchema();
    // Token id 3 marks a function here; other statements go to the procedure list. The list also
    // makes the object, so the choice decides which kind of routine is created.
    TZQBPrivilegedCatalogObjects* list =
        tree->TokenID == 3 ? static_cast<TZQBPrivilegedCatalogObjects*>(schema->Functions())
                           : static_cast<TZQBPrivilegedCatalogObjects*>(schema->Procedures());
    // Holds the routine until the list has taken it, so an error while compiling or building does
    // not leak it.
    std::unique_ptr<TZQBRoutine> routine(static_cast<TZQBRoutine*>(list->GetNewObject()));
    routine->SetName(tree->Argument(0)->Name);
    routine->Definition()->SetExpression(tree->TokenConstant);
    routine->Compile();
    TZQBExprToken* declaration = routine->Definition()->Tokens();
    routine->BuildParams(declaration);
    routine->BuildResultParam(declaration);
    routine->BuildModule(declaration);
    // Leaves the definition uncompiled, so a later Compiled() of true must be the work of the
    // manager's Open.
    routine->Decompile();
    list->Add(routine.get());
    // The list already has the routine, so ownership is dropped here to prevent a second delete.
    return routine.release();
  }

  TZQBRoutineManager* Open(TZQBRoutine* Routine) {
    auto* manager = static_cast<TZQBRoutineManager*>(Owner.Routines.Get(Routine, true));
    manager->Open(false);
    return manager;
  }

  TSchemaWorld World;
  TPoolOwner Owner{World};
  TZQBModule* Module = nullptr;
};

TEST_F(RoutineManagers, AnSQLRoutineIsCompiledWhileOpen) {
  TZQBRoutine* routine = Create(u"CREATE PROCEDURE p (IN A INTEGER) BEGIN END");
  TZQBRoutineManager* manager = Open(routine);
  EXPECT_EQ(dynamic_cast<TZQBRoutineManager*>(manager), manager);
  EXPECT_TRUE(manager->Initialized());
  // Create left the definition uncompiled, so opening compiled it; the close below undoes that
  // again.
  EXPECT_TRUE(routine->Definition()->Compiled());
  EXPECT_TRUE(Owner.Contexts.empty());
  EXPECT_EQ(Owner.Users, std::vector<std::u16string>{u"Session"});
  manager->Close(false, true, true);
  EXPECT_FALSE(manager->Opened());
  EXPECT_FALSE(routine->Definition()->Compiled());
  EXPECT_TRUE(Owner.LoggedFunctionCodes.empty());
}

TEST_F(RoutineManagers, AnExternalRoutineHoldsItsModuleWhileOpen) {
  TZQBRoutine* routine =
      Create(u"CREATE PROCEDURE AddOne (IN A INTEGER, OUT B INTEGER) EXTERNAL NAME M");
  TZQBRoutineManager* manager = Open(routine);
  EXPECT_NE(routine->ModuleHandle(), 0u);
  // The count goes from one instance while open to none after the close, so the load and unload
  // are balanced, and the routine's handle returns to zero with it.
  EXPECT_EQ(Module->ModuleInstanceCount(), 1);
  manager->Close(false, true, true);
  EXPECT_EQ(routine->ModuleHandle(), 0u);
  EXPECT_EQ(Module->ModuleInstanceCount(), 0);
  EXPECT_TRUE(Owner.LoggedFunctionCodes.empty());
}

TEST_F(RoutineManagers, AModuleThatCannotBeUnloadedIsLoggedAndTheCloseSucceeds) {
  TZQBRoutine* routine =
      Create(u"CREATE FUNCTION AddOne (IN A INTEGER) RETURNS INTEGER EXTERNAL NAME M");
  TZQBRoutineManager* manager = Open(routine);
  ASSERT_NE(routine->ModuleHandle(), 0u);
  // Set only after the open, so the module loads normally and just its unloading fails. The object
  // has to stay in scope through CloseAll.
  zqbmoduletest::TRoutinesMode mode(6);  // the module's close fails
  EXPECT_NO_THROW(Owner.Routines.CloseAll());
  // The manager can still be asked after CloseAll, because the pool closes its managers without
  // destroying them.
  EXPECT_FALSE(manager->Opened());
  // The handle is cleared even though the unload failed, so the routine does not appear to hold a
  // module any longer.
  EXPECT_EQ(routine->ModuleHandle(), 0u);
  // Exactly one entry, with function code 0: the error is reported through LogException instead of
  // reaching the caller of CloseAll.
  EXPECT_EQ(Owner.LoggedFunctionCodes, std::vector<int32_t>{0});
}

}  // namespace
