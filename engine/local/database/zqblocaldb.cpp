// Local database manager: data model, open and close (see zqblocaldb.h).
#include "engine/local/database/zqblocaldb.h"

#include <cstring>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogroutines.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/database/zqbcachedmgrs.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbviewmgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbfilemgr.h"

// The parts are built in the order they depend on one another: the catalogue takes its name and
// flags from the database entry, the lock manager comes next, and the catalogue manager is handed
// raw pointers to both. The pools and caches follow. Moving a part up would hand a null pointer to
// the one built from it.
TZQBLocalDatabaseManager::TZQBLocalDatabaseManager(TZQBDatabaseContainer* DatabaseToManage,
                                                   TZQBFileManager* FileManagerToUse,
                                                   TZQBLocalDatabaseSession* SessionManagerToUse,
                                                   bool CreateSchemaInformation)
    : FSessionManager(SessionManagerToUse),
      FDatabase(DatabaseToManage),
      FFileManager(FileManagerToUse) {
  FCatalog = std::make_unique<TZQBCatalog>(FDatabase->Config());
  FCatalog->SetParent(FDatabase);
  FCatalog->SetName(FDatabase->Name());
  FCatalog->SetSystemObject(FDatabase->SystemObject());
  FCatalog->SetTemporary(FDatabase->Temporary());
  FDatabase->SetCatalog(FCatalog.get());
  // Both handlers capture this, which holds because the catalogue carrying them is owned here and
  // freed in the destructor. The remove handler takes the pointer by reference, so
  // RemoveTemporaryView works on the caller's own variable.
  FCatalog->OnAddTemporaryView = [this](TZQBView* View) { AddTemporaryView(View); };
  FCatalog->OnRemoveTemporaryView = [this](TZQBView*& View) { RemoveTemporaryView(View); };

  FLockManager = std::make_unique<TZQBDatabaseLockManager>(FDatabase, FFileManager, this);
  // With a configuration that is not shared in memory, the database's lock file reuses the slot
  // and checked flag the session already has in the configuration's lock manager. CloseFiles tests
  // the same condition the other way round, so a slot taken over here is kept across a close and
  // reopen.
  if (!SharedMemoryConfiguration()) {
    TZQBLockManager& sessionLocks = FSessionManager->ConfigLockManager();
    FLockManager->SetSessionLockSlot(sessionLocks.SessionLockSlot());
    FLockManager->SetSessionChecked(sessionLocks.SessionChecked());
  }

  FCatalogManager =
      std::make_unique<TZQBCatalogManager>(FCatalog.get(), FLockManager.get(), FFileManager, this);
  FCatalogManager->Initialize();
  // Attached after Initialize, so nothing that Initialize does reaches CatalogChanged or
  // StampCatalogVersion through these handlers.
  FCatalogManager->ConfigObjectChanged = [this](TZQBConfigObject*) { CatalogChanged(); };
  FCatalogManager->OnSaveConfigObject = [this](TZQBConfigObject*) { StampCatalogVersion(); };

  FStatementSavepoints = std::make_unique<TZQBStatementSavepoints>();
  FTableManagers = std::make_unique<TZQBTableManagers>(this);
  FViewManagers = std::make_unique<TZQBViewManagers>(this);
  FRoutineManagers = std::make_unique<TZQBRoutineManagers>(this);
  CreateCaches();
  FCreateSchemaInformation = CreateSchemaInformation;
}

TZQBLocalDatabaseManager::~TZQBLocalDatabaseManager() {
  try {
    Close(true);
  } catch (...) {
    // Logged by Close; a destructor never raises.
  }
  // Freed in the reverse sense of the constructor: caches and pools first, then the savepoints the
  // table managers use, then the catalogue manager before the lock manager and catalogue it points
  // to.
  FCachedProcedureManagers.reset();
  FCachedStatementManagers.reset();
  FRoutineManagers.reset();
  FViewManagers.reset();
  FTableManagers.reset();
  FStatementSavepoints.reset();
  FCatalogManager.reset();
  FLockManager.reset();
  // The database entry outlives this manager, so it must let go of the catalogue before the
  // catalogue is freed; otherwise it would keep a dangling pointer.
  FDatabase->SetCatalog(nullptr);
  FCatalog.reset();
}

// ---- Open and close -----------------------------------------------------------------

void TZQBLocalDatabaseManager::Open(TZQBLockType DatabaseLockType) {
  // The folder is looked for by the first open only: an open database holds
  // its lock and catalogue files there (every cursor of a statement opens
  // the database again).
  if (!Opened()) {
    const std::u16string path = GetDatabasePath();
    if (!FFileManager->PathExists(path)) {
      bool created = false;
      // CreatePath can fail by answering false or by raising EZQBException; both end in the same
      // path-not-found error, which names the folder. An exception of another type passes through
      // unchanged.
      try {
        created = FFileManager->CreatePath(path);
      } catch (const EZQBException&) {
        created = false;
      }
      if (!created) RaisePathNotFoundError(path);
      // Only an ordinary database records that its folder was made; system and temporary databases
      // get theirs without a log entry.
      if (!FDatabase->SystemObject() && !FDatabase->Temporary())
        LogEvent(1, ZQBOpenDatabaseFunctionCode, 0, FormatMessageText(ZQBPathCreatedText, {path}));
    }
  }
  // Runs at each exclusive open, also when the database is already open, and before the lock is
  // requested, so that the cached prepared statements and procedures are dealt with first.
  if (DatabaseLockType == ltExclusive) ClearCachedManagers(true);

  // A failure leaves the files closed when nothing else held them open.
  try {
    // Both files are opened at every Open, not just the first. The lock file goes first because
    // the catalogue manager was built over the lock manager; the failure path below closes them in
    // the opposite order.
    FLockManager->Open();
    FCatalogManager->Open();
    // The result decides what a failure has to undo: it is false for ltNone, and then the handler
    // below releases nothing.
    const bool locked = LockDatabase(DatabaseLockType);
    // True only for the open that brings the database up. Later opens skip the recovery, the
    // Information schema and the base class's open, and add just the file opens, the lock request
    // and the count.
    if (!Opened()) {
      try {
        // A restore killed inside a table is undone first (zqblocaldbbackup.cpp).
        RecoverInterruptedRestore();
        // The state moves in one direction here: a read-only catalogue makes the database
        // read-only, but a writable catalogue does not lift a read-only state the database already
        // has.
        if (!FDatabase->ReadOnly() && FCatalog->ReadOnly()) FDatabase->SetReadOnly(true);
        // The flag is not cleared by Close, so a reopened database keeps the tables it has. It is
        // set after the call, so a creation that raises is tried again at the next open.
        if (!FInformationSchemaCreated) {
          CreateInformationSchema();
          FInformationSchemaCreated = true;
        }
        // Comes last in this block, so that a failed recovery or schema creation leaves the
        // database not open and the next Open goes through the whole block again.
        TZQBDatabaseManager::Open(DatabaseLockType);
      } catch (...) {
        // Errors of the release are swallowed so that the caller receives the failure that caused
        // it.
        if (locked) {
          try {
            UnlockDatabase(DatabaseLockType);
          } catch (...) {
          }
        }
        throw;
      }
    }
  } catch (...) {
    // The count is raised only at the very end of Open, so 0 here means no earlier open succeeded
    // and the files can go. With a count of 1 or more, earlier users still work with them and they
    // stay open.
    if (FUseCount == 0) {
      try {
        FCatalogManager->Close();
      } catch (...) {
      }
      try {
        FLockManager->Close();
      } catch (...) {
      }
    }
    throw;
  }
  // Example: two opens take the count from 0 to 2; the first Close(false) lowers it to 1 and
  // returns, the second reaches 0 and closes the files.
  ++FUseCount;
}

void TZQBLocalDatabaseManager::Close(bool ForceClose) {
  // A Close that arrives while another is still running returns at once, before the count is
  // touched.
  if (FClosing) return;
  TZQBFlagScope closing(FClosing);
  if (!Opened()) return;
  if (FUseCount > 0) --FUseCount;
  // A running reset outranks even ForceClose: ResetManagers and ResetCursors are walking a
  // registry that a real close would free. The count has already been lowered by then, so it can
  // stand at 0 while the database is still open.
  if (FResetting || (!ForceClose && FUseCount > 0)) return;
  try {
    // A failed rollback leaves the database open with its count lowered.
    if (FDatabase->ObjectState().Contains(osInTransaction)) Rollback();
    // Holds the first error of the whole close. The calls in the try below form one group, where a
    // failure skips the rest of the group; the steps after it run regardless. The reset comes
    // before CloseAll, so prepared objects are reset while the managers they use are still there.
    std::exception_ptr failure;
    try {
      ResetManagers();
      FRoutineManagers->CloseAll();
      FViewManagers->CloseAll();
      FTableManagers->CloseAll();
    } catch (...) {
      failure = std::current_exception();
    }
    // Clean-up: runs whatever failed before it.
    auto step = [&failure](auto&& Action) {
      try {
        Action();
      } catch (...) {
        // The earliest failure is kept, as the later ones are often its consequences; they are
        // dropped.
        if (!failure) failure = std::current_exception();
      }
    };
    step([&] { ClearCachedManagers(false); });
    step([&] { TZQBDatabaseManager::Close(false); });
    // Views go before tables, so that no temporary view is left over a temporary table that is
    // already gone.
    step([&] { DropAllTemporaryViews(); });
    step([&] { DropAllTemporaryTables(); });
    // The type to release is read from the database object's lock state, not from what the opens
    // asked for, since the opens being ended together may have asked for different types.
    step([&] {
      if (FLockManager->Opened())
        UnlockDatabase(FDatabase->LockState().Contains(lsExclusiveLocked) ? ltExclusive
                                                                          : ltShared);
    });
    // The last user of the journal in the process checkpoints it here.
    step([&] { FHeldJournal.reset(); });
    // Last, because releasing the database lock above needs the lock file to be open still.
    step([&] { CloseFiles(); });
    // Reached after every step has been tried, so a Close that raises here has still attempted the
    // whole clean-up.
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    // A failure while logging must not replace the close error, which is rethrown below.
    try {
      LogException(e, ZQBCloseDatabaseFunctionCode);
    } catch (...) {
    }
    throw;
  }
}

// Each file is closed in a try of its own, so a catalogue that fails to close does not keep the
// lock file open. The first error is raised once the count and the slot have been dealt with.
void TZQBLocalDatabaseManager::CloseFiles() {
  std::exception_ptr failure;
  try {
    FCatalogManager->Close();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    // An isolated in-memory database belongs to one session, so its lock file has no other user
    // and is removed instead of only closed.
    if (FDatabase->InMemory() && FDatabase->SessionIsolation())
      FLockManager->Drop();
    else
      FLockManager->Close();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // A forced close can arrive with users left: from a count of 3, Close lowers it to 2 and this
  // line clears the rest. Their later Close calls find the database closed and return.
  FUseCount = 0;
  // Here the lock manager did not take over the configuration's slot, so the one it held is
  // forgotten and cannot be carried into the next open.
  if (SharedMemoryConfiguration()) {
    FLockManager->SetSessionLockSlot(0);
    FLockManager->SetSessionChecked(false);
  }
  if (failure) std::rethrow_exception(failure);
}

bool TZQBLocalDatabaseManager::LockDatabase(TZQBLockType DatabaseLockType) {
  // Answering false tells Open that there is no lock to give back if a later step fails.
  if (DatabaseLockType == ltNone) return false;
  return FLockManager->LockObject(FDatabase, DatabaseLockType, -1);
}

void TZQBLocalDatabaseManager::UnlockDatabase(TZQBLockType DatabaseLockType) {
  if (DatabaseLockType == ltNone) return;
  FLockManager->UnlockObject(FDatabase, DatabaseLockType);
}

// ---- Files and catalogue ----------------------------------------------------------------

std::u16string TZQBLocalDatabaseManager::GetDatabasePath() {
  const std::u16string& path = FDatabase->Path();
  // An absolute path is returned directly, without the guard or the remembered texts.
  if (!IsRelativePath(path)) return path;
  const std::u16string& config = EngineSettings().ConfigPath();
  // The texts compared as bytes: equal bytes are equal texts.
  auto same = [](const std::u16string& A, const std::u16string& B) {
    // The sizes are compared first, so memcmp stays within both texts. It counts bytes, hence the
    // factor: 5 characters are compared as 10 bytes. Texts that differ only in case count as
    // different, which merely builds the path again.
    return A.size() == B.size() && std::memcmp(A.data(), B.data(), A.size() * sizeof(char16_t)) == 0;
  };
  // Held until the return value has been copied out, so another thread cannot change the
  // remembered path during the copy.
  std::lock_guard guard(FDatabasePathGuard);
  if (FDatabasePathMade.empty() || !same(FDatabasePathEntry, path) ||
      !same(FDatabasePathConfig, config)) {
    // Example: the configuration path C:\Data and the entry Sales give C:\Data\Sales. The text is
    // built in a local first, so a failure while building leaves the remembered path as it was.
    std::u16string made = IncludeTrailingBackslash(TrimBlanks(config)) + path;
    FDatabasePathEntry = path;
    FDatabasePathConfig = config;
    FDatabasePathMade = std::move(made);
  }
  return FDatabasePathMade;
}

// An open database is read inside the catalogue's read bracket. A closed one has its two files
// opened just for this look, without locking the database object or raising the use count, so
// Opened and UseCount are the same afterwards.
int64_t TZQBLocalDatabaseManager::GetCatalogVersion() {
  try {
    if (Opened()) {
      FCatalogManager->BeginRead();
      const int64_t version = FCatalog->Version();
      FCatalogManager->EndRead();
      return version;
    }
    // Unlike Open, asking for the version does not create a missing folder.
    if (!FFileManager->PathExists(GetDatabasePath())) return 0;
    FLockManager->Open();
    int64_t version = 0;
    try {
      FCatalogManager->Open();
      version = FCatalog->Version();
    } catch (...) {
      // Both files are closed again on this path as on the normal one, the catalogue first, so
      // that a failed look leaves nothing open.
      FCatalogManager->Close();
      FLockManager->Close();
      throw;
    }
    FCatalogManager->Close();
    FLockManager->Close();
    return version;
  } catch (...) {
    return 0;
  }
}

// Follows the same steps as GetCatalogVersion, but takes its value from the catalogue manager, not
// from the catalogue. A change to how one opens and closes the files belongs in the other too.
int32_t TZQBLocalDatabaseManager::GetCatalogCharacterSet() {
  try {
    if (Opened()) {
      FCatalogManager->BeginRead();
      const int32_t characterSet = FCatalogManager->CharacterSet();
      FCatalogManager->EndRead();
      return characterSet;
    }
    if (!FFileManager->PathExists(GetDatabasePath())) return 0;
    FLockManager->Open();
    int32_t characterSet = 0;
    try {
      FCatalogManager->Open();
      characterSet = FCatalogManager->CharacterSet();
    } catch (...) {
      FCatalogManager->Close();
      FLockManager->Close();
      throw;
    }
    FCatalogManager->Close();
    FLockManager->Close();
    return characterSet;
  } catch (...) {
    return 0;
  }
}

TZQBSchema* TZQBLocalDatabaseManager::GetSchema(const std::u16string& SchemaName) {
  if (SchemaName.empty()) return FCatalog->DefaultSchema();
  // The cast is unchecked and relies on the list holding schemas only.
  return static_cast<TZQBSchema*>(FCatalog->Schemas()->FindByName(SchemaName, true));
}

TZQBFileManager* TZQBLocalDatabaseManager::GetSchemaFileManager(const std::u16string& SchemaName) {
  // Case is ignored, so DEFAULT matches too. A name that is neither of the two schemas yields
  // nullptr, which the caller has to test for.
  if (SchemaName.empty() || EqualsIgnoreCase(SchemaName, u"Default")) return FFileManager;
  if (EqualsIgnoreCase(SchemaName, u"Information")) return &ConfigurationFileManager();
  return nullptr;
}

// ---- Guard checks and raisers -----------------------------------------------------------

std::u16string TZQBLocalDatabaseManager::TypeName() const { return FDatabase->GetTypeName(); }
std::u16string TZQBLocalDatabaseManager::Name() const { return FDatabase->Name(); }

// The four checks return quietly when the condition holds and raise otherwise; the operation text
// serves only to name the refused operation in the message.
void TZQBLocalDatabaseManager::CheckDatabaseOpen(const std::u16string& OperationText) {
  if (!Opened()) RaiseNotOpenError(OperationText);
}
void TZQBLocalDatabaseManager::CheckDatabaseNotReadOnly(const std::u16string& OperationText) {
  if (FDatabase->ReadOnly()) RaiseReadOnlyError(OperationText);
}
void TZQBLocalDatabaseManager::CheckNoActiveTransaction(const std::u16string& OperationText) {
  if (FDatabase->ObjectState().Contains(osInTransaction)) RaiseActiveTransactionError(OperationText);
}
void TZQBLocalDatabaseManager::CheckActiveTransaction(const std::u16string& OperationText) {
  if (!FDatabase->ObjectState().Contains(osInTransaction)) RaiseNoTransactionError(OperationText);
}

void TZQBLocalDatabaseManager::RaiseNotOpenError(const std::u16string& OperationText) {
  // Example: type name Database, name Sales and operation Commit give "The Database Sales must be
  // open in order to perform this operation (Commit)". The order of the arguments has to match the
  // placeholders.
  throw EZQBException(ZQBDatabaseNotOpenErrorCode,
                      FormatMessageText(ZQBDatabaseNotOpenText, {TypeName(), Name(), OperationText}));
}
void TZQBLocalDatabaseManager::RaiseReadOnlyError(const std::u16string& OperationText) {
  throw EZQBException(ZQBDatabaseReadOnlyErrorCode,
                      FormatMessageText(ZQBDatabaseReadOnlyText, {TypeName(), Name(), OperationText}));
}
void TZQBLocalDatabaseManager::RaisePathNotFoundError(const std::u16string& Path) {
  throw EZQBException(ZQBPathNotFoundErrorCode,
                      FormatMessageText(ZQBPathNotFoundText, {TypeName(), Name(), Path}));
}
void TZQBLocalDatabaseManager::RaiseTransactionError(const std::u16string& Message) {
  throw EZQBException(ZQBTransactionErrorCode, FormatMessageText(ZQBTransactionErrorText, {Message}));
}
// The message is built in two layers: the inner text names the database and the operation, and the
// outer one puts "Transaction error: " before it. This error, RaiseNoTransactionError and
// RaiseTransactionError share one code, so only the text tells them apart.
void TZQBLocalDatabaseManager::RaiseActiveTransactionError(const std::u16string& OperationText) {
  throw EZQBException(
      ZQBTransactionErrorCode,
      FormatMessageText(ZQBTransactionErrorText,
                        {FormatMessageText(ZQBActiveTransactionText, {TypeName(), Name(), OperationText})}));
}
void TZQBLocalDatabaseManager::RaiseNoTransactionError(const std::u16string& OperationText) {
  throw EZQBException(
      ZQBTransactionErrorCode,
      FormatMessageText(ZQBTransactionErrorText,
                        {FormatMessageText(ZQBNoTransactionText, {TypeName(), Name(), OperationText})}));
}

// ---- Caches and resets --------------------------------------------------------------------

void TZQBLocalDatabaseManager::ClearCachedManagers(bool FreeManagers) {
  ClearCachedStatementManagers(FreeManagers);
  ClearCachedProcedureManagers(FreeManagers);
}

void TZQBLocalDatabaseManager::ResetManagers() {
  // Shared with ResetCursors, so a reset started from within another one does nothing. While the
  // flag is set, a Close called by an object being reset only lowers the count, and the registry
  // being walked stays in place.
  if (FResetting) return;
  TZQBFlagScope resetting(FResetting);
  for (TZQBHandleObjects* registry : {&ScriptManagers(), &ProcedureManagers(), &StatementManagers()}) {
    // Declared inside the loop so that the walk of each registry starts from the beginning; a
    // handle carried over from the previous registry would start the next one somewhere in the
    // middle.
    int32_t handle = 0;
    TZQBHandleObject* object = nullptr;
    while (registry->NextObject(handle, object)) FSessionManager->ResetPreparedObject(*object);
  }
}

void TZQBLocalDatabaseManager::ResetCursors() {
  if (FResetting) return;
  TZQBFlagScope resetting(FResetting);
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  while (Cursors().NextObject(handle, object)) FSessionManager->ResetPreparedObject(*object);
}

void TZQBLocalDatabaseManager::CatalogChanged() {
  // Comparison: the last difference refers to objects a reload may have
  // replaced, so it goes (zqblocaldbcompare.cpp).
  if (TZQBSchema* schema = FCatalog->DefaultSchema()) schema->SchemaDifference()->Clear();
  TZQBSchema* information = FCatalog->InformationSchema();
  // Without an Information schema there is nothing to mark.
  if (information == nullptr) return;
  TZQBBaseTables* tables = information->Tables();
  // The tables are only marked here and not refilled, so a reload of the catalogue does not pay
  // for tables that nobody reads afterwards.
  for (int32_t i = 0; i < tables->Count(); ++i)
    static_cast<TZQBBaseTable*>(tables->Object(i))->SetTableLoaded(false);
}

void TZQBLocalDatabaseManager::SchemaObjectRemoved(TZQBPrivilegedSchemaObject* Object) {
  // Objects of another catalogue, such as a copy, have no manager in these pools.
  if (Object->Catalog() != FCatalog.get()) return;
  TZQBSchemaObjectManagers* pool = nullptr;
  if (dynamic_cast<TZQBView*>(Object) != nullptr)
    pool = FViewManagers.get();
  else if (dynamic_cast<TZQBRoutine*>(Object) != nullptr)
    pool = FRoutineManagers.get();
  else if (dynamic_cast<TZQBBaseTable*>(Object) != nullptr)
    pool = FTableManagers.get();
  // The kind of object chose the pool; one that is no view, routine or base table leaves it null.
  // A handle of 0 means that no manager was made for the object.
  if (pool == nullptr || Object->ManagerHandle() == 0) return;
  // False asks for an existing manager only; making one for an object about to be freed would
  // leave the pool pointing at it.
  TZQBSchemaObjectManager* manager = pool->Get(Object, false);
  if (manager == nullptr || manager->UseCount() > 0) return;
  // The load goes on whatever closing the manager reports.
  ZQBQuietly([&] { pool->Remove(Object); });
}

void TZQBLocalDatabaseManager::StampCatalogVersion() { FCatalog->SetVersion(ZQBCurrentConfigVersion); }

// Memory with session isolation answers false, just like a configuration on disk. The constructor
// and CloseFiles both rely on this answer, one to take over the session's slot and the other to
// clear it, so they must keep using the same test.
bool TZQBLocalDatabaseManager::SharedMemoryConfiguration() {
  const TZQBEngineManagerSettings& settings = EngineSettings();
  return settings.ConfigMemory() && !settings.ConfigMemorySessionIsolation();
}

// ---- The table managers' owner ------------------------------------------------------------

TZQBLockManager& TZQBLocalDatabaseManager::DatabaseLockManager() { return *FLockManager; }
// The session decides and raises; this manager adds no check of its own. Most of the methods below
// are handed on to the session in the same way, whether or not the database is open.
void TZQBLocalDatabaseManager::RequirePrivilege(TZQBPrivilegedSchemaObject* Object,
                                                int32_t Privilege,
                                                const std::u16string& OperationText) {
  FSessionManager->RequirePrivilege(Object, Privilege, OperationText);
}
bool TZQBLocalDatabaseManager::SetProgress(int32_t PercentDone) {
  return FSessionManager->SetProgress(PercentDone);
}
void TZQBLocalDatabaseManager::StatusMessage(const std::u16string& Msg) {
  FSessionManager->StatusMessage(Msg);
}
void TZQBLocalDatabaseManager::LogMessage(const std::u16string& Msg) {
  FSessionManager->LogMessage(Msg);
}
TZQBFileManager& TZQBLocalDatabaseManager::DatabaseFileManager() { return *FFileManager; }
TZQBFileManager& TZQBLocalDatabaseManager::ConfigurationFileManager() {
  return FSessionManager->ConfigurationFileManager();
}
TZQBEngineManagerSettings& TZQBLocalDatabaseManager::EngineSettings() {
  return FSessionManager->EngineSettings();
}
std::u16string TZQBLocalDatabaseManager::DatabaseName() { return FDatabase->Name(); }
// Gives the resolved folder, with a relative entry already placed in the configuration path, and
// not the raw text of the entry.
std::u16string TZQBLocalDatabaseManager::DatabasePath() { return GetDatabasePath(); }
bool TZQBLocalDatabaseManager::DatabaseSessionIsolated() { return FDatabase->SessionIsolation(); }
void TZQBLocalDatabaseManager::SetTimeStamp(int64_t Value) { FSessionManager->SetTimeStamp(Value); }
int64_t TZQBLocalDatabaseManager::GetNextTimeStamp() { return FSessionManager->GetNextTimeStamp(); }
int32_t TZQBLocalDatabaseManager::CharacterSet() { return FSessionManager->CharacterSet(); }
bool TZQBLocalDatabaseManager::KeepTablesOpen() { return FSessionManager->KeepTablesOpen(); }
int32_t TZQBLocalDatabaseManager::RowLockRetries() { return FSessionManager->RowLockRetries(); }
int32_t TZQBLocalDatabaseManager::RowLockWait() { return FSessionManager->RowLockWait(); }
TZQBRowLockProtocol TZQBLocalDatabaseManager::RowLockProtocol() {
  return FSessionManager->RowLockProtocol();
}
bool TZQBLocalDatabaseManager::DetectRowChanges() { return FSessionManager->DetectRowChanges(); }
bool TZQBLocalDatabaseManager::FlushWrites() { return FSessionManager->FlushWrites(); }
std::u16string TZQBLocalDatabaseManager::SessionProcessName() {
  return FSessionManager->SessionProcessName();
}
int32_t TZQBLocalDatabaseManager::SessionHandle() { return FSessionManager->SessionHandle(); }
std::u16string TZQBLocalDatabaseManager::SessionName() { return FSessionManager->SessionName(); }
std::u16string TZQBLocalDatabaseManager::GetEffectiveUserName() {
  return FSessionManager->GetEffectiveUserName();
}
TZQBCompressionManager& TZQBLocalDatabaseManager::CompressionManager() {
  return FSessionManager->CompressionManager();
}
void TZQBLocalDatabaseManager::Sleep(int32_t Milliseconds) { FSessionManager->Sleep(Milliseconds); }
void TZQBLocalDatabaseManager::LogEvent(int32_t EventCategory, int32_t EventFunctionCode,
                                        int32_t EventErrorCode,
                                        const std::u16string& EventDescription) {
  FSessionManager->LogEvent(EventCategory, EventFunctionCode, EventErrorCode, EventDescription);
}
void TZQBLocalDatabaseManager::LogException(const std::exception& E, int32_t FunctionCode) {
  FSessionManager->LogException(E, FunctionCode);
}
void TZQBLocalDatabaseManager::ReportVerifyStatus(int32_t Phase, const std::u16string& Detail) {
  FSessionManager->ReportVerifyStatus(Phase, Detail);
}
void TZQBLocalDatabaseManager::StartProgress() { FSessionManager->StartProgress(); }
void TZQBLocalDatabaseManager::EndProgress() { FSessionManager->EndProgress(); }
bool TZQBLocalDatabaseManager::CheckProgressInterval(int32_t PercentDone) {
  return FSessionManager->CheckProgressInterval(PercentDone);
}
void TZQBLocalDatabaseManager::PushCurrentUser() { FSessionManager->PushCurrentUser(); }
void TZQBLocalDatabaseManager::SetCurrentUser(TZQBUser* User) { FSessionManager->SetCurrentUser(User); }
void TZQBLocalDatabaseManager::PopCurrentUser() { FSessionManager->PopCurrentUser(); }
TZQBUser* TZQBLocalDatabaseManager::SystemUser() { return FSessionManager->SystemUser(); }
TZQBExprEvaluator& TZQBLocalDatabaseManager::Evaluator() { return FSessionManager->Evaluator(); }
void TZQBLocalDatabaseManager::PushContext(const TZQBEvaluatorContext& Context) {
  // A context that already names its database keeps it, so an expression evaluated for another
  // database is not redirected to this one.
  if (Context.DatabaseManager() != nullptr) {
    FSessionManager->PushContext(Context);
    return;
  }
  // A table's own expressions (its defaults, generated columns, checks)
  // run in the database that holds the table: CURRENT_USER and the other
  // session values read it.
  TZQBEvaluatorContext own = Context;
  // Set on the copy, because the caller's context is const and must stay without a database.
  own.SetDatabaseManager(this);
  FSessionManager->PushContext(own);
}
// PushContext pushes exactly one context on either of its paths, so one call here balances it.
void TZQBLocalDatabaseManager::PopContext() { FSessionManager->PopContext(); }
TZQBEvaluatorContext* TZQBLocalDatabaseManager::CurrentContext() {
  return FSessionManager->CurrentContext();
}
bool TZQBLocalDatabaseManager::EvaluateTriggerCondition(TZQBTrigger* Trigger,
                                                        TZQBRowValues* OldRowValues,
                                                        TZQBRowValues* NewRowValues) {
  return FSessionManager->EvaluateTriggerCondition(Trigger, OldRowValues, NewRowValues);
}
void TZQBLocalDatabaseManager::ExecuteTriggerBody(TZQBTrigger* Trigger, TZQBRowValues* OldRowValues,
                                                  TZQBRowValues* NewRowValues) {
  FSessionManager->ExecuteTriggerBody(Trigger, OldRowValues, NewRowValues);
}
std::unique_ptr<TZQBCursor> TZQBLocalDatabaseManager::CreateLocalCursor(
    TZQBVirtualTableManager* Manager, const std::u16string& CursorName, bool ReadOnly,
    bool Exclusive, int32_t ActiveIndex) {
  return FSessionManager->CreateLocalCursor(Manager, CursorName, ReadOnly, Exclusive, ActiveIndex);
}
TZQBTableManager* TZQBLocalDatabaseManager::GetTableManager(TZQBBaseTable* Table) {
  // True has the pool make the manager when the table has none yet, in contrast to
  // SchemaObjectRemoved. The pool keeps ownership, so the caller must not free the result.
  return static_cast<TZQBTableManager*>(FTableManagers->Get(Table, true));
}
bool TZQBLocalDatabaseManager::InTransaction() {
  // The same state flag that Close tests before rolling back and that the transaction checks above
  // use, so they all agree on whether a transaction is running.
  return FDatabase->ObjectState().Contains(osInTransaction);
}
std::unique_ptr<TZQBViewQueryManager> TZQBLocalDatabaseManager::CreateViewQueryManager(
    TZQBViewManager* ViewManager) {
  return FSessionManager->CreateViewQueryManager(ViewManager);
}
// The result belongs to the caller and is not entered in this manager's table pool here, so Close
// does not reach it through that pool.
std::unique_ptr<TZQBTableManager> TZQBLocalDatabaseManager::CreateQueryResultTableManager(
    TZQBBaseTable* Table) {
  return FSessionManager->CreateQueryResultTableManager(Table);
}

// ---- The lock and catalogue files' owner ---------------------------------------------------

bool TZQBLocalDatabaseManager::InMemory() { return FDatabase->InMemory(); }
bool TZQBLocalDatabaseManager::SessionIsolation() { return FDatabase->SessionIsolation(); }
bool TZQBLocalDatabaseManager::EncryptedCatalog() { return FDatabase->EncryptedCatalog(); }
bool TZQBLocalDatabaseManager::SystemObject() { return FDatabase->SystemObject(); }
bool TZQBLocalDatabaseManager::Temporary() { return FDatabase->Temporary(); }
// Passes true, as an exclusive Open does, whereas Close passes false.
void TZQBLocalDatabaseManager::DropCachedManagers() { ClearCachedManagers(true); }
