// The framework's popup menus and toolbars offscreen: items found by caption
// with "&" ignored on the items' side only, the chart menu's enabling, the
// Close and Exit buttons, buttons refused for a caption in use, names made
// from captions, finding and moving by caption, the title, the window
// height asked of the user (answered by the scripted answerer) and the
// customisation saved in "<title>-Toolbars.ini" of the configuration folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/controls/uContentViews.h"
#include "framework/controls/uToolbars.h"
#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbsysutils.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiservices.h"

namespace uToolbars_test {

namespace {

// A framework window as the toolbar sees it (its class chain holds TkvForm).
class TkvForm : public TForm {
  // Gives the class its name and its parent in the framework's class chain. The toolbar tells a
  // framework window by that chain, so a bar on this form offers four menu items, while a bar on a
  // plain TForm offers one.
  ZQB_CLASS(TkvForm, TForm)
 public:
  TkvForm() : TForm(nullptr) {}
};

// A chart with two live parts: Pies supplies both the number of series and the kind of each, and
// Legend counts the toggles. The other overrides do nothing or give an empty text, so clicking
// their menu items would leave no trace to check.
class TFakeChart : public IkvChart {
 public:
  std::vector<bool> Pies;
  int32_t SeriesCount() override { return int32_t(Pies.size()); }
  // at() throws for an index outside Pies, so a menu that asked for the first series of a chart
  // without series would fail the test instead of reading past the end.
  bool SeriesIsPie(int32_t Index) override { return Pies.at(size_t(Index)); }
  void ToggleAxisVisible() override {}
  void ToggleLegend() override { ++Legend; }
  void ToggleMarks() override {}
  void Toggle3D() override {}
  std::u16string Title() override { return u""; }
  void SetTitle(const std::u16string&) override {}
  std::u16string FooterText() override { return u""; }
  void SetFooterText(const std::u16string&) override {}
  void SetPieOtherLimit(int32_t) override {}
  void RotatePies(int32_t) override {}
  void SaveToBitmapFile(const std::u16string&) override {}
  void SaveToJPEGFile(const std::u16string&) override {}
  int32_t Legend = 0;
};

// Lists the captions in the bar's own order with their "&" kept, so one comparison covers both
// which controls exist and where they stand. Hidden controls are listed too: the New Items button
// appears in FindsAndMovesByCaption although it is not visible there.
std::vector<std::u16string> Captions(const TkvToolbar& Bar) {
  std::vector<std::u16string> r;
  for (int32_t i = 0; i < Bar.ToolbarControlCount(); ++i) r.push_back(Bar.ToolbarControls(i)->Caption());
  return r;
}

TEST(PopupMenu, ItemByCaptionIgnoresTheItemsHotKeysOnly) {
  TkvPopupMenu menu(nullptr);
  int32_t clicks = 0;
  TMenuItem* items = menu.AddItem(u"&New Items", [&](TObject*) { ++clicks; }, u"add new", 105, true);
  TMenuItem* plain = menu.AddItem(u"Plain", nullptr, u"", -1, false);
  menu.AddSpacer();
  EXPECT_EQ(menu.ItemByCaption(u"New Items"), items);
  // A caller has to pass the caption without its "&". The toolbar's ControlByCaption is more
  // lenient and finds a button with or without it.
  EXPECT_EQ(menu.ItemByCaption(u"&New Items"), nullptr);
  EXPECT_EQ(menu.ItemByCaption(u"new items"), nullptr);  // the letter case counts
  EXPECT_EQ(menu.ItemByCaption(u"Plain"), plain);
  EXPECT_EQ(items->ImageIndex, 105);
  EXPECT_EQ(items->Hint, u"add new");
  EXPECT_EQ(plain->ImageIndex, -1);
  EXPECT_FALSE(plain->Enabled);
  ASSERT_EQ(menu.Items()->Count(), 3);
  // The spacer is an item like the others, with "-" as its caption. It takes index 2 here and
  // counts towards Count().
  EXPECT_EQ(menu.Items()->Items(2)->Caption(), u"-");
  items->Click();
  EXPECT_EQ(clicks, 1);
  // Built as a Qt menu: the disabled item is disabled, the spacer a separator.
  QMenu* qt = menu.Menu();
  // The Qt menu holds one action per item in the same order, so index 1 is Plain and index 2 the
  // spacer. The assertion ends the test before a shorter list could be indexed.
  ASSERT_EQ(qt->actions().size(), 3);
  EXPECT_FALSE(qt->actions()[1]->isEnabled());
  EXPECT_TRUE(qt->actions()[2]->isSeparator());
}

TEST(PopupMenu, ActionItemsRunTheirAction) {
  TkvPopupMenu menu(nullptr);
  int32_t runs = 0;
  // This form makes the action itself from its arguments: caption and image are found on
  // item->Action, and a click on the item reaches the handler through it.
  TMenuItem* item = menu.AddActionItem(u"&Find", [&](TObject*) { ++runs; }, u"find text", 28, true);
  ASSERT_NE(item->Action, nullptr);
  EXPECT_EQ(item->Action->Caption(), u"&Find");
  EXPECT_EQ(item->Action->ImageIndex, 28);
  item->Click();
  EXPECT_EQ(runs, 1);
  // The other form binds an action that the caller keeps. Caption, short-cut and enabled state are
  // set before the binding, and the item must show all three.
  TAction own(nullptr);
  own.SetCaption(u"Replace");
  own.SetShortCut(u"Ctrl+R");
  own.SetEnabled(false);
  TMenuItem* bound = menu.AddActionItem(&own);
  EXPECT_EQ(bound->Caption(), u"Replace");
  EXPECT_EQ(bound->ShortCut, u"Ctrl+R");
  EXPECT_FALSE(bound->Enabled);
  // Locals are destroyed in reverse order, so own dies while menu still lives. Without this line
  // the item would keep a pointer to a destroyed action during the menu's own destruction.
  bound->Action = nullptr;  // the action goes before the menu
}

TEST(ChartMenu, PieItemsFollowTheFirstSeries) {
  // Pie is the expected state of the two pie items, Others that of the items that need at least
  // one series. Series 0 alone decides Pie: {false, true} holds a pie in second place and still
  // gives Pie false, while {true, false} gives Pie true.
  struct TCase {
    std::vector<bool> Pies;
    bool Pie, Others;
  } cases[] = {{{}, false, false}, {{false, true}, false, true}, {{true}, true, true}, {{true, false}, true, true}};
  for (const TCase& c : cases) {
    TFakeChart chart;
    chart.Pies = c.Pies;
    TkvChartMenu menu(nullptr, &chart);
    // Called directly, so the enabling can be checked without a menu on the screen.
    menu.MenuPopup(&menu);
    EXPECT_EQ(menu.miInsignificantLimit->Enabled, c.Pie) << c.Pies.size();
    EXPECT_EQ(menu.miRotatePie->Enabled, c.Pie);
    for (TMenuItem* item : {menu.mi3D, menu.miAxisVisible, menu.miSetTitle, menu.miSetFooterText,
                            menu.miShowHideLegend, menu.miToBMP, menu.miToJPEG})
      EXPECT_EQ(item->Enabled, c.Others) << ZQBToUtf8(item->Caption());
    // This holds even for the chart without series. Just a menu without a chart, tested at the
    // end, has the item disabled.
    EXPECT_TRUE(menu.miShowHideMarks->Enabled);  // keeps its state
  }
  TFakeChart chart;
  chart.Pies = {false};
  TkvChartMenu menu(nullptr, &chart);
  menu.miShowHideLegend->Click();
  EXPECT_EQ(chart.Legend, 1);
  // A null chart is allowed: MenuPopup must not ask it for series and disables the items checked
  // here, miShowHideMarks among them.
  TkvChartMenu none(nullptr, nullptr);
  none.MenuPopup(&none);
  EXPECT_FALSE(none.miShowHideMarks->Enabled);
  EXPECT_FALSE(none.miToJPEG->Enabled);
}

TEST(Toolbar, AddCloseTwiceKeepsOneButtonAtTheStartWithTheSecondHandler) {
  TForm form(nullptr);
  TkvToolbar bar(&form);
  bar.AddButton(u"&Save", 60, nullptr, u"save");
  int32_t first = 0, second = 0;
  // Close goes to index 0 whatever is there already: Save was added first and moves to index 1.
  bar.AddClose([&](TObject*) { ++first; }, 0, u"&Close");
  bar.AddButton(u"&Open", 58, nullptr, u"open");
  // The second call keeps the one button at index 0 and replaces its handler. Had the handlers
  // been added up, the click below would raise first as well.
  bar.AddClose([&](TObject*) { ++second; }, 0, u"&Close");
  EXPECT_EQ(Captions(bar), (std::vector<std::u16string>{u"&Close", u"&Save", u"&Open"}));
  EXPECT_EQ(bar.IndexByCaption(u"Close"), 0);
  ASSERT_NE(bar.tbClose, nullptr);
  EXPECT_EQ(bar.tbClose->Hint(), u"Click here to close this window (short-cut ALT + \"C\")");
  EXPECT_EQ(bar.tbClose->Name(), u"Close");
  // Sends a real mouse event to the widget, so the way from Qt's button to the handler is covered,
  // not just the handler.
  QTest::mouseClick(bar.tbClose, Qt::LeftButton);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

// A click on a drop button's face opens its menu, filled as it opens.
TEST(Toolbar, ADropButtonsFaceOpensItsMenu) {
  TForm form(nullptr);
  TkvToolbar bar(&form);
  TkvPopupMenu menu(&form);
  menu.AddItem(u"E&xit", nullptr, u"", -1, true);
  int32_t popups = 0;
  menu.OnPopup = [&](TObject*) { ++popups; };
  TToolButton* files = bar.AddDropButton(u"&Files", 8, &menu, u"files");
  ASSERT_NE(files, nullptr);
  form.Show();
  // Click and popup need a window that is really on the screen. If it does not come up, the test
  // ends here instead of waiting for a menu.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QString shown;
  // The menu runs its own loop: look at it and close it from a timer.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    // Timers still fire inside the menu's nested loop. A tick that finds no popup does nothing. An
    // open popup is closed whatever it is, even when it is no QMenu or has no entries, since
    // otherwise the click below might not return.
    if (QWidget* popup = QApplication::activePopupWidget()) {
      if (auto* m = qobject_cast<QMenu*>(popup); m != nullptr && !m->actions().isEmpty())
        shown = m->actions().front()->text();
      popup->close();
    }
  });
  closer.start(20);
  // Eight pixels from the left edge at half the height lies on the button's face, the part under
  // test.
  QTest::mouseClick(files, Qt::LeftButton, {}, QPoint(8, files->height() / 2));
  // Covers a menu that opens after the click has returned: up to 100 rounds of 20 ms, about two
  // seconds, ending as soon as the timer has noted a text.
  for (int i = 0; i < 100 && shown.isEmpty(); ++i) QTest::qWait(20);
  closer.stop();
  EXPECT_EQ(shown, QStringLiteral("E&xit"));
  EXPECT_EQ(popups, 1);
}

TEST(Toolbar, AddExitMakesTheExitButton) {
  TForm form(nullptr);
  TkvToolbar bar(&form);
  bar.AddButton(u"&Open", 58, nullptr, u"");
  int32_t exits = 0;
  // Just the handler is passed: caption, name, hint and both image indexes come from AddExit. The
  // button is kept in tbClose, the field AddClose fills too, and goes before the Open button added
  // earlier.
  bar.AddExit([&](TObject*) { ++exits; });
  ASSERT_NE(bar.tbClose, nullptr);
  EXPECT_EQ(bar.IndexOfControl(bar.tbClose), 0);
  EXPECT_EQ(bar.tbClose->Caption(), u"E&xit");
  // This hint has no blanks round the plus sign, while that of the Close button has them. Both are
  // compared character by character, so a change to either text needs its test changed.
  EXPECT_EQ(bar.tbClose->Hint(), u"Click here to exit the program (short-cut ALT+\"X\")");
  EXPECT_EQ(bar.tbClose->Name(), u"Exit");
  EXPECT_EQ(bar.tbClose->ImageIndex(), 10);
  EXPECT_EQ(bar.tbClose->DisabledIndex(), 11);
  bar.tbClose->Click();
  EXPECT_EQ(exits, 1);
}

TEST(Toolbar, ANarrowBarShowsTheButtonsImagesAloneUntilThereIsRoom) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 900, 200);
  TImageList images(nullptr);
  // Sixty images cover the indexes 26 and 48 used below.
  images.AddPlaceholders(60);
  TkvToolbar bar(&form, &images);
  auto* menu = new TkvPopupMenu(&form);
  TToolButton* print = bar.AddDropButton(u"Print Grid / Export", 26, menu, u"Options to print and export this data");
  TToolButton* refresh = bar.AddButton(u"Re&fresh", 48, nullptr, u"");
  TToolButton* plain = bar.AddButton(u"Plain", -1, nullptr, u"");
  auto* search = new TPanel(&form);
  bar.AddControl(search);
  // The panel's wanted 180 counts towards the room the bar needs. That is why hiding it, together
  // with the Plain button, brings the captions back below at an unchanged width of 300.
  bar.SetWantedWidth(search, 180);
  form.Show();
  struct TCase {
    int32_t Width;
    bool Compact;
  };
  // Wide, narrow, and wide again.
  for (const TCase& c : {TCase{900, false}, TCase{300, true}, TCase{900, false}}) {
    form.SetWidth(c.Width);
    // The new width reaches the bar through Qt's events, so they have to be handled before its
    // state is read. Hiding controls further down is checked without this step.
    QApplication::processEvents();
    EXPECT_EQ(bar.Compact(), c.Compact) << c.Width;
    // The style asked of buttons that have an image. Plain was added with image index -1 and keeps
    // its text at all three widths.
    const Qt::ToolButtonStyle imaged = c.Compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon;
    EXPECT_EQ(print->toolButtonStyle(), imaged) << c.Width;
    EXPECT_EQ(refresh->toolButtonStyle(), imaged) << c.Width;
    EXPECT_EQ(plain->toolButtonStyle(), Qt::ToolButtonTextOnly) << c.Width;  // nothing to show instead
    // Going compact changes the button's style and leaves its caption alone, "&" included.
    EXPECT_EQ(refresh->Caption(), u"Re&fresh");
  }
  // A button that shows its image alone tells its caption; a hint stays.
  form.SetWidth(300);
  QApplication::processEvents();
  // Refresh was added with an empty hint, so its caption stands in, without the "&". Print Grid /
  // Export has a hint of its own, and that one is shown.
  EXPECT_EQ(refresh->toolTip(), "Refresh");
  EXPECT_EQ(print->toolTip(), "Options to print and export this data");
  // Noted while the bar is compact, to prove later that the button really asks for more room again
  // and not merely that the flag has changed.
  const int32_t narrowWidth = print->sizeHint().width();
  bar.SetControlVisible(search, false);
  bar.SetControlVisible(plain, false);
  // Without the search box's wanted room the captions fit again.
  EXPECT_FALSE(bar.Compact());
  EXPECT_GT(print->sizeHint().width(), narrowWidth);
}

TEST(Toolbar, ACaptionInUseGivesNoButton) {
  TForm form(nullptr);
  TkvToolbar bar(&form);
  int32_t clicks = 0;
  TToolButton* first = bar.AddButton(u"&Run Query", 5, [&](TObject*) { ++clicks; }, u"first");
  ASSERT_NE(first, nullptr);
  // Counted before the refused calls: a button that was made and then left owned by the bar would
  // raise this number even if it never joined the list.
  const int32_t components = bar.ComponentCount();
  // The same caption, and one that reduces to the same name.
  EXPECT_EQ(bar.AddButton(u"&Run Query", 6, [&](TObject*) { clicks += 10; }, u"second"), nullptr);
  // "&Run Query" and "Run, Query." both lose their "&", blank, comma and dot and end as RunQuery.
  // Drop buttons are checked against the same names, so the next call is refused too.
  EXPECT_EQ(bar.AddButton(u"Run, Query.", 6, nullptr, u""), nullptr);
  EXPECT_EQ(bar.AddDropButton(u"RunQuery", 6, nullptr, u""), nullptr);
  EXPECT_EQ(bar.ComponentCount(), components);
  EXPECT_EQ(bar.ToolbarControlCount(), 1);
  EXPECT_EQ(first->Hint(), u"first");
  // The refused button's handler would add 10, so a result of exactly 1 shows that the first
  // button kept its own. Code that may repeat a caption has to expect nullptr.
  first->Click();
  EXPECT_EQ(clicks, 1);
}

TEST(Toolbar, ButtonNamesAreCaptionsWithoutBlanksAndPunctuation) {
  TForm form(nullptr);
  TkvToolbar bar(&form);
  // Letters keep their case when a name is made: "Run, now." becomes Runnow, and "P&rint / Export"
  // loses "&", slash and blanks to become PrintExport. The four share one bar, so their names must
  // differ as well.
  struct TCase {
    std::u16string Caption, Name;
  } cases[] = {{u"&Save", u"Save"}, {u"P&rint / Export", u"PrintExport"}, {u"Data &Lists", u"DataLists"},
               {u"Run, now.", u"Runnow"}};
  for (const TCase& c : cases) {
    TToolButton* b = bar.AddButton(c.Caption, 1, nullptr, u"");
    ASSERT_NE(b, nullptr) << ZQBToUtf8(c.Caption);
    EXPECT_EQ(b->Name(), c.Name) << ZQBToUtf8(c.Caption);
  }
  // Static, so a name can be worked out without a bar.
  EXPECT_EQ(TkvToolbar::ButtonName(u"Act&ions"), u"Actions");
}

TEST(Toolbar, FindsAndMovesByCaption) {
  TForm form(nullptr);
  TkvToolbar bar(&form);
  // Makes the seven standard buttons in one call and fills their fields, such as tbRecent. Some
  // start hidden, yet they hold their place in the order, which the indexes below count.
  bar.CreateBusObjItems();
  EXPECT_EQ(Captions(bar), (std::vector<std::u16string>{u"Recent &Items", u"&New Items", u"&Grid Items",
                                                         u"Data &Lists", u"Act&ions", u"P&rint / Export",
                                                         u"&Dashboards"}));
  EXPECT_TRUE(bar.ControlVisible(bar.tbRecent));
  EXPECT_FALSE(bar.ControlVisible(bar.tbNewItems));
  EXPECT_EQ(bar.ControlByCaption(u"New Items"), bar.tbNewItems);
  EXPECT_EQ(bar.ControlByCaption(u"&New Items"), bar.tbNewItems);
  EXPECT_EQ(bar.ControlByCaption(u"new items"), nullptr);
  // No caption reads "GridItems", but it is the button's name, made from "&Grid Items".
  // ControlByCaption accepts that too, with the letter case still counting.
  EXPECT_EQ(bar.ControlByCaption(u"GridItems"), bar.tbGridItems);  // by name
  EXPECT_EQ(bar.IndexByCaption(u"Nothing"), -1);
  bar.MoveTo(u"Dashboards", 1);
  EXPECT_EQ(bar.IndexOfControl(bar.tbDashboards), 1);
  // Seven controls, so the last index is 6. The two calls with an empty caption that follow build
  // on this order: each finds Recent Items where the call before left it and takes it to the other
  // end.
  bar.MoveToEnd(u"Recent Items");
  EXPECT_EQ(bar.IndexOfControl(bar.tbRecent), 6);
  bar.MoveToStart(u"");
  EXPECT_EQ(bar.IndexOfControl(bar.tbRecent), 0);
  bar.MoveToEnd(u"");
  EXPECT_EQ(bar.IndexOfControl(bar.tbRecent), 6);
  // An unknown caption, for which IndexByCaption gives -1, is ignored by MoveTo; no control is
  // lost or added.
  bar.MoveTo(u"Nothing", 0);  // nothing happens
  EXPECT_EQ(bar.ToolbarControlCount(), 7);
  // A label is found by its exact caption only.
  bar.SetTitle(u"People");
  // SetTitle puts two blanks before and after the text, so the label's caption differs from the
  // title. Searching for the title itself finds nothing.
  EXPECT_EQ(bar.ControlByCaption(u"  People  "), bar.TitleLabel);
  EXPECT_EQ(bar.ControlByCaption(u"People"), nullptr);
  // A freed button leaves the list.
  delete bar.tbGridItems;
  // Cleared by hand so the field does not point to the freed button. The lookup after it shows
  // that the bar's list has let go of it too.
  bar.tbGridItems = nullptr;
  EXPECT_EQ(bar.ControlByCaption(u"Grid Items"), nullptr);
}

TEST(Toolbar, TheTitleGoesLastAndKeepsItsText) {
  TForm form(nullptr);
  TkvToolbar bar(&form);
  bar.SetTitle(u"Two\r\nlines");
  ASSERT_NE(bar.TitleLabel, nullptr);
  // Carriage return and line feed each become a blank, which gives the two blanks in the middle;
  // two more are put on either side.
  EXPECT_EQ(bar.TitleLabel->Caption(), u"  Two  lines  ");
  EXPECT_EQ(bar.TitleLabel->Font().Size, 10);
  EXPECT_EQ(bar.TitleLabel->Font().Style, uint32_t(fsBold));
  bar.AddButton(u"&Open", 58, nullptr, u"");
  // Made between two spacers, then moved to the end: spacer, spacer, label, button.
  EXPECT_EQ(bar.IndexOfControl(bar.TitleLabel), 2);
  const int32_t count = bar.ToolbarControlCount();
  // The bar holds four controls now. The second call reuses the label and moves it from index 2 to
  // 3, behind the Open button.
  bar.SetTitle(u"Two\r\nlines");
  EXPECT_EQ(bar.IndexOfControl(bar.TitleLabel), count - 1);
  // Title() gives back the text as it was set, line break included, and not the label's one-line
  // form.
  EXPECT_EQ(bar.Title(), u"Two\r\nlines");
  EXPECT_EQ(bar.ToolbarControlCount(), count);  // the label is made once
}

TEST(Toolbar, SetWindowHeightAsksAndRaisesSmallHeightsTo50) {
  TkvForm window;
  window.SetBounds(10, 10, 300, 400);
  TkvToolbar bar(&window);
  ASSERT_NE(bar.PopupMenu, nullptr);
  ASSERT_EQ(bar.PopupMenu->Items()->Count(), 4);  // customise, separator, height, pop out
  TScriptedAnswerer answers;
  std::u16string prompt, proposed;
  // Answered by a function, so the request's text and proposed value can be noted before the
  // reply. The second answer is a fixed one. They are used in the order given, one per question.
  answers.Expect(TModalKind::Input, u"", [&](TModalRequest& R) {
    prompt = R.Text;
    proposed = R.Value;
    return TModalAnswer{mrOk, u"30", clBlack, {}};
  });
  answers.Expect(TModalKind::Input, u"", TModalAnswer{mrOk, u"250", clBlack, {}});
  // static_cast checks nothing: it relies on the bar having made its menu as a TkvPopupMenu, whose
  // ItemByCaption is needed here.
  auto* menu = static_cast<TkvPopupMenu*>(bar.PopupMenu);
  menu->ItemByCaption(u"Set Window Height")->Click();
  EXPECT_EQ(prompt, u"Pick a height for the current window");
  EXPECT_EQ(proposed, u"400");
  // The window's height of 400 was proposed. The answer 30 is raised to 50, while the 250 of the
  // next round is taken as it is.
  EXPECT_EQ(window.Height(), 50);
  menu->ItemByCaption(u"Set Window Height")->Click();
  EXPECT_EQ(window.Height(), 250);
  // Both scripted answers are used up, so each click asked once.
  EXPECT_EQ(answers.Pending(), 0u);
  int32_t popOuts = 0;
  // Assigned after the bar has built its menu, so the menu item must look the handler up at the
  // click.
  bar.OnRequestPopOut = [&](TObject*) { ++popOuts; };
  menu->ItemByCaption(u"Pop out")->Click();
  EXPECT_EQ(popOuts, 1);
}

TEST(Toolbar, OnAPlainWindowOnlyCustomisationIsOffered) {
  TForm form(nullptr);
  TkvToolbar bar(&form);
  ASSERT_NE(bar.PopupMenu, nullptr);
  ASSERT_EQ(bar.PopupMenu->Items()->Count(), 1);
  EXPECT_EQ(bar.PopupMenu->Items()->Items(0)->Caption(), u"&Customize Toolbar");
  EXPECT_EQ(bar.PopupMenu->Items()->Items(0)->ImageIndex, 171);
  // Asked directly, the height is refused with its message.
  std::vector<std::u16string> messages;
  // Records what ShowMessage is given. The other overrides answer as if nothing was chosen or
  // confirmed: false, -1 or an empty text.
  struct TRecorder : TkvDialogService {
    std::vector<std::u16string>* Messages;
    void ShowTimedMessage(const std::u16string&, int32_t) override {}
    void ShowMessage(const std::u16string& Text) override { Messages->push_back(Text); }
    bool SimpleCheck(const std::u16string&, bool) override { return false; }
    bool InputQuery(const std::u16string&, const std::u16string&, std::u16string&) override { return false; }
    int32_t SelectItemFromList(const std::vector<std::u16string>&, int32_t, const std::u16string&) override {
      return -1;
    }
    TkvLogOnResult ShowLogOnForm() override { return {}; }
    void ShowDatabasePicker(TkvDatabasePick&) override {}
    std::u16string ExpandWhereMacros(const std::u16string&, std::vector<std::u16string>&,
                                     std::vector<std::u16string>&) override {
      return u"";
    }
    bool ShowProcedureParams(TZQBStoredProc*, const std::u16string&, const std::u16string&) override { return false; }
    void ShowException(const std::u16string&) override {}
  } recorder;
  // Has to be set before the recorder is installed, since ShowMessage writes through this pointer
  // without a check.
  recorder.Messages = &messages;
  SetDialogService(&recorder);
  // A panel without a form gives the bar no window whose height could be set, which leads to the
  // message.
  TPanel panel(nullptr);
  TkvToolbar onPanel(&panel);
  onPanel.SetWindowHeightClick(&onPanel);
  // The service was given the address of a local object, so it is taken back before recorder is
  // destroyed; later tests would otherwise reach a dead object.
  SetDialogService(nullptr);
  EXPECT_EQ(messages, std::vector<std::u16string>{
                          u"Unable to set height of the window, toolbar is not linked to it, sorry. [ERR: uToolbars 900]"});
}

TEST(Toolbar, CustomisationIsSavedInTheTitlesToolbarFile) {
  const std::u16string kept = Application()->Title();
  Application()->SetTitle(u"Ledger");
  TForm form(nullptr);
  TkvToolbar bar(&form);
  // The title can be put back at once: the bar has settled its file name while being made, as the
  // IniFileName check shows.
  Application()->SetTitle(kept);
  bar.AddClose(nullptr, 0, u"&Close");
  bar.AddButton(u"&Open", 58, nullptr, u"");
  bar.AddButton(u"&Save", 60, nullptr, u"");
  const std::string file = ConfigDirectory() + "/Ledger-Toolbars.ini";
  EXPECT_EQ(bar.IniFileName, ZQBFromUtf8(file));
  TScriptedAnswerer answers;
  // The user hides "Open" in the customisation window and confirms.
  answers.Expect(TModalKind::Form, u"Customize Toolbar", [&](TModalRequest& R) {
    TCheckBox* box = nullptr;
    // The window has a check box per control, named cbItem and the control's index. Close is 0, so
    // cbItem1 belongs to Open.
    for (int32_t i = 0; i < R.Form->ComponentCount(); ++i)
      if (R.Form->Components(i)->Name() == u"cbItem1") box = dynamic_cast<TCheckBox*>(R.Form->Components(i));
    // An ASSERT returns without a value, which a function that must return an answer cannot do.
    // Hence EXPECT, followed by a null check of its own.
    EXPECT_NE(box, nullptr);
    if (box != nullptr) box->SetChecked(false);
    return TModalAnswer{mrOk, u"", clBlack, {}};
  });
  static_cast<TkvPopupMenu*>(bar.PopupMenu)->ItemByCaption(u"Customize Toolbar")->Click();
  EXPECT_FALSE(bar.ControlVisible(bar.ControlByCaption(u"Open")));
  ASSERT_TRUE(std::filesystem::exists(file));
  TIniFile ini(file);
  EXPECT_EQ(ini.ReadInteger(bar.Name(), u"Count", 0), 3);
  EXPECT_EQ(ini.ReadString(bar.Name(), u"Item0", u""), u"Close");
  // Items are stored by button name, without the "&", in bar order. A leading "##" marks the
  // hidden one.
  EXPECT_EQ(ini.ReadString(bar.Name(), u"Item1", u""), u"##Open");
  EXPECT_EQ(ini.ReadString(bar.Name(), u"Item2", u""), u"Save");
  // The default of -1 tells a missing entry from a stored one.
  EXPECT_EQ(ini.ReadInteger(bar.Name(), u"TextOptions", -1), int32_t(ttoSelectiveTextOnRight));
  // Cancelled, nothing changes and nothing is written.
  std::filesystem::remove(file);
  // The file written by the first half was removed just before; left in place, it would hide
  // whether the cancelled window writes.
  answers.Expect(TModalKind::Form, u"Customize Toolbar", TModalAnswer{mrCancel, u"", clBlack, {}});
  bar.CustomizeClick(&bar);
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace

}  // namespace uToolbars_test
