// The business objects' windows on the GUI (see uBusinessObjectViews.h).
#include "framework/views/uBusinessObjectViews.h"

#include <QPointer>
#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "framework/business/uEntities.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uResources.h"
#include "framework/data/uSystemDB.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/forms/uListForms.h"
#include "framework/layouts/uBOGrids.h"
#include "framework/layouts/uGridForms.h"
#include "framework/views/frmFilterDialog.h"
#include "framework/views/uCharts.h"
#include "framework/views/uCubes.h"
#include "framework/views/uDataviewers.h"
#include "framework/views/uImageDBProcessor.h"
#include "framework/views/uKanbanBoards.h"
#include "framework/views/uReports.h"
#include "framework/views/uScriptDataModule.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbguiapp.h"

namespace {

// The hourglass while a view loads; the previous cursor comes back.
class TBusyCursor {
 public:
  TBusyCursor() : FPrevious(Screen()->Cursor()) { Screen()->SetCursor(crHourGlass); }
  ~TBusyCursor() { Screen()->SetCursor(FPrevious); }

 private:
  TCursor FPrevious;
};

// A window of its own two thirds of the screen both ways.
void SizeOwnWindow(TForm* aForm) {
  aForm->SetBounds(Screen()->Width() / 6, Screen()->Height() / 6, Screen()->Width() * 2 / 3,
                   Screen()->Height() * 2 / 3);
}

// Docked into aParent (filling it, no border), or a window of its own.
void Place(TkvForm* aForm, const TkvResource& aRes, TObject* aParent) {
  if (auto* parent = dynamic_cast<TControl*>(aParent)) {
    aForm->SetBorderStyle(bsNone);
    aForm->SetParent(parent);
    aForm->SetAlign(alClient);
  } else {
    if (aForm->Parent() != nullptr) aForm->SetParent(nullptr);
    aForm->SetAlign(alNone);
    aForm->SetBorderStyle(bsSizeable);
    aForm->SetCaption(Format(u"%d, %s", {aRes.ID, aRes.ResName}));
  }
  aForm->Show();
}

class TGuiResourceViews : public TkvResourceViews {
 public:
  TObject* ShowGrid(TkvResource& aRes, const std::u16string& aSQL, TObject* aParent) override {
    TBusyCursor busy;
    ShowTimedMessage(u"Loading grid ...");
    auto* form = dynamic_cast<TkvListGridForm*>(aRes.GridForm);
    if (form == nullptr) {
      form = new TkvListGridForm(&aRes, u"DataGrid" + FrameworkFunctions()->RemoveSpacesCommasStops(aRes.ResName));
      form->RefreshOnOpen = true;
      SizeOwnWindow(form);
      aRes.GridForm = form;
    }
    form->Grid->SetSaveID(aRes.ID);
    form->SetSQLStr(aSQL);
    form->Grid->LoadSettings();
    if (!aRes.TargetTable.empty()) form->Grid->SetTableName(aRes.TargetTable);
    Place(form, aRes, aParent);
    return form;
  }

  TObject* ShowRapidEntryGrid(TkvResource& aRes, TObject* aParent) override {
    TBusyCursor busy;
    ShowTimedMessage(u"Loading rapid entry grid ...");
    auto* form = dynamic_cast<TkvRapidEntryGridForm*>(aRes.RapidEntryGridForm);
    if (form == nullptr) {
      form = new TkvRapidEntryGridForm(&aRes, aRes.ID);
      SizeOwnWindow(form);
      aRes.RapidEntryGridForm = form;
    }
    Place(form, aRes, aParent);
    return form;
  }

  TObject* ShowChart(TkvResource& aRes, const std::u16string& aSQL, TObject* aParent) override {
    return ShowChartResource(aRes, aSQL, aParent);
  }
  TObject* ShowKanbanBoard(TkvResource& aRes, TObject* aParent) override { return ShowKanbanResource(aRes, aParent); }

  // The surface is the modeller's (installed with it); made on the first
  // run, owned by the resource (found among what it owns, so a surface
  // freed with the panel it was docked in is made again), loaded again on
  // every run.
  static IkvWorkSurfaceForm* OwnedSurface(const TkvResource& aRes) {
    for (int32_t i = 0; i < aRes.ComponentCount(); ++i)
      if (auto* s = dynamic_cast<IkvWorkSurfaceForm*>(aRes.Components(i))) return s;
    return nullptr;
  }
  TObject* ShowWorkSurface(TkvResource& aRes, bool aCalendar, TObject* aParent) override {
    IkvWorkSurfaceForm* surface = OwnedSurface(aRes);
    if (surface == nullptr) {
      surface = MakeWorkSurface(&aRes, aCalendar);
      if (surface == nullptr) return TkvResourceViews::ShowWorkSurface(aRes, aCalendar, aParent);
      surface->AddAllObjects();
      SizeOwnWindow(surface->Form());
      aRes.SelectWorkSurfaceRecord = [res = &aRes](int32_t aID) {
        if (IkvWorkSurfaceForm* open = OwnedSurface(*res)) open->SetSelectedID(aID);
      };
    }
    TBusyCursor busy;
    surface->SetResourceID(aRes.ID);
    auto* form = dynamic_cast<TkvForm*>(surface->Form());
    if (aCalendar) surface->SetSelectedDate(std::floor(LocalNow()));
    if (form != nullptr) Place(form, aRes, aParent);
    if (!aCalendar) surface->LoadDiagramItems();
    return surface->Form();
  }
  TObject* ShowCube(TkvResource& aRes, const std::u16string& aSQL, TObject* aParent) override {
    return ShowCubeResource(aRes, aSQL, aParent);
  }

  TObject* ShowDataviewer(TkvResource& aRes, const std::u16string& aSQL, TObject* aParent) override {
    auto* parent = dynamic_cast<TControl*>(aParent);
    auto* window = dynamic_cast<TkvForm*>(aRes.DataviewerForm);
    if (parent == nullptr && window == nullptr) {
      window = new TkvForm(&aRes, u"DataviewerForm");
      SizeOwnWindow(window);
      aRes.DataviewerForm = window;
    }
    auto* viewer = dynamic_cast<TkvDataviewer*>(aRes.Dataviewer);
    if (viewer == nullptr) {
      viewer = new TkvDataviewer(parent != nullptr ? static_cast<TComponent*>(parent) : window, aRes.ResName,
                                 alClient, ditIcon);
      aRes.Dataviewer = viewer;
    }
    if (!aRes.TargetTable.empty()) viewer->SetTableName(aRes.TargetTable);
    viewer->SQLStr = aSQL;
    if (aRes.ObjectProperties.find(u"<style") != std::u16string::npos &&
        aRes.ObjectProperties.find(u"</style") != std::u16string::npos)
      viewer->SetStyleSheet(aRes.ObjectProperties);
    viewer->Execute(aSQL);
    if (parent != nullptr) {
      viewer->SetParent(parent);
      viewer->SetAlign(alClient);
    } else {
      if (viewer->Parent() != window) viewer->SetParent(window);
      window->SetCaption(Format(u"%d, %s", {aRes.ID, aRes.ResName}));
      window->Show();
    }
    return viewer;
  }

  void RunScript(TkvResource& aRes, const std::u16string& aTargetTable) override {
    RunResourceScript(aRes, aTargetTable);
  }
  void ShowReport(TkvResource& aRes, const std::u16string& aSQL) override { ShowResourceReport(aRes, aSQL); }
  std::u16string ReportToFile(TkvResource& aRes, const std::u16string& aFileName, bool aExcel) override {
    return ResourceReportToFile(aRes, aFileName, aExcel);
  }
  void PreviewReport(const std::u16string& aName, const std::u16string& aLinkTable, int32_t aID) override {
    PreviewReportForRecord(aName, aLinkTable, aID);
  }
};

// The forms layer's searchable list window as a business object's search
// form.
class TSearchForm : public TkvBOSearchForm {
 public:
  explicit TSearchForm(TkvBusinessObject* aBO)
      : FForm(std::make_unique<TkvSearchableListForm>(nullptr, aBO->TableName + u"SearchableListForm")) {
    FForm->SetBOTableName(aBO->TableName);
    FForm->SetCaption(u"SEARCH FORM: " + aBO->TableName);
  }
  void SetCaption(const std::u16string& aCaption) override { FForm->SetCaption(aCaption); }
  void SetSQLStr(const std::u16string& aSQL) override {
    FForm->SetSQLStr(aSQL);
    FRows.reset();
  }
  void SetRows(const std::vector<std::pair<int32_t, std::u16string>>& aRows) override {
    // The rows found, listed without a statement of their own.
    FRows = std::make_unique<TkvIDStore>(u"");
    for (const auto& r : aRows) FRows->AddPair(r.second, r.first);
    TkvSearchableList* list = FForm->SearchableList;
    list->IDStore = FRows.get();
    list->SearchText.clear();
    list->FillItems();
    list->Filled = true;
  }
  void SetSearchText(const std::u16string& aText) override { FForm->SetSearchText(aText); }
  // The records listed (the list's blank head line is none).
  int32_t Count() override {
    TkvSearchableList* list = FForm->SearchableList;
    int32_t n = 0;
    for (int32_t i = 0; i < list->Count(); ++i)
      if (list->IDs(i) >= 0) ++n;
    return n;
  }
  int32_t FirstID() override {
    TkvSearchableList* list = FForm->SearchableList;
    for (int32_t i = 0; i < list->Count(); ++i)
      if (list->IDs(i) >= 0) return list->IDs(i);
    return -1;
  }
  void Show() override { FForm->Show(); }
  void Close() override { FForm->Close(); }
  int32_t PickModal() override {
    // Choosing only: no "Open", no opening by a double click.
    TNotifyEvent dbl = FForm->OnDblClick;
    TNotifyEvent ret = FForm->SearchableList->OnPressReturn;
    FForm->OnDblClick = [this](TObject*) { FForm->SetModalResult(mrOk); };
    FForm->SearchableList->OnPressReturn = [this](TObject*) { FForm->SetModalResult(mrOk); };
    if (FForm->tbOpen != nullptr) FForm->tbOpen->SetVisible(false);
    struct TRestore {
      TSearchForm* Self;
      TNotifyEvent Dbl, Ret;
      ~TRestore() {
        Self->FForm->OnDblClick = Dbl;
        Self->FForm->SearchableList->OnPressReturn = Ret;
        if (Self->FForm->tbOpen != nullptr) Self->FForm->tbOpen->SetVisible(true);
      }
    } restore{this, dbl, ret};
    FForm->ShowModal();
    return FForm->ID();
  }

 private:
  std::unique_ptr<TkvSearchableListForm> FForm;
  std::unique_ptr<TkvIDStore> FRows;
};

// The page control of the application's main window (the first one it
// holds); nullptr without a main window or without a page control.
TkvPageControl* MainPageControl() {
  auto* main = dynamic_cast<QWidget*>(MainApp());
  if (main == nullptr) return nullptr;
  if (auto* pc = main->findChild<TkvPageControl*>(QString(), Qt::FindDirectChildrenOnly)) return pc;
  return main->findChild<TkvPageControl*>();
}

// The business objects' search grid: one view grid per table, made on first
// use. With a main window it is a closeable page of the main window's page
// control captioned with the table name; without one it lives in a window
// of its own.
class TViewGridSearchGrid : public TkvBOSearchGrid {
 public:
  ~TViewGridSearchGrid() override { Release(); }

  bool LoadGrid(TkvBusinessObject* aBO, const std::u16string& aCaption, const std::u16string& aSQLStr,
                const std::u16string& aSettings, int32_t aSaveID) override {
    if (aBO == nullptr) return false;
    TkvBOViewGrid* grid = Grid(aBO);
    grid->LoadGrid(aCaption, aSQLStr, aSettings, aSaveID);
    if (grid->isVisible()) grid->setFocus();
    return grid->Q() != nullptr && grid->Q()->Active();
  }

  bool GridVisible(TkvBusinessObject* aBO) override {
    TkvPageControl* pc = MainPageControl();
    if (aBO == nullptr || pc == nullptr) return false;
    return pc->PageExists(aBO->TableName) ||
           pc->PageExists(FrameworkFunctions()->AddSpacesToMultiCapWords(aBO->TableName));
  }

  TkvBOViewGrid* ExistingGrid(const std::u16string& aTableName) {
    auto it = FGrids.find(kvtext::UpperText(aTableName));
    return it == FGrids.end() ? nullptr : it->second.Grid.data();
  }
  TForm* ExistingWindow(const std::u16string& aTableName) {
    auto it = FGrids.find(kvtext::UpperText(aTableName));
    return it == FGrids.end() ? nullptr : it->second.Window.data();
  }

  // Every grid and its window freed (a disconnect, the end of the views).
  void Release() {
    std::map<std::u16string, TEntry> grids;
    grids.swap(FGrids);
    for (auto& [name, entry] : grids) {
      if (entry.Window != nullptr)
        delete entry.Window.data();
      else if (entry.Sheet != nullptr)
        delete entry.Sheet.data();  // the page goes with its grid
      else if (entry.Grid != nullptr)
        delete entry.Grid.data();
    }
  }

 private:
  struct TEntry {
    QPointer<TkvBOViewGrid> Grid;
    // The window of its own (null while the grid is a main-window page).
    QPointer<TForm> Window;
    // The grid's page of the main window's page control.
    QPointer<TTabSheet> Sheet;
  };

  static TkvBOViewGrid* MakeGrid(TComponent* aOwner, TkvBusinessObject* aBO) {
    auto* grid = new TkvBOViewGrid(aOwner);
    grid->Toolbar->SetTitle(aBO->TableName);
    grid->SetTableName(aBO->TableName);
    return grid;
  }

  TkvBOViewGrid* Grid(TkvBusinessObject* aBO) {
    const std::u16string& table = aBO->TableName;
    TEntry& e = FGrids[kvtext::UpperText(table)];
    TkvPageControl* pc = MainPageControl();
    if (pc != nullptr) {
      // A main window came after the grid's own window: the grid moves to
      // a page.
      if (e.Window != nullptr) {
        delete e.Window.data();
        e = TEntry{};
      }
      auto* main = dynamic_cast<TComponent*>(MainApp());
      if (e.Grid == nullptr) {
        if (e.Sheet != nullptr) delete e.Sheet.data();
        e = TEntry{};
        e.Grid = MakeGrid(main, aBO);
      }
      TkvBOViewGrid* grid = e.Grid.data();
      if (e.Sheet == nullptr) {
        TkvTabSheet* sheet = pc->AddTab(table, grid, aBO->ImageIndex, TColor(aBO->Color), true);
        e.Sheet = sheet;
        pc->SetActivePage(sheet);
        grid->SetColor(TColor(aBO->Color));
        QPointer<TkvPageControl> pages(pc);
        grid->Toolbar->AddClose(
            [pages](TObject* Sender) {
              if (pages != nullptr) pages->ReturnToViewEntities(Sender);
            },
            0, u"&Close");
        grid->SetTableName(table);
      } else if (e.Sheet->PageControl() == pc) {
        // Shown again where the user closed it; a popped-out page stays in
        // its window.
        e.Sheet->SetTabVisible(true);
        pc->SetActivePage(e.Sheet.data());
      }
      return grid;
    }
    if (e.Window == nullptr) {
      // A page left from a main window that went: the grid moves to a
      // window of its own.
      if (e.Sheet != nullptr)
        delete e.Sheet.data();
      else if (e.Grid != nullptr)
        delete e.Grid.data();
      e = TEntry{};
      auto* window = new TForm(nullptr);
      window->SetName(FrameworkFunctions()->RemoveSpacesCommasStops(table) + u"SearchGridForm");
      window->SetCaption(table);
      SizeOwnWindow(window);
      e.Window = window;
      TkvBOViewGrid* grid = MakeGrid(window, aBO);
      grid->SetParent(window);
      grid->SetAlign(alClient);
      grid->SetColor(TColor(aBO->Color));
      QPointer<TForm> own(window);
      grid->Toolbar->AddClose(
          [own](TObject*) {
            if (own != nullptr) own->Close();
          },
          0, u"&Close");
      e.Grid = grid;
    }
    e.Window->Show();
    e.Window->raise();
    return e.Grid.data();
  }

  std::map<std::u16string, TEntry> FGrids;
};

TViewGridSearchGrid& GuiSearchGrid() {
  static TViewGridSearchGrid* grid = new TViewGridSearchGrid;  // lives to the end of the process
  return *grid;
}

TGuiResourceViews& GuiViews() {
  static TGuiResourceViews* views = new TGuiResourceViews;  // lives to the end of the process
  return *views;
}

}  // namespace

void InstallBusinessObjectViews() {
  SetResourceViews(&GuiViews());
  SetResourceRunner([](int32_t aResourceID, const std::u16string& aLinkTable, int32_t aVariableID) {
    TkvResource* res = ResourceByID(aResourceID);
    if (res->ID < 0) {
      ShowMessage(Format(u"No resource of ID %d can be run.", {aResourceID}));
      return;
    }
    if (!aLinkTable.empty()) res->LinkTable = aLinkTable;
    res->SetVariableID(aVariableID);
    res->Execute(nullptr);
  });
  SetSearchFormMaker([](TkvBusinessObject* aBO) { return std::unique_ptr<TkvBOSearchForm>(new TSearchForm(aBO)); });
  SetSearchGrid(&GuiSearchGrid());
  static bool releaseAdded = false;
  if (!releaseAdded) {
    releaseAdded = true;
    AddDisconnectRelease([] { GuiSearchGrid().Release(); });
  }
  InstallResourceCacheLookup();
  InstallScriptServices();
  InstallReports();
  InstallImageStore();
  InstallFilterDialog();
}

void UninstallBusinessObjectViews() {
  if (ResourceViews() == &GuiViews()) SetResourceViews(nullptr);
  SetResourceRunner({});
  SetSearchFormMaker({});
  SetSearchGrid(nullptr);
  GuiSearchGrid().Release();
  SetGridResourceLookup({});
  UninstallScriptServices();
}

TkvBOViewGrid* SearchViewGrid(const std::u16string& aTableName) { return GuiSearchGrid().ExistingGrid(aTableName); }

TForm* SearchViewGridWindow(const std::u16string& aTableName) { return GuiSearchGrid().ExistingWindow(aTableName); }
