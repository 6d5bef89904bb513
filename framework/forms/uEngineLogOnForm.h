// The engine log-on window, one for the utility's sessions and the
// modeller's change scripts: the engine user and its password (shown as
// dots). Its answer is used for that one connection only, never stored.
//
// Threading: main thread only.
#pragma once

#include <string>

#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbstdctrls.h"

// The engine log-on window: the engine user and its password (shown as
// dots), asked when a session has no stored password or the engine refused
// it. Its answer is used for that connection only.
class TEngineLogOnForm : public TForm {
  ZQB_CLASS(TEngineLogOnForm, TForm)
 public:
  explicit TEngineLogOnForm(TComponent* aOwner);
  // The window for the Administrator's password of a new database in
  // aFolder: a note above, the user fixed, the password typed twice.
  void AskForNewDatabase(const std::u16string& aFolder);
  TEdit* edtUser = nullptr;
  TEdit* edtPassword = nullptr;
  // The password again (nullptr unless a new database is made).
  TEdit* edtConfirm = nullptr;
  TButton* btnOK = nullptr;
  TButton* btnCancel = nullptr;
};
