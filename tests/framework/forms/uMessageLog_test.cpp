// The message log's window on the shared fixture database, offscreen: the
// entries shown as the log's page, the stored text byte-exact while a
// "Hidden" block becomes the tooltip of the paragraph before it, a link
// click handed to the link handler, the countdown, clearing, and the log
// saved per user with its cut marker coming back in the next viewer.
// Under Xvfb: the log's background and a Success line, a failed
// statement's outcome in the error look, and a plan whose lines stay whole.
#include "framework/forms/uMessageLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <string>
#include <vector>

#include "framework/business/uSQLStatements.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uMessageLogLogic.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U8;

// A main window with the log window installed; the process's log restored
// at the end.
class MessageLogWindow : public kvtest::TFrameworkFixture {
 protected:
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    Before = MessageLog();
    MessageLog()->Clear();
    InstallMessageLogWindow();
  }
  void TearDown() override {
    FreeMessageLogViewer();
    SetMainForm(nullptr);
    Main.reset();
    MessageLog()->Clear();
    SetMessageLog(Before == MessageLog() ? nullptr : Before);
    SetMessageLogLinkHandler(nullptr);
    kvtest::TFrameworkFixture::TearDown();
  }
  void MakeMain() {
    Main = std::make_unique<TForm>(nullptr);
    Main->SetBounds(0, 0, 900, 600);
    SetMainForm(Main.get());
  }
  // The point of the panel's viewport at the middle of the text Find.
  static QPoint PointOf(TkvMessageLogViewer* V, const QString& Find) {
    QTextCursor c = V->document()->find(Find);
    EXPECT_FALSE(c.isNull()) << Find.toStdString();
    QTextCursor mid(V->document());
    mid.setPosition((c.selectionStart() + c.selectionEnd()) / 2);
    return V->cursorRect(mid).center();
  }
  TkvMessageLog* Before = nullptr;
  std::unique_ptr<TForm> Main;
};

TEST_F(MessageLogWindow, EntriesShowAsThePageAndHiddenTextIsTheTooltip) {
  // Without a main window nothing is logged and no viewer is made.
  AddTextToMessageLog(u"too early", true, true);
  EXPECT_EQ(MessageLog()->LogText(), u"");
  EXPECT_EQ(MessageLogViewerIfMade(), nullptr);
  EXPECT_THROW(GetMessageLogViewer(), Exception);

  MakeMain();
  AddTextToMessageLog(u"first", true, true);
  AddToMessageLog(u"Error", u"Hover over this message to see the full details.", u"",
                  u"Line 1 <b>bold</b> & more", true, true);
  AddToMessageLog(u"", u"Open People", u"People,5", u"", true, true);
  const std::u16string stored =
      u"<p class=\"Standard\"><a href=\"People,5\">Open People</a></p>\r"
      u"<p class=\"Error\">Hover over this message to see the full details.</p>\r"
      u"<div class=\"Hidden\">Line 1 <b>bold</b> & more</div>\r"
      u"<p class=\"Standard\">first</p>\r";
  EXPECT_EQ(MessageLog()->LogText(), stored);

  TkvMessageLogViewer* v = MessageLogViewerIfMade();
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->Visible());
  EXPECT_TRUE(v->Splitter->Visible());
  EXPECT_EQ(v->Width(), 400);
  EXPECT_EQ(v->Align(), alRight);
  EXPECT_EQ(v->HTML(), MessageLogPage(kMessageLogStyleSheet, MessageLogDisplayText(stored)));
  EXPECT_EQ(v->HTML().rfind(u"<html>", 0), 0u);
  EXPECT_NE(v->HTML().find(u"MESSAGE LOG STYLE SHEET"), std::u16string::npos);

  // The hidden details are not shown as text; they are the tooltip of the
  // paragraph before them.
  const QString shown = v->document()->toPlainText();
  EXPECT_FALSE(shown.contains("Line 1")) << shown.toStdString();
  QTextCursor c = v->document()->find("Hover over this message");
  ASSERT_FALSE(c.isNull());
  // The tooltip shows the details as the HTML they were given.
  EXPECT_EQ(c.charFormat().toolTip().toStdString(), "Line 1 <b>bold</b> & more");
  EXPECT_TRUE(v->document()->find("first").charFormat().toolTip().isEmpty());

  // A click on the link goes to the installed handler, as written.
  std::vector<std::u16string> links;
  SetMessageLogLinkHandler([&links](const std::u16string& aTarget) { links.push_back(aTarget); });
  Main->Show();
  const QPoint at = PointOf(v, "Open People");
  EXPECT_EQ(v->LinkAt(at.x(), at.y()), u"People,5");
  QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(links, std::vector<std::u16string>{u"People,5"});
}

TEST_F(MessageLogWindow, CountdownCloseAndClear) {
  MakeMain();
  AddTextToMessageLog(u"one", true, false);
  TkvMessageLogViewer* v = GetMessageLogViewer();
  EXPECT_EQ(v->AutoCloseMessLogTimer->Interval(), 60000);
  EXPECT_FALSE(v->AutoCloseMessLogTimer->Enabled());
  AddTextToMessageLog(u"two", true, true);
  EXPECT_TRUE(v->AutoCloseMessLogTimer->Enabled());

  // The timer's close leaves the splitter while AutoClose is set.
  v->CloseViewer(v->AutoCloseMessLogTimer);
  EXPECT_FALSE(v->Visible());
  EXPECT_TRUE(v->Splitter->Visible());
  EXPECT_FALSE(v->AutoCloseMessLogTimer->Enabled());
  // Any other close hides both.
  v->ShowViewer(nullptr);
  v->CloseViewer(nullptr);
  EXPECT_FALSE(v->Splitter->Visible());

  v->AutoClose = false;
  AddTextToMessageLog(u"three", true, true);
  EXPECT_FALSE(v->AutoCloseMessLogTimer->Enabled());

  // Clearing empties the log and shows an empty panel without the sheet.
  v->ClearMessagesClick(nullptr);
  EXPECT_EQ(MessageLog()->LogText(), u"");
  EXPECT_EQ(v->HTML(), u"");
  EXPECT_TRUE(v->Visible());

  // While the program exits nothing is logged.
  ApplicationExiting = true;
  AddTextToMessageLog(u"late", true, true);
  ApplicationExiting = false;
  EXPECT_EQ(MessageLog()->LogText(), u"");
}

TEST_F(MessageLogWindow, PopOutHoldsTheLogAndClosingDocksItBack) {
  MakeMain();
  Main->Show();
  AddTextToMessageLog(u"one", true, false);
  TkvMessageLogViewer* v = GetMessageLogViewer();
  ASSERT_NE(v->PopupMenu->ItemByCaption(u"Pop Out"), nullptr);
  EXPECT_EQ(v->PopupMenu->ItemByCaption(u"Pop Out")->ImageIndex, 128);
  EXPECT_EQ(v->PopupMenu->Items()->Items(1)->Caption(), u"Pop Out");
  v->PopupMenu->ItemByCaption(u"Pop Out")->Click();
  ASSERT_NE(v->MessageLogPopOutForm, nullptr);
  TkvHolderForm* holder = v->MessageLogPopOutForm.get();
  EXPECT_EQ(holder->Name(), u"MessageLogPopOutForm");
  EXPECT_EQ(holder->Caption(), u"Message Log Viewer");
  EXPECT_EQ(v->Parent(), holder);
  EXPECT_EQ(v->Align(), alClient);
  EXPECT_TRUE(holder->Visible());
  const TMonitor first = Screen()->Monitors(0);
  EXPECT_EQ(holder->Height(), first.Height * 2 / 3);
  EXPECT_EQ(holder->Width(), Screen()->MonitorCount() > 1 ? first.Width / 2 : first.Width * 2 / 3);
  // New entries still show in the popped-out viewer.
  AddTextToMessageLog(u"two", true, false);
  EXPECT_NE(v->HTML().find(u"two"), std::u16string::npos);
  holder->Close();
  EXPECT_EQ(v->Parent(), Main.get());
  EXPECT_EQ(v->Align(), alRight);
  EXPECT_EQ(v->Width(), 400);
  // The second use reuses the window.
  v->PopOutLogClick(v);
  EXPECT_EQ(v->MessageLogPopOutForm.get(), holder);
  EXPECT_EQ(v->Parent(), holder);
  // Freed while popped out: nothing is freed twice.
  FreeMessageLogViewer();
}

TEST_F(MessageLogWindow, SavedPerUserWithTheCutMarkerAndBackInTheNextViewer) {
  MakeMain();
  AddTextToMessageLog(u"older entry", true, true);
  AddToMessageLog(u"Success", u"newest entry", u"", u"", true, true);
  const std::u16string full = MessageLog()->LogText();
  SaveMessageLog(20);
  const std::u16string kept = full.substr(0, 19) + kMessageLogCutMarker;
  EXPECT_EQ(MessageLog()->LogText(), kept);
  const std::u16string saved = SystemIniFile()->ReadString(kMessageLogSection, kMessageLogIdent, u"", true);
  EXPECT_EQ(saved.rfind(u"<hr><h4><i>... older, messages saved \"", 0), 0u) << U8(saved);
  EXPECT_EQ(saved.substr(saved.size() - kept.size()), kept);
  // Saved for this user only: the shared row (StaffID 0) holds nothing.
  EXPECT_EQ(SystemIniFile()->ReadString(kMessageLogSection, kMessageLogIdent, u"none", false), u"none");

  // The next viewer loads it; a new entry shows above it.
  FreeMessageLogViewer();
  MessageLog()->Clear();
  TkvMessageLogViewer* v = GetMessageLogViewer();
  EXPECT_EQ(MessageLog()->LogText(), saved);
  AddTextToMessageLog(u"after restart", true, true);
  EXPECT_EQ(MessageLog()->LogText(), u"<p class=\"Standard\">after restart</p>\r" + saved);
  EXPECT_TRUE(v->document()->toPlainText().contains("Earlier Messages Deleted"));
}

class ScreenshotMessageLog : public MessageLogWindow {
 protected:
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    MessageLogWindow::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotMessageLog, GreyBackgroundAndGreenSuccessLine) {
  MakeMain();
  AddToMessageLog(u"SectionStart", u"Starting to run SQL Statements", u"", u"", true, true);
  AddToMessageLog(u"SQL", u"SELECT * FROM People", u"", u"", true, true);
  AddToMessageLog(u"Success", u"SQL Executed OK, 3 rows affected.", u"", u"", true, true);
  AddToMessageLog(u"Error", u"A failing statement", u"", u"details", true, true);
  Main->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  QTest::qWait(50);
  TkvMessageLogViewer* v = GetMessageLogViewer();
  const QImage image = Main->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/message-log.png");
  const QImage log = v->grab().toImage();

  // Docked at the right edge, 400 wide.
  EXPECT_EQ(v->Left() + v->Width(), Main->ClientWidth());
  EXPECT_EQ(v->Width(), 400);
  // The page's background below the entries.
  EXPECT_EQ(log.pixelColor(200, log.height() - 20), QColor(0xCC, 0xCC, 0xCC));
  // The Success line is drawn in rgb(9, 89, 3).
  const QRect line = v->cursorRect(v->document()->find("Executed OK")).adjusted(-2, -12, 200, 12);
  int green = 0;
  for (int y = std::max(0, line.top()); y <= std::min(log.height() - 1, line.bottom()); ++y)
    for (int x = std::max(0, line.left()); x <= std::min(log.width() - 1, line.right()); ++x)
      if (log.pixelColor(x, y) == QColor(9, 89, 3)) ++green;
  EXPECT_GT(green, 10);
}

TEST_F(ScreenshotMessageLog, AFailedStatementLooksLikeAnErrorAndAPlanKeepsItsLines) {
  MakeMain();
  // The editor's run of one statement that fails and one that works.
  Dialogs.Questions.push_back({u"Execute SQL Statement?", true});
  ExecSQLStatements(u"SELECT * FROM Nowhere", u"", {}, nullptr);
  Dialogs.Questions.push_back({u"Execute SQL Statement?", true});
  ExecSQLStatements(u"UPDATE Items SET Name = 'one' WHERE N = 0", u"", {}, nullptr);
  const std::u16string& log = MessageLog()->LogText();
  EXPECT_EQ(log.rfind(u"<p class=\"Standard\">SQL Executed OK, 1 rows affected.", 0), 0u) << U8(log);
  EXPECT_NE(log.find(u"<p class=\"Error\">ExecSQL execution raised an error: "), std::u16string::npos) << U8(log);
  Main->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  QTest::qWait(50);
  TkvMessageLogViewer* v = GetMessageLogViewer();
  QImage shown = v->viewport()->grab().toImage();
  shown.save(QString(ZQB_SCREENSHOT_DIR) + "/message-log-error.png");
  // The error's line stands on the error colour #cebfbe in dark red; the
  // success's line has neither.
  auto count = [&](const QString& aText, const QColor& aColor) {
    const int y = v->cursorRect(v->document()->find(aText)).center().y();
    int n = 0;
    for (int x = 0; x < shown.width(); ++x)
      for (int dy = -3; dy <= 3; ++dy)
        if (y + dy >= 0 && y + dy < shown.height() && shown.pixelColor(x, y + dy) == aColor) ++n;
    return n;
  };
  EXPECT_GT(count("raised an error", QColor(0xce, 0xbf, 0xbe)), 300);
  EXPECT_GT(count("raised an error", QColor(134, 6, 6)), 10);
  EXPECT_EQ(count("SQL Executed OK", QColor(0xce, 0xbf, 0xbe)), 0);
  EXPECT_EQ(count("SQL Executed OK", QColor(134, 6, 6)), 0);

  // A plan: each of its lines stays one line, the panel scrolls sideways.
  MessageLog()->Clear();
  DBExecQ()->ShowPlan(u"SELECT p.FullName, t.Name FROM People p, Types t WHERE p.ID < 10 AND t.ID = p.ID");
  QTest::qWait(50);
  shown = v->viewport()->grab().toImage();
  shown.save(QString(ZQB_SCREENSHOT_DIR) + "/message-log-plan.png");
  const QTextCursor note = v->document()->find("Note: The SQL");
  const QTextCursor noteEnd = v->document()->find("may not be exactly the");
  ASSERT_FALSE(note.isNull());
  ASSERT_FALSE(noteEnd.isNull());
  EXPECT_EQ(v->cursorRect(note).top(), v->cursorRect(noteEnd).top()) << "the plan's line wrapped";
  EXPECT_GT(v->horizontalScrollBar()->maximum(), 0);
}

}  // namespace

