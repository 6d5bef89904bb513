// The dialog base and the self-closing notice offscreen, on an injected
// clock: sizes and waits by the text, a click that holds the notice (a
// modal, answered), the keys, the exiting and empty cases, the data layer's
// ShowTimedMessage reaching the window; the hint manager and the file
// catcher. The Screenshot suite runs under Xvfb and probes the pictures.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <functional>
#include <string>
#include <vector>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/forms/uForms.h"
#include "framework/forms/uFormsLogic.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// A wait clock that takes no time: Sleep notes the milliseconds asked for and returns at once, so
// a test can check a 4000 ms wait without spending it. Whatever has to happen while the notice is
// still up goes into During, because the notice is already closed when ShowNotice returns.
class TRecordingClock : public TWaitClock {
 public:
  std::vector<int32_t> Waits;
  // Runs once inside the next wait (what the user does meanwhile).
  std::function<void()> During;
  void Sleep(int32_t Milliseconds) override {
    Waits.push_back(Milliseconds);
    if (During) {
      // The callback is moved out and the member cleared before the call, so a wait started from
      // inside it is recorded without running it again. The explicit nullptr is needed because a
      // moved-from std::function is left in an unspecified state.
      auto during = std::move(During);
      During = nullptr;
      during();
    }
  }
};

// Puts the recording clock under the notice code and empties the process-wide records (shown
// notices, trace lines) that the tests count from zero. The notice window itself is reached
// through Instance(), which still answers after ShowNotice has returned, so size, texts and
// colours can be read from the closed window.
class Notice : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFormsServices();
    SetWaitClock(&Clock);
    NoticeSettings().Shown.clear();
    // -1 leaves the computed wait uncut; LongTextsAndDurationsAreBounded sets 0 to see it cut.
    NoticeSettings().WaitLimit = -1;  // the clock records and returns at once
    ClearTraceLines();
  }
  void TearDown() override {
    // The clock is a member of the fixture, so it must be unhooked here, before the fixture is
    // destroyed and the global pointer dangles. Null brings back the real clock.
    SetWaitClock(nullptr);
    SetDialogService(nullptr);
  }
  // Reads the memo's background, which tells the two states apart: 166,202,240 while the notice is
  // passing and 66,160,255 while it is held.
  static QColor MemoColor() { return TkvTimedMessage::Instance()->MessageMemo->palette().color(QPalette::Base); }
  // The hint line's width in the held notice's bold.
  static int32_t BoldHintWidth(TkvTimedMessage* N) {
    // The bold is set on a copy of the font, so measuring doesn't alter the notice. The window is
    // sized for the bold text even while it shows the normal one, so that holding it needs no
    // resize.
    QFont bold = N->BottomPanel->font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(ToQString(N->BottomPanel->Caption()));
  }
  TRecordingClock Clock;
};

// Places are left, top, width, height. The area spans x 0 to 1600 and y 30 to 900, and a window is
// shifted only as far as it must: 1070 wide at 629 would end at 1699, so it moves to 1600 - 1070 =
// 530 and keeps its top. Size changes only when the window exceeds the area.
TEST(FitInArea, WindowsComeInsideTheAvailableArea) {
  const TkvWindowPlace area{0, 30, 1600, 870};  // a panel above
  struct TCase {
    TkvWindowPlace Window, Fitted;
  } cases[] = {
      {{100, 100, 400, 300}, {100, 100, 400, 300}},      // inside: unchanged
      {{629, 101, 1070, 700}, {530, 101, 1070, 700}},    // past the right edge
      {{0, -20, 800, 600}, {0, 30, 800, 600}},           // title bar above the area
      {{-50, 800, 300, 200}, {0, 700, 300, 200}},        // past the left and bottom edges
      {{10, 10, 2000, 1000}, {0, 30, 1600, 870}},        // larger than the area: cut to it
      {{1600, 900, 100, 100}, {1500, 800, 100, 100}},    // just outside the corner
  };
  for (const TCase& c : cases) {
    const TkvWindowPlace f = FitInArea(c.Window, area);
    EXPECT_EQ(f, c.Fitted) << c.Window.Left << "," << c.Window.Top << " -> " << f.Left << "," << f.Top << " "
                           << f.Width << "x" << f.Height;
  }
  // No area known: the window stays as it is.
  EXPECT_EQ(FitInArea({629, 101, 1070, 700}, {}), (TkvWindowPlace{629, 101, 1070, 700}));
}

// The rows follow one line per 30 full characters, at least one, and a height of 90 + 11 per line:
// 59 characters give 1 line and 101, 60 give 2 and 112. With no duration the wait is 800 + 500 per
// line, capped at 4000, so 210 characters (7 lines, 4300) wait 4000. A positive duration replaces
// that wait under the same cap, and a negative one gives 0; neither changes the height.
TEST(NoticeSize, ByTheLengthOfTheText) {
  struct TCase {
    size_t Length;
    int32_t Duration, Lines, Height, Wait;
  } cases[] = {{4, 0, 1, 101, 1300},    {30, 0, 1, 101, 1300},   {59, 0, 1, 101, 1300},  {60, 0, 2, 112, 1800},
               {90, 0, 3, 123, 2300},   {180, 0, 6, 156, 3800},  {210, 0, 7, 167, 4000}, {500, 0, 16, 266, 4000},
               {100, 10000, 3, 123, 4000}, {300, 300, 10, 200, 300}, {5, -50, 1, 101, 0}};
  for (const TCase& c : cases) {
    const TkvNoticeSize s = NoticeSize(c.Length, c.Duration);
    EXPECT_EQ(s.Lines, c.Lines) << c.Length;
    EXPECT_EQ(s.Height, c.Height) << c.Length;
    EXPECT_EQ(s.Wait, c.Wait) << c.Length << " " << c.Duration;
  }
}

// The width is the larger of base + 20 and the bold hint plus both borders plus 12. For base 420
// and border 4 the two meet at a hint of 420 (420 + 8 + 12 = 440), so a hint of 421 is the first
// to widen the notice, to 441.
TEST(NoticeWidth, TwentyWiderThanTheBaseOrAsTheBoldHintNeeds) {
  struct TCase {
    int32_t Base, BoldHint, Border, Width;
  } cases[] = {{420, 300, 4, 440}, {420, 420, 4, 440}, {420, 421, 4, 441}, {420, 470, 4, 490}, {420, 470, 0, 482},
               {0, 0, 0, 20}};
  for (const TCase& c : cases) EXPECT_EQ(NoticeWidth(c.Base, c.BoldHint, c.Border), c.Width) << c.BoldHint;
}

TEST_F(Notice, DoneIsSizedAndTimedByItsText) {
  TkvTimedMessage::ShowNotice(u"Done", 0);
  TkvTimedMessage* n = TkvTimedMessage::Instance();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(Clock.Waits, std::vector<int32_t>{1300});
  // 20 wider than the dialog base, and wider still when the hint line in
  // bold needs it: the line fits between the borders with a margin.
  EXPECT_GE(n->Width(), 440);
  // The hint's width depends on the fonts installed, so the expected width is computed from the
  // measured text instead of being a fixed number.
  EXPECT_EQ(n->Width(), NoticeWidth(420, BoldHintWidth(n), 4));
  EXPECT_EQ(n->BottomPanel->Left(), 4);
  EXPECT_EQ(n->BottomPanel->Width(), n->Width() - 8);
  EXPECT_LE(BoldHintWidth(n) + 2 * kNoticeHintMargin, n->BottomPanel->Width());
  EXPECT_EQ(n->Height(), 101);
  EXPECT_FALSE(n->isVisible());  // closed after its time
  // The memo starts with a blank line, and the message follows on the second.
  EXPECT_EQ(n->MessageMemo->Line(0), u"");
  EXPECT_EQ(n->MessageMemo->Line(1), u"Done");
  EXPECT_EQ(Application()->Hint(), u"Done");
  EXPECT_EQ(n->MessageMemo->Hint(), u"  Click with mouse to keep message visible, [ESC] or click again to close ... ");
  EXPECT_EQ(n->BottomPanel->Caption(), n->MessageMemo->Hint());
  EXPECT_EQ(n->BottomPanel->Height(), 19);
  // The strip rests on the bottom border: height 101 less the border of 4 less its own 19 puts its
  // top at 78.
  EXPECT_EQ(n->BottomPanel->Top(), 101 - 4 - 19);
  EXPECT_TRUE(n->SemiTransparent());
  EXPECT_EQ(n->AlphaBlendValue(), 220);
  EXPECT_EQ(MemoColor(), QColor(166, 202, 240));
  EXPECT_FALSE(n->MessageMemo->Enabled());
  const std::vector<std::u16string> lines = TraceLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(u" Done "), std::u16string::npos);
  ASSERT_EQ(NoticeSettings().Shown.size(), 1u);
  EXPECT_EQ(NoticeSettings().Shown[0].Height, 101);
  EXPECT_EQ(NoticeSettings().Shown[0].Wait, 1300);
  EXPECT_EQ(n->HistoryList->MostRecent, u"Done");
}

// A window manager keeps a window above its transient parent, so the parent decides which window
// the notice stands over. It is read from inside the wait, while the notice is shown.
TEST_F(Notice, KeptAboveTheWindowThatAskedNotOnlyTheMainWindow) {
  TForm main(nullptr);
  main.SetBounds(0, 0, 600, 400);
  SetMainForm(&main);
  main.Show();
  TForm record(nullptr);
  record.SetBounds(100, 100, 300, 200);
  record.Show();
  record.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&record));
  QWindow* over = nullptr;
  Clock.During = [&] { over = TkvTimedMessage::Instance()->windowHandle()->transientParent(); };
  TkvTimedMessage::ShowNotice(u"Done", 0);
  EXPECT_EQ(over, record.windowHandle()) << "a notice over the main window would raise it over the record window";
  // With nothing else open, the main window.
  record.Hide();
  main.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  // Set again because the clock drops the callback after one use.
  Clock.During = [&] { over = TkvTimedMessage::Instance()->windowHandle()->transientParent(); };
  TkvTimedMessage::ShowNotice(u"Done", 0);
  EXPECT_EQ(over, main.windowHandle());
  // The main form is a local of this test, so the global pointer to it must be cleared before it
  // goes out of scope.
  SetMainForm(nullptr);
}

// Right after a modal over a record window closes, its window is still the
// active one (the hidden modal) until the window manager hands activation
// back: a notice shown then (a reload's report, say) stands over the record
// window, never over the main window, which would come up over it.
TEST_F(Notice, AfterAModalTheNoticeStandsOverTheWindowThatAsked) {
  TForm main(nullptr);
  main.SetBounds(0, 0, 600, 400);
  SetMainForm(&main);
  main.Show();
  TForm record(nullptr);
  record.SetBounds(100, 100, 300, 200);
  record.Show();
  record.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&record));
  // This notice also uses up a wait, which is why During is set only after the modal has closed.
  ShowTimedMessage(u"Ready", 0);  // the record window, once seen as the one worked in
  TForm picker(nullptr);
  picker.SetCaption(u"Pick");
  TScriptedAnswerer answers;
  // The answer is matched by kind and caption, hence the caption given to the picker above. The
  // callback runs while the modal is open, and its mrOk becomes the result of ShowModal.
  answers.Expect(TModalKind::Form, u"Pick", [](TModalRequest& Request) {
    // The window manager activates the modal.
    Request.Form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(Request.Form));
    return TModalAnswer{mrOk, u"", clBlack, {}};
  });
  EXPECT_EQ(picker.ShowModal(), mrOk);
  QWindow* over = nullptr;
  Clock.During = [&] { over = TkvTimedMessage::Instance()->windowHandle()->transientParent(); };
  TkvTimedMessage::ShowNotice(u"1 records updated", 0);
  EXPECT_EQ(over, record.windowHandle()) << "the notice brought the main window up over the window that asked";
  SetMainForm(nullptr);
}

TEST_F(Notice, LongTextsAndDurationsAreBounded) {
  // 500 characters make 16 lines, so the height is 90 + 16 * 11 = 266, and the wait of 8800 is
  // capped at 4000.
  TkvTimedMessage::ShowNotice(std::u16string(500, u'x'), 0);
  EXPECT_EQ(TkvTimedMessage::Instance()->Height(), 266);
  TkvTimedMessage::ShowNotice(u"ten seconds asked", 10000);
  TkvTimedMessage::ShowNotice(std::u16string(300, u'y'), 300);
  EXPECT_EQ(TkvTimedMessage::Instance()->Height(), 200);
  TkvTimedMessage::ShowNotice(u"negative", -5);
  // One wait for each of the four notices, in order: text capped, duration capped, duration taken
  // as given, negative raised to 0.
  EXPECT_EQ(Clock.Waits, (std::vector<int32_t>{4000, 4000, 300, 0}));
  // The setting bounds the real wait; the text's wait is still recorded.
  NoticeSettings().WaitLimit = 0;
  TkvTimedMessage::ShowNotice(u"Done", 0);
  EXPECT_EQ(Clock.Waits.back(), 0);
  EXPECT_EQ(NoticeSettings().Shown.back().Wait, 1300);
}

// The click lands during the recorded wait and turns the passing notice into a modal, which the
// scripted answerer receives in place of a user. Its callback looks at the held state, then tries
// the keys: Shift must leave the notice open and Escape must close it.
TEST_F(Notice, AClickHoldsItUntilReleased) {
  TScriptedAnswerer answers;
  std::vector<QColor> held;
  bool shiftKept = false;
  answers.Expect(TModalKind::Form, u"", [&](TModalRequest& Request) {
    auto* n = static_cast<TkvTimedMessage*>(Request.Form);
    held.push_back(MemoColor());
    EXPECT_FALSE(n->SemiTransparent());
    EXPECT_FALSE(n->AlphaBlend());
    EXPECT_TRUE(n->MessageMemo->Font().Style & fsBold);
    QTest::keyClick(n, Qt::Key_Shift);  // nothing
    shiftKept = n->isVisible();
    QTest::keyClick(n, Qt::Key_Escape);  // closes
    return TModalAnswer{mrNone, u"", clBlack, {}};
  });
  Clock.During = [] {
    TkvTimedMessage* n = TkvTimedMessage::Instance();
    // The click goes to the viewport because a Qt scroll area takes its mouse events there, not on
    // the outer widget.
    QTest::mouseClick(n->MessageMemo->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  };
  TkvTimedMessage::ShowNotice(u"Saved", 0);
  TkvTimedMessage* n = TkvTimedMessage::Instance();
  // Nothing pending proves that the modal was really opened; without this check the expectations
  // inside the callback could be skipped unnoticed.
  EXPECT_EQ(answers.Pending(), 0u);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0], QColor(66, 160, 255));
  EXPECT_TRUE(shiftKept);
  EXPECT_FALSE(n->isVisible());
  EXPECT_TRUE(n->SemiTransparent());  // every notice starts translucent
  EXPECT_EQ(MemoColor(), QColor(166, 202, 240));
}

TEST_F(Notice, EnterOrEscapeCloseAPassingNotice) {
  Clock.During = [] { QTest::keyClick(TkvTimedMessage::Instance(), Qt::Key_Return); };
  TkvTimedMessage::ShowNotice(u"Passing", 0);
  EXPECT_FALSE(TkvTimedMessage::Instance()->isVisible());
  // Still set, so the key closed the notice without passing through the held state.
  EXPECT_TRUE(TkvTimedMessage::Instance()->CloseAfterInterval);
}

// The two cases differ in what they leave behind: an empty text leaves no trace line and keeps the
// application's hint, while a call during exit leaves one trace line with its text. Neither
// reaches the clock or the list of shown notices.
TEST_F(Notice, EmptyTextAndExitingShowNothing) {
  const std::u16string hint = Application()->Hint();
  TkvTimedMessage::ShowNotice(u"", 0);
  EXPECT_TRUE(NoticeSettings().Shown.empty());
  EXPECT_TRUE(TraceLines().empty());
  EXPECT_EQ(Application()->Hint(), hint);
  ApplicationExiting = true;
  ShowTimedMessage(u"Bye");  // the data layer's call
  TkvTimedMessage::ShowNotice(u"Bye again", 0);
  // The flag is process-wide, so it is put back at once; left set, it would suppress the notices
  // of later tests.
  ApplicationExiting = false;
  EXPECT_TRUE(NoticeSettings().Shown.empty());
  EXPECT_TRUE(Clock.Waits.empty());
  EXPECT_EQ(TraceLines(), (std::vector<std::u16string>{u"*** \"Bye\" ShowTimedMessage called after AppExiting",
                                                       u"*** \"Bye again\" ShowTimedMessage called after AppExiting"}));
}

TEST_F(Notice, TheDataLayersCallAndTheFormattedOne) {
  ShowTimedMessage(u"Rows exported");
  ShowTimedMessageFmt(u"File Saved: \"%s\"", {Variant(u"a.csv")});
  ASSERT_EQ(NoticeSettings().Shown.size(), 2u);
  EXPECT_EQ(NoticeSettings().Shown[0].Text, u"Rows exported");
  EXPECT_EQ(NoticeSettings().Shown[1].Text, u"File Saved: \"a.csv\"");
  // Both texts are under 60 characters, so each counts as one line and waits 1300.
  EXPECT_EQ(Clock.Waits, (std::vector<int32_t>{1300, 1300}));
}

TEST_F(Notice, TextWidthIsMeasuredInTheFont) {
  TkvFrameworkFunctions* f = FrameworkFunctions();
  const int32_t narrow = f->GetTextWidth(u"iiii", {u"DejaVu Sans", 10, false});
  const int32_t wide = f->GetTextWidth(u"WWWW", {u"DejaVu Sans", 10, false});
  const int32_t bold = f->GetTextWidth(u"WWWW", {u"DejaVu Sans", 10, true});
  EXPECT_GT(narrow, 0);
  EXPECT_GT(wide, narrow);
  // Only "not narrower" is asked of bold, since how much it widens the text depends on the font.
  EXPECT_GE(bold, wide);
  EXPECT_EQ(f->GetTextWidth(u"", {}), 0);
}

// Checks the defaults that a dialog gets from its constructor alone, without being shown.
TEST(DialogForm, TheSharedLook) {
  ClearTraceLines();
  {
    // The inner scope ends the form's life before the trace is read, so that the destructor's line
    // is there as well.
    TkvDialogForm form(nullptr);
    EXPECT_EQ(form.ClientWidth(), 420);
    EXPECT_EQ(form.ClientHeight(), 335);
    EXPECT_EQ(form.BorderWidth(), 4);
    EXPECT_EQ(form.BorderStyle(), bsDialog);
    EXPECT_FALSE(form.BorderIcons());
    EXPECT_EQ(form.Caption(), u"");
    EXPECT_EQ(form.Position, poMainFormCenter);
    // TColor holds blue, green, red from the high byte down, so 0xE7E0D3 is red 211, green 224,
    // blue 231, the colour the screenshot tests probe.
    EXPECT_EQ(form.Color(), TColor(0xE7E0D3));
    EXPECT_EQ(form.Constraints().MinWidth, 30);
    // The minimum width of 30 also binds sizes set from code: 10 is asked for and 30 results.
    form.SetBounds(0, 0, 10, 10);
    EXPECT_EQ(form.Width(), 30);
  }
  const std::vector<std::u16string> lines = TraceLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(u"TkvDialogForm constructor"), std::u16string::npos);
  EXPECT_NE(lines[1].find(u"TkvDialogForm Destructor"), std::u16string::npos);
}

TEST(HintManager, HintsGoToTheTargetLabel) {
  TForm form(nullptr);
  TLabel* line = new TLabel(&form);
  line->SetParent(&form);
  TEdit* edit = new TEdit(&form);
  edit->SetParent(&form);
  // The application object is shared by all tests, so a handler left by an earlier one would spoil
  // the check at the end.
  ASSERT_FALSE(Application()->OnShowHint);
  {
    TkvHintManager manager(&form, line, u"Point at a field");
    EXPECT_FALSE(line->AutoSize());
    EXPECT_TRUE(line->WordWrap());
    EXPECT_EQ(Application()->HintPause, 50);
    manager.AddHintLink(edit, u"The name");
    EXPECT_TRUE(edit->ShowHint());
    manager.SetActive(true);
    // Activating twice must leave nothing extra behind: the one destructor below still has to
    // clear the handler.
    manager.SetActive(true);
    std::u16string hint;
    bool can = true;
    THintInfo info;
    // Starts above zero so that the 0 found afterwards is known to come from the manager.
    info.HintMaxWidth = 300;
    // An empty hint brings the manager's default text into the label; a hint with text replaces
    // it.
    Application()->OnShowHint(hint, can, info);
    EXPECT_EQ(line->Caption(), u"Point at a field");
    EXPECT_EQ(info.HintMaxWidth, 0);
    hint = u"The name";
    Application()->OnShowHint(hint, can, info);
    EXPECT_EQ(line->Caption(), u"The name");
    EXPECT_TRUE(can);
  }
  EXPECT_FALSE(Application()->OnShowHint);  // a freed manager leaves no handler
}

// A CR, alone or with its LF, becomes one LF, and the spaces just before it are dropped while
// those after it stay. So "a", two spaces, two CRs, a space and "b" becomes "a", two LFs, a space
// and "b". A lone LF passes unchanged.
TEST(LabelLineBreaks, TheClassLibrarysBreaksBecomeLineFeeds) {
  const struct {
    const char16_t* In;
    const char16_t* Out;
  } cases[] = {
      {u"locations \rfor the system", u"locations\nfor the system"},
      {u"one\r\ntwo", u"one\ntwo"},
      {u"one\ntwo", u"one\ntwo"},
      {u"a  \r\r b", u"a\n\n b"},
      {u"ends with a break \r", u"ends with a break\n"},
      {u"no break at all", u"no break at all"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(LabelLineBreaks(c.In), c.Out) << ZQBToUtf8(c.In);
}

// Both ways into the label are covered, the default text given to the constructor and a hint that
// arrives later.
TEST(HintManager, AHintsLineBreaksAreBreaksInTheLabel) {
  TForm form(nullptr);
  TLabel* line = new TLabel(&form);
  line->SetParent(&form);
  TkvHintManager manager(&form, line, u"General \rhint");
  manager.SetActive(true);
  std::u16string hint;
  bool can = true;
  THintInfo info;
  Application()->OnShowHint(hint, can, info);
  EXPECT_EQ(line->Caption(), u"General\nhint");
  hint = u"First line.\rSecond line. \rThird";
  Application()->OnShowHint(hint, can, info);
  EXPECT_EQ(line->Caption(), u"First line.\nSecond line.\nThird");
  manager.SetActive(false);
}

// The events are sent straight to the form, so no real drag is needed. The handler copies names,
// count and point into locals because the catcher lives only inside it.
TEST(FileCatcher, ASyntheticDropGivesCountNamesAndPoint) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  form.SetAcceptFiles(true);
  int32_t count = 0;
  std::vector<std::u16string> names;
  TPoint point;
  form.OnDropFiles = [&](TObject*, const TFileDrop& Drop) {
    TkvFileCatcher catcher(Drop);
    count = catcher.FileCount();
    for (int32_t i = 0; i < catcher.FileCount(); ++i) names.push_back(catcher.GetFile(i));
    point = catcher.DropPoint();
    // With three files the valid indexes are 0 to 2; one past the end gives an empty string.
    EXPECT_EQ(catcher.GetFile(3), u"");
  };
  form.Show();
  // The drag events keep only a pointer to the data, so it must outlive both sends.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/tmp/one.txt"), QUrl::fromLocalFile("/tmp/two.pdf"), QUrl::fromLocalFile("/tmp/three")});
  QDragEnterEvent enter(QPoint(12, 34), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &enter);
  QDropEvent drop(QPointF(12, 34), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &drop);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"/tmp/one.txt", u"/tmp/two.pdf", u"/tmp/three"}));
  EXPECT_EQ(point.X, 12);
  EXPECT_EQ(point.Y, 34);
}

// ---- pictures (under Xvfb) ----

class ScreenshotNotice : public Notice {
 protected:
  void SetUp() override {
    // The check comes before the base setup, so a skipped test installs nothing. GoogleTest still
    // calls TearDown after a skip, which then only sets the two hooks to null.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    Notice::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
  static QImage Grab(QWidget* W, const char* Name) {
    // Renders the widget itself, without the window frame or anything lying over it, so pixel
    // positions count from the client area's corner.
    const QImage image = W->grab().toImage();
    image.save(QString(ZQB_SCREENSHOT_DIR) + "/" + Name);
    return image;
  }
};

TEST_F(ScreenshotNotice, PassingHeldAndBareDialog) {
  QImage passing, held;
  int32_t memoX = 0, memoY = 0;
  // Both looks are taken within one wait, by switching the translucency off for the second
  // picture. It is switched on again before the callback returns, so the notice ends as a passing
  // one.
  Clock.During = [&] {
    TkvTimedMessage* n = TkvTimedMessage::Instance();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(n));
    // This point falls on the memo's blank first line, so the probe meets background and not a
    // letter.
    memoX = n->MessageMemo->Left() + 8;
    memoY = n->MessageMemo->Top() + 6;
    passing = Grab(n, "notice-passing.png");
    n->SetSemiTransparent(false);
    held = Grab(n, "notice-held.png");
    n->SetSemiTransparent(true);
  };
  TkvTimedMessage::ShowNotice(u"Done", 0);
  ASSERT_FALSE(passing.isNull());
  const int32_t width = TkvTimedMessage::Instance()->Width();
  EXPECT_GE(width, 440);
  EXPECT_EQ(passing.size(), QSize(width, 101));
  EXPECT_EQ(QColor(passing.pixel(memoX, memoY)), QColor(166, 202, 240));
  EXPECT_EQ(QColor(held.pixel(memoX, memoY)), QColor(66, 160, 255));
  // The bottom strip in the window's colour; the border too.
  EXPECT_EQ(QColor(passing.pixel(2, 2)), QColor(211, 224, 231));
  EXPECT_EQ(QColor(passing.pixel(width - 10, 101 - 4 - 2)), QColor(211, 224, 231));
  // The held notice's bold hint line is whole: its dark pixels start and
  // end inside the window, clear of the borders.
  int32_t first = -1, last = -1;
  // Covers the rows of the bottom strip, 78 to 96. The strip's colour has a lightness of 221, so a
  // value under 80 can only be text.
  for (int32_t x = 0; x < held.width(); ++x)
    for (int32_t y = 101 - 4 - 19; y < 101 - 4; ++y)
      if (QColor(held.pixel(x, y)).lightness() < 80) {
        // Columns are walked from left to right, so the first hit is the text's left end and the
        // latest its right end.
        if (first < 0) first = x;
        last = x;
      }
  ASSERT_GE(first, 0);
  EXPECT_GE(first, 4 + 2);
  // The same clearance as on the left: with a width of 440 the right border starts at 436, and
  // text ending at 433 leaves two free pixels.
  EXPECT_LE(last, width - 4 - 3);

  TkvDialogForm dialog(nullptr);
  dialog.Show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const QImage bare = Grab(&dialog, "dialog-bare.png");
  EXPECT_EQ(bare.size(), QSize(420, 335));
  EXPECT_EQ(QColor(bare.pixel(200, 150)), QColor(211, 224, 231));
  EXPECT_EQ(dialog.ClientWidth(), 420);
  EXPECT_EQ(dialog.ClientHeight(), 335);
}

// Here the wait must let events run: the timer below fires only if the waiting notice keeps
// dispatching them, and the window behind can repaint only then.
TEST_F(ScreenshotNotice, ShownOverTheMainWindowForItsWholeWaitWhileTheWindowBehindRepaints) {
  SetWaitClock(nullptr);  // the real clock: the notice waits its time
  TForm main(nullptr);
  main.SetCaption(u"Main");
  main.SetColor(RGBToColor(250, 240, 200));
  main.SetBounds(0, 0, 900, 600);
  SetMainForm(&main);
  main.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  // A window over it closes just before the notice shows (as the log-on
  // window does before "Connected").
  TForm logOn(nullptr);
  logOn.SetColor(RGBToColor(120, 20, 20));
  logOn.SetBounds(20, 20, 250, 150);
  logOn.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&logOn));
  // Gives the log-on window time to be painted, so that its colour is really on the screen before
  // it is hidden.
  QTest::qWait(50);
  logOn.Hide();
  // A look at the screen halfway through the wait.
  QImage during;
  int64_t lookedAt = -1;
  bool shownDuring = false;
  QRect noticeArea;
  const int64_t start = WaitClock()->NowMs();
  QTimer look;
  look.setSingleShot(true);
  QObject::connect(&look, &QTimer::timeout, [&] {
    lookedAt = WaitClock()->NowMs() - start;
    TkvTimedMessage* n = TkvTimedMessage::Instance();
    shownDuring = n != nullptr && n->isVisible();
    if (n != nullptr) noticeArea = QRect(n->MessageMemo->mapToGlobal(QPoint(0, 0)), n->MessageMemo->size());
    // Takes the whole screen and not one widget, since what matters is how the windows cover each
    // other.
    during = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  });
  look.start(700);
  TkvTimedMessage::ShowNotice(u"Connected", 1500);
  const int64_t waited = WaitClock()->NowMs() - start;
  // The bounds allow for timer tolerance below the 1500 asked and for a slow machine above it.
  EXPECT_GE(waited, 1450);
  EXPECT_LT(waited, 5000);
  ASSERT_GE(lookedAt, 0);
  // The look is due at 700. Had events been held back until the wait was over, it would have run
  // at about 1500 or later.
  EXPECT_LT(lookedAt, 1400) << "nothing ran while the notice waited";
  EXPECT_TRUE(shownDuring);
  ASSERT_FALSE(during.isNull());
  during.save(QString(ZQB_SCREENSHOT_DIR) + "/notice-over-window.png");
  // The notice is painted over the main window, centred on it ...
  EXPECT_TRUE(QRect(main.mapToGlobal(QPoint(0, 0)), main.size()).contains(noticeArea));
  EXPECT_EQ(during.pixelColor(noticeArea.topLeft() + QPoint(8, 6)), QColor(166, 202, 240));
  // ... and the closed window's place shows the main window again.
  EXPECT_EQ(during.pixelColor(main.mapToGlobal(QPoint(60, 60))), QColor(250, 240, 200));
  EXPECT_FALSE(TkvTimedMessage::Instance()->isVisible()) << "closed after its time";
  SetMainForm(nullptr);
}

}  // namespace
