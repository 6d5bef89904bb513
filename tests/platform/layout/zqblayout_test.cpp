// The layout control offscreen: the item tree and its widgets (captions
// beside controls, alignment, tabbed groups, splitters, button areas), one
// build per update, the side-tree customisation driven by its buttons, and
// the arrangement text: exact round trips, soft failure on foreign or
// damaged texts, files.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/layout/zqblayout.h"

namespace {

std::vector<std::u16string> Names(const TLayoutGroup* G) {
  std::vector<std::u16string> r;
  for (int32_t i = 0; i < G->Count(); ++i) r.push_back(G->Items(i)->Name());
  return r;
}

// A layout of two captioned edits, a group with a check box and a memo, a
// splitter and a tabbed group of two pages.
struct TSample {
  TForm Form{nullptr};
  TLayoutControl* Layout;
  TEdit *Customer, *Town;
  TCheckBox* Paid;
  TMemo* Notes;
  TLayoutGroup *Details, *Tabs;
  explicit TSample(const std::u16string& Name = u"DataLayoutSample") {
    Form.SetBounds(0, 0, 500, 400);
    Layout = new TLayoutControl(&Form);
    Layout->SetName(Name);
    Layout->SetAlign(alClient);
    Layout->SetParent(&Form);
    Layout->BeginUpdate();
    Customer = new TEdit(&Form);
    Customer->SetBounds(0, 0, 200, 22);
    Town = new TEdit(&Form);
    Town->SetBounds(0, 0, 120, 22);
    Paid = new TCheckBox(&Form);
    Paid->SetBounds(0, 0, 30, 20);
    Notes = new TMemo(&Form);
    TLayoutItem* c = Layout->Root()->CreateItem(u"ItemCustomer", Customer);
    c->SetCaption(u"Customer");
    Layout->Root()->CreateItem(u"ItemTown", Town)->SetCaption(u"Town");
    Details = Layout->Root()->CreateGroup(u"GroupDetails");
    Details->SetCaption(u"Details");
    Details->SetAlignHorz(ahClient);
    Details->CreateItem(u"ItemPaid", Paid)->SetCaption(u"Paid");
    TLayoutItem* n = Details->CreateItem(u"ItemNotes", Notes);
    n->SetAlignHorz(ahClient);
    n->SetShowCaption(false);
    Layout->Root()->CreateSplitter(u"Splitter1");
    Tabs = Layout->Root()->CreateGroup(u"GroupTabs");
    Tabs->SetTabbed(true);
    Tabs->CreateGroup(u"PageOne")->SetCaption(u"One");
    Tabs->CreateGroup(u"PageTwo")->SetCaption(u"Two");
    Layout->EndUpdate();
  }
};

TEST(LayoutControl, ItemsHoldTheirControlsBesideTheirCaptions) {
  TSample s;
  s.Form.Show();
  QApplication::processEvents();
  EXPECT_EQ(Names(s.Layout->Root()),
            (std::vector<std::u16string>{u"ItemCustomer", u"ItemTown", u"GroupDetails", u"Splitter1", u"GroupTabs"}));
  std::vector<std::u16string> all;
  for (TLayoutItemBase* i : s.Layout->AbsoluteItems()) all.push_back(i->Name());
  EXPECT_EQ(all, (std::vector<std::u16string>{u"ItemCustomer", u"ItemTown", u"GroupDetails", u"ItemPaid", u"ItemNotes",
                                              u"Splitter1", u"GroupTabs", u"PageOne", u"PageTwo"}));
  auto* customer = static_cast<TLayoutItem*>(s.Layout->FindItem(u"ItemCustomer"));
  ASSERT_NE(customer, nullptr);
  EXPECT_EQ(customer->Control(), s.Customer);
  EXPECT_EQ(s.Layout->FindItem(u"ItemNobody"), nullptr);
  // The caption sits left of the control, the control keeps its width.
  ASSERT_NE(customer->CaptionLabel(), nullptr);
  EXPECT_EQ(customer->CaptionLabel()->text(), QString("Customer"));
  EXPECT_TRUE(s.Customer->isVisible());
  EXPECT_EQ(s.Customer->width(), 200);
  const QPoint label = customer->CaptionLabel()->mapTo(&s.Form, QPoint(0, 0));
  const QPoint edit = s.Customer->mapTo(&s.Form, QPoint(0, 0));
  EXPECT_LT(label.x(), edit.x());
  // The second item lies below the first.
  EXPECT_GT(s.Town->mapTo(&s.Form, QPoint(0, 0)).y(), edit.y());
  // The memo fills its group's width; an item without caption shows none.
  auto* notes = s.Layout->FindItem(u"ItemNotes");
  EXPECT_EQ(notes->CaptionLabel(), nullptr);
  EXPECT_GT(s.Notes->width(), 300);
  // The tabbed group shows its children as pages.
  auto* tabs = s.Tabs->Widget()->findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), QString("One"));
  EXPECT_EQ(tabs->tabText(1), QString("Two"));
  // The splitter divides the root's items into two runs.
  auto* splitter = s.Layout->findChild<QSplitter*>();
  ASSERT_NE(splitter, nullptr);
  EXPECT_EQ(splitter->count(), 2);
  EXPECT_EQ(splitter->orientation(), Qt::Vertical);
}

TEST(LayoutControl, AnUpdateBuildsOnceAndHiddenItemsHideTheirControls) {
  TSample s;
  s.Form.Show();
  const int32_t before = s.Layout->BuildCount();
  s.Layout->BeginUpdate();
  s.Layout->FindItem(u"ItemTown")->SetVisible(false);
  s.Layout->FindItem(u"ItemCustomer")->SetCaption(u"Client");
  s.Details->SetVisible(false);
  EXPECT_EQ(s.Layout->BuildCount(), before);
  s.Layout->EndUpdate();
  EXPECT_EQ(s.Layout->BuildCount(), before + 1);
  EXPECT_FALSE(s.Town->isVisible());
  EXPECT_FALSE(s.Paid->isVisible());
  EXPECT_FALSE(s.Layout->FindItem(u"ItemPaid")->ActuallyVisible());
  EXPECT_EQ(s.Layout->FindItem(u"ItemCustomer")->CaptionLabel()->text(), QString("Client"));
}

TEST(LayoutControl, AnUpdateThatChangesNothingKeepsTheHeldControlsSizes) {
  TSample s;
  s.Form.Show();
  ASSERT_EQ(s.Customer->minimumHeight(), 22);
  s.Layout->BeginUpdate();
  s.Layout->EndUpdate();
  EXPECT_EQ(s.Customer->minimumHeight(), 22);
  EXPECT_EQ(s.Customer->maximumHeight(), 22);
  EXPECT_EQ(s.Customer->maximumWidth(), 200);
  QApplication::processEvents();
  EXPECT_EQ(s.Customer->height(), 22);
}

TEST(LayoutControl, AHeldControlTakesANewHeightWithoutABuild) {
  TSample s;
  s.Form.Show();
  QApplication::processEvents();
  auto* customer = static_cast<TLayoutItem*>(s.Layout->FindItem(u"ItemCustomer"));
  const int32_t townTop = s.Town->mapTo(&s.Form, QPoint(0, 0)).y();
  const int32_t builds = s.Layout->BuildCount();
  customer->SetControlHeight(40);
  EXPECT_EQ(s.Layout->BuildCount(), builds);
  EXPECT_EQ(s.Customer->height(), 40);
  EXPECT_EQ(s.Customer->width(), 200);
  // What lies below moves down by the difference (once the layouts above
  // have settled, a few event rounds).
  auto townAt = [&s](int32_t aTop) {
    return QTest::qWaitFor([&] { return s.Town->mapTo(&s.Form, QPoint(0, 0)).y() == aTop; }, 2000);
  };
  EXPECT_TRUE(townAt(townTop + 18)) << s.Town->mapTo(&s.Form, QPoint(0, 0)).y();
  // A later build keeps the new height; inside an update the height is
  // taken when the update ends.
  s.Layout->BeginUpdate();
  s.Layout->EndUpdate();
  QApplication::processEvents();
  EXPECT_EQ(s.Customer->height(), 40);
  s.Layout->BeginUpdate();
  customer->SetControlHeight(30);
  s.Layout->FindItem(u"ItemTown")->SetCaption(u"City");
  s.Layout->EndUpdate();
  QApplication::processEvents();
  EXPECT_EQ(s.Customer->height(), 30);
  EXPECT_EQ(s.Customer->maximumHeight(), 30);
  EXPECT_TRUE(townAt(townTop + 8)) << s.Town->mapTo(&s.Form, QPoint(0, 0)).y();
  // An item without a control ignores it.
  static_cast<TLayoutItem*>(s.Layout->Root()->CreateItem(u"ItemEmpty"))->SetControlHeight(50);
  EXPECT_EQ(s.Customer->height(), 30);
}

TEST(LayoutControl, MovesKeepTheTreeWhole) {
  TSample s;
  TLayoutItemBase* paid = s.Layout->FindItem(u"ItemPaid");
  EXPECT_TRUE(paid->Move(s.Layout->Root(), 0));
  EXPECT_EQ(paid->Parent(), s.Layout->Root());
  EXPECT_EQ(paid->Index(), 0);
  // A group cannot go into itself or below itself.
  EXPECT_FALSE(s.Tabs->Move(s.Tabs, 0));
  EXPECT_FALSE(s.Tabs->Move(static_cast<TLayoutGroup*>(s.Layout->FindItem(u"PageOne")), 0));
  EXPECT_EQ(s.Tabs->Parent(), s.Layout->Root());
  // An index beyond the end appends.
  EXPECT_TRUE(paid->Move(s.Details, 99));
  EXPECT_EQ(Names(s.Details), (std::vector<std::u16string>{u"ItemNotes", u"ItemPaid"}));
  // Deleting a group frees its children but lets their controls go.
  s.Layout->DeleteItem(s.Details);
  EXPECT_EQ(s.Layout->FindItem(u"ItemPaid"), nullptr);
  EXPECT_EQ(s.Paid->parentWidget(), s.Layout);
  EXPECT_FALSE(s.Paid->isVisible());
}

TEST(LayoutControl, AFreedControlLeavesItsItemEmpty) {
  TSample s;
  auto* town = static_cast<TLayoutItem*>(s.Layout->FindItem(u"ItemTown"));
  delete s.Town;
  EXPECT_EQ(town->Control(), nullptr);
  s.Layout->Rebuild();
  EXPECT_NE(town->Widget(), nullptr);
}

TEST(LayoutControl, ButtonAreasHoldSmallButtons) {
  TSample s;
  TImageList images(nullptr);
  images.AddPlaceholders(80);
  s.Layout->SetImages(&images);
  TLayoutGroup* g = s.Layout->Root()->CreateGroup(u"ToolsGroup");
  std::vector<int> clicks;
  g->AddButton(60, [&](TObject*) { clicks.push_back(60); }, u"Save");
  g->AddButton(71, [&](TObject*) { clicks.push_back(71); }, u"Print");
  s.Form.Show();
  ASSERT_EQ(g->ButtonCount(), 2);
  QToolButton* b = g->Button(1);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->isVisible());
  EXPECT_EQ(b->size(), QSize(24, 24));
  EXPECT_EQ(b->toolTip(), QString("Print"));
  EXPECT_FALSE(b->icon().isNull());
  QTest::mouseClick(b, Qt::LeftButton);
  QTest::mouseClick(g->Button(0), Qt::LeftButton);
  EXPECT_EQ(clicks, (std::vector<int>{71, 60}));
  // The buttons survive a rebuild.
  s.Layout->Rebuild();
  EXPECT_EQ(g->Button(0)->parentWidget(), g->Widget());
}

TEST(LayoutControl, TheSideTreeArrangesTheItems) {
  TSample s;
  s.Form.Show();
  int changes = 0;
  s.Layout->OnCustomizeChanged = [&](TObject*) { ++changes; };
  s.Layout->SetCustomizing(true);
  QTreeWidget* tree = s.Layout->CustomizeTree();
  ASSERT_NE(tree, nullptr);
  EXPECT_TRUE(tree->isVisible());
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->childCount(), 5);
  auto* up = s.Layout->findChild<QPushButton*>("LayoutCustomizeUp");
  auto* down = s.Layout->findChild<QPushButton*>("LayoutCustomizeDown");
  auto* into = s.Layout->findChild<QPushButton*>("LayoutCustomizeInto");
  auto* pick = s.Layout->findChild<QComboBox*>("LayoutCustomizeGroup");
  ASSERT_TRUE(up && down && into && pick);
  // Town up above Customer.
  s.Layout->CustomizeSelect(s.Layout->FindItem(u"ItemTown"));
  QTest::mouseClick(up, Qt::LeftButton);
  EXPECT_EQ(Names(s.Layout->Root())[0], u"ItemTown");
  // The selection follows the moved entry: down twice puts it after the group.
  QTest::mouseClick(down, Qt::LeftButton);
  QTest::mouseClick(down, Qt::LeftButton);
  EXPECT_EQ(Names(s.Layout->Root()),
            (std::vector<std::u16string>{u"ItemCustomer", u"GroupDetails", u"ItemTown", u"Splitter1", u"GroupTabs"}));
  // Into the details group.
  pick->setCurrentText("GroupDetails");
  QTest::mouseClick(into, Qt::LeftButton);
  EXPECT_EQ(s.Layout->FindItem(u"ItemTown")->Parent(), s.Details);
  // The check box of an entry hides and shows its item.
  QTreeWidgetItem* customer = tree->topLevelItem(0)->child(0);
  ASSERT_EQ(customer->text(0), QString("Customer"));
  customer->setCheckState(0, Qt::Unchecked);
  EXPECT_FALSE(s.Layout->FindItem(u"ItemCustomer")->Visible());
  EXPECT_FALSE(s.Customer->isVisible());
  EXPECT_EQ(changes, 5);
  // Moving the first entry up does nothing.
  s.Layout->CustomizeSelect(s.Layout->FindItem(u"ItemCustomer"));
  QTest::mouseClick(up, Qt::LeftButton);
  EXPECT_EQ(changes, 5);
  s.Layout->SetCustomizing(false);
  EXPECT_EQ(s.Layout->CustomizeTree(), nullptr);
}

TEST(LayoutControl, TheUserSizesGroupsAndSplitters) {
  TSample s;
  s.Details->SetSizable(true);
  s.Form.Show();
  QApplication::processEvents();
  QWidget* frame = s.Details->Widget();
  const QSize before = frame->size();
  auto* grip = frame->findChild<QWidget*>("LayoutGroupSizeGrip");
  ASSERT_NE(grip, nullptr);
  QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(5, 45));
  QApplication::processEvents();
  EXPECT_EQ(s.Details->Height(), before.height() + 40);
  EXPECT_EQ(s.Details->Width(), before.width());
  EXPECT_GE(s.Details->Widget()->height(), before.height() + 40);
  EXPECT_NE(s.Layout->ArrangementText().find(u"Sizable=1\r\n"), std::u16string::npos);
  // The splitter keeps the size of the run above it.
  auto* splitter = s.Layout->findChild<QSplitter*>();
  ASSERT_NE(splitter, nullptr);
  const int top = splitter->sizes().at(0);
  QWidget* handle = splitter->handle(1);
  QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 2));
  QTest::mouseMove(handle, QPoint(2, 32));
  QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(2, 32));
  TLayoutItemBase* splitterItem = s.Layout->FindItem(u"Splitter1");
  EXPECT_EQ(splitterItem->Height(), splitter->sizes().at(0));
  EXPECT_GT(splitterItem->Height(), top);
  s.Layout->Rebuild();
  QApplication::processEvents();
  EXPECT_NEAR(s.Layout->findChild<QSplitter*>()->sizes().at(0), splitterItem->Height(), 4);
}

// A control that its owner made a client-aligned child of the form is
// placed by its item alone: resizing the form leaves it where the layout put
// it. A sizable group given a width beside a splitter shares the band with
// the filling run: its width while the other keeps a third, less when the
// band is narrower, and never pushes the other past the edge.
TEST(LayoutControl, HeldControlsAndSizedSplitterRunsStayInTheirPlaces) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 1400, 500);
  auto* layout = new TLayoutControl(&form);
  layout->SetAlign(alClient);
  layout->SetParent(&form);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetAlign(alClient);
  auto* memo = new TMemo(&form);
  layout->BeginUpdate();
  TLayoutGroup* band = layout->Root()->CreateGroup(u"GroupBand");
  band->SetDirection(ldHorizontal);
  band->SetAlignHorz(ahClient);
  band->SetAlignVert(avClient);
  TLayoutGroup* left = band->CreateGroup(u"GroupLeft");
  left->SetSizable(true);
  left->SetSize(920, 0);
  left->SetAlignVert(avClient);
  TLayoutItem* held = left->CreateItem(u"ItemPanel", panel);
  held->SetAlignHorz(ahClient);
  held->SetAlignVert(avClient);
  band->CreateSplitter(u"SplitterBand");
  TLayoutGroup* right = band->CreateGroup(u"GroupRight");
  right->SetAlignHorz(ahClient);
  right->SetAlignVert(avClient);
  TLayoutItem* m = right->CreateItem(u"ItemMemo", memo);
  m->SetAlignHorz(ahClient);
  m->SetAlignVert(avClient);
  layout->EndUpdate();
  EXPECT_EQ(panel->Parent(), nullptr) << "the item places the control, not the form";
  form.Show();
  auto at = [&](QWidget* w) { return QRect(w->mapTo(&form, QPoint(0, 0)), w->size()); };
  struct TCase {
    int Width;
    int LeftMin, LeftMax;
  } cases[] = {{1400, 915, 925}, {1920, 915, 925}, {800, 400, 560}, {1400, 915, 925}};
  for (const TCase& c : cases) {
    form.SetBounds(0, 0, c.Width, 500);
    QApplication::processEvents();
    const QRect l = at(left->Widget()), r = at(memo), p = at(panel);
    EXPECT_GE(l.width(), c.LeftMin) << c.Width;
    EXPECT_LE(l.width(), c.LeftMax) << c.Width;
    EXPECT_GE(r.width(), (c.Width - 30) / 3 - 20) << c.Width;
    EXPECT_LE(r.right(), form.width()) << c.Width;
    EXPECT_GT(r.left(), l.right()) << c.Width;
    // The held panel fills its group, from its left edge.
    EXPECT_LE(std::abs(p.left() - l.left()), 8) << c.Width;
    EXPECT_LE(std::abs(p.right() - l.right()), 8) << c.Width;
  }
}

// The room a caption may take at most: the screen's.
QSize ScreenRoom() { return QGuiApplication::primaryScreen()->availableGeometry().size(); }

// The arrangement text with the Caption of one item's section replaced.
std::u16string WithCaption(std::u16string Text, const std::u16string& Section, const std::u16string& Caption) {
  const size_t at = Text.find(u"[" + Section + u"]");
  EXPECT_NE(at, std::u16string::npos);
  const size_t key = Text.find(u"Caption=", at);
  const size_t end = Text.find(u"\r\n", key);
  return Text.replace(key, end - key, u"Caption=\"" + Caption + u"\"");
}

// A stored caption of 100,000 characters on a top-level layout control:
// the control, its group and the caption's label stay within the screen,
// and the caption is drawn elided.
TEST(LayoutControl, ALongStoredCaptionNeverSizesATopLevelControl) {
  TLayoutControl layout(nullptr);
  layout.SetName(u"DataLayoutWide");
  layout.BeginUpdate();
  TLayoutGroup* group = layout.Root()->CreateGroup(u"GroupWide");
  group->SetCaption(u"Wide");
  TEdit* edit = new TEdit(&layout);
  edit->SetBounds(0, 0, 120, 22);
  group->CreateItem(u"ItemEdit", edit)->SetCaption(u"Edit");
  TLayoutGroup* tabs = layout.Root()->CreateGroup(u"GroupTabs");
  tabs->SetTabbed(true);
  tabs->CreateGroup(u"PageOne")->SetCaption(u"One");
  layout.EndUpdate();
  const std::u16string caption(100000, u'W');
  std::u16string text = WithCaption(layout.ArrangementText(), u"DataLayoutWide.GroupWide", caption);
  text = WithCaption(text, u"DataLayoutWide.ItemEdit", caption);
  text = WithCaption(text, u"DataLayoutWide.PageOne", caption);
  ASSERT_TRUE(layout.RestoreArrangement(text));
  EXPECT_EQ(group->Caption(), caption);
  layout.AutoSizeHorz = true;
  layout.AutoSizeVert = true;
  layout.Changed();
  layout.Widget()->show();
  QApplication::processEvents();
  const QSize room = ScreenRoom();
  QLabel* label = group->CaptionLabel();
  ASSERT_NE(label, nullptr);
  EXPECT_LE(label->sizeHint().width(), room.width());
  EXPECT_LE(label->minimumSizeHint().width(), room.width());
  EXPECT_LE(label->width(), room.width());
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  QLabel* itemLabel = layout.FindItem(u"ItemEdit")->CaptionLabel();
  ASSERT_NE(itemLabel, nullptr);
  EXPECT_LE(itemLabel->width(), room.width());
  QWidget* page = tabs->Widget();
  ASSERT_NE(page, nullptr);
  EXPECT_LE(page->sizeHint().width(), room.width());
  EXPECT_LE(layout.Widget()->width(), room.width());
  EXPECT_LE(layout.Widget()->sizeHint().width(), room.width());
  EXPECT_LE(layout.Widget()->minimumSizeHint().width(), room.width());
  EXPECT_LE(layout.Widget()->minimumSize().width(), room.width());
  // What is drawn is the label's size: within the screen.
  const QImage shot = label->grab().toImage();
  EXPECT_LE(shot.width(), room.width());
}

// Captions with many lines stay within the screen's height; inside a form
// a caption stays within the form, which keeps its size.
TEST(LayoutControl, CaptionsStayWithinTheirParentAndTheScreen) {
  TSample s;
  s.Form.Show();
  QApplication::processEvents();
  const QSize formSize = s.Form.Widget()->size();
  std::u16string lines;
  for (int i = 0; i < 20000; ++i) lines += u"line\r\n";
  s.Layout->BeginUpdate();
  s.Layout->FindItem(u"ItemCustomer")->SetCaption(std::u16string(100000, u'M'));
  s.Details->SetCaption(lines);
  s.Layout->EndUpdate();
  QApplication::processEvents();
  QLabel* customer = s.Layout->FindItem(u"ItemCustomer")->CaptionLabel();
  ASSERT_NE(customer, nullptr);
  EXPECT_LE(customer->sizeHint().width(), formSize.width());
  EXPECT_LE(s.Details->CaptionLabel()->sizeHint().height(), std::min(ScreenRoom().height(), formSize.height()));
  EXPECT_EQ(s.Form.Widget()->size(), formSize);
  EXPECT_LE(s.Form.Widget()->minimumSizeHint().width(), ScreenRoom().width());
  EXPECT_LE(s.Form.Widget()->minimumSizeHint().height(), ScreenRoom().height());
  // Short captions keep their whole text and width.
  s.Layout->FindItem(u"ItemCustomer")->SetCaption(u"<b>Customer</b>");
  customer = s.Layout->FindItem(u"ItemCustomer")->CaptionLabel();
  EXPECT_EQ(customer->text(), QString("<b>Customer</b>"));
  EXPECT_EQ(customer->sizeHint().width(), customer->fontMetrics().horizontalAdvance("<b>Customer</b>"));
}

TEST(LayoutControl, ACaptionMeasuredInASmallParentShowsWholeWhenItGrows) {
  // Built while its window is still small (a window shown before it is
  // maximized): the caption's room follows the window as it grows.
  TSample s;
  s.Form.SetBounds(0, 0, 40, 40);
  s.Form.Show();
  QApplication::processEvents();
  s.Layout->Rebuild();
  QApplication::processEvents();
  QLabel* customer = s.Layout->FindItem(u"ItemCustomer")->CaptionLabel();
  ASSERT_NE(customer, nullptr);
  ASSERT_LT(customer->width(), customer->fontMetrics().horizontalAdvance("Customer"));
  s.Form.SetBounds(0, 0, 800, 500);
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_GE(customer->contentsRect().width(), customer->fontMetrics().horizontalAdvance("Customer"));
  EXPECT_LE(customer->mapTo(s.Form.Widget(), QPoint(customer->width(), 0)).x(),
            s.Customer->Widget()->mapTo(s.Form.Widget(), QPoint(0, 0)).x());
}

TEST(LayoutControl, ACaptionThatFitsItsWidthExactlyShowsWhole) {
  // A label sized to its caption's advance shows all of it; one pixel less
  // shows its start and an ellipsis.
  struct TCase {
    const char* Family;
    int Points;
    bool Bold;
    const char* Text;
  };
  const TCase cases[] = {{"Tahoma", 7, true, "Item Name: "},   {"Tahoma", 7, false, "Item Name: "},
                         {"DejaVu Sans", 8, true, "Customer"}, {"DejaVu Sans", 9, false, "Values: "},
                         {"Liberation Sans", 10, true, "Paid"},   {"Tahoma", 8, true, "Engine User: "}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    QFont font(c.Family, c.Points);
    font.setBold(c.Bold);
    const QFontMetrics metrics(font);
    const QString text = QString::fromUtf8(c.Text);
    const int advance = metrics.horizontalAdvance(text);
    EXPECT_EQ(LayoutCaptionShownLine(metrics, text, advance), text);
    EXPECT_EQ(LayoutCaptionShownLine(metrics, text, advance + 20), text);
    const QString cut = LayoutCaptionShownLine(metrics, text, advance - 1);
    EXPECT_NE(cut, text);
    EXPECT_LE(metrics.horizontalAdvance(cut), advance - 1);
  }
}

TEST(LayoutArrangement, RoundTripsExactly) {
  std::u16string text;
  {
    TSample a;
    a.Layout->BeginUpdate();
    a.Layout->FindItem(u"ItemTown")->Move(a.Details, 0);
    a.Layout->FindItem(u"ItemCustomer")->SetVisible(false);
    a.Layout->FindItem(u"ItemPaid")->SetCaption(u" Paid, [in full]\r\nor not ");
    a.Details->SetDirection(ldHorizontal);
    a.Details->SetSizable(true);
    a.Details->SetSize(320, 90);
    a.Layout->FindItem(u"PageTwo")->Move(a.Tabs, 0);
    a.Layout->EndUpdate();
    text = a.Layout->ArrangementText();
    EXPECT_NE(text.find(u"[DataLayoutSample.Layout]\r\nVersion=1\r\nItems=10\r\n"), std::u16string::npos);
    EXPECT_NE(text.find(u"[DataLayoutSample.ItemTown]\r\nKind=Item\r\nParent=GroupDetails\r\nIndex=0\r\n"),
              std::u16string::npos);
    // Restoring its own text changes nothing.
    EXPECT_TRUE(a.Layout->RestoreArrangement(text));
    EXPECT_EQ(a.Layout->ArrangementText(), text);
  }
  TSample b;
  EXPECT_TRUE(b.Layout->RestoreArrangement(text));
  EXPECT_EQ(b.Layout->ArrangementText(), text);
  EXPECT_EQ(Names(b.Layout->Root()),
            (std::vector<std::u16string>{u"ItemCustomer", u"GroupDetails", u"Splitter1", u"GroupTabs"}));
  EXPECT_EQ(Names(b.Details), (std::vector<std::u16string>{u"ItemTown", u"ItemPaid", u"ItemNotes"}));
  EXPECT_EQ(Names(b.Tabs), (std::vector<std::u16string>{u"PageTwo", u"PageOne"}));
  EXPECT_FALSE(b.Layout->FindItem(u"ItemCustomer")->Visible());
  EXPECT_EQ(b.Layout->FindItem(u"ItemPaid")->Caption(), u" Paid, [in full]\r\nor not ");
  EXPECT_EQ(b.Details->Direction(), ldHorizontal);
  EXPECT_EQ(b.Details->Width(), 320);
  EXPECT_EQ(b.Details->Height(), 90);
}

TEST(LayoutArrangement, ForeignOrDamagedTextsChangeWhatTheyCannotName) {
  TSample s;
  const std::u16string built = s.Layout->ArrangementText();
  struct TCase {
    const char16_t* Name;
    std::u16string Text;
    bool Result;
  } cases[] = {
      {u"empty", u"", false},
      {u"another layout's", u"[DataLayoutOther.Layout]\r\nVersion=1\r\n[DataLayoutOther.ItemTown]\r\nIndex=0\r\n", false},
      {u"another version", u"[DataLayoutSample.Layout]\r\nVersion=7\r\n[DataLayoutSample.ItemTown]\r\nKind=Item\r\n"
                          u"Parent=Root\r\nIndex=0\r\n", false},
      {u"no such item, wrong kind, cycle, bad numbers",
       u"[DataLayoutSample.Layout]\r\nVersion=1\r\n[DataLayoutSample.ItemGhost]\r\nKind=Item\r\nParent=Root\r\n"
       u"Index=0\r\n[DataLayoutSample.ItemTown]\r\nKind=Group\r\nParent=Root\r\nIndex=0\r\n"
       u"[DataLayoutSample.GroupTabs]\r\nKind=Group\r\nParent=PageOne\r\nIndex=0\r\n"
       u"[DataLayoutSample.ItemCustomer]\r\nKind=Item\r\nParent=Nowhere\r\nIndex=x\r\nAlignHorz=99\r\n"
       u"Width=-5\r\n",
       true},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(s.Layout->RestoreArrangement(c.Text), c.Result) << ZQBToUtf8(c.Name);
    EXPECT_EQ(Names(s.Layout->Root()),
              (std::vector<std::u16string>{u"ItemCustomer", u"ItemTown", u"GroupDetails", u"Splitter1", u"GroupTabs"}));
  }
  TLayoutItemBase* customer = s.Layout->FindItem(u"ItemCustomer");
  EXPECT_EQ(customer->AlignHorz(), ahClient);  // clipped to the last kind
  EXPECT_EQ(customer->Width(), 0);
  (void)built;
}

// Sets the INI text bound for one test.
class TIniBoundScope {
 public:
  explicit TIniBoundScope(size_t Bound) { SetIniTextBound(Bound); }
  ~TIniBoundScope() { SetIniTextBound(kDefaultIniTextBound); }
};

// A stored text past the INI text bound is refused: the layout keeps the
// arrangement it was built with, from a text and from a file.
TEST(LayoutArrangement, ATextPastTheBoundLeavesTheBuiltInArrangement) {
  TSample s;
  const std::u16string built = s.Layout->ArrangementText();
  TSample other;
  other.Layout->FindItem(u"ItemTown")->Move(other.Details, 0);
  other.Layout->FindItem(u"ItemCustomer")->SetCaption(u"Client");
  const std::u16string moved = other.Layout->ArrangementText();
  const TIniBoundScope bound(moved.size() - 1);
  EXPECT_FALSE(s.Layout->RestoreArrangement(moved));
  EXPECT_EQ(s.Layout->ArrangementText(), built);
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path file = std::filesystem::path(tmp != nullptr && *tmp ? tmp : "/tmp") /
                                     ("zqblayout-bound-" + std::to_string(::getpid()) + ".ini");
  SetIniTextBound(kDefaultIniTextBound);
  other.Layout->SaveArrangementToFile(file.string());
  SetIniTextBound(moved.size() - 1);
  EXPECT_FALSE(s.Layout->RestoreArrangementFromFile(file.string()));
  EXPECT_EQ(s.Layout->ArrangementText(), built);
  SetIniTextBound(kDefaultIniTextBound);
  EXPECT_TRUE(s.Layout->RestoreArrangementFromFile(file.string()));
  std::filesystem::remove(file);
  EXPECT_EQ(s.Layout->ArrangementText(), moved);
}

// A stored arrangement of 100,000 sections (those of other layouts, as a
// shared store holds them) is read in linear time: each section is found
// in a map of their names, not among the ones before it.
TEST(LayoutArrangement, ManySectionsAreRestoredInLinearTime) {
  TSample s;
  std::u16string text = s.Layout->ArrangementText();
  text.reserve(text.size() + 100000 * 60);
  for (int i = 0; i < 100000; ++i) {
    const std::u16string n = ZQBFromUtf8(std::to_string(i));
    text += u"[DataLayoutOther" + n + u".Item" + n + u"]\r\nKind=Item\r\nParent=Root\r\nIndex=0\r\n\r\n";
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.Layout->RestoreArrangement(text));
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Well under a second in a release build; the sanitizers' build is many
  // times slower, yet far from the minutes a search per header took.
  EXPECT_LT(ms, 20000);
  EXPECT_EQ(Names(s.Layout->Root()),
            (std::vector<std::u16string>{u"ItemCustomer", u"ItemTown", u"GroupDetails", u"Splitter1", u"GroupTabs"}));
}

TEST(LayoutArrangement, DuplicateNamesAndFiles) {
  TSample a;
  TEdit* second = new TEdit(&a.Form);
  a.Layout->Root()->CreateItem(u"ItemCustomer", second)->SetCaption(u"Second");
  a.Layout->FindItem(u"GroupTabs")->Move(a.Layout->Root(), 0);
  const std::u16string text = a.Layout->ArrangementText();
  EXPECT_NE(text.find(u"[DataLayoutSample.ItemCustomer#2]"), std::u16string::npos);
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path file =
      std::filesystem::path(tmp != nullptr && *tmp ? tmp : "/tmp") / ("zqblayout-" + std::to_string(::getpid()) + ".ini");
  a.Layout->SaveArrangementToFile(file.string());
  TSample b;
  b.Layout->Root()->CreateItem(u"ItemCustomer", new TEdit(&b.Form))->SetCaption(u"Second");
  EXPECT_TRUE(b.Layout->RestoreArrangementFromFile(file.string()));
  std::filesystem::remove(file);
  EXPECT_EQ(b.Layout->ArrangementText(), text);
  EXPECT_EQ(b.Layout->Root()->Items(0)->Name(), u"GroupTabs");
  EXPECT_FALSE(b.Layout->RestoreArrangementFromFile(file.string()));
}

}  // namespace

namespace {

TEST(ScreenshotLayoutControl, GroupsTabsAndTheSideTree) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TLayoutLookAndFeel look;
  look.GroupColor = RGBToColor(200, 220, 240);
  look.CaptionUseDefaultFont = false;
  look.CaptionFont = TFont{u"Tahoma", 8, fsBold, RGBToColor(150, 30, 30)};
  look.CaptionTextColor = RGBToColor(150, 30, 30);
  TSample s;
  s.Form.SetCaption(u"Layout control");
  s.Form.SetBounds(100, 100, 640, 420);
  s.Layout->SetLookAndFeel(&look);
  s.Tabs->SetAlignVert(avClient);
  s.Tabs->SetAlignHorz(ahClient);
  s.Form.Show();
  s.Layout->SetCustomizing(true);
  s.Layout->CustomizeSelect(s.Layout->FindItem(u"ItemTown"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.Form));
  QApplication::processEvents();
  const QImage image = s.Form.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/layout-control.png");
  // The side tree at the right, 220 wide, the items to its left.
  QTreeWidget* tree = s.Layout->CustomizeTree();
  const QPoint t = tree->mapTo(&s.Form, QPoint(0, 0));
  EXPECT_GT(t.x(), 640 - 230);
  EXPECT_LT(s.Customer->mapTo(&s.Form, QPoint(0, 0)).x() + s.Customer->width(), t.x());
  // The group's colour inside its frame, away from its children.
  QWidget* group = s.Details->Widget();
  const QPoint g = group->mapTo(&s.Form, QPoint(0, 0));
  EXPECT_EQ(QColor(image.pixel(g.x() + group->width() - 6, g.y() + 6)), QColor(200, 220, 240));
  // A caption carries the caption colour somewhere in its letters.
  QLabel* caption = s.Layout->FindItem(u"ItemCustomer")->CaptionLabel();
  const QRect r(caption->mapTo(&s.Form, QPoint(0, 0)), caption->size());
  bool found = false;
  for (int y = r.top(); y <= r.bottom() && !found; ++y)
    for (int x = r.left(); x <= r.right() && !found; ++x) found = QColor(image.pixel(x, y)) == QColor(150, 30, 30);
  EXPECT_TRUE(found);
  // The tabbed group below the splitter, filling the rest.
  QWidget* tabs = s.Tabs->Widget();
  EXPECT_GT(tabs->mapTo(&s.Form, QPoint(0, 0)).y(), g.y() + group->height() - 1);
  EXPECT_GT(tabs->height(), 60);
}

}  // namespace
