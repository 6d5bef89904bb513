// Table manager: physical insert, update, delete and empty. These are the
// only places where a row of a base table reaches its files; the virtual
// table manager calls them between the BEFORE and AFTER triggers. Each runs
// its steps in a fixed order inside one bracket (RunPhysicalWrite):
//
//   insert: transaction lock, start writes, row version, row ID, identity,
//           generated, defaults, constraints, change record, row file,
//           index 0 .. n-1, write lock, write, transaction row lock, release
//   update: transaction lock, start writes, generated, constraints, change
//           record, index i (each index whose key or words changed), row file,
//           write lock, write, release
//   delete: transaction lock, start writes, constraints, change record,
//           index 0 .. n-1, row file, write lock, write, release
//
// (a change record only for a published table: an insert with
// KeepExistingValues and an update that changes no value write none).
// The names are those the write-step hook receives. Update and delete read
// the old row from the rowset navigator, which stands on the row, so the
// indexes are changed before the row file.
//
// The bracket ends, also after a failure, by releasing the write lock (when
// taken here), the constraint row locks and the transaction lock. Outside a
// transaction a failure after the files were put into writing first aborts
// the write of every present file (each rereads its header and drops its
// queued buffers), so a failed operation leaves the files as they were on
// disk and no part of it reaches the disk with a later write. Inside a
// transaction the transaction's rollback undoes it.
//
// Every completed operation ends with the write-back of the table's files
// (Write), also when the table is exclusively locked: a completed statement
// always reaches the operating system (inside a transaction or batch Write
// only moves the update counters on).
#include <exception>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbindexpage.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbrownav.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbrowlist.h"

namespace {

constexpr int32_t ZQBTextIndexType = 4;
constexpr std::u16string_view ZQBEmptyCheckStatusText = u"Checking constraints";
constexpr std::u16string_view ZQBEmptyCheckErrorText =
    u"The empty could not complete due to an error with the row %s (%s)";
constexpr std::u16string_view ZQBReferringRowsText =
    u"Foreign keys exist which refer to the primary or unique key %s in the %s %s";

// Runs each release, keeps the first failure and raises it after all ran
// (Swallow: none is raised, another failure is already on its way).
class TReleases {
 public:
  explicit TReleases(bool Swallow) : FSwallow(Swallow) {}
  template <typename TRelease>
  void Run(TRelease&& Release) {
    try {
      Release();
    } catch (...) {
      if (!FFailure) FFailure = std::current_exception();
    }
  }
  void Finish() {
    if (FFailure && !FSwallow) std::rethrow_exception(FFailure);
  }

 private:
  bool FSwallow;
  std::exception_ptr FFailure;
};

}  // namespace

// ---- The bracket of a physical write -------------------------------------------------

void TZQBTableManager::CallWriteStepHook(const char16_t* Step, int32_t IndexNumber) {
  std::u16string text(Step);
  if (IndexNumber >= 0) text += u" " + IntToString(IndexNumber);
  FWriteStepHook(text);
}

void TZQBTableManager::AbortFileWrites() {
  for (TZQBTableFileManager* file : PresentFiles()) {
    try {
      file->AbortWrite();
    } catch (...) {
      // The header could not be read again: the queued buffers still go, so
      // that nothing of the failed operation is written later.
      file->ClearCache(true);
    }
  }
}

template <typename TBody, typename TAfterWrite>
void TZQBTableManager::RunPhysicalWrite(TBody&& Body, TAfterWrite&& AfterWrite) {
  // One write of a run (BeginWriteRun): the run holds the transaction lock
  // and has checked the stored counts; the write lock is never taken under
  // the run's count (only the batch's own takes it, at the batch's end). The
  // steps are named as in the full bracket below.
  if (FWriteRun && FWriteDepth == 0 && InTransaction()) {
    WriteStep(u"transaction lock");
    JoinStatementSavepoint();
    try {
      WriteStep(u"start writes");
      ++FWriteDepth;
      try {
        Body();
      } catch (...) {
        --FWriteDepth;
        throw;
      }
      --FWriteDepth;
      WriteStep(u"write lock");
      WriteStep(u"write");
      Write(FOwner->FlushWrites());
      AfterWrite();
      WriteStep(u"release");
    } catch (...) {
      ZQBQuietly([&] { UnlockConstraintRows(); });
      throw;
    }
    UnlockConstraintRows();
    return;
  }
  // A write that a statement's savepoint could not take back waits in the
  // batch of the outermost statement instead.
  if (!InTransaction()) HoldStatementWrites();
  WriteStep(u"transaction lock");
  LockObject(ltTransaction);
  const bool outsideTransaction = !InTransaction();
  // Inside a transaction the statement's savepoint puts back what a failed
  // statement changed; it joins before the first buffer is touched.
  if (!outsideTransaction) {
    try {
      JoinStatementSavepoint();
    } catch (...) {
      ZQBQuietly([&] { UnlockObject(ltTransaction); });
      throw;
    }
  }
  bool writing = false;
  bool writeLocked = false;
  auto release = [&](bool Swallow) {
    TReleases releases(Swallow);
    if (writeLocked) releases.Run([&] { UnlockObject(ltWrite); });
    releases.Run([&] { UnlockConstraintRows(); });
    releases.Run([&] { UnlockObject(ltTransaction); });
    releases.Finish();
  };
  try {
    WriteStep(u"start writes");
    writing = true;
    StartFileWrites();
    CheckStoredCounts();
    ++FWriteDepth;
    try {
      Body();
    } catch (...) {
      --FWriteDepth;
      throw;
    }
    --FWriteDepth;
    WriteStep(u"write lock");
    writeLocked = LockObject(ltWrite);
    WriteStep(u"write");
    Write(FOwner->FlushWrites());
    AfterWrite();
    WriteStep(u"release");
  } catch (...) {
    if (writing && outsideTransaction) AbortFileWrites();
    release(true);
    throw;
  }
  release(false);
}

bool TZQBTableManager::BeginWriteRun() {
  if (FWriteRun || FWriteDepth != 0 || !InBatchUpdate() || FBatchNesting > 0 || !InTransaction() ||
      FOwner->InTransaction())
    return false;
  LockObject(ltTransaction);
  try {
    CheckStoredCounts();
  } catch (...) {
    ZQBQuietly([&] { UnlockObject(ltTransaction); });
    throw;
  }
  FWriteRun = true;
  FWriteRunPlain = !FOwner->IsConfigurationTable(FTable) && !FOwner->IsInformationTable(FTable);
  // The run's removals of keys one after the other keep each index's path
  // from one row to the next.
  for (const auto& navigator : FIndexNavigators)
    if (navigator) navigator->SetDeleteRun(true);
  return true;
}

void TZQBTableManager::EndWriteRun() {
  if (!FWriteRun) return;
  FWriteRun = false;
  // What the next write would have found: a failure fails the walk, whose
  // batch is then rolled back.
  try {
    for (const auto& navigator : FIndexNavigators)
      if (navigator) navigator->SetDeleteRun(false);
    CheckStoredCounts();
  } catch (...) {
    for (const auto& navigator : FIndexNavigators)
      if (navigator) navigator->AbortDeleteRun();
    ZQBQuietly([&] { UnlockObject(ltTransaction); });
    throw;
  }
  UnlockObject(ltTransaction);
}

void TZQBTableManager::AbortWriteRun() noexcept {
  if (!FWriteRun) return;
  FWriteRun = false;
  for (const auto& navigator : FIndexNavigators)
    if (navigator) navigator->AbortDeleteRun();
  ZQBQuietly([&] { UnlockObject(ltTransaction); });
}

int32_t TZQBTableManager::CheckedRowCount() {
  const int32_t count = FRowsetManager->CheckedRowCount();
  // The first index kept whole counts one entry per live row; keys that
  // wait for a bulk build, an index being built or marked for a rebuild,
  // and text indexes (words) tell nothing.
  if (FDeferIndexKeys || FIndexManager == nullptr) return count;
  TZQBIndexes* indexes = FTable->Indexes();
  const TZQBIndexHeaders& headers = FIndexManager->IndexHeaders();
  for (int32_t i = 0; i < indexes->Count() && size_t(i) < headers.size(); ++i) {
    if (i == FDeferredIndex || !IndexNavigator(i)) continue;
    TZQBIndexDefinition* index = GetIndex(i);
    if (index == nullptr || index->TextIndex() || index->RequiresRebuild()) continue;
    if (headers[size_t(i)].ExternalKeys != count)
      FRowsetManager->RaiseCorruptError(
          FormatMessageText(u"Invalid row count (%s) for the %s rows of the index %s",
                            {IntToString(count), IntToString(headers[size_t(i)].ExternalKeys),
                             index->Name()}));
    break;
  }
  return count;
}

void TZQBTableManager::CheckStoredCounts() {
  if (FRowsetManager != nullptr) CheckedRowCount();
  if (FIndexManager != nullptr && FIndexManager->FileStream() != nullptr)
    FIndexManager->CheckFreeListHead();
}

void TZQBTableManager::PositionRowsetNavigator(int32_t RowNumber) {
  if (FRowsetNavigator->GetRowNumber() != RowNumber && !GotoRowNumber(RowNumber))
    RaiseRowDeletedError();
}

// ---- Insert, update, delete ------------------------------------------------------------

void TZQBTableManager::InsertTableRow(TZQBRowValues* NewRowValues, int32_t& NewRowNumber,
                                      int32_t& NewRowVersion, int32_t& NewRowUpdateCounter,
                                      bool KeepExistingValues) {
  RunPhysicalWrite(
      [&] {
        try {
          InsertRowAndKeys(NewRowValues, NewRowNumber, NewRowVersion, NewRowUpdateCounter,
                           KeepExistingValues);
        } catch (...) {
          // A probe's path still taken for an insert that no longer follows.
          ReleaseProbedIndex();
          throw;
        }
      },
      [&] {
        if (InTransaction()) {
          WriteStep(u"transaction row lock");
          HoldTransactionRowLock(NewRowNumber);
        }
      });
}

void TZQBTableManager::ReleaseProbedIndex() {
  FProbedIndex = -1;
  FProbedKeyRows = nullptr;
  // Every unique key probes: a later probe took over FProbedIndex.
  for (const auto& navigator : FIndexNavigators)
    if (navigator) navigator->ReleaseProbe();
}

void TZQBTableManager::InsertRowAndKeys(TZQBRowValues* NewRowValues, int32_t& NewRowNumber,
                                        int32_t& NewRowVersion, int32_t& NewRowUpdateCounter,
                                        bool KeepExistingValues) {
  WriteStep(u"row version");
  NewRowVersion = FRowsetManager->GetLastVersion();
  if (!KeepExistingValues) {
    WriteStep(u"row ID");
    // The row ID straight into its slot of the row image where the copy
    // applies (it marks the value as the assignment does).
    const int32_t rowID = FRowsetManager->GetLastRowID();
    TZQBValue* idValue = NewRowValues->Items(0);
    if (typeid(*idValue) != typeid(TZQBStaticRowValue) ||
        !static_cast<TZQBStaticRowValue*>(idValue)->CopyInteger(rowID))
      idValue->SetAsInteger(rowID);
  }
  WriteStep(u"identity");
  AssignIdentityValues(NewRowValues);
  WriteStep(u"generated");
  AssignGeneratedValues(NewRowValues, true);
  WriteStep(u"defaults");
  AssignDefaultValues(NewRowValues);
  WriteStep(u"constraints");
  FProbedIndex = -1;
  CheckConstraints(NewRowValues, NewRowNumber, toInsertRow, false);
  if (!KeepExistingValues && Published()) {
    WriteStep(u"change record");
    LogPublishedUpdate(0, NewRowValues, 0);
  }
  WriteStep(u"row file");
  FRowsetNavigator->Insert(NewRowVersion, NewRowValues, NewRowNumber, NewRowUpdateCounter);
  TZQBIndexes* indexes = FTable->Indexes();
  for (int32_t i = 0; !FDeferIndexKeys && i < indexes->Count(); ++i) {
    if (i == FDeferredIndex) continue;
    WriteStep(u"index", i);
    if (indexes->GetIndex(i)->IndexType() == ZQBTextIndexType)
      InsertTextIndexKeys(NewRowValues, NewRowNumber, i);
    else if (i == FProbedIndex)
      InsertProbedIndexKey(NewRowValues, NewRowNumber, i);
    else
      InsertIndexKey(NewRowValues, NewRowNumber, i);
  }
  ReleaseProbedIndex();
  NewRowValues->SetModified(false);
}

void TZQBTableManager::UpdateTableRow(TZQBRowValues* ExistingRowValues, int32_t ExistingRowNumber,
                                      int32_t /*ExistingRowVersion*/,
                                      int32_t& ExistingRowUpdateCounter) {
  RunPhysicalWrite(
      [&] {
        PositionRowsetNavigator(ExistingRowNumber);
        WriteStep(u"generated");
        AssignGeneratedValues(ExistingRowValues, false);
        // From here to the row file's write, the row's values and the stored
        // row stay as they are: each key is compared once (IndexKeyChanged).
        // A write nested in this one keeps its own answers.
        struct TKeptKeyChanges {
          TKeyChanges& Changes;
          TKeyChanges Outer;
          bool Kept = true;
          TKeptKeyChanges(TKeyChanges& C, TZQBRowValues* Row) : Changes(C), Outer(C) {
            Changes = {Row, 0, 0};
          }
          ~TKeptKeyChanges() { End(); }
          void End() {
            if (Kept) Changes = Outer;
            Kept = false;
          }
          TKeptKeyChanges(const TKeptKeyChanges&) = delete;
          TKeptKeyChanges& operator=(const TKeptKeyChanges&) = delete;
        } keyChanges(FKeyChanges, ExistingRowValues);
        WriteStep(u"constraints");
        CheckConstraints(ExistingRowValues, ExistingRowNumber, toUpdateRow, false);
        if (Published() && RowValuesChanged(ExistingRowValues)) {
          WriteStep(u"change record");
          LogPublishedUpdate(ExistingRowNumber, ExistingRowValues, 1);
        }
        // The old values are the navigator's: every index before the row.
        TZQBIndexes* indexes = FTable->Indexes();
        for (int32_t i = 0; i < indexes->Count(); ++i) {
          if (i == FDeferredIndex) continue;
          TZQBIndex* index = indexes->GetIndex(i);
          if (index->IndexType() == ZQBTextIndexType) {
            TZQBColumn* column = index->IndexColumns()->GetIndexColumn(0)->GetSourceColumn();
            if (!ExistingRowValues->RowValue(column->Position())->Modified()) continue;
            WriteStep(u"index", i);
            UpdateTextIndexKeys(ExistingRowValues, ExistingRowNumber, i);
          } else {
            if (!IndexKeyChanged(ExistingRowValues, i)) continue;
            WriteStep(u"index", i);
            UpdateIndexKey(ExistingRowValues, ExistingRowNumber, i);
          }
        }
        keyChanges.End();
        WriteStep(u"row file");
        FRowsetNavigator->Update(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter);
        ExistingRowValues->SetModified(false);
      },
      [] {});
}

void TZQBTableManager::DeleteTableRow(TZQBRowValues* ExistingRowValues, int32_t ExistingRowNumber,
                                      int32_t /*ExistingRowVersion*/,
                                      int32_t& ExistingRowUpdateCounter) {
  RunPhysicalWrite(
      [&] {
        PositionRowsetNavigator(ExistingRowNumber);
        WriteStep(u"constraints");
        CheckConstraints(ExistingRowValues, ExistingRowNumber, toDeleteRow, false);
        if (Published()) {
          WriteStep(u"change record");
          LogPublishedUpdate(ExistingRowNumber, ExistingRowValues, 2);
        }
        TZQBIndexes* indexes = FTable->Indexes();
        for (int32_t i = 0; i < indexes->Count(); ++i) {
          if (i == FDeferredIndex) continue;
          WriteStep(u"index", i);
          if (indexes->GetIndex(i)->IndexType() == ZQBTextIndexType)
            DeleteTextIndexKeys(ExistingRowValues, ExistingRowNumber, i);
          else
            DeleteIndexKey(ExistingRowValues, ExistingRowNumber, i);
        }
        WriteStep(u"row file");
        FRowsetNavigator->Delete(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter);
        // A row deleted as it was read has no value marked: nothing to clear
        // (only an update's AFTER triggers ask what the last write marked,
        // and every update clears the marks of all values itself).
        if (ExistingRowValues->Modified()) ExistingRowValues->SetModified(false);
      },
      [] {});
}

void TZQBTableManager::HoldTransactionRowLock(int32_t RowNumber) {
  // What LockRow and then UnlockRow with KeepTransaction leave behind, without
  // the detour through the held locks: a transaction row lock (rows inserted
  // one after the other grow one range of the set, no record each, no
  // search). The new row reaches other sessions only when its buffers are
  // written back (the commit, which ends the locks, or the flush of a batch),
  // so the byte lock waits for LockPendingRows; a refused lock leaves nothing
  // to protect, so it is tried once then. A row this session holds already
  // (either set) is left as it is.
  if (ExclusivelyLocked() || FRowLocks->Find(RowNumber) ||
      !FTransactionRowLocks->AddIfFree(this, RowNumber, true))
    return;
  if (!FPendingRowLocks.empty()) {
    auto last = std::prev(FPendingRowLocks.end());
    if (last->second + 1 == RowNumber) {
      last->second = RowNumber;
      return;
    }
  }
  // A row number out of order (a reused one): joined with its neighbours.
  auto next = FPendingRowLocks.upper_bound(RowNumber);
  int32_t first = RowNumber;
  int32_t lastRow = RowNumber;
  if (next != FPendingRowLocks.begin()) {
    auto before = std::prev(next);
    if (before->second + 1 == RowNumber) {
      first = before->first;
      FPendingRowLocks.erase(before);
    }
  }
  if (next != FPendingRowLocks.end() && next->first == RowNumber + 1) {
    lastRow = next->second;
    FPendingRowLocks.erase(next);
  }
  FPendingRowLocks[first] = lastRow;
}

namespace {

// The run of Runs (first -> last row number) that holds RowNumber, or end.
std::map<int32_t, int32_t>::iterator RunOf(std::map<int32_t, int32_t>& Runs, int32_t RowNumber) {
  auto next = Runs.upper_bound(RowNumber);
  if (next == Runs.begin()) return Runs.end();
  auto run = std::prev(next);
  return run->second >= RowNumber ? run : Runs.end();
}

}  // namespace

bool TZQBTableManager::PendingRowLock(int32_t RowNumber) const {
  auto next = FPendingRowLocks.upper_bound(RowNumber);
  if (next == FPendingRowLocks.begin()) return false;
  return std::prev(next)->second >= RowNumber;
}

void TZQBTableManager::DropPendingRowLock(int32_t RowNumber) {
  auto run = RunOf(FPendingRowLocks, RowNumber);
  if (run == FPendingRowLocks.end()) return;
  const int32_t first = run->first;
  const int32_t last = run->second;
  FPendingRowLocks.erase(run);
  if (first < RowNumber) FPendingRowLocks[first] = RowNumber - 1;
  if (RowNumber < last) FPendingRowLocks[RowNumber + 1] = last;
}

bool TZQBTableManager::ReleaseRowByteLock(int32_t RowNumber) {
  auto run = FLockedRowRuns.empty() ? FLockedRowRuns.end() : RunOf(FLockedRowRuns, RowNumber);
  if (run == FLockedRowRuns.end()) return FRowsetManager->UnlockRow(RowNumber);
  const int32_t first = run->first;
  const int32_t last = run->second;
  // The row's byte goes out of the run's range in place: the rows before
  // and after it stay locked throughout. A refused release leaves the run.
  if (!FRowsetManager->UnlockRowsOfRange(RowNumber, 1)) return false;
  FLockedRowRuns.erase(run);
  if (first < RowNumber - 1) FLockedRowRuns[first] = RowNumber - 1;
  if (RowNumber + 1 < last) FLockedRowRuns[RowNumber + 1] = last;
  return true;
}

void TZQBTableManager::LockPendingRows() {
  std::map<int32_t, int32_t> pending;
  pending.swap(FPendingRowLocks);
  for (const auto& [first, last] : pending) {
    if (FRowsetManager->LockRows(first, last - first + 1)) {
      if (first < last) FLockedRowRuns[first] = last;
      continue;
    }
    // Some row of the run is held elsewhere (a reused number): each row on
    // its own, a refused one is not held.
    for (int32_t row = first; row <= last; ++row)
      if (!FRowsetManager->LockRow(row)) FTransactionRowLocks->Remove(row);
  }
}

void TZQBTableManager::LockRowRuns(const TZQBSparseBitmap& Rows, TZQBBaseObject* RowOwner) {
  if (!InBatchUpdate() || FBatchNesting > 0 || ExclusivelyLocked() || !FTransactionRowLocks ||
      FileManager().ExclusiveFileAccess())
    return;
  FRunLockOwner = RowOwner;
  int32_t first = 0;
  int32_t last = -1;
  auto take = [&] {
    if (first > last) return;
    if (FRowsetManager->LockRows(first, last - first + 1)) {
      // One range for the run, not a record per row.
      FTransactionRowLocks->AddRun(this, first, last, true);
      if (first < last) FLockedRowRuns[first] = last;
    }
    first = 0;
    last = -1;
  };
  // Without any lock of the manager held, no row needs looking up (the rows
  // taken here lie above the walk's place, it never meets them again).
  int32_t heldRow = 0;
  int32_t keptRow = 0;
  const bool anyHeld = FRowLocks->FindNext(heldRow) || FTransactionRowLocks->FindNext(keptRow) ||
                       !FPendingRowLocks.empty();
  int32_t row = 0;
  if (!anyHeld) {
    // Each run of the bitmap whole: its first row, then how many follow.
    while (Rows.NextBitSet(row)) {
      first = row;
      if (row < std::numeric_limits<int32_t>::max() && Rows.BitSet(row + 1))
        row += Rows.NextBitsSet(row, std::numeric_limits<int32_t>::max() - row);
      last = row;
      take();
    }
    return;
  }
  while (Rows.NextBitSet(row)) {
    // A row this manager holds already keeps its own lock.
    if (anyHeld &&
        (FRowLocks->Find(row) || FTransactionRowLocks->Find(row) || PendingRowLock(row))) {
      take();
      continue;
    }
    if (first <= last && row == last + 1) {
      last = row;
      continue;
    }
    take();
    first = row;
    last = row;
  }
  take();
}

// ---- Empty ---------------------------------------------------------------------------

void TZQBTableManager::CheckReferringRows() {
  TZQBConstraints* constraints = FTable->Constraints();
  for (int32_t i = 0; i < constraints->Count(); ++i) {
    TZQBConstraint* key = constraints->GetConstraint(i);
    if (key->ConstraintType() != 1 && key->ConstraintType() != 3) continue;
    TZQBSourceConstraints* sources = key->SourceConstraints();
    for (int32_t j = 0; j < sources->Count(); ++j) {
      TZQBSourceConstraint* source = sources->GetSourceConstraint(j);
      TZQBBaseTable* sourceTable = source->GetSourceTable();
      // Rows that refer to rows of this table go with them.
      if (sourceTable == FTable) continue;
      TZQBConstraint* foreignKey = source->GetSourceTableConstraint();
      TZQBTableManager* referring = GetTableManager(sourceTable);
      if (!referring->Opened()) RaiseNotOpenError(sourceTable);
      referring->CheckForChanges(false);
      try {
        TZQBIndexNavigator* navigator =
            referring->IndexNavigator(foreignKey->GetEnforcingIndex()->Position());
        bool foundChanges = false;
        // A key with a NULL part refers to nothing.
        for (bool found = navigator->First(foundChanges); found;
             found = navigator->Next(foundChanges)) {
          TZQBValues* entry = navigator->Key();
          bool hasNull = false;
          for (int32_t k = 0; k < entry->Count() && !hasNull; ++k)
            hasNull = entry->Items(k)->Null();
          if (hasNull) continue;
          referring->RaiseConstraintViolation(
              foreignKey, FormatMessageText(ZQBReferringRowsText,
                                            {TZQBTableFileManager::ValuesToCommaText(entry),
                                             FTable->GetTypeName(), FTable->GetName()}));
        }
      } catch (...) {
        referring->UnlockObject(ltRead);
        throw;
      }
      referring->UnlockObject(ltRead);
    }
  }
}

bool TZQBTableManager::Empty(bool IgnoreConstraints) {
  bool result = TZQBVirtualTableManager::Empty(IgnoreConstraints);
  if (!IgnoreConstraints) {
    try {
      CheckReferringRows();
      result = CheckAllRowConstraints(toDeleteRow, std::u16string(ZQBEmptyCheckStatusText),
                                      std::u16string(ZQBEmptyCheckErrorText));
    } catch (...) {
      UnlockObject(ltRead);
      throw;
    }
    UnlockObject(ltRead);
  }
  if (!result) return false;
  const std::vector<TZQBTableFileManager*> files = PresentFiles();
  // The change log is the last of the present files of a published table.
  const TZQBTableFileManager* log = Published() && !files.empty() ? files.back() : nullptr;
  if (!InTransaction()) HoldStatementWrites();
  LockObject(ltTransaction);
  const bool outsideTransaction = !InTransaction();
  bool writeLocked = false;
  try {
    if (!outsideTransaction) JoinStatementSavepoint();
    // A published table records the removal of every row, and its change
    // records (those not saved yet among them) are kept: a copy that loads
    // them loses the rows too.
    if (log != nullptr) {
      StartFileWrites();
      const int32_t count = PhysicalRowCount();
      for (int32_t number = 1; number <= count; ++number) {
        TZQBRowsetRow* row = GetRow(number, 0);
        const bool live = row != nullptr && row->Status() == 0;
        if (row != nullptr) PutRow(row);
        if (live) LogPublishedUpdate(number, nullptr, 2);
      }
    }
    for (TZQBTableFileManager* file : files)
      if (file != log) file->Empty();
    writeLocked = LockObject(ltWrite);
    Write(FOwner->FlushWrites());
  } catch (...) {
    if (outsideTransaction) {
      // The files go back to their state on disk, the emptying included.
      for (TZQBTableFileManager* file : files) {
        try {
          file->InitializeHeader();
          file->AbortWrite();
        } catch (...) {
          file->ClearCache(true);
        }
      }
    }
    TReleases releases(true);
    if (writeLocked) releases.Run([&] { UnlockObject(ltWrite); });
    releases.Run([&] { UnlockObject(ltTransaction); });
    throw;
  }
  TReleases releases(false);
  if (writeLocked) releases.Run([&] { UnlockObject(ltWrite); });
  releases.Run([&] { UnlockObject(ltTransaction); });
  releases.Finish();
  return true;
}
