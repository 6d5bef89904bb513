// The syntax editor: text kept exactly (line breaks, files byte for byte),
// offsets, highlighting colours, completion, search and replace, macros,
// printing, drops, read-only, the gutter; and its picture under Xvfb.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QPrinter>
#include <QTest>
#include <QTextBlock>
#include <QUrl>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/zqbsysutils.h"
#include "platform/editor/zqbsyntaxeditor.h"

namespace zqbsyntaxeditor_test {

namespace {

// ULMEX_CONFIG_DIR has to be set before the tests run. The same name gives the same path, so a
// later write replaces an earlier file.
std::u16string Scratch(const char16_t* Name) {
  const char* dir = std::getenv("ULMEX_CONFIG_DIR");
  return FromQString(QString::fromUtf8(dir)) + u"/" + Name;
}

// EXPECT is used because ASSERT can only stand in a function that returns void. A failed open is
// therefore reported and the read still goes on. The file is opened without text translation, so
// CR LF arrives as two bytes.
std::string ReadBytes(const std::u16string& Name) {
  QFile f(ToQString(Name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray b = f.readAll();
  return std::string(b.constData(), size_t(b.size()));
}

// A failed ASSERT leaves this helper, not the calling test. The file is closed when f goes out of
// scope, so the bytes can be read back as soon as the call returns.
void WriteBytes(const std::u16string& Name, const std::string& Bytes) {
  QFile f(ToQString(Name));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(Bytes.data(), qint64(Bytes.size()));
}

// The colour the highlighter gives the character at Line, Column.
QColor ColourAt(TSyntaxEditor& E, int Line, int Column) {
  // The formats are read from the block's layout, so highlighting is brought up to date first,
  // over the whole text, because a line's colour can depend on comments opened above it. A
  // character without a foreground format gives an invalid QColor, which the tests take to mean
  // plain text.
  E.EnsureHighlighted(0, E.LineCount() - 1);
  const QTextBlock b = E.document()->findBlockByNumber(Line);
  for (const QTextLayout::FormatRange& r : b.layout()->formats())
    if (Column >= r.start && Column < r.start + r.length && r.format.hasProperty(QTextFormat::ForegroundBrush))
      return r.format.foreground().color();
  return QColor();
}

TEST(SyntaxEditorText, LineBreaksComeBackAsSet) {
  // The table mixes break kinds in one text, leaves the last line with and without a break, and
  // includes characters an editor might normalise: the no-break space, the paragraph and line
  // separators, and byte-order marks at the start and inside.
  const std::vector<std::u16string> texts = {
      u"", u"x", u"a\r\nb\r\n", u"a\rb", u"a\nb\r\nc\rd\n", u"a\r\n\r\n\r\n", u"\r", u"\n\n",
      u"nbsp\u00A0 tab\t end", u"para\u2029graph\u2028line", u"\uFEFFmark", u"\uFEFF\uFEFF2", u"a\uFEFFb\r\n\uFEFF",
  };
  for (const std::u16string& t : texts) {
    TSyntaxEditor e(nullptr);
    e.SetText(t);
    EXPECT_EQ(e.Text(), t) << std::string(t.begin(), t.end());
  }
  // The first break is the one new lines get.
  TSyntaxEditor e(nullptr);
  e.SetText(u"a\rb\r\nc");
  EXPECT_EQ(e.LineBreak(), u"\r");
  EXPECT_EQ(e.LineCount(), 3);
  EXPECT_EQ(e.Lines(1), u"b");
  // The text has six characters, so this puts the caret after the c. Return then adds a single CR,
  // taken from the first break, although the nearest one is CR LF.
  e.SetSelStart(int32_t(e.Text().size()));
  QTest::keyClick(&e, Qt::Key_Return);
  QTest::keyClicks(&e, "d");
  EXPECT_EQ(e.Text(), u"a\rb\r\nc\rd");
  TSyntaxEditor empty(nullptr);
  // An editor with no text counts no lines, not one empty line, and falls back to CR LF for new
  // breaks.
  EXPECT_EQ(empty.LineCount(), 0);
  EXPECT_EQ(empty.LineBreak(), u"\r\n");
}

TEST(SyntaxEditorText, OffsetsCountEveryBreakCharacter) {
  TSyntaxEditor e(nullptr);
  // CR LF counts as two characters and a lone LF as one: cd starts at 4, ef at 7 and gh at 11. The
  // case {5, 6} runs from the d through both breaks, 1 + 1 + 2 + 2 characters.
  e.SetText(u"ab\r\ncd\nef\r\ngh");
  struct TCase {
    int32_t Start, Length;
    std::u16string Selected;
  };
  const std::vector<TCase> cases = {
      {0, 2, u"ab"}, {4, 2, u"cd"}, {7, 2, u"ef"}, {1, 4, u"b\r\nc"}, {5, 6, u"d\nef\r\n"}, {11, 2, u"gh"},
  };
  for (const TCase& c : cases) {
    // The start is set before the length, since the length is measured from it.
    e.SetSelStart(c.Start);
    e.SetSelLength(c.Length);
    EXPECT_EQ(e.SelStart(), c.Start);
    EXPECT_EQ(e.SelText(), c.Selected) << c.Start;
  }
  // An offset inside a CR LF goes to the line's end.
  e.SetSelStart(3);
  EXPECT_EQ(e.SelStart(), 2);
  TSyntaxEditor marked(nullptr);
  // The leading mark takes offset 0, so ab is at 1 and 2, the break at 3 and 4, and cd begins at
  // 5.
  marked.SetText(u"\uFEFFab\r\ncd");
  marked.SetSelStart(5);
  marked.SetSelLength(2);
  EXPECT_EQ(marked.SelText(), u"cd");
  // A template inserted at the caret keeps its own breaks.
  TSyntaxEditor t(nullptr);
  t.SetSelText(u"GROUP BY \r");
  EXPECT_EQ(t.Text(), u"GROUP BY \r");
  // Offset 9 lies just before the CR, as "GROUP BY " has nine characters.
  t.SetSelStart(9);
  EXPECT_EQ(t.SelStart(), 9);
  // Offset 4 is the c of the second line. Nothing is selected there, so the text goes in front of
  // it and no character is replaced.
  e.SetSelStart(4);
  e.SetSelText(u"X\rY\nZ");
  EXPECT_EQ(e.Text(), u"ab\r\nX\rY\nZcd\nef\r\ngh");
}

TEST(SyntaxEditorFiles, LoadAndSaveAreLossless) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    TTextFileEncoding Encoding;
  };
  // Bytes that are not strictly valid UTF-8 make the whole file tfeBytes: a cut sequence, an
  // overlong form or an encoded surrogate is enough, even beside a valid four-byte character. With
  // two marks, the second has to survive as part of the text.
  const std::vector<TCase> cases = {
      {"UTF-8 with CR LF", "SELECT 'caf\xC3\xA9' FROM T\r\n-- \xE2\x82\xAC\r\n", tfeUtf8},
      {"byte-order mark", "\xEF\xBB\xBFSELECT 1\r\n", tfeUtf8Bom},
      {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBFx", tfeUtf8Bom},
      {"mixed breaks, no final one", "a\rb\nc\r\nd", tfeUtf8},
      {"not UTF-8", "caf\xE9 \x80\xFF\r\n", tfeBytes},
      {"cut UTF-8 sequence", "ab\xE2\x82", tfeBytes},
      {"four-byte character, overlong form", "\xF0\x9F\x98\x80 \xC0\xAF", tfeBytes},
      {"four-byte character", "\xF0\x9F\x98\x80\n", tfeUtf8},
      {"encoded surrogate", "\xED\xA0\x80", tfeBytes},
      {"empty", "", tfeUtf8},
  };
  for (const TCase& c : cases) {
    // The cases share these two names; opening for writing empties the input file first, so
    // nothing remains of a longer earlier case.
    const std::u16string in = Scratch(u"in.sql"), out = Scratch(u"out.sql");
    WriteBytes(in, c.Bytes);
    TSyntaxEditor e(nullptr);
    e.LoadFromFile(in);
    EXPECT_EQ(e.Encoding(), c.Encoding) << c.Name;
    EXPECT_FALSE(e.Modified());
    e.SaveToFile(out);
    EXPECT_EQ(ReadBytes(out), c.Bytes) << c.Name;
  }
  // Characters a byte cannot hold make a byte file UTF-8 rather than be lost.
  TTextFileEncoding enc;
  const std::u16string text = TSyntaxEditor::DecodeText("caf\xE9", enc);
  EXPECT_EQ(enc, tfeBytes);
  // The euro sign does not fit in one byte, so the whole text is written as UTF-8 despite
  // tfeBytes: the \xE9 read before becomes \xC3\xA9, followed by the three bytes of the euro sign.
  EXPECT_EQ(TSyntaxEditor::EncodeText(text + u"\u20AC", enc), "caf\xC3\xA9\xE2\x82\xAC");
  TSyntaxEditor e(nullptr);
  // The folder "missing" is not there, so neither call can open its file. Both must report this by
  // throwing, and saving must not quietly create the folder.
  EXPECT_THROW(e.LoadFromFile(Scratch(u"missing/none.sql")), Exception);
  EXPECT_THROW(e.SaveToFile(Scratch(u"missing/none.sql")), Exception);
}

TEST(SyntaxEditorHighlight, SqlColoursAsTheEditorsSetThem) {
  TSyntaxEditor e(nullptr);
  TSyntaxHighlighter sql(hkSQL);
  sql.SetTableNames({u"Orders"});
  e.SetHighlighter(&sql);
  // The comment opens on the second line and closes on the third, so the third line's colours are
  // right only if the scanner's state is carried over the break.
  e.SetText(u"SELECT COUNT(ID) FROM Orders\r\nWHERE Title = 'x' /* a\r\nb */ AND N > 12 -- c");
  EXPECT_EQ(ColourAt(e, 0, 23), QColor(0x00, 0x00, 0xFF));  // Orders
  EXPECT_EQ(ColourAt(e, 0, 8), QColor(0x00, 0x80, 0x80));   // COUNT
  EXPECT_EQ(ColourAt(e, 1, 15), QColor(0xFF, 0x00, 0x00));  // 'x'
  EXPECT_EQ(ColourAt(e, 1, 20), QColor(0x00, 0x80, 0x00));  // the comment ...
  EXPECT_EQ(ColourAt(e, 2, 0), QColor(0x00, 0x80, 0x00));   // ... into the next line
  EXPECT_EQ(ColourAt(e, 2, 13), QColor(0xFF, 0x00, 0x00));  // 12
  EXPECT_EQ(ColourAt(e, 2, 17), QColor(0x00, 0x80, 0x00));  // -- c
  EXPECT_FALSE(ColourAt(e, 0, 13).isValid());               // ID: plain
  // New table names colour at once; a highlighter serves one editor.
  sql.SetTableNames({u"Title"});
  // The text is not set again: changing the list alone must recolour it. Title becomes a table,
  // and Orders turns plain because the new list replaces the old one.
  EXPECT_EQ(ColourAt(e, 1, 7), QColor(0x00, 0x00, 0xFF));
  EXPECT_FALSE(ColourAt(e, 0, 23).isValid());
  // An edit that opens a comment colours the lines below it as comment.
  e.SetSelStart(0);
  // The first line has no closing mark, so the state it leaves changes and the second line must be
  // scanned again, though its own text is the same. Removing the two characters has to undo this.
  e.SetSelText(u"/*");
  EXPECT_EQ(ColourAt(e, 1, 2), QColor(0x00, 0x80, 0x00));
  e.SetSelStart(0);
  e.SetSelLength(2);
  e.SetSelText(u"");
  EXPECT_EQ(ColourAt(e, 1, 7), QColor(0x00, 0x00, 0xFF));
  TSyntaxHighlighter html(hkHTML);
  e.SetHighlighter(&html);
  e.SetText(u"<p class=\"tip\">x</p><!-- c -->");
  EXPECT_EQ(ColourAt(e, 0, 1), QColor(0x80, 0x00, 0x00));
  EXPECT_EQ(ColourAt(e, 0, 0), QColor(0x00, 0x00, 0xFF));
  EXPECT_EQ(ColourAt(e, 0, 22), QColor(0x00, 0x80, 0x00));
  // Changing an attribute must show in text that is already coloured, without a new SetText.
  html.SetAttribute(TTokenKind::Comment, {RGBToColor(1, 2, 3), 0});
  EXPECT_EQ(ColourAt(e, 0, 22), QColor(1, 2, 3));
  e.SetHighlighter(nullptr);
  // Once html took its place, sql must no longer be attached to the editor's document.
  EXPECT_EQ(sql.document(), nullptr);
  EXPECT_FALSE(ColourAt(e, 0, 22).isValid());  // the colours go with it
  // The other kinds' colours, one probe each.
  struct TCase {
    THighlighterKind Kind;
    std::u16string Text;
    int Column;
    QColor Colour;
  };
  const std::vector<TCase> cases = {
      {hkXML, u"<a b=\"1\"><!-- c --></a>", 3, QColor(0x00, 0x40, 0x00)},
      {hkXML, u"<a b=\"1\"><!-- c --></a>", 12, QColor(0x00, 0x80, 0x00)},
      {hkPascal, u"x := 'a'; { c } y := 42;", 6, QColor(0x00, 0x00, 0xFF)},
      {hkPascal, u"x := 'a'; { c } y := 42;", 11, QColor(0x00, 0x80, 0x00)},
      {hkPascal, u"x := 'a'; { c } y := 42;", 21, QColor(0xFF, 0x00, 0x00)},
  };
  for (const TCase& c : cases) {
    TSyntaxEditor other(nullptr);
    // Declared after the editor, the highlighter is destroyed first, while it is still attached to
    // it.
    TSyntaxHighlighter h(c.Kind);
    other.SetHighlighter(&h);
    other.SetText(c.Text);
    EXPECT_EQ(ColourAt(other, 0, c.Column), c.Colour) << int(c.Kind) << " at " << c.Column;
  }
}

TEST(SyntaxEditorCompletion, TheWordBeforeTheCaretCompletes) {
  TSyntaxEditor e(nullptr);
  e.CompletionList = {u"SELECT ", u"SET ", u"FROM ", u"[MinDate] "};
  e.resize(400, 200);
  e.show();
  // The bracket ends the word, so the text before it takes no part in the match.
  QTest::keyClicks(&e, "COALESCE(SE");
  EXPECT_EQ(e.CompletionWord(), u"SE");
  QTest::keyClick(&e, Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
  QAbstractItemView* popup = e.Completer()->popup();
  ASSERT_TRUE(popup->isVisible());
  EXPECT_EQ(e.Completer()->completionCount(), 2);
  // SELECT and SET both begin with SE. One step down reaches the second, so the first entry is
  // already current when the list opens. The chosen entry replaces the typed SE and brings its
  // trailing space.
  QTest::keyClick(popup, Qt::Key_Down);
  QTest::keyClick(popup, Qt::Key_Return);
  EXPECT_EQ(e.Text(), u"COALESCE(SET ");
  // Case counts; no entry: a beep and no list.
  QTest::keyClicks(&e, "se");
  const int32_t beeps = BeepCount();
  EXPECT_FALSE(e.ShowCompletion());
  EXPECT_EQ(BeepCount(), beeps + 1);
  EXPECT_FALSE(popup->isVisible());
  // The opening bracket belongs to the word. Were it left out, nothing would match Mi, or the
  // result would have two brackets.
  e.SetText(u"x [Mi");
  e.SetSelStart(5);
  ASSERT_TRUE(e.ShowCompletion());
  QTest::keyClick(popup, Qt::Key_Tab);
  EXPECT_EQ(e.Text(), u"x [MinDate] ");
}

TEST(SyntaxEditorSearch, FindReplaceAndPrompts) {
  TSyntaxEditor e(nullptr);
  // The matches lie at 0, 8 and 13: CR and LF take 11 and 12. The steps below depend on one
  // another, as each search starts from the selection left by the one before.
  e.SetText(u"one two one\r\nOne two");
  // Forward from the caret, then backward from the match.
  EXPECT_EQ(e.SearchReplace(u"one", u"", ssoMatchCase), 1);
  EXPECT_EQ(e.SelStart(), 0);
  EXPECT_EQ(e.SearchReplace(u"one", u"", ssoMatchCase), 1);
  EXPECT_EQ(e.SelStart(), 8);
  EXPECT_EQ(e.SearchReplace(u"one", u"", 0), 1);  // any case
  EXPECT_EQ(e.SelStart(), 13);
  EXPECT_EQ(e.SearchReplace(u"one", u"", ssoBackwards), 1);
  EXPECT_EQ(e.SelStart(), 8);
  // Nothing found: a beep, the selection collapses to its end.
  const int32_t beeps = BeepCount();
  EXPECT_EQ(e.SearchReplace(u"three", u"", 0), 0);
  EXPECT_EQ(BeepCount(), beeps + 1);
  EXPECT_EQ(e.SelStart(), 11);
  EXPECT_EQ(e.SelLength(), 0);
  // Replace all from the start; a match equal to its replacement is not asked.
  e.SetSelStart(0);
  std::vector<std::u16string> asked;
  // Line and Column count from zero. The digit arithmetic holds for values below ten, which is
  // enough for this text: the second match is asked as "two@1:4". The first answer skips, later
  // ones replace.
  e.OnReplaceText = [&](const std::u16string& S, const std::u16string&, int32_t Line, int32_t Column) {
    asked.push_back(S + u"@" + std::u16string(1, char16_t(u'0' + Line)) + u":" + std::u16string(1, char16_t(u'0' + Column)));
    return asked.size() == 1 ? raSkip : raReplaceAll;
  };
  // The result counts matches, not changes: two are found, the first is skipped and only the
  // second becomes 2.
  EXPECT_EQ(e.SearchReplace(u"two", u"2", ssoReplaceAll | ssoPrompt), 2);
  EXPECT_EQ(e.Text(), u"one two one\r\nOne 2");
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"two@0:4", u"two@1:4"}));
  e.SetSelStart(0);
  asked.clear();
  // Both lower-case matches are counted although the handler is not called, so an empty list of
  // questions does not mean that nothing was found.
  EXPECT_EQ(e.SearchReplace(u"one", u"one", ssoReplaceAll | ssoPrompt | ssoMatchCase), 2);
  EXPECT_TRUE(asked.empty());
  // Cancel stops with the match selected; one replace replaces one.
  e.SetSelStart(0);
  e.OnReplaceText = [](const std::u16string&, const std::u16string&, int32_t, int32_t) { return raCancel; };
  // A cancelled match still counts as found, so the result is 1 with the text unchanged.
  EXPECT_EQ(e.SearchReplace(u"One", u"1", ssoReplace | ssoPrompt | ssoMatchCase), 1);
  EXPECT_EQ(e.SelText(), u"One");
  e.SetSelStart(0);
  // The cancelling handler is still set, but without ssoPrompt it is not consulted and the
  // replacement goes through.
  EXPECT_EQ(e.SearchReplace(u"one", u"1", ssoReplace | ssoMatchCase), 1);
  EXPECT_EQ(e.Text(), u"1 two one\r\nOne 2");
  // An empty search text matches nothing, rather than matching at each position.
  EXPECT_EQ(e.SearchReplace(u"", u"x", ssoReplaceAll), 0);
}

TEST(SyntaxEditorMacros, RecordedKeysPlayBack) {
  TSyntaxEditor e(nullptr);
  e.show();
  QTest::keyClick(&e, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(e.MacroState(), msRecording);
  QTest::keyClicks(&e, "ab");
  QTest::keyClick(&e, Qt::Key_Return);
  QTest::keyClick(&e, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(e.MacroState(), msStopped);
  // The three keys are a, b and Return; the shortcut that stops the recording is not part of the
  // macro. Recording also types the keys, so one typed line and two playbacks make the three lines
  // below.
  EXPECT_EQ(e.MacroKeyCount(), 3);
  QTest::keyClick(&e, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(&e, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(e.Text(), u"ab\r\nab\r\nab\r\n");
  // Read-only: keys and macros change nothing.
  e.SetReadOnly(true);
  // Typing and playback are tried separately, because PlayMacro is called directly here and does
  // not pass through the shortcut.
  QTest::keyClicks(&e, "zz");
  e.PlayMacro();
  EXPECT_EQ(e.Text(), u"ab\r\nab\r\nab\r\n");
}

TEST(SyntaxEditorPrint, ToAPdfFile) {
  TSyntaxEditor e(nullptr);
  TSyntaxHighlighter sql(hkSQL);
  e.SetHighlighter(&sql);
  std::u16string text;
  for (int i = 0; i < 120; ++i) text += u"SELECT 'row' FROM Orders -- line\r\n";
  e.SetText(text);
  QPrinter printer(QPrinter::ScreenResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  const std::u16string pdf = Scratch(u"print.pdf");
  printer.setOutputFileName(ToQString(pdf));
  e.PrintTo(printer, u"Printing Code for Test");
  // The printer is still in scope, so the file is read as PrintTo left it, not after the printer's
  // destructor has run.
  const std::string bytes = ReadBytes(pdf);
  EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
  // 120 lines take more than one page.
  size_t pages = 0;
  // The newline in the pattern keeps the page tree's "/Type /Pages" from being counted as a page.
  // The count depends on the PDF writer putting the type at the end of its line in plain text.
  for (size_t at = bytes.find("/Type /Page\n"); at != std::string::npos; at = bytes.find("/Type /Page\n", at + 1)) ++pages;
  EXPECT_GE(pages, 2u);
  EXPECT_EQ(e.Text(), text);  // the editor's text is untouched
}

TEST(SyntaxEditorDrops, FilesGoToTheHandler) {
  TSyntaxEditor e(nullptr);
  e.resize(300, 200);
  e.SetText(u"keep");
  std::vector<std::u16string> files;
  TPoint point;
  // The handler copies what it needs into locals, because the assertions run after the event has
  // been delivered.
  e.OnDropFiles = [&](TObject*, const TFileDrop& Drop) {
    files = Drop.Files;
    point = Drop.Point;
  };
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile("/tmp/a.sql"), QUrl::fromLocalFile("/tmp/b c.sql")});
  // The events go to the viewport, which is the widget that receives drops in a Qt scroll area,
  // and the enter event comes before the drop as in a real drag.
  QDragEnterEvent enter(QPoint(20, 30), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(e.viewport(), &enter);
  QDropEvent drop(QPointF(20, 30), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(e.viewport(), &drop);
  // The space in "b c.sql" must arrive as a space, not in the URL's escaped form. The text is
  // checked afterwards because a drop must not also insert the paths.
  EXPECT_EQ(files, (std::vector<std::u16string>{u"/tmp/a.sql", u"/tmp/b c.sql"}));
  EXPECT_EQ(e.Text(), u"keep");
}

TEST(SyntaxEditorGutter, WidthFollowsTheLineCount) {
  TSyntaxEditor e(nullptr);
  const int32_t four = e.GutterWidth();
  std::u16string text;
  for (int i = 0; i < 12000; ++i) text += u"x\n";
  e.SetText(text);
  // The 12000 breaks make 12001 lines, a five-digit number. The gutter grows by exactly one digit,
  // so the empty editor already reserves room for four.
  EXPECT_EQ(e.GutterWidth() - four, e.fontMetrics().horizontalAdvance(QLatin1Char('9')));
  e.SetGutterVisible(false);
  EXPECT_EQ(e.GutterWidth(), 0);
}

// The editor as a user sees it: a table name blue, a string red, a comment
// green, probed on the glyphs themselves.
TEST(ScreenshotSyntaxEditor, SqlColours) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TForm form(nullptr);
  form.SetCaption(u"SQL");
  form.SetBounds(100, 100, 520, 200);
  auto* e = new TSyntaxEditor(&form);
  e->SetAlign(alClient);
  e->SetParent(&form);
  // Large bold letters have strokes wide enough to leave pixels of the pure colour; the edges are
  // blended by smoothing and would not match exactly.
  e->SetFont(TFont{u"Liberation Mono", 16, fsBold, clBlack});
  TSyntaxHighlighter sql(hkSQL);
  sql.SetTableNames({u"Orders"});
  e->SetHighlighter(&sql);
  e->SetText(u"SELECT Title FROM Orders\r\nWHERE Title = 'MMM'\r\n-- MMMMMM");
  form.Show();
  // The window must be exposed and pending events handled before the grab, so that layout and
  // highlighting have settled in the picture.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QCoreApplication::processEvents();
  const QImage image = form.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/syntax-editor-sql.png");
  // The pixels of exactly Colour inside the characters Line:From..To.
  auto count = [&](int Line, int From, int To, QColor Colour) {
    // Cursor rectangles are in viewport coordinates and are mapped to the form, because the
    // picture is of the whole form. To is exclusive: only the left edge of its rectangle is used.
    // From and To must stay within the line, and picture pixels must match widget pixels one to
    // one.
    QTextCursor c(e->document()->findBlockByNumber(Line));
    c.setPosition(c.block().position() + From);
    const QRect a = e->cursorRect(c).translated(e->viewport()->mapTo(&form, QPoint(0, 0)));
    c.setPosition(c.block().position() + To);
    const QRect b = e->cursorRect(c).translated(e->viewport()->mapTo(&form, QPoint(0, 0)));
    int n = 0;
    for (int y = a.top(); y <= a.bottom(); ++y)
      for (int x = a.left(); x < b.left(); ++x)
        if (QColor(image.pixel(x, y)) == Colour) ++n;
    return n;
  };
  const QColor blue(0x00, 0x00, 0xFF), red(0xFF, 0x00, 0x00), green(0x00, 0x80, 0x00);
  // Orders covers columns 18 to 23, so the range ends at 24. The low threshold proves that the
  // colour is there without fixing how the font is drawn, while Title must show no blue pixel at
  // all.
  EXPECT_GT(count(0, 18, 24, blue), 10);   // Orders
  EXPECT_GT(count(1, 14, 19, red), 10);    // 'MMM'
  EXPECT_GT(count(2, 0, 9, green), 10);    // -- MMMMMM
  EXPECT_EQ(count(0, 7, 12, blue), 0);     // Title: plain
  // The gutter at the left, then the text.
  EXPECT_EQ(e->viewport()->x() - e->contentsRect().left(), e->GutterWidth());
}

}  // namespace

}  // namespace zqbsyntaxeditor_test
