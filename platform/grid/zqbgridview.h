// The data grid: a group-by box and a "type to search" box above a table
// view, a footer row under the columns. The view shows a dataset through
// the model stack TDataSetModel -> TGridFilterModel -> TGridGroupModel; its
// current row follows the dataset's current record and moves it.
//
// Rows: even rows (0, 2, ...) in EvenColor, odd rows in OddColor, group
// rows in GroupColor, unless OnCellColor gives a cell its own background
// or the cell's column has a background of its own (SetColumnStyle; the
// column's text colour and font family apply to its data cells too).
//
// Grouping: a column header dragged down onto the group-by box groups by
// that column (innermost); the box's context menu (GroupBoxMenu) groups or
// ungroups any column and clears the grouping.
// Group rows span the columns; a click on one opens or closes its group.
//
// Sorting: a click on a column's header sorts by it, a second click
// descending; the header's arrow shows it.
//
// The saved view (ViewText / SetViewText) holds the columns in their order
// with caption, width, visibility and summary, the grouping, the sort and
// the footer and group-box switches, never the filter.
//
// Exports (zqbgridexport.h) take every row with every group expanded.
#pragma once

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "platform/grid/zqbgridmodels.h"

class TGridView;

// The footer row: one cell per visible column, under the column's header
// section, holding the column's summary over every filtered row.
class TGridFooter : public QWidget {
 public:
  explicit TGridFooter(TGridView* Grid);
  // The cell of a source column in the footer's coordinates (empty when
  // the column is hidden).
  QRect CellRect(int Column) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  TGridView* FGrid;
};

// One line of an export: a header, data, group, group-footer or footer line
// with the texts (and, for data, the values) of the exported columns.
struct TGridExportLine {
  enum TKind { elHeader, elData, elGroup, elGroupFooter, elFooter } Kind;
  int Level = 0;
  std::vector<QString> Texts;
  std::vector<QVariant> Values;
  int GroupFirstLine = -1;  // group footers: the line of their group row
  // Data lines: each cell's background and text colour (invalid: the
  // grid's), from the row's colour (OnCellColor) over the column's style.
  std::vector<QColor> Backgrounds, TextColors;
};

struct TGridExportColumn {
  int Column;  // source column
  QString Caption;
  int Width;
  bool Numeric;
  TGridSummary Summary;
  QString DisplayFormat;  // the field's, for numbers
  bool WordWrap = false;  // the grid wraps its cells: a row is as high as its tallest cell
};

// A column's own look on its data cells (an invalid colour or an empty
// family: the grid's).
struct TGridColumnStyle {
  QColor Background;
  QColor Text;
  QString FontFamily;
};

class TGridView : public QWidget {
 public:
  explicit TGridView(QWidget* Parent = nullptr);
  ~TGridView() override;

  // The data: a data source (not owned) whose dataset the grid shows.
  void SetDataSource(TDataSource* Value);
  TDataSource* DataSource() const { return FData->DataSource(); }
  TDataSetModel* DataModel() const { return FData.get(); }
  TGridFilterModel* FilterModel() const { return FFilter.get(); }
  TGridGroupModel* GroupModel() const { return FGroups.get(); }
  QTableView* Table() const { return FTable; }
  TGridFooter* Footer() const { return FFooter; }
  QLineEdit* SearchBox() const { return FSearch; }
  QWidget* GroupBox() const { return FGroupBox; }

  // Columns by source index; ColumnOf finds a field's column (-1).
  int ColumnCount() const { return FGroups->columnCount(); }
  int ColumnOf(const QString& FieldName) const;
  QString FieldName(int Column) const;
  void SetColumnWidth(int Column, int Width);
  int ColumnWidth(int Column) const;
  void SetColumnVisible(int Column, bool Visible);
  bool ColumnVisible(int Column) const;
  void SetColumnCaption(int Column, const QString& Caption) { FGroups->SetCaption(Column, Caption); }
  QString ColumnCaption(int Column) const { return FGroups->Caption(Column); }
  void SetColumnStyle(int Column, const TGridColumnStyle& Style);
  TGridColumnStyle ColumnStyle(int Column) const;
  // Source columns in the order shown (hidden ones included).
  std::vector<int> ColumnOrder() const;
  void MoveColumn(int Column, int VisualIndex);

  // Summaries in the footer and the group footers; any summary reads every row.
  void SetSummary(int Column, TGridSummaryKind Kind, const QString& Format = QString());
  bool FooterVisible() const { return FFooterVisible; }
  void SetFooterVisible(bool Value);
  QString FooterText(int Column) const { return FGroups->SummaryText(-1, Column); }

  // Grouping (outermost first), shown in the group-by box.
  void SetGroupColumns(const std::vector<int>& Columns);
  const std::vector<int>& GroupColumns() const { return FGroups->GroupColumns(); }
  bool GroupBoxVisible() const { return FGroupBoxVisible; }
  void SetGroupBoxVisible(bool Value);
  // Groups by Column as the innermost grouping (nothing when it groups
  // already): what a header dropped on the group-by box does.
  void AddGroupColumn(int Column);
  void RemoveGroupColumn(int Column);
  // The group-by box's menu, made anew (the caller owns it): "Group by"
  // with each column (ticked when it groups) and "Clear Grouping".
  QMenu* GroupBoxMenu(QWidget* Parent);
  void ExpandAll() { FGroups->ExpandAll(); }
  void CollapseAll() { FGroups->CollapseAll(); }

  // Sorting: the rows in Column's order (-1: the dataset's order). The
  // header shows the sorted column with an arrow (up ascending, down
  // descending) in HeaderArrowColor; the current record keeps its row.
  void SortBy(int Column, Qt::SortOrder Order);
  int SortColumn() const;
  bool SortDescending() const;
  // What a click on Column's header does: the sorted column flips its
  // direction, another column sorts ascending. A row being edited gets the
  // open cell editor's text and is posted first (as a move to another row
  // would); a refused post raises and leaves the rows unsorted.
  void HeaderClicked(int Column);
  QColor HeaderArrowColor;  // invalid: the header's text colour

  // The width a column opens with (zqbgridlogic.h): its caption and the
  // first screen's values whole, within a third of the grid's width, never
  // below MinWidth; MaxWidth above 0 bounds it. Hidden columns are left.
  // A grid not laid out yet measures against the nearest enclosing widget
  // that was given a size.
  void FitColumnWidth(int Column, int MinWidth = 0, int MaxWidth = 0);
  void SetQuickFilter(const QString& Text) { FFilter->SetQuickFilter(Text); }

  // Incremental search: from the current row on, the first data row whose
  // text in Column (the current column for -1) starts with Text, ignoring
  // case, becomes current. False when none does.
  bool IncrementalSearch(const QString& Text, int Column = -1, bool FromNext = false);

  // The dataset's record of a view row / the view row of the current record.
  int CurrentRow() const;

  // Editing the rows in the grid (off by default). On, a cell opens the
  // editor of its field's type (a line edit for texts, a line edit that
  // takes only a number for numbers, a date, time or date-time box, a
  // check box for booleans; binary fields open none) on F2, a double click
  // or a typed character, which becomes the editor's text; incremental
  // search then waits for a cell that cannot be edited. Escape closes an
  // open editor without writing, and without one drops the record's
  // pending edit or insert. Leaving the row posts it; a post the dataset
  // refuses keeps the row current with its typed values.
  void SetEditing(bool Value);
  bool Editing() const;
  // The dataset is in edit or insert mode.
  bool HasPendingEdits() const;
  // Opens the editor of the current cell (of the first editable column
  // when the current one cannot be edited); false when none opens.
  bool EditCurrentCell();
  // The view's current row put on the record being edited or inserted.
  void ShowEditRow();
  // The cell editor open (nullptr: none).
  QWidget* CellEditor() const;
  // The open editor's value written to the record / dropped.
  void CommitEditor();
  void DiscardEditor();
  // The open editor committed, then the record posted (the dataset's error
  // passes on, the row and its values staying for correction).
  void PostEdits();
  // The open editor dropped, then the record's edit or insert cancelled.
  void CancelEdits();

  // The saved view; SetViewText raises EConvertError for a text that is not
  // one and leaves the grid as it was.
  QString ViewText() const;
  void SetViewText(const QString& Text);

  // Row colours.
  QColor EvenColor = QColor(211, 228, 248);
  QColor OddColor = QColor(255, 255, 255);
  QColor GroupColor = QColor(229, 229, 229);
  QColor FooterColor = QColor(229, 229, 229);
  // A cell's own background (return true and set Color); Row is the
  // filter model's row.
  std::function<bool(int Row, int Column, QColor& Color)> OnCellColor;

  // What the exports write: the visible columns in order, and every line
  // with every group expanded (every row read first).
  std::vector<TGridExportColumn> ExportColumns() const;
  std::vector<TGridExportLine> ExportLines();

 protected:
  // The header's drag of a column onto the group-by box.
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  friend class TGridFooter;
  friend class TGridDelegate;
  void ModelRebuilt();
  void UpdateGroupBox();
  void SyncCurrentFromData(int SourceRow);
  void ViewCurrentChanged(const QModelIndex& Current);
  bool CellBackground(const QModelIndex& Index, QColor& Color) const;
  // The open cell editor's text into its row and the row posted.
  void FinishRowEditing();
  std::vector<TGridColumnStyle> FColumnStyles;
  int FPressedSection = -1;
  QPoint FPressedAt;

  std::unique_ptr<TDataSetModel> FData;
  std::unique_ptr<TGridFilterModel> FFilter;
  std::unique_ptr<TGridGroupModel> FGroups;
  QWidget* FGroupBox;
  QLabel* FGroupLabel;
  QLineEdit* FSearch;
  QTableView* FTable;
  TGridFooter* FFooter;
  bool FFooterVisible = true;
  bool FGroupBoxVisible = true;
  bool FSyncing = false;
};
