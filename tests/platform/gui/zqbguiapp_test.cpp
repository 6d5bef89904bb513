// The application backend: handlers' exceptions reach the application's
// handler (EAbort silently), the notify net catches what a Qt event
// handler lets escape, queued tasks run from Qt's loop, and engine calls
// keep user input waiting.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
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
