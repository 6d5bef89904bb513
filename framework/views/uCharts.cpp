// The framework's charts, chart panel and series designer (see uCharts.h).
#include "framework/views/uCharts.h"

#include <QPrinter>

#include <cmath>

#include "framework/business/uEntities.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uResources.h"
#include "framework/controls/uEditControls.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/layouts/uGridForms.h"
#include "framework/layouts/uGrids.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbeditors.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbstdctrls.h"

namespace {

// The one hook the SQL of a resource link takes: its "%d", "%0:d" or
// "%1:d" places get the ID textually, so that a text holding other "%"
// signs (LIKE '%x%') is never passed through the format routine.
std::u16string FillLinkID(const std::u16string& aSQL, int32_t aID) {
  // The digits are made once and put in for each of the three spellings. With aID 42, "WHERE ID =
  // %0:d OR Parent = %d" becomes "WHERE ID = 42 OR Parent = 42".
  const std::u16string id = ZQBFromUtf8(std::to_string(aID));
  std::u16string r = aSQL;
  for (const char16_t* place : {u"%0:d", u"%1:d", u"%d"}) {
    const std::u16string p = place;
    // The search resumes behind the digits just put in, so inserted text is not scanned again and
    // the loop ends. When a spelling does not occur, find gives npos at once and the text stays as
    // it is.
    for (size_t at = r.find(p); at != std::u16string::npos; at = r.find(p, at + id.size())) r.replace(at, p.size(), id);
  }
  return r;
}

// The component of that name aOwner owns (nullptr: none).
TComponent* OwnedByName(const TComponent& aOwner, const std::u16string& aName) {
  // Looks at directly owned components, not at what those own in turn. The comparison is exact,
  // including case, and with two equal names the first one wins.
  for (int32_t i = 0; i < aOwner.ComponentCount(); ++i)
    if (aOwner.Components(i)->Name() == aName) return aOwner.Components(i);
  return nullptr;
}

// Keep this list in step with the one in FillLinkID: ClickSeries asks here first, and a spelling
// missing here would leave its place unfilled in the SQL sent to the grid.
bool HasIDPlace(const std::u16string& aSQL) {
  return aSQL.find(u"%d") != std::u16string::npos || aSQL.find(u"%0:d") != std::u16string::npos ||
         aSQL.find(u"%1:d") != std::u16string::npos;
}

}  // namespace

// ---- TkvChart ----

TkvChart::TkvChart(TControl* aOwner, const std::u16string& aChartTitle)
    : TChartView(aOwner),
      ChartSeriesList(std::make_unique<TkvChartSeriesList>()),
      FIni(std::make_unique<TkvMemIni>()) {
  TChartModel& m = Model();
  m.BackColor = clWhite;
  m.AxisVisible = false;
  m.LegendVisible = false;
  m.FooterVisible = false;
  m.Depth3D = 15;
  m.Title = aChartTitle;
  AllowZoom = false;
  setCursor(Qt::PointingHandCursor);
  // A chart made without an owner gets no parent here either; the caller then has to place it.
  if (aOwner != nullptr) SetParent(aOwner);
  SetAlign(alClient);
  ChartMenu = new TkvChartMenu(this, this);
  PopupMenu = ChartMenu;
  pmDesignChart = new TkvPopupMenu(this);
  pmDesignChart->AddItem(u"Clear Data Series", [this](TObject* S) { ClearDataSeriesClick(S); },
                         u"Click here to completely clear the chart of all lines / series", 105, true);
  pmDesignChart->AddItem(u"Design Chart", [this](TObject* S) { ShowChartDesigner(S); },
                         u"Click here to open a window allowing you to add new data to the chart", 155, true);
  // The item is kept in a member because its enabled state is worked out afresh each time the menu
  // opens, from NeedToSave.
  miSaveSettings = pmDesignChart->AddItem(u"Save Settings", [this](TObject* S) { SaveChartClick(S); },
                                          u"Click here to Save the current chart settings", 60, true);
  pmDesignChart->OnPopup = [this](TObject*) { miSaveSettings->Enabled = NeedToSave; };
  OnMouseDown = [this](TObject* S, TMouseButton B, TShiftState Sh, int32_t X, int32_t Y) { MouseDown(S, B, Sh, X, Y); };
  OnMouseUp = [this](TObject* S, TMouseButton B, TShiftState Sh, int32_t X, int32_t Y) { MouseUp(S, B, Sh, X, Y); };
  OnMouseMove = [this](TObject* S, TShiftState Sh, int32_t X, int32_t Y) { MouseMoved(S, Sh, X, Y); };
  OnClickSeries = [this](TObject*, int32_t S, int32_t I) { ClickSeries(S, I); };
  Q = new TkvQuery(this);
  // This is the link between data and picture: opening Q rebuilds the series. SetSQLStr therefore
  // draws nothing itself and leaves that to this handler.
  Q->AfterOpen = [this](TDataSet* D) { OpenQUpdateSeries(D); };
}

TkvChart::~TkvChart() = default;

// Empties the picture first, then drops the filter, then loads. The filter has to go before the
// load because it was written for the columns of the former statement. If the query does not open,
// the handler of AfterOpen does not run and the chart stays empty instead of showing old data.
void TkvChart::SetSQLStr(const std::u16string& Value) {
  FSQLStr = Value;
  Clear();
  Q->SetFilter(u"");
  Q->SetFiltered(false);
  Q->RefreshData(FSQLStr);
}

// Values below 1 are ignored and the former ID stays, so a link to a resource cannot be taken back
// through this setter. Elsewhere FSaveID >= 1 is the test for having such a link.
void TkvChart::SetSaveID(int32_t Value) {
  if (Value >= 1) FSaveID = Value;
}

// Takes ownership: the object held so far is deleted. The caller must not delete aValue later, nor
// pass the pointer that is already held here.
void TkvChart::SetIni(TkvMemIni* aValue) { FIni.reset(aValue); }

// Fills only the series definitions; the picture does not change until OpenQUpdateSeries copies
// them into the model. Call this before SetSQLStr, as ShowChartResource does. Without a linked
// resource the definitions are given an empty text.
void TkvChart::LoadSettings() {
  ChartSeriesList->SetObjectProperties(FSaveID >= 1 ? ResourceByID(FSaveID)->ObjectProperties : u"");
}

void TkvChart::SaveSettings() {
  NeedToSave = false;
  const TChartModel& m = Model();
  // Title, footer, legend, axis and 3D can be changed in the model alone, for instance by SetTitle
  // or Toggle3D. They are copied back here because the saved text is made from ChartSeriesList,
  // not from the model.
  ChartSeriesList->AxisVisible = m.AxisVisible;
  ChartSeriesList->Title = m.Title;
  ChartSeriesList->View3D = m.View3D;
  ChartSeriesList->LegendVisible = m.LegendVisible;
  ChartSeriesList->FooterText = m.Footer;
  if (FSaveID >= 1) {
    // The text is made once, so the database row and the resource in memory receive the same
    // content.
    const std::u16string text = ChartSeriesList->GetObjectProperties();
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->SQL()->SetText(Format(u" UPDATE \"Resources\" SET ObjectProperties = :ObjProp  WHERE ID = %d ", {FSaveID}));
    // The settings go in as a parameter, so quotes in a title or footer cannot break the
    // statement. The ID can be formatted into the SQL because it is an integer.
    q->ParamByName(u"ObjProp")->SetValue(Variant(text));
    // The notice only once the row holds the text; a failure travels on.
    q->ExecSQL();
    q->CloseUnprepare();
    TkvResource* res = ResourceByID(FSaveID);
    // The resource in memory is updated too, as LoadSettings reads from there and not from the
    // table. The ID is compared first so that the text is written to no other resource.
    if (res->ID == FSaveID) res->ObjectProperties = text;
    ShowTimedMessage(u"Chart settings saved.");
  } else if (RunningUnderDebugger()) {
    FrameworkFunctions()->SaveTextFile(ChartSeriesList->GetObjectProperties(), u"ini",
                                       Name() + u"ChartIniSettings.ini", true);
  }
}

void TkvChart::SaveChartClick(TObject*) { SaveSettings(); }

TkvHelpContext* TkvChart::GetHelpContext() {
  // Created on first request and owned by the chart. Callers borrow the pointer and must not keep
  // it beyond the chart's life.
  if (!FHelpContext) FHelpContext = std::make_unique<TkvHelpContext>(nullptr);
  return FHelpContext.get();
}

// Resets the picture but not the definitions in ChartSeriesList, so OpenQUpdateSeries can rebuild
// from them afterwards.
void TkvChart::Clear() {
  TChartModel& m = Model();
  m.AxisVisible = true;
  m.Footer.clear();
  m.LegendVisible = false;
  m.Title.clear();
  m.Series.clear();
  m.MultiLineLabels = false;
  m.Window = TChartWindow();
  // Series, SeriesTags and IDTableLinkList are emptied together. SeriesTags[i] belongs to
  // Series[i] and holds an index into IDTableLinkList; clearing just one of them would make a
  // click open the wrong record.
  SeriesTags.clear();
  IDTableLinkList.Clear();
  Changed();
}

// Rebuilds the whole picture from the definitions and the current rows of Q. It starts with Clear,
// so running it twice in a row does not double the series.
void TkvChart::OpenQUpdateSeries(TDataSet*) {
  Clear();
  TChartModel& m = Model();
  // Clear has just wiped these values, so they are taken from ChartSeriesList again. A title or
  // toggle that was changed only in the model and not yet copied back by SaveSettings is replaced
  // here.
  m.Title = ChartSeriesList->Title;
  m.TitleVisible = !m.Title.empty();
  m.Footer = ChartSeriesList->FooterText;
  m.FooterVisible = !m.Footer.empty();
  m.LegendVisible = ChartSeriesList->LegendVisible;
  m.View3D = ChartSeriesList->View3D;
  m.AxisVisible = ChartSeriesList->AxisVisible;
  MarksVisible = ChartSeriesList->MarksVisible;
  m.MarksVisible = MarksVisible;
  for (int32_t i = 0; i < ChartSeriesList->Count(); ++i) {
    TkvChartSeries* def = ChartSeriesList->GetChartSeries(i);
    try {
      AddChartSeries(def);
    } catch (const Exception& E) {
      // That series stops; the others still draw.
      ShowTimedMessage(Format(u"Series \"%s\" cannot be drawn: %s", {def->Title, E.Message()}));
    }
  }
  Changed();
}

// Turns one definition into a drawn series. Does nothing while the query is closed, and adds
// nothing when BuildChartSeries returns false.
void TkvChart::AddChartSeries(TkvChartSeries* aMyChartSeries) {
  if (Q == nullptr || !Q->Active()) return;
  auto links = std::make_unique<TkvIDTableNameResStrStore>();
  // The series and its links are built in local objects and reach the model only when complete. An
  // exception from BuildChartSeries thus leaves no half-filled series behind for the loop in
  // OpenQUpdateSeries.
  TChartSeriesData series;
  bool multiLine = false;
  if (!BuildChartSeries(*aMyChartSeries, *Q, Colors, !Model().Series.empty(), TargetTableName, series, *links,
                        multiLine))
    return;
  // The link store passes to the list, and the index it gets there becomes the tag of the series.
  // The text stored beside it is the link kind that ClickSeries branches on.
  const int32_t tag = IDTableLinkList.AddObject(ChartLinkKind(*Q), std::move(links));
  Model().Series.push_back(std::move(series));
  // Must directly accompany the push into Series, so that both vectors keep the same length and
  // order.
  SeriesTags.push_back(tag);
  if (multiLine) Model().MultiLineLabels = true;
  Model().Window = TChartWindow();
  Changed();
}

// Unlike Clear, this also deletes the definitions. The stored row stays untouched until the user
// saves, which NeedToSave makes possible in the menu.
void TkvChart::ClearDataSeriesClick(TObject*) {
  Clear();
  ChartSeriesList->Clear();
  Q->SetFilter(u"");
  NeedToSave = true;
}

void TkvChart::ShowChartDesigner(TObject*) {
  // The designer offers the fields of the open query for choice, so it needs an active data set,
  // and one with rows.
  if (Q == nullptr || !Q->Active() || Q->RecordCount() == 0) {
    ShowMessage(u"No data, or data not opened, cannot continue");
    return;
  }
  // Made on first use, owned by the chart and reused after that; Execute loads it afresh each
  // time.
  if (ChartDesignForm == nullptr) ChartDesignForm = new TkvChartSeriesDesignForm(this);
  // Gives the designer something to start from: X takes the first column and Y the second. With a
  // single column both take that one, since Fields(1) would not exist.
  if (ChartSeriesList->Count() == 0) {
    TkvChartSeries* s = ChartSeriesList->AddChartSeries();
    s->XAxisFieldName = Q->Fields(0)->FieldName();
    s->YAxisFieldName = Q->Fields(Q->FieldCount() > 1 ? 1 : 0)->FieldName();
  }
  ChartDesignForm->Execute(this);
  // The designer edits ChartSeriesList directly, so the changes are already in place here. The
  // flag only decides whether to redraw and to offer saving.
  if (ChartDesignForm->ChangesMade) {
    OpenQUpdateSeries(Q);
    NeedToSave = true;
  }
}

void TkvChart::FilterDataClick(TObject*) {
  if (!Q->Active()) return;
  DBObject()->FilterData(Q, u"");
  // The redraw is called directly after filtering, without relying on the query being opened
  // again.
  OpenQUpdateSeries(Q);
}

void TkvChart::RefreshDataClick(TObject*) {
  // This goes through SetSQLStr, so refreshing also removes a filter that was set.
  SetSQLStr(FSQLStr);
  if (Q->Active()) OpenQUpdateSeries(Q);
}

// For charts filled by hand instead of from the query. The first value creates a pie; later values
// go to the first series, whatever its kind.
void TkvChart::Add(double aValue, const std::u16string& aCaption, TColor aColor) {
  TChartModel& m = Model();
  if (m.Series.empty()) {
    TChartSeriesData pie;
    pie.Kind = ckPie;
    m.Series.push_back(pie);
    // The tag -1 means the series has no links. It keeps SeriesTags level with Series, and
    // ClickSeries returns silently on it.
    SeriesTags.push_back(-1);
  }
  TChartPoint p;
  // The position is the number of points so far, so successive values get 0, 1, 2 and so on.
  p.X = double(m.Series.front().Points.size());
  p.Y = aValue;
  p.Label = aCaption;
  p.Color = aColor;
  m.Series.front().Points.push_back(p);
  Changed();
}

void TkvChart::Add(double aValue, const std::u16string& aCaption) { Add(aValue, aCaption, Colors.NextNiceColor()); }

// Shows a part of a whole as two slices: with 30 of 100, Remainder gets 70 and Used Part 30.
void TkvChart::PercentUsedPie(double aPartValue, double aWholeValue) {
  Clear();
  TChartSeriesData pie;
  pie.Kind = ckPie;
  pie.Color = 0x0000FF;
  pie.ShowMarks = true;
  pie.MarksLabelAndPercent = true;
  pie.ExplodeBiggest = 10;
  pie.OtherText = u"Other";
  // The vector receives a copy, so later changes must go through Series.front() and not through
  // the local pie. Having it in place also keeps Add from creating a pie of its own.
  Model().Series.push_back(pie);
  SeriesTags.push_back(-1);
  // A part greater than the whole would give a negative remainder. In that case no slices are
  // added and the pie stays empty.
  if (aPartValue <= aWholeValue) {
    Add(aWholeValue - aPartValue, u"Remainder", 0xFF0000);
    Add(aPartValue, u"Used Part", 0x0000FF);
  }
  Model().View3D = true;
  Model().Depth3D = 30;
  Model().Series.front().RotationAngle = 240;
  Changed();
}

void TkvChart::Print() {
  if (!PrintDialog(u"Print Chart")) return;
  QPrinter printer;
  TChartView::Print(printer);
}

// Follows a click from series number to tag, from tag to link store, and from there by point
// number to a record or a resource. aIndex must count points in the same order in which the links
// were stored.
void TkvChart::ClickSeries(int32_t aSeries, int32_t aIndex) {
  if (aSeries < 0 || aSeries >= int32_t(SeriesTags.size())) return;
  const int32_t tag = SeriesTags[size_t(aSeries)];
  // Covers the -1 of hand-filled series as well as an index beyond the list; both end without a
  // message.
  if (tag < 0 || tag >= IDTableLinkList.Count()) return;
  auto* store = static_cast<TkvIDTableNameResStrStore*>(IDTableLinkList.Objects(tag));
  const std::u16string kind = IDTableLinkList.Strings(tag);
  bool handled = false;
  if (kind == u"BusinessObject") {
    if (aIndex < 0 || aIndex >= store->Count()) return;
    const int32_t id = store->GetID(aIndex);
    const std::u16string table = store->GetTableName(aIndex);
    // IDs 0 and 1 open nothing, nor does an empty or unknown table name. The click still counts as
    // handled, so the notice at the end does not appear.
    if (id > 1 && !table.empty()) {
      if (TkvBusinessObject* bo = BusinessObjectByName(table, false)) {
        bo->SetID(id);
        bo->SetParent(nullptr);
        bo->Show();
      }
    }
    handled = true;
  } else if (kind == u"Resource" && aIndex >= 0 && aIndex < store->Count()) {
    const std::u16string resName = store->GetContent(aIndex);
    // For this kind the stored content is the name of a resource, whose SQL supplies the rows of
    // the grid. An empty SQL shows no grid but is still treated as handled.
    const std::u16string sql = ResourceByName(resName)->SQLStr;
    if (!sql.empty()) {
      if (GridForm == nullptr) GridForm = new TkvGridForm(this, u"ChartGridForm");
      const std::u16string table = store->GetTableName(aIndex);
      GridForm->Grid->SetTableName(table);
      // With ID 7, "WHERE CustomerID = %d" reaches the grid as "WHERE CustomerID = 7". SQL without
      // a place is passed on unchanged and then shows the same rows for whichever point was
      // clicked.
      GridForm->Grid->SetSQLStr(HasIDPlace(sql) ? FillLinkID(sql, store->GetID(aIndex)) : sql);
      GridForm->SetCaption(Format(u"Data grid view of \"%s\": %s",
                                  {table, FrameworkFunctions()->AddSpacesToMultiCapWords(resName)}));
      GridForm->Show();
    }
    handled = true;
  }
  // Reached when the link kind is neither of the two above, or when a resource link has no entry
  // for the clicked point.
  if (!handled) ShowTimedMessage(u"No Resource associated with this Chart, nothing to show when you click on a value");
}

// An index out of range answers false instead of failing, so callers need not check the count
// first.
bool TkvChart::SeriesIsPie(int32_t Index) {
  return Index >= 0 && Index < SeriesCount() && Model().Series[size_t(Index)].Kind == ckPie;
}

void TkvChart::ToggleAxisVisible() {
  Model().AxisVisible = !Model().AxisVisible;
  Changed();
}

void TkvChart::ToggleLegend() {
  Model().LegendVisible = !Model().LegendVisible;
  Changed();
}

void TkvChart::ToggleMarks() {
  // What shows flips: marks of the pies are on from their kind.
  bool shown = Model().MarksVisible;
  // One series with marks is enough to count as shown. If one of three shows them, the first call
  // turns all three off and the next turns all three on.
  for (const TChartSeriesData& s : Model().Series) shown = shown || s.ShowMarks;
  MarksVisible = !shown;
  Model().MarksVisible = MarksVisible;
  for (TChartSeriesData& s : Model().Series) s.ShowMarks = MarksVisible;
  Changed();
}

void TkvChart::Toggle3D() {
  Model().View3D = !Model().View3D;
  Changed();
}

// Changes the model only; SaveSettings later carries the title into the definitions. An empty
// title is hidden as well.
void TkvChart::SetTitle(const std::u16string& Value) {
  Model().Title = Value;
  Model().TitleVisible = !Value.empty();
  Changed();
}

void TkvChart::SetFooterText(const std::u16string& Value) {
  Model().Footer = Value;
  Model().FooterVisible = !Value.empty();
  Changed();
}

// Reaches the pies drawn at the moment. The value is not part of the definitions handled here, so
// a rebuild starts again from what BuildChartSeries supplies.
void TkvChart::SetPieOtherLimit(int32_t Value) {
  for (TChartSeriesData& s : Model().Series)
    if (s.Kind == ckPie) s.OtherLimit = Value;
  Changed();
}

void TkvChart::RotatePies(int32_t Degrees) {
  for (TChartSeriesData& s : Model().Series)
    if (s.Kind == ckPie) s.RotationAngle = (s.RotationAngle + Degrees) % 360;
  Changed();
}

// Hands over nothing but the file name, just as SaveToJPEGFile does, so neither method itself
// forces an image format.
void TkvChart::SaveToBitmapFile(const std::u16string& FileName) {
  if (!SaveToImage(FileName)) ShowMessage(u"Unable to write the file \"" + FileName + u"\"");
}

void TkvChart::SaveToJPEGFile(const std::u16string& FileName) {
  if (!SaveToImage(FileName)) ShowMessage(u"Unable to write the file \"" + FileName + u"\"");
}

void TkvChart::MouseDown(TObject*, TMouseButton Button, TShiftState, int32_t X, int32_t) {
  if (Button != mbLeft) return;
  FGrabbing = true;
  // Sets the starting point of the drag, so that the first move is measured from where the button
  // went down.
  PreviousX = X;
  setCursor(Qt::ClosedHandCursor);
}

void TkvChart::MouseUp(TObject*, TMouseButton Button, TShiftState, int32_t X, int32_t Y) {
  // The drag ends on the release of whichever button, before the button is checked; otherwise the
  // pie could go on turning without a button held.
  FGrabbing = false;
  setCursor(Qt::PointingHandCursor);
  if (Button != mbLeft) return;
  const TChartPlan& p = Plan();
  // Clicking the title or the footer runs the matching menu item, so mouse and menu share one
  // path. Empty texts are skipped, and the title is tried before the footer.
  if (!Model().Title.empty() && p.TitleRect.Contains(X, Y))
    ChartMenu->miSetTitle->Click();
  else if (!Model().Footer.empty() && p.FooterRect.Contains(X, Y))
    ChartMenu->miSetFooterText->Click();
}

void TkvChart::MouseMoved(TObject*, TShiftState, int32_t X, int32_t Y) {
  // Dragging works when the first series is a pie, but RotatePies then turns all pies of the
  // chart.
  if (FGrabbing && !Model().Series.empty() && Model().Series.front().Kind == ckPie && X != PreviousX) {
    // One pixel turns by one degree, with opposite signs in the two halves. At a height of 400,
    // moving from X 100 to 110 gives 10 at Y 300 and -10 at Y 100.
    RotatePies(Y > height() / 2 ? X - PreviousX : PreviousX - X);
  }
  // Updated on every move, so each step is measured from the last position and not from the start
  // of the drag.
  PreviousX = X;
}

// ---- TkvChartPanel ----

TkvChartPanel::TkvChartPanel(TControl* aOwner, const std::u16string&)
    : TPanel(aOwner), FIni(std::make_unique<TkvMemIni>()) {
  if (aOwner != nullptr) SetParent(aOwner);
  Toolbar = new TkvToolbar(this);
  // The chart has to exist before the toolbar buttons below, since two of them open menus that
  // belong to it.
  Chart = new TkvChart(this, u"");
  SetAlign(alClient);
  SetColor(clWhite);
  SetBevelOuter(TPanel::bvNone);
  pmData = new TkvPopupMenu(this);
  miEditSQL = pmData->AddItem(u"Edit SQL", [this](TObject* S) { EditSQLClick(S); },
                              u"Click here to edit the SQL Script that controls this chart", 32, true);
  pmData->AddSpacer();
  pmData->AddItem(u"Filter Data", [this](TObject* S) { FilterDataClick(S); },
                  u"Click here to filter the data in the chart to show a more limited set of records", 181, true);
  pmData->AddItem(u"Refresh Data", [this](TObject* S) { Chart->RefreshDataClick(S); },
                  u"Click here to retrieve current data from the database", 48, true);
  pmData->AddItem(u"Show Grid", [this](TObject* S) { ShowGridClick(S); },
                  u"Click here to show the data of this chart in a grid", 36, true);
  pmData->AddSpacer();
  // This item has no click handler; it serves as a line of information whose caption DataMenuPopup
  // fills in.
  miRecordCount = pmData->AddItem(u"", nullptr, u"", 222, true);
  pmData->OnPopup = [this](TObject* S) { DataMenuPopup(S); };
  Toolbar->AddDropButton(u"&Design", 133, Chart->pmDesignChart, u"");
  Toolbar->AddDropButton(u"&Options", 107, Chart->ChartMenu, u"");
  Toolbar->AddDropButton(u"&Data", 48, pmData, u"");
  // Called once by hand so that the items have a proper state before the menu is first opened. It
  // uses the chart and both kept items, so it must stay at the end.
  DataMenuPopup(pmData);
}

TkvChartPanel::~TkvChartPanel() = default;

// As with the chart's own setter, ownership passes to the panel and the former object is deleted.
void TkvChartPanel::SetIni(TkvMemIni* aValue) { FIni.reset(aValue); }

void TkvChartPanel::LoadSettings() {
  Chart->LoadSettings();
  SetTitle(Chart->ChartSeriesList->Title);
}

void TkvChartPanel::SaveSettings() { Chart->SaveSettings(); }

void TkvChartPanel::SetTitle(const std::u16string& Value) {
  FTitle = Value;
  std::u16string shown;
  // FTitle keeps the text as given, while the toolbar shows a cleaned one: the placeholder
  // "TitleLabel" appears as blank, and carriage returns are dropped but line feeds stay.
  if (Value != u"TitleLabel")
    for (char16_t c : Value)
      if (c != u'\r') shown += c;
  Toolbar->SetTitle(shown);
}

void TkvChartPanel::DataMenuPopup(TObject*) {
  // The connection is checked first, so the security level is not asked for without one. The level
  // must exceed 50: 50 leaves the item disabled, 51 enables it.
  miEditSQL->Enabled = DBConnected && DBObject()->GetSecurityLevel() > 50;
  // While the query is closed the caption keeps its last text.
  if (Chart->Q->Active())
    miRecordCount->SetCaption(Format(u"Chart dataset showing: %d records. %s",
                                     {Chart->Q->RecordCount(), std::u16string(Chart->Q->Filtered() && !Chart->Q->Filter().empty()
                                                                                  ? u"Chart shows filtered data."
                                                                                  : u"")}));
}

void TkvChartPanel::FilterDataClick(TObject* Sender) {
  Chart->FilterDataClick(Sender);
  const std::u16string filter = Chart->Q->Filtered() ? Chart->Q->Filter() : u"";
  // The toolbar title now tells the filter in place of the former title, and becomes empty when no
  // filter is set.
  SetTitle(filter.empty() ? u"" : Format(u"Data Filtered: \"%s\"", {filter}));
}

void TkvChartPanel::ShowGridClick(TObject*) {
  if (ChartGridForm == nullptr) ChartGridForm = new TkvGridForm(this, u"ChartGridForm");
  // The grid works on the chart's own query, not on a copy, so both look at the same rows and the
  // same filter.
  ChartGridForm->Grid->SetQ(Chart->Q);
  // The form is reused while the SQL may have changed since, so the columns are made anew from the
  // current fields.
  ChartGridForm->Grid->CreateColumns();
  ChartGridForm->Show();
}

void TkvChartPanel::EditSQLClick(TObject*) {
  // The editor works on a row of Resources, so without a linked ID there is nothing to load or to
  // post.
  if (Chart->SaveID() < 1) {
    ShowMessage(u"No \"ID\" set linking this chart to System-Resources, cannot edit SQL");
    return;
  }
  // The search is case-sensitive: "SELECT" passes, "select" does not.
  if ((u" " + Chart->SQLStr()).find(u"SELECT") == std::u16string::npos) {
    ShowMessage(u"Unable to find SELECT statement assigned to this chart");
    return;
  }
  // Built once and reused. The memo is bound through EditorDS to the field SQLStr of EditorQ, so
  // typing changes the record and the state of EditorQ shows whether there is something to post.
  if (SQLEditor == nullptr) {
    SQLEditor = new TkvDBSyntaxMemoForm(this, stSQL);
    EditorQ = new TkvSensitiveQuery(this);
    EditorDS = new TDataSource(this);
    EditorDS->SetDataSet(EditorQ);
    SQLEditor->SyntaxMemo->SetDataSource(EditorDS);
    SQLEditor->SyntaxMemo->SetDataField(u"SQLStr");
  }
  // The text comes from the table and not from the chart, because the edit needs a live record
  // that can be posted.
  EditorQ->RefreshData(Format(u" SELECT SQLStr FROM Resources WHERE ID = %d ", {Chart->SaveID()}));
  if (!EditorQ->Active()) return;
  SQLEditor->ShowModal();
  ShowTimedMessage(u"Refreshing ...");
  // Read before Post or Cancel below, since cancelling puts the old value back into the field the
  // memo shows.
  const std::u16string sql = SQLEditor->SyntaxMemo->Text();
  // The chart runs the new SQL before the question is asked, so the user decides after seeing the
  // result. Answering No leaves the row as it was, but this chart keeps the new SQL for now.
  Chart->SetSQLStr(sql);
  if ((EditorQ->State() == dsEdit || EditorQ->State() == dsInsert) &&
      MessageDlg(u"Permanently update the chart with this new SQL?", mtConfirmation, mbYes | mbNo) == mrYes)
    EditorQ->Post();
  else if (EditorQ->State() == dsEdit || EditorQ->State() == dsInsert)
    EditorQ->Cancel();
  EditorQ->CloseUnprepare();
}

// ---- TkvChartSeriesDesignForm ----

TkvChartSeriesDesignForm::TkvChartSeriesDesignForm(TComponent* aOwner)
    : TkvDialogForm(aOwner, u"TkvChartSeriesDesignForm") {
  SetCaption(u"Chart Data Series Editor");
  TFont f = Font();
  f.Name = u"Calibri";
  f.Size = 10;
  SetFont(f);
  SetBounds(Left(), Top(), 660, 370);
  CreateControls();
}

void TkvChartSeriesDesignForm::CreateControls() {
  MainToolBar = new TkvToolbar(this);
  MainToolBar->AddButton(u"&Close", 0, [this](TObject* S) { CloseClick(S); }, u"");
  MainToolBar->AddButton(u"Add Series", 4, [this](TObject* S) { AddSeriesClick(S); }, u"");
  tbDeleteSeries = MainToolBar->AddButton(u"Delete Series", 2, [this](TObject* S) { DeleteSeriesClick(S); }, u"");

  auto label = [](TControl* aParent, const std::u16string& aCaption, int32_t X, int32_t Y) {
    auto* l = new TLabel(aParent);
    l->SetParent(aParent);
    l->SetCaption(aCaption);
    l->SetBounds(X, Y, 200, 18);
    return l;
  };
  auto check = [this](TControl* aParent, const std::u16string& aCaption, int32_t X, int32_t Y) {
    auto* c = new TCheckBox(aParent);
    c->SetParent(aParent);
    c->SetCaption(aCaption);
    c->SetBounds(X, Y, 130, 20);
    (void)this;
    return c;
  };
  auto edit = [](TControl* aParent, int32_t X, int32_t Y, int32_t W) {
    auto* e = new TEdit(aParent);
    e->SetParent(aParent);
    e->SetBounds(X, Y, W, 22);
    return e;
  };
  auto combo = [](TControl* aParent, int32_t X, int32_t Y, int32_t W) {
    auto* c = new TComboBox(aParent);
    c->SetParent(aParent);
    c->SetBounds(X, Y, W, 24);
    return c;
  };

  ChartSettingsPanel = new TPanel(this);
  ChartSettingsPanel->SetName(u"ChartSettingsPanel");
  ChartSettingsPanel->SetParent(this);
  // Below the toolbar.
  ChartSettingsPanel->SetBounds(0, 40, 660, 105);
  ChartSettingsPanel->SetAlign(alTop);
  ChartSettingsPanel->SetBevelOuter(TPanel::bvNone);
  lblTitleText = label(ChartSettingsPanel, u"Title Text:", 8, 10);
  edtChartTitle = edit(ChartSettingsPanel, 90, 8, 400);
  lblFooterText = label(ChartSettingsPanel, u"Footer Text:", 8, 40);
  edtChartFooter = edit(ChartSettingsPanel, 90, 38, 400);
  cbShow3D = check(ChartSettingsPanel, u"Show 3D", 90, 72);
  cbShowLegend = check(ChartSettingsPanel, u"Show Legend", 230, 72);
  cbShowAxis = check(ChartSettingsPanel, u"Show Axis", 370, 72);

  SeriesSettingsPanel = new TPanel(this);
  SeriesSettingsPanel->SetName(u"SeriesSettingsPanel");
  SeriesSettingsPanel->SetParent(this);
  SeriesSettingsPanel->SetAlign(alClient);
  SeriesSettingsPanel->SetBevelOuter(TPanel::bvNone);
  lstChartSeries = new TListBox(SeriesSettingsPanel);
  lstChartSeries->SetParent(SeriesSettingsPanel);
  // The list ends at 22 + 198 = 220, level with the radio group at 174 + 46. Together with the 40
  // of the toolbar and the 105 of the upper panel that makes 365, just inside the window height of
  // 370.
  lstChartSeries->SetBounds(4, 22, 200, 198);
  lstChartSeries->SetAnchors(akLeft | akTop | akBottom);
  lblSeriesList = label(SeriesSettingsPanel, u"Chart Series List:", 4, 2);
  // Left edges of the label and the input column. The inputs end at 440 + 200 = 640, as does the
  // radio group at 214 + 426, within the window width of 660.
  const int32_t lx = 214, cx = 440;
  lbSeriesTitle = label(SeriesSettingsPanel, u"Title for Series:", lx, 4);
  edtSeriesTitle = edit(SeriesSettingsPanel, cx, 2, 200);
  lbSeriesType = label(SeriesSettingsPanel, u"Type of Graph:", lx, 29);
  cmbSeriesType = combo(SeriesSettingsPanel, cx, 27, 200);
  cmbSeriesType->SetStyle(csDropDownList);
  // Relies on the type constants running from 0 to cstXY without gaps. A new type added behind
  // cstXY needs this bound and the one in ShowSeries raised.
  for (int32_t i = 0; i <= cstXY; ++i) cmbSeriesType->Items().Add(ChartSeriesTypeCaption(i));
  lbXseries = label(SeriesSettingsPanel, u"Data field used for X Series:", lx, 54);
  cmbXSeries = combo(SeriesSettingsPanel, cx, 52, 200);
  lbYseries = label(SeriesSettingsPanel, u"Data field used for Y Series:", lx, 79);
  cmbYSeries = combo(SeriesSettingsPanel, cx, 77, 200);
  lbArrow = label(SeriesSettingsPanel, u"Data field used for Arrow/XY Label:", lx, 104);
  cmbArrowData = combo(SeriesSettingsPanel, cx, 102, 200);
  // Disabled until EnableByKind finds a type that uses a label field.
  lbArrow->SetEnabled(false);
  cmbArrowData->SetEnabled(false);
  lbColor = label(SeriesSettingsPanel, u"Color:", lx, 129);
  cbColor = new TColorEdit(SeriesSettingsPanel);
  cbColor->SetParent(SeriesSettingsPanel);
  cbColor->SetBounds(cx, 127, 200, 24);
  cbDataPointVisible = check(SeriesSettingsPanel, u"Show Data Point Values", lx, 153);
  cbDataPointVisible->SetWidth(200);
  rgSeriesCalc = new TRadioGroup(SeriesSettingsPanel);
  rgSeriesCalc->SetParent(SeriesSettingsPanel);
  rgSeriesCalc->SetCaption(u"Data-point management Scheme");
  rgSeriesCalc->Items().Add(u"Normal");
  rgSeriesCalc->Items().Add(u"Smoothing / Averaged");
  rgSeriesCalc->SetHint(
      u"Select \"Smoothing / Averaged\" for a 5 step rolling average to be run on all chart data values");
  // The group's bottom edge stays inside the window's 370 pixels.
  rgSeriesCalc->SetBounds(lx, 174, 426, 46);
  rgSeriesCalc->SetColumns(2);
  rgSeriesCalc->SetItemIndex(0);

  // The events of the table of the designer.
  edtChartTitle->OnExit = [this](TObject*) { StoreChartSettings(); };
  edtChartFooter->OnExit = [this](TObject*) { StoreChartSettings(); };
  cbShow3D->OnExit = [this](TObject*) { StoreChartSettings(); };
  cbShowLegend->OnExit = [this](TObject*) { StoreChartSettings(); };
  cbShow3D->OnClick = [this](TObject*) { StoreChartSettings(); };
  cbShowLegend->OnClick = [this](TObject*) { StoreChartSettings(); };
  cbShowAxis->OnClick = [this](TObject*) { StoreChartSettings(); };
  cmbSeriesType->OnChange = [this](TObject*) {
    // Must run before StoreSeries: it may blank the label field and reset the calculation, and
    // StoreSeries then saves those corrected values with the new type.
    EnableByKind();
    StoreSeries();
  };
  cmbXSeries->OnChange = [this](TObject*) {
    StoreSeries();
    edtSeriesTitle->SetText(cmbYSeries->Text());
  };
  cmbYSeries->OnChange = [this](TObject*) {
    StoreSeries();
    edtSeriesTitle->SetText(cmbYSeries->Text());
  };
  cmbArrowData->OnChange = [this](TObject*) { StoreSeries(); };
  cbColor->OnChange = [this](TObject*) { StoreSeries(); };
  rgSeriesCalc->OnClick = [this](TObject*) { StoreSeries(); };
  cbDataPointVisible->OnClick = [this](TObject*) { StoreSeries(); };
  edtSeriesTitle->OnExit = [this](TObject*) { StoreSeries(); };
  // While the user types, the title is kept equal in three places: the definition, the list's own
  // string and the visible line. ChangesMade is not set here but by StoreSeries when the field is
  // left.
  edtSeriesTitle->OnKeyUp = [this](TObject*, uint16_t&, TShiftState) {
    const int32_t i = lstChartSeries->ItemIndex();
    if (i < 0 || FChartSeriesList == nullptr || i >= FChartSeriesList->Count()) return;
    FChartSeriesList->GetChartSeries(i)->Title = edtSeriesTitle->Text();
    FChartSeriesList->Put(i, edtSeriesTitle->Text());
    lstChartSeries->SetStrings(i, edtSeriesTitle->Text());
  };
  lstChartSeries->OnClick = [this](TObject*) { ShowSeries(lstChartSeries->ItemIndex()); };
  lstChartSeries->OnKeyUp = [this](TObject*, uint16_t& Key, TShiftState) {
    // 13, 38 and 40 are the key codes of Enter, Up and Down, so moving through the list by
    // keyboard shows the series as a click does.
    if (Key == 13 || Key == 38 || Key == 40) ShowSeries(lstChartSeries->ItemIndex());
  };
  // Brings the inputs into their blank state. It touches most of the controls made above, so it
  // has to come after them.
  ShowSeries(-1);
}

// Refills the list box in the order of the definitions, so a line number is also the index of its
// series. The refill loses the selection, which is why callers go on to ShowSeries.
void TkvChartSeriesDesignForm::ShowList() {
  lstChartSeries->Clear();
  if (FChartSeriesList != nullptr)
    for (int32_t i = 0; i < FChartSeriesList->Count(); ++i) lstChartSeries->Add(FChartSeriesList->Strings(i));
  tbDeleteSeries->SetEnabled(FChartSeriesList != nullptr && FChartSeriesList->Count() > 0);
}

void TkvChartSeriesDesignForm::SetChartSeriesList(TkvChartSeriesList* Value) {
  // The pointer is borrowed; the chart remains the owner. Edits therefore act on the chart's
  // definitions at once, and there is no copy to go back to. Value must not be null.
  FChartSeriesList = Value;
  ShowList();
  edtChartTitle->SetText(Value->Title);
  edtChartFooter->SetText(Value->FooterText);
  cbShow3D->SetChecked(Value->View3D);
  cbShowLegend->SetChecked(Value->LegendVisible);
  cbShowAxis->SetChecked(Value->AxisVisible);
}

void TkvChartSeriesDesignForm::Execute(TkvChart* aChart) {
  // Filled on each call, because the form is reused and the query may have other fields by then.
  for (TComboBox* c : {cmbXSeries, cmbYSeries, cmbArrowData}) {
    c->Items().Clear();
    for (int32_t i = 0; i < aChart->Q->FieldCount(); ++i) c->Items().Add(aChart->Q->Fields(i)->FieldName());
  }
  SetChartSeriesList(aChart->ChartSeriesList.get());
  ShowSeries(FChartSeriesList->Count() > 0 ? 0 : -1);
  // Reset only after the controls are loaded, as setting them may run handlers that raise the
  // flag.
  ChangesMade = false;
  ShowModal();
}

void TkvChartSeriesDesignForm::ShowSeries(int32_t aIndex) {
  // An index of -1 or beyond the list means no series. The inputs are then blanked and those for
  // colour and calculation disabled.
  if (aIndex < 0 || FChartSeriesList == nullptr || aIndex >= FChartSeriesList->Count()) {
    edtSeriesTitle->SetText(u"");
    cmbXSeries->SetText(u"");
    cmbYSeries->SetText(u"");
    cmbArrowData->SetText(u"");
    cbColor->SetColorValue(0x008000);
    cbColor->SetEnabled(false);
    lbColor->SetEnabled(false);
    cbDataPointVisible->SetChecked(false);
    rgSeriesCalc->SetItemIndex(0);
    rgSeriesCalc->SetEnabled(false);
    cmbSeriesType->SetItemIndex(0);
    return;
  }
  const TkvChartSeries& s = *FChartSeriesList->GetChartSeries(aIndex);
  lstChartSeries->SetItemIndex(aIndex);
  edtSeriesTitle->SetText(s.Title);
  cmbXSeries->SetText(s.XAxisFieldName);
  cmbYSeries->SetText(s.YAxisFieldName);
  cmbArrowData->SetText(s.ArrowAxisFieldName);
  cbColor->SetColorValue(s.Color);
  cbDataPointVisible->SetChecked(s.ShowMarks);
  // The line is found by its caption, so it does not depend on the order of the combo box. A type
  // outside 0 to cstXY shows no selection.
  cmbSeriesType->SetItemIndex(s.SeriesType >= 0 && s.SeriesType <= cstXY
                                  ? cmbSeriesType->Items().IndexOf(ChartSeriesTypeCaption(s.SeriesType))
                                  : -1);
  rgSeriesCalc->SetItemIndex(s.CalcOption == stAVGSeries ? 1 : 0);
  // Has to come after the type is selected, since it reads the text of that combo box.
  EnableByKind();
}

// Decides by type which inputs make sense. XY has a label field, calculation and colour; a bubble
// has label and colour but no calculation; a pie has none of the three.
void TkvChartSeriesDesignForm::EnableByKind() {
  const int32_t kind = ChartSeriesTypeOfCaption(cmbSeriesType->Text());
  const bool label = kind == cstArrow || kind == cstBubble || kind == cstXY;
  const bool pie = kind == cstPie || kind == cstMultiPie;
  const bool calc = !(kind == cstArrow || kind == cstBubble || pie);
  lbArrow->SetEnabled(label);
  cmbArrowData->SetEnabled(label);
  // A disabled input is also reset, so that StoreSeries does not save a label field or an
  // averaging the type cannot use.
  if (!label) cmbArrowData->SetText(u"");
  if (!calc) rgSeriesCalc->SetItemIndex(0);
  rgSeriesCalc->SetEnabled(calc);
  lbColor->SetEnabled(!pie);
  cbColor->SetEnabled(!pie);
}

// Writes the inputs into the selected definition and does nothing without a selection. It does not
// compare old and new values, so each run counts as a change.
void TkvChartSeriesDesignForm::StoreSeries() {
  const int32_t i = lstChartSeries->ItemIndex();
  if (i < 0 || FChartSeriesList == nullptr || i >= FChartSeriesList->Count()) return;
  TkvChartSeries& s = *FChartSeriesList->GetChartSeries(i);
  s.XAxisFieldName = cmbXSeries->Text();
  s.YAxisFieldName = cmbYSeries->Text();
  s.CalcOption = rgSeriesCalc->ItemIndex() == 1 ? stAVGSeries : stSeries;
  const int32_t kind = ChartSeriesTypeOfCaption(cmbSeriesType->Text());
  // A caption that is not recognised leaves the former type in place.
  if (kind >= 0) s.SeriesType = kind;
  s.Title = edtSeriesTitle->Text();
  s.ArrowAxisFieldName = cmbArrowData->Text();
  s.Color = cbColor->ColorValue();
  s.ShowMarks = cbDataPointVisible->Checked();
  ChangesMade = true;
}

void TkvChartSeriesDesignForm::StoreChartSettings() {
  // Events may arrive before a list has been assigned; they are ignored then.
  if (FChartSeriesList == nullptr) return;
  FChartSeriesList->Title = edtChartTitle->Text();
  FChartSeriesList->FooterText = edtChartFooter->Text();
  FChartSeriesList->View3D = cbShow3D->Checked();
  FChartSeriesList->LegendVisible = cbShowLegend->Checked();
  FChartSeriesList->AxisVisible = cbShowAxis->Checked();
  ChangesMade = true;
}

void TkvChartSeriesDesignForm::AddSeriesClick(TObject*) {
  if (FChartSeriesList == nullptr) return;
  TkvChartSeries* s = FChartSeriesList->AddChartSeries();
  // The new series starts as a copy of what the inputs show, except for the title, which stays as
  // AddChartSeries set it.
  s->ArrowAxisFieldName = cmbArrowData->Text();
  s->XAxisFieldName = cmbXSeries->Text();
  s->YAxisFieldName = cmbYSeries->Text();
  s->CalcOption = rgSeriesCalc->ItemIndex() == 1 ? stAVGSeries : stSeries;
  const int32_t kind = ChartSeriesTypeOfCaption(cmbSeriesType->Text());
  if (kind >= 0) s->SeriesType = kind;
  s->Color = cbColor->ColorValue();
  s->ShowMarks = cbDataPointVisible->Checked();
  ChangesMade = true;
  // The list box needs the new line before ShowSeries can select it, hence this order.
  ShowList();
  ShowSeries(FChartSeriesList->Count() - 1);
}

void TkvChartSeriesDesignForm::DeleteSeriesClick(TObject*) {
  const int32_t i = lstChartSeries->ItemIndex();
  if (i < 0 || FChartSeriesList == nullptr || i >= FChartSeriesList->Count()) return;
  FChartSeriesList->Delete(i);
  ChangesMade = true;
  ShowList();
  // Moves to the series before the deleted one: after deleting index 2 it shows 1. Deleting index
  // 0 passes -1, which blanks the inputs even if other series remain.
  ShowSeries(i - 1);
}

void TkvChartSeriesDesignForm::CloseClick(TObject*) {
  // Stores what the inputs hold before closing, so that a title still being typed is not lost.
  // With a series selected this also sets ChangesMade, and the chart redraws after closing.
  StoreSeries();
  SetModalResult(mrOk);
  Close();
}

// ---- The resource's panel ----

TObject* ShowChartResource(TkvResource& aRes, const std::u16string& aSQL, TObject* aParent) {
  // A null aParent, or one that is not a control, gives null here and leads to a window of its
  // own.
  auto* parent = dynamic_cast<TControl*>(aParent);
  // Window and panel are looked up by name among the components of the resource, so a second call
  // reuses them. The names set below must match those searched for.
  TkvForm* window = dynamic_cast<TkvForm*>(OwnedByName(aRes, u"ChartResourceForm"));
  if (parent == nullptr && window == nullptr) {
    window = new TkvForm(&aRes, u"ChartResourceForm");
    window->SetName(u"ChartResourceForm");
    // Centred on two thirds of the screen: at a width of 1200 it starts at 200 and is 800 wide,
    // leaving 200 on the right.
    window->SetBounds(Screen()->Width() / 6, Screen()->Height() / 6, Screen()->Width() * 2 / 3,
                      Screen()->Height() * 2 / 3);
  }
  auto* panel = dynamic_cast<TkvChartPanel*>(OwnedByName(aRes, u"ChartResourcePanel"));
  if (panel == nullptr) {
    panel = new TkvChartPanel(parent != nullptr ? parent : static_cast<TControl*>(window), u"ChartPanel");
    // Owned by the resource, kept and reused.
    if (panel->Owner() != nullptr) panel->Owner()->RemoveComponent(panel);
    aRes.InsertComponent(panel);
    // Named only once the resource owns it, which is where the next call will look for this name.
    panel->SetName(u"ChartResourcePanel");
  }
  TkvChart* chart = panel->Chart;
  // Needed before LoadSettings, which finds the stored settings by this ID.
  chart->SetSaveID(aRes.ID);
  if (!aRes.TargetTable.empty()) chart->TargetTableName = aRes.TargetTable;
  chart->SetName(u"Chart" + ZQBFromUtf8(std::to_string(aRes.ID)));
  // Set before the settings are loaded, so that a title stored there can take its place.
  chart->ChartSeriesList->Title = aRes.ResName;
  // Must precede SetSQLStr: opening the query draws at once from the definitions loaded here.
  panel->LoadSettings();
  chart->SetSQLStr(aSQL);
  if (parent != nullptr) {
    panel->SetParent(parent);
    panel->SetAlign(alClient);
  } else {
    // A reused panel may last have been shown inside another control, so it is brought back into
    // the window when needed.
    if (panel->Parent() != window) panel->SetParent(window);
    panel->SetAlign(alClient);
    window->SetCaption(Format(u"%d, %s", {aRes.ID, aRes.ResName}));
    window->Show();
  }
  // The resource owns the returned panel, so the caller must not delete it.
  return panel;
}
