// Dashboards: window-filling panels of several content views side by side
// that remember how the user arranged them.
//
// TkvBaseDashboard is the arranging surface, a layout control whose items
// each hold one view ("Item" + the view's name, each followed by a
// splitter). Its arrangement and group colour are one settings text, kept
// in the shared settings table under section = the dashboard's component
// name, element "DashboardSettings" (for all users): the layout control's
// own arrangement sections plus the key "DashboardColor" in the component
// name's section. Loading and saving also pass to every held view that
// keeps settings (ISaveable), while the root holds fewer than 1000 items.
//
// TkvDashboard is the dashboard the data defines: every Resources row whose
// name equals DashboardName becomes one panel by its kind (Chart, Grid,
// Cube, Dataviewer; Kanban Board through the resources' runner), in the
// resources query's order. Bound to a record (LinkTable, VariableID 1 or
// more) its texts get that record's ID: "%d" formatted, every
// "[BO <table>]" replaced, when added and again on Refresh (the unfilled
// text is kept per panel). The first Execute builds the panels and loads
// the stored arrangement, a later one refreshes them and brings the
// dashboard to the front.
//
// DashboardList() keeps the open dashboards by name (letter case ignored);
// a dashboard freed with its page is made again on the next request.
// InstallDashboards makes the list the business objects' dashboard runner.
//
// Threading: main thread only.
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/data/uSystemDB.h"
#include "framework/forms/uForms.h"
#include "platform/layout/zqblayout.h"

class TControl;
class TkvChartPanel;
class TkvCubePanel;
class TkvDataGrid;
class TkvDataviewer;
class TkvHelpMenu;
class TkvPopupMenu;
class TkvQuery;
class TkvResource;
class TMenuItem;
class TPanel;

// A saveable control that also passes loading and saving to the controls
// it holds.
class ISaveableParent : public ISaveable {
 public:
  virtual void ControlsLoadSettings() = 0;
  virtual void ControlsSaveSettings() = 0;

 protected:
  ~ISaveableParent() = default;
};

// The look and feel a dashboard owns, a base before the layout control so
// that it outlives the items pointing to it.
struct TkvDashboardLook {
  TLayoutLookAndFeel FLook;
};

class TkvBaseDashboard : private TkvDashboardLook,
                         public TLayoutControl,
                         public ISaveableParent,
                         public IkvHelpContext {
  ZQB_CLASS(TkvBaseDashboard, TLayoutControl)
 public:
  // On aOwner (its parent too, when given), aligned to its client area.
  explicit TkvBaseDashboard(TControl* aOwner);
  ~TkvBaseDashboard() override;

  // aControl in a new item of the root group ("Item" + its name, no
  // caption, client aligned both ways), then a horizontal splitter.
  virtual void AddControl(TControl* aControl);
  // A splitter under the root group: horizontal, client wide at the top;
  // else left aligned, client high. Named aName (empty: a new name).
  TLayoutSplitterItem* AddSplitter(bool aHorizontal, const std::u16string& aName = u"");

  // ISaveable / ISaveableParent (see the top of this header).
  void SetIni(TkvMemIni* aValue) override;
  TkvMemIni* GetIni() override { return FIni.get(); }
  void LoadSettings() override;
  void SaveSettings() override;
  void ControlsLoadSettings() override;
  void ControlsSaveSettings() override;
  TkvHelpContext* GetHelpContext() override;

  // A click only makes the dashboard lay itself out again.
  void LayoutClick(TObject* Sender);
  // The look and feel's group colour.
  TColor GroupColor() const { return FLook.GroupColor; }
  void SetGroupColor(TColor Value);

  // The popup's commands.
  void CustomizeClick(TObject* Sender);
  void PickColourClick(TObject* Sender);
  void SaveThisLookClick(TObject* Sender);

  TkvPopupMenu* Popup = nullptr;
  TMenuItem* miCustomize = nullptr;
  TMenuItem* miSaveThisLook = nullptr;

  // The section of the settings text and of the settings table.
  static constexpr const char16_t* kSettingsElement = u"DashboardSettings";
  static constexpr const char16_t* kColorKey = u"DashboardColor";

 protected:
  void contextMenuEvent(QContextMenuEvent* E) override;

 private:
  std::unique_ptr<TkvMemIni> FIni;
  TkvHelpContext* FHelpContext = nullptr;
  std::unique_ptr<TkvHelpMenu> FHelpMenu;
};

class TkvDashboard : public TkvBaseDashboard {
  ZQB_CLASS(TkvDashboard, TkvBaseDashboard)
 public:
  explicit TkvDashboard(TControl* aOwner);
  ~TkvDashboard() override;

  // Shows the dashboard, building its panels on the first call.
  void Execute();
  // Every panel's data again, for the current VariableID.
  void Refresh();
  // Where the dashboard is shown: a closeable page of a page control
  // captioned DashboardName, the caption of a window, or (no parent) a
  // window of its own.
  void ShowDashboard();

  TkvChartPanel* AddChart(int32_t aID, const std::u16string& aSQLStr, const std::u16string& aTitle,
                          bool aUseSaveID);
  TkvDataGrid* AddGrid(int32_t aSaveID, const std::u16string& aSQLStr, const std::u16string& aTitle);
  TkvCubePanel* AddCube(int32_t aSaveID, const std::u16string& aSQLStr, const std::u16string& aDescription);
  TkvDataviewer* AddDataviewer(int32_t aSaveID, const std::u16string& aSQLStr);
  // A kanban board resource: its view runs through the resources'
  // runner into a panel of the dashboard ("KanbanLayout" + ID).
  TPanel* AddResourceView(TkvResource& aRes, const std::u16string& aPanelName);

  const std::u16string& LinkTable() const { return FLinkTable; }
  // Stores the name and takes ImageIndex from its BusinessObjects row's
  // Icon (0 without a row or a value), read once per name.
  void SetLinkTable(const std::u16string& Value);

  // A panel query with the text it was given before filling.
  struct TPanelQuery {
    TkvQuery* Q = nullptr;
    std::u16string StoredSQLStr;
  };
  // A view run through the resources' runner, run again on Refresh.
  struct TResourceView {
    int32_t ResourceID = 0;
    TPanel* Panel = nullptr;
  };

  std::vector<TPanelQuery> QList;
  std::vector<TkvDataviewer*> DVList;
  std::vector<TResourceView> RVList;
  // For derived dashboards; this class does not run it.
  TkvQuery* LocalQ = nullptr;
  TControl* CreationParent = nullptr;
  std::u16string DashboardName;
  int32_t ImageIndex = -1;
  int32_t VariableID = 0;

 private:
  // aSQL with the record's ID (unchanged without one).
  std::u16string Filled(const std::u16string& aSQL);
  std::u16string FLinkTable;
  bool FIconRead = false;  // ImageIndex read for FLinkTable
};

class TkvDashboardList {
 public:
  TkvDashboardList() = default;
  TkvDashboardList(const TkvDashboardList&) = delete;
  TkvDashboardList& operator=(const TkvDashboardList&) = delete;

  // A new dashboard of that name on the dashboards' host (see
  // SetDashboardHost), listed.
  TkvDashboard* AddDashboard(const std::u16string& aDashboardName);
  // The one listed (made by AddDashboard when none is, or when the listed
  // one has been freed).
  TkvDashboard* DashboardByName(const std::u16string& aDashboardName);
  bool IsDashboardPresent(const std::u16string& aDashboardName) const;

 private:
  std::map<std::u16string, QPointer<TkvDashboard>> FList;
};

// The one list of the program (made on first use).
TkvDashboardList* DashboardList();
// Frees the list (not the dashboards, which their pages own): the end of a
// test, the program's end.
void ReleaseDashboardList();

// Where new dashboards go: the page control of the main window (MainApp),
// else the host's (the utility's page control); without either, none (the
// caller sets CreationParent, else the dashboard opens a window).
void SetDashboardHost(std::function<TControl*()> Host);
TControl* DashboardHost();

// Opens the dashboard aName for aLinkTable's record aVariableID (0: none),
// in aParent (nullptr: the host): the caller order of a record's
// dashboard.
TkvDashboard* RunDashboard(const std::u16string& aName, const std::u16string& aLinkTable, int32_t aVariableID,
                           TControl* aParent = nullptr);
// True when a dashboard of that name is listed or the Resources hold rows
// of that name to build one from.
bool DashboardExists(const std::u16string& aName);

// Developer mode: the process runs under a debugger, or the setting says
// so (SetDeveloperMode; the environment variable ZQB_DEVELOPER_MODE=1).
bool DeveloperMode();
void SetDeveloperMode(bool Value);

// The business objects' dashboard runner (SetDashboardRunner).
void InstallDashboards();
