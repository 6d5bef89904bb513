// Editing a table's rows on its page of the utility's main window, offscreen
// on the shared framework fixture (an engine in the process): a cell edited
// from the keyboard and posted, a new row typed in and posted, a post the
// engine refuses (a NOT NULL column left empty) kept for correction, Escape
// and Cancel dropping an unposted row, the closes that ask about a pending
// row (Close tab, "Close open Tables, ...", the window itself), the footer
// and the groups counting posted rows only, a view that stays read only;
// and, under Xvfb, the picture of a page with a cell editor open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uSysRegSettings.h"
#include "framework/layouts/uGrids.h"
#include "framework/layouts/uSyntaxGrids.h"
#include "framework/views/uImageResources.h"
#include "platform/grid/zqbgridview.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbnodetree.h"
#include "platform/gui/zqbpagecontrol.h"
#include "tests/support/ukvframeworkfixture.h"
#include "tests/utility/ukvutilitysessions.h"
#include "utility/uDBManagementUtility.h"

namespace {

using namespace kvtest;

constexpr char16_t kPartsPage[] = u"\"app\" Table: \"Parts\"";

class TablePageEditing : public TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    return {
        u"CREATE TABLE Parts (" + FirstIDOne() + u", Name VARCHAR(40) NOT NULL, Qty INTEGER, PRIMARY KEY (ID))",
        u"INSERT INTO Parts (Name, Qty) VALUES ('Bolt', 4)",
        u"INSERT INTO Parts (Name, Qty) VALUES ('Nut', 4)",
        u"INSERT INTO Parts (Name, Qty) VALUES ('Washer', 9)",
        u"CREATE VIEW PartNames AS SELECT Name FROM Parts",
    };
  }
  void SetUp() override {
    TFrameworkFixture::SetUp();
    InstallImageResources();
    InstallDockedDataGrid();
    WriteRegistrySession(u"Alpha", U16(Path("config")), u"app", u"", 12010, kAdmin);
  }
  void TearDown() override {
    SetMainForm(nullptr);
    Window.reset();
    TFrameworkFixture::TearDown();
  }

  // The window connected to "Alpha" with the Parts page open.
  TkvDataGrid* OpenParts() {
    Window = std::make_unique<TfrmDBManagementUtility>(nullptr);
    SetMainForm(Window.get());
    Window->SetWindowState(wsMaximized);
    Window->Show();
    Window->cmbSessionsList->SetText(u"Alpha");
    Window->cmbSessionsListChange();
    Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
    Window->btnConnectClick();
    EXPECT_TRUE(DBConnected);
    return OpenObject(u"Other Tables", u"Parts");
  }
  TkvDataGrid* OpenObject(const std::u16string& aNode, const std::u16string& aName) {
    for (TTreeNode* n : Window->DBTree->AllNodes())
      if (n->Caption() == aNode) {
        Window->DBTree->SetSelected(n);
        Window->DBTreeChange();
        break;
      }
    for (int32_t i = 0; i < Window->lbDBItems->Count(); ++i)
      if (Window->lbDBItems->Strings(i) == aName) {
        Window->lbDBItems->SetItemIndex(i);
        Window->lbDBItemsClick();
      }
    Window->OpenTableViewClick();
    TkvDataGrid* grid = TfrmDBManagementUtility::GridOfPage(Window->PageControl->ActivePage());
    EXPECT_NE(grid, nullptr) << U8(aName);
    if (grid != nullptr) {
      grid->GridView()->DataModel()->FetchAll();
      grid->GridView()->Table()->setFocus();
    }
    return grid;
  }
  // The rows of Parts in the engine, "Name/Qty" each, by ID.
  std::vector<std::u16string> EngineParts() {
    TkvQuery q(nullptr);
    q.SetDatabaseName(u"app");
    q.SQL()->SetText(u"SELECT Name, Qty FROM Parts ORDER BY ID");
    q.Open();
    std::vector<std::u16string> rows;
    for (; !q.Eof(); q.Next())
      rows.push_back(q.Fields(0)->AsString() + u"/" + (q.Fields(1)->IsNull() ? u"-" : q.Fields(1)->AsString()));
    q.CloseUnprepare();
    return rows;
  }
  static int Column(TkvDataGrid* aGrid, const char* aField) { return aGrid->GridView()->ColumnOf(aField); }
  static QString Cell(TkvDataGrid* aGrid, int aRow, int aColumn) {
    return aGrid->GridView()->GroupModel()->index(aRow, aColumn).data().toString();
  }
  static int Rows(TkvDataGrid* aGrid) { return aGrid->GridView()->GroupModel()->rowCount(); }
  // A cell typed into as a user does: the first key opens its editor, the
  // rest goes into it, Enter writes it to the record.
  static void TypeInCell(TkvDataGrid* aGrid, int aRow, int aColumn, const QString& aText) {
    TGridView* g = aGrid->GridView();
    g->Table()->setCurrentIndex(g->GroupModel()->index(aRow, aColumn));
    QTest::keyClick(g->Table(), aText.at(0).toLatin1());
    QWidget* editor = g->CellEditor();
    ASSERT_NE(editor, nullptr) << "no editor opened by the typed key";
    QTest::keyClicks(editor, aText.mid(1));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(g->CellEditor(), nullptr);
  }
  // A toolbar button of the grid, pressed (also when the toolbar's width
  // puts it in the overflow menu).
  static void Press(TkvDataGrid* aGrid, const std::u16string& aCaption) {
    auto* b = dynamic_cast<QToolButton*>(aGrid->Toolbar->ControlByCaption(aCaption));
    ASSERT_NE(b, nullptr) << "no button " << U8(aCaption);
    ASSERT_TRUE(b->isEnabled()) << U8(aCaption);
    b->click();
  }
  static std::u16string Question(const std::u16string& aPage) {
    return u"The page " + aPage + u" has a row that is not posted.\rPost it now?";
  }
  std::unique_ptr<TfrmDBManagementUtility> Window;
};

TEST_F(TablePageEditing, ACellEditedFromTheKeyboardIsPostedThroughTheEngine) {
  TkvDataGrid* grid = OpenParts();
  ASSERT_NE(grid, nullptr);
  ASSERT_EQ(Rows(grid), 3);
  const int name = Column(grid, "Name"), qty = Column(grid, "Qty");
  // Typing a character starts the editor with it.
  TypeInCell(grid, 1, name, "Hex nut");
  EXPECT_EQ(grid->DataSet()->State(), dsEdit);
  EXPECT_EQ(Cell(grid, 1, name), "Hex nut");
  // F2 opens the current cell's editor with its value.
  grid->GridView()->Table()->setCurrentIndex(grid->GridView()->GroupModel()->index(1, qty));
  QTest::keyClick(grid->GridView()->Table(), Qt::Key_F2);
  auto* editor = qobject_cast<QLineEdit*>(grid->GridView()->CellEditor());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), "4");
  editor->selectAll();
  QTest::keyClicks(editor, "12");
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::processEvents();
  Press(grid, u"Post");
  EXPECT_EQ(grid->DataSet()->State(), dsBrowse);
  EXPECT_TRUE(Dialogs.Exceptions.empty()) << U8(Dialogs.Exceptions.front());
  EXPECT_EQ(EngineParts(), (std::vector<std::u16string>{u"Bolt/4", u"Hex nut/12", u"Washer/9"}));
  // "Edit" opens the editor of the current cell; leaving the row posts.
  grid->GridView()->Table()->setCurrentIndex(grid->GridView()->GroupModel()->index(0, qty));
  Press(grid, u"Edit");
  editor = qobject_cast<QLineEdit*>(grid->GridView()->CellEditor());
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "5");
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::processEvents();
  grid->GridView()->Table()->setCurrentIndex(grid->GridView()->GroupModel()->index(2, qty));
  EXPECT_EQ(grid->DataSet()->State(), dsBrowse);
  EXPECT_EQ(EngineParts(), (std::vector<std::u16string>{u"Bolt/5", u"Hex nut/12", u"Washer/9"}));
  // A double click opens the cell's editor (and no record window).
  const QRect cell = grid->GridView()->Table()->visualRect(grid->GridView()->GroupModel()->index(2, name));
  QTest::mouseClick(grid->GridView()->Table()->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(grid->GridView()->Table()->viewport(), Qt::LeftButton, {}, cell.center());
  editor = qobject_cast<QLineEdit*>(grid->GridView()->CellEditor());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), "Washer");
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_EQ(grid->DataSet()->State(), dsBrowse);
}

TEST_F(TablePageEditing, ANewRowIsTypedInAndPosted) {
  TkvDataGrid* grid = OpenParts();
  ASSERT_NE(grid, nullptr);
  const int name = Column(grid, "Name"), qty = Column(grid, "Qty");
  Press(grid, u"Insert");
  EXPECT_EQ(grid->DataSet()->State(), dsInsert);
  ASSERT_EQ(Rows(grid), 4);
  EXPECT_EQ(grid->GridView()->CurrentRow(), 3) << "the new row comes last and is current";
  ASSERT_NE(grid->GridView()->CellEditor(), nullptr) << "its first cell's editor open";
  EXPECT_EQ(grid->GridView()->Table()->currentIndex().column(), name) << "the generated ID is not typed in";
  QTest::keyClick(grid->GridView()->CellEditor(), Qt::Key_Escape);
  TypeInCell(grid, 3, name, "Rivet");
  TypeInCell(grid, 3, qty, "30");
  Press(grid, u"Post");
  EXPECT_EQ(grid->DataSet()->State(), dsBrowse);
  EXPECT_TRUE(Dialogs.Exceptions.empty()) << U8(Dialogs.Exceptions.front());
  EXPECT_EQ(EngineParts(), (std::vector<std::u16string>{u"Bolt/4", u"Nut/4", u"Washer/9", u"Rivet/30"}));
  ASSERT_EQ(Rows(grid), 4);
  EXPECT_EQ(Cell(grid, 3, name), "Rivet");
  EXPECT_FALSE(grid->GridView()->DataModel()->RowPending(3));
  // "Delete" asks, then removes the current row in the engine.
  grid->GridView()->Table()->setCurrentIndex(grid->GridView()->GroupModel()->index(1, name));
  Dialogs.Questions.push_back({u"Delete record?", true});
  Press(grid, u"Delete");
  EXPECT_EQ(EngineParts(), (std::vector<std::u16string>{u"Bolt/4", u"Washer/9", u"Rivet/30"}));
  EXPECT_EQ(Rows(grid), 3);
}

TEST_F(TablePageEditing, ARefusedPostKeepsTheRowAndItsValuesForCorrection) {
  TkvDataGrid* grid = OpenParts();
  ASSERT_NE(grid, nullptr);
  const int name = Column(grid, "Name"), qty = Column(grid, "Qty");
  Press(grid, u"Insert");
  QTest::keyClick(grid->GridView()->CellEditor(), Qt::Key_Escape);
  TypeInCell(grid, 3, qty, "7");
  // No name: the engine refuses; its message is shown, the row stays.
  Press(grid, u"Post");
  ASSERT_EQ(Dialogs.Exceptions.size(), 1u);
  EXPECT_NE(Dialogs.Exceptions.front().find(u"Error #1004 The column Name in the table Parts cannot be NULL"),
            std::u16string::npos)
      << U8(Dialogs.Exceptions.front());
  EXPECT_EQ(grid->DataSet()->State(), dsInsert);
  ASSERT_EQ(Rows(grid), 4);
  EXPECT_EQ(Cell(grid, 3, qty), "7");
  EXPECT_EQ(grid->GridView()->CurrentRow(), 3);
  // Moving to another row posts, is refused again, and keeps the row current.
  grid->GridView()->Table()->setCurrentIndex(grid->GridView()->GroupModel()->index(0, name));
  EXPECT_EQ(Dialogs.Exceptions.size(), 2u);
  EXPECT_EQ(grid->GridView()->CurrentRow(), 3);
  EXPECT_EQ(grid->DataSet()->State(), dsInsert);
  // Corrected, it posts with the value typed before.
  TypeInCell(grid, 3, name, "Pin");
  Press(grid, u"Post");
  EXPECT_EQ(Dialogs.Exceptions.size(), 2u);
  EXPECT_EQ(grid->DataSet()->State(), dsBrowse);
  EXPECT_EQ(EngineParts(), (std::vector<std::u16string>{u"Bolt/4", u"Nut/4", u"Washer/9", u"Pin/7"}));
  // An edit the engine refuses (the name emptied) is kept the same way.
  TypeInCell(grid, 0, qty, "8");
  grid->GridView()->Table()->setCurrentIndex(grid->GridView()->GroupModel()->index(0, name));
  QTest::keyClick(grid->GridView()->Table(), Qt::Key_F2);
  ASSERT_NE(grid->GridView()->CellEditor(), nullptr);
  qobject_cast<QLineEdit*>(grid->GridView()->CellEditor())->clear();
  QTest::keyClick(grid->GridView()->CellEditor(), Qt::Key_Return);
  QCoreApplication::processEvents();
  Press(grid, u"Post");
  EXPECT_EQ(Dialogs.Exceptions.size(), 3u);
  EXPECT_EQ(grid->DataSet()->State(), dsEdit);
  EXPECT_EQ(Cell(grid, 0, qty), "8");
  Press(grid, u"Cancel");
  EXPECT_EQ(grid->DataSet()->State(), dsBrowse);
  EXPECT_EQ(Cell(grid, 0, name), "Bolt");
  EXPECT_EQ(Cell(grid, 0, qty), "4");
  EXPECT_EQ(EngineParts(), (std::vector<std::u16string>{u"Bolt/4", u"Nut/4", u"Washer/9", u"Pin/7"}));
}

TEST_F(TablePageEditing, EscapeAndCancelDropTheUnpostedRow) {
  TkvDataGrid* grid = OpenParts();
  ASSERT_NE(grid, nullptr);
  const int name = Column(grid, "Name");
  Press(grid, u"Insert");
  QWidget* editor = grid->GridView()->CellEditor();
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "Temp");
  // The first Escape closes the editor (the cell keeps nothing), the
  // second drops the row.
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_EQ(grid->GridView()->CellEditor(), nullptr);
  EXPECT_EQ(grid->DataSet()->State(), dsInsert);
  EXPECT_EQ(Rows(grid), 4);
  QTest::keyClick(grid->GridView()->Table(), Qt::Key_Escape);
  EXPECT_EQ(grid->DataSet()->State(), dsBrowse);
  EXPECT_EQ(Rows(grid), 3);
  // "Cancel" drops a typed row too.
  Press(grid, u"Insert");
  QTest::keyClick(grid->GridView()->CellEditor(), Qt::Key_Escape);
  TypeInCell(grid, 3, name, "Temp");
  Press(grid, u"Cancel");
  EXPECT_EQ(grid->DataSet()->State(), dsBrowse);
  EXPECT_EQ(Rows(grid), 3);
  EXPECT_EQ(Cell(grid, 2, name), "Washer");
  EXPECT_EQ(EngineParts(), (std::vector<std::u16string>{u"Bolt/4", u"Nut/4", u"Washer/9"}));
  EXPECT_TRUE(Dialogs.Exceptions.empty());
}

TEST_F(TablePageEditing, FootersAndGroupsCountOnlyPostedRows) {
  TkvDataGrid* grid = OpenParts();
  ASSERT_NE(grid, nullptr);
  const int name = Column(grid, "Name"), qty = Column(grid, "Qty");
  TGridView* g = grid->GridView();
  g->SetSummary(name, gskCount);
  g->SetSummary(qty, gskSum);
  EXPECT_EQ(g->FooterText(name), "3");
  EXPECT_EQ(g->FooterText(qty), "17");
  Press(grid, u"Insert");
  QTest::keyClick(g->CellEditor(), Qt::Key_Escape);
  TypeInCell(grid, 3, name, "Clip");
  TypeInCell(grid, 3, qty, "9");
  EXPECT_EQ(g->FooterText(name), "3");
  EXPECT_EQ(g->FooterText(qty), "17");
  // Grouped by Qty: the groups as the engine holds them, the new row
  // after them in none.
  g->SetGroupColumns({qty});
  ASSERT_EQ(Rows(grid), 3);
  EXPECT_EQ(Cell(grid, 0, 0), "+ Qty: 4 (2)");
  EXPECT_EQ(Cell(grid, 1, 0), "+ Qty: 9 (1)");
  EXPECT_EQ(g->GroupModel()->RowKind(2), TGridGroupModel::rkData);
  EXPECT_EQ(Cell(grid, 2, name), "Clip");
  // Posted, it counts.
  Press(grid, u"Post");
  EXPECT_EQ(grid->DataSet()->State(), dsBrowse);
  EXPECT_EQ(Cell(grid, 1, 0).mid(2), "Qty: 9 (2)");
  EXPECT_EQ(g->FooterText(name), "4");
  EXPECT_EQ(g->FooterText(qty), "26");
}

TEST_F(TablePageEditing, ClosingAPageWithAPendingRowAsksToPostOrDiscard) {
  TkvDataGrid* grid = OpenParts();
  ASSERT_NE(grid, nullptr);
  const int name = Column(grid, "Name");
  // Close tab, No: the row is dropped and the page goes.
  Press(grid, u"Insert");
  QTest::keyClick(grid->GridView()->CellEditor(), Qt::Key_Escape);
  TypeInCell(grid, 3, name, "Spring");
  Dialogs.Questions.push_back({Question(kPartsPage), false});
  Window->CloseTabClick();
  EXPECT_EQ(Window->PageControl->PageByCaption(kPartsPage), nullptr);
  EXPECT_EQ(EngineParts(), (std::vector<std::u16string>{u"Bolt/4", u"Nut/4", u"Washer/9"}));
  // Close tab, Yes: posted, then closed.
  grid = OpenObject(u"Other Tables", u"Parts");
  ASSERT_NE(grid, nullptr);
  TypeInCell(grid, 2, name, "Lock washer");
  Dialogs.Questions.push_back({Question(kPartsPage), true});
  Window->CloseTabClick();
  EXPECT_EQ(Window->PageControl->PageByCaption(kPartsPage), nullptr);
  EXPECT_EQ(EngineParts(), (std::vector<std::u16string>{u"Bolt/4", u"Nut/4", u"Lock washer/9"}));
  // A page without a pending row closes without a question.
  grid = OpenObject(u"Other Tables", u"Parts");
  ASSERT_NE(grid, nullptr);
  Window->CloseTabClick();
  EXPECT_EQ(Window->PageControl->PageByCaption(kPartsPage), nullptr);
  // Closing the window: No drops the row and the window closes; Yes with a
  // refused post keeps the window and its page.
  grid = OpenObject(u"Other Tables", u"Parts");
  ASSERT_NE(grid, nullptr);
  Press(grid, u"Insert");
  QTest::keyClick(grid->GridView()->CellEditor(), Qt::Key_Escape);
  TypeInCell(grid, 3, Column(grid, "Qty"), "1");
  Dialogs.Questions.push_back({Question(kPartsPage), true});
  Window->Close();
  EXPECT_TRUE(Window->isVisible());
  EXPECT_EQ(Dialogs.Exceptions.size(), 1u);
  EXPECT_EQ(Window->PageControl->ActivePage()->Caption(), kPartsPage);
  EXPECT_EQ(grid->DataSet()->State(), dsInsert);
  Dialogs.Questions.push_back({Question(kPartsPage), false});
  Window->Close();
  EXPECT_FALSE(Window->isVisible());
  EXPECT_EQ(EngineParts(), (std::vector<std::u16string>{u"Bolt/4", u"Nut/4", u"Lock washer/9"}));
}

TEST_F(TablePageEditing, CloseTabAndThePlusTabWorkAfterARefusedPost) {
  TkvDataGrid* grid = OpenParts();
  ASSERT_NE(grid, nullptr);
  OpenObject(u"Views", u"PartNames");
  Window->PageControl->SetActivePage(Window->PageControl->PageByCaption(kPartsPage));
  Press(grid, u"Insert");
  QTest::keyClick(grid->GridView()->CellEditor(), Qt::Key_Escape);
  TypeInCell(grid, 3, Column(grid, "Qty"), "2");
  // "Close open Tables, ..." with Yes: refused, so the Parts page stays
  // (and comes to the front), the view's page goes.
  Dialogs.Questions.push_back({Question(kPartsPage), true});
  Window->CloseOpenTabsClick();
  EXPECT_EQ(Dialogs.Exceptions.size(), 1u);
  EXPECT_EQ(Window->PageControl->PageByCaption(u"\"app\" View: \"PartNames\""), nullptr);
  ASSERT_NE(Window->PageControl->PageByCaption(kPartsPage), nullptr);
  EXPECT_EQ(Window->PageControl->ActivePage()->Caption(), kPartsPage);
  EXPECT_EQ(grid->DataSet()->State(), dsInsert);
  EXPECT_TRUE(std::find(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(), u"Done") ==
              Dialogs.TimedMessages.end());
  // "[ + ]" still opens an editor.
  const int32_t before = Window->PageControl->PageCount();
  Window->PageControl->SetActivePage(Window->PageControl->PageByCaption(u"[ + ]"));
  EXPECT_EQ(Window->PageControl->PageCount(), before + 1);
  EXPECT_EQ(Window->PageControl->ActivePage()->Caption(), u"New SQL Editor: \"app\" Database");
  // Close tab, Yes: refused again, the page stays; No: it goes.
  Window->PageControl->SetActivePage(Window->PageControl->PageByCaption(kPartsPage));
  Dialogs.Questions.push_back({Question(kPartsPage), true});
  Window->CloseTabClick();
  EXPECT_EQ(Dialogs.Exceptions.size(), 2u);
  ASSERT_NE(Window->PageControl->PageByCaption(kPartsPage), nullptr);
  Dialogs.Questions.push_back({Question(kPartsPage), false});
  Window->CloseTabClick();
  EXPECT_EQ(Window->PageControl->PageByCaption(kPartsPage), nullptr);
  // And "[ + ]" again, then "Close open ..." says it is done.
  Window->PageControl->SetActivePage(Window->PageControl->PageByCaption(u"[ + ]"));
  EXPECT_EQ(Window->PageControl->ActivePage()->Caption(), u"New SQL Editor: \"app\" Database");
  Window->CloseOpenTabsClick();
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Done");
  EXPECT_EQ(EngineParts(), (std::vector<std::u16string>{u"Bolt/4", u"Nut/4", u"Washer/9"}));
}

TEST_F(TablePageEditing, AViewPageStaysReadOnlyAndTypingSearches) {
  OpenParts();
  TkvDataGrid* view = OpenObject(u"Views", u"PartNames");
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->Editing());
  TGridView* g = view->GridView();
  g->Table()->setCurrentIndex(g->GroupModel()->index(0, 0));
  QTest::keyClick(g->Table(), 'w');
  EXPECT_EQ(g->CellEditor(), nullptr);
  EXPECT_EQ(g->CurrentRow(), 2) << "the incremental search found Washer";
  QTest::keyClick(g->Table(), Qt::Key_F2);
  EXPECT_EQ(g->CellEditor(), nullptr);
}

// ---- The picture (under Xvfb) ----

class ScreenshotTablePageEditing : public TablePageEditing {};

TEST_F(ScreenshotTablePageEditing, ATablePageWithACellEditorOpen) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TkvDataGrid* grid = OpenParts();
  ASSERT_NE(grid, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  TGridView* g = grid->GridView();
  const int name = Column(grid, "Name");
  g->Table()->setCurrentIndex(g->GroupModel()->index(0, name));
  QTest::keyClick(g->Table(), 'H');
  QWidget* editor = g->CellEditor();
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "ex bolt");
  QTest::qWait(100);
  const QImage image = Window->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/utility-table-editing.png");
  // The editor covers its cell, inside the grid, and shows the typed text.
  const QRect cell = g->Table()->visualRect(g->GroupModel()->index(0, name));
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->geometry(), cell);
  EXPECT_EQ(qobject_cast<QLineEdit*>(editor)->text(), "Hex bolt");
  const QRect inWindow(editor->mapTo(Window.get(), QPoint(0, 0)), editor->size());
  EXPECT_TRUE(QRect(QPoint(0, 0), image.size()).contains(inWindow));
  // Its right end is the line edit's white over the first row's blue band,
  // which the third row keeps.
  EXPECT_EQ(QColor(image.pixel(inWindow.right() - 4, inWindow.center().y())), QColor(255, 255, 255));
  const QRect third = g->Table()->visualRect(g->GroupModel()->index(2, name));
  const QPoint band = g->Table()->viewport()->mapTo(Window.get(), third.center() + QPoint(third.width() / 2 - 3, 0));
  EXPECT_EQ(QColor(image.pixel(band)), QColor(211, 228, 248));
  // The toolbar holds the editing commands.
  for (const char16_t* b : {u"Insert", u"Delete", u"Edit", u"Post", u"Cancel"})
    EXPECT_TRUE(grid->Toolbar->ButtonByCaptionExists(b)) << U8(b);
}

}  // namespace
