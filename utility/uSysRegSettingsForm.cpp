// The edit window of a named session's registry values (see
// uSysRegSettingsForm.h).
#include "utility/uSysRegSettingsForm.h"

#include <algorithm>

#include "framework/controls/uToolbars.h"
#include "framework/data/uSysRegSettings.h"
#include "framework/forms/uFormsLogic.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbstdctrls.h"

// Serves twice: as the text the hint manager is created with, and as one of the candidates when
// CreateGUI measures how much room the hint label needs.
const char16_t* const kSysRegGeneralHint =
    u"Use this screen to set the network and local computer locations \rfor the Database system. \rNote that if a "
    u"password has been stored it will NOT be shown here, \ryou can type a new password into the \"System "
    u"Password\" field \rif you need to update or change the password.";

namespace {

constexpr int32_t kClientWidth = 550;
constexpr int32_t kClientHeight = 310;
constexpr int32_t kBoxLeft = 140;
constexpr TColor kBottomPanelColor = 0xDCE2BA;  // red 186, green 226, blue 220

const char16_t* const kDatabaseNameHint =
    u"\"Database Name\" the default value for this is \"Data\" \rOnly change this in very specialized situations";
const char16_t* const kFolderHint =
    u"\"App DB Folder\" shows the location for the database catalog files for your App database.\rThis is also "
    u"used as the root-folder for saved reports, PDFs and other Application files.";
const char16_t* const kPickHint =
    u"Open a window to allow selection of the \"App DB Folder\".\rThis folder contains the database catelog files "
    u"for your App database\rThis is also used as the root-folder for saved reports, PDFs and other Application "
    u"files.";
const char16_t* const kAddressHint =
    u"Enter the IP address for the UlmServer.exe running your database.\rThis is usually set to 127.0.0.1 if "
    u"UlmServer is local, or a server IP Address such as 192.168.0.1 for an Office Server.\rLeave blank if running "
    u"in \"file-server\" mode, without UlmServer.";
const char16_t* const kPortHint =
    u"Enter the Port number for the UlmServer.exe running your database.\rThis is usually set to 12010, 12011 or a "
    u"similar number. \rYou can find the number in the \"UlmServer.ini\" file in the Utils folder, if the UlmServer "
    u"is local.\rLeave blank if running in \"file-server\" mode, without UlmServer.";
const char16_t* const kResetHint =
    u"Click here to reset the database password stored in the registry.\rNote that this does NOT change the "
    u"database password, it only changes the password used by the App to log-on.\rIf you need to change the "
    u"database password do this from UlmServer.";
const char16_t* const kSaveHint =
    u"\"Save Settings\" Click here to save the above details to the computer's registry at the location: "
    u"\"\\HKEY_CURRENT_USER\\SOFTWARE\\Ulmex\\<App-Name>\"";

}  // namespace

// Sets only the window's size, limits and position; the controls are made in CreateGUI. Until then
// the values live in the F fields, which is why the getters and setters below test their control
// for null.
TkvSysRegSettingsForm::TkvSysRegSettingsForm(TComponent* aOwner) : TkvForm(aOwner, u"SysRegSettingsForm") {
  TraceMessage(u"TkvSysRegSettingsForm Create");
  SetClientWidth(kClientWidth);
  SetClientHeight(kClientHeight);
  TSizeConstraints limits;
  limits.MinWidth = 450;
  limits.MinHeight = 300;
  SetConstraints(limits);
  Position = poScreenCenter;
  if (MainToolbar != nullptr) MainToolbar->SetVisible(false);
}

TkvSysRegSettingsForm::~TkvSysRegSettingsForm() = default;

// The label starts 3 pixels below the given top so that its text lines up with the taller edit box
// of the same row. Its width of 140 - 14 = 126 from the left edge at 10 ends at 136, four pixels
// short of the boxes.
TLabel* TkvSysRegSettingsForm::AddLabel(const std::u16string& Caption, int32_t Top) {
  auto* label = new TLabel(this);
  label->SetParent(this);
  label->SetCaption(Caption);
  label->SetBounds(10, Top + 3, kBoxLeft - 14, 18);
  return label;
}

// Takes the same top as the row's label; all boxes share the left edge kBoxLeft, so moving that
// constant moves the whole column.
TEdit* TkvSysRegSettingsForm::AddEdit(int32_t Top, int32_t Width) {
  auto* edit = new TEdit(this);
  edit->SetParent(this);
  edit->SetBounds(kBoxLeft, Top, Width, 24);
  return edit;
}

// Creates the controls and fills them from the F fields, so values set before this call appear in
// the boxes. Hints are linked next, and last the bottom panel is measured and enlarged if the
// longest hint does not fit.
void TkvSysRegSettingsForm::CreateGUI() {
  TkvForm::CreateGUI();
  AddLabel(u"Application:", 10);
  edtAppName = AddEdit(10, 390);
  // The application name is part of the registry location that passwords are written to, so it is
  // shown but can neither be edited nor take the focus.
  edtAppName->setReadOnly(true);
  edtAppName->setFocusPolicy(Qt::NoFocus);
  edtAppName->SetText(FAppName);
  Separator = new TBevel(this);
  Separator->SetParent(this);
  Separator->SetShape(bsTopLine);
  Separator->SetBounds(10, 42, kClientWidth - 20, 4);

  AddLabel(u"Database Name:", 50);
  edtDatabaseName = AddEdit(50, 200);
  edtDatabaseName->SetText(FDatabaseName);
  AddLabel(u"DB Path / Folder:", 78);
  edtDatabasePath = AddEdit(78, 310);
  edtDatabasePath->SetText(FDatabasePath);
  btnPick = new TButton(this);
  btnPick->SetParent(this);
  btnPick->SetCaption(u"&Pick");
  btnPick->SetBounds(kBoxLeft + 316, 77, 75, 26);
  btnPick->OnClick = [this](TObject* S) { PickClick(S); };
  AddLabel(u"Server IP Address:", 106);
  edtRemoteIP = AddEdit(106, 200);
  edtRemoteIP->SetText(FRemoteIP);
  AddLabel(u"Port:", 134);
  edtPort = AddEdit(134, 80);
  edtPort->SetText(FPort);
  lblPassword = AddLabel(u"System Password:", 158);
  lblPasswordPresent = new TLabel(this);
  lblPasswordPresent->SetParent(this);
  lblPasswordPresent->SetBounds(kBoxLeft, 161, 230, 18);
  TFont maroon = lblPasswordPresent->Font();
  maroon.Color = clMaroon;
  lblPasswordPresent->SetFont(maroon);
  // The password itself is not put into any control; the window says only whether one is stored.
  lblPasswordPresent->SetCaption(FDatabasePassword.empty() ? u"" : u"a password is saved for this application");
  btnResetPassword = new TButton(this);
  btnResetPassword->SetParent(this);
  btnResetPassword->SetCaption(u"&Reset");
  btnResetPassword->SetBounds(kBoxLeft + 316, 155, 75, 26);
  btnResetPassword->OnClick = [this](TObject* S) { ResetPasswordClick(S); };

  BottomPanel = new TPanel(this);
  BottomPanel->SetParent(this);
  BottomPanel->SetAlign(alBottom);
  BottomPanel->SetHeight(127);
  BottomPanel->SetBevelOuter(TPanel::bvNone);
  BottomPanel->SetBorderWidth(10);
  BottomPanel->SetColor(kBottomPanelColor);
  TFont panelFont = BottomPanel->Font();
  panelFont.Size = 10;
  BottomPanel->SetFont(panelFont);
  btnSaveSettings = new TButton(this);
  btnSaveSettings->SetParent(BottomPanel);
  btnSaveSettings->SetCaption(u"Save Settings");
  btnSaveSettings->SetBounds(kClientWidth - 140, 14, 120, 40);
  btnSaveSettings->OnClick = [this](TObject* S) { SaveSettingsClick(S); };
  // Enter presses this button. It marks the changes but leaves the window open.
  btnSaveSettings->SetDefault(true);
  btnClose = new TButton(this);
  btnClose->SetParent(BottomPanel);
  btnClose->SetCaption(u"Close");
  btnClose->SetBounds(kClientWidth - 140, 70, 120, 40);
  btnClose->OnClick = [this](TObject* S) { CloseClick(S); };
  // Escape presses this button, which closes the window without marking anything.
  btnClose->Cancel = true;
  lblHint = new TLabel(this);
  lblHint->SetParent(BottomPanel);
  // With automatic sizing off and wrapping on, the width stays fixed at 550 - 160 = 390, so the
  // label ends at 400, ten pixels before the buttons. The height needed for a text can then be
  // asked for at that width.
  lblHint->SetAutoSize(false);
  lblHint->SetWordWrap(true);
  // The hint line takes the panel's room left of the buttons, so that the
  // longest hint (seven lines of the panel's 10-point text) fits.
  lblHint->SetBounds(10, 4, kClientWidth - 160, 119);
  lblHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The save hint contains <App-Name>; with automatic format detection such a text could be taken
  // for markup and the name would vanish from the display.
  lblHint->setTextFormat(Qt::PlainText);

  // The links are made before the measuring loop below, because that loop reads the hint texts
  // back from the controls.
  HintManager = new TkvHintManager(this, lblHint, kSysRegGeneralHint);
  HintManager->AddHintLink(edtDatabaseName, kDatabaseNameHint);
  HintManager->AddHintLink(edtDatabasePath, kFolderHint);
  HintManager->AddHintLink(btnPick, kPickHint);
  HintManager->AddHintLink(edtRemoteIP, kAddressHint);
  HintManager->AddHintLink(edtPort, kPortHint);
  HintManager->AddHintLink(btnResetPassword, kResetHint);
  HintManager->AddHintLink(btnSaveSettings, kSaveHint);
  HintManager->AddHintLink(btnClose, u"Close this window");
  // The panel, and the window with it, grow when the longest hint (the
  // general one, at the panel's 10-point text) needs more than its 127
  // pixels: every hint shows whole.
  int32_t needed = lblHint->Height();
  // Each hint is placed in the label itself, with the line breaks it will be shown with, and the
  // greatest wrapped height is kept. The search starts from the present height, so the label can
  // grow but not shrink. A control that gets a new hint has to be added to this list to be
  // measured.
  for (const std::u16string& hint :
       {std::u16string(kSysRegGeneralHint), edtDatabaseName->Hint(), edtDatabasePath->Hint(), btnPick->Hint(),
        edtRemoteIP->Hint(), edtPort->Hint(), btnResetPassword->Hint(), btnSaveSettings->Hint(), btnClose->Hint()}) {
    lblHint->SetCaption(LabelLineBreaks(hint));
    needed = std::max<int32_t>(needed, lblHint->heightForWidth(lblHint->Width()));
  }
  // The window, the panel and the label grow by the same amount, so the area above the panel keeps
  // its size. If 140 pixels are needed, the extra is 140 - 119 = 21: the client height goes from
  // 310 to 331 and the panel from 127 to 148.
  if (const int32_t extra = needed - lblHint->Height(); extra > 0) {
    SetClientHeight(ClientHeight() + extra);
    BottomPanel->SetHeight(BottomPanel->Height() + extra);
    lblHint->SetHeight(needed);
  }
  // The loop leaves the last measured hint in the label, so the general one is put back.
  lblHint->SetCaption(LabelLineBreaks(kSysRegGeneralHint));
}

void TkvSysRegSettingsForm::DoShow() {
  TkvForm::DoShow();
  // A window shown again (the window system restacking it, or a notice
  // over it) keeps what "Save Settings" marked: a fresh window starts with
  // nothing marked, and only a save marks it.
  if (HintManager != nullptr) HintManager->SetActive(true);
}

void TkvSysRegSettingsForm::DoCloseQuery(TObject* Sender, bool& CanClose) {
  // The manager exists only once CreateGUI has run, hence the test. The hints are switched off
  // before the base class handles the close request.
  if (HintManager != nullptr) HintManager->SetActive(false);
  TkvForm::DoCloseQuery(Sender, CanClose);
}

// Once the box exists it is the authority and the field is only its starting value. The same holds
// for the other getters: what the user types is not copied back to the F fields, so code that
// wants the current value must call the getter.
std::u16string TkvSysRegSettingsForm::AppName() const {
  return edtAppName != nullptr ? edtAppName->Text() : FAppName;
}

// Works before and after the controls exist. The window caption follows the name in both cases,
// and the field feeds the box when CreateGUI runs later.
void TkvSysRegSettingsForm::SetAppName(const std::u16string& Value) {
  FAppName = Value;
  if (edtAppName != nullptr) edtAppName->SetText(Value);
  SetCaption(u"Edit and Confirm System Registry Settings for " + Value);
}

std::u16string TkvSysRegSettingsForm::DatabaseName() const {
  return edtDatabaseName != nullptr ? edtDatabaseName->Text() : FDatabaseName;
}
void TkvSysRegSettingsForm::SetDatabaseName(const std::u16string& Value) {
  // The field is written even when the box exists, and the box only when it does; the setters for
  // path, address and port follow the same pattern.
  FDatabaseName = Value;
  if (edtDatabaseName != nullptr) edtDatabaseName->SetText(Value);
}
std::u16string TkvSysRegSettingsForm::DatabasePath() const {
  return edtDatabasePath != nullptr ? edtDatabasePath->Text() : FDatabasePath;
}
void TkvSysRegSettingsForm::SetDatabasePath(const std::u16string& Value) {
  FDatabasePath = Value;
  if (edtDatabasePath != nullptr) edtDatabasePath->SetText(Value);
}
std::u16string TkvSysRegSettingsForm::RemoteIP() const {
  return edtRemoteIP != nullptr ? edtRemoteIP->Text() : FRemoteIP;
}
void TkvSysRegSettingsForm::SetRemoteIP(const std::u16string& Value) {
  FRemoteIP = Value;
  if (edtRemoteIP != nullptr) edtRemoteIP->SetText(Value);
}
std::u16string TkvSysRegSettingsForm::Port() const { return edtPort != nullptr ? edtPort->Text() : FPort; }
void TkvSysRegSettingsForm::SetPort(const std::u16string& Value) {
  FPort = Value;
  if (edtPort != nullptr) edtPort->SetText(Value);
}

// The password has no edit box, so the field is its only home in this form, and both the reset
// check and the returned values read it. Once the label exists, a password that is not empty
// switches its notice on.
void TkvSysRegSettingsForm::SetDatabasePassword(const std::u16string& Value) {
  FDatabasePassword = Value;
  if (lblPasswordPresent != nullptr && !Value.empty())
    lblPasswordPresent->SetCaption(u"a password is saved for this application");
}

// Writes nothing to the registry. It checks the port and sets ChangesMade, which tells the code
// that opened the window to take the values over after it closes.
void TkvSysRegSettingsForm::SaveSettingsClick(TObject*) {
  int32_t port = 0;
  // Only the verdict matters here; the parsed number is dropped, because the port travels on as
  // text. A refused port returns before the mark is set.
  if (!SessionPortOfText(Port(), port)) {
    MessageDlg(Format(u"The port \"%s\" is not a whole number from 0 to 65535, please correct it", {Port()}), mtError,
               mbOK);
    return;
  }
  ChangesMade = true;
  ShowTimedMessage(u"Changes will be saved when you close");
}

void TkvSysRegSettingsForm::CloseClick(TObject*) { Close(); }

void TkvSysRegSettingsForm::PickClick(TObject*) {
  // Starts the folder dialog from what the box shows now, including text typed but not yet saved.
  std::u16string folder = DatabasePath();
  // A cancelled pick empties the box: the default folder.
  if (!SelectFolderDialog(u"Please pick a folder", folder)) folder.clear();
  // Only the box is changed. That is enough, because DatabasePath() reads the box once it exists.
  edtDatabasePath->SetText(folder);
}

// Asks for the stored password first and goes on only if the entry matches it exactly. When none
// is stored the field is empty, so an empty entry matches. Cancelling any of the prompts leaves
// the stored password as it was.
void TkvSysRegSettingsForm::ResetPasswordClick(TObject*) {
  std::u16string existing;
  if (!InputQuery(u"Please enter the existing, saved password", u"Password: ", existing, true)) return;
  if (existing != FDatabasePassword) {
    MessageDlg(u"The entry does not match the saved password, no new password has been set", mtWarning, mbOK);
    return;
  }
  std::u16string fresh;
  if (!InputQuery(u"Enter NEW password", u"Password: ", fresh, true)) return;
  // The length is counted in UTF-16 units: eight fall short, nine are enough.
  if (fresh.size() < 9) {
    Beep();
    MessageDlg(u"Password should be more than 8 characters long please.", mtWarning, mbOK);
    fresh.clear();
    if (!InputQuery(u"Enter NEW password", u"Password: ", fresh, true)) return;
  }
  SetRegistryPassword(fresh);
}

// Unlike the other values, a new password is written at once and does not wait for the save button
// or for the window to close.
void TkvSysRegSettingsForm::SetRegistryPassword(const std::u16string& aPWD) {
  const std::u16string name = AppName();
  // A form opened without a Settings object takes the same path as a failed write: the user sees
  // the message and the password held here stays unchanged.
  if (Settings == nullptr || !Settings->SetRegistryPassword(name, aPWD)) {
    MessageDlg(Format(u"Unable to open registry key: \"\\HKEY_CURRENT_USER\\SOFTWARE\\Ulmex\\%s\", cannot save "
                      u"changed password",
                      {name}),
               mtError, mbOK);
    return;
  }
  // Updated only after the write has succeeded, so the next reset compares the entry with what is
  // really stored.
  SetDatabasePassword(aPWD);
  ShowTimedMessageFmt(u"Done, password saved to Registry location \"\\HKEY_CURRENT_USER\\SOFTWARE\\Ulmex\\%s\"",
                      {Variant(name)});
}

// Registers a function that opens this window, so the settings code can call for an edit without
// knowing the form class. It must run before the first edit is asked for. Values go in through the
// setters, the modal window runs, and the results come back in the same structure.
void InstallSysRegSettingsEditor() {
  SetSysRegSettingsEditor([](TkvSysRegSettingsEdit& Values) {
    // The form lives on the stack without an owner and is destroyed when the function returns, so
    // everything wanted from it has to be copied out before that.
    TkvSysRegSettingsForm form(nullptr);
    // The settings object is only borrowed: the form uses it to write a new password and does not
    // free it.
    form.Settings = Values.Settings;
    form.SetAppName(Values.AppName);
    form.SetDatabasePassword(Values.DatabasePassword);
    form.SetDatabasePath(Values.DatabasePath);
    form.SetDatabaseName(Values.DatabaseName);
    form.SetRemoteIP(Values.RemoteIP);
    form.SetPort(Values.Port);
    form.ShowModal();
    // Reported in both cases, so the caller can tell a saved edit from a window that was merely
    // closed.
    Values.ChangesMade = form.ChangesMade;
    // Without a save the remaining values are not touched, and the caller keeps exactly what it
    // passed in.
    if (!form.ChangesMade) return;
    // Read through the getters, so these are the texts in the boxes at closing time. The
    // application name is not copied back, since it cannot be edited.
    Values.DatabasePath = form.DatabasePath();
    Values.DatabaseName = form.DatabaseName();
    Values.Port = form.Port();
    Values.RemoteIP = form.RemoteIP();
    Values.DatabasePassword = form.DatabasePassword();
  });
}
