// The live query (see uLiveQuery.h and README.md, Live query).
#include "framework/data/uLiveQuery.h"

#include <cmath>

#include "engine/components/zqbcomperror.h"
#include "framework/data/uColumnHints.h"
#include "framework/data/uDBText.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"

// Keeps an editable query over one table in step with rules read from the database catalogue.
// Setting the table name rebuilds the constraint collection and loads its rules; the dataset
// events bound in the constructor then run the rules of the matching kind around open, insert,
// edit, post and delete. An author check stands before edit, post and delete and stops a refused
// operation with EAbort. Catalogue reads, comments and test values share the query from DBExecQ,
// so a result must be copied out before the next step uses it.
const char16_t kTestMemoText[] =
    u"Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore "
    u"magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo "
    u"consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat nulla "
    u"pariatur.\r"
    u"Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt mollit anim id est laborum. "
    u"Sed ut perspiciatis unde omnis iste natus error sit voluptatem accusantium doloremque laudantium, totam rem "
    u"aperiam, eaque ipsa quae ab illo inventore veritatis et quasi architecto beatae vitae dicta sunt explicabo.\r";

namespace {

// The catalogue query steps of the loader close ExecQ however they end.
struct TCloseExecQ {
  // Exceptions are swallowed because one leaving a destructor would end the program. The
  // connection is tested first, since the loader also returns early without one.
  ~TCloseExecQ() {
    try {
      if (DBConnected) DBExecQ()->CloseUnprepare();
    } catch (...) {
    }
  }
};

bool HasText(const std::u16string& S, const char16_t* Part) { return S.find(Part) != std::u16string::npos; }

}  // namespace

TkvLiveQuery::TkvLiveQuery(TComponent* AOwner, const std::u16string& aTableName) : TkvQuery(AOwner) {
  SetRequestSensitive(true);
  SetReadOnly(false);
  // An empty collection is made first because SetTableName returns at once when aTableName is
  // empty, and the handlers use Constraints without testing for null.
  Constraints = std::make_unique<TkvConstraintCollection>(u"");
  SetTableName(aTableName);
  // Bound through the virtual handlers, so a descendant's override runs.
  AfterCancel = [this](TDataSet*) { OnAfterCancel(); };
  AfterDelete = [this](TDataSet*) { OnAfterDelete(); };
  AfterInsert = [this](TDataSet*) { OnAfterInsert(); };
  AfterOpen = [this](TDataSet*) { OnAfterOpen(); };
  AfterPost = [this](TDataSet*) { OnAfterPost(); };
  BeforeCancel = [this](TDataSet*) { OnBeforeCancel(); };
  BeforeDelete = [this](TDataSet*) { OnBeforeDelete(); };
  BeforeEdit = [this](TDataSet*) { OnBeforeEdit(); };
  BeforeInsert = [this](TDataSet*) { OnBeforeInsert(); };
  BeforeOpen = [this](TDataSet*) { OnBeforeOpen(); };
  BeforePost = [this](TDataSet*) { OnBeforePost(); };
  // The qualified name is needed: the method OnEditError of this class hides the inherited event
  // of the same name.
  TkvQuery::OnEditError = [this](TDataSet* D, EDatabaseError& E, TDataAction& A) { OnEditError(D, E, A); };
  AfterCreate();
  // -1 means that no earlier record is known; OnBeforeInsert replaces it with a positive ID.
  LastID = -1;
}

TkvLiveQuery::~TkvLiveQuery() {
  // The handlers reach this object: no event may run once it goes.
  AfterCancel = AfterDelete = AfterInsert = AfterOpen = AfterPost = nullptr;
  BeforeCancel = BeforeDelete = BeforeEdit = BeforeInsert = BeforeOpen = BeforePost = nullptr;
  TkvQuery::OnEditError = nullptr;
  // Close can raise, for instance from the engine, and a destructor must not let that escape.
  try {
    Close();
  } catch (...) {
  }
  Constraints.reset();
}

// The flag is stored even without a window. An error from the window is swallowed, so a failing
// button update cannot break the edit that caused it; SetDataButtons lets such an error through.
void TkvLiveQuery::SetModified(bool Value) {
  FModified = Value;
  if (StateForm == nullptr) return;
  try {
    StateForm->SetDataButtons(Value);
  } catch (...) {
  }
}

void TkvLiveQuery::SetDataButtons(bool aEnabled) {
  if (StateForm != nullptr) StateForm->SetDataButtons(aEnabled);
}

// Setting the same name again does nothing, so it does not reload the rules. A new name drops the
// cached field list and replaces the collection, which would otherwise keep the former table's
// rules.
void TkvLiveQuery::SetTableName(const std::u16string& Value) {
  if (Value == FTableName) return;
  FTableName = Value;
  FLiveFieldsList.clear();
  Constraints = std::make_unique<TkvConstraintCollection>(Value);
  if (!Value.empty()) LoadConstraintsFromCatalog();
}

// ---- The rules from the catalogue -------------------------------------------------------------

void TkvLiveQuery::LoadConstraintsFromCatalog() {
  // Declared first so that the shared query is closed on each way out: the early return, the
  // normal end, or an exception from the last catalogue query.
  TCloseExecQ closeAtEnd;
  TkvConstraintCollection& c = *Constraints;
  c.AddEditHistory(FieldExists(u"StatusID"));
  if (FieldExists(u"AuthorID")) {
    c.AddAuthorConstraint(u"AuthorID");
    c.AddAuthorOnPostConstraint(u"AuthorID");
  }
  if (FieldExists(u"Complete")) c.AddCompleteLocksRecordConstraint();
  if (FieldExists(u"DateEdited")) c.AddDateEditedConstraint(u"DateEdited");
  // The rules above depend on column names alone. Those below need the catalogue, so without a
  // connection the collection stays at the first group.
  if (!DBConnected) return;
  // The user's level is read only when a rule depends on it, so that a
  // query built before anybody logged on opens no log-on window for a
  // table without level rules; it is read at most once.
  int32_t userLevel = -1;
  auto level = [&userLevel] {
    if (userLevel < 0) userLevel = DBObject()->GetSecurityLevel();
    return userLevel;
  };
  TkvQuery* q = DBExecQ();

  q->RefreshData(u" SELECT   Name, Description  FROM Information.Tables  WHERE UPPER(Name) = UPPER('" +
                 QuoteLiteral(FTableName) + u"')  AND Description <> '' ");
  // The field count is tested because the description is read from the second column.
  if (q->Active() && !q->IsEmpty() && q->FieldCount() > 1) {
    const std::u16string d = q->Fields(1)->AsString();
    // A description is read as settings only when it contains both marks; ordinary prose about the
    // table is left alone.
    if (HasText(d, u"=") && HasText(d, u"Properties")) {
      TkvColumnHints ini(d);
      FOnlyAuthorEdits = ini.ReadBool(u"OnlyAuthorEdits", false);
      FOnlyAuthorDeletes = ini.ReadBool(u"OnlyAuthorDeletes", false);
      c.SetLockIfCompleteSecurityLevel(ini.ReadInteger(u"LockIfCompleteSecurityLevel", 0));
      c.SetCompleteCondition(ini.ReadString(u"CompleteCondition", u""));
      c.SyncCompleteTableNames.SetCommaText(ini.ReadString(u"SyncCompleteTables", u""));
      c.SyncCompleteFieldNames.SetCommaText(ini.ReadString(u"SyncCompleteFields", u""));
      // Sync rules are added only when at least one table is listed, so an absent setting costs
      // nothing at run time.
      if (c.SyncCompleteTableNames.Count() > 0) c.AddSyncConstraints(stComplete);
      c.SyncCurrentTableNames.SetCommaText(ini.ReadString(u"SyncCurrentTables", u""));
      c.SyncCurrentFieldNames.SetCommaText(ini.ReadString(u"SyncCurrentFields", u""));
      if (c.SyncCurrentTableNames.Count() > 0) c.AddSyncConstraints(stCurrent);
      const int32_t insertLevel = ini.ReadInteger(u"SecurityLevelInsert", 0);
      // With a setting of 3, a user of level 2 gets the rule and a user of level 3 does not. With
      // 0 or no setting the first test fails and the level is not read.
      if (insertLevel > 0 && level() < insertLevel) c.AddSecurityLevelInsert(insertLevel);
    }
  }

  q->RefreshData(u" SELECT   Name, Description  FROM Information.TableColumns  WHERE UPPER(TableName) = UPPER('" +
                 QuoteLiteral(FTableName) + u"')  AND Description <> '' ");
  if (q->Active() && q->FieldCount() > 1) {
    // The rows are copied out before the rules are built, so that nothing called in the second
    // loop can disturb the walk over the shared query.
    std::vector<std::pair<std::u16string, std::u16string>> columns;
    for (q->First(); !q->Eof(); q->Next()) columns.emplace_back(q->Fields(0)->AsString(), q->Fields(1)->AsString());
    for (const auto& [n, d] : columns) {
      if (!HasText(d, u"=")) continue;
      TkvColumnHints ini(d);
      if (ini.ReadBool(u"ReuseLast", false)) c.AddReuseLastDataEntered(n);
      if (ini.ReadBool(u"CurrentUser", false)) c.AddAuthorConstraint(n);
      const int32_t editLevel = ini.ReadInteger(u"SecurityLevelEdit", 0);
      // The comparison works as for inserts: a column set to 3 becomes read-only for a user of
      // level 2 and stays editable from level 3 up.
      if (editLevel > 0 && level() < editLevel) c.AddReadOnlyField(n);
      if (ini.ReadBool(u"SoftUniqueCheck", false)) c.AddSoftUniqueCheck(n);
    }
  }

  // Opened directly: a failure here reaches the caller.
  q->CloseUnprepare();
  // Picks the table's constraints whose description mentions Parent or Default. Each gives an
  // after-insert rule made from the constraint's name and its target table.
  q->SQL()->SetText(
      u" SELECT Name, TargetTable  FROM Information.Constraints  WHERE (Description LIKE '%Parent%'  OR Description "
      u"LIKE '%Default%')  AND TableName = '" +
      QuoteLiteral(FTableName) + u"' ");
  q->Open();
  std::vector<std::pair<std::u16string, std::u16string>> links;
  for (q->First(); !q->Eof(); q->Next()) links.emplace_back(q->Fields(0)->AsString(), q->Fields(1)->AsString());
  for (const auto& [name, target] : links) c.AddAfterInsert(name, target);
}

// The list is cached until the table name changes. If the names cannot be found the star is cached
// too, so a first call made without a connection keeps selecting all columns even after
// connecting.
std::u16string TkvLiveQuery::GetFieldsList() {
  if (FLiveFieldsList.empty() || FLiveFieldsList == u" ") {
    FLiveFieldsList = DBConnected ? DBObject()->TableFieldNamesList(FTableName) : u"";
    if (FLiveFieldsList.empty()) FLiveFieldsList = u"*";
  }
  return FLiveFieldsList;
}

// ---- ID, editing ------------------------------------------------------------------------------

int32_t TkvLiveQuery::GetID() {
  // A closed query answers -1, which callers can tell from a stored positive ID.
  if (!Active()) return -1;
  return FieldByName(u"ID")->AsInteger();
}

void TkvLiveQuery::DoSetID(int32_t Value) {
  // Pending changes are posted first, because the refresh below replaces the row set. Post runs
  // the handlers, so a refused author check stops the move to the other record.
  if (State() == dsEdit || State() == dsInsert) Post();
  if (Value > 0) {
    RefreshData(Format(u" SELECT %s FROM \"%s\" WHERE ID = %d ", {GetFieldsList(), QuoteIdent(FTableName), Value}));
    return;
  }
  // Zero or a negative value names no record. The query is still opened, because Insert needs an
  // open dataset; the ID of 1 just serves as the condition. Without a dialog service the question
  // answers Yes and a new record is started.
  RefreshData(Format(u" SELECT %s FROM %s WHERE ID = %d ", {GetFieldsList(), SQLName(FTableName), 1}));
  if (::SimpleCheck(u"No record selected, insert new record?", false)) Insert();
}

void TkvLiveQuery::StartEditing() {
  // Edit runs OnBeforeEdit. If the author check refuses there, EAbort leaves this method before
  // the buttons change.
  if (State() != dsEdit && State() != dsInsert) Edit();
  SetDataButtons(true);
}

void TkvLiveQuery::StopEditing() {
  if (!Active() || (State() != dsEdit && State() != dsInsert)) return;
  // The ID is read before the post so that the same record can be loaded again afterwards,
  // whatever row the dataset stands on by then.
  const int32_t id = FieldByName(u"ID")->AsInteger();
  Post();
  SetDataButtons(false);
  FlushBuffers();
  SetID(id);
}

// Answers True when the matching setting is off, the table has no AuthorID, the row is a new one,
// or its stored author is the current user. Otherwise it shows a message, cancels the pending
// change and answers False. If the stored author is 7 and the user is 9, the edit is refused; a
// null author is refused as well.
bool TkvLiveQuery::AuthorCheck(bool aForDelete) {
  if (!(aForDelete ? FOnlyAuthorDeletes : FOnlyAuthorEdits)) return true;
  TField* author = FindField(u"AuthorID");
  if (author == nullptr) return true;
  // The stored author: a row being edited keeps its old value.
  const Variant stored = State() == dsEdit ? author->OldValue() : author->Value();
  if (State() == dsInsert || (!stored.IsNull() && stored.AsInteger() == DBObject()->AuthorID())) return true;
  ::ShowMessage(aForDelete ? u"Cannot delete, record can only be deleted by its original author"
                           : u"Cannot edit, record can only be edited by its original author");
  Cancel();
  return false;
}

void TkvLiveQuery::Delete() {
  // Checking here lets a refusal return quietly. The handler OnBeforeDelete checks again, which
  // covers a delete that reaches the dataset by another way.
  if (!AuthorCheck(true)) return;
  TkvQuery::Delete();
}

// ---- Handlers -----------------------------------------------------------------------------------

void TkvLiveQuery::RunConstraints(TkvConstraintType aConstraintType) {
  // The collection may change while its rules run (a rule never adds
  // rules, but a descendant might): walk by index.
  for (int32_t i = 0; i < Constraints->Count(); ++i) {
    // Count is read again on each turn, so rules appended during the walk are reached in the same
    // run.
    TkvConstraintCollectionItem* item = Constraints->Items(i);
    // Rules without an action are passed over, and the others run in the order they stand in the
    // collection.
    if (item->ConstraintType == aConstraintType && item->Execute) item->Execute(this);
  }
}

void TkvLiveQuery::OnBeforeOpen() { RunConstraints(ctBeforeOpen); }
void TkvLiveQuery::OnAfterOpen() { RunConstraints(ctAfterOpen); }

// Remembers the record that was current before the insert. This has to happen now, because
// afterwards the current row is the new one. If the dataset is empty or the ID is not positive,
// the earlier LastID stays.
void TkvLiveQuery::OnBeforeInsert() {
  RunConstraints(ctBeforeInsert);
  if (Active() && !IsEmpty()) {
    TField* id = FindField(u"ID");
    if (id != nullptr && id->AsInteger() > 0) LastID = id->AsInteger();
  }
}

// The rules run before the activity is logged, so ID() is read after they have filled the new row.
// The log and the recent list are used only for tables that the business objects know.
void TkvLiveQuery::OnAfterInsert() {
  SetDataButtons(true);
  RunConstraints(ctAfterInsert);
  SetModified(true);
  TkvBusinessObjectHooks* hooks = BusinessObjectHooks();
  if (hooks != nullptr && hooks->Exists(FTableName)) {
    DBObject()->LogActivity(aatInsertRecord, u"Insert", FTableName, ID(), 1);
    hooks->AddToRecentList(FTableName, u"NEW RECORD: " + FTableName, ID(), true);
  }
}

void TkvLiveQuery::OnBeforeEdit() {
  // AuthorCheck has already told the user why, so the silent EAbort is enough to stop the edit.
  // The rules and the modified flag are not reached.
  if (!AuthorCheck(false)) throw EAbort();
  RunConstraints(ctBeforeEdit);
  SetModified(true);
}

void TkvLiveQuery::OnBeforePost() {
  // The check is repeated at post time against the stored author, so changing AuthorID during the
  // edit does not alter the result.
  if (!AuthorCheck(false)) throw EAbort();
  RunConstraints(ctBeforePost);
}

void TkvLiveQuery::OnAfterPost() {
  // The buttons go back before the after-post rules run, so they are right even if a rule raises.
  SetDataButtons(false);
  RunConstraints(ctAfterPost);
}

void TkvLiveQuery::OnBeforeDelete() {
  if (!AuthorCheck(true)) throw EAbort();
  RunConstraints(ctBeforeDelete);
}

void TkvLiveQuery::OnAfterDelete() {
  SetDataButtons(false);
  Constraints->DeleteDone();
}

void TkvLiveQuery::OnBeforeCancel() {
  // The ID is logged before the cancel takes effect, because the new row is gone afterwards.
  // Cancelling an edit of an existing row writes no entry.
  if (State() == dsInsert) DBObject()->LogEditHistory(FTableName, u"InsCancel", 0, ID());
}

void TkvLiveQuery::OnAfterCancel() { SetDataButtons(false); }

// Handles the row-lock error 1005 by naming the sessions that hold row locks on the table. Any
// other error returns with Action untouched, so the dataset's usual handling goes on.
void TkvLiveQuery::OnEditError(TDataSet*, EDatabaseError& E, TDataAction& Action) {
  auto* error = dynamic_cast<EZQBError*>(&E);
  if (error == nullptr || error->ErrorCode() != 1005) return;
  // The table name is cut out of the message: the fixed opening is removed, then the first dot, so
  // an ending such as Orders. leaves Orders. If the opening is worded differently, more text than
  // the name remains and the lock query finds no match.
  std::u16string table = E.Message();
  const std::u16string head = u"ZorbricDB Error #1005 Cannot lock the row in the table ";
  if (const size_t at = table.find(head); at != std::u16string::npos) table.erase(at, head.size());
  if (const size_t dot = table.find(u'.'); dot != std::u16string::npos) table.erase(dot, 1);
  TkvQuery* q = DBExecQ();
  q->RefreshData(
      u" SELECT    SSL.SessionName,   SSL.ObjectName,   SSL.LockType,   SSL.Number as RowNumber,   SS.User,   "
      u"SS.Process FROM Configuration.ServerSessionLocks SSL LEFT JOIN Configuration.ServerSessions SS ON (SS.ID = "
      u"SSL.SessionID) WHERE LockType = 'Row' AND UPPER(ObjectName) = UPPER('" +
      QuoteLiteral(table) + u"') ");
  // The holders are copied to text before the shared query is closed, since the rows are gone
  // after that.
  const std::u16string holders = q->DataToString(false, u',');
  q->CloseUnprepare();
  ::ShowMessage(u"CANNOT EDIT RECORD, OTHER USERS ARE ACCESSING IT: \r" + holders);
  // daAbort ends the edit without a second error box, the message above having told the user
  // already.
  Action = daAbort;
  Cancel();
  SetDataButtons(false);
}

// ---- Record services --------------------------------------------------------------------------

void TkvLiveQuery::CreateSecurityConstraints(int32_t aOpenLevel, int32_t aEditLevel) {
  Constraints->AddSecurityLevelOpen(aOpenLevel);
  Constraints->AddSecurityLevelEdit(aEditLevel);
}

// A status of 0 means the record's own StatusID, so in that case the column must be there. Any
// other value is logged as given.
void TkvLiveQuery::LogEditHistory(const std::u16string& aChangeType, int32_t aStatus) {
  if (FTableName.empty()) throw EkvDBError(u"No tablename provided to enable edit-history logging.");
  const int32_t status = aStatus != 0 ? aStatus : FieldByName(u"StatusID")->AsInteger();
  DBObject()->LogEditHistory(FTableName, aChangeType, status, ID());
}

// Answers the highest ID of the whole table, not that of the current row, and -1 when no table is
// set.
int32_t TkvLiveQuery::CurrentUID() { return FTableName.empty() ? -1 : DBObject()->MaxID(FTableName); }

// Adds a row to Comments that is linked to the current record and signed with the current user.
// The texts go in as parameters, so quotes in the title or memo need no escaping. The query must
// stand on a saved record, because ID() answers -1 when it is closed.
void TkvLiveQuery::AddComment(const std::u16string& aTitle, const std::u16string& aMemo) {
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->SQL()->SetText(
      u" INSERT INTO Comments (LinkTable, LinkID, Name, Memo, AuthorID)  VALUES (:LT, :LinkID, :T, :M, :A) ");
  try {
    q->Prepare();
    q->ParamByName(u"LT")->SetValue(Variant(FTableName));
    q->ParamByName(u"LinkID")->SetValue(Variant(ID()));
    q->ParamByName(u"T")->SetValue(Variant(aTitle));
    q->ParamByName(u"M")->SetValue(Variant(aMemo));
    q->ParamByName(u"A")->SetValue(Variant(DBObject()->AuthorID()));
    q->ExecSQL();
  } catch (...) {
    // The shared query is closed before the error goes on, so its next user does not find this
    // statement still prepared.
    q->CloseUnprepare();
    throw;
  }
  q->CloseUnprepare();
}

void TkvLiveQuery::DeleteLinkedRecords(const std::u16string& aTableName, std::u16string aFieldName) {
  // An empty field name is derived from this table: for a table People the linked column is
  // PeopleID. SyncComplete follows the same rule.
  if (aFieldName.empty()) aFieldName = FTableName + u"ID";
  // Without a dialog service this question answers Yes, so an unattended call deletes the linked
  // rows.
  if (!::SimpleCheck(Format(u"Records linked to this one in the \"%s\" table will be deleted, continue?", {aTableName}),
                     false))
    return;
  RunSQLFmt(u" DELETE FROM \"%s\" WHERE \"%s\" = %d ", {QuoteIdent(aTableName), QuoteIdent(aFieldName), ID()});
}

// Marks the linked rows as complete directly in SQL and asks no question. Because it bypasses any
// dataset, the handlers of a live query on that other table do not run.
void TkvLiveQuery::SyncComplete(const std::u16string& aTableName, std::u16string aFieldName) {
  if (aFieldName.empty()) aFieldName = FTableName + u"ID";
  RunSQLFmt(u" UPDATE \"%s\" SET Complete = true WHERE \"%s\" = %d ",
            {QuoteIdent(aTableName), QuoteIdent(aFieldName), ID()});
}

std::u16string TkvLiveQuery::ToCommaString() {
  std::u16string text;
  if (!Active()) return text;
  // The walk moves the current row, so the place is remembered and bound controls are switched off
  // until the end.
  const TBookmark mark = GetBookmark();
  DisableControls();
  try {
    for (First(); !Eof(); Next()) {
      for (int32_t i = 0; i < FieldCount(); ++i) {
        const std::u16string v = Fields(i)->AsString();
        // Empty values are skipped, so the columns do not line up between rows: Ann, an empty
        // value and Leeds give Ann, Leeds.
        if (!v.empty()) text += v + u", ";
      }
      text.erase(text.size() >= 2 ? text.size() - 2 : 0);
      text += u"\r";
    }
  } catch (...) {
    // DisableControls must be matched by one EnableControls on the error path too, or the bound
    // controls would stay frozen.
    EnableControls();
    throw;
  }
  if (!mark.empty()) GotoBookmark(mark);
  EnableControls();
  return text;
}

void TkvLiveQuery::AddTextFromTypesTable(const std::u16string& aFieldName) {
  TField* field = FindField(aFieldName);
  // Tested before StartEditing, so a wrong column name does not leave the record in edit state.
  if (field == nullptr) {
    ::ShowMessage(Format(u"Database does not contain field %s in table %s. Cannot add stored text.",
                         {aFieldName, FTableName}));
    return;
  }
  StartEditing();
  const std::u16string picked =
      DialogService() != nullptr ? DialogService()->PickTypesTexts(FTableName, aFieldName) : std::u16string();
  const std::u16string old = field->AsString();
  // The picked text is added behind the old one: Red with Blue picked becomes Red, Blue.
  field->SetAsString(old.empty() ? picked : old + u", " + picked);
}

// Sets the field's change event and so replaces a handler set there before. The assignment is to
// the field object, so the query must already have that field.
void TkvLiveQuery::AddValidation(const std::u16string& aFieldName, const TFieldNotifyEvent& aFieldEvent) {
  FieldByName(aFieldName)->OnChange = aFieldEvent;
}

void TkvLiveQuery::Print(const std::u16string& aReportName, int32_t aID) {
  if (TkvBusinessObjectHooks* hooks = BusinessObjectHooks()) hooks->PreviewReport(aReportName, FTableName, aID);
}

// ---- Test data ----------------------------------------------------------------------------------

bool TkvLiveQuery::IsTestDataColumn(const std::u16string& aColumnName) {
  TkvQuery* q = DBExecQ();
  q->RefreshData(u" SELECT IF(Nullable IS NULL THEN false ELSE Nullable), \r IF(DefaultExpr IS NULL THEN true ELSE "
                 u"false) as DefaultExpr \r FROM Information.TableColumns \r WHERE TableName = '" +
                 QuoteLiteral(FTableName) + u"' AND Name = '" + QuoteLiteral(aColumnName) + u"' ");
  bool result = true;
  // Answers False just for a column that may be null and has no default. One that must have a
  // value gives True, as does a column the catalogue does not list.
  if (q->Active() && !q->IsEmpty()) result = !(q->Fields(0)->AsBoolean() && q->Fields(1)->AsBoolean());
  q->CloseUnprepare();
  return result;
}

// Looks for a constraint of this table that carries the column's name. If it has a target table,
// the value is that table's highest ID, so the link points at a row that exists: with IDs up to 57
// it is 57. Without a target the value is 1.
int32_t TkvLiveQuery::TestIntegerValue(const std::u16string& aFieldName) {
  TkvQuery* q = DBExecQ();
  q->RefreshData(u" SELECT TargetTable FROM Information.Constraints WHERE Tablename = '" + QuoteLiteral(FTableName) +
                 u"'  AND Name = '" + QuoteLiteral(aFieldName) + u"' ");
  int32_t value = 1;
  std::u16string target;
  if (q->Active() && !q->IsEmpty()) target = q->Fields(0)->AsString();
  if (!target.empty()) {
    q->RefreshData(u" SELECT MAX(ID) FROM \"" + QuoteIdent(target) + u"\"");
    if (q->Active() && !q->IsEmpty()) value = q->Fields(0)->AsInteger();
  }
  q->CloseUnprepare();
  return value;
}

std::u16string TkvLiveQuery::TestTextValue(TField* aField) {
  std::u16string value;
  // The tests run in rising priority, and a later one overwrites an earlier one. In the table
  // BusinessObjects each text column therefore gets TestTableName, even one called LinkTable.
  const std::u16string& name = aField->FieldName();
  if (SameText(name, u"LinkTable")) value = u"People";
  if (HasText(name, u"IDList")) value = u"1, 2, 3, 4";
  if (SameText(FTableName, u"BusinessObjects")) value = u"TestTableName";
  if (value.empty()) {
    const TFieldType t = aField->DataType();
    value = (t == ftMemo || t == ftWideMemo) ? std::u16string(kTestMemoText) : u"Test Data";
  }
  return value;
}

// Fills the current row and posts it, so the caller must have put the dataset into insert or edit
// state first. It answers False, with nothing changed, when the catalogue lists no column that is
// free of generated, computed and default values.
bool TkvLiveQuery::AddTestData() {
  TkvQuery* q = DBExecQ();
  q->RefreshData(u"  SELECT * FROM Information.TableColumns \r    WHERE TableName = '" + QuoteLiteral(FTableName) +
                 u"' \r    AND NOT Name = 'ID' \r    AND Generated IS NULL \r    AND Computed IS NULL \r    AND "
                 u"DefaultExpr IS NULL ");
  const bool any = q->Active() && !q->IsEmpty();
  // The shared query is closed here because the value helpers below run their own statements on
  // it; only the yes or no is kept.
  q->CloseUnprepare();
  if (!any) return false;
  // Every column of the query from the second (the first is ID).
  std::vector<TField*> fields;
  for (int32_t i = 1; i < FieldCount(); ++i) fields.push_back(Fields(i));
  for (TField* f : fields) {
    // LinkTable is filled even when it may be null, so that the test row is tied to a table.
    if (!IsTestDataColumn(f->FieldName()) && !SameText(f->FieldName(), u"LinkTable")) continue;
    switch (f->DataType()) {
      case ftString: case ftMemo: case ftWideString: case ftWideMemo: case ftFixedChar:
        f->SetAsString(TestTextValue(f));
        break;
      case ftSmallint: case ftInteger: f->SetAsInteger(TestIntegerValue(f->FieldName())); break;
      case ftFloat: case ftCurrency: case ftBCD: f->SetAsFloat(1.23); break;
      // The whole part of a date-time value is the day, so rounding down gives today at midnight.
      case ftDate: case ftDateTime: f->SetAsDateTime(std::floor(LocalNow())); break;
      // Columns of other types, such as booleans, keep what the insert gave them.
      default: break;
    }
  }
  // The post goes through OnBeforePost, so the table's own rules apply to test rows as well and
  // can stop them.
  Post();
  return true;
}
