// The HTML list viewers (see uIDListViewers.h).
#include "framework/views/uIDListViewers.h"

#include <vector>

#include "framework/business/uEntities.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uResources.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "framework/controls/uFrameworkCombos.h"
#include "framework/forms/uListForms.h"
#include "framework/views/uHTMLConverter.h"
#include "framework/views/uIDListViewersLogic.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"

namespace {

// The background of the ID-list style sheet, #EEEECC ($00BBGGRR).
constexpr TColor kIDListBackground = 0xCCEEEE;

// The two places take the table name and the data field. SetSearchListWhereSQL uses this text too
// when no table has been set, with the condition in the first place.
const char16_t kTableBeforeProperties[] =
    u"Attempt to set TableName of IDList prior to retrieving properties of BusinessObject: \"%s\", cannot set up "
    u"IDList for \"%s\"";
const char16_t kSearchListBeforeProperties[] =
    u"Attempt to set IDList Search List prior to retrieving properties of BusinessObject: \"%s\", cannot set up "
    u"IDList for \"%s\"";
// The viewer without a dataset has no field to name, so the table name fills both places.
const char16_t kNODBTableBeforeProperties[] =
    u"Attempt to set TableName of IDList prior to retrieving Business-Object properties of BusinessObject: \"%s\", "
    u"cannot set up IDList for \"%s\"";

// Without registered hooks the script is empty, which both SetTableName methods turn into an
// exception.
std::u16string IDListScriptOf(const std::u16string& aTableName) {
  TkvBusinessObjectHooks* hooks = BusinessObjectHooks();
  return hooks != nullptr ? hooks->ObjectText(aTableName, u"ListScript") : u"";
}

bool IDListTextHolds(const std::u16string& aText, const std::u16string& aPart) {
  return aText.find(aPart) != std::u16string::npos;
}

// The page of the records aIDs of the list script, or the problem heading
// when the query fails (nothing is raised).
std::u16string IDListRecordsPage(const std::u16string& aListScript, const std::vector<int32_t>& aIDs) {
  // Declared outside the try so that the handler can close the query. It is still null there when
  // DBExecQ itself raised.
  TkvQuery* q = nullptr;
  try {
    q = DBExecQ();
    q->CloseUnprepare();
    q->SQL()->SetText(IDListContentSQL(aListScript, aIDs));
    q->Open();
    // The page must be built while the query is open, because the converter reads its rows. The
    // query is closed and unprepared afterwards on both the normal and the failing path.
    const std::u16string page = TkvHTMLConverter::BOListDatasetToHTMLWithLinks(q);
    q->CloseUnprepare();
    return page;
  } catch (const std::exception&) {
    if (q != nullptr) q->CloseUnprepare();
    return kIDListProblemContent;
  }
}

// The record of the link opened in a window of its own.
void OpenLinkedRecord(const std::u16string& aTableName, const std::u16string& aHref) {
  TkvBusinessObjectHooks* hooks = BusinessObjectHooks();
  // The null test on the hooks must stay ahead of Exists, which is called through them. A name
  // that is empty, holds a blank or is unknown ends the click without a message.
  if (aTableName.empty() || IDListTextHolds(aTableName, u" ") || hooks == nullptr || !hooks->Exists(aTableName)) return;
  std::vector<int32_t> ids;
  // A link must carry exactly one ID: "12" opens record 12, while "3, 7" opens nothing.
  if (!ParseIDList(aHref, ids) || ids.size() != 1) return;
  // An object found under this name is taken off its parent before the record opens, so it no
  // longer sits inside another window. Finding none is fine.
  if (TkvBusinessObject* bo = BusinessObjectByName(aTableName, false)) bo->SetParent(nullptr);
  hooks->OpenRecord(aTableName, ids[0]);
}

// The common set-up of both ID-list viewers: their menu, style sheet,
// hints and "..." button.
TkvDotButton* SetUpIDListPanel(TkvBaseHtPanel* aPanel, TNotifyEvent aEdit) {
  // The menu the panel already had is deleted before the pointer is replaced, otherwise both menus
  // would exist until the panel goes. The same edit action is then reached from the menu, a double
  // click and the button.
  delete aPanel->PopupMenu;
  aPanel->PopupMenu = new TkvPopupMenu(aPanel);
  aPanel->PopupMenu->AddItem(u"Show / Edit List", aEdit, u"", -1, true);
  aPanel->SetStyleSheet(IDListStyleSheet());
  aPanel->SetColor(kIDListBackground);
  aPanel->OnDblClick = aEdit;
  // Hints are shown when there are no system settings to say otherwise.
  aPanel->SetShowHint(SystemSettings() == nullptr || SystemSettings()->ApplicationShowHint);
  aPanel->SetHint(u"Double click to edit the list of items");
  auto* button = new TkvDotButton(aPanel, aEdit, posBottomRight, u"KV_DOTS");
  button->SetHint(u"Click to edit the list of items ");
  return button;
}

TkvSearchableCheckListForm* MakeIDListPickWindow(TComponent* aOwner, const std::u16string& aIniName) {
  auto* form = new TkvSearchableCheckListForm(aOwner, aIniName, true);
  form->SetCaption(u"Add Linked Records");
  return form;
}

// The checked IDs of the pick window (whole numbers only).
std::vector<int32_t> IDListPickedIDs(TkvSearchableCheckListForm* aForm) {
  // The IDs come out in the order of the window's list, not in the order in which they were
  // checked or stored before.
  std::vector<int32_t> ids;
  const TkvSearchableCheckList* list = aForm->SearchableCheckList;
  for (int32_t i = 0; i < list->Count(); ++i)
    if (list->Checked(i)) ids.push_back(list->IDs(i));
  return ids;
}

}  // namespace

// ---- TkvIDListViewer --------------------------------------------------------------------------

TkvIDListViewer::TkvIDListViewer(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aTableName,
                                 const std::u16string& aDataField, const std::u16string& aLinkedFieldName)
    : TkvBaseHtPanel(aOwner, u"", alNone, ditImagesDB), FDataLink(std::make_unique<TFieldDataLink>()) {
  // The order of these calls matters. SetUpViewer connects the data link first, the field is set
  // before the table because SetTableName quotes it in its error text, and the search condition
  // comes last because it needs the table's list script.
  SetUpViewer();
  SetDatasource(aDatasource);
  SetDataField(aDataField);
  SetTableName(aTableName);
  // For this table the pick window is narrowed to the rows whose LinkField matches the linked
  // field name, ignoring letter case. The name is passed through QuoteLiteral because it stands
  // inside a quoted SQL text.
  if (aTableName == u"Types")
    SetSearchListWhereSQL(u" WHERE UPPER(LinkField) = UPPER('" + QuoteLiteral(aLinkedFieldName) + u"') ");
  // Setting the table name does not redraw by itself, so the page is made here once everything is
  // in place.
  DataChange();
}

TkvIDListViewer::~TkvIDListViewer() {
  TraceMessage(std::u16string(ClassName()) + u" destructor");
  // The handler is removed before the source is detached, so that detaching cannot call DataChange
  // on a viewer that is being destroyed.
  FDataLink->OnDataChange = nullptr;
  FDataLink->Control = nullptr;
  FDataLink->SetDataSource(nullptr);
}

void TkvIDListViewer::SetUpViewer() {
  btnShow = SetUpIDListPanel(this, [this](TObject*) { EditListClick(); });
  OnLinkClick = [this](TObject*, const std::u16string& aHref) { URLClick(aHref); };
  FDataLink->Control = this;
  FDataLink->OnDataChange = [this](TObject*) { DataChange(); };
}

void TkvIDListViewer::SetDatasource(TDataSource* Value) { FDataLink->SetDataSource(Value); }
void TkvIDListViewer::SetDataField(const std::u16string& Value) { FDataLink->SetFieldName(Value); }

// Keeps the script in three forms: FListScript as it came, for the pages; SearchListFormSQL for
// the pick window; and SQLStr with the ID condition, which DataChange only checks for a SELECT. An
// empty name is ignored and leaves the earlier table in place.
void TkvIDListViewer::SetTableName(const std::u16string& Value) {
  if (Value.empty()) return;
  FTableName = Value;
  const std::u16string script = IDListScriptOf(Value);
  if (script.empty()) throw Exception(Format(kTableBeforeProperties, {Value, DataField()}));
  FListScript = script;
  SearchListFormSQL = script;
  SQLStr = InsertBeforeOrderBy(script, kIDListWhereText);
}

// Must be called after SetTableName, which supplies the script and resets SearchListFormSQL to it
// without a condition.
void TkvIDListViewer::SetSearchListWhereSQL(const std::u16string& Value) {
  FSearchListWhereSQL = Value;
  if (Value.empty()) return;
  if (FTableName.empty()) throw Exception(Format(kTableBeforeProperties, {Value, DataField()}));
  if (FListScript.empty()) throw Exception(Format(kSearchListBeforeProperties, {FTableName, DataField()}));
  // The condition has to stand before the ORDER BY, or at the end when there is none. It is always
  // added to the untouched FListScript, so a second call replaces the earlier condition instead of
  // adding to it.
  const size_t at = FListScript.find(u"ORDER BY ");
  SearchListFormSQL = at != std::u16string::npos && at > 0 ? InsertBeforeOrderBy(FListScript, u" " + Value + u" ")
                                                           : FListScript + u" " + Value;
}

void TkvIDListViewer::DataChange() {
  // The field is looked up only when both a source and a field name are set; otherwise the problem
  // heading is shown.
  TField* field = FDataLink->DataSource() != nullptr && !DataField().empty() ? FDataLink->Field() : nullptr;
  if (field == nullptr) {
    SetContent(kIDListProblemContent);
    return;
  }
  std::u16string content = kIDListNoRecordsContent;
  std::vector<int32_t> ids;
  // Text that cannot be read as an ID list shows the problem heading, and text that yields no IDs
  // keeps the "no records" page. Only a list with IDs runs a query, and only once SetTableName has
  // filled SQLStr.
  if (!ParseIDList(field->IsNull() ? u"" : field->AsString(), ids))
    content = kIDListProblemContent;
  else if (!ids.empty() && IDListTextHolds(SQLStr, u"SELECT"))
    content = IDListRecordsPage(FListScript, ids);
  SetContent(content);
}

void TkvIDListViewer::URLClick(const std::u16string& aHref) {
  // The "no records" page holds a link with this special target, which opens the pick window with
  // nothing checked. Without a table name ShowEditList returns at once, so the click does nothing.
  if (FTableName.empty() || aHref == kIDListNoRecordsHref) {
    ShowEditList(u"");
    return;
  }
  OpenLinkedRecord(FTableName, aHref);
}

void TkvIDListViewer::EditListClick() {
  // ShowEditList uses the field after the window closes, so a list without a source, field name or
  // field is turned away here with a message.
  if (FDataLink->DataSource() == nullptr || DataField().empty() || FDataLink->Field() == nullptr) {
    ShowMessage(u"No data has been assigned to this list as yet");
    return;
  }
  TField* field = FDataLink->Field();
  ShowEditList(field->IsNull() ? u"" : field->AsString());
}

// Lets the user check records in a modal window, writes the checked IDs into the field and
// redraws. The window is made on first use and kept for later calls, with a name built from the
// table and the field.
void TkvIDListViewer::ShowEditList(const std::u16string& aIDs) {
  if (FTableName.empty()) return;
  if (SearchListForm == nullptr)
    SearchListForm = MakeIDListPickWindow(this, FTableName + DataField() + u"SearchableCheckListForm");
  // Runs before the SQL is compared, so a handler that changes the search condition affects the
  // window about to open.
  if (OnBeforeShowLinkedRecords) OnBeforeShowLinkedRecords(this);
  // The list gets its SQL again only when it differs from what the window already holds.
  if (SearchListFormSQL != SearchListForm->SQLStr()) SearchListForm->SetSQLStr(SearchListFormSQL);
  std::vector<int32_t> shown;
  // A list that cannot be read opens the window with nothing checked, discarding IDs read before
  // the bad part.
  if (!ParseIDList(aIDs, shown)) shown.clear();
  SearchListForm->SetSelectedIDs(IDsInList(shown));
  SearchListForm->ShowModal();
  // The window has no cancel: what is checked when it closes is stored.
  TField* field = FDataLink->Field();
  // Edit puts the dataset into edit mode. If it refuses, nothing is written and the redraw below
  // shows the field as it was.
  if (field != nullptr && FDataLink->Edit()) {
    field->SetAsString(IDListFieldText(IDListPickedIDs(SearchListForm)));
    // Tells the link that the field has changed; posting the record is left to the dataset's user.
    FDataLink->Modified();
  }
  DataChange();
}

// ---- TkvIDListViewerNODB ----------------------------------------------------------------------

TkvIDListViewerNODB::TkvIDListViewerNODB(TComponent* aOwner) : TkvBaseHtPanel(aOwner, u"", alNone, ditImagesDB) {
  SetUpViewer();
}

TkvIDListViewerNODB::~TkvIDListViewerNODB() { TraceMessage(std::u16string(ClassName()) + u" destructor"); }

void TkvIDListViewerNODB::SetUpViewer() {
  btnShow = SetUpIDListPanel(this, [this](TObject*) { EditListClick(); });
  OnLinkClick = [this](TObject*, const std::u16string& aHref) { URLClick(aHref); };
}

// Works like the bound viewer's method but draws nothing, so SetTableName must come before SetIDs
// for the records to appear.
void TkvIDListViewerNODB::SetTableName(const std::u16string& Value) {
  if (Value.empty()) return;
  FTableName = Value;
  const std::u16string script = IDListScriptOf(Value);
  if (script.empty()) throw Exception(Format(kNODBTableBeforeProperties, {Value, Value}));
  FListScript = script;
  SearchListFormSQL = script;
  SQLStr = InsertBeforeOrderBy(script, kIDListWhereText);
}

void TkvIDListViewerNODB::SetIDs(const std::u16string& Value) {
  // The text is kept even when no page can be made yet, because ShowEditList reads it to decide
  // what is checked.
  FIDs = Value;
  if (!IDListTextHolds(SQLStr, u"SELECT")) return;
  std::vector<int32_t> ids;
  // Here an empty list shows the same problem heading as an unreadable one, whereas the bound
  // viewer has a separate page for no records.
  if (!ParseIDList(Value, ids) || ids.empty()) {
    SetContent(kIDListProblemContent);
    return;
  }
  SetContent(IDListRecordsPage(FListScript, ids));
}

void TkvIDListViewerNODB::URLClick(const std::u16string& aHref) { OpenLinkedRecord(FTableName, aHref); }

// Same steps as in the bound viewer, but the IDs come from FIDs and go back through SetIDs, which
// also redraws. No event runs before the window opens.
void TkvIDListViewerNODB::ShowEditList() {
  if (FTableName.empty()) return;
  if (SearchListForm == nullptr) SearchListForm = MakeIDListPickWindow(this, FTableName + u"SearchableCheckListForm");
  if (SearchListFormSQL != SearchListForm->SQLStr()) SearchListForm->SetSQLStr(SearchListFormSQL);
  std::vector<int32_t> shown;
  if (!ParseIDList(FIDs, shown)) shown.clear();
  SearchListForm->SetSelectedIDs(IDsInList(shown));
  SearchListForm->ShowModal();
  // The field text has a blank at each end: " 3, 7 " is six characters long, so four are taken
  // from position 1. Two characters or fewer leave no room for an ID and give an empty list.
  const std::u16string picked = IDListFieldText(IDListPickedIDs(SearchListForm));
  // " 3, 7 " kept as "3, 7".
  SetIDs(picked.size() > 2 ? picked.substr(1, picked.size() - 2) : u"");
}

// ---- TkvDBHtMemo ------------------------------------------------------------------------------

TkvDBHtMemo::TkvDBHtMemo(TComponent* aOwner)
    : TkvBaseHtPanel(aOwner, u"", alNone, ditImagesDB), FDataLink(std::make_unique<TFieldDataLink>()) {
  // Only the handler is connected here; the link learns its control in SetDataSource.
  FDataLink->OnDataChange = [this](TObject*) { DataChange(); };
}

TkvDBHtMemo::~TkvDBHtMemo() {
  // As in TkvIDListViewer, the handler goes first so that detaching the source cannot reach a
  // half-destroyed panel.
  FDataLink->OnDataChange = nullptr;
  FDataLink->Control = nullptr;
  FDataLink->SetDataSource(nullptr);
}

void TkvDBHtMemo::SetDataField(const std::u16string& Value) { FDataLink->SetFieldName(Value); }

void TkvDBHtMemo::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  FDataLink->Control = this;
}

void TkvDBHtMemo::DataChange() {
  TField* field = FDataLink->Field();
  // A missing field, a null and an empty text are treated alike and show the fixed heading; other
  // text is shown as the page itself.
  if (field != nullptr && !field->IsNull() && !field->AsString().empty())
    SetContent(field->AsString());
  else
    SetContent(u"<body><h3>- no data link provided -</h3></body>");
}

// ---- TkvHtListView ----------------------------------------------------------------------------

TkvHtListView::TkvHtListView(TComponent* aOwner, const std::u16string& aResStr)
    : TkvBaseHtPanel(aOwner, u"", alClient, ditImagesDB), FDataLink(std::make_unique<TFieldDataLink>()) {
  TSizeConstraints c;
  c.MinHeight = 90;
  c.MinWidth = 30;
  SetConstraints(c);
  // Without system settings the panel keeps the style sheet it was built with.
  if (SystemSettings() != nullptr) SetStyleSheet(SystemSettings()->GetHTMLStyleSheet());
  FDataLink->OnDataChange = [this](TObject*) { DataChange(); };
  // A resource that raises is only traced, so the form holding the view can still be built. One
  // that is simply not found leaves SQLStr empty without a trace.
  try {
    if (TkvResource* r = ResourceByName(aResStr)) SQLStr = r->SQLStr;
  } catch (const std::exception& e) {
    // Without the resource the view shows no rows.
    TraceMessage(u"TkvHtListView: the resource \"" + aResStr + u"\" is not available: " + ZQBFromUtf8(e.what()));
  }
}

TkvHtListView::~TkvHtListView() {
  FDataLink->OnDataChange = nullptr;
  FDataLink->Control = nullptr;
  FDataLink->SetDataSource(nullptr);
}

void TkvHtListView::SetDataField(const std::u16string& Value) { FDataLink->SetFieldName(Value); }

void TkvHtListView::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  FDataLink->Control = this;
}

// Links respond only after this call, because the click handler is connected here and not in the
// constructor. The rows themselves come from SQLStr and do not depend on the table name.
void TkvHtListView::SetTableName(const std::u16string& Value) {
  FTableName = Value;
  OnLinkClick = [this](TObject*, const std::u16string& aHref) { ListURLClick(aHref); };
}

void TkvHtListView::DataChange() {
  // The field's value is the key of the list: it is put as a whole number into the resource's SQL
  // text, and the rows of that query become the page.
  TField* field = FDataLink->Field();
  if (field != nullptr && !field->IsNull() && !field->AsString().empty()) {
    std::u16string sql;
    try {
      // SQLStr is a format text taking one integer. If it cannot be formatted, the problem heading
      // replaces the page and no query is run.
      sql = Format(SQLStr, {int32_t(field->AsInteger())});
    } catch (const std::exception&) {
      SetContent(kIDListProblemContent);
      return;
    }
    SetContent(TkvHTMLConverter::DatasetToHTMLWithLinks(sql, u""));
    return;
  }
  // The table name is added to the heading only when one has been set.
  SetContent(FTableName.empty() ? std::u16string(u"<HTML><h3>- no data present -</h3></HTML>")
                                : Format(u"<HTML><h3>- no data present for %s -</h3></HTML>", {FTableName}));
}

// Unlike OpenLinkedRecord, this tells the user when the link does not hold exactly one ID. A
// missing table name, missing hooks or an unknown table still end the click silently.
void TkvHtListView::ListURLClick(const std::u16string& aHref) {
  TkvBusinessObjectHooks* hooks = BusinessObjectHooks();
  if (FTableName.empty() || hooks == nullptr || !hooks->Exists(FTableName)) return;
  std::vector<int32_t> ids;
  if (!ParseIDList(aHref, ids) || ids.size() != 1) {
    ShowMessage(u"Unable to open BusinessObject, code is not formatted to allow editing. ");
    return;
  }
  hooks->OpenRecord(FTableName, ids[0]);
  // Here the object is taken off its parent after the record has been opened, the reverse of the
  // order in OpenLinkedRecord.
  if (TkvBusinessObject* bo = BusinessObjectByName(FTableName, false)) bo->SetParent(nullptr);
}
