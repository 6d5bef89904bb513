/*
 * Shows the process's message log in one HTML panel on the main form. Once InstallMessageLogWindow
 * has put its own log in place, an AddToMessageLog call makes the viewer if needed, stores the
 * entry, renders the whole log again and then starts or stops the auto-close timer. gViewer holds
 * the single viewer these functions share, and making it needs a main form. Mouse moves and link
 * clicks restart a running countdown; a link then goes to gLinkHandler, if one is set.
 */
#include "framework/forms/uMessageLog.h"

#include <QContextMenuEvent>
#include <QMouseEvent>

#include <memory>

#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/forms/uMessageLogLogic.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbmenus.h"

namespace {

TkvMessageLogViewer* gViewer = nullptr;
TkvMessageLogLinkHandler gLinkHandler;

}  // namespace

TkvMessageLogViewer::TkvMessageLogViewer(TForm* aOwner) : THtmlPanel(aOwner) {
  SetName(IniName);
  SetParent(aOwner);
  SetAlign(alRight);
  Splitter = new TSplitter(aOwner);
  Splitter->SetParent(aOwner);
  Splitter->SetAlign(alRight);
  Splitter->SetVisible(false);
  // Without tracking, Qt sends mouse moves only while a button is held, and merely pointing at the
  // log would not restart the countdown. The viewport needs it too, as it is the widget under the
  // pointer.
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  SetVisible(false);
  SetWidth(400);
  // 410 is the panel's 400 plus 10 for the splitter: on a main form 1200 wide it starts at 790,
  // the same place ShowViewer computes later.
  Splitter->SetLeft(aOwner->Width() - 410);
  // This replaces the text of the process's log rather than adding to it, so entries stored before
  // the viewer is made do not survive it when connected.
  if (DBConnected) LoadMessageLog();
  AutoCloseMessLogTimer = new TTimer(this);
  AutoCloseMessLogTimer->SetInterval(60000);
  AutoCloseMessLogTimer->SetEnabled(false);
  AutoCloseMessLogTimer->OnTimer = [this](TObject* Sender) { CloseViewer(Sender); };
  SetStyleSheet(kMessageLogStyleSheet);
  OnLinkClick = [this](TObject*, const std::u16string& Href) { URLClick(Href); };
  PopupMenu = new TkvPopupMenu(this);
  PopupMenu->AddItem(u"List users connected to the DB now ... ",
                     [this](TObject* Sender) { ListConnectedUsersClick(Sender); }, u"", 1, true);
  PopupMenu->AddItem(u"Pop Out", [this](TObject* Sender) { PopOutLogClick(Sender); }, u"", 128, true);
  PopupMenu->AddItem(u"Clear messages", [this](TObject* Sender) { ClearMessagesClick(Sender); }, u"", 32, true);
  PopupMenu->AddItem(u"Close message log", [this](TObject* Sender) { CloseViewer(Sender); }, u"", 148, true);
}

TkvMessageLogViewer::~TkvMessageLogViewer() {
  // Whoever deletes the viewer, GetMessageLogViewer and MessageLogViewerIfMade must not hand out
  // the dead pointer afterwards.
  if (gViewer == this) gViewer = nullptr;
  // Out of the holder before it goes, so the holder never frees the viewer.
  if (MessageLogPopOutForm && MessageLogPopOutForm->Control() == this) {
    MessageLogPopOutForm->SetControl(nullptr);
    SetParent(nullptr);
  }
  MessageLogPopOutForm.reset();
}

void TkvMessageLogViewer::PopOutLogClick(TObject* /*Sender*/) {
  if (!MessageLogPopOutForm) {
    MessageLogPopOutForm = std::make_unique<TkvHolderForm>(nullptr, u"MessageLogPopOutForm");
    MessageLogPopOutForm->SetCaption(u"Message Log Viewer");
    MessageLogPopOutForm->Position = poScreenCenter;
    const TMonitor first = Screen()->Monitors(0);
    // A single 1920 x 1080 monitor gives a window 1280 x 720 at left 320, top 180; with a second
    // monitor the width is 960 and the left 480.
    const int32_t width = Screen()->MonitorCount() > 1 ? first.Width / 2 : first.Width * 2 / 3;
    MessageLogPopOutForm->SetBounds((first.Width - width) / 2, first.Height / 6, width, first.Height * 2 / 3);
  }
  SetVisible(true);
  Splitter->SetVisible(false);
  MessageLogPopOutForm->PopOut(this);
}

void TkvMessageLogViewer::ShowLog() {
  SetHTML(MessageLogPage(StyleSheet(), MessageLogDisplayText(MessageLog()->LogText())));
  ShowViewer(this);
}

void TkvMessageLogViewer::ShowViewer(TObject* /*Sender*/) {
  SetVisible(true);
  if (TControl* p = Parent()) Splitter->SetLeft(p->Width() - Width() - 10);
  Splitter->SetVisible(true);
}

void TkvMessageLogViewer::CloseViewer(TObject* Sender) {
  const bool byTimer = Sender == AutoCloseMessLogTimer;
  SetVisible(false);
  if (!(byTimer && AutoClose)) Splitter->SetVisible(false);
  AutoCloseMessLogTimer->SetEnabled(false);
}

void TkvMessageLogViewer::ClearMessagesClick(TObject* /*Sender*/) {
  MessageLog()->Clear();
  SetVisible(true);
  SetHTML(u"");
  update();
}

void TkvMessageLogViewer::ListConnectedUsersClick(TObject* /*Sender*/) { ListConnectedUsers(); }

void TkvMessageLogViewer::URLClick(const std::u16string& aTarget) {
  ViewerMouseMove();
  if (gLinkHandler) gLinkHandler(aTarget);
}

void TkvMessageLogViewer::ViewerMouseMove() {
  if (!AutoCloseMessLogTimer->Enabled()) return;
  // Off and on again, because setting Enabled on a running timer would not start the minute
  // afresh.
  AutoCloseMessLogTimer->SetEnabled(false);
  AutoCloseMessLogTimer->SetEnabled(true);
}

void TkvMessageLogViewer::EntryAdded(bool aAutoClose) {
  // An entry with aAutoClose False stops a countdown begun by an earlier one, so the log stays
  // open. Two auto-closing entries at 0 and 40 seconds still close it at 60 if the pointer stays
  // away.
  const bool on = aAutoClose && AutoClose;
  // Enabling a running timer keeps its countdown.
  if (on != AutoCloseMessLogTimer->Enabled()) AutoCloseMessLogTimer->SetEnabled(on);
}

void TkvMessageLogViewer::contextMenuEvent(QContextMenuEvent* E) {
  PopupMenu->Popup(E->globalPos().x(), E->globalPos().y());
}

void TkvMessageLogViewer::mouseMoveEvent(QMouseEvent* E) {
  ViewerMouseMove();
  THtmlPanel::mouseMoveEvent(E);
}

TkvMessageLogViewer* GetMessageLogViewer() {
  if (gViewer == nullptr) {
    TForm* main = MainForm();
    if (main == nullptr)
      throw Exception(
          u"Attempt to create MessageLogViewer before \"Main Application Window\" created, error [ERR: 831]");
    // gViewer is still null while the constructor runs, so nothing called from there may add a log
    // entry: it would come back here and make a second viewer.
    gViewer = new TkvMessageLogViewer(main);
  }
  return gViewer;
}

TkvMessageLogViewer* MessageLogViewerIfMade() { return gViewer; }

void FreeMessageLogViewer() {
  if (gViewer == nullptr) return;
  TkvMessageLogViewer* v = gViewer;
  gViewer = nullptr;
  // The viewer's destructor does not free the splitter, so it goes here, while the viewer that
  // holds its pointer still exists.
  delete v->Splitter;
  delete v;
}

void TkvMessageLogWindow::AddToMessageLog(const std::u16string& Class, const std::u16string& Text,
                                          const std::u16string& Href, const std::u16string& HiddenText,
                                          bool Prepend, bool AutoClose) {
  if (MainForm() == nullptr || ApplicationExiting) return;
  // The viewer must come before the entry is stored: its constructor may load the saved log over
  // the current text, which would wipe out an entry added first.
  TkvMessageLogViewer* viewer = GetMessageLogViewer();
  TkvMessageLog::AddToMessageLog(Class, Text, Href, HiddenText, Prepend, AutoClose);
  viewer->ShowLog();
  viewer->EntryAdded(AutoClose);
}

void InstallMessageLogWindow() {
  static TkvMessageLogWindow window;
  if (MessageLog() != &window) {
    // The text is copied before the switch, so entries logged so far stay. A repeated call finds
    // the window already installed and changes nothing.
    window.SetLogText(MessageLog()->LogText());
    SetMessageLog(&window);
  }
}

void SetMessageLogLinkHandler(TkvMessageLogLinkHandler aHandler) { gLinkHandler = std::move(aHandler); }
