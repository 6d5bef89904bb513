// The small modal input windows: their common base (the design colour, a
// 48 x 48 logo kept 8 pixels from the bottom-left corner, the controls
// built in code by CreateGUI), the log-on window of an application
// database, the change-password window and the database-settings window.
//
// The log-on window lists the people who may log on (kLogOnUserListSQL,
// after a blank entry with ID -1, in the framework's SQL-fed combo, read
// from the database each time the window is made) and checks the typed password through
// TkvLogOnLogic: a right password gives PasswordOK with the user's AuthorID
// and security level; a wrong one shows "Password Incorrect" and asks
// "Incorrect Password, retry?", and No ends the program (through
// LogOnTerminate, which tests replace). A log-on with the placeholder
// opens the change-password window at once and reports PasswordOK only
// when the new password was stored.
//
// The change-password window never touches the database: "&Change" is
// enabled by a key released in the confirmation box when it is one
// character shorter than the new password; PasswordChanged and
// NewPassword tell the log-on window the outcome.
//
// The forms layer's dialog service (InstallFormsServices) shows these
// windows for the data layer's ShowLogOnForm and ShowDatabasePicker.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/controls/uFrameworkCombos.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uInputFormsLogic.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbstdctrls.h"

// The design colour of the input windows (red F3, green DD, blue AF).
constexpr TColor kInputFormColor = 0xAFDDF3;

class TkvBaseInputForm : public TForm {
  ZQB_CLASS(TkvBaseInputForm, TForm)
 public:
  // Each subclass's constructor runs its CreateGUI.
  explicit TkvBaseInputForm(TComponent* aOwner);
  // The base: the dialog colour of the system settings.
  virtual void CreateGUI();
  TImage* imgUlmexLogo;
};

class TkvChangePasswordForm : public TkvBaseInputForm {
  ZQB_CLASS(TkvChangePasswordForm, TkvBaseInputForm)
 public:
  explicit TkvChangePasswordForm(TComponent* aOwner);
  void CreateGUI() override;
  std::u16string NewPassword() const { return lbNewPassWord1->Text(); }
  void CurrPassWordExit();
  void NewPassWord2KeyUp();
  void btnChangePwordClick();
  TBitBtn* btnChangePword;
  TBitBtn* btnOK;
  TLabeledEdit* lbCurrPassWord;
  TLabeledEdit* lbNewPassWord1;
  TLabeledEdit* lbNewPassWord2;
  std::u16string CurrentPassword;
  bool PasswordChanged = false;
};

class TkvDBLogOnForm : public TkvBaseInputForm {
  ZQB_CLASS(TkvDBLogOnForm, TkvBaseInputForm)
 public:
  explicit TkvDBLogOnForm(TComponent* aOwner);
  void CreateGUI() override;
  // The ID of the chosen user; -1 (with a notice) when none is chosen.
  int32_t AuthorID() const;
  void ClearPassword() { edtPassword->SetText(u""); }
  bool VerifyUserPassword();
  void btnOKClick();
  void btnChangePasswordClick();
  void FormCloseQuery(bool& CanClose);
  void PasswordKeyPress(char16_t& Key);
  bool PasswordOK() const { return Logic.PasswordOK; }
  int32_t SecurityLevel() const { return Logic.SecurityLevel; }

  TLabel* lblPassword;
  TEdit* edtPassword;
  TkvChangePasswordForm* ChangePasswordForm = nullptr;
  TkvComboBox* AuthorCombo;
  TButton* btnChangePassword;
  TButton* btnOK;
  TLabel* lblDetails;
  TLabel* lblUser;
  TkvLogOnLogic Logic;

 private:
  // Opens the change-password window for the typed password; True when a
  // new password was stored (the box then holds it).
  bool ChangePassword();
  bool FCloseDecided = false;
};

class TkvDBSettingsForm : public TkvBaseInputForm {
  ZQB_CLASS(TkvDBSettingsForm, TkvBaseInputForm)
 public:
  explicit TkvDBSettingsForm(TComponent* aOwner);
  void CreateGUI() override;
  std::u16string DatabaseName() const { return edtDatabaseName->Text(); }
  void SetDatabaseName(const std::u16string& V) { edtDatabaseName->SetText(V); }
  std::u16string DBPassword() const { return edtPassword->Text(); }
  void SetDBPassword(const std::u16string& V) { edtPassword->SetText(V); }
  std::u16string RemoteIP() const { return edtRemoteIP->Text(); }
  void SetRemoteIP(const std::u16string& V) { edtRemoteIP->SetText(V); }
  // 0 for an empty box; EConvertError for text that is no whole number.
  int32_t Port() const;
  void SetPort(int32_t V);
  std::u16string ConfigFolder() const { return edtMainFolder->Text(); }
  void SetConfigFolder(const std::u16string& V) { edtMainFolder->SetText(V); }

  TLabel* lblDBName;
  TEdit* edtDatabaseName;
  TLabel* lbDatabaseDir;
  TEdit* edtMainFolder;
  TLabel* lbReportsDir;
  TEdit* edtRemoteIP;
  TEdit* edtPort;
  TEdit* edtPassword;
  TButton* CancelButton;
  bool Apply = false;
  TButton* CloseButton;
};

// What ends the program when a user declines to retry the log-on (the
// application's Terminate unless replaced).
std::function<void()>& LogOnTerminate();

// The log-on window shown modally, its results.
TkvLogOnResult ShowDBLogOnForm();
// The settings window made once and kept, filled from Pick at creation,
// shown modally; Pick takes its values and Apply.
void ShowDBSettingsForm(TkvDatabasePick& Pick);
// Frees the kept settings window.
void FreeDBSettingsForm();
