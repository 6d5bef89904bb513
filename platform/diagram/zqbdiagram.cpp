// The diagram control (see zqbdiagram.h and README.md).
#include "platform/diagram/zqbdiagram.h"

#include <QClipboard>
#include <QGraphicsSceneMouseEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPdfWriter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionGraphicsItem>
#include <QTreeWidget>
#include <QUndoCommand>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>

namespace {

constexpr double kLinkBox = 9;      // side of a collapse box
constexpr double kHandle = 7;       // side of a selection handle, in view pixels
constexpr double kMargin = 8;       // what a block may paint beyond its rectangle
// Blocks count their z from 0 in steps of one and lines count from one of these two bases, so the
// bands stay apart as long as the counters stay well below a million. NextZ and FirstZ hand out
// the values, SetLinesBeforeBlocks moves lines between the bases.
constexpr qreal kLineBase = -1e6;   // z of the lines under the blocks
constexpr qreal kLineOver = 1e6;    // z of the lines over the blocks

Qt::PenStyle QtPenStyle(TPenStyle Style) {
  switch (Style) {
    case TPenStyle::psDash: return Qt::DashLine;
    case TPenStyle::psDot: return Qt::DotLine;
    case TPenStyle::psDashDot: return Qt::DashDotLine;
    case TPenStyle::psDashDotDot: return Qt::DashDotDotLine;
    case TPenStyle::psClear: return Qt::NoPen;
    case TPenStyle::psSolid: break;
  }
  return Qt::SolidLine;
}

// A negative width becomes 0, which Qt draws one device pixel wide at any zoom. Wider pens are not
// cosmetic and grow with the zoom.
QPen QtPen(const TDiagramPen& Pen) {
  QPen pen(ToQColor(Pen.Color), std::max(Pen.Width, 0), QtPenStyle(Pen.Style));
  pen.setCosmetic(false);
  return pen;
}

QFont QtFont(const TFont& Font) {
  QFont font(ToQString(Font.Name));
  // A size of zero or less becomes 8 points, since Qt accepts only positive point sizes.
  font.setPointSizeF(Font.Size > 0 ? Font.Size : 8);
  font.setBold((Font.Style & fsBold) != 0);
  font.setItalic((Font.Style & fsItalic) != 0);
  font.setUnderline((Font.Style & fsUnderline) != 0);
  font.setStrikeOut((Font.Style & fsStrikeOut) != 0);
  return font;
}

// Transparency is a percentage: 0 is opaque, 100 invisible, and 25 gives an alpha of 0.75. Values
// outside 0 to 100 are clamped.
QColor WithAlpha(TColor Colour, int32_t Transparency) {
  QColor c = ToQColor(Colour);
  c.setAlphaF(std::clamp(100 - Transparency, 0, 100) / 100.0);
  return c;
}

// ---- The text format's values ----

std::u16string Ascii(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }
// Each character outside ASCII becomes a question mark, at which the number parsers below stop
// reading.
std::string Narrow(const std::u16string& Text) {
  std::string out;
  for (char16_t c : Text) out += c < 128 ? char(c) : '?';
  return out;
}
// to_chars writes the shortest text that reads back as the same double, with a dot whatever the
// locale. A drawing therefore keeps its coordinates exactly through saving and loading.
std::u16string Num(double Value) {
  char buffer[64];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, Value);
  return Ascii(std::string(buffer, r.ptr));
}
std::u16string Num(int64_t Value) { return Ascii(std::to_string(Value)); }
// Reads the number at the start of the text and ignores what follows: "12abc" gives 12. Text
// without a number, a value out of range, and the words inf or nan give 0, so no infinite
// coordinate enters the scene from a file.
double ToNum(const std::u16string& Text) {
  const std::string s = Narrow(Text);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || !std::isfinite(v)) return 0;
  return v;
}
// Like ToNum it reads a leading number only, so "12.7" gives 12. A value beyond 64 bits gives 0.
int64_t ToInt(const std::u16string& Text) {
  const std::string s = Narrow(Text);
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() ? v : 0;
}
// There is at least one part, even for an empty text, and empty parts are kept: "a,,b" gives
// three. Loaders depend on that when they compare size() with the count they expect.
std::vector<std::u16string> Split(const std::u16string& Text, char16_t Sep) {
  std::vector<std::u16string> parts(1);
  for (char16_t c : Text) {
    if (c == Sep)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}
std::u16string Join(const std::vector<std::u16string>& Parts, char16_t Sep) {
  std::u16string out;
  for (size_t i = 0; i < Parts.size(); ++i) {
    if (i > 0) out += Sep;
    out += Parts[i];
  }
  return out;
}
// The text format holds one property per line, so line breaks inside a value must not reach the
// file as such. The backslash is doubled so that a typed backslash followed by n does not come
// back as a line break.
std::u16string Escape(const std::u16string& Text) {
  std::u16string out;
  for (char16_t c : Text) {
    switch (c) {
      case u'\\': out += u"\\\\"; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      case u'\t': out += u"\\t"; break;
      default: out += c;
    }
  }
  return out;
}
std::u16string Unescape(const std::u16string& Text) {
  std::u16string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    // A lone backslash at the very end is kept as it is, since nothing follows that it could
    // escape.
    if (Text[i] != u'\\' || i + 1 == Text.size()) {
      out += Text[i];
      continue;
    }
    const char16_t n = Text[++i];
    // A character without a meaning of its own stands for itself; this is also how a doubled
    // backslash turns back into one.
    out += n == u'n' ? u'\n' : n == u'r' ? u'\r' : n == u't' ? u'\t' : n;
  }
  return out;
}
std::u16string PenText(const TDiagramPen& Pen) {
  return Join({Num(int64_t(Pen.Style)), Num(int64_t(Pen.Width)), Num(int64_t(Pen.Color))}, u',');
}
// Text that does not have three parts leaves the default pen. Style and width are clamped, so a
// damaged number cannot give an enum value outside 0 to 5 or a giant line.
TDiagramPen PenOf(const std::u16string& Text) {
  const auto p = Split(Text, u',');
  TDiagramPen pen;
  if (p.size() == 3) {
    pen.Style = TPenStyle(std::clamp<int64_t>(ToInt(p[0]), 0, 5));
    pen.Width = int32_t(std::clamp<int64_t>(ToInt(p[1]), 0, 100));
    pen.Color = TColor(ToInt(p[2]));
  }
  return pen;
}
bool Flag(const std::u16string& Text) { return Text == u"1"; }
std::u16string FlagText(bool Value) { return Value ? u"1" : u"0"; }

// ---- Undo steps ----

class TGeometryCommand : public QUndoCommand {
 public:
  // Before holds one rectangle per block, in the same order. The rectangles for redo are read from
  // the blocks here, so the command must be built after the blocks have reached their new places.
  TGeometryCommand(const std::vector<TDiagramBlock*>& Blocks, const std::vector<QRectF>& Before, const QString& Text)
      : QUndoCommand(Text) {
    for (size_t i = 0; i < Blocks.size(); ++i) {
      FBlocks.emplace_back(Blocks[i]);
      FBefore.push_back(Before[i]);
      FAfter.emplace_back(Blocks[i]->Left(), Blocks[i]->Top(), Blocks[i]->Width(), Blocks[i]->Height());
    }
  }
  void undo() override { Apply(FBefore); }
  void redo() override {
    // QUndoStack calls redo as soon as a command is pushed. The blocks already stand at their new
    // places then, so the first call is swallowed.
    if (FFirst) {
      FFirst = false;
      return;
    }
    Apply(FAfter);
  }

 private:
  void Apply(const std::vector<QRectF>& Rects) {
    for (size_t i = 0; i < FBlocks.size(); ++i)
      if (FBlocks[i]) FBlocks[i]->SetBounds(Rects[i].x(), Rects[i].y(), Rects[i].width(), Rects[i].height());
  }
  // A block may be destroyed while its command is still on the stack. The guarded pointer then
  // turns null and Apply passes over it.
  std::vector<QPointer<TDiagramBlock>> FBlocks;
  std::vector<QRectF> FBefore, FAfter;
  bool FFirst = true;
};

class TPlaceCommand : public QUndoCommand {
 public:
  // One command serves both directions: with Insert true redo puts the controls into the scene and
  // undo takes them out, with false the other way round.
  TPlaceCommand(TDiagramScene* Scene, const std::vector<TDiagramControl*>& Controls, bool Insert, const QString& Text)
      : QUndoCommand(Text), FScene(Scene), FInsert(Insert) {
    for (TDiagramControl* c : Controls) FControls.emplace_back(c);
  }
  void undo() override { Place(!FInsert); }
  // Unlike TGeometryCommand the first redo does the work: pushing the command is what inserts or
  // deletes. For pasted controls, which are in the scene already, SetDiagram finds nothing to
  // change.
  void redo() override { Place(FInsert); }

 private:
  // Taking a control out does not destroy it. The object keeps its properties and its ties to
  // lines and blocks, so the opposite step brings back the same drawing.
  void Place(bool On) {
    for (auto& c : FControls)
      if (c) c->SetDiagram(On ? FScene : nullptr);
  }
  TDiagramScene* FScene;
  std::vector<QPointer<TDiagramControl>> FControls;
  bool FInsert;
};

}  // namespace

// ---- TDiagramControl ----

TDiagramControl::TDiagramControl(TComponent* AOwner) : QGraphicsObject(nullptr), TComponent(AOwner) {
  setFlag(ItemIsSelectable, true);
  // Without this flag Qt would not report position changes to itemChange, and blocks would neither
  // snap to the grid nor pull their lines along.
  setFlag(ItemSendsGeometryChanges, true);
  setAcceptHoverEvents(false);
}

// Blocks and lines have already left the scene in their own destructors; for them SetDiagram
// returns at once here.
TDiagramControl::~TDiagramControl() { SetDiagram(nullptr); }

// The cast is unchecked, so a control may be put into a TDiagramScene and into no other kind of
// scene.
TDiagramScene* TDiagramControl::Diagram() const { return static_cast<TDiagramScene*>(scene()); }

// The control leaves the scene's lists before removeItem, because Qt may report a changed
// selection during the removal and SelectionChanged must not meet it there. On the way in the
// order is reversed: ControlAdded calls UpdateShown, which finds the layers through scene(), so
// the item has to be in the scene first.
void TDiagramControl::SetDiagram(TDiagramScene* Value) {
  TDiagramScene* old = Diagram();
  if (old == Value) return;
  if (old != nullptr) {
    old->ControlRemoved(this);
    old->removeItem(this);
  }
  if (Value != nullptr) {
    Value->addItem(this);
    Value->ControlAdded(this);
  }
}

// Selecting and moving are switched through Qt's item flags; crNoResize and crNoDelete are looked
// up where they matter, in HandleAt and DeleteSelection. The movable flag is touched for blocks
// only, since a line follows its ends.
void TDiagramControl::SetRestrictions(TDiagramRestrictions Value) {
  FRestrictions = Value;
  setFlag(ItemIsSelectable, (Value & crNoSelect) == 0);
  if (dynamic_cast<TDiagramBlock*>(this) != nullptr) setFlag(ItemIsMovable, (Value & crNoMove) == 0);
  if ((Value & crNoSelect) != 0 && isSelected()) setSelected(false);
}

void TDiagramControl::SetLayer(const std::u16string& Value) {
  FLayer = Value;
  UpdateShown();
}

void TDiagramControl::SetVisible(bool Value) {
  FVisible = Value;
  UpdateShown();
}

// A control shows when its own flag is set, no collapsed point hides it and its layer is visible;
// a line also needs the blocks at its ends to be visible. Lines read the state of their blocks
// here, so whoever updates many controls must do the blocks first. A hidden control is deselected
// so that later commands on the selection do not touch it.
void TDiagramControl::UpdateShown() {
  bool shown = FVisible && HiddenByCollapse == 0;
  if (shown && !FLayer.empty() && Diagram() != nullptr) shown = Diagram()->LayerVisible(FLayer);
  if (auto* line = dynamic_cast<TDiagramLine*>(this)) {
    if (line->SourceBlock() != nullptr && !line->SourceBlock()->isVisible()) shown = false;
    if (line->TargetBlock() != nullptr && !line->TargetBlock()->isVisible()) shown = false;
  }
  if (shown != isVisible()) setVisible(shown);
  if (!shown && isSelected()) setSelected(false);
}

// The scene's counters give the next z in the band of this control, so a line passes other lines
// but not the block band. Outside a scene nothing happens.
void TDiagramControl::BringToFront() {
  if (Diagram() != nullptr) setZValue(Diagram()->NextZ(dynamic_cast<TDiagramLine*>(this) != nullptr));
}

void TDiagramControl::SendToBack() {
  if (Diagram() != nullptr) setZValue(Diagram()->FirstZ(dynamic_cast<TDiagramLine*>(this) != nullptr));
}

QVariant TDiagramControl::itemChange(GraphicsItemChange Change, const QVariant& Value) {
  return QGraphicsObject::itemChange(Change, Value);
}

// Values equal to their defaults are left out, apart from the z value. Derived classes call this
// first and then add their own keys.
void TDiagramControl::SaveProperties(std::vector<std::pair<std::u16string, std::u16string>>& Out) const {
  if (FRestrictions != 0) Out.emplace_back(u"Restrictions", Num(int64_t(FRestrictions)));
  if (!FLayer.empty()) Out.emplace_back(u"Layer", FLayer);
  if (!FVisible) Out.emplace_back(u"Visible", u"0");
  if (!FHint.empty()) Out.emplace_back(u"Hint", FHint);
  if (!FStringData.empty()) Out.emplace_back(u"StringData", FStringData);
  Out.emplace_back(u"Z", Num(double(zValue())));
}

// Layer and visibility are stored without UpdateShown, because a control is read before it enters
// the scene; ControlAdded brings its state up to date afterwards. Keys that no class knows are
// ignored.
void TDiagramControl::LoadProperty(const std::u16string& Key, const std::u16string& Value) {
  if (Key == u"Restrictions")
    SetRestrictions(TDiagramRestrictions(ToInt(Value)));
  else if (Key == u"Layer")
    FLayer = Value;
  else if (Key == u"Visible")
    FVisible = Flag(Value);
  else if (Key == u"Hint")
    FHint = Value;
  else if (Key == u"StringData")
    FStringData = Value;
  else if (Key == u"Z")
    setZValue(ToNum(Value));
}

// ---- TKeptPicture ----

void TKeptPicture::Paint(QPainter* Painter, const QRectF& Rect, const std::function<void(QPainter*)>& Draw) {
  // Keeps what Draw paints as a pixmap and copies it on later paints, as long as scale, size, font
  // and pen colour stay the same. Other changes, such as an edited text, cannot be noticed here:
  // the owner has to call Clear for them.
  const QTransform& t = Painter->worldTransform();
  const double scale = t.m11();
  const double dpr = Painter->device() != nullptr ? Painter->device()->devicePixelRatioF() : 1.0;
  const QSizeF device(Rect.width() * scale * dpr, Rect.height() * scale * dpr);
  // The picture is kept for raster targets only, so a PDF still receives real text. Rotation,
  // shearing and unequal scales are drawn directly, as is anything above 1024 by 1024 device
  // pixels. A 160 by 100 block at 400% on a screen of ratio 2 needs 1280 by 800 and is kept; at
  // 500% it needs 1600 by 1000 and is not.
  const bool keep = Painter->paintEngine() != nullptr && Painter->paintEngine()->type() == QPaintEngine::Raster &&
                    t.type() <= QTransform::TxScale && scale > 0 && std::abs(t.m22() - scale) < 1e-9 &&
                    device.width() * device.height() <= 1024.0 * 1024.0;
  if (!keep) {
    Draw(Painter);
    return;
  }
  const QColor colour = Painter->pen().color();
  if (FPicture.isNull() || FScale != scale * dpr || FSize != Rect.size() || FFont != Painter->font() ||
      FColor != colour) {
    QPixmap pix(std::max(1, int(std::ceil(device.width()))), std::max(1, int(std::ceil(device.height()))));
    pix.fill(Qt::transparent);
    {
      QPainter p(&pix);
      p.setRenderHints(Painter->renderHints());
      p.scale(scale * dpr, scale * dpr);
      // Moves the corner of Rect to the corner of the pixmap. Rect may start at negative
      // coordinates when cells are framed beside the block, and that part would be cut off
      // otherwise.
      p.translate(-Rect.topLeft());
      p.setFont(Painter->font());
      p.setPen(Painter->pen());
      p.setBrush(Painter->brush());
      Draw(&p);
    }
    // Set after the painting is done: a painter on a pixmap that already carries the ratio would
    // scale by it a second time.
    pix.setDevicePixelRatio(dpr);
    FPicture = pix;
    FScale = scale * dpr;
    FSize = Rect.size();
    FFont = Painter->font();
    FColor = colour;
  }
  // Drawn on whole device pixels, so that the picture is copied, never resampled.
  const QPointF at = t.map(Rect.topLeft());
  Painter->save();
  Painter->setWorldTransform(QTransform::fromTranslate(std::round(at.x()), std::round(at.y())));
  Painter->drawPixmap(QPointF(0, 0), FPicture);
  Painter->restore();
}

// ---- TDiagramBlock ----

TDiagramBlock::TDiagramBlock(TComponent* AOwner) : TDiagramControl(AOwner) {
  setFlag(ItemIsMovable, true);
  // A new block has one empty cell, the one that Text and SetText work on.
  FCells.emplace_back();
}

// The lines are told while the block is still whole, because BlockGone asks it for the place of
// the link point in order to keep a free end there. The lines themselves live on. The block then
// leaves the scene while it is still a TDiagramBlock.
TDiagramBlock::~TDiagramBlock() {
  for (TDiagramLine* line : std::vector<TDiagramLine*>(FLines)) line->BlockGone(this);
  SetDiagram(nullptr);
}

void TDiagramBlock::SetLeft(double Value) { setPos(Value, Top()); }
void TDiagramBlock::SetTop(double Value) { setPos(Left(), Value); }

void TDiagramBlock::SetWidth(double Value) {
  // Qt needs this call before the bounding rectangle changes, or its item index and the repaint
  // would work with the old area. The setters below that alter the outline follow the same order.
  prepareGeometryChange();
  // A size below 1 is raised to 1. The lines are told afterwards, because link points are
  // percentages of the size and move with it.
  FWidth = std::max(Value, 1.0);
  LinesChanged();
}

void TDiagramBlock::SetHeight(double Value) {
  prepareGeometryChange();
  FHeight = std::max(Value, 1.0);
  LinesChanged();
}

// setPos passes through itemChange, which snaps to the grid while the user is moving blocks. A
// caller that needs exact places must see that the scene's userMoving property is off, as
// MoveFollowers does.
void TDiagramBlock::SetBounds(double ALeft, double ATop, double AWidth, double AHeight) {
  setPos(ALeft, ATop);
  SetWidth(AWidth);
  SetHeight(AHeight);
}

void TDiagramBlock::SetColor(TColor Value) {
  FColor = Value;
  update();
}
void TDiagramBlock::SetSelColor(TColor Value) {
  FSelColor = Value;
  update();
}
void TDiagramBlock::SetPen(const TDiagramPen& Value) {
  FPen = Value;
  update();
}
void TDiagramBlock::SetFont(const TFont& Value) {
  FFont = Value;
  update();
}
void TDiagramBlock::SetTransparency(int32_t Value) {
  FTransparency = std::clamp(Value, 0, 100);
  update();
}
void TDiagramBlock::SetShadow(const TBlockShadow& Value) {
  prepareGeometryChange();
  // The shadow widens boundingRect, so it counts as a change of geometry and not just of looks.
  FShadow = Value;
  update();
}
void TDiagramBlock::SetShape(TBlockShape Value) {
  prepareGeometryChange();
  FShape = Value;
}
void TDiagramBlock::SetOutline(const std::vector<QPointF>& Value) {
  prepareGeometryChange();
  FOutline = Value;
}

// Returns the cell itself for editing. The repaint is requested before the caller writes, but
// painting happens later from the event loop and sees the new values. An index out of range
// throws, and the reference is good only until cells are added or reloaded.
TTextCell& TDiagramBlock::TextCell(int32_t Index) {
  update();
  return FCells.at(size_t(Index));
}
void TDiagramBlock::AddTextCell(const TTextCell& Cell) {
  // A cell without a frame lies inside the block; only a framed one can widen boundingRect.
  if (Cell.Framed()) prepareGeometryChange();
  FCells.push_back(Cell);
  update();
}
std::u16string TDiagramBlock::Text() const { return FCells.empty() ? std::u16string() : FCells[0].Text; }
void TDiagramBlock::SetText(const std::u16string& Value) {
  if (FCells.empty()) FCells.emplace_back();
  FCells[0].Text = Value;
  update();
}

// X and Y are percentages of the block's width and height, so 100, 50 is the middle of the right
// side. Lines remember the returned index, which is why points are appended or cleared together
// and not removed one by one.
int32_t TDiagramBlock::AddLinkPoint(double X, double Y) {
  prepareGeometryChange();
  FLinkPoints.push_back({X, Y, false, false});
  return int32_t(FLinkPoints.size()) - 1;
}

void TDiagramBlock::ClearLinkPoints() {
  prepareGeometryChange();
  // The lines give up their indices before the points go. A copy of the list is walked because
  // SetSource and SetTarget take the line out of FLines on the way.
  for (TDiagramLine* line : std::vector<TDiagramLine*>(FLines)) {
    if (line->SourceBlock() == this) line->SetSource(nullptr, -1);
    if (line->TargetBlock() == this) line->SetTarget(nullptr, -1);
  }
  // Noted before the points are erased: if one of them was collapsed, the blocks and lines it hid
  // must be counted again.
  const bool hadCollapsed =
      std::any_of(FLinkPoints.begin(), FLinkPoints.end(), [](const TLinkPoint& P) { return P.Collapsed; });
  FLinkPoints.clear();
  if (hadCollapsed && Diagram() != nullptr) Diagram()->RestackLines();
}

void TDiagramBlock::SetLinkPointCollapsable(int32_t Index, bool Value) {
  FLinkPoints.at(size_t(Index)).Collapsable = Value;
  // Without its box the user could not open the point again, so a collapsed point is opened here.
  if (!Value) SetLinkPointCollapsed(Index, false);
  update();
}

void TDiagramBlock::SetLinkPointCollapsed(int32_t Index, bool Value) {
  TLinkPoint& point = FLinkPoints.at(size_t(Index));
  if (point.Collapsed == Value) return;
  point.Collapsed = Value;
  update();
  // The marks are not adjusted one by one; RestackLines counts them anew from the points of the
  // whole drawing.
  if (Diagram() != nullptr) Diagram()->RestackLines();
}

// Sets the points first and restacks once at the end, since RestackLines walks the whole drawing.
// Points that are not collapsable are left open.
void TDiagramBlock::CollapseAll() {
  bool changed = false;
  for (TLinkPoint& point : FLinkPoints)
    if (point.Collapsable && !point.Collapsed) point.Collapsed = changed = true;
  if (!changed) return;
  update();
  if (Diagram() != nullptr) Diagram()->RestackLines();
}

// Turns the percentages into scene coordinates: in a block 200 wide a point with X 50 lies 100 to
// the right of the left edge. An index out of range throws.
QPointF TDiagramBlock::LinkPointPos(int32_t Index) const {
  const TLinkPoint& point = FLinkPoints.at(size_t(Index));
  return mapToScene(QPointF(FWidth * point.X / 100.0, FHeight * point.Y / 100.0));
}

std::vector<TDiagramLine*> TDiagramBlock::Lines() const { return FLines; }

// Pos is in the block's own coordinates. Half the box is 4.5 and one more unit is allowed, so a
// press up to 5.5 units from the centre counts. Where boxes overlap the first point wins, and -1
// means none.
int32_t TDiagramBlock::CollapseBoxAt(const QPointF& Pos) const {
  for (size_t i = 0; i < FLinkPoints.size(); ++i) {
    if (!FLinkPoints[i].Collapsable) continue;
    const QPointF c(FWidth * FLinkPoints[i].X / 100.0, FHeight * FLinkPoints[i].Y / 100.0);
    if (std::abs(Pos.x() - c.x()) <= kLinkBox / 2 + 1 && std::abs(Pos.y() - c.y()) <= kLinkBox / 2 + 1)
      return int32_t(i);
  }
  return -1;
}

namespace {
// A cell placed apart: its share of the height, and a block's width to
// each side, so that a label wider than a small symbol is whole.
QRectF FramedCellRect(const QRectF& Rect, const TTextCell& Cell) {
  // The frame limits are percentages of the block's height and may lie outside it. For a block 50
  // by 50 with a frame from 100 to 140 the label is 20 high, begins right under the block and
  // reaches from -50 to 100.
  return QRectF(Rect.left() - Rect.width(), Rect.top() + Rect.height() * Cell.FrameTop / 100, Rect.width() * 3,
                Rect.height() * (Cell.FrameBottom - Cell.FrameTop) / 100);
}
}  // namespace

// Used for boundingRect and for the kept picture alike, so a label beside the block is neither
// left unpainted nor cut off by the pixmap.
QRectF TDiagramBlock::CellsRect(const QRectF& Rect) const {
  QRectF r = Rect;
  for (const TTextCell& cell : FCells)
    if (cell.Visible && cell.Framed()) r = r.united(FramedCellRect(Rect, cell));
  return r;
}

QRectF TDiagramBlock::boundingRect() const {
  QRectF r = CellsRect(QRectF(0, 0, FWidth, FHeight));
  // The shadow is a shifted copy of the same area, so uniting both covers it for positive and
  // negative offsets.
  if (FShadow.Visible) r = r.united(r.translated(FShadow.HOffset, FShadow.VOffset));
  return r.adjusted(-kMargin, -kMargin, kMargin, kMargin);
}

QPainterPath TDiagramBlock::ShapePath(const QRectF& Rect) const {
  QPainterPath path;
  switch (FShape) {
    case TBlockShape::bsRoundRect: path.addRoundedRect(Rect, 8, 8); break;
    case TBlockShape::bsEllipse: path.addEllipse(Rect); break;
    case TBlockShape::bsDiamond:
      path.moveTo(Rect.center().x(), Rect.top());
      path.lineTo(Rect.right(), Rect.center().y());
      path.lineTo(Rect.center().x(), Rect.bottom());
      path.lineTo(Rect.left(), Rect.center().y());
      path.closeSubpath();
      break;
    case TBlockShape::bsOutline:
      // Outline points are percentages of the rectangle: 50, 0 is the middle of the top edge.
      // Fewer than three points enclose nothing, and the block is then drawn as a rectangle.
      if (FOutline.size() >= 3) {
        for (size_t i = 0; i < FOutline.size(); ++i) {
          const QPointF p(Rect.left() + Rect.width() * FOutline[i].x() / 100.0,
                          Rect.top() + Rect.height() * FOutline[i].y() / 100.0);
          if (i == 0)
            path.moveTo(p);
          else
            path.lineTo(p);
        }
        path.closeSubpath();
        break;
      }
      [[fallthrough]];
    case TBlockShape::bsRectangle: path.addRect(Rect); break;
  }
  return path;
}

QPainterPath TDiagramBlock::shape() const {
  QPainterPath path;
  // The area that takes the mouse is the full rectangle whatever the block's shape. It is widened
  // by half a collapse box, since a box centred on an edge sticks out by that much and must still
  // be hit.
  path.addRect(QRectF(0, 0, FWidth, FHeight).adjusted(-kLinkBox / 2, -kLinkBox / 2, kLinkBox / 2, kLinkBox / 2));
  return path;
}

void TDiagramBlock::paint(QPainter* Painter, const QStyleOptionGraphicsItem* Option, QWidget*) {
  const QRectF rect(0, 0, FWidth, FHeight);
  const TDiagramScene* diagram = Diagram();
  // ToImage, PrintToPdf and DiagramKindPicture set this property on the scene while they render.
  // Crosses, selection frame and handles are then left out.
  const bool exporting = diagram != nullptr && diagram->property("exporting").toBool();
  if (FShadow.Visible) {
    Painter->setPen(Qt::NoPen);
    Painter->setBrush(WithAlpha(FShadow.Color, FShadow.Transparency));
    Painter->drawPath(ShapePath(rect.translated(FShadow.HOffset, FShadow.VOffset)));
  }
  Painter->setBrush(WithAlpha(FColor, FTransparency));
  Painter->setPen(QtPen(FPen));
  if (FShape == TBlockShape::bsRectangle)
    Painter->drawRect(rect);  // a rectangle, not a path: the rasteriser's cheap case
  else
    Painter->drawPath(ShapePath(rect));
  // The QFont is built again only after FFont has changed, which spares the conversion on ordinary
  // repaints.
  if (FFontCache != FFont) {
    FFontCache = FFont;
    FQFont = QtFont(FFont);
  }
  Painter->setFont(FQFont);
  Painter->setPen(ToQColor(FFont.Color == clWindowText ? clBlack : FFont.Color));
  PaintContent(Painter, rect);
  // Link points: collapse boxes always, the others as small crosses (all
  // crosses in one call).
  const bool showPoints = diagram == nullptr || diagram->ShowLinkPoints();
  // Room for eight crosses of two lines each. The buffer is filled in pairs, so testing for
  // exactly 16 before adding is enough to keep the index inside.
  QLineF crosses[16];
  int32_t crossCount = 0;
  auto flushCrosses = [&] {
    if (crossCount == 0) return;
    Painter->setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
    Painter->drawLines(crosses, crossCount);
    crossCount = 0;
  };
  for (const TLinkPoint& point : FLinkPoints) {
    const QPointF c(FWidth * point.X / 100.0, FHeight * point.Y / 100.0);
    if (point.Collapsable) {
      const QRectF box(c.x() - kLinkBox / 2, c.y() - kLinkBox / 2, kLinkBox, kLinkBox);
      Painter->setPen(QPen(Qt::black, 1));
      Painter->setBrush(Qt::white);
      Painter->drawRect(box);
      Painter->drawLine(QPointF(box.left() + 2, c.y()), QPointF(box.right() - 2, c.y()));
      // The vertical stroke turns the minus of an open point into the plus of a collapsed one.
      if (point.Collapsed) Painter->drawLine(QPointF(c.x(), box.top() + 2), QPointF(c.x(), box.bottom() - 2));
    } else if (showPoints && !exporting) {
      if (crossCount == 16) flushCrosses();
      crosses[crossCount++] = QLineF(c + QPointF(-2, -2), c + QPointF(2, 2));
      crosses[crossCount++] = QLineF(c + QPointF(-2, 2), c + QPointF(2, -2));
    }
  }
  flushCrosses();
  if (isSelected() && !exporting) {
    // Widths divided by the scale keep the same thickness on the screen at any zoom. The lower
    // limit keeps the division away from zero.
    const double scale = std::max(Option->levelOfDetailFromTransform(Painter->worldTransform()), 0.01);
    Painter->setBrush(Qt::NoBrush);
    Painter->setPen(QPen(ToQColor(FSelColor), 2 / scale, Qt::DashLine));
    Painter->drawRect(rect);
    if ((Restrictions() & crNoResize) == 0 && (diagram == nullptr || !diagram->SizesLocked())) {
      Painter->setPen(QPen(Qt::black, 1 / scale));
      Painter->setBrush(ToQColor(FSelColor));
      // HandleRect answers in scene coordinates for the benefit of HandleAt, while the painter
      // works in the block's own, so the position is taken off again.
      for (int32_t i = 0; i < 8; ++i) Painter->drawRect(HandleRect(i, scale).translated(-pos()));
    }
  }
}

void TDiagramBlock::PaintContent(QPainter* Painter, const QRectF& Rect) {
  if (FCells.empty()) return;
  // TextCell hands out a reference, so a cell can change without a setter being called. Comparing
  // with the cells last painted notices that and drops the picture.
  if (FKeptCells != FCells) {
    FCellsPicture.Clear();
    FKeptCells = FCells;
  }
  FCellsPicture.Paint(Painter, CellsRect(Rect), [&](QPainter* P) { PaintCells(P, Rect); });
}

void TDiagramBlock::PaintCells(QPainter* Painter, const QRectF& Rect) {
  std::vector<const TTextCell*> cells;
  for (const TTextCell& cell : FCells)
    if (cell.Visible) cells.push_back(&cell);
  if (cells.empty()) return;
  // The visible cells without a frame share the height equally: three of them in a block 60 high
  // get 20 each. Framed cells take no share and do not move the others, since place is counted up
  // for unframed ones only.
  const size_t shared = size_t(std::count_if(cells.begin(), cells.end(), [](const TTextCell* c) { return !c->Framed(); }));
  const double h = shared == 0 ? 0 : Rect.height() / double(shared);
  size_t place = 0;
  for (const TTextCell* each : cells) {
    const TTextCell& cell = *each;
    const QRectF r = cell.Framed() ? FramedCellRect(Rect, cell)
                                   : QRectF(Rect.left(), Rect.top() + h * double(place++), Rect.width(), h);
    if (cell.FrameVisible) {
      Painter->save();
      Painter->setBrush(Qt::NoBrush);
      Painter->setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
      Painter->drawRect(r);
      Painter->restore();
    }
    // Left aligned text starts at the top, right aligned text is centred vertically, and other
    // text is centred both ways.
    int flags = cell.Alignment == taLeftJustify    ? Qt::AlignLeft | Qt::AlignTop
                : cell.Alignment == taRightJustify ? Qt::AlignRight | Qt::AlignVCenter
                                                   : Qt::AlignCenter;
    // A cell placed apart begins at its top.
    if (cell.Framed()) flags = (flags & Qt::AlignHorizontal_Mask) | Qt::AlignTop;
    if (cell.WordWrap) flags |= Qt::TextWordWrap;
    Painter->save();
    if (cell.Clip) Painter->setClipRect(r);
    QString text = ToQString(cell.Text);
    // The pair is replaced before the single carriage return; the other way round each pair would
    // become two line breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QChar('\r'), QChar('\n'));
    Painter->drawText(r.adjusted(3, 2, -3, -2), flags, text);
    Painter->restore();
  }
}

// The handles run clockwise from the top left corner: 0 top left, 2 top right, 4 bottom right, 6
// bottom left, with the edge middles at the odd numbers. TDiagramView::mouseMoveEvent decides by
// these numbers which sides to move, so both must change together. The result is in scene
// coordinates and stays 7 view pixels wide.
QRectF TDiagramBlock::HandleRect(int32_t Index, double Scale) const {
  const double s = kHandle / Scale;
  const double xs[3] = {Left(), Left() + FWidth / 2, Left() + FWidth};
  const double ys[3] = {Top(), Top() + FHeight / 2, Top() + FHeight};
  static const int kAt[8][2] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
  return QRectF(xs[kAt[Index][0]] - s / 2, ys[kAt[Index][1]] - s / 2, s, s);
}

// Gives -1 unless the handles are on show: the block must be selected, free to be resized, and the
// sizes not locked. One scene unit around a handle still counts as a hit.
int32_t TDiagramBlock::HandleAt(const QPointF& ScenePos, double Scale) const {
  if (!isSelected() || (Restrictions() & crNoResize) != 0 || (Diagram() != nullptr && Diagram()->SizesLocked()))
    return -1;
  for (int32_t i = 0; i < 8; ++i)
    if (HandleRect(i, Scale).adjusted(-1, -1, 1, 1).contains(ScenePos)) return i;
  return -1;
}

// The value returned for ItemPositionChange becomes the new position, which is how a dragged block
// sticks to the grid. The userMoving property limits this to drags, so places set by code stay
// exact. After the move the lines are laid out again, and a block that is shown or hidden takes
// its lines with it.
QVariant TDiagramBlock::itemChange(GraphicsItemChange Change, const QVariant& Value) {
  if (Change == ItemPositionChange && Diagram() != nullptr && Diagram()->property("userMoving").toBool())
    return Diagram()->Snap(Value.toPointF());
  if (Change == ItemPositionHasChanged) LinesChanged();
  if (Change == ItemVisibleHasChanged)
    for (TDiagramLine* line : FLines) line->UpdateShown();
  return TDiagramControl::itemChange(Change, Value);
}

// A press on a collapse box toggles it and goes no further, so it neither selects the block nor
// starts a drag.
void TDiagramBlock::mousePressEvent(QGraphicsSceneMouseEvent* Event) {
  const int32_t box = Event->button() == Qt::LeftButton ? CollapseBoxAt(Event->pos()) : -1;
  if (box >= 0) {
    SetLinkPointCollapsed(box, !FLinkPoints[size_t(box)].Collapsed);
    Event->accept();
    return;
  }
  TDiagramControl::mousePressEvent(Event);
}

void TDiagramBlock::LinesChanged() {
  for (TDiagramLine* line : FLines) line->EndsChanged();
}

void TDiagramBlock::SaveProperties(std::vector<std::pair<std::u16string, std::u16string>>& Out) const {
  TDiagramControl::SaveProperties(Out);
  Out.emplace_back(u"Bounds", Join({Num(Left()), Num(Top()), Num(FWidth), Num(FHeight)}, u','));
  Out.emplace_back(u"Color", Num(int64_t(FColor)));
  Out.emplace_back(u"SelColor", Num(int64_t(FSelColor)));
  Out.emplace_back(u"Pen", PenText(FPen));
  Out.emplace_back(u"Font", Join({FFont.Name, Num(int64_t(FFont.Size)), Num(int64_t(FFont.Style)),
                                  Num(int64_t(FFont.Color))}, u'\t'));
  if (FTransparency != 0) Out.emplace_back(u"Transparency", Num(int64_t(FTransparency)));
  Out.emplace_back(u"Shadow", Join({FlagText(FShadow.Visible), Num(int64_t(FShadow.Color)),
                                    Num(int64_t(FShadow.HOffset)), Num(int64_t(FShadow.VOffset)),
                                    Num(int64_t(FShadow.Transparency))}, u','));
  Out.emplace_back(u"Shape", Num(int64_t(FShape)));
  if (!FOutline.empty()) {
    std::vector<std::u16string> points;
    for (const QPointF& p : FOutline) points.push_back(Num(p.x()) + u" " + Num(p.y()));
    Out.emplace_back(u"Outline", Join(points, u','));
  }
  // Cells are written before their frames, because a CellFrame line names its cell by index and is
  // ignored on loading if that cell does not exist yet.
  for (const TTextCell& cell : FCells)
    Out.emplace_back(u"Cell", Join({Num(int64_t(cell.Alignment)), FlagText(cell.Visible), FlagText(cell.FrameVisible),
                                    FlagText(cell.Clip), FlagText(cell.WordWrap), cell.Text}, u'\t'));
  for (size_t i = 0; i < FCells.size(); ++i)
    if (FCells[i].Framed())
      Out.emplace_back(u"CellFrame", Join({Num(int64_t(i)), Num(FCells[i].FrameTop), Num(FCells[i].FrameBottom)}, u','));
  for (const TLinkPoint& p : FLinkPoints)
    Out.emplace_back(u"LinkPoint", Join({Num(p.X), Num(p.Y), FlagText(p.Collapsable), FlagText(p.Collapsed)}, u','));
}

// A value with the wrong number of parts is skipped and the property keeps what it had. Several
// fields are set directly, since the block is still outside the scene while it is read.
void TDiagramBlock::LoadProperty(const std::u16string& Key, const std::u16string& Value) {
  if (Key == u"Bounds") {
    const auto p = Split(Value, u',');
    if (p.size() == 4) SetBounds(ToNum(p[0]), ToNum(p[1]), ToNum(p[2]), ToNum(p[3]));
  } else if (Key == u"Color") {
    FColor = TColor(ToInt(Value));
  } else if (Key == u"SelColor") {
    FSelColor = TColor(ToInt(Value));
  } else if (Key == u"Pen") {
    FPen = PenOf(Value);
  } else if (Key == u"Font") {
    const auto p = Split(Value, u'\t');
    if (p.size() == 4) FFont = {p[0], int32_t(ToInt(p[1])), uint32_t(ToInt(p[2])), TColor(ToInt(p[3]))};
  } else if (Key == u"Transparency") {
    SetTransparency(int32_t(ToInt(Value)));
  } else if (Key == u"Shadow") {
    const auto p = Split(Value, u',');
    if (p.size() == 5)
      SetShadow({Flag(p[0]), TColor(ToInt(p[1])), int32_t(ToInt(p[2])), int32_t(ToInt(p[3])), int32_t(ToInt(p[4]))});
  } else if (Key == u"Shape") {
    SetShape(TBlockShape(std::clamp<int64_t>(ToInt(Value), 0, 4)));
  } else if (Key == u"Outline") {
    std::vector<QPointF> points;
    for (const auto& p : Split(Value, u',')) {
      const auto xy = Split(p, u' ');
      if (xy.size() == 2) points.emplace_back(ToNum(xy[0]), ToNum(xy[1]));
    }
    SetOutline(points);
  } else if (Key == u"Cell") {
    auto p = Split(Value, u'\t');
    if (p.size() >= 6) {
      // The text may hold tabs of its own (escaped, so never here); join the rest.
      std::vector<std::u16string> rest(p.begin() + 5, p.end());
      // A new block already holds one or more cells from its constructor. The first Cell line
      // removes them, later ones append. The count lives in a dynamic property that ReadControls
      // sets to 0 for a new control and takes away at the end.
      if (property("cellsLoaded").toInt() == 0) FCells.clear();
      setProperty("cellsLoaded", property("cellsLoaded").toInt() + 1);
      // Joining the remaining parts puts back tabs that belong to the cell's text.
      FCells.push_back({Join(rest, u'\t'), TAlignment(std::clamp<int64_t>(ToInt(p[0]), 0, 2)), Flag(p[1]), Flag(p[2]),
                        Flag(p[3]), Flag(p[4])});
    }
  } else if (Key == u"CellFrame") {
    const auto p = Split(Value, u',');
    // A wrong number of parts gives index -1, which the range check below refuses together with
    // indices past the last cell.
    const int64_t index = p.size() == 3 ? ToInt(p[0]) : -1;
    if (index >= 0 && index < int64_t(FCells.size())) {
      prepareGeometryChange();
      // A frame of no height, or turned over, is not one.
      const double top = ToNum(p[1]), bottom = ToNum(p[2]);
      if (bottom > top && std::isfinite(top) && std::isfinite(bottom)) {
        FCells[size_t(index)].FrameTop = std::clamp(top, -1000.0, 1000.0);
        FCells[size_t(index)].FrameBottom = std::clamp(bottom, -1000.0, 1000.0);
      }
    }
  } else if (Key == u"LinkPoint") {
    const auto p = Split(Value, u',');
    // The point goes straight into the list, collapsed or not. LoadFromText and AddFromText call
    // RestackLines once the lines are attached, and only then can the point hide something.
    if (p.size() == 4) FLinkPoints.push_back({ToNum(p[0]), ToNum(p[1]), Flag(p[2]), Flag(p[3])});
  } else {
    TDiagramControl::LoadProperty(Key, Value);
  }
}

// ---- TUMLClassBlock ----

TUMLClassBlock::TUMLClassBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetWidth(160);
  FitHeight();
  SetColor(RGBToColor(0xFF, 0xFF, 0xE0));
}

void TUMLClassBlock::SetUMLClassName(const std::u16string& Value) {
  FUMLName = Value;
  RebuildTitle();
}

void TUMLClassBlock::SetStereotype(const std::u16string& Value) {
  FStereotype = Value;
  RebuildTitle();
}

// A title set here stands until the name or stereotype is set again, because RebuildTitle
// overwrites it.
void TUMLClassBlock::SetTitle(const std::u16string& Value) {
  FTitle = Value;
  update();
}

void TUMLClassBlock::RebuildTitle() {
  // With stereotype entity and name Customer the title reads <<entity>> Customer.
  SetTitle(FStereotype.empty() ? FUMLName : u"<<" + FStereotype + u">> " + FUMLName);
}

// Drops both caches, the laid out rows and the kept picture. The picture's own check does not see
// texts, so each change of an attribute has to pass through here or the old rows would stay on the
// screen.
void TUMLClassBlock::RowsChanged() {
  FRows.clear();
  FTexts.Clear();
  update();
}

void TUMLClassBlock::AddAttribute(const std::u16string& Name, const std::u16string& TypeText) {
  RowsChanged();
  FAttributes.push_back({Name, TypeText, uvPrivate});
  FitHeight();
}

void TUMLClassBlock::ClearAttributes() {
  RowsChanged();
  FAttributes.clear();
  FitHeight();
}

void TUMLClassBlock::SetAttributeVisibility(int32_t Index, TUMLVisibility Value) {
  FAttributes.at(size_t(Index)).Visibility = Value;
  RowsChanged();
}

// The rows begin one unit under the title, so the extra 3 leaves two units free below the last
// row.
void TUMLClassBlock::FitHeight() { SetHeight(kTitleHeight + kRowHeight * double(FAttributes.size()) + 3); }

// The cells of the base class are not drawn for this block. The title is compared here because
// SetTitle and LoadProperty just store it, and the kept picture would go on showing the old one.
void TUMLClassBlock::PaintContent(QPainter* Painter, const QRectF& Rect) {
  if (FTextsTitle != FTitle) {
    FTexts.Clear();
    FTextsTitle = FTitle;
  }
  FTexts.Paint(Painter, Rect, [&](QPainter* P) { PaintTexts(P, Rect); });
}

void TUMLClassBlock::PaintTexts(QPainter* Painter, const QRectF& Rect) {
  const QRectF title(Rect.left(), Rect.top(), Rect.width(), kTitleHeight);
  QFont bold = Painter->font();
  bold.setBold(true);
  Painter->save();
  Painter->setFont(bold);
  Painter->drawText(title.adjusted(3, 0, -3, 0), Qt::AlignCenter, ToQString(FTitle));
  Painter->restore();
  Painter->drawLine(QPointF(Rect.left(), title.bottom()), QPointF(Rect.right(), title.bottom()));
  static const char* const kMarks[4] = {"- ", "# ", "+ ", "~ "};
  Painter->save();
  Painter->setClipRect(Rect.adjusted(0, 0, -3, 0));
  // Rows too small to read on the device (under 5 pixels high: an overview,
  // a whole drawing printed small) are drawn as grey strokes.
  const double scale = std::hypot(Painter->worldTransform().m11(), Painter->worldTransform().m12());
  const QFontMetricsF metrics(Painter->font());
  // The font height in block units times the scale is its height in device pixels: 14 units at 30%
  // make 4.2 and are drawn as strokes.
  if (metrics.height() * scale < 5) {
    Painter->setPen(QPen(QColor(0x60, 0x60, 0x60), 0));
    for (size_t i = 0; i < FAttributes.size(); ++i) {
      const TUMLAttribute& a = FAttributes[i];
      const double mid = title.bottom() + 1 + kRowHeight * (double(i) + 0.5);
      // The 4 stands for the visibility mark with its blank and for the colon with its blank, so a
      // stroke is about as long as the text it replaces. It is cut to leave 4 units free on both
      // sides.
      const double width = std::min(Rect.width() - 8, metrics.averageCharWidth() * double(a.Name.size() + a.TypeText.size() + 4));
      Painter->drawLine(QPointF(Rect.left() + 4, mid), QPointF(Rect.left() + 4 + width, mid));
    }
    Painter->restore();
    return;
  }
  // The rows are laid out once and drawn from that layout on every paint,
  // so that a drawing of hundreds of blocks scrolls at the pace of a bare
  // scene's items.
  if (FRows.size() != FAttributes.size() || FRowsFont != Painter->font()) {
    FRows.clear();
    FRowsFont = Painter->font();
    for (const TUMLAttribute& a : FAttributes) {
      QString text = QString::fromLatin1(kMarks[std::clamp<int32_t>(a.Visibility, 0, 3)]) + ToQString(a.Name);
      if (!a.TypeText.empty()) text += QStringLiteral(": ") + ToQString(a.TypeText);
      QStaticText row(text);
      // QStaticText would otherwise guess the format and could read a type text with angle
      // brackets as markup.
      row.setTextFormat(Qt::PlainText);
      row.setPerformanceHint(QStaticText::AggressiveCaching);
      row.prepare(QTransform(), FRowsFont);
      FRows.push_back(row);
    }
  }
  // Centres the text line within its row; a font taller than the row gives a negative lift and
  // overlaps equally above and below.
  const double lift = (kRowHeight - metrics.height()) / 2;
  for (size_t i = 0; i < FRows.size(); ++i) {
    const double top = title.bottom() + 1 + kRowHeight * double(i);
    Painter->drawStaticText(QPointF(Rect.left() + 4, top + lift), FRows[i]);
  }
  Painter->restore();
}

void TUMLClassBlock::SaveProperties(std::vector<std::pair<std::u16string, std::u16string>>& Out) const {
  TDiagramBlock::SaveProperties(Out);
  Out.emplace_back(u"UMLClassName", FUMLName);
  if (!FStereotype.empty()) Out.emplace_back(u"Stereotype", FStereotype);
  Out.emplace_back(u"Title", FTitle);
  Out.emplace_back(u"ShowOperations", FlagText(FShowOperations));
  for (const TUMLAttribute& a : FAttributes)
    Out.emplace_back(u"Attribute", Join({Num(int64_t(a.Visibility)), a.Name, a.TypeText}, u'\t'));
}

void TUMLClassBlock::LoadProperty(const std::u16string& Key, const std::u16string& Value) {
  if (Key == u"UMLClassName") {
    // The fields are set without the setters, which would rebuild the title; the title is stored
    // under its own key and may differ from the derived one.
    FUMLName = Value;
  } else if (Key == u"Stereotype") {
    FStereotype = Value;
  } else if (Key == u"Title") {
    FTitle = Value;
  } else if (Key == u"ShowOperations") {
    FShowOperations = Flag(Value);
  } else if (Key == u"Attribute") {
    const auto p = Split(Value, u'\t');
    if (p.size() == 3) FAttributes.push_back({p[1], p[2], TUMLVisibility(std::clamp<int64_t>(ToInt(p[0]), 0, 3))});
    // FitHeight is left out on purpose of the format: the stored Bounds have been read already and
    // must stand.
    RowsChanged();
  } else if (Key == u"Bounds") {
    // The rows decide the height once they are read: keep the stored one.
    TDiagramBlock::LoadProperty(Key, Value);
  } else {
    TDiagramBlock::LoadProperty(Key, Value);
  }
}

// ---- TFlowCommentBlock ----

TFlowCommentBlock::TFlowCommentBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  // The clear pen leaves the rectangle without a border. PaintContent draws a bracket along the
  // left side instead.
  SetPen({TPenStyle::psClear, 1, clBlack});
  TextCell(0).Alignment = taLeftJustify;
}

void TFlowCommentBlock::PaintContent(QPainter* Painter, const QRectF& Rect) {
  Painter->save();
  Painter->setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
  Painter->drawLine(Rect.topLeft(), Rect.topLeft() + QPointF(8, 0));
  Painter->drawLine(Rect.topLeft(), Rect.bottomLeft());
  Painter->drawLine(Rect.bottomLeft(), Rect.bottomLeft() + QPointF(8, 0));
  Painter->restore();
  // The text moves 4 units to the right, clear of the bracket.
  TDiagramBlock::PaintContent(Painter, Rect.adjusted(4, 0, 0, 0));
}

// ---- TDiagramGroupBlock ----

TDiagramGroupBlock::TDiagramGroupBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  // A group shows no handles and HandleAt finds none on it.
  SetRestrictions(Restrictions() | crNoResize);
}

// Members are guarded pointers, and a destroyed block leaves a null behind. MemberCount and Member
// both prune first, so an index counts living members only and shifts down when an earlier member
// is destroyed.
void TDiagramGroupBlock::Prune() const {
  FMembers.erase(std::remove_if(FMembers.begin(), FMembers.end(), [](const QPointer<TDiagramBlock>& m) { return m.isNull(); }),
                 FMembers.end());
}

int32_t TDiagramGroupBlock::MemberCount() const {
  Prune();
  return int32_t(FMembers.size());
}

TDiagramBlock* TDiagramGroupBlock::Member(int32_t Index) const {
  Prune();
  return FMembers.at(size_t(Index)).data();
}

bool TDiagramGroupBlock::HasMember(const TDiagramBlock* Block) const {
  return Block != nullptr &&
         std::any_of(FMembers.begin(), FMembers.end(), [Block](const QPointer<TDiagramBlock>& m) { return m == Block; });
}

void TDiagramGroupBlock::AddMember(TDiagramBlock* Block) {
  // Null, the group itself and a block it already holds are ignored. Groups inside groups are
  // allowed; AddGroupFollowers copes even with two groups that hold each other.
  if (Block == nullptr || Block == this || HasMember(Block)) return;
  FMembers.emplace_back(Block);
}

void TDiagramGroupBlock::RemoveMember(TDiagramBlock* Block) {
  FMembers.erase(std::remove_if(FMembers.begin(), FMembers.end(),
                                [Block](const QPointer<TDiagramBlock>& m) { return m.isNull() || m == Block; }),
                 FMembers.end());
}

// With an empty shape the group is hit by no mouse press, so clicks reach the blocks within its
// frame.
QPainterPath TDiagramGroupBlock::shape() const { return QPainterPath(); }

void TDiagramGroupBlock::paint(QPainter* Painter, const QStyleOptionGraphicsItem* Option, QWidget*) {
  // A group has no look of its own: it paints a dotted frame while selected and nothing in an
  // exported picture.
  if (!isSelected() || (Diagram() != nullptr && Diagram()->property("exporting").toBool())) return;
  const double scale = std::max(Option->levelOfDetailFromTransform(Painter->worldTransform()), 0.01);
  Painter->setBrush(Qt::NoBrush);
  Painter->setPen(QPen(ToQColor(SelColor()), 1 / scale, Qt::DotLine));
  Painter->drawRect(QRectF(0, 0, Width(), Height()));
}

// ---- TDiagramLine ----

TDiagramLine::TDiagramLine(TComponent* AOwner) : TDiagramControl(AOwner) { setFlag(ItemIsMovable, false); }

// Both ends are released first, or the blocks would keep a pointer to a destroyed line in FLines.
TDiagramLine::~TDiagramLine() {
  SetSource(nullptr, -1);
  SetTarget(nullptr, -1);
  SetDiagram(nullptr);
}

namespace {
// Takes the line out of the list and changes nothing in the line itself; the callers set its ends.
void Unhook(TDiagramBlock* Block, TDiagramLine* Line, std::vector<TDiagramLine*>& Lines) {
  if (Block == nullptr) return;
  Lines.erase(std::remove(Lines.begin(), Lines.end(), Line), Lines.end());
}
}  // namespace

// A block lists a line once, even when both ends hang on it. The line is therefore struck off only
// if the other end is elsewhere, and added only if it is not listed yet. The ends are laid out
// after the new block is stored; a collapsed point calls for a restack, since it has to hide the
// new line too.
void TDiagramLine::SetSource(TDiagramBlock* Block, int32_t LinkPoint) {
  if (FSource != nullptr && FSource != FTarget) Unhook(FSource, this, FSource->FLines);
  if (FSource != nullptr && FSource == FTarget && Block != FSource) {
    // Still anchored at the other end: keep it listed.
  }
  FSource = Block;
  // Without a block there is no link point; with one, -1 stands for the middle of the block.
  FSourcePoint = Block != nullptr ? LinkPoint : -1;
  if (Block != nullptr && std::find(Block->FLines.begin(), Block->FLines.end(), this) == Block->FLines.end())
    Block->FLines.push_back(this);
  EndsChanged();
  if (Block != nullptr && LinkPoint >= 0 && LinkPoint < Block->LinkPointCount() &&
      Block->LinkPoint(LinkPoint).Collapsed && Diagram() != nullptr)
    Diagram()->RestackLines();
  UpdateShown();
}

// The same rules as for SetSource, seen from the other end.
void TDiagramLine::SetTarget(TDiagramBlock* Block, int32_t LinkPoint) {
  if (FTarget != nullptr && FTarget != FSource) Unhook(FTarget, this, FTarget->FLines);
  FTarget = Block;
  FTargetPoint = Block != nullptr ? LinkPoint : -1;
  if (Block != nullptr && std::find(Block->FLines.begin(), Block->FLines.end(), this) == Block->FLines.end())
    Block->FLines.push_back(this);
  EndsChanged();
  if (Block != nullptr && LinkPoint >= 0 && LinkPoint < Block->LinkPointCount() &&
      Block->LinkPoint(LinkPoint).Collapsed && Diagram() != nullptr)
    Diagram()->RestackLines();
  UpdateShown();
}

// The place is read before the pointer is cleared, because SourcePos and TargetPos ask the block
// for it. The line thus stays where it was, with a free end. Both ends are looked at, since a line
// may start and end at the same block.
void TDiagramLine::BlockGone(TDiagramBlock* Block) {
  if (FSource == Block) {
    FSourceFree = SourcePos();
    FSource = nullptr;
    FSourcePoint = -1;
  }
  if (FTarget == Block) {
    FTargetFree = TargetPos();
    FTarget = nullptr;
    FTargetPoint = -1;
  }
  EndsChanged();
}

void TDiagramLine::SetKind(TLineKind Value) {
  FKind = Value;
  EndsChanged();
}
void TDiagramLine::SetPen(const TDiagramPen& Value) {
  FPen = Value;
  // The pen's width is part of the cached bounds, so a new pen needs more than a repaint.
  EndsChanged();
}
void TDiagramLine::SetSelectedPen(const TDiagramPen& Value) {
  FSelectedPen = Value;
  EndsChanged();
}
void TDiagramLine::SetSourceArrow(TLineArrow Value) {
  FSourceArrow = Value;
  // The cached bounds leave at least 8 units around the path whatever the pen, more than an arrow
  // spreads to the side. A repaint is enough here.
  update();
}
void TDiagramLine::SetTargetArrow(TLineArrow Value) {
  FTargetArrow = Value;
  update();
}

// Three cases in order: a valid link point, the middle of the block when the point is missing or
// out of range, and the stored free end without a block.
QPointF TDiagramLine::SourcePos() const {
  if (FSource != nullptr && FSourcePoint >= 0 && FSourcePoint < FSource->LinkPointCount())
    return FSource->LinkPointPos(FSourcePoint);
  if (FSource != nullptr) return FSource->mapToScene(QPointF(FSource->Width() / 2, FSource->Height() / 2));
  return FSourceFree;
}

QPointF TDiagramLine::TargetPos() const {
  if (FTarget != nullptr && FTargetPoint >= 0 && FTargetPoint < FTarget->LinkPointCount())
    return FTarget->LinkPointPos(FTargetPoint);
  if (FTarget != nullptr) return FTarget->mapToScene(QPointF(FTarget->Width() / 2, FTarget->Height() / 2));
  return FTargetFree;
}

// Both places are stored even for an end that hangs on a block. They show once that end has no
// block.
void TDiagramLine::SetFreeEnds(const QPointF& Source, const QPointF& Target) {
  FSourceFree = Source;
  FTargetFree = Target;
  EndsChanged();
}

QPainterPath TDiagramLine::LinePath() const {
  const QPointF a = SourcePos(), b = TargetPos();
  QPainterPath path(a);
  // Which way each end leaves its block: from its side (per cent 0 or 100).
  auto out = [](const TDiagramBlock* Block, int32_t Point, double Sign) {
    if (Block == nullptr || Point < 0 || Point >= Block->LinkPointCount()) return QPointF(Sign * 40, 0);
    const TLinkPoint& p = Block->LinkPoint(Point);
    if (p.X <= 0) return QPointF(-40, 0);
    if (p.X >= 100) return QPointF(40, 0);
    if (p.Y <= 0) return QPointF(0, -40);
    if (p.Y >= 100) return QPointF(0, 40);
    return QPointF(Sign * 40, 0);
  };
  switch (FKind) {
    case TLineKind::lkBezier:
      path.cubicTo(a + out(FSource, FSourcePoint, 1), b + out(FTarget, FTargetPoint, -1), b);
      break;
    case TLineKind::lkArc: {
      const QPointF mid = (a + b) / 2;
      const QPointF d = b - a;
      // The control point lies beside the middle at a quarter of the length. From 0, 0 to 100, 0
      // it is 50, 25, and the arc itself reaches half of that, 12.5 units.
      path.quadTo(mid + QPointF(-d.y(), d.x()) * 0.25, b);
      break;
    }
    case TLineKind::lkRightAngle: {
      // Bends at half the horizontal distance: from 0, 0 to 100, 40 the path runs through 50, 0
      // and 50, 40.
      const double x = (a.x() + b.x()) / 2;
      path.lineTo(x, a.y());
      path.lineTo(x, b.y());
      path.lineTo(b);
      break;
    }
    case TLineKind::lkStraight: path.lineTo(b); break;
  }
  return path;
}

// The item's position is not used: path and bounds are in scene coordinates and the line stays at
// the origin. The bounds are kept because Qt asks for them often, so whatever alters the path or a
// pen has to come through here. The wider of both pens counts, so selecting a line cannot make it
// outgrow them.
void TDiagramLine::EndsChanged() {
  prepareGeometryChange();
  const double grow = std::max(FPen.Width, FSelectedPen.Width) + 8;
  FBounds = LinePath().boundingRect().adjusted(-grow, -grow, grow, grow);
  update();
}

QRectF TDiagramLine::boundingRect() const { return FBounds; }

QPainterPath TDiagramLine::shape() const {
  QPainterPathStroker stroker;
  // A thin line still takes the mouse over a strip 6 units wide; a pen of width 4 gives 8.
  stroker.setWidth(std::max(6, CurrentPen().Width + 4));
  return stroker.createStroke(LinePath());
}

namespace {
// At is the tip and From a place the line comes from, which gives the direction u and the sideways
// vector n. The triangle is 10 long and 8 wide, the diamond 12 long and 8 wide. When both places
// coincide the arrow points to the right, which avoids dividing by zero.
void PaintArrow(QPainter* Painter, TLineArrow Arrow, const QPointF& At, const QPointF& From) {
  if (Arrow == TLineArrow::laNone) return;
  const QPointF d = At - From;
  const double len = std::hypot(d.x(), d.y());
  const QPointF u = len > 0 ? d / len : QPointF(1, 0);
  const QPointF n(-u.y(), u.x());
  switch (Arrow) {
    case TLineArrow::laArrow: {
      QPolygonF tri;
      tri << At << At - u * 10 + n * 4 << At - u * 10 - n * 4;
      Painter->drawPolygon(tri);
      break;
    }
    case TLineArrow::laRectangle: Painter->drawRect(QRectF(At - QPointF(4, 4), QSizeF(8, 8))); break;
    case TLineArrow::laCircle: Painter->drawEllipse(At, 4, 4); break;
    case TLineArrow::laDiamond: {
      QPolygonF dia;
      dia << At << At - u * 6 + n * 4 << At - u * 12 << At - u * 6 - n * 4;
      Painter->drawPolygon(dia);
      break;
    }
    case TLineArrow::laNone: break;
  }
}
}  // namespace

void TDiagramLine::paint(QPainter* Painter, const QStyleOptionGraphicsItem*, QWidget*) {
  const QPen pen = QtPen(CurrentPen());
  Painter->setPen(pen);
  Painter->setBrush(Qt::NoBrush);
  if (FKind == TLineKind::lkStraight)
    Painter->drawLine(SourcePos(), TargetPos());  // a line, not a path: far cheaper to stroke dashed
  else
    Painter->drawPath(LinePath());
  if (FSourceArrow == TLineArrow::laNone && FTargetArrow == TLineArrow::laNone) return;
  const QPainterPath path = LinePath();
  QPen solid = pen;
  // Heads are outlined with a solid thin pen even on a dashed or thick line, and filled with the
  // line's colour.
  solid.setStyle(Qt::SolidLine);
  solid.setWidth(1);
  Painter->setPen(solid);
  Painter->setBrush(pen.color());
  const QPointF a = SourcePos(), b = TargetPos();
  // The direction is taken from places shortly after the start and before the end of the path, so
  // a head follows a curve's course and not the straight way between the ends. Should such a place
  // fall on the end itself, the other end serves instead.
  const QPointF nearA = path.pointAtPercent(std::min(1.0, 0.05)), nearB = path.pointAtPercent(0.95);
  PaintArrow(Painter, FSourceArrow, a, nearA == a ? b : nearA);
  PaintArrow(Painter, FTargetArrow, b, nearB == b ? a : nearB);
}

QVariant TDiagramLine::itemChange(GraphicsItemChange Change, const QVariant& Value) {
  if (Change == ItemSelectedHasChanged) EndsChanged();
  return TDiagramControl::itemChange(Change, Value);
}

void TDiagramLine::SaveProperties(std::vector<std::pair<std::u16string, std::u16string>>& Out) const {
  TDiagramControl::SaveProperties(Out);
  Out.emplace_back(u"Kind", Num(int64_t(FKind)));
  Out.emplace_back(u"Pen", PenText(FPen));
  Out.emplace_back(u"SelectedPen", PenText(FSelectedPen));
  Out.emplace_back(u"Arrows", Num(int64_t(FSourceArrow)) + u"," + Num(int64_t(FTargetArrow)));
  const QPointF a = SourcePos(), b = TargetPos();
  // The places are written for attached ends too. If a line is copied without its block,
  // ReadControls has no Source or Target to attach and the end stays here as a free one.
  Out.emplace_back(u"Ends", Join({Num(a.x()), Num(a.y()), Num(b.x()), Num(b.y())}, u','));
}

// Fields are set directly and the path is laid out once at the bottom, whichever key was read.
// Ordinals are clamped, so a kind of 9 is read as 3.
void TDiagramLine::LoadProperty(const std::u16string& Key, const std::u16string& Value) {
  if (Key == u"Kind") {
    FKind = TLineKind(std::clamp<int64_t>(ToInt(Value), 0, 3));
  } else if (Key == u"Pen") {
    FPen = PenOf(Value);
  } else if (Key == u"SelectedPen") {
    FSelectedPen = PenOf(Value);
  } else if (Key == u"Arrows") {
    const auto p = Split(Value, u',');
    if (p.size() == 2) {
      FSourceArrow = TLineArrow(std::clamp<int64_t>(ToInt(p[0]), 0, 4));
      FTargetArrow = TLineArrow(std::clamp<int64_t>(ToInt(p[1]), 0, 4));
    }
  } else if (Key == u"Ends") {
    const auto p = Split(Value, u',');
    if (p.size() == 4) SetFreeEnds(QPointF(ToNum(p[0]), ToNum(p[1])), QPointF(ToNum(p[2]), ToNum(p[3])));
  } else {
    TDiagramControl::LoadProperty(Key, Value);
  }
  EndsChanged();
}

// ---- The registry of kinds ----

namespace {
std::vector<TDiagramClassEntry>& Registry() {
  // The list is created at the first use and not freed, so static initialisers may register kinds
  // before main, whatever their order, and it can still be read while the program ends.
  static auto* registry = new std::vector<TDiagramClassEntry>{
      {u"TDiagramBlock", u"Basic", u"Block", [](TComponent* O) -> TDiagramControl* { return new TDiagramBlock(O); }},
      {u"TUMLClassBlock", u"Basic", u"Class block",
       [](TComponent* O) -> TDiagramControl* { return new TUMLClassBlock(O); }},
      {u"TFlowCommentBlock", u"Basic", u"Comment",
       [](TComponent* O) -> TDiagramControl* { return new TFlowCommentBlock(O); }},
      {u"TDiagramGroupBlock", u"Basic", u"Group",
       [](TComponent* O) -> TDiagramControl* { return new TDiagramGroupBlock(O); }},
      {u"TDiagramLine", u"Basic", u"Line", [](TComponent* O) -> TDiagramControl* { return new TDiagramLine(O); }},
  };
  return *registry;
}
}  // namespace

void RegisterDiagramClass(const std::u16string& ClassName, const std::u16string& Category,
                          const std::u16string& Caption, TDiagramControlFactory Make) {
  for (TDiagramClassEntry& e : Registry())
    if (e.ClassName == ClassName) {
      e = {ClassName, Category, Caption, std::move(Make)};
      return;
    }
  Registry().push_back({ClassName, Category, Caption, std::move(Make)});
}

const std::vector<TDiagramClassEntry>& DiagramClasses() { return Registry(); }

// Gives nullptr for an unknown name. With a null AOwner the caller has to delete the control or
// leave that to a scene.
TDiagramControl* CreateDiagramControl(const std::u16string& ClassName, TComponent* AOwner) {
  for (const TDiagramClassEntry& e : Registry())
    if (e.ClassName == ClassName) return e.Make(AOwner);
  return nullptr;
}

// ---- TDiagramScene ----

TDiagramScene::TDiagramScene(QObject* Parent) : QGraphicsScene(Parent) {
  setItemIndexMethod(QGraphicsScene::BspTreeIndex);
  // Our own list follows Qt's selection through this signal, so setSelected and a mouse selection
  // both end up in FSelection.
  connect(this, &QGraphicsScene::selectionChanged, this, [this] { SelectionChanged(); });
  connect(this, &QGraphicsScene::changed, this, [this](const QList<QRectF>&) {
    // The scene rectangle starts at the origin and ends 50 units behind the last item, with at
    // least 100 in each direction. Comparing first keeps the handler from setting the same
    // rectangle over and over, since setting it can bring further changes.
    const QRectF r = itemsBoundingRect();
    const QRectF want(0, 0, std::max(r.right() + 50, 100.0), std::max(r.bottom() + 50, 100.0));
    if (want != sceneRect()) setSceneRect(want);
  });
}

// The controls are deleted here, while the lists they sign off from still exist; QGraphicsScene's
// own destructor would come too late for that. Each destructor takes the control out of FControls,
// so the loop ends. FClearing keeps RestackLines quiet meanwhile.
TDiagramScene::~TDiagramScene() {
  FClearing = true;
  FUndo.clear();
  while (!FControls.empty()) delete FControls.back();
}

int32_t TDiagramScene::BlockCount() const {
  return int32_t(std::count_if(FControls.begin(), FControls.end(),
                               [](TDiagramControl* c) { return dynamic_cast<TDiagramBlock*>(c) != nullptr; }));
}
TDiagramBlock* TDiagramScene::Blocks(int32_t Index) const {
  // Index counts blocks alone, in the order of FControls, and the count restarts with each call.
  // An index past the end gives nullptr.
  for (TDiagramControl* c : FControls)
    if (auto* b = dynamic_cast<TDiagramBlock*>(c); b != nullptr && Index-- == 0) return b;
  return nullptr;
}
int32_t TDiagramScene::LineCount() const {
  return int32_t(std::count_if(FControls.begin(), FControls.end(),
                               [](TDiagramControl* c) { return dynamic_cast<TDiagramLine*>(c) != nullptr; }));
}
TDiagramLine* TDiagramScene::Lines(int32_t Index) const {
  for (TDiagramControl* c : FControls)
    if (auto* l = dynamic_cast<TDiagramLine*>(c); l != nullptr && Index-- == 0) return l;
  return nullptr;
}
int32_t TDiagramScene::IndexOf(const TDiagramControl* Control) const {
  auto it = std::find(FControls.begin(), FControls.end(), Control);
  return it == FControls.end() ? -1 : int32_t(it - FControls.begin());
}

void TDiagramScene::Clear() {
  // The undo steps go first: after the controls are deleted they would have nothing left to act
  // on.
  FUndo.clear();
  FClearing = true;
  while (!FControls.empty()) delete FControls.back();
  FClearing = false;
  FSelection.clear();
  // The z counters start again as in a new scene, so the first block gets 1.
  FTopBlock = FBottomBlock = FTopLine = FBottomLine = 0;
  setSceneRect(QRectF(0, 0, 100, 100));
}

void TDiagramScene::UnselectAll() { clearSelection(); }
void TDiagramScene::SelectAll() {
  for (TDiagramControl* c : FControls)
    if (c->isVisible() && (c->Restrictions() & crNoSelect) == 0) c->setSelected(true);
}

// Qt gives its selected items in no set order, while AlignSelection takes the first selected block
// as its model. So what is still selected keeps its place in FSelection and new items are
// appended.
void TDiagramScene::SelectionChanged() {
  FSelection.erase(std::remove_if(FSelection.begin(), FSelection.end(),
                                  [](TDiagramControl* c) { return !c->isSelected(); }),
                   FSelection.end());
  for (QGraphicsItem* item : selectedItems()) {
    auto* c = dynamic_cast<TDiagramControl*>(item);
    if (c != nullptr && std::find(FSelection.begin(), FSelection.end(), c) == FSelection.end()) FSelection.push_back(c);
  }
}

void TDiagramScene::AddLayer(const std::u16string& Name, bool Visible) {
  for (TDiagramLayer& l : FLayers)
    if (l.Name == Name) {
      SetLayerVisible(Name, Visible);
      return;
    }
  FLayers.push_back({Name, Visible});
}

void TDiagramScene::SetLayerVisible(const std::u16string& Name, bool Visible) {
  for (TDiagramLayer& l : FLayers)
    if (l.Name == Name) l.Visible = Visible;
  // Blocks are updated before lines, because a line looks at the visibility of its blocks.
  for (TDiagramControl* c : FControls)
    if (dynamic_cast<TDiagramBlock*>(c) != nullptr) c->UpdateShown();
  for (TDiagramControl* c : FControls)
    if (dynamic_cast<TDiagramLine*>(c) != nullptr) c->UpdateShown();
}

bool TDiagramScene::LayerVisible(const std::u16string& Name) const {
  for (const TDiagramLayer& l : FLayers)
    if (l.Name == Name) return l.Visible;
  // A layer nobody has added counts as visible, so a control with such a name does not vanish.
  return true;
}

// Rounds to the nearest grid point: with a step of 8, 13 becomes 16 and 11 becomes 8. A grid that
// is off or has no positive step leaves the position alone.
QPointF TDiagramScene::Snap(const QPointF& Pos) const {
  if (!FSnapGrid.Active || FSnapGrid.SizeX <= 0 || FSnapGrid.SizeY <= 0) return Pos;
  return QPointF(std::round(Pos.x() / FSnapGrid.SizeX) * FSnapGrid.SizeX,
                 std::round(Pos.y() / FSnapGrid.SizeY) * FSnapGrid.SizeY);
}

void TDiagramScene::SetColor(TColor Value) {
  FColor = Value;
  update();
}

void TDiagramScene::SetLinesBeforeBlocks(bool Value) {
  if (FLinesBeforeBlocks == Value) return;
  FLinesBeforeBlocks = Value;
  // Moves the lines to the other band and keeps their order: with Value true a line at 1000003
  // goes to -999997, below the blocks.
  const qreal shift = Value ? kLineBase - kLineOver : kLineOver - kLineBase;
  for (TDiagramControl* c : FControls)
    if (dynamic_cast<TDiagramLine*>(c) != nullptr) c->setZValue(c->zValue() + shift);
}

void TDiagramScene::SetShowLinkPoints(bool Value) {
  FShowLinkPoints = Value;
  for (TDiagramControl* c : FControls) c->update();
  update();
}

void TDiagramScene::SetSizesLocked(bool Value) {
  if (FSizesLocked == Value) return;
  FSizesLocked = Value;
  // The handles of selected blocks appear or vanish with the lock, so the controls need a repaint.
  for (TDiagramControl* c : FControls) c->update();
}

// Counts up from the top for bringing to front and for new controls; FirstZ counts down from the
// bottom. Blocks and lines have counters of their own, and a line's number is added to the base of
// its band.
qreal TDiagramScene::NextZ(bool Line) {
  if (Line) return (FLinesBeforeBlocks ? kLineBase : kLineOver) + (++FTopLine);
  return ++FTopBlock;
}
qreal TDiagramScene::FirstZ(bool Line) {
  if (Line) return (FLinesBeforeBlocks ? kLineBase : kLineOver) + (--FBottomLine);
  return --FBottomBlock;
}

// A control that enters the scene goes on top, also when undo brings it back. ReadControls
// restores the stored z afterwards for that reason.
void TDiagramScene::ControlAdded(TDiagramControl* Control) {
  if (std::find(FControls.begin(), FControls.end(), Control) == FControls.end()) FControls.push_back(Control);
  const bool line = dynamic_cast<TDiagramLine*>(Control) != nullptr;
  Control->setZValue(NextZ(line));
  Control->UpdateShown();
  // What is no line is cast to a block without a check, so a kind derived directly from
  // TDiagramControl would break here. Lines attached to the block are updated because their
  // visibility depends on it.
  if (!line)
    for (TDiagramLine* l : static_cast<TDiagramBlock*>(Control)->Lines()) l->UpdateShown();
}

void TDiagramScene::ControlRemoved(TDiagramControl* Control) {
  FControls.erase(std::remove(FControls.begin(), FControls.end(), Control), FControls.end());
  FSelection.erase(std::remove(FSelection.begin(), FSelection.end(), Control), FSelection.end());
}

// The collapse marks, counted again from every collapsed point.
void TDiagramScene::RestackLines() {
  // While all controls are being deleted the marks are of no use, and half the drawing may be gone
  // already.
  if (FClearing) return;
  for (TDiagramControl* c : FControls) c->HiddenByCollapse = 0;
  for (TDiagramControl* c : FControls) {
    auto* b = dynamic_cast<TDiagramBlock*>(c);
    if (b == nullptr) continue;
    // If A has lines to B and C on a collapsed point, both lines and both blocks get a mark. A
    // line from B to D then hides because B is hidden, while D stays: marks reach the directly
    // linked blocks and no further. A block hidden from two sides has two marks.
    for (TDiagramLine* l : b->FLines) {
      const bool atSource = l->SourceBlock() == b && l->SourceLinkPoint() >= 0 &&
                            l->SourceLinkPoint() < b->LinkPointCount() && b->LinkPoint(l->SourceLinkPoint()).Collapsed;
      const bool atTarget = l->TargetBlock() == b && l->TargetLinkPoint() >= 0 &&
                            l->TargetLinkPoint() < b->LinkPointCount() && b->LinkPoint(l->TargetLinkPoint()).Collapsed;
      if (!atSource && !atTarget) continue;
      ++l->HiddenByCollapse;
      TDiagramBlock* other = atSource ? l->TargetBlock() : l->SourceBlock();
      // A line that leads back to the same block does not hide the block that holds the box.
      if (other != nullptr && other != b) ++other->HiddenByCollapse;
    }
  }
  // Blocks come first again, since the lines read the result.
  for (TDiagramControl* c : FControls)
    if (dynamic_cast<TDiagramBlock*>(c) != nullptr) c->UpdateShown();
  for (TDiagramControl* c : FControls)
    if (dynamic_cast<TDiagramLine*>(c) != nullptr) c->UpdateShown();
}

// To be called after the blocks have moved, with the rectangles from before; the command reads the
// new ones itself.
void TDiagramScene::PushGeometry(const std::vector<TDiagramBlock*>& Blocks, const std::vector<QRectF>& Before,
                                 const QString& Text) {
  if (Blocks.empty()) return;
  FUndo.push(new TGeometryCommand(Blocks, Before, Text));
}

void TDiagramScene::InsertControl(TDiagramControl* Control) {
  // Pushing the command runs its redo, and that places the control.
  FUndo.push(new TPlaceCommand(this, {Control}, true, QStringLiteral("Insert")));
}

void TDiagramScene::DeleteSelection() {
  std::vector<TDiagramControl*> gone;
  // The controls are gathered in a list of their own because the command changes FSelection while
  // it runs. Those marked crNoDelete stay.
  for (TDiagramControl* c : FSelection)
    if ((c->Restrictions() & crNoDelete) == 0) gone.push_back(c);
  // A deleted block takes its lines along.
  for (size_t i = 0, n = gone.size(); i < n; ++i)
    if (auto* b = dynamic_cast<TDiagramBlock*>(gone[i]))
      for (TDiagramLine* l : b->Lines())
        if (std::find(gone.begin(), gone.end(), l) == gone.end() && l->Diagram() == this) gone.push_back(l);
  if (gone.empty()) return;
  // Lines taken along are part of the same step, so one undo brings back blocks and lines
  // together. Lines outside the scene were not gathered, or undo would make them appear.
  FUndo.push(new TPlaceCommand(this, gone, false, QStringLiteral("Delete")));
}

// Hidden controls do not count. Blocks count with their plain rectangle, without the paint margin,
// so that fitting and exporting go by what the user sees as the block. A drawing without visible
// controls gives a null rectangle.
QRectF TDiagramScene::ControlsRect() const {
  QRectF r;
  for (TDiagramControl* c : FControls) {
    if (!c->isVisible()) continue;
    QRectF b;
    if (auto* block = dynamic_cast<TDiagramBlock*>(c)) {
      b = QRectF(block->Left(), block->Top(), block->Width(), block->Height());
    } else {
      b = c->sceneBoundingRect();
    }
    r = r.isNull() ? b : r.united(b);
  }
  return r;
}

void TDiagramScene::drawBackground(QPainter* Painter, const QRectF& Rect) {
  Painter->fillRect(Rect, ToQColor(FColor));
  const double scale = Painter->worldTransform().m11();
  // A step or scale that is not positive would keep the doubling loops below from ending.
  if (!FSnapGrid.Visible || property("exporting").toBool() || FSnapGrid.SizeX <= 0 || FSnapGrid.SizeY <= 0 ||
      scale <= 0)
    return;
  // Dots every grid step, widened when they would crowd the view: single
  // pixels, not smoothed, from one list kept between paints (a plain colour
  // fill and a point per dot, never a blended pattern over the whole view).
  double sx = FSnapGrid.SizeX, sy = FSnapGrid.SizeY;
  while (sx * scale < 6) sx *= 2;
  while (sy * scale < 6) sy *= 2;
  // Starts at the first multiple of the step inside the exposed part, so dots drawn in separate
  // repaints meet on the same grid. With a step of 8 at 25% the spacing has been doubled to 32
  // units, 8 pixels apart.
  const double x0 = std::ceil(Rect.left() / sx) * sx, y0 = std::ceil(Rect.top() / sy) * sy;
  FGridDots.clear();
  for (double y = y0; y <= Rect.bottom(); y += sy)
    for (double x = x0; x <= Rect.right(); x += sx) FGridDots.emplace_back(x, y);
  if (FGridDots.empty()) return;
  Painter->save();
  Painter->setRenderHint(QPainter::Antialiasing, false);
  QPen pen(ToQColor(FSnapGrid.Color), 0);
  pen.setCosmetic(true);
  Painter->setPen(pen);
  Painter->drawPoints(FGridDots.data(), int(FGridDots.size()));
  Painter->restore();
}

// The text format: see README.md.
void TDiagramScene::WriteControls(const std::vector<TDiagramControl*>& Controls, std::u16string& Out) const {
  auto indexIn = [&Controls](const TDiagramControl* C) -> int64_t {
    auto it = std::find(Controls.begin(), Controls.end(), C);
    return it == Controls.end() ? -1 : int64_t(it - Controls.begin());
  };
  for (TDiagramControl* c : Controls) {
    Out += u"control ";
    Out += c->ClassName();
    Out += u"\n";
    std::vector<std::pair<std::u16string, std::u16string>> props;
    c->SaveProperties(props);
    if (auto* l = dynamic_cast<TDiagramLine*>(c)) {
      // An end whose block is not written keeps its place as a free end.
      if (const int64_t s = indexIn(l->SourceBlock()); l->SourceBlock() != nullptr && s >= 0)
        props.emplace_back(u"Source", Num(s) + u"," + Num(int64_t(l->SourceLinkPoint())));
      if (const int64_t t = indexIn(l->TargetBlock()); l->TargetBlock() != nullptr && t >= 0)
        props.emplace_back(u"Target", Num(t) + u"," + Num(int64_t(l->TargetLinkPoint())));
    }
    if (auto* g = dynamic_cast<TDiagramGroupBlock*>(c)) {
      std::vector<std::u16string> members;
      // Members that are not written are left out, and a group without any written member gets no
      // Members line.
      for (int32_t i = 0; i < g->MemberCount(); ++i)
        if (const int64_t m = indexIn(g->Member(i)); m >= 0) members.push_back(Num(m));
      if (!members.empty()) props.emplace_back(u"Members", Join(members, u','));
    }
    for (const auto& [key, value] : props) {
      Out += key;
      Out += u"=";
      // Escaping here, for the finished value, keeps each property on one line whatever a control
      // has put into it.
      Out += Escape(value);
      Out += u"\n";
    }
    Out += u"end\n";
  }
}

std::u16string TDiagramScene::SaveToText() const {
  std::u16string out = u"ZQBDIAGRAM 1\n";
  out += u"Color=" + Num(int64_t(FColor)) + u"\n";
  out += u"LinesBeforeBlocks=" + FlagText(FLinesBeforeBlocks) + u"\n";
  out += u"ShowLinkPoints=" + FlagText(FShowLinkPoints) + u"\n";
  out += u"SnapGrid=" + Join({FlagText(FSnapGrid.Active), FlagText(FSnapGrid.Visible), Num(FSnapGrid.SizeX),
                              Num(FSnapGrid.SizeY), Num(int64_t(FSnapGrid.Color))}, u',') + u"\n";
  // Layers are written ahead of the controls, so that on loading a control finds the state of its
  // layer when it enters the scene. The flag comes first because a layer's name may contain
  // commas.
  for (const TDiagramLayer& l : FLayers) out += u"Layer=" + FlagText(l.Visible) + u"," + Escape(l.Name) + u"\n";
  WriteControls(FControls, out);
  return out;
}

// Works in two passes: the first creates the controls and puts them into the scene one by one, the
// second attaches line ends and group members, which may name controls further down in the text.
// On failure what was made is deleted again and Made stays untouched. With SceneKeys false the
// settings of the drawing itself are skipped, as pasting needs.
bool TDiagramScene::ReadControls(const std::u16string& Text, TComponent* Owner, bool SceneKeys,
                                 std::vector<TDiagramControl*>& Made, std::u16string& Error) {
  std::vector<std::u16string> lines = Split(Text, u'\n');
  for (auto& l : lines)
    if (!l.empty() && l.back() == u'\r') l.pop_back();
  if (lines.empty() || lines[0] != u"ZQBDIAGRAM 1") {
    Error = u"The text is not a drawing of this program";
    return false;
  }
  struct TEnds {
    TDiagramLine* Line;
    std::u16string Source, Target;
  };
  std::vector<TEnds> ends;
  std::vector<std::pair<TDiagramGroupBlock*, std::u16string>> groups;
  std::vector<TDiagramControl*> made;
  // LineNo counts from 0 and the message from 1. Returning false lets callers report and leave in
  // one statement. Deleting a control also takes it out of the scene.
  auto fail = [&](const std::u16string& Why, size_t LineNo) {
    Error = Why + u" (line " + Num(int64_t(LineNo + 1)) + u")";
    for (auto it = made.rbegin(); it != made.rend(); ++it) delete *it;
    return false;
  };
  TDiagramControl* current = nullptr;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::u16string& line = lines[i];
    if (line.empty()) continue;
    if (line.rfind(u"control ", 0) == 0) {
      if (current != nullptr) return fail(u"A control is not ended", i);
      current = CreateDiagramControl(line.substr(8), Owner);
      if (current == nullptr) return fail(u"Unknown kind of control \"" + line.substr(8) + u"\"", i);
      // Listed at once, so a failure halfway through the control deletes this one too.
      made.push_back(current);
      current->setProperty("cellsLoaded", 0);
      if (auto* l = dynamic_cast<TDiagramLine*>(current)) ends.push_back({l, {}, {}});
      if (auto* g = dynamic_cast<TDiagramGroupBlock*>(current)) groups.emplace_back(g, std::u16string());
      continue;
    }
    if (line == u"end") {
      if (current == nullptr) return fail(u"An end without a control", i);
      // The stored z order stays the drawing's.
      const qreal z = current->zValue();
      current->SetDiagram(this);
      // Entering the scene has just given the control a fresh z on top, so the stored one is put
      // back.
      current->setZValue(z);
      current = nullptr;
      continue;
    }
    // The first equals sign divides key and value; further ones belong to the value.
    const size_t eq = line.find(u'=');
    if (eq == std::u16string::npos) return fail(u"A line without a value", i);
    const std::u16string key = line.substr(0, eq), value = Unescape(line.substr(eq + 1));
    if (current == nullptr) {
      if (!SceneKeys) continue;
      if (key == u"Color") {
        FColor = TColor(ToInt(value));
      } else if (key == u"LinesBeforeBlocks") {
        FLinesBeforeBlocks = Flag(value);
      } else if (key == u"ShowLinkPoints") {
        FShowLinkPoints = Flag(value);
      } else if (key == u"SnapGrid") {
        const auto p = Split(value, u',');
        if (p.size() == 5) FSnapGrid = {Flag(p[0]), Flag(p[1]), ToNum(p[2]), ToNum(p[3]), TColor(ToInt(p[4]))};
      } else if (key == u"Layer") {
        const size_t comma = value.find(u',');
        // Cut at the first comma only, which leaves commas in the layer's name alone.
        if (comma != std::u16string::npos) FLayers.push_back({value.substr(comma + 1), value.substr(0, comma) == u"1"});
      }
      continue;
    }
    // Ends are kept as text for the second pass and do not reach LoadProperty, which knows no
    // other controls. The last entry of ends belongs to the current line, because it was added
    // when the line was created.
    if (auto* l = dynamic_cast<TDiagramLine*>(current); l != nullptr && (key == u"Source" || key == u"Target")) {
      (key == u"Source" ? ends.back().Source : ends.back().Target) = value;
      continue;
    }
    if (auto* g = dynamic_cast<TDiagramGroupBlock*>(current); g != nullptr && key == u"Members") {
      groups.back().second = value;
      continue;
    }
    current->LoadProperty(key, value);
  }
  if (current != nullptr) return fail(u"The last control is not ended", lines.size() - 1);
  // An invalid QVariant removes the dynamic property again.
  for (TDiagramControl* c : made) c->setProperty("cellsLoaded", QVariant());
  // Line ends and group members name controls by their place in the text.
  for (const TEnds& e : ends) {
    for (int side = 0; side < 2; ++side) {
      const std::u16string& text = side == 0 ? e.Source : e.Target;
      if (text.empty()) continue;
      const auto p = Split(text, u',');
      // Text without exactly two parts gives -1, which leads to the failure below just like an
      // index that is too high or names a line.
      const int64_t index = p.size() == 2 ? ToInt(p[0]) : -1;
      auto* block = index >= 0 && index < int64_t(made.size()) ? dynamic_cast<TDiagramBlock*>(made[size_t(index)])
                                                               : nullptr;
      const int64_t point = p.size() == 2 ? ToInt(p[1]) : -1;
      // A point of -1 is valid and means the middle of the block.
      if (block == nullptr || point < -1 || point >= block->LinkPointCount())
        return fail(u"A line's end names no link point of a block", 0);
      if (side == 0)
        e.Line->SetSource(block, int32_t(point));
      else
        e.Line->SetTarget(block, int32_t(point));
    }
  }
  for (const auto& [group, text] : groups) {
    if (text.empty()) continue;
    for (const std::u16string& m : Split(text, u',')) {
      const int64_t index = ToInt(m);
      auto* block = index >= 0 && index < int64_t(made.size()) ? dynamic_cast<TDiagramBlock*>(made[size_t(index)])
                                                               : nullptr;
      // A group may name other groups but not itself.
      if (block == nullptr || block == group) return fail(u"A group names no block of the drawing", 0);
      group->AddMember(block);
    }
  }
  Made = std::move(made);
  return true;
}

bool TDiagramScene::LoadFromText(const std::u16string& Text, TComponent* Owner, std::u16string& Error) {
  // The old drawing is cleared before the text is checked, so a failed load leaves no controls at
  // all. A caller who wants to keep the drawing must save it first.
  Clear();
  std::vector<TDiagramControl*> made;
  if (!ReadControls(Text, Owner, true, made, Error)) {
    Clear();
    return false;
  }
  // Stored z values are kept: the counters start above them.
  for (TDiagramControl* c : made) {
    const bool isLine = dynamic_cast<TDiagramLine*>(c) != nullptr;
    // The band's base is taken off to get the bare count: a line stored at 1000007 in the upper
    // band sets FTopLine to 7, and the next line gets 1000008.
    const qreal base = isLine ? (FLinesBeforeBlocks ? kLineBase : kLineOver) : 0;
    (isLine ? FTopLine : FTopBlock) = std::max(isLine ? FTopLine : FTopBlock, c->zValue() - base);
  }
  // Done after the ends are attached, because lines depend on their blocks; the collapse marks are
  // then counted for the whole drawing.
  for (TDiagramControl* c : made) c->UpdateShown();
  RestackLines();
  update();
  return true;
}

namespace {
// The clipboard's format for controls of a drawing (the text format).
const QString kDiagramMime = QStringLiteral("application/x-zqb-diagram");
constexpr double kPasteStep = 20;
}  // namespace

// Collects what a copy has to contain: the selected controls without crNoDelete, plus the members
// of selected groups, selected or not. Only groups in the selection itself are opened; the loop's
// end is fixed before members are appended.
std::vector<TDiagramControl*> TDiagramScene::CopiedControls() const {
  std::vector<TDiagramControl*> out;
  auto copyable = [](const TDiagramControl* c) { return (c->Restrictions() & crNoDelete) == 0; };
  for (TDiagramControl* c : FControls)
    if (c->isSelected() && copyable(c)) out.push_back(c);
  // A group takes its members along.
  for (size_t i = 0, n = out.size(); i < n; ++i)
    if (auto* g = dynamic_cast<TDiagramGroupBlock*>(out[i]))
      for (int32_t m = 0; m < g->MemberCount(); ++m)
        if (TDiagramBlock* b = g->Member(m);
            b != nullptr && copyable(b) && std::find(out.begin(), out.end(), b) == out.end() && b->Diagram() == this)
          out.push_back(b);
  // A group none of whose members goes along is left out.
  out.erase(std::remove_if(out.begin(), out.end(),
                           [&out](const TDiagramControl* c) {
                             auto* g = dynamic_cast<const TDiagramGroupBlock*>(c);
                             if (g == nullptr) return false;
                             for (int32_t m = 0; m < g->MemberCount(); ++m)
                               if (std::find(out.begin(), out.end(), g->Member(m)) != out.end()) return false;
                             return true;
                           }),
            out.end());
  // In drawing order, so that a pasted copy stacks as the original.
  std::stable_sort(out.begin(), out.end(),
                   [](const TDiagramControl* a, const TDiagramControl* b) { return a->zValue() < b->zValue(); });
  return out;
}

// The same format as SaveToText but without the scene's settings, so one reader serves both.
std::u16string TDiagramScene::SelectionToText() const {
  const std::vector<TDiagramControl*> copied = CopiedControls();
  if (copied.empty()) return {};
  std::u16string out = u"ZQBDIAGRAM 1\n";
  WriteControls(copied, out);
  return out;
}

bool TDiagramScene::AddFromText(const std::u16string& Text, TComponent* Owner, const QPointF& Offset,
                                std::u16string& Error) {
  std::vector<TDiagramControl*> made;
  // The controls stand in the scene already after this call. The command pushed below changes
  // nothing at first, and its undo takes them all out in one step.
  if (!ReadControls(Text, Owner, false, made, Error)) return false;
  if (made.empty()) {
    Error = u"The text holds no controls";
    return false;
  }
  clearSelection();
  for (TDiagramControl* c : made) {
    // On top of the drawing, in the order written.
    c->setZValue(NextZ(dynamic_cast<TDiagramLine*>(c) != nullptr));
    if (auto* b = dynamic_cast<TDiagramBlock*>(c)) b->setPos(b->pos() + Offset);
  }
  // Runs after the blocks have moved. An attached end has followed its block and gets no offset; a
  // free end has to be moved here.
  for (TDiagramControl* c : made)
    if (auto* l = dynamic_cast<TDiagramLine*>(c))
      l->SetFreeEnds(l->SourcePos() + (l->SourceBlock() == nullptr ? Offset : QPointF()),
                     l->TargetPos() + (l->TargetBlock() == nullptr ? Offset : QPointF()));
  FUndo.push(new TPlaceCommand(this, made, true, QStringLiteral("Paste")));
  // Visibility is settled before the selection, so that hidden copies are not selected.
  for (TDiagramControl* c : made) c->UpdateShown();
  RestackLines();
  for (TDiagramControl* c : made)
    if (c->isVisible() && (c->Restrictions() & crNoSelect) == 0) c->setSelected(true);
  update();
  return true;
}

bool TDiagramScene::CopySelection() {
  const std::u16string text = SelectionToText();
  if (text.empty()) return false;
  auto* data = new QMimeData;
  const QString q = QString::fromUtf16(text.data(), qsizetype(text.size()));
  data->setData(kDiagramMime, q.toUtf8());
  // The clipboard takes ownership of the data object.
  QGuiApplication::clipboard()->setMimeData(data);
  // Remembering the text lets PasteFromClipboard recognise its own copy and move each further
  // paste one step on.
  FPasteText = text;
  FPasteCount = 0;
  return true;
}

bool TDiagramScene::CutSelection() {
  if (!CopySelection()) return false;
  DeleteSelection();
  // The cut controls are gone: the first paste puts them back where they were.
  FPasteCount = -1;
  return true;
}

bool TDiagramScene::CanPaste() const {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data != nullptr && data->hasFormat(kDiagramMime);
}

bool TDiagramScene::PasteFromClipboard(TComponent* Owner, std::u16string& Error) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr || !data->hasFormat(kDiagramMime)) {
    Error = u"The clipboard holds no drawing";
    return false;
  }
  const QString q = QString::fromUtf8(data->data(kDiagramMime));
  // QString holds UTF-16, so the characters are taken over as they are.
  const std::u16string text(reinterpret_cast<const char16_t*>(q.utf16()), size_t(q.size()));
  if (text != FPasteText) {
    // Copied elsewhere (another drawing or program): the first paste is moved.
    FPasteText = text;
    FPasteCount = 0;
  }
  const double step = kPasteStep * double(++FPasteCount);
  return AddFromText(text, Owner, QPointF(step, step), Error);
}

// Renders the visible controls with 10 units around them, one pixel per unit. The property is set
// for the time of rendering only and must be reset, or the screen would go on without selection
// frames. The inner block ends the painter before the image is returned.
QImage TDiagramScene::ToImage() const {
  const QRectF r = ControlsRect().adjusted(-10, -10, 10, 10);
  const QSize size(std::max(1, int(std::ceil(r.width()))), std::max(1, int(std::ceil(r.height()))));
  QImage image(size, QImage::Format_RGB32);
  image.fill(ToQColor(FColor));
  auto* self = const_cast<TDiagramScene*>(this);
  self->setProperty("exporting", true);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    self->render(&p, QRectF(0, 0, size.width(), size.height()), r);
  }
  self->setProperty("exporting", false);
  return image;
}

QImage DiagramKindPicture(const std::u16string& ClassName, int32_t Side) {
  TDiagramControl* made = CreateDiagramControl(ClassName, nullptr);
  // The control has no owner, so it is deleted here when the size is unusable; deleting null does
  // nothing.
  if (made == nullptr || Side <= 0) {
    delete made;
    return {};
  }
  TDiagramScene scene;
  scene.SetShowLinkPoints(false);
  // From here on the local scene holds the control and deletes it in its destructor.
  scene.InsertControl(made);
  // A new line has no length, so it is given a slanting one to show.
  if (auto* l = dynamic_cast<TDiagramLine*>(made)) l->SetFreeEnds(QPointF(0, 60), QPointF(100, 0));
  QImage image(Side, Side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const QRectF r = scene.ControlsRect().adjusted(-1, -1, 1, 1);
  scene.setProperty("exporting", true);
  // The items alone are painted: the ground stays clear.
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Found by bounding rectangle and sorted from bottom to top, the order in which they must be
    // painted.
    QList<QGraphicsItem*> items = scene.items(r, Qt::IntersectsItemBoundingRect, Qt::AscendingOrder);
    p.setWindow(0, 0, Side, Side);
    // The smaller factor makes both directions fit, the rest is shared as a margin: 100 by 50
    // units on 32 pixels give a scale of 0.32, a picture 16 high and 8 pixels free above and
    // below.
    const double scale = std::min(double(Side) / r.width(), double(Side) / r.height());
    p.translate((Side - r.width() * scale) / 2, (Side - r.height() * scale) / 2);
    p.scale(scale, scale);
    p.translate(-r.topLeft());
    for (QGraphicsItem* item : items) {
      p.save();
      p.setTransform(item->sceneTransform(), true);
      QStyleOptionGraphicsItem option;
      option.exposedRect = item->boundingRect();
      item->paint(&p, &option, nullptr);
      p.restore();
    }
  }
  // A kind that draws nothing as it is made (a text block without text).
  for (int y = 0; y < Side; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < Side; ++x)
      if (qAlpha(line[x]) != 0) return image;
  }
  return {};
}

bool TDiagramScene::SaveToJpeg(const std::u16string& FileName) const {
  return ToImage().save(ToQString(FileName), "JPG");
}

bool TDiagramScene::PrintToPdf(const std::u16string& FileName) const {
  QPdfWriter writer(ToQString(FileName));
  writer.setPageOrientation(QPageLayout::Landscape);
  writer.setPageMargins(QMarginsF(8, 8, 8, 8), QPageLayout::Millimeter);
  writer.setCreator(QStringLiteral("Diagram"));
  auto* self = const_cast<TDiagramScene*>(this);
  QPainter p;
  // Fails when the file cannot be written; the exporting property has not been set by then and
  // needs no reset.
  if (!p.begin(&writer)) return false;
  self->setProperty("exporting", true);
  const QRectF r = ControlsRect().adjusted(-10, -10, 10, 10);
  // The drawing is fitted onto one page and keeps its proportions.
  self->render(&p, QRectF(QPointF(0, 0), QSizeF(writer.width(), writer.height())), r, Qt::KeepAspectRatio);
  self->setProperty("exporting", false);
  return p.end();
}

// ---- TDiagramView ----

TDiagramView::TDiagramView(TComponent* AOwner, TDiagramScene* aScene) : TWidgetControl<TGraphicsViewBase>(AOwner) {
  // Without a scene the view creates one and owns it. A scene handed in stays the caller's, may be
  // shown by several views and must outlive this one.
  if (aScene == nullptr) {
    FOwnScene = std::make_unique<TDiagramScene>();
    aScene = FOwnScene.get();
  }
  FScene = aScene;
  setScene(FScene);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setRenderHint(QPainter::Antialiasing);
  setDragMode(QGraphicsView::RubberBandDrag);
  setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
  setFocusPolicy(Qt::StrongFocus);
  // Qt would otherwise shift the view by itself on a new scale; SetZoom and the release handler
  // set the centre themselves.
  setTransformationAnchor(QGraphicsView::NoAnchor);
  // The scene's background fills every exposed pixel: no widget fill under it.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // Moves without a button pressed come too: the control under the mouse
  // is told when it enters and leaves.
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
}

TDiagramView::~TDiagramView() {
  // The view lets go of the scene before its own one is destroyed.
  setScene(nullptr);
  FOwnScene.reset();
}

void TDiagramView::SetZoom(int32_t Value) {
  Value = std::clamp(Value, 10, 1000);
  // The centre is read with the old scale still in force and restored under the new one, so
  // zooming holds the middle of the view in place. The percentage is limited to 10 to 1000.
  const QPointF centre = mapToScene(viewport()->rect().center());
  FZoom = Value;
  setTransform(QTransform::fromScale(Value / 100.0, Value / 100.0));
  centerOn(centre);
  ViewChanged();
  if (OnZoomChanged) DispatchEvent(this, [&] { OnZoomChanged(this); });
}

void TDiagramView::ZoomAndMoveToFit(int32_t Margin) {
  QRectF r = FScene->ControlsRect();
  if (r.isEmpty()) return;
  // Margin is a percentage added on each side: 5 makes a drawing 200 wide count as 220.
  const double m = std::max(0, Margin) / 100.0;
  r.adjust(-r.width() * m, -r.height() * m, r.width() * m, r.height() * m);
  const QSize v = viewport()->size();
  const double z = std::min(v.width() / r.width(), v.height() / r.height()) * 100.0;
  // Rounded down so that the drawing is not a fraction too large. SetZoom may clamp the value, and
  // then a very large drawing is just centred.
  SetZoom(int32_t(std::floor(z)));
  centerOn(r.center());
  ViewChanged();
}

void TDiagramView::MakeVisible(const TDiagramControl* Control) {
  ensureVisible(Control->sceneBoundingRect(), 20, 20);
  ViewChanged();
}

QRectF TDiagramView::VisibleRect() const { return mapToScene(viewport()->rect()).boundingRect(); }

// The Start methods arm a mode and the mouse handlers act on it. Panning, zooming and linking go
// from the armed to the active state on a press and back to armed on release, so they last until
// CancelModes. Inserting ends by itself after one control.
void TDiagramView::StartPanning() {
  FMouseState = msToPan;
  viewport()->setCursor(Qt::OpenHandCursor);
}
void TDiagramView::StartZooming() {
  FMouseState = msToZoom;
  viewport()->setCursor(Qt::CrossCursor);
}
void TDiagramView::StartLinking(const std::u16string& LineClass) {
  FMouseState = msToLink;
  FLinkClass = LineClass;
  viewport()->setCursor(Qt::CrossCursor);
}
void TDiagramView::StartInserting(const std::u16string& ClassName) {
  FMouseState = msToInsert;
  FInsertClass = ClassName;
  viewport()->setCursor(Qt::CrossCursor);
}
void TDiagramView::CancelModes() {
  FMouseState = msBrowsing;
  FLinkSource = nullptr;
  viewport()->unsetCursor();
  viewport()->update();
}

// Qt lists the items topmost first, so the first visible control is the one the user sees under
// the mouse.
TDiagramControl* TDiagramView::ControlAt(const QPoint& ViewPos) const {
  for (QGraphicsItem* item : items(ViewPos))
    if (auto* c = dynamic_cast<TDiagramControl*>(item); c != nullptr && c->isVisible()) return c;
  return nullptr;
}

// Returns a key for RemoveViewListener. Keys count upwards and are not used again, so an old key
// cannot remove somebody else's listener.
int32_t TDiagramView::AddViewListener(std::function<void()> Listener) {
  FViewListeners.emplace_back(FNextListener, std::move(Listener));
  return FNextListener++;
}
void TDiagramView::RemoveViewListener(int32_t Key) {
  FViewListeners.erase(std::remove_if(FViewListeners.begin(), FViewListeners.end(),
                                      [Key](const auto& L) { return L.first == Key; }),
                       FViewListeners.end());
}
void TDiagramView::ViewChanged() {
  // A copy is walked because a listener may add or remove listeners while it runs.
  for (const auto& l : std::vector<std::pair<int32_t, std::function<void()>>>(FViewListeners)) l.second();
}

// The block selected first is the model for the others and stays as it is. Fewer than two blocks
// leave nothing to align. The old rectangles are taken before the change and handed to
// PushGeometry after it, so the whole alignment is one undo step.
void TDiagramView::AlignSelection(TAlignKind Kind) {
  std::vector<TDiagramBlock*> blocks;
  for (int32_t i = 0; i < FScene->SelectedCount(); ++i)
    if (auto* b = dynamic_cast<TDiagramBlock*>(FScene->Selecteds(i))) blocks.push_back(b);
  if (blocks.size() < 2) return;
  std::vector<QRectF> before;
  for (TDiagramBlock* b : blocks) before.emplace_back(b->Left(), b->Top(), b->Width(), b->Height());
  const TDiagramBlock* f = blocks[0];
  if (Kind == akSpaceHorz || Kind == akSpaceVert) {
    std::vector<TDiagramBlock*> order = blocks;
    const bool h = Kind == akSpaceHorz;
    std::sort(order.begin(), order.end(), [h](auto* A, auto* B) { return h ? A->Left() < B->Left() : A->Top() < B->Top(); });
    double total = 0;
    for (auto* b : order) total += h ? b->Width() : b->Height();
    const double span = h ? order.back()->Left() + order.back()->Width() - order.front()->Left()
                          : order.back()->Top() + order.back()->Height() - order.front()->Top();
    // The outer two blocks keep their places and the free room is shared between. Lefts of 0, 30
    // and 200 with widths of 50 have a span of 250 and a total of 150; the gap is 50 and the
    // middle block goes to 100. Overlapping blocks give a negative gap.
    const double gap = (span - total) / double(order.size() - 1);
    double at = h ? order.front()->Left() : order.front()->Top();
    for (auto* b : order) {
      if (h) b->SetLeft(at); else b->SetTop(at);
      at += (h ? b->Width() : b->Height()) + gap;
    }
  } else {
    for (size_t i = 1; i < blocks.size(); ++i) {
      TDiagramBlock* b = blocks[i];
      // Relies on the order of TAlignKind: the kinds up to akAlignVCenter move a block, those
      // behind it alter its size, which crNoMove does not forbid.
      if ((b->Restrictions() & crNoMove) != 0 && Kind <= akAlignVCenter) continue;
      switch (Kind) {
        case akAlignLeft: b->SetLeft(f->Left()); break;
        case akAlignRight: b->SetLeft(f->Left() + f->Width() - b->Width()); break;
        case akAlignTop: b->SetTop(f->Top()); break;
        case akAlignBottom: b->SetTop(f->Top() + f->Height() - b->Height()); break;
        case akAlignHCenter: b->SetLeft(f->Left() + (f->Width() - b->Width()) / 2); break;
        case akAlignVCenter: b->SetTop(f->Top() + (f->Height() - b->Height()) / 2); break;
        case akSameWidth: b->SetWidth(f->Width()); break;
        case akSameHeight: b->SetHeight(f->Height()); break;
        case akSameSize: b->SetWidth(f->Width()); b->SetHeight(f->Height()); break;
        default: break;
      }
    }
  }
  FScene->PushGeometry(blocks, before, QStringLiteral("Align"));
}

// In a special mode the press is handled here and does not reach Qt, so it neither selects nor
// drags. In browsing mode the order is: other buttons, then resize handles, then Qt's own
// selecting and moving.
void TDiagramView::mousePressEvent(QMouseEvent* E) {
  setFocus(Qt::MouseFocusReason);
  FPressPos = E->pos();
  FPressScene = mapToScene(E->pos());
  const TMouseButton button = E->button() == Qt::RightButton ? mbRight : E->button() == Qt::MiddleButton ? mbMiddle : mbLeft;
  const TShiftState shift = ShiftStateOf(E->modifiers(), E->buttons());
  TDiagramControl* control = ControlAt(E->pos());
  const int32_t x = int32_t(FPressScene.x()), y = int32_t(FPressScene.y());
  switch (FMouseState) {
    case msToPan:
    case msPanning:
      FMouseState = msPanning;
      viewport()->setCursor(Qt::ClosedHandCursor);
      if (OnMouseDown) DispatchEvent(this, [&] { OnMouseDown(this, button, shift, x, y); });
      return;
    case msToZoom:
    case msZooming:
      FMouseState = msZooming;
      if (OnMouseDown) DispatchEvent(this, [&] { OnMouseDown(this, button, shift, x, y); });
      return;
    case msToInsert:
      if (TDiagramControl* made = CreateDiagramControl(FInsertClass, this)) {
        // The control enters the scene before it is placed, and its place is snapped to the grid
        // here because SetLeft and SetTop do not snap. An unknown class makes nothing and leaves
        // the mode armed.
        FScene->InsertControl(made);
        if (auto* b = dynamic_cast<TDiagramBlock*>(made)) {
          const QPointF at = FScene->Snap(FPressScene);
          b->SetLeft(at.x());
          b->SetTop(at.y());
        } else if (auto* l = dynamic_cast<TDiagramLine*>(made)) {
          l->SetFreeEnds(FPressScene, FPressScene + QPointF(100, 0));
        }
        // The mode ends before the event is sent, so the handler may start a new one.
        CancelModes();
        if (OnInserted) DispatchEvent(this, [&] { OnInserted(this, made); });
      }
      return;
    case msToLink:
    case msLinking:
      FLinkSource = dynamic_cast<TDiagramBlock*>(control);
      FLinkEnd = FPressScene;
      // A link can start on a block only. A press elsewhere is still reported but does not begin
      // one.
      if (FLinkSource != nullptr) FMouseState = msLinking;
      if (control != nullptr && OnControlMouseDown)
        DispatchEvent(this, [&] { OnControlMouseDown(this, control, button, shift, x, y); });
      else if (control == nullptr && OnMouseDown)
        DispatchEvent(this, [&] { OnMouseDown(this, button, shift, x, y); });
      return;
    default: break;
  }
  // Only the left button selects, drags a selection frame or moves: a right
  // or middle press is told and nothing more (a frame started by it would
  // follow the mouse until a release that a context menu may take).
  if (E->button() != Qt::LeftButton) {
    if (control != nullptr && OnControlMouseDown)
      DispatchEvent(this, [&] { OnControlMouseDown(this, control, button, shift, x, y); });
    else if (control == nullptr && OnMouseDown)
      DispatchEvent(this, [&] { OnMouseDown(this, button, shift, x, y); });
    E->accept();
    return;
  }
  // Resizing through a handle of a selected block.
  if (E->button() == Qt::LeftButton) {
    // Handles are tested before Qt sees the press, since they stick out of the block and Qt would
    // take such a press for one on the empty ground and drop the selection.
    for (int32_t i = 0; i < FScene->SelectedCount(); ++i) {
      auto* b = dynamic_cast<TDiagramBlock*>(FScene->Selecteds(i));
      const int32_t h = b != nullptr ? b->HandleAt(FPressScene, FZoom / 100.0) : -1;
      if (h >= 0) {
        FResizeBlock = b;
        FResizeHandle = h;
        FMoveBlocks = {b};
        FMoveBefore = {QRectF(b->Left(), b->Top(), b->Width(), b->Height())};
        return;
      }
    }
  }
  // From now until the release, positions that blocks take are snapped to the grid by
  // TDiagramBlock::itemChange.
  FScene->setProperty("userMoving", true);
  QGraphicsView::mousePressEvent(E);
  // The list is made after Qt has handled the press, because the press may have changed the
  // selection.
  FMoveBlocks.clear();
  FMoveBefore.clear();
  for (int32_t i = 0; i < FScene->SelectedCount(); ++i)
    if (auto* b = dynamic_cast<TDiagramBlock*>(FScene->Selecteds(i))) {
      FMoveBlocks.push_back(b);
      FMoveBefore.emplace_back(b->Left(), b->Top(), b->Width(), b->Height());
    }
  control = ControlAt(E->pos());
  FLeader = dynamic_cast<TDiagramBlock*>(control);
  // The block under the mouse leads; its way decides how far the members of groups follow.
  if (FLeader != nullptr && !FLeader->Selected()) FLeader = nullptr;
  AddGroupFollowers();
  if (control != nullptr && OnControlMouseDown)
    DispatchEvent(this, [&] { OnControlMouseDown(this, control, button, shift, x, y); });
  else if (control == nullptr && OnMouseDown)
    DispatchEvent(this, [&] { OnMouseDown(this, button, shift, x, y); });
}

void TDiagramView::mouseMoveEvent(QMouseEvent* E) {
  const QPointF at = mapToScene(E->pos());
  Hover(ControlAt(E->pos()));
  if (FMouseState == msPanning && (E->buttons() & Qt::LeftButton) != 0) {
    // The start point moves along, so each event scrolls by the distance since the last one.
    // Subtracting makes the drawing follow the mouse.
    const QPoint d = E->pos() - FPressPos;
    FPressPos = E->pos();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - d.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - d.y());
    return;
  }
  if (FMouseState == msLinking) {
    FLinkEnd = at;
    viewport()->update();
    return;
  }
  if (FResizeBlock != nullptr) {
    // Worked out from the rectangle at the press and not from the present one, so that snapping
    // and limits do not add up over many events.
    const QRectF r0 = FMoveBefore[0];
    double l = r0.left(), t = r0.top(), r = r0.right(), b = r0.bottom();
    const QPointF p = FScene->Snap(at);
    const int32_t h = FResizeHandle;
    // Handles 0, 6 and 7 lie on the left side, 2, 3 and 4 on the right, 0 to 2 at the top and 4 to
    // 6 at the bottom. A side stops 4 units before the opposite one, so a block cannot be turned
    // over.
    if (h == 0 || h == 6 || h == 7) l = std::min(p.x(), r - 4);
    if (h == 2 || h == 3 || h == 4) r = std::max(p.x(), l + 4);
    if (h == 0 || h == 1 || h == 2) t = std::min(p.y(), b - 4);
    if (h == 4 || h == 5 || h == 6) b = std::max(p.y(), t + 4);
    if ((FResizeBlock->Restrictions() & crKeepRatio) != 0 && r0.height() > 0) {
      // The height follows the width: a block of 200 by 100 pulled to 300 wide becomes 150 high.
      const double ratio = r0.width() / r0.height();
      b = t + (r - l) / ratio;
    }
    FResizeBlock->SetBounds(l, t, r - l, b - t);
    return;
  }
  // Qt moves the selected blocks first, since the followers take their distance from the leader's
  // new place.
  QGraphicsView::mouseMoveEvent(E);
  MoveFollowers();
}

// Finds the blocks that must move along although they are not selected: if one block of a group
// moves, the group and its other members follow. They are added to FMoveBlocks and FMoveBefore as
// well, so one undo step covers them. A leader that may not move has no followers.
void TDiagramView::AddGroupFollowers() {
  FFollowers.clear();
  if (FLeader == nullptr || (FLeader->flags() & QGraphicsItem::ItemIsMovable) == 0) {
    FLeader = nullptr;
    return;
  }
  FLeaderBefore = FLeader->pos();
  auto moving = [this](const TDiagramBlock* b) {
    return std::find(FMoveBlocks.begin(), FMoveBlocks.end(), b) != FMoveBlocks.end() ||
           std::find(FFollowers.begin(), FFollowers.end(), b) != FFollowers.end();
  };
  // Groups of groups: go round until no group adds a block.
  for (bool added = true; added;) {
    // Each further round needs a block that was not moving before, so the search ends even when
    // groups hold each other.
    added = false;
    for (int32_t i = 0; i < FScene->ControlCount(); ++i) {
      auto* g = dynamic_cast<TDiagramGroupBlock*>(FScene->Controls(i));
      if (g == nullptr) continue;
      bool touched = moving(g);
      for (int32_t m = 0; m < g->MemberCount() && !touched; ++m) touched = g->Member(m) != nullptr && moving(g->Member(m));
      if (!touched) continue;
      std::vector<TDiagramBlock*> blocks{g};
      for (int32_t m = 0; m < g->MemberCount(); ++m)
        if (TDiagramBlock* b = g->Member(m); b != nullptr && b->Diagram() == FScene) blocks.push_back(b);
      for (TDiagramBlock* b : blocks)
        if (!moving(b)) {
          FFollowers.push_back(b);
          FMoveBlocks.push_back(b);
          FMoveBefore.emplace_back(b->Left(), b->Top(), b->Width(), b->Height());
          added = true;
        }
    }
  }
}

void TDiagramView::MoveFollowers() {
  if (FLeader == nullptr || FFollowers.empty()) return;
  const QPointF delta = FLeader->pos() - FLeaderBefore;
  // The leader's place is on the grid already: the others keep their
  // distance to it.
  const QVariant moving = FScene->property("userMoving");
  // Snapping is switched off for the followers, which would otherwise be rounded one by one and
  // change their distances. If the leader went from 8 to 16, a follower at 13 goes to 21, not to a
  // grid point. The property is put back because the drag is still going on.
  FScene->setProperty("userMoving", false);
  for (TDiagramBlock* b : FFollowers) {
    const auto it = std::find(FMoveBlocks.begin(), FMoveBlocks.end(), b);
    if (it == FMoveBlocks.end()) continue;
    const QRectF& before = FMoveBefore[size_t(it - FMoveBlocks.begin())];
    b->setPos(before.topLeft() + delta);
  }
  FScene->setProperty("userMoving", moving);
}

void TDiagramView::Hover(TDiagramControl* Control) {
  if (Control == FHovered) return;
  // The handler for leaving may destroy controls or cause another hover. The old control is
  // therefore guarded, and entering is reported only if Control is still the hovered one.
  QPointer<TDiagramControl> old = FHovered;
  FHovered = Control;
  if (old != nullptr && OnControlMouseLeave) DispatchEvent(this, [&] { OnControlMouseLeave(this, old.data()); });
  if (Control != nullptr && FHovered == Control && OnControlMouseEnter)
    DispatchEvent(this, [&] { OnControlMouseEnter(this, Control); });
}

bool TDiagramView::viewportEvent(QEvent* E) {
  // No move event comes once the mouse is outside, so the last control would stay hovered without
  // this.
  if (E->type() == QEvent::Leave) Hover(nullptr);
  return TWidgetControl<TGraphicsViewBase>::viewportEvent(E);
}

void TDiagramView::mouseReleaseEvent(QMouseEvent* E) {
  const TMouseButton button = E->button() == Qt::RightButton ? mbRight : E->button() == Qt::MiddleButton ? mbMiddle : mbLeft;
  const TShiftState shift = ShiftStateOf(E->modifiers(), E->buttons());
  const QPointF at = mapToScene(E->pos());
  const int32_t x = int32_t(at.x()), y = int32_t(at.y());
  if (FMouseState == msPanning) {
    FMouseState = msToPan;
    viewport()->setCursor(Qt::OpenHandCursor);
    ViewChanged();
    if (OnMouseUp) DispatchEvent(this, [&] { OnMouseUp(this, button, shift, x, y); });
    return;
  }
  if (FMouseState == msZooming) {
    FMouseState = msToZoom;
    // The right button zooms out by 10 points, other buttons zoom in. The place clicked becomes
    // the centre, unlike in SetZoom, which holds the middle of the view.
    const int32_t z = FZoom + (E->button() == Qt::RightButton ? -10 : 10);
    FZoom = std::clamp(z, 10, 1000);
    setTransform(QTransform::fromScale(FZoom / 100.0, FZoom / 100.0));
    centerOn(at);
    ViewChanged();
    if (OnZoomChanged) DispatchEvent(this, [&] { OnZoomChanged(this); });
    if (OnMouseUp) DispatchEvent(this, [&] { OnMouseUp(this, button, shift, x, y); });
    return;
  }
  TDiagramControl* control = ControlAt(E->pos());
  if (FMouseState == msLinking) {
    // The source is kept in a local variable and the state goes back to armed before the events
    // are sent, so a handler finds the view ready for the next link.
    TDiagramBlock* source = FLinkSource;
    auto* target = dynamic_cast<TDiagramBlock*>(control);
    FLinkSource = nullptr;
    FMouseState = msToLink;
    viewport()->update();
    if (source != nullptr && target != nullptr && target != source) {
      // Without a line class no line is made and OnLinkDrawn alone tells the program which blocks
      // were joined.
      if (!FLinkClass.empty()) {
        if (auto* line = dynamic_cast<TDiagramLine*>(CreateDiagramControl(FLinkClass, this))) {
          // The facing sides are used: with the target at the right the line leaves the source at
          // 100, 50 and reaches the target at 0, 50, otherwise the other way round. The ends are
          // attached before the line enters the scene.
          const bool right = target->Left() >= source->Left();
          line->SetSource(source, source->AddLinkPoint(right ? 100 : 0, 50));
          line->SetTarget(target, target->AddLinkPoint(right ? 0 : 100, 50));
          FScene->InsertControl(line);
        }
      }
      if (OnLinkDrawn) DispatchEvent(this, [&] { OnLinkDrawn(this, source, target); });
    }
    if (control != nullptr && OnControlMouseUp)
      DispatchEvent(this, [&] { OnControlMouseUp(this, control, button, shift, x, y); });
    else if (control == nullptr && OnMouseUp)
      DispatchEvent(this, [&] { OnMouseUp(this, button, shift, x, y); });
    return;
  }
  if (E->button() != Qt::LeftButton) {
    if (control != nullptr && OnControlMouseUp)
      DispatchEvent(this, [&] { OnControlMouseUp(this, control, button, shift, x, y); });
    else if (control == nullptr && OnMouseUp)
      DispatchEvent(this, [&] { OnMouseUp(this, button, shift, x, y); });
    E->accept();
    return;
  }
  // A resize did not pass its press on to Qt, so the release is kept from it too.
  if (FResizeBlock != nullptr) {
    FResizeBlock = nullptr;
    FResizeHandle = -1;
  } else {
    QGraphicsView::mouseReleaseEvent(E);
    // Qt's release may still shift the leader, so the followers are set once more.
    MoveFollowers();
  }
  FFollowers.clear();
  FLeader = nullptr;
  FScene->setProperty("userMoving", false);
  // A plain click also fills FMoveBlocks. Comparing the rectangles keeps it from leaving an undo
  // step that does nothing.
  bool moved = false;
  for (size_t i = 0; i < FMoveBlocks.size(); ++i) {
    const QRectF now(FMoveBlocks[i]->Left(), FMoveBlocks[i]->Top(), FMoveBlocks[i]->Width(), FMoveBlocks[i]->Height());
    if (now != FMoveBefore[i]) moved = true;
  }
  if (moved) {
    FScene->PushGeometry(FMoveBlocks, FMoveBefore, QStringLiteral("Move"));
    if (OnAfterMove) DispatchEvent(this, [&] { OnAfterMove(this); });
  }
  FMoveBlocks.clear();
  FMoveBefore.clear();
  // Looked up again, because after a move or a collapse another control may lie under the mouse.
  control = ControlAt(E->pos());
  if (control != nullptr && OnControlMouseUp)
    DispatchEvent(this, [&] { OnControlMouseUp(this, control, button, shift, x, y); });
  else if (control == nullptr && OnMouseUp)
    DispatchEvent(this, [&] { OnMouseUp(this, button, shift, x, y); });
}

void TDiagramView::mouseDoubleClickEvent(QMouseEvent* E) {
  TDiagramControl* control = ControlAt(E->pos());
  if (control != nullptr && OnControlDblClick)
    DispatchEvent(this, [&] { OnControlDblClick(this, control); });
  else if (control == nullptr && OnDblClick)
    DispatchEvent(this, [&] { OnDblClick(this); });
  QGraphicsView::mouseDoubleClickEvent(E);
}

void TDiagramView::wheelEvent(QWheelEvent* E) {
  // A wheel without a vertical part scrolls even when zooming by wheel is on.
  if (FWheelZoom && E->angleDelta().y() != 0) {
    SetZoom(FZoom + (E->angleDelta().y() > 0 ? 10 : -10));
    E->accept();
    return;
  }
  QGraphicsView::wheelEvent(E);
  ViewChanged();
}

void TDiagramView::drawForeground(QPainter* Painter, const QRectF& Rect) {
  QGraphicsView::drawForeground(Painter, Rect);
  if (FMouseState == msLinking && FLinkSource != nullptr) {
    // The painter works in scene coordinates here; a width of 0 keeps the line one pixel wide at
    // any zoom.
    Painter->setPen(QPen(Qt::black, 0, Qt::DashLine));
    Painter->drawLine(FPressScene, FLinkEnd);
  }
}

void TDiagramView::scrollContentsBy(int Dx, int Dy) {
  QGraphicsView::scrollContentsBy(Dx, Dy);
  // Scroll bars, panning and centring all pass through here, so listeners hear of each shift of
  // the contents.
  ViewChanged();
}

void TDiagramView::resizeEvent(QResizeEvent* E) {
  TWidgetControl<TGraphicsViewBase>::resizeEvent(E);
  ViewChanged();
}

void TDiagramView::ApplyColor() {
  // clDefault means that no colour was chosen for the view, and the scene keeps its own.
  if (Color() != clDefault) FScene->SetColor(Color());
}

// ---- TDiagramNavigator ----

TDiagramNavigator::TDiagramNavigator(TComponent* AOwner) : TWidgetControl<TGraphicsViewBase>(AOwner) {
  // The navigator is a second view of the same scene. It must not select or move controls, so its
  // mouse events serve only to steer the large view.
  setInteractive(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setRenderHint(QPainter::Antialiasing);
}

TDiagramNavigator::~TDiagramNavigator() { SetDiagram(nullptr); }

void TDiagramNavigator::SetDiagram(TDiagramView* Value) {
  // Setting the same view again must not register the listener twice.
  if (FDiagram == Value) return;
  if (FDiagram != nullptr) {
    // The listener, the connection and the free notification all belong to the old view and are
    // taken back before the pointer changes; the new view then gets its own.
    FDiagram->RemoveViewListener(FListener);
    disconnect(FSceneConn);
    FDiagram->RemoveFreeNotification(this);
  }
  FDiagram = Value;
  setScene(Value != nullptr ? Value->Scene() : nullptr);
  if (Value != nullptr) {
    Value->FreeNotification(this);
    FListener = Value->AddViewListener([this] { viewport()->update(); });
    FSceneConn = connect(Value->Scene(), &QGraphicsScene::sceneRectChanged, this, [this](const QRectF&) { Refit(); });
    Refit();
  }
}

void TDiagramNavigator::Notification(TComponent* AComponent, TOperation Operation) {
  TWidgetControl<TGraphicsViewBase>::Notification(AComponent, Operation);
  // The view is being destroyed: its listeners go with it, so they are not removed here. The scene
  // is let go as well, since the view may own it.
  if (Operation == opRemove && AComponent == FDiagram) {
    disconnect(FSceneConn);
    FDiagram = nullptr;
    setScene(nullptr);
  }
}

void TDiagramNavigator::Refit() {
  if (FDiagram == nullptr) return;
  const QRectF r = FDiagram->Scene()->sceneRect();
  // An empty rectangle has no scale to fit by.
  if (!r.isEmpty()) fitInView(r, Qt::KeepAspectRatio);
  viewport()->update();
}

// In pixels of this widget; drawForeground needs no such conversion because its painter uses scene
// coordinates.
QRect TDiagramNavigator::FrameRect() const {
  if (FDiagram == nullptr) return {};
  return mapFromScene(FDiagram->VisibleRect()).boundingRect();
}

void TDiagramNavigator::drawForeground(QPainter* Painter, const QRectF& Rect) {
  QGraphicsView::drawForeground(Painter, Rect);
  if (FDiagram == nullptr) return;
  Painter->setPen(QPen(ToQColor(FrameColor), 0));
  Painter->setBrush(Qt::NoBrush);
  Painter->drawRect(FDiagram->VisibleRect());
}

void TDiagramNavigator::Follow(const QPoint& ViewPos) {
  if (FDiagram == nullptr) return;
  // The clicked place is turned into a scene point and becomes the centre of the large view; with
  // the button held down the mouse drags the frame along.
  FDiagram->centerOn(mapToScene(ViewPos));
  viewport()->update();
}

void TDiagramNavigator::mousePressEvent(QMouseEvent* E) {
  if (E->button() == Qt::LeftButton) Follow(E->pos());
  TWidgetControl<TGraphicsViewBase>::mousePressEvent(E);
}

void TDiagramNavigator::mouseMoveEvent(QMouseEvent* E) {
  if ((E->buttons() & Qt::LeftButton) != 0) Follow(E->pos());
  QGraphicsView::mouseMoveEvent(E);
}

void TDiagramNavigator::resizeEvent(QResizeEvent* E) {
  TWidgetControl<TGraphicsViewBase>::resizeEvent(E);
  Refit();
}

// ---- TDiagramPalette ----

TDiagramPalette::TDiagramPalette(TComponent* AOwner) : TWidgetControl<QWidget>(AOwner) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FTree = new QTreeWidget(this);
  FTree->setHeaderHidden(true);
  layout->addWidget(FTree);
  QObject::connect(FTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* Item, int) {
    // The class name is stored with the item, apart from its caption. Category rows have none, so
    // a click on them does nothing.
    const QString name = Item->data(0, Qt::UserRole).toString();
    if (!name.isEmpty()) Pick(FromQString(name));
  });
  Refresh();
}

void TDiagramPalette::Refresh() {
  FTree->clear();
  std::map<std::u16string, QTreeWidgetItem*> categories;
  for (const TDiagramClassEntry& e : DiagramClasses()) {
    // The map finds the row of a category, while the rows themselves appear in the order in which
    // the categories were first registered.
    QTreeWidgetItem*& cat = categories[e.Category];
    if (cat == nullptr) {
      cat = new QTreeWidgetItem(FTree, QStringList(ToQString(e.Category)));
      cat->setExpanded(true);
    }
    auto* item = new QTreeWidgetItem(cat, QStringList(ToQString(e.Caption)));
    item->setData(0, Qt::UserRole, ToQString(e.ClassName));
  }
  FTree->expandAll();
}

std::vector<std::u16string> TDiagramPalette::Listed() const {
  std::vector<std::u16string> out;
  for (int i = 0; i < FTree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* cat = FTree->topLevelItem(i);
    for (int j = 0; j < cat->childCount(); ++j) out.push_back(FromQString(cat->child(j)->data(0, Qt::UserRole).toString()));
  }
  return out;
}

void TDiagramPalette::Pick(const std::u16string& ClassName) {
  if (Diagram == nullptr) return;
  bool line = false;
  // The registry does not tell lines from blocks, so a control is made for a moment to look at its
  // type. A line is drawn from block to block and needs the linking mode; other kinds are placed
  // by a press.
  if (TDiagramControl* probe = CreateDiagramControl(ClassName, nullptr)) {
    line = dynamic_cast<TDiagramLine*>(probe) != nullptr;
    delete probe;
  }
  if (line)
    Diagram->StartLinking(ClassName);
  else
    Diagram->StartInserting(ClassName);
}

// ---- TDiagramZoomSelector ----

TDiagramZoomSelector::TDiagramZoomSelector(TComponent* AOwner) : TComboBox(AOwner) {
  // Must come before the connections below: an editable combo box has a line edit, a plain list
  // has none.
  SetStyle(csDropDown);
  for (const char16_t* step : {u"25%", u"50%", u"75%", u"100%", u"150%", u"200%", u"300%", u"400%"})
    Items().Add(step);
  QObject::connect(this, &QComboBox::activated, this, [this](int Index) {
    if (Index >= 0) ApplyText(FromQString(itemText(Index)));
  });
  QObject::connect(lineEdit(), &QLineEdit::editingFinished, this, [this] { ApplyText(Text()); });
}

TDiagramZoomSelector::~TDiagramZoomSelector() { SetDiagram(nullptr); }

void TDiagramZoomSelector::SetDiagram(TDiagramView* Value) {
  if (FDiagram == Value) return;
  if (FDiagram != nullptr) {
    FDiagram->RemoveViewListener(FListener);
    FDiagram->RemoveFreeNotification(this);
  }
  FDiagram = Value;
  if (Value != nullptr) {
    Value->FreeNotification(this);
    // Scrolling calls this listener too, which is why ShowZoom compares before it writes.
    FListener = Value->AddViewListener([this] { ShowZoom(); });
    ShowZoom();
  }
}

void TDiagramZoomSelector::Notification(TComponent* AComponent, TOperation Operation) {
  TComboBox::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FDiagram) FDiagram = nullptr;
}

// Takes a number with blanks around it and an optional percent sign, so " 150 %" is 150. At most
// six digits are read, which rules out an overflow; a seventh stays unread and makes the text
// invalid. Values outside 10 to 1000 are refused. In either case ShowZoom then writes the zoom
// really in force, which removes a wrong entry.
bool TDiagramZoomSelector::ApplyText(const std::u16string& Value) {
  int64_t n = 0;
  size_t digits = 0, at = 0;
  while (at < Value.size() && Value[at] == u' ') ++at;
  for (; at < Value.size() && Value[at] >= u'0' && Value[at] <= u'9' && digits < 6; ++at, ++digits)
    n = n * 10 + (Value[at] - u'0');
  while (at < Value.size() && (Value[at] == u' ' || Value[at] == u'%')) ++at;
  const bool ok = digits > 0 && at == Value.size() && n >= 10 && n <= 1000;
  if (ok && FDiagram != nullptr) FDiagram->SetZoom(int32_t(n));
  ShowZoom();
  return ok;
}

void TDiagramZoomSelector::ShowZoom() {
  if (FDiagram == nullptr) return;
  const std::u16string text = Ascii(std::to_string(FDiagram->Zoom())) + u"%";
  if (Text() != text) SetText(text);
}

// ---- TDiagramColorSelector ----

TDiagramColorSelector::TDiagramColorSelector(TComponent* AOwner) : TComboBox(AOwner) {
  SetStyle(csDropDownList);
  Fill();
  QObject::connect(this, &QComboBox::activated, this, [this](int Index) { PickEntry(Index); });
}

// FColors runs parallel to the entries of the list: the entry at an index has the colour at the
// same index. TColor holds blue in the high byte and red in the low one, so Olive is 0x008080 and
// Aqua 0xFFFF00.
void TDiagramColorSelector::Fill() {
  static const std::pair<const char16_t*, TColor> kNamed[16] = {
      {u"Black", clBlack},   {u"Maroon", clMaroon}, {u"Green", clGreen}, {u"Olive", TColor(0x008080)},
      {u"Navy", clNavy},     {u"Purple", TColor(0x800080)}, {u"Teal", TColor(0x808000)},   {u"Gray", clGray},
      {u"Silver", clSilver}, {u"Red", clRed},       {u"Lime", clLime},   {u"Yellow", clYellow},
      {u"Blue", clBlue},     {u"Fuchsia", TColor(0xFF00FF)}, {u"Aqua", TColor(0xFFFF00)}, {u"White", clWhite}};
  FColors.clear();
  Items().BeginUpdate();
  Items().Clear();
  for (const auto& [name, colour] : kNamed) {
    Items().Add(name);
    FColors.push_back(colour);
  }
  // A colour that is not among the named ones gets an entry of its own, so the search at the end
  // finds the selected colour in the list.
  const bool custom = std::find(FColors.begin(), FColors.end(), FColor) == FColors.end();
  if (custom) {
    Items().Add(u"Custom");
    FColors.push_back(FColor);
  }
  Items().Add(u"More colors...");
  // A filler that keeps both lists equally long. The last entry is recognised by its index, and it
  // gets no swatch.
  FColors.push_back(clNone);
  Items().EndUpdate();
  for (int i = 0; i + 1 < int(FColors.size()); ++i) {
    QPixmap swatch(12, 12);
    swatch.fill(ToQColor(FColors[size_t(i)]));
    setItemIcon(i, QIcon(swatch));
  }
  const auto at = std::find(FColors.begin(), FColors.end(), FColor);
  SetItemIndex(int32_t(at - FColors.begin()));
}

void TDiagramColorSelector::SetSelectedColor(TColor Value) {
  FColor = Value;
  Fill();
}

void TDiagramColorSelector::PickEntry(int32_t Index) {
  if (Index < 0 || Index >= int32_t(FColors.size())) return;
  TColor colour = FColors[size_t(Index)];
  // The last entry asks the program for a colour. The handler starts from the present one and
  // gives true when the user has chosen; without a handler or a choice the list is filled again,
  // because the combo box already shows the last entry as selected.
  if (Index + 1 == int32_t(FColors.size())) {
    colour = FColor;
    if (!OnMoreColors || !OnMoreColors(colour)) {
      Fill();  // back to the colour it had
      return;
    }
  }
  SetSelectedColor(colour);
  // Only a choice by the user is reported; a colour set through SetSelectedColor by code raises no
  // event.
  if (OnColorPicked) DispatchEvent(this, [&] { OnColorPicked(this, colour); });
}
