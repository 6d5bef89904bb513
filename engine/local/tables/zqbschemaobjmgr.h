// Schema object managers and their pools. Every table, view, function and
// procedure of an open local database that a session uses is one manager,
// TZQBSchemaObjectManager, kept in a per-database pool
// (TZQBSchemaObjectManagers, 4,096 handles; the catalogue object remembers its
// manager's handle in ManagerHandle). The base class holds the rules all of
// them follow: one first open that builds the object, a use count shared by
// the cursors and statements on it, a keep-open state in which an unused
// object keeps its files and its shared lock for the next user, a count of
// opens that also opened the referenced objects, and the object locks that
// separate sessions (the database's lock file). Tables, views and routines
// supply what opening, initialising and closing mean for them.
//
//   created --Open--> in use (Opened, Initialized, UseCount >= 1, the lock
//                     of the first user)
//   in use --Close (not the last user)--> in use, one user fewer
//   in use --Close (last user), KeepOpen--> idle: Opened, not Initialized,
//                     UseCount 0, the shared lock kept
//   in use --Close (last user), not KeepOpen--> closed (the lock released
//                     with UnlockAfterClose)
//   idle --Open [ReopenObject, InitializeObject]--> in use
//   any --ForceClose--> closed;  pool Remove: any --> destroyed
//
// Opening and Closing make nested opens and closes of the same object in one
// call chain harmless: a nested open only counts a use, a nested close only
// uncounts one. One session thread uses a database's pools at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqblockable.h"
#include "engine/foundation/zqbcommon.h"

class TZQBLockManager;
class TZQBPrivilegedSchemaObject;
class TZQBSchemaObjectManager;

// The open database (and its session) as its schema object managers see it.
// The local database manager implements it; tests use a small double.
class TZQBSchemaObjectManagerOwner {
 public:
  virtual ~TZQBSchemaObjectManagerOwner() = default;
  // The database's lock manager (its lock file).
  virtual TZQBLockManager& DatabaseLockManager() = 0;
  // The session's privilege check: 503 when the current user lacks
  // Privilege on Object.
  virtual void RequirePrivilege(TZQBPrivilegedSchemaObject* Object, int32_t Privilege,
                                const std::u16string& OperationText) = 0;
  // The session's progress, status and log messages; SetProgress answers
  // whether to go on.
  virtual bool SetProgress(int32_t PercentDone) = 0;
  virtual void StatusMessage(const std::u16string& Msg) = 0;
  virtual void LogMessage(const std::u16string& Msg) = 0;

  // The managers that keep parts of a closed object for its next open
  // (ReleaseParkedParts), the most recent last: at most ParkedLimit, so that
  // a session going over many objects keeps the memory of a few.
  static constexpr size_t ParkedLimit = 32;
  // Manager (again) the most recent; the oldest beyond the limit gives its
  // parts up.
  void NoteParked(TZQBSchemaObjectManager* Manager);
  // Manager keeps nothing any more (nothing when it was not noted).
  void ForgetParked(const TZQBSchemaObjectManager* Manager);
  size_t ParkedCount() const { return FParked.size(); }

 private:
  std::vector<TZQBSchemaObjectManager*> FParked;  // not owned
};

class TZQBSchemaObjectManager : public TZQBHandleObject {
 public:
  TZQBSchemaObjectManager(TZQBSchemaObjectManagerOwner* OwnerDatabaseManager,
                          TZQBPrivilegedSchemaObject* SchemaObjectToManage);
  ~TZQBSchemaObjectManager() override = default;

  TZQBSchemaObjectManagerOwner* DatabaseManager() const { return FDatabaseManager; }
  TZQBPrivilegedSchemaObject* SchemaObject() const { return FSchemaObject; }
  bool Initialized() const { return FInitialized; }
  bool Opened() const { return FOpened; }
  bool Opening() const { return FOpening; }
  bool Closing() const { return FClosing; }
  int32_t UseCount() const { return FUseCount; }
  int32_t RefOpenCount() const { return FRefOpenCount; }
  bool KeepOpen() const { return FKeepOpen; }
  void SetKeepOpen(bool Value) { FKeepOpen = Value; }

  // Nothing here; GetDefaultKeepOpen answers false.
  virtual bool GetDefaultKeepOpen(bool OpenReferenced);
  virtual void OpenObject();
  virtual void ReopenObject(bool OpenReferenced);
  virtual void OpenReferencedObjects();
  virtual void InitializeObject();
  virtual void UninitializeObject();
  virtual void CloseReferencedObjects();
  virtual void CloseObject();
  // The object is inside a transaction (a kept-open object then is not
  // reopened): false here; the table manager answers its transaction state.
  virtual bool InTransaction();
  // KeepOpen false, then Close(true, true, true).
  virtual void ForceClose();
  // Frees what a close kept for the next open (nothing here).
  virtual void ReleaseParkedParts();
  // A first open builds the object (OpenObject, InitializeObject); an idle
  // kept-open object is reopened and initialised again; every open counts a
  // use, and with OpenReferenced opens the referenced objects once more.
  virtual void Open(bool OpenReferenced);
  // One use fewer; the last use uninitialises the object and, unless it is
  // kept open, closes it and (UnlockAfterClose) releases its lock. ForceClose
  // does both whatever the count.
  virtual void Close(bool ForceClose, bool CloseReferenced, bool UnlockAfterClose);

  // Object locks through the database's lock manager. ltNone does nothing.
  // True only when a new lock was taken; false when none was needed (held
  // already, or covered by this session's exclusive lock); the lock error
  // (300) when it could not be had within the object's time-out. An idle
  // kept-open object gives up its kept shared lock before an exclusive one
  // is asked for.
  bool LockObject(TZQBLockType LockType);
  void UnlockObject(TZQBLockType LockType);
  // While a table's read window holds the read lock (zqbtablemgr.h), the
  // users' ltRead unlocks leave it held; the window gives it back itself.
  bool ReadLockPinned() const { return FReadLockPinned; }
  void SetReadLockPinned(bool Value) { FReadLockPinned = Value; }
  // 503 when the session's current user lacks Privilege.
  void CheckPrivilege(int32_t Privilege, const std::u16string& OperationText);
  // A batch update or transaction forces KeepOpen for its duration.
  void SaveKeepOpen() { FLastKeepOpen = FKeepOpen; }
  void RestoreKeepOpen() { FKeepOpen = FLastKeepOpen; }
  // The evaluator's progress, status and log messages go to the session.
  bool ContextProgress(int32_t PercentDone);
  void ContextStatusMessage(const std::u16string& Msg);
  void ContextLogMessage(const std::u16string& Msg);

 private:
  // InitializeObject; a failure is undone by UninitializeObject.
  void Initialize();

  TZQBSchemaObjectManagerOwner* FDatabaseManager;  // not owned
  TZQBPrivilegedSchemaObject* FSchemaObject;       // not owned
  bool FInitialized = false;
  bool FOpened = false;
  bool FOpening = false;
  bool FClosing = false;
  int32_t FUseCount = 0;
  int32_t FRefOpenCount = 0;
  bool FKeepOpen = false;
  bool FLastKeepOpen = false;
  bool FReadLockPinned = false;
};

// A pool of one kind of manager (tables, views, functions, procedures) of
// one open database. It owns its managers; destroying the pool closes every
// manager still opened (releasing its lock) and frees it.
class TZQBSchemaObjectManagers : public TZQBBaseObject {
 public:
  static constexpr int32_t MaxManagers = 4096;

  explicit TZQBSchemaObjectManagers(TZQBSchemaObjectManagerOwner* OwnerDatabaseManager);
  ~TZQBSchemaObjectManagers() override;
  TZQBSchemaObjectManagers(const TZQBSchemaObjectManagers&) = delete;
  TZQBSchemaObjectManagers& operator=(const TZQBSchemaObjectManagers&) = delete;

  TZQBSchemaObjectManagerOwner* DatabaseManager() const { return FDatabaseManager; }

  virtual std::unique_ptr<TZQBSchemaObjectManager> CreateManager(
      TZQBSchemaObjectManagerOwner* OwnerDatabaseManager,
      TZQBPrivilegedSchemaObject* SchemaObject) = 0;
  virtual int32_t GetMaxManagers() { return MaxManagers; }

  // The manager the object's ManagerHandle names in this pool; otherwise a
  // new one, registered, whose handle the object then keeps (also when
  // CreateIfNotFound is false).
  TZQBSchemaObjectManager* Get(TZQBPrivilegedSchemaObject* SchemaObject, bool CreateIfNotFound);
  // The manager the object's ManagerHandle names in this pool; nullptr when
  // there is none (nothing is made).
  TZQBSchemaObjectManager* Find(TZQBPrivilegedSchemaObject* SchemaObject) const;
  // Opens the object for one user under LockType (no lock for a nested open
  // of an object being opened). A failure releases the lock this call took
  // and removes a manager nobody uses before it travels on.
  TZQBSchemaObjectManager* Open(TZQBPrivilegedSchemaObject* SchemaObject, TZQBLockType LockType);
  // The object's manager is force-closed and freed; the object keeps no handle.
  void Remove(TZQBPrivilegedSchemaObject* SchemaObject);
  // Every manager: KeepOpen false, then closed.
  void CloseAll();
  // Every manager nobody uses is closed (kept-open ones stay open).
  void CloseAllUnused();
  // Every manager that is not opened is removed and freed.
  void RemoveAllUnused();
  // The managers in handle order; start with Handle 0.
  bool NextManager(int32_t& Handle, TZQBSchemaObjectManager*& Manager) const;

 private:
  // Takes Manager out of the registry, force-closes and frees it.
  void Discard(TZQBSchemaObjectManager* Manager);

  TZQBSchemaObjectManagerOwner* FDatabaseManager;  // not owned
  std::unique_ptr<TZQBHandleObjects> FManagers;     // owns its managers
};
