// The find and replace dialogs and the search commands, offscreen: the
// history of 20 texts, the OK button following the text, the accessors,
// the confirmation's question and place, the commands' enabled state
// following the focused editor, and Find, Find Next and Replace run on it
// through the dialogs (answered by the scripted answerer). Under Xvfb: the
// find and replace dialogs as shown.
#include "framework/controls/uEditControls.h"
#include "framework/forms/uFindDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "framework/forms/uActions.h"
#include "platform/core/zqbstrings.h"
#include "platform/editor/zqbsyntaxeditor.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"

namespace {

std::vector<std::u16string> ItemsOf(const TStrings& aList) {
  std::vector<std::u16string> r;
  for (int32_t i = 0; i < aList.Count(); ++i) r.push_back(aList.Get(i));
  return r;
}

TModalAnswer Answer(int32_t aResult) {
  TModalAnswer a;
  a.Result = aResult;
  return a;
}

std::u16string T(int n) { return u"text " + FromQString(QString::number(n)); }

// The answerer's handler: types aText into the dialog's search box, checks
// that OK follows it, and closes with aResult.
TScriptedAnswerer::THandler TypeAndClose(const std::u16string& aText, TModalResult aResult) {
  return [aText, aResult](TModalRequest& Request) {
    auto* d = dynamic_cast<TkvTextFindDialog*>(Request.Form);
    EXPECT_NE(d, nullptr);
    TComboBox* box = nullptr;
    TButton* ok = nullptr;
    if (auto* f = dynamic_cast<TkvFindDialog*>(d)) box = f->TextComboBox, ok = f->OkButton;
    if (auto* r = dynamic_cast<TkvReplaceDialog*>(d)) box = r->SearchComboBox, ok = r->OkButton;
    if (box != nullptr) {
      box->SetText(u"");
      EXPECT_FALSE(ok->Enabled());
      QTest::keyClicks(box->lineEdit(), ToQString(aText));
      EXPECT_EQ(ok->Enabled(), !aText.empty());
    }
    return Answer(aResult);
  };
}

TEST(FindDialogs, HistoryKeepsTwentyTextsTheOldestLast) {
  TScriptedAnswerer answers;
  TkvFindDialog find(nullptr);
  for (int i = 20; i >= 1; --i) find.TextComboBox->Items().Insert(0, T(i));  // text 1 newest ... text 20 oldest
  // Cancel changes nothing; OK with a 21st text puts it first, the entry
  // then twentieth goes and the oldest stays last.
  answers.Expect(TModalKind::Form, u"Search and find text", TypeAndClose(u"brand new", mrCancel));
  EXPECT_FALSE(find.Execute());
  EXPECT_EQ(find.TextComboBox->Items().Count(), 20);
  answers.Expect(TModalKind::Form, u"Search and find text", TypeAndClose(u"brand new", mrOk));
  EXPECT_TRUE(find.Execute());
  std::vector<std::u16string> items = ItemsOf(find.TextComboBox->Items());
  ASSERT_EQ(items.size(), 20u);
  EXPECT_EQ(items.front(), u"brand new");
  EXPECT_EQ(items[1], T(1));
  EXPECT_EQ(items.back(), T(20));
  EXPECT_EQ(std::count(items.begin(), items.end(), T(19)), 0);
  EXPECT_EQ(find.GetSearchText(), u"brand new");
  // A text already listed is neither moved nor added (exact comparison).
  answers.Expect(TModalKind::Form, u"", TypeAndClose(T(5), mrOk));
  EXPECT_TRUE(find.Execute());
  EXPECT_EQ(ItemsOf(find.TextComboBox->Items()), items);
  answers.Expect(TModalKind::Form, u"", TypeAndClose(u"TEXT 5", mrOk));
  EXPECT_TRUE(find.Execute());
  EXPECT_EQ(find.TextComboBox->Items().Get(0), u"TEXT 5");

  // The replace dialog: a listed search text still lets the replacement in.
  TkvReplaceDialog replace(nullptr);
  replace.SearchComboBox->Items().Add(u"old");
  replace.SetReplaceText(u"new");
  answers.Expect(TModalKind::Form, u"Find and Replace Text", TypeAndClose(u"old", mrOk));
  EXPECT_TRUE(replace.Execute());
  EXPECT_EQ(ItemsOf(replace.SearchComboBox->Items()), std::vector<std::u16string>{u"old"});
  EXPECT_EQ(ItemsOf(replace.ReplaceComboBox->Items()), std::vector<std::u16string>{u"new"});
  EXPECT_EQ(answers.Pending(), 0u);
}

TEST(FindDialogs, AccessorsAndLayout) {
  TkvFindDialog find(nullptr);
  TkvReplaceDialog replace(nullptr);
  EXPECT_EQ(find.Caption(), u"Search and find text");
  EXPECT_EQ(replace.Caption(), u"Find and Replace Text");
  EXPECT_EQ(find.Width(), 480);
  EXPECT_EQ(replace.Width(), 580);
  EXPECT_FALSE(find.OkButton->Enabled());
  find.SetReplaceText(u"ignored");
  EXPECT_EQ(find.GetReplaceText(), u"");
  EXPECT_FALSE(replace.GetSearchBackwards());
  replace.SetSearchBackwards(true);
  EXPECT_TRUE(replace.GetSearchBackwards());
  EXPECT_EQ(replace.rgSearchDirection->ItemIndex(), 1);
  replace.SetCaseSensitive(true);
  EXPECT_TRUE(replace.CaseSensitiveCheckBox->Checked());
  EXPECT_TRUE(replace.PromptOnReplaceCheckBox->Checked());
  EXPECT_TRUE(replace.ReplaceAllCheckBox->Checked());
  find.SetSearchText(u"x");
  EXPECT_TRUE(find.OkButton->Enabled());
  // The base dialog reads nothing.
  TkvTextFindDialog base(nullptr);
  base.SetSearchText(u"x");
  EXPECT_EQ(base.GetSearchText(), u"");
  EXPECT_FALSE(base.GetCaseSensitive());
}

TEST(FindDialogs, ConfirmationQuestionAndPlace) {
  struct TCase {
    TRect Editor;
    int32_t X, Y1, Y2;
    int32_t Left, Top;
  } cases[] = {
      // An editor narrower than the dialog: centred, 20 px left of it.
      {{100, 50, 300, 300}, 150, 300, 316, 80, 300 - 142 - 4},  // lower third: above the line
      {{100, 50, 300, 300}, 150, 100, 116, 80, 120},            // higher: below it
      // A wide editor: at X, kept inside its right edge.
      {{0, 0, 800, 600}, 100, 40, 56, 100, 60},
      {{0, 0, 800, 600}, 600, 40, 56, 460, 60},
  };
  TkvConfirmReplaceDialog confirm(nullptr);
  EXPECT_EQ(confirm.Width(), 340);
  EXPECT_EQ(confirm.Height(), 142);
  EXPECT_EQ(confirm.lblConfirmation->Caption(), u"Confirm Replace");
  for (const TCase& c : cases) {
    confirm.PrepareShow(c.Editor, c.X, c.Y1, c.Y2, u"100% \"done\"");
    EXPECT_EQ(confirm.Left(), c.Left) << c.X << "," << c.Y1;
    EXPECT_EQ(confirm.Top(), c.Top) << c.X << "," << c.Y1;
    EXPECT_EQ(confirm.Width(), 340);
    const TRect r = ConfirmReplaceBounds(c.Editor, c.X, c.Y1, c.Y2, 340, 142);
    EXPECT_EQ(r, (TRect{c.Left, c.Top, 340, 142}));
  }
  EXPECT_EQ(confirm.lblConfirmation->Caption(), u"Replace this occurence of \"100% \"done\"\"?");
  const std::vector<std::pair<TButton*, TModalResult>> buttons = {
      {confirm.btnReplace, mrYes}, {confirm.btnSkip, mrNo}, {confirm.btnCancel, mrCancel},
      {confirm.btnReplaceAll, mrYesToAll}};
  int32_t left = 8;
  for (const auto& [b, result] : buttons) {
    EXPECT_EQ(b->ModalResult, result);
    EXPECT_EQ(b->Left(), left);
    left += 79;
  }
}

// Two editors and a button on a shown window, the command list on it.
class SearchActions : public ::testing::Test {
 protected:
  void SetUp() override {
    Window = std::make_unique<TForm>(nullptr);
    Window->SetBounds(50, 50, 600, 400);
    SetMainForm(Window.get());
    Memo = new TMemo(Window.get());
    Memo->SetParent(Window.get());
    Memo->SetBounds(0, 0, 300, 200);
    Editor = new TSyntaxEditor(Window.get());
    Editor->SetParent(Window.get());
    Editor->SetBounds(300, 0, 300, 200);
    Button = new TButton(Window.get());
    Button->SetParent(Window.get());
    Button->SetBounds(0, 250, 80, 25);
    Window->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    Window->activateWindow();
    Actions = SystemActionList();
  }
  void TearDown() override {
    FreeSystemActionList();
    SetMainForm(nullptr);
    Window.reset();
  }
  void Focus(QWidget* W) {
    W->setFocus();
    for (int i = 0; i < 100 && QApplication::focusWidget() != W; ++i) QTest::qWait(10);
    ASSERT_EQ(QApplication::focusWidget(), W);
  }
  std::unique_ptr<TForm> Window;
  TMemo* Memo = nullptr;
  TSyntaxEditor* Editor = nullptr;
  TButton* Button = nullptr;
  TkvSystemActionList* Actions = nullptr;
};

TEST_F(SearchActions, EnabledStateFollowsTheFocusedEditor) {
  EXPECT_EQ(Actions->SearchFind->Caption(), u"&Find");
  EXPECT_EQ(Actions->SearchFindNext->Caption(), u"Find &Next");
  EXPECT_EQ(Actions->SearchFindNext->ShortCut(), u"F3");
  EXPECT_EQ(Actions->SearchReplace->Caption(), u"Replace");
  EXPECT_EQ(Actions->SearchReplace->ImageIndex, 64);

  Editor->SetText(u"SELECT 1");
  Focus(Memo);  // empty
  EXPECT_FALSE(Actions->HandlesTarget());
  EXPECT_FALSE(Actions->SearchReplace->Enabled());
  QTest::keyClicks(Memo, "a");
  EXPECT_TRUE(Actions->HandlesTarget());
  EXPECT_TRUE(Actions->SearchFind->Enabled());
  Focus(Button);
  EXPECT_FALSE(Actions->HandlesTarget());
  Focus(Editor);
  EXPECT_TRUE(Actions->HandlesTarget());
  Editor->SetReadOnly(true);
  EXPECT_FALSE(Actions->HandlesTarget());
  Actions->UpdateTarget(Memo);
  EXPECT_TRUE(Actions->SearchFind->Enabled());
  Actions->UpdateTarget(nullptr);
  EXPECT_FALSE(Actions->SearchFind->Enabled());
  QLineEdit line;
  EXPECT_FALSE(SearchTargetIsCorrectClass(&line));
  line.setText("x");
  EXPECT_TRUE(SearchTargetIsCorrectClass(&line));
}

TEST_F(SearchActions, FindFindNextAndReplaceWorkOnTheFocusedEditor) {
  TScriptedAnswerer answers;
  Memo->SetText(u"cat dog");
  Editor->SetText(u"one two one two one");
  Focus(Editor);
  answers.Expect(TModalKind::Form, u"Search and find text", TypeAndClose(u"two", mrOk));
  Actions->SearchFind->Execute();
  EXPECT_EQ(Editor->SelStart(), 4);
  EXPECT_EQ(Editor->SelText(), u"two");
  Focus(Editor);
  Actions->SearchFindNext->Execute();
  EXPECT_EQ(Editor->SelStart(), 12);
  EXPECT_EQ(Memo->Text(), u"cat dog");  // the other editor is not searched

  // Replace asks at each occurrence: Yes, No, then Yes to all.
  Focus(Editor);
  Editor->SetSelStart(0);
  Editor->SetSelLength(0);
  answers.Expect(TModalKind::Form, u"Find and Replace Text", [](TModalRequest& Request) {
    auto* d = dynamic_cast<TkvReplaceDialog*>(Request.Form);
    d->SetSearchText(u"one");
    d->SetReplaceText(u"1");
    return Answer(mrOk);
  });
  std::vector<std::u16string> questions;
  for (TModalResult r : {mrYes, mrNo, mrYesToAll})
    answers.Expect(TModalKind::Form, u"", [r, &questions](TModalRequest& Request) {
      questions.push_back(dynamic_cast<TkvConfirmReplaceDialog*>(Request.Form)->lblConfirmation->Caption());
      return Answer(r);
    });
  Actions->SearchReplace->Execute();
  EXPECT_EQ(Editor->Text(), u"1 two one two 1");
  EXPECT_EQ(Actions->Replaced(), 2);
  ASSERT_EQ(questions.size(), 3u);
  EXPECT_EQ(questions[0], u"Replace this occurence of \"1\"?");
  EXPECT_EQ(answers.Pending(), 0u);

  // Focus on the memo: the commands now search it.
  Focus(Memo);
  answers.Expect(TModalKind::Form, u"Search and find text", TypeAndClose(u"dog", mrOk));
  Actions->SearchFind->Execute();
  EXPECT_EQ(FromQString(Memo->textCursor().selectedText()), u"dog");
}

// The syntax editors' own search commands on the installed dialogs: the
// find dialog preset to the word at the caret, Find Next enabled once a
// text was searched, and the confirmation at each replacement.
TEST_F(SearchActions, SyntaxEditorSearchesThroughTheInstalledDialogs) {
  InstallEditorSearchDialogs();
  TScriptedAnswerer answers;
  auto* edit = new TkvBaseSyntaxEdit(Window.get(), stSQL);
  edit->SetBounds(0, 0, 300, 200);
  edit->SetText(u"one two one two");
  edit->SetSelStart(5);
  edit->SetSelLength(0);
  EXPECT_FALSE(edit->actSearchNext->Enabled());
  std::u16string preset;
  answers.Expect(TModalKind::Form, u"Search and find text", [&preset](TModalRequest& Request) {
    auto* d = dynamic_cast<TkvFindDialog*>(Request.Form);
    preset = d->GetSearchText();
    d->SetSearchText(u"one");
    return Answer(mrOk);
  });
  edit->actSearch->Execute();
  EXPECT_EQ(preset, u"two");
  EXPECT_EQ(edit->SelStart(), 8);
  edit->actList->UpdateActions();
  EXPECT_TRUE(edit->actSearchNext->Enabled());
  edit->actSearchPrev->Execute();
  EXPECT_EQ(edit->SelStart(), 0);
  answers.Expect(TModalKind::Form, u"Find and Replace Text", [](TModalRequest& Request) {
    auto* d = dynamic_cast<TkvReplaceDialog*>(Request.Form);
    d->SetSearchText(u"two");
    d->SetReplaceText(u"2");
    return Answer(mrOk);
  });
  for (TModalResult r : {mrNo, mrYes}) answers.Expect(TModalKind::Form, u"", r);
  edit->actSearchReplace->Execute();
  EXPECT_EQ(edit->Text(), u"one two one 2");
  EXPECT_EQ(answers.Pending(), 0u);
  SetTextSearchDialogMaker(nullptr);
  SetConfirmReplaceAsker(nullptr);
}

class ScreenshotFindDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

// Whether the rectangle holds a dark pixel (drawn text).
bool HasDarkPixel(const QImage& Image, const QRect& Rect) {
  for (int y = std::max(0, Rect.top()); y <= std::min(Image.height() - 1, Rect.bottom()); ++y)
    for (int x = std::max(0, Rect.left()); x <= std::min(Image.width() - 1, Rect.right()); ++x)
      if (Image.pixelColor(x, y).lightness() < 80) return true;
  return false;
}

TEST_F(ScreenshotFindDialogs, FindAndReplaceAsShown) {
  TkvFindDialog find(nullptr);
  find.SetSearchText(u"Customers");
  find.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&find));
  QTest::qWait(50);
  const QImage f = find.grab().toImage();
  f.save(QString(ZQB_SCREENSHOT_DIR) + "/find-dialog.png");
  // The white about box, the dialog's own colour below it, the text typed.
  const QRect box = find.AboutBox->geometry();
  EXPECT_EQ(f.pixelColor(box.left() + 20, box.bottom() - 5), QColor(Qt::white));
  EXPECT_TRUE(find.OkButton->Enabled());
  EXPECT_LT(box.bottom(), find.OkButton->geometry().top());
  EXPECT_TRUE(HasDarkPixel(f, find.TextComboBox->geometry().translated(box.topLeft())));
  find.Hide();

  TkvReplaceDialog replace(nullptr);
  replace.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&replace));
  QTest::qWait(50);
  const QImage r = replace.grab().toImage();
  r.save(QString(ZQB_SCREENSHOT_DIR) + "/replace-dialog.png");
  const QRect rbox = replace.AboutBox->geometry();
  EXPECT_EQ(r.pixelColor(rbox.left() + 20, rbox.bottom() - 5), QColor(Qt::white));
  EXPECT_FALSE(replace.OkButton->Enabled());
  // The search box above the replacement box, both inside the about box.
  EXPECT_LT(replace.SearchComboBox->geometry().bottom(), replace.ReplaceComboBox->geometry().top());
  EXPECT_TRUE(HasDarkPixel(r, replace.InformationLabel->geometry().translated(rbox.topLeft())));
  replace.Hide();
}

}  // namespace
