// TNodeTree: a tree of node records on a QTreeView. Each node has a
// caption, an image index (into the tree's image list, -1 for none), a
// pointer of the caller's (Data, never freed by the tree) and its children;
// the tree owns its nodes. The current node is the view's current index;
// OnChange fires when it moves.
//
// Keyboard search: printable keys typed within 400 ms of each other (the
// GUI's WaitClock) gather into one text; each key moves the current node to
// the first shown node, from the current one on (from the next one for the
// first key of a text), whose caption starts with the text, ignoring case,
// and wraps round to the top. A pause longer than the interval starts a new
// text; a key that matches nothing leaves the current node where it was.
//
// A node can be hidden (its row and its children's rows are not shown; the
// node stays in the tree). Between BeginUpdate and EndUpdate nodes are added
// without telling the view row by row: EndUpdate shows the new nodes at
// once, a cheaper way to fill a large tree.
//
// Threading: main thread only.
#pragma once

#include <QTreeView>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/zqbcontrols.h"

class TImageList;
class TNodeTree;
class TNodeTreeModel;

class TTreeNode {
 public:
  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(const std::u16string& Value);
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t Value);
  void* Data = nullptr;
  TTreeNode* Parent() const { return FParent; }
  int32_t Count() const { return int32_t(FChildren.size()); }
  TTreeNode* Item(int32_t Index) const;
  // The position among its parent's children (or among the roots).
  int32_t Index() const;
  // 0 for a root.
  int32_t Level() const;
  bool HasChildren() const { return !FChildren.empty(); }
  bool Expanded() const;
  void SetExpanded(bool Value);
  TNodeTree* Tree() const { return FTree; }
  bool Hidden() const { return FHidden; }

 private:
  friend class TNodeTree;
  friend class TNodeTreeModel;
  TTreeNode(TNodeTree* Tree, TTreeNode* Parent) : FTree(Tree), FParent(Parent) {}
  TNodeTree* FTree;
  TTreeNode* FParent;
  std::u16string FCaption;
  int32_t FImageIndex = -1;
  bool FHidden = false;
  // Where the node stood among its siblings when last asked (checked
  // before use: a stale hint costs a scan, never a wrong answer).
  mutable int32_t FIndexHint = 0;
  std::vector<std::unique_ptr<TTreeNode>> FChildren;
};

class TNodeTree : public TWidgetControl<QTreeView> {
  ZQB_CLASS(TNodeTree, TControl)
 public:
  using TNodeEvent = std::function<void(TObject* Sender, TTreeNode* Node)>;
  static constexpr int32_t kSearchIntervalMs = 400;

  explicit TNodeTree(TComponent* AOwner);
  ~TNodeTree() override;

  // A new last child of Parent (a new last root when Parent is nullptr).
  TTreeNode* AddChild(TTreeNode* Parent, const std::u16string& Caption, int32_t ImageIndex = -1,
                      void* Data = nullptr);
  // Removes the node and its children (the current node moves to a
  // neighbour when it was among them).
  void Delete(TTreeNode* Node);
  void DeleteChildren(TTreeNode* Node);
  void Clear();
  int32_t RootCount() const { return int32_t(FRoots.size()); }
  TTreeNode* Root(int32_t Index) const;
  // Every node, depth first, parents before their children.
  std::vector<TTreeNode*> AllNodes() const;
  // The first node with that caption (ignoring case), depth first; nullptr.
  TTreeNode* FindNode(const std::u16string& Caption) const;

  TTreeNode* Selected() const;
  void SetSelected(TTreeNode* Node);
  void FullExpand();
  void FullCollapse();
  // Shows the node (its parents expanded) and scrolls to it.
  void MakeVisible(TTreeNode* Node);
  // Hides or shows the node's row (with its children's rows).
  void SetNodeHidden(TTreeNode* Node, bool Value);
  // Adding without row-by-row notices (see above); nests.
  void BeginUpdate();
  void EndUpdate();

  TImageList* Images() const { return FImages; }
  void SetImages(TImageList* Value);

  // The keyboard search's text so far ("" after a pause).
  const std::u16string& SearchText() const { return FSearchText; }
  // One typed character of the keyboard search (what a key press does).
  void SearchKey(char16_t Key);

  TNodeEvent OnChange;

 protected:
  void keyboardSearch(const QString& Search) override;
  void currentChanged(const QModelIndex& Current, const QModelIndex& Previous) override;

 private:
  friend class TTreeNode;
  friend class TNodeTreeModel;
  QModelIndex IndexOf(const TTreeNode* Node) const;
  TTreeNode* NodeOf(const QModelIndex& Index) const;
  void NodeChanged(TTreeNode* Node);
  // The shown nodes in display order.
  std::vector<TTreeNode*> ShownNodes() const;
  std::vector<std::unique_ptr<TTreeNode>> FRoots;
  TNodeTreeModel* FModel;
  TImageList* FImages = nullptr;
  std::u16string FSearchText;
  int64_t FLastKeyMs = 0;
  int32_t FUpdateCount = 0;
};
