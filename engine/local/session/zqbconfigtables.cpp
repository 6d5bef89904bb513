// The Configuration database's tables: their creation with the session's
// configuration, the refill rule's session side, and the row builders (see
// zqbconfigtables.h).
#include "engine/local/session/zqbconfigtables.h"

#include <exception>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbconfigsystables.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbjobs.h"
#include "engine/catalog/zqblockable.h"
#include "engine/catalog/zqbmigrators.h"
#include "engine/catalog/zqbmodules.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/catalog/zqbstores.h"
#include "engine/catalog/zqbtextfilters.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbloggedstmts.h"
#include "engine/services/zqblogmgr.h"
#include "engine/services/zqbstoremgr.h"
#include "engine/values/zqbparams.h"
#include "engine/values/zqbvalue.h"

namespace {

// Compared with the table's name in BringConfigTableSourceUpToDate to tell the one table fed by
// the log from those fed by the configuration. It has to match the name the LogEvents table is
// created under, or its reads would check the configuration instead.
constexpr char16_t kLogEventsTable[] = u"LogEvents";
// Goes into the Password and EncryptionPassword columns of Stores in place of a password that is
// set, so a reader can tell set from unset without getting the value.
constexpr char16_t kPasswordShown[] = u"<Password>";
// The longest wait for another session's lock while its statistics are read.
constexpr uint32_t kSessionVisitTimeout = 30000;

// Gives each table class a plain function that creates it, so the list below can hold classes as
// values. CreateConfigTable calls such a function just to ask the object for its table name.
template <class T>
std::unique_ptr<TZQBConfigObjects> Make() {
  return std::make_unique<T>(nullptr);
}

// Clears a flag at the end of a scope.
class TFlagScope {
 public:
  explicit TFlagScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
  // Clears to false and does not restore an earlier value, so two scopes on the same flag must not
  // nest: the inner one would clear it while the outer one still runs. PopulateConfigTable tests
  // its flag first for that reason.
  ~TFlagScope() { FFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

// Ties each table's class to its two load flags and to the row builder that fills it.
// CreateConfigurationInformationTables walks the list in this order, so a new table needs an entry
// here as well as a builder. The list is built once, on the first call, and lives until the
// program ends.
const std::vector<TZQBConfigurationTableKind>& ZQBConfigurationTables() {
  using R = TZQBConfigurationRows;
  // The entries with both flags set take their rows from engine, session or store state rather
  // than from the configuration's own lists. Jobs is the one entry whose flags differ: its
  // definitions come from the configuration, while Enabled is asked of the engine for each job.
  static const std::vector<TZQBConfigurationTableKind> kinds = {
      {Make<TZQBDataTypes>, false, false, &R::DataTypes},
      {Make<TZQBCollations>, false, false, &R::Collations},
      {Make<TZQBModules>, false, false, &R::Modules},
      {Make<TZQBTextFilters>, false, false, &R::TextFilters},
      {Make<TZQBWordGenerators>, false, false, &R::WordGenerators},
      {Make<TZQBMigrators>, false, false, &R::Migrators},
      {Make<TZQBMigratorParams>, false, false, &R::MigratorParams},
      {Make<TZQBMigratorTables>, false, false, &R::MigratorTables},
      {Make<TZQBMigratorViews>, false, false, &R::MigratorViews},
      {Make<TZQBMigratorFunctions>, false, false, &R::MigratorFunctions},
      {Make<TZQBMigratorProcedures>, false, false, &R::MigratorProcedures},
      {Make<TZQBFileIOStatistics>, true, true, &R::FileIOStatistics},
      {Make<TZQBSessionStatistics>, true, true, &R::SessionStatistics},
      {Make<TZQBLogEvents>, false, false, &R::LogEvents},
      {Make<TZQBStatementsLogged>, true, true, &R::LoggedStatements},
      {Make<TZQBBackups>, true, true, &R::Backups},
      {Make<TZQBServerSessions>, true, true, &R::ServerSessions},
      {Make<TZQBServerSessionLocks>, true, true, &R::ServerSessionLocks},
      {Make<TZQBServerStatistics>, true, true, &R::ServerSessionStatistics},
      {Make<TZQBUpdates>, true, true, &R::Updates},
      {Make<TZQBUsers>, false, false, &R::Users},
      {Make<TZQBRoles>, false, false, &R::Roles},
      {Make<TZQBUserRoles>, false, false, &R::UserRoles},
      {Make<TZQBDatabaseContainers>, false, false, &R::Databases},
      {Make<TZQBDatabasePrivileges>, false, false, &R::DatabasePrivileges},
      {Make<TZQBJobs>, true, false, &R::Jobs},
      {Make<TZQBStores>, false, false, &R::Stores},
      {Make<TZQBStoreFiles>, true, true, &R::Files},
      {Make<TZQBStorePrivileges>, false, false, &R::StorePrivileges},
  };
  return kinds;
}

// ---- The session's side -------------------------------------------------------------------

void TZQBLocalSessionManager::CreateConfigurationInformationTables() {
  // Tables are only declared here, with no rows. Each one stores a load method that runs later,
  // when PopulateConfigTable refills the table. With the flag unset the session simply has no
  // Configuration tables.
  if (!FCreateConfigInformation) return;
  // Only the local database manager keeps tables (a stand-in has none).
  auto* database = dynamic_cast<TZQBLocalDatabaseManager*>(FConfigDatabaseManager);
  // This test also covers CreateConfigTable, which casts the same pointer with static_cast and
  // does not check it again.
  if (database == nullptr) return;
  TZQBDatabaseContainer* container = FConfig->ConfigDatabase();
  // While this flag is set PopulateConfigTable returns at once, so a table touched during its own
  // creation does not start a fill.
  TFlagScope creating(FCreatingConfigDatabase);
  // The push comes before the switch to the system user, so that the pop brings back the user who
  // was current on entry. Both the normal path and the outer handler pop exactly once.
  PushCurrentUser();
  try {
    SetCurrentUser(FConfig->SystemUser());
    // The container accepts changes just for the length of the loop. The inner handler sets it
    // back to read-only before the error goes on, and so does the normal path.
    container->SetReadOnly(false);
    try {
      for (const TZQBConfigurationTableKind& kind : ZQBConfigurationTables()) {
        // The load method outlives this loop, so it keeps its own copy of the member pointer. It
        // also keeps the session's address, which means the session must live as long as the
        // tables do. FConfigTableManager is looked up when the method runs, not now, and is set
        // only while PopulateConfigTable is filling a table.
        const auto build = kind.Build;
        CreateConfigTable(
            kind.Class,
            [this, build] {
              TZQBConfigurationRows rows(*this, *FConfigTableManager);
              (rows.*build)();
            },
            kind.AlwaysLoadTable, kind.NonCatalogTableLoad);
      }
    } catch (...) {
      container->SetReadOnly(true);
      throw;
    }
    container->SetReadOnly(true);
  } catch (...) {
    PopCurrentUser();
    throw;
  }
  PopCurrentUser();
}

void TZQBLocalSessionManager::CreateConfigTable(TZQBConfigObjectsClass TableLoadClass,
                                                TZQBLoadTableMethod LoadMethod,
                                                bool AlwaysLoadTable, bool NonCatalogTableLoad) {
  auto& database = static_cast<TZQBLocalDatabaseManager&>(*FConfigDatabaseManager);
  TZQBCatalogManager& catalogManager = *database.CatalogManager();
  TZQBCatalog& catalog = *database.Catalog();
  // Each table gets a catalogue update of its own, so a failure cancels the update of the table
  // being added and not those already ended by earlier calls.
  catalogManager.BeginUpdate();
  TZQBBaseTable* table = nullptr;
  // Records who owns the new table. Until Add returns it belongs to this method and is deleted on
  // failure; afterwards the schema's list holds it, and deleting it here would leave the list with
  // a dangling pointer.
  bool added = false;
  try {
    TZQBBaseTables* tables = catalog.DefaultSchema()->Tables();
    // The object made here lives until the end of this statement. The name is copied out of it and
    // then serves as both the visible and the internal name.
    const std::u16string name = TableLoadClass()->GetTableName();
    table = static_cast<TZQBBaseTable*>(tables->CreateObject());
    table->SetDynamicCreation(true);
    table->SetSystemObject(true);
    table->SetReadOnly(true);
    table->SetName(name);
    table->SetInternalName(name);
    table->SetLockSlot(catalog.GetNewVirtualTableLockSlot());
    // Moving the method and, on the next line, the class leaves both parameters empty, so neither
    // may be used after this point. The class was already needed above for the name.
    table->SetTableLoadMethod(std::move(LoadMethod));
    table->SetTableLoadClass(std::move(TableLoadClass));
    table->SetAlwaysLoadTable(AlwaysLoadTable);
    table->SetNonCatalogTableLoad(NonCatalogTableLoad);
    tables->Add(table);
    added = true;
    catalogManager.EndUpdate();
  } catch (...) {
    // A failure in EndUpdate arrives here with the flag set, and then the table is left to the
    // list and to CancelUpdate.
    if (!added) delete table;
    // An error from cancelling is dropped so that the rethrow below passes on the first failure,
    // the one that explains what went wrong.
    try {
      catalogManager.CancelUpdate();
    } catch (...) {
    }
    throw;
  }
}

void TZQBLocalSessionManager::PopulateConfigTable(TZQBTableManager* TableManager) {
  // Returns without filling while the tables are being created or while another fill is running. A
  // row builder that reaches a Configuration table therefore cannot start a second fill, which
  // would overwrite FConfigTableManager under the first.
  if (FCreatingConfigDatabase || FPopulatingConfigDatabase) return;
  TZQBBaseTable* table = TableManager->Table();
  TFlagScope populating(FPopulatingConfigDatabase);
  // Recorded before the switch to the system user, so the name stored with the table is that of
  // the reader the rows are built for.
  table->SetTableLoadUserName(GetEffectiveUserName());
  PushCurrentUser();
  // The error is held back rather than rethrown from the handler, so the clean-up below is written
  // once and runs on both paths: the table manager is cleared, the table kept open and the user
  // popped before the error goes on.
  std::exception_ptr failure;
  try {
    SetCurrentUser(FConfig->SystemUser());
    // The stored load method dereferences this pointer to build its TZQBConfigurationRows, so it
    // has to be set before the refill starts.
    FConfigTableManager = TableManager;
    ZQBRefillSystemTable(TableManager);
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared after success and failure alike, so no pointer to this table manager stays behind. A
  // load method called outside this function would find null here.
  FConfigTableManager = nullptr;
  // A Configuration table stays open once filled.
  TableManager->SetKeepOpen(true);
  PopCurrentUser();
  if (failure) std::rethrow_exception(failure);
}

void TZQBLocalSessionManager::BringConfigTableSourceUpToDate(TZQBBaseTable* Table) {
  // A file that changed fires LogEventsChanged or ConfigObjectChanged.
  if (EqualsIgnoreCase(Table->Name(), kLogEventsTable)) {
    // Nothing is read between the two calls. The pair is there for the check of the source that
    // comes with starting a read, so removing it as idle code would let a changed file go
    // unnoticed.
    FLogManager->BeginRead();
    FLogManager->EndRead();
  } else {
    FConfigManager->BeginRead();
    FConfigManager->EndRead();
  }
}

TZQBBaseTable* TZQBLocalSessionManager::FindConfigTable(const std::u16string& TableName) {
  // Gives null when the session has no local Configuration database, when the catalogue or schema
  // is missing, or when no table has that name. The caller takes null as nothing to do, so a
  // change may be reported before the tables exist.
  auto* database = dynamic_cast<TZQBLocalDatabaseManager*>(FConfigDatabaseManager);
  if (database == nullptr || database->Catalog() == nullptr) return nullptr;
  TZQBSchema* schema = database->Catalog()->DefaultSchema();
  if (schema == nullptr) return nullptr;
  return static_cast<TZQBBaseTable*>(schema->Tables()->FindByName(TableName, false));
}

void TZQBLocalSessionManager::ConfigurationTableChanged(const std::u16string& TableName) {
  // Only the loaded mark is cleared: the rows are neither removed nor refilled here. An unknown
  // name is ignored.
  if (TZQBBaseTable* table = FindConfigTable(TableName)) table->SetTableLoaded(false);
}

void TZQBLocalSessionManager::ConfigurationTablesChanged() {
  auto* database = dynamic_cast<TZQBLocalDatabaseManager*>(FConfigDatabaseManager);
  if (database == nullptr || database->Catalog() == nullptr) return;
  TZQBSchema* schema = database->Catalog()->DefaultSchema();
  if (schema == nullptr) return;
  TZQBBaseTables* tables = schema->Tables();
  // Covers the whole default schema whatever each table's source is, so LogEvents loses its loaded
  // mark too.
  for (int32_t i = 0; i < tables->Count(); ++i) tables->GetTable(i)->SetTableLoaded(false);
}

// ---- Rows -----------------------------------------------------------------------------------

TZQBConfigurationRows::TZQBConfigurationRows(TZQBLocalSessionManager& Session,
                                             TZQBTableManager& Table)
    : TZQBSystemTableRows(Table),
      FSession(Session),
      FUser(Session.GetSavedUser()),
      FAdministrator(Session.IsAdministrator(FUser)) {}

std::u16string TZQBConfigurationRows::CollationName(int32_t Collation) {
  return FSession.GetCollationName(Collation);
}

void TZQBConfigurationRows::SetCurrency(const char16_t* Name, int64_t Value) {
  // The integer goes to the column as it comes, with no scaling here. Values such as HitRatio,
  // Version and CatalogVersion must already be in the currency form that the column's value
  // expects.
  Column(Name)->SetAsCurrency(Value);
}
void TZQBConfigurationRows::SetLargeInt(const char16_t* Name, int64_t Value) {
  Column(Name)->SetAsLargeInt(Value);
}
void TZQBConfigurationRows::SetTimeStamp(const char16_t* Name, int64_t Value) {
  Column(Name)->SetAsTimeStamp(Value);
}

void TZQBConfigurationRows::SetSQL(TZQBConfigObject* Object, bool Restricted) {
  // Restricted applies to the creating statement alone. Databases and Stores pass true for a
  // reader who is no administrator; the other callers pass false.
  SetTextIfAny(u"CreateSQL", Object->GetCreateSQL(true, false, Restricted));
  SetTextIfAny(u"DropSQL", Object->GetDropSQL(true, false));
}

// ---- Catalogue tables -----------------------------------------------------------------------

void TZQBConfigurationRows::DataTypes() {
  // Like Collations below, this makes no test of the reader, so the same rows come out for
  // everyone. Here as in the other builders a row opens with Begin and is stored by Insert, and a
  // column not set in between stays NULL.
  TZQBDataTypes* types = FSession.Config()->DataTypes();
  for (int32_t i = 0; i < types->Count(); ++i) {
    TZQBDataType* type = types->GetDataType(i);
    Begin();
    SetText(u"Name", type->Name());
    SetTextIfAny(u"Description", type->Description());
    SetInteger(u"BinarySize", type->BinarySize());
    Insert();
  }
}

void TZQBConfigurationRows::Collations() {
  TZQBCollations* collations = FSession.Config()->Collations();
  for (int32_t i = 0; i < collations->Count(); ++i) {
    TZQBCollation* collation = collations->GetCollation(i);
    Begin();
    SetText(u"Name", collation->Name());
    SetTextIfAny(u"Description", collation->Description());
    Insert();
  }
}

void TZQBConfigurationRows::Modules() {
  TZQBModules* modules = FSession.Config()->Modules();
  for (int32_t i = 0; i < modules->Count(); ++i) {
    TZQBModule* module = modules->GetModule(i);
    // The row keeps what could be read: a library that fails to load (its
    // load error is logged by the configuration's handler) leaves its
    // columns NULL.
    TZQBModuleRow row;
    // Name and description are put in first because a throw from GetModuleRow happens before the
    // assignment, which leaves these two values in the row. On success the whole row is replaced,
    // these two included.
    row.Name = module->Name();
    row.Description = module->Description();
    try {
      row = module->GetModuleRow(FAdministrator);
    } catch (...) {
    }
    Begin();
    SetText(u"Name", row.Name);
    SetTextIfAny(u"Description", row.Description);
    // The file's location is shown to administrators alone; the other columns do not depend on
    // this test, though GetModuleRow is also told who is reading.
    if (FAdministrator) SetTextIfAny(u"FilePath", row.FilePath);
    SetTextIfAny(u"FileVersion", row.FileVersion);
    SetTextIfAny(u"FileDescription", row.FileDescription);
    SetTextIfAny(u"Type", row.Type);
    SetTextIfAny(u"CharacterSet", row.CharacterSet);
    SetTextIfAny(u"CreateSQL", row.CreateSQL);
    SetTextIfAny(u"DropSQL", row.DropSQL);
    Insert();
  }
}

void TZQBConfigurationRows::ModuleObjectRow(TZQBConfigObject* Object,
                                            const std::u16string& ModuleName) {
  // Writes the columns that text filters, word generators and migrators share. The caller calls
  // Begin and Insert, so it can add columns of its own to the same row, as TextFilters does with
  // Type.
  SetText(u"Name", Object->Name());
  SetTextIfAny(u"Description", Object->Description());
  SetTextIfAny(u"ModuleName", ModuleName);
  SetSQL(Object, false);
}

void TZQBConfigurationRows::TextFilters() {
  TZQBTextFilters* filters = FSession.Config()->TextFilters();
  for (int32_t i = 0; i < filters->Count(); ++i) {
    auto* filter = static_cast<TZQBTextFilter*>(filters->Object(i));
    Begin();
    SetText(u"Type", filter->FilterType());
    ModuleObjectRow(filter, filter->ModuleName());
    Insert();
  }
}

void TZQBConfigurationRows::WordGenerators() {
  TZQBConfig* config = FSession.Config();
  TZQBWordGenerators* generators = config->WordGenerators();
  for (int32_t i = 0; i < generators->Count(); ++i) {
    auto* generator = static_cast<TZQBWordGenerator*>(generators->Object(i));
    Begin();
    // The built-in generator has no module.
    ModuleObjectRow(generator, generator == config->DefaultWordGenerator()
                                   ? std::u16string()
                                   : generator->ModuleName());
    Insert();
  }
}

void TZQBConfigurationRows::Migrators() {
  TZQBMigrators* migrators = FSession.Config()->Migrators();
  for (int32_t i = 0; i < migrators->Count(); ++i) {
    auto* migrator = static_cast<TZQBMigrator*>(migrators->Object(i));
    Begin();
    ModuleObjectRow(migrator, migrator->ModuleName());
    Insert();
  }
}

// ---- Migrator tables --------------------------------------------------------------------------

namespace {

// The chosen migrator with its module open for the scope (nullptr: none).
class TChosenMigrator {
 public:
  explicit TChosenMigrator(TZQBLocalSessionManager& Session) {
    // With no migrator chosen the object stays empty and tests false, and the migrator tables come
    // out without rows instead of raising an error.
    if (Session.Migrator().empty()) return;
    FMigrator = static_cast<TZQBMigrator*>(
        Session.Config()->Migrators()->FindByName(Session.Migrator(), true));
    // If opening fails the constructor has not finished, so the destructor does not run and
    // CloseModule is not called for a module that was not opened.
    FMigrator->OpenModule();
  }
  ~TChosenMigrator() {
    if (FMigrator == nullptr) return;
    // A destructor must not let an exception out: during the unwinding of another error, and by
    // default at any time, that ends the program.
    try {
      FMigrator->CloseModule();
    } catch (...) {
    }
  }
  TChosenMigrator(const TChosenMigrator&) = delete;
  TChosenMigrator& operator=(const TChosenMigrator&) = delete;
  // Null when no migrator is chosen, so callers test the object with the bool conversion before
  // using the arrow.
  TZQBMigrator* operator->() const { return FMigrator; }
  explicit operator bool() const { return FMigrator != nullptr; }

 private:
  TZQBMigrator* FMigrator = nullptr;
};

const char16_t* ParamModeName(int32_t ParamType) {
  // Values outside 1 to 3 do not fail: 2 gives Out, while 0 or 4 gives Unknown.
  switch (ParamType) {
    case 1:
      return u"In";
    case 2:
      return u"Out";
    case 3:
      return u"InOut";
    default:
      return u"Unknown";
  }
}

}  // namespace

void TZQBConfigurationRows::MigratorParams() {
  TChosenMigrator migrator(FSession);
  if (!migrator) return;
  // Has to run before ParamValues is read, so that the list walked below holds the parameters
  // asked from the opened module.
  migrator->GetParams();
  TZQBParamValues& params = migrator->ParamValues();
  for (int32_t i = 0; i < params.Count(); ++i) {
    TZQBParamValue* param = params.Params(i);
    Begin();
    SetText(u"Name", param->Name());
    SetText(u"Mode", ParamModeName(param->ParamType()));
    SetSize(param->DataType(), param->SubType(), param->DefinedLength(), param->Scale(),
            param->Collation());
    // A parameter without a default leaves the column NULL. SetText is used rather than
    // SetTextIfAny, so an empty default is still handed on as a value.
    if (!param->Null()) SetText(u"DefaultValue", param->AsString());
    Insert();
  }
}

void TZQBConfigurationRows::MigratorNameRows(int32_t Kind) {
  // Declared before the list of names, so it is destroyed after it: the module stays open until
  // the rows are written and the names are gone.
  TChosenMigrator migrator(FSession);
  if (!migrator) return;
  TZQBStringsList names;
  // Kind 0 lists tables, 1 views and 2 functions. Any other value falls to procedures, for which
  // MigratorProcedures passes 3.
  switch (Kind) {
    case 0:
      migrator->GetTableNames(names);
      break;
    case 1:
      migrator->GetViewNames(names);
      break;
    case 2:
      migrator->GetFunctionNames(names);
      break;
    default:
      migrator->GetProcedureNames(names);
      break;
  }
  for (int32_t i = 0; i < names.Count(); ++i) {
    Begin();
    SetText(u"Name", names.Strings()[size_t(i)]);
    Insert();
  }
}

void TZQBConfigurationRows::MigratorTables() { MigratorNameRows(0); }
void TZQBConfigurationRows::MigratorViews() { MigratorNameRows(1); }
void TZQBConfigurationRows::MigratorFunctions() { MigratorNameRows(2); }
void TZQBConfigurationRows::MigratorProcedures() { MigratorNameRows(3); }

// ---- State tables -----------------------------------------------------------------------------

void TZQBConfigurationRows::FileIOStatistics() {
  // A reader who is no administrator gets an empty table, not an error. The session, log,
  // statement, lock and job builders below follow the same rule.
  if (!FAdministrator) return;
  TZQBIOStatisticsArray files;
  // The figures are gathered into a local array first, and the rows are then written from that
  // array.
  FSession.EngineManager()->GetAllBufferedFileIOStatistics(files);
  for (const TZQBIOStatistics& file : files) {
    Begin();
    SetText(u"FileName", file.FileName);
    SetInteger(u"BlockSize", file.BlockSize);
    SetLargeInt(u"MaxSize", file.MaxSize);
    SetLargeInt(u"Hits", file.Hits);
    SetLargeInt(u"Misses", file.Misses);
    SetCurrency(u"HitRatio", file.HitRatio);
    SetLargeInt(u"Reads", file.Reads);
    SetLargeInt(u"BytesRead", file.BytesRead);
    SetCurrency(u"AvgRead", file.AvgRead);
    SetLargeInt(u"Writes", file.Writes);
    SetLargeInt(u"BytesWritten", file.BytesWritten);
    SetCurrency(u"AvgWrite", file.AvgWrite);
    SetLargeInt(u"TotalAllocated", file.TotalAllocated);
    SetLargeInt(u"TotalDirty", file.TotalDirty);
    SetLargeInt(u"TotalFlushes", file.TotalFlushes);
    Insert();
  }
}

void TZQBConfigurationRows::ForEachSession(bool ServerSessions,
                                           const std::function<void(TZQBLocalSessionManager&)>& Visit) {
  TZQBEngineManager& engine = *FSession.EngineManager();
  // The loop must be closed by EndSessionManagerLoop however it ends, so the outer handler does it
  // for a failure in NextSessionManager as well as for one in a visit.
  engine.BeginSessionManagerLoop();
  try {
    int32_t handle = 0;
    TZQBEngineSessionManager* other = nullptr;
    // Each session is held only for its own visit, never two at once.
    while (
        engine.NextSessionManager(handle, other, FSession.Handle(), true, kSessionVisitTimeout)) {
      try {
        if (auto* session = dynamic_cast<TZQBLocalSessionManager*>(other)) {
          TZQBLocalSessionManager::TServerSessionState state;
          // The state itself is dropped here; what counts is the returned flag, which must equal
          // the kind asked for. With ServerSessions false, a session that returns true is passed
          // over. One that is skipped, or is no local session, still reaches the unlock below.
          if (session->ServerSessionState(state) == ServerSessions) Visit(*session);
        }
      } catch (...) {
        // The reading session's own manager is left out of the unlocking, here and on the normal
        // path. Any other must be released before the error goes on, or it would stay locked after
        // the loop.
        if (other != &FSession) engine.UnlockSessionManager(other);
        throw;
      }
      if (other != &FSession) engine.UnlockSessionManager(other);
    }
  } catch (...) {
    engine.EndSessionManagerLoop();
    throw;
  }
  engine.EndSessionManagerLoop();
}

void TZQBConfigurationRows::StatisticsRows(bool ServerSessions) {
  ForEachSession(ServerSessions, [this](TZQBLocalSessionManager& session) {
    // Loads the figures into the visited session, where they are read by index and then freed on
    // both paths. All of it has to happen inside the visit, while that session is held.
    session.GetStatistics();
    try {
      for (int32_t i = 0; i < session.NumStatistics(); ++i) {
        const TZQBStatistics& s = session.Statistics(i);
        Begin();
        SetInteger(u"SessionID", session.Handle());
        SetTextIfAny(u"SessionName", session.Name());
        SetText(u"DatabaseName", s.FDatabaseName);
        SetText(u"TableName", s.FTableName);
        SetText(u"BufferMgr", s.FBufferManagerName);
        SetInteger(u"MaxBufferSize", s.FMaxBufferSize);
        SetInteger(u"CurrentBufferSize", s.FCurrentBufferSize);
        SetLargeInt(u"Hits", s.FHits);
        SetLargeInt(u"Misses", s.FMisses);
        SetCurrency(u"HitRatio", s.FHitRatio);
        SetLargeInt(u"Reads", s.FReads);
        SetLargeInt(u"BytesRead", s.FBytesRead);
        SetLargeInt(u"Writes", s.FWrites);
        SetLargeInt(u"BytesWritten", s.FBytesWritten);
        Insert();
      }
    } catch (...) {
      session.FreeStatistics();
      throw;
    }
    session.FreeStatistics();
  });
}

void TZQBConfigurationRows::SessionStatistics() {
  // The counterpart of ServerSessionStatistics: this table has rows in a local engine and is empty
  // in a database server, the other one the reverse. Both use the same columns through
  // StatisticsRows.
  if (!FAdministrator || FSession.InDatabaseServer()) return;
  StatisticsRows(false);
}

void TZQBConfigurationRows::LogEvents() {
  if (!FAdministrator) return;
  TZQBLogManager& log = *FSession.LogManager();
  // One event object is reused for the whole walk, with First and Next filling it again each time,
  // so its values must reach the row before the next step.
  TZQBLogEvent event(&log);
  log.BeginRead();
  try {
    // With an empty log First returns false and the body does not run. The read stays open from
    // before First until the last row is in.
    for (bool more = log.First(event); more; more = log.Next(event)) {
      Begin();
      SetText(u"Category", event.CategoryName());
      SetText(u"Function", event.FunctionName());
      // Warnings and information carry no error code.
      if (event.Category == lcError && event.ErrorCode != 0)
        SetInteger(u"ErrorCode", event.ErrorCode);
      SetTextIfAny(u"Description", event.Description);
      SetTimeStamp(u"LogTimeStamp", event.DateTime);
      SetCurrency(u"Version", event.Version);
      SetInteger(u"Build", event.Build);
      SetTextIfAny(u"ProductType", event.ProductType);
      SetTextIfAny(u"User", event.UserName);
      SetTextIfAny(u"Process", event.ProcessName);
      SetInteger(u"ThreadID", event.ThreadID);
      SetInteger(u"SessionID", event.SessionID);
      SetTextIfAny(u"SessionName", event.SessionName);
      SetTextIfAny(u"SessionDescription", event.SessionDescription);
      SetTextIfAny(u"IPAddress", event.Address);
      SetBoolean(u"Encrypted", event.Encrypted);
      Insert();
    }
  } catch (...) {
    log.EndRead();
    throw;
  }
  log.EndRead();
}

void TZQBConfigurationRows::LoggedStatements() {
  if (!FAdministrator) return;
  TZQBLoggedStatements& statements = FSession.EngineManager()->LoggedStatements();
  statements.BeginRead();
  try {
    for (int32_t i = 0; i < statements.Count(); ++i) {
      // This is a reference into the shared list, so the read begun above may not end before the
      // row has been inserted.
      const TZQBLoggedStatement& s = statements.Statements(i);
      Begin();
      SetTimeStamp(u"ExecutedOn", s.DateTime());
      SetTextIfAny(u"User", s.UserName());
      SetTextIfAny(u"Process", s.ProcessName());
      SetInteger(u"SessionID", s.SessionID());
      SetTextIfAny(u"SessionName", s.SessionName());
      SetTextIfAny(u"SessionDescription", s.SessionDescription());
      SetTextIfAny(u"DatabaseName", s.DatabaseName());
      // Kept with its PASSWORD operands masked (TZQBLoggedStatements::Add).
      SetText(u"SQL", s.SQL());
      // Divides the stored time by 1000 as a floating-point number, keeping the fraction: 1500
      // becomes 1.5.
      Column(u"ExecutionTime")->SetAsDouble(double(s.ExecutionTime()) / 1000.0);
      SetInteger(u"RowsAffected", s.RowsAffected());
      Insert();
    }
  } catch (...) {
    statements.EndRead();
    throw;
  }
  statements.EndRead();
}

// The database server's tables: a local engine has no server sessions, so
// they stay empty there.
void TZQBConfigurationRows::ServerSessions() {
  if (!FAdministrator || !FSession.InDatabaseServer()) return;
  ForEachSession(true, [this](TZQBLocalSessionManager& session) {
    TZQBLocalSessionManager::TServerSessionState state;
    // Asked again because ForEachSession uses the state only to choose sessions and does not hand
    // it to the visitor. The returned flag can be ignored here, since the session was already
    // chosen by it.
    session.ServerSessionState(state);
    Begin();
    SetInteger(u"ID", session.Handle());
    SetTextIfAny(u"Name", session.Name());
    SetTextIfAny(u"Description", session.Description());
    SetTimeStamp(u"Created", state.Created);
    SetTimeStamp(u"LastConnected", state.LastConnected);
    SetBoolean(u"Connected", state.Connected);
    SetBoolean(u"Encrypted", state.Encrypted);
    SetTextIfAny(u"IPAddress", state.Address);
    // The reading session runs as System while it fills the table: it shows
    // the user it reads for.
    SetTextIfAny(u"User", &session == &FSession
                              ? (FUser != nullptr ? FUser->Name() : std::u16string())
                              : session.CurrentUserName());
    SetTextIfAny(u"Process", session.ProcessName());
    Insert();
  });
}

void TZQBConfigurationRows::ServerSessionLocks() {
  if (!FAdministrator || !FSession.InDatabaseServer()) return;
  ForEachSession(true, [this](TZQBLocalSessionManager& session) {
    // Same pattern as the statistics: the locks are loaded into the visited session, read by
    // index, and freed on both paths before the session is released.
    session.GetLocks();
    try {
      for (int32_t i = 0; i < session.NumLocks(); ++i) {
        const TZQBLock& lock = session.Locks(i);
        Begin();
        SetInteger(u"SessionID", session.Handle());
        SetTextIfAny(u"SessionName", session.Name());
        SetTextIfAny(u"DatabaseName", lock.FDatabaseName);
        SetTextIfAny(u"ObjectName", lock.FObjectName);
        SetTextIfAny(u"ObjectType", lock.FObjectType);
        SetTextIfAny(u"LockType", ZQBLockTypeText(lock.FLockType));
        // For the other lock types Number stays NULL, so that a number with no meaning for them
        // does not show.
        if (lock.FLockType == 6) SetInteger(u"Number", lock.FNumber);
        Insert();
      }
    } catch (...) {
      session.FreeLocks();
      throw;
    }
    session.FreeLocks();
  });
}

void TZQBConfigurationRows::ServerSessionStatistics() {
  if (!FAdministrator || !FSession.InDatabaseServer()) return;
  StatisticsRows(true);
}

// ---- Store tables -----------------------------------------------------------------------------

void TZQBConfigurationRows::StoreFileRows(const std::u16string& StoreName,
                                          const std::u16string& Mask, int32_t Kind) {
  // With no store chosen the table is empty, and no store is opened.
  if (StoreName.empty()) return;
  const std::u16string extension = Kind == 0   ? FSession.Settings().BackupExtension()
                                   : Kind == 1 ? FSession.Settings().UpdateExtension()
                                               : std::u16string();
  // Stands outside the try block on purpose of order: if opening fails there is no store to close,
  // and the handler below must not run.
  TZQBStoreManager* store = FSession.OpenStore(StoreName, ltShared, false);
  try {
    // The refresh has to come before the list is read, as it decides through the mask which files
    // the list holds.
    store->RefreshFiles(Mask);
    TZQBStoreFilesList& files = store->FilesList();
    for (int32_t i = 0; i < files.NumStoreFiles(); ++i) {
      const TZQBStoreFile& file = files.StoreFiles(i);
      Begin();
      // Plain files get a short row with ModifiedOn, which backups and updates do not set. The
      // continue keeps them from the columns that describe a backup or an update.
      if (Kind == 2) {
        SetText(u"Name", file.Name());
        SetTimeStamp(u"CreatedOn", file.CreatedOn());
        SetTimeStamp(u"ModifiedOn", file.ModifiedOn());
        SetLargeInt(u"Size", file.Size());
        Insert();
        continue;
      }
      std::u16string name = file.Name();
      // Strips the extension whatever its case: with the extension .xyz, Sales.XYZ has 9
      // characters and is cut to 5, giving Sales. The length test comes before substr because the
      // unsigned subtraction would wrap round for a name shorter than the extension.
      if (!extension.empty() && name.size() >= extension.size() &&
          EqualsIgnoreCase(name.substr(name.size() - extension.size()), extension))
        name.resize(name.size() - extension.size());
      SetText(u"Name", name);
      SetTextIfAny(u"Description", file.Description());
      SetTextIfAny(u"DatabaseName", file.DatabaseName());
      SetTextIfAny(u"DatabasePath", file.DatabasePath());
      SetTimeStamp(u"CreatedOn", file.CreatedOn());
      SetTextIfAny(u"CreatedBy", file.CreatedBy());
      SetInteger(u"CompressionLevel", file.CompressionLevel());
      SetLargeInt(u"Size", file.Size());
      // These two columns are set for backups alone; an update row goes straight on to the tables.
      if (Kind == 0) {
        SetBoolean(u"IncludesCatalog", file.IncludesCatalog());
        SetCurrency(u"CatalogVersion", file.CatalogVersion());
      }
      SetInteger(u"NumTables", file.NumTables());
      std::u16string tables;
      for (int32_t t = 0; t < file.NumTables(); ++t) {
        // The separator goes before each name but the first, so A, B and C give three lines with
        // no line break at the end. A file without tables gives an empty text.
        if (t > 0) tables += u"\r\n";
        tables += file.Tables(t);
      }
      SetTextIfAny(u"Tables", tables);
      Insert();
    }
  } catch (...) {
    // A failure to close is dropped here so that the first error reaches the caller. On the normal
    // path below there is no earlier error, and a failure to close does go on.
    try {
      FSession.CloseStore(store);
    } catch (...) {
    }
    throw;
  }
  FSession.CloseStore(store);
}

void TZQBConfigurationRows::Backups() {
  // The mask and the extension stripped from the names come from the same setting, so Backups
  // shows bare backup names. Updates does the same with its own extension.
  StoreFileRows(FSession.BackupsStore(), u"*" + FSession.Settings().BackupExtension(), 0);
}

void TZQBConfigurationRows::Updates() {
  StoreFileRows(FSession.UpdatesStore(), u"*" + FSession.Settings().UpdateExtension(), 1);
}

void TZQBConfigurationRows::Files() { StoreFileRows(FSession.FilesStore(), u"*.*", 2); }

// ---- Users and roles ----------------------------------------------------------------------------

std::vector<TZQBUser*> TZQBConfigurationRows::VisibleUsers() {
  // Administrators get all users, anyone else just their own entry. Users and UserRoles both start
  // from this list, so a user hidden in one has no grants shown in the other.
  std::vector<TZQBUser*> result;
  TZQBUsers* users = FSession.Config()->Users();
  for (int32_t i = 0; i < users->Count(); ++i) {
    auto* user = static_cast<TZQBUser*>(users->Object(i));
    if (FAdministrator || user == FUser) result.push_back(user);
  }
  return result;
}

void TZQBConfigurationRows::Users() {
  for (TZQBUser* user : VisibleUsers()) {
    Begin();
    SetText(u"Name", user->Name());
    // Password stays NULL: only a salted hash is kept, and it is no text to
    // show whatever ShowPasswords says.
    if (user->PasswordChanged() != 0) SetTimeStamp(u"PasswordLastChanged", user->PasswordChanged());
    SetTextIfAny(u"Description", user->Description());
    SetTextIfAny(u"Attributes", user->Attributes());
    SetSQL(user, false);
    Insert();
  }
}

void TZQBConfigurationRows::Roles() {
  TZQBRoles* roles = FSession.Config()->Roles();
  for (int32_t i = 0; i < roles->Count(); ++i) {
    auto* role = static_cast<TZQBRole*>(roles->Object(i));
    // A reader who is no administrator sees the roles granted to them, and with no user at all
    // none. The null test has to stand before the call on FUser.
    if (!FAdministrator && (FUser == nullptr || !FUser->HasBeenGrantedRole(role))) continue;
    Begin();
    SetText(u"Name", role->Name());
    SetTextIfAny(u"Description", role->Description());
    SetTextIfAny(u"Attributes", role->Attributes());
    SetSQL(role, false);
    Insert();
  }
}

void TZQBConfigurationRows::UserRoles() {
  for (TZQBUser* user : VisibleUsers()) {
    TZQBUserRoles* granted = user->UserRoles();
    for (int32_t i = 0; i < granted->Count(); ++i) {
      auto* grant = static_cast<TZQBUserRole*>(granted->Object(i));
      Begin();
      SetText(u"Name", grant->GetRole()->Name());
      // The grantee is the user of the outer loop, while the role's name comes from the grant
      // itself. A user with three roles therefore gives three rows with the same GrantedTo.
      SetText(u"GrantedTo", user->Name());
      SetTextIfAny(u"GrantedBy", grant->GrantedByName());
      SetSQL(grant, false);
      Insert();
    }
  }
}

// ---- Databases and stores
// -------------------------------------------------------------------------

void TZQBConfigurationRows::PrivilegeRows(TZQBPrivilegedConfigObject* Object) {
  // The base class name is needed: this method hides the base method of the same name, and without
  // the qualifier the five arguments would not match.
  TZQBSystemTableRows::PrivilegeRows(Object->Name(), Object->Privileges(), FUser, FAdministrator,
                                     true);
}

std::vector<TZQBPrivilegedConfigObject*> TZQBConfigurationRows::VisibleDatabases() {
  // Shared by Databases and DatabasePrivileges, so a database left out of the first has no
  // privilege rows in the second. The elements are all database containers, which is what lets
  // Databases cast them back.
  std::vector<TZQBPrivilegedConfigObject*> result;
  TZQBConfig* config = FSession.Config();
  TZQBDatabaseContainers* databases = config->Databases();
  for (int32_t i = 0; i < databases->Count(); ++i) {
    auto* database = static_cast<TZQBDatabaseContainer*>(databases->Object(i));
    // The session's own system databases are never listed.
    if (database == config->ConfigDatabase() || database == config->CacheDatabase() ||
        EqualsIgnoreCase(database->Name(), u"Configuration") ||
        EqualsIgnoreCase(database->Name(), u"__Cursor__Cache"))
      continue;
    if (!FAdministrator && (FUser == nullptr || !database->ObjectVisible(FUser))) continue;
    result.push_back(database);
  }
  return result;
}

void TZQBConfigurationRows::Databases() {
  const bool catalogInfo = FSession.Settings().ShowCatalogInfo();
  for (TZQBPrivilegedConfigObject* object : VisibleDatabases()) {
    auto* database = static_cast<TZQBDatabaseContainer*>(object);
    Begin();
    SetText(u"Name", database->Name());
    SetTextIfAny(u"Description", database->Description());
    SetTextIfAny(u"Attributes", database->Attributes());
    // The path is shown to administrators only, and not for a system object even to them.
    if (FAdministrator && !database->SystemObject()) SetTextIfAny(u"Path", database->Path());
    SetBoolean(u"InMemory", database->InMemory());
    SetBoolean(u"EncryptedCatalog", database->EncryptedCatalog());
    SetTextIfAny(u"DefaultCollation", FSession.GetCollationName(database->DefaultCollation()));
    if (catalogInfo) {
      // Only the catalogue columns need the database's manager; one made
      // here for them goes again after the row.
      const bool existed = database->ManagerHandle() != 0;
      // May create the manager, so whether one existed had to be noted before this call. It is
      // removed after the row only if it was absent before and is not open now: one that was
      // already there, or that has been opened, stays.
      TZQBDatabaseManager* manager = FSession.GetDatabaseManager(database);
      try {
        // A catalogue that cannot be read (version 0) has no character set
        // to show either.
        auto* local = dynamic_cast<TZQBLocalDatabaseManager*>(manager);
        // A manager that is not a local one counts as version 0. The test below then also guards
        // the use of the local pointer, which is null in that case.
        const int64_t version = local != nullptr ? local->CatalogVersion() : 0;
        if (version != 0) {
          SetText(u"CatalogCharacterSet",
                  local->CatalogCharacterSet() == CharacterSetAnsi ? u"ANSI" : u"Unicode");
          SetCurrency(u"CatalogVersion", version);
        }
      } catch (...) {
        // The same removal as on the normal path, so an unreadable catalogue does not leave behind
        // a manager made just for this row.
        if (!existed && !manager->Opened()) FSession.RemoveDatabaseManager(database);
        throw;
      }
      if (!existed && !manager->Opened()) FSession.RemoveDatabaseManager(database);
    }
    SetSQL(database, !FAdministrator);
    Insert();
  }
}

void TZQBConfigurationRows::DatabasePrivileges() {
  for (TZQBPrivilegedConfigObject* database : VisibleDatabases()) PrivilegeRows(database);
}

std::vector<TZQBPrivilegedConfigObject*> TZQBConfigurationRows::VisibleStores(
    bool WithTemporaryStore) {
  // Stores asks without the temporary store and StorePrivileges with it, so that store can have
  // privilege rows although it has no row in Stores. The visibility test for readers applies in
  // both cases.
  std::vector<TZQBPrivilegedConfigObject*> result;
  TZQBConfig* config = FSession.Config();
  TZQBStores* stores = config->Stores();
  for (int32_t i = 0; i < stores->Count(); ++i) {
    auto* store = static_cast<TZQBStore*>(stores->Object(i));
    if (!WithTemporaryStore &&
        (store == config->TemporaryStore() || EqualsIgnoreCase(store->Name(), u"__Temp_Files")))
      continue;
    if (!FAdministrator && (FUser == nullptr || !store->ObjectVisible(FUser))) continue;
    result.push_back(store);
  }
  return result;
}

void TZQBConfigurationRows::Stores() {
  const bool showPasswords = FSession.Settings().ShowPasswords();
  for (TZQBPrivilegedConfigObject* object : VisibleStores(false)) {
    auto* store = static_cast<TZQBStore*>(object);
    Begin();
    SetText(u"Name", store->Name());
    SetTextIfAny(u"Description", store->Description());
    SetTextIfAny(u"Attributes", store->Attributes());
    // A store of neither type leaves Type and all columns of this block NULL, but still gets its
    // row with the name and the SQL.
    if (store->StoreType() == ZQBStoreTypeLocal) {
      SetText(u"Type", u"Local");
      if (FAdministrator && !store->SystemObject()) SetTextIfAny(u"Path", store->Path());
    } else if (store->StoreType() == ZQBStoreTypeRemote) {
      SetText(u"Type", u"Remote");
      // Anyone else sees that the store is remote and nothing about where it is or how it is
      // reached.
      if (FAdministrator) {
        SetTextIfAny(u"Address", store->Address());
        SetTextIfAny(u"Host", store->HostName());
        SetInteger(u"Port", store->Port());
        SetTextIfAny(u"Service", store->Service());
        SetTextIfAny(u"UserName", store->UserName());
        // A password never leaves in clear: ShowPasswords only tells that
        // one is set.
        if (showPasswords && !store->Password().empty()) SetText(u"Password", kPasswordShown);
        SetTextIfAny(u"RemoteStore", store->RemoteStore());
        // The built-in signature is a key of every build: never shown.
        if (store->Signature() != DefaultEngineSignature())
          SetTextIfAny(u"Signature", store->Signature());
        SetBoolean(u"Encrypted", store->Encrypted());
        if (showPasswords && !store->EncryptionPassword().empty())
          SetText(u"EncryptionPassword", kPasswordShown);
        SetInteger(u"Compression", store->Compression());
        SetInteger(u"Timeout", store->Timeout());
        SetBoolean(u"Ping", store->Ping());
        SetInteger(u"PingInterval", store->PingInterval());
      }
    }
    // Readers who are no administrators get the restricted form of the creating statement, in line
    // with the connection columns kept from them above.
    SetSQL(store, !FAdministrator);
    Insert();
  }
}

void TZQBConfigurationRows::StorePrivileges() {
  for (TZQBPrivilegedConfigObject* store : VisibleStores(true)) PrivilegeRows(store);
}

// ---- Jobs --------------------------------------------------------------------------------------

void TZQBConfigurationRows::Jobs() {
  if (!FAdministrator) return;
  TZQBEngineManager& engine = *FSession.EngineManager();
  TZQBJobs* jobs = FSession.Config()->Jobs();
  for (int32_t i = 0; i < jobs->Count(); ++i) {
    auto* job = static_cast<TZQBJob*>(jobs->Object(i));
    Begin();
    SetText(u"Name", job->Name());
    SetTextIfAny(u"Description", job->Description());
    SetTextIfAny(u"Attributes", job->Attributes());
    SetCurrency(u"Version", job->UserVersion());
    SetTextIfAny(u"Category", job->RunCategory());
    SetTextIfAny(u"UserName", job->RunUserName());
    Column(u"StartDate")->SetAsDate(job->StartDate());
    Column(u"EndDate")->SetAsDate(job->EndDate());
    SetText(u"Type", GetJobRunTypeName(job->RunType()));
    // Each run type fills just the schedule columns it uses, and the rest stay NULL. Type 4, for
    // example, sets Interval alone, type 5 sets Interval and Days, and type 1 only Days.
    switch (job->RunType()) {
      case 1:
      case 2:
      case 6:
        SetText(u"Days", job->DayNames());
        break;
      case 3:
        // Exactly one of the two columns is set: DayOfMonth by name when it is not 0, otherwise
        // DayNumber as a plain number. Months goes with either.
        if (job->DayOfMonth() != 0)
          SetText(u"DayOfMonth", job->DayOfMonthName());
        else
          SetInteger(u"DayNumber", job->DayNumber());
        SetText(u"Months", job->MonthNames());
        break;
      case 4:
        SetInteger(u"Interval", job->Interval());
        break;
      case 5:
      case 7:
      case 8:
        SetInteger(u"Interval", job->Interval());
        SetText(u"Days", job->DayNames());
        break;
      default:
        break;
    }
    Column(u"StartTime")->SetAsTime(job->StartTime());
    Column(u"EndTime")->SetAsTime(job->EndTime());
    SetText(u"Definition", job->Definition()->Expression());
    if (job->LastRun() != 0) SetTimeStamp(u"LastRun", job->LastRun());
    // Whether a job is enabled is asked of the engine by the job's name, not taken from the job
    // object. NextRun is worked out for enabled jobs only, and a result of 0 leaves it NULL.
    const bool enabled = engine.JobEnabled(job->Name());
    if (enabled) {
      const int64_t next = job->GetNextRun();
      if (next != 0) SetTimeStamp(u"NextRun", next);
    }
    SetBoolean(u"Enabled", enabled);
    SetSQL(job, false);
    Insert();
  }
}
