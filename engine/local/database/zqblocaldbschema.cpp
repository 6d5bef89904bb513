// Definition changes of views, indexes, triggers, functions and procedures,
// and the enabling of triggers, defaults and generated columns.
//
// Every change runs inside one catalogue update bracket: Begin... opens it
// and answers the object the caller fills in or changes, End... writes it,
// Cancel... rereads the stored catalogue. An object that is altered,
// dropped or renamed is locked exclusively through its manager meanwhile.
// Session-temporary objects live only in this session's catalogue: their
// changes give the bracket up at once, so they never write the catalogue
// file. For a stored table's index the index file changes first (with a
// backup copy), then the catalogue is written, then the table flushed; a
// failure after the file change puts the old index file back.
#include <algorithm>
#include <string>

#include "engine/foundation/zqberror.h"
#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogroutines.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogtriggers.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/tables/zqbcatalogmgr.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbviewmgr.h"

namespace {

// Wider than the TemporaryForSession() test the index methods use for their checks: a table that
// answers true to Temporary() alone still leaves the catalogue bracket in FindIndexTable, but
// stays subject to the transaction and privilege checks.
bool IsTemporaryObject(const TZQBConfigObject* Object) {
  return Object->Temporary() || Object->TemporaryForSession();
}

// The index's place in its table's list (the table manager's numbering).
int32_t PositionOf(TZQBVirtualTable* Table, TZQBIndex* Index) {
  // Compares pointers, not names, so Index must be the very object in the list. The answer is -1
  // when it is not there, which is why EndCreateIndex asks after Add and DropIndex asks before
  // Remove.
  TZQBIndexes* indexes = Table->Indexes();
  for (int32_t i = 0; i < indexes->Count(); ++i)
    if (indexes->Object(i) == Index) return i;
  return -1;
}

// Runs Change with Manager's object locked exclusively; the lock is given
// back whatever happens.
template <typename TChange>
void UnderExclusiveLock(TZQBSchemaObjectManager* Manager, TChange&& Change) {
  // Taken outside the try: if the lock itself fails, there is nothing to give back and Change does
  // not run.
  Manager->LockObject(ltExclusive);
  try {
    Change();
  } catch (...) {
    // Wrapped quietly so that a failing unlock does not take the place of the exception from
    // Change, which is rethrown below.
    ZQBQuietly([&] { Manager->UnlockObject(ltExclusive); });
    throw;
  }
  // Kept outside the try, so an error from this unlock does not lead to a second unlock in the
  // handler.
  Manager->UnlockObject(ltExclusive);
}

// Puts Trigger into Triggers at its requested position: first below 0,
// appended at or past the count.
void PlaceTrigger(TZQBTriggers* Triggers, TZQBTrigger* Trigger) {
  // With three triggers in the list, position -1 becomes 0 and goes first, 1 is inserted between
  // the first and the second, and 3 or 7 is not below the count and is appended.
  const int32_t position = std::max(Trigger->Position(), 0);
  if (position < Triggers->Count())
    Triggers->Insert(position, Trigger);
  else
    Triggers->Add(Trigger);
}

}  // namespace

// ---- The common protocol ------------------------------------------------------------------

void TZQBLocalDatabaseManager::MarkInformationTableNotLoaded(const std::u16string& Name) {
  // Does nothing when there is no information schema or it has no table of that name, so callers
  // need not test first. They call it after changing objects or settings that the named table
  // shows.
  TZQBSchema* information = FCatalog->InformationSchema();
  if (information == nullptr) return;
  if (TZQBConfigObject* table = information->Tables()->TZQBConfigObjects::FindByName(Name, false))
    static_cast<TZQBBaseTable*>(table)->SetTableLoaded(false);
}

// Opens the bracket and answers a new object that is not in its list yet. The caller fills it in
// and passes it to EndCreateSchemaObject, or to CancelCreateSchemaObject to give up. The status
// reports use 0 for the start, 1 for cancelled and 2 for done, here as in alter, drop and rename.
TZQBPrivilegedSchemaObject* TZQBLocalDatabaseManager::BeginCreateSchemaObject(
    const TZQBSchemaObjectKind& Kind, const std::u16string& Name) {
  const std::u16string text = FormatMessageText(Kind.CreateText, {Name});
  // All checks come before BeginUpdate, so a refusal here leaves no bracket to cancel.
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  CheckNoActiveTransaction(text);
  FSessionManager->RequireDatabasePrivilege(FDatabase, ZQBPrivilegeCreate, text);
  if (!FSessionManager->IsSystemUser()) FDatabase->CheckSystemObject();
  FCatalogManager->BeginUpdate();
  TZQBPrivilegedSchemaObject* object = nullptr;
  try {
    // The pointer is declared outside the try so that the handler can free a half-prepared object;
    // deleting it while still null is harmless.
    object = static_cast<TZQBPrivilegedSchemaObject*>(
        Kind.List->GetNewObject(FSessionManager->CurrentUser()));
    object->SetName(Name);
    object->SetInternalName(Name);
    // Routines and views take their lock slots from separate sources in the catalogue, and the
    // cast follows the same flag. A kind with the wrong Routine value would be cast to a class it
    // is not.
    if (Kind.Routine)
      static_cast<TZQBRoutine*>(object)->SetLockSlot(FCatalog->GetNewRoutineLockSlot());
    else
      static_cast<TZQBVirtualTable*>(object)->SetLockSlot(FCatalog->GetNewVirtualTableLockSlot());
    object->GrantDefaultPrivileges();
    FSessionManager->ReportCreateStatus(0, object);
  } catch (...) {
    // The caller has no object to cancel with: the bracket ends here.
    delete object;
    // Quiet, so that the caller sees the error that stopped the creation and not one from the
    // cancel.
    ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
    throw;
  }
  return object;
}

// On failure the bracket stays open and the object stays alive: unlike EndAlterSchemaObject, this
// method does not cancel by itself. The caller must follow an exception with
// CancelCreateSchemaObject, which takes the object out of the list again and frees it.
void TZQBLocalDatabaseManager::EndCreateSchemaObject(const TZQBSchemaObjectKind& Kind,
                                                     TZQBPrivilegedSchemaObject* Object) {
  // The object has to be in the list before EndUpdate, or the catalogue would be written without
  // it.
  Kind.List->Add(Object);
  try {
    FCatalogManager->EndUpdate();
  } catch (...) {
    // The object leaves with the caller's cancel: no manager may keep it.
    ZQBQuietly([&] { Kind.Managers->Remove(Object); });
    throw;
  }
  // Reported after the write, so a listener does not hear of success for an object that was not
  // stored.
  FSessionManager->ReportCreateStatus(2, Object);
}

// Serves both a caller that gives up before the end and one whose EndCreateSchemaObject failed. A
// null Object is accepted and ends the bracket alone. The object is freed here, so the caller's
// pointer is stale afterwards.
void TZQBLocalDatabaseManager::CancelCreateSchemaObject(const TZQBSchemaObjectKind& Kind,
                                                        TZQBPrivilegedSchemaObject* Object) {
  if (Object != nullptr) {
    ZQBQuietly([&] { FSessionManager->ReportCreateStatus(1, Object); });
    // An object that joined the list (its creation failed at the end)
    // leaves it again; either way nothing else holds it now.
    if (Object->Position() != -1) {
      // The manager goes before the object leaves the list and is freed, since managers are looked
      // up by the object's pointer.
      Kind.Managers->Remove(Object);
      Kind.List->Remove(Object);
    }
    delete Object;
  }
  // Not wrapped quietly: an error while rereading the catalogue reaches the caller.
  FCatalogManager->CancelUpdate();
}

// Answers the live catalogue object, not a copy, with its manager locked exclusively and the
// bracket open. The caller changes it in place and then calls EndAlterSchemaObject or
// CancelAlterSchemaObject; until one of them runs, both the lock and the bracket are held.
TZQBPrivilegedSchemaObject* TZQBLocalDatabaseManager::BeginAlterSchemaObject(
    const TZQBSchemaObjectKind& Kind, const std::u16string& Name) {
  const std::u16string text = FormatMessageText(Kind.AlterText, {Name});
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  CheckNoActiveTransaction(text);
  FCatalogManager->BeginUpdate();
  TZQBPrivilegedSchemaObject* object = nullptr;
  bool locked = false;
  try {
    // The result is used without a null test, so the code relies on the true argument turning a
    // missing name into an exception.
    object = static_cast<TZQBPrivilegedSchemaObject*>(Kind.List->FindByName(Name, true));
    FSessionManager->ReportAlterStatus(0, object);
    // The text is built again from the object's own name, so a refusal shows the stored spelling
    // rather than the one the caller typed.
    FSessionManager->RequireDatabasePrivilege(
        FDatabase, ZQBPrivilegeAlter, FormatMessageText(Kind.AlterText, {object->Name()}));
    Kind.Managers->Get(object, true)->LockObject(ltExclusive);
    // Set only after LockObject has returned, so the handler unlocks nothing that was not locked.
    locked = true;
  } catch (...) {
    // The two arguments follow how far the work got. If the name was not found both are null and
    // only the bracket ends; if the privilege was refused, the cancel is reported but nothing is
    // unlocked; after the lock, both steps are done.
    CancelAlterSchemaObject(Kind, locked ? object : nullptr, object);
    throw;
  }
  return object;
}

// Ends the alter whether it succeeds or fails: on an exception the cancel has already run, and the
// caller must not cancel again.
void TZQBLocalDatabaseManager::EndAlterSchemaObject(const TZQBSchemaObjectKind& Kind,
                                                    TZQBPrivilegedSchemaObject* Object) {
  try {
    // The lock is given back before the catalogue is written, so it does not cover EndUpdate.
    Kind.Managers->Get(Object, true)->UnlockObject(ltExclusive);
    FCatalogManager->EndUpdate();
  } catch (...) {
    // Null for the locked object: either the unlock has already been done or it is what failed,
    // and it is not tried a second time.
    CancelAlterSchemaObject(Kind, nullptr, Object);
    throw;
  }
  FSessionManager->ReportAlterStatus(2, Object);
}

// Locked and Reported are separate because a failed begin may have reported an object it had not
// locked yet. Either may be null, which skips its step; the catalogue is reread in each case.
void TZQBLocalDatabaseManager::CancelAlterSchemaObject(const TZQBSchemaObjectKind& Kind,
                                                       TZQBPrivilegedSchemaObject* Locked,
                                                       TZQBPrivilegedSchemaObject* Reported) {
  if (Locked != nullptr)
    ZQBQuietly([&] { Kind.Managers->Get(Locked, true)->UnlockObject(ltExclusive); });
  if (Reported != nullptr) ZQBQuietly([&] { FSessionManager->ReportAlterStatus(1, Reported); });
  // The object gets its stored definition back.
  FCatalogManager->CancelUpdate();
}

// Finds the object for a drop or rename. A session view hides a stored view of the same name,
// because the temporary list is searched first. List tells the caller where the object was found,
// and Updating is cleared when the bracket has been given up.
TZQBPrivilegedSchemaObject* TZQBLocalDatabaseManager::FindChangedSchemaObject(
    const TZQBSchemaObjectKind& Kind, const std::u16string& Name,
    TZQBPrivilegedCatalogObjects*& List, bool& Updating) {
  if (Kind.TemporaryList != nullptr) {
    // The qualified call picks the base class's lookup, whatever overloads or overrides the list's
    // own class has. Its false argument lets a missing name come back as null, so the search can
    // go on in the stored list.
    if (TZQBConfigObject* own = Kind.TemporaryList->TZQBConfigObjects::FindByName(Name, false)) {
      // This session's own object: never part of the catalogue file.
      List = Kind.TemporaryList;
      // Cleared before the cancel: if CancelUpdate throws, the caller's handler must not cancel
      // the same bracket again.
      Updating = false;
      FCatalogManager->CancelUpdate();
      return static_cast<TZQBPrivilegedSchemaObject*>(own);
    }
  }
  List = Kind.List;
  return static_cast<TZQBPrivilegedSchemaObject*>(
      Kind.List->FindByName(Name, FSessionManager->CurrentUser(), true));
}

// Runs the whole bracket in one call. Two flags drive the handler: updating says that the bracket
// is still ours to end, and reported says that a start was announced and needs its matching
// cancel.
void TZQBLocalDatabaseManager::DropSchemaObject(const TZQBSchemaObjectKind& Kind,
                                                const std::u16string& Name) {
  const std::u16string text = FormatMessageText(Kind.DropText, {Name});
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  CheckNoActiveTransaction(text);
  FCatalogManager->BeginUpdate();
  bool updating = true;
  TZQBPrivilegedSchemaObject* object = nullptr;
  TZQBPrivilegedCatalogObjects* list = Kind.List;
  bool reported = false;
  try {
    object = FindChangedSchemaObject(Kind, Name, list, updating);
    // For routines TemporaryList is null while list is not, so this is false and the stored-object
    // path is taken.
    const bool session = list == Kind.TemporaryList;
    FSessionManager->ReportDropStatus(0, object);
    reported = true;
    // A session object needs no database privilege to be dropped; the system object and dependency
    // checks below still apply to it.
    if (!session) FSessionManager->RequireDatabasePrivilege(FDatabase, ZQBPrivilegeDrop, text);
    if (!FSessionManager->IsSystemUser()) object->CheckSystemObject();
    // Checked before the removal, while the object is still in its list and a refusal changes
    // nothing.
    object->CheckDependencies(u"dropped");
    UnderExclusiveLock(Kind.Managers->Get(object, true), [&] {
      list->Remove(object);
    });
    // Must wait until UnderExclusiveLock has returned, because that gives the lock back through
    // this very manager.
    Kind.Managers->Remove(object);
    if (session && Kind.InformationTable != nullptr)
      MarkInformationTableNotLoaded(Kind.InformationTable);
    // The flag is cleared on the next line, after the call, so a failed write still finds it true
    // and the handler rereads the catalogue.
    if (updating) FCatalogManager->EndUpdate();
    updating = false;
    FSessionManager->ReportDropStatus(2, object);
  } catch (...) {
    if (reported) ZQBQuietly([&] { FSessionManager->ReportDropStatus(1, object); });
    if (updating) ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
    // A stored object removed before the failure is back with the reread;
    // the removed copy is freed.
    if (object != nullptr && object->Removed()) {
      ZQBQuietly([&] { Kind.Managers->Remove(object); });
      delete object;
    }
    throw;
  }
  // Freed last, since the final status report still takes the object.
  if (object->Removed()) delete object;
}

// Follows the steps of DropSchemaObject, but the object stays in its list, so neither its manager
// is removed nor anything freed. On failure a stored object gets its old name back from the
// reread.
void TZQBLocalDatabaseManager::RenameSchemaObject(const TZQBSchemaObjectKind& Kind,
                                                  const std::u16string& OldName,
                                                  const std::u16string& NewName) {
  const std::u16string text = FormatMessageText(Kind.RenameText, {OldName, NewName});
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  CheckNoActiveTransaction(text);
  FCatalogManager->BeginUpdate();
  bool updating = true;
  TZQBPrivilegedSchemaObject* object = nullptr;
  TZQBPrivilegedCatalogObjects* list = Kind.List;
  bool reported = false;
  try {
    object = FindChangedSchemaObject(Kind, OldName, list, updating);
    const bool session = list == Kind.TemporaryList;
    FSessionManager->ReportRenameStatus(0, object);
    reported = true;
    if (!session) FSessionManager->RequireDatabasePrivilege(FDatabase, ZQBPrivilegeAlter, text);
    if (!FSessionManager->IsSystemUser()) object->CheckSystemObject();
    // Asked of the list the object was found in, so a session view is checked against the
    // session's views and a stored one against the stored views. It comes before the lock and
    // before anything is changed.
    list->CheckRename(object, NewName);
    UnderExclusiveLock(Kind.Managers->Get(object, true), [&] {
      // Objects that refer to a routine follow its new name in the same
      // catalogue write.
      if (Kind.Routine) object->AlterDependencies(NewName);
      object->SetName(NewName);
      // A session object keeps the internal name it had; for a stored one both names change
      // together, as they were set together in BeginCreateSchemaObject.
      if (!session) object->SetInternalName(NewName);
      // A routine's definition carries its name as well, so it is renamed in step with the object.
      if (Kind.Routine) static_cast<TZQBRoutine*>(object)->Definition()->Rename(NewName);
    });
    if (session && Kind.InformationTable != nullptr)
      MarkInformationTableNotLoaded(Kind.InformationTable);
    if (updating) FCatalogManager->EndUpdate();
    updating = false;
    FSessionManager->ReportRenameStatus(2, object);
  } catch (...) {
    if (reported) ZQBQuietly([&] { FSessionManager->ReportRenameStatus(1, object); });
    if (updating) ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
    throw;
  }
}

// ---- Views --------------------------------------------------------------------------------

TZQBLocalDatabaseManager::TZQBSchemaObjectKind TZQBLocalDatabaseManager::ViewKind() const {
  // Built afresh for each call from the default schema and not kept, so the pointers in it are
  // those current at the time of the call.
  TZQBSchema* schema = FCatalog->DefaultSchema();
  // The false after the texts is the Routine flag: views take virtual table lock slots, and a
  // rename does not rewrite their dependents. The last entry names the information table to mark
  // when a session view is dropped or renamed.
  return {schema->Views(),    schema->TemporaryViews(), FViewManagers.get(),
          u"CREATE VIEW %s",  u"ALTER VIEW %s",         u"DROP VIEW %s",
          u"RENAME VIEW %s TO %s", false,               u"TemporaryViews"};
}

TZQBView* TZQBLocalDatabaseManager::BeginCreateView(const std::u16string& NewViewName) {
  return static_cast<TZQBView*>(BeginCreateSchemaObject(ViewKind(), NewViewName));
}

// After an exception the view still belongs to the caller, who has to pass it to CancelCreateView.
void TZQBLocalDatabaseManager::EndCreateView(TZQBView* NewView) {
  EndCreateSchemaObject(ViewKind(), NewView);
}

void TZQBLocalDatabaseManager::CancelCreateView(TZQBView* NewView) {
  CancelCreateSchemaObject(ViewKind(), NewView);
}

TZQBView* TZQBLocalDatabaseManager::BeginAlterView(const std::u16string& ExistingViewName) {
  return static_cast<TZQBView*>(BeginAlterSchemaObject(ViewKind(), ExistingViewName));
}

void TZQBLocalDatabaseManager::EndAlterView(TZQBView* ExistingView) {
  EndAlterSchemaObject(ViewKind(), ExistingView);
}

// For use between BeginAlterView and EndAlterView, while the lock is held: the same view is passed
// as the locked and the reported object. A failed begin or end has already cancelled.
void TZQBLocalDatabaseManager::CancelAlterView(TZQBView* ExistingView) {
  CancelAlterSchemaObject(ViewKind(), ExistingView, ExistingView);
}

void TZQBLocalDatabaseManager::DropView(const std::u16string& ViewName) {
  DropSchemaObject(ViewKind(), ViewName);
}

void TZQBLocalDatabaseManager::RenameView(const std::u16string& ExistingViewName,
                                          const std::u16string& NewViewName) {
  RenameSchemaObject(ViewKind(), ExistingViewName, NewViewName);
}

// The view itself is not used here: the method does no more than have the list of temporary views
// read again.
void TZQBLocalDatabaseManager::AddTemporaryView(TZQBView* /*NewView*/) {
  MarkInformationTableNotLoaded(u"TemporaryViews");
}

// The pointer is set to null only when the view has really been removed and freed. A caller that
// still sees a pointer afterwards knows that the view was in use and stayed.
void TZQBLocalDatabaseManager::RemoveTemporaryView(TZQBView*& ExistingView) {
  if (ExistingView == nullptr) return;
  // With false the answer may be null, which here means that no manager exists for the view and it
  // counts as unused.
  TZQBSchemaObjectManager* manager = FViewManagers->Get(ExistingView, false);
  // A view still open somewhere stays until the database closes.
  if (manager != nullptr && manager->UseCount() != 0) return;
  if (manager != nullptr) FViewManagers->Remove(ExistingView);
  TZQBTemporaryViews* views = FCatalog->DefaultSchema()->TemporaryViews();
  views->Remove(ExistingView);
  delete ExistingView;
  ExistingView = nullptr;
  MarkInformationTableNotLoaded(u"TemporaryViews");
}

void TZQBLocalDatabaseManager::DropAllTemporaryViews() {
  TZQBTemporaryViews* views = FCatalog->DefaultSchema()->TemporaryViews();
  // Goes from the end so that removing one view does not shift those still to come: with three
  // views the positions visited are 2, 1 and 0.
  for (int32_t i = views->Count() - 1; i >= 0; --i) {
    auto* view = static_cast<TZQBView*>(views->Object(i));
    // In place of the use count test in RemoveTemporaryView, this takes the exclusive lock for the
    // removal. No privilege is checked and no status is reported.
    UnderExclusiveLock(FViewManagers->Get(view, true), [&] {
      views->Remove(view);
    });
    FViewManagers->Remove(view);
    delete view;
  }
}

// ---- Functions and procedures ---------------------------------------------------------------

TZQBLocalDatabaseManager::TZQBSchemaObjectKind TZQBLocalDatabaseManager::FunctionKind() const {
  // The null after the list says that functions have no session-temporary form, so
  // FindChangedSchemaObject goes straight to the stored list. True marks a routine: it gets a
  // routine lock slot, and a rename also changes its dependents and its definition.
  return {FCatalog->DefaultSchema()->Functions(), nullptr, FRoutineManagers.get(),
          u"CREATE FUNCTION %s",                  u"ALTER FUNCTION %s",
          u"DROP FUNCTION %s",                    u"RENAME FUNCTION %s TO %s",
          true,                                   nullptr};
}

TZQBLocalDatabaseManager::TZQBSchemaObjectKind TZQBLocalDatabaseManager::ProcedureKind() const {
  // Procedures share the routine managers with functions; the list and the statement texts are
  // what differ.
  return {FCatalog->DefaultSchema()->Procedures(), nullptr, FRoutineManagers.get(),
          u"CREATE PROCEDURE %s",                  u"ALTER PROCEDURE %s",
          u"DROP PROCEDURE %s",                    u"RENAME PROCEDURE %s TO %s",
          true,                                    nullptr};
}

TZQBFunction* TZQBLocalDatabaseManager::BeginCreateFunction(const std::u16string& NewFunctionName) {
  return static_cast<TZQBFunction*>(BeginCreateSchemaObject(FunctionKind(), NewFunctionName));
}

void TZQBLocalDatabaseManager::EndCreateFunction(TZQBFunction* NewFunction) {
  EndCreateSchemaObject(FunctionKind(), NewFunction);
}

// Also the required next step when EndCreateFunction has thrown; the function is freed here.
void TZQBLocalDatabaseManager::CancelCreateFunction(TZQBFunction* NewFunction) {
  CancelCreateSchemaObject(FunctionKind(), NewFunction);
}

TZQBFunction* TZQBLocalDatabaseManager::BeginAlterFunction(
    const std::u16string& ExistingFunctionName) {
  return static_cast<TZQBFunction*>(BeginAlterSchemaObject(FunctionKind(), ExistingFunctionName));
}

// A failure here has already cancelled the alter, so CancelAlterFunction must not follow it.
void TZQBLocalDatabaseManager::EndAlterFunction(TZQBFunction* ExistingFunction) {
  EndAlterSchemaObject(FunctionKind(), ExistingFunction);
}

void TZQBLocalDatabaseManager::CancelAlterFunction(TZQBFunction* ExistingFunction) {
  CancelAlterSchemaObject(FunctionKind(), ExistingFunction, ExistingFunction);
}

void TZQBLocalDatabaseManager::DropFunction(const std::u16string& FunctionName) {
  DropSchemaObject(FunctionKind(), FunctionName);
}

void TZQBLocalDatabaseManager::RenameFunction(const std::u16string& ExistingFunctionName,
                                              const std::u16string& NewFunctionName) {
  RenameSchemaObject(FunctionKind(), ExistingFunctionName, NewFunctionName);
}

TZQBProcedure* TZQBLocalDatabaseManager::BeginCreateProcedure(
    const std::u16string& NewProcedureName) {
  return static_cast<TZQBProcedure*>(BeginCreateSchemaObject(ProcedureKind(), NewProcedureName));
}

void TZQBLocalDatabaseManager::EndCreateProcedure(TZQBProcedure* NewProcedure) {
  EndCreateSchemaObject(ProcedureKind(), NewProcedure);
}

// Also the required next step when EndCreateProcedure has thrown; the procedure is freed here.
void TZQBLocalDatabaseManager::CancelCreateProcedure(TZQBProcedure* NewProcedure) {
  CancelCreateSchemaObject(ProcedureKind(), NewProcedure);
}

TZQBProcedure* TZQBLocalDatabaseManager::BeginAlterProcedure(
    const std::u16string& ExistingProcedureName) {
  return static_cast<TZQBProcedure*>(
      BeginAlterSchemaObject(ProcedureKind(), ExistingProcedureName));
}

// A failure here has already cancelled the alter, so CancelAlterProcedure must not follow it.
void TZQBLocalDatabaseManager::EndAlterProcedure(TZQBProcedure* ExistingProcedure) {
  EndAlterSchemaObject(ProcedureKind(), ExistingProcedure);
}

void TZQBLocalDatabaseManager::CancelAlterProcedure(TZQBProcedure* ExistingProcedure) {
  CancelAlterSchemaObject(ProcedureKind(), ExistingProcedure, ExistingProcedure);
}

void TZQBLocalDatabaseManager::DropProcedure(const std::u16string& ProcedureName) {
  DropSchemaObject(ProcedureKind(), ProcedureName);
}

void TZQBLocalDatabaseManager::RenameProcedure(const std::u16string& ExistingProcedureName,
                                               const std::u16string& NewProcedureName) {
  RenameSchemaObject(ProcedureKind(), ExistingProcedureName, NewProcedureName);
}

// ---- Indexes ------------------------------------------------------------------------------

TZQBVirtualTable* TZQBLocalDatabaseManager::FindIndexTable(const std::u16string& TableName,
                                                           bool& Updating) {
  // The lookup covers virtual tables, so the answer need not be a TZQBBaseTable; the callers find
  // out with a dynamic_cast before they touch any file.
  TZQBVirtualTable* table = FCatalog->FindVirtualTable(
      FCatalog->DefaultSchema(), TableName, FSessionManager->CurrentUser(), true, true);
  if (IsTemporaryObject(table)) {
    // Temporary tables change without the catalogue bracket.
    Updating = false;
    // Updating is already false at this point, so a caller whose handler runs because this call
    // failed does not cancel the bracket twice.
    FCatalogManager->CancelUpdate();
  }
  return table;
}

// The stored table's manager, opened exclusively for an index change.
TZQBTableManager* TZQBLocalDatabaseManager::OpenIndexTableManager(TZQBVirtualTable* Table) {
  // Each caller pairs this with Close(false, true, true), on failure as well; a manager left open
  // would keep the table opened exclusively.
  return static_cast<TZQBTableManager*>(
      FTableManagers->Open(static_cast<TZQBBaseTable*>(Table), ltExclusive));
}

// Called by create, alter and drop once the index file is done. The caller's TIndexChangeCheckSum
// must still be alive, and Keep() is called after this returns, so an exception here also puts the
// previous checksum back in memory.
void TZQBLocalDatabaseManager::FinishIndexChange(TZQBVirtualTable* Table, TZQBIndex* Index,
                                                 TZQBTableManager* Manager, bool Updating,
                                                 bool BackupFile) {
  // The index file has changed, under the checksum the definition now has:
  // the catalogue, then the other files' headers take it.
  try {
    // Sets the checksum from the definition as it stands now, before the catalogue is written, so
    // that the catalogue and the file headers written after it carry the same value.
    static_cast<TZQBBaseTable*>(Table)->SetCheckSum();
    if (Updating) FCatalogManager->EndUpdate();
    JournalSyncPoint("index:catalogued");
    // Comes after the catalogue on purpose: if the process stops between the two, the headers
    // still have the previous checksum, a state the next open can recognise and complete.
    Manager->MarkFilesModified();
    Manager->Write(false);
    JournalSyncPoint("index:checksummed");
  } catch (...) {
    // Any failing step above ends here, and the old index file returns before the caller's handler
    // closes the manager and cancels the bracket.
    ZQBQuietly([&] { Manager->RestoreIndexBackupCopy(); });
    (void)Index;
    throw;
  }
  // With BackupFile the copy is left in place. Otherwise it goes now, after the last write;
  // dropped any earlier, there would be nothing to restore from.
  if (!BackupFile) Manager->DropIndexBackupCopy();
}

namespace {

// An index change on a stored table goes as a file exchange does (see
// README, Interrupted file exchanges): the index file's backup copy holds
// the previous state, and the changed file takes the checksum of the new
// definition before anything of the change reaches the disk. A process
// killed before the catalogue is written leaves an index file that does not
// match the catalogue beside a copy that does, which the next open puts
// back; one killed after it leaves the other files with the previous
// checksum, which the next open gives the catalogue's. TIndexChangeCheckSum
// sets the table's checksum for the change and puts the previous one back
// unless the change is kept.
class TIndexChangeCheckSum {
 public:
  // FPrevious is read in the initialiser list, before the body assigns the new value.
  TIndexChangeCheckSum(TZQBBaseTable* Table, uint32_t CheckSum)
      : FTable(Table), FPrevious(Table->CheckSum()) {
    FTable->AssignCheckSum(CheckSum);
  }
  // When an exception leaves the callers' try block, this runs before their catch block, so the
  // manager is closed and the bracket cancelled with the previous checksum already back in the
  // table.
  ~TIndexChangeCheckSum() {
    if (!FKept) FTable->AssignCheckSum(FPrevious);
  }
  // A copy would put the previous checksum back a second time, possibly after the change was kept.
  TIndexChangeCheckSum(const TIndexChangeCheckSum&) = delete;
  TIndexChangeCheckSum& operator=(const TIndexChangeCheckSum&) = delete;
  uint32_t Previous() const { return FPrevious; }
  // To be called only after FinishIndexChange has returned; a stopped build skips it, and the
  // destructor then undoes the assignment.
  void Keep() { FKept = true; }

 private:
  TZQBBaseTable* FTable;
  uint32_t FPrevious;
  bool FKept = false;
};

// The table's checksum once Index is gone: members marked as system objects
// are left out of the checksum form.
uint32_t CheckSumWithout(TZQBBaseTable* Table, TZQBIndex* Index) {
  // A system index is not part of the checksum form, so dropping it leaves the value as it is. For
  // any other index the mark is set just for the calculation, which gives the later checksum while
  // the index is still in the list and its position can still be found.
  if (Index->SystemObject()) return Table->GetCRC32();
  Index->SetSystemObject(true);
  const uint32_t result = Table->GetCRC32();
  Index->SetSystemObject(false);
  return result;
}

// A checksum that is not Previous, for a change whose definition is only
// known once the file change has started (ALTER INDEX frees the old tree
// first); the build's end writes the real one.
uint32_t InterimCheckSum(uint32_t Previous) { return Previous ^ 0x5A5A5A5Au; }

}  // namespace

// Opens the bracket and answers a new index that is not in the table's list yet. FIndexUpdating is
// a member because it must last from here to EndCreateIndex or CancelCreateIndex; the alter pair
// uses the same one, so one index change has to end before the next begins.
TZQBIndex* TZQBLocalDatabaseManager::BeginCreateIndex(const std::u16string& TableName,
                                                      TZQBVirtualTable*& ExistingTable,
                                                      const std::u16string& NewIndexName) {
  const std::u16string text = FormatMessageText(u"CREATE INDEX %s ON %s", {NewIndexName, TableName});
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  FCatalogManager->BeginUpdate();
  FIndexUpdating = true;
  // Cleared first, so that the cancel in the handler gets null and not the caller's old pointer
  // when the table is not found.
  ExistingTable = nullptr;
  TZQBIndex* index = nullptr;
  try {
    ExistingTable = FindIndexTable(TableName, FIndexUpdating);
    ExistingTable->CheckIndexable();
    if (!FSessionManager->IsSystemUser()) ExistingTable->CheckSystemObject();
    // The transaction check waits until the table is known, because a session table may be indexed
    // inside a transaction and without a privilege.
    if (!ExistingTable->TemporaryForSession()) {
      CheckNoActiveTransaction(text);
      FSessionManager->RequirePrivilege(ExistingTable, ZQBPrivilegeCreate, text);
    }
    index = static_cast<TZQBIndex*>(ExistingTable->Indexes()->GetNewObject());
    index->SetName(NewIndexName);
    FSessionManager->ReportCreateStatus(0, index);
  } catch (...) {
    // Fits each stage of failure: with no index it ends the bracket alone, and with one it also
    // reports the cancel and frees it.
    CancelCreateIndex(ExistingTable, index);
    throw;
  }
  return index;
}

// Completes the creation or undoes it: a failure or a stopped build has already called
// CancelCreateIndex, so NewIndex is no longer the caller's to use. A stopped build returns without
// an exception.
void TZQBLocalDatabaseManager::EndCreateIndex(TZQBVirtualTable* ExistingTable, TZQBIndex* NewIndex,
                                              bool BackupFile) {
  auto* table = dynamic_cast<TZQBBaseTable*>(ExistingTable);
  // Not a TZQBBaseTable, so there is no table manager to open or index file to change: joining the
  // list is the whole change, and the catalogue is written if the bracket is still open.
  if (table == nullptr) {
    try {
      ExistingTable->Indexes()->Add(NewIndex);
      if (FIndexUpdating) FCatalogManager->EndUpdate();
    } catch (...) {
      CancelCreateIndex(ExistingTable, NewIndex);
      throw;
    }
    FSessionManager->ReportCreateStatus(2, NewIndex);
    return;
  }
  TZQBTableManager* manager = nullptr;
  bool changed = false;
  try {
    manager = OpenIndexTableManager(table);
    // Must come before the next two lines: the checksum has to cover the new index, and PositionOf
    // finds it only once it is in the list.
    table->Indexes()->Add(NewIndex);
    TIndexChangeCheckSum checkSum(table, table->GetCRC32());
    changed = manager->CreateIndex(PositionOf(table, NewIndex), false);
    if (changed) {
      FinishIndexChange(table, NewIndex, manager, FIndexUpdating, BackupFile);
      checkSum.Keep();
    }
  } catch (...) {
    // The manager is closed before the cancel, which may reread the catalogue and so replace the
    // definition the manager works with.
    if (manager != nullptr) ZQBQuietly([&] { manager->Close(false, true, true); });
    CancelCreateIndex(ExistingTable, NewIndex);
    throw;
  }
  manager->Close(false, true, true);
  if (!changed) {
    // The build was stopped: nothing of the index stays.
    CancelCreateIndex(ExistingTable, NewIndex);
    return;
  }
  FSessionManager->ReportCreateStatus(2, NewIndex);
}

// Three cases: an index not yet in the list is freed here; one in the list while the bracket is
// open is left to the reread; one in the list without a bracket is removed and freed by hand. The
// pointer comes by value, so the caller's copy is not cleared.
void TZQBLocalDatabaseManager::CancelCreateIndex(TZQBVirtualTable* ExistingTable,
                                                 TZQBIndex* NewIndex) {
  if (NewIndex != nullptr) {
    ZQBQuietly([&] { FSessionManager->ReportCreateStatus(1, NewIndex); });
    if (NewIndex->Position() < 0) {
      delete NewIndex;
    } else if (!FIndexUpdating && ExistingTable != nullptr) {
      // A temporary table's list has no stored copy to come back from.
      ExistingTable->Indexes()->Remove(NewIndex);
      delete NewIndex;
    }
  }
  // The flag is cleared afterwards, so a further cancel would not touch a bracket that is already
  // gone.
  if (FIndexUpdating) FCatalogManager->CancelUpdate();
  FIndexUpdating = false;
}

// Answers the existing index for reading; the changed definition goes into a second index object
// that the caller hands to EndAlterIndex. The table is looked up directly and not through
// FindIndexTable, so the bracket stays open for whatever table is found.
TZQBIndex* TZQBLocalDatabaseManager::BeginAlterIndex(const std::u16string& TableName,
                                                     TZQBVirtualTable*& ExistingTable,
                                                     const std::u16string& ExistingIndexName) {
  const std::u16string text =
      FormatMessageText(u"ALTER INDEX %s ON %s", {ExistingIndexName, TableName});
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  FCatalogManager->BeginUpdate();
  FIndexUpdating = true;
  ExistingTable = nullptr;
  TZQBIndex* index = nullptr;
  try {
    ExistingTable = static_cast<TZQBVirtualTable*>(FCatalog->DefaultSchema()->Tables()->FindByName(
        TableName, FSessionManager->CurrentUser(), true));
    if (!ExistingTable->TemporaryForSession()) {
      CheckNoActiveTransaction(text);
      FSessionManager->RequirePrivilege(ExistingTable, ZQBPrivilegeAlter, text);
    }
    index = static_cast<TZQBIndex*>(ExistingTable->Indexes()->FindByName(ExistingIndexName, true));
    FSessionManager->ReportAlterStatus(0, index);
    if (!FSessionManager->IsSystemUser()) index->CheckSystemObject();
  } catch (...) {
    // Reported here because CancelAlterIndex reports only when it is given a new index, and at
    // this stage there is none.
    if (index != nullptr) ZQBQuietly([&] { FSessionManager->ReportAlterStatus(1, index); });
    // A named variable is needed because CancelAlterIndex takes the pointer by reference. Being
    // null, it leaves that call with just the bracket to end.
    TZQBIndex* none = nullptr;
    CancelAlterIndex(ExistingTable, nullptr, none);
    throw;
  }
  return index;
}

// Copies NewIndex into ExistingIndex, then frees NewIndex and sets it to null, so the existing
// object and pointers to it stay valid. Without a rebuild, or on a table with no manager of its
// own, only the definition changes; otherwise the index file is rebuilt first.
void TZQBLocalDatabaseManager::EndAlterIndex(TZQBVirtualTable* ExistingTable,
                                             TZQBIndex* ExistingIndex, TZQBIndex*& NewIndex,
                                             bool BackupFile) {
  auto* table = dynamic_cast<TZQBBaseTable*>(ExistingTable);
  // Read now because NewIndex is freed before the work is done.
  const bool rebuild = NewIndex->AlterState().Has(asRebuildIndex);
  if (table == nullptr || !rebuild) {
    try {
      ExistingIndex->Assign(NewIndex, true);
      delete NewIndex;
      NewIndex = nullptr;
      if (FIndexUpdating) FCatalogManager->EndUpdate();
    } catch (...) {
      CancelAlterIndex(ExistingTable, ExistingIndex, NewIndex);
      throw;
    }
    FIndexUpdating = false;
    FSessionManager->ReportAlterStatus(2, ExistingIndex);
    return;
  }
  TZQBTableManager* manager = nullptr;
  bool changed = false;
  try {
    manager = OpenIndexTableManager(table);
    // Taken once and used for both halves of the rebuild; Assign changes the index in place, so
    // its position stays the same.
    const int32_t position = PositionOf(table, ExistingIndex);
    // The exclusive or with a constant that is not zero gives a value different from the old one
    // in every case: 0x00000000 becomes 0x5A5A5A5A and 0xFFFFFFFF becomes 0xA5A5A5A5. Until the
    // real checksum is known, the file therefore cannot match the stored definition.
    TIndexChangeCheckSum checkSum(table, InterimCheckSum(table->CheckSum()));
    // Must run before Assign: the old tree is freed here, and that needs the definition it was
    // built with.
    manager->BeginAlterIndex(position);
    ExistingIndex->Assign(NewIndex, true);
    delete NewIndex;
    NewIndex = nullptr;
    // The definition is final now, so the real checksum replaces the interim one before the build
    // ends. The guard still holds the value from before the change and goes back to that on
    // failure, not to the interim one.
    table->AssignCheckSum(table->GetCRC32());
    changed = manager->EndAlterIndex(position, false);
    if (changed) {
      FinishIndexChange(table, ExistingIndex, manager, FIndexUpdating, BackupFile);
      checkSum.Keep();
    }
  } catch (...) {
    if (manager != nullptr) ZQBQuietly([&] { manager->Close(false, true, true); });
    // Done step by step and not through CancelAlterIndex, which stays silent once NewIndex is
    // null, as it is after the Assign above.
    ZQBQuietly([&] { FSessionManager->ReportAlterStatus(1, ExistingIndex); });
    if (FIndexUpdating) ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
    FIndexUpdating = false;
    throw;
  }
  manager->Close(false, true, true);
  // The build was stopped: the index already has the new settings in memory, and the reread gives
  // it the stored ones again. The method returns without an exception.
  if (!changed) {
    ZQBQuietly([&] { FSessionManager->ReportAlterStatus(1, ExistingIndex); });
    if (FIndexUpdating) FCatalogManager->CancelUpdate();
    FIndexUpdating = false;
    return;
  }
  FIndexUpdating = false;
  FSessionManager->ReportAlterStatus(2, ExistingIndex);
}

// Frees the caller's changed definition and clears the pointer, then ends the bracket if it is
// still open. With a null NewIndex nothing is reported, and with the flag already false the
// catalogue is not reread.
void TZQBLocalDatabaseManager::CancelAlterIndex(TZQBVirtualTable* ExistingTable,
                                                TZQBIndex* ExistingIndex, TZQBIndex*& NewIndex) {
  if (NewIndex != nullptr) {
    if (ExistingTable != nullptr && ExistingIndex != nullptr)
      ZQBQuietly([&] { FSessionManager->ReportAlterStatus(1, ExistingIndex); });
    delete NewIndex;
    NewIndex = nullptr;
  }
  if (FIndexUpdating) FCatalogManager->CancelUpdate();
  FIndexUpdating = false;
}

// Begin and end happen in one call, so the bracket is tracked in a local flag and not in
// FIndexUpdating.
void TZQBLocalDatabaseManager::DropIndex(const std::u16string& TableName,
                                         const std::u16string& IndexName, bool BackupFile) {
  const std::u16string text = FormatMessageText(u"DROP INDEX %s FROM %s", {IndexName, TableName});
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  FCatalogManager->BeginUpdate();
  bool updating = true;
  TZQBIndex* index = nullptr;
  bool reported = false;
  TZQBTableManager* manager = nullptr;
  try {
    TZQBVirtualTable* table = FindIndexTable(TableName, updating);
    index = static_cast<TZQBIndex*>(table->Indexes()->FindByName(IndexName, true));
    FSessionManager->ReportDropStatus(0, index);
    reported = true;
    if (!table->TemporaryForSession()) {
      CheckNoActiveTransaction(text);
      FSessionManager->RequirePrivilege(table, ZQBPrivilegeDrop, text);
    }
    if (!FSessionManager->IsSystemUser()) index->CheckSystemObject();
    // Refused here, before any file is opened, while the index is still whole.
    index->CheckDependencies(u"dropped");
    if (auto* base = dynamic_cast<TZQBBaseTable*>(table)) {
      manager = OpenIndexTableManager(base);
      // Worked out while the index is still listed, so the changed file carries the checksum of a
      // definition that does not have it yet to lose.
      TIndexChangeCheckSum checkSum(base, CheckSumWithout(base, index));
      // The manager works by position, so the index must still be in the list. False means that
      // the drop was stopped: the index stays listed and is not freed, and the method returns
      // without an exception.
      if (!manager->DropIndex(PositionOf(base, index), true)) {
        manager->Close(false, true, true);
        manager = nullptr;
        FSessionManager->ReportDropStatus(1, index);
        if (updating) FCatalogManager->CancelUpdate();
        return;
      }
      // After the file change, which needed the position, and before FinishIndexChange, which
      // writes the catalogue without the index.
      base->Indexes()->Remove(index);
      FinishIndexChange(base, index, manager, updating, BackupFile);
      checkSum.Keep();
      // FinishIndexChange has ended the bracket; until it returns the flag stays true, so that a
      // failure inside it still leads to a cancel.
      updating = false;
      manager->Close(false, true, true);
      manager = nullptr;
    } else {
      table->Indexes()->Remove(index);
      if (updating) FCatalogManager->EndUpdate();
      updating = false;
    }
    FSessionManager->ReportDropStatus(2, index);
  } catch (...) {
    if (manager != nullptr) ZQBQuietly([&] { manager->Close(false, true, true); });
    if (reported) ZQBQuietly([&] { FSessionManager->ReportDropStatus(1, index); });
    if (updating) ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
    // Last in the handler, since the report above still takes the index. One that failed a check
    // is not marked removed and stays with its table.
    if (index != nullptr && index->Removed()) delete index;
    throw;
  }
  if (index->Removed()) delete index;
}

void TZQBLocalDatabaseManager::RenameIndex(const std::u16string& TableName,
                                           const std::u16string& ExistingIndexName,
                                           const std::u16string& NewIndexName) {
  const std::u16string text = FormatMessageText(u"RENAME INDEX %s ON %s TO %s",
                                                {ExistingIndexName, TableName, NewIndexName});
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  FCatalogManager->BeginUpdate();
  bool updating = true;
  TZQBIndex* index = nullptr;
  bool reported = false;
  TZQBTableManager* manager = nullptr;
  try {
    TZQBVirtualTable* table = FindIndexTable(TableName, updating);
    index = static_cast<TZQBIndex*>(table->Indexes()->FindByName(ExistingIndexName, true));
    FSessionManager->ReportRenameStatus(0, index);
    reported = true;
    if (!table->TemporaryForSession()) {
      CheckNoActiveTransaction(text);
      FSessionManager->RequirePrivilege(table, ZQBPrivilegeAlter, text);
    }
    if (!FSessionManager->IsSystemUser()) index->CheckSystemObject();
    // Checked before the files are opened or the name is changed, so a refused name leaves nothing
    // to undo.
    table->Indexes()->CheckRename(index, NewIndexName);
    if (auto* base = dynamic_cast<TZQBBaseTable*>(table)) {
      manager = OpenIndexTableManager(base);
      // A new name leaves the tree as it is, so no index build is called; the checksum is set
      // again afterwards, since the definition has changed.
      index->SetName(NewIndexName);
      manager->MarkFilesModified();
      base->SetCheckSum();
      manager->Close(false, true, true);
      // Cleared so that the handler does not close the manager again if the catalogue write below
      // fails.
      manager = nullptr;
    } else {
      index->SetName(NewIndexName);
    }
    if (updating) FCatalogManager->EndUpdate();
    updating = false;
    FSessionManager->ReportRenameStatus(2, index);
  } catch (...) {
    if (manager != nullptr) ZQBQuietly([&] { manager->Close(false, true, true); });
    if (reported) ZQBQuietly([&] { FSessionManager->ReportRenameStatus(1, index); });
    if (updating) ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
    throw;
  }
}

// ---- Triggers -----------------------------------------------------------------------------

TZQBBaseTable* TZQBLocalDatabaseManager::BeginTriggerChange(const std::u16string& Text,
                                                            const std::u16string& TableName) {
  // The shared start of the trigger changes. When it returns, the bracket is open and the caller
  // has to end it; when it throws, no bracket is left open.
  CheckDatabaseOpen(Text);
  CheckDatabaseNotReadOnly(Text);
  CheckNoActiveTransaction(Text);
  FCatalogManager->BeginUpdate();
  try {
    return static_cast<TZQBBaseTable*>(FCatalog->DefaultSchema()->Tables()->FindByName(
        TableName, FSessionManager->CurrentUser(), true));
  } catch (...) {
    ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
    throw;
  }
}

// A trigger has no manager of its own: the lock taken here is that of its table, and it is held
// until EndCreateTrigger or CancelCreateTrigger.
TZQBTrigger* TZQBLocalDatabaseManager::BeginCreateTrigger(const std::u16string& TableName,
                                                          TZQBBaseTable*& ExistingTable,
                                                          const std::u16string& NewTriggerName) {
  const std::u16string text =
      FormatMessageText(u"CREATE TRIGGER %s ON %s", {NewTriggerName, TableName});
  ExistingTable = nullptr;
  // Stands outside the try because a failed BeginTriggerChange has closed the bracket itself.
  TZQBBaseTable* table = BeginTriggerChange(text, TableName);
  ExistingTable = table;
  TZQBTrigger* trigger = nullptr;
  bool locked = false;
  try {
    if (!FSessionManager->IsSystemUser()) table->CheckSystemObject();
    FSessionManager->RequirePrivilege(table, ZQBPrivilegeCreate, text);
    trigger = static_cast<TZQBTrigger*>(table->Triggers()->GetNewObject());
    trigger->SetName(NewTriggerName);
    FSessionManager->ReportCreateStatus(0, trigger);
    GetTableManager(table)->LockObject(ltExclusive);
    locked = true;
  } catch (...) {
    // Without the lock CancelCreateTrigger must not be used, since it would give back a lock that
    // was not taken; the other steps are done here instead.
    if (!locked) {
      if (trigger != nullptr) ZQBQuietly([&] { FSessionManager->ReportCreateStatus(1, trigger); });
      delete trigger;
      ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
    } else {
      CancelCreateTrigger(table, trigger);
    }
    throw;
  }
  return trigger;
}

void TZQBLocalDatabaseManager::EndCreateTrigger(TZQBBaseTable* ExistingTable,
                                                TZQBTrigger* NewTrigger) {
  try {
    TZQBTriggers* triggers = ExistingTable->Triggers();
    // A position counts only if the caller set one; otherwise the trigger goes to the end of the
    // list.
    if (NewTrigger->PositionChanged())
      PlaceTrigger(triggers, NewTrigger);
    else
      triggers->Add(NewTrigger);
    GetTableManager(ExistingTable)->UnlockObject(ltExclusive);
    FCatalogManager->EndUpdate();
  } catch (...) {
    ZQBQuietly([&] { GetTableManager(ExistingTable)->UnlockObject(ltExclusive); });
    ZQBQuietly([&] { FSessionManager->ReportCreateStatus(1, NewTrigger); });
    // Read before the cancel, because the reread may dispose of a trigger that has joined the
    // list. Only one that stayed outside it is freed here.
    const bool loose = NewTrigger->Position() < 0;
    ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
    if (loose) delete NewTrigger;
    throw;
  }
  FSessionManager->ReportCreateStatus(2, NewTrigger);
}

// Unlocks only when both table and trigger are given, as after a completed begin. A trigger
// outside the list is freed; one already in it is left to the reread.
void TZQBLocalDatabaseManager::CancelCreateTrigger(TZQBBaseTable* ExistingTable,
                                                   TZQBTrigger* NewTrigger) {
  if (ExistingTable != nullptr && NewTrigger != nullptr) {
    ZQBQuietly([&] { GetTableManager(ExistingTable)->UnlockObject(ltExclusive); });
    ZQBQuietly([&] { FSessionManager->ReportCreateStatus(1, NewTrigger); });
    if (NewTrigger->Position() < 0) delete NewTrigger;
  }
  FCatalogManager->CancelUpdate();
}

// Answers the live trigger with its table locked; the caller changes it in place. Its current
// position is remembered, so that EndAlterTrigger can still find its old place after the caller
// has asked for a new one.
TZQBTrigger* TZQBLocalDatabaseManager::BeginAlterTrigger(const std::u16string& TableName,
                                                         TZQBBaseTable*& ExistingTable,
                                                         const std::u16string& ExistingTriggerName) {
  const std::u16string text =
      FormatMessageText(u"ALTER TRIGGER %s ON %s", {ExistingTriggerName, TableName});
  ExistingTable = nullptr;
  TZQBBaseTable* table = BeginTriggerChange(text, TableName);
  ExistingTable = table;
  TZQBTrigger* trigger = nullptr;
  bool locked = false;
  try {
    FSessionManager->RequirePrivilege(table, ZQBPrivilegeAlter, text);
    trigger = table->Triggers()->FindTrigger(ExistingTriggerName, true);
    FSessionManager->ReportAlterStatus(0, trigger);
    GetTableManager(table)->LockObject(ltExclusive);
    locked = true;
  } catch (...) {
    if (!locked) {
      if (trigger != nullptr) ZQBQuietly([&] { FSessionManager->ReportAlterStatus(1, trigger); });
      ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
    } else {
      CancelAlterTrigger(table, trigger);
    }
    throw;
  }
  // Where it stands now, for a move the caller may ask for.
  trigger->SetOldPosition(trigger->Position());
  return trigger;
}

void TZQBLocalDatabaseManager::EndAlterTrigger(TZQBBaseTable* ExistingTable,
                                               TZQBTrigger* ExistingTrigger) {
  try {
    TZQBTriggers* triggers = ExistingTable->Triggers();
    if (ExistingTrigger->PositionChanged()) {
      // Taken out at its old place (the list owns it: it stays alive), put
      // back at the new one.
      const int32_t wanted = ExistingTrigger->Position();
      triggers->Delete(ExistingTrigger->OldPosition());
      ExistingTrigger->SetPosition(wanted);
      PlaceTrigger(triggers, ExistingTrigger);
    } else {
      // Without a move neither Insert nor Add runs, so the list is told directly to set up its
      // information for the changed trigger.
      triggers->SetupTriggerInformation();
    }
    GetTableManager(ExistingTable)->UnlockObject(ltExclusive);
    FCatalogManager->EndUpdate();
  } catch (...) {
    // Ends the whole alter, so a caller that gets an exception from here must not cancel again.
    CancelAlterTrigger(ExistingTable, ExistingTrigger);
    throw;
  }
  FSessionManager->ReportAlterStatus(2, ExistingTrigger);
}

void TZQBLocalDatabaseManager::CancelAlterTrigger(TZQBBaseTable* ExistingTable,
                                                  TZQBTrigger* ExistingTrigger) {
  if (ExistingTable != nullptr && ExistingTrigger != nullptr) {
    ZQBQuietly([&] { GetTableManager(ExistingTable)->UnlockObject(ltExclusive); });
    ZQBQuietly([&] { FSessionManager->ReportAlterStatus(1, ExistingTrigger); });
  }
  FCatalogManager->CancelUpdate();
}

// The lock is the table's and is held just while the trigger leaves the list. The trigger is freed
// at the very end, after the last status report has used it.
void TZQBLocalDatabaseManager::DropTrigger(const std::u16string& TableName,
                                           const std::u16string& TriggerName) {
  const std::u16string text = FormatMessageText(u"DROP TRIGGER %s FROM %s", {TriggerName, TableName});
  TZQBBaseTable* table = BeginTriggerChange(text, TableName);
  bool updating = true;
  TZQBTrigger* trigger = nullptr;
  bool reported = false;
  try {
    trigger = table->Triggers()->FindTrigger(TriggerName, true);
    FSessionManager->ReportDropStatus(0, trigger);
    reported = true;
    FSessionManager->RequirePrivilege(table, ZQBPrivilegeDrop, text);
    if (!FSessionManager->IsSystemUser()) table->CheckSystemObject();
    // Comes before the removal, so a refusal leaves the trigger in its place.
    trigger->CheckDependencies(u"dropped");
    UnderExclusiveLock(GetTableManager(table), [&] {
      table->Triggers()->Remove(trigger);
    });
    FCatalogManager->EndUpdate();
    updating = false;
    FSessionManager->ReportDropStatus(2, trigger);
  } catch (...) {
    if (reported) ZQBQuietly([&] { FSessionManager->ReportDropStatus(1, trigger); });
    // Skipped once EndUpdate has succeeded, because the bracket is closed by then.
    if (updating) ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
    if (trigger != nullptr && trigger->Removed()) delete trigger;
    throw;
  }
  if (trigger->Removed()) delete trigger;
}

void TZQBLocalDatabaseManager::RenameTrigger(const std::u16string& TableName,
                                             const std::u16string& ExistingTriggerName,
                                             const std::u16string& NewTriggerName) {
  const std::u16string text = FormatMessageText(u"RENAME TRIGGER %s ON %s TO %s",
                                                {ExistingTriggerName, TableName, NewTriggerName});
  TZQBBaseTable* table = BeginTriggerChange(text, TableName);
  TZQBTrigger* trigger = nullptr;
  bool reported = false;
  try {
    trigger = table->Triggers()->FindTrigger(ExistingTriggerName, true);
    FSessionManager->ReportRenameStatus(0, trigger);
    reported = true;
    FSessionManager->RequirePrivilege(table, ZQBPrivilegeAlter, text);
    if (!FSessionManager->IsSystemUser()) table->CheckSystemObject();
    // The new name is checked against the table's own triggers, before the lock and the change.
    table->Triggers()->CheckRename(trigger, NewTriggerName);
    UnderExclusiveLock(GetTableManager(table), [&] {
      trigger->SetName(NewTriggerName);
    });
    FCatalogManager->EndUpdate();
    FSessionManager->ReportRenameStatus(2, trigger);
  } catch (...) {
    if (reported) ZQBQuietly([&] { FSessionManager->ReportRenameStatus(1, trigger); });
    ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
    throw;
  }
}

// ---- Enabling triggers, defaults and generated columns -------------------------------------

void TZQBLocalDatabaseManager::SwitchTableSetting(const std::u16string& Text,
                                                  const std::u16string& TableName,
                                                  const std::function<void(TZQBBaseTable*)>& Change) {
  // Finds the table, checks the right to alter it and applies Change to it, all inside a read
  // bracket. Both the trigger switches and the column value switches go through here, so they
  // share the same checks.
  CheckDatabaseOpen(Text);
  // Only this session's copy of the catalogue changes: no update bracket,
  // no read-only or transaction check.
  FCatalogManager->BeginRead();
  try {
    auto* table = static_cast<TZQBBaseTable*>(FCatalog->DefaultSchema()->Tables()->FindByName(
        TableName, FSessionManager->CurrentUser(), true));
    FSessionManager->RequirePrivilege(table, ZQBPrivilegeAlter, Text);
    if (!FSessionManager->IsSystemUser()) table->CheckSystemObject();
    // Runs while the read bracket is still open; an exception from it ends the bracket in the
    // handler and goes on to the caller.
    Change(table);
  } catch (...) {
    ZQBQuietly([&] { FCatalogManager->EndRead(); });
    throw;
  }
  // Outside the try, so that a failure here does not end the read bracket a second time.
  FCatalogManager->EndRead();
}

// An empty TriggerName stands for all triggers of the table, which is how EnableTriggers and
// DisableTriggers use it.
void TZQBLocalDatabaseManager::SwitchTrigger(const std::u16string& Text,
                                             const std::u16string& TableName,
                                             const std::u16string& TriggerName, bool Enabled) {
  SwitchTableSetting(Text, TableName, [&](TZQBBaseTable* Table) {
    TZQBTriggers* triggers = Table->Triggers();
    // Reports each trigger separately, so switching a table with three triggers gives three
    // reports.
    auto switchOne = [&](TZQBTrigger* Trigger) {
      Trigger->SetEnabled(Enabled);
      if (Enabled)
        FSessionManager->ReportObjectEnabled(Trigger);
      else
        FSessionManager->ReportObjectDisabled(Trigger);
    };
    if (!TriggerName.empty()) {
      switchOne(triggers->FindTrigger(TriggerName, true));
    } else {
      for (int32_t i = 0; i < triggers->Count(); ++i)
        switchOne(static_cast<TZQBTrigger*>(triggers->Object(i)));
    }
    // Marked once, after the last trigger has been switched; if a named trigger is not found, the
    // lookup's exception skips it.
    MarkInformationTableNotLoaded(u"Triggers");
  });
}

void TZQBLocalDatabaseManager::EnableTrigger(const std::u16string& TableName,
                                             const std::u16string& TriggerName) {
  SwitchTrigger(FormatMessageText(u"ENABLE TRIGGER %s ON %s", {TriggerName, TableName}), TableName,
                TriggerName, true);
}

void TZQBLocalDatabaseManager::DisableTrigger(const std::u16string& TableName,
                                              const std::u16string& TriggerName) {
  SwitchTrigger(FormatMessageText(u"DISABLE TRIGGER %s ON %s", {TriggerName, TableName}), TableName,
                TriggerName, false);
}

void TZQBLocalDatabaseManager::EnableTriggers(const std::u16string& TableName) {
  // The empty braces make an empty trigger name, which selects every trigger of the table.
  SwitchTrigger(FormatMessageText(u"ENABLE TRIGGERS ON %s", {TableName}), TableName, {}, true);
}

void TZQBLocalDatabaseManager::DisableTriggers(const std::u16string& TableName) {
  SwitchTrigger(FormatMessageText(u"DISABLE TRIGGERS ON %s", {TableName}), TableName, {}, false);
}

// Defaults chooses which of the two table settings changes, and Enabled is its new value; the
// setting not chosen stays as it is.
void TZQBLocalDatabaseManager::SwitchColumnValues(const std::u16string& Text,
                                                  const std::u16string& TableName, bool Defaults,
                                                  bool Enabled) {
  SwitchTableSetting(Text, TableName, [&](TZQBBaseTable* Table) {
    if (Defaults)
      Table->SetDefaultsEnabled(Enabled);
    else
      Table->SetGeneratedEnabled(Enabled);
    MarkInformationTableNotLoaded(u"Tables");
    // The same flag picks the word for the report, so it names the setting that was changed above.
    const std::u16string setting = Defaults ? u"defaults" : u"generated";
    if (Enabled)
      FSessionManager->ReportSettingEnabled(Table, setting);
    else
      FSessionManager->ReportSettingDisabled(Table, setting);
  });
}

void TZQBLocalDatabaseManager::EnableDefaults(const std::u16string& TableName) {
  // Of the two flags at the end, the first chooses defaults over generated columns and the second
  // switches them on; the three methods below differ only in these and in the text.
  SwitchColumnValues(FormatMessageText(u"ENABLE DEFAULTS ON %s", {TableName}), TableName, true,
                     true);
}

void TZQBLocalDatabaseManager::DisableDefaults(const std::u16string& TableName) {
  SwitchColumnValues(FormatMessageText(u"DISABLE DEFAULTS ON %s", {TableName}), TableName, true,
                     false);
}

void TZQBLocalDatabaseManager::EnableGenerated(const std::u16string& TableName) {
  SwitchColumnValues(FormatMessageText(u"ENABLE GENERATED ON %s", {TableName}), TableName, false,
                     true);
}

void TZQBLocalDatabaseManager::DisableGenerated(const std::u16string& TableName) {
  SwitchColumnValues(FormatMessageText(u"DISABLE GENERATED ON %s", {TableName}), TableName, false,
                     false);
}
