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
#include "framework/modeller/uWorkSurfacesLogic.h"
#include "platform/diagram/zqbdiagram.h"
#include "platform/gui/zqbcontrols.h"

class TkvPopupMenu;
class TMenuItem;
class QToolButton;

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

// One record (or, IsStackBlock, a shadow of a stack of records) on a
// business-object surface: its title, then its memo, as the text.
class TkvItemBlock : public TDiagramBlock {
  ZQB_CLASS(TkvItemBlock, TDiagramBlock)
 public:
  explicit TkvItemBlock(TComponent* AOwner);
  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value);
  const std::u16string& Memo() const { return FMemo; }
  void SetMemo(const std::u16string& Value);
  const std::u16string& TableName() const { return FTableName; }
  void SetTableName(const std::u16string& Value) { FTableName = Value; }
  int32_t ID = 0;
  bool IsStackBlock = false;
  bool ReadOnly = false;

 private:
  std::u16string FTitle, FMemo, FTableName;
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
  // The palette: one 29-pixel button per "Workflow" kind.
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
  TMenuItem* AddZoomMenu(TkvPopupMenu* aMenu, int32_t aStep);
  TkvPopupMenu* FContextMenu = nullptr;
  bool FFrozen = false;
  bool FDiagramModified = false;
};
