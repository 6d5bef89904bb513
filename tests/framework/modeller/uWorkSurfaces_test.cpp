// The free work surface: its rules without windows as tables of cases (the
// 28 "Workflow" kinds, the zoom steps, the flexible T's limits and handle,
// the flexible polygon); offscreen, drawings saved and read back into a new
// surface, the viewing and editing states with their menus and the file
// questions answered by the test answerer. Under Xvfb: the surface viewing
// and editing, the palette's buttons probed.
#include "framework/modeller/uWorkSurfaces.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/controls/uToolbars.h"
#include "framework/forms/uFrameworkDialogs.h"
#include "framework/modeller/frmLineStyleSelector.h"
#include "framework/views/uImageResourcesLogic.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/support/ukvframeworkfixture.h"

namespace uWorkSurfaces_test {

namespace {

using namespace kvtest;
using namespace kvsurface;

// ---- The rules without windows ----

TEST(WorkSurfaceLogic, ZoomStepsAndCaption) {
  // Editing picks which step applies, 10 while viewing and 20 while editing; In picks the
  // direction. The last two rows sit at the ends of the range: 20 less 20 gives 10 rather than 0,
  // and 795 plus 10 gives 800 rather than 805.
  struct TCase {
    bool Editing, In;
    int32_t From, To;
  };
  const TCase cases[] = {{false, true, 100, 110}, {false, false, 100, 90}, {true, true, 100, 120},
                         {true, false, 100, 80},  {true, false, 20, 10},   {false, true, 795, 800}};
  // SteppedZoom gets no direction of its own, so the step from ZoomStep must carry the sign.
  for (const TCase& c : cases)
    EXPECT_EQ(SteppedZoom(c.From, ZoomStep(c.Editing, c.In)), c.To) << c.Editing << c.In << c.From;
  EXPECT_EQ(PickZoomCaption(110), u"Pick Zoom Percentage (110%)");
}

TEST(WorkSurfaceLogic, EditTextLineEnds) {
  // Stored is the block's text, Shown what the edit box is given, Back what returns to the block.
  // Back differs from Stored where the stored text mixes line ends: the third row comes back with
  // a bare CR for each of its three line ends.
  struct TCase {
    std::u16string Stored, Shown, Back;
  };
  const TCase cases[] = {{u"one", u"one", u"one"},
                         {u"Order 7\rtwo lines", u"Order 7\r\ntwo lines", u"Order 7\rtwo lines"},
                         {u"a\r\nb\nc\r", u"a\r\nb\r\nc\r\n", u"a\rb\rc\r"},
                         {u"", u"", u""}};
  for (const TCase& c : cases) {
    EXPECT_EQ(BlockTextForEditing(c.Stored), c.Shown);
    EXPECT_EQ(BlockTextFromEditing(c.Shown), c.Back);
  }
  // A lone LF must be taken as a line end too, because the edit box can hand its lines back that
  // way, as the Edit Text test further down shows.
  EXPECT_EQ(BlockTextFromEditing(u"x\ny"), u"x\ry");
}

TEST(WorkSurfaceLogic, LineWidthKeepsTheSelectionPensMargin) {
  // The arguments are the present pen width, the present selected pen width and the new width. The
  // selected pen keeps its lead over the pen: 4 - 2 = 2, so a new width of 7 gives 7 + 2 = 9.
  EXPECT_EQ(NewLineWidths(2, 4, 7).Pen, 7);
  EXPECT_EQ(NewLineWidths(2, 4, 7).Selected, 9);
  // A width of 0 is raised to 1.
  EXPECT_EQ(NewLineWidths(3, 3, 0).Pen, 1);
}

TEST(WorkSurfaceLogic, FlexibleShaftLimits) {
  TFlexibleShaft s;
  EXPECT_EQ(s.Length, 60);
  EXPECT_EQ(s.Width, 40);
  // The setter returns whether the length changed, not whether the value was accepted as given:
  // 200 is cut to 95 and still returns true, while setting 95 again returns false.
  EXPECT_TRUE(s.SetLength(200));
  EXPECT_EQ(s.Length, 95);
  EXPECT_FALSE(s.SetLength(95));
  s.SetLength(60);
  // Changing a limit also pulls in the present value: the length drops from 60 to the new maximum
  // of 30, and below the width rises from 40 to the new minimum of 50.
  s.SetMaxLength(30);
  EXPECT_EQ(s.Length, 30);
  s.SetMinWidth(50);
  EXPECT_EQ(s.Width, 50);
  // The handle dragged down narrows the shaft by 2 per unit, never below 5.
  TFlexibleShaft d;
  // A fresh shaft is needed here, since the first one now has a minimum width of 50. From 40, a
  // drag of 10 gives 40 - 20 = 20, and a drag of 100 would give -160 and stops at 5.
  EXPECT_EQ(d.PreviewWidth(10), 20);
  EXPECT_EQ(d.PreviewWidth(100), 5);
  // The length follows the handle one for one: 60 + 10 = 70, while 60 - 100 stops at 0.
  EXPECT_EQ(d.PreviewLength(10), 70);
  EXPECT_EQ(d.PreviewLength(-100), 0);
  // The shaft is centred on 50 in a box of 100, so a width of 40 puts its edges at 50 - 20 = 30
  // and 50 + 20 = 70. The handle sits at the shaft's end on the upper edge, (60, 30).
  const std::vector<TFramePoint> outline = FlexibleTOutline(60, 40);
  ASSERT_EQ(outline.size(), 8u);
  EXPECT_EQ(outline[0], (TFramePoint{0, 30}));
  EXPECT_EQ(outline[7], (TFramePoint{0, 70}));
  EXPECT_EQ(FlexibleTHandle(60, 40), (TFramePoint{60, 30}));
}

TEST(WorkSurfaceLogic, FlexiblePolygonLength) {
  struct TCase {
    double Dx, Dy, Len;
  };
  // The results fit 50 less the mean of the two offsets, kept within 0 to 50. For (20, 40) the
  // mean is 30, which leaves 20; (-40, -40) would give 90 and stays at 50, and (300, 0) would give
  // -100 and stays at 0.
  for (const TCase& c : {TCase{50, 50, 0}, TCase{0, 0, 50}, TCase{-40, -40, 50}, TCase{20, 40, 20},
                         TCase{300, 0, 0}})
    EXPECT_EQ(DraggedPolyLen(c.Dx, c.Dy), c.Len) << c.Dx << "," << c.Dy;
  // The third corner lies the length to the left of 100, so a length of 0 leaves it at x = 100.
  // The save and load test below has a length of 40 and finds it at 60.
  EXPECT_EQ(FlexiblePolygonOutline(0)[2], (TFramePoint{100, 90}));
}

TEST(WorkSurfaceLogic, ItemPropertiesTextWrittenAndReadBackByteForByte) {
  TItemPlacement p;
  // Empty text is valid input and leaves every key at its default. The defaults are compared as
  // one string, so a change in key order, line ends or number format fails here.
  EXPECT_TRUE(p.SetObjectProperties(u""));
  const std::u16string defaults =
      u"[Properties]\rBoundsTop=100\rBoundsLeft=100\rBoundsHeight=1000\rBoundsWidth=1000\rStackXShift=30\r"
      u"StackYShift=0\rHeight=120\rWidth=80\r";
  EXPECT_EQ(p.ObjectProperties(), defaults);
  // BoundsHeight holds the bottom edge and not a height: 1000 less the top of 100 leaves an area
  // 900 high. BoundsWidth, in contrast, is a true width.
  EXPECT_EQ(p.BoundsHeight - p.BoundsTop, 900);
  // Keys in any order and case, other sections and damaged values.
  const std::u16string text =
      u"[Other]\nWidth=5\n[properties]\r\nwidth = 90.5\nHeight=abc\nBoundsTop=12\nStackYShift=-4\n";
  // The Width=5 under [Other] must not leak in, spaces around the equals sign are allowed, and the
  // unreadable Height leaves 120 in place.
  EXPECT_TRUE(p.SetObjectProperties(text));
  EXPECT_EQ(p.Width, 90.5);
  EXPECT_EQ(p.Height, 120);
  EXPECT_EQ(p.BoundsTop, 12);
  // Reading the settings also puts the item's own position at the start of its bounds area.
  EXPECT_EQ(p.Top, 12);
  const std::u16string written = p.ObjectProperties();
  // The second placement reads the first one's output and must write the same text again, so the
  // fraction in 90.5 and the negative shift have to survive the round trip.
  TItemPlacement q;
  q.SetObjectProperties(written);
  EXPECT_EQ(q.ObjectProperties(), written);
  // An item wider than its bounds area is kept, and reported.
  EXPECT_FALSE(p.SetObjectProperties(u"[Properties]\rBoundsWidth=50\rWidth=80\r"));
  // The false result is a report only. The new values are already stored, so a caller can't take
  // false to mean that nothing changed.
  EXPECT_EQ(p.BoundsWidth, 50);
}

TEST(WorkSurfaceLogic, ItemPlacementWrapsAndKeepsMinimums) {
  TItemPlacement p;
  // The area runs from 100 to 100 + 300 = 400, and BoundsTop is absent from the text, so it keeps
  // its default of 100.
  p.SetObjectProperties(u"[Properties]\rBoundsLeft=100\rBoundsWidth=300\rWidth=80\rHeight=120\r");
  struct TStep {
    double Left, WantLeft, WantTop;
  };
  // Each step is the item's width of 80 and a gap of 10. At 280 the right edge is 360 and fits; at
  // 370 it would be 450, past 400, so the item returns to the left edge and goes one row down: 100
  // + 120 + 10 = 230.
  for (const TStep& s : {TStep{190, 190, 100}, TStep{280, 280, 100}, TStep{370, 100, 230}}) {
    p.SetLeft(s.Left);
    EXPECT_EQ(p.Left, s.WantLeft) << s.Left;
    EXPECT_EQ(p.Top, s.WantTop) << s.Left;
  }
  // A bounds area dragged to 30 wide and a sample item of 20 x 10 keep 40.
  p.FromBounds(10, 20, 30, 10, 20, 10, 0, 0);
  EXPECT_EQ(p.BoundsWidth, 40);
  // The minimum applies to the stored bottom edge: 20 + 10 = 30 is raised to 40. Applied to the
  // height instead, it would have given 20 + 40 = 60.
  EXPECT_EQ(p.BoundsHeight, 40);
  EXPECT_EQ(p.Width, 40);
  EXPECT_EQ(p.Height, 40);
  p.FromBounds(10, 20, 500, 400, 90, 130, 25, 5);
  // The bottom edge again, the top of 20 plus the height of 400.
  EXPECT_EQ(p.BoundsHeight, 420);
  EXPECT_EQ(p.StackXShift, 25);
  EXPECT_EQ(p.Width, 90);
}

TEST(WorkSurfaceLogic, ItemTextWithMemo) {
  // The arguments are the present text, the title and the memo. The CR stands between title and
  // memo only when both have text, and an emptied memo takes its old line away with it, as the
  // last case shows.
  EXPECT_EQ(ItemTextWithMemo(u"", u"", u"memo"), u"memo");
  EXPECT_EQ(ItemTextWithMemo(u"Title", u"Title", u"memo"), u"Title\rmemo");
  EXPECT_EQ(ItemTextWithMemo(u"Title\rmemo", u"Title", u""), u"Title");
}

// ---- The surface ----

class WorkSurface : public TFrameworkFixture {
 protected:
  // The main form is made and set after the base fixture is ready and before a test opens a
  // surface. TearDown goes the opposite way.
  void SetUp() override {
    TFrameworkFixture::SetUp();
    Main = std::make_unique<TForm>(nullptr);
    Main->SetBounds(0, 0, 1000, 700);
    SetMainForm(Main.get());
  }
  void TearDown() override {
    // The surfaces go first, while the main form still exists. The main form pointer is then
    // cleared before the form is destroyed, so that it never points at a deleted form.
    S.reset();
    S2.reset();
    SetMainForm(nullptr);
    Main.reset();
    TFrameworkFixture::TearDown();
  }
  // The fixture keeps ownership. The returned pointer is good until TearDown or the next call of
  // Open, which destroys the surface opened before.
  TkvWorkSurfaceForm* Open() {
    S = std::make_unique<TkvWorkSurfaceForm>(nullptr);
    return S.get();
  }
  // Makes a block by its registered class name, with the surface as its owner, and places it on
  // the scene once position and text are set. A class that is not a block fails the test and
  // returns null, so lines are made directly with CreateDiagramControl.
  TDiagramBlock* Add(TkvWorkSurfaceForm* aSurface, const std::u16string& aClass, double aLeft, double aTop,
                     const std::u16string& aText) {
    auto* b = dynamic_cast<TDiagramBlock*>(CreateDiagramControl(aClass, aSurface));
    EXPECT_NE(b, nullptr) << std::string(aClass.begin(), aClass.end());
    if (b == nullptr) return nullptr;
    b->SetLeft(aLeft);
    b->SetTop(aTop);
    b->SetText(aText);
    b->SetDiagram(aSurface->Scene());
    return b;
  }
  // Finds an entry of the Zoom submenu by the start of its caption, because the pick entry's
  // caption ends in a percentage that changes. Returns null when the submenu or the entry is
  // absent.
  TMenuItem* ZoomItem(TkvPopupMenu* aMenu, const std::u16string& aCaption) {
    TMenuItem* zoom = aMenu->ItemByCaption(u"Zoom");
    for (int32_t i = 0; zoom != nullptr && i < zoom->Count(); ++i)
      if (zoom->Items(i)->Caption().rfind(aCaption, 0) == 0) return zoom->Items(i);
    return nullptr;
  }
  std::unique_ptr<TForm> Main;
  // S2 is the second surface that tests load a saved drawing into, while S stays open for
  // comparison.
  std::unique_ptr<TkvWorkSurfaceForm> S, S2;
};

TEST_F(WorkSurface, TheWorkflowKindsAreRegisteredAsOneTable) {
  Open();
  struct TRow {
    const char16_t *ClassName, *Caption;
  };
  // Class names and captions must match these letter for letter, since the class name is what a
  // saved drawing refers to. The order of the rows is not checked in this test.
  const TRow rows[] = {
      {u"TkvRectangleBlock", u"Block"},
      {u"TkvEllipseBlock", u"Elipse"},
      {u"TkvTextBlock", u"Text"},
      {u"TkvNoteBlock", u"Note"},
      {u"TkvCircleEndsBlock", u"Circle Ends"},
      {u"TkvFlowDataBlock", u"Data"},
      {u"TkvFlowDocumentBlock", u"Document"},
      {u"TkvCubeBlock", u"Cube"},
      {u"TkvCylinderBlock", u"Cylinder"},
      {u"TkvSimpleLine", u"Line"},
      {u"TkvBezierLine", u"Bezier-Arc"},
      {u"TkvArcLine", u"Arc"},
      {u"TkvRightAngleLine", u"Right-Angle-Line"},
      {u"TkvPersonBlock", u"Person"},
      {u"TkvStandardArrowBlock", u"StandardArrow"},
      {u"TkvDoubleArrowBlock", u"DoubleArrow"},
      {u"TkvCornerSingleArrowBlock", u"CornerArrow"},
      {u"TkvCornerDoubleArrowBlock", u"CornerDoubleArrow"},
      {u"TkvBlockSingleArrowBlock", u"BlockSingleArrow"},
      {u"TkvBlockDoubleArrowBlock", u"BlockDoubleArrow"},
      {u"TkvControlPointBlock", u"Control Point"},
      {u"TkvAirBlock", u"Air"},
      {u"TkvWaterBlock", u"Water"},
      {u"TkvElectricityBlock", u"Electricity"},
      {u"TkvNamedAreaBlock", u"Named Area"},
      {u"TkvFlexibleTBlock", u"Flexible \"T\""},
      {u"TkvFlexiblePolygonBlock", u"Flexible Polygon"},
      {u"TkvProcessingBlock", u"Processing"},
  };
  std::vector<std::u16string> workflow;
  for (const TDiagramClassEntry& e : DiagramClasses())
    if (e.Category == u"Workflow") workflow.push_back(e.ClassName);
  // The count catches a kind added to the category without a row here; the loop below catches a
  // row without a registered kind. Both are needed to prove that the two sets are equal.
  EXPECT_EQ(workflow.size(), std::size(rows));
  for (const TRow& r : rows) {
    const std::string name(r.ClassName, r.ClassName + std::char_traits<char16_t>::length(r.ClassName));
    const TDiagramClassEntry* found = nullptr;
    for (const TDiagramClassEntry& e : DiagramClasses())
      if (e.ClassName == r.ClassName) found = &e;
    // Has to be an ASSERT, as the next lines read through the pointer.
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->Caption, r.Caption) << name;
    EXPECT_EQ(found->Category, u"Workflow") << name;
    // Each kind is made under its own class name, which a drawing names.
    std::unique_ptr<TDiagramControl> made(CreateDiagramControl(r.ClassName, nullptr));
    ASSERT_NE(made, nullptr) << name;
    EXPECT_EQ(made->ClassName(), r.ClassName) << name;
  }
  // These classes are registered, so they can be made by name, but under another category and with
  // the class name as caption. The flag starts false, so a class that is not registered at all
  // fails too.
  for (const char16_t* item : {u"TkvItemBlock", u"TkvLinkLine", u"TkvImageBlock"}) {
    bool unused = false;
    for (const TDiagramClassEntry& e : DiagramClasses())
      if (e.ClassName == item) unused = e.Category == u"Unused" && e.Caption == item;
    EXPECT_TRUE(unused);
  }
}

TEST_F(WorkSurface, KindsApplyTheirDefaults) {
  TkvWorkSurfaceForm* s = Open();
  TDiagramBlock* rect = Add(s, u"TkvRectangleBlock", 0, 0, u"r");
  EXPECT_EQ(rect->Pen().Width, 3);
  EXPECT_EQ(rect->Transparency(), 20);
  TDiagramBlock* ccp = Add(s, u"TkvControlPointBlock", 0, 0, u"");
  EXPECT_EQ(ccp->Width(), 24);
  // The whole value is compared and not a single flag, so an additional restriction would fail as
  // well.
  EXPECT_EQ(ccp->Restrictions(), TDiagramRestrictions(crKeepRatio | crNoRotate));
  EXPECT_EQ(ccp->TextCell(1).Text, u"CCP");
  TDiagramBlock* processing = Add(s, u"TkvProcessingBlock", 0, 0, u"");
  EXPECT_EQ(processing->Width(), 200);
  EXPECT_EQ(processing->Height(), 100);
  // Made without an owner, so the unique_ptr is what deletes it.
  std::unique_ptr<TDiagramControl> line(CreateDiagramControl(u"TkvBezierLine", nullptr));
  auto* l = dynamic_cast<TDiagramLine*>(line.get());
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->Pen().Width, 2);
  EXPECT_EQ(l->SelectedPen().Width, 4);
  EXPECT_EQ(l->Kind(), TLineKind::lkBezier);
}

TEST_F(WorkSurface, ShapesSavedAndLoadedIntoANewSurfaceKeepKindsBoundsAndTexts) {
  TkvWorkSurfaceForm* s = Open();
  Add(s, u"TkvEllipseBlock", 10, 20, u"First");
  Add(s, u"TkvNoteBlock", 200, 40, u"Second note");
  auto* poly = dynamic_cast<TkvFlexiblePolygonBlock*>(Add(s, u"TkvFlexiblePolygonBlock", 400, 60, u"Third"));
  ASSERT_NE(poly, nullptr);
  // Both offsets are 10, so the length goes from 50 to 40, a value other than the default. That
  // way the check after loading can't pass by chance.
  poly->DragPolyHandle(10, 10);
  poly->EndPolyDrag();
  EXPECT_EQ(poly->PolyLen(), 40);
  const std::u16string text = s->SaveDiagramToText();

  S2 = std::make_unique<TkvWorkSurfaceForm>(nullptr);
  std::u16string error;
  ASSERT_TRUE(S2->LoadDiagramFromText(text, error)) << std::string(error.begin(), error.end());
  ASSERT_EQ(S2->Scene()->BlockCount(), 3);
  const char16_t* kinds[] = {u"TkvEllipseBlock", u"TkvNoteBlock", u"TkvFlexiblePolygonBlock"};
  // Blocks are compared by index, so their order in the drawing must survive saving as well. The
  // bounds are compared with the source surface, which is why it stays open.
  for (int32_t i = 0; i < 3; ++i) {
    TDiagramBlock* a = s->Scene()->Blocks(i);
    TDiagramBlock* b = S2->Scene()->Blocks(i);
    EXPECT_EQ(b->ClassName(), kinds[i]);
    EXPECT_EQ(b->Text(), a->Text());
    EXPECT_EQ(QRectF(b->Left(), b->Top(), b->Width(), b->Height()), QRectF(a->Left(), a->Top(), a->Width(), a->Height()));
  }
  // The polygon keeps its length, and the loaded drawing is frozen.
  auto* back = dynamic_cast<TkvFlexiblePolygonBlock*>(S2->Scene()->Blocks(2));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->PolyLen(), 40);
  // The corner is 100 - 40 = 60 from the left, which shows that the loaded length reaches the
  // outline and not only the field.
  EXPECT_EQ(back->Outline()[2], QPointF(60, 90));
  EXPECT_TRUE(S2->Frozen());
  // Freezing works through the restrictions of each shape, so a loaded block must carry the
  // no-move flag itself.
  EXPECT_TRUE(back->Restrictions() & crNoMove);
  // A text not of the format leaves the surface empty with its reason.
  EXPECT_FALSE(S2->LoadDiagramFromText(u"not a drawing", error));
  EXPECT_FALSE(error.empty());
  // The surface held three blocks before this call, so a count of 0 shows that a failed load does
  // not keep the old drawing.
  EXPECT_EQ(S2->Scene()->ControlCount(), 0);
}

TEST_F(WorkSurface, FlexibleTLimitsHandleAndLinkPoints) {
  TkvWorkSurfaceForm* s = Open();
  auto* t = dynamic_cast<TkvFlexibleTBlock*>(Add(s, u"TkvFlexibleTBlock", 0, 0, u""));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ShaftLength(), 60);
  EXPECT_EQ(t->ShaftWidth(), 40);
  ASSERT_EQ(t->LinkPointCount(), 2);
  EXPECT_EQ(t->LinkPoint(0).X, 0);
  EXPECT_EQ(t->LinkPoint(0).Y, 50);
  EXPECT_EQ(t->LinkPoint(1).X, 100);
  // The block keeps the same limits as the shaft rules tested above: 200 is cut to 95, and a lower
  // maximum shortens the present shaft.
  t->SetShaftLength(200);
  EXPECT_EQ(t->ShaftLength(), 95);
  t->SetShaftLength(60);
  t->SetMaxShaftLength(30);
  EXPECT_EQ(t->ShaftLength(), 30);
  // During a drag only the current width moves, 40 - 2 * 10 = 20. The stored width stays at 40
  // until EndShaftDrag takes the dragged value over.
  t->DragShaftHandle(0, 10);
  EXPECT_EQ(t->CurrentShaftWidth(), 20);
  EXPECT_EQ(t->ShaftWidth(), 40);
  t->EndShaftDrag();
  EXPECT_EQ(t->ShaftWidth(), 20);
  // The second drag starts from the stored 20: 20 - 2 * 50 = -80, which stops at the minimum of 5.
  t->DragShaftHandle(0, 50);
  t->EndShaftDrag();
  EXPECT_EQ(t->ShaftWidth(), 5);
  // With a width of 5 the upper edge lies at 50 - 2.5 = 47.5, and x is the shaft's length of 30.
  EXPECT_EQ(t->Outline()[1], QPointF(30, 47.5));
  // The shaft and its limits travel with the drawing.
  S2 = std::make_unique<TkvWorkSurfaceForm>(nullptr);
  std::u16string error;
  // The saved values all differ from the defaults of 60, 95 and 40, so a value left out of the
  // drawing's text would show up below.
  ASSERT_TRUE(S2->LoadDiagramFromText(s->SaveDiagramToText(), error));
  auto* back = dynamic_cast<TkvFlexibleTBlock*>(S2->Scene()->Blocks(0));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->ShaftLength(), 30);
  EXPECT_EQ(back->MaxShaftLength(), 30);
  EXPECT_EQ(back->ShaftWidth(), 5);
  EXPECT_EQ(back->Outline()[1], QPointF(30, 47.5));
}

TEST_F(WorkSurface, ViewingAndEditingMenusZoomAndSaveState) {
  TkvWorkSurfaceForm* s = Open();
  EXPECT_FALSE(s->DiagramToolBar->Visible());
  // Each state has its own context menu, and starting or stopping editing swaps them.
  EXPECT_EQ(s->ContextMenu(), s->pmBaseDiagram);
  EXPECT_FALSE(s->pmBaseDiagram->ItemByCaption(u"Save Diagram")->Enabled);
  TMenuItem* in = ZoomItem(s->pmBaseDiagram, u"Zoom In");
  ASSERT_NE(in, nullptr);
  in->Click();
  EXPECT_EQ(s->Diagram->Zoom(), 110);
  s->miStartEditingDiagramClick(nullptr);
  EXPECT_TRUE(s->DiagramToolBar->Visible());
  EXPECT_EQ(s->ContextMenu(), s->pmDesigningDiagram);
  EXPECT_FALSE(s->Frozen());
  EXPECT_FALSE(s->Scene()->SizesLocked());
  // Back to 100 first, so that the editing step of 20 is measured from a round value and not from
  // the 110 left by viewing.
  s->miZoom100Click(nullptr);
  ZoomItem(s->pmDesigningDiagram, u"Zoom In")->Click();
  EXPECT_EQ(s->Diagram->Zoom(), 120);
  ZoomItem(s->pmDesigningDiagram, u"Zoom Out")->Click();
  ZoomItem(s->pmDesigningDiagram, u"Zoom Out")->Click();
  EXPECT_EQ(s->Diagram->Zoom(), 80);
  // Captions and enabled states are brought up to date when the menu pops up, so the test makes
  // that call before it reads them. Transparency is off because nothing is selected.
  s->MenuPopup(s->pmDesigningDiagram);
  EXPECT_NE(ZoomItem(s->pmDesigningDiagram, u"Pick Zoom Percentage (80%)"), nullptr);
  EXPECT_FALSE(s->pmDesigningDiagram->ItemByCaption(u"Transparency")->Enabled);
  s->miStopEditingDiagramClick(nullptr);
  EXPECT_TRUE(s->Frozen());
  // Viewed shapes keep their sizes: no resize handles until editing.
  EXPECT_TRUE(s->Scene()->SizesLocked());
  // Nothing was drawn, yet the drawing counts as modified: going through the editing state is
  // enough to set the mark and to turn Save Diagram on.
  EXPECT_TRUE(s->DiagramModified());
  EXPECT_TRUE(s->pmBaseDiagram->ItemByCaption(u"Save Diagram")->Enabled);

  // Loading over a modified drawing asks first; No leaves it.
  Add(s, u"TkvRectangleBlock", 5, 5, u"kept");
  {
    // The expected answer must be queued before the click, because the question is asked inside
    // it. Pending at 0 afterwards proves that the question really came up.
    TScriptedAnswerer answers;
    answers.Expect(TModalKind::Question, u"Diagram has been modified, if you load changes will be lost.", mrNo);
    s->miLoadDiagramClick(nullptr);
    EXPECT_EQ(answers.Pending(), 0u);
  }
  // The block added above is still there, so answering No stopped the load before the surface was
  // cleared.
  EXPECT_EQ(s->Scene()->ControlCount(), 1);
  // Saving to a file clears the mark; loading it back gives the block.
  const std::filesystem::path file = std::filesystem::path(Path("surface.txt"));
  {
    TScriptedAnswerer answers;
    TModalAnswer named;
    named.Result = mrOk;
    // For a file dialog the answer's text is the chosen path, converted from UTF-8 to the UTF-16
    // strings used here.
    named.Text = ZQBFromUtf8(file.string());
    answers.Expect(TModalKind::SaveFile, u"", named);
    s->miSaveDiagramClick(nullptr);
    EXPECT_EQ(answers.Pending(), 0u);
  }
  EXPECT_FALSE(s->DiagramModified());
  EXPECT_FALSE(s->pmBaseDiagram->ItemByCaption(u"Save Diagram")->Enabled);
  // A new surface is unmodified, so only the file dialog is queued and no question about lost
  // changes.
  S2 = std::make_unique<TkvWorkSurfaceForm>(nullptr);
  {
    TScriptedAnswerer answers;
    TModalAnswer named;
    named.Result = mrOk;
    named.Text = ZQBFromUtf8(file.string());
    answers.Expect(TModalKind::OpenFile, u"", named);
    S2->miLoadDiagramClick(nullptr);
    EXPECT_EQ(answers.Pending(), 0u);
  }
  ASSERT_EQ(S2->Scene()->BlockCount(), 1);
  EXPECT_EQ(S2->Scene()->Blocks(0)->Text(), u"kept");
}

TEST_F(WorkSurface, ClosingAfterEditingAsksEvenWhenNothingWasDrawn) {
  TkvWorkSurfaceForm* s = Open();
  bool canClose = true;
  {
    TScriptedAnswerer answers;
    // DoCloseQuery hands its verdict back through the second argument. On an untouched surface it
    // stays true and no question is shown.
    s->DoCloseQuery(nullptr, canClose);
    EXPECT_TRUE(canClose);
    EXPECT_TRUE(answers.Shown().empty());
  }
  s->miStartEditingDiagramClick(nullptr);
  s->miStopEditingDiagramClick(nullptr);
  TScriptedAnswerer answers;
  answers.Expect(TModalKind::Question, u"Exit: Are you sure?", mrNo);
  s->DoCloseQuery(nullptr, canClose);
  EXPECT_FALSE(canClose);
  // Set back to true, since the No before left it false.
  canClose = true;
  answers.Expect(TModalKind::Question, u"Exit: Are you sure?", mrYes);
  s->DoCloseQuery(nullptr, canClose);
  EXPECT_TRUE(canClose);
  EXPECT_EQ(answers.Pending(), 0u);
}

TEST_F(WorkSurface, LineWidthAndTransparencyOfTheSelection) {
  TkvWorkSurfaceForm* s = Open();
  {
    TScriptedAnswerer answers;
    s->miLineWidthClick(nullptr);  // nothing selected: no question
    s->miTransparencyClick(nullptr);
    EXPECT_TRUE(answers.Shown().empty());
  }
  TDiagramBlock* b = Add(s, u"TkvRectangleBlock", 0, 0, u"");
  // The surface was given as owner, so the unique_ptr has to let go of the line. Otherwise it
  // would delete the line at the end of the test while it is still on the scene.
  std::unique_ptr<TDiagramControl> made(CreateDiagramControl(u"TkvSimpleLine", s));
  auto* l = dynamic_cast<TDiagramLine*>(made.release());
  ASSERT_NE(l, nullptr);
  l->SetFreeEnds(QPointF(0, 200), QPointF(100, 200));
  l->SetDiagram(s->Scene());
  TDiagramPen selected = l->SelectedPen();
  selected.Width = 4;  // 2 wider than its pen
  l->SetSelectedPen(selected);
  b->SetSelected(true);
  l->SetSelected(true);
  // Builds an answer that runs when the form is shown: it checks the value the form proposes,
  // enters the new one and confirms. With a form of another type it fails the test and returns an
  // unconfirmed answer instead of reading through null.
  auto answerWith = [](int32_t aValue, int32_t aProposed) {
    return [aValue, aProposed](TModalRequest& aRequest) {
      auto* f = dynamic_cast<TkvSpinEditForm*>(aRequest.Form);
      EXPECT_NE(f, nullptr);
      TModalAnswer a;
      if (f == nullptr) return a;
      EXPECT_EQ(f->IntegerValue(), aProposed);
      f->SetIntegerValue(aValue);
      a.Result = mrOk;
      return a;
    };
  };
  TScriptedAnswerer answers;
  // The first selected block proposes its width of 3.
  answers.Expect(TModalKind::Form, u"New Line Width", answerWith(7, 3));
  s->miLineWidthClick(nullptr);
  EXPECT_EQ(b->Pen().Width, 7);
  EXPECT_EQ(l->Pen().Width, 7);
  // The lead of 2 set up above is kept, 7 + 2, by the same rule as NewLineWidths.
  EXPECT_EQ(l->SelectedPen().Width, 9);
  answers.Expect(TModalKind::Form, u"Transparency (Higher number is more transparent)", answerWith(55, 20));
  s->miTransparencyClick(nullptr);
  EXPECT_EQ(b->Transparency(), 55);
  EXPECT_EQ(answers.Pending(), 0u);
}

TEST_F(WorkSurface, AlignSizeSpaceAndLineStyleOfTheSelection) {
  TkvWorkSurfaceForm* s = Open();
  s->miStartEditingDiagramClick(nullptr);
  TDiagramBlock* a = Add(s, u"TkvRectangleBlock", 40, 30, u"a");
  TDiagramBlock* b = Add(s, u"TkvEllipseBlock", 300, 90, u"b");
  auto* line = dynamic_cast<TDiagramLine*>(CreateDiagramControl(u"TkvSimpleLine", s));
  ASSERT_NE(line, nullptr);
  line->SetFreeEnds(QPointF(0, 0), QPointF(100, 100));
  line->SetDiagram(s->Scene());
  // One selected block is not enough to align but is enough for the line entries. The menu must
  // pop up again after each change of selection for its entries to follow.
  a->SetSelected(true);
  s->MenuPopup(s->pmDesigningDiagram);
  EXPECT_FALSE(s->pmDesigningDiagram->ItemByCaption(u"Align")->Enabled);
  EXPECT_TRUE(s->pmDesigningDiagram->ItemByCaption(u"Line")->Enabled);
  b->SetSelected(true);
  s->MenuPopup(s->pmDesigningDiagram);
  TMenuItem* align = s->pmDesigningDiagram->ItemByCaption(u"Align");
  ASSERT_TRUE(align->Enabled);
  ASSERT_EQ(align->Count(), 7);
  align->Items(0)->Click();  // "Left": the first selected block's left edge
  // The first block selected is the reference: the second moves from 300 to 40 while the first
  // stays.
  EXPECT_EQ(b->Left(), 40);
  EXPECT_EQ(s->pmDesigningDiagram->ItemByCaption(u"Size")->Count(), 3);
  EXPECT_EQ(s->pmDesigningDiagram->ItemByCaption(u"Space")->Count(), 2);
  // The line style dialog: "Dash" on the blocks' pens and both of the line's.
  line->SetSelected(true);
  TScriptedAnswerer answers;
  // The callback runs while the dialog is open, so the click on the style button comes before the
  // OK that applies it.
  answers.Expect(TModalKind::Form, u"Line Style", [&](TModalRequest&) {
    s->LineStyleSelector->rgLineStyle->Button(0)->click();
    TModalAnswer answer;
    answer.Result = mrOk;
    return answer;
  });
  TMenuItem* lineMenu = s->pmDesigningDiagram->ItemByCaption(u"Line");
  ASSERT_EQ(lineMenu->Count(), 3);
  EXPECT_EQ(lineMenu->Items(1)->Caption(), u"Line Style");
  lineMenu->Items(1)->Click();
  EXPECT_EQ(answers.Pending(), 0u);
  EXPECT_EQ(a->Pen().Style, TPenStyle::psDash);
  EXPECT_EQ(b->Pen().Style, TPenStyle::psDash);
  EXPECT_EQ(line->Pen().Style, TPenStyle::psDash);
  EXPECT_EQ(line->SelectedPen().Style, TPenStyle::psDash);
  // Closed with nothing new chosen, the dialog keeps its last choice.
  answers.Expect(TModalKind::Form, u"Line Style", mrCancel);
  s->miLineStyleClick(nullptr);
  EXPECT_EQ(a->Pen().Style, TPenStyle::psDash);
}

// The entries that act on the selection are off in the menu as shown, the
// "Line" submenu among them, until something is selected.
TEST_F(WorkSurface, TheSelectionsEntriesAreOffInTheShownMenuWithNothingSelected) {
  TkvWorkSurfaceForm* s = Open();
  s->miStartEditingDiagramClick(nullptr);
  // Pops the menu up and then looks through the real QMenu and not the menu items behind it, so
  // the test sees the state a user would see. It searches anew on each call, because popping up
  // refreshes the menu.
  auto shown = [&](const QString& aCaption) -> QAction* {
    s->MenuPopup(s->pmDesigningDiagram);
    for (QAction* a : s->pmDesigningDiagram->Menu()->actions())
      if (a->text() == aCaption) return a;
    return nullptr;
  };
  struct TCase {
    QString Caption;
    bool Submenu;
  };
  const TCase cases[] = {{"Line", true},   {"Shape Color", false}, {"Align", true}, {"Cut", false},
                         {"Copy", false},  {"Edit Text", false},   {"Font", false}, {"Shadow", false},
                         {"Paste", false}};
  // Paste depends on the clipboard and not on the selection, so text or shapes left there from
  // earlier could turn it on.
  QGuiApplication::clipboard()->clear();
  for (const TCase& c : cases) {
    QAction* a = shown(c.Caption);
    ASSERT_NE(a, nullptr) << c.Caption.toStdString();
    EXPECT_EQ(a->menu() != nullptr, c.Submenu) << c.Caption.toStdString();
    EXPECT_FALSE(a->isEnabled()) << c.Caption.toStdString();
  }
  Add(s, u"TkvRectangleBlock", 40, 30, u"a")->SetSelected(true);
  // Fetched again after the selection, so that the state is fresh. The three entries inside the
  // submenu must be on as well, not only the one that opens it.
  QAction* line = shown("Line");
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->isEnabled());
  ASSERT_NE(line->menu(), nullptr);
  ASSERT_EQ(line->menu()->actions().size(), 3);
  for (QAction* a : line->menu()->actions()) EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
}

// The editing menu's entries in their order, and what Cut, Copy, Paste,
// Edit Text, Font and Shadow do to the selection.
TEST_F(WorkSurface, ClipboardTextFontAndShadowOfTheSelection) {
  TkvWorkSurfaceForm* s = Open();
  s->miStartEditingDiagramClick(nullptr);
  // Separators are left out, so moving one does not fail the test, while a moved, renamed or
  // missing entry does.
  std::vector<std::u16string> captions;
  for (int32_t i = 0; i < s->pmDesigningDiagram->Items()->Count(); ++i)
    if (s->pmDesigningDiagram->Items()->Items(i)->Caption() != u"-")
      captions.push_back(s->pmDesigningDiagram->Items()->Items(i)->Caption());
  const std::vector<std::u16string> want = {
      u"Stop Editing Diagram", u"Zoom",   u"Background Colour", u"Show / Hide Grid", u"Select All",  u"Cut",
      u"Copy",                 u"Paste",  u"Align",             u"Size",             u"Space",       u"Bring To Front",
      u"Send To Back",         u"Redo",   u"Undo",              u"Edit Text",        u"Font",        u"Shape Color",
      u"Line",                 u"Shadow", u"Transparency"};
  EXPECT_EQ(captions, want);
  TMenuItem* line = s->pmDesigningDiagram->ItemByCaption(u"Line");
  ASSERT_EQ(line->Count(), 3);
  EXPECT_EQ(line->Items(2)->Caption(), u"Line Width");
  // Every entry that names a picture has one (none shows a blank square).
  for (TkvPopupMenu* menu : {s->pmBaseDiagram, s->pmDesigningDiagram}) {
    // Walks the whole menu tree with a stack, so entries inside submenus are reached too. A
    // negative image index marks an entry without a picture and is passed over.
    std::vector<TMenuItem*> pending{menu->Items()};
    while (!pending.empty()) {
      TMenuItem* mi = pending.back();
      pending.pop_back();
      for (int32_t i = 0; i < mi->Count(); ++i) pending.push_back(mi->Items(i));
      if (mi->ImageIndex >= 0)
        EXPECT_NE(ImagePictureOf(TImageListKind::Toolbar, mi->ImageIndex), nullptr)
            << std::string(mi->Caption().begin(), mi->Caption().end());
    }
  }

  TDiagramBlock* a = Add(s, u"TkvRectangleBlock", 40, 30, u"first");
  TDiagramBlock* b = Add(s, u"TkvEllipseBlock", 300, 90, u"second");
  a->SetSelected(true);
  b->SetSelected(true);
  s->MenuPopup(s->pmDesigningDiagram);
  EXPECT_TRUE(s->pmDesigningDiagram->ItemByCaption(u"Copy")->Enabled);
  s->pmDesigningDiagram->ItemByCaption(u"Copy")->Click();
  // Paste is read after a new popup, as its state depends on what Copy has just put on the
  // clipboard.
  s->MenuPopup(s->pmDesigningDiagram);
  ASSERT_TRUE(s->pmDesigningDiagram->ItemByCaption(u"Paste")->Enabled);
  s->pmDesigningDiagram->ItemByCaption(u"Paste")->Click();
  ASSERT_EQ(s->Scene()->BlockCount(), 4);
  // Pasted blocks follow the existing ones in the same order, so index 2 is the copy of the first
  // block.
  TDiagramBlock* a2 = s->Scene()->Blocks(2);
  EXPECT_EQ(a2->ClassName(), u"TkvRectangleBlock");
  EXPECT_EQ(a2->Text(), u"first");
  // Copies are shifted by 20 both ways, from (40, 30) to (60, 50), and don't cover their originals
  // exactly.
  EXPECT_EQ(a2->Left(), 60);
  EXPECT_EQ(a2->Top(), 50);
  EXPECT_EQ(a2->Pen().Width, a->Pen().Width);
  // The selection has moved from the originals to the copies, which is why the Cut that follows
  // takes the copies.
  EXPECT_EQ(s->Scene()->SelectedCount(), 2);
  // Cut takes the copies off; Undo brings them back.
  s->pmDesigningDiagram->ItemByCaption(u"Cut")->Click();
  EXPECT_EQ(s->Scene()->BlockCount(), 2);
  // One undo brings both blocks back, so a Cut of several shapes is a single step on the undo
  // stack.
  s->Scene()->UndoStack()->undo();
  EXPECT_EQ(s->Scene()->BlockCount(), 4);

  // Edit Text: the first selected shape's text, its lines as the box shows them.
  s->Scene()->UnselectAll();
  a->SetText(u"one\rtwo");
  // The order matters: the shape selected first supplies the text and is the only one changed.
  a->SetSelected(true);
  b->SetSelected(true);
  TScriptedAnswerer answers;
  answers.Expect(TModalKind::Form, u"Edit Text", [](TModalRequest& R) {
    auto* f = dynamic_cast<TkvStringInputForm*>(R.Form);
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      // The box returns LF although the block stores CR, and the new text below is entered with
      // CRLF. The block must end up with a bare CR in either case.
      EXPECT_EQ(f->memEnteredText->Text(), u"one\ntwo");  // two lines in the box
      f->memEnteredText->SetText(u"New\r\ntext");
    }
    TModalAnswer answer;
    answer.Result = mrOk;
    return answer;
  });
  s->pmDesigningDiagram->ItemByCaption(u"Edit Text")->Click();
  EXPECT_EQ(a->Text(), u"New\rtext");
  EXPECT_EQ(b->Text(), u"second");
  // Font: the first shape's font proposed, the answer on every selected one;
  // a cancelled dialog changes nothing.
  TModalAnswer font;
  font.Result = mrOk;
  font.Font.Name = u"Courier";
  font.Font.Size = 17;
  answers.Expect(TModalKind::Font, u"", font);
  s->pmDesigningDiagram->ItemByCaption(u"Font")->Click();
  EXPECT_EQ(a->Font().Size, 17);
  EXPECT_EQ(b->Font().Name, u"Courier");
  // The cancelled answer still has to be queued, since the dialog does open. The size of 17 from
  // before must stay.
  answers.Expect(TModalKind::Font, u"", mrCancel);
  s->miSetFontClick(nullptr);
  EXPECT_EQ(b->Font().Size, 17);
  EXPECT_EQ(answers.Pending(), 0u);
  // Shadow: on for all when the first has none, then off for all.
  b->SetShadow({true, clGray, 4, 4, 0});
  // The first selected shape decides for all. It has no shadow, so both get one, although the
  // second already had its own; the next click finds it on and turns both off.
  s->pmDesigningDiagram->ItemByCaption(u"Shadow")->Click();
  EXPECT_TRUE(a->Shadow().Visible);
  EXPECT_TRUE(b->Shadow().Visible);
  s->miShadowClick(nullptr);
  EXPECT_FALSE(a->Shadow().Visible);
  EXPECT_FALSE(b->Shadow().Visible);
  // Nothing selected: nothing asked, nothing changed.
  s->Scene()->UnselectAll();
  s->miDiagramEditTextClick(nullptr);
  s->miSetFontClick(nullptr);
  // The three dialogs are the text form and the two font dialogs from above, so the two clicks
  // without a selection added none.
  EXPECT_EQ(answers.Shown().size(), 3u);
}

TEST_F(WorkSurface, ItemBlocksAndTheBoundsAreaOfAKind) {
  TkvWorkSurfaceForm* s = Open();
  auto* item = dynamic_cast<TkvItemBlock*>(CreateDiagramControl(u"TkvItemBlock", s));
  ASSERT_NE(item, nullptr);
  item->SetDiagram(s->Scene());
  EXPECT_EQ(item->Width(), 120);
  EXPECT_EQ(item->Height(), 200);
  EXPECT_TRUE(item->Restrictions() & crNoDelete);
  // With no title yet the text is the memo alone, without a leading line end.
  item->SetMemo(u"memo only");
  EXPECT_EQ(item->Text(), u"memo only");
  item->SetTitle(u"Order 7");
  item->SetMemo(u"two lines");
  EXPECT_EQ(item->Text(), u"Order 7\rtwo lines");
  item->SetMemo(u"");
  EXPECT_EQ(item->Text(), u"Order 7");
  auto* comment = dynamic_cast<TkvCommentBlock*>(CreateDiagramControl(u"TkvCommentBlock", s));
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->Color(), TColor(12446448));
  EXPECT_EQ(comment->Pen().Width, 1);
  EXPECT_EQ(comment->Width(), 90);
  // This block was never put on the scene, so the test deletes it itself.
  delete comment;

  // An empty setting gives the bounds area at (100, 100), 1000 by 900.
  TItemPlacement placement;
  placement.SetObjectProperties(u"");
  auto* area = new TkvDesigningItemBlock(s);
  area->SetDiagram(s->Scene());
  // The area keeps the pointer to the placement, as ReadBackSettings later writes to it without
  // being given it again. The placement must therefore live as long as the area is in use.
  area->SetProperties(&placement, u"Orders", true);
  EXPECT_EQ(QRectF(area->Left(), area->Top(), area->Width(), area->Height()), QRectF(100, 100, 1000, 900));
  EXPECT_EQ(area->Text(), u"Boundary area for \"Orders\" Items");
  ASSERT_NE(area->ItemBlock, nullptr);
  EXPECT_EQ(area->ItemBlock->Text(), u"DUMMY\rOrders");
  EXPECT_EQ(QSizeF(area->ItemBlock->Width(), area->ItemBlock->Height()), QSizeF(80, 120));
  ASSERT_NE(area->StackBlock, nullptr);
  // The stack block shows the shift as a distance: the item's left of 100 plus the default shift
  // of 30.
  EXPECT_EQ(area->StackBlock->Left(), 130);
  // The user drags the area to 30 wide and moves the shadow: 40 is kept.
  area->SetBounds(50, 60, 30, 500);
  // Moved relative to the item block, because the shift is read back as the distance between the
  // two blocks.
  area->StackBlock->SetLeft(area->ItemBlock->Left() + 45);
  area->ReadBackSettings();
  // The width of 30 is raised to the minimum of 40. The height goes back into its bottom edge
  // form, 60 + 500 = 560.
  EXPECT_EQ(placement.BoundsWidth, 40);
  EXPECT_EQ(placement.BoundsHeight, 560);
  EXPECT_EQ(placement.StackXShift, 45);
  EXPECT_EQ(placement.ObjectProperties(),
            u"[Properties]\rBoundsTop=60\rBoundsLeft=50\rBoundsHeight=560\rBoundsWidth=40\rStackXShift=45\r"
            u"StackYShift=0\rHeight=120\rWidth=80\r");
}

TEST_F(WorkSurface, FileNotesStepBesideTheirItemOnCollapsedLinkPoints) {
  TkvWorkSurfaceForm* s = Open();
  auto* item = new TkvItemBlock(s);
  item->SetDiagram(s->Scene());
  // The item's right edge is at 100 + 80 = 180 and its top at 200; the note positions below are
  // counted from these.
  item->SetBounds(100, 200, 80, 120);
  // Passed as the colour to ask for the default one: the first note ends up with another colour
  // than this, while the 255 given to the third is used as it is.
  const TColor none = 1;
  TkvCommentBlock* first = s->AddFileNoteBlock(5, u"a.txt", u"", int32_t(none), item);
  s->AddFileNoteBlock(6, u"b.txt", u"the memo", 255, item);
  TkvCommentBlock* third = s->AddFileNoteBlock(7, u"c.txt", u"", 255, item);
  EXPECT_EQ(QPointF(first->Left(), first->Top()), QPointF(180 + 50, 250));
  // Each further note steps 40 to the right and 20 down. The third is two steps from the first: 50
  // + 80 = 130 across and 250 + 40 = 290 down.
  EXPECT_EQ(QPointF(third->Left(), third->Top()), QPointF(180 + 130, 290));
  EXPECT_EQ(QSizeF(first->Width(), first->Height()), QSizeF(300, 80));
  // A note with a memo is twice as high as the 80 of a note without one.
  EXPECT_EQ(s->Scene()->Blocks(2)->Height(), 160);
  EXPECT_EQ(s->Scene()->Blocks(2)->Text(), u"SYSTEM FILE: b.txt\r\rthe memo");
  EXPECT_EQ(first->Color(), TColor(14540287));
  EXPECT_EQ(third->Color(), TColor(255));
  EXPECT_EQ(first->TableName, u"FileNotes");
  // The item's link points 16, 24, 32 down its right edge, collapsed,
  // which hides the notes and their lines.
  ASSERT_EQ(item->LinkPointCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(item->LinkPoint(i).X, 100);
    EXPECT_EQ(item->LinkPoint(i).Y, 16 + 8 * i);
    EXPECT_TRUE(item->LinkPoint(i).Collapsed);
  }
  // Each note adds one line and one link point, so the three counts go together.
  EXPECT_EQ(s->Scene()->LineCount(), 3);
  EXPECT_FALSE(first->isVisible());
  // A link point controls what hangs on it: opening the first one shows its note.
  item->SetLinkPointCollapsed(0, false);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(s->Scene()->Lines(0)->Pen().Style, TPenStyle::psDot);
}

TEST(WorkSurfaceLogic, CalendarDateFieldsInTheirOrder) {
  struct TCase {
    std::vector<std::u16string> Fields;
    const char16_t* Chosen;
    bool MovesEnd;
  };
  // The rows fix the order of choice: DateDone, then DateStart, DatePlanned and DateWanted, and an
  // empty name when none exists. MovesEnd is true only when DateStart is chosen and DateEnd exists
  // too, so the first row has it false despite its DateEnd.
  const TCase cases[] = {
      {{u"DateWanted", u"DatePlanned", u"DateStart", u"DateEnd", u"DateDone"}, u"DateDone", false},
      {{u"DateWanted", u"DateStart", u"DateEnd"}, u"DateStart", true},
      {{u"DateStart"}, u"DateStart", false},
      {{u"DateWanted", u"DatePlanned"}, u"DatePlanned", false},
      {{u"DateWanted"}, u"DateWanted", false},
      {{u"Name"}, u"", false},
  };
  for (const TCase& c : cases) {
    // The rule asks through a callback whether a field exists, so it can be tested without a
    // table.
    const TCalendarDateField f = ChooseDateField([&](const std::u16string& aField) {
      return std::find(c.Fields.begin(), c.Fields.end(), aField) != c.Fields.end();
    });
    EXPECT_EQ(f.Field, c.Chosen);
    EXPECT_EQ(f.MovesEnd, c.MovesEnd);
  }
  // A record added on 5 March: the day at 00:00, DateEnd an hour later.
  const double march5 = 46086;  // 2026-03-05
  // Dates are counted in days, so an hour is 1/24. Only fields the callback confirms are returned,
  // the start first.
  const auto dates = NewRecordDates([](const std::u16string& f) { return f == u"DateStart" || f == u"DateEnd"; },
                                    march5);
  ASSERT_EQ(dates.size(), 2u);
  EXPECT_EQ(dates[0], (std::pair<std::u16string, double>{u"DateStart", march5}));
  EXPECT_EQ(dates[1].first, u"DateEnd");
  EXPECT_DOUBLE_EQ(dates[1].second, march5 + 1.0 / 24);
  EXPECT_EQ(DateMoveReport(3), u"3 records updated");
  EXPECT_EQ(DateMoveReport(0), u"New date is the same as the current date, no changes made");
}

// Adds a table whose name contains a space, so a statement that fails to quote the name can't run.
// Record 2 has to move to 5 March; record 3 is on that day already.
class CalendarSQL : public TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE \"Job Dates\" (ID INTEGER NOT NULL PRIMARY KEY, DateStart TIMESTAMP, DateEnd TIMESTAMP)",
            u"INSERT INTO \"Job Dates\" VALUES (2, TIMESTAMP '2026-03-01 09:30:00', TIMESTAMP '2026-03-01 11:00:00')",
            u"INSERT INTO \"Job Dates\" VALUES (3, TIMESTAMP '2026-03-05 08:00:00', TIMESTAMP '2026-03-05 09:00:00')"};
  }
};

TEST_F(CalendarSQL, TheDaysAndTheMoveRunOnTheEngineWithTheTableQuoted) {
  const TCalendarDateField f{u"DateStart", true};
  // Whole calendar days are counted and the time of day is left out: from 1 March 09:30 to 5 March
  // is 4, although less than four full days lie between them. For the same reason record 3, at
  // 08:00 on the day itself, gives 0.
  const std::vector<std::u16string> days = Rows(DaysToNewDateSQL(u"2026-03-05", f, u"Job Dates", 2));
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0], u"4");
  EXPECT_EQ(Rows(DaysToNewDateSQL(u"2026-03-05", f, u"Job Dates", 3)), std::vector<std::u16string>{u"0"});
  // Moves by the number of days just worked out and not to a fixed date, so both fields keep their
  // times, 09:30 and 11:00.
  Exec(MoveDatesSQL(f, u"Job Dates", 4, 2));
  const std::vector<std::u16string> moved =
      Rows(u"SELECT CAST(DateStart AS VARCHAR(30)), CAST(DateEnd AS VARCHAR(30)) FROM \"Job Dates\" WHERE ID = 2");
  ASSERT_EQ(moved.size(), 1u);
  // Searched for as part of the text, because the engine's cast may add seconds and fractions
  // after the minutes.
  EXPECT_NE(moved[0].find(u"2026-03-05 09:30"), std::u16string::npos) << std::string(moved[0].begin(), moved[0].end());
  EXPECT_NE(moved[0].find(u"2026-03-05 11:00"), std::u16string::npos) << std::string(moved[0].begin(), moved[0].end());
}

// The same fixture under a suite name of its own, so the picture test can be chosen or left out
// separately.
class ScreenshotWorkSurface : public WorkSurface {};

TEST_F(ScreenshotWorkSurface, ViewingAndEditingWithThePalette) {
  // Comes before anything is created, so a skipped run leaves no directory behind.
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TkvWorkSurfaceForm* s = Open();
  s->SetBounds(0, 0, 900, 600);
  Add(s, u"TkvRectangleBlock", 20, 20, u"Goods in");
  Add(s, u"TkvProcessingBlock", 200, 20, u"Processing");
  Add(s, u"TkvControlPointBlock", 440, 60, u"");
  Add(s, u"TkvFlexibleTBlock", 520, 20, u"T");
  Add(s, u"TkvWaterBlock", 700, 60, u"");
  // A shape given a shadow through the editing menu.
  TDiagramBlock* shadowed = Add(s, u"TkvRectangleBlock", 20, 300, u"Shadowed");
  // The shadow entry acts on the selection, so the block is selected just for the click. It is
  // unselected again to keep selection marks out of the pictures.
  shadowed->SetSelected(true);
  s->miShadowClick(nullptr);
  shadowed->SetSelected(false);
  s->Show();
  // The window must be exposed before it is grabbed, and the short wait after this lets pending
  // painting finish.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s));
  QTest::qWait(100);
  QImage viewing = s->grab().toImage();
  ASSERT_TRUE(viewing.save(QString(ZQB_SCREENSHOT_DIR) + "/worksurface-viewing.png"));
  EXPECT_FALSE(s->DiagramToolBar->Widget()->isVisible());
  s->miStartEditingDiagramClick(nullptr);
  QTest::qWait(100);
  QImage editing = s->grab().toImage();
  ASSERT_TRUE(editing.save(QString(ZQB_SCREENSHOT_DIR) + "/worksurface-editing.png"));
  // An ASSERT, because the loops below pair each button with the entry of WorkSurfaceKinds at the
  // same index.
  ASSERT_EQ(s->PaletteButtons.size(), 28u);
  for (QToolButton* b : s->PaletteButtons) {
    EXPECT_EQ(b->width(), 29);
    EXPECT_EQ(b->height(), 29);
  }
  // Each button shows its kind's picture, its caption as its hint.
  for (size_t i = 0; i < s->PaletteButtons.size(); ++i) {
    EXPECT_FALSE(s->PaletteButtons[i]->icon().isNull()) << i;
    EXPECT_EQ(s->PaletteButtons[i]->toolTip(), ToQString(WorkSurfaceKinds()[i].Caption)) << i;
  }
  // The control point's button: its red disc at the picture's middle.
  for (size_t i = 0; i < s->PaletteButtons.size(); ++i)
    if (WorkSurfaceKinds()[i].ClassName == u"TkvControlPointBlock") {
      const QToolButton* b = s->PaletteButtons[i];
      // The picture was taken of the whole form, so the button's middle is mapped to form
      // coordinates. This reads the right pixel only while one logical pixel is one picture pixel.
      const QColor middle = editing.pixelColor(b->mapTo(s, QPoint(b->width() / 2, b->height() / 2)));
      EXPECT_GT(middle.red(), 200);
      EXPECT_LT(middle.green(), 90);
    }
  // The buttons in a row at the palette's top left, the diagram below.
  QWidget* palette = s->DiagramToolBar->Widget();
  const QPoint first = s->PaletteButtons.front()->mapTo(palette, QPoint(0, 0));
  EXPECT_LE(first.x(), 4);
  EXPECT_LE(first.y(), 4);
  // A button's width of 29 and a gap of 1.
  EXPECT_EQ(s->PaletteButtons[1]->mapTo(palette, QPoint(0, 0)).x(), first.x() + 30);
  EXPECT_GE(s->Diagram->mapTo(s, QPoint(0, 0)).y(), palette->mapTo(s, QPoint(0, 0)).y() + 29);
  // The control point's red fill, 20 per cent transparent over white.
  const QPoint ccp = s->Diagram->viewport()->mapTo(s, s->Diagram->mapFromScene(QPointF(452, 72)));
  const QColor seen = editing.pixelColor(ccp);
  EXPECT_GT(seen.red(), 200);
  // A red without green, 20 per cent transparent over white, lets about 0.2 * 255 = 51 of green
  // through, so the limit of 90 leaves some room.
  EXPECT_LT(seen.green(), 90);
  auto pixel = [&](QPointF aScene) {
    return editing.pixelColor(s->Diagram->viewport()->mapTo(s, s->Diagram->mapFromScene(aScene)));
  };
  // The control point's "CCP" above it, in dark red: 70 per cent of its
  // 24 pixels up, never inside the circle's lower half.
  int dark = 0;
  // 70 per cent of 24 is 16.8, hence the 16 rows above the block's top at 60. Stopping at 60 keeps
  // the circle out of the count, since its red could pass the colour test as well.
  for (int y = 60 - 16; y < 60; ++y)
    for (int x = 436; x < 476; ++x) {
      const QColor c = editing.pixelColor(s->Diagram->viewport()->mapTo(s, s->Diagram->mapFromScene(QPointF(x, y))));
      dark += c.red() > 60 && c.green() < 60 && c.blue() < 60 ? 1 : 0;
    }
  // A lower bound and not an exact count, as the number of pixels depends on the font and its
  // smoothing.
  EXPECT_GT(dark, 10);
  // The water duct's "WATER" whole above its waves: blue in the rows from
  // 6 pixels above its top, none in the rows above those.
  auto blueIn = [&](int aTop, int aBottom) {
    int n = 0;
    for (int y = aTop; y < aBottom; ++y)
      for (int x = 690; x < 760; ++x) {
        const QColor c = pixel(QPointF(x, y));
        n += c.blue() > 150 && c.red() < 120 ? 1 : 0;
      }
    return n;
  };
  EXPECT_GT(blueIn(54, 66), 10);
  EXPECT_EQ(blueIn(30, 50), 0);
  // The shadow: grey below the block's bottom right, white beside it.
  const QColor shade = pixel(QPointF(20 + shadowed->Width() + 2, 300 + shadowed->Height() / 2));
  EXPECT_LT(shade.red(), 200);
  EXPECT_EQ(shade.red(), shade.blue());
  EXPECT_EQ(pixel(QPointF(20 + shadowed->Width() + 12, 300 + shadowed->Height() / 2)), QColor(Qt::white));
}

}  // namespace

}  // namespace uWorkSurfaces_test
