// The input window base, the log-on, change-password and database-settings
// windows (see uInputForms.h).
#include "framework/forms/uInputForms.h"

#include <climits>
#include <memory>

#include "framework/data/uDB.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uForms.h"
#include "framework/forms/uGlobalDialogs.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"

namespace {

// Builds the modal windows for logging on, changing a password and choosing a database, and hands
// their results to the data layer as plain values. The log-on window leaves its decisions to Logic
// and acts on the step it returns; it opens the change-password window itself and stores the
// accepted password through Logic. A log-on window lives for one call of ShowDBLogOnForm, whereas
// the settings window is kept between calls until FreeDBSettingsForm. Each window creates its
// controls in code and wires their events to its methods.
const char16_t kNoCurrentPassword[] = u"Unable to validate user or password, unable to open Change-Password Window";
const char16_t kCurrentDiffers[] = u"The password you have entered does not match the saved one, please retry";
const char16_t kServerHint[] =
    u"Enter the IP address for the local ZQBSRVR.exe running on this computer.Leave blank if not required.";

// The form is both owner, which frees the control, and parent, which shows it. C needs a
// constructor that takes the form alone.
template <class C>
C* Place(TForm* Form, int32_t L, int32_t T, int32_t W, int32_t H) {
  C* c = new C(Form);
  c->SetParent(Form);
  c->SetBounds(L, T, W, H);
  return c;
}

TFont FontOf(const std::u16string& Name, int32_t Size) {
  TFont f;
  f.Name = Name;
  f.Size = Size;
  return f;
}

TLabeledEdit* PasswordBox(TForm* Form, int32_t L, int32_t T, const std::u16string& Label, int32_t LabelWidth) {
  TLabeledEdit* e = Place<TLabeledEdit>(Form, L, T, 320, 35);
  e->SetFont(FontOf(u"Tahoma", 12));
  e->setEchoMode(QLineEdit::Password);
  e->EditLabel()->SetFont(FontOf(u"Tahoma", 8));
  e->EditLabel()->SetCaption(Label);
  // Automatic sizing is turned off before the bounds are set, so that the label keeps LabelWidth;
  // PlaceLabel follows once the size is final.
  e->EditLabel()->SetAutoSize(false);
  e->EditLabel()->SetBounds(e->EditLabel()->Left(), e->EditLabel()->Top(), LabelWidth, 18);
  e->PlaceLabel();
  return e;
}

}  // namespace

// ---- base ----

TkvBaseInputForm::TkvBaseInputForm(TComponent* aOwner) : TForm(aOwner) {
  SetBorderIcons(false);
  SetBorderStyle(bsToolWindow);
  SetColor(kInputFormColor);
  SetFont(FontOf(u"Tahoma", 8));
  Position = poScreenCenter;
  SetClientWidth(643);
  SetClientHeight(491);
  imgUlmexLogo = Place<TImage>(this, 8, 435, 48, 48);
  imgUlmexLogo->SetStretch(true);
  imgUlmexLogo->SetAnchors(akLeft | akBottom);
}

void TkvBaseInputForm::CreateGUI() {
  // A stored colour of 0 counts as not set and gives kDialogFormColor, so black cannot be chosen
  // through this setting. The log-on window does not call this method and keeps kInputFormColor.
  const int32_t color = SystemSettings()->DialogFormsColor;
  SetColor(color != 0 ? TColor(color) : kDialogFormColor);
}

// ---- change password ----

TkvChangePasswordForm::TkvChangePasswordForm(TComponent* aOwner) : TkvBaseInputForm(aOwner) { CreateGUI(); }

void TkvChangePasswordForm::CreateGUI() {
  TkvBaseInputForm::CreateGUI();
  imgUlmexLogo->SetVisible(false);
  SetFormStyle(fsNormal);
  SetBorderStyle(bsSizeToolWin);
  SetCaption(u"Change Your Password");
  SetClientWidth(555);
  SetClientHeight(243);
  Position = poScreenCenter;
  lbCurrPassWord = PasswordBox(this, 10, 50, u"Confirm Your Current Password", 205);
  lbNewPassWord1 = PasswordBox(this, 10, 113, u"Enter Your NEW Password", 173);
  lbNewPassWord2 = PasswordBox(this, 10, 181, u"Re-enter Your NEW Password", 195);
  btnOK = Place<TBitBtn>(this, 378, 35, 161, 50);
  btnOK->SetKind(bkOK);
  btnOK->setDefault(true);
  btnChangePword = Place<TBitBtn>(this, 378, 107, 161, 51);
  btnChangePword->SetCaption(u"&Change");
  // Change and OK take turns: NewPassWord2KeyUp enables Change and disables OK, and
  // btnChangePwordClick swaps them back once the entry is accepted or cleared.
  btnChangePword->SetEnabled(false);
  QWidget::setTabOrder(lbCurrPassWord, lbNewPassWord1);
  QWidget::setTabOrder(lbNewPassWord1, lbNewPassWord2);
  QWidget::setTabOrder(lbNewPassWord2, btnOK);
  QWidget::setTabOrder(btnOK, btnChangePword);
  lbCurrPassWord->OnExit = [this](TObject*) { CurrPassWordExit(); };
  lbNewPassWord2->OnKeyUp = [this](TObject*, uint16_t&, TShiftState) { NewPassWord2KeyUp(); };
  btnChangePword->OnClick = [this](TObject*) { btnChangePwordClick(); };
  // The caller must set CurrentPassword before showing the window. Without it there is nothing to
  // compare the first box with, so the window reports this and cancels itself.
  OnShow = [this](TObject*) {
    if (CurrentPassword.empty()) {
      ShowMessage(kNoCurrentPassword);
      SetModalResult(mrCancel);
    }
  };
}

// Compares the exact text, case included. On a difference the focus returns to this box, so the
// user cannot move on to the new password; on a match it goes to the first new-password box.
void TkvChangePasswordForm::CurrPassWordExit() {
  if (lbCurrPassWord->Text() != CurrentPassword) {
    MessageDlg(kCurrentDiffers, mtError, mbOK);
    lbCurrPassWord->setFocus();
  } else {
    lbNewPassWord1->setFocus();
  }
}

// Only ever switches Change on. Text edited afterwards is caught by btnChangePwordClick, which
// checks both boxes again.
void TkvChangePasswordForm::NewPassWord2KeyUp() {
  if (ChangeButtonEnabled(lbNewPassWord1->Text(), lbNewPassWord2->Text())) {
    btnChangePword->SetEnabled(true);
    btnOK->SetEnabled(false);
  }
}

// Only records the outcome in PasswordChanged; storing the password is left to the log-on window,
// which reads NewPassword() after this window closes.
void TkvChangePasswordForm::btnChangePwordClick() {
  // The check shows its own messages.
  switch (CheckNewPassword(lbNewPassWord1->Text(), lbNewPassWord2->Text())) {
    case TkvNewPasswordCheck::TooShort:
      PasswordChanged = false;
      // Returns with both boxes and the buttons untouched, so the user can lengthen the entry and
      // press Change again.
      return;
    case TkvNewPasswordCheck::Differ:
      // Both boxes are emptied, and the code below disables Change until the passwords have been
      // typed again.
      lbNewPassWord1->SetText(u"");
      lbNewPassWord2->SetText(u"");
      PasswordChanged = false;
      break;
    case TkvNewPasswordCheck::Accepted:
      btnOK->SetCaption(u"&OK ... Log on");
      PasswordChanged = true;
      break;
  }
  btnChangePword->SetEnabled(false);
  btnOK->SetEnabled(true);
}

// ---- log-on ----

TkvDBLogOnForm::TkvDBLogOnForm(TComponent* aOwner) : TkvBaseInputForm(aOwner) {
  SetName(u"SecurityPicker");
  SetBorderIcons(false);
  SetBorderStyle(bsDialog);
  SetClientWidth(550);
  SetClientHeight(200);
  SetFont(FontOf(u"Tahoma", 12));
  Position = poScreenCenter;
  SetFormStyle(fsNormal);
  SetCaption(u"Database logon for: " + Application()->Title());
  OnCloseQuery = [this](TObject*, bool& CanClose) { FormCloseQuery(CanClose); };
  CreateGUI();
}

void TkvDBLogOnForm::CreateGUI() {
  // The labels as wide as the boxes below them: the large font needs it.
  lblUser = Place<TLabel>(this, 8, 3, 250, 18);
  lblUser->SetAutoSize(false);
  lblUser->SetCaption(u"Log-on: select name");
  // Not made with Place, because this constructor takes a second argument.
  AuthorCombo = new TkvComboBox(this, u"");
  AuthorCombo->SetParent(this);
  AuthorCombo->SetBounds(8, 30, 250, 25);
  // People added or changed since the last log-on are listed.
  AuthorCombo->NeedsRefresh = true;
  AuthorCombo->SetSQLStr(kLogOnUserListSQL);
  lblPassword = Place<TLabel>(this, 8, 65, 250, 18);
  lblPassword->SetAutoSize(false);
  lblPassword->SetCaption(u"Enter Password");
  edtPassword = Place<TEdit>(this, 8, 90, 250, 25);
  edtPassword->setEchoMode(QLineEdit::Password);
  btnOK = Place<TButton>(this, 360, 10, 180, 50);
  btnOK->SetCaption(u"Log On");
  btnOK->SetEnabled(false);
  btnChangePassword = Place<TButton>(this, 360, 100, 180, 50);
  btnChangePassword->SetCaption(u"Change Password");
  btnChangePassword->SetEnabled(false);
  lblDetails = Place<TLabel>(this, 70, 160, 450, 50);
  lblDetails->SetFont(FontOf(u"Tahoma", 9));
  lblDetails->SetAutoSize(false);
  lblDetails->SetWordWrap(true);
  lblDetails->SetCaption(GetGlobalDialogs()->ApplicationVersion() + u" (" + DBObject()->ConnectionDetails() + u")");
  QWidget::setTabOrder(AuthorCombo, edtPassword);
  QWidget::setTabOrder(edtPassword, btnChangePassword);
  QWidget::setTabOrder(btnChangePassword, btnOK);
  AuthorCombo->OnChange = [this](TObject*) { btnOK->SetEnabled(true); };
  // Opens the change button at the first key press; whether the password is right is tested when
  // the button is clicked.
  edtPassword->OnKeyDown = [this](TObject*, uint16_t&, TShiftState) { btnChangePassword->SetEnabled(true); };
  edtPassword->OnKeyPress = [this](TObject*, char16_t& Key) { PasswordKeyPress(Key); };
  btnOK->OnClick = [this](TObject*) { btnOKClick(); };
  btnOK->SetDefault(true);
  btnChangePassword->OnClick = [this](TObject*) { btnChangePasswordClick(); };
  OnShow = [this](TObject*) { AuthorCombo->setFocus(); };
}

int32_t TkvDBLogOnForm::AuthorID() const { return AuthorCombo->GetID(); }

bool TkvDBLogOnForm::VerifyUserPassword() { return Logic.VerifyUserPassword(AuthorID(), edtPassword->Text()); }

// Returns true only when a new password was accepted and also stored. The window is made once,
// owned by this form, and given the typed password as CurrentPassword at each use.
bool TkvDBLogOnForm::ChangePassword() {
  if (ChangePasswordForm == nullptr) ChangePasswordForm = new TkvChangePasswordForm(this);
  ChangePasswordForm->CurrentPassword = edtPassword->Text();
  ChangePasswordForm->ShowModal();
  if (!ChangePasswordForm->PasswordChanged) return false;
  // The box takes the new password only once it is stored.
  if (!Logic.StoreNewPassword(AuthorID(), ChangePasswordForm->NewPassword())) return false;
  edtPassword->SetText(ChangePasswordForm->NewPassword());
  return true;
}

void TkvDBLogOnForm::btnOKClick() {
  switch (Logic.LogOnClick(AuthorID(), edtPassword->Text())) {
    case TkvLogOnLogic::TStep::Stay:
      // Another attempt: what is typed next replaces the refused password.
      edtPassword->selectAll();
      edtPassword->setFocus();
      return;
    case TkvLogOnLogic::TStep::Close:
      // Set before the window closes, so that FormCloseQuery lets it go without its retry question
      // even when the password box is empty.
      FCloseDecided = true;
      SetModalResult(Logic.PasswordOK ? mrOk : mrCancel);
      Close();
      return;
    case TkvLogOnLogic::TStep::Terminate:
      FCloseDecided = true;
      SetModalResult(mrAbort);
      Close();
      // The first pair of parentheses fetches the hook, the second calls it. An empty hook is
      // skipped, and the window then just closes with mrAbort.
      if (LogOnTerminate()) LogOnTerminate()();
      return;
    case TkvLogOnLogic::TStep::ChangePassword:
      // The placeholder lets the user in only to choose a real password.
      if (ChangePassword() && Logic.PasswordOK) {
        FCloseDecided = true;
        SetModalResult(mrOk);
        Close();
      }
      return;
  }
}

void TkvDBLogOnForm::btnChangePasswordClick() {
  // Checked first because ChangePassword hands the typed text on as the current password and
  // stores the new one for the selected user.
  if (!VerifyUserPassword()) {
    MessageDlg(kChangeNeedsValidPassword, mtError, mbOK);
    return;
  }
  ChangePassword();
}

void TkvDBLogOnForm::FormCloseQuery(bool& CanClose) {
  CanClose = true;
  // A close already decided by btnOKClick, or one with text in the password box, passes without a
  // question and leaves Logic as it is.
  if (FCloseDecided || !edtPassword->Text().empty()) return;
  // Answering yes keeps the window open for another try. Answering no clears the level and
  // PasswordOK, so that ShowDBLogOnForm reports a failed log-on.
  if (SimpleCheck(kPasswordRetry, false)) {
    CanClose = false;
    return;
  }
  Logic.SecurityLevel = 0;
  Logic.PasswordOK = false;
}

void TkvDBLogOnForm::PasswordKeyPress(char16_t& Key) {
  // Enter logs on from the password box. The test below then also matches 13 and sets Key to 0, so
  // that the same key press is not handled a second time. The form still exists at that point, as
  // ShowDBLogOnForm owns it.
  if (Key == 13) btnOKClick();
  // Typed characters are limited to codes 32 to 127, with 8 (backspace) let through for editing;
  // "é" (233), for example, is dropped with a beep.
  if ((Key < 32 || Key > 127) && Key != 8) {
    Key = 0;
    Beep();
  }
}

// ---- database settings ----

TkvDBSettingsForm::TkvDBSettingsForm(TComponent* aOwner) : TkvBaseInputForm(aOwner) {
  CreateGUI();
  Apply = false;
}

void TkvDBSettingsForm::CreateGUI() {
  TkvBaseInputForm::CreateGUI();
  SetCaption(u"Select Database");
  SetClientWidth(430);
  SetClientHeight(160);
  SetBorderStyle(bsSizeToolWin);
  lblDBName = Place<TLabel>(this, 6, 12, 126, 13);
  lblDBName->SetCaption(u"Database / Password:");
  lbReportsDir = Place<TLabel>(this, 6, 39, 86, 13);
  lbReportsDir->SetCaption(u"Local IP / Port:");
  lbDatabaseDir = Place<TLabel>(this, 6, 67, 118, 13);
  lbDatabaseDir->SetCaption(u"Main Program Folder");
  edtDatabaseName = Place<TEdit>(this, 130, 10, 140, 21);
  edtPassword = Place<TEdit>(this, 280, 10, 120, 21);
  edtPassword->setEchoMode(QLineEdit::Password);
  edtRemoteIP = Place<TEdit>(this, 130, 37, 110, 21);
  edtRemoteIP->SetText(u"127.0.0.1");
  edtPort = Place<TEdit>(this, 250, 37, 70, 21);
  // A starting value; ShowDBSettingsForm overwrites it with Pick.Port when it makes the window.
  edtPort->SetText(u"12010");
  edtMainFolder = Place<TEdit>(this, 130, 65, 270, 21);
  for (TEdit* e : {edtPassword, edtRemoteIP, edtPort, edtMainFolder}) e->SetAnchors(akLeft | akTop | akRight);
  for (TEdit* e : {edtRemoteIP, edtPort, edtPassword}) e->SetHint(kServerHint);
  CancelButton = Place<TButton>(this, 286, 93, 58, 23);
  CancelButton->SetCaption(u"Cancel");
  CloseButton = Place<TButton>(this, 349, 93, 58, 23);
  CloseButton->SetCaption(u"Apply");
  CloseButton->SetEnabled(false);
  for (TButton* b : {CancelButton, CloseButton}) b->SetAnchors(akRight | akBottom);
  QWidget::setTabOrder(edtDatabaseName, edtPassword);
  QWidget::setTabOrder(edtPassword, edtRemoteIP);
  QWidget::setTabOrder(edtRemoteIP, edtPort);
  QWidget::setTabOrder(edtPort, edtMainFolder);
  QWidget::setTabOrder(edtMainFolder, CancelButton);
  QWidget::setTabOrder(CancelButton, CloseButton);
  // Any key in one of the five boxes enables Apply. ShowDBSettingsForm reports that enabled state
  // as CloseButtonEnabled, so it is true after typing followed by Cancel and false after Apply.
  for (TEdit* e : {edtDatabaseName, edtPassword, edtRemoteIP, edtPort, edtMainFolder})
    e->OnKeyDown = [this](TObject*, uint16_t&, TShiftState) { CloseButton->SetEnabled(true); };
  CloseButton->OnClick = [this](TObject*) {
    Apply = true;
    SetModalResult(mrOk);
    Close();
    CloseButton->SetEnabled(false);
  };
  CancelButton->OnClick = [this](TObject*) {
    SetModalResult(mrCancel);
    Close();
  };
  CancelButton->Cancel = true;
  CloseButton->SetDefault(true);
}

// Reads an optional sign and 1 to 10 digits; an empty box gives 0. "-12" starts at index 1, builds
// 1, then 12, and returns -12. A lone sign, a space or a letter throws EConvertError. The range is
// that of int32_t, not of port numbers, so 70000 is returned as it is.
int32_t TkvDBSettingsForm::Port() const {
  const std::u16string text = edtPort->Text();
  if (text.empty()) return 0;
  size_t i = (text[0] == u'-' || text[0] == u'+') ? 1 : 0;
  int64_t v = 0;
  // Ten digits always fit in int64_t, so v cannot overflow in the loop. "4294967296" gets through
  // here and is refused by the range test below; eleven digits are refused at once, leading zeros
  // included.
  bool ok = i < text.size() && text.size() - i <= 10;
  for (; ok && i < text.size(); ++i) {
    ok = text[i] >= u'0' && text[i] <= u'9';
    v = v * 10 + (text[i] - u'0');
  }
  if (text[0] == u'-') v = -v;
  if (!ok || v < INT32_MIN || v > INT32_MAX)
    throw EConvertError(u"'" + text + u"' is not a valid integer value");
  return int32_t(v);
}

void TkvDBSettingsForm::SetPort(int32_t V) { edtPort->SetText(ZQBFromUtf8(std::to_string(V))); }

// ---- the data layer's windows ----

std::function<void()>& LogOnTerminate() {
  static std::function<void()> terminate = [] { Application()->Terminate(); };
  return terminate;
}

TkvLogOnResult ShowDBLogOnForm() {
  std::unique_ptr<TkvDBLogOnForm> form(new TkvDBLogOnForm(nullptr));
  form->ShowModal();
  TkvLogOnResult result;
  result.PasswordOK = form->PasswordOK();
  result.SecurityLevel = form->SecurityLevel();
  // AuthorID is filled in only for a successful log-on; otherwise it keeps the default of
  // TkvLogOnResult.
  if (result.PasswordOK) result.AuthorID = form->Logic.AuthorID;
  return result;
}

namespace {
std::unique_ptr<TkvDBSettingsForm>& SettingsForm() {
  static std::unique_ptr<TkvDBSettingsForm> form;
  return form;
}
}  // namespace

void ShowDBSettingsForm(TkvDatabasePick& Pick) {
  std::unique_ptr<TkvDBSettingsForm>& form = SettingsForm();
  // Pick fills the boxes only when the window is made. Later calls show what the boxes held last,
  // and the values passed in are overwritten on return.
  if (!form) {
    form.reset(new TkvDBSettingsForm(nullptr));
    form->SetDatabaseName(Pick.DatabaseName);
    form->SetDBPassword(Pick.DBPassword);
    form->SetRemoteIP(Pick.RemoteIP);
    form->SetPort(Pick.Port);
    form->SetConfigFolder(Pick.ConfigFolder);
  }
  form->ShowModal();
  Pick.DatabaseName = form->DatabaseName();
  Pick.DBPassword = form->DBPassword();
  Pick.RemoteIP = form->RemoteIP();
  // Read after Cancel as well as after Apply; the EConvertError of an unreadable port passes to
  // the caller.
  Pick.Port = form->Port();
  Pick.ConfigFolder = form->ConfigFolder();
  Pick.CloseButtonEnabled = form->CloseButton->Enabled();
  Pick.Apply = form->Apply;
}

// Does nothing when no window exists. The next ShowDBSettingsForm makes a new one and fills it
// from its Pick again.
void FreeDBSettingsForm() { SettingsForm().reset(); }
