// The utility's monitoring dashboard (see uMonitoringDashboard.h).
#include "utility/uMonitoringDashboard.h"

#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/views/uCharts.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbtoolbars.h"

#include <iterator>

// Fills a dashboard page with three charts and a grid whose queries, series settings and layout
// are all constant texts. The constructor adds the panels under IDs 1 to 4, creates two columns,
// and then restores the text from BuiltInArrangement, which assigns panels to columns by name.
// Three things must therefore stay in agreement: the column aliases in each SQL and the field
// names in its series text, the panel IDs and the numbers in the item names, and the column names
// in both places.
const char16_t* const TMonitoringDashboard::kUserMemorySQL =
    u" SELECT \r   Process as \"User\", \r   SUM(SSS.CurrentBufferSize) as MemoryUse, \r   SUM(Writes) as Writes \r "
    u"FROM Configuration.ServerSessions SS \r LEFT JOIN Configuration.ServerSessionStatistics SSS ON SS.ID = "
    u"SSS.SessionID \r GROUP BY Process \r HAVING MemoryUse > 0 \r ORDER BY MemoryUse DESC ";
// XAxisFieldName and YAxisFieldName name result columns of kUserMemorySQL, so renaming the alias
// User or MemoryUse there means changing it here too.
const char16_t* const TMonitoringDashboard::kUserMemorySeries =
    u"[General]\rDateSaved=17/08/2020\rSeriesCount=1\rTitle=Memory Use Per User\rFooterText=\rView3D=0\r"
    u"LegendVisible=0\rAxisVisible=1\r[Series0]\rArrowAxisFieldName=\rXAxisFieldName=User\rYAxisFieldName="
    u"MemoryUse\rCalcOption=0\rSeriesType=6\rTitle=User Mem Use\rColor=32768 \rShowDataPoints=0 ";
// The statistics rows carry the table name themselves, so no join to the sessions is needed.
// HAVING drops tables with no buffer in use.
const char16_t* const TMonitoringDashboard::kTableMemorySQL =
    u" SELECT \r   SSS.TableName, \r   SUM(SSS.CurrentBufferSize) as MemoryUse, \r   SUM(Writes) as Writes \r FROM "
    u"Configuration.ServerSessionStatistics SSS  \r GROUP BY TableName \r HAVING MemoryUse > 0 \r ORDER BY "
    u"MemoryUse DESC ";
const char16_t* const TMonitoringDashboard::kTableMemorySeries =
    u"[General]\rDateSaved=17/08/2020\rSeriesCount=1\rTitle=Table Memory Use\rFooterText=\rView3D=0\r"
    u"LegendVisible=0\rAxisVisible=1\r \r[Series0]\rArrowAxisFieldName=\rXAxisFieldName=TableName\r"
    u"YAxisFieldName=MemoryUse\rCalcOption=0\rSeriesType=3\rTitle=Table Mem Use\rColor=32768\rShowDataPoints=0";
// Locks on the database itself are left out. An object first appears with its third lock; equal
// counts are ordered by name.
const char16_t* const TMonitoringDashboard::kLocksSQL =
    u" SELECT \r   ObjectName + ' (' + ObjectType + ')' as \"Object\", \r   COUNT(*) as \"Count\" \r FROM "
    u"Configuration.ServerSessionLocks \r WHERE NOT ObjectType = 'Database' \r GROUP BY ObjectName \r HAVING "
    u"\"Count\" > 2 \r ORDER BY \"Count\" Desc, \"Object\" ";
const char16_t* const TMonitoringDashboard::kLocksSeries =
    u"[General]\rDateSaved=17/08/2020\rSeriesCount=1\rTitle= Server Session Locks\rFooterText=\rView3D=0\r"
    u"LegendVisible=0\rAxisVisible=1\r \r[Series0]\rArrowAxisFieldName=\rXAxisFieldName=Object\rYAxisFieldName="
    u"Count\rCalcOption=0\rSeriesType=3\rTitle=-unnamed-\rColor=8388608\rShowDataPoints=0";
// Newest errors come first, with no limit on the number of rows. This one feeds the grid, so it
// has no series text.
const char16_t* const TMonitoringDashboard::kErrorLogSQL =
    u" SELECT \r   \"Function\", \r   \"ErrorCode\", \r   \"Description\", \r   \"LogTimeStamp\" as DateCreated \r "
    u"FROM Configuration.LogEvents \r WHERE Category = 'Error' \r ORDER BY LogTimeStamp DESC ";

// Writes a header section with the item count, then one section for each table row, then a closing
// section for the dashboard itself. Lines end in a carriage return alone.
std::u16string TMonitoringDashboard::BuiltInArrangement() {
  // The layout control's text (platform/layout/zqblayout.h): the root lays
  // its two columns side by side; each column holds its panels with a
  // splitter between them, the splitter after the last panel hidden.
  // Alignments: 0 left / top, 3 client. The columns share the width at
  // their splitter; in a column the client-aligned panels share what the
  // fixed-height ones leave.
  struct TEntry {
    const char16_t* Name;
    const char16_t* Kind;
    // The Name of another row, which stands earlier in the table; empty for the root.
    const char16_t* Parent;
    // Position within the parent, from 0, with splitters counted: a column's second panel has
    // index 2, because the splitter after the first takes 1.
    int Index;
    // Must end with a carriage return, since the next section's header is appended straight after
    // it.
    const char16_t* More;
  };
  // The panel heights add up to 991 in both columns: 685 + 306 on the left, 511 + 480 on the
  // right.
  const TEntry entries[] = {
      {u"Root", u"Group", u"", 0, u"Direction=1\r"},
      {u"LeftColumn", u"Group", u"Root", 0,
       u"Visible=1\rShowCaption=0\rAlignHorz=3\rAlignVert=3\rWidth=774\rDirection=0\rShowBorder=0\r"},
      {u"ColumnSplitter", u"Splitter", u"Root", 1, u"Visible=1\rAlignHorz=0\rAlignVert=3\r"},
      {u"RightColumn", u"Group", u"Root", 2,
       u"Visible=1\rShowCaption=0\rAlignHorz=3\rAlignVert=3\rWidth=846\rDirection=0\rShowBorder=0\r"},
      {u"ItemGrid4", u"Item", u"LeftColumn", 0, u"Visible=1\rAlignHorz=3\rAlignVert=3\rHeight=685\r"},
      {u"SplitterGrid4", u"Splitter", u"LeftColumn", 1, u"Visible=0\r"},
      {u"ItemChart3", u"Item", u"LeftColumn", 2, u"Visible=1\rAlignHorz=3\rAlignVert=3\rHeight=306\r"},
      {u"SplitterChart3", u"Splitter", u"LeftColumn", 3, u"Visible=0\r"},
      {u"ItemChart1", u"Item", u"RightColumn", 0, u"Visible=1\rAlignHorz=3\rAlignVert=3\rHeight=511\r"},
      {u"SplitterChart1", u"Splitter", u"RightColumn", 1, u"Visible=0\r"},
      {u"ItemChart2", u"Item", u"RightColumn", 2, u"Visible=1\rAlignHorz=3\rAlignVert=3\rHeight=480\r"},
      {u"SplitterChart2", u"Splitter", u"RightColumn", 3, u"Visible=0\r"},
  };
  // The count comes from the table, here 12, so adding a row needs no second edit.
  std::u16string t = u"[MonitoringDashboard.Layout]\rVersion=1\rItems=" +
                     Format(u"%d", {int32_t(std::size(entries))}) + u"\r";
  for (const TEntry& e : entries) {
    // The splitter row, for example, starts as [MonitoringDashboard.ColumnSplitter],
    // Kind=Splitter, Parent=Root, Index=1, followed by its own settings.
    t += u"[MonitoringDashboard." + std::u16string(e.Name) + u"]\rKind=" + e.Kind + u"\rParent=" + e.Parent +
         u"\rIndex=" + Format(u"%d", {int32_t(e.Index)}) + u"\r" + e.More;
  }
  return t + u"[MonitoringDashboard]\rDashboardColor=536870912\r";
}

TMonitoringDashboard::TMonitoringDashboard(TControl* aOwner) : TkvDashboard(aOwner) {
  if (DBConnected) {
    // The panels, the columns and the arrangement: one build of the layout.
    BeginUpdate();
    // The section headers in BuiltInArrangement begin with this same name; change them together.
    SetName(u"MonitoringDashboard");
    DashboardName = u"Monitoring";
    struct TChartEntry {
      int32_t ID;
      const char16_t* SQL;
      const char16_t* Title;
      const char16_t* Series;
    };
    // The IDs match ItemChart1 to ItemChart3 in the arrangement, so renumbering a chart here would
    // separate it from its place there.
    for (const TChartEntry& c : {TChartEntry{1, kUserMemorySQL, u"Memory Use Per User", kUserMemorySeries},
                                 TChartEntry{2, kTableMemorySQL, u"Memory Use Per Data-table", kTableMemorySeries},
                                 TChartEntry{3, kLocksSQL, u"Active Server Locks for database objects", kLocksSeries}}) {
      TkvChartPanel* panel = AddChart(c.ID, c.SQL, c.Title, false);
      panel->Chart->ChartSeriesList->SetObjectProperties(c.Series);
      // The title given to AddChart is replaced by the one in the series list, so this has to
      // follow SetObjectProperties.
      panel->SetTitle(panel->Chart->ChartSeriesList->Title);
      // The rows are read already: only the series are drawn from them.
      panel->Chart->OpenQUpdateSeries(panel->Chart->Q);
      // The button is found by its caption; when none matches, the toolbar is left as it is.
      if (TControl* design = panel->Toolbar->ControlByCaption(u"Design"))
        panel->Toolbar->SetControlVisible(design, DeveloperMode());
    }
    // ID 4 corresponds to ItemGrid4, the upper panel of the left column.
    AddGrid(4, kErrorLogSQL, u"Error Log: Statements which have generated errors");
    // The two columns the built-in arrangement fills.
    Root()->SetDirection(ldHorizontal);
    // Groups and splitter are created in the order of their indexes 0, 1 and 2 under the root,
    // with the names the arrangement uses as parents.
    Root()->CreateGroup(u"LeftColumn")->SetShowCaption(false);
    Root()->CreateSplitter(u"ColumnSplitter");
    Root()->CreateGroup(u"RightColumn")->SetShowCaption(false);
    // Comes after the panels and columns have been made, because the text refers to them by name.
    RestoreArrangement(BuiltInArrangement());
    EndUpdate();
  }
  // Stands outside the connection check, so the menu item follows developer mode on an empty page
  // too.
  if (miCustomize != nullptr) miCustomize->Enabled = DeveloperMode();
}
