/*
 * Keeps a tree of groups, items and splitters, and builds throwaway Qt widgets from it. A change
 * to the tree calls Changed, which rebuilds at once or, between BeginUpdate and EndUpdate, when
 * the outermost update ends. Rebuild parks the held controls and buttons under the layout control,
 * deletes the old content widget, then lets BuildGroupContent and BuildItem call each other down
 * the tree. The customise panel edits the same tree, and the arrangement text writes it out and
 * reads it back by item name. FOwned owns the tree nodes; the groups' item lists hold plain
 * pointers that give the order.
 */
#include "platform/layout/zqblayout.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <map>

#include "platform/core/zqbapplication.h"
#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// ArrangementText writes this and RestoreArrangement demands the same number, so raising it makes
// texts saved earlier be refused as a whole.
constexpr int32_t kArrangementVersion = 1;

// These words serve twice: as the stem of default names ("Group1") and as the Kind value in the
// arrangement text. Changing one makes RestoreArrangement skip the stored sections of that kind.
const char16_t* KindText(TLayoutItemKind Kind) {
  switch (Kind) {
    case likGroup: return u"Group";
    case likSplitter: return u"Splitter";
    default: return u"Item";
  }
}

// Folds the letters A to Z alone, so two names that differ in the case of an accented letter stay
// different section names.
std::u16string Lower(std::u16string S) {
  for (char16_t& c : S)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return S;
}

std::u16string IntText(int64_t Value) { return ZQBFromUtf8(std::to_string(Value)); }

// A caption as one INI value: quoted, with "\", CR and LF escaped, so that
// blanks at either end and line breaks survive.
std::u16string EncodeText(const std::u16string& S) {
  std::u16string r = u"\"";
  for (char16_t c : S) {
    // The backslash has to be escaped as well, or a caption holding a backslash followed by an n
    // would come back as a line break. A quote inside the caption needs no escape, since
    // DecodeText takes off just the outer pair.
    if (c == u'\\')
      r += u"\\\\";
    else if (c == u'\r')
      r += u"\\r";
    else if (c == u'\n')
      r += u"\\n";
    else
      r += c;
  }
  return r + u"\"";
}

// The inverse of EncodeText. A value without the outer quotes is also accepted and decoded as it
// stands.
std::u16string DecodeText(const std::u16string& S) {
  std::u16string t = S;
  // The length test keeps a value of one single quote from counting as both the opening and the
  // closing one.
  if (t.size() >= 2 && t.front() == u'"' && t.back() == u'"') t = t.substr(1, t.size() - 2);
  std::u16string r;
  for (size_t i = 0; i < t.size(); ++i) {
    // Reads an escape as a pair, so an escaped backslash followed by an n gives a backslash and an
    // n, not a line break. An unknown escape gives its second character, and a lone backslash at
    // the end is kept.
    if (t[i] == u'\\' && i + 1 < t.size()) {
      const char16_t n = t[++i];
      r += n == u'r' ? u'\r' : n == u'n' ? u'\n' : n;
    } else {
      r += t[i];
    }
  }
  return r;
}

QFont FontOf(const TFont& F) {
  QFont f(ToQString(F.Name));
  // Qt accepts point sizes above zero only, so a size of zero or less becomes 1.
  f.setPointSize(std::max(1, F.Size));
  f.setBold((F.Style & fsBold) != 0);
  f.setItalic((F.Style & fsItalic) != 0);
  f.setUnderline((F.Style & fsUnderline) != 0);
  return f;
}

// The default colour leaves the palette alone, so the widget goes on inheriting its text colour.
void SetTextColor(QWidget* W, TColor Color) {
  if (Color == clDefault) return;
  QPalette p = W->palette();
  p.setColor(QPalette::WindowText, ToQColor(Color));
  W->setPalette(p);
}

// Of a caption longer than this only the start is shown: no screen holds
// more, and measuring or laying out the rest would cost time and memory
// for nothing.
constexpr int kCaptionShownChars = 4096;

// Shortens what a widget shows; the item itself keeps the whole caption, which is also what the
// arrangement text stores.
QString ShownCaption(const std::u16string& Caption) {
  return ToQString(Caption.size() > size_t(kCaptionShownChars) ? Caption.substr(0, kCaptionShownChars) : Caption);
}

// The room a caption may take: the screen's, and within the parent of the
// layout control when it has one that is shown (a parent not yet shown has
// no size of its own yet). Without a layout control: the screen's room.
QSize CaptionBound(const QWidget* Label, const QWidget* Layout) {
  const QScreen* screen = Label->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  // With no screen to ask, a fixed size stands in so that the callers still get a usable limit.
  QSize bound = screen != nullptr ? screen->availableGeometry().size() : QSize(1920, 1080);
  const QWidget* parent = Layout != nullptr ? Layout->parentWidget() : nullptr;
  // The smaller value wins in each direction on its own: a screen area of 1920 by 1040 and a shown
  // parent of 600 by 1200 give 600 by 1040.
  if (parent != nullptr && parent->isVisible()) {
    if (parent->width() > 0) bound.setWidth(std::min(bound.width(), parent->width()));
    if (parent->height() > 0) bound.setHeight(std::min(bound.height(), parent->height()));
  }
  return bound.expandedTo(QSize(1, 1));
}

}  // namespace

// Stands between the two unnamed namespaces, so it has external linkage. TCaptionLabel passes the
// lines it paints through it, after measuring them with the same font metrics.
QString LayoutCaptionShownLine(const QFontMetrics& Metrics, const QString& Line, int Width) {
  if (Metrics.horizontalAdvance(Line) <= Width) return Line;
  return Metrics.elidedText(Line, Qt::ElideRight, Width);
}

namespace {

// A caption: plain text (never read as markup), its lines drawn elided to
// the label's width, and a size asked for that follows the text only up to
// CaptionBound, so that no caption can size a window. It insists on no more
// than a third of that room: its control needs room beside it.
class TCaptionLabel : public QLabel {
 public:
  TCaptionLabel(const std::u16string& Caption, const QWidget* Layout, QWidget* Parent)
      : QLabel(Parent), FLayout(Layout) {
    setTextFormat(Qt::PlainText);
    setText(ShownCaption(Caption));
    // Dropping CR and splitting at LF makes CRLF count as one break. sizeHint and paintEvent both
    // work from FLines, so what is measured is what is painted. An empty text still gives one
    // empty line.
    QString lines = text();
    lines.remove(QLatin1Char('\r'));
    FLines = lines.split(QLatin1Char('\n'));
    // The room it asks for follows the layout's parent: when that is
    // resized (a window built small, then maximized) the sizes the boxes
    // keep are asked for again.
    if (Layout != nullptr && Layout->parentWidget() != nullptr) Layout->parentWidget()->installEventFilter(this);
  }

  // Watches the layout's parent, not the label. updateGeometry is called only when the hint
  // differs from the one last asked for; otherwise each resize of the parent would set off another
  // layout pass for nothing. The event itself is passed on.
  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (E->type() == QEvent::Resize || E->type() == QEvent::Show) {
      const QSize hint = sizeHint();
      if (hint != FAskedHint) {
        FAskedHint = hint;
        updateGeometry();
      }
    }
    return QLabel::eventFilter(Watched, E);
  }

  // As wide as the widest line and as high as the lines together, plus margins, then cut to
  // CaptionBound. The height is worked out in 64 bits before the cut, so a caption of very many
  // lines cannot overflow it.
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    int width = 0;
    for (const QString& line : FLines) width = std::max(width, metrics.horizontalAdvance(line));
    const int64_t height = int64_t(metrics.height()) * FLines.size();
    const QMargins m = contentsMargins();
    const QSize bound = CaptionBound(this, FLayout.data());
    return QSize(std::min<int64_t>(int64_t(width) + m.left() + m.right(), bound.width()),
                 int(std::min<int64_t>(height + m.top() + m.bottom(), bound.height())));
  }
  // With room for 1920 pixels the label insists on 640 at the most; below its full hint,
  // paintEvent elides the lines.
  QSize minimumSizeHint() const override { return sizeHint().boundedTo(MinimumBound(this, FLayout.data())); }
  // Static so that BuildGroupContent can hold the shared caption width to the same third.
  static QSize MinimumBound(const QWidget* Label, const QWidget* Layout) {
    const QSize bound = CaptionBound(Label, Layout);
    return QSize(std::max(1, bound.width() / 3), std::max(1, bound.height() / 3));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect r = contentsRect();
    const QFontMetrics metrics(font());
    const int lineHeight = std::max(1, metrics.height());
    const int64_t block = int64_t(lineHeight) * FLines.size();
    // A block that fits is centred: three lines of 16 pixels in a height of 100 start (100 - 48) /
    // 2 = 26 below the top. A block that does not fit starts at the top, so its first lines are
    // the ones seen, and the loop ends at the first line below the rectangle.
    int y = block < r.height() ? r.top() + int((r.height() - block) / 2) : r.top();
    // Just the horizontal part of the label's alignment is used; the vertical place comes from y.
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    for (const QString& line : FLines) {
      if (y > r.bottom()) break;
      style()->drawItemText(&painter, QRect(r.left(), y, r.width(), lineHeight), int(horizontal | Qt::AlignVCenter),
                            palette(), isEnabled(), LayoutCaptionShownLine(metrics, line, r.width()),
                            foregroundRole());
      y += lineHeight;
    }
  }

 private:
  // Becomes null when the layout control goes, and CaptionBound then falls back to the screen's
  // room.
  QPointer<const QWidget> FLayout;
  QStringList FLines;
  // The hint at the last updateGeometry. It starts as an invalid size, so the first resize or show
  // of the parent asks again in any case.
  QSize FAskedHint;
};

// A tab's caption: one line, elided to what CaptionBound allows.
QString TabCaption(const std::u16string& Caption, const QWidget* Tabs, const QWidget* Layout) {
  QString text = ShownCaption(Caption);
  // Both break characters become blanks because a tab has one line; a CRLF therefore leaves two
  // blanks.
  text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  // The text is cut once, as the tab is built, to half the room: at most 960 pixels of 1920. A
  // parent resized later changes it only at the next build.
  return QFontMetrics(Tabs->font()).elidedText(text, Qt::ElideRight, CaptionBound(Tabs, Layout).width() / 2);
}

void SetBackground(QWidget* W, TColor Color) {
  if (Color == clDefault) return;
  QPalette p = W->palette();
  p.setColor(QPalette::Window, ToQColor(Color));
  W->setPalette(p);
  // Without this a child widget would not paint its Window colour, and the palette entry would
  // have no visible effect.
  W->setAutoFillBackground(true);
}

// Client alignment gives no flag, which a Qt box layout takes as filling the whole cell; a flag
// would keep the widget at its hint size on that side.
Qt::Alignment HorzFlag(TLayoutAlignHorz A) {
  switch (A) {
    case ahCenter: return Qt::AlignHCenter;
    case ahRight: return Qt::AlignRight;
    case ahClient: return Qt::Alignment();
    default: return Qt::AlignLeft;
  }
}

// As in HorzFlag, client alignment is the empty flag, so the widget fills the height of its cell.
Qt::Alignment VertFlag(TLayoutAlignVert A) {
  switch (A) {
    case avCenter: return Qt::AlignVCenter;
    case avBottom: return Qt::AlignBottom;
    case avClient: return Qt::Alignment();
    default: return Qt::AlignTop;
  }
}

// The corner handle of a sizable group: a drag sizes the group (its frame
// live, the group's size at the release).
class TGroupSizeGrip : public QWidget {
 public:
  TGroupSizeGrip(QWidget* Frame, std::function<void(QSize)> Done) : QWidget(Frame), FFrame(Frame), FDone(std::move(Done)) {
    setObjectName("LayoutGroupSizeGrip");
    setFixedSize(10, 10);
    setCursor(Qt::SizeFDiagCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::Dark));
    for (int i = 2; i < 10; i += 3) p.drawLine(i, 9, 9, i);
  }
  void mousePressEvent(QMouseEvent* E) override {
    // Global coordinates, because the handle sits in the frame's corner and moves along as the
    // frame grows; local ones would shift under the drag.
    FStart = E->globalPosition().toPoint();
    FSize = FFrame->size();
    FDragging = true;
  }
  void mouseMoveEvent(QMouseEvent* E) override {
    if (!FDragging) return;
    const QPoint d = E->globalPosition().toPoint() - FStart;
    // The frame belongs to a layout, which would undo a plain resize, so its minimum is moved
    // instead. Both sides stop at 20: a frame 200 wide dragged 250 to the left asks for 20.
    FFrame->setMinimumSize(std::max(20, FSize.width() + d.x()), std::max(20, FSize.height() + d.y()));
  }
  void mouseReleaseEvent(QMouseEvent* E) override {
    if (!FDragging) return;
    FDragging = false;
    const QPoint d = E->globalPosition().toPoint() - FStart;
    // Worked out from the drag and not read from the frame, which its layout may have given
    // another size.
    const QSize size(std::max(20, FSize.width() + d.x()), std::max(20, FSize.height() + d.y()));
    // The group is rebuilt: the call runs once this event is over.
    QMetaObject::invokeMethod(qApp, [done = FDone, size] { done(size); }, Qt::QueuedConnection);
  }

 private:
  QWidget* FFrame;
  // Copied into the queued call at the release, so it can still run after a rebuild has deleted
  // this handle.
  std::function<void(QSize)> FDone;
  QPoint FStart;
  QSize FSize;
  bool FDragging = false;
};

// The splitter of a group whose runs include a sized group (a sizable
// group given a size along the splitter's way). Until the user moves a
// handle, each resize shares the room out again: the sized runs get their
// sizes while the runs that fill keep at least a third of the room;
// narrower, the sized runs shrink alike so the filling ones keep that
// third. Neither side is cut to nothing, and a wider window gives the
// sized runs their sizes back.
class TShareSplitter : public QSplitter {
 public:
  TShareSplitter(Qt::Orientation Orientation, QWidget* Parent) : QSplitter(Orientation, Parent) {
    // The signal comes from a handle being moved, not from setSizes, so Share does not switch
    // itself off. Once cleared the flag stays cleared for this splitter; a rebuild makes a new
    // one.
    QObject::connect(this, &QSplitter::splitterMoved, this, [this](int, int) { FShared = false; });
  }
  // One entry per run: its size (0: the run fills); none: Qt's sharing.
  std::vector<int> Wanted;

 protected:
  void resizeEvent(QResizeEvent* E) override {
    // Qt's own distribution runs first and Share then replaces it.
    QSplitter::resizeEvent(E);
    if (FShared) Share();
  }

 private:
  // Take Wanted as {300, 0}. With 900 of room, keep is 300 and 600 would be left, so the scale is
  // 1 and the runs get 300 and 600. With 360, keep is 120 but only 60 would be left, so the scale
  // is 240 / 300 = 0.8 and they get 240 and 120.
  void Share() {
    // An empty Wanted fails this test, which is how BuildGroupContent leaves the sharing to Qt.
    if (Wanted.size() != size_t(count())) return;
    const bool horizontal = orientation() == Qt::Horizontal;
    int room = horizontal ? width() : height();
    // There is one handle fewer than there are runs.
    for (int i = 1; i < count(); ++i) room -= handleWidth();
    int sized = 0, fills = 0;
    for (int w : Wanted) {
      sized += w;
      fills += w == 0 ? 1 : 0;
    }
    if (room <= 0 || fills == 0 || sized <= 0) return;
    const int keep = room / 3;
    const double scale = room - sized >= keep ? 1.0 : double(room - keep) / sized;
    QList<int> sizes;
    int used = 0;
    for (int w : Wanted) {
      const int s = w == 0 ? 0 : int(w * scale);
      sizes << s;
      used += s;
    }
    const int rest = std::max(0, room - used);
    int given = 0, seen = 0;
    for (qsizetype i = 0; i < sizes.size(); ++i)
      if (Wanted[size_t(i)] == 0) {
        ++seen;
        // The last filling run takes what the division leaves over: 100 among three gives 33, 33
        // and 34, so the sizes add up to the room.
        sizes[i] = seen == fills ? rest - given : rest / fills;
        given += sizes[i];
      }
    setSizes(sizes);
  }

  bool FShared = true;
};

// The section name of every item in tree order: its name, "#<n>" behind
// the second and later of one name.
std::vector<std::pair<TLayoutItemBase*, std::u16string>> SectionIDs(const TLayoutControl& Control) {
  std::vector<TLayoutItemBase*> items = Control.AbsoluteItems();
  items.insert(items.begin(), Control.Root());
  std::map<std::u16string, int32_t> seen;
  std::vector<std::pair<TLayoutItemBase*, std::u16string>> ids;
  for (TLayoutItemBase* item : items) {
    const int32_t n = ++seen[Lower(item->Name())];
    ids.emplace_back(item, n == 1 ? item->Name() : item->Name() + u"#" + IntText(n));
  }
  return ids;
}

}  // namespace

// ---- Items ------------------------------------------------------------------------------------

TLayoutItemBase::TLayoutItemBase(TLayoutControl* AContainer, TLayoutItemKind AKind)
    : FContainer(AContainer), FKind(AKind) {}

TLayoutItemBase::~TLayoutItemBase() = default;

// A node without a container changes silently; there is nothing to rebuild.
void TLayoutItemBase::Changed() {
  if (FContainer != nullptr) FContainer->Changed();
}

// The root has no parent and answers -1.
int32_t TLayoutItemBase::Index() const {
  if (FParent == nullptr) return -1;
  const auto& v = FParent->FItems;
  return int32_t(std::find(v.begin(), v.end(), this) - v.begin());
}

// AIndex counts after the item has been taken out, which matters within one group: moving A of A,
// B, C to 2 gives B, C, A. An index below 0 or past the end appends. The root cannot be moved,
// having no parent.
bool TLayoutItemBase::Move(TLayoutGroup* Group, int32_t AIndex) {
  if (Group == nullptr || FParent == nullptr) return false;
  // Walks up from the target group. Meeting this item on the way means the target is the item
  // itself or lies inside it, and the move would cut that branch off from the root.
  for (const TLayoutItemBase* g = Group; g != nullptr; g = g->FParent)
    if (g == this) return false;
  auto& from = FParent->FItems;
  from.erase(std::find(from.begin(), from.end(), this));
  auto& to = Group->FItems;
  const size_t at = AIndex < 0 || size_t(AIndex) > to.size() ? to.size() : size_t(AIndex);
  to.insert(to.begin() + std::ptrdiff_t(at), this);
  FParent = Group;
  Changed();
  return true;
}

// Neither checks for duplicates nor rebuilds. Where the name is shown for want of a caption, and
// in the object names of the widgets, the new one appears at the next build.
void TLayoutItemBase::SetName(const std::u16string& Value) { FName = Value; }

void TLayoutItemBase::SetCaption(const std::u16string& Value) {
  FCaption = Value;
  Changed();
}

void TLayoutItemBase::SetShowCaption(bool Value) {
  FShowCaption = Value;
  Changed();
}

void TLayoutItemBase::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  Changed();
}

// An item whose own flag is set still counts as hidden when a group above it is hidden.
bool TLayoutItemBase::ActuallyVisible() const {
  for (const TLayoutItemBase* i = this; i != nullptr; i = i->FParent)
    if (!i->FVisible) return false;
  return true;
}

void TLayoutItemBase::SetAlignHorz(TLayoutAlignHorz Value) {
  FAlignHorz = Value;
  Changed();
}

void TLayoutItemBase::SetAlignVert(TLayoutAlignVert Value) {
  FAlignVert = Value;
  Changed();
}

// Zero means that no size is given: BuildItem then sets no minimum for a sizable group, and a
// splitter item's run falls back to a default.
void TLayoutItemBase::SetSize(int32_t AWidth, int32_t AHeight) {
  FWidth = std::max(0, AWidth);
  FHeight = std::max(0, AHeight);
  Changed();
}

void TLayoutItem::SetControl(TControl* Value) {
  TControl* old = Control();
  if (old == Value) return;
  // The old control is released, not deleted. It has to leave the holder widget it sits in,
  // because the next rebuild deletes that holder with its children.
  if (old != nullptr && Container() != nullptr) {
    old->Widget()->hide();
    old->Widget()->setParent(Container());
  }
  FControl = Value;
  FControlWidget = Value == nullptr ? nullptr : Value->Widget();
  if (Value != nullptr) {
    QWidget* w = Value->Widget();
    // Qt sets this attribute once a widget has been given a size explicitly. A control without it
    // is recorded at its size hint and resized to match, so the record and the widget agree from
    // the start.
    const bool sized = w->testAttribute(Qt::WA_Resized);
    FControlWidth = sized ? w->width() : w->sizeHint().width();
    FControlHeight = sized ? w->height() : w->sizeHint().height();
    if (!sized) w->resize(FControlWidth, FControlHeight);
  }
  if (Value != nullptr && Container() != nullptr) {
    Value->Widget()->hide();
    // The layout places the control from now on: a control parent it had
    // would align it too (a client-aligned one to that parent's client
    // area, wherever its item lies), so it leaves that parent.
    if (Value->Parent() != nullptr) Value->SetParent(nullptr);
    Value->Widget()->setParent(Container());
  }
  Changed();
}

TLayoutGroup::TLayoutGroup(TLayoutControl* AContainer) : TLayoutItemBase(AContainer, likGroup) {}

TLayoutGroup::~TLayoutGroup() {
  // A button that is already gone reads as null here, and deleting null does nothing.
  for (TButtonEntry& b : FButtons) delete b.Widget.data();
}

TLayoutItem* TLayoutGroup::CreateItem(const std::u16string& AName, TControl* AControl) {
  TLayoutControl* c = Container();
  auto item = std::make_unique<TLayoutItem>(c);
  TLayoutItem* r = item.get();
  // The name is chosen before the item joins the tree, so the search for a free one cannot meet
  // the item itself.
  r->FName = AName.empty() ? c->UniqueItemName(likItem) : AName;
  r->FParent = this;
  // FOwned takes ownership and FItems the place in the order; the pointer returned stays valid
  // until DeleteItem or the end of the control.
  c->FOwned.push_back(std::move(item));
  FItems.push_back(r);
  // With a null control SetControl returns early and marks no change. The update still ends in a
  // build, because BeginUpdate let the held sizes loose. With a control, the pair also keeps the
  // whole step to one build.
  c->BeginUpdate();
  r->SetControl(AControl);
  c->EndUpdate();
  return r;
}

TLayoutGroup* TLayoutGroup::CreateGroup(const std::u16string& AName) {
  TLayoutControl* c = Container();
  auto group = std::make_unique<TLayoutGroup>(c);
  TLayoutGroup* r = group.get();
  r->FName = AName.empty() ? c->UniqueItemName(likGroup) : AName;
  r->FParent = this;
  c->FOwned.push_back(std::move(group));
  FItems.push_back(r);
  // Unlike CreateItem there is no control to take in, so a plain Changed is enough.
  c->Changed();
  return r;
}

TLayoutSplitterItem* TLayoutGroup::CreateSplitter(const std::u16string& AName) {
  TLayoutControl* c = Container();
  auto splitter = std::make_unique<TLayoutSplitterItem>(c);
  TLayoutSplitterItem* r = splitter.get();
  r->FName = AName.empty() ? c->UniqueItemName(likSplitter) : AName;
  r->FParent = this;
  c->FOwned.push_back(std::move(splitter));
  FItems.push_back(r);
  c->Changed();
  return r;
}

void TLayoutGroup::SetDirection(TLayoutDirection Value) {
  FDirection = Value;
  Changed();
}

void TLayoutGroup::SetTabbed(bool Value) {
  FTabbed = Value;
  Changed();
}

void TLayoutGroup::SetShowBorder(bool Value) {
  FShowBorder = Value;
  Changed();
}

void TLayoutGroup::SetSizable(bool Value) {
  FSizable = Value;
  Changed();
}

int32_t TLayoutGroup::AddButton(int32_t ImageIndex, TNotifyEvent OnClick, const std::u16string& Hint) {
  TButtonEntry entry{ImageIndex, std::move(OnClick), Hint, nullptr};
  // The button starts hidden under the layout control; BuildItem moves it into the group's frame
  // and shows it. The group deletes it, so the group captured by the click handler outlives the
  // connection.
  QToolButton* b = new QToolButton(Container());
  b->hide();
  b->setFixedSize(ButtonSize, ButtonSize);
  b->setAutoRaise(true);
  b->setToolTip(ToQString(Hint));
  const int32_t index = int32_t(FButtons.size());
  TLayoutControl* c = Container();
  QObject::connect(b, &QToolButton::clicked, b, [this, index, c] {
    if (size_t(index) < FButtons.size() && FButtons[size_t(index)].OnClick) {
      // The handler is copied before the call, since it may add buttons or delete the group, and
      // either would take the stored one away while it runs.
      TNotifyEvent call = FButtons[size_t(index)].OnClick;
      DispatchEvent(c, [&] { call(c); });
    }
  });
  entry.Widget = b;
  FButtons.push_back(std::move(entry));
  Changed();
  return index;
}

// An index out of range throws std::out_of_range; the result is null when the button widget is
// gone.
QToolButton* TLayoutGroup::Button(int32_t Index) const { return FButtons.at(size_t(Index)).Widget.data(); }

// ---- The control ------------------------------------------------------------------------------

TLayoutControl::TLayoutControl(TComponent* AOwner) : TWidgetControl<QWidget>(AOwner) {
  auto root = std::make_unique<TLayoutGroup>(this);
  FRoot = root.get();
  // The fields are set directly, because the setters would call Changed and start a build before
  // FBox exists.
  FRoot->FName = u"Root";
  FRoot->FShowCaption = false;
  FRoot->FShowBorder = false;
  FRoot->FAlignHorz = ahClient;
  FRoot->FAlignVert = avClient;
  FOwned.push_back(std::move(root));
  // Holds the content at index 0 and, while customising, the side panel to its right.
  FBox = new QHBoxLayout(this);
  FBox->setContentsMargins(0, 0, 0, 0);
  FBox->setSpacing(0);
  Rebuild();
}

TLayoutControl::~TLayoutControl() {
  // Turns Changed into a no-op, so nothing is rebuilt while the tree is being taken apart.
  FDestroying = true;
  ParkControls(FRoot);
  // The buttons go with their groups, the rest of the widgets with the
  // control.
  FOwned.clear();
}

const TLayoutLookAndFeel& TLayoutControl::Look() const {
  static const TLayoutLookAndFeel kBuiltIn;
  return FLookAndFeel != nullptr ? *FLookAndFeel : kBuiltIn;
}

// A group comes out before its contents. SectionIDs and the order of the sections in the
// arrangement text rest on this.
void TLayoutControl::CollectItems(const TLayoutGroup* Group, std::vector<TLayoutItemBase*>& Out) const {
  for (TLayoutItemBase* item : Group->FItems) {
    Out.push_back(item);
    if (item->Kind() == likGroup) CollectItems(static_cast<TLayoutGroup*>(item), Out);
  }
}

// The root is not in the result; callers that need it add it themselves.
std::vector<TLayoutItemBase*> TLayoutControl::AbsoluteItems() const {
  std::vector<TLayoutItemBase*> out;
  CollectItems(FRoot, out);
  return out;
}

// The comparison is exact, letter case included. When names repeat, the first one in tree order is
// found.
TLayoutItemBase* TLayoutControl::FindItem(const std::u16string& AName) const {
  if (FRoot->Name() == AName) return FRoot;
  for (TLayoutItemBase* item : AbsoluteItems())
    if (item->Name() == AName) return item;
  return nullptr;
}

std::u16string TLayoutControl::UniqueItemName(TLayoutItemKind Kind) const {
  for (int32_t n = 1;; ++n) {
    const std::u16string name = KindText(Kind) + IntText(n);
    if (FindItem(name) == nullptr) return name;
  }
}

// The root and null are ignored. A group is emptied from the back by recursion, and the nested
// update pairs leave one rebuild for the whole branch. A held control is handed back to the layout
// control's widget, not deleted.
void TLayoutControl::DeleteItem(TLayoutItemBase* Item) {
  if (Item == nullptr || Item == FRoot) return;
  BeginUpdate();
  if (Item->Kind() == likGroup) {
    TLayoutGroup* g = static_cast<TLayoutGroup*>(Item);
    while (!g->FItems.empty()) DeleteItem(g->FItems.back());
  } else if (Item->Kind() == likItem) {
    static_cast<TLayoutItem*>(Item)->SetControl(nullptr);
  }
  if (Item->FParent != nullptr) {
    auto& v = Item->FParent->FItems;
    v.erase(std::find(v.begin(), v.end(), Item));
  }
  // Erasing the owning entry destroys the item, so pointers to it end here.
  auto it = std::find_if(FOwned.begin(), FOwned.end(), [&](const auto& p) { return p.get() == Item; });
  if (it != FOwned.end()) FOwned.erase(it);
  // Deleting a group or a splitter passes through no setter, so the change is marked by hand.
  FPending = true;
  EndUpdate();
}

// Sets a new height without rebuilding. The value is recorded for the next build and applied to
// the widget now; inside an update the widget's size is what counts, since Rebuild reads it back.
void TLayoutItem::SetControlHeight(int32_t AHeight) {
  TControl* c = Control();
  if (c == nullptr) return;
  AHeight = std::max(0, AHeight);
  QWidget* w = c->Widget();
  FControlHeight = AHeight;
  // Placed in its built item (and no update letting the sizes loose): held
  // there as a build would hold it; else sized, and the next build takes
  // the size.
  const bool placed = Widget() != nullptr && w->parentWidget() == Widget() && Container() != nullptr &&
                      !Container()->Updating();
  // A client-aligned control takes its height from the layout, and BuildItem does not hold a
  // height of 0, so neither gets a fixed height here.
  if (placed && AlignVert() != avClient && AHeight > 0) {
    w->setFixedHeight(AHeight);
  } else {
    if (placed) {
      // The fixed height of an earlier build has to go first, or the resize below would be cut to
      // it.
      w->setMinimumHeight(0);
      w->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    w->resize(w->width(), AHeight);
  }
}

void TLayoutControl::ItemFreed(TLayoutItemBase*) {}

void TLayoutControl::BeginUpdate() {
  // Only the outermost call lets the controls loose; a nested one just counts.
  if (FUpdateCount++ > 0 || FReleased) return;
  // The held controls take sizes freely until the update ends.
  FReleased = true;
  for (TLayoutItemBase* item : AbsoluteItems()) {
    if (item->Kind() != likItem) continue;
    auto* i = static_cast<TLayoutItem*>(item);
    if (TControl* c = i->Control()) {
      QWidget* w = c->Widget();
      // The limits go before the resize, which would otherwise be held at the fixed size of the
      // last build. Each control returns to its recorded size and not the one the layout stretched
      // it to, so an untouched control is read back unchanged.
      w->setMinimumSize(0, 0);
      w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      w->resize(i->FControlWidth, i->FControlHeight);
    }
  }
}

void TLayoutControl::EndUpdate() {
  // A surplus EndUpdate does not push the count below zero, which would upset the next pair.
  if (FUpdateCount > 0) --FUpdateCount;
  if (FUpdateCount > 0) return;
  // FReleased is left set on this path, so Rebuild takes over the sizes the controls were given
  // during the update.
  if (FPending) {
    Rebuild();
  } else if (FReleased) {
    // Nothing changed, yet the held controls were let loose: built again
    // at the sizes they had before, not at whatever they took meanwhile.
    FReleased = false;
    Rebuild();
  }
}

// Outside an update every call costs a full rebuild, so several changes belong between BeginUpdate
// and EndUpdate.
void TLayoutControl::Changed() {
  if (FDestroying) return;
  FPending = true;
  if (FUpdateCount == 0) Rebuild();
}

void TLayoutControl::SetLookAndFeel(const TLayoutLookAndFeel* Value) {
  // The pointer is kept and read at each build, so the object has to stay valid until another one
  // is set. Null returns to the built-in look.
  FLookAndFeel = Value;
  Changed();
}

void TLayoutControl::SetImages(TImageList* Value) {
  FImages = Value;
  Changed();
}

void TLayoutControl::ApplyColor() {
  TControl::ApplyColor();
  Changed();
}

// Moves held controls and the buttons of nested groups out of the built widgets, hidden and
// parented to the layout control. It works on the tree and not on what is shown, so hidden
// branches are covered too.
void TLayoutControl::ParkControls(TLayoutGroup* Group) {
  for (TLayoutItemBase* item : Group->FItems) {
    if (item->Kind() == likGroup) {
      TLayoutGroup* g = static_cast<TLayoutGroup*>(item);
      for (auto& b : g->FButtons)
        if (!b.Widget.isNull()) {
          b.Widget->hide();
          b.Widget->setParent(this);
        }
      ParkControls(g);
    } else if (item->Kind() == likItem) {
      if (TControl* c = static_cast<TLayoutItem*>(item)->Control()) {
        c->Widget()->hide();
        c->Widget()->setParent(this);
      }
    }
  }
}

void TLayoutControl::Rebuild() {
  FPending = false;
  ++FBuildCount;
  // After an update the widgets carry the sizes the caller wants. They are read before the build,
  // which fixes and stretches the widgets again.
  if (FReleased) {
    for (TLayoutItemBase* item : AbsoluteItems()) {
      if (item->Kind() != likItem) continue;
      auto* i = static_cast<TLayoutItem*>(item);
      if (TControl* c = i->Control()) {
        i->FControlWidth = c->Widget()->width();
        i->FControlHeight = c->Widget()->height();
      }
    }
    FReleased = false;
  }
  // Has to come before the delete: a QWidget deletes its children, and the held controls and group
  // buttons are still among them.
  ParkControls(FRoot);
  delete FContent;
  FContent = new QWidget(this);
  FContent->setObjectName("LayoutContent");
  const TLayoutLookAndFeel& look = Look();
  auto* outer = new QVBoxLayout(FContent);
  outer->setContentsMargins(look.RootItemsAreaOffsetHorz, look.RootItemsAreaOffsetVert, look.RootItemsAreaOffsetHorz,
                            look.RootItemsAreaOffsetVert);
  outer->setSpacing(0);
  FRoot->FWidget = FContent;
  outer->addWidget(BuildGroupContent(FRoot, FContent), 1);
  FBox->insertWidget(0, FContent, 1);
  FContent->show();
  // The tree of the customise panel mirrors the items, so it is filled again after each build
  // while the panel is open.
  if (FCustomizing) FillTree();
  // Done last, since the hint comes from the content just built. With another alignment the size
  // is not the control's own to set.
  if (Align() == alNone && (AutoSizeHorz || AutoSizeVert)) {
    const QSize hint = sizeHint();
    SetBounds(Left(), Top(), AutoSizeHorz ? hint.width() : Width(), AutoSizeVert ? hint.height() : Height());
  }
}

QSize TLayoutControl::sizeHint() const {
  // Without a layout argument the limit is the screen's room alone, so the hint does not depend on
  // how large the parent happens to be.
  return TWidgetControl<QWidget>::sizeHint().boundedTo(CaptionBound(this, nullptr));
}

QSize TLayoutControl::minimumSizeHint() const {
  // Keeps the content's minimum from forcing a window beyond the screen.
  return TWidgetControl<QWidget>::minimumSizeHint().boundedTo(CaptionBound(this, nullptr));
}

// Returns a widget without a parent; the box or tab widget it is added to adopts it. AsPage
// matters for groups alone: the tab already shows the caption, so the frame, the padding and the
// caption label are left out.
QWidget* TLayoutControl::BuildItem(TLayoutItemBase* Item, bool AsPage) {
  const TLayoutLookAndFeel& look = Look();
  // The label of the last build went with the old content, so the item must not go on pointing to
  // it.
  Item->FCaptionLabel = nullptr;
  if (Item->Kind() == likItem) {
    auto* holder = new QWidget;
    holder->setObjectName(ToQString(Item->Name()));
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(look.ItemOffset);
    if (Item->ShowCaption() && !Item->Caption().empty()) {
      auto* label = new TCaptionLabel(Item->Caption(), this, holder);
      if (!look.CaptionUseDefaultFont) {
        label->setFont(FontOf(look.CaptionFont));
        // The look's caption colour wins over the colour of its caption font; if both are the
        // default, the palette stays as it is.
        SetTextColor(label, look.CaptionTextColor != clDefault ? look.CaptionTextColor : look.CaptionFont.Color);
      }
      row->addWidget(label, 0, Qt::AlignLeft | Qt::AlignVCenter);
      Item->FCaptionLabel = label;
    }
    auto* held = static_cast<TLayoutItem*>(Item);
    if (TControl* c = held->Control()) {
      QWidget* w = c->Widget();
      const int32_t width = held->FControlWidth, height = held->FControlHeight;
      w->setParent(holder);
      // Fixed sizes from an earlier build stay on the widget, so they are cleared before the
      // alignment is applied; otherwise a control switched to client alignment could not grow.
      w->setMinimumSize(0, 0);
      w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      QSizePolicy policy = w->sizePolicy();
      // Client alignment lets the control take the row's spare width. Any other alignment holds it
      // at its recorded width, unless that is 0.
      if (Item->AlignHorz() == ahClient) {
        policy.setHorizontalPolicy(QSizePolicy::Expanding);
      } else if (width > 0) {
        w->setFixedWidth(width);
      }
      if (Item->AlignVert() == avClient) {
        policy.setVerticalPolicy(QSizePolicy::Expanding);
      } else if (height > 0) {
        w->setFixedHeight(height);
      }
      w->setSizePolicy(policy);
      row->addWidget(w, 1);
      // Parking hid the widget, so it is shown again here according to the control's own Visible.
      w->setVisible(c->Visible());
    }
    // The trailing stretch takes the spare room, so a control of fixed width stays beside its
    // caption.
    if (Item->AlignHorz() != ahClient) row->addStretch(0);
    Item->FWidget = holder;
    return holder;
  }
  if (Item->Kind() == likSplitter) {
    // A splitter outside a run of items (a tabbed group) is a thin line.
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    Item->FWidget = line;
    return line;
  }
  TLayoutGroup* g = static_cast<TLayoutGroup*>(Item);
  auto* frame = new QFrame;
  frame->setObjectName(ToQString(g->Name()));
  if (g->ShowBorder() && !AsPage) frame->setFrameShape(QFrame::StyledPanel);
  SetBackground(frame, look.GroupColor);
  auto* column = new QVBoxLayout(frame);
  const int32_t pad = g->ShowBorder() && !AsPage ? look.ItemOffset : 0;
  column->setContentsMargins(pad, pad, pad, pad);
  column->setSpacing(look.ItemOffset);
  if (g->ShowCaption() && !g->Caption().empty() && !AsPage) {
    auto* label = new TCaptionLabel(g->Caption(), this, frame);
    if (!look.GroupUseDefaultFont) label->setFont(FontOf(look.GroupCaptionFont));
    SetTextColor(label, look.GroupTextColor);
    column->addWidget(label);
    g->FCaptionLabel = label;
  }
  if (!g->FButtons.empty()) {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    for (auto& b : g->FButtons) {
      if (b.Widget.isNull()) continue;
      b.Widget->setParent(frame);
      b.Widget->setIcon(FImages != nullptr ? FImages->Icons(b.ImageIndex) : QIcon());
      b.Widget->setIconSize(QSize(16, 16));
      buttons->addWidget(b.Widget);
      b.Widget->show();
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
  }
  column->addWidget(BuildGroupContent(g, frame), 1);
  if (g->Sizable()) {
    // The group's size acts as a minimum. BuildGroupContent takes it off again along a splitter's
    // way when the group is alone in its run.
    if (g->Width() > 0) frame->setMinimumWidth(g->Width());
    if (g->Height() > 0) frame->setMinimumHeight(g->Height());
    // The call arrives queued, when the control or the group may be gone. The guarded pointer
    // tells the first; for the second the group's address is looked up in FOwned before anything
    // is read through it.
    QPointer<TLayoutControl> self(this);
    auto* grip = new TGroupSizeGrip(frame, [self, g](QSize Size) {
      // Only while the group is still in the layout.
      if (self.isNull()) return;
      for (const auto& owned : self->FOwned)
        if (owned.get() == g) {
          DispatchEvent(self.data(), [&] { g->SetSize(Size.width(), Size.height()); });
          return;
        }
    });
    column->addWidget(grip, 0, Qt::AlignRight | Qt::AlignBottom);
  }
  g->FWidget = frame;
  return frame;
}

QWidget* TLayoutControl::BuildGroupContent(TLayoutGroup* Group, QWidget* Parent) {
  const TLayoutLookAndFeel& look = Look();
  // Widget pointers are cleared for hidden items as well, as those get no widget in this build.
  std::vector<TLayoutItemBase*> shown;
  for (TLayoutItemBase* item : Group->FItems) {
    item->FWidget = nullptr;
    item->FCaptionLabel = nullptr;
    if (item->Visible()) shown.push_back(item);
  }
  if (Group->Tabbed()) {
    auto* tabs = new QTabWidget(Parent);
    tabs->setElideMode(Qt::ElideRight);
    for (TLayoutItemBase* item : shown) {
      // A splitter has no meaning among tab pages and is left out.
      if (item->Kind() == likSplitter) continue;
      tabs->addTab(BuildItem(item, true), TabCaption(item->Caption().empty() ? item->Name() : item->Caption(), tabs, this));
    }
    return tabs;
  }
  const bool vertical = Group->Direction() == ldVertical;
  // Lays one run of items into Host. Along the group's direction client alignment becomes a
  // stretch of 1; across it the alignment flag places the item.
  auto fill = [&](QWidget* Host, const std::vector<TLayoutItemBase*>& Run) {
    QBoxLayout* box = vertical ? static_cast<QBoxLayout*>(new QVBoxLayout(Host))
                               : static_cast<QBoxLayout*>(new QHBoxLayout(Host));
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(look.ItemOffset);
    bool stretched = false;
    for (TLayoutItemBase* item : Run) {
      QWidget* w = BuildItem(item, false);
      const bool fills = vertical ? item->AlignVert() == avClient : item->AlignHorz() == ahClient;
      stretched = stretched || fills;
      box->addWidget(w, fills ? 1 : 0, vertical ? HorzFlag(item->AlignHorz()) : VertFlag(item->AlignVert()));
    }
    // When nothing fills, this keeps the items together at the start instead of spread over the
    // room.
    if (!stretched) box->addStretch(1);
    // One above the other, the captions share one width, so the controls
    // line up.
    if (vertical) {
      int width = 0;
      for (TLayoutItemBase* item : Run)
        if (item->Kind() == likItem && item->FCaptionLabel) width = std::max(width, item->FCaptionLabel->sizeHint().width());
      for (TLayoutItemBase* item : Run)
        if (item->Kind() == likItem && item->FCaptionLabel)
          item->FCaptionLabel->setMinimumWidth(
              std::min(width, TCaptionLabel::MinimumBound(item->FCaptionLabel.data(), this).width()));
    }
  };
  const bool split = std::any_of(shown.begin(), shown.end(), [](auto* i) { return i->Kind() == likSplitter; });
  if (!split) {
    auto* host = new QWidget(Parent);
    fill(host, shown);
    return host;
  }
  // Splitter items cut the shown items into runs, and each run becomes one pane: two splitter
  // items give three panes.
  auto* splitter = new TShareSplitter(vertical ? Qt::Vertical : Qt::Horizontal, Parent);
  splitter->setChildrenCollapsible(false);
  std::vector<TLayoutItemBase*> run;
  std::vector<TLayoutItemBase*> splitters;
  // A sizable group given a size along the splitter's way, alone in its
  // run: that size is the run's share of the splitter (TShareSplitter),
  // not a minimum that would push the other runs past the edge.
  auto sizedGroup = [&](const std::vector<TLayoutItemBase*>& Run) -> TLayoutGroup* {
    if (Run.size() != 1 || Run[0]->Kind() != likGroup) return nullptr;
    auto* g = static_cast<TLayoutGroup*>(Run[0]);
    return g->Sizable() && (vertical ? g->Height() : g->Width()) > 0 ? g : nullptr;
  };
  bool anySized = false, anyFills = false;
  // Closes the current run: builds its pane, sets how it stretches and records its wanted size,
  // where 0 means that it fills.
  auto flush = [&] {
    auto* host = new QWidget;
    fill(host, run);
    splitter->addWidget(host);
    // A run with an item filling the splitter's way takes the room left.
    const bool fills = std::any_of(run.begin(), run.end(), [&](TLayoutItemBase* i) {
      return vertical ? i->AlignVert() == avClient : i->AlignHorz() == ahClient;
    });
    splitter->setStretchFactor(splitter->count() - 1, fills ? 1 : 0);
    int wanted = 0;
    // Tested before fills, so a group given a size counts as sized even when it is client aligned.
    if (TLayoutGroup* g = sizedGroup(run)) {
      // The group takes its run's room, however the splitter shares it.
      QWidget* frame = g->Widget();
      if (vertical)
        frame->setMinimumHeight(0);
      else
        frame->setMinimumWidth(0);
      // Removes the stretch that fill added when the group did not fill, so the frame gets the
      // whole pane. The loop runs backwards because taking an entry moves the later ones down.
      auto* box = static_cast<QBoxLayout*>(host->layout());
      for (int i = box->count() - 1; i >= 0; --i)
        if (box->itemAt(i)->spacerItem() != nullptr) delete box->takeAt(i);
      box->setStretchFactor(frame, 1);
      wanted = vertical ? g->Height() : g->Width();
      anySized = true;
    } else if (!fills) {
      // At least 1, because 0 would mark the run as filling.
      wanted = std::max(1, vertical ? host->sizeHint().height() : host->sizeHint().width());
    } else {
      anyFills = true;
    }
    splitter->Wanted.push_back(wanted);
    run.clear();
  };
  for (TLayoutItemBase* item : shown) {
    if (item->Kind() == likSplitter) {
      flush();
      splitters.push_back(item);
      // The item has no widget of its own here, so it points to the splitter it belongs to.
      item->FWidget = splitter;
    } else {
      run.push_back(item);
    }
  }
  // The run behind the last splitter item has nothing to close it in the loop.
  flush();
  // A splitter item keeps the size of the run before it.
  QList<int> sizes;
  bool sized = false;
  for (size_t i = 0; i < splitters.size(); ++i) {
    const int32_t s = vertical ? splitters[i]->Height() : splitters[i]->Width();
    // A splitter item without a size counts as 100, which matters only if another one has a size;
    // otherwise the list is not applied.
    sizes << (s > 0 ? s : 100);
    sized = sized || s > 0;
  }
  // Shared out at each resize only while no splitter item has a size of
  // the user's.
  if (sized || !anySized || !anyFills) splitter->Wanted.clear();
  if (sized) {
    sizes << 100000;
    splitter->setSizes(sizes);
  }
  // Records the user's sizes in the fields directly: SetSize would call Changed, and the rebuild
  // would delete the splitter in the middle of the drag. Entry i is the pane before splitter item
  // i, and ArrangementText stores it from there.
  QObject::connect(splitter, &QSplitter::splitterMoved, splitter, [splitter, splitters, vertical](int, int) {
    const QList<int> now = splitter->sizes();
    for (size_t i = 0; i < splitters.size() && int(i) < now.size(); ++i) {
      if (vertical)
        splitters[i]->FHeight = now[int(i)];
      else
        splitters[i]->FWidth = now[int(i)];
    }
  });
  return splitter;
}

// ---- Customisation ----------------------------------------------------------------------------

void TLayoutControl::SetCustomizing(bool Value) {
  if (FCustomizing == Value) return;
  FCustomizing = Value;
  if (!Value) {
    // Deletes the tree and the group list as children. Their pointers are cleared because a null
    // FTree is how the other methods know that the panel is closed.
    delete FSide;
    FSide = nullptr;
    FTree = nullptr;
    FGroupPick = nullptr;
    return;
  }
  FSide = new QWidget(this);
  FSide->setObjectName("LayoutCustomize");
  FSide->setFixedWidth(220);
  auto* column = new QVBoxLayout(FSide);
  column->setContentsMargins(4, 4, 4, 4);
  FTree = new QTreeWidget(FSide);
  FTree->setObjectName("LayoutCustomizeTree");
  FTree->setHeaderHidden(true);
  column->addWidget(FTree, 1);
  auto* moves = new QHBoxLayout;
  auto* up = new QPushButton(QStringLiteral("Up"), FSide);
  up->setObjectName("LayoutCustomizeUp");
  auto* down = new QPushButton(QStringLiteral("Down"), FSide);
  down->setObjectName("LayoutCustomizeDown");
  moves->addWidget(up);
  moves->addWidget(down);
  column->addLayout(moves);
  auto* into = new QHBoxLayout;
  FGroupPick = new QComboBox(FSide);
  FGroupPick->setObjectName("LayoutCustomizeGroup");
  auto* move = new QPushButton(QStringLiteral("Move Into"), FSide);
  move->setObjectName("LayoutCustomizeInto");
  into->addWidget(FGroupPick, 1);
  into->addWidget(move);
  column->addLayout(into);
  // The panel is the connection's context, so the handlers end with it. A rebuild replaces the
  // content but only refills the panel, so a clicked button stays alive through the move it
  // starts.
  QObject::connect(up, &QPushButton::clicked, FSide, [this] { DispatchEvent(this, [this] { CustomizeMoveSelected(-1); }); });
  QObject::connect(down, &QPushButton::clicked, FSide,
                   [this] { DispatchEvent(this, [this] { CustomizeMoveSelected(1); }); });
  QObject::connect(move, &QPushButton::clicked, FSide, [this] {
    DispatchEvent(this, [this] { CustomizeMoveSelectedInto(FromQString(FGroupPick->currentText())); });
  });
  QObject::connect(FTree, &QTreeWidget::itemChanged, FSide, [this](QTreeWidgetItem* e, int) {
    DispatchEvent(this, [&] { TreeEntryChanged(e); });
  });
  FBox->addWidget(FSide, 0);
  FSide->show();
  FillTree();
}

void TLayoutControl::FillTreeBranch(TLayoutGroup* Group, QTreeWidgetItem* Parent) {
  for (TLayoutItemBase* item : Group->FItems) {
    auto* e = new QTreeWidgetItem(Parent);
    const std::u16string text = item->Caption().empty() ? item->Name() : item->Caption();
    e->setText(0, ShownCaption(text));
    // The item's address is stored as a number; ItemOfTreeEntry checks it against the items still
    // owned before it is used.
    e->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(reinterpret_cast<uintptr_t>(item)));
    e->setFlags(e->flags() | Qt::ItemIsUserCheckable);
    // Shows the item's own flag, so an item inside a hidden group can still be checked.
    e->setCheckState(0, item->Visible() ? Qt::Checked : Qt::Unchecked);
    if (item->Kind() == likGroup) {
      // The name and not the caption, because CustomizeMoveSelectedInto looks the chosen text up
      // with FindItem.
      FGroupPick->addItem(ToQString(item->Name()));
      FillTreeBranch(static_cast<TLayoutGroup*>(item), e);
    }
  }
}

void TLayoutControl::FillTree() {
  if (FTree == nullptr) return;
  // Taken before the entries are deleted and selected again at the end, so repeated moves of one
  // item need no new click.
  TLayoutItemBase* selected = CustomizeSelected();
  // Filling in texts and check states also raises itemChanged; the flag keeps TreeEntryChanged
  // from taking that for the user's doing.
  FFillingTree = true;
  FTree->clear();
  FGroupPick->clear();
  // The root's entry gets no check box, as it cannot be hidden from the panel.
  auto* root = new QTreeWidgetItem(FTree);
  root->setText(0, ToQString(FRoot->Name()));
  root->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(reinterpret_cast<uintptr_t>(FRoot)));
  FGroupPick->addItem(ToQString(FRoot->Name()));
  FillTreeBranch(FRoot, root);
  FTree->expandAll();
  FFillingTree = false;
  if (selected != nullptr) CustomizeSelect(selected);
}

TLayoutItemBase* TLayoutControl::ItemOfTreeEntry(QTreeWidgetItem* Entry) const {
  if (Entry == nullptr) return nullptr;
  // May be the address of an item deleted since, so it is compared only and not read.
  auto* item = reinterpret_cast<TLayoutItemBase*>(uintptr_t(Entry->data(0, Qt::UserRole).toULongLong()));
  // Only items still in the layout.
  for (const auto& owned : FOwned)
    if (owned.get() == item) return item;
  return nullptr;
}

TLayoutItemBase* TLayoutControl::CustomizeSelected() const {
  return FTree == nullptr ? nullptr : ItemOfTreeEntry(FTree->currentItem());
}

void TLayoutControl::CustomizeSelect(TLayoutItemBase* Item) {
  if (FTree == nullptr) return;
  for (QTreeWidgetItemIterator it(FTree); *it != nullptr; ++it)
    if (ItemOfTreeEntry(*it) == Item) {
      FTree->setCurrentItem(*it);
      return;
    }
}

void TLayoutControl::TreeEntryChanged(QTreeWidgetItem* Entry) {
  if (FFillingTree) return;
  TLayoutItemBase* item = ItemOfTreeEntry(Entry);
  if (item == nullptr || item == FRoot) return;
  const bool visible = Entry->checkState(0) == Qt::Checked;
  // itemChanged reports other changes of an entry too; with the check state unchanged there is
  // nothing to do.
  if (item->Visible() == visible) return;
  // Made current first, because SetVisible can refill the tree. That deletes Entry, which is not
  // used afterwards, and FillTree selects the same item again.
  FTree->setCurrentItem(Entry);
  item->SetVisible(visible);
  if (OnCustomizeChanged) OnCustomizeChanged(this);
}

void TLayoutControl::CustomizeMoveSelected(int32_t Delta) {
  TLayoutItemBase* item = CustomizeSelected();
  if (item == nullptr || item->Parent() == nullptr) return;
  const int32_t to = item->Index() + Delta;
  // At either end of the group the move is dropped without an event. Otherwise Move's index fits
  // as it is: the first of three moved by 1 ends up second.
  if (to < 0 || to >= item->Parent()->Count()) return;
  item->Move(item->Parent(), to);
  if (OnCustomizeChanged) OnCustomizeChanged(this);
}

void TLayoutControl::CustomizeMoveSelectedInto(const std::u16string& GroupName) {
  TLayoutItemBase* item = CustomizeSelected();
  TLayoutItemBase* target = FindItem(GroupName);
  if (item == nullptr || target == nullptr || target->Kind() != likGroup) return;
  // Appends to the group. Move refuses the item itself and groups inside it, and then no change is
  // reported.
  if (item->Move(static_cast<TLayoutGroup*>(target), -1) && OnCustomizeChanged) OnCustomizeChanged(this);
}

// ---- The arrangement text ---------------------------------------------------------------------

std::u16string TLayoutControl::ArrangementText() const {
  TMemIniFile ini;
  // Sections start with the control's name, as in "Main.Item1", so RestoreArrangement can pass
  // over sections of another layout in the same text.
  const std::u16string prefix = Name() + u".";
  const auto ids = SectionIDs(*this);
  ini.WriteInteger(prefix + u"Layout", u"Version", kArrangementVersion);
  ini.WriteInteger(prefix + u"Layout", u"Items", int32_t(ids.size()));
  std::map<const TLayoutItemBase*, std::u16string> idOf;
  for (const auto& [item, id] : ids) idOf[item] = id;
  for (const auto& [item, id] : ids) {
    const std::u16string s = prefix + id;
    ini.WriteString(s, u"Kind", KindText(item->Kind()));
    // The parent is stored by id and not by name, so a group whose name repeats is still told
    // apart. The root's parent is empty.
    ini.WriteString(s, u"Parent", item->Parent() == nullptr ? u"" : idOf[item->Parent()]);
    ini.WriteInteger(s, u"Index", item->Index());
    ini.WriteBool(s, u"Visible", item->Visible());
    // Encoded so that blanks and line breaks in a caption survive the INI format.
    ini.WriteString(s, u"Caption", EncodeText(item->Caption()));
    ini.WriteBool(s, u"ShowCaption", item->ShowCaption());
    ini.WriteInteger(s, u"AlignHorz", item->AlignHorz());
    ini.WriteInteger(s, u"AlignVert", item->AlignVert());
    ini.WriteInteger(s, u"Width", item->Width());
    ini.WriteInteger(s, u"Height", item->Height());
    if (item->Kind() == likGroup) {
      const auto* g = static_cast<const TLayoutGroup*>(item);
      ini.WriteInteger(s, u"Direction", g->Direction());
      ini.WriteBool(s, u"Tabbed", g->Tabbed());
      ini.WriteBool(s, u"ShowBorder", g->ShowBorder());
      ini.WriteBool(s, u"Sizable", g->Sizable());
    }
  }
  return ini.Text();
}

// Applies the stored sections to the items that exist; it creates and deletes none. False means
// nothing was changed: the text was too large, had no header for this control or had another
// version.
bool TLayoutControl::RestoreArrangement(const std::u16string& Text) {
  TMemIniFile ini;
  try {
    ini.SetText(Text);
  } catch (const EConvertError& e) {
    // Past the INI text bound: the arrangement stays as it is.
    TraceMessage(Name() + u": the arrangement is not restored: " + e.Message());
    return false;
  }
  const std::u16string prefix = Name() + u".";
  const std::u16string header = prefix + u"Layout";
  if (!ini.SectionExists(header) || ini.ReadInteger(header, u"Version", 0) != kArrangementVersion) return false;
  std::map<std::u16string, TLayoutItemBase*> byID;
  // Taken before the first move, since the numbers behind repeated names follow the present order
  // of the tree.
  for (const auto& [item, id] : SectionIDs(*this)) byID[Lower(id)] = item;
  TStringList sections;
  ini.ReadSections(&sections);
  // Stored numbers are held to the enum's range before the cast, so an edited text cannot produce
  // a value the enum does not have.
  auto clip = [](int32_t V, int32_t Lo, int32_t Hi) { return std::min(std::max(V, Lo), Hi); };
  BeginUpdate();
  for (int32_t i = 0; i < sections.Count(); ++i) {
    const std::u16string s = sections.Get(i);
    if (s.size() <= prefix.size() || Lower(s.substr(0, prefix.size())) != Lower(prefix) || Lower(s) == Lower(header))
      continue;
    auto found = byID.find(Lower(s.substr(prefix.size())));
    // Sections of unknown items are skipped, and items without a section keep their place and
    // settings.
    if (found == byID.end()) continue;
    TLayoutItemBase* item = found->second;
    if (ini.ReadString(s, u"Kind", u"") != KindText(item->Kind())) continue;
    if (item != FRoot) {
      // An unknown parent leaves the item where it is. Sections come in tree order, so siblings
      // are placed at 0, 1, 2 in turn and end up in the stored order. Move itself refuses a parent
      // that lies inside the item.
      auto parent = byID.find(Lower(ini.ReadString(s, u"Parent", u"")));
      if (parent != byID.end() && parent->second->Kind() == likGroup)
        item->Move(static_cast<TLayoutGroup*>(parent->second), std::max(0, ini.ReadInteger(s, u"Index", -1)));
      // Skipped for the root, which therefore cannot be hidden by a stored text.
      item->FVisible = ini.ReadBool(s, u"Visible", item->Visible());
    }
    // Without the key the item keeps its caption, while a stored empty caption clears it.
    if (ini.ValueExists(s, u"Caption")) item->FCaption = DecodeText(ini.ReadString(s, u"Caption", u"\"\""));
    item->FShowCaption = ini.ReadBool(s, u"ShowCaption", item->ShowCaption());
    item->FAlignHorz = TLayoutAlignHorz(clip(ini.ReadInteger(s, u"AlignHorz", item->AlignHorz()), ahLeft, ahClient));
    item->FAlignVert = TLayoutAlignVert(clip(ini.ReadInteger(s, u"AlignVert", item->AlignVert()), avTop, avClient));
    item->FWidth = std::max(0, ini.ReadInteger(s, u"Width", item->Width()));
    item->FHeight = std::max(0, ini.ReadInteger(s, u"Height", item->Height()));
    if (item->Kind() == likGroup) {
      auto* g = static_cast<TLayoutGroup*>(item);
      g->FDirection = TLayoutDirection(clip(ini.ReadInteger(s, u"Direction", g->Direction()), ldVertical, ldHorizontal));
      g->FTabbed = ini.ReadBool(s, u"Tabbed", g->Tabbed());
      g->FShowBorder = ini.ReadBool(s, u"ShowBorder", g->ShowBorder());
      g->FSizable = ini.ReadBool(s, u"Sizable", g->Sizable());
    }
  }
  // The fields were written past the setters, so the change is marked here. With it set, EndUpdate
  // goes straight to a build that reads the control sizes back.
  FPending = true;
  EndUpdate();
  return true;
}

// Writes the text as UTF-8. A failed write is thrown as EConvertError, whereas reading back
// reports failure by returning False.
void TLayoutControl::SaveArrangementToFile(const std::string& FileName) const {
  // The whole file is the arrangement: what it held before is not read.
  if (!WriteFileReplacing(FileName, ZQBToUtf8(ArrangementText()), false))
    throw EConvertError(u"Cannot write file " + ZQBFromUtf8(FileName));
}

bool TLayoutControl::RestoreArrangementFromFile(const std::string& FileName) {
  std::string bytes;
  std::u16string error;
  // A missing file is an ordinary case and passes silently; a refused one is traced with its
  // reason. Bytes that were read still have to pass RestoreArrangement's own checks.
  switch (ReadIniFileBytes(FileName, bytes, error)) {
    case TIniFileRead::Missing:
      return false;
    case TIniFileRead::Refused:
      TraceMessage(Name() + u": the arrangement is not restored: " + error);
      return false;
    case TIniFileRead::Read:
      break;
  }
  return RestoreArrangement(ZQBFromUtf8(bytes));
}
