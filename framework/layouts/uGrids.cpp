#include "framework/layouts/uGrids.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QPrinter>
#include <QTableView>

#include <algorithm>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/layouts/uGridForms.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbdataset.h"
#include "platform/grid/zqbgridexport.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbqtconvert.h"

// ---- The style sheet ------------------------------------------------------------------------------

TkvGridStyles::TkvGridStyles(TComponent* aOwner) : TComponent(aOwner) {
  TkvSystemSettings* s = SystemSettings();
  FontName = s != nullptr ? s->GUIFontName : u"Segoe UI";
  FontSize = (s != nullptr ? s->GUIGridFontSize : 9) + 1;
  const TColor grey = RGBToColor(229, 229, 229);
  auto add = [&](const char16_t* Name, TColor Back, TColor Text, int32_t SizeDelta, bool Bold = false,
                 const std::u16string& Font = u"") {
    FStyles[Name] = TkvGridStyle{Back, Text, Font.empty() ? FontName : Font, FontSize + SizeDelta, Bold};
  };
  add(u"Header", clBlack, clWhite, -1, true);
  add(u"Footer", grey, clBlack, 0);
  add(u"GridBody", clWhite, clBlack, 0);
  add(u"GridEven", RGBToColor(211, 228, 248), clBlack, 0);
  add(u"GridOdd", clWhite, clBlack, 0);
  add(u"GroupFooter", clWhite, clBlack, 0);
  add(u"GroupHeader", grey, clBlack, 0);
  add(u"IDColumn", clNone, RGBToColor(128, 0, 0), -1);
  add(u"ColorColumn", clWhite, clWhite, -1);
  add(u"MemoColumn", clWhite, clNone, 0);
  add(u"SQLColumn", clWhite, clNone, 0, false, u"Courier New");
  add(u"MoneyColumn", RGBToColor(192, 220, 192), clNone, 0);
  add(u"FloatColumn", RGBToColor(240, 240, 240), clNone, 0);
  add(u"FloatColumn4Dec", RGBToColor(240, 240, 240), clNone, 0);
}

const TkvGridStyle* TkvGridStyles::Style(const std::u16string& aName) const {
  auto it = FStyles.find(aName);
  return it == FStyles.end() ? nullptr : &it->second;
}

void TkvGridStyles::SetFont(const std::u16string& aFontName, int32_t aFontSize) {
  for (const char16_t* n : {u"GridBody", u"GridEven", u"GridOdd", u"GroupFooter", u"GroupHeader"}) {
    FStyles[n].FontName = aFontName;
    FStyles[n].FontSize = aFontSize;
  }
}

TkvGridStyles* GridStyles() {
  static std::unique_ptr<TkvGridStyles> styles;
  if (!styles) styles = std::make_unique<TkvGridStyles>(nullptr);
  return styles.get();
}

// ---- The quick filter -------------------------------------------------------------------------------

namespace {

void SetEditTextColor(QLineEdit* Edit, const QColor& Color) {
  QPalette p = Edit->palette();
  p.setColor(QPalette::Text, Color);
  Edit->setPalette(p);
}

}  // namespace

TkvFilterEditPanel::TkvFilterEditPanel(TComponent* aOwner, TDataSet* aDataset) : TPanel(aOwner), Dataset(aDataset) {
  if (Dataset != nullptr) FreeNotification(Dataset);
  SetBevelOuter(bvNone);
  SetCaption(u"");
  SetColor(RGBToColor(255, 251, 240));
  SetBounds(0, 0, 260, 28);
  SearchEdit = new TEdit(this);
  SearchEdit->SetParent(this);
  SearchEdit->setPlaceholderText(ToQString(kFilterPlaceholder));
  SearchEdit->SetHint(kFilterHint);
  SearchEdit->setToolTip(ToQString(kFilterHint));
  if (TkvSystemSettings* s = SystemSettings()) {
    QFont f(ToQString(s->GUIFontName));
    f.setPointSize(s->GUIFontSize);
    SearchEdit->setFont(f);
  }
  SetEditTextColor(SearchEdit, Qt::gray);
  QPalette p = SearchEdit->palette();
  p.setColor(QPalette::PlaceholderText, Qt::gray);
  SearchEdit->setPalette(p);
  SearchBtn = new TButton(this);
  SearchBtn->SetParent(this);
  SearchBtn->SetCaption(u"");
  SearchBtn->SetHint(u"run search");
  SearchBtn->OnClick = [this](TObject*) { RunSearch(); };
  ClearBtn = new TButton(this);
  ClearBtn->SetParent(this);
  ClearBtn->SetCaption(u"");
  ClearBtn->SetHint(u"clear search");
  ClearBtn->SetEnabled(false);
  ClearBtn->OnClick = [this](TObject*) { ClearSearch(); };
  SearchEdit->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) {
    if (Key == VK_RETURN) {
      RunSearch();
      Key = 0;
    } else if (Key == VK_ESCAPE) {
      ClearSearch();
      Key = 0;
    }
  };
  SearchEdit->OnEnter = [this](TObject*) { EditEnter(); };
  SearchEdit->OnExit = [this](TObject*) { EditExit(); };
  Place();
}

void TkvFilterEditPanel::Place() {
  const int32_t w = Width();
  SearchEdit->SetBounds(2, 2, std::max(0, w - 80), 24);
  SearchBtn->SetBounds(w - 76, 2, 36, 24);
  ClearBtn->SetBounds(w - 38, 2, 36, 24);
}

void TkvFilterEditPanel::resizeEvent(QResizeEvent* E) {
  TPanel::resizeEvent(E);
  Place();
}

void TkvFilterEditPanel::SetDataset(TDataSet* aDataset) {
  // Only a filter that is there is taken off: a dataset without one keeps
  // its place (an active dataset's filter switch goes to the first row).
  if (Dataset != nullptr && (Dataset->Filtered() || !Dataset->Filter().empty()))
    ClearSearch();
  else
    SearchEdit->SetText(u"");
  SearchEdit->setPlaceholderText(ToQString(kFilterPlaceholder));
  SetEditTextColor(SearchEdit, Qt::gray);
  FFilterStr.clear();
  if (aDataset == Dataset) return;
  if (Dataset != nullptr) RemoveFreeNotification(Dataset);
  Dataset = aDataset;
  if (Dataset != nullptr) FreeNotification(Dataset);
}

void TkvFilterEditPanel::Notification(TComponent* AComponent, TOperation Operation) {
  TPanel::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent != nullptr && AComponent == Dataset) {
    Dataset = nullptr;
    FFilterStr.clear();
  }
}

std::u16string TkvFilterEditPanel::FilterStr() {
  if (Dataset == nullptr || !Dataset->Active()) return u"";
  if (FFilterStr.empty()) FFilterStr = DBObject()->WholeDatasetFilterString(Dataset, u"");
  return FFilterStr;
}

void TkvFilterEditPanel::RunSearch() {
  if (Dataset == nullptr) return;
  const std::u16string typed = SearchEdit->Text();
  if (typed.empty()) {
    Dataset->SetFilter(u"");
    Dataset->SetFiltered(false);
    return;
  }
  const std::u16string pattern = FilterStr();
  if (pattern.empty()) return;
  Dataset->SetFilter(GridFilterCondition(pattern, typed));
  Dataset->SetFiltered(true);
}

void TkvFilterEditPanel::ClearSearch() {
  SearchEdit->SetText(u"");
  if (Dataset != nullptr) {
    Dataset->SetFilter(u"");
    Dataset->SetFiltered(false);
  }
  SearchEdit->setPlaceholderText(ToQString(kFilterPlaceholder));
  SetEditTextColor(SearchEdit, Qt::gray);
}

void TkvFilterEditPanel::EditEnter() {
  SetEditTextColor(SearchEdit, Qt::black);
  SearchBtn->SetEnabled(true);
  ClearBtn->SetEnabled(true);
  SearchEdit->setPlaceholderText(QString());
}

void TkvFilterEditPanel::EditExit() {
  SetEditTextColor(SearchEdit, Qt::gray);
  if (SearchEdit->Text().empty()) {
    SearchEdit->setPlaceholderText(ToQString(kFilterPlaceholder));
    SearchBtn->SetEnabled(false);
    ClearBtn->SetEnabled(false);
  }
}

// ---- The grid control -------------------------------------------------------------------------------

// The platform grid as a control of the panel; it reports double clicks,
// the Enter key and the cell under the mouse.
class TkvGridViewControl : public TWidgetControl<TGridView> {
  ZQB_CLASS(TkvGridViewControl, TControl)
 public:
  explicit TkvGridViewControl(TkvDataGrid* aGrid) : TWidgetControl<TGridView>(aGrid), FGrid(aGrid) {
    Table()->setMouseTracking(true);
    Table()->viewport()->installEventFilter(this);
    Table()->installEventFilter(this);
    // The toolbar's quick filter takes the place of the grid's own box.
    SearchBox()->hide();
    QObject::connect(Table(), &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& Index) {
      const int row = Index.isValid() ? GroupModel()->SourceRow(Index.row()) : -1;
      DispatchEvent(FGrid, [&] { FGrid->DoubleClickCell(row, row < 0 ? -1 : Index.column()); });
    });
  }
  int32_t HoverColumn = -1;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched == Table()->viewport() && Event->type() == QEvent::MouseMove) {
      const QModelIndex i = Table()->indexAt(static_cast<QMouseEvent*>(Event)->position().toPoint());
      const bool record = i.isValid() && GroupModel()->SourceRow(i.row()) >= 0;
      HoverColumn = record ? i.column() : -1;
      FGrid->SetHint(record ? GridCellHint(FromQString(ColumnCaption(i.column()))) : u"");
    } else if (Watched == Table()->viewport() && Event->type() == QEvent::Leave) {
      HoverColumn = -1;
    } else if (Watched == Table() && Event->type() == QEvent::KeyRelease) {
      const int key = static_cast<QKeyEvent*>(Event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) DispatchEvent(FGrid, [&] { FGrid->ViewEnter(); });
    }
    return TWidgetControl<TGridView>::eventFilter(Watched, Event);
  }

 private:
  TkvDataGrid* FGrid;
};

// ---- The data grid ----------------------------------------------------------------------------------

TkvHelpContext* TkvDataGrid::GetHelpContext() {
  if (FHelpContext == nullptr) FHelpContext = new TkvHelpContext(this);
  return FHelpContext;
}

TkvDataGrid::TkvDataGrid(TComponent* aOwner) : TPanel(aOwner), FIni(std::make_unique<TkvMemIni>()) {
  SetBevelOuter(bvNone);
  SetCaption(u"");
  if (auto* parent = dynamic_cast<TControl*>(aOwner)) SetParent(parent);
  SetAlign(alClient);
  CreateToolbarAndMenus();
  CreateGridView();
  auto* q = new TkvQuery(this);
  q->SetName(ClassName() + Name() + FrameworkFunctions()->GetUniqueName());
  SetQ(q);
  SQLChanged = true;
}

TkvDataGrid::~TkvDataGrid() {
  if (FGrid != nullptr) FGrid->SetDataSource(nullptr);
  if (FQ != nullptr) FQ->AfterOpen = nullptr;
  if (FDS != nullptr) FDS->SetDataSet(nullptr);
}

TGridView* TkvDataGrid::GridView() {
  OpenPendingSQL();
  return FGrid;
}

TkvQuery* TkvDataGrid::Q() {
  OpenPendingSQL();
  return FQ;
}

void TkvDataGrid::CreateToolbarAndMenus() {
  Toolbar = new TkvToolbar(this);
  Toolbar->SetAlign(alTop);
  pmPrint = new TkvPopupMenu(this);
  pmPrint->AddItem(u"&Preview Grid Printing", [this](TObject* s) { Print(s); },
                   u"Show Preview window to Print selected records in the data Grid", 26, true);
  pmPrint->AddSpacer();
  pmPrint->AddItem(u"Export to Excel", [this](TObject* s) { ExportToExcel(s); },
                   u"Export data in the Grid1 to Microsoft Excel for further analysis", 185, true);
  pmPrint->AddItem(u"Export to Webpage", [this](TObject* s) { ExportToHTML(s); },
                   u"Export selected data in the Grid1 to an HTML / Webpage file on disk", 183, true);
  pmPrint->AddItem(u"Export to Acrobat PDF", [this](TObject* s) { ExportToPDF(s); },
                   u"Export selected data in the Grid1 to a PDF file on disk", 154, true);
  pmPrint->AddSpacer();
  pmView = new TkvPopupMenu(this);
  pmView->OnPopup = [this](TObject* s) { ViewMenuPopup(s); };
  pmOptions = new TkvPopupMenu(this);
  pmOptions->OnPopup = [this](TObject* s) { OptionsMenuPopup(s); };
  pmOptions->AddItem(u"Print Grid", [this](TObject* s) { Print(s); }, u"", 26, true);
  pmOptions->AddSpacer();
  pmOptions->AddItem(u"Export Grid to Excel", [this](TObject* s) { ExportToExcel(s); }, u"", -1, true);
  pmOptions->AddItem(u"Expand/Collapse", [this](TObject* s) { ExpandCollapseClick(s); }, u"", 142, true);
  pmOptions->AddItem(u"Show/Hide Footers", [this](TObject* s) { ShowHideFootersClick(s); }, u"", -1, true)->Checked =
      true;
  pmOptions->AddItem(u"Word Wrap", [this](TObject* s) { WordWrapClick(s); }, u"", -1, true);
  pmOptions->AddItem(u"Show/Hide Group Panel", [this](TObject* s) { ShowHideGroupPanelClick(s); }, u"", -1, true)
      ->Checked = true;
  pmOptions->AddItem(u"Auto Width Columns", [this](TObject* s) { AutoWidthClick(s); }, u"", -1, true);
  pmOptions->AddItem(u"Show/Hide Navigator", [this](TObject* s) { ShowHideNavigatorClick(s); }, u"", -1, true)
      ->Checked = true;
  pmOptions->AddSpacer();
  miVisibleColumns = pmOptions->AddItem(u"Visible Columns", nullptr, u"", 34, true);
  Toolbar->AddDropButton(u"Print Grid / Export", 26, pmPrint, u"Options to print and export this data");
  Toolbar->AddDropButton(u"&View", 34, pmView, u"Select visible columns and rows, and group data");
  Toolbar->AddDropButton(u"&Options", 54, pmOptions, u"Change the view-settings of this window");
  Toolbar->AddButton(u"Re&fresh", 48, [this](TObject* s) { RefreshClick(s); }, u"Refresh the data in the grid");
}

void TkvDataGrid::CreateGridView() {
  FGrid = new TkvGridViewControl(this);
  FGrid->SetParent(this);
  FGrid->SetAlign(alClient);
  FGrid->Table()->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The options menu is also the grid's context menu.
  FGrid->Table()->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(FGrid->Table(), &QWidget::customContextMenuRequested, FGrid, [this](const QPoint& At) {
    const QPoint g = FGrid->Table()->viewport()->mapToGlobal(At);
    pmOptions->Popup(g.x(), g.y());
  });
  FGrid->OnCellColor = [this](int Row, int Column, QColor& Color) {
    TColor c;
    if (!CellColor(Row, Column, c)) return false;
    Color = ToQColor(c);
    return true;
  };
  const TkvGridStyles* styles = GridStyles();
  if (const TkvGridStyle* even = styles->Style(u"GridEven")) FGrid->EvenColor = ToQColor(even->Background);
  if (const TkvGridStyle* footer = styles->Style(u"Footer")) FGrid->FooterColor = ToQColor(footer->Background);
  if (const TkvGridStyle* group = styles->Style(u"GroupHeader")) FGrid->GroupColor = ToQColor(group->Background);
  if (const TkvGridStyle* header = styles->Style(u"Header")) FGrid->HeaderArrowColor = ToQColor(header->TextColor);
  if (const TkvGridStyle* header = styles->Style(u"Header"))
    FGrid->Table()->horizontalHeader()->setStyleSheet(
        QString("QHeaderView::section { background-color: %1; color: %2; font-weight: %3; }")
            .arg(ToQColor(header->Background).name(), ToQColor(header->TextColor).name(),
                 header->Bold ? "bold" : "normal"));
  FGrid->SetDataSource(DS());
}

TDataSource* TkvDataGrid::DS() {
  OpenPendingSQL();
  if (FDS == nullptr) FDS = new TDataSource(this);
  return FDS;
}

void TkvDataGrid::SetDS(TDataSource* Value) {
  if (Value == nullptr) return;
  // The text given so far runs on the source it was given for.
  OpenPendingSQL();
  FGrid->SetDataSource(Value);
  FDS = Value;
  // The quick filter filters the rows shown.
  if (FilterEditPanel != nullptr) FilterEditPanel->SetDataset(Value->DataSet());
  if (Value->DataSet() != nullptr && Value->DataSet()->Active()) {
    SQLChanged = true;
    QAfterOpen(Value->DataSet());
  }
}

TDataSet* TkvDataGrid::DataSet() {
  OpenPendingSQL();
  return FDS != nullptr ? FDS->DataSet() : nullptr;
}

void TkvDataGrid::SetQ(TkvQuery* Value) {
  // The text given so far runs on the query it was given for.
  OpenPendingSQL();
  FQ = Value;
  DS()->SetDataSet(Value);
  FGrid->SetDataSource(DS());
  Value->AfterOpen = [this](TDataSet* D) { QAfterOpen(D); };
  if (FilterEditPanel == nullptr) {
    FilterEditPanel = new TkvFilterEditPanel(Toolbar, Value);
    Toolbar->AddControl(FilterEditPanel);
    // Room for a few words of search before the buttons give up their captions.
    Toolbar->SetWantedWidth(FilterEditPanel, 180);
  }
}

void TkvDataGrid::QAfterOpen(TDataSet* /*DataSet*/) {
  if (!ColumnsCreated || SQLChanged) CreateColumns();
  SQLChanged = false;
}

void TkvDataGrid::CreateColumns() {
  FieldList.clear();
  ColorColumnName.clear();
  TDataSet* d = DataSet();
  if (d == nullptr) return;
  TkvSystemSettings* s = SystemSettings();
  const std::u16string number = s != nullptr ? s->GUINumberFormat : u"#,##0.##";
  const std::u16string currency = s != nullptr ? s->GUICurrencyFormat : u"#,##0.00";
  FGrid->SetGroupColumns({});
  // New columns: the rows in the dataset's order, the quick filter over
  // the new fields.
  if (FGrid->SortColumn() >= 0) FGrid->SortBy(-1, Qt::AscendingOrder);
  if (FilterEditPanel != nullptr) FilterEditPanel->SetDataset(d);
  for (int32_t i = 0; i < d->FieldCount(); ++i) {
    TField* f = d->Fields(i);
    ColumnsCreated = true;
    FieldList.push_back(f->FieldName());
    const TGridColumnPlan plan = GridColumnPlan(f->DataType(), f->FieldName(), f->DataSize(), number, currency);
    FGrid->SetColumnCaption(i, QString());
    FGrid->SetColumnVisible(i, plan.Visible);
    if (plan.Width > 0) FGrid->SetColumnWidth(i, plan.Width);
    if (!plan.DisplayFormat.empty()) f->SetDisplayFormat(plan.DisplayFormat);
    FGrid->SetSummary(i, plan.Summary, ToQString(plan.DisplayFormat));
    // The column's style of the style sheet: background, text and font.
    TGridColumnStyle look;
    const TkvGridStyles* sheet = GridStyles();
    if (const TkvGridStyle* st = plan.Style.empty() ? nullptr : sheet->Style(plan.Style)) {
      if (st->Background != clNone) look.Background = ToQColor(st->Background);
      if (st->TextColor != clNone) look.Text = ToQColor(st->TextColor);
      if (!st->FontName.empty() && st->FontName != sheet->FontName) look.FontFamily = ToQString(st->FontName);
    }
    FGrid->SetColumnStyle(i, look);
    if (plan.ColorColumn) ColorColumnName = f->FieldName();
    // As wide as the caption and the first screen's values, the kind's
    // width at least.
    FGrid->FitColumnWidth(i, plan.Width, GridColumnFitMaximum(f->DataType()));
  }
  if (OnCustomiseColumns) OnCustomiseColumns(this);
  LoadSettings();
}

bool TkvDataGrid::CellColor(int32_t aRow, int32_t /*aColumn*/, TColor& aColor) {
  if (!RowColoring || ColorColumnName.empty()) return false;
  const int column = FGrid->ColumnOf(ToQString(ColorColumnName));
  if (column <= 0) return false;
  bool ok = false;
  const int value = FGrid->FilterModel()->index(aRow, column).data(Qt::DisplayRole).toString().toInt(&ok);
  if (!ok || value <= 0) return false;
  aColor = FrameworkFunctions()->FrameworkColor(value);
  return true;
}

// ---- SQL ----------------------------------------------------------------------------------------------

namespace {

// The text asks nothing when it runs (no prompt macro to expand).
bool RunsWithoutPrompts(const std::u16string& aSQLStr) {
  return aSQLStr.find(u'[') == std::u16string::npos || aSQLStr.find(u']') == std::u16string::npos;
}

}  // namespace

void TkvDataGrid::SetSQLStr(const std::u16string& Value) {
  if (GridRunsSQL(Value)) {
    // The same text again: still pending, or refreshed.
    if (Value == FSQLStr && FOpenPending) return;
    if (Value == FSQLStr && FQ->Active()) {
      FQ->Refresh();
      return;
    }
    SQLChanged = true;
    if (FilterEditPanel != nullptr) FilterEditPanel->ClearSearch();
    FSQLStr = Value;
    // Never shown yet: the query, the model's reset and the columns wait
    // for the first show or the first reader.
    if (OpenWhenShown && !FShown && !isVisible() && RunsWithoutPrompts(FSQLStr)) {
      FOpenPending = true;
      return;
    }
    FOpenPending = false;
    FQ->RefreshData(FSQLStr);
    return;
  }
  FOpenPending = false;
  FSQLStr.clear();
  if (FQ->Active()) FQ->CloseUnprepare();
}

void TkvDataGrid::OpenPendingSQL() {
  if (!FOpenPending) return;
  // Cleared first: opening reads the dataset again (the columns).
  FOpenPending = false;
  FQ->RefreshData(FSQLStr);
}

void TkvDataGrid::CloseQuery() {
  FOpenPending = false;
  if (FQ->Active()) FQ->CloseUnprepare();
}

void TkvDataGrid::showEvent(QShowEvent* E) {
  FShown = true;
  OpenPendingSQL();
  TPanel::showEvent(E);
}

void TkvDataGrid::Execute(int32_t aID) {
  // The text runs here, with the ID.
  FOpenPending = false;
  if (FSQLStr.empty()) throw Exception(kGridNoSQLMessage);
  if (!GridExecutesSQL(FSQLStr)) return;
  if (aID != 0)
    FQ->RefreshData(FSQLStr, {Variant(aID)});
  else
    FQ->RefreshData(FSQLStr);
}

void TkvDataGrid::RefreshClick(TObject* /*Sender*/) {
  TDataSet* d = DataSet();
  if (d != nullptr && d->Active()) d->Refresh();
}

// ---- Properties ---------------------------------------------------------------------------------------

int32_t TkvDataGrid::GetID() {
  TDataSet* d = DataSet();
  if (d == nullptr || !d->Active()) return -1;
  TField* f = d->FindField(u"ID");
  return f == nullptr ? -1 : f->AsInteger();
}

void TkvDataGrid::SetID(int32_t Value) {
  FID = Value;
  TDataSet* d = DataSet();
  if (d != nullptr && d->Active() && d->FindField(u"ID") != nullptr) d->Locate(u"ID", Variant(Value), 0);
}

std::u16string TkvDataGrid::GetTableName() {
  TDataSet* d = DataSet();
  if (d != nullptr && d->Active()) {
    if (TField* f = d->FindField(u"TableName")) {
      const std::u16string name = f->AsString();
      if (!name.empty() && DBObject()->TableExists(name, false)) FTableName = name;
    }
  }
  return FTableName;
}

void TkvDataGrid::SetTableName(const std::u16string& Value) {
  if (Value != FTableName) FTableName = Value;
}

void TkvDataGrid::SetIniName(const std::u16string& Value) {
  FIniName = Value;
  FGrid->SetName(Value + u"Grid");
}

void TkvDataGrid::SetSaveID(int32_t Value) {
  FSaveID = Value;
  if (miSaveSettings == nullptr) {
    pmOptions->AddSpacer();
    miSaveSettings = pmOptions->AddItem(u"Save Settings", [this](TObject* s) { SaveViewClick(s); },
                                        u"Save the look and feel of the grid as it is at present", 60, true);
  }
}

void TkvDataGrid::SetGridCaption(const std::u16string& Value) {
  FCaption = Value;
  NavigatorVisible = true;
  FNavigatorInfo = Value + kGridNavigatorInfo;
}

void TkvDataGrid::SetContentColor(TColor Value) {
  FContentColor = Value;
  FGrid->OddColor = ToQColor(Value);
  FGrid->Table()->viewport()->update();
}

// ---- Selection ------------------------------------------------------------------------------------------

std::vector<std::vector<std::u16string>> TkvDataGrid::SelectedRows() {
  OpenPendingSQL();
  std::vector<std::vector<std::u16string>> rows;
  QItemSelectionModel* sel = FGrid->Table()->selectionModel();
  if (sel == nullptr) return rows;
  std::vector<int> seen;
  for (const QItemSelectionRange& range : sel->selection()) {
    for (int r = range.top(); r <= range.bottom(); ++r) {
      const int source = FGrid->GroupModel()->SourceRow(r);
      if (source < 0 || std::find(seen.begin(), seen.end(), source) != seen.end()) continue;
      seen.push_back(source);
      std::vector<std::u16string> values;
      for (int c = 0; c < FGrid->ColumnCount(); ++c)
        values.push_back(FromQString(FGrid->FilterModel()->index(source, c).data(Qt::DisplayRole).toString()));
      rows.push_back(std::move(values));
    }
  }
  return rows;
}

std::u16string TkvDataGrid::Selected() { return GridSelectedText(SelectedRows()); }

std::u16string TkvDataGrid::IDs() { return GridIDsText(SelectedRows()); }

void TkvDataGrid::CopySelectedClick(TObject* /*Sender*/) { SetClipboardText(Selected()); }

// ---- Saved view -------------------------------------------------------------------------------------------

void TkvDataGrid::SetIni(TkvMemIni* aValue) { FIni.reset(aValue); }

void TkvDataGrid::LoadSettings() {
  if (FSaveID <= 0) return;
  std::u16string text = SettingsString;
  try {
    TkvMemIni stored;
    stored.LoadFromTable(FSaveID, u"ObjectProperties", IniTableName);
    if (text.empty()) text = stored.AsString();
  } catch (const std::exception& e) {
    TraceMessage(u"TkvDataGrid LoadSettings: " + ZQBFromUtf8(e.what()));
    return;
  }
  if (text.empty()) return;
  try {
    FGrid->SetViewText(ToQString(text));
    FIni->SetAsString(text);
  } catch (const std::exception& e) {
    // A view that does not restore is cleared in its row; the columns stay.
    TraceMessage(u"TkvDataGrid view not restored: " + ZQBFromUtf8(e.what()));
    SettingsString.clear();
    try {
      TkvMemIni empty;
      empty.SaveToTable(FSaveID, u"ObjectProperties", IniTableName);
    } catch (const std::exception& e2) {
      TraceMessage(u"TkvDataGrid view not cleared: " + ZQBFromUtf8(e2.what()));
    }
  }
}

void TkvDataGrid::SaveSettings() {
  if (FSaveID <= 0) return;
  const std::u16string text = FromQString(FGrid->ViewText());
  std::u16string error;
  try {
    FIni->SetAsString(text);
    FIni->SaveToTable(FSaveID, u"ObjectProperties", IniTableName);
    TkvMemIni back;
    back.LoadFromTable(FSaveID, u"ObjectProperties", IniTableName);
    if (back.AsString() != FIni->AsString()) error = u"the stored text does not read back as written";
  } catch (const std::exception& e) {
    error = ZQBFromUtf8(e.what());
  }
  if (error.empty())
    ShowTimedMessage(kGridSavedNotice);
  else
    ShowMessage(Format(kGridNotSavedMessage, {Variant(FIniName), Variant(error)}));
}

void TkvDataGrid::SaveViewClick(TObject* /*Sender*/) { SaveSettings(); }

// ---- Opening records --------------------------------------------------------------------------------------

void TkvDataGrid::DoubleClickCell(int32_t aRow, int32_t aColumn) {
  // Editing, a double click opens the cell's editor and nothing else.
  if (FEditing) return;
  if (OnDblClick) {
    OnDblClick(this);
    return;
  }
  TDataSet* d = DataSet();
  if (aRow >= 0 && aColumn >= 0 && d != nullptr && d->Active()) {
    TField* f = d->FindField(FromQString(FGrid->ColumnCaption(aColumn)));
    // A memo cell opens the memo window on its field (read-only for a
    // read-only dataset or field).
    if (f != nullptr && f->IsBlob()) {
      TkvMemoForm::Global()->ShowMemo(d, f->FieldName(), !d->CanModify() || f->ReadOnly());
      return;
    }
  }
  ShowBusObj(this);
}

void TkvDataGrid::ViewEnter() {
  // Editing, Enter belongs to the cell editors.
  if (FEditing) return;
  if (!GetTableName().empty()) ShowBusObj(this);
}

void TkvDataGrid::ShowBusObj(TObject* /*Sender*/) {
  TDataSet* d = DataSet();
  if (d == nullptr || !d->Active()) return;
  std::u16string table = GetTableName();
  if (table.empty()) {
    TField* link = d->FindField(u"LinkTable");
    if (link == nullptr || link->AsString().empty()) return;
    table = link->AsString();
  }
  TField* id = d->FindField(u"ID");
  if (id == nullptr || id->AsInteger() <= 0) {
    ShowTimedMessage(kGridNoRecordIDNotice);
    return;
  }
  // Without business objects there is nothing to open.
  if (TkvBusinessObjectHooks* hooks = BusinessObjectHooks()) hooks->OpenRecord(table, id->AsInteger());
}

// ---- Menus --------------------------------------------------------------------------------------------------

void TkvDataGrid::ExpandCollapseClick(TObject* /*Sender*/) {
  if (Expanded)
    FGrid->CollapseAll();
  else
    FGrid->ExpandAll();
  Expanded = !Expanded;
}

void TkvDataGrid::ShowHideFootersClick(TObject* /*Sender*/) {
  FGrid->SetFooterVisible(!FGrid->FooterVisible());
  if (TMenuItem* i = pmOptions->ItemByCaption(u"Show/Hide Footers")) i->Checked = FGrid->FooterVisible();
}

void TkvDataGrid::ShowHideGroupPanelClick(TObject* /*Sender*/) {
  FGrid->SetGroupBoxVisible(!FGrid->GroupBoxVisible());
  if (TMenuItem* i = pmOptions->ItemByCaption(u"Show/Hide Group Panel")) i->Checked = FGrid->GroupBoxVisible();
}

void TkvDataGrid::ShowHideNavigatorClick(TObject* /*Sender*/) {
  NavigatorVisible = !NavigatorVisible;
  if (TMenuItem* i = pmOptions->ItemByCaption(u"Show/Hide Navigator")) i->Checked = NavigatorVisible;
}

void TkvDataGrid::WordWrapClick(TObject* /*Sender*/) {
  QTableView* t = FGrid->Table();
  t->setWordWrap(!t->wordWrap());
  if (t->wordWrap()) t->resizeRowsToContents();
  if (TMenuItem* i = pmOptions->ItemByCaption(u"Word Wrap")) i->Checked = t->wordWrap();
}

void TkvDataGrid::AutoWidthClick(TObject* /*Sender*/) {
  QHeaderView* h = FGrid->Table()->horizontalHeader();
  const bool on = h->sectionResizeMode(0) != QHeaderView::Stretch;
  h->setSectionResizeMode(on ? QHeaderView::Stretch : QHeaderView::Interactive);
  if (TMenuItem* i = pmOptions->ItemByCaption(u"Auto Width Columns")) i->Checked = on;
}

void TkvDataGrid::ShowHideColoringClick(TObject* /*Sender*/) {
  RowColoring = !RowColoring;
  FGrid->Table()->viewport()->update();
}

void TkvDataGrid::ColumnItemClick(TObject* Sender) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (item == nullptr) return;
  for (int c = 0; c < FGrid->ColumnCount(); ++c) {
    if (FromQString(FGrid->ColumnCaption(c)) != item->Caption()) continue;
    if (c > 0) {
      FGrid->SetColumnVisible(c, !FGrid->ColumnVisible(c));
      item->Checked = FGrid->ColumnVisible(c);
    }
    return;
  }
}

namespace {

void AddColumnItems(TkvDataGrid* Grid, TMenuItem* Parent, TComponent* Owner) {
  TGridView* g = Grid->GridView();
  for (int c = 0; c < g->ColumnCount(); ++c) {
    auto* item = new TMenuItem(Owner);
    item->SetCaption(FromQString(g->ColumnCaption(c)));
    item->Checked = g->ColumnVisible(c);
    item->Tag = c;
    item->Hint = u"Show/hide column: " + item->Caption();
    item->OnClick = [Grid](TObject* s) { Grid->ColumnItemClick(s); };
    Parent->Add(item);
  }
}

void ClearItems(TMenuItem* Parent) {
  while (Parent->Count() > 0) delete Parent->Items(Parent->Count() - 1);
}

}  // namespace

void TkvDataGrid::ViewMenuPopup(TObject* /*Sender*/) {
  ClearItems(pmView->Items());
  pmView->AddItem(u"Copy Selected", [this](TObject* s) { CopySelectedClick(s); }, u"", 12, true);
  pmView->AddSpacer();
  pmView->AddItem(u"Expand/Collapse", [this](TObject* s) { ExpandCollapseClick(s); }, u"", 142, true);
  pmView->AddItem(u"Filter Data", [this](TObject*) {
    if (TDataSet* d = DataSet()) DBObject()->FilterData(d, u"");
  }, u"", 181, true);
  pmView->AddItem(u"Cancel Filter", [this](TObject*) {
    if (TDataSet* d = DataSet()) {
      d->SetFilter(u"");
      d->SetFiltered(false);
    }
  }, u"", -1, true);
  pmView->AddSpacer();
  if (!ColorColumnName.empty()) {
    pmView->AddItem(u"Show / Hide individual coloring of rows in the grid",
                    [this](TObject* s) { ShowHideColoringClick(s); }, u"", 148, true);
    pmView->AddSpacer();
  }
  AddColumnItems(this, pmView->Items(), pmView);
}

void TkvDataGrid::OptionsMenuPopup(TObject* /*Sender*/) {
  ClearItems(miVisibleColumns);
  AddColumnItems(this, miVisibleColumns, pmOptions);
}

// ---- Exports --------------------------------------------------------------------------------------------------

std::u16string TkvDataGrid::AskSaveFileName(const std::u16string& aExt, const std::u16string& aDefault,
                                            const std::u16string& aFilter) {
  std::u16string name = aDefault + u"." + aExt;
  if (!SaveFileDialog(u"", aFilter, aExt, name)) return u"";
  return name;
}

void TkvDataGrid::ExportToHTML(TObject* /*Sender*/) {
  OpenPendingSQL();
  const std::u16string name = AskSaveFileName(u"html", u"DataExport", u"Web Page Files|*.html");
  if (name.empty()) return;
  ExportGridToHtml(*FGrid, ToQString(name));
}

void TkvDataGrid::ExportToExcel(TObject* /*Sender*/) {
  OpenPendingSQL();
  const std::u16string name = AskSaveFileName(u"xlsx", u"DataExport", u"Excel Files|*.xlsx");
  if (name.empty()) return;
  ExportGridToXlsx(*FGrid, ToQString(name), SimpleCheck(kGridSumFormulasQuestion));
}

void TkvDataGrid::ExportToPDF(TObject* /*Sender*/) {
  OpenPendingSQL();
  const std::u16string name = AskSaveFileName(u"pdf", u"DataExport", u"Acrobat PDF Files|*.pdf");
  if (name.empty()) return;
  TGridPrinter printer(FGrid);
  printer.Title = ToQString(FCaption.empty() ? FIniName : FCaption);
  printer.ExportToPdf(ToQString(name));
}

void TkvDataGrid::AddReport(const std::u16string& aReportName, int32_t aID) {
  TMenuItem* item = pmPrint->AddItem(aReportName, [this, aID](TObject*) {
    TkvGridReports* reports = GridReports();
    if (reports == nullptr) throw Exception(kGridFormNoReportMessage);
    TDataSet* data = DataSet();
    TField* id = data != nullptr && data->Active() ? data->FindField(u"ID") : nullptr;
    reports->ExecuteForTable(aID, data, GetTableName(), id != nullptr ? id->AsInteger() : -1);
  }, u"", 70, true);
  item->Tag = aID;
}

void TkvDataGrid::Print(TObject* /*Sender*/) {
  OpenPendingSQL();
  if (!PrintDialog(u"Print Grid")) return;
  QPrinter printer;
  TGridPrinter p(FGrid);
  p.Title = ToQString(FCaption);
  p.Print(printer);
}

// ---- Editing rows -----------------------------------------------------------------------------------------

void TkvDataGrid::SetEditing(bool Value) {
  FEditing = Value;
  FGrid->SetEditing(Value);
  if (Value && FEditButtons.empty()) {
    FEditButtons.push_back(Toolbar->AddButton(u"Insert", 4, [this](TObject* s) { InsertClick(s); }, u"Insert a row"));
    FEditButtons.push_back(Toolbar->AddButton(u"Delete", 2, [this](TObject* s) { DeleteClick(s); }, u"Delete the row"));
    FEditButtons.push_back(Toolbar->AddButton(u"Edit", 16, [this](TObject* s) { EditClick(s); }, u"Edit the row"));
    FEditButtons.push_back(Toolbar->AddButton(u"Post", 6, [this](TObject* s) { PostClick(s); }, u"Post the edit"));
    FEditButtons.push_back(
        Toolbar->AddButton(u"Cancel", 8, [this](TObject* s) { CancelClick(s); }, u"Cancel the edit"));
  }
  for (TToolButton* b : FEditButtons)
    if (b != nullptr) Toolbar->SetControlVisible(b, Value);
}

bool TkvDataGrid::HasPendingRow() { return FGrid->HasPendingEdits(); }

void TkvDataGrid::InsertClick(TObject* /*Sender*/) {
  TDataSet* d = DataSet();
  if (!FEditing || d == nullptr || !d->Active()) return;
  // A pending row is posted first (a refusal keeps it and stops here).
  FGrid->PostEdits();
  FGrid->DataModel()->FetchAll();
  FGrid->DataModel()->Append();
  FGrid->EditCurrentCell();
}

void TkvDataGrid::DeleteClick(TObject* /*Sender*/) {
  TDataSet* d = DataSet();
  if (!FEditing || d == nullptr || !d->Active()) return;
  if (d->State() == dsInsert) {
    FGrid->CancelEdits();
    return;
  }
  if (d->IsEmpty() || !SimpleCheck(u"Delete record?", true)) return;
  FGrid->DiscardEditor();
  if (d->State() == dsEdit) d->Cancel();
  const int row = FGrid->DataModel()->CurrentRow();
  if (row >= 0)
    FGrid->DataModel()->DeleteRow(row);
  else
    d->Delete();
}

void TkvDataGrid::EditClick(TObject* /*Sender*/) {
  TDataSet* d = DataSet();
  if (!FEditing || d == nullptr || !d->Active() || d->IsEmpty()) return;
  if (d->State() == dsBrowse) d->Edit();
  FGrid->EditCurrentCell();
}

void TkvDataGrid::PostClick(TObject* /*Sender*/) {
  if (FEditing) FGrid->PostEdits();
}

void TkvDataGrid::CancelClick(TObject* /*Sender*/) { FGrid->CancelEdits(); }

bool TkvDataGrid::ResolvePendingRow(const std::u16string& aQuestion) {
  FGrid->CommitEditor();
  if (!HasPendingRow()) return true;
  if (!SimpleCheck(aQuestion)) {
    FGrid->CancelEdits();
    return true;
  }
  try {
    FGrid->PostEdits();
  } catch (...) {
    // The engine's message as any refused post shows it; the row stays.
    Application()->HandleException(this);
    return false;
  }
  return true;
}
