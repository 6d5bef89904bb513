// The report engine over a memory dataset: the template read and written
// back, its faults with their line, paging with the title on page 1 and a
// footer on every page, the writers (PDF read back through QtPdf, XLSX
// through unzip, CSV, text, HTML, RTF, JPEG), a folder that cannot be
// written, the preview's paging, zoom and search, and a preview screenshot.
#include "platform/report/zqbreport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include "platform/data/zqbmemdataset.h"
#include "platform/report/ui/zqbreportpreview.h"

namespace zqbreport_test {
namespace {

// Takes a report from template text through the engine to its finished forms and checks what comes
// out at each stage. The fixture fills a small in-memory dataset and registers it as frDB, the
// name to which the template's master band is bound. Sales parses the text and prepares it; the
// tests then look at the prepared pages and rows, hand them to the writers or load them into the
// preview. Preparing reads the dataset as it stands at that moment, so a test that wants another
// number of rows calls Rows before Sales. Output goes to a temporary folder that the fixture owns.
const std::u16string kSales = uR"(<?xml version="1.0"?>
<Report Version="1" Name="Sales Summary">
  <Page Width="210" Height="297" Left="10" Top="10" Right="10" Bottom="10">
    <ReportTitle Height="14"><Memo Height="10" Size="16" Bold="true" Align="Center">Sales Summary</Memo></ReportTitle>
    <ColumnHeader Height="7"><Memo Width="60" Bold="true">Customer</Memo><Memo Left="60" Width="40" Bold="true">Amount</Memo></ColumnHeader>
    <MasterData Height="7" DataSet="frDB">
      <Memo Width="60">[frDB."Customer"]</Memo><Memo Left="60" Width="40" Align="Right">[frDB.Amount]</Memo>
    </MasterData>
    <PageFooter Height="8"><Memo Align="Right">Page [Page] of [TotalPages]</Memo></PageFooter>
  </Page>
</Report>
)";

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test writes into a folder
    // that was not made.
    ASSERT_TRUE(Dir.isValid());
    Data = std::make_unique<TMemDataSet>(nullptr);
    // The fields are defined before the dataset is created and filled. Their order, Customer and
    // then Amount, is also the column order the table print is expected to show.
    Data->FieldDefs()->Add(u"Customer", ftWideString, 30);
    Data->FieldDefs()->Add(u"Amount", ftInteger);
    Data->CreateDataSet();
    Rows(3);
    Engine.RegisterDataSet(u"frDB", Data.get());
    // Fixes the date text, so that the table print's title can be compared in full whatever the
    // day of the run.
    Engine.DateText = "2026-12-25";
  }
  void Rows(int N) {
    // Emptying first makes the call replace the rows: Rows(100) after SetUp leaves 100 records,
    // not 103.
    Data->EmptyDataSet();
    for (int i = 1; i <= N; ++i) {
      Data->Append();
      Data->FieldByName(u"Customer")->SetAsString(u"Customer " + std::u16string(QString::number(i).toStdU16String()));
      // Row i carries i * 10, so row 3 reads Customer 3 and 30. The tests below rely on these
      // values.
      Data->FieldByName(u"Amount")->SetAsInteger(i * 10);
      Data->Post();
    }
  }
  // Parses and prepares afresh on each call. An EReportError from the engine passes through to the
  // caller, which the test with the missing dataset relies on.
  TPreparedReport Sales() {
    TReportTemplate t;
    t.LoadFromText(kSales);
    return Engine.Prepare(t);
  }
  std::u16string Path(const char* Name) const { return Dir.filePath(Name).toStdU16String(); }
  // Gives a null string when the file cannot be opened, so a missing file shows up as a failed
  // comparison. The file is opened without text translation, which leaves the CR LF line ends of
  // the CSV in place to be checked.
  static QString Read(const std::u16string& Name) {
    QFile f(QString::fromStdU16String(Name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  // Members are destroyed in reverse order: the engine goes first, then the dataset it was given
  // as a raw pointer, and the folder last.
  QTemporaryDir Dir;
  std::unique_ptr<TMemDataSet> Data;
  TReportEngine Engine;
};

TEST_F(Report, TheTemplateIsWrittenBackAsItWasRead) {
  TReportTemplate t;
  t.LoadFromText(kSales);
  EXPECT_EQ(t.Name, "Sales Summary");
  ASSERT_EQ(t.MasterData.Memos.size(), 2u);
  // The template names one field in quotes and the other without, so both spellings of a reference
  // must be found.
  EXPECT_EQ(t.FieldsUsed(u"frDB"), (std::vector<std::u16string>{u"Customer", u"Amount"}));
  TReportTemplate again;
  again.LoadFromText(t.SaveToText());
  // The two saved texts are compared with each other and not with the source, whose layout need
  // not survive a save.
  EXPECT_EQ(again.SaveToText(), t.SaveToText());
  // Guards what the comparison above cannot see: an attribute dropped by the writer would be gone
  // from both texts and they would still match. Right is held as 2.
  EXPECT_EQ(again.MasterData.Memos[1].Align, 2);
  TReportTemplate empty;
  empty.LoadFromText(u"  \r\n");
  EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(Report, ATemplateThatDoesNotParseGivesItsLine) {
  struct TCase {
    std::u16string Text;
    std::u16string Expected;
  };
  const TCase cases[] = {
      {u"<Report>\n<Page>\n<MasterData Height=\"x\"/>\n</Page></Report>", u"Report template line 3: "},
      {u"<Report>\n<Page>\n<Bogus/>\n</Page></Report>", u"Report template line 3: unknown element Bogus"},
      {u"<Report>\n<Page>\n<ReportTitle>\n", u"Report template line "},
      {u"<Other/>", u"Report template line 1: the first element is not Report"},
  };
  for (const TCase& c : cases) {
    TReportTemplate t;
    try {
      t.LoadFromText(c.Text);
      ADD_FAILURE() << "no error for " << QString::fromStdU16String(c.Text).toStdString();
    } catch (const EReportError& e) {
      // Searching backwards from position 0 can match at the start alone, so this is a test for a
      // prefix.
      EXPECT_EQ(e.Message().rfind(c.Expected, 0), 0u) << QString::fromStdU16String(e.Message()).toStdString();
    }
  }
}

TEST_F(Report, RowsFillPagesUnderTheTitleWithAFooterOnEach) {
  // A hundred rows of height 7 need 700, while a page has 297 - 10 - 10 = 277 between its margins,
  // so the rows must break over several pages.
  Rows(100);
  const TPreparedReport r = Sales();
  ASSERT_EQ(r.Rows.size(), 100u);
  EXPECT_EQ(r.Header, (QStringList{"Customer", "Amount"}));
  ASSERT_GE(r.Pages.size(), 2u);
  const QString total = QString::number(r.Pages.size());
  int rows = 0;
  for (size_t p = 0; p < r.Pages.size(); ++p) {
    bool footer = false, title = false;
    for (const TReportItem& i : r.Pages[p].Items) {
      // The bottom margin starts at 287; the small allowance absorbs floating-point rounding.
      EXPECT_LE(i.Rect.bottom(), 297 - 10 + 0.001);
      // The page number counts from 1 while p counts from 0, and the total has to be right on the
      // first page too, although it is known once the paging is done.
      if (i.Text == QString("Page %1 of %2").arg(p + 1).arg(total)) footer = true;
      if (i.Text == "Sales Summary") title = true;
      // The space after the word leaves out the column head, which reads just Customer.
      if (i.Text.startsWith("Customer ")) ++rows;
    }
    EXPECT_TRUE(footer) << p;
    EXPECT_EQ(title, p == 0) << p;
  }
  // The sum over the pages shows that no row was lost or printed twice at a page break.
  EXPECT_EQ(rows, 100);
  // The search text is in lower case, so the hit also proves that case is ignored.
  EXPECT_EQ(r.Find("customer 100").size(), 1u);
}

TEST_F(Report, AFieldNotInTheDatasetAndAMissingDatasetAreErrors) {
  TReportTemplate t;
  t.LoadFromText(u"<Report><Page><MasterData DataSet=\"frDB\"><Memo>[frDB.\"Nope\"]</Memo></MasterData></Page></Report>");
  EXPECT_THROW(Engine.Prepare(t), EReportError);
  // Registering null under the same name takes the dataset away again.
  Engine.RegisterDataSet(u"frDB", nullptr);
  EXPECT_THROW(Sales(), EReportError);
}

TEST_F(Report, TheTablePrintHasOneRowPerRecordAndOneColumnPerField) {
  TReportTemplate t;
  // The template text is made without any argument, so the column names expected below can come
  // from the registered dataset alone.
  t.LoadFromText(TablePrintTemplateText());
  const TPreparedReport r = Engine.Prepare(t);
  EXPECT_EQ(r.Header, (QStringList{"Customer", "Amount"}));
  ASSERT_EQ(r.Rows.size(), 3u);
  EXPECT_EQ(r.Rows[2], (QStringList{"Customer 3", "30"}));
  EXPECT_EQ(r.Find("Automated Table Print 2026-12-25").size(), 1u);
  // The title stands above the first page's column heads.
  double title = -1, head = -1;
  for (const TReportItem& i : r.Pages.at(0).Items) {
    if (i.Text.startsWith("Automated Table Print")) title = i.Rect.top();
    // Keeps the first match, so a later item with the same text cannot move the position.
    if (i.Text == "Customer" && head < 0) head = i.Rect.top();
  }
  ASSERT_GE(title, 0);
  ASSERT_GE(head, 0);
  EXPECT_LT(title, head);
  EXPECT_EQ(t.PageWidth, 210);
  EXPECT_EQ(t.PageHeight, 297);
}

QString ZipMember(const QString& Zip, const QString& Member) {
  QProcess unzip;
  // With -p the member goes to standard output and nothing is unpacked to disk. A tool that is
  // absent or too slow gives an empty string, which fails the caller's check.
  unzip.start("unzip", {"-p", Zip, Member});
  if (!unzip.waitForFinished(20000)) {
    unzip.kill();
    // Waits for the killed process to end before the QProcess object is destroyed.
    unzip.waitForFinished(5000);
    return {};
  }
  return QString::fromUtf8(unzip.readAllStandardOutput());
}

TEST_F(Report, TheWritersHoldTheTitleAndTheRows) {
  const TPreparedReport r = Sales();
  WriteReportPdf(r, Path("s.pdf"), {"Ada Smith", "Sales Summary"});
  QPdfDocument pdf;
  ASSERT_EQ(pdf.load(Dir.filePath("s.pdf")), QPdfDocument::Error::None);
  EXPECT_EQ(pdf.pageCount(), 1);
  const QString text = pdf.getAllText(0).text();
  for (const char* s : {"Sales Summary", "Customer 1", "Customer 3", "30", "Page 1 of 1"})
    EXPECT_TRUE(text.contains(s)) << s << " in " << text.toStdString();
  // The second of the two strings passed to the writer comes back as the document's title.
  EXPECT_EQ(pdf.metaData(QPdfDocument::MetaDataField::Title).toString(), "Sales Summary");

  WriteReportXlsx(r, Path("s.xlsx"));
  const QString sheet = ZipMember(Dir.filePath("s.xlsx"), "xl/worksheets/sheet1.xml");
  // One heading row and three records make 4. The space in the search text keeps other tags that
  // begin with row from being counted.
  EXPECT_EQ(sheet.count("<row "), 4) << sheet.toStdString();
  // Cell texts are looked for in the shared string table, because the sheet itself refers to them
  // by index.
  EXPECT_TRUE(ZipMember(Dir.filePath("s.xlsx"), "xl/sharedStrings.xml").contains("Customer 2"));

  WriteReportCsv(r, Path("s.csv"));
  EXPECT_EQ(Read(Path("s.csv")), "Customer,Amount\r\nCustomer 1,10\r\nCustomer 2,20\r\nCustomer 3,30\r\n");
  WriteReportText(r, Path("s.txt"));
  EXPECT_TRUE(Read(Path("s.txt")).contains("Customer 2\t20\n"));
  WriteReportHtml(r, Path("s.html"));
  EXPECT_TRUE(Read(Path("s.html")).contains(">Customer 3</div>"));
  WriteReportRtf(r, Path("s.rtf"));
  EXPECT_TRUE(Read(Path("s.rtf")).startsWith("{\\rtf1"));
  EXPECT_TRUE(Read(Path("s.rtf")).contains("Customer 3"));
  EXPECT_EQ(WriteReportJpeg(r, Path("s.jpg")), 1);
  QImage jpeg(Dir.filePath("s.jpg"));
  ASSERT_FALSE(jpeg.isNull());
  // A width of 210 mm at 150 dots per inch is 210 * 150 / 25.4 = 1240 pixels; two pixels of
  // rounding are allowed.
  EXPECT_NEAR(jpeg.width(), int(210 * 150 / 25.4), 2);
}

TEST_F(Report, AFileThatCannotBeWrittenGivesItsErrorAndNoPartialFile) {
  const TPreparedReport r = Sales();
  // A name that is a folder already, and a name inside a plain file.
  ASSERT_TRUE(QDir(Dir.path()).mkdir("taken"));
  QFile plain(Dir.filePath("plain"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  for (const char* name : {"taken", "plain/s"}) {
    const std::u16string file = Path(name);
    EXPECT_THROW(WriteReportPdf(r, file), EReportError) << name;
    EXPECT_THROW(WriteReportXlsx(r, file), EReportError) << name;
    EXPECT_THROW(WriteReportCsv(r, file), EReportError) << name;
  }
  // Hidden entries are listed as well, so a temporary file left under a dotted name would be
  // noticed.
  EXPECT_EQ(QDir(Dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{"plain", "taken"}));
  EXPECT_EQ(QFileInfo(Dir.filePath("plain")).size(), 0);
}

TEST_F(Report, ThePreviewPagesZoomsAndFinds) {
  Rows(100);
  TReportPreview preview;
  preview.resize(800, 600);
  preview.SetReport(Sales());
  ASSERT_GE(preview.PageCount(), 2);
  preview.Last();
  EXPECT_EQ(preview.PageIndex(), preview.PageCount() - 1);
  preview.Next();
  // Next on the last page stays there, just as Prior on the first page does below.
  EXPECT_EQ(preview.PageIndex(), preview.PageCount() - 1);
  preview.First();
  preview.Prior();
  EXPECT_EQ(preview.PageIndex(), 0);
  for (int i = 0; i < 3; ++i) preview.ZoomIn();
  EXPECT_DOUBLE_EQ(preview.Zoom(), 1.6);
  // These steps start from the 1.6 reached above, so the two loop counts depend on each other.
  for (int i = 0; i < 10; ++i) preview.ZoomOut();
  EXPECT_DOUBLE_EQ(preview.Zoom(), 0.2);
  EXPECT_TRUE(preview.Find("customer 99"));
  // The preview stood on page 0, so arriving on the last page shows that Find moves to its hit.
  EXPECT_EQ(preview.PageIndex(), preview.PageCount() - 1);
  EXPECT_FALSE(preview.Find("nowhere"));
  preview.SetThumbnailsVisible(true);
  EXPECT_TRUE(preview.ThumbnailsVisible());
}

}  // namespace
}  // namespace zqbreport_test
