// The session's lock and buffer-statistics listings, the reset of its
// statistics, the engine's statement logging switches, the freeing of the
// prepared-statement and procedure caches of its databases, and the three
// session-administration operations of a server that a local session
// answers itself.
//
// The listings walk the session's database managers in registry order (the
// Configuration database's aside) and, for the per-table parts, each
// database's open table managers in registry order, skipping temporary
// tables and those of the Information schema. FLocks and FStatistics grow
// by ZQBListingGrowth entries and never shrink; the records are the
// session's. A listing is built by GetLocks / GetStatistics, read, and
// released by FreeLocks / FreeStatistics; another thread may build it while
// it holds this session's lock (the SessionStatistics table does).
#include <algorithm>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogroutines.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/local/files/zqbblobfile.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbviewmgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/services/zqblogmgr.h"
#include "engine/values/zqbrowlist.h"

namespace {

constexpr char16_t kEnableStatementLoggingText[] = u"ENABLE STATEMENT LOGGING";
constexpr char16_t kDisableStatementLoggingText[] = u"DISABLE STATEMENT LOGGING";
constexpr char16_t kFreeCachedStatementsText[] = u"FREE CACHED STATEMENTS";
constexpr char16_t kFreeCachedProceduresText[] = u"FREE CACHED PROCEDURES";
// The function code a warning of RESET SESSION STATISTICS is written with
// (the statement itself logs no failures).
constexpr int32_t kResetSessionStatisticsWarningCode = 0;

// Count rounded up to the next multiple of the listing growth.
int32_t GrownCapacity(int32_t Count) {
  return (Count + ZQBListingGrowth - 1) / ZQBListingGrowth * ZQBListingGrowth;
}

// The table's files that the statistics count: row, index, BLOB (with BLOB
// columns) and published updates (when published); missing ones are left
// out.
std::vector<TZQBTableFileManager*> CountedFiles(TZQBTableManager& Table) {
  std::vector<TZQBTableFileManager*> files;
  if (TZQBTableFileManager* rows = Table.GetRowsetManager()) files.push_back(rows);
  if (TZQBTableFileManager* indexes = Table.GetIndexManager()) files.push_back(indexes);
  if (Table.HasBlobColumns())
    if (TZQBTableFileManager* blobs = Table.GetBlobManager()) files.push_back(blobs);
  if (Table.Table()->IsPublished())
    if (TZQBTableFileManager* updates = Table.GetPublishedUpdatesManager())
      files.push_back(updates);
  return files;
}

int32_t ClampedBytes(int64_t Bytes) {
  return int32_t(std::clamp<int64_t>(Bytes, INT32_MIN, INT32_MAX));
}

}  // namespace

std::u16string ZQBLockTypeText(int32_t LockType) {
  static const char16_t* const kTexts[] = {u"Shared", u"Exclusive",   u"Read",
                                           u"Write",  u"Transaction", u"Row"};
  if (LockType < 1 || LockType > 6) return {};
  return kTexts[LockType - 1];
}

// ---- The counted tables -------------------------------------------------------------------

void TZQBLocalSessionManager::ForEachCountedTable(
    const std::function<void(TZQBDatabaseManager&, TZQBTableManager&)>& Visit) {
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  while (DatabaseManagers().NextObject(handle, object)) {
    if (object == FConfigDatabaseManager) continue;
    auto* database = dynamic_cast<TZQBLocalDatabaseManager*>(object);
    if (database == nullptr || !database->Opened() || database->TableManagers() == nullptr)
      continue;
    int32_t tableHandle = 0;
    TZQBSchemaObjectManager* manager = nullptr;
    while (database->TableManagers()->NextManager(tableHandle, manager)) {
      auto* table = dynamic_cast<TZQBTableManager*>(manager);
      if (table == nullptr || !table->Opened() || table->Table() == nullptr) continue;
      if (table->Table()->Temporary() || database->IsInformationTable(table->Table())) continue;
      Visit(*database, *table);
    }
  }
}

// ---- Locks ------------------------------------------------------------------------------------

void TZQBLocalSessionManager::AddLock(TZQBLockableConfigObject* Object,
                                      const std::u16string& DatabaseName, int32_t LockType,
                                      int32_t Number) {
  const int32_t count = FNumLocks + 1;
  if (count > FLocksCapacity) {
    FLocksCapacity = GrownCapacity(count);
    FLocks.resize(size_t(FLocksCapacity));
  }
  auto record = std::make_unique<TZQBLock>();
  record->FDatabaseName = DatabaseName;
  record->FObjectName = Object->Name();
  record->FObjectType = CapitalizeWords(Object->GetTypeName());
  record->FLockType = LockType;
  record->FNumber = Number;
  FLocks[size_t(FNumLocks)] = std::move(record);
  FNumLocks = count;
}

void TZQBLocalSessionManager::AddObjectLocks(TZQBLockableConfigObject* Object,
                                             const std::u16string& DatabaseName) {
  if (Object == nullptr) return;
  const TZQBLockStates states = Object->LockState();
  if (states.Empty()) return;
  // TZQBLockState n stands for lock type n + 1.
  for (TZQBLockState state :
       {lsSharedLocked, lsExclusiveLocked, lsReadLocked, lsWriteLocked, lsTransactionLocked})
    if (states.Contains(state)) AddLock(Object, DatabaseName, int32_t(state) + 1, 0);
}

void TZQBLocalSessionManager::GetLocks() {
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  while (DatabaseManagers().NextObject(handle, object)) {
    if (object == FConfigDatabaseManager) continue;
    auto* database = dynamic_cast<TZQBLocalDatabaseManager*>(object);
    if (database == nullptr || !database->Opened()) continue;
    const std::u16string name = database->Database()->Name();
    TZQBCatalog* catalog = database->Catalog();
    AddObjectLocks(catalog, name);
    AddObjectLocks(database->Database(), name);
    if (catalog == nullptr || catalog->DefaultSchema() == nullptr) continue;
    TZQBSchema* schema = catalog->DefaultSchema();
    TZQBVirtualTables* tables = schema->VirtualTables();
    for (int32_t i = 0; tables != nullptr && i < tables->Count(); ++i)
      AddObjectLocks(static_cast<TZQBLockableConfigObject*>(tables->Object(i)), name);
    TZQBTemporaryTables* temporary = schema->TemporaryTables();
    for (int32_t i = 0; temporary != nullptr && i < temporary->Count(); ++i) {
      auto* table = static_cast<TZQBLockableConfigObject*>(temporary->Object(i));
      if (table->TemporaryForSession()) AddObjectLocks(table, name);
    }
    TZQBRoutines* routines = schema->Routines();
    for (int32_t i = 0; routines != nullptr && i < routines->Count(); ++i)
      AddObjectLocks(static_cast<TZQBLockableConfigObject*>(routines->Object(i)), name);
  }
  ForEachCountedTable([this](TZQBDatabaseManager& Database, TZQBTableManager& Table) {
    const std::u16string name = static_cast<TZQBLocalDatabaseManager&>(Database).Database()->Name();
    TZQBBaseTable* table = Table.Table();
    if (TZQBRowLocks* rows = Table.RowLocks()) {
      for (int32_t row = 0; rows->FindNext(row);) AddLock(table, name, ZQBRowLockType, row);
    }
    if (table->LockState().Contains(lsTransactionLocked)) {
      if (TZQBRowLocks* rows = Table.TransactionRowLocks()) {
        for (int32_t row = 0; rows->FindNext(row);) AddLock(table, name, ZQBRowLockType, row);
      }
    }
  });
}

void TZQBLocalSessionManager::FreeLocks() {
  for (int32_t i = FNumLocks - 1; i >= 0; --i) FLocks[size_t(i)].reset();
  FNumLocks = 0;
}

// ---- Statistics -------------------------------------------------------------------------------

void TZQBLocalSessionManager::GetStatistics() {
  ForEachCountedTable([this](TZQBDatabaseManager& Database, TZQBTableManager& Table) {
    const std::u16string name = static_cast<TZQBLocalDatabaseManager&>(Database).Database()->Name();
    for (TZQBTableFileManager* file : CountedFiles(Table)) {
      const int32_t count = FNumStatistics + 1;
      if (count > FStatisticsCapacity) {
        FStatisticsCapacity = GrownCapacity(count);
        FStatistics.resize(size_t(FStatisticsCapacity));
      }
      auto record = std::make_unique<TZQBStatistics>();
      record->FDatabaseName = name;
      record->FTableName = Table.Table()->Name();
      record->FBufferManagerName = CapitalizeWords(file->BufferName());
      const int64_t size = file->BufferSize();
      record->FMaxBufferSize = ClampedBytes(size * file->MaxBufferCount());
      record->FCurrentBufferSize = ClampedBytes(size * file->BufferCount());
      record->FHits = file->Hits();
      record->FMisses = file->Misses();
      record->FHitRatio = CalculateHitRatio(file->Hits(), file->Misses());
      record->FReads = file->Reads();
      record->FBytesRead = file->BytesRead();
      record->FWrites = file->Writes();
      record->FBytesWritten = file->BytesWritten();
      FStatistics[size_t(FNumStatistics)] = std::move(record);
      FNumStatistics = count;
    }
  });
}

void TZQBLocalSessionManager::FreeStatistics() {
  for (int32_t i = FNumStatistics - 1; i >= 0; --i) FStatistics[size_t(i)].reset();
  FNumStatistics = 0;
}

void TZQBLocalSessionManager::ClearStatistics() {
  ForEachCountedTable([](TZQBDatabaseManager&, TZQBTableManager& Table) {
    for (TZQBTableFileManager* file : CountedFiles(Table)) file->ClearStatistics();
  });
}

// ---- Statement logging -----------------------------------------------------------------------

void TZQBLocalSessionManager::EnableStatementLogging(int32_t MinStatementExecutionTime,
                                                     int32_t MaxLoggedStatements) {
  CheckLoggedIn(kEnableStatementLoggingText);
  RequireAdministrator(kEnableStatementLoggingText);
  // The engine's own settings: every session of the engine logs from now on.
  TZQBEngineManagerSettings& settings = EngineManager()->Settings();
  settings.SetStatementLogging(true);
  // Seconds into milliseconds; an explicit 0 is kept and logs every
  // statement; -1 (not written) or any other negative value keeps it.
  if (MinStatementExecutionTime >= 0) {
    const int64_t milliseconds = int64_t(MinStatementExecutionTime) * 1000;
    settings.SetMinStatementExecutionTime(uint32_t(std::min<int64_t>(milliseconds, UINT32_MAX)));
  }
  if (MaxLoggedStatements != -1) settings.SetMaxLoggedStatements(MaxLoggedStatements);
}

void TZQBLocalSessionManager::DisableStatementLogging() {
  CheckLoggedIn(kDisableStatementLoggingText);
  RequireAdministrator(kDisableStatementLoggingText);
  EngineManager()->Settings().SetStatementLogging(false);
}

// ---- Prepared-statement and procedure caches ---------------------------------------------------

namespace {

using TClearCache = void (TZQBLocalDatabaseManager::*)(bool FreeManagers);

// The clearing on the named database (401 when it is missing or not visible
// to the current user), or on every open database of the session.
void FreeCachedManagers(TZQBLocalSessionManager& Session, const std::u16string& DatabaseName,
                        TClearCache Clear) {
  auto clear = [Clear](TZQBDatabaseManager* Manager) {
    auto* local = dynamic_cast<TZQBLocalDatabaseManager*>(Manager);
    if (local != nullptr && local->Opened()) (local->*Clear)(true);
  };
  if (!DatabaseName.empty()) {
    auto* database = static_cast<TZQBDatabaseContainer*>(
        Session.Config()->Databases()->FindByName(DatabaseName, Session.CurrentUser(), true));
    clear(Session.GetDatabaseManager(database));
    return;
  }
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  while (Session.DatabaseManagers().NextObject(handle, object))
    clear(static_cast<TZQBDatabaseManager*>(object));
}

}  // namespace

void TZQBLocalSessionManager::FreeCachedStatementManagers(const std::u16string& DatabaseName) {
  CheckLoggedIn(kFreeCachedStatementsText);
  FreeCachedManagers(*this, DatabaseName, &TZQBLocalDatabaseManager::ClearCachedStatementManagers);
}

void TZQBLocalSessionManager::FreeCachedProcedureManagers(const std::u16string& DatabaseName) {
  CheckLoggedIn(kFreeCachedProceduresText);
  FreeCachedManagers(*this, DatabaseName, &TZQBLocalDatabaseManager::ClearCachedProcedureManagers);
}

// ---- Session administration ------------------------------------------------------------------

void TZQBLocalSessionManager::ResetSessionStatistics(int32_t SessionID) {
  if (SessionID == Handle()) {
    ClearStatistics();
    return;
  }
  // Accepted and not applied: a local session resets only its own counters.
  try {
    LogEvent(lcWarning, kResetSessionStatisticsWarningCode, 0,
             FormatMessageText(u"RESET SESSION STATISTICS %s was accepted and not applied: a local "
                               u"session resets only its own statistics",
                               {IntToString(SessionID)}));
  } catch (...) {
    // A warning that cannot be written does not fail the statement.
  }
}
