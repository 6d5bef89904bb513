// The framework's charts. TkvChart is a chart control (platform/chart)
// whose data is one SQL text and whose series are the definitions of its
// TkvChartSeriesList (uChartsLogic.h), stored as the chart series text in
// the ObjectProperties of the chart's Resources row: every opening of its
// query clears the chart and draws one series per definition. A click on a
// value opens the record or the resource grid behind it. It is the IkvChart
// its options menu (TkvChartMenu) works on.
//
// TkvChartPanel is the panel a chart is shown in: a toolbar with "&Design"
// (the chart's design menu), "&Options" (its options menu) and "&Data"
// ("Edit SQL", "Filter Data", "Refresh Data", "Show Grid", the record
// count). TkvChartSeriesDesignForm is the modal "Chart Data Series Editor"
// over the chart's own definitions.
//
// ShowChartResource shows a "Chart" resource: a panel made on the
// resource's first run (owned by it, reused), in the caller's control or a
// window of its own ("%d, %s", two thirds of the screen). See README.md,
// Charts.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/controls/uContentViews.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uForms.h"
#include "framework/views/uChartsLogic.h"
#include "platform/chart/zqbchartview.h"

class TCheckBox;
class TComboBox;
class TColorEdit;
class TDataSet;
class TDataSource;
class TEdit;
class TLabel;
class TListBox;
class TRadioGroup;
class TToolButton;
class TkvChartMenu;
class TkvChartSeriesDesignForm;
class TkvDBSyntaxMemoForm;
class TkvGridForm;
class TkvPopupMenu;
class TkvQuery;
class TkvResource;
class TkvToolbar;
class TMenuItem;

class TkvChart : public TChartView, public ISaveable, public IkvHelpContext, public IkvChart {
  ZQB_CLASS(TkvChart, TChartView)
 public:
  TkvChart(TControl* aOwner, const std::u16string& aChartTitle);
  ~TkvChart() override;

  const std::u16string& SQLStr() const { return FSQLStr; }
  // Stores the text and reloads: cleared, filter emptied, the query run
  // (its opening draws the series).
  void SetSQLStr(const std::u16string& Value);
  int32_t SaveID() const { return FSaveID; }
  // Values below 1 are ignored.
  void SetSaveID(int32_t Value);

  // ISaveable.
  void SetIni(TkvMemIni* aValue) override;
  TkvMemIni* GetIni() override { return FIni.get(); }
  // The series text of the Resources row SaveID.
  void LoadSettings() override;
  // The chart's look into the list, then the text into the row SaveID
  // ("Chart settings saved." once stored); without a SaveID, in developer
  // mode only, a file "<name>ChartIniSettings.ini".
  void SaveSettings() override;
  virtual void SaveChartClick(TObject* Sender);
  TkvHelpContext* GetHelpContext() override;

  // The query's after-open handler: the chart rebuilt from the definitions.
  void OpenQUpdateSeries(TDataSet* aDataset);
  void AddChartSeries(TkvChartSeries* aMyChartSeries);
  void Clear();
  void ClearDataSeriesClick(TObject* Sender);
  void ShowChartDesigner(TObject* Sender);
  void FilterDataClick(TObject* Sender);
  void RefreshDataClick(TObject* Sender);
  // A point on the first series (a pie made when there is none).
  void Add(double aValue, const std::u16string& aCaption, TColor aColor);
  void Add(double aValue, const std::u16string& aCaption);
  void PercentUsedPie(double aPartValue, double aWholeValue);
  // The chart on the printer the print question picks (landscape).
  void Print();
  // A click on value aIndex of series aSeries (OnClickSeries).
  void ClickSeries(int32_t aSeries, int32_t aIndex);

  // IkvChart (the options menu).
  int32_t SeriesCount() override { return int32_t(Model().Series.size()); }
  bool SeriesIsPie(int32_t Index) override;
  void ToggleAxisVisible() override;
  void ToggleLegend() override;
  void ToggleMarks() override;
  void Toggle3D() override;
  std::u16string Title() override { return Model().Title; }
  void SetTitle(const std::u16string& Value) override;
  std::u16string FooterText() override { return Model().Footer; }
  void SetFooterText(const std::u16string& Value) override;
  void SetPieOtherLimit(int32_t Value) override;
  void RotatePies(int32_t Degrees) override;
  void SaveToBitmapFile(const std::u16string& FileName) override;
  void SaveToJPEGFile(const std::u16string& FileName) override;

  bool NeedToSave = false;
  bool MarksVisible = false;
  std::u16string TargetTableName;
  TkvChartColors Colors;
  std::unique_ptr<TkvChartSeriesList> ChartSeriesList;
  // One link store per drawn series (the series' tag is its index), its
  // text the link kind.
  TkvObjectList IDTableLinkList;
  std::vector<int32_t> SeriesTags;
  TkvPopupMenu* pmDesignChart = nullptr;
  TkvChartMenu* ChartMenu = nullptr;
  TkvQuery* Q = nullptr;
  TkvGridForm* GridForm = nullptr;
  TkvChartSeriesDesignForm* ChartDesignForm = nullptr;
  TMenuItem* miSaveSettings = nullptr;

 private:
  void MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  void MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  void MouseMoved(TObject* Sender, TShiftState Shift, int32_t X, int32_t Y);
  std::unique_ptr<TkvMemIni> FIni;
  std::unique_ptr<TkvHelpContext> FHelpContext;
  int32_t FSaveID = 0;
  std::u16string FSQLStr;
  bool FGrabbing = false;
  int32_t PreviousX = 0;
};

class TkvChartPanel : public TPanel, public ISaveable {
  ZQB_CLASS(TkvChartPanel, TPanel)
 public:
  TkvChartPanel(TControl* aOwner, const std::u16string& aName);
  ~TkvChartPanel() override;
  void SetIni(TkvMemIni* aValue) override;
  TkvMemIni* GetIni() override { return FIni.get(); }
  void LoadSettings() override;
  void SaveSettings() override;
  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value);

  void EditSQLClick(TObject* Sender);
  void FilterDataClick(TObject* Sender);
  void ShowGridClick(TObject* Sender);
  void DataMenuPopup(TObject* Sender);

  TkvToolbar* Toolbar = nullptr;
  TkvChart* Chart = nullptr;
  TkvPopupMenu* pmData = nullptr;
  TMenuItem* miEditSQL = nullptr;
  TMenuItem* miRecordCount = nullptr;
  TkvGridForm* ChartGridForm = nullptr;
  TkvDBSyntaxMemoForm* SQLEditor = nullptr;
  TkvQuery* EditorQ = nullptr;
  TDataSource* EditorDS = nullptr;

 private:
  std::unique_ptr<TkvMemIni> FIni;
  std::u16string FTitle;
};

class TkvChartSeriesDesignForm : public TkvDialogForm {
  ZQB_CLASS(TkvChartSeriesDesignForm, TkvDialogForm)
 public:
  explicit TkvChartSeriesDesignForm(TComponent* aOwner);
  // Fills the field lists from the chart's query, edits its list, shows
  // modally; ChangesMade tells what happened.
  void Execute(TkvChart* aChart);
  TkvChartSeriesList* ChartSeriesList() const { return FChartSeriesList; }
  void SetChartSeriesList(TkvChartSeriesList* Value);
  // Definition aIndex into the controls (-1: none).
  void ShowSeries(int32_t aIndex);
  // The controls into the selected definition / the chart-level values.
  void StoreSeries();
  void StoreChartSettings();
  // The controls' enabling by the kind shown.
  void EnableByKind();
  void AddSeriesClick(TObject* Sender);
  void DeleteSeriesClick(TObject* Sender);
  void CloseClick(TObject* Sender);

  bool ChangesMade = false;
  TPanel *ChartSettingsPanel = nullptr, *SeriesSettingsPanel = nullptr;
  TLabel *lblTitleText = nullptr, *lblFooterText = nullptr, *lbArrow = nullptr, *lbXseries = nullptr,
         *lbYseries = nullptr, *lbColor = nullptr, *lbSeriesType = nullptr, *lbSeriesTitle = nullptr,
         *lblSeriesList = nullptr;
  TEdit *edtChartTitle = nullptr, *edtChartFooter = nullptr, *edtSeriesTitle = nullptr;
  TCheckBox *cbShow3D = nullptr, *cbShowLegend = nullptr, *cbShowAxis = nullptr, *cbDataPointVisible = nullptr;
  TComboBox *cmbXSeries = nullptr, *cmbYSeries = nullptr, *cmbArrowData = nullptr, *cmbSeriesType = nullptr;
  TColorEdit* cbColor = nullptr;
  TListBox* lstChartSeries = nullptr;
  TRadioGroup* rgSeriesCalc = nullptr;
  TkvToolbar* MainToolBar = nullptr;
  TToolButton* tbDeleteSeries = nullptr;

 protected:
  virtual void CreateControls();

 private:
  void ShowList();
  TkvChartSeriesList* FChartSeriesList = nullptr;
};

// The panel of a "Chart" resource over its prepared SQL (see above).
TObject* ShowChartResource(TkvResource& aRes, const std::u16string& aSQL, TObject* aParent);
