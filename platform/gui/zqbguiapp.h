// The Qt backend of the application object and the screen. TGuiApplication
// makes the process's QApplication (before any widget), installs itself as
// the application's backend (queued tasks run from Qt's loop, ProcessMessages
// runs pending window events, leaving user input waiting while an engine
// call is on the stack), registers the font substitutions of the names the
// framework uses (Tahoma and Verdana as DejaVu Sans, Calibri as Carlito,
// Cambria as Caladea, Courier New as Liberation Mono) and the hint filter
// (the application's hint line and show-hint handler, asked before a
// tooltip shows).
//
// Every call from Qt into a handler of ours goes through DispatchEvent: an
// escaping exception goes to Application()->HandleException (EAbort is
// silent). The QApplication's notify is the last net behind it, so no
// exception crosses Qt's event loop.
//
// TWaitClock is the one clock every wait of the GUI uses (the timed notice's
// wait): on the main thread the windows keep painting and timers keep
// running while it waits, and clicks and keys wait for the caller; tests
// install one that records and returns at once.
//
// Threading: main thread only, except TApplication::Queue.
#pragma once

#include <QApplication>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/zqbapplication.h"
#include "platform/core/zqbclasses.h"

class QRect;

// Runs Handler; whatever escapes it goes to the application's handler.
template <class F>
void DispatchEvent(TObject* Sender, F&& Handler) {
  try {
    Handler();
  } catch (...) {
    Application()->HandleException(Sender);
  }
}

class TQtApplication : public QApplication {
 public:
  TQtApplication(int& argc, char** argv);
  bool notify(QObject* Receiver, QEvent* Event) override;
};

class TGuiApplication {
 public:
  // argc must outlive the object, as for QApplication.
  TGuiApplication(int& argc, char** argv);
  ~TGuiApplication();
  TGuiApplication(const TGuiApplication&) = delete;
  TGuiApplication& operator=(const TGuiApplication&) = delete;
  QApplication* Qt() const { return FApp.get(); }

 private:
  std::unique_ptr<TQtApplication> FApp;
  std::unique_ptr<TApplicationBackend> FBackend;
  std::unique_ptr<QObject> FHintFilter;
};

// True when windows are drawn nowhere (the offscreen platform): a modal
// window then has nobody to answer it.
bool IsOffscreen();

// The system beep; counted so that tests can see it.
void Beep();
int32_t BeepCount();

class TWaitClock {
 public:
  virtual ~TWaitClock();
  // Waits Milliseconds (nothing for 0 or less): on the main thread in a
  // local loop that paints and runs timers but leaves user input queued,
  // ending early only when the application quits; other threads sleep.
  virtual void Sleep(int32_t Milliseconds);
  // Milliseconds of a steady clock.
  virtual int64_t NowMs();
};
// The installed clock (a real one unless set); the caller keeps ownership.
TWaitClock* WaitClock();
void SetWaitClock(TWaitClock* Clock);

enum TCursor : int32_t { crDefault = 0, crHourGlass = -11, crHandPoint = -21, crSizeWE = -9, crSizeNS = -7 };

class TForm;

struct TMonitor {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  int32_t WorkLeft = 0, WorkTop = 0, WorkWidth = 0, WorkHeight = 0;
};

class TScreen {
 public:
  // The primary screen's size.
  int32_t Width() const;
  int32_t Height() const;
  int32_t MonitorCount() const;
  TMonitor Monitors(int32_t Index) const;
  // crHourGlass sets the override cursor; crDefault restores it.
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor Value);
  // The open forms, in order of creation.
  int32_t FormCount() const { return int32_t(FForms.size()); }
  TForm* Forms(int32_t Index) const { return FForms.at(size_t(Index)); }
  void AddForm(TForm* Form);
  void RemoveForm(TForm* Form);

 private:
  TCursor FCursor = crDefault;
  std::vector<TForm*> FForms;
};
TScreen* Screen();

// The application's main window (nullptr until set).
TForm* MainForm();
void SetMainForm(TForm* Form);
