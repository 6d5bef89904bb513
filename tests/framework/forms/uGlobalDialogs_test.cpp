// The dialog service: its window-free rules as tables (file names, the
// text-file filter, the search conditions, the version lines, CSV quoting,
// the download addresses, the stopwatch); offscreen with the scripted
// answerer, the counted beeps, the neutral result of every cancelled
// dialog, the pick lists on the shared fixture database, the data layer's
// calls answered by these windows and the controls' whole-number question;
// downloads from a loopback HTTP server thread; the grid saved as CSV.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uEditControls.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/data/uDB.h"
#include "framework/forms/uListForms.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "platform/gui/zqbquerybuilderdlg.h"
#include "platform/gui/zqbstdctrls.h"
#include "tests/support/ukvframeworkfixture.h"

namespace uGlobalDialogs_test {

namespace {

// Only the result and the text are filled in. A test that needs another field, such as the colour,
// sets it on the returned value before handing it to the answerer.
TModalAnswer Answered(int32_t Result, const std::u16string& Text = u"") {
  TModalAnswer a;
  a.Result = Result;
  a.Text = Text;
  return a;
}

// Binary mode keeps CR LF pairs and zero bytes as they are on disk, so callers can compare exact
// bytes. A file that cannot be opened gives an empty string, which then shows up as a failed
// comparison.
std::string ReadAll(const std::string& Name) {
  std::ifstream in(Name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- window-free rules ----

TEST(GlobalDialogRules, ShortFileName) {
  // With Cut set, the text goes from the last dot on, so "report.final.pdf" keeps "report.final".
  // The cut is at most 20 characters long: of the 26 letters after the dot in the long case, a to
  // s go and the seven from t to z stay, glued to "name". Both slash styles end a directory, and a
  // path ending in one has an empty name.
  struct TCase {
    const char16_t* Path;
    bool Cut;
    const char16_t* Name;
  } cases[] = {
      {u"x\\report.final.pdf", true, u"report.final"},
      {u"x\\report.final.pdf", false, u"report.final.pdf"},
      {u"C:\\a\\b\\notes", true, u"notes"},
      {u"plain", true, u"plain"},
      {u"dir/sub/photo.jpeg", true, u"photo"},
      {u"name.abcdefghijklmnopqrstuvwxyz", true, u"nametuvwxyz"},  // the dot and 19 after it
      {u"ends\\", true, u""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(GetGlobalDialogs()->ShortFileName(c.Path, c.Cut), c.Name) << ZQBToUtf8(c.Path) << " " << c.Cut;
  // There is no fixture here to release the shared dialogs object, so the test frees the one its
  // GetGlobalDialogs calls used.
  FreeGlobalDialogs();
}

TEST(GlobalDialogRules, TextFileFilterKeepsOnlyItsCharacters) {
  // The ampersand, the dollar sign, the tab and the accented letter are dropped without a
  // replacement, so the remaining characters close up to "abc".
  EXPECT_EQ(FilterTextFileChars(u"a&b$c\t\u00e9"), u"abc");
  // Everything in this string must survive, CR LF and the vertical bar included, so the result
  // equals the input.
  EXPECT_EQ(FilterTextFileChars(u"Line 1!\r\n\"#%'()*+,-./09:;<=>?@AZ[\\]_az|"),
            u"Line 1!\r\n\"#%'()*+,-./09:;<=>?@AZ[\\]_az|");
  // The caret and the backquote lie between kept characters in ASCII order, so the kept set is not
  // one unbroken range. Control characters, DEL and anything outside ASCII go as well.
  EXPECT_EQ(FilterTextFileChars(u"^`{}~\x01\x7f\u20ac"), u"");
}

TEST(GlobalDialogRules, SearchStringBecomesConditionLines) {
  // Commas and spaces both split the search text, and double quotes hold a phrase together. The
  // first term gets WHERE, the later ones AND followed by two spaces, and terms are put in upper
  // case. An apostrophe is doubled so that it stays inside the SQL literal: "x'; DROP TABLE People
  // --" splits at its four spaces into five harmless LIKE terms, the first being X'';. An empty
  // search gives no lines, so no condition at all.
  struct TCase {
    const char16_t* Search;
    std::vector<std::u16string> Lines;
  } cases[] = {
      {u"tea", {u"WHERE UPPER(Name) LIKE '%TEA%'"}},
      {u"tea, cup", {u"WHERE UPPER(Name) LIKE '%TEA%'", u"AND  UPPER(Name) LIKE '%CUP%'"}},
      {u"green tea", {u"WHERE UPPER(Name) LIKE '%GREEN%'", u"AND  UPPER(Name) LIKE '%TEA%'"}},
      {u"\"green tea\",x", {u"WHERE UPPER(Name) LIKE '%GREEN TEA%'", u"AND  UPPER(Name) LIKE '%X%'"}},
      {u"O'Neil", {u"WHERE UPPER(Name) LIKE '%O''NEIL%'"}},
      {u"x'; DROP TABLE People --", {u"WHERE UPPER(Name) LIKE '%X'';%'", u"AND  UPPER(Name) LIKE '%DROP%'",
                                     u"AND  UPPER(Name) LIKE '%TABLE%'", u"AND  UPPER(Name) LIKE '%PEOPLE%'",
                                     u"AND  UPPER(Name) LIKE '%--%'"}},
      {u"", {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(ParseSearchLines(c.Search, u"Name"), c.Lines) << ZQBToUtf8(c.Search);
}

TEST(GlobalDialogRules, ApplicationVersionTexts) {
  // A major number above zero selects the program's own version text, with the engine and database
  // part added only when connected. With major 0 the text carries the engine version alone, and
  // the connection makes no difference to it.
  struct TCase {
    int32_t Major;
    bool Connected;
    const char16_t* Text;
  } cases[] = {
      {2, true, u"App: \"Ulm\" version: 2.5. build: 31. (engine: 2.36 Build 1 64bit) DB: \"app\""},
      {2, false, u"App: \"Ulm\" version: 2.5. build: 31 64bit."},
      {0, true, u"Application: \"Ulm\" DB version: 2.36 Build 1"},
      {0, false, u"Application: \"Ulm\" DB version: 2.36 Build 1"},
  };
  for (const TCase& c : cases) {
    TkvVersionFacts f;
    f.Title = u"Ulm";
    f.Major = c.Major;
    f.Minor = 5;
    f.Build = 31;
    f.Connected = c.Connected;
    f.EngineVersion = u"2.36 Build 1";
    f.DatabaseName = u"app";
    EXPECT_EQ(ApplicationVersionText(f), c.Text);
  }
}

TEST(GlobalDialogRules, GridRowsAsCSVQuoteWhatNeedsIt) {
  // A cell is quoted when it holds a comma, a double quote, a CR or an LF, and its inner quotes
  // are doubled: said "hi" becomes "said ""hi""". The row of two empty cells vanishes, while the
  // last row keeps its empty second cell as a trailing comma. CR LF stands between rows, not after
  // the last one.
  const std::vector<std::vector<std::u16string>> rows = {
      {u"Name", u"Note"},
      {u"", u""},
      {u"Smith, Ada", u"said \"hi\""},
      {u"two\r\nlines", u"cr\ronly"},
      {u"plain", u""},
  };
  EXPECT_EQ(GridRowsToCSV(rows),
            u"Name,Note\r\n\"Smith, Ada\",\"said \"\"hi\"\"\"\r\n\"two\r\nlines\",\"cr\ronly\"\r\nplain,");
  // A row of empty cells and a row with no cells are both skipped, so no separator is left behind
  // either.
  EXPECT_EQ(GridRowsToCSV({{u"", u""}, {}}), u"");
}

TEST(GlobalDialogRules, OnlyWebAddressesAreDownloaded) {
  struct TCase {
    const char16_t* URL;
    bool Allowed;
  } cases[] = {{u"http://127.0.0.1:8/x", true}, {u"HTTPS://example.org/", true}, {u"ftp://example.org/f", false},
               {u"file:///etc/passwd", false},   {u"http://", false},             {u"https:///x", false},
               {u"javascript:alert(1)", false},  {u"", false},                    {u" http://a", false}};
  for (const TCase& c : cases) EXPECT_EQ(DownloadURLAllowed(c.URL), c.Allowed) << ZQBToUtf8(c.URL);
}

TEST(GlobalDialogRules, StopwatchHoldsPausedTimeAndStopResets) {
  TkvStopWatch w;
  EXPECT_EQ(w.Elapsed(), 0.0);
  w.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  w.Pause();
  const double held = w.Elapsed();
  // The lower bound sits 5 ms under the sleep to allow for timer differences, and the upper bound
  // is wide so that a busy machine does not fail the test.
  EXPECT_GE(held, 0.055);
  EXPECT_LT(held, 5.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // An exact comparison of doubles works here because a paused watch must return its held value
  // and not compute a new one.
  EXPECT_EQ(w.Elapsed(), held);
  w.Start();
  // Stop follows a restart on top of held time, so a zero afterwards shows that both the running
  // part and the held part are cleared.
  w.Stop();
  EXPECT_EQ(w.Elapsed(), 0.0);
  EXPECT_FALSE(w.Running());
}

// ---- windows ----

class TQuickClock : public TWaitClock {
 public:
  // Adds up the requested milliseconds and returns at once, so tests can check exact waiting times
  // without spending them.
  void Sleep(int32_t Ms) override { Slept += Ms; }
  int64_t Slept = 0;
};

class GlobalDialogs : public ::testing::Test {
 protected:
  // Installs the services first, then puts the quick clock in place of real waiting. The notice
  // settings are shared between tests, so the shown list is emptied and the wait limit set to 0
  // before each one. A modal that no test expected is reported as a failure with its text.
  void SetUp() override {
    InstallGlobalDialogService();
    SetWaitClock(&Clock);
    NoticeSettings().Shown.clear();
    NoticeSettings().WaitLimit = 0;
    Answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << ZQBToUtf8(d); };
  }
  // The clock is a member of this fixture and is registered by address, so it has to be
  // unregistered here, before the fixture is destroyed. The integer asker and the dialog service
  // are global too and would otherwise carry over into later tests.
  void TearDown() override {
    FreeGlobalDialogs();
    SetIntegerAsker(nullptr);
    SetWaitClock(nullptr);
    SetDialogService(nullptr);
  }
  TQuickClock Clock;
  TScriptedAnswerer Answers;
};

TEST_F(GlobalDialogs, RhythmicBeepsAreCountedInPasses) {
  // The number of passes is Repeats plus one, each with three beeps and 500 ms of waiting: 2
  // repeats give 3 passes, 9 beeps and 1500 ms. With -1 there are no passes.
  struct TCase {
    int32_t Repeats, Beeps;
    int64_t Slept;
  } cases[] = {{0, 3, 500}, {2, 9, 1500}, {-1, 0, 0}};
  for (const TCase& c : cases) {
    // The beep counter is a running total that is not reset between cases, so only the difference
    // counts.
    const int32_t before = BeepCount();
    Clock.Slept = 0;
    GetGlobalDialogs()->RhythmicBeeps(c.Repeats);
    EXPECT_EQ(BeepCount() - before, c.Beeps) << c.Repeats;
    EXPECT_EQ(Clock.Slept, c.Slept) << c.Repeats;
  }
}

// The neutral result depends on the kind of dialog: colour, font and date give back the value
// passed in, file and text choices give an empty string, index and number choices give -1, and the
// printer choice gives false.
TEST_F(GlobalDialogs, EveryCancelledDialogGivesItsNeutralResult) {
  TkvGlobalDialogs* d = GetGlobalDialogs();
  Answers.Expect(TModalKind::Color, u"", Answered(mrCancel));
  EXPECT_EQ(d->GetColour(clRed), clRed);
  TFont start;
  start.Name = u"Courier";
  start.Size = 13;
  Answers.Expect(TModalKind::Font, u"", Answered(mrCancel));
  EXPECT_EQ(d->GetFont(start).Name, u"Courier");
  Answers.Expect(TModalKind::OpenFile, u"", Answered(mrCancel));
  EXPECT_EQ(d->GetFileName(u"Text files|*.txt"), u"");
  Answers.Expect(TModalKind::OpenFile, u"", Answered(mrCancel));
  EXPECT_EQ(d->GetPictureFileName(), u"");
  Answers.Expect(TModalKind::SaveFile, u"", Answered(mrCancel));
  EXPECT_EQ(d->GetSaveFileName(u"txt", u"a.txt", u"Text files|*.txt"), u"");
  Answers.Expect(TModalKind::OpenFile, u"", Answered(mrCancel));
  EXPECT_EQ(d->LoadTextFile(u""), u"");
  Answers.Expect(TModalKind::Print, u"", Answered(mrCancel));
  EXPECT_FALSE(d->SelectPrinter(u"Print"));
  Answers.Expect(TModalKind::Form, u"Where", Answered(mrCancel));
  EXPECT_EQ(d->GetDirectory(u"Where", u"/tmp"), u"");
  Answers.Expect(TModalKind::Form, u"When", Answered(mrCancel));
  EXPECT_EQ(d->GetDate(45000.0, u"When"), 45000.0);
  Answers.Expect(TModalKind::Form, u"How many", Answered(mrCancel));
  EXPECT_EQ(d->GetIntegerFromUser(u"How many", 5, 10, 1), -1);
  Answers.Expect(TModalKind::Form, u"Which", Answered(mrCancel));
  EXPECT_EQ(d->SelectItemFromList({u"a", u"b"}, 1, u"Which"), -1);
  // The index is both input and output. It goes in as the preselected item 1 and must come back as
  // -1, so a caller cannot mistake the old selection for a choice.
  int32_t index = 1;
  Answers.Expect(TModalKind::Form, u"Which", Answered(mrCancel));
  EXPECT_EQ(d->SelectStringFromList({u"a", u"b"}, index, u"Which"), u"");
  EXPECT_EQ(index, -1);
  // An empty caption is replaced by this standard text, which is why the expectation names it
  // although the call does not.
  Answers.Expect(TModalKind::Form, u"Please pick from the list below ... ", Answered(mrCancel));
  EXPECT_EQ(d->SelectStringFromList(u"tea,Steam", u""), u"");
  // Nothing left pending shows that each scripted dialog was really opened; a call that returned
  // its neutral value without asking would leave its answer here.
  EXPECT_EQ(Answers.Pending(), 0u);
}

TEST_F(GlobalDialogs, ChoicesReturnWhatWasChosen) {
  TkvGlobalDialogs* d = GetGlobalDialogs();
  TModalAnswer colour = Answered(mrOk);
  colour.Color = clBlue;
  Answers.Expect(TModalKind::Color, u"", colour);
  EXPECT_EQ(d->GetColour(clRed), clBlue);
  int32_t index = 0;
  // The handler runs while the form is up and can work its controls before answering. If the form
  // were of another class the cast would give null, nothing would be selected and the checks below
  // would fail.
  Answers.Expect(TModalKind::Form, u"Which", [&](TModalRequest& r) {
    if (auto* f = dynamic_cast<TkvRadioGroupForm*>(r.Form)) f->SetSelectedItem(2);
    return Answered(mrOk);
  });
  EXPECT_EQ(d->SelectStringFromList({u"a", u"b", u"c"}, index, u"Which"), u"c");
  EXPECT_EQ(index, 2);
  Answers.Expect(TModalKind::Form, u"Pick", [&](TModalRequest& r) {
    // Position 1 counts from zero and yields "Steam", so no blank entry comes before "tea" in this
    // list.
    if (auto* f = dynamic_cast<TkvSearchableCheckListForm*>(r.Form)) f->SearchableCheckList->SetItemIndex(1);
    return Answered(mrOk);
  });
  EXPECT_EQ(d->SelectStringFromList(u"tea,Steam,Coffee", u"Pick"), u"Steam");
}

// Unlike InputQuery, which leaves its value alone on cancel, this dialog returns whatever is in
// the memo even when it is closed with mrCancel.
TEST_F(GlobalDialogs, StringInputAnswersItsTextHoweverClosed) {
  std::u16string caption;
  Answers.Expect(TModalKind::Form, u"Please type in a value", [&](TModalRequest& r) {
    caption = r.Form->Caption();
    GetGlobalDialogs()->StringInputForm()->memEnteredText->SetText(u"typed");
    return Answered(mrCancel);  // the close button
  });
  EXPECT_EQ(GetGlobalDialogs()->GetStringInput(u"", u"", false), u"typed");
  EXPECT_EQ(caption, u"Please type in a value");
  TStringList lines;
  lines.SetText(u"one\r\ntwo");
  Answers.Expect(TModalKind::Form, u"Lines", [&](TModalRequest&) {
    TkvStringInputForm* f = GetGlobalDialogs()->StringInputForm();
    EXPECT_TRUE(f->Multiline());
    // Only the second line is searched for, so the test does not depend on which line break the
    // memo uses.
    EXPECT_NE(f->EnteredText().find(u"two"), std::u16string::npos);
    f->memEnteredText->SetText(u"one\r\ntwo\r\nthree");
    return Answered(mrOk);
  });
  GetGlobalDialogs()->GetStringsInput(lines, u"Lines");
  EXPECT_EQ(lines.Count(), 3);
}

// The width is the caption's text width plus 50, but not below 280. The short caption must land on
// that minimum, the long one on the computed value.
TEST_F(GlobalDialogs, WholeNumberDialogIsSizedByItsCaption) {
  int32_t width = 0;
  Answers.Expect(TModalKind::Form, u"N", [&](TModalRequest& r) {
    width = r.Form->Width();
    return Answered(mrCancel);
  });
  GetGlobalDialogs()->GetIntegerFromUser(u"N", 1, 10, 1);
  EXPECT_EQ(width, 280);
  const std::u16string longCaption(120, u'W');
  // The expected text need only be part of the caption: three letters match the caption of 120.
  Answers.Expect(TModalKind::Form, u"WWW", [&](TModalRequest& r) {
    width = r.Form->Width();
    return Answered(mrCancel);
  });
  GetGlobalDialogs()->GetIntegerFromUser(longCaption, 1, 10, 1);
  // The caption is measured in the form's own font, copied field by field, because a different
  // name or size would give a different width than the dialog used.
  TkvTextFont font;
  font.Name = GetGlobalDialogs()->SpinEditForm()->Font().Name;
  font.Size = GetGlobalDialogs()->SpinEditForm()->Font().Size;
  TkvFrameworkFunctions f(nullptr);
  EXPECT_EQ(width, f.GetTextWidth(longCaption, font) + 50);
  EXPECT_GT(width, 280);
}

TEST_F(GlobalDialogs, TheDataLayersCallsOpenTheseWindows) {
  // Collects the default button of each question, which the answers alone would not reveal. The
  // second argument of SimpleCheck moves the default from Yes to No.
  std::vector<int32_t> defaults;
  // Builds a handler for a given result. Result is captured by value because the handler runs
  // after this call has returned, while defaults outlives the handlers and can be held by
  // reference.
  auto answer = [&](int32_t Result) {
    return [&defaults, Result](TModalRequest& r) {
      defaults.push_back(r.DefaultResult);
      return Answered(Result);
    };
  };
  Answers.Expect(TModalKind::Question, u"Go on?", answer(mrYes));
  EXPECT_TRUE(SimpleCheck(u"Go on?"));
  Answers.Expect(TModalKind::Question, u"Go on?", answer(mrNo));
  EXPECT_FALSE(SimpleCheck(u"Go on?", true));
  EXPECT_EQ(defaults, (std::vector<int32_t>{mrYes, mrNo}));
  Answers.Expect(TModalKind::Message, u"Hello", Answered(mrOk));
  ShowMessage(u"Hello");
  Answers.Expect(TModalKind::Message, u"Broken", Answered(mrOk));
  DialogService()->ShowException(u"Broken");

  std::u16string value = u"start";
  // On cancel, InputQuery returns false and leaves the caller's variable as it was, so "start" is
  // also the text offered in the next round.
  Answers.Expect(TModalKind::Form, u"Name", Answered(mrCancel));
  EXPECT_FALSE(DialogService()->InputQuery(u"Name", u"Enter:", value));
  EXPECT_EQ(value, u"start");
  Answers.Expect(TModalKind::Form, u"Name", [&](TModalRequest&) {
    TkvStringInputForm* f = GetGlobalDialogs()->StringInputForm();
    EXPECT_EQ(f->EnteredText(), u"start");
    f->memEnteredText->SetText(u"Ada");
    // The click settles the outcome. The handler then answers mrNone so that it adds no result of
    // its own, and InputQuery still returns true.
    QTest::mouseClick(f->sbGo, Qt::LeftButton);
    return Answered(mrNone);
  });
  EXPECT_TRUE(DialogService()->InputQuery(u"Name", u"Enter:", value));
  EXPECT_EQ(value, u"Ada");

  Answers.Expect(TModalKind::Form, u"Pick one", [&](TModalRequest& r) {
    if (auto* f = dynamic_cast<TkvRadioGroupForm*>(r.Form)) f->SetSelectedItem(1);
    return Answered(mrOk);
  });
  EXPECT_EQ(DialogService()->SelectItemFromList({u"x", u"y"}, 0, u"Pick one"), 1);
  EXPECT_EQ(Answers.Pending(), 0u);
}

TEST_F(GlobalDialogs, TheControlsWholeNumberQuestionIsTheDialog) {
  Answers.Expect(TModalKind::Form, u"Height", [&](TModalRequest&) {
    TkvSpinEditForm* f = GetGlobalDialogs()->SpinEditForm();
    // The field already holds the starting value 5, so it is selected first; the typed digits then
    // replace it and do not join it.
    f->SpinEdit->selectAll();
    QTest::keyClicks(f->SpinEdit, "12");
    QTest::mouseClick(f->btnGo, Qt::LeftButton);
    return Answered(mrNone);
  });
  // 12 lies above the maximum, so the result is brought down to 10 and a notice tells the user.
  EXPECT_EQ(AskInteger(u"Height", 5, 10, 1), 10);
  EXPECT_EQ(NoticeSettings().Shown.back().Text, u"12 exceeds maximum allowed (10), 10 returned ...");
  // Through AskInteger a cancel gives back the starting value 5, whereas GetIntegerFromUser itself
  // answers -1.
  Answers.Expect(TModalKind::Form, u"Height", Answered(mrCancel));
  EXPECT_EQ(AskInteger(u"Height", 5, 10, 1), 5);
}

TEST_F(GlobalDialogs, ProgressWarningSplashAndExplainOnceKeepTheirWindows) {
  TkvGlobalDialogs* d = GetGlobalDialogs();
  // Starts as true so that the check after the first call proves ShowProgress clears it.
  bool cancel = true;
  d->ShowProgress(30, cancel, u"Copying");
  TkvProgressForm* progress = d->ProgressForm();
  ASSERT_NE(progress, nullptr);
  EXPECT_FALSE(cancel);
  EXPECT_EQ(progress->Caption(), u"Copying");
  EXPECT_TRUE(progress->isVisible());
  QTest::mouseClick(progress->btnCancel, Qt::LeftButton);
  d->ShowProgress(40, cancel, u"Copying");
  EXPECT_FALSE(cancel);  // shown again for a new run: the old Cancel is gone
  QTest::mouseClick(progress->btnCancel, Qt::LeftButton);
  EXPECT_TRUE(progress->Cancelled());
  // Reaching 100 hides the window but keeps the form, so the pointer taken earlier stays valid and
  // the next run can use it again.
  d->ShowProgress(100, cancel, u"Copying");
  EXPECT_EQ(d->ProgressForm(), progress);
  EXPECT_FALSE(progress->isVisible());

  Answers.Expect(TModalKind::Form, u"", [&](TModalRequest& r) {
    if (auto* w = dynamic_cast<TkvWarningForm*>(r.Form)) QTest::mouseClick(w->btnCancel, Qt::LeftButton);
    return Answered(mrNone);
  });
  EXPECT_FALSE(d->GiveUserWarningThenContinue(u"Drop table?", 3));

  // The picture is looked for once, when the window is made.
  Answers.Expect(TModalKind::Message, u"Unable to find image File", mrOk);
  Clock.Slept = 0;
  d->ShowSplash(u"Loading", u"NoSuchLogo.jpg", 2);
  TkvSplashForm* splash = d->SplashForm();
  ASSERT_NE(splash, nullptr);
  // Two seconds are requested from the clock as 2000 ms, and the splash is already hidden when the
  // call returns.
  EXPECT_EQ(Clock.Slept, 2000);
  EXPECT_EQ(splash->Information(), u"Loading");
  EXPECT_FALSE(splash->isVisible());
  // The second picture is missing too, yet no message is expected: the existing form is used again
  // and only its text changes.
  d->ShowSplashNoClose(u"Still loading", u"Other.jpg");
  EXPECT_EQ(d->SplashForm(), splash);
  EXPECT_TRUE(splash->isVisible());
  EXPECT_EQ(splash->Information(), u"Still loading");
  d->CloseSplash();
  EXPECT_FALSE(splash->isVisible());

  NoticeSettings().Shown.clear();
  d->ExplainOnce(u"grid-tip", u"Drag a column to group by it");
  // The key is compared without regard to case, so this call counts as a repeat and shows nothing.
  d->ExplainOnce(u"GRID-TIP", u"Drag a column to group by it");
  ASSERT_EQ(NoticeSettings().Shown.size(), 1u);
  EXPECT_EQ(NoticeSettings().Shown[0].Text, u"Drag a column to group by it");
  EXPECT_EQ(Answers.Pending(), 0u);
}

// One HTTP server thread on 127.0.0.1 (free port) answering every request
// with Status and Body; it records the requests and stops at its end.
class TBodyServer {
 public:
  // The address starts zeroed, so port 0 asks the system for a free port and getsockname then
  // reads which one was given. Listening begins before the thread does, so a client that connects
  // at once is queued and not refused. The thread starts last, when all members have been
  // constructed.
  TBodyServer(int Status, std::string Body) : FStatus(Status), FBody(std::move(Body)) {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &n);
    FPort = ntohs(a.sin_port);
    listen(FListen, 8);
    FThread = std::thread([this] { Run(); });
  }
  // The order matters: the flag ends the loop, join waits for the thread to leave it, and only
  // then is the socket closed, so the thread does not poll a closed descriptor. The join may last
  // as long as a request still being read.
  ~TBodyServer() {
    FStop = true;
    FThread.join();
    close(FListen);
  }
  std::u16string URL(const char* Path) const { return ZQBFromUtf8("http://127.0.0.1:" + std::to_string(FPort) + Path); }
  // Returns a copy made under the lock, since the server thread may append at the same time.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> guard(FLock);
    return FRequests;
  }

 private:
  void Run() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      // Waiting in steps of 20 ms lets the loop look at the stop flag regularly; a blocking accept
      // would keep the destructor waiting for another client.
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept(FListen, nullptr, nullptr);
      if (c < 0) continue;
      std::string request;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      // A request may arrive in several pieces, so reading goes on until the blank line that ends
      // the headers. The five-second deadline keeps a silent client from holding the thread, and
      // whatever was read by then is still recorded and answered.
      while (std::chrono::steady_clock::now() < deadline && request.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 20) <= 0) continue;
        char buffer[4096];
        const ssize_t got = recv(c, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, size_t(got));
      }
      {
        // Recorded before the reply is sent, so a test that has received its answer is sure to
        // find the request in the list.
        std::lock_guard<std::mutex> guard(FLock);
        FRequests.push_back(request);
      }
      const std::string reply = "HTTP/1.1 " + std::to_string(FStatus) + " X\r\nContent-Length: " +
                                std::to_string(FBody.size()) + "\r\nConnection: close\r\n\r\n" + FBody;
      // A client may hang up before it has taken the whole body. MSG_NOSIGNAL turns that into an
      // ignored error where SIGPIPE would end the test process.
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  int FListen = -1;
  int FPort = 0;
  int FStatus;
  std::string FBody;
  // Written by the destructor and read by the server thread without the lock, hence atomic.
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::mutex FLock;
  std::vector<std::string> FRequests;
};

TEST_F(GlobalDialogs, DownloadsFetchTheBytesWithinTheirBound) {
  // The data contains a zero byte, so its length comes from the array size less the closing zero.
  // A string built from the pointer alone would stop after "binary".
  static const char kBytes[] = "PK\x03\x04 binary\0bytes";
  const std::string bytes(kBytes, sizeof kBytes - 1);
  TBodyServer server(200, bytes);
  TkvGlobalDialogs* d = GetGlobalDialogs();
  d->DownloadTimeoutMs = 5000;
  EXPECT_EQ(d->DownloadFileFromURL(server.URL("/file.zip")), bytes);
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string request = server.Requests()[0];
  EXPECT_EQ(request.rfind("GET /file.zip HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("User-Agent: Data-system file-request\r\n"), std::string::npos) << request;

  QTemporaryDir dir;
  const std::u16string saved = FromQString(dir.filePath("saved.bin"));
  EXPECT_TRUE(d->DownloadFileFromURLAndSave(server.URL("/file.zip"), saved));
  EXPECT_EQ(ReadAll(ZQBToUtf8(saved)), bytes);
  // The download itself works here; the missing directory makes the save fail, and that must come
  // back as false.
  EXPECT_FALSE(d->DownloadFileFromURLAndSave(server.URL("/file.zip"), FromQString(dir.filePath("no/such/dir/x"))));

  // Larger than the bound: nothing.
  d->DownloadLimit = 10;
  EXPECT_EQ(d->DownloadFileFromURL(server.URL("/file.zip")), "");
  d->DownloadLimit = 1000;
  // Another scheme is never fetched.
  const size_t asked = server.Requests().size();
  EXPECT_EQ(d->DownloadFileFromURL(u"ftp://127.0.0.1/file.zip"), "");
  EXPECT_EQ(d->DownloadFileFromURL(u"file:///etc/hostname"), "");
  EXPECT_EQ(server.Requests().size(), asked);

  TBodyServer missing(404, "not here");
  // The error page's body is not handed over as if it were the file, and the single recorded
  // request shows there is no second try.
  EXPECT_EQ(d->DownloadFileFromURL(missing.URL("/gone")), "");
  EXPECT_EQ(missing.Requests().size(), 1u);
}

TEST_F(GlobalDialogs, TheGridIsSavedAsQuotedCSV) {
  QTemporaryDir dir;
  const std::u16string name = FromQString(dir.filePath("grid.csv"));
  const std::vector<std::vector<std::u16string>> cells = {{u"ID", u"Name"}, {u"", u""}, {u"2", u"Smith, Ada"}};
  // The question comes before the file dialog. After No, no SaveFile modal may appear, and the
  // fixture would report one as unexpected.
  Answers.Expect(TModalKind::Question, u"Save CSV File?", Answered(mrNo));
  EXPECT_FALSE(GetGlobalDialogs()->SaveStringGridToCSVFile(cells, name));
  Answers.Expect(TModalKind::Question, u"Save CSV File?", Answered(mrYes));
  // The name chosen in the dialog decides where the file goes; "grid" is only what the caller
  // passes in.
  Answers.Expect(TModalKind::SaveFile, u"", Answered(mrOk, name));
  EXPECT_TRUE(GetGlobalDialogs()->SaveStringGridToCSVFile(cells, u"grid"));
  EXPECT_EQ(ReadAll(ZQBToUtf8(name)), "ID,Name\r\n2,\"Smith, Ada\"");
  EXPECT_EQ(NoticeSettings().Shown.back().Text, u"File Saved: \"" + name + u"\"");
  EXPECT_EQ(Answers.Pending(), 0u);
}

TEST_F(GlobalDialogs, LoadedTextFilesAreFilteredOrKeptWhole) {
  QTemporaryDir dir;
  const std::string name = dir.filePath("t.txt").toStdString();
  {
    std::ofstream out(name, std::ios::binary);
    // The two bytes c3 a9 are one accented letter in UTF-8. The plain load drops it along with the
    // ampersand, the dollar sign and the tab, while the second method must decode it and keep
    // everything.
    out << "a&b$c\t\xc3\xa9\r\nd";
  }
  EXPECT_EQ(GetGlobalDialogs()->LoadTextFile(ZQBFromUtf8(name)), u"abc\r\nd");
  EXPECT_EQ(GetGlobalDialogs()->LoadTextFileWithCarrReturns(ZQBFromUtf8(name)), u"a&b$c\t\u00e9\r\nd");
  EXPECT_EQ(GetGlobalDialogs()->LoadTextFile(ZQBFromUtf8(name + ".missing")), u"");
}

// The button sits in a panel inside the form, so the call has to climb through the parents to find
// the window. An object that is not a control has no such parent and raises an exception.
TEST_F(GlobalDialogs, CloseAnywhereClosesTheHoldingWindow) {
  TForm form(nullptr);
  TPanel* panel = new TPanel(&form);
  panel->SetParent(&form);
  TButton* button = new TButton(&form);
  button->SetParent(panel);
  form.Show();
  GetGlobalDialogs()->CloseAnywhere(button);
  // Lets events that are still queued run before visibility is checked.
  QCoreApplication::processEvents();
  EXPECT_FALSE(form.isVisible());
  TStringList notAControl;
  EXPECT_THROW(GetGlobalDialogs()->CloseAnywhere(&notAControl), Exception);
}

// ---- pick lists on the fixture database ----

class GlobalPickLists : public kvtest::TFrameworkFixture {
 protected:
  void SetUp() override {
    TFrameworkFixture::SetUp();
    Answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << ZQBToUtf8(d); };
  }
  // The dialogs go before the base fixture is torn down, and the global lookup is cleared so that
  // later tests do not get this test's SQL.
  void TearDown() override {
    FreeGlobalDialogs();
    SetResourceSQLLookup(nullptr);
    TFrameworkFixture::TearDown();
  }
  TScriptedAnswerer Answers;
};

TEST_F(GlobalPickLists, GetIDFromListGivesTheCurrentRowOrMinusOne) {
  // Maps one list name to its SQL and gives an empty string for any other name, so the "ignored"
  // call below depends on the SQL in its second argument.
  SetResourceSQLLookup([](const std::u16string& aName) {
    return aName == u"PeopleList" ? std::u16string(u"SELECT FullName, ID FROM People") : std::u16string();
  });
  std::u16string caption;
  int32_t rows = 0;
  Answers.Expect(TModalKind::Form, u"Type to select ... ", [&](TModalRequest& r) {
    caption = r.Form->Caption();
    EXPECT_EQ(r.Form->Width(), 350);
    if (auto* list = r.Form->findChild<TkvSearchableCheckList*>()) rows = list->Count();
    return Answered(mrCancel);
  });
  EXPECT_EQ(GetGlobalDialogs()->GetIDFromList(u"PeopleList"), u"-1");
  EXPECT_EQ(caption, u"Type to select ... ");
  EXPECT_EQ(rows, 3);  // the blank entry and two people
  Answers.Expect(TModalKind::Form, u"Type to select ... ", [&](TModalRequest& r) {
    // Find selects by the ID column and not by position, so the result is "3", the ID of that
    // person.
    if (auto* list = r.Form->findChild<TkvSearchableCheckList*>()) list->Find(3);
    return Answered(mrOk);
  });
  EXPECT_EQ(GetGlobalDialogs()->GetIDFromList(u"PeopleList"), u"3");
  Answers.Expect(TModalKind::Form, u"Type to select ... ", Answered(mrCancel));
  EXPECT_EQ(GetGlobalDialogs()->GetIDFromList(u"ignored", u"SELECT Name, ID FROM Types"), -1);
  EXPECT_EQ(Answers.Pending(), 0u);
}

// The outcome depends on the program's version constant, so both forms of the text are covered.
// The test builds it from the live connection, while the rules test above feeds in fixed facts.
TEST_F(GlobalPickLists, ApplicationVersionNamesTheConnectedDatabase) {
  const std::u16string v = GetGlobalDialogs()->ApplicationVersion();
  if (kProgramVersion.Major > 0) {
    EXPECT_NE(v.find(u"(engine: 2.36 Build 1 64bit) DB: \"" + DBObject()->DatabaseName() + u"\""), std::u16string::npos)
        << ZQBToUtf8(v);
  } else {
    EXPECT_EQ(v.rfind(u"Application: \"", 0), 0u) << ZQBToUtf8(v);
  }
}

// The query builder the programs' start-up installs, behind an SQL editor's
// "Add script created using SQL Modeller", over the fixture database.
class QueryBuilderFromTheEditor : public kvtest::TFrameworkFixture {
 protected:
  // Adds a table with a known text column to the fixture database, so the builder has something to
  // list and select.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Orders (" + kvtest::FirstIDOne() + u", Title VARCHAR(60), PRIMARY KEY (ID))"};
  }
  void TearDown() override {
    SetQueryBuilderService(nullptr);
    kvtest::TFrameworkFixture::TearDown();
  }
};

TEST_F(QueryBuilderFromTheEditor, ItsScriptIsAddedFromTheDatabasesTablesAndCancelAddsNothing) {
  InstallGlobalDialogService();
  // Must come after InstallGlobalDialogService, which sets a dialog service of its own; in the
  // other order the scripted answers would be replaced.
  SetDialogService(&Dialogs);  // the fixture's scripted answers to the question
  ASSERT_NE(QueryBuilderService(), nullptr);
  TForm form(nullptr);
  auto* edit = new TkvSyntaxEdit(&form, stSQL);
  edit->SetText(u"-- mine");
  TScriptedAnswerer answers;
  answers.Expect(TModalKind::Form, u"Query Builder", [](TModalRequest& Request) {
    auto* dialog = dynamic_cast<TQueryBuilderDialog*>(Request.Form);
    EXPECT_NE(dialog, nullptr);
    if (dialog == nullptr) return TModalAnswer{mrCancel, u"", clBlack, {}};
    EXPECT_TRUE(dialog->SelectTable(u"Orders")) << "the engine's tables listed";
    EXPECT_TRUE(dialog->CheckField(u"Title", true)) << "the table's columns listed";
    QTest::mouseClick(dialog->OKButton(), Qt::LeftButton);
    // The click on OK has already decided the outcome, so this mrCancel does not undo it: the
    // script is still added to the editor's text.
    return TModalAnswer{mrCancel, u"", clBlack, {}};
  });
  Dialogs.Questions.push_back({u"Create SQL Script Using Modeller?", true});
  edit->ShowSQLModeller(nullptr);
  // The editor's own text stays in front, followed by a space and a line break, then the script
  // with its names in double quotes.
  const std::u16string built = u"-- mine \r\nSELECT \"Title\"\r\nFROM \"Orders\"";
  EXPECT_EQ(edit->Text(), built);
  // Cancelling the builder after agreeing to the question leaves the text as the first round made
  // it and shows a short notice.
  answers.Expect(TModalKind::Form, u"Query Builder", mrCancel);
  Dialogs.Questions.push_back({u"Create SQL Script Using Modeller?", true});
  edit->ShowSQLModeller(nullptr);
  EXPECT_EQ(edit->Text(), built);
  ASSERT_FALSE(Dialogs.TimedMessages.empty());
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Nothing added");
  EXPECT_EQ(answers.Pending(), 0u);
}

}  // namespace

}  // namespace uGlobalDialogs_test
