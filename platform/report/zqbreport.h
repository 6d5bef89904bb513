// The report engine: a template of bands in our own XML (TReportTemplate),
// prepared over the datasets registered by name into pages of positioned
// texts (TReportEngine -> TPreparedReport), and the writers of a prepared
// report: PDF (QPdfWriter), page pictures (QImage, JPEG), XLSX
// (libxlsxwriter), and our own RTF, HTML, CSV and plain text. The template
// format is described in README.md.
//
// Threading: this unit links Qt6::Gui only (no widget); a report can be
// prepared and written on any thread, one report per thread (the PDF worker
// of the framework runs it on its own thread). Every file is written whole
// under a temporary name and renamed over its name, so that a failure
// leaves no partial file.
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/core/zqbsysutils.h"

class QPainter;
class TDataSet;

// A template that does not parse, a band over a dataset not registered, a
// field not in its dataset, a file that cannot be written.
class EReportError : public Exception {
 public:
  using Exception::Exception;
};

// One text of a band: its place in millimetres from the band's top left.
struct TReportMemo {
  double Left = 0, Top = 0, Width = 0, Height = 0;  // Width/Height 0: to the band's right/bottom
  QString Text;                                     // with [frDB."Field"], [Page], [TotalPages], [Date]
  QString Font = "Arial";
  double Size = 10;
  bool Bold = false;
  bool Italic = false;
  bool Frame = false;
  int Align = 0;  // 0 left, 1 centre, 2 right
  QColor Color = Qt::black;
  QColor Fill;  // invalid: none
};

struct TReportBand {
  bool Present = false;
  double Height = 0;
  QString DataSet;  // master data only
  bool CrossTab = false;  // master data only: one row per record, one column per field
  QString CrossTabFont = "Arial";
  double CrossTabSize = 9;
  std::vector<TReportMemo> Memos;
};

class TReportTemplate {
 public:
  // Raises EReportError "Report template line %d: %s" for text that does
  // not parse; an empty text gives an empty template (IsEmpty).
  void LoadFromText(const std::u16string& Text);
  void LoadFromFile(const std::u16string& FileName);
  std::u16string SaveToText() const;
  bool IsEmpty() const { return !Title.Present && !MasterData.Present && !PageFooter.Present && !ColumnHeader.Present; }
  // The fields of the dataset DataSetName the bands refer to, in order.
  std::vector<std::u16string> FieldsUsed(const std::u16string& DataSetName) const;

  QString Name;
  double PageWidth = 210, PageHeight = 297;  // A4 portrait
  double MarginLeft = 10, MarginTop = 10, MarginRight = 10, MarginBottom = 10;
  int PaperSize = 9;
  TReportBand Title, ColumnHeader, MasterData, PageFooter;
};

// A text placed on a prepared page, in millimetres from the page's corner.
struct TReportItem {
  QRectF Rect;
  QString Text;
  QString Font;
  double Size = 10;
  bool Bold = false, Italic = false, Frame = false;
  int Align = 0;
  QColor Color = Qt::black, Fill;
};

struct TReportPage {
  std::vector<TReportItem> Items;
};

struct TPreparedReport {
  QString Title;
  double PageWidth = 210, PageHeight = 297;
  std::vector<TReportPage> Pages;
  // The data as a table for the spreadsheet, CSV and text writers: the
  // column captions, then one line per record.
  QStringList Header;
  std::vector<QStringList> Rows;
  // The pages and items whose text holds What (letter case ignored), in
  // page order: pairs of (page, item).
  std::vector<std::pair<int, int>> Find(const QString& What) const;
};

class TReportEngine {
 public:
  // The dataset a template names (the framework registers "frDB"); not
  // owned; nullptr removes it.
  void RegisterDataSet(const std::u16string& Name, TDataSet* DataSet);
  TDataSet* DataSetByName(const std::u16string& Name) const;
  // Fills the template from the first record of its master dataset to the
  // last (the dataset is left on its last record). The date of [Date].
  TPreparedReport Prepare(const TReportTemplate& Template, const QString& Title = QString());
  QString DateText;  // empty: today as yyyy-MM-dd

 private:
  std::map<std::u16string, TDataSet*> FDataSets;
};

// Paints one prepared page at PixelsPerMm on a painter already begun.
void PaintReportPage(QPainter& Painter, const TPreparedReport& Report, int Page, double PixelsPerMm);

struct TReportPdfOptions {
  QString Author;
  QString Title;
};
// Raises EReportError naming the file when it cannot be written.
void WriteReportPdf(const TPreparedReport& Report, const std::u16string& FileName,
                    const TReportPdfOptions& Options = {});
// The page at Dpi dots per inch on white.
QImage ReportPageImage(const TPreparedReport& Report, int Page, int Dpi = 96);
// Page 1 to FileName, every further page to FileName with "-2", "-3" …
// before its extension. The number of files written.
int WriteReportJpeg(const TPreparedReport& Report, const std::u16string& FileName, int Dpi = 150);
void WriteReportXlsx(const TPreparedReport& Report, const std::u16string& FileName);
void WriteReportCsv(const TPreparedReport& Report, const std::u16string& FileName);
void WriteReportText(const TPreparedReport& Report, const std::u16string& FileName);
// Each page a division with its texts placed absolutely.
void WriteReportHtml(const TPreparedReport& Report, const std::u16string& FileName);
void WriteReportRtf(const TPreparedReport& Report, const std::u16string& FileName);

// The built-in template of a table print: A4 portrait, margins 10 mm, the
// title "Automated Table Print [Date]" in bold Calibri, centred, a master
// band over "frDB" holding one cross-tab, and the page footer "[Page]".
std::u16string TablePrintTemplateText();
