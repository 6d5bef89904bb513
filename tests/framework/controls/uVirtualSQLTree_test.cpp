// The SQL script tree offscreen: its three groupings through the popup
// menu, the statement of the node picked shown in the read-only editor (a
// click, Up and Down), a second script replacing the first, the font size
// kept between 8 and 16, and the editors' "Show SQL Parser Form" showing
// the tree of their text. The Screenshot suite shows the tree and its
// editor under Xvfb.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QTreeView>

#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uEditControls.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uToolbars.h"
#include "framework/controls/uVirtualSQLTree.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbmenus.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U8;
using Lines = std::vector<std::u16string>;

// Every node as "<two blanks a level><caption>", in display order.
Lines Outline(TNodeTree* aTree) {
  // One string per node lets a single comparison check order, nesting and caption together. A node
  // at level 2 captioned "Customers (1)" gives four blanks and then the caption, a root node gives
  // the bare caption.
  Lines out;
  for (TTreeNode* n : aTree->AllNodes()) out.push_back(std::u16string(size_t(n->Level()) * 2, u' ') + n->Caption());
  return out;
}

TTreeNode* NodeByCaption(TNodeTree* aTree, const std::u16string& aCaption) {
  // The first match in AllNodes order wins, so a caption that occurs twice yields its earlier
  // node. No match gives nullptr, which ClickNode turns into a test failure.
  for (TTreeNode* n : aTree->AllNodes())
    if (n->Caption() == aCaption) return n;
  return nullptr;
}

// Holds a fresh 800 by 500 form with the tree filling it for each test. Tree is only a plain
// pointer to the control built on Form, so it must not be used once Form is reset.
class SQLScriptTree : public kvtest::TFrameworkFixture {
 protected:
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 800, 500);
    Tree = new TkvVirtualSQLTree(Form.get(), alClient);
  }
  void TearDown() override {
    Form.reset();
    // The parser view maker outlives the form. Emptying it gives the next test the state with
    // nothing installed, which the parser form test needs for its first, failing click.
    SetSQLParserViewMaker({});
    kvtest::TFrameworkFixture::TearDown();
  }
  // Clicks the node's row in the tree's viewport.
  void ClickNode(TTreeNode* aNode) {
    // A failed ASSERT in a helper leaves only the helper. The calling test goes on and meets its
    // own expectations afterwards.
    ASSERT_NE(aNode, nullptr);
    Tree->MakeVisible(aNode);
    // Selecting the node makes it the current index, from which the next line takes the row. It
    // has to be scrolled into view first, or the centre of its rectangle could lie outside the
    // viewport and the click would miss.
    Tree->SetSelected(aNode);
    const QRect row = Tree->visualRect(Tree->currentIndex());
    QTest::mouseClick(Tree->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
  }
  std::unique_ptr<TForm> Form;
  TkvVirtualSQLTree* Tree = nullptr;
};

TEST_F(SQLScriptTree, AScriptWithoutSeparatorShowsKindObjectAndStatement) {
  EXPECT_EQ(Tree->SQLTreeOrdering(), stoSQLKind);
  Tree->SetSQLScript(u"CREATE TABLE Customers (ID INTEGER)");
  EXPECT_EQ(Tree->SQLStatementCount(), 1);
  // The leaf caption is the object's name followed by the statement's number in the script.
  EXPECT_EQ(Outline(Tree), (Lines{u"CREATE", u"  TABLE", u"    Customers (1)"}));
  for (TTreeNode* n : Tree->AllNodes()) EXPECT_EQ(n->ImageIndex(), -1) << "no images";
  EXPECT_TRUE(Tree->SynEdit->ReadOnly());
  EXPECT_EQ(Tree->SynEdit->SyntaxType(), stSQL);
  Form->Show();
  Tree->FullExpand();
  ClickNode(NodeByCaption(Tree, u"Customers (1)"));
  EXPECT_EQ(Tree->SynEdit->Text(), u"CREATE TABLE Customers (ID INTEGER)");
  // A group node carries no statement.
  ClickNode(NodeByCaption(Tree, u"TABLE"));
  // The click before left the CREATE statement in the editor, so an empty text shows that picking
  // a group clears it.
  EXPECT_EQ(Tree->SynEdit->Text(), u"");
}

TEST_F(SQLScriptTree, TheMenuRegroupsAndShortPiecesKeepTheirPlace) {
  // Cut at each "!", the text gives "A", an empty piece and "B". The empty piece counts as a
  // statement, while the closing "!" does not start a fourth.
  Tree->SetSQLScript(u"A!!B!");
  EXPECT_EQ(Tree->SQLStatementCount(), 3);
  EXPECT_EQ(Tree->SQLScript(), u"A!!B!");
  ASSERT_NE(Tree->pMenu, nullptr);
  struct TCase {
    std::u16string Caption;
    int64_t Tag;
    TkvSQLTreeOrdering Ordering;
    Lines Outline;
  };
  // Grouping by kind comes last because the tree starts with it; this way every click really
  // changes the ordering. The pieces are too short to have a kind or object, so they share one
  // group with an empty caption. A line such as "   (1)" is two blanks of indent and the caption "
  // (1)", an empty name before the number.
  const TCase cases[] = {
      {u"Order by Statement Position", 0, stoPosition, {u"1:   ", u"2:   ", u"3:   "}},
      {u"Order by SQL \"Object\"", 2, stoSQLObject, {u"", u"   (1)", u"   (2)", u"   (3)"}},
      {u"Order by SQL \"Kind\"", 1, stoSQLKind, {u"", u"   (1)", u"   (2)", u"   (3)"}},
  };
  for (const TCase& c : cases) {
    TMenuItem* item = Tree->pMenu->ItemByCaption(c.Caption);
    ASSERT_NE(item, nullptr) << U8(c.Caption);
    EXPECT_EQ(item->Tag, c.Tag);
    EXPECT_TRUE(item->Enabled);
    EXPECT_EQ(item->ImageIndex, -1);
    item->Click();
    EXPECT_EQ(Tree->SQLTreeOrdering(), c.Ordering) << U8(c.Caption);
    Tree->FullExpand();
    EXPECT_EQ(Outline(Tree), c.Outline) << U8(c.Caption);
  }
  EXPECT_EQ(Tree->pMenu->Items()->Count(), 3);
}

TEST_F(SQLScriptTree, ASecondScriptShowsOnlyItsOwnGroups) {
  Tree->SetSQLScript(u"CREATE TABLE A (ID INTEGER)!\rCREATE TABLE B (ID INTEGER)!");
  EXPECT_EQ(Outline(Tree), (Lines{u"CREATE", u"  TABLE", u"    A (1)", u"    B (2)"}));
  Tree->SetSQLScript(u"DROP VIEW Totals!\rUPDATE Orders SET N = 1!");
  // The number is the place in the whole script and not within the group, hence Orders (2) as the
  // only leaf under UPDATE.
  EXPECT_EQ(Outline(Tree), (Lines{u"DROP", u"  VIEW", u"    Totals (1)", u"UPDATE", u"  TABLE", u"    Orders (2)"}));
  EXPECT_EQ(Tree->SQLKinds, (Lines{u"DROP", u"UPDATE"}));
  // VIEW is met first in the script, yet TABLE leads: the list is in alphabetical order, not in
  // order of appearance.
  EXPECT_EQ(Tree->SQLObjects, (Lines{u"TABLE", u"VIEW"}));
}

TEST_F(SQLScriptTree, UpAndDownShowTheStatementOfTheNodeReached) {
  // Ordering by position makes every statement a root node, so one key press moves from one
  // statement straight to the next.
  Tree->SetSQLTreeOrdering(stoPosition);
  Tree->SetSQLScript(u"DROP VIEW Totals!\rUPDATE Orders SET N = 1!");
  Form->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Tree->setFocus();
  Tree->SetSelected(Tree->Root(0));
  QTest::keyClick(Tree, Qt::Key_Down);
  // The separator is dropped but the CR after it stays at the head of the second statement.
  EXPECT_EQ(Tree->SynEdit->Text(), u"\rUPDATE Orders SET N = 1");
  QTest::keyClick(Tree, Qt::Key_Up);
  EXPECT_EQ(Tree->SynEdit->Text(), u"DROP VIEW Totals");
}

TEST_F(SQLScriptTree, TheKeypadChangesTheFontBetweenEightAndSixteen) {
  Form->Show();
  TFont f = Tree->Font();
  // Starting from 9, the upper limit is 7 points away, and from there the lower limit is 8. Twelve
  // presses go past either one, so the sizes checked are the limits themselves.
  f.Size = 9;
  Tree->SetFont(f);
  Tree->SetSQLScript(u"DROP VIEW Totals!");
  // The row height can only be measured once a script has given the tree a row 0.
  const int32_t rowBefore = Tree->sizeHintForRow(0);
  for (int i = 0; i < 12; ++i) QTest::keyClick(Tree, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(Tree->Font().Size, 16);
  EXPECT_GT(Tree->sizeHintForRow(0), rowBefore) << "rows grow with the font";
  for (int i = 0; i < 12; ++i)
    QTest::keyClick(Tree, Qt::Key_Minus, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier);
  EXPECT_EQ(Tree->Font().Size, 8);
  // Without Ctrl the keys do nothing to the font; the plus of the main
  // keyboard neither.
  QTest::keyClick(Tree, Qt::Key_Plus, Qt::KeypadModifier);
  QTest::keyClick(Tree, Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_EQ(Tree->Font().Size, 8);
}

TEST_F(SQLScriptTree, TheEditorsParserFormShowsTheTreeOfTheirText) {
  TForm host(nullptr);
  host.SetBounds(0, 0, 600, 300);
  auto* edit = new TkvSyntaxEdit(&host, stSQL);
  edit->SetAlign(alClient);
  edit->SetText(u"CREATE TABLE A (ID INTEGER)!\rDROP VIEW Totals!");
  // With nothing installed the editor says so.
  Dialogs.Questions.push_back({u"Show form parsing SQL statement into its constituent parts?", true});
  edit->ShowParserFormClick(nullptr);
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"Failed to create Parser Form");
  InstallSQLParserView();
  // An unchanged count after the second click shows that no new failure message came up.
  const size_t messages = Dialogs.Messages.size();
  Dialogs.Questions.push_back({u"Show form parsing SQL statement into its constituent parts?", true});
  edit->ShowParserFormClick(nullptr);
  EXPECT_EQ(Dialogs.Messages.size(), messages) << U8(Dialogs.Messages.back());
  ASSERT_NE(edit->ParserForm, nullptr);
  EXPECT_TRUE(edit->ParserForm->isVisible());
  // Its frame, title bar included, inside the screen's available area.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    EXPECT_TRUE(screen->availableGeometry().contains(edit->ParserForm->frameGeometry()));
  TkvVirtualSQLTree* tree = nullptr;
  for (QObject* o : edit->ParserForm->findChildren<QObject*>())
    if (auto* t = dynamic_cast<TkvVirtualSQLTree*>(o)) tree = t;
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->HolderPanel->Parent(), edit->ParserForm.get());
  EXPECT_EQ(Outline(tree), (Lines{u"CREATE", u"  TABLE", u"    A (1)", u"DROP", u"  VIEW", u"    Totals (2)"}));
  // The window again shows the editor's new text.
  edit->SetText(u"SELECT * FROM A");
  Dialogs.Questions.push_back({u"Show form parsing SQL statement into its constituent parts?", true});
  edit->ShowParserFormClick(nullptr);
  // The tree found earlier is read again, so the view is refilled and not replaced. "*" is no
  // known object, which gives UNKNOWN, and FROM stands where CREATE TABLE A has its name.
  EXPECT_EQ(Outline(tree), (Lines{u"SELECT", u"  UNKNOWN", u"    FROM (1)"}));
  // The view goes before the form that holds its panel, and both go before host leaves scope.
  edit->ParserView.reset();
  edit->ParserForm.reset();
}

// ---- pictures ----

class ScreenshotSQLScriptTree : public SQLScriptTree {
 protected:
  void SetUp() override {
    // The skip returns before Form is built. TearDown still runs, which is why it must cope with
    // an empty Form.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    SQLScriptTree::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotSQLScriptTree, NodeRowsBesideTheStatement) {
  Tree->SetSQLScript(
      u"CREATE TABLE Customers (ID INTEGER, Name VARCHAR(60))!\rCREATE INDEX CustomerName ON Customers (Name)!\r"
      u"INSERT INTO Customers (ID, Name) VALUES (1, 'Ann')!\rDROP VIEW Totals!");
  Form->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Tree->FullExpand();
  ClickNode(NodeByCaption(Tree, u"Customers (1)"));
  QTest::qWait(50);
  const QImage image = Form->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/sql-script-tree.png");
  // The tree takes half the panel, at most 300, its background light blue;
  // the editor fills the rest and shows the statement picked.
  EXPECT_EQ(Tree->Width(), 300);
  EXPECT_EQ(Tree->SynEdit->Text(), u"CREATE TABLE Customers (ID INTEGER, Name VARCHAR(60))");
  EXPECT_GT(Tree->SynEdit->Left(), Tree->Width());
  const QRect last = Tree->visualRect(Tree->currentIndex());
  // A point near the viewport's bottom, below the last row, shows bare background. It is mapped to
  // the form because the image was grabbed from the form.
  const QPoint below = Tree->viewport()->mapTo(Form.get(), QPoint(last.left() + 5, Tree->viewport()->height() - 5));
  EXPECT_EQ(image.pixelColor(below), QColor(0xD3, 0xE4, 0xF8));
  // Three kinds, four kind-object pairs, four statements.
  EXPECT_EQ(Outline(Tree).size(), 11u);
}

}  // namespace
