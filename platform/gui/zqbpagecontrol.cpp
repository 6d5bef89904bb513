// The page control and its sheets (see zqbpagecontrol.h).
#include "platform/gui/zqbpagecontrol.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <QStyleOptionTab>
#include <QStylePainter>

#include <algorithm>

#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbtabrowslogic.h"

namespace {

// The page control's tab bar. On one row it is QTabBar's own (scrolling
// when the tabs do not fit); with MultiLine the tabs are laid out in rows
// of our own (zqbtabrowslogic.h), painted, hit and dragged here, while the
// QTabBar underneath keeps the tabs' texts, icons, visibility, order and
// the current index that the tab widget follows. Every tab is measured
// with its caption bold, so a tab keeps its width when it becomes current.
class TPageTabBar : public QTabBar {
 public:
  explicit TPageTabBar(TPageControl* Owner) : QTabBar(nullptr), FOwner(Owner) {}

  bool MultiLine() const { return FMultiLine; }
  void SetMultiLine(bool Value) {
    // An unchanged value must not go on, since EndDrag below would break off a drag in progress.
    if (FMultiLine == Value) return;
    FMultiLine = Value;
    setUsesScrollButtons(!Value);
    EndDrag();
    // The size hints differ between the two modes, so the tab widget has to lay out the bar again.
    updateGeometry();
    update();
  }

  // Without MultiLine the answer is 1 as soon as one tab is visible, and 0 when there are no tabs
  // or all are hidden.
  int RowCount() const {
    if (FMultiLine) return Layout().RowCount;
    for (int i = 0; i < count(); ++i)
      if (isTabVisible(i)) return 1;
    return 0;
  }

  // Where a tab is drawn, in the bar (empty: hidden).
  QRect RowTabRect(int Index) const {
    if (!FMultiLine) return isTabVisible(Index) ? tabRect(Index) : QRect();
    return PlaceRect(Layout(), Index);
  }

  // The tab under a point of the bar (-1: none).
  int RowTabAt(const QPoint& P) const {
    if (!FMultiLine) return tabAt(P);
    // The layout is worked out once for the whole loop. Hidden tabs get an empty rectangle, which
    // contains no point, so they are never hit.
    const TTabRows rows = Layout();
    for (int i = 0; i < count(); ++i)
      if (PlaceRect(rows, i).contains(P)) return i;
    return -1;
  }

 protected:
  QSize tabSizeHint(int Index) const override {
    QSize size = QTabBar::tabSizeHint(Index);
    QFont bold = font();
    bold.setBold(true);
    const QString text = tabText(Index);
    // Adds the difference between the bold and the normal text width to QTabBar's own hint. A
    // caption 30 pixels wide in normal and 33 in bold makes the tab 3 pixels wider.
    size.rwidth() += QFontMetrics(bold).horizontalAdvance(text) - fontMetrics().horizontalAdvance(text);
    return size;
  }

  QSize sizeHint() const override {
    if (!FMultiLine) return QTabBar::sizeHint();
    const TTabRows rows = Layout();
    // The width asked for is the right end of the longest row, which may be less than the width
    // the rows were laid out for.
    int right = 0;
    for (const TTabPlace& p : rows.Places)
      if (p.Row >= 0) right = std::max(right, p.Left + p.Width);
    return {right, rows.RowCount * RowHeight()};
  }

  // The bar may shrink to its widest single tab and one row.
  QSize minimumSizeHint() const override {
    if (!FMultiLine) return QTabBar::minimumSizeHint();
    int widest = 0;
    for (int i = 0; i < count(); ++i)
      if (isTabVisible(i)) widest = std::max(widest, tabSizeHint(i).width());
    return {widest, RowHeight()};
  }

  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    if (!FMultiLine) {
      for (int i = 0; i < count(); ++i)
        if (isTabVisible(i)) DrawTab(painter, i, tabRect(i), QStyleOptionTab::Middle, QStyleOptionTab::NotAdjacent);
      return;
    }
    const TTabRows rows = Layout();
    const int current = currentIndex();
    // The current tab last, over its neighbours.
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < count(); ++i) {
        // Pass 0 draws the tabs that are not current and pass 1 the current one. Tabs without a
        // row are skipped in both.
        if ((i == current) != (pass == 1) || rows.Places[size_t(i)].Row < 0) continue;
        DrawTab(painter, i, PlaceRect(rows, i), RowPosition(rows, i), SelectedPosition(rows, i));
      }
    // Where a dragged tab will go.
    if (FDragging && FDropAt >= 0 && FDropAt != FPressed) {
      const QRect target = PlaceRect(rows, FDropAt);
      // The mark stands on the side where the tab will land. Moving tab 3 to 1 puts it before the
      // old tab 1, so the left edge is marked; moving 1 to 3 shifts the others down and puts it
      // after the old tab 3. For a target at 100 with width 50, right() is 149, so the mark covers
      // pixels 148 and 149.
      const int x = FDropAt < FPressed ? target.left() : target.right() - 1;
      painter.fillRect(QRect(x, target.top() + 2, 2, target.height() - 4), palette().color(QPalette::Highlight));
    }
  }

  void mousePressEvent(QMouseEvent* E) override {
    if (!FMultiLine) {
      QTabBar::mousePressEvent(E);
      return;
    }
    if (E->button() != Qt::LeftButton) {
      E->ignore();
      return;
    }
    // Remembers the tab and the point for a possible drag. The tab is kept even when it is
    // disabled and so does not become current.
    FPressed = RowTabAt(E->position().toPoint());
    FPressedAt = E->position().toPoint();
    if (FPressed >= 0 && isTabEnabled(FPressed)) setCurrentIndex(FPressed);
    E->accept();
  }

  void mouseMoveEvent(QMouseEvent* E) override {
    if (!FMultiLine) {
      QTabBar::mouseMoveEvent(E);
      return;
    }
    if (FPressed < 0 || !(E->buttons() & Qt::LeftButton) || !isMovable()) return;
    const QPoint at = E->position().toPoint();
    // A press turns into a drag only after the mouse has gone far enough, counted as horizontal
    // plus vertical distance. With a drag distance of 10, 6 across and 4 down is enough. Once
    // begun, the drag stays on even if the mouse comes back.
    if (!FDragging && (at - FPressedAt).manhattanLength() < QApplication::startDragDistance()) return;
    FDragging = true;
    FDropAt = RowTabAt(at);
    update();
  }

  void mouseReleaseEvent(QMouseEvent* E) override {
    if (!FMultiLine) {
      QTabBar::mouseReleaseEvent(E);
      return;
    }
    if (E->button() != Qt::LeftButton) {
      E->ignore();
      return;
    }
    // A dragged tab drops where it is let go (moving it on each step would
    // set tabs of different widths jumping to and fro under the mouse).
    const int from = FPressed;
    const int to = FDragging ? RowTabAt(E->position().toPoint()) : -1;
    EndDrag();
    // moveTab makes QTabBar report the move, and the tab widget reorders its pages to match.
    if (from >= 0 && to >= 0 && from != to) moveTab(from, to);
    update();
  }

 private:
  int RowHeight() const {
    int height = 0;
    for (int i = 0; i < count(); ++i)
      if (isTabVisible(i)) height = std::max(height, tabSizeHint(i).height());
    return height;
  }

  // The rows fill the tab widget's width.
  int RowWidth() const { return parentWidget() != nullptr ? parentWidget()->width() : width(); }

  // Measures the visible tabs and leaves -1 for the hidden ones, so the list keeps one entry per
  // tab. The callers read Places by tab index and take a negative Row as a tab that is not drawn.
  // Nothing is cached: each call measures all tabs again, so changed captions or visibility count
  // at once.
  TTabRows Layout() const {
    std::vector<int32_t> widths(size_t(count()), -1);
    for (int i = 0; i < count(); ++i)
      if (isTabVisible(i)) widths[size_t(i)] = tabSizeHint(i).width();
    return LayTabRows(widths, RowWidth(), currentIndex());
  }

  QRect PlaceRect(const TTabRows& Rows, int Index) const {
    if (Index < 0 || Index >= int(Rows.Places.size())) return {};
    const TTabPlace& p = Rows.Places[size_t(Index)];
    if (p.Row < 0) return {};
    const int height = RowHeight();
    // All rows have the height of the tallest visible tab, so row 2 with a height of 24 starts at
    // 48.
    return {p.Left, p.Row * height, p.Width, height};
  }

  // The neighbour on the same row before (-1) or after (+1) a tab, or -1.
  static int Neighbour(const TTabRows& Rows, int Index, int Step) {
    const int row = Rows.Places[size_t(Index)].Row;
    for (int i = Index + Step; i >= 0 && i < int(Rows.Places.size()); i += Step) {
      // Hidden tabs are stepped over, and the first placed tab decides. With rows 0, 0, -1, 0 the
      // next neighbour of tab 1 is tab 3; had tab 3 been on row 1, the answer would be -1.
      if (Rows.Places[size_t(i)].Row < 0) continue;
      return Rows.Places[size_t(i)].Row == row ? i : -1;
    }
    return -1;
  }

  // Tells the style whether the tab begins or ends its own row, rather than the whole bar.
  static QStyleOptionTab::TabPosition RowPosition(const TTabRows& Rows, int Index) {
    const bool first = Neighbour(Rows, Index, -1) < 0;
    const bool last = Neighbour(Rows, Index, 1) < 0;
    if (first && last) return QStyleOptionTab::OnlyOneTab;
    if (first) return QStyleOptionTab::Beginning;
    return last ? QStyleOptionTab::End : QStyleOptionTab::Middle;
  }

  QStyleOptionTab::SelectedPosition SelectedPosition(const TTabRows& Rows, int Index) const {
    // The check of currentIndex matters because Neighbour also returns -1 for "none", which would
    // equal the current index of a bar without a current tab.
    if (Neighbour(Rows, Index, -1) == currentIndex() && currentIndex() >= 0) return QStyleOptionTab::PreviousIsSelected;
    if (Neighbour(Rows, Index, 1) == currentIndex() && currentIndex() >= 0) return QStyleOptionTab::NextIsSelected;
    return QStyleOptionTab::NotAdjacent;
  }

  void DrawTab(QStylePainter& Painter, int Index, const QRect& Rect, QStyleOptionTab::TabPosition Position,
               QStyleOptionTab::SelectedPosition Selected) {
    QStyleOptionTab option;
    initStyleOption(&option, Index);
    // initStyleOption fills the option from QTabBar's own single-row layout. Its rectangle,
    // shortened text, neighbours and hover state do not fit our rows, so they are replaced or
    // removed here.
    if (FMultiLine) {
      option.rect = Rect;
      option.text = tabText(Index);
      option.position = Position;
      option.selectedPosition = Selected;
      option.state &= ~QStyle::State_MouseOver;
    }
    Painter.drawControl(QStyle::CE_TabBarTabShape, option);
    const TTabSheet* sheet = FOwner->Pages(Index);
    const bool current = Index == currentIndex();
    // The sheet's colour goes on after the shape and before the label, so it covers the one and
    // not the other. On the current tab it reaches down to the bottom edge. clDefault and clNone
    // leave the style's own look.
    if (sheet != nullptr && sheet->Color() != clDefault && sheet->Color() != clNone)
      Painter.fillRect(option.rect.adjusted(2, 2, -2, current ? 0 : -1), ToQColor(sheet->Color()));
    if (current) {
      QFont bold = font();
      bold.setBold(true);
      Painter.setFont(bold);
    }
    Painter.drawControl(QStyle::CE_TabBarTabLabel, option);
    // The painter is shared by all tabs, so the bold font must not carry over to the next one.
    Painter.setFont(font());
  }

  void EndDrag() {
    FPressed = -1;
    FDropAt = -1;
    FDragging = false;
  }

  TPageControl* FOwner;
  bool FMultiLine = false;
  int FPressed = -1;
  int FDropAt = -1;
  bool FDragging = false;
  QPoint FPressedAt;
};

// The cast relies on the TPageControl constructor having installed a TPageTabBar; setting another
// kind of tab bar would break it.
TPageTabBar* Bar(const TPageControl* PC) { return static_cast<TPageTabBar*>(PC->tabBar()); }

}  // namespace

TTabSheet::TTabSheet(TComponent* AOwner) : TWidgetControl<QWidget>(AOwner) {}

TTabSheet::~TTabSheet() {
  // Leave the tabs before the widget goes.
  if (TPageControl* pc = PageControl()) pc->removeTab(pc->indexOf(this));
}

// The sheet stores no link to its page control. It is found from the widget parents: the sheet's
// parent is the stack, and the stack's parent is the control.
TPageControl* TTabSheet::PageControl() const {
  // A page's widget lives in the tab widget's stack.
  QWidget* stack = parentWidget();
  return stack != nullptr ? dynamic_cast<TPageControl*>(stack->parentWidget()) : nullptr;
}

void TTabSheet::SetPageControl(TPageControl* Value) {
  TPageControl* old = PageControl();
  if (old == Value) return;
  if (old != nullptr) {
    old->removeTab(old->indexOf(this));
    // removeTab leaves the widget a child of the stack, so without this PageControl() would still
    // find the old control.
    setParent(nullptr);
  }
  if (Value != nullptr) {
    Value->addTab(this, ToQString(Caption()));
    // addTab sets only the caption; the stored visibility and image reach the new tab here.
    ApplyTab();
  }
}

int32_t TTabSheet::PageIndex() const {
  const TPageControl* pc = PageControl();
  return pc != nullptr ? pc->indexOf(const_cast<TTabSheet*>(this)) : -1;
}

void TTabSheet::SetPageIndex(int32_t Value) {
  TPageControl* pc = PageControl();
  if (pc == nullptr) return;
  // Out-of-range positions go to the nearest end: with four pages, 9 becomes 3 and -2 becomes 0.
  // The sheet is itself a page here, so count() is at least 1.
  const int32_t to = std::clamp(Value, 0, pc->count() - 1);
  const int32_t from = PageIndex();
  if (from != to) pc->tabBar()->moveTab(from, to);
}

void TTabSheet::SetCaption(const std::u16string& Value) {
  TControl::SetCaption(Value);
  ApplyTab();
}

void TTabSheet::SetTabVisible(bool Value) {
  FTabVisible = Value;
  ApplyTab();
}

void TTabSheet::SetImageIndex(int32_t Value) {
  FImageIndex = Value;
  ApplyTab();
}

void TTabSheet::ApplyColor() {
  TControl::ApplyColor();
  // The bar paints the sheet's colour on the tab, so it must be repainted as well as the sheet.
  if (TPageControl* pc = PageControl()) pc->tabBar()->update();
}

// Copies the sheet's caption, visibility and image to its tab. A sheet without a page control just
// keeps its values, and SetPageControl calls this once there is a tab.
void TTabSheet::ApplyTab() {
  TPageControl* pc = PageControl();
  if (pc == nullptr) return;
  const int index = pc->indexOf(this);
  pc->setTabText(index, ToQString(Caption()));
  pc->setTabVisible(index, FTabVisible);
  pc->setTabIcon(index, pc->FImages != nullptr ? pc->FImages->Icons(FImageIndex) : QIcon());
  pc->tabBar()->update();
}

TPageControl::TPageControl(TComponent* AOwner) : TWidgetControl<QTabWidget>(AOwner) {
  // Our bar must be in place before the settings below, since the tab widget passes them on to the
  // bar it has at that time.
  setTabBar(new TPageTabBar(this));
  setMovable(true);
  setUsesScrollButtons(true);
  connect(this, &QTabWidget::currentChanged, this, [this](int) {
    tabBar()->update();
    // This hangs on the tab widget's signal, so OnChange fires for changes made by code as well as
    // by the user.
    if (OnChange) DispatchEvent(this, [this] { OnChange(this); });
  });
}

TPageControl::~TPageControl() {
  // A control being freed tells nobody that its pages change.
  OnChange = nullptr;
  // removeTab in the loop below changes the current page and would otherwise run the handler on a
  // half-destroyed control.
  disconnect(this, &QTabWidget::currentChanged, nullptr, nullptr);
  // The sheets are the control's children: each leaves the tabs first.
  while (count() > 0) {
    QWidget* page = widget(0);
    removeTab(0);
    // Detached from the stack, the page is not deleted along with the control's child widgets. A
    // sheet with an Owner outlives this loop; one without is deleted here.
    page->setParent(nullptr);
    if (auto* sheet = dynamic_cast<TTabSheet*>(page); sheet != nullptr && sheet->Owner() == nullptr) delete sheet;
  }
}

void TPageControl::SetTabListButton(bool Value) {
  if (Value == TabListButton()) return;
  if (!Value) {
    // The button is taken out of the corner before it is deleted. Its menu is its child and goes
    // with it.
    setCornerWidget(nullptr, Qt::TopRightCorner);
    delete FTabListButton;
    FTabListButton = nullptr;
    return;
  }
  FTabListButton = new QToolButton(this);
  FTabListButton->setObjectName(QStringLiteral("TabListButton"));
  FTabListButton->setArrowType(Qt::DownArrow);
  FTabListButton->setAutoRaise(true);
  FTabListButton->setToolTip(QStringLiteral("List of all pages"));
  FTabListButton->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(FTabListButton);
  FTabListButton->setMenu(menu);
  // The menu is filled anew each time it opens, so it shows the pages as they are at that moment.
  connect(menu, &QMenu::aboutToShow, this, [this] { FillTabListMenu(); });
  setCornerWidget(FTabListButton, Qt::TopRightCorner);
  FTabListButton->show();
}

// Gives the page indexes of the visible tabs in tab order. The menu, the captions and
// ChooseFromTabList all count by positions in this list: with page 1 of four hidden it is 0, 2, 3,
// so entry 1 means page 2.
std::vector<int32_t> TPageControl::ListedPages() const {
  std::vector<int32_t> out;
  for (int i = 0; i < count(); ++i)
    if (isTabVisible(i)) out.push_back(i);
  return out;
}

std::vector<std::u16string> TPageControl::TabListCaptions() const {
  std::vector<std::u16string> out;
  for (int32_t i : ListedPages()) out.push_back(FromQString(tabText(i)));
  return out;
}

void TPageControl::ChooseFromTabList(int32_t Index) {
  const std::vector<int32_t> pages = ListedPages();
  if (Index < 0 || size_t(Index) >= pages.size()) return;
  setCurrentIndex(pages[size_t(Index)]);
}

void TPageControl::FillTabListMenu() {
  QMenu* menu = FTabListButton->menu();
  menu->clear();
  const std::vector<int32_t> pages = ListedPages();
  for (size_t n = 0; n < pages.size(); ++n) {
    // The caption as it reads: "&" marks no short-cut here.
    QAction* a = menu->addAction(tabText(pages[n]).replace(QLatin1Char('&'), QLatin1String("&&")));
    a->setCheckable(true);
    a->setChecked(pages[n] == currentIndex());
    // The action keeps the position in the list, not the page index, because ChooseFromTabList
    // expects a position.
    const int32_t entry = int32_t(n);
    connect(a, &QAction::triggered, this, [this, entry] { ChooseFromTabList(entry); });
  }
}

// Gives nullptr for an index out of range and for a page that is not a TTabSheet, so callers must
// check the result.
TTabSheet* TPageControl::Pages(int32_t Index) const { return dynamic_cast<TTabSheet*>(widget(Index)); }

// The match is exact, case included, and the first page in tab order wins. Hidden tabs are
// searched too.
TTabSheet* TPageControl::PageByCaption(const std::u16string& Caption) const {
  for (int i = 0; i < count(); ++i)
    if (TTabSheet* s = Pages(i); s != nullptr && s->Caption() == Caption) return s;
  return nullptr;
}

TTabSheet* TPageControl::ActivePage() const { return dynamic_cast<TTabSheet*>(currentWidget()); }

void TPageControl::SetActivePage(TTabSheet* Value) {
  // nullptr or a sheet of another control leaves the active page as it is.
  if (Value != nullptr && indexOf(Value) >= 0) setCurrentWidget(Value);
}

void TPageControl::SetActivePageIndex(int32_t Value) {
  // An index out of range is ignored here, not moved to the nearest end as in SetPageIndex.
  if (Value >= 0 && Value < count()) setCurrentIndex(Value);
}

// Takes a point in the control's coordinates and turns it into the bar's. TabRect goes the other
// way, so a point inside its rectangle can be passed back here.
int32_t TPageControl::TabIndexAt(int32_t X, int32_t Y) const {
  return Bar(this)->RowTabAt(tabBar()->mapFrom(this, QPoint(X, Y)));
}

TRect TPageControl::TabRect(int32_t Index) const {
  const QRect r = Bar(this)->RowTabRect(Index);
  // Hidden tabs come back empty from the bar and are returned as an empty rectangle, without an
  // offset added.
  if (r.isEmpty()) return {};
  const QPoint at = tabBar()->mapTo(this, r.topLeft());
  return {at.x(), at.y(), r.width(), r.height()};
}

bool TPageControl::MultiLine() const { return Bar(this)->MultiLine(); }

void TPageControl::SetMultiLine(bool Value) { Bar(this)->SetMultiLine(Value); }

int32_t TPageControl::RowCount() const { return Bar(this)->RowCount(); }

void TPageControl::SetImages(TImageList* Value) {
  // The old list is told to forget this control before the new one is registered. The free notice
  // is what lets Notification clear FImages, so that ApplyTab never reads a list that is gone.
  if (FImages != nullptr) FImages->RemoveFreeNotification(this);
  FImages = Value;
  if (FImages != nullptr) FImages->FreeNotification(this);
  for (int i = 0; i < count(); ++i)
    if (TTabSheet* s = Pages(i)) s->ApplyTab();
}

void TPageControl::Notification(TComponent* AComponent, TOperation Operation) {
  TWidgetControl<QTabWidget>::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FImages) FImages = nullptr;
}
