// The cached-updates manager and its cache session (see zqbcachedupdatesmgr.h),
// and the owning local session's use of it.
#include "engine/local/session/zqbcachedupdatesmgr.h"

#include <algorithm>
#include <exception>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/cursors/zqbindexedcursor.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "engine/services/zqbenginemgr.h"

namespace {

constexpr char16_t kCacheSessionName[] = u"CacheManager";
constexpr char16_t kCacheSessionDescription[] = u"Cache Manager Session";
constexpr char16_t kNotCacheCursorText[] = u"The cursor is not a cache cursor of this session";

// Runs Step; the first exception of several steps is kept for the caller.
template <class TStep>
void RunStep(std::exception_ptr& First, TStep&& Step) {
  // Each step gets its own RunStep call, so a step that throws does not stop the ones after it.
  try {
    Step();
  } catch (...) {
    // Later exceptions are dropped, because they are often only consequences of the first. The
    // caller rethrows First once all its steps have run.
    if (!First) First = std::current_exception();
  }
}

}  // namespace

// ---- The owning session's manager ---------------------------------------------------------

std::unique_ptr<TZQBCachedUpdatesManager> TZQBLocalSessionManager::CreateCachedUpdatesManager() {
  // If Open throws, the unique_ptr frees the new manager and GetCachedUpdatesManager stores
  // nothing, so its next call starts afresh.
  auto manager = std::make_unique<TZQBCachedUpdatesManager>(EngineManager(), this);
  manager->Open();
  return manager;
}

TZQBCachedUpdatesManager* TZQBLocalSessionManager::GetCachedUpdatesManager() {
  // Made on first use. In a cache session the override of CreateCachedUpdatesManager returns null,
  // so there this method returns null on each call.
  if (!FCachedUpdatesManager) FCachedUpdatesManager = CreateCachedUpdatesManager();
  return FCachedUpdatesManager.get();
}

void TZQBLocalSessionManager::CloseCachedUpdatesManager() {
  // The manager object stays and can be used again: StartCachingCursor reopens it when it finds it
  // closed.
  if (FCachedUpdatesManager) FCachedUpdatesManager->Close();
}

void TZQBLocalSessionManager::FreeCachedUpdatesManager() { FCachedUpdatesManager.reset(); }

// ---- The cache session --------------------------------------------------------------------

TZQBCachedUpdatesSessionManager::TZQBCachedUpdatesSessionManager(
    TZQBEngineManager* EngineManagerToUse, bool AcquireLock, bool CreateConfigInformation)
    : TZQBLocalSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation) {}

TZQBCachedUpdatesSessionManager::~TZQBCachedUpdatesSessionManager() {
  LogoutSystemUser();
  try {
    Close();
  } catch (...) {
  }
}

void TZQBCachedUpdatesSessionManager::LoginSystemUser() {
  // Reads the user from Config(), so the session has to be open before this is called.
  SetCurrentUser(Config()->SystemUser());
}

void TZQBCachedUpdatesSessionManager::LogoutSystemUser() { SetCurrentUser(nullptr); }

std::unique_ptr<TZQBCachedUpdatesManager>
TZQBCachedUpdatesSessionManager::CreateCachedUpdatesManager() {
  return nullptr;
}

void TZQBCachedUpdatesSessionManager::OpenConfiguration() {
  TZQBLocalSessionManager::OpenConfiguration();
  // The path must be set before OpenCacheDatabase asks for the manager. With process name
  // "PC1:4120", handle 7 and session name "CacheManager" it becomes "PC1:4120\7\CacheManager\"
  // plus the database name, so two cache sessions of one process differ by their handle.
  TZQBDatabaseContainer* cache = Config()->CacheDatabase();
  cache->SetPath(IncludeTrailingBackslash(ProcessName()) +
                 IncludeTrailingBackslash(IntToString(Handle())) +
                 IncludeTrailingBackslash(Name()) + cache->Name());
  OpenCacheDatabase();
}

void TZQBCachedUpdatesSessionManager::CloseConfiguration() {
  std::exception_ptr failure;
  // Closing and dropping come before the inherited step because the drop still needs Config() for
  // the System user and the database manager from the registry.
  RunStep(failure, [this] { CloseCacheDatabase(); });
  RunStep(failure, [this] { DropCacheDatabase(); });
  // The registry frees the manager with the others.
  FCacheDatabaseManager = nullptr;
  // The pointer is already null here, so a repeated CloseConfiguration skips the close and the
  // drop and runs only this step.
  RunStep(failure, [this] { TZQBLocalSessionManager::CloseConfiguration(); });
  if (failure) std::rethrow_exception(failure);
}

void TZQBCachedUpdatesSessionManager::OpenCacheDatabase() {
  // The pointer is stored before Open runs, so if Open throws, CloseConfiguration can still reach
  // the manager to close and drop it.
  FCacheDatabaseManager =
      static_cast<TZQBLocalDatabaseManager*>(GetDatabaseManager(Config()->CacheDatabase()));
  FCacheDatabaseManager->Open(ltShared);
}

void TZQBCachedUpdatesSessionManager::CloseCacheDatabase() {
  // Null when the session never got as far as OpenCacheDatabase; closing then has nothing to do
  // here.
  if (FCacheDatabaseManager != nullptr) FCacheDatabaseManager->Close(true);
}

void TZQBCachedUpdatesSessionManager::DropCacheDatabase() {
  if (FCacheDatabaseManager == nullptr) return;
  TZQBLocalManagerFactory& factory =
      ManagerFactory() != nullptr ? *ManagerFactory() : ZQBLocalManagerFactory();
  // The manager's Close logs the System user out before it closes the session, so at this point
  // the current user is normally nobody. The System user is put in just for the drop, and the
  // pushed user comes back on both the normal and the failing path.
  PushCurrentUser();
  SetCurrentUser(Config()->SystemUser());
  try {
    factory.DropDatabase(*FCacheDatabaseManager, false);
  } catch (...) {
    PopCurrentUser();
    throw;
  }
  PopCurrentUser();
}

// ---- The manager ---------------------------------------------------------------------------

TZQBCachedUpdatesManager::TZQBCachedUpdatesManager(TZQBEngineManager* EngineManagerToUse,
                                                   TZQBSessionManager* SessionManagerToUse)
    : FEngineManager(EngineManagerToUse),
      FSessionManager(SessionManagerToUse),
      FCacheSessionManager(
          std::make_unique<TZQBCachedUpdatesSessionManager>(EngineManagerToUse, false, false)) {}

TZQBCachedUpdatesManager::~TZQBCachedUpdatesManager() {
  try {
    Close();
  } catch (...) {
  }
  // The entries are plain pointers; clearing them frees no cursor or table.
  FCacheCursors.clear();
  FCacheSessionManager.reset();
}

void TZQBCachedUpdatesManager::RaiseCachedUpdatesError(TZQBCursor* Cursor,
                                                       const std::u16string& Message) {
  // The cursor's name goes into the message, so Cursor must point to a live cursor.
  throw EZQBException(ZQB_CACHED_UPDATES_ERROR,
                      FormatMessageText(ZQBCachedUpdatesErrorText, {Cursor->Name(), Message}));
}

void TZQBCachedUpdatesManager::Open() {
  if (FOpened) return;
  // All settings are made before the session opens, because ConfigMemory and its isolation decide
  // where ZQBConfigFileName places the session's files.
  TZQBLocalSessionEngineManagerSettings& settings = FCacheSessionManager->Settings();
  settings.SetCharacterSet(FSessionManager->GetCharacterSet());
  settings.SetConfigMemory(true);
  settings.SetConfigMemorySessionIsolation(true);
  settings.SetLogCategories(0);
  // Computer PC1 with process 4120 gives "PC1:4120", the first part of the cache session's file
  // names and of its database path.
  const std::u16string processName = TZQBEnvironment::ComputerName() + u":" +
                                     LargeIntToString(int64_t(TZQBEnvironment::ProcessID()));
  FCacheSessionManager->Open(processName, kCacheSessionName, kCacheSessionDescription);
  FCacheSessionManager->LoginSystemUser();
  FOpened = true;
}

void TZQBCachedUpdatesManager::Close() {
  if (!FOpened) return;
  // Closing the cache session drops the cache database, which frees every
  // cache cursor and table still registered there.
  FCacheCursors.clear();
  // Cleared before the steps that can throw. A second Close then returns at once, and the cache
  // session's own destructor makes the last attempt to close it.
  FOpened = false;
  FCacheSessionManager->LogoutSystemUser();
  FCacheSessionManager->Close();
}

void TZQBCachedUpdatesManager::CheckPrimaryKey(TZQBCursor* Cursor) {
  TZQBIndexes* indexes = Cursor->Indexes();
  const int32_t number = indexes->GetIndexNumberForType(1);
  // GetIndexNumberForType gives -1 when the cursor has no such index.
  bool usable = number != -1;
  if (usable) {
    TZQBIndexColumns* columns = indexes->GetIndex(number)->IndexColumns();
    // Only one-column keys need the closer look. A key on the row-ID column plus another column
    // passes, a key on one ordinary column passes, and a key on the row-ID column alone or on a
    // column without a source is refused.
    if (columns->Count() == 1) {
      // The hidden row-ID column "__RowID" is the first column of every
      // table and view: a key of it alone matches rows of no other table.
      TZQBColumn* source = columns->GetIndexColumn(0)->GetSourceColumn();
      usable = source != nullptr && Cursor->Columns()->Count() > 0 &&
               source != Cursor->Columns()->GetColumn(0);
    }
  }
  if (!usable) RaiseCachedUpdatesError(Cursor, ZQBNoPrimaryKeyText);
}

TZQBIndexedLocalCursor* TZQBCachedUpdatesManager::StartCachingCursor(TZQBCursor* CursorToCache) {
  // Checked first, so a refused cursor neither opens the cache session nor leaves a table behind.
  CheckPrimaryKey(CursorToCache);
  if (!FOpened) Open();
  TZQBLocalDatabaseManager* manager = FCacheSessionManager->CacheDatabaseManager();
  TZQBBaseTable* table = manager->BeginCreateTemporaryTable(CursorToCache->Name(), false);
  try {
    // Columns go in before the indexes that refer to them.
    table->Columns()->Assign(CursorToCache->Columns(), true);
    table->Indexes()->Assign(CursorToCache->Indexes(), true);
    table->SetIsPublished(true);
    table->SetCached(true);
    manager->EndCreateTemporaryTable(table);
  } catch (...) {
    // Until EndCreateTemporaryTable succeeds the table is only under construction and is
    // cancelled; after that it has to be removed with RemoveTemporaryTable, as the second try
    // block does.
    manager->CancelCreateTemporaryTable(table);
    throw;
  }
  TZQBIndexedLocalCursor* cache = nullptr;
  try {
    // Kept apart from the cast result: if the cursor is of another class, cache is null but opened
    // still has to be freed below.
    TZQBCursor* opened = manager->OpenTable(u"", table->Name(), false, true);
    cache = dynamic_cast<TZQBIndexedLocalCursor*>(opened);
    try {
      if (cache == nullptr) RaiseCachedUpdatesError(CursorToCache, ZQBNoPrimaryKeyText);
      cache->CursorColumns()->Assign(CursorToCache->CursorColumns(), true);
      cache->SetActiveIndex(CursorToCache->ActiveIndex());
      // Recorded last, so a failure in any earlier step leaves no entry for a cursor that is about
      // to be deleted.
      FCacheCursors.push_back({cache, table});
    } catch (...) {
      if (opened != nullptr) {
        // Taken out of the database's list before the delete, so the list never holds a deleted
        // cursor. The outer handler then removes the table, which no cursor uses any more.
        manager->Cursors().RemoveObject(opened, false);
        delete opened;
      }
      throw;
    }
  } catch (...) {
    manager->RemoveTemporaryTable(table);
    throw;
  }
  return cache;
}

TZQBTableManager* TZQBCachedUpdatesManager::CacheTableManager(TZQBIndexedLocalCursor* CacheCursor) {
  // A cursor that is not in the list and one whose table manager is of another class both end in
  // the same error.
  for (const TCacheEntry& entry : FCacheCursors)
    if (entry.Cursor == CacheCursor)
      if (auto* manager = dynamic_cast<TZQBTableManager*>(CacheCursor->TableManager()))
        return manager;
  RaiseCachedUpdatesError(CacheCursor, kNotCacheCursorText);
  ZQBRaiserReturned();
}

void TZQBCachedUpdatesManager::LoadCursor(TZQBCursor* CursorToCache,
                                          TZQBIndexedLocalCursor* CacheCursor) {
  // Looked up first, so a foreign cursor is refused before any flag or row changes.
  TZQBTableManager* cacheTable = CacheTableManager(CacheCursor);
  auto* table = static_cast<TZQBBaseTable*>(CacheCursor->Table());
  TZQBMemoryStream stream(CursorToCache->CharacterSet());
  // The copy is no change of the cache: nothing of it is recorded.
  table->SetIsPublished(false);
  table->SetLoadingCache(true);
  std::exception_ptr failure;
  try {
    // Emptied while the table is unpublished, so removing the old rows is not recorded as deletes.
    CacheCursor->Empty(false);
    CursorToCache->SaveToStream(&stream, false);
    // Saving leaves the position behind the written data; without the rewind the load would find
    // nothing to read.
    stream.SetPosition(0);
    CacheCursor->LoadFromStream(&stream, 0);
  } catch (...) {
    // Held back so that both flags are restored first. A table left unpublished would record none
    // of the later edits. On failure the log is not emptied either.
    failure = std::current_exception();
  }
  table->SetLoadingCache(false);
  table->SetIsPublished(true);
  if (failure) std::rethrow_exception(failure);
  // Whatever an earlier start recorded belongs to rows that are gone now.
  cacheTable->EmptyUpdates();
}

void TZQBCachedUpdatesManager::GetUpdatesForCursor(TZQBIndexedLocalCursor* CacheCursor,
                                                   TZQBMemoryStream* TargetStream,
                                                   bool WriteSize) {
  CacheTableManager(CacheCursor)->SaveUpdatesToStream(TargetStream, WriteSize);
}

void TZQBCachedUpdatesManager::DiscardUpdatesForCursor(TZQBIndexedLocalCursor* CacheCursor) {
  // Empties the log only; the edited rows stay in the cache table until LoadCursor replaces them.
  CacheTableManager(CacheCursor)->EmptyUpdates();
}

void TZQBCachedUpdatesManager::FreeCacheCursor(TZQBIndexedLocalCursor* CacheCursor) {
  auto found = std::find_if(FCacheCursors.begin(), FCacheCursors.end(),
                            [&](const TCacheEntry& E) { return E.Cursor == CacheCursor; });
  // An unknown cursor is ignored, not an error as in CacheTableManager. This also covers a cursor
  // given back after Close has cleared the list, since only addresses are compared.
  if (found == FCacheCursors.end()) return;
  // Copied out because the erase invalidates the iterator.
  TZQBBaseTable* table = found->Table;
  FCacheCursors.erase(found);
  TZQBLocalDatabaseManager* manager = FCacheSessionManager->CacheDatabaseManager();
  // The cursor's table manager closes with it (a temporary table's files go
  // then); the definition goes after it.
  std::exception_ptr failure;
  RunStep(failure, [&] {
    manager->Cursors().RemoveObject(CacheCursor, false);
    delete CacheCursor;
  });
  // Runs even if deleting the cursor failed, so the definition does not stay behind.
  RunStep(failure, [&] { manager->RemoveTemporaryTable(table); });
  if (failure) std::rethrow_exception(failure);
}
