// The Qt backend of the application object (see zqbguiapp.h).
#include "platform/gui/zqbguiapp.h"

#include <QEventLoop>
#include <QFont>
#include <QHelpEvent>
#include <QProxyStyle>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

std::atomic<int32_t> gBeeps{0};
TWaitClock gRealClock;
TWaitClock* gClock = &gRealClock;
TForm* gMainForm = nullptr;

// Qt's side of the application object.
class TQtBackend : public TApplicationBackend {
 public:
  void Wake() override {
    // Runs the queued tasks from Qt's loop on the main thread.
    QMetaObject::invokeMethod(
        qApp, [] { Application()->ProcessMessages(); }, Qt::QueuedConnection);
  }
  void ProcessEvents(bool ExcludeUserInput) override {
    if (FInside) return;  // ProcessMessages called from inside a queued task
    FInside = true;
    QCoreApplication::processEvents(ExcludeUserInput ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
    FInside = false;
  }
  void Run() override {
    if (Application()->Terminated()) return;
    ++FRunning;
    QApplication::exec();
    --FRunning;
  }
  // Ends the loop that Run runs. Without one running there is nothing to
  // end: Qt's quit would only leave every later local loop (a modal
  // window's, a wait's) returning at once. The loop ends whatever windows
  // are open: Qt's quit first asks every window to close and stays in the
  // loop when one refuses.
  void Terminate() override {
    if (FRunning > 0) QCoreApplication::exit(0);
  }

 private:
  bool FInside = false;
  int32_t FRunning = 0;
};

// The hint line and the show-hint handler, before any tooltip shows.
class THintFilter : public QObject {
 public:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() != QEvent::ToolTip) return false;
    auto* widget = qobject_cast<QWidget*>(Watched);
    TControl* control = widget ? dynamic_cast<TControl*>(widget) : nullptr;
    if (control == nullptr) return false;
    auto* help = static_cast<QHelpEvent*>(Event);
    bool handled = true;
    DispatchEvent(control, [&] {
      TApplication* app = Application();
      const std::u16string hint = control->Hint();
      const size_t bar = hint.find(u'|');
      std::u16string shortHint = bar == std::u16string::npos ? hint : hint.substr(0, bar);
      app->SetHint(bar == std::u16string::npos ? hint : hint.substr(bar + 1));
      bool canShow = app->ShowHint && control->ShowHint();
      THintInfo info;
      info.HintControl = control;
      if (app->OnShowHint) app->OnShowHint(shortHint, canShow, info);
      if (canShow && !shortHint.empty())
        QToolTip::showText(help->globalPos(), ToQString(shortHint), widget);
      else
        QToolTip::hideText();
    });
    return handled;
  }
};

// The style of the platform with the application's hint pause.
class THintPauseStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                QStyleHintReturn* Return) const override {
    if (Hint == SH_ToolTip_WakeUpDelay) return Application()->HintPause;
    return QProxyStyle::styleHint(Hint, Option, Widget, Return);
  }
};

}  // namespace

TQtApplication::TQtApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TQtApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    return QApplication::notify(Receiver, Event);
  } catch (...) {
    Application()->HandleException(nullptr);
    return false;
  }
}

TGuiApplication::TGuiApplication(int& argc, char** argv) {
  QFont::insertSubstitution("Tahoma", "DejaVu Sans");
  QFont::insertSubstitution("Verdana", "DejaVu Sans");
  QFont::insertSubstitution("MS Sans Serif", "DejaVu Sans");
  QFont::insertSubstitution("Segoe UI", "DejaVu Sans");
  QFont::insertSubstitution("Calibri", "Carlito");
  QFont::insertSubstitution("Cambria", "Caladea");
  QFont::insertSubstitution("Courier New", "Liberation Mono");
  FApp = std::make_unique<TQtApplication>(argc, argv);
  FBackend = std::make_unique<TQtBackend>();
  Application()->SetBackend(FBackend.get());
  FHintFilter = std::make_unique<THintFilter>();
  FApp->installEventFilter(FHintFilter.get());
  QApplication::setStyle(new THintPauseStyle(QApplication::style()->name()));
}

TGuiApplication::~TGuiApplication() {
  // The application object's windows go before Qt does.
  for (int32_t i = Screen()->FormCount() - 1; i >= 0; --i) {
    TForm* form = Screen()->Forms(i);
    if (form->Owner() == Application()) delete form;
  }
  FApp->removeEventFilter(FHintFilter.get());
  Application()->SetBackend(nullptr);
  // Tasks queued for Qt's loop run no more; what is left runs headless.
  FHintFilter.reset();
  FApp.reset();
}

bool IsOffscreen() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

void Beep() {
  ++gBeeps;
  if (!IsOffscreen()) QApplication::beep();
}
int32_t BeepCount() { return gBeeps.load(); }

TWaitClock::~TWaitClock() = default;
void TWaitClock::Sleep(int32_t Milliseconds) {
  if (Milliseconds <= 0) return;
  if (qApp == nullptr || QThread::currentThread() != qApp->thread()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
    return;
  }
  // The windows keep painting and timers keep running; clicks and keys wait
  // for the caller's next ProcessMessages.
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(Milliseconds);
  // Ends early only when the application quits.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}
int64_t TWaitClock::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
TWaitClock* WaitClock() { return gClock; }
void SetWaitClock(TWaitClock* Clock) { gClock = Clock != nullptr ? Clock : &gRealClock; }

int32_t TScreen::Width() const {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().width() : 0;
}
int32_t TScreen::Height() const {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 0;
}
int32_t TScreen::MonitorCount() const { return int32_t(QGuiApplication::screens().size()); }
TMonitor TScreen::Monitors(int32_t Index) const {
  const QList<QScreen*> screens = QGuiApplication::screens();
  TMonitor m;
  if (Index < 0 || Index >= screens.size()) return m;
  const QRect g = screens[Index]->geometry(), w = screens[Index]->availableGeometry();
  m.Left = g.left(), m.Top = g.top(), m.Width = g.width(), m.Height = g.height();
  m.WorkLeft = w.left(), m.WorkTop = w.top(), m.WorkWidth = w.width(), m.WorkHeight = w.height();
  return m;
}
void TScreen::SetCursor(TCursor Value) {
  if (Value == FCursor) return;
  if (FCursor != crDefault) QGuiApplication::restoreOverrideCursor();
  FCursor = Value;
  if (Value == crHourGlass) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  else if (Value == crHandPoint) QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
  else if (Value == crSizeWE) QGuiApplication::setOverrideCursor(Qt::SizeHorCursor);
  else if (Value == crSizeNS) QGuiApplication::setOverrideCursor(Qt::SizeVerCursor);
  else FCursor = crDefault;
}
void TScreen::AddForm(TForm* Form) { FForms.push_back(Form); }
void TScreen::RemoveForm(TForm* Form) {
  for (auto it = FForms.begin(); it != FForms.end(); ++it)
    if (*it == Form) {
      FForms.erase(it);
      break;
    }
  if (gMainForm == Form) gMainForm = nullptr;
}
TScreen* Screen() {
  static TScreen* screen = new TScreen;  // lives to the end of the process
  return screen;
}

TForm* MainForm() { return gMainForm; }
void SetMainForm(TForm* Form) { gMainForm = Form; }
