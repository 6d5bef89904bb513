/*
 * Builds the detail panes of a database management window: a common layout with a title, a name
 * box and a read-only SQL definition, and three layouts on top of it for tables and views, for
 * functions and procedures, and for stores, files and jobs. A new database or session name closes
 * the open queries before they are bound again; a selection then runs catalogue statements that
 * fill grids, lists and the definition. The single-value reads share one query, LocalQ, so each
 * use has to close it before the next. Constructors make all controls first and call LoadSettings
 * last, because the arrangement is applied to items that must already exist. Changes are either
 * run after a question or written as a script into the main window's SQL editor.
 */
#include "utility/uDBDetailsLayouts.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QTableView>
#include <QDate>
#include <QDoubleValidator>
#include <QEvent>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uToolbars.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/layouts/uGrids.h"
#include "platform/editor/zqbsyntaxeditor.h"
#include "platform/grid/zqbgridview.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbpagecontrol.h"
#include "platform/gui/zqbqtconvert.h"
#include "platform/gui/zqbstdctrls.h"
#include "engine/components/zqbcompstoredproc.h"
#include "platform/core/zqbprogram.h"
#include "platform/layout/zqblayout.h"
#include "utility/uDBDetailsLayoutsLogic.h"
#include "utility/uDataEntryForm.h"
#include "utility/uUtilityWindow.h"

namespace {

// The title's colour: red 115, green 81, blue 34 ($00BBGGRR 2249075).
constexpr TColor kDetailsTitleColor = TColor(2249075);
constexpr int32_t kDetailsTitleHeight = 24;
constexpr int32_t kDetailsTitleMargin = 4;
constexpr int32_t kDetailsNameBoxWidth = 200;

// An empty setting falls back to Tahoma, so the controls never get a font without a name.
std::u16string GUIFontName() {
  const std::u16string& name = SystemSettings()->GUIFontName;
  return name.empty() ? u"Tahoma" : name;
}

// A null or closed query is left alone, so callers need no test of their own before they bind a
// query to another database, session or statement.
void CloseUnprepareIfActive(TkvQuery* aQuery) {
  if (aQuery != nullptr && aQuery->Active()) aQuery->CloseUnprepare();
}

// The text of LocalQ's first column after running aSQLStr ("" when the
// query failed or found no row); the query is closed afterwards.
std::u16string FirstColumnText(TkvQuery* aQuery, const std::u16string& aSQLStr) {
  // A failed statement shows as an inactive query rather than an exception here, hence the test of
  // Active before the row is read. The text is copied out before the query closes, since the
  // field's value goes with the row.
  aQuery->RefreshData(aSQLStr);
  std::u16string text;
  if (aQuery->Active() && !aQuery->Eof() && aQuery->FieldCount() > 0) text = aQuery->Fields(0)->AsString();
  aQuery->CloseUnprepare();
  return text;
}

// A new grid for a details tab: named, its group-by box hidden.
TkvDataGrid* NewDetailsGrid(TComponent* aOwner, const std::u16string& aName) {
  auto* grid = new TkvDataGrid(aOwner);
  grid->SetName(aName);
  grid->GridView()->SetGroupBoxVisible(false);
  return grid;
}

}  // namespace

// ---- The common parts -------------------------------------------------------------------------

TDBDetailsLayout::TDBDetailsLayout(TComponent* aOwner, TControl* aParent, const std::u16string& aIniName)
    : TkvBaseLayout(aOwner, aIniName), FClassName(u"T" + aIniName) {
  // Updates nest: the derived constructors open their own pair around the controls they add, so
  // each BeginUpdate needs its EndUpdate.
  BeginUpdate();
  SetParent(aParent);
  // The query belongs to aOwner, not to the layout, so the layout does not free it. The unique
  // ending of its name keeps two layouts of the same class under one owner apart.
  LocalQ = new TkvQuery(aOwner);
  LocalQ->SetName(FClassName + u"LocalQ" + FrameworkFunctions()->GetUniqueName());

  TitlePanel = new TPanel(this);
  TitlePanel->SetName(FClassName + u"TitlePanel");
  TitlePanel->SetBevelOuter(TPanel::bvNone);
  TitlePanel->SetBounds(0, 0, 400, kDetailsTitleHeight);
  TitlePanel->SetFont(TFont{GUIFontName(), 12, fsBold, kDetailsTitleColor});
  TitlePanel->Widget()->setContentsMargins(kDetailsTitleMargin, kDetailsTitleMargin, kDetailsTitleMargin,
                                           kDetailsTitleMargin);
  TitlePanel->Alignment = taLeftJustify;
  TitlePanel->SetCaption(u"");
  TitleItem = Root()->CreateItem(FClassName + u"ItemTitlePanel", TitlePanel);
  TitleItem->SetCaption(u"Title");
  TitleItem->SetShowCaption(false);
  TitleItem->SetAlignHorz(ahClient);
  TitleItem->SetAlignVert(avTop);

  DBObjectNameEdit = new TEdit(this);
  DBObjectNameEdit->SetName(FClassName + u"DBObjectNameEdit");
  DBObjectNameEdit->setFrame(true);
  DBObjectNameEdit->setReadOnly(true);
  TFont nameFont{GUIFontName(), 8, fsBold, clWindowText};
  // A size of zero or less means that no size is set, and the box keeps its 8 points.
  if (SystemSettings()->GUIFontSize > 0) nameFont.Size = SystemSettings()->GUIFontSize;
  DBObjectNameEdit->SetFont(nameFont);
  // The height is taken from the size hint, which depends on the font, so the font has to be set
  // first.
  DBObjectNameEdit->SetBounds(0, 0, kDetailsNameBoxWidth, DBObjectNameEdit->sizeHint().height());
  DBObjectNameItem = Root()->CreateItem(FClassName + u"ItemDBObjectNameEdit", DBObjectNameEdit);
  DBObjectNameItem->SetCaption(u"Item Name: ");
  DBObjectNameItem->SetShowCaption(true);

  SQLDefGroup = Root()->CreateGroup(FClassName + u"GroupSQLDefinition");
  SQLDefGroup->SetCaption(u"SQL Definition");
  SQLDefGroup->SetVisible(true);
  SQLDefGroup->SetAlignHorz(ahClient);
  SQLDefGroup->SetAlignVert(avClient);
  SQLDefGroup->SetSizable(true);

  SQLDefMemo = new TDefinitionEditor(this);
  SQLDefMemo->SetName(FClassName + u"SQLDefinition");
  auto* highlighter = new TSyntaxHighlighter(hkSQL);
  // As a child of the editor the highlighter is freed with it.
  highlighter->setParent(SQLDefMemo);
  SQLDefMemo->SetHighlighter(highlighter);
  SQLDefMemo->SetReadOnly(true);
  SQLDefMemo->setContextMenuPolicy(Qt::NoContextMenu);
  SQLDefMemo->SetAlign(alClient);
  SQLDefItem = SQLDefGroup->CreateItem(FClassName + u"ItemSQLDefinition", SQLDefMemo);
  SQLDefItem->SetCaption(u"SQL Definition: ");
  SQLDefItem->SetShowCaption(false);
  SQLDefItem->SetAlignHorz(ahClient);
  SQLDefItem->SetAlignVert(avClient);
  EndUpdate();
}

TDBDetailsLayout::~TDBDetailsLayout() = default;

// A read may have to move the waiting text into the editor first; otherwise a caller would get the
// text from before the last SetText.
std::u16string TDefinitionEditor::Text() const {
  // Asked for, the text is the editor's own from here on, as if shown.
  const_cast<TDefinitionEditor*>(this)->PutWaitingText();
  return TSyntaxEditor::Text();
}

// Until the editor is first shown only the newest text is kept, so many selections made out of
// view cost one layout of the text at the end. After the first show FShown stays true, and texts
// go straight in even while the editor is hidden again.
void TDefinitionEditor::SetText(const std::u16string& Value) {
  if (!FShown && !isVisible()) {
    FWaiting = Value;
    return;
  }
  // A text still waiting is older than Value and would overwrite it at the next show or read.
  FWaiting.reset();
  // The editor laid out anew only for another text.
  if (TSyntaxEditor::Text() != Value) TSyntaxEditor::SetText(Value);
}

// The text is put in before the base class handles the event, so the editor comes up with its
// current text.
void TDefinitionEditor::showEvent(QShowEvent* E) {
  FShown = true;
  PutWaitingText();
  TSyntaxEditor::showEvent(E);
}

// The text is taken out of FWaiting before it is set, so a call that comes back here from within
// SetText finds nothing waiting and does not set it twice.
void TDefinitionEditor::PutWaitingText() {
  if (!FWaiting) return;
  std::u16string text = std::move(*FWaiting);
  FWaiting.reset();
  if (TSyntaxEditor::Text() != text) TSyntaxEditor::SetText(text);
}

bool TDBDetailsLayout::Active() const { return LocalQ != nullptr && LocalQ->Active(); }

void TDBDetailsLayout::SetActive(bool Value) {
  if (Value)
    LocalQ->Open();
  else
    LocalQ->Close();
}

// The query is closed before it is bound to the new database, and it takes the data layer's
// current session along with the name. An unchanged name keeps the query as it is.
void TDBDetailsLayout::SetDatabaseName(const std::u16string& Value) {
  if (Value == FDatabaseName) return;
  FDatabaseName = Value;
  CloseUnprepareIfActive(LocalQ);
  LocalQ->SetDatabaseName(Value);
  LocalQ->SetSessionName(DBObject()->SessionName());
}

void TDBDetailsLayout::SetDBObjectName(const std::u16string& Value) {
  FDBObjectName = Value;
  DBObjectNameEdit->SetText(Value);
}

// There is no test for the same name here, so every call closes the query.
void TDBDetailsLayout::SetSessionName(const std::u16string& Value) {
  CloseUnprepareIfActive(LocalQ);
  LocalQ->SetSessionName(Value);
}

void TDBDetailsLayout::SetTitle(const std::u16string& Value) {
  FTitle = Value;
  TitlePanel->SetCaption(Value);
}

// The field holds the definition at once, while the editor may keep it back until it is shown.
void TDBDetailsLayout::SetSQLDefinition(const std::u16string& Value) {
  FSQLDefinition = Value;
  SQLDefMemo->SetText(Value);
}

// Called at the end of the derived constructors and not by the base one: DefaultArrangement is
// virtual, and during the base constructor a call would not reach the derived version. The derived
// items must exist by then as well.
void TDBDetailsLayout::LoadSettings() {
  BeginUpdate();
  std::u16string text = DefaultArrangement();
  // The settings are read only with a connection. The built-in text is also passed as the default,
  // so a missing entry gives it back.
  if (DBObject()->Connected()) {
    try {
      text = SystemIniFile()->ReadString(DetailsSectionName(IniName), kDetailsSettingsKey, text, false);
    } catch (const std::exception& e) {
      // An unreadable store leaves the built-in arrangement.
      TraceMessageFmt(u"%s LoadSettings: %s", {Name(), ZQBFromUtf8(e.what())});
    }
  }
  // The text goes to the layout control in memory; a stored text it cannot
  // read leaves the built-in arrangement.
  bool read = true;
  try {
    GetIni()->SetAsString(text);
  } catch (const std::exception& e) {
    // A text past the INI bound is refused whole.
    TraceMessageFmt(u"%s LoadSettings: %s", {Name(), ZQBFromUtf8(e.what())});
    // The refused text must not linger in the INI; with read false the stored text is not tried
    // again below.
    GetIni()->SetAsString(u"");
    read = false;
  }
  // The stored text is tried only when it was read, and the built-in one replaces it when either
  // step failed. The layout thus gets an arrangement on every path.
  if (!read || !RestoreArrangement(text)) RestoreArrangement(DefaultArrangement());
  ControlsLoadSettings();
  EndUpdate();
}

// ---- Table and view details -------------------------------------------------------------------

TTableDetailsLayout::TTableDetailsLayout(TComponent* aOwner, TControl* aParent)
    : TDBDetailsLayout(aOwner, aParent, u"TableDetailsLayout") {
  // Keeps the layout from being arranged anew for each of the controls added below.
  BeginUpdate();
  // The band and tab group the built-in arrangement puts the grids in.
  TLayoutGroup* band = Root()->CreateGroup(kTableDetailsBandGroup);
  band->SetShowCaption(false);
  band->SetShowBorder(false);
  band->SetDirection(ldHorizontal);
  band->SetAlignHorz(ahClient);
  band->SetAlignVert(avClient);
  TLayoutGroup* tabs = band->CreateGroup(kTableDetailsTabsGroup);
  tabs->SetShowCaption(false);
  tabs->SetTabbed(true);
  tabs->SetAlignVert(avClient);
  band->CreateSplitter(kTableDetailsSplitter);

  // The name given to the grid and the one given to AddGroupedControl must be the same:
  // SetGridShown and GridShown find a grid's tab by "Group" plus the grid's own name.
  ColumnsGrid = NewDetailsGrid(aOwner, u"ColumnsGrid");
  AddGroupedControl(ColumnsGrid, u"Columns", u"ColumnsGrid");
  ConstraintsGrid = NewDetailsGrid(aOwner, u"ConstraintsGrid");
  AddGroupedControl(ConstraintsGrid, u"Constraints", u"ConstraintsGrid");
  DependenciesGrid = NewDetailsGrid(aOwner, u"DependenciesGrid");
  AddGroupedControl(DependenciesGrid, u"Dependencies", u"DependenciesGrid");
  IndexesGrid = NewDetailsGrid(aOwner, u"IndexesGrid");
  AddGroupedControl(IndexesGrid, u"Indexes", u"IndexesGrid");
  TriggersGrid = NewDetailsGrid(aOwner, u"TriggersGrid");
  AddGroupedControl(TriggersGrid, u"Triggers", u"TriggersGrid");
  // The arrangement can only place items that exist, so this stays behind the last grid.
  LoadSettings();
  EndUpdate();
}

TTableDetailsLayout::~TTableDetailsLayout() = default;

std::u16string TTableDetailsLayout::DefaultArrangement() const { return TableDetailsArrangement(); }

void TTableDetailsLayout::SetDatabaseName(const std::u16string& Value) {
  // Tested before the base call, which stores the new name; afterwards the two would be equal
  // every time and the grids would stay on the old database.
  if (Value == DatabaseName()) return;
  TDBDetailsLayout::SetDatabaseName(Value);
  for (TkvDataGrid* grid : {ColumnsGrid, ConstraintsGrid, DependenciesGrid, IndexesGrid, TriggersGrid}) {
    // Each grid is closed before its query is bound anew. It stays empty until the next object is
    // selected.
    grid->CloseQuery();
    grid->Q()->SetDatabaseName(Value);
  }
}

void TTableDetailsLayout::SetSessionName(const std::u16string& Value) {
  TDBDetailsLayout::SetSessionName(Value);
  for (TkvDataGrid* grid : {ColumnsGrid, ConstraintsGrid, DependenciesGrid, IndexesGrid, TriggersGrid}) {
    grid->CloseQuery();
    grid->Q()->SetSessionName(Value);
  }
}

// Returns true only when the grid has its rows open. Once DependenciesAvailable is false the call
// returns at once and LocalQ is left untouched.
bool TTableDetailsLayout::ShowDependencies(const std::u16string& aSQLStr) {
  if (!DependenciesAvailable) return false;
  // The query is tried first on the layout's own query, which reports
  // nothing: a catalogue without the Dependencies view clears the flag
  // silently, once, instead of showing an error at every selection.
  try {
    // LocalQ may still be open from an earlier read and has to be closed before its text is
    // replaced.
    CloseUnprepareIfActive(LocalQ);
    LocalQ->SQL()->SetText(aSQLStr);
    // Preparing makes the engine check the statement without fetching rows, so a missing view
    // raises here, before the grid is given the text.
    LocalQ->Prepare();
    LocalQ->CloseUnprepare();
    DependenciesGrid->SetSQLStr(aSQLStr);
  } catch (const std::exception&) {
    // A failed prepare must not leave the shared query half set up for the next statement.
    LocalQ->CloseUnprepare();
    DependenciesAvailable = false;
    return false;
  }
  // The grid can also fail to open without raising; a closed query counts as a missing view too.
  if (DependenciesGrid->Q()->Active()) return true;
  DependenciesAvailable = false;
  return false;
}

// IsView has to be set before this call, since it chooses between two sets of catalogue statements
// and decides which tabs are shown.
void TTableDetailsLayout::SetDBObjectName(const std::u16string& Value) {
  TDBDetailsLayout::SetDBObjectName(Value);
  BeginUpdate();
  if (IsView) {
    // A view has columns, a definition and dependencies; the other three tabs are hidden and their
    // grids are not queried.
    ColumnsGrid->SetSQLStr(DetailsSQL(kViewColumnsSQL, Value));
    SetSQLDefinition(FirstColumnText(LocalQ, DetailsSQL(kViewDefinitionSQL, Value)));
    ShowDependencies(DetailsSQL(kViewDependenciesSQL, Value));
    for (TkvDataGrid* grid : {ConstraintsGrid, TriggersGrid, IndexesGrid}) SetGridShown(grid, false);
  } else {
    // The tabs are brought back first, because the object shown before may have been a view that
    // hid them.
    for (TkvDataGrid* grid : {ConstraintsGrid, TriggersGrid, IndexesGrid}) SetGridShown(grid, true);
    IndexesGrid->SetSQLStr(DetailsSQL(kTableIndexesSQL, Value));
    TriggersGrid->SetSQLStr(DetailsSQL(kTableTriggersSQL, Value));
    ConstraintsGrid->SetSQLStr(DetailsSQL(kTableConstraintsSQL, Value));
    ColumnsGrid->SetSQLStr(DetailsSQL(kTableColumnsSQL, Value));
    ShowDependencies(DetailsSQL(kTableDependenciesSQL, Value));
    SetSQLDefinition(FirstColumnText(LocalQ, DetailsSQL(kTableDefinitionSQL, Value)));
  }
  EndUpdate();
}

void TTableDetailsLayout::SetGridShown(TkvDataGrid* aGrid, bool aShown) {
  // The grid's tab is its group (AddGroupedControl: "Group" + its name).
  if (TLayoutItemBase* group = FindItem(u"Group" + aGrid->Name())) group->SetVisible(aShown);
}

// A grid without a tab group counts as not shown, the same as one whose group is hidden.
bool TTableDetailsLayout::GridShown(TkvDataGrid* aGrid) const {
  TLayoutItemBase* group = FindItem(u"Group" + aGrid->Name());
  return group != nullptr && group->Visible();
}

// ---- Functions and procedures ------------------------------------------------------------------

namespace {

constexpr TColor kSilver = TColor(12632256);  // red, green and blue 192

// Shows aMenu at the cursor when aWidget asks for a context menu.
void AttachLayoutPopup(QWidget* aWidget, TPopupMenu* aMenu, TObject* aSender) {
  // The widget is also the context of the connection, so Qt drops the handler together with the
  // widget. aMenu and aSender are plain pointers and must live as long as the widget does.
  aWidget->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(aWidget, &QWidget::customContextMenuRequested, aWidget, [aMenu, aSender](const QPoint&) {
    DispatchEvent(aSender, [&] {
      // Runs before the menu opens, so that items can still be enabled or disabled for the state
      // at this moment.
      if (aMenu->OnPopup) aMenu->OnPopup(aMenu);
      const QPoint p = QCursor::pos();
      aMenu->Popup(p.x(), p.y());
    });
  });
}

// Null and unset values both become an empty text, without asking them for a string.
std::u16string ValueText(const Variant& aValue) {
  return aValue.IsNull() || aValue.IsEmpty() ? std::u16string() : aValue.AsString();
}

// The hourglass while it lives (also when leaving by an exception).
class THourglass {
 public:
  // The cursor found at the start is remembered and put back, not a fixed default, so one
  // hourglass inside another ends correctly.
  THourglass() : FWas(Screen()->Cursor()) { Screen()->SetCursor(crHourGlass); }
  ~THourglass() { Screen()->SetCursor(FWas); }
  // A copy would put the cursor back a second time, when its own life ends.
  THourglass(const THourglass&) = delete;
  THourglass& operator=(const THourglass&) = delete;

 private:
  TCursor FWas;
};

// The framework's own exceptions carry their message as UTF-16; any other standard exception gives
// UTF-8 text that has to be converted.
std::u16string ErrorText(const std::exception& aError) {
  if (auto* e = dynamic_cast<const Exception*>(&aError)) return e->Message();
  return ZQBFromUtf8(aError.what());
}

// Runs a function when the watched widget is shown.
class TShowWatcher : public QObject {
 public:
  // The watcher is a child of aParent and is freed with it. It does not install itself: the caller
  // has to pass it to installEventFilter.
  TShowWatcher(QObject* aParent, std::function<void()> aOnShow) : QObject(aParent), FOnShow(std::move(aOnShow)) {}

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    // The function runs before the widget itself handles the event. The event is then passed on,
    // since the base filter returns false.
    if (aEvent->type() == QEvent::Show && FOnShow) FOnShow();
    return QObject::eventFilter(aWatched, aEvent);
  }

 private:
  std::function<void()> FOnShow;
};

bool IsOutput(TParamType aType) { return aType == ptOutput || aType == ptResult; }
// A parameter that goes both ways is treated as input, as is one of unknown kind: its editor can
// be typed in and its text is sent.
bool IsInput(TParamType aType) { return aType == ptInput || aType == ptInputOutput || aType == ptUnknown; }

}  // namespace

TFunctionsLayout::TFunctionsLayout(TComponent* aOwner, TControl* aParent)
    : TDBDetailsLayout(aOwner, aParent, u"FunctionsLayout") {
  BeginUpdate();
  StoredProc = new TZQBStoredProc(this);
  TLayoutGroup* band = Root()->CreateGroup(kFunctionsBandGroup);
  band->SetShowCaption(false);
  band->SetShowBorder(false);
  band->SetDirection(ldHorizontal);
  band->SetAlignHorz(ahClient);
  band->SetAlignVert(avClient);
  TLayoutGroup* left = band->CreateGroup(kFunctionsLeftGroup);
  left->SetShowCaption(false);
  left->SetShowBorder(false);
  left->SetAlignVert(avClient);
  TLayoutGroup* lists = left->CreateGroup(kFunctionsTabsGroup);
  lists->SetShowCaption(false);
  lists->SetTabbed(true);
  lists->SetAlignHorz(ahClient);
  lists->SetAlignVert(avClient);
  band->CreateSplitter(kFunctionsSplitter);

  lbFunctions = new TListBox(this);
  // RoutineListClick tells the two lists apart by this name; any other name counts as the
  // procedures list.
  lbFunctions->SetName(u"lbFunctions");
  AddGroupedControl(lbFunctions, u"Functions", u"FunctionsList");
  lbProcedures = new TListBox(this);
  lbProcedures->SetName(u"lbProcedures");
  AddGroupedControl(lbProcedures, u"Procedures", u"ProceduresList");
  for (TListBox* list : {lbFunctions, lbProcedures}) {
    list->OnClick = [this, list](TObject*) { RoutineListClick(list); };
    // Moving through the list with the arrow keys shows a routine just as a click does.
    list->OnKeyUp = [this, list](TObject*, uint16_t&, TShiftState) { RoutineListClick(list); };
  }

  FuncDependenciesGrid = NewDetailsGrid(aOwner, u"FuncDependenciesGrid");
  // Filled out of view (the first fill), its rows wait for its first show.
  FuncDependenciesGrid->OpenWhenShown = true;
  AddGroupedControl(FuncDependenciesGrid, u"Dependencies", u"FuncDependenciesGrid");

  pnlParameters = new TPanel(this);
  pnlParameters->SetName(FClassName + u"ParametersPanel");
  pnlParameters->SetBevelOuter(TPanel::bvLowered);
  pnlParameters->SetCaption(u"");
  pnlParameters->SetBounds(0, 0, 200, 50);
  TFont panelFont{GUIFontName(), 8, 0, clWindowText};
  if (SystemSettings()->GUIFontSize > 0) panelFont.Size = SystemSettings()->GUIFontSize;
  pnlParameters->SetFont(panelFont);
  btnExecute = new TButton(this);
  btnExecute->SetParent(pnlParameters);
  // The button starts 208 to the left of the panel's right edge, and the right anchor keeps that
  // distance when the panel is resized: at a width of 600 it stands at 392.
  btnExecute->SetBounds(pnlParameters->Width() - 208, 8, 150, 25);
  btnExecute->SetAnchors(akTop | akRight);
  btnExecute->SetCaption(u"Execute");
  // Outside the range used for labels and editors: removing the editors takes tags from -1 up, and
  // the search for an editor starts at 1.
  btnExecute->Tag = -2;
  btnExecute->OnClick = [this](TObject*) { ExecuteRoutineClick(); };
  // The layout can fill the panel while it is out of view; the widgets are then made when the
  // panel is first shown.
  pnlParameters->installEventFilter(new TShowWatcher(pnlParameters, [this] { MakeParameterEditors(); }));
  ParametersItem = Root()->CreateItem(kFunctionsParametersItem, pnlParameters);
  ParametersItem->SetCaption(u"Parameters: ");
  ParametersItem->SetShowCaption(true);
  ParametersItem->SetAlignHorz(ahClient);
  ParametersItem->SetAlignVert(avTop);
  Root()->CreateSplitter(kFunctionsDependenciesSplitter);

  pmFunctions = new TkvPopupMenu(this);
  pmFunctions->AddItem(u"Create Function", [this](TObject*) { CreateFunctionClick(); }, u"", 4, true);
  pmFunctions->AddItem(u"Alter Function", [this](TObject*) { AlterFunctionClick(); }, u"", 16, true);
  pmFunctions->AddItem(u"Drop Function", [this](TObject*) { DropFunctionClick(); }, u"", 220, true);
  pmFunctions->AddSpacer();
  pmFunctions->AddItem(u"Execute Function", [this](TObject*) { ExecuteRoutineClick(); }, u"", 30, true);
  // The caption must match the item's exactly, since the item is looked up by it each time the
  // menu opens.
  pmFunctions->OnPopup = [this](TObject*) { RefreshExecuteItem(pmFunctions, u"Execute Function"); };
  pmProcedures = new TkvPopupMenu(this);
  pmProcedures->AddItem(u"Create Procedure", [this](TObject*) { CreateProcedureClick(); }, u"", 4, true);
  pmProcedures->AddItem(u"Alter Procedure", [this](TObject*) { AlterProcedureClick(); }, u"", 16, true);
  pmProcedures->AddItem(u"Drop Procedure", [this](TObject*) { DropProcedureClick(); }, u"", 220, true);
  pmProcedures->AddSpacer();
  pmProcedures->AddItem(u"Execute Procedure", [this](TObject*) { ExecuteRoutineClick(); }, u"", 30, true);
  pmProcedures->OnPopup = [this](TObject*) { RefreshExecuteItem(pmProcedures, u"Execute Procedure"); };
  AttachLayoutPopup(lbFunctions, pmFunctions, this);
  AttachLayoutPopup(lbProcedures, pmProcedures, this);
  LoadSettings();
  EndUpdate();
}

// The rows of the routine whose editors are still to be made.
struct TFunctionsLayout::TPendingEditors {
  // The three lists run in parallel: entry i of each describes parameter i, counted from zero.
  std::vector<TParamRow> Rows;
  std::vector<std::u16string> Names;
  std::vector<bool> Outputs;
};

// The handlers hold a pointer to this object, and the lists are destroyed only later with the base
// part. Clearing them keeps a late list event from calling into a layout that is already half
// gone.
TFunctionsLayout::~TFunctionsLayout() {
  for (TListBox* list : {lbFunctions, lbProcedures}) {
    list->OnClick = nullptr;
    list->OnKeyUp = nullptr;
  }
}

std::u16string TFunctionsLayout::DefaultArrangement() const { return FunctionsArrangement(); }

// The menu runs a routine only when it is prepared and has no parameters; one with parameters is
// run from the panel, where the values are entered. A caption that is not found changes nothing.
void TFunctionsLayout::RefreshExecuteItem(TkvPopupMenu* aMenu, const std::u16string& aCaption) {
  if (TMenuItem* item = aMenu->ItemByCaption(aCaption)) item->Enabled = StoredProc->Prepared() && StoredProc->ParamCount() == 0;
}

// Unlike the table layout this does not stop at an unchanged name: the lists are read again on
// every call, which also serves as a refresh.
void TFunctionsLayout::SetDatabaseName(const std::u16string& Value) {
  TDBDetailsLayout::SetDatabaseName(Value);
  CloseUnprepareIfActive(LocalQ);
  LocalQ->SetDatabaseName(Value);
  FuncDependenciesGrid->CloseQuery();
  FuncDependenciesGrid->Q()->SetDatabaseName(Value);
  // An open result is closed before the procedure is unprepared and bound to the new database.
  if (StoredProc->Active()) StoredProc->Close();
  StoredProc->UnPrepare();
  StoredProc->SetDatabaseName(Value);
  lbFunctions->Clear();
  lbProcedures->Clear();
  FillLists();
}

void TFunctionsLayout::SetSessionName(const std::u16string& Value) {
  TDBDetailsLayout::SetSessionName(Value);
  FuncDependenciesGrid->CloseQuery();
  FuncDependenciesGrid->Q()->SetSessionName(Value);
  StoredProc->SetSessionName(Value);
}

// Without a database name or a connection both lists are emptied and no query is run.
void TFunctionsLayout::FillLists() {
  if (DatabaseName().empty() || !DBObject()->Connected()) {
    lbFunctions->Clear();
    lbProcedures->Clear();
    return;
  }
  // Each list in one insertion (a catalogue of hundreds of routines); a
  // list that already shows exactly these names is left as it is.
  auto fill = [this](TListBox* aList, const std::u16string& aSQL) {
    std::vector<std::u16string> names;
    // A failed read leaves the query inactive and the names empty, so the list is cleared rather
    // than left with old routines.
    LocalQ->RefreshData(aSQL);
    if (LocalQ->Active())
      for (LocalQ->First(); !LocalQ->Eof(); LocalQ->Next()) names.push_back(LocalQ->Fields(0)->AsString());
    LocalQ->CloseUnprepare();
    // The counts are compared first and then the names, up to the first difference. An unchanged
    // list keeps its entries and its selected row.
    bool same = aList->Count() == int32_t(names.size());
    for (int32_t i = 0; same && i < aList->Count(); ++i) same = aList->Strings(i) == names[size_t(i)];
    if (same) return;
    aList->Clear();
    aList->AddStrings(names);
  };
  fill(lbFunctions, kFunctionNamesSQL);
  fill(lbProcedures, kProcedureNamesSQL);
  // The first function is selected and its details are shown after every fill, whatever was
  // selected before. With no functions the details stay as they are.
  if (lbFunctions->Count() > 0) {
    lbFunctions->SetItemIndex(0);
    RoutineListClick(lbFunctions);
  }
}

// Sets SelectedList and SelectedProcedure, which ShowRoutineDetails and the execute and result
// steps read. An empty list changes the first but leaves the selected routine and its details
// alone.
void TFunctionsLayout::RoutineListClick(TListBox* aSender) {
  SelectedList = aSender->Name() == u"lbFunctions" ? u"Functions" : u"Procedures";
  if (aSender->Count() == 0) return;
  const int32_t at = aSender->ItemIndex();
  // With no selected row the first entry is taken; the list is known to have one here.
  SelectedProcedure = aSender->Strings(at >= 0 ? at : 0);
  ShowRoutineDetails();
}

void TFunctionsLayout::ShowRoutineDetails() {
  SetSQLDefinition(FirstColumnText(LocalQ, RoutineDefinitionSQL(SelectedList, SelectedProcedure)));
  const std::u16string kind = RoutineKind(SelectedList);
  if (DependenciesAvailable) {
    try {
      const std::u16string sql = RoutineDependenciesSQL(SelectedProcedure, kind);
      FuncDependenciesGrid->SetSQLStr(sql);
      if (FuncDependenciesGrid->OpenPending()) {
        // Out of view the grid runs the text when it shows; a catalogue
        // without the Dependencies view is found now, by preparing it on
        // the layout's own query, which reports nothing.
        CloseUnprepareIfActive(LocalQ);
        LocalQ->SQL()->SetText(sql);
        LocalQ->Prepare();
        LocalQ->CloseUnprepare();
      } else if (!FuncDependenciesGrid->Q()->Active()) {
        DependenciesAvailable = false;
      }
    } catch (const std::exception&) {
      LocalQ->CloseUnprepare();
      // Takes the text away from the grid as well; otherwise a grid still out of view would run it
      // on its first show and report the error then.
      FuncDependenciesGrid->SetSQLStr(u"");
      DependenciesAvailable = false;
    }
  }
  btnExecute->SetCaption(u"Execute " + kind);
  BuildParametersPanel();
}

// Counts from 1, as the tags do, and first makes editors that are still pending, so it also works
// before the panel was ever shown. A parameter without an editor gives nullptr.
TControl* TFunctionsLayout::ParameterEditor(int32_t aIndex) {
  MakeParameterEditors();
  for (QObject* child : pnlParameters->children())
    if (auto* c = dynamic_cast<TControl*>(child))
      if (c->Tag == aIndex && aIndex >= 1) return c;
  return nullptr;
}

// Prepares the selected routine to learn its parameters, then either keeps and empties the present
// editors or replaces them. A failed prepare is passed on to the caller after the old editors are
// gone.
void TFunctionsLayout::BuildParametersPanel() {
  // The procedure has to be closed and unprepared before it gets another name.
  if (StoredProc->Active()) StoredProc->Close();
  StoredProc->UnPrepare();
  StoredProc->SetStoredProcName(SelectedProcedure);
  // ShowProcedureResults disables the button while a result is open; that result was closed just
  // above.
  btnExecute->SetEnabled(true);
  std::vector<int32_t> types;
  struct TParamInfo {
    std::u16string Name;
    bool Output;
  };
  std::vector<TParamInfo> infos;
  // The list's name is part of it, so a function and a procedure of the same name never share
  // editors. Each parameter adds a line with its name, type and direction, so a change in one of
  // them builds new editors.
  std::u16string signature = SelectedList + u"." + SelectedProcedure;
  auto removeEditors = [this] {
    // The controls are collected before they are deleted, because each deletion changes the child
    // list being walked.
    std::vector<TControl*> gone;
    for (QObject* child : pnlParameters->children())
      if (auto* c = dynamic_cast<TControl*>(child))
        if (c != btnExecute && c->Tag >= -1) gone.push_back(c);
    for (TControl* c : gone) delete c;
    FPendingEditors.reset();
    // With no signature the next call cannot take the path that keeps editors, which no longer
    // exist.
    FPanelSignature.clear();
  };
  try {
    StoredProc->Prepare();
    for (int32_t i = 0; i < StoredProc->ParamCount(); ++i) {
      TParam* p = StoredProc->Params()->Items(i);
      types.push_back(int32_t(p->DataType()));
      infos.push_back({p->Name(), IsOutput(p->ParamType())});
      signature += u"\n" + p->Name() + u" " + ZQBFromUtf8(std::to_string(types.back())) + (infos.back().Output ? u" out" : u" in");
    }
  } catch (...) {
    // The panel must not go on showing the editors of the routine before, whose values would then
    // seem to belong to this one.
    removeEditors();
    SetParametersHeight(ParameterPanelHeight(types));
    throw;
  }
  // The same routine with the same parameters: its editors are kept and
  // emptied (a refresh of an unchanged catalogue builds no widgets).
  const std::vector<TParamRow> rows = ParameterRows(types, pnlParameters->Width());
  // A parameter without an editor rules out the shortcut, so its message appears at each selection
  // of the routine.
  const bool allShown =
      std::none_of(rows.begin(), rows.end(), [](const TParamRow& r) { return r.Editor == TParamEditor::None; });
  if (allShown && !FPanelSignature.empty() && signature == FPanelSignature) {
    ClearParameterEditors();
    SetParametersHeight(ParameterPanelHeight(types));
    return;
  }
  removeEditors();
  // A panel out of view gets its height now and its widgets when it shows.
  auto pending = std::make_unique<TPendingEditors>();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].Editor == TParamEditor::None) ShowMessage(UnsupportedParameter(infos[i].Name));
  pending->Rows = rows;
  for (const TParamInfo& info : infos) {
    pending->Names.push_back(info.Name);
    pending->Outputs.push_back(info.Output);
  }
  FPendingEditors = std::move(pending);
  // Stored when the editors are only pending, too: the same routine selected again keeps the
  // pending rows.
  FPanelSignature = signature;
  SetParametersHeight(ParameterPanelHeight(types));
  // A panel already in view gets no further show event, so its editors are made right away.
  if (pnlParameters->isVisible()) MakeParameterEditors();
}

// Called from the show event, from ParameterEditor and from BuildParametersPanel; whichever comes
// first makes the widgets and the others find nothing to do.
void TFunctionsLayout::MakeParameterEditors() {
  if (!FPendingEditors) return;
  // Taken out before the first widget is made, so a call that comes back here during the work
  // returns at once.
  const std::unique_ptr<TPendingEditors> pending = std::move(FPendingEditors);
  const std::vector<TParamRow>& rows = pending->Rows;
  // A routine without parameters gets no headings, only the execute button.
  if (!rows.empty()) {
    auto* head = new TLabel(pnlParameters);
    head->SetParent(pnlParameters);
    head->SetAutoSize(false);
    head->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    head->SetCaption(u"Parameters:");
    head->SetBounds(10, 4, 180, 16);
    auto* values = new TLabel(pnlParameters);
    values->SetParent(pnlParameters);
    // Its bounds are given: no measuring of the caption.
    values->SetAutoSize(false);
    values->SetCaption(u"Values:");
    values->SetBounds(200, 4, 100, 16);
    // A negative tag marks a control that is no editor but is still removed with the editors.
    values->Tag = -1;
    auto* line = new TBevel(pnlParameters);
    line->SetParent(pnlParameters);
    line->SetShape(bsTopLine);
    line->SetBounds(110, 22, 140, 2);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const TParamRow& row = rows[i];
    if (row.Editor == TParamEditor::None) continue;
    // The label of a check box sits 6 higher than the others: for a row at 40 it is placed at 38
    // instead of 44.
    const int32_t rowTop = row.Editor == TParamEditor::Check ? row.Top - 6 : row.Top;
    auto* label = new TLabel(pnlParameters);
    label->SetParent(pnlParameters);
    label->SetAutoSize(false);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->SetCaption(pending->Names[i] + u":");
    label->SetBounds(10, rowTop + 4, 180, 16);
    label->Tag = -1;
    TControl* editor = nullptr;
    const bool output = pending->Outputs[i];
    switch (row.Editor) {
      case TParamEditor::Edit:
      // Both kinds use the same edit box; Calc adds a validator that keeps out input that cannot
      // be a number. The edit box owns the validator.
      case TParamEditor::Calc: {
        auto* edit = new TEdit(pnlParameters);
        edit->setReadOnly(output);
        if (row.Editor == TParamEditor::Calc) edit->setValidator(new QDoubleValidator(edit));
        editor = edit;
        break;
      }
      case TParamEditor::Spin: {
        auto* spin = new TSpinEdit(pnlParameters);
        spin->setReadOnly(output);
        editor = spin;
        break;
      }
      case TParamEditor::Check: {
        auto* check = new TCheckBox(pnlParameters);
        // A check box is disabled for an output, where the other editors are made read-only; it is
        // also left out of the silver colour below.
        check->SetEnabled(!output);
        editor = check;
        break;
      }
      case TParamEditor::Date: {
        auto* date = new TDateEdit(pnlParameters);
        date->setReadOnly(output);
        editor = date;
        break;
      }
      case TParamEditor::Memo: {
        auto* memo = new TMemo(pnlParameters);
        memo->SetReadOnly(output);
        editor = memo;
        break;
      }
      case TParamEditor::None:
        break;
    }
    editor->SetParent(pnlParameters);
    // A row without a height of its own gets 24.
    editor->SetBounds(200, row.Top, row.Width, row.Height > 0 ? row.Height : 24);
    if (output && row.Editor != TParamEditor::Check) editor->SetColor(kSilver);
    // The tag is the parameter's number from 1. A parameter without an editor still uses up its
    // number, so with the second of three unsupported the tags are 1 and 3, and a search for 2
    // gives nullptr.
    editor->Tag = int64_t(i) + 1;
  }
}

// Brings kept editors to a neutral start: unchecked, today's date, zero or empty text. Labels and
// the button are passed over by their tags.
void TFunctionsLayout::ClearParameterEditors() {
  for (QObject* child : pnlParameters->children()) {
    auto* editor = dynamic_cast<TControl*>(child);
    if (editor == nullptr || editor == btnExecute || editor->Tag < 1) continue;
    if (auto* check = dynamic_cast<TCheckBox*>(editor))
      check->SetChecked(false);
    else if (auto* date = dynamic_cast<TDateEdit*>(editor))
      date->SetDate(DateOfQDate(QDate::currentDate()));
    else if (auto* memo = dynamic_cast<TMemo*>(editor))
      memo->Clear();
    else if (auto* spin = dynamic_cast<TSpinEdit*>(editor))
      spin->SetValue(0);
    else if (auto* edit = dynamic_cast<TEdit*>(editor))
      edit->SetText(u"");
  }
}

void TFunctionsLayout::SetParametersHeight(int32_t aHeight) {
  // The same height keeps the panel where it is.
  if (pnlParameters->Height() == aHeight && ParametersItem->Control() == pnlParameters &&
      pnlParameters->minimumHeight() == aHeight)
    return;
  // The panel's item takes the new height in place: the rest of the layout
  // is not built again for it.
  if (ParametersItem->Control() != pnlParameters) ParametersItem->SetControl(pnlParameters);
  ParametersItem->SetControlHeight(aHeight);
  // A fixed height sets the minimum too, and that is what the test at the top compares on the next
  // call.
  pnlParameters->setFixedHeight(aHeight);
}

// Gives the text that is sent as the parameter's value, and an empty text is sent as null. A date
// is written by the engine in its SQL form; without an engine it comes out empty and so becomes
// null.
std::u16string TFunctionsLayout::ParameterValueText(TControl* aEditor) {
  if (auto* check = dynamic_cast<TCheckBox*>(aEditor)) return check->Checked() ? u"true" : u"false";
  if (auto* date = dynamic_cast<TDateEdit*>(aEditor)) {
    TkvUlmServerEngine* engine = DBObject()->Engine();
    return engine != nullptr ? engine->DateToSQLStr(date->Date()) : std::u16string();
  }
  if (auto* memo = dynamic_cast<TMemo*>(aEditor)) return memo->Text();
  if (auto* spin = dynamic_cast<TSpinEdit*>(aEditor)) return FromQString(spin->text());
  if (auto* edit = dynamic_cast<TEdit*>(aEditor)) return edit->Text();
  return u"";
}

void TFunctionsLayout::ShowParameterValue(TControl* aEditor, const std::u16string& aValue) {
  if (auto* check = dynamic_cast<TCheckBox*>(aEditor)) {
    // Only these four spellings check the box; every other text, the empty one included, unchecks
    // it.
    check->SetChecked(aValue == u"true" || aValue == u"True" || aValue == u"TRUE" || aValue == u"1");
  } else if (auto* date = dynamic_cast<TDateEdit*>(aEditor)) {
    // Only an ISO date such as 2024-03-31 is taken; for any other text the editor keeps the date
    // it had.
    const QDate d = QDate::fromString(ToQString(aValue), Qt::ISODate);
    if (d.isValid()) date->SetDate(DateOfQDate(d));
  } else if (auto* memo = dynamic_cast<TMemo*>(aEditor)) {
    memo->SetText(aValue);
  } else if (auto* spin = dynamic_cast<TSpinEdit*>(aEditor)) {
    // An empty text shows as 0. A text that does not start with a number raises, and
    // ExecuteRoutineClick reports it.
    spin->SetValue(aValue.empty() ? 0 : int32_t(std::stol(ZQBToUtf8(aValue))));
  } else if (auto* edit = dynamic_cast<TEdit*>(aEditor)) {
    edit->SetText(aValue);
  }
}

// Sends the editors' values, asks, runs the routine and puts the outputs back into the editors.
// Any records are shown afterwards, outside the inner block, so that the hourglass and the error
// handler cover only the run itself.
void TFunctionsLayout::ExecuteRoutineClick() {
  {
    THourglass hourglass;
    try {
      // The procedure may have been unprepared since it was selected, by an alter or by an empty
      // result; without this its parameters could not be counted.
      StoredProc->Prepare();
      const int32_t count = StoredProc->ParamCount();
      for (int32_t i = 1; i <= count; ++i) {
        TControl* editor = ParameterEditor(i);
        // Editors count from 1 and parameters from 0.
        TParam* p = StoredProc->Params()->Items(i - 1);
        if (editor != nullptr && IsInput(p->ParamType())) {
          const std::u16string text = ParameterValueText(editor);
          if (text.empty())
            p->SetValue(Variant::Null());
          else
            p->SetValue(Variant(text));
        }
      }
      if (!SimpleCheck(ExecuteRoutineQuestion(count))) return;
      // Taken after the question, so the time shown leaves out how long the user took to answer.
      const double start = LocalNow();
      StoredProc->ExecProc();
      for (int32_t i = 1; i <= count; ++i) {
        TControl* editor = ParameterEditor(i);
        TParam* p = StoredProc->Params()->Items(i - 1);
        if (editor != nullptr && IsOutput(p->ParamType())) ShowParameterValue(editor, ValueText(p->Value()));
      }
      ShowTimedMessage(u"Completed in " + FrameworkFunctions()->SQLDurationIntervalMessage(start, LocalNow(), false));
    } catch (const std::exception& e) {
      ShowMessage(RoutineFailed(SelectedList, SelectedProcedure, ErrorText(e)));
    }
  }
  // The procedure stays open only when it gave back a result set; otherwise there is nothing more
  // to show.
  if (!StoredProc->Active()) return;
  if (StoredProc->IsEmpty()) {
    ShowMessage(u"Procedure did not return any records");
    // An empty result is closed at once, so it does not hold the procedure open.
    StoredProc->Close();
    StoredProc->UnPrepare();
    return;
  }
  ShowProcedureResults();
}

void TFunctionsLayout::ShowProcedureResults() {
  // The grid reads directly from StoredProc, so another run would take the rows away from under
  // it. Selecting a routine closes the result and enables the button again.
  btnExecute->SetEnabled(false);
  IkvUtilityWindow* window = MainUtilityWindow;
  if (window == nullptr) return;
  auto* grid = new TkvDataGrid(this);
  // The rows are not copied: they are there only as long as the procedure stays open.
  grid->DS()->SetDataSet(StoredProc);
  grid->CreateColumns();
  grid->AutoWidthClick(grid);
  ResultsGrid = grid;
  TkvPageControl* pages = window->GetPageControl();
  TkvTabSheet* page = pages->AddTab(ResultTabCaption(SelectedProcedure), grid, 36, clWhite, true);
  pages->SetActivePage(page);
}

// Nothing is altered here: the routine's present definition and description are made into a script
// for the SQL editor, where the user edits and runs it.
void TFunctionsLayout::AlterRoutine(TListBox* aList, const std::u16string& aListName) {
  if (aList->Count() == 0 || aList->ItemIndex() < 0) {
    ShowMessage(aListName == u"Procedures" ? u"No procedure has been selected, cannot proceed."
                                           : u"No function has been selected, cannot proceed.");
    return;
  }
  LocalQ->CloseUnprepare();
  LocalQ->RefreshData(RoutineAlterSQL(aListName, aList->Strings(aList->ItemIndex())));
  std::u16string definition, description;
  if (LocalQ->Active() && !LocalQ->Eof()) {
    definition = LocalQ->Fields(0)->AsString();
    // A routine without a description has null here, which goes into the script as an empty text.
    description = LocalQ->Fields(1)->IsNull() ? u"" : LocalQ->Fields(1)->AsString();
  }
  LocalQ->CloseUnprepare();
  // Releases the procedure, so that it is not still held prepared when the user runs the script.
  if (aListName == u"Procedures") StoredProc->UnPrepare();
  if (MainUtilityWindow != nullptr) MainUtilityWindow->AddToSQLEdit(AlterRoutineScript(definition, description));
}

void TFunctionsLayout::AlterFunctionClick() { AlterRoutine(lbFunctions, u"Functions"); }
void TFunctionsLayout::AlterProcedureClick() { AlterRoutine(lbProcedures, u"Procedures"); }

void TFunctionsLayout::CreateFunctionClick() {
  TkvDataEntryForm form(this);
  form.AddItem(u"FunctionName", Variant(u""), detString);
  form.AddListItem(u"ResultDataType", kResultDataTypes);
  form.NoTestOnClose = true;
  form.ShowModal();
  // False when the form was left without finishing the entry; then no script is written.
  if (!form.DataDone) return;
  const std::u16string type = form.ItemValue(u"ResultDataType");
  if (MainUtilityWindow != nullptr)
    MainUtilityWindow->AddToSQLEdit(CreateFunctionScript(form.ItemValue(u"FunctionName"), type));
}

void TFunctionsLayout::CreateProcedureClick() {
  const std::u16string name = GetGlobalDialogs()->GetStringInput(u"", u"Please enter procedure name", false);
  if (MainUtilityWindow != nullptr) MainUtilityWindow->AddToSQLEdit(CreateProcedureScript(name));
}

// A dropped routine is taken out of the list directly, without reading the catalogue again. When
// the drop is refused the entry stays.
void TFunctionsLayout::DropRoutine(TListBox* aList, const std::u16string& aListName) {
  if (aList->Count() == 0 || aList->ItemIndex() < 0) return;
  const int32_t at = aList->ItemIndex();
  const std::u16string name = aList->Strings(at);
  if (!SimpleCheck(DropRoutineQuestion(aListName, name))) return;
  // The routine may be the one held prepared, so it is released before it is dropped.
  StoredProc->UnPrepare();
  const std::u16string outcome = RunSQL(DropRoutineSQL(aListName, name));
  // RunSQL reports by its text, and here the whole text must match; anything else is shown as the
  // reason for the refusal.
  if (outcome == u"SQL Executed OK") {
    ShowTimedMessage(u"Operation complete");
    aList->Delete(at);
  } else {
    // The data layer's text of the refusal.
    ShowMessage(outcome);
  }
}

void TFunctionsLayout::DropFunctionClick() { DropRoutine(lbFunctions, u"Functions"); }
void TFunctionsLayout::DropProcedureClick() { DropRoutine(lbProcedures, u"Procedures"); }

// ---- The database: stores, files and jobs ---------------------------------------------------------

namespace {

// Tests only how the text begins, so an outcome that goes on after these words counts as well.
bool RanOK(const std::u16string& aOutcome) { return aOutcome.rfind(u"SQL Executed OK", 0) == 0; }

// A missing or closed dataset, no rows, no Name column and a null name all give "", which callers
// take as nothing selected.
std::u16string CurrentName(TkvDataGrid* aGrid) {
  TDataSet* data = aGrid->DataSet();
  if (data == nullptr || !data->Active() || data->IsEmpty()) return u"";
  TField* name = data->FindField(u"Name");
  return name != nullptr && !name->IsNull() ? name->AsString() : u"";
}

}  // namespace

TDatabaseLayout::TDatabaseLayout(TComponent* aOwner, TControl* aParent)
    : TDBDetailsLayout(aOwner, aParent, u"DatabaseLayout") {
  BeginUpdate();
  AddTitle(u"System Management", 12);
  TLayoutGroup* band = Root()->CreateGroup(kDatabaseBandGroup);
  band->SetShowCaption(false);
  band->SetShowBorder(false);
  band->SetDirection(ldHorizontal);
  band->SetAlignHorz(ahClient);
  band->SetAlignVert(avClient);
  TLayoutGroup* stores = band->CreateGroup(kDatabaseStoresGroup);
  stores->SetShowCaption(false);
  stores->SetTabbed(true);
  stores->SetAlignVert(avClient);
  band->CreateSplitter(kDatabaseFilesSplitter);
  band->CreateSplitter(kDatabaseDefinitionSplitter);
  Root()->CreateSplitter(kDatabaseJobsSplitter);

  // The grids and lists go with the layout, whose handlers they call.
  JobsGrid = NewDetailsGrid(this, u"JobsGrid");
  // Runs on each move to another row, so the definition follows the job selected in the grid.
  JobsGrid->Q()->AfterScroll = [this](TDataSet*) { JobsAfterScroll(); };
  AddGroupedControl(JobsGrid, u"Jobs", u"JobsGrid");
  lbLocalStores = new TListBox(this);
  lbLocalStores->SetName(u"lbLocalStores");
  // CreateStoreClick reads this tag to choose between the local and the remote script; 0 means
  // local.
  lbLocalStores->Tag = 0;
  lbRemoteStores = new TListBox(this);
  lbRemoteStores->SetName(u"lbRemoteStores");
  lbRemoteStores->Tag = 1;
  for (TListBox* list : {lbLocalStores, lbRemoteStores}) {
    list->OnClick = [this, list](TObject*) { StoreListClick(list); };
    list->OnKeyUp = [this, list](TObject*, uint16_t&, TShiftState) { StoreListClick(list); };
    // Both lists share one menu, so the right click has to note which of them it was opened on.
    list->OnMouseUp = [this, list](TObject*, TMouseButton aButton, TShiftState, int32_t, int32_t) {
      StoreListMouseUp(list, aButton == mbRight);
    };
  }
  AddGroupedControl(lbLocalStores, u"Local Stores", u"LocalStoresList");
  AddGroupedControl(lbRemoteStores, u"Remote Stores", u"RemoteStoresList");
  FilesGrid = NewDetailsGrid(this, u"FilesList");
  FilesGrid->GridView()->Table()->setSelectionMode(QAbstractItemView::SingleSelection);
  AddGroupedControl(FilesGrid, u"Files in Store", u"FilesList");

  pmFiles = new TkvPopupMenu(this);
  pmFiles->AddItem(u"Delete Selected File", [this](TObject*) { DeleteFileClick(); }, u"", 220, true);
  pmFiles->AddSpacer();
  pmFiles->AddItem(u"Copy Selected File to a new store", [this](TObject*) { CopyFileClick(); }, u"", 12, true);
  pmFiles->AddItem(u"Copy Name of File to Clipboard", [this](TObject*) { CopyFileNameClick(); }, u"", 12, true);
  pmFiles->AddItem(u"Rename selected File", [this](TObject*) { RenameFileClick(); }, u"", 16, true);
  pmJobs = new TkvPopupMenu(this);
  pmJobs->AddItem(u"Create New Job", [this](TObject*) { CreateJobClick(); }, u"", 4, true);
  pmJobs->AddSpacer();
  pmJobs->AddItem(u"Drop Selected Job", [this](TObject*) { DropJobClick(); }, u"", 177, true);
  pmStoreList = new TkvPopupMenu(this);
  pmStoreList->AddItem(u"Refresh Stores Lists", [this](TObject*) { RefreshStoresClick(); }, u"", 48, true);
  pmStoreList->AddItem(u"Empty Store", [this](TObject*) { EmptyStoreClick(); }, u"", 105, true);
  pmStoreList->AddItem(u"Delete \"OLD\" files in store", [this](TObject*) { DeleteOldFilesClick(); }, u"", -1, true);
  pmStoreList->AddItem(u"Create Store", [this](TObject*) { CreateStoreClick(); }, u"", 4, true);
  pmStoreList->AddSpacer();
  pmStoreList->AddItem(u"Drop Store", [this](TObject*) { DropStoreClick(); }, u"", 177, true);
  AttachLayoutPopup(FilesGrid->GridView()->Table(), pmFiles, this);
  AttachLayoutPopup(JobsGrid->GridView()->Table(), pmJobs, this);
  AttachLayoutPopup(lbLocalStores, pmStoreList, this);
  AttachLayoutPopup(lbRemoteStores, pmStoreList, this);
  // Comes last, as the arrangement needs all groups and items made above.
  LoadSettings();
  EndUpdate();
}

TDatabaseLayout::~TDatabaseLayout() {
  // As in the functions layout, the handlers must not run once this part of the object is gone,
  // while the lists still exist.
  for (TListBox* list : {lbLocalStores, lbRemoteStores}) {
    list->OnClick = nullptr;
    list->OnKeyUp = nullptr;
    list->OnMouseUp = nullptr;
  }
}

std::u16string TDatabaseLayout::DefaultArrangement() const { return DatabaseArrangement(); }

void TDatabaseLayout::SetDatabaseName(const std::u16string& Value) {
  if (Value == DatabaseName()) {
    // The jobs closed meanwhile (a reconnect closes every dataset) are read
    // again.
    if (!Value.empty() && DBObject()->Connected() && !JobsGrid->Q()->Active()) JobsGrid->SetSQLStr(kJobsSQL);
    return;
  }
  // The base call stores the name, so the comparison above has to come before it.
  TDBDetailsLayout::SetDatabaseName(Value);
  lbLocalStores->Clear();
  lbRemoteStores->Clear();
  // Both grids are closed and bound to the new database and session even when no connection
  // exists, so no rows of the old database stay on show.
  for (TkvDataGrid* grid : {FilesGrid, JobsGrid}) {
    if (grid->Q()->Active()) grid->Q()->Close();
    grid->Q()->SetDatabaseName(Value);
    grid->Q()->SetSessionName(DBObject()->SessionName());
  }
  if (Value.empty() || !DBObject()->Connected()) return;
  JobsGrid->SetSQLStr(kJobsSQL);
  FillStoreLists();
}

void TDatabaseLayout::SetSessionName(const std::u16string& Value) {
  TDBDetailsLayout::SetSessionName(Value);
  // The same session again keeps the grids' rows.
  bool changed = false;
  for (TkvDataGrid* grid : {FilesGrid, JobsGrid}) {
    if (grid->Q()->SessionName() == Value) continue;
    CloseUnprepareIfActive(grid->Q());
    grid->Q()->SetSessionName(Value);
    changed = true;
  }
  // The jobs of the database shown, read again on the new session. No
  // session (the window disconnecting, its data layer still connected for
  // a moment) reads nothing: a query on no session would log on to the
  // engine's default session with nobody's password.
  if (changed && !Value.empty() && !DatabaseName().empty() && DBObject()->Connected())
    JobsGrid->SetSQLStr(kJobsSQL);
}

void TDatabaseLayout::FillStoreLists() {
  // Cleared before the connection is tested, so a lost connection leaves empty lists and not stale
  // ones.
  lbLocalStores->Clear();
  lbRemoteStores->Clear();
  if (DatabaseName().empty() || !DBObject()->Connected()) return;
  // The two reads run one after the other on the same query, which is why it is closed at the end
  // of each round.
  for (const auto& [list, sql] : {std::pair{lbLocalStores, kLocalStoresSQL}, {lbRemoteStores, kRemoteStoresSQL}}) {
    LocalQ->RefreshData(sql);
    if (LocalQ->Active())
      for (LocalQ->First(); !LocalQ->Eof(); LocalQ->Next()) list->Add(LocalQ->Fields(0)->AsString());
    LocalQ->CloseUnprepare();
  }
}

void TDatabaseLayout::StoreListClick(TListBox* aSender) {
  if (aSender->Count() == 0) return;
  const int32_t at = aSender->ItemIndex();
  // The store whose files are listed, and the one the file actions work on. With no selected row
  // it is the first in the list.
  SelectedStore = aSender->Strings(at >= 0 ? at : 0);
  ShowStoreDetails();
}

void TDatabaseLayout::StoreListMouseUp(TListBox* aSender, bool aRightButton) {
  // This is the list that the create and drop actions work on. It stays null until a list is
  // right-clicked.
  if (aRightButton && aSender != nullptr) SelectedList = aSender;
}

void TDatabaseLayout::ShowStoreDetails() {
  ShowTimedMessage(u"Loading Store Details");
  SetSQLDefinition(FirstColumnText(LocalQ, StoreDetailsSQL(SelectedStore)));
  const std::u16string& details = SQLDefinition();
  // The details text tells the kind of store: without a local path it counts as remote, and the
  // user is told that the next step may take time.
  if (details.find(u"Local Path", 1) == std::u16string::npos)
    ShowTimedMessage(u"Connecting to remote store ... please be patient");
  try {
    // The file listing has the same text for every store, so it depends on this statement to
    // select the store first. RefreshFiles relies on the same selection.
    RunSQL(SetFilesStoreSQL(SelectedStore));
    FilesGrid->SetSQLStr(kStoreFilesSQL);
  } catch (const std::exception& e) {
    // A store that cannot be reached: its files stay unknown.
    FilesGrid->Q()->Close();
    ShowMessage(ErrorText(e));
  }
}

void TDatabaseLayout::JobsAfterScroll() {
  const std::u16string job = CurrentJob();
  // No current job, as when the list is empty, leaves the definition pane as it is.
  if (job.empty()) return;
  CloseUnprepareIfActive(LocalQ);
  LocalQ->SetDatabaseName(DatabaseName());
  SetSQLDefinition(FirstColumnText(LocalQ, JobDefinitionSQL(job)));
}

std::u16string TDatabaseLayout::CurrentFile() const { return CurrentName(FilesGrid); }
std::u16string TDatabaseLayout::CurrentJob() const { return CurrentName(JobsGrid); }

// Shows the refusal itself, so callers use the result only to decide on their closing message.
bool TDatabaseLayout::RunStoreSQL(const std::u16string& aSQL) {
  const std::u16string outcome = RunSQL(aSQL);
  if (RanOK(outcome)) return true;
  ShowMessage(outcome);
  return false;
}

// An empty error text means that the name is accepted. The callers use this on names before they
// are put into a statement.
bool TDatabaseLayout::PlainName(const std::u16string& aName) {
  const std::u16string error = StoreNameError(aName);
  if (error.empty()) return true;
  ShowMessage(error);
  return false;
}

void TDatabaseLayout::RefreshFiles() {
  // Before the first store is chosen there is no listing to repeat.
  if (!SelectedStore.empty()) FilesGrid->SetSQLStr(kStoreFilesSQL);
}

void TDatabaseLayout::DeleteFileClick() {
  const std::u16string file = CurrentFile();
  if (file.empty() || !PlainName(file)) return;
  if (!SimpleCheck(u"DELETE FILE \"" + file + u"\". Are You Sure?\rOperation cannot be reversed. ")) return;
  const bool done = RunStoreSQL(DeleteFileSQL(file, SelectedStore));
  // Refreshed after a failure too, so the grid shows what is really in the store.
  RefreshFiles();
  if (done) ShowTimedMessage(u"Done");
}

void TDatabaseLayout::CopyFileClick() {
  const std::u16string file = CurrentFile();
  if (file.empty() || !PlainName(file)) return;
  if (!SimpleCheck(u"COPY FILE \"" + file + u"\" in store: \"" + SelectedStore +
                   u"\". Are You Sure?\rOperation may take some time, depending on the size of the file. "))
    return;
  std::u16string store;
  // A cancelled dialog and an empty name end in the same way. The new name gets its own check
  // below, as it also goes into the statement.
  if (!InputQuery(u"Enter Store-name", u"Store-name:", store) || store.empty()) {
    ShowTimedMessage(u"Cancelled, no new-store name selected");
    return;
  }
  if (!PlainName(store)) return;
  // The file goes to another store, so the list of the one on show is not read again.
  if (RunStoreSQL(CopyFileSQL(file, SelectedStore, store))) ShowTimedMessage(u"Done");
}

void TDatabaseLayout::CopyFileNameClick() {
  const std::u16string file = CurrentFile();
  if (!file.empty()) QGuiApplication::clipboard()->setText(ToQString(file));
}

void TDatabaseLayout::RenameFileClick() {
  const std::u16string file = CurrentFile();
  if (file.empty() || !PlainName(file)) return;
  if (!SimpleCheck(u"RENAME FILE \"" + file + u"\" in store: \"" + SelectedStore + u"\". Are You Sure?")) return;
  // The dialog opens with the present name, so a small change needs little typing.
  std::u16string name = file;
  if (!InputQuery(u"Enter new File name", u"File-name:", name) || name.empty()) {
    ShowTimedMessage(u"Cancelled, no new-store name selected");
    return;
  }
  if (!PlainName(name)) return;
  const bool done = RunStoreSQL(RenameFileSQL(file, SelectedStore, name));
  RefreshFiles();
  if (done) ShowTimedMessage(u"Done");
}

void TDatabaseLayout::CreateJobClick() {
  TkvDataEntryForm form(this);
  // A date-time counts days, with the time as the fraction, so floor gives today at midnight:
  // 45000.75 becomes 45000, and the end date 365 days later is 45365.
  const double today = std::floor(LocalNow());
  form.AddItem(u"JobName", Variant(u""), detString);
  form.AddItem(u"RunAs", Variant(u"System"), detString);
  form.AddItem(u"FromDate", Variant::FromDateTime(today), detDate);
  form.AddItem(u"ToDate", Variant::FromDateTime(today + 365), detDate);
  form.AddItem(u"Category", Variant(u""), detString);
  form.NoTestOnClose = true;
  form.ShowModal();
  if (!form.DataDone || MainUtilityWindow == nullptr) return;
  // The job is not created here; the script goes to the SQL editor for the user to complete and
  // run.
  MainUtilityWindow->AddToSQLEdit(CreateJobScript(form.ItemValue(u"JobName"), form.ItemValue(u"RunAs"),
                                                  form.ItemValue(u"FromDate"), form.ItemValue(u"ToDate"),
                                                  form.ItemValue(u"Category")));
}

void TDatabaseLayout::DropJobClick() {
  const std::u16string job = CurrentJob();
  if (job.empty()) return;
  if (!SimpleCheck(u"DROP JOB \"" + job + u"\". Are You Sure?\rThe operation cannot be reversed. ")) return;
  const bool done = RunStoreSQL(DropJobSQL(job));
  // Read again whatever the outcome was, so the grid agrees with the catalogue.
  JobsGrid->SetSQLStr(kJobsSQL);
  if (done) ShowTimedMessage(u"Done");
}

void TDatabaseLayout::RefreshStoresClick() {
  FillStoreLists();
  ShowTimedMessage(u"Lists refreshed");
}

void TDatabaseLayout::EmptyStoreClick() {
  if (!SimpleCheck(u"Delete all files in the store: \"" + SelectedStore +
                   u"\". Are You Sure?\rOperation cannot be reversed. "))
    return;
  // The names are collected before the first deletion, so the walk through the grid's rows is
  // finished before the files change.
  std::vector<std::u16string> files;
  if (TDataSet* data = FilesGrid->DataSet(); data != nullptr && data->Active())
    for (data->First(); !data->Eof(); data->Next()) files.push_back(data->FieldByName(u"Name")->AsString());
  bool done = true;
  // The earlier result stands last in the condition, so a failure does not stop the loop: when the
  // second of three files fails the third is still deleted, but done stays false and no success is
  // reported.
  for (const std::u16string& f : files) done = PlainName(f) && RunStoreSQL(DeleteFileSQL(f, SelectedStore)) && done;
  RefreshFiles();
  if (done) ShowTimedMessage(u"Done");
}

void TDatabaseLayout::DeleteOldFilesClick() {
  if (!SimpleCheck(u"Delete all files with the \".OLD\" extension in the store: \"" + SelectedStore +
                   u"\". Are You Sure?\rOperation cannot be reversed. "))
    return;
  std::vector<std::u16string> files;
  if (TDataSet* data = FilesGrid->DataSet(); data != nullptr && data->Active())
    for (data->First(); !data->Eof(); data->Next()) files.push_back(data->FieldByName(u"Name")->AsString());
  bool done = true;
  // Only the files picked by OldFiles are deleted, with the same rule that one failure does not
  // stop the others. With none found the action still ends as done.
  for (const std::u16string& f : OldFiles(files))
    done = PlainName(f) && RunStoreSQL(DeleteFileSQL(f, SelectedStore)) && done;
  RefreshFiles();
  if (done) ShowTimedMessage(u"Done");
}

void TDatabaseLayout::CreateStoreClick() {
  if (!SimpleCheck(u"Enter values in the data-entry form. A CREATE script for a new STORE will be added to the SQL "
                   u"Editor\rContinue?"))
    return;
  // Without a right-clicked list it is not known which kind of store is meant, and without the
  // main window there is no editor to take the script.
  if (SelectedList == nullptr || MainUtilityWindow == nullptr) return;
  // A local store needs only a name; a remote one also needs its address, port, login and the
  // store on the other side, which the form below asks for.
  if (SelectedList->Tag == 0) {
    const std::u16string name = GetGlobalDialogs()->GetStringInput(u"", u"Please enter the name of the store", false);
    MainUtilityWindow->AddToSQLEdit(LocalStoreScript(name));
    return;
  }
  TkvDataEntryForm form(this);
  form.AddItem(u"StoreName", Variant(u""), detString);
  form.AddItem(u"RemoteAddress", Variant(u""), detString);
  form.AddItem(u"Port", Variant(12010), detInteger);
  form.AddListItem(u"User", u"Administrator, System");
  form.AddItem(u"Password", Variant(u""), detString);
  form.AddItem(u"Store", Variant(u""), detString);
  form.NoTestOnClose = true;
  form.ShowModal();
  if (!form.DataDone) return;
  MainUtilityWindow->AddToSQLEdit(RemoteStoreScript(form.ItemValue(u"StoreName"), form.ItemValue(u"RemoteAddress"),
                                                    form.ItemValue(u"Port"), form.ItemValue(u"User"),
                                                    form.ItemValue(u"Password"), form.ItemValue(u"Store")));
}

void TDatabaseLayout::DropStoreClick() {
  if (SelectedList == nullptr) return;
  // The store is taken from the right-clicked list's selected row, not from SelectedStore.
  const int32_t at = SelectedList->ItemIndex();
  if (at < 0) return;
  const std::u16string store = SelectedList->Strings(at);
  if (!SimpleCheck(u"DROP Store \"" + store + u"\", deleting all the files it contains. Are You Sure?\rOperation "
                   u"cannot be reversed. "))
    return;
  // After a refusal, which RunStoreSQL has already shown, the store stays in the list.
  if (!RunStoreSQL(DropStoreSQL(store))) return;
  ShowTimedMessage(u"Operation complete");
  // The list has not been filled again since the row was read, so the index still points at the
  // dropped store.
  SelectedList->Delete(at);
}
