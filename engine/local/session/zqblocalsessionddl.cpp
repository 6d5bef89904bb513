// Configuration-object DDL: create, alter, drop and rename of the nine kinds
// of configuration object, and the grants and revokes of roles and
// privileges. Every operation but End and Cancel first checks the caller
// (500, 502, 403, in that order, with one operation text), then works inside
// one update bracket of the configuration manager (see README, Configuration
// changes). A Begin that fails after the bracket opened closes it again, so
// the configuration's transaction lock never stays held.
#include "engine/catalog/zqbjobs.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbstoremgr.h"

namespace {

// Error 201 naming the first job whose run user is User.
void RefuseDropOfRunUser(TZQBConfig& Config, TZQBConfigObject& User) {
  // A null job collection ends the loop before its first pass. Jobs with an empty run user are
  // passed over, and names are compared without regard to case, so a job running as ADMIN blocks
  // the drop of a user named Admin.
  TZQBJobs* jobs = Config.Jobs();
  for (int32_t i = 0; jobs && i < jobs->Count(); ++i) {
    TZQBJob* job = jobs->GetJob(i);
    if (!job->RunUserName().empty() && EqualsIgnoreCase(job->RunUserName(), User.Name()))
      User.DependencyError(job, u"dropped");
  }
}

using K = TZQBConfigObjectKind;

// The keyword goes into the operation text used by the caller checks. Two kinds have keywords of
// two words, and a value outside the enumerators gives an empty string.
const char16_t* Keyword(K Kind) {
  switch (Kind) {
    case K::Database: return u"DATABASE";
    case K::User: return u"USER";
    case K::Role: return u"ROLE";
    case K::Job: return u"JOB";
    case K::Store: return u"STORE";
    case K::Module: return u"MODULE";
    case K::TextFilter: return u"TEXT FILTER";
    case K::WordGenerator: return u"WORD GENERATOR";
    case K::Migrator: return u"MIGRATOR";
  }
  return u"";
}

// For example, the verb CREATE, the kind TextFilter and the name Html give "CREATE TEXT FILTER
// Html".
std::u16string OperationText(const char16_t* Verb, K Kind, const std::u16string& Name) {
  return std::u16string(Verb) + u" " + Keyword(Kind) + u" " + Name;
}

// Alter: the kinds that refuse a system object.
bool AlterChecksSystemObject(K Kind) {
  return Kind == K::Database || Kind == K::User || Kind == K::Role;
}

// Drop and rename: the kinds whose system objects the System user may drop
// or rename (internal work); the others refuse them always.
bool SystemUserMayChange(K Kind) {
  return Kind == K::Database || Kind == K::User || Kind == K::Role || Kind == K::Job ||
         Kind == K::Store;
}

// These are the kinds whose objects may be passed to AsLockable. A database is not among them:
// altering one relies on opening its manager with ltExclusive instead.
bool Lockable(K Kind) {
  return Kind == K::User || Kind == K::Job || Kind == K::Store || Kind == K::Module;
}

// The cast is unchecked, so the object must be of a kind for which Lockable returns true; for
// another kind the resulting pointer would be invalid.
TZQBLockableConfigObject* AsLockable(TZQBConfigObject* Object) {
  return static_cast<TZQBLockableConfigObject*>(Object);
}

constexpr std::u16string_view kDropped = u"dropped";

// A failure's status message: a handler that raises here cannot keep the
// update from being cancelled, and the failure itself travels on.
template <class TReport>
void ReportFailure(TReport&& Report) {
  try {
    Report();
  } catch (...) {
  }
}

}  // namespace

// Returns null for a value outside the nine kinds. The callers use the result without a null test,
// so Kind must be one of the named enumerators.
TZQBConfigObjects* TZQBLocalSessionManager::KindCollection(TZQBConfigObjectKind Kind) {
  switch (Kind) {
    case K::Database: return FConfig->Databases();
    case K::User: return FConfig->Users();
    case K::Role: return FConfig->Roles();
    case K::Job: return FConfig->Jobs();
    case K::Store: return FConfig->Stores();
    case K::Module: return FConfig->Modules();
    case K::TextFilter: return FConfig->TextFilters();
    case K::WordGenerator: return FConfig->WordGenerators();
    case K::Migrator: return FConfig->Migrators();
  }
  return nullptr;
}

// ---- Create -------------------------------------------------------------------------------

TZQBConfigObject* TZQBLocalSessionManager::BeginCreateObject(TZQBConfigObjectKind Kind,
                                                             const std::u16string& Name) {
  // The same text goes to all three checks, so a refusal names the operation the same way
  // whichever check raises it. The checks precede BeginUpdate and therefore need no cleanup.
  const std::u16string text = OperationText(u"CREATE", Kind, Name);
  CheckLoggedIn(text);
  RequireAdministrator(text);
  RequireConfigWritable(text);
  FConfigManager->BeginUpdate();
  TZQBConfigObject* object = nullptr;
  try {
    // A new database is created with the current user, an argument the general GetNewObject call
    // does not take, so this kind cannot go through KindCollection.
    if (Kind == K::Database)
      object = FConfig->Databases()->GetNewObject(FCurrentUser);
    else
      object = KindCollection(Kind)->GetNewObject();
    object->SetName(Name);
    // The four lockable kinds each receive a new lock slot from the configuration, and databases
    // and stores receive their default privileges. The remaining kinds need nothing beyond the
    // name.
    switch (Kind) {
      case K::Database:
        static_cast<TZQBDatabaseContainer*>(object)->GrantDefaultPrivileges();
        break;
      case K::User:
        static_cast<TZQBUser*>(object)->SetLockSlot(FConfig->GetNewUserLockSlot());
        break;
      case K::Job:
        static_cast<TZQBJob*>(object)->SetLockSlot(FConfig->GetNewJobLockSlot());
        break;
      case K::Store:
        static_cast<TZQBStore*>(object)->SetLockSlot(FConfig->GetNewStoreLockSlot());
        static_cast<TZQBStore*>(object)->GrantDefaultPrivileges();
        break;
      case K::Module:
        static_cast<TZQBModule*>(object)->SetLockSlot(FConfig->GetNewModuleLockSlot());
        break;
      default:
        break;
    }
    // The first status is sent inside the try block, so a message handler that raises here undoes
    // the creation like any other failure.
    ReportCreateStatus(0, object);
  } catch (...) {
    // A position of -1 marks an object that has not been added to its collection, so this method
    // still owns it and must delete it. The delete comes before CancelUpdate, and the caller
    // receives no pointer.
    if (object != nullptr && object->Position() == -1) delete object;
    FConfigManager->CancelUpdate();
    throw;
  }
  return object;
}

// Completes what BeginCreateObject started. Add hands the object to its collection, and a new user
// is granted the public role before EndUpdate, so both changes belong to one update. Nothing is
// caught here: a caller whose End fails has to call CancelCreateObject to close the bracket.
void TZQBLocalSessionManager::EndCreateObject(TZQBConfigObjectKind Kind, TZQBConfigObject* Object) {
  KindCollection(Kind)->Add(Object);
  if (Kind == K::User) static_cast<TZQBUser*>(Object)->GrantRole(FCurrentUser, FConfig->PublicRole());
  FConfigManager->EndUpdate();
  // Success is reported only after the update has ended, so a status of 2 is never followed by a
  // failing EndUpdate.
  ReportCreateStatus(2, Object);
}

void TZQBLocalSessionManager::CancelCreateObject(TZQBConfigObjectKind, TZQBConfigObject* Object) {
  if (Object != nullptr) {
    // The status call uses the object, so it must come before the delete. The object is deleted
    // only while its position is -1, that is, while no collection holds it.
    ReportFailure([&] { ReportCreateStatus(1, Object); });
    if (Object->Position() == -1) delete Object;
  }
  // The test matters when EndCreateObject has already ended the update and a later step raised:
  // there is then no bracket left to cancel.
  if (FConfigManager->Updating()) FConfigManager->CancelUpdate();
}

// ---- Alter --------------------------------------------------------------------------------

bool TZQBLocalSessionManager::AlterLocks(TZQBConfigObjectKind Kind, TZQBConfigObject* Object) {
  // Tells BeginAlterObject whether to take the exclusive lock. The kind is tested first, so the
  // user comparison is reached only for lockable kinds.
  if (!Lockable(Kind)) return false;
  // A user altering itself keeps its own shared login lock and takes none.
  if (Kind == K::User && FCurrentUser != nullptr && EqualsIgnoreCase(Object->Name(), FCurrentUser->Name()))
    return false;
  return true;
}

TZQBConfigObject* TZQBLocalSessionManager::BeginAlterObject(TZQBConfigObjectKind Kind,
                                                            const std::u16string& Name) {
  const std::u16string text = OperationText(u"ALTER", Kind, Name);
  CheckLoggedIn(text);
  // A user may alter its own account without being an administrator, but still needs a writable
  // configuration. The login check above must come first, because FCurrentUser is dereferenced
  // here.
  const bool self = Kind == K::User && EqualsIgnoreCase(Name, FCurrentUser->Name());
  if (!self) RequireAdministrator(text);
  RequireConfigWritable(text);
  FConfigManager->BeginUpdate();
  TZQBConfigObject* object = nullptr;
  try {
    // If the lookup raises, the object stays null, and CancelAlterObject then sends no status and
    // touches no lock but still cancels the update.
    object = KindCollection(Kind)->FindByName(Name, true);
    ReportAlterStatus(0, object);
    // The system-object check follows status 0, so a refused alteration shows up as a 0 followed
    // by a 1.
    if (AlterChecksSystemObject(Kind)) object->CheckSystemObject();
    // The lock is taken as the last step and stays held after this method returns, until
    // EndAlterObject or CancelAlterObject releases it.
    if (AlterLocks(Kind, object)) FLockManager->LockObject(AsLockable(object), ltExclusive, -1);
  } catch (...) {
    // Cleanup is shared with the public cancel path, so the caller must not cancel again for a
    // Begin that raised; it never received an object.
    CancelAlterObject(Kind, object);
    throw;
  }
  return object;
}

void TZQBLocalSessionManager::EndAlterObject(TZQBConfigObjectKind Kind, TZQBConfigObject* Object) {
  // This also runs for a user altering itself, for whom AlterLocks took no exclusive lock; the
  // release has no effect then.
  if (Lockable(Kind)) FLockManager->UnlockObject(AsLockable(Object), ltExclusive);
  FConfigManager->EndUpdate();
  ReportAlterStatus(2, Object);
}

void TZQBLocalSessionManager::CancelAlterObject(TZQBConfigObjectKind Kind,
                                                TZQBConfigObject* Object) {
  if (Object != nullptr) {
    // Releasing a lock that is not held does nothing.
    if (Lockable(Kind)) {
      // An error while releasing the lock is swallowed so that the failure status and the
      // cancelling of the update below still happen.
      try {
        FLockManager->UnlockObject(AsLockable(Object), ltExclusive);
      } catch (...) {
      }
    }
    ReportFailure([&] { ReportAlterStatus(1, Object); });
  }
  if (FConfigManager->Updating()) FConfigManager->CancelUpdate();
}

// Only the existing container comes from here. The caller supplies a second container with the new
// definition to EndAlterDatabase, which is why databases do not use the general End and Cancel
// methods.
TZQBDatabaseContainer* TZQBLocalSessionManager::BeginAlterDatabase(
    const std::u16string& ExistingDatabaseName) {
  return static_cast<TZQBDatabaseContainer*>(BeginAlterObject(K::Database, ExistingDatabaseName));
}

// Copies the definition in NewDatabase onto ExistingDatabase and brings the catalog into line
// where needed. On success NewDatabase is deleted and the caller's pointer set to null. On a
// failure before that point it stays with the caller, and CancelAlterDatabase deletes it.
void TZQBLocalSessionManager::EndAlterDatabase(TZQBDatabaseContainer* ExistingDatabase,
                                               TZQBDatabaseContainer*& NewDatabase) {
  TZQBDatabaseManager* manager = GetDatabaseManager(ExistingDatabase);
  // Without an existing database path there is nothing to open or reinitialize, so the else branch
  // changes the definition alone.
  if (Factory().DatabasePathExists(*manager)) {
    try {
      // The alteration needs the database unused by every other session.
      manager->Open(ltExclusive);
      // Both the in-memory flag and the path must match. Paths are compared without regard to
      // case, so Data\Sales and DATA\SALES count as the same place.
      const bool samePlace = NewDatabase->InMemory() == ExistingDatabase->InMemory() &&
                             EqualsIgnoreCase(NewDatabase->Path(), ExistingDatabase->Path());
      if (samePlace) {
        // In the same place, only a change of the catalog encryption flag calls for a new catalog;
        // any other change is a plain copy of the definition.
        if (NewDatabase->EncryptedCatalog() != ExistingDatabase->EncryptedCatalog()) {
          Factory().BeginUpdateCatalog(*manager);
          try {
            // The new definition is assigned before the catalog is reinitialized, so that the
            // container already carries the new encryption flag when that step runs.
            ExistingDatabase->Assign(NewDatabase, true);
            Factory().ReinitializeCatalog(*manager);
            Factory().EndUpdateCatalog(*manager);
          } catch (...) {
            // Cancels the catalog update first; the outer handler then closes the manager, which
            // is still open exclusively at this point.
            Factory().CancelUpdateCatalog(*manager);
            throw;
          }
        } else {
          ExistingDatabase->Assign(NewDatabase, true);
        }
      } else {
        // The definition points at the new location from now on; no table
        // file is moved.
        TZQBDatabaseManager* target = GetDatabaseManager(NewDatabase);
        try {
          // The target is opened exclusively as well, so both the old and the new location are
          // held while the definition switches from one to the other.
          target->Open(ltExclusive);
          Factory().BeginUpdateCatalog(*target);
          try {
            ExistingDatabase->Assign(NewDatabase, true);
            Factory().ReinitializeCatalog(*target);
            Factory().EndUpdateCatalog(*target);
          } catch (...) {
            Factory().CancelUpdateCatalog(*target);
            throw;
          }
        } catch (...) {
          // Open itself may be what failed, so the manager is closed only if it is open. It is
          // removed in either case, since it was fetched for NewDatabase, which the caller will
          // delete.
          if (target->Opened()) target->Close(false);
          RemoveDatabaseManager(NewDatabase);
          throw;
        }
        target->Close(false);
        // The target manager has to go before NewDatabase is deleted below, or it would outlive
        // the container it was fetched for.
        RemoveDatabaseManager(NewDatabase);
      }
    } catch (...) {
      // Reached for failures in either branch, including a failed exclusive open, hence the test
      // before closing. NewDatabase is left alone here.
      if (manager->Opened()) manager->Close(false);
      RemoveDatabaseManager(ExistingDatabase);
      throw;
    }
    delete NewDatabase;
    // Setting the caller's pointer to null keeps a later CancelAlterDatabase from deleting the
    // same container twice.
    NewDatabase = nullptr;
    manager->Close(false);
    // The manager was opened under the earlier definition, so it is removed rather than kept for
    // the altered database.
    RemoveDatabaseManager(ExistingDatabase);
  } else {
    ExistingDatabase->Assign(NewDatabase, true);
    delete NewDatabase;
    NewDatabase = nullptr;
  }
  // Ends the update that BeginAlterDatabase opened, for all branches above. If a step above
  // raised, the bracket is still open and the caller has to cancel it.
  FConfigManager->EndUpdate();
  ReportAlterStatus(2, ExistingDatabase);
}

void TZQBLocalSessionManager::CancelAlterDatabase(TZQBDatabaseContainer* ExistingDatabase,
                                                  TZQBDatabaseContainer*& NewDatabase) {
  if (ExistingDatabase != nullptr) {
    // NewDatabase may already be null if EndAlterDatabase failed late; deleting a null pointer
    // does nothing.
    delete NewDatabase;
    NewDatabase = nullptr;
    ReportFailure([&] { ReportAlterStatus(1, ExistingDatabase); });
  }
  if (FConfigManager->Updating()) FConfigManager->CancelUpdate();
}

// ---- Drop and rename ------------------------------------------------------------------------

void TZQBLocalSessionManager::DropObject(TZQBConfigObjectKind Kind, const std::u16string& Name,
                                         bool KeepContents) {
  // Drops an object in one call, so unlike create and alter there is no separate End or Cancel.
  // KeepContents reaches only the database and store cases; the other kinds ignore it.
  const std::u16string text = OperationText(u"DROP", Kind, Name);
  CheckLoggedIn(text);
  RequireAdministrator(text);
  RequireConfigWritable(text);
  FConfigManager->BeginUpdate();
  TZQBConfigObjects* collection = KindCollection(Kind);
  TZQBConfigObject* object = nullptr;
  // These flags tell the handler at the end how far the work got: whether status 0 went out,
  // whether the object has left its collection and now belongs to this method, and whether a job's
  // lock is held.
  bool reported = false;
  bool removed = false;
  bool jobLocked = false;
  try {
    object = collection->FindByName(Name, true);
    ReportDropStatus(0, object);
    reported = true;
    // For a module the first test is true, so the check runs for every caller. For a store it runs
    // unless the caller is the System user.
    if (!SystemUserMayChange(Kind) || !IsSystemUser()) object->CheckSystemObject();
    switch (Kind) {
      case K::Database: {
        auto* database = static_cast<TZQBDatabaseContainer*>(object);
        // The factory drops the database through its manager while the container is still in the
        // configuration. The manager is then removed, because the container is deleted at the end.
        Factory().DropDatabase(*GetDatabaseManager(database), KeepContents);
        RemoveDatabaseManager(database);
        break;
      }
      case K::User:
      case K::Module:
        // The lock spans only the work on dependencies, and both the handler and the normal path
        // release it within this case. The outer handler therefore has nothing to release for
        // users and modules.
        FLockManager->LockObject(AsLockable(object), ltExclusive, -1);
        try {
          // A job's RUN AS always names an existing user: a run user is
          // not dropped while a job names it.
          if (Kind == K::User) RefuseDropOfRunUser(*FConfig, *object);
          // The run-user test above comes first, so a refused user keeps its dependencies.
          // CheckDependencies comes second and therefore sees only what DropDependencies has left.
          object->DropDependencies();
          object->CheckDependencies(std::u16string(kDropped));
        } catch (...) {
          FLockManager->UnlockObject(AsLockable(object), ltExclusive);
          throw;
        }
        FLockManager->UnlockObject(AsLockable(object), ltExclusive);
        break;
      case K::Role:
        object->DropDependencies();
        object->CheckDependencies(std::u16string(kDropped));
        break;
      case K::Job:
        object->CheckDependencies(std::u16string(kDropped));
        // The lock on a job outlives the switch and is released only after EndUpdate, so the job
        // stays locked until its removal is complete. The flag hands the release over to the code
        // below or to the handler.
        jobLocked = FLockManager->LockObject(AsLockable(object), ltExclusive, -1);
        break;
      case K::Store: {
        auto* store = static_cast<TZQBStore*>(object);
        // As with a database, the factory drops the store through its manager, which must be
        // removed before the store object is deleted.
        Factory().DropStore(*GetStoreManager(store), KeepContents);
        RemoveStoreManager(store);
        break;
      }
      case K::TextFilter:
      case K::Migrator:
        object->CheckDependencies(std::u16string(kDropped));
        break;
      // Dependencies of a word generator are dropped without a following CheckDependencies, so
      // remaining ones do not stop the drop here.
      case K::WordGenerator:
        object->DropDependencies();
        break;
    }
    // Remove takes the object out of the collection without deleting it. From here on this method
    // owns it, which the removed flag records for the handler.
    collection->Remove(object);
    removed = true;
    FConfigManager->EndUpdate();
    if (jobLocked) FLockManager->UnlockObject(AsLockable(object), ltExclusive);
    // Cleared so that a status handler raising in the next call does not lead to a second release.
    jobLocked = false;
    ReportDropStatus(2, object);
  } catch (...) {
    // Without a status 0 there is no status 1, so an unknown name goes unreported and the null
    // object is not used.
    if (reported) ReportFailure([&] { ReportDropStatus(1, object); });
    if (jobLocked) {
      try {
        FLockManager->UnlockObject(AsLockable(object), ltExclusive);
      } catch (...) {
      }
    }
    if (FConfigManager->Updating()) FConfigManager->CancelUpdate();
    // Only an object already out of its collection is deleted. This comes last because the status
    // call and the unlock above still use it.
    if (removed) delete object;
    throw;
  }
  // The final status above still reads the object, so the delete has to follow it.
  delete object;
}

void TZQBLocalSessionManager::RenameObject(TZQBConfigObjectKind Kind, const std::u16string& OldName,
                                           const std::u16string& NewName) {
  // The text is built here because OperationText takes one name; renaming the job Nightly to
  // Weekly gives "RENAME JOB Nightly TO Weekly".
  const std::u16string text =
      std::u16string(u"RENAME ") + Keyword(Kind) + u" " + OldName + u" TO " + NewName;
  CheckLoggedIn(text);
  RequireAdministrator(text);
  RequireConfigWritable(text);
  FConfigManager->BeginUpdate();
  TZQBConfigObjects* collection = KindCollection(Kind);
  TZQBConfigObject* object = nullptr;
  bool reported = false;
  bool locked = false;
  try {
    object = collection->FindByName(OldName, true);
    ReportRenameStatus(0, object);
    reported = true;
    if (!SystemUserMayChange(Kind) || !IsSystemUser()) object->CheckSystemObject();
    // The new name is checked against the collection before anything changes, so a refusal leaves
    // the object and its dependencies as they were.
    collection->CheckRename(object, NewName);
    switch (Kind) {
      case K::Database:
        // Refused while another session uses the database.
        Factory().RenameDatabase(
            *GetDatabaseManager(static_cast<TZQBDatabaseContainer*>(object)), NewName);
        // The object takes the new name only after the factory has renamed the database, so a
        // refused rename leaves the old name. Databases and stores also set the internal name,
        // which the other kinds do not.
        object->SetName(NewName);
        object->SetInternalName(NewName);
        break;
      case K::Store:
        object->SetName(NewName);
        object->SetInternalName(NewName);
        break;
      case K::User:
      case K::Module:
        locked = FLockManager->LockObject(AsLockable(object), ltExclusive, -1);
        // AlterDependencies receives the new name while the object still carries the old one, so
        // it has both at hand; SetName must therefore follow it.
        object->AlterDependencies(NewName);
        object->SetName(NewName);
        FLockManager->UnlockObject(AsLockable(object), ltExclusive);
        // The lock is released within the case, and the flag is cleared so that neither the code
        // after the switch nor the handler releases it again.
        locked = false;
        break;
      case K::Role:
      case K::WordGenerator:
        // The same order as for users and modules, but without a lock, since these two kinds are
        // not lockable.
        object->AlterDependencies(NewName);
        object->SetName(NewName);
        break;
      case K::Job:
        locked = FLockManager->LockObject(AsLockable(object), ltExclusive, -1);
        object->SetName(NewName);
        // A job's definition holds the name as well, so both are changed under one lock. As in
        // DropObject, that lock is kept until the update has ended.
        static_cast<TZQBJob*>(object)->Definition()->Rename(NewName);
        break;
      case K::TextFilter:
      case K::Migrator:
        object->SetName(NewName);
        break;
    }
    FConfigManager->EndUpdate();
    if (locked) FLockManager->UnlockObject(AsLockable(object), ltExclusive);
    locked = false;
    ReportRenameStatus(2, object);
  } catch (...) {
    // The object remains in its collection on failure and success alike, so in contrast to
    // DropObject nothing is deleted here.
    if (reported) ReportFailure([&] { ReportRenameStatus(1, object); });
    if (locked) {
      try {
        FLockManager->UnlockObject(AsLockable(object), ltExclusive);
      } catch (...) {
      }
    }
    if (FConfigManager->Updating()) FConfigManager->CancelUpdate();
    throw;
  }
}

// ---- Grants and revokes ------------------------------------------------------------------------

void TZQBLocalSessionManager::GrantOrRevokeRole(bool Grant, const std::u16string& UserName,
                                                const std::u16string& RoleName) {
  // Serves both directions, with Grant choosing the text, the status method and the call. Granting
  // Readers to Anna gives "GRANT Readers TO Anna", and revoking it gives "REVOKE Readers FROM
  // Anna".
  const std::u16string text = Grant ? u"GRANT " + RoleName + u" TO " + UserName
                                    : u"REVOKE " + RoleName + u" FROM " + UserName;
  CheckLoggedIn(text);
  RequireAdministrator(text);
  RequireConfigWritable(text);
  FConfigManager->BeginUpdate();
  TZQBUser* user = nullptr;
  TZQBRole* role = nullptr;
  try {
    user = static_cast<TZQBUser*>(FConfig->Users()->FindByName(UserName, true));
    // This check precedes status 0, so the refusal of a system user sends no status message at
    // all.
    if (!IsSystemUser()) user->CheckSystemObject();
    role = static_cast<TZQBRole*>(FConfig->Roles()->FindByName(RoleName, true));
    Grant ? ReportGrantRoleStatus(0, user, role) : ReportRevokeRoleStatus(0, user, role);
    // EndUpdate is inside this block, so a failure to complete the update is also reported as 1.
    // If the final status handler raises instead, no 1 is sent, and Updating decides whether
    // anything is left to cancel.
    try {
      if (Grant)
        user->GrantRole(FCurrentUser, role);
      else
        user->RevokeRole(role);
      FConfigManager->EndUpdate();
    } catch (...) {
      ReportFailure([&] {
        Grant ? ReportGrantRoleStatus(1, user, role) : ReportRevokeRoleStatus(1, user, role);
      });
      throw;
    }
    Grant ? ReportGrantRoleStatus(2, user, role) : ReportRevokeRoleStatus(2, user, role);
  } catch (...) {
    if (FConfigManager->Updating()) FConfigManager->CancelUpdate();
    throw;
  }
}

void TZQBLocalSessionManager::GrantOrRevokePrivilege(bool Grant,
                                                     const std::u16string& AuthorizationName,
                                                     const std::u16string& ObjectName,
                                                     TZQBPrivilegedConfigObjectType ObjectType,
                                                     int32_t Privilege) {
  // The privilege name is obtained once and used both in the operation text and in each status
  // message.
  const std::u16string privilegeText = GetPrivilegeName(Privilege);
  const std::u16string text =
      Grant ? FormatMessageText(u"GRANT %s ON %s TO %s", {privilegeText, ObjectName, AuthorizationName})
            : FormatMessageText(u"REVOKE %s ON %s FROM %s",
                                {privilegeText, ObjectName, AuthorizationName});
  CheckLoggedIn(text);
  RequireAdministrator(text);
  RequireConfigWritable(text);
  FConfigManager->BeginUpdate();
  try {
    auto* grantee = static_cast<TZQBAuthorization*>(
        FConfig->Authorizations()->FindByName(AuthorizationName, true));
    // Any type other than otStore is looked up among the databases, so callers must pass only
    // types that fit one of these two collections.
    TZQBConfigObjects* objects = ObjectType == otStore
                                     ? static_cast<TZQBConfigObjects*>(FConfig->Stores())
                                     : static_cast<TZQBConfigObjects*>(FConfig->Databases());
    auto* object = static_cast<TZQBPrivilegedConfigObject*>(objects->FindByName(ObjectName, true));
    Grant ? ReportGrantPrivilegeStatus(0, object, privilegeText)
          : ReportRevokePrivilegeStatus(0, object, privilegeText);
    try {
      // Here the system-object check follows status 0, unlike in GrantOrRevokeRole, so a refusal
      // is reported as 1 before the exception travels on.
      if (!IsSystemUser()) object->CheckSystemObject();
      // ZQBPrivilegeAll selects the call for all privileges in either direction; any other value
      // is handed on as given.
      if (Grant && Privilege == ZQBPrivilegeAll)
        object->GrantAllPrivileges(FCurrentUser, grantee);
      else if (Grant)
        object->GrantPrivilege(FCurrentUser, grantee, Privilege);
      else if (Privilege == ZQBPrivilegeAll)
        object->RevokeAllPrivileges(grantee);
      else
        object->RevokePrivilege(grantee, Privilege);
      FConfigManager->EndUpdate();
    } catch (...) {
      // The report uses the object resolved before status 0, and any exception it raises is
      // dropped so that the original one reaches the outer handler.
      ReportFailure([&] {
        Grant ? ReportGrantPrivilegeStatus(1, object, privilegeText)
              : ReportRevokePrivilegeStatus(1, object, privilegeText);
      });
      throw;
    }
    Grant ? ReportGrantPrivilegeStatus(2, object, privilegeText)
          : ReportRevokePrivilegeStatus(2, object, privilegeText);
  } catch (...) {
    // Covers both lookup failures, which send no status, and failures already reported above. The
    // update is cancelled only if it is still open.
    if (FConfigManager->Updating()) FConfigManager->CancelUpdate();
    throw;
  }
}

void TZQBLocalSessionManager::GrantRole(const std::u16string& UserName,
                                        const std::u16string& RoleName) {
  GrantOrRevokeRole(true, UserName, RoleName);
}
void TZQBLocalSessionManager::RevokeRole(const std::u16string& UserName,
                                         const std::u16string& RoleName) {
  GrantOrRevokeRole(false, UserName, RoleName);
}
void TZQBLocalSessionManager::GrantPrivilege(const std::u16string& AuthorizationName,
                                             const std::u16string& ObjectName,
                                             TZQBPrivilegedConfigObjectType ObjectType,
                                             int32_t PrivilegeToGrant) {
  GrantOrRevokePrivilege(true, AuthorizationName, ObjectName, ObjectType, PrivilegeToGrant);
}
void TZQBLocalSessionManager::RevokePrivilege(const std::u16string& AuthorizationName,
                                              const std::u16string& ObjectName,
                                              TZQBPrivilegedConfigObjectType ObjectType,
                                              int32_t PrivilegeToRevoke) {
  GrantOrRevokePrivilege(false, AuthorizationName, ObjectName, ObjectType, PrivilegeToRevoke);
}

// ---- The kinds ------------------------------------------------------------------------------------

#define ZQB_CONFIG_KIND_OPERATIONS(KindName, Class, Kind)                                      \
  Class* TZQBLocalSessionManager::BeginCreate##KindName(const std::u16string& New##KindName##Name) { \
    return static_cast<Class*>(BeginCreateObject(Kind, New##KindName##Name));                  \
  }                                                                                            \
  void TZQBLocalSessionManager::EndCreate##KindName(Class* New##KindName) {                    \
    EndCreateObject(Kind, New##KindName);                                                      \
  }                                                                                            \
  void TZQBLocalSessionManager::CancelCreate##KindName(Class* New##KindName) {                 \
    CancelCreateObject(Kind, New##KindName);                                                   \
  }

// Generates the three alter methods of a kind by pasting its name, so User yields BeginAlterUser,
// EndAlterUser and CancelAlterUser. Class must be the real type of the objects of Kind, because
// the cast is unchecked.
#define ZQB_CONFIG_KIND_ALTER(KindName, Class, Kind)                                           \
  Class* TZQBLocalSessionManager::BeginAlter##KindName(                                        \
      const std::u16string& Existing##KindName##Name) {                                        \
    return static_cast<Class*>(BeginAlterObject(Kind, Existing##KindName##Name));              \
  }                                                                                            \
  void TZQBLocalSessionManager::EndAlter##KindName(Class* Existing##KindName) {                \
    EndAlterObject(Kind, Existing##KindName);                                                  \
  }                                                                                            \
  void TZQBLocalSessionManager::CancelAlter##KindName(Class* Existing##KindName) {             \
    CancelAlterObject(Kind, Existing##KindName);                                               \
  }

#define ZQB_CONFIG_KIND_RENAME(KindName, Kind)                                                 \
  void TZQBLocalSessionManager::Rename##KindName(const std::u16string& Existing##KindName##Name, \
                                                 const std::u16string& New##KindName##Name) {  \
    RenameObject(Kind, Existing##KindName##Name, New##KindName##Name);                         \
  }

// Passes false for KeepContents, which has no effect on the kinds that use this macro. Databases
// and stores have their own drop methods because they take that argument from the caller.
#define ZQB_CONFIG_KIND_DROP(KindName, Kind)                                                   \
  void TZQBLocalSessionManager::Drop##KindName(const std::u16string& KindName##Name) {         \
    DropObject(Kind, KindName##Name, false);                                                   \
  }

// Databases use neither the alter macro nor the drop macro: their alter methods are written out
// above, and the drop method below takes KeepContents.
ZQB_CONFIG_KIND_OPERATIONS(Database, TZQBDatabaseContainer, K::Database)
ZQB_CONFIG_KIND_RENAME(Database, K::Database)
void TZQBLocalSessionManager::DropDatabase(const std::u16string& DatabaseName, bool KeepContents) {
  DropObject(K::Database, DatabaseName, KeepContents);
}

ZQB_CONFIG_KIND_OPERATIONS(User, TZQBUser, K::User)
ZQB_CONFIG_KIND_ALTER(User, TZQBUser, K::User)
ZQB_CONFIG_KIND_DROP(User, K::User)
ZQB_CONFIG_KIND_RENAME(User, K::User)

ZQB_CONFIG_KIND_OPERATIONS(Role, TZQBRole, K::Role)
ZQB_CONFIG_KIND_ALTER(Role, TZQBRole, K::Role)
ZQB_CONFIG_KIND_DROP(Role, K::Role)
ZQB_CONFIG_KIND_RENAME(Role, K::Role)

ZQB_CONFIG_KIND_OPERATIONS(Job, TZQBJob, K::Job)
ZQB_CONFIG_KIND_ALTER(Job, TZQBJob, K::Job)
ZQB_CONFIG_KIND_DROP(Job, K::Job)
ZQB_CONFIG_KIND_RENAME(Job, K::Job)

ZQB_CONFIG_KIND_OPERATIONS(Store, TZQBStore, K::Store)
ZQB_CONFIG_KIND_ALTER(Store, TZQBStore, K::Store)
ZQB_CONFIG_KIND_RENAME(Store, K::Store)
void TZQBLocalSessionManager::DropStore(const std::u16string& StoreName, bool KeepContents) {
  // The flag goes on to the factory through DropObject, as it does for a database.
  DropObject(K::Store, StoreName, KeepContents);
}

ZQB_CONFIG_KIND_OPERATIONS(Module, TZQBModule, K::Module)
ZQB_CONFIG_KIND_ALTER(Module, TZQBModule, K::Module)
ZQB_CONFIG_KIND_DROP(Module, K::Module)
ZQB_CONFIG_KIND_RENAME(Module, K::Module)

ZQB_CONFIG_KIND_OPERATIONS(TextFilter, TZQBTextFilter, K::TextFilter)
ZQB_CONFIG_KIND_ALTER(TextFilter, TZQBTextFilter, K::TextFilter)
ZQB_CONFIG_KIND_DROP(TextFilter, K::TextFilter)
ZQB_CONFIG_KIND_RENAME(TextFilter, K::TextFilter)

ZQB_CONFIG_KIND_OPERATIONS(WordGenerator, TZQBWordGenerator, K::WordGenerator)
ZQB_CONFIG_KIND_ALTER(WordGenerator, TZQBWordGenerator, K::WordGenerator)
ZQB_CONFIG_KIND_DROP(WordGenerator, K::WordGenerator)
ZQB_CONFIG_KIND_RENAME(WordGenerator, K::WordGenerator)

ZQB_CONFIG_KIND_OPERATIONS(Migrator, TZQBMigrator, K::Migrator)
ZQB_CONFIG_KIND_ALTER(Migrator, TZQBMigrator, K::Migrator)
ZQB_CONFIG_KIND_DROP(Migrator, K::Migrator)
ZQB_CONFIG_KIND_RENAME(Migrator, K::Migrator)
