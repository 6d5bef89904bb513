// Statements that take long, run from a syntax editor with the forms
// layer's run watcher installed, offscreen: the progress window shows after
// half a second over the window (modal, with the elapsed time), the event
// loop goes on (a timer fires all through the run), Cancel stops the
// statement within a second with its message as an error entry of the log
// and nothing of it shown or kept, the next run works, and a run asked for
// during a run is refused.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/business/uSQLStatements.h"
#include "framework/controls/uEditControls.h"
#include "framework/data/uStatementRun.h"
#include "framework/forms/uFrameworkDialogs.h"
#include "framework/forms/uRunProgress.h"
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
    // The event loop went on at every progress step (every 100 ms): the
    // timer fired all along the 0.9 s and more.
    EXPECT_GE(ticks, 7) << what << " " << endedAt;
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

}  // namespace
