// The memo windows on the shared fixture database, offscreen, every modal
// answered by the scripted answerer: the settings names, the memo window on
// a field (read-only without Post and Cancel, typing enabling them, Cancel
// restoring the stored text, Post writing it) and on a plain text, the
// data-bound syntax memo's Post and its close question only with unposted
// edits. Under Xvfb (a 1080-pixel screen): the syntax memo's place and the
// pictures of the memo and syntax memo windows.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <QTextCursor>

#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uLongTextEdits.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uFrameworkForms.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using namespace kvtest;

// Only Result is filled in; the other fields of the answer keep the defaults of TModalAnswer. The
// scripted steps below return it to close a modal window with the given result.
TModalAnswer Answered(int32_t Result) {
  TModalAnswer a;
  a.Result = Result;
  return a;
}

class MemoForms : public TFrameworkFixture {
 protected:
  // Two rows, so that a test can post into row 1 and then read row 2 to see that its neighbour was
  // left alone.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Notes (ID INTEGER NOT NULL PRIMARY KEY, Body CLOB)",
            u"INSERT INTO Notes (ID, Body) VALUES (1, 'stored text')",
            u"INSERT INTO Notes (ID, Body) VALUES (2, 'second')"};
  }
  void SetUp() override {
    TFrameworkFixture::SetUp();
    // ADD_FAILURE marks the test as failed but does not end it, so a modal nobody scripted is
    // reported by its description and the test body runs on.
    Answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << ZQBToUtf8(d); };
    Main = std::make_unique<TForm>(nullptr);
    Main->SetBounds(0, 0, 600, 400);
    // SetMainForm gets a plain pointer while Main keeps the ownership. TearDown therefore sets it
    // to nullptr before it resets Main, or the application would be left with a pointer to a freed
    // form.
    SetMainForm(Main.get());
    Query = std::make_unique<TkvQuery>(nullptr);
    // The order by ID puts the query on row 1 after Open, and the tests rely on that when they
    // expect "stored text" without moving the cursor first.
    Query->SQL()->SetText(u"SELECT ID, Body FROM Notes ORDER BY ID");
    // Asked for before Open, because the tests type into the field and expect this query to go to
    // dsEdit.
    Query->SetRequestSensitive(true);
    Query->Open();
  }
  void TearDown() override {
    // The memo window is shared by the whole process and may still be attached to Query when a
    // test ends early, so it is released while the query and the main form still exist.
    TkvMemoForm::ReleaseMemoForm();
    // Query is null when SetUp was skipped before making it: googletest runs TearDown after a
    // GTEST_SKIP in SetUp as well.
    if (Query) Query->CloseUnprepare();
    Query.reset();
    SetMainForm(nullptr);
    Main.reset();
    TFrameworkFixture::TearDown();
  }
  // Reads the stored value through DBExecQ, a query apart from the one the memo edits, so text
  // that is typed but not yet posted does not show up here. The query is closed before its SQL is
  // changed and again after the read, which leaves it free for its next user. aID must be one of
  // the rows made in MoreTables.
  std::u16string Body(int32_t aID) {
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->SQL()->SetText(u"SELECT Body FROM Notes WHERE ID = " + ZQBFromUtf8(std::to_string(aID)));
    q->Open();
    const std::u16string s = q->Fields(0)->AsString();
    q->CloseUnprepare();
    return s;
  }
  TScriptedAnswerer Answers;
  std::unique_ptr<TForm> Main;
  std::unique_ptr<TkvQuery> Query;
};

TEST_F(MemoForms, SettingsNamesAndTheSingleMemoWindow) {
  TkvMemoForm* memo = TkvMemoForm::Global();
  EXPECT_EQ(memo, TkvMemoForm::Global());
  EXPECT_EQ(memo->IniName, u"MemoFormSingleton");
  EXPECT_EQ(memo->Width(), 500);
  EXPECT_NE(memo->PopupMenu->ItemByCaption(u"Add Text From Template"), nullptr);
  TkvSyntaxMemoForm syntax(Main.get(), stSQL);
  EXPECT_EQ(syntax.IniName, u"SyntaxEditingForm");
  EXPECT_EQ(syntax.Width(), 900);
  TkvDBSyntaxMemoForm dbSyntax(Main.get(), stHTML);
  // The data-bound window uses the same settings name as the plain syntax window, so the two go by
  // one set of stored settings.
  EXPECT_EQ(dbSyntax.IniName, u"SyntaxEditingForm");
  // An unchanged text shows in the read-only colour; the first change
  // turns the editor white.
  EXPECT_EQ(syntax.SyntaxMemo->Color(), TColor(SystemSettings()->ReadOnlyColor));
  syntax.SyntaxMemo->SetText(u"SELECT 1");
  // The blank goes in through the editor's own insert after the text was set by code. The colour
  // is checked only after both, so the test does not tell which of the two turned the editor
  // white.
  syntax.SyntaxMemo->insertPlainText(QStringLiteral(" "));
  EXPECT_EQ(syntax.SyntaxMemo->Color(), clWhite);
}

TEST_F(MemoForms, MemoWindowOnAField) {
  TkvMemoForm* memo = TkvMemoForm::Global();
  memo->ShowMemo(Query.get(), u"Body", true);
  EXPECT_EQ(memo->MemoContent(), u"stored text");
  EXPECT_FALSE(memo->tbPost->Visible());
  EXPECT_FALSE(memo->tbCancel->Visible());
  memo->Close();

  // The same window is used again, now editable: Post is visible from the start but stays disabled
  // until the first key.
  memo->ShowMemo(Query.get(), u"Body", false);
  EXPECT_TRUE(memo->tbPost->Visible());
  EXPECT_FALSE(memo->tbPost->Enabled());
  memo->Memo->setFocus();
  // The cursor goes to the end first, so that the typed keys follow the stored text instead of
  // landing in front of it.
  memo->Memo->moveCursor(QTextCursor::End);
  QTest::keyClicks(memo->Memo, " more");
  EXPECT_TRUE(memo->tbPost->Enabled());
  EXPECT_TRUE(memo->tbCancel->Enabled());
  EXPECT_EQ(Query->State(), dsEdit);
  // Cancel: the stored text again, both buttons off.
  memo->CancelClick(nullptr);
  EXPECT_EQ(memo->MemoContent(), u"stored text");
  EXPECT_FALSE(memo->tbPost->Enabled());
  EXPECT_EQ(Query->State(), dsBrowse);
  // Post writes the field.
  memo->Memo->moveCursor(QTextCursor::End);
  QTest::keyClicks(memo->Memo, "!");
  memo->PostClick(nullptr);
  // Cancel dropped " more" before "!" was typed, so the row holds "stored text!" and not "stored
  // text more!".
  EXPECT_EQ(Body(1), u"stored text!");
  EXPECT_FALSE(memo->tbPost->Enabled());
  // Closing detaches the dataset.
  memo->tbCloseClick(nullptr);
  EXPECT_EQ(memo->Field(), nullptr);
  EXPECT_EQ(Body(2), u"second");
}

TEST_F(MemoForms, PlainTextComesBackWithTheEdits) {
  TkvMemoForm* memo = TkvMemoForm::Global();
  // The step has to be queued before ShowMemo is called, because the modal window is answered
  // inside that call. The lambda plays the user: it checks the window, changes the text and closes
  // with mrOk, after which ShowMemo returns the edited text.
  Answers.Expect(TModalKind::Form, u"Read me", [&](TModalRequest& r) {
    EXPECT_EQ(r.Form, memo);
    EXPECT_FALSE(memo->tbPost->Visible());
    EXPECT_EQ(memo->MemoContent(), u"plain");
    memo->Memo->SetText(u"plain, edited");
    return Answered(mrOk);
  });
  EXPECT_EQ(memo->ShowMemo(u"plain", u"Read me"), u"plain, edited");
  EXPECT_EQ(memo->Caption(), u"Read me");
  EXPECT_EQ(Body(1), u"stored text");
}

TEST_F(MemoForms, TheMemoIsTheLongTextEditorWithTheTextControls) {
  TkvMemoForm* memo = TkvMemoForm::Global();
  // An ASSERT, since the rest of the test makes sense only when the memo really is the database
  // long text editor.
  ASSERT_NE(dynamic_cast<TkvDBCLOBEditor*>(memo->Memo), nullptr);
  EXPECT_EQ(memo->MainToolbar->DBMemo, memo->Memo);
  for (const char16_t* caption : {u"Font", u"&Open", u"&Save", u"Find/Replace/Tags"})
    EXPECT_NE(memo->MainToolbar->ControlByCaption(caption), nullptr) << ZQBToUtf8(caption);
  EXPECT_TRUE(memo->Memo->TagSearching());
  // One binding: the record goes into edit at the first key and every
  // typed key stays; the field takes the text at the post only.
  memo->ShowMemo(Query.get(), u"Body", false);
  memo->Memo->setFocus();
  memo->Memo->moveCursor(QTextCursor::End);
  QTest::keyClicks(memo->Memo, " and [Notes 2]");
  EXPECT_EQ(Query->State(), dsEdit);
  EXPECT_EQ(memo->MemoContent(), u"stored text and [Notes 2]");
  EXPECT_EQ(Query->FieldByName(u"Body")->AsString(), u"stored text");
  memo->PostClick(nullptr);
  EXPECT_EQ(Body(1), u"stored text and [Notes 2]");
  // Another record shows its own text and leaves the buttons off.
  memo->tbCloseClick(nullptr);
  // The window was closed before the query moves, so the row change meets no attached memo; the
  // next ShowMemo binds to row 2 afresh.
  Query->Next();
  memo->ShowMemo(Query.get(), u"Body", false);
  EXPECT_EQ(memo->MemoContent(), u"second");
  EXPECT_FALSE(memo->tbPost->Enabled());
  EXPECT_EQ(Query->State(), dsBrowse);
  memo->tbCloseClick(nullptr);
}

TEST_F(MemoForms, AReadOnlyMemoTakesNoKeysAndAPlainTextTakesTyping) {
  TkvMemoForm* memo = TkvMemoForm::Global();
  memo->ShowMemo(Query.get(), u"Body", true);
  memo->Memo->setFocus();
  QTest::keyClicks(memo->Memo, "xyz");
  EXPECT_EQ(memo->MemoContent(), u"stored text");
  // Still browsing: the refused keys did not even start an edit of the record, which comparing the
  // text alone would not show.
  EXPECT_EQ(Query->State(), dsBrowse);
  memo->tbCloseClick(nullptr);
  // A plain text is typed into as any memo, and nothing reaches the table.
  Answers.Expect(TModalKind::Form, u"Notes to self", [&](TModalRequest&) {
    EXPECT_FALSE(memo->Memo->isReadOnly());
    memo->Memo->setFocus();
    memo->Memo->moveCursor(QTextCursor::End);
    QTest::keyClicks(memo->Memo, " typed");
    return Answered(mrOk);
  });
  EXPECT_EQ(memo->ShowMemo(u"first", u"Notes to self"), u"first typed");
  EXPECT_EQ(memo->Field(), nullptr);
  EXPECT_EQ(Body(1), u"stored text");
}

TEST_F(MemoForms, DBSyntaxMemoPostsAndAsksOnlyWithUnpostedEdits) {
  // Declared before the form, so it is destroyed after it and the editor's data source outlives
  // the editor.
  TDataSource source(nullptr);
  source.SetDataSet(Query.get());
  TkvDBSyntaxMemoForm form(Main.get(), stSQL);
  form.SyntaxMemo->SetDataSource(&source);
  form.SyntaxMemo->SetDataField(u"Body");
  std::vector<std::u16string> posted;
  // Each post is noted as field=text, which lets one vector show how many posts ran and what each
  // of them carried.
  form.OnAfterPost = [&](const std::u16string& aField, const std::u16string& aText) {
    posted.push_back(aField + u"=" + aText);
  };
  form.Show();
  ASSERT_NE(form.tbPost, nullptr);
  EXPECT_FALSE(form.tbPost->Enabled());
  // Closing unchanged asks nothing.
  form.tbCloseClick(nullptr);
  EXPECT_TRUE(Dialogs.AskedQuestions.empty());

  form.Show();
  form.SyntaxMemo->setFocus();
  form.SyntaxMemo->moveCursor(QTextCursor::End);
  QTest::keyClicks(form.SyntaxMemo, " X");
  EXPECT_TRUE(form.tbPost->Enabled());
  // No: closes without posting.
  Dialogs.Questions.push_back({u"Data has been edited, post changes to the database?", false});
  form.tbCloseClick(nullptr);
  EXPECT_EQ(Body(1), u"stored text");
  EXPECT_TRUE(posted.empty());
  // Ends the edit that typing " X" began, so the next round starts from the stored text and gives
  // "stored text Y" rather than "stored text X Y".
  Query->Cancel();

  form.Show();
  form.SyntaxMemo->setFocus();
  form.SyntaxMemo->moveCursor(QTextCursor::End);
  QTest::keyClicks(form.SyntaxMemo, " Y");
  EXPECT_EQ(form.SyntaxMemo->Text(), u"stored text Y");
  EXPECT_TRUE(form.tbPost->Enabled());
  Dialogs.Questions.push_back({u"Data has been edited, post changes to the database?", true});
  form.tbCloseClick(nullptr);
  EXPECT_EQ(Body(1), u"stored text Y");
  EXPECT_EQ(posted, std::vector<std::u16string>{u"Body=stored text Y"});
  // One question for the No round and one for the Yes round; the first, unchanged close added
  // none.
  EXPECT_EQ(Dialogs.AskedQuestions.size(), 2u);
}

class ScreenshotMemoForms : public MemoForms {
 protected:
  void SetUp() override {
    // Skips before the base SetUp, so no form or query is made offscreen.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    MemoForms::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotMemoForms, SyntaxMemoPlaceAndPictures) {
  // The expected place is worked out from this height: 1080 * 3 / 4 = 810 for the window, and
  // (1080 - 810) / 2 = 135 above it. On another screen both numbers would be wrong, so the test
  // stops here.
  ASSERT_EQ(Screen()->Height(), 1080);
  TkvSyntaxMemoForm syntax(Main.get(), stSQL);
  EXPECT_EQ(syntax.Height(), 810);
  EXPECT_EQ(syntax.Top(), 135);
  syntax.SyntaxMemo->SetText(u"SELECT ID, Body\r\nFROM Notes\r\nWHERE ID = 1");
  syntax.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&syntax));
  // qWait keeps the event loop running, which gives the exposed window time to paint before it is
  // grabbed.
  QTest::qWait(50);
  const QImage picture = syntax.grab().toImage();
  picture.save(QString(ZQB_SCREENSHOT_DIR) + "/syntax-memo-window.png");
  // Below the last line the editor shows its read-only colour.
  const QPoint inside = syntax.SyntaxMemo->mapTo(&syntax, QPoint(syntax.SyntaxMemo->width() / 2,
                                                                  syntax.SyntaxMemo->height() - 20));
  EXPECT_EQ(picture.pixelColor(inside), QColor(ToQColor(TColor(SystemSettings()->ReadOnlyColor))));
  syntax.Close();

  TkvMemoForm* memo = TkvMemoForm::Global();
  memo->ShowMemo(Query.get(), u"Body", false);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(memo));
  QTest::qWait(50);
  const QImage memoPicture = memo->grab().toImage();
  memoPicture.save(QString(ZQB_SCREENSHOT_DIR) + "/memo-window.png");
  EXPECT_EQ(memo->Width(), 500);
  // The memo begins at or below the toolbar's lower edge, so the toolbar covers none of its text.
  EXPECT_GE(memo->Memo->Top(), memo->MainToolbar->Height());
  memo->tbCloseClick(nullptr);
}

}  // namespace
