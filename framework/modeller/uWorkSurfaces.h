// The work surface: one drawing (TDiagramView on its own scene) under the
// "Workflow" palette of block and line kinds. A surface is viewed, its
// blocks frozen in place, with the viewing menu; "Start Editing Diagram"
// shows the palette and the editing menu and unfreezes, "Stop Editing
// Diagram" hides them again, freezes and marks the drawing modified (which
// enables "Save Diagram"). Drawings are loaded and saved in our text
// format; the whole drawing exports as a JPEG picture.
//
// The kinds (uWorkSurfacesLogic.h lists them) are registered by class name
// through the six registration operations, so that a drawing naming them
// reads back; each applies the surface's block or line defaults when made.
// The flexible T and the flexible polygon carry their shaft and polygon
// length with the drawing.
//
// Threading: main thread only.
#pragma once

#include <string>
#include <vector>

#include "framework/forms/uForms.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/modeller/uWorkSurfacesLogic.h"
#include "platform/diagram/zqbdiagram.h"
#include "platform/gui/zqbcontrols.h"

class TkvPopupMenu;
class TMenuItem;
class QToolButton;
class TkvQuery;
class TCheckListBox;
class TDateNavigator;
class TLabel;
class TkvBOWorkSurfaceForm;
class TfrmLineStyle;

// A plain block of the work surface with its own outline (empty: the
// block's shape).
class TkvFlexibleTBlock : public TDiagramBlock {
  ZQB_CLASS(TkvFlexibleTBlock, TDiagramBlock)
 public:
  explicit TkvFlexibleTBlock(TComponent* AOwner);

  double ShaftLength() const { return FShaft.Length; }
  double ShaftWidth() const { return FShaft.Width; }
  double MinShaftLength() const { return FShaft.MinLength; }
  double MaxShaftLength() const { return FShaft.MaxLength; }
  double MinShaftWidth() const { return FShaft.MinWidth; }
  double MaxShaftWidth() const { return FShaft.MaxWidth; }
  void SetShaftLength(double Value);
  void SetShaftWidth(double Value);
  void SetMinShaftLength(double Value);
  void SetMaxShaftLength(double Value);
  void SetMinShaftWidth(double Value);
  void SetMaxShaftWidth(double Value);

  // The extra handle, in the 100-unit frame, and its drag: the preview
  // while dragging by (dx, dy) from where it started, stored at the end.
  kvsurface::TFramePoint ShaftHandle() const;
  void DragShaftHandle(double aDx, double aDy);
  void EndShaftDrag();
  // The length and width drawn now (the preview while dragging).
  double CurrentShaftLength() const { return FTempLength >= 0 ? FTempLength : FShaft.Length; }
  double CurrentShaftWidth() const { return FTempWidth >= 0 ? FTempWidth : FShaft.Width; }

  void SaveProperties(std::vector<std::pair<std::u16string, std::u16string>>& Out) const override;
  void LoadProperty(const std::u16string& Key, const std::u16string& Value) override;

 private:
  void ShaftChanged();
  kvsurface::TFlexibleShaft FShaft;
  double FTempLength = -1, FTempWidth = -1;
};

class TkvFlexiblePolygonBlock : public TDiagramBlock {
  ZQB_CLASS(TkvFlexiblePolygonBlock, TDiagramBlock)
 public:
  explicit TkvFlexiblePolygonBlock(TComponent* AOwner);
  double PolyLen() const { return FPolyLen; }
  void SetPolyLen(double Value);
  // A drag of the extra handle by (dx, dy): the preview, stored at the end.
  void DragPolyHandle(double aDx, double aDy);
  void EndPolyDrag();
  double CurrentPolyLen() const { return FUseTemp ? FTempPolyLen : FPolyLen; }

  // The length travels with the drawing, so that a reload keeps the shape.
  void SaveProperties(std::vector<std::pair<std::u16string, std::u16string>>& Out) const override;
  void LoadProperty(const std::u16string& Key, const std::u16string& Value) override;

 private:
  double FPolyLen = kvsurface::kDefaultPolyLen;
  double FTempPolyLen = kvsurface::kDefaultPolyLen;
  bool FUseTemp = false;
};

// An item with its resource icon: the two move together.
class TkvGroupingBlock : public TDiagramGroupBlock {
  ZQB_CLASS(TkvGroupingBlock, TDiagramGroupBlock)
 public:
  explicit TkvGroupingBlock(TComponent* AOwner) : TDiagramGroupBlock(AOwner) {}
};

// One record (or, IsStackBlock, a shadow of a stack of records) on a
// business-object surface: its title, then its memo, as the text; with a
// resource name, the resource's icon on it; with a table, its own menu.
class TkvResourceNameBlock;
class TkvItemBlock : public TDiagramBlock {
  ZQB_CLASS(TkvItemBlock, TDiagramBlock)
 public:
  explicit TkvItemBlock(TComponent* AOwner);
  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value);
  const std::u16string& Memo() const { return FMemo; }
  void SetMemo(const std::u16string& Value);
  const std::u16string& TableName() const { return FTableName; }
  // The table, and a new menu filled by ItemPopup as it opens.
  void SetTableName(const std::u16string& Value);
  const std::u16string& ResourceName() const { return FResourceName; }
  // Nothing for an empty name; else the resource's icon block on the item
  // (10 from its left, 42 above its bottom), grouped with the item.
  void SetResourceName(const std::u16string& Value);
  // "View/Edit Record" and, on a calendar surface, the change-date entry,
  // each enabled for users above the level of the table's object.
  void ItemPopup();
  void ViewEditRecordClick();
  // Moves the dates of the selected items of a calendar surface.
  void ChangeDateClick();
  // The surface the item lies on (nullptr: none).
  TkvBOWorkSurfaceForm* Surface() const;
  int32_t ID = 0;
  bool IsStackBlock = false;
  bool ReadOnly = false;
  TkvResourceNameBlock* ResourceNameBlock = nullptr;
  TkvGroupingBlock* GroupingBlock = nullptr;
  TkvPopupMenu* PopupMenu = nullptr;

 private:
  std::u16string FTitle, FMemo, FTableName, FResourceName;
};

// A block that shows a picture (centred, at its own size), never resized.
class TkvPictureBlock : public TDiagramBlock {
  ZQB_CLASS(TkvPictureBlock, TDiagramBlock)
 public:
  explicit TkvPictureBlock(TComponent* AOwner);
  const QImage& Picture() const { return FPicture; }
  void SetPicture(const QImage& Value);

 protected:
  void PaintContent(QPainter* Painter, const QRectF& Rect) override;

 private:
  QImage FPicture;
};

// The icon of a stored resource on an item: runs it for the item's record.
class TkvResourceNameBlock : public TkvPictureBlock {
  ZQB_CLASS(TkvResourceNameBlock, TkvPictureBlock)
 public:
  explicit TkvResourceNameBlock(TComponent* AOwner);
  int32_t IconID() const { return FIconID; }
  void SetIconID(int32_t Value);
  int32_t ID = 0;
  std::u16string ResourceName;
  // The item the icon lies on.
  TkvItemBlock* Item = nullptr;

 private:
  int32_t FIconID = -1;
};

// A thumbnail of an Images row beside its item.
class TkvImageBlock : public TkvPictureBlock {
  ZQB_CLASS(TkvImageBlock, TkvPictureBlock)
 public:
  explicit TkvImageBlock(TComponent* AOwner);
  int32_t ID = 0;
  std::u16string ResourceName;
  std::u16string TableName = u"Images";
};

// A comment or file note tied to an item.
class TkvCommentBlock : public TFlowCommentBlock {
  ZQB_CLASS(TkvCommentBlock, TFlowCommentBlock)
 public:
  explicit TkvCommentBlock(TComponent* AOwner);
  std::u16string FileName;
  int32_t ID = 0;
  std::u16string TableName;
};

// While a business-object surface is edited: the dotted bounds area of one
// kind of item with a grey sample item (and a sample stack shadow), from
// which the kind's placement is read back.
class TkvDesigningItemBlock : public TDiagramBlock {
  ZQB_CLASS(TkvDesigningItemBlock, TDiagramBlock)
 public:
  explicit TkvDesigningItemBlock(TComponent* AOwner);
  kvsurface::TItemPlacement* Properties() const { return FProperties; }
  // Draws the bounds area, the sample item and, for a stacked kind, the
  // sample shadow from the settings (the placement is not owned).
  void SetProperties(kvsurface::TItemPlacement* Value, const std::u16string& aItemName, bool aStacked);
  // The settings from where the user left the bounds area and the samples.
  void ReadBackSettings();
  TkvItemBlock* ItemBlock = nullptr;
  TDiagramBlock* StackBlock = nullptr;
  // "Edit Properties of this Group" (the surface fills it).
  TkvPopupMenu* PopupMenu = nullptr;

 private:
  kvsurface::TItemPlacement* FProperties = nullptr;
};

class TkvWorkSurfaceForm : public TkvForm {
  ZQB_CLASS(TkvWorkSurfaceForm, TkvForm)
 public:
  explicit TkvWorkSurfaceForm(TComponent* AOwner);
  ~TkvWorkSurfaceForm() override;

  // The defaults every kind applies when it is made.
  static void SetBlockDefaults(TDiagramBlock* aBlock);
  static void SetLineDefaults(TDiagramLine* aLine);
  // The registrations (category "Workflow"; the item kinds "Unused").
  static void RegisterBasicBlockObjects();
  static void RegisterLineObjects();
  static void RegisterArrowObjects();
  static void RegisterWarehouseObjects();
  static void RegisterMachineObjects();
  static void RegisterItemBlocks();
  static void RegisterAllObjects();

  TDiagramView* Diagram = nullptr;
  TDiagramScene* Scene() const { return Diagram->Scene(); }
  // The palette: one 29-pixel button per "Workflow" kind, each showing its
  // kind's picture from the first time the palette shows.
  TPanel* DiagramToolBar = nullptr;
  std::vector<QToolButton*> PaletteButtons;
  TkvPopupMenu* pmBaseDiagram = nullptr;
  TkvPopupMenu* pmDesigningDiagram = nullptr;
  // The menu the diagram shows on a right click now.
  TkvPopupMenu* ContextMenu() const { return FContextMenu; }

  bool Frozen() const { return FFrozen; }
  void SetFrozen(bool Value);
  bool DiagramModified() const { return FDiagramModified; }
  void SetDiagramModified(bool Value);
  bool Editing() const { return FContextMenu == pmDesigningDiagram; }

  virtual void miStartEditingDiagramClick(TObject* Sender);
  virtual void miStopEditingDiagramClick(TObject* Sender);
  void miZoom100Click(TObject* Sender);
  void miZoomToFitClick(TObject* Sender);
  // Both "Zoom In" and "Zoom Out": the step the item carries (its Tag).
  void miZoomOutClick(TObject* Sender);
  void miPickZoomPercentageClick(TObject* Sender);
  void MenuPopup(TkvPopupMenu* aMenu);
  void miBackgroundColourClick(TObject* Sender);
  void miLineWidthClick(TObject* Sender);
  void miTransparencyClick(TObject* Sender);
  // The clipboard (the shapes as our drawing text; a paste lands 20 to the
  // right and down of the last), the first selected shape's text, the
  // selected shapes' font, and their shadow (on when the first has none).
  void miDiagramCutClick(TObject* Sender);
  void miDiagramCopyClick(TObject* Sender);
  void miDiagramPasteClick(TObject* Sender);
  void miDiagramEditTextClick(TObject* Sender);
  void miSetFontClick(TObject* Sender);
  void miShadowClick(TObject* Sender);
  void miShapeColorClick(TObject* Sender);
  void miLineColorClick(TObject* Sender);
  // The line style dialog (made on first use, kept): its style on the pen
  // of every selected block and on both pens of every selected line.
  void miLineStyleClick(TObject* Sender);
  TfrmLineStyle* LineStyleSelector = nullptr;
  void miLoadDiagramClick(TObject* Sender);
  void miSaveDiagramClick(TObject* Sender);
  void miSaveImageClick(TObject* Sender);
  void miPrintClick(TObject* Sender);

  // Attachments beside an item: placed by the placer, tied to a new
  // collapsed link point of the item by a dotted link line.
  void PlaceAttachmentBlock(TDiagramBlock* aBlock, TDiagramBlock* aItem);
  TkvCommentBlock* AddFileNoteBlock(int32_t aID, const std::u16string& aFileName, const std::u16string& aMemo,
                                    int32_t aColor, TDiagramBlock* aItem);
  kvsurface::TAttachmentPlacer Placer;

  // The drawing as our text and back (a text that does not read gives
  // false and the reason, and the surface is left empty).
  std::u16string SaveDiagramToText() const;
  bool LoadDiagramFromText(const std::u16string& aText, std::u16string& aError);
  void DoCloseQuery(TObject* Sender, bool& CanClose) override;

 private:
  void BuildMenus();
  void BuildPalette();
  void DrawPalettePictures();
  bool FPalettePictures = false;
  TMenuItem* AddZoomMenu(TkvPopupMenu* aMenu, int32_t aStep);
  TkvPopupMenu* FContextMenu = nullptr;
  bool FFrozen = false;
  bool FDiagramModified = false;
};

// The placement settings of one kind of item of a business-object surface
// and where they are stored: the "WorkSurface Item" Resources row.
class TkvItemBlockProperties : public TComponent {
  ZQB_CLASS(TkvItemBlockProperties, TComponent)
 public:
  explicit TkvItemBlockProperties(TComponent* AOwner) : TComponent(AOwner) {}
  // Reads the "[Properties]" text; an item wider than its bounds area is
  // said and kept.
  void SetObjectProperties(const std::u16string& Value);
  std::u16string ObjectProperties() const { return Placement.ObjectProperties(); }
  void ResetProperties() { Placement.ResetPlacement(); }
  void SetLeft(double aLeft) { Placement.SetLeft(aLeft); }
  // The text written to the kind's Resources row.
  void SaveSettings();
  kvsurface::TItemPlacement Placement;
  bool IsStacked = false;
  int32_t ResourceID = -1;
  std::u16string SQLStr;
  std::u16string ItemName;
};

// A work surface over a stored drawing (the ObjectProperties of its
// Resources row) filled with record items: each kind of item named in the
// "What To Show" list ("WorkSurface Item" rows of the surface's name) runs
// its SQL with the selected record's ID and places one item per row inside
// its bounds area, with stacked shadows, resource icons, and the comments,
// file notes and thumbnails of each record beside it. A double click opens
// the record or runs the resource. Users above level 100 edit the drawing
// and the bounds areas; leaving editing stores both.
class TkvBOWorkSurfaceForm : public TkvWorkSurfaceForm, public IkvWorkSurfaceForm {
  ZQB_CLASS(TkvBOWorkSurfaceForm, TkvWorkSurfaceForm)
 public:
  explicit TkvBOWorkSurfaceForm(TComponent* AOwner);
  ~TkvBOWorkSurfaceForm() override;

  // IkvWorkSurfaceForm
  TForm* Form() override { return this; }
  void AddAllObjects() override;
  void SetResourceID(int32_t Value) override;
  void LoadDiagramItems() override;
  void SetSelectedID(int32_t Value) override;

  int32_t ResourceID() const { return FResourceID; }
  int32_t SelectedID() const { return FSelectedID; }
  const std::u16string& ObjectProperties() const { return FObjectProperties; }
  // Loads a non-empty text as the drawing (raises the ERR 2927 message when
  // it does not read); an empty text clears the drawing.
  void SetObjectProperties(const std::u16string& Value);

  virtual void AddItemClick(TObject* Sender);
  virtual void LoadWhatToShow();
  virtual void DiagramDControlDblClick(TDiagramControl* aControl);
  virtual void ExecuteResource(const std::u16string& aResourceName, int32_t aID);
  // Opens LocalQ over the SQL with the selected ID (a text that cannot take
  // it is said and leaves the query closed).
  virtual void OpenItemQuery(const std::u16string& aSQLStr);
  virtual bool IsCalendar() const { return false; }

  TkvItemBlock* AddItemBlock(TkvItemBlockProperties* aProps);
  // One result row of a kind's SQL, as read.
  struct TItemRow {
    std::u16string Table, Title, Memo, Hint, ResourceName;
    int32_t ID = 0;
    bool ReadOnly = false;
    bool HasColor = false;
    TColor Color = clWhite;
    int32_t Count = 0;  // a stacked kind's records of the row
  };
  // The row's item at the kind's next place (with its shadows when the
  // kind is stacked); the kind's place moves past it.
  TkvItemBlock* AddRowItem(TkvItemBlockProperties* P, const TItemRow& aRow);
  void ClearItems();
  void WhatToShowChange();
  void ShowHideExtraControlsClick();
  void ShowHideItemsClick();
  void DiagramDControlClick(TDiagramControl* aControl);
  void DiagramMouseDown(TMouseButton aButton);
  void DiagramDControlMouseDown(TDiagramControl* aControl, TMouseButton aButton);
  void BlockMouseEnter(TDiagramControl* aControl);
  void BlockMouseLeave(TDiagramControl* aControl);
  void miStartEditingDiagramClick(TObject* Sender) override;
  void miStopEditingDiagramClick(TObject* Sender) override;

  // Attachments: the comments, file notes and thumbnails of every item.
  void AddAttachmentBlocks();
  TkvCommentBlock* AddCommentBlock(int32_t aID, const std::u16string& aTitle, const std::u16string& aMemo,
                                   int32_t aColor, TDiagramBlock* aBlock);
  TkvImageBlock* AddImageBlock(int32_t aID, const std::vector<uint8_t>& aThumbImage, TDiagramBlock* aBlock);
  void CollapseComments();
  // A comment block resized: its size for comments made from now on.
  void DiagramDControlResizing(TDiagramControl* aControl);

  // The entries of "What To Show": caption the table, the kind's settings.
  int32_t KindCount() const { return int32_t(FKinds.size()); }
  TkvItemBlockProperties* Kind(int32_t Index) const { return FKinds.at(size_t(Index)); }
  TkvItemBlockProperties* KindByCaption(const std::u16string& aCaption) const;

  std::u16string WorksurfaceName;
  TPanel* pnlExtraControls = nullptr;
  TLabel* lblWhatToShow = nullptr;
  TCheckListBox* cgWhatToShow = nullptr;
  bool SettingWhatToShow = false;
  bool EditingDiagram = false;
  bool ItemsVisible = true;
  TkvQuery* LocalQ = nullptr;
  int32_t UserClickedID = 0;
  int32_t CommentHeight = 350, CommentWidth = 250;
  TMenuItem* miShowHideItems = nullptr;
  TMenuItem* miItemShowHideExtraControls = nullptr;
  // The "Add <table>" items of the viewing menu.
  std::vector<TMenuItem*> AddItems;

 protected:
  // The item SQL with its placeholder filled (false: it cannot be).
  virtual bool FillItemSQL(const std::u16string& aSQLStr, std::u16string& aOut);
  void ArrangeLayers();
  // The items of one kind from LocalQ's rows (raises when it has no ID).
  void LoadKindItems(TkvItemBlockProperties* P, int32_t level);
  void RecordFromControl(TDiagramControl* aControl, std::u16string& aTable, int32_t& aID,
                         std::u16string& aResource) const;

 private:
  void PopupAtCursor(TkvPopupMenu* aMenu);
  int32_t FResourceID = -1;
  int32_t FSelectedID = 0;
  std::u16string FObjectProperties;
  std::vector<TkvItemBlockProperties*> FKinds;
};

// The business-object surface driven by a day: the date navigator above
// "What To Show" picks it, every item SQL receives it, records added from
// the surface get it in their date fields, and the items' menu moves the
// selected records to another day.
class TkvBOCalendarWorkSurfaceForm : public TkvBOWorkSurfaceForm {
  ZQB_CLASS(TkvBOCalendarWorkSurfaceForm, TkvBOWorkSurfaceForm)
 public:
  explicit TkvBOCalendarWorkSurfaceForm(TComponent* AOwner);
  double SelectedDate() const { return FSelectedDate; }
  void SetSelectedDate(double Value) override;
  void DateNavigatorSelectionChanged();
  void ExecuteResource(const std::u16string& aResourceName, int32_t aID) override;
  void AddItemClick(TObject* Sender) override;
  bool IsCalendar() const override { return true; }
  // Asks the new day and moves the dates of the selected items to it; an
  // item already on that day is passed over. The count of records moved.
  int32_t ChangeDates();
  TDateNavigator* DateNavigator = nullptr;

 protected:
  bool FillItemSQL(const std::u16string& aSQLStr, std::u16string& aOut) override;

 private:
  double FSelectedDate = 0;
};

// Installs the surfaces as the framework's work-surface windows; idempotent.
void InstallWorkSurfaces();
