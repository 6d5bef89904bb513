// The edit window of a named session's registry values (TkvSysRegSettings,
// framework/data/uSysRegSettings.h): client area 550 x 310 (at least 450 x
// 300), the base window's toolbar hidden; from the top the read-only
// application box, a separator line, the database name, the folder with
// "&Pick", the server's address and port, "System Password:" with the note
// that a password is saved and "&Reset"; at the bottom a panel 127 high in
// RGB(186, 226, 220) with the hint line and "Save Settings" and "Close"
// (the panel, and the window with it, grow when the longest hint needs
// more room at the panel's 10-point text). The password itself is never
// shown; the "&Reset" prompts mask what is typed. Enter presses "Save
// Settings", Escape "Close".
//
// "Save Settings" marks the values to be saved when the window closes (a
// port that is not a whole number from 0 to 65535 is refused there, with a
// message); "&Reset" asks for the saved password and a new one and writes
// the new one at once. InstallSysRegSettingsEditor makes this window the
// editor of every TkvSysRegSettings.
//
// Threading: main thread only.
#pragma once

#include <string>

#include "framework/forms/uForms.h"

class TBevel;
class TkvSysRegSettings;

class TkvSysRegSettingsForm : public TkvForm {
  ZQB_CLASS(TkvSysRegSettingsForm, TkvForm)
 public:
  explicit TkvSysRegSettingsForm(TComponent* aOwner);
  ~TkvSysRegSettingsForm() override;

  std::u16string AppName() const;
  void SetAppName(const std::u16string& Value);
  std::u16string DatabaseName() const;
  void SetDatabaseName(const std::u16string& Value);
  std::u16string DatabasePath() const;
  void SetDatabasePath(const std::u16string& Value);
  std::u16string RemoteIP() const;
  void SetRemoteIP(const std::u16string& Value);
  // The port box's text.
  std::u16string Port() const;
  void SetPort(const std::u16string& Value);
  const std::u16string& DatabasePassword() const { return FDatabasePassword; }
  void SetDatabasePassword(const std::u16string& Value);
  // Where "&Reset" writes (nullptr: nowhere, it then says so).
  TkvSysRegSettings* Settings = nullptr;
  bool ChangesMade = false;

  void CreateGUI() override;
  void DoCloseQuery(TObject* Sender, bool& CanClose) override;
  void SaveSettingsClick(TObject* Sender);
  void CloseClick(TObject* Sender);
  void PickClick(TObject* Sender);
  void ResetPasswordClick(TObject* Sender);
  // Writes a new password to the session's DBP at once.
  void SetRegistryPassword(const std::u16string& aPWD);

  TEdit* edtAppName = nullptr;
  TBevel* Separator = nullptr;
  TEdit* edtDatabaseName = nullptr;
  TEdit* edtDatabasePath = nullptr;
  TButton* btnPick = nullptr;
  TEdit* edtRemoteIP = nullptr;
  TEdit* edtPort = nullptr;
  TLabel* lblPassword = nullptr;
  TLabel* lblPasswordPresent = nullptr;
  TButton* btnResetPassword = nullptr;
  TPanel* BottomPanel = nullptr;
  TLabel* lblHint = nullptr;
  TButton* btnSaveSettings = nullptr;
  TButton* btnClose = nullptr;
  TkvHintManager* HintManager = nullptr;

 protected:
  void DoShow() override;

 private:
  TLabel* AddLabel(const std::u16string& Caption, int32_t Top);
  TEdit* AddEdit(int32_t Top, int32_t Width);
  std::u16string FAppName, FDatabaseName, FDatabasePath, FRemoteIP, FPort;
  std::u16string FDatabasePassword;
};

// Every TkvSysRegSettings edits through this window from now on.
void InstallSysRegSettingsEditor();

// The hint texts of the window.
extern const char16_t* const kSysRegGeneralHint;
