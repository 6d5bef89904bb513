// Table manager: data model, open and close, getters, raisers, default values.
#include "engine/local/tables/zqbtablemgr.h"

#include <algorithm>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogtriggers.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbblobfile.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbrownav.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/sql/zqbeval.h"
#include "engine/values/zqbrowlist.h"

namespace {

// Releases an object lock at the end of a scope when this scope took it. A
// transaction lock is counted (a nested request only counts), so it is
// always released.
class TObjectLockScope {
 public:
  TObjectLockScope(TZQBSchemaObjectManager* Manager, TZQBLockType LockType)
      : FManager(Manager),
        FLockType(LockType),
        FTaken(Manager->LockObject(LockType) || LockType == ltTransaction) {}
  ~TObjectLockScope() {
    if (FTaken) {
      try {
        FManager->UnlockObject(FLockType);
      } catch (...) {
      }
    }
  }
  TObjectLockScope(const TObjectLockScope&) = delete;
  TObjectLockScope& operator=(const TObjectLockScope&) = delete;

 private:
  TZQBSchemaObjectManager* FManager;
  TZQBLockType FLockType;
  bool FTaken;
};

// Runs as the System user for the scope.
class TSystemUserScope {
 public:
  explicit TSystemUserScope(TZQBTableManagerOwner* Owner) : FOwner(Owner) {
    FOwner->PushCurrentUser();
    try {
      FOwner->SetCurrentUser(FOwner->SystemUser());
    } catch (...) {
      FOwner->PopCurrentUser();
      throw;
    }
  }
  ~TSystemUserScope() { FOwner->PopCurrentUser(); }
  TSystemUserScope(const TSystemUserScope&) = delete;
  TSystemUserScope& operator=(const TSystemUserScope&) = delete;

 private:
  TZQBTableManagerOwner* FOwner;
};

TZQBColumn* SelectedColumn(TZQBSelectedColumns* Columns, int32_t Index) {
  return static_cast<TZQBColumn*>(Columns->Object(Index));
}

}  // namespace

// ---- A catalogue index as the index file sees it -----------------------------------

TZQBRowColumn* TZQBTableIndexColumnDefinition::SourceColumn() const {
  return FColumn->GetSourceColumn();
}
int32_t TZQBTableIndexColumnDefinition::Collation() const { return FColumn->Collation(); }
bool TZQBTableIndexColumnDefinition::Descending() const { return FColumn->Descending(); }

TZQBTableIndexDefinition::TZQBTableIndexDefinition(TZQBIndex* Index, int32_t CharacterSet)
    : FIndex(Index), FCharacterSet(CharacterSet) {
  Refresh();
}

std::u16string TZQBTableIndexDefinition::Name() const { return FIndex->Name(); }
int32_t TZQBTableIndexDefinition::IndexType() const { return FIndex->IndexType(); }
bool TZQBTableIndexDefinition::UniqueKeys() const { return FIndex->UniqueKeys(); }
int32_t TZQBTableIndexDefinition::IndexColumnCount() const {
  return FIndex->IndexColumns()->Count();
}
TZQBIndexColumnDefinition* TZQBTableIndexDefinition::GetIndexColumn(int32_t Index) const {
  TZQBIndexColumns* columns = FIndex->IndexColumns();
  auto* column = static_cast<TZQBIndexColumn*>(columns->Object(Index));
  // The catalogue's list may have changed since the last refresh (an index
  // being altered): the definition follows it.
  if (size_t(Index) >= FColumns.size() || FColumns[size_t(Index)]->Column() != column) {
    if (FColumns.size() < size_t(columns->Count())) FColumns.resize(size_t(columns->Count()));
    FColumns[size_t(Index)] = std::make_unique<TZQBTableIndexColumnDefinition>(column);
  }
  return FColumns[size_t(Index)].get();
}
int32_t TZQBTableIndexDefinition::TextWordLength() const { return FIndex->TextWordLength(); }
int32_t TZQBTableIndexDefinition::KeySize() const {
  return CalculateIndexKeySize(*this, FCharacterSet);
}
bool TZQBTableIndexDefinition::RequiresRebuild() const { return FIndex->RequiresRebuild(); }
void TZQBTableIndexDefinition::SetRequiresRebuild(bool Value) { FIndex->SetRequiresRebuild(Value); }

void TZQBTableIndexDefinition::Refresh() {
  TZQBIndexColumns* columns = FIndex->IndexColumns();
  FColumns.clear();
  for (int32_t i = 0; i < columns->Count(); ++i)
    FColumns.push_back(std::make_unique<TZQBTableIndexColumnDefinition>(
        static_cast<TZQBIndexColumn*>(columns->Object(i))));
}

// ---- What a closed table keeps -----------------------------------------------------

struct TZQBTableManager::TParkedParts {
  // The definition the parts were made for.
  uint32_t CheckSum = 0;
  std::u16string InternalName;
  int32_t CharacterSet = 0;
  int32_t SettingsCharacterSet = 0;
  TZQBColumns* Columns = nullptr;
  int32_t ColumnCount = 0;
  int32_t RowsetRowSize = 0;
  int32_t IndexPageSize = 0;
  bool HasBlobColumns = false;
  bool Published = false;
  bool Encrypted = false;
  std::vector<TZQBIndex*> Indexes;
  // Declared in the order of making: they go in the reverse one (the
  // definitions after the pages and keys that name them).
  std::vector<std::unique_ptr<TZQBTableIndexDefinition>> IndexDefinitions;
  std::unique_ptr<TZQBRowsetManager> RowsetManager;
  std::unique_ptr<TZQBIndexManager> IndexManager;
  std::unique_ptr<TZQBBlobManager> BlobManager;
  std::unique_ptr<TZQBPublishedUpdatesManager> PublishedUpdatesManager;
  std::unique_ptr<TZQBRowsetNavigator> RowsetNavigator;
  TZQBIndexNavigators IndexNavigators;
  TZQBIndexKeyValuesArray KeyValues;
  std::unique_ptr<TZQBRowsetRow> PublishedUpdatesRow;
  std::unique_ptr<TZQBRowsetRow> PublishedUpdatesNewRow;
  std::unique_ptr<TZQBRowsetRowValues> PublishedUpdatesRowValues;
  std::unique_ptr<TZQBRowsetRowValues> PublishedUpdatesNewRowValues;
  std::unique_ptr<TZQBRowsetRowValues> LoggedRowValues;
  // The row lock sets, kept only when the close left them empty.
  std::unique_ptr<TZQBRowLocks> RowLocks;
  std::unique_ptr<TZQBRowLocks> TransactionRowLocks;
  std::unique_ptr<TZQBRowLocks> ConstraintRowLocks;
};

// ---- Construction ------------------------------------------------------------------

TZQBTableManager::TZQBTableManager(TZQBTableManagerOwner* OwnerDatabaseManager,
                                   TZQBPrivilegedSchemaObject* SchemaObjectToManage)
    : TZQBVirtualTableManager(OwnerDatabaseManager, SchemaObjectToManage),
      FTable(static_cast<TZQBBaseTable*>(SchemaObjectToManage)) {
  TZQBSchema* schema = FTable->GetSchema();
  const std::u16string schemaName = schema != nullptr ? schema->Name() : std::u16string();
  if (schemaName.empty() || EqualsIgnoreCase(schemaName, u"Default"))
    FFileManager = &OwnerDatabaseManager->DatabaseFileManager();
  else if (EqualsIgnoreCase(schemaName, u"Information"))
    FFileManager = &OwnerDatabaseManager->ConfigurationFileManager();
}

TZQBTableManager::~TZQBTableManager() {
  // The kept parts ask this manager while they go: before its fields do.
  ReleaseParkedParts();
  // Whatever is still open is closed here, while this class's operations
  // still exist; a failure cannot leave a destructor.
  if (Opened()) {
    try {
      ForceClose();
    } catch (...) {
    }
  }
  if (FTable->TemporaryForSession()) {
    try {
      Drop(false);
    } catch (...) {
    }
  }
  FreeTriggerStates();
}

// ---- Properties --------------------------------------------------------------------

TZQBIndexNavigator* TZQBTableManager::IndexNavigator(int32_t IndexNumber) const {
  if (IndexNumber < 0 || size_t(IndexNumber) >= FIndexNavigators.size()) return nullptr;
  return FIndexNavigators[size_t(IndexNumber)].get();
}

bool TZQBTableManager::HasBlobColumns() { return FTable->Columns()->HasBlobColumns(); }
bool TZQBTableManager::Published() { return FTable->IsPublished(); }
bool TZQBTableManager::InTransaction() { return FTable->ObjectState().Contains(osInTransaction); }
bool TZQBTableManager::InBatchUpdate() { return FTable->ObjectState().Contains(osInBatchUpdate); }
bool TZQBTableManager::ExclusivelyLocked() {
  return FTable->LockState().Contains(lsExclusiveLocked);
}

int32_t TZQBTableManager::GetIndexNumberForType(int32_t IndexType) {
  TZQBIndexes* indexes = FTable->Indexes();
  for (int32_t i = 0; i < indexes->Count(); ++i)
    if (static_cast<TZQBIndex*>(indexes->Object(i))->IndexType() == IndexType) return i;
  return -1;
}

// ---- Open and close ----------------------------------------------------------------

bool TZQBTableManager::GetDefaultKeepOpen(bool) {
  return FOwner->KeepTablesOpen() && !FTable->Temporary() && !ExclusivelyLocked();
}

void TZQBTableManager::OpenObject() {
  FTable->Compile();
  const bool kept = TakeParkedParts();
  if (!kept) {
    CreateFileManagers();
    CreateNavigators();
    CreateKeyValues();
  }
  CreateRowLocks();
  CreateTriggerStates();

  const int32_t charset = FOwner->CharacterSet();
  auto stream = [charset](int32_t BlockSize) {
    auto result = std::make_unique<TZQBMemoryStream>(charset);
    result->SetBlockSize(BlockSize);
    return result;
  };
  FPublishedUpdatesStream = stream(FTable->PublishBlockSize());
  FPublishedUpdatesCompressStream = stream(FTable->PublishBlockSize());
  if (!kept) {
    FPublishedUpdatesRow = FRowsetManager->CreateNewRow();
    FPublishedUpdatesRowValues =
        std::make_unique<TZQBRowsetRowValues>(FRowsetManager.get(), true);
    FPublishedUpdatesNewRow = FRowsetManager->CreateNewRow();
    FPublishedUpdatesNewRowValues =
        std::make_unique<TZQBRowsetRowValues>(FRowsetManager.get(), true);
    FLoggedRowValues = std::make_unique<TZQBRowsetRowValues>(FRowsetManager.get(), true);
  }
  FPublishedUpdatesRowValues->SetRow(FPublishedUpdatesRow.get());
  FPublishedUpdatesNewRowValues->SetRow(FPublishedUpdatesNewRow.get());
  FLoggedRowStream = stream(FTable->PublishBlockSize());
  FBlobCompressStream = stream(FTable->BlobBlockSize());

  OpenOrCreateTableFiles(kept);
  // A table opened inside a database transaction joins it.
  StartTransaction(false);
}

void TZQBTableManager::OpenOrCreateTableFiles(bool FilesSeen) {
  if (FilesSeen && !FTable->Temporary()) {
    // The usual case of a table opened before: the open itself finds the
    // files (each file's open initialises its header first). Any failure (a
    // file gone, replaced or damaged since) is left to the checks of a first
    // open below, which meet it again and answer it.
    // A lock that cannot be had travels on as it would from a first open.
    bool opened = false;
    {
      TObjectLockScope read(this, ltRead);
      try {
        OpenTableFilesMarked();
        opened = true;
      } catch (const EZQBException&) {
        ZQBQuietly([&] { CloseTableFiles(); });
      }
    }
    if (opened) return;
  }
  InitializeFileHeaders();
  if (GetExists()) {
    OpenExistingTableFiles();
    return;
  }
  // Under the transaction lock only one session creates the files; one that
  // comes second finds them and opens them.
  TObjectLockScope transaction(this, ltTransaction);
  if (GetExists()) {
    OpenExistingTableFiles();
    return;
  }
  TObjectLockScope write(this, ltWrite);
  // Files missing because an exchange stopped half way come back from their
  // backup copies; never are new empty files made in their place.
  if (!FTable->Temporary() && HasBackupCopies() && RecoverInterruptedExchange()) {
    OpenTableFiles();
    return;
  }
  CreateTableFiles();
}

void TZQBTableManager::OpenExistingTableFiles() {
  try {
    TObjectLockScope read(this, ltRead);
    OpenTableFilesMarked();
    return;
  } catch (const EZQBException&) {
    ZQBQuietly([&] { CloseTableFiles(); });
    // Only an exchange's traces (backup copies) make this more than the
    // error itself.
    if (FTable->Temporary() || !HasBackupCopies()) throw;
    TObjectLockScope transaction(this, ltTransaction);
    TObjectLockScope write(this, ltWrite);
    InitializeFileHeaders();
    bool recovered = false;
    try {
      recovered = RecoverInterruptedExchange();
    } catch (...) {
    }
    if (!recovered) throw;
  }
  TObjectLockScope read(this, ltRead);
  InitializeFileHeaders();
  OpenTableFiles();
}

bool TZQBTableManager::HasBackupCopies() {
  TZQBFileManager& files = FileManager();
  for (TZQBTableFileManager* file : PresentFiles())
    if (files.FileExists(file->FullBackupCopyFileName(), TZQBFileOptions())) return true;
  return false;
}

// ALTER TABLE exchanges files in this order (zqblocaldbalter.cpp): the
// rebuilt files, written with the new definition's checksum under the new
// definition's own names; file by file, the old file renamed to its backup
// copy and the new one to the table's name; the catalogue written; the new
// checksum put into the headers of the files that were not rebuilt; the
// backup copies dropped unless kept. A process killed in between leaves a
// set whose headers do not all carry the catalogue's checksum, or misses a
// file. What the files say decides, under the table's write lock:
//
//   undo    a file missing or not matching the catalogue has a backup copy
//           that does: the catalogue still holds the old definition, so
//           every such backup copy takes its name back
//   finish  the files that match the catalogue have backup copies, and a
//           file that does not match carries the checksum of one of those
//           copies: the catalogue holds the new definition and that file
//           was not rebuilt; it takes the catalogue's checksum
//
// Anything else is left as it is and the open fails with its own error.
bool TZQBTableManager::RecoverInterruptedExchange() {
  struct TFileState {
    TZQBTableFileManager* File = nullptr;
    bool Named = false;
    uint32_t NamedSum = 0;
    bool Backup = false;
    uint32_t BackupSum = 0;
  };
  const uint32_t current = TableCheckSum();
  std::vector<TFileState> states;
  for (TZQBTableFileManager* file : PresentFiles()) {
    TFileState state;
    state.File = file;
    state.Named = file->ReadHeaderCheckSum(file->FullFileName(), state.NamedSum);
    state.Backup = file->ReadHeaderCheckSum(file->FullBackupCopyFileName(), state.BackupSum);
    states.push_back(state);
  }
  auto matches = [&](const TFileState& S) { return S.Named && S.NamedSum == current; };
  auto restorable = [&](const TFileState& S) {
    return !matches(S) && S.Backup && S.BackupSum == current;
  };
  if (std::all_of(states.begin(), states.end(), matches)) return false;
  // An exchange goes file by file, so some file always has the table's
  // name; a set with none is a new table's (its name's earlier files set
  // aside as backup copies when it was created), never to be brought back.
  if (std::none_of(states.begin(), states.end(), [](const TFileState& S) { return S.Named; }))
    return false;

  if (std::any_of(states.begin(), states.end(), restorable)) {
    for (const TFileState& state : states)
      if (restorable(state)) state.File->RestoreBackupCopy(true);
    InitializeFileHeaders();
    LogEvent(1, 123, 0,
             FormatMessageText(u"The files of the %s %s were put back from their backup copies "
                               u"after an interrupted change of their definition",
                               {FTable->GetTypeName(), FTable->Name()}));
    return true;
  }

  std::vector<uint32_t> previous;
  for (const TFileState& state : states)
    if (matches(state) && state.Backup) previous.push_back(state.BackupSum);
  bool finish = !previous.empty();
  for (const TFileState& state : states)
    if (!matches(state) &&
        (!state.Named ||
         std::find(previous.begin(), previous.end(), state.NamedSum) == previous.end()))
      finish = false;
  if (!finish || InTransaction()) return false;
  FTable->StartUpdatingCheckSum();
  try {
    OpenTableFiles();
    MarkFilesModified();
    Write(true);
    CloseTableFiles();
  } catch (...) {
    FTable->EndUpdatingCheckSum();
    ZQBQuietly([&] { CloseTableFiles(); });
    throw;
  }
  FTable->EndUpdatingCheckSum();
  InitializeFileHeaders();
  LogEvent(1, 123, 0,
           FormatMessageText(u"The change of the definition of the %s %s that was interrupted "
                             u"was completed",
                             {FTable->GetTypeName(), FTable->Name()}));
  return true;
}

void TZQBTableManager::CreateNavigators() {
  FRowsetNavigator = std::make_unique<TZQBRowsetNavigator>(FRowsetManager.get());
  FIndexNavigators.clear();
  for (int32_t i = 0; i < FTable->Indexes()->Count(); ++i)
    FIndexNavigators.push_back(std::make_unique<TZQBIndexNavigator>(FIndexManager.get(), i));
}

void TZQBTableManager::CreateKeyValues() {
  SyncIndexDefinitions();
  FKeyValues.clear();
  const int32_t charset = FOwner->CharacterSet();
  for (auto& definition : FIndexDefinitions) {
    std::unique_ptr<TZQBIndexKeyValues> keys;
    if (definition->IndexType() == ZQBIndexTypeTextIndex)
      keys = std::make_unique<TZQBContainedIndexKeyValues>(charset, definition.get());
    else
      keys = std::make_unique<TZQBIndexKeyValues>(charset, definition.get());
    keys->SetCapacity(definition->IndexColumnCount());
    FKeyValues.push_back(std::move(keys));
  }
}

void TZQBTableManager::CreateRowLocks() {
  // The empty sets a close kept serve again; any other is made new.
  auto fresh = [](const std::unique_ptr<TZQBRowLocks>& Locks) {
    return Locks != nullptr && Locks->Count() == 0;
  };
  // The held locks come and go row by row as cursors change rows.
  if (!fresh(FRowLocks)) FRowLocks = std::make_unique<TZQBRowLocks>(true);
  if (!fresh(FTransactionRowLocks)) FTransactionRowLocks = std::make_unique<TZQBRowLocks>();
  if (!fresh(FConstraintRowLocks)) FConstraintRowLocks = std::make_unique<TZQBRowLocks>();
}

void TZQBTableManager::ReopenObject(bool) {
  const bool refreshFollows = FRefreshFollowsOpen;
  FRefreshFollowsOpen = false;
  if (InTransaction()) return;
  // Files the journal shows unchanged are not read again: that check takes
  // no read lock. Only files to be read again are read under it.
  if (ReopenUnchangedFiles()) return;
  // The refresh that follows reads every file ReopenTableFiles would read
  // (rows, indexes, BLOB values) under its own read lock, with no mark to
  // trust: a table whose refresh could answer without reading (its change
  // log, a Configuration or Information table, a lock of this session that
  // keeps writers out) is read here as before.
  if (refreshFollows && !Published() && !FTable->Temporary() && FRowsetManager != nullptr &&
      FIndexManager != nullptr && !FOwner->IsConfigurationTable(FTable) &&
      !FOwner->IsInformationTable(FTable) && !TZQBLockManager::ReadLockCovered(*FTable)) {
    FOpenedUnderMark = false;
    FChangeMarkValid = false;
    for (TZQBTableFileManager* file : PresentFiles()) file->ResetWriteBehavior();
    return;
  }
  TObjectLockScope read(this, ltRead);
  ReopenTableFiles();
}

void TZQBTableManager::OpenReferencedObjects() {
  if (FTable->Maintaining() || FTable->BatchOperation() || !FTable->GetHasConstraintTables())
    return;
  TSystemUserScope system(FOwner);
  TZQBReferencedTables* tables = FTable->GetConstraintTables();
  for (int32_t i = 0; i < tables->Count(); ++i) {
    try {
      TZQBTableManager* manager = GetTableManager(tables->GetTable(i));
      TZQBBaseTable* table = manager->Table();
      if (table->Maintenance()) continue;
      // A table whose constraint is being altered is opened exclusively.
      TZQBLockType lockType = ltShared;
      if (table->AlteringConstraint())
        lockType = manager->UseCount() > 0 && table->LockState().Contains(lsExclusiveLocked)
                       ? ltNone
                       : ltExclusive;
      if (manager->Opening() || lockType == ltNone) {
        manager->Open(false);
      } else {
        const bool taken = manager->LockObject(lockType);
        try {
          manager->Open(false);
        } catch (...) {
          if (taken) manager->UnlockObject(lockType);
          throw;
        }
      }
    } catch (...) {
      for (int32_t j = i - 1; j >= 0; --j) {
        try {
          TZQBTableManager* manager = GetTableManager(tables->GetTable(j));
          if (!manager->Table()->Maintenance()) manager->Close(false, false, true);
        } catch (...) {
        }
      }
      throw;
    }
  }
}

void TZQBTableManager::CloseReferencedObjects() {
  if (FTable->Maintaining() || FTable->BatchOperation() || !FTable->GetHasConstraintTables())
    return;
  TSystemUserScope system(FOwner);
  TZQBReferencedTables* tables = FTable->GetConstraintTables();
  for (int32_t i = tables->Count() - 1; i >= 0; --i) {
    TZQBTableManager* manager = GetTableManager(tables->GetTable(i));
    if (!manager->Table()->Maintenance()) manager->Close(false, false, true);
  }
}

// Whether opening or closing the table prepares or resets expressions (the
// columns' defaults and generated values, CHECK constraints, triggers), which
// run in the table's row context. The constraint tables' list needs none.
bool TZQBTableManager::EvaluatesOnOpen() const {
  TZQBColumns* columns = FTable->Columns();
  if (columns->HasDefaultColumns() || columns->HasGeneratedColumns()) return true;
  TZQBConstraints* constraints = FTable->Constraints();
  for (int32_t i = 0; i < constraints->Count(); ++i)
    if (static_cast<TZQBConstraint*>(constraints->Object(i))->ConstraintType() ==
        ZQBConstraintCheck)
      return true;
  TZQBVirtualTable* table = VirtualTable();
  return table != nullptr && table->Triggers() != nullptr && table->Triggers()->Count() > 0;
}

void TZQBTableManager::InitializeObject() {
  // A trigger made or altered while the table stayed open (this session's
  // own CREATE or ALTER TRIGGER on a table it keeps open) has no compiled
  // body yet: OpenObject compiled the definition before it existed, and a
  // body without one is skipped as empty. ALTER TABLE compiles the table
  // itself; the triggers' compiled ones are kept, so this costs one check
  // each.
  FTable->Triggers()->Compile();
  if (!EvaluatesOnOpen()) {
    InitializeConstraints();
    return;
  }
  WithRowContext(nullptr, [&] {
    TZQBColumns* columns = FTable->Columns();
    if (columns->HasDefaultColumns()) InitializeDefaultExpressions();
    if (columns->HasGeneratedColumns()) InitializeGeneratedExpressions();
    InitializeConstraints();
    InitializeTriggers();
  });
}

void TZQBTableManager::UninitializeObject() {
  if (!EvaluatesOnOpen()) {
    ResetConstraints();
    TZQBVirtualTableManager::UninitializeObject();
    return;
  }
  WithRowContext(nullptr, [&] {
    TZQBColumns* columns = FTable->Columns();
    ResetTriggers();
    ResetConstraints();
    if (columns->HasGeneratedColumns()) ResetGeneratedExpressions();
    if (columns->HasDefaultColumns()) ResetDefaultExpressions();
  });
  TZQBVirtualTableManager::UninitializeObject();
}

void TZQBTableManager::InitializeConstraints() {
  if (!FTable->Maintaining() && !FTable->BatchOperation()) FTable->SetupConstraintTables();
  TZQBConstraints* constraints = FTable->Constraints();
  for (int32_t i = 0; i < constraints->Count(); ++i) {
    auto* constraint = static_cast<TZQBConstraint*>(constraints->Object(i));
    if (constraint->ConstraintType() != ZQBConstraintCheck) continue;
    if (TZQBExprToken* tokens = constraint->CheckExpr()->Tokens()) Evaluator().Initialize(tokens);
  }
}

void TZQBTableManager::ResetConstraints() {
  if (!FTable->Maintaining() && !FTable->BatchOperation()) FTable->ResetConstraintTables();
  TZQBConstraints* constraints = FTable->Constraints();
  for (int32_t i = 0; i < constraints->Count(); ++i) {
    auto* constraint = static_cast<TZQBConstraint*>(constraints->Object(i));
    if (constraint->ConstraintType() != ZQBConstraintCheck) continue;
    if (TZQBExprToken* tokens = constraint->CheckExpr()->Tokens()) Evaluator().Reset(tokens);
  }
}

void TZQBTableManager::CloseObject() {
  // Rows of an Information table are built again at its next load.
  const bool information = FOwner->IsInformationTable(FTable);
  if (information) FTable->SetTableLoaded(false);
  // Only a stored table that was opened and closes without a failure keeps
  // its parts; its navigators give back what they hold of the files' caches
  // while the files are still open.
  bool park = Opened() && !information && !FTable->Temporary() &&
              !FTable->TemporaryForSession() && FRowsetManager != nullptr &&
              FIndexManager != nullptr && FRowsetNavigator != nullptr;
  if (park) {
    try {
      FRowsetNavigator->Recycle();
      for (auto& navigator : FIndexNavigators)
        if (navigator != nullptr) navigator->Recycle();
    } catch (...) {
      park = false;
    }
  }
  FProbedIndex = -1;
  FProbedKeyRows = nullptr;
  std::exception_ptr failure;
  try {
    FTable->Decompile();
    if (FRowLocks != nullptr) UnlockAll(nullptr);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    CloseTableFiles();
  } catch (...) {
    if (failure == nullptr) failure = std::current_exception();
  }
  if (park && failure == nullptr) ParkParts();
  FBlobCompressStream.reset();
  FPublishedUpdatesCompressStream.reset();
  FPublishedUpdatesStream.reset();
  FPublishedUpdatesRowValues.reset();
  FPublishedUpdatesNewRowValues.reset();
  FPublishedUpdatesRow.reset();
  FPublishedUpdatesNewRow.reset();
  FLoggedRowStream.reset();
  FLoggedRowValues.reset();
  FLoggedRow = nullptr;
  FreeTriggerStates();
  FRowLocks.reset();
  FTransactionRowLocks.reset();
  FConstraintRowLocks.reset();
  FPendingRowLocks.clear();
  FLockedRowRuns.clear();
  FKeyValues.clear();
  FIndexNavigators.clear();
  FRowsetNavigator.reset();
  if (TZQBStatementSavepoints* savepoints = FOwner->StatementSavepoints()) savepoints->Forget(this);
  FreeFileManagers();
  FIndexDefinitions.clear();
  FRetiredIndexDefinitions.clear();
  FOpenedUnderMark = false;
  if (failure != nullptr) std::rethrow_exception(failure);
}

// ---- Getters -----------------------------------------------------------------------

int32_t TZQBTableManager::GetRowCount() {
  return FRowsetManager != nullptr ? CheckedRowCount() : 0;
}
int32_t TZQBTableManager::GetPhysicalRowCount() {
  return FRowsetManager != nullptr ? FRowsetManager->LastNumber() : 0;
}
int32_t TZQBTableManager::GetRowSize() {
  return FRowsetManager != nullptr ? FRowsetManager->BufferSize() : 0;
}
int32_t TZQBTableManager::GetUpdateCounter() {
  int32_t result = 0;
  if (FRowsetManager != nullptr) result += FRowsetManager->UpdateCounter();
  if (FIndexManager != nullptr) result += FIndexManager->UpdateCounter();
  if (FBlobManager != nullptr && HasBlobColumns()) result += FBlobManager->UpdateCounter();
  return result;
}
int32_t TZQBTableManager::GetBatchSize() {
  return FRowsetManager != nullptr ? FRowsetManager->MaxBufferCount() : 0;
}
bool TZQBTableManager::GetEncrypted() { return FTable->Encrypted(); }
TZQBColumns* TZQBTableManager::GetColumns() { return FTable->Columns(); }
TZQBIndexes* TZQBTableManager::GetIndexes() { return FTable->Indexes(); }

bool TZQBTableManager::GetExists() {
  return FRowsetManager->FileExists() && FIndexManager->FileExists() &&
         (!HasBlobColumns() || FBlobManager->FileExists()) &&
         (!Published() || FPublishedUpdatesManager->FileExists());
}

int64_t TZQBTableManager::GetPublishedUpdatesSize() {
  if (!Published() || FPublishedUpdatesManager == nullptr) return 0;
  return int64_t(FPublishedUpdatesManager->LastNumber()) * FPublishedUpdatesManager->BufferSize();
}

int64_t TZQBTableManager::GetTableFilesSize(bool IncludeUpdates) {
  auto size = [](TZQBTableFileManager* File) -> int64_t {
    return File != nullptr && File->FileStream() != nullptr ? File->FileStream()->Size() : 0;
  };
  int64_t result = size(FRowsetManager.get()) + size(FIndexManager.get());
  if (HasBlobColumns()) result += size(FBlobManager.get());
  if (IncludeUpdates && Published()) result += size(FPublishedUpdatesManager.get());
  return result;
}

TZQBTableManager* TZQBTableManager::GetTableManager(TZQBBaseTable* OtherTable) {
  return FOwner->GetTableManager(OtherTable);
}

// ---- File set ----------------------------------------------------------------------

std::vector<TZQBTableFileManager*> TZQBTableManager::PresentFiles() {
  std::vector<TZQBTableFileManager*> files{FRowsetManager.get(), FIndexManager.get()};
  if (HasBlobColumns()) files.push_back(FBlobManager.get());
  if (Published()) files.push_back(FPublishedUpdatesManager.get());
  return files;
}

bool TZQBTableManager::ParkedPartsFit(const TParkedParts& Parts) {
  TZQBColumns* columns = FTable->Columns();
  TZQBIndexes* indexes = FTable->Indexes();
  if (Parts.CheckSum != FTable->CheckSum() || Parts.InternalName != InternalName() ||
      Parts.CharacterSet != FOwner->CharacterSet() ||
      Parts.SettingsCharacterSet != Settings().CharacterSet() || Parts.Columns != columns ||
      Parts.ColumnCount != columns->Count() || Parts.RowsetRowSize != FTable->RowsetRowSize() ||
      Parts.IndexPageSize != FTable->IndexPageSize() || Parts.HasBlobColumns != HasBlobColumns() ||
      Parts.Published != Published() || Parts.Encrypted != FTable->Encrypted() ||
      Parts.Indexes.size() != size_t(indexes->Count()))
    return false;
  for (int32_t i = 0; i < indexes->Count(); ++i)
    if (Parts.Indexes[size_t(i)] != indexes->Object(i)) return false;
  return true;
}

bool TZQBTableManager::ParkParts() {
  TZQBIndexes* indexes = FTable->Indexes();
  const size_t count = size_t(indexes->Count());
  // The parts must be the ones of the indexes as they are now, one each.
  if (FIndexDefinitions.size() != count || FIndexNavigators.size() != count ||
      FKeyValues.size() != count || FBlobManager == nullptr ||
      FPublishedUpdatesManager == nullptr || FPublishedUpdatesRow == nullptr ||
      FPublishedUpdatesNewRow == nullptr || FPublishedUpdatesRowValues == nullptr ||
      FPublishedUpdatesNewRowValues == nullptr || FLoggedRowValues == nullptr ||
      FLoggedRow != nullptr)
    return false;
  std::unique_ptr<TParkedParts> parts;
  try {
    parts = std::make_unique<TParkedParts>();
    TZQBColumns* columns = FTable->Columns();
    parts->CheckSum = FTable->CheckSum();
    parts->InternalName = InternalName();
    parts->CharacterSet = FOwner->CharacterSet();
    parts->SettingsCharacterSet = Settings().CharacterSet();
    parts->Columns = columns;
    parts->ColumnCount = columns->Count();
    parts->RowsetRowSize = FTable->RowsetRowSize();
    parts->IndexPageSize = FTable->IndexPageSize();
    parts->HasBlobColumns = HasBlobColumns();
    parts->Published = Published();
    parts->Encrypted = FTable->Encrypted();
    parts->Indexes.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      auto* index = static_cast<TZQBIndex*>(indexes->Object(int32_t(i)));
      if (FIndexDefinitions[i] == nullptr || FIndexDefinitions[i]->Index() != index ||
          FIndexNavigators[i] == nullptr || FKeyValues[i] == nullptr)
        return false;
      parts->Indexes.push_back(index);
    }
  } catch (...) {
    return false;
  }
  parts->IndexDefinitions = std::move(FIndexDefinitions);
  parts->RowsetManager = std::move(FRowsetManager);
  parts->IndexManager = std::move(FIndexManager);
  parts->BlobManager = std::move(FBlobManager);
  parts->PublishedUpdatesManager = std::move(FPublishedUpdatesManager);
  parts->RowsetNavigator = std::move(FRowsetNavigator);
  parts->IndexNavigators = std::move(FIndexNavigators);
  parts->KeyValues = std::move(FKeyValues);
  parts->PublishedUpdatesRow = std::move(FPublishedUpdatesRow);
  parts->PublishedUpdatesNewRow = std::move(FPublishedUpdatesNewRow);
  parts->PublishedUpdatesRowValues = std::move(FPublishedUpdatesRowValues);
  parts->PublishedUpdatesNewRowValues = std::move(FPublishedUpdatesNewRowValues);
  parts->LoggedRowValues = std::move(FLoggedRowValues);
  if (FRowLocks != nullptr && FTransactionRowLocks != nullptr && FConstraintRowLocks != nullptr &&
      FRowLocks->Count() == 0 && FTransactionRowLocks->Count() == 0 &&
      FConstraintRowLocks->Count() == 0) {
    parts->RowLocks = std::move(FRowLocks);
    parts->TransactionRowLocks = std::move(FTransactionRowLocks);
    parts->ConstraintRowLocks = std::move(FConstraintRowLocks);
  }
  // Moved-from members are left empty for the frees that follow.
  FIndexDefinitions.clear();
  FIndexNavigators.clear();
  FKeyValues.clear();
  FParked = std::move(parts);
  FOwner->NoteParked(this);
  return true;
}

int32_t TZQBTableManager::ParkedBufferCount() const {
  if (FParked == nullptr) return 0;
  int32_t count = 0;
  if (FParked->RowsetManager != nullptr) count += FParked->RowsetManager->BufferCount();
  if (FParked->IndexManager != nullptr) count += FParked->IndexManager->BufferCount();
  return count;
}

int64_t TZQBTableManager::ParkedReads() const {
  if (FParked == nullptr) return 0;
  int64_t reads = 0;
  if (FParked->RowsetManager != nullptr) reads += FParked->RowsetManager->Reads();
  if (FParked->IndexManager != nullptr) reads += FParked->IndexManager->Reads();
  return reads;
}

void TZQBTableManager::ReleaseParkedParts() {
  if (FParked == nullptr) return;
  FOwner->ForgetParked(this);
  FParked.reset();
}

bool TZQBTableManager::TakeParkedParts() {
  if (FParked == nullptr) return false;
  // Freed at the end of this scope when it no longer fits. Definitions made
  // while the table was closed (a question about its indexes) may be named
  // by what was made with them: the open then makes everything anew.
  FOwner->ForgetParked(this);
  std::unique_ptr<TParkedParts> parts = std::move(FParked);
  if (!FIndexDefinitions.empty() || !FRetiredIndexDefinitions.empty() ||
      !ParkedPartsFit(*parts))
    return false;
  FIndexDefinitions = std::move(parts->IndexDefinitions);
  FRowsetManager = std::move(parts->RowsetManager);
  FIndexManager = std::move(parts->IndexManager);
  FBlobManager = std::move(parts->BlobManager);
  FPublishedUpdatesManager = std::move(parts->PublishedUpdatesManager);
  FRowsetNavigator = std::move(parts->RowsetNavigator);
  FIndexNavigators = std::move(parts->IndexNavigators);
  FKeyValues = std::move(parts->KeyValues);
  FPublishedUpdatesRow = std::move(parts->PublishedUpdatesRow);
  FPublishedUpdatesNewRow = std::move(parts->PublishedUpdatesNewRow);
  FPublishedUpdatesRowValues = std::move(parts->PublishedUpdatesRowValues);
  FPublishedUpdatesNewRowValues = std::move(parts->PublishedUpdatesNewRowValues);
  FLoggedRowValues = std::move(parts->LoggedRowValues);
  FRowLocks = std::move(parts->RowLocks);
  FTransactionRowLocks = std::move(parts->TransactionRowLocks);
  FConstraintRowLocks = std::move(parts->ConstraintRowLocks);
  // The same index objects: each definition is refreshed in place.
  SyncIndexDefinitions();
  return true;
}

void TZQBTableManager::CreateFileManagers() {
  // Whoever makes new file managers works on the files themselves: what a
  // close kept goes.
  ReleaseParkedParts();
  SyncIndexDefinitions();
  FRowsetManager = std::make_unique<TZQBRowsetManager>(this);
  FIndexManager = std::make_unique<TZQBIndexManager>(this, this);
  FBlobManager = std::make_unique<TZQBBlobManager>(this);
  FPublishedUpdatesManager = std::make_unique<TZQBPublishedUpdatesManager>(this);
}

void TZQBTableManager::FreeFileManagers() {
  FRowsetManager.reset();
  FIndexManager.reset();
  FBlobManager.reset();
  FPublishedUpdatesManager.reset();
}

void TZQBTableManager::InitializeFileHeaders() {
  for (TZQBTableFileManager* file : PresentFiles()) file->InitializeHeader();
}

void TZQBTableManager::CreateTableFiles() {
  // A missing file of an existing table is never recreated empty: only a
  // table none of whose files exist gets new ones.
  TZQBTableFileManager::CreateAndOpenTableFiles(PresentFiles());
}

void TZQBTableManager::OpenTableFiles() {
  for (TZQBTableFileManager* file : PresentFiles()) file->Open();
}

// Under the read lock: the journal's mark is taken before the headers are
// read, so that the first change check after the open finds them current
// without reading them again while no commit reached the journal since.
void TZQBTableManager::OpenTableFilesMarked() {
  FChangeMarkValid = false;
  FOpenedUnderMark = false;
  std::shared_ptr<TZQBJournal> journal;
  if (!FTable->Temporary() && !Published()) {
    try {
      journal = TZQBJournal::ForFile(FRowsetManager.get());
    } catch (const EZQBException&) {
      // The open below meets the same failure and reports it.
    }
  }
  TZQBJournalMark mark;
  const bool marked = journal && journal->ChangeMark(mark);
  OpenTableFiles();
  if (marked && FRowsetManager->Journal() == journal.get() &&
      FIndexManager->Journal() == journal.get() &&
      (!HasBlobColumns() || FBlobManager->Journal() == journal.get())) {
    FChangeMark = mark;
    FChangeMarkValid = true;
    FOpenedUnderMark = true;
  }
}

void TZQBTableManager::CloseTableFiles() {
  std::exception_ptr failure;
  for (TZQBTableFileManager* file :
       {static_cast<TZQBTableFileManager*>(FRowsetManager.get()),
        static_cast<TZQBTableFileManager*>(FIndexManager.get()),
        static_cast<TZQBTableFileManager*>(FBlobManager.get()),
        static_cast<TZQBTableFileManager*>(FPublishedUpdatesManager.get())}) {
    if (file == nullptr) continue;
    try {
      file->Close();
    } catch (...) {
      if (failure == nullptr) failure = std::current_exception();
    }
  }
  if (failure != nullptr) std::rethrow_exception(failure);
}

void TZQBTableManager::MarkFilesModified() {
  for (TZQBTableFileManager* file : PresentFiles()) file->SetModified(true);
}

void TZQBTableManager::DiscardFileBuffers() {
  for (TZQBTableFileManager* file : PresentFiles()) {
    if (file == FPublishedUpdatesManager.get())
      file->AbortWrite();  // drops the buffers and rereads the header
    else
      file->ClearCache(false);
  }
}

void TZQBTableManager::AssignFileHeaders(TZQBTableManager* SourceTableManager) {
  FRowsetManager->AssignHeader(SourceTableManager->FRowsetManager.get());
  FIndexManager->AssignHeader(SourceTableManager->FIndexManager.get());
  if (HasBlobColumns()) FBlobManager->AssignHeader(SourceTableManager->FBlobManager.get());
  if (Published())
    FPublishedUpdatesManager->AssignHeader(SourceTableManager->FPublishedUpdatesManager.get());
}

void TZQBTableManager::SyncIndexDefinitions() {
  // A definition stays the same object for as long as its index exists:
  // key buffers, navigators and cached pages keep pointers to it, also
  // while the index moves to another position (an earlier one was dropped).
  DropKeyColumnPlans();
  TZQBIndexes* indexes = FTable->Indexes();
  const int32_t count = indexes->Count();
  std::vector<std::unique_ptr<TZQBTableIndexDefinition>> previous = std::move(FIndexDefinitions);
  FIndexDefinitions.clear();
  FIndexDefinitions.resize(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    auto* index = static_cast<TZQBIndex*>(indexes->Object(i));
    auto& definition = FIndexDefinitions[size_t(i)];
    for (auto& old : previous)
      if (old != nullptr && old->Index() == index) {
        definition = std::move(old);
        break;
      }
    if (definition == nullptr)
      definition = std::make_unique<TZQBTableIndexDefinition>(index, FOwner->CharacterSet());
    else
      definition->Refresh();
  }
  for (auto& old : previous)
    if (old != nullptr) FRetiredIndexDefinitions.push_back(std::move(old));
}

void TZQBTableManager::WithRowContext(TZQBRowValues* RowValues, const std::function<void()>& Body) {
  TZQBEvaluatorContext context = FContext;
  context.CurrentRowValues = RowValues;
  FOwner->PushContext(context);
  try {
    Body();
  } catch (...) {
    FOwner->PopContext();
    throw;
  }
  FOwner->PopContext();
}

// ---- Raisers -----------------------------------------------------------------------

void TZQBTableManager::RaiseMetadataError(const std::u16string& Detail) {
  throw EZQBException(ZQBTableMetadataErrorCode,
                      FormatMessageText(ZQBTableMetadataErrorText,
                                        {FTable->GetTypeName(), FTable->Name(), Detail}));
}

void TZQBTableManager::RaiseWriteNotCompletedError() {
  RaiseMetadataError(std::u16string(ZQBWriteNotCompletedText));
  ZQBRaiserReturned();
}

void TZQBTableManager::RaiseRowDeletedError() {
  TZQBVirtualTableManager::RaiseRowDeletedError();
  ZQBRaiserReturned();
}

void TZQBTableManager::RaiseNotNullError(TZQBColumn* Column) {
  if (!Column->ErrorMessage().empty())
    throw EZQBException(Column->ErrorCode(), Column->ErrorMessage());
  throw EZQBException(ZQBConstraintViolationErrorCode,
                      FormatMessageText(ZQBNotNullText, {Column->GetTypeName(), Column->Name(),
                                                         FTable->GetTypeName(), FTable->Name()}));
}

void TZQBTableManager::RaiseNotOpenError(TZQBBaseTable* OtherTable) {
  throw EZQBException(
      ZQBNotOpenErrorCode,
      FormatMessageText(ZQBNotOpenText, {OtherTable->GetTypeName(), OtherTable->Name(),
                                         std::u16string(ZQBNotOpenCheckConstraintText)}));
}

namespace {
std::u16string ConstraintText(TZQBConstraint* Constraint, TZQBBaseTable* Table,
                              const std::u16string& Detail) {
  return FormatMessageText(ZQBConstraintViolationText,
                           {Constraint->ConstraintTypeName(), Constraint->Name(),
                            Table->GetTypeName(), Table->Name(), Detail});
}
}  // namespace

void TZQBTableManager::RaiseConstraintViolation(TZQBConstraint* Constraint,
                                                const std::u16string& Detail) {
  if (!Constraint->ErrorMessage().empty())
    throw EZQBException(Constraint->ErrorCode(), Constraint->ErrorMessage());
  throw EZQBException(ZQBConstraintViolationErrorCode, ConstraintText(Constraint, FTable, Detail));
}

void TZQBTableManager::RaiseConstraintLockError(TZQBConstraint* Constraint,
                                                const std::u16string& Detail) {
  throw EZQBException(ZQBConstraintLockErrorCode, ConstraintText(Constraint, FTable, Detail));
}

void TZQBTableManager::RaiseConstraintUnlockError(TZQBConstraint* Constraint,
                                                  const std::u16string& Detail) {
  throw EZQBException(ZQBConstraintUnlockErrorCode, ConstraintText(Constraint, FTable, Detail));
}

void TZQBTableManager::RaiseNoPrimaryKeyError() {
  FOwner->RaiseLoadUpdatesError(FormatMessageText(u"No primary key constraint present in the %s %s",
                                                  {FTable->GetTypeName(), FTable->Name()}));
  ZQBRaiserReturned();
}

void TZQBTableManager::RaiseUpdatesBufferExceededError() {
  FOwner->RaiseLoadUpdatesError(
      FormatMessageText(u"Updates buffer size of %s exceeded in the %s %s",
                        {u"2147483647", FTable->GetTypeName(), FTable->Name()}));
  ZQBRaiserReturned();
}

void TZQBTableManager::RaiseUpdateFileReadError() {
  FOwner->RaiseLoadUpdatesError(FormatMessageText(u"Error reading the %s %s from the update file",
                                                  {FTable->GetTypeName(), FTable->Name()}));
  ZQBRaiserReturned();
}

void TZQBTableManager::RaiseUpdateFileMetadataError(TZQBColumn* Column) {
  FOwner->RaiseLoadUpdatesError(FormatMessageText(
      u"Invalid or mismatched metadata for the %s %s in the %s %s in the update file",
      {Column->GetTypeName(), Column->Name(), FTable->GetTypeName(), FTable->Name()}));
  ZQBRaiserReturned();
}

void TZQBTableManager::RaiseUpdateRowNotFoundError(const std::u16string& KeyText) {
  FOwner->RaiseLoadUpdatesError(
      FormatMessageText(u"No row found in the %s %s with the primary key values of %s",
                        {FTable->GetTypeName(), FTable->Name(), KeyText}));
  ZQBRaiserReturned();
}

void TZQBTableManager::RaiseLoadUpdatesUnknownError(const std::u16string& Detail) {
  FOwner->RaiseLoadUpdatesError(FormatMessageText(u"Unknown error occurred with the %s %s (%s)",
                                                  {FTable->GetTypeName(), FTable->Name(), Detail}));
  ZQBRaiserReturned();
}

// ---- Default values ----------------------------------------------------------------

void TZQBTableManager::AssignDefaultValues(TZQBRowValues* RowValues) {
  TZQBColumns* columns = FTable->Columns();
  if (FTable->Cached() || !FTable->DefaultsEnabled() || !columns->HasDefaultColumns()) return;
  const bool maintenance = FTable->Maintenance();
  const bool rebuildRows = FTable->AlterState().Has(asRebuildRows);
  WithRowContext(RowValues, [&] {
    TZQBSelectedColumns* defaults = columns->DefaultColumns();
    for (int32_t i = 0; i < defaults->Count(); ++i) {
      TZQBColumn* column = SelectedColumn(defaults, i);
      TZQBValue* value = RowValues->Items(column->Position());
      if (!value->Null()) continue;
      if (maintenance && !(rebuildRows && column->OldPosition() == -1)) continue;
      TZQBExprToken* tokens = column->DefaultExpr()->Tokens();
      if (tokens == nullptr) continue;
      Evaluator().Evaluate(tokens);
      value->Assign(tokens->Value.get());
    }
  });
}

// ---- What the table files ask ------------------------------------------------------

std::u16string TZQBTableManager::TableName() { return FTable->Name(); }
std::u16string TZQBTableManager::TableTypeName() { return FTable->GetTypeName(); }
std::u16string TZQBTableManager::InternalName() {
  return FTable->InternalName().empty() ? FTable->Name() : FTable->InternalName();
}
uint32_t TZQBTableManager::TableCheckSum() { return FTable->CheckSum(); }
bool TZQBTableManager::TableEncrypted() { return FTable->Encrypted(); }
bool TZQBTableManager::SystemObject() { return FTable->SystemObject(); }
bool TZQBTableManager::Temporary() { return FTable->Temporary(); }
bool TZQBTableManager::SessionTemporary() { return FTable->TemporaryForSession(); }
bool TZQBTableManager::Maintenance() { return FTable->Maintenance(); }
bool TZQBTableManager::TemporaryMaintenance() { return FTable->TemporaryMaintenance(); }
bool TZQBTableManager::SuppressCreateWarning() { return FTable->SuppressCreateWarning(); }
bool TZQBTableManager::ReadOnly() { return FTable->ReadOnly(); }
void TZQBTableManager::SetReadOnly(bool Value) { FTable->SetReadOnly(Value); }
bool TZQBTableManager::InformationTable() { return FOwner->IsInformationTable(FTable); }
bool TZQBTableManager::InRepair() { return FTable->ObjectState().Contains(osInRepair); }
bool TZQBTableManager::UpdatingCheckSum() {
  return FTable->ObjectState().Contains(osUpdatingCheckSum);
}
TZQBLockStates TZQBTableManager::TableLockState() { return FTable->LockState(); }
int32_t TZQBTableManager::RowsetRowSize() { return FTable->RowsetRowSize(); }
int32_t TZQBTableManager::MaxRowBufferSize() { return FTable->MaxRowBufferSize(); }
int32_t TZQBTableManager::BlobBlockSize() { return FTable->BlobBlockSize(); }
int32_t TZQBTableManager::MaxBlobBufferSize() { return FTable->MaxBlobBufferSize(); }
int32_t TZQBTableManager::PublishBlockSize() { return FTable->PublishBlockSize(); }
int32_t TZQBTableManager::MaxPublishBufferSize() { return FTable->MaxPublishBufferSize(); }
TZQBRowColumns* TZQBTableManager::Columns() { return FTable->Columns(); }
bool TZQBTableManager::ColumnIdentity(int32_t Index) {
  return FTable->Columns()->GetColumn(Index)->Identity();
}
int32_t TZQBTableManager::ColumnSeedValue(int32_t Index) {
  return FTable->Columns()->GetColumn(Index)->SeedValue();
}
int32_t TZQBTableManager::ColumnIncrementValue(int32_t Index) {
  return FTable->Columns()->GetColumn(Index)->IncrementValue();
}
int32_t TZQBTableManager::ColumnOldPosition(int32_t Index) {
  return FTable->Columns()->GetColumn(Index)->OldPosition();
}
bool TZQBTableManager::ColumnAlterRestartIdentity(int32_t Index) {
  return FTable->Columns()->GetColumn(Index)->AlterRestartIdentity();
}
TZQBEngineManagerSettings& TZQBTableManager::Settings() { return FOwner->EngineSettings(); }
TZQBFileManager& TZQBTableManager::FileManager() {
  if (FFileManager == nullptr) RaiseMetadataError(u"The table's schema keeps no table files");
  return *FFileManager;
}
std::u16string TZQBTableManager::SessionProcessName() { return FOwner->SessionProcessName(); }
int32_t TZQBTableManager::SessionHandle() { return FOwner->SessionHandle(); }
std::u16string TZQBTableManager::SessionName() { return FOwner->SessionName(); }
std::u16string TZQBTableManager::DatabaseName() { return FOwner->DatabaseName(); }
std::u16string TZQBTableManager::DatabasePath() { return FOwner->DatabasePath(); }
bool TZQBTableManager::DatabaseSessionIsolated() { return FOwner->DatabaseSessionIsolated(); }
void TZQBTableManager::LogEvent(int32_t EventCategory, int32_t EventFunctionCode,
                                int32_t EventErrorCode, const std::u16string& EventDescription) {
  FOwner->LogEvent(EventCategory, EventFunctionCode, EventErrorCode, EventDescription);
}
void TZQBTableManager::LogMessage(const std::u16string& Text) { FOwner->LogMessage(Text); }
void TZQBTableManager::ReportVerifyStatus(int32_t Phase, const std::u16string& Detail) {
  FOwner->ReportVerifyStatus(Phase, Detail);
}
void TZQBTableManager::StartProgress() { FOwner->StartProgress(); }
void TZQBTableManager::EndProgress() { FOwner->EndProgress(); }
bool TZQBTableManager::CheckProgressInterval(int32_t PercentDone) {
  return FProgressMuted || FOwner->CheckProgressInterval(PercentDone);
}
TZQBCompressionManager& TZQBTableManager::CompressionManager() {
  return FOwner->CompressionManager();
}
void TZQBTableManager::SetTimeStamp(int64_t Value) { FOwner->SetTimeStamp(Value); }
int32_t TZQBTableManager::PublishCompression() { return FTable->PublishCompression(); }

void TZQBTableManager::EvaluateExpr(TZQBRowValues* RowValues, TZQBExprToken* ExprTokens,
                                    TZQBValue* ResultValue) {
  if (ExprTokens == nullptr) return;
  WithRowContext(RowValues, [&] {
    Evaluator().Evaluate(ExprTokens);
    if (ResultValue != nullptr) ResultValue->Assign(ExprTokens->Value.get());
  });
}

int32_t TZQBTableManager::IndexPageSize() { return FTable->IndexPageSize(); }
int32_t TZQBTableManager::MaxIndexBufferSize() { return FTable->MaxIndexBufferSize(); }
int32_t TZQBTableManager::IndexCount() { return FTable->Indexes()->Count(); }
TZQBIndexDefinition* TZQBTableManager::GetIndex(int32_t Index) {
  if (size_t(Index) >= FIndexDefinitions.size() ||
      FIndexDefinitions[size_t(Index)]->Index() != FTable->Indexes()->Object(Index))
    SyncIndexDefinitions();
  return FIndexDefinitions[size_t(Index)].get();
}
int32_t TZQBTableManager::RowFileLastNumber() {
  return FRowsetManager != nullptr ? FRowsetManager->LastNumber() : 0;
}
