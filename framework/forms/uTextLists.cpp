// The Status, Types and comment text lists (see uTextLists.h).
#include "framework/forms/uTextLists.h"

#include <QString>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uGlobalDialogs.h"
#include "platform/core/zqbvariant.h"
#include "platform/data/zqbdataset.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// A name as the inside of a quoted SQL literal: its quotes doubled.
std::u16string Quoted(const std::u16string& aText) {
  // Doubles each single quote and copies the rest, so O'Brien becomes O''Brien and an empty text
  // stays empty. The enclosing quotes are not added here; the SQL around the call must supply
  // them.
  std::u16string out;
  for (char16_t c : aText) {
    out += c;
    if (c == u'\'') out += u'\'';
  }
  return out;
}

std::u16string ListNumber(int64_t aValue) { return FromQString(QString::number(aValue)); }

// Runs one statement without rows on the shared query, its values bound
// as the parameters 1, 2, ...
void RunBound(const std::u16string& aSQL, std::initializer_list<Variant> aValues) {
  TkvQuery* q = DBExecQ();
  // The query is shared, so whatever statement it last held is released before the new text goes
  // in.
  q->CloseUnprepare();
  q->SQL()->SetText(aSQL);
  int32_t n = 0;
  // The counter rises before it is used, so the first value goes to :1 and the second to :2. The
  // values must therefore be passed in the order of the numbers in the SQL.
  for (const Variant& v : aValues) q->ParamByName(ListNumber(++n))->SetValue(v);
  try {
    q->ExecSQL();
  } catch (...) {
    // A failed statement must not stay prepared on the shared query. The exception then travels
    // on, so a caller's "done" message is not reached.
    q->CloseUnprepare();
    throw;
  }
  q->CloseUnprepare();
}

// The text the user types in the input window ("" when nothing).
std::u16string AskText(const std::u16string& aStart, const std::u16string& aCaption) {
  return GetGlobalDialogs()->GetStringInput(aStart, aCaption, false);
}

}  // namespace

// ---- TkvLinkTableListForm ----

TkvLinkTableListForm::TkvLinkTableListForm(TComponent* aOwner, const std::u16string& aTableName,
                                           const std::u16string& aLinkTable, const std::u16string& aLinkField)
    : TkvBaseListForm(aOwner, u"ListForm" + aTableName + aLinkField) {
  // Only sets the list up; no rows are read until a Fetch. The Status and Types editors pass an
  // empty link table here and supply the real one through SetLinkTableName.
  ListBox = new TkvLinkTableLinkFieldList(this);
  ListBox->SetParent(this);
  ListBox->SetAlign(alClient);
  ListBox->TableName = aTableName;
  ListBox->LinkFieldValue = aLinkField;
  ListBox->LinkTable = aLinkTable;
  ListBox->OwningForm = this;
  ListBox->OnModified = [this](TObject*) { ListModified(); };
  SetBorderStyle(bsSizeToolWin);
  MainToolbar->SetTextOptions(ttoNoTextLabels);
  MainToolbar->AddButton(u"Delete", 2, [this](TObject* s) { DeleteClick(s); }, u"");
  MainToolbar->AddButton(u"Insert", 4, [this](TObject* s) { InsertClick(s); }, u"");
  MainToolbar->AddButton(u"Edit", 16, [this](TObject* s) { EditClick(s); }, u"");
  tbSave = MainToolbar->AddButton(u"Save", 6, [this](TObject* s) { SaveClick(s); }, u"");
  // A new list has nothing to save, so the button starts disabled and ListModified enables it once
  // the list reports a change.
  if (tbSave != nullptr) tbSave->SetEnabled(false);
}

void TkvLinkTableListForm::ListModified() {
  // Asks the list for its state instead of assuming a change, so the same method serves after an
  // edit and after a save.
  if (tbSave != nullptr) tbSave->SetEnabled(ListBox->Modified());
}

void TkvLinkTableListForm::Fetch() {
  ListBox->Fetch();
  SetCaption(u"Editing " + ListBox->LinkFieldValue + u" values for " + ListBox->LinkTable + u" table in " +
             ListBox->TableName);
}

void TkvLinkTableListForm::DeleteClick(TObject*) { ListBox->Delete(); }
void TkvLinkTableListForm::EditClick(TObject*) { ListBox->Edit(); }
void TkvLinkTableListForm::InsertClick(TObject*) { ListBox->Insert(); }

void TkvLinkTableListForm::SaveClick(TObject*) {
  ListBox->Save();
  ListModified();
}

void TkvLinkTableListForm::tbCloseClick(TObject* Sender) {
  // The question appears only when there are unsaved changes. Answering no still closes the
  // window, without saving. The save comes before the inherited close, so an exception from it
  // leaves that close unreached.
  if (ListBox->Modified() && SimpleCheck(u"Save Changes?")) ListBox->Save();
  TkvBaseListForm::tbCloseClick(Sender);
}

// ---- TkvStatusEditForm ----

TkvStatusEditForm::TkvStatusEditForm(TComponent* aOwner) : TkvLinkTableListForm(aOwner, u"Status", u"", u"") {}

void TkvStatusEditForm::SetLinkTableName(const std::u16string& Value) {
  FLinkTableName = Value;
  // The table name has to be in the list before Fetch, which reads the rows for it. Each call
  // loads again, even for the same name.
  ListBox->LinkTable = Value;
  ListBox->Fetch();
}

// ---- TkvTypesEditForm ----

TkvTypesEditForm::TkvTypesEditForm(TComponent* aOwner) : TkvLinkTableListForm(aOwner, u"Types", u"", u"") {
  TypeList = new TListBox(this);
  TypeList->SetParent(this);
  TypeList->SetAlign(alLeft);
  // With a form width of 400 the list gets 400 / 2 - 20 = 180, and the splitter below starts at
  // 400 / 2 + 30 = 230, to the right of the list.
  TypeList->SetWidth(Width() / 2 - 20);
  Splitter = new TkvSplitter(this, alLeft);
  Splitter->SetParent(this);
  Splitter->SetLeft(Width() / 2 + 30);
  TypeList->OnClick = [this](TObject*) { ShowSelectedLinkField(); };
  // Mouse selection arrives through OnClick; this handler covers the keys that move the selection.
  // It acts on key release, when the selection has already moved, and ignores other keys.
  TypeList->OnKeyUp = [this](TObject*, uint16_t& Key, TShiftState) {
    if (Key == VK_DOWN || Key == VK_UP || Key == VK_HOME || Key == VK_END || Key == VK_NEXT || Key == VK_PRIOR)
      ShowSelectedLinkField();
  };
}

void TkvTypesEditForm::SetLinkTableName(const std::u16string& Value) {
  FLinkTableName = Value;
  TypeList->Clear();
  ListBox->LinkTable = Value;
  TkvQuery* q = DBExecQ();
  // The name is formatted into the statement as text between quotes, not bound as a parameter,
  // which is why it passes through Quoted first.
  q->RefreshData(u" SELECT Name  FROM Information.Constraints WHERE TableName = '%s' and  TargetTable = 'Types'  ",
                 {Variant(Quoted(Value))});
  if (q->Active())
    for (q->First(); !q->Eof(); q->Next()) TypeList->Add(q->Fields(0)->AsString());
  // The names are now copied into TypeList, so the shared query can be released before the first
  // field's rows are loaded.
  q->CloseUnprepare();
  if (TypeList->Count() > 0) {
    TypeList->SetItemIndex(0);
    ShowSelectedLinkField();
  } else {
    // A table with no constraint to Types has no link field to show, so rows left from an earlier
    // table are removed.
    ListBox->Clear();
  }
}

void TkvTypesEditForm::ShowSelectedLinkField() {
  const int32_t i = TypeList->ItemIndex();
  if (i < 0) return;
  // Pending edits are saved without asking, and before LinkFieldValue changes, because they belong
  // to the field shown until now.
  if (ListBox->Modified()) ListBox->Save();
  const std::u16string field = TypeList->Strings(i);
  // Selecting the field already shown, for example by pressing Up on the first entry, keeps the
  // rows and avoids another read.
  if (field == ListBox->LinkFieldValue) return;
  ListBox->Clear();
  ListBox->LinkFieldValue = field;
  ListBox->Fetch();
}

// ---- TkvAddTextFromCommentsForm ----

TkvAddTextFromCommentsForm::TkvAddTextFromCommentsForm()
    : TkvSearchableCheckListForm(Application(), u"AddTextFromCommentsForm", true) {
  MainToolbar->AddButton(u"Add", 105, [this](TObject* s) { AddClick(s); }, u"");
  MainToolbar->AddButton(u"Edit", 16, [this](TObject* s) { EditClick(s); }, u"");
  MainToolbar->AddButton(u"Delete", 2, [this](TObject* s) { DeleteClick(s); }, u"");
  // Double-clicking a comment does nothing in this window; the Types picker below keeps the
  // inherited handler.
  OnDblClick = nullptr;
}

std::u16string TkvAddTextFromCommentsForm::CommentsSQL(const std::u16string& aLinkTable) {
  // Both sides go through UPPER, so the table name matches in any letter case.
  return u"SELECT Memo, ID from Comments WHERE UPPER(LinkTable) = UPPER('" + Quoted(aLinkTable) + u"') ";
}

std::u16string TkvAddTextFromCommentsForm::CommentsSQL(const std::u16string& aLinkTable, int32_t aLinkID) {
  // Sorting uses only the first 20 characters of the memo, so texts that agree that far come in no
  // fixed order.
  return u" SELECT Memo, ID  FROM Comments WHERE UPPER(LinkTable) = UPPER('" + Quoted(aLinkTable) +
         u"') AND LinkID = " + ListNumber(aLinkID) + u"  ORDER BY CAST(Memo as VARCHAR(20)) ";
}

std::u16string TkvAddTextFromCommentsForm::Execute(const std::u16string& aLinkTable) {
  // The name is kept for AddClick. LinkID is not touched, so on a new form it is still 0 and added
  // comments belong to the table, not to one record.
  LinkTable = aLinkTable;
  SetSQLStr(CommentsSQL(aLinkTable));
  // The rows as they are now, not as another list read them before.
  RefreshClick(this);
  ShowModal();
  return SelectedItems();
}

std::u16string TkvAddTextFromCommentsForm::Execute(const std::u16string& aLinkTable, int32_t aLinkID) {
  LinkTable = aLinkTable;
  // Kept so that AddClick ties new comments to the same record whose comments are listed.
  LinkID = aLinkID;
  SetSQLStr(CommentsSQL(aLinkTable, aLinkID));
  RefreshClick(this);
  ShowModal();
  return SelectedItems();
}

void TkvAddTextFromCommentsForm::AddClick(TObject*) {
  const std::u16string text = AskText(u"", u"Enter a new value");
  // An empty entry counts as a cancel, so a blank comment cannot be stored from here.
  if (text.empty()) {
    ShowTimedMessage(u"cancelled");
    return;
  }
  // Zero means no particular record. The column is then left out of the insert instead of being
  // stored as 0.
  if (LinkID != 0)
    RunBound(u" INSERT INTO \"Comments\" (LinkTable, Name, Memo, LinkID) VALUES (:1, :2, :3, :4) ",
             {Variant(LinkTable), Variant(std::u16string(u"Linked Comment")), Variant(text), Variant(LinkID)});
  else
    RunBound(u" INSERT INTO \"Comments\" (LinkTable, Name, Memo) VALUES (:1, :2, :3) ",
             {Variant(LinkTable), Variant(std::u16string(u"Linked Comment")), Variant(text)});
  ShowTimedMessage(u"done");
}

void TkvAddTextFromCommentsForm::EditClick(TObject*) {
  const std::vector<int32_t> ids = SearchableCheckList->SelectedIDsList();
  const std::vector<std::u16string> texts = SearchableCheckList->SelectedItemsList();
  // Both lists are checked because element 0 of each is used below: the text as the starting
  // value, the ID to find the row.
  if (ids.size() != 1 || texts.size() != 1) {
    ShowMessage(u"Please selected 1 item before editing");
    return;
  }
  const std::u16string text = AskText(texts[0], u"Update value");
  if (text.empty() || text == texts[0]) {
    ShowTimedMessage(u"cancelled");
    return;
  }
  RunBound(u" UPDATE Comments SET Memo = :1 WHERE ID = :2 ", {Variant(text), Variant(ids[0])});
  ShowTimedMessage(u"Done");
}

void TkvAddTextFromCommentsForm::DeleteClick(TObject*) {
  const std::vector<int32_t> ids = SearchableCheckList->SelectedIDsList();
  if (ids.empty()) {
    ShowMessage(u"Please selected 1 or more items before deleting");
    return;
  }
  if (!SimpleCheck(u"Delete selected item(s). Are you sure?")) {
    ShowTimedMessage(u"cancelled");
    return;
  }
  std::u16string list;
  // IDs 3, 8 and 12 become "3,8,12". The check for an empty selection above prevents an empty IN
  // (), and the list holds only numbers, so it needs no quoting.
  for (int32_t id : ids) list += (list.empty() ? u"" : u",") + ListNumber(id);
  const std::u16string outcome = RunSQLFmt(u" DELETE FROM Comments WHERE ID IN (%s) ", {Variant(list)});
  TraceMessage(outcome);
  RefreshClick(this);
  ShowTimedMessage(u"done");
}

// ---- TkvAddTextFromTypesForm ----

namespace {
// Created by Global and destroyed by ReleaseGlobal. PickTypeIDWindow makes its own window and
// leaves this one alone.
TkvAddTextFromTypesForm* gTypesForm = nullptr;
}  // namespace

TkvAddTextFromTypesForm::TkvAddTextFromTypesForm()
    : TkvSearchableCheckListForm(Application(), u"AddTextFromTypesForm", true) {
  MainToolbar->AddButton(u"Add", 105, [this](TObject* s) { AddClick(s); }, u"");
  MainToolbar->AddButton(u"Edit", 16, [this](TObject* s) { EditClick(s); }, u"");
  MainToolbar->AddButton(u"Delete", 2, [this](TObject* s) { DeleteClick(s); }, u"");
}

TkvAddTextFromTypesForm* TkvAddTextFromTypesForm::Global() {
  if (gTypesForm == nullptr) gTypesForm = new TkvAddTextFromTypesForm();
  return gTypesForm;
}

void TkvAddTextFromTypesForm::ReleaseGlobal() {
  TkvAddTextFromTypesForm* doomed = gTypesForm;
  // Cleared before the delete, so nothing running during destruction can get the dying window from
  // Global; a later call makes a new one. Releasing when none exists does nothing.
  gTypesForm = nullptr;
  delete doomed;
}

std::u16string TkvAddTextFromTypesForm::TypesSQL(const std::u16string& aLinkTable, const std::u16string& aLinkField) {
  // A row named Urgent with the description Same day is shown as "Urgent: Same day". The NULL test
  // is needed because joining text with NULL gives NULL, which would lose the name as well.
  return u"SELECT   IF(\"Description\" IS NULL     THEN Name ELSE Name + ': ' + CAST(\"Description\" AS "
         u"VARCHAR(500))) as Name, ID  FROM \"Types\" WHERE UPPER(LinkTable) = UPPER('" +
         Quoted(aLinkTable) + u"') AND UPPER(LinkField) = UPPER('" + Quoted(aLinkField) + u"')  ORDER BY Name ";
}

std::u16string TkvAddTextFromTypesForm::Execute(const std::u16string& aLinkTable, const std::u16string& aLinkField) {
  // Table and field are kept because AddClick writes them into new rows, so an added text belongs
  // to the list being shown.
  LinkTable = aLinkTable;
  LinkField = aLinkField;
  SetSQLStr(TypesSQL(aLinkTable, aLinkField));
  RefreshClick(this);
  ShowModal();
  return SelectedItems();
}

void TkvAddTextFromTypesForm::AddClick(TObject*) {
  const std::u16string text = AskText(u"", u"Enter a new value");
  if (text.empty()) {
    ShowTimedMessage(u"cancelled");
    return;
  }
  RunBound(u" INSERT INTO \"Types\" (LinkTable, LinkField, Name) VALUES (:1, :2, :3) ",
           {Variant(LinkTable), Variant(LinkField), Variant(text)});
  ShowTimedMessage(u"Done");
}

void TkvAddTextFromTypesForm::EditClick(TObject*) {
  const std::vector<int32_t> ids = SearchableCheckList->SelectedIDsList();
  if (ids.size() != 1) {
    ShowMessage(u"Please selected 1 item before editing");
    return;
  }
  // The input starts with the row's name alone: the displayed text also
  // holds the description, which is no part of the name.
  TkvQuery* q = DBExecQ();
  q->RefreshData(u" SELECT Name FROM Types WHERE ID = %d ", {Variant(ids[0])});
  // The row may have been deleted since the list was read; the input then starts empty, and the
  // update below would match no row.
  const std::u16string name = q->DataPresent() ? q->Fields(0)->AsString() : std::u16string();
  // The shared query is released before the input window opens, since the name has been copied and
  // the user may take any time to answer.
  q->CloseUnprepare();
  const std::u16string text = AskText(name, u"Update value");
  if (text.empty() || text == name) {
    ShowTimedMessage(u"cancelled");
    return;
  }
  RunBound(u" UPDATE Types SET Name = :1 WHERE ID = :2 ", {Variant(text), Variant(ids[0])});
  ShowTimedMessage(u"Done");
}

void TkvAddTextFromTypesForm::DeleteClick(TObject*) {
  const std::vector<int32_t> ids = SearchableCheckList->SelectedIDsList();
  // Exactly one row can be deleted at a time here, while the comments picker accepts several.
  if (ids.size() != 1) {
    ShowMessage(u"Please selected 1 item before editing");
    return;
  }
  if (!SimpleCheck(u"Delete selected item. Are you sure?")) {
    ShowTimedMessage(u"cancelled");
    return;
  }
  TraceMessage(RunSQLFmt(u" DELETE FROM Types WHERE ID = %d ", {Variant(ids[0])}));
  RefreshClick(this);
  ShowTimedMessage(u"done");
}

// ---- What the data layer opens ----

std::u16string PickCommentsWindow(const std::u16string& aCaption, const std::u16string& aLinkTable) {
  // A separate window for each call, destroyed on return; the text is returned by value and
  // outlives it.
  auto form = std::make_unique<TkvAddTextFromCommentsForm>();
  form->SetCaption(aCaption);
  return form->Execute(aLinkTable);
}

int32_t PickTypeIDWindow(const std::u16string& aCaption, const std::u16string& aLinkTable,
                         const std::u16string& aLinkField) {
  auto form = std::make_unique<TkvAddTextFromTypesForm>();
  form->SetCaption(aCaption);
  // The returned texts are ignored; the caller wants the ID, which is read while the form still
  // exists.
  form->Execute(aLinkTable, aLinkField);
  return form->SelectedID();
}

std::u16string PickTypesTextsWindow(const std::u16string& aLinkTable, const std::u16string& aLinkField) {
  TkvAddTextFromTypesForm* form = TkvAddTextFromTypesForm::Global();
  // The window is reused between calls, so the caption is set each time to match the table and
  // field asked for.
  form->SetCaption(u"Select a \"" + aLinkField + u"\" for the \"" + aLinkTable + u"\" table");
  return form->Execute(aLinkTable, aLinkField);
}

void ShowLinkTableListWindow(const std::u16string& aKind, const std::u16string& aLinkTableName) {
  std::unique_ptr<TkvLinkTableListForm> form;
  if (aKind == u"Status") {
    // Created without an owner, so the unique_ptr alone decides its lifetime. The rows are loaded
    // before it is shown.
    auto status = std::make_unique<TkvStatusEditForm>(nullptr);
    status->SetLinkTableName(aLinkTableName);
    form = std::move(status);
  } else if (aKind == u"Types") {
    auto types = std::make_unique<TkvTypesEditForm>(nullptr);
    types->SetLinkTableName(aLinkTableName);
    form = std::move(types);
  } else {
    // The kind is compared exactly, including letter case; any other value opens nothing and gives
    // no message.
    return;
  }
  form->ShowModal();
}
