// The page control and its sheets (see zqbpagecontrol.h).
#include "platform/gui/zqbpagecontrol.h"

#include <QStyleOptionTab>
#include <QStylePainter>

#include <algorithm>

#include "platform/gui/zqbguiservices.h"

namespace {

// A tab bar that fills each tab with its sheet's colour and draws the
// current tab's caption bold.
class TPageTabBar : public QTabBar {
 public:
  explicit TPageTabBar(TPageControl* Owner) : QTabBar(nullptr), FOwner(Owner) {}

 protected:
  QSize tabSizeHint(int Index) const override {
    QSize size = QTabBar::tabSizeHint(Index);
    QFont bold = font();
    bold.setBold(true);
    const QString text = tabText(Index);
    size.rwidth() += QFontMetrics(bold).horizontalAdvance(text) - fontMetrics().horizontalAdvance(text);
    return size;
  }

  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    for (int i = 0; i < count(); ++i) {
      if (!isTabVisible(i)) continue;
      QStyleOptionTab option;
      initStyleOption(&option, i);
      painter.drawControl(QStyle::CE_TabBarTabShape, option);
      const TTabSheet* sheet = FOwner->Pages(i);
      if (sheet != nullptr && sheet->Color() != clDefault && sheet->Color() != clNone)
        painter.fillRect(option.rect.adjusted(2, 2, -2, i == currentIndex() ? 0 : -1), ToQColor(sheet->Color()));
      if (i == currentIndex()) {
        QFont bold = font();
        bold.setBold(true);
        painter.setFont(bold);
      }
      painter.drawControl(QStyle::CE_TabBarTabLabel, option);
      painter.setFont(font());
    }
  }

 private:
  TPageControl* FOwner;
};

}  // namespace

TTabSheet::TTabSheet(TComponent* AOwner) : TWidgetControl<QWidget>(AOwner) {}

TTabSheet::~TTabSheet() {
  // Leave the tabs before the widget goes.
  if (TPageControl* pc = PageControl()) pc->removeTab(pc->indexOf(this));
}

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
    setParent(nullptr);
  }
  if (Value != nullptr) {
    Value->addTab(this, ToQString(Caption()));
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
  if (TPageControl* pc = PageControl()) pc->tabBar()->update();
}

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
  setTabBar(new TPageTabBar(this));
  setMovable(true);
  setUsesScrollButtons(true);
  connect(this, &QTabWidget::currentChanged, this, [this](int) {
    tabBar()->update();
    if (OnChange) DispatchEvent(this, [this] { OnChange(this); });
  });
}

TPageControl::~TPageControl() {
  // A control being freed tells nobody that its pages change.
  OnChange = nullptr;
  disconnect(this, &QTabWidget::currentChanged, nullptr, nullptr);
  // The sheets are the control's children: each leaves the tabs first.
  while (count() > 0) {
    QWidget* page = widget(0);
    removeTab(0);
    page->setParent(nullptr);
    if (auto* sheet = dynamic_cast<TTabSheet*>(page); sheet != nullptr && sheet->Owner() == nullptr) delete sheet;
  }
}

TTabSheet* TPageControl::Pages(int32_t Index) const { return dynamic_cast<TTabSheet*>(widget(Index)); }

TTabSheet* TPageControl::PageByCaption(const std::u16string& Caption) const {
  for (int i = 0; i < count(); ++i)
    if (TTabSheet* s = Pages(i); s != nullptr && s->Caption() == Caption) return s;
  return nullptr;
}

TTabSheet* TPageControl::ActivePage() const { return dynamic_cast<TTabSheet*>(currentWidget()); }

void TPageControl::SetActivePage(TTabSheet* Value) {
  if (Value != nullptr && indexOf(Value) >= 0) setCurrentWidget(Value);
}

void TPageControl::SetActivePageIndex(int32_t Value) {
  if (Value >= 0 && Value < count()) setCurrentIndex(Value);
}

int32_t TPageControl::TabIndexAt(int32_t X, int32_t Y) const {
  const QPoint p = tabBar()->mapFrom(this, QPoint(X, Y));
  return tabBar()->tabAt(p);
}

void TPageControl::SetImages(TImageList* Value) {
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
