// The session settings' edit window, offscreen through the test answerer:
// its look, saving what was changed (a port with letters refused), the
// password reset that writes at once without showing what was typed (its
// prompts mask the text), the folder pick, Enter and Escape; and its
// screenshot under Xvfb with its texts fitting their controls.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uToolbars.h"
#include "framework/data/uSysRegSettings.h"
#include "framework/forms/uForms.h"
#include "framework/forms/uFormsLogic.h"
#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbprotect.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "utility/uSysRegSettingsForm.h"

namespace uSysRegSettingsForm_test {

namespace {

// Text carries what an input prompt or a folder pick hands back. Replies that only close a window
// leave it empty.
TModalAnswer SessionReply(int32_t Result, const std::u16string& Text = u"") {
  TModalAnswer a;
  a.Result = Result;
  a.Text = Text;
  return a;
}

// Each test queues its expected answers first and then calls ConfirmSettings, which opens the
// window through the editor installed in SetUp. The window's handler works the form while it is
// up, so prompts and messages raised by its clicks are answered from the same queue.
class SessionSettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFormsServices();
    NoticeSettings().WaitLimit = 0;
    // Tests compare the complete list of notices, so those left by an earlier test must go first.
    NoticeSettings().Shown.clear();
    SetProtectionKeyFile({});
    InstallSysRegSettingsEditor();
  }
  // The installed editor is shared by the process. An empty one put back here keeps it from
  // reaching into a later test.
  void TearDown() override { SetSysRegSettingsEditor({}); }
  // Reads a saved value of the Alpha session as text, whatever its type. When ReadString throws,
  // the value is read as an integer and turned into text, so a number 12011 comes back as "12011".
  // A missing key or value gives "(none)", which keeps it apart from a value saved empty.
  static std::u16string Value(const std::u16string& Name) {
    TRegistryStore reg;
    if (!reg.OpenKey(u"SOFTWARE\\Ulmex\\Alpha", false) || !reg.ValueExists(Name)) return u"(none)";
    try {
      return reg.ReadString(Name);
    } catch (const Exception&) {
      return ZQBFromUtf8(std::to_string(reg.ReadInteger(Name)));
    }
  }
  static std::vector<std::u16string> Notices() {
    std::vector<std::u16string> out;
    for (const TkvShownNotice& n : NoticeSettings().Shown) out.push_back(n.Text);
    return out;
  }
  // Gives null when the request carries no form of this type. Handlers test for that and cancel
  // rather than use the pointer.
  static TkvSysRegSettingsForm* FormOf(TModalRequest& R) { return dynamic_cast<TkvSysRegSettingsForm*>(R.Form); }
};

TEST_F(SessionSettingsWindow, ShowsTheSessionAndSavesWhatChangedRefusingLettersInThePort) {
  TkvSysRegSettings settings(nullptr, u"Alpha");
  TScriptedAnswerer answers;
  bool looked = false;
  answers.Expect(TModalKind::Form, u"Edit and Confirm System Registry Settings for Alpha", [&](TModalRequest& R) {
    TkvSysRegSettingsForm* f = FormOf(R);
    // EXPECT followed by a plain return, because ASSERT returns without a value and would not
    // compile in a handler that must return an answer.
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return SessionReply(mrCancel);
    looked = true;
    EXPECT_EQ(f->width(), 550);
    // 310 high, or taller by what the bottom panel grew to show its
    // longest hint whole; the part above the panel stays 183 high.
    EXPECT_GE(f->height(), 310);
    // The smallest layout is 183 + 127 = 310. A panel grown to 140 would make the window 323 high,
    // and this difference would still be 183.
    EXPECT_EQ(f->height() - f->BottomPanel->height(), 183);
    EXPECT_EQ(f->Name(), u"SysRegSettingsForm");
    EXPECT_FALSE(f->MainToolbar->isVisible());
    EXPECT_EQ(f->edtAppName->Text(), u"Alpha");
    EXPECT_TRUE(f->edtAppName->isReadOnly());
    EXPECT_EQ(f->edtAppName->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(f->edtDatabaseName->Text(), u"Data");
    EXPECT_EQ(f->edtRemoteIP->Text(), u"127.0.0.1");
    EXPECT_EQ(f->edtPort->Text(), u"12010");
    EXPECT_EQ(f->lblPasswordPresent->Caption(), u"") << "no password saved";
    EXPECT_GE(f->BottomPanel->height(), 127);
    EXPECT_EQ(f->BottomPanel->Color(), RGBToColor(186, 226, 220));
    // The general hint with its line breaks as breaks (no blank before them).
    EXPECT_EQ(f->lblHint->Caption(),
              u"Use this screen to set the network and local computer locations\nfor the Database system.\nNote "
              u"that if a password has been stored it will NOT be shown here,\nyou can type a new password into "
              u"the \"System Password\" field\nif you need to update or change the password.");
    EXPECT_EQ(f->lblHint->textFormat(), Qt::PlainText);
    // Letters in the port box: refused at once, nothing marked.
    f->edtPort->SetText(u"12a");
    // This click raises the message box queued after the form, while the form's own handler is
    // still running.
    f->btnSaveSettings->Click();
    EXPECT_FALSE(f->ChangesMade);
    f->edtPort->SetText(u"12011");
    f->edtDatabaseName->SetText(u"Sales");
    // An emptied address must be stored as an empty value, so the check after the close expects ""
    // and not "(none)".
    f->edtRemoteIP->SetText(u"");
    f->btnSaveSettings->Click();
    EXPECT_TRUE(f->ChangesMade);
    f->btnClose->Click();
    return SessionReply(mrOk);
  });
  answers.Expect(TModalKind::Message, u"The port \"12a\" is not a whole number from 0 to 65535, please correct it",
                 mrOk);
  ASSERT_TRUE(settings.ConfirmSettings());
  EXPECT_TRUE(looked);
  // Nothing left in the queue proves that the port message really appeared, as well as the window.
  EXPECT_EQ(answers.Pending(), 0u);
  // The object passed through the window must hold the new values too, not only the registry.
  EXPECT_EQ(settings.Port, 12011);
  EXPECT_EQ(settings.DatabaseName, u"Sales");
  EXPECT_EQ(Value(u"Port"), u"12011");
  EXPECT_EQ(Value(u"RemoteIP"), u"");
  EXPECT_EQ(Value(u"DatabaseName"), u"Sales");
  TRegistryStore reg;
  ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex", false));
  // The parent key keeps a list of database names, each with a blank before it and a comma after
  // it. Only Sales was ever saved here, so the default Data is not in it.
  EXPECT_EQ(reg.ReadString(u"Databases"), u" Sales,");
  // The exact list also shows that the refused first click gave no notice of its own.
  EXPECT_EQ(Notices(), (std::vector<std::u16string>{u"Changes will be saved when you close",
                                                   u"New settings saved to the computer's Registry"}));
}

TEST_F(SessionSettingsWindow, ResetWritesTheNewPasswordAtOnceAndNeverShowsIt) {
  {
    // Saves a session with a password through a separate object, so the one built below has to
    // load it from the registry.
    TkvSysRegSettings first(nullptr, u"Alpha");
    first.DatabasePassword = u"old password";
    ASSERT_TRUE(first.SaveSettings());
  }
  NoticeSettings().Shown.clear();
  TkvSysRegSettings settings(nullptr, u"Alpha");
  ASSERT_EQ(settings.DatabasePassword, u"old password");
  // The counter runs on through the process, so only the difference counts. One beep is expected
  // in the whole run, though two entries are refused.
  const int32_t beeps = BeepCount();
  TScriptedAnswerer answers;
  answers.Expect(TModalKind::Form, u"Alpha", [&](TModalRequest& R) {
    TkvSysRegSettingsForm* f = FormOf(R);
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return SessionReply(mrCancel);
    EXPECT_EQ(f->lblPasswordPresent->Caption(), u"a password is saved for this application");
    f->btnResetPassword->Click();  // a wrong saved password
    f->btnResetPassword->Click();  // the right one, a short new one, then a long one
    f->btnClose->Click();
    return SessionReply(mrOk);
  });
  // The first click uses this prompt and the mismatch message, then stops. The second click uses
  // the rest: the right password, then "short" with 5 characters refused and asked for again, then
  // "brand new pw" with 12 accepted.
  answers.Expect(TModalKind::Input, u"Please enter the existing, saved password", SessionReply(mrOk, u"guess one"));
  answers.Expect(TModalKind::Message, u"does not match the saved password", mrOk);
  answers.Expect(TModalKind::Input, u"Please enter the existing, saved password", SessionReply(mrOk, u"old password"));
  answers.Expect(TModalKind::Input, u"Enter NEW password", SessionReply(mrOk, u"short"));
  answers.Expect(TModalKind::Message, u"Password should be more than 8 characters long please.", mrOk);
  answers.Expect(TModalKind::Input, u"Enter NEW password", SessionReply(mrOk, u"brand new pw"));
  ASSERT_TRUE(settings.ConfirmSettings());
  EXPECT_EQ(answers.Pending(), 0u);
  EXPECT_EQ(BeepCount(), beeps + 1);
  std::u16string clear;
  // The stored value is protected, so it has to be turned back into clear text before it can be
  // compared.
  ASSERT_TRUE(UnprotectText(Value(u"DBP"), clear));
  EXPECT_EQ(clear, u"brand new pw");
  EXPECT_EQ(settings.DatabasePassword, u"brand new pw");
  // The reset writes by itself and does not count as a change to save, so closing the window still
  // reports that nothing changed.
  EXPECT_EQ(Notices(), (std::vector<std::u16string>{
                           u"Done, password saved to Registry location \"\\HKEY_CURRENT_USER\\SOFTWARE\\Ulmex\\Alpha\"",
                           u"No changes made"}));
  // Goes through the texts the answerer recorded and looks for each password, the wrong guess
  // included.
  for (const std::u16string& shown : answers.Shown())
    for (const char16_t* secret : {u"guess one", u"old password", u"brand new pw"})
      EXPECT_EQ(shown.find(secret), std::u16string::npos) << ZQBToUtf8(shown);
}

TEST_F(SessionSettingsWindow, TheResetPromptsMaskWhatIsTyped) {
  {
    TkvSysRegSettings first(nullptr, u"Alpha");
    first.DatabasePassword = u"old password";
    ASSERT_TRUE(first.SaveSettings());
  }
  TkvSysRegSettings settings(nullptr, u"Alpha");
  TScriptedAnswerer answers;
  answers.Expect(TModalKind::Form, u"Alpha", [&](TModalRequest& R) {
    TkvSysRegSettingsForm* f = FormOf(R);
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return SessionReply(mrCancel);
    f->btnResetPassword->Click();
    f->btnClose->Click();
    return SessionReply(mrOk);
  });
  std::vector<bool> masked;
  std::vector<std::u16string> proposed;
  auto typed = [&](const std::u16string& aText) {
    // The text is copied into the handler because the string passed to typed is a temporary, gone
    // by the time the prompt appears. The two vectors are held by reference so the test can read
    // them after ConfirmSettings.
    return [&masked, &proposed, aText](TModalRequest& R) {
      masked.push_back(R.Password);
      proposed.push_back(R.Value);
      return SessionReply(mrOk, aText);
    };
  };
  answers.Expect(TModalKind::Input, u"Please enter the existing, saved password", typed(u"old password"));
  answers.Expect(TModalKind::Input, u"Enter NEW password", typed(u"short"));
  answers.Expect(TModalKind::Message, u"Password should be more than 8 characters long please.", mrOk);
  answers.Expect(TModalKind::Input, u"Enter NEW password", typed(u"brand new pw"));
  ASSERT_TRUE(settings.ConfirmSettings());
  EXPECT_EQ(answers.Pending(), 0u);
  // Three prompts are recorded: the existing password, the short one and its repeat. The message
  // between them is answered without this handler.
  EXPECT_EQ(masked, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(proposed, (std::vector<std::u16string>{u"", u"", u""}));
}

TEST_F(SessionSettingsWindow, EscapeClosesTheWindowAndEnterSavesTheSettings) {
  TkvSysRegSettings settings(nullptr, u"Alpha");
  TScriptedAnswerer answers;
  bool closedByEscape = false;
  answers.Expect(TModalKind::Form, u"Alpha", [&](TModalRequest& R) {
    TkvSysRegSettingsForm* f = FormOf(R);
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return SessionReply(mrCancel);
    f->edtPort->SetText(u"12015");
    QTest::keyClick(f->edtPort, Qt::Key_Return);  // "Save Settings"
    EXPECT_TRUE(f->ChangesMade);
    EXPECT_TRUE(f->isVisible()) << "saving waits for the close";
    QTest::keyClick(f->edtDatabaseName, Qt::Key_Escape);  // "Close"
    // Noted inside the handler, since the form is only reached through the request while it is
    // being answered.
    closedByEscape = !f->isVisible();
    // The key has already closed the window, so the reply brings no result of its own.
    return SessionReply(mrNone);
  });
  ASSERT_TRUE(settings.ConfirmSettings());
  EXPECT_TRUE(closedByEscape);
  EXPECT_EQ(answers.Pending(), 0u);
  EXPECT_EQ(Value(u"Port"), u"12015");
  EXPECT_EQ(Notices(), (std::vector<std::u16string>{u"Changes will be saved when you close",
                                                   u"New settings saved to the computer's Registry"}));
  // Escape with nothing saved: nothing is written.
  NoticeSettings().Shown.clear();
  answers.Expect(TModalKind::Form, u"Alpha", [&](TModalRequest& R) {
    TkvSysRegSettingsForm* f = FormOf(R);
    if (f != nullptr) QTest::keyClick(f->edtRemoteIP, Qt::Key_Escape);
    return SessionReply(mrNone);
  });
  // Confirming succeeds even when nothing was changed; only the notice tells the two outcomes
  // apart.
  ASSERT_TRUE(settings.ConfirmSettings());
  EXPECT_EQ(Notices(), std::vector<std::u16string>{u"No changes made"});
}

// What "Save Settings" marked is written whatever happens before the
// window closes: the window shown again (hidden and shown by the window
// system's restacking), or Escape arriving while the save's notice is up
// (the key handled inside the notice's wait, within the click).
TEST_F(SessionSettingsWindow, SavedSettingsAreWrittenWhateverClosesTheWindow) {
  struct TCase {
    const char* Name;
    bool ShownAgain;
    bool EscapeDuringNotice;
  };
  for (const TCase& c : {TCase{"shown again, then Escape", true, false},
                         TCase{"Escape inside the notice's wait", false, true},
                         TCase{"both", true, true}}) {
    SCOPED_TRACE(c.Name);
    TkvSysRegSettings settings(nullptr, u"Alpha");
    NoticeSettings().Shown.clear();
    TScriptedAnswerer answers;
    // The names run example, other, example, so each case differs from what the one before left in
    // the registry. With one name throughout, a lost write would go unnoticed in the later cases.
    const std::u16string name = c.ShownAgain ? u"example" : u"other";
    answers.Expect(TModalKind::Form, u"Alpha", [&](TModalRequest& R) {
      TkvSysRegSettingsForm* f = FormOf(R);
      EXPECT_NE(f, nullptr);
      if (f == nullptr) return SessionReply(mrCancel);
      f->edtDatabaseName->SetText(name);
      f->edtRemoteIP->SetText(u"");
      // A posted event waits in the queue until events are next processed, which puts the Escape
      // inside the click below. Qt takes ownership of the posted event and deletes it, so it must
      // come from new.
      if (c.EscapeDuringNotice)
        QCoreApplication::postEvent(f->edtDatabaseName,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
      QTest::mouseClick(f->btnSaveSettings, Qt::LeftButton);
      EXPECT_TRUE(f->ChangesMade);
      // If the queued Escape has already closed the window, it is not brought back. The same test
      // guards the key press below.
      if (c.ShownAgain && f->isVisible()) {
        f->hide();
        f->Show();
        QCoreApplication::processEvents();
      }
      if (f->isVisible()) QTest::keyClick(f->edtDatabaseName, Qt::Key_Escape);
      EXPECT_FALSE(f->isVisible());
      return SessionReply(mrNone);
    });
    ASSERT_TRUE(settings.ConfirmSettings());
    EXPECT_EQ(answers.Pending(), 0u);
    EXPECT_EQ(Value(u"DatabaseName"), name);
    EXPECT_EQ(Value(u"RemoteIP"), u"");
    EXPECT_EQ(settings.DatabaseName, name);
  }
}

TEST_F(SessionSettingsWindow, PickPutsTheFolderInTheBoxAndACancelEmptiesIt) {
  // The form is built directly, without a settings object, so nothing here goes through
  // ConfirmSettings.
  TkvSysRegSettingsForm form(nullptr);
  form.SetAppName(u"Alpha");
  form.SetDatabasePath(u"/srv/old");
  form.Show();
  ASSERT_NE(form.btnPick, nullptr);
  EXPECT_EQ(form.DatabasePath(), u"/srv/old");
  TScriptedAnswerer answers;
  // The two answers are used in this order, one for each click: first a folder, then a cancel.
  answers.Expect(TModalKind::Folder, u"Please pick a folder", SessionReply(mrOk, u"/srv/new"));
  answers.Expect(TModalKind::Folder, u"Please pick a folder", SessionReply(mrCancel));
  form.btnPick->Click();
  EXPECT_EQ(form.DatabasePath(), u"/srv/new");
  form.btnPick->Click();
  EXPECT_EQ(form.DatabasePath(), u"") << "the default folder";
  form.Close();
}

TEST(ScreenshotSessionSettings, TheEditWindow) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TkvSysRegSettingsForm form(nullptr);
  form.SetAppName(u"Alpha");
  form.SetDatabaseName(u"Data");
  form.SetDatabasePath(u"/srv/ulmex/Database");
  form.SetRemoteIP(u"127.0.0.1");
  form.SetPort(u"12010");
  // The text doubles as a marker: the last checks look for it in the caption that says a password
  // is saved.
  form.SetDatabasePassword(u"not shown");
  form.Show();
  // The window must be on screen and painted before it is grabbed, hence this wait and the short
  // one after it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTest::qWait(50);
  const QImage image = form.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/session-settings.png");
  const int h = form.height();
  EXPECT_EQ(image.size(), QSize(550, h));
  EXPECT_GE(h, 310);
  const int panel = form.BottomPanel->height();
  EXPECT_GE(panel, 127);
  // The bottom panel's colour at its corners, left of the buttons.
  EXPECT_EQ(QColor(image.pixel(3, h - 3)), QColor(186, 226, 220));
  // With a height of 310 and a panel of 127 the panel starts at row 183. Row 186 must have its
  // colour and row 180 must not, which pins the edge to within a few pixels.
  EXPECT_EQ(QColor(image.pixel(3, h - panel + 3)), QColor(186, 226, 220));
  EXPECT_NE(QColor(image.pixel(3, h - panel - 3)), QColor(186, 226, 220)) << "the panel ends where it starts";
  // A widget's geometry is relative to its parent, so the button's bottom is compared with the
  // panel's height and not with the window's.
  EXPECT_EQ(form.btnClose->geometry().bottom() < panel, true);
  // Every caption fits its control at the window's fonts.
  for (QLabel* label : form.findChildren<QLabel*>()) {
    // The hint wraps over several lines, so its one-line width says nothing; it is measured by
    // height further down.
    if (label == form.lblHint || label->text().isEmpty()) continue;
    EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
  }
  // The ampersand only marks the shortcut key and is not drawn, so it is taken out of a copy of
  // the text before measuring. The 8 pixels leave room for the button's edges: a 72 pixel text
  // needs a button at least 80 wide.
  for (QPushButton* button : form.findChildren<QPushButton*>())
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text().remove('&')) + 8, button->width())
        << button->text().toStdString();
  // The hint line: real line breaks, and each control's hint fits the
  // label's height at its width.
  EXPECT_TRUE(form.lblHint->text().contains('\n'));
  EXPECT_FALSE(form.lblHint->text().contains('\r'));
  EXPECT_FALSE(form.lblHint->text().contains("  "));
  // heightForWidth gives the height the wrapped text needs at the label's present width; more than
  // the label's height would cut off lines.
  EXPECT_LE(form.lblHint->heightForWidth(form.lblHint->width()), form.lblHint->height()) << "the general hint";
  // Each hint is put into the label directly, with the same line break conversion, so no mouse
  // movement is needed to test them all. A longer hint added to a control listed here is caught by
  // this loop.
  for (TControl* c : std::initializer_list<TControl*>{form.edtDatabaseName, form.edtDatabasePath, form.btnPick,
                                                      form.edtRemoteIP, form.edtPort, form.btnResetPassword,
                                                      form.btnSaveSettings, form.btnClose}) {
    form.lblHint->SetCaption(LabelLineBreaks(c->Hint()));
    EXPECT_LE(form.lblHint->heightForWidth(form.lblHint->width()), form.lblHint->height())
        << ZQBToUtf8(c->Hint());
  }
  EXPECT_LE(form.lblHint->geometry().bottom(), panel);
  EXPECT_LE(form.lblHint->geometry().right(), form.btnSaveSettings->geometry().left());
  // The loop left the last button's hint in the label, so the port's is set again for the second
  // picture.
  form.lblHint->SetCaption(LabelLineBreaks(form.edtPort->Hint()));
  QTest::qWait(30);
  form.grab().save(QString(ZQB_SCREENSHOT_DIR) + "/session-settings-port-hint.png");
  EXPECT_EQ(form.lblPasswordPresent->Caption(), u"a password is saved for this application");
  EXPECT_FALSE(form.lblPasswordPresent->Caption().find(u"not shown") != std::u16string::npos);
  form.Close();
}

}  // namespace

}  // namespace uSysRegSettingsForm_test
