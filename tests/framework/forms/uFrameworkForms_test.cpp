// The page control with pop-out pages and the holder, viewer, INI settings,
// about and compare windows on the shared fixture database, offscreen: the
// tab colours, pages by caption, a page popped out and given back at its
// index, a control held and given back its parent, size and alignment, the
// viewer's choice between a query and HTML, the INI text round trip through
// the data layer's window service, the compare window's defaults and its
// script event. The Screenshot suite pictures the windows under Xvfb.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uContentViews.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uToolbars.h"
#include "framework/forms/uFrameworkForms.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "platform/html/zqbhtmlpanel.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using namespace kvtest;

std::string U8(const std::u16string& S) { return ZQBToUtf8(S); }

TModalAnswer Answered(int32_t Result) {
  TModalAnswer a;
  a.Result = Result;
  return a;
}

// A viewer that records what it was asked and shows HTML in a panel.
class TRecordingViewer : public IkvDataviewer {
 public:
  // The viewer is held by a unique_ptr, while the panel belongs to aOwner. aCalls is kept by
  // reference, so the list must outlive the viewer; here it is the fixture's ViewerCalls.
  explicit TRecordingViewer(TComponent* aOwner, std::vector<std::u16string>& aCalls)
      : Panel(new THtmlPanel(aOwner)), Calls(aCalls) {}
  TControl* Control() override { return Panel; }
  void SetContent(const std::u16string& Html) override {
    Calls.push_back(u"Content: " + Html);
    Panel->SetHTML(Html);
  }
  std::u16string StyleSheet() override { return u""; }
  void SetStyleSheet(const std::u16string&) override {}
  // Only notes the text: no query is run and the panel stays as it was, so a test sees which way a
  // text went without depending on data.
  void Execute(const std::u16string& aSQLStr) override { Calls.push_back(u"Query: " + aSQLStr); }
  std::u16string TableName() override { return FTableName; }
  void SetTableName(const std::u16string& Value) override { FTableName = Value; }
  THtmlPanel* Panel;
  std::vector<std::u16string>& Calls;
  std::u16string FTableName;
};

// Builds on the shared fixture, whose Dialogs collects plain messages, while Answers takes the
// modal forms. SetUp swaps in the recording viewer through the maker; the maker captures this, so
// TearDown removes it before the rest of the fixture is taken down.
class FrameworkForms : public TFrameworkFixture {
 protected:
  void SetUp() override {
    TFrameworkFixture::SetUp();
    InstallFrameworkForms();
    Answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << U8(d); };
    SetDataviewerMaker([this](TComponent* aOwner, const std::u16string&) -> std::unique_ptr<IkvDataviewer> {
      return std::make_unique<TRecordingViewer>(aOwner, ViewerCalls);
    });
  }
  void TearDown() override {
    SetDataviewerMaker(nullptr);
    TFrameworkFixture::TearDown();
  }
  // Runs the events already queued. Popping out and closing are followed by this call so that
  // anything they post is done before the checks.
  static void Settle() { QCoreApplication::processEvents(); }
  // A host window with a page control of Count pages "P0", "P1" ...
  TkvPageControl* Pages(TForm& Host, int32_t Count, TPageControlStyle Style = pcsNiceColor) {
    auto* pc = new TkvPageControl(&Host, alClient, Style);
    for (int32_t i = 0; i < Count; ++i) pc->NewTab(u"P" + ZQBFromUtf8(std::to_string(i)), -1, i % 2 == 1);
    return pc;
  }
  static std::u16string Captions(TPageControl* pc) {
    std::u16string s;
    for (int32_t i = 0; i < pc->PageCount(); ++i) s += pc->Pages(i)->Caption() + u" ";
    return s;
  }
  TScriptedAnswerer Answers;
  std::vector<std::u16string> ViewerCalls;
};

TEST_F(FrameworkForms, TabColoursCycleFromTheSecondEntryAndTheFormalLookIsWhite) {
  TForm host(nullptr);
  struct TCase {
    TPageControlStyle Style;
    std::vector<TColor> Expected;
  };
  // The cycle starts at entry 1 of the colour table, not entry 0, so three pages get entries 1, 2
  // and 3. The formal style gives white to all three.
  const std::vector<TCase> cases = {
      {pcsNiceColor, {0xDCD2D7, 0xC8E6F5, 0xDCD2EB}},
      {pcsFormal, {clWhite, clWhite, clWhite}},
  };
  for (const TCase& c : cases) {
    TkvPageControl* pc = Pages(host, 3, c.Style);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(pc->Pages(i)->Color(), c.Expected[size_t(i)]) << "page " << i;
    delete pc;
  }
  // An explicit colour does not advance the cycle; after entry 9 comes entry 0.
  TkvPageControl pc(&host, alClient, pcsNiceColor);
  EXPECT_EQ(pc.AddTab(u"Own", nullptr, -1, clRed, false)->Color(), clRed);
  // Still entry 1: the red tab before it took nothing from the cycle. The eight calls that follow
  // use up entries 2 to 9, so the call after them wraps round to entry 0.
  EXPECT_EQ(pc.NewTab(u"Next", -1, false)->Color(), 0xDCD2D7);
  for (int32_t i = 0; i < 8; ++i) pc.GetNiceColor();
  EXPECT_EQ(pc.GetNiceColor(), 0xF0D7C8);
}

TEST_F(FrameworkForms, PagesAreFoundShownHiddenAndClosedByCaption) {
  TForm host(nullptr);
  TkvPageControl* pc = Pages(host, 3);
  // A second "P1" at index 3, beside the one at index 1, to show what the caption lookups do with
  // duplicates: HidePage hides both, and SendFocusToPage brings both back.
  pc->NewTab(u"P1", -1, false);
  EXPECT_TRUE(pc->PageExists(u"P2"));
  EXPECT_FALSE(pc->PageExists(u"p2"));
  EXPECT_FALSE(pc->HidePage(u"Nobody"));
  EXPECT_TRUE(pc->HidePage(u"P1"));
  EXPECT_FALSE(pc->Pages(1)->TabVisible());
  EXPECT_FALSE(pc->Pages(3)->TabVisible());
  EXPECT_EQ(pc->ActivePageIndex(), 0);
  // GetVisiblePages counts only the pages in view. With both "P1" pages hidden these are P0 and
  // P2, so 1 means P2, at index 2, and 2 is past the end and gives nullptr.
  EXPECT_EQ(pc->GetVisiblePages(1), pc->Pages(2));
  EXPECT_EQ(pc->GetVisiblePages(2), nullptr);
  EXPECT_TRUE(pc->SendFocusToPage(u"P1"));
  EXPECT_EQ(pc->ActivePage(), pc->Pages(3));  // with duplicates the last one stays active
  EXPECT_TRUE(pc->Pages(1)->TabVisible());

  // "Close" follows the active page's flag and only hides the page.
  struct TCase {
    int32_t Page;
    bool Enabled;
  };
  for (const TCase& c : {TCase{0, false}, TCase{1, true}, TCase{2, false}}) {
    pc->SetActivePageIndex(c.Page);
    // The popup handler is what refreshes the menu entry, so it has to run after the active page
    // changes and before Enabled is read.
    pc->PopupMenuPopup(pc);
    EXPECT_EQ(pc->miCloseTab->Enabled, c.Enabled) << "page " << c.Page;
  }
  pc->SetActivePageIndex(2);
  // CloseTabClick does not look at the closeable flag: page 2 is not closeable, yet it is hidden
  // here. The flag works through the menu entry, which is disabled for such a page. The sheet
  // stays in the control, so ShowPage can bring it back.
  pc->CloseTabClick(pc);
  EXPECT_FALSE(pc->Pages(2)->TabVisible());
  EXPECT_EQ(pc->ActivePageIndex(), 0);
  EXPECT_TRUE(pc->ShowPage(u"P2", false));
  EXPECT_TRUE(pc->Pages(2)->TabVisible());
}

TEST_F(FrameworkForms, APoppedOutPageGoesBackToItsIndexWhenTheHolderCloses) {
  TForm host(nullptr);
  TkvPageControl* pc = Pages(host, 5);
  host.Show();
  TTabSheet* third = pc->Pages(3);
  pc->SetActivePageIndex(3);
  pc->PopOutClick(pc);
  Settle();
  ASSERT_NE(pc->PopOutForm, nullptr);
  auto* holder = dynamic_cast<TkvTabSheetHolderForm*>(pc->PopOutForm);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(pc->ActivePageIndex(), 2);
  EXPECT_EQ(Captions(pc), u"P0 P1 P2 P4 ");
  EXPECT_EQ(third->PageControl(), holder->PageControl);
  // The sheet now sits in the holder's page control but still names its home, so the way back is
  // known.
  EXPECT_EQ(dynamic_cast<TkvTabSheet*>(third)->OriginalPageControl(), pc);
  EXPECT_TRUE(holder->Visible());
  EXPECT_EQ(holder->Caption(), u"P3 ");
  EXPECT_EQ(holder->Name(), u"PageControlPopOutForm");

  // A second pop-out shares the window; page 0 popped leaves page 0 active.
  pc->SetActivePageIndex(0);
  pc->PopOutClick(pc);
  EXPECT_EQ(pc->PopOutForm, holder);
  EXPECT_EQ(pc->ActivePageIndex(), 0);
  EXPECT_EQ(holder->Caption(), u"P3 P0 ");
  EXPECT_EQ(Captions(pc), u"P1 P2 P4 ");

  // P3 came from index 3 and P0 from index 0. Putting P0 back first gives P0 P1 P2 P4, and P3 at 3
  // then lands before P4. The other way round, P3 would be put after P4, so the order of return
  // matters when several pages are out.
  holder->Close();
  Settle();
  EXPECT_EQ(Captions(pc), u"P0 P1 P2 P3 P4 ");
  EXPECT_EQ(pc->Pages(3), third);
  EXPECT_TRUE(holder->TabsList.empty());
  EXPECT_EQ(holder->PageControl->PageCount(), 0);
}

TEST_F(FrameworkForms, ManyPagesWrapOntoRowsAndATabOfTheOtherRowPopsOutAndComesBack) {
  TForm host(nullptr);
  // 300 pixels are too narrow for 14 tabs in one row, so they wrap; the checks below need at least
  // two rows.
  host.SetBounds(100, 100, 300, 200);
  TkvPageControl* pc = Pages(host, 14);
  EXPECT_TRUE(pc->MultiLine());
  host.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  const int32_t rows = pc->RowCount();
  ASSERT_GE(rows, 2);
  // The last page's tab is on the row away from the page; a click there
  // selects it and brings its row down to the page.
  const TRect last = pc->TabRect(13);
  ASSERT_LT(last.Top, pc->TabRect(0).Top);
  // TabRect is in the page control's coordinates and the click goes to the tab bar, so the middle
  // of the tab is mapped across first.
  QTest::mouseClick(pc->tabBar(), Qt::LeftButton, Qt::NoModifier,
                    pc->tabBar()->mapFrom(pc, QPoint(last.Left + last.Width / 2, last.Top + last.Height / 2)));
  EXPECT_EQ(pc->ActivePageIndex(), 13);
  EXPECT_GT(pc->TabRect(13).Top, pc->TabRect(0).Top);
  EXPECT_EQ(pc->Pages(13)->Color(), kNiceTabColors[(13 + 1) % 10]);
  pc->PopupMenuPopup(pc);
  EXPECT_TRUE(pc->miCloseTab->Enabled);  // odd pages are closeable
  pc->PopOutClick(pc);
  Settle();
  auto* holder = dynamic_cast<TkvTabSheetHolderForm*>(pc->PopOutForm);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(pc->ActivePageIndex(), 12);
  EXPECT_EQ(pc->PageCount(), 13);
  holder->Close();
  Settle();
  EXPECT_EQ(pc->Pages(13)->Caption(), u"P13");
  EXPECT_EQ(pc->RowCount(), rows);
  EXPECT_GT(pc->TabRect(13).Width, 0);
}

TEST_F(FrameworkForms, PoppingOutWithoutPagesSaysSoAndASheetForgetsAFreedHome) {
  TForm host(nullptr);
  TkvPageControl* empty = Pages(host, 0);
  // With no active page there is nothing to take out: a message is given and no holder window is
  // made.
  empty->PopOutClick(empty);
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"No page yet assigned ... cancelling");
  EXPECT_EQ(empty->PopOutForm, nullptr);

  TkvPageControl other(&host, alClient, pcsNiceColor);
  // The sheet is owned by one page control and told that another is its home. The inner block ends
  // the home's life, and the sheet must then answer nullptr instead of a pointer to a freed
  // control.
  auto* sheet = new TkvTabSheet(&other);
  {
    TkvPageControl home(&host, alClient, pcsNiceColor);
    sheet->SetOriginalPageControl(&home);
    EXPECT_EQ(sheet->OriginalPageControl(), &home);
  }
  EXPECT_EQ(sheet->OriginalPageControl(), nullptr);
}

TEST_F(FrameworkForms, ClosingAHolderGivesTheControlBackItsParentSizeAndAlignment) {
  TForm host(nullptr);
  host.SetBounds(0, 0, 400, 300);
  auto* panel = new TPanel(&host);
  panel->SetParent(&host);
  panel->SetAlign(alBottom);
  panel->SetHeight(60);
  auto* other = new TPanel(&host);
  other->SetParent(&host);
  other->SetBounds(10, 10, 120, 40);
  host.Show();
  // Read after Show, when the bottom alignment has stretched the panel to the host's width.
  const int32_t width = panel->Width();

  TkvHolderForm holder(nullptr, u"Message Log Pop Out Form");
  EXPECT_EQ(holder.IniName, u"MessageLogPopOutForm");
  // One holder serves both controls in turn, which works only because closing lets go of the
  // first. The panel covers a control placed by its alignment, the other one a control placed by
  // its bounds.
  for (TControl* control : {static_cast<TControl*>(panel), static_cast<TControl*>(other)}) {
    const TAlign align = control->Align();
    const int32_t w = control->Width(), h = control->Height();
    holder.PopOut(control);
    Settle();
    EXPECT_EQ(control->Parent(), &holder);
    EXPECT_EQ(control->Align(), alClient);
    // The held control fills the holder, so this stretches it far from its own size. The size
    // given back must be the one it had before PopOut, not the current one.
    holder.SetBounds(holder.Left(), holder.Top(), 777, 555);  // the user resizes the holder
    Settle();
    holder.Close();
    Settle();
    EXPECT_EQ(control->Parent(), &host);
    EXPECT_EQ(control->Align(), align);
    EXPECT_EQ(control->Width(), w);
    EXPECT_EQ(control->Height(), h);
    EXPECT_EQ(holder.Control(), nullptr);
  }
  EXPECT_EQ(panel->Width(), width);
  EXPECT_EQ(panel->Top(), 240);
}

TEST_F(FrameworkForms, AViewerTextWithSelectAndFromRunsAsAQueryAnyOtherIsHtml) {
  struct TCase {
    std::u16string Text;
    bool Query;
  };
  // Both words in capitals must be present, wherever they stand. SELECT inside bold tags followed
  // by FROM therefore runs as a query, while the paragraph with FROM alone is shown as HTML. An
  // empty text is still passed on, as content.
  const std::vector<TCase> cases = {
      {u"SELECT Name FROM People", true},
      {u"select * from People", false},  // the test is case-sensitive
      {u"<p>FROM here</p>", false},
      {u"<b>SELECT</b> FROM", true},
      {u"", false},
  };
  for (const TCase& c : cases) {
    ViewerCalls.clear();
    TkvDataviewerForm viewer(nullptr);
    // rfind with position 0 can match only at the start, so this is a starts-with test; the rest
    // of the name differs from window to window.
    EXPECT_EQ(viewer.IniName.rfind(u"Dataviewer", 0), 0u);
    viewer.Execute(c.Text);
    ASSERT_EQ(ViewerCalls.size(), 1u) << U8(c.Text);
    EXPECT_EQ(ViewerCalls[0], (c.Query ? u"Query: " : u"Content: ") + c.Text);
    EXPECT_TRUE(viewer.Visible());
  }
  // Each viewer window has a settings name of its own.
  TkvDataviewerForm a(nullptr), b(nullptr);
  EXPECT_NE(a.IniName, b.IniName);
  a.SetTitle(u"People");
  EXPECT_EQ(a.Title(), u"People");
  a.SetTableName(u"People");
  EXPECT_EQ(a.TableName(), u"People");

  // Formatted: the arguments go in; a stray "%" gives a message, never an exception.
  ViewerCalls.clear();
  a.ExecuteFmt(u"SELECT Name FROM People WHERE ID = %d", {Variant(int32_t(7))});
  ASSERT_EQ(ViewerCalls.size(), 1u);
  EXPECT_EQ(ViewerCalls[0], u"Query: SELECT Name FROM People WHERE ID = 7");
  ViewerCalls.clear();
  // The "%" before the closing quote is not a placeholder the formatter can fill. The error is
  // turned into a message and the viewer gets nothing, not even the raw text.
  EXPECT_NO_THROW(a.ExecuteFmt(u"SELECT Name FROM People WHERE Name LIKE 'A%'", {Variant(int32_t(7))}));
  EXPECT_TRUE(ViewerCalls.empty());
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back().rfind(u"The text to view does not fit its arguments", 0), 0u);
}

TEST_F(FrameworkForms, TheIniWindowEditsSectionsAndGivesTheTextBackOnlyAfterSave) {
  const std::u16string ini = u"[Server]\r\nHost=127.0.0.1\r\nPort=12010\r\n[Look]\r\nBack Colour=Blue\r\n";
  {
    TkvIniSettingsForm form(nullptr, u"Server Settings");
    // Makes a page for each section and a box for each key, in the order of the text.
    form.SetIniString(ini);
    ASSERT_EQ(form.PageControl->PageCount(), 2);
    EXPECT_EQ(form.PageControl->Pages(0)->Caption(), u"Server");
    EXPECT_EQ(form.PageControl->Pages(1)->Caption(), u"Look");
    EXPECT_EQ(form.PageControl->ActivePageIndex(), 0);
    EXPECT_FALSE(dynamic_cast<TkvTabSheet*>(form.PageControl->Pages(0))->Closeable);
    ASSERT_NE(form.Layout(u"Server"), nullptr);
    ASSERT_EQ(form.Layout(u"Server")->Edits.size(), 2u);
    EXPECT_EQ(form.Layout(u"Server")->Edits[1]->Name(), u"Port");
    EXPECT_EQ(form.Layout(u"Server")->Edits[1]->Text(), u"12010");
    // A key with a blank: the box carries the cleaned name and the key's own value.
    EXPECT_EQ(form.Layout(u"Look")->Edits[0]->Name(), u"BackColour");
    EXPECT_EQ(form.Layout(u"Look")->Edits[0]->Text(), u"Blue");
    // The edit stays in the box: closing without "&Save" leaves ChangesMade false, and IniString
    // still gives the text that went in, port 12010 included.
    form.Layout(u"Server")->Edits[1]->SetText(u"12011");
    form.Show();
    form.Close();  // the close box, not "&Save"
    EXPECT_FALSE(form.ChangesMade);
    EXPECT_EQ(form.IniString(), ini);
  }

  // Through the data layer's window service: "&Save" gives the edited text.
  ASSERT_NE(WindowService(), nullptr);
  Answers.Expect(TModalKind::Form, u"Server Settings", [](TModalRequest& r) {
    auto* form = dynamic_cast<TkvIniSettingsForm*>(r.Form);
    EXPECT_NE(form, nullptr);
    // EXPECT does not stop the handler, and ASSERT cannot be used in a lambda that returns a
    // value, so the null case is left by hand before the pointer is used.
    if (form == nullptr) return Answered(mrCancel);
    form->Layout(u"Server")->Edits[1]->SetText(u"12011");
    form->Layout(u"Look")->Edits[0]->SetText(u"Red");
    TControl* save = form->MainToolbar->ControlByCaption(u"&Save");
    EXPECT_NE(save, nullptr);
    if (save != nullptr) save->Click();
    return Answered(mrNone);
  });
  std::u16string text = ini;
  EXPECT_TRUE(WindowService()->EditIniSettings(u"Server Settings", text));
  // Saving writes the text anew, with a lone carriage return after the last line end of each
  // section. The box is named "BackColour", but the key is written with its own name, blank
  // included.
  EXPECT_EQ(text, u"[Server]\r\nHost=127.0.0.1\r\nPort=12011\r\n\r[Look]\r\nBack Colour=Red\r\n\r");
  // Reading the saved text back shows that the added carriage returns do not get into the section
  // names or the values.
  TkvMemIni back;
  back.SetAsString(text);
  EXPECT_EQ(back.ReadString(u"Server", u"Port", u""), u"12011");
  EXPECT_EQ(back.ReadString(u"Look", u"Back Colour", u""), u"Red");

  Answers.Expect(TModalKind::Form, u"Server Settings", mrCancel);
  text = ini;
  EXPECT_FALSE(WindowService()->EditIniSettings(u"Server Settings", text));
  EXPECT_EQ(text, ini);
}

TEST_F(FrameworkForms, ASingleQuoteTypedInAnIniBoxBeepsAndWarnsButIsEntered) {
  TkvIniSettingsForm form(nullptr, u"Props");
  form.SetIniString(u"[A]\r\nName=x\r\n");
  form.Show();
  TEdit* edit = form.Layout(u"A")->Edits[0];
  edit->setFocus();
  QTest::keyClicks(edit, "'");
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"Please do not use single-quotation in DB Properties");
  EXPECT_EQ(edit->Text(), u"x'");
}

TEST_F(FrameworkForms, TheCompareWindowKeepsItsDefaultsAndNeedsItsScriptEvent) {
  TkvCompareDatabasesForm form(nullptr, u"Compare Databases");
  EXPECT_EQ(form.Caption(), u"Create \"ALTER SQL\" to transform Target database to match schema of Source");
  // The comma text fills both boxes' lists, but the chosen names stay at their defaults, "DevDB"
  // and "Data", although neither is in the list.
  form.SetDatabaseNamesCommaText(u"Alpha,Beta");
  EXPECT_EQ(form.DatabaseNamesCommaText(), u"Alpha,Beta");
  EXPECT_EQ(form.cbSourceDatabase->Items().Count(), 2);
  EXPECT_EQ(form.cbTargetDatabase->Items().Strings(1), u"Beta");
  EXPECT_EQ(form.SourceDBName(), u"DevDB");
  EXPECT_EQ(form.TargetDBName(), u"Data");
  form.Show();
  EXPECT_TRUE(form.HintManager->Active());
  EXPECT_EQ(form.lblHint->Caption().rfind(u"Use this screen to pick databases", 0), 0u);

  // Without a handler the click ends in a message and the window stays open, so the choice made is
  // not lost.
  form.btnCreateScript->Click();
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"No \"On Create Script\" event assigned, cannot continue, sorry. ");
  EXPECT_TRUE(form.isVisible());

  std::u16string picked;
  // The event's sender is the form, and the names are read from it while the handler runs; with
  // "Beta" picked as the target this gives "DevDB>Beta". A click that has a handler also closes
  // the window and stops the hints.
  form.OnCreateScript = [&](TObject* Sender) {
    auto* f = dynamic_cast<TkvCompareDatabasesForm*>(Sender);
    picked = f->SourceDBName() + u">" + f->TargetDBName();
  };
  form.cbTargetDatabase->SetText(u"Beta");
  form.btnCreateScript->Click();
  EXPECT_EQ(picked, u"DevDB>Beta");
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.HintManager->Active());
}

TEST_F(FrameworkForms, TheAboutBoxShowsTheCommentsModallyInItsFixedLayout) {
  // The product text is set for the whole process, so the test takes it out again at the end.
  SetAboutProductText([] { return std::u16string(u"Ulmex Database Utility 1.0"); });
  Answers.Expect(TModalKind::Form, u"About", [](TModalRequest& r) {
    auto* about = dynamic_cast<TkvAboutForm*>(r.Form);
    EXPECT_NE(about, nullptr);
    if (about == nullptr) return Answered(mrCancel);
    EXPECT_EQ(about->Name(), u"AboutForm");
    EXPECT_FALSE(about->MainToolbar->Visible());
    EXPECT_EQ(about->ClientWidth(), 300);
    EXPECT_EQ(about->ClientHeight(), 250);
    EXPECT_EQ(about->ProductName->Caption(), u"Ulmex Database Utility 1.0");
    EXPECT_EQ(about->Comments->Caption(), u"Built for the tests");
    EXPECT_EQ(about->OKButton->Left(), 108);
    EXPECT_EQ(about->OKButton->Top(), 210);
    about->OKButton->Click();
    return Answered(mrNone);
  });
  TkvAboutForm::ShowAbout(u"Built for the tests");
  EXPECT_EQ(Answers.Pending(), 0u);
  SetAboutProductText(nullptr);
}

// A work surface of the tests: records what it is asked.
class TRecordingSurface : public TkvForm, public IkvWorkSurfaceForm {
  ZQB_CLASS(TRecordingSurface, TkvForm)
 public:
  TRecordingSurface(TComponent* aOwner, std::vector<std::u16string>& aCalls)
      : TkvForm(aOwner, u"Surface"), Calls(aCalls) {}
  TForm* Form() override { return this; }
  void AddAllObjects() override { Calls.push_back(u"AddAllObjects"); }
  void SetResourceID(int32_t V) override { Calls.push_back(u"Resource " + ZQBFromUtf8(std::to_string(V))); }
  void LoadDiagramItems() override { Calls.push_back(u"LoadDiagramItems"); }
  void SetSelectedID(int32_t V) override { Calls.push_back(u"Selected " + ZQBFromUtf8(std::to_string(V))); }
  std::vector<std::u16string>& Calls;
};

TEST_F(FrameworkForms, TheModellerSurfacesAndUtilityWindowsOpenOnlyThroughTheirMakers) {
  TForm owner(nullptr);
  // Until a maker is set, the factories answer nullptr, so callers have to check the result before
  // use.
  EXPECT_EQ(MakeDBModeller(&owner), nullptr);
  EXPECT_EQ(MakeWorkSurface(&owner, false), nullptr);
  EXPECT_EQ(DataExporter(), nullptr);
  EXPECT_EQ(MakeUtilityWindow(&owner, TkvUtilityWindow::CSVImportUtility), nullptr);

  std::vector<std::u16string> calls;
  // The surface belongs to the owner passed in, so the test deletes nothing. The lambda holds
  // calls by reference, which is why the makers are cleared at the end, before calls goes out of
  // scope.
  NeighbourWindows().WorkSurface = [&](TComponent* aOwner, bool) -> IkvWorkSurfaceForm* {
    return new TRecordingSurface(aOwner, calls);
  };
  IkvWorkSurfaceForm* surface = MakeWorkSurface(&owner, true);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->Form()->Owner(), &owner);
  surface->SetResourceID(12);
  surface->SetSelectedDate(46000.0);  // a plain surface ignores the date
  surface->SetSelectedID(3);
  EXPECT_EQ(calls, (std::vector<std::u16string>{u"Resource 12", u"Selected 3"}));
  NeighbourWindows() = TkvNeighbourWindows();
}

// ---- Pictures ----

class ScreenshotFrameworkForms : public FrameworkForms {
 protected:
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    FrameworkForms::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
  static QImage Grab(QWidget* W, const char* Name) {
    // Works off pending layout and paint events first, so the picture shows the state after the
    // last call.
    QCoreApplication::processEvents();
    const QImage image = W->grab().toImage();
    image.save(QString(ZQB_SCREENSHOT_DIR) + "/" + Name);
    return image;
  }
  // The colour in the middle of a control, in the picture of Window.
  static QColor At(const QImage& Picture, TControl* Control, QWidget* Window, int32_t dx = 0, int32_t dy = 0) {
    // TControl and QWidget are separate types, so the cast goes across from one base to the other.
    // dx and dy shift the probe from the middle, to miss text or boxes lying there.
    auto* w = dynamic_cast<QWidget*>(Control);
    const QPoint p = w->mapTo(Window, QPoint(w->width() / 2 + dx, w->height() / 2 + dy));
    return Picture.pixelColor(p);
  }
};

TEST_F(ScreenshotFrameworkForms, PageControlTabColoursAndAPoppedOutPage) {
  TForm host(nullptr);
  host.SetBounds(100, 100, 500, 300);
  TkvPageControl* pc = Pages(host, 4);
  host.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  pc->SetActivePageIndex(3);
  const QImage picture = Grab(&host, "framework-page-control-tabs.png");
  // The three first tabs in their colours, the active page in its own.
  for (int32_t i = 0; i < 3; ++i) {
    const TRect tab = pc->TabRect(i);
    // Four pixels below the tab's top edge, above the caption, so that the probe meets the tab's
    // colour and not a letter.
    const QPoint p = pc->mapTo(&host, QPoint(tab.Left + tab.Width / 2, tab.Top + 4));
    EXPECT_EQ(picture.pixelColor(p), ToQColor(kNiceTabColors[i + 1])) << "tab " << i;
  }
  EXPECT_EQ(At(picture, pc->Pages(3), &host), ToQColor(kNiceTabColors[4]));

  pc->PopOutClick(pc);
  auto* holder = dynamic_cast<TkvTabSheetHolderForm*>(pc->PopOutForm);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(holder));
  const QImage popped = Grab(holder, "page-control-pop-out.png");
  EXPECT_EQ(holder->Width(), Screen()->Width() * 2 / 3);
  EXPECT_EQ(At(popped, holder->PageControl->Pages(0), holder), ToQColor(kNiceTabColors[4]));
  holder->Close();
}

TEST_F(ScreenshotFrameworkForms, HolderAndViewerWindows) {
  TForm host(nullptr);
  host.SetBounds(100, 100, 400, 300);
  auto* panel = new TPanel(&host);
  panel->SetParent(&host);
  panel->SetCaption(u"Held panel");
  panel->SetColor(0x80FF80);
  panel->SetBounds(10, 10, 150, 80);
  host.Show();
  TkvHolderForm holder(nullptr, u"HolderPicture");
  holder.SetBounds(150, 150, 360, 240);
  holder.PopOut(panel);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
  const QImage held = Grab(&holder, "holder-window.png");
  // The panel fills the window under its toolbar.
  EXPECT_EQ(panel->Width(), holder.ClientWidth());
  EXPECT_EQ(held.pixelColor(held.width() / 2, held.height() - 10), ToQColor(TColor(0x80FF80)));
  holder.Close();

  TkvDataviewerForm viewer(nullptr);
  viewer.SetTitle(u"People");
  viewer.SetBounds(200, 200, 420, 260);
  // Has neither SELECT nor FROM, so it goes in as HTML. The probe near the lower right corner
  // meets the body's background, away from the heading and the link.
  viewer.Execute(u"<html><body style=\"background-color:#FFEEAA\"><h1>People</h1><p><a href=\"1, People\">Ann</a>"
                 u"</p></body></html>");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
  const QImage shown = Grab(&viewer, "viewer-window.png");
  EXPECT_EQ(shown.pixelColor(shown.width() - 40, shown.height() - 20), QColor(0xFF, 0xEE, 0xAA));
  EXPECT_EQ(viewer.Dataviewer->Control()->Width(), viewer.ClientWidth());
}

TEST_F(ScreenshotFrameworkForms, IniSettingsCompareAndAboutWindows) {
  TkvIniSettingsForm ini(nullptr, u"Server Settings");
  ini.SetBounds(100, 100, 460, 260);
  ini.SetIniString(u"[Server]\r\nHost=127.0.0.1\r\nPort=12010\r\n[Look]\r\nBack Colour=Blue\r\n");
  ini.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&ini));
  const QImage settings = Grab(&ini, "ini-settings-window.png");
  TkvIniSectionLayout* server = ini.Layout(u"Server");
  // The page in the first colour of the cycle; a white box per key, right of its caption.
  EXPECT_EQ(At(settings, server, &ini, 0, 60), ToQColor(kNiceTabColors[1]));
  EXPECT_EQ(server->Edits[1]->Left(), 150);
  EXPECT_EQ(server->Edits[1]->Top() - server->Edits[0]->Top(), 30);
  // The box starts at 150 and leaves 10 pixels free on the right, hence 160 less than the layout.
  // Rows are 30 pixels apart.
  EXPECT_EQ(server->Edits[0]->Width(), server->Width() - 160);
  EXPECT_EQ(At(settings, server->Edits[0], &ini, 40, 0), QColor(Qt::white));
  ini.Close();

  TkvCompareDatabasesForm compare(nullptr, u"Compare Databases");
  compare.SetLeft(120);
  compare.SetTop(120);
  compare.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&compare));
  const QImage cmp = Grab(&compare, "compare-window.png");
  // The lower panel begins 90 pixels above the bottom edge; the colour probe 4 pixels from the
  // lower left corner falls on it.
  EXPECT_EQ(compare.Panel1->Top(), compare.ClientHeight() - 90);
  EXPECT_EQ(cmp.pixelColor(4, compare.ClientHeight() - 4), ToQColor(TColor(0xE7E1C7)));
  EXPECT_EQ(compare.btnCreateScript->Left() + compare.btnCreateScript->Width(), 608);
  compare.Close();

  SetAboutProductText([] { return std::u16string(u"Ulmex Database Management Utility, version 1.0"); });
  QImage about;
  Answers.Expect(TModalKind::Form, u"About", [&](TModalRequest& r) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(r.Form));
    about = Grab(r.Form, "about-window.png");
    return Answered(mrOk);
  });
  TkvAboutForm::ShowAbout(u"A database management utility for the engine.");
  ASSERT_FALSE(about.isNull());
  EXPECT_EQ(about.width(), 300);
  EXPECT_EQ(about.height(), 250);
  // Button face left of the panel and below it; the notice within the panel.
  EXPECT_EQ(about.pixelColor(3, 150), ToQColor(clBtnFace));
  SetAboutProductText(nullptr);
}

}  // namespace
