#include "framework/modeller/uWorkSurfaces.h"

#include <QHBoxLayout>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "framework/controls/uToolbars.h"
#include "framework/forms/uGlobalDialogs.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbqtconvert.h"

using namespace kvsurface;

namespace {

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

std::u16string NumberText(double aValue) {
  std::ostringstream s;
  s.precision(17);
  s << aValue;
  const std::string t = s.str();
  return std::u16string(t.begin(), t.end());
}

bool ReadNumber(const std::u16string& aText, double& aValue) {
  const std::string t(aText.begin(), aText.end());
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(v)) return false;
  aValue = v;
  return true;
}

void KeepRatioNoRotation(TDiagramControl* aControl) { aControl->SetRestrictions(crKeepRatio | crNoRotate); }

// A label in a second text cell above the block.
void AddLabel(TDiagramBlock* aBlock, const std::u16string& aText) {
  TTextCell cell;
  cell.Text = aText;
  aBlock->AddTextCell(cell);
}

void SetPenOf(TDiagramBlock* aBlock, int32_t aWidth, TColor aColor, TPenStyle aStyle = TPenStyle::psSolid) {
  TDiagramPen pen = aBlock->Pen();
  pen.Width = aWidth;
  pen.Color = aColor;
  pen.Style = aStyle;
  aBlock->SetPen(pen);
}

void SetFontColor(TDiagramBlock* aBlock, TColor aColor, bool aBold) {
  TFont font = aBlock->Font();
  font.Color = aColor;
  if (aBold) font.Style |= fsBold;
  aBlock->SetFont(font);
}

class TkvWorkflowBlock : public TDiagramBlock {
 public:
  TkvWorkflowBlock(TComponent* AOwner, const TClassInfo* aInfo) : TDiagramBlock(AOwner), FInfo(aInfo) {}
  const TClassInfo* ClassInfo() const override { return FInfo; }

 private:
  const TClassInfo* FInfo;
};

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
  auto it = infos.try_emplace(aClassName).first;
  if (!it->second)
    it->second = std::make_unique<TClassInfo>(TClassInfo{
        it->first.c_str(), aLine ? TDiagramLine::StaticClassInfo() : TDiagramBlock::StaticClassInfo()});
  return it->second.get();
}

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
      AddLabel(b, u"LX");
      b->SetOutline(ToPoints({{0, 70}, {25, 10}, {50, 70}, {75, 10}, {100, 70}}));
    } else if (aClassName == u"TkvWaterBlock") {
      b->SetColor(clNone);
      SetPenOf(b, 4, kBlue, TPenStyle::psDash);
      SetFontColor(b, kBlue, false);
      AddLabel(b, u"WATER");
      b->SetTransparency(20);
      b->SetOutline(ToPoints({{0, 30}, {25, 10}, {75, 60}, {100, 30}, {100, 50}, {75, 80}, {25, 30}, {0, 50}}));
    } else {
      b->SetColor(clNone);
      SetPenOf(b, 3, kGreen, TPenStyle::psDot);
      SetFontColor(b, kGreen, false);
      AddLabel(b, u"AIR");
      b->SetTransparency(20);
      b->SetOutline(ToPoints({{0, 40}, {25, 20}, {75, 70}, {100, 40}, {100, 60}, {75, 85}, {25, 35}, {0, 60}}));
    }
    b->SetShape(TBlockShape::bsOutline);
    KeepRatioNoRotation(b);
    return;
  }
  TkvWorkSurfaceForm::SetBlockDefaults(b);
  if (aClassName == u"TkvEllipseBlock") b->SetShape(TBlockShape::bsEllipse);
  if (aClassName == u"TkvCircleEndsBlock") b->SetShape(TBlockShape::bsRoundRect);
  if (aClassName == u"TkvTextBlock") {
    SetPenOf(b, 0, b->Pen().Color, TPenStyle::psClear);
  }
  if (aClassName == u"TkvPersonBlock") KeepRatioNoRotation(b);
  if (aClassName == u"TkvControlPointBlock") {
    b->SetHeight(24);
    b->SetWidth(24);
    SetPenOf(b, 1, b->Pen().Color);
    b->SetColor(kRed);
    b->SetSelColor(kRed);
    SetFontColor(b, kMaroon, true);
    AddLabel(b, u"CCP");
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

TDiagramControlFactory KindFactory(const TWorkSurfaceKind& aKind) {
  const std::u16string name = aKind.ClassName;
  if (name == u"TkvFlexibleTBlock") return [](TComponent* O) -> TDiagramControl* { return new TkvFlexibleTBlock(O); };
  if (name == u"TkvFlexiblePolygonBlock")
    return [](TComponent* O) -> TDiagramControl* { return new TkvFlexiblePolygonBlock(O); };
  if (aKind.IsLine)
    return [name](TComponent* O) -> TDiagramControl* {
      auto* line = new TkvWorkflowLine(O, KindInfo(name, true));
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

void TkvFlexibleTBlock::ShaftChanged() {
  if (LinkPointCount() != 2) {
    ClearLinkPoints();
    AddLinkPoint(0, 50);
    AddLinkPoint(100, 50);
  }
  SetOutline(ToPoints(FlexibleTOutline(CurrentShaftLength(), CurrentShaftWidth())));
}

void TkvFlexibleTBlock::SetShaftLength(double Value) {
  if (FShaft.SetLength(Value)) ShaftChanged();
}
void TkvFlexibleTBlock::SetShaftWidth(double Value) {
  if (FShaft.SetWidth(Value)) ShaftChanged();
}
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

void TkvFlexibleTBlock::DragShaftHandle(double aDx, double aDy) {
  FTempLength = FShaft.PreviewLength(aDx);
  FTempWidth = FShaft.PreviewWidth(aDy);
  ShaftChanged();
}

void TkvFlexibleTBlock::EndShaftDrag() {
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
  Out.emplace_back(u"ShaftLength", NumberText(FShaft.Length));
  Out.emplace_back(u"ShaftWidth", NumberText(FShaft.Width));
}

void TkvFlexibleTBlock::LoadProperty(const std::u16string& Key, const std::u16string& Value) {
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
  FPolyLen = std::clamp(Value, 0.0, 50.0);
  SetOutline(ToPoints(FlexiblePolygonOutline(CurrentPolyLen())));
}

void TkvFlexiblePolygonBlock::DragPolyHandle(double aDx, double aDy) {
  FTempPolyLen = DraggedPolyLen(aDx, aDy);
  FUseTemp = true;
  SetOutline(ToPoints(FlexiblePolygonOutline(CurrentPolyLen())));
}

void TkvFlexiblePolygonBlock::EndPolyDrag() {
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
  if (Key == u"Outline") SetOutline(ToPoints(FlexiblePolygonOutline(CurrentPolyLen())));
}

// ---- Item blocks ----

TkvItemBlock::TkvItemBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetShape(TBlockShape::bsRoundRect);
  SetHeight(200);
  SetWidth(120);
  if (TextCellCount() == 0) AddTextCell();
  TextCell(0).Clip = true;
  TextCell(0).WordWrap = true;
  SetRestrictions(Restrictions() | crNoRotate | crNoDelete);
  setCursor(Qt::PointingHandCursor);
}

void TkvItemBlock::SetTitle(const std::u16string& Value) {
  FTitle = Value;
  SetText(Value);
}

void TkvItemBlock::SetMemo(const std::u16string& Value) {
  if (Value == FMemo) return;
  FMemo = Value;
  SetText(ItemTextWithMemo(Text(), FTitle, Value));
}

TkvCommentBlock::TkvCommentBlock(TComponent* AOwner) : TFlowCommentBlock(AOwner) {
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
  SetRestrictions(Restrictions() | crNoRotate | crNoDelete);
}

void TkvDesigningItemBlock::SetProperties(TItemPlacement* Value, const std::u16string& aItemName, bool aStacked) {
  FProperties = Value;
  if (Value == nullptr) return;
  if (ItemBlock == nullptr) {
    ItemBlock = new TkvItemBlock(Owner() != nullptr ? Owner() : this);
    ItemBlock->SetDiagram(Diagram());
  }
  SetBounds(Value->BoundsLeft, Value->BoundsTop, Value->BoundsWidth, Value->BoundsHeight - Value->BoundsTop);
  std::u16string caption = u"Boundary area for \"";
  caption += aItemName;
  caption += u"\" Items";
  SetText(caption);
  ItemBlock->SetBounds(Left(), Top(), Value->Width, Value->Height);
  std::u16string dummy = u"DUMMY\r";
  dummy += aItemName;
  ItemBlock->SetText(dummy);
  ItemBlock->SetColor(8421504);
  ItemBlock->SetSelColor(8421504);
  ItemBlock->BringToFront();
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
  const double shiftX = StackBlock != nullptr ? StackBlock->Left() - ItemBlock->Left() : 0;
  const double shiftY = StackBlock != nullptr ? StackBlock->Top() - ItemBlock->Top() : 0;
  FProperties->FromBounds(Left(), Top(), Width(), Height(), ItemBlock->Width(), ItemBlock->Height(), shiftX, shiftY);
}

// ---- The surface ----

void TkvWorkSurfaceForm::SetBlockDefaults(TDiagramBlock* aBlock) {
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
    const bool line = name == u"TkvLinkLine";
    RegisterDiagramClass(name, u"Unused", name, [name, line](TComponent* O) -> TDiagramControl* {
      if (name == u"TkvItemBlock") return new TkvItemBlock(O);
      if (name == u"TkvCommentBlock") return new TkvCommentBlock(O);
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
  QObject::connect(Diagram, &QWidget::customContextMenuRequested, Diagram, [this](const QPoint& aPos) {
    if (FContextMenu == nullptr) return;
    MenuPopup(FContextMenu);
    const QPoint global = Diagram->viewport()->mapToGlobal(aPos);
    FContextMenu->Popup(global.x(), global.y());
  });
  BuildMenus();
  DiagramToolBar->SetVisible(false);
  FContextMenu = pmBaseDiagram;
  SetBounds(0, 0, 900, 640);
}

TkvWorkSurfaceForm::~TkvWorkSurfaceForm() {
  // The blocks go before the view that shows them.
  Scene()->Clear();
}

void TkvWorkSurfaceForm::BuildPalette() {
  auto* layout = new QHBoxLayout(DiagramToolBar->Widget());
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(1);
  for (const TWorkSurfaceKind& k : WorkSurfaceKinds()) {
    auto* button = new QToolButton(DiagramToolBar->Widget());
    button->setFixedSize(29, 29);
    button->setToolTip(ToQString(k.Caption));
    button->setText(ToQString(k.Caption.substr(0, 2)));
    const std::u16string name = k.ClassName;
    // The palette never stays in inserting mode: one click, one block.
    QObject::connect(button, &QToolButton::clicked, button, [this, name]() { Diagram->StartInserting(name); });
    layout->addWidget(button);
    PaletteButtons.push_back(button);
  }
  layout->addStretch(1);
}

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
  sub(u"Zoom In", 178, [this](TObject* S) { miZoomOutClick(S); }, aStep);
  sub(u"Zoom Out", 179, [this](TObject* S) { miZoomOutClick(S); }, -aStep);
  sub(u"Pick Zoom Percentage", -1, [this](TObject* S) { miPickZoomPercentageClick(S); }, 0);
  return zoom;
}

void TkvWorkSurfaceForm::BuildMenus() {
  pmBaseDiagram = new TkvPopupMenu(this);
  pmBaseDiagram->AddItem(u"Start Editing Diagram", [this](TObject* S) { miStartEditingDiagramClick(S); }, u"", 16, true);
  pmBaseDiagram->AddSpacer();
  AddZoomMenu(pmBaseDiagram, ZoomStep(false, true));
  pmBaseDiagram->AddSpacer();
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
  pmDesigningDiagram->AddItem(u"Select All", [this](TObject*) { Scene()->SelectAll(); }, u"", -1, true);
  pmDesigningDiagram->AddSpacer();
  pmDesigningDiagram->AddItem(u"Bring To Front", [this](TObject*) {
    for (int32_t i = 0; i < Scene()->SelectedCount(); ++i) Scene()->Selecteds(i)->BringToFront();
  }, u"", 340, true);
  pmDesigningDiagram->AddItem(u"Send To Back", [this](TObject*) {
    for (int32_t i = 0; i < Scene()->SelectedCount(); ++i) Scene()->Selecteds(i)->SendToBack();
  }, u"", 341, true);
  pmDesigningDiagram->AddItem(u"Redo", [this](TObject*) { Scene()->UndoStack()->redo(); }, u"", 343, true);
  pmDesigningDiagram->AddItem(u"Undo", [this](TObject*) { Scene()->UndoStack()->undo(); }, u"", 344, true);
  pmDesigningDiagram->AddSpacer();
  pmDesigningDiagram->AddItem(u"Line Width", [this](TObject* S) { miLineWidthClick(S); }, u"", 348, true);
  pmDesigningDiagram->AddItem(u"Transparency", [this](TObject* S) { miTransparencyClick(S); }, u"", 347, true);
}

void TkvWorkSurfaceForm::SetFrozen(bool Value) {
  FFrozen = Value;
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
  DiagramToolBar->SetVisible(true);
  FContextMenu = pmDesigningDiagram;
  SetFrozen(false);
}

void TkvWorkSurfaceForm::miStopEditingDiagramClick(TObject*) {
  DiagramToolBar->SetVisible(false);
  Diagram->CancelModes();
  FContextMenu = pmBaseDiagram;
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
  const int32_t zoom = GetGlobalDialogs()->GetIntegerFromUser(u"", Diagram->Zoom(), kMaxZoom, kMinZoom);
  if (zoom >= kMinZoom) Diagram->SetZoom(std::min(zoom, kMaxZoom));
}

void TkvWorkSurfaceForm::MenuPopup(TkvPopupMenu* aMenu) {
  if (TMenuItem* zoom = aMenu->ItemByCaption(u"Zoom"))
    for (int32_t i = 0; i < zoom->Count(); ++i) {
      TMenuItem* mi = zoom->Items(i);
      if (mi->Caption().rfind(u"Pick Zoom Percentage", 0) == 0) mi->SetCaption(PickZoomCaption(Diagram->Zoom()));
    }
  if (aMenu != pmDesigningDiagram) return;
  const bool any = Scene()->SelectedCount() > 0;
  for (const char16_t* caption : {u"Line Width", u"Transparency"})
    if (TMenuItem* mi = aMenu->ItemByCaption(caption)) mi->Enabled = any;
}

void TkvWorkSurfaceForm::miBackgroundColourClick(TObject*) {
  Scene()->SetColor(GetGlobalDialogs()->GetColour(Scene()->Color()));
}

void TkvWorkSurfaceForm::miLineWidthClick(TObject*) {
  TDiagramScene* scene = Scene();
  if (scene->SelectedCount() == 0) return;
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
  if (width < 0) return;
  for (int32_t i = 0; i < scene->SelectedCount(); ++i) {
    if (auto* b = dynamic_cast<TDiagramBlock*>(scene->Selecteds(i))) {
      TDiagramPen pen = b->Pen();
      pen.Width = width;
      b->SetPen(pen);
    } else if (auto* l = dynamic_cast<TDiagramLine*>(scene->Selecteds(i))) {
      const TLineWidths w = NewLineWidths(l->Pen().Width, l->SelectedPen().Width, width);
      TDiagramPen pen = l->Pen(), selected = l->SelectedPen();
      pen.Width = w.Pen;
      selected.Width = w.Selected;
      l->SetPen(pen);
      l->SetSelectedPen(selected);
    }
  }
}

void TkvWorkSurfaceForm::miTransparencyClick(TObject*) {
  TDiagramScene* scene = Scene();
  std::vector<TDiagramBlock*> blocks;
  for (int32_t i = 0; i < scene->SelectedCount(); ++i)
    if (auto* b = dynamic_cast<TDiagramBlock*>(scene->Selecteds(i))) blocks.push_back(b);
  if (blocks.empty()) return;
  const int32_t value = GetGlobalDialogs()->GetIntegerFromUser(u"Transparency (Higher number is more transparent)",
                                                               blocks.front()->Transparency(), 100, 0);
  if (value < 0) return;
  for (TDiagramBlock* b : blocks) b->SetTransparency(value);
}

void TkvWorkSurfaceForm::PlaceAttachmentBlock(TDiagramBlock* aBlock, TDiagramBlock* aItem) {
  const TAttachmentPlacer::TPlace place = Placer.Next(aItem->Left(), aItem->Top(), aItem->Width());
  aBlock->SetLeft(place.Left);
  aBlock->SetTop(place.Top);
  const int32_t own = aBlock->AddLinkPoint(0, 30);
  const int32_t itemPoint = aItem->AddLinkPoint(100, place.LinkY);
  auto* line = new TkvWorkflowLine(this, KindInfo(u"TkvLinkLine", true));
  line->SetPen(TDiagramPen{TPenStyle::psDot, 2, clBlack});
  line->SetSelectedPen(TDiagramPen{TPenStyle::psDot, 3, clBlack});
  line->SetSource(aItem, itemPoint);
  line->SetTarget(aBlock, own);
  line->SetDiagram(Scene());
  aItem->SetLinkPointCollapsable(itemPoint, true);
  aItem->SetLinkPointCollapsed(itemPoint, true);
}

TkvCommentBlock* TkvWorkSurfaceForm::AddFileNoteBlock(int32_t aID, const std::u16string& aFileName,
                                                      const std::u16string& aMemo, int32_t aColor,
                                                      TDiagramBlock* aItem) {
  auto* note = new TkvCommentBlock(this);
  note->SetDiagram(Scene());
  note->ID = aID;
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
  Scene()->Clear();
  if (!Scene()->LoadFromText(aText, this, aError)) return false;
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
  std::ifstream in(ZQBToUtf8(file), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  if (CanClose) TkvForm::DoCloseQuery(Sender, CanClose);
}
