// The grid's exports, each of every row with every group expanded: an HTML
// page (our writer), an XLSX workbook through libxlsxwriter (the summaries
// as SUM/COUNT formulas, SUBTOTAL within groups, or as formatted values),
// and pages through TGridPrinter (a PDF file, or a printer). Each file is
// written whole under a temporary name and then renamed; a file that
// cannot be written raises Exception with its name.
#pragma once

#include <QString>

#include "platform/grid/zqbgridview.h"

class QPagedPaintDevice;
class QPrinter;

void ExportGridToHtml(TGridView& Grid, const QString& FileName, const QString& Title = "DataExport");
void ExportGridToXlsx(TGridView& Grid, const QString& FileName, bool SumFormulas);

// Prints the grid on landscape pages: a title line, the column headers on
// every page, then the lines; the columns shrink to the page width when
// they are wider.
class TGridPrinter {
 public:
  explicit TGridPrinter(TGridView* Grid) : FGrid(Grid) {}
  QString Title;
  // The number of pages written.
  int ExportToPdf(const QString& FileName);
  int Print(QPrinter& Printer);

 private:
  int Render(QPagedPaintDevice& Device);
  TGridView* FGrid;
};
