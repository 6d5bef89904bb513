// The framework's navigation tree. TkvVirtualTree shows nodes read from one
// or more sources (SQL texts, usually resources, or INI text), linked into a
// hierarchy by each node's PositionID and ParentID; a node may stand for a
// business-object record (double click or Enter opens it) or for a
// resource, which it runs into ResourcePanel. The tree puts its toolbar
// (TkvTreeToolBar: refresh, expand/collapse, the filter box and the item
// count) on its parent and brings a popup menu (refresh, font, colour,
// toolbar on/off, help), a type-to-filter search that keeps the parents of
// matching nodes visible, keyboard zoom, a recent list of visited nodes
// and saved look settings (section IniName, element "TreeviewSettings").
// TkvHelpTree is the table of contents of the help window.
//
// Building: sources are read in the alphabetical order of their names
// (compared without regard to case, a second source of a name ignored), the
// rows of each in order. A node hangs under the first node in tree order
// whose PositionID equals its ParentID exactly; an empty or "0" ParentID,
// or one that no node added before has, makes it a top-level node. A node
// is only ever put under a node already in the tree, so the tree holds no
// loop whatever the rows say: a row naming itself, or rows naming each
// other, give nodes each shown once. The position keys are indexed, so a
// fill costs about one hash look-up a node.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/controls/uToolbars.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uForms.h"
#include "platform/gui/zqbnodetree.h"

class TButtonEdit;
class TDataSet;
class TImageList;
class TLabel;
class TPanel;
class TkvHelpContext;
class TkvMemIni;
class TkvQuery;
class TkvRecentList;
class TkvResource;

// The record of one node.
struct TkvTreeNodeRecord {
  std::u16string PositionID;
  std::u16string ParentID;
  std::u16string Title;
  int32_t ID = 0;
  std::u16string TableName;
  std::u16string ResourceName;
  std::u16string SearchText;
  bool ReadOnly = false;
  int32_t StateID = -1;
  // A blank followed by the search text in capitals (what the filter
  // looks in).
  std::u16string FilterText;
};

class TkvTreeToolBar : public TkvToolbar {
  ZQB_CLASS(TkvTreeToolBar, TkvToolbar)
 public:
  explicit TkvTreeToolBar(TControl* aOwner);
  TkvPopupMenu* pmView = nullptr;
  TToolButton* tbExpandCollapse = nullptr;
  TToolButton* tbRefreshTree = nullptr;
  TToolButton* tbView = nullptr;
};

// What runs a node's resource into the tree's panel: what it opened (a
// business object, a window or a panel; nullptr for nothing to keep).
// None installed: the resource runs through its own runner
// (TkvResource::Execute) and nothing is kept.
using TkvTreeResourceRunner = std::function<TComponent*(TkvResource& aResource, TPanel* aPanel)>;
void SetTreeResourceRunner(TkvTreeResourceRunner aRunner);

class TkvVirtualTree : public TNodeTree, public ISaveable, public IkvHelpContext {
  ZQB_CLASS(TkvVirtualTree, TNodeTree)
 public:
  // On aOwner (its parent too); aImageList, or the shared toolbar images.
  TkvVirtualTree(TControl* aOwner, const std::u16string& aIniName, TImageList* aImageList);
  ~TkvVirtualTree() override;

  // ---- Sources
  void AddSQLStr(const std::u16string& aName, const std::u16string& aSQLStr);
  void AddSQLResource(const std::u16string& aName);
  // Every resource whose name begins with aName (a bound LIKE pattern).
  void AddSQLResources(const std::u16string& aName);
  // The sources, in reading order: (name, text).
  const std::vector<std::pair<std::u16string, std::u16string>>& SQLStrs() const { return FSQLStrs; }
  void Refresh();
  void RefreshClick(TObject* Sender);
  void LoadStaticNodes(const std::u16string& aIniResource);
  void AddNode(const std::u16string& aParentID, const std::u16string& aPositionID, const std::u16string& aTitle,
               int32_t aBOID, int32_t aStateID, bool aReadOnly, const std::u16string& aTableName,
               const std::u16string& aResourceName);
  // The current row of aQuery as one node (required columns: PositionID,
  // ParentID, Title; a missing one raises the dataset's error).
  virtual void ReadNodeFromQuery(TDataSet* aQuery);

  // ---- Options
  void AddFiltering();
  void AddRecentList();
  void AddCloseButton();

  // ---- Search
  TTreeNode* FindNode(const std::u16string& aPositionID) const;
  TTreeNode* FindNodeByName(const std::u16string& aName) const;
  void FindAndSelectNode(const std::u16string& aPositionID);
  virtual void FilterTree(const std::u16string& aText);
  void ClearFilter();
  void ExpandCollapseClick(TObject* Sender);

  // ---- Nodes
  static TkvTreeNodeRecord* NodeRecord(const TTreeNode* aNode);
  std::u16string NodeText() const;
  std::u16string FocusedNodeTitle() const { return NodeText(); }
  int32_t NodeBOID() const;
  int32_t NodeStateID() const;
  bool NodeReadOnly() const;
  std::u16string NodeTableName() const;
  std::u16string NodeResource() const;
  // The selected nodes' IDs, last to first, joined by ", ".
  std::u16string IDs() const;
  std::u16string GetTableName();
  std::u16string TableName() { return GetTableName(); }

  // ---- Execution
  virtual void ExecuteNode(TObject* Sender);
  virtual void ExecuteNodeResource();
  TComponent* CurrentResource() const { return FCurrentResource; }
  void SetCurrentResource(TComponent* Value);

  // ---- Settings and look
  TkvMemIni* GetIni() override { return FIni.get(); }
  void SetIni(TkvMemIni* Value) override;
  void LoadSettings() override;
  void SaveSettings() override;
  void CloseClick(TObject* Sender);
  TkvHelpContext* GetHelpContext() override;
  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value);
  int32_t TreeRecordCount() const;
  void SetTreeRecordCount(int32_t Value);
  // The keys of the tree itself (keypad plus and minus told apart).
  void TreeKeyDown(uint16_t& Key, TShiftState Shift, bool aKeypad);
  void RecentMenuPopup(TObject* Sender);
  void RecentListExecute(TObject* Sender);
  void FontClick(TObject* Sender);
  void ColorClick(TObject* Sender);
  void ToggleToolbarClick(TObject* Sender);

  std::u16string IniName;
  TkvQuery* LocalQ = nullptr;
  int32_t MinimumFilterNodeLevel = 0;
  TPanel* ResourcePanel = nullptr;
  TkvRecentList* RecentList = nullptr;
  TkvTreeToolBar* ToolBar = nullptr;
  TkvPopupMenu* PopupMenu = nullptr;
  TButtonEdit* edtFilterTree = nullptr;
  TLabel* lblTreeRecordCount = nullptr;
  bool TreeExpanded = false;
  std::u16string TargetTableName;
  TNotifyEvent OnNodeChange;

  // Staging values of the node being added.
  std::u16string NewPositionID, NewParentID, NewText;
  int32_t NewBOID = 0, NewStateID = -1;
  bool NewReadOnly = false;
  std::u16string NewTableName, NewResourceName, NewSearchText;

  static constexpr TColor kTreeColor = 0xB5E7F4;

 protected:
  virtual void CreateGUI();
  // The colour is the background of the nodes.
  void ApplyColor() override;
  void keyPressEvent(QKeyEvent* E) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The focused node changed: the recent list takes it.
  void DoChange(TTreeNode* aNode);

 private:
  // Adds the node of the staging values under the parent rule.
  void AddStagedNode();
  void ClearNodes();
  void FilterKeyPress(char16_t aKey);
  void FilterKeyUp(uint16_t aKey);
  void ChangeFontSize(bool aLarger);
  void ReleaseResource(TComponent* aResource);
  void ShowResource(TComponent* aResource);
  std::vector<std::pair<std::u16string, std::u16string>> FSQLStrs;
  std::vector<std::unique_ptr<TkvTreeNodeRecord>> FRecords;
  // PositionID -> the nodes of that key, in the order added.
  std::unordered_map<std::u16string, std::vector<TTreeNode*>> FByPosition;
  std::unique_ptr<TkvMemIni> FIni;
  TkvHelpContext* FHelpContext = nullptr;
  TComponent* FCurrentResource = nullptr;
  std::u16string FTitle;
  std::u16string FTableName;
  int32_t FCountShown = 0;
};

// The help window's table of contents: the HelpItems rows (keys "x" + ID,
// the parent "x" + ParentID), filtered, with a recent list.
class TkvHelpTree : public TkvVirtualTree {
  ZQB_CLASS(TkvHelpTree, TkvVirtualTree)
 public:
  explicit TkvHelpTree(TControl* aOwner);
  // The contents query for an application of that title.
  static std::u16string HelpTreeSQL(const std::u16string& aApplicationTitle);
};
