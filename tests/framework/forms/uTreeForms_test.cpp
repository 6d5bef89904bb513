// The tree windows offscreen on the business-object world: the resources
// tree's groups (location, linked table, kind, resource), its "&Activate"
// menu by the focused node (a resource whose SQL lacks "SELECT" cannot be
// shown), the description panel (250 high, read once per ID) and its
// height kept in the window's settings; the tree window's Cancel and Close;
// the tool pages of a minimal main window (one resources tree, one DB
// Utility page, questions answered No opening nothing, the tab-list of 12
// tool pages). The Screenshot suite shows the resources tree with its panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QAbstractItemModel>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uContentViews.h"
#include "framework/forms/uTreeForms.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbguiservices.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace {

using kvtest::U8;
using Lines = std::vector<std::u16string>;

// Each node becomes one line, indented by two blanks per level, so a whole tree can be compared as
// a list: a root stands at the left edge and a node of level 2 reads "    Report".
Lines Outline(TkvVirtualTree* aTree) {
  Lines out;
  for (TTreeNode* n : aTree->AllNodes()) out.push_back(std::u16string(size_t(n->Level()) * 2, u' ') + n->Caption());
  return out;
}

class TreeForms : public kvtest::TBusinessWorld {
 protected:
  // Set in the constructor because SetUp, which builds the world, runs after it.
  TreeForms() { UserLevel = 60; }
  std::vector<std::u16string> MoreResources() override {
    return {Resource(u"Sales Report", u"Record", u"Report", 0, u"People", u"SELECT FullName FROM People",
                     u"Every sale of the year by person and month"),
            Resource(u"Stock Grid", u"System", u"Grid", 0, u"", u"SELECT Name FROM Products"),
            Resource(u"No Select", u"Record", u"Report", 0, u"People", u"EXECUTE PROCEDURE Nothing")};
  }
  void SetUp() override {
    kvtest::TBusinessWorld::SetUp();
    BuildObjects();
  }
  // The main window goes before the base class takes the world down; a test that made none deletes
  // a null pointer, which does nothing. The hooks are emptied because a test's lambda may hold
  // references to locals that are gone by now.
  void TearDown() override {
    delete Tools;
    Tools = nullptr;
    SetMainApp(nullptr);
    NeighbourWindows() = TkvNeighbourWindows();
    kvtest::TBusinessWorld::TearDown();
  }
  // Each call makes a new main window and overwrites Tools, so a test that opens the tree twice
  // must first delete the old window, as ThePanelHeightIsKept does. SetMainApp has to come before
  // the tree is shown, since that call goes through MainApp().
  TkvResourcesTreeForm* OpenResourcesTree() {
    Tools = new TkvMainAppToolsForm(nullptr);
    SetMainApp(Tools);
    MainApp()->ShowResourcesTree();
    return Tools->ResourcesTree;
  }
  // A prefix is enough, since a resource's caption may go on with its description. rfind from
  // position 0 can match at the start alone, so "Grid" finds the kind and not "Stock Grid". The
  // first match in AllNodes order wins; nullptr means there is none.
  TTreeNode* NodeTitled(TkvVirtualTree* aTree, const std::u16string& aPrefix) {
    for (TTreeNode* n : aTree->AllNodes())
      if (n->Caption().rfind(aPrefix, 0) == 0) return n;
    return nullptr;
  }
  TkvMainAppToolsForm* Tools = nullptr;
};

TEST_F(TreeForms, TheResourcesTreeGroupsByLocationTableAndKind) {
  TkvResourcesTreeForm* form = OpenResourcesTree();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Caption(), u"Report, Chart, Grid and Data-Cube Design, Editing & Generation");
  EXPECT_EQ(form->IniName, u"PrintTreeForm");
  ASSERT_NE(form->Tree, nullptr) << "made at the first show";
  EXPECT_EQ(form->Tree->IniName, u"PrintTreeFormTree");
  EXPECT_EQ(form->tbCancel, nullptr);
  EXPECT_EQ(form->Tree->Title(), u"Resources Tree-view");
  EXPECT_EQ(form->Tree->MinimumFilterNodeLevel, 1);
  // A level without a value is left out: "Stock Grid" has no linked table, so its kind stands
  // right below "System". The long description is cut after 30 characters and "..." is added; "No
  // Select" has none and shows its name alone.
  EXPECT_EQ(Outline(form->Tree), (Lines{u"Record", u"  People", u"    Report", u"      Sales Report: Every sale of the year by pers...",
                                        u"      No Select", u"System", u"  Grid", u"    Stock Grid"}));
  TTreeNode* sales = NodeTitled(form->Tree, u"Sales Report");
  ASSERT_NE(sales, nullptr);
  // A resource's position ends in its record ID, here 1; the table group's, checked below, joins
  // table and location: "People" and "Record".
  EXPECT_EQ(TkvVirtualTree::NodeRecord(sales)->PositionID, u"xxxx1");
  EXPECT_EQ(sales->ImageIndex(), 29);
  EXPECT_EQ(NodeTitled(form->Tree, u"Grid")->ImageIndex(), 31);
  // The locations have no picture (not the list's empty position 0).
  for (const char16_t* location : {u"Record", u"System"})
    EXPECT_EQ(NodeTitled(form->Tree, location)->ImageIndex(), -1) << U8(location);
  EXPECT_EQ(TkvVirtualTree::NodeRecord(NodeTitled(form->Tree, u"People"))->PositionID, u"xxPeopleRecord");
  // The same window again.
  MainApp()->ShowResourcesTree();
  EXPECT_EQ(Tools->ResourcesTree, form);
  EXPECT_TRUE(form->isVisible());
}

TEST_F(TreeForms, TheActivateMenuFollowsTheFocusedNode) {
  TkvResourcesTreeForm* form = OpenResourcesTree();
  TkvVirtualTree* tree = form->Tree;
  EXPECT_FALSE(form->tbOutput->Enabled());
  EXPECT_EQ(tree->PopupMenu, form->pmOutput) << "the menu is the tree's context menu";
  struct Case {
    const char16_t* node;
    bool activate, edit, show;
    const char16_t* showCaption;
  };
  // A group such as "Record" has no resource behind it: all three switches are off and the caption
  // falls back to "Show Item". For a resource the caption ends in its kind. "No Select" can be
  // edited but not shown.
  const std::vector<Case> cases = {
      {u"Sales Report", true, false, true, u"Show Report"},  // ID 1: no record to edit
      {u"No Select", true, true, false, u"Show Report"},
      {u"Stock Grid", true, true, true, u"Show Grid"},
      {u"Record", false, false, false, u"Show Item"},
  };
  for (const Case& c : cases) {
    tree->SetSelected(NodeTitled(tree, c.node));
    // The menu is not opened here, so its popup handler is called by hand after the selection. The
    // group comes last, after an enabled resource, which shows that the items are switched off
    // again.
    form->pmOutput->OnPopup(form->pmOutput);
    EXPECT_EQ(form->tbOutput->Enabled(), c.activate) << U8(c.node);
    EXPECT_EQ(form->miEditRecord->Enabled, c.edit) << U8(c.node);
    EXPECT_EQ(form->miShowReport->Enabled, c.show) << U8(c.node);
    EXPECT_EQ(form->miShowReport->Caption(), c.showCaption) << U8(c.node);
  }
}

TEST_F(TreeForms, TheDescriptionPanelReadsEachRecordOnce) {
  TkvResourcesTreeForm* form = OpenResourcesTree();
  TkvPhotoDescriptionPanel* panel = form->PhotoDescriptionPanel;
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->Height(), 250);
  EXPECT_EQ(panel->Align(), alBottom);
  EXPECT_EQ(panel->MemoFieldName, u"Memo");
  EXPECT_EQ(panel->QueriesRun, 0) << "an SQL with \"%\" waits for an ID";
  form->Tree->SetSelected(NodeTitled(form->Tree, u"Sales Report"));
  EXPECT_EQ(panel->QueriesRun, 1);
  EXPECT_EQ(panel->ShownHTML(),
            u"<html><body><h2>Sales Report (Record, Report)</h2><p><b>Linked to Entity: People</b> Every sale of the "
            u"year by person and month</p><p>This record has SQL</p></body></html>");
  form->Tree->SetSelected(NodeTitled(form->Tree, u"Sales Report"));
  // Selecting the focused node again may raise no event, so the panel is also asked directly for
  // ID 1; the unchanged count shows that the panel itself stops the repeat.
  form->PhotoDescriptionPanel->Execute(1);
  EXPECT_EQ(panel->QueriesRun, 1) << "the ID shown already";
  form->Tree->SetSelected(NodeTitled(form->Tree, u"Record"));
  EXPECT_EQ(panel->ShownHTML(), u"");
  EXPECT_FALSE(form->tbOutput->Enabled());
  // A panel without SQL says so.
  TkvPhotoDescriptionPanel bare(form, u"ThumbImage", u"Memo", alClient, 100);
  bare.Execute(3);
  ASSERT_FALSE(Dialogs.TimedMessages.empty());
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"No SQL Script provided, cannot execute");
}

// Every stored text reaches the panel as text: markup, entities and quotes
// in a name, a location or kind, a linked table, a description or the
// author's name are shown as typed, never read as HTML.
TEST_F(TreeForms, TheDescriptionPanelShowsStoredTextsAsText) {
  TkvResourcesTreeForm* form = OpenResourcesTree();
  TkvPhotoDescriptionPanel* panel = form->PhotoDescriptionPanel;
  ASSERT_NE(panel, nullptr);
  Exec(u"INSERT INTO Types (Name) VALUES ('R&D <lab>')");
  Exec(u"INSERT INTO Types (Name) VALUES ('\"Quoted\" kind')");
  // The name holds an entity already, so its ampersand must be escaped once more in the expected
  // text; left alone, the entity would be shown as a bare ampersand.
  Exec(u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Tom <i>&amp;</i> Jerry', 'pw', 5)");
  struct Case {
    const char16_t* name;
    const char16_t* location;
    const char16_t* kind;
    const char16_t* linkTable;
    const char16_t* description;
    bool author;
    const char16_t* html;  // between <body> and </body>
  };
  // Double quotes and ampersands are escaped, the apostrophe of "It's" is not. An empty
  // description still gives an empty paragraph, while the entity and author parts appear only
  // where a linked table or an author is set.
  const std::vector<Case> cases = {
      {u"<b>x", u"Record", u"Report", u"", u"a & b", false,
       u"<h2>&lt;b&gt;x (Record, Report)</h2><p>a &amp; b</p><p>This record has SQL</p>"},
      {u"Plain", u"R&D <lab>", u"\"Quoted\" kind", u"<People>", u"<script>alert(\"x\")</script>", false,
       u"<h2>Plain (R&amp;D &lt;lab&gt;, &quot;Quoted&quot; kind)</h2><p><b>Linked to Entity: &lt;People&gt;</b> "
       u"&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;</p><p>This record has SQL</p>"},
      {u"&amp; already", u"Record", u"Report", u"", u"", true,
       u"<h2>&amp;amp; already (Record, Report)</h2><p></p><p> Written by: Tom &lt;i&gt;&amp;amp;&lt;/i&gt; "
       u"Jerry</p><p>This record has SQL</p>"},
      // No kind: the heading is left open by a rule, as for any name.
      {u"It's <u>", u"Record", u"-none-", u"", u"", false,
       u"<h2>It's &lt;u&gt;<hr><p></p><p>This record has SQL</p>"},
  };
  for (const Case& c : cases) {
    Exec(Resource(c.name, c.location, c.kind, 0, c.linkTable, u"SELECT 1", c.description));
    const Lines id = Rows(u"SELECT MAX(ID) FROM Resources");
    ASSERT_EQ(id.size(), 1u);
    if (c.author)
      Exec(u"UPDATE Resources SET AuthorID = (SELECT ID FROM People WHERE FullName LIKE 'Tom %') WHERE ID = " +
           id[0]);
    // Each case has an ID of its own, so the panel reads the record instead of keeping the
    // previous case's text. The author must be set by now, as this is the one read.
    panel->Execute(std::stoi(U8(id[0])));
    EXPECT_EQ(panel->ShownHTML(), u"<html><body>" + std::u16string(c.html) + u"</body></html>") << U8(c.name);
  }
}

TEST_F(TreeForms, ThePanelHeightIsKept) {
  TkvResourcesTreeForm* form = OpenResourcesTree();
  form->PhotoDescriptionPanel->SetHeight(180);
  form->tbCloseClick(form);
  EXPECT_EQ(form->ModalResult(), mrOk);
  // The section is the form's IniName. Its settings lie in one ini text under "FormSettings", so
  // the test looks for the panel's section inside that text and does not compare the whole.
  const Lines stored = Rows(
      u"SELECT Value FROM SystemDB.ConfigurationSettings WHERE SectionName = 'PrintTreeForm' AND ElementName = "
      u"'FormSettings'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].find(u"[PrintTreeDescriptionPanel]\r\nPanelHeight=180\r\n"), std::u16string::npos)
      << U8(stored[0]);
  // With the first main window gone the next tree window is a new one, so a height of 180 instead
  // of 250 comes from the stored text.
  delete Tools;
  Tools = nullptr;
  TkvResourcesTreeForm* again = OpenResourcesTree();
  EXPECT_EQ(again->PhotoDescriptionPanel->Height(), 180);
}

TEST_F(TreeForms, TheTreeWindowsCancelAndClose) {
  TkvTreeForm form(nullptr, u"Plain Tree Form");
  // Show comes before the tree is touched, because the tree is made at the first show. Its IniName
  // is the text given to the constructor without the blanks, plus "Tree".
  form.Show();
  ASSERT_NE(form.Tree, nullptr);
  EXPECT_EQ(form.Tree->IniName, u"PlainTreeFormTree");
  EXPECT_EQ(form.Tree->selectionMode(), QAbstractItemView::ExtendedSelection);
  ASSERT_NE(form.tbCancel, nullptr);
  EXPECT_EQ(form.tbCancel->Hint(), u"Cancel operation, close form");
  form.tbCancel->Click();
  EXPECT_EQ(form.ModalResult(), mrCancel);
  form.Tree->ToolBar->tbClose->Click();
  EXPECT_EQ(form.ModalResult(), mrOk);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(TreeForms, ToolPagesOfTheMainWindow) {
  Tools = new TkvMainAppToolsForm(nullptr);
  Tools->SetBounds(0, 0, 700, 400);
  SetMainApp(Tools);
  int made = 0;
  // The hook counts the windows it makes and returns nullptr for other kinds. It holds made by
  // reference, so it must not be called after this test; TearDown replaces it.
  NeighbourWindows().UtilityWindow = [&](TComponent* aOwner, TkvUtilityWindow aKind) -> TForm* {
    if (aKind != TkvUtilityWindow::DBManagementUtility) return nullptr;
    ++made;
    return new TForm(aOwner);
  };
  MainApp()->ShowDBUtility(false);
  MainApp()->ShowDBUtility(false);
  EXPECT_EQ(made, 1);
  ASSERT_EQ(Tools->PageControl->PageCount(), 1);
  TTabSheet* utility = Tools->PageControl->PageByCaption(u"DB Utility");
  ASSERT_NE(utility, nullptr);
  EXPECT_EQ(utility->Color(), TColor(0xC0DCC0));
  EXPECT_EQ(utility->ImageIndex(), 135);
  EXPECT_TRUE(dynamic_cast<TkvTabSheet*>(utility)->Closeable);
  EXPECT_EQ(Tools->DBUtilityForm->BorderStyle(), bsNone);
  // Questions answered No open nothing; the CSV window is not built yet.
  Dialogs.Questions.push_back({u"Load model showing all database table-objects", false});
  MainApp()->ShowDBModeller();
  Dialogs.Questions.push_back({u"Open utility allowing data to be imported", false});
  MainApp()->ShowCSVImportUtility();
  Dialogs.Questions.push_back({u"Open utility allowing data to be imported", true});
  MainApp()->ShowCSVImportUtility();
  EXPECT_EQ(Tools->PageControl->PageCount(), 1);
  // Twelve tool pages: the tab-list button lists them, the last chosen.
  for (int i = 2; i <= 12; ++i) Tools->PageControl->NewTab(u"Tool " + kvtest::U16(std::to_string(i)), -1, true);
  Tools->Show();
  const std::vector<std::u16string> captions = Tools->PageControl->TabListCaptions();
  ASSERT_EQ(captions.size(), 12u);
  EXPECT_EQ(captions.front(), u"DB Utility");
  EXPECT_EQ(captions.back(), u"Tool 12");
  QMenu* menu = Tools->PageControl->TabListButtonWidget()->menu();
  // The signal is raised by hand, as Qt raises it before a menu is shown; the entries are read
  // after it because a menu filled on demand may have none before.
  menu->aboutToShow();
  ASSERT_EQ(menu->actions().size(), 12);
  menu->actions().back()->trigger();
  EXPECT_EQ(Tools->PageControl->ActivePage()->Caption(), u"Tool 12");
  MainApp()->ShowToolsPage(0);
  EXPECT_EQ(Tools->PageControl->ActivePage(), utility);
}

// Whether aArea of aImage holds the plain grey square an image list draws
// for a position without a picture (an 8 x 8 block of its face).
bool HoldsNeutralSquare(const QImage& aImage, const QRect& aArea) {
  // Cutting the area to the image keeps pixel() within bounds. An area wholly outside leaves an
  // empty rectangle: the loops do not run and the answer is false.
  const QRect r = aArea.intersected(aImage.rect());
  auto face = [&](int x, int y) { return (aImage.pixel(x, y) & 0xFFFFFF) == (TImageList::kNeutralFace & 0xFFFFFF); };
  // QRect's bottom is the last row inside, hence the + 1: in an area 20 high from y = 100, bottom
  // is 119 and the last start is 112, whose block ends at 119.
  for (int y = r.top(); y + 8 <= r.bottom() + 1; ++y)
    for (int x = r.left(); x + 8 <= r.right() + 1; ++x) {
      bool all = true;
      for (int dy = 0; dy < 8 && all; ++dy)
        for (int dx = 0; dx < 8 && all; ++dx) all = face(x + dx, y + dy);
      if (all) return true;
    }
  return false;
}

class ScreenshotResourcesTree : public TreeForms {};

TEST_F(ScreenshotResourcesTree, TreeAndPanel) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "pictures are taken under Xvfb";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TkvResourcesTreeForm* form = OpenResourcesTree();
  form->SetBounds(50, 50, 520, 560);
  form->Tree->FullExpand();
  form->Tree->SetSelected(NodeTitled(form->Tree, u"Sales Report"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  QApplication::processEvents();
  const QImage image = form->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/resources-tree.png");
  TkvPhotoDescriptionPanel* panel = form->PhotoDescriptionPanel;
  EXPECT_EQ(panel->Height(), 250);
  EXPECT_EQ(panel->Top() + panel->Height(), form->ClientHeight()) << "at the bottom";
  EXPECT_GE(panel->Width(), form->ClientWidth() - 2);
  // The tree above it in its light colour.
  const QPoint inTree = form->Tree->mapTo(form, QPoint(form->Tree->width() - 20, form->Tree->height() - 10));
  EXPECT_LT(inTree.y(), panel->Top());
  EXPECT_EQ(image.pixelColor(inTree), QColor(244, 231, 181));
  // The locations draw no picture, not even the grey square a list draws
  // at a position without one (here every position is such a square).
  TImageList squares(nullptr);
  // The 187 squares cover the positions the nodes use, such as 29 and 31, so a node with a picture
  // must draw a square; a location has position -1 and draws nothing.
  for (int32_t i = 0; i < 187; ++i) squares.AddNeutral();
  form->Tree->SetImages(&squares);
  form->Tree->viewport()->update();
  QApplication::processEvents();
  const QImage drawn = form->grab().toImage();
  // visualRect answers in the viewport's coordinates while the picture is of the whole form, so
  // the corner is moved over and the size kept.
  auto rowRect = [&](const QModelIndex& aIndex) {
    const QRect r = form->Tree->visualRect(aIndex);
    return QRect(form->Tree->viewport()->mapTo(form, r.topLeft()), r.size());
  };
  QAbstractItemModel* model = form->Tree->model();
  ASSERT_EQ(model->rowCount(), 2) << "\"Record\" and \"System\"";
  for (int row = 0; row < model->rowCount(); ++row) {
    const QModelIndex location = model->index(row, 0);
    EXPECT_FALSE(HoldsNeutralSquare(drawn, rowRect(location))) << model->data(location).toString().toStdString();
    // Its kinds and resources do draw their pictures (the probe sees them).
    const QModelIndex first = model->index(0, 0, location);
    ASSERT_TRUE(first.isValid());
    EXPECT_TRUE(HoldsNeutralSquare(drawn, rowRect(first))) << model->data(first).toString().toStdString();
  }
  // squares is a local, so the tree gets the shared list back before it is destroyed.
  form->Tree->SetImages(SharedFrameworkImages());
}

}  // namespace
