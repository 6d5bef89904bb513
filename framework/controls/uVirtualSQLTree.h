// TkvVirtualSQLTree: an SQL script shown as a tree of its "!" statements,
// grouped by position, by statement kind or by object word (the node
// records of uSQLStatements.h), with a read-only SQL editor beside it that
// shows the statement of the node picked (a click, or Up and Down). The
// tree, a splitter and the editor sit in one panel, HolderPanel, which is
// the control's visible frame. The popup menu switches the grouping; Ctrl
// with the keypad's plus or minus changes the font size between 8 and 16.
// InstallSQLParserView makes it the view of the SQL editors' "Show SQL
// Parser Form".
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/business/uSQLStatements.h"
#include "platform/gui/zqbnodetree.h"

class TPanel;
class TkvPopupMenu;
class TkvSplitter;
class TkvSyntaxEdit;

class TkvVirtualSQLTree : public TNodeTree {
  ZQB_CLASS(TkvVirtualSQLTree, TNodeTree)
 public:
  // The holder panel is made with aOwner as owner (and parent, when it is
  // a control), aligned by aAlign; the tree goes into it, aligned left.
  TkvVirtualSQLTree(TComponent* aOwner, TAlign aAlign);
  ~TkvVirtualSQLTree() override;

  // Cuts and classifies the script and rebuilds the nodes.
  void SetSQLScript(const std::u16string& aScript);
  // The pieces joined again, each followed by "!".
  std::u16string SQLScript() const;
  int32_t SQLStatementCount() const { return int32_t(FSQLStrings.size()); }

  TAlign PanelAlign() const;
  void SetPanelAlign(TAlign Value);
  int32_t PanelHeight() const;
  void SetPanelHeight(int32_t Value);

  TkvSQLTreeOrdering SQLTreeOrdering() const { return FSQLTreeOrdering; }
  // Sets the grouping and rebuilds the nodes.
  void SetSQLTreeOrdering(TkvSQLTreeOrdering Value);
  // Rebuilds all nodes for the current grouping.
  void AddTreeNodes();
  // The record of a node of this tree (nullptr for none).
  const TkvSQLTreeNode* NodeData(const TTreeNode* aNode) const;
  // Puts the focused node's statement into the editor (empties it without
  // a focused node).
  void ShowFocusedStatement();
  // The keypad's plus (aLarger) or minus with Ctrl held.
  void ChangeFontSize(bool aLarger);

  TPanel* HolderPanel = nullptr;
  TkvSplitter* Splitter = nullptr;
  TkvSyntaxEdit* SynEdit = nullptr;
  TkvPopupMenu* pMenu = nullptr;
  TkvSQLStatementList SQLStatementList;
  std::vector<std::u16string> SQLKinds, SQLObjects;

 protected:
  virtual void CreateGUI();
  void keyPressEvent(QKeyEvent* E) override;

 private:
  // The tree half the panel's width, at most 300; the splitter beside it.
  void PlaceTree();
  bool FTreePlaced = false;
  std::vector<std::u16string> FSQLStrings;
  std::vector<TkvSQLTreeNode> FNodes;
  TkvSQLTreeOrdering FSQLTreeOrdering = stoSQLKind;
};

// Installs the script tree as the SQL editors' parser view (in every
// framework program at start-up).
void InstallSQLParserView();
