// The tree of node records: building and removing nodes, expand and
// collapse, the current node and its event, the keyboard search on an
// injected clock, typed as keys; hidden nodes and a fill in one update.
#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbnodetree.h"

namespace {

class TNodeTreeClock : public TWaitClock {
 public:
  void Sleep(int32_t Milliseconds) override { Now += Milliseconds; }
  int64_t NowMs() override { return Now; }
  int64_t Now = 1000;
};

class NodeTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetWaitClock(&Clock);
    Tree = std::make_unique<TNodeTree>(nullptr);
    Tree->resize(300, 400);
    // Tables: Customers, Orders, Order Lines; Views: Overdue; Other: Ordinal.
    Tables = Tree->AddChild(nullptr, u"Tables", 3);
    for (const char16_t* name : {u"Customers", u"Orders", u"Order Lines"}) Tree->AddChild(Tables, name, 4);
    Views = Tree->AddChild(nullptr, u"Views", 5);
    Tree->AddChild(Views, u"Overdue", 6, &Marker);
    Other = Tree->AddChild(nullptr, u"Ordinal", -1);
  }
  void TearDown() override {
    Tree.reset();
    SetWaitClock(nullptr);
  }
  std::u16string Current() const { return Tree->Selected() ? Tree->Selected()->Caption() : u"(none)"; }

  TNodeTreeClock Clock;
  std::unique_ptr<TNodeTree> Tree;
  TTreeNode* Tables = nullptr;
  TTreeNode* Views = nullptr;
  TTreeNode* Other = nullptr;
  int Marker = 7;
};

TEST_F(NodeTreeTest, NodesKeepCaptionImageDataAndPlace) {
  ASSERT_EQ(Tree->RootCount(), 3);
  EXPECT_EQ(Tables->Count(), 3);
  TTreeNode* overdue = Views->Item(0);
  EXPECT_EQ(overdue->Caption(), u"Overdue");
  EXPECT_EQ(overdue->ImageIndex(), 6);
  EXPECT_EQ(overdue->Data, &Marker);
  EXPECT_EQ(overdue->Parent(), Views);
  EXPECT_EQ(overdue->Level(), 1);
  EXPECT_EQ(Tables->Item(2)->Index(), 2);
  EXPECT_EQ(Tables->Item(3), nullptr);
  EXPECT_EQ(Tree->FindNode(u"order lines"), Tables->Item(2)) << "found ignoring case";
  EXPECT_EQ(Tree->FindNode(u"Nothing"), nullptr);
  std::vector<std::u16string> order;
  for (TTreeNode* n : Tree->AllNodes()) order.push_back(n->Caption());
  EXPECT_EQ(order, (std::vector<std::u16string>{u"Tables", u"Customers", u"Orders", u"Order Lines", u"Views",
                                                u"Overdue", u"Ordinal"}));
  // The view shows what the records hold, icons from the image list.
  TImageList images(nullptr);
  images.AddPlaceholders(8);
  Tree->SetImages(&images);
  const QModelIndex views = Tree->model()->index(1, 0);
  EXPECT_EQ(views.data().toString(), QString("Views"));
  EXPECT_FALSE(views.data(Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_TRUE(Tree->model()->index(2, 0).data(Qt::DecorationRole).isNull()) << "image -1 shows none";
  EXPECT_EQ(Tree->model()->rowCount(views), 1);
  overdue->SetCaption(u"Overdue Invoices");
  EXPECT_EQ(Tree->model()->index(0, 0, views).data().toString(), QString("Overdue Invoices"));
  Tree->SetImages(nullptr);
}

TEST_F(NodeTreeTest, ExpandCollapseAndDeleteKeepTheModelInStep) {
  EXPECT_FALSE(Tables->Expanded());
  Tree->FullExpand();
  EXPECT_TRUE(Tables->Expanded());
  EXPECT_TRUE(Views->Expanded());
  Views->SetExpanded(false);
  EXPECT_FALSE(Views->Expanded());
  EXPECT_TRUE(Tables->Expanded());
  Tree->FullCollapse();
  EXPECT_FALSE(Tables->Expanded());
  // Making a node current opens its parents.
  Tree->SetSelected(Views->Item(0));
  EXPECT_TRUE(Views->Expanded());
  EXPECT_EQ(Current(), u"Overdue");

  Tree->Delete(Tables->Item(1));
  EXPECT_EQ(Tables->Count(), 2);
  EXPECT_EQ(Tables->Item(1)->Caption(), u"Order Lines");
  EXPECT_EQ(Tree->model()->rowCount(Tree->model()->index(0, 0)), 2);
  // Deleting the current node's branch moves the current node off it.
  Tree->Delete(Views);
  EXPECT_EQ(Tree->RootCount(), 2);
  EXPECT_NE(Current(), u"Overdue");
  Tree->DeleteChildren(Tables);
  EXPECT_FALSE(Tables->HasChildren());
  Tree->Clear();
  EXPECT_EQ(Tree->RootCount(), 0);
  EXPECT_EQ(Tree->Selected(), nullptr);
  EXPECT_EQ(Tree->model()->rowCount(), 0);
}

TEST_F(NodeTreeTest, CurrentNodeChangesFireOnChange) {
  std::vector<std::u16string> changes;
  Tree->OnChange = [&](TObject*, TTreeNode* Node) { changes.push_back(Node ? Node->Caption() : u"(none)"); };
  Tree->SetSelected(Tables->Item(1));
  Tree->SetSelected(Other);
  Tree->SetSelected(Other);
  EXPECT_EQ(changes, (std::vector<std::u16string>{u"Orders", u"Ordinal"})) << "a repeat is no change";
  // The arrow keys move the current node too.
  Tree->show();
  Tree->setFocus();
  QTest::keyClick(Tree.get(), Qt::Key_Up);
  EXPECT_EQ(Current(), u"Views");
  EXPECT_EQ(changes.back(), u"Views");
}

TEST_F(NodeTreeTest, KeysTypedWithinTheIntervalSearchTogether) {
  Tree->FullExpand();
  Tree->show();
  Tree->setFocus();
  Tree->SetSelected(Tables);
  struct TStep {
    char Key;
    int32_t PauseMs;  // before the key
    const char16_t* Expected;
    const char16_t* Text;
  };
  const std::vector<TStep> steps = {
      // "or" typed together: Orders, then "order " stays on it ... "order l".
      {'o', 0, u"Orders", u"o"},
      {'r', 100, u"Orders", u"or"},
      {'d', 399, u"Orders", u"ord"},
      {'e', 400, u"Orders", u"orde"},
      {'r', 10, u"Orders", u"order"},
      {' ', 10, u"Order Lines", u"order "},
      // A pause over the interval starts again, from the next node on.
      {'o', 401, u"Overdue", u"o"},
      // The same key again steps on through the captions starting with it
      // and wraps round past the end.
      {'o', 50, u"Ordinal", u"oo"},
      {'o', 50, u"Orders", u"ooo"},
      // A text that matches nothing leaves the current node.
      {'x', 50, u"Orders", u"ooox"},
      {'c', 500, u"Customers", u"c"},
      {'z', 500, u"Customers", u"z"},
  };
  for (const TStep& s : steps) {
    Clock.Now += s.PauseMs;
    QTest::keyClick(Tree.get(), s.Key);
    EXPECT_EQ(Current(), s.Expected) << "key '" << s.Key << "'";
    EXPECT_EQ(Tree->SearchText(), s.Text) << "key '" << s.Key << "'";
  }
}

TEST_F(NodeTreeTest, SearchSkipsNodesOfCollapsedBranches) {
  // Only the roots are shown: "o" passes over Overdue under the closed Views.
  Tree->SetSelected(Tables);
  Tree->FullCollapse();
  Tree->SearchKey(u'o');
  EXPECT_EQ(Current(), u"Ordinal");
  Views->SetExpanded(true);
  Clock.Now += 1000;
  Tree->SearchKey(u'o');
  Tree->SearchKey(u'v');
  EXPECT_EQ(Current(), u"Overdue");
  // An empty tree takes keys without a current node.
  Tree->Clear();
  Clock.Now += 1000;
  Tree->SearchKey(u'a');
  EXPECT_EQ(Tree->Selected(), nullptr);
}

TEST_F(NodeTreeTest, HiddenNodesAreNotShownNorSearched) {
  Tree->FullExpand();
  TTreeNode* orders = Tables->Item(1);
  Tree->SetNodeHidden(orders, true);
  EXPECT_TRUE(orders->Hidden());
  EXPECT_TRUE(Tree->isRowHidden(1, Tree->model()->index(0, 0)));
  // "or" passes over the hidden Orders to Order Lines.
  Tree->SetSelected(Tables);
  Tree->SearchKey(u'o');
  Tree->SearchKey(u'r');
  EXPECT_EQ(Current(), u"Order Lines");
  // A hidden parent hides its children from the search too.
  Tree->SetNodeHidden(Views, true);
  Clock.Now += 1000;
  Tree->SetSelected(Tables);
  Tree->SearchKey(u'o');
  Tree->SearchKey(u'v');
  EXPECT_EQ(Current(), u"Order Lines") << "\"ov\" finds nothing: Overdue is under the hidden Views";
  Tree->SetNodeHidden(orders, false);
  EXPECT_FALSE(Tree->isRowHidden(1, Tree->model()->index(0, 0)));
}

TEST_F(NodeTreeTest, AFillInOneUpdateShowsEveryNodeAtItsEnd) {
  Tree->Clear();
  Tree->BeginUpdate();
  TTreeNode* top = Tree->AddChild(nullptr, u"Top");
  std::vector<TTreeNode*> children;
  for (int i = 0; i < 500; ++i) children.push_back(Tree->AddChild(top, u"Child " + std::u16string(1, char16_t(u'a' + i % 26))));
  Tree->SetNodeHidden(children[7], true);
  Tree->BeginUpdate();  // nests
  Tree->AddChild(nullptr, u"Second");
  Tree->EndUpdate();
  Tree->EndUpdate();
  Tree->EndUpdate();  // one too many: nothing
  ASSERT_EQ(Tree->model()->rowCount(), 2);
  const QModelIndex topIndex = Tree->model()->index(0, 0);
  EXPECT_EQ(Tree->model()->rowCount(topIndex), 500);
  EXPECT_TRUE(Tree->isRowHidden(7, topIndex)) << "the hidden flag kept through the update";
  EXPECT_FALSE(Tree->isRowHidden(8, topIndex));
  EXPECT_EQ(children[499]->Index(), 499);
  // A node deleted: the places of those after it move up.
  Tree->Delete(children[3]);
  EXPECT_EQ(children[499]->Index(), 498);
  EXPECT_EQ(children[4]->Index(), 3);
  EXPECT_EQ(Tree->model()->rowCount(topIndex), 499);
}

}  // namespace
