// The visual stand-ins (see zqbcontrol.h and zqbcontrols.h).
#include "platform/gui/zqbcontrols.h"

#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTextOption>
#include <QWindow>

#include <algorithm>

#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbqtconvert.h"

// Carries control properties into Qt widgets and Qt events back into handlers. A change of parent,
// align, size or visibility ends in Realign, whose AlignControls hands out the client area through
// SetBounds, which realigns the child's own children in turn, so layout runs from parent to child.
// FAligning marks the bounds a layout pass sets, to keep them from starting another pass. Events
// reach handlers through DispatchEvent. Forms add placing, closing and a modal loop that ends
// through Close, and windows whose painting is locked are repainted where a modal form stood.
const QKeyEvent* gPreviewedKeyEvent = nullptr;

TShiftState ShiftStateOf(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons) {
  TShiftState s = 0;
  if (Modifiers & Qt::ShiftModifier) s |= ssShift;
  if (Modifiers & Qt::AltModifier) s |= ssAlt;
  if (Modifiers & Qt::ControlModifier) s |= ssCtrl;
  if (Buttons & Qt::LeftButton) s |= ssLeft;
  if (Buttons & Qt::RightButton) s |= ssRight;
  if (Buttons & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

// URLs that are not local files are left out, so Files can be empty although something was
// dropped. The position has fractions in Qt and is cut to whole pixels, 12.7 becoming 12.
TFileDrop FileDropOf(const QDropEvent& Event) {
  TFileDrop drop;
  for (const QUrl& url : Event.mimeData()->urls())
    if (url.isLocalFile()) drop.Files.push_back(FromQString(url.toLocalFile()));
  drop.Point = {int32_t(Event.position().x()), int32_t(Event.position().y())};
  return drop;
}

// ---- TControl ----

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TControl::~TControl() {
  // The widget part is still there, the control part of this object not
  // for long: the children and the parent forget it now.
  for (TControl* child : FControls) child->FParent = nullptr;
  FControls.clear();
  // The parent's list is edited without a realign, so the siblings keep their bounds until
  // something else lays them out.
  if (FParent != nullptr) FParent->RemoveChild(this);
}

void TControl::RemoveChild(TControl* Child) {
  auto it = std::find(FControls.begin(), FControls.end(), Child);
  if (it != FControls.end()) FControls.erase(it);
}

// The control leaves its old parent's list before it joins the new one, so no two lists hold it.
// Both parents are laid out again at the end: the new one with this control as trigger, the old
// one to close the gap.
void TControl::SetParent(TControl* AParent) {
  if (AParent == FParent) return;
  TControl* old = FParent;
  if (old != nullptr) old->RemoveChild(this);
  FParent = AParent;
  QWidget* w = Widget();
  if (AParent != nullptr) {
    QWidget* pw = AParent->Widget();
    // The first child brings the layout, owned by the parent's widget. From then on Qt calls its
    // setGeometry when that widget is resized, which is what lays the children out again.
    if (pw->layout() == nullptr) new TAlignLayout(AParent);
    w->setParent(pw);
    AParent->FControls.push_back(this);
    // Qt hides a widget when its parent changes, so the stored visibility has to be applied again
    // here.
    w->setVisible(FVisible);
    // This must come before Realign, which calls ParentResized on alNone children: distances
    // measured against the former parent would move or stretch the control at once.
    RememberAnchors();
    AParent->Realign(this);
  } else {
    w->setParent(nullptr);
  }
  if (old != nullptr) old->Realign();
}

void TControl::SetAlign(TAlign Value) {
  if (Value == FAlign) return;
  FAlign = Value;
  if (FParent != nullptr) FParent->Realign(this);
}

void TControl::SetAnchors(TAnchors Value) {
  FAnchors = Value;
  RememberAnchors();
}

void TControl::SetConstraints(const TSizeConstraints& Value) {
  FConstraints = Value;
  // Setting the present bounds again pushes them through the new limits, so a control outside them
  // is resized at once.
  SetBounds(Left(), Top(), Width(), Height());
}

// The widget's geometry, which SetBounds sets: for a window the client
// area's place (its frame belongs to the window manager), as QWidget::x()
// would give the frame's.
int32_t TControl::Left() const { return Widget()->geometry().x(); }
int32_t TControl::Top() const { return Widget()->geometry().y(); }
int32_t TControl::Width() const { return Widget()->width(); }
int32_t TControl::Height() const { return Widget()->height(); }

// The maximum is applied before the minimum, so the minimum wins when they conflict: MaxWidth 50
// with MinWidth 80 gives 80. Negative sizes become 0.
void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  if (FConstraints.MaxWidth > 0) AWidth = std::min(AWidth, FConstraints.MaxWidth);
  if (FConstraints.MaxHeight > 0) AHeight = std::min(AHeight, FConstraints.MaxHeight);
  AWidth = std::max({AWidth, FConstraints.MinWidth, 0});
  AHeight = std::max({AHeight, FConstraints.MinHeight, 0});
  Widget()->setGeometry(ALeft, ATop, AWidth, AHeight);
  // Bounds set by a layout pass leave the anchor distances alone, so a size cut by a constraint
  // recovers. With Left 10, width 180 and both side anchors in a parent 200 wide, the right
  // distance is 10. At parent width 50 the result 30 is raised to a MinWidth of 60, and back at
  // 200 the width is 180 again.
  if (!FAligning) {
    RememberAnchors();
    if (FParent != nullptr && FAlign != alNone) FParent->Realign(this);
  }
  Realign();
}

void TControl::SetBorderWidth(int32_t Value) {
  FBorderWidth = std::max(0, Value);
  Realign();
}

void TControl::SetCaption(const std::u16string& Value) { FCaption = Value; }

// FHint keeps the whole text while the tooltip gets the part before the first bar: "Save|Writes
// the file" shows "Save". Without a bar the whole text is the tooltip, and a text that starts with
// a bar gives an empty one.
void TControl::SetHint(const std::u16string& Value) {
  FHint = Value;
  const size_t bar = Value.find(u'|');
  Widget()->setToolTip(ToQString(bar == std::u16string::npos ? Value : Value.substr(0, bar)));
}

bool TControl::Enabled() const { return Widget()->isEnabled(); }
void TControl::SetEnabled(bool Value) { Widget()->setEnabled(Value); }

void TControl::SetVisible(bool Value) {
  FVisible = Value;
  // A widget without a parent would open as a window of its own if it were made visible, so just
  // the flag is stored and SetParent applies it later.
  if (Widget()->parentWidget() != nullptr) Widget()->setVisible(Value);
  // AlignControls skips aligned controls whose FVisible is false, so this gives a hidden control's
  // strip to its siblings, or takes it back when it is shown.
  if (FParent != nullptr) FParent->Realign();
}

void TControl::SetColor(TColor Value) {
  FColor = Value;
  ApplyColor();
}

void TControl::ApplyColor() {
  QWidget* w = Widget();
  if (FColor == clDefault) {
    w->setAutoFillBackground(false);
    return;
  }
  QPalette p = w->palette();
  p.setColor(QPalette::Window, ToQColor(FColor));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

void TControl::SetFont(const TFont& Value) {
  FFont = Value;
  ApplyFont();
}

void TControl::ApplyFont() {
  QWidget* w = Widget();
  QFont f(ToQString(FFont.Name));
  // Qt accepts no point size of zero or less, hence the lower bound of 1.
  f.setPointSize(std::max(1, FFont.Size));
  f.setBold((FFont.Style & fsBold) != 0);
  f.setItalic((FFont.Style & fsItalic) != 0);
  f.setUnderline((FFont.Style & fsUnderline) != 0);
  f.setStrikeOut((FFont.Style & fsStrikeOut) != 0);
  w->setFont(f);
  QPalette p = w->palette();
  const QColor c = ToQColor(FFont.Color);
  // Widgets take their text colour from different palette roles: labels from WindowText, editors
  // from Text, push buttons from ButtonText. Setting the three together lets one method serve
  // them.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) p.setColor(role, c);
  w->setPalette(p);
}

void TControl::SetAcceptFiles(bool Value) { Widget()->setAcceptDrops(Value); }

void TControl::Realign(TControl* Trigger) {
  if (FControls.empty()) return;
  TAlignLayout::AlignControls(this, Trigger);
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

// Both distances are stored whatever the anchors are, measured to the parent's full size without
// its border width. They are negative when the control reaches past the parent's edge.
void TControl::RememberAnchors() {
  if (FParent == nullptr) return;
  FAnchorRight = FParent->Width() - (Left() + Width());
  FAnchorBottom = FParent->Height() - (Top() + Height());
}

// Two opposite anchors stretch the control, the far one alone moves it, and without the far one it
// stays put. With Left 200, width 80 and a right distance of 20, a parent grown from 300 to 400
// gives Left 300 for akRight alone, or width 180 for akLeft with akRight.
void TControl::ParentResized() {
  if (FParent == nullptr || FAlign != alNone) return;
  int32_t l = Left(), t = Top(), w = Width(), h = Height();
  const int32_t pw = FParent->Width(), ph = FParent->Height();
  if (FAnchors & akRight) {
    if (FAnchors & akLeft)
      w = pw - l - FAnchorRight;
    else
      l = pw - FAnchorRight - w;
  }
  if (FAnchors & akBottom) {
    if (FAnchors & akTop)
      h = ph - t - FAnchorBottom;
    else
      t = ph - FAnchorBottom - h;
  }
  FAligning = true;
  SetBounds(l, t, w, h);
  FAligning = false;
}

// ---- TAlignLayout ----

TAlignLayout::TAlignLayout(TControl* Control) : QLayout(Control->Widget()), FControl(Control) {
  setContentsMargins(0, 0, 0, 0);
  // Sizes run from the parent down to the children, so the layout must not impose a minimum or
  // fixed size on the parent's widget.
  setSizeConstraint(QLayout::SetNoConstraint);
}

void TAlignLayout::setGeometry(const QRect& Rect) {
  QLayout::setGeometry(Rect);
  // The rectangle is not used for placing: AlignControls reads the control's own size. There is no
  // trigger here, so controls at equal edges keep the order they were placed in.
  AlignControls(FControl);
}

// The four edges describe the area still free, and each aligned strip moves one of them inwards.
// In a 400 by 300 parent without border or margins, an alTop control 30 high and then an alLeft
// one 100 wide leave the alClient control at 100, 30 with a size of 300 by 270.
void TAlignLayout::AlignControls(TControl* Control, TControl* Trigger) {
  const int32_t bw = Control->BorderWidth();
  int32_t left = bw, top = bw, right = Control->Width() - bw, bottom = Control->Height() - bw;
  for (TAlign kind : {alTop, alBottom, alLeft, alRight, alClient}) {
    std::vector<TControl*> list;
    for (TControl* c : Control->FControls)
      if (c->FAlign == kind && c->FVisible) list.push_back(c);
    // The far edges are negated so that the control nearest the parent's bottom or right edge
    // sorts first and gets the outermost strip. alClient controls have equal keys.
    auto key = [kind](TControl* c) {
      switch (kind) {
        case alTop: return c->Top();
        case alBottom: return -(c->Top() + c->Height());
        case alLeft: return c->Left();
        case alRight: return -(c->Left() + c->Width());
        default: return 0;
      }
    };
    std::stable_sort(list.begin(), list.end(), [&](TControl* a, TControl* b) {
      if (a->AlignsFirst() != b->AlignsFirst()) return a->AlignsFirst();
      const int32_t ka = key(a), kb = key(b);
      // At the same edge the trigger goes first; the other ties are left to the stable sort, which
      // keeps the order of placing. That is why the sort has to be stable.
      return ka < kb || (ka == kb && a == Trigger && b != Trigger);
    });
    for (TControl* c : list) {
      const int32_t ml = c->AlignWithMargins ? c->MarginLeft : 0, mt = c->AlignWithMargins ? c->MarginTop : 0;
      const int32_t mr = c->AlignWithMargins ? c->MarginRight : 0, mb = c->AlignWithMargins ? c->MarginBottom : 0;
      const int32_t w = c->Width(), h = c->Height();
      // When the strips have used up the area, the free width or height would be negative and is
      // held at 0. Strips keep their own thickness even then, so they can run past the parent's
      // edge.
      int32_t x = left + ml, y = top + mt, cw = std::max(0, right - left - ml - mr), ch = std::max(0, bottom - top - mt - mb);
      switch (kind) {
        case alTop:
          ch = h;
          top += h + mt + mb;
          break;
        case alBottom:
          ch = h;
          y = bottom - mb - h;
          bottom -= h + mt + mb;
          break;
        case alLeft:
          cw = w;
          left += w + ml + mr;
          break;
        case alRight:
          cw = w;
          x = right - mr - w;
          right -= w + ml + mr;
          break;
        // alClient takes nothing from the free area, so several alClient controls get the same
        // rectangle and lie on top of each other.
        default:
          break;
      }
      // Without the flag, SetBounds would ask the parent to realign while this pass is still
      // placing its children, and the two would call each other over and over.
      c->FAligning = true;
      c->SetBounds(x, y, cw, ch);
      c->FAligning = false;
    }
  }
  // Anchored controls follow the parent's size and not the free area. Hidden ones are moved too,
  // so that they already fit when they are shown.
  for (TControl* c : Control->FControls)
    if (c->FAlign == alNone) c->ParentResized();
}

// ---- controls ----

TPanel::TPanel(TComponent* AOwner) : TWidgetControl<QFrame>(AOwner) {
  SetBevelOuter(bvRaised);
  resize(185, 41);
}

void TPanel::SetCaption(const std::u16string& Value) {
  TControl::SetCaption(Value);
  // The frame knows nothing of the caption, which paintEvent draws, so a repaint has to be asked
  // for here.
  update();
}

void TPanel::SetBevelOuter(TBevelCut Value) {
  FBevelOuter = Value;
  if (Value == bvNone) {
    setFrameStyle(QFrame::NoFrame);
  } else {
    setFrameStyle(QFrame::Panel | (Value == bvRaised ? QFrame::Raised : QFrame::Sunken));
    setLineWidth(1);
  }
}

void TPanel::paintEvent(QPaintEvent* E) {
  QFrame::paintEvent(E);
  if (Caption().empty()) return;
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  const Qt::Alignment h = Alignment == taCenter ? Qt::AlignHCenter : Alignment == taRightJustify ? Qt::AlignRight : Qt::AlignLeft;
  // contentsRect leaves out the frame, which keeps the text clear of the bevel.
  painter.drawText(contentsRect(), int(h | Qt::AlignVCenter | Qt::TextSingleLine), ToQString(Caption()));
}

void TPanel::ApplyColor() { TControl::ApplyColor(); }

TLabel::TLabel(TComponent* AOwner) : TWidgetControl<QLabel>(AOwner) {}

void TLabel::SetCaption(const std::u16string& Value) {
  TControl::SetCaption(Value);
  setText(ToQString(Value));
  if (FAutoSize) FitToText();
}

void TLabel::SetAutoSize(bool Value) {
  FAutoSize = Value;
  if (Value) FitToText();
}

// A label that a layout places (a toolbar's, a form's) keeps the place and
// height the layout gave it: the layout reads the new text's size itself.
// Resizing it here would shrink it to its text's height at the same top, so
// that the text rose above its neighbours' until the next layout pass.
void TLabel::FitToText() {
  const QWidget* parent = parentWidget();
  if (parent != nullptr && parent->layout() != nullptr && parent->layout()->indexOf(this) >= 0) return;
  adjustSize();
}

TEdit::TEdit(TComponent* AOwner) : TWidgetControl<QLineEdit>(AOwner) {
  // textChanged also comes when SetText changes the text, so OnChange runs for changes made by
  // code as well as for typing. Setting the same text again does not raise it.
  QObject::connect(this, &QLineEdit::textChanged, this, [this] {
    if (OnChange) DispatchEvent(this, [this] { OnChange(this); });
  });
}
std::u16string TEdit::Text() const { return FromQString(text()); }
void TEdit::SetText(const std::u16string& Value) { setText(ToQString(Value)); }

TMemo::TMemo(TComponent* AOwner) : TWidgetControl<QPlainTextEdit>(AOwner) {}

std::u16string TMemo::Text() const { return FromQString(toPlainText()); }
void TMemo::SetText(const std::u16string& Value) { setPlainText(ToQString(Value)); }
void TMemo::Clear() { clear(); }

int32_t TMemo::LineCount() const {
  // An empty memo has no lines, as a cleared list.
  if (document()->isEmpty() && document()->blockCount() <= 1) return 0;
  return document()->blockCount();
}

void TMemo::AddLine(const std::u16string& Line) {
  // Appended as a list item: an empty line counts as a line.
  const QString text = toPlainText();
  if (LineCount() == 0)
    setPlainText(ToQString(Line) + (Line.empty() ? QStringLiteral("\n") : QString()));
  else
    setPlainText((text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n')) + ToQString(Line));
  SetAlignment(FAlignment);
}

std::u16string TMemo::Line(int32_t Index) const {
  // The whole text is split on each call, so walking a long memo line by line gets costly. An
  // index out of range gives an empty string, which the caller cannot tell from an empty line.
  const QStringList lines = toPlainText().split(QLatin1Char('\n'));
  return Index >= 0 && Index < lines.size() ? FromQString(lines[Index]) : std::u16string();
}

void TMemo::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  QTextOption option = document()->defaultTextOption();
  option.setAlignment(Value == taCenter ? Qt::AlignHCenter : Value == taRightJustify ? Qt::AlignRight : Qt::AlignLeft);
  document()->setDefaultTextOption(option);
}

void TMemo::ApplyColor() {
  if (Color() == clDefault) return;
  QPalette p = palette();
  // An editor fills its text area with the Base role, not with Window as the inherited method
  // assumes.
  p.setColor(QPalette::Base, ToQColor(Color()));
  setPalette(p);
}

TButton::TButton(TComponent* AOwner) : TWidgetControl<QPushButton>(AOwner) {
  // The signal also comes from click(), which the form calls for Enter and Escape, so keys and
  // mouse take the same path into Click.
  QObject::connect(this, &QPushButton::clicked, this, [this] { DispatchEvent(this, [this] { Click(); }); });
}

void TButton::SetCaption(const std::u16string& Value) {
  TControl::SetCaption(Value);
  setText(ToQString(Value));
}

void TButton::Click() {
  TControl::Click();
  // ModalResult is read after the OnClick handler has run, so the handler can still set it, or
  // clear it to keep the form open. The nearest enclosing form receives it, and closes just when
  // it is modal.
  if (ModalResult == mrNone) return;
  for (TControl* p = Parent(); p != nullptr; p = p->Parent())
    if (auto* form = dynamic_cast<TForm*>(p)) {
      form->SetModalResult(ModalResult);
      break;
    }
}

TCheckBox::TCheckBox(TComponent* AOwner) : TWidgetControl<QCheckBox>(AOwner) {
  // The signal clicked, unlike toggled, does not come when code changes the check mark, so OnClick
  // stands for the user's clicks.
  QObject::connect(this, &QCheckBox::clicked, this, [this] { DispatchEvent(this, [this] { Click(); }); });
}

void TCheckBox::SetCaption(const std::u16string& Value) {
  TControl::SetCaption(Value);
  setText(ToQString(Value));
}

// ---- TSplitter ----

TSplitter::TSplitter(TComponent* AOwner) : TWidgetControl<QWidget>(AOwner) {
  resize(3, 100);
  setCursor(Qt::SizeHorCursor);
  SetAlign(alLeft);
}

// The neighbour is the visible control of the same align whose edge meets the splitter's exactly:
// for alLeft, one at Left 20 and 100 wide matches a splitter at Left 120. A gap of one pixel is
// enough to find none.
TControl* TSplitter::FindNeighbour() const {
  if (Parent() == nullptr) return nullptr;
  for (int32_t i = 0; i < Parent()->ControlCount(); ++i) {
    TControl* c = Parent()->Controls(i);
    if (c == this || c->Align() != Align() || !c->Visible()) continue;
    switch (Align()) {
      case alLeft:
        if (c->Left() + c->Width() == Left()) return c;
        break;
      case alRight:
        if (c->Left() == Left() + Width()) return c;
        break;
      case alTop:
        if (c->Top() + c->Height() == Top()) return c;
        break;
      case alBottom:
        if (c->Top() == Top() + Height()) return c;
        break;
      default:
        break;
    }
  }
  return nullptr;
}

// Only the neighbour is resized; its SetBounds realigns the parent, which carries the splitter
// along. For alRight and alBottom the sign turns, since the neighbour lies beyond the splitter: a
// move of 10 to the right narrows a width of 200 to 190. MinSize is the lower bound.
void TSplitter::MoveBy(int32_t Delta) {
  TControl* n = FindNeighbour();
  if (n == nullptr || Delta == 0) return;
  switch (Align()) {
    case alLeft: n->SetWidth(std::max(MinSize, n->Width() + Delta)); break;
    case alRight: n->SetWidth(std::max(MinSize, n->Width() - Delta)); break;
    case alTop: n->SetHeight(std::max(MinSize, n->Height() + Delta)); break;
    case alBottom: n->SetHeight(std::max(MinSize, n->Height() - Delta)); break;
    default: return;
  }
  if (OnMoved) OnMoved(this);
}

void TSplitter::mousePressEvent(QMouseEvent* E) {
  FDragging = E->button() == Qt::LeftButton;
  // Screen coordinates are needed because the splitter moves under the mouse during the drag,
  // which would shift positions measured from its own corner.
  const QPoint g = E->globalPosition().toPoint();
  FLast = Align() == alLeft || Align() == alRight ? g.x() : g.y();
}

void TSplitter::mouseMoveEvent(QMouseEvent* E) {
  if (!FDragging) return;
  const QPoint g = E->globalPosition().toPoint();
  const int32_t now = Align() == alLeft || Align() == alRight ? g.x() : g.y();
  const int32_t delta = now - FLast;
  FLast = now;
  DispatchEvent(this, [&] { MoveBy(delta); });
}

void TSplitter::mouseReleaseEvent(QMouseEvent*) { FDragging = false; }

// ---- TTimer ----

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner), FTimer(std::make_unique<QTimer>()) {
  QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] { Tick(); });
  Restart();
}

TTimer::~TTimer() = default;

void TTimer::SetInterval(int32_t Value) {
  FInterval = Value;
  Restart();
}

void TTimer::SetEnabled(bool Value) {
  FEnabled = Value;
  Restart();
}

// A running period is dropped, so a new interval counts in full from now. An interval of zero or
// less leaves the timer stopped even when it is enabled.
void TTimer::Restart() {
  FTimer->stop();
  if (FEnabled && FInterval > 0) FTimer->start(FInterval);
}

void TTimer::Tick() {
  // OnTimer must not run inside an engine call, so the tick tries again every 10 milliseconds
  // until the depth is zero. With FTimer as its context, a waiting retry is dropped when the timer
  // is destroyed.
  if (Application()->EngineCallDepth() > 0) {
    // Deferred until the engine call on the stack has returned.
    QTimer::singleShot(10, FTimer.get(), [this] { Tick(); });
    return;
  }
  if (OnTimer) DispatchEvent(this, [this] { OnTimer(this); });
}

// ---- TForm ----

TForm::TForm(TComponent* AOwner) : TWidgetControl<QWidget>(AOwner) {
  Screen()->AddForm(this);
  resize(320, 240);
  ApplyWindowFlags();
}

TForm::~TForm() {
  if (FModalLoop != nullptr) FModalLoop->quit();
  Screen()->RemoveForm(this);
}

TMainMenu* TForm::Menu() const { return FMenuBar != nullptr ? FMenuBar->MainMenu() : nullptr; }

// The old bar goes before the new one is made, and a bar that shows Value elsewhere is deleted
// too, which takes the menu off that form. Bar and menu are linked both ways before Rebuild fills
// the bar.
void TForm::SetMenu(TMainMenu* Value) {
  if (Value == Menu()) return;
  delete FMenuBar;  // clears FMenuBar through Notification
  FMenuBar = nullptr;
  if (Value == nullptr) return;
  // A menu shows on one form at a time.
  if (Value->Bar() != nullptr) delete Value->Bar();
  FMenuBar = new TMenuBar(this, Value);
  Value->FBar = FMenuBar;
  FMenuBar->Rebuild();
}

void TForm::Notification(TComponent* AComponent, TOperation Operation) {
  TWidgetControl<QWidget>::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FMenuBar) {
    FMenuBar = nullptr;
    // A form that is being destroyed is not laid out again, since its controls are going away with
    // it.
    if (!HasState(csDestroying)) Realign();
  }
}

void TForm::SetCaption(const std::u16string& Value) {
  TControl::SetCaption(Value);
  setWindowTitle(ToQString(Value));
}

void TForm::SetBorderStyle(TFormBorderStyle Value) {
  FBorderStyle = Value;
  ApplyWindowFlags();
}

void TForm::SetFormStyle(TFormStyle Value) {
  FFormStyle = Value;
  ApplyWindowFlags();
}

void TForm::SetBorderIcons(bool Value) {
  FBorderIcons = Value;
  ApplyWindowFlags();
}

void TForm::ApplyWindowFlags() {
  // A form docked into another widget has no frame, so border style, icons and stay-on-top do not
  // apply to it.
  if (parentWidget() != nullptr) {
    setWindowFlags(Qt::Widget);
    return;
  }
  // setWindowFlags hides a widget, so its state is noted first and a shown form is shown again
  // afterwards.
  const bool shown = isVisible();
  Qt::WindowFlags f;
  switch (FBorderStyle) {
    case bsNone: f = Qt::Window | Qt::FramelessWindowHint; break;
    case bsDialog:
      f = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
      if (FBorderIcons) f |= Qt::WindowCloseButtonHint;
      break;
    case bsToolWindow:
    case bsSizeToolWin: f = Qt::Tool; break;
    default:
      f = Qt::Window;
      if (!FBorderIcons) f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
      break;
  }
  if (FFormStyle == fsStayOnTop) f |= Qt::WindowStaysOnTopHint;
  setWindowFlags(f);
  if (shown) show();
}

void TForm::SetWindowState(TWindowState Value) {
  FWindowState = Value;
  setWindowState(Value == wsMaximized ? Qt::WindowMaximized : Value == wsMinimized ? Qt::WindowMinimized : Qt::WindowNoState);
}

void TForm::SetKeyPreview(bool Value) { FKeyPreview = Value; }

bool TForm::PreviewKey(uint16_t& Key, TShiftState Shift) {
  if (!FKeyPreview || !OnKeyDown) return false;
  OnKeyDown(this, Key, Shift);
  return true;
}

void TForm::SetAlphaBlend(bool Value) {
  FAlphaBlend = Value;
  setWindowOpacity(Value ? FAlphaBlendValue / 255.0 : 1.0);
}

void TForm::SetAlphaBlendValue(int32_t Value) {
  FAlphaBlendValue = std::clamp(Value, 0, 255);
  if (FAlphaBlend) setWindowOpacity(FAlphaBlendValue / 255.0);
}

void TForm::SetVisible(bool Value) {
  if (Value)
    Show();
  else
    hide();
}

// A form to be centred over another falls back to the primary screen when that one is missing,
// hidden or this form itself; poDesigned and poDefault leave the place alone. On a free area of
// 1920 by 1080 at 0, 0 the centre is 959, 539, so a form of 320 by 240 moves to 799, 419.
void TForm::PlaceOnShow() {
  if (isWindow() && FWindowState == wsNormal) {
    QRect area;
    if (Position == poMainFormCenter || Position == poOwnerFormCenter) {
      TForm* over = PopupParent != nullptr ? PopupParent : MainForm();
      if (over != nullptr && over != this && over->isVisible()) area = over->frameGeometry();
    }
    if (area.isNull() && Position != poDesigned && Position != poDefault && QGuiApplication::primaryScreen() != nullptr)
      area = QGuiApplication::primaryScreen()->availableGeometry();
    if (!area.isNull()) move(area.center() - QPoint(width() / 2, height() / 2));
  }
  FPlaced = true;
}

void TForm::Show() {
  TControl::SetVisible(true);
  // Placing comes before showing, so the window does not appear in one place and then jump to
  // another.
  PlaceOnShow();
  show();
  if (isWindow() && !IsOffscreen()) {
    raise();
    activateWindow();
  }
}

bool TForm::CloseQuery() {
  bool can = true;
  if (OnCloseQuery) OnCloseQuery(this, can);
  return can;
}

void TForm::Close() {
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caNone) return;
  // Closing a modal form without choosing a result counts as cancelling, so ShowModal does not
  // return mrNone from here.
  if (FModal && FModalResult == mrNone) FModalResult = mrCancel;
  // The flag tells closeEvent that the form is already closing, so a close event arriving now is
  // accepted and does not start a second Close.
  FClosing = true;
  hide();
  FClosing = false;
  if (FModalLoop != nullptr) FModalLoop->quit();
  // The deletion waits for the event loop, because Close can be running inside a handler of this
  // form or of one of its buttons.
  if (action == caFree) deleteLater();
}

void TForm::SetModalResult(TModalResult Value) {
  FModalResult = Value;
  if (FModal && Value != mrNone) {
    Close();
    if (isVisible()) FModalResult = mrNone;  // the close was refused
  }
}

int32_t TForm::ShowModal() {
  if (isVisible()) throw Exception(u"Cannot make a visible window modal");
  // The button Enter presses is drawn as the default one.
  if (TButton* b = DefaultButton(); b != nullptr && !b->Default()) b->SetDefault(true);
  FModal = true;
  FModalResult = mrNone;
  // The window the user worked in: the modal stands over it (a window
  // manager then keeps both in front, never another window of the program
  // over it), and it is active again once the modal ends.
  QPointer<QWidget> before = QApplication::activeWindow();
  if (before == this) before = nullptr;
  // The destructor undoes the modal state on each way out, exceptions included: it hides the form
  // if needed, drops the modality and the transient parent, and activates the earlier window if it
  // still exists and is visible.
  struct TModalEnd {
    TForm* F;
    QPointer<QWidget>& Before;
    ~TModalEnd() {
      F->FModal = false;
      F->FModalLoop = nullptr;
      if (F->isVisible()) {
        F->FClosing = true;
        F->hide();
        F->FClosing = false;
      }
      F->setWindowModality(Qt::NonModal);
      if (QWindow* w = F->windowHandle()) w->setTransientParent(nullptr);
      if (Before != nullptr && Before->isVisible()) {
        Before->raise();
        Before->activateWindow();
      }
    }
  } end{this, before};
  if (before != nullptr && parentWidget() == nullptr) {
    // Asking for the id makes Qt create the native window; before that windowHandle would be null
    // and there would be nothing to attach.
    winId();
    if (QWindow* over = before->window()->windowHandle()) windowHandle()->setTransientParent(over);
  }
  if (TModalAnswerer* answerer = ModalAnswerer()) {
    Show();
    TModalRequest request;
    request.Kind = TModalKind::Form;
    request.Caption = Caption();
    request.Form = this;
    const TModalAnswer answer = answerer->Answer(request);
    // A result set by the form's own handlers while it was being answered wins over the one the
    // answerer returns.
    if (FModalResult == mrNone) FModalResult = TModalResult(answer.Result);
    return FModalResult;
  }
  if (IsOffscreen())
    throw Exception(u"The modal window \"" + Caption() + u"\" was shown with nobody to answer it (offscreen)");
  // Modality takes effect when a window is shown, so it is set before Show.
  setWindowModality(Qt::ApplicationModal);
  Show();
  QEventLoop loop;
  FModalLoop = &loop;
  // OnShow can set a result or close the form while Show runs, before there is a loop to quit.
  // Entering the loop then would wait for an end that has already happened.
  if (FModalResult == mrNone && isVisible()) loop.exec(QEventLoop::DialogExec);
  if (isVisible()) {
    FClosing = true;
    hide();
    FClosing = false;
  }
  PaintHeldWindowsWhereModalWas(this);
  return FModalResult;
}

void TForm::PostToSelf(std::function<void()> Call) {
  // The call runs on a later pass of the event loop, after the present handler has returned, and
  // is dropped if the form is destroyed first.
  QMetaObject::invokeMethod(
      this, [this, Call = std::move(Call)] { DispatchEvent(this, Call); }, Qt::QueuedConnection);
}

void TForm::showEvent(QShowEvent* E) {
  QWidget::showEvent(E);
  // Spontaneous events come from the window system, for instance when a minimised window is
  // restored, and do not count as showing the form.
  if (!E->spontaneous() && OnShow) DispatchEvent(this, [this] { OnShow(this); });
}

// ---- The dialog keys ----

namespace {

// The shown, enabled buttons of aForm's own window (not of a form docked
// into it).
std::vector<TButton*> FormButtons(const TForm* aForm) {
  std::vector<TButton*> out;
  for (QPushButton* p : aForm->findChildren<QPushButton*>()) {
    auto* b = dynamic_cast<TButton*>(p);
    // isVisibleTo asks whether the button would show if the form did. ShowModal looks for the
    // default button before the form is visible, when isVisible would reject them all.
    if (b == nullptr || !b->isEnabled() || !b->isVisibleTo(aForm)) continue;
    QWidget* w = b->parentWidget();
    while (w != nullptr && dynamic_cast<TForm*>(w) == nullptr) w = w->parentWidget();
    if (w == aForm) out.push_back(b);
  }
  return out;
}

// The button marked by aMarked, else the one button with aResult.
template <class F>
TButton* PickButton(const TForm* aForm, F aMarked, TModalResult aResult) {
  const std::vector<TButton*> buttons = FormButtons(aForm);
  for (TButton* b : buttons)
    if (aMarked(b)) return b;
  TButton* found = nullptr;
  for (TButton* b : buttons)
    if (b->ModalResult == aResult) {
      // A second button with the same result makes the choice ambiguous, so none is picked: two
      // unmarked mrOk buttons leave Enter without a target.
      if (found != nullptr) return nullptr;
      found = b;
    }
  return found;
}

}  // namespace

TButton* TForm::DefaultButton() const {
  return PickButton(this, [](TButton* b) { return b->Default(); }, mrOk);
}

TButton* TForm::CancelButton() const {
  return PickButton(this, [](TButton* b) { return b->Cancel; }, mrCancel);
}

void TForm::keyPressEvent(QKeyEvent* E) {
  TWidgetControl<QWidget>::keyPressEvent(E);
  if (E->isAccepted() || !isWindow() || !isVisible()) return;
  // Enter on the keypad carries the keypad modifier, so that one is masked out; with Shift, Ctrl
  // or Alt held the key is left alone.
  if ((E->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return;
  if (E->key() == Qt::Key_Return || E->key() == Qt::Key_Enter) {
    // A focused, enabled push button of this window gets Enter ahead of the default button.
    QPushButton* target = qobject_cast<QPushButton*>(QApplication::focusWidget());
    if (target == nullptr || target->window() != this || !target->isEnabled()) target = DefaultButton();
    if (target == nullptr) return;
    E->accept();
    target->click();
  } else if (E->key() == Qt::Key_Escape) {
    if (TButton* cancel = CancelButton()) {
      E->accept();
      cancel->click();
    } else if (FModal) {
      E->accept();
      DispatchEvent(this, [this] { SetModalResult(mrCancel); });
    }
  }
}

void TForm::hideEvent(QHideEvent* E) {
  QWidget::hideEvent(E);
  if (!E->spontaneous() && OnHide) DispatchEvent(this, [this] { OnHide(this); });
}

void TForm::closeEvent(QCloseEvent* E) {
  if (FClosing) {
    E->accept();
    return;
  }
  // Closed by the window manager: the form's own close decides.
  E->ignore();
  DispatchEvent(this, [this] { Close(); });
}

bool TForm::event(QEvent* E) {
  if (E->type() == QEvent::WindowActivate && OnActivate) DispatchEvent(this, [this] { OnActivate(this); });
  return QWidget::event(E);
}

void TForm::ApplyColor() { TControl::ApplyColor(); }

// --- TPaintLock -------------------------------------------------------------

namespace {

// The widgets the living locks hold, innermost last (main thread only).
std::vector<QWidget*>& HeldWidgets() {
  static std::vector<QWidget*> held;
  return held;
}

}  // namespace

// Locks nest because each remembers the state it found: an inner lock on the same widget finds
// updates off and leaves them off, and the outer one turns them on again. They have to end in
// reverse order, and the widget must outlive them.
TPaintLock::TPaintLock(QWidget* aWidget) : FWidget(aWidget), FWas(aWidget->updatesEnabled()) {
  FWidget->setUpdatesEnabled(false);
  HeldWidgets().push_back(FWidget);
}

TPaintLock::~TPaintLock() {
  std::vector<QWidget*>& held = HeldWidgets();
  // The search runs from the back to remove the innermost entry of a widget held twice. A reverse
  // iterator's base lies one place after its element, hence the step by next: in A, B, A the last
  // A is erased.
  if (auto it = std::find(held.rbegin(), held.rend(), FWidget); it != held.rend()) held.erase(std::next(it).base());
  FWidget->setUpdatesEnabled(FWas);
}

void PaintWhereModalWas(QWidget* aWindow, const QWidget* aModal) {
  if (IsOffscreen() || aWindow == nullptr || aModal == nullptr || !aWindow->isVisible() ||
      aWindow->windowHandle() == nullptr)
    return;
  if (!aWindow->frameGeometry().intersects(aModal->frameGeometry())) return;
  class TExposeWatch : public QObject {
   public:
    explicit TExposeWatch(QEventLoop& aLoop) : FLoop(aLoop) {}
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
      if (aEvent->type() == QEvent::Expose) FLoop.quit();
      return QObject::eventFilter(aWatched, aEvent);
    }

   private:
    QEventLoop& FLoop;
  };
  const bool updates = aWindow->updatesEnabled();
  // With updates off, the repaint below would do nothing. The former state is put back at the end,
  // so the lock goes on holding.
  aWindow->setUpdatesEnabled(true);
  QEventLoop loop;
  TExposeWatch watch(loop);
  aWindow->windowHandle()->installEventFilter(&watch);
  // The window system may send no exposure at all, so the wait is limited to one second.
  QTimer::singleShot(1000, &loop, &QEventLoop::quit);
  // Timers and paint events still run during the wait, but clicks and keys are held back from a
  // window that is in the middle of locked work.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  aWindow->windowHandle()->removeEventFilter(&watch);
  // What the exposure left to paint.
  const QRect area = aModal->frameGeometry();
  // The modal's frame is in screen coordinates and is moved into the window's own: a corner at
  // 300, 200 over a window whose area starts at 100, 80 becomes 200, 120.
  aWindow->repaint(QRect(aWindow->mapFromGlobal(area.topLeft()), area.size()));
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  aWindow->setUpdatesEnabled(updates);
}

void PaintHeldWindowsWhereModalWas(const QWidget* aModal) {
  // A copy: the wait runs timers, which may take or give back locks.
  std::vector<QWidget*> windows;
  // Locks on child widgets are passed over, and a window locked twice is taken once, so it is not
  // waited for twice.
  for (QWidget* w : HeldWidgets())
    if (w->isWindow() && std::find(windows.begin(), windows.end(), w) == windows.end()) windows.push_back(w);
  // Waiting for one window can end the lock on another, so each is looked up among the held ones
  // again before its pointer is used.
  for (QWidget* w : windows)
    if (std::find(HeldWidgets().begin(), HeldWidgets().end(), w) != HeldWidgets().end()) PaintWhereModalWas(w, aModal);
}
