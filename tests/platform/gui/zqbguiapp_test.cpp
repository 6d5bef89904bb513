// The application backend: handlers' exceptions reach the application's
// handler (EAbort silently), the notify net catches what a Qt event
// handler lets escape, queued tasks run from Qt's loop, engine calls keep
// user input waiting, the clock's wait keeps windows painting and timers
// running, and Terminate ends the running loop only.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QTest>

#include <string>
#include <vector>

#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbguiapp.h"

namespace {

// Records what reaches the application's exception handler.
class TExceptionRecorder {
 public:
  TExceptionRecorder() {
    Application()->OnException = [this](TObject*, const Exception& E) { Messages.push_back(E.Message()); };
  }
  ~TExceptionRecorder() { Application()->OnException = nullptr; }
  std::vector<std::u16string> Messages;
};

class TThrowingObject : public QObject {
 public:
  bool event(QEvent* E) override {
    if (E->type() == QEvent::User) throw Exception(u"escaped from event");
    return QObject::event(E);
  }
};

TEST(GuiApplication, HandlerExceptionsReachTheApplicationHandler) {
  TExceptionRecorder recorder;
  TForm form(nullptr);
  TButton* button = new TButton(&form);
  button->SetParent(&form);
  button->SetCaption(u"Go");
  int clicks = 0;
  button->OnClick = [&](TObject*) {
    ++clicks;
    if (clicks == 1) throw Exception(u"first click failed");
    throw EAbort();
  };
  form.Show();
  QTest::mouseClick(button, Qt::LeftButton);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks, 2);
  ASSERT_EQ(recorder.Messages.size(), 1u);  // EAbort is silent
  EXPECT_EQ(recorder.Messages[0], u"first click failed");
}

TEST(GuiApplication, NotifyIsTheLastNet) {
  TExceptionRecorder recorder;
  TThrowingObject object;
  QEvent event(QEvent::User);
  EXPECT_FALSE(QCoreApplication::sendEvent(&object, &event));
  ASSERT_EQ(recorder.Messages.size(), 1u);
  EXPECT_EQ(recorder.Messages[0], u"escaped from event");
}

TEST(GuiApplication, QueuedTasksRunFromQtsLoop) {
  int ran = 0;
  Application()->Queue([&] { ++ran; });
  for (int i = 0; i < 100 && ran == 0; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(ran, 1);
}

TEST(GuiApplication, TimerTicksWaitForTheEngineCallOnTheStack) {
  TTimer timer(nullptr);
  timer.SetInterval(5);
  int ticks = 0;
  timer.OnTimer = [&](TObject*) { ++ticks; };
  {
    TEngineCallScope scope(Application());
    EXPECT_EQ(Application()->EngineCallDepth(), 1);
    QTest::qWait(40);
    EXPECT_EQ(ticks, 0);
  }
  for (int i = 0; i < 100 && ticks == 0; ++i) QTest::qWait(5);
  EXPECT_GT(ticks, 0);
}

// A widget that counts its paints.
class TCountingWidget : public QWidget {
 public:
  int Paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++Paints; }
};

TEST(GuiApplication, TheClocksWaitPaintsAndRunsTimers) {
  TCountingWidget widget;
  widget.resize(50, 50);
  widget.show();
  QCoreApplication::processEvents();
  const int paintsBefore = widget.Paints;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    widget.update();
  });
  timer.start(20);
  TWaitClock clock;
  const int64_t start = clock.NowMs();
  clock.Sleep(300);
  const int64_t waited = clock.NowMs() - start;
  timer.stop();
  EXPECT_GE(waited, 290);
  EXPECT_LT(waited, 2000);
  EXPECT_GE(ticks, 5);
  EXPECT_GT(widget.Paints, paintsBefore);
}

TEST(GuiApplication, TerminateEndsTheRunningLoopOnly) {
  // Without a loop running it leaves later local loops alone.
  Application()->Terminate();
  EXPECT_TRUE(Application()->Terminated());
  TWaitClock clock;
  const int64_t start = clock.NowMs();
  clock.Sleep(100);
  EXPECT_GE(clock.NowMs() - start, 90) << "a wait after it still waits";
  Application()->ResetTerminated();
  EXPECT_FALSE(Application()->Terminated());
  // While Run runs, Terminate ends it.
  bool guarded = false;
  QTimer end, guard;
  end.setSingleShot(true);
  guard.setSingleShot(true);
  QObject::connect(&end, &QTimer::timeout, [] { Application()->Terminate(); });
  QObject::connect(&guard, &QTimer::timeout, [&] {
    guarded = true;
    QCoreApplication::quit();
  });
  end.start(10);
  guard.start(10000);
  Application()->Run();
  EXPECT_FALSE(guarded) << "the loop ran until the guard";
  EXPECT_TRUE(Application()->Terminated());
  Application()->ResetTerminated();
}

TEST(GuiApplication, TerminateEndsTheLoopWhateverWindowsStayOpen) {
  // A window shown that refuses to close (a record window with its own
  // question) keeps neither the loop nor the program running.
  TForm stays(nullptr);
  stays.OnCloseQuery = [](TObject*, bool& CanClose) { CanClose = false; };
  stays.Show();
  bool guarded = false;
  QTimer end, guard;
  end.setSingleShot(true);
  guard.setSingleShot(true);
  QObject::connect(&end, &QTimer::timeout, [] { Application()->Terminate(); });
  QObject::connect(&guard, &QTimer::timeout, [&] {
    guarded = true;
    QCoreApplication::exit(0);
  });
  end.start(10);
  guard.start(5000);
  Application()->Run();
  EXPECT_FALSE(guarded) << "the loop ran until the guard";
  EXPECT_TRUE(stays.isVisible());
  stays.OnCloseQuery = nullptr;
  stays.Hide();
  Application()->ResetTerminated();
}

TEST(GuiApplication, OffscreenModalWithoutAnswererRaises) {
  TForm form(nullptr);
  form.SetCaption(u"Lonely");
  try {
    form.ShowModal();
    FAIL() << "ShowModal returned";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(u"Lonely"), std::u16string::npos);
  }
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
