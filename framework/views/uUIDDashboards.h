// The UID management dashboard: the administrator's view of the ID ranges
// the UIDGenerator hands out and of the published updates. TkvUIDDashboard
// is built in code on the dashboard base: the ID ranges per user of the
// last year, the published updates waiting, the editable UIDGenerator row
// with its toolbar, the blocks of 1000 IDs in use (TkvIDUsageChart) and the
// edits per week of the last two years; on request the pending update
// files and the server sessions, one of which an administrator can end.
// It needs the application's procedures Updates_LogUpdatesWaiting and
// Updates_LatestTiming: without them it says so (a notice and a message-log
// entry) and stays empty. Its arrangement is stored as
// "UIDManagementDashboard".
//
// Removing a server session is open only to users above level 100; the
// engine refuses the others as well, and a refusal is shown with the
// engine's text instead of the done message.
//
// InstallUIDDashboards makes it the main window's "UID Management" page.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "framework/views/uDashboards.h"
#include "platform/chart/zqbchartview.h"

class TDataSet;
class TkvCDSGrid;
class TkvCDSGridForm;
class TkvChartPanel;
class TkvDBLayout;
class TkvListGridForm;
class TkvPopupMenu;
class TkvSensitiveQuery;
class TkvToolbar;

class TkvIDUsageChart : public TChartView {
  ZQB_CLASS(TkvIDUsageChart, TChartView)
 public:
  explicit TkvIDUsageChart(TComponent* aOwner);
  // One bar of height 10 per block 0 to aMaxValue from the rows "Range"
  // and "Value" ordered by "Range": FullColor where Value is above 0,
  // PartFullColor where it is not, white for a block without a row.
  void Execute(TDataSet* aDataset, int32_t aMaxValue);

  TkvPopupMenu* pm = nullptr;
  TColor FullColor = TColor(0xFF0000);
  TColor PartFullColor = TColor(0x008000);
};

class TkvUIDDashboard : public TkvBaseDashboard {
  ZQB_CLASS(TkvUIDDashboard, TkvBaseDashboard)
 public:
  explicit TkvUIDDashboard(TControl* aOwner);

  // The toolbar's last two commands.
  void ShowPendingUpdatesClick(TObject* Sender);
  void ShowServerSessionsClick(TObject* Sender);
  // The sessions window's "Stop/Remove Selected Server-Session".
  void RemoveServerSessionClick(TObject* Sender);
  // Whether the logged-on user may end server sessions.
  static bool MayRemoveSessions();
  // The held views' settings and the generator row's layout's, which
  // stands in a panel with its toolbar (its fields made on the first load).
  void ControlsLoadSettings() override;
  void ControlsSaveSettings() override;

  TkvChartPanel* EHUsageChart = nullptr;
  int32_t MaxUID = 0;
  TkvIDUsageChart* IDUsageChart = nullptr;
  TkvCDSGrid* PublishedUpdatesGrid = nullptr;
  TkvSensitiveQuery* Q = nullptr;
  TkvListGridForm* SavedUpdatesGridForm = nullptr;
  TkvCDSGridForm* ServerSessionGrid = nullptr;
  TkvToolbar* Toolbar = nullptr;
  TkvDBLayout* UIDGeneratorDataLayout = nullptr;
  TkvCDSGrid* UserRangesGrid = nullptr;
  // The missing-procedure text ("" when both exist).
  std::u16string MissingProcedures;

  static const char16_t* const kUserRangesSQL;
  static const char16_t* const kPublishedUpdatesSQL;
  static const char16_t* const kUIDGeneratorSQL;
  static const char16_t* const kBlocksSQL;
  static const char16_t* const kEditsPerWeekSQL;
  static const char16_t* const kSavedUpdatesSQL;
  static const char16_t* const kServerSessionsSQL;
};

// The main window's maker of its "UID Management" page.
void InstallUIDDashboards();
