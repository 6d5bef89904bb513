// Dashboards (see uDashboards.h).
#include "framework/views/uDashboards.h"

#include <QContextMenuEvent>
#include <QWidget>

#include <cstdlib>
#include <utility>

#include "framework/business/uEntities.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uResources.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/layouts/uGrids.h"
#include "framework/views/uCharts.h"
#include "framework/views/uCubes.h"
#include "framework/views/uDataviewers.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"
#include "platform/grid/zqbgridview.h"
#include "platform/gui/zqbguiapp.h"

namespace {

// The match is exact and case sensitive, so a text with "[bo Clients]" does not count as holding
// "[BO Clients]".
bool TextHolds(const std::u16string& Text, const std::u16string& Part) { return Text.find(Part) != std::u16string::npos; }

// The page control of the application's main window (the first it holds).
TControl* MainAppPageControl() {
  // MainApp() is cast to a Qt widget because the search uses findChild. The direct children are
  // tried first, so a page control nested deeper, inside one of the pages for example, is taken
  // only when the window itself holds none.
  auto* main = dynamic_cast<QWidget*>(MainApp());
  if (main == nullptr) return nullptr;
  if (auto* pc = main->findChild<TkvPageControl*>(QString(), Qt::FindDirectChildrenOnly)) return pc;
  return main->findChild<TkvPageControl*>();
}

// The function is a local static, so it is built on first use and does not depend on the order in
// which globals are initialised. DashboardHost tests it before calling because it stays empty
// until SetDashboardHost runs.
std::function<TControl*()>& HostFunction() {
  static std::function<TControl*()> host;
  return host;
}

std::unique_ptr<TkvDashboardList>& ListHolder() {
  static std::unique_ptr<TkvDashboardList> list;
  return list;
}

// A panel whose Resources row has gone: a message-log entry, the panel skipped.
void LogSkippedResource(const std::u16string& aDashboardName, int32_t aID) {
  // Execute and Refresh both come here and then continue with the next panel, so one missing row
  // costs one panel and not the dashboard.
  const std::u16string text = Format(u"Dashboard %s: the resource %d is gone, skipped", {aDashboardName, aID});
  TraceMessage(text);
  AddToMessageLog(u"Error", text, u"", u"", false, false);
}

// The only instance is a static inside the TkvBaseDashboard constructor: the first message appears
// when the first dashboard is made and the second when the program's statics are destroyed.
struct TUnitTrace {
  TUnitTrace() { TraceMessage(u"uDashboards Initialization"); }
  ~TUnitTrace() { TraceMessage(u"uDashboards Finalization"); }
};

}  // namespace

// ---- TkvBaseDashboard ---------------------------------------------------------------------------

TkvBaseDashboard::TkvBaseDashboard(TControl* aOwner) : TLayoutControl(aOwner), FIni(std::make_unique<TkvMemIni>()) {
  // As a local static this is constructed once, however many dashboards follow.
  static TUnitTrace trace;
  // The look, the root's alignment and the font: one build.
  BeginUpdate();
  SetLookAndFeel(&FLook);
  if (aOwner != nullptr) SetParent(aOwner);
  Root()->SetAlignHorz(ahClient);
  Root()->SetAlignVert(avClient);
  Popup = new TkvPopupMenu(this);
  miCustomize = Popup->AddItem(u"&Customize and arrange fields", [this](TObject* S) { CustomizeClick(S); }, u"",
                               171, true);
  Popup->AddItem(u"Pick Colour", [this](TObject* S) { PickColourClick(S); }, u"", 148, true);
  Popup->AddSpacer();
  miSaveThisLook =
      Popup->AddItem(u"&Save Dashboard Settings", [this](TObject* S) { SaveThisLookClick(S); }, u"", 60, true);
  // Help entries are added only with a connection, with business object hooks installed, when a
  // HelpItems object exists and when the help context is not set up yet. Otherwise the popup ends
  // with the save command.
  TkvBusinessObjectHooks* hooks = BusinessObjectHooks();
  if (DBConnected && hooks != nullptr && hooks->Exists(u"HelpItems") && !GetHelpContext()->SetUpDone) {
    FHelpMenu = std::make_unique<TkvHelpMenu>();
    GetHelpContext()->AddHelp(this, FHelpMenu.get());
    for (const auto& entry : FHelpMenu->Items) {
      if (entry->Separator) {
        Popup->AddSpacer();
        continue;
      }
      // The popup item keeps a plain pointer to the entry. That holds because FHelpMenu, a member,
      // owns the entries for as long as the dashboard lives; replacing FHelpMenu later would leave
      // these handlers pointing to freed entries.
      TkvMenuItem* source = entry.get();
      Popup->AddItem(entry->Caption, [source](TObject*) {
        // OnClick is looked up at the time of the click, so a handler assigned after the popup was
        // built still runs, and an entry without one does nothing.
        if (source->OnClick) source->OnClick();
      }, u"", entry->ImageIndex, entry->Enabled);
    }
    Popup->AddSpacer();
  }
  if (SystemSettings()->GUIFontSize > 0) {
    // A copy of the font is changed and set again, so only the size differs. A GUIFontSize of 0
    // keeps the font as it is.
    TFont f = Font();
    f.Size = SystemSettings()->GUIFontSize;
    SetFont(f);
  }
  SetAlign(alClient);
  OnClick = [this](TObject* Sender) { LayoutClick(Sender); };
  EndUpdate();
}

TkvBaseDashboard::~TkvBaseDashboard() = default;

// The dashboard takes ownership of aValue. Null gives a new empty object, so FIni is never null
// and loading and saving can use it without a test.
void TkvBaseDashboard::SetIni(TkvMemIni* aValue) { FIni.reset(aValue != nullptr ? aValue : new TkvMemIni()); }

TkvHelpContext* TkvBaseDashboard::GetHelpContext() {
  // Made on first request, which can already be the constructor's test of SetUpDone.
  if (FHelpContext == nullptr) FHelpContext = new TkvHelpContext(this);
  return FHelpContext;
}

void TkvBaseDashboard::AddControl(TControl* aControl) {
  // The item and its splitter: one build (none inside a caller's update).
  BeginUpdate();
  // Both layout names derive from the control's name, so it must be set before this call: a panel
  // named Chart12 gives ItemChart12 and SplitterChart12.
  TLayoutItem* item = Root()->CreateItem(u"Item" + aControl->Name(), aControl);
  item->SetShowCaption(false);
  item->SetAlignHorz(ahClient);
  item->SetAlignVert(avClient);
  item->SetVisible(true);
  AddSplitter(true, u"Splitter" + aControl->Name());
  EndUpdate();
}

TLayoutSplitterItem* TkvBaseDashboard::AddSplitter(bool aHorizontal, const std::u16string& aName) {
  BeginUpdate();
  TLayoutSplitterItem* s = Root()->CreateSplitter(aName.empty() ? UniqueItemName(likSplitter) : aName);
  s->SetAlignHorz(aHorizontal ? ahClient : ahLeft);
  s->SetAlignVert(aHorizontal ? avTop : avClient);
  EndUpdate();
  return s;
}

void TkvBaseDashboard::SetGroupColor(TColor Value) {
  // The colour is written straight into the look that the layout control points to, so the control
  // has to be told of the change to show it.
  FLook.GroupColor = Value;
  LookAndFeelChanged();
}

void TkvBaseDashboard::LayoutClick(TObject*) {
  // Aligned to its parent, the dashboard gets its width straight back: the
  // click only lays it out again.
  const int32_t w = Width();
  // The width is read once, before the first SetBounds, because that call may change it. With a
  // width of 800 the dashboard goes to 780 and, when client aligned, back to 800.
  SetBounds(Left(), Top(), w - 20, Height());
  if (Align() == alClient) SetBounds(Left(), Top(), w, Height());
}

void TkvBaseDashboard::CustomizeClick(TObject*) {
  SetCustomizing(true);
  // Customizing makes saving available again after SaveThisLookClick has disabled it.
  miSaveThisLook->Enabled = true;
}

void TkvBaseDashboard::PickColourClick(TObject*) {
  const TColor colour = GetGlobalDialogs()->GetColour(Color());
  SetColor(colour);
  SetGroupColor(colour);
}

void TkvBaseDashboard::SaveThisLookClick(TObject*) {
  SaveSettings();
  miSaveThisLook->Enabled = false;
  ShowTimedMessage(u"Done");
}

void TkvBaseDashboard::contextMenuEvent(QContextMenuEvent* E) {
  // The popup needs screen coordinates, hence globalPos. Accepting the event afterwards keeps Qt
  // from passing it on to the parent widget, which could open a menu of its own.
  DispatchEvent(this, [&] { Popup->Popup(E->globalPos().x(), E->globalPos().y()); });
  E->accept();
}

void TkvBaseDashboard::LoadSettings() {
  BeginUpdate();
  // The destructor closes the update on each way out: the early return without a connection, the
  // normal end and an exception from one of the loads.
  struct TEnd {
    TLayoutControl* C;
    ~TEnd() { C->EndUpdate(); }
  } end{this};
  if (Name().empty())
    TraceMessageFmt(u"*** ERR: Dashboard created with no \"Name\", will not SAVE SETTINGS correctly \"%s\"",
                    {ClassName()});
  if (!DBConnected) return;
  FIni->LoadFromConfigSettings(Name(), kSettingsElement, false);
  const std::u16string text = FIni->AsString();
  // With nothing stored the arrangement stays as the panels were added.
  if (!text.empty()) RestoreArrangement(text);
  // The present group colour is the default, so a settings text without the key leaves it
  // unchanged.
  SetGroupColor(TColor(FIni->ReadInteger(Name(), kColorKey, int32_t(FLook.GroupColor))));
  ControlsLoadSettings();
}

void TkvBaseDashboard::SaveSettings() {
  if (!DBConnected) return;
  ControlsSaveSettings();
  // The arrangement goes in before the colour, so that the colour key is added to the new text and
  // both are stored together by the last call.
  FIni->SetAsString(ArrangementText());
  FIni->WriteInteger(Name(), kColorKey, int32_t(FLook.GroupColor));
  FIni->SaveToConfigSettings(Name(), kSettingsElement, false);
}

void TkvBaseDashboard::ControlsLoadSettings() {
  if (Root() == nullptr || Root()->Count() >= 1000) return;
  for (TLayoutItemBase* item : AbsoluteItems()) {
    // The kind is tested first because the static_cast below is valid only for an item that holds
    // a control, not for groups or splitters. The dynamic_cast then gives null for an empty item
    // or a control without settings, and both are passed over.
    if (item->Kind() != likItem) continue;
    if (auto* s = dynamic_cast<ISaveable*>(static_cast<TLayoutItem*>(item)->Control())) s->LoadSettings();
  }
}

void TkvBaseDashboard::ControlsSaveSettings() {
  if (Root() == nullptr || Root()->Count() >= 1000) return;
  for (TLayoutItemBase* item : AbsoluteItems()) {
    if (item->Kind() != likItem) continue;
    auto* s = dynamic_cast<ISaveable*>(static_cast<TLayoutItem*>(item)->Control());
    if (s == nullptr) continue;
    if (s->GetIni() != nullptr) s->GetIni()->SetAsString(FIni->AsString());
    s->SaveSettings();
  }
}

// ---- TkvDashboard -------------------------------------------------------------------------------

TkvDashboard::TkvDashboard(TControl* aOwner) : TkvBaseDashboard(aOwner), CreationParent(aOwner) {
  // Made in the constructor because Filled uses it for each text it fills. It serves only to
  // replace text there; the panels run queries of their own.
  LocalQ = new TkvQuery(this);
}

TkvDashboard::~TkvDashboard() = default;

void TkvDashboard::SetLinkTable(const std::u16string& Value) {
  // Every row of a dashboard names its table again: its icon is read once.
  if (FIconRead && Value == FLinkTable) return;
  FLinkTable = Value;
  // Reset first, so that the icon of the previous table does not remain when the new one has no
  // row or a null Icon.
  ImageIndex = 0;
  FIconRead = false;
  if (!DBConnected) return;
  FIconRead = true;
  TkvQuery* q = DBExecQ();
  q->RefreshData(u" SELECT Icon FROM BusinessObjects WHERE Name = '" + QuoteLiteral(Value) + u"' ");
  if (q->Active() && !q->Eof() && q->FieldCount() > 0 && !q->Fields(0)->IsNull())
    ImageIndex = q->Fields(0)->AsInteger();
  q->CloseUnprepare();
}

std::u16string TkvDashboard::Filled(const std::u16string& aSQL) {
  // IDs start at 1. With 0 the text goes out untouched, a "%d" in it included.
  if (VariableID < 1) return aSQL;
  try {
    return LocalQ->ReplaceBOText(aSQL, VariableID, FLinkTable);
  } catch (const Exception& e) {
    // A text the ID cannot format runs as it is; its error comes from the query.
    TraceMessageFmt(u"Dashboard %s: %s", {DashboardName, e.Message()});
    return aSQL;
  }
}

TkvChartPanel* TkvDashboard::AddChart(int32_t aID, const std::u16string& aSQLStr, const std::u16string&,
                                      bool aUseSaveID) {
  auto* panel = new TkvChartPanel(this, u"");
  panel->SetName(Format(u"Chart%d", {aID}));
  panel->SetAlign(alNone);
  // The save ID and the settings come before the SQL text, so the chart already has them when its
  // query is set.
  if (aUseSaveID) {
    panel->Chart->SetSaveID(aID);
    panel->LoadSettings();
  }
  panel->Chart->SetSQLStr(Filled(aSQLStr));
  AddControl(panel);
  // The unfilled text is kept because Refresh fills it again: "WHERE ID = %d" added for record 7
  // can then run for record 9, which the filled text could not.
  QList.push_back({panel->Chart->Q, aSQLStr});
  return panel;
}

TkvDataGrid* TkvDashboard::AddGrid(int32_t aSaveID, const std::u16string& aSQLStr, const std::u16string& aTitle) {
  auto* grid = new TkvDataGrid(this);
  grid->SetName(Format(u"Grid%d", {aSaveID}));
  grid->SetSQLStr(Filled(aSQLStr));
  grid->GridView()->SetGroupBoxVisible(false);
  if (aSaveID > 0) grid->SetSaveID(aSaveID);
  grid->SetHint(aTitle);
  // The toolbar shows at most the first 34 characters; the hint above keeps the whole title. A
  // shorter or empty title passes through substr unchanged.
  grid->Toolbar->SetTitle(aTitle.substr(0, 34));
  grid->SetAlign(alNone);
  AddControl(grid);
  QList.push_back({grid->Q(), aSQLStr});
  return grid;
}

TkvCubePanel* TkvDashboard::AddCube(int32_t aSaveID, const std::u16string& aSQLStr,
                                    const std::u16string& aDescription) {
  auto* cube = new TkvCubePanel(this, Format(u"Cube%d", {aSaveID}));
  // The save ID has to precede the SQL text: setting the text opens the query, which puts the
  // saved arrangement back, and the ID decides where that arrangement is read from.
  if (aSaveID > 0) cube->SetSaveID(aSaveID);
  cube->SetSQLStr(Filled(aSQLStr));
  cube->SetAlign(alNone);
  cube->SetHint(aDescription);
  AddControl(cube);
  QList.push_back({cube->Q(), aSQLStr});
  return cube;
}

TkvDataviewer* TkvDashboard::AddDataviewer(int32_t aSaveID, const std::u16string& aSQLStr) {
  auto* viewer = new TkvDataviewer(this, FLinkTable + u"Dataviewer", alClient, ditIcon);
  viewer->SetAlign(alNone);
  viewer->SetTableName(FLinkTable);
  viewer->SQLStr = aSQLStr;
  viewer->SaveID = aSaveID;
  // The record's ID is the viewer's too: its links open things for it.
  viewer->ExecuteForRecord(Filled(aSQLStr), VariableID);
  AddControl(viewer);
  // Viewers go into DVList and not QList, because Refresh runs them through ExecuteForRecord with
  // the SQL text read again from their Resources row.
  DVList.push_back(viewer);
  return viewer;
}

TPanel* TkvDashboard::AddResourceView(TkvResource& aRes, const std::u16string& aPanelName) {
  auto* panel = new TPanel(this);
  panel->SetName(aPanelName);
  panel->SetBevelOuter(TPanel::bvNone);
  panel->SetBounds(0, 0, 400, 300);
  AddControl(panel);
  // The resource gets the record's ID before it runs, so that its view is made for that record.
  // Refresh repeats the same two steps.
  aRes.SetVariableID(VariableID);
  aRes.Execute(panel);
  // The resource's ID is kept and not its address, so Refresh looks the row up again and notices
  // when it has gone.
  RVList.push_back({aRes.ID, panel});
  return panel;
}

void TkvDashboard::Execute() {
  if (DBConnected) {
    if (DBObject()->TableExists(u"EditHistory", false))
      DBObject()->LogEditHistory(FLinkTable, DashboardName, -1, VariableID);
    DBObject()->LogActivity(aatAnalysis, DashboardName, FLinkTable, VariableID, 1);
  }
  // Any listed panel means the dashboard is built. A dashboard that found no matching rows has
  // three empty lists, so its next Execute goes through the build again and picks up rows added
  // since.
  if (!QList.empty() || !DVList.empty() || !RVList.empty()) {
    Refresh();
    ShowDashboard();
    return;
  }
  // The component name is the section under which LoadSettings and SaveSettings keep the
  // arrangement, so it must be set before the LoadSettings call at the end.
  SetName(FrameworkFunctions()->RemoveSpacesCommasStops(DashboardName));
  // The panels and the stored arrangement: one build of the layout.
  BeginUpdate();
  struct TEnd {
    TLayoutControl* C;
    ~TEnd() { C->EndUpdate(); }
  } end{this};
  if (DBConnected) {
    // The matching rows first: adding a panel runs queries and may show messages.
    std::vector<int32_t> ids;
    TkvResourcesQ* rq = ResourcesQuery();
    if (rq->Active())
      for (rq->First(); !rq->Eof(); rq->Next()) {
        TkvResource* r = rq->ResAtCurrentRow();
        if (r != nullptr && r->ResName == DashboardName) ids.push_back(r->ID);
      }
    for (int32_t id : ids) {
      TkvResource* r = ResourceByID(id);
      // The ID is compared as well as the pointer, so a row other than the one asked for is
      // treated as gone.
      if (r == nullptr || r->ID != id) {
        LogSkippedResource(DashboardName, id);
        continue;
      }
      // This precedes the Add calls because Filled replaces the "[BO ...]" parts by this table and
      // a viewer takes its name and table from it. The last row's table is the one that stays.
      SetLinkTable(r->LinkTable);
      const std::u16string& kind = r->Component;
      if (kind == u"Chart")
        AddChart(r->ID, r->SQLStr, r->Description, true);
      else if (kind == u"Grid")
        AddGrid(r->ID, r->SQLStr, r->Description);
      else if (kind == u"Cube")
        AddCube(r->ID, r->SQLStr, r->Description);
      else if (kind == u"Kanban Board")
        AddResourceView(*r, Format(u"KanbanLayout%d", {r->ID}));
      else if (kind == u"Dataviewer")
        AddDataviewer(r->ID, r->SQLStr);
    }
  }
  ShowDashboard();
  // Last, because the stored arrangement and the held views' settings can only reach panels that
  // exist. The update is still open here and closes when the function returns.
  LoadSettings();
}

void TkvDashboard::Refresh() {
  for (const TPanelQuery& p : QList) {
    const std::u16string& s = p.StoredSQLStr;
    const bool withID = VariableID >= 1 && TextHolds(s, u"%d");
    // Only the dashboard's own table counts: with LinkTable Clients, a text holding "[BO Orders]"
    // and no "%d" runs as stored.
    const bool withBO = !FLinkTable.empty() && TextHolds(s, u"[BO " + FLinkTable + u"]");
    try {
      if (withID || withBO) {
        // Without a link table withBO is false, so the else branch is reached only for a text with
        // "%d" and a VariableID of 1 or more.
        if (!FLinkTable.empty())
          p.Q->RefreshDataRemovingBO(s, FLinkTable, VariableID);
        else
          p.Q->RefreshData(s, {VariableID});
      } else {
        p.Q->RefreshData(s);
      }
    } catch (const Exception& e) {
      // A text the ID cannot format: the panel keeps what it shows.
      TraceMessageFmt(u"Dashboard %s: %s", {DashboardName, e.Message()});
    }
  }
  for (TkvDataviewer* v : DVList) {
    // A viewer without a save ID has no Resources row to read its text from, so it keeps what it
    // shows.
    if (v->SaveID < 1) continue;
    TkvResource* r = ResourceByID(v->SaveID);
    if (r == nullptr || r->ID != v->SaveID) {
      LogSkippedResource(DashboardName, v->SaveID);
      continue;
    }
    v->ExecuteForRecord(Filled(r->SQLStr), VariableID);
  }
  for (const TResourceView& rv : RVList) {
    TkvResource* r = ResourceByID(rv.ResourceID);
    if (r == nullptr || r->ID != rv.ResourceID) {
      LogSkippedResource(DashboardName, rv.ResourceID);
      continue;
    }
    r->SetVariableID(VariableID);
    r->Execute(rv.Panel);
  }
}

void TkvDashboard::ShowDashboard() {
  // The order matters: a page control or a form is a control too, so the general case below must
  // come after both.
  if (auto* pc = dynamic_cast<TkvPageControl*>(CreationParent)) {
    // The page is found by its caption, DashboardName. A tab is added only when none has it, so
    // repeated calls lead to one page.
    if (!pc->SendFocusToPage(DashboardName)) {
      pc->AddTab(DashboardName, this, ImageIndex, clNone, true);
      pc->SendFocusToPage(DashboardName);
    }
    return;
  }
  if (auto* form = dynamic_cast<TForm*>(CreationParent)) {
    if (Parent() != form) SetParent(form);
    SetAlign(alClient);
    form->SetCaption(DashboardName);
    form->Show();
    return;
  }
  if (CreationParent != nullptr) {
    if (Parent() != CreationParent) SetParent(CreationParent);
    SetAlign(alClient);
    show();
    return;
  }
  // No place given: a window of its own, two thirds of the screen, freed
  // (with the dashboard) when closed.
  auto* form = new TkvForm(nullptr, u"DashboardForm");
  // On a 1920 by 1080 screen this gives left 320, top 180, width 1280 and height 720, which is
  // centred.
  form->SetBounds(Screen()->Width() / 6, Screen()->Height() / 6, Screen()->Width() * 2 / 3,
                  Screen()->Height() * 2 / 3);
  form->OnClose = [](TObject*, TCloseAction& Action) { Action = caFree; };
  // Remembering the window gives later calls a place, so they do not open a second one.
  CreationParent = form;
  SetParent(form);
  SetAlign(alClient);
  form->SetCaption(DashboardName);
  form->Show();
}

// ---- The dashboard list -------------------------------------------------------------------------

TkvDashboard* TkvDashboardList::AddDashboard(const std::u16string& aDashboardName) {
  ShowTimedMessage(u"Fetching system-dashboard data, please wait");
  TraceMessageFmt(u"Adding dashboard: %s to the DashboardsList", {aDashboardName});
  auto* d = new TkvDashboard(DashboardHost());
  d->DashboardName = aDashboardName;
  // The upper-case key makes "Sales" and "SALES" one entry. Called directly for a name already
  // listed, this replaces the entry but does not free the earlier dashboard.
  FList[kvtext::UpperText(aDashboardName)] = d;
  return d;
}

TkvDashboard* TkvDashboardList::DashboardByName(const std::u16string& aDashboardName) {
  auto it = FList.find(kvtext::UpperText(aDashboardName));
  // The entry of a freed dashboard stays in the map, but its QPointer has turned null by itself,
  // so it counts as absent and AddDashboard fills it anew.
  if (it != FList.end() && !it->second.isNull()) return it->second.data();
  return AddDashboard(aDashboardName);
}

bool TkvDashboardList::IsDashboardPresent(const std::u16string& aDashboardName) const {
  auto it = FList.find(kvtext::UpperText(aDashboardName));
  return it != FList.end() && !it->second.isNull();
}

TkvDashboardList* DashboardList() {
  if (!ListHolder()) ListHolder() = std::make_unique<TkvDashboardList>();
  return ListHolder().get();
}

void ReleaseDashboardList() { ListHolder().reset(); }

void SetDashboardHost(std::function<TControl*()> Host) { HostFunction() = std::move(Host); }

TControl* DashboardHost() {
  // The main window is asked on each call, so its page control takes over from the host function
  // as soon as it exists.
  if (TControl* c = MainAppPageControl()) return c;
  return HostFunction() ? HostFunction()() : nullptr;
}

bool DashboardExists(const std::u16string& aName) {
  if (DashboardList()->IsDashboardPresent(aName)) return true;
  if (!DBConnected || aName.empty()) return false;
  try {
    TkvResourcesQ* rq = ResourcesQuery();
    if (!rq->Active()) return false;
    for (rq->First(); !rq->Eof(); rq->Next()) {
      TkvResource* r = rq->ResAtCurrentRow();
      // This comparison heeds letter case, as does the one in Execute that picks the rows, while
      // the lookup in the list above ignores it.
      if (r != nullptr && r->ResName == aName) return true;
    }
  } catch (const Exception& e) {
    // A database without the framework's Resources table has no dashboards.
    TraceMessage(u"DashboardExists: " + e.Message());
  }
  return false;
}

TkvDashboard* RunDashboard(const std::u16string& aName, const std::u16string& aLinkTable, int32_t aVariableID,
                           TControl* aParent) {
  TkvDashboard* d = DashboardList()->DashboardByName(aName);
  // An empty name keeps the table the dashboard already has, which matters when a listed dashboard
  // is opened again.
  if (!aLinkTable.empty()) d->SetLinkTable(aLinkTable);
  TControl* parent = aParent != nullptr ? aParent : DashboardHost();
  if (parent != nullptr) d->CreationParent = parent;
  // The ID and the parent are set before Execute, which fills the panels' texts with the one and
  // shows the dashboard in the other.
  d->VariableID = aVariableID;
  d->Execute();
  return d;
}

namespace {
// Three states: -1 leaves the decision to the debugger and the environment, 0 is off and 1 is on.
int gDeveloperMode = -1;  // -1: not set
}  // namespace

bool DeveloperMode() {
  // A value from SetDeveloperMode outranks the rest, so false switches the mode off even under a
  // debugger. In the environment only the exact text "1" counts; "true" or "01" does not.
  if (gDeveloperMode >= 0) return gDeveloperMode == 1;
  if (RunningUnderDebugger()) return true;
  const char* env = std::getenv("ZQB_DEVELOPER_MODE");
  return env != nullptr && std::string(env) == "1";
}

void SetDeveloperMode(bool Value) { gDeveloperMode = Value ? 1 : 0; }

void InstallDashboards() {
  SetDashboardRunner([](const std::u16string& aName, const std::u16string& aLinkTable, int32_t aVariableID) {
    // No parent is passed, so the dashboard goes to DashboardHost(), and the returned pointer is
    // dropped because the list keeps track of it.
    RunDashboard(aName, aLinkTable, aVariableID);
  });
}
