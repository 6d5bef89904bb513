// Kanban boards: the card query and the layout without a window, then the
// panel offscreen on the shared fixture: seven statuses three across, a
// drop of two ticked cards, a refused update, "Refresh Data", a table
// without a display script and the question for the boards across; and a
// screenshot of the seven boards under Xvfb.
#include "framework/views/uKanbanBoards.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/controls/uContentViews.h"
#include "framework/controls/uToolbars.h"
#include "framework/views/uBusinessObjectViews.h"
#include "framework/views/uImageResources.h"
#include "framework/views/uKanbanBoardsLogic.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace uKanbanBoards_test {

namespace {

using namespace kvtest;

// The script's closing "WHERE ID = %d" is swapped for the board's own condition. With a master
// clause the status test is joined by AND; without one it opens the WHERE itself. The first "%d"
// left in the text is then the master's and the second the status's, the order KanbanFillCardSQL
// relies on.
TEST(KanbanLogic, CardQueryByMasterAndCompleteness) {
  const std::u16string script = u"SELECT Name, ID FROM Tasks WHERE ID = %d";
  struct TCase {
    // A finished clause as KanbanMasterWhereSQL gives it, with a space at both ends so that it can
    // be pasted in as it stands; empty for a board without a master.
    const char16_t* Master;
    bool Exclude;
    // The column compared with [CurrentUser]. It takes effect beside a master clause: the third
    // case names Owner with an empty Master, and its query has no Owner condition.
    const char16_t* Filter;
    const char16_t* Expected;
  } cases[] = {
      {u" WHERE \"TaskList\" = %d ", true, u"Owner",
       u"SELECT Name, ID FROM Tasks  WHERE \"TaskList\" = %d  AND StatusID = %d AND Complete = false "
       u"\r AND \"Owner\" = [CurrentUser] "},
      {u" WHERE \"TaskList\" = %d ", false, u"", u"SELECT Name, ID FROM Tasks  WHERE \"TaskList\" = %d \r AND StatusID = %d"},
      {u"", true, u"Owner", u"SELECT Name, ID FROM Tasks \rWHERE StatusID = %d AND Complete = false "},
      {u"", false, u"", u"SELECT Name, ID FROM Tasks \rWHERE StatusID = %d"},
  };
  for (const TCase& c : cases) EXPECT_EQ(KanbanCardSQL(script, c.Master, c.Exclude, c.Filter), c.Expected);
  // The text to replace is matched with its spaces, so "ID=%d" does not count and the result is an
  // empty string instead of a query over the whole table.
  EXPECT_EQ(KanbanCardSQL(u"SELECT Name FROM Tasks WHERE ID=%d", u"", false, u""), u"");
  // Filled by text: master then status; a "%" elsewhere stays.
  EXPECT_EQ(KanbanFillCardSQL(u"a LIKE '%x%' AND M = %d AND S = %d", true, 9, 4), u"a LIKE '%x%' AND M = 9 AND S = 4");
  // Without a master the single "%d" belongs to the status: the 9 is passed over and the 4 goes
  // in.
  EXPECT_EQ(KanbanFillCardSQL(u"S = %d", false, 9, 4), u"S = 4");
  // A quote inside the column name is doubled, so the name stays one quoted identifier.
  EXPECT_EQ(KanbanMasterWhereSQL(u"Task\"List"), u" WHERE \"Task\"\"List\" = %d ");
}

TEST(KanbanLogic, UpdateStatusAndConstraintTexts) {
  // The IDs arrive as text and are joined by commas without quotes, which is why each has to be a
  // plain number.
  EXPECT_EQ(KanbanUpdateSQL(u"Tasks", 4, {u"12", u"15"}), u" UPDATE \"Tasks\" SET StatusID = 4 WHERE ID IN (12,15) ");
  // An ID that is not a number is left out of the list while the good one beside it stays, so one
  // odd entry does not stop the update of the rest.
  EXPECT_EQ(KanbanUpdateSQL(u"Ta\"sks", 4, {u"1", u"x); DROP TABLE T; --"}),
            u" UPDATE \"Ta\"\"sks\" SET StatusID = 4 WHERE ID IN (1) ");
  // No IDs give no statement at all; an "IN ()" would not be valid SQL.
  EXPECT_EQ(KanbanUpdateSQL(u"Tasks", 4, {}), u"");
  // Both sides are put in upper case, so a status whose LinkTable differs from the table's name
  // just in case still gets a board. The order by FullName decides the order of the boards.
  EXPECT_EQ(KanbanStatusSQL(u"O'Neil"),
            u" SELECT ID, FullName  FROM Status  WHERE UPPER(LinkTable) = UPPER('O''Neil')  ORDER BY FullName ");
  EXPECT_EQ(KanbanConstraintSQL(u"Tasks", u"Lists"),
            u" SELECT EnforcingIndex FROM Information.Constraints  WHERE TableName = 'Tasks'   AND TargetTable = "
            u"'Lists' ");
}

TEST(KanbanLogic, RowsAndAlignment) {
  // The rows are rounded up: seven boards three across fill two rows and start a third, six fill
  // exactly two, and no boards need no row.
  EXPECT_EQ(KanbanVerticalCount(7, 3), 3);
  EXPECT_EQ(KanbanVerticalCount(6, 3), 2);
  EXPECT_EQ(KanbanVerticalCount(0, 3), 0);
  // Boards are counted from 1 and rows from 0. The first of a row goes left, the last goes right
  // and one between them takes the rest: board 4 of three across opens row 1 at the left, board 6
  // closes it at the right, and board 7 opens row 2.
  const TKanbanAlign aligns[] = {kaLeft, kaClient, kaRight, kaLeft, kaClient, kaRight, kaLeft};
  const int32_t rows[] = {0, 0, 0, 1, 1, 1, 2};
  for (int32_t n = 1; n <= 7; ++n) {
    EXPECT_EQ(KanbanPlace(n, 3).Align, aligns[n - 1]) << n;
    EXPECT_EQ(KanbanPlace(n, 3).Row, rows[n - 1]) << n;
  }
  // With one across a board is both first and last in its row, and the rule for the last one wins.
  EXPECT_EQ(KanbanPlace(1, 1).Align, kaRight);
}

// A world with three tables that have boards: Tasks with a usable display script, Products without
// one for its cards, and Chores whose script lacks the ID. The tests write record and status IDs
// as plain numbers, so they depend on the order in which the rows below are inserted.
class KanbanViews : public TBusinessWorld {
 protected:
  // IDs follow the order of the inserts: statuses 1 to 7 belong to Tasks, 8 and 9 to Products, 10
  // and 11 to Chores. The Tasks names start with a digit to make the sorted boards follow the IDs,
  // so Boards[3] is status 4. A status inserted between the others would shift the numbers used in
  // the tests; add new ones at the end.
  std::vector<std::u16string> MoreTables() override {
    // The base world's statements run first, since the list below drops the Status table and makes
    // it anew with the columns needed here.
    std::vector<std::u16string> s = TBusinessWorld::MoreTables();
    const std::u16string id = FirstIDOne();
    for (const std::u16string& t : std::vector<std::u16string>{
             u"DROP TABLE Status",
             u"CREATE TABLE Status (" + id + u", Name VARCHAR(60), FullName VARCHAR(60), LinkTable VARCHAR(60), "
                                              u"PRIMARY KEY (ID))",
             u"CREATE TABLE Tasks (" + id + u", Name VARCHAR(60), StatusID INTEGER, Complete BOOLEAN DEFAULT FALSE, "
                                             u"PRIMARY KEY (ID))",
             u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, DisplayScript) VALUES ('Tasks', "
             u"'N', 10, 14, 'SELECT Name, ID FROM Tasks WHERE ID = %d')",
             u"INSERT INTO Status (Name, FullName, LinkTable) VALUES ('ToDo', '1 To do', 'Tasks')",
             u"INSERT INTO Status (Name, FullName, LinkTable) VALUES ('Doing', '2 Doing', 'Tasks')",
             u"INSERT INTO Status (Name, FullName, LinkTable) VALUES ('Review', '3 Review', 'Tasks')",
             u"INSERT INTO Status (Name, FullName, LinkTable) VALUES ('Test', '4 Testing', 'Tasks')",
             u"INSERT INTO Status (Name, FullName, LinkTable) VALUES ('Ship', '5 Shipping', 'Tasks')",
             u"INSERT INTO Status (Name, FullName, LinkTable) VALUES ('Done', '6 Done', 'Tasks')",
             u"INSERT INTO Status (Name, FullName, LinkTable) VALUES ('Gone', '7 Archived', 'tasks')",
             u"INSERT INTO Status (Name, FullName, LinkTable) VALUES ('New', 'New', 'Products')",
             u"INSERT INTO Status (Name, FullName, LinkTable) VALUES ('Old', 'Old', 'Products')",
             u"INSERT INTO Tasks (Name, StatusID) VALUES ('Write the plan', 1)",
             u"INSERT INTO Tasks (Name, StatusID) VALUES ('Order bolts', 1)",
             u"INSERT INTO Tasks (Name, StatusID) VALUES ('Paint the door', 1)",
             u"INSERT INTO Tasks (Name, StatusID) VALUES ('Fit the lock', 2)",
             u"INSERT INTO Tasks (Name, StatusID) VALUES ('Check the wiring', 3)",
             u"INSERT INTO Tasks (Name, StatusID, Complete) VALUES ('Sweep up', 6, TRUE)",
             // A display script without the ID column: its cards have none.
             u"CREATE TABLE Chores (" + id + u", Name VARCHAR(60), StatusID INTEGER, PRIMARY KEY (ID))",
             u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, DisplayScript) VALUES ('Chores', "
             u"'N', 10, 14, 'SELECT Name FROM Chores WHERE ID = %d')",
             u"INSERT INTO Status (Name, FullName, LinkTable) VALUES ('Due', 'Due', 'Chores')",
             u"INSERT INTO Status (Name, FullName, LinkTable) VALUES ('Done', 'Done', 'Chores')",
             u"INSERT INTO Chores (Name, StatusID) VALUES ('Dishes', 10)",
         })
      s.push_back(t);
    return s;
  }
  // The two boards with a stored HorizontalCount open without a question; "Product board" has none
  // and so leads to the integer asker. Each UPDATE finds its row by name and must come after the
  // Resource line that inserts it.
  std::vector<std::u16string> MoreResources() override {
    return {
        Resource(u"Task board", u"Entity", u"Kanban Board", 0, u"Tasks", u"", u"", u"Tasks"),
        u"UPDATE Resources SET ObjectProperties = '[KanbanPanel]\r\nHorizontalCount=3\r\n' WHERE Name = 'Task board'",
        Resource(u"Product board", u"Entity", u"Kanban Board", 0, u"Products", u"", u"", u"Products"),
        Resource(u"Chore board", u"Entity", u"Kanban Board", 0, u"Chores", u"", u"", u"Chores"),
        u"UPDATE Resources SET ObjectProperties = '[KanbanPanel]\r\nHorizontalCount=2\r\n' WHERE Name = 'Chore board'",
    };
  }
  // The image resources and the views are installed before BuildObjects, so that the objects are
  // built with them in place.
  void SetUp() override {
    TBusinessWorld::SetUp();
    RegisterRecordingWindows();
    InstallImageResources();
    InstallBusinessObjectViews();
    BuildObjects();
  }
  void TearDown() override {
    // The asker set by a test may hold references to that test's local variables, which are gone
    // by now, so it is cleared before anything else runs.
    SetIntegerAsker({});
    // The objects go while the views are still installed, and the database world goes last: the
    // reverse of SetUp.
    ReleaseBusinessObjects();
    UninstallBusinessObjectViews();
    TBusinessWorld::TearDown();
  }
  // Without a parent the panel comes up in a window of its own, which OpenShown reaches through
  // Parent(). The result is null when the resource yields something other than a kanban panel.
  TkvKanbanPanel* Open(const std::u16string& aName, TControl* aParent = nullptr) {
    return dynamic_cast<TkvKanbanPanel*>(ResourceByName(aName)->Execute(aParent));
  }
  static std::vector<std::u16string> Cards(TkvKanbanStatusBoard* aBoard) {
    std::vector<std::u16string> r;
    for (int32_t i = 0; i < aBoard->KanbanStatusList->Count(); ++i) r.push_back(aBoard->KanbanStatusList->Strings(i));
    return r;
  }
  // The panel of aName in a window of its own, shown.
  TkvKanbanPanel* OpenShown(const std::u16string& aName) {
    // Mouse tests need real positions on the screen, so a panel counts as opened when its window
    // has been exposed; a missing panel, a parent that is no form or a timeout all give null.
    TkvKanbanPanel* panel = Open(aName);
    auto* window = panel != nullptr ? dynamic_cast<TForm*>(panel->Parent()) : nullptr;
    if (window == nullptr) return nullptr;
    window->SetBounds(0, 0, 900, 600);
    return QTest::qWaitForWindowExposed(window) ? panel : nullptr;
  }
  // A drag with the mouse as the user makes it: a press on card aCard of
  // aFrom, moves past the drag distance, the release at aTo (a point of
  // aFrom's viewport), Escape first when asked. The list pressed keeps
  // the mouse, so every event goes to its viewport. True when the drag ran
  // and the cursor showed the list under aTo taking the cards.
  static bool MouseDrag(TkvKanbanCardList* aFrom, int32_t aCard, const QPoint& aTo, bool aEscape = false) {
    QWidget* source = aFrom->viewport();
    const QPoint at = aFrom->ItemRect(aCard).center();
    QTest::mousePress(source, Qt::LeftButton, {}, at);
    // The first move goes just past the drag distance to start the drag, and the second carries it
    // to the target. A single short move would still count as a click.
    QTest::mouseMove(source, at + QPoint(QApplication::startDragDistance() + 4, 0));
    QTest::mouseMove(source, aTo);
    // The drag state and the cursor are read before the release, because the release ends the drag
    // and takes the cursor back.
    const bool dragging = aFrom->Dragging();
    const bool shownTaken =
        QApplication::overrideCursor() != nullptr && QApplication::overrideCursor()->shape() == Qt::DragMoveCursor;
    // Escape comes before the release, so the release finds no drag left to drop. The result was
    // taken earlier and can be true for a cancelled drag, so it does not tell whether cards moved.
    if (aEscape) QTest::keyClick(aFrom, Qt::Key_Escape);
    QTest::mouseRelease(source, Qt::LeftButton, {}, aTo);
    // Checked after each drag, whatever its outcome: an override cursor left behind would stay for
    // the whole application and upset the next drag.
    EXPECT_FALSE(aFrom->Dragging());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    return dragging && shownTaken;
  }
  // A point of aTarget's card list in the coordinates of aFrom's viewport.
  static QPoint OnList(TkvKanbanCardList* aFrom, TkvKanbanCardList* aTarget) {
    // The two lists share no parent to measure from, so the point goes through screen coordinates.
    // It may lie outside aFrom's viewport, even at a negative position, which suits a list that
    // keeps the mouse during the drag.
    return aFrom->viewport()->mapFromGlobal(aTarget->viewport()->mapToGlobal(QPoint(40, 30)));
  }
  // Ticks card aCard with the mouse, as the user ticks it (the box sits
  // at the card's left).
  static bool TickWithTheMouse(TkvKanbanCardList* aList, int32_t aCard) {
    const QRect box = aList->ItemRect(aCard);
    // The box's exact place depends on the style, so clicks step across the left edge at offsets
    // 2, 6, 10 and on to 26. The loop ends at the first click that ticks, since another on the box
    // would untick the card.
    for (int32_t x = box.left() + 2; x < box.left() + 30 && !aList->Checked(aCard); x += 4)
      QTest::mouseClick(aList->viewport(), Qt::LeftButton, {}, QPoint(x, box.center().y()));
    return aList->Checked(aCard);
  }
  // A drop as the list gets it from a drag of the kanban item's type: the
  // drag enters (the target accepts it or not), then drops. A list's drag
  // events reach it through its viewport. False when the target refused.
  static bool Drop(TControl* aTarget) {
    QMimeData mime;
    // The data is empty because the type alone marks the drag. Which cards move is known to the
    // panel from StartDrag, which a test has to call first.
    mime.setData("application/x-ulmex-item", QByteArray());
    QWidget* w = aTarget->Widget();
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) w = area->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    // A drop is not sent after a refused enter, as in a real drag. True means that the drop was
    // delivered, not that the update behind it succeeded.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &drop);
    return true;
  }
};

TEST_F(KanbanViews, SevenStatusesThreeAcrossInThreeRows) {
  TPanel host(nullptr);
  host.SetBounds(0, 0, 900, 600);
  TkvKanbanPanel* panel = Open(u"Task board", &host);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->TableName(), u"Tasks");
  EXPECT_EQ(panel->HorizontalCount, 3);
  ASSERT_EQ(panel->PanelList.size(), 3u);
  // The first row sits at the top, the last at the bottom and the one between takes the height
  // left over.
  EXPECT_EQ(panel->PanelList[0]->Align(), alTop);
  EXPECT_EQ(panel->PanelList[1]->Align(), alClient);
  EXPECT_EQ(panel->PanelList[2]->Align(), alBottom);
  ASSERT_EQ(panel->Boards.size(), 7u);
  // Boards are counted per row by their parent panel: seven boards make 3, 3 and 1.
  std::vector<int32_t> perRow(3, 0);
  for (TkvKanbanStatusBoard* b : panel->Boards)
    for (size_t r = 0; r < 3; ++r)
      if (b->Parent() == panel->PanelList[r]) ++perRow[r];
  EXPECT_EQ(perRow, (std::vector<int32_t>{3, 3, 1}));
  EXPECT_EQ(panel->Boards[0]->Align(), alLeft);
  EXPECT_EQ(panel->Boards[1]->Align(), alClient);
  EXPECT_EQ(panel->Boards[2]->Align(), alRight);
  EXPECT_EQ(panel->Boards[6]->Title(), u"7 Archived");  // the link table compared without case
  EXPECT_EQ(Cards(panel->Boards[0]), (std::vector<std::u16string>{u"Write the plan", u"Order bolts", u"Paint the door"}));
  EXPECT_EQ(Cards(panel->Boards[1]), (std::vector<std::u16string>{u"Fit the lock"}));
  // "Sweep up" is complete and still shown, so completed cards are not excluded unless a setting
  // asks for it.
  EXPECT_EQ(Cards(panel->Boards[5]), (std::vector<std::u16string>{u"Sweep up"}));
  EXPECT_EQ(panel->Boards[0]->KanbanStatusBoardMenu->Items()->Items(0)->Caption(), u"Add \"Tasks\" Record");
  // Made once, reused.
  EXPECT_EQ(Open(u"Task board", &host), panel);
  EXPECT_EQ(panel->Boards.size(), 7u);
  // The resource keeps the panel for reuse, while the host ends with this test; the panel is taken
  // off it first so that it does not go down with the host.
  panel->SetParent(nullptr);
}

TEST_F(KanbanViews, ADropOfTwoTickedCardsUpdatesAndRefillsBothBoards) {
  TPanel host(nullptr);
  host.SetBounds(0, 0, 900, 600);
  TkvKanbanPanel* panel = Open(u"Task board", &host);
  ASSERT_NE(panel, nullptr);
  TkvKanbanStatusBoard* from = panel->Boards[0];
  TkvKanbanStatusBoard* to = panel->Boards[3];
  // Nothing ticked: the target refuses.
  panel->StartDrag(from->KanbanStatusList);
  // The target is asked directly and then through Qt's events, so both the panel's rule and the
  // list's passing on of it are covered.
  EXPECT_FALSE(panel->DragOver(to->KanbanStatusList));
  EXPECT_FALSE(Drop(to->KanbanStatusList));
  from->KanbanStatusList->SetChecked(0, true);
  from->KanbanStatusList->SetChecked(2, true);
  panel->StartDrag(from->KanbanStatusList);
  EXPECT_TRUE(panel->DragOver(to->KanbanStatusList));
  // Cards 0 and 2 stand for records 1 and 3: the IDs come from the display script's second column,
  // not from the places in the list.
  EXPECT_EQ(panel->slIDs, (std::vector<std::u16string>{u"1", u"3"}));
  ASSERT_TRUE(Drop(to->KanbanStatusList));
  EXPECT_EQ(Rows(u"SELECT ID FROM Tasks WHERE StatusID = 4 ORDER BY ID"), (std::vector<std::u16string>{u"1", u"3"}));
  EXPECT_EQ(Cards(from), (std::vector<std::u16string>{u"Order bolts"}));
  EXPECT_EQ(Cards(to), (std::vector<std::u16string>{u"Write the plan", u"Paint the door"}));
  // The drop ends the drag on the panel's side as well; a sending list left set would look like a
  // drag still under way.
  EXPECT_EQ(panel->SendingList, nullptr);
  // A refused update shows the engine's text; both boards show the rows.
  Exec(u"DROP TABLE Tasks");
  // Cleared after the table is dropped, so that the first message found below comes from the
  // refused update.
  Dialogs.Messages.clear();
  to->KanbanStatusList->SetChecked(0, true);
  panel->StartDrag(to->KanbanStatusList);
  ASSERT_TRUE(Drop(from->KanbanStatusList));
  ASSERT_FALSE(Dialogs.Messages.empty());
  // rfind with position 0 tests just the start of the text, so this says that the message does not
  // begin with the success line.
  EXPECT_EQ(Dialogs.Messages.front().rfind(u"SQL Executed OK", 0), std::u16string::npos);
  EXPECT_TRUE(Cards(to).empty());
  panel->SetParent(nullptr);
}

TEST_F(KanbanViews, TickedCardsDraggedWithTheMouseMoveTheirRecords) {
  TkvKanbanPanel* panel = OpenShown(u"Task board");
  ASSERT_NE(panel, nullptr);
  TkvKanbanCardList* from = panel->Boards[0]->KanbanStatusList;
  TkvKanbanCardList* to = panel->Boards[4]->KanbanStatusList;
  QWidget* source = from->viewport();
  // The points are worked out once, in the source viewport's coordinates, and serve all the drags
  // below, as the window is neither moved nor resized between them.
  const QPoint onTarget = OnList(from, to);
  const QPoint onSource = from->ItemRect(2).center() + QPoint(0, 20);
  const QPoint onTitle = source->mapFromGlobal(panel->Boards[4]->TitlePanel->Widget()->mapToGlobal(QPoint(20, 10)));
  const std::vector<std::u16string> before = Cards(panel->Boards[0]);
  // Nothing ticked: the drag runs, no list takes it, nothing moves.
  EXPECT_FALSE(MouseDrag(from, 0, onTarget));
  EXPECT_EQ(Rows(u"SELECT ID FROM Tasks WHERE StatusID = 5"), std::vector<std::u16string>{});
  // Card 1 is ticked while the drags below press card 0. The ticked cards are what moves, not the
  // one under the mouse, so record 2 has to arrive and record 1 has to stay.
  ASSERT_TRUE(TickWithTheMouse(from, 1));
  // Released where it started, on a board's title, or after Escape: nothing moves.
  struct TMiss {
    QPoint At;
    bool Escape;
  } misses[] = {{onSource, false}, {onTitle, false}, {onTarget, true}};
  // The tick must outlast all three misses, because the successful drag after the loop does not
  // set it again.
  for (const TMiss& m : misses) {
    MouseDrag(from, 0, m.At, m.Escape);
    EXPECT_EQ(Cards(panel->Boards[0]), before);
    EXPECT_TRUE(Cards(panel->Boards[4]).empty());
  }
  // Onto "5 Shipping": the record's status is written, both boards show it.
  EXPECT_TRUE(MouseDrag(from, 0, onTarget));
  EXPECT_EQ(Rows(u"SELECT ID FROM Tasks WHERE StatusID = 5"), std::vector<std::u16string>{u"2"});
  EXPECT_EQ(Cards(panel->Boards[0]), (std::vector<std::u16string>{u"Write the plan", u"Paint the door"}));
  EXPECT_EQ(Cards(panel->Boards[4]), std::vector<std::u16string>{u"Order bolts"});
  EXPECT_EQ(panel->SendingList, nullptr);
  // A move that works is silent; a message here would mean that an update or a refill was refused.
  EXPECT_TRUE(Dialogs.Messages.empty());
  panel->Parent()->Widget()->hide();
}

// Cards from a display script without the ID column cannot move: the
// drop is refused with the reason, the record keeps its status.
TEST_F(KanbanViews, CardsWithoutARecordIDAreRefusedWithTheReason) {
  TkvKanbanPanel* panel = OpenShown(u"Chore board");
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->Boards.size(), 2u);
  // Boards are sorted by name and not by ID, so "Done" with ID 11 comes before "Due" with ID 10.
  TkvKanbanCardList* due = panel->Boards[1]->KanbanStatusList;  // "Due", after "Done"
  ASSERT_EQ(Cards(panel->Boards[1]), std::vector<std::u16string>{u"Dishes"});
  ASSERT_TRUE(TickWithTheMouse(due, 0));
  Dialogs.Messages.clear();
  EXPECT_FALSE(MouseDrag(due, 0, OnList(due, panel->Boards[0]->KanbanStatusList)));
  // Exactly one message for the whole drag: the moves and the release after the refusal must not
  // repeat it.
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0],
            u"The ticked cards carry no record ID and cannot be moved: the display script of BusinessObject "
            u"\"Chores\" must give the ID as its second column");
  EXPECT_EQ(Rows(u"SELECT StatusID FROM Chores"), std::vector<std::u16string>{u"10"});
  EXPECT_EQ(panel->SendingList, nullptr);
  panel->Parent()->Widget()->hide();
}

TEST_F(KanbanViews, RefreshDataReExecutesEveryBoardAndSettingsAreSaved) {
  TPanel host(nullptr);
  host.SetBounds(0, 0, 900, 600);
  TkvKanbanPanel* panel = Open(u"Task board", &host);
  ASSERT_NE(panel, nullptr);
  // Both rows are written past the panel, straight to the database, so the boards do not show them
  // until they run their queries again.
  Exec(u"INSERT INTO Tasks (Name, StatusID) VALUES ('Late one', 2)");
  Exec(u"INSERT INTO Tasks (Name, StatusID) VALUES ('Later one', 7)");
  // The menu belongs to board 0, yet boards 1 and 6 must show the new rows: the command works on
  // the whole panel.
  panel->Boards[0]->KanbanStatusBoardMenu->ItemByCaption(u"Refresh Data")->Click();
  EXPECT_EQ(Cards(panel->Boards[1]).size(), 2u);
  EXPECT_EQ(Cards(panel->Boards[6]), (std::vector<std::u16string>{u"Later one"}));
  panel->SummaryPanelHeight = 120;
  panel->Boards[0]->KanbanStatusBoardMenu->ItemByCaption(u"Save Settings")->Click();
  // The settings are read back from the table, not from the panel, to prove that they were stored.
  // AllowDrag is set nowhere in this test, so its line shows that values left at their default are
  // written too.
  const std::vector<std::u16string> stored = Rows(u"SELECT ObjectProperties FROM Resources WHERE Name = 'Task board'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].find(u"HorizontalCount=3"), std::u16string::npos);
  EXPECT_NE(stored[0].find(u"SummaryPanelHeight=120"), std::u16string::npos);
  EXPECT_NE(stored[0].find(u"AllowDrag=1"), std::u16string::npos);
  panel->SetParent(nullptr);
}

TEST_F(KanbanViews, NoDisplayScriptAndTheQuestionForTheBoardsAcross) {
  std::vector<std::u16string> asked;
  // The asker stands in for the dialog and checks the limits it is given: 3 offered, 1 to 12
  // allowed. Its answer, 2, differs from the default, so the count checked below can only come
  // from the answer.
  SetIntegerAsker([&](const std::u16string& aPrompt, int32_t aDefault, int32_t aMax, int32_t aMin) {
    asked.push_back(aPrompt);
    EXPECT_EQ(aDefault, 3);
    EXPECT_EQ(aMax, 12);
    EXPECT_EQ(aMin, 1);
    return 2;
  });
  TPanel host(nullptr);
  host.SetBounds(0, 0, 600, 400);
  TkvKanbanPanel* panel = Open(u"Product board", &host);
  ASSERT_NE(panel, nullptr);
  // The whole list is compared, so the question must come exactly once; its count of two is that
  // of the Products statuses.
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"How many Boards would you like to put across the Kanban? There are 2 boards"}));
  EXPECT_EQ(panel->HorizontalCount, 2);
  ASSERT_EQ(panel->Boards.size(), 2u);
  // A board whose card query cannot be made is still created, with an empty list, and the reason
  // is reported in a message.
  EXPECT_TRUE(Cards(panel->Boards[0]).empty());
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.front(),
            u"Attempt to create KanbanBoard for BusinessObject \"Products\" failed\rEither display-script has not been "
            u"set, or does not contain required text: \rWHERE ID = %d ");
  panel->SetParent(nullptr);
}

// A suite name of its own lets the picture tests be selected or left out by a filter while they
// share the fixture.
class ScreenshotKanban : public KanbanViews {};

TEST_F(ScreenshotKanban, SevenBoardsWithCards) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  // Saving an image does not create missing folders, so the path is made first.
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TkvKanbanPanel* panel = Open(u"Task board");
  ASSERT_NE(panel, nullptr);
  auto* window = dynamic_cast<TForm*>(panel->Parent());
  ASSERT_NE(window, nullptr);
  window->SetBounds(40, 40, 900, 560);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // Runs the event loop a little longer, so that layout and painting still pending after the
  // exposure are done before the picture is taken.
  QTest::qWait(50);
  const QImage image = window->grab().toImage();
  ASSERT_TRUE(image.save(QString(ZQB_SCREENSHOT_DIR) + "/kanban-boards.png"));
  // Three boards across the first row, side by side and all shown.
  const QRect a = panel->Boards[0]->geometry(), b = panel->Boards[1]->geometry(), c = panel->Boards[2]->geometry();
  // QRect::right() is the last column inside the rectangle: a board from 0 with width 300 ends at
  // 299 and its neighbour may start at 300.
  EXPECT_LE(a.right(), b.left());
  EXPECT_LE(b.right(), c.left());
  EXPECT_GT(a.width(), 100);
  EXPECT_EQ(panel->Boards[0]->KanbanStatusList->Count(), 3);
}

}  // namespace

}  // namespace uKanbanBoards_test
