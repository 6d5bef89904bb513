// The engine log-on window (see uEngineLogOnForm.h).
#include "framework/forms/uEngineLogOnForm.h"

#include <QLineEdit>
#include <QWidget>

// ---- The engine log-on window -----------------------------------------------------------------

TEngineLogOnForm::TEngineLogOnForm(TComponent* aOwner) : TForm(aOwner) {
  SetCaption(u"Engine Log-On");
  SetBorderStyle(bsDialog);
  Position = poScreenCenter;
  SetClientWidth(320);
  SetClientHeight(120);
  // The caption sits 3 pixels below the top of its edit box, so the text lines up with the taller
  // box.
  auto label = [this](const std::u16string& aCaption, int32_t aTop) {
    auto* l = new TLabel(this);
    l->SetParent(this);
    l->SetCaption(aCaption);
    l->SetBounds(10, aTop + 3, 90, 18);
  };
  label(u"Engine User:", 12);
  edtUser = new TEdit(this);
  edtUser->SetParent(this);
  edtUser->SetBounds(100, 12, 205, 24);
  label(u"Password:", 44);
  edtPassword = new TEdit(this);
  edtPassword->SetParent(this);
  edtPassword->SetBounds(100, 44, 205, 24);
  edtPassword->setEchoMode(QLineEdit::Password);
  btnOK = new TButton(this);
  btnOK->SetParent(this);
  btnOK->SetCaption(u"&OK");
  // The buttons have no click handlers; the modal result is what ends the window and tells the
  // caller the answer.
  btnOK->ModalResult = mrOk;
  btnOK->SetBounds(150, 82, 75, 26);
  btnCancel = new TButton(this);
  btnCancel->SetParent(this);
  btnCancel->SetCaption(u"&Cancel");
  btnCancel->ModalResult = mrCancel;
  btnCancel->SetBounds(230, 82, 75, 26);
}

// Reworks the finished log-on layout, so it is called once, before the window is shown: a second
// call would shift everything again and add a second note.
void TEngineLogOnForm::AskForNewDatabase(const std::u16string& aFolder) {
  constexpr int32_t kNoteHeight = 54;
  // Runs before the new controls are made, so only the original ones move; the password box goes
  // from 44 to 98. The controls added below include kNoteHeight in their own positions.
  for (QObject* child : children())
    if (auto* w = qobject_cast<QWidget*>(child)) w->move(w->x(), w->y() + kNoteHeight);
  auto* note = new TLabel(this);
  note->SetParent(this);
  note->SetWordWrap(true);
  note->SetCaption(u"There is no database in \"" + aFolder +
                   u"\" yet. A new one is made there: give its Administrator a password.");
  note->SetBounds(10, 8, 300, kNoteHeight - 8);
  // Only locks the box; the user name in it has to be set separately.
  edtUser->setReadOnly(true);
  auto* label = new TLabel(this);
  label->SetParent(this);
  label->SetCaption(u"Again:");
  label->SetBounds(10, 76 + kNoteHeight + 3, 90, 18);
  edtConfirm = new TEdit(this);
  edtConfirm->SetParent(this);
  edtConfirm->SetBounds(100, 76 + kNoteHeight, 205, 24);
  edtConfirm->setEchoMode(QLineEdit::Password);
  // The confirm box goes between the password and the buttons.
  for (TButton* b : {btnOK, btnCancel}) b->move(b->x(), b->y() + 32);
  // Gives 120 + 54 + 32 = 206. The buttons, moved from 82 to 168, end at 194.
  SetClientHeight(120 + kNoteHeight + 32);
}
