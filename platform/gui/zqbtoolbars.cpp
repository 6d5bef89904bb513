// The toolbar and its buttons (see zqbtoolbars.h).
#include "platform/gui/zqbtoolbars.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>

#include <algorithm>

#include "platform/core/zqbinifiles.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbqtconvert.h"

// ---- TToolButton -------------------------------------------------------------------------------

TToolButton::TToolButton(TComponent* AOwner) : TWidgetControl<QToolButton>(AOwner) {
  setAutoRaise(true);
  // Both toolbar clicks and drop-down openings reach the handlers through DispatchEvent; Click is
  // called inside it, not straight from the Qt signal.
  QObject::connect(this, &QToolButton::clicked, this, [this] { DispatchEvent(this, [this] { Click(); }); });
}

TToolButton::~TToolButton() = default;

void TToolButton::SetCaption(const std::u16string& Value) {
  TControl::SetCaption(Value);
  setText(ToQString(Value));
  // A new caption changes the width the button wants, so a listed button is measured again before
  // UpdateCompact decides whether the captions still fit. A button not yet in the bar is measured
  // when AddToolbarControl takes it.
  if (auto* bar = dynamic_cast<TToolBar*>(Parent()); bar != nullptr && bar->IndexOfControl(this) >= 0) {
    bar->ApplyTextOptions(this);
    bar->UpdateCompact();
  }
}

void TToolButton::SetImageIndex(int32_t Value) {
  FImageIndex = Value;
  UpdateImage();
}

void TToolButton::SetDisabledIndex(int32_t Value) {
  FDisabledIndex = Value;
  UpdateImage();
}

// The pictures come from the parent bar's image list, so this has to run again when the button
// joins a bar or the bar gets another list. Without a bar, a list or an index of 0 or more the
// icon is emptied.
void TToolButton::UpdateImage() {
  auto* bar = dynamic_cast<TToolBar*>(Parent());
  TImageList* images = bar != nullptr ? bar->Images() : nullptr;
  if (images == nullptr || FImageIndex < 0) {
    setIcon(QIcon());
    return;
  }
  QIcon icon;
  for (const QSize& s : images->Icons(FImageIndex).availableSizes())
    icon.addPixmap(images->Icons(FImageIndex).pixmap(s), QIcon::Normal);
  // A disabled index outside 0 to Count - 1 adds nothing, and Qt then derives the greyed picture
  // from the normal one.
  if (FDisabledIndex >= 0 && FDisabledIndex < images->Count())
    for (const QSize& s : images->Icons(FDisabledIndex).availableSizes())
      icon.addPixmap(images->Icons(FDisabledIndex).pixmap(s), QIcon::Disabled);
  setIcon(icon);
}

void TToolButton::SetDropDown(bool Value) {
  FDropDown = Value;
  setPopupMode(Value ? QToolButton::MenuButtonPopup : QToolButton::DelayedPopup);
  // The menu is made once and kept, so switching the drop-down off and on again does not connect
  // aboutToShow twice. The button is its parent and deletes it.
  if (Value && menu() == nullptr) {
    // An empty Qt menu stands for the drop-down; it is filled as it opens.
    auto* m = new QMenu(this);
    QObject::connect(m, &QMenu::aboutToShow, this, [this] { DispatchEvent(this, [this] { OpenMenu(); }); });
    setMenu(m);
  }
}

void TToolButton::SetDropDownMenu(TPopupMenu* Value) {
  // The old menu stops reporting its end to this button before the new one is asked to;
  // Notification relies on that report to clear the pointer.
  if (FDropDownMenu != nullptr) FDropDownMenu->RemoveFreeNotification(this);
  FDropDownMenu = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TToolButton::OpenMenu() {
  QMenu* m = menu();
  if (m == nullptr) return;
  // Entries of the last opening are dropped first, so they do not pile up. OnPopup then runs
  // before BuildInto, which lets a handler change the items and have the change show in this same
  // opening.
  m->clear();
  if (FDropDownMenu == nullptr) return;
  if (FDropDownMenu->OnPopup) FDropDownMenu->OnPopup(FDropDownMenu);
  FDropDownMenu->Items()->BuildInto(m, FDropDownMenu->Images);
}

void TToolButton::Notification(TComponent* AComponent, TOperation Operation) {
  TWidgetControl<QToolButton>::Notification(AComponent, Operation);
  if (Operation == opRemove) {
    // Two separate tests, because one menu may serve as both the drop-down and the context menu.
    if (AComponent == FDropDownMenu) FDropDownMenu = nullptr;
    if (AComponent == PopupMenu) PopupMenu = nullptr;
  }
}

void TToolButton::contextMenuEvent(QContextMenuEvent* E) {
  // Without a menu of its own the button leaves the event to Qt, which passes an ignored context
  // menu event on to the parent, so the bar's PopupMenu can open instead.
  if (PopupMenu == nullptr) {
    QToolButton::contextMenuEvent(E);
    return;
  }
  E->accept();
  PopupMenu->Popup(E->globalPos().x(), E->globalPos().y());
}

// ---- TToolBar ----------------------------------------------------------------------------------

TToolBar::TToolBar(TComponent* AOwner) : TWidgetControl<QToolBar>(AOwner) {
  setMovable(false);
  setFloatable(false);
  setIconSize(QSize(16, 16));
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  AdjustHeight();
}

void TToolBar::AdjustHeight() {
  if (!AutoSize) return;
  // The minimum height wins over a smaller hint: a hint of 26 with MinHeight 30 gives 30. The
  // height is set just when it differs, which spares a needless resize.
  const int32_t h = std::max(sizeHint().height(), Constraints().MinHeight);
  if (h != Height()) SetHeight(h);
}

// Qt deletes the child widgets in a base destructor, when FItems is already gone but connections
// to this object still stand. Without the disconnect, Forget would then run on a destroyed list.
TToolBar::~TToolBar() {
  // The widgets go with the bar; their actions need not tell us.
  for (TItem& item : FItems) QObject::disconnect(item.Widget, &QObject::destroyed, this, nullptr);
}

void TToolBar::SetImages(TImageList* Value) {
  // Stored before the loop, since UpdateImage reads the list back through Images().
  FImages = Value;
  for (TItem& item : FItems)
    if (auto* b = dynamic_cast<TToolButton*>(item.Control)) b->UpdateImage();
}

void TToolBar::ApplyTextOptions(TToolButton* Button) {
  switch (FTextOptions) {
    case ttoNoTextLabels: Button->setToolButtonStyle(Qt::ToolButtonIconOnly); break;
    case ttoTextOnBottom: Button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon); break;
    case ttoShowTextLabels:
    case ttoTextOnRight:
    case ttoSelectiveTextOnRight: {
      // A button without an image shows its caption alone; the width with
      // the caption is what the button wants when there is room for it.
      const bool image = Button->ImageIndex() >= 0;
      Button->setToolButtonStyle(image ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextOnly);
      // Measured while the caption style is set and before the compact style below replaces it. A
      // button 80 wide with its caption and 24 without must keep 80 here, or UpdateCompact would
      // take the captions to fit when they do not.
      if (TItem* item = ItemOf(Button)) item->WantedWidth = Button->sizeHint().width();
      if (FCompact && image) Button->setToolButtonStyle(Qt::ToolButtonIconOnly);
      break;
    }
  }
  TipCaption(Button);
}

void TToolBar::TipCaption(TToolButton* Button) {
  // A button showing its image alone tells its caption in a tip, unless it has a hint of its own.
  if (Button->toolTip().isEmpty() && Button->toolButtonStyle() == Qt::ToolButtonIconOnly)
    Button->setToolTip(QString(Button->text()).remove(QLatin1Char('&')));
}

// The pointer goes into the FItems vector, so it must not be kept across adding, removing or
// moving an item.
TToolBar::TItem* TToolBar::ItemOf(const TControl* Control) {
  for (TItem& item : FItems)
    if (item.Control == Control) return &item;
  return nullptr;
}

void TToolBar::SetWantedWidth(TControl* Control, int32_t Width) {
  if (TItem* item = ItemOf(Control)) {
    item->WantedWidth = Width;
    UpdateCompact();
  }
}

// Captions beside images are shown or dropped for the whole bar together. The sum uses the widths
// with captions even while they are dropped, so the answer depends on the bar's width and not on
// the present state, and does not flip back and forth.
void TToolBar::UpdateCompact() {
  if (FTextOptions == ttoNoTextLabels || FTextOptions == ttoTextOnBottom) {
    FCompact = false;
    return;
  }
  int32_t wanted = 0;
  bool any = false;
  for (const TItem& item : FItems) {
    if (!item.Action->isVisible()) continue;
    const auto* b = dynamic_cast<const TToolButton*>(item.Control);
    // A button of a fixed width keeps it either way.
    if (b != nullptr && b->ImageIndex() >= 0 && b->minimumWidth() != b->maximumWidth()) any = true;
    // Three visible buttons wanting 80 with a spacing of 4 make 252; with margins of 2 and 2 that
    // is 256, so a bar 250 wide goes compact and one 260 wide does not.
    wanted += std::max(item.WantedWidth, item.Widget->sizeHint().width()) + layout()->spacing();
  }
  const QMargins m = contentsMargins() + layout()->contentsMargins();
  const bool compact = any && wanted + m.left() + m.right() > width();
  // Leaving here when nothing changed avoids setting styles, and so a new layout, on each resize.
  if (compact == FCompact) return;
  FCompact = compact;
  // Hidden buttons are switched too, though they did not count in the sum, so they have the right
  // style when shown later.
  for (TItem& item : FItems)
    if (auto* b = dynamic_cast<TToolButton*>(item.Control); b != nullptr && b->ImageIndex() >= 0 &&
                                                             b->minimumWidth() != b->maximumWidth())
    {
      b->setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
      TipCaption(b);
    }
}

void TToolBar::resizeEvent(QResizeEvent* E) {
  QToolBar::resizeEvent(E);
  UpdateCompact();
}

void TToolBar::SetTextOptions(TToolbarTextOptions Value) {
  FTextOptions = Value;
  for (TItem& item : FItems)
    if (auto* b = dynamic_cast<TToolButton*>(item.Control)) ApplyTextOptions(b);
  // The loop above has renewed the wanted widths that this compares. The height comes last,
  // because captions under the images make the buttons taller.
  UpdateCompact();
  AdjustHeight();
}

int32_t TToolBar::IndexOfControl(const TControl* Control) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].Control == Control) return int32_t(i);
  return -1;
}

void TToolBar::AddToolbarControl(TControl* Control) {
  if (Control == nullptr || IndexOfControl(Control) >= 0) return;
  Control->SetParent(this);
  QAction* action = addWidget(Control->Widget());
  // A toolbar shows or hides an added widget through its action, so the control's own state is
  // copied to the action.
  action->setVisible(Control->Visible());
  // Listed before ApplyTextOptions runs, which stores the wanted width in this entry and would
  // otherwise find none.
  FItems.push_back({Control, Control->Widget(), action});
  QObject::connect(Control->Widget(), &QObject::destroyed, this, [this](QObject* W) { Forget(W); });
  if (auto* b = dynamic_cast<TToolButton*>(Control)) {
    b->UpdateImage();
    ApplyTextOptions(b);
  }
  UpdateCompact();
  AdjustHeight();
}

void TToolBar::Forget(QObject* Widget) {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (static_cast<QObject*>(FItems[i].Widget) == Widget) {
      QAction* action = FItems[i].Action;
      // Taken out before UpdateCompact, which would otherwise ask the dying widget for its size
      // hint. The search compares addresses alone and calls nothing on the widget.
      FItems.erase(FItems.begin() + std::ptrdiff_t(i));
      // The widget is going: its layout item goes with it, the action later
      // (removing it now would reparent the widget being destroyed).
      action->deleteLater();
      UpdateCompact();
      return;
    }
}

void TToolBar::MoveControl(int32_t From, int32_t To) {
  const int32_t n = int32_t(FItems.size());
  if (From < 0 || From >= n) return;
  // A target outside the list is taken as the nearest end, while a From outside it is ignored.
  To = std::clamp(To, 0, n - 1);
  if (From == To) return;
  const TItem item = FItems[size_t(From)];
  FItems.erase(FItems.begin() + From);
  FItems.insert(FItems.begin() + To, item);
  const bool visible = item.Action->isVisible();
  removeAction(item.Action);
  // To is the place after the removal. Moving A from 0 to 2 in A B C D gives B C A D, and the
  // action goes before D; at the end there is no next item, and a null action appends.
  QAction* before = size_t(To) + 1 < FItems.size() ? FItems[size_t(To) + 1].Action : nullptr;
  insertAction(before, item.Action);
  item.Action->setVisible(visible);
  item.Widget->setVisible(visible);
}

void TToolBar::SetControlVisible(TControl* Control, bool Visible) {
  const int32_t i = IndexOfControl(Control);
  if (i < 0) return;
  Control->SetVisible(Visible);
  FItems[size_t(i)].Action->setVisible(Visible);
  UpdateCompact();
}

// Asks the action and not the widget, so an item counts as visible even while the bar itself is
// hidden. A control that is not in the bar gives false.
bool TToolBar::ControlVisible(const TControl* Control) const {
  const int32_t i = IndexOfControl(Control);
  return i >= 0 && FItems[size_t(i)].Action->isVisible();
}

bool TToolBar::Customize() {
  TForm form(nullptr);
  form.SetCaption(u"Customize Toolbar");
  form.SetBorderStyle(bsDialog);
  // With 5 items the form is 180 high: the last box spans 104 to 126 and the buttons start at 148.
  form.SetBounds(0, 0, 260, 60 + 24 * int32_t(FItems.size()));
  std::vector<TCheckBox*> boxes;
  for (size_t i = 0; i < FItems.size(); ++i) {
    auto* box = new TCheckBox(&form);
    box->SetName(u"cbItem" + QString::number(qulonglong(i)).toStdU16String());
    TControl* c = FItems[i].Control;
    box->SetCaption(c->Caption().empty() ? c->Name() : c->Caption());
    box->SetChecked(FItems[i].Action->isVisible());
    box->SetBounds(8, 8 + 24 * int32_t(i), 240, 22);
    box->SetParent(&form);
    boxes.push_back(box);
  }
  auto* ok = new TButton(&form);
  ok->SetName(u"btnOK");
  ok->SetCaption(u"OK");
  ok->ModalResult = mrOk;
  ok->SetBounds(90, form.Height() - 32, 75, 25);
  ok->SetParent(&form);
  auto* cancel = new TButton(&form);
  cancel->SetName(u"btnCancel");
  cancel->SetCaption(u"Cancel");
  cancel->ModalResult = mrCancel;
  cancel->SetBounds(175, form.Height() - 32, 75, 25);
  cancel->SetParent(&form);
  if (form.ShowModal() != mrOk) return false;
  // Boxes and items are paired by index, and both sizes are checked because the list may have
  // become shorter while the dialog was open.
  for (size_t i = 0; i < boxes.size() && i < FItems.size(); ++i) SetControlVisible(FItems[i].Control, boxes[i]->Checked());
  return true;
}

void TToolBar::SaveLayout(const std::u16string& FileName) const {
  TIniFile ini(QString::fromStdU16String(FileName).toStdString());
  const std::u16string section = Name();
  // Clears the section first, so that Item entries of an earlier, longer layout do not remain
  // behind the new Count.
  ini.EraseSection(section);
  ini.WriteInteger(section, u"TextOptions", int32_t(FTextOptions));
  ini.WriteInteger(section, u"Count", int32_t(FItems.size()));
  for (size_t i = 0; i < FItems.size(); ++i) {
    const std::u16string name = FItems[i].Control->Name();
    // The number gives the order and a leading ## marks a hidden item: a hidden btnOpen in third
    // place is written as Item2 with the value ##btnOpen.
    ini.WriteString(section, u"Item" + QString::number(qulonglong(i)).toStdU16String(),
                    (FItems[i].Action->isVisible() ? u"" : u"##") + name);
  }
  ini.UpdateFile();
}

void TToolBar::Notification(TComponent* AComponent, TOperation Operation) {
  TWidgetControl<QToolBar>::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == PopupMenu) PopupMenu = nullptr;
}

void TToolBar::contextMenuEvent(QContextMenuEvent* E) {
  if (PopupMenu == nullptr) {
    QToolBar::contextMenuEvent(E);
    return;
  }
  E->accept();
  PopupMenu->Popup(E->globalPos().x(), E->globalPos().y());
}
