// The CSV utility: its rules without widgets (the text read into cells and
// written back byte for byte, the checked field list, the store paths),
// then the window on the shared fixture: stores and their .CSV files
// listed, a file opened, edited, saved, imported into a table and the
// table exported back; bad field lists and file names refused.
#include "utility/frmCSVImportUtility.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QListWidget>
#include <QTest>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QPushButton>
#include <QTableWidget>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/data/uDB.h"
#include "framework/forms/uGlobalDialogs.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/zqbpltext.h"
#include "tests/support/ukvframeworkfixture.h"

namespace frmCSVImportUtility_test {

namespace {

using namespace kvtest;

// ColumnCount is the width of the widest row: in "x,\"1,2\",y\nz" the rows have three cells and
// one, which gives 3. Writing back needs each row's own line end, as one text mixes CR and LF rows
// with a CRLF inside quotes. Empty text is still one row of one empty cell.
TEST(CSVImportUtilityLogic, TextReadsIntoCellsAndBackByteForByte) {
  struct TCase {
    const char16_t* Text;
    size_t Rows;
    int32_t Columns;
  };
  const TCase cases[] = {
      {u"a,b,c\r\nd,e,f\r\n", 3, 3},                           // the last line end leaves an empty row
      {u"a,b\r\nc,d", 2, 2},                                   // a last line without its end keeps its field
      {u"x,\"1,2\",y\nz", 2, 3},                               // a quoted comma stays in its cell
      {u"\"two\r\nlines\",b\rc,d\ne,f", 3, 2},                 // a quoted line break, CR and LF rows
      {u"Zoë,$5,café\t\"q\"\"uote\"", 1, 3},                   // nothing dropped
      {u"", 1, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Text));
    // Parsed and written straight back with no edit between, so the comparison with the source
    // text catches any character lost or added on the way.
    const TkvCSVDocument doc = ParseCSVText(c.Text);
    EXPECT_EQ(doc.Rows.size(), c.Rows);
    EXPECT_EQ(doc.ColumnCount(), c.Columns);
    EXPECT_EQ(CSVDocumentText(doc), c.Text);
  }
  const TkvCSVDocument quoted = ParseCSVText(u"x,\"1,2\",y");
  // A cell keeps its surrounding quotes as part of its text. That is how the original spelling can
  // be written back without deciding again what needs quoting.
  EXPECT_EQ(quoted.Rows[0][1], u"\"1,2\"");
  // The three encodings read and write back the same bytes.
  for (const std::string& bytes : {std::string("a,\xC3\xA9\r\n"), std::string("\xEF\xBB\xBF" "a,b"),
                                  std::string("\xFF\xFE" "a\0,\0\xE9\0", 8)}) {
    // The starting value is only a default: DecodeCSVBytes sets it to what it finds, and
    // EncodeCSVText needs it to put the same mark and byte width back. The inputs are UTF-8
    // without a mark, UTF-8 with one, and little-endian UTF-16, whose length of 8 is given because
    // the text holds zero bytes.
    TkvCSVEncoding encoding = ceUtf8;
    const std::u16string text = DecodeCSVBytes(bytes, encoding);
    // The text starts at its first letter in all three, so the byte order mark is taken off on
    // reading and lives on only in the encoding.
    EXPECT_EQ(text.substr(0, 2), u"a,");
    EXPECT_EQ(EncodeCSVText(text, encoding), bytes);
  }
}

// Names are matched without regard to case and come out in the table's spelling and quoted:
// "name,qty" gives "Name", "Qty". A doubled quote inside a quoted name stands for one quote.
TEST(CSVImportUtilityLogic, FieldListsAreSplitCheckedAndQuoted) {
  const std::u16string columns = u"\"ID\", \"Name\", \"Qty\", \"Odd\"\"Name\"";
  struct TCase {
    const char16_t* Text;
    bool Ok;
    const char16_t* Out;  // the list, or the error
  };
  // A line break separates two fields as a comma does. A quote in the middle of a name is refused,
  // so a field cannot close its own quotes and carry on as SQL. A list of nothing but blanks and
  // commas counts as empty.
  const TCase cases[] = {
      {u"\"Name\", \"Qty\"", true, u"\"Name\", \"Qty\""},
      {u"name,qty", true, u"\"Name\", \"Qty\""},
      {u"\"Odd\"\"Name\"\r\n Qty", true, u"\"Odd\"\"Name\", \"Qty\""},
      {u"Name, Nope", false, u"\"Nope\" is not a field of the target table"},
      {u"Name\"), (1", false, u"The field list holds a quote inside the name \"Name\"\""},
      {u"\"Name", false, u"The field list has an unclosed quote"},
      {u" , ", false, u"The field list is empty"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Text));
    std::u16string list, error;
    EXPECT_EQ(CheckCSVFieldList(c.Text, columns, list, error), c.Ok);
    // Out is compared with the list on success and with the error on refusal, so one column of the
    // table serves both.
    EXPECT_EQ(c.Ok ? list : error, c.Out);
  }
  // This looks at the first entry alone: the same "ID" in second place gives false.
  EXPECT_TRUE(CSVFieldListHasID(u"\"ID\", \"Name\""));
  EXPECT_FALSE(CSVFieldListHasID(u"\"Name\", \"ID\""));
  // The leading "ID" goes together with its comma, so the rest is again a valid list.
  EXPECT_EQ(CSVFieldsWithoutID(u"\"ID\", \"Name\", \"Qty\""), u"\"Name\", \"Qty\"");
  // Letters and slashes pass, while a quote, a blank or a semicolon does not belong in a date
  // format.
  EXPECT_TRUE(IsCSVDateFormat(u"DD/MM/YYYY"));
  EXPECT_FALSE(IsCSVDateFormat(u"YYYY-MM-DD' ; DROP"));
}

// The arguments are the store's name, its folder, the configuration folder and the file name. An
// absolute store folder is used as it is, and its closing slash is not doubled; a relative one is
// put under the configuration folder.
TEST(CSVImportUtilityLogic, StoreFilePaths) {
  std::u16string path, error;
  EXPECT_TRUE(CSVStoreFilePath(u"S", u"/data/s/", u"", u"a.csv", path, error));
  EXPECT_EQ(path, u"/data/s/a.csv");
  EXPECT_TRUE(CSVStoreFilePath(u"S", u"Stores/s", u"/cfg", u"a.csv", path, error));
  EXPECT_EQ(path, u"/cfg/Stores/s/a.csv");
  // A relative folder with no configuration folder to start from cannot be resolved, so the file
  // is reported as out of reach and not looked for in the current directory.
  EXPECT_FALSE(CSVStoreFilePath(u"S", u"Stores/s", u"", u"a.csv", path, error));
  EXPECT_EQ(error, u"File cannot be accessed, it may be in an inaccessible remote store, sorry.");
  // A file name may not leave the store's folder, hence no folder parts, no "..", and no empty
  // name. The error repeats the name as it was typed.
  for (const char16_t* bad : {u"../a.csv", u"x/a.csv", u"..", u""}) {
    EXPECT_FALSE(CSVStoreFilePath(u"S", u"/data/s", u"", bad, path, error)) << U8(bad);
    EXPECT_EQ(error, u"Error with the store S (The file name '" + std::u16string(bad) + u"' is not a plain file name)");
  }
}

class CSVImportUtility : public TFrameworkFixture {
 protected:
  // The files are in place before the store is created over their folder. names.csv has no heading
  // line and its two columns match Name and Qty in order, with ID left to the table. notes.txt is
  // there to show that the list takes .csv files alone.
  void SetUp() override {
    TFrameworkFixture::SetUp();
    std::filesystem::create_directories(Path("work"));
    WriteFile("names.csv", "Ann,3\r\nBob,5\r\n");
    WriteFile("notes.txt", "not listed");
    Exec(u"CREATE STORE \"Work\" AS LOCAL PATH '" + U16(Path("work")) + u"'");
    Exec(u"CREATE TABLE Names (" + FirstIDOne() + u", Name VARCHAR(60), Qty INTEGER, PRIMARY KEY (ID))");
  }
  // The window goes first, while the dialogs and the database it uses still exist; the base
  // fixture is taken down last.
  void TearDown() override {
    Window.reset();
    FreeGlobalDialogs();
    TFrameworkFixture::TearDown();
  }
  // Binary mode keeps CR and LF exactly as given on every platform. The stream closes with the
  // statement, so the file is complete when the call returns, and an existing file is replaced.
  void WriteFile(const std::string& aName, const std::string& aBytes) {
    std::ofstream(Path("work") + "/" + aName, std::ios::binary) << aBytes;
  }
  // These iterators read raw bytes and skip no white space, unlike the formatted ones, so line
  // ends survive. A file that cannot be opened gives an empty string.
  std::string ReadFile(const std::string& aName) {
    std::ifstream in(Path("work") + "/" + aName, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Left to each test and kept out of SetUp, so that a test can add files to the store before the
  // window lists them. The window is made but not shown.
  void Make() { Window = std::make_unique<TfrmCSVImportUtility>(nullptr); }
  std::unique_ptr<TfrmCSVImportUtility> Window;
  TScriptedAnswerer Answers;
};

TEST_F(CSVImportUtility, ListsOpensEditsSavesImportsAndExports) {
  Make();
  TfrmCSVImportUtility& w = *Window;
  EXPECT_EQ(w.Caption(), u"Import Files");
  ASSERT_GE(w.StoreList->count(), 1);
  EXPECT_EQ(w.StoreList->currentItem()->text(), QStringLiteral("Work"));
  // Making the window has already filled both lists and picked the first store and file, and the
  // source field follows the picked file.
  ASSERT_EQ(w.FileList->count(), 1);
  EXPECT_EQ(w.FileList->item(0)->text(), QStringLiteral("names.csv"));
  EXPECT_EQ(w.edtSource->text(), QStringLiteral("names.csv"));
  EXPECT_NE(w.memoActivityLog->toPlainText().indexOf("Source File Selected: STORE \"Work\", FILE \"names.csv\""), -1);
  // Opened in the grid (no auto-sizing).
  Dialogs.Questions.push_back({u"Auto-size columns?", false});
  w.OpenCSVFileClick();
  EXPECT_EQ(w.Pages->currentWidget(), w.tsCSVFile);
  EXPECT_EQ(w.Pages->tabText(1), QStringLiteral("CSVFile: \"names.csv\""));
  // Three rows from two lines: the last line end leaves an empty row. It is kept in the grid so
  // that saving writes that line end again.
  ASSERT_EQ(w.sgCSVFile->rowCount(), 3);
  EXPECT_EQ(w.sgCSVFile->columnCount(), 2);
  EXPECT_EQ(w.sgCSVFile->item(1, 0)->text(), QStringLiteral("Bob"));
  // Filling the grid must not count as an edit; otherwise a file that was merely opened would
  // appear changed.
  EXPECT_FALSE(w.CSVFileChanged());
  // Edited and saved.
  w.sgCSVFile->item(1, 1)->setText(QStringLiteral("7"));
  EXPECT_TRUE(w.CSVFileChanged());
  w.SaveCSVFileClick();
  EXPECT_FALSE(w.CSVFileChanged());
  // One byte differs from the original, 5 to 7. The CRLF ends are kept and nothing follows the
  // last one.
  EXPECT_EQ(ReadFile("names.csv"), "Ann,3\r\nBob,7\r\n");
  // Imported into the table.
  w.edtTarget->setText(QStringLiteral("Names"));
  // "ID" is left out of the fields offered, since the table numbers its own rows and an import
  // refuses a list that includes it.
  w.AddAllFieldsClick();
  EXPECT_EQ(w.edtFields->toPlainText(), QStringLiteral("\"Name\", \"Qty\""));
  EXPECT_NE(w.memoActivityLog->toPlainText().indexOf("\"Name\", \"Qty\" FIELDS will be imported into \"Names\" TABLE"),
            -1);
  Dialogs.Questions.push_back({u"Start Data Import: ARE YOU SURE?", true});
  w.ImportNowClick();
  // Bob=7 shows that the import read the saved file and not the first version with 5. The rows
  // stand in file order, and the empty row after the last line end made no record.
  EXPECT_EQ(Rows(u"SELECT Name || '=' || CAST(Qty AS VARCHAR(10)) FROM Names ORDER BY ID"),
            (std::vector<std::u16string>{u"Ann=3", u"Bob=7"}));
  // Exported back to a new file of the store.
  w.edtSource->setText(QStringLiteral("out.csv"));
  Dialogs.Questions.push_back({u"Export \"Names\" to", true});
  w.ExportNowClick();
  TkvCSVEncoding encoding = ceUtf8;
  // The export's encoding is not taken for granted: the bytes are decoded by their own mark and
  // only then searched for the names.
  const std::u16string out = DecodeCSVBytes(ReadFile("out.csv"), encoding);
  EXPECT_NE(out.find(u"Ann"), std::u16string::npos) << U8(out);
  EXPECT_NE(out.find(u"Bob"), std::u16string::npos) << U8(out);
  // The exported file opens in the grid, whatever its encoding.
  Dialogs.Questions.push_back({u"Auto-size columns?", false});
  w.OpenCSVFileClick();
  ASSERT_GE(w.sgCSVFile->rowCount(), 2);
  // Bob in the second row means that the export wrote no heading line. The text is searched and
  // not compared, as the cell may carry quotes around the name.
  EXPECT_NE(w.sgCSVFile->item(1, 0)->text().indexOf("Bob"), -1);
  // Each queued question leaves the list when it is asked, so an empty list shows that all of them
  // came up.
  EXPECT_TRUE(Dialogs.Questions.empty());
}

// An export straight after picking the store (no file opened first): its
// question names the store's folder, and the new file joins the list,
// selected.
TEST_F(CSVImportUtility, AnExportNamesTheStoresFolderAndListsTheNewFile) {
  Make();
  TfrmCSVImportUtility& w = *Window;
  ASSERT_EQ(w.FileList->count(), 1);
  w.edtTarget->setText(QStringLiteral("Names"));
  w.AddAllFieldsClick();
  // A row put in directly, without an import, so that the export has something to write and no CSV
  // file has been opened before it.
  Exec(u"INSERT INTO Names (Name, Qty) VALUES ('Cy', 2)");
  w.edtSource->setText(QStringLiteral("fresh.csv"));
  // The question is given here with the full path, where the test before gave just its beginning.
  // If the window named another folder the entry would not match and would stay in the queue,
  // which the check after the export reports.
  Dialogs.Questions.push_back({u"Export \"Names\" to \"" + U16(Path("work")) + u"/fresh.csv\".", true});
  w.ExportNowClick();
  EXPECT_TRUE(Dialogs.Questions.empty()) << "the question named another place";
  TkvCSVEncoding encoding = ceUtf8;
  EXPECT_NE(DecodeCSVBytes(ReadFile("fresh.csv"), encoding).find(u"Cy"), std::u16string::npos);
  // The list grows from one file to two without a refresh being asked for, and the new file
  // becomes the current one.
  ASSERT_EQ(w.FileList->count(), 2);
  ASSERT_NE(w.FileList->currentItem(), nullptr);
  EXPECT_EQ(w.FileList->currentItem()->text(), QStringLiteral("fresh.csv"));
  EXPECT_EQ(w.edtSource->text(), QStringLiteral("fresh.csv"));
}

TEST_F(CSVImportUtility, AFileWithQuotesBreaksAndNonASCIITextSavesBackByteForByte) {
  // Four rows with four different endings: CRLF, LF, CR and none. The first row has five cells,
  // among them a quoted comma and a quoted line break; the second has a doubled quote; the last
  // two have one cell each.
  const std::string text = "\"Name, with comma\",\"Line\r\nbreak\",Zo\xC3\xAB,$12,caf\xC3\xA9\r\n\"q\"\"uote\",x\ny\rz";
  WriteFile("odd.csv", text);
  Make();
  TfrmCSVImportUtility& w = *Window;
  // The window listed the files when it was made, so this is a second filling. A count of two
  // shows that it replaces the list and does not append to it.
  w.FillFileList();
  ASSERT_EQ(w.FileList->count(), 2);
  // names.csv sorts before odd.csv, so row 1 is the new file; changing the row is enough to update
  // the source field.
  w.FileList->setCurrentRow(1);
  EXPECT_EQ(w.edtSource->text(), QStringLiteral("odd.csv"));
  Dialogs.Questions.push_back({u"Auto-size columns?", true});
  w.OpenCSVFileClick();
  EXPECT_EQ(w.sgCSVFile->item(0, 2)->text(), QString::fromUtf8("Zo\xC3\xAB"));
  EXPECT_EQ(w.sgCSVFile->item(0, 3)->text(), QStringLiteral("$12"));
  // No cell was edited, so the changed mark is set by hand for the save to have something to
  // write.
  w.SetCSVFileChanged(true);
  w.SaveCSVFileClick();
  EXPECT_EQ(ReadFile("odd.csv"), text);
}

TEST_F(CSVImportUtility, BadSectionsFieldsAndNamesAreRefused) {
  Make();
  TfrmCSVImportUtility& w = *Window;
  struct TCase {
    const char16_t* Source;
    const char16_t* Target;
    const char16_t* Fields;
    const char16_t* Message;  // the start of the refusal
  };
  // Each case spoils one thing and leaves the rest good, so the message tells which check refused
  // it. The grounds are an empty source, an unknown table, a quote inside a name, an unknown
  // field, the ID field and a folder in the file name.
  const TCase cases[] = {
      {u"", u"Names", u"Name", u"\"Source\", \"Target\" or \"Fields\" sections are incomplete"},
      {u"names.csv", u"Nope", u"Name", u"\"Target\" table does not exist on the database"},
      {u"names.csv", u"Names", u"Name\") FORMAT", u"The field list holds a quote"},
      {u"names.csv", u"Names", u"Name, Colour", u"\"Colour\" is not a field of the target table"},
      {u"names.csv", u"Names", u"\"ID\", \"Name\"", u"Field List must not include \"ID\" Field."},
      {u"../names.csv", u"Names", u"Name", u"Error with the store Work (The file name '../names.csv'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Fields));
    w.edtSource->setText(QString::fromStdU16String(c.Source));
    w.edtTarget->setText(QString::fromStdU16String(c.Target));
    w.edtFields->setPlainText(QString::fromStdU16String(c.Fields));
    // Emptied for each case, so that a size of one means exactly one message from this click.
    Dialogs.Messages.clear();
    w.ImportNowClick();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].rfind(c.Message, 0), 0u) << U8(Dialogs.Messages[0]);
  }
  // None of the refused imports may have written a row before it was stopped.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Names"), std::vector<std::u16string>{u"0"});
  // Opening a file name with a folder part gives the store's error too.
  w.edtSource->setText(QStringLiteral("a/names.csv"));
  Dialogs.Messages.clear();
  w.OpenCSVFileClick();
  EXPECT_EQ(Dialogs.Messages,
            std::vector<std::u16string>{u"Error with the store Work (The file name 'a/names.csv' is not a plain file name)"});
}

}  // namespace

}  // namespace frmCSVImportUtility_test

namespace frmCSVImportUtility_test {

namespace {

// Under Xvfb: both pages, the stores and files listed, the file's cells.
class ScreenshotCSVImportUtility : public CSVImportUtility {
 protected:
  void SetUp() override {
    // Skipped before the base SetUp, so nothing is created. The test framework then leaves out the
    // test body but still runs TearDown, which therefore has to cope with a window that was never
    // made.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
    CSVImportUtility::SetUp();
  }
};

TEST_F(ScreenshotCSVImportUtility, BothPages) {
  Make();
  TfrmCSVImportUtility& w = *Window;
  // The fields are filled in before the window is shown, so the first picture has them.
  w.edtTarget->setText(QStringLiteral("Names"));
  w.AddAllFieldsClick();
  w.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTest::qWait(50);
  QImage image = w.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/csv-utility-import.png");
  // The lists stand left of the fields, the log below them.
  const QRect stores = w.StoreList->geometry(), fields = w.edtFields->geometry();
  // right() is the last pixel inside the list, so a strict comparison means that the two do not
  // overlap.
  EXPECT_LT(stores.right(), fields.left());
  EXPECT_GT(w.memoActivityLog->geometry().top(), fields.bottom());
  EXPECT_TRUE(w.btnImport->isEnabled());
  Dialogs.Questions.push_back({u"Auto-size columns?", true});
  w.OpenCSVFileClick();
  QTest::qWait(50);
  image = w.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/csv-utility-file.png");
  // The first cell's text is drawn in the grid (a dark pixel in its place).
  const QRect cell = w.sgCSVFile->visualItemRect(w.sgCSVFile->item(0, 0));
  // visualItemRect is measured in the table's viewport, which starts after the headers. Mapping
  // from the table itself would put the point too far up and left by their size.
  const QPoint at = w.sgCSVFile->viewport()->mapTo(&w, cell.topLeft());
  bool dark = false;
  for (int y = at.y(); y < at.y() + cell.height(); ++y)
    for (int x = at.x(); x < at.x() + cell.width(); ++x) dark = dark || image.pixelColor(x, y).lightness() < 90;
  EXPECT_TRUE(dark);
  // A point 2 pixels inside the first column's right edge and four row heights below the first
  // cell's top. The file fills rows 0 to 2, so with rows of 30 pixels the grid's text ends at 90
  // and this reads 120, on the empty white ground.
  EXPECT_EQ(image.pixelColor(at.x() + cell.width() - 2, at.y() + cell.height() + 3 * cell.height()).lightness(), 255);
}

}  // namespace

}  // namespace frmCSVImportUtility_test
