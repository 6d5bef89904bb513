// Local cursor: reading the current row, row changes through the table
// manager, row locks under the session's protocol, BLOBs and computed
// columns. See zqblocalcursor.h and README.md, Rows and row locks.
#include <cstring>
#include <stdexcept>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "engine/sql/zqbeval.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvalue.h"

namespace {

// The integer of a row's value 0, its row ID (0 without values).
int32_t RowIDOf(TZQBCursorRow* Row) {
  TZQBCursorRowValues* values = Row->Values();
  if (values->Count() == 0) return 0;
  TZQBValue* id = values->Items(0);
  if (id->GetNull()) return 0;
  // The row ID column is an integer: read as it is held, without the
  // conversion another type would take.
  return id->DataType() == ZQB_DT_INTEGER ? id->GetInteger() : id->AsInteger();
}

}  // namespace

// ---- Reading ----------------------------------------------------------------------------------

void TZQBLocalCursor::SetNavigatorRow(int32_t Number, uint8_t Status, int32_t Version,
                                      int32_t UpdateCounter, TZQBRowValues* Values) {
  TZQBRowsetRow* row = FRowsetNavigator->Row();
  row->SetNumber(Number);
  row->SetStatus(Status);
  row->SetVersion(Version);
  row->SetUpdateCounter(UpdateCounter);
  if (Values != nullptr) FRowsetNavigator->RowValues()->Assign(Values);
}

void TZQBLocalCursor::ReadCurrentRow(TZQBCursorRow* Row) {
  CheckOpen();
  if (GetRowNumber() != 0 && FRowsetNavigator->GetRowNumber() != 0) {
    const TZQBRowsetRow* source = FRowsetNavigator->RowHeader();
    Row->SetNumber(source->Number());
    Row->SetStatus(source->Status());
    Row->SetVersion(source->Version());
    Row->SetUpdateCounter(source->UpdateCounter());
    Row->SetInternalCounter(source->InternalCounter());
    // A row a walk's step left in the run read past the cache goes to the
    // caller from there: the navigator's copy is made only when looked at.
    if (!FRowsetNavigator->HandRunRow(Row->Values()))
      Row->Values()->Assign(FRowsetNavigator->RowValues());
  } else {
    Row->Values()->Clear();
    Row->SetNumber(0);
    Row->SetStatus(0);
    Row->SetVersion(0);
    Row->SetUpdateCounter(0);
    Row->SetInternalCounter(0);
  }
  PrepareFilterRow(Row);
}

bool TZQBLocalCursor::SaveCurrentRowBytes(TZQBMemoryStream& Stream) {
  // ReadCurrentRow's row taken as its Assign and Save would copy it: the
  // header fields, then the buffer past its header as it lies.
  if (OnFilterRow() || GetRowNumber() == 0 || FRowsetNavigator->GetRowNumber() == 0) return false;
  TZQBRowValues* values = FRowsetNavigator->RowValues();
  TZQBMemoryStream* buffer = values != nullptr ? values->BufferStream() : nullptr;
  const int32_t size = Columns()->RowsetRowSize();
  if (buffer == nullptr || buffer->Memory() == nullptr || buffer->Size() < size ||
      size < ZQB_ROW_HEADER_SIZE)
    return false;
  TZQBRowsetRow* source = FRowsetNavigator->Row();
  Stream.WriteInteger(source->Number());
  Stream.WriteByte(source->Status());
  Stream.WriteInteger(source->Version());
  Stream.WriteInteger(source->UpdateCounter());
  Stream.WriteInteger(source->InternalCounter());
  const int32_t bytes = size - ZQB_ROW_HEADER_SIZE;
  if (bytes > 0)
    std::memcpy(Stream.WriteSpace(bytes), buffer->Memory() + ZQB_ROW_HEADER_SIZE, size_t(bytes));
  return true;
}

void TZQBLocalCursor::PrepareFilterRow(TZQBCursorRow* /*Row*/) {
  // The rows of a live query result and their result-only generated columns
  // are completed here once query results exist; a table's own generated
  // columns are stored with the row.
}

void TZQBLocalCursor::GetCurrentRow(TZQBCursorRow* CurrentRow, bool LockIt) {
  RunFrame(ZQBFuncGetCurrentRow, [&] {
    if (LockIt) {
      // The edit starts from the caller's image only when it is the current
      // row's; a row the caller has not read yet, or one read before the
      // cursor moved away from it, is the current row read now.
      if (CurrentRow->Number() == 0 || CurrentRow->Number() != FRowsetNavigator->GetRowNumber())
        ReadCurrentRow(CurrentRow);
      if (FTableManager->Owner()->RowLockProtocol() == rpPessimistic)
        AcquireRowLock(CurrentRow, false);
      else
        RefreshRow(CurrentRow, true, false);
      if (SyncUpdateCounter(false)) ResyncNavigator();
      ReadCurrentLockedRow(CurrentRow);
    } else {
      ReadCurrentRow(CurrentRow);
    }
  });
  if (LockIt)
    UpdateBOFEOF();
  else
    FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBLocalCursor::ReadCurrentLockedRow(TZQBCursorRow* Row) {
  const int32_t locked = Row->Number();
  ReadCurrentRow(Row);
  FTableManager->CheckLockVisibility(locked, Row->Number());
}

void TZQBLocalCursor::RefreshRow(TZQBCursorRow* RowToRefresh, bool SkipRowModifiedCheck,
                                 bool ForceRowModifiedCheck) {
  FTableManager->Refresh(RowToRefresh->Number(), RowToRefresh->Version(),
                         RowToRefresh->UpdateCounter(), RowIDOf(RowToRefresh),
                         SkipRowModifiedCheck, ForceRowModifiedCheck);
}

// ---- Row locks ------------------------------------------------------------------------------

void TZQBLocalCursor::AcquireRowLock(TZQBCursorRow* Row, bool Explicit) {
  if (FRowLocks->Find(Row->Number())) return;
  FTableManager->LockAndRefresh(this, Row->Number(), Row->Version(), Row->UpdateCounter(),
                                RowIDOf(Row), false, false, !Explicit);
  if (Explicit) FRowLocks->Add(this, Row->Number(), false);
}

void TZQBLocalCursor::ReleaseRowLock(TZQBCursorRow* Row, bool Explicit) {
  const bool held = FRowLocks->Find(Row->Number());
  if (Explicit) {
    if (!held) return;
    FTableManager->Unlock(Row->Number());
    FRowLocks->Remove(Row->Number());
  } else if (!held) {
    FTableManager->Unlock(Row->Number());
  }
}

void TZQBLocalCursor::LockRow(TZQBCursorRow* RowToLock, int32_t /*RetryCount*/,
                              int32_t /*WaitTime*/) {
  RunFrame(ZQBFuncLockRow, [&] { AcquireRowLock(RowToLock, true); });
}

void TZQBLocalCursor::UnlockRow(TZQBCursorRow* RowToUnlock) {
  RunFrame(ZQBFuncUnlockRow, [&] { ReleaseRowLock(RowToUnlock, true); });
}

void TZQBLocalCursor::UnlockAllRows() {
  // A closed cursor's locks went with its Reset: nothing is left to give up.
  if (Closed()) return;
  RunFrame(ZQBFuncUnlockAllRows, [&] {
    int32_t number = 0;
    // A cursor that took no lock (the count is kept) walks no bitmap.
    while (FRowLocks->Count() > 0 && FRowLocks->FindNext(number)) {
      struct TForget {
        TZQBRowLocks* Locks;
        int32_t Number;
        ~TForget() { Locks->Remove(Number); }
      } forget{FRowLocks.get(), number};
      FTableManager->Unlock(number);
    }
    FTableManager->UnlockAll(this);
  });
}

// ---- Row changes ----------------------------------------------------------------------------

void TZQBLocalCursor::InitializeRow(TZQBCursorRow* NewRow) {
  RunFrame(ZQBFuncInitializeRow, [&] {
    TZQBCursor::InitializeRow(NewRow);
    NewRow->SetNumber(0);
    NewRow->SetStatus(0);
    NewRow->SetVersion(0);
    NewRow->SetUpdateCounter(0);
    NewRow->SetInternalCounter(0);
    FTableManager->AssignDefaultValues(NewRow->Values());
  });
}

void TZQBLocalCursor::CheckConstraint(TZQBRowValues* RowValues) {
  if (FConstrained && !RowMatchesFilters(RowValues)) RaiseConstraintError();
}

bool TZQBLocalCursor::Insert(TZQBCursorRow* NewRow) {
  bool result = false;
  RunFrame(ZQBFuncInsertRow, [&] {
    CheckReadOnly();
    CheckConstraint(NewRow->Values());
    int32_t number = 0;
    int32_t version = 0;
    int32_t counter = 0;
    result = FTableManager->Insert(NewRow->Values(), number, version, counter, false);
    if (!result) return;
    // The cursor's own change is not a change by others.
    FUpdateCounter = FTableManager->UpdateCounter();
    SetNavigatorRow(number, 0, version, counter, NewRow->Values());
    NewRow->SetNumber(number);
    NewRow->SetStatus(0);
    NewRow->SetVersion(version);
    NewRow->SetUpdateCounter(counter);
    UpdateFiltersForRow(number, 0, NewRow->Values());
    // The navigator's copy is the row just stored: taking it from the file
    // again changes nothing while the cursor follows the row order.
    if (GetActiveIndex() >= 0 || !FRowsetNavigator->SettleOnCachedRow()) ResyncNavigator();
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
  return result;
}

void TZQBLocalCursor::SettleOnChangedRow(bool NavigatorOnRow) {
  // The navigator's copy was just given the row as stored (its status,
  // version and update counter): while the row file's cached row still
  // shows those, the copy is the stored row and the row need not be taken
  // from the file again. A change made meanwhile by a trigger moves the
  // cached row's counter, and the row is taken again.
  if (!NavigatorOnRow || GetActiveIndex() >= 0 || !FRowsetNavigator->SettleOnCachedRow())
    ResyncNavigator();
}

bool TZQBLocalCursor::Update(TZQBCursorRow* ExistingRow) {
  bool result = false;
  RunFrame(ZQBFuncUpdateRow, [&] {
    CheckReadOnly();
    CheckConstraint(ExistingRow->Values());
    int32_t counter = ExistingRow->UpdateCounter();
    result = FTableManager->Update(this, ExistingRow->Values(), ExistingRow->Number(),
                                   ExistingRow->Version(), counter);
    if (FTableManager->Owner()->RowLockProtocol() == rpPessimistic)
      ReleaseRowLock(ExistingRow, false);
    if (!result) return;
    FUpdateCounter = FTableManager->UpdateCounter();
    const bool onRow = FRowsetNavigator->GetRowNumber() == ExistingRow->Number();
    if (onRow) {
      TZQBRowsetRow* row = FRowsetNavigator->Row();
      SetNavigatorRow(row->Number(), row->Status(), row->Version(), counter,
                      ExistingRow->Values());
    }
    ExistingRow->SetUpdateCounter(counter);
    UpdateFiltersForRow(ExistingRow->Number(), ExistingRow->Status(), ExistingRow->Values());
    SettleOnChangedRow(onRow);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
  return result;
}

bool TZQBLocalCursor::Delete(TZQBCursorRow* ExistingRow) {
  bool result = false;
  RunFrame(ZQBFuncDeleteRow, [&] {
    CheckReadOnly();
    int32_t counter = ExistingRow->UpdateCounter();
    result = FTableManager->Delete(this, ExistingRow->Values(), ExistingRow->Number(),
                                   ExistingRow->Version(), counter);
    ReleaseRowLock(ExistingRow, true);
    if (!result) return;
    FUpdateCounter = FTableManager->UpdateCounter();
    const bool onRow = FRowsetNavigator->GetRowNumber() == ExistingRow->Number();
    if (onRow) {
      TZQBRowsetRow* row = FRowsetNavigator->Row();
      SetNavigatorRow(row->Number(), ZQBRowStatusDeleted, row->Version(), counter,
                      ExistingRow->Values());
    }
    ExistingRow->SetStatus(ZQBRowStatusDeleted);
    ExistingRow->SetUpdateCounter(counter);
    UpdateFiltersForRow(ExistingRow->Number(), ZQBRowStatusDeleted, ExistingRow->Values());
    SettleOnChangedRow(onRow);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
  return result;
}

void TZQBLocalCursor::Cancel(TZQBCursorRow* ExistingRow) {
  RunFrame(ZQBFuncCancelRow, [&] {
    if (FTableManager->Owner()->RowLockProtocol() == rpPessimistic)
      ReleaseRowLock(ExistingRow, false);
    ExistingRow->Values()->SetModified(false);
  });
}

void TZQBLocalCursor::Flush() {
  RunFrame(ZQBFuncFlushCursor, [&] { FTableManager->Flush(); });
}

// ---- BLOBs and expressions ------------------------------------------------------------------

void TZQBLocalCursor::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber,
                                     TZQBMemoryStream* BlobStream, bool Decompress) {
  RunFrame(ZQBFuncReadBlob, [&] {
    FTableManager->ReadBlobStream(RowVersion, BlockNumber, BlobStream, Decompress);
  });
}

void TZQBLocalCursor::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber,
                                      TZQBMemoryStream* BlobStream, int32_t BlobCompression,
                                      int32_t& CompressedSize) {
  RunFrame(ZQBFuncWriteBlob, [&] {
    FTableManager->WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression,
                                   CompressedSize);
  });
}

void TZQBLocalCursor::EvaluateExpr(TZQBExprToken* ExprTokens, TZQBRowValues* RowValues,
                                   TZQBValue* ResultValue) {
  if (ExprTokens == nullptr) return;
  TZQBTableManagerOwner* owner = FTableManager->Owner();
  TZQBEvaluatorContext context = FTableManager->Context();
  context.CurrentRowValues = RowValues;
  owner->PushContext(context);
  struct TPop {
    TZQBTableManagerOwner* Owner;
    ~TPop() { Owner->PopContext(); }
  } pop{owner};
  owner->Evaluator().Evaluate(ExprTokens);
  if (ResultValue != nullptr) ResultValue->Assign(ExprTokens->Value.get());
}
