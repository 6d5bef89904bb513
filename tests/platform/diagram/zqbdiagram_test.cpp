// The diagram control: link points in per cent that lines follow, collapsed
// points hiding what hangs on them, layers, the text format read back, the
// undo of moves and alignment, the snap grid, the mouse modes (pan, zoom,
// draw links, insert from the palette), the navigator's frame, and the
// picture and PDF outputs.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "platform/diagram/zqbdiagram.h"
#include "platform/gui/zqbguiapp.h"

namespace {

// Two blocks joined by a line from the right edge of A to the left edge of B.
struct TTwoBlocks {
  TComponent Owner{nullptr};
  TDiagramScene Scene;
  TDiagramBlock* A = new TDiagramBlock(&Owner);
  TDiagramBlock* B = new TDiagramBlock(&Owner);
  TDiagramLine* Line = new TDiagramLine(&Owner);
  TTwoBlocks() {
    A->SetBounds(10, 20, 100, 50);
    B->SetBounds(300, 40, 80, 40);
    A->SetDiagram(&Scene);
    B->SetDiagram(&Scene);
    Line->SetSource(A, A->AddLinkPoint(100, 50));
    Line->SetTarget(B, B->AddLinkPoint(0, 25));
    Line->SetDiagram(&Scene);
  }
};

void Drag(QWidget* Viewport, QPoint From, QPoint To) {
  QTest::mousePress(Viewport, Qt::LeftButton, {}, From);
  for (int i = 1; i <= 4; ++i) {
    QMouseEvent move(QEvent::MouseMove, From + (To - From) * i / 4, Viewport->mapToGlobal(From + (To - From) * i / 4),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Viewport, &move);
  }
  QTest::mouseRelease(Viewport, Qt::LeftButton, {}, To);
}

TEST(Diagram, LinesFollowTheirLinkPointsInPerCent) {
  TTwoBlocks d;
  EXPECT_EQ(d.Line->SourcePos(), QPointF(110, 45));
  EXPECT_EQ(d.Line->TargetPos(), QPointF(300, 50));
  d.B->SetBounds(400, 100, 200, 40);
  EXPECT_EQ(d.Line->TargetPos(), QPointF(400, 110));
  d.A->SetHeight(100);
  EXPECT_EQ(d.Line->SourcePos(), QPointF(110, 70));
  EXPECT_TRUE(d.Line->boundingRect().contains(QPointF(400, 110)));
  // A freed block leaves the line a free end where it was.
  delete d.B;
  EXPECT_EQ(d.Line->TargetBlock(), nullptr);
  EXPECT_EQ(d.Line->TargetPos(), QPointF(400, 110));
  EXPECT_EQ(d.Scene.BlockCount(), 1);
}

TEST(Diagram, ACollapsedPointHidesItsLinesAndTheBlocksOnThem) {
  TTwoBlocks d;
  // A third block hangs on B: collapsing B's point hides only A's side.
  auto* c = new TDiagramBlock(&d.Owner);
  c->SetBounds(500, 40, 50, 50);
  c->SetDiagram(&d.Scene);
  auto* tie = new TDiagramLine(&d.Owner);
  tie->SetSource(d.B, d.B->AddLinkPoint(100, 50));
  tie->SetTarget(c, c->AddLinkPoint(0, 50));
  tie->SetDiagram(&d.Scene);
  d.A->SetLinkPointCollapsable(0, true);
  d.A->SetLinkPointCollapsed(0, true);
  EXPECT_FALSE(d.Line->isVisible());
  EXPECT_FALSE(d.B->isVisible());
  EXPECT_FALSE(tie->isVisible());  // its source block is hidden
  EXPECT_TRUE(d.A->isVisible());
  EXPECT_TRUE(c->isVisible());
  // A click on the box opens it again.
  TDiagramView view(nullptr, &d.Scene);
  view.resize(700, 300);
  view.show();
  const QPoint box = view.mapFromScene(d.A->LinkPointPos(0));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, box);
  EXPECT_FALSE(d.A->LinkPoint(0).Collapsed);
  EXPECT_TRUE(d.Line->isVisible());
  EXPECT_TRUE(d.B->isVisible());
  EXPECT_TRUE(tie->isVisible());
  // A line anchored later at a collapsed point is hidden at once.
  d.A->SetLinkPointCollapsed(0, true);
  auto* late = new TDiagramLine(&d.Owner);
  late->SetDiagram(&d.Scene);
  late->SetSource(d.A, 0);
  EXPECT_FALSE(late->isVisible());
  d.A->ClearLinkPoints();
  EXPECT_TRUE(d.B->isVisible());
}

TEST(Diagram, LayersAndTheOwnFlagDecideTogether) {
  TTwoBlocks d;
  d.Scene.AddLayer(u"Tables");
  d.A->SetLayer(u"Tables");
  d.Scene.SetLayerVisible(u"Tables", false);
  EXPECT_FALSE(d.A->isVisible());
  EXPECT_FALSE(d.Line->isVisible());
  d.Scene.SetLayerVisible(u"Tables", true);
  EXPECT_TRUE(d.Line->isVisible());
  d.Line->SetVisible(false);
  EXPECT_FALSE(d.Line->isVisible());
  d.Scene.SetLayerVisible(u"Tables", true);
  EXPECT_FALSE(d.Line->isVisible());
}

TEST(Diagram, TheTextFormatGivesTheSameDrawingBack) {
  TTwoBlocks d;
  auto* cls = new TUMLClassBlock(&d.Owner);
  cls->SetUMLClassName(u"Orders");
  cls->SetStereotype(u"table");
  cls->AddAttribute(u"ID", u"INTEGER [NN]");
  cls->AddAttribute(u"Note", u"VARCHAR<30> DEFAULT 'a=b\\c'\r\nx");
  cls->SetAttributeVisibility(0, uvPublic);
  cls->SetBounds(40.5, 200.25, 170, cls->Height());
  cls->SetDiagram(&d.Scene);
  auto* comment = new TFlowCommentBlock(&d.Owner);
  comment->SetText(u"CREATE TABLE \"T\"\r\n(\tID INTEGER)");
  comment->SetShadow({true, clRed, 6, 6, 50});
  comment->SetDiagram(&d.Scene);
  const int32_t p = cls->AddLinkPoint(100, 8);
  cls->SetLinkPointCollapsable(p, true);
  auto* tie = new TDiagramLine(&d.Owner);
  tie->SetSource(cls, p);
  tie->SetTarget(comment, comment->AddLinkPoint(0, 30));
  tie->SetPen({TPenStyle::psDashDot, 3, TColor(0xF0CAA6)});
  tie->SetSourceArrow(TLineArrow::laRectangle);
  tie->SetDiagram(&d.Scene);
  cls->SetLinkPointCollapsed(p, true);
  d.Scene.AddLayer(u"Tables", true);
  d.A->SetStringData(u"A linked to B\ron ID");
  TTextCell label;
  label.Text = u"above";
  label.FrameTop = -70;
  label.FrameBottom = 0;
  d.A->AddTextCell(label);
  EXPECT_LE(d.A->boundingRect().top(), -35);  // 70 per cent of 50 above
  d.B->SetRestrictions(crNoMove | crNoDelete);
  const std::u16string text = d.Scene.SaveToText();

  TComponent owner(nullptr);
  TDiagramScene back;
  std::u16string error;
  ASSERT_TRUE(back.LoadFromText(text, &owner, error)) << std::string(error.begin(), error.end());
  EXPECT_EQ(back.SaveToText(), text);
  ASSERT_EQ(back.ControlCount(), d.Scene.ControlCount());
  for (int32_t i = 0; i < back.ControlCount(); ++i) {
    EXPECT_EQ(back.Controls(i)->ClassName(), d.Scene.Controls(i)->ClassName());
    EXPECT_EQ(back.Controls(i)->isVisible(), d.Scene.Controls(i)->isVisible()) << i;
  }
  auto* cls2 = dynamic_cast<TUMLClassBlock*>(back.Blocks(2));
  ASSERT_NE(cls2, nullptr);
  EXPECT_EQ(cls2->Title(), u"<<table>> Orders");
  EXPECT_EQ(cls2->Attribute(1).TypeText, u"VARCHAR<30> DEFAULT 'a=b\\c'\r\nx");
  EXPECT_EQ(cls2->Attribute(0).Visibility, uvPublic);
  EXPECT_EQ(cls2->Left(), 40.5);
  EXPECT_EQ(cls2->Top(), 200.25);
  EXPECT_TRUE(cls2->LinkPoint(0).Collapsed);
  EXPECT_FALSE(back.Blocks(3)->isVisible());
  TDiagramLine* line2 = back.Lines(0);
  EXPECT_EQ(line2->SourceBlock(), back.Blocks(0));
  EXPECT_EQ(line2->TargetPos(), QPointF(300, 50));
  EXPECT_EQ(back.Lines(1)->Pen(), (TDiagramPen{TPenStyle::psDashDot, 3, TColor(0xF0CAA6)}));
  EXPECT_EQ(back.Blocks(0)->StringData(), u"A linked to B\ron ID");
  ASSERT_EQ(back.Blocks(0)->TextCellCount(), 2);
  EXPECT_EQ(back.Blocks(0)->TextCell(1).Text, u"above");
  EXPECT_EQ(back.Blocks(0)->TextCell(1).FrameTop, -70);
  EXPECT_EQ(back.Blocks(0)->TextCell(1).FrameBottom, 0);
  EXPECT_EQ(back.Blocks(1)->Restrictions(), uint32_t(crNoMove | crNoDelete));
  EXPECT_EQ(back.Blocks(3)->Text(), u"CREATE TABLE \"T\"\r\n(\tID INTEGER)");
}

TEST(Diagram, AStoredTextOfAnotherFormFailsSoftly) {
  struct TCase {
    const char16_t* Text;
    const char16_t* Error;
  };
  const TCase cases[] = {
      {u"", u"not a drawing"},
      {u"TPF0 TatDiagram\nobject Block1", u"not a drawing"},
      {u"ZQBDIAGRAM 1\ncontrol TNoSuchBlock\nend\n", u"Unknown kind"},
      {u"ZQBDIAGRAM 1\ncontrol TDiagramBlock\nBounds=1,2,3,4\n", u"not ended"},
      {u"ZQBDIAGRAM 1\nend\n", u"without a control"},
      {u"ZQBDIAGRAM 1\ncontrol TDiagramLine\nSource=5,0\nend\n", u"names no link point"},
      {u"ZQBDIAGRAM 1\ncontrol TDiagramBlock\nend\ncontrol TDiagramLine\nSource=0,3\nend\n", u"names no link point"},
      {u"ZQBDIAGRAM 1\ncontrol TDiagramBlock\nBounds\nend\n", u"without a value"},
  };
  for (const TCase& c : cases) {
    TComponent owner(nullptr);
    TDiagramScene scene;
    std::u16string error;
    EXPECT_FALSE(scene.LoadFromText(c.Text, &owner, error));
    EXPECT_NE(error.find(c.Error), std::u16string::npos) << std::string(error.begin(), error.end());
    EXPECT_EQ(scene.ControlCount(), 0);
    EXPECT_EQ(owner.ComponentCount(), 0);
  }
  // Damaged numbers read as 0, never as a fault.
  TComponent owner(nullptr);
  TDiagramScene scene;
  std::u16string error;
  EXPECT_TRUE(scene.LoadFromText(u"ZQBDIAGRAM 1\ncontrol TDiagramBlock\nBounds=x,1e999,nan,-\nend\n", &owner, error));
  EXPECT_EQ(scene.Blocks(0)->Left(), 0);
}

TEST(Diagram, MovesAndAlignmentAreUndoneStepByStep) {
  TTwoBlocks d;
  d.Scene.SnapGrid().Active = true;
  d.Scene.SnapGrid().SizeX = d.Scene.SnapGrid().SizeY = 4;
  TDiagramView view(nullptr, &d.Scene);
  view.resize(700, 300);
  view.show();
  int moves = 0;
  view.OnAfterMove = [&](TObject*) { ++moves; };
  // A drag of A by (53, 31) lands on the 4 x 4 grid.
  const QPoint from = view.mapFromScene(QPointF(50, 40));
  Drag(view.viewport(), from, from + QPoint(53, 31));
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(std::fmod(d.A->Left(), 4), 0);
  EXPECT_EQ(std::fmod(d.A->Top(), 4), 0);
  EXPECT_NEAR(d.A->Left(), 63, 2);
  EXPECT_EQ(d.Line->SourcePos(), QPointF(d.A->Left() + 100, d.A->Top() + 25));
  // Align bottom of B with A, then undo both steps.
  d.Scene.UnselectAll();
  d.A->SetSelected(true);
  d.B->SetSelected(true);
  view.AlignSelection(TDiagramView::akAlignBottom);
  EXPECT_EQ(d.B->Top(), d.A->Top() + 50 - 40);
  d.Scene.UndoStack()->undo();
  EXPECT_EQ(d.B->Top(), 40);
  d.Scene.UndoStack()->undo();
  EXPECT_EQ(d.A->Left(), 10);
  EXPECT_EQ(d.A->Top(), 20);
  d.Scene.UndoStack()->redo();
  EXPECT_EQ(std::fmod(d.A->Left(), 4), 0);
  // A block that may not move stays.
  d.Scene.UnselectAll();
  d.B->SetRestrictions(crNoMove);
  const QPoint onB = view.mapFromScene(QPointF(340, 60));
  Drag(view.viewport(), onB, onB + QPoint(40, 40));
  EXPECT_EQ(d.B->Left(), 300);
  // Deleting: the block takes its line; undo brings both back.
  d.Scene.UnselectAll();
  d.A->SetSelected(true);
  d.Scene.DeleteSelection();
  EXPECT_EQ(d.Scene.ControlCount(), 1);
  d.Scene.UndoStack()->undo();
  EXPECT_EQ(d.Scene.ControlCount(), 3);
  EXPECT_TRUE(d.Line->isVisible());
}

// Cut, copy and paste through the clipboard: the selection that may be
// deleted, a line between copied blocks joined to the copies, a line to a
// block left behind with a free end; each paste of one copy 20 further,
// one undo step; a cut's first paste where the cut controls were.
TEST(Diagram, CopyCutAndPasteTheSelection) {
  TTwoBlocks d;
  auto* fixed = new TDiagramBlock(&d.Owner);
  fixed->SetBounds(10, 200, 50, 50);
  fixed->SetRestrictions(crNoDelete);
  fixed->SetDiagram(&d.Scene);
  auto* loose = new TDiagramLine(&d.Owner);
  loose->SetSource(d.A, d.A->AddLinkPoint(50, 100));
  loose->SetFreeEnds(QPointF(), QPointF(60, 150));
  loose->SetDiagram(&d.Scene);
  EXPECT_FALSE(d.Scene.CopySelection());  // nothing selected
  d.A->SetText(u"a\rtwo");
  d.B->SetText(u"b");
  for (TDiagramControl* c : std::vector<TDiagramControl*>{d.B, d.Line, fixed, loose}) c->SetSelected(true);
  ASSERT_TRUE(d.Scene.CopySelection());
  ASSERT_TRUE(d.Scene.CanPaste());
  std::u16string error;
  TComponent owner(nullptr);
  ASSERT_TRUE(d.Scene.PasteFromClipboard(&owner, error)) << std::string(error.begin(), error.end());
  // B, the line and the loose line came (lines first: they lie under the
  // blocks); the fixed block did not.
  ASSERT_EQ(d.Scene.ControlCount(), 8);
  auto* line2 = dynamic_cast<TDiagramLine*>(d.Scene.Controls(5));
  auto* loose2 = dynamic_cast<TDiagramLine*>(d.Scene.Controls(6));
  auto* b2 = dynamic_cast<TDiagramBlock*>(d.Scene.Controls(7));
  ASSERT_NE(b2, nullptr);
  ASSERT_NE(line2, nullptr);
  ASSERT_NE(loose2, nullptr);
  EXPECT_EQ(b2->Text(), u"b");
  EXPECT_EQ(b2->pos(), d.B->pos() + QPointF(20, 20));
  // The copied line's end on B follows the copy of B; its end on A, left
  // behind, is free where it was, moved with the paste.
  EXPECT_EQ(line2->TargetBlock(), b2);
  EXPECT_EQ(line2->SourceBlock(), nullptr);
  EXPECT_EQ(line2->SourcePos(), d.Line->SourcePos() + QPointF(20, 20));
  EXPECT_EQ(loose2->SourceBlock(), nullptr);
  EXPECT_EQ(loose2->TargetPos(), QPointF(80, 170));
  EXPECT_EQ(d.Scene.SelectedCount(), 3);
  EXPECT_TRUE(b2->Selected());
  EXPECT_FALSE(d.B->Selected());
  // The same copy again lands 20 further; one undo takes one paste away.
  ASSERT_TRUE(d.Scene.PasteFromClipboard(&owner, error));
  ASSERT_EQ(d.Scene.ControlCount(), 11);
  EXPECT_EQ(d.Scene.Blocks(d.Scene.BlockCount() - 1)->pos(), d.B->pos() + QPointF(40, 40));
  d.Scene.UndoStack()->undo();
  EXPECT_EQ(d.Scene.ControlCount(), 8);
  // A cut takes the selection off; its first paste puts it back in place.
  d.Scene.UnselectAll();
  d.A->SetSelected(true);
  ASSERT_TRUE(d.Scene.CutSelection());
  EXPECT_EQ(d.Scene.IndexOf(d.A), -1);
  ASSERT_TRUE(d.Scene.PasteFromClipboard(&owner, error));
  TDiagramBlock* a2 = d.Scene.Blocks(d.Scene.BlockCount() - 1);
  EXPECT_EQ(a2->Text(), u"a\rtwo");
  EXPECT_EQ(a2->pos(), QPointF(10, 20));
  // A clipboard text that does not read adds nothing and says why.
  const int32_t before = d.Scene.ControlCount();
  for (const char* bad : {"ZQBDIAGRAM 1\ncontrol TNoSuchKind\nend\n", "not a drawing", "ZQBDIAGRAM 1\n",
                          "ZQBDIAGRAM 1\ncontrol TDiagramLine\nSource=5,0\nend\n"}) {
    auto* data = new QMimeData;
    data->setData(QStringLiteral("application/x-zqb-diagram"), QByteArray(bad));
    QGuiApplication::clipboard()->setMimeData(data);
    error.clear();
    EXPECT_FALSE(d.Scene.PasteFromClipboard(&owner, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
    EXPECT_EQ(d.Scene.ControlCount(), before) << bad;
  }
  QGuiApplication::clipboard()->setText(QStringLiteral("plain text"));
  EXPECT_FALSE(d.Scene.CanPaste());
}

// A group: a drag of one member takes the others and the group along, one
// undo step puts them back; the members read back from the text format; a
// freed member leaves the group.
TEST(Diagram, AGroupsBlocksMoveTogether) {
  TTwoBlocks d;
  auto* group = new TDiagramGroupBlock(&d.Owner);
  group->SetBounds(10, 20, 100, 50);
  group->AddMember(d.A);
  group->AddMember(d.B);
  group->AddMember(d.A);  // once only
  group->SetDiagram(&d.Scene);
  EXPECT_EQ(group->MemberCount(), 2);
  TDiagramView view(nullptr, &d.Scene);
  view.resize(700, 300);
  view.show();
  // The group takes no clicks: a press on A is A's.
  const QPoint onA = view.mapFromScene(QPointF(50, 40));
  EXPECT_EQ(view.ControlAt(onA), d.A);
  Drag(view.viewport(), onA, onA + QPoint(30, 20));
  const QPointF moved = d.A->pos() - QPointF(10, 20);
  EXPECT_GT(moved.x(), 20);
  EXPECT_EQ(d.B->pos(), QPointF(300, 40) + moved);
  EXPECT_EQ(group->pos(), QPointF(10, 20) + moved);
  EXPECT_EQ(d.Line->TargetPos(), d.B->LinkPointPos(0));
  EXPECT_EQ(d.Scene.SelectedCount(), 1);
  d.Scene.UndoStack()->undo();
  EXPECT_EQ(d.A->pos(), QPointF(10, 20));
  EXPECT_EQ(d.B->pos(), QPointF(300, 40));
  EXPECT_EQ(group->pos(), QPointF(10, 20));

  TComponent owner(nullptr);
  TDiagramScene back;
  std::u16string error;
  ASSERT_TRUE(back.LoadFromText(d.Scene.SaveToText(), &owner, error)) << std::string(error.begin(), error.end());
  auto* group2 = dynamic_cast<TDiagramGroupBlock*>(back.Controls(3));
  ASSERT_NE(group2, nullptr);
  ASSERT_EQ(group2->MemberCount(), 2);
  EXPECT_EQ(group2->Member(0), back.Controls(0));
  EXPECT_EQ(group2->Member(1), back.Controls(1));
  EXPECT_FALSE(back.LoadFromText(u"ZQBDIAGRAM 1\ncontrol TDiagramGroupBlock\nMembers=0\nend\n", &owner, error));
  EXPECT_EQ(back.ControlCount(), 0);
  delete d.B;
  EXPECT_EQ(group->MemberCount(), 1);
  EXPECT_EQ(group->Member(0), d.A);
}

// The mouse over a control, then another, then the blank drawing and out
// of the view: each entering and leaving is told once.
TEST(Diagram, TheMouseEnteringAndLeavingAControlIsTold) {
  TTwoBlocks d;
  TDiagramView view(nullptr, &d.Scene);
  view.resize(700, 300);
  view.show();
  std::vector<std::pair<char, TDiagramControl*>> told;
  view.OnControlMouseEnter = [&](TObject*, TDiagramControl* c) { told.emplace_back('+', c); };
  view.OnControlMouseLeave = [&](TObject*, TDiagramControl* c) { told.emplace_back('-', c); };
  QWidget* vp = view.viewport();
  auto hover = [&](QPointF aScene) {
    const QPoint at = view.mapFromScene(aScene);
    QMouseEvent move(QEvent::MouseMove, at, vp->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
  };
  hover(QPointF(50, 40));
  hover(QPointF(60, 45));
  hover(QPointF(340, 60));
  hover(QPointF(200, 250));
  hover(QPointF(340, 60));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(vp, &leave);
  const std::vector<std::pair<char, TDiagramControl*>> want = {
      {'+', d.A}, {'-', d.A}, {'+', d.B}, {'-', d.B}, {'+', d.B}, {'-', d.B}};
  EXPECT_EQ(told, want);
  EXPECT_EQ(view.HoveredControl(), nullptr);
}

TEST(Diagram, SelectionKeepsItsOrderAndResizeKeepsRestrictions) {
  TTwoBlocks d;
  d.B->SetSelected(true);
  d.A->SetSelected(true);
  ASSERT_EQ(d.Scene.SelectedCount(), 2);
  EXPECT_EQ(d.Scene.Selecteds(0), d.B);
  EXPECT_EQ(d.Scene.Selecteds(1), d.A);
  d.Line->SetRestrictions(crNoSelect);
  d.Line->SetSelected(true);
  EXPECT_EQ(d.Scene.SelectedCount(), 2);
  // The bottom-right handle of a selected block resizes it.
  TDiagramView view(nullptr, &d.Scene);
  view.resize(700, 300);
  view.show();
  d.Scene.UnselectAll();
  d.A->SetSelected(true);
  const QPoint corner = view.mapFromScene(QPointF(110, 70));
  Drag(view.viewport(), corner, corner + QPoint(20, 10));
  EXPECT_NEAR(d.A->Width(), 120, 1);
  EXPECT_NEAR(d.A->Height(), 60, 1);
  EXPECT_EQ(d.A->Left(), 10);
  // With the drawing's sizes locked the handle is gone and the same drag
  // leaves the size; unlocked, the block's own restrictions hold again.
  d.Scene.SetSizesLocked(true);
  const QPoint corner2 = view.mapFromScene(QPointF(10 + d.A->Width(), 10 + d.A->Height()));
  EXPECT_EQ(d.A->HandleAt(view.mapToScene(corner2), 1), -1);
  Drag(view.viewport(), corner2, corner2 + QPoint(20, 10));
  EXPECT_NEAR(d.A->Width(), 120, 1);
  EXPECT_NEAR(d.A->Height(), 60, 1);
  // (Not stored with the drawing.)
  const std::u16string locked = d.Scene.SaveToText();
  d.Scene.SetSizesLocked(false);
  EXPECT_EQ(d.Scene.SaveToText(), locked);
  const QPointF corner3(d.A->Left() + d.A->Width(), d.A->Top() + d.A->Height());
  EXPECT_GE(d.A->HandleAt(corner3, 1), 0);
}

TEST(Diagram, ZoomPanAndTheNavigatorFollowTheView) {
  TComponent owner(nullptr);
  TDiagramView view(&owner);
  for (int i = 0; i < 20; ++i) {
    auto* b = new TDiagramBlock(&owner);
    b->SetBounds(200 * (i % 5), 150 * (i / 5), 120, 80);
    b->SetDiagram(view.Scene());
  }
  view.resize(400, 300);
  view.show();
  view.SetZoom(100);
  TDiagramNavigator nav(&owner);
  nav.SetDiagram(&view);
  nav.resize(200, 150);
  nav.show();
  QApplication::processEvents();
  const QRect before = nav.FrameRect();
  EXPECT_GT(before.width(), 10);
  view.horizontalScrollBar()->setValue(300);
  EXPECT_GT(nav.FrameRect().left(), before.left());
  view.SetZoom(50);
  EXPECT_EQ(view.Zoom(), 50);
  EXPECT_GT(nav.FrameRect().width(), before.width());
  view.SetZoom(5);
  EXPECT_EQ(view.Zoom(), 10);
  view.ZoomAndMoveToFit(5);
  const QRectF visible = view.VisibleRect();
  EXPECT_TRUE(visible.contains(view.Scene()->ControlsRect())) << view.Zoom();
  // A click in the navigator centres the view there.
  view.SetZoom(100);
  QTest::mouseClick(nav.viewport(), Qt::LeftButton, {}, nav.mapFromScene(QPointF(800, 500)));
  EXPECT_NEAR(view.VisibleRect().center().x(), 800, 40);
  // Panning mode drags the view, zoom mode zooms by 10 a click.
  view.SetZoom(100);
  view.horizontalScrollBar()->setValue(0);
  view.StartPanning();
  EXPECT_EQ(view.MouseState(), msToPan);
  const int h0 = view.horizontalScrollBar()->value();
  Drag(view.viewport(), QPoint(200, 150), QPoint(150, 150));
  EXPECT_EQ(view.horizontalScrollBar()->value(), h0 + 50);
  EXPECT_EQ(view.MouseState(), msToPan);
  view.StartZooming();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(100, 100));
  EXPECT_EQ(view.Zoom(), 110);
  QTest::mouseClick(view.viewport(), Qt::RightButton, {}, QPoint(100, 100));
  EXPECT_EQ(view.Zoom(), 100);
  view.CancelModes();
  EXPECT_EQ(view.MouseState(), msBrowsing);
  // The navigator forgets a view that is freed first.
  auto* gone = new TDiagramView(&owner);
  nav.SetDiagram(gone);
  delete gone;
  EXPECT_EQ(nav.Diagram(), nullptr);
}

// Only the left button selects by dragging or moves blocks: a right or a
// middle drag over the drawing (a right press whose release never comes
// among them) leaves the selection and the places as they were.
TEST(Diagram, OnlyTheLeftButtonSelectsAndMoves) {
  TTwoBlocks d;
  TDiagramView view(&d.Owner, &d.Scene);
  view.resize(500, 300);
  view.show();
  QWidget* vp = view.viewport();
  const QPoint empty = view.mapFromScene(QPointF(200, 200));
  const QPoint past = view.mapFromScene(QPointF(420, 5));
  for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    QTest::mousePress(vp, button, {}, empty);
    for (int i = 1; i <= 4; ++i) {
      const QPoint at = empty + (past - empty) * i / 4;
      QMouseEvent move(QEvent::MouseMove, at, vp->mapToGlobal(at), Qt::NoButton, button, Qt::NoModifier);
      QApplication::sendEvent(vp, &move);
      QMouseEvent hover(QEvent::MouseMove, at, vp->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(vp, &hover);
    }
    EXPECT_EQ(d.Scene.SelectedCount(), 0);
    QTest::mouseRelease(vp, button, {}, past);
  }
  // A right press on a block moves nothing either.
  const QPointF before = d.B->pos();
  const QPoint onB = view.mapFromScene(d.B->pos() + QPointF(10, 10));
  QTest::mousePress(vp, Qt::RightButton, {}, onB);
  QMouseEvent move(QEvent::MouseMove, onB + QPoint(60, 40), vp->mapToGlobal(onB + QPoint(60, 40)), Qt::NoButton,
                   Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &move);
  QTest::mouseRelease(vp, Qt::RightButton, {}, onB + QPoint(60, 40));
  EXPECT_EQ(d.B->pos(), before);
}

TEST(Diagram, DrawingLinksJoinsTwoBlocksAndNeverOneWithItself) {
  TTwoBlocks d;
  TDiagramView view(&d.Owner, &d.Scene);
  view.resize(700, 300);
  view.show();
  std::vector<std::pair<TDiagramBlock*, TDiagramBlock*>> drawn;
  view.OnLinkDrawn = [&](TObject*, TDiagramBlock* S, TDiagramBlock* T) { drawn.emplace_back(S, T); };
  view.StartLinking();
  const QPoint onA = view.mapFromScene(QPointF(40, 40)), onB = view.mapFromScene(QPointF(340, 60));
  Drag(view.viewport(), onA, onA + QPoint(10, 5));
  EXPECT_TRUE(drawn.empty());
  EXPECT_EQ(d.A->Left(), 10);  // the drag drew, it did not move
  Drag(view.viewport(), onA, onB);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].first, d.A);
  EXPECT_EQ(drawn[0].second, d.B);
  ASSERT_EQ(d.Scene.LineCount(), 2);
  EXPECT_EQ(d.Scene.Lines(1)->SourceBlock(), d.A);
  EXPECT_EQ(d.Scene.Lines(1)->TargetBlock(), d.B);
  d.Scene.UndoStack()->undo();
  EXPECT_EQ(d.Scene.LineCount(), 1);
}

TEST(Diagram, KindsRegisteredByNameAreListedAndInserted) {
  struct TMyBlock : TDiagramBlock {
    ZQB_CLASS(TMyBlock, TDiagramBlock)
    explicit TMyBlock(TComponent* O) : TDiagramBlock(O) { SetColor(clLime); }
  };
  RegisterDiagramClass(u"TMyBlock", u"Mine", u"My block", [](TComponent* O) -> TDiagramControl* { return new TMyBlock(O); });
  TComponent owner(nullptr);
  TDiagramView view(&owner);
  view.resize(400, 300);
  view.show();
  TDiagramPalette palette(&owner);
  palette.Diagram = &view;
  const auto listed = palette.Listed();
  EXPECT_NE(std::find(listed.begin(), listed.end(), u"TMyBlock"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), u"TUMLClassBlock"), listed.end());
  TDiagramControl* inserted = nullptr;
  view.OnInserted = [&](TObject*, TDiagramControl* C) { inserted = C; };
  palette.Pick(u"TMyBlock");
  EXPECT_EQ(view.MouseState(), msToInsert);
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.mapFromScene(QPointF(50, 60)));
  ASSERT_NE(inserted, nullptr);
  EXPECT_EQ(inserted->ClassName(), u"TMyBlock");
  EXPECT_EQ(static_cast<TDiagramBlock*>(inserted)->Left(), 50);
  EXPECT_EQ(view.MouseState(), msBrowsing);
  TDiagramScene back;
  std::u16string error;
  EXPECT_TRUE(back.LoadFromText(view.Scene()->SaveToText(), &owner, error));
  EXPECT_EQ(back.Blocks(0)->ClassName(), u"TMyBlock");
  EXPECT_EQ(CreateDiagramControl(u"TNoSuch", nullptr), nullptr);
}

TEST(Diagram, PicturesAndPdfShowTheDrawing) {
  TTwoBlocks d;
  d.A->SetColor(TColor(0xC8EAF7));
  d.Scene.SnapGrid().Visible = true;
  d.A->SetSelected(true);
  const QImage image = d.Scene.ToImage();
  // The drawing's rectangle with a margin of 10: A's fill at its middle.
  EXPECT_EQ(image.width(), 370 + 20);
  EXPECT_EQ(image.pixelColor(10 + 50, 10 + 25), QColor(0xF7, 0xEA, 0xC8));
  QTemporaryDir dir;
  const QString jpg = dir.filePath("d.jpg"), pdf = dir.filePath("d.pdf");
  ASSERT_TRUE(d.Scene.SaveToJpeg(FromQString(jpg)));
  QImage read(jpg);
  EXPECT_EQ(read.size(), image.size());
  ASSERT_TRUE(d.Scene.PrintToPdf(FromQString(pdf)));
  QFile file(pdf);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.read(5) == "%PDF-");
  EXPECT_FALSE(d.Scene.SaveToJpeg(u"/no/such/folder/d.jpg"));
}

// A kind's picture: the control as its class makes it, fitted into the
// square with its proportions kept, on a clear ground; a line from the
// lower left to the upper right; nothing for an unknown name or a kind
// that draws nothing.
TEST(Diagram, AKindsPictureShowsItAsMade) {
  struct TWideBlock : TDiagramBlock {
    ZQB_CLASS(TWideBlock, TDiagramBlock)
    explicit TWideBlock(TComponent* O) : TDiagramBlock(O) {
      SetColor(clRed);
      SetBounds(0, 0, 200, 100);
    }
  };
  struct TBareBlock : TDiagramBlock {
    ZQB_CLASS(TBareBlock, TDiagramBlock)
    explicit TBareBlock(TComponent* O) : TDiagramBlock(O) {
      SetTransparency(100);
      SetPen(TDiagramPen{TPenStyle::psClear, 1, clBlack});
    }
  };
  RegisterDiagramClass(u"TWideBlock", u"Mine", u"Wide", [](TComponent* O) -> TDiagramControl* { return new TWideBlock(O); });
  RegisterDiagramClass(u"TBareBlock", u"Mine", u"Bare", [](TComponent* O) -> TDiagramControl* { return new TBareBlock(O); });
  const QImage wide = DiagramKindPicture(u"TWideBlock", 40);
  ASSERT_EQ(wide.size(), QSize(40, 40));
  // Twice as wide as high: red across the middle row, clear above and below.
  EXPECT_EQ(wide.pixelColor(20, 20), QColor(Qt::red));
  EXPECT_EQ(wide.pixelColor(3, 20), QColor(Qt::red));
  EXPECT_EQ(qAlpha(wide.pixel(20, 3)), 0);
  EXPECT_EQ(qAlpha(wide.pixel(20, 36)), 0);
  const QImage line = DiagramKindPicture(u"TDiagramLine", 40);
  ASSERT_FALSE(line.isNull());
  auto inked = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (qAlpha(line.pixel(x, y)) > 0) return true;
    return false;
  };
  EXPECT_TRUE(inked(0, 22, 10, 39));   // its start, low on the left
  EXPECT_TRUE(inked(29, 0, 39, 17));   // its end, high on the right
  EXPECT_FALSE(inked(0, 0, 10, 10));   // nothing at the upper left
  EXPECT_TRUE(DiagramKindPicture(u"TNoSuch", 40).isNull());
  EXPECT_TRUE(DiagramKindPicture(u"TBareBlock", 40).isNull());
}

// Dark pixels (text, crosses) in a rectangle of an image.
int DarkIn(const QImage& Image, const QRect& Rect, int Below = 128) {
  int n = 0;
  for (int y = Rect.top(); y <= Rect.bottom(); ++y)
    for (int x = Rect.left(); x <= Rect.right(); ++x)
      if (qGray(Image.pixel(x, y)) < Below) ++n;
  return n;
}

// A class block's texts are kept as a picture between paints: every change
// of a row, the title, the font, the size or the zoom shows at the next
// paint; the view's grid and the link points' crosses follow their switches.
TEST(Diagram, KeptPicturesFollowEveryChange) {
  TComponent owner(nullptr);
  TDiagramScene scene;
  auto* block = new TUMLClassBlock(&owner);
  block->SetUMLClassName(u"T");
  block->AddAttribute(u"A", u"");
  block->SetBounds(20, 20, 200, 60);
  block->SetDiagram(&scene);
  TDiagramView view(&owner, &scene);
  view.resize(400, 300);
  view.show();
  auto grab = [&] { return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); };
  const QPointF at = view.mapFromScene(QPointF(20, 20));
  const QRect row(int(at.x()) + 30, int(at.y()) + 21, 160, 15);      // beyond the first row's "- A"
  const QRect title(int(at.x()) + 120, int(at.y()) + 2, 78, 16);    // right of a short title
  const int before = DarkIn(grab(), row);
  block->Attribute(0).Name = u"AVeryLongColumnName";
  EXPECT_GT(DarkIn(grab(), row), before + 20);
  block->SetAttributeVisibility(0, uvPublic);
  block->AddAttribute(u"B", u"Integer");
  const QRect second(int(at.x()) + 4, int(at.y()) + 38, 80, 15);
  EXPECT_GT(DarkIn(grab(), second), 10);
  const int shortTitle = DarkIn(grab(), title);
  block->SetTitle(u"TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT");
  EXPECT_GT(DarkIn(grab(), title), shortTitle + 10);
  // A font twice as big shows at once, and so does a zoom.
  const int normal = DarkIn(grab(), row);
  TFont f = block->Font();
  f.Size = 16;
  block->SetFont(f);
  EXPECT_NE(DarkIn(grab(), row), normal);
  view.SetZoom(200);
  const QImage zoomed = grab();
  const QPointF at2 = view.mapFromScene(QPointF(20 + 4, 20 + 20 + 2));
  EXPECT_GT(DarkIn(zoomed, QRect(int(at2.x()), int(at2.y()), 100, 30)), 30);
  view.SetZoom(100);
  view.horizontalScrollBar()->setValue(0);
  view.verticalScrollBar()->setValue(0);
  // The crosses of the link points go with the drawing's switch.
  f.Size = 8;
  block->SetFont(f);
  const int point = block->AddLinkPoint(90, 90);
  const QPointF cross = view.mapFromScene(block->LinkPointPos(point));
  const QRect crossRect(int(cross.x()) - 3, int(cross.y()) - 3, 7, 7);
  const int shown = DarkIn(grab(), crossRect, 200);
  EXPECT_GT(shown, 4);
  scene.SetShowLinkPoints(false);
  EXPECT_EQ(DarkIn(grab(), crossRect, 200), 0);
  // A plain block's cells: a text changed through the cell shows.
  auto* plain = new TDiagramBlock(&owner);
  plain->SetBounds(20, 120, 200, 40);
  plain->TextCell(0).Alignment = taLeftJustify;
  plain->SetDiagram(&scene);
  const QPointF cellAt = view.mapFromScene(QPointF(20, 120));
  const QRect cell(int(cellAt.x()) + 3, int(cellAt.y()) + 2, 190, 16);
  EXPECT_EQ(DarkIn(grab(), cell), 0);
  plain->TextCell(0).Text = u"Some words in the cell";
  EXPECT_GT(DarkIn(grab(), cell), 20);
  plain->TextCell(0).Text = u"";
  EXPECT_EQ(DarkIn(grab(), cell), 0);
  // The grid's dots: light pixels on the drawing's colour, every step.
  scene.SnapGrid().Visible = true;
  scene.SnapGrid().SizeX = scene.SnapGrid().SizeY = 8;
  scene.SnapGrid().Color = TColor(0x0000FF);
  scene.update();
  const QImage grid = grab();
  const QPointF origin = view.mapFromScene(QPointF(240, 160));
  EXPECT_EQ(grid.pixelColor(int(origin.x()), int(origin.y())), QColor(0xFF, 0, 0));
  EXPECT_EQ(grid.pixelColor(int(origin.x()) + 4, int(origin.y()) + 4), QColor(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(grid.pixelColor(int(origin.x()) + 8, int(origin.y()) + 8), QColor(0xFF, 0, 0));
}

TEST(ScreenshotDiagram, BlocksLinesAndCollapsedPoints) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TComponent owner(nullptr);
  TDiagramView view(&owner);
  view.setWindowTitle("Diagram");
  view.Scene()->SnapGrid().Visible = true;
  auto* a = new TUMLClassBlock(&owner);
  a->SetUMLClassName(u"Customers");
  a->AddAttribute(u"ID", u"INTEGER [NN]");
  a->AddAttribute(u"Name", u"VARCHAR<30>");
  a->SetBounds(20, 20, 160, a->Height());
  a->SetColor(TColor(0x00D7FF));
  a->SetDiagram(view.Scene());
  auto* b = new TFlowCommentBlock(&owner);
  b->SetText(u"CREATE TABLE \"Customers\"");
  b->SetBounds(260, 30, 200, 40);
  b->SetDiagram(view.Scene());
  auto* line = new TDiagramLine(&owner);
  line->SetSource(a, a->AddLinkPoint(100, 30));
  line->SetTarget(b, b->AddLinkPoint(0, 30));
  line->SetPen({TPenStyle::psSolid, 2, TColor(0xF0CAA6)});
  line->SetDiagram(view.Scene());
  a->SetLinkPointCollapsable(0, true);
  view.resize(520, 200);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QTest::qWait(50);
  const QImage image = view.grab().toImage();
  ASSERT_TRUE(image.save(QString(ZQB_SCREENSHOT_DIR) + "/diagram.png"));
  const QPoint fill = view.mapFromScene(QPointF(150, 60));
  EXPECT_EQ(image.pixelColor(fill), QColor(0xFF, 0xD7, 0x00));
  const QPoint onLine = view.mapFromScene(QPointF(220, line->SourcePos().y() + (line->TargetPos().y() - line->SourcePos().y()) / 2));
  EXPECT_EQ(image.pixelColor(onLine), QColor(0xA6, 0xCA, 0xF0));
}

}  // namespace
