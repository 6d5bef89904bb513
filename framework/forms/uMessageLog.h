// The message log's window: one HTML panel docked at the right edge of the
// main window, with a splitter beside it, that shows the process's message
// log (the data layer's TkvMessageLog) as a page under the log's style
// sheet, and closes by itself a minute after an entry unless the pointer
// moves over it or a link is clicked. InstallMessageLogWindow puts the
// window behind the data layer's message log, so every AddToMessageLog of
// the program shows here; entries before a main window exists, or while
// the program is exiting, are dropped.
//
// The panel shows MessageLogDisplayText of the log (each "Hidden" block
// the tooltip of the paragraph before it); the stored log text stays
// byte-exact. A click on a link goes to the link handler the content views
// install (SetMessageLogLinkHandler), as their data viewer opens links.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/data/uFrameworkServices.h"
#include "platform/html/zqbhtmlpanel.h"

class TSplitter;
class TTimer;
class TkvHolderForm;
class TkvPopupMenu;

class TkvMessageLogViewer : public THtmlPanel {
  ZQB_CLASS(TkvMessageLogViewer, THtmlPanel)
 public:
  // On aOwner (the main window): hidden, 400 wide, aligned right, with a
  // hidden splitter beside it; the saved log of the user comes back when
  // the database is connected.
  explicit TkvMessageLogViewer(TForm* aOwner);
  ~TkvMessageLogViewer() override;

  // Shows the log's page (style sheet and the display text of the log).
  void ShowLog();
  // Visible, the splitter at its left edge and visible too.
  void ShowViewer(TObject* Sender);
  // Hides the viewer (and the splitter unless the timer closed it while
  // AutoClose is set); the timer stops.
  void CloseViewer(TObject* Sender);
  void ClearMessagesClick(TObject* Sender);
  void ListConnectedUsersClick(TObject* Sender);
  // "Pop Out": the viewer in the holder window "MessageLogPopOutForm"
  // (made once, centred, two thirds of the screen high, two thirds of it
  // wide, half with several monitors); closing that window docks it back.
  void PopOutLogClick(TObject* Sender);
  // Restarts a running auto-close countdown, then hands the link on.
  void URLClick(const std::u16string& aTarget);
  // Restarts a running auto-close countdown.
  void ViewerMouseMove();
  // Starts (True) or stops the countdown, after an entry.
  void EntryAdded(bool aAutoClose);

  bool AutoClose = true;
  TSplitter* Splitter = nullptr;
  TTimer* AutoCloseMessLogTimer = nullptr;
  TkvPopupMenu* PopupMenu = nullptr;
  std::u16string IniName = u"MessageLogViewer";
  std::unique_ptr<TkvHolderForm> MessageLogPopOutForm;

 protected:
  void contextMenuEvent(QContextMenuEvent* E) override;
  void mouseMoveEvent(QMouseEvent* E) override;
};

// The viewer, made on the first call on the main window; raises when no
// main window exists yet.
TkvMessageLogViewer* GetMessageLogViewer();
// The viewer when one was made (nullptr otherwise).
TkvMessageLogViewer* MessageLogViewerIfMade();
// Frees the viewer (tests, and the main window before it goes).
void FreeMessageLogViewer();

// The data layer's message log shown in the viewer.
class TkvMessageLogWindow : public TkvMessageLog {
 public:
  void AddToMessageLog(const std::u16string& Class, const std::u16string& Text, const std::u16string& Href,
                       const std::u16string& HiddenText, bool Prepend, bool AutoClose) override;
};
// Installs the window's log as the process's message log (its text taken
// over from the log installed so far).
void InstallMessageLogWindow();

using TkvMessageLogLinkHandler = std::function<void(const std::u16string& aTarget)>;
void SetMessageLogLinkHandler(TkvMessageLogLinkHandler aHandler);
