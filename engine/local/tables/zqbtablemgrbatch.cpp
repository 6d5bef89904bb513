// Table manager: batch updates, transactions, change detection, the one
// write-back of the present files and the whole-table file operations.
//
// There is no undo log: a transaction or batch switches every present file
// to deferred writing (wbNever), so its changes stay queued in the caches;
// commit writes them, rollback drops them and rereads the headers. Every
// write of queued buffers to the files goes through WriteBackFiles.
//
//   normal --BeginBatchUpdate [transaction lock, files wbNever]--> batch
//   batch --FlushBatchUpdate [write lock, WriteBackFiles]--> batch
//   batch --EndBatchUpdate [write lock, WriteBackFiles]--> normal
//   batch --AbortBatchUpdate [files rolled back]--> normal
//   normal --StartTransaction(osInTransaction set) [files wbNever]--> transaction
//   transaction --Commit [WriteBackFiles] / Rollback--> normal
#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbwords.h"
#include "engine/local/files/zqbblobfile.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbrownav.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbosfilemgr.h"
#include "engine/values/zqbrow.h"

namespace {

// Runs Step on each file; every file is tried, and the first failure
// travels on after the last one.
template <typename TStep>
void ForEachFile(const std::vector<TZQBTableFileManager*>& Files, TStep Step) {
  std::exception_ptr first;
  for (TZQBTableFileManager* file : Files) {
    try {
      Step(*file);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// The file's Rollback: drops what it has queued and rereads its header.
// When the header cannot be read (a set Writing flag, a read failure), the
// queued buffers are still dropped, so that nothing of the abandoned work
// reaches the disk with a later flush.
void RollbackFile(TZQBTableFileManager& File) {
  try {
    File.Rollback();
  } catch (...) {
    File.ClearCache(true);
    File.ResetWriteBehavior();
    throw;
  }
}

// A buffered file keeps written blocks in the process until its flush age;
// a completed write-back hands them to the operating system.
void HandToSystem(TZQBTableFileManager& File) {
  TZQBFileStream* stream = File.FileStream();
  if (!stream) return;
  if (dynamic_cast<TZQBBufferedOSFile*>(stream->FileObject())) stream->Flush();
}

// The present files whose managers exist (a closed manager has none).
std::vector<TZQBTableFileManager*> ExistingFiles(TZQBTableManager& Manager) {
  std::vector<TZQBTableFileManager*> files = Manager.PresentFiles();
  std::erase(files, nullptr);
  return files;
}

// The same files without a list allocated for them: a statement's savepoint
// visits them at its start and at its end.
class TExistingFiles {
 public:
  TExistingFiles(TZQBTableFileManager* Rows, TZQBTableFileManager* Index,
                 TZQBTableFileManager* Blobs, TZQBTableFileManager* Changes) {
    for (TZQBTableFileManager* file : {Rows, Index, Blobs, Changes})
      if (file != nullptr) FFiles[FCount++] = file;
  }
  TZQBTableFileManager* const* begin() const { return FFiles.data(); }
  TZQBTableFileManager* const* end() const { return FFiles.data() + FCount; }

 private:
  std::array<TZQBTableFileManager*, 4> FFiles{};
  size_t FCount = 0;
};

// The rows of a Configuration or Information table are built by the session
// for one user: steps 1 to 3 of the load check.
bool CheckTableLoad(TZQBTableManager& Manager, bool ManualRefresh) {
  TZQBBaseTable& table = *Manager.Table();
  TZQBTableManagerOwner& owner = *Manager.Owner();
  const std::u16string user = owner.GetEffectiveUserName();
  if (table.TableLoaded() && !EqualsIgnoreCase(table.TableLoadUserName(), user))
    table.SetTableLoaded(false);
  if (table.TableLoaded() && !table.NonCatalogTableLoad() &&
      (table.AlwaysLoadTable() || ManualRefresh))
    owner.BringTableSourceUpToDate(&table);
  if (!table.TableLoaded() || (ManualRefresh && table.AlwaysLoadTable())) {
    owner.LoadTableRows(&table);
    table.SetTableLoaded(true);
    table.SetTableLoadUserName(user);
    return true;
  }
  return false;
}

// Clears a re-entrancy guard at the end of a scope.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TFlagGuard() { FFlag = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& FFlag;
};

// The journal every file the change check reads is written through;
// nullptr when there is none or the files do not share one.
TZQBJournal* ChangeJournal(TZQBTableManager& Manager) {
  TZQBRowsetManager* rows = Manager.GetRowsetManager();
  TZQBIndexManager* indexes = Manager.GetIndexManager();
  if (!rows || !indexes) return nullptr;
  TZQBJournal* journal = rows->Journal();
  if (!journal || indexes->Journal() != journal) return nullptr;
  TZQBBlobManager* blobs = Manager.GetBlobManager();
  if (Manager.HasBlobColumns() && blobs && blobs->Journal() != journal) return nullptr;
  return journal;
}

}  // namespace

// ---- Change detection -------------------------------------------------------------------

bool TZQBTableManager::CheckForChanges(bool ManualRefresh) {
  if (CheckConfigurationTableLoad(ManualRefresh)) return true;
  if (CheckInformationTableLoad(ManualRefresh)) return true;
  // No new read lock: read-only, or this session holds the table already
  // (exclusively, or its read, write or transaction lock); nobody else can
  // have changed the files.
  if (!FRowsetManager || !FIndexManager) return false;
  // The lock manager would answer the same (no lock to take) for a lock the
  // session holds already: asked here, before it.
  if (TZQBLockManager::ReadLockCovered(*FTable)) return false;
  if (!LockObject(ltRead)) return false;
  try {
    // The read lock stays held: the caller reads and then releases it.
    return CheckFilesForChanges(ManualRefresh);
  } catch (...) {
    try {
      UnlockObject(ltRead);
    } catch (...) {
    }
    throw;
  }
}

bool TZQBTableManager::CheckFilesForChanges(bool ManualRefresh) {
  try {
    TZQBJournal* journal = ChangeJournal(*this);
    // With the read lock held, a journal that shows no commit since the last
    // header check means the headers are still what it read. A refresh asked
    // for reads them again, unless this open read them under the mark.
    if ((!ManualRefresh || FOpenedUnderMark) && FChangeMarkValid && journal &&
        journal->UnchangedSince(FChangeMark))
      return false;
    // The mark comes before the headers: a commit after it moves the
    // journal past it, so that the next check sees it.
    TZQBJournalMark mark;
    const bool marked = journal && journal->ChangeMark(mark);
    FChangeMarkValid = false;
    bool changed = FRowsetManager->CheckForChanges();
    if (FIndexManager->CheckForChanges()) changed = true;
    if (HasBlobColumns() && FBlobManager && FBlobManager->CheckForChanges()) changed = true;
    if (marked) {
      FChangeMark = mark;
      FChangeMarkValid = true;
    }
    return changed;
  } catch (...) {
    FChangeMarkValid = false;
    throw;
  }
}

// Every committed change of another session or process goes through the
// database's journal: its images are appended before the writes in place,
// and the done mark after them. So a journal that shows nothing past the
// mark taken before the last header check means the files hold what that
// check read, and what the caches hold since. Only the files' own journal
// counts (no journal: temporary and Information tables), and Configuration
// tables load their rows from elsewhere; those take the full check.
bool TZQBTableManager::CheckForChangesBeforeMove() {
  // Inside a run of writes the run's transaction lock covers the read (the
  // answer the lock check below gives, without asking what table this is).
  if (FWriteRun && FWriteRunPlain && FReadWindow.Count == 0) return false;
  // A Configuration table's files are the session's own, in memory: only
  // its refill changes them, and the load check reports that.
  const bool configuration = FOwner->IsConfigurationTable(FTable);
  if (!FCheckingConfigLoad && !FTable->Temporary() && configuration)
    return CheckConfigurationTableLoad(false);
  if (FReadWindow.Count > 0) {
    if (StepReadWindow()) return true;
    // The window's read lock covers the move (a window is never held on a
    // table without the journal, an Information table among them).
    if (FReadWindow.Held) return false;
  }
  // The journal's answer before the lock state's (the common move): either
  // answer below is False, so their order changes nothing but the cost. The
  // files' managers are this manager's own (ChangeJournal asks for them).
  if (FChangeMarkValid && !configuration && !FCheckingConfigLoad && !FCheckingInformationLoad &&
      FRowsetManager && FIndexManager) {
    TZQBJournal* journal = FRowsetManager->Journal();
    if (journal && FIndexManager->Journal() == journal &&
        (!FBlobManager || FBlobManager->Journal() == journal || !HasBlobColumns()) &&
        journal->UnchangedSince(FChangeMark))
      return false;
  }
  // While this session holds a lock that keeps other writers out (or the
  // database is read-only), CheckForChanges takes no read lock and answers
  // False: so does the move, from memory. Information tables load first.
  if (TZQBLockManager::ReadLockCovered(*FTable) && !FOwner->IsInformationTable(FTable))
    return false;
  return CheckForChanges(false);
}

std::shared_ptr<TZQBJournal> TZQBTableManager::MoveCheckMark(TZQBJournalMark& Mark) {
  if (!FChangeMarkValid || FCheckingConfigLoad || FCheckingInformationLoad ||
      FReadWindow.Count > 0 || FTable->Temporary() || FOwner->IsConfigurationTable(FTable) ||
      FOwner->IsInformationTable(FTable))
    return nullptr;
  TZQBJournal* journal = ChangeJournal(*this);
  if (journal == nullptr || FRowsetManager->Journal() != journal) return nullptr;
  Mark = FChangeMark;
  return FRowsetManager->SharedJournal();
}

// ---- Read windows ---------------------------------------------------------------------------
//
//   closed --OpenReadWindow [TakeReadWindow]--> open, held or not
//   held --interval passed, or the thread asks for a lock [ReleaseReadWindow]--> not held
//   not held --a move after the pause [TakeReadWindow: lock free]--> held
//   open --last CloseReadWindow [ReleaseReadWindow]--> closed
//
// Invariant: Held implies Count > 0, the object's lsReadLocked taken by the
// window, the manager's read lock pinned and the state registered with the
// thread; not Held implies none of the last three.

void TZQBReadLockProgress::Start() {
  FStride = FSkip = 1;
  FLastLook = TZQBEnvironment::GetTickCount();
  TZQBProgress::Start();
}

bool TZQBReadLockProgress::CheckInterval() {
  if (--FSkip > 0) return true;
  const uint32_t now = TZQBEnvironment::GetTickCount();
  if (now == FLastLook) {
    if (FStride < ZQBReadLockMaxStride) FStride *= 2;
  } else if (FStride > 1 && TZQBEnvironment::CalcElapsedTime(FLastLook, now) > 1) {
    FStride /= 2;
  }
  FLastLook = now;
  FSkip = FStride;
  return TZQBProgress::CheckInterval();
}

void TZQBTableReadWindowState::ReleaseNoWaitLock() noexcept {
  try {
    FManager->ReleaseReadWindow();
  } catch (...) {
    // The unlock error leaves the lock to the users' next unlock.
  }
}

void TZQBTableManager::OpenReadWindow() {
  if (FReadWindow.Count++ > 0) return;
  try {
    TakeReadWindow();
  } catch (...) {
    --FReadWindow.Count;
    throw;
  }
}

void TZQBTableManager::CloseReadWindow() noexcept {
  if (FReadWindow.Count == 0 || --FReadWindow.Count > 0) return;
  FReadWindow.ReleaseNoWaitLock();
}

bool TZQBTableManager::StepReadWindow() {
  if (FReadWindow.Held) {
    if (!FReadWindow.Clock.CheckInterval()) ReleaseReadWindow();
    return false;
  }
  // The session's own lock keeps the writers out meanwhile.
  if (TZQBLockManager::ReadLockCovered(*FTable)) return false;
  if (TZQBEnvironment::CalcElapsedTime(FReadWindow.ReleasedTicks, TZQBEnvironment::GetTickCount()) <
      ZQBReadWindowPause)
    return false;
  return TakeReadWindow();
}

bool TZQBTableManager::TakeReadWindow() {
  FReadWindow.ReleasedTicks = TZQBEnvironment::GetTickCount();
  // Tables without the journal take the full check on every move; a lock
  // this session holds already needs no window.
  if (FReadWindow.Held || !FRowsetManager || !FIndexManager || FTable->Temporary() ||
      !ChangeJournal(*this) || TZQBLockManager::ReadLockCovered(*FTable))
    return false;
  if (!FOwner->DatabaseLockManager().TryReadLockObject(FTable, ltRead)) return false;
  FTable->Lock(ltRead);
  FReadWindow.Held = true;
  SetReadLockPinned(true);
  FReadWindow.RegisterNoWaitLock();
  FReadWindow.Clock.Start();
  try {
    // What others committed while the window held no lock.
    return CheckFilesForChanges(false);
  } catch (...) {
    FReadWindow.ReleaseNoWaitLock();
    throw;
  }
}

void TZQBTableManager::ReleaseReadWindow() {
  if (!FReadWindow.Held) return;
  FReadWindow.Held = false;
  FReadWindow.ReleasedTicks = TZQBEnvironment::GetTickCount();
  FReadWindow.UnregisterNoWaitLock();
  FReadWindow.Clock.Finish();
  SetReadLockPinned(false);
  UnlockObject(ltRead);
}

void TZQBTableReadWindows::Open(TZQBTableManager* Manager) {
  if (Manager == nullptr ||
      std::find(FManagers.begin(), FManagers.end(), Manager) != FManagers.end())
    return;
  FManagers.reserve(FManagers.size() + 1);
  Manager->OpenReadWindow();
  FManagers.push_back(Manager);
}

void TZQBTableReadWindows::Close() noexcept {
  while (!FManagers.empty()) {
    FManagers.back()->CloseReadWindow();
    FManagers.pop_back();
  }
}

bool TZQBTableManager::CheckConfigurationTableLoad(bool ManualRefresh) {
  if (FCheckingConfigLoad) return false;
  TFlagGuard guard(FCheckingConfigLoad);
  if (!FOwner->IsConfigurationTable(FTable) || FTable->Temporary()) return false;
  return CheckTableLoad(*this, ManualRefresh);
}

bool TZQBTableManager::CheckInformationTableLoad(bool ManualRefresh) {
  if (FCheckingInformationLoad) return false;
  TFlagGuard guard(FCheckingInformationLoad);
  if (!FOwner->IsInformationTable(FTable)) return false;
  return CheckTableLoad(*this, ManualRefresh);
}

void TZQBTableManager::BeginBatchRead() {
  for (TZQBTableFileManager* file : ExistingFiles(*this)) file->CheckForChanges();
}

// ---- Batch updates ---------------------------------------------------------------------

void TZQBTableManager::WithWriteLock(const std::function<void()>& Body) {
  // Only a lock taken here is released here: inside a database transaction
  // the write lock is the transaction's business.
  const bool locked = LockObject(ltWrite);
  try {
    Body();
  } catch (...) {
    if (locked) {
      try {
        UnlockObject(ltWrite);
      } catch (...) {
      }
    }
    throw;
  }
  if (locked) UnlockObject(ltWrite);
}

void TZQBTableManager::BeginBatchUpdate() {
  // Outside a transaction a statement nested in another writes in the batch
  // its outermost statement ends.
  if (!InTransaction()) HoldStatementWrites();
  // A database transaction already defers the writes; a batch begun inside
  // a batch (a statement a trigger runs on the same table) is part of it.
  if (InTransaction()) {
    if (InBatchUpdate()) ++FBatchNesting;
    return;
  }
  BeginHeldBatch();
}

void TZQBTableManager::BeginHeldBatch() {
  SaveKeepOpen();
  LockObject(ltTransaction);
  FTable->StartBatchUpdate();
  FTable->StartTransaction();
  const std::vector<TZQBTableFileManager*> files = ExistingFiles(*this);
  try {
    for (TZQBTableFileManager* file : files) file->StartTransaction();
  } catch (...) {
    for (TZQBTableFileManager* file : files) {
      try {
        RollbackFile(*file);
      } catch (...) {
      }
    }
    RestoreKeepOpen();
    FTable->EndTransaction();
    FTable->EndBatchUpdate();
    try {
      UnlockObject(ltTransaction);
    } catch (...) {
    }
    throw;
  }
  // The files and their queued changes outlive the cursors closed meanwhile.
  SetKeepOpen(true);
}

void TZQBTableManager::FlushBatchUpdate() {
  if (!InBatchUpdate() || FBatchNesting > 0) return;
  WithWriteLock([&] {
    // The rows inserted so far become visible while the batch goes on.
    LockPendingRows();
    WriteBackFiles(FOwner->FlushWrites());
    for (TZQBTableFileManager* file : ExistingFiles(*this)) file->TrimCache(true);
  });
  UnlockAll(nullptr);
}

void TZQBTableManager::EndBatchUpdate() {
  if (!InBatchUpdate()) return;
  if (FBatchNesting > 0) {
    --FBatchNesting;
    return;
  }
  DropFileSavepoints();
  WithWriteLock([&] {
    WriteBackFiles(FOwner->FlushWrites());
    for (TZQBTableFileManager* file : ExistingFiles(*this)) {
      file->TrimCache(false);
      file->ResetWriteBehavior();
    }
  });
  UnlockObject(ltTransaction);
  UnlockAll(nullptr);
  RestoreKeepOpen();
  FTable->EndTransaction();
  FTable->EndBatchUpdate();
}

void TZQBTableManager::AbortBatchUpdate() {
  if (!InBatchUpdate()) return;
  // An inner batch's work is put back by its statement's savepoint.
  if (FBatchNesting > 0) {
    --FBatchNesting;
    return;
  }
  DropFileSavepoints();
  std::exception_ptr first;
  try {
    ForEachFile(ExistingFiles(*this), RollbackFile);
  } catch (...) {
    first = std::current_exception();
  }
  try {
    UnlockAll(nullptr);
  } catch (...) {
    if (!first) first = std::current_exception();
  }
  RestoreKeepOpen();
  FTable->EndTransaction();
  FTable->EndBatchUpdate();
  try {
    UnlockObject(ltTransaction);
  } catch (...) {
    if (!first) first = std::current_exception();
  }
  if (first) std::rethrow_exception(first);
}

// ---- Writes ---------------------------------------------------------------------------

void TZQBTableManager::StartFileWrites() {
  if (InTransaction()) return;
  // Under the transaction lock no other writer gets in: a journal that shows
  // no commit since the last header check means the headers are current.
  TZQBJournal* journal = Published() ? nullptr : ChangeJournal(*this);
  if (FChangeMarkValid && journal && journal->UnchangedSince(FChangeMark)) return;
  TZQBJournalMark mark;
  const bool marked = journal && journal->ChangeMark(mark);
  FChangeMarkValid = false;
  for (TZQBTableFileManager* file : ExistingFiles(*this)) file->StartWriting();
  if (marked) {
    FChangeMark = mark;
    FChangeMarkValid = true;
  }
}

bool TZQBTableManager::ReopenUnchangedFiles() {
  // Another process's commit appends its images to the journal before it
  // writes in place, and a mark is only taken while no commit is running:
  // a journal unchanged since the mark means no write reached the files
  // since their headers were read, with or without the read lock.
  TZQBJournal* journal = Published() ? nullptr : ChangeJournal(*this);
  if (!FChangeMarkValid || !journal || !journal->UnchangedSince(FChangeMark)) return false;
  for (TZQBTableFileManager* file : PresentFiles()) file->ResetWriteBehavior();
  return true;
}

void TZQBTableManager::ReopenTableFiles() {
  // An idle table's files are read again only when the journal shows a
  // commit since their headers were checked (the read lock is held).
  if (ReopenUnchangedFiles()) return;
  TZQBJournal* journal = Published() ? nullptr : ChangeJournal(*this);
  FOpenedUnderMark = false;
  TZQBJournalMark mark;
  const bool marked = journal && journal->ChangeMark(mark);
  FChangeMarkValid = false;
  for (TZQBTableFileManager* file : PresentFiles()) file->Reopen();
  if (marked) {
    FChangeMark = mark;
    FChangeMarkValid = true;
  }
}

void TZQBTableManager::WriteBackFiles(bool Durable) {
  // One commit over every present file: all or nothing through the
  // database's journal where the files take it.
  const std::vector<TZQBTableFileManager*> files = ExistingFiles(*this);
  TZQBTableFileManager::FlushTableFiles(files, Durable);
  // A completed write-back is a finished write to the operating system,
  // also for a file that buffers its blocks in the process.
  for (TZQBTableFileManager* file : files) HandToSystem(*file);
}

void TZQBTableManager::Write(bool FlushAfterWrite) {
  if (InTransaction()) {
    // Nothing is written: the header counters move on where changes wait.
    // Every row of a transaction or batch comes here: no list is allocated.
    const TExistingFiles files(FRowsetManager.get(), FIndexManager.get(),
                               HasBlobColumns() ? FBlobManager.get() : nullptr,
                               Published() ? FPublishedUpdatesManager.get() : nullptr);
    for (TZQBTableFileManager* file : files) file->IncUpdateCounter();
    return;
  }
  try {
    WriteBackFiles(FlushAfterWrite);
  } catch (...) {
    // Each file rereads its header and drops its queued buffers, so that the
    // cache matches the disk again and nothing of the failed write is
    // written later; the write's own failure is the one reported.
    AbortFileWrites();
    throw;
  }
}

void TZQBTableManager::Flush() { Write(true); }

// ---- Transactions ------------------------------------------------------------------------

void TZQBTableManager::StartTransaction(bool RequireOpen) {
  if ((RequireOpen && !Opened()) || !InTransaction() || InBatchUpdate()) return;
  SaveKeepOpen();
  const std::vector<TZQBTableFileManager*> files = ExistingFiles(*this);
  // The transaction lock is held: a journal that shows no commit since the
  // last header check (or this table's last commit) means the headers are
  // still what this manager read or wrote, and the files are not read again.
  TZQBJournal* journal = Published() ? nullptr : ChangeJournal(*this);
  const bool current = FChangeMarkValid && journal && journal->UnchangedSince(FChangeMark);
  TZQBJournalMark mark;
  const bool marked = !current && journal && journal->ChangeMark(mark);
  if (!current) FChangeMarkValid = false;
  try {
    for (TZQBTableFileManager* file : files) file->StartTransaction(current);
  } catch (...) {
    FChangeMarkValid = false;
    for (TZQBTableFileManager* file : files) {
      try {
        RollbackFile(*file);
      } catch (...) {
      }
    }
    RestoreKeepOpen();
    throw;
  }
  if (marked) {
    FChangeMark = mark;
    FChangeMarkValid = true;
  }
  SetKeepOpen(true);
}

void TZQBTableManager::Commit(bool FlushAfterCommit) {
  if (!Opened() || !InTransaction() || InBatchUpdate()) return;
  // A failed write-back leaves the transaction open: the caller decides.
  WriteBackFiles(FlushAfterCommit);
  // The write locks are still held: the headers are what this commit wrote
  // (or what the transaction's start found), so a mark taken now lets the
  // next transaction's start trust them while the journal shows nothing new.
  if (TZQBJournal* journal = Published() ? nullptr : ChangeJournal(*this)) {
    TZQBJournalMark mark;
    FChangeMarkValid = journal->ChangeMark(mark);
    if (FChangeMarkValid) FChangeMark = mark;
  }
  DropFileSavepoints();
  for (TZQBTableFileManager* file : ExistingFiles(*this)) file->ResetWriteBehavior();
  UnlockAll(nullptr);
  RestoreKeepOpen();
}

void TZQBTableManager::Rollback() {
  if (!Opened() || !InTransaction() || InBatchUpdate()) return;
  DropFileSavepoints();
  std::exception_ptr first;
  try {
    ForEachFile(ExistingFiles(*this), RollbackFile);
  } catch (...) {
    first = std::current_exception();
  }
  try {
    UnlockAll(nullptr);
  } catch (...) {
    if (!first) first = std::current_exception();
  }
  RestoreKeepOpen();
  if (first) std::rethrow_exception(first);
}

// ---- Statement savepoints ------------------------------------------------------------------

void TZQBTableManager::JoinStatementSavepoint() {
  // Only deferred writes (a database transaction or a batch) can be put
  // back: otherwise each write reaches the disk at once.
  // A query's result table is built again by its next execution.
  if (!InTransaction() || FTable->ResultSet()) return;
  TZQBStatementSavepoints* savepoints = FOwner->StatementSavepoints();
  if (savepoints == nullptr) return;
  // A batch is undone whole by the outermost statement that changes this
  // table: only the levels inside that one (trigger bodies, the rows of a
  // cursor) need records of their own.
  if (InBatchUpdate() && savepoints->Depth() < 2 && savepoints->Covers(this)) return;
  savepoints->Join(this);
}

bool TZQBTableManager::HoldStatementWrites() {
  if (InTransaction() || FTable->ResultSet()) return false;
  TZQBStatementSavepoints* savepoints = FOwner->StatementSavepoints();
  if (savepoints == nullptr || !savepoints->MustHold(this)) return false;
  savepoints->Hold(this);
  return true;
}

void TZQBTableManager::EndHeldBatch(bool Keep) {
  // Batches of the statements inside are over by now; one left open by a
  // failure ends with this one.
  for (int32_t i = 0; i < 64 && FBatchNesting > 0; ++i) {
    if (Keep)
      EndBatchUpdate();
    else
      AbortBatchUpdate();
  }
  FBatchNesting = 0;
  if (Keep)
    EndBatchUpdate();
  else
    AbortBatchUpdate();
}

void TZQBTableManager::BeginFileSavepoints(uint64_t Id) {
  const TExistingFiles files(FRowsetManager.get(), FIndexManager.get(),
                             HasBlobColumns() ? FBlobManager.get() : nullptr,
                             Published() ? FPublishedUpdatesManager.get() : nullptr);
  for (TZQBTableFileManager* file : files) file->BeginSavepoint(Id);
}

void TZQBTableManager::ReleaseFileSavepoints(uint64_t Id, uint64_t ParentId) {
  const TExistingFiles files(FRowsetManager.get(), FIndexManager.get(),
                             HasBlobColumns() ? FBlobManager.get() : nullptr,
                             Published() ? FPublishedUpdatesManager.get() : nullptr);
  for (TZQBTableFileManager* file : files) file->ReleaseSavepoint(Id, ParentId);
}

void TZQBTableManager::RollbackFileSavepoints(uint64_t Id) {
  for (TZQBTableFileManager* file : ExistingFiles(*this)) file->RollbackSavepoint(Id);
  // The navigators' copies may show what was just put back: the next move
  // finds its place again.
  FChangeMarkValid = false;
}

void TZQBTableManager::DropFileSavepoints() {
  for (TZQBTableFileManager* file : ExistingFiles(*this)) file->DropSavepoints();
}

uint64_t TZQBStatementSavepoints::Begin(const TZQBVirtualTableManager* Target) {
  if (size_t(FDepth) == FLevels.size()) FLevels.emplace_back();
  TLevel& level = FLevels[size_t(FDepth)];
  // An ended level lends its member list, emptied.
  level.Members.clear();
  level.Id = ++FNextId;
  level.Target = Target;
  ++FDepth;
  return level.Id;
}

int32_t TZQBStatementSavepoints::Find(uint64_t Id) const {
  for (int32_t i = FDepth - 1; i >= 0; --i)
    if (FLevels[size_t(i)].Id == Id) return i;
  return -1;
}

void TZQBStatementSavepoints::ReleaseTop() {
  // The level ends first: nothing below joins it any more.
  TLevel& level = FLevels[size_t(FDepth - 1)];
  --FDepth;
  const uint64_t parent = FDepth == 0 ? 0 : FLevels[size_t(FDepth - 1)].Id;
  for (TZQBTableManager* manager : level.Members) {
    manager->ReleaseFileSavepoints(level.Id, parent);
    if (parent == 0) continue;
    std::vector<TZQBTableManager*>& members = FLevels[size_t(FDepth - 1)].Members;
    if (std::find(members.begin(), members.end(), manager) == members.end())
      members.push_back(manager);
  }
  level.Members.clear();
  // A large statement's list is not kept by every later level.
  if (level.Members.capacity() > 64) std::vector<TZQBTableManager*>().swap(level.Members);
}

void TZQBStatementSavepoints::Release(uint64_t Id) {
  const int32_t index = Find(Id);
  if (index >= 0)
    while (FDepth > index) ReleaseTop();
  if (FDepth == 0) EndHeld(true);
}

void TZQBStatementSavepoints::Rollback(uint64_t Id) {
  const int32_t index = Find(Id);
  if (index < 0) {
    if (FDepth == 0) EndHeld(false);
    return;
  }
  // Levels above it that were never ended become part of it first.
  while (FDepth > index + 1) ReleaseTop();
  TLevel& level = FLevels[size_t(FDepth - 1)];
  --FDepth;
  // The members are taken out of the ended level: what their rollback does
  // may begin levels again in its place.
  const uint64_t id = level.Id;
  std::vector<TZQBTableManager*> members = std::move(level.Members);
  level.Members.clear();
  std::exception_ptr first;
  for (TZQBTableManager* manager : members) {
    try {
      manager->RollbackFileSavepoints(id);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (FDepth == 0) {
    try {
      EndHeld(false);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

bool TZQBStatementSavepoints::MustHold(const TZQBTableManager* Manager) const {
  if (FDepth == 0) return false;
  if (FDepth > 1) return true;
  return FLevels.front().Target != static_cast<const TZQBVirtualTableManager*>(Manager);
}

void TZQBStatementSavepoints::Hold(TZQBTableManager* Manager) {
  FHeld.reserve(FHeld.size() + 1);
  Manager->BeginHeldBatch();
  FHeld.push_back(Manager);
}

void TZQBStatementSavepoints::EndHeld(bool Keep) {
  if (FHeld.empty()) return;
  std::vector<TZQBTableManager*> held = std::move(FHeld);
  FHeld.clear();
  std::exception_ptr first;
  for (TZQBTableManager* manager : held) {
    try {
      manager->EndHeldBatch(Keep);
    } catch (...) {
      if (!first) first = std::current_exception();
      // A batch that could not be written is dropped whole, never half.
      if (Keep) ZQBQuietly([&] { manager->EndHeldBatch(false); });
    }
  }
  if (first) std::rethrow_exception(first);
}

void TZQBStatementSavepoints::Join(TZQBTableManager* Manager) {
  if (FDepth == 0) return;
  TLevel& level = FLevels[size_t(FDepth - 1)];
  if (std::find(level.Members.begin(), level.Members.end(), Manager) != level.Members.end()) return;
  level.Members.reserve(level.Members.size() + 1);
  Manager->BeginFileSavepoints(level.Id);
  level.Members.push_back(Manager);
}

void TZQBStatementSavepoints::Forget(TZQBTableManager* Manager) {
  for (int32_t i = 0; i < FDepth; ++i) std::erase(FLevels[size_t(i)].Members, Manager);
  std::erase(FHeld, Manager);
}

void TZQBStatementSavepoints::Clear() {
  const int32_t depth = FDepth;
  FDepth = 0;
  for (int32_t i = 0; i < depth; ++i) {
    TLevel& level = FLevels[size_t(i)];
    for (TZQBTableManager* manager : level.Members) manager->DropFileSavepoints();
    level.Members.clear();
  }
}

// ---- Whole-table file operations -----------------------------------------------------------

namespace {

// A private set of file managers for the length of one whole-table
// operation. The managers of an opened table are put aside meanwhile and
// come back afterwards, also after a failure.
class TPrivateFileManagers {
 public:
  explicit TPrivateFileManagers(TZQBTableManager& Manager, std::unique_ptr<TZQBRowsetManager>& Rows,
                                std::unique_ptr<TZQBIndexManager>& Indexes,
                                std::unique_ptr<TZQBBlobManager>& Blobs,
                                std::unique_ptr<TZQBPublishedUpdatesManager>& Updates)
      : FManager(Manager), FRows(Rows), FIndexes(Indexes), FBlobs(Blobs), FUpdates(Updates) {
    FSavedRows = std::move(FRows);
    FSavedIndexes = std::move(FIndexes);
    FSavedBlobs = std::move(FBlobs);
    FSavedUpdates = std::move(FUpdates);
    try {
      FManager.CreateFileManagers();
    } catch (...) {
      Restore();
      throw;
    }
  }
  ~TPrivateFileManagers() { Restore(); }
  TPrivateFileManagers(const TPrivateFileManagers&) = delete;
  TPrivateFileManagers& operator=(const TPrivateFileManagers&) = delete;

 private:
  void Restore() {
    try {
      FManager.FreeFileManagers();
    } catch (...) {
    }
    FRows = std::move(FSavedRows);
    FIndexes = std::move(FSavedIndexes);
    FBlobs = std::move(FSavedBlobs);
    FUpdates = std::move(FSavedUpdates);
  }

  TZQBTableManager& FManager;
  std::unique_ptr<TZQBRowsetManager>& FRows;
  std::unique_ptr<TZQBIndexManager>& FIndexes;
  std::unique_ptr<TZQBBlobManager>& FBlobs;
  std::unique_ptr<TZQBPublishedUpdatesManager>& FUpdates;
  std::unique_ptr<TZQBRowsetManager> FSavedRows;
  std::unique_ptr<TZQBIndexManager> FSavedIndexes;
  std::unique_ptr<TZQBBlobManager> FSavedBlobs;
  std::unique_ptr<TZQBPublishedUpdatesManager> FSavedUpdates;
};

}  // namespace

void TZQBTableManager::Rename(const std::u16string& NewName, bool RenameRows, bool RenameIndexes,
                              bool RenameBlobs, bool RenameUpdates) {
  TPrivateFileManagers set(*this, FRowsetManager, FIndexManager, FBlobManager,
                           FPublishedUpdatesManager);
  if (RenameRows) FRowsetManager->Rename(NewName);
  if (RenameIndexes) FIndexManager->Rename(NewName);
  if (RenameBlobs && HasBlobColumns()) FBlobManager->Rename(NewName);
  if (RenameUpdates && Published()) FPublishedUpdatesManager->Rename(NewName);
}

void TZQBTableManager::CreateBackupCopy(bool UseRename, bool BackupRows, bool BackupIndexes,
                                        bool BackupBlobs, bool BackupUpdates, bool ForceAll) {
  std::unique_ptr<TPrivateFileManagers> set;
  if (UseRename)
    set = std::make_unique<TPrivateFileManagers>(*this, FRowsetManager, FIndexManager, FBlobManager,
                                                 FPublishedUpdatesManager);
  // A copy is made of an open file; a file the open table does not use
  // (ForceAll) has nothing to copy.
  auto backup = [&](TZQBTableFileManager* File) {
    if (File && (UseRename || File->FileStream())) File->CreateBackupCopy(UseRename);
  };
  if (BackupRows) backup(FRowsetManager.get());
  if (BackupIndexes) backup(FIndexManager.get());
  if (BackupBlobs && (ForceAll || HasBlobColumns())) backup(FBlobManager.get());
  if (BackupUpdates && (ForceAll || Published())) backup(FPublishedUpdatesManager.get());
}

void TZQBTableManager::RestoreBackupCopy(bool UseRename, bool RestoreRows, bool RestoreIndexes,
                                         bool RestoreBlobs, bool RestoreUpdates) {
  std::unique_ptr<TPrivateFileManagers> set;
  if (UseRename)
    set = std::make_unique<TPrivateFileManagers>(*this, FRowsetManager, FIndexManager, FBlobManager,
                                                 FPublishedUpdatesManager);
  auto restore = [&](TZQBTableFileManager* File) {
    if (File && (UseRename || File->FileStream())) File->RestoreBackupCopy(UseRename);
  };
  if (RestoreRows) restore(FRowsetManager.get());
  if (RestoreIndexes) restore(FIndexManager.get());
  if (RestoreBlobs && HasBlobColumns()) restore(FBlobManager.get());
  if (RestoreUpdates && Published()) restore(FPublishedUpdatesManager.get());
}

void TZQBTableManager::DropBackupCopy(bool DropRows, bool DropIndexes, bool DropBlobs,
                                      bool DropUpdates) {
  try {
    TPrivateFileManagers set(*this, FRowsetManager, FIndexManager, FBlobManager,
                             FPublishedUpdatesManager);
    if (DropRows) ZQBQuietly([&] { FRowsetManager->DropBackupCopy(); });
    if (DropIndexes) ZQBQuietly([&] { FIndexManager->DropBackupCopy(); });
    // A copy is dropped even when the definition no longer has the file
    // (an ALTER that removed the last BLOB column drops the old BLOB file's).
    if (DropBlobs) ZQBQuietly([&] { FBlobManager->DropBackupCopy(); });
    if (DropUpdates) ZQBQuietly([&] { FPublishedUpdatesManager->DropBackupCopy(); });
  } catch (...) {
    // Dropping backup copies never fails.
  }
}

void TZQBTableManager::Drop(bool ForceAll) {
  try {
    TPrivateFileManagers set(*this, FRowsetManager, FIndexManager, FBlobManager,
                             FPublishedUpdatesManager);
    ZQBQuietly([&] { FRowsetManager->Drop(); });
    ZQBQuietly([&] { FIndexManager->Drop(); });
    if (ForceAll || HasBlobColumns()) ZQBQuietly([&] { FBlobManager->Drop(); });
    if (ForceAll || Published()) ZQBQuietly([&] { FPublishedUpdatesManager->Drop(); });
  } catch (...) {
    // A missing file is no error, and dropping never fails.
  }
}

// ---- Result rows ------------------------------------------------------------------------

void TZQBTableManager::InsertResultRow(TZQBRowValues* NewRowValues, int32_t& NewRowNumber) {
  // The batch holds the transaction lock and defers every write (the write
  // lock and the write-back come with its flushes); a result table joins no
  // savepoint, its next execution builds it again. What a result's columns
  // never have (identity, generated or default values, NOT NULL, checks,
  // keys, a change log) and a write-step hook take the whole insert.
  TZQBColumns* columns = FTable->Columns();
  const bool plain = FTable->ResultSet() && InBatchUpdate() && InTransaction() &&
                     !Published() && !FWriteStepHook && !columns->HasIdentityColumns() &&
                     !columns->HasGeneratedColumns() && !columns->HasDefaultColumns() &&
                     !columns->HasRequiredColumns() && FTable->Constraints()->Count() == 0;
  int32_t version = 0, counter = 0;
  if (!plain) {
    InsertTableRow(NewRowValues, NewRowNumber, version, counter, false);
    return;
  }
  version = FRowsetManager->GetLastVersion();
  NewRowValues->Items(0)->SetAsInteger(FRowsetManager->GetLastRowID());
  FRowsetNavigator->Insert(version, NewRowValues, NewRowNumber, counter);
  constexpr int32_t textIndexType = 4;
  TZQBIndexes* indexes = FTable->Indexes();
  for (int32_t i = 0; !FDeferIndexKeys && i < indexes->Count(); ++i) {
    if (i == FDeferredIndex) continue;
    if (indexes->GetIndex(i)->IndexType() == textIndexType)
      InsertTextIndexKeys(NewRowValues, NewRowNumber, i);
    else
      InsertIndexKey(NewRowValues, NewRowNumber, i);
  }
  NewRowValues->SetModified(false);
  Write(false);
  HoldTransactionRowLock(NewRowNumber);
}
