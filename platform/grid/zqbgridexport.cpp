/*
 * Turns a grid's rows into an HTML page, an XLSX workbook or painted pages. Each export first
 * takes the columns and lines from the grid, then walks the lines in order and chooses the output
 * by line kind; index i in a line's texts, values and colours belongs to column i. Files go
 * through QSaveFile, so an exception before the commit leaves an existing target as it was. The
 * PDF and printer routes only set up their device, then share Render, which lays out and counts
 * the pages.
 */
#include "platform/grid/zqbgridexport.h"

#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>
#include <QTemporaryDir>
#include <xlsxwriter.h>

#include <map>

#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// Marked noreturn because callers go straight on after a failed check. The throw unwinds the
// caller's QSaveFile uncommitted, which discards its temporary file.
[[noreturn]] void CannotWrite(const QString& FileName) {
  throw Exception(u"Cannot write the file \"" + FromQString(FileName) + u"\"");
}

QString HtmlEscaped(const QString& Text) { return Text.toHtmlEscaped(); }

// "A", "B", ... "Z", "AA", ... for a 0-based column.
QString ColumnLetters(int Column) {
  QString letters;
  // There is no zero digit, so 1 is taken off before each division. Column 27 starts as c = 28: 27
  // % 26 gives B, then c = 27 / 26 = 1 gives A, so the result is "AB".
  for (int c = Column + 1; c > 0; c = (c - 1) / 26) letters.prepend(QChar('A' + (c - 1) % 26));
  return letters;
}

// Goes by the stored type, not the content: a string "12" counts as text. A null value of a
// numeric type still answers true, so callers test for null separately.
bool IsNumberValue(const QVariant& V) {
  switch (V.typeId()) {
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Short: case QMetaType::UShort:
      return true;
    default: return false;
  }
}

}  // namespace

// ---- HTML

void ExportGridToHtml(TGridView& Grid, const QString& FileName, const QString& Title) {
  const std::vector<TGridExportColumn> columns = Grid.ExportColumns();
  const std::vector<TGridExportLine> lines = Grid.ExportLines();
  QString html;
  html += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + HtmlEscaped(Title) +
          "</title>\n<style>\ntable { border-collapse: collapse; }\n"
          "th, td { border: 1px solid #999999; padding: 2px 6px; }\n"
          "th { background: #000000; color: #ffffff; }\n"
          "tr.group td { background: #e5e5e5; font-weight: bold; }\n"
          "tr.groupfooter td, tr.footer td { background: #e5e5e5; }\n"
          "td.number { text-align: right; }\n</style>\n</head>\n<body>\n<table>\n";
  for (const TGridExportLine& line : lines) {
    switch (line.Kind) {
      case TGridExportLine::elHeader:
        html += "<tr>";
        for (const QString& t : line.Texts) html += "<th>" + HtmlEscaped(t) + "</th>";
        html += "</tr>\n";
        break;
      case TGridExportLine::elGroup:
        // The caption is appended after the arg calls, so a percent sign in it can't be taken for
        // a placeholder. The indent grows by 16 pixels a level: level 2 gets 6 + 32 = 38.
        html += QString("<tr class=\"group\"><td colspan=\"%1\" style=\"padding-left: %2px\">")
                    .arg(columns.size())
                    .arg(6 + 16 * line.Level) +
                HtmlEscaped(line.Texts.empty() ? QString() : line.Texts[0]) + "</td></tr>\n";
        break;
      default: {
        // A null kind marks a data row; besides choosing the row's class it decides below whether
        // line breaks are turned into tags.
        const char* kind = line.Kind == TGridExportLine::elData ? nullptr
                           : line.Kind == TGridExportLine::elFooter ? "footer" : "groupfooter";
        html += kind == nullptr ? QString("<tr>") : QString("<tr class=\"%1\">").arg(kind);
        for (size_t i = 0; i < line.Texts.size(); ++i) {
          // A data cell's own colours; a wrapped grid's cells keep their
          // lines (a row is then as high as its tallest cell).
          QString style;
          // The colour lists may be shorter than Texts, and an invalid colour means the cell has
          // none of its own, so the style sheet's look remains.
          if (i < line.Backgrounds.size() && line.Backgrounds[i].isValid())
            style += "background:" + line.Backgrounds[i].name() + ";";
          if (i < line.TextColors.size() && line.TextColors[i].isValid())
            style += "color:" + line.TextColors[i].name() + ";";
          QString td = columns[i].Numeric ? "<td class=\"number\"" : "<td";
          if (!style.isEmpty()) td += " style=\"" + style + "\"";
          QString text = HtmlEscaped(line.Texts[i]);
          // Must follow the escaping, which would otherwise turn the inserted tags into visible
          // text.
          if (kind == nullptr && columns[i].WordWrap) text.replace("\n", "<br>");
          html += td + ">" + text + "</td>";
        }
        html += "</tr>\n";
      }
    }
  }
  html += "</table>\n</body>\n</html>\n";
  QSaveFile file(FileName);
  if (!file.open(QIODevice::WriteOnly)) CannotWrite(FileName);
  file.write(html.toUtf8());
  // The result of write needs no test of its own: QSaveFile remembers a write error and commit
  // then fails.
  if (!file.commit()) CannotWrite(FileName);
}

// ---- XLSX

void ExportGridToXlsx(TGridView& Grid, const QString& FileName, bool SumFormulas) {
  const std::vector<TGridExportColumn> columns = Grid.ExportColumns();
  const std::vector<TGridExportLine> lines = Grid.ExportLines();
  // The workbook is written beside its target, then renamed over it.
  const QFileInfo target(FileName);
  // Opened before the workbook is built, so a target that can't be written fails early. The
  // library writes to a path of its own, so the book is made in the scratch directory and its
  // bytes are copied into this file at the end. The directory removes itself on every way out.
  QSaveFile file(FileName);
  if (!file.open(QIODevice::WriteOnly)) CannotWrite(FileName);
  QTemporaryDir scratch(target.absolutePath() + "/.xlsx-XXXXXX");
  if (!scratch.isValid()) CannotWrite(FileName);
  const QByteArray path = QFile::encodeName(scratch.filePath("book.xlsx"));
  lxw_workbook* book = workbook_new(path.constData());
  if (book == nullptr) CannotWrite(FileName);
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  lxw_format* bold = workbook_add_format(book);
  format_set_bold(bold);
  std::vector<lxw_format*> numberFormats, summaryFormats;
  // Both vectors get one entry per column to stay indexable by column. A number format may be
  // null, meaning the default look; a summary format always exists, since it carries the bold.
  for (const TGridExportColumn& c : columns) {
    lxw_format* f = nullptr;
    if (!c.DisplayFormat.isEmpty()) {
      f = workbook_add_format(book);
      format_set_num_format(f, c.DisplayFormat.toUtf8().constData());
    }
    numberFormats.push_back(f);
    lxw_format* s = workbook_add_format(book);
    format_set_bold(s);
    // Only a sum takes the summary's pattern; a count is written in plain bold.
    const QString pattern = c.Summary.Kind == gskSum ? c.Summary.Format : QString();
    if (!pattern.isEmpty()) format_set_num_format(s, pattern.toUtf8().constData());
    summaryFormats.push_back(s);
  }
  // The library measures widths in characters, so pixels are divided by 7, with 6 as the least:
  // 140 pixels become 20.
  for (size_t i = 0; i < columns.size(); ++i)
    worksheet_set_column(sheet, lxw_col_t(i), lxw_col_t(i), std::max(6.0, columns[i].Width / 7.0), nullptr);
  // The formats of coloured or wrapped cells, one per combination.
  std::map<QString, lxw_format*> cellFormats;
  auto cellFormat = [&](const QString& NumFormat, const QColor& Back, const QColor& Fore, bool Wrap) {
    // An absent colour leaves its place empty, so combinations stay distinct: format 0.00 on
    // yellow with wrapping gives "0.00|#ffff00||w". Reusing formats keeps the workbook from
    // gaining one per cell.
    const QString key = NumFormat + "|" + (Back.isValid() ? Back.name() : "") + "|" +
                        (Fore.isValid() ? Fore.name() : "") + (Wrap ? "|w" : "|");
    auto it = cellFormats.find(key);
    if (it != cellFormats.end()) return it->second;
    lxw_format* f = workbook_add_format(book);
    if (!NumFormat.isEmpty()) format_set_num_format(f, NumFormat.toUtf8().constData());
    if (Back.isValid()) {
      format_set_pattern(f, LXW_PATTERN_SOLID);
      // The library takes colours as 0xRRGGBB, so the alpha byte is masked off.
      format_set_bg_color(f, lxw_color_t(Back.rgb() & 0xFFFFFF));
    }
    if (Fore.isValid()) format_set_font_color(f, lxw_color_t(Fore.rgb() & 0xFFFFFF));
    if (Wrap) format_set_text_wrap(f);
    cellFormats[key] = f;
    return f;
  };

  const bool grouped = std::any_of(lines.begin(), lines.end(),
                                   [](const TGridExportLine& l) { return l.Kind == TGridExportLine::elGroup; });
  // The sums and counts of the data rows between two sheet rows, for the
  // values stored beside the formulas.
  auto total = [&](size_t Column, int FromLine, int ToLine, TGridSummaryKind Kind) {
    double sum = 0;
    int64_t count = 0;
    // FromLine is included and ToLine is not. Group captions and footers inside the range are
    // passed over, so a grand total doesn't add the group totals again.
    for (int l = FromLine; l < ToLine; ++l) {
      const TGridExportLine& line = lines[size_t(l)];
      if (line.Kind != TGridExportLine::elData) continue;
      const QVariant& v = line.Values[Column];
      // Nulls count neither here nor in the sheet's COUNT and COUNTA, which keeps the stored value
      // equal to the formula's.
      if (v.isNull() || !v.isValid()) continue;
      ++count;
      sum += v.toDouble();
    }
    return Kind == gskCount ? double(count) : sum;
  };
  auto writeSummaries = [&](lxw_row_t Row, int FromLine, int ToLine) {
    for (size_t c = 0; c < columns.size(); ++c) {
      const TGridSummaryKind kind = columns[c].Summary.Kind;
      if (kind == gskNone) continue;
      const double value = total(c, FromLine, ToLine, kind);
      // Without formulas the computed total is written as a fixed number.
      if (!SumFormulas) {
        worksheet_write_number(sheet, Row, lxw_col_t(c), value, summaryFormats[c]);
        continue;
      }
      // Lines map one to one onto sheet rows (1-based in references).
      const QString range =
          ColumnLetters(int(c)) + QString::number(FromLine + 1) + ":" + ColumnLetters(int(c)) + QString::number(ToLine);
      QString formula;
      // SUBTOTAL skips other SUBTOTAL cells in its range, so the grand footer can span the group
      // footers without counting twice. Function 9 sums, 2 counts numbers and 3 counts filled
      // cells; text columns need the last, as COUNT would ignore them.
      if (grouped) formula = QString("=SUBTOTAL(%1,%2)").arg(kind == gskSum ? 9 : (columns[c].Numeric ? 2 : 3)).arg(range);
      else formula = (kind == gskSum ? QString("=SUM(%1)") : QString(columns[c].Numeric ? "=COUNT(%1)" : "=COUNTA(%1)")).arg(range);
      // The value is stored as the formula's result, for programs that show the sheet without
      // recalculating.
      worksheet_write_formula_num(sheet, Row, lxw_col_t(c), formula.toUtf8().constData(), summaryFormats[c], value);
    }
  };
  // Every line takes the sheet row of its own index. The formula ranges rest on this, so a line
  // must not be skipped or split.
  for (size_t l = 0; l < lines.size(); ++l) {
    const TGridExportLine& line = lines[l];
    const lxw_row_t row = lxw_row_t(l);
    switch (line.Kind) {
      case TGridExportLine::elHeader:
        for (size_t c = 0; c < line.Texts.size(); ++c)
          worksheet_write_string(sheet, row, lxw_col_t(c), line.Texts[c].toUtf8().constData(), bold);
        break;
      case TGridExportLine::elGroup:
        worksheet_write_string(sheet, row, 0, line.Texts.empty() ? "" : line.Texts[0].toUtf8().constData(), bold);
        break;
      case TGridExportLine::elData: {
        int lineCount = 1;
        for (size_t c = 0; c < line.Values.size(); ++c) {
          const QVariant& v = line.Values[c];
          const QColor back = c < line.Backgrounds.size() ? line.Backgrounds[c] : QColor();
          const QColor fore = c < line.TextColors.size() ? line.TextColors[c] : QColor();
          lxw_format* f = IsNumberValue(v) ? numberFormats[c] : nullptr;
          // A cell takes a single format, so once it has a colour or wraps, its number format has
          // to be merged into the combined one.
          if (back.isValid() || fore.isValid() || columns[c].WordWrap)
            f = cellFormat(IsNumberValue(v) ? columns[c].DisplayFormat : QString(), back, fore, columns[c].WordWrap);
          // Counts only the breaks in the text, not lines made by wrapping at the column's width:
          // two breaks give 3 lines and a row of 45 points.
          if (columns[c].WordWrap) lineCount = std::max(lineCount, int(line.Texts[c].count('\n')) + 1);
          if (v.isNull() || !v.isValid()) {
            // A null cell is still written when it has a format, or its background would be lost.
            if (f != nullptr) worksheet_write_blank(sheet, row, lxw_col_t(c), f);
            continue;
          }
          // Numbers go in as numbers rather than display text, so that the summary formulas can
          // add them.
          if (IsNumberValue(v)) worksheet_write_number(sheet, row, lxw_col_t(c), v.toDouble(), f);
          else worksheet_write_string(sheet, row, lxw_col_t(c), line.Texts[c].toUtf8().constData(), f);
        }
        // A wrapped row as high as its tallest cell (15 points a line).
        if (lineCount > 1) worksheet_set_row(sheet, row, 15.0 * lineCount, nullptr);
        break;
      }
      case TGridExportLine::elGroupFooter:
        // The range begins just after GroupFirstLine and stops before this footer.
        writeSummaries(row, line.GroupFirstLine + 1, int(l));
        break;
      case TGridExportLine::elFooter:
        writeSummaries(row, 1, int(l));
        break;
    }
  }
  // Closing writes the workbook to disk and frees it with its sheets and formats; it must come
  // before the file is read back, and none of those pointers may be used afterwards.
  if (workbook_close(book) != LXW_NO_ERROR) CannotWrite(FileName);
  QFile written(scratch.filePath("book.xlsx"));
  if (!written.open(QIODevice::ReadOnly)) CannotWrite(FileName);
  file.write(written.readAll());
  if (!file.commit()) CannotWrite(FileName);
}

// ---- Printing

int TGridPrinter::ExportToPdf(const QString& FileName) {
  QSaveFile file(FileName);
  if (!file.open(QIODevice::WriteOnly)) CannotWrite(FileName);
  int pages = 0;
  {
    // The writer has a scope of its own so that it is gone before commit closes the file beneath
    // it. The page setup comes before Render, which begins painting at once.
    QPdfWriter writer(&file);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageOrientation(QPageLayout::Landscape);
    writer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    writer.setTitle(Title.isEmpty() ? QString("Grid") : Title);
    pages = Render(writer);
  }
  if (!file.commit()) CannotWrite(FileName);
  return pages;
}

int TGridPrinter::Print(QPrinter& Printer) {
  // Only the orientation is set; paper size and margins stay as the caller's printer has them.
  Printer.setPageOrientation(QPageLayout::Landscape);
  return Render(Printer);
}

// Paints all lines and returns the page count. The first line must exist and be the header,
// because it is repeated from lines.front() on each page.
int TGridPrinter::Render(QPagedPaintDevice& Device) {
  const std::vector<TGridExportColumn> columns = FGrid->ExportColumns();
  const std::vector<TGridExportLine> lines = FGrid->ExportLines();
  QPainter p;
  if (!p.begin(&Device)) throw Exception(u"Cannot start printing the grid");
  const QRect page = Device.pageLayout().paintRectPixels(Device.logicalDpiX());
  // The painter's origin is already the corner of the printable rectangle, so only its size is
  // used.
  const QRect area(0, 0, page.width(), page.height());
  QFont font("DejaVu Sans", 9);
  p.setFont(font);
  const int rowHeight = int(p.fontMetrics().height() * 1.4);
  int totalWidth = 0;
  for (const TGridExportColumn& c : columns) totalWidth += std::max(c.Width, 20);
  // Screen widths (96 dots an inch) in the device's dots, shrunk to the page.
  const double scale = std::min(Device.logicalDpiX() / 96.0, double(area.width()) / std::max(totalWidth, 1));
  // Holds the column edges, one more than there are columns. With 1200 dots an inch, a page 12000
  // dots wide and columns totalling 1920, the scale is min(12.5, 6.25), so a 100-pixel column gets
  // 625 dots. Rounding down keeps the last edge within the page.
  std::vector<int> xs{0};
  for (const TGridExportColumn& c : columns) xs.push_back(xs.back() + int(std::max(c.Width, 20) * scale));

  int pages = 1;
  int y = 0;
  const int pad = int(3 * Device.logicalDpiX() / 96.0);
  // A data line's height: one text line, or with word wrap its tallest cell.
  auto lineHeight = [&](const TGridExportLine& Line) {
    // Measures with the painter's current font, so the regular font must be set before the call.
    int h = rowHeight;
    if (Line.Kind != TGridExportLine::elData) return h;
    for (size_t c = 0; c < columns.size() && c < Line.Texts.size(); ++c) {
      if (!columns[c].WordWrap) continue;
      const QRect r = p.fontMetrics().boundingRect(QRect(0, 0, std::max(1, xs[c + 1] - xs[c] - 2 * pad), 100000),
                                                   Qt::TextWordWrap, Line.Texts[c]);
      // Adds the spare space of a normal row, so a wrapped cell holding one line comes out exactly
      // rowHeight high.
      h = std::max(h, r.height() + rowHeight - p.fontMetrics().height());
    }
    // Leaves room for the title and header rows, so even the tallest line fits on a fresh page.
    return std::min(h, area.height() - 2 * rowHeight);
  };
  auto drawCells = [&](const std::vector<QString>& Texts, const QColor& Back, const QColor& Fore, bool Bold,
                       const TGridExportLine* Line = nullptr, int Height = 0) {
    // Draws one row at y and moves y below it. Line is given for data rows only and brings their
    // own colours and word wrap; a Height of 0 means rowHeight. The painter is left with this
    // row's font and pen.
    QFont f = font;
    f.setBold(Bold);
    p.setFont(f);
    const int h = Height > 0 ? Height : rowHeight;
    // Runs over the columns, not the texts, so a row with fewer texts still gets all its boxes.
    for (size_t c = 0; c < columns.size(); ++c) {
      const QRect cell(xs[c], y, xs[c + 1] - xs[c], h);
      QColor back = Back, fore = Fore;
      if (Line != nullptr && c < Line->Backgrounds.size() && Line->Backgrounds[c].isValid()) back = Line->Backgrounds[c];
      if (Line != nullptr && c < Line->TextColors.size() && Line->TextColors[c].isValid()) fore = Line->TextColors[c];
      if (back.isValid()) p.fillRect(cell, back);
      p.setPen(QColor(160, 160, 160));
      p.drawRect(cell);
      if (c < Texts.size()) {
        p.setPen(fore);
        const int wrap = Line != nullptr && columns[c].WordWrap ? int(Qt::TextWordWrap) : 0;
        p.drawText(cell.adjusted(pad, 0, -pad, 0),
                   Qt::AlignVCenter | wrap | (columns[c].Numeric ? Qt::AlignRight : Qt::AlignLeft), Texts[c]);
      }
    }
    y += h;
  };
  auto pageTop = [&] {
    // Leaves y at two row heights, the space that lineHeight sets aside. It reads pages, so the
    // count must be raised before the call.
    y = 0;
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, area.width(), rowHeight), Qt::AlignVCenter | Qt::AlignLeft,
               (Title.isEmpty() ? QString("Grid") : Title) + QString("  -  page %1").arg(pages));
    y = rowHeight;
    drawCells(lines.front().Texts, Qt::black, Qt::white, true);
  };
  pageTop();
  // Starts at 1 because pageTop has already drawn the header line.
  for (size_t l = 1; l < lines.size(); ++l) {
    // The previous row may have left a bold font, which would falsify the measuring.
    p.setFont(font);
    const int height = lineHeight(lines[l]);
    // One break is enough: with an area of 1000 and rows of 50, a line is at most 900 high and a
    // new page starts at 100, which just fits.
    if (y + height > area.height()) {
      Device.newPage();
      ++pages;
      pageTop();
    }
    const TGridExportLine& line = lines[l];
    switch (line.Kind) {
      case TGridExportLine::elGroup: {
        // The caption gets one box across all columns, indented by 5 more pads a level: level 2
        // starts 11 pads in.
        const QRect cell(xs.front(), y, xs.back() - xs.front(), rowHeight);
        p.fillRect(cell, QColor(229, 229, 229));
        QFont f = font;
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(cell.adjusted(pad * (1 + 5 * line.Level), 0, -pad, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   line.Texts.empty() ? QString() : line.Texts[0]);
        y += rowHeight;
        break;
      }
      case TGridExportLine::elData:
        // The shading follows the index among all lines, so captions and footers also advance it;
        // odd lines keep the paper's colour.
        drawCells(line.Texts, (l % 2) ? QColor() : QColor(240, 240, 240), Qt::black, false, &line, height);
        break;
      default:
        // Both footer kinds come here. No line is passed, so their texts are not wrapped.
        drawCells(line.Texts, QColor(229, 229, 229), Qt::black, true);
    }
  }
  // Ends the painting here, so the document is complete before the caller commits the file.
  p.end();
  return pages;
}
