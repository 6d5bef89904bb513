// Controls: the align rule over the visual orders the framework's windows
// are built in, anchors, the splitter, the two owners, key preview, the
// dialog keys (Enter and Escape) and file drops.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbdialogs.h"

namespace {

struct TPlaced {
  TAlign Align;
  int32_t Left, Top, Width, Height;  // as set before the parent aligns
};
struct TAlignCase {
  const char* Name;
  int32_t ClientWidth, ClientHeight, BorderWidth;
  std::vector<TPlaced> Controls;  // in the order they are placed
  std::vector<std::vector<int32_t>> Expected;  // left, top, width, height
};

TEST(AlignLayout, VisualOrders) {
  const std::vector<TAlignCase> cases = {
      // A toolbar, then a status strip, then the client: top, bottom, rest.
      {"top bottom client", 400, 300, 0,
       {{alTop, 0, 0, 10, 30}, {alBottom, 0, 0, 10, 19}, {alClient, 0, 0, 10, 10}},
       {{0, 0, 400, 30}, {0, 281, 400, 19}, {0, 30, 400, 251}}},
      // The client placed first still gets what the others leave.
      {"client first", 400, 300, 0,
       {{alClient, 0, 0, 10, 10}, {alLeft, 0, 0, 100, 10}, {alRight, 0, 0, 50, 10}},
       {{100, 0, 250, 300}, {0, 0, 100, 300}, {350, 0, 50, 300}}},
      // A top control placed with a Top below the first stays below it.
      {"tops by their Top", 200, 200, 0,
       {{alTop, 0, 50, 10, 20}, {alTop, 0, 100, 10, 30}},
       {{0, 0, 200, 20}, {0, 20, 200, 30}}},
      // A new top control at Top 0 goes above the one already there.
      {"new top at Top 0 goes first", 200, 200, 0,
       {{alTop, 0, 0, 10, 20}, {alTop, 0, 0, 10, 30}, {alTop, 0, 0, 10, 40}},
       {{0, 70, 200, 20}, {0, 40, 200, 30}, {0, 0, 200, 40}}},
      // Two bottom controls: the one with the greater bottom at the edge.
      {"bottoms by their bottom", 200, 200, 0,
       {{alBottom, 0, 10, 10, 20}, {alBottom, 0, 150, 10, 30}},
       {{0, 180, 200, 20}, {0, 150, 200, 30}}},
      // Two left controls, the second set further right: left to right.
      {"lefts by their Left", 300, 100, 0,
       {{alLeft, 0, 0, 50, 10}, {alLeft, 90, 0, 70, 10}, {alRight, 0, 0, 30, 10}, {alRight, 0, 0, 20, 10}},
       {{0, 0, 50, 100}, {50, 0, 70, 100}, {270, 0, 30, 100}, {250, 0, 20, 100}}},
      // The top and bottom controls take the full width before the sides.
      {"sides between top and bottom", 300, 200, 0,
       {{alLeft, 0, 0, 60, 10}, {alTop, 0, 0, 10, 25}, {alBottom, 0, 0, 10, 25}, {alClient, 0, 0, 1, 1}},
       {{0, 25, 60, 150}, {0, 0, 300, 25}, {0, 175, 300, 25}, {60, 25, 240, 150}}},
      // A border width keeps the blank around every aligned control.
      {"border width", 100, 100, 4, {{alClient, 0, 0, 1, 1}}, {{4, 4, 92, 92}}},
      // An unaligned control keeps its place.
      {"none stays", 100, 100, 0, {{alNone, 7, 8, 20, 21}, {alClient, 0, 0, 1, 1}}, {{7, 8, 20, 21}, {0, 0, 100, 100}}},
  };
  for (const TAlignCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TForm form(nullptr);
    form.SetBorderWidth(c.BorderWidth);
    form.SetBounds(0, 0, c.ClientWidth, c.ClientHeight);
    std::vector<TPanel*> panels;
    for (const TPlaced& p : c.Controls) {
      TPanel* panel = new TPanel(&form);
      panel->SetBounds(p.Left, p.Top, p.Width, p.Height);
      panel->SetAlign(p.Align);
      panel->SetParent(&form);
      panels.push_back(panel);
    }
    for (size_t i = 0; i < panels.size(); ++i) {
      const std::vector<int32_t> got = {panels[i]->Left(), panels[i]->Top(), panels[i]->Width(), panels[i]->Height()};
      EXPECT_EQ(got, c.Expected[i]) << "control " << i;
    }
  }
}

TEST(AlignLayout, ResizeRealignsAndAnchorsFollow) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  TPanel* bottom = new TPanel(&form);
  bottom->SetHeight(40);
  bottom->SetAlign(alBottom);
  bottom->SetParent(&form);
  TButton* ok = new TButton(&form);
  ok->SetParent(&form);
  ok->SetBounds(200, 100, 80, 25);
  ok->SetAnchors(akRight | akBottom);
  TEdit* edit = new TEdit(&form);
  edit->SetParent(&form);
  edit->SetBounds(10, 10, 280, 21);
  edit->SetAnchors(akLeft | akTop | akRight);
  form.SetBounds(0, 0, 400, 260);
  EXPECT_EQ(bottom->Top(), 220);
  EXPECT_EQ(bottom->Width(), 400);
  EXPECT_EQ(ok->Left(), 300);
  EXPECT_EQ(ok->Top(), 160);
  EXPECT_EQ(edit->Width(), 380);
  // Constraints bound the size.
  edit->SetConstraints({0, 0, 100, 0});
  EXPECT_EQ(edit->Width(), 100);
}

TEST(Splitter, ResizesTheNeighbourOnItsSide) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 400, 200);
  TPanel* tree = new TPanel(&form);
  tree->SetWidth(120);
  tree->SetAlign(alLeft);
  tree->SetParent(&form);
  TSplitter* splitter = new TSplitter(&form);
  splitter->SetLeft(200);
  splitter->SetParent(&form);
  TPanel* client = new TPanel(&form);
  client->SetAlign(alClient);
  client->SetParent(&form);
  EXPECT_EQ(splitter->Left(), 120);
  ASSERT_EQ(splitter->FindNeighbour(), tree);
  splitter->MoveBy(30);
  EXPECT_EQ(tree->Width(), 150);
  EXPECT_EQ(splitter->Left(), 150);
  EXPECT_EQ(client->Left(), 153);
  splitter->MinSize = 40;
  splitter->MoveBy(-500);
  EXPECT_EQ(tree->Width(), 40);
}

TEST(TwoOwners, EitherMayFreeFirst) {
  // The owner frees the control that is also the form's Qt child.
  {
    auto owner = std::make_unique<TComponent>(nullptr);
    TForm form(nullptr);
    TPanel* panel = new TPanel(owner.get());
    panel->SetParent(&form);
    TLabel* label = new TLabel(owner.get());
    label->SetParent(panel);
    EXPECT_EQ(owner->ComponentCount(), 2);
    owner.reset();
    EXPECT_EQ(form.ControlCount(), 0);
    EXPECT_TRUE(form.children().isEmpty() || form.findChildren<QFrame*>().isEmpty());
  }
  // The Qt parent goes first: the owner's list forgets the control.
  {
    TComponent owner(nullptr);
    auto form = std::make_unique<TForm>(nullptr);
    TPanel* panel = new TPanel(&owner);
    panel->SetParent(form.get());
    TLabel* label = new TLabel(&owner);
    label->SetParent(panel);
    EXPECT_EQ(owner.ComponentCount(), 2);
    form.reset();
    EXPECT_EQ(owner.ComponentCount(), 0);
  }
  // The form owns and parents its controls; the parent control goes first.
  {
    TForm form(nullptr);
    TPanel* panel = new TPanel(&form);
    panel->SetParent(&form);
    TEdit* edit = new TEdit(&form);
    edit->SetParent(panel);
    delete panel;
    EXPECT_EQ(form.ComponentCount(), 0);
    EXPECT_EQ(form.ControlCount(), 0);
  }
}

TEST(Form, KeyPreviewAndCloseActions) {
  TForm form(nullptr);
  form.SetKeyPreview(true);
  TEdit* edit = new TEdit(&form);
  edit->SetParent(&form);
  std::vector<std::u16string> seen;
  form.OnKeyDown = [&](TObject*, uint16_t& Key, TShiftState) {
    seen.push_back(u"form " + std::u16string(1, char16_t(Key)));
    if (Key == 'X') Key = 0;
  };
  edit->OnKeyDown = [&](TObject*, uint16_t& Key, TShiftState) { seen.push_back(u"edit " + std::u16string(1, char16_t(Key))); };
  form.Show();
  QTest::keyClick(edit, Qt::Key_A);
  QTest::keyClick(edit, Qt::Key_X);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"form A", u"edit A", u"form X"}));
  EXPECT_EQ(edit->Text(), u"a");
  bool may = false;
  int closes = 0;
  form.OnCloseQuery = [&](TObject*, bool& CanClose) { CanClose = may; };
  form.OnClose = [&](TObject*, TCloseAction&) { ++closes; };
  form.Close();
  EXPECT_TRUE(form.isVisible());
  may = true;
  form.Close();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(closes, 1);
}

// A dialog as the framework builds them: a box, a memo and buttons.
struct TDialogCase {
  const char* Name;
  bool OkButton, CancelButton;   // buttons with mrOk / mrCancel
  bool MarkOther;                // a third button marked Default and Cancel
  const char* Target;            // "edit", "memo", "cancel" (focused) or "other"
  Qt::Key Key;
  TModalResult Expected;         // mrNone: the dialog stays open
  const char* Clicked;           // the button clicked ("" none)
};

TEST(Form, EnterPressesTheDefaultButtonAndEscapeCancels) {
  const TDialogCase cases[] = {
      {"Enter in a box: the OK button", true, true, false, "edit", Qt::Key_Return, mrOk, "ok"},
      {"the keypad's Enter too", true, true, false, "edit", Qt::Key_Enter, mrOk, "ok"},
      {"Escape in a box: the Cancel button", true, true, false, "edit", Qt::Key_Escape, mrCancel, "cancel"},
      {"Enter on the focused Cancel button presses it", true, true, false, "cancel", Qt::Key_Return, mrCancel,
       "cancel"},
      {"the marked buttons come first", true, true, true, "edit", Qt::Key_Return, mrNone, "other"},
      {"the marked cancel button too", true, true, true, "edit", Qt::Key_Escape, mrNone, "other"},
      {"Escape without a cancel button closes as cancelled", true, false, false, "edit", Qt::Key_Escape, mrCancel,
       ""},
      {"Enter without a default button does nothing", false, false, false, "edit", Qt::Key_Return, mrNone, ""},
      {"Enter in a memo is a new line", true, true, false, "memo", Qt::Key_Return, mrNone, ""},
  };
  for (const TDialogCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TForm form(nullptr);
    form.SetCaption(u"Dialog");
    TEdit* edit = new TEdit(&form);
    edit->SetParent(&form);
    TMemo* memo = new TMemo(&form);
    memo->SetParent(&form);
    memo->SetTop(30);
    std::string clicked;
    auto button = [&](const char* aName, TModalResult aResult) {
      TButton* b = new TButton(&form);
      b->SetParent(&form);
      b->SetCaption(u"b");
      b->ModalResult = aResult;
      b->OnClick = [&clicked, aName](TObject*) { clicked += aName; };
      return b;
    };
    TButton* ok = c.OkButton ? button("ok", mrOk) : nullptr;
    TButton* cancel = c.CancelButton ? button("cancel", mrCancel) : nullptr;
    if (c.MarkOther) {
      TButton* other = button("other", mrNone);
      other->SetDefault(true);
      other->Cancel = true;
    }
    TScriptedAnswerer answers;
    bool stillShown = false;
    answers.Expect(TModalKind::Form, u"Dialog", [&](TModalRequest&) {
      QWidget* target = edit;
      if (std::string(c.Target) == "memo") target = memo;
      if (std::string(c.Target) == "cancel") {
        QApplication::setActiveWindow(&form);
        cancel->setFocus();
        target = cancel;
      }
      QTest::keyClick(target, c.Key);
      stillShown = form.isVisible();
      return TModalAnswer{mrNone, u"", clBlack, {}};
    });
    EXPECT_EQ(form.ShowModal(), c.Expected);
    EXPECT_EQ(stillShown, c.Expected == mrNone);
    EXPECT_EQ(clicked, c.Clicked);
    // The button Enter presses is drawn as the default one.
    if (ok != nullptr && !c.MarkOther) EXPECT_TRUE(ok->Default());
  }
}

// A modal stands over the window the user worked in, which is the active
// one again when the modal ends (a window manager keeps no other window of
// the program between them).
TEST(Form, AModalStandsOverTheActiveWindowAndGivesItBack) {
  TForm work(nullptr), other(nullptr), modal(nullptr);
  other.SetBounds(0, 0, 300, 200);
  work.SetBounds(40, 40, 300, 200);
  other.show();
  work.show();
  work.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&work));
  TScriptedAnswerer answers;
  const QWindow* over = nullptr;
  answers.Expect(TModalKind::Form, u"Pick", [&](TModalRequest& Request) {
    over = Request.Form->windowHandle()->transientParent();
    return TModalAnswer{mrOk, u"", clBlack, {}};
  });
  modal.SetCaption(u"Pick");
  EXPECT_EQ(modal.ShowModal(), mrOk);
  EXPECT_EQ(over, work.windowHandle());
  EXPECT_EQ(modal.windowHandle()->transientParent(), nullptr);
  EXPECT_TRUE(QTest::qWaitForWindowActive(&work));
  EXPECT_EQ(QApplication::activeWindow(), &work);
}

TEST(Form, EscapeLeavesAWindowThatIsNotModalOpen) {
  TForm form(nullptr);
  TEdit* edit = new TEdit(&form);
  edit->SetParent(&form);
  form.Show();
  QTest::keyClick(edit, Qt::Key_Escape);
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_TRUE(form.isVisible());
}

// A label sizes itself to a new caption where nothing places it; one that a
// layout places keeps the layout's height and top, so that its text stays
// level with its neighbours' (a toolbar's count after a refresh).
TEST(Label, ANewCaptionKeepsTheLayoutsPlace) {
  TForm form(nullptr);
  form.resize(400, 60);
  auto* bar = new QWidget(&form);
  bar->setGeometry(0, 0, 400, 40);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* button = new QWidget(bar);
  button->setFixedSize(60, 32);
  layout->addWidget(button);
  auto* placed = new TLabel(&form);
  placed->Widget()->setParent(bar);
  layout->addWidget(placed->Widget());
  auto* free = new TLabel(&form);
  free->SetParent(&form);
  form.show();
  QApplication::processEvents();
  const QRect before = placed->geometry();
  placed->SetCaption(u"1 records returned");
  free->SetCaption(u"1 records returned");
  EXPECT_EQ(placed->geometry().top(), before.top());
  EXPECT_EQ(placed->geometry().height(), before.height());
  EXPECT_GT(before.height(), placed->sizeHint().height());
  EXPECT_EQ(free->size(), free->sizeHint());
  QApplication::processEvents();
  EXPECT_GE(placed->geometry().width(), placed->sizeHint().width());
}

TEST(Form, FileDropGivesNamesAndPoint) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 200, 200);
  std::vector<std::u16string> files;
  TPoint point;
  form.SetAcceptFiles(true);
  form.OnDropFiles = [&](TObject*, const TFileDrop& Drop) {
    files = Drop.Files;
    point = Drop.Point;
  };
  form.Show();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/tmp/b c.pdf"), QUrl("https://example.org/x")});
  QDragEnterEvent enter(QPoint(30, 40), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(30, 40), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &drop);
  EXPECT_EQ(files, (std::vector<std::u16string>{u"/tmp/a.txt", u"/tmp/b c.pdf"}));
  EXPECT_EQ(point.X, 30);
  EXPECT_EQ(point.Y, 40);
}

}  // namespace
