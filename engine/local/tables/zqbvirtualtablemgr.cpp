// Virtual table manager: row operations with triggers.
#include "engine/local/tables/zqbvirtualtablemgr.h"

#include <stdexcept>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogtriggers.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/files/zqbtablefile.h"
#include "engine/sql/zqbeval.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbrowlist.h"

// Throws std::logic_error rather than EZQBException, so the handler in RunRowOperation does not
// hand it to ERROR triggers: it reaches the caller as a programming error. Functions with a return
// value may end on this call, with no return statement after it.
void ZQBRaiseNotBuilt(const char* Operation) {
  throw std::logic_error(std::string("not built: ") + Operation);
}

// For the place after a call to an error raiser, which is expected to throw. If an overridden
// raiser comes back, execution stops here instead of going on with a row whose error was ignored.
void ZQBRaiserReturned() { throw std::logic_error("an error raiser returned"); }

// ---- The database owner's standard raisers -----------------------------------------

void TZQBTableManagerOwner::RaiseLoadUpdatesError(const std::u16string& Message) {
  // The three %s take the word database, its name and the underlying message: a database Sales
  // with the message "bad block" gives "Error loading the updates for the database Sales (bad
  // block)".
  throw EZQBException(1305, FormatMessageText(u"Error loading the updates for the %s %s (%s)",
                                              {u"database", DatabaseName(), Message}));
}

namespace {

// The list hands out plain objects, so the cast relies on each entry being a column; Index must
// lie within the list's Count.
TZQBColumn* SelectedColumn(TZQBSelectedColumns* Columns, int32_t Index) {
  return static_cast<TZQBColumn*>(Columns->Object(Index));
}

// Copies Column's value from Source to Target; a computed column copies the
// columns it is computed from instead (Depth bounds a damaged reference
// chain).
void CopyOldValue(TZQBColumn* Column, TZQBRowValues* Source, TZQBRowValues* Target, int32_t Depth) {
  // A computed column is replaced by its sources, recursively. For a Total computed from Price and
  // Qty, the values of Price and Qty are copied and Total itself is left as it was in Target.
  if (Column->Computed()) {
    TZQBSelectedColumns* referenced = Column->ReferencedColumns();
    // Each level of recursion adds 1 to Depth, so a column that refers back to itself ends here
    // instead of exhausting the stack.
    if (referenced == nullptr || Depth > ZQBMaxColumnCount) return;
    for (int32_t i = 0; i < referenced->Count(); ++i)
      CopyOldValue(SelectedColumn(referenced, i), Source, Target, Depth + 1);
    return;
  }
  const int32_t position = Column->Position();
  // A position outside either row is skipped without an error; the target then keeps the value it
  // had.
  if (position < 0 || position >= Source->Count() || position >= Target->Count()) return;
  Target->Items(position)->Assign(Source->Items(position));
}

// Runs as User for the scope, inside a progress bracket of the session.
class TTriggerUserScope {
 public:
  // The destructor does not run when a constructor throws, so each step that succeeded is undone
  // by hand here, in reverse order: first the pushed user, then the progress bracket.
  TTriggerUserScope(TZQBTableManagerOwner* Owner, TZQBUser* User) : FOwner(Owner) {
    FOwner->StartProgress();
    try {
      FOwner->PushCurrentUser();
      try {
        FOwner->SetCurrentUser(User);
      } catch (...) {
        FOwner->PopCurrentUser();
        throw;
      }
    } catch (...) {
      FOwner->EndProgress();
      throw;
    }
  }
  // The scope also ends while a trigger's exception is on its way, when a second exception would
  // end the program, so failures are swallowed. The two steps have a try block each so that a
  // failed pop still closes the progress bracket.
  ~TTriggerUserScope() {
    try {
      FOwner->PopCurrentUser();
    } catch (...) {
    }
    try {
      FOwner->EndProgress();
    } catch (...) {
    }
  }
  // A copy would pop the user and end the progress bracket a second time.
  TTriggerUserScope(const TTriggerUserScope&) = delete;
  TTriggerUserScope& operator=(const TTriggerUserScope&) = delete;

 private:
  TZQBTableManagerOwner* FOwner;
};

}  // namespace

// ---- Trigger state -----------------------------------------------------------------

TZQBTriggerState::TZQBTriggerState(TZQBVirtualTableManager* Owner) : FVirtualTableManager(Owner) {
  // The row and the rowset manager come through virtual calls, so for a view they are those of the
  // table under it, and the manager must be initialised before a trigger state is made.
  FOldRow = Owner->CreateNewRow();
  FOldRowValues = std::make_unique<TZQBRowsetRowValues>(Owner->GetRowsetManager(), true);
  FOldRowValues->SetRow(FOldRow.get());
  FTriggerRowValues = std::make_unique<TZQBRowsetRowValues>(Owner->GetRowsetManager(), true);
}

TZQBTriggerState::~TZQBTriggerState() {
  // The values are freed before the row they are bound to, so they do not point at a freed row in
  // between.
  FOldRowValues.reset();
  FOldRow.reset();
  FTriggerRowValues.reset();
}

// Builds the OLD image that triggers read. It has to be taken before the physical write, because
// afterwards the stored row holds the new values. The stored row is borrowed with GetRow and goes
// back through PutRow on success and on failure; if GetRow itself throws, nothing was borrowed and
// the exception simply passes.
void TZQBTriggerState::Initialize(int32_t ExistingRowNumber) {
  FTriggerRow = FVirtualTableManager->GetRow(ExistingRowNumber, 0);
  try {
    FTriggerRowValues->SetRow(FTriggerRow);
    FOldRow->Initialize();
    FOldRowValues->SetRow(FOldRow.get());
    // Only columns that some trigger refers to are copied below, so the others must start out
    // cleared and not carry leftovers.
    FOldRowValues->Clear();
    TZQBTriggers* triggers = FVirtualTableManager->VirtualTable()->Triggers();
    // The columns of all triggers are gathered, whatever their event, so one image serves the
    // BEFORE, AFTER and ERROR triggers of the operation.
    for (int32_t t = 0; t < triggers->Count(); ++t) {
      TZQBTrigger* trigger = triggers->GetTrigger(t);
      TZQBSelectedColumns* old = trigger->ReferencedOldRowColumns();
      for (int32_t i = 0; i < old->Count(); ++i)
        CopyOldValue(SelectedColumn(old, i), FTriggerRowValues.get(), FOldRowValues.get(), 0);
      // The columns an UPDATE OF trigger lists are compared with their
      // stored values, so the image holds them too.
      TZQBTriggerColumns* listed = trigger->TriggerColumns();
      for (int32_t i = 0; i < listed->Count(); ++i)
        if (TZQBColumn* column = static_cast<TZQBTriggerColumn*>(listed->Object(i))->GetColumn())
          CopyOldValue(column, FTriggerRowValues.get(), FOldRowValues.get(), 0);
    }
  } catch (...) {
    // The values are unbound before the row goes back, since after PutRow the row is no longer
    // this object's to read.
    FTriggerRowValues->SetRow(nullptr);
    FVirtualTableManager->PutRow(FTriggerRow);
    FTriggerRow = nullptr;
    throw;
  }
  FTriggerRowValues->SetRow(nullptr);
  FVirtualTableManager->PutRow(FTriggerRow);
  FTriggerRow = nullptr;
}

// ---- Construction ------------------------------------------------------------------

TZQBVirtualTableManager::TZQBVirtualTableManager(TZQBTableManagerOwner* OwnerDatabaseManager,
                                                 TZQBPrivilegedSchemaObject* SchemaObjectToManage)
    : TZQBSchemaObjectManager(OwnerDatabaseManager, SchemaObjectToManage),
      FOwner(OwnerDatabaseManager),
      FVirtualTable(static_cast<TZQBVirtualTable*>(SchemaObjectToManage)) {
  // FContext is the template ExecuteTrigger copies for each trigger it runs; the table and the
  // manager are the same for all of them, so they are set once here.
  FContext.CurrentTable = FVirtualTable;
  FContext.Manager = this;
}

// Trigger states are held through raw pointers, both the current one and those on the stack, so
// they need this explicit release.
TZQBVirtualTableManager::~TZQBVirtualTableManager() { FreeTriggerStates(); }

TZQBExprEvaluator& TZQBVirtualTableManager::Evaluator() const { return FOwner->Evaluator(); }

// ---- Cursors and getters -----------------------------------------------------------

std::unique_ptr<TZQBCursor> TZQBVirtualTableManager::CreateCursor(const std::u16string& CursorName,
                                                                  bool ReadOnly, bool Exclusive,
                                                                  bool Indexed) {
  // The cursor starts on the primary key when an indexed one is asked for. With indexes (unique,
  // primary key, plain) the loop stops at 1; without a primary key, or with Indexed false, the
  // value stays -1.
  int32_t activeIndex = -1;
  if (Indexed) {
    TZQBIndexes* indexes = GetIndexes();
    for (int32_t i = 0; indexes != nullptr && i < indexes->Count(); ++i)
      if (static_cast<TZQBIndex*>(indexes->Object(i))->IndexType() == ZQBIndexPrimaryKey) {
        activeIndex = i;
        break;
      }
  }
  // A read-only table makes the cursor read-only even if the caller asked for a writable one; the
  // reverse does not hold, so a caller may read a writable table through a read-only cursor.
  std::unique_ptr<TZQBCursor> cursor = FOwner->CreateLocalCursor(
      this, CursorName, ReadOnly || FVirtualTable->ReadOnly(), Exclusive, activeIndex);
  // An owner that makes no cursor is reported here, so callers can use the result without testing
  // it for nullptr.
  if (cursor == nullptr) ZQBRaiseNotBuilt("TZQBVirtualTableManager::CreateCursor");
  return cursor;
}

// Virtual, like GetIndexes: a subclass may answer with the columns of another table, so code in
// this class that needs the physical indexes asks the getter and not FVirtualTable, as
// CreateCursor does.
TZQBColumns* TZQBVirtualTableManager::GetColumns() { return FVirtualTable->Columns(); }
TZQBIndexes* TZQBVirtualTableManager::GetIndexes() { return FVirtualTable->Indexes(); }

// ---- Triggers and raisers ----------------------------------------------------------

void TZQBVirtualTableManager::InitializeTriggers() {
  // Makes both expressions of each trigger, condition and body, ready in the evaluator.
  // ResetTriggers walks the same triggers under the same test, so the two must be changed together
  // or a trigger would be initialised without being reset.
  TZQBTriggers* triggers = FVirtualTable->Triggers();
  if (triggers->Count() == 0 || FVirtualTable->Maintenance()) return;
  for (int32_t i = 0; i < triggers->Count(); ++i) {
    TZQBTrigger* trigger = triggers->GetTrigger(i);
    // An expression without tokens is left out, for example that of a trigger with no condition.
    if (TZQBExprToken* tokens = trigger->ConditionExpr()->Tokens()) Evaluator().Initialize(tokens);
    if (TZQBExprToken* tokens = trigger->Definition()->Tokens()) Evaluator().Initialize(tokens);
  }
}

void TZQBVirtualTableManager::ResetTriggers() {
  TZQBTriggers* triggers = FVirtualTable->Triggers();
  if (triggers->Count() == 0 || FVirtualTable->Maintenance()) return;
  for (int32_t i = 0; i < triggers->Count(); ++i) {
    TZQBTrigger* trigger = triggers->GetTrigger(i);
    if (TZQBExprToken* tokens = trigger->ConditionExpr()->Tokens()) Evaluator().Reset(tokens);
    if (TZQBExprToken* tokens = trigger->Definition()->Tokens()) Evaluator().Reset(tokens);
  }
}

void TZQBVirtualTableManager::RaiseTableError(int32_t Code, std::u16string_view Text) {
  // Text has to take exactly these two values in this order, the object's type name and its name,
  // so one text serves tables and views alike.
  throw EZQBException(
      Code, FormatMessageText(Text, {FVirtualTable->GetTypeName(), FVirtualTable->Name()}));
}

void TZQBVirtualTableManager::RaiseLockRowError() {
  RaiseTableError(ZQBLockRowErrorCode, ZQBLockRowText);
}
void TZQBVirtualTableManager::RaiseUnlockRowError() {
  RaiseTableError(ZQBUnlockRowErrorCode, ZQBUnlockRowText);
}
void TZQBVirtualTableManager::RaiseRowDeletedError() {
  RaiseTableError(ZQBRowDeletedErrorCode, ZQBRowDeletedText);
}
void TZQBVirtualTableManager::RaiseRowModifiedError() {
  RaiseTableError(ZQBRowModifiedErrorCode, ZQBRowModifiedText);
}
void TZQBVirtualTableManager::RaiseRowCorruptedError() {
  RaiseTableError(ZQBRowCorruptedErrorCode, ZQBRowCorruptedText);
}
void TZQBVirtualTableManager::RaiseRowNotVisibleError() {
  RaiseTableError(ZQBRowNotVisibleErrorCode, ZQBRowNotVisibleText);
}
void TZQBVirtualTableManager::RaiseReadOnlyError(const std::u16string& Operation) {
  // Has its own throw because the text takes a third value, the operation refused, such as INSERT.
  throw EZQBException(ZQBReadOnlyErrorCode,
                      FormatMessageText(ZQBReadOnlyText, {FVirtualTable->GetTypeName(),
                                                          FVirtualTable->Name(), Operation}));
}

// The base class fills in nothing; it is a hook for subclasses whose columns have defaults.
void TZQBVirtualTableManager::AssignDefaultValues(TZQBRowValues*) {}

// ---- What the subclasses implement -------------------------------------------------

void TZQBVirtualTableManager::InsertTableRow(TZQBRowValues*, int32_t&, int32_t&, int32_t&, bool) {
  // The three physical writes raise instead of doing nothing, because RunRowOperation takes a
  // return from the write as success and would report a row that was not stored.
  ZQBRaiseNotBuilt("TZQBVirtualTableManager::InsertTableRow");
}
void TZQBVirtualTableManager::UpdateTableRow(TZQBRowValues*, int32_t, int32_t, int32_t&) {
  ZQBRaiseNotBuilt("TZQBVirtualTableManager::UpdateTableRow");
}
void TZQBVirtualTableManager::DeleteTableRow(TZQBRowValues*, int32_t, int32_t, int32_t&) {
  ZQBRaiseNotBuilt("TZQBVirtualTableManager::DeleteTableRow");
}
// The defaults from here on are harmless answers for a manager without storage of its own: no
// changes found, nothing locked, nothing altered. CreateNewRow and GetRow are the exception and
// raise, since their callers go on to use the row.
bool TZQBVirtualTableManager::CheckForChanges(bool) { return false; }
void TZQBVirtualTableManager::Refresh(int32_t, int32_t, int32_t, int32_t, bool, bool) {}
bool TZQBVirtualTableManager::LockAndRefresh(TZQBBaseObject*, int32_t, int32_t, int32_t, int32_t,
                                             bool, bool, bool) {
  // False means that no lock is held, so the scope in Update and Delete does not try to release
  // one.
  return false;
}
void TZQBVirtualTableManager::CheckLockVisibility(int32_t, int32_t) {}
void TZQBVirtualTableManager::Unlock(int32_t) {}
void TZQBVirtualTableManager::UnlockAll(TZQBBaseObject*) {}
std::unique_ptr<TZQBRowsetRow> TZQBVirtualTableManager::CreateNewRow() {
  ZQBRaiseNotBuilt("TZQBVirtualTableManager::CreateNewRow");
}
TZQBRowsetRow* TZQBVirtualTableManager::GetRow(int32_t, int32_t) {
  ZQBRaiseNotBuilt("TZQBVirtualTableManager::GetRow");
}
void TZQBVirtualTableManager::PutRow(TZQBRowsetRow*) {}
bool TZQBVirtualTableManager::CreateIndex(int32_t, bool) { return false; }
void TZQBVirtualTableManager::BeginAlterIndex(int32_t) {}
bool TZQBVirtualTableManager::EndAlterIndex(int32_t, bool) { return false; }
void TZQBVirtualTableManager::CancelAlterIndex(int32_t) {}
bool TZQBVirtualTableManager::DropIndex(int32_t, bool) { return false; }
bool TZQBVirtualTableManager::Empty(bool) { return true; }
void TZQBVirtualTableManager::ReadBlobStream(int32_t, int32_t, TZQBMemoryStream*, bool) {}
void TZQBVirtualTableManager::WriteBlobStream(int32_t, int32_t&, TZQBMemoryStream*, int32_t,
                                              int32_t&) {}
void TZQBVirtualTableManager::ReadPublishedUpdatesStream(int32_t&, TZQBMemoryStream*, bool) {}
void TZQBVirtualTableManager::WritePublishedUpdatesStream(TZQBMemoryStream*, int32_t) {}

// ---- Row operations with triggers --------------------------------------------------

void TZQBVirtualTableManager::CheckReadOnly(const std::u16string& Operation) {
  // System objects pass even when marked read-only. The callers make this test before the
  // privilege test, so on a read-only table a user without the privilege gets the read-only error.
  if (FVirtualTable->ReadOnly() && !FVirtualTable->SystemObject()) RaiseReadOnlyError(Operation);
}

template <typename TWrite>
bool TZQBVirtualTableManager::RunRowOperation(TZQBTableOperation Operation,
                                              TZQBRowValues* OldRowValues,
                                              TZQBRowValues* NewRowValues, TWrite&& Write) {
  // True once the physical write has gone through. The value is kept across the early returns, so
  // a caller can tell an abort before the write (false) from one after it (true).
  bool result = false;
  bool retry = true;
  // A row change whose triggers write is a statement of its own unless the
  // statement that changes this table covers it: a failed try leaves
  // nothing of the row nor of what its triggers wrote, before an ERROR
  // trigger takes the failure over.
  const bool errorTriggers = HasTriggers(ZQBTriggerError, Operation);
  TZQBStatementSavepoints* savepoints =
      (errorTriggers || HasTriggers(ZQBTriggerBefore, Operation) ||
       HasTriggers(ZQBTriggerAfter, Operation))
          ? FOwner->StatementSavepoints()
          : nullptr;
  // Under a covering statement the failure travels up and that statement takes everything back.
  // With ERROR triggers the failure may end here, so the row needs a savepoint of its own even
  // then.
  if (savepoints != nullptr && !errorTriggers && savepoints->Covers(this)) savepoints = nullptr;
  while (retry) {
    retry = false;
    bool abort = false;
    // Taken anew for each try, because a retry follows a rollback of the one before. 0 stands for
    // no savepoint, so testing attempt also guards the savepoints pointer, which is nullptr in
    // that case.
    const uint64_t attempt = savepoints != nullptr ? savepoints->Begin() : 0;
    try {
      try {
        if (HasTriggers(ZQBTriggerBefore, Operation)) {
          ExecuteBeforeTriggers(OldRowValues, NewRowValues, Operation, Operation, abort);
          if (abort) {
            // An abort is not a failure: the savepoint is released and not rolled back, so what
            // the triggers wrote so far stays, while the row itself is not written.
            if (attempt != 0) savepoints->Release(attempt);
            return result;
          }
        }
        // BEFORE triggers got the same NewRowValues object the write uses, so the values they set
        // are the ones stored.
        Write();
        result = true;
        if (HasTriggers(ZQBTriggerAfter, Operation)) {
          ExecuteAfterTriggers(OldRowValues, NewRowValues, Operation, Operation, abort);
          if (abort) {
            // Here the row is already written and stays written; the abort only skips the
            // remaining AFTER triggers, and the result is true.
            if (attempt != 0) savepoints->Release(attempt);
            return result;
          }
        }
      } catch (...) {
        // A failure to put the tables back travels on instead.
        if (attempt != 0) savepoints->Rollback(attempt);
        // Goes to the handler just below, by which time the tables are back as they were before
        // the try, so ERROR triggers do not see a half-done row.
        throw;
      }
      if (attempt != 0) savepoints->Release(attempt);
    } catch (const EZQBException& E) {
      // Other exception types do not reach this handler, so they leave after the rollback without
      // running ERROR triggers.
      if (!errorTriggers) throw;
      // The try was taken back.
      if (attempt != 0) result = false;
      // An ERROR trigger whose body ran takes the failure over.
      if (!ExecuteErrorTriggers(E, OldRowValues, NewRowValues, Operation, Operation, retry, abort))
        throw;
      // With neither abort nor retry the loop ends, as retry is false again, and the caller gets
      // the result without an exception. Example: a write fails, an ERROR trigger runs its body
      // and asks for nothing, and Insert returns false.
      if (abort) return result;
    }
  }
  return result;
}

bool TZQBVirtualTableManager::Insert(TZQBRowValues* NewRowValues, int32_t& NewRowNumber,
                                     int32_t& NewRowVersion, int32_t& NewRowUpdateCounter,
                                     bool KeepExistingValues) {
  // An insert needs no row lock and no trigger state, since there is no stored row yet; its
  // triggers get nullptr for the old values.
  CheckReadOnly(u"INSERT");
  CheckPrivilege(1, u"INSERT");
  return RunRowOperation(toInsertRow, nullptr, NewRowValues, [&] {
    InsertTableRow(NewRowValues, NewRowNumber, NewRowVersion, NewRowUpdateCounter,
                   KeepExistingValues);
  });
}

namespace {
// Pops the trigger state and releases the row lock of an update or delete,
// whatever happens; a release that fails raises only when nothing else did.
// (Only a held lock asks whether an exception is on its way.)
class TRowOperationScope {
 public:
  // The count of exceptions in flight is the baseline for the destructor. Comparing with it, and
  // not with 0, keeps the answer right when the row operation itself runs in cleanup code during
  // another exception.
  TRowOperationScope(TZQBVirtualTableManager* Manager, int32_t RowNumber, bool Locked)
      : FManager(Manager),
        FRowNumber(RowNumber),
        FLocked(Locked),
        FExceptions(Locked ? std::uncaught_exceptions() : 0) {}
  // Destructors are noexcept by default, and a failed Unlock would then end the program;
  // noexcept(false) lets it reach the caller. Example: constructed with a count of 1 and left
  // normally, the count is still 1, so Unlock may raise; left by a new exception it is 2, and a
  // failed Unlock is swallowed.
  ~TRowOperationScope() noexcept(false) {
    // Popped only if this operation's push succeeded; otherwise the pop would remove the state of
    // an outer operation on the same table.
    if (FPushed) FManager->PopTriggerState();
    if (!FLocked) return;
    if (std::uncaught_exceptions() > FExceptions) {
      try {
        FManager->Unlock(FRowNumber);
      } catch (...) {
      }
    } else {
      FManager->Unlock(FRowNumber);
    }
  }
  TRowOperationScope(const TRowOperationScope&) = delete;
  TRowOperationScope& operator=(const TRowOperationScope&) = delete;
  // To be called right after PushTriggerState returns, with nothing that can throw in between.
  void Pushed() { FPushed = true; }

 private:
  TZQBVirtualTableManager* FManager;
  int32_t FRowNumber;
  bool FLocked;
  int FExceptions;
  bool FPushed = false;
};
}  // namespace

bool TZQBVirtualTableManager::Update(TZQBBaseObject* ExistingRowOwner,
                                     TZQBRowValues* ExistingRowValues, int32_t ExistingRowNumber,
                                     int32_t ExistingRowVersion,
                                     int32_t& ExistingRowUpdateCounter) {
  CheckReadOnly(u"UPDATE");
  CheckPrivilege(2, u"UPDATE");
  // A row without changes ends here: no lock is taken, no trigger fires, and the caller gets
  // false.
  if (!ExistingRowValues->Modified()) return false;
  // The first value of a row is its row ID; it lets the refresh check that the row number still
  // holds the row the caller read.
  const int32_t rowID = ExistingRowValues->Items(0)->GetInteger();
  bool locked = false;
  // Only the optimistic protocol takes the lock at this point. Under another protocol the row is
  // refreshed without locking, locked stays false, and the scope below leaves the row's lock state
  // alone.
  if (FOwner->RowLockProtocol() == rpOptimistic)
    locked = LockAndRefresh(ExistingRowOwner, ExistingRowNumber, ExistingRowVersion,
                            ExistingRowUpdateCounter, rowID, false, false, true);
  else
    Refresh(ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter, rowID, false, false);
  // Declared before the trigger state is pushed, so a failure to read the old row still releases
  // the lock.
  TRowOperationScope scope(this, ExistingRowNumber, locked);
  PushTriggerState(ExistingRowNumber);
  scope.Pushed();
  // Stays nullptr for a table without triggers, since no state is pushed for it. The image belongs
  // to the state, so it is valid only until the scope pops it.
  TZQBRowValues* old = FTriggerState != nullptr ? FTriggerState->OldRowValues() : nullptr;
  return RunRowOperation(toUpdateRow, old, ExistingRowValues, [&] {
    UpdateTableRow(ExistingRowValues, ExistingRowNumber, ExistingRowVersion,
                   ExistingRowUpdateCounter);
  });
}

bool TZQBVirtualTableManager::Delete(TZQBBaseObject* ExistingRowOwner,
                                     TZQBRowValues* ExistingRowValues, int32_t ExistingRowNumber,
                                     int32_t ExistingRowVersion,
                                     int32_t& ExistingRowUpdateCounter) {
  CheckReadOnly(u"DELETE");
  CheckPrivilege(3, u"DELETE");
  // Unlike Update, there is no test for changed values and no choice by protocol: each delete goes
  // through LockAndRefresh.
  const int32_t rowID = ExistingRowValues->Items(0)->GetInteger();
  // A delete always checks that the row was not modified since it was read.
  const bool locked = LockAndRefresh(ExistingRowOwner, ExistingRowNumber, ExistingRowVersion,
                                     ExistingRowUpdateCounter, rowID, false, true, true);
  TRowOperationScope scope(this, ExistingRowNumber, locked);
  PushTriggerState(ExistingRowNumber);
  scope.Pushed();
  TZQBRowValues* old = FTriggerState != nullptr ? FTriggerState->OldRowValues() : nullptr;
  // A delete has no new values, so its triggers get nullptr for them and work from the old image
  // alone.
  return RunRowOperation(toDeleteRow, old, nullptr, [&] {
    DeleteTableRow(ExistingRowValues, ExistingRowNumber, ExistingRowVersion,
                   ExistingRowUpdateCounter);
  });
}

// ---- Trigger machinery -------------------------------------------------------------

void TZQBVirtualTableManager::CreateTriggerStates() {
  if (FTriggerStates == nullptr) FTriggerStates = std::make_unique<TZQBObjectStack>();
}

void TZQBVirtualTableManager::FreeTriggerStates() {
  // The current state is not on the stack, so it is deleted apart. The stack's bottom entry is the
  // nullptr pushed by the outermost operation, which delete accepts.
  delete FTriggerState;
  FTriggerState = nullptr;
  if (FTriggerStates == nullptr) return;
  while (FTriggerStates->Count() > 0) delete static_cast<TZQBTriggerState*>(FTriggerStates->Pop());
  FTriggerStates.reset();
}

// States nest because a trigger may change its own table. An update of row 10 makes state A
// current; its trigger updates row 11, so A goes on the stack and B becomes current; popping
// deletes B and brings A back, and the last pop brings back nullptr.
void TZQBVirtualTableManager::PushTriggerState(int32_t ExistingRowNumber) {
  if (FVirtualTable->Triggers()->Count() == 0) return;
  CreateTriggerStates();
  // The new state is finished before the stack is touched. If reading the row fails, the
  // unique_ptr frees the state, and the current state and the stack are as before.
  auto state = std::make_unique<TZQBTriggerState>(this);
  state->Initialize(ExistingRowNumber);
  FTriggerStates->Push(FTriggerState);
  FTriggerState = state.release();
}

void TZQBVirtualTableManager::PopTriggerState() {
  // The same test on the trigger count as in PushTriggerState, which pushed nothing for a table
  // without triggers; the two must stay in step.
  if (FVirtualTable->Triggers()->Count() == 0 || FTriggerStates == nullptr) return;
  delete FTriggerState;
  FTriggerState = static_cast<TZQBTriggerState*>(FTriggerStates->Pop());
}

TZQBUser* TZQBVirtualTableManager::TriggerUser() {
  // Trigger bodies run with the rights of the table's owner, so that whoever
  // may create a trigger cannot reach more than the owner can; system
  // objects and objects without an owner keep the System user.
  if (!FVirtualTable->SystemObject() &&
      (!FVirtualTable->OwnerName().empty() || FVirtualTable->OwnerID() != 0))
    if (TZQBUser* owner = FVirtualTable->GetOwner()) return owner;
  return FOwner->SystemUser();
}

void TZQBVirtualTableManager::GetEventTriggers(int32_t ActionTime, TZQBTableOperation Operation,
                                               std::vector<TZQBTrigger*>& List) {
  // Cleared first, so the early returns below leave an empty list and not the caller's old
  // entries.
  List.clear();
  TZQBTriggers* triggers = FVirtualTable->Triggers();
  if (triggers->Count() == 0) return;
  TZQBReferencedTriggers* list = nullptr;
  switch (Operation) {
    case toInsertRow:
      // In all four cases an action time that is neither BEFORE nor AFTER selects the ERROR list.
      list = ActionTime == ZQBTriggerBefore  ? triggers->GetBeforeInsertTriggers()
             : ActionTime == ZQBTriggerAfter ? triggers->GetAfterInsertTriggers()
                                             : triggers->GetErrorInsertTriggers();
      break;
    case toUpdateRow:
      list = ActionTime == ZQBTriggerBefore  ? triggers->GetBeforeUpdateTriggers()
             : ActionTime == ZQBTriggerAfter ? triggers->GetAfterUpdateTriggers()
                                             : triggers->GetErrorUpdateTriggers();
      break;
    case toDeleteRow:
      list = ActionTime == ZQBTriggerBefore  ? triggers->GetBeforeDeleteTriggers()
             : ActionTime == ZQBTriggerAfter ? triggers->GetAfterDeleteTriggers()
                                             : triggers->GetErrorDeleteTriggers();
      break;
    case toLoadRow:
      list = ActionTime == ZQBTriggerBefore  ? triggers->GetBeforeLoadTriggers()
             : ActionTime == ZQBTriggerAfter ? triggers->GetAfterLoadTriggers()
                                             : triggers->GetErrorLoadTriggers();
      break;
    default:
      // Other operations have no row triggers; the list stays empty.
      return;
  }
  for (int32_t i = 0; list != nullptr && i < list->Count(); ++i)
    List.push_back(list->GetTrigger(i));
}

bool TZQBVirtualTableManager::HasTriggers(int32_t ActionTime, TZQBTableOperation Operation) {
  // Spares tables without triggers the vector and the lookup, which matters as this runs several
  // times for each row. Whether a trigger is enabled is not tested here but in ExecuteTrigger.
  if (FVirtualTable->Triggers()->Count() == 0) return false;
  std::vector<TZQBTrigger*> list;
  GetEventTriggers(ActionTime, Operation, list);
  return !list.empty();
}

bool TZQBVirtualTableManager::ExecuteTrigger(TZQBTrigger* Trigger, TZQBTableOperation Operation,
                                             TZQBRowValues* OldRowValues,
                                             TZQBRowValues* NewRowValues,
                                             const EZQBException* CurrentException, bool& Retry,
                                             bool& Abort) {
  // Returns true only when the body ran to its end; a disabled trigger, an unlisted column or a
  // false condition gives false. Retry and Abort are cleared on entry, so a caller looping over
  // triggers must look at them after each call.
  Retry = false;
  Abort = false;
  if (!Trigger->Enabled()) return false;
  TZQBTriggerColumns* listed = Trigger->TriggerColumns();
  // An UPDATE OF trigger fires if at least one listed column was assigned and its value differs
  // from the stored one. Setting Price from 5 to 5 marks it modified but compares equal, so the
  // trigger is passed over; from 5 to 7 it fires. An empty column list means that no column test
  // is made.
  if (Operation == toUpdateRow && listed->Count() > 0) {
    const int32_t actionTime = Trigger->ActionTime();
    if (actionTime == ZQBTriggerError) return false;
    bool passes = false;
    for (int32_t i = 0; !passes && i < listed->Count(); ++i) {
      TZQBColumn* column = static_cast<TZQBTriggerColumn*>(listed->Object(i))->GetColumn();
      if (column == nullptr || NewRowValues == nullptr) continue;
      const int32_t position = column->Position();
      if (position < 0 || position >= NewRowValues->Count()) continue;
      TZQBRowValue* value = NewRowValues->RowValue(position);
      // AFTER triggers run once the row is written, so they ask for the flag of the last
      // modification; BEFORE triggers ask for the pending one.
      const bool modified =
          actionTime == ZQBTriggerAfter ? value->LastModified() : value->Modified();
      if (!modified) continue;
      // With no stored value to compare with, being modified is enough.
      if (OldRowValues == nullptr || position >= OldRowValues->Count()) {
        passes = true;
        continue;
      }
      // Compared under the column's collation, so texts the collation treats as equal do not count
      // as a change.
      passes = value->Compare(OldRowValues->Items(position), 0, false, column->Collation()) != 0;
    }
    if (!passes) return false;
  }

  // Each run gets a copy of the template, so a trigger that fires further triggers on this table
  // does not disturb FContext.
  TZQBEvaluatorContext context = FContext;
  // Only base tables know whether updates are being loaded; for a view the cast gives nullptr and
  // the template's value stays.
  if (auto* table = dynamic_cast<TZQBBaseTable*>(FVirtualTable))
    context.LoadingUpdates = table->LoadingUpdates();
  context.OperationType = Operation;
  context.CurException = CurrentException;
  context.RetryAfterException = false;
  context.Aborted = false;
  bool ran = false;
  FOwner->PushContext(context);
  try {
    const bool hasCondition = !Trigger->ConditionExpr()->Expression().empty();
    if (!hasCondition || FOwner->EvaluateTriggerCondition(Trigger, OldRowValues, NewRowValues)) {
      FOwner->ExecuteTriggerBody(Trigger, OldRowValues, NewRowValues);
      ran = true;
    }
    // The flags are read from the owner's current context, which the body works on, and before
    // PopContext removes it.
    if (TZQBEvaluatorContext* current = FOwner->CurrentContext()) {
      Retry = current->RetryAfterException;
      Abort = current->Aborted;
    }
  } catch (const std::exception& E) {
    // Popped before logging, so the log call runs in the caller's context. A failure to log is
    // swallowed, since the trigger's own exception is the one to report.
    FOwner->PopContext();
    try {
      FOwner->LogException(E, ZQBExecuteTriggerFunctionCode);
    } catch (...) {
    }
    // The inner handler is finished by now, so this passes on the trigger's exception and not the
    // one from logging.
    throw;
  } catch (...) {
    // What is not a std::exception carries no message to log; only the context is put back.
    FOwner->PopContext();
    throw;
  }
  FOwner->PopContext();
  return ran;
}

void TZQBVirtualTableManager::ExecuteBeforeTriggers(TZQBRowValues* OldRowValues,
                                                    TZQBRowValues* NewRowValues,
                                                    TZQBTableOperation Operation,
                                                    TZQBTableOperation LoadOperation, bool& Abort) {
  // Operation selects the list, while LoadOperation is what the triggers are told during a load.
  // With toLoadRow and toUpdateRow the BEFORE LOAD triggers run, see an update, and have their
  // column lists tested. RunRowOperation passes the same operation twice, so there the two agree.
  Abort = false;
  std::vector<TZQBTrigger*> list;
  GetEventTriggers(ZQBTriggerBefore, Operation, list);
  // One switch to the trigger user covers the whole list; leaving the function by return or
  // exception switches back.
  TTriggerUserScope user(FOwner, TriggerUser());
  const TZQBTableOperation operation = Operation == toLoadRow ? LoadOperation : Operation;
  for (TZQBTrigger* trigger : list) {
    bool retry = false;
    ExecuteTrigger(trigger, operation, OldRowValues, NewRowValues, nullptr, retry, Abort);
    // The loop must stop at once: the next ExecuteTrigger would clear Abort and the request would
    // be lost.
    if (Abort) break;
  }
}

void TZQBVirtualTableManager::ExecuteAfterTriggers(TZQBRowValues* OldRowValues,
                                                   TZQBRowValues* NewRowValues,
                                                   TZQBTableOperation Operation,
                                                   TZQBTableOperation LoadOperation, bool& Abort) {
  Abort = false;
  std::vector<TZQBTrigger*> list;
  GetEventTriggers(ZQBTriggerAfter, Operation, list);
  TTriggerUserScope user(FOwner, TriggerUser());
  const TZQBTableOperation operation = Operation == toLoadRow ? LoadOperation : Operation;
  for (TZQBTrigger* trigger : list) {
    // Retry has a meaning only for ERROR triggers, so the answer is dropped here.
    bool retry = false;
    ExecuteTrigger(trigger, operation, OldRowValues, NewRowValues, nullptr, retry, Abort);
    if (Abort) break;
  }
}

bool TZQBVirtualTableManager::ExecuteErrorTriggers(
    const EZQBException& CurrentException, TZQBRowValues* OldRowValues, TZQBRowValues* NewRowValues,
    TZQBTableOperation Operation, TZQBTableOperation LoadOperation, bool& Retry, bool& Abort) {
  // The return value decides the fate of CurrentException: true means that at least one body ran
  // and the failure is taken over, false makes RunRowOperation throw it again. CurrentException
  // must outlive the call, as the contexts point to it.
  Retry = false;
  Abort = false;
  std::vector<TZQBTrigger*> list;
  GetEventTriggers(ZQBTriggerError, Operation, list);
  TTriggerUserScope user(FOwner, TriggerUser());
  const TZQBTableOperation operation = Operation == toLoadRow ? LoadOperation : Operation;
  bool ran = false;
  for (TZQBTrigger* trigger : list) {
    // The call stands left of || on purpose: with ran first, a true value would skip the call, and
    // the triggers after the first would not run.
    ran = ExecuteTrigger(trigger, operation, OldRowValues, NewRowValues, &CurrentException, Retry,
                         Abort) ||
          ran;
    // The first trigger to ask for a retry or an abort settles the matter; later ones would
    // overwrite both flags.
    if (Retry || Abort) break;
  }
  return ran;
}
