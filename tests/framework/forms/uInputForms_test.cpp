// The log-on, change-password and database-settings windows on the shared
// fixture's People table (given a Current column and room for the hash),
// driven offscreen with every modal answered: a right password gives the
// user and level; a wrong one never logs on, and declining the retry ends
// the program (recorded); the placeholder log-on goes through the change
// window; "&Change" one key before the end, short and different new
// passwords refused; the settings window's Apply, Cancel and Port. The
// Screenshot suite pictures the log-on and change-password windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTest>

#include <string>
#include <vector>

#include "framework/data/uDB.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uForms.h"
#include "framework/forms/uInputForms.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using namespace kvtest;

// Scripts the log-on, change-password and settings windows while they are modal. A test queues an
// expectation in Answers before the call that opens a window; its callback works the live controls
// and returns a modal result, so the opening call returns only after the callback is done. Tests
// then compare the returned values with what was recorded on the way: Dialogs.Messages, the unused
// Dialogs.Questions, the Terminated count and the hash in People. The fixture replaces the shared
// iteration count and termination hook before a test body runs.
TModalAnswer Answered(int32_t Result) {
  TModalAnswer a;
  a.Result = Result;
  return a;
}

// After SetUp only Ada Smith (ID 2) has a real hash from this fixture. The rows added here keep
// raw text or NULL, so both hashed and unhashed stored values are met.
class InputForms : public TFrameworkFixture {
 protected:
  // The order matters: Current must exist before the UPDATE and the inserts name it, and the
  // UPDATE runs before the inserts so that Dan Left keeps FALSE. The inserts give no ID, so IDs 4
  // to 6 depend on their order; the tests read the placeholder's row as ID 4.
  std::vector<std::u16string> MoreTables() override {
    return {
        u"ALTER TABLE People ALTER COLUMN Password AS VARCHAR(120)",
        u"ALTER TABLE People ADD COLUMN Current BOOLEAN DEFAULT TRUE",
        u"UPDATE People SET Current = TRUE",
        // 4: the placeholder; 5: left the firm; 6: may not log on.
        u"INSERT INTO People (FullName, Password, SecurityLevelID, Current) VALUES ('Cleo Pratt', '~#~#~', 5, TRUE)",
        u"INSERT INTO People (FullName, Password, SecurityLevelID, Current) VALUES ('Dan Left', 'x', 9, FALSE)",
        u"INSERT INTO People (FullName, Password, SecurityLevelID, Current) VALUES ('Eve NoLogOn', NULL, 9, TRUE)",
    };
  }
  void SetUp() override {
    FIterations = LogOnSettings().HashIterations;
    LogOnSettings().HashIterations = 1000;
    TFrameworkFixture::SetUp();
    // A modal that no expectation covers becomes a test failure carrying its description.
    Answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << ZQBToUtf8(d); };
    FTerminate = LogOnTerminate();
    // Counts requests to end the program, so the test process survives them and can check how many
    // came.
    LogOnTerminate() = [this] { ++Terminated; };
    TkvLogOnLogic setter;
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs against a missing
    // hash for Ada.
    ASSERT_TRUE(setter.StoreNewPassword(2, u"ada secret"));
  }
  // The counting lambda holds this fixture's address, so the hook must be replaced before the
  // fixture is destroyed. The settings window is kept between calls, so it is freed here, while
  // the base fixture is still set up.
  void TearDown() override {
    LogOnTerminate() = FTerminate;
    FreeDBSettingsForm();
    TFrameworkFixture::TearDown();
    LogOnSettings().HashIterations = FIterations;
  }
  std::u16string StoredPassword(int32_t ID) {
    const std::vector<std::u16string> rows =
        Rows(u"SELECT Password FROM People WHERE ID = " + ZQBFromUtf8(std::to_string(ID)));
    // The marker makes a missing row show up as a failed comparison instead of an index past the
    // end.
    return rows.empty() ? u"(no row)" : rows[0];
  }
  // The cast gives null for any other kind of form, so use it only in a callback whose expected
  // caption belongs to the log-on window.
  static TkvDBLogOnForm* LogOnOf(TModalRequest& R) { return dynamic_cast<TkvDBLogOnForm*>(R.Form); }
  // The match is exact: the blank entry is found only by its five spaces. An unknown name fails
  // the test and leaves the selection as it was.
  static void Choose(TkvDBLogOnForm* F, const std::u16string& Name) {
    for (int32_t i = 0; i < F->AuthorCombo->Items().Count(); ++i)
      if (F->AuthorCombo->Items().Get(i) == Name) {
        // As the user picks it from the list.
        F->AuthorCombo->setCurrentIndex(i);
        // Qt sends activated only for a user's choice, not for setCurrentIndex, so it is emitted
        // by hand to reach handlers connected to it.
        emit F->AuthorCombo->activated(i);
        return;
      }
    ADD_FAILURE() << "no entry " << ZQBToUtf8(Name);
  }
  // Sends real key events, so key handlers run for each character and the text goes in at the
  // cursor. SetText replaces the whole text without any keys, and some tests depend on that
  // difference.
  static void Type(QWidget* W, const std::u16string& Text) {
    W->setFocus();
    QTest::keyClicks(W, ToQString(Text));
  }
  TScriptedAnswerer Answers;
  int32_t Terminated = 0;
  int32_t FIterations = 0;
  std::function<void()> FTerminate;
};

TEST_F(InputForms, ACheckedPasswordGivesTheAuthorAndLevel) {
  Answers.Expect(TModalKind::Form, u"Database logon for: ", [&](TModalRequest& r) {
    TkvDBLogOnForm* f = LogOnOf(r);
    EXPECT_EQ(f->Name(), u"SecurityPicker");
    EXPECT_EQ(f->ClientWidth(), 550);
    EXPECT_EQ(f->ClientHeight(), 200);
    std::vector<std::u16string> entries;
    for (int32_t i = 0; i < f->AuthorCombo->Items().Count(); ++i) entries.push_back(f->AuthorCombo->Items().Get(i));
    // Dan Left has a password but is not Current; Eve NoLogOn is Current but has a NULL password.
    // Either reason alone keeps a name off the list.
    EXPECT_EQ(entries, (std::vector<std::u16string>{u"     ", u"Ada Smith", u"Bob O'Neil", u"Cleo Pratt"}));
    EXPECT_FALSE(f->btnOK->Enabled());
    EXPECT_FALSE(f->btnChangePassword->Enabled());
    EXPECT_EQ(f->edtPassword->echoMode(), QLineEdit::Password);
    Choose(f, u"Ada Smith");
    // Log On needs only a chosen user; the change button is checked after a password has been
    // typed as well.
    EXPECT_TRUE(f->btnOK->Enabled());
    Type(f->edtPassword, u"ada secret");
    EXPECT_TRUE(f->btnChangePassword->Enabled());
    f->btnOK->Click();
    EXPECT_FALSE(f->isVisible());
    // The OK click has already closed the window, so the callback adds no result of its own.
    return Answered(mrNone);
  });
  TkvFormsDialogService service;
  const TkvLogOnResult r = service.ShowLogOnForm();
  EXPECT_TRUE(r.PasswordOK);
  EXPECT_EQ(r.AuthorID, 2);
  EXPECT_EQ(r.SecurityLevel, 3);
  EXPECT_TRUE(Dialogs.Messages.empty());
  EXPECT_EQ(Answers.Pending(), 0u);
  EXPECT_EQ(Terminated, 0);
}

TEST_F(InputForms, AWrongPasswordNeverLogsOnAndDecliningTheRetryEndsTheProgram) {
  struct TCase {
    const char16_t* User;
    const char16_t* Typed;
    const char* Why;
  };
  // The first case differs from the right password only in the case of its last letter, so the
  // comparison must be case-sensitive. The last one shows that another user's valid password does
  // not help.
  const std::vector<TCase> cases = {
      {u"Ada Smith", u"ada secreT", "another password"},
      {u"Bob O'Neil", u"bob pw", "a stored text that is no hash"},
      {u"     ", u"ada secret", "the blank entry"},
      {u"Cleo Pratt", u"ada secret", "the placeholder's user typing another"},
  };
  // One fixture serves all four cases, so messages and count start afresh each time; otherwise the
  // second case would see four messages instead of two.
  for (const TCase& c : cases) {
    Dialogs.Messages.clear();
    Terminated = 0;
    // The answers are used in order: true (Yes) for the first click keeps the window open, false
    // (No) for the second closes it and asks once for the program to end.
    Dialogs.Questions = {{u"Incorrect Password, retry?", true}, {u"Incorrect Password, retry?", false}};
    Answers.Expect(TModalKind::Form, u"Database logon for: ", [&](TModalRequest& r) {
      TkvDBLogOnForm* f = LogOnOf(r);
      Choose(f, c.User);
      Type(f->edtPassword, c.Typed);
      f->btnOK->Click();
      EXPECT_TRUE(f->isVisible()) << "Yes: another attempt; " << c.Why;
      EXPECT_EQ(Terminated, 0) << c.Why;
      // The refused password is selected: the next one typed replaces it.
      EXPECT_EQ(f->edtPassword->selectedText().size(), f->edtPassword->text().size()) << c.Why;
      f->btnOK->Click();
      EXPECT_FALSE(f->isVisible()) << c.Why;
      return Answered(mrNone);
    });
    const TkvLogOnResult r = ShowDBLogOnForm();
    EXPECT_FALSE(r.PasswordOK) << c.Why;
    EXPECT_EQ(r.SecurityLevel, 0) << c.Why;
    EXPECT_EQ(Terminated, 1) << c.Why;
    EXPECT_EQ(Dialogs.Messages, (std::vector<std::u16string>{u"Password Incorrect", u"Password Incorrect"})) << c.Why;
    EXPECT_TRUE(Dialogs.Questions.empty()) << c.Why;
  }
}

TEST_F(InputForms, AnEmptyBoxAsksOnLogOnAndOnClose) {
  // Log On with nothing typed, No: the check still runs, then the window
  // closes without ending the program.
  Dialogs.Questions = {{u"Incorrect Password, retry?", false}, {u"Incorrect Password, retry?", true}};
  Answers.Expect(TModalKind::Form, u"Database logon for: ", [&](TModalRequest& r) {
    TkvDBLogOnForm* f = LogOnOf(r);
    Choose(f, u"Ada Smith");
    f->btnOK->Click();
    EXPECT_FALSE(f->isVisible());
    return Answered(mrNone);
  });
  EXPECT_FALSE(ShowDBLogOnForm().PasswordOK);
  // One refusal is recorded although the first question was answered No, which shows that the
  // check ran.
  EXPECT_EQ(Dialogs.Messages, (std::vector<std::u16string>{u"Password Incorrect"}));
  // A declined retry after a typed wrong password counts one termination; with an empty box it
  // counts none.
  EXPECT_EQ(Terminated, 0);
  // Closing with an empty box: Yes keeps the window, No lets it close.
  Dialogs.Questions = {{u"Incorrect Password, retry?", true}, {u"Incorrect Password, retry?", false}};
  Answers.Expect(TModalKind::Form, u"Database logon for: ", [&](TModalRequest& r) {
    r.Form->Close();
    EXPECT_TRUE(r.Form->isVisible());
    r.Form->Close();
    EXPECT_FALSE(r.Form->isVisible());
    return Answered(mrCancel);
  });
  EXPECT_FALSE(ShowDBLogOnForm().PasswordOK);
  // Both answers are used up, so each of the two Close calls asked its question.
  EXPECT_TRUE(Dialogs.Questions.empty());
}

TEST_F(InputForms, EnterLogsOnAndBeepsAndOnlyPlainCharactersAreTyped) {
  Answers.Expect(TModalKind::Form, u"Database logon for: ", [&](TModalRequest& r) {
    TkvDBLogOnForm* f = LogOnOf(r);
    Choose(f, u"Ada Smith");
    Type(f->edtPassword, u"ada s");
    // The character is U+00E9, 233, so it is over the limit of 127. Nothing takes its place: "ada
    // s" and "cret" join to "ada scret".
    QKeyEvent accented(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\u00e9"));
    QApplication::sendEvent(f->edtPassword, &accented);
    Type(f->edtPassword, u"cret");
    EXPECT_EQ(f->edtPassword->Text(), u"ada scret") << "a character above 127 is swallowed";
    f->edtPassword->SetText(u"ada secret");
    // BeepCount is a running total, so only the difference across the key press means anything.
    const int32_t beeps = BeepCount();
    QTest::keyClick(f->edtPassword, Qt::Key_Return);
    EXPECT_EQ(BeepCount(), beeps + 1);
    return Answered(mrNone);
  });
  const TkvLogOnResult r = ShowDBLogOnForm();
  EXPECT_TRUE(r.PasswordOK);
  EXPECT_EQ(r.AuthorID, 2);
}

// Fills the change window key by key and presses "&Change", then OK.
void ChangeTo(TkvChangePasswordForm* C, const std::u16string& Current, const std::u16string& New) {
  C->lbCurrPassWord->SetText(Current);
  C->lbNewPassWord1->SetText(New);
  // Only the confirmation is typed: key presses in that box are what switch "&Change" on, and
  // setting its text whole would leave the button off.
  C->lbNewPassWord2->setFocus();
  QTest::keyClicks(C->lbNewPassWord2, ToQString(New));
  C->btnChangePword->Click();
  C->btnOK->Click();
}

TEST_F(InputForms, ThePlaceholderLogOnForcesTheChangeWindow) {
  Answers.Expect(TModalKind::Form, u"Database logon for: ", [&](TModalRequest& r) {
    TkvDBLogOnForm* f = LogOnOf(r);
    Choose(f, u"Cleo Pratt");
    Type(f->edtPassword, u"~#~#~");
    // Closing the change window without a new password: not logged on.
    Answers.Expect(TModalKind::Form, u"Change Your Password", Answered(mrCancel));
    // The change window opens inside this click, while the log-on window is still modal. That is
    // why its answer is queued from within the outer callback, just before the click.
    f->btnOK->Click();
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(f->PasswordOK());
    Answers.Expect(TModalKind::Form, u"Change Your Password", [&](TModalRequest& c) {
      auto* change = dynamic_cast<TkvChangePasswordForm*>(c.Form);
      // The log-on window hands over the password typed there; without one the change window would
      // refuse to open.
      EXPECT_EQ(change->CurrentPassword, u"~#~#~");
      ChangeTo(change, u"~#~#~", u"cleo's new one");
      return Answered(mrNone);
    });
    f->btnOK->Click();
    EXPECT_FALSE(f->isVisible());
    // After a successful change the new password is put in the box and the same click completes
    // the log-on.
    EXPECT_EQ(f->edtPassword->Text(), u"cleo's new one");
    return Answered(mrNone);
  });
  const TkvLogOnResult r = ShowDBLogOnForm();
  EXPECT_TRUE(r.PasswordOK);
  EXPECT_EQ(r.AuthorID, 4);
  EXPECT_EQ(r.SecurityLevel, 5);
  EXPECT_TRUE(PeoplePasswordMatches(u"cleo's new one", StoredPassword(4)));
  const std::u16string stillDefault =
      u"Password still set to the default, please update your password to avoid being hacked by other users";
  // The warning comes once per attempt, so the two clicks give two, and no "Password Incorrect" is
  // among them.
  EXPECT_EQ(Dialogs.Messages, (std::vector<std::u16string>{stillDefault, stillDefault}));
}

TEST_F(InputForms, ChangePasswordNeedsTheRightCurrentOne) {
  Answers.Expect(TModalKind::Form, u"Database logon for: ", [&](TModalRequest& r) {
    TkvDBLogOnForm* f = LogOnOf(r);
    Choose(f, u"Ada Smith");
    Type(f->edtPassword, u"wrong");
    // This message box goes through the modal answerer, while "Password Incorrect" is recorded in
    // Dialogs.Messages, so each is checked in its own place.
    Answers.Expect(TModalKind::Message, u"You must enter a valid password", Answered(mrOk));
    f->btnChangePassword->Click();
    EXPECT_EQ(Dialogs.Messages, (std::vector<std::u16string>{u"Password Incorrect"}));
    f->edtPassword->SetText(u"ada secret");
    Answers.Expect(TModalKind::Form, u"Change Your Password", [&](TModalRequest& c) {
      ChangeTo(dynamic_cast<TkvChangePasswordForm*>(c.Form), u"ada secret", u"ada better");
      return Answered(mrNone);
    });
    // Unlike the forced change at log-on, this leaves the window open with the new password filled
    // in; a click on OK is still needed.
    f->btnChangePassword->Click();
    EXPECT_TRUE(f->isVisible()) << "the user then logs on with the new password";
    EXPECT_EQ(f->edtPassword->Text(), u"ada better");
    f->btnOK->Click();
    return Answered(mrNone);
  });
  EXPECT_TRUE(ShowDBLogOnForm().PasswordOK);
  EXPECT_TRUE(PeoplePasswordMatches(u"ada better", StoredPassword(2)));
}

TEST_F(InputForms, TheChangeWindowsRules) {
  TkvChangePasswordForm c(nullptr);
  EXPECT_EQ(c.Caption(), u"Change Your Password");
  EXPECT_EQ(c.ClientWidth(), 555);
  EXPECT_EQ(c.ClientHeight(), 243);
  EXPECT_FALSE(c.btnChangePword->Enabled());
  // Typed key by key, "&Change" comes on while one character is missing;
  // pasted whole, it stays off.
  c.lbNewPassWord1->SetText(u"abcdefg");
  c.lbNewPassWord2->setFocus();
  QTest::keyClicks(c.lbNewPassWord2, "abcdefg");
  // The button came on when the box held "abcdef", six of the seven characters, and the seventh
  // key leaves it on.
  EXPECT_TRUE(c.btnChangePword->Enabled());
  EXPECT_FALSE(c.btnOK->Enabled());
  TkvChangePasswordForm pasted(nullptr);
  pasted.lbNewPassWord1->SetText(u"abcdefg");
  pasted.lbNewPassWord2->SetText(u"abcdefg");
  // End is a key press that changes no text: the box already holds seven of seven, so the
  // one-short moment never occurs.
  QTest::keyClick(pasted.lbNewPassWord2, Qt::Key_End);
  EXPECT_FALSE(pasted.btnChangePword->Enabled());

  struct TCase {
    const char16_t* New;
    const char16_t* Confirmation;
    const char16_t* Message;
    bool Changed;
  };
  // The length limit lies between the first and last case: five characters are refused, six
  // accepted. A null Message stands for no message at all.
  const std::vector<TCase> cases = {
      {u"abcde", u"abcde", u"Password must be more than 5 characters long", false},
      {u"abcdef", u"abcdeg", u"The two new passwords you have entered do not match, please retry", false},
      {u"abcdef", u"abcdef", nullptr, true},
  };
  for (const TCase& t : cases) {
    Dialogs.Messages.clear();
    c.lbNewPassWord1->SetText(t.New);
    c.lbNewPassWord2->SetText(t.Confirmation);
    // Setting the texts does not switch the button on, and an earlier case may have left it off,
    // so it is enabled by hand.
    c.btnChangePword->SetEnabled(true);
    c.btnChangePword->Click();
    EXPECT_EQ(c.PasswordChanged, t.Changed) << ZQBToUtf8(t.New);
    EXPECT_EQ(Dialogs.Messages, t.Message ? std::vector<std::u16string>{t.Message} : std::vector<std::u16string>{})
        << ZQBToUtf8(t.New);
    // Only the too-short refusal leaves the buttons alone; the mismatch and the accepted change
    // both turn "&Change" off and OK on. Comparing with a u16string compares the characters, not
    // the pointers.
    if (t.Changed == false && t.New == std::u16string(u"abcde")) {
      EXPECT_TRUE(c.btnChangePword->Enabled()) << "the buttons stay as they are";
    } else {
      EXPECT_FALSE(c.btnChangePword->Enabled());
      EXPECT_TRUE(c.btnOK->Enabled());
    }
  }
  EXPECT_EQ(c.btnOK->Caption(), u"&OK ... Log on");
  EXPECT_EQ(c.NewPassword(), u"abcdef");
  // Two different ones empty both boxes.
  c.lbNewPassWord1->SetText(u"abcdef");
  c.lbNewPassWord2->SetText(u"abcdeX");
  c.btnChangePword->Click();
  EXPECT_EQ(c.lbNewPassWord1->Text(), u"");
  EXPECT_EQ(c.lbNewPassWord2->Text(), u"");
  // Opened with no current password: the message, then closed at once.
  Dialogs.Messages.clear();
  TkvChangePasswordForm none(nullptr);
  Answers.Expect(TModalKind::Form, u"Change Your Password", Answered(mrOk));
  // The scripted answer is mrOk, yet the result is mrCancel: the window's own closing wins over
  // the answer.
  EXPECT_EQ(none.ShowModal(), mrCancel);
  EXPECT_EQ(Dialogs.Messages,
            (std::vector<std::u16string>{u"Unable to validate user or password, unable to open Change-Password Window"}));
  EXPECT_EQ(Answers.Pending(), 0u);
}

TEST_F(InputForms, TheSettingsWindowAppliesOnlyByApply) {
  TkvFormsDialogService service;
  TkvDatabasePick pick;
  pick.DatabaseName = u"Data";
  pick.RemoteIP = u"10.0.0.5";
  pick.Port = 12011;
  pick.ConfigFolder = u"/srv/app";
  pick.DBPassword = u"pw";
  // Cancel after typing: Apply stays False.
  Answers.Expect(TModalKind::Form, u"Select Database", [&](TModalRequest& r) {
    auto* f = dynamic_cast<TkvDBSettingsForm*>(r.Form);
    EXPECT_EQ(f->ClientWidth(), 430);
    EXPECT_EQ(f->ClientHeight(), 160);
    EXPECT_EQ(f->DatabaseName(), u"Data");
    EXPECT_EQ(f->Port(), 12011);
    EXPECT_FALSE(f->CloseButton->Enabled());
    Type(f->edtDatabaseName, u"2");
    EXPECT_TRUE(f->CloseButton->Enabled());
    f->CancelButton->Click();
    return Answered(mrNone);
  });
  // The pick carries values both ways. The edited name "Data2" comes back even after Cancel, so a
  // caller must look at Apply before using the other fields.
  service.ShowDatabasePicker(pick);
  EXPECT_FALSE(pick.Apply);
  EXPECT_EQ(pick.DatabaseName, u"Data2");
  // The kept window, Apply: True, and the button off again.
  Answers.Expect(TModalKind::Form, u"Select Database", [&](TModalRequest& r) {
    auto* f = dynamic_cast<TkvDBSettingsForm*>(r.Form);
    EXPECT_EQ(f->DatabaseName(), u"Data2");
    f->edtPort->SetText(u"");
    EXPECT_EQ(f->Port(), 0);
    f->edtPort->SetText(u"12a");
    // An empty port box reads as 0, but text that is not a number, such as "12a", throws, so a
    // caller of Port must expect the exception.
    EXPECT_THROW(f->Port(), EConvertError);
    f->edtPort->SetText(u"12020");
    f->CloseButton->Click();
    EXPECT_FALSE(f->CloseButton->Enabled());
    return Answered(mrNone);
  });
  service.ShowDatabasePicker(pick);
  EXPECT_TRUE(pick.Apply);
  EXPECT_EQ(pick.Port, 12020);
  // The fields not edited here come back as they went in.
  EXPECT_EQ(pick.RemoteIP, u"10.0.0.5");
  EXPECT_EQ(pick.ConfigFolder, u"/srv/app");
  EXPECT_EQ(pick.DBPassword, u"pw");
}

class ScreenshotInputForms : public InputForms {
 protected:
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    InputForms::SetUp();
    // Saving an image does not create folders, so the path is made first; an existing one is no
    // error.
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
  // Waits until the window is exposed and then handles pending events, so that the picture shows
  // the painted state. It uses EXPECT because gtest's ASSERT macros cannot be used in a function
  // that returns a value.
  static QImage Grab(QWidget* W, const char* Name) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(W));
    QCoreApplication::processEvents();
    const QImage image = W->grab().toImage();
    image.save(QString(ZQB_SCREENSHOT_DIR) + "/" + Name);
    return image;
  }
};

TEST_F(ScreenshotInputForms, LogOnAndChangePasswordWindows) {
  QImage logOn;
  int32_t okLeft = 0, okWidth = 0, comboWidth = 0;
  Answers.Expect(TModalKind::Form, u"Database logon for: ", [&](TModalRequest& r) {
    TkvDBLogOnForm* f = LogOnOf(r);
    Choose(f, u"Ada Smith");
    Type(f->edtPassword, u"abc");
    logOn = Grab(f, "log-on-window.png");
    // Positions are copied out while the window is up, since the checks run after ShowDBLogOnForm
    // has returned.
    okLeft = f->btnOK->Left();
    okWidth = f->btnOK->Width();
    comboWidth = f->AuthorCombo->Width();
    // "abc" was only for the picture; the right password replaces it so that the click logs on and
    // closes the window.
    f->edtPassword->SetText(u"ada secret");
    f->btnOK->Click();
    return Answered(mrNone);
  });
  ASSERT_TRUE(ShowDBLogOnForm().PasswordOK);
  ASSERT_FALSE(logOn.isNull());
  // The design colour left of the buttons and below the boxes; the buttons
  // at the right, drawn unlike it.
  EXPECT_EQ(logOn.pixelColor(300, 60), ToQColor(kInputFormColor));
  EXPECT_EQ(logOn.pixelColor(4, 140), ToQColor(kInputFormColor));
  EXPECT_EQ(okLeft, 360);
  EXPECT_EQ(okWidth, 180);
  EXPECT_EQ(comboWidth, 250);
  // With its left edge at 360 and a width of 180, the button runs from 360 to 540, so x = 450 is
  // its middle.
  EXPECT_NE(logOn.pixelColor(450, 35), ToQColor(kInputFormColor));
  EXPECT_NE(logOn.pixelColor(100, 40), ToQColor(kInputFormColor)) << "the combo's face";

  TkvChangePasswordForm change(nullptr);
  // With no current password the window would report an error and close when opened, so any text
  // will do here.
  change.CurrentPassword = u"x";
  change.lbCurrPassWord->SetText(u"x");
  change.Show();
  change.lbNewPassWord1->SetText(u"abcdefg");
  const QImage picture = Grab(&change, "change-password-window.png");
  change.Hide();
  EXPECT_EQ(picture.width(), 555);
  EXPECT_EQ(picture.height(), 243);
  // The dialog colour of the system settings.
  const TColor dialog = TColor(SystemSettings()->DialogFormsColor);
  EXPECT_EQ(change.Color(), dialog);
  EXPECT_EQ(picture.pixelColor(5, 5), ToQColor(dialog));
  EXPECT_FALSE(change.imgUlmexLogo->isVisible());
  // Each label above its box, the boxes 320 wide.
  for (TLabeledEdit* e : {change.lbCurrPassWord, change.lbNewPassWord1, change.lbNewPassWord2}) {
    EXPECT_EQ(e->Width(), 320);
    // The + 1 lets the label's bottom edge touch the box's top, but not overlap it.
    EXPECT_LT(e->EditLabel()->Top() + e->EditLabel()->Height(), e->Top() + 1);
    // Half of the 320 width and 17 down gives a point inside the box, away from its side edges.
    EXPECT_NE(picture.pixelColor(e->Left() + 160, e->Top() + 17), ToQColor(dialog)) << "the box's face";
  }
  EXPECT_EQ(change.btnOK->Left(), 378);
  // The point (458, 60) is 80 to the right of the button's left edge at 378, so it samples the
  // button's face and not the form behind it.
  EXPECT_NE(picture.pixelColor(378 + 80, 35 + 25), ToQColor(dialog));
}

}  // namespace
