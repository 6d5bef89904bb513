// The report engine and its writers (see zqbreport.h and README.md).
#include "platform/report/zqbreport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/data/zqbdataset.h"

namespace {

QString Q(const std::u16string& Text) { return QString::fromStdU16String(Text); }
std::u16string U(const QString& Text) { return Text.toStdU16String(); }

[[noreturn]] void CannotWrite(const std::u16string& FileName, const QString& Why) {
  throw EReportError(u"Unable to write the report file \"" + FileName + u"\": " + U(Why));
}

// The whole of Bytes to FileName through a temporary file renamed over it.
void WriteWhole(const std::u16string& FileName, const QByteArray& Bytes) {
  // The bytes reach FileName at commit; when an error is thrown before it, the temporary file is
  // dropped and an earlier file of that name stays as it was.
  QSaveFile file(Q(FileName));
  if (!file.open(QIODevice::WriteOnly)) CannotWrite(FileName, file.errorString());
  if (file.write(Bytes) != Bytes.size()) CannotWrite(FileName, file.errorString());
  if (!file.commit()) CannotWrite(FileName, file.errorString());
}

// ---- The template's XML ---------------------------------------------------------------------------------

double Number(const QXmlStreamAttributes& A, const char* Name, double Default) {
  // A missing attribute gives Default unchecked; text that is no number, or a value below 0 or
  // above 10000, throws. LoadFromText catches the error and puts the template's line before it.
  if (!A.hasAttribute(Name)) return Default;
  bool ok = false;
  const double v = A.value(Name).toDouble(&ok);
  if (!ok || v < 0 || v > 10000) throw EReportError(Format(u"attribute %s is not a size", {U(QString(Name))}));
  return v;
}
bool Flag(const QXmlStreamAttributes& A, const char* Name) {
  const QString v = A.value(Name).toString().toLower();
  return v == "true" || v == "1" || v == "yes";
}
// The numbers are those PaintReportPage and the HTML writer test: 1 centre, 2 right. Other text, a
// missing attribute included, means left (0).
int AlignOf(const QString& Text) {
  if (Text.compare("Center", Qt::CaseInsensitive) == 0 || Text.compare("Centre", Qt::CaseInsensitive) == 0) return 1;
  if (Text.compare("Right", Qt::CaseInsensitive) == 0) return 2;
  return 0;
}
const char* AlignName(int Align) { return Align == 1 ? "Center" : Align == 2 ? "Right" : "Left"; }

// The pointer goes into T itself, so ReadBand fills the template in place; nullptr makes
// LoadFromText refuse the element.
TReportBand* BandOf(TReportTemplate& T, const QStringView Name) {
  if (Name == u"ReportTitle") return &T.Title;
  if (Name == u"ColumnHeader") return &T.ColumnHeader;
  if (Name == u"MasterData") return &T.MasterData;
  if (Name == u"PageFooter") return &T.PageFooter;
  return nullptr;
}

// The reader stands on the band's start element and is past its content on return. Each child must
// be read to its own end, by readElementText or skipCurrentElement, or the loop would take what is
// inside it for the band's next child.
void ReadBand(QXmlStreamReader& X, TReportBand& Band) {
  const QXmlStreamAttributes a = X.attributes();
  Band.Present = true;
  Band.Height = Number(a, "Height", 8);
  Band.DataSet = a.value("DataSet").toString();
  while (X.readNextStartElement()) {
    const QXmlStreamAttributes m = X.attributes();
    if (X.name() == u"Memo") {
      TReportMemo memo;
      memo.Left = Number(m, "Left", 0);
      memo.Top = Number(m, "Top", 0);
      memo.Width = Number(m, "Width", 0);
      memo.Height = Number(m, "Height", 0);
      if (m.hasAttribute("Font")) memo.Font = m.value("Font").toString();
      memo.Size = std::max(1.0, Number(m, "Size", 10));
      memo.Bold = Flag(m, "Bold");
      memo.Italic = Flag(m, "Italic");
      memo.Frame = Flag(m, "Frame");
      memo.Align = AlignOf(m.value("Align").toString());
      if (m.hasAttribute("Color")) memo.Color = QColor(m.value("Color").toString());
      if (m.hasAttribute("Fill")) memo.Fill = QColor(m.value("Fill").toString());
      // This moves the reader to the memo's end, so the attributes are taken from the copy made
      // before it.
      memo.Text = X.readElementText();
      Band.Memos.push_back(memo);
    } else if (X.name() == u"CrossTab") {
      Band.CrossTab = true;
      if (m.hasAttribute("Font")) Band.CrossTabFont = m.value("Font").toString();
      Band.CrossTabSize = std::max(1.0, Number(m, "Size", 9));
      X.skipCurrentElement();
    } else {
      throw EReportError(u"unknown element " + U(X.name().toString()));
    }
  }
}

// The counterpart of ReadBand: what is left out here must be what ReadBand takes for a missing
// attribute. A width of 0 is not written and reads back as 0, which Band stretches to the right
// margin.
void WriteBand(QXmlStreamWriter& X, const char* Name, const TReportBand& Band) {
  if (!Band.Present) return;
  X.writeStartElement(Name);
  X.writeAttribute("Height", QString::number(Band.Height));
  if (!Band.DataSet.isEmpty()) X.writeAttribute("DataSet", Band.DataSet);
  if (Band.CrossTab) {
    X.writeStartElement("CrossTab");
    X.writeAttribute("Font", Band.CrossTabFont);
    X.writeAttribute("Size", QString::number(Band.CrossTabSize));
    X.writeEndElement();
  }
  for (const TReportMemo& m : Band.Memos) {
    X.writeStartElement("Memo");
    X.writeAttribute("Left", QString::number(m.Left));
    X.writeAttribute("Top", QString::number(m.Top));
    if (m.Width > 0) X.writeAttribute("Width", QString::number(m.Width));
    if (m.Height > 0) X.writeAttribute("Height", QString::number(m.Height));
    X.writeAttribute("Font", m.Font);
    X.writeAttribute("Size", QString::number(m.Size));
    if (m.Bold) X.writeAttribute("Bold", "true");
    if (m.Italic) X.writeAttribute("Italic", "true");
    if (m.Frame) X.writeAttribute("Frame", "true");
    if (m.Align != 0) X.writeAttribute("Align", AlignName(m.Align));
    if (m.Color != QColor(Qt::black)) X.writeAttribute("Color", m.Color.name());
    if (m.Fill.isValid()) X.writeAttribute("Fill", m.Fill.name());
    X.writeCharacters(m.Text);
    X.writeEndElement();
  }
  X.writeEndElement();
}

// The field names of [DataSet."Field"] and [DataSet.Field] in Text.
void FieldsIn(const QString& Text, const QString& DataSet, std::vector<std::u16string>& Out) {
  // For DataSet frDB the search is for "[frDB." in any letter case, and [frDB."Name"] gives Name
  // with the quotes taken off. Names stand in Out in the order first met, each spelling once; that
  // order becomes the order of the report's columns.
  const QString start = "[" + DataSet + ".";
  for (qsizetype at = Text.indexOf(start, 0, Qt::CaseInsensitive); at >= 0;
       at = Text.indexOf(start, at + 1, Qt::CaseInsensitive)) {
    const qsizetype end = Text.indexOf(']', at);
    // A bracket that is not closed ends the search; no later one can be closed either.
    if (end < 0) break;
    QString name = Text.mid(at + start.size(), end - at - start.size());
    if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.mid(1, name.size() - 2);
    const std::u16string n = U(name);
    if (std::find(Out.begin(), Out.end(), n) == Out.end()) Out.push_back(n);
  }
}

}  // namespace

// The template is emptied first and the text read into a local one, moved in at the end. So blank
// text gives an empty template without an error, and a faulty one leaves it empty, not half read.
void TReportTemplate::LoadFromText(const std::u16string& Text) {
  *this = TReportTemplate();
  if (Text.find_first_not_of(u" \t\r\n") == std::u16string::npos) return;
  QXmlStreamReader x(Q(Text));
  TReportTemplate t;
  try {
    if (!x.readNextStartElement()) throw EReportError(u"no element");
    if (x.name() != u"Report") throw EReportError(u"the first element is not Report");
    t.Name = x.attributes().value("Name").toString();
    while (x.readNextStartElement()) {
      if (x.name() != u"Page") throw EReportError(u"unknown element " + U(x.name().toString()));
      const QXmlStreamAttributes a = x.attributes();
      t.PageWidth = std::max(20.0, Number(a, "Width", 210));
      t.PageHeight = std::max(20.0, Number(a, "Height", 297));
      t.MarginLeft = Number(a, "Left", 10);
      t.MarginTop = Number(a, "Top", 10);
      t.MarginRight = Number(a, "Right", 10);
      t.MarginBottom = Number(a, "Bottom", 10);
      t.PaperSize = int(Number(a, "PaperSize", 9));
      while (x.readNextStartElement()) {
        TReportBand* band = BandOf(t, x.name());
        if (band == nullptr) throw EReportError(u"unknown element " + U(x.name().toString()));
        ReadBand(x, *band);
      }
    }
    // readNextStartElement returns false at an element's end and on malformed XML alike, so the
    // loops above end quietly on both and the error must be asked for here.
    if (x.hasError()) throw EReportError(U(x.errorString()));
  } catch (const EReportError& e) {
    // The line the reader had reached when the error was thrown, which for a bad attribute is that
    // of its element's start tag end.
    const qint64 line = x.lineNumber() > 0 ? x.lineNumber() : 1;
    throw EReportError(Format(u"Report template line %d: %s", {int32_t(line), e.Message()}));
  }
  // Checked after the defaults are in: a page 20 mm wide with the default margins of 10 and 10 has
  // no width left and is refused.
  if (t.MarginLeft + t.MarginRight >= t.PageWidth || t.MarginTop + t.MarginBottom >= t.PageHeight)
    throw EReportError(u"Report template line 1: the margins leave no room on the page");
  *this = std::move(t);
}

void TReportTemplate::LoadFromFile(const std::u16string& FileName) {
  QFile file(Q(FileName));
  if (!file.open(QIODevice::ReadOnly))
    throw EReportError(u"Unable to read the report template \"" + FileName + u"\": " + U(file.errorString()));
  LoadFromText(U(QString::fromUtf8(file.readAll())));
}

std::u16string TReportTemplate::SaveToText() const {
  QString out;
  QXmlStreamWriter x(&out);
  x.setAutoFormatting(true);
  x.writeStartDocument();
  x.writeStartElement("Report");
  x.writeAttribute("Version", "1");
  if (!Name.isEmpty()) x.writeAttribute("Name", Name);
  x.writeStartElement("Page");
  x.writeAttribute("Width", QString::number(PageWidth));
  x.writeAttribute("Height", QString::number(PageHeight));
  x.writeAttribute("Left", QString::number(MarginLeft));
  x.writeAttribute("Top", QString::number(MarginTop));
  x.writeAttribute("Right", QString::number(MarginRight));
  x.writeAttribute("Bottom", QString::number(MarginBottom));
  x.writeAttribute("PaperSize", QString::number(PaperSize));
  WriteBand(x, "ReportTitle", Title);
  WriteBand(x, "ColumnHeader", ColumnHeader);
  WriteBand(x, "MasterData", MasterData);
  WriteBand(x, "PageFooter", PageFooter);
  x.writeEndElement();
  x.writeEndElement();
  x.writeEndDocument();
  return U(out);
}

// The bands are gone through in a fixed order and a name keeps its first place. Run calls this for
// the header and again for each row, and relies on both giving the same order.
std::vector<std::u16string> TReportTemplate::FieldsUsed(const std::u16string& DataSetName) const {
  std::vector<std::u16string> out;
  for (const TReportBand* b : {&Title, &ColumnHeader, &MasterData, &PageFooter})
    for (const TReportMemo& m : b->Memos) FieldsIn(m.Text, Q(DataSetName), out);
  return out;
}

// ---- Preparing ------------------------------------------------------------------------------------------

std::vector<std::pair<int, int>> TPreparedReport::Find(const QString& What) const {
  // Pairs of page and item index, by page and then in the order the items were laid out; the
  // preview takes the first. An empty What would be contained in every text, so it finds nothing.
  std::vector<std::pair<int, int>> out;
  if (What.isEmpty()) return out;
  for (size_t p = 0; p < Pages.size(); ++p)
    for (size_t i = 0; i < Pages[p].Items.size(); ++i)
      if (Pages[p].Items[i].Text.contains(What, Qt::CaseInsensitive)) out.emplace_back(int(p), int(i));
  return out;
}

// The engine keeps the bare pointer, so a data set must be registered as nullptr before it is
// destroyed. Names are stored as given; DataSetByName compares them without regard to letter case.
void TReportEngine::RegisterDataSet(const std::u16string& Name, TDataSet* DataSet) {
  if (DataSet == nullptr)
    FDataSets.erase(Name);
  else
    FDataSets[Name] = DataSet;
}

TDataSet* TReportEngine::DataSetByName(const std::u16string& Name) const {
  for (const auto& [name, ds] : FDataSets)
    if (SameText(name, Name)) return ds;
  return nullptr;
}

namespace {

// Stands in an item's text for the page count, which is not known until the last page is laid out;
// Run replaces it at the end. The control characters keep it apart from ordinary text.
const QString kTotalPages = QStringLiteral("\x01TotalPages\x01");

// Lays one template out into R, for a single Run. Y is the pen: bands and rows are placed at it
// and move it down, and items go to the last page of R. The engine, the template and R are held by
// reference and must outlive it.
class TPreparer {
 public:
  TPreparer(const TReportEngine& Engine, const TReportTemplate& T, TPreparedReport& R, QString Date)
      : E(Engine), T(T), R(R), Date(std::move(Date)) {}

  // The order matters: the data set and the header come first, since the column width and the
  // heads depend on them; then title, heads and rows, breaking pages as they fill; then the last
  // footer and the page count.
  void Run() {
    R.PageWidth = T.PageWidth;
    R.PageHeight = T.PageHeight;
    const double width = T.PageWidth - T.MarginLeft - T.MarginRight;
    TDataSet* data = nullptr;
    if (T.MasterData.Present) {
      const QString name = T.MasterData.DataSet.isEmpty() ? QString("frDB") : T.MasterData.DataSet;
      data = E.DataSetByName(U(name));
      if (data == nullptr)
        throw EReportError(u"The report's data set \"" + U(name) + u"\" has not been registered");
      // A closed data set counts as one without rows: title, heads and footer are still laid out.
      // MasterName stays set, so its fields in those bands expand to empty text instead of staying
      // in brackets.
      if (!data->Active()) data = nullptr;
      Master = data;
      MasterName = name;
    }
    // Header and Rows are what the CSV and XLSX writers use, apart from the page items. A cross
    // tab lists every field of the data set, other templates those their memos name, by display
    // label where the field is found and by the given name otherwise.
    if (Master != nullptr && T.MasterData.CrossTab) {
      for (int32_t f = 0; f < Master->FieldCount(); ++f) R.Header << Q(Master->Fields(f)->DisplayLabel());
    } else {
      for (const std::u16string& f : T.FieldsUsed(U(MasterName))) {
        TField* field = Master != nullptr ? Master->FindField(f) : nullptr;
        R.Header << Q(field != nullptr ? field->DisplayLabel() : f);
      }
    }
    // The columns share the width between the margins equally: 210 mm less 10 and 10 leaves 190,
    // so five columns are 38 mm each.
    ColumnWidth = R.Header.isEmpty() ? width : width / R.Header.size();
    // The report's title stands above the first page's column heads.
    NewPage(false);
    if (T.Title.Present) Band(T.Title);
    ColumnHeads();
    if (Master != nullptr) {
      const double rowHeight = T.MasterData.CrossTab ? std::max(T.MasterData.Height, CrossRowHeight()) : T.MasterData.Height;
      // The walk moves the data set's own current record and leaves it past the last one.
      // FieldText reads that record, so a field in the title, laid out before the loop, shows the
      // record current at that time.
      for (Master->First(); !Master->Eof(); Master->Next()) {
        // Asked before the row is placed, so a row is not split. With the table print template
        // Bottom is 297 - 10 - 8 = 279; rows of 6 mm start at 10 + 14 + 6 = 30 on the first page,
        // which takes 41, and at 16 on later ones, which take 43.
        if (Y + rowHeight > Bottom()) {
          Footer();
          NewPage();
        }
        QStringList row;
        if (T.MasterData.CrossTab) {
          for (int32_t f = 0; f < Master->FieldCount(); ++f) {
            const QString text = Q(Master->Fields(f)->AsString());
            row << text;
            Cell(f, text, rowHeight, false);
          }
          Y += rowHeight;
        } else {
          // The values in the header's order, so that they match it by index. Fields named outside
          // the master band are in the row too.
          for (const std::u16string& f : T.FieldsUsed(U(MasterName))) row << Q(FieldText(f));
          Band(T.MasterData);
        }
        R.Rows.push_back(row);
      }
    }
    // Earlier pages got their footer at the break; this is the last page's, and with no rows the
    // first page's.
    Footer();
    const QString total = QString::number(R.Pages.size());
    for (TReportPage& p : R.Pages)
      for (TReportItem& i : p.Items) i.Text.replace(kTotalPages, total);
  }

 private:
  // In millimetres: the size in points times 0.3528 mm a point, times 1.6 for the line. Size 9
  // gives about 5.1 mm, so a band height of 6 wins and one of 4 is raised.
  double CrossRowHeight() const { return T.MasterData.CrossTabSize * 0.3528 * 1.6; }
  double Bottom() const {
    return T.PageHeight - T.MarginBottom - (T.PageFooter.Present ? T.PageFooter.Height : 0);
  }

  // The page before must have its footer by now, as items go to the last page. The column heads
  // are repeated on each page; Run leaves them out for the first, where the title comes before
  // them.
  void NewPage(bool aHeads = true) {
    R.Pages.emplace_back();
    Y = T.MarginTop;
    if (aHeads) ColumnHeads();
  }

  void ColumnHeads() {
    if (T.ColumnHeader.Present) Band(T.ColumnHeader);
    if (Master != nullptr && T.MasterData.CrossTab) {
      // The same height Run uses for the rows, so head and body cells are alike.
      const double h = std::max(T.MasterData.Height, CrossRowHeight());
      for (int c = 0; c < R.Header.size(); ++c) Cell(c, R.Header[c], h, true);
      Y += h;
    }
  }

  // Y is set to the footer's place, however far up the rows ended. After it the page is full:
  // either NewPage follows or the report is done.
  void Footer() {
    if (!T.PageFooter.Present) return;
    Y = T.PageHeight - T.MarginBottom - T.PageFooter.Height;
    Band(T.PageFooter);
  }

  // Y is left alone, so that the cells of a row share it; the caller moves it on after the last.
  // With a left margin of 10 and columns of 38 mm, column 2 begins at 86.
  void Cell(int Column, const QString& Text, double Height, bool Header) {
    TReportItem item;
    item.Rect = QRectF(T.MarginLeft + Column * ColumnWidth, Y, ColumnWidth, Height);
    item.Text = Text;
    item.Font = T.MasterData.CrossTabFont;
    item.Size = T.MasterData.CrossTabSize;
    item.Bold = Header;
    item.Frame = true;
    if (Header) item.Fill = QColor(230, 230, 230);
    R.Pages.back().Items.push_back(item);
  }

  // Memo places are relative to the left margin and to Y. A width of 0 reaches to the right
  // margin: Left 20 in a band of 190 mm gives 170; a height of 0 reaches to the band's bottom. Y
  // moves on by the band's height, even when a memo is taller.
  void Band(const TReportBand& B) {
    const double width = T.PageWidth - T.MarginLeft - T.MarginRight;
    for (const TReportMemo& m : B.Memos) {
      TReportItem item;
      const double w = m.Width > 0 ? m.Width : std::max(0.0, width - m.Left);
      const double h = m.Height > 0 ? m.Height : std::max(0.0, B.Height - m.Top);
      item.Rect = QRectF(T.MarginLeft + m.Left, Y + m.Top, w, h);
      item.Text = Expand(m.Text);
      item.Font = m.Font;
      item.Size = m.Size;
      item.Bold = m.Bold;
      item.Italic = m.Italic;
      item.Frame = m.Frame;
      item.Align = m.Align;
      item.Color = m.Color;
      item.Fill = m.Fill;
      R.Pages.back().Items.push_back(item);
    }
    Y += B.Height;
  }

  // Without an open data set the text is empty; with one, an unknown field stops the whole report
  // with an error.
  std::u16string FieldText(const std::u16string& Name) {
    if (Master == nullptr) return u"";
    TField* f = Master->FindField(Name);
    if (f == nullptr)
      throw EReportError(u"Field \"" + Name + u"\" not found in the report's data set \"" + U(MasterName) + u"\"");
    return f->AsString();
  }

  // Replaces the bracketed words it knows and copies the rest. A bracket without an end is copied
  // as a plain character, and an unknown word keeps its brackets: "[x] [Page]" on page 3 gives
  // "[x] 3".
  QString Expand(const QString& Text) {
    QString out;
    for (qsizetype i = 0; i < Text.size();) {
      const qsizetype end = Text[i] == '[' ? Text.indexOf(']', i) : -1;
      if (end < 0) {
        out += Text[i++];
        continue;
      }
      const QString inner = Text.mid(i + 1, end - i - 1);
      // Pages are made in order and texts are expanded while their page is the last, so the number
      // of pages so far is this page's number.
      if (inner.compare("Page", Qt::CaseInsensitive) == 0 || inner.compare("Page#", Qt::CaseInsensitive) == 0)
        out += QString::number(R.Pages.size());
      else if (inner.compare("TotalPages", Qt::CaseInsensitive) == 0 ||
               inner.compare("TotalPages#", Qt::CaseInsensitive) == 0)
        out += kTotalPages;
      else if (inner.compare("Date", Qt::CaseInsensitive) == 0)
        out += Date;
      else if (!MasterName.isEmpty() && inner.startsWith(MasterName + ".", Qt::CaseInsensitive)) {
        // The part after "frDB." with or without quotes, cut as FieldsIn cuts it, so both see the
        // same field names.
        QString name = inner.mid(MasterName.size() + 1);
        if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.mid(1, name.size() - 2);
        out += Q(FieldText(U(name)));
      } else
        out += Text.mid(i, end - i + 1);
      i = end + 1;
    }
    return out;
  }

  const TReportEngine& E;
  const TReportTemplate& T;
  TPreparedReport& R;
  QString Date;
  // Null when the template has no master band or its data set is closed; the layout then goes on
  // without rows.
  TDataSet* Master = nullptr;
  QString MasterName;
  // Millimetres from the paper's top edge, the top margin included.
  double Y = 0;
  double ColumnWidth = 0;
};

}  // namespace

TPreparedReport TReportEngine::Prepare(const TReportTemplate& Template, const QString& Title) {
  TPreparedReport r;
  // The template's own name serves when no title is given. Likewise DateText, when set, takes the
  // place of today's date, which is written as 2024-01-31.
  r.Title = Title.isEmpty() ? Template.Name : Title;
  TPreparer(*this, Template, r, DateText.isEmpty() ? QDate::currentDate().toString(Qt::ISODate) : DateText).Run();
  return r;
}

// ---- Painting and the PDF -------------------------------------------------------------------------------

void PaintReportPage(QPainter& P, const TPreparedReport& R, int Page, double PixelsPerMm) {
  // A page that does not exist paints nothing. The PDF and image writers count on it: for a report
  // without pages they ask for page 0 and get a blank one.
  if (Page < 0 || size_t(Page) >= R.Pages.size()) return;
  const double scale = PixelsPerMm;
  // Point sizes are in the device's points: a point is 25.4 / 72 mm.
  const double pointScale = scale * 25.4 / 72.0;
  for (const TReportItem& i : R.Pages[size_t(Page)].Items) {
    const QRectF r(i.Rect.left() * scale, i.Rect.top() * scale, i.Rect.width() * scale, i.Rect.height() * scale);
    // Fill, then frame, then text: another order would cover what was painted before.
    if (i.Fill.isValid()) P.fillRect(r, i.Fill);
    if (i.Frame) {
      // A pen of width 0 is one device pixel wide at any scale.
      P.setPen(QPen(Qt::black, 0));
      P.drawRect(r);
    }
    QFont f(i.Font);
    // Set in pixels, so that the text grows with the page and does not depend on the device's own
    // resolution: 10 points are 13 pixels at 96 dots per inch and 42 at 300. At least 1, since
    // small text on a thumbnail would round to 0, which Qt does not accept.
    f.setPixelSize(std::max(1, int(i.Size * pointScale + 0.5)));
    f.setBold(i.Bold);
    f.setItalic(i.Italic);
    P.setFont(f);
    P.setPen(i.Color);
    const int h = i.Align == 1 ? Qt::AlignHCenter : i.Align == 2 ? Qt::AlignRight : Qt::AlignLeft;
    // Framed text keeps 0.8 mm from the frame at the left and right.
    const double pad = i.Frame ? 0.8 * scale : 0;
    P.drawText(r.adjusted(pad, 0, -pad, 0), h | Qt::AlignVCenter | Qt::TextWordWrap, i.Text);
  }
}

void WriteReportPdf(const TPreparedReport& R, const std::u16string& FileName, const TReportPdfOptions& Options) {
  QSaveFile file(Q(FileName));
  if (!file.open(QIODevice::WriteOnly)) CannotWrite(FileName, file.errorString());
  {
    // In a block of its own: the painter and the writer must be finished with the file before it
    // is committed below.
    QPdfWriter pdf(&file);
    pdf.setResolution(300);
    pdf.setTitle(Options.Title.isEmpty() ? R.Title : Options.Title);
    // The writer's information has no author: the author is the creator
    // and the document's XMP creator.
    pdf.setCreator(Options.Author);
    // Set before the painter begins, so that the first page has it too. The margins are 0 because
    // the items' places already include the template's.
    pdf.setPageLayout(QPageLayout(QPageSize(QSizeF(R.PageWidth, R.PageHeight), QPageSize::Millimeter),
                                  QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    QPainter p;
    if (!p.begin(&pdf)) CannotWrite(FileName, "the PDF writer did not start");
    const double scale = pdf.resolution() / 25.4;
    // At least one turn, so an empty report still gives a PDF of one blank page.
    for (size_t i = 0; i < std::max<size_t>(1, R.Pages.size()); ++i) {
      if (i > 0) pdf.newPage();
      PaintReportPage(p, R, int(i), scale);
    }
    p.end();
  }
  if (!file.commit()) CannotWrite(FileName, file.errorString());
}

// The size is rounded to the nearest pixel and is at least 1 by 1: 210 x 297 mm at 96 dots per
// inch gives 794 x 1123.
QImage ReportPageImage(const TPreparedReport& R, int Page, int Dpi) {
  const double scale = Dpi / 25.4;
  QImage image(std::max(1, int(R.PageWidth * scale + 0.5)), std::max(1, int(R.PageHeight * scale + 0.5)),
               QImage::Format_RGB32);
  // Dots per inch over 0.0254 m: 96 becomes 3779 a metre, kept in the image for programs that read
  // its size.
  image.setDotsPerMeterX(int(Dpi / 0.0254));
  image.setDotsPerMeterY(int(Dpi / 0.0254));
  // A new QImage's pixels are not initialised, and PaintReportPage does not paint the paper.
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  PaintReportPage(p, R, Page, scale);
  return image;
}

int WriteReportJpeg(const TPreparedReport& R, const std::u16string& FileName, int Dpi) {
  const QFileInfo info(Q(FileName));
  const int pages = int(std::max<size_t>(1, R.Pages.size()));
  for (int i = 0; i < pages; ++i) {
    // The first page takes the name as given and later ones a number before the suffix: out.jpg,
    // out-2.jpg, out-3.jpg. Each file is committed by itself, so an error on page 3 leaves the
    // first two written.
    const QString name = i == 0 ? info.filePath()
                                : info.path() + "/" + info.completeBaseName() + "-" + QString::number(i + 1) + "." +
                                      info.suffix();
    const QImage image = ReportPageImage(R, i, Dpi);
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "JPEG") || !file.commit())
      CannotWrite(U(name), file.errorString());
  }
  return pages;
}

// ---- Table writers --------------------------------------------------------------------------------------

void WriteReportXlsx(const TPreparedReport& R, const std::u16string& FileName) {
  const QFileInfo info(Q(FileName));
  // Made in the target's own directory, so that the rename below stays on one file system and can
  // replace the target in one step.
  QTemporaryFile temp(info.absolutePath() + "/.xlsx-XXXXXX");
  if (!temp.open()) CannotWrite(FileName, temp.errorString());
  const QByteArray tempName = QFile::encodeName(temp.fileName());
  // Closed but not removed: the library opens the file by its name and writes it itself.
  temp.close();
  lxw_workbook* book = workbook_new(tempName.constData());
  if (book == nullptr) CannotWrite(FileName, "the workbook could not be made");
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  lxw_format* bold = workbook_add_format(book);
  format_set_bold(bold);
  for (int c = 0; c < R.Header.size(); ++c) {
    worksheet_write_string(sheet, 0, lxw_col_t(c), R.Header[c].toUtf8().constData(), bold);
    worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), 16, nullptr);
  }
  for (size_t r = 0; r < R.Rows.size(); ++r)
    for (int c = 0; c < R.Rows[r].size(); ++c) {
      const QString& text = R.Rows[r][c];
      bool number = false;
      const double v = text.toDouble(&number);
      // Text that reads as a number as a whole is written as one, so that the sheet can calculate
      // with it: "12.5" becomes a number, "12.5 kg" stays text. Rows start at 1, below the header.
      if (number && !text.isEmpty())
        worksheet_write_number(sheet, lxw_row_t(r + 1), lxw_col_t(c), v, nullptr);
      else
        worksheet_write_string(sheet, lxw_row_t(r + 1), lxw_col_t(c), text.toUtf8().constData(), nullptr);
    }
  // The library writes the file here and frees the workbook with its sheets and formats, so none
  // of them may be used afterwards.
  if (workbook_close(book) != LXW_NO_ERROR) CannotWrite(FileName, "the workbook could not be written");
  std::error_code ec;
  std::filesystem::rename(std::filesystem::path(tempName.toStdString()), std::filesystem::path(info.filePath().toStdString()), ec);
  if (ec) CannotWrite(FileName, QString::fromStdString(ec.message()));
  // Last on purpose: until here any error thrown lets the temporary file delete itself.
  temp.setAutoRemove(false);
}

namespace {
QString CsvField(const QString& Text) {
  // Quotes go round a field holding a comma, a quote or a line break, and quotes inside are
  // doubled: a"b becomes "a""b".
  if (!Text.contains(',') && !Text.contains('"') && !Text.contains('\n') && !Text.contains('\r')) return Text;
  QString t = Text;
  t.replace("\"", "\"\"");
  return "\"" + t + "\"";
}
QString Html(const QString& Text) { return Text.toHtmlEscaped(); }
QString Rtf(const QString& Text) {
  QString out;
  for (QChar c : Text) {
    if (c == '\\' || c == '{' || c == '}')
      out += QString("\\") + c;
    else if (c == '\n')
      out += "\\line ";
    else if (c.unicode() > 127)
      out += QString("\\u%1?").arg(int(int16_t(c.unicode())));
    else if (c != '\r')
      out += c;
  }
  return out;
}
}  // namespace

// Written from Header and Rows, so titles, footers and page breaks do not appear. Lines end in CR
// LF, and the header line is there even without rows.
void WriteReportCsv(const TPreparedReport& R, const std::u16string& FileName) {
  QString out;
  QStringList h;
  for (const QString& s : R.Header) h << CsvField(s);
  out += h.join(',') + "\r\n";
  for (const QStringList& row : R.Rows) {
    QStringList l;
    for (const QString& s : row) l << CsvField(s);
    out += l.join(',') + "\r\n";
  }
  WriteWhole(FileName, out.toUtf8());
}

void WriteReportText(const TPreparedReport& R, const std::u16string& FileName) {
  QString out;
  for (size_t p = 0; p < R.Pages.size(); ++p) {
    // A form feed parts the pages, so a report of three pages has two.
    if (p > 0) out += "\f\n";
    std::vector<const TReportItem*> items;
    for (const TReportItem& i : R.Pages[p].Items) items.push_back(&i);
    std::stable_sort(items.begin(), items.end(), [](const TReportItem* a, const TReportItem* b) {
      if (std::abs(a->Rect.top() - b->Rect.top()) > 0.5) return a->Rect.top() < b->Rect.top();
      return a->Rect.left() < b->Rect.left();
    });
    double top = -1;
    QString line;
    for (const TReportItem* i : items) {
      // An item more than 0.5 mm from the one before starts a new line; nearer ones share it,
      // parted by tabs. Tops of 30 and 30.3 are one line, 30 and 36 two. A top of -1 means that
      // the page has no item yet.
      if (top >= 0 && std::abs(i->Rect.top() - top) > 0.5) {
        out += line + "\n";
        line.clear();
      }
      if (!line.isEmpty()) line += "\t";
      // A memo of several lines must stay on its own line here, or it would break the row it
      // stands in.
      line += QString(i->Text).replace('\n', ' ');
      top = i->Rect.top();
    }
    if (!line.isEmpty()) out += line + "\n";
  }
  WriteWhole(FileName, out.toUtf8());
}

void WriteReportHtml(const TPreparedReport& R, const std::u16string& FileName) {
  QString out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + Html(R.Title) +
                "</title></head>\n<body style=\"background:#808080\">\n";
  for (const TReportPage& p : R.Pages) {
    // The page is the frame its items are placed against, in millimetres like the report, so no
    // scale is needed.
    out += QString("<div class=\"page\" style=\"position:relative;background:#fff;margin:8px auto;width:%1mm;height:%2mm\">\n")
               .arg(R.PageWidth)
               .arg(R.PageHeight);
    for (const TReportItem& i : p.Items) {
      QString style = QString("position:absolute;left:%1mm;top:%2mm;width:%3mm;height:%4mm;font-family:'%5';font-size:%6pt")
                          .arg(i.Rect.left())
                          .arg(i.Rect.top())
                          .arg(i.Rect.width())
                          .arg(i.Rect.height())
                          .arg(Html(i.Font))
                          .arg(i.Size);
      if (i.Bold) style += ";font-weight:bold";
      if (i.Italic) style += ";font-style:italic";
      if (i.Align) style += i.Align == 1 ? ";text-align:center" : ";text-align:right";
      // With border-box the border lies inside the item's width and height, so framed cells keep
      // their places.
      if (i.Frame) style += ";border:1px solid #000;box-sizing:border-box";
      if (i.Fill.isValid()) style += ";background:" + i.Fill.name();
      if (i.Color != QColor(Qt::black)) style += ";color:" + i.Color.name();
      out += "<div style=\"" + style + "\">" + Html(i.Text) + "</div>\n";
    }
    out += "</div>\n";
  }
  out += "</body></html>\n";
  WriteWhole(FileName, out.toUtf8());
}

// A flowing document: items keep their reading order, size and bold, while their exact places,
// frames and colours are not carried over. Items at one height are parted by tabs, and a new
// height begins a paragraph.
void WriteReportRtf(const TPreparedReport& R, const std::u16string& FileName) {
  QString out = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\n";
  for (size_t p = 0; p < R.Pages.size(); ++p) {
    if (p > 0) out += "\\page\n";
    std::vector<const TReportItem*> items;
    for (const TReportItem& i : R.Pages[p].Items) items.push_back(&i);
    std::stable_sort(items.begin(), items.end(), [](const TReportItem* a, const TReportItem* b) {
      if (std::abs(a->Rect.top() - b->Rect.top()) > 0.5) return a->Rect.top() < b->Rect.top();
      return a->Rect.left() < b->Rect.left();
    });
    double top = -1;
    for (const TReportItem* i : items) {
      if (top >= 0 && std::abs(i->Rect.top() - top) > 0.5) out += "\\par\n";
      else if (top >= 0) out += "\\tab ";
      // RTF counts sizes in half points, so 9 becomes \fs18. The braces make a group, which ends
      // the size and the bold with the item.
      out += QString("{\\fs%1%2 ").arg(int(i->Size * 2)).arg(i->Bold ? "\\b" : "") + Rtf(i->Text) + "}";
      top = i->Rect.top();
    }
    out += "\\par\n";
  }
  out += "}\n";
  WriteWhole(FileName, out.toUtf8());
}

// The template for printing any table: its cross tab makes a column of each field, so no field is
// named here. The caller must register the data set as frDB, or Prepare throws.
std::u16string TablePrintTemplateText() {
  return uR"(<?xml version="1.0" encoding="UTF-8"?>
<Report Version="1" Name="Automated Table Print">
  <Page Width="210" Height="297" Left="10" Top="10" Right="10" Bottom="10" PaperSize="9">
    <ReportTitle Height="14">
      <Memo Left="0" Top="0" Height="10" Font="Calibri" Size="14" Bold="true" Align="Center">Automated Table Print [Date]</Memo>
    </ReportTitle>
    <MasterData Height="6" DataSet="frDB">
      <CrossTab Font="Calibri" Size="9"/>
    </MasterData>
    <PageFooter Height="8">
      <Memo Left="0" Top="2" Height="6" Font="Calibri" Size="9" Align="Right">[Page]</Memo>
    </PageFooter>
  </Page>
</Report>
)";
}
