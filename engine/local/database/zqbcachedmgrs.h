// Caches of prepared statements and procedures of one open database. A text
// that is prepared again returns the manager prepared before, when that one
// is not in use. Entries are keyed by StringCRC32 of the text; because equal
// keys do not prove equal texts, each entry also keeps its text and the start
// position it was prepared for, and a lookup answers only an entry whose text
// and position are the same (another is a miss).
//
// A manager is in one of three states:
//   outside any cache (its holder frees it)
//   cached, in use (handed out by Add or Get)  --Put-->  cached, idle
//   cached, idle  --Get-->  cached, in use
//   cached, in use  --Clear(true)-->  outside (its holder frees it)
//   cached, idle  --Clear(true), or evicted by Add when full-->  freed
// Clear(false) only forgets the entries (the database manager's Close frees
// every registered manager itself). The manager's registration in the
// database manager's registry is the Release function's business: a manager
// the cache frees goes through it.
//
// One database manager of one session uses its caches, under the session lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqblists.h"

class TZQBExecutableManager;
class TZQBProcedureManager;
class TZQBStatementManager;
class TZQBUser;

// What a cache keeps beside the manager to tell texts with one key apart.
// The effective user is part of the key: a manager prepared while another
// user's rights were in force (a routine body runs as its owner) is never
// handed to a user whose visibility and rights were not checked.
struct TZQBPreparedText {
  std::u16string Text;
  int32_t StartLine = 0;
  int32_t StartColumn = 0;
  const TZQBUser* User = nullptr;
  bool operator==(const TZQBPreparedText&) const = default;
};

class TZQBCachedManagers : public TZQBBaseObject {
 public:
  // Frees a manager the cache gives up (unregisters and destroys it).
  using TReleaseManager = std::function<void(TZQBExecutableManager*)>;

  TZQBCachedManagers(int32_t MaxCount, TReleaseManager Release);
  // Forgets the entries without freeing a manager (Clear(false)).
  ~TZQBCachedManagers() override;
  TZQBCachedManagers(const TZQBCachedManagers&) = delete;
  TZQBCachedManagers& operator=(const TZQBCachedManagers&) = delete;

  // Clear(NotInUseOnly): true frees the idle managers and lets the ones in
  // use go (no longer Cached); false forgets every entry, freeing nothing.
  void Clear(bool NotInUseOnly);
  // The manager is held by an entry of this cache.
  bool Cached(const TZQBExecutableManager* Manager) const;
  int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }

 protected:
  // The newest idle entry with that ID whose text and start position match,
  // now in use; nil when there is none.
  TZQBExecutableManager* GetManager(uint32_t ID, const TZQBPreparedText& Text);
  // Adds the manager in use; a full cache first frees its least recently
  // used idle manager, and grows when every entry is in use.
  void AddManager(uint32_t ID, TZQBExecutableManager* Manager, TZQBPreparedText Text);
  // Hands a manager back (idle); nothing for nil or one the cache does not hold.
  void PutManager(const TZQBExecutableManager* Manager);

 private:
  class TEntry;
  friend class TEntry;

  TReleaseManager FRelease;
  std::unique_ptr<TZQBObjectCache> FManagers;
  std::unordered_map<const TZQBExecutableManager*, TEntry*> FEntries;
};

class TZQBCachedStatementManagers : public TZQBCachedManagers {
 public:
  using TZQBCachedManagers::TZQBCachedManagers;
  TZQBStatementManager* Get(uint32_t ID, const TZQBPreparedText& Text);
  void Add(uint32_t ID, TZQBStatementManager* Manager, TZQBPreparedText Text);
  void Put(const TZQBStatementManager* Manager);
};

class TZQBCachedProcedureManagers : public TZQBCachedManagers {
 public:
  using TZQBCachedManagers::TZQBCachedManagers;
  TZQBProcedureManager* Get(uint32_t ID, const std::u16string& Text,
                            const TZQBUser* User = nullptr);
  void Add(uint32_t ID, TZQBProcedureManager* Manager, const std::u16string& Text,
           const TZQBUser* User = nullptr);
  void Put(const TZQBProcedureManager* Manager);
};
