// The session's services to its local databases and stores, and the factory
// of local database and store managers (see zqblocalsessionfactory.h).
#include "engine/local/session/zqblocalsessionfactory.h"

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbstores.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/evaluator/zqbtokenvalues.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/local/execution/zqbscriptmgrs.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/local/session/zqbcachedupdatesmgr.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbparser.h"

namespace {

template <class TStep>
void RunStep(std::exception_ptr& First, TStep&& Step) {
  try {
    Step();
  } catch (...) {
    if (!First) First = std::current_exception();
  }
}

}  // namespace

// ---- Procedural language: the stop request --------------------------------------------------

void TZQBLocalSessionManager::CancelProgress() {
  // The base class handles the request first, before FEvaluatorGuard is taken, so its work is not
  // done under this lock. The evaluator is told separately because a running routine has its own
  // stop request.
  TZQBEngineSessionManager::CancelProgress();
  std::lock_guard<std::mutex> guard(FEvaluatorGuard);
  // The lock covers both the null test and the call, so the pointer cannot change between them for
  // code that takes the same lock. FEvaluator is read directly instead of through Evaluator(), and
  // with no evaluator there is nothing to stop and the request ends here.
  if (TZQBLocalExprEvaluator* evaluator = FEvaluator.get()) evaluator->RequestStop();
}

// ---- The session's services ----------------------------------------------------------------

TZQBLocalSessionServices& TZQBLocalSessionManager::LocalServices() {
  // The services object is made on the first request and then reused, so every later call returns
  // the same one. The session owns it. The factory hands its address to the database and store
  // managers it creates, so the session must outlive those managers.
  if (!FLocalServices) FLocalServices = std::make_shared<TZQBLocalSessionServices>(*this);
  return *FLocalServices;
}

TZQBLocalSessionServices::~TZQBLocalSessionServices() = default;

// This getter and the plain ones below ask the session on each call and keep no copy, so a setting
// changed on the session is seen by the next caller.
TZQBConfig* TZQBLocalSessionServices::Config() { return FSession.Config(); }
TZQBEngineManagerSettings& TZQBLocalSessionServices::EngineSettings() { return FSession.Settings(); }
// The pointer is dereferenced without a test, so the session must already have its lock manager
// when this is called.
TZQBLockManager& TZQBLocalSessionServices::ConfigLockManager() { return *FSession.LockManager(); }

TZQBFileManager& TZQBLocalSessionServices::ConfigurationFileManager() {
  // The file manager is looked up through the Configuration database's container, so the session
  // needs its engine manager, its configuration and that container before this call.
  // SharedEngineSettings, by contrast, also works without an engine manager.
  return FSession.EngineManager()->GetFileManagerForDatabase(*FSession.Config()->ConfigDatabase());
}

// Time stamps are set and drawn at the engine manager, not at the session, so sessions that share
// an engine manager also share the sequence. Setting a value here therefore affects more than this
// session.
void TZQBLocalSessionServices::SetTimeStamp(int64_t Value) {
  FSession.EngineManager()->SetTimeStamp(Value);
}
int64_t TZQBLocalSessionServices::GetNextTimeStamp() {
  return FSession.EngineManager()->GetNextTimeStamp();
}

int32_t TZQBLocalSessionServices::CharacterSet() { return FSession.Settings().CharacterSet(); }
bool TZQBLocalSessionServices::KeepTablesOpen() { return FSession.KeepTablesOpen(); }
int32_t TZQBLocalSessionServices::RowLockRetries() { return FSession.RowLockRetries(); }
int32_t TZQBLocalSessionServices::RowLockWait() { return FSession.RowLockWait(); }
TZQBRowLockProtocol TZQBLocalSessionServices::RowLockProtocol() {
  return FSession.RowLockProtocol();
}
bool TZQBLocalSessionServices::DetectRowChanges() { return FSession.DetectRowChanges(); }
bool TZQBLocalSessionServices::FlushWrites() { return FSession.FlushWrites(); }
std::u16string TZQBLocalSessionServices::SessionProcessName() { return FSession.ProcessName(); }
int32_t TZQBLocalSessionServices::SessionHandle() { return FSession.Handle(); }
std::u16string TZQBLocalSessionServices::SessionName() { return FSession.Name(); }
std::u16string TZQBLocalSessionServices::GetEffectiveUserName() {
  return FSession.GetEffectiveUserName();
}
TZQBCompressionManager& TZQBLocalSessionServices::CompressionManager() {
  return *FSession.CompressionManager();
}
void TZQBLocalSessionServices::Sleep(int32_t Milliseconds) {
  // A negative wait becomes 0 before the conversion to unsigned. Without the test, -1 would turn
  // into 4294967295 milliseconds, a sleep of more than 49 days.
  TZQBEnvironment::Sleep(uint32_t(Milliseconds > 0 ? Milliseconds : 0));
}

void TZQBLocalSessionServices::RequirePrivilege(TZQBPrivilegedSchemaObject* Object,
                                                int32_t Privilege,
                                                const std::u16string& OperationText) {
  FSession.RequirePrivilege(Object, Privilege, OperationText);
}
bool TZQBLocalSessionServices::SetProgress(int32_t PercentDone) {
  return FSession.SetProgress(PercentDone);
}
void TZQBLocalSessionServices::StatusMessage(const std::u16string& Msg) {
  // The false flag is what separates this message from the one sent by UserStatusMessage, which
  // passes true to the same session method.
  FSession.StatusMessage(Msg, false);
}
void TZQBLocalSessionServices::LogMessage(const std::u16string& Msg) { FSession.LogMessage(Msg); }
void TZQBLocalSessionServices::LogEvent(int32_t EventCategory, int32_t EventFunctionCode,
                                        int32_t EventErrorCode,
                                        const std::u16string& EventDescription) {
  FSession.LogEvent(EventCategory, EventFunctionCode, EventErrorCode, EventDescription);
}
void TZQBLocalSessionServices::LogException(const std::exception& E, int32_t FunctionCode) {
  FSession.LogException(E, FunctionCode);
}
// A table's verification reports its steps as plain status lines.
void TZQBLocalSessionServices::ReportVerifyStatus(int32_t, const std::u16string& Detail) {
  // The phase number is dropped and only the text is passed on. A step without text sends nothing,
  // so listeners do not receive blank status lines.
  if (!Detail.empty()) FSession.StatusMessage(Detail, false);
}
void TZQBLocalSessionServices::StartProgress() { FSession.StartProgress(); }
void TZQBLocalSessionServices::EndProgress() { FSession.EndProgress(); }
bool TZQBLocalSessionServices::CheckProgressInterval(int32_t PercentDone) {
  return FSession.CheckProgressInterval(PercentDone);
}
bool TZQBLocalSessionServices::ProgressStopped() { return FSession.Progress().Stopped(); }

// PushCurrentUser, SetCurrentUser and PopCurrentUser work as a bracket around code that runs as
// another user. Nothing here restores the user by itself, so a caller must reach the pop even when
// the work in between throws.
void TZQBLocalSessionServices::PushCurrentUser() { FSession.PushCurrentUser(); }
void TZQBLocalSessionServices::SetCurrentUser(TZQBUser* User) { FSession.SetCurrentUser(User); }
void TZQBLocalSessionServices::PopCurrentUser() { FSession.PopCurrentUser(); }
TZQBUser* TZQBLocalSessionServices::SystemUser() { return FSession.Config()->SystemUser(); }

TZQBExprEvaluator& TZQBLocalSessionServices::Evaluator() { return *FSession.Evaluator(); }

void TZQBLocalSessionServices::PushContext(const TZQBEvaluatorContext& Context) {
  // Whatever the evaluator returns from the push is kept, because its PopContext needs that same
  // pointer back. FSavedContexts is therefore a stack that runs parallel to the evaluator's own
  // state, and contexts pushed here must be popped through this class to keep the two in step.
  FSavedContexts.push_back(FSession.Evaluator()->PushContext(&Context));
}

void TZQBLocalSessionServices::PopContext() {
  // A pop without a matching push is ignored, which also protects back() and pop_back(), both
  // undefined on an empty vector.
  if (FSavedContexts.empty()) return;
  TZQBEvaluatorContext* previous = FSavedContexts.back();
  // The entry is removed before the evaluator is called, so it is not handed over a second time if
  // that call throws. After two pushes that saved p1 and then p2, the first pop passes p2 and the
  // second passes p1.
  FSavedContexts.pop_back();
  FSession.Evaluator()->PopContext(previous);
}

TZQBEvaluatorContext* TZQBLocalSessionServices::CurrentContext() {
  return FSession.Evaluator()->Context();
}

// ---- Trigger conditions and bodies (procedural language) ----------------------------------

namespace {

// The body's OLDROW and NEWROW row variables bound to the rows of one
// firing; the bindings of an outer firing come back at the end.
class TTriggerRows {
 public:
  // The constructor does the binding and the destructor undoes it, so an object of this class must
  // stay in scope for as long as the condition or body runs and its result is read. Either row
  // pointer is passed on as it comes, including null.
  TTriggerRows(TZQBLocalExprEvaluator& Evaluator, TZQBExprToken* Routine,
               TZQBRowValues* OldRowValues, TZQBRowValues* NewRowValues)
      : FEvaluator(Evaluator) {
    // The row variables are the arguments of the routine's second argument. A null routine, or one
    // with fewer than two arguments, gives null here, and the loop below then binds nothing.
    TZQBExprToken* rows =
        Routine != nullptr && Routine->NumArguments() > 1 ? Routine->Argument(1) : nullptr;
    // At most two row variables are bound, one for each row of the firing. With three arguments,
    // indexes 0 and 1 are handled and index 2 is left alone.
    for (int32_t i = 0; rows != nullptr && i < rows->NumArguments() && i < 2; ++i) {
      TZQBExprToken* row = rows->Argument(i);
      if (row == nullptr) continue;
      // The push must come before CreateTokenValue, since it puts aside the value that an outer
      // firing of the same trigger may still be using. Creating the new value first would replace
      // that outer binding.
      FEvaluator.PushTokenValue(row);
      // Only tokens that were really pushed are recorded, so the destructor pops exactly those and
      // passes over the null ones skipped above.
      FRows.push_back(row);
      FEvaluator.CreateTokenValue(row);
      // The choice between the rows rests on the token's ID and not on its position: ID 0 gets the
      // old row, any other ID the new row. A value that is not a row variable stays as it was
      // created.
      if (auto* value = dynamic_cast<TZQBRowVariableValue*>(row->Value.get()))
        value->SetRowValues(row->TokenID == 0 ? OldRowValues : NewRowValues);
    }
  }
  ~TTriggerRows() {
    // Values are popped in the reverse of the order in which they were pushed. Because this
    // happens in a destructor, the outer bindings also return when the evaluation throws.
    for (auto it = FRows.rbegin(); it != FRows.rend(); ++it) FEvaluator.PopTokenValue(*it);
  }
  // Copying is forbidden because a copy would hold the same token list, and each value would then
  // be popped twice.
  TTriggerRows(const TTriggerRows&) = delete;
  TTriggerRows& operator=(const TTriggerRows&) = delete;

 private:
  // This is a reference to the session's evaluator and not an owned object, so the evaluator must
  // outlive the binding.
  TZQBLocalExprEvaluator& FEvaluator;
  // The pushed tokens in push order. They belong to the routine's token tree, so that tree must
  // not be replaced or freed while the binding lasts.
  std::vector<TZQBExprToken*> FRows;
};

}  // namespace

// Gives the current evaluator context a database when it has none. A context that already has one
// keeps it, and without a context the call does nothing. The database that is set here is not
// taken out again by this method.
void TZQBLocalSessionServices::BindTriggerDatabase(TZQBTrigger* Trigger) {
  TZQBEvaluatorContext* context = FSession.Evaluator()->Context();
  if (context == nullptr || context->DatabaseManager() != nullptr) return;
  // The body's statements run in the database of the trigger's table.
  int32_t handle = 0;
  // NextObject takes the handle and the object as its loop state and updates both, so the handle
  // has to start at 0 and must not be changed inside the loop.
  TZQBHandleObject* object = nullptr;
  while (FSession.DatabaseManagers().NextObject(handle, object)) {
    auto* database = dynamic_cast<TZQBLocalDatabaseManager*>(object);
    // Catalogues are compared by address, not by name, so the match is the very catalogue object
    // that holds the trigger. Managers that are not local fail the cast and are passed over. If no
    // open database matches, the context stays without one.
    if (database != nullptr && database->Catalog() == Trigger->Catalog()) {
      context->SetDatabaseManager(database);
      return;
    }
  }
}

// Decides whether a trigger fires for one row. It prepares the database and the row variables in
// the same way as ExecuteTriggerBody, but evaluates the condition's tokens in place of the routine
// body.
bool TZQBLocalSessionServices::EvaluateTriggerCondition(TZQBTrigger* Trigger,
                                                        TZQBRowValues* OldRowValues,
                                                        TZQBRowValues* NewRowValues) {
  TZQBExprToken* condition = Trigger->ConditionExpr()->Tokens();
  // A trigger without a condition fires for every row, and it returns before the evaluator or its
  // context is touched.
  if (condition == nullptr) return true;
  TZQBLocalExprEvaluator& evaluator = *FSession.Evaluator();
  BindTriggerDatabase(Trigger);
  // The row variables are taken from the trigger's definition even though the condition is what
  // gets evaluated, because the definition's tokens are where they are declared. The object lives
  // to the end of the method, so the result is read before the bindings are popped.
  TTriggerRows rows(evaluator, Trigger->Definition()->Tokens(), OldRowValues, NewRowValues);
  evaluator.Evaluate(condition);
  TZQBValue* value = condition->Value.get();
  // A NULL result counts as false, as in an SQL WHERE clause. For a condition such as
  // NEWROW.Amount > 5 with a NULL amount, the comparison is NULL, GetNull() is true and the
  // trigger does not fire. The null test comes first so that AsBoolean is asked only of a real
  // value.
  return value != nullptr && !value->GetNull() && value->AsBoolean();
}

// Runs the trigger's routine for one row. The condition is not tested here, so the caller has to
// ask EvaluateTriggerCondition first.
void TZQBLocalSessionServices::ExecuteTriggerBody(TZQBTrigger* Trigger, TZQBRowValues* OldRowValues,
                                                  TZQBRowValues* NewRowValues) {
  TZQBExprToken* routine = Trigger->Definition()->Tokens();
  // A trigger whose definition has no tokens has no body to run. Leaving here also means that the
  // context is not given a database for nothing.
  if (routine == nullptr) return;
  TZQBLocalExprEvaluator& evaluator = *FSession.Evaluator();
  BindTriggerDatabase(Trigger);
  // The bindings must exist before the body starts and are released when this object goes out of
  // scope, also when the body throws. A body that fires the same trigger again therefore finds its
  // own rows restored afterwards.
  TTriggerRows rows(evaluator, routine, OldRowValues, NewRowValues);
  evaluator.ExecuteRoutineBody(routine);
}

std::unique_ptr<TZQBCursor> TZQBLocalSessionServices::CreateLocalCursor(
    TZQBVirtualTableManager* Manager, const std::u16string& CursorName, bool ReadOnly,
    bool Exclusive, int32_t ActiveIndex) {
  return ZQBCreateLocalCursor(Manager, CursorName, ReadOnly, Exclusive, ActiveIndex);
}

// A view's query runs through the statement layer's view query manager.
std::unique_ptr<TZQBViewQueryManager> TZQBLocalSessionServices::CreateViewQueryManager(
    TZQBViewManager* ViewManager) {
  return std::make_unique<TZQBLocalViewQueryManager>(ViewManager);
}
// A query's result table belongs to the database whose catalogue holds it.
std::unique_ptr<TZQBTableManager> TZQBLocalSessionServices::CreateQueryResultTableManager(
    TZQBBaseTable* Table) {
  // The search walks the session's open database managers as BindTriggerDatabase does and matches
  // on the catalogue's address. The new manager is tied to the database that was found.
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  while (FSession.DatabaseManagers().NextObject(handle, object)) {
    auto* database = dynamic_cast<TZQBLocalDatabaseManager*>(object);
    if (database != nullptr && database->Catalog() == Table->Catalog())
      return std::make_unique<TZQBQueryResultTableManager>(database, Table);
  }
  // Null means that no open local database holds the table's catalogue. Callers must test for it
  // before they use the result.
  return nullptr;
}

// Each kind of prepared object has its own reset call, and the kind is found by casting. An object
// of another kind is left untouched without an error. The method does not delete the object, so
// its owner can go on using it.
void TZQBLocalSessionServices::ResetPreparedObject(TZQBHandleObject& Object) {
  if (auto* statement = dynamic_cast<TZQBLocalStatementManager*>(&Object))
    statement->ResetStatement();
  else if (auto* procedure = dynamic_cast<TZQBLocalProcedureManager*>(&Object))
    procedure->CloseRoutine();
  else if (auto* cursor = dynamic_cast<TZQBLocalCursor*>(&Object))
    cursor->Reset();
  else if (auto* script = dynamic_cast<TZQBLocalScriptManager*>(&Object))
    script->ResetScript();
}

TZQBUser* TZQBLocalSessionServices::CurrentUser() { return FSession.CurrentUser(); }
bool TZQBLocalSessionServices::IsSystemUser() { return FSession.IsSystemUser(); }
void TZQBLocalSessionServices::RequireAdministrator(const std::u16string& OperationText) {
  FSession.RequireAdministrator(OperationText);
}
void TZQBLocalSessionServices::RequireDatabasePrivilege(TZQBPrivilegedConfigObject* Database,
                                                        int32_t Privilege,
                                                        const std::u16string& OperationText) {
  FSession.RequirePrivilege(Database, Privilege, OperationText);
}
void TZQBLocalSessionServices::ReportCreateStatus(int32_t Phase, TZQBConfigObject* Object) {
  FSession.ReportCreateStatus(Phase, Object);
}
void TZQBLocalSessionServices::ReportDropStatus(int32_t Phase, TZQBConfigObject* Object) {
  FSession.ReportDropStatus(Phase, Object);
}
void TZQBLocalSessionServices::ReportRenameStatus(int32_t Phase, TZQBConfigObject* Object) {
  FSession.ReportRenameStatus(Phase, Object);
}
void TZQBLocalSessionServices::ReportEmptyStatus(int32_t Phase, TZQBConfigObject* Table) {
  FSession.ReportEmptyStatus(Phase, Table);
}
void TZQBLocalSessionServices::ReportAlterStatus(int32_t Phase, TZQBConfigObject* Table) {
  FSession.ReportAlterStatus(Phase, Table);
}

int32_t TZQBLocalSessionServices::StatementCacheSize() { return FSession.StatementCacheSize(); }
int32_t TZQBLocalSessionServices::ProcedureCacheSize() { return FSession.ProcedureCacheSize(); }
void TZQBLocalSessionServices::SetStatementCacheSize(int32_t Value) {
  FSession.SetStatementCacheSize(Value);
}
void TZQBLocalSessionServices::SetProcedureCacheSize(int32_t Value) {
  FSession.SetProcedureCacheSize(Value);
}
void TZQBLocalSessionServices::UserStatusMessage(const std::u16string& Msg) {
  // The true flag marks the message as coming from the user's code, in contrast to StatusMessage,
  // which passes false.
  FSession.StatusMessage(Msg, true);
}
bool TZQBLocalSessionServices::HasDebugNotification() {
  // Tests whether a handler is assigned without calling it, so a caller can avoid preparing a
  // notification that no one receives.
  return static_cast<bool>(FSession.OnDebugNotification());
}
void TZQBLocalSessionServices::DebugNotification(int32_t LineNumber,
                                                 const std::exception* Exception,
                                                 bool PauseOnException) {
  FSession.DebugNotification(LineNumber, Exception, PauseOnException);
}
void TZQBLocalSessionServices::DebugCompletion(bool Stopped) { FSession.DebugCompletion(Stopped); }

// The manager is held by a unique_ptr from the start, so it is destroyed if Prepare throws, and
// the caller receives either a prepared statement or the exception. The procedure and script
// versions below rely on the same pattern.
std::unique_ptr<TZQBStatementManager> TZQBLocalSessionServices::PrepareLocalStatement(
    TZQBLocalDatabaseManager* Database, const std::u16string& Text, int32_t StartLine,
    int32_t StartColumn) {
  auto manager = std::make_unique<TZQBLocalStatementManager>(Database);
  // The start position is set before Prepare so that it is already in place while the text is
  // being processed. Setting it afterwards would be too late for anything Prepare derives from it.
  manager->Statement()->SetStartLine(StartLine);
  manager->Statement()->SetStartColumn(StartColumn);
  manager->Prepare(Text);
  return manager;
}

std::unique_ptr<TZQBProcedureManager> TZQBLocalSessionServices::PrepareLocalProcedure(
    TZQBLocalDatabaseManager* Database, const std::u16string& Text) {
  auto manager = std::make_unique<TZQBLocalProcedureManager>(Database);
  manager->Prepare(Text);
  return manager;
}

std::unique_ptr<TZQBScriptManager> TZQBLocalSessionServices::PrepareLocalScript(
    TZQBLocalDatabaseManager* Database, const std::u16string& Text) {
  auto manager = std::make_unique<TZQBLocalScriptManager>(Database);
  manager->Prepare(Text);
  return manager;
}

TZQBLocalDatabaseManager* TZQBLocalSessionServices::OpenDatabase(const std::u16string& DatabaseName,
                                                                 TZQBLockType LockType) {
  TZQBDatabaseManager* manager = FSession.OpenDatabase(DatabaseName, LockType);
  // The session may return another kind of manager, so the cast is checked. The result stays open
  // in the session, and the caller has to close it there when done.
  if (auto* local = dynamic_cast<TZQBLocalDatabaseManager*>(manager)) return local;
  // A database of the wrong kind is closed again before the error is raised, because the caller
  // never receives a pointer with which to close it. The raise does not return, so no value
  // follows it.
  FSession.CloseDatabase(manager);
  ZQBRaiseNotBuilt("OpenDatabase of a database that is not local");
}

TZQBLocalStoreManager* TZQBLocalSessionServices::OpenLocalStore(const std::u16string& StoreName,
                                                                TZQBLockType StoreLockType) {
  TZQBStoreManager* manager = FSession.OpenStore(StoreName, StoreLockType, true);
  // As in OpenDatabase, the kind is checked, and a store that is not local is closed before the
  // error is raised, so a failed call leaves no store open.
  if (auto* local = dynamic_cast<TZQBLocalStoreManager*>(manager)) return local;
  FSession.CloseStore(manager);
  ZQBRaiseNotBuilt("OpenLocalStore of a store that is not local");
}

void TZQBLocalSessionServices::CloseLocalStore(TZQBLocalStoreManager* Store) {
  // CloseStore is given this local variable of the base type. Whatever it does to the variable,
  // the caller's own pointer stays unchanged, so the caller has to stop using it after this call.
  TZQBStoreManager* manager = Store;
  FSession.CloseStore(manager);
}

void TZQBLocalSessionServices::ReportStatementStatus(int32_t Phase,
                                                     const std::u16string& StatementTypeName,
                                                     bool Timed, uint32_t ElapsedMilliseconds,
                                                     bool HasRowCount, int32_t RowsAffected) {
  FSession.ReportStatementStatus(Phase, StatementTypeName, Timed, ElapsedMilliseconds, HasRowCount,
                                 RowsAffected);
}
uint32_t TZQBLocalSessionServices::TotalProgressTime() { return FSession.TotalProgressTime(); }
std::u16string TZQBLocalSessionServices::GetCurrentUserName() {
  return FSession.GetCurrentUserName();
}
std::u16string TZQBLocalSessionServices::SessionDescription() { return FSession.Description(); }
TZQBEngineManagerSettings& TZQBLocalSessionServices::SharedEngineSettings() {
  // Prefers the engine manager's settings, which its sessions have in common, and falls back to
  // the session's own when there is no engine manager. EngineSettings always returns the session's
  // own.
  return FSession.EngineManager() != nullptr ? FSession.EngineManager()->Settings()
                                             : FSession.Settings();
}

// Finds the parts of a statement text that must be hidden. The parser collects the ranges as a
// by-product of parsing, so the text is parsed only for that and the resulting tree is thrown
// away. The ranges are positions in this exact text and fit no edited copy of it.
std::vector<TZQBTextRange> TZQBLocalSessionServices::GetSecretRanges(const std::u16string& Text) {
  TZQBExprParser parser;
  TZQBCompiledExpr expr;
  expr.SetExpression(Text);
  try {
    parser.Initialize(&expr);
    // The tree is local to the try block and is released at its end, before the expression it was
    // parsed from is cleared.
    TZQBTokenPtr tree = parser.ParseStatement({});
  } catch (const EZQBBaseException&) {
    // A text that does not parse still has its marks (up to its end).
  }
  // The ranges are read after the try block so that both a full and a failed parse get here. They
  // are copied out before the expression is cleared. Exceptions outside the engine's own base
  // class are not caught and skip this step.
  std::vector<TZQBTextRange> ranges = parser.SecretRanges();
  expr.Clear();
  return ranges;
}

TZQBUser* TZQBLocalSessionServices::GetSavedUser() {
  TZQBUser* saved = FSession.GetSavedUser();
  // Without a saved user, the current one is the answer, so callers need not handle that case
  // themselves.
  return saved != nullptr ? saved : FSession.CurrentUser();
}
bool TZQBLocalSessionServices::IsAdministrator(TZQBUser* User) {
  return FSession.IsAdministrator(User);
}
std::u16string TZQBLocalSessionServices::GetCollationName(int32_t Collation) {
  return FSession.GetCollationName(Collation);
}

TZQBCursorCachedUpdatesManager* TZQBLocalSessionServices::GetCachedUpdatesManager() {
  return FSession.GetCachedUpdatesManager();
}

// ---- The Configuration database's tables ----

bool TZQBLocalSessionServices::IsConfigurationDatabase(TZQBDatabaseContainer* Database) {
  // The null tests come before the comparison. A null configuration would otherwise be
  // dereferenced, and a null database could match a Configuration database that is itself still
  // null.
  return Database != nullptr && FSession.Config() != nullptr &&
         Database == FSession.Config()->ConfigDatabase();
}

void TZQBLocalSessionServices::PopulateConfigTable(TZQBTableManager* TableManager) {
  FSession.PopulateConfigTable(TableManager);
}

void TZQBLocalSessionServices::BringConfigTableSourceUpToDate(TZQBBaseTable* Table) {
  FSession.BringConfigTableSourceUpToDate(Table);
}

void TZQBLocalSessionServices::ReportCopyFileStatus(int32_t Phase, TZQBConfigObject* Store,
                                                    const std::u16string& FileName) {
  FSession.ReportCopyFileStatus(Phase, Store, FileName);
}
void TZQBLocalSessionServices::RaiseStoreFileReadError(TZQBStore* Store,
                                                       const std::u16string& FileName) {
  // This first call goes through virtual dispatch, so a derived session can raise its own error or
  // react in another way. If it throws, the second call is not reached.
  FSession.RaiseStoreFileReadError(Store, FileName);
  // An override that returns still fails the operation.
  FSession.TZQBLocalSessionManager::RaiseStoreFileReadError(Store, FileName);
}
void TZQBLocalSessionServices::RaiseStoreFileWriteError(TZQBStore* Store,
                                                        const std::u16string& FileName) {
  FSession.RaiseStoreFileWriteError(Store, FileName);
  // Naming the class bypasses virtual dispatch, so this runs the session manager's own version and
  // not the override again. It guarantees that a write error cannot be swallowed by an override
  // that simply returns.
  FSession.TZQBLocalSessionManager::RaiseStoreFileWriteError(Store, FileName);
}

// ---- Drop, rename, trace data, privileges, comparison and migration -------------------------

void TZQBLocalSessionServices::BeginConfigRead() { FSession.ConfigManager()->BeginRead(); }
// Ends a read started by BeginConfigRead. The two are separate calls with no guard object, so
// callers must pair them on every path, including the failing ones.
void TZQBLocalSessionServices::EndConfigRead() { FSession.ConfigManager()->EndRead(); }
void TZQBLocalSessionServices::ReportGrantPrivilegeStatus(int32_t Phase, TZQBConfigObject* Object,
                                                          const std::u16string& PrivilegeName) {
  FSession.ReportGrantPrivilegeStatus(Phase, Object, PrivilegeName);
}
void TZQBLocalSessionServices::ReportRevokePrivilegeStatus(int32_t Phase, TZQBConfigObject* Object,
                                                           const std::u16string& PrivilegeName) {
  FSession.ReportRevokePrivilegeStatus(Phase, Object, PrivilegeName);
}
void TZQBLocalSessionServices::ReportMigrateStatus(int32_t Phase, TZQBConfigObject* Object) {
  FSession.ReportMigrateStatus(Phase, Object);
}

// The text depends on the kind of object: a statement gives its redacted text and a procedure only
// its name. For other kinds, such as cursors and scripts, the result is empty.
std::u16string TZQBLocalSessionServices::GetPreparedObjectTraceText(TZQBHandleObject& Object) {
  if (auto* statement = dynamic_cast<TZQBLocalStatementManager*>(&Object)) {
    // The trace never shows a secret.
    const std::u16string& text = statement->Statement()->Expression();
    // The ranges are positions, so the same string must go to both calls. Text changed between the
    // two would be masked in the wrong places.
    return RedactText(text, GetSecretRanges(text));
  }
  if (auto* procedure = dynamic_cast<TZQBLocalProcedureManager*>(&Object)) {
    TZQBRoutineManager* routine = procedure->RoutineManager();
    // A procedure that has no routine manager yet, or whose manager has no schema object, gives an
    // empty name and not an error, so a trace can be taken at any stage.
    return routine != nullptr && routine->SchemaObject() != nullptr
               ? routine->SchemaObject()->Name()
               : std::u16string();
  }
  return {};
}

bool TZQBLocalSessionServices::CompareDatabase(const std::u16string& DatabaseName,
                                               const std::u16string& TargetDatabaseName,
                                               char16_t StatementTerminator) {
  return FSession.CompareDatabase(DatabaseName, TargetDatabaseName, StatementTerminator);
}

// ---- The factory ---------------------------------------------------------------------------

TZQBLocalManagerFactory& ZQBLocalManagerFactory() {
  // The factory is built on the first call, which C++ makes safe between threads, and then lives
  // until the program ends. All callers share this one object and must not delete it.
  static TZQBLocalSessionManagerFactory factory;
  return factory;
}

// The cast is not checked at run time. It is valid only for managers that CreateDatabaseManager of
// this factory made, and passing another kind is undefined behaviour. The methods below that take
// a database manager depend on this precondition.
TZQBLocalDatabaseManager& TZQBLocalSessionManagerFactory::Local(TZQBDatabaseManager& Manager) {
  return static_cast<TZQBLocalDatabaseManager&>(Manager);
}

TZQBDatabaseManager* TZQBLocalSessionManagerFactory::CreateDatabaseManager(
    TZQBDatabaseContainer* Container, TZQBFileManager& FileManagerToUse,
    TZQBLocalSessionManager& Session, bool CreateSchemaInformation) {
  // The manager is returned as a plain pointer and nothing here keeps it, so the caller must take
  // ownership. It receives the addresses of the file manager and of the session's services, so
  // both have to outlive it.
  return new TZQBLocalDatabaseManager(Container, &FileManagerToUse, &Session.LocalServices(),
                                      CreateSchemaInformation);
}

std::u16string TZQBLocalSessionManagerFactory::GetDatabasePath(TZQBDatabaseManager& Manager) {
  return Local(Manager).GetDatabasePath();
}

bool TZQBLocalSessionManagerFactory::DatabasePathExists(TZQBDatabaseManager& Manager) {
  TZQBLocalDatabaseManager& database = Local(Manager);
  // The path is checked through the database's own file manager, the one it was created with, so
  // the answer comes from the same file system that the database uses.
  return database.FileManager()->PathExists(database.GetDatabasePath());
}

void TZQBLocalSessionManagerFactory::DropDatabase(TZQBDatabaseManager& Manager,
                                                  bool KeepContents) {
  TZQBLocalDatabaseManager& database = Local(Manager);
  // The database is closed before it is dropped, so that Drop does not work on one that this
  // manager still has open. If Close throws, nothing is dropped.
  database.Close(true);
  database.Drop(KeepContents);
}

void TZQBLocalSessionManagerFactory::RenameDatabase(TZQBDatabaseManager& Manager,
                                                    const std::u16string& NewName) {
  Local(Manager).Rename(NewName);
}

void TZQBLocalSessionManagerFactory::ResetPreparedManagers(TZQBDatabaseManager& Manager) {
  Local(Manager).ResetManagers();
}
void TZQBLocalSessionManagerFactory::ResetCursors(TZQBDatabaseManager& Manager) {
  Local(Manager).ResetCursors();
}
void TZQBLocalSessionManagerFactory::InformationTablesChanged(TZQBDatabaseManager& Manager) {
  Local(Manager).CatalogChanged();
}
void TZQBLocalSessionManagerFactory::BeginReadCatalog(TZQBDatabaseManager& Manager) {
  Local(Manager).CatalogManager()->BeginRead();
}
void TZQBLocalSessionManagerFactory::EndReadCatalog(TZQBDatabaseManager& Manager) {
  Local(Manager).CatalogManager()->EndRead();
}
// An update started here has to be finished by exactly one of EndUpdateCatalog, which completes
// it, or CancelUpdateCatalog, which abandons it. As with the read pair above, nothing ends it
// automatically when an exception passes through.
void TZQBLocalSessionManagerFactory::BeginUpdateCatalog(TZQBDatabaseManager& Manager) {
  Local(Manager).CatalogManager()->BeginUpdate();
}
void TZQBLocalSessionManagerFactory::EndUpdateCatalog(TZQBDatabaseManager& Manager) {
  Local(Manager).CatalogManager()->EndUpdate();
}
void TZQBLocalSessionManagerFactory::CancelUpdateCatalog(TZQBDatabaseManager& Manager) {
  Local(Manager).CatalogManager()->CancelUpdate();
}
void TZQBLocalSessionManagerFactory::ReinitializeCatalog(TZQBDatabaseManager& Manager) {
  // Despite the method's name, the catalogue is not rebuilt here. It is only marked as modified,
  // and acting on that mark is left to other code.
  Local(Manager).Catalog()->SetModified(true);
}

bool TZQBLocalSessionManagerFactory::BackupDatabase(
    TZQBDatabaseManager& Manager, const std::u16string& BackupName, const std::u16string& StoreName,
    const TZQBStringsArray& Tables, const std::u16string& Description, int32_t Compression,
    bool BackupCatalog, bool BackupCatalogOnly, bool BackupUpdates) {
  return Local(Manager).Backup(BackupName, StoreName, Tables, Description, Compression,
                               BackupCatalog, BackupCatalogOnly, BackupUpdates);
}
bool TZQBLocalSessionManagerFactory::RestoreDatabase(
    TZQBDatabaseManager& Manager, const std::u16string& BackupName, const std::u16string& StoreName,
    const TZQBStringsArray& Tables, bool RestoreCatalog, bool RestoreCatalogOnly,
    bool ResetPublishedTables) {
  return Local(Manager).Restore(BackupName, StoreName, Tables, RestoreCatalog, RestoreCatalogOnly,
                                ResetPublishedTables);
}
bool TZQBLocalSessionManagerFactory::CompareDatabase(TZQBDatabaseManager& Manager,
                                                     TZQBDatabaseManager& Target,
                                                     char16_t StatementTerminator) {
  // Both managers go through the unchecked cast, so the target must be a local database from this
  // factory just like the source.
  return Local(Manager).Compare(&Local(Target), StatementTerminator);
}
bool TZQBLocalSessionManagerFactory::PublishDatabase(TZQBDatabaseManager& Manager,
                                                     const TZQBStringsArray& Tables,
                                                     int32_t PublishBy) {
  return Local(Manager).Publish(Tables, PublishBy);
}
bool TZQBLocalSessionManagerFactory::UnpublishDatabase(TZQBDatabaseManager& Manager,
                                                       const TZQBStringsArray& Tables) {
  return Local(Manager).Unpublish(Tables);
}
bool TZQBLocalSessionManagerFactory::SaveDatabaseUpdates(
    TZQBDatabaseManager& Manager, const std::u16string& UpdatesName,
    const std::u16string& StoreName, const TZQBStringsArray& Tables, bool RemoveUpdates,
    const std::u16string& Description, int32_t Compression, bool OnlyIfNotEmpty) {
  return Local(Manager).SaveUpdates(UpdatesName, StoreName, Tables, RemoveUpdates, Description,
                                    Compression, OnlyIfNotEmpty);
}
bool TZQBLocalSessionManagerFactory::LoadDatabaseUpdates(TZQBDatabaseManager& Manager,
                                                         const std::u16string& UpdatesName,
                                                         const std::u16string& StoreName,
                                                         const TZQBStringsArray& Tables,
                                                         int32_t LoadOptions) {
  return Local(Manager).LoadUpdates(UpdatesName, StoreName, Tables, LoadOptions);
}

TZQBStoreManager* TZQBLocalSessionManagerFactory::CreateStoreManager(
    TZQBStore* Store, TZQBFileManager& FileManagerToUse, TZQBLocalSessionManager& Session) {
  // The same terms apply as for a database manager: the caller takes ownership, and the file
  // manager and the session's services must outlive the store manager.
  return new TZQBLocalStoreManager(Store, &FileManagerToUse, &Session.LocalServices());
}

void TZQBLocalSessionManagerFactory::DropStore(TZQBStoreManager& Manager, bool KeepContents) {
  // The cast is unchecked, so the manager must come from CreateStoreManager. Unlike DropDatabase,
  // this makes no separate Close call before the drop.
  static_cast<TZQBLocalStoreManager&>(Manager).Drop(KeepContents);
}
