// The modal answerer: scripted answers for each kind of modal, a real form
// filled and clicked through QTest, an unexpected modal reported with its
// caption and text, a password query masked and the input window as wide
// as its caption; and the conversions and the shell opener's rule.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/zqbshell.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// Each answer is scripted in advance with the kind of modal and a piece of its text: "Delete" fits
// "Delete the row?". The two answers for "Name" are used up in the order they were given, first OK
// and then cancel.
TEST(ModalAnswerer, ScriptedAnswersByKind) {
  TScriptedAnswerer answers;
  answers.Expect(TModalKind::Question, u"Delete", mrNo);
  answers.Expect(TModalKind::Input, u"Name", TModalAnswer{mrOk, u"Ada", clBlack, {}});
  answers.Expect(TModalKind::Input, u"Name", mrCancel);
  answers.Expect(TModalKind::SaveFile, u"Save", TModalAnswer{mrOk, u"/tmp/x.txt", clBlack, {}});
  answers.Expect(TModalKind::Color, u"", mrCancel);
  // The default button is mrYes, so mrNo can only have come from the script.
  EXPECT_EQ(MessageDlg(u"Delete the row?", mtConfirmation, mbYes | mbNo, mrYes), mrNo);
  std::u16string value = u"old";
  EXPECT_TRUE(InputQuery(u"People", u"Name", value));
  EXPECT_EQ(value, u"Ada");
  // A cancelled query returns false and leaves the variable alone: it still holds the first
  // query's answer.
  EXPECT_FALSE(InputQuery(u"People", u"Name", value));
  EXPECT_EQ(value, u"Ada");
  std::u16string file;
  EXPECT_TRUE(SaveFileDialog(u"Save as", u"Text files|*.txt", u"txt", file));
  EXPECT_EQ(file, u"/tmp/x.txt");
  TColor color = clRed;
  EXPECT_FALSE(ColorDialog(color));
  EXPECT_EQ(color, clRed);  // kept on cancel
  // No answer is left over, so each of the five modals really asked for one.
  EXPECT_EQ(answers.Pending(), 0u);
}

TEST(ModalAnswerer, APasswordQueryMasksAndProposesNothing) {
  TScriptedAnswerer answers;
  std::vector<bool> masked;
  std::vector<std::u16string> proposed;
  // An answer can be a function too. It is given the request before the answer goes back, which
  // lets the test record what the user would have been offered.
  auto record = [&](TModalRequest& Request) {
    masked.push_back(Request.Password);
    proposed.push_back(Request.Value);
    return TModalAnswer{mrOk, u"typed", clBlack, {}};
  };
  answers.Expect(TModalKind::Input, u"Password", record);
  answers.Expect(TModalKind::Input, u"Name", record);
  std::u16string secret = u"old secret";
  // The last argument marks a password. The old value is not proposed in the request, yet the
  // variable still receives what was typed.
  EXPECT_TRUE(InputQuery(u"Saved password", u"Password: ", secret, true));
  EXPECT_EQ(secret, u"typed");
  std::u16string name = u"Ada";
  EXPECT_TRUE(InputQuery(u"People", u"Name", name));
  EXPECT_EQ(masked, (std::vector<bool>{true, false}));
  EXPECT_EQ(proposed, (std::vector<std::u16string>{u"", u"Ada"}));
}

TEST(InputDialog, MasksAPasswordAndIsAsWideAsItsCaption) {
  const std::u16string caption = u"Please enter the existing, saved password";
  // The caller owns the returned dialog, hence the unique_ptr.
  std::unique_ptr<QInputDialog> dialog(NewInputDialog(caption, u"Password: ", u"old", true));
  EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Password);
  // The value "old" was passed in, but a password field starts empty.
  EXPECT_EQ(dialog->textValue(), QString());
  EXPECT_EQ(dialog->windowTitle(), QString::fromStdU16String(caption));
  // The width is measured with the bold font, in which the same caption runs wider than in the
  // normal one as a rule.
  QFont bold = QApplication::font();
  bold.setBold(true);
  // The caption in bold, with at least 100 pixels for the title bar's icon
  // and buttons.
  EXPECT_GE(dialog->width(), QFontMetrics(bold).horizontalAdvance(QString::fromStdU16String(caption)) + 100);
  std::unique_ptr<QInputDialog> plain(NewInputDialog(u"Name", u"Name:", u"Ada", false));
  EXPECT_EQ(plain->textEchoMode(), QLineEdit::Normal);
  EXPECT_EQ(plain->textValue(), QString("Ada"));
}

TEST(ModalAnswerer, AFormIsFilledAndClicked) {
  TScriptedAnswerer answers;
  TForm form(nullptr);
  form.SetCaption(u"Log on");
  // The form is the owner of the edit and the button, so the test does not delete them.
  TEdit* edit = new TEdit(&form);
  edit->SetParent(&form);
  TButton* ok = new TButton(&form);
  ok->SetParent(&form);
  ok->SetCaption(u"OK");
  // The result ShowModal returns once this button is clicked.
  ok->ModalResult = mrOk;
  // Runs while the form is open inside ShowModal, so the keys and the click reach real, visible
  // controls.
  answers.Expect(TModalKind::Form, u"Log on", [&](TModalRequest& Request) {
    EXPECT_EQ(Request.Form, &form);
    EXPECT_TRUE(form.isVisible());
    QTest::keyClicks(edit, "ada");
    QTest::mouseClick(ok, Qt::LeftButton);
    // This is merely the fallback for a form that nothing has closed; the click has already set
    // mrOk, which wins.
    return TModalAnswer{mrCancel, u"", clBlack, {}};
  });
  EXPECT_EQ(form.ShowModal(), mrOk);  // the button's result, not the fallback
  EXPECT_EQ(edit->Text(), u"ada");
  EXPECT_FALSE(form.isVisible());
}

TEST(ModalAnswerer, AnUnexpectedModalIsReportedWithCaptionAndText) {
  TScriptedAnswerer answers;
  std::u16string reported;
  answers.OnUnexpected = [&](const std::u16string& D) { reported = D; };
  // An answer is waiting, but for an input and not for a message, so it must not be used for the
  // message below.
  answers.Expect(TModalKind::Input, u"Name", mrOk);
  // The modal raises an exception instead of opening, so a test without a fitting answer fails and
  // does not hang.
  EXPECT_THROW(MessageDlg(u"Disk full", mtError, mbOK, 0, u"Saving"), Exception);
  // The report is made of the kind, the caption and the text, in that order.
  EXPECT_EQ(reported, u"message: Saving | Disk full");
}

TEST(ModalAnswerer, WithoutAnswererOffscreenRaises) {
  // The case needs no answerer to be installed, so one used by an earlier test must have removed
  // itself when it was destroyed.
  ASSERT_EQ(ModalAnswerer(), nullptr);
  EXPECT_THROW(MessageDlg(u"Hello", mtInformation, mbOK), Exception);
  std::u16string v;
  EXPECT_THROW(InputQuery(u"c", u"p", v), Exception);
}

TEST(QtConvert, ValuesRoundTrip) {
  // The last character lies outside the 16-bit range and takes two units, which must both survive.
  EXPECT_EQ(FromQString(ToQString(u"Gr\u00fc\u00dfe \U0001F600")), u"Gr\u00fc\u00dfe \U0001F600");
  // A leading U+FEFF is kept, once or twice.
  for (const std::u16string text : {u"\uFEFFa", u"\uFEFF\uFEFFb", u""})
    EXPECT_EQ(FromQString(ToQString(text)), text);
  EXPECT_EQ(ToQColor(clSkyBlue), QColor(166, 202, 240));
  // A TColor keeps blue in the high byte and red in the low one: blue 255 is FF, green 160 is A0
  // and red 66 is 42, which gives FFA042.
  EXPECT_EQ(FromQColor(QColor(66, 160, 255)), TColor(0xFFA042));
  // The same order read back: D3 is red 211, E0 is green 224 and E7 is blue 231.
  EXPECT_EQ(ToQColor(0xE7E0D3), QColor(211, 224, 231));
  // 5 March 2024 09:07:30 is 45356 days and a part.
  const QDateTime when(QDate(2024, 3, 5), QTime(9, 7, 30));
  const double t = QDateTimeToDateTime(when);
  // The time is the fraction of a day: 9:07:30 is 32850 seconds, and 32850 / 86400 is about
  // 0.3802.
  EXPECT_NEAR(t, 45356.0 + (9 * 3600 + 7 * 60 + 30) / 86400.0, 1e-9);
  EXPECT_EQ(DateTimeToQDateTime(t), when);
  EXPECT_EQ(FromQVariant(ToQVariant(Variant(int32_t(42)))).AsInteger(), 42);
  EXPECT_EQ(FromQVariant(ToQVariant(Variant(u"x"))).AsString(), u"x");
  EXPECT_TRUE(FromQVariant(ToQVariant(Variant::Null())).IsNull());
  EXPECT_EQ(QtKeyToVirtualKey(Qt::Key_Return), VK_RETURN);
  EXPECT_EQ(QtKeyToVirtualKey(Qt::Key_Escape), VK_ESCAPE);
  EXPECT_EQ(QtKeyToVirtualKey(Qt::Key_Delete), VK_DELETE);
  // A letter key has the code of its capital letter.
  EXPECT_EQ(QtKeyToVirtualKey(Qt::Key_B), uint16_t('B'));
  // Names and patterns alternate in the source text. The space before the second name is dropped,
  // and its pattern is not added again because the name already ends with it.
  EXPECT_EQ(QtFilterOf(u"Text files|*.txt| All files (*.*)|*.*"), u"Text files (*.txt);;All files (*.*)");
}

// Stands in for the last step of opening: it notes the target and starts nothing. Targets that
// Open refuses do not get here, so Opened lists the accepted ones.
class TRecordingOpener : public TShellOpener {
 public:
  std::vector<std::u16string> Opened;

 protected:
  bool DoOpen(const std::u16string& Target, TShellTarget, std::u16string&) override {
    Opened.push_back(Target);
    return true;
  }
  bool DoPrint(const std::u16string&, std::u16string&) override { return true; }
};

TEST(ShellOpener, OpensFilesFoldersAndWebAddressesOnly) {
  // The environment variable must be set before the test runs, since a path cannot be made from a
  // null pointer.
  const std::filesystem::path dir = std::filesystem::path(getenv("ULMEX_CONFIG_DIR"));
  const std::string text = (dir / "notes.txt").string(), script = (dir / "run.sh").string(),
                    program = (dir / "tool").string();
  // Each temporary stream closes its file at the end of its statement, so the files are complete
  // before Open looks at them.
  std::ofstream(text) << "x";
  std::ofstream(script) << "echo";
  std::ofstream(program) << "x";
  ::chmod(program.c_str(), 0755);
  TRecordingOpener opener;
  std::u16string error;
  // The two programs are refused on different grounds: run.sh has no execute permission but a
  // script's name, while tool has no extension but is made executable. The web addresses show that
  // the scheme counts, and that a space spoils an otherwise accepted one.
  struct TCase {
    std::u16string Target;
    bool Opens;
  } cases[] = {{ZQBFromUtf8(text), true},          {ZQBFromUtf8(dir.string()), true},
               {u"https://example.org/a?b=1", true}, {u"http://example.org", true},
               {ZQBFromUtf8(script), false},         {ZQBFromUtf8(program), false},
               {u"/no/such/file.pdf", false},        {u"ftp://example.org", false},
               {u"file:///etc/passwd", false},       {u"https://a b", false},
               {u"", false}};
  for (const TCase& c : cases) EXPECT_EQ(opener.Open(c.Target, error), c.Opens) << ZQBToUtf8(c.Target);
  // The text file, the folder and the two web addresses; the other seven must not have reached
  // DoOpen.
  EXPECT_EQ(opener.Opened.size(), 4u);
}

TEST(ImageList, PlaceholdersCarryTheirNumber) {
  TImageList list(nullptr, 16, 16);
  list.AddPlaceholders(12);
  EXPECT_EQ(list.Count(), 12);
  EXPECT_FALSE(list.Icons(11).isNull());
  // Twelve icons have the indexes 0 to 11; one past the end gives an empty icon.
  EXPECT_TRUE(list.Icons(12).isNull());
  const QImage a = list.Icons(3).pixmap(16, 16).toImage(), b = list.Icons(4).pixmap(16, 16).toImage();
  // Neighbouring placeholders must look different, or a wrong image index would go unnoticed on
  // screen.
  EXPECT_NE(a, b);
  const QImage turned = RotateImage90(ResizeImage(a, 20, 10));
  // A quarter turn swaps the sides: 20 by 10 becomes 10 by 20.
  EXPECT_EQ(turned.size(), QSize(10, 20));
  EXPECT_FALSE(ImageFromBytes(ImageToJPEGBytes(a)).isNull());
}

}  // namespace

#include "platform/gui/zqbmenus.h"

namespace {

// A question opens over the window the user works in, not over the main
// window (which would come up over the asking window with it).
TEST(ScreenshotDialogs, AQuestionOpensAboveTheWindowThatAsked) {
  if (IsOffscreen()) GTEST_SKIP() << "windows are stacked under Xvfb (label screenshot)";
  TForm main(nullptr);
  main.SetBounds(0, 0, 600, 400);
  SetMainForm(&main);
  main.Show();
  TForm record(nullptr);
  record.SetBounds(100, 100, 300, 200);
  record.Show();
  record.activateWindow();
  // Activation is up to the window system and takes time. DialogParent depends on which window is
  // active, so the test waits here and stops if it does not happen.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&record));
  EXPECT_EQ(DialogParent(), &record);
  QWidget* parent = nullptr;
  // MessageDlg blocks until its box is closed, so the check is queued beforehand and runs in the
  // box's own event loop. It notes the parent and closes the box, which lets MessageDlg return.
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr) return;
    parent = box->parentWidget();
    box->close();
  });
  MessageDlg(u"Delete this record?", mtConfirmation, mbYes | mbNo);
  EXPECT_EQ(parent, &record);
  // Without an active window of the program: the main window.
  record.Hide();
  main.Hide();
  // The main form is still registered but hidden, and a hidden window is not used as a parent.
  EXPECT_EQ(DialogParent(), nullptr);
  // The registered pointer must be cleared before the local form it points to is destroyed.
  SetMainForm(nullptr);
}

TEST(Menus, ItemsBuildTheirMenuAndClickThroughActions) {
  TComponent owner(nullptr);
  TActionList actions(&owner);
  TAction* find = actions.Add(u"&Find");
  int found = 0, updates = 0;
  find->OnExecute = [&](TObject*) { ++found; };
  find->OnUpdate = [&](TObject*) { ++updates; };
  find->SetShortCut(u"Ctrl+F");
  TPopupMenu menu(&owner);
  TMenuItem* a = new TMenuItem(&menu);
  // The item gets no caption of its own; the text "&Find" checked below comes from the action.
  a->Action = find;
  menu.Items()->Add(a);
  TMenuItem* sep = new TMenuItem(&menu);
  // A caption of a single dash makes the item a separator.
  sep->SetCaption(u"-");
  menu.Items()->Add(sep);
  TMenuItem* sub = new TMenuItem(&menu);
  sub->SetCaption(u"&More");
  menu.Items()->Add(sub);
  TMenuItem* leaf = new TMenuItem(&menu);
  leaf->SetCaption(u"Leaf");
  int leafClicks = 0;
  leaf->OnClick = [&](TObject*) { ++leafClicks; };
  sub->Add(leaf);
  QMenu* q = menu.Menu();
  // Three entries at the top level; the leaf sits in the submenu of the third.
  ASSERT_EQ(q->actions().size(), 3);
  EXPECT_EQ(q->actions()[0]->text(), QString("&Find"));
  EXPECT_TRUE(q->actions()[1]->isSeparator());
  ASSERT_NE(q->actions()[2]->menu(), nullptr);
  // Triggering the Qt entry must arrive at the action's OnExecute, and the leaf's entry at its own
  // OnClick.
  q->actions()[0]->trigger();
  q->actions()[2]->menu()->actions()[0]->trigger();
  EXPECT_EQ(found, 1);
  EXPECT_EQ(leafClicks, 1);
  EXPECT_EQ(find->ShortCut(), u"Ctrl+F");
  actions.UpdateActions();
  EXPECT_GE(updates, 1);
  // A submenu shows its item's state: off, its entry is greyed.
  for (const bool enabled : {false, true}) {
    sub->Enabled = enabled;
    // Menu is called again after the change and the entry is looked up anew, so no pointer from
    // the earlier call is relied on.
    QAction* more = menu.Menu()->actions()[2];
    ASSERT_NE(more->menu(), nullptr);
    EXPECT_EQ(more->isEnabled(), enabled);
  }
  delete leaf;  // the owner's list and the parent's items forget it
  EXPECT_EQ(sub->Count(), 0);
}

}  // namespace
