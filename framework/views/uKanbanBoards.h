// Kanban boards. TkvKanbanPanel shows the records of one business object as
// cards on status boards, one TkvKanbanStatusBoard per Status row of the
// object's table, laid out HorizontalCount boards to a row. Ticked cards
// dragged onto another board change their StatusID at once; both boards
// then read their cards again. A panel may be bound to a master record
// (its resource's link table differs from its target table): only that
// record's children show. The panel's settings (section "KanbanPanel") are
// the ObjectProperties of its "Kanban Board" resource. See README.md,
// Kanban boards.
//
// ShowKanbanResource shows a "Kanban Board" resource: the panel made on
// its first run (owned by it, reused), docked or in a window of its own.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/controls/uGUISubClasses.h"

class TkvKanbanPanel;
class TkvPopupMenu;
class TPopupMenu;
class TkvQuery;
class TkvReadOnlyDBLayout;
class TkvResource;

// The card list of a board: check boxes, several selected. A press on a
// card and a move of the mouse by the drag distance starts a drag of the
// ticked cards: the list keeps the mouse (the platform gives it the moves
// and the release wherever the pointer goes), the cursor tells whether the
// list under the pointer takes the cards, and the release over another
// card list of the panel drops them there; Escape or a release elsewhere
// ends the drag with nothing moved. The drag runs in the panel's window,
// so it behaves alike on every platform, a test's offscreen one included.
// A drop of the panel's "application/x-ulmex-item" type from elsewhere is
// taken too.
class TkvKanbanCardList : public TCheckListBox {
  ZQB_CLASS(TkvKanbanCardList, TCheckListBox)
 public:
  explicit TkvKanbanCardList(TComponent* aOwner);
  TkvKanbanPanel* Panel = nullptr;
  TPopupMenu* PopupMenu = nullptr;
  // Whether a drag started on this list is under way.
  bool Dragging() const { return FDragging; }
  // The card list of the same window under a point of the screen, or
  // nullptr.
  TkvKanbanCardList* ListAt(const QPoint& aGlobal) const;

 protected:
  void contextMenuEvent(QContextMenuEvent* E) override;
  void mousePressEvent(QMouseEvent* E) override;
  void mouseMoveEvent(QMouseEvent* E) override;
  void mouseReleaseEvent(QMouseEvent* E) override;
  void keyPressEvent(QKeyEvent* E) override;
  void focusOutEvent(QFocusEvent* E) override;
  void dragEnterEvent(QDragEnterEvent* E) override;
  void dragMoveEvent(QDragMoveEvent* E) override;
  void dropEvent(QDropEvent* E) override;

 private:
  void EndDrag();
  QPoint FPressAt;
  bool FPressed = false;
  bool FDragging = false;
};

class TkvKanbanStatusBoard : public TPanel {
  ZQB_CLASS(TkvKanbanStatusBoard, TPanel)
 public:
  explicit TkvKanbanStatusBoard(TComponent* aOwner);
  ~TkvKanbanStatusBoard() override;
  // Builds the card query on the first call, then fills the list.
  void Execute();
  // Fills the list again with the built query.
  void Refresh();
  void SetSummaryPanelSQLStr(const std::u16string& Value);
  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value);
  const std::u16string& TableName() const { return FTableName; }
  void SetTableName(const std::u16string& Value);
  // The summary area's height, -1 without one.
  int32_t SummaryPanelHeight() const;
  void SetSummaryPanelHeight(int32_t Value) { FSummaryPanelHeight = Value; }
  void ShowRecordClick(TObject* Sender);
  void AddRecordClick(TObject* Sender);

  TPanel* TitlePanel = nullptr;
  TkvSplitter* Splitter = nullptr;
  TkvKanbanCardList* KanbanStatusList = nullptr;
  TkvPopupMenu* KanbanStatusBoardMenu = nullptr;
  TkvReadOnlyDBLayout* SummaryLayout = nullptr;
  std::u16string SQLStr;
  bool ExcludeCompleteRecords = false;
  int32_t MasterID = 0;
  std::u16string MasterWhereSQL;
  std::u16string FilterCurrentUserFieldName;
  int32_t StatusID = 0;
  TNotifyEvent OnAlignSplitters;

 private:
  void FillList();
  void ShowSummary();
  std::u16string FSummaryPanelSQLStr;
  std::u16string FTableName;
  std::u16string FTitle;
  int32_t FSummaryPanelHeight = 150;
};

class TkvKanbanPanel : public TkvSaveablePanel {
  ZQB_CLASS(TkvKanbanPanel, TkvSaveablePanel)
 public:
  TkvKanbanPanel(TComponent* aOwner, int32_t aResourceID);
  ~TkvKanbanPanel() override;
  int32_t ID() const { return FID; }
  // Builds the boards on the first call, then executes every board.
  void SetID(int32_t Value);
  const std::u16string& TableName() const { return FTableName; }
  void SetTableName(const std::u16string& Value);
  int32_t ResourceID() const { return FResourceID; }
  void SetResourceID(int32_t Value);
  // Every board reads its cards again.
  void Refresh();
  void SaveSettingsClick(TObject* Sender);

  // Dragging: the start on a list, whether a target takes it, the drop.
  // Only ticked cards that carry a record ID go; a drop refused on a list
  // of the panel tells why when ticked cards had none (the display script
  // lacks the ID column).
  void StartDrag(TCheckListBox* aSource);
  bool DragOver(TCheckListBox* aTarget) const;
  void DragDrop(TCheckListBox* aTarget);
  void DropRefused();
  // Ticked cards of the last start without a record ID.
  int32_t CardsWithoutID = 0;

  int32_t HorizontalCount = 0;
  int32_t CreatingBoardsCounter = 0;
  bool ExcludeCompleteRecords = false;
  bool AllowDrag = true;
  std::u16string FilterCurrentUserFieldName;
  int32_t SummaryPanelHeight = 150;
  std::u16string SummaryPanelSQLStr;
  int32_t VerticalCount = 0;
  std::u16string MasterWhereSQL;
  std::map<std::u16string, TkvKanbanStatusBoard*> KanbanBoardList;
  // Every board in the order made (the ones a later name replaced too).
  std::vector<TkvKanbanStatusBoard*> Boards;
  std::vector<TPanel*> PanelList;
  std::vector<std::u16string> slIDs;
  TCheckListBox* SendingList = nullptr;
  TkvQuery* Q = nullptr;

 protected:
  void resizeEvent(QResizeEvent* E) override;

 private:
  void BuildBoards();
  void AlignSplitters(TObject* Sender);
  TkvKanbanStatusBoard* BoardOf(TCheckListBox* aList) const;
  int32_t FID = 0;
  std::u16string FTableName;
  int32_t FResourceID = 0;
};

TObject* ShowKanbanResource(TkvResource& aRes, TObject* aParent);
