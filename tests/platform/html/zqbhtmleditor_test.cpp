// The HTML editor: HTML at the caret, block tags as one undo step, tables
// and their rows and columns, lists, links, images (float, size, delete),
// search and highlight, the table of contents, files.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/html/zqbhtmleditor.h"

namespace {

// Drives a THtmlEditor through its public calls and checks the outcome twice: in what the editor
// reports about itself and in the QTextDocument beneath it. Each test starts from a fresh Editor,
// but the steps inside a test build on one another, so an added or dropped edit shifts the caret
// positions, the picture offsets and the number of undo steps expected later. Pictures are made in
// memory as PNG bytes, and the one test that writes files uses a folder of its own. Picture
// decodes are counted for the whole process and therefore compared as differences.
std::string PngBytes(int W, int H) {
  QImage image(W, H, QImage::Format_RGB32);
  image.fill(QColor(0x20, 0x80, 0x40));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::string(bytes.constData(), size_t(bytes.size()));
}

// The editor has no parent and is made writable before a test touches it. The size matters to the
// tests that lay out, scroll and paint; those that need a visible widget call show themselves.
struct Editor {
  THtmlEditor e{nullptr};
  Editor() {
    e.resize(600, 400);
    e.SetReadOnly(false);
  }
};

TEST(HtmlEditor, HtmlAtTheCaretReplacesTheSelection) {
  Editor w;
  w.e.SetHTML(u"<p>one two three</p>");
  EXPECT_EQ(w.e.HTML(), u"<p>one two three</p>");
  // Select takes a start and a length: 4 and 3 cover positions 4 to 6, the word "two".
  w.e.Select(4, 3);
  EXPECT_EQ(w.e.SelText(), u"two");
  const int32_t at = w.e.InsertHtml(u"<b>2</b>");
  EXPECT_EQ(at, 4);
  EXPECT_EQ(w.e.Text(), u"one 2 three");
  EXPECT_EQ(w.e.CaretPosition(), 4);
  // The inserted text is bold, its neighbours are not.
  QTextCursor c(w.e.document());
  // QTextCursor::charFormat describes the character before the cursor. Position 5 therefore reads
  // the inserted "2" at index 4, and position 3 reads the "e" of "one" at index 2.
  c.setPosition(5);
  EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
  c.setPosition(3);
  EXPECT_NE(c.charFormat().fontWeight(), QFont::Bold);
  // One undo step takes the insertion back; the text set is unchanged.
  w.e.Undo();
  EXPECT_EQ(w.e.Text(), u"one two three");
  EXPECT_EQ(w.e.HTML(), u"<p>one two three</p>");
  // The serialised document is the live one.
  w.e.InsertHtml(u"<i>x</i>", true);
  EXPECT_NE(w.e.OuterHTML().find(u"<html>"), std::u16string::npos);
  EXPECT_NE(w.e.OuterHTML().find(u"font-style:italic"), std::u16string::npos);
}

TEST(HtmlEditor, BlockTagsChangeInOneUndoStep) {
  Editor w;
  w.e.SetHTML(u"<p>Title</p><p>Body</p>");
  w.e.SetCaretPosition(2);
  ASSERT_EQ(w.e.BlockTag(), u"p");
  struct Case {
    std::u16string tag;
    bool changes;
    std::u16string after;
  };
  // The rows run in order on one block, so each starts from the tag the row before it left.
  // Setting h2 again reports no change; h5 and div are refused and leave the p set just before
  // them. Four rows change something: h2, h4, p and h1.
  const std::vector<Case> cases = {
      {u"h2", true, u"h2"}, {u"h2", false, u"h2"}, {u"h4", true, u"h4"}, {u"p", true, u"p"},
      {u"h5", false, u"p"}, {u"div", false, u"p"}, {u"h1", true, u"h1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(w.e.SetBlockTag(c.tag), c.changes) << std::string(c.tag.begin(), c.tag.end());
    EXPECT_EQ(w.e.BlockTag(), c.after);
  }
  // The second block never changed; the heading is in the serialisation.
  EXPECT_EQ(w.e.document()->findBlockByNumber(1).blockFormat().headingLevel(), 0);
  EXPECT_NE(w.e.OuterHTML().find(u"<h1"), std::u16string::npos);
  // Each change is one step: undoing three steps goes h1 -> p -> h4 -> h2.
  w.e.Undo();
  EXPECT_EQ(w.e.BlockTag(), u"p");
  w.e.Undo();
  EXPECT_EQ(w.e.BlockTag(), u"h4");
  w.e.Undo();
  EXPECT_EQ(w.e.BlockTag(), u"h2");
  // The fourth undo takes back the first h2 and reaches the original paragraph. It arrives there
  // because the three calls that returned false left no undo step behind; one stray step would
  // shift each expectation above.
  w.e.Undo();
  EXPECT_EQ(w.e.BlockTag(), u"p");
}

TEST(HtmlEditor, TablesAndTheirRowsAndColumns) {
  Editor w;
  w.e.SetHTML(u"<p>before</p>");
  w.e.SetCaretPosition(6);
  // The caret stands in a plain paragraph, so row and column edits have no table to work on and
  // return false.
  EXPECT_FALSE(w.e.TableInsertRow());
  EXPECT_FALSE(w.e.TableDeleteColumn());
  EXPECT_FALSE(w.e.InsertTable(0, 2, 0, u"", u""));
  // Columns come before rows: 2, 3, 1 gives two columns and three rows, and the one header row is
  // counted among the three.
  ASSERT_TRUE(w.e.InsertTable(2, 3, 1, u"TwoColTable", u"<p>&nbsp;</p>"));
  ASSERT_TRUE(w.e.InTable());
  // The pointer is kept through the edits below and after the undo, so the checks also rely on the
  // editor changing this table in place instead of building a new one.
  QTextTable* t = w.e.textCursor().currentTable();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->rows(), 3);
  EXPECT_EQ(t->columns(), 2);
  EXPECT_EQ(t->format().headerRowCount(), 1);
  // The class name given to InsertTable is kept in the table format's UserProperty.
  EXPECT_EQ(t->format().property(QTextFormat::UserProperty).toString(), "TwoColTable");
  // Cell (2, 1) is the last one, so the fill reached the end of the table; its &nbsp; is read back
  // as the character 0xA0.
  EXPECT_EQ(t->cellAt(2, 1).firstCursorPosition().block().text(), QString(QChar(0xA0)));
  EXPECT_TRUE(w.e.TableInsertRow());
  EXPECT_TRUE(w.e.TableInsertColumn());
  EXPECT_EQ(t->rows(), 4);
  EXPECT_EQ(t->columns(), 3);
  // From 4 rows by 3 columns, one row and two columns go, which leaves 3 by 1.
  EXPECT_TRUE(w.e.TableDeleteRow());
  EXPECT_TRUE(w.e.TableDeleteColumn());
  EXPECT_TRUE(w.e.TableDeleteColumn());
  EXPECT_EQ(t->rows(), 3);
  EXPECT_EQ(t->columns(), 1);
  // The last column stays.
  EXPECT_FALSE(w.e.TableDeleteColumn());
  // A block in a cell keeps its tag.
  EXPECT_EQ(w.e.BlockTag(), u"td");
  EXPECT_FALSE(w.e.SetBlockTag(u"h2"));
  // One undo takes a row edit back.
  w.e.Undo();
  // The undo restores the second column, not something later: the refused column deletion and the
  // refused heading added no step of their own.
  EXPECT_EQ(t->columns(), 2);
}

TEST(HtmlEditor, ListsToggleAndLinksInsert) {
  Editor w;
  w.e.SetHTML(u"<p>a</p><p>b</p>");
  // "a" is at 0, the block separator at 1 and "b" at 2, so a length of 3 reaches into both
  // paragraphs and the list gets two entries.
  w.e.Select(0, 3);
  w.e.ToggleOrderedList();
  QTextList* list = w.e.document()->begin().textList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->format().style(), QTextListFormat::ListDecimal);
  EXPECT_EQ(list->count(), 2);
  w.e.ToggleOrderedList();
  // The block is asked for its list again; the pointer taken before the second toggle is not used
  // once the list has been dissolved.
  EXPECT_EQ(w.e.document()->begin().textList(), nullptr);
  w.e.SetCaretPosition(0);
  w.e.ToggleUnorderedList();
  ASSERT_NE(w.e.document()->begin().textList(), nullptr);
  EXPECT_EQ(w.e.document()->begin().textList()->format().style(), QTextListFormat::ListDisc);
  EXPECT_NE(w.e.OuterHTML().find(u"<ul"), std::u16string::npos);

  w.e.SetHTML(u"<p>x</p>");
  w.e.SetCaretPosition(1);
  // The caption is taken as plain text: "<1>" must appear literally instead of being parsed as a
  // tag, and the "&" in the address must come back unchanged from anchorHref.
  w.e.InsertLink(u"https://example.org/a?b=1&c=2", u"Site <1>");
  EXPECT_EQ(w.e.Text(), u"xSite <1>");
  QTextCursor c(w.e.document());
  c.setPosition(3);
  EXPECT_EQ(c.charFormat().anchorHref(), "https://example.org/a?b=1&c=2");
}

TEST(HtmlEditor, ImagesFloatResizeAndDelete) {
  Editor w;
  w.e.SetHTML(u"<p>text</p>");
  w.e.SetCaretPosition(2);
  // Bytes that are no picture are refused and insert nothing, which is why exactly one image is
  // found after the next call.
  EXPECT_FALSE(w.e.InsertImage("not a picture", u"", 0, 0));
  // A width and height of 0 take the picture's own size, here 30 x 20.
  ASSERT_TRUE(w.e.InsertImage(PngBytes(30, 20), u"", 0, 0));
  std::vector<int32_t> images = w.e.Images();
  ASSERT_EQ(images.size(), 1u);
  const int32_t at = images[0];
  EXPECT_EQ(at, 2);
  int32_t width = 0, height = 0;
  ASSERT_TRUE(w.e.ImageSize(at, width, height));
  EXPECT_EQ(width, 30);
  EXPECT_EQ(height, 20);
  // Embedded: the serialised document carries the picture.
  EXPECT_NE(w.e.OuterHTML().find(u"data:image/png;base64,"), std::u16string::npos);

  EXPECT_EQ(w.e.ImageFloat(at), THtmlImageFloat::None);
  ASSERT_TRUE(w.e.SetImageFloat(at, THtmlImageFloat::Right));
  // The position is fetched anew after each change, because floating moves the image within its
  // line and the value in "at" may no longer point to it.
  EXPECT_EQ(w.e.ImageFloat(w.e.Images().at(0)), THtmlImageFloat::Right);
  EXPECT_NE(w.e.OuterHTML().find(u"float: right"), std::u16string::npos);
  ASSERT_TRUE(w.e.SetImageFloat(w.e.Images().at(0), THtmlImageFloat::Left));
  EXPECT_EQ(w.e.ImageFloat(w.e.Images().at(0)), THtmlImageFloat::Left);
  ASSERT_TRUE(w.e.SetImageSize(w.e.Images().at(0), 60, 40));
  ASSERT_TRUE(w.e.ImageSize(w.e.Images().at(0), width, height));
  EXPECT_EQ(width, 60);
  EXPECT_EQ(height, 40);
  // The float survives the resize.
  EXPECT_EQ(w.e.ImageFloat(w.e.Images().at(0)), THtmlImageFloat::Left);
  // A zero width is refused.
  EXPECT_FALSE(w.e.SetImageSize(w.e.Images().at(0), 0, 40));
  // Not an image (a float moves the image to the start of its line).
  const int32_t text = w.e.Images().at(0) == 0 ? 1 : 0;
  EXPECT_FALSE(w.e.SetImageFloat(text, THtmlImageFloat::Right));
  EXPECT_FALSE(w.e.DeleteImage(text));
  // Deleting is one undo step.
  ASSERT_TRUE(w.e.DeleteImage(w.e.Images().at(0)));
  EXPECT_TRUE(w.e.Images().empty());
  EXPECT_EQ(w.e.Text(), u"text");
  w.e.Undo();
  EXPECT_EQ(w.e.Images().size(), 1u);
}

TEST(HtmlEditor, ImagesBySourceComeFromTheCallback) {
  Editor w;
  std::vector<std::u16string> asked;
  // Returning false means there is no picture for this source. The source is recorded first, so
  // refused requests can be checked as well.
  w.e.OnImageRequest = [&](const std::u16string& Source, std::string& Bytes) {
    asked.push_back(Source);
    if (Source != u"ID=7") return false;
    Bytes = PngBytes(12, 9);
    return true;
  };
  w.e.SetHTML(u"<p><img src=\"ID=7\"></p><p><img src=\"/etc/passwd\"></p>");
  w.e.show();
  QTest::qWait(1);
  const std::vector<int32_t> images = w.e.Images();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(w.e.ImageSource(images[0]), u"ID=7");
  int32_t width = 0, height = 0;
  ASSERT_TRUE(w.e.ImageSize(images[0], width, height));
  EXPECT_EQ(width, 12);
  EXPECT_EQ(height, 9);
  // The path is only asked of the callback, never opened: the missing
  // picture is 16 x 16.
  ASSERT_TRUE(w.e.ImageSize(images[1], width, height));
  EXPECT_EQ(width, 16);
  EXPECT_NE(std::find(asked.begin(), asked.end(), u"/etc/passwd"), asked.end());
}

// Embedded pictures are decoded once each while the text stays, however
// often the page is laid out and painted, and a large one is kept scaled
// for display; the same text styled again decodes nothing.
TEST(HtmlEditor, EmbeddedPicturesAreDecodedOnce) {
  Editor w;
  w.e.show();
  std::u16string html;
  for (int i = 0; i < 8; ++i) {
    // Each pass adds one large and one small picture. The fill colour differs from pass to pass,
    // and so does the small one's width, so the 16 pictures are all distinct and sharing between
    // equal ones cannot lower the decode count.
    for (const QSize size : {QSize(1600, 1200), QSize(30 + i, 20)}) {
      QImage image(size, QImage::Format_RGB32);
      image.fill(QColor(20 * i, 90, 160));
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      // PNG stays lossless at any quality value; a low one asks Qt for stronger compression, which
      // keeps the embedded text short.
      image.save(&buffer, "PNG", 9);
      html += u"<p><img src=\"data:image/png;base64," + QString::fromLatin1(png.toBase64()).toStdU16String() + u"\"></p>";
    }
  }
  const int64_t before = THtmlPictures::Decodes();
  w.e.SetHTML(html);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Runs at least five rounds even if the pictures arrive at once, so that repeated layouts get
  // their chance to decode again. The deadline turns pictures that never arrive into a failed
  // check instead of a hang.
  for (int round = 0; (w.e.Pictures()->Pending() > 0 || round < 5) && std::chrono::steady_clock::now() < deadline;
       ++round) {
    w.e.resize(580 + 20 * (round % 3), 400);
    // The modulus is the maximum plus one, which keeps the value in range and avoids dividing by
    // zero when there is nothing to scroll.
    w.e.verticalScrollBar()->setValue((round * 131) % (w.e.verticalScrollBar()->maximum() + 1));
    w.e.viewport()->repaint();
    QTest::qWait(20);
  }
  ASSERT_EQ(w.e.Pictures()->Pending(), 0) << "the pictures never came";
  EXPECT_EQ(THtmlPictures::Decodes() - before, 16);
  const std::vector<int32_t> images = w.e.Images();
  ASSERT_EQ(images.size(), 16u);
  int32_t width = 0, height = 0;
  ASSERT_TRUE(w.e.ImageSize(images[0], width, height));
  // 1600 x 1200 is scaled by 0.64 to 1024 x 768, keeping its proportions; the 30 x 20 picture next
  // to it is left at its size.
  EXPECT_EQ(QSize(width, height), QSize(1024, 768));
  ASSERT_TRUE(w.e.ImageSize(images[1], width, height));
  EXPECT_EQ(QSize(width, height), QSize(30, 20));
  w.e.SetStyleSheet(u"p { margin: 3px; }");
  QTest::qWait(20);
  EXPECT_EQ(THtmlPictures::Decodes() - before, 16);
}

TEST(HtmlEditor, SearchByBlocksAndHighlightAll) {
  Editor w;
  w.e.SetHTML(u"<p>alpha Beta beta</p><p>gamma</p><p>BETA end</p>");
  struct Case {
    int32_t block, offset, found;
  };
  // Block 0 is "alpha Beta beta" (0..14), block 1 "gamma" (16..20), block 2
  // "BETA end" (22..29).
  const std::vector<Case> cases = {{0, 0, 6}, {0, 7, 11}, {0, 12, 22}, {1, 0, 22}, {2, 1, -1}, {5, 0, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(w.e.FindInBlocks(u"beta", c.block, c.offset), c.found) << c.block << "/" << c.offset;
    // A hit is left selected and a miss leaves no selection. Text() can be indexed with the found
    // position because each paragraph break counts as one character in both.
    if (c.found >= 0) EXPECT_EQ(w.e.SelText(), w.e.Text().substr(size_t(c.found), 4));
    else EXPECT_EQ(w.e.SelText(), u"");
  }
  EXPECT_EQ(w.e.FindInBlocks(u"", 0, 0), -1);
  EXPECT_EQ(w.e.BlockNumberAt(23), 2);
  EXPECT_EQ(w.e.HighlightAll(u"BeTa"), 3);
  EXPECT_EQ(w.e.HighlightCount(), 3);
  EXPECT_EQ(w.e.HighlightAll(u"nothing"), 0);
  EXPECT_EQ(w.e.HighlightAll(u""), 0);
}

TEST(HtmlEditor, TableOfContentsListsTheHeadings) {
  Editor w;
  w.e.SetHTML(u"<h1>Intro</h1><p>x</p><h2>Setup &amp; use</h2><h5>small</h5><h4>Deep</h4>");
  const std::vector<THtmlTocEntry> toc = w.e.TableOfContents();
  // The h5 is left out while the h4 is listed, so four headings give three entries.
  ASSERT_EQ(toc.size(), 3u);
  EXPECT_EQ(toc[0].Level, 1);
  EXPECT_EQ(toc[0].Text, u"Intro");
  EXPECT_EQ(toc[1].Level, 2);
  EXPECT_EQ(toc[1].Text, u"Setup & use");
  EXPECT_EQ(toc[2].Level, 4);
  EXPECT_EQ(toc[2].Text, u"Deep");
  // The number in each toc: link is the entry's index in the list, not its heading level. The text
  // is escaped again on the way out, so "&" becomes "&amp;".
  EXPECT_EQ(w.e.TableOfContentsHtml(),
            u"<html><body><h1><a href=\"toc:0\">Intro</a></h1><h2><a href=\"toc:1\">Setup &amp; use</a></h2>"
            u"<h4><a href=\"toc:2\">Deep</a></h4></body></html>");
  w.e.GoToTocEntry(2);
  EXPECT_EQ(w.e.CaretPosition(), toc[2].Position);
}

TEST(HtmlEditor, FilesAndReadOnly) {
  Editor w;
  // The process id in the folder's name keeps test runs going on at the same time apart.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zqbhtmleditor" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::u16string file = (dir / "doc.html").u16string();
  std::u16string error;
  w.e.SetHTML(u"<p>Grüße</p>");
  ASSERT_TRUE(w.e.SaveToFile(file, error)) << std::string(error.begin(), error.end());
  // Replaces the text first, so that finding the umlauts again proves the file was read.
  w.e.SetHTML(u"<p>other</p>");
  ASSERT_TRUE(w.e.LoadFromFile(file, error));
  EXPECT_EQ(w.e.Text(), u"Grüße");
  EXPECT_FALSE(w.e.Modified());
  // A file that cannot be read leaves the document as it was.
  EXPECT_FALSE(w.e.LoadFromFile((dir / "missing.html").u16string(), error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(w.e.Text(), u"Grüße");
  // Saving does not create missing folders; it fails.
  EXPECT_FALSE(w.e.SaveToFile((dir / "no" / "such" / "x.html").u16string(), error));
  std::filesystem::remove_all(dir);

  // Read-only: typing changes nothing.
  w.e.SetReadOnly(true);
  w.e.show();
  w.e.setFocus();
  QTest::keyClicks(&w.e, "zz");
  EXPECT_EQ(w.e.Text(), u"Grüße");
  w.e.SetReadOnly(false);
  w.e.SetCaretPosition(0);
  QTest::keyClicks(&w.e, "A");
  EXPECT_EQ(w.e.Text(), u"AGrüße");
  EXPECT_TRUE(w.e.Modified());
  // Scale keeps its bounds and is no part of the serialisation.
  const std::u16string before = w.e.OuterHTML();
  w.e.SetScale(1000);
  // Scale is held between 20 and 500: 1000 becomes 500 and, below, 5 becomes 20.
  EXPECT_EQ(w.e.Scale(), 500);
  EXPECT_EQ(w.e.OuterHTML(), before);
  w.e.SetScale(5);
  EXPECT_EQ(w.e.Scale(), 20);
}

TEST(HtmlEditor, ChangesReportedExceptWhileLoading) {
  Editor w;
  int changes = 0;
  // Set before the text, so a report made while loading would be counted. After the insertion the
  // test asks for more than zero, since one edit may report more than once.
  w.e.OnChange = [&](TObject*) { ++changes; };
  w.e.SetHTML(u"<p>a</p>");
  EXPECT_EQ(changes, 0);
  w.e.SetCaretPosition(1);
  w.e.InsertHtml(u"b");
  EXPECT_GT(changes, 0);
}

}  // namespace
