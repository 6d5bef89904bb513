// The input, warning, progress and splash dialogs offscreen, every modal
// through the scripted answerer: the whole-number range notices, the size
// dialog's ratio and its conversion error, the neutral results of
// cancelled dialogs, the warning's countdown, the progress window's run
// (its Cancel cleared for the next run), the splash's picture name and
// pulse, Enter and Escape in each dialog. The Screenshot suite pictures the
// whole-number dialog, the progress window, the text box and the date
// picker under Xvfb and probes colour and geometry (a whole line of the
// text box's text, each of the calendar's day names whole in its column).
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QDir>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QSet>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <string>
#include <vector>

#include "framework/forms/uFrameworkDialogs.h"
#include "framework/forms/uFormsLogic.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbqtconvert.h"

namespace uFrameworkDialogs_test {

namespace {

// Handlers that press the dialog's own keys or buttons return mrNone, so the value a test checks
// comes from that press and not from the answerer. Handlers that only take a picture return
// mrCancel.
TModalAnswer Answered(int32_t Result) {
  TModalAnswer a;
  a.Result = Result;
  return a;
}

// Sleep returns at once, so code that waits through the wait clock does not hold up the tests.
class TQuickClock : public TWaitClock {
 public:
  void Sleep(int32_t) override {}
};

// The clock and the answerer are members, and members outlive TearDown, so TearDown can take both
// hooks out while the objects behind them still exist. A modal that a test did not announce fails
// it through OnUnexpected, with the dialog's description in the message.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFormsServices();
    SetWaitClock(&Clock);
    NoticeSettings().Shown.clear();
    NoticeSettings().WaitLimit = 0;
    Answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << ZQBToUtf8(d); };
  }
  void TearDown() override {
    SetWaitClock(nullptr);
    SetDialogService(nullptr);
  }
  std::vector<std::u16string> Notices() const {
    std::vector<std::u16string> n;
    for (const TkvShownNotice& s : NoticeSettings().Shown) n.push_back(s.Text);
    return n;
  }
  TQuickClock Clock;
  TScriptedAnswerer Answers;
};

// Range 1 to 10, with 5 as the opening value. Typing 12 gives 10 and a notice naming the upper
// limit; 0 and -3 give 1 and name the lower one. The limits belong to the range: 10 comes back as
// 10 with no notice.
TEST_F(Dialogs, WholeNumberOutsideTheRangeIsToldAndLimited) {
  struct TCase {
    const char* Typed;
    int32_t Result;
    const char16_t* Notice;  // nullptr: none
  } cases[] = {{"12", 10, u"12 exceeds maximum allowed (10), 10 returned ..."},
               {"0", 1, u"0 below minimum allowed (1), 1 returned ..."},
               {"-3", 1, u"-3 below minimum allowed (1), 1 returned ..."},
               {"7", 7, nullptr},
               {"10", 10, nullptr}};
  for (const TCase& c : cases) {
    NoticeSettings().Shown.clear();
    TkvSpinEditForm form(nullptr);
    // The handler is queued before Execute, because Execute runs the dialog modally and does not
    // come back until the handler has closed it. The empty prompt passed to Execute shows as "Pick
    // a whole number".
    Answers.Expect(TModalKind::Form, u"Pick a whole number", [&](TModalRequest&) {
      // Selecting the old text first makes the typed digits replace it; otherwise "12" would be
      // mixed into what the box already holds.
      form.SpinEdit->selectAll();
      QTest::keyClicks(form.SpinEdit, c.Typed);
      QTest::mouseClick(form.btnGo, Qt::LeftButton);
      return Answered(mrNone);
    });
    EXPECT_EQ(form.Execute(u"", 5, 1, 10), c.Result) << c.Typed;
    if (c.Notice != nullptr)
      EXPECT_EQ(Notices(), std::vector<std::u16string>{c.Notice}) << c.Typed;
    else
      EXPECT_TRUE(Notices().empty()) << c.Typed;
  }
  EXPECT_EQ(Answers.Pending(), 0u);
}

TEST_F(Dialogs, EnterInTheNumberBoxActsAsTheButton) {
  TkvSpinEditForm form(nullptr);
  Answers.Expect(TModalKind::Form, u"How many?", [&](TModalRequest&) {
    form.SpinEdit->selectAll();
    QTest::keyClicks(form.SpinEdit, "42");
    QTest::keyClick(form.SpinEdit, Qt::Key_Return);
    return Answered(mrNone);
  });
  EXPECT_EQ(form.Execute(u"How many?", 5, 1, 40), 40);
  EXPECT_EQ(Notices(), std::vector<std::u16string>{u"42 exceeds maximum allowed (40), 40 returned ..."});
}

// A cancelled dialog does not hand back its start value: the number is -1 although it opened with
// 5, and the text is empty although it opened with "Ada". The radio choice is -1, which no index
// can be, and the size dialog answers false.
TEST_F(Dialogs, CancelledDialogsGiveTheirNeutralResults) {
  TkvSpinEditForm spin(nullptr);
  Answers.Expect(TModalKind::Form, u"Pick a whole number", mrCancel);
  EXPECT_EQ(spin.Execute(u"", 5, 1, 10), -1);

  TkvStringInputForm text(nullptr);
  Answers.Expect(TModalKind::Form, u"Name?", mrCancel);
  EXPECT_EQ(text.Execute(u"Name?", u"Ada"), u"");
  Answers.Expect(TModalKind::Form, u"Name?", [&](TModalRequest&) {
    text.memEnteredText->SetText(u"O'Neil");
    QTest::mouseClick(text.sbGo, Qt::LeftButton);
    return Answered(mrNone);
  });
  EXPECT_EQ(text.Execute(u"Name?", u"Ada"), u"O'Neil");

  TkvRadioGroupForm radio(nullptr, std::vector<std::u16string>{u"One", u"Two", u"Three"});
  EXPECT_FALSE(radio.btnOK->Enabled());
  Answers.Expect(TModalKind::Form, u"", mrCancel);
  EXPECT_EQ(radio.Execute(), -1);
  Answers.Expect(TModalKind::Form, u"", [&](TModalRequest&) {
    radio.RadioGroup->Button(1)->click();
    EXPECT_TRUE(radio.btnOK->Enabled());
    QTest::mouseClick(radio.btnOK, Qt::LeftButton);
    return Answered(mrNone);
  });
  EXPECT_EQ(radio.Execute(), 1);
  EXPECT_EQ(radio.SelectedString(), u"Two");

  TkvHeightWidthForm size(nullptr);
  Answers.Expect(TModalKind::Form, u"", mrCancel);
  EXPECT_FALSE(size.Execute());
  EXPECT_EQ(Answers.Pending(), 0u);
}

TEST_F(Dialogs, EnterConfirmsAndEscapeCancelsEachDialog) {
  // Text input: Enter in its box is "&Go", Escape leaves it with nothing.
  TkvStringInputForm text(nullptr);
  for (const auto& [key, expected] : std::vector<std::pair<Qt::Key, std::u16string>>{{Qt::Key_Return, u"kept"},
                                                                                        {Qt::Key_Escape, u""}}) {
    // key = key makes a copy under the same name, since a C++17 lambda cannot capture a structured
    // binding directly.
    Answers.Expect(TModalKind::Form, u"Name for Backup file", [&, key = key](TModalRequest&) {
      QTest::keyClick(text.memEnteredText, key);
      return Answered(mrNone);
    });
    EXPECT_EQ(text.Execute(u"Name for Backup file", u"kept"), expected) << key;
  }
  // The warning: Escape is its Cancel, Enter its OK.
  TkvWarningForm warning(nullptr);
  for (const auto& [key, expected] :
       std::vector<std::pair<Qt::Key, bool>>{{Qt::Key_Escape, false}, {Qt::Key_Return, true}}) {
    Answers.Expect(TModalKind::Form, u"", [&, key = key](TModalRequest&) {
      QTest::keyClick(&warning, key);
      return Answered(mrNone);
    });
    EXPECT_EQ(warning.OK(u"Continue with action?", 20), expected) << key;
  }
  // The folder picker: Escape is its Cancel.
  TkvDirectorySelector folders(nullptr);
  Answers.Expect(TModalKind::Form, u"", [&](TModalRequest&) {
    QTest::keyClick(folders.fMemo, Qt::Key_Escape);
    return Answered(mrNone);
  });
  EXPECT_EQ(folders.Execute(u"/tmp"), u"");
  EXPECT_FALSE(folders.OKClicked);
  EXPECT_EQ(Answers.Pending(), 0u);
}

// Three runs on one form, each started again from 14 March 2026. Cancel gives the start date back,
// not a neutral value such as the -1 or the empty text of the other dialogs.
TEST_F(Dialogs, DatePickerReturnsTheChosenDateOrItsStart) {
  const double start = DateOfQDate(QDate(2026, 3, 14));
  TkvDatePickerForm form(nullptr);
  Answers.Expect(TModalKind::Form, u"Date Picker", mrCancel);
  EXPECT_EQ(form.Execute(start), start);
  // A date typed in the edit follows into the calendar; Enter closes.
  Answers.Expect(TModalKind::Form, u"Date Picker", [&](TModalRequest&) {
    EXPECT_EQ(form.Calendar->Date(), start);
    form.DateEdit->setDate(QDate(2026, 4, 1));
    EXPECT_EQ(form.Calendar->selectedDate(), QDate(2026, 4, 1));
    QTest::keyClick(form.DateEdit, Qt::Key_Return);
    return Answered(mrNone);
  });
  EXPECT_EQ(form.Execute(start), DateOfQDate(QDate(2026, 4, 1)));
  // A date activated on the calendar is the one returned.
  Answers.Expect(TModalKind::Form, u"Date Picker", [&](TModalRequest&) {
    // setSelectedDate only moves the selection; Qt emits activated for a user's Enter or double
    // click, so the test emits it by hand to play that step. That signal is what closes the dialog
    // here.
    form.Calendar->setSelectedDate(QDate(2026, 5, 2));
    emit form.Calendar->activated(QDate(2026, 5, 2));
    return Answered(mrNone);
  });
  EXPECT_EQ(form.Execute(start), DateOfQDate(QDate(2026, 5, 2)));
  EXPECT_EQ(form.ClientWidth(), 225 + 18);
}

TEST_F(Dialogs, FolderPickerFollowsTheTreeAndGivesNothingOnCancel) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath("reports/2026"));
  const std::u16string reports = (dir.path() + "/reports").toStdU16String();
  const std::u16string year = (dir.path() + "/reports/2026").toStdU16String();
  TkvDirectorySelector form(nullptr);
  Answers.Expect(TModalKind::Form, u"", [&](TModalRequest&) {
    EXPECT_EQ(form.SelectedPath(), reports);
    form.ShellTree->SetSelectedPath(year);  // a pick in the tree reaches the memo
    EXPECT_EQ(form.fMemo->Text(), year);
    QTest::mouseClick(form.btnGo, Qt::LeftButton);
    return Answered(mrNone);
  });
  EXPECT_EQ(form.Execute(reports), year);
  EXPECT_TRUE(form.OKClicked);
  // Cancel wins over whatever the memo holds: "/typed/folder" is dropped and the result is empty.
  // OKClicked was true after the first run, so finding it false shows that it follows the latest
  // run.
  Answers.Expect(TModalKind::Form, u"", [&](TModalRequest&) {
    form.fMemo->SetText(u"/typed/folder");
    QTest::mouseClick(form.btnCancel, Qt::LeftButton);
    return Answered(mrNone);
  });
  EXPECT_EQ(form.Execute(reports), u"");
  EXPECT_FALSE(form.OKClicked);
  EXPECT_EQ(form.fPanel->Caption(), u"  Directory Selector ");
}

// The long-list warning belongs to the constructor taking a TStringList. The same 31 entries given
// as a vector build the form without a message, which the unexpected-modal hook would otherwise
// report.
TEST_F(Dialogs, ARadioChoiceFromALongStringListWarnsFirst) {
  TStringList list;
  std::vector<std::u16string> texts;
  for (int i = 0; i < 31; ++i) {
    list.Add(u"x");
    texts.push_back(u"x");
  }
  // Queued before the form is built because the message comes up during construction; Pending is 0
  // before any Execute.
  Answers.Expect(TModalKind::Message, u"very long", mrOk);
  TkvRadioGroupForm fromList(nullptr, list);
  EXPECT_EQ(Answers.Pending(), 0u);
  TkvRadioGroupForm fromArray(nullptr, texts);  // no message
  // 25 pixels a row and 25 more for the group: 31 rows give 800, and the form's client height is
  // 825. The group's width differs by constructor, 230 from the list and 530 from the array.
  EXPECT_EQ(fromArray.RadioGroup->Height(), 31 * 25 + 25);
  EXPECT_EQ(fromArray.ClientHeight(), 31 * 25 + 50);
  EXPECT_EQ(fromList.RadioGroup->Width(), 230);
  EXPECT_EQ(fromArray.RadioGroup->Width(), 530);
}

TEST_F(Dialogs, SizeDialogKeepsTheRatio) {
  TkvHeightWidthForm form(nullptr);
  // These two calls set the pair the ratio is taken from, 200 to 100. Typing 50 as the height
  // gives 50 * 100 / 200 = 25. The digits arrive one by one, yet the passing "5" leaves no trace
  // in the result: the partner is worked out from the set pair, not from the last values shown.
  form.SetSelectedHeight(200);
  form.SetSelectedWidth(100);
  form.leHeight->SetText(u"");
  QTest::keyClicks(form.leHeight, "50");
  EXPECT_EQ(form.SelectedWidth(), 25);
  EXPECT_EQ(form.SelectedHeight(), 50);
  // 0 changes nothing; nor do letters (the box takes digits only).
  form.leHeight->SetText(u"");
  QTest::keyClicks(form.leHeight, "0x");
  EXPECT_EQ(form.leHeight->Text(), u"0");
  EXPECT_EQ(form.SelectedWidth(), 25);
  form.leWidth->SetText(u"");
  QTest::keyClicks(form.leWidth, "30");
  EXPECT_EQ(form.SelectedHeight(), 60);
  // RatioPartner gives Text * Other / Ref, or -1 for no partner when the text is empty or 0 or
  // when Ref is 0, which would mean a division by zero. A result too large for the type is held at
  // the limit: 2000000000 * 3 / 1 is 6000000000, and INT32_MAX comes back.
  struct TCase {
    const char16_t* Text;
    int32_t Ref, Other, Result;
  } cases[] = {{u"50", 200, 100, 25}, {u"0", 200, 100, -1}, {u"", 200, 100, -1},
               {u"5", 0, 100, -1},    {u"2000000000", 1, 3, INT32_MAX}, {u"33", 100, 100, 33}};
  for (const TCase& c : cases) EXPECT_EQ(RatioPartner(c.Text, c.Ref, c.Other), c.Result) << ZQBToUtf8(c.Text);
}

TEST_F(Dialogs, LettersInANumberBoxGiveAClearConversionError) {
  TkvHeightWidthForm form(nullptr);
  // SetText gets past the digits-only rule that applies to typing, so the getter has to cope with
  // "12a".
  form.leHeight->SetText(u"12a");
  form.leWidth->SetText(u"");
  try {
    (void)form.SelectedHeight();
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(ZQBFromUtf8(e.what()), u"'12a' is not a valid whole number (Height)");
  }
  EXPECT_THROW((void)form.SelectedWidth(), EConvertError);
}

// One form is used for three runs, so the checks at the start of the handler also show that the
// bar is back at 0 after the earlier run. Letting the time run out counts as OK; only Cancel gives
// false.
TEST_F(Dialogs, WarningGoesOnAfterItsCountdownOrStopsOnCancel) {
  TkvWarningForm form(nullptr);
  struct TCase {
    const char* Press;  // "ok", "cancel" or "timer"
    bool Result;
  } cases[] = {{"ok", true}, {"cancel", false}, {"timer", true}};
  for (const TCase& c : cases) {
    Answers.Expect(TModalKind::Form, u"", [&](TModalRequest&) {
      EXPECT_EQ(form.lbCaption->Caption(), u"Drop table?");
      // Five seconds become 5000 ms for the main timer, and the progress timer gets a hundredth of
      // that, 50 ms, so 100 ticks fill the bar as the countdown ends.
      EXPECT_EQ(form.MainTimer->Interval(), 5000);
      EXPECT_EQ(form.ProgressTimer->Interval(), 50);
      EXPECT_EQ(form.ProgressBar->Position(), 0);
      const std::string press = c.Press;
      if (press == "ok") QTest::mouseClick(form.btnOK, Qt::LeftButton);
      if (press == "cancel") QTest::mouseClick(form.btnCancel, Qt::LeftButton);
      if (press == "timer") {
        // The timer handlers are called directly, so the five seconds pass without waiting: 100
        // ticks bring the bar to 100, then the main timer closes the form as OK.
        for (int i = 0; i < 100; ++i) form.ProgressTimer->OnTimer(form.ProgressTimer);
        EXPECT_EQ(form.ProgressBar->Position(), 100);
        form.MainTimer->OnTimer(form.MainTimer);
      }
      return Answered(mrNone);
    });
    EXPECT_EQ(form.OK(u"Drop table?", 5), c.Result) << c.Press;
    EXPECT_FALSE(form.isVisible());
  }
}

// Progress itself shows the window, so a run needs no Show call. A Cancel hides the window and is
// kept until the next Progress call, which starts a new run with Cancelled false again; a caller
// has to read Cancelled before it reports further progress.
TEST_F(Dialogs, ProgressRunsToCompleteAndACancelLastsOneRun) {
  TkvProgressForm form(nullptr);
  form.Progress(40);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.ProgressBar->Position(), 40);
  QTest::mouseClick(form.btnCancel, Qt::LeftButton);
  EXPECT_TRUE(form.Cancelled());
  EXPECT_FALSE(form.isVisible());
  // The next run starts without the old Cancel.
  form.Progress(10);
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.Cancelled());
  const int32_t beeps = BeepCount();
  // 150 is held at 100, and reaching 100 ends the run: one beep, the closing text in the caption
  // and in the application's hint, and the window hidden.
  form.Progress(150);
  EXPECT_EQ(form.ProgressBar->Position(), 100);
  EXPECT_EQ(BeepCount(), beeps + 1);
  EXPECT_EQ(form.Caption(), u"process complete");
  EXPECT_EQ(Application()->Hint(), u"process complete");
  EXPECT_FALSE(form.isVisible());
}

TEST_F(Dialogs, SplashNamesItsPictureAndPulsesWithinItsRange) {
  Answers.Expect(TModalKind::Message, u"Unable to find image File: \r", mrOk);
  const int32_t beeps = BeepCount();
  TkvSplashForm splash(nullptr, u"");
  EXPECT_EQ(Answers.Pending(), 0u);
  EXPECT_EQ(BeepCount(), beeps + 1);
  const std::u16string name = splash.ImageFileName();
  // Stops here when the name is shorter than the 16 characters of "SoftwareLogo.jpg"; size() - 16
  // is unsigned and would wrap round to a huge position.
  ASSERT_GE(name.size(), 16u);
  EXPECT_EQ(name.substr(name.size() - 16), u"SoftwareLogo.jpg");
  EXPECT_EQ(splash.AlphaBlendValue(), 185);
  std::vector<int32_t> seen;
  // The blend value moves by 10 a tick from 185: 195 at index 0, 255 at index 6, one tick standing
  // still, then down from 245 at index 8 to 125 at index 20. Forty ticks are therefore enough to
  // meet both ends of the range.
  for (int i = 0; i < 40; ++i) {
    splash.Pulse();
    seen.push_back(splash.AlphaBlendValue());
  }
  EXPECT_EQ(seen[0], 195);
  EXPECT_EQ(seen[6], 255);
  EXPECT_EQ(seen[7], 255);  // the tick that finds 255 turns
  EXPECT_EQ(seen[8], 245);
  for (int32_t v : seen) {
    EXPECT_GE(v, 125);
    EXPECT_LE(v, 255);
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), 125), seen.end());
  splash.SetInformation(u"Loading ...");
  EXPECT_EQ(splash.TextPanel->Caption(), u"Loading ...");
}

class ScreenshotDialogs : public Dialogs {
 protected:
  void SetUp() override {
    // The skip comes before the base SetUp, so offscreen runs install no services and create no
    // picture folder.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    Dialogs::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
  static QImage Grab(QWidget* W, const char* Name) {
    const QImage image = W->grab().toImage();
    image.save(QString(ZQB_SCREENSHOT_DIR) + "/" + Name);
    return image;
  }
};

TEST_F(ScreenshotDialogs, WholeNumberDialogAndProgressWindow) {
  TkvSpinEditForm spin(nullptr);
  QImage picture;
  Answers.Expect(TModalKind::Form, u"Pick a whole number", [&](TModalRequest&) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&spin));
    picture = Grab(&spin, "whole-number-dialog.png");
    return Answered(mrCancel);
  });
  spin.Execute(u"", 7, 1, 10);
  ASSERT_FALSE(picture.isNull());
  // The dialog colour around the controls; the button beside the box.
  EXPECT_EQ(picture.pixelColor(2, picture.height() - 4), ToQColor(kDialogFormColor));
  EXPECT_EQ(spin.btnGo->Left(), 114);
  EXPECT_EQ(spin.btnGo->Top(), 6);
  EXPECT_EQ(spin.btnGo->Width(), 60);
  EXPECT_EQ(spin.btnGo->Height(), 30);
  EXPECT_GT(spin.btnGo->Left(), spin.SpinEdit->Left() + spin.SpinEdit->Width());
  EXPECT_NE(picture.pixelColor(spin.btnGo->Left() + 30, spin.btnGo->Top() + 15), ToQColor(kDialogFormColor));

  TkvProgressForm progress(nullptr);
  progress.Progress(60);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&progress));
  const QImage bar = Grab(&progress, "progress-window.png");
  // Along the top inside the dialog's border.
  EXPECT_EQ(progress.ProgressBar->Top(), progress.BorderWidth());
  EXPECT_EQ(progress.ProgressBar->Width(), progress.ClientWidth() - 2 * progress.BorderWidth());
  EXPECT_EQ(progress.ProgressBar->Height(), 25);
  EXPECT_EQ(progress.btnCancel->Left(), 210);
  EXPECT_EQ(progress.btnCancel->Top(), 32);
  // The whole button within the window, drawn unlike the dialog colour.
  EXPECT_LE(progress.btnCancel->Top() + progress.btnCancel->Height(), progress.ClientHeight());
  EXPECT_NE(bar.pixelColor(progress.btnCancel->Left() + 5, progress.btnCancel->Top() + 11), ToQColor(kDialogFormColor));
  // The bar is filled on its left part and empty at its right end.
  const QColor filled = bar.pixelColor(progress.ProgressBar->Width() / 4, 12);
  const QColor empty = bar.pixelColor(progress.ProgressBar->Width() - 8, 12);
  EXPECT_NE(filled, empty);
  progress.Close();
}

TEST_F(ScreenshotDialogs, TheTextBoxShowsAWholeLineOfItsText) {
  // The backup-name box: one line of the 14-point text, not clipped.
  TkvStringInputForm text(nullptr);
  QImage picture;
  Answers.Expect(TModalKind::Form, u"Name for Backup file", [&](TModalRequest&) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&text));
    QTest::qWait(30);
    picture = Grab(&text, "text-input-dialog.png");
    return Answered(mrCancel);
  });
  text.Execute(u"Name for Backup file", u"Backup-2025-04-25 Sales (gypsy)");
  ASSERT_FALSE(picture.isNull());
  QPlainTextEdit* box = text.memEnteredText;
  const QFontMetrics metrics(box->font());
  EXPECT_EQ(box->font().pointSize(), 14);
  // The line with its descenders fits in the box's view, below its margin.
  EXPECT_GE(box->viewport()->height(), metrics.height() + 2 * int(box->document()->documentMargin()));
  EXPECT_LE(box->document()->size().height(), box->viewport()->height());
  EXPECT_LE(text.memEnteredText->Top() + text.memEnteredText->Height() + 10, text.ClientHeight());
  // The button whole inside the window.
  EXPECT_LE(text.sbGo->Top() + text.sbGo->Height(), text.ClientHeight());
  EXPECT_LE(text.sbGo->Left() + text.sbGo->Width(), text.ClientWidth());
  EXPECT_LE(metrics.horizontalAdvance("Backup-2025-04-25 Sales (gypsy)"), box->viewport()->width());
}

TEST_F(ScreenshotDialogs, TheDatePickersDayNamesAreWhole) {
  // The calendar keeps its 225 x 203 at 10 points; each day's header is
  // drawn whole in its column, none cut short with an ellipsis.
  TkvDatePickerForm form(nullptr);
  QImage picture;
  Answers.Expect(TModalKind::Form, u"Date Picker", [&](TModalRequest&) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::qWait(30);
    picture = Grab(&form, "date-picker.png");
    return Answered(mrCancel);
  });
  form.Execute(DateOfQDate(QDate(2026, 3, 14)));
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(form.Calendar->Width(), 225);
  EXPECT_EQ(form.Calendar->Height(), 203);
  EXPECT_EQ(form.Calendar->font().pointSize(), 10);
  // QCalendarWidget keeps its day grid in an inner table view that it does not offer by an
  // accessor, so it is looked up by type.
  auto* view = form.Calendar->findChild<QTableView*>();
  ASSERT_NE(view, nullptr);
  QAbstractItemModel* model = view->model();
  ASSERT_NE(form.Calendar->horizontalHeaderFormat(), QCalendarWidget::NoHorizontalHeader);
  // The item delegate leaves a focus-frame margin on each side of the text.
  const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  // With week numbers shown, column 0 holds them and the days start at column 1.
  const int first = form.Calendar->verticalHeaderFormat() == QCalendarWidget::NoVerticalHeader ? 0 : 1;
  ASSERT_EQ(model->columnCount() - first, 7);
  QStringList names;
  for (int c = first; c < model->columnCount(); ++c) {
    // Row 0 of the model holds the day names while a horizontal header is on, which the ASSERT
    // above makes sure of.
    const QModelIndex header = model->index(0, c);
    const QString name = header.data(Qt::DisplayRole).toString();
    const QVariant font = header.data(Qt::FontRole);
    // The laid-out width, in fractions of a pixel as the delegate measures it.
    const QFontMetricsF metrics(font.isValid() ? font.value<QFont>() : view->font());
    names << name;
    EXPECT_FALSE(name.isEmpty()) << c;
    EXPECT_LE(metrics.horizontalAdvance(name), view->columnWidth(c) - 2 * margin)
        << name.toStdString() << " in a column of " << view->columnWidth(c);
  }
  // Seven names, each day its own.
  EXPECT_EQ(names.size(), 7);
  // A set drops duplicates, so names cut to one letter would fail: in English, Tuesday and
  // Thursday would both be "T".
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 7) << names.join(' ').toStdString();
}

}  // namespace

}  // namespace uFrameworkDialogs_test
