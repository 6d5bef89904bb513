// Kanban boards (see uKanbanBoards.h).
#include "framework/views/uKanbanBoards.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMimeData>

#include <algorithm>

#include "framework/business/uEntities.h"
#include "framework/business/uResources.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uForms.h"
#include "framework/layouts/uDataLayouts.h"
#include "framework/views/uKanbanBoardsLogic.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbguiapp.h"

namespace {

// Shows records as cards on one board per status and moves them between boards by dragging. The
// panel's SetID builds the boards once, then has them turn the display script into a card query
// and fill their lists. A list follows the mouse itself but leaves the decisions to the panel,
// which holds the ticked IDs and the sending list from StartDrag until DragDrop writes the new
// status and refreshes both boards. A board's filters must be set before its first Execute,
// because the query text built there is kept.
const char kKanbanMime[] = "application/x-ulmex-item";
const char16_t kSection[] = u"KanbanPanel";

// Looks through the direct components for an exact name and gives nullptr when there is none.
// ShowKanbanResource finds its window and panel of an earlier run this way.
TComponent* KanbanOwnedByName(const TComponent& aOwner, const std::u16string& aName) {
  for (int32_t i = 0; i < aOwner.ComponentCount(); ++i)
    if (aOwner.Components(i)->Name() == aName) return aOwner.Components(i);
  return nullptr;
}

}  // namespace

// ---- The card list ----

TkvKanbanCardList::TkvKanbanCardList(TComponent* aOwner) : TCheckListBox(aOwner) {
  SetMultiSelect(true);
  setAcceptDrops(true);
  // In a Qt scroll area the drop events arrive at the viewport, so accepting drops on the list
  // alone would not be enough.
  viewport()->setAcceptDrops(true);
}

void TkvKanbanCardList::contextMenuEvent(QContextMenuEvent* E) {
  if (PopupMenu == nullptr) return TCheckListBox::contextMenuEvent(E);
  DispatchEvent(this, [&] {
    // OnPopup runs before the menu is shown, so a handler can still change the items.
    if (PopupMenu->OnPopup) PopupMenu->OnPopup(PopupMenu);
    PopupMenu->Popup(E->globalPos().x(), E->globalPos().y());
  });
  E->accept();
}

void TkvKanbanCardList::mousePressEvent(QMouseEvent* E) {
  // A press during a drag, such as one of another button, ends that drag first, so its override
  // cursor is taken off before a new one can start.
  if (FDragging) EndDrag();
  FPressAt = E->position().toPoint();
  FPressed = E->button() == Qt::LeftButton;
  TCheckListBox::mousePressEvent(E);
}

// childAt gives the deepest widget under the point, usually a list's viewport, so the walk goes up
// through the parents until it meets a card list. Outside the window childAt gives nullptr and the
// loop does not run.
TkvKanbanCardList* TkvKanbanCardList::ListAt(const QPoint& aGlobal) const {
  const QWidget* top = window();
  for (QWidget* w = top->childAt(top->mapFromGlobal(aGlobal)); w != nullptr; w = w->parentWidget())
    if (auto* list = dynamic_cast<TkvKanbanCardList*>(w)) return list;
  return nullptr;
}

void TkvKanbanCardList::mouseMoveEvent(QMouseEvent* E) {
  if (!FDragging) {
    // Until the pointer has gone far enough the move stays an ordinary one, so a slightly shaky
    // click does not become a drag. With a start distance of 10, a press at (10, 10) and a move to
    // (14, 15) adds up to 9 and does nothing; (15, 15) adds up to 10 and starts the drag.
    if (!FPressed || Panel == nullptr || !Panel->AllowDrag || !(E->buttons() & Qt::LeftButton) ||
        (E->position().toPoint() - FPressAt).manhattanLength() < QApplication::startDragDistance())
      return TCheckListBox::mouseMoveEvent(E);
    // The ticked cards go; with none ticked every list refuses the drag.
    DispatchEvent(this, [&] { Panel->StartDrag(this); });
    FDragging = true;
    // Pushed once for each drag. Later moves change this cursor in place instead of pushing
    // another, so the single restore in EndDrag is enough.
    QApplication::setOverrideCursor(Qt::ForbiddenCursor);
  }
  TkvKanbanCardList* target = ListAt(E->globalPosition().toPoint());
  // The list itself and the lists of another panel are ruled out here, since DragOver looks only
  // at the panel's own state and not at which list the target is.
  const bool takes = target != nullptr && target != this && target->Panel == Panel && Panel->DragOver(target);
  QApplication::changeOverrideCursor(takes ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
  E->accept();
}

void TkvKanbanCardList::mouseReleaseEvent(QMouseEvent* E) {
  FPressed = false;
  if (FDragging && E->button() == Qt::LeftButton) {
    // Ended before the drop is carried out: a message box shown by the drop may take the focus,
    // and focusOutEvent then finds no drag to cancel. SendingList is kept, because DragDrop still
    // needs it.
    EndDrag();
    TkvKanbanCardList* target = ListAt(E->globalPosition().toPoint());
    // A release on the list it started from, or away from any list, moves
    // nothing.
    if (target != nullptr && target != this && target->Panel == Panel)
      DispatchEvent(this, [&] {
        // DragOver is asked again at the release. A refusal goes to DropRefused, which also
        // forgets the sending list.
        if (Panel->DragOver(target))
          Panel->DragDrop(target);
        else
          Panel->DropRefused();
      });
    else if (Panel != nullptr)
      Panel->SendingList = nullptr;
  }
  TCheckListBox::mouseReleaseEvent(E);
}

void TkvKanbanCardList::keyPressEvent(QKeyEvent* E) {
  // Escape is swallowed only while a drag is under way; otherwise it reaches the base class like
  // any other key.
  if (FDragging && E->key() == Qt::Key_Escape) {
    EndDrag();
    if (Panel != nullptr) Panel->SendingList = nullptr;
    return E->accept();
  }
  TCheckListBox::keyPressEvent(E);
}

void TkvKanbanCardList::focusOutEvent(QFocusEvent* E) {
  // Losing the focus cancels the drag as Escape does. Without this the override cursor, which
  // holds for the whole application, could stay after the drag was interrupted.
  if (FDragging) {
    EndDrag();
    if (Panel != nullptr) Panel->SendingList = nullptr;
  }
  TCheckListBox::focusOutEvent(E);
}

void TkvKanbanCardList::EndDrag() {
  // The check keeps the restore paired with the one push in mouseMoveEvent; a second call would
  // take off a cursor set by someone else. SendingList is left to the caller, because a release
  // still needs it and a cancel clears it.
  if (!FDragging) return;
  FDragging = false;
  QApplication::restoreOverrideCursor();
}

void TkvKanbanCardList::dragEnterEvent(QDragEnterEvent* E) {
  // The format alone is not enough: DragOver also wants AllowDrag, a sending list and at least one
  // ticked ID on this panel.
  if (Panel != nullptr && E->mimeData()->hasFormat(kKanbanMime) && Panel->DragOver(this))
    E->acceptProposedAction();
  else
    E->ignore();
}

void TkvKanbanCardList::dragMoveEvent(QDragMoveEvent* E) {
  if (Panel != nullptr && E->mimeData()->hasFormat(kKanbanMime) && Panel->DragOver(this))
    E->acceptProposedAction();
  else
    E->ignore();
}

void TkvKanbanCardList::dropEvent(QDropEvent* E) {
  if (Panel == nullptr || !E->mimeData()->hasFormat(kKanbanMime)) return E->ignore();
  // DragDrop checks the sending list and the IDs itself, so a drop without them changes nothing.
  DispatchEvent(this, [&] { Panel->DragDrop(this); });
  E->acceptProposedAction();
}

// ---- A board ----

TkvKanbanStatusBoard::TkvKanbanStatusBoard(TComponent* aOwner) : TPanel(aOwner) {
  if (auto* parent = dynamic_cast<TControl*>(aOwner)) SetParent(parent);
  SetBounds(0, 0, 100, 200);
  SetBevelOuter(TPanel::bvNone);
  TitlePanel = new TPanel(this);
  TitlePanel->SetParent(this);
  TitlePanel->SetHeight(26);
  TitlePanel->SetAlign(alTop);
  TFont f = TitlePanel->Font();
  // An empty name or a size of zero in the system settings keeps the panel's own font value.
  if (!SystemSettings()->GUIFontName.empty()) f.Name = SystemSettings()->GUIFontName;
  if (SystemSettings()->GUILargeFontSize > 0) f.Size = SystemSettings()->GUILargeFontSize;
  TitlePanel->SetFont(f);
  KanbanStatusList = new TkvKanbanCardList(this);
  KanbanStatusList->SetParent(this);
  KanbanStatusList->SetAlign(alClient);
  KanbanStatusList->OnDblClick = [this](TObject* S) { ShowRecordClick(S); };
  // Enter opens the record. The summary follows every key release, because the arrow keys move the
  // selection without a click.
  KanbanStatusList->OnKeyUp = [this](TObject* S, uint16_t& Key, TShiftState) {
    if (Key == 13) ShowRecordClick(S);
    ShowSummary();
  };
  KanbanStatusList->OnClick = [this](TObject*) { ShowSummary(); };
  KanbanStatusBoardMenu = new TkvPopupMenu(this);
  // This item must stay the first of the menu: SetTableName puts the table's name into the caption
  // of item 0. The panel adds its own items after these two.
  KanbanStatusBoardMenu->AddItem(u"Add \"\" Record", [this](TObject* S) { AddRecordClick(S); }, u"", 4, true);
  KanbanStatusBoardMenu->AddItem(u"Show Record", [this](TObject* S) { ShowRecordClick(S); }, u"", 16, true);
  KanbanStatusList->PopupMenu = KanbanStatusBoardMenu;
}

TkvKanbanStatusBoard::~TkvKanbanStatusBoard() = default;

void TkvKanbanStatusBoard::SetTitle(const std::u16string& Value) {
  FTitle = Value;
  TitlePanel->SetCaption(Value);
}

void TkvKanbanStatusBoard::SetTableName(const std::u16string& Value) {
  if (Value == FTableName) return;
  FTableName = Value;
  KanbanStatusBoardMenu->Items()->Items(0)->SetCaption(Format(u"Add \"%s\" Record", {Value}));
}

int32_t TkvKanbanStatusBoard::SummaryPanelHeight() const {
  return SummaryLayout != nullptr ? SummaryLayout->Height() : -1;
}

void TkvKanbanStatusBoard::SetSummaryPanelSQLStr(const std::u16string& Value) {
  FSummaryPanelSQLStr = Value;
  // The splitter and the layout are made once, on the first text that is not empty; later calls
  // only store the text. The table name and the summary height must be set before, as both are
  // used here, and BuildBoards keeps that order.
  if (Value.empty() || SummaryLayout != nullptr) return;
  Splitter = new TkvSplitter(this, alBottom);
  SummaryLayout = new TkvReadOnlyDBLayout(this, u"KanbanBoardROLayout" + FTableName, Value, u"ID");
  SummaryLayout->SetParent(this);
  SummaryLayout->SetHeight(FSummaryPanelHeight);
  SummaryLayout->SetAlign(alBottom);
  SummaryLayout->SetID(1);
  Splitter->SetTop(Height() - 160);
  Splitter->OnMoved = [this](TObject* S) {
    if (OnAlignSplitters) OnAlignSplitters(S);
  };
}

void TkvKanbanStatusBoard::ShowSummary() {
  // With an empty list the layout keeps the record it showed last.
  if (SummaryLayout == nullptr || KanbanStatusList->Count() == 0) return;
  const int32_t i = KanbanStatusList->ItemIndex();
  if (i >= 0) SummaryLayout->SetID(KanbanStatusList->IDs(i));
}

// The query text is built once and kept in SQLStr, so later changes to MasterWhereSQL,
// ExcludeCompleteRecords or the user filter have no effect on it. MasterID and StatusID may change
// between calls, since FillList puts them in on each run.
void TkvKanbanStatusBoard::Execute() {
  if (!SQLStr.empty()) return FillList();
  TkvBusinessObject* bo = BusinessObjectByName(FTableName, false);
  // An unknown business object gives an empty script, which KanbanCardSQL refuses just like a
  // script without the required text. SQLStr then stays empty, so the next Execute tries to build
  // it again.
  const std::u16string script = bo != nullptr ? bo->DisplayScript() : u"";
  SQLStr = KanbanCardSQL(script, MasterWhereSQL, ExcludeCompleteRecords, FilterCurrentUserFieldName);
  if (SQLStr.empty()) {
    ShowMessage(u"Attempt to create KanbanBoard for BusinessObject \"" + FTableName + u"\" failed\r" +
                u"Either display-script has not been set, or does not contain required text: \r" + u"WHERE ID = %d ");
    KanbanStatusList->Clear();
    return;
  }
  FillList();
}

void TkvKanbanStatusBoard::Refresh() { FillList(); }

void TkvKanbanStatusBoard::FillList() {
  if (SQLStr.empty()) {
    ShowMessage(u"SQL Statement to fill Kanban Status Board List has not been provided, exiting");
    return;
  }
  // Cleared before the master check, so going from a master to none also removes the former
  // master's cards.
  KanbanStatusList->Clear();
  // A master-bound query without a master shows no cards.
  const bool masterBound = !MasterWhereSQL.empty();
  if (masterBound && MasterID < 1) return;
  TkvQuery* q = DBExecQ();
  q->RefreshData(KanbanFillCardSQL(SQLStr, masterBound, MasterID, StatusID));
  if (q->Active()) {
    q->First();
    while (!q->Eof()) {
      // The first column is the card's text and the second its record ID. A query with one column
      // gives -1, which StartDrag counts as a card without ID and ShowRecordClick ignores.
      KanbanStatusList->Add(q->Fields(0)->AsString(), q->FieldCount() > 1 ? q->Fields(1)->AsInteger() : -1);
      q->Next();
    }
  }
  q->CloseUnprepare();
  if (KanbanStatusList->Count() > 0) {
    // Each fill goes back to the first card; the earlier selection is not kept.
    KanbanStatusList->SetItemIndex(0);
    ShowSummary();
  }
}

void TkvKanbanStatusBoard::AddRecordClick(TObject* Sender) {
  if (FTableName.empty()) return;
  TkvBusinessObject* bo = BusinessObjectByName(FTableName, false);
  if (bo == nullptr) return;
  bo->InsertUnparent(Sender);
  // Set after the insert, so the new record starts with the status of the board it was added from.
  // An object without a StatusID field is inserted without it.
  if (TField* f = bo->FindField(u"StatusID")) f->SetAsInteger(StatusID);
}

void TkvKanbanStatusBoard::ShowRecordClick(TObject*) {
  if (FTableName.empty()) return;
  const int32_t i = KanbanStatusList->ItemIndex();
  // No selection gives 0 and a card without ID gives -1; the next check stops both.
  const int32_t id = i >= 0 ? KanbanStatusList->IDs(i) : 0;
  if (id <= 0) return;
  if (TkvBusinessObject* bo = BusinessObjectByName(FTableName, false)) {
    bo->SetID(id);
    bo->SetParent(nullptr);
    bo->Show();
  } else {
    ShowMessage(Format(u"Unable to locate BusinessObject \"%s\" with ID %d, sorry", {FTableName, id}));
  }
}

// ---- The panel ----

TkvKanbanPanel::TkvKanbanPanel(TComponent* aOwner, int32_t aResourceID) : TkvSaveablePanel(aOwner) {
  SetCaption(u"");
  SetBevelOuter(TPanel::bvNone);
  Q = new TkvQuery(this);
  if (auto* parent = dynamic_cast<TControl*>(aOwner)) SetParent(parent);
  // Reads the settings only. The boards wait for the first SetID, when the panel can already have
  // its parent and final size.
  SetResourceID(aResourceID);
}

TkvKanbanPanel::~TkvKanbanPanel() = default;

void TkvKanbanPanel::SetResourceID(int32_t Value) {
  FResourceID = Value;
  TkvResource* res = ResourceByID(Value);
  SetTableName(res->TargetTable);
  TkvMemIni* ini = GetIni();
  ini->LoadFromTable(Value, u"ObjectProperties", u"Resources");
  // The default of 0 means no saved choice and makes BuildBoards ask the user.
  HorizontalCount = ini->ReadInteger(kSection, u"HorizontalCount", 0);
  SummaryPanelHeight = ini->ReadInteger(kSection, u"SummaryPanelHeight", 150);
  AllowDrag = ini->ReadBool(kSection, u"AllowDrag", true);
  ExcludeCompleteRecords = ini->ReadBool(kSection, u"ExcludeCompleteRecords", false);
  FilterCurrentUserFieldName = ini->ReadString(kSection, u"FilterCurrentUserFieldName", u"");
  // A link table that differs from the target makes the panel master-bound. The linking column is
  // looked up in the constraints; when none is found, MasterWhereSQL is left as it was, which on a
  // new panel is empty, so the boards are not limited to a master.
  if (!res->LinkTable.empty() && res->LinkTable != res->TargetTable) {
    TkvQuery* q = DBExecQ();
    q->RefreshData(KanbanConstraintSQL(res->TargetTable, res->LinkTable));
    if (q->Active() && !q->IsEmpty() && !q->Fields(0)->AsString().empty())
      MasterWhereSQL = KanbanMasterWhereSQL(q->Fields(0)->AsString());
    q->CloseUnprepare();
  }
  SummaryPanelSQLStr = res->SQLStr;
}

void TkvKanbanPanel::SetTableName(const std::u16string& Value) {
  // An unknown name is reported and the old one kept. On a new panel that leaves FTableName empty,
  // and SetID then throws.
  if (BusinessObjectByName(Value, false) == nullptr) {
    ShowMessage(Format(u"Attempt to assign Kanban Board for BusinessObject: \"%s\" which does not exist\rExiting",
                       {Value}));
    return;
  }
  FTableName = Value;
}

void TkvKanbanPanel::SetID(int32_t Value) {
  FID = Value;
  if (FTableName.empty())
    throw Exception(u"Kanban board created without \"TableName\", attempt to set SQL to populate board failed ERR 3154");
  // Without any status neither rows nor boards are made, so both lists stay empty and the next
  // SetID reads the statuses again.
  if (PanelList.empty() && Boards.empty()) BuildBoards();
  for (auto& entry : KanbanBoardList) {
    // An unbound board keeps MasterID at 0, which FillList then does not look at.
    if (!MasterWhereSQL.empty()) entry.second->MasterID = FID;
    entry.second->Execute();
  }
}

void TkvKanbanPanel::BuildBoards() {
  KanbanBoardList.clear();
  struct TStatus {
    int32_t ID;
    std::u16string Name;
  };
  // All statuses are read before anything is laid out, because the number of rows depends on their
  // count. Five statuses with three boards across need two rows.
  std::vector<TStatus> statuses;
  Q->AfterOpen = nullptr;
  Q->RefreshData(KanbanStatusSQL(FTableName));
  if (Q->Active()) {
    Q->First();
    while (!Q->Eof()) {
      statuses.push_back({Q->Fields(0)->AsInteger(), Q->Fields(1)->AsString()});
      Q->Next();
    }
  }
  Q->CloseUnprepare();
  CreatingBoardsCounter = int32_t(statuses.size());
  if (HorizontalCount <= 0)
    HorizontalCount = AskInteger(
        Format(u"How many Boards would you like to put across the Kanban? There are %d boards", {CreatingBoardsCounter}),
        3, 12, 1);
  // Both a saved value and an answer are brought into 1 to 12, so a saved 20 becomes 12. The
  // widths below divide by this number, so it must not be 0.
  HorizontalCount = std::clamp(HorizontalCount, 1, 12);
  VerticalCount = KanbanVerticalCount(CreatingBoardsCounter, HorizontalCount);
  const int32_t parentHeight = Parent() != nullptr ? Parent()->Height() : Height();
  for (int32_t r = 0; r < VerticalCount; ++r) {
    auto* row = new TPanel(this);
    row->SetParent(this);
    row->SetCaption(u"");
    row->SetBevelOuter(TPanel::bvNone);
    row->SetName(ZQBFromUtf8(std::to_string(r)).insert(0, u"Row"));
    if (VerticalCount == 1) {
      row->SetHeight(parentHeight);
      row->SetAlign(alClient);
    } else {
      row->SetBounds(0, r * (parentHeight / VerticalCount), Width(), parentHeight / VerticalCount);
      // With several rows the last but one is alClient and takes what the integer division leaves
      // over. For a height of 500 and three rows, the top and bottom rows get 166 each and the
      // middle one 168. With two rows the first is the client and the second sits at the bottom.
      row->SetAlign(r < VerticalCount - 2 ? alTop : r == VerticalCount - 2 ? alClient : alBottom);
    }
    PanelList.push_back(row);
  }
  int32_t number = 0;
  for (const TStatus& s : statuses) {
    ++number;
    // The place is worked out from a number that starts at 1, hence the increment before it.
    const TKanbanPlace place = KanbanPlace(number, HorizontalCount);
    TPanel* row = PanelList[size_t(place.Row)];
    auto* board = new TkvKanbanStatusBoard(this);
    board->SetTitle(s.Name);
    // Must come before SetSummaryPanelSQLStr, which builds the layout's name from the table name.
    board->SetTableName(FTableName);
    board->MasterWhereSQL = MasterWhereSQL;
    // These commands work on the whole panel, not just on the board whose menu was opened.
    board->KanbanStatusBoardMenu->AddItem(u"Refresh Data", [this](TObject*) { Refresh(); }, u"", 48, true);
    board->KanbanStatusBoardMenu->AddSpacer();
    board->KanbanStatusBoardMenu->AddItem(u"Save Settings", [this](TObject* S) { SaveSettingsClick(S); }, u"", 60,
                                          true);
    board->StatusID = s.ID;
    board->ExcludeCompleteRecords = ExcludeCompleteRecords;
    board->FilterCurrentUserFieldName = FilterCurrentUserFieldName;
    board->OnAlignSplitters = [this](TObject* S) { AlignSplitters(S); };
    KanbanBoardList[s.Name] = board;
    Boards.push_back(board);
    if (!SummaryPanelSQLStr.empty()) {
      // The height goes first, because the next call applies it to the layout it creates.
      board->SetSummaryPanelHeight(SummaryPanelHeight);
      board->SetSummaryPanelSQLStr(SummaryPanelSQLStr);
    }
    // Without this link the list neither starts a drag nor takes one.
    board->KanbanStatusList->Panel = this;
    board->SetParent(row);
    board->SetWidth(row->Width() / HorizontalCount);
    board->SetAlign(place.Align == kaRight ? alRight : place.Align == kaClient ? alClient : alLeft);
  }
  for (TkvKanbanStatusBoard* b : Boards) b->SetWidth(Width() / HorizontalCount);
}

void TkvKanbanPanel::resizeEvent(QResizeEvent* E) {
  TkvSaveablePanel::resizeEvent(E);
  // The rows share the height as they did when they were made.
  if (PanelList.size() > 1)
    for (TPanel* row : PanelList)
      if (row->Align() != alClient) row->SetHeight(Height() / int32_t(PanelList.size()));
  // The client board is left out, as it fills the rest of its row. A full row of three in a width
  // of 1000 gives the left and right boards 333 each and leaves 334 for the middle one.
  if (HorizontalCount > 0)
    for (TkvKanbanStatusBoard* b : Boards)
      if (b->Align() != alClient) b->SetWidth(Width() / HorizontalCount);
}

void TkvKanbanPanel::Refresh() {
  // Every board reads its cards again, as a new ID does.
  for (auto& entry : KanbanBoardList) entry.second->Execute();
}

void TkvKanbanPanel::AlignSplitters(TObject* Sender) {
  TkvKanbanStatusBoard* moved = nullptr;
  for (TkvKanbanStatusBoard* b : Boards)
    if (b->Splitter == Sender) moved = b;
  // A sender that is no board's splitter changes nothing.
  if (moved == nullptr || moved->SummaryLayout == nullptr) return;
  const int32_t h = moved->SummaryLayout->Height();
  for (TkvKanbanStatusBoard* b : Boards)
    if (b->SummaryLayout != nullptr && b != moved) b->SummaryLayout->SetHeight(h);
  // Remembered here so that SaveSettingsClick stores the height the user dragged to.
  SummaryPanelHeight = h;
}

// Writes the same keys that SetResourceID reads, so a column count the user was asked for is not
// asked again once saved. The summary's SQL is not written, as it comes from the resource itself.
void TkvKanbanPanel::SaveSettingsClick(TObject*) {
  TkvSaveablePanel::SaveSettings();
  TkvMemIni* ini = GetIni();
  ini->WriteInteger(kSection, u"HorizontalCount", HorizontalCount);
  ini->WriteInteger(kSection, u"SummaryPanelHeight", SummaryPanelHeight);
  ini->WriteBool(kSection, u"AllowDrag", AllowDrag);
  ini->WriteBool(kSection, u"ExcludeCompleteRecords", ExcludeCompleteRecords);
  ini->WriteString(kSection, u"FilterCurrentUserFieldName", FilterCurrentUserFieldName);
  ini->SaveToTable(FResourceID, u"ObjectProperties", u"Resources");
}

// Gives nullptr for a list that belongs to none of this panel's boards; DragDrop then moves
// nothing.
TkvKanbanStatusBoard* TkvKanbanPanel::BoardOf(TCheckListBox* aList) const {
  for (TkvKanbanStatusBoard* b : Boards)
    if (b->KanbanStatusList == aList) return b;
  return nullptr;
}

// Collects what the drag carries. Ticked cards with the IDs 12, -1 and 15 give slIDs 12 and 15 and
// CardsWithoutID 1, and the drag goes on with two cards. With nothing ticked SendingList is still
// set, but the empty slIDs make DragOver refuse every list.
void TkvKanbanPanel::StartDrag(TCheckListBox* aSource) {
  slIDs.clear();
  CardsWithoutID = 0;
  SendingList = aSource;
  // A card made from a display script without its ID column has none.
  for (int32_t i = 0; i < aSource->Count(); ++i)
    if (aSource->Checked(i)) {
      if (aSource->IDs(i) > 0)
        slIDs.push_back(ZQBFromUtf8(std::to_string(aSource->IDs(i))));
      else
        ++CardsWithoutID;
    }
}

void TkvKanbanPanel::DropRefused() {
  SendingList = nullptr;
  // Speaks up only when every ticked card lacked an ID; a drag with nothing ticked ends silently.
  if (CardsWithoutID > 0 && slIDs.empty())
    ShowMessage(Format(u"The ticked cards carry no record ID and cannot be moved: the display script of "
                       u"BusinessObject \"%s\" must give the ID as its second column",
                       {FTableName}));
  CardsWithoutID = 0;
}

bool TkvKanbanPanel::DragOver(TCheckListBox* aTarget) const {
  // Asked on each mouse move, so it looks only at state in memory and never at the database.
  return AllowDrag && aTarget != nullptr && SendingList != nullptr && !slIDs.empty();
}

void TkvKanbanPanel::DragDrop(TCheckListBox* aTarget) {
  if (SendingList == nullptr || slIDs.empty()) return;
  // Both boards are looked up before SendingList is cleared. The drag state is emptied before the
  // SQL runs and any message is shown, so a second drop arriving meanwhile finds nothing to move.
  TkvKanbanStatusBoard* from = BoardOf(SendingList);
  TkvKanbanStatusBoard* to = BoardOf(aTarget);
  SendingList = nullptr;
  if (to == nullptr) return;
  // The update first; the boards then show what the database holds, so a
  // refused move never leaves its cards on the wrong board.
  const std::u16string sql = KanbanUpdateSQL(FTableName, to->StatusID, slIDs);
  slIDs.clear();
  // Empty when no ID passed the digit check of KanbanUpdateSQL; the boards then stay as they are.
  if (sql.empty()) return;
  const std::u16string outcome = RunSQL(sql);
  // Only the start of the text is compared, so whatever RunSQL adds after it still counts as
  // success.
  if (outcome.rfind(u"SQL Executed OK", 0) != 0) ShowMessage(outcome);
  if (from != nullptr) from->Refresh();
  to->Refresh();
}

// ---- The resource's panel ----

TObject* ShowKanbanResource(TkvResource& aRes, TObject* aParent) {
  auto* parent = dynamic_cast<TControl*>(aParent);
  // Window and panel are owned by the resource and found again by name, which is how a second run
  // reuses them. A window is made only when no parent is given.
  auto* window = dynamic_cast<TkvForm*>(KanbanOwnedByName(aRes, u"KanbanResourceForm"));
  if (parent == nullptr && window == nullptr) {
    window = new TkvForm(&aRes, u"KanbanResourceForm");
    window->SetName(u"KanbanResourceForm");
    window->SetBounds(Screen()->Width() / 6, Screen()->Height() / 6, Screen()->Width() * 2 / 3,
                      Screen()->Height() * 2 / 3);
  }
  auto* panel = dynamic_cast<TkvKanbanPanel*>(KanbanOwnedByName(aRes, u"KanbanResourcePanel"));
  const bool made = panel == nullptr;
  if (made) {
    panel = new TkvKanbanPanel(&aRes, aRes.ID);
    panel->SetName(u"KanbanResourcePanel");
  }
  if (parent != nullptr) {
    panel->SetParent(parent);
  } else {
    // A panel that was docked in an earlier run is moved into the window here.
    if (panel->Parent() != window) panel->SetParent(window);
    window->SetCaption(Format(u"%d, %s", {aRes.ID, aRes.ResName}));
    window->Show();
  }
  panel->SetAlign(alClient);
  // Comes last because the first SetID builds the boards, and BuildBoards takes the row heights
  // from the parent.
  panel->SetID(aRes.VariableID());
  return panel;
}
