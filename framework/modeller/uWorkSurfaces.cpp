/*
 * Builds the drawing surfaces: an editable diagram with palette and menus, one that lays database
 * records on the drawing as blocks, and a calendar that does so for a day. A table of kinds is
 * registered as factories, so palette clicks and stored drawings make shapes by class name.
 * Setting the resource loads the item kinds, then the drawing. LoadDiagramItems then clears old
 * items, runs the query of each ticked kind, places the rows, orders the layers and adds
 * attachments. Editing swaps the items for sample blocks; ending it reads them back, stores the
 * drawing and reloads.
 */
#include "framework/modeller/uWorkSurfaces.h"

#include <QBuffer>
#include <QCursor>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "framework/business/uEntities.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uResources.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/modeller/frmLineStyleSelector.h"
#include "framework/modeller/uZQBModellingLogic.h"
#include "framework/views/uImageResources.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbqtconvert.h"

using namespace kvsurface;

namespace {

// These colours keep red in the low byte and blue in the high one: 16711680 is 0xFF0000, full
// blue, while 255 is full red.
constexpr TColor kBlue = 16711680;
constexpr TColor kGreen = 32768;
constexpr TColor kMaroon = 128;
constexpr TColor kRed = 255;
constexpr TColor kNamedArea = 15780518;

std::vector<QPointF> ToPoints(const std::vector<TFramePoint>& aPoints) {
  std::vector<QPointF> out;
  out.reserve(aPoints.size());
  for (const TFramePoint& p : aPoints) out.emplace_back(p.X, p.Y);
  return out;
}

// Seventeen significant digits are enough for a double to read back as the same value; 0.1 is
// written as 0.10000000000000001.
std::u16string NumberText(double aValue) {
  std::ostringstream s;
  s.precision(17);
  s << aValue;
  const std::string t = s.str();
  return std::u16string(t.begin(), t.end());
}

// The whole text must be one finite number: an empty text, "12px", "inf" and "nan" are refused. On
// False aValue keeps what it held, so a caller can go on with its old value.
bool ReadNumber(const std::u16string& aText, double& aValue) {
  const std::string t(aText.begin(), aText.end());
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(v)) return false;
  aValue = v;
  return true;
}

// This replaces the control's restrictions and does not add to them; whatever was set before is
// dropped.
void KeepRatioNoRotation(TDiagramControl* aControl) { aControl->SetRestrictions(crKeepRatio | crNoRotate); }

// A label in a second text cell above the block.
// A label in its own cell, its text beginning aTop per cent of the
// block's height above the block's top edge.
void AddLabel(TDiagramBlock* aBlock, const std::u16string& aText, double aTop) {
  // The new cell comes after cell 0, which holds the block's own text. An aTop of -20 on a block
  // 30 high starts the label 6 units above the top edge.
  TTextCell cell;
  cell.Text = aText;
  cell.FrameTop = aTop;
  aBlock->AddTextCell(cell);
}

// The style is always written: a caller that leaves it out turns the pen solid, whatever it was
// before.
void SetPenOf(TDiagramBlock* aBlock, int32_t aWidth, TColor aColor, TPenStyle aStyle = TPenStyle::psSolid) {
  TDiagramPen pen = aBlock->Pen();
  pen.Width = aWidth;
  pen.Color = aColor;
  pen.Style = aStyle;
  aBlock->SetPen(pen);
}

// Bold can be switched on here but not off: with aBold False the font keeps the style it had.
void SetFontColor(TDiagramBlock* aBlock, TColor aColor, bool aBold) {
  TFont font = aBlock->Font();
  font.Color = aColor;
  if (aBold) font.Style |= fsBold;
  aBlock->SetFont(font);
}

// One C++ class stands for many kinds. ClassInfo answers with the kind's own information, so code
// that asks for the class name sees the name from the table and not this type's.
class TkvWorkflowBlock : public TDiagramBlock {
 public:
  TkvWorkflowBlock(TComponent* AOwner, const TClassInfo* aInfo) : TDiagramBlock(AOwner), FInfo(aInfo) {}
  const TClassInfo* ClassInfo() const override { return FInfo; }

 private:
  // Not owned. It must outlive the block, which holds for what KindInfo returns, as its map is
  // static.
  const TClassInfo* FInfo;
};

// The line counterpart of TkvWorkflowBlock. The links from items to their attachments are of this
// type too and can be told from drawn lines by the class name alone.
class TkvWorkflowLine : public TDiagramLine {
 public:
  TkvWorkflowLine(TComponent* AOwner, const TClassInfo* aInfo) : TDiagramLine(AOwner), FInfo(aInfo) {}
  const TClassInfo* ClassInfo() const override { return FInfo; }

 private:
  const TClassInfo* FInfo;
};

// The class information of a kind made from the table: its class name
// under the block's or the line's.
const TClassInfo* KindInfo(const std::u16string& aClassName, bool aLine) {
  // The names live in the map's keys, which never move.
  static std::map<std::u16string, std::unique_ptr<TClassInfo>> infos;
  // An entry is filled the first time its name is asked for, so blocks of one kind share one
  // pointer. aLine counts at that first call only; a later call with the same name gets the stored
  // information whatever it passes.
  auto it = infos.try_emplace(aClassName).first;
  if (!it->second)
    it->second = std::make_unique<TClassInfo>(TClassInfo{
        it->first.c_str(), aLine ? TDiagramLine::StaticClassInfo() : TDiagramBlock::StaticClassInfo()});
  return it->second.get();
}

// Shapes a new block by its class name. The named area and the three supply lines set everything
// themselves and return early; the other kinds take the shared defaults and then change what
// differs. A name that no branch knows keeps just the defaults.
void SetupBlock(const std::u16string& aClassName, TDiagramBlock* b) {
  if (aClassName == u"TkvNamedAreaBlock") {
    b->SetRestrictions(crNoRotate);
    b->SetWidth(100);
    b->SetHeight(100);
    b->SetColor(kNamedArea);
    b->SetSelColor(kNamedArea);
    SetPenOf(b, 0, b->Pen().Color);
    b->SetShape(TBlockShape::bsRectangle);
    TTextCell& cell = b->TextCell(0);
    cell.Clip = false;
    cell.WordWrap = true;
    cell.Alignment = taCenter;
    cell.Visible = true;
    b->SetTransparency(20);
    return;
  }
  if (aClassName == u"TkvElectricityBlock" || aClassName == u"TkvWaterBlock" || aClassName == u"TkvAirBlock") {
    b->SetHeight(30);
    b->SetWidth(50);
    if (aClassName == u"TkvElectricityBlock") {
      b->SetColor(clNone);
      SetPenOf(b, 5, kRed);
      SetFontColor(b, kRed, false);
      AddLabel(b, u"LX", -20);
      // Outline points run from 0 to 100 on both axes whatever the block's size. On this block of
      // 50 by 30 the point {25, 10} lies 12.5 across and 3 down.
      b->SetOutline(ToPoints({{0, 70}, {25, 10}, {50, 70}, {75, 10}, {100, 70}}));
    } else if (aClassName == u"TkvWaterBlock") {
      b->SetColor(clNone);
      SetPenOf(b, 4, kBlue, TPenStyle::psDash);
      SetFontColor(b, kBlue, false);
      AddLabel(b, u"WATER", -20);
      b->SetTransparency(20);
      // The first four points follow the upper edge from left to right and the last four come back
      // along the lower edge, which closes the shape into a wavy band.
      b->SetOutline(ToPoints({{0, 30}, {25, 10}, {75, 60}, {100, 30}, {100, 50}, {75, 80}, {25, 30}, {0, 50}}));
    } else {
      b->SetColor(clNone);
      SetPenOf(b, 3, kGreen, TPenStyle::psDot);
      SetFontColor(b, kGreen, false);
      AddLabel(b, u"AIR", -20);
      b->SetTransparency(20);
      b->SetOutline(ToPoints({{0, 40}, {25, 20}, {75, 70}, {100, 40}, {100, 60}, {75, 85}, {25, 35}, {0, 60}}));
    }
    b->SetShape(TBlockShape::bsOutline);
    KeepRatioNoRotation(b);
    return;
  }
  // The defaults must come before the branches below: they set the pen width, the transparency and
  // the text cell, and would undo the kinds' own values if they ran last.
  TkvWorkSurfaceForm::SetBlockDefaults(b);
  if (aClassName == u"TkvEllipseBlock") b->SetShape(TBlockShape::bsEllipse);
  if (aClassName == u"TkvCircleEndsBlock") b->SetShape(TBlockShape::bsRoundRect);
  if (aClassName == u"TkvTextBlock") {
    // A clear pen takes away the edge that the defaults have just given the block.
    SetPenOf(b, 0, b->Pen().Color, TPenStyle::psClear);
  }
  if (aClassName == u"TkvPersonBlock") KeepRatioNoRotation(b);
  if (aClassName == u"TkvControlPointBlock") {
    // Equal sides together with the kept ratio hold the ellipse to a circle when the user resizes
    // it.
    b->SetHeight(24);
    b->SetWidth(24);
    SetPenOf(b, 1, b->Pen().Color);
    b->SetColor(kRed);
    b->SetSelColor(kRed);
    SetFontColor(b, kMaroon, true);
    AddLabel(b, u"CCP", -70);
    b->SetShape(TBlockShape::bsEllipse);
    KeepRatioNoRotation(b);
  }
  if (aClassName == u"TkvProcessingBlock") {
    b->SetHeight(100);
    b->SetWidth(200);
    b->SetOutline(ToPoints({{0, 30}, {25, 30}, {25, 0}, {75, 0}, {75, 30}, {100, 30}, {100, 70}, {75, 70},
                            {75, 100}, {25, 100}, {25, 70}, {0, 70}}));
    b->SetShape(TBlockShape::bsOutline);
  }
  if (aClassName == u"TkvFlowDataBlock") {
    b->SetOutline(ToPoints({{20, 0}, {100, 0}, {80, 100}, {0, 100}}));
    b->SetShape(TBlockShape::bsOutline);
  }
  if (aClassName == u"TkvStandardArrowBlock" || aClassName == u"TkvBlockSingleArrowBlock") {
    b->SetOutline(ToPoints({{0, 30}, {60, 30}, {60, 0}, {100, 50}, {60, 100}, {60, 70}, {0, 70}}));
    b->SetShape(TBlockShape::bsOutline);
  }
  if (aClassName == u"TkvDoubleArrowBlock" || aClassName == u"TkvBlockDoubleArrowBlock") {
    b->SetOutline(ToPoints(
        {{0, 50}, {30, 0}, {30, 30}, {70, 30}, {70, 0}, {100, 50}, {70, 100}, {70, 70}, {30, 70}, {30, 100}}));
    b->SetShape(TBlockShape::bsOutline);
  }
  if (aClassName == u"TkvCornerSingleArrowBlock" || aClassName == u"TkvCornerDoubleArrowBlock") {
    b->SetOutline(ToPoints({{0, 100}, {0, 30}, {70, 30}, {70, 0}, {100, 45}, {70, 90}, {70, 60}, {30, 60}, {30, 100}}));
    b->SetShape(TBlockShape::bsOutline);
  }
}

// Returns the function that makes a new shape of the kind. The two flexible blocks are picked out
// first, as they are real classes with properties of their own; the rest share the workflow types.
// The name is captured by value because the factory lives on in the registry after this call.
TDiagramControlFactory KindFactory(const TWorkSurfaceKind& aKind) {
  const std::u16string name = aKind.ClassName;
  if (name == u"TkvFlexibleTBlock") return [](TComponent* O) -> TDiagramControl* { return new TkvFlexibleTBlock(O); };
  if (name == u"TkvFlexiblePolygonBlock")
    return [](TComponent* O) -> TDiagramControl* { return new TkvFlexiblePolygonBlock(O); };
  if (aKind.IsLine)
    return [name](TComponent* O) -> TDiagramControl* {
      auto* line = new TkvWorkflowLine(O, KindInfo(name, true));
      // The defaults set the pens only, so a line whose name matches none of the tests below keeps
      // the kind a plain TDiagramLine starts with.
      TkvWorkSurfaceForm::SetLineDefaults(line);
      if (name == u"TkvBezierLine") line->SetKind(TLineKind::lkBezier);
      if (name == u"TkvArcLine") line->SetKind(TLineKind::lkArc);
      if (name == u"TkvRightAngleLine") line->SetKind(TLineKind::lkRightAngle);
      return line;
    };
  return [name](TComponent* O) -> TDiagramControl* {
    auto* block = new TkvWorkflowBlock(O, KindInfo(name, false));
    SetupBlock(name, block);
    return block;
  };
}

void RegisterGroup(TKindGroup aGroup) {
  for (const TWorkSurfaceKind& k : WorkSurfaceKinds())
    if (k.Group == aGroup) RegisterDiagramClass(k.ClassName, kWorkflowCategory, k.Caption, KindFactory(k));
}

}  // namespace

// ---- The flexible T ----

TkvFlexibleTBlock::TkvFlexibleTBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  TkvWorkSurfaceForm::SetBlockDefaults(this);
  SetShape(TBlockShape::bsOutline);
  ShaftChanged();
}

// Redraws the T from the current shaft, which is the dragged one while a drag is on. The two link
// points, at the middle of the left and right edges, are made again only when their number is not
// two, so an ordinary change of the shaft leaves them and the lines joined to them alone.
void TkvFlexibleTBlock::ShaftChanged() {
  if (LinkPointCount() != 2) {
    ClearLinkPoints();
    AddLinkPoint(0, 50);
    AddLinkPoint(100, 50);
  }
  SetOutline(ToPoints(FlexibleTOutline(CurrentShaftLength(), CurrentShaftWidth())));
}

// FShaft decides whether the new value changes anything; the outline is rebuilt only when it says
// so.
void TkvFlexibleTBlock::SetShaftLength(double Value) {
  if (FShaft.SetLength(Value)) ShaftChanged();
}
void TkvFlexibleTBlock::SetShaftWidth(double Value) {
  if (FShaft.SetWidth(Value)) ShaftChanged();
}
// The limit setters give no answer to test, so the outline is rebuilt after every change of a
// limit.
void TkvFlexibleTBlock::SetMinShaftLength(double Value) {
  FShaft.SetMinLength(Value);
  ShaftChanged();
}
void TkvFlexibleTBlock::SetMaxShaftLength(double Value) {
  FShaft.SetMaxLength(Value);
  ShaftChanged();
}
void TkvFlexibleTBlock::SetMinShaftWidth(double Value) {
  FShaft.SetMinWidth(Value);
  ShaftChanged();
}
void TkvFlexibleTBlock::SetMaxShaftWidth(double Value) {
  FShaft.SetMaxWidth(Value);
  ShaftChanged();
}

kvsurface::TFramePoint TkvFlexibleTBlock::ShaftHandle() const {
  return FlexibleTHandle(CurrentShaftLength(), CurrentShaftWidth());
}

// Keeps the dragged size in the two temporary fields and draws from them. FShaft gets the result
// when EndShaftDrag is called.
void TkvFlexibleTBlock::DragShaftHandle(double aDx, double aDy) {
  FTempLength = FShaft.PreviewLength(aDx);
  FTempWidth = FShaft.PreviewWidth(aDy);
  ShaftChanged();
}

void TkvFlexibleTBlock::EndShaftDrag() {
  // The temporary values are copied and then set back to -1, the mark for no drag, before
  // ShaftChanged runs, so that the outline follows the stored shaft again. A value still at -1 is
  // not stored, which makes an end without a drag harmless to the shaft.
  const double width = FTempWidth, length = FTempLength;
  FTempLength = FTempWidth = -1;
  if (width >= 0) FShaft.SetWidth(width);
  if (length >= 0) FShaft.SetLength(length);
  ShaftChanged();
}

void TkvFlexibleTBlock::SaveProperties(std::vector<std::pair<std::u16string, std::u16string>>& Out) const {
  TDiagramBlock::SaveProperties(Out);
  // The limits first, so that reading back never clips the values.
  Out.emplace_back(u"MinShaftLength", NumberText(FShaft.MinLength));
  Out.emplace_back(u"MaxShaftLength", NumberText(FShaft.MaxLength));
  Out.emplace_back(u"MinShaftWidth", NumberText(FShaft.MinWidth));
  Out.emplace_back(u"MaxShaftWidth", NumberText(FShaft.MaxWidth));
  // FShaft's own values are written and not the dragged ones, so a drawing saved during a drag
  // keeps the size from before it.
  Out.emplace_back(u"ShaftLength", NumberText(FShaft.Length));
  Out.emplace_back(u"ShaftWidth", NumberText(FShaft.Width));
}

void TkvFlexibleTBlock::LoadProperty(const std::u16string& Key, const std::u16string& Value) {
  // The value is parsed once for all six shaft keys. A text that is no number leaves the property
  // as it was; a key that is not the shaft's goes to the base class with its text untouched.
  double v = 0;
  const bool number = ReadNumber(Value, v);
  if (Key == u"ShaftLength") {
    if (number) SetShaftLength(v);
  } else if (Key == u"ShaftWidth") {
    if (number) SetShaftWidth(v);
  } else if (Key == u"MinShaftLength") {
    if (number) SetMinShaftLength(v);
  } else if (Key == u"MaxShaftLength") {
    if (number) SetMaxShaftLength(v);
  } else if (Key == u"MinShaftWidth") {
    if (number) SetMinShaftWidth(v);
  } else if (Key == u"MaxShaftWidth") {
    if (number) SetMaxShaftWidth(v);
  } else {
    TDiagramBlock::LoadProperty(Key, Value);
  }
  // The block's own outline key must not replace the shaft's.
  if (Key == u"Outline") ShaftChanged();
}

// ---- The flexible polygon ----

TkvFlexiblePolygonBlock::TkvFlexiblePolygonBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  TkvWorkSurfaceForm::SetBlockDefaults(this);
  SetShape(TBlockShape::bsOutline);
  SetOutline(ToPoints(FlexiblePolygonOutline(FPolyLen)));
}

void TkvFlexiblePolygonBlock::SetPolyLen(double Value) {
  // The length is kept between 0 and 50: 60 becomes 50 and -3 becomes 0. Values read from a stored
  // drawing pass through here as well.
  FPolyLen = std::clamp(Value, 0.0, 50.0);
  SetOutline(ToPoints(FlexiblePolygonOutline(CurrentPolyLen())));
}

void TkvFlexiblePolygonBlock::DragPolyHandle(double aDx, double aDy) {
  FTempPolyLen = DraggedPolyLen(aDx, aDy);
  // From here until EndPolyDrag the temporary length is the one drawn; FPolyLen still holds the
  // length from before the drag.
  FUseTemp = true;
  SetOutline(ToPoints(FlexiblePolygonOutline(CurrentPolyLen())));
}

void TkvFlexiblePolygonBlock::EndPolyDrag() {
  // The flag must fall first: SetPolyLen draws from the current length, which has to be the stored
  // one again by then.
  FUseTemp = false;
  SetPolyLen(FTempPolyLen);
}

void TkvFlexiblePolygonBlock::SaveProperties(std::vector<std::pair<std::u16string, std::u16string>>& Out) const {
  TDiagramBlock::SaveProperties(Out);
  Out.emplace_back(u"PolyLen", NumberText(FPolyLen));
}

void TkvFlexiblePolygonBlock::LoadProperty(const std::u16string& Key, const std::u16string& Value) {
  double v = 0;
  if (Key == u"PolyLen") {
    if (ReadNumber(Value, v)) SetPolyLen(v);
    return;
  }
  TDiagramBlock::LoadProperty(Key, Value);
  // The base class has just taken the outline from the text. It is worked out again from the
  // length, so that shape and number agree whichever key is read last.
  if (Key == u"Outline") SetOutline(ToPoints(FlexiblePolygonOutline(CurrentPolyLen())));
}

// ---- Item blocks ----

TkvItemBlock::TkvItemBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetShape(TBlockShape::bsRoundRect);
  SetHeight(200);
  SetWidth(120);
  // The lines below need cell 0, so one is added if the base class made none.
  if (TextCellCount() == 0) AddTextCell();
  TextCell(0).Clip = true;
  TextCell(0).WordWrap = true;
  // These are added to the restrictions already set. SetFrozen later switches crNoMove on and off
  // in the same way, so an item stays undeletable and unrotated in both states.
  SetRestrictions(Restrictions() | crNoRotate | crNoDelete);
  setCursor(Qt::PointingHandCursor);
}

// Replaces the whole text of the block, a memo shown in it included, so the title has to be set
// before the memo.
void TkvItemBlock::SetTitle(const std::u16string& Value) {
  FTitle = Value;
  SetText(Value);
}

void TkvItemBlock::SetMemo(const std::u16string& Value) {
  // An unchanged memo leaves the text alone; so does an empty one on a block that has none yet.
  // Otherwise the new text is made from the text now shown, the title and the memo.
  if (Value == FMemo) return;
  FMemo = Value;
  SetText(ItemTextWithMemo(Text(), FTitle, Value));
}

// Climbs the chain of owners until it meets a business-object surface. The result is nullptr for a
// block that has no such owner, and the callers test for it.
TkvBOWorkSurfaceForm* TkvItemBlock::Surface() const {
  for (TComponent* o = Owner(); o != nullptr; o = o->Owner())
    if (auto* s = dynamic_cast<TkvBOWorkSurfaceForm*>(o)) return s;
  return nullptr;
}

void TkvItemBlock::SetTableName(const std::u16string& Value) {
  FTableName = Value;
  // Later calls change the name only. The menu's actions read FTableName when they run, so the
  // menu made at the first call serves the new table too.
  if (PopupMenu != nullptr) return;
  // The entries are made once; each opening sets their captions and states.
  PopupMenu = new TkvPopupMenu(this);
  // ItemPopup finds these entries by position: 0 is the record, 1 the spacer and 2 the date. A new
  // entry between them must change the numbers there.
  PopupMenu->AddItem(u"View/Edit Record", [this](TObject*) { ViewEditRecordClick(); }, u"", 16, true);
  PopupMenu->AddSpacer();
  PopupMenu->AddItem(u"Change Date of this record", [this](TObject*) { ChangeDateClick(); }, u"", 62, true);
  PopupMenu->OnPopup = [this](TObject*) { ItemPopup(); };
}

void TkvItemBlock::ItemPopup() {
  if (PopupMenu == nullptr) return;
  TkvBusinessObject* bo = BusinessObjectByName(FTableName, false);
  // A table without a business object opens nothing: its entries stay off.
  const bool allowed = bo != nullptr && DBObject()->GetSecurityLevel() > bo->SecurityLevel;
  TMenuItem* view = PopupMenu->Items()->Items(0);
  view->Enabled = allowed;
  TMenuItem* change = PopupMenu->Items()->Items(2);
  TkvBOWorkSurfaceForm* surface = Surface();
  // Changing the date makes sense on a calendar only; elsewhere the entry is hidden, and the
  // spacer above it with it.
  change->Visible = surface != nullptr && surface->IsCalendar();
  PopupMenu->Items()->Items(1)->Visible = change->Visible;
  // The caption tells how far the change will reach: with three shapes selected it reads "Change
  // Date of Selected 3 records", with one or none it speaks of this record.
  const int32_t selected = Diagram() != nullptr ? Diagram()->SelectedCount() : 0;
  change->SetCaption(selected < 2 ? std::u16string(u"Change Date of this record")
                                  : Format(u"Change Date of Selected %d records", {selected}));
  change->Enabled = allowed;
}

void TkvItemBlock::ViewEditRecordClick() {
  if (TkvBusinessObject* bo = BusinessObjectByName(FTableName, false)) bo->SetID(ID);
}

void TkvItemBlock::ChangeDateClick() {
  if (auto* calendar = dynamic_cast<TkvBOCalendarWorkSurfaceForm*>(Surface())) {
    // ChangeDates works on the selection. An item clicked outside it becomes the only one
    // selected, while a click on a selected item keeps the whole group.
    if (Diagram() != nullptr && !Selected()) {
      Diagram()->UnselectAll();
      SetSelected(true);
    }
    // The move reloads the items, this one and the menu that called it
    // among them: it runs once the menu's click is over.
    QPointer<QWidget> alive = calendar;
    // The item itself is not captured, since it may be gone when the timer fires. The calendar is
    // the timer's context, so Qt drops the call if the window is destroyed first.
    QTimer::singleShot(0, calendar, [alive, calendar]() {
      if (alive) calendar->ChangeDates();
    });
  }
}

void TkvItemBlock::SetResourceName(const std::u16string& Value) {
  // An empty name changes nothing; it does not take away an icon that is already there.
  if (Value.empty()) return;
  FResourceName = Value;
  if (ResourceNameBlock == nullptr) {
    ResourceNameBlock = new TkvResourceNameBlock(this);
    ResourceNameBlock->Item = this;
    ResourceNameBlock->SetDiagram(Diagram());
  }
  ResourceNameBlock->ResourceName = Value;
  // The icon takes a copy of the ID, so the item's ID must be set before its resource name. A
  // double-click on the icon starts the resource with this copy.
  ResourceNameBlock->ID = ID;
  ResourceNameBlock->SetIconID(ResourceByName(Value)->ImageIndex());
  // The icon is 32 by 32 and stands 10 in from the item's left and bottom edges: on an item 200
  // high it starts at 158 and ends at 190. The handler for moved shapes repeats these offsets, so
  // the two places must change together.
  ResourceNameBlock->SetLeft(Left() + 10);
  ResourceNameBlock->SetTop(Top() + Height() - 42);
  // Made once and owned by the item, the group ties the icon to it. It takes the item's bounds, so
  // these should be final before a resource name is set.
  if (GroupingBlock == nullptr) {
    GroupingBlock = new TkvGroupingBlock(this);
    GroupingBlock->SetBounds(Left(), Top(), Width(), Height());
    GroupingBlock->AddMember(this);
    GroupingBlock->AddMember(ResourceNameBlock);
    GroupingBlock->SetDiagram(Diagram());
  }
  // The group was put on the drawing after the icon, so the icon is raised again to lie above it.
  ResourceNameBlock->BringToFront();
}

TkvPictureBlock::TkvPictureBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  // The picture is painted at its own size and is not scaled, so resizing the block would only
  // change the empty space around it.
  SetRestrictions(Restrictions() | crNoResize);
  setCursor(Qt::PointingHandCursor);
}

void TkvPictureBlock::SetPicture(const QImage& Value) {
  FPicture = Value;
  update();
}

void TkvPictureBlock::PaintContent(QPainter* Painter, const QRectF& Rect) {
  if (FPicture.isNull()) return;
  const QSizeF size(FPicture.width(), FPicture.height());
  // Centres the picture in the block: one of 100 by 80 in a block of 120 by 100 starts 10 in from
  // the left and 10 from the top.
  const QPointF at(Rect.center().x() - size.width() / 2, Rect.center().y() - size.height() / 2);
  Painter->drawImage(QRectF(at, size), FPicture);
}

TkvResourceNameBlock::TkvResourceNameBlock(TComponent* AOwner) : TkvPictureBlock(AOwner) {
  SetHeight(32);
  SetWidth(32);
}

void TkvResourceNameBlock::SetIconID(int32_t Value) {
  FIconID = Value;
  // With no image store or no such icon the picture is set to an empty one, so the block goes
  // blank and does not keep its former icon.
  const QImage* icon = ImageResources() != nullptr ? ImageResources()->FrameworkImageBMP(Value) : nullptr;
  SetPicture(icon != nullptr ? *icon : QImage());
}

TkvImageBlock::TkvImageBlock(TComponent* AOwner) : TkvPictureBlock(AOwner) {}

TkvCommentBlock::TkvCommentBlock(TComponent* AOwner) : TFlowCommentBlock(AOwner) {
  // The shared defaults run first, as they also make sure that cell 0 exists. The lines below then
  // undo what a note needs otherwise: its text is clipped and left-aligned, and the edge is 1
  // wide, not 3.
  TkvWorkSurfaceForm::SetBlockDefaults(this);
  TTextCell& cell = TextCell(0);
  cell.Clip = true;
  cell.Alignment = taLeftJustify;
  SetWidth(90);
  SetColor(12446448);
  SetSelColor(12446448);
  SetPenOf(this, 1, Pen().Color);
}

TkvDesigningItemBlock::TkvDesigningItemBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetPenOf(this, 2, Pen().Color, TPenStyle::psDot);
  SetTransparency(50);
  SetHint(u"Bounds area for display of Diagram Item");
  setToolTip(QStringLiteral("Bounds area for display of Diagram Item"));
  // The area can be moved and resized but not deleted by the user; miStopEditingDiagramClick still
  // has to read its bounds and frees it itself.
  SetRestrictions(Restrictions() | crNoRotate | crNoDelete);
}

void TkvDesigningItemBlock::SetProperties(TItemPlacement* Value, const std::u16string& aItemName, bool aStacked) {
  // Not owned: this points into the Placement of an item kind. The surface also compares this
  // address to find which kind an area belongs to, so it must stay the kind's own object and not a
  // copy.
  FProperties = Value;
  if (Value == nullptr) return;
  if (ItemBlock == nullptr) {
    // The sample belongs to this block's owner where there is one, so freeing the area does not
    // free the sample. miStopEditingDiagramClick deletes the two separately.
    ItemBlock = new TkvItemBlock(Owner() != nullptr ? Owner() : this);
    ItemBlock->SetDiagram(Diagram());
  }
  // BoundsHeight acts as the lower edge here: with a top of 20 and a BoundsHeight of 500 the area
  // is 480 high.
  SetBounds(Value->BoundsLeft, Value->BoundsTop, Value->BoundsWidth, Value->BoundsHeight - Value->BoundsTop);
  std::u16string caption = u"Boundary area for \"";
  caption += aItemName;
  caption += u"\" Items";
  SetText(caption);
  // The sample sits in the area's upper left corner and shows the size that one item will have.
  ItemBlock->SetBounds(Left(), Top(), Value->Width, Value->Height);
  std::u16string dummy = u"DUMMY\r";
  dummy += aItemName;
  ItemBlock->SetText(dummy);
  ItemBlock->SetColor(8421504);
  ItemBlock->SetSelColor(8421504);
  ItemBlock->BringToFront();
  // The second block stands for the first shadow of a stack. Its distance from the sample is what
  // ReadBackSettings later stores as the shift, so the user sets the shift by moving it.
  if (aStacked && StackBlock == nullptr) {
    StackBlock = new TDiagramBlock(Owner() != nullptr ? Owner() : this);
    StackBlock->SetDiagram(Diagram());
    StackBlock->SetShape(ItemBlock->Shape());
    StackBlock->SetBounds(Value->Left + Value->StackXShift, Value->Top + Value->StackYShift, Value->Width,
                          Value->Height);
    StackBlock->SetTransparency(25);
    StackBlock->SetColor(8421504);
    std::u16string stack = u"StackItem\r";
    stack += aItemName;
    StackBlock->SetText(stack);
    StackBlock->SetRestrictions(StackBlock->Restrictions() | crNoRotate | crNoDelete);
  }
}

void TkvDesigningItemBlock::ReadBackSettings() {
  if (FProperties == nullptr || ItemBlock == nullptr) return;
  // The shift is the distance between the two samples: with the item at 10, 20 and the stack block
  // at 15, 26 it is 5 and 6. A kind without a stack block gives 0 for both.
  const double shiftX = StackBlock != nullptr ? StackBlock->Left() - ItemBlock->Left() : 0;
  const double shiftY = StackBlock != nullptr ? StackBlock->Top() - ItemBlock->Top() : 0;
  FProperties->FromBounds(Left(), Top(), Width(), Height(), ItemBlock->Width(), ItemBlock->Height(), shiftX, shiftY);
}

// ---- The surface ----

void TkvWorkSurfaceForm::SetBlockDefaults(TDiagramBlock* aBlock) {
  // The blocks set up here are meant to have a text of their own, and TextCell(0) needs a cell to
  // exist.
  if (aBlock->TextCellCount() == 0) aBlock->AddTextCell();
  TTextCell& cell = aBlock->TextCell(0);
  cell.Clip = false;
  cell.WordWrap = true;
  cell.Alignment = taCenter;
  cell.Visible = true;
  TDiagramPen pen = aBlock->Pen();
  pen.Width = 3;
  aBlock->SetPen(pen);
  aBlock->SetTransparency(20);
}

void TkvWorkSurfaceForm::SetLineDefaults(TDiagramLine* aLine) {
  TDiagramPen selected = aLine->SelectedPen();
  // A line has one pen for its normal look and one for when it is selected. The wider second pen,
  // 4 against 2, makes a selected line stand out.
  selected.Width = 4;
  aLine->SetSelectedPen(selected);
  TDiagramPen pen = aLine->Pen();
  pen.Width = 2;
  aLine->SetPen(pen);
}

void TkvWorkSurfaceForm::RegisterBasicBlockObjects() { RegisterGroup(TKindGroup::Basic); }
void TkvWorkSurfaceForm::RegisterLineObjects() { RegisterGroup(TKindGroup::Line); }
void TkvWorkSurfaceForm::RegisterArrowObjects() { RegisterGroup(TKindGroup::Arrow); }
void TkvWorkSurfaceForm::RegisterWarehouseObjects() { RegisterGroup(TKindGroup::Warehouse); }
void TkvWorkSurfaceForm::RegisterMachineObjects() { RegisterGroup(TKindGroup::Machine); }

void TkvWorkSurfaceForm::RegisterItemBlocks() {
  // Drawings that still hold item blocks read back; the surfaces that fill
  // them register the kinds with their own behaviour over these.
  for (const std::u16string& name : ItemBlockClassNames()) {
    // The link is the one line among these names; the flag decides which base class its class
    // information names.
    const bool line = name == u"TkvLinkLine";
    RegisterDiagramClass(name, u"Unused", name, [name, line](TComponent* O) -> TDiagramControl* {
      if (name == u"TkvItemBlock") return new TkvItemBlock(O);
      if (name == u"TkvCommentBlock") return new TkvCommentBlock(O);
      if (name == u"TkvGroupingBlock") return new TkvGroupingBlock(O);
      if (line) return new TkvWorkflowLine(O, KindInfo(name, true));
      return new TkvWorkflowBlock(O, KindInfo(name, false));
    });
  }
}

void TkvWorkSurfaceForm::RegisterAllObjects() {
  RegisterBasicBlockObjects();
  RegisterLineObjects();
  RegisterArrowObjects();
  RegisterMachineObjects();
  RegisterWarehouseObjects();
}

TkvWorkSurfaceForm::TkvWorkSurfaceForm(TComponent* AOwner) : TkvForm(AOwner, u"WorkSurface") {
  // Registration comes first because palette clicks and stored drawings find their shapes by class
  // name. It runs again for every surface that is made.
  RegisterAllObjects();
  RegisterItemBlocks();
  DiagramToolBar = new TPanel(this);
  DiagramToolBar->SetParent(this);
  DiagramToolBar->SetAlign(alTop);
  DiagramToolBar->SetHeight(33);
  BuildPalette();
  Diagram = new TDiagramView(this);
  Diagram->SetParent(this);
  Diagram->SetAlign(alClient);
  Diagram->SetZoom(100);
  Diagram->SetWheelZoom(false);
  Scene()->SnapGrid().Active = false;
  Scene()->SnapGrid().Visible = false;
  Scene()->SetShowLinkPoints(true);
  Diagram->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu is looked up at the click, since starting and stopping the editing swaps
  // FContextMenu. MenuPopup brings its entries up to date before it is shown.
  QObject::connect(Diagram, &QWidget::customContextMenuRequested, Diagram, [this](const QPoint& aPos) {
    if (FContextMenu == nullptr) return;
    MenuPopup(FContextMenu);
    const QPoint global = Diagram->viewport()->mapToGlobal(aPos);
    FContextMenu->Popup(global.x(), global.y());
  });
  // The menus need the view to exist, as the editing keys are attached to it. FContextMenu in turn
  // can be set only after they are built.
  BuildMenus();
  DiagramToolBar->SetVisible(false);
  FContextMenu = pmBaseDiagram;
  SetBounds(0, 0, 900, 640);
}

TkvWorkSurfaceForm::~TkvWorkSurfaceForm() {
  // The blocks go before the view that shows them.
  Scene()->Clear();
}

namespace {
// The side of a palette button's picture: the 29-pixel button less its frame.
constexpr int kPalettePicture = 23;
}  // namespace

void TkvWorkSurfaceForm::BuildPalette() {
  auto* layout = new QHBoxLayout(DiagramToolBar->Widget());
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(1);
  for (const TWorkSurfaceKind& k : WorkSurfaceKinds()) {
    auto* button = new QToolButton(DiagramToolBar->Widget());
    button->setFixedSize(29, 29);
    button->setToolTip(ToQString(k.Caption));
    // Each button's handler needs its own copy of the name. Diagram is read at the click and not
    // here, so the palette can be built before the view.
    const std::u16string name = k.ClassName;
    // The palette never stays in inserting mode: one click, one block.
    QObject::connect(button, &QToolButton::clicked, button, [this, name]() { Diagram->StartInserting(name); });
    layout->addWidget(button);
    // The buttons stand in the order of WorkSurfaceKinds. DrawPalettePictures relies on this when
    // it pairs button i with kind i.
    PaletteButtons.push_back(button);
  }
  layout->addStretch(1);
}

// Drawn when editing first shows the palette: a surface only viewed never
// makes them.
void TkvWorkSurfaceForm::DrawPalettePictures() {
  // The pictures are made once for each surface; stopping and starting the editing again finds
  // them in place.
  if (FPalettePictures) return;
  FPalettePictures = true;
  const std::vector<TWorkSurfaceKind>& kinds = WorkSurfaceKinds();
  for (size_t i = 0; i < kinds.size() && i < PaletteButtons.size(); ++i) {
    QToolButton* button = PaletteButtons[i];
    // Each button shows its kind as it is drawn (its caption's start where
    // no picture can be made).
    const QImage picture = DiagramKindPicture(kinds[i].ClassName, kPalettePicture);
    if (picture.isNull()) {
      button->setText(ToQString(kinds[i].Caption.substr(0, 2)));
    } else {
      button->setIcon(QIcon(QPixmap::fromImage(picture)));
      button->setIconSize(QSize(kPalettePicture, kPalettePicture));
    }
  }
}

// Adds the zoom entries to either menu. aStep lets the two menus zoom by steps of different size,
// and the step travels in the entries' Tag.
TMenuItem* TkvWorkSurfaceForm::AddZoomMenu(TkvPopupMenu* aMenu, int32_t aStep) {
  TMenuItem* zoom = aMenu->AddItem(u"Zoom", nullptr, u"", 80, true);
  auto sub = [this, zoom](const std::u16string& aCaption, int32_t aImage, TNotifyEvent aClick, int64_t aTag) {
    auto* mi = new TMenuItem(this);
    mi->SetCaption(aCaption);
    mi->ImageIndex = aImage;
    mi->OnClick = std::move(aClick);
    mi->Tag = aTag;
    zoom->Add(mi);
    return mi;
  };
  sub(u"100%", 80, [this](TObject* S) { miZoom100Click(S); }, 0);
  sub(u"Zoom To Fit", 167, [this](TObject* S) { miZoomToFitClick(S); }, 0);
  sub(u"-", -1, nullptr, 0);
  // Zooming in and out share one handler: the sign of the Tag gives the direction, and
  // miZoomOutClick adds the step to the present zoom through SteppedZoom.
  sub(u"Zoom In", 178, [this](TObject* S) { miZoomOutClick(S); }, aStep);
  sub(u"Zoom Out", 179, [this](TObject* S) { miZoomOutClick(S); }, -aStep);
  // MenuPopup later replaces this caption by one that tells the present zoom and finds the entry
  // by how its text begins, so the new text must begin the same way.
  sub(u"Pick Zoom Percentage", -1, [this](TObject* S) { miPickZoomPercentageClick(S); }, 0);
  return zoom;
}

// Builds the menu for viewing, the menu for editing and the editing keys. The captions serve as
// names as well: MenuPopup, SetDiagramModified and the business-object surface look entries up by
// caption, so a caption changed here must be changed there too.
void TkvWorkSurfaceForm::BuildMenus() {
  pmBaseDiagram = new TkvPopupMenu(this);
  pmBaseDiagram->AddItem(u"Start Editing Diagram", [this](TObject* S) { miStartEditingDiagramClick(S); }, u"", 16, true);
  pmBaseDiagram->AddSpacer();
  AddZoomMenu(pmBaseDiagram, ZoomStep(false, true));
  pmBaseDiagram->AddSpacer();
  // Starts disabled, as nothing has been edited yet; SetDiagramModified switches it.
  pmBaseDiagram->AddItem(u"Save Diagram", [this](TObject* S) { miSaveDiagramClick(S); }, u"", 60, false);
  pmBaseDiagram->AddItem(u"Load Diagram", [this](TObject* S) { miLoadDiagramClick(S); }, u"", 58, true);
  pmBaseDiagram->AddSpacer();
  TMenuItem* exportItem = pmBaseDiagram->AddItem(u"Export", nullptr, u"", 60, true);
  for (auto [caption, image, click] :
       {std::tuple<const char16_t*, int32_t, TNotifyEvent>{u"Save Image of Diagram", 60,
                                                           [this](TObject* S) { miSaveImageClick(S); }},
        {u"Print Diagram", 26, [this](TObject* S) { miPrintClick(S); }}}) {
    auto* mi = new TMenuItem(this);
    mi->SetCaption(caption);
    mi->ImageIndex = image;
    mi->OnClick = click;
    exportItem->Add(mi);
  }

  pmDesigningDiagram = new TkvPopupMenu(this);
  pmDesigningDiagram->AddItem(u"Stop Editing Diagram", [this](TObject* S) { miStopEditingDiagramClick(S); }, u"", 177,
                              true);
  AddZoomMenu(pmDesigningDiagram, ZoomStep(true, true));
  pmDesigningDiagram->AddItem(u"Background Colour", [this](TObject* S) { miBackgroundColourClick(S); }, u"", 243, true);
  pmDesigningDiagram->AddSpacer();
  pmDesigningDiagram->AddItem(u"Show / Hide Grid", [this](TObject*) {
    // The shapes snap to the grid exactly while it is shown. Both settings are set to off when the
    // surface is made.
    Scene()->SnapGrid().Visible = !Scene()->SnapGrid().Visible;
    Scene()->SnapGrid().Active = Scene()->SnapGrid().Visible;
    Scene()->update();
  }, u"", 345, true);
  pmDesigningDiagram->AddItem(u"Select All", [this](TObject*) { Scene()->SelectAll(); }, u"", -1, true)->ShortCut =
      u"Ctrl+A";
  pmDesigningDiagram->AddSpacer();
  pmDesigningDiagram->AddItem(u"Cut", [this](TObject* S) { miDiagramCutClick(S); }, u"", 350, true);
  pmDesigningDiagram->AddItem(u"Copy", [this](TObject* S) { miDiagramCopyClick(S); }, u"", 84, true);
  pmDesigningDiagram->AddItem(u"Paste", [this](TObject* S) { miDiagramPasteClick(S); }, u"", 12, true);
  pmDesigningDiagram->AddSpacer();
  auto group = [this](const std::u16string& aCaption,
                      std::initializer_list<std::tuple<const char16_t*, int32_t, int32_t>> aItems) {
    TMenuItem* parent = pmDesigningDiagram->AddItem(aCaption, nullptr, u"", -1, true);
    for (const auto& [caption, image, kind] : aItems) {
      auto* mi = new TMenuItem(this);
      mi->SetCaption(caption);
      mi->ImageIndex = image;
      // A kind of -1 marks the separator within the group, which gets no action.
      if (kind >= 0)
        mi->OnClick = [this, kind = kind](TObject*) { Diagram->AlignSelection(TDiagramView::TAlignKind(kind)); };
      parent->Add(mi);
    }
  };
  group(u"Align", {{u"Left", 145, TDiagramView::akAlignLeft},
                   {u"Right", 146, TDiagramView::akAlignRight},
                   {u"Top", 147, TDiagramView::akAlignTop},
                   {u"Bottom", 144, TDiagramView::akAlignBottom},
                   {u"-", -1, -1},
                   {u"Centre Horizontally", 339, TDiagramView::akAlignHCenter},
                   {u"Centre Vertically", 338, TDiagramView::akAlignVCenter}});
  group(u"Size", {{u"Same Height", -1, TDiagramView::akSameHeight},
                  {u"Same Width", -1, TDiagramView::akSameWidth},
                  {u"Same Size", -1, TDiagramView::akSameSize}});
  group(u"Space", {{u"Same Space Horizontally", -1, TDiagramView::akSpaceHorz},
                   {u"Same Space Vertically", -1, TDiagramView::akSpaceVert}});
  pmDesigningDiagram->AddSpacer();
  pmDesigningDiagram->AddItem(u"Bring To Front", [this](TObject*) {
    for (int32_t i = 0; i < Scene()->SelectedCount(); ++i) Scene()->Selecteds(i)->BringToFront();
  }, u"", 340, true);
  pmDesigningDiagram->AddItem(u"Send To Back", [this](TObject*) {
    for (int32_t i = 0; i < Scene()->SelectedCount(); ++i) Scene()->Selecteds(i)->SendToBack();
  }, u"", 341, true);
  pmDesigningDiagram->AddItem(u"Redo", [this](TObject*) { Scene()->UndoStack()->redo(); }, u"", 343, true)->ShortCut =
      u"Ctrl+R";
  pmDesigningDiagram->AddItem(u"Undo", [this](TObject*) { Scene()->UndoStack()->undo(); }, u"", 344, true)->ShortCut =
      u"Ctrl+Z";
  pmDesigningDiagram->AddSpacer();
  pmDesigningDiagram->AddItem(u"Edit Text", [this](TObject* S) { miDiagramEditTextClick(S); }, u"", 72, true);
  pmDesigningDiagram->AddItem(u"Font", [this](TObject* S) { miSetFontClick(S); }, u"", 82, true);
  pmDesigningDiagram->AddItem(u"Shape Color", [this](TObject* S) { miShapeColorClick(S); }, u"", 243, true);
  TMenuItem* line = pmDesigningDiagram->AddItem(u"Line", nullptr, u"", -1, true);
  for (auto [caption, image, click] :
       {std::tuple<const char16_t*, int32_t, TNotifyEvent>{u"Line Color", 243,
                                                           [this](TObject* S) { miLineColorClick(S); }},
        {u"Line Style", 346, [this](TObject* S) { miLineStyleClick(S); }},
        {u"Line Width", 348, [this](TObject* S) { miLineWidthClick(S); }}}) {
    auto* mi = new TMenuItem(this);
    mi->SetCaption(caption);
    mi->ImageIndex = image;
    mi->OnClick = click;
    line->Add(mi);
  }
  pmDesigningDiagram->AddItem(u"Shadow", [this](TObject* S) { miShadowClick(S); }, u"", 349, true);
  pmDesigningDiagram->AddItem(u"Transparency", [this](TObject* S) { miTransparencyClick(S); }, u"", 347, true);

  // The editing actions' keys, while editing.
  for (auto [key, run] : {std::pair<QKeySequence, std::function<void()>>{QKeySequence(Qt::CTRL | Qt::Key_A),
                                                                          [this] { Scene()->SelectAll(); }},
                          {QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { Scene()->UndoStack()->undo(); }},
                          {QKeySequence(Qt::CTRL | Qt::Key_R), [this] { Scene()->UndoStack()->redo(); }}}) {
    auto* shortcut = new QShortcut(key, Diagram);
    // The keys work only while the diagram or a control inside it has the focus, so Ctrl+A in a
    // text field elsewhere in the window is not taken. Each key also asks Editing, so a drawing
    // that is only viewed cannot be changed by undo or redo.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, Diagram, [this, run = run] {
      if (Editing()) run();
    });
  }
}

void TkvWorkSurfaceForm::SetFrozen(bool Value) {
  FFrozen = Value;
  // A frozen drawing is viewed: its shapes keep their places and sizes.
  Scene()->SetSizesLocked(Value);
  // This reaches only the shapes present now, so a drawing must be frozen after it is loaded and
  // not before. Unfreezing also lifts crNoSelect, which freezing does not set, so that shapes that
  // came with it can be edited as well.
  for (int32_t i = 0; i < Scene()->ControlCount(); ++i) {
    TDiagramControl* c = Scene()->Controls(i);
    if (Value)
      c->SetRestrictions(c->Restrictions() | crNoMove);
    else
      c->SetRestrictions(c->Restrictions() & ~TDiagramRestrictions(crNoMove | crNoSelect));
  }
}

void TkvWorkSurfaceForm::SetDiagramModified(bool Value) {
  FDiagramModified = Value;
  if (TMenuItem* save = pmBaseDiagram->ItemByCaption(u"Save Diagram")) save->Enabled = Value;
}

void TkvWorkSurfaceForm::miStartEditingDiagramClick(TObject*) {
  DrawPalettePictures();
  DiagramToolBar->SetVisible(true);
  FContextMenu = pmDesigningDiagram;
  SetFrozen(false);
}

void TkvWorkSurfaceForm::miStopEditingDiagramClick(TObject*) {
  DiagramToolBar->SetVisible(false);
  // An insertion that was begun but not finished is dropped here, before the drawing is frozen.
  Diagram->CancelModes();
  FContextMenu = pmBaseDiagram;
  // Every stop counts as a change, whether or not a shape was touched, so closing the window will
  // ask. The business-object surface clears the mark again once it has stored the drawing.
  SetDiagramModified(true);
  SetFrozen(true);
}

void TkvWorkSurfaceForm::miZoom100Click(TObject*) { Diagram->SetZoom(100); }
void TkvWorkSurfaceForm::miZoomToFitClick(TObject*) { Diagram->ZoomAndMoveToFit(5); }

void TkvWorkSurfaceForm::miZoomOutClick(TObject* Sender) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (item == nullptr) return;
  Diagram->SetZoom(SteppedZoom(Diagram->Zoom(), int32_t(item->Tag)));
}

void TkvWorkSurfaceForm::miPickZoomPercentageClick(TObject*) {
  // An answer below kMinZoom is taken as no answer and leaves the zoom as it is; one above
  // kMaxZoom is cut to it.
  const int32_t zoom = GetGlobalDialogs()->GetIntegerFromUser(u"", Diagram->Zoom(), kMaxZoom, kMinZoom);
  if (zoom >= kMinZoom) Diagram->SetZoom(std::min(zoom, kMaxZoom));
}

namespace {

// Spacers part shown entries only: one whose entries on a side are all
// hidden (Load/Save Diagram on a business-object surface) is hidden too.
void TidySpacers(TkvPopupMenu* aMenu) {
  // Works the spacers out anew at each opening, as entries may have been shown or hidden since. In
  // the row A, spacer, hidden B, spacer, C the first spacer waits, the second stays hidden, and C
  // brings the first one back.
  TMenuItem* items = aMenu->Items();
  TMenuItem* pending = nullptr;  // a spacer waiting for a shown entry after it
  bool anyBefore = false;
  for (int32_t i = 0; i < items->Count(); ++i) {
    TMenuItem* mi = items->Items(i);
    if (mi->Caption() != u"-") {
      if (!mi->Visible) continue;
      if (pending != nullptr) pending->Visible = true;
      pending = nullptr;
      anyBefore = true;
      continue;
    }
    mi->Visible = false;
    // A spacer waits only if a shown entry came before it. One at the top of the menu therefore
    // stays hidden, as does one at the end that no entry follows.
    if (anyBefore && pending == nullptr) pending = mi;
  }
}

}  // namespace

void TkvWorkSurfaceForm::MenuPopup(TkvPopupMenu* aMenu) {
  TidySpacers(aMenu);
  if (TMenuItem* zoom = aMenu->ItemByCaption(u"Zoom"))
    for (int32_t i = 0; i < zoom->Count(); ++i) {
      TMenuItem* mi = zoom->Items(i);
      // Matched by its beginning because the rest of the text holds the zoom from the last
      // opening.
      if (mi->Caption().rfind(u"Pick Zoom Percentage", 0) == 0) mi->SetCaption(PickZoomCaption(Diagram->Zoom()));
    }
  // What follows depends on the selection and concerns the editing menu alone.
  if (aMenu != pmDesigningDiagram) return;
  const bool any = Scene()->SelectedCount() > 0;
  for (const char16_t* caption : {u"Transparency", u"Line", u"Shape Color", u"Cut", u"Copy", u"Edit Text", u"Font",
                                  u"Shadow"})
    if (TMenuItem* mi = aMenu->ItemByCaption(caption)) mi->Enabled = any;
  if (TMenuItem* line = aMenu->ItemByCaption(u"Line"))
    for (int32_t i = 0; i < line->Count(); ++i)
      if (line->Items(i)->Caption() != u"Line Style") line->Items(i)->Enabled = any;
  if (TMenuItem* paste = aMenu->ItemByCaption(u"Paste")) paste->Enabled = Scene()->CanPaste();
  // Aligning, sizing and spacing compare shapes with one another, so they need at least two.
  const bool two = Scene()->SelectedCount() > 1;
  for (const char16_t* caption : {u"Align", u"Size", u"Space"})
    if (TMenuItem* mi = aMenu->ItemByCaption(caption)) mi->Enabled = two;
}

void TkvWorkSurfaceForm::miBackgroundColourClick(TObject*) {
  Scene()->SetColor(GetGlobalDialogs()->GetColour(Scene()->Color()));
}

namespace {

// The selected blocks, in the order they were selected.
std::vector<TDiagramBlock*> SelectedBlocks(TDiagramScene* aScene) {
  // Lines in the selection are left out. With only lines selected the list is empty, and the menu
  // actions that use it return without asking the user anything.
  std::vector<TDiagramBlock*> blocks;
  for (int32_t i = 0; i < aScene->SelectedCount(); ++i)
    if (auto* b = dynamic_cast<TDiagramBlock*>(aScene->Selecteds(i))) blocks.push_back(b);
  return blocks;
}

}  // namespace

void TkvWorkSurfaceForm::miLineWidthClick(TObject*) {
  TDiagramScene* scene = Scene();
  if (scene->SelectedCount() == 0) return;
  // The question starts from the width of the first selected block or line, and from 1 if there is
  // neither.
  int32_t proposed = 1;
  for (int32_t i = 0; i < scene->SelectedCount(); ++i) {
    if (auto* b = dynamic_cast<TDiagramBlock*>(scene->Selecteds(i))) {
      proposed = b->Pen().Width;
      break;
    }
    if (auto* l = dynamic_cast<TDiagramLine*>(scene->Selecteds(i))) {
      proposed = l->Pen().Width;
      break;
    }
  }
  const int32_t width = GetGlobalDialogs()->GetIntegerFromUser(u"New Line Width", proposed, 100, 1);
  // A negative answer means that the user gave none; the lowest width that can be asked for is 1.
  if (width < 0) return;
  for (int32_t i = 0; i < scene->SelectedCount(); ++i) {
    if (auto* b = dynamic_cast<TDiagramBlock*>(scene->Selecteds(i))) {
      TDiagramPen pen = b->Pen();
      pen.Width = width;
      b->SetPen(pen);
    } else if (auto* l = dynamic_cast<TDiagramLine*>(scene->Selecteds(i))) {
      // A line carries two widths, and both must be set anew. NewLineWidths gets both old widths
      // and the wanted one and gives the pair; a block has a single pen and takes the width as it
      // is.
      const TLineWidths w = NewLineWidths(l->Pen().Width, l->SelectedPen().Width, width);
      TDiagramPen pen = l->Pen(), selected = l->SelectedPen();
      pen.Width = w.Pen;
      selected.Width = w.Selected;
      l->SetPen(pen);
      l->SetSelectedPen(selected);
    }
  }
}

void TkvWorkSurfaceForm::miDiagramCutClick(TObject*) { Scene()->CutSelection(); }
void TkvWorkSurfaceForm::miDiagramCopyClick(TObject*) { Scene()->CopySelection(); }

void TkvWorkSurfaceForm::miDiagramPasteClick(TObject*) {
  std::u16string error;
  if (!Scene()->CanPaste()) return;
  // The pasted shapes belong to the surface, as the palette's do.
  if (!Scene()->PasteFromClipboard(Diagram, error)) ShowMessage(error);
}

void TkvWorkSurfaceForm::miDiagramEditTextClick(TObject*) {
  const std::vector<TDiagramBlock*> blocks = SelectedBlocks(Scene());
  if (blocks.empty()) return;
  // Only the block selected first is edited, however many are selected.
  TDiagramBlock* b = blocks.front();
  // The text is changed into the form the input box uses and back again, so the two calls must
  // stay a pair.
  const std::u16string text = GetGlobalDialogs()->GetStringInput(BlockTextForEditing(b->Text()), u"Edit Text", true);
  b->SetText(BlockTextFromEditing(text));
}

void TkvWorkSurfaceForm::miSetFontClick(TObject*) {
  const std::vector<TDiagramBlock*> blocks = SelectedBlocks(Scene());
  if (blocks.empty()) return;
  // The first block's font is offered as the start, and the answer then goes to all the selected
  // blocks.
  const TFont font = GetGlobalDialogs()->GetFont(blocks.front()->Font());
  for (TDiagramBlock* b : blocks) b->SetFont(font);
}

void TkvWorkSurfaceForm::miShadowClick(TObject*) {
  const std::vector<TDiagramBlock*> blocks = SelectedBlocks(Scene());
  if (blocks.empty()) return;
  // On when the first shape has none, else off, on every selected shape.
  const bool on = !blocks.front()->Shadow().Visible;
  // Every shape gets the same state and is not switched on its own: if the first has a shadow and
  // the second has none, both end without one.
  for (TDiagramBlock* b : blocks) {
    TBlockShadow shadow = b->Shadow();
    shadow.Visible = on;
    b->SetShadow(shadow);
  }
}

void TkvWorkSurfaceForm::miShapeColorClick(TObject*) {
  const std::vector<TDiagramBlock*> blocks = SelectedBlocks(Scene());
  if (blocks.empty()) return;
  const TColor colour = GetGlobalDialogs()->GetColour(blocks.front()->Color());
  for (TDiagramBlock* b : blocks) {
    b->SetColor(colour);
    // The colour used while selected is kept apart, and without this line a shape would show its
    // old colour as long as it is selected.
    b->SetSelColor(colour);
  }
}

void TkvWorkSurfaceForm::miLineColorClick(TObject*) {
  // Only lines are gathered. The edge of a selected block keeps its colour.
  std::vector<TDiagramLine*> lines;
  for (int32_t i = 0; i < Scene()->SelectedCount(); ++i)
    if (auto* l = dynamic_cast<TDiagramLine*>(Scene()->Selecteds(i))) lines.push_back(l);
  if (lines.empty()) return;
  const TColor colour = GetGlobalDialogs()->GetColour(lines.front()->Pen().Color);
  for (TDiagramLine* l : lines) {
    TDiagramPen pen = l->Pen();
    pen.Color = colour;
    l->SetPen(pen);
  }
}

void TkvWorkSurfaceForm::miLineStyleClick(TObject*) {
  if (LineStyleSelector == nullptr) LineStyleSelector = new TfrmLineStyle(this);
  LineStyleSelector->ShowModal();
  // The style is read and applied whichever way the dialog was left; with no item ever chosen this
  // is solid.
  const TPenStyle style = LineStyleSelector->LineStyle();
  for (int32_t i = 0; i < Scene()->SelectedCount(); ++i) {
    if (auto* b = dynamic_cast<TDiagramBlock*>(Scene()->Selecteds(i))) {
      TDiagramPen pen = b->Pen();
      pen.Style = style;
      b->SetPen(pen);
    } else if (auto* l = dynamic_cast<TDiagramLine*>(Scene()->Selecteds(i))) {
      // Both pens take the style, so a line looks the same in this respect whether or not it is
      // selected.
      TDiagramPen pen = l->Pen(), selected = l->SelectedPen();
      pen.Style = style;
      selected.Style = style;
      l->SetPen(pen);
      l->SetSelectedPen(selected);
    }
  }
}

void TkvWorkSurfaceForm::miTransparencyClick(TObject*) {
  const std::vector<TDiagramBlock*> blocks = SelectedBlocks(Scene());
  if (blocks.empty()) return;
  const int32_t value = GetGlobalDialogs()->GetIntegerFromUser(u"Transparency (Higher number is more transparent)",
                                                               blocks.front()->Transparency(), 100, 0);
  // 0 is a valid answer, so only a negative one means that the user gave none.
  if (value < 0) return;
  for (TDiagramBlock* b : blocks) b->SetTransparency(value);
}

void TkvWorkSurfaceForm::PlaceAttachmentBlock(TDiagramBlock* aBlock, TDiagramBlock* aItem) {
  // The placer remembers how many attachments the item already has, so each call gives the next
  // free place. It must be reset before the first attachment of another item.
  const TAttachmentPlacer::TPlace place = Placer.Next(aItem->Left(), aItem->Top(), aItem->Width());
  aBlock->SetLeft(place.Left);
  aBlock->SetTop(place.Top);
  // The link runs from the item's right edge to the left edge of the attachment, 30 per cent down.
  // AddLinkPoint returns the index by which the line's ends refer to these points.
  const int32_t own = aBlock->AddLinkPoint(0, 30);
  const int32_t itemPoint = aItem->AddLinkPoint(100, place.LinkY);
  // The class name matters: ClearItems, ShowHideItemsClick and AddAttachmentBlocks know a link by
  // it and leave the user's own lines alone.
  auto* line = new TkvWorkflowLine(this, KindInfo(u"TkvLinkLine", true));
  line->SetPen(TDiagramPen{TPenStyle::psDot, 2, clBlack});
  line->SetSelectedPen(TDiagramPen{TPenStyle::psDot, 3, clBlack});
  line->SetSource(aItem, itemPoint);
  line->SetTarget(aBlock, own);
  line->SetDiagram(Scene());
  // Attachments start folded away. The collapsable mark is also what CollapseComments looks for,
  // so link points without it are passed over there.
  aItem->SetLinkPointCollapsable(itemPoint, true);
  aItem->SetLinkPointCollapsed(itemPoint, true);
}

TkvCommentBlock* TkvWorkSurfaceForm::AddFileNoteBlock(int32_t aID, const std::u16string& aFileName,
                                                      const std::u16string& aMemo, int32_t aColor,
                                                      TDiagramBlock* aItem) {
  auto* note = new TkvCommentBlock(this);
  note->SetDiagram(Scene());
  note->ID = aID;
  // Together with the ID this lets a double-click open the record. It also keeps
  // DiagramDControlResizing from taking a file note's size for the size of comments.
  note->TableName = u"FileNotes";
  note->FileName = aFileName;
  note->SetColor(TColor(FileNoteColor(aColor)));
  note->SetSelColor(TColor(FileNoteColor(aColor)));
  note->SetText(FileNoteText(aFileName, aMemo));
  note->SetWidth(kFileNoteWidth);
  note->SetHeight(FileNoteHeight(aMemo));
  PlaceAttachmentBlock(note, aItem);
  note->BringToFront();
  return note;
}

std::u16string TkvWorkSurfaceForm::SaveDiagramToText() const { return Scene()->SaveToText(); }

bool TkvWorkSurfaceForm::LoadDiagramFromText(const std::u16string& aText, std::u16string& aError) {
  // The old shapes go before the text is read, so a load that fails does not bring them back; the
  // caller gets False and the reason.
  Scene()->Clear();
  if (!Scene()->LoadFromText(aText, this, aError)) return false;
  // Must follow the load, since freezing reaches only the shapes that are there.
  SetFrozen(true);
  return true;
}

void TkvWorkSurfaceForm::miLoadDiagramClick(TObject*) {
  if (DiagramModified() &&
      !GetGlobalDialogs()->SimpleCheck(
          u"Are you sure?\rDiagram has been modified, if you load changes will be lost."))
    return;
  const std::u16string file = GetGlobalDialogs()->GetFileName(u"");
  if (file.empty()) return;
  // Binary mode hands the bytes on unchanged, so the text is exactly what was saved before it is
  // decoded from UTF-8.
  std::ifstream in(ZQBToUtf8(file), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators read from the buffer and do not mark the stream's end, so this test is there for
  // a file that could not be opened.
  if (!in && !in.eof()) {
    ShowMessage(std::u16string(u"Could not read ").append(file));
    return;
  }
  const std::u16string text = ZQBFromUtf8(bytes);
  std::u16string error;
  if (!LoadDiagramFromText(text, error)) ShowMessage(error);
}

void TkvWorkSurfaceForm::miSaveDiagramClick(TObject*) {
  const std::u16string file = GetGlobalDialogs()->GetSaveFileName(u"", u"", u"");
  if (file.empty()) return;
  std::ofstream out(ZQBToUtf8(file), std::ios::binary);
  out << ZQBToUtf8(SaveDiagramToText());
  // The file is closed before the test, so that an error while the last bytes are written is
  // noticed as well. The drawing counts as saved only after that.
  out.close();
  if (!out) {
    std::u16string message = u"Could not write ";
    message += file;
    ShowMessage(message);
    return;
  }
  SetDiagramModified(false);
}

void TkvWorkSurfaceForm::miSaveImageClick(TObject*) {
  const std::u16string file = GetGlobalDialogs()->GetSaveFileName(u"jpg", u"Ulmex WorkSurface", u"JPG Image|*.jpg");
  if (file.empty()) return;
  if (!Scene()->SaveToJpeg(file)) ShowMessage(std::u16string(u"Could not write ").append(file));
}

void TkvWorkSurfaceForm::miPrintClick(TObject*) {
  const std::u16string file = GetGlobalDialogs()->GetSaveFileName(u"pdf", u"Ulmex WorkSurface", u"PDF|*.pdf");
  if (!file.empty() && !Scene()->PrintToPdf(file)) ShowMessage(std::u16string(u"Could not write ").append(file));
}

void TkvWorkSurfaceForm::DoCloseQuery(TObject* Sender, bool& CanClose) {
  if (DiagramModified())
    CanClose = GetGlobalDialogs()->SimpleCheck(
        u"Exit: Are you sure?\rDiagram has been modified, if you exit changes will be lost.");
  // The base class has its say only if the user did not refuse. An unmodified drawing leaves
  // CanClose as it came in.
  if (CanClose) TkvForm::DoCloseQuery(Sender, CanClose);
}

// ---- The kinds of items of a business-object surface ----

void TkvItemBlockProperties::SetObjectProperties(const std::u16string& Value) {
  if (!Placement.SetObjectProperties(Value)) ShowMessage(kItemWiderThanBounds);
}

// Stores the placement as text in the kind's resource row, if it has one, and reads the same text
// back in, so that the kind holds just what the next load will find.
void TkvItemBlockProperties::SaveSettings() {
  const std::u16string text = ObjectProperties();
  if (ResourceID > 0) ResourceByID(ResourceID)->UpdateObjectProperties(text);
  Placement.SetObjectProperties(text);
}

// ---- The business-object surface ----

namespace {

std::u16string Text16(int64_t aValue) {
  const std::string t = std::to_string(aValue);
  return std::u16string(t.begin(), t.end());
}

// The first of the columns the query has (nullptr: none).
TField* FirstField(TDataSet* aQ, std::initializer_list<const char16_t*> aNames) {
  // The order of the names is the order of preference: with Name and Title both present, Name is
  // used. A column that is present but null still wins over a later one.
  for (const char16_t* n : aNames)
    if (TField* f = aQ->FindField(n)) return f;
  return nullptr;
}

// A record's colour from the first of StateID, ColorID and Color present.
bool RowColor(TDataSet* aQ, TColor& aColor) {
  TField* f = FirstField(aQ, {u"StateID", u"ColorID", u"Color"});
  if (f == nullptr) return false;
  // A null is looked up as colour 0, so a colour column always gives a colour. False means that
  // there is no such column, and AddRowItem then paints the item white.
  aColor = FrameworkFunctions()->FrameworkColor(f->IsNull() ? 0 : f->AsInteger());
  return true;
}

std::vector<uint8_t> BlobBytes(TDataSet* aQ, TField* aField) {
  std::vector<uint8_t> bytes;
  // A null, a missing stream and a blob of no length all give an empty result, which AddImageBlock
  // treats as a picture that is gone.
  if (aField->IsNull()) return bytes;
  std::unique_ptr<TStream> blob(aQ->CreateBlobStream(aField, bmRead));
  if (blob == nullptr) return bytes;
  bytes.resize(size_t(blob->Size()));
  if (!bytes.empty()) blob->ReadBuffer(bytes.data(), int32_t(bytes.size()));
  return bytes;
}

std::u16string StringOf(TDataSet* aQ, std::initializer_list<const char16_t*> aNames) {
  TField* f = FirstField(aQ, aNames);
  return f != nullptr ? f->AsString() : std::u16string();
}

}  // namespace

TkvBOWorkSurfaceForm::TkvBOWorkSurfaceForm(TComponent* AOwner) : TkvWorkSurfaceForm(AOwner) {
  // The drawing of this surface lives in its resource and not in a file. The entries are hidden
  // and not removed, and TidySpacers then hides the spacers left without neighbours.
  for (const char16_t* caption : {u"Load Diagram", u"Save Diagram"})
    if (TMenuItem* mi = pmBaseDiagram->ItemByCaption(caption)) mi->Visible = false;
  pmDesigningDiagram->AddSpacer();
  miShowHideItems = pmDesigningDiagram->AddItem(u"Show / Hide \"Items\" Layer",
                                                [this](TObject*) { ShowHideItemsClick(); }, u"", -1, true);

  pnlExtraControls = new TPanel(this);
  pnlExtraControls->SetName(u"pnlExtraControls");
  pnlExtraControls->SetParent(this);
  pnlExtraControls->SetAlign(alRight);
  pnlExtraControls->SetWidth(160);
  pnlExtraControls->SetBevelOuter(TPanel::bvNone);
  pnlExtraControls->SetCaption(u"");
  cgWhatToShow = new TCheckListBox(this);
  cgWhatToShow->SetParent(pnlExtraControls);
  cgWhatToShow->SetAlign(alBottom);
  cgWhatToShow->SetHeight(WhatToShowHeight(0));
  cgWhatToShow->OnClickCheck = [this](TObject*) { WhatToShowChange(); };
  lblWhatToShow = new TLabel(this);
  lblWhatToShow->SetParent(pnlExtraControls);
  lblWhatToShow->SetAlign(alBottom);
  lblWhatToShow->SetCaption(u"What To Show");
  // One query serves both the items and their attachments, so each user closes it before the next
  // text is run, and rows must not be read across such a step.
  LocalQ = new TkvQuery(this);

  // The right button's menu is chosen by what lies under the mouse, once
  // the press is over (a menu shown during the press would share the
  // view's mouse grab).
  QObject::disconnect(Diagram, &QWidget::customContextMenuRequested, nullptr, nullptr);
  // This takes the place of the base class's handler, which is disconnected first; with both in
  // place one right click would open two menus.
  QObject::connect(Diagram, &QWidget::customContextMenuRequested, Diagram, [this](const QPoint& aPos) {
    if (TDiagramControl* c = Diagram->ControlAt(aPos))
      DiagramDControlMouseDown(c, mbRight);
    else
      DiagramMouseDown(mbRight);
  });
  Diagram->OnControlDblClick = [this](TObject*, TDiagramControl* c) { DiagramDControlDblClick(c); };
  Diagram->OnControlMouseEnter = [this](TObject*, TDiagramControl* c) { BlockMouseEnter(c); };
  Diagram->OnControlMouseLeave = [this](TObject*, TDiagramControl* c) { BlockMouseLeave(c); };
  // Only the left button is handled at the press. The right one comes through the context menu
  // signal above.
  Diagram->OnControlMouseDown = [this](TObject*, TDiagramControl* c, TMouseButton b, TShiftState, int32_t, int32_t) {
    if (b == mbLeft) DiagramDControlClick(c);
  };
  Diagram->OnAfterMove = [this](TObject*) {
    for (int32_t i = 0; i < Scene()->SelectedCount(); ++i) {
      TDiagramControl* c = Scene()->Selecteds(i);
      // The handler is called for every kind of shape, but it acts on comments alone, where it
      // stores a changed size.
      DiagramDControlResizing(c);
      // An item's resource icon goes with it.
      if (auto* item = dynamic_cast<TkvItemBlock*>(c); item != nullptr && item->ResourceNameBlock != nullptr) {
        item->ResourceNameBlock->SetLeft(item->Left() + 10);
        item->ResourceNameBlock->SetTop(item->Top() + item->Height() - 42);
      }
    }
  };

  pmBaseDiagram->AddSpacer();
  pmBaseDiagram->AddItem(u"Bring To Front", [this](TObject*) {
    for (int32_t i = 0; i < Scene()->SelectedCount(); ++i) Scene()->Selecteds(i)->BringToFront();
  }, u"", 340, true);
  pmBaseDiagram->AddItem(u"Send To Back", [this](TObject*) {
    for (int32_t i = 0; i < Scene()->SelectedCount(); ++i) Scene()->Selecteds(i)->SendToBack();
  }, u"", 341, true);
  pmBaseDiagram->AddSpacer();
  miItemShowHideExtraControls = pmBaseDiagram->AddItem(
      u"Show/Hide \"What to Show\" panel", [this](TObject*) { ShowHideExtraControlsClick(); }, u"", -1, true);
  miItemShowHideExtraControls->Checked = true;
  pmBaseDiagram->AddItem(u"Collapse Comments", [this](TObject*) { CollapseComments(); }, u"", 142, true);
  pmBaseDiagram->AddItem(u"Refresh Items", [this](TObject*) { LoadDiagramItems(); }, u"", 48, true);
  pmBaseDiagram->AddSpacer();
}

TkvBOWorkSurfaceForm::~TkvBOWorkSurfaceForm() {
  // The items (and the menus they own) go before the menus' images.
  Scene()->Clear();
}

void TkvBOWorkSurfaceForm::AddAllObjects() {
  RegisterAllObjects();
  RegisterDiagramClass(u"TkvItemBlock", u"Variable", u"Variable Item",
                       [](TComponent* O) -> TDiagramControl* { return new TkvItemBlock(O); });
  RegisterDiagramClass(u"TkvCommentBlock", u"Variable", u"Comment",
                       [](TComponent* O) -> TDiagramControl* { return new TkvCommentBlock(O); });
  RegisterDiagramClass(u"TkvLinkLine", u"Variable", u"Link to Comment", [](TComponent* O) -> TDiagramControl* {
    return new TkvWorkflowLine(O, KindInfo(u"TkvLinkLine", true));
  });
  RegisterDiagramClass(u"TkvDesigningItemBlock", u"Variable", u"TkvDesigningItemBlock",
                       [](TComponent* O) -> TDiagramControl* { return new TkvDesigningItemBlock(O); });
}

TkvItemBlockProperties* TkvBOWorkSurfaceForm::KindByCaption(const std::u16string& aCaption) const {
  for (TkvItemBlockProperties* p : FKinds)
    if (p->ItemName == aCaption) return p;
  return nullptr;
}

// Prepares the surface for its resource: settings, item kinds and drawing. It loads no items; they
// come with SetSelectedID, or with SetSelectedDate on the calendar.
void TkvBOWorkSurfaceForm::SetResourceID(int32_t Value) {
  FResourceID = Value;
  TkvResource* res = ResourceByID(Value);
  // The name must be set first: it is the section of all the settings below, and LoadWhatToShow
  // finds the surface's kinds by it.
  WorksurfaceName = res->ResName;
  const bool show = SystemIniFile()->ReadBool(WorksurfaceName, u"ShowExtraControls", true, true);
  pnlExtraControls->SetVisible(show);
  miItemShowHideExtraControls->Checked = show;
  if (TMenuItem* start = pmBaseDiagram->ItemByCaption(u"Start Editing Diagram"))
    start->Enabled = DBObject()->GetSecurityLevel() > 100;
  LoadWhatToShow();
  // A drawing that cannot be read leaves an empty surface and a message. The kinds are already
  // loaded by then, so the items can still be shown.
  try {
    SetObjectProperties(res->ObjectProperties);
  } catch (const std::exception& e) {
    ShowMessage(WorksurfaceLoadFailed(WorksurfaceName, ZQBFromUtf8(e.what())));
    Scene()->Clear();
  }
  // New comments get this size, 250 wide and 350 high until the user has resized one.
  CommentHeight = SystemIniFile()->ReadInteger(WorksurfaceName, u"CommentHeight", 350, true);
  CommentWidth = SystemIniFile()->ReadInteger(WorksurfaceName, u"CommentWidth", 250, true);
}

void TkvBOWorkSurfaceForm::SetObjectProperties(const std::u16string& Value) {
  FObjectProperties = Value;
  // No stored drawing is a valid state and gives an empty surface, not an error.
  if (Value.empty()) {
    Scene()->Clear();
    return;
  }
  std::u16string error;
  if (!LoadDiagramFromText(Value, error)) throw Exception(WorksurfaceLoadProblem(ResourceID()));
}

void TkvBOWorkSurfaceForm::SetSelectedID(int32_t Value) {
  FSelectedID = Value;
  LoadDiagramItems();
}

void TkvBOWorkSurfaceForm::LoadWhatToShow() {
  // Filling the check list could report changes of its own; while this is set, WhatToShowChange
  // does not reload the items.
  SettingWhatToShow = true;
  for (TMenuItem* mi : AddItems) delete mi;
  AddItems.clear();
  cgWhatToShow->Clear();
  // The areas shown while editing point into these kinds, so this must not run before
  // miStopEditingDiagramClick has removed them.
  for (TkvItemBlockProperties* p : FKinds) delete p;
  FKinds.clear();
  if (ResourceID() > 0) {
    // Every row of the query: the kinds of a surface are its own rows,
    // whatever level they were given (the surface's level checks the user).
    TkvResourcesQ* q = ResourcesQuery();
    q->First();
    // The walk keeps only the IDs. The resources are fetched afterwards, so nothing below depends
    // on where the query stands.
    std::vector<int32_t> ids;
    while (!q->Eof()) {
      TkvResource* r = q->ResAtCurrentRow();
      if (r->ResName == WorksurfaceName && r->Component == kItemKindComponent) ids.push_back(r->ID);
      q->Next();
    }
    const int32_t level = DBObject()->GetSecurityLevel();
    for (int32_t id : ids) {
      TkvResource* r = ResourceByID(id);
      auto* p = new TkvItemBlockProperties(this);
      p->ResourceID = r->ID;
      p->SetObjectProperties(r->ObjectProperties);
      p->SQLStr = r->SQLStr;
      p->ItemName = r->TargetTable;
      // The kinds and the check list are filled in step: entry k of the list belongs to kind k,
      // and LoadDiagramItems relies on it. A row skipped in one must be skipped in the other.
      FKinds.push_back(p);
      cgWhatToShow->Add(r->TargetTable);
      // A kind without a stored tick is shown.
      cgWhatToShow->SetChecked(cgWhatToShow->Count() - 1,
                               SystemIniFile()->ReadBool(WorksurfaceName + u"WhatToShow", r->TargetTable, true, true));
      if (TkvBusinessObject* bo = BusinessObjectByName(r->TargetTable, false)) {
        // AddItemClick gets the table back by cutting the first four characters off this caption,
        // so "Add " must keep its length.
        TMenuItem* add = pmBaseDiagram->AddItem(u"Add " + r->TargetTable, [this](TObject* S) { AddItemClick(S); },
                                                u"", 105, level >= bo->SecurityLevel);
        AddItems.push_back(add);
      }
    }
  }
  cgWhatToShow->SetHeight(WhatToShowHeight(cgWhatToShow->Count()));
  SettingWhatToShow = false;
}

void TkvBOWorkSurfaceForm::WhatToShowChange() {
  for (int32_t i = 0; i < cgWhatToShow->Count(); ++i)
    SystemIniFile()->WriteBool(WorksurfaceName + u"WhatToShow", cgWhatToShow->Strings(i), cgWhatToShow->Checked(i),
                               true);
  // The ticks are stored in either case. Only the reload is held back while LoadWhatToShow fills
  // the list.
  if (!SettingWhatToShow) LoadDiagramItems();
}

void TkvBOWorkSurfaceForm::ShowHideExtraControlsClick() {
  miItemShowHideExtraControls->Checked = !miItemShowHideExtraControls->Checked;
  pnlExtraControls->SetVisible(miItemShowHideExtraControls->Checked);
  SystemIniFile()->WriteBool(WorksurfaceName, u"ShowExtraControls", pnlExtraControls->Visible(), true);
}

void TkvBOWorkSurfaceForm::ShowHideItemsClick() {
  ItemsVisible = !ItemsVisible;
  // The tick means hidden, the reverse of ItemsVisible.
  miShowHideItems->Checked = !ItemsVisible;
  for (int32_t i = 0; i < Scene()->ControlCount(); ++i) {
    TDiagramControl* c = Scene()->Controls(i);
    if (auto* d = dynamic_cast<TkvDesigningItemBlock*>(c)) {
      d->SetVisible(ItemsVisible);
      // The samples are switched together with their area, as they belong to it in the user's eyes
      // though not by ownership.
      if (d->ItemBlock != nullptr) d->ItemBlock->SetVisible(ItemsVisible);
      if (d->StackBlock != nullptr) d->StackBlock->SetVisible(ItemsVisible);
    } else if (dynamic_cast<TkvItemBlock*>(c) != nullptr || dynamic_cast<TkvCommentBlock*>(c) != nullptr ||
               dynamic_cast<TkvResourceNameBlock*>(c) != nullptr || dynamic_cast<TkvImageBlock*>(c) != nullptr ||
               c->ClassInfo()->Name == std::u16string(u"TkvLinkLine")) {
      c->SetVisible(ItemsVisible);
    }
  }
}

bool TkvBOWorkSurfaceForm::FillItemSQL(const std::u16string& aSQLStr, std::u16string& aOut) {
  try {
    // Puts the selected ID into the kind's SQL: "JobID = %d" with 42 selected becomes "JobID =
    // 42". The calendar overrides this to fill in its day. A text that does not fit is reported,
    // and False keeps the query from being run.
    aOut = Format(aSQLStr, {Variant(SelectedID())});
    return true;
  } catch (const std::exception&) {
    ShowMessage(kItemSQLFormatError);
    return false;
  }
}

void TkvBOWorkSurfaceForm::OpenItemQuery(const std::u16string& aSQLStr) {
  // Closed before anything can go wrong: if the text cannot be filled, the query stays inactive,
  // and LoadDiagramItems goes on to the next kind.
  LocalQ->CloseUnprepare();
  std::u16string sql;
  if (!FillItemSQL(aSQLStr, sql)) return;
  LocalQ->RefreshData(sql);
}

TkvItemBlock* TkvBOWorkSurfaceForm::AddItemBlock(TkvItemBlockProperties* aProps) {
  auto* item = new TkvItemBlock(this);
  item->SetDiagram(Scene());
  // Left is the kind's running position. The caller moves it on after each item, which is what
  // sets the items side by side.
  item->SetBounds(aProps->Placement.Left, aProps->Placement.Top, aProps->Placement.Width, aProps->Placement.Height);
  item->BringToFront();
  return item;
}

void TkvBOWorkSurfaceForm::ClearItems() {
  // Removes what the records put on the drawing and leaves the user's own shapes. The walk goes
  // from the end, as each deletion shortens the list.
  for (int32_t i = Scene()->ControlCount() - 1; i >= 0; --i) {
    TDiagramControl* c = Scene()->Controls(i);
    if (dynamic_cast<TkvItemBlock*>(c) != nullptr || dynamic_cast<TkvCommentBlock*>(c) != nullptr ||
        dynamic_cast<TkvImageBlock*>(c) != nullptr || dynamic_cast<TkvResourceNameBlock*>(c) != nullptr ||
        dynamic_cast<TkvGroupingBlock*>(c) != nullptr || c->ClassInfo()->Name == std::u16string(u"TkvLinkLine")) {
      // An icon and its group go with their item; a sample item with its
      // bounds area.
      if (auto* icon = dynamic_cast<TkvResourceNameBlock*>(c); icon != nullptr && icon->Item != nullptr) continue;
      if (dynamic_cast<TkvGroupingBlock*>(c) != nullptr && dynamic_cast<TkvItemBlock*>(c->Owner()) != nullptr) continue;
      if (auto* item = dynamic_cast<TkvItemBlock*>(c); item != nullptr && dynamic_cast<TkvDesigningItemBlock*>(item->Owner()) != nullptr)
        continue;
      delete c;
      // Deleting an item also frees the icon and the group it owns, so several controls can vanish
      // at once. If 10 controls shrink to 7 while i is 9, i becomes 7 and the loop goes on at 6.
      i = std::min(i, Scene()->ControlCount());
    }
  }
  // Loading moved each kind's running position to the right; without the reset the next load would
  // go on from there.
  for (TkvItemBlockProperties* p : FKinds) p->ResetProperties();
}

// Rebuilds all items from the database. It deletes the present blocks, so no pointer to an item
// may be used after the call, and code that runs inside an item's own menu has to put the call
// off.
void TkvBOWorkSurfaceForm::LoadDiagramItems() {
  miShowHideItems->Checked = false;
  ClearItems();
  const int32_t level = DBObject()->GetSecurityLevel();
  for (int32_t k = 0; k < KindCount() && k < cgWhatToShow->Count(); ++k) {
    if (!cgWhatToShow->Checked(k)) continue;
    TkvItemBlockProperties* P = Kind(k);
    OpenItemQuery(P->SQLStr);
    if (!LocalQ->Active()) continue;
    try {
      LoadKindItems(P, level);
    } catch (const std::exception& e) {
      // A result the surface cannot read (no ID column): the load stops
      // here with the reason.
      LocalQ->CloseUnprepare();
      ShowMessage(ZQBFromUtf8(e.what()));
      // Only the remaining kinds are given up. Items placed so far stay, and they still get their
      // layers and attachments.
      break;
    }
    LocalQ->CloseUnprepare();
  }
  // Layers first: the attachments do not exist yet, and each is brought to the front as it is
  // added.
  ArrangeLayers();
  AddAttachmentBlocks();
}

void TkvBOWorkSurfaceForm::LoadKindItems(TkvItemBlockProperties* P, int32_t level) {
  // A large result is announced, not cut: all its rows are still loaded.
  if (LocalQ->RecordCount() > kManyItems) ShowTimedMessage(ManyItemsWarning(LocalQ->RecordCount()));
  // The ID column is required: without it the load stops with its error.
  TField* idField = LocalQ->FieldByName(u"ID");
  TField* count = LocalQ->FindField(u"Count");
  // The presence of a Count column makes the kind a stacked one, whatever numbers its rows hold.
  P->IsStacked = count != nullptr;
  for (LocalQ->First(); !LocalQ->Eof(); LocalQ->Next()) {
    TItemRow row;
    row.Table = StringOf(LocalQ, {u"TableName", u"LinkTable"});
    TkvBusinessObject* bo = row.Table.empty() ? nullptr : BusinessObjectByName(row.Table, false);
    // A row that may not be shown is passed over before a block is made, so it leaves no gap in
    // the row of items.
    if (!ItemRowShown(!row.Table.empty(), bo != nullptr, bo != nullptr ? bo->SecurityLevel : 0, level)) continue;
    row.ID = idField->IsNull() ? 0 : idField->AsInteger();
    row.Title = StringOf(LocalQ, {u"Name", u"Title"});
    if (TField* ro = LocalQ->FindField(u"ReadOnly")) row.ReadOnly = !ro->IsNull() && ro->AsBoolean();
    row.Memo = StringOf(LocalQ, {u"Memo"});
    row.Hint = StringOf(LocalQ, {u"Hint"});
    row.HasColor = RowColor(LocalQ, row.Color);
    row.ResourceName = StringOf(LocalQ, {u"ResourceName"});
    if (count != nullptr) row.Count = count->IsNull() ? 0 : count->AsInteger();
    AddRowItem(P, row);
  }
}

TkvItemBlock* TkvBOWorkSurfaceForm::AddRowItem(TkvItemBlockProperties* P, const TItemRow& aRow) {
  TkvItemBlock* item = AddItemBlock(P);
  // The order of these calls matters: the ID comes before the resource name, which copies it to
  // the icon, and the title comes before the memo, which is built on it.
  item->ID = aRow.ID;
  item->SetTableName(aRow.Table);
  item->SetTitle(aRow.Title);
  item->ReadOnly = aRow.ReadOnly;
  item->SetMemo(aRow.Memo);
  item->SetHint(aRow.Hint);
  if (!aRow.Hint.empty()) item->setToolTip(ToQString(aRow.Hint));
  const TColor colour = aRow.HasColor ? aRow.Color : clWhite;
  item->SetColor(colour);
  item->SetSelColor(colour);
  item->SetResourceName(aRow.ResourceName);
  TDiagramBlock* last = item;
  if (P->IsStacked) {
    const int32_t shadows = StackShadowCount(aRow.Count);
    for (int32_t s = 1; s <= shadows; ++s) {
      // A shadow is given no table, so a double-click on it opens nothing, and it gets neither
      // attachments nor a new date.
      auto* shadow = new TkvItemBlock(this);
      shadow->IsStackBlock = true;
      shadow->SetDiagram(Scene());
      // Shadow s is shifted s times: with an item at 100, 50 and a shift of 5, 4 the first lies at
      // 105, 54 and the second at 110, 58. Each is sent to the back, so the later ones lie behind
      // the earlier.
      shadow->SetBounds(item->Left() + s * P->Placement.StackXShift, item->Top() + s * P->Placement.StackYShift,
                        P->Placement.Width, P->Placement.Height);
      shadow->SetTransparency(25);
      shadow->SetHint(aRow.Hint);
      if (aRow.HasColor) {
        shadow->SetColor(colour);
        shadow->SetSelColor(colour);
      }
      shadow->SendToBack();
      last = shadow;
    }
  }
  // The next item starts 10 to the right of the last shadow, or of the item if it has none: a last
  // block at 110 that is 120 wide puts it at 240.
  P->SetLeft(last->Left() + last->Width() + 10);
  return item;
}

void TkvBOWorkSurfaceForm::ArrangeLayers() {
  std::vector<TDiagramControl*> all;
  // The controls are copied to a list of their own, so that restacking them cannot disturb the
  // walk.
  for (int32_t i = 0; i < Scene()->ControlCount(); ++i) all.push_back(Scene()->Controls(i));
  auto item = [](TDiagramControl* c) { return dynamic_cast<TkvItemBlock*>(c); };
  auto group = [](TDiagramControl* c) { return dynamic_cast<TkvGroupingBlock*>(c) != nullptr; };
  // Each layer keeps its own stacking: the drawing's shapes stay in the
  // order they were drawn in, however often the items are laid on them.
  auto layer = [&all](auto aWhich, bool aToFront) {
    std::vector<TDiagramControl*> in;
    std::copy_if(all.begin(), all.end(), std::back_inserter(in), aWhich);
    std::stable_sort(in.begin(), in.end(), [aToFront](TDiagramControl* a, TDiagramControl* b) {
      // Moving the shapes one by one must not turn their order round. Towards the front the lowest
      // goes first; towards the back the highest goes first, so the lowest is sent last and ends
      // at the bottom.
      return aToFront ? a->zValue() < b->zValue() : a->zValue() > b->zValue();
    });
    for (TDiagramControl* c : in) aToFront ? c->BringToFront() : c->SendToBack();
  };
  // From bottom to top the calls give: the drawing's shapes and lines, the stack shadows, the
  // items with their groups, the pictures, the comments. The shadows are sent back before the
  // drawing, which then goes behind them.
  layer([&](TDiagramControl* c) { return item(c) != nullptr && item(c)->IsStackBlock; }, false);
  layer([&](TDiagramControl* c) { return item(c) == nullptr && !group(c) && dynamic_cast<TkvPictureBlock*>(c) == nullptr; },
        false);
  layer([&](TDiagramControl* c) { return (item(c) != nullptr && !item(c)->IsStackBlock) || group(c); }, true);
  layer([](TDiagramControl* c) { return dynamic_cast<TkvPictureBlock*>(c) != nullptr; }, true);
  layer([](TDiagramControl* c) { return dynamic_cast<TkvCommentBlock*>(c) != nullptr; }, true);
}

void TkvBOWorkSurfaceForm::RecordFromControl(TDiagramControl* aControl, std::u16string& aTable, int32_t& aID,
                                             std::u16string& aResource) const {
  // Cleared first, so a control that stands for no record gives empty names and an ID of 0. An
  // icon gives a resource and no table; the other blocks give a table and no resource.
  aTable.clear();
  aResource.clear();
  aID = 0;
  if (auto* icon = dynamic_cast<TkvResourceNameBlock*>(aControl)) {
    aResource = icon->ResourceName;
    aID = icon->ID;
  } else if (auto* image = dynamic_cast<TkvImageBlock*>(aControl)) {
    aTable = u"Images";
    aID = image->ID;
  } else if (auto* item = dynamic_cast<TkvItemBlock*>(aControl)) {
    aTable = item->TableName();
    aID = item->ID;
  } else if (auto* comment = dynamic_cast<TkvCommentBlock*>(aControl)) {
    aTable = comment->TableName;
    aID = comment->ID;
  }
}

void TkvBOWorkSurfaceForm::DiagramDControlDblClick(TDiagramControl* aControl) {
  std::u16string table, resource;
  int32_t id = 0;
  RecordFromControl(aControl, table, id, resource);
  // Kept for the calendar, whose ExecuteResource reads it in place of the ID it is passed.
  UserClickedID = id;
  if (!resource.empty()) {
    ExecuteResource(resource, id);
    return;
  }
  // IDs up to 1 open nothing, just as AddAttachmentBlocks gathers nothing for them.
  if (table.empty() || id <= 1) return;
  if (TkvBusinessObject* bo = BusinessObjectByName(table, false)) {
    bo->SetParent(nullptr);
    bo->SetID(id);
    bo->Show();
  }
}

void TkvBOWorkSurfaceForm::ExecuteResource(const std::u16string& aResourceName, int32_t aID) {
  TkvResource* res = ResourceByName(aResourceName);
  res->SetVariableID(aID);
  res->Execute(nullptr);
}

void TkvBOWorkSurfaceForm::DiagramDControlClick(TDiagramControl* aControl) {
  if (dynamic_cast<TkvCommentBlock*>(aControl) != nullptr || dynamic_cast<TkvItemBlock*>(aControl) != nullptr ||
      dynamic_cast<TkvImageBlock*>(aControl) != nullptr || dynamic_cast<TkvGroupingBlock*>(aControl) != nullptr)
    aControl->BringToFront();
  // The item has just been raised above its own icon, so the icon follows it.
  if (auto* item = dynamic_cast<TkvItemBlock*>(aControl); item != nullptr && item->ResourceNameBlock != nullptr)
    item->ResourceNameBlock->BringToFront();
}

void TkvBOWorkSurfaceForm::PopupAtCursor(TkvPopupMenu* aMenu) {
  if (aMenu == nullptr) return;
  // The two menus of the surface are brought up to date here; an item's menu does it itself in its
  // OnPopup.
  if (aMenu == pmBaseDiagram || aMenu == pmDesigningDiagram) MenuPopup(aMenu);
  if (aMenu->OnPopup) aMenu->OnPopup(aMenu);
  const QPoint at = QCursor::pos();
  aMenu->Popup(at.x(), at.y());
}

void TkvBOWorkSurfaceForm::DiagramMouseDown(TMouseButton aButton) {
  if (aButton != mbRight) return;
  PopupAtCursor(EditingDiagram ? pmDesigningDiagram : pmBaseDiagram);
}

void TkvBOWorkSurfaceForm::DiagramDControlMouseDown(TDiagramControl* aControl, TMouseButton aButton) {
  if (aButton != mbRight) return;
  if (EditingDiagram) {
    // While editing, the selection counts and not the shape under the mouse: an area's own menu
    // opens only if that area is the one shape selected.
    auto* d = Scene()->SelectedCount() == 1 ? dynamic_cast<TkvDesigningItemBlock*>(Scene()->Selecteds(0)) : nullptr;
    PopupAtCursor(d != nullptr && d->PopupMenu != nullptr ? d->PopupMenu : pmDesigningDiagram);
    return;
  }
  auto* item = dynamic_cast<TkvItemBlock*>(aControl);
  // A shadow has no menu of its own, so a right click on it opens the surface's menu like one on a
  // drawn shape.
  PopupAtCursor(item != nullptr && item->PopupMenu != nullptr ? item->PopupMenu : pmBaseDiagram);
}

void TkvBOWorkSurfaceForm::BlockMouseEnter(TDiagramControl* aControl) {
  auto* item = dynamic_cast<TkvItemBlock*>(aControl);
  auto* image = dynamic_cast<TkvImageBlock*>(aControl);
  if ((item == nullptr || item->IsStackBlock) && image == nullptr) return;
  // The test above lets only items and image blocks through, and both are blocks, which is what
  // makes the cast valid.
  SetPenOf(static_cast<TDiagramBlock*>(aControl), 5, 5395026);
}

void TkvBOWorkSurfaceForm::BlockMouseLeave(TDiagramControl* aControl) {
  auto* item = dynamic_cast<TkvItemBlock*>(aControl);
  auto* image = dynamic_cast<TkvImageBlock*>(aControl);
  if ((item == nullptr || item->IsStackBlock) && image == nullptr) return;
  SetPenOf(static_cast<TDiagramBlock*>(aControl), 1, clBlack);
}

void TkvBOWorkSurfaceForm::miStartEditingDiagramClick(TObject* Sender) {
  TkvWorkSurfaceForm::miStartEditingDiagramClick(Sender);
  EditingDiagram = true;
  ItemsVisible = true;
  // The real items make room for the samples. This also resets the kinds' running positions, so
  // the samples are laid out from the original placement.
  ClearItems();
  for (TkvItemBlockProperties* p : FKinds) {
    auto* d = new TkvDesigningItemBlock(this);
    d->SetDiagram(Scene());
    d->PopupMenu = new TkvPopupMenu(d);
    d->PopupMenu->AddItem(u"Edit Properties of this Group", [this, d](TObject*) {
      // The area knows only the address of its placement, so the kind is found by comparing
      // addresses.
      TkvItemBlockProperties* props = nullptr;
      for (TkvItemBlockProperties* q : FKinds)
        if (&q->Placement == d->Properties()) props = q;
      if (props == nullptr) return;
      std::u16string text = props->ObjectProperties();
      TkvIniSettingsForm form(nullptr, u"DesigningBlockSettingsForm");
      form.SetIniString(text);
      form.ShowModal();
      if (!form.ChangesMade) return;
      text = form.IniString();
      props->SetObjectProperties(text);
      // The edited text goes to the kind, then to the blocks, and is read back from them before it
      // is stored, so the saved settings are those that the user sees on the drawing.
      d->SetProperties(&props->Placement, props->ItemName, props->IsStacked);
      d->ReadBackSettings();
      props->SaveSettings();
    }, u"", 16, true);
    d->SetProperties(&p->Placement, p->ItemName, p->IsStacked);
  }
}

void TkvBOWorkSurfaceForm::miStopEditingDiagramClick(TObject* Sender) {
  TkvWorkSurfaceForm::miStopEditingDiagramClick(Sender);
  EditingDiagram = false;
  if (ResourceID() <= 0) return;
  for (int32_t i = Scene()->ControlCount() - 1; i >= 0; --i) {
    auto* d = dynamic_cast<TkvDesigningItemBlock*>(Scene()->Controls(i));
    if (d == nullptr) continue;
    // The bounds of the blocks reach the placement first; saving the kind before that would store
    // the old ones.
    d->ReadBackSettings();
    for (TkvItemBlockProperties* p : FKinds)
      if (&p->Placement == d->Properties()) p->SaveSettings();
    // The samples are not owned by the area and must be deleted before it, while its pointers to
    // them can still be read. Up to three controls go in one pass, hence the new limit on i.
    delete d->ItemBlock;
    delete d->StackBlock;
    delete d;
    i = std::min(i, Scene()->ControlCount());
  }
  ItemsVisible = true;
  // The stored text must hold the drawing alone, so what the records put on it is cleared before
  // the drawing is turned into text and loaded again at the end.
  ClearItems();
  const std::u16string text = SaveDiagramToText();
  FObjectProperties = text;
  ResourceByID(ResourceID())->UpdateObjectProperties(text);
  SetDiagramModified(false);
  LoadDiagramItems();
}

void TkvBOWorkSurfaceForm::AddItemClick(TObject* Sender) {
  auto* mi = dynamic_cast<TMenuItem*>(Sender);
  if (mi == nullptr || mi->Caption().size() < 4) return;
  // The caption is "Add " and the table's name, so "Add Jobs" gives "Jobs".
  const std::u16string table = mi->Caption().substr(4);
  TkvBusinessObject* bo = BusinessObjectByName(table, false);
  if (bo == nullptr) return;
  bo->Insert();
  TkvItemBlockProperties* P = KindByCaption(table);
  try {
    TField* idField = bo->Dataset()->FindField(u"ID");
    // Asked before posting: a null ID at this point means that the database will give the number,
    // and after the post this could no longer be told.
    const bool generated = idField == nullptr || idField->IsNull();
    bo->Post();
    // A generated ID is the table's newest; the object is put on that
    // record (the dataset need not stand on it after posting).
    int32_t id = bo->ID();
    if (generated) {
      id = DBObject()->MaxID(table);
      if (bo->ID() != id) bo->SetID(id);
    }
    // The record has been added all the same; without a kind for its table there is just no
    // placement for a block.
    if (P == nullptr) return;
    TkvItemBlock* item = AddItemBlock(P);
    item->SetTableName(table);
    item->ID = id;
    item->SetTitle(Format(u"Dummy \"%s\" Record", {table}));
    P->SetLeft(item->Left() + item->Width() + 10);
  } catch (const std::exception& e) {
    // The user sees why the record was not added (nothing is placed).
    ShowMessage(u"Unable to auto-add event, as attempt to post the record created an error.\r" +
                ZQBFromUtf8(e.what()));
  }
}

// ---- Attachments ----

void TkvBOWorkSurfaceForm::AddAttachmentBlocks() {
  // Attachments from an earlier call go first, so calling this again does not double them.
  for (int32_t i = Scene()->ControlCount() - 1; i >= 0; --i) {
    TDiagramControl* c = Scene()->Controls(i);
    if (dynamic_cast<TkvCommentBlock*>(c) != nullptr || dynamic_cast<TkvImageBlock*>(c) != nullptr ||
        c->ClassInfo()->Name == std::u16string(u"TkvLinkLine")) {
      delete c;
      i = std::min(i, Scene()->ControlCount());
    }
  }
  std::vector<TkvItemBlock*> items;
  // The items are gathered before anything is added, since each attachment puts a new block into
  // the list being walked. Shadows and blocks without a proper record are left out.
  for (int32_t i = 0; i < Scene()->BlockCount(); ++i)
    if (auto* item = dynamic_cast<TkvItemBlock*>(Scene()->Blocks(i)))
      if (!item->IsStackBlock && !item->TableName().empty() && item->ID > 1) items.push_back(item);
  if (items.empty()) return;
  TkvDBObject* db = DBObject();
  // Tables and columns may be missing from a database. What exists is asked once, before the loop,
  // and a missing column is replaced by a constant under the same alias, so the code that reads
  // the rows stays the same.
  const bool comments = db->TableExists(u"Comments", false);
  const bool commentNames = comments && db->FieldExists(u"Comments", u"Name");
  const bool commentComplete = comments && db->FieldExists(u"Comments", u"Complete");
  const bool commentStatus = comments && db->FieldExists(u"Comments", u"StatusID");
  const bool fileNotes = db->TableExists(u"FileNotes", false) && db->FieldExists(u"FileNotes", u"FileName");
  const bool fileStatus = fileNotes && db->FieldExists(u"FileNotes", u"StatusID");
  const bool fileMemo = fileNotes && db->FieldExists(u"FileNotes", u"Memo");
  const bool images = db->TableExists(u"Images", false) && db->FieldExists(u"Images", u"ThumbImage");
  const bool status = db->TableExists(u"Status", false) && db->FieldExists(u"Status", u"Color");
  // Gives the SQL for an attachment's colour: the colour of its status, or 1 if it has none.
  // Without a status column or table the text is simply "1". AddCommentBlock takes 1 as no colour
  // of its own.
  auto statusColor = [&](const std::u16string& aTable, bool aHasStatus) {
    if (!aHasStatus || !status) return std::u16string(u"1");
    return u"COALESCE((SELECT S.Color FROM Status S WHERE S.ID = " + aTable + u".StatusID), 1)";
  };
  for (TkvItemBlock* item : items) {
    // The count of places starts anew for every item and then runs on through its comments, file
    // notes and images, so these do not share a place.
    Placer.Reset();
    // An attachment names its record by table and ID. The table name is put into quotes and passes
    // through sqlLiteral for that; the order by ID keeps the places the same from one load to the
    // next.
    const std::u16string where = u" WHERE LinkTable = '" + kvmodel::sqlLiteral(item->TableName()) + u"'" +
                                 u" AND LinkID = " + Text16(item->ID) + u" ORDER BY ID";
    if (comments) {
      std::u16string sql = u"SELECT ID, ";
      sql += commentNames ? u"Name" : u"''";
      sql += u" AS Name, ";
      sql += commentComplete ? u"Complete" : u"FALSE";
      sql += u" AS Complete, Memo, " + statusColor(u"Comments", commentStatus) + u" AS Colour FROM Comments" + where;
      LocalQ->RefreshData(sql);
      if (LocalQ->Active())
        for (LocalQ->First(); !LocalQ->Eof(); LocalQ->Next()) {
        std::u16string name = LocalQ->FieldByName(u"Name")->AsString();
        TField* complete = LocalQ->FieldByName(u"Complete");
        if (!complete->IsNull() && complete->AsBoolean()) name += u" (COMPLETE)";
        TField* colour = LocalQ->FieldByName(u"Colour");
        AddCommentBlock(LocalQ->FieldByName(u"ID")->AsInteger(), name, LocalQ->FieldByName(u"Memo")->AsString(),
                        colour->IsNull() ? 1 : colour->AsInteger(), item);
      }
      LocalQ->CloseUnprepare();
    }
    if (fileNotes) {
      std::u16string sql = u"SELECT ID, FileName, ";
      sql += fileMemo ? u"Memo" : u"''";
      sql += u" AS Memo, " + statusColor(u"FileNotes", fileStatus) + u" AS Colour FROM FileNotes" + where;
      LocalQ->RefreshData(sql);
      if (LocalQ->Active())
        for (LocalQ->First(); !LocalQ->Eof(); LocalQ->Next()) {
        TField* colour = LocalQ->FieldByName(u"Colour");
        AddFileNoteBlock(LocalQ->FieldByName(u"ID")->AsInteger(), LocalQ->FieldByName(u"FileName")->AsString(),
                         LocalQ->FieldByName(u"Memo")->AsString(), colour->IsNull() ? 1 : colour->AsInteger(), item);
      }
      LocalQ->CloseUnprepare();
    }
    if (images) {
      LocalQ->RefreshData(u"SELECT ID, ThumbImage FROM Images" + where);
      if (LocalQ->Active())
        for (LocalQ->First(); !LocalQ->Eof(); LocalQ->Next())
        AddImageBlock(LocalQ->FieldByName(u"ID")->AsInteger(), BlobBytes(LocalQ, LocalQ->FieldByName(u"ThumbImage")),
                      item);
      LocalQ->CloseUnprepare();
    }
  }
}

TkvCommentBlock* TkvBOWorkSurfaceForm::AddCommentBlock(int32_t aID, const std::u16string& aTitle,
                                                       const std::u16string& aMemo, int32_t aColor,
                                                       TDiagramBlock* aBlock) {
  auto* comment = new TkvCommentBlock(this);
  comment->SetDiagram(Scene());
  comment->ID = aID;
  comment->TableName = u"Comments";
  // The carriage returns are line breaks: the title, an empty line, then the memo.
  comment->SetText(aTitle + u"\r\r" + aMemo);
  // 1 stands for no status colour and leaves the note the colour it was made with.
  if (aColor != 1) {
    comment->SetColor(TColor(aColor));
    comment->SetSelColor(TColor(aColor));
  }
  comment->SetHeight(CommentHeight);
  comment->SetWidth(CommentWidth);
  PlaceAttachmentBlock(comment, aBlock);
  comment->BringToFront();
  return comment;
}

TkvImageBlock* TkvBOWorkSurfaceForm::AddImageBlock(int32_t aID, const std::vector<uint8_t>& aThumbImage,
                                                   TDiagramBlock* aBlock) {
  auto* image = new TkvImageBlock(this);
  image->SetDiagram(Scene());
  image->ID = aID;
  // The block is placed and linked before its picture is decoded, so an image that cannot be read
  // still shows as an empty block beside the message.
  PlaceAttachmentBlock(image, aBlock);
  image->BringToFront();
  QImage picture;
  if (aThumbImage.empty() ||
      !picture.loadFromData(reinterpret_cast<const uchar*>(aThumbImage.data()), int(aThumbImage.size()), "JPEG")) {
    ShowMessage(Format(u"Attempt to add reference to Image: %d failed. The image may have been deleted", {aID}));
    return image;
  }
  image->SetPicture(picture);
  // The picture is not scaled, so the block takes the picture's size.
  image->SetWidth(picture.width());
  image->SetHeight(picture.height());
  return image;
}

void TkvBOWorkSurfaceForm::CollapseComments() {
  for (int32_t i = 0; i < Scene()->BlockCount(); ++i)
    if (auto* item = dynamic_cast<TkvItemBlock*>(Scene()->Blocks(i)))
      for (int32_t p = 0; p < item->LinkPointCount(); ++p)
        if (item->LinkPoint(p).Collapsable) item->SetLinkPointCollapsed(p, true);
}

void TkvBOWorkSurfaceForm::DiagramDControlResizing(TDiagramControl* aControl) {
  auto* comment = dynamic_cast<TkvCommentBlock*>(aControl);
  // File notes are comment blocks too, but their size follows from their text. The table name
  // tells the two apart.
  if (comment == nullptr || comment->TableName != u"Comments") return;
  const int32_t height = int32_t(comment->Height()), width = int32_t(comment->Width());
  // This is called after each move as well, and a move that leaves the size alone writes no
  // settings.
  if (height == CommentHeight && width == CommentWidth) return;
  CommentHeight = height;
  CommentWidth = width;
  SystemIniFile()->WriteInteger(WorksurfaceName, u"CommentHeight", CommentHeight, true);
  SystemIniFile()->WriteInteger(WorksurfaceName, u"CommentWidth", CommentWidth, true);
}

// ---- The calendar surface ----

TkvBOCalendarWorkSurfaceForm::TkvBOCalendarWorkSurfaceForm(TComponent* AOwner) : TkvBOWorkSurfaceForm(AOwner) {
  DateNavigator = new TDateNavigator(this);
  DateNavigator->SetName(u"DateNavigator");
  DateNavigator->SetParent(pnlExtraControls);
  // The navigator takes the part of the panel that the label and the check list at the bottom
  // leave free.
  DateNavigator->SetAlign(alClient);
  DateNavigator->OnChange = [this](TObject*) { DateNavigatorSelectionChanged(); };
  // The panel is as wide as a whole month needs: narrower, the navigator
  // cuts off its last day columns.
  pnlExtraControls->SetWidth(std::max(pnlExtraControls->Width(), DateNavigator->Widget()->minimumSizeHint().width()));
  miItemShowHideExtraControls->SetCaption(u"Show/Hide \"What to Show\" panel and Calendar");
}

void TkvBOCalendarWorkSurfaceForm::SetSelectedDate(double Value) {
  // A date's fraction is its time of day: 45000.75 becomes 45000, so the surface always stands on
  // a whole day.
  FSelectedDate = std::floor(Value);
  // FSelectedDate must be set before this call. If the navigator reports the change,
  // DateNavigatorSelectionChanged finds both dates equal and does not load the items a second
  // time.
  DateNavigator->SetDate(FSelectedDate);
  LoadDiagramItems();
}

void TkvBOCalendarWorkSurfaceForm::DateNavigatorSelectionChanged() {
  if (DateNavigator->Date() != FSelectedDate) SetSelectedDate(DateNavigator->Date());
}

bool TkvBOCalendarWorkSurfaceForm::FillItemSQL(const std::u16string& aSQLStr, std::u16string& aOut) {
  // A text that cannot take the day raises to the caller.
  aOut = Format(aSQLStr, {Variant(DBObject()->Engine()->DateToSQLStr(FSelectedDate))});
  return true;
}

void TkvBOCalendarWorkSurfaceForm::ExecuteResource(const std::u16string& aResourceName, int32_t) {
  TkvResource* res = ResourceByName(aResourceName);
  // The resource gets the surface's day as well as the record, and both must be set before it is
  // executed. The ID is the one noted at the double-click.
  res->MinDate = DBObject()->Engine()->DateToSQLStr(FSelectedDate);
  res->SetVariableID(UserClickedID);
  res->Execute(nullptr);
}

void TkvBOCalendarWorkSurfaceForm::AddItemClick(TObject* Sender) {
  // The base class adds the record and its block; what follows fills in the day. If no record came
  // of it or its object is not shown, the dates are left alone.
  TkvBOWorkSurfaceForm::AddItemClick(Sender);
  auto* mi = dynamic_cast<TMenuItem*>(Sender);
  if (mi == nullptr || mi->Caption().size() < 4) return;
  const std::u16string table = mi->Caption().substr(4);
  TkvBusinessObject* bo = BusinessObjectByName(table, false);
  TkvDBObject* db = DBObject();
  if (bo == nullptr || !db->TableExists(table, false) || !bo->Visible() || bo->ID() <= 0) return;
  bo->Dataset()->StartEditing();
  // NewRecordDates asks through the function which columns the table has and answers with the
  // fields to fill. The values are not posted here: the record is left in edit mode.
  for (const auto& [field, value] :
       NewRecordDates([&](const std::u16string& f) { return db->FieldExists(table, f); }, FSelectedDate))
    bo->Dataset()->FieldByName(field)->SetAsDateTime(value);
}

int32_t TkvBOCalendarWorkSurfaceForm::ChangeDates() {
  TkvDBObject* db = DBObject();
  const double picked = GetGlobalDialogs()->GetDate(FSelectedDate, u"Pick a new date for the item(s)");
  const std::u16string day = db->Engine()->DateToSQLStr(picked);
  // The items are gathered before the first change. Shadows and items without a table have no
  // record to move.
  std::vector<TkvItemBlock*> selected;
  for (int32_t i = 0; i < Scene()->BlockCount(); ++i)
    if (auto* item = dynamic_cast<TkvItemBlock*>(Scene()->Blocks(i)))
      if (item->Selected() && !item->IsStackBlock && !item->TableName().empty()) selected.push_back(item);
  int32_t moved = 0;
  TkvQuery* q = DBExecQ();
  for (TkvItemBlock* item : selected) {
    const std::u16string table = item->TableName();
    const TCalendarDateField field =
        ChooseDateField([&](const std::u16string& f) { return db->FieldExists(table, f); });
    // A table in which no date column is found cannot be moved, and its items are passed over
    // without a message.
    if (field.Field.empty()) continue;
    q->CloseUnprepare();
    q->RefreshData(DaysToNewDateSQL(day, field, table, item->ID));
    // The move is reckoned in days from the record's present date to the picked one. No row or a
    // null gives 0, which is treated like an item that is already there.
    const int32_t days = q->Active() && !q->Eof() && !q->Fields(0)->IsNull() ? q->Fields(0)->AsInteger() : 0;
    q->CloseUnprepare();
    // An item already on the day is passed over; the others still move.
    if (days == 0) continue;
    const std::u16string outcome = RunSQL(MoveDatesSQL(field, table, days, item->ID));
    // RunSQL reports in words, and success is known by how the text begins. A failure is shown and
    // the next item is tried; only moves that worked are counted and written to the edit history.
    if (outcome.rfind(u"SQL Executed OK", 0) != 0) {
      ShowMessage(outcome);
      continue;
    }
    db->LogEditHistory(table, u"Edt", -1, item->ID);
    ++moved;
  }
  if (moved == 0) {
    ShowTimedMessage(kSameDateNotice);
    return 0;
  }
  // The reload frees the blocks listed in selected, so it must wait until the loop is done with
  // them.
  LoadDiagramItems();
  ShowTimedMessage(DateMoveReport(moved));
  return moved;
}

void InstallWorkSurfaces() {
  // The program reaches the surfaces through this function and needs to know only the interface it
  // returns. aCalendar picks the kind of surface, and the new one is made with aOwner as its
  // owner.
  NeighbourWindows().WorkSurface = [](TComponent* aOwner, bool aCalendar) -> IkvWorkSurfaceForm* {
    if (aCalendar) return new TkvBOCalendarWorkSurfaceForm(aOwner);
    return new TkvBOWorkSurfaceForm(aOwner);
  };
}
