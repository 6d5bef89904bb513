// The business-object and calendar work surfaces on the business world:
// "WorkSurface" and "Calendar WorkSurface" resources opened as a user runs
// them, their "WorkSurface Item" kinds laid in rows inside their bounds,
// stacks, the users of levels 100 and 101, double clicks, the resource's
// record, faulty drawings and item SQL, the comments, file notes and
// pictures beside the items, editing the bounds and the drawing, and the
// calendar's day, new records and date moves. Under Xvfb: the surface
// with its "What To Show" panel, an item's attachments and the calendar.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uFrameworkDialogs.h"
#include "framework/modeller/uWorkSurfaces.h"
#include "framework/modeller/uZQBModelling.h"
#include "framework/views/uBusinessObjectViews.h"
#include "framework/views/uImageDBProcessor.h"
#include "framework/views/uImageResources.h"
#include "platform/core/zqbprogram.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqblistboxes.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace uBOWorkSurfaces_test {

namespace {

using namespace kvtest;
using namespace kvsurface;

std::u16string N16(int64_t aValue) { return U16(std::to_string(aValue)); }

// These free functions need no database or surface, so their limits are checked from tables of
// cases before the fixture tests rely on them.
TEST(BOWorkSurfaceLogic, ShadowsVisibilityAndTexts) {
  struct TCase {
    int32_t Count, Shadows;
  };
  // A stack shows its item plus one shadow for each further record, capped at 51. So 0 and 1 give
  // none, 3 gives 2, 52 reaches the cap with 51, and 60 still gives 51.
  for (const TCase& c : {TCase{0, 0}, TCase{1, 0}, TCase{2, 1}, TCase{3, 2}, TCase{52, 51}, TCase{60, 51}})
    EXPECT_EQ(StackShadowCount(c.Count), c.Shadows) << c.Count;
  // A row that names no table is shown whatever the level. A row that names one needs a business
  // object, and that object's level must not exceed the user's: 101 against 100 is refused, 101
  // against 101 passes. The last case has a table without an object and stays hidden.
  struct TRow {
    bool HasTable, HasObject;
    int32_t ObjectLevel, UserLevel;
    bool Shown;
  };
  for (const TRow& r : {TRow{false, false, 0, 5, true}, TRow{true, true, 101, 100, false},
                        TRow{true, true, 101, 101, true}, TRow{true, false, 0, 1, false}})
    EXPECT_EQ(ItemRowShown(r.HasTable, r.HasObject, r.ObjectLevel, r.UserLevel), r.Shown)
        << r.HasTable << r.HasObject << r.ObjectLevel << r.UserLevel;
  EXPECT_EQ(WorksurfaceLoadProblem(7),
            u"Problem loading Worksurface from ResourceID 7\rIt is possible the Resource ObjectProperties are "
            u"faulty.\r[ERR: uWorksurfaces 2927]");
  EXPECT_EQ(ManyItemsWarning(501), u"There are 501 items to display ... adding them all may take some time!");
  // The list has a floor of 60 for no kinds. The Desk surface's two kinds give 80 further down,
  // and three give 100, so each further kind adds 20.
  EXPECT_EQ(WhatToShowHeight(0), 60);
  EXPECT_EQ(WhatToShowHeight(3), 100);
}

// The Orders kind: 80 x 120 items in a bounds area 300 wide at (100, 100).
constexpr const char16_t* kOrdersSQL =
    u"SELECT ID, Name, 'Orders' AS TableName, ID AS StateID, 'Order tree' AS ResourceName, 'memo ' + Name AS Memo "
    u"FROM Orders WHERE ID <> %d ORDER BY ID";
// BoundsHeight is the bottom edge, not a height: top 100 and BoundsHeight 500 give an area 400
// high, as the editing test shows. BoundsWidth is a true width, and Height and Width are the size
// of one item.
constexpr const char16_t* kOrdersProps =
    u"[Properties]\rBoundsTop=100\rBoundsLeft=100\rBoundsHeight=500\rBoundsWidth=300\rStackXShift=30\r"
    u"StackYShift=0\rHeight=120\rWidth=80\r";
// Hint repeats the name so that a shadow can be traced to its row, and "Count" drives the stack.
// Tab is left null in some rows, which makes items without a table. As in the Orders text, %d
// takes the ID of the selected record, so that record is left out.
constexpr const char16_t* kPilesSQL =
    u"SELECT ID, Name, Tab AS TableName, Name AS Hint, N AS \"Count\" FROM Piles WHERE ID <> %d ORDER BY ID";
constexpr const char16_t* kPilesProps =
    u"[Properties]\rBoundsTop=700\rBoundsLeft=100\rBoundsHeight=1600\rBoundsWidth=3000\rStackXShift=5\r"
    u"StackYShift=2\rHeight=60\rWidth=60\r";

// Fixture that adds tables, records and resources to the business world and offers helpers to open
// the surface and find its blocks. The block finders return pointers to blocks in the scene, and a
// reload replaces those blocks, so tests fetch them again after anything that reloads.
class BOSurface : public TBusinessWorld {
 protected:
  // GoogleTest runs constructors before SetUp, so the level is in place when the world is built. A
  // derived fixture's constructor runs after this one and can replace the level.
  BOSurface() { UserLevel = 101; }
  std::vector<std::u16string> MoreTables() override {
    std::vector<std::u16string> s = TBusinessWorld::MoreTables();
    const std::u16string id = FirstIDOne();
    // Order matters here: each table that the base world already has is dropped before it is
    // created with the columns needed, and rows follow their table. IDs are not given in the
    // inserts, so the insert order fixes them. The base's two orders make 'third' number 3, which
    // the LinkID values of the comments, file notes and pictures depend on.
    for (const std::u16string& t : std::vector<std::u16string>{
             u"DROP TABLE Status",
             u"CREATE TABLE Status (" + id + u", Name VARCHAR(60), Color INTEGER, PRIMARY KEY (ID))",
             u"INSERT INTO Status (Name, Color) VALUES ('Red', 255)",
             u"INSERT INTO Status (Name, Color) VALUES ('Plain', 1)",
             u"DROP TABLE Comments",
             u"CREATE TABLE Comments (" + id +
                 u", LinkTable VARCHAR(60), LinkID INTEGER, Name VARCHAR(60), Memo CLOB, Complete BOOLEAN DEFAULT "
                 u"FALSE, StatusID INTEGER, AuthorID INTEGER, PRIMARY KEY (ID))",
             u"DROP TABLE FileNotes",
             u"CREATE TABLE FileNotes (" + id +
                 u", LinkTable VARCHAR(60), LinkID INTEGER, FileName VARCHAR(250), Memo CLOB, StatusID INTEGER, "
                 u"PRIMARY KEY (ID))",
             u"CREATE TABLE Images (" + id +
                 u", LinkTable VARCHAR(60), LinkID INTEGER, Preferred BOOLEAN, AuthorID INTEGER, ContributedBy "
                 u"VARCHAR(60), Name VARCHAR(60), Description VARCHAR(250), ThumbImage BLOB, MediumImage BLOB, Image "
                 u"BLOB, DateTaken DATE, DateEdited TIMESTAMP, PRIMARY KEY (ID))",
             u"CREATE TABLE Piles (" + id + u", Name VARCHAR(60), Tab VARCHAR(60), N INTEGER, PRIMARY KEY (ID))",
             u"INSERT INTO Piles (Name, N) VALUES ('one', 1)",
             u"INSERT INTO Piles (Name, N) VALUES ('two', 2)",
             u"INSERT INTO Piles (Name, Tab, N) VALUES ('vault', 'Vault', 60)",
             u"INSERT INTO Piles (Name, Tab, N) VALUES ('plain', 'Plain', 3)",
             u"INSERT INTO Piles (Name, N) VALUES ('sixty', 60)",
             u"CREATE TABLE Vault (" + id + u", Name VARCHAR(60), PRIMARY KEY (ID))",
             u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Vault', 'N', 101, 30)",
             u"CREATE TABLE Visits (" + id +
                 u", Name VARCHAR(60), DateStart TIMESTAMP, DateEnd TIMESTAMP, PRIMARY KEY (ID))",
             u"INSERT INTO Visits (Name, DateStart, DateEnd) VALUES ('a', TIMESTAMP '2026-03-01 09:30:00', "
             u"TIMESTAMP '2026-03-01 11:00:00')",
             u"INSERT INTO Visits (Name, DateStart, DateEnd) VALUES ('b', TIMESTAMP '2026-03-05 08:00:00', "
             u"TIMESTAMP '2026-03-05 09:00:00')",
             u"INSERT INTO Visits (Name, DateStart, DateEnd) VALUES ('c', TIMESTAMP '2026-03-01 14:00:00', "
             u"TIMESTAMP '2026-03-01 15:00:00')",
             u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Visits', 'N', 10, 31)",
             u"CREATE TABLE Chores (" + id + u", Name VARCHAR(60), DateDone TIMESTAMP, PRIMARY KEY (ID))",
             u"INSERT INTO Chores (Name, DateDone) VALUES ('x', TIMESTAMP '2026-03-01 10:00:00')",
             u"INSERT INTO Chores (Name, DateDone) VALUES ('y', TIMESTAMP '2026-03-05 10:00:00')",
             u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Chores', 'N', 10, 32)",
             u"CREATE TABLE Ten (N INTEGER)",
             u"INSERT INTO Ten (N) VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)",
             u"INSERT INTO Types (Name) VALUES ('Calendar WorkSurface')",
             u"INSERT INTO Types (Name) VALUES ('Tree')",
             u"INSERT INTO Orders (Name) VALUES ('third')",
             u"INSERT INTO Orders (Name) VALUES ('fourth')",
             u"INSERT INTO Orders (Name) VALUES ('fifth')",
             u"INSERT INTO Comments (LinkTable, LinkID, Name, Memo, Complete, StatusID) VALUES ('Orders', 3, 'c1', "
             u"'first memo', TRUE, 1)",
             u"INSERT INTO Comments (LinkTable, LinkID, Name, Memo) VALUES ('Orders', 3, 'c2', 'second memo')",
             u"INSERT INTO Comments (LinkTable, LinkID, Name, Memo, StatusID) VALUES ('Orders', 3, 'c3', 'third', "
             u"2)",
             u"INSERT INTO FileNotes (LinkTable, LinkID, FileName) VALUES ('Orders', 4, 'plan.pdf')",
             u"INSERT INTO FileNotes (LinkTable, LinkID, FileName, Memo, StatusID) VALUES ('Orders', 4, "
             u"'notes.txt', 'read me', 1)",
             u"INSERT INTO Images (LinkTable, LinkID, Name) VALUES ('Orders', 2, 'lost')",
         })
      s.push_back(t);
    // The resources come last, and within their list the UPDATE statements follow the inserts
    // whose rows they change.
    for (const std::u16string& t : SurfaceResources()) s.push_back(t);
    return s;
  }
  // The Desk surface and both its item kinds share one name, as do the Diary rows, so a lookup
  // needs the component type too, and for an item kind also the target table. The Chores text uses
  // its day only in a condition that holds for every non-empty date, so both chores appear
  // whichever day is selected, while Visits are filtered by DateStart.
  std::vector<std::u16string> SurfaceResources() {
    return {
        Resource(u"Desk", u"Entity", u"WorkSurface", 0, u"Orders", u""),
        Resource(u"Desk", u"Entity", u"WorkSurface Item", 0, u"", kOrdersSQL, u"", u"Orders"),
        Resource(u"Desk", u"Entity", u"WorkSurface Item", 0, u"", kPilesSQL, u"", u"Piles"),
        Resource(u"Order tree", u"Record", u"Tree", 0, u"Orders"),
        Resource(u"Diary", u"Entity", u"Calendar WorkSurface", 0, u""),
        Resource(u"Diary", u"Entity", u"WorkSurface Item", 0, u"",
                 u"SELECT ID, Name, 'Visits' AS TableName FROM Visits WHERE CAST(DateStart AS DATE) = DATE '%s' "
                 u"ORDER BY ID",
                 u"", u"Visits"),
        Resource(u"Diary", u"Entity", u"WorkSurface Item", 0, u"",
                 u"SELECT ID, Name, 'Chores' AS TableName FROM Chores WHERE '%s' <> '' ORDER BY ID", u"", u"Chores"),
        u"UPDATE Resources SET ObjectProperties = '" + std::u16string(kOrdersProps) +
            u"' WHERE TargetTable = 'Orders' AND Name = 'Desk'",
        u"UPDATE Resources SET ObjectProperties = '" + std::u16string(kPilesProps) +
            u"' WHERE TargetTable = 'Piles'",
        u"UPDATE Resources SET ObjectProperties = '[Properties]\rBoundsTop=400\r' WHERE TargetTable = 'Chores'",
    };
  }
  // The base world is set up first, since the installs and the building of the objects work on it.
  // TearDown releases the business objects and the views before the base goes.
  void SetUp() override {
    TBusinessWorld::SetUp();
    RegisterRecordingWindows();
    InstallImageResources();
    InstallBusinessObjectViews();
    BuildObjects();
    InstallModeller();
  }
  void TearDown() override {
    ReleaseBusinessObjects();
    UninstallBusinessObjectViews();
    TBusinessWorld::TearDown();
  }
  // Expects just one row of that name and kind. The check is an EXPECT because the fatal ASSERT
  // macros cannot be used in a function that returns a value. With no row the result is -1, with
  // several it is the first, and the test is marked failed either way.
  int32_t ResourceRowID(const std::u16string& aName, const std::u16string& aKind) {
    const std::vector<std::u16string> r = Rows(u"SELECT ID FROM Resources WHERE Name = '" + aName +
                                               u"' AND ComponentID = TypeID('" + aKind + u"')");
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? -1 : std::stoi(U8(r[0]));
  }
  // Tests change the resource through this pointer, for example its ObjectProperties or
  // VariableID, and see the effect on the open surface, so it stands for the live resource and not
  // a copy of its row.
  TkvResource* Surface(const std::u16string& aName = u"Desk", const std::u16string& aKind = u"WorkSurface") {
    return ResourceByID(ResourceRowID(aName, aKind));
  }
  // Runs the resource as a user would. The result is null when Execute gives no form of this
  // class, so callers assert on it before use.
  TkvBOWorkSurfaceForm* Open(TControl* aParent = nullptr) {
    return dynamic_cast<TkvBOWorkSurfaceForm*>(Surface()->Execute(aParent));
  }
  // Collects either the items or the shadows, in the scene's block order. An empty table name
  // means no filter, so it cannot ask for items that lack a table. Tests get those by subtracting
  // the Orders count from the full count.
  static std::vector<TkvItemBlock*> Items(TkvBOWorkSurfaceForm* s, const std::u16string& aTable = u"",
                                          bool aShadows = false) {
    std::vector<TkvItemBlock*> r;
    for (int32_t i = 0; i < s->Scene()->BlockCount(); ++i)
      if (auto* b = dynamic_cast<TkvItemBlock*>(s->Scene()->Blocks(i)))
        if (b->IsStackBlock == aShadows && (aTable.empty() || b->TableName() == aTable)) r.push_back(b);
    return r;
  }
  // The cast also accepts classes derived from T, so the result can hold more specific blocks than
  // the one named.
  template <class T>
  static std::vector<T*> Blocks(TkvBOWorkSurfaceForm* s) {
    std::vector<T*> r;
    for (int32_t i = 0; i < s->Scene()->BlockCount(); ++i)
      if (auto* b = dynamic_cast<T*>(s->Scene()->Blocks(i))) r.push_back(b);
    return r;
  }
  // Shadows are told apart by their hint, which the Piles SQL fills with the row's name, so the
  // count is that of one stack.
  static int32_t ShadowsWithHint(TkvBOWorkSurfaceForm* s, const std::u16string& aHint) {
    int32_t n = 0;
    for (TkvItemBlock* b : Items(s, u"", true)) n += b->Hint() == aHint ? 1 : 0;
    return n;
  }
  // Gives the first match in scene order, or null when no item has the title. Tests use the null
  // to prove that a row was left out.
  static TkvItemBlock* ItemByTitle(TkvBOWorkSurfaceForm* s, const std::u16string& aTitle) {
    for (TkvItemBlock* b : Items(s))
      if (b->Title() == aTitle) return b;
    return nullptr;
  }
  // IDs are unique only within a table, so the table must be given as well: an order and a pile
  // can both have ID 1.
  static TkvItemBlock* ItemByID(TkvBOWorkSurfaceForm* s, const std::u16string& aTable, int32_t aID) {
    for (TkvItemBlock* b : Items(s, aTable))
      if (b->ID == aID) return b;
    return nullptr;
  }
};

// The same world seen by a user one level lower, which is enough to lose the Vault row and the
// right to edit.
class BOSurfaceLevel100 : public BOSurface {
 protected:
  BOSurfaceLevel100() { UserLevel = 100; }
};

TEST_F(BOSurface, TheResourceOpensItsItemsInRowsInsideTheirBounds) {
  TkvBOWorkSurfaceForm* s = Open();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->WorksurfaceName, u"Desk");
  EXPECT_EQ(s->ResourceID(), Surface()->ID);
  // The list's order is also the index of the kinds: 0 is Orders and 1 is Piles, here and in later
  // calls of Kind, Checked and SetChecked.
  ASSERT_EQ(s->cgWhatToShow->Count(), 2);
  EXPECT_EQ(s->cgWhatToShow->Strings(0), u"Orders");
  EXPECT_EQ(s->cgWhatToShow->Strings(1), u"Piles");
  EXPECT_EQ(s->cgWhatToShow->Height(), 80);
  EXPECT_EQ(s->pnlExtraControls->Width(), 160);
  EXPECT_TRUE(s->pnlExtraControls->Visible());
  // Orders 1 to 5, three to a row of the 300-wide area, 10 apart.
  const std::vector<TkvItemBlock*> orders = Items(s, u"Orders");
  ASSERT_EQ(orders.size(), 5u);
  // The area runs from 100 to 400. Items 80 wide with gaps of 10 start at 100, 190 and 280. A
  // fourth would start at 370 and end at 450, past the edge, so it wraps to the next row at 100 +
  // 120 + 10 = 230.
  const QPointF want[] = {{100, 100}, {190, 100}, {280, 100}, {100, 230}, {190, 230}};
  for (size_t i = 0; i < orders.size(); ++i) {
    EXPECT_EQ(orders[i]->ID, int32_t(i + 1));
    EXPECT_EQ(QPointF(orders[i]->Left(), orders[i]->Top()), want[i]) << i;
    EXPECT_EQ(QSizeF(orders[i]->Width(), orders[i]->Height()), QSizeF(80, 120));
  }
  EXPECT_EQ(orders[2]->Title(), u"third");
  // The text is the title, a carriage return and the Memo column, which the SQL builds as 'memo '
  // plus the name.
  EXPECT_EQ(orders[2]->Text(), u"third\rmemo third");
  // The SQL returns the order's own ID as its StateID, so order 2 takes framework colour 2.
  EXPECT_EQ(orders[1]->Color(), FrameworkFunctions()->FrameworkColor(2));
  // Each order carries the icon of its resource, 10 in and 42 up.
  ASSERT_NE(orders[0]->ResourceNameBlock, nullptr);
  EXPECT_EQ(orders[0]->ResourceNameBlock->ResourceName, u"Order tree");
  // The item's bottom edge is 100 + 120 = 220, and 42 above it is 178. The left edge of 100 plus
  // 10 gives 110.
  EXPECT_EQ(QPointF(orders[0]->ResourceNameBlock->Left(), orders[0]->ResourceNameBlock->Top()), QPointF(110, 178));
  EXPECT_FALSE(orders[0]->ResourceNameBlock->Picture().isNull());
  // "Add Orders" for the kind with a business object, none for Piles.
  TMenuItem* add = s->pmBaseDiagram->ItemByCaption(u"Add Orders");
  ASSERT_NE(add, nullptr);
  EXPECT_TRUE(add->Enabled);
  EXPECT_EQ(s->pmBaseDiagram->ItemByCaption(u"Add Piles"), nullptr);
  EXPECT_FALSE(s->pmBaseDiagram->ItemByCaption(u"Load Diagram")->Visible);
  // A second run reuses the surface.
  EXPECT_EQ(Open(), s);
  EXPECT_EQ(Items(s, u"Orders").size(), 5u);
}

// An order's icon is grouped with it: a drag of the item takes the icon
// along and one undo brings both back. The mouse over an item or a picture
// marks it with a wide grey pen, a stack's shadow never.
TEST_F(BOSurface, AnItemAndItsIconMoveTogetherAndTheMouseMarksItems) {
  TkvBOWorkSurfaceForm* s = Open();
  ASSERT_NE(s, nullptr);
  s->SetBounds(0, 0, 1000, 700);
  // A fixed window size and zoom make the scene points used below map to places inside the
  // viewport.
  s->Diagram->SetZoom(100);
  TkvItemBlock* first = ItemByID(s, u"Orders", 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->GroupingBlock, nullptr);
  // The group holds the item first and the icon second. Its rectangle equals the item's because
  // the icon lies wholly within it.
  ASSERT_EQ(first->GroupingBlock->MemberCount(), 2);
  EXPECT_EQ(first->GroupingBlock->Member(0), first);
  EXPECT_EQ(first->GroupingBlock->Member(1), first->ResourceNameBlock);
  EXPECT_EQ(QRectF(first->GroupingBlock->Left(), first->GroupingBlock->Top(), first->GroupingBlock->Width(),
                   first->GroupingBlock->Height()),
            QRectF(100, 100, 80, 120));
  QWidget* vp = s->Diagram->viewport();
  auto at = [&](QPointF aScene) { return s->Diagram->mapFromScene(aScene); };
  // A move event has no button of its own, so NoButton is passed and the held buttons go in
  // separately: the left one for a drag, none for hovering. sendEvent returns after the event is
  // handled, so the result can be checked at once.
  auto move = [&](QPoint aAt, Qt::MouseButtons aButtons) {
    QMouseEvent e(QEvent::MouseMove, aAt, vp->mapToGlobal(aAt), Qt::NoButton, aButtons, Qt::NoModifier);
    QApplication::sendEvent(vp, &e);
  };
  // This point lies in the item, which starts at (100, 100), but above its icon at (110, 178), so
  // the drag takes hold of the item itself.
  const QPoint from = at(QPointF(140, 120));
  QTest::mousePress(vp, Qt::LeftButton, {}, from);
  // Four steps of (10, 8) end at (40, 32), the same point where the button is released.
  for (int i = 1; i <= 4; ++i) move(from + QPoint(10, 8) * i, Qt::LeftButton);
  QTest::mouseRelease(vp, Qt::LeftButton, {}, from + QPoint(40, 32));
  // The distance is measured from the item instead of assumed. The test asks that it exceeds 20
  // across and that the icon has moved by the very same amount.
  const QPointF moved = first->pos() - QPointF(100, 100);
  EXPECT_GT(moved.x(), 20);
  EXPECT_EQ(first->ResourceNameBlock->pos(), QPointF(110, 178) + moved);
  // A single undo must restore both positions. If the drag were recorded as separate moves, one of
  // the two blocks would stay displaced.
  s->Scene()->UndoStack()->undo();
  EXPECT_EQ(first->pos(), QPointF(100, 100));
  EXPECT_EQ(first->ResourceNameBlock->pos(), QPointF(110, 178));

  // Hover pens: an item, then a stack's shadow, then the blank drawing.
  TkvItemBlock* second = ItemByID(s, u"Orders", 2);
  ASSERT_NE(second, nullptr);
  // Order 2 stands at (190, 100), so the mouse goes to (230, 120), well inside it.
  move(at(second->pos() + QPointF(40, 20)), Qt::NoButton);
  EXPECT_EQ(second->Pen().Width, 5);
  EXPECT_EQ(second->Pen().Color, TColor(5395026));
  TkvItemBlock* shadow = nullptr;
  for (TkvItemBlock* b : Items(s, u"", true))
    if (b->Hint() == u"two") shadow = b;
  ASSERT_NE(shadow, nullptr);
  // The width is kept before the mouse arrives, so that the later checks compare with the shadow's
  // own pen and not with a fixed number.
  const int32_t shadowPen = shadow->Pen().Width;
  // The shadow's right edge lies outside its item.
  move(at(QPointF(shadow->Left() + shadow->Width() - 2, shadow->Top() + shadow->Height() / 2)), Qt::NoButton);
  // Leaving order 2 must give back its plain black pen of width 1, even though the mouse went to a
  // shadow, which takes no mark itself.
  EXPECT_EQ(second->Pen().Width, 1);
  EXPECT_EQ(second->Pen().Color, clBlack);
  EXPECT_EQ(shadow->Pen().Width, shadowPen);
  // The kinds' bounds start at 100 or beyond, so nothing lies at (5, 5).
  move(at(QPointF(5, 5)), Qt::NoButton);
  EXPECT_EQ(shadow->Pen().Width, shadowPen);
}

// Load and Save Diagram are hidden on this surface: the menus as shown part
// their entries with one separator, never two in a row nor one at an end.
TEST_F(BOSurface, TheShownMenusHaveNoDoubledSeparators) {
  TkvBOWorkSurfaceForm* s = Open();
  ASSERT_NE(s, nullptr);
  for (TkvPopupMenu* menu : {s->pmBaseDiagram, s->pmDesigningDiagram}) {
    // The popup handler runs first, because the check is about the menu as the user gets it and
    // not about its stored entries.
    s->MenuPopup(menu);
    const QList<QAction*> actions = menu->Menu()->actions();
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_FALSE(actions.front()->isSeparator());
    EXPECT_FALSE(actions.back()->isSeparator());
    // Compares each entry with the one before it, so the loop starts at 1.
    for (qsizetype i = 1; i < actions.size(); ++i)
      EXPECT_FALSE(actions[i - 1]->isSeparator() && actions[i]->isSeparator())
          << "at " << i;
  }
  // Export still follows the zoom entries, one separator between.
  const QList<QAction*> base = s->pmBaseDiagram->Menu()->actions();
  qsizetype zoom = -1;
  for (qsizetype i = 0; i < base.size(); ++i)
    if (base[i]->text() == "Zoom") zoom = i;
  ASSERT_GE(zoom, 0);
  // Both entries after Zoom are read below, so there must be room for them. With the assertion on
  // the index above, this also covers a missing Zoom entry.
  ASSERT_LT(zoom + 2, base.size());
  EXPECT_TRUE(base[zoom + 1]->isSeparator());
  EXPECT_EQ(base[zoom + 2]->text(), "Export");
}

// At level 101 the Vault row is visible, so its count of 60 gives the full 51 shadows, the same as
// the row without a table.
TEST_F(BOSurface, StacksGiveTheirShadowsAndLevel101Edits) {
  TkvBOWorkSurfaceForm* s = Open();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ShadowsWithHint(s, u"one"), 0);
  EXPECT_EQ(ShadowsWithHint(s, u"two"), 1);
  EXPECT_EQ(ShadowsWithHint(s, u"sixty"), 51);
  EXPECT_EQ(ShadowsWithHint(s, u"vault"), 51);
  // Being stacked belongs to the kind: Piles returns a "Count" column and is stacked, Orders
  // returns none and is not.
  EXPECT_TRUE(s->Kind(1)->IsStacked);
  EXPECT_FALSE(s->Kind(0)->IsStacked);
  // The shadows step (5, 2) from their item; the next item goes past the last.
  // A row whose table is no business object of the user's is left out.
  EXPECT_EQ(ItemByTitle(s, u"plain"), nullptr);
  EXPECT_EQ(ShadowsWithHint(s, u"plain"), 0);
  // The pile named 'two' has a count of 2 and so a single shadow, which makes its offset easy to
  // check.
  TkvItemBlock* two = ItemByTitle(s, u"two");
  ASSERT_NE(two, nullptr);
  for (TkvItemBlock* b : Items(s, u"", true))
    if (b->Hint() == u"two") {
      EXPECT_EQ(QPointF(b->Left(), b->Top()), QPointF(two->Left() + 5, two->Top() + 2));
      EXPECT_EQ(b->Transparency(), 25);
    }
  EXPECT_TRUE(s->pmBaseDiagram->ItemByCaption(u"Start Editing Diagram")->Enabled);
}

// Five piles are stored. At level 100 'vault' is refused for its level and 'plain' for having no
// business object, which leaves 'one', 'two' and 'sixty' as the three that are not orders.
TEST_F(BOSurfaceLevel100, ARefusedRowLeavesTheRestAndLevel100CannotEdit) {
  TkvBOWorkSurfaceForm* s = Open();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ShadowsWithHint(s, u"vault"), 0);
  EXPECT_EQ(Items(s, u"Vault").size(), 0u);
  EXPECT_EQ(ShadowsWithHint(s, u"sixty"), 51);
  EXPECT_EQ(Items(s).size() - Items(s, u"Orders").size(), 3u);
  EXPECT_NE(ItemByTitle(s, u"sixty"), nullptr);
  // The entry stays in the menu and is only disabled, so looking it up by caption still finds it.
  EXPECT_FALSE(s->pmBaseDiagram->ItemByCaption(u"Start Editing Diagram")->Enabled);
}

// The steps build on each other: the clicks come first, and the change of the resource's record
// comes last because it reloads the items that the earlier pointers refer to.
TEST_F(BOSurface, ClicksOpenTheRecordOrTheResourceAndTheResourceSelectsRecords) {
  TkvBOWorkSurfaceForm* s = Open();
  ASSERT_NE(s, nullptr);
  TkvItemBlock* third = ItemByID(s, u"Orders", 3);
  ASSERT_NE(third, nullptr);
  // The handler is called directly, without a mouse event, so the test does not depend on the
  // view's size or zoom.
  s->DiagramDControlDblClick(third);
  EXPECT_EQ(s->UserClickedID, 3);
  EXPECT_EQ(BO(u"Orders")->ID(), 3);
  // The double click opens the record in a window of its own, hence the null parent, and moves the
  // business object to the clicked ID.
  auto* window = dynamic_cast<TRecordingWindow*>(BO(u"Orders")->ExistingHolderForm());
  ASSERT_NE(window, nullptr);
  EXPECT_GE(window->Shows, 1);
  EXPECT_EQ(window->ParentControl(), nullptr);
  // An item without a table opens nothing.
  Dialogs.Messages.clear();
  // The messages were emptied just before, so anything said by this click would show up here.
  s->DiagramDControlDblClick(ItemByTitle(s, u"two"));
  EXPECT_TRUE(Dialogs.Messages.empty());
  // The icon runs its resource for the item's record.
  s->DiagramDControlDblClick(third->ResourceNameBlock);
  // The variable ID shows which record the resource was run for. The message that follows shows
  // that the run got as far as the resource's type, for which there is no preview.
  EXPECT_EQ(ResourceByName(u"Order tree")->VariableID(), 3);
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"\"Tree\" resources cannot be previewed, sorry");
  // The item's menu: the record, and no date entry off a calendar.
  third->ItemPopup();
  EXPECT_TRUE(third->PopupMenu->Items()->Items(0)->Enabled);
  EXPECT_FALSE(third->PopupMenu->Items()->Items(2)->Visible);
  TkvItemBlock* plain = ItemByTitle(s, u"one");
  ASSERT_NE(plain, nullptr);
  plain->ItemPopup();
  EXPECT_FALSE(plain->PopupMenu->Items()->Items(0)->Enabled);
  third->ViewEditRecordClick();
  EXPECT_EQ(BO(u"Orders")->ID(), 3);
  // The resource's record becomes the surface's: its item leaves the list.
  Surface()->SetVariableID(4);
  EXPECT_EQ(s->SelectedID(), 4);
  EXPECT_EQ(Items(s, u"Orders").size(), 4u);
  EXPECT_EQ(ItemByID(s, u"Orders", 4), nullptr);
  EXPECT_NE(ItemByID(s, u"Orders", 1), nullptr);
}

TEST_F(BOSurface, AFaultyDrawingIsSaidAndTheItemsStillLoad) {
  // The text is replaced only in the resource object, before the surface is opened, so the load
  // meets it instead of the stored drawing.
  Surface()->ObjectProperties = u"this is no drawing";
  TkvBOWorkSurfaceForm* s = Open();
  ASSERT_NE(s, nullptr);
  ASSERT_FALSE(Dialogs.Messages.empty());
  // The problem with the drawing must be the first message, as it is met before the items are
  // loaded. Loading them goes on to say more, for instance about the picture without a thumbnail.
  EXPECT_EQ(Dialogs.Messages.front(), WorksurfaceLoadFailed(u"Desk", WorksurfaceLoadProblem(Surface()->ID)));
  EXPECT_NE(Dialogs.Messages.front().find(u"[ERR: uWorksurfaces 2927]"), std::u16string::npos);
  EXPECT_EQ(Items(s, u"Orders").size(), 5u);
}

// Two kinds of failure with different reach. A result without an ID ends the whole load, so Piles
// is missing too. SQL that cannot be formatted costs only its own kind and leaves the four visible
// piles: 'one', 'two', 'vault' and 'sixty'.
TEST_F(BOSurface, BadItemSQL) {
  struct TCase {
    const char16_t* OrdersSQL;
    const char16_t* Message;  // the start of the first message
    size_t Orders, Piles;
  };
  const TCase cases[] = {
      // No ID column: the load stops with the field's error.
      {u"SELECT Name FROM Orders WHERE ID <> %d", u"", 0, 0},
      // A text that cannot take the ID: that kind only is left out.
      {u"SELECT ID, Name FROM Orders WHERE ID <> %s AND Name <> '%d'", kItemSQLFormatError, 0, 4},
  };
  // Both item kinds are named Desk, so the target table picks the right one. If no row is found,
  // the ID stays -1.
  int32_t kindID = -1;
  for (const std::u16string& r :
       Rows(u"SELECT ID FROM Resources WHERE Name = 'Desk' AND TargetTable = 'Orders' AND ComponentID = "
            u"TypeID('WorkSurface Item')"))
    kindID = std::stoi(U8(r));
  TkvBOWorkSurfaceForm* s = nullptr;
  for (const TCase& c : cases) {
    // Emptied for each case, because the first message is what is compared.
    Dialogs.Messages.clear();
    // Set on the resource object before the surface is run again. The second run loads with the
    // new SQL, though the surface may already be open.
    ResourceByID(kindID)->SQLStr = c.OrdersSQL;
    s = Open();
    ASSERT_NE(s, nullptr);
    ASSERT_FALSE(Dialogs.Messages.empty()) << U8(c.OrdersSQL);
    // An empty expected message means that the wording comes from elsewhere, so only a mention of
    // the missing ID field is required.
    if (c.Message[0] != 0)
      EXPECT_EQ(Dialogs.Messages.front(), c.Message);
    else
      EXPECT_NE(Dialogs.Messages.front().find(u"ID"), std::u16string::npos) << U8(Dialogs.Messages.front());
    EXPECT_EQ(Items(s, u"").size(), c.Orders + c.Piles) << U8(c.OrdersSQL);
  }
}

TEST_F(BOSurface, MoreThan500ItemsAreAnnouncedAndAllShown) {
  int32_t kindID = -1;
  for (const std::u16string& r :
       Rows(u"SELECT ID FROM Resources WHERE Name = 'Desk' AND TargetTable = 'Piles' AND ComponentID = "
            u"TypeID('WorkSurface Item')"))
    kindID = std::stoi(U8(r));
  // Three copies of the ten digits give the numbers 0 to 999, and the limit keeps 0 to 500, which
  // is 501 rows, one above the 500 that pass without a warning. Adding 1000 gives them IDs from
  // 1000 to 1500. The %d = 0 takes the selected ID and holds while no record is selected.
  ResourceByID(kindID)->SQLStr =
      u"SELECT A.N * 100 + B.N * 10 + C.N + 1000 AS ID, 'many' AS Name FROM Ten A, Ten B, Ten C "
      u"WHERE A.N * 100 + B.N * 10 + C.N < 501 AND %d = 0";
  TkvBOWorkSurfaceForm* s = Open();
  ASSERT_NE(s, nullptr);
  EXPECT_NE(std::find(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(), ManyItemsWarning(501)),
            Dialogs.TimedMessages.end());
  // The warning does not cut the list short: all 501 items are there besides the orders.
  EXPECT_EQ(Items(s).size() - Items(s, u"Orders").size(), 501u);
}

TEST_F(BOSurface, CommentsFileNotesAndPicturesHangBesideTheirItems) {
  // The picture is stored for order 5 before the surface opens, since attachments are read while
  // the items load.
  TkvImageDBProcessor images(nullptr);
  images.LinkTable = u"Orders";
  images.LinkID = 5;
  QImage picture(400, 300, QImage::Format_RGB32);
  picture.fill(Qt::darkGreen);
  ASSERT_GE(images.InsertImage(picture, u"green", u"", false), 1);
  TkvBOWorkSurfaceForm* s = Open();
  ASSERT_NE(s, nullptr);
  // Order 2's picture row has no thumbnail.
  const std::vector<std::u16string> lost = Rows(u"SELECT ID FROM Images WHERE Name = 'lost'");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_NE(std::find(Dialogs.Messages.begin(), Dialogs.Messages.end(),
                      u"Attempt to add reference to Image: " + lost[0] + u" failed. The image may have been deleted"),
            Dialogs.Messages.end());
  TkvItemBlock* third = ItemByID(s, u"Orders", 3);
  ASSERT_NE(third, nullptr);
  std::vector<TkvCommentBlock*> comments, notes;
  // Comments and file notes use the same block class and differ only in the table they name, so
  // they are sorted apart here.
  for (TkvCommentBlock* c : Blocks<TkvCommentBlock>(s)) (c->TableName == u"Comments" ? comments : notes).push_back(c);
  ASSERT_EQ(comments.size(), 3u);
  // A completed comment has "(COMPLETE)" after its name, followed by an empty line and the memo.
  EXPECT_EQ(comments[0]->Text(), u"c1 (COMPLETE)\r\rfirst memo");
  EXPECT_EQ(comments[0]->Color(), TColor(255));       // its status's colour
  EXPECT_EQ(comments[1]->Color(), TColor(12446448));  // no status: the block's own
  EXPECT_EQ(comments[2]->Color(), TColor(12446448));  // a status of colour 1: the same
  EXPECT_EQ(QSizeF(comments[0]->Width(), comments[0]->Height()), QSizeF(250, 350));
  const double right = third->Left() + third->Width();
  EXPECT_EQ(QPointF(comments[0]->Left(), comments[0]->Top()), QPointF(right + 50, third->Top() + 50));
  // Each further comment steps 40 right and 20 down from the first one's offset of (50, 50), so
  // the third is at 50 + 2 * 40 = 130 and 50 + 2 * 20 = 90.
  EXPECT_EQ(QPointF(comments[2]->Left(), comments[2]->Top()), QPointF(right + 130, third->Top() + 90));
  // One link point for each comment, 8 apart from 16 down: 16, 24 and 32. They start collapsed,
  // and a collapsed link point hides its comment block.
  ASSERT_EQ(third->LinkPointCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(third->LinkPoint(i).Y, 16 + 8 * i);
    EXPECT_TRUE(third->LinkPoint(i).Collapsed);
  }
  EXPECT_FALSE(comments[0]->isVisible());
  ASSERT_EQ(notes.size(), 2u);
  // A file note without a memo is 80 high, and one with a memo is twice that.
  EXPECT_EQ(QSizeF(notes[0]->Width(), notes[0]->Height()), QSizeF(300, 80));
  EXPECT_EQ(QSizeF(notes[1]->Width(), notes[1]->Height()), QSizeF(300, 160));
  EXPECT_EQ(notes[1]->Text(), u"SYSTEM FILE: notes.txt\r\rread me");
  EXPECT_EQ(notes[0]->Color(), TColor(14540287));
  std::vector<TkvImageBlock*> pictures = Blocks<TkvImageBlock>(s);
  // The row without a thumbnail still gets its block, with an empty picture, so there are two
  // blocks and the green one is found by having a picture.
  ASSERT_EQ(pictures.size(), 2u);
  TkvImageBlock* green = pictures[0]->Picture().isNull() ? pictures[1] : pictures[0];
  // The stored picture of 400 by 300 is shown at half its size, with its proportions kept.
  EXPECT_EQ(QSizeF(green->Width(), green->Height()), QSizeF(200, 150));
  // A double click on a comment opens its row; "Collapse Comments" folds
  // them again after the user opened one.
  s->DiagramDControlDblClick(comments[1]);
  EXPECT_EQ(s->UserClickedID, comments[1]->ID);
  third->SetLinkPointCollapsed(0, false);
  EXPECT_TRUE(comments[0]->isVisible());
  s->CollapseComments();
  EXPECT_FALSE(comments[0]->isVisible());
  // A comment resized: the size of the comments made from now on, kept for this user.
  third->SetLinkPointCollapsed(0, false);
  comments[0]->SetSelected(true);
  // The fraction is there on purpose: the width is stored as a whole number, and 180.7 must be cut
  // to 180, not rounded to 181.
  comments[0]->SetWidth(180.7);
  comments[0]->SetHeight(200);
  s->DiagramDControlResizing(comments[0]);
  // The default of 0 cannot pass for the expected value, so the entry must really have been
  // written.
  EXPECT_EQ(SystemIniFile()->ReadInteger(u"Desk", u"CommentWidth", 0, true), 180);
  s->LoadDiagramItems();
  // The reload makes new blocks, so the comment is fetched again and not read through the earlier
  // pointer.
  TkvCommentBlock* again = Blocks<TkvCommentBlock>(s).at(0);
  EXPECT_EQ(QSizeF(again->Width(), again->Height()), QSizeF(180, 200));
}

TEST_F(BOSurface, EditingStoresTheBoundsAndTheDrawing) {
  TkvBOWorkSurfaceForm* s = Open();
  ASSERT_NE(s, nullptr);
  s->miStartEditingDiagramClick(nullptr);
  EXPECT_TRUE(s->EditingDiagram);
  // While editing, the items give way to one area block for each kind, in the order of the kinds,
  // so the first area is that of Orders.
  EXPECT_TRUE(Items(s, u"Orders").empty());
  const std::vector<TkvDesigningItemBlock*> areas = Blocks<TkvDesigningItemBlock>(s);
  ASSERT_EQ(areas.size(), 2u);
  // The height of 400 is the stored BoundsHeight of 500 less the top of 100.
  EXPECT_EQ(QRectF(areas[0]->Left(), areas[0]->Top(), areas[0]->Width(), areas[0]->Height()),
            QRectF(100, 100, 300, 400));
  // The user moves the Orders area and draws a block of the background.
  areas[0]->SetBounds(150, 120, 200, 480);
  auto* box = dynamic_cast<TDiagramBlock*>(CreateDiagramControl(u"TkvRectangleBlock", s));
  ASSERT_NE(box, nullptr);
  box->SetBounds(600, 50, 100, 60);
  box->SetText(u"Loading bay");
  box->SetDiagram(s->Scene());
  // A second shape drawn over the first.
  auto* over = dynamic_cast<TDiagramBlock*>(CreateDiagramControl(u"TkvEllipseBlock", s));
  ASSERT_NE(over, nullptr);
  // The second shape covers 620 to 660 by 60 to 100, wholly within the first at 600 to 700 by 50
  // to 110, so their stacking order decides what is seen.
  over->SetBounds(620, 60, 40, 40);
  over->SetText(u"Dock door");
  over->SetDiagram(s->Scene());
  // The call is a toggle: the first hides the areas and the second, below, brings them back before
  // editing stops.
  s->ShowHideItemsClick();
  EXPECT_FALSE(areas[0]->Visible());
  s->ShowHideItemsClick();
  s->miStopEditingDiagramClick(nullptr);
  EXPECT_FALSE(s->EditingDiagram);
  EXPECT_TRUE(Blocks<TkvDesigningItemBlock>(s).empty());
  const std::vector<std::u16string> stored =
      Rows(u"SELECT ObjectProperties FROM Resources WHERE Name = 'Desk' AND TargetTable = 'Orders'");
  ASSERT_EQ(stored.size(), 1u);
  // The bottom edge is written, not the height: 120 + 480 = 600. The item size of 80 by 120 is
  // unchanged by moving the area.
  EXPECT_EQ(stored[0],
            u"[Properties]\rBoundsTop=120\rBoundsLeft=150\rBoundsHeight=600\rBoundsWidth=200\rStackXShift=0\r"
            u"StackYShift=0\rHeight=120\rWidth=80\r");
  const std::vector<std::u16string> drawing =
      Rows(u"SELECT ObjectProperties FROM Resources WHERE ID = " + N16(Surface()->ID));
  ASSERT_EQ(drawing.size(), 1u);
  // The drawing is stored in the surface's own row and holds the background shapes only. Items
  // come from the SQL at each load, so none may be written with it.
  EXPECT_NE(drawing[0].find(u"Loading bay"), std::u16string::npos);
  EXPECT_EQ(drawing[0].find(u"TkvItemBlock"), std::u16string::npos);
  // The items come back at their kind's new place: two to a row now.
  const std::vector<TkvItemBlock*> orders = Items(s, u"Orders");
  ASSERT_EQ(orders.size(), 5u);
  EXPECT_EQ(QPointF(orders[0]->Left(), orders[0]->Top()), QPointF(150, 120));
  // The area now runs from 150 to 350. Items start at 150 and 240, and a third would end at 410,
  // so it wraps to 120 + 120 + 10 = 250.
  EXPECT_EQ(QPointF(orders[2]->Left(), orders[2]->Top()), QPointF(150, 250));
  // Unticking a kind reloads without it, for this user, also next time.
  s->cgWhatToShow->SetChecked(1, false);
  // The handler is called by hand after the tick is changed in code. It stores the choice and
  // reloads the items.
  s->WhatToShowChange();
  EXPECT_EQ(ItemByTitle(s, u"sixty"), nullptr);
  // Read with a default of true, so only a stored false can satisfy this.
  EXPECT_FALSE(SystemIniFile()->ReadBool(u"DeskWhatToShow", u"Piles", true, true));
  // Setting the resource again and loading stands for a later opening: the tick has to come back
  // from the stored choice.
  s->SetResourceID(Surface()->ID);
  s->LoadDiagramItems();
  EXPECT_FALSE(s->cgWhatToShow->Checked(1));
  EXPECT_EQ(ItemByTitle(s, u"sixty"), nullptr);
  // The background came back from the row, its shapes stacked as drawn
  // however often the items were laid on them, the items over them.
  s->LoadDiagramItems();
  TDiagramBlock* bay = nullptr;
  TDiagramBlock* door = nullptr;
  // Finds the shapes by their text, because the blocks drawn during editing have been replaced by
  // ones loaded from the row.
  for (int32_t i = 0; i < s->Scene()->BlockCount(); ++i) {
    if (s->Scene()->Blocks(i)->Text() == u"Loading bay") bay = s->Scene()->Blocks(i);
    if (s->Scene()->Blocks(i)->Text() == u"Dock door") door = s->Scene()->Blocks(i);
  }
  ASSERT_NE(bay, nullptr);
  ASSERT_NE(door, nullptr);
  EXPECT_LT(bay->zValue(), door->zValue());
  EXPECT_LT(door->zValue(), Items(s, u"Orders").front()->zValue());
}

TEST_F(BOSurface, AddingARecordPlacesADummyItem) {
  TkvBOWorkSurfaceForm* s = Open();
  ASSERT_NE(s, nullptr);
  const size_t before = Items(s, u"Orders").size();
  // The menu entry itself is passed in, since its kind decides which table gets the record.
  s->AddItemClick(s->pmBaseDiagram->ItemByCaption(u"Add Orders"));
  const std::vector<TkvItemBlock*> orders = Items(s, u"Orders");
  ASSERT_EQ(orders.size(), before + 1);
  // The new item stands last in the scene with a placeholder text. Five orders existed, so the
  // added one has ID 6, and the count below confirms that the row is really stored.
  EXPECT_EQ(orders.back()->Text(), u"Dummy \"Orders\" Record");
  EXPECT_EQ(orders.back()->ID, 6);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Orders"), std::vector<std::u16string>{u"6"});
}

// ---- The calendar ----

double Day(int aYear, int aMonth, int aDay) { return DateOfQDate(QDate(aYear, aMonth, aDay)); }

// The parts run in sequence on the same records: each date move changes what the later parts find,
// so their order cannot be changed freely.
TEST_F(BOSurface, TheCalendarShowsItsDayAddsAndMovesRecords) {
  auto* c = dynamic_cast<TkvBOCalendarWorkSurfaceForm*>(Surface(u"Diary", u"Calendar WorkSurface")->Execute());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->SelectedDate(), std::floor(LocalNow()));
  EXPECT_EQ(c->miItemShowHideExtraControls->Caption(), u"Show/Hide \"What to Show\" panel and Calendar");
  // The panel is wide enough for the navigator's whole month.
  EXPECT_GE(c->pnlExtraControls->Width(), c->DateNavigator->Widget()->minimumSizeHint().width());
  EXPECT_GE(c->pnlExtraControls->Width(), 160);
  EXPECT_TRUE(Items(c, u"Visits").empty());
  // Setting the date moves the navigator along and reloads the items. Visits 'a' and 'c' start on
  // this day and 'b' does not.
  c->SetSelectedDate(Day(2026, 3, 1));
  EXPECT_EQ(c->DateNavigator->Date(), Day(2026, 3, 1));
  std::vector<TkvItemBlock*> visits = Items(c, u"Visits");
  ASSERT_EQ(visits.size(), 2u);
  EXPECT_EQ(visits[0]->Title(), u"a");
  EXPECT_EQ(visits[1]->Title(), u"c");
  // Both chores appear although only 'x' is dated 1 March, because their SQL does not filter by
  // day. That makes it possible to select an item already on the target day.
  ASSERT_EQ(Items(c, u"Chores").size(), 2u);
  // The navigator picks another day: its items.
  c->DateNavigator->SetDate(Day(2026, 3, 5));
  // The other direction: the navigator is changed first and its handler then takes the date over
  // to the surface.
  c->DateNavigatorSelectionChanged();
  ASSERT_EQ(Items(c, u"Visits").size(), 1u);
  EXPECT_EQ(Items(c, u"Visits")[0]->Title(), u"b");

  // Three selected on 1 March, one of them (chore y) already on 5 March:
  // it is passed over, the others move and the count is said.
  c->SetSelectedDate(Day(2026, 3, 1));
  TScriptedAnswerer answers;
  // Makes an answer for the date dialog: it sets the day on the form and then closes it with OK.
  // The inner function holds its own copy of the day, as it runs after this call has returned.
  auto pick = [](double aDay) {
    return [aDay](TModalRequest& r) {
      if (auto* f = dynamic_cast<TkvDatePickerForm*>(r.Form)) f->SetDate(aDay);
      TModalAnswer answer;
      answer.Result = mrOk;
      return answer;
    };
  };
  Items(c, u"Visits")[0]->SetSelected(true);
  for (TkvItemBlock* b : Items(c, u"Chores")) b->SetSelected(true);
  TkvItemBlock* a = Items(c, u"Visits")[0];
  // The popup handler counts the selected items for the caption, so the selection is made first:
  // one visit and two chores make 3.
  a->ItemPopup();
  EXPECT_TRUE(a->PopupMenu->Items()->Items(2)->Visible);
  EXPECT_EQ(a->PopupMenu->Items()->Items(2)->Caption(), u"Change Date of Selected 3 records");
  // The answer must be queued before the dialog opens, because ChangeDates waits for its result.
  answers.Expect(TModalKind::Form, u"Pick a new date for the item(s)", pick(Day(2026, 3, 5)));
  Dialogs.TimedMessages.clear();
  EXPECT_EQ(c->ChangeDates(), 2);
  EXPECT_EQ(answers.Pending(), 0u);
  ASSERT_FALSE(Dialogs.TimedMessages.empty());
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"2 records updated");
  // Start and end both move by the same four days and keep their times, so the visit still lasts
  // from 09:30 to 11:00. The 33 characters are two stamps of 16 and the bar between them.
  EXPECT_EQ(Rows(u"SELECT CAST(DateStart AS VARCHAR(30)) + '|' + CAST(DateEnd AS VARCHAR(30)) FROM Visits WHERE "
                 u"Name = 'a'")
                .at(0)
                .substr(0, 33),
            u"2026-03-05 09:30|2026-03-05 11:00");
  EXPECT_EQ(Rows(u"SELECT CAST(DateDone AS VARCHAR(30)) FROM Chores ORDER BY ID").at(0).substr(0, 16),
            u"2026-03-05 10:00");
  EXPECT_EQ(Rows(u"SELECT CAST(DateDone AS VARCHAR(30)) FROM Chores ORDER BY ID").at(1).substr(0, 16),
            u"2026-03-05 10:00");
  EXPECT_EQ(Items(c, u"Visits").size(), 1u);  // reloaded: only c is left on 1 March
  // Through an item's own menu: the move runs once the click is over, and
  // reloads the items (the clicked one among them) safely.
  TkvItemBlock* c1 = Items(c, u"Visits").at(0);
  c1->ItemPopup();
  answers.Expect(TModalKind::Form, u"Pick a new date", pick(Day(2026, 3, 2)));
  c1->PopupMenu->Items()->Items(2)->Click();
  // The click only schedules the move, so the event loop is run in steps of 20 ms until the dialog
  // has been answered, for at most about a second.
  for (int i = 0; i < 50 && answers.Pending() > 0; ++i) QTest::qWait(20);
  EXPECT_EQ(answers.Pending(), 0u);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"1 records updated");
  EXPECT_TRUE(Items(c, u"Visits").empty());
  EXPECT_EQ(Rows(u"SELECT CAST(DateStart AS VARCHAR(30)) FROM Visits WHERE Name = 'c'").at(0).substr(0, 16),
            u"2026-03-02 14:00");
  // Moving an item to the day it has: the notice, nothing changed.
  for (TkvItemBlock* b : Items(c, u"Chores")) b->SetSelected(true);
  answers.Expect(TModalKind::Form, u"Pick a new date", pick(Day(2026, 3, 5)));
  EXPECT_EQ(c->ChangeDates(), 0);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"New date is the same as the current date, no changes made");

  // A visit added on 5 March: 00:00 to 01:00, left in editing.
  c->SetSelectedDate(Day(2026, 3, 5));
  BO(u"Visits")->Show();
  // The surface takes its selected day as the start of the new record and sets the end one hour
  // later.
  c->AddItemClick(c->pmBaseDiagram->ItemByCaption(u"Add Visits"));
  TkvBusinessObject* bo = BO(u"Visits");
  EXPECT_EQ(bo->State(), dsEdit);
  EXPECT_DOUBLE_EQ(bo->FieldByName(u"DateStart")->AsDateTime(), Day(2026, 3, 5));
  // Compared with a small tolerance, since 1/24 of a day has no exact binary form. 1e-6 of a day
  // is under a tenth of a second.
  EXPECT_NEAR(bo->FieldByName(u"DateEnd")->AsDateTime(), Day(2026, 3, 5) + 1.0 / 24, 1e-6);
  EXPECT_NE(Items(c, u"Visits").back()->Text().find(u"Dummy \"Visits\" Record"), std::u16string::npos);
  // The record is posted here because it was left in editing. Three visits existed, so the new one
  // is row 4.
  bo->Post();
  EXPECT_EQ(Rows(u"SELECT CAST(DateStart AS VARCHAR(30)) FROM Visits WHERE ID = 4").at(0).substr(0, 16),
            u"2026-03-05 00:00");
}

// ---- Pictures ----

class ScreenshotBOSurface : public BOSurface {};

TEST_F(ScreenshotBOSurface, TheSurfaceItsPanelAndAnItemsAttachments) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TkvBOWorkSurfaceForm* s = Open();
  ASSERT_NE(s, nullptr);
  s->SetBounds(0, 0, 1200, 800);
  s->Show();
  // Grabbing and measuring need the window laid out on the screen, so the test waits for it and
  // then a little longer for painting.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s));
  QTest::qWait(100);
  const QImage surface = s->grab().toImage();
  ASSERT_TRUE(surface.save(QString(ZQB_SCREENSHOT_DIR) + "/bo-worksurface.png"));
  // The panel on the right edge, 160 wide, its list at the bottom.
  const QPoint panel = s->pnlExtraControls->Widget()->mapTo(s, QPoint(0, 0));
  EXPECT_EQ(panel.x() + 160, s->width());
  // The list for two kinds is 80 high and must end at the bottom of the form.
  EXPECT_EQ(s->cgWhatToShow->Widget()->mapTo(s, QPoint(0, 0)).y() + 80, s->height());
  // The second order's fill (FrameworkColor 2) inside its block.
  TkvItemBlock* second = ItemByID(s, u"Orders", 2);
  ASSERT_NE(second, nullptr);
  // Scene points go to the viewport and then to the form, because the colour is read from a
  // picture of the whole form.
  const QPoint inside =
      s->Diagram->viewport()->mapTo(s, s->Diagram->mapFromScene(QPointF(second->Left() + 60, second->Top() + 30)));
  const QColor fill = surface.pixelColor(inside);
  const TColor want = FrameworkFunctions()->FrameworkColor(2);
  // The low byte of a TColor is red and the third byte is blue. A tolerance of 12 allows for small
  // differences in painting.
  EXPECT_NEAR(fill.red(), int(want & 0xFF), 12);
  EXPECT_NEAR(fill.blue(), int((want >> 16) & 0xFF), 12);
  // Order 3's comments opened: the first, in its status's red, 50 right of its right edge.
  TkvItemBlock* third = ItemByID(s, u"Orders", 3);
  ASSERT_NE(third, nullptr);
  for (int32_t i = 0; i < third->LinkPointCount(); ++i) third->SetLinkPointCollapsed(i, false);
  // Half zoom brings more of the drawing into view, so that the opened attachments fit in the
  // picture.
  s->Diagram->SetZoom(50);
  QTest::qWait(100);
  const QImage open = s->grab().toImage();
  ASSERT_TRUE(open.save(QString(ZQB_SCREENSHOT_DIR) + "/bo-worksurface-attachments.png"));
  // The point is 20 in and 200 down from the first comment's corner. It lies 70 right of the
  // order, and the second comment starts at 90, so only the first can colour it.
  const QPoint comment = s->Diagram->viewport()->mapTo(
      s, s->Diagram->mapFromScene(QPointF(third->Left() + third->Width() + 50 + 20, third->Top() + 50 + 200)));
  const QColor red = open.pixelColor(comment);
  // The limits are loose: a strong red with little green is enough to tell the status's colour
  // from the block's own.
  EXPECT_GT(red.red(), 200);
  EXPECT_LT(red.green(), 80);
}

TEST_F(ScreenshotBOSurface, TheCalendar) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  auto* c = dynamic_cast<TkvBOCalendarWorkSurfaceForm*>(Surface(u"Diary", u"Calendar WorkSurface")->Execute());
  ASSERT_NE(c, nullptr);
  c->SetBounds(0, 0, 1000, 700);
  c->SetSelectedDate(Day(2026, 3, 1));
  c->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c));
  QTest::qWait(100);
  const QImage shot = c->grab().toImage();
  ASSERT_TRUE(shot.save(QString(ZQB_SCREENSHOT_DIR) + "/calendar-worksurface.png"));
  // The navigator above the list, both in the panel, wide enough for all
  // seven day columns.
  const QWidget* nav = c->DateNavigator->Widget();
  EXPECT_GE(nav->width(), nav->minimumSizeHint().width());
  // The navigator's right edge must meet the form's, so none of its columns is cut off.
  EXPECT_EQ(nav->mapTo(c, QPoint(nav->width(), 0)).x(), c->width());
  // Its bottom may reach at most 20 below the top of the list.
  EXPECT_LE(nav->mapTo(c, QPoint(0, nav->height())).y(), c->cgWhatToShow->Widget()->mapTo(c, QPoint(0, 0)).y() + 20);
  EXPECT_EQ(Items(c, u"Visits").size(), 2u);
}

}  // namespace

}  // namespace uBOWorkSurfaces_test
