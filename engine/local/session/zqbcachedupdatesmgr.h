// Cached updates of a session: TZQBCachedUpdatesManager keeps the private
// copies that caching cursors edit, in a cache session of its own
// (TZQBCachedUpdatesSessionManager): a local session whose configuration,
// lock and log files live in memory, are its own and disappear when it
// closes, that writes no log events and works as the System user. Its
// cursor cache database ("__Cursor__Cache", in the memory file manager under
// a path of the cache session's own) holds one published temporary table
// per caching cursor, so every change made through a cache cursor lands in
// that table's change log, and the log is handed out as change records
// (engine/local/tables/zqbtablemgrlog.cpp) that loading updates replays.
//
// States of the manager:
//   created (cache session exists, closed)
//     --Open [cache session open, System user, cache database open]--> open
//   open --Close [System user out, cache session closed: its cache
//                 database dropped with every cache table and cursor]--> closed
//   destroyed: Close, then the cache session is freed.
// Per cursor: StartCachingCursor (cache table and cursor, empty) --LoadCursor
// [rows copied, log empty]--> changes recorded --GetUpdatesForCursor,
// DiscardUpdatesForCursor (applied) or DiscardUpdatesForCursor (cancelled)
// --> LoadCursor again at the next start; FreeCacheCursor ends it.
//
// Threading: the manager runs on the thread of its owning session, under
// that session's lock; the cache session was created without a lock of its
// own and is used only from here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbcommon.h"
#include "engine/local/cursors/zqbcursorcache.h"
#include "engine/local/session/zqblocalsession.h"

class TZQBBaseTable;
class TZQBCursor;
class TZQBEngineManager;
class TZQBIndexedLocalCursor;
class TZQBLocalDatabaseManager;
class TZQBMemoryStream;
class TZQBSessionManager;
class TZQBTableManager;

// The private in-memory session of a cached-updates manager.
class TZQBCachedUpdatesSessionManager : public TZQBLocalSessionManager {
 public:
  TZQBCachedUpdatesSessionManager(TZQBEngineManager* EngineManagerToUse, bool AcquireLock,
                                  bool CreateConfigInformation);
  // Logs the System user out and closes (errors swallowed): the base
  // destructor no longer reaches this class's CloseConfiguration.
  ~TZQBCachedUpdatesSessionManager() override;

  // The configuration's System user becomes the current user, without
  // password, lock or log event; LogoutSystemUser: nobody.
  void LoginSystemUser();
  void LogoutSystemUser();
  // The cursor cache database's manager while the session is open.
  TZQBLocalDatabaseManager* CacheDatabaseManager() const { return FCacheDatabaseManager; }

  // The cache session never caches itself.
  std::unique_ptr<TZQBCachedUpdatesManager> CreateCachedUpdatesManager() override;
  // The inherited steps, then the cache database gets a path of this
  // session's own and is opened.
  void OpenConfiguration() override;
  // The cache database closed and dropped, then the inherited steps (also
  // when the first two fail); the first failure travels on.
  void CloseConfiguration() override;
  void OpenCacheDatabase();
  void CloseCacheDatabase();
  void DropCacheDatabase();

 private:
  TZQBLocalDatabaseManager* FCacheDatabaseManager = nullptr;  // in the registry
};

class TZQBCachedUpdatesManager : public TZQBBaseObject, public TZQBCursorCachedUpdatesManager {
 public:
  // Creates the cache session (no Configuration tables, no session lock);
  // nothing is opened.
  TZQBCachedUpdatesManager(TZQBEngineManager* EngineManagerToUse,
                           TZQBSessionManager* SessionManagerToUse);
  ~TZQBCachedUpdatesManager() override;
  TZQBCachedUpdatesManager(const TZQBCachedUpdatesManager&) = delete;
  TZQBCachedUpdatesManager& operator=(const TZQBCachedUpdatesManager&) = delete;

  // 1307 "Error caching updates for the cursor %s (%s)".
  [[noreturn]] virtual void RaiseCachedUpdatesError(TZQBCursor* Cursor,
                                                    const std::u16string& Message);
  // Opens the cache session in the owning session's character set, its
  // files in memory and isolated, without log events, as the System user.
  virtual void Open();
  virtual void Close();

  // The primary-key check of StartCachingCursor: the cursor's indexes hold a
  // primary key that is not the row-ID column alone (1307 otherwise).
  void CheckPrimaryKey(TZQBCursor* Cursor);

  TZQBIndexedLocalCursor* StartCachingCursor(TZQBCursor* CursorToCache) override;
  void LoadCursor(TZQBCursor* CursorToCache, TZQBIndexedLocalCursor* CacheCursor) override;
  void GetUpdatesForCursor(TZQBIndexedLocalCursor* CacheCursor, TZQBMemoryStream* TargetStream,
                           bool WriteSize) override;
  void DiscardUpdatesForCursor(TZQBIndexedLocalCursor* CacheCursor) override;
  void FreeCacheCursor(TZQBIndexedLocalCursor* CacheCursor) override;

  bool Opened() const { return FOpened; }
  TZQBCachedUpdatesSessionManager* CacheSessionManager() const {
    return FCacheSessionManager.get();
  }
  // The cache cursors handed out and not yet given back.
  int32_t NumCacheCursors() const { return int32_t(FCacheCursors.size()); }

 private:
  struct TCacheEntry {
    TZQBIndexedLocalCursor* Cursor;  // registered with the cache database
    TZQBBaseTable* Table;            // its temporary table
  };
  // The cache table manager of a cursor this manager handed out (1307 for
  // any other cursor).
  TZQBTableManager* CacheTableManager(TZQBIndexedLocalCursor* CacheCursor);

  // Set at construction.
  // Kept as given, though nothing here reads it yet.
  [[maybe_unused]] TZQBEngineManager* FEngineManager;  // not owned
  TZQBSessionManager* FSessionManager;         // not owned
  std::unique_ptr<TZQBCachedUpdatesSessionManager> FCacheSessionManager;
  bool FOpened = false;
  // What the cache database holds for the cursors while open.
  std::vector<TCacheEntry> FCacheCursors;
};
