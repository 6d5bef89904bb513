// The framework's HTML editors on the shared fixture database, offscreen:
// the inserted texts and the save rule, the style at the caret, the block
// keys as one undo step, the document commands made once, the data editor
// over one row (read-only without a row, the post writing that row's
// column, refused without table, column or ID), the toolbar's button sets
// and the pop-out window. Under Xvfb: the editor with its toolbar.
#include "framework/views/uHTMLEditors.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/data/uDB.h"
#include "platform/core/zqbsysutils.h"
#include "framework/forms/uFrameworkForms.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using namespace kvtest;

// The text helpers are checked first on plain strings, with neither a window nor a database. The
// editor tests then run on HtmlEditors, which adds a Docs table and a main form that parents the
// editors. They act through the calls, menu handlers and keys a user would reach, and read the
// result back from the editor's text, its Qt document or the stored row. Editors held on the stack
// end before TearDown releases the form. The picture test reuses the same fixture but needs a real
// display.
TEST(HtmlEditorTexts, SnippetsNamesAndStatements) {
  struct StyleCase {
    std::u16string open, close, selected, html;
  };
  // An empty closing tag repeats the opening one, and an empty selection becomes a no-break space,
  // so "b" with nothing selected gives <b>&nbsp;</b>. An opening tag with attributes needs its
  // closing tag given. The last row shows that the two are not compared: "i" and "em" give
  // <i>x</em>.
  const std::vector<StyleCase> styles = {
      {u"b", u"", u"", u"<b>&nbsp;</b>"},
      {u"b", u"", u"bold", u"<b>bold</b>"},
      {u"p class=\"ImageCaption\"", u"p", u"", u"<p class=\"ImageCaption\">&nbsp;</p>"},
      {u"i", u"em", u"x", u"<i>x</em>"},
  };
  for (const StyleCase& c : styles) EXPECT_EQ(StyleAtCursorHtml(c.open, c.close, c.selected), c.html);

  // The cases tell a search for lower-case "html" anywhere in the name from a test of its ending:
  // "myhtmlfile" stays as it is, while "a.HTML" gets a second extension.
  const std::vector<std::pair<std::u16string, std::u16string>> names = {
      {u"notes", u"notes.html"}, {u"x.html", u"x.html"}, {u"myhtmlfile", u"myhtmlfile"}, {u"a.HTML", u"a.HTML.html"}};
  for (const auto& [chosen, saved] : names) EXPECT_EQ(HtmlSaveFileName(chosen), saved);

  // The prefix is matched in either case, a blank after the equals sign is accepted, and so is a
  // bare number. Text that is no number, a negative number and an empty source all give 0, so a
  // caller cannot tell them from "ID=0".
  const std::vector<std::pair<std::u16string, int32_t>> sources = {
      {u"ID=7", 7}, {u"id=12", 12}, {u"Id= 3", 3}, {u"ID=0", 0}, {u"ID=x", 0}, {u"7", 7}, {u"ID=-2", 0}, {u"", 0}};
  // The failure text narrows each UTF-16 unit to one char, which works because these sources are
  // plain ASCII.
  for (const auto& [source, id] : sources) EXPECT_EQ(ImagesSourceID(source), id) << std::string(source.begin(), source.end());

  EXPECT_EQ(std::u16string(kHtmlTipSnippet), u"<p class=\"tip\">&nbsp;</p><p>&nbsp;</p>");
  EXPECT_EQ(std::u16string(kHtmlSQLScriptSnippet), u"<p class=\"SQLScript\">&nbsp;</p><p>&nbsp;</p>");
  // Digit 0 is the plain paragraph and digit 2 a heading of that level. Digit 5 has no block tag,
  // because that key inserts a snippet instead of changing the block.
  EXPECT_EQ(BlockTagOfDigit(0), u"p");
  EXPECT_EQ(BlockTagOfDigit(2), u"h2");
  EXPECT_EQ(BlockTagOfDigit(5), u"");
  // The two blank paragraphs go in front of the closing tags, which are found in upper case and
  // written back in lower case; the opening tags keep their case.
  EXPECT_EQ(AddSpaceAtBottom(u"<HTML><BODY><p>a</p></BODY></HTML>"),
            u"<HTML><BODY><p>a</p><p>&nbsp;</p>\r<p>&nbsp;</p>\r</body></html>");
  // Without a caption a blank paragraph follows the picture; with one, the caption's paragraph
  // takes that place.
  EXPECT_EQ(ImageLinkHtml(u"ID=4", u""), u"<p><img src=\"ID=4\"></p>\r<p>&nbsp;</p>");
  EXPECT_EQ(ImageLinkHtml(u"ID=4", u"Map"), u"<p><img src=\"ID=4\"></p> <p class=\"ImgCaption\">Map</p>");
  EXPECT_EQ(LinkHtml(u"https://x", u"X"), u"<a href=\"https://x\">X</a><p>&nbsp;</p>");
  // COALESCE turns a NULL column into an empty document. The content of the update below is a
  // parameter, so quotes in a document cannot break the statement, while the ID is written in as a
  // number.
  EXPECT_EQ(DataHtmlSelectSQL(u"Content", u"Docs"),
            u" SELECT COALESCE(\"Content\", '<html></html>') FROM \"Docs\" WHERE ID = :ID ");
  EXPECT_EQ(DataHtmlUpdateSQL(u"Docs", u"Content", 5), u" UPDATE \"Docs\" SET \"Content\" = :Content WHERE ID = 5 ");
  // A name holding a quote stays one identifier.
  EXPECT_EQ(DataHtmlUpdateSQL(u"A\"B", u"C", 1), u" UPDATE \"A\"\"B\" SET \"C\" = :Content WHERE ID = 1 ");
}

class HtmlEditors : public TFrameworkFixture {
 protected:
  // Two rows are needed so that a post to row 5 can be checked for leaving row 6 alone.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Docs (ID INTEGER NOT NULL PRIMARY KEY, Content CLOB)",
            u"INSERT INTO Docs (ID, Content) VALUES (5, '<p>Row five</p>')",
            u"INSERT INTO Docs (ID, Content) VALUES (6, '<p>Row six</p>')"};
  }
  // The base fixture is set up before the form is made, and TearDown undoes this in reverse.
  void SetUp() override {
    TFrameworkFixture::SetUp();
    Main = std::make_unique<TForm>(nullptr);
    Main->SetBounds(0, 0, 800, 500);
    SetMainForm(Main.get());
  }
  void TearDown() override {
    // The main form is unregistered before it is destroyed, so the application does not keep a
    // pointer to a dead form.
    SetMainForm(nullptr);
    Main.reset();
    TFrameworkFixture::TearDown();
  }
  // Reads the column with a query of its own, so a test sees what was stored and not what an
  // editor holds. The ID is built as one character, '0' + aID, so only 0 to 9 work: 5 gives "5",
  // but 12 would give "<". A missing row reads as empty text.
  std::u16string StoredContent(int32_t aID) {
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->SQL()->SetText(u"SELECT Content FROM Docs WHERE ID = " + std::u16string(1, char16_t(u'0' + aID)));
    q->Open();
    const std::u16string s = q->IsEmpty() ? u"" : q->Fields(0)->AsString();
    q->CloseUnprepare();
    return s;
  }
  std::unique_ptr<TForm> Main;
};

TEST_F(HtmlEditors, StyleAtTheCaretAndTheBlockKeys) {
  TkvHtmlEditor editor(Main.get());
  // A new editor starts read-only, so each test that edits has to switch this off first.
  EXPECT_TRUE(editor.ReadOnly());
  editor.SetReadOnly(false);
  editor.SetHTML(u"<p>Intro text</p><p>Second</p>");
  Main->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  // Position 5 lies between "Intro" and the blank after it, so the inserted space and the old one
  // stand side by side in the text.
  editor.SetCaretPosition(5);
  editor.AddStyleAtCursor(u"b", u"");
  // A bold no-break space at the caret, the caret at its start.
  EXPECT_EQ(editor.Text(), u"Intro  text\nSecond");
  // The plain text shows a no-break space as an ordinary blank, so only the document's own
  // character can prove which one was inserted.
  EXPECT_EQ(editor.document()->characterAt(5), QChar(QChar::Nbsp));
  EXPECT_EQ(editor.CaretPosition(), 5);
  QTextCursor c(editor.document());
  // A cursor reports the format of the character before it, so position 6 reads the format of the
  // one inserted at 5.
  c.setPosition(6);
  EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);

  // Ctrl+Shift+2: the paragraph becomes an h2, undone in one step.
  editor.setFocus();
  // The caret stands in the first paragraph only, so the second must keep heading level 0 when the
  // key is pressed.
  editor.SetCaretPosition(2);
  QTest::keyClick(&editor, Qt::Key_2, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(editor.BlockTag(), u"h2");
  EXPECT_EQ(editor.document()->findBlockByNumber(1).blockFormat().headingLevel(), 0);
  editor.Undo();
  EXPECT_EQ(editor.BlockTag(), u"p");
  // Ctrl+Shift+5 and 8 insert their paragraphs at the caret.
  editor.SetCaretPosition(0);
  QTest::keyClick(&editor, Qt::Key_5, Qt::ControlModifier | Qt::ShiftModifier);
  // The snippet's two blank paragraphs follow the caret, so the text now begins with a blank, a
  // line break and a blank.
  EXPECT_EQ(editor.CaretPosition(), 0);
  EXPECT_EQ(editor.Text().substr(0, 3), u" \n ");
  EXPECT_EQ(editor.document()->characterAt(0), QChar(QChar::Nbsp));
}

TEST_F(HtmlEditors, DocumentCommandsAreMadeOnceAndSavesGetTheirExtension) {
  TkvHtmlEditor editor(Main.get());
  editor.SetReadOnly(true);
  // Read-only mode sets no options and offers no editing commands, but the style switch is present
  // in both modes.
  EXPECT_EQ(editor.Options(), 0u);
  EXPECT_EQ(editor.HTMLMenu->ItemByCaption(u"Add Image from disk"), nullptr);
  EXPECT_NE(editor.HTMLMenu->ItemByCaption(u"Switch Style Light / Dark"), nullptr);
  // The loop ends in the writable mode after three writable passes. If each pass added its
  // commands again, the menu would hold three image items instead of one.
  for (bool readOnly : {false, true, false, true, false}) editor.SetReadOnly(readOnly);
  int adds = 0, switches = 0;
  for (int32_t i = 0; i < editor.HTMLMenu->Items()->Count(); ++i) {
    const std::u16string caption = editor.HTMLMenu->Items()->Items(i)->Caption();
    adds += caption == u"Add Image from disk";
    switches += caption == u"Switch Style Light / Dark";
  }
  EXPECT_EQ(adds, 1);
  EXPECT_EQ(switches, 1);
  EXPECT_NE(editor.Options() & eoEmbedPastedImages, 0u);
  EXPECT_NE(editor.HTMLMenu->ItemByCaption(u"Insert table row"), nullptr);
  ASSERT_NE(editor.ImageMenu, nullptr);
  EXPECT_NE(editor.ImageMenu->ItemByCaption(u"Delete Image"), nullptr);

  // The table of the menu: TwoColTable, each cell a paragraph.
  editor.SetHTML(u"<p>x</p>");
  // Stands in for the table dialog: the sizes go back through the references, and true means the
  // user confirmed.
  editor.AskTable = [](int32_t& aColumns, int32_t& aRows, int32_t& aHeaderRows) {
    aColumns = 2;
    aRows = 3;
    aHeaderRows = 1;
    return true;
  };
  editor.InsertTableClick(nullptr);
  ASSERT_TRUE(editor.InTable());
  // The table's style name is carried as a user property of Qt's table format, so it is read from
  // there and not from the HTML.
  EXPECT_EQ(editor.textCursor().currentTable()->format().property(QTextFormat::UserProperty).toString(),
            "TwoColTable");

  const std::filesystem::path dir = Path("saved");
  std::filesystem::create_directories(dir);
  editor.SetHTML(u"<p>keep</p>");
  ASSERT_TRUE(editor.SaveDocumentAs((dir / "notes").u16string()));
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.html"));
  // The editor takes over the name with its added extension, not the one it was given.
  EXPECT_EQ(editor.FileName(), (dir / "notes.html").u16string());
  ASSERT_TRUE(editor.SaveDocumentAs((dir / "x.html").u16string()));
  EXPECT_TRUE(std::filesystem::exists(dir / "x.html"));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.html.html"));
  // A file that cannot be read: a message naming it, the document kept.
  editor.SetFileName((dir / "missing.html").u16string());
  // The test stops here when no message came, because back() on an empty vector is undefined.
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_NE(Dialogs.Messages.back().find(u"missing.html"), std::u16string::npos);
  EXPECT_EQ(editor.Text(), u"keep");
  // The failed load leaves the name of the last successful save, x.html.
  EXPECT_EQ(editor.FileName(), (dir / "x.html").u16string());
  // A readable one loads and becomes the file name.
  editor.SetFileName((dir / "notes.html").u16string());
  EXPECT_EQ(editor.Text(), u"keep");
  EXPECT_EQ(editor.FileName(), (dir / "notes.html").u16string());
}

TEST_F(HtmlEditors, DataEditorLoadsAndPostsOneRow) {
  // The field comes before the table here, while DataHtmlUpdateSQL takes the table first.
  TkvDataHtmlEditor editor(Main.get(), u"Content", u"Docs");
  // Searching backwards from position 0 and expecting 0 is a "starts with" test, so whatever the
  // SQL list adds after the statement does not matter.
  EXPECT_EQ(editor.LocalQ->SQL()->Text().rfind(u" SELECT COALESCE(\"Content\", '<html></html>') FROM \"Docs\" WHERE ID = :ID ", 0), 0u);
  editor.SetPostDirectToDatabase(true);
  ASSERT_NE(editor.HTMLMenu->ItemByCaption(u"Post data to database"), nullptr);
  // No row has ID 0, so the editor shows the empty document and stays locked even though posting
  // is switched on.
  editor.SetID(0);
  EXPECT_EQ(editor.HTML(), u"<html></html>");
  EXPECT_TRUE(editor.ReadOnly());
  // Posting without an ID writes nothing.
  editor.PostToDatabase(nullptr);
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"Table-name, Data-field or \"ID\" to post data has not been set, exiting");

  editor.SetID(5);
  EXPECT_EQ(editor.HTML(), u"<p>Row five</p>");
  EXPECT_FALSE(editor.ReadOnly());
  editor.SetCaretPosition(0);
  editor.InsertHtml(u"New ", true);
  editor.PostToDatabase(nullptr);
  const std::u16string stored = StoredContent(5);
  // Only the words are looked for, since the markup around them is the editor's own. The untouched
  // row can be compared whole.
  EXPECT_NE(stored.find(u"New Row five"), std::u16string::npos);
  EXPECT_EQ(StoredContent(6), u"<p>Row six</p>");
  // Loading the row again shows what was posted.
  editor.SetID(6);
  // Row 6 is loaded in between, so the text shown for row 5 cannot simply be what the editor still
  // held.
  editor.SetID(5);
  EXPECT_EQ(editor.Text(), u"New Row five");

  // Without posting the editor is read-only and the post item disabled.
  editor.SetPostDirectToDatabase(false);
  EXPECT_TRUE(editor.ReadOnly());
  EXPECT_FALSE(editor.HTMLMenu->ItemByCaption(u"Post data to database")->Enabled);
}

TEST_F(HtmlEditors, ToolbarSetsAndThePopOutWindow) {
  TkvHtmlEditor editor(Main.get());
  editor.SetReadOnly(false);
  editor.SetHTML(u"<h1>One</h1><p>alpha beta</p><h2>Two</h2><p>beta</p>");
  TkvHtmlEdToolbar bar(Main.get());
  // The toolbar is given its editor before its buttons are made.
  bar.HtmlEditor = &editor;
  // The second call runs on a toolbar that is already filled, and the checks below must hold after
  // it too.
  bar.CreateReadWriteUI();
  bar.CreateReadWriteUI();
  EXPECT_NE(bar.peTOC, nullptr);
  EXPECT_NE(bar.peStyles, nullptr);
  EXPECT_EQ(bar.SearchEdit->Width(), 120);
  EXPECT_EQ(bar.ViewerTrackBar->Width(), 150);
  EXPECT_TRUE(bar.ButtonByCaptionExists(u"Actions"));
  EXPECT_TRUE(bar.ButtonByCaptionExists(u"NumberedList"));
  EXPECT_TRUE(bar.ButtonByCaptionExists(u"BulletList"));
  EXPECT_TRUE(bar.ButtonByCaptionExists(u"URL"));
  // The search ignores case: "BETA" finds "beta" once in each paragraph, which makes 2.
  bar.SearchChanged(u"BETA");
  EXPECT_EQ(editor.HighlightCount(), 2);
  // The number in the link counts the headings from 0, so "toc:1" moves the caret to "Two", the
  // h2.
  bar.TocLinkClick(u"toc:1");
  EXPECT_EQ(editor.BlockTag(), u"h2");

  // The pop-out window: a second editor with the document, written back
  // when the window closes.
  editor.OpenEditorWindowClick(nullptr);
  ASSERT_NE(editor.EditorForm, nullptr);
  TkvHtmlEditor* inner = editor.EditorForm->HtmlEditor;
  EXPECT_EQ(inner->Text(), editor.Text());
  // The inner editor hides this command, so a pop-out window does not offer to open another one.
  EXPECT_FALSE(inner->HTMLMenu->ItemByCaption(u"Open Editor Window")->Visible);
  // 970 pixels wide, or as wide as the screen's available area lets it be.
  const QRect area = editor.EditorForm->screen()->availableGeometry();
  // The window's borders count against the screen too. With 800 pixels available and 10 for the
  // frame the expected width is 790; with 1920 it stays 970.
  const int32_t frames = editor.EditorForm->frameGeometry().width() - editor.EditorForm->Width();
  EXPECT_EQ(editor.EditorForm->Width(), std::min(970, area.width() - frames));
  EXPECT_TRUE(area.contains(editor.EditorForm->frameGeometry()));
  inner->SetCaretPosition(0);
  inner->InsertHtml(u"Z", true);
  editor.EditorForm->Close();
  EXPECT_EQ(editor.Text().substr(0, 4), u"ZOne");
}

TEST_F(HtmlEditors, BoundEditorFollowsTheRecordAndWritesTheField) {
  TkvQuery query(nullptr);
  query.SQL()->SetText(u"SELECT ID, Content FROM Docs ORDER BY ID");
  // The record is edited and posted through this query later, so the result set has to be an
  // editable one.
  query.SetRequestSensitive(true);
  query.Open();
  TDataSource source(nullptr);
  source.SetDataSet(&query);
  {
    // The editor lives in an inner block so that it is gone before the query closes and before the
    // source and query it is bound to are destroyed.
    TkvDBHtmlEditor editor(Main.get(), false);
    EXPECT_FALSE(editor.ReadOnly());
    EXPECT_EQ(editor.Hint(), u"Double-click to open dedicated editor window");
    editor.SetDataSource(&source);
    editor.SetDataField(u"Content");
    EXPECT_EQ(editor.HTML(), u"<p>Row five</p>");
    // Showing a record's text must not count as a change by the user, or merely moving through the
    // records would put them into edit.
    EXPECT_EQ(query.State(), dsBrowse);
    query.Next();
    EXPECT_EQ(editor.Text(), u"Row six");
    // The user's change puts the record into edit; the post writes the
    // document into the field.
    editor.SetCaretPosition(0);
    editor.InsertHtml(u"Edited ", true);
    EXPECT_EQ(query.State(), dsEdit);
    query.Post();
    EXPECT_NE(StoredContent(6).find(u"Edited Row six"), std::u16string::npos) << ZQBToUtf8(StoredContent(6));
    EXPECT_EQ(StoredContent(5), u"<p>Row five</p>");
    // An empty field shows the new-document template.
    query.Edit();
    query.FieldByName(u"Content")->SetAsString(u"  ");
    EXPECT_EQ(editor.HTML(), u"<p>&nbsp;</p>");
    // Cancelling drops the blanks written to the field, so no edit is pending when the query
    // closes.
    query.Cancel();
  }
  query.CloseUnprepare();
}

class ScreenshotHtmlEditors : public HtmlEditors {
 protected:
  void SetUp() override {
    // The skip leaves SetUp before the form is made, but gtest still calls TearDown, which
    // therefore has to accept an empty Main.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    HtmlEditors::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotHtmlEditors, EditorWithItsToolbar) {
  // Both controls are handed to the form, which owns them, so the test deletes neither.
  auto* bar = new TkvHtmlEdToolbar(Main.get());
  auto* editor = new TkvHtmlEditor(Main.get());
  bar->HtmlEditor = editor;
  editor->SetReadOnly(false);
  editor->SetHTML(u"<h1>Notes</h1><p>The editor shows <b>bold</b> text and a table:</p>"
                  u"<table border=1><tr><td>A</td><td>B</td></tr></table><ul><li>one</li><li>two</li></ul>");
  bar->CreateReadWriteUI();
  Main->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  // A short run of the event loop lets layout and painting finish before the picture is taken.
  QTest::qWait(50);
  const QImage image = Main->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/html-editor.png");
  // The toolbar above the editor, the editor's page white below it.
  EXPECT_GE(editor->Top(), bar->Height());
  EXPECT_EQ(bar->SearchEdit->Width(), 120);
  // The probe is at half the width and 30 pixels above the bottom, below the short text, where
  // only the page itself is drawn.
  EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() - 30), QColor(Qt::white));
}

}  // namespace
