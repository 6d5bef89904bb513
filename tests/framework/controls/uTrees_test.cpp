// The navigation tree offscreen on the business-object world: sources read
// in name order and counted, the parent rule (unknown, empty, "0",
// self-naming and looping parents, repeated keys), static INI nodes, the
// filter with its box and keys, keyboard zoom, running a node (read-only,
// resource into the panel, business-object record, a table without object),
// the look settings and the per-user recent list round-tripped through
// ConfigurationSettings, and the help tree's contents.
#include <gtest/gtest.h>

#include <QTest>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/business/uRecentLists.h"
#include "framework/controls/uTrees.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbapplication.h"
#include "platform/gui/zqbeditors.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace {

using kvtest::U16;
using kvtest::U8;
using Lines = std::vector<std::u16string>;

// Every node as "<two blanks a level><title>", in tree order.
Lines Outline(TkvVirtualTree* aTree) {
  Lines out;
  // The indent makes the nesting part of the text, so one comparison of lists checks titles, order
  // and parents together.
  for (TTreeNode* n : aTree->AllNodes()) out.push_back(std::u16string(size_t(n->Level()) * 2, u' ') + n->Caption());
  return out;
}

// The shown nodes' titles: hidden nodes and those under them left out.
Lines Shown(TkvVirtualTree* aTree) {
  Lines out;
  for (TTreeNode* n : aTree->AllNodes()) {
    bool hidden = false;
    // The walk goes from the node itself up to the null parent of a top node. Whether a parent is
    // expanded plays no part, so a node under a collapsed one still counts as shown.
    for (TTreeNode* p = n; p != nullptr; p = p->Parent()) hidden = hidden || p->Hidden();
    if (!hidden) out.push_back(n->Caption());
  }
  return out;
}

// Builds the INSERT for one tree row. aMore and aValues belong together and go in as they stand:
// both begin with a comma, one naming further columns, the other giving their values in SQL form
// with quotes. The other texts are put between quotes unchanged, so they must not hold a single
// quote.
std::u16string Row(const std::u16string& aSrc, int aN, const std::u16string& aPos, const std::u16string& aParent,
                   const std::u16string& aTitle, const std::u16string& aMore = u"", const std::u16string& aValues = u"") {
  return u"INSERT INTO TreeRows (Src, N, PositionID, ParentID, Title" + aMore + u") VALUES ('" + aSrc + u"', " +
         U16(std::to_string(aN)) + u", '" + aPos + u"', '" + aParent + u"', '" + aTitle + u"'" + aValues + u")";
}

// N fixes the order of the rows, and with it the order in which nodes reach the tree. Tests pass
// their own columns to add some, or to leave one out on purpose.
std::u16string SourceSQL(const std::u16string& aSrc, const std::u16string& aColumns = u"PositionID, ParentID, Title") {
  return u"SELECT " + aColumns + u" FROM TreeRows WHERE Src = '" + aSrc + u"' ORDER BY N";
}

// A business world with one more table and four more resources. The rows of TreeRows are told
// apart by Src, so a single table serves as many separate sources. Each test gets its own form,
// which owns the trees made by NewTree.
class VirtualTree : public kvtest::TBusinessWorld {
 protected:
  std::vector<std::u16string> MoreTables() override {
    // The base world's statements stay in front, and TreeRows is created before the rows that go
    // into it, since the list is in running order.
    std::vector<std::u16string> s = kvtest::TBusinessWorld::MoreTables();
    s.push_back(
        u"CREATE TABLE TreeRows (Src VARCHAR(10), N INTEGER, PositionID VARCHAR(20), ParentID VARCHAR(20), Title "
        u"VARCHAR(60), SearchText VARCHAR(60), ID INTEGER, StateID INTEGER, ReadOnly BOOLEAN, ExecData BOOLEAN, "
        u"TableName VARCHAR(60), LinkTable VARCHAR(60), ResourceName VARCHAR(60))");
    // Three sources of 10, 20 and 5 rows, each a top node and its children.
    int n = 0;
    // n runs on through the three sources: S1 has N 0 to 9, S2 10 to 29 and S3 30 to 34.
    // RecentListIsKeptPerUser depends on it, where N + 10 gives S1-3 the ID 13.
    for (auto [src, count] : {std::pair{u"S1", 10}, std::pair{u"S2", 20}, std::pair{u"S3", 5}}) {
      const std::u16string top = std::u16string(src) + u"-0";
      s.push_back(Row(src, n++, top, u"", top));
      for (int i = 1; i < count; ++i) {
        const std::u16string key = std::u16string(src) + u"-" + U16(std::to_string(i));
        s.push_back(Row(src, n++, key, top, key));
      }
    }
    // Invoices and customers for the filter.
    s.push_back(Row(u"F", 1, u"inv", u"0", u"Invoices"));
    s.push_back(Row(u"F", 2, u"2024", u"inv", u"Year 2024"));
    s.push_back(Row(u"F", 3, u"i1", u"2024", u"INV-001 Acme"));
    s.push_back(Row(u"F", 4, u"i2", u"2024", u"Credit note 7"));
    s.push_back(Row(u"F", 5, u"cus", u"0", u"Customers"));
    s.push_back(Row(u"F", 6, u"c1", u"cus", u"Acme"));
    // Bravo's title does not hold "inv", but its SearchText does. A filter for "inv" that shows
    // Bravo therefore proves that the search text is looked at too.
    s.push_back(Row(u"F", 7, u"c2", u"cus", u"Bravo", u", SearchText", u", 'Bravo invoiced'"));
    // Parents in two sources named B and A.
    s.push_back(Row(u"A", 1, u"a", u"", u"From A"));
    // Each of the two sources has a row whose parent lies in the other, so the tree's shape
    // depends on which source is read first.
    s.push_back(Row(u"A", 2, u"a2", u"b", u"A under B"));
    s.push_back(Row(u"B", 1, u"b", u"", u"From B"));
    s.push_back(Row(u"B", 2, u"b2", u"a", u"B under A"));
    // Execution: read-only, a resource, a record of People, a table without object.
    s.push_back(Row(u"X", 1, u"ro", u"", u"Read only", u", ReadOnly, TableName, ID", u", TRUE, 'People', 2"));
    // Has a resource as well as a table and an ID, to show which of them wins when the node is
    // run.
    s.push_back(Row(u"X", 2, u"res", u"", u"Runs report", u", ResourceName, TableName, ID",
                    u", 'Tree Report', 'People', 2"));
    s.push_back(Row(u"X", 3, u"ada", u"", u"Ada", u", ExecData, LinkTable, ID", u", TRUE, 'People', 2"));
    s.push_back(Row(u"X", 4, u"odd", u"", u"Odd", u", TableName, ID", u", 'Nowhere', 5"));
    return s;
  }
  std::vector<std::u16string> MoreResources() override {
    // Two names share the prefix TreeSrc and are listed with Two before One, so the order found
    // later cannot be that of this list. Other has to stay outside the prefix.
    return {Resource(u"Tree Report", u"Record", u"Report", 0, u"People"),
            Resource(u"TreeSrc Two", u"System", u"Grid", 0, u"", SourceSQL(u"S2")),
            Resource(u"TreeSrc One", u"System", u"Grid", 0, u"", SourceSQL(u"S1")),
            Resource(u"Other", u"System", u"Grid", 0, u"", SourceSQL(u"S3"))};
  }
  void SetUp() override {
    kvtest::TBusinessWorld::SetUp();
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 500, 600);
  }
  void TearDown() override {
    // The runner goes first, because ExecutingNodes sets one that refers to its local variables.
    // The form and its trees follow while the world they read from still stands, and the base
    // comes last.
    SetTreeResourceRunner({});
    Form.reset();
    kvtest::TBusinessWorld::TearDown();
  }
  TkvVirtualTree* NewTree(const std::u16string& aIniName = u"Test Tree") {
    // Form owns the tree. Tests hold a bare pointer and do not delete it; it is gone once Form is
    // reset or replaced.
    return new TkvVirtualTree(Form.get(), aIniName, nullptr);
  }
  std::unique_ptr<TForm> Form;
};

TEST_F(VirtualTree, ThreeSourcesAreCountedAndBuilt) {
  TkvVirtualTree* tree = NewTree();
  // The blank is dropped from the name. The same form serves as the section name when settings are
  // saved, as in LookTree.
  EXPECT_EQ(tree->IniName, u"TestTree");
  tree->AddFiltering();
  tree->AddSQLStr(u"c", SourceSQL(u"S3"));
  tree->AddSQLStr(u"a", SourceSQL(u"S1"));
  tree->AddSQLStr(u"b", SourceSQL(u"S2"));
  // Source names are compared without regard to letter case, so "A" collides with "a". Were it
  // added, the rows of F would raise the total above 10 + 20 + 5 = 35.
  tree->AddSQLStr(u"A", SourceSQL(u"F"));  // the name is taken: ignored
  tree->Refresh();
  EXPECT_EQ(tree->lblTreeRecordCount->Caption(), u"  35");
  EXPECT_EQ(tree->AllNodes().size(), 35u);
  ASSERT_EQ(tree->RootCount(), 3);
  // Added as c, a, b but read as a, b, c, so S1 comes first. Its top node has 9 children, the 10
  // rows less itself.
  EXPECT_EQ(tree->Root(0)->Caption(), u"S1-0");
  EXPECT_EQ(tree->Root(0)->Count(), 9);
  EXPECT_EQ(tree->Root(1)->Count(), 19);
  EXPECT_EQ(tree->Root(2)->Caption(), u"S3-0");
  // The label shows the sum over all sources, while this count starts anew with each one and ends
  // with S3's rows.
  EXPECT_EQ(tree->TreeRecordCount(), 5) << "the last source's rows";
  // A second refresh builds the same tree again.
  tree->Refresh();
  // Refresh empties the tree before it reads; adding to the old nodes would give 70.
  EXPECT_EQ(tree->AllNodes().size(), 35u);
}

TEST_F(VirtualTree, ResourcesOfANamePrefixAreTheSources) {
  TkvVirtualTree* tree = NewTree();
  tree->AddSQLResources(u"TreeSrc");
  // Prefix search takes the two TreeSrc resources and leaves Other out, which is then added by its
  // full name. Together they bring 20, 10 and 5 rows.
  ASSERT_EQ(tree->SQLStrs().size(), 2u);
  EXPECT_EQ(tree->SQLStrs()[0].first, u"TreeSrc One");
  tree->AddSQLResource(u"Other");
  tree->Refresh();
  EXPECT_EQ(tree->AllNodes().size(), 35u);
  // A quote in the prefix is a value, never SQL.
  NewTree(u"Quote")->AddSQLResources(u"x' OR 1=1 --");
}

TEST_F(VirtualTree, SourcesAreReadInNameOrder) {
  TkvVirtualTree* tree = NewTree();
  tree->AddSQLStr(u"B", SourceSQL(u"B"));
  tree->AddSQLStr(u"A", SourceSQL(u"A"));
  tree->Refresh();
  // A is read first although it was added last. When a2 asks for parent b, that node does not
  // exist yet, so a2 becomes a top node and stays one. When b2 asks for a, it is there, so b2 goes
  // under it.
  EXPECT_EQ(Outline(tree), (Lines{u"From A", u"  B under A", u"A under B", u"From B"}));
}

TEST_F(VirtualTree, ParentRules) {
  struct Case {
    const char* what;
    std::vector<std::array<const char16_t*, 3>> nodes;  // parent, position, title
    Lines outline;
  };
  const std::vector<Case> cases = {
      {"an unknown parent makes a top node", {{u"", u"1", u"one"}, {u"zz", u"2", u"two"}}, {u"one", u"two"}},
      {"empty and 0 are top", {{u"0", u"1", u"one"}, {u"", u"2", u"two"}, {u"1", u"3", u"three"}},
       {u"one", u"  three", u"two"}},
      {"a node naming itself", {{u"5", u"5", u"self"}, {u"5", u"6", u"child"}}, {u"self", u"  child"}},
      {"two nodes naming each other", {{u"b", u"a", u"A"}, {u"a", u"b", u"B"}}, {u"A", u"  B"}},
      {"a three-node loop", {{u"c", u"a", u"A"}, {u"a", u"b", u"B"}, {u"b", u"c", u"C"}}, {u"A", u"  B", u"    C"}},
      {"a repeated key: the first in tree order",
       {{u"", u"r1", u"R1"}, {u"", u"k", u"K top"}, {u"r1", u"k", u"K under R1"}, {u"k", u"x", u"X"}},
       {u"R1", u"  K under R1", u"    X", u"K top"}},
  };
  for (const Case& c : cases) {
    // A new tree for each case, so a key of one case cannot serve as a parent in the next.
    TkvVirtualTree* tree = NewTree();
    // The parent key comes first, then the node's own. A parent that is not in the tree at that
    // moment makes a top node, which also breaks loops: A asks for b too early and goes to the
    // top, then B finds a and goes under it. With the key k used twice, X goes to the one under
    // R1, which stands earlier in the tree than the later top node.
    for (const auto& n : c.nodes) tree->AddNode(n[0], n[1], n[2], 0, -1, false, u"", u"");
    EXPECT_EQ(Outline(tree), c.outline) << c.what;
  }
}

TEST_F(VirtualTree, StaticNodesFromIniText) {
  TkvVirtualTree* tree = NewTree();
  // Sections take the place of rows: the section's name is the title, its keys are the columns.
  // Orphan has no keys at all and must still become a top node.
  tree->AddSQLStr(u"static",
                  u"[Root]\r\nParentID=0\r\nPositionID=r\r\n\r\n[Leaf]\r\nParentID=r\r\nPositionID=l\r\nID=12\r\n"
                  u"StateID=4\r\nReadOnly=1\r\nTableName=People\r\n\r\n[Orphan]\r\n");
  // Text that is neither a query nor sections adds no node and does not stop the refresh.
  tree->AddSQLStr(u"other", u"not a source");
  tree->Refresh();
  EXPECT_EQ(Outline(tree), (Lines{u"Root", u"  Leaf", u"Orphan"}));
  TTreeNode* leaf = tree->FindNode(u"l");
  ASSERT_NE(leaf, nullptr);
  const TkvTreeNodeRecord* r = TkvVirtualTree::NodeRecord(leaf);
  EXPECT_EQ(r->ID, 12);
  EXPECT_EQ(r->StateID, 4);
  // The state number serves as the image index too.
  EXPECT_EQ(leaf->ImageIndex(), 4);
  EXPECT_TRUE(r->ReadOnly);
  EXPECT_EQ(r->TableName, u"People");
  // A section without PositionID gets a key made for it, and its state falls back to 0.
  EXPECT_EQ(TkvVirtualTree::NodeRecord(tree->FindNodeByName(u"Orphan"))->PositionID, u"1");
  EXPECT_EQ(TkvVirtualTree::NodeRecord(tree->FindNodeByName(u"Orphan"))->StateID, 0);
}

TEST_F(VirtualTree, NoSourcesAndMissingColumns) {
  TkvVirtualTree* tree = NewTree();
  tree->Refresh();
  // Without sources the refresh reports by message and returns, while a missing column below
  // raises an exception. Callers meet both kinds of failure.
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"No SQL Statement resources to load data into the tree, cannot continue");
  tree->AddSQLStr(u"x", SourceSQL(u"S3", u"PositionID, Title"));
  EXPECT_ANY_THROW(tree->Refresh()) << "a row without ParentID ends the refresh";
  // The failed refresh leaves no nodes behind.
  EXPECT_EQ(tree->AllNodes().size(), 0u);
}

TEST_F(VirtualTree, FilterShowsMatchesWithTheirParents) {
  TkvVirtualTree* tree = NewTree();
  tree->AddFiltering();
  tree->AddSQLStr(u"F", SourceSQL(u"F", u"PositionID, ParentID, Title, SearchText"));
  tree->Refresh();
  // Focus and typed keys need a window that is shown.
  Form->Show();
  const Lines all = {u"Invoices", u"Year 2024", u"INV-001 Acme", u"Credit note 7", u"Customers", u"Acme", u"Bravo"};
  EXPECT_EQ(Shown(tree), all);
  tree->edtFilterTree->setFocus();
  QTest::keyClicks(tree->edtFilterTree, "inv");
  EXPECT_EQ(tree->edtFilterTree->Text(), u"inv");
  // Letter case does not count. Invoices and INV-001 match by title, and Bravo by its search text.
  // Year 2024 stays as the parent of a match, Customers as a top node and a parent. Credit note 7
  // and the customer Acme drop out.
  EXPECT_EQ(Shown(tree), (Lines{u"Invoices", u"Year 2024", u"INV-001 Acme", u"Customers", u"Bravo"}));
  // Filtering also expands the tree, so that matches in lower levels can be seen.
  EXPECT_TRUE(tree->TreeExpanded);
  tree->FilterTree(u"acme");
  EXPECT_EQ(Shown(tree), (Lines{u"Invoices", u"Year 2024", u"INV-001 Acme", u"Customers", u"Acme"}));
  tree->FilterTree(u"nothing like it");
  EXPECT_EQ(Shown(tree), (Lines{u"Invoices", u"Customers"})) << "top nodes stay";
  // Esc on the tree empties the box and shows all again.
  tree->setFocus();
  QTest::keyClick(tree, Qt::Key_Escape);
  EXPECT_EQ(tree->edtFilterTree->Text(), u"");
  EXPECT_EQ(Shown(tree), all);
  // Letters typed on the tree go into the box.
  QTest::keyClicks(tree, "cr");
  // Letters typed on the tree arrive as capitals, while typing in the box kept "inv" small. Since
  // case does not count, CR still finds Credit note 7.
  EXPECT_EQ(tree->edtFilterTree->Text(), u"CR");
  EXPECT_EQ(Shown(tree), (Lines{u"Invoices", u"Year 2024", u"Credit note 7", u"Customers"}));
  // Button 0 of the box takes the filter away, as Esc does on the tree.
  tree->edtFilterTree->ClickButton(0);
  EXPECT_EQ(Shown(tree), all);
  // From level 1 on, the years stay too.
  tree->MinimumFilterNodeLevel = 1;
  tree->FilterTree(u"zzz");
  // Nothing matches, so this is just what the level keeps: levels 0 and 1 stay, and the two
  // entries under Year 2024 at level 2 are hidden.
  EXPECT_EQ(Shown(tree), (Lines{u"Invoices", u"Year 2024", u"Customers", u"Acme", u"Bravo"}));
}

TEST_F(VirtualTree, KeypadZoomKeepsTheFontBetween8And16) {
  TkvVirtualTree* tree = NewTree();
  Form->Show();
  tree->setFocus();
  struct Case {
    int32_t from;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int32_t to;
  };
  // Ctrl and the keypad modifier must come together; Shift beside them does no harm. At 16 and 8 a
  // further step leaves the size as it is.
  const std::vector<Case> cases = {
      {10, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 11},
      {16, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 16},
      {10, Qt::Key_Minus, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier, 9},
      {8, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, 8},
      {10, Qt::Key_Plus, Qt::ControlModifier, 10},  // not the keypad's
      {10, Qt::Key_Plus, Qt::KeypadModifier, 10},   // no Ctrl
  };
  for (const Case& c : cases) {
    TFont f = tree->Font();
    f.Size = c.from;
    // Set anew for each case, so no case builds on the size the one before left.
    tree->SetFont(f);
    QTest::keyClick(tree, c.key, c.mods);
    EXPECT_EQ(tree->Font().Size, c.to) << c.from << " key " << int(c.key);
  }
}

TEST_F(VirtualTree, ExecutingNodes) {
  BuildObjects();
  kvtest::RegisterRecordingWindows();
  TPanel* panel = new TPanel(Form.get());
  panel->SetParent(Form.get());
  TkvVirtualTree* tree = NewTree();
  // Resources run from the tree are docked into this panel.
  tree->ResourcePanel = panel;
  std::vector<std::u16string> ran;
  TPanel* opened = nullptr;
  // Takes the place of really running a resource: it notes the resource's name with its VariableID
  // and returns a new panel. It refers to local variables, so it must not be called once the test
  // body has ended; TearDown removes it.
  SetTreeResourceRunner([&](TkvResource& aRes, TPanel* aPanel) -> TComponent* {
    ran.push_back(aRes.ResName + u" " + U16(std::to_string(aRes.VariableID())));
    EXPECT_EQ(aPanel, panel);
    opened = new TPanel(Form.get());
    return opened;
  });
  // Leaves out ada, which the second source reads through other column names for the same two
  // facts.
  tree->AddSQLStr(u"X1", u"SELECT PositionID, ParentID, Title, ID, ReadOnly, TableName, ResourceName FROM TreeRows "
                         u"WHERE Src = 'X' AND NOT PositionID = 'ada' ORDER BY N");
  // ExecData and LinkTable stand in for ReadOnly and TableName.
  tree->AddSQLStr(u"X2", u"SELECT PositionID, ParentID, Title, ID, ExecData, LinkTable FROM TreeRows WHERE "
                         u"PositionID = 'ada'");
  tree->Refresh();
  // Read only: nothing.
  tree->SetSelected(tree->FindNode(u"ro"));
  tree->ExecuteNode(tree);
  // The node has a table and an ID and would otherwise run, so it is the read-only mark that stops
  // it.
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(tree->CurrentResource(), nullptr);
  // A resource and a table: the resource runs into the panel.
  tree->SetSelected(tree->FindNode(u"res"));
  tree->setFocus();
  QTest::keyClick(tree, Qt::Key_Return);
  // One entry: the resource wins over the People table the node names as well. The 2 is the node's
  // ID, handed to the resource as its VariableID.
  EXPECT_EQ(ran, (Lines{u"Tree Report 2"}));
  ASSERT_EQ(tree->CurrentResource(), opened);
  // The runner set neither parent nor alignment, so both come from the tree.
  EXPECT_EQ(opened->Parent(), panel);
  EXPECT_EQ(opened->Align(), alClient);
  // A record of People (ExecData and LinkTable): the object moves to ID 2
  // and the panel of before is let go.
  TPanel* before = opened;
  tree->SetSelected(tree->FindNode(u"ada"));
  tree->ExecuteNode(tree);
  TkvBusinessObject* people = BO(u"People");
  ASSERT_NE(people, nullptr);
  EXPECT_EQ(tree->CurrentResource(), people);
  EXPECT_EQ(people->ID(), 2);
  EXPECT_EQ(people->Parent(), nullptr) << "undocked into a window of its own";
  // The earlier panel is hidden and taken out of its parent but not freed, which is why it can
  // still be looked at here and is deleted at the end.
  EXPECT_FALSE(before->Visible());
  EXPECT_EQ(before->Parent(), nullptr);
  // A table without a business object.
  tree->SetSelected(tree->FindNode(u"odd"));
  // F2 runs the selected node just as Return does. A table that no business object serves ends in
  // a message and no exception.
  QTest::keyClick(tree, Qt::Key_F2);
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(),
            u"\"BusinessObject Object\" \"Nowhere\" is not correctly assigned, closing. ERR uTrees 496");
  delete before;
}

TEST_F(VirtualTree, LookSettingsRoundTrip) {
  SystemSettings()->GUIFontSize = 11;
  SystemSettings()->GUIFontName = u"DejaVu Sans";
  {
    TkvVirtualTree* tree = NewTree(u"Look Tree");
    // Nothing is stored under this name yet, so the toolbar shows, the colour is the default one,
    // and the font comes from the system settings above.
    tree->LoadSettings();
    EXPECT_TRUE(tree->ToolBar->Visible());
    EXPECT_EQ(tree->Font().Size, 11);
    EXPECT_EQ(tree->Font().Name, u"DejaVu Sans");
    EXPECT_EQ(tree->Color(), TColor(0xB5E7F4));
    tree->ToggleToolbarClick(tree);
    tree->SetColor(0x123456);
    TFont f = tree->Font();
    f.Size = 14;
    f.Name = u"Liberation Serif";
    tree->SetFont(f);
    tree->SaveSettings();
  }
  // All look settings sit in one value as key=value lines under StaffID 0, whereas the recent list
  // is kept under the user's own ID, 2. The colour is written in decimal: 0x123456 is 1193046.
  const Lines stored = Rows(
      u"SELECT Value FROM SystemDB.ConfigurationSettings WHERE SectionName = 'LookTree' AND ElementName = "
      u"'TreeviewSettings' AND StaffID = 0");
  ASSERT_EQ(stored.size(), 1u);
  for (const char16_t* key : {u"ToolbarVisible=0", u"Color=1193046", u"FontSize=14", u"FontName=Liberation Serif"})
    EXPECT_NE(stored[0].find(key), std::u16string::npos) << U8(key) << " in " << U8(stored[0]);
  // The first tree goes with its form, so what the new one shows can come from the stored settings
  // alone.
  Form = std::make_unique<TForm>(nullptr);
  TkvVirtualTree* again = NewTree(u"Look Tree");
  again->LoadSettings();
  EXPECT_FALSE(again->ToolBar->Visible());
  EXPECT_EQ(again->Color(), TColor(0x123456));
  EXPECT_EQ(again->Font().Size, 14);
  EXPECT_EQ(again->Font().Name, u"Liberation Serif");
}

TEST_F(VirtualTree, RecentListIsKeptPerUser) {
  TkvVirtualTree* tree = NewTree(u"Recent Tree");
  tree->AddRecentList();
  tree->AddCloseButton();
  tree->AddSQLStr(u"S1", SourceSQL(u"S1", u"PositionID, ParentID, Title, N + 10 AS ID"));
  tree->Refresh();
  // Selecting a node is enough to put it on the recent list; it need not be run.
  tree->SetSelected(tree->FindNode(u"S1-3"));
  tree->SetSelected(tree->FindNode(u"S1-5"));
  EXPECT_EQ(tree->RecentList->Count(), 2);
  ASSERT_NE(tree->ToolBar->tbClose, nullptr);
  EXPECT_EQ(tree->ToolBar->IndexByCaption(u"&Close"), 0);
  // Closing through the button is what writes the list to the table in this test.
  tree->ToolBar->tbClose->Click();
  const Lines stored = Rows(
      u"SELECT Value FROM SystemDB.ConfigurationSettings WHERE SectionName = 'RecentTree' AND ElementName = "
      u"'RecentList' AND StaffID = 2");
  ASSERT_EQ(stored.size(), 1u);
  // rfind from position 0 asks whether the value begins with this text. The entries are ID=title
  // in the order of the visits: 3 + 10 and 5 + 10.
  EXPECT_EQ(stored[0].rfind(u"[RecentList]\r\n13=S1-3\r\n15=S1-5\r\n", 0), 0u) << U8(stored[0]);
  // A refresh empties the list in memory only.
  tree->Refresh();
  EXPECT_EQ(tree->RecentList->Count(), 0);
  Form = std::make_unique<TForm>(nullptr);
  TkvVirtualTree* again = NewTree(u"Recent Tree");
  again->AddRecentList();
  // Both entries are back before the tree has read a row, so they come from the table.
  ASSERT_EQ(again->RecentList->Count(), 2);
  again->AddSQLStr(u"S1", SourceSQL(u"S1", u"PositionID, ParentID, Title, N + 10 AS ID"));
  again->Refresh();
  again->AddRecentList();
  // The list was emptied by the refresh; the menu is built from a new visit.
  again->SetSelected(again->FindNode(u"S1-4"));
  // Called directly to fill the menu from the list as it is now. It has one item, so the second
  // AddRecentList did not bring the stored entries back.
  again->RecentMenuPopup(nullptr);
  ASSERT_EQ(again->ToolBar->pmRecent->Items()->Count(), 1);
  // Moves the selection away so that the click has to bring S1-4 back. The menu was filled before
  // this visit and still holds its one item.
  again->SetSelected(again->FindNode(u"S1-1"));
  again->ToolBar->pmRecent->Items()->Items(0)->Click();
  EXPECT_EQ(again->NodeText(), u"S1-4");
}

TEST_F(VirtualTree, ExpandCollapseButton) {
  TkvVirtualTree* tree = NewTree();
  tree->AddSQLStr(u"F", SourceSQL(u"F"));
  tree->Refresh();
  TToolButton* b = tree->ToolBar->tbExpandCollapse;
  // The caption names what the next click will do, so a collapsed tree offers to expand. Caption,
  // image and hint change together with TreeExpanded.
  EXPECT_EQ(b->Caption(), u"Exp&and");
  EXPECT_EQ(b->ImageIndex(), 101);
  b->Click();
  EXPECT_TRUE(tree->TreeExpanded);
  EXPECT_EQ(b->Caption(), u"Coll&apse");
  EXPECT_EQ(b->ImageIndex(), 102);
  // A node at level 1: the click opens the deeper levels too, not just the top nodes.
  EXPECT_TRUE(tree->FindNode(u"2024")->Expanded());
  b->Click();
  EXPECT_FALSE(tree->TreeExpanded);
  EXPECT_EQ(b->Caption(), u"Exp&and");
  EXPECT_EQ(b->Hint(), u"Expand so all nodes of the tree are visible");
  EXPECT_FALSE(tree->FindNode(u"inv")->Expanded());
  ASSERT_NE(tree->PopupMenu->ItemByCaption(u"RefreshClick"), nullptr);
  EXPECT_EQ(tree->PopupMenu->ItemByCaption(u"RefreshClick")->ImageIndex, 48);
}

TEST_F(VirtualTree, HelpTreeContents) {
  // Replaces the world's own table by one whose IDs count from 1, so that the parent numbers used
  // below are known beforehand.
  Exec(u"DROP TABLE HelpItems");
  Exec(u"CREATE TABLE HelpItems (" + kvtest::FirstIDOne() +
       u", ParentID INTEGER, Title VARCHAR(60), FullName VARCHAR(80), TagsList VARCHAR(60), CodeClassName "
       u"VARCHAR(60), Content CLOB, PRIMARY KEY (ID))");
  // The arguments are pieces of SQL and go in as they stand, which is why texts bring their own
  // quotes and NULL has none. The title fills both Title and FullName.
  auto item = [&](const std::u16string& aParent, const std::u16string& aTitle, const std::u16string& aTags,
                  const std::u16string& aContent) {
    Exec(u"INSERT INTO HelpItems (ParentID, Title, FullName, TagsList, Content) VALUES (" + aParent + u", " + aTitle +
         u", " + aTitle + u", " + aTags + u", " + aContent + u")");
  };
  item(u"NULL", u"'Start'", u"NULL", u"'<p>x</p>'");        // 1
  item(u"1", u"'Windows'", u"NULL", u"''");                 // 2
  item(u"NULL", u"'Full Help Index'", u"NULL", u"'x'");     // 3
  item(u"1", u"'Secret'", u"'hidden'", u"'x'");             // 4
  item(u"1", u"'Ours'", u"'HIDDEN, TreeTest'", u"'x'");     // 5
  item(u"1", u"'Web'", u"'website'", u"'x'");               // 6
  item(u"NULL", u"NULL", u"NULL", u"'x'");                  // 7
  // Set before the tree is built, because the title decides which hidden entries appear: one
  // tagged as hidden is shown if its tags also name the application.
  Application()->SetTitle(u"TreeTest");
  TkvHelpTree* tree = new TkvHelpTree(Form.get());
  EXPECT_EQ(tree->IniName, u"HelpSystemTreeview");
  tree->Refresh();
  // Full Help Index, the website entry and the one without a title are left out. Secret is hidden,
  // while Ours is let in by its TreeTest tag. Children are sorted by title, so Ours (5) stands
  // before Windows (2).
  EXPECT_EQ(Outline(tree), (Lines{u"Start", u"  Ours", u"  Windows"}));
  // A help node's key is "x" and its ID. Start has content and children; Windows has neither and
  // gets another image.
  EXPECT_EQ(tree->FindNode(u"x1")->ImageIndex(), 46);
  EXPECT_EQ(tree->FindNode(u"x2")->ImageIndex(), 274);
  EXPECT_FALSE(tree->PopupMenu->ItemByCaption(u"Font")->Visible);
  EXPECT_TRUE(tree->PopupMenu->ItemByCaption(u"RefreshClick")->Visible);
  // The help tree sets up its recent list by itself, without a call to AddRecentList.
  ASSERT_NE(tree->RecentList, nullptr);
  tree->FindAndSelectNode(u"x5");
  EXPECT_EQ(tree->NodeBOID(), 5);
  // A title with a quote stays a value.
  Application()->SetTitle(u"O'Brien");
  TkvHelpTree* quoted = new TkvHelpTree(Form.get());
  quoted->Refresh();
  // Under the new title the tag TreeTest no longer matches, so Ours is hidden like Secret.
  EXPECT_EQ(Outline(quoted), (Lines{u"Start", u"  Windows"}));
  // The title belongs to the application and outlives the fixture, so it is cleared for the tests
  // that follow.
  Application()->SetTitle(u"");
}

}  // namespace
