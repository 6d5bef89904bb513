// View and routine managers and the manager pools (see zqbviewmgr.h).
#include "engine/local/tables/zqbviewmgr.h"

#include <exception>

#include "engine/catalog/zqbcatalogroutines.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/sql/zqbeval.h"
#include "engine/sql/zqbtoken.h"
#include "engine/values/zqbvalue.h"

namespace {

// Runs the enclosing block as one user; the session's user comes back at
// the end, also after a failure.
class TRunAsUser {
 public:
  // The push comes before the switch, so the pop has the session's user to bring back. When
  // SetCurrentUser throws, the object was never fully built and its destructor does not run, so
  // the catch block pops here; without it the pushed user would stay on the stack.
  TRunAsUser(TZQBTableManagerOwner& Owner, TZQBUser* User) : FOwner(Owner) {
    FOwner.PushCurrentUser();
    try {
      FOwner.SetCurrentUser(User);
    } catch (...) {
      FOwner.PopCurrentUser();
      throw;
    }
  }
  // Where a method declares a TFreshContext after this object, C++ destroys the two in reverse:
  // the context is popped first and the user last, the mirror of how they were pushed.
  ~TRunAsUser() { FOwner.PopCurrentUser(); }
  // A copy would pop the same pushed user a second time, so copying is ruled out.
  TRunAsUser(const TRunAsUser&) = delete;
  TRunAsUser& operator=(const TRunAsUser&) = delete;

 private:
  TZQBTableManagerOwner& FOwner;
};

// Installs a copy of a manager's evaluator context for the enclosing block.
class TFreshContext {
 public:
  TFreshContext(TZQBTableManagerOwner& Owner, const TZQBEvaluatorContext& Context)
      : FOwner(Owner) {
    // No catch is needed as in TRunAsUser: the push is the only step, and if it throws the
    // destructor does not run, so no pop follows a push that failed.
    FOwner.PushContext(Context);
  }
  ~TFreshContext() { FOwner.PopContext(); }
  TFreshContext(const TFreshContext&) = delete;
  TFreshContext& operator=(const TFreshContext&) = delete;

 private:
  TZQBTableManagerOwner& FOwner;
};

// A view's query cannot name itself, so a chain of views built on views is
// never longer than the pool.
constexpr int32_t MaxViewDepth = TZQBSchemaObjectManagers::MaxManagers;

// Visits the token itself, then its left and right subtrees, then its arguments. One walk serves
// both directions: Initialize readies the values for a new execution, otherwise they are reset.
void WalkViewValues(TZQBExprToken* Token, bool Initialize) {
  // Ends the recursion: the calls below pass on subtrees without testing them first.
  if (Token == nullptr) return;
  if (TZQBValue* value = Token->Value.get(); value != nullptr) {
    if (Token->TokenType == ttQUERY || Token->TokenType == ttTABLEREF) {
      // A query or table reference token can hold another kind of value; the cast yields null for
      // it and the walk leaves it as it is.
      if (auto* queryValue = dynamic_cast<TZQBViewQueryValue*>(value)) {
        if (Initialize)
          queryValue->Initialize();
        else
          queryValue->Reset();
      }
    } else if (Initialize && Token->TokenType == ttFUNCREF && Token->TokenOperator == toRUNSUM) {
      // A total left by the previous execution would otherwise run on into the next cursor's rows.
      // Only the initialising walk clears it; the resetting walk leaves it alone.
      value->Clear();
    }
  }
  // The children are visited also when this token has no value of its own, since a query value may
  // sit anywhere below it.
  WalkViewValues(Token->LeftToken(), Initialize);
  WalkViewValues(Token->RightToken(), Initialize);
  for (int32_t i = 0; i < Token->NumArguments(); ++i) WalkViewValues(Token->Argument(i), Initialize);
}

}  // namespace

std::unique_ptr<TZQBTableManager> TZQBManagerPoolOwner::CreateQueryResultTableManager(
    TZQBBaseTable* Table) {
  // Null is a valid answer: TZQBTableManagers::CreateManager then builds an ordinary table
  // manager. An owner with its own manager for query results overrides this. The cast to void only
  // marks the parameter as used.
  return (void)Table, nullptr;
}

// Called by CreateCursor before each execution, because the tokens belong to the view's definition
// and still carry what the last cursor left in them.
void InitializeViewValues(TZQBExprToken* Token) { WalkViewValues(Token, true); }

// The counterpart for UninitializeObject, which calls it only for views that are not temporary.
void ResetViewValues(TZQBExprToken* Token) { WalkViewValues(Token, false); }

// Picks the user under whom a view or routine is compiled and run: its owner, not the caller. A
// system object, or one without an owner, runs as the system user, so the result is null only if
// the owner has no system user to give.
TZQBUser* ZQBObjectRunUser(TZQBPrivilegedSchemaObject* Object, TZQBTableManagerOwner& Owner) {
  if (Object->SystemObject()) return Owner.SystemUser();
  TZQBUser* owner = Object->GetOwner();
  return owner != nullptr ? owner : Owner.SystemUser();
}

// ---- TZQBViewManager -----------------------------------------------------------------

TZQBViewManager::TZQBViewManager(TZQBManagerPoolOwner* OwnerDatabaseManager,
                                 TZQBPrivilegedSchemaObject* SchemaObjectToManage)
    : TZQBVirtualTableManager(OwnerDatabaseManager, SchemaObjectToManage),
      FPoolOwner(OwnerDatabaseManager),
      FView(static_cast<TZQBView*>(SchemaObjectToManage)) {}

TZQBViewManager::~TZQBViewManager() = default;

// Compiles the view and builds its query manager, both as the view's run user. The query manager
// is set up in a local pointer and moved into FQueryManager last, so a failure up to then leaves
// the member as it was.
void TZQBViewManager::OpenObject() {
  TRunAsUser user(*FPoolOwner, ZQBObjectRunUser(FView, *FPoolOwner));
  // Compiled before the context is pushed and the query manager is created; CloseObject undoes
  // this in the opposite order.
  FView->Compile();
  TFreshContext context(*FPoolOwner, FContext);
  std::unique_ptr<TZQBViewQueryManager> query = FPoolOwner->CreateViewQueryManager(this);
  if (query == nullptr) ZQBRaiseNotBuilt("view query");
  query->SetWantLiveResult(true);
  // A view declared with check has its query constrained; this is set here because
  // InitializeObject later prepares the query with these settings.
  query->SetWantConstrained(FView->WithCheck());
  FQueryManager = std::move(query);
  CreateTriggerStates();
}

// Needs the query manager from OpenObject. The steps build on each other: the query is prepared,
// then its result, then the base table manager is looked up from that result, and the triggers
// come last.
void TZQBViewManager::InitializeObject() {
  TRunAsUser user(*FPoolOwner, ZQBObjectRunUser(FView, *FPoolOwner));
  TFreshContext context(*FPoolOwner, FContext);
  FQueryManager->Prepare();
  FQueryManager->PrepareResult(true);
  // Reads the result table manager of the query, so it has to follow PrepareResult. Until it has
  // run, Base raises the not open error for every operation that goes through it.
  FindBaseTableManager();
  InitializeTriggers();
}

void TZQBViewManager::UninitializeObject() {
  // Cleared before the result is closed below: the pointer is not owned and may point at that very
  // result table manager, or at one reached through it.
  FBaseTableManager = nullptr;
  // There is no query manager when the view was never opened or its opening failed; then only the
  // inherited part runs.
  if (FQueryManager != nullptr) {
    ResetTriggers();
    FQueryManager->CloseResultTableManager();
    // A temporary view closes its result but keeps the execution state and the values in its
    // tokens.
    if (!FView->Temporary()) {
      FQueryManager->ResetExecution();
      TZQBExprToken* tokens = FView->Definition()->Tokens();
      ResetViewValues(tokens);
      // The evaluator works in whatever context is on top, so the view's own is pushed for the
      // reset and popped at the end of this block.
      TFreshContext context(*FPoolOwner, FContext);
      Evaluator().Reset(tokens);
    }
  }
  TZQBVirtualTableManager::UninitializeObject();
}

void TZQBViewManager::CloseObject() {
  FBaseTableManager = nullptr;
  FQueryManager.reset();
  FreeTriggerStates();
  FView->Decompile();
}

// Runs the view's query and hands the cursor to the caller. The run user and the view's context
// hold only until the return, so they cover the execution and not what the caller later does with
// the cursor. The unnamed flag is ignored.
std::unique_ptr<TZQBCursor> TZQBViewManager::CreateCursor(const std::u16string& CursorName,
                                                          bool ReadOnly, bool, bool Indexed) {
  // Tests the query manager and not the base table manager: a view whose query leads to no base
  // table can still be read through a cursor.
  if (FQueryManager == nullptr) RaiseNotOpen(u"OPEN CURSOR");
  TRunAsUser user(*FPoolOwner, ZQBObjectRunUser(FView, *FPoolOwner));
  TFreshContext context(*FPoolOwner, FContext);
  InitializeViewValues(FView->Definition()->Tokens());
  std::unique_ptr<TZQBCursor> cursor;
  bool foundChanges = false;
  FQueryManager->Execute(true, CursorName, ReadOnly, Indexed, cursor, foundChanges, false);
  // Execute may leave the cursor null, in which case there is nothing to filter and null goes back
  // to the caller.
  if (cursor != nullptr) FQueryManager->PushFilterLayer(*cursor);
  return cursor;
}

// Follows the chain of views down to the manager that does the physical work. For view A on view B
// on table T, the walk starts at B's manager, steps to the result manager of B's query, which is
// T's, and stops there. A and B then both forward straight to T.
void TZQBViewManager::FindBaseTableManager() {
  TZQBVirtualTableManager* manager = FQueryManager->ResultTableManager();
  // The walk is bounded: a view never reaches itself, so a longer chain
  // reaches no table, and the view's operations then report it not open.
  for (int32_t depth = 0; manager != nullptr; ++depth) {
    if (dynamic_cast<TZQBTableManager*>(manager) != nullptr) break;
    auto* view = dynamic_cast<TZQBViewManager*>(manager);
    // A manager that is neither a table's nor a view's ends the walk and is kept as the base.
    if (view == nullptr) break;
    // Gives up with null when the chain returns to this view, grows too long or meets a view that
    // is not open. The table test comes first in the loop, so with a limit of 2 a table below two
    // views is still found (depth 2), while a third view in its place is refused.
    if (view == this || depth >= MaxViewDepth || view->FQueryManager == nullptr) {
      manager = nullptr;
      break;
    }
    manager = view->FQueryManager->ResultTableManager();
  }
  FBaseTableManager = manager;
}

void TZQBViewManager::RaiseNotOpen(const char16_t* Operation) {
  throw EZQBException(ZQBNotOpenErrorCode, FormatMessageText(ZQBNotOpenText, {FView->GetTypeName(),
                                                                            FView->Name(), Operation}));
}

// Looks the pointer up at each call, so an operation after UninitializeObject raises an error
// naming the operation instead of using a stale manager. RaiseNotOpen always throws, so the
// dereference is reached only with a base.
TZQBVirtualTableManager& TZQBViewManager::Base(const char16_t* Operation) {
  if (FBaseTableManager == nullptr) RaiseNotOpen(Operation);
  return *FBaseTableManager;
}

// Getters: nothing while the view has no base table manager.

TZQBRowsetManager* TZQBViewManager::GetRowsetManager() {
  return FBaseTableManager ? FBaseTableManager->GetRowsetManager() : nullptr;
}
TZQBIndexManager* TZQBViewManager::GetIndexManager() {
  return FBaseTableManager ? FBaseTableManager->GetIndexManager() : nullptr;
}
TZQBBlobManager* TZQBViewManager::GetBlobManager() {
  return FBaseTableManager ? FBaseTableManager->GetBlobManager() : nullptr;
}
TZQBPublishedUpdatesManager* TZQBViewManager::GetPublishedUpdatesManager() {
  return FBaseTableManager ? FBaseTableManager->GetPublishedUpdatesManager() : nullptr;
}
// Zero stands both for an empty table and for a view without a base; a caller that must tell them
// apart cannot do it from this count.
int32_t TZQBViewManager::GetRowCount() {
  return FBaseTableManager ? FBaseTableManager->GetRowCount() : 0;
}
int32_t TZQBViewManager::GetPhysicalRowCount() {
  return FBaseTableManager ? FBaseTableManager->GetPhysicalRowCount() : 0;
}
int32_t TZQBViewManager::GetRowSize() {
  return FBaseTableManager ? FBaseTableManager->GetRowSize() : 0;
}
int32_t TZQBViewManager::GetUpdateCounter() {
  return FBaseTableManager ? FBaseTableManager->GetUpdateCounter() : 0;
}
int32_t TZQBViewManager::GetBatchSize() {
  return FBaseTableManager ? FBaseTableManager->GetBatchSize() : 0;
}
bool TZQBViewManager::GetEncrypted() {
  return FBaseTableManager ? FBaseTableManager->GetEncrypted() : false;
}
// With a base these are the columns of the base manager's table, not the view's own list; the
// inherited answer serves only while there is none.
TZQBColumns* TZQBViewManager::GetColumns() {
  return FBaseTableManager ? FBaseTableManager->VirtualTable()->Columns()
                           : TZQBVirtualTableManager::GetColumns();
}
// The index operations below pass their IndexNumber on unchanged, so while there is a base the
// number counts in this list.
TZQBIndexes* TZQBViewManager::GetIndexes() {
  return FBaseTableManager ? FBaseTableManager->VirtualTable()->Indexes()
                           : TZQBVirtualTableManager::GetIndexes();
}

// Operations: the base table manager's, with the same arguments.

void TZQBViewManager::InsertTableRow(TZQBRowValues* NewRowValues, int32_t& NewRowNumber,
                                     int32_t& NewRowVersion, int32_t& NewRowUpdateCounter,
                                     bool KeepExistingValues) {
  // The base manager fills in the row number, version and update counter through the references,
  // so the caller sees the values of the row as the base stored it.
  Base(u"INSERT").InsertTableRow(NewRowValues, NewRowNumber, NewRowVersion, NewRowUpdateCounter,
                                 KeepExistingValues);
}
void TZQBViewManager::UpdateTableRow(TZQBRowValues* ExistingRowValues, int32_t ExistingRowNumber,
                                     int32_t ExistingRowVersion,
                                     int32_t& ExistingRowUpdateCounter) {
  // A table manager goes to the row by its number alone and does not use the version; the new
  // update counter comes back through the reference.
  Base(u"UPDATE").UpdateTableRow(ExistingRowValues, ExistingRowNumber, ExistingRowVersion,
                                 ExistingRowUpdateCounter);
}
void TZQBViewManager::DeleteTableRow(TZQBRowValues* ExistingRowValues, int32_t ExistingRowNumber,
                                     int32_t ExistingRowVersion,
                                     int32_t& ExistingRowUpdateCounter) {
  Base(u"DELETE").DeleteTableRow(ExistingRowValues, ExistingRowNumber, ExistingRowVersion,
                                 ExistingRowUpdateCounter);
}
bool TZQBViewManager::CheckForChanges(bool ManualRefresh) {
  return Base(u"REFRESH").CheckForChanges(ManualRefresh);
}
// Each batch call finds the base anew. A batch begun here must be ended or aborted while the view
// is still initialised, otherwise the closing call raises the not open error and never reaches the
// base.
void TZQBViewManager::BeginBatchUpdate() { Base(u"BEGIN BATCH UPDATE").BeginBatchUpdate(); }
void TZQBViewManager::FlushBatchUpdate() { Base(u"FLUSH BATCH UPDATE").FlushBatchUpdate(); }
void TZQBViewManager::EndBatchUpdate() { Base(u"END BATCH UPDATE").EndBatchUpdate(); }
void TZQBViewManager::AbortBatchUpdate() { Base(u"ABORT BATCH UPDATE").AbortBatchUpdate(); }
void TZQBViewManager::Flush() { Base(u"FLUSH").Flush(); }
void TZQBViewManager::Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                              int32_t RowID, bool SkipRowModifiedCheck,
                              bool ForceRowModifiedCheck) {
  Base(u"REFRESH").Refresh(RowNumber, RowVersion, RowUpdateCounter, RowID, SkipRowModifiedCheck,
                           ForceRowModifiedCheck);
}
bool TZQBViewManager::LockAndRefresh(TZQBBaseObject* RowOwner, int32_t RowNumber,
                                     int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
                                     bool SkipRowModifiedCheck, bool ForceRowModifiedCheck,
                                     bool KeepTransactionLock) {
  return Base(u"LOCK ROW").LockAndRefresh(RowOwner, RowNumber, RowVersion, RowUpdateCounter, RowID,
                                          SkipRowModifiedCheck, ForceRowModifiedCheck,
                                          KeepTransactionLock);
}
void TZQBViewManager::CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) {
  Base(u"LOCK ROW").CheckLockVisibility(LockedRowNumber, RowNumber);
}
void TZQBViewManager::Unlock(int32_t RowNumber) { Base(u"UNLOCK ROW").Unlock(RowNumber); }
void TZQBViewManager::UnlockAll(TZQBBaseObject* LockOwner) {
  // Closing a view's cursors after the view was uninitialised holds nothing.
  if (FBaseTableManager != nullptr) FBaseTableManager->UnlockAll(LockOwner);
}
std::unique_ptr<TZQBRowsetRow> TZQBViewManager::CreateNewRow() {
  return Base(u"CREATE ROW").CreateNewRow();
}
// A row obtained here is handed back through PutRow, which sends it to the same base manager; the
// view keeps no record of it.
TZQBRowsetRow* TZQBViewManager::GetRow(int32_t RowNumber, int32_t Direction) {
  return Base(u"READ ROW").GetRow(RowNumber, Direction);
}
void TZQBViewManager::PutRow(TZQBRowsetRow* Row) { Base(u"READ ROW").PutRow(Row); }
bool TZQBViewManager::CreateIndex(int32_t IndexNumber, bool CreateEmpty) {
  return Base(u"CREATE INDEX").CreateIndex(IndexNumber, CreateEmpty);
}
void TZQBViewManager::BeginAlterIndex(int32_t IndexNumber) {
  Base(u"ALTER INDEX").BeginAlterIndex(IndexNumber);
}
bool TZQBViewManager::EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) {
  return Base(u"ALTER INDEX").EndAlterIndex(IndexNumber, RemoveDuplicateRows);
}
void TZQBViewManager::CancelAlterIndex(int32_t IndexNumber) {
  Base(u"ALTER INDEX").CancelAlterIndex(IndexNumber);
}
bool TZQBViewManager::DropIndex(int32_t IndexNumber, bool CreateBackup) {
  return Base(u"DROP INDEX").DropIndex(IndexNumber, CreateBackup);
}
bool TZQBViewManager::Empty(bool IgnoreConstraints) {
  return Base(u"EMPTY").Empty(IgnoreConstraints);
}
void TZQBViewManager::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber,
                                     TZQBMemoryStream* BlobStream, bool Decompress) {
  Base(u"READ BLOB").ReadBlobStream(RowVersion, BlockNumber, BlobStream, Decompress);
}
// BlockNumber and CompressedSize are results as well: the base manager sets them through the
// references.
void TZQBViewManager::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber,
                                      TZQBMemoryStream* BlobStream, int32_t BlobCompression,
                                      int32_t& CompressedSize) {
  Base(u"WRITE BLOB").WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression,
                                      CompressedSize);
}
void TZQBViewManager::ReadPublishedUpdatesStream(int32_t& BlockNumber,
                                                 TZQBMemoryStream* PublishedUpdatesStream,
                                                 bool Decompress) {
  Base(u"READ UPDATES").ReadPublishedUpdatesStream(BlockNumber, PublishedUpdatesStream, Decompress);
}
void TZQBViewManager::WritePublishedUpdatesStream(TZQBMemoryStream* PublishedUpdatesStream,
                                                  int32_t PublishedUpdatesCompression) {
  Base(u"WRITE UPDATES").WritePublishedUpdatesStream(PublishedUpdatesStream,
                                                     PublishedUpdatesCompression);
}

// ---- TZQBRoutineManager --------------------------------------------------------------

TZQBRoutineManager::TZQBRoutineManager(TZQBTableManagerOwner* OwnerDatabaseManager,
                                       TZQBPrivilegedSchemaObject* SchemaObjectToManage)
    : TZQBSchemaObjectManager(OwnerDatabaseManager, SchemaObjectToManage),
      FOwner(OwnerDatabaseManager),
      FRoutine(static_cast<TZQBRoutine*>(SchemaObjectToManage)) {}

// Compiles the routine as its run user and, for an external one, then loads its module.
// CloseObject takes the two back in reverse, the module first.
void TZQBRoutineManager::OpenObject() {
  TRunAsUser user(*FOwner, ZQBObjectRunUser(FRoutine, *FOwner));
  FRoutine->Compile();
  if (FRoutine->ImplementationType() == ZQBRoutineExternal) FRoutine->OpenModule();
}

// Only an SQL routine has tokens to initialise here; for other kinds the method does nothing
// beyond the switch of user.
void TZQBRoutineManager::InitializeObject() {
  TRunAsUser user(*FOwner, ZQBObjectRunUser(FRoutine, *FOwner));
  if (FRoutine->ImplementationType() == ZQBRoutineSQL) {
    TZQBEvaluatorContext fresh;
    // Unlike a view, which pushes its lasting FContext, a routine builds an empty context for each
    // call and names only itself as the manager.
    fresh.Manager = this;
    TFreshContext context(*FOwner, fresh);
    FOwner->Evaluator().Initialize(FRoutine->Definition()->Tokens());
  }
}

// Resets the tokens under the same kind of context InitializeObject used, before the inherited
// part runs.
void TZQBRoutineManager::UninitializeObject() {
  if (FRoutine->ImplementationType() == ZQBRoutineSQL) {
    TZQBEvaluatorContext fresh;
    fresh.Manager = this;
    TFreshContext context(*FOwner, fresh);
    FOwner->Evaluator().Reset(FRoutine->Definition()->Tokens());
  }
  TZQBSchemaObjectManager::UninitializeObject();
}

void TZQBRoutineManager::CloseObject() {
  // The database must always be able to close: a module that cannot be
  // unloaded is logged and forgotten.
  try {
    if (FRoutine->ImplementationType() == ZQBRoutineExternal) FRoutine->CloseModule();
    FRoutine->Decompile();
  } catch (const std::exception& e) {
    // Logging can fail too, and that failure is swallowed for the same reason: it must not stop
    // the close.
    try {
      FOwner->LogException(e, CloseFunctionCode);
    } catch (...) {
    }
  }
}

// ---- Pools ---------------------------------------------------------------------------

TZQBTableManagers::TZQBTableManagers(TZQBManagerPoolOwner* OwnerDatabaseManager)
    : TZQBSchemaObjectManagers(OwnerDatabaseManager), FPoolOwner(OwnerDatabaseManager) {}

// A result set gets the owner's special manager if there is one; a null answer falls through to
// the ordinary table manager, as for a base table. The cast is unchecked, so this pool must be
// given nothing but tables.
std::unique_ptr<TZQBSchemaObjectManager> TZQBTableManagers::CreateManager(
    TZQBSchemaObjectManagerOwner*, TZQBPrivilegedSchemaObject* SchemaObject) {
  auto* table = static_cast<TZQBBaseTable*>(SchemaObject);
  if (table->ResultSet()) {
    if (std::unique_ptr<TZQBTableManager> manager =
            FPoolOwner->CreateQueryResultTableManager(table))
      return manager;
  }
  return std::make_unique<TZQBTableManager>(FPoolOwner, SchemaObject);
}

// Handle 0 starts the walk and NextManager moves it on until it returns false. The cast holds
// because CreateManager of this pool makes only table managers or kinds derived from them.
void TZQBTableManagers::StartTransaction() {
  int32_t handle = 0;
  TZQBSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager)) static_cast<TZQBTableManager*>(manager)->StartTransaction(true);
}

// Passes the same FlushAfterCommit to every manager of the pool, one after the other.
void TZQBTableManagers::Commit(bool FlushAfterCommit) {
  int32_t handle = 0;
  TZQBSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager))
    static_cast<TZQBTableManager*>(manager)->Commit(FlushAfterCommit);
}

void TZQBTableManagers::Rollback() {
  int32_t handle = 0;
  TZQBSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager)) static_cast<TZQBTableManager*>(manager)->Rollback();
}

TZQBViewManagers::TZQBViewManagers(TZQBManagerPoolOwner* OwnerDatabaseManager)
    : TZQBSchemaObjectManagers(OwnerDatabaseManager), FPoolOwner(OwnerDatabaseManager) {}

// The cast to a view happens unchecked in the TZQBViewManager constructor, so only views may be
// asked for here.
std::unique_ptr<TZQBSchemaObjectManager> TZQBViewManagers::CreateManager(
    TZQBSchemaObjectManagerOwner*, TZQBPrivilegedSchemaObject* SchemaObject) {
  return std::make_unique<TZQBViewManager>(FPoolOwner, SchemaObject);
}

TZQBRoutineManagers::TZQBRoutineManagers(TZQBManagerPoolOwner* OwnerDatabaseManager)
    : TZQBSchemaObjectManagers(OwnerDatabaseManager), FPoolOwner(OwnerDatabaseManager) {}

std::unique_ptr<TZQBSchemaObjectManager> TZQBRoutineManagers::CreateManager(
    TZQBSchemaObjectManagerOwner*, TZQBPrivilegedSchemaObject* SchemaObject) {
  return std::make_unique<TZQBRoutineManager>(FPoolOwner, SchemaObject);
}
