#include "utility/uDBDetailsLayouts.h"

#include <exception>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "framework/layouts/uGrids.h"
#include "platform/editor/zqbsyntaxeditor.h"
#include "platform/grid/zqbgridview.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/layout/zqblayout.h"
#include "utility/uDBDetailsLayoutsLogic.h"
#include "utility/uUtilityWindow.h"

namespace {

// The title's colour: red 115, green 81, blue 34 ($00BBGGRR 2249075).
constexpr TColor kDetailsTitleColor = TColor(2249075);
constexpr int32_t kDetailsTitleHeight = 24;
constexpr int32_t kDetailsTitleMargin = 4;
constexpr int32_t kDetailsNameBoxWidth = 200;

std::u16string GUIFontName() {
  const std::u16string& name = SystemSettings()->GUIFontName;
  return name.empty() ? u"Tahoma" : name;
}

void CloseUnprepareIfActive(TkvQuery* aQuery) {
  if (aQuery != nullptr && aQuery->Active()) aQuery->CloseUnprepare();
}

// The text of LocalQ's first column after running aSQLStr ("" when the
// query failed or found no row); the query is closed afterwards.
std::u16string FirstColumnText(TkvQuery* aQuery, const std::u16string& aSQLStr) {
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
  BeginUpdate();
  SetParent(aParent);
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
  if (SystemSettings()->GUIFontSize > 0) nameFont.Size = SystemSettings()->GUIFontSize;
  DBObjectNameEdit->SetFont(nameFont);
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

  SQLDefMemo = new TSyntaxEditor(this);
  SQLDefMemo->SetName(FClassName + u"SQLDefinition");
  auto* highlighter = new TSyntaxHighlighter(hkSQL);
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

bool TDBDetailsLayout::Active() const { return LocalQ != nullptr && LocalQ->Active(); }

void TDBDetailsLayout::SetActive(bool Value) {
  if (Value)
    LocalQ->Open();
  else
    LocalQ->Close();
}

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

void TDBDetailsLayout::SetSessionName(const std::u16string& Value) {
  CloseUnprepareIfActive(LocalQ);
  LocalQ->SetSessionName(Value);
}

void TDBDetailsLayout::SetTitle(const std::u16string& Value) {
  FTitle = Value;
  TitlePanel->SetCaption(Value);
}

void TDBDetailsLayout::SetSQLDefinition(const std::u16string& Value) {
  FSQLDefinition = Value;
  SQLDefMemo->SetText(Value);
}

void TDBDetailsLayout::LoadSettings() {
  BeginUpdate();
  std::u16string text = DefaultArrangement();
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
    GetIni()->SetAsString(u"");
    read = false;
  }
  if (!read || !RestoreArrangement(text)) RestoreArrangement(DefaultArrangement());
  ControlsLoadSettings();
  EndUpdate();
}

// ---- Table and view details -------------------------------------------------------------------

TTableDetailsLayout::TTableDetailsLayout(TComponent* aOwner, TControl* aParent)
    : TDBDetailsLayout(aOwner, aParent, u"TableDetailsLayout") {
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
  LoadSettings();
  EndUpdate();
}

TTableDetailsLayout::~TTableDetailsLayout() = default;

std::u16string TTableDetailsLayout::DefaultArrangement() const { return TableDetailsArrangement(); }

void TTableDetailsLayout::SetDatabaseName(const std::u16string& Value) {
  if (Value == DatabaseName()) return;
  TDBDetailsLayout::SetDatabaseName(Value);
  for (TkvDataGrid* grid : {ColumnsGrid, ConstraintsGrid, DependenciesGrid, IndexesGrid, TriggersGrid}) {
    CloseUnprepareIfActive(grid->Q());
    grid->Q()->SetDatabaseName(Value);
  }
}

void TTableDetailsLayout::SetSessionName(const std::u16string& Value) {
  TDBDetailsLayout::SetSessionName(Value);
  for (TkvDataGrid* grid : {ColumnsGrid, ConstraintsGrid, DependenciesGrid, IndexesGrid, TriggersGrid}) {
    CloseUnprepareIfActive(grid->Q());
    grid->Q()->SetSessionName(Value);
  }
}

bool TTableDetailsLayout::ShowDependencies(const std::u16string& aSQLStr) {
  if (!DependenciesAvailable) return false;
  // The query is tried first on the layout's own query, which reports
  // nothing: a catalogue without the Dependencies view clears the flag
  // silently, once, instead of showing an error at every selection.
  try {
    CloseUnprepareIfActive(LocalQ);
    LocalQ->SQL()->SetText(aSQLStr);
    LocalQ->Prepare();
    LocalQ->CloseUnprepare();
    DependenciesGrid->SetSQLStr(aSQLStr);
  } catch (const std::exception&) {
    LocalQ->CloseUnprepare();
    DependenciesAvailable = false;
    return false;
  }
  if (DependenciesGrid->Q()->Active()) return true;
  DependenciesAvailable = false;
  return false;
}

void TTableDetailsLayout::SetDBObjectName(const std::u16string& Value) {
  TDBDetailsLayout::SetDBObjectName(Value);
  BeginUpdate();
  if (IsView) {
    ColumnsGrid->SetSQLStr(DetailsSQL(kViewColumnsSQL, Value));
    SetSQLDefinition(FirstColumnText(LocalQ, DetailsSQL(kViewDefinitionSQL, Value)));
    ShowDependencies(DetailsSQL(kViewDependenciesSQL, Value));
    for (TkvDataGrid* grid : {ConstraintsGrid, TriggersGrid, IndexesGrid}) SetGridShown(grid, false);
  } else {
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

bool TTableDetailsLayout::GridShown(TkvDataGrid* aGrid) const {
  TLayoutItemBase* group = FindItem(u"Group" + aGrid->Name());
  return group != nullptr && group->Visible();
}

// ---- Functions and database (the shared parts for now) ----------------------------------------

TFunctionsLayout::TFunctionsLayout(TComponent* aOwner, TControl* aParent)
    : TDBDetailsLayout(aOwner, aParent, u"FunctionsLayout") {
  BeginUpdate();
  TLayoutGroup* band = Root()->CreateGroup(kFunctionsBandGroup);
  band->SetShowCaption(false);
  band->SetShowBorder(false);
  band->SetDirection(ldHorizontal);
  band->SetAlignHorz(ahClient);
  band->SetAlignVert(avClient);
  TLayoutGroup* lists = band->CreateGroup(kFunctionsTabsGroup);
  lists->SetShowCaption(false);
  lists->SetTabbed(true);
  lists->SetAlignVert(avClient);
  band->CreateSplitter(kFunctionsSplitter);

  lbFunctions = new TListBox(this);
  lbFunctions->SetName(u"lbFunctions");
  AddGroupedControl(lbFunctions, u"Functions", u"FunctionsList");
  lbProcedures = new TListBox(this);
  lbProcedures->SetName(u"lbProcedures");
  AddGroupedControl(lbProcedures, u"Procedures", u"ProceduresList");
  LoadSettings();
  EndUpdate();
}

TFunctionsLayout::~TFunctionsLayout() = default;

void TFunctionsLayout::FillLists() {
  lbFunctions->Clear();
  lbProcedures->Clear();
}

std::u16string TFunctionsLayout::DefaultArrangement() const { return FunctionsArrangement(); }

TDatabaseLayout::TDatabaseLayout(TComponent* aOwner, TControl* aParent)
    : TDBDetailsLayout(aOwner, aParent, u"DatabaseLayout") {
  LoadSettings();
}

TDatabaseLayout::~TDatabaseLayout() = default;

void TDatabaseLayout::FillStoreLists() {}

std::u16string TDatabaseLayout::DefaultArrangement() const { return DatabaseArrangement(); }
