// TPivotGridView: the pivot grid over a TPivotCube (zqbpivotcube.h). On the
// left the cube's fields, which the user drags into the three drop zones
// above the grid ("Rows", "Columns", "Measures"; a field dropped on a zone
// is added to that part of the slice, a field dragged back onto the field
// list leaves the slice); below them the table: the column keys as header
// rows, a key part spanning the columns it heads, the row keys as header
// columns spanning likewise, the cells, and a "Total" row and column. The
// slice chart (FillChart) puts the slice on a TChartView: one bar series
// per column key, the first measure's values by row key. Exports: HTML
// and XLSX (libxlsxwriter) of the table as it shows. See README.md.
//
// Threading: main thread only.
#pragma once

#include <QListWidget>
#include <QStandardItemModel>
#include <QTableView>

#include <cstdint>
#include <string>

#include "platform/chart/zqbchartplan.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/pivot/zqbpivotcube.h"

enum TPivotZone : int32_t { pzFields, pzRows, pzColumns, pzMeasures };

class TPivotGridView;

// A field list or a drop zone: drags carry "application/x-ulmex-item" with
// the field's name.
class TPivotZoneList : public QListWidget {
 public:
  TPivotZoneList(TPivotGridView* aView, TPivotZone aZone);
  TPivotZone Zone() const { return FZone; }

 protected:
  void mousePressEvent(QMouseEvent* E) override;
  void mouseMoveEvent(QMouseEvent* E) override;
  void dragEnterEvent(QDragEnterEvent* E) override;
  void dragMoveEvent(QDragMoveEvent* E) override;
  void dropEvent(QDropEvent* E) override;

 private:
  TPivotGridView* FView;
  TPivotZone FZone;
  QPoint FPressAt;
};

class TPivotGridView : public TWidgetControl<QWidget> {
  ZQB_CLASS(TPivotGridView, TControl)
 public:
  explicit TPivotGridView(TComponent* AOwner);
  TPivotCube& Cube() { return FCube; }
  const TPivotSlice& Slice() const { return FSlice; }
  void SetSlice(const TPivotSlice& Value);
  // The cube's fields listed again and the table computed again.
  void Refresh();
  // A field put into a zone (pzFields: taken out of the slice).
  void DropField(TPivotZone aZone, const std::u16string& aField);
  void ClearSlice();
  void Transpose();
  const TPivotResult& Result() const { return FResult; }
  QTableView* Table() const { return FTable; }
  QStandardItemModel* Model() const { return FModel; }
  TPivotZoneList* ZoneList(TPivotZone aZone) const { return FZones[aZone]; }
  int32_t DefaultColumnWidth = 100;
  // The chart of the slice into aModel's series.
  void FillChart(TChartModel& aModel, TChartSeriesKind aKind, TChartStacking aStacking) const;
  // False when the file could not be written.
  bool ExportHTML(const std::u16string& aFileName) const;
  bool ExportXLSX(const std::u16string& aFileName) const;
  // The table's texts by row (headers included), as the exports write them.
  std::vector<std::vector<std::u16string>> TableTexts() const;
  std::function<void()> OnSliceChanged;

 private:
  void Fill();
  TPivotCube FCube;
  TPivotSlice FSlice;
  TPivotResult FResult;
  QTableView* FTable;
  QStandardItemModel* FModel;
  TPivotZoneList* FZones[4];
};
