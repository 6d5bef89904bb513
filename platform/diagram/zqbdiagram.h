// The diagram control on QGraphicsScene/QGraphicsView. A drawing is a
// TDiagramScene of controls (TDiagramControl): blocks (TDiagramBlock and its
// kinds: shapes, custom outlines in a 100 x 100 frame, UML class blocks with
// a title cell and attribute rows, flow-chart comment blocks) and lines
// (TDiagramLine) anchored to link points, which a block gives in per cent of
// its width and height. A collapsible link point, collapsed, hides the lines
// anchored at it and the blocks at their other ends. TDiagramView shows a
// scene with zoom (per cent), the snap grid, selection handles and the mouse
// modes (select, pan, zoom, draw links, insert a kind from the palette);
// TDiagramNavigator is a second view of the same scene fitted to its size,
// with a frame over the part the main view shows, which follows it.
//
// Kinds are registered by class name (RegisterDiagramClass): the palette
// lists them by category, and a drawing saved as text (our format, see
// README.md) names each control's kind, so reading it back makes the same
// kinds with the same properties, link points and line anchors. Every user
// move, resize, insert and delete is one step of the scene's undo stack.
//
// Ownership: a control is a TComponent (its Owner frees it) and a scene
// item; freeing it takes it off the scene, and a scene freed first frees
// the controls still on it (each leaves its owner). Lines forget a block
// that is freed.
//
// Threading: main thread only.
#pragma once

#include <QGraphicsObject>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QStaticText>
#include <QUndoStack>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbstdctrls.h"

class TDiagramScene;
class TDiagramBlock;
class TDiagramLine;

// What a control refuses to the user.
enum TDiagramRestriction : uint32_t {
  crNoMove = 1, crNoSelect = 2, crNoResize = 4, crNoRotate = 8, crNoDelete = 16, crKeepRatio = 32
};
using TDiagramRestrictions = uint32_t;

enum class TPenStyle : int32_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };

struct TDiagramPen {
  TPenStyle Style = TPenStyle::psSolid;
  int32_t Width = 1;
  TColor Color = clBlack;
  bool operator==(const TDiagramPen&) const = default;
};

// A point on a block in per cent of its width (X) and height (Y).
struct TLinkPoint {
  double X = 0, Y = 0;
  bool Collapsable = false;
  bool Collapsed = false;
};

// A control of a drawing: a block or a line.
class TDiagramControl : public QGraphicsObject, public TComponent {
  ZQB_CLASS(TDiagramControl, TComponent)
 public:
  explicit TDiagramControl(TComponent* AOwner);
  ~TDiagramControl() override;

  TDiagramScene* Diagram() const;
  // Puts the control on a drawing (nullptr: off it).
  void SetDiagram(TDiagramScene* Value);

  TDiagramRestrictions Restrictions() const { return FRestrictions; }
  void SetRestrictions(TDiagramRestrictions Value);
  const std::u16string& Layer() const { return FLayer; }
  void SetLayer(const std::u16string& Value);
  // Whether the control shows (its own flag, its layer and any collapsed
  // link point it hangs on decide together).
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  const std::u16string& Hint() const { return FHint; }
  void SetHint(const std::u16string& Value) { FHint = Value; }
  // Free text the program keeps with the control.
  const std::u16string& StringData() const { return FStringData; }
  void SetStringData(const std::u16string& Value) { FStringData = Value; }
  void BringToFront();
  void SendToBack();
  bool Selected() const { return isSelected(); }
  void SetSelected(bool Value) { setSelected(Value); }

  // The text format: a control writes its properties as key/value pairs and
  // reads them back (unknown keys are kept out, never an error).
  virtual void SaveProperties(std::vector<std::pair<std::u16string, std::u16string>>& Out) const;
  virtual void LoadProperty(const std::u16string& Key, const std::u16string& Value);

  // The scene asks each control again whether it shows.
  void UpdateShown();
  // Set by collapsed link points (the count of those it hangs on).
  int32_t HiddenByCollapse = 0;

 protected:
  QVariant itemChange(GraphicsItemChange Change, const QVariant& Value) override;

 private:
  TDiagramRestrictions FRestrictions = 0;
  std::u16string FLayer;
  bool FVisible = true;
  std::u16string FHint;
  std::u16string FStringData;
};

// One text cell of a block: its text drawn in a rectangle of the block.
struct TTextCell {
  std::u16string Text;
  TAlignment Alignment = taCenter;
  bool Visible = true;
  bool FrameVisible = false;
  bool Clip = false;
  bool WordWrap = false;
  // Where the cell lies, in per cent of the block's height (a label above
  // the block: a negative top); its text begins at its top, and it reaches
  // a block's width to each side. Cells left at 0 to 100 share the block.
  double FrameTop = 0, FrameBottom = 100;
  bool Framed() const { return FrameTop != 0 || FrameBottom != 100; }
  bool operator==(const TTextCell&) const = default;
};

// Texts painted once at a device's scale and then drawn as one picture: a
// scroll copies one picture per block, never lays out its texts again.
// Paint draws through it; Clear drops it (a text of the block changed).
// Vector devices (PDF), turned or sheared views and pictures of more than
// a million pixels are painted directly.
class TKeptPicture {
 public:
  void Paint(QPainter* Painter, const QRectF& Rect, const std::function<void(QPainter*)>& Draw);
  void Clear() { FPicture = QPixmap(); }

 private:
  QPixmap FPicture;
  double FScale = 0;
  QSizeF FSize;
  QFont FFont;
  QColor FColor;
};

enum class TBlockShape : int32_t { bsRectangle, bsRoundRect, bsEllipse, bsDiamond, bsOutline };

struct TBlockShadow {
  bool Visible = false;
  TColor Color = clGray;
  int32_t HOffset = 4, VOffset = 4;
  int32_t Transparency = 0;  // per cent
};

class TDiagramBlock : public TDiagramControl {
  ZQB_CLASS(TDiagramBlock, TDiagramControl)
 public:
  explicit TDiagramBlock(TComponent* AOwner);
  ~TDiagramBlock() override;

  double Left() const { return pos().x(); }
  double Top() const { return pos().y(); }
  double Width() const { return FWidth; }
  double Height() const { return FHeight; }
  void SetLeft(double Value);
  void SetTop(double Value);
  virtual void SetWidth(double Value);
  virtual void SetHeight(double Value);
  void SetBounds(double ALeft, double ATop, double AWidth, double AHeight);

  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TColor SelColor() const { return FSelColor; }
  void SetSelColor(TColor Value);
  const TDiagramPen& Pen() const { return FPen; }
  void SetPen(const TDiagramPen& Value);
  const TFont& Font() const { return FFont; }
  void SetFont(const TFont& Value);
  // Per cent of the fill that lets the background through.
  int32_t Transparency() const { return FTransparency; }
  void SetTransparency(int32_t Value);
  TBlockShadow& Shadow() { return FShadow; }
  const TBlockShadow& Shadow() const { return FShadow; }
  void SetShadow(const TBlockShadow& Value);
  TBlockShape Shape() const { return FShape; }
  void SetShape(TBlockShape Value);
  // The outline of bsOutline: points in a 100 x 100 frame.
  const std::vector<QPointF>& Outline() const { return FOutline; }
  void SetOutline(const std::vector<QPointF>& Value);

  // The text cells (the first one is the block's text).
  int32_t TextCellCount() const { return int32_t(FCells.size()); }
  TTextCell& TextCell(int32_t Index);
  // (A cell's frame is given here: it may reach outside the block.)
  void AddTextCell(const TTextCell& Cell = {});
  virtual std::u16string Text() const;
  virtual void SetText(const std::u16string& Value);

  // Link points: indexes stay as given until ClearLinkPoints.
  int32_t LinkPointCount() const { return int32_t(FLinkPoints.size()); }
  const TLinkPoint& LinkPoint(int32_t Index) const { return FLinkPoints.at(size_t(Index)); }
  int32_t AddLinkPoint(double X, double Y);
  void ClearLinkPoints();
  void SetLinkPointCollapsable(int32_t Index, bool Value);
  void SetLinkPointCollapsed(int32_t Index, bool Value);
  void CollapseAll();
  // The point in scene co-ordinates.
  QPointF LinkPointPos(int32_t Index) const;
  // The lines anchored at one of its points.
  std::vector<TDiagramLine*> Lines() const;

  // Whether Pos (block co-ordinates) is on a link point's collapse box.
  int32_t CollapseBoxAt(const QPointF& Pos) const;

  QRectF boundingRect() const override;
  QPainterPath shape() const override;
  void paint(QPainter* Painter, const QStyleOptionGraphicsItem* Option, QWidget* Widget) override;

  void SaveProperties(std::vector<std::pair<std::u16string, std::u16string>>& Out) const override;
  void LoadProperty(const std::u16string& Key, const std::u16string& Value) override;

  // The view resizes through these (they keep the restrictions and a
  // drawing's locked sizes).
  int32_t HandleAt(const QPointF& ScenePos, double Scale) const;
  QRectF HandleRect(int32_t Index, double Scale) const;

 protected:
  QVariant itemChange(GraphicsItemChange Change, const QVariant& Value) override;
  void mousePressEvent(QGraphicsSceneMouseEvent* Event) override;
  // The area below the title that the block's own content takes.
  virtual void PaintContent(QPainter* Painter, const QRectF& Rect);
  QPainterPath ShapePath(const QRectF& Rect) const;

 private:
  friend class TDiagramLine;
  friend class TDiagramScene;
  void LinesChanged();
  void ApplyCollapse(int32_t Index, bool Collapse);
  void PaintCells(QPainter* Painter, const QRectF& Rect);
  // Rect with the cells that lie outside it.
  QRectF CellsRect(const QRectF& Rect) const;
  double FWidth = 100, FHeight = 60;
  TColor FColor = clWhite;
  TColor FSelColor = clHighlight;
  TDiagramPen FPen;
  TFont FFont;
  int32_t FTransparency = 0;
  TBlockShadow FShadow;
  TBlockShape FShape = TBlockShape::bsRectangle;
  std::vector<QPointF> FOutline;
  std::vector<TTextCell> FCells;
  std::vector<TLinkPoint> FLinkPoints;
  std::vector<TDiagramLine*> FLines;
  // The cells' texts as painted last (FKeptCells: the cells they show).
  TKeptPicture FCellsPicture;
  std::vector<TTextCell> FKeptCells;
  // The font as Qt's, made again only when the block's font changes.
  TFont FFontCache{u"", -1, 0, clNone};
  QFont FQFont;
};

enum TUMLVisibility : int32_t { uvPrivate, uvProtected, uvPublic, uvPackage };

struct TUMLAttribute {
  std::u16string Name;
  std::u16string TypeText;
  TUMLVisibility Visibility = uvPrivate;
};

// A class block: a title cell (stereotype and class name) over the rows of
// its attributes (the operations compartment may be hidden). Its height
// follows its rows: TitleHeight + RowHeight for each row + 3.
class TUMLClassBlock : public TDiagramBlock {
  ZQB_CLASS(TUMLClassBlock, TDiagramBlock)
 public:
  static constexpr double kTitleHeight = 20;
  static constexpr double kRowHeight = 17;

  explicit TUMLClassBlock(TComponent* AOwner);

  const std::u16string& UMLClassName() const { return FUMLName; }
  void SetUMLClassName(const std::u16string& Value);
  const std::u16string& Stereotype() const { return FStereotype; }
  void SetStereotype(const std::u16string& Value);
  // The title cell's text: rebuilt from the stereotype and the class name
  // by RebuildTitle, which replaces any other title text.
  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value);
  void RebuildTitle();
  bool ShowOperations() const { return FShowOperations; }
  void SetShowOperations(bool Value) { FShowOperations = Value; update(); }

  int32_t AttributeCount() const { return int32_t(FAttributes.size()); }
  TUMLAttribute& Attribute(int32_t Index) {
    RowsChanged();
    return FAttributes.at(size_t(Index));
  }
  const TUMLAttribute& Attribute(int32_t Index) const { return FAttributes.at(size_t(Index)); }
  void AddAttribute(const std::u16string& Name, const std::u16string& TypeText);
  void ClearAttributes();
  void SetAttributeVisibility(int32_t Index, TUMLVisibility Value);

  std::u16string Text() const override { return FTitle; }
  void SetText(const std::u16string& Value) override { SetTitle(Value); }

  void SaveProperties(std::vector<std::pair<std::u16string, std::u16string>>& Out) const override;
  void LoadProperty(const std::u16string& Key, const std::u16string& Value) override;

 protected:
  void PaintContent(QPainter* Painter, const QRectF& Rect) override;

 private:
  void FitHeight();
  void RowsChanged();
  void PaintTexts(QPainter* Painter, const QRectF& Rect);
  // The rows' texts laid out once (cleared when a row or the font changes).
  std::vector<QStaticText> FRows;
  QFont FRowsFont;
  // The title and the rows as painted last (FTextsTitle: the title shown).
  TKeptPicture FTexts;
  std::u16string FTextsTitle;
  std::u16string FUMLName;
  std::u16string FStereotype;
  std::u16string FTitle;
  bool FShowOperations = true;
  std::vector<TUMLAttribute> FAttributes;
};

// A flow-chart comment: the text beside an open bracket on its left side.
class TFlowCommentBlock : public TDiagramBlock {
  ZQB_CLASS(TFlowCommentBlock, TDiagramBlock)
 public:
  explicit TFlowCommentBlock(TComponent* AOwner);

 protected:
  void PaintContent(QPainter* Painter, const QRectF& Rect) override;
};

// Blocks that move together: a drag of one of them by the user takes the
// others and the group along, as one undo step. The group draws nothing
// and takes no clicks (its bounds are where it was made); a freed member
// leaves it. The text format writes its members as control indexes.
class TDiagramGroupBlock : public TDiagramBlock {
  ZQB_CLASS(TDiagramGroupBlock, TDiagramBlock)
 public:
  explicit TDiagramGroupBlock(TComponent* AOwner);
  int32_t MemberCount() const;
  TDiagramBlock* Member(int32_t Index) const;
  bool HasMember(const TDiagramBlock* Block) const;
  void AddMember(TDiagramBlock* Block);
  void RemoveMember(TDiagramBlock* Block);

  QPainterPath shape() const override;
  void paint(QPainter* Painter, const QStyleOptionGraphicsItem* Option, QWidget* Widget) override;

 private:
  void Prune() const;
  mutable std::vector<QPointer<TDiagramBlock>> FMembers;
};

enum class TLineKind : int32_t { lkStraight, lkBezier, lkArc, lkRightAngle };
enum class TLineArrow : int32_t { laNone, laArrow, laRectangle, laCircle, laDiamond };

class TDiagramLine : public TDiagramControl {
  ZQB_CLASS(TDiagramLine, TDiagramControl)
 public:
  explicit TDiagramLine(TComponent* AOwner);
  ~TDiagramLine() override;

  TDiagramBlock* SourceBlock() const { return FSource; }
  int32_t SourceLinkPoint() const { return FSourcePoint; }
  TDiagramBlock* TargetBlock() const { return FTarget; }
  int32_t TargetLinkPoint() const { return FTargetPoint; }
  void SetSource(TDiagramBlock* Block, int32_t LinkPoint);
  void SetTarget(TDiagramBlock* Block, int32_t LinkPoint);

  TLineKind Kind() const { return FKind; }
  void SetKind(TLineKind Value);
  const TDiagramPen& Pen() const { return FPen; }
  void SetPen(const TDiagramPen& Value);
  const TDiagramPen& SelectedPen() const { return FSelectedPen; }
  void SetSelectedPen(const TDiagramPen& Value);
  // The pen the line is drawn with now.
  const TDiagramPen& CurrentPen() const { return isSelected() ? FSelectedPen : FPen; }
  TLineArrow SourceArrow() const { return FSourceArrow; }
  void SetSourceArrow(TLineArrow Value);
  TLineArrow TargetArrow() const { return FTargetArrow; }
  void SetTargetArrow(TLineArrow Value);
  // The end points in scene co-ordinates (free ends keep their own).
  QPointF SourcePos() const;
  QPointF TargetPos() const;
  void SetFreeEnds(const QPointF& Source, const QPointF& Target);
  QPainterPath LinePath() const;

  QRectF boundingRect() const override;
  QPainterPath shape() const override;
  void paint(QPainter* Painter, const QStyleOptionGraphicsItem* Option, QWidget* Widget) override;

  void SaveProperties(std::vector<std::pair<std::u16string, std::u16string>>& Out) const override;
  void LoadProperty(const std::u16string& Key, const std::u16string& Value) override;

  // The blocks at its ends moved or changed.
  void EndsChanged();
  void BlockGone(TDiagramBlock* Block);

 protected:
  QVariant itemChange(GraphicsItemChange Change, const QVariant& Value) override;

 private:
  TDiagramBlock* FSource = nullptr;
  TDiagramBlock* FTarget = nullptr;
  int32_t FSourcePoint = -1, FTargetPoint = -1;
  QPointF FSourceFree, FTargetFree;
  TLineKind FKind = TLineKind::lkStraight;
  TDiagramPen FPen;
  TDiagramPen FSelectedPen{TPenStyle::psSolid, 2, clBlack};
  TLineArrow FSourceArrow = TLineArrow::laNone;
  TLineArrow FTargetArrow = TLineArrow::laNone;
  QRectF FBounds;
};

// The kinds of control, by class name.
using TDiagramControlFactory = std::function<TDiagramControl*(TComponent* AOwner)>;
struct TDiagramClassEntry {
  std::u16string ClassName;
  std::u16string Category;
  std::u16string Caption;
  TDiagramControlFactory Make;
};
// Registers (or replaces) a kind; the platform's own kinds are registered
// from the start (category "Basic").
void RegisterDiagramClass(const std::u16string& ClassName, const std::u16string& Category,
                          const std::u16string& Caption, TDiagramControlFactory Make);
const std::vector<TDiagramClassEntry>& DiagramClasses();
// nullptr for a name not registered.
TDiagramControl* CreateDiagramControl(const std::u16string& ClassName, TComponent* AOwner);

struct TDiagramLayer {
  std::u16string Name;
  bool Visible = true;
};

struct TSnapGrid {
  bool Active = false;
  bool Visible = false;
  double SizeX = 8, SizeY = 8;
  TColor Color = clSilver;
};

// A drawing: its controls (in the order they were put on), layers, snap
// grid and undo stack.
class TDiagramScene : public QGraphicsScene {
 public:
  explicit TDiagramScene(QObject* Parent = nullptr);
  ~TDiagramScene() override;

  int32_t ControlCount() const { return int32_t(FControls.size()); }
  TDiagramControl* Controls(int32_t Index) const { return FControls.at(size_t(Index)); }
  int32_t BlockCount() const;
  TDiagramBlock* Blocks(int32_t Index) const;
  int32_t LineCount() const;
  TDiagramLine* Lines(int32_t Index) const;
  int32_t IndexOf(const TDiagramControl* Control) const;
  // Frees every control on the drawing (and clears the undo stack).
  void Clear();

  // Selected controls in the order they were selected.
  int32_t SelectedCount() const { return int32_t(FSelection.size()); }
  TDiagramControl* Selecteds(int32_t Index) const { return FSelection.at(size_t(Index)); }
  void UnselectAll();
  void SelectAll();

  int32_t LayerCount() const { return int32_t(FLayers.size()); }
  const TDiagramLayer& Layer(int32_t Index) const { return FLayers.at(size_t(Index)); }
  void AddLayer(const std::u16string& Name, bool Visible = true);
  void SetLayerVisible(const std::u16string& Name, bool Visible);
  bool LayerVisible(const std::u16string& Name) const;

  TSnapGrid& SnapGrid() { return FSnapGrid; }
  QPointF Snap(const QPointF& Pos) const;

  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  // Lines drawn under the blocks (the default) or over them.
  bool LinesBeforeBlocks() const { return FLinesBeforeBlocks; }
  void SetLinesBeforeBlocks(bool Value);
  bool ShowLinkPoints() const { return FShowLinkPoints; }
  void SetShowLinkPoints(bool Value);
  // Sizes locked: no block of the drawing shows resize handles or takes a
  // resize by the user, whatever its own restrictions (a drawing being
  // viewed rather than edited). Not stored with the drawing.
  bool SizesLocked() const { return FSizesLocked; }
  void SetSizesLocked(bool Value);

  QUndoStack* UndoStack() { return &FUndo; }
  // Records the geometry of the blocks and pushes one step: a move or a
  // resize the user made, or one a program made on the user's behalf.
  void PushGeometry(const std::vector<TDiagramBlock*>& Blocks, const std::vector<QRectF>& Before,
                    const QString& Text);
  // Inserts and deletes as undoable steps (a deleted control stays with its
  // owner, off the drawing, while the step is on the stack).
  void InsertControl(TDiagramControl* Control);
  void DeleteSelection();

  // The rectangle of every shown control (empty drawing: empty).
  QRectF ControlsRect() const;

  // The text format (README.md). LoadFromText reads into an empty drawing
  // owned by Owner; a text not of the format, or damaged, gives false and
  // the reason, and the drawing stays empty.
  std::u16string SaveToText() const;
  bool LoadFromText(const std::u16string& Text, TComponent* Owner, std::u16string& Error);

  // The clipboard. Cut and copy take the selected controls that may be
  // deleted (the others belong to the program that placed them), a group
  // with its members, as the text format; a paste adds them again, moved
  // 20 to the right and down for each paste of the same copy (a cut's
  // first paste puts them back where they were), selected, as one undo
  // step. False when there was nothing to copy or paste, or the text does
  // not read (Error: why); nothing is added then.
  bool CopySelection();
  bool CutSelection();
  bool CanPaste() const;
  bool PasteFromClipboard(TComponent* Owner, std::u16string& Error);
  // The selected controls as a drawing text (empty: none to copy), and a
  // drawing text's controls added to this drawing, moved by Offset (its
  // drawing settings are not taken).
  std::u16string SelectionToText() const;
  bool AddFromText(const std::u16string& Text, TComponent* Owner, const QPointF& Offset, std::u16string& Error);

  // The whole drawing at 100 % (a margin of 10 around it).
  QImage ToImage() const;
  bool SaveToJpeg(const std::u16string& FileName) const;
  // Prints the drawing to a PDF file, fitted to landscape pages.
  bool PrintToPdf(const std::u16string& FileName) const;

  // Controls call these.
  void ControlAdded(TDiagramControl* Control);
  void ControlRemoved(TDiagramControl* Control);
  void RestackLines();
  qreal NextZ(bool Line);
  qreal FirstZ(bool Line);

 protected:
  void drawBackground(QPainter* Painter, const QRectF& Rect) override;

 private:
  void SelectionChanged();
  void WriteControls(const std::vector<TDiagramControl*>& Controls, std::u16string& Out) const;
  // Makes the controls of a drawing text, on this drawing, with their ends
  // and members resolved (SceneKeys: the drawing's own settings too).
  bool ReadControls(const std::u16string& Text, TComponent* Owner, bool SceneKeys,
                    std::vector<TDiagramControl*>& Made, std::u16string& Error);
  std::vector<TDiagramControl*> CopiedControls() const;
  std::u16string FPasteText;
  int32_t FPasteCount = 0;
  std::vector<TDiagramControl*> FControls;
  std::vector<TDiagramControl*> FSelection;
  std::vector<TDiagramLayer> FLayers;
  TSnapGrid FSnapGrid;
  TColor FColor = clWhite;
  std::vector<QPointF> FGridDots;  // the dots of the last paint, the list kept
  bool FLinesBeforeBlocks = true;
  bool FShowLinkPoints = true;
  bool FSizesLocked = false;
  qreal FTopBlock = 0, FBottomBlock = 0, FTopLine = 0, FBottomLine = 0;
  QUndoStack FUndo;
  bool FClearing = false;
};

// A kind as a palette shows it: a control of the kind, as its class makes
// it, drawn on a drawing of its own (a line from the lower left to the
// upper right) to fit a square of Side pixels with its proportions kept,
// on a clear ground, without link points. A null image for a class name
// not registered or a kind that draws nothing as it is made (a text block
// without text).
QImage DiagramKindPicture(const std::u16string& ClassName, int32_t Side);

// The view's mouse modes.
enum TDiagramMouseMode : int32_t {
  msBrowsing, msMoving, msToPan, msPanning, msToZoom, msZooming, msToLink, msLinking, msToInsert
};

using TDiagramControlMouseEvent = std::function<void(TObject* Sender, TDiagramControl* Control, TMouseButton Button,
                                                     TShiftState Shift, int32_t X, int32_t Y)>;
using TDiagramControlEvent = std::function<void(TObject* Sender, TDiagramControl* Control)>;
using TDiagramLinkEvent = std::function<void(TObject* Sender, TDiagramBlock* Source, TDiagramBlock* Target)>;

// QGraphicsView with one constructor (a bare nullptr fits two of Qt's).
class TGraphicsViewBase : public QGraphicsView {
 public:
  explicit TGraphicsViewBase(QWidget* Parent) : QGraphicsView(Parent) {}
};

class TDiagramView : public TWidgetControl<TGraphicsViewBase> {
  ZQB_CLASS(TDiagramView, TControl)
 public:
  explicit TDiagramView(TComponent* AOwner, TDiagramScene* aScene = nullptr);
  ~TDiagramView() override;

  TDiagramScene* Scene() const { return FScene; }

  // Per cent, 10 to 1000.
  int32_t Zoom() const { return FZoom; }
  void SetZoom(int32_t Value);
  bool WheelZoom() const { return FWheelZoom; }
  void SetWheelZoom(bool Value) { FWheelZoom = Value; }
  // Zooms so that every control fits, with Margin per cent of blank.
  void ZoomAndMoveToFit(int32_t Margin);
  // Scrolls until the control is in view.
  void MakeVisible(const TDiagramControl* Control);
  // The visible part in scene co-ordinates.
  QRectF VisibleRect() const;

  TDiagramMouseMode MouseState() const { return FMouseState; }
  void StartPanning();
  void StartZooming();
  // Drawing links: a drag from block to block makes a line of LineClass
  // (empty: no line, only OnLinkDrawn).
  void StartLinking(const std::u16string& LineClass = u"TDiagramLine");
  // The next click puts a new control of that kind there.
  void StartInserting(const std::u16string& ClassName);
  void CancelModes();

  // Align the selected blocks with the first one (the edges or the
  // centres) and make them of its size: one undo step each.
  enum TAlignKind { akAlignLeft, akAlignRight, akAlignTop, akAlignBottom, akAlignHCenter, akAlignVCenter,
                    akSameWidth, akSameHeight, akSameSize, akSpaceHorz, akSpaceVert };
  void AlignSelection(TAlignKind Kind);

  TDiagramControlMouseEvent OnControlMouseDown;
  TDiagramControlMouseEvent OnControlMouseUp;
  TDiagramControlEvent OnControlDblClick;
  TNotifyEvent OnAfterMove;
  TDiagramLinkEvent OnLinkDrawn;
  TDiagramControlEvent OnInserted;
  TNotifyEvent OnZoomChanged;
  // The mouse came over a shown control, or left it (for another, for
  // the blank drawing or out of the view).
  TDiagramControlEvent OnControlMouseEnter;
  TDiagramControlEvent OnControlMouseLeave;
  TDiagramControl* HoveredControl() const { return FHovered; }

  // The control under a point of the viewport (nullptr: none).
  TDiagramControl* ControlAt(const QPoint& ViewPos) const;

  // Told whenever the visible part changes (scroll, zoom, resize): a key
  // to remove the listener by.
  int32_t AddViewListener(std::function<void()> Listener);
  void RemoveViewListener(int32_t Key);

 protected:
  void mousePressEvent(QMouseEvent* E) override;
  void mouseMoveEvent(QMouseEvent* E) override;
  void mouseReleaseEvent(QMouseEvent* E) override;
  void mouseDoubleClickEvent(QMouseEvent* E) override;
  void wheelEvent(QWheelEvent* E) override;
  void drawForeground(QPainter* Painter, const QRectF& Rect) override;
  void scrollContentsBy(int Dx, int Dy) override;
  void resizeEvent(QResizeEvent* E) override;
  bool viewportEvent(QEvent* E) override;
  void ApplyColor() override;

 private:
  void Hover(TDiagramControl* Control);
  // The blocks of the groups the moved blocks belong to, which follow the
  // block the user drags.
  void AddGroupFollowers();
  void MoveFollowers();
  TDiagramScene* FScene;
  QPointer<TDiagramControl> FHovered;
  std::vector<TDiagramBlock*> FFollowers;
  QPointer<TDiagramBlock> FLeader;
  QPointF FLeaderBefore;
  std::unique_ptr<TDiagramScene> FOwnScene;
  int32_t FZoom = 100;
  bool FWheelZoom = false;
  TDiagramMouseMode FMouseState = msBrowsing;
  std::u16string FLinkClass, FInsertClass;
  QPoint FPressPos;
  QPointF FPressScene;
  int32_t FResizeHandle = -1;
  TDiagramBlock* FResizeBlock = nullptr;
  TDiagramBlock* FLinkSource = nullptr;
  QPointF FLinkEnd;
  std::vector<TDiagramBlock*> FMoveBlocks;
  std::vector<QRectF> FMoveBefore;
  std::vector<std::pair<int32_t, std::function<void()>>> FViewListeners;
  int32_t FNextListener = 1;
  void ViewChanged();
};

// A second view of a drawing, fitted to its own size, with a frame over the
// part the followed view shows; a click or drag moves that view there.
class TDiagramNavigator : public TWidgetControl<TGraphicsViewBase> {
  ZQB_CLASS(TDiagramNavigator, TControl)
 public:
  explicit TDiagramNavigator(TComponent* AOwner);
  ~TDiagramNavigator() override;
  TDiagramView* Diagram() const { return FDiagram; }
  void SetDiagram(TDiagramView* Value);
  // The frame in the navigator's viewport co-ordinates.
  QRect FrameRect() const;
  TColor FrameColor = clRed;
  void Refit();
  void Notification(TComponent* AComponent, TOperation Operation) override;

 protected:
  void drawForeground(QPainter* Painter, const QRectF& Rect) override;
  void mousePressEvent(QMouseEvent* E) override;
  void mouseMoveEvent(QMouseEvent* E) override;
  void resizeEvent(QResizeEvent* E) override;

 private:
  void Follow(const QPoint& ViewPos);
  TDiagramView* FDiagram = nullptr;
  int32_t FListener = 0;
  QMetaObject::Connection FSceneConn;
};

// The kinds of the registry as a list by category; a click starts inserting
// that kind in the view.
class TDiagramPalette : public TWidgetControl<QWidget> {
  ZQB_CLASS(TDiagramPalette, TControl)
 public:
  explicit TDiagramPalette(TComponent* AOwner);
  TDiagramView* Diagram = nullptr;
  // Lists the kinds again (after registrations).
  void Refresh();
  // The class names listed, in order.
  std::vector<std::u16string> Listed() const;
  void Pick(const std::u16string& ClassName);

 private:
  class QTreeWidget* FTree;
};

// A toolbar's zoom box for a view: the usual steps to pick, any per cent
// typed (10 to 1000, taken on Enter or on leaving the box); it shows the
// view's zoom whenever that changes.
class TDiagramZoomSelector : public TComboBox {
  ZQB_CLASS(TDiagramZoomSelector, TComboBox)
 public:
  explicit TDiagramZoomSelector(TComponent* AOwner);
  ~TDiagramZoomSelector() override;
  TDiagramView* Diagram() const { return FDiagram; }
  void SetDiagram(TDiagramView* Value);
  // Applies a text as the user gives it ("150", "150%"); false when it
  // names no zoom (the box then shows the view's zoom again).
  bool ApplyText(const std::u16string& Value);
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void ShowZoom();
  TDiagramView* FDiagram = nullptr;
  int32_t FListener = 0;
};

// A toolbar's colour box: sixteen named colours and "More colors...",
// which asks OnMoreColors (preset with the current colour; false: kept).
// OnColorPicked is told each colour the user picks.
class TDiagramColorSelector : public TComboBox {
  ZQB_CLASS(TDiagramColorSelector, TComboBox)
 public:
  explicit TDiagramColorSelector(TComponent* AOwner);
  TColor SelectedColor() const { return FColor; }
  void SetSelectedColor(TColor Value);
  // What a pick of entry Index does (the list's own handler).
  void PickEntry(int32_t Index);
  std::function<bool(TColor& Colour)> OnMoreColors;
  std::function<void(TObject* Sender, TColor Colour)> OnColorPicked;

 private:
  void Fill();
  TColor FColor = clWhite;
  std::vector<TColor> FColors;  // per entry; the last entry asks for more
};
