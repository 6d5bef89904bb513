// The pivot grid (see zqbpivotview.h).
#include "platform/pivot/zqbpivotview.h"

#include <QApplication>
#include <QDrag>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QVBoxLayout>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>

#include "platform/chart/zqbchartplan.h"

namespace {

// The data under this type is the field's name in UTF-8; the zones ignore drags that lack it.
const char kItemMime[] = "application/x-ulmex-item";

std::u16string CellText(double V) { return std::isnan(V) ? u"" : ChartNumberText(V); }

std::u16string HtmlEscaped(const std::u16string& T) {
  std::u16string r;
  for (char16_t c : T) {
    switch (c) {
      case u'&': r += u"&amp;"; break;
      case u'<': r += u"&lt;"; break;
      case u'>': r += u"&gt;"; break;
      case u'"': r += u"&quot;"; break;
      default: r += c;
    }
  }
  return r;
}

}  // namespace

// ---- Zones ----

TPivotZoneList::TPivotZoneList(TPivotGridView* aView, TPivotZone aZone) : QListWidget(nullptr), FView(aView), FZone(aZone) {
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  if (aZone != pzFields) setFlow(QListView::LeftToRight);
}

// Keeps the place of the press, which mouseMoveEvent needs to measure the drag and to find its
// item. The base class still gets the event, so selecting works.
void TPivotZoneList::mousePressEvent(QMouseEvent* E) {
  FPressAt = E->position().toPoint();
  QListWidget::mousePressEvent(E);
}

void TPivotZoneList::mouseMoveEvent(QMouseEvent* E) {
  // The item is looked up where the button went down, since the pointer may have left it by now.
  // With a start distance of 10, a move of 6 across and 3 down counts as 9 and starts no drag.
  QListWidgetItem* item = itemAt(FPressAt);
  if (!(E->buttons() & Qt::LeftButton) || item == nullptr ||
      (E->position().toPoint() - FPressAt).manhattanLength() < QApplication::startDragDistance())
    return QListWidget::mouseMoveEvent(E);
  auto* drag = new QDrag(this);
  auto* mime = new QMimeData;
  // Takes the name Refresh stored, not the text shown: a measure shows "Sum of Sales" but must
  // carry "Sales", or DropField would not find the field.
  mime->setData(kItemMime, item->data(Qt::UserRole).toString().toUtf8());
  drag->setMimeData(mime);
  // Returns when the drag is over. The drop can lead to Refresh, which clears this list and frees
  // its items, so item must not be used after this line.
  drag->exec(Qt::MoveAction);
}

void TPivotZoneList::dragEnterEvent(QDragEnterEvent* E) {
  if (E->mimeData()->hasFormat(kItemMime)) E->acceptProposedAction(); else E->ignore();
}

void TPivotZoneList::dragMoveEvent(QDragMoveEvent* E) {
  if (E->mimeData()->hasFormat(kItemMime)) E->acceptProposedAction(); else E->ignore();
}

// The zone leaves its own list alone and hands the name to the view: DropField changes the slice
// and then refills the zones from it.
void TPivotZoneList::dropEvent(QDropEvent* E) {
  if (!E->mimeData()->hasFormat(kItemMime)) return E->ignore();
  const std::u16string field = QString::fromUtf8(E->mimeData()->data(kItemMime)).toStdU16String();
  E->acceptProposedAction();
  DispatchEvent(FView, [&] { FView->DropField(FZone, field); });
}

// ---- The view ----

TPivotGridView::TPivotGridView(TComponent* AOwner) : TWidgetControl<QWidget>(AOwner) {
  auto* outer = new QHBoxLayout;
  outer->setContentsMargins(0, 0, 0, 0);
  FZones[pzFields] = new TPivotZoneList(this, pzFields);
  FZones[pzFields]->setMaximumWidth(150);
  outer->addWidget(FZones[pzFields]);
  auto* right = new QVBoxLayout;
  const char* captions[] = {"", "Rows", "Columns", "Measures"};
  for (int z = pzRows; z <= pzMeasures; ++z) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QString::fromLatin1(captions[z]));
    label->setMinimumWidth(70);
    row->addWidget(label);
    FZones[z] = new TPivotZoneList(this, TPivotZone(z));
    FZones[z]->setMaximumHeight(26);
    row->addWidget(FZones[z]);
    right->addLayout(row);
  }
  FTable = new QTableView;
  FModel = new QStandardItemModel(this);
  FTable->setModel(FModel);
  // Fill writes the headers as ordinary cells, because they can take several rows and need spans;
  // the table's own headers would stand beside them.
  FTable->horizontalHeader()->hide();
  FTable->verticalHeader()->hide();
  FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  right->addWidget(FTable, 1);
  outer->addLayout(right, 1);
  // The align layout of the control is not used: this widget lays out its
  // own parts.
  setLayout(outer);
}

// Does not call OnSliceChanged, and neither does Transpose; DropField does, after its own change.
void TPivotGridView::SetSlice(const TPivotSlice& Value) {
  FSlice = Value;
  Refresh();
}

void TPivotGridView::ClearSlice() { SetSlice(TPivotSlice()); }

void TPivotGridView::Transpose() {
  TransposeSlice(FSlice);
  Refresh();
}

// A field stands on one axis at most: it leaves rows and columns first, then joins the end of the
// zone it was dropped on. A measure of the field survives a drop on rows or columns and is removed
// by a drop on the field list. A name the cube lacks changes nothing.
void TPivotGridView::DropField(TPivotZone aZone, const std::u16string& aField) {
  if (FCube.FieldIndex(aField) < 0) return;
  auto drop = [&](std::vector<std::u16string>& v) { v.erase(std::remove(v.begin(), v.end(), aField), v.end()); };
  drop(FSlice.Rows);
  drop(FSlice.Columns);
  if (aZone == pzRows) FSlice.Rows.push_back(aField);
  if (aZone == pzColumns) FSlice.Columns.push_back(aField);
  if (aZone == pzMeasures) {
    bool there = false;
    for (const TPivotMeasure& m : FSlice.Measures) there = there || m.Field == aField;
    if (!there) FSlice.Measures.push_back({aField, paSum});
  }
  if (aZone == pzFields)
    FSlice.Measures.erase(std::remove_if(FSlice.Measures.begin(), FSlice.Measures.end(),
                                         [&](const TPivotMeasure& m) { return m.Field == aField; }),
                          FSlice.Measures.end());
  // The result and the table are up to date before the handler runs, so it can read them.
  Refresh();
  if (OnSliceChanged) OnSliceChanged();
}

// Rebuilds the zones, the result and the table from FCube and FSlice, reading nothing back from
// the widgets. Call it after either has changed; Fill and FillChart work from the FResult computed
// here.
void TPivotGridView::Refresh() {
  auto list = [](QListWidget* w, const std::vector<std::u16string>& names) {
    w->clear();
    for (const std::u16string& n : names) {
      auto* item = new QListWidgetItem(QString::fromStdU16String(n));
      item->setData(Qt::UserRole, QString::fromStdU16String(n));
      w->addItem(item);
    }
  };
  list(FZones[pzFields], FCube.FieldNames());
  list(FZones[pzRows], FSlice.Rows);
  list(FZones[pzColumns], FSlice.Columns);
  std::vector<std::u16string> measures;
  for (const TPivotMeasure& m : FSlice.Measures) measures.push_back(m.Field);
  list(FZones[pzMeasures], measures);
  for (int i = 0; i < FZones[pzMeasures]->count(); ++i)
    FZones[pzMeasures]->item(i)->setText(QString::fromStdU16String(AggregateName(FSlice.Measures[size_t(i)].Aggregate) +
                                                                   u" of " + FSlice.Measures[size_t(i)].Field));
  FResult = FCube.Compute(FSlice);
  Fill();
}

// Reads the table as filled, so both exports carry its headers and totals. Places where no item
// was set, such as the rest of a key's span, give an empty text.
std::vector<std::vector<std::u16string>> TPivotGridView::TableTexts() const {
  std::vector<std::vector<std::u16string>> r;
  for (int row = 0; row < FModel->rowCount(); ++row) {
    std::vector<std::u16string> line;
    for (int c = 0; c < FModel->columnCount(); ++c) {
      const QStandardItem* it = FModel->item(row, c);
      line.push_back(it != nullptr ? it->text().toStdU16String() : u"");
    }
    r.push_back(line);
  }
  return r;
}

// Header rows go on top, row keys at the left, and totals in the last row and the last M columns.
// One row field with 4 keys, one column field with 3 keys and 2 measures give 2 + 4 + 1 = 7 rows
// and 1 + 3 * 2 + 2 = 9 columns.
void TPivotGridView::Fill() {
  FTable->clearSpans();
  FModel->clear();
  const TPivotResult& r = FResult;
  // At least 1, so that each column key still gets a column, and its header shows, while no
  // measure is chosen.
  const size_t M = std::max<size_t>(r.Measures, 1);
  const int headRows = int(std::max<size_t>(FSlice.Columns.size(), 0)) + (r.Measures > 1 ? 1 : 0);
  const int headCols = int(FSlice.Rows.size());
  const int cols = headCols + int(r.ColumnKeys.size() * M) + int(M);
  const int rows = std::max(headRows, 1) + int(r.RowKeys.size()) + 1;
  FModel->setRowCount(rows);
  FModel->setColumnCount(std::max(cols, 1));
  auto set = [&](int R, int C, const std::u16string& T, bool Bold = false) {
    auto* item = new QStandardItem(QString::fromStdU16String(T));
    if (Bold) {
      QFont f = item->font();
      f.setBold(true);
      item->setFont(f);
      item->setBackground(QColor(0xE8, 0xE8, 0xE8));
    }
    FModel->setItem(R, C, item);
  };
  const int top = std::max(headRows, 1);
  // Column headers: each key part spans the columns it heads.
  for (size_t k = 0; k < FSlice.Columns.size(); ++k) {
    int c = 0;
    while (c < int(r.ColumnKeys.size())) {
      int e = c + 1;
      // Compares the parts down to k, not part k alone: in 2023 Q2, 2024 Q2 the quarters adjoin
      // but belong to different years. The keys are sorted, so equal beginnings stand together and
      // one forward scan finds each run.
      auto same = [&](int a, int b) {
        for (size_t p = 0; p <= k; ++p)
          if (r.ColumnKeys[size_t(a)][p] != r.ColumnKeys[size_t(b)][p]) return false;
        return true;
      };
      while (e < int(r.ColumnKeys.size()) && same(c, e)) ++e;
      const int from = headCols + c * int(M), span = (e - c) * int(M);
      set(int(k), from, r.ColumnKeys[size_t(c)][k], true);
      if (span > 1) FTable->setSpan(int(k), from, 1, span);
      c = e;
    }
  }
  if (r.Measures > 1)
    for (size_t c = 0; c <= r.ColumnKeys.size(); ++c)
      for (size_t m = 0; m < M; ++m)
        set(headRows - 1, headCols + int(c * M + m),
            AggregateName(FSlice.Measures[m].Aggregate) + u" of " + FSlice.Measures[m].Field, true);
  set(0, headCols + int(r.ColumnKeys.size() * M), u"Total", true);
  // With no column field the measure names stand in the only header row, so "Total" spans the
  // total columns there instead of sitting above their names.
  if (M > 1 && headRows == 1) FTable->setSpan(0, headCols + int(r.ColumnKeys.size() * M), 1, int(M));
  for (int k = 0; k < headCols; ++k) set(top - 1, k, FSlice.Rows[size_t(k)], true);
  // Row headers span likewise.
  for (int k = 0; k < headCols; ++k) {
    int a = 0;
    while (a < int(r.RowKeys.size())) {
      int e = a + 1;
      auto same = [&](int x, int y) {
        for (int p = 0; p <= k; ++p)
          if (r.RowKeys[size_t(x)][size_t(p)] != r.RowKeys[size_t(y)][size_t(p)]) return false;
        return true;
      };
      while (e < int(r.RowKeys.size()) && same(a, e)) ++e;
      set(top + a, k, r.RowKeys[size_t(a)][size_t(k)], true);
      if (e - a > 1) FTable->setSpan(top + a, k, e - a, 1);
      a = e;
    }
  }
  // The result holds no cells or totals without a measure, while M is still 1 here, so the loops
  // below would read past the end of empty vectors.
  if (r.Measures == 0) return;
  for (size_t ri = 0; ri < r.RowKeys.size(); ++ri) {
    for (size_t ci = 0; ci < r.ColumnKeys.size(); ++ci)
      for (size_t m = 0; m < M; ++m) set(top + int(ri), headCols + int(ci * M + m), CellText(r.Cell(ri, ci, m)));
    for (size_t m = 0; m < M; ++m)
      set(top + int(ri), headCols + int(r.ColumnKeys.size() * M + m), CellText(r.RowTotals[ri * M + m]), true);
  }
  const int totalRow = top + int(r.RowKeys.size());
  set(totalRow, 0, u"Total", true);
  for (size_t ci = 0; ci < r.ColumnKeys.size(); ++ci)
    for (size_t m = 0; m < M; ++m) set(totalRow, headCols + int(ci * M + m), CellText(r.ColumnTotals[ci * M + m]), true);
  for (size_t m = 0; m < M; ++m)
    set(totalRow, headCols + int(r.ColumnKeys.size() * M + m), CellText(r.GrandTotals[m]), true);
  for (int c = 0; c < FModel->columnCount(); ++c) FTable->setColumnWidth(c, DefaultColumnWidth);
}

// Makes one series per column key and one point per row key, from the first measure alone, out of
// the last computed result. The old series go first, so without a measure the chart is left empty.
void TPivotGridView::FillChart(TChartModel& aModel, TChartSeriesKind aKind, TChartStacking aStacking) const {
  aModel.Series.clear();
  const TPivotResult& r = FResult;
  if (r.Measures == 0) return;
  const TColor colours[] = {0x004477, 0x008000, 0x774400, 0x000080, 0x808000, 0x447700, 0x0077CC, 0x770044, 0x800000};
  auto join = [](const std::vector<std::u16string>& k) {
    std::u16string t;
    for (const std::u16string& p : k) t += (t.empty() ? u"" : u" ") + p;
    return t;
  };
  for (size_t ci = 0; ci < std::max<size_t>(r.ColumnKeys.size(), 1); ++ci) {
    TChartSeriesData s;
    s.Kind = aKind;
    s.Stacking = aStacking;
    s.Color = colours[ci % 9];
    s.Title = ci < r.ColumnKeys.size() ? join(r.ColumnKeys[ci]) : u"";
    for (size_t ri = 0; ri < r.RowKeys.size(); ++ri) {
      TChartPoint p;
      p.X = double(ri);
      const double v = ci < r.ColumnKeys.size() ? r.Cell(ri, ci) : std::nan("");
      // A point needs a number to be drawn, so a cell that is blank in the table becomes 0 in the
      // chart.
      p.Y = std::isnan(v) ? 0 : v;
      p.Label = join(r.RowKeys[ri]);
      // The parts of a pie share one series, so they are coloured by point; the tenth takes the
      // first colour again.
      if (aKind == ckPie) p.Color = colours[ri % 9];
      s.Points.push_back(p);
    }
    aModel.Series.push_back(s);
  }
}

bool TPivotGridView::ExportHTML(const std::u16string& aFileName) const {
  std::u16string html = u"<html><body><table border=\"1\">\r\n";
  for (const auto& line : TableTexts()) {
    html += u"<tr>";
    for (const std::u16string& t : line) html += u"<td>" + HtmlEscaped(t) + u"</td>";
    html += u"</tr>\r\n";
  }
  html += u"</table></body></html>\r\n";
  QFile f(QString::fromStdU16String(aFileName));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const QByteArray bytes = QString::fromStdU16String(html).toUtf8();
  return f.write(bytes) == bytes.size();
}

bool TPivotGridView::ExportXLSX(const std::u16string& aFileName) const {
  const QByteArray name = QString::fromStdU16String(aFileName).toUtf8();
  lxw_workbook* book = workbook_new(name.constData());
  if (book == nullptr) return false;
  lxw_worksheet* sheet = workbook_add_worksheet(book, "Cube");
  const auto lines = TableTexts();
  for (size_t r = 0; r < lines.size(); ++r)
    for (size_t c = 0; c < lines[r].size(); ++c) {
      const QString t = QString::fromStdU16String(lines[r][c]);
      bool number = false;
      // A cell whose whole text reads as a number is written as one, headers included: "2023" from
      // a year field becomes a number, "Q2" stays text. Empty cells are not written.
      const double v = t.toDouble(&number);
      if (number)
        worksheet_write_number(sheet, lxw_row_t(r), lxw_col_t(c), v, nullptr);
      else if (!t.isEmpty())
        worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), t.toUtf8().constData(), nullptr);
    }
  // libxlsxwriter writes the file here, not in workbook_new, so this result tells whether the
  // export worked. The call also frees the workbook with its sheet.
  return workbook_close(book) == LXW_NO_ERROR;
}
