// Table manager: the one object through which the engine reads and changes
// an open base table of a local database. One per table per open database of
// a session, kept in the database's table pool and opened through the
// use-counted protocol of TZQBSchemaObjectManager; it adds the row operations
// with triggers of TZQBVirtualTableManager.
//
// It owns, while opened, the table's four file managers (rows, indexes, BLOB
// values when the table has BLOB columns, change log when it is published),
// the navigators over them, one key buffer per index, the three row-lock sets,
// the work streams and rows and the trigger-state stack: OpenObject creates
// them and CloseObject frees them. The catalogue object and the file manager
// belong to others. A table closed without an error keeps the closed file
// managers, navigators, key buffers and work rows for its next open while
// the table's definition stays the same (see TParkedParts): none of it holds
// what the files contain, which the next open reads again.
//
//   created --Open [OpenObject: files opened or, for a new table, created
//             under the transaction and write locks; InitializeObject]--> in use
//   in use --Close (last user, KeepOpen)--> idle: files and shared lock kept
//   idle --Open [ReopenObject under the read lock]--> in use
//   in use / idle --Close / ForceClose [CloseObject]--> closed
//   closed --destroy--> session-temporary tables drop their files
//
// Each present file means, in this order: the row file, the index file, the
// BLOB file when the table has BLOB columns, the change-log file when the
// table is published. Files of an existing table are never recreated: when
// some of the set exist and others are missing, opening raises 100 naming
// the missing file (a repair is required).
//
// The operations are spread over several files, by topic:
//   zqbtablemgr.cpp       data model, open and close, getters, raisers, defaults
//   zqbtablemgrbatch.cpp  batch updates, transactions, change detection, write-back,
//                         whole-table file operations
//   zqbtablemgrrows.cpp   rows, row locks, refresh, BLOB and change-log streams
//   zqbtablemgrindex.cpp  indexes, index keys, identity and generated values
//   zqbtablemgrcheck.cpp  NOT NULL and constraint checks
//   zqbtablemgrwrite.cpp  physical insert, update, delete and empty
//   zqbtablemgrlog.cpp    change records and saving updates
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/local/files/zqbtablefile.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "engine/services/zqblockmgr.h"
#include "engine/services/zqbprogress.h"

class TZQBColumn;
class TZQBConstraint;
class TZQBFileStream;
class TZQBIndex;
class TZQBIndexColumn;
class TZQBIndexNavigator;
class TZQBRowLocks;
class TZQBRowsetNavigator;
class TZQBSparseBitmap;
class TZQBStream;
class TZQBValues;
class TZQBWordList;

// Error codes and texts of the table manager.
inline constexpr int32_t ZQBNotOpenErrorCode = 402;
inline constexpr int32_t ZQBConstraintViolationErrorCode = 1004;
inline constexpr int32_t ZQBConstraintLockErrorCode = 1005;
inline constexpr int32_t ZQBConstraintUnlockErrorCode = 1006;
inline constexpr std::u16string_view ZQBNotNullText = u"The %s %s in the %s %s cannot be NULL";
inline constexpr std::u16string_view ZQBNotOpenText =
    u"The %s %s must be open in order to perform this operation (%s)";
inline constexpr std::u16string_view ZQBNotOpenCheckConstraintText = u"CHECK CONSTRAINT";
inline constexpr std::u16string_view ZQBConstraintViolationText =
    u"The %s %s for the %s %s has been violated (%s)";

// Options of LOAD UPDATES, one bit each (bit 0 to 3 in this order).
enum TZQBLoadUpdatesOption : int32_t {
  loMergeDuplicateInserts = 0,
  loIgnoreMissingUpdates = 1,
  loInsertMissingUpdates = 2,
  loDisableTriggers = 3,
};
using TZQBLoadUpdatesOptions = int32_t;
inline constexpr bool HasLoadUpdatesOption(TZQBLoadUpdatesOptions Options,
                                           TZQBLoadUpdatesOption Option) {
  return ((Options >> Option) & 1) != 0;
}

// ---- A catalogue index as the index file sees it -------------------------------
class TZQBTableIndexColumnDefinition : public TZQBIndexColumnDefinition {
 public:
  explicit TZQBTableIndexColumnDefinition(TZQBIndexColumn* Column) : FColumn(Column) {}
  TZQBRowColumn* SourceColumn() const override;
  int32_t Collation() const override;
  bool Descending() const override;
  TZQBIndexColumn* Column() const { return FColumn; }

 private:
  TZQBIndexColumn* FColumn;
};

class TZQBTableIndexDefinition : public TZQBIndexDefinition {
 public:
  TZQBTableIndexDefinition(TZQBIndex* Index, int32_t CharacterSet);
  std::u16string Name() const override;
  int32_t IndexType() const override;
  bool UniqueKeys() const override;
  int32_t IndexColumnCount() const override;
  TZQBIndexColumnDefinition* GetIndexColumn(int32_t Index) const override;
  int32_t TextWordLength() const override;
  int32_t KeySize() const override;
  bool RequiresRebuild() const override;
  void SetRequiresRebuild(bool Value) override;
  TZQBIndex* Index() const { return FIndex; }
  // The column definitions follow the catalogue's index columns again.
  void Refresh();

 private:
  TZQBIndex* FIndex;
  int32_t FCharacterSet;
  mutable std::vector<std::unique_ptr<TZQBTableIndexColumnDefinition>> FColumns;
};

class TZQBTableManager;

// Interval, in milliseconds, at which a walk of the engine over a table
// gives up the table's read lock so that other sessions' writers get in.
inline constexpr uint32_t ZQBReadLockInterval = 250;
// How long a read window leaves the lock free after giving it up (or after
// finding it taken) before it tries to take it again, in milliseconds.
inline constexpr uint32_t ZQBReadWindowPause = 2;

// The clock of those releases: CheckInterval answers False exactly once per
// elapsed interval, and then the walk gives up the read lock. Asked once per
// row, it looks at the clock only every so many calls: as many as pass
// within about a millisecond (at most ZQBReadLockMaxStride), so that a walk
// over cached rows does not read the clock for each row and a slow one
// still does.
inline constexpr uint32_t ZQBReadLockMaxStride = 256;

class TZQBReadLockProgress : public TZQBProgress {
 public:
  TZQBReadLockProgress() { SetInterval(ZQBReadLockInterval); }
  void Start() override;
  bool CheckInterval() override;
  // Whether the last CheckInterval looked at the clock: a walk asks its
  // session's progress (which reads the clock too) only then.
  bool Looked() const { return FSkip == FStride; }

 protected:
  bool DoProgress() override { return false; }
  bool DoAbortCheck() override { return true; }
  void DoStatus(const std::u16string&, bool) override {}
  void DoLog(const std::u16string&) override {}

 private:
  uint32_t FLastLook = 0;  // the tick count of the last look
  uint32_t FStride = 1;    // calls from one look to the next
  uint32_t FSkip = 1;      // calls left until the next look
};

// A table manager's read window (see TZQBTableManager, read windows): the
// nesting count, whether the window holds the read lock now, and when it
// last gave it up or failed to take it.
class TZQBTableReadWindowState final : public TZQBNoWaitLockHolder {
 public:
  explicit TZQBTableReadWindowState(TZQBTableManager* Manager) : FManager(Manager) {}
  ~TZQBTableReadWindowState() override { UnregisterNoWaitLock(); }
  // The thread asks for another lock: the window gives its lock up.
  void ReleaseNoWaitLock() noexcept override;

  TZQBTableManager* const FManager;
  int32_t Count = 0;
  bool Held = false;
  uint32_t ReleasedTicks = 0;
  TZQBReadLockProgress Clock;
};

using TZQBIndexNavigators = std::vector<std::unique_ptr<TZQBIndexNavigator>>;
using TZQBIndexKeyValuesArray = std::vector<std::unique_ptr<TZQBIndexKeyValues>>;

// ---- Table manager -----------------------------------------------------------------
class TZQBTableManager : public TZQBVirtualTableManager,
                         public TZQBTableFileOwner,
                         public TZQBIndexFileOwner {
 public:
  // Chooses the file manager by the table's schema: Default (or none) the
  // database's, Information the Configuration database's, any other none.
  TZQBTableManager(TZQBTableManagerOwner* OwnerDatabaseManager,
                   TZQBPrivilegedSchemaObject* SchemaObjectToManage);
  // A session-temporary table drops its files first.
  ~TZQBTableManager() override;
  TZQBTableManager(const TZQBTableManager&) = delete;
  TZQBTableManager& operator=(const TZQBTableManager&) = delete;

  // --- properties (zqbtablemgr.cpp) ---
  TZQBBaseTable* Table() const { return FTable; }
  // The file manager that holds the table's files (nullptr: none).
  TZQBFileManager* GetFileManager() const { return FFileManager; }
  bool Exists() { return GetExists(); }
  int64_t PublishedUpdatesSize() { return GetPublishedUpdatesSize(); }
  TZQBRowsetNavigator* RowsetNavigator() const { return FRowsetNavigator.get(); }
  TZQBIndexNavigator* IndexNavigator(int32_t IndexNumber) const;
  int32_t IndexNavigatorCount() const { return int32_t(FIndexNavigators.size()); }
  TZQBRowLocks* RowLocks() const { return FRowLocks.get(); }
  TZQBRowLocks* TransactionRowLocks() const { return FTransactionRowLocks.get(); }
  TZQBRowLocks* ConstraintRowLocks() const { return FConstraintRowLocks.get(); }
  bool ConstraintsDeletedRows() const { return FConstraintsDeletedRows; }
  void SetConstraintsDeletedRows(bool Value) { FConstraintsDeletedRows = Value; }
  bool IndexBuildDeletedRows() const { return FIndexBuildDeletedRows; }
  void SetIndexBuildDeletedRows(bool Value) { FIndexBuildDeletedRows = Value; }
  // While set, InsertTableRow leaves every index alone and a key
  // constraint checks only its NULL rule, not its key's look-up: for a
  // caller that builds each index in bulk over the inserted rows afterwards
  // and refuses the result when a build finds duplicates (Optimize).
  bool DeferIndexKeys() const { return FDeferIndexKeys; }
  void SetDeferIndexKeys(bool Value) { FDeferIndexKeys = Value; }
  int32_t PublishedUpdatesIndexNumber() const { return FPublishedUpdatesIndexNumber; }
  void SetPublishedUpdatesIndexNumber(int32_t Value) { FPublishedUpdatesIndexNumber = Value; }
  bool HasBlobColumns();
  bool Published();
  bool InTransaction() override;
  bool InBatchUpdate();
  bool ExclusivelyLocked();
  // The index number of the first index of IndexType (-1: none).
  int32_t GetIndexNumberForType(int32_t IndexType);

  // --- open and close (zqbtablemgr.cpp) ---
  bool GetDefaultKeepOpen(bool OpenReferenced) override;
  void OpenObject() override;
  void ReopenObject(bool OpenReferenced) override;
  // Set by an opener that runs CheckForChanges(True) right after the open
  // (the database's OpenTableManager): an idle reopen whose files the
  // journal shows changed leaves their reading to that check, under its
  // read lock, instead of reading them under a read lock of its own first.
  // Cleared by the next ReopenObject; the opener clears it as well.
  void SetRefreshFollowsOpen(bool Value) { FRefreshFollowsOpen = Value; }
  void OpenReferencedObjects() override;
  void InitializeObject() override;
  void UninitializeObject() override;
  void CloseReferencedObjects() override;
  void CloseObject() override;
  // Files created only when none of the set exists (see the header comment).
  // FilesSeen (the set was opened at the last open): the files are opened at
  // once, the open telling whether they are still there; a failure takes the
  // way of a first open.
  void OpenOrCreateTableFiles(bool FilesSeen = false);
  // Opens the existing files; a set that does not match the catalogue is
  // first mended by RecoverInterruptedExchange when it can be.
  void OpenExistingTableFiles();
  // A file exchange of ALTER TABLE that a killed process left half done,
  // finished or undone from the files and their backup copies (see the
  // comment at its definition). True when it changed something.
  bool RecoverInterruptedExchange();
  // Whether a file of the set has a backup copy (one existence check each).
  bool HasBackupCopies();
  void CreateNavigators();
  void CreateKeyValues();
  void CreateRowLocks();
  void InitializeConstraints();
  void ResetConstraints();
  bool EvaluatesOnOpen() const;

  // --- getters (zqbtablemgr.cpp) ---
  TZQBRowsetManager* GetRowsetManager() override { return FRowsetManager.get(); }
  TZQBIndexManager* GetIndexManager() override { return FIndexManager.get(); }
  TZQBBlobManager* GetBlobManager() override { return FBlobManager.get(); }
  TZQBPublishedUpdatesManager* GetPublishedUpdatesManager() override {
    return FPublishedUpdatesManager.get();
  }
  int32_t GetRowCount() override;
  int32_t GetPhysicalRowCount() override;
  int32_t GetRowSize() override;
  int32_t GetUpdateCounter() override;
  int32_t GetBatchSize() override;
  bool GetEncrypted() override;
  TZQBColumns* GetColumns() override;
  TZQBIndexes* GetIndexes() override;
  bool GetExists();
  int64_t GetPublishedUpdatesSize();
  int64_t GetTableFilesSize(bool IncludeUpdates);
  TZQBTableManager* GetTableManager(TZQBBaseTable* OtherTable);

  // --- file set (zqbtablemgr.cpp) ---
  // The present files in order (row, index, BLOB, change log).
  std::vector<TZQBTableFileManager*> PresentFiles();
  void CreateFileManagers();
  void FreeFileManagers();
  void InitializeFileHeaders();
  void CreateTableFiles();
  void OpenTableFiles();
  void ReopenTableFiles();
  // The first step of ReopenTableFiles, which needs no read lock: files whose
  // journal shows no commit, recovery or checkpoint of any process since
  // their headers were checked (a commit still running among them) are as
  // they were; only their write behaviour is set again. False when the files
  // are to be read again (under the read lock).
  bool ReopenUnchangedFiles();
  void OpenTableFilesMarked();
  void CloseTableFiles();
  void MarkFilesModified();
  void DiscardFileBuffers();
  void AssignFileHeaders(TZQBTableManager* SourceTableManager);

  // --- raisers (zqbtablemgr.cpp) ---
  [[noreturn]] void RaiseMetadataError(const std::u16string& Detail) override;
  [[noreturn]] void RaiseWriteNotCompletedError() override;
  [[noreturn]] void RaiseRowDeletedError() override;
  [[noreturn]] void RaiseNotNullError(TZQBColumn* Column);
  [[noreturn]] void RaiseNotOpenError(TZQBBaseTable* OtherTable);
  [[noreturn]] void RaiseConstraintViolation(TZQBConstraint* Constraint,
                                             const std::u16string& Detail);
  [[noreturn]] void RaiseConstraintLockError(TZQBConstraint* Constraint,
                                             const std::u16string& Detail);
  [[noreturn]] void RaiseConstraintUnlockError(TZQBConstraint* Constraint,
                                               const std::u16string& Detail);
  // Loading updates (later).
  [[noreturn]] void RaiseNoPrimaryKeyError();
  [[noreturn]] void RaiseUpdatesBufferExceededError();
  [[noreturn]] void RaiseUpdateFileReadError();
  [[noreturn]] void RaiseUpdateFileMetadataError(TZQBColumn* Column);
  [[noreturn]] void RaiseUpdateRowNotFoundError(const std::u16string& KeyText);
  [[noreturn]] void RaiseLoadUpdatesUnknownError(const std::u16string& Detail);

  // --- default values (zqbtablemgr.cpp) ---
  void AssignDefaultValues(TZQBRowValues* RowValues) override;

  // --- what the table files ask (zqbtablemgr.cpp) ---
  std::u16string TableName() override;
  std::u16string TableTypeName() override;
  std::u16string InternalName() override;
  uint32_t TableCheckSum() override;
  bool TableEncrypted() override;
  bool SystemObject() override;
  bool Temporary() override;
  bool SessionTemporary() override;
  bool Maintenance() override;
  bool TemporaryMaintenance() override;
  bool SuppressCreateWarning() override;
  bool ReadOnly() override;
  void SetReadOnly(bool Value) override;
  bool InformationTable() override;
  // Every table's files commit through the database's journal; the journal
  // itself leaves out temporary tables, Information tables and memory files.
  bool UseJournal() override { return true; }
  bool InRepair() override;
  bool UpdatingCheckSum() override;
  TZQBLockStates TableLockState() override;
  int32_t RowsetRowSize() override;
  int32_t MaxRowBufferSize() override;
  int32_t BlobBlockSize() override;
  int32_t MaxBlobBufferSize() override;
  int32_t PublishBlockSize() override;
  int32_t MaxPublishBufferSize() override;
  TZQBRowColumns* Columns() override;
  bool ColumnIdentity(int32_t Index) override;
  int32_t ColumnSeedValue(int32_t Index) override;
  int32_t ColumnIncrementValue(int32_t Index) override;
  int32_t ColumnOldPosition(int32_t Index) override;
  bool ColumnAlterRestartIdentity(int32_t Index) override;
  TZQBEngineManagerSettings& Settings() override;
  // The table's file manager; 100 when the table's schema has none.
  TZQBFileManager& FileManager() override;
  std::u16string SessionProcessName() override;
  int32_t SessionHandle() override;
  std::u16string SessionName() override;
  std::u16string DatabaseName() override;
  std::u16string DatabasePath() override;
  bool DatabaseSessionIsolated() override;
  void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                const std::u16string& EventDescription) override;
  void LogMessage(const std::u16string& Text) override;
  void ReportVerifyStatus(int32_t Phase, const std::u16string& Detail) override;
  void StartProgress() override;
  void EndProgress() override;
  bool CheckProgressInterval(int32_t PercentDone) override;
  TZQBCompressionManager& CompressionManager() override;
  void SetTimeStamp(int64_t Value) override;
  int32_t PublishCompression() override;
  // Evaluates a computed column's expression with RowValues as the current
  // row of the manager's context; the result goes to ResultValue when given.
  void EvaluateExpr(TZQBRowValues* RowValues, TZQBExprToken* ExprTokens,
                    TZQBValue* ResultValue) override;
  // What the index file asks.
  int32_t IndexPageSize() override;
  int32_t MaxIndexBufferSize() override;
  int32_t IndexCount() override;
  TZQBIndexDefinition* GetIndex(int32_t Index) override;
  int32_t RowFileLastNumber() override;
  bool RowIndexed(TZQBRowsetRow* Row) override;
  // A row reached through a key whose status says deleted: 601 when the
  // table's first index kept whole names it (a live row damaged); nothing
  // when it does not (the key came from an older copy of a page).
  void CheckIndexedRowStatus(TZQBRowsetRow* Row);

  // --- batch updates, transactions, change detection (zqbtablemgrbatch.cpp) ---
  bool CheckForChanges(bool ManualRefresh) override;
  // A cursor move's change check: false at once, without a read lock, when
  // the database's journal shows no commit since the last CheckForChanges
  // of this manager read the headers (the caches then hold what the files
  // hold); otherwise CheckForChanges(False), which leaves the read lock held.
  bool CheckForChangesBeforeMove();
  // The journal and mark by which CheckForChangesBeforeMove would answer
  // False now without a look at the files (the journal unchanged since
  // Mark, nothing else to do); nullptr when that check has more to do (a
  // temporary, Configuration or Information table, a read window open, no
  // valid mark). For callers that ask the same question many times between
  // changes: while the journal shows nothing since Mark and the update
  // counter stays, the tables are as the caches hold them.
  std::shared_ptr<TZQBJournal> MoveCheckMark(TZQBJournalMark& Mark);
  // Read windows. While the engine itself walks the table inside one call
  // (a query's result rows), it opens a window (TZQBTableReadWindow): the
  // manager then holds the table's read lock across the moves instead of
  // taking it per move, so that a move answers from memory. The lock is
  // only ever taken without waiting (when it is not free at once the moves
  // take today's per-move check); it is given up every ZQBReadLockInterval
  // ms, and before the thread asks for any other lock, and taken again after
  // ZQBReadWindowPause ms with a full change check. Meanwhile the users'
  // ltRead unlocks leave it held. Windows nest; the last close gives the
  // lock back. A window never outlives the engine call that opened it.
  void OpenReadWindow();
  void CloseReadWindow() noexcept;
  bool ReadWindowHeld() const { return FReadWindow.Held; }
  void BeginBatchRead();
  void BeginBatchUpdate() override;
  void FlushBatchUpdate() override;
  void EndBatchUpdate() override;
  void AbortBatchUpdate() override;
  void StartFileWrites();
  // Inside a transaction: the header counters of files with waiting changes
  // move on, nothing is written. Outside: WriteBackFiles(FlushAfterWrite);
  // a failure runs AbortFileWrites before it travels on. Every completed
  // row operation outside a transaction ends here, also on an exclusively
  // locked table (write-when-full is only the cache's eviction rule), so a
  // completed statement is a finished write to the operating system.
  void Write(bool FlushAfterWrite);
  void Flush() override;
  void StartTransaction(bool RequireOpen);
  void Commit(bool FlushAfterCommit);
  void Rollback();
  // Statement savepoints (see TZQBStatementSavepoints): a write while the
  // files defer their writes (a database transaction or a batch) joins the
  // innermost one first; the others are the savepoints' calls on the
  // present files.
  void JoinStatementSavepoint();
  // Outside a transaction, a table that a statement run by a statement (a
  // trigger body, a routine) or a routine's cursor writes defers its writes
  // in a batch that the outermost statement's savepoint ends: written when
  // it completes, dropped when it fails. True when this call began it.
  bool HoldStatementWrites();
  // The batch of HoldStatementWrites, begun and ended by the savepoints.
  void BeginHeldBatch();
  void EndHeldBatch(bool Keep);
  void BeginFileSavepoints(uint64_t Id);
  void ReleaseFileSavepoints(uint64_t Id, uint64_t ParentId);
  void RollbackFileSavepoints(uint64_t Id);
  void DropFileSavepoints();
  // The one write-back of the present files (Write, FlushBatchUpdate,
  // EndBatchUpdate, Commit); Durable asks for an operating-system flush.
  void WriteBackFiles(bool Durable);
  // Runs Body under the table's write lock; the lock is released afterwards
  // (also after a failure) when this call took it.
  void WithWriteLock(const std::function<void()>& Body);
  void Rename(const std::u16string& NewName, bool RenameRows, bool RenameIndexes, bool RenameBlobs,
              bool RenameUpdates);
  void CreateBackupCopy(bool UseRename, bool BackupRows, bool BackupIndexes, bool BackupBlobs,
                        bool BackupUpdates, bool ForceAll);
  void RestoreBackupCopy(bool UseRename, bool RestoreRows, bool RestoreIndexes, bool RestoreBlobs,
                         bool RestoreUpdates);
  void DropBackupCopy(bool DropRows, bool DropIndexes, bool DropBlobs, bool DropUpdates);
  void Drop(bool ForceAll);
  bool CheckConfigurationTableLoad(bool ManualRefresh);
  bool CheckInformationTableLoad(bool ManualRefresh);

  // --- backup and restore of the table's files (zqbtablemgrbackup.cpp) ---
  // The present files at the stream's position in the chunk form of one
  // table file, in the order rows, indexes, BLOBs (with BLOB columns),
  // change log (published; written empty unless BackupUpdates). Each file
  // is read as it stands on disk after the journal has finished any commit
  // a dead writer left. False when the progress asked to stop.
  bool Backup(TZQBFileStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
              int32_t BackupCompression, bool BackupUpdates);
  // The same order back into the open (new, empty) files; a table without
  // BLOB columns drops its BLOB file, an unpublished one its change log, and
  // a change log backed up empty gets a valid header. Every restored file is
  // flushed to disk and its header read back. False when stopped.
  bool Restore(TZQBFileStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
               int32_t BackupCompression);

  // --- rows, row locks, refresh, streams (zqbtablemgrrows.cpp) ---
  std::unique_ptr<TZQBRowsetRow> CreateNewRow() override;
  TZQBRowsetRow* GetRow(int32_t RowNumber, int32_t Direction) override;
  void PutRow(TZQBRowsetRow* Row) override;
  bool GotoRowNumber(int32_t RowNumber);
  bool ReadRowByNumber(int32_t RowNumber, TZQBRowsetRow* Row);
  // 0 current, 1 deleted or replaced, 3 modified, 5 another row.
  int32_t CheckRowState(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                        int32_t RowID, bool SkipRowModifiedCheck, bool ForceRowModifiedCheck);
  void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
               bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) override;
  bool LockAndRefresh(TZQBBaseObject* RowOwner, int32_t RowNumber, int32_t RowVersion,
                      int32_t RowUpdateCounter, int32_t RowID, bool SkipRowModifiedCheck,
                      bool ForceRowModifiedCheck, bool KeepTransactionLock) override;
  void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) override;
  void Unlock(int32_t RowNumber) override;
  void UnlockAll(TZQBBaseObject* LockOwner) override;
  bool IsRowLocked(int32_t RowNumber, bool IncludeTransactionLocks);
  bool LockRow(TZQBBaseObject* LockOwner, int32_t RowNumber, bool KeepTrans);
  bool UnlockRow(int32_t RowNumber);
  bool UnlockOwnerRows(TZQBBaseObject* LockOwner);
  bool UnlockTransactionRows();
  bool LockConstraintRow(int32_t IndexNumber);
  bool ReleaseConstraintRowLocks();
  // The same; FirstUnreleasedRowNumber names the first row whose lock could
  // not be released (0 when all were), so that the unlock error can name
  // that row's key.
  bool ReleaseConstraintRowLocks(int32_t& FirstUnreleasedRowNumber);
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZQBMemoryStream* BlobStream,
                      bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TZQBMemoryStream* BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override;
  void ReadPublishedUpdatesStream(int32_t& BlockNumber, TZQBMemoryStream* PublishedUpdatesStream,
                                  bool Decompress) override;
  void WritePublishedUpdatesStream(TZQBMemoryStream* PublishedUpdatesStream,
                                   int32_t PublishedUpdatesCompression) override;

  // --- indexes, index keys, identity and generated values (zqbtablemgrindex.cpp) ---
  bool CreateIndex(int32_t IndexNumber, bool CreateEmpty) override;
  void BeginAlterIndex(int32_t IndexNumber) override;
  bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) override;
  void CancelAlterIndex(int32_t IndexNumber) override;
  bool DropIndex(int32_t IndexNumber, bool CreateBackup) override;
  int32_t CalculateIndexSpace(int32_t IndexNumber);
  int32_t CalculateIndexSlackSpace(int32_t IndexNumber);
  int32_t CalculateIndexInternalPages(int32_t IndexNumber);
  std::u16string DumpIndex(int32_t IndexNumber, bool RowIDs);
  void CreateIndexBackupCopy();
  void RestoreIndexBackupCopy();
  void DropIndexBackupCopy();
  void BuildIndexKey(TZQBRowValues* RowValues, int32_t IndexNumber, bool IncludeRowID);
  bool IsIndexKeyNull(int32_t IndexNumber);
  bool IndexKeyHasNull(int32_t IndexNumber);
  bool IndexKeyEquals(TZQBValues* Values, int32_t IndexNumber);
  bool IndexKeyChanged(TZQBRowValues* RowValues, int32_t IndexNumber);
  bool RowValuesChanged(TZQBRowValues* RowValues);
  void InsertIndexKey(TZQBRowValues* RowValues, int32_t RowNumber, int32_t IndexNumber);
  void UpdateIndexKey(TZQBRowValues* RowValues, int32_t RowNumber, int32_t IndexNumber);
  void DeleteIndexKey(TZQBRowValues* RowValues, int32_t RowNumber, int32_t IndexNumber);
  void InsertTextIndexKeys(TZQBRowValues* RowValues, int32_t RowNumber, int32_t IndexNumber);
  void UpdateTextIndexKeys(TZQBRowValues* RowValues, int32_t RowNumber, int32_t IndexNumber);
  void DeleteTextIndexKeys(TZQBRowValues* RowValues, int32_t RowNumber, int32_t IndexNumber);
  bool VerifyIndexKey(TZQBRowValues* RowValues, int32_t RowNumber, int32_t IndexNumber);
  bool VerifyTextIndexKeys(TZQBRowValues* RowValues, int32_t RowNumber, int32_t IndexNumber);
  // The caller owns the list.
  std::unique_ptr<TZQBWordList> BuildIndexWordList(TZQBRowValues* RowValues, int32_t IndexNumber);
  bool FindIndexKey(TZQBValues* KeyValues, int32_t IndexNumber, int32_t ExcludeRowNumber);
  // FindIndexKey for the key of a row about to be inserted. In an index of
  // unique keys without row IDs the search is the insert's own descent, and
  // InsertProbedIndexKey then inserts where it ended (one descent a key).
  bool FindIndexKeyForInsert(TZQBIndexKeyValues* KeyValues, int32_t IndexNumber);
  void InsertProbedIndexKey(TZQBRowValues* RowValues, int32_t RowNumber, int32_t IndexNumber);
  // Every navigator gives back the path a probe keeps for its insert (an
  // insert that failed before its keys, or a key inserted without its
  // probe); FProbedIndex becomes -1.
  void ReleaseProbedIndex();
  bool SearchIndexRow(TZQBRowsetRow* Row, TZQBRowValues* RowValues, int32_t IndexNumber,
                      bool LoadRow);
  bool ReadFirstIndexRow(TZQBRowsetRow* Row, int32_t IndexNumber);
  bool ReadNextIndexRow(TZQBRowsetRow* Row, int32_t IndexNumber);
  void ReadCurrentIndexRow(TZQBRowsetRow* Row, int32_t IndexNumber);
  TZQBIndexKeyValues* GetIndexKeyValues(int32_t IndexNumber);
  bool BuildIndex(int32_t IndexNumber, bool RemoveDuplicateRows);
  void CreateIndexNavigator(int32_t IndexNumber);
  void CreateIndexKeyValues(int32_t IndexNumber);
  void FreeIndexNavigator(int32_t IndexNumber);
  void FreeIndexKeyValues(int32_t IndexNumber);
  void RemoveIndexNavigator(int32_t IndexNumber);
  void RemoveIndexKeyValues(int32_t IndexNumber);
  void AssignIdentityValues(TZQBRowValues* RowValues);
  void AssignGeneratedValues(TZQBRowValues* RowValues, bool All);
  void InitializeDefaultExpressions();
  void ResetDefaultExpressions();
  void InitializeGeneratedExpressions();
  void ResetGeneratedExpressions();
  // Removes the rows an index build left out as duplicate keys: their keys
  // in the other intact indexes, then the rows through the row file's
  // delete (free list, row count); sets FIndexBuildDeletedRows.
  void RemoveIndexBuildRows(int32_t IndexNumber, const std::vector<int32_t>& RowNumbers);
  // The end of an index file change (create, rebuild, drop): the index file
  // is written (Durable as the session flushes) before the catalogue is.
  void WriteIndexFileChange();
  // Whether index IndexNumber is built in bulk (zqbindexbuild.h): its tree
  // is empty and its key columns compare from their bytes.
  bool CanBuildIndexInBulk(int32_t IndexNumber);
  // Fills the empty index IndexNumber in bulk from every live row of Rows
  // (this table's row file, or the one an alteration reads). False when the
  // progress was cancelled (nothing written). Duplicate rows (see
  // zqbindexbuild.h) go to DuplicateRows when RemoveDuplicateRows; otherwise
  // the first of them in row order goes to FailedRow and the index file's
  // duplicate-key error is raised, before anything is written.
  bool BuildIndexInBulk(TZQBRowsetManager* Rows, int32_t IndexNumber, bool RemoveDuplicateRows,
                        std::vector<int32_t>& DuplicateRows, int32_t& FailedRow);
  // A deferred index (one at a time, -1: none) is left alone by the row
  // writes (InsertTableRow, UpdateTableRow, DeleteTableRow): its tree stays
  // empty, and BuildDeferredIndex fills it from the live rows in bulk. Only
  // an index CanBuildIndexInBulk accepts is deferred (DeferIndex answers
  // whether it was), and nothing reads it meanwhile (a query's result table
  // while its rows are generated).
  bool DeferIndex(int32_t IndexNumber);
  int32_t DeferredIndex() const { return FDeferredIndex; }
  // A new row of a query's result table that its own query fills inside its
  // batch update: InsertTableRow's steps that such a row needs (row version
  // and ID, row file, indexes, counters, transaction row lock), without the
  // locks the batch already holds and the steps a result's columns never
  // call for. Any other table or state takes InsertTableRow.
  void InsertResultRow(TZQBRowValues* NewRowValues, int32_t& NewRowNumber);
  // Ends the deferral: the index gets every live row's key in bulk, the
  // progress not asked (the rows are there; their index must hold them all).
  void BuildDeferredIndex();
  // Navigator's Search of KeyValues (whole key, case-sensitive), repeated
  // after another session's changes; its result (0: found).
  int32_t SearchIndexNavigator(TZQBIndexNavigator* Navigator, TZQBValues* KeyValues);
  // Write(False) when a present file has changes not written yet (outside a
  // transaction): the index file's copy and a drop of cached buffers start
  // from what this session sees.
  void WritePendingChanges();
  // Deletes the index file's backup copy, leaving the open file alone.
  void DeleteIndexBackupFile();

  // --- constraint checks (zqbtablemgrcheck.cpp) ---
  void CheckConstraints(TZQBRowValues* RowValues, int32_t RowNumber, TZQBTableOperation Operation,
                        bool DelayedCheck);
  void CheckConstraint(TZQBConstraint* Constraint, TZQBRowValues* RowValues, int32_t RowNumber,
                       TZQBTableOperation Operation, bool DelayedCheck);
  void UnlockConstraintRows();
  // False when the user cancelled through progress.
  bool CheckAllRowConstraints(TZQBTableOperation Operation, const std::u16string& StatusText,
                              const std::u16string& ErrorTemplate);
  // The rules of CheckConstraint by constraint type.
  void CheckKeyConstraint(TZQBConstraint* Constraint, TZQBRowValues* RowValues, int32_t RowNumber,
                          TZQBTableOperation Operation);
  void CheckForeignKeyConstraint(TZQBConstraint* Constraint, TZQBRowValues* RowValues,
                                 TZQBTableOperation Operation, bool DelayedCheck);
  void CheckCheckConstraint(TZQBConstraint* Constraint, TZQBRowValues* RowValues);

  // --- physical insert, update, delete and empty (zqbtablemgrwrite.cpp) ---
  void InsertTableRow(TZQBRowValues* NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                      int32_t& NewRowUpdateCounter, bool KeepExistingValues) override;
  // InsertTableRow's steps under its write: values, constraints, row, keys.
  void InsertRowAndKeys(TZQBRowValues* NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                        int32_t& NewRowUpdateCounter, bool KeepExistingValues);
  void UpdateTableRow(TZQBRowValues* ExistingRowValues, int32_t ExistingRowNumber,
                      int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter) override;
  void DeleteTableRow(TZQBRowValues* ExistingRowValues, int32_t ExistingRowNumber,
                      int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter) override;
  bool Empty(bool IgnoreConstraints) override;
  // Inside a transaction: the inserted row is recorded in the transaction
  // row locks and held until the end; its byte lock is pending (not taken)
  // while the row is not written back.
  void HoldTransactionRowLock(int32_t RowNumber);
  // Takes the byte locks of the pending rows, one call per run of
  // consecutive rows: before a write-back that shows them to other sessions
  // while the transaction goes on.
  void LockPendingRows();
  bool PendingRowLock(int32_t RowNumber) const;
  void DropPendingRowLock(int32_t RowNumber);
  // Releases the byte lock of a row this manager holds. A row of a run
  // (LockPendingRows, LockRowRuns) is released out of the run's range in
  // place, so that the rest of the run never stops being locked; what is
  // left of it stays in runs (a single row as a lock of its own). False when
  // the release was refused.
  bool ReleaseRowByteLock(int32_t RowNumber);
  // In the outermost batch of this table: takes the row locks of the rows set
  // in Rows (rows the batch's statement changes, each one exactly once) as
  // transaction row locks, one call per run of consecutive rows that no lock
  // of this manager covers yet. A run refused (a row of it held elsewhere) is
  // left to the row-by-row locks with their retries. The batch's end or abort
  // releases them with the rest. Nothing outside such a batch, on an
  // exclusively locked table or on a file opened for exclusive access.
  // RowOwner (the statement's cursor) changes the rows of the runs under
  // their transaction locks: its LockAndRefresh of such a row takes no lock
  // of its own (and returns False), and an Unlock of it succeeds, the row
  // staying locked until the batch ends.
  void LockRowRuns(const TZQBSparseBitmap& Rows, TZQBBaseObject* RowOwner = nullptr);
  // The row is one of RowOwner's batch runs (LockRowRuns) and still held so.
  bool HoldsRunLock(TZQBBaseObject* RowOwner, int32_t RowNumber) const;
  // The row image RowOwner's walk has just read (its rowset navigator's row,
  // Image), taken while RowOwner holds the row in one of its batch runs: the
  // next LockAndRefresh of that row by RowOwner, while no write reached the
  // table's files since the offer, checks the row against Image and makes
  // Image the stored row of the physical write, without reading the row
  // again (the run's lock and the batch's transaction lock keep every other
  // writer out). Any other row, owner or a moved update counter falls back
  // to the full check. The image must live until ForgetRowImage, which the
  // walk calls when it ends, also by a failure.
  void OfferRowImage(TZQBBaseObject* RowOwner, TZQBRowsetRow* Image);
  void ForgetRowImage() { FOfferedImage = {}; }
  // The physical writes of one walk over rows locked in runs (LockRowRuns),
  // in the outermost batch of this table outside a database transaction:
  // BeginWriteRun takes the transaction lock once for all of them (a count
  // more on the batch's own, as each write would take it) and checks the
  // stored counts; the writes between then take no lock of their own and
  // check the counts no more (nothing but these writes changes the files
  // under the batch's lock); EndWriteRun checks the counts after the last
  // write and gives the lock back, AbortWriteRun only gives it back (the
  // walk failed: its batch is rolled back). A write nested in another (a
  // constraint's action on this table) keeps the whole bracket of its own.
  // False, and no run, where the batch does not hold the table so.
  bool BeginWriteRun();
  void EndWriteRun();
  void AbortWriteRun() noexcept;
  // Called at the start of each step of a physical write with the step's
  // name ("transaction lock", "start writes", ..., "index 2", ..., "write",
  // "release"; see zqbtablemgrwrite.cpp), so that tests can follow the order
  // and make a step fail.
  using TZQBWriteStepHook = std::function<void(const std::u16string& Step)>;
  void SetWriteStepHook(TZQBWriteStepHook Hook) { FWriteStepHook = std::move(Hook); }

  // --- change records and saving updates (zqbtablemgrlog.cpp) ---
  // Operation: 0 insert, 1 update, 2 delete.
  void LogPublishedUpdate(int32_t RowNumber, TZQBRowValues* RowValues, int32_t Operation);
  bool SaveUpdates(TZQBFileStream* TargetFileStream, int64_t TotalUpdatesSize, int64_t& CurrentSize,
                   int64_t& LastTimeStamp, int32_t UpdatesCompression);
  void SaveUpdatesToStream(TZQBStream* TargetStream, bool WriteSize);
  void EmptyUpdates();
  int64_t GetNextUpdateTimestamp();
  [[noreturn]] void RaiseNotPublishedError();
  [[noreturn]] void RaiseUpdateFileWriteError();
  [[noreturn]] void RaiseSaveUpdatesUnknownError(const std::u16string& Detail);

  // --- loading updates, publish and unpublish (zqbtablemgrupdates.cpp) ---
  // Order of calls: BeginLoadUpdates, then per record LoadNextUpdate,
  // GetNextUpdateTimestamp and LoadUpdate (or LoadUpdatesIntoTable), then
  // EndLoadUpdates. A 1305 error passes unchanged; any other failure becomes
  // 1305 "Unknown error occurred with the table T (...)".
  void BeginLoadUpdates(bool NoTriggers);
  // Reads this table's next record of an update file section into the record
  // stream; the bytes consumed (length + 4), also added to CurrentSize.
  int32_t LoadNextUpdate(TZQBStream* SourceFileStream, int64_t TotalUpdatesSize,
                         int64_t& CurrentSize, int32_t UpdatesCompression);
  void LoadUpdate(TZQBLoadUpdatesOptions LoadOptions);
  // One row describing the record in the record stream goes into Target.
  void LoadUpdatesIntoTable(TZQBTableManager* TargetTableManager);
  // Applies every record of an uncompressed stream written by
  // SaveUpdatesToStream without its total.
  void LoadUpdatesFromStream(TZQBStream* SourceStream, int64_t TotalTableUpdatesSize,
                             TZQBLoadUpdatesOptions LoadOptions);
  void EndLoadUpdates(bool NoTriggers);
  // PublishBy 0 BY COLUMN, 1 BY ROW: the table becomes published with a new
  // PublishID, its change log created; Unpublish keeps the change log as its
  // backup copy. Both open and close the files themselves; the caller holds
  // the exclusive lock and writes the catalogue.
  void Publish(int32_t PublishBy);
  void Unpublish();

  // --- table alteration (zqbtablemgralter.cpp) ---
  // Called on the existing table's manager with a second manager over the
  // new definition and fresh files; each returns False when the user
  // cancelled through progress. Columns of the new table are matched to the
  // old ones by OldPosition; a value that cannot convert becomes NULL and is
  // logged, every other row error is logged with the row's key and travels on.
  bool Alter(TZQBTableManager* NewTableManager);
  bool AlterRows(TZQBTableManager* NewTableManager);
  bool AlterCheckConstraints(TZQBBaseTable* NewTable);
  bool AlterIdentityColumns(TZQBBaseTable* NewTable);
  bool AlterPublishedUpdates(TZQBTableManager* NewTableManager);
  void AssignTableCheckSum(uint32_t NewCheckSum);
  bool AlterIndexes(TZQBTableManager* NewTableManager);
  bool AlterConstraints(TZQBTableManager* NewTableManager);
  bool CopyIndexFile(TZQBTableManager* NewTableManager);
  // Called on the new table's manager; RowsetManager is the row file to read.
  bool BuildIndexFromRows(TZQBRowsetManager* RowsetManager, TZQBIndex* Index);
  void DefineConstraintIndex(TZQBConstraint* Constraint, TZQBIndex* Index);
  bool BuildConstraintIndex(TZQBRowsetManager* RowsetManager, TZQBConstraint* Constraint);
  // The NOT NULL error of Table's first required column that is NULL.
  void CheckRequiredColumns(TZQBBaseTable* Table, TZQBRowValues* RowValues);
  // Table's visible CHECK constraints over RowValues, when its alter state
  // says a check constraint was added or altered (1004 on False).
  void CheckAlteredCheckConstraints(TZQBBaseTable* Table, TZQBRowValues* RowValues);
  // Drops the hidden result-set indexes of this table, last first.
  void DropResultSetIndexes();
  // The row's primary-key values joined by ","; without a primary key the
  // row ID.
  std::u16string AlterRowKeyText(TZQBRowValues* RowValues);

  // --- verification and repair (zqbtablemgrverify.cpp) ---
  // VERIFY / REPAIR TABLE: the four files' own checks, then (unless
  // StructureOnly) every row against its column sizes, large-object
  // references, constraints and index entries; with RepairErrors what was
  // found is mended and the indexes that need it are rebuilt. Findings go to
  // the session's log; FoundErrors is set (never cleared) when there was
  // one. False when the user cancelled through progress or a rebuild was
  // cancelled.
  bool Verify(bool& FoundErrors, bool RepairErrors, bool StructureOnly);

  // --- optimization (zqbtablemgroptimize.cpp) ---
  // OPTIMIZE TABLE: every live row of this table into NewTableManager (an
  // empty table of the same definition with fresh files) in the order of
  // IndexToUse, keeping its row ID; nullptr: in row order. Then the change
  // records and this table's header counters. False when the user
  // cancelled through progress.
  bool Optimize(TZQBTableManager* NewTableManager, TZQBIndex* IndexToUse);

 protected:
  friend class TZQBTableReadWindowState;
  // CheckForChanges with the read lock held (or not needed): the journal,
  // then the headers. A failure drops the mark; the lock stays.
  bool CheckFilesForChanges(bool ManualRefresh);
  // A move inside a window: the lock given up when the interval has passed,
  // taken again when the pause has; answers whether taking it found changes.
  bool StepReadWindow();
  // One attempt without waiting; with the lock, CheckFilesForChanges.
  bool TakeReadWindow();
  // The window's lock given back (nothing when it holds none).
  void ReleaseReadWindow();
  // Index definitions follow the catalogue's index list.
  void SyncIndexDefinitions();
  // Runs Body in a fresh evaluator context whose current row values are
  // RowValues; the previous context comes back also after a failure.
  void WithRowContext(TZQBRowValues* RowValues, const std::function<void()>& Body);
  // Physical writes (zqbtablemgrwrite.cpp): the step hook; AbortWrite on each
  // present file (a failed write outside a transaction leaves the files as
  // they are on disk); EMPTY's refusal while other tables refer to the rows.
  // The hook is asked only when set (a step costs a test of it).
  void WriteStep(const char16_t* Step, int32_t IndexNumber = -1) {
    if (FWriteStepHook) CallWriteStepHook(Step, IndexNumber);
  }
  void CallWriteStepHook(const char16_t* Step, int32_t IndexNumber);
  void AbortFileWrites();
  // 601 when the stored counts cannot be true: the row count (the row
  // file's own checks, then the rows of the first index kept whole, which
  // names every live row once) and the index file's free-list head. Header
  // fields and at most one cached page: a write checks before it changes
  // anything, COUNT(*) before it answers.
  int32_t CheckedRowCount();
  void CheckStoredCounts();
  // The lock and write bracket around Body (the steps up to the indexes) and
  // AfterWrite (the steps after the write-back).
  template <typename TBody, typename TAfterWrite>
  void RunPhysicalWrite(TBody&& Body, TAfterWrite&& AfterWrite);
  // Update and delete read the old row from the rowset navigator: it is moved
  // onto RowNumber when it stands elsewhere (1007 when the row is gone).
  void PositionRowsetNavigator(int32_t RowNumber);
  void CheckReferringRows();
  // Change records (zqbtablemgrlog.cpp): the key and column sections.
  void WriteLoggedKeyColumns(int32_t RowNumber);
  void WriteLoggedColumns(TZQBRowValues* RowValues);
  // Loading updates (zqbtablemgrupdates.cpp): one record applied, a column
  // list read into Values (Text, when given, gets "name: value\r\n" per
  // loaded column), the row found by the primary key of
  // FPublishedUpdatesRowValues (its update counter in RowUpdateCounter).
  void ApplyLoadedUpdate(TZQBLoadUpdatesOptions LoadOptions);
  void ReadLoadedColumns(TZQBRowValues* Values, std::u16string* Text = nullptr);
  bool FindLoadedRow(int32_t Operation, TZQBLoadUpdatesOptions LoadOptions, int32_t& RowNumber,
                     int32_t& RowVersion, int32_t& RowUpdateCounter);
  void PrepareLoadRows();

  // Fields in declaration order.
  TZQBBaseTable* FTable;
  TZQBFileManager* FFileManager = nullptr;  // not owned
  std::unique_ptr<TZQBRowsetManager> FRowsetManager;
  std::unique_ptr<TZQBIndexManager> FIndexManager;
  std::unique_ptr<TZQBBlobManager> FBlobManager;
  std::unique_ptr<TZQBPublishedUpdatesManager> FPublishedUpdatesManager;
  std::unique_ptr<TZQBRowsetNavigator> FRowsetNavigator;
  TZQBIndexNavigators FIndexNavigators;
  TZQBIndexKeyValuesArray FKeyValues;
  // The index whose navigator holds the position of the insert under way
  // (FindIndexKeyForInsert), -1 none.
  int32_t FProbedIndex = -1;
  // The row values FProbedIndex's key buffer was built from for its probe
  // (nil: unknown); the insert that follows takes that key as it is. Any
  // other build of that key buffer forgets it.
  TZQBRowValues* FProbedKeyRows = nullptr;
  std::unique_ptr<TZQBRowLocks> FRowLocks;
  std::unique_ptr<TZQBRowLocks> FTransactionRowLocks;
  std::unique_ptr<TZQBRowLocks> FConstraintRowLocks;
  // Transaction row locks of inserted rows whose byte lock is not taken yet,
  // as runs: first row number -> last row number.
  std::map<int32_t, int32_t> FPendingRowLocks;
  // Row locks held as one range: first row number -> last row number.
  // Transaction row locks taken at once by LockPendingRows or LockRowRuns
  // (released as that range at the transaction's end), and the rows of such
  // a range next to each other that owners keep past the end. A row of a run
  // lent to an owner stays in its run until the owner releases it alone
  // (ReleaseRowByteLock).
  std::map<int32_t, int32_t> FLockedRowRuns;
  // The owner LockRowRuns took its runs for, until the transaction row locks
  // are released (not owned).
  TZQBBaseObject* FRunLockOwner = nullptr;
  // The row a check under a run's lock, or under a row lock LockAndRefresh
  // took, last found current, with the files' update counter then: the next
  // Refresh of the same row with the same values, before anything was
  // written and while the row is still locked so and the table's
  // transaction lock is held (no other writer gets in), has nothing new to
  // find and is answered by it, once. Giving the row lock back forgets it.
  struct TCheckedRow {
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t UpdateCounter = 0;
    int32_t RowID = 0;
    int32_t FilesCounter = 0;
    bool SkipModifiedCheck = false;
    bool ForceModifiedCheck = false;
  };
  TCheckedRow FCheckedRow;
  // What OfferRowImage was given (Row nullptr: nothing offered).
  struct TOfferedImage {
    TZQBBaseObject* Owner = nullptr;
    TZQBRowsetRow* Row = nullptr;
    int32_t FilesCounter = 0;
  };
  TOfferedImage FOfferedImage;
  // LockAndRefresh under a run lock: the offered image serves as the checked
  // row (the same row as it was when read, live, of the same version, update
  // counter and row ID) and is made the rowset navigator's row. False when
  // it does not serve. FilesCounter: the files' update counter now.
  bool TakeOfferedImage(TZQBBaseObject* RowOwner, int32_t RowNumber, int32_t RowVersion,
                        int32_t RowUpdateCounter, int32_t RowID, int32_t FilesCounter);
  std::unique_ptr<TZQBMemoryStream> FPublishedUpdatesStream;
  int32_t FPublishedUpdatesIndexNumber = -1;
  std::unique_ptr<TZQBMemoryStream> FPublishedUpdatesCompressStream;
  std::unique_ptr<TZQBRowsetRow> FPublishedUpdatesRow;
  std::unique_ptr<TZQBRowsetRowValues> FPublishedUpdatesRowValues;
  std::unique_ptr<TZQBRowsetRow> FPublishedUpdatesNewRow;
  std::unique_ptr<TZQBRowsetRowValues> FPublishedUpdatesNewRowValues;
  std::unique_ptr<TZQBMemoryStream> FLoggedRowStream;
  TZQBRowsetRow* FLoggedRow = nullptr;  // taken by the change-record writer
  std::unique_ptr<TZQBRowsetRowValues> FLoggedRowValues;
  std::unique_ptr<TZQBMemoryStream> FBlobCompressStream;
  bool FCheckingConfigLoad = false;
  bool FCheckingInformationLoad = false;
  // The journal as the last header check of CheckForChanges found it (taken
  // before the headers were read); valid only while FChangeMarkValid.
  TZQBJournalMark FChangeMark;
  bool FChangeMarkValid = false;
  // The files were opened (their headers read) under FChangeMark in this
  // open of the table: a refresh asked for may trust the mark as well.
  bool FOpenedUnderMark = false;
  bool FRefreshFollowsOpen = false;  // see SetRefreshFollowsOpen
  TZQBTableReadWindowState FReadWindow{this};
  bool FConstraintsDeletedRows = false;
  bool FIndexBuildDeletedRows = false;
  bool FDeferIndexKeys = false;
  int32_t FDeferredIndex = -1;
  // Batches begun inside the open batch (ended before it, by their own End
  // or Abort).
  int32_t FBatchNesting = 0;
  // While BuildDeferredIndex runs: CheckProgressInterval answers True.
  bool FProgressMuted = false;
  // The catalogue's indexes as the index file sees them (one per index).
  std::vector<std::unique_ptr<TZQBTableIndexDefinition>> FIndexDefinitions;
  // Definitions of indexes the catalogue no longer holds: pages still cached
  // may name them until the manager closes.
  std::vector<std::unique_ptr<TZQBTableIndexDefinition>> FRetiredIndexDefinitions;
  TZQBWriteStepHook FWriteStepHook;
  // A run of physical writes under way (BeginWriteRun), and how deep the
  // physical writes under way are nested.
  bool FWriteRun = false;
  // The run's table is neither a Configuration nor an Information table
  // (asked once at the run's start): the run's transaction lock keeps every
  // other writer out, and a move inside the run has no change to look for.
  bool FWriteRunPlain = false;
  int32_t FWriteDepth = 0;
  // While UpdateTableRow checks and writes the keys of one row (Row): the
  // answers IndexKeyChanged gave for that row, by index (the first 64), so
  // that the constraint checks and the index writes compare each key once.
  struct TKeyChanges {
    TZQBRowValues* Row = nullptr;
    uint64_t Known = 0;
    uint64_t Changed = 0;
  };
  TKeyChanges FKeyChanges;
  // The columns IndexKeyChanged compares for each index (by index number):
  // the row positions and collations of the index's columns, taken from
  // the definition once. A plan serves only the key buffer it was made
  // with (FKeyValues[N]): every change of an index makes or frees its key
  // buffer, and the functions that do so drop all plans too.
  struct TKeyColumnPlan {
    const TZQBIndexKeyValues* Key = nullptr;
    std::vector<std::pair<int32_t, int32_t>> Columns;  // position, collation
  };
  std::vector<TKeyColumnPlan> FKeyColumnPlans;
  const TKeyColumnPlan* KeyColumnPlan(int32_t IndexNumber);
  void DropKeyColumnPlans() { FKeyColumnPlans.clear(); }
  // What the last close kept for the next open (nil: nothing). It is made
  // only of the table's definition, never of the files' contents: the files
  // are opened and their headers read at the next open as at the first. It
  // serves only while the definition it was made for holds (the same
  // checksum, names, columns, indexes and sizes); otherwise it is freed and
  // the open makes everything anew. CreateFileManagers and the destructor
  // free it, and so does the owner when more recent closes than its limit
  // kept theirs (TZQBSchemaObjectManagerOwner::NoteParked).
  struct TParkedParts;
  std::unique_ptr<TParkedParts> FParked;
  // CloseObject: the parts moved into FParked (the navigators recycled
  // before the files close). True when kept.
  bool ParkParts();
  // OpenObject: the kept parts back in place when they fit the definition
  // now; false (and freed) otherwise.
  bool TakeParkedParts();
  // The kept parts' definition still is the table's.
  bool ParkedPartsFit(const TParkedParts& Parts);

 public:
  // Frees what the last close kept (the owner's list forgets this manager).
  void ReleaseParkedParts() override;
  // Tests: whether a close kept the parts for the next open.
  bool HasParkedParts() const { return FParked != nullptr; }
  // Tests: the cached buffers the kept rows and index files hold for the
  // next open (0 without kept parts).
  int32_t ParkedBufferCount() const;
  // Tests: the buffer reads of the kept rows and index files since their
  // last open.
  int64_t ParkedReads() const;
};

// Statement savepoints of one database's transaction. Inside a transaction
// every data-changing statement takes a level (Begin) and ends it: Release
// when it completed, Rollback when it failed, so that a failed statement
// leaves every table as it was before the statement while the transaction
// goes on with its earlier work. A table manager joins the innermost level
// on its first write within it (its files then record the buffers they
// hand out, see TZQBTableFileManager's statement savepoints). Levels nest
// with statements run inside statements (trigger bodies, routines): a
// released level's members join the level below. The transaction's end
// (Clear) forgets every level; a later Release or Rollback of a forgotten
// level does nothing. Outside a transaction the levels do the same for the
// tables their triggers and routines write (see MustHold): those tables
// defer their writes in batches held until the outermost level ends.
//
//   none --Begin--> level Id on top --Release / Rollback(Id)--> the level below
//   last level --Release--> held batches written; --Rollback--> dropped
//   any --Clear (commit, rollback)--> none
class TZQBStatementSavepoints {
 public:
  TZQBStatementSavepoints() = default;
  TZQBStatementSavepoints(const TZQBStatementSavepoints&) = delete;
  TZQBStatementSavepoints& operator=(const TZQBStatementSavepoints&) = delete;

  // Target: the table or view the statement changes itself (nil: none).
  uint64_t Begin(const TZQBVirtualTableManager* Target = nullptr);
  void Release(uint64_t Id);
  // Every member's files put back; the first failure travels on after all.
  void Rollback(uint64_t Id);
  void Join(TZQBTableManager* Manager);
  // A manager that closes its files leaves every level.
  void Forget(TZQBTableManager* Manager);
  void Clear();
  int32_t Depth() const { return FDepth; }
  // A write of Manager outside a transaction is one the statements can no
  // longer take back once written: one by a statement nested in another,
  // or one of the outermost statement that is not of its own target.
  bool MustHold(const TZQBTableManager* Manager) const;
  // Manager's writes wait in a batch until the outermost level ends.
  void Hold(TZQBTableManager* Manager);
  // The innermost level is a statement that changes Manager itself.
  bool Covers(const TZQBVirtualTableManager* Manager) const {
    return FDepth > 0 && FLevels[size_t(FDepth - 1)].Target == Manager;
  }

 private:
  struct TLevel {
    uint64_t Id = 0;
    const TZQBVirtualTableManager* Target = nullptr;  // not owned
    std::vector<TZQBTableManager*> Members;          // not owned
  };
  // The index of level Id, -1 when forgotten.
  int32_t Find(uint64_t Id) const;
  void ReleaseTop();
  // With no level left: the held batches end (written when Keep, else
  // dropped); the first failure travels on after all.
  void EndHeld(bool Keep);
  // The levels stay in place: the first FDepth are open; those above are
  // ended ones whose member lists the next levels take again (emptied), so
  // that a statement's level allocates nothing after the first.
  std::vector<TLevel> FLevels;
  int32_t FDepth = 0;
  std::vector<TZQBTableManager*> FHeld;  // not owned
  uint64_t FNextId = 0;
};

// The read windows of one engine call: each table manager Open names gets a
// window (see TZQBTableManager, read windows); all close with the scope, also
// when it is left by an exception.
class TZQBTableReadWindows {
 public:
  TZQBTableReadWindows() = default;
  ~TZQBTableReadWindows() { Close(); }
  TZQBTableReadWindows(const TZQBTableReadWindows&) = delete;
  TZQBTableReadWindows& operator=(const TZQBTableReadWindows&) = delete;

  // nullptr and a manager with a window of this scope already: nothing.
  void Open(TZQBTableManager* Manager);
  void Close() noexcept;

 private:
  std::vector<TZQBTableManager*> FManagers;  // not owned
};
