// Stored reports on the shared fixture database, offscreen: the generated
// names as one table; "Sales Summary" over three Orders rows written to
// its PDF (read back through QtPdf) and workbook under the generated
// folder; a template that does not parse, an empty template, the save of a
// template, the table print, the PDF worker's renderer on another thread,
// a grid window's report item, the print of a record through the business
// objects' hook; the preview's zoom and design gate and the print
// selector. Under Xvfb: the preview page, the selector and page 1 of the
// PDF.
#include "framework/views/uReports.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPdfDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <thread>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uResources.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uThreads.h"
#include "framework/layouts/uGridForms.h"
#include "framework/layouts/uGrids.h"
#include "framework/views/uBusinessObjectViews.h"
#include "framework/views/uReportsLogic.h"
#include "platform/data/zqbmemdataset.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbstdctrls.h"
#include "tests/support/ukvframeworkfixture.h"

namespace uReports_test {
namespace {

using namespace kvtest;

// The stored template that most tests here run: an A4 page in millimetres with a title band, one
// data band and a page number in the footer. The data band repeats for each row of frDB, so the
// three Orders rows give three printed lines. The field names Customer and Amount must match the
// columns of the SQL or of the dataset given with it. Other tests search for the words "Sales
// Summary", in the PDF and in this very text, so a new title has to be carried over to them.
const std::u16string kSalesTemplate = uR"(<?xml version="1.0"?>
<Report Version="1" Name="Sales Summary">
  <Page Width="210" Height="297" Left="10" Top="10" Right="10" Bottom="10">
    <ReportTitle Height="14"><Memo Height="10" Size="16" Bold="true" Align="Center">Sales Summary</Memo></ReportTitle>
    <MasterData Height="7" DataSet="frDB">
      <Memo Width="60">[frDB."Customer"]</Memo><Memo Left="60" Width="40" Align="Right">[frDB."Amount"]</Memo>
    </MasterData>
    <PageFooter Height="8"><Memo Align="Right">[Page]</Memo></PageFooter>
  </Page>
</Report>
)";

// Reads one member of a zip archive through the external unzip program, which must be on the path;
// "-p" sends the member's bytes to standard output. A member that is absent gives empty text, so a
// caller that counts tags sees 0.
QString ZipMember(const QString& Zip, const QString& Member) {
  QProcess unzip;
  unzip.start("unzip", {"-p", Zip, Member});
  // False also when the program could not be started. The kill and the second wait see to it that
  // the process object is not destroyed while its child still runs.
  if (!unzip.waitForFinished(20000)) {
    unzip.kill();
    unzip.waitForFinished(5000);
    return {};
  }
  return QString::fromUtf8(unzip.readAllStandardOutput());
}

TEST(ReportNames, GeneratedNamesAndFolders) {
  struct TCase {
    std::u16string LinkTable, Name;
    int32_t ID;
    std::u16string Base;
  };
  // The base name joins table, report name and ID with underscores, and blanks and slashes inside
  // the parts become underscores too. The ID is added only when positive: 12 gives "_12", 0 and -1
  // give nothing. A table of ".." alone turns into "_", hence "__Sum_1", whereas in "../etc" the
  // dots may stay because the slash after them is replaced.
  const TCase cases[] = {
      {u"", u"Sales Summary", 12, u"Sales_Summary_12"},
      {u"Orders", u"Sales Summary", 12, u"Orders_Sales_Summary_12"},
      {u"Orders", u"Sales Summary", 0, u"Orders_Sales_Summary"},
      {u"Orders", u"Sales Summary", -1, u"Orders_Sales_Summary"},
      {u"../etc", u"a/b\\c", 3, u".._etc_a_b_c_3"},
      {u"..", u"Sum", 1, u"__Sum_1"},
  };
  for (const TCase& c : cases) EXPECT_EQ(kvreports::OutputBaseName(c.LinkTable, c.Name, c.ID), c.Base) << U8(c.Base);
  // The folder is root, kind, cleaned table name and month, with a separator at the end so that a
  // file name can be appended directly. A root that already ends in a slash does not get a second
  // one.
  EXPECT_EQ(kvreports::OutputFolder(u"/r", u"PDFs", u"Orders", u"2026-12"), u"/r/PDFs/Orders/2026-12/");
  EXPECT_EQ(kvreports::OutputFolder(u"/r/", u"XLs", u"../x", u"2026-12"), u"/r/XLs/.._x/2026-12/");
  // An empty path has to stay empty: with a separator added it would name the root of the file
  // system.
  EXPECT_EQ(kvreports::WithTrailingSeparator(u""), u"");
  EXPECT_EQ(kvreports::ChangeLogText(u"<Report/>", u"SELECT 1"), u"<Report/><SQLStr>\r\nSELECT 1\r\n</SQLStr>\r\n");
  EXPECT_EQ(kvreports::TitleOfName(u"/a/b/Sales Summary.xml"), u"Sales Summary");
  // The two calls pin both sides of the limit: level 19 is refused and 20 is the first that may
  // design.
  EXPECT_FALSE(kvreports::MayDesignReports(19));
  EXPECT_TRUE(kvreports::MayDesignReports(20));
}

// Gives each test a main form with a page control, an empty temporary folder as the report path
// and one stored report, "Sales Summary". What a run did is then read from the files below that
// folder, the recorded Dialogs and the database rows.
class Reports : public TFrameworkFixture {
 protected:
  // Resources is dropped and made again with an identity key, which lets NewReport insert without
  // choosing an ID and read the generated one back. The 'Report' row in Types is what
  // TypeID('Report') in that insert looks up. The ampersand in 'Birch & Co' is there to show that
  // it comes through to the printed text unchanged.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Orders (ID INTEGER, Customer VARCHAR(40), Amount INTEGER, PRIMARY KEY (ID))",
            u"INSERT INTO Orders VALUES (11, 'Acme', 100)",
            u"INSERT INTO Orders VALUES (12, 'Birch & Co', 250)",
            u"INSERT INTO Orders VALUES (13, 'Cobalt', 75)",
            u"DROP TABLE Resources",
            u"CREATE TABLE Resources (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), "
            u"Name VARCHAR(60), LocationID INTEGER, ComponentID INTEGER, SQLStr CLOB, Description VARCHAR(250), "
            u"ObjectProperties CLOB, SecurityLevel INTEGER DEFAULT 0, LinkTable VARCHAR(60), TargetTable "
            u"VARCHAR(60), AuthorID INTEGER, PRIMARY KEY (ID))",
            u"INSERT INTO Types (Name) VALUES ('Report')"};
  }
  // The order matters: the base SetUp provides the database that NewReport writes to, and the main
  // form must exist before it can be registered and can parent the page control. The page control
  // is not yet handed to the reports list; tests that want the preview on a page do that
  // themselves.
  void SetUp() override {
    TFrameworkFixture::SetUp();
    ASSERT_TRUE(Dir.isValid());
    Main = std::make_unique<TForm>(nullptr);
    Main->SetBounds(0, 0, 1000, 700);
    SetMainForm(Main.get());
    Pages = new TkvPageControl(Main.get(), alClient, pcsNiceColor);
    InstallBusinessObjectViews();
    ReportsList()->SetReportPath(Dir.path().toStdU16String());
    SalesID = NewReport(u"Sales Summary", u"SELECT Customer, Amount FROM Orders ORDER BY ID", kSalesTemplate);
    // Drops whatever the set-up itself reported, so that a test searching the messages finds only
    // those of its own run.
    Dialogs.Messages.clear();
    Dialogs.TimedMessages.clear();
  }
  // Takes things down from the users to what they use: the reports list first, the database with
  // the base class last.
  void TearDown() override {
    FreeReportsList();
    // The resources query outlives a test's database: its rows go with it.
    ReleaseResourcesQuery();
    UninstallBusinessObjectViews();
    // Both hooks are held outside the fixture object, so they are emptied here rather than left
    // set for the next test.
    SetGridReports(nullptr);
    SetPDFReportRenderer({});
    // The registration is cleared before the form is destroyed, so the main form pointer does not
    // outlive the form it names.
    SetMainForm(nullptr);
    Main.reset();
    TFrameworkFixture::TearDown();
  }
  // Stores a report as a Resources row and returns its generated ID, or -1 unless exactly one row
  // bears the name. Names must therefore be unique within a test. They must also be free of single
  // quotes, because the lookup at the end pastes the name into its SQL.
  int32_t NewReport(const std::u16string& Name, const std::u16string& SQL, const std::u16string& Template) {
    TkvQuery* q = DBExecQ();
    // DBExecQ is a shared query that may still hold an earlier statement, so it is closed before
    // its text changes and once more after the insert.
    q->CloseUnprepare();
    q->SQL()->SetText(u"INSERT INTO Resources (Name, SQLStr, ObjectProperties, ComponentID) VALUES (:N, :S, :O, "
                      u"TypeID('Report'))");
    // Bound as parameters, the SQL and the template may contain quotes and line breaks without any
    // escaping.
    q->ParamByName(u"N")->SetValue(Variant(Name));
    q->ParamByName(u"S")->SetValue(Variant(SQL));
    q->ParamByName(u"O")->SetValue(Variant(Template));
    q->ExecSQL();
    q->CloseUnprepare();
    // The resources query holds rows read earlier; without the refresh, the new report could be in
    // the table and yet not be found by the reports list.
    ResourcesQuery()->RefreshRows();
    const std::vector<std::u16string> ids = Rows(u"SELECT ID FROM Resources WHERE Name = '" + Name + u"'");
    return ids.size() == 1 ? std::stoi(U8(ids[0])) : -1;
  }
  // Fetches the stored report and sets the two values that go into its output name: table "Orders"
  // and ID 12 lead to "Orders_Sales_Summary_12". The report belongs to the reports list, which
  // TearDown frees, so callers must not delete it.
  TkvReport* Sales() {
    TkvReport* r = ReportsList()->ReportByName(u"Sales Summary");
    r->LinkTable = u"Orders";
    r->VariableID = 12;
    return r;
  }
  // Builds the expected folder by hand instead of calling OutputFolder, so the tests compare
  // against an independent path. Only the month comes from the framework, which keeps the
  // expectation valid whatever the date.
  std::u16string Folder(const char16_t* Kind) const {
    return Dir.path().toStdU16String() + u"/" + Kind + u"/Orders/" + FrameworkFunctions()->YearMonth() + u"/";
  }
  // Looks for a part of a text rather than a whole one, so the tests need not fix the wording
  // around it, nor the message's place in the list.
  static bool Has(const std::vector<std::u16string>& Texts, const std::u16string& Part) {
    for (const std::u16string& t : Texts)
      if (t.find(Part) != std::u16string::npos) return true;
    return false;
  }

  // Removed together with the fixture object, after TearDown. As googletest makes a new fixture
  // for each test, no test sees files of another, and that is what makes names without a "-001"
  // suffix predictable.
  QTemporaryDir Dir;
  std::unique_ptr<TForm> Main;
  // Not owned here: it is created with Main as its parent and goes when Main is reset.
  TkvPageControl* Pages = nullptr;
  int32_t SalesID = -1;
};

TEST_F(Reports, SalesSummaryWritesItsPDFUnderTheGeneratedFolder) {
  ASSERT_GT(SalesID, 0);
  TkvReport* r = Sales();
  const std::u16string expected = Folder(u"PDFs") + u"Orders_Sales_Summary_12.pdf";
  // An empty file name asks for the generated one, and the return value is the full path that was
  // really written.
  EXPECT_EQ(r->ExecutePDF(u"", false), expected);
  EXPECT_TRUE(Has(Dialogs.Messages, u"PDF Created and saved: \"" + expected + u"\"")) << U8(Dialogs.Messages.back());
  // The PDF run must not leave the report marked as another type, since the same object is used
  // for later runs.
  EXPECT_EQ(r->ReportType, rtReport);
  QPdfDocument pdf;
  // Opening the file with QtPdf checks that it is a readable PDF and not just that a file exists.
  // Page 0 is the first page, and "250" among the expected words shows that the Amount column was
  // filled as well as Customer.
  ASSERT_EQ(pdf.load(QString::fromStdU16String(expected)), QPdfDocument::Error::None);
  const QString text = pdf.getAllText(0).text();
  for (const char* s : {"Sales Summary", "Acme", "Birch & Co", "Cobalt", "250"})
    EXPECT_TRUE(text.contains(s)) << s << " in " << text.toStdString();
  // The run is logged; a second run gets a name of its own.
  EXPECT_FALSE(Rows(u"SELECT ID FROM EditHistory WHERE ChangeType = 'RunReport Sales Summary'").empty());
  // The first PDF still exists, so the second run keeps it and counts up: "..._12.pdf" is followed
  // by "..._12-001.pdf".
  EXPECT_EQ(r->ExecutePDF(u"", false), Folder(u"PDFs") + u"Orders_Sales_Summary_12-001.pdf");
}

TEST_F(Reports, SalesSummaryWritesItsWorkbook) {
  TkvReport* r = Sales();
  const std::u16string name = r->ExecuteExcel(u"");
  EXPECT_EQ(name, Folder(u"XLs") + u"Orders_Sales_Summary_12.xlsx");
  // An xlsx workbook is a zip archive with a sheet's cells in an XML member, so the rows can be
  // counted without a spreadsheet library.
  const QString sheet = ZipMember(QString::fromStdU16String(name), "xl/worksheets/sheet1.xml");
  // Three orders give four row elements, one more than there are records. The blank after "row"
  // limits the count to opening tags that carry attributes.
  EXPECT_EQ(sheet.count("<row "), 4) << sheet.toStdString();
  EXPECT_EQ(r->ReportType, rtReport);
}

TEST_F(Reports, AFolderThatCannotBeMadeGivesTheMessageAndNoFile) {
  // The report path is a plain file: nothing can be made below it.
  const QString file = Dir.filePath("plain");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  ReportsList()->SetReportPath(file.toStdU16String());
  // A failure to make the folder is not raised: the caller gets this marker text where a path
  // would be, and the reason goes to the user as a message. Code that uses the result as a file
  // name has to allow for that.
  EXPECT_EQ(Sales()->ExecutePDF(u"", false), u"-some failure in PDF generation-");
  EXPECT_TRUE(Has(Dialogs.Messages, u"Unable to create folder / directory \"")) << Dialogs.Messages.size();
}

TEST_F(Reports, ATemplateThatDoesNotParseGivesItsLineAndWritesNothing) {
  ReportsList()->SetPageControl(Pages);
  TkvReport* r = Sales();
  r->Execute(u"SELECT Customer, Amount FROM Orders", {}, u"<Report>\n<Page>\n<Oops/>\n</Page></Report>", rotPreview);
  ASSERT_FALSE(Dialogs.TimedMessages.empty());
  const std::u16string notice = Dialogs.TimedMessages.back();
  EXPECT_NE(notice.find(u"(ERR: uReports 490)"), std::u16string::npos);
  EXPECT_NE(notice.find(u"Report template line 3"), std::u16string::npos) << U8(notice);
  // The report path is the temporary folder itself, so an empty listing proves that neither a file
  // nor an output folder was made.
  EXPECT_TRUE(QDir(Dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
  // An empty stored template: said at load, the designer offered at the run.
  const int32_t id = NewReport(u"Blank", u"SELECT Customer FROM Orders", u"");
  TkvReport* blank = ReportsList()->ReportByID(id);
  EXPECT_TRUE(Has(Dialogs.Messages, u"No \"ObjectProperties\" report template has yet been assigned"));
  // Queues the answer No to the offer of the designer. The run still returns true, and the empty
  // queue afterwards proves that the question was really asked.
  Dialogs.Questions.push_back({u"Report does not have a template", false});
  EXPECT_TRUE(blank->Execute(rotPreview));
  EXPECT_TRUE(Dialogs.Questions.empty());
}

TEST_F(Reports, ErrorsOfTheRunsAreTheirMessages) {
  TkvReport* r = Sales();
  // The SQL is cleared on the loaded object, not in its row, so the error has to come from the run
  // and not from the loading.
  r->SQLStr.clear();
  // Caught by hand because EXPECT_THROW cannot look at the message; ADD_FAILURE covers the case
  // that nothing is raised.
  try {
    r->ExecutePDF(u"", false);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"No \"SQL Code\" to fetch data from the database, cannot display report. (ERR: uReports 534)");
  }
  EXPECT_THROW(ReportsList()->ReportByName(u"Nowhere"), Exception);
  try {
    ReportsList()->AddReport(std::u16string());
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(u"ERR: uReports 806"), std::u16string::npos);
  }
  try {
    // The identity of the Resources table made for this fixture starts at 1 and few rows are
    // added, so 999 is not in use.
    ReportsList()->ReportByID(999);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Resources ID \"999\" not found");
  }
}

TEST_F(Reports, SaveWritesTheTemplateIntoItsRowAndRefusesWithoutOne) {
  TkvReport* r = Sales();
  // The search text includes "</Memo>" because the words "Sales Summary" occur earlier in the Name
  // attribute and a plain search would hit that one. The 13 is the length of "Sales Summary", so
  // the tag after it stays in place.
  const std::u16string changed = std::u16string(kSalesTemplate).replace(kSalesTemplate.find(u"Sales Summary</Memo>"), 13, u"Sales Totals");
  // Changes the template in memory only; it is Save that writes it to the row, as the query below
  // confirms.
  r->SetObjectProperties(changed);
  EXPECT_TRUE(r->Save(false));
  EXPECT_EQ(Rows(u"SELECT ObjectProperties FROM Resources WHERE Name = 'Sales Summary'"),
            (std::vector<std::u16string>{changed}));
  EXPECT_FALSE(Rows(u"SELECT ID FROM EditHistory WHERE ChangeType = 'Resource Template Changed'").empty());
  // A report built by hand has no Resources row behind it. Save then has nothing to update, so it
  // returns false and tells the user instead of inserting a new row.
  TkvReport loose(nullptr);
  loose.SetObjectProperties(kSalesTemplate);
  EXPECT_FALSE(loose.Save(false));
  EXPECT_TRUE(Has(Dialogs.Messages, u"\"Save As\" functionality is not allowed"));
}

TEST_F(Reports, TheTablePrintShowsOneRowPerRecord) {
  ReportsList()->SetPageControl(Pages);
  TkvQuery q(nullptr);
  q.RefreshData(u"SELECT ID, Customer FROM Orders ORDER BY ID");
  // No stored report takes part here: the columns are taken from the open query's fields, and its
  // rows become the lines of the preview.
  ReportsList()->TablePrintDataset(&q);
  TkvReportPreview* p = ReportsList()->ReportPreview;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Report().Rows.size(), 3u);
  EXPECT_EQ(p->Report().Header, (QStringList{"ID", "Customer"}));
  EXPECT_EQ(p->Report().Find("Automated Table Print").size(), 1u);
  // Rows count from 0, so index 1 is the second order, and the integer ID arrives as text.
  EXPECT_EQ(p->Report().Rows[1], (QStringList{"12", "Birch & Co"}));
}

TEST_F(Reports, ThePreviewPrintsToTheFileThePrintDialogNames) {
  ReportsList()->SetPageControl(Pages);
  ASSERT_TRUE(Sales()->Execute(rotPreview));
  TkvReportPreview* p = ReportsList()->ReportPreview;
  ASSERT_NE(p, nullptr);
  int printed = 0;
  // Printer() returns a reference to a shared function object. The old one is kept for restoring
  // at the end, because the replacement refers to this test's local counter and must not be called
  // after it is gone.
  std::function<bool(const TPreparedReport&)> printer = TkvReport::Printer();
  // Stands in for the printer: it counts the call and, as the count is above 0 by then, reports
  // success.
  TkvReport::Printer() = [&](const TPreparedReport&) { return ++printed > 0; };
  struct TCase {
    std::u16string File;  // the dialog's print to a file ("" a printer)
    bool Written;
    int Printed;
  };
  // The three outcomes of an accepted dialog: a usable file name writes a PDF and leaves the
  // printer alone, an empty name prints once, and a name in a folder that does not exist does
  // neither and ends in a message.
  const TCase cases[] = {
      {Dir.filePath("printed.pdf").toStdU16String(), true, 0},
      {u"", false, 1},
      {Dir.filePath("no/such/folder/printed.pdf").toStdU16String(), false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.File));
    printed = 0;
    Dialogs.Messages.clear();
    TScriptedAnswerer answers;
    TModalAnswer ok;
    ok.Result = mrOk;
    ok.Text = c.File;
    // Answers the print dialog with OK and the case's file name. That no answer is pending
    // afterwards shows the dialog did open.
    answers.Expect(TModalKind::Print, u"Print Report", ok);
    p->PrintClick(nullptr);
    EXPECT_EQ(answers.Pending(), 0u);
    EXPECT_EQ(printed, c.Printed);
    if (c.File.empty()) continue;
    QFile f(QString::fromStdU16String(c.File));
    EXPECT_EQ(f.exists(), c.Written);
    if (c.Written) {
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      // The signature at the start of each PDF, so a file that is merely created or left empty
      // does not pass.
      EXPECT_TRUE(f.read(5) == "%PDF-");
      EXPECT_TRUE(Dialogs.Messages.empty());
    } else {
      EXPECT_TRUE(Has(Dialogs.Messages, u"Sorry, the report could not be sent to the printer"));
    }
  }
  // Cancelled: nothing printed.
  {
    printed = 0;
    TScriptedAnswerer answers;
    answers.Expect(TModalKind::Print, u"Print Report", mrCancel);
    p->PrintClick(nullptr);
    EXPECT_EQ(printed, 0);
  }
  TkvReport::Printer() = printer;
}

TEST_F(Reports, ThePDFWorkersRendererRunsOffTheMainThread) {
  // The renderer takes its template as a file name, so the template is written out first. The
  // inner block matters: leaving it closes the file and flushes its contents before the thread
  // reads it.
  const QString fr3 = Dir.filePath("sales.xml");
  {
    QFile f(fr3);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString::fromStdU16String(kSalesTemplate).toUtf8());
  }
  ASSERT_TRUE(PDFReportRendererInstalled());
  const std::u16string out = Dir.filePath("worker.pdf").toStdU16String();
  // The worker records its outcome here and the main thread asserts on it. The plain string needs
  // no lock because it is read only after join, which orders the worker's writes before the read.
  std::atomic<bool> ok{false};
  std::u16string error;
  std::thread worker([&] {
    // The dataset is made, filled and destroyed within the thread, so no database object is shared
    // with the main one. Its field names repeat those in the template.
    TMemDataSet data(nullptr);
    data.FieldDefs()->Add(u"Customer", ftWideString, 30);
    data.FieldDefs()->Add(u"Amount", ftInteger);
    data.CreateDataSet();
    for (int i = 1; i <= 3; ++i) {
      data.Append();
      data.FieldByName(u"Customer")->SetAsString(u"Worker row " + U16(std::to_string(i)));
      data.FieldByName(u"Amount")->SetAsInteger(i);
      data.Post();
    }
    // An exception that left the thread function would end the whole test program, so it is caught
    // here and carried out as text.
    try {
      // The worker's step, as the worker runs it.
      RenderPDFReport(fr3.toStdU16String(), &data, out);
      ok = true;
    } catch (const Exception& e) {
      error = e.Message();
    }
  });
  worker.join();
  ASSERT_TRUE(ok) << U8(error);
  QPdfDocument pdf;
  ASSERT_EQ(pdf.load(QString::fromStdU16String(out)), QPdfDocument::Error::None);
  EXPECT_TRUE(pdf.getAllText(0).text().contains("Worker row 3"));
}

TEST_F(Reports, AGridWindowsReportItemPreviewsItsRows) {
  auto* form = new TkvListGridForm(Main.get(), u"OrdersGrid");
  form->SetSQLStr(u"SELECT ID, Customer, Amount FROM Orders ORDER BY ID");
  form->Grid->Q()->RefreshData(u"SELECT ID, Customer, Amount FROM Orders ORDER BY ID");
  // Adds a menu item for the stored report to the toolbar's print menu. The loop below finds it by
  // caption, so the test does not depend on its position or on other items.
  form->AddReport(SalesID);
  ASSERT_NE(form->MainToolbar->pmPrintReports, nullptr);
  TMenuItem* item = nullptr;
  for (int32_t i = 0; i < form->MainToolbar->pmPrintReports->Items()->Count(); ++i)
    if (form->MainToolbar->pmPrintReports->Items()->Items(i)->Caption() == u"Sales Summary")
      item = form->MainToolbar->pmPrintReports->Items()->Items(i);
  ASSERT_NE(item, nullptr);
  item->Click();
  TkvReportPreview* p = ReportsList()->ReportPreview;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Report().Rows.size(), 3u);
  // The two blanks at the end are part of the title.
  EXPECT_EQ(p->ReportTitle(), u"Previewing Report: \"Sales Summary\"  ");
  // An ID without a Resources row is refused when the item is added, not later when it is clicked.
  EXPECT_THROW(form->AddReport(4242), Exception);
  delete form;
}

TEST_F(Reports, AGridsReportItemRunsForItsTableAndCurrentRow) {
  auto* grid = new TkvDataGrid(Main.get());
  grid->SetSQLStr(u"SELECT ID, Customer, Amount FROM Orders ORDER BY ID");
  grid->SetTableName(u"Orders");
  grid->AddReport(u"Sales Summary", SalesID);
  TMenuItem* item = nullptr;
  for (int32_t i = 0; i < grid->pmPrint->Items()->Count(); ++i)
    if (grid->pmPrint->Items()->Items(i)->Caption() == u"Sales Summary") item = grid->pmPrint->Items()->Items(i);
  ASSERT_NE(item, nullptr);
  // The item carries the report's resource ID in its Tag, so a click can find the report without
  // going by its caption.
  EXPECT_EQ(item->Tag, SalesID);
  // Moves to the order with ID 13. The click has to pass that ID on to VariableID, and the 13
  // differs from the 12 that Sales() sets.
  grid->DataSet()->Last();
  item->Click();
  TkvReport* r = ReportsList()->ReportByID(SalesID);
  EXPECT_EQ(r->LinkTable, u"Orders");
  EXPECT_EQ(r->VariableID, 13);
  ASSERT_NE(ReportsList()->ReportPreview, nullptr);
  // The current row only sets the report's ID; this report's SQL does not filter by it, so all
  // three orders are shown.
  EXPECT_EQ(ReportsList()->ReportPreview->Report().Rows.size(), 3u);
  delete grid;
}

TEST_F(Reports, TheBusinessObjectsPrintOfARecordPreviewsThatRecord) {
  // The SQL holds the placeholder [BO Orders], which is filled with the ID of the record to print.
  // With 13 the condition becomes ID = 13 and leaves the single row "Cobalt", 75.
  const int32_t id = NewReport(u"Order Sheet", u"SELECT Customer, Amount FROM Orders WHERE ID = [BO Orders]",
                               kSalesTemplate);
  ASSERT_GT(id, 0);
  ResourceViews()->PreviewReport(u"Order Sheet", u"Orders", 13);
  TkvReportPreview* p = ReportsList()->ReportPreview;
  // A run that fails may only leave a message behind, so the last one is printed when there is no
  // preview.
  ASSERT_NE(p, nullptr) << (Dialogs.Messages.empty() ? std::string() : U8(Dialogs.Messages.back()));
  ASSERT_EQ(p->Report().Rows.size(), 1u);
  EXPECT_EQ(p->Report().Rows[0], (QStringList{"Cobalt", "75"}));
  // Without a page for it the preview is a window of its own.
  EXPECT_FALSE(Pages->PageExists(u"Report Preview"));
  QWidget* window = p->HolderPanel->window();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Report Preview");
}

TEST_F(Reports, ThePreviewZoomsAndGatesTheDesigner) {
  TkvReport* r = Sales();
  // Starts the report without a preview, so that the check below shows Execute attached the one
  // held by the reports list.
  r->Preview = nullptr;
  ReportsList()->SetPageControl(Pages);
  ASSERT_TRUE(r->Execute(rotPreview));
  TkvReportPreview* p = ReportsList()->ReportPreview;
  ASSERT_EQ(r->Preview, p);
  EXPECT_DOUBLE_EQ(p->Zoom(), 1.0);
  // Three clicks take the zoom from 1.0 to 1.6, on average 0.2 a click. EXPECT_DOUBLE_EQ allows
  // for the rounding that such fractions bring.
  for (int i = 0; i < 3; ++i) static_cast<TToolButton*>(p->ToolBar->ControlByCaption(u"&+"))->Click();
  EXPECT_DOUBLE_EQ(p->Zoom(), 1.6);
  // The fixture's user is of level 3.
  p->DesignClick(nullptr);
  // Level 3 is below the 20 that MayDesignReports asks for, so the click ends in this message.
  EXPECT_TRUE(Has(Dialogs.Messages, u"Sorry you do not have security clearance to design reports"));
}

TEST_F(Reports, ThePrintSelectorClosedUnchangedGivesPreview) {
  TScriptedAnswerer answers;
  // The dialog runs modally, so its answer must be queued before PrintChoice opens it. Cancelling
  // does not mean "no action": the preselected preview is returned.
  answers.Expect(TModalKind::Form, u"Print Selector", mrCancel);
  EXPECT_EQ(ReportsList()->PrintChoice(), pcPreview);
  TkvPrintSelector* s = ReportsList()->PrintSelector;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->RadioGroup->Items().Count(), 7);
  s->SetPrintChoice(pcNoAction);
  EXPECT_EQ(s->PrintChoice(), pcNoAction);
  // Index -1 leaves no button chosen. The selector raises then, so a caller cannot receive a
  // choice that was not made.
  s->RadioGroup->SetItemIndex(-1);
  EXPECT_THROW(s->PrintChoice(), Exception);
}

// ---- Screenshots ----------------------------------------------------------------------------------------

class ScreenshotReports : public Reports {
 protected:
  // Skips before the base SetUp, so no form or database is created when there is no real display.
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    Reports::SetUp();
  }
  // googletest calls TearDown even when SetUp has skipped. The same condition is needed here, or
  // the base would take down things that were never set up.
  void TearDown() override {
    if (!IsOffscreen()) Reports::TearDown();
  }
};

// Renders the widget into a picture in the folder given at build time, making that folder and its
// parents if needed.
void Save(QWidget* W, const char* Name) {
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  W->grab().save(QString(ZQB_SCREENSHOT_DIR) + "/" + Name);
}

TEST_F(ScreenshotReports, ThePreviewPage) {
  ReportsList()->SetPageControl(Pages);
  Main->Show();
  TkvReport* r = Sales();
  ASSERT_TRUE(r->Execute(rotPreview));
  TkvReportPreview* p = ReportsList()->ReportPreview;
  // Gives the event loop time to lay out and paint the windows before they are grabbed.
  QTest::qWait(50);
  QApplication::processEvents();
  Save(Main.get(), "reports_preview.png");
  // Buttons are found by caption including the "&" of the shortcut, so a changed shortcut lowers
  // the count just as a missing button does.
  int buttons = 0;
  for (const char16_t* c : {u"Refres&h", u"&First", u"&Prior", u"&Next", u"&Last", u"&+", u"&-", u"Show &Thumbnails",
                            u"F&ind", u"&Edit", u"E&xport", u"Page &Setup", u"&Print"})
    if (p->ToolBar->ControlByCaption(c) != nullptr) ++buttons;
  EXPECT_EQ(buttons, 13);
  // The page's white on the preview's grey ground.
  const QImage shot = p->PageView()->grab().toImage();
  // The point near the corner lies outside the page and shows the ground; the one at half height,
  // 20 pixels in, must already be on the paper.
  EXPECT_EQ(shot.pixelColor(4, 4), QColor(128, 128, 128));
  EXPECT_EQ(shot.pixelColor(20, shot.height() / 2), QColor(Qt::white));
}

TEST_F(ScreenshotReports, ThePrintSelector) {
  TkvPrintSelector s(nullptr);
  s.Show();
  QTest::qWait(50);
  Save(&s, "reports_print_selector.png");
  EXPECT_EQ(s.ClientWidth(), 320);
  EXPECT_EQ(s.RadioGroup->Height(), 160);
  // A new selector has the preview chosen, the same default that a cancelled dialog returns.
  EXPECT_TRUE(s.RadioGroup->Button(pcPreview)->isChecked());
}

TEST_F(ScreenshotReports, PageOneOfThePDF) {
  const std::u16string name = Sales()->ExecutePDF(u"", false);
  QPdfDocument pdf;
  ASSERT_EQ(pdf.load(QString::fromStdU16String(name)), QPdfDocument::Error::None);
  // 595 by 842 is A4 in points, so one pixel is 1/72 inch and a height in millimetres converts by
  // 842 / 297.
  const QImage page = pdf.render(0, QSize(595, 842));
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  // Saved before the check, so the picture is there to look at when the check fails.
  page.save(QString(ZQB_SCREENSHOT_DIR) + "/reports_pdf_page1.png");
  // The title's row (about 17 mm down, centred) holds dark pixels.
  int dark = 0;
  // The strip from 10 mm, the top margin, to 22 mm covers the title: rows 28 up to 61. The columns
  // 200 to 394 are the middle of the 595, with 200 pixels left free on each side, so a title that
  // is not centred would miss them.
  const int y0 = int(842 * 10 / 297.0), y1 = int(842 * 22 / 297.0);
  for (int y = y0; y < y1; ++y)
    for (int x = 200; x < 395; ++x)
      if (qGray(page.pixel(x, y)) < 100) ++dark;
  // The strip has 34 x 195 = 6630 pixels. Asking for just over 50 dark ones proves there is text
  // without depending on the font.
  EXPECT_GT(dark, 50);
}

}  // namespace
}  // namespace uReports_test
