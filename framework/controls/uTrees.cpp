// The navigation tree (see uTrees.h).
#include "framework/controls/uTrees.h"

#include <QKeyEvent>
#include <QPalette>
#include <QString>

#include <algorithm>

#include "framework/business/uBusinessActions.h"
#include "framework/business/uEntities.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uRecentLists.h"
#include "framework/business/uResources.h"
#include "framework/controls/uBusinessMenus.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uEditControls.h"
#include "framework/data/uDB.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbdataset.h"
#include "platform/gui/zqbeditors.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// Built on first use, so a runner can be installed from start-up code whatever the order in which
// static objects are set up. While it is empty, ExecuteNodeResource falls back to the resource's
// own Execute.
TkvTreeResourceRunner& TreeResourceRunner() {
  static TkvTreeResourceRunner runner;
  return runner;
}

// Upper-casing goes through Qt, so it covers letters beyond ASCII. The filter text of a node and
// the text looked for both pass through here, which makes the search case-insensitive.
std::u16string TreeUpper(const std::u16string& aText) { return FromQString(ToQString(aText).toUpper()); }

bool TreeContains(const std::u16string& aText, const std::u16string& aPart) {
  return aText.find(aPart) != std::u16string::npos;
}

std::u16string TreeIntText(int64_t aValue) { return FromQString(QString::number(aValue)); }

// A text as one SQL string literal: its single quotes doubled.
std::u16string TreeLiteral(const std::u16string& aText) {
  // The text "It's" becomes 'It''s' with its quotes, so a quote inside the text cannot end the SQL
  // literal early.
  std::u16string out = u"'";
  for (char16_t c : aText) {
    out += c;
    if (c == u'\'') out += u'\'';
  }
  return out + u"'";
}

// The path of child positions from the top, which orders nodes as the
// tree shows them.
std::vector<int32_t> TreePath(const TTreeNode* aNode) {
  // The positions are gathered from the node upwards and then reversed. Compared element by
  // element, {0} sorts before {0, 2} and {0, 2} before {1}, which is parent before child and upper
  // branch before lower.
  std::vector<int32_t> path;
  for (const TTreeNode* n = aNode; n != nullptr; n = n->Parent()) path.push_back(n->Index());
  std::reverse(path.begin(), path.end());
  return path;
}

// The limits bind the steps of ChangeFontSize; a size from the saved settings or the font dialog
// is not clamped to them.
constexpr int32_t kTreeMinFontSize = 8;
constexpr int32_t kTreeMaxFontSize = 16;

}  // namespace

void SetTreeResourceRunner(TkvTreeResourceRunner aRunner) { TreeResourceRunner() = std::move(aRunner); }

// ---- TkvTreeToolBar ----

TkvTreeToolBar::TkvTreeToolBar(TControl* aOwner) : TkvToolbar(aOwner) {
  // The two AddButton calls below pass no handler: the tree sets the clicks in CreateGUI. The
  // pointers are used there without a test for null, so the captions must stay distinct, since a
  // second button with a name in use is not made.
  SetTextOptions(ttoSelectiveTextOnRight);
  SetAlign(alTop);
  SetTop(0);
  pmView = new TkvPopupMenu(this);
  tbRefreshTree = AddButton(u"Re&fresh", 48, nullptr, u"Refresh data in tree ");
  tbView = AddDropButton(u"&View", 34, pmView, u"Show list of possible data-views for this tree");
  tbExpandCollapse = AddButton(u"Exp&and", 101, nullptr, u"Expand all visible nodes");
}

// ---- TkvVirtualTree ----

TkvVirtualTree::TkvVirtualTree(TControl* aOwner, const std::u16string& aIniName, TImageList* aImageList)
    : TNodeTree(aOwner), FIni(std::make_unique<TkvMemIni>()) {
  // IniName is both the name under which settings are stored and the section read inside them, so
  // changing how it is derived orphans what users have saved.
  IniName = FrameworkFunctions()->GetSafeName(aIniName);
  // The parent has to be set before CreateGUI, which puts the toolbar on the tree's parent and
  // uses the tree itself when there is none.
  SetParent(aOwner);
  MinimumFilterNodeLevel = 0;
  CreateGUI();
  SetImages(aImageList != nullptr ? aImageList : SharedToolbarImages());
  OnChange = [this](TObject*, TTreeNode* aNode) { DoChange(aNode); };
  OnDblClick = [this](TObject* Sender) { ExecuteNode(Sender); };
  LocalQ = new TkvQuery(this);
}

TkvVirtualTree::~TkvVirtualTree() {
  // Cleared first, so that a change of selection while the base class takes the nodes down cannot
  // reach DoChange, whose members would be gone by then.
  OnChange = nullptr;
  // The resource outlives this call: it is neither closed nor freed here, and merely stops holding
  // a pointer to the tree.
  if (FCurrentResource != nullptr) FCurrentResource->RemoveFreeNotification(this);
}

void TkvVirtualTree::CreateGUI() {
  // The toolbar becomes a sibling of the tree where the tree has a parent: it is aligned at the
  // top, and the tree, aligned to the client area further down, fills what is left.
  ToolBar = new TkvTreeToolBar(Parent() != nullptr ? Parent() : this);
  ToolBar->tbExpandCollapse->OnClick = [this](TObject* Sender) { ExpandCollapseClick(Sender); };
  // The View button starts hidden because its menu is still empty; code that fills pmView has to
  // show the button too.
  ToolBar->SetControlVisible(ToolBar->tbView, false);
  ToolBar->tbRefreshTree->OnClick = [this](TObject* Sender) { RefreshClick(Sender); };

  PopupMenu = new TkvPopupMenu(this);
  PopupMenu->AddItem(u"RefreshClick", [this](TObject* Sender) { RefreshClick(Sender); },
                     u"Bring back data for the tree-view from the database", 48, true);
  PopupMenu->AddItem(u"&Font", [this](TObject* Sender) { FontClick(Sender); }, u"Set the font for this window", 180,
                     true);
  PopupMenu->AddItem(u"&Color", [this](TObject* Sender) { ColorClick(Sender); }, u"Set the Color for this window",
                     148, true);
  PopupMenu->AddSpacer();
  PopupMenu->AddItem(u"Show Hide &Toolbar", [this](TObject* Sender) { ToggleToolbarClick(Sender); },
                     u"Show / hide toolbar for this window", 170, true);
  // DBConnected is tested first, so without a database the help context is not even created at
  // this point.
  if (DBConnected && !GetHelpContext()->SetUpDone) {
    TkvHelpMenu help;
    GetHelpContext()->AddHelp(this, &help);
    for (const auto& entry : help.Items) {
      if (entry->Separator) {
        PopupMenu->AddSpacer();
        continue;
      }
      TkvMenuItem* source = entry.get();
      // The handler is copied because help, which holds the entries, is destroyed at the end of
      // this block while the menu items live on. The copy may be empty, hence the test inside the
      // lambda.
      std::function<void()> click = source->OnClick;
      PopupMenu->AddItem(source->Caption, [click](TObject*) { if (click) click(); }, u"", source->ImageIndex,
                         source->Enabled);
    }
    PopupMenu->AddSpacer();
  }
  setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& P) {
    DispatchEvent(this, [&] {
      // For a scroll area Qt reports this position in the coordinates of the viewport, not of the
      // widget, so the viewport must do the mapping or the menu would open offset by the frame.
      const QPoint g = viewport()->mapToGlobal(P);
      PopupMenu->Popup(g.x(), g.y());
    });
  });

  SetAlign(alClient);
  SetColor(kTreeColor);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAnimated(true);
  setWordWrap(true);
  setAutoScroll(true);
  setAutoExpandDelay(400);
  setDragDropMode(QAbstractItemView::NoDragDrop);
  setMouseTracking(true);
  SetConstraints({30, 30, 0, 0});
}

// ---- Sources ----

void TkvVirtualTree::AddSQLStr(const std::u16string& aName, const std::u16string& aSQLStr) {
  // FSQLStrs is kept sorted by name without regard to case, which the binary search needs. The
  // order matters beyond the lookup: Refresh loads the sources in it, and a source holding parents
  // must come before the one holding their children.
  auto at = std::lower_bound(FSQLStrs.begin(), FSQLStrs.end(), aName,
                             [](const auto& e, const std::u16string& n) { return CompareText(e.first, n) < 0; });
  // The first text given for a name stays; adding the same name again, even in other case, changes
  // nothing.
  if (at != FSQLStrs.end() && CompareText(at->first, aName) == 0) return;
  FSQLStrs.insert(at, {aName, aSQLStr});
}

void TkvVirtualTree::AddSQLResource(const std::u16string& aName) {
  if (aName.empty()) return;
  TkvResource* res = ResourceByName(aName);
  // An unknown resource is still entered, with an empty text. Refresh then finds neither kind of
  // source in it and passes over it, but the list no longer counts as empty, so the notice about
  // missing statements does not appear.
  AddSQLStr(aName, res != nullptr ? res->SQLStr : std::u16string());
}

void TkvVirtualTree::AddSQLResources(const std::u16string& aName) {
  if (aName.empty()) return;
  TkvQuery* q = DBExecQ();
  // The query comes from DBExecQ and is not this tree's own, so it is closed before its text is
  // replaced and again on both ways out, the exception included.
  q->CloseUnprepare();
  q->SQL()->SetText(u" SELECT Name, SQLStr FROM Resources WHERE Name LIKE :Pattern ");
  q->ParamByName(u"Pattern")->SetValue(Variant(aName + u"%"));
  try {
    q->Open();
    for (q->First(); !q->Eof(); q->Next())
      AddSQLStr(q->FieldByName(u"Name")->AsString(), q->FieldByName(u"SQLStr")->AsString());
  } catch (...) {
    q->CloseUnprepare();
    throw;
  }
  q->CloseUnprepare();
}

// The records and the position index go together with the nodes: node Data points into FRecords,
// and FByPosition holds node pointers. Nodes must leave first, so that none is left pointing at a
// freed record.
void TkvVirtualTree::ClearNodes() {
  Clear();
  FRecords.clear();
  FByPosition.clear();
}

void TkvVirtualTree::Refresh() {
  // The recent entries are dropped along with the nodes, even when the reload then stops for lack
  // of sources.
  if (RecentList != nullptr) RecentList->Clear();
  ClearNodes();
  if (FSQLStrs.empty()) {
    ShowMessage(u"No SQL Statement resources to load data into the tree, cannot continue");
    return;
  }
  SetTreeRecordCount(0);
  int32_t total = 0;
  // The guard calls EndUpdate on leaving the function, so a query that throws does not leave the
  // tree frozen in its update state.
  struct TUpdate {
    TNodeTree* Tree;
    ~TUpdate() { Tree->EndUpdate(); }
  } update{this};
  BeginUpdate();
  for (const auto& [name, text] : FSQLStrs) {
    // The kind of source is told from its text, and both tests are case-sensitive: a statement
    // must hold SELECT in capitals to be run. SELECT is tested first, so a query that happens to
    // contain "ParentID=" is still run as a query.
    if (TreeContains(text, u"SELECT")) {
      LocalQ->RefreshData(text);
      // The total covers the rows of the queries; nodes from static sources are not counted. Two
      // queries of 40 and 25 rows leave 65 in the label.
      total += LocalQ->Active() ? LocalQ->RecordCount() : 0;
      SetTreeRecordCount(total);
      for (LocalQ->First(); !LocalQ->Eof(); LocalQ->Next()) ReadNodeFromQuery(LocalQ);
    } else if (TreeContains(text, u"ParentID=")) {
      LoadStaticNodes(text);
    }
  }
}

void TkvVirtualTree::RefreshClick(TObject*) { Refresh(); }

// Stages one row in the New... members and lets AddStagedNode build the node. PositionID, ParentID
// and Title are read without a check and must be in the result; the other columns are optional and
// get a default.
void TkvVirtualTree::ReadNodeFromQuery(TDataSet* aQuery) {
  auto has = [aQuery](const char16_t* aName) { return aQuery->FindField(aName) != nullptr; };
  NewPositionID = aQuery->FieldByName(u"PositionID")->AsString();
  NewParentID = aQuery->FieldByName(u"ParentID")->AsString();
  NewText = aQuery->FieldByName(u"Title")->AsString();
  // A row without a search text (the column absent or null) is found by its title.
  NewSearchText = has(u"SearchText") && !aQuery->FieldByName(u"SearchText")->IsNull()
                      ? aQuery->FieldByName(u"SearchText")->AsString()
                      : NewText;
  NewBOID = has(u"ID") ? aQuery->FieldByName(u"ID")->AsInteger() : 0;
  NewStateID = has(u"StateID") ? aQuery->FieldByName(u"StateID")->AsInteger() : -1;
  // ReadOnly wins over ExecData, which has the opposite sense: ExecData true gives a node that can
  // be executed. With neither column the node is executable.
  if (has(u"ReadOnly"))
    NewReadOnly = aQuery->FieldByName(u"ReadOnly")->AsBoolean();
  else if (has(u"ExecData"))
    NewReadOnly = !aQuery->FieldByName(u"ExecData")->AsBoolean();
  else
    NewReadOnly = false;
  if (has(u"TableName"))
    NewTableName = aQuery->FieldByName(u"TableName")->AsString();
  else if (has(u"LinkTable"))
    NewTableName = aQuery->FieldByName(u"LinkTable")->AsString();
  else
    NewTableName.clear();
  NewResourceName = has(u"ResourceName") ? aQuery->FieldByName(u"ResourceName")->AsString() : std::u16string();
  AddStagedNode();
}

// The text is in ini form, one section for each node, with the section name as its title. A
// section with no keys becomes a top node at position "1" with state 0, whereas a query row
// without a StateID gets -1.
void TkvVirtualTree::LoadStaticNodes(const std::u16string& aIniResource) {
  TkvMemIni ini;
  ini.SetAsString(aIniResource);
  TStringList* sections = ini.GetSections();
  for (int32_t i = 0; i < sections->Count(); ++i) {
    const std::u16string s = sections->Strings(i);
    AddNode(ini.ReadString(s, u"ParentID", u"0"), ini.ReadString(s, u"PositionID", u"1"), s,
            ini.ReadInteger(s, u"ID", 0), ini.ReadInteger(s, u"StateID", 0), ini.ReadBool(s, u"ReadOnly", false),
            ini.ReadString(s, u"TableName", u""), ini.ReadString(s, u"ResourceName", u""));
  }
}

void TkvVirtualTree::AddNode(const std::u16string& aParentID, const std::u16string& aPositionID,
                             const std::u16string& aTitle, int32_t aBOID, int32_t aStateID, bool aReadOnly,
                             const std::u16string& aTableName, const std::u16string& aResourceName) {
  NewParentID = aParentID;
  NewPositionID = aPositionID;
  NewText = aTitle;
  // Static nodes have no search text of their own, so the filter finds them by title.
  NewSearchText = aTitle;
  NewBOID = aBOID;
  NewStateID = aStateID;
  NewReadOnly = aReadOnly;
  NewTableName = aTableName;
  NewResourceName = aResourceName;
  AddStagedNode();
}

// Turns the staged values into a record and a node. The parent must have been added already: an
// empty or "0" ParentID means the top, and so does a key not yet in FByPosition. A node put at the
// top this way is not moved when its parent arrives later.
void TkvVirtualTree::AddStagedNode() {
  TTreeNode* parent = nullptr;
  if (!NewParentID.empty() && NewParentID != u"0") {
    auto it = FByPosition.find(NewParentID);
    if (it != FByPosition.end() && !it->second.empty()) {
      parent = it->second.front();
      // Several nodes of one key: the first of them in tree order.
      if (it->second.size() > 1) {
        // Paths are worked out just for keys held by several nodes. Insertion order is not tree
        // order: a node added later under the first branch, say {0, 5}, precedes an earlier one at
        // {2}.
        std::vector<int32_t> best = TreePath(parent);
        for (size_t i = 1; i < it->second.size(); ++i) {
          std::vector<int32_t> p = TreePath(it->second[i]);
          if (p < best) {
            best = std::move(p);
            parent = it->second[i];
          }
        }
      }
    }
  }
  auto record = std::make_unique<TkvTreeNodeRecord>();
  record->PositionID = NewPositionID;
  record->ParentID = NewParentID;
  record->Title = NewText;
  record->ID = NewBOID;
  record->TableName = NewTableName;
  record->ResourceName = NewResourceName;
  record->SearchText = NewSearchText;
  record->ReadOnly = NewReadOnly;
  record->StateID = NewStateID;
  // The leading blank lets a blank in the search mark the start of a word, the first word
  // included: " IN" finds "Invoice list" and "Open invoices" but not "Main".
  record->FilterText = u" " + TreeUpper(NewSearchText);
  // The node gets a bare pointer, while FRecords owns the record. The pointer stays valid as the
  // vector grows, because what moves is the unique_ptr and not the record.
  TTreeNode* node = AddChild(parent, record->Title, record->StateID, record.get());
  FRecords.push_back(std::move(record));
  FByPosition[NewPositionID].push_back(node);
}

// ---- Options ----

void TkvVirtualTree::AddFiltering() {
  // A second call does nothing, so a derived class and its user may both ask for filtering.
  if (edtFilterTree != nullptr) return;
  edtFilterTree = new TButtonEdit(ToolBar);
  edtFilterTree->SetName(u"edtFilterTree");
  // FilterTree enables and disables this button by the index 0, so it has to stay the first button
  // of the edit.
  const int32_t clear = edtFilterTree->AddButton(u"x");
  edtFilterTree->SetButtonEnabled(clear, false);
  edtFilterTree->SetButtonHint(clear, u"Click here to cancel tree filter");
  edtFilterTree->SetHint(u"Type TEXT here to search the tree (Case Insensitive), \rclick \"x\" to clear search.");
  edtFilterTree->SetShowHint(true);
  edtFilterTree->SetWidth(150);
  edtFilterTree->OnKeyPress = [this](TObject*, char16_t& Key) { FilterKeyPress(Key); };
  edtFilterTree->OnKeyUp = [this](TObject*, uint16_t& Key, TShiftState) { FilterKeyUp(Key); };
  edtFilterTree->OnButtonClick = [this](TObject*, int32_t) { ClearFilter(); };
  ToolBar->AddControl(edtFilterTree);
  lblTreeRecordCount = new TLabel(ToolBar);
  lblTreeRecordCount->SetName(u"lblTreeRecordCount");
  lblTreeRecordCount->SetCaption(u" ");
  lblTreeRecordCount->SetHint(u"Count of items in the tree-view");
  TFont font = lblTreeRecordCount->Font();
  font.Style |= fsBold;
  font.Color = clBlack;
  lblTreeRecordCount->SetFont(font);
  ToolBar->AddControl(lblTreeRecordCount);
  // The tree may have been loaded before this label existed; SetTreeRecordCount kept the number in
  // FCountShown, and it is shown now.
  if (FCountShown > 0) SetTreeRecordCount(FCountShown);
}

void TkvVirtualTree::AddRecentList() {
  if (RecentList != nullptr) return;
  RecentList = new TkvRecentList(this, u"");
  // The name and section must match those CloseClick saves under, or the list written at closing
  // would not be found here.
  RecentList->SaveName = IniName;
  RecentList->SectionName = u"RecentList";
  TkvMemIni ini;
  if (DBConnected) ini.LoadFromConfigSettings(IniName, u"RecentList", true);
  // The text is handed over even without a database; it is then that of an empty ini, so the list
  // starts empty.
  RecentList->SetIniText(ini.AsString());
  RecentList->LoadSettings();
  RecentList->OnExecute = [this](TObject* Sender) { RecentListExecute(Sender); };
  ToolBar->CreateRecentListButton();
  if (ToolBar->pmRecent != nullptr) ToolBar->pmRecent->OnPopup = [this](TObject* Sender) { RecentMenuPopup(Sender); };
}

void TkvVirtualTree::AddCloseButton() {
  ToolBar->AddClose([this](TObject* Sender) { CloseClick(Sender); }, 0, u"&Close");
  ToolBar->MoveToStart(u"&Close");
}

void TkvVirtualTree::RecentMenuPopup(TObject*) {
  // The menu is filled as it opens, so it reflects the nodes visited since the last time.
  if (RecentList != nullptr && ToolBar->pmRecent != nullptr) AssignRecentList(RecentList, ToolBar->pmRecent, true);
}

void TkvVirtualTree::RecentListExecute(TObject* Sender) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (item == nullptr) return;
  // The entry is traced back by its title and not by its ID. Where several nodes share the title,
  // the first in the order of AllNodes is selected; an entry whose node is gone does nothing.
  TTreeNode* node = FindNodeByName(item->Caption());
  if (node == nullptr) return;
  SetSelected(node);
  scrollTo(currentIndex(), QAbstractItemView::PositionAtCenter);
}

// Runs on a change of selection by any route, so choosing a recent entry records it again. When
// the selection becomes empty nothing is recorded, but OnNodeChange still fires.
void TkvVirtualTree::DoChange(TTreeNode* aNode) {
  if (RecentList != nullptr && aNode != nullptr) {
    const TkvTreeNodeRecord* r = NodeRecord(aNode);
    RecentList->Add(r->Title, r->ID, true);
  }
  if (OnNodeChange) OnNodeChange(this);
}

// ---- Search ----

TTreeNode* TkvVirtualTree::FindNode(const std::u16string& aPositionID) const {
  auto it = FByPosition.find(aPositionID);
  if (it == FByPosition.end() || it->second.empty()) return nullptr;
  TTreeNode* best = it->second.front();
  std::vector<int32_t> bestPath = TreePath(best);
  for (size_t i = 1; i < it->second.size(); ++i) {
    std::vector<int32_t> p = TreePath(it->second[i]);
    if (p < bestPath) {
      bestPath = std::move(p);
      best = it->second[i];
    }
  }
  return best;
}

TTreeNode* TkvVirtualTree::FindNodeByName(const std::u16string& aName) const {
  for (TTreeNode* n : AllNodes())
    if (NodeRecord(n)->Title == aName) return n;
  return nullptr;
}

void TkvVirtualTree::FindAndSelectNode(const std::u16string& aPositionID) {
  TTreeNode* node = FindNode(aPositionID);
  if (node == nullptr) return;
  SetSelected(node);
  scrollTo(currentIndex(), QAbstractItemView::PositionAtCenter);
}

// Hides the nodes that do not match and keeps the ancestors of those that do. An empty text shows
// every node again. In both cases the tree ends up fully expanded, since a hit inside a closed
// branch would not be seen.
void TkvVirtualTree::FilterTree(const std::u16string& aText) {
  setUpdatesEnabled(false);
  FullExpand();
  TreeExpanded = true;
  const std::u16string wanted = TreeUpper(aText);
  for (TTreeNode* n : AllNodes()) {
    // Nodes at or above this level are never hidden: with a minimum of 0 the top nodes stay,
    // whether or not they match.
    if (n->Level() <= MinimumFilterNodeLevel) continue;
    if (!wanted.empty() && !TreeContains(NodeRecord(n)->FilterText, wanted)) {
      SetNodeHidden(n, true);
      continue;
    }
    SetNodeHidden(n, false);
    // A parent that did not match was hidden earlier in the loop and is brought back here, which
    // relies on AllNodes giving parents before their children. A hit at level 3 shows its
    // ancestors at levels 2 and 1 again; level 0 was not hidden.
    for (TTreeNode* p = n->Parent(); p != nullptr && p->Level() > MinimumFilterNodeLevel; p = p->Parent())
      SetNodeHidden(p, false);
  }
  if (edtFilterTree != nullptr) edtFilterTree->SetButtonEnabled(0, !aText.empty());
  setUpdatesEnabled(true);
}

void TkvVirtualTree::ClearFilter() {
  if (edtFilterTree != nullptr) edtFilterTree->SetText(u"");
  FilterTree(u"");
}

// At a key press the edit does not hold the new character yet, so it is appended to the text for
// the search: "in" in the edit and "v" pressed looks for "inv". Keys outside this set leave the
// filter as it is.
void TkvVirtualTree::FilterKeyPress(char16_t aKey) {
  static const std::u16string kPunctuation = u"\"#$&(),./:;=@\\\u00A3";
  const bool letter = (aKey >= u'a' && aKey <= u'z') || (aKey >= u'A' && aKey <= u'Z');
  const bool digit = aKey >= u'0' && aKey <= u'9';
  if (letter || digit || kPunctuation.find(aKey) != std::u16string::npos)
    FilterTree(edtFilterTree->Text() + aKey);
}

// These keys change the text without passing the test in FilterKeyPress. By the time the key is
// released the edit has its new text, so nothing is appended. A blank is filtered here for the
// same reason.
void TkvVirtualTree::FilterKeyUp(uint16_t aKey) {
  if (aKey == VK_BACK || aKey == 12 || aKey == VK_RETURN || aKey == VK_SPACE || aKey == VK_DELETE)
    FilterTree(edtFilterTree->Text());
}

void TkvVirtualTree::ExpandCollapseClick(TObject*) {
  TToolButton* b = ToolBar->tbExpandCollapse;
  // TreeExpanded is a flag and not read from the nodes: branches opened or closed by hand do not
  // alter it, while FilterTree sets it.
  if (TreeExpanded) {
    FullCollapse();
    TreeExpanded = false;
    b->SetImageIndex(b->ImageIndex() - 1);
    b->SetCaption(u"Exp&and");
    b->SetHint(u"Expand so all nodes of the tree are visible");
  } else {
    FullExpand();
    TreeExpanded = true;
    b->SetImageIndex(b->ImageIndex() + 1);
    b->SetCaption(u"Coll&apse");
    b->SetHint(u"Collapse to smallest size");
  }
}

// ---- Keys ----

void TkvVirtualTree::keyPressEvent(QKeyEvent* E) {
  uint16_t key = QtKeyToVirtualKey(E->key());
  // The plus and minus of the main row get the same key codes as those of the keypad, so this flag
  // is what tells them apart in TreeKeyDown.
  const bool keypad = (E->modifiers() & Qt::KeypadModifier) != 0;
  if (E->key() == Qt::Key_Plus || E->key() == Qt::Key_Minus) key = E->key() == Qt::Key_Plus ? 0x6B : 0x6D;
  if (key != 0) {
    DispatchEvent(this, [&] { TreeKeyDown(key, ShiftStateOf(E->modifiers()), keypad); });
    // TreeKeyDown takes the key by reference and sets it to 0 when it has used it up. Other keys,
    // among them letters added to the filter, go on to the base class as well.
    if (key == 0) {
      E->accept();
      return;
    }
  }
  TNodeTree::keyPressEvent(E);
}

void TkvVirtualTree::TreeKeyDown(uint16_t& Key, TShiftState Shift, bool aKeypad) {
  const TShiftState mods = Shift & (ssShift | ssCtrl | ssAlt);
  // VK_F1 + 1 and VK_F1 + 2 are F2 and F3. This test precedes the one on modifiers, so Ctrl+Enter
  // executes the node too.
  if (Key == VK_RETURN || Key == VK_F1 + 1 || Key == VK_F1 + 2) {
    ExecuteNode(this);
    return;
  }
  if (Key == VK_ESCAPE) {
    if (edtFilterTree != nullptr) {
      edtFilterTree->SetText(u"");
      ClearFilter();
    }
    return;
  }
  // Ctrl combinations end here, whether used or not, so that Ctrl+C does not type a "C" into the
  // filter.
  if (mods == ssCtrl || mods == (ssCtrl | ssShift)) {
    if (aKeypad && (Key == 0x6B || Key == 0x6D)) {
      ChangeFontSize(Key == 0x6B);
      Key = 0;
    }
    return;
  }
  const bool letter = Key >= u'A' && Key <= u'Z';
  const bool digit = Key >= u'0' && Key <= u'9';
  if ((letter || digit) && edtFilterTree != nullptr) {
    // Key codes of letters are capitals, so "INV" appears in the edit when "inv" is typed on the
    // tree. The search ignores case, so the result is the same.
    edtFilterTree->SetText(edtFilterTree->Text() + char16_t(Key));
    FilterTree(edtFilterTree->Text());
  }
}

// Moves the size by one point towards the limits. A size already outside them can still come back:
// from 20 it can shrink to 19 but not grow, and from 6 it can grow to 7 but not shrink.
void TkvVirtualTree::ChangeFontSize(bool aLarger) {
  TFont font = Font();
  if (aLarger && font.Size < kTreeMaxFontSize)
    ++font.Size;
  else if (!aLarger && font.Size > kTreeMinFontSize)
    --font.Size;
  else
    return;
  SetFont(font);
}

// ---- Nodes ----

TkvTreeNodeRecord* TkvVirtualTree::NodeRecord(const TTreeNode* aNode) {
  // The cast is unchecked: it holds because AddStagedNode gives every node it makes a
  // TkvTreeNodeRecord as Data. A node added to the tree by another route must carry one as well,
  // since FindNodeByName, FilterTree and DoChange use the record without a test.
  return aNode == nullptr ? nullptr : static_cast<TkvTreeNodeRecord*>(aNode->Data);
}

std::u16string TkvVirtualTree::NodeText() const {
  const TkvTreeNodeRecord* r = NodeRecord(Selected());
  return r != nullptr ? r->Title : std::u16string();
}

int32_t TkvVirtualTree::NodeBOID() const {
  const TkvTreeNodeRecord* r = NodeRecord(Selected());
  return r != nullptr ? r->ID : 0;
}

int32_t TkvVirtualTree::NodeStateID() const {
  const TkvTreeNodeRecord* r = NodeRecord(Selected());
  // Without a selection the state is -1, the same value as for a query row with no StateID, so it
  // does not tell the two apart.
  return r != nullptr ? r->StateID : -1;
}

bool TkvVirtualTree::NodeReadOnly() const {
  const TkvTreeNodeRecord* r = NodeRecord(Selected());
  return r != nullptr && r->ReadOnly;
}

std::u16string TkvVirtualTree::NodeTableName() const {
  const TkvTreeNodeRecord* r = NodeRecord(Selected());
  return r != nullptr ? r->TableName : std::u16string();
}

std::u16string TkvVirtualTree::NodeResource() const {
  const TkvTreeNodeRecord* r = NodeRecord(Selected());
  return r != nullptr ? r->ResourceName : std::u16string();
}

// The IDs of the selected nodes in descending order, as a comma list: 3, 12 and 7 give "12, 7, 3".
// An ID carried by two selected nodes appears twice, and no selection gives an empty text.
std::u16string TkvVirtualTree::IDs() const {
  std::vector<int32_t> ids;
  for (const QModelIndex& i : selectionModel()->selectedIndexes())
    if (i.isValid()) ids.push_back(NodeRecord(static_cast<TTreeNode*>(i.internalPointer()))->ID);
  std::sort(ids.begin(), ids.end());
  std::u16string out;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) out += (out.empty() ? u"" : u", ") + TreeIntText(*it);
  return out;
}

// The node's own table comes first, then TargetTableName as the default for the whole tree. The
// answer is also kept in FTableName, so this is not a plain read.
std::u16string TkvVirtualTree::GetTableName() {
  FTableName = NodeTableName();
  if (FTableName.empty()) FTableName = TargetTableName;
  return FTableName;
}

// ---- Execution ----

void TkvVirtualTree::ExecuteNode(TObject*) {
  // The selection is tested separately, because NodeReadOnly gives false when nothing is selected.
  if (Selected() == nullptr || NodeReadOnly()) return;
  // A resource named by the node takes precedence over its table, even if that resource turns out
  // not to exist.
  if (!NodeResource().empty()) {
    ExecuteNodeResource();
    return;
  }
  const std::u16string table = GetTableName();
  if (table.empty()) return;
  TkvBusinessObject* bo = BusinessObjectByName(table, false);
  if (bo == nullptr) {
    ShowMessage(u"\"BusinessObject Object\" \"" + table + u"\" is not correctly assigned, closing. ERR uTrees 496");
    return;
  }
  bo->SetID(NodeBOID());
  SetCurrentResource(bo);
  bo->SetParent(nullptr);
}

void TkvVirtualTree::ExecuteNodeResource() {
  const std::u16string name = NodeResource();
  if (name.empty()) return;
  TkvResource* res = ResourceByName(name);
  if (res == nullptr) return;
  // The node's ID must be in the resource before it runs, on either of the two ways below.
  res->SetVariableID(NodeBOID());
  TComponent* opened = nullptr;
  if (TreeResourceRunner())
    opened = TreeResourceRunner()(*res, ResourcePanel);
  else
    res->Execute();
  // A runner that opened nothing to embed, or a resource run by its own Execute, leaves the
  // component now on show in place.
  if (opened != nullptr) SetCurrentResource(opened);
}

// Takes a component off the panel without deleting it; its owner keeps it. The form test must
// precede the one for controls, because a form is a control too and would otherwise be hidden
// instead of closed.
void TkvVirtualTree::ReleaseResource(TComponent* aResource) {
  if (auto* bo = dynamic_cast<TkvBusinessObject*>(aResource)) {
    if (TkvHolderWindow* w = bo->ExistingHolderForm()) w->Close();
    bo->SetParent(nullptr);
  } else if (auto* form = dynamic_cast<TForm*>(aResource)) {
    form->Close();
    form->SetAlign(alNone);
    form->SetParent(nullptr);
  } else if (auto* control = dynamic_cast<TControl*>(aResource)) {
    control->SetVisible(false);
    control->SetAlign(alNone);
    control->SetParent(nullptr);
  }
}

// The counterpart of ReleaseResource, with the same order of tests. Without a ResourcePanel the
// component keeps the parent it has.
void TkvVirtualTree::ShowResource(TComponent* aResource) {
  if (auto* bo = dynamic_cast<TkvBusinessObject*>(aResource)) {
    if (ResourcePanel != nullptr) bo->SetParent(ResourcePanel);
  } else if (auto* form = dynamic_cast<TForm*>(aResource)) {
    if (ResourcePanel != nullptr) form->SetParent(ResourcePanel);
    form->SetAlign(alClient);
    form->Show();
  } else if (auto* control = dynamic_cast<TControl*>(aResource)) {
    if (ResourcePanel != nullptr) control->SetParent(ResourcePanel);
    control->SetAlign(alClient);
    control->SetVisible(true);
  }
}

// Swaps the component on show: the old one is released before the new one is stored and shown.
// Setting the current one again skips the swap but still shows it, which brings back a form that
// was closed meanwhile.
void TkvVirtualTree::SetCurrentResource(TComponent* Value) {
  if (Value != FCurrentResource) {
    if (FCurrentResource != nullptr) {
      FCurrentResource->RemoveFreeNotification(this);
      ReleaseResource(FCurrentResource);
    }
    FCurrentResource = Value;
    // Asks to be told when the component is destroyed, so that Notification can clear the pointer.
    // Each change of FCurrentResource has to keep this registration and its removal in step.
    if (Value != nullptr) Value->FreeNotification(this);
  }
  if (FCurrentResource != nullptr) ShowResource(FCurrentResource);
}

void TkvVirtualTree::Notification(TComponent* AComponent, TOperation Operation) {
  // The base class sees every notice first; this override merely adds forgetting a shown component
  // that is being destroyed.
  TNodeTree::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FCurrentResource) FCurrentResource = nullptr;
}

// ---- Settings and look ----

void TkvVirtualTree::SetIni(TkvMemIni* Value) { FIni.reset(Value); }

void TkvVirtualTree::LoadSettings() {
  if (!FIni) FIni = std::make_unique<TkvMemIni>();
  if (DBConnected) FIni->LoadFromConfigSettings(IniName, u"TreeviewSettings", false);
  TkvSystemSettings* s = SystemSettings();
  // Values that were not saved keep the present look, so the order of fallbacks matters for the
  // font: saved value, then the system setting if there is one, then the current font. With
  // nothing saved and a GUIFontSize of 0, a font of size 9 stays at 9.
  ToolBar->SetVisible(FIni->ReadBool(IniName, u"ToolbarVisible", true));
  SetColor(TColor(FIni->ReadInteger(IniName, u"Color", int32_t(Color()))));
  TFont font = Font();
  font.Size = FIni->ReadInteger(IniName, u"FontSize", s->GUIFontSize > 0 ? s->GUIFontSize : font.Size);
  font.Name = FIni->ReadString(IniName, u"FontName", s->GUIFontName.empty() ? font.Name : s->GUIFontName);
  SetFont(font);
}

void TkvVirtualTree::SaveSettings() {
  // This closes the tree's query, after which TreeRecordCount gives 0, though the nodes and the
  // count in the label remain.
  if (LocalQ != nullptr) LocalQ->CloseUnprepare();
  if (!FIni) FIni = std::make_unique<TkvMemIni>();
  // The keys written here are those LoadSettings reads; a key renamed in one has to be renamed in
  // the other. Without a database the values stay in FIni and are not stored.
  FIni->WriteBool(IniName, u"ToolbarVisible", ToolBar->Visible());
  FIni->WriteInteger(IniName, u"Color", int32_t(Color()));
  FIni->WriteInteger(IniName, u"FontSize", Font().Size);
  FIni->WriteString(IniName, u"FontName", Font().Name);
  if (DBConnected) FIni->SaveToConfigSettings(IniName, u"TreeviewSettings", false);
}

void TkvVirtualTree::CloseClick(TObject*) {
  // Saves the recent list for AddRecentList to read back; it does not itself close a window.
  // Nothing is written when the list was never added.
  if (RecentList == nullptr || !DBConnected) return;
  TkvMemIni ini;
  ini.SetAsString(RecentList->AsString());
  ini.SaveToConfigSettings(IniName, u"RecentList", true);
}

TkvHelpContext* TkvVirtualTree::GetHelpContext() {
  // Made on first request with the tree as its owner, and the same object is returned from then
  // on.
  if (FHelpContext == nullptr) FHelpContext = new TkvHelpContext(this);
  return FHelpContext;
}

void TkvVirtualTree::SetTitle(const std::u16string& Value) {
  if (Value == FTitle) return;
  FTitle = Value;
  ToolBar->SetTitle(Value);
}

int32_t TkvVirtualTree::TreeRecordCount() const {
  // The rows of the query as it stands, which after a Refresh are those of the last query run. The
  // label shows the sum over the queries, so the two differ when a tree has several.
  return LocalQ != nullptr && LocalQ->Active() ? LocalQ->RecordCount() : 0;
}

void TkvVirtualTree::SetTreeRecordCount(int32_t Value) {
  // The number is kept even when there is no label yet, so that AddFiltering can show it later.
  FCountShown = Value;
  if (lblTreeRecordCount != nullptr) lblTreeRecordCount->SetCaption(u"  " + TreeIntText(Value));
}

void TkvVirtualTree::FontClick(TObject*) {
  // The dialog is a hook that may not be installed; the menu item then does nothing. The current
  // font is passed in as the starting choice.
  if (EditorDialogs().GetFont) SetFont(EditorDialogs().GetFont(Font()));
}

void TkvVirtualTree::ColorClick(TObject*) {
  if (EditorDialogs().GetColour) SetColor(EditorDialogs().GetColour(Color()));
}

void TkvVirtualTree::ApplyColor() {
  TNodeTree::ApplyColor();
  // Qt item views paint their background with the Base role of the palette, so the colour has to
  // be set there to show behind the nodes.
  QPalette p = palette();
  p.setColor(QPalette::Base, ToQColor(Color()));
  setPalette(p);
}

void TkvVirtualTree::ToggleToolbarClick(TObject*) { ToolBar->SetVisible(!ToolBar->Visible()); }

// ---- TkvHelpTree ----

std::u16string TkvHelpTree::HelpTreeSQL(const std::u16string& aApplicationTitle) {
  // The "x" before the keys keeps them apart from the "0" and empty text that AddStagedNode reads
  // as the top. Item 5 has position "x5" and its children have parent "x5"; an item without a
  // parent gets a bare "x", which no position equals, and so lands at the top.
  const std::u16string select =
      u" SELECT   'x' + COALESCE(CAST(H.ParentID AS VARCHAR(12)), '') as ParentID, \r"
      u"  'x' + CAST(H.ID AS VARCHAR(20)) as PositionID, \r"
      u"  H.ID, \r"
      u"  H.FullName as Title, \r"
      u"  H.Title + ' ' + COALESCE(H.TagsList, '') + ' ' + COALESCE(H.CodeClassName, '') as SearchText, \r"
      u"  false as \"ReadOnly\", \r"
      u"  H1.ParentID as H1PID, \r"
      u"  'HelpItems' as TableName, \r"
      u"  IF(H.Content <> '' then 46 else 274) as StateID \r"
      u" FROM HelpItems H \r"
      u" LEFT JOIN HelpItems H1 ON H1.ID = H.ParentID \r";
  const std::u16string order = u" ORDER BY H1PID, H.ParentID, H.FullName ";
  // A title containing this text gets the whole help table; the conditions below apply to other
  // applications.
  if (TreeContains(u" " + TreeUpper(aApplicationTitle), u"ULMEXBILLING")) return select + order;
  // Items tagged HIDDEN are left out unless their tags also contain the application title, in any
  // case; items tagged WEBSITE are left out even then. The title passes through TreeLiteral
  // because a quote in it would break the statement.
  const std::u16string pattern = TreeLiteral(u"%" + aApplicationTitle + u"%");
  return select +
         u" WHERE H.Title IS NOT NULL  \r AND NOT H.Title = 'Full Help Index'  \r"
         u" AND (NOT COALESCE(UPPER(H.TagsList), '') LIKE '%HIDDEN%' \r"
         u"      OR ( COALESCE(UPPER(H.TagsList), '') LIKE '%HIDDEN%'            AND COALESCE(UPPER(H.TagsList), '') "
         u"LIKE UPPER(" +
         pattern + u") ) ) \r AND NOT COALESCE(UPPER(H.TagsList), '')  LIKE '%WEBSITE%' \r" + order;
}

TkvHelpTree::TkvHelpTree(TControl* aOwner) : TkvVirtualTree(aOwner, u"HelpSystemTreeview", nullptr) {
  const std::u16string title = Application()->Title();
  // This registers the statement without running it: the tree stays empty until Refresh is called.
  AddSQLStr(u"Help Tree Contents", HelpTreeSQL(title));
  AddFiltering();
  MinimumFilterNodeLevel = 0;
  const bool billing = TreeContains(u" " + TreeUpper(title), u"ULMEXBILLING");
  // Showing the data record behind a help item is offered under three conditions together: the
  // application title, a database connection and a security level of at least 100. Otherwise the
  // double-click handler set by the base constructor is taken off.
  if (billing && DBConnected && DBObject()->GetSecurityLevel() >= 100) {
    PopupMenu->AddItem(u"Show selected HelpItems data-record", [this](TObject* s) { ExecuteNode(s); }, u"", 46,
                       true);
    ToolBar->AddButton(u"Show HelpItem", 46, [this](TObject* s) { ExecuteNode(s); }, u"");
  } else {
    OnDblClick = nullptr;
  }
  // The base constructor has already made these items, so they are hidden rather than left out.
  // ItemByCaption ignores the "&" in the items, so "Color" finds "&Color"; a caption changed in
  // CreateGUI must be changed here too, or the item would show again without notice.
  for (const char16_t* caption : {u"Font", u"Color", u"Show Hide Toolbar"})
    if (TMenuItem* item = PopupMenu->ItemByCaption(caption)) item->Visible = false;
  AddRecentList();
}
