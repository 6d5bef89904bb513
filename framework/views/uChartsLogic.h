// The charts' rules without a window: the series definitions and their
// list, the chart series text they are stored as (the ObjectProperties of a
// chart's Resources row, see README.md, Charts), the two colour cycles, and
// the points each kind of definition draws from the rows of a dataset, with
// the click links of the rows drawn.
//
// Threading: main thread only (datasets are walked).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/business/uFrameworkStores.h"
#include "platform/chart/zqbchartplan.h"

class TDataSet;
class TkvMemIni;

enum TChartSeriesType : int32_t {
  cstArea,
  cstArrow,
  cstBubble,
  cstHorizBar,
  cstHorizMultibar,
  cstLine,
  cstMultiPie,
  cstPie,
  cstVertBar,
  cstVertMultibar,
  cstXY,
};
enum TChartCalcOption : int32_t { stSeries, stAVGSeries, stNone };

// The default-colour marker: the chart picks the colour.
constexpr TColor kChartDefaultColor = 0x1FFFFFFF;
// The designer's caption of a kind (in the kinds' order), "" outside 0-10.
std::u16string ChartSeriesTypeCaption(int32_t aKind);
// The kind of a caption, -1 for none.
int32_t ChartSeriesTypeOfCaption(const std::u16string& aCaption);

class TkvChartSeries : public TObject {
  ZQB_CLASS(TkvChartSeries, TObject)
 public:
  std::u16string ArrowAxisFieldName;
  std::u16string XAxisFieldName;
  std::u16string YAxisFieldName;
  // Stored as read: a number outside the enumerations draws nothing.
  int32_t CalcOption = stSeries;
  int32_t SeriesType = cstArea;
  std::u16string Title = u"-unnamed-";
  TColor Color = 0x008000;
  bool ShowMarks = false;
};

class TkvChartSeriesList : public TkvObjectList {
  ZQB_CLASS(TkvChartSeriesList, TkvObjectList)
 public:
  TkvChartSeriesList();
  ~TkvChartSeriesList() override;
  void AddChartSeries(const std::u16string& aName, std::unique_ptr<TkvChartSeries> aMyChartSeries);
  TkvChartSeries* AddChartSeries();
  // Removes and frees every definition; the chart-level values back to
  // their cleared state.
  void Clear() override;
  TkvChartSeries* GetChartSeries(int32_t Index) const;
  // Writing the text (the keys in order, "DateSaved" today) and reading it.
  std::u16string GetObjectProperties();
  void SetObjectProperties(const std::u16string& Value);
  // The date written as "DateSaved" (today when empty; tests fix it).
  std::u16string DateSaved;

  std::u16string FooterText;
  bool View3D = false;
  bool LegendVisible = false;
  bool AxisVisible = true;
  bool MarksVisible = false;
  std::u16string Title;

 private:
  std::unique_ptr<TkvMemIni> FIni;
};

// The two colour cycles of a chart, both starting at entry 1.
class TkvChartColors {
 public:
  TColor NextNiceColor();
  TColor NextStrongColor();
  int32_t NiceColorNumber = 0;
  int32_t StrongColorNumber = 0;
};

// Where a click on a series' value leads: a resource ("Resource"), a
// record of a business object ("BusinessObject") or nowhere ("Unknown"),
// by the dataset's columns.
std::u16string ChartLinkKind(TDataSet& aDataSet);

// The platform series of one definition over the rows of aDataSet: False
// (nothing made) for a kind outside 0-10. aStacked: the chart already has a
// series (areas then stack on it). Each row drawn with a link adds its
// entry to aLinks; aMultiLineLabels is set for the kinds whose category
// axis breaks its labels. A field the dataset lacks raises the dataset's
// error.
bool BuildChartSeries(const TkvChartSeries& aDef, TDataSet& aDataSet, TkvChartColors& aColors, bool aStacked,
                      const std::u16string& aTargetTableName, TChartSeriesData& aSeries,
                      TkvIDTableNameResStrStore& aLinks, bool& aMultiLineLabels);
