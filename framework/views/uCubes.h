// The pivot cube panel. TkvCubePanel shows the result of one SQL text in a
// pivot grid (platform/pivot) that the user arranges by dragging fields
// into rows, columns and measures, with the slice's chart as the other
// view, exports (XLSX, HTML), the raw rows in a grid window and a saved
// arrangement: the slice's text, in the ObjectProperties of the cube's
// Resources row when the panel has a SaveID, else in the system settings
// (section = the panel's name, element "CubeSettings", for all users).
// A stored text of another form is ignored with a notice and the default
// arrangement shows. ShowCubeResource shows a "Cube" resource: the panel
// made on its first run (owned by it, reused). See README.md, Cubes.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/data/uSystemDB.h"
#include "framework/forms/uForms.h"
#include "platform/chart/zqbchartview.h"
#include "platform/gui/zqbstdctrls.h"
#include "platform/pivot/zqbpivotview.h"

class TDataSet;
class TkvChartMenu;
class TkvCubeChartAdapter;
class TkvListGridForm;
class TkvPopupMenu;
class TkvQuery;
class TkvResource;
class TkvSyntaxMemoForm;
class TkvToolbar;
class TMenuItem;
class TPopupMenu;
class TToolButton;

class TkvCubePanel : public TPanel, public ISaveable {
  ZQB_CLASS(TkvCubePanel, TPanel)
 public:
  TkvCubePanel(TControl* aOwner, const std::u16string& aName);
  ~TkvCubePanel() override;  // defined where the adapter is complete

  const std::u16string& SQLStr() const { return FSQLStr; }
  // "Loading Cube / Pivot", the query run (its opening loads the cube and
  // puts the saved arrangement back).
  void SetSQLStr(const std::u16string& Value);
  int32_t SaveID() const { return FSaveID; }
  // A new value adds the "Save" button and "Show cube settings" once.
  void SetSaveID(int32_t Value);
  TkvQuery* Q() const { return FQ; }
  void Clear();
  // The slice's text.
  std::u16string CubeSettings() const;

  void SetIni(TkvMemIni* aValue) override;
  TkvMemIni* GetIni() override { return FIni.get(); }
  void LoadSettings() override;
  void SaveSettings() override;

  void RefreshClick(TObject* Sender);
  void ToggleChartClick(TObject* Sender);
  void ShowGridClick(TObject* Sender);
  void ExportClick(TObject* Sender);
  void ShowCubeSettingsClick(TObject* Sender);
  bool ChartShown() const { return CubeChart->Visible(); }
  void SetChartKind(TChartSeriesKind aKind);
  void SetStacking(TChartStacking aStacking);

  TkvToolbar* ToolBar = nullptr;
  TPivotGridView* SliceGrid = nullptr;
  TChartView* CubeChart = nullptr;
  TPopupMenu* PMenu = nullptr;
  TMenuItem* miSaveSettings = nullptr;
  TMenuItem* miRefresh = nullptr;
  TkvPopupMenu *pmChartType = nullptr, *pmStackType = nullptr;
  // The cube chart's options menu ("&Options", shown with the chart).
  TkvChartMenu* pmChartOptions = nullptr;
  TToolButton* tbOptions = nullptr;
  TToolButton *tbChartType = nullptr, *tbStackType = nullptr, *tbClear = nullptr, *tbExport = nullptr,
              *tbFormat = nullptr, *tbSave = nullptr, *tbRefresh = nullptr;
  TkvListGridForm* RawDataGrid = nullptr;
  TkvSyntaxMemoForm* SynMemoForm = nullptr;
  TChartSeriesKind ChartKind = ckHorizBar;
  TChartStacking ChartStacking = csSideBySide;

 private:
  void CubeReload(TDataSet* aDataSet);
  void SetViewButtons();
  void FillChart();
  std::unique_ptr<TkvMemIni> FIni;
  std::unique_ptr<TkvCubeChartAdapter> FChartAdapter;
  TkvQuery* FQ = nullptr;
  int32_t FSaveID = 0;
  std::u16string FSQLStr;
};

TObject* ShowCubeResource(TkvResource& aRes, const std::u16string& aSQL, TObject* aParent);
