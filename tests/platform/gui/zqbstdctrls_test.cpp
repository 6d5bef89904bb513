// The standard controls: the geometry rules as tables, then each control's
// properties and events, and the form's main menu.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbstdctrls.h"

namespace {

// Checks the standard controls in two layers. The placing and button group rules are plain
// functions, run first over tables of numbers with no window; the controls are then built, mostly
// on a form, and driven both by code and by simulated clicks and keys. Counters in the event
// handlers separate the two ways in: for the combo box and the radio group a change made by code
// must stay silent, while the user's must be reported. The later tests also free labels, items and
// menus in the middle of use, to see that their partners let go of them.
TEST(StdControlRules, RadioCellsPictureRectsAndLabelPlaces) {
  struct TCellCase {
    int32_t Index, Count, Columns, Width, Height;
    TRect Expected;
  };
  // Rectangles are left, top, width, height. Five items in two columns need three rows, so a cell
  // is 200 / 2 = 100 wide and 90 / 3 = 30 high; index 4 is then column 1, row 1, at 100,30. The
  // width is divided by the columns asked for, even when some stay empty: four columns in 200 give
  // 50 each for two items.
  const std::vector<TCellCase> cells = {
      {0, 3, 1, 100, 90, {0, 0, 100, 30}},
      {2, 3, 1, 100, 90, {0, 60, 100, 30}},
      // Five items in two columns: three down the first, two down the second.
      {2, 5, 2, 200, 90, {0, 60, 100, 30}},
      {3, 5, 2, 200, 90, {100, 0, 100, 30}},
      {4, 5, 2, 200, 90, {100, 30, 100, 30}},
      // More columns than items: one row.
      {1, 2, 4, 200, 40, {50, 0, 50, 40}},
      // Columns out of range are taken as the nearest; a bad index has no cell.
      {1, 2, 0, 100, 40, {0, 20, 100, 20}},
      {2, 2, 1, 100, 40, {}},
      {0, 0, 1, 100, 40, {}},
  };
  for (const TCellCase& c : cells)
    EXPECT_EQ(RadioItemRect(c.Index, c.Count, c.Columns, c.Width, c.Height), c.Expected)
        << c.Index << " of " << c.Count << " in " << c.Columns;

  struct TPictureCase {
    const char* Name;
    int32_t Width, Height, ImageWidth, ImageHeight;
    bool Stretch, Center, Proportional;
    TRect Expected;
  };
  // A proportional picture grows by the smaller of the two ratios. For 40 x 20 in 100 x 80 these
  // are 2.5 and 4, so it becomes 100 x 50, and centring puts it at (80 - 50) / 2 = 15. For 10 x 40
  // they are 10 and 2, which gives 20 x 80 at left 40. Centring a picture larger than the client
  // gives negative offsets, which are kept: (20 - 40) / 2 = -10.
  const std::vector<TPictureCase> pictures = {
      {"plain", 100, 80, 40, 20, false, false, false, {0, 0, 40, 20}},
      {"centred", 100, 80, 40, 20, false, true, false, {30, 30, 40, 20}},
      {"centred larger than the client", 20, 20, 40, 30, false, true, false, {-10, -5, 40, 30}},
      {"stretched", 100, 80, 40, 20, true, false, false, {0, 0, 100, 80}},
      {"stretched, centre ignored", 100, 80, 40, 20, true, true, false, {0, 0, 100, 80}},
      {"proportional, wide picture", 100, 80, 40, 20, true, false, true, {0, 0, 100, 50}},
      {"proportional and centred", 100, 80, 40, 20, true, true, true, {0, 15, 100, 50}},
      {"proportional, tall picture", 100, 80, 10, 40, true, true, true, {40, 0, 20, 80}},
      {"no picture", 100, 80, 0, 0, true, true, false, {}},
  };
  for (const TPictureCase& c : pictures)
    EXPECT_EQ(PictureRect(c.Width, c.Height, c.ImageWidth, c.ImageHeight, c.Stretch, c.Center, c.Proportional),
              c.Expected)
        << c.Name;

  struct TLabelCase {
    TLabelPosition Position;
    int32_t X, Y;
  };
  // An edit at 50,40 of 120 x 21, a label of 30 x 13, 3 apart.
  for (const TLabelCase& c : std::vector<TLabelCase>{{lpAbove, 50, 24}, {lpBelow, 50, 64}, {lpLeft, 17, 44}, {lpRight, 173, 44}}) {
    // Above is 40 - 3 - 13 = 24 and below 40 + 21 + 3 = 64, both at the edit's left. Left is 50 -
    // 3 - 30 = 17 and right 50 + 120 + 3 = 173, both centred on the edit's height: 40 + (21 - 13)
    // / 2 = 44.
    const TPoint p = LabelPlace(c.Position, 3, 50, 40, 120, 21, 30, 13);
    EXPECT_EQ(p.X, c.X) << int(c.Position);
    EXPECT_EQ(p.Y, c.Y) << int(c.Position);
  }
}

TEST(StdControlRules, SpeedButtonGroups) {
  struct TCase {
    const char* Name;
    std::vector<bool> Down;
    int32_t Clicked, GroupIndex;
    bool AllowAllUp;
    std::vector<bool> Expected;
  };
  // Down holds the states of one group before the click, Expected those after it. Only AllowAllUp
  // lets a click release the button that is down; without it the group keeps its choice.
  const std::vector<TCase> cases = {
      {"group 0 never stays down", {false, false}, 0, 0, false, {false, false}},
      {"a click puts it down", {false, false, false}, 1, 1, false, {false, true, false}},
      {"the one down before goes up", {true, false, false}, 2, 1, false, {false, false, true}},
      {"the down one stays down", {false, true}, 1, 1, false, {false, true}},
      {"all up allowed", {false, true}, 1, 1, true, {false, false}},
      {"a lone toggle", {false}, 0, 3, true, {true}},
      {"a bad index changes nothing", {true, false}, 5, 1, false, {true, false}},
  };
  for (const TCase& c : cases) EXPECT_EQ(SpeedButtonClick(c.Down, c.Clicked, c.GroupIndex, c.AllowAllUp), c.Expected) << c.Name;
}

TEST(ComboBox, ItemsIndexStyleAndUserChanges) {
  TForm form(nullptr);
  auto* combo = new TComboBox(&form);
  combo->SetParent(&form);
  int changes = 0;
  // Set before the first item is added, so the count also covers whatever the code below does to
  // the items, index and text.
  combo->OnChange = [&](TObject*) { ++changes; };
  combo->Items().Add(u"Forward");
  combo->Items().Add(u"Backward");
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->Text(), u"");
  combo->SetItemIndex(1);
  EXPECT_EQ(combo->Text(), u"Backward");
  // Out of range: nothing chosen, no text.
  combo->SetItemIndex(7);
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->Text(), u"");
  // An editable box keeps any text; an entry's text chooses the entry.
  combo->SetText(u"Sideways");
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->Text(), u"Sideways");
  combo->SetText(u"Forward");
  EXPECT_EQ(combo->ItemIndex(), 0);
  EXPECT_EQ(changes, 0) << "code sends no OnChange";
  // Typing does.
  QTest::keyClicks(combo->lineEdit(), "ab");
  // One OnChange for each key typed. The letters land after the text set by code, and the result
  // matches no entry.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(combo->Text(), u"Forwardab");

  // A pick list chooses entries only (text without regard to case).
  combo->SetStyle(csDropDownList);
  EXPECT_FALSE(combo->isEditable());
  combo->SetText(u"backward");
  EXPECT_EQ(combo->ItemIndex(), 1);
  // Unlike the editable box, a pick list can't hold text that is not an entry, so the earlier
  // choice is dropped.
  combo->SetText(u"Sideways");
  EXPECT_EQ(combo->ItemIndex(), -1);
  combo->SetItemIndex(0);
  changes = 0;
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(combo->ItemIndex(), 1);
  EXPECT_EQ(changes, 1) << "a pick by key is the user's";
  // Items changed: the chosen entry stays chosen while it is there.
  combo->Items().Insert(0, u"Up");
  EXPECT_EQ(combo->ItemIndex(), 2);
  EXPECT_EQ(combo->Text(), u"Backward");
  // Deleting the chosen entry leaves nothing chosen; the choice doesn't pass to a neighbour. The
  // count of changes stays at 1, since edits to the items are not the user's picks.
  combo->Items().Delete(2);
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(changes, 1);
}

TEST(RadioGroup, ItemsColumnsIndexAndClicks) {
  TForm form(nullptr);
  auto* group = new TRadioGroup(&form);
  group->SetParent(&form);
  group->SetBounds(0, 0, 200, 120);
  group->SetCaption(u"Direction");
  int clicks = 0;
  group->OnClick = [&](TObject*) { ++clicks; };
  group->Items().SetCommaText(u"Up,Down,Left,Right");
  group->SetColumns(2);
  ASSERT_EQ(group->Items().Count(), 4);
  EXPECT_EQ(group->title(), "Direction");
  EXPECT_EQ(group->ItemIndex(), -1);
  for (int32_t i = 0; i < 4; ++i) EXPECT_FALSE(group->Button(i)->isChecked());
  // Down the first column, then the second.
  EXPECT_EQ(group->Button(0)->x(), group->Button(1)->x());
  EXPECT_GT(group->Button(2)->x(), group->Button(1)->x() + 50);
  EXPECT_EQ(group->Button(2)->y(), group->Button(0)->y());
  EXPECT_GT(group->Button(1)->y(), group->Button(0)->y());
  EXPECT_EQ(group->Button(3)->text(), "Right");

  group->SetItemIndex(2);
  EXPECT_TRUE(group->Button(2)->isChecked());
  EXPECT_EQ(clicks, 0) << "code sends no OnClick";
  // Too high an index is pulled back to the last item, here 3, and one below -1 becomes -1. The
  // combo box differs: there an index past the end clears the choice.
  group->SetItemIndex(9);
  EXPECT_EQ(group->ItemIndex(), 3);
  group->SetItemIndex(-5);
  EXPECT_EQ(group->ItemIndex(), -1);
  EXPECT_FALSE(group->Button(3)->isChecked()) << "no choice: no button checked";
  // The user's pick: one button chosen, OnClick once; the same again
  // leaves it chosen and sends nothing.
  group->Button(1)->click();
  EXPECT_EQ(group->ItemIndex(), 1);
  EXPECT_EQ(clicks, 1);
  group->Button(1)->click();
  EXPECT_TRUE(group->Button(1)->isChecked());
  EXPECT_EQ(clicks, 1);
  group->Button(0)->click();
  EXPECT_EQ(group->ItemIndex(), 0);
  EXPECT_FALSE(group->Button(1)->isChecked());
  EXPECT_EQ(clicks, 2);
  // The arrow keys move the choice, as the user's pick.
  form.Show();
  // Qt gives keyboard focus only within the active window, so the form must be active before the
  // button can take focus and the arrow key can count as the user's.
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  group->Button(0)->setFocus();
  QTest::keyClick(group->Button(0), Qt::Key_Down);
  EXPECT_EQ(group->ItemIndex(), 1);
  EXPECT_FALSE(group->Button(0)->isChecked());
  EXPECT_EQ(clicks, 3);
  // Fewer items: the index stays within them.
  group->SetItemIndex(3);
  // The chosen item itself goes, and the choice falls back to the new last one, 2. A combo box
  // would be left with no choice here.
  group->Items().Delete(3);
  EXPECT_EQ(group->ItemIndex(), 2);
  EXPECT_TRUE(group->Button(2)->isChecked());
}

TEST(Image, PictureStretchCenterAndLoading) {
  TForm form(nullptr);
  auto* image = new TImage(&form);
  image->SetParent(&form);
  image->SetBounds(8, 8, 48, 48);
  EXPECT_TRUE(image->Picture().Empty());
  QImage picture(24, 12, QImage::Format_RGB32);
  picture.fill(Qt::red);
  image->Picture().Assign(picture);
  EXPECT_EQ(image->DrawRect(), (TRect{0, 0, 24, 12}));
  image->SetCenter(true);
  // Centred in 48 x 48: (48 - 24) / 2 = 12 across and (48 - 12) / 2 = 18 down.
  EXPECT_EQ(image->DrawRect(), (TRect{12, 18, 24, 12}));
  image->SetStretch(true);
  EXPECT_EQ(image->DrawRect(), (TRect{0, 0, 48, 48}));
  const QImage drawn = image->grab().toImage();
  // The last pixel of the control is red only if the picture was really drawn stretched; at its
  // own size it would end at 24 x 12 or be centred.
  EXPECT_EQ(QColor(drawn.pixel(47, 47)), QColor(Qt::red));

  QTemporaryDir dir;
  const std::u16string missing = FromQString(dir.filePath("none.png"));
  EXPECT_THROW(image->Picture().LoadFromFile(missing), Exception);
  QFile bad(dir.filePath("bad.png"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("not a picture");
  // Closing writes out the buffered bytes, so the load below meets a file that exists but holds no
  // picture. That case must raise EConvertError, while a missing file is only asked for some
  // Exception.
  bad.close();
  EXPECT_THROW(image->Picture().LoadFromFile(FromQString(bad.fileName())), EConvertError);
  EXPECT_EQ(image->Picture().Width(), 24) << "a failed load keeps the picture";
  picture.save(dir.filePath("good.png"));
  // Cleared first, so the height of 12 can only come from the file just loaded and not from the
  // picture kept after the failures.
  image->Picture().Clear();
  image->Picture().LoadFromFile(FromQString(dir.filePath("good.png")));
  EXPECT_EQ(image->Picture().Height(), 12);
}

TEST(ProgressBar, RangePositionAndSteps) {
  TProgressBar bar(nullptr);
  EXPECT_EQ(bar.Min(), 0);
  EXPECT_EQ(bar.Max(), 100);
  bar.SetPosition(150);
  EXPECT_EQ(bar.Position(), 100);
  bar.SetPosition(-3);
  EXPECT_EQ(bar.Position(), 0);
  bar.Step = 30;
  bar.StepIt();
  bar.StepIt();
  bar.StepIt();
  EXPECT_EQ(bar.Position(), 90);
  // The step past the end carries its remainder over: 90 + 30 = 120 is 20 beyond Max, so the bar
  // stands at 20 and not at 0. StepBy doesn't wrap but stops at Max.
  bar.StepIt();
  EXPECT_EQ(bar.Position(), 20) << "past Max it starts again at Min";
  bar.StepBy(1000);
  EXPECT_EQ(bar.Position(), 100);
  // A new Min above Max takes Max up with it, and the position is brought into the range. SetMax
  // does the same downwards, so Min never ends up above Max.
  bar.SetMin(200);
  EXPECT_EQ(bar.Max(), 200);
  EXPECT_EQ(bar.Position(), 200);
  bar.SetMax(50);
  EXPECT_EQ(bar.Min(), 50);
}

TEST(LabeledEdit, TheLabelFollowsTheEdit) {
  // Held by pointer so that the form can be destroyed at a chosen moment, with an edit still on it
  // whose label is already gone.
  auto form = std::make_unique<TForm>(nullptr);
  auto* edit = new TLabeledEdit(form.get());
  edit->EditLabel()->SetCaption(u"Height");
  edit->SetParent(form.get());
  edit->SetBounds(12, 28, 120, 21);
  TLabel* label = edit->EditLabel();
  EXPECT_EQ(label->Parent(), form.get());
  EXPECT_EQ(label->Left(), 12);
  EXPECT_EQ(label->Top(), 28 - 3 - label->Height());
  edit->SetLabelPosition(lpLeft);
  EXPECT_EQ(label->Left(), 12 - 3 - label->Width());
  // Moving the edit must carry the label along, still 3 away on the side chosen last. Visible and
  // Enabled are passed on in the same way.
  edit->SetLeft(100);
  EXPECT_EQ(label->Left(), 100 - 3 - label->Width());
  edit->SetVisible(false);
  EXPECT_FALSE(label->Visible());
  edit->SetEnabled(false);
  EXPECT_FALSE(label->Enabled());
  // Either one may go first.
  delete label;
  EXPECT_EQ(edit->EditLabel(), nullptr);
  // Moving the edit places its label again, so this must work with no label left.
  edit->SetTop(5);
  auto* second = new TLabeledEdit(form.get());
  second->SetParent(form.get());
  // Three controls: the first edit, now without its label, then the second edit and its own label.
  // Deleting the second edit takes its label too, which leaves one.
  EXPECT_EQ(form->ControlCount(), 3) << "the second edit and its label";
  delete second;
  EXPECT_EQ(form->ControlCount(), 1);
  form.reset();
}

TEST(BitBtn, KindsGiveCaptionsModalResultsAndClose) {
  struct TCase {
    TBitBtnKind Kind;
    const char16_t* Caption;
    TModalResult Result;
  };
  // Help and Close carry mrNone, so they give a modal form no result; what bkClose does instead is
  // tried on a real form below.
  for (const TCase& c : std::vector<TCase>{{bkOK, u"OK", mrOk}, {bkCancel, u"Cancel", mrCancel}, {bkYes, u"&Yes", mrYes},
                                           {bkNo, u"&No", mrNo}, {bkAbort, u"Abort", mrAbort}, {bkRetry, u"&Retry", mrRetry},
                                           {bkIgnore, u"&Ignore", mrIgnore}, {bkAll, u"&All", mrAll},
                                           {bkHelp, u"&Help", mrNone}, {bkClose, u"&Close", mrNone}}) {
    TBitBtn button(nullptr);
    button.SetKind(c.Kind);
    EXPECT_EQ(button.Caption(), c.Caption);
    EXPECT_EQ(button.ModalResult, c.Result);
    if (c.Kind == bkOK || c.Kind == bkCancel) EXPECT_FALSE(button.icon().isNull()) << "a standard glyph";
  }
  TForm form(nullptr);
  auto* ok = new TBitBtn(&form);
  ok->SetParent(&form);
  ok->SetKind(bkOK);
  QImage glyph(16, 16, QImage::Format_ARGB32);
  glyph.fill(Qt::green);
  ok->SetGlyph(glyph);
  EXPECT_EQ(ok->Glyph().size(), QSize(16, 16));
  ok->click();
  // The click passes the button's ModalResult to its form even though the form was never shown
  // modally.
  EXPECT_EQ(form.ModalResult(), mrOk);
  auto* close = new TBitBtn(&form);
  close->SetParent(&form);
  close->SetKind(bkClose);
  bool closed = false;
  // The handler only notes the call and leaves the close action as it came, so the form is hidden
  // by the default one.
  form.OnClose = [&](TObject*, TCloseAction&) { closed = true; };
  form.Show();
  close->click();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(form.isVisible());
}

TEST(SpeedButton, FlatDownAndGroups) {
  TForm form(nullptr);
  std::vector<TSpeedButton*> buttons;
  int clicks = 0;
  for (int i = 0; i < 3; ++i) {
    auto* b = new TSpeedButton(&form);
    b->SetParent(&form);
    b->SetLeft(i * 25);
    b->SetGroupIndex(1);
    b->OnClick = [&](TObject*) { ++clicks; };
    buttons.push_back(b);
  }
  auto* alone = new TSpeedButton(&form);
  alone->SetParent(&form);
  alone->SetFlat(true);
  EXPECT_TRUE(alone->Flat());
  alone->SetDown(true);
  EXPECT_FALSE(alone->Down()) << "group 0 never stays down";
  alone->click();
  EXPECT_FALSE(alone->Down());
  EXPECT_EQ(clicks, 0);

  buttons[0]->SetDown(true);
  // Setting Down from code releases the rest of the group just as a click does.
  buttons[2]->SetDown(true);
  EXPECT_FALSE(buttons[0]->Down());
  EXPECT_TRUE(buttons[2]->Down());
  buttons[1]->click();
  EXPECT_TRUE(buttons[1]->Down());
  EXPECT_FALSE(buttons[2]->Down());
  EXPECT_EQ(clicks, 1);
  buttons[1]->click();
  EXPECT_TRUE(buttons[1]->Down()) << "one of the group stays down";
  buttons[0]->SetAllowAllUp(true);
  EXPECT_TRUE(buttons[2]->AllowAllUp()) << "the group shares the rule";
  buttons[1]->click();
  EXPECT_FALSE(buttons[1]->Down());
  // Three clicks, three events: the second one counts although it left the button down as it was.
  EXPECT_EQ(clicks, 3);
  // A button of another group is its own.
  buttons[2]->SetGroupIndex(2);
  // Button 0 is still in group 1 and button 2 is now in group 2, so putting one down must not
  // release the other.
  buttons[0]->SetDown(true);
  buttons[2]->SetDown(true);
  EXPECT_TRUE(buttons[0]->Down());
  EXPECT_TRUE(buttons[2]->Down());
}

TEST(MainMenu, TheBarAtTheTopShortcutsAndFreeing) {
  TForm form(nullptr);
  form.SetBounds(100, 100, 300, 200);
  auto* top = new TPanel(&form);
  top->SetAlign(alTop);
  // Placed before there is a menu, so the form has to move it down once the bar arrives.
  top->SetParent(&form);
  auto* menu = new TMainMenu(&form);
  auto* file = new TMenuItem(menu);
  file->SetCaption(u"&File");
  menu->Items()->Add(file);
  int opened = 0, exited = 0;
  auto* open = new TMenuItem(menu);
  open->SetCaption(u"&Open");
  open->ShortCut = u"Ctrl+O";
  open->OnClick = [&](TObject*) { ++opened; };
  file->Add(open);
  auto* exit = new TMenuItem(menu);
  exit->SetCaption(u"E&xit");
  exit->OnClick = [&](TObject*) { ++exited; };
  file->Add(exit);
  auto* help = new TMenuItem(menu);
  help->SetCaption(u"&Help");
  menu->Items()->Add(help);
  form.SetMenu(menu);
  ASSERT_NE(form.MenuBar(), nullptr);
  EXPECT_EQ(form.Menu(), menu);
  EXPECT_EQ(menu->Bar(), form.MenuBar());
  // Above the top panel placed before it.
  EXPECT_EQ(form.MenuBar()->Top(), 0);
  EXPECT_EQ(form.MenuBar()->Width(), 300);
  EXPECT_EQ(top->Top(), form.MenuBar()->Height());
  EXPECT_GT(form.MenuBar()->Height(), 10);
  // A new top panel at Top 0 still goes below the bar.
  auto* second = new TPanel(&form);
  second->SetAlign(alTop);
  second->SetParent(&form);
  EXPECT_EQ(second->Top(), form.MenuBar()->Height());
  const QList<QAction*> entries = form.MenuBar()->actions();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0]->text(), "&File");
  ASSERT_NE(entries[0]->menu(), nullptr);
  EXPECT_EQ(entries[0]->menu()->actions().size(), 2);
  EXPECT_EQ(entries[0]->menu()->actions()[0]->shortcut(), QKeySequence("Ctrl+O"));
  // The bar's entry without sub-items runs on a click.
  int helped = 0;
  // The bar was built before this handler was set, so its action must look up OnClick when it
  // fires and not keep a copy from the building.
  help->OnClick = [&](TObject*) { ++helped; };
  entries[1]->trigger();
  EXPECT_EQ(helped, 1);

  form.Show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  // The key goes to the form, not to the menu, so the shortcut has to work without the menu being
  // opened. Qt matches it only while the window is active, hence the wait above.
  QTest::keyClick(&form, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(opened, 1);
  entries[0]->menu()->actions()[1]->trigger();
  EXPECT_EQ(exited, 1);

  // A freed item leaves the menus; a freed menu takes its bar.
  delete exit;
  // The action is gone as soon as the item is freed, with no Rebuild. The Rebuild that follows
  // shows that building again from the remaining items gives the same two entries.
  EXPECT_EQ(entries[0]->menu()->actions().size(), 1);
  menu->Rebuild();
  EXPECT_EQ(form.MenuBar()->actions().size(), 2);
  // A freed entry of the bar leaves it, its menu with it.
  delete file;
  // The bar's own list is read afresh here, because entries is a copy taken while File was still
  // there.
  EXPECT_EQ(form.MenuBar()->actions().size(), 1);
  menu->Rebuild();
  ASSERT_EQ(form.MenuBar()->actions().size(), 1);
  EXPECT_EQ(form.MenuBar()->actions()[0]->text(), "&Help");
  delete menu;
  EXPECT_EQ(form.MenuBar(), nullptr);
  EXPECT_EQ(form.Menu(), nullptr);
  // With the bar gone the panels move up to fill its room. The second panel came in at Top 0 and
  // so lies above the first, which now starts at the second one's height.
  EXPECT_EQ(second->Top(), 0);
  EXPECT_EQ(top->Top(), second->Height());
}

TEST(PopupMenu, AFreedItemLeavesTheBuiltMenu) {
  TPopupMenu popup(nullptr);
  int clicks = 0;
  for (const char16_t* caption : {u"Copy", u"Paste"}) {
    auto* item = new TMenuItem(&popup);
    item->SetCaption(caption);
    item->OnClick = [&](TObject*) { ++clicks; };
    popup.Items()->Add(item);
  }
  // Built while both items exist, so the deletion below has to reach a menu already made.
  QMenu* menu = popup.Menu();
  ASSERT_EQ(menu->actions().size(), 2);
  QAction* paste = menu->actions()[1];
  delete popup.Items()->Items(0);
  ASSERT_EQ(menu->actions().size(), 1);
  // The same action as before, not merely an equal one: the menu loses the freed item's action and
  // leaves the others standing, so a pointer to one of them stays good.
  EXPECT_EQ(menu->actions()[0], paste);
  paste->trigger();
  EXPECT_EQ(clicks, 1);
}

}  // namespace
