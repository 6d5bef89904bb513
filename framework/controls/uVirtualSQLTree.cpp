// The SQL script tree (see uVirtualSQLTree.h).
#include "framework/controls/uVirtualSQLTree.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPalette>

#include <algorithm>
#include <memory>

#include "framework/controls/uEditControls.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uToolbars.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

constexpr int32_t kMinFontSize = 8;
constexpr int32_t kMaxFontSize = 16;

}  // namespace

TkvVirtualSQLTree::TkvVirtualSQLTree(TComponent* aOwner, TAlign aAlign) : TNodeTree(aOwner) {
  // The panel is parented before the tree and the editor go into it. An owner that is no TControl
  // still owns the panel but gives it no parent.
  HolderPanel = new TPanel(aOwner);
  HolderPanel->SetBevelOuter(TPanel::bvNone);
  if (auto* parent = dynamic_cast<TControl*>(aOwner)) HolderPanel->SetParent(parent);
  HolderPanel->SetAlign(aAlign);
  SetParent(HolderPanel);
  SetAlign(alLeft);
  OnClick = [this](TObject*) { ShowFocusedStatement(); };
  // One handler serves key down and key up, so the editor is filled again on release with
  // whichever node is selected by then.
  auto upDown = [this](TObject*, uint16_t& Key, TShiftState) {
    if (Key == VK_UP || Key == VK_DOWN) ShowFocusedStatement();
  };
  OnKeyDown = upDown;
  OnKeyUp = upDown;
  CreateGUI();
}

TkvVirtualSQLTree::~TkvVirtualSQLTree() = default;

void TkvVirtualSQLTree::CreateGUI() {
  setFrameShape(QFrame::Box);
  setLineWidth(1);
  SetColor(RGBToColor(0xD3, 0xE4, 0xF8));
  QPalette colours = palette();
  colours.setColor(QPalette::Base, QColor(0xD3, 0xE4, 0xF8));
  setPalette(colours);
  setDragEnabled(false);
  setAnimated(true);
  setMouseTracking(true);  // hot tracking
  setExpandsOnDoubleClick(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWordWrap(true);
  header()->setSectionsMovable(false);
  TSizeConstraints limits;
  limits.MinWidth = 30;
  limits.MinHeight = 30;
  SetConstraints(limits);
  TFont font = Font();
  SetFont(font);  // a font of its own
  Splitter = new TkvSplitter(HolderPanel, alLeft);
  PlaceTree();
  // A panel made before its window has its size takes the rule again once
  // it is laid out.
  HolderPanel->OnResize = [this](TObject*) {
    if (!FTreePlaced) PlaceTree();
  };
  // The editor comes last and is aligned alClient, so it takes whatever width the tree and the
  // splitter leave.
  SynEdit = new TkvSyntaxEdit(HolderPanel, stSQL);
  SynEdit->SetReadOnly(true);
  SynEdit->SetAlign(alClient);
  pMenu = new TkvPopupMenu(this);
  pMenu->AddItem(u"Order by Statement Position", [this](TObject*) { SetSQLTreeOrdering(stoPosition); }, u"", -1,
                 true)->Tag = 0;
  pMenu->AddItem(u"Order by SQL \"Kind\"", [this](TObject*) { SetSQLTreeOrdering(stoSQLKind); }, u"", -1, true)
      ->Tag = 1;
  pMenu->AddItem(u"Order by SQL \"Object\"", [this](TObject*) { SetSQLTreeOrdering(stoSQLObject); }, u"", -1, true)
      ->Tag = 2;
  setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
    const QPoint at = viewport()->mapToGlobal(At);
    if (pMenu->OnPopup) pMenu->OnPopup(pMenu);
    pMenu->Popup(at.x(), at.y());
  });
}

void TkvVirtualSQLTree::PlaceTree() {
  // A panel 500 wide gives a tree of 250; one 800 wide gives 300, the upper limit.
  SetWidth(std::min(HolderPanel->Width() / 2, 300));
  Splitter->SetLeft(Width() + 10);
  // With the minimum width of 30 set in CreateGUI, the panel must be visible and wider than 60, so
  // that half of it exceeds the tree's minimum. Until then the flag stays false and each resize of
  // the panel places the tree again; afterwards a width the user drags is left alone.
  FTreePlaced = HolderPanel->isVisible() && HolderPanel->Width() > 2 * Constraints().MinWidth;
}

void TkvVirtualSQLTree::SetSQLScript(const std::u16string& aScript) {
  // Each step feeds the next: the pieces make the statement list, the list gives the distinct
  // words, and the nodes are built from the list last.
  FSQLStrings = SQLScriptPieces(aScript);
  SQLStatementList.SetSQLPieces(FSQLStrings);
  SQLKinds = SQLDistinctWords(SQLStatementList, false);
  SQLObjects = SQLDistinctWords(SQLStatementList, true);
  AddTreeNodes();
}

std::u16string TkvVirtualSQLTree::SQLScript() const {
  std::u16string out;
  // Pieces "A" and "B" come back as "A!B!"; without pieces the result is empty.
  for (const std::u16string& piece : FSQLStrings) out += piece + u"!";
  return out;
}

TAlign TkvVirtualSQLTree::PanelAlign() const { return HolderPanel->Align(); }
void TkvVirtualSQLTree::SetPanelAlign(TAlign Value) { HolderPanel->SetAlign(Value); }
int32_t TkvVirtualSQLTree::PanelHeight() const { return HolderPanel->Height(); }
void TkvVirtualSQLTree::SetPanelHeight(int32_t Value) { HolderPanel->SetHeight(Value); }

void TkvVirtualSQLTree::SetSQLTreeOrdering(TkvSQLTreeOrdering Value) {
  FSQLTreeOrdering = Value;
  AddTreeNodes();
}

void TkvVirtualSQLTree::AddTreeNodes() {
  // The tree nodes hold pointers into FNodes, so they must go before the vector is replaced.
  Clear();
  FNodes = SQLTreeNodes(SQLStatementList, FSQLTreeOrdering);
  std::vector<TTreeNode*> made(FNodes.size(), nullptr);
  setUpdatesEnabled(false);
  for (size_t i = 0; i < FNodes.size(); ++i) {
    const TkvSQLTreeNode& n = FNodes[i];
    // A parent has to stand before its children in FNodes, because made is filled in index order.
    // A negative Parent marks a top-level node.
    TTreeNode* parent = n.Parent < 0 ? nullptr : made[size_t(n.Parent)];
    // The node keeps the address of the vector's element: FNodes must not grow, shrink or be
    // reordered until the next Clear.
    made[i] = AddChild(parent, n.NodeLabel, -1, &FNodes[i]);
  }
  setUpdatesEnabled(true);
  // After a rebuild the old statement no longer belongs to a picked node. The editor is null until
  // CreateGUI has made it.
  if (SynEdit != nullptr) SynEdit->SetText(u"");
}

const TkvSQLTreeNode* TkvVirtualSQLTree::NodeData(const TTreeNode* aNode) const {
  // Data is cast without a type check, so a node of another tree, whose Data may be something
  // else, is turned away first.
  if (aNode == nullptr || aNode->Tree() != this) return nullptr;
  return static_cast<const TkvSQLTreeNode*>(aNode->Data);
}

void TkvVirtualSQLTree::ShowFocusedStatement() {
  const TkvSQLTreeNode* n = NodeData(Selected());
  SynEdit->SetText(n == nullptr ? std::u16string() : n->SQLText);
}

void TkvVirtualSQLTree::ChangeFontSize(bool aLarger) {
  TFont font = Font();
  // The limits only stop further steps: 15 grows to 16, and at 16 a larger font is refused without
  // setting the font again.
  if (aLarger && font.Size < kMaxFontSize)
    ++font.Size;
  else if (!aLarger && font.Size > kMinFontSize)
    --font.Size;
  else
    return;
  SetFont(font);
}

void TkvVirtualSQLTree::keyPressEvent(QKeyEvent* E) {
  const Qt::KeyboardModifiers mods = E->modifiers();
  // Both modifiers are needed and Alt must be up. Every other key goes to the base class, which
  // the Up and Down handling depends on.
  if ((mods & Qt::KeypadModifier) && (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier) &&
      (E->key() == Qt::Key_Plus || E->key() == Qt::Key_Minus)) {
    ChangeFontSize(E->key() == Qt::Key_Plus);
    E->accept();
    return;
  }
  TNodeTree::keyPressEvent(E);
}

// ---- The editors' parser view ----------------------------------------------------------------

namespace {

// The tree as the editors' parser window holds it: the window owns the
// tree and its panel.
class TSQLParserView : public IkvSQLParserView {
 public:
  explicit TSQLParserView(TComponent* aOwner) : FTree(new TkvVirtualSQLTree(aOwner, alClient)) {}
  // The caller gets the panel and not the tree, since the panel also carries the splitter and the
  // editor.
  TControl* Control() override { return FTree->HolderPanel; }
  void SetSQLScript(const std::u16string& aScript) override { FTree->SetSQLScript(aScript); }

 private:
  TkvVirtualSQLTree* FTree;
};

}  // namespace

void InstallSQLParserView() {
  SetSQLParserViewMaker([](TComponent* aOwner) -> std::unique_ptr<IkvSQLParserView> {
    return std::make_unique<TSQLParserView>(aOwner);
  });
}
