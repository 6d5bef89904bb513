// The record rules of a live query (see uRecordRules.h and README.md,
// Record rules).
#include "framework/data/uRecordRules.h"

#include <cmath>

#include "framework/data/uDB.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uLiveQuery.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Holds the rules a table's records must obey and attaches each one to a dataset event. The Add
// methods and property setters store a rule's parameters and register a handler under an event
// type; the handler later reads those parameters when the event's rules are run. Handlers set
// values, write history, update child tables, or refuse the operation by raising an exception.
// Helper lookups share one lazily created query, so each handler must leave it closed for the
// next. Soft duplicate checks and validations hang on a field's change event instead.
int32_t UserLevel() { return DBObject()->GetSecurityLevel(); }

// Pending changes cancelled; the operation ends without a further message.
[[noreturn]] void Stop(TDataSet* D) {
  // Cancel must come before the raise, because nothing after the throw runs and the row would
  // otherwise keep its pending changes.
  D->Cancel();
  throw EAbort();
}

void SetButtons(TDataSet* D, bool aEnabled) {
  // A dataset that is not a live query has no data buttons to follow it, so the call then does
  // nothing.
  if (auto* live = dynamic_cast<TkvLiveQuery*>(D)) live->SetDataButtons(aEnabled);
}

// The value as read from the table: the field itself in browse state, its
// old value while editing (a new row has none).
bool StoredTrue(TField* F) {
  // The state decides which value counts. If Complete was false when read and the user has just
  // ticked it, this still answers false while editing, which lets callers tell a new tick from a
  // stored one. Null counts as false.
  const TDataSetState s = F->DataSet()->State();
  if (s == dsInsert) return false;
  if (s == dsEdit) {
    const Variant v = F->OldValue();
    return !v.IsNull() && v.AsBoolean();
  }
  return !F->IsNull() && F->AsBoolean();
}

}  // namespace

// Returns a name ready to splice into SQL. Only ASCII letters, digits and underscores with no
// leading digit stay bare: Tasks is returned unchanged, while 2Tasks or Task List comes back in
// double quotes. An empty name counts as not plain and gives an empty quoted identifier.
std::u16string SQLName(const std::u16string& aName) {
  bool plain = !aName.empty() && !(aName[0] >= u'0' && aName[0] <= u'9');
  for (char16_t c : aName)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'))
      plain = false;
  return plain ? aName : u"\"" + QuoteIdent(aName) + u"\"";
}

// Between two rule items only the event type is copied. HandlerName and Execute keep the target's
// own values; an Execute closure is bound to the collection that created it, so it could not
// simply be carried over to another one.
void TkvConstraintCollectionItem::Assign(const TPersistent* Source) {
  if (auto* item = dynamic_cast<const TkvConstraintCollectionItem*>(Source)) {
    ConstraintType = item->ConstraintType;
    return;
  }
  TCollectionItem::Assign(Source);
}

// ---- The collection ---------------------------------------------------------------------------

TkvConstraintCollection::TkvConstraintCollection(const std::u16string& aTableName)
    : TCollection([](TCollection* Owner) { return std::make_unique<TkvConstraintCollectionItem>(Owner); }),
      TableName(aTableName) {}

TkvConstraintCollection::~TkvConstraintCollection() {
  TraceMessage(ClassName() + u" destructor");
  BeginUpdate();
  // Runs from the last item down so that deleting one does not shift the indexes still to be
  // visited. Execute is emptied first, which drops the closure holding this collection's pointer
  // before the item goes.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    Items(i)->Execute = nullptr;
    Delete(i);
  }
  EndUpdate();
}

// Created on first use and shared by all the handlers that look something up. A handler that calls
// it must finish with CloseUnprepare and must not expect its result to survive a call to another
// such handler.
TkvQuery* TkvConstraintCollection::LocalQ() {
  if (FLocalQ == nullptr) FLocalQ = std::make_unique<TkvQuery>(nullptr);
  return FLocalQ.get();
}

// Every rule is registered through here. The cast relies on the factory given to the base class in
// the constructor, which makes items of exactly this type. The closure captures this, so an item's
// Execute must not be called after the collection is destroyed.
void TkvConstraintCollection::NewItem(TkvConstraintType aType, const char16_t* aName,
                                      void (TkvConstraintCollection::*aHandler)(TDataSet*)) {
  auto* item = static_cast<TkvConstraintCollectionItem*>(Add());
  ++ItemsCount;
  item->ConstraintType = aType;
  item->HandlerName = aName;
  item->Execute = [this, aHandler](TDataSet* D) { (this->*aHandler)(D); };
}

std::vector<std::u16string> TkvConstraintCollection::HandlerNames() const {
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < Count(); ++i) names.push_back(Items(i)->HandlerName);
  return names;
}

// Deleting is registered before the event because the ID and status can no longer be read from the
// row afterwards. LogDeleteChange only remembers them, and DeleteDone writes the entry once the
// delete has gone through.
void TkvConstraintCollection::AddEditHistory(bool /*aWithStatus*/) {
  NewItem(ctAfterPost, u"LogEditChange", &TkvConstraintCollection::LogEditChange);
  NewItem(ctBeforeDelete, u"LogDeleteChange", &TkvConstraintCollection::LogDeleteChange);
  NewItem(ctAfterInsert, u"LogInsertChange", &TkvConstraintCollection::LogInsertChange);
}

void TkvConstraintCollection::AddAuthorConstraint(const std::u16string& aFieldName) {
  AuthorFieldsList.Add(aFieldName);
  // One handler serves the whole list, so it is registered with the first field only. A second
  // field just extends the list; registering again would run the same loop twice on each insert.
  // The other list-based rules below follow the same pattern.
  if (AuthorFieldsList.Count() == 1)
    NewItem(ctAfterInsert, u"SetAuthorFields", &TkvConstraintCollection::SetAuthorFields);
}

void TkvConstraintCollection::AddAuthorOnPostConstraint(const std::u16string& aFieldName) {
  // Only one field name is held here, unlike the author list filled on insert, so the last call
  // decides which column is stamped.
  AuthorEditFieldName = aFieldName;
  NewItem(ctBeforePost, u"SetAuthorOnPost", &TkvConstraintCollection::SetAuthorOnPost);
}

// The flag makes repeated calls harmless; without it the user could be asked the same question
// twice for one edit. Editing and deleting share the handler, so a complete record is guarded
// against both.
void TkvConstraintCollection::AddCompleteLocksRecordConstraint() {
  if (CompleteLockAdded) return;
  CompleteLockAdded = true;
  NewItem(ctBeforeEdit, u"CheckCompleteLock", &TkvConstraintCollection::CheckCompleteLock);
  NewItem(ctBeforeDelete, u"CheckCompleteLock", &TkvConstraintCollection::CheckCompleteLock);
}

void TkvConstraintCollection::AddDateEditedConstraint(const std::u16string& aFieldName) {
  DateEditedFieldName = aFieldName;
  NewItem(ctBeforePost, u"SetDateEdited", &TkvConstraintCollection::SetDateEdited);
}

void TkvConstraintCollection::AddSecurityLevelOpen(int32_t aSecurityLevel) {
  SecurityLevelOpen = aSecurityLevel;
  NewItem(ctBeforeOpen, u"CheckSecurityOpen", &TkvConstraintCollection::CheckSecurityOpen);
}

// The edit level applies to inserting as well, and a separate insert level comes on top of it.
// With edit level 3 and insert level 5, a user at level 4 may edit but not add records, because
// both insert checks have to pass.
void TkvConstraintCollection::AddSecurityLevelEdit(int32_t aSecurityLevel) {
  SecurityLevelEdit = aSecurityLevel;
  NewItem(ctBeforeEdit, u"CheckSecurityEdit", &TkvConstraintCollection::CheckSecurityEdit);
  NewItem(ctBeforeInsert, u"CheckSecurityEdit", &TkvConstraintCollection::CheckSecurityEdit);
}

void TkvConstraintCollection::AddSecurityLevelInsert(int32_t aSecurityLevel) {
  SecurityLevelInsert = aSecurityLevel;
  NewItem(ctBeforeInsert, u"CheckSecurityInsert", &TkvConstraintCollection::CheckSecurityInsert);
}

void TkvConstraintCollection::AddReuseLastDataEntered(const std::u16string& aFieldName) {
  ReuseLastDataFieldNames.Add(aFieldName);
  if (ReuseLastDataFieldNames.Count() == 1)
    NewItem(ctAfterInsert, u"ReuseLastData", &TkvConstraintCollection::ReuseLastData);
}

void TkvConstraintCollection::AddParentIDConstraint() {
  NewItem(ctBeforePost, u"ClearSelfParent", &TkvConstraintCollection::ClearSelfParent);
}

void TkvConstraintCollection::AddLockIfCompleteConstraint() {
  NewItem(ctBeforePost, u"WarnLockIfComplete", &TkvConstraintCollection::WarnLockIfComplete);
  NewItem(ctBeforeEdit, u"CheckLockIfComplete", &TkvConstraintCollection::CheckLockIfComplete);
}

void TkvConstraintCollection::AddCompleteConditionConstraint() {
  NewItem(ctBeforePost, u"ApplyCompleteCondition", &TkvConstraintCollection::ApplyCompleteCondition);
}

void TkvConstraintCollection::AddReadOnlyField(const std::u16string& aFieldName) {
  ReadOnlyFieldNames.Add(aFieldName);
  if (ReadOnlyFieldNames.Count() == 1)
    NewItem(ctAfterOpen, u"SetReadOnlyFields", &TkvConstraintCollection::SetReadOnlyFields);
}

void TkvConstraintCollection::AddHiddenField(const std::u16string& aFieldName) {
  HiddenFieldNames.Add(aFieldName);
  if (HiddenFieldNames.Count() == 1) NewItem(ctAfterOpen, u"HideFields", &TkvConstraintCollection::HideFields);
}

// Only names are collected here, since the change handlers need real field objects. Those are
// looked up after the dataset opens, when InstallSoftUniqueChecks runs.
void TkvConstraintCollection::AddSoftUniqueCheck(const std::u16string& aFieldName) {
  SoftUniqueFieldNames.Add(aFieldName);
  if (SoftUniqueFieldNames.Count() == 1)
    NewItem(ctAfterOpen, u"InstallSoftUniqueChecks", &TkvConstraintCollection::InstallSoftUniqueChecks);
}

// Assigning OnChange replaces the handler already on the field, including one set by
// AddValidation, so for a given field the last one installed is in force. The closure uses this
// collection, which must therefore outlive the field's change events.
void TkvConstraintCollection::AddSoftUniqueCheck(TField* aField) {
  aField->OnChange = [this](TField* Sender) { CheckSoftUnique(Sender); };
}

void TkvConstraintCollection::AddAfterInsert(const std::u16string& aFieldName, const std::u16string& aTargetTable) {
  AfterInsertList.push_back({aFieldName, aTargetTable});
  if (FAfterInsertAdded) return;
  FAfterInsertAdded = true;
  NewItem(ctAfterInsert, u"SetParentLinks", &TkvConstraintCollection::SetParentLinks);
}

// Table and field names are parallel lists: entry i of one belongs to entry i of the other, so
// both must grow together. Each sync type has its own pair of lists and its own flag, and any
// other type, such as stNormal, registers nothing.
void TkvConstraintCollection::AddSyncConstraint(const std::u16string& aRIChildTableName,
                                                const std::u16string& aRIChildFieldName, TkvRISyncType aSyncType) {
  if (aSyncType == stCurrent) {
    SyncCurrentTableNames.Add(aRIChildTableName);
    SyncCurrentFieldNames.Add(aRIChildFieldName);
    if (!FSyncCurrentAdded) {
      FSyncCurrentAdded = true;
      NewItem(ctAfterPost, u"SyncCurrentChildren", &TkvConstraintCollection::SyncCurrentChildren);
    }
  } else if (aSyncType == stComplete) {
    SyncCompleteTableNames.Add(aRIChildTableName);
    SyncCompleteFieldNames.Add(aRIChildFieldName);
    if (!FSyncCompleteAdded) {
      FSyncCompleteAdded = true;
      NewItem(ctAfterPost, u"SyncCompleteChildren", &TkvConstraintCollection::SyncCompleteChildren);
    }
  }
}

// Registers the sync handler for lists that have already been filled. Unequal lengths raise an
// exception, since a table would be left without its linking field. It shares its flags with
// AddSyncConstraint, so whichever runs first registers the handler and the other leaves it alone.
void TkvConstraintCollection::AddSyncConstraints(TkvRISyncType aSyncType) {
  const bool current = aSyncType == stCurrent;
  if (aSyncType == stNormal) return;
  const TStringList& tables = current ? SyncCurrentTableNames : SyncCompleteTableNames;
  const TStringList& fields = current ? SyncCurrentFieldNames : SyncCompleteFieldNames;
  if (tables.Count() == 0) return;
  if (tables.Count() != fields.Count())
    throw Exception(Format(u"System is attempting to add \"%s\" constraints to the database in error for the table "
                           u"\"%s\".\rSync Table(s): \"%s\"\rSync Field(s): \"%s\"",
                           {current ? u"Sync Current" : u"Sync Complete", TableName, tables.CommaText(),
                            fields.CommaText()}));
  bool& added = current ? FSyncCurrentAdded : FSyncCompleteAdded;
  if (added) return;
  added = true;
  if (current)
    NewItem(ctAfterPost, u"SyncCurrentChildren", &TkvConstraintCollection::SyncCurrentChildren);
  else
    NewItem(ctAfterPost, u"SyncCompleteChildren", &TkvConstraintCollection::SyncCompleteChildren);
}

// The rule is registered at the first non-empty condition and only once. Later changes need no new
// item, because the handler reads the current text each time it runs.
void TkvConstraintCollection::SetCompleteCondition(const std::u16string& Value) {
  if (Value == FCompleteCondition) return;
  FCompleteCondition = Value;
  if (!Value.empty() && !FCompleteConditionAdded) {
    FCompleteConditionAdded = true;
    AddCompleteConditionConstraint();
  }
}

// The rule items stay registered if the level later returns to 0. They then have no effect on
// users at level 0 or above: the warning needs a level over 0, and the edit check lets everyone at
// or above the limit pass.
void TkvConstraintCollection::SetLockIfCompleteSecurityLevel(int32_t Value) {
  if (Value == FLockIfCompleteSecurityLevel) return;
  FLockIfCompleteSecurityLevel = Value;
  if (Value > 0 && !FLockIfCompleteAdded) {
    FLockIfCompleteAdded = true;
    AddLockIfCompleteConstraint();
  }
}

// ---- Rules that set values and write history --------------------------------------------------

void TkvConstraintCollection::EditHistoryBase(TDataSet* aDataset, const std::u16string& aChangeType) {
  const int32_t id = aDataset->FieldByName(u"ID")->AsInteger();
  // A row without a positive ID cannot be referred to from the history, so no entry is written.
  if (id <= 0) return;
  // StatusID is optional: a table without that column is logged with status 0.
  TField* status = aDataset->FindField(u"StatusID");
  DBObject()->LogEditHistory(TableName, aChangeType, status != nullptr ? status->AsInteger() : 0, id);
}

void TkvConstraintCollection::LogDeleteChange(TDataSet* D) {
  FPendingDeleteID = D->FieldByName(u"ID")->AsInteger();
  TField* status = D->FindField(u"StatusID");
  FPendingDeleteStatus = status != nullptr ? status->AsInteger() : 0;
}

void TkvConstraintCollection::DeleteDone() {
  const int32_t id = FPendingDeleteID;
  // Cleared before logging, so a second call, or one after a failed log write, cannot record the
  // same deletion again. An ID of 0 means that no delete is pending.
  FPendingDeleteID = 0;
  if (id > 0) DBObject()->LogEditHistory(TableName, u"Del", FPendingDeleteStatus, id);
}

// Updates the table directly by ID, not through a dataset, so the record rules do not run and an
// open dataset does not show the change until it is refreshed. The history entry carries status
// -1, because no row is at hand to read a status from.
void TkvConstraintCollection::MarkComplete(int32_t aID) {
  if (TableName.empty()) throw EkvDBError(u"No tablename supplied for query, cannot mark complete");
  RunSQLFmt(u"UPDATE %s SET Complete = true WHERE ID = %d", {SQLName(TableName), aID});
  DBObject()->LogEditHistory(TableName, u"Complete", -1, aID);
}

void TkvConstraintCollection::SetAuthorFields(TDataSet* D) {
  const int32_t author = DBObject()->AuthorID();
  // An author ID of 0 means there is nobody to record, so the fields keep whatever the new row
  // already holds.
  if (author == 0) return;
  for (int32_t i = 0; i < AuthorFieldsList.Count(); ++i) D->FieldByName(AuthorFieldsList.Strings(i))->SetAsInteger(author);
}

void TkvConstraintCollection::SetAuthorOnPost(TDataSet* D) {
  const int32_t author = DBObject()->AuthorID();
  if (author != 0) D->FieldByName(AuthorEditFieldName)->SetAsInteger(author);
}

void TkvConstraintCollection::SetDateEdited(TDataSet* D) {
  D->FieldByName(DateEditedFieldName)->SetAsDateTime(LocalNow());
}

// Stops a record from being its own parent, which would turn a walk up the tree into an endless
// loop. Record 12 saved with ParentID 12 is stored with ParentID 0.
void TkvConstraintCollection::ClearSelfParent(TDataSet* D) {
  TField* parent = D->FieldByName(u"ParentID");
  if (parent->AsInteger() == D->FieldByName(u"ID")->AsInteger()) parent->SetAsInteger(0);
}

// Prefills a new row from the record whose ID is in the live query's LastID. That field starts at
// -1, so nothing is copied until it holds a real ID. Each listed column is read from the table by
// its own SELECT, and a null or empty stored value leaves the new row's field as it is.
void TkvConstraintCollection::ReuseLastData(TDataSet* D) {
  auto* live = dynamic_cast<TkvLiveQuery*>(D);
  if (live == nullptr || live->LastID <= 0) return;
  for (int32_t i = 0; i < ReuseLastDataFieldNames.Count(); ++i) {
    const std::u16string n = ReuseLastDataFieldNames.Strings(i);
    if (n.empty()) continue;
    TkvQuery* q = LocalQ();
    try {
      q->RefreshData(Format(u" SELECT \"%s\" FROM \"%s\" WHERE ID = %d ",
                            {QuoteIdent(n), QuoteIdent(TableName), live->LastID}));
      if (q->Active() && !q->IsEmpty() && !q->Fields(0)->IsNull() && !q->Fields(0)->AsString().empty()) {
        TField* from = q->Fields(0);
        TField* to = D->FieldByName(n);
        // The target's type picks the accessor, so numbers and dates are copied as such and do not
        // pass through locale-dependent text. Types not listed go through strings.
        switch (to->DataType()) {
          case ftSmallint: case ftInteger: case ftAutoInc: case ftWord: to->SetAsInteger(from->AsInteger()); break;
          case ftLargeint: to->SetAsLargeInt(from->AsLargeInt()); break;
          case ftBoolean: to->SetAsBoolean(from->AsBoolean()); break;
          case ftFloat: to->SetAsFloat(from->AsFloat()); break;
          case ftCurrency: to->SetAsCurrency(from->AsCurrency()); break;
          case ftBCD: to->SetValue(from->Value()); break;
          case ftDate: case ftTime: case ftDateTime: to->SetAsDateTime(from->AsDateTime()); break;
          default: to->SetAsString(from->AsString()); break;
        }
      }
    } catch (...) {
      // The shared query is closed on the error path too, then the exception continues to the
      // caller.
      q->CloseUnprepare();
      throw;
    }
    q->CloseUnprepare();
  }
}

// Links a new record to the parents currently open in business-object windows. For each pair, the
// current ID of the referenced table goes into the field. Tables for which the hooks report no
// object, and IDs below 1, are skipped, leaving that link for the user to fill in.
void TkvConstraintCollection::SetParentLinks(TDataSet* D) {
  TkvBusinessObjectHooks* hooks = BusinessObjectHooks();
  if (hooks == nullptr) return;
  for (const RAfterInsertCondition& c : AfterInsertList) {
    if (!hooks->Exists(c.ReferenceTable)) continue;
    const int32_t id = hooks->CurrentID(c.ReferenceTable);
    if (id >= 1) D->FieldByName(c.FieldName)->SetAsInteger(id);
  }
}

// A column the dataset leaves out (a shorter fields list) has nothing to
// lock, hide or check.
void TkvConstraintCollection::SetReadOnlyFields(TDataSet* D) {
  for (int32_t i = 0; i < ReadOnlyFieldNames.Count(); ++i)
    if (TField* f = D->FindField(ReadOnlyFieldNames.Strings(i))) f->SetReadOnly(true);
}

void TkvConstraintCollection::HideFields(TDataSet* D) {
  for (int32_t i = 0; i < HiddenFieldNames.Count(); ++i)
    if (TField* f = D->FindField(HiddenFieldNames.Strings(i))) f->SetVisible(false);
}

void TkvConstraintCollection::InstallSoftUniqueChecks(TDataSet* D) {
  for (int32_t i = 0; i < SoftUniqueFieldNames.Count(); ++i)
    if (TField* f = D->FindField(SoftUniqueFieldNames.Strings(i))) AddSoftUniqueCheck(f);
}

// ---- Rules that refuse --------------------------------------------------------------------------

void TkvConstraintCollection::CheckSecurityOpen(TDataSet*) {
  // A level equal to the limit is enough: with limit 3, level 3 passes and level 2 is refused. The
  // exception is what stops the operation, as the message alone would let it continue. The edit
  // and insert checks below work alike.
  if (UserLevel() >= SecurityLevelOpen) return;
  ShowTimedMessage(u"You do not have adequate security rights to open this database");
  throw EkvDBError(u"You do not have adequate security to open this database");
}

void TkvConstraintCollection::CheckSecurityEdit(TDataSet*) {
  if (UserLevel() >= SecurityLevelEdit) return;
  ShowTimedMessage(u"You do not have adequate security rights to edit this database");
  throw EkvDBError(u"You do not have adequate security to edit this database");
}

void TkvConstraintCollection::CheckSecurityInsert(TDataSet*) {
  if (UserLevel() >= SecurityLevelInsert) return;
  ShowTimedMessage(u"You do not have adequate security rights to add records to this database");
  throw EkvDBError(u"You do not have adequate security to add records to this database");
}

// Guards a record stored as complete. Users below the lock level are turned away; others are asked
// whether to reopen it. Agreeing clears the flag in the table and returns normally, so the edit or
// delete goes ahead, while declining ends in Stop. A missing Complete column or table name
// disables the rule.
void TkvConstraintCollection::CheckCompleteLock(TDataSet* D) {
  TField* complete = D->FindField(u"Complete");
  if (TableName.empty() || complete == nullptr || !StoredTrue(complete)) return;
  // The destructor closes the shared query on every way out, including the exception raised by
  // Stop. It tests the pointer directly because calling LocalQ would create a query just to close
  // it.
  struct TCloseLocal {
    TkvConstraintCollection* C;
    ~TCloseLocal() {
      if (C->FLocalQ != nullptr) C->FLocalQ->CloseUnprepare();
    }
  } closeLocal{this};
  if (UserLevel() < FLockIfCompleteSecurityLevel) {
    SetButtons(D, false);
    ShowMessage(Format(u"Record already marked as complete and LOCKED, cannot edit without Security of: %d.",
                       {FLockIfCompleteSecurityLevel}));
    Stop(D);
  }
  if (SimpleCheck(u" Record already marked as complete, cannot edit data.\n\r Reset Complete = \"false\" to allow "
                  u"further editing?",
                  false)) {
    // Pending changes are dropped before the flag is cleared by direct SQL. Refresh then reloads
    // the row, so the operation that follows sees Complete as false and not the old value.
    D->Cancel();
    EditHistoryBase(D, u"ResetComplete");
    RunSQLFmt(u" UPDATE \"%s\" SET Complete = false WHERE ID = %d ",
              {QuoteIdent(TableName), D->FieldByName(u"ID")->AsInteger()});
    D->Refresh();
    return;
  }
  SetButtons(D, false);
  ShowTimedMessage(u"Record already marked as complete, no further editing");
  Stop(D);
}

// Asks only when this post would turn Complete from false to true and a lock level above 0 is set.
// Saving an already complete record raises no question. Declining resets the flag alone; the post
// continues with the user's other changes.
void TkvConstraintCollection::WarnLockIfComplete(TDataSet* D) {
  TField* complete = D->FieldByName(u"Complete");
  if (StoredTrue(complete) || complete->IsNull() || !complete->AsBoolean() || FLockIfCompleteSecurityLevel <= 0) return;
  if (!SimpleCheck(Format(u"WARNING: This data-record will be \"Locked\" once a record is set complete.\rEditing will "
                          u"no longer be possible for users with SecurityLevel below %d.\rContinue?",
                          {FLockIfCompleteSecurityLevel}),
                   false))
    complete->SetAsBoolean(false);
}

// Unlike CheckCompleteLock, this offers no way to reopen the record: a user below the lock level
// is refused outright. With lock level 5, a user at level 4 gets the exception and one at level 5
// passes.
void TkvConstraintCollection::CheckLockIfComplete(TDataSet* D) {
  TField* complete = D->FindField(u"Complete");
  if (complete == nullptr || complete->IsNull() || !complete->AsBoolean()) return;
  if (UserLevel() >= FLockIfCompleteSecurityLevel) return;
  ShowTimedMessage(u"You do not have adequate security rights to edit this data record.");
  throw EkvDBError(
      u"You do not have adequate security to edit this data record, this record is already \"locked\" complete.");
}

// Lets the database decide whether the record is complete: the SELECT returns the row's own ID if
// the condition holds and no row otherwise. A record already marked complete is skipped, so the
// rule can set the flag but never clears it.
void TkvConstraintCollection::ApplyCompleteCondition(TDataSet* D) {
  TField* complete = D->FindField(u"Complete");
  if (complete == nullptr || (!complete->IsNull() && complete->AsBoolean())) return;
  TkvQuery* q = LocalQ();
  // The stored condition is run as the administrator wrote it; the names
  // around it are quoted.
  q->RefreshData(Format(u" SELECT ID FROM \"%s\" WHERE ID = %d AND %s ",
                        {QuoteIdent(TableName), D->FieldByName(u"ID")->AsInteger(), FCompleteCondition}));
  try {
    if (q->FieldByName(u"ID")->AsInteger() > 0) {
      complete->SetAsBoolean(true);
      ShowTimedMessage(u"This record is now set \"Complete\" by the system.");
    }
  } catch (const Exception& e) {
    ShowMessage(Format(u"Call to \"Complete Condition Constraint\" raised an error. The \"CompleteCondition\" provided "
                       u"for the table\"%s\":\r\"%s\"\rmay be incorrect. Please tell your administrator to update "
                       u"it.\rFULL ERROR: \r%s",
                       {TableName, FCompleteCondition, e.Message()}));
  }
  q->CloseUnprepare();
}

// Copies the parent's flag to its child rows. The arguments must match the pattern's order: table,
// value, linking field, parent ID. With child table Tasks, field ProjectID and parent 7 marked
// complete, it runs UPDATE Tasks SET Complete = True WHERE ProjectID = 7. A null flag is written
// as False. The updates are direct SQL, so no live query rules run for the children.
void TkvConstraintCollection::SyncChildren(TDataSet* D, const char16_t* aPattern, const char16_t* aFlag,
                                           const TStringList& aTables, const TStringList& aFields) {
  TField* id = D->FieldByName(u"ID");
  if (id->AsString().empty()) return;
  TField* flag = D->FieldByName(aFlag);
  const std::u16string value = (!flag->IsNull() && flag->AsBoolean()) ? u"True" : u"False";
  for (int32_t i = 0; i < aTables.Count() && i < aFields.Count(); ++i)
    RunSQLFmt(aPattern, {SQLName(aTables.Strings(i)), value, SQLName(aFields.Strings(i)), id->AsInteger()});
}

void TkvConstraintCollection::SyncCompleteChildren(TDataSet* D) {
  SyncChildren(D, u"UPDATE %s SET Complete = %s WHERE %s = %d ", u"Complete", SyncCompleteTableNames,
               SyncCompleteFieldNames);
}

void TkvConstraintCollection::SyncCurrentChildren(TDataSet* D) {
  SyncChildren(D, u"UPDATE %s  SET Current = %s WHERE %s = %d ", u"Current", SyncCurrentTableNames,
               SyncCurrentFieldNames);
}

// ---- Field change handlers ----------------------------------------------------------------------

void TkvConstraintCollection::CheckSoftUnique(TField* Sender) {
  const std::u16string value = Sender->AsString();
  // Blank values would match many unrelated records, so they are not checked, and the Resources
  // table is left out altogether.
  if (value.empty() || value == u" " || SameText(TableName, u"Resources")) return;
  TDataSet* D = Sender->DataSet();
  TField* idField = D->FindField(u"ID");
  // The record's own ID is excluded from the search so that it does not report itself. A new row
  // without an ID uses 0.
  const int32_t id = idField != nullptr && !idField->IsNull() ? idField->AsInteger() : 0;
  TkvQuery* q = LocalQ();
  q->CloseUnprepare();
  // The typed value is bound, never spliced into the text.
  const std::u16string sql = Format(
      u" SELECT LIST('ID' + CAST(ID AS VARCHAR(20)), ', ') FROM \"%s\" WHERE ID <> :ID AND UPPER(\"%s\") = "
      u"UPPER(:V) ",
      {QuoteIdent(TableName), QuoteIdent(Sender->FieldName())});
  std::u16string ids;
  try {
    q->SQL()->SetText(sql);
    q->ParamByName(u"ID")->SetValue(Variant(id));
    q->ParamByName(u"V")->SetValue(Variant(value));
    q->Open();
    // LIST is an aggregate, so one row comes back even without a match, and its value is then
    // null. Matches on records 4 and 9 give the text ID4, ID9. The comparison ignores case because
    // both sides are passed through UPPER.
    if (!q->IsEmpty() && !q->Fields(0)->IsNull()) ids = q->Fields(0)->AsString();
  } catch (const Exception& e) {
    // A failed lookup is logged and leaves the list empty, so the user can go on typing without a
    // duplicate warning.
    AddSQLErrorToMessageLog(sql, e.Message(), true, true);
  }
  q->CloseUnprepare();
  if (ids.empty()) return;
  ShowMessage(u"Other records similar to this one exist in the table: \r" + TableName + u"\r" + ids + u"\r" +
              u" does this record duplicate another one already in the table?" + u"\r" +
              u"If so, do not enter this record, go to the other record & add data there." + u"\r" +
              u"Or: Please change this field so it is unique.");
}

// Raises EkvDBError when the value breaks the rule and returns silently otherwise. The caller
// passes today as a whole day number. Null fails the greater-than-zero and later-than-today rules
// but passes the last two, so an optional date may stay empty.
void ValidateValue(TField* aField, TValidationType aValidationType, double aToday) {
  const std::u16string label = aField->DisplayLabel();
  switch (aValidationType) {
    case vGreaterThanZero:
      if (aField->IsNull() || aField->AsFloat() <= 0)
        throw EkvDBError(Format(u"Value of %s must be greater 0, please re-edit data.", {label}));
      break;
    case vNotEmptyStr:
      if (aField->AsString().empty())
        throw EkvDBError(Format(u"Value of %s must not be blank, please re-edit data.", {label}));
      break;
    case vGreaterThanToday:
      if (aField->IsNull() || aField->AsDateTime() <= aToday) {
        throw EkvDBError(Format(u"Value of %s must be greater than today's date: %s, please re-edit data.",
                                {label, kvtext::ShortDateText(aToday)}));
      }
      break;
    case vLessThanToday:
      if (!aField->IsNull() && aField->AsDateTime() > aToday)
        throw EkvDBError(
            Format(u"Value of %s must be on or before today's date: %s, please re-edit data.", {label, kvtext::ShortDateText(aToday)}));
      break;
    case vWithinSixMonths:
      // The limit is inclusive and works in both directions: a date 183 days before or after today
      // passes, while 184 days is refused.
      if (!aField->IsNull() && std::fabs(aField->AsDateTime() - aToday) > 183)
        throw EkvDBError(Format(u"Value %s is well outside normal range, please correct.", {label}));
      break;
  }
}

// Checks the field at each change and takes a refused value back before passing the error on.
void TkvConstraintCollection::AddValidation(TField* aField, TValidationType aValidationType) {
  // The value before the change is kept so that a refused one is taken
  // back: a refused value never stays in the row to be posted.
  auto restoring = std::make_shared<bool>(false);
  aField->OnChange = [aValidationType, restoring](TField* Sender) {
    // Writing the old value back fires OnChange again. The flag makes that nested call return at
    // once; otherwise the restored value would be validated too and could be refused in turn. It
    // is held by shared pointer so that copies of the closure see the same flag.
    if (*restoring) return;
    try {
      ValidateValue(Sender, aValidationType, std::floor(LocalNow()));
    } catch (const EkvDBError&) {
      *restoring = true;
      try {
        const TDataSetState s = Sender->DataSet()->State();
        // While editing, the field returns to the value the row had when it was read, not to the
        // previous keystroke or assignment. In other states, such as a new row, it is emptied.
        Sender->SetValue(s == dsEdit ? Sender->OldValue() : Variant());
      } catch (...) {
      }
      *restoring = false;
      // The original error still reaches the user, since a failure while restoring is swallowed
      // above and cannot take its place.
      throw;
    }
  };
}
