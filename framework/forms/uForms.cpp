// The dialog base and the self-closing notice (see uForms.h).
#include "framework/forms/uForms.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "framework/forms/uTextLists.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/forms/uInputForms.h"
#include "framework/forms/uListForms.h"
#include "framework/forms/uSQLPromptMacros.h"
#include "framework/forms/uSmallForms.h"
#include "framework/controls/uFrameworkCombos.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbquerybuilderdlg.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// Borrowed pointer: the window belongs to Application(), and NoticeWatch() resets this when the
// owner frees it. ShowNotice creates the window when this is null and compares against it again
// after pumping messages.
TkvTimedMessage* gNotice = nullptr;

// Forgets the notice when its owner frees it.
class TNoticeWatch : public TComponent {
 public:
  TNoticeWatch() : TComponent(nullptr) {}
  void Notification(TComponent* AComponent, TOperation Operation) override {
    // Only the removal of the notice itself counts. Clearing the pointer here lets ShowNotice
    // detect that the window was freed while messages were being processed.
    if (Operation == opRemove && AComponent == gNotice) gNotice = nullptr;
  }
};

TNoticeWatch* NoticeWatch() {
  static TNoticeWatch* watch = new TNoticeWatch;  // lives to the end of the process
  return watch;
}

}  // namespace

// ---- The base window ---------------------------------------------------------------------------

void PlaceOnScreen(int32_t& aTop, int32_t& aLeft, int32_t aScreenWidth, int32_t aScreenHeight) {
  // The comparisons are strict. On a 1920 x 1080 screen, Top 1081 becomes 100 while Top 1080
  // stays. A negative Top becomes 100, but a negative Left becomes 0. A window left at the very
  // edge this way is pulled in by KeepInScreenArea, which DoShow calls next.
  if (aTop > aScreenHeight) aTop = 100;
  if (aTop < 0) aTop = 100;
  if (aLeft > aScreenWidth) aLeft = 100;
  if (aLeft < 0) aLeft = 0;
}

void KeepInScreenArea(TForm& aForm) {
  // Size and position of a maximized, full-screen or minimized window are not its normal ones, and
  // a docked form is placed by its parent, so none of them is moved.
  if (!aForm.isWindow() || (aForm.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
    return;
  QScreen* screen = aForm.screen() != nullptr ? aForm.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // The frame rectangle includes the title bar and borders, the client rectangle does not. The fit
  // is computed on the frame so that the title bar also stays reachable.
  const QRect area = screen->availableGeometry(), frame = aForm.frameGeometry(), client = aForm.geometry();
  const TkvWindowPlace was{frame.x(), frame.y(), frame.width(), frame.height()};
  const TkvWindowPlace fit = FitInArea(was, {area.x(), area.y(), area.width(), area.height()});
  if (fit == was) return;
  // resize() takes the client size, so the client loses exactly what the frame had to lose. For a
  // frame of 820 x 640 around a client of 800 x 600, a fit of 820 x 600 resizes the client to 800
  // x 560.
  if (fit.Width != was.Width || fit.Height != was.Height)
    aForm.resize(client.width() - (was.Width - fit.Width), client.height() - (was.Height - fit.Height));
  aForm.move(fit.Left, fit.Top);  // a top-level window's move places its frame
}

namespace {

std::u16string CleanName(const std::u16string& aInputString) {
  // A window can be built while there is no shared functions object. A temporary one without an
  // owner then does the same cleaning, so the settings name comes out the same either way.
  if (TkvFrameworkFunctions* f = FrameworkFunctions()) return f->RemoveSpacesCommasStops(aInputString);
  TkvFrameworkFunctions local(nullptr);
  return local.RemoveSpacesCommasStops(aInputString);
}

// The order matters: the flag is tested first, then the object's existence, and only then is the
// object asked for its own state.
bool DatabaseConnected() { return DBConnected && DBObject() != nullptr && DBObject()->Connected(); }

// The design defaults of a framework window.
constexpr int32_t kFormLeft = 629, kFormTop = 101, kFormClientWidth = 400, kFormClientHeight = 451;
constexpr TColor kFormColor = 0x00C0FAF1;

}  // namespace

// The INI text must be loaded before the reads. Each position or size key that is missing falls
// back to the window's present value, so a window without stored settings keeps its place and
// size. A missing colour falls back to the list-forms colour, or to the window's own colour while
// there are no system settings.
void LoadWindowSettings(TForm& aForm, TkvMemIni& aIni, const std::u16string& aIniName) {
  aIni.LoadFromConfigSettings(aIniName, u"FormSettings", false);
  const TColor fallback = SystemSettings() != nullptr ? SystemSettings()->ListFormsColor : aForm.Color();
  aForm.SetColor(TColor(aIni.ReadInteger(aIniName, u"Color", int32_t(fallback))));
  aForm.SetTop(aIni.ReadInteger(aIniName, u"Top", aForm.Top()));
  aForm.SetLeft(aIni.ReadInteger(aIniName, u"Left", aForm.Left()));
  aForm.SetHeight(aIni.ReadInteger(aIniName, u"Height", aForm.Height()));
  aForm.SetWidth(aIni.ReadInteger(aIniName, u"Width", aForm.Width()));
}

// Writes the same keys that LoadWindowSettings reads; a key added to one belongs in the other.
// Values go into the INI object already held, and Save() then stores the whole text.
void StoreWindowSettings(TForm& aForm, TkvMemIni& aIni, const std::u16string& aIniName) {
  aIni.WriteInteger(aIniName, u"Color", int32_t(aForm.Color()));
  aIni.WriteInteger(aIniName, u"Top", aForm.Top());
  aIni.WriteInteger(aIniName, u"Left", aForm.Left());
  aIni.WriteInteger(aIniName, u"Height", aForm.Height());
  aIni.WriteInteger(aIniName, u"Width", aForm.Width());
  aIni.Save();
}

TkvNamedForm::TkvNamedForm(TComponent* AOwner, const std::u16string& aInputString)
    : TForm(AOwner), IniName(CleanName(aInputString)) {
  SetName(IniName);
}

TkvNamedForm::~TkvNamedForm() { FrameworkTrace(ClassName() + u" destructor" + IniName); }

// Spontaneous show events come from the window system, for example when a minimized window is
// restored. They go to the base class alone, so DoShow and OnJustBeforeShow answer only shows made
// by the program.
void TkvNamedForm::showEvent(QShowEvent* E) {
  if (E->spontaneous()) {
    TForm::showEvent(E);
    return;
  }
  // The call is posted, not made, so WMJustBeforeShow runs from the event queue after OnShow and
  // DoShow below have finished, despite its name.
  DispatchEvent(this, [this] { PostToSelf([this] { WMJustBeforeShow(); }); });
  TForm::showEvent(E);  // OnShow
  // DoShow is virtual and runs after the OnShow handler, so a derived window's DoShow sees
  // whatever that handler changed.
  DispatchEvent(this, [this] { DoShow(); });
}

void TkvNamedForm::DoShow() {}

void TkvNamedForm::WMJustBeforeShow() {
  if (OnJustBeforeShow) OnJustBeforeShow(this);
}

TkvForm::TkvForm(TComponent* AOwner, const std::u16string& aInputString)
    : TkvNamedForm(AOwner, aInputString), FIni(new TkvMemIni) {
  SetBounds(kFormLeft, kFormTop, kFormClientWidth, kFormClientHeight);
  SetColor(kFormColor);
  SetBorderIcons(false);
  TFont font = Font();
  font.Name = u"Tahoma";
  font.Size = 9;
  font.Color = clWindowText;
  SetFont(font);
  SetHint(u" ");
  SetShowHint(true);
  // The toolbar is made here and not in CreateGUI, so it exists before the first show. The other
  // controls wait for DoShow, because a virtual call from a constructor would not reach a derived
  // class's CreateGUI.
  MainToolbar = new TkvToolbar(this);
  MainToolbar->AddClose([this](TObject* Sender) { tbCloseClick(Sender); }, 0, u"&Close");
  // The handler goes through the virtual DoCloseQuery, so a derived window can override it to
  // refuse the close. An override that skips the base version also skips the saving of the
  // settings.
  OnCloseQuery = [this](TObject* Sender, bool& CanClose) { DoCloseQuery(Sender, CanClose); };
  SetConstraints({50, 50, 0, 0});
  SetBorderWidth(0);
  TraceMessageFmt(u"\"%s\" %s: Out of TkvForm Create", {ClassName(), aInputString});
}

TkvForm::~TkvForm() {
  FrameworkTrace(u"Into TkvForm destructor, \"" + ClassName() + u"\" destroy");
  delete FIni;
  FIni = nullptr;
  FrameworkTrace(u"Through TkvForm destructor, \"" + ClassName() + u"\" destroy");
}

void TkvForm::SetIni(TkvMemIni* Value) {
  // Setting the object already held must do nothing, since the delete below would free the very
  // object being passed in. Ownership moves to the window, so the caller must not free Value
  // afterwards. LoadSettings and SaveSettings dereference FIni, so it has to be non-null by the
  // time they run.
  if (Value == FIni) return;
  delete FIni;
  FIni = Value;
}

std::u16string TkvForm::Traced(const std::u16string& aStep) const {
  return u"\"" + ClassName() + u"\" " + IniName + u": " + aStep;
}

void TkvForm::DoShow() {
  TkvNamedForm::DoShow();
  FrameworkTrace(Traced(u"Start of TkvForm DoShow"));
  if (!SettingsLoaded) {
    // Set before the work starts, so a show triggered from inside CreateGUI or LoadSettings does
    // not build the controls a second time. It also stays set when the database is disconnected,
    // so loading is not tried again at a later show.
    SettingsLoaded = true;
    CreateGUI();
    if (DatabaseConnected()) LoadSettings();
  }
  int32_t top = Top(), left = Left();
  // Runs after the settings were applied, because a stored position may come from a larger or
  // since removed screen. PlaceOnScreen corrects positions that are far off, then KeepInScreenArea
  // fits the whole frame into the available area.
  PlaceOnScreen(top, left, Screen()->Width(), Screen()->Height());
  if (top != Top() || left != Left()) SetBounds(left, top, Width(), Height());
  KeepInScreenArea(*this);
  if (MainToolbar != nullptr) {
    // Lays the buttons out again for the window's final size.
    const TToolbarTextOptions kept = MainToolbar->TextOptions();
    MainToolbar->SetTextOptions(ttoNoTextLabels);
    MainToolbar->SetTextOptions(kept);
  }
  FrameworkTrace(Traced(u"End of TkvForm DoShow"));
}

void TkvForm::CreateGUI() {
  FrameworkTrace(Traced(u"Start of TkvForm CreateGUI, first virtual call."));
  // A derived CreateGUI that does not call this one leaves PopupMenu null, and contextMenuEvent
  // then falls back to the inherited handling.
  PopupMenu = new TkvPopupMenu(this);
}

void TkvForm::LoadSettings() {
  FrameworkTrace(Traced(u"Start of TkvForm LoadSettings."));
  if (!DatabaseConnected()) {
    FrameworkTrace(u"System attempted to load settings for TkvForm, database not connected. uForms line 656.");
    return;
  }
  // A window created with an empty settings name uses its component name, if it has been given one
  // since. With both empty nothing is loaded, and SaveSettings returns early as well.
  if (IniName.empty()) IniName = Name();
  if (!IniName.empty()) LoadWindowSettings(*this, *FIni, IniName);
  // The toolbar follows the window's colour, which the load may just have changed.
  if (MainToolbar != nullptr) MainToolbar->SetColor(Color());
  // Set here too, so that SaveSettings works after a direct call. DoShow reads the same flag to
  // decide whether to call CreateGUI, so a direct call belongs after the first show.
  SettingsLoaded = true;
}

void TkvForm::SaveSettings() {
  // SettingsLoaded keeps a window that was never shown from overwriting the stored values with its
  // design defaults. The flag says that the first show has happened, not that stored values were
  // found.
  if (!DatabaseConnected() || !SettingsLoaded || IniName.empty()) return;
  StoreWindowSettings(*this, *FIni, IniName);
}

void TkvForm::DoCloseQuery(TObject*, bool&) {
  // CanClose is left as the caller set it, so saving has no say in whether the window closes.
  if (!DatabaseConnected()) return;
  try {
    SaveSettings();
  } catch (...) {
    // The window closes all the same.
  }
}

void TkvForm::tbCloseClick(TObject*) { Close(); }

void TkvForm::MainToolBarClick(TObject*) { Beep(); }

void TkvForm::AddDeActivation() { FCloseOnDeactivate = true; }

// The order here is top, left, height, width, whereas SetBounds takes left, top, width, height.
void TkvForm::SetPosition(int32_t ATop, int32_t ALeft, int32_t AHeight, int32_t AWidth) {
  SetTop(ATop);
  SetLeft(ALeft);
  SetHeight(AHeight);
  SetWidth(AWidth);
}

bool TkvForm::event(QEvent* E) {
  // Closing a window deactivates it as well; the visibility test keeps that from leading to a
  // second Close. A dialog opened from this window also deactivates it and so closes it. The event
  // still goes on to the base class.
  if (E->type() == QEvent::WindowDeactivate && FCloseOnDeactivate && isVisible())
    DispatchEvent(this, [this] { Close(); });
  return TkvNamedForm::event(E);
}

void TkvForm::contextMenuEvent(QContextMenuEvent* E) {
  if (PopupMenu == nullptr) {
    TkvNamedForm::contextMenuEvent(E);
    return;
  }
  // Accepting the event stops Qt from offering it to the parent widget, which could open a second
  // menu.
  E->accept();
  PopupMenu->Popup(E->globalPos().x(), E->globalPos().y());
}

// ---- The dialog base and the notice -------------------------------------------------------------

TkvNoticeSettings& NoticeSettings() {
  static TkvNoticeSettings* settings = new TkvNoticeSettings;  // lives to the end of the process
  return *settings;
}

TkvDialogForm::TkvDialogForm(TComponent* aOwner, const char16_t* aClassName)
    : TForm(aOwner), FTraceName(aClassName) {
  TFont font = Font();
  // The configured size counts only together with a configured font name. With a name but a size
  // of 0 or less, the new name is used at the form's existing size.
  if (SystemSettings() != nullptr && !SystemSettings()->GUIFontName.empty()) {
    font.Name = SystemSettings()->GUIFontName;
    if (SystemSettings()->GUIFontSize > 0) font.Size = SystemSettings()->GUIFontSize;
  }
  SetFont(font);
  PopupParent = MainForm();
  SetConstraints({kDialogMinSize, kDialogMinSize, 0, 0});
  SetBorderIcons(false);
  SetBorderStyle(bsDialog);
  SetCaption(u"");
  Position = poMainFormCenter;
  SetColor(kDialogFormColor);
  SetBorderWidth(kDialogBorderWidth);
  // Left and Top are passed back unchanged, since the actual position comes from poMainFormCenter.
  SetBounds(Left(), Top(), kDialogClientWidth, kDialogClientHeight);
  FrameworkTrace(FTraceName + u" constructor");
}

TkvDialogForm::~TkvDialogForm() { FrameworkTrace(FTraceName + u" Destructor"); }

void TkvDialogForm::showEvent(QShowEvent* E) {
  // Kept above the window the user works in (a record window, say): kept
  // above the main window alone, the window manager would raise the main
  // window with it, over the window that asked. A modal keeps the window it
  // was opened over.
  QWidget* over = DialogParent();
  // The dialog parent may be a control inside a window; only its top-level window can serve as a
  // transient parent.
  if (over != nullptr) over = over->window();
  // A parent that is missing, hidden or the dialog itself cannot carry it, so PopupParent steps
  // in, and the main window if that is null too.
  if (over == nullptr || over == this || !over->isVisible()) over = PopupParent != nullptr ? PopupParent : MainForm();
  // True for a modal dialog whose native window already has a transient parent; that link must not
  // be replaced.
  const bool placed = Modal() && windowHandle() != nullptr && windowHandle()->transientParent() != nullptr;
  // Both sides need a native window handle, and a window must not become its own parent. This
  // happens before the base handler, while the show is still in progress, so that the window
  // manager knows the relation when the window appears.
  if (!placed && isWindow() && windowHandle() != nullptr && over != nullptr && over != this && over->isVisible() &&
      over->windowHandle() != nullptr)
    windowHandle()->setTransientParent(over->windowHandle());
  TForm::showEvent(E);
}

TkvTimedMessage::TkvTimedMessage(TComponent* aOwner) : TkvDialogForm(aOwner, u"TkvTimedMessage") {
  OnClick = [this](TObject* Sender) { MessageClick(Sender); };
  SetBorderStyle(bsNone);
  MessageMemo = new TMemo(this);
  MessageMemo->SetAlign(alClient);
  MessageMemo->SetParent(this);
  MessageMemo->SetAlignment(taCenter);
  MessageMemo->setFrameStyle(QFrame::Panel | QFrame::Raised);  // the tiled bevel
  MessageMemo->SetReadOnly(true);
  MessageMemo->OnClick = [this](TObject* Sender) { MessageClick(Sender); };
  MessageMemo->SetShowHint(true);
  MessageMemo->SetHint(kNoticeHint);
  BottomPanel = new TPanel(this);
  BottomPanel->SetHeight(kNoticeBottomHeight);
  BottomPanel->SetAlign(alBottom);
  BottomPanel->SetParent(this);
  BottomPanel->SetBevelOuter(TPanel::bvNone);
  BottomPanel->SetCaption(kNoticeHint);
  HistoryList = std::make_unique<TkvHistoryList>(40);
  OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) { FormKeyDown(Sender, Key, Shift); };
  // Both controls must exist by now, since the call sets their fonts and colours. It also has to
  // precede the measuring below, because it gives the hint line the size 8 that is measured.
  SetSemiTransparent(true);
  // Wide enough for the hint line in the held notice's bold.
  QFont bold = BottomPanel->font();
  bold.setBold(true);
  SetWidth(NoticeWidth(Width(), QFontMetrics(bold).horizontalAdvance(ToQString(kNoticeHint)), BorderWidth()));
  OnCloseQuery = [this](TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };
  // Lets the window itself take the keyboard focus, so that key presses arrive at FormKeyDown.
  setFocusPolicy(Qt::StrongFocus);
}

// Switches between the passing look (translucent, grey) and the held look (opaque, bold, black).
// It changes appearance only; whether the notice closes by itself is decided by
// CloseAfterInterval.
void TkvTimedMessage::SetSemiTransparent(bool Value) {
  FSemiTransparent = Value;
  TFont memoFont = MessageMemo->Font();
  TFont panelFont = BottomPanel->Font();
  if (Value) {
    SetAlphaBlend(true);
    SetAlphaBlendValue(kNoticePassingAlpha);
    MessageMemo->SetColor(kNoticePassingColor);
    // A disabled widget takes no keyboard focus, so keys go to the window and not into the memo.
    MessageMemo->SetEnabled(false);
    memoFont.Size = 12;
    memoFont.Style = 0;
    memoFont.Color = kNoticeGrey;
    BottomPanel->SetColor(Color());
    panelFont.Size = 8;
    panelFont.Color = kNoticeGrey;
    panelFont.Style = 0;
  } else {
    SetAlphaBlend(false);
    SetAlphaBlendValue(255);
    MessageMemo->SetColor(kNoticeHeldColor);
    // Only style and colour change for the held look. The sizes 12 and 8 remain from the other
    // branch, which the constructor has already run once.
    memoFont.Style = fsBold;
    memoFont.Color = clBlack;
    panelFont.Color = clBlack;
    panelFont.Style = fsBold;
  }
  MessageMemo->SetFont(memoFont);
  BottomPanel->SetFont(panelFont);
}

void TkvTimedMessage::CloseClick(TObject*) {
  SetSemiTransparent(true);
  Close();
}

void TkvTimedMessage::MessageClick(TObject*) {
  // CloseAfterInterval doubles as the held state: true while the notice passes, false while it is
  // held. The first click turns true into false and reopens the notice modally. The next click
  // turns false into true and closes it, which ends the ShowModal of the first click.
  const bool wasClosing = CloseAfterInterval;
  CloseAfterInterval = !CloseAfterInterval;
  if (!wasClosing) {
    Close();
    return;
  }
  // Held: shown again, opaque and modal, until released.
  Close();
  SetSemiTransparent(false);
  ShowModal();
}

void TkvTimedMessage::FormKeyDown(TObject* Sender, uint16_t& Key, TShiftState) {
  switch (Key) {
    // Modifier keys alone do nothing, so that starting a key combination neither holds nor
    // releases the notice.
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL: return;
    case VK_RETURN:
    // Enter and Esc close without touching CloseAfterInterval. After a held notice it can thus
    // stay false, which is why ShowNotice sets it to true for each notice.
    case VK_ESCAPE: CloseClick(Sender); return;
    default: MessageClick(Sender); return;
  }
}

void TkvTimedMessage::FormCloseQuery(TObject*, bool& CanClose) {
  // Every route through the close query ends in the passing look, so the reused window starts its
  // next notice translucent.
  SetSemiTransparent(true);
  CanClose = true;
}

TkvTimedMessage* TkvTimedMessage::Instance() { return gNotice; }

void TkvTimedMessage::ShowNotice(const std::u16string& aText, int32_t aDuration) {
  if (aText.empty()) return;
  // Once the application is exiting, no window is created or shown any more; the text goes to the
  // trace instead.
  if (ApplicationExiting) {
    TraceMessage(u"*** \"" + aText + u"\" ShowTimedMessage called after AppExiting");
    return;
  }
  // One window serves all notices. It is created at the first one, and again if its owner has
  // freed it since; the free notification is what resets gNotice in that case.
  if (gNotice == nullptr) {
    gNotice = new TkvTimedMessage(Application());
    NoticeWatch()->FreeNotification(gNotice);
  }
  // Kept for the comparison at the end: processing messages may free or replace the window behind
  // gNotice.
  TkvTimedMessage* notice = gNotice;
  FrameworkTrace(aText);
  const TkvNoticeSize size = NoticeSize(aText.size(), aDuration);
  notice->HistoryList->AddToHistory(aText);
  notice->SetHeight(size.Height);
  Application()->SetHint(aText);
  notice->CloseAfterInterval = true;
  notice->TForm::Show();
  notice->MessageMemo->Clear();
  // The empty first line sets the text off from the top edge.
  notice->MessageMemo->AddLine(u"");
  notice->MessageMemo->AddLine(aText);
  // Records the wait that was asked for, even when WaitLimit shortens the real one.
  NoticeSettings().Shown.push_back({aText, size.Height, size.Wait});
  // Lets the notice paint before the wait starts. A click handled here may enter the modal loop of
  // MessageClick, and this call then returns only after the notice is released.
  Application()->ProcessMessages();
  const int32_t limit = NoticeSettings().WaitLimit;
  // A limit of 0 or more caps the wait: with a limit of 1000 and a wait of 2500 it sleeps 1000,
  // with a limit of 0 it sleeps 0. A negative limit leaves the 2500 as it is.
  WaitClock()->Sleep(limit >= 0 ? std::min(limit, size.Wait) : size.Wait);
  Application()->ProcessMessages();
  // The pointer comparison comes first, because a freed notice must not be dereferenced. The other
  // two tests skip a notice that is being held or that the user has already closed.
  if (gNotice == notice && notice->CloseAfterInterval && notice->isVisible()) notice->Close();
}

void ShowTimedMessageFmt(const std::u16string& aFormat, std::initializer_list<Variant> aArgs) {
  ShowTimedMessage(Format(aFormat, aArgs), 0);
}

void TkvFormsDialogService::ShowTimedMessage(const std::u16string& Text, int32_t Duration) {
  TkvTimedMessage::ShowNotice(Text, Duration);
}

void TkvFormsDialogService::ShowMessage(const std::u16string& Text) { MessageDlg(Text, mtInformation, mbOK); }

bool TkvFormsDialogService::SimpleCheck(const std::u16string& Text, bool NoFirst) {
  // Any answer other than Yes returns false. NoFirst changes only the last argument of the dialog,
  // not the meaning of the result.
  return MessageDlg(Text, mtConfirmation, mbYes | mbNo, NoFirst ? mrNo : mrYes) == mrYes;
}

bool TkvFormsDialogService::InputQuery(const std::u16string& Caption, const std::u16string& Prompt,
                                       std::u16string& Value) {
  // The leading :: selects the free function. Without it the name would resolve to this method,
  // which would call itself without end.
  return ::InputQuery(Caption, Prompt, Value);
}

int32_t TkvFormsDialogService::SelectItemFromList(const std::vector<std::u16string>&, int32_t DefaultItem,
                                                  const std::u16string&) {
  return DefaultItem;
}

TkvLogOnResult TkvFormsDialogService::ShowLogOnForm() { return ShowDBLogOnForm(); }

void TkvFormsDialogService::ShowDatabasePicker(TkvDatabasePick& Pick) { ShowDBSettingsForm(Pick); }

std::u16string TkvFormsDialogService::ExpandWhereMacros(const std::u16string& SQL, std::vector<std::u16string>& Names,
                                                        std::vector<std::u16string>& Values) {
  TkvWHERESQLParsingForm* form = TkvWHERESQLParsingForm::Global();
  std::u16string result;
  try {
    result = form->Execute(SQL, u"");
  } catch (const Exception& e) {
    // A stored text whose prompts cannot be built: said, and not run.
    MessageDlg(e.Message(), mtError, mbOK);
    // Names and Values are not cleared on this path and keep what the caller had in them, so a
    // caller has to look at the empty result first.
    return u"";
  }
  Names.clear();
  Values.clear();
  // The form is shared between calls, so its latest parameters are copied out for the caller.
  // Names and values are kept in their order on the form.
  for (int32_t i = 0; i < form->LatestParamsNames.Count(); ++i) Names.push_back(form->LatestParamsNames.Get(i));
  for (int32_t i = 0; i < form->LatestParamsValues.Count(); ++i) Values.push_back(form->LatestParamsValues.Get(i));
  return result;
}

TkvProcedureParamsWindow& ProcedureParamsWindow() {
  // Starts out empty and is returned by reference, so the layouts install their window by
  // assigning to it.
  static TkvProcedureParamsWindow window;
  return window;
}

bool TkvFormsDialogService::ShowProcedureParams(TZQBStoredProc* Proc, const std::u16string& Title,
                                                const std::u16string& Message) {
  // Calling an empty std::function throws, so it is tested first; without an installed window the
  // answer is false.
  return ProcedureParamsWindow() && ProcedureParamsWindow()(Proc, Title, Message);
}

void TkvFormsDialogService::ShowSQLWindow(const std::u16string& Text) {
  // Owned by the main window (without one there is nothing to show it on).
  if (MainForm() == nullptr) return;
  auto* window = new TkvSyntaxMemoForm(MainForm(), stSQL);
  window->SyntaxMemo->SetText(Text);
  window->Show();
}

void TkvFormsDialogService::ShowException(const std::u16string& Message) { MessageDlg(Message, mtError, mbOK); }

bool TkvFormsDialogService::ShowBusObjExportOptions(TkvBusObjExportOptions& Options) {
  return ShowBusObjExportForm(Options);
}

namespace {

// The visual query builder behind the database object's GetSQLScript: the
// platform's dialog over the engine adapter the caller made. Table names
// are written as the engine lists them, so a schema inside the SQL is not
// offered.
class TkvFormsQueryBuilderService : public TkvQueryBuilderService {
 public:
  bool Execute(TQueryBuilderEngine* Engine, bool, std::u16string& SQL) override {
    // A null engine answers false and leaves SQL as it was.
    return Engine != nullptr && TQueryBuilderDialog::Execute(Engine, SQL);
  }
};

}  // namespace

void InstallFormsServices() {
  // A function static is initialised once, so a repeated call installs the same object again and
  // creates no second one.
  static TkvFormsDialogService* service = new TkvFormsDialogService;  // lives to the end of the process
  SetDialogService(service);
  static TkvFormsQueryBuilderService* builder = new TkvFormsQueryBuilderService;  // lives to the end
  SetQueryBuilderService(builder);
  // Font metrics need a running Qt GUI application, so the measurer must not be called before that
  // exists. Only name, size and bold enter the measurement.
  SetTextMeasurer([](const std::u16string& Text, const TkvTextFont& Font) {
    QFont f(ToQString(Font.Name), Font.Size);
    f.setBold(Font.Bold);
    return int32_t(QFontMetrics(f).horizontalAdvance(ToQString(Text)));
  });
  SetSaveFileAsker([](const std::u16string& DefaultExt, const std::u16string& Filter, std::u16string& FileName) {
    return SaveFileDialog(u"Save", Filter, DefaultExt, FileName);
  });
  SetExplainOnceWait([](int32_t Ms) { WaitClock()->Sleep(Ms); });
  InstallTestSelectionWindow();
  // The distinct combo picks its value in the searchable check-list window.
  SetValuePicker([](TComponent*, const std::u16string& aIniName, const std::u16string& aCommaText,
                    const std::u16string& aCaption) {
    // A local without an owner: it is destroyed on return and nothing else may free it. The
    // selection is therefore read before the lambda ends.
    TkvSearchableCheckListForm form(nullptr, aIniName);
    form.SetCommaText(aCommaText);
    form.SetCaption(aCaption);
    form.ShowModal();
    return form.SelectedItems();
  });
}

// ---- hint manager and file catcher ----

TkvHintManager::TkvHintManager(TComponent* aOwner, TControl* aHintTargetControl, const std::u16string& aGeneralHint)
    : TComponent(aOwner), GeneralHint(aGeneralHint) {
  SetHintTargetControl(aHintTargetControl);
  // These two settings apply to the whole application, not only to the linked controls. The hint
  // handler itself is installed later, by SetActive(true).
  Application()->ShowHint = true;
  Application()->HintPause = 50;
}

TkvHintManager::~TkvHintManager() {
  // The installed handler captures this object, so leaving it in place would have the application
  // call into freed memory at the next hint.
  if (FKept) Application()->OnShowHint = DummyShowHint;
}

void TkvHintManager::SetHintTargetControl(TControl* Value) {
  FHintTargetControl = Value;
  // With automatic sizing off and word wrap on, a label keeps its given size and breaks long hints
  // inside it. Other controls, and null, are accepted as they are.
  if (auto* label = dynamic_cast<TLabel*>(Value)) {
    label->SetAutoSize(false);
    label->SetWordWrap(true);
  }
}

void TkvHintManager::SetActive(bool Value) {
  if (Value) {
    // The previous handler is saved only on the change from inactive to active. A second
    // SetActive(true) would otherwise save this object's own handler, and deactivating would then
    // put that one back.
    if (!FActive) {
      DummyShowHint = Application()->OnShowHint;
      // A separate flag is needed because the previous handler may itself be empty, so
      // DummyShowHint cannot tell whether something was saved.
      FKept = true;
    }
    Application()->OnShowHint = [this](std::u16string& HintStr, bool& CanShow, THintInfo& HintInfo) {
      DoShowHint(HintStr, CanShow, HintInfo);
    };
  } else if (FKept) {
    // Puts back whatever was installed at activation. When several managers are active, they must
    // be deactivated in reverse order, or an older handler replaces a newer one.
    Application()->OnShowHint = DummyShowHint;
    DummyShowHint = nullptr;
    FKept = false;
  }
  FActive = Value;
}

void TkvHintManager::AddHintLink(TControl* aControl, const std::u16string& aHint) {
  if (aControl == nullptr) return;
  aControl->SetShowHint(true);
  // An empty text keeps the hint the control already has and only switches its display on.
  if (!aHint.empty()) aControl->SetHint(aHint);
}

void TkvHintManager::AddHintLink(std::initializer_list<TControl*> aControls, const std::u16string& aHint) {
  for (TControl* c : aControls) AddHintLink(c, aHint);
}

void TkvHintManager::DoShowHint(std::u16string& HintStr, bool&, THintInfo& HintInfo) {
  // While the manager is active the previous handler is not called, so without a target the hint
  // passes through unchanged.
  if (FHintTargetControl == nullptr) return;
  HintInfo.HintMaxWidth = 0;
  // A control with an empty hint shows GeneralHint in the target instead.
  FHintTargetControl->SetCaption(LabelLineBreaks(HintStr.empty() ? GeneralHint : HintStr));
}

std::u16string TkvFileCatcher::GetFile(int32_t Idx) const {
  // The sign is tested before the cast to size_t, which would turn -1 into a huge index. With two
  // files, indexes 0 and 1 give names and 2 gives an empty string; an empty drop gives an empty
  // string for every index.
  return Idx >= 0 && Idx < FileCount() ? FDrop.Files[size_t(Idx)] : u"";
}

// ---- The Types pick list and the Status and Types editors ----

std::u16string TkvFormsDialogService::PickTypesTexts(const std::u16string& aLinkTable,
                                                     const std::u16string& aLinkField) {
  return PickTypesTextsWindow(aLinkTable, aLinkField);
}

void TkvFormsDialogService::ShowLinkTableList(const std::u16string& Kind, const std::u16string& LinkTableName) {
  ShowLinkTableListWindow(Kind, LinkTableName);
}

