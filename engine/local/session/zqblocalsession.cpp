// The local session: settings, what the session builds and owns, the order in
// which it opens and closes its files and objects, its database and store
// manager registries and the handlers it installs on its configuration.
#include "engine/local/session/zqblocalsession.h"

#include <cstring>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/session/zqbcachedupdatesmgr.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/services/zqblogmgr.h"
#include "engine/services/zqbstoremgr.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"

namespace {

constexpr int32_t kConfigurationErrorCode = 409;
constexpr int32_t kModuleErrorCode = 202;
constexpr int32_t kStoreErrorCode = 1306;
constexpr std::u16string_view kConfigPathEmpty = u"The configuration path is empty";
constexpr std::u16string_view kModuleErrorText = u"An error occurred with the %s %s (%s)";
constexpr std::u16string_view kStoreErrorText = u"Error with the %s %s (%s)";
constexpr std::u16string_view kRemoteStoreText =
    u"A remote store cannot be the target of a local operation";
constexpr std::u16string_view kOpenDatabaseText = u"OPEN DATABASE %s";
constexpr std::u16string_view kOpenStoreText = u"OPEN STORE %s";

// The default is copied into FManagerFactory when a session is constructed, so setting it later
// affects only sessions constructed afterwards. Null is a valid value: Factory() then falls back
// to ZQBLocalManagerFactory(). The pointer is not owned here, so the factory has to outlive every
// session that copied it.
TZQBLocalManagerFactory* DefaultFactory = nullptr;

// Runs Step; the first exception of several steps is kept for the caller,
// the later ones are dropped, so that every step of a close runs.
template <class TStep>
void RunStep(std::exception_ptr& First, TStep&& Step) {
  try {
    Step();
  } catch (...) {
    // current_exception keeps the exception object alive past this handler, so the caller can
    // rethrow it with its real type once all its steps have run.
    if (!First) First = std::current_exception();
  }
}

// The text of a module callback's request in the configuration's character
// set, as bytes without a terminating zero.
std::string CallbackBytes(const std::u16string& Text, int32_t CharacterSet) {
  if (CharacterSet == CharacterSetAnsi) return TZQBEnvironment::MapStringToAnsi(Text, 0);
  std::string bytes;
  bytes.reserve(Text.size() * 2);
  // Each UTF-16 unit is written low byte first whatever the byte order of the host: u"A" (0x0041)
  // becomes the bytes 41 00. CallbackText reads the same order back.
  for (char16_t c : Text) {
    bytes.push_back(char(c & 0xFF));
    bytes.push_back(char(c >> 8));
  }
  return bytes;
}

// The reverse of CallbackBytes: the size is counted in bytes, not characters, and no terminating
// zero is expected or looked for.
std::u16string CallbackText(uintptr_t Data, int32_t DataSize, int32_t CharacterSet) {
  // A null address or a size of zero or less gives an empty text, so the casts to size_t below
  // never see a negative size.
  if (Data == 0 || DataSize <= 0) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(Data);
  if (CharacterSet == CharacterSetAnsi)
    return TZQBEnvironment::MapStringToUnicode(
        std::string_view(reinterpret_cast<const char*>(bytes), size_t(DataSize)), 0);
  std::u16string text;
  // The bound i + 1 < DataSize drops an odd last byte instead of reading past the buffer: 5 bytes
  // give 2 characters. The bytes are unsigned so that values from 0x80 up are not sign-extended
  // into the other half of the unit.
  for (int32_t i = 0; i + 1 < DataSize; i += 2) text.push_back(char16_t(bytes[i] | bytes[i + 1] << 8));
  return text;
}

}  // namespace

void SetDefaultLocalManagerFactory(TZQBLocalManagerFactory* Factory) { DefaultFactory = Factory; }
TZQBLocalManagerFactory* DefaultLocalManagerFactory() { return DefaultFactory; }

// ---- Settings ----------------------------------------------------------------------

TZQBLocalSessionEngineManagerSettings::TZQBLocalSessionEngineManagerSettings(
    TZQBEngineManager*, TZQBLocalSessionManager* SessionManager)
    : FSessionManager(SessionManager) {}

// Settings without a session manager pass unchecked, since there is no open session they could
// contradict.
void TZQBLocalSessionEngineManagerSettings::CheckNotOpen(const std::u16string& Operation) {
  if (FSessionManager != nullptr && FSessionManager->Opened()) RaiseEngineOpenError(Operation);
}

// Initialize hands the password to the configuration it creates, so a change made while the
// session is open would not reach that configuration. Setting the same value again is accepted
// even then, because the comparison comes before the check.
void TZQBLocalSessionEngineManagerSettings::SetAdministratorPassword(const std::u16string& Value) {
  if (Value == FAdministratorPassword) return;
  CheckNotOpen(u"MODIFY ENGINE");
  FAdministratorPassword = Value;
}

// ---- Creation -------------------------------------------------------------------------

TZQBLocalSessionManager::TZQBLocalSessionManager(TZQBEngineManager* EngineManagerToUse,
                                                 bool AcquireLock, bool CreateConfigInformation)
    : TZQBEngineSessionManager(EngineManagerToUse, AcquireLock),
      FSettings(std::make_unique<TZQBLocalSessionEngineManagerSettings>(EngineManagerToUse, this)),
      FCreateConfigInformation(CreateConfigInformation),
      FManagerFactory(DefaultFactory) {
  // From here on the session reads its own settings object; Initialize takes the configuration's
  // name, path, character set and file extensions from it, not from the engine manager.
  FSettings->Assign(&EngineManagerToUse->Settings());
}

// Close throws when Logout or a closing step fails, and an exception must not leave a destructor,
// so it is swallowed here.
TZQBLocalSessionManager::~TZQBLocalSessionManager() {
  try {
    Close();
  } catch (...) {
  }
  // A failing Logout keeps the session open: nothing may outlive it.
  if (Opened()) {
    // The same teardown as Close but without Logout, which has just failed. CloseConfiguration
    // still has to run before Finalize, because it uses the managers and the configuration that
    // Finalize frees.
    try {
      CloseConfiguration();
    } catch (...) {
    }
    TZQBSessionManager::Close();
    Finalize();
  }
}

TZQBLocalManagerFactory& TZQBLocalSessionManager::Factory() {
  if (FManagerFactory == nullptr) return ZQBLocalManagerFactory();
  return *FManagerFactory;
}

// ---- Initialize and Finalize ---------------------------------------------------------------

void TZQBLocalSessionManager::Initialize() {
  // FInitialized is set only at the end of the block below, so a failed attempt is built again
  // from the start, while a second call after a success changes nothing.
  if (FInitialized) return;
  try {
    CheckConfigPath();
    FCompressionManager = std::make_unique<TZQBCompressionManager>();
    // The evaluator's configuration-object statements work through the session.
    ZQBRegisterSessionDDLHandlers();
    // And its administrative statements.
    ZQBRegisterSessionAdminHandlers();
    ZQBRegisterSessionStatisticsHandlers();
    {
      // The evaluator is built before the guard is taken, so the lock is held only while the
      // pointer changes. Finalize mirrors this by moving it out under the guard and destroying it
      // afterwards.
      auto evaluator = std::make_unique<TZQBLocalExprEvaluator>(FSettings->CharacterSet());
      std::lock_guard<std::mutex> guard(FEvaluatorGuard);
      FEvaluator = std::move(evaluator);
    }
    FContext = std::make_unique<TZQBEvaluatorContext>();
    // SetProgress's answer travels back through Continue, which is how a running evaluation learns
    // that it should stop.
    FContext->OnProgress = [this](int32_t PercentDone, bool& Continue) {
      Continue = SetProgress(PercentDone);
    };
    FContext->OnStatusMessage = [this](const std::u16string& Message, bool UserStatus) {
      StatusMessage(Message, UserStatus);
    };
    FContext->OnLogMessage = [this](const std::u16string& Message) { LogMessage(Message); };
    FParser = std::make_unique<TZQBExprParser>();
    FValidater = std::make_unique<TZQBExprValidater>();
    FBuilder = std::make_unique<TZQBExprBuilder>();

    FConfig = std::make_unique<TZQBConfig>(nullptr, FSettings->AdministratorPassword());
    FConfig->SetName(FSettings->ConfigName());
    FConfig->SetCharacterSet(FSettings->CharacterSet());
    FConfig->SetPath(FSettings->ConfigPath());
    FConfig->SetCacheModuleLibraries(FSettings->CacheModuleLibraries());
    // The configuration gets plain pointers to the parser, validater and builder, which the
    // session keeps owning. Finalize must therefore free FConfig before these three.
    FConfig->SetParser(FParser.get());
    FConfig->SetValidater(FValidater.get());
    FConfig->SetBuilder(FBuilder.get());
    // Removing an object from the configuration must also remove its manager from the session's
    // registries; ObjectRemoved does that for databases and stores and passes schema objects on to
    // the database managers.
    FConfig->OnObjectRemoved = [this](TZQBConfigObject* Object) { ObjectRemoved(Object); };
    // The five catalogue handlers work as brackets: a Begin step leaves the database open, and the
    // matching End or Cancel step closes it.
    FConfig->OnBeginReadCatalog = [this](TZQBDatabaseContainer* D) { BeginReadCatalog(D); };
    FConfig->OnEndReadCatalog = [this](TZQBDatabaseContainer* D) { EndReadCatalog(D); };
    FConfig->OnBeginUpdateCatalog = [this](TZQBDatabaseContainer* D) { BeginUpdateCatalog(D); };
    FConfig->OnCancelUpdateCatalog = [this](TZQBDatabaseContainer* D) { CancelUpdateCatalog(D); };
    FConfig->OnEndUpdateCatalog = [this](TZQBDatabaseContainer* D) { EndUpdateCatalog(D); };
    FConfig->OnModuleLoad = [this](TZQBModule* M) { ModuleLoad(M); };
    FConfig->OnModuleLoadError = [this](TZQBModule* M, const std::exception& E) {
      ModuleLoadError(M, E);
    };
    FConfig->OnModuleCallback = [this](TZQBModule* M, int32_t ID, uintptr_t Data,
                                       int32_t& DataSize) { ModuleCallback(M, ID, Data, DataSize); };
    FConfig->OnModuleUnload = [this](TZQBModule* M) { ModuleUnload(M); };
    FConfig->OnGetCollationName = [this](int32_t ID) { return GetCollationName(ID); };
    FConfig->OnGetInformationCollationName = [this](int32_t ID) {
      return GetInformationCollationName(ID);
    };
    FConfig->OnWarning = [this](TZQBConfigObject*, const std::u16string& Message) {
      LogEvent(lcWarning, ZQBOpenSessionFunctionCode, 0, Message);
    };

    // The file manager belongs to the engine manager, so the session only borrows it and Finalize
    // just clears the pointer. It is fetched before the lock, configuration and log managers are
    // created, as all three are handed it.
    FConfigFileManager = &EngineManager()->GetConfigFileManager(FSettings->ConfigMemory());
    CreateDataTypes();
    CreateCollations();

    FLockManager = CreateLockManager();
    // The lock, configuration and log files share the configuration name and differ by extension:
    // the name "Main" with a lock extension of ".lck" gives "Main.lck".
    FLockManager->SetFileName(FSettings->ConfigName() + FSettings->LockExtension());

    FConfigManager = std::make_unique<TZQBConfigManager>(FConfig.get(), FLockManager.get(),
                                                         FConfigFileManager, this);
    const std::u16string configFile = FSettings->ConfigName() + FSettings->ConfigExtension();
    FConfigManager->SetFileName(configFile);
    // The copy extension is added to the complete file name and does not replace its extension:
    // "Main.cfg" with ".old" gives "Main.cfg.old".
    FConfigManager->SetBackupCopyFileName(configFile + FSettings->CopyExtension());
    FConfigManager->Initialize();
    // This handler and the next are installed after the manager's own Initialize, which therefore
    // runs without them.
    FConfigManager->OnSaveConfigObject = [this](TZQBConfigObject* O) { SaveConfigObject(O); };
    FConfigManager->ConfigObjectChanged = [this](TZQBConfigObject*) {
      // Changes made before anyone has logged in, such as those while the session opens, do not
      // touch the Configuration tables, whose rows are built for a particular user.
      if (GetLoggedIn()) ConfigurationTablesChanged();
    };

    FLog = std::make_unique<TZQBLog>();
    FLog->SetConfig(FConfig.get());
    FLogManager = std::make_unique<TZQBLocalLogManager>(FLog.get(), FLockManager.get(),
                                                        FConfigFileManager, this);
    FLogManager->SetFileName(FSettings->ConfigName() + FSettings->LogExtension());
    FLogManager->SetMaximumFileSize(FSettings->MaximumLogFileSize());
    FLogManager->LogEventsChanged = [this](TZQBLog*) {
      // A log change concerns one table only, so the others keep their loaded rows, unlike after a
      // change to a configuration object.
      if (GetLoggedIn()) ConfigurationTableChanged(u"LogEvents");
    };

    FEvent = std::make_unique<TZQBLogEvent>(FLogManager.get());
    // The names chosen by statements of an earlier opening are forgotten, so a session that is
    // closed and opened again starts with no chosen stores, migrator or information collation.
    FBackupsStore.clear();
    FFilesStore.clear();
    FUpdatesStore.clear();
    FMigrator.clear();
    FInformationCollation.clear();
    FInformationCollationID = 0;
    FInitialized = true;
  } catch (...) {
    // Finalize copes with a half-built session: resetting an empty pointer does nothing, so it can
    // run whichever step above threw.
    Finalize();
    throw;
  }
}

void TZQBLocalSessionManager::Finalize() {
  // Objects go before the ones they hold pointers to: the event before the log manager, the log
  // and configuration managers before the lock manager, and all of them before FConfig. Changing
  // the order would leave a destructor with a dangling pointer.
  FreeCachedUpdatesManager();
  FEvent.reset();
  FLogManager.reset();
  FLog.reset();
  FConfigManager.reset();
  FLockManager.reset();
  // Users of the stack belong to the configuration.
  FCurrentUser = nullptr;
  FNumCurrentUsers = 0;
  // Libraries released by this reset call ModuleUnload when FLockManager is already null, which is
  // why that handler tests the pointer. The parser, validater and builder must still exist at this
  // point.
  FConfig.reset();
  FBuilder.reset();
  FValidater.reset();
  FParser.reset();
  FCompressionManager.reset();
  FContext.reset();
  std::unique_ptr<TZQBLocalExprEvaluator> evaluator;
  {
    // Only the pointer is moved under the guard; the evaluator itself is destroyed after the lock
    // is released, so its destructor cannot hold up or deadlock a thread waiting for the guard.
    std::lock_guard<std::mutex> guard(FEvaluatorGuard);
    evaluator = std::move(FEvaluator);
  }
  evaluator.reset();
  FConfigFileManager = nullptr;
  FInitialized = false;
}

// ---- Open and Close -------------------------------------------------------------------------

void TZQBLocalSessionManager::CheckConfigPath() {
  // A configuration held in memory has no file and so needs no path.
  if (!FSettings->ConfigMemory() && FSettings->ConfigPath().empty())
    RaiseConfigurationError(std::u16string(kConfigPathEmpty));
}

void TZQBLocalSessionManager::RaiseConfigurationError(const std::u16string& Message) {
  throw EZQBException(kConfigurationErrorCode, Message);
}

std::unique_ptr<TZQBConfigLockManager> TZQBLocalSessionManager::CreateLockManager() {
  return std::make_unique<TZQBConfigLockManager>(FConfig.get(), FConfigFileManager, this);
}

void TZQBLocalSessionManager::Open(const std::u16string& SessionProcessName,
                                   const std::u16string& SessionName,
                                   const std::u16string& SessionDescription) {
  // An open session ignores a further Open, including any different names or description passed
  // with it.
  if (Opened()) return;
  Initialize();
  TZQBEngineSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  try {
    OpenConfiguration();
  } catch (...) {
    // Cleaning up after a partly opened configuration may throw as well. The inner try drops that
    // second exception so that the caller receives the one that made the opening fail.
    try {
      CloseConfiguration();
    } catch (...) {
    }
    TZQBEngineSessionManager::Close();
    Finalize();
    throw;
  }
}

void TZQBLocalSessionManager::Close() {
  if (!Opened()) return;
  // Logout runs outside RunStep on purpose: when it throws, nothing has been closed yet and the
  // session stays open and usable.
  Logout();
  std::exception_ptr failure;
  // From here on the close is carried through. A failure is kept until the base class has closed
  // and Finalize has freed everything, and is thrown only then.
  RunStep(failure, [this] { CloseConfiguration(); });
  TZQBEngineSessionManager::Close();
  Finalize();
  if (failure) std::rethrow_exception(failure);
}

void TZQBLocalSessionManager::OpenConfiguration() {
  // The lock manager opens first because the configuration and log managers were built on it;
  // CloseConfiguration closes it last for the same reason.
  FLockManager->Open();
  FConfigManager->Open();
  FLogManager->Open();
  TZQBDatabaseContainer* configDatabase = FConfig->ConfigDatabase();
  configDatabase->SetPath(IncludeTrailingBackslash(ProcessName()) +
                          IncludeTrailingBackslash(IntToString(Handle())) +
                          IncludeTrailingBackslash(Name()) + configDatabase->Name());
  FConfig->TemporaryStore()->SetPath(FSettings->TempTablesPath());
  OpenConfigDatabase();
  // The information tables are created in the Configuration database, which therefore has to be
  // open already.
  CreateConfigurationInformationTables();
  OpenTemporaryStore();
}

// Each step runs in RunStep, so a failing one cannot leave later files open or locks held; the
// first failure is thrown at the end. The method also serves an Open that failed halfway, so
// managers and pointers may be missing.
void TZQBLocalSessionManager::CloseConfiguration() {
  std::exception_ptr failure;
  RunStep(failure, [this] { CloseCachedUpdatesManager(); });
  // Prepared managers and cursors are let go before the databases they work on are closed.
  RunStep(failure, [this] { ResetDatabaseManagers(); });
  RunStep(failure, [this] { CloseDatabaseManagers(); });
  RunStep(failure, [this] { CloseStoreManagers(); });
  RunStep(failure, [this] { CloseTemporaryStore(); });
  RunStep(failure, [this] { CloseConfigDatabase(); });
  // The drop needs the Configuration database closed but its manager still alive, so it sits
  // between the closing steps and FreeDatabaseManagers.
  RunStep(failure, [this] { DropConfigDatabase(); });
  RunStep(failure, [this] { FreeDatabaseManagers(); });
  RunStep(failure, [this] { FreeStoreManagers(); });
  FConfigDatabaseManager = nullptr;
  FTemporaryStoreManager = nullptr;
  if (FConfig) {
    // Modules are unloaded while the lock manager is still open, so that ModuleUnload can release
    // their shared locks. After the lock manager has closed, the handler would skip the unlocking.
    RunStep(failure, [this] { FConfig->TextFilters()->CloseModules(); });
    RunStep(failure, [this] { FConfig->WordGenerators()->CloseModules(); });
    RunStep(failure, [this] { FConfig->UnloadAllModules(); });
  }
  // Only a memory configuration isolated to this session is dropped, as no other session uses it.
  // With either setting off, the configuration may be shared or lie on disk, and it is merely
  // closed.
  const bool isolated = FSettings->ConfigMemory() && FSettings->ConfigMemorySessionIsolation();
  if (FConfigManager)
    RunStep(failure, [&] { isolated ? FConfigManager->Drop() : FConfigManager->Close(); });
  if (FLogManager)
    RunStep(failure, [&] { isolated ? FLogManager->Drop() : FLogManager->Close(); });
  if (FLockManager)
    RunStep(failure, [&] { isolated ? FLockManager->Drop() : FLockManager->Close(); });
  if (failure) std::rethrow_exception(failure);
}

void TZQBLocalSessionManager::RaiseModuleError(TZQBConfigObject* Module,
                                               const std::u16string& Message) {
  // The three arguments fill the placeholders in order. Type name "Migrator", name "csv" and
  // message "not found" give "An error occurred with the Migrator csv (not found)".
  throw EZQBException(kModuleErrorCode, FormatMessageText(kModuleErrorText, {Module->GetTypeName(),
                                                                             Module->GetName(),
                                                                             Message}));
}

// ---- Database and store managers ---------------------------------------------------------------

TZQBDatabaseManager* TZQBLocalSessionManager::GetDatabaseManager(TZQBDatabaseContainer* Container) {
  // Handle 0 means that the container has no manager yet. A handle that the registry does not know
  // is treated the same way, and the new manager's handle replaces it.
  if (Container->ManagerHandle() != 0) {
    if (auto* found = DatabaseManagers().FindObject(Container->ManagerHandle()))
      return static_cast<TZQBDatabaseManager*>(found);
  }
  TZQBFileManager& files = EngineManager()->GetFileManagerForDatabase(*Container);
  // The last argument is false for the configuration's cache database alone and true for every
  // other database.
  std::unique_ptr<TZQBDatabaseManager> manager(Factory().CreateDatabaseManager(
      Container, files, *this, Container != FConfig->CacheDatabase()));
  // The unique_ptr frees the manager if registering it throws. Once it is registered, the registry
  // keeps it until RemoveDatabaseManager or FreeDatabaseManagers, so callers must not delete the
  // pointer they receive.
  DatabaseManagers().AddObject(manager.get(), false);
  Container->SetManagerHandle(manager->Handle());
  return manager.release();
}

TZQBStoreManager* TZQBLocalSessionManager::GetStoreManager(TZQBStore* Store) {
  if (Store->ManagerHandle() != 0) {
    if (auto* found = StoreManagers().FindObject(Store->ManagerHandle()))
      return static_cast<TZQBStoreManager*>(found);
  }
  // Creation goes through CreateStoreManager; lookup, registration and ownership follow the same
  // rules as in GetDatabaseManager.
  std::unique_ptr<TZQBStoreManager> manager(CreateStoreManager(Store));
  StoreManagers().AddObject(manager.get(), false);
  Store->SetManagerHandle(manager->Handle());
  return manager.release();
}

TZQBStoreManager* TZQBLocalSessionManager::CreateStoreManager(TZQBStore* Store) {
  return Factory().CreateStoreManager(Store, EngineManager()->GetFileManagerForStore(Store), *this);
}

void TZQBLocalSessionManager::RemoveDatabaseManager(TZQBDatabaseContainer* Container) {
  if (Container->ManagerHandle() == 0) return;
  if (auto* found = DatabaseManagers().FindObject(Container->ManagerHandle())) {
    DatabaseManagers().RemoveObject(found, false);
    // FConfigDatabaseManager is a second pointer to a registered manager. It is cleared before the
    // delete so that the later close and drop steps find null and do nothing.
    if (found == FConfigDatabaseManager) FConfigDatabaseManager = nullptr;
    delete found;
  }
  // The handle is cleared even when no manager was found, so a stale number cannot match a manager
  // registered later.
  Container->SetManagerHandle(0);
}

void TZQBLocalSessionManager::RemoveStoreManager(TZQBStore* Store) {
  if (Store->ManagerHandle() == 0) return;
  if (auto* found = StoreManagers().FindObject(Store->ManagerHandle())) {
    StoreManagers().RemoveObject(found, false);
    if (found == FTemporaryStoreManager) FTemporaryStoreManager = nullptr;
    delete found;
  }
  // The handle may be given to another store's manager from now on.
  Store->SetManagerHandle(0);
}

void TZQBLocalSessionManager::ResetDatabaseManagers() {
  if (DatabaseManagers().NumObjects() == 0) return;
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  // NextObject continues from the handle it is given, so starting at 0 visits the whole registry.
  while (DatabaseManagers().NextObject(handle, object))
    Factory().ResetPreparedManagers(*static_cast<TZQBDatabaseManager*>(object));
  // The second pass starts over at 0. Cursors are reset only after the prepared managers of all
  // databases are done, not database by database.
  handle = 0;
  while (DatabaseManagers().NextObject(handle, object))
    Factory().ResetCursors(*static_cast<TZQBDatabaseManager*>(object));
}

void TZQBLocalSessionManager::CloseDatabaseManagers() {
  std::exception_ptr failure;
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  // One database that fails to close does not keep the others open; the first failure is thrown
  // after the last manager has been visited.
  while (DatabaseManagers().NextObject(handle, object))
    RunStep(failure, [&] { static_cast<TZQBDatabaseManager*>(object)->Close(true); });
  if (failure) std::rethrow_exception(failure);
}

void TZQBLocalSessionManager::CloseStoreManagers() {
  std::exception_ptr failure;
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  while (StoreManagers().NextObject(handle, object))
    RunStep(failure, [&] { static_cast<TZQBStoreManager*>(object)->Close(true); });
  if (failure) std::rethrow_exception(failure);
}

void TZQBLocalSessionManager::FreeDatabaseManagers() {
  // The pointer is cleared first because the Configuration database's manager is one of the
  // objects freed on the next line.
  FConfigDatabaseManager = nullptr;
  DatabaseManagers().FreeObjects();
}

void TZQBLocalSessionManager::FreeStoreManagers() {
  FTemporaryStoreManager = nullptr;
  StoreManagers().FreeObjects();
}

void TZQBLocalSessionManager::OpenConfigDatabase() {
  // The pointer is stored before Open, so if Open throws, CloseConfiguration can still reach the
  // manager.
  FConfigDatabaseManager = GetDatabaseManager(FConfig->ConfigDatabase());
  FConfigDatabaseManager->Open(ltShared);
}

void TZQBLocalSessionManager::CloseConfigDatabase() {
  if (FConfigDatabaseManager != nullptr) FConfigDatabaseManager->Close(true);
}

void TZQBLocalSessionManager::DropConfigDatabase() {
  if (FConfigDatabaseManager == nullptr) return;
  // The flag and the changed user hold only for the duration of the drop; both the normal and the
  // failing path put them back.
  FDroppingConfigDatabase = true;
  PushCurrentUser();
  // Close has already logged the user out by now, so the drop runs as the system user.
  // PushCurrentUser saved the previous user for PopCurrentUser.
  FCurrentUser = FConfig->SystemUser();
  try {
    Factory().DropDatabase(*FConfigDatabaseManager, false);
  } catch (...) {
    PopCurrentUser();
    FDroppingConfigDatabase = false;
    throw;
  }
  PopCurrentUser();
  FDroppingConfigDatabase = false;
}

void TZQBLocalSessionManager::OpenTemporaryStore() {
  FTemporaryStoreManager = GetStoreManager(FConfig->TemporaryStore());
  FTemporaryStoreManager->Open(ltShared);
}

void TZQBLocalSessionManager::CloseTemporaryStore() {
  if (FTemporaryStoreManager != nullptr) FTemporaryStoreManager->Close(true);
}

TZQBDatabaseManager* TZQBLocalSessionManager::OpenDatabase(const std::u16string& DatabaseName,
                                                           TZQBLockType DatabaseLockType) {
  // Engine exceptions from the login check, the lookup or the open are logged here once and passed
  // on. Exceptions of other types go through without a log entry.
  try {
    const std::u16string text = FormatMessageText(kOpenDatabaseText, {DatabaseName});
    CheckLoggedIn(text);
    // The read bracket covers both lookup and open, so the container found by name is still the
    // one being opened. The inner try makes sure that EndRead runs exactly once on either path.
    FConfigManager->BeginRead();
    TZQBDatabaseManager* manager = nullptr;
    try {
      auto* container = static_cast<TZQBDatabaseContainer*>(
          FConfig->Databases()->FindByName(DatabaseName, FCurrentUser, true));
      manager = GetDatabaseManager(container);
      manager->Open(DatabaseLockType);
    } catch (...) {
      FConfigManager->EndRead();
      throw;
    }
    FConfigManager->EndRead();
    return manager;
  } catch (const EZQBBaseException& E) {
    LogException(E, ZQBOpenDatabaseFunctionCode);
    throw;
  }
}

void TZQBLocalSessionManager::CloseDatabase(TZQBDatabaseManager*& DatabaseManagerToClose) {
  TZQBDatabaseManager* manager = DatabaseManagerToClose;
  // The caller's pointer is cleared before Close, so it is null even if Close throws.
  DatabaseManagerToClose = nullptr;
  if (manager != nullptr) manager->Close(false);
}

TZQBStoreManager* TZQBLocalSessionManager::OpenStore(const std::u16string& StoreName,
                                                     TZQBLockType StoreLockType, bool LocalOnly) {
  TZQBStore* store = nullptr;
  return OpenStoreObject(StoreName, StoreLockType, LocalOnly, store);
}

TZQBStoreManager* TZQBLocalSessionManager::OpenStoreObject(const std::u16string& StoreName,
                                                           TZQBLockType StoreLockType,
                                                           bool LocalOnly, TZQBStore*& Store) {
  try {
    CheckLoggedIn(FormatMessageText(kOpenStoreText, {StoreName}));
    FConfigManager->BeginRead();
    TZQBStoreManager* manager = nullptr;
    try {
      // Store is filled in as soon as the lookup succeeds, so a caller may find it set although a
      // later step threw.
      Store = static_cast<TZQBStore*>(FConfig->Stores()->FindByName(StoreName, FCurrentUser, true));
      // The remote check comes before GetStoreManager, so a refused store gets no manager and is
      // not opened.
      if (LocalOnly && Store->StoreType() == ZQBStoreTypeRemote) RaiseRemoteStoreError(Store);
      manager = GetStoreManager(Store);
      manager->Open(StoreLockType);
    } catch (...) {
      FConfigManager->EndRead();
      throw;
    }
    FConfigManager->EndRead();
    return manager;
  } catch (const EZQBBaseException& E) {
    LogException(E, ZQBOpenStoreFunctionCode);
    throw;
  }
}

void TZQBLocalSessionManager::CloseStore(TZQBStoreManager*& StoreManagerToClose) {
  if (StoreManagerToClose == nullptr) return;
  // Unlike in CloseDatabase, the caller's pointer is cleared only after Close has succeeded.
  StoreManagerToClose->Close(false);
  StoreManagerToClose = nullptr;
}

void TZQBLocalSessionManager::RaiseStoreObjectError(TZQBStore* Store, const std::u16string& Message) {
  throw EZQBException(kStoreErrorCode, FormatMessageText(kStoreErrorText, {Store->GetTypeName(),
                                                                           Store->GetName(),
                                                                           Message}));
}

void TZQBLocalSessionManager::RaiseRemoteStoreError(TZQBStore* Store) {
  RaiseStoreObjectError(Store, std::u16string(kRemoteStoreText));
  // An override that returns still fails the operation.
  TZQBLocalSessionManager::RaiseStoreObjectError(Store, std::u16string(kRemoteStoreText));
}

// ---- Environment --------------------------------------------------------------------------------

int32_t TZQBLocalSessionManager::GetCharacterSet() { return FSettings->CharacterSet(); }

uint32_t TZQBLocalSessionManager::GetTickCount() { return TZQBEnvironment::GetTickCount(); }

uint32_t TZQBLocalSessionManager::CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) {
  return TZQBEnvironment::CalcElapsedTime(BeginTicks, EndTicks);
}

bool TZQBLocalSessionManager::IsUserSession() { return true; }

// False tells the caller that there is no server session state; the argument is left as it was.
bool TZQBLocalSessionManager::ServerSessionState(TServerSessionState&) const { return false; }

// ---- Configuration handlers ----------------------------------------------------------------------

void TZQBLocalSessionManager::ObjectRemoved(TZQBConfigObject* ConfigObject) {
  if (auto* database = dynamic_cast<TZQBDatabaseContainer*>(ConfigObject))
    RemoveDatabaseManager(database);
  else if (auto* store = dynamic_cast<TZQBStore*>(ConfigObject))
    RemoveStoreManager(store);
  else if (auto* object = dynamic_cast<TZQBPrivilegedSchemaObject*>(ConfigObject)) {
    // A table, view or routine a catalogue reload dropped: the database
    // whose catalogue held it lets its manager go.
    int32_t handle = 0;
    TZQBHandleObject* found = nullptr;
    // The object is offered to every registered manager, as the session does not work out here
    // which database held it.
    while (DatabaseManagers().NextObject(handle, found))
      static_cast<TZQBDatabaseManager*>(found)->SchemaObjectRemoved(object);
  }
}

// A catalogue bracket's first step opens the database for it (closed again
// when the step fails); its last step closes it, also when the step fails.
void TZQBLocalSessionManager::OpenForCatalog(TZQBDatabaseContainer* Database, TCatalogStep Step) {
  TZQBDatabaseManager* manager = GetDatabaseManager(Database);
  // After a successful step this open is left standing on purpose; the Close(false) in
  // CloseAfterCatalog balances it.
  manager->Open(ltShared);
  try {
    (Factory().*Step)(*manager);
  } catch (...) {
    manager->Close(false);
    throw;
  }
}

void TZQBLocalSessionManager::CloseAfterCatalog(TZQBDatabaseContainer* Database, TCatalogStep Step) {
  // The container's handle leads back to the manager that OpenForCatalog opened, so the close
  // meets the right open.
  TZQBDatabaseManager* manager = GetDatabaseManager(Database);
  try {
    (Factory().*Step)(*manager);
  } catch (...) {
    manager->Close(false);
    throw;
  }
  manager->Close(false);
}

void TZQBLocalSessionManager::BeginReadCatalog(TZQBDatabaseContainer* Database) {
  OpenForCatalog(Database, &TZQBLocalManagerFactory::BeginReadCatalog);
}

void TZQBLocalSessionManager::EndReadCatalog(TZQBDatabaseContainer* Database) {
  CloseAfterCatalog(Database, &TZQBLocalManagerFactory::EndReadCatalog);
}

// Exactly one of CancelUpdateCatalog and EndUpdateCatalog has to follow, because each of them
// closes the database once.
void TZQBLocalSessionManager::BeginUpdateCatalog(TZQBDatabaseContainer* Database) {
  OpenForCatalog(Database, &TZQBLocalManagerFactory::BeginUpdateCatalog);
}

void TZQBLocalSessionManager::CancelUpdateCatalog(TZQBDatabaseContainer* Database) {
  CloseAfterCatalog(Database, &TZQBLocalManagerFactory::CancelUpdateCatalog);
}

void TZQBLocalSessionManager::EndUpdateCatalog(TZQBDatabaseContainer* Database) {
  CloseAfterCatalog(Database, &TZQBLocalManagerFactory::EndUpdateCatalog);
}

// A module's shared lock lives in the lock file while the session has it
// open; libraries released as the configuration goes (Finalize) have none.
void TZQBLocalSessionManager::ModuleLoad(TZQBModule* Module) {
  // A module locked exclusively takes no shared lock here. ModuleUnload and ModuleLoadError apply
  // the same test, so each unlock matches a lock taken; a change to one condition has to be made
  // in all three.
  if (FLockManager && FLockManager->Opened() && !Module->LockState().Contains(lsExclusiveLocked))
    FLockManager->LockObject(Module, ltShared, -1);
}

void TZQBLocalSessionManager::ModuleLoadError(TZQBModule* Module,
                                              const std::exception& LoadException) {
  // Gives back the shared lock that ModuleLoad took, since a library that failed to load is not
  // kept in use.
  if (FLockManager && FLockManager->Opened() && !Module->LockState().Contains(lsExclusiveLocked))
    FLockManager->UnlockObject(Module, ltShared);
  LogException(LoadException, ZQBOpenSessionFunctionCode);
}

void TZQBLocalSessionManager::ModuleUnload(TZQBModule* Module) {
  if (FLockManager && FLockManager->Opened() && !Module->LockState().Contains(lsExclusiveLocked))
    FLockManager->UnlockObject(Module, ltShared);
}

void TZQBLocalSessionManager::SaveConfigObject(TZQBConfigObject*) {
  // Each save stamps the configuration with the engine's current catalogue version, whichever
  // object is being saved.
  FConfig->SetVersion(EngineManager()->CatalogVersion());
}

void TZQBLocalSessionManager::ModuleCallback(TZQBModule*, int32_t ID, uintptr_t Data,
                                             int32_t& DataSize) {
  const int32_t characterSet = FConfig ? FConfig->CharacterSet() : FSettings->CharacterSet();
  switch (ID) {
    case 1:
    case 2: {
      // The paths are asked for in two calls: one with Data 0 to learn the size, one with a buffer
      // to receive the bytes. The path C:\db takes 5 bytes in ANSI and 10 in Unicode, without a
      // terminating zero. A buffer that is too small receives nothing, not a cut-off path, and
      // DataSize stays unchanged.
      const std::string bytes = CallbackBytes(
          ID == 1 ? FSettings->ConfigPath() : FSettings->TempTablesPath(), characterSet);
      if (Data == 0)
        DataSize = int32_t(bytes.size());
      else if (DataSize >= int32_t(bytes.size()))
        std::memcpy(reinterpret_cast<void*>(Data), bytes.data(), bytes.size());
      break;
    }
    case 3:
      // Here Data is the percentage itself, not an address. The answer goes back in DataSize: 1 to
      // continue, 0 to stop.
      DataSize = SetProgress(int32_t(intptr_t(Data))) ? 1 : 0;
      break;
    case 4:
      StatusMessage(CallbackText(Data, DataSize, characterSet), true);
      break;
    case 5:
      LogMessage(CallbackText(Data, DataSize, characterSet));
      break;
    default:
      // An unknown request is ignored and leaves DataSize as the module passed it.
      break;
  }
}
