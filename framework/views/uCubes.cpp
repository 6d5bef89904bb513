// The pivot cube panel (see uCubes.h).
#include "framework/views/uCubes.h"

#include "framework/business/uResources.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uEditControls.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/layouts/uGridForms.h"
#include "framework/layouts/uGrids.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbtoolbars.h"

namespace {

// Shows the rows of one SQL text as a pivot grid or as a chart of the same slice. SetSQLStr
// empties the cube and runs the query, whose opening calls CubeReload; that loads the rows, lets
// LoadSettings put the stored layout on them and ends in FillChart. Changes of slice, chart kind
// or stacking also end in FillChart, which rebuilds the chart model and then sets the buttons
// through SetViewButtons. ShowCubeResource keeps one panel per resource, found again by name among
// the resource's components, and must give it its SaveID before the SQL.
TComponent* CubeOwnedByName(const TComponent& aOwner, const std::u16string& aName) {
  for (int32_t i = 0; i < aOwner.ComponentCount(); ++i)
    if (aOwner.Components(i)->Name() == aName) return aOwner.Components(i);
  return nullptr;
}

}  // namespace

// The cube chart as the options menu sees it.
class TkvCubeChartAdapter : public IkvChart {
 public:
  // The chart is borrowed, not owned, and has to outlive the adapter's use.
  explicit TkvCubeChartAdapter(TChartView* aChart) : C(aChart) {}
  int32_t SeriesCount() override { return int32_t(C->Model().Series.size()); }
  bool SeriesIsPie(int32_t Index) override {
    // An index out of range answers false instead of reaching into the series.
    return Index >= 0 && Index < SeriesCount() && C->Model().Series[size_t(Index)].Kind == ckPie;
  }
  void ToggleAxisVisible() override { Flip(C->Model().AxisVisible); }
  void ToggleLegend() override { Flip(C->Model().LegendVisible); }
  void ToggleMarks() override { Flip(C->Model().MarksVisible); }
  void Toggle3D() override { Flip(C->Model().View3D); }
  std::u16string Title() override { return C->Model().Title; }
  void SetTitle(const std::u16string& Value) override {
    C->Model().Title = Value;
    // An empty text hides the title rather than leaving a blank one; the footer below follows the
    // same rule.
    C->Model().TitleVisible = !Value.empty();
    C->Changed();
  }
  std::u16string FooterText() override { return C->Model().Footer; }
  void SetFooterText(const std::u16string& Value) override {
    C->Model().Footer = Value;
    C->Model().FooterVisible = !Value.empty();
    C->Changed();
  }
  void SetPieOtherLimit(int32_t Value) override {
    for (TChartSeriesData& s : C->Model().Series) s.OtherLimit = Value;
    C->Changed();
  }
  void RotatePies(int32_t Degrees) override {
    // Keeps the angle within one turn: 350 + 30 gives 20. The sign is kept, so 10 - 30 gives -20.
    for (TChartSeriesData& s : C->Model().Series) s.RotationAngle = (s.RotationAngle + Degrees) % 360;
    C->Changed();
  }
  // Bitmap and JPEG take the same path: only the file name reaches SaveToImage.
  void SaveToBitmapFile(const std::u16string& FileName) override { Save(FileName); }
  void SaveToJPEGFile(const std::u16string& FileName) override { Save(FileName); }

 private:
  // aFlag refers into the chart's model, so the flip is stored there directly; Changed then tells
  // the chart about it.
  void Flip(bool& aFlag) {
    aFlag = !aFlag;
    C->Changed();
  }
  void Save(const std::u16string& FileName) {
    if (!C->SaveToImage(FileName)) ShowMessage(u"Unable to write the file \"" + FileName + u"\"");
  }
  TChartView* C;
};

TkvCubePanel::TkvCubePanel(TControl* aOwner, const std::u16string& aName)
    : TPanel(aOwner), FIni(std::make_unique<TkvMemIni>()) {
  // Without a name or a SaveID there is no place to store the layout. ShowCubeResource passes an
  // empty name and sets one later.
  if (!aName.empty()) SetName(aName);
  if (aOwner != nullptr) SetParent(aOwner);
  SetAlign(alClient);
  SetCaption(u"");
  SetBevelOuter(TPanel::bvNone);
  FIni->DataStorageType = dstXML;
  FQ = new TkvQuery(this);
  // Runs at each opening of the query, so loading the cube needs no call of its own after
  // RefreshData.
  FQ->AfterOpen = [this](TDataSet* D) { CubeReload(D); };

  // The button handlers read the panel's members when clicked, so they may name SliceGrid and
  // CubeChart, which are made further down.
  ToolBar = new TkvToolbar(this);
  ToolBar->SetCaption(u"Cube Toolbar");
  tbRefresh = ToolBar->AddButton(u"Refresh Data", 48, [this](TObject* S) { RefreshClick(S); },
                                 u"Refresh the data in the cube");
  ToolBar->AddButton(u"&Toggle Cube/Chart", 292, [this](TObject* S) { ToggleChartClick(S); }, u"");
  tbClear = ToolBar->AddButton(u"Clear Cube", 105, [this](TObject*) { Clear(); }, u"");
  ToolBar->AddButton(u"Show Grid", 36, [this](TObject* S) { ShowGridClick(S); }, u"");
  tbExport = ToolBar->AddButton(u"Export Cube", 58, [this](TObject* S) { ExportClick(S); },
                                u"Export the cube to HTML or Excel compatible format");
  // Despite its caption this button transposes the grid; the chart is then filled again to match.
  tbFormat = ToolBar->AddButton(u"Format Cells", 289, [this](TObject*) {
    SliceGrid->Transpose();
    FillChart();
  }, u"");
  ToolBar->AddSpacer(20);
  pmChartType = new TkvPopupMenu(this);
  pmChartType->AddItem(u"Show &Area Chart", [this](TObject*) { SetChartKind(ckArea); }, u"", 284, true);
  pmChartType->AddItem(u"Show &Bar Chart", [this](TObject*) { SetChartKind(ckBar); }, u"", 286, true);
  pmChartType->AddItem(u"Show &Line Chart", [this](TObject*) { SetChartKind(ckLine); }, u"", 282, true);
  pmChartType->AddItem(u"Show &Pie Chart", [this](TObject*) { SetChartKind(ckPie); }, u"", 283, true);
  pmChartType->AddItem(u"Show &Horiz Bar Chart", [this](TObject*) { SetChartKind(ckHorizBar); }, u"", 281, true);
  pmStackType = new TkvPopupMenu(this);
  pmStackType->AddItem(u"Stack &Side by Side", [this](TObject*) { SetStacking(csSideBySide); }, u"", 285, true);
  pmStackType->AddItem(u"Stack On &Top", [this](TObject*) { SetStacking(csStacked); }, u"", 287, true);
  pmStackType->AddItem(u"Stack &100percent", [this](TObject*) { SetStacking(csStacked100); }, u"", 288, true);
  tbChartType = ToolBar->AddDropButton(u"Chart Type", 284, pmChartType, u"");
  tbStackType = ToolBar->AddDropButton(u"Stack Type", 285, pmStackType, u"");
  ToolBar->AddSpacer(20);

  SliceGrid = new TPivotGridView(this);
  SliceGrid->SetParent(this);
  SliceGrid->SetAlign(alClient);
  SliceGrid->DefaultColumnWidth = 100;
  CubeChart = new TChartView(this);
  CubeChart->SetName(u"CubeChart");
  CubeChart->SetParent(this);
  CubeChart->SetAlign(alClient);
  CubeChart->Model().TitleVisible = false;
  // The panel starts with the grid; ToggleChartClick relies on just one of the two views being
  // visible.
  CubeChart->SetVisible(false);
  // The order matters: the adapter needs the chart, and the options menu needs the adapter.
  FChartAdapter = std::make_unique<TkvCubeChartAdapter>(CubeChart);
  pmChartOptions = new TkvChartMenu(this, FChartAdapter.get());
  CubeChart->PopupMenu = pmChartOptions;
  tbOptions = ToolBar->AddDropButton(u"&Options", 107, pmChartOptions, u"");
  // Hooked up only now, because FillChart uses the chart and the toolbar buttons made above.
  SliceGrid->OnSliceChanged = [this] { FillChart(); };

  auto* menu = new TkvPopupMenu(this);
  miSaveSettings = menu->AddItem(u"Save", [this](TObject*) { SaveSettings(); }, u"Save cube layout and settings", 60,
                                 true);
  miRefresh = menu->AddItem(u"Refresh", [this](TObject* S) { RefreshClick(S); }, u"Refresh the data in the cube", 48,
                            true);
  PMenu = menu;
  SetShowHint(true);
  // Comes last, as it reads the chart and sets buttons made all through the constructor.
  SetViewButtons();
}

TkvCubePanel::~TkvCubePanel() = default;

// Takes ownership and frees the former store. aValue must not be null, since LoadSettings and
// SaveSettings use FIni unchecked.
void TkvCubePanel::SetIni(TkvMemIni* aValue) { FIni.reset(aValue); }

// An unchanged text is not skipped: RefreshClick depends on the query running again.
void TkvCubePanel::SetSQLStr(const std::u16string& Value) {
  FSQLStr = Value;
  ShowTimedMessage(u"Loading Cube / Pivot");
  const TCursor previous = Screen()->Cursor();
  Screen()->SetCursor(crHourGlass);
  try {
    // Emptied before the query runs, so a failing SQL leaves an empty cube and not the rows of the
    // previous one.
    SliceGrid->Cube().Clear();
    SliceGrid->Refresh();
    FQ->RefreshData(Value);
  } catch (...) {
    // The cursor is put back on the failing path as well, and the error still reaches the caller.
    Screen()->SetCursor(previous);
    throw;
  }
  Screen()->SetCursor(previous);
}

void TkvCubePanel::SetSaveID(int32_t Value) {
  if (Value == FSaveID) return;
  FSaveID = Value;
  // Made once, at the first change of SaveID. Later changes reuse the button and menu item, whose
  // handlers work with the FSaveID of the moment.
  if (tbSave == nullptr) {
    tbSave = ToolBar->AddButton(u"Save", 60, [this](TObject*) { SaveSettings(); }, u"Save cube layout and settings");
    auto* show = new TMenuItem(PMenu);
    show->SetCaption(u"Show cube settings");
    show->ImageIndex = 70;
    show->OnClick = [this](TObject* S) { ShowCubeSettingsClick(S); };
    PMenu->Items()->Add(show);
  }
}

void TkvCubePanel::Clear() {
  // Takes the fields off the layout; the query is not run again and the stored layout stays as it
  // is.
  SliceGrid->ClearSlice();
  FillChart();
}

std::u16string TkvCubePanel::CubeSettings() const { return SliceToText(SliceGrid->Slice()); }

void TkvCubePanel::CubeReload(TDataSet* aDataSet) {
  // The rows go in first, so that the layout LoadSettings applies meets the fields of the new
  // query.
  SliceGrid->Cube().Load(*aDataSet);
  SliceGrid->Refresh();
  LoadSettings();
}

void TkvCubePanel::LoadSettings() {
  // The Resources row goes before the name, in the same order as in SaveSettings, so a saved
  // layout is found again. With neither, FIni keeps the text it has.
  if (FSaveID != 0)
    FIni->LoadFromTable(FSaveID, u"ObjectProperties", u"Resources");
  else if (!Name().empty())
    FIni->LoadFromConfigSettings(Name(), u"CubeSettings", false);
  const std::u16string text = FIni->AsString();
  if (!text.empty()) {
    TPivotSlice slice;
    // Read into a local slice first: a text that is refused leaves the grid's current layout
    // alone.
    if (SliceFromText(text, slice))
      SliceGrid->SetSlice(slice);
    else
      ShowTimedMessage(u"The stored cube layout is not one this program reads; the cube shows its fields unarranged.");
  }
  // Needed with or without a stored layout, because the cube below the chart may hold new rows.
  FillChart();
}

void TkvCubePanel::SaveSettings() {
  // Takes the layout as it stands in the grid, including changes since the last load.
  FIni->SetAsString(CubeSettings());
  if (FSaveID != 0)
    FIni->SaveToTable(FSaveID, u"ObjectProperties", u"Resources");
  else if (!Name().empty())
    FIni->SaveToConfigSettings(Name(), u"CubeSettings", false);
  else
    ShowMessage(
        u"No \"SaveID\" or \"Name\" property to use to save this data-cube, cannot complete \"SaveSettings\", sorry. "
        u"[ERR: uCubes444]");
}

void TkvCubePanel::RefreshClick(TObject*) {
  ShowTimedMessage(u"Refreshing");
  // Value is then FSQLStr itself; assigning the string to itself leaves it unchanged. The stored
  // layout is applied again after the load.
  SetSQLStr(FSQLStr);
}

void TkvCubePanel::ToggleChartClick(TObject*) {
  CubeChart->SetVisible(!CubeChart->Visible());
  // Reads the state just set, so grid and chart are always opposite.
  SliceGrid->SetVisible(!CubeChart->Visible());
  SetViewButtons();
  FillChart();
}

void TkvCubePanel::SetViewButtons() {
  const bool chart = CubeChart->Visible();
  // Through the bar, which shows its buttons by their actions.
  ToolBar->SetControlVisible(tbChartType, chart);
  ToolBar->SetControlVisible(tbStackType, chart);
  if (tbOptions != nullptr) ToolBar->SetControlVisible(tbOptions, chart);
  ToolBar->SetControlVisible(tbClear, !chart);
  ToolBar->SetControlVisible(tbExport, !chart);
  ToolBar->SetControlVisible(tbFormat, !chart);
  // Counts the series in the chart's model, so the model has to be filled before the call. Bars
  // with two series can be stacked; bars with one, or a pie, cannot.
  const bool stackable = (ChartKind == ckBar || ChartKind == ckHorizBar) && CubeChart->Model().Series.size() > 1;
  tbStackType->SetEnabled(stackable);
}

void TkvCubePanel::SetChartKind(TChartSeriesKind aKind) {
  // The stacking is left alone, so going from stacked bars to a pie and back gives stacked bars
  // again.
  ChartKind = aKind;
  FillChart();
}

void TkvCubePanel::SetStacking(TChartStacking aStacking) {
  ChartStacking = aStacking;
  FillChart();
}

void TkvCubePanel::FillChart() {
  SliceGrid->FillChart(CubeChart->Model(), ChartKind, ChartStacking);
  // Decided anew at each fill: one bar series has no legend, two have one, a pie has one in any
  // case. A legend switched in the options menu therefore lasts until the next fill.
  CubeChart->Model().LegendVisible = CubeChart->Model().Series.size() > 1 || ChartKind == ckPie;
  CubeChart->Changed();
  // After the fill, because the stack button depends on the new number of series.
  SetViewButtons();
}

void TkvCubePanel::ShowGridClick(TObject*) {
  // Made on first use, then kept and shown again.
  if (RawDataGrid == nullptr) {
    RawDataGrid = new TkvListGridForm(this, u"CubeDataGridForm");
    RawDataGrid->SetName(u"CubeDataGridForm");
    // One sixth in and two thirds wide centres the window: on 1920 pixels it starts at 320, is
    // 1280 wide and leaves 320 to the right.
    RawDataGrid->SetBounds(Screen()->Width() / 6, Screen()->Height() / 6, Screen()->Width() * 2 / 3,
                           Screen()->Height() * 2 / 3);
  }
  RawDataGrid->Grid->SetQ(FQ);
  // Done at each showing, since another SQL text may have brought other fields. The grid works on
  // the panel's own query, not a copy.
  RawDataGrid->Grid->CreateColumns();
  RawDataGrid->Show();
}

void TkvCubePanel::ExportClick(TObject*) {
  TkvDialogService* dialogs = DialogService();
  if (dialogs == nullptr) return;
  const int32_t choice = dialogs->SelectItemFromList({u"Excel/Spreadsheet Format", u"HTML/Webpage Format"}, 0,
                                                     u"Please pick one of the following");
  // Any answer but the two formats ends the export before a file is asked for.
  if (choice != 0 && choice != 1) return;
  const bool xlsx = choice == 0;
  std::u16string file;
  if (!SaveFileDialog(u"Export Cube", xlsx ? u"Excel Files|*.xlsx" : u"HTML Files|*.html", xlsx ? u"xlsx" : u"html",
                      file))
    return;
  const bool ok = xlsx ? SliceGrid->ExportXLSX(file) : SliceGrid->ExportHTML(file);
  if (!ok) ShowMessage(u"Unable to write the file \"" + file + u"\"");
}

void TkvCubePanel::ShowCubeSettingsClick(TObject*) {
  if (SynMemoForm == nullptr) {
    SynMemoForm = new TkvSyntaxMemoForm(this, stXML);
    SynMemoForm->MainToolbar->AddButton(u"Load Settings", 30, [this](TObject*) {
      const std::u16string text = SynMemoForm->SyntaxMemo->Text();
      TPivotSlice slice;
      // Text that cannot be read changes nothing and gives no message. A readable one changes the
      // grid and chart only; storing it still takes a save.
      if (!text.empty() && SliceFromText(text, slice)) {
        SliceGrid->SetSlice(slice);
        FillChart();
      }
    }, u"");
  }
  // Filled at each opening, so edits left in the window give way to the current layout.
  SynMemoForm->SyntaxMemo->SetText(CubeSettings());
  SynMemoForm->Show();
}

TObject* ShowCubeResource(TkvResource& aRes, const std::u16string& aSQL, TObject* aParent) {
  // An aParent that is null or not a control gives null here, and the panel goes into its own
  // window.
  auto* parent = dynamic_cast<TControl*>(aParent);
  auto* window = dynamic_cast<TkvForm*>(CubeOwnedByName(aRes, u"CubeResourceForm"));
  if (parent == nullptr && window == nullptr) {
    window = new TkvForm(&aRes, u"CubeResourceForm");
    window->SetName(u"CubeResourceForm");
    window->SetBounds(Screen()->Width() / 6, Screen()->Height() / 6, Screen()->Width() * 2 / 3,
                      Screen()->Height() * 2 / 3);
  }
  auto* panel = dynamic_cast<TkvCubePanel*>(CubeOwnedByName(aRes, u"CubeResourcePanel"));
  if (panel == nullptr) {
    panel = new TkvCubePanel(parent != nullptr ? parent : static_cast<TControl*>(window), u"");
    // The constructor made the parent control or window the owner. Moving the panel to the
    // resource lets the next run find it by name, whichever control shows it.
    if (panel->Owner() != nullptr) panel->Owner()->RemoveComponent(panel);
    aRes.InsertComponent(panel);
    panel->SetName(u"CubeResourcePanel");
    // Has to precede SetSQLStr below: loading the rows ends in LoadSettings, which reads the row
    // of this ID.
    panel->SetSaveID(aRes.ID);
  }
  if (parent != nullptr) {
    panel->SetParent(parent);
  } else {
    // A reused panel may last have been shown in a caller's control and is brought back into the
    // window.
    if (panel->Parent() != window) panel->SetParent(window);
    window->SetCaption(Format(u"%d, %s", {aRes.ID, aRes.ResName}));
    window->Show();
  }
  panel->SetAlign(alClient);
  // Also done for a reused panel, so each showing runs the SQL given now.
  panel->SetSQLStr(aSQL);
  return panel;
}
