// Statements that take long, run from a syntax editor with the forms
// layer's run watcher installed, offscreen: the progress window shows after
// half a second over the window (modal, with the elapsed time), the event
// loop goes on (a timer fires all through the run), Cancel stops the
// statement within a second with its message as an error entry of the log
// and nothing of it shown or kept, the next run works, and a run asked for
// during a run is refused.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/business/uSQLStatements.h"
#include "framework/controls/uEditControls.h"
#include "framework/data/uStatementRun.h"
#include "framework/forms/uFormsLogic.h"
#include "framework/forms/uFrameworkDialogs.h"
#include "framework/forms/uRunProgress.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U16;
using kvtest::U8;

// The grid window service: the rows of each call.
class TRecordingGridService : public TkvGridWindowService {
 public:
  std::vector<int32_t> Calls;
  std::function<void()> Close;
  void ShowGridWindow(const std::u16string&, const std::u16string&, TDataSet* Data,
                      std::function<void()> OnCloseQuery) override {
    int32_t rows = 0;
    for (Data->First(); !Data->Eof(); Data->Next()) ++rows;
    Calls.push_back(rows);
    Close = std::move(OnCloseQuery);
  }
};

// A statement that takes long: 400 rows joined three times are 64 million
// combinations.
class SyntaxEditLongRun : public kvtest::TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    std::vector<std::u16string> script = {
        u"CREATE TABLE Orders (" + kvtest::FirstIDOne() + u", Title VARCHAR(60), PRIMARY KEY (ID))",
        u"INSERT INTO Orders (Title) VALUES ('first')", u"INSERT INTO Orders (Title) VALUES ('second')"};
    script.push_back(u"CREATE TABLE N (X INTEGER)");
    for (int i = 0; i < 400; ++i) script.push_back(U16("INSERT INTO N (X) VALUES (" + std::to_string(i) + ")"));
    return script;
  }
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 640, 400);
    Edit = new TkvSyntaxEdit(Form.get(), stSQL);
    Edit->SetAlign(alClient);
    Edit->AddExecuteAndSave();
    Edit->SetSessionName(DBObject()->SessionName());
    Edit->SetDatabaseName(DBObject()->DatabaseName());
    InstallRunProgress();
    SetGridWindowService(&Grids);
    Log.Clear();
  }
  void TearDown() override {
    SetRunWatcher(nullptr);
    Form.reset();
    SetGridWindowService(nullptr);
    kvtest::TFrameworkFixture::TearDown();
  }
  TRecordingGridService Grids;
  std::unique_ptr<TForm> Form;
  TkvSyntaxEdit* Edit = nullptr;
};

constexpr char16_t kSlowCount[] = u"select count(*) from N a, N b, N c where a.X + b.X + c.X = -1";
constexpr char16_t kSlowUpdate[] =
    u"INSERT INTO Orders (Title) SELECT 'changed' FROM N a, N b, N c WHERE a.X + b.X + c.X = -1 OR a.X = 1";

TEST_F(SyntaxEditLongRun, TheWindowStaysAliveAndCancelStopsTheStatement) {
  for (const char16_t* slow : {kSlowCount, kSlowUpdate}) {
    const std::string what = U8(slow);
    Form->Show();
    Log.Clear();
    Grids.Calls.clear();
    Edit->SetText(slow);
    QElapsedTimer clock;
    int64_t shownAt = -1, cancelAt = -1;
    int32_t ticks = 0;
    bool modal = false, runningSeen = false;
    // A timer of the window: it fires all through the run.
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      ++ticks;
      runningSeen = runningSeen || StatementRunning();
      TkvProgressForm* f = RunProgressForm();
      if (shownAt < 0 && f != nullptr && f->isVisible()) {
        shownAt = clock.elapsed();
        modal = QApplication::activeModalWidget() == f && f->lbElapsed->isVisible();
      }
      if (shownAt >= 0 && cancelAt < 0 && clock.elapsed() >= 900 && f != nullptr) {
        cancelAt = clock.elapsed();
        QTest::mouseClick(f->btnCancel, Qt::LeftButton);
      }
      // A bound on the test: a run that never stops is cancelled at 20 s.
      if (clock.elapsed() > 20000 && f != nullptr) f->btnCancel->click();
    });
    Dialogs.Questions.push_back({u"Execute SQL Statement?", true});
    clock.start();
    tick.start();
    Edit->ExecSQLStatementsClick(Edit);
    const int64_t endedAt = clock.elapsed();
    tick.stop();
    EXPECT_TRUE(runningSeen) << what << " " << endedAt << " " << U8(Log.LogText());
    EXPECT_GE(endedAt, 900) << what;
    // Shown after half a second, over the window, modal, with the time.
    ASSERT_GE(shownAt, 0) << what;
    EXPECT_GE(shownAt, 450) << what;
    EXPECT_LT(shownAt, 1500) << what;
    EXPECT_TRUE(modal) << what;
    // The event loop went on at the progress steps (every 100 ms): the
    // timer fired all along the 0.9 s and more (a busy machine may skip a
    // step or two; a frozen window would let it fire once at the end).
    EXPECT_GE(ticks, 4) << what << " " << endedAt;
    // Cancel ends it within a second, with the run's message in the log.
    ASSERT_GE(cancelAt, 0) << what;
    EXPECT_LT(endedAt - cancelAt, 1000) << what;
    EXPECT_FALSE(StatementRunning());
    EXPECT_EQ(RunProgressForm(), nullptr);
    const std::u16string& t = Log.LogText();
    EXPECT_NE(t.find(u"<p class=\"Error\">ExecSQL execution raised an error: The statement was cancelled by the user "
                     u"after "),
              std::u16string::npos)
        << U8(t);
    // Nothing of the stopped statement is shown or kept.
    EXPECT_TRUE(Grids.Calls.empty()) << what;
    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Orders WHERE Title = 'changed'"), std::vector<std::u16string>{u"0"});
  }
  // A run after it works, and a quick one shows no window.
  Log.Clear();
  Edit->SetText(u"select count(*) from N");
  Dialogs.Questions.push_back({u"Execute SQL Statement?", true});
  Edit->ExecSQLStatementsClick(Edit);
  ASSERT_EQ(Grids.Calls.size(), 1u);
  EXPECT_EQ(Grids.Calls[0], 1);
  EXPECT_NE(Log.LogText().find(u"SQL Executed OK, the rows are shown in the grid"), std::u16string::npos);
  Grids.Close();
}

TEST_F(SyntaxEditLongRun, ARunDuringARunIsRefused) {
  Edit->SetText(kSlowCount);
  bool refusedTried = false;
  std::u16string second;
  QTimer::singleShot(300, [&] {
    refusedTried = true;
    // What a second editor's click would start.
    second = RunStatement(u"UPDATE Orders SET Title = 'x'").Text;
    Edit->ExecSQLStatementsClick(Edit);
    Edit->ShowDataGridClick(Edit);
  });
  QTimer::singleShot(600, [&] {
    if (TkvProgressForm* f = RunProgressForm()) f->btnCancel->click();
  });
  QTimer::singleShot(20000, [&] {
    if (TkvProgressForm* f = RunProgressForm()) f->btnCancel->click();
  });
  Dialogs.Questions.push_back({u"Execute SQL Statement?", true});
  Edit->ExecSQLStatementsClick(Edit);
  EXPECT_TRUE(refusedTried);
  EXPECT_EQ(second, std::u16string(u"ExecSQL execution raised an error: ") + kRunBusyText);
  EXPECT_EQ(std::count(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(), std::u16string(kRunBusyText)), 2);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Orders WHERE Title = 'x'"), std::vector<std::u16string>{u"0"});
  EXPECT_TRUE(Grids.Calls.empty());
}

// The progress window's run mode by itself: hidden until the delay, then
// modal with the elapsed time and the engine's percentage (a busy bar
// without one); Cancel, Escape or a close end the run's answer; EndRun
// hides it and its plain use stays as it was.
TEST(ProgressFormRun, ShowsAfterTheDelayModalWithTheTimeAndCancels) {
  TForm main(nullptr);
  main.SetBounds(100, 100, 800, 600);
  SetMainForm(&main);
  main.Show();
  const struct {
    const char* How;
    std::function<void(TkvProgressForm&)> Stop;
  } stops[] = {
      {"Cancel", [](TkvProgressForm& f) { QTest::mouseClick(f.btnCancel, Qt::LeftButton); }},
      {"Escape", [](TkvProgressForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
      {"close", [](TkvProgressForm& f) { f.Close(); }},
  };
  for (const auto& stop : stops) {
    TkvProgressForm f(nullptr);
    f.BeginRun(u"Running SQL Statement");
    EXPECT_TRUE(f.Running());
    EXPECT_TRUE(f.RunStep(0, 100, 500)) << stop.How;
    EXPECT_FALSE(f.isVisible()) << stop.How;
    EXPECT_TRUE(f.RunStep(0, 600, 500)) << stop.How;
    ASSERT_TRUE(f.isVisible()) << stop.How;
    EXPECT_EQ(f.Caption(), u"Running SQL Statement");
    EXPECT_EQ(QApplication::activeModalWidget(), &f) << stop.How;
    EXPECT_EQ(f.lbElapsed->Caption(), u"Elapsed: 0.6 secs");
    EXPECT_TRUE(f.lbElapsed->isVisible());
    // No percentage from the engine: a busy bar.
    EXPECT_EQ(f.ProgressBar->Max(), 0);
    EXPECT_TRUE(f.RunStep(40, 1250, 500));
    EXPECT_EQ(f.ProgressBar->Max(), 100);
    EXPECT_EQ(f.ProgressBar->Position(), 40);
    EXPECT_EQ(f.lbElapsed->Caption(), u"Elapsed: 1.3 secs");
    // Over the main window.
    const QPoint centre = f.frameGeometry().center();
    EXPECT_TRUE(main.frameGeometry().contains(centre)) << stop.How;
    // A click on the window itself does not end the run.
    QTest::mouseClick(&f, Qt::LeftButton, {}, QPoint(5, 40));
    EXPECT_TRUE(f.isVisible()) << stop.How;
    stop.Stop(f);
    EXPECT_FALSE(f.RunStep(40, 1400, 500)) << stop.How;
    EXPECT_FALSE(f.isVisible()) << stop.How;
    // Not shown again once cancelled.
    EXPECT_FALSE(f.RunStep(40, 1500, 500)) << stop.How;
    EXPECT_FALSE(f.isVisible()) << stop.How;
    f.EndRun();
    EXPECT_FALSE(f.Running());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << stop.How;
    // The plain use after a run: shown by Progress, no time, not modal.
    f.Progress(30);
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.Cancelled());
    EXPECT_FALSE(f.lbElapsed->isVisible());
    EXPECT_FALSE(f.isModal());
    f.Close();
  }
  SetMainForm(nullptr);
}

// The progress window over the editor's window during a long statement.
class ScreenshotRunProgress : public SyntaxEditLongRun {
 protected:
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    SyntaxEditLongRun::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotRunProgress, TheProgressWindowOverTheEditor) {
  Form->SetBounds(40, 40, 640, 400);
  SetMainForm(Form.get());
  Form->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Edit->SetText(kSlowCount);
  QImage picture, window;
  TkvProgressForm* shown = nullptr;
  QRect formOnScreen, progressOnScreen;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    TkvProgressForm* f = RunProgressForm();
    if (f == nullptr || !f->isVisible() || !picture.isNull()) return;
    // A few steps after it shows, so that it is painted with its time.
    if (f->lbElapsed->Caption().empty() || f->lbElapsed->Caption() == u"Elapsed: 0.5 secs") return;
    shown = f;
    picture = f->grab().toImage();
    picture.save(QString(ZQB_SCREENSHOT_DIR) + "/run-progress-window.png");
    window = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    window.save(QString(ZQB_SCREENSHOT_DIR) + "/run-progress-over-editor.png");
    formOnScreen = Form->frameGeometry();
    progressOnScreen = f->frameGeometry();
    EXPECT_EQ(f->lbElapsed->Left(), 8);
    EXPECT_LE(f->lbElapsed->Left() + f->lbElapsed->Width(), f->btnCancel->Left());
    EXPECT_LE(f->lbElapsed->Top() + f->lbElapsed->Height(), f->ClientHeight());
    // The time's text fits its label.
    EXPECT_LE(f->lbElapsed->fontMetrics().horizontalAdvance(ToQString(f->lbElapsed->Caption())), f->lbElapsed->Width());
    f->btnCancel->click();
  });
  QTimer::singleShot(20000, [&] {
    if (TkvProgressForm* f = RunProgressForm()) f->btnCancel->click();
  });
  Dialogs.Questions.push_back({u"Execute SQL Statement?", true});
  poll.start();
  Edit->ExecSQLStatementsClick(Edit);
  poll.stop();
  SetMainForm(nullptr);
  ASSERT_NE(shown, nullptr);
  ASSERT_FALSE(picture.isNull());
  // Over the editor's window.
  EXPECT_TRUE(formOnScreen.contains(progressOnScreen.center()));
  // The dialog colour around the controls, the time's text drawn in it,
  // the button drawn unlike it.
  const QColor dialog = ToQColor(kDialogFormColor);
  EXPECT_EQ(picture.pixelColor(2, picture.height() - 3), dialog);
  bool text = false;
  for (int x = 10; x < 100 && !text; ++x)
    for (int y = 38; y < 50 && !text; ++y) text = picture.pixelColor(x, y) != dialog;
  EXPECT_TRUE(text) << "the elapsed time is drawn";
  EXPECT_NE(picture.pixelColor(215, 43), dialog);
}

}  // namespace
