// The tree of node records (see zqbnodetree.h).
#include "platform/gui/zqbnodetree.h"

#include <QAbstractItemModel>

#include <algorithm>

#include "platform/gui/zqbguiservices.h"

// The item model over the tree's node records: one column, the internal
// pointer of an index is its node.
class TNodeTreeModel : public QAbstractItemModel {
 public:
  explicit TNodeTreeModel(TNodeTree* Tree) : FTree(Tree) {}

  // An invalid index stands for the invisible root above the top level, so it maps to FRoots. A
  // valid one carries its node in internalPointer, which holds only while that node is alive.
  const std::vector<std::unique_ptr<TTreeNode>>& ChildrenOf(const QModelIndex& Parent) const {
    return Parent.isValid() ? static_cast<TTreeNode*>(Parent.internalPointer())->FChildren : FTree->FRoots;
  }
  QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override {
    const auto& children = ChildrenOf(Parent);
    if (Column != 0 || Row < 0 || size_t(Row) >= children.size()) return QModelIndex();
    return createIndex(Row, 0, children[size_t(Row)].get());
  }
  // The view climbs the tree through this. A root has no parent node and gives the invalid index;
  // otherwise the parent's own row comes from TTreeNode::Index, so the index equals the one
  // index() would make.
  QModelIndex parent(const QModelIndex& Index) const override {
    if (!Index.isValid()) return QModelIndex();
    TTreeNode* up = static_cast<TTreeNode*>(Index.internalPointer())->Parent();
    return up == nullptr ? QModelIndex() : createIndex(up->Index(), 0, up);
  }
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override {
    if (Parent.isValid() && Parent.column() != 0) return 0;
    return int(ChildrenOf(Parent).size());
  }
  int columnCount(const QModelIndex& = QModelIndex()) const override { return 1; }
  QVariant data(const QModelIndex& Index, int Role) const override {
    if (!Index.isValid()) return QVariant();
    const TTreeNode* node = static_cast<TTreeNode*>(Index.internalPointer());
    if (Role == Qt::DisplayRole) return ToQString(node->Caption());
    // The image index is checked at both ends, so -1 or a number past the end of the list gives no
    // icon.
    if (Role == Qt::DecorationRole && FTree->Images() != nullptr && node->ImageIndex() >= 0 &&
        node->ImageIndex() < FTree->Images()->Count())
      return FTree->Images()->Icons(node->ImageIndex());
    return QVariant();
  }
  void BeginInsert(const QModelIndex& Parent, int Row) { beginInsertRows(Parent, Row, Row); }
  void EndInsert() { endInsertRows(); }
  void BeginRemove(const QModelIndex& Parent, int First, int Last) { beginRemoveRows(Parent, First, Last); }
  void EndRemove() { endRemoveRows(); }
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }
  void Changed(const QModelIndex& Index) { emit dataChanged(Index, Index); }

 private:
  TNodeTree* FTree;
};

// ---- TTreeNode ----

void TTreeNode::SetCaption(const std::u16string& Value) {
  FCaption = Value;
  FTree->NodeChanged(this);
}

void TTreeNode::SetImageIndex(int32_t Value) {
  FImageIndex = Value;
  FTree->NodeChanged(this);
}

TTreeNode* TTreeNode::Item(int32_t Index) const {
  return Index >= 0 && size_t(Index) < FChildren.size() ? FChildren[size_t(Index)].get() : nullptr;
}

// Tries the remembered position first and scans the siblings only when another node stands there.
// With five siblings, deleting row 2 leaves the old row 3 with hint 3; slot 3 now holds another
// node, so the scan finds it at 2 and stores that as the new hint.
int32_t TTreeNode::Index() const {
  const auto& siblings = FParent != nullptr ? FParent->FChildren : FTree->FRoots;
  if (FIndexHint >= 0 && size_t(FIndexHint) < siblings.size() && siblings[size_t(FIndexHint)].get() == this)
    return FIndexHint;
  for (size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i].get() == this) return FIndexHint = int32_t(i);
  return -1;
}

int32_t TTreeNode::Level() const {
  int32_t level = 0;
  for (const TTreeNode* p = FParent; p != nullptr; p = p->FParent) ++level;
  return level;
}

// The expanded state lives in the view, not in the node, so both this and SetExpanded go through
// the node's model index.
bool TTreeNode::Expanded() const { return FTree->isExpanded(FTree->IndexOf(this)); }

void TTreeNode::SetExpanded(bool Value) {
  if (Value)
    FTree->expand(FTree->IndexOf(this));
  else
    FTree->collapse(FTree->IndexOf(this));
}

// ---- TNodeTree ----

TNodeTree::TNodeTree(TComponent* AOwner) : TWidgetControl<QTreeView>(AOwner), FModel(new TNodeTreeModel(this)) {
  setModel(FModel);
  setHeaderHidden(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformRowHeights(true);
  resize(121, 97);
}

TNodeTree::~TNodeTree() {
  // Taking the model away moves the current index: no event for that.
  OnChange = nullptr;
  setModel(nullptr);
  // The model was made without a Qt parent, so it is freed here, after the view has let go of it.
  delete FModel;
}

// Builds the index from the root down by recursing over the parents, so the cost grows with the
// node's depth. nullptr gives the invalid index, which the callers use as the parent of the roots.
QModelIndex TNodeTree::IndexOf(const TTreeNode* Node) const {
  if (Node == nullptr) return QModelIndex();
  return FModel->index(Node->Index(), 0, IndexOf(Node->Parent()));
}

TTreeNode* TNodeTree::NodeOf(const QModelIndex& Index) const {
  return Index.isValid() ? static_cast<TTreeNode*>(Index.internalPointer()) : nullptr;
}

void TNodeTree::NodeChanged(TTreeNode* Node) { FModel->Changed(IndexOf(Node)); }

// The new node always goes last, so its hint is exact from the start and Index() needs no scan
// while the tree is being filled. The tree keeps ownership; the returned pointer is valid until
// the node, one of its ancestors or the whole tree is deleted.
TTreeNode* TNodeTree::AddChild(TTreeNode* Parent, const std::u16string& Caption, int32_t ImageIndex, void* Data) {
  auto& list = Parent != nullptr ? Parent->FChildren : FRoots;
  std::unique_ptr<TTreeNode> node(new TTreeNode(this, Parent));
  node->FCaption = Caption;
  node->FImageIndex = ImageIndex;
  node->Data = Data;
  node->FIndexHint = int32_t(list.size());
  TTreeNode* result = node.get();
  // BeginUpdate has a model reset open, and row notices must not be sent inside it. The nodes just
  // go into the list and EndUpdate makes the view read them.
  if (FUpdateCount > 0) {
    list.push_back(std::move(node));
    return result;
  }
  // Qt wants the notice before the list changes and the row number the node will get, which is the
  // size before push_back.
  FModel->BeginInsert(IndexOf(Parent), int(list.size()));
  list.push_back(std::move(node));
  FModel->EndInsert();
  return result;
}

void TNodeTree::Delete(TTreeNode* Node) {
  if (Node == nullptr) return;
  auto& list = Node->FParent != nullptr ? Node->FParent->FChildren : FRoots;
  const int row = Node->Index();
  if (FUpdateCount == 0) FModel->BeginRemove(IndexOf(Node->FParent), row, row);
  // The node is moved out of the list but lives until the function returns, after EndRemove. The
  // view can still follow indexes that point to it while it handles the removal.
  std::unique_ptr<TTreeNode> doomed = std::move(list[size_t(row)]);
  list.erase(list.begin() + row);
  if (FUpdateCount == 0) FModel->EndRemove();
}

void TNodeTree::DeleteChildren(TTreeNode* Node) {
  if (Node == nullptr || Node->FChildren.empty()) return;
  if (FUpdateCount == 0) FModel->BeginRemove(IndexOf(Node), 0, int(Node->FChildren.size()) - 1);
  // As in Delete, the children are destroyed only at the end of the function, once the view has
  // dropped their rows.
  std::vector<std::unique_ptr<TTreeNode>> doomed = std::move(Node->FChildren);
  Node->FChildren.clear();
  if (FUpdateCount == 0) FModel->EndRemove();
}

// Within BeginUpdate the outer reset already covers the change, so no second one is opened. The
// text of the keyboard search is dropped too, so the next key starts a new one.
void TNodeTree::Clear() {
  if (FUpdateCount == 0) FModel->BeginReset();
  std::vector<std::unique_ptr<TTreeNode>> doomed = std::move(FRoots);
  FRoots.clear();
  if (FUpdateCount == 0) FModel->EndReset();
  FSearchText.clear();
}

TTreeNode* TNodeTree::Root(int32_t Index) const {
  return Index >= 0 && size_t(Index) < FRoots.size() ? FRoots[size_t(Index)].get() : nullptr;
}

std::vector<TTreeNode*> TNodeTree::AllNodes() const {
  std::vector<TTreeNode*> out;
  // Depth first without recursion: a deep tree cannot exhaust the stack.
  std::vector<TTreeNode*> stack;
  // Pushed in reverse, so that the first root is popped first. Roots A (children B, C) and D give
  // the stack D, A; popping A pushes C, B, and the result is A, B, C, D.
  for (auto it = FRoots.rbegin(); it != FRoots.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    TTreeNode* n = stack.back();
    stack.pop_back();
    out.push_back(n);
    for (auto it = n->FChildren.rbegin(); it != n->FChildren.rend(); ++it) stack.push_back(it->get());
  }
  return out;
}

// Compares whole captions, not beginnings. Each call builds the full node list first, so a search
// costs a walk over the entire tree even when an early node matches.
TTreeNode* TNodeTree::FindNode(const std::u16string& Caption) const {
  const QString wanted = ToQString(Caption);
  for (TTreeNode* n : AllNodes())
    if (ToQString(n->Caption()).compare(wanted, Qt::CaseInsensitive) == 0) return n;
  return nullptr;
}

std::vector<TTreeNode*> TNodeTree::ShownNodes() const {
  std::vector<TTreeNode*> out;
  std::vector<TTreeNode*> stack;
  for (auto it = FRoots.rbegin(); it != FRoots.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    TTreeNode* n = stack.back();
    stack.pop_back();
    // A hidden node's children are never pushed, so its whole branch drops out. A collapsed node
    // is listed itself, but its children are not.
    if (n->FHidden) continue;
    out.push_back(n);
    if (!n->FChildren.empty() && isExpanded(IndexOf(n)))
      for (auto it = n->FChildren.rbegin(); it != n->FChildren.rend(); ++it) stack.push_back(it->get());
  }
  return out;
}

TTreeNode* TNodeTree::Selected() const { return NodeOf(currentIndex()); }

void TNodeTree::SetSelected(TTreeNode* Node) {
  if (Node == nullptr) {
    setCurrentIndex(QModelIndex());
    return;
  }
  // The parents are expanded first, so the node has a row on screen when it becomes current.
  MakeVisible(Node);
  setCurrentIndex(IndexOf(Node));
}

void TNodeTree::FullExpand() { expandAll(); }
void TNodeTree::FullCollapse() { collapseAll(); }

void TNodeTree::MakeVisible(TTreeNode* Node) {
  if (Node == nullptr) return;
  for (TTreeNode* p = Node->Parent(); p != nullptr; p = p->Parent()) expand(IndexOf(p));
  scrollTo(IndexOf(Node));
}

void TNodeTree::SetNodeHidden(TTreeNode* Node, bool Value) {
  if (Node == nullptr || Node->FHidden == Value) return;
  Node->FHidden = Value;
  // Inside an update only the flag is stored; EndUpdate passes it on to the view.
  if (FUpdateCount == 0) setRowHidden(Node->Index(), IndexOf(Node->Parent()), Value);
}

void TNodeTree::BeginUpdate() {
  // Calls may nest: only the first one opens the reset, and the other methods send no row notices
  // while the count is above zero.
  if (FUpdateCount++ == 0) FModel->BeginReset();
}

void TNodeTree::EndUpdate() {
  // With two BeginUpdate calls the first EndUpdate takes the count from 2 to 1 and returns, and
  // the second ends the reset. A call without a matching BeginUpdate does nothing.
  if (FUpdateCount == 0 || --FUpdateCount > 0) return;
  FModel->EndReset();
  // A reset forgets the view's hidden rows: the nodes keep theirs.
  for (TTreeNode* n : AllNodes())
    if (n->FHidden) setRowHidden(n->Index(), IndexOf(n->Parent()), true);
}

void TNodeTree::SetImages(TImageList* Value) {
  FImages = Value;
  if (FImages != nullptr) setIconSize(QSize(FImages->Width(), FImages->Height()));
  viewport()->update();
}

// Replaces the view's own type-ahead search. The text is fed in one UTF-16 unit at a time.
void TNodeTree::keyboardSearch(const QString& Search) {
  for (QChar c : Search) SearchKey(char16_t(c.unicode()));
}

void TNodeTree::SearchKey(char16_t Key) {
  if (Key < 32) return;
  const int64_t now = WaitClock()->NowMs();
  // The interval itself still belongs to the text: after a key at 1000 ms, one at 1400 is added to
  // it and one at 1401 starts afresh.
  const bool fresh = FSearchText.empty() || now - FLastKeyMs > kSearchIntervalMs;
  FLastKeyMs = now;
  FSearchText = fresh ? std::u16string(1, Key) : FSearchText + Key;
  // A key typed again and again steps through the captions starting with it.
  const bool repeated =
      std::all_of(FSearchText.begin(), FSearchText.end(), [&](char16_t c) { return c == FSearchText[0]; });
  // "aaa" searches for "a" alone, while "ab" searches for the full text. A text of one character
  // counts as repeated too.
  const std::u16string wanted = repeated ? FSearchText.substr(0, 1) : FSearchText;
  const std::vector<TTreeNode*> shown = ShownNodes();
  if (shown.empty()) return;
  size_t start = 0;
  if (TTreeNode* current = Selected(); current != nullptr) {
    const auto at = std::find(shown.begin(), shown.end(), current);
    // A fresh or repeated key starts behind the current node, so it moves on. A longer text starts
    // at the current node, which stays current while it still matches. If the current node is not
    // shown, the search starts at the top.
    if (at != shown.end()) start = size_t(at - shown.begin()) + (fresh || repeated ? 1 : 0);
  }
  const QString text = ToQString(wanted);
  for (size_t i = 0; i < shown.size(); ++i) {
    // The remainder wraps the search round. With five shown nodes and the last one current, start
    // is 5 and the first node tried is 0; the current node is tried last.
    TTreeNode* n = shown[(start + i) % shown.size()];
    if (ToQString(n->Caption()).startsWith(text, Qt::CaseInsensitive)) {
      SetSelected(n);
      return;
    }
  }
}

void TNodeTree::currentChanged(const QModelIndex& Current, const QModelIndex& Previous) {
  QTreeView::currentChanged(Current, Previous);
  // Keeps the selection equal to the current node, however the current index was moved.
  if (Current.isValid()) selectionModel()->select(Current, QItemSelectionModel::ClearAndSelect);
  if (OnChange) DispatchEvent(this, [&] { OnChange(this, NodeOf(Current)); });
}
