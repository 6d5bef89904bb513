// Actions and menus (see zqbmenus.h).
#include "platform/gui/zqbmenus.h"

#include <QAbstractEventDispatcher>
#include <QActionGroup>
#include <QCoreApplication>
#include <QKeySequence>

#include <algorithm>

#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// Binds core actions to Qt actions and builds popup menus and menu bars from trees of menu items.
// Each action list registers itself in one process-wide vector, from which an idle pass runs the
// OnUpdate handlers before the event loop waits. Menu items are plain data until BuildInto turns
// them into Qt entries; a trigger then leads back through DispatchEvent to the item's Click, which
// tries the action and then OnClick. Because handlers may free objects, items keep track of the
// entries built from them, and a menu and its bar clear their pointers to each other on
// destruction.
std::vector<TActionList*>& ActionLists() {
  static std::vector<TActionList*>* lists = new std::vector<TActionList*>;  // lives to the end of the process
  return *lists;
}

// Runs the action lists' updates when the loop is about to wait.
void ConnectIdlePass() {
  static bool connected = false;
  // A list made before the application object exists leaves connected false, so the next list
  // constructed tries again.
  if (connected || QCoreApplication::instance() == nullptr) return;
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) {
    QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, qApp, [] {
      // Walks a copy, because a handler may create or free lists during the pass. Each pointer is
      // looked up again before use, so a list freed meanwhile is skipped, and a new one waits for
      // the next pass.
      const std::vector<TActionList*> lists = ActionLists();
      for (TActionList* list : lists)
        if (std::find(ActionLists().begin(), ActionLists().end(), list) != ActionLists().end()) list->UpdateActions();
    });
    connected = true;
  }
}

}  // namespace

namespace {

// The QAction of one core action, kept in step with it.
class TQtActionBinding : public TActionBinding {
 public:
  explicit TQtActionBinding(TCustomAction* Action) : FOwner(Action), FAction(std::make_unique<QAction>()) {
    QObject::connect(FAction.get(), &QAction::triggered, FAction.get(),
                     [Action] { DispatchEvent(Action, [Action] { Action->Execute(); }); });
  }
  void ActionChanged() override {
    FAction->setText(ToQString(FOwner->Caption()));
    const std::u16string& hint = FOwner->Hint();
    // A bar splits the hint: "Open|Opens a file" gives the tool tip "Open" and the status tip
    // "Opens a file". Without a bar both show the whole hint.
    const size_t bar = hint.find(u'|');
    FAction->setToolTip(ToQString(bar == std::u16string::npos ? hint : hint.substr(0, bar)));
    FAction->setStatusTip(ToQString(bar == std::u16string::npos ? hint : hint.substr(bar + 1)));
    FAction->setShortcut(QKeySequence(ToQString(FOwner->ShortCut())));
    FAction->setEnabled(FOwner->Enabled());
    // Comes before setChecked, since a check needs a checkable action. Once checkable, the action
    // stays so, and unchecking it does not turn it back into a plain entry.
    FAction->setCheckable(FAction->isCheckable() || FOwner->Checked());
    FAction->setChecked(FOwner->Checked());
    FAction->setVisible(FOwner->Visible());
  }
  QAction* Qt() const { return FAction.get(); }

 private:
  TCustomAction* FOwner;
  std::unique_ptr<QAction> FAction;
};

}  // namespace

QAction* QtAction(TCustomAction* Action) {
  if (Action == nullptr) return nullptr;
  // A later call finds the binding made by the first and returns the same QAction.
  if (auto* b = dynamic_cast<TQtActionBinding*>(Action->Binding())) return b->Qt();
  auto binding = std::make_unique<TQtActionBinding>(Action);
  // Fetched before the binding moves into the action. The pointer stays valid, because the move
  // passes on the binding itself and not a copy.
  QAction* q = binding->Qt();
  Action->SetBinding(std::move(binding));
  return q;
}

// FAction is a borrowed pointer; the QAction belongs to the binding that QtAction hands to the
// action.
TAction::TAction(TComponent* AOwner) : TCustomAction(AOwner), FAction(QtAction(this)) {}
TAction::~TAction() = default;

TActionList::TActionList(TComponent* AOwner) : TCustomActionList(AOwner) {
  ActionLists().push_back(this);
  ConnectIdlePass();
}

TActionList::~TActionList() {
  auto& lists = ActionLists();
  // Leaving the vector is also what makes a running idle pass skip this list.
  lists.erase(std::remove(lists.begin(), lists.end(), this), lists.end());
}

TAction* TActionList::Add(const std::u16string& Caption) {
  TAction* action = new TAction(this);
  action->SetCaption(Caption);
  AddAction(action);
  return action;
}

void TActionList::UpdateActions() {
  // A copy again, since an OnUpdate handler may remove actions. IndexOfAction is asked before the
  // action is touched, so one that has left the list is not called.
  std::vector<TCustomAction*> actions;
  for (int32_t i = 0; i < ActionCount(); ++i) actions.push_back(ActionAt(i));
  for (TCustomAction* a : actions)
    if (IndexOfAction(a) >= 0 && a->OnUpdate) DispatchEvent(a, [a] { a->OnUpdate(a); });
}

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}
TMenuItem::~TMenuItem() {
  if (FParent != nullptr) {
    auto& siblings = FParent->FItems;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  // Sub-items may be freed after this item; with no parent set, their destructors do not reach
  // into its FItems.
  for (TMenuItem* item : FItems) item->FParent = nullptr;
  // An entry that Qt has already deleted reads as null here, and deleting null does nothing.
  for (const QPointer<QObject>& entry : FBuilt) delete entry.data();
}

void TMenuItem::Built(QObject* Entry) {
  // Menus are rebuilt at each opening, so the pointers to deleted entries are dropped here;
  // otherwise the vector would grow with every rebuild.
  FBuilt.erase(std::remove_if(FBuilt.begin(), FBuilt.end(), [](const QPointer<QObject>& p) { return p.isNull(); }),
               FBuilt.end());
  FBuilt.emplace_back(Entry);
}

void TMenuItem::SetCaption(const std::u16string& Value) { FCaption = Value; }

void TMenuItem::Add(TMenuItem* Item) {
  // Ownership moves here first: the former owner lets go of the item before this one takes it.
  if (Item->Owner() != this) {
    if (Item->Owner() != nullptr) Item->Owner()->RemoveComponent(Item);
    InsertComponent(Item);
  }
  Item->FParent = this;
  FItems.push_back(Item);
}

void TMenuItem::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == Action) Action = nullptr;
  // Compares pointers only, so a sub-item that is being freed or moved to another owner leaves the
  // list without being used.
  if (Operation == opRemove) FItems.erase(std::remove(FItems.begin(), FItems.end(), AComponent), FItems.end());
}

void TMenuItem::SetAction(TCustomAction* Value) {
  // Ends the notification from the former action, but not when the same action is set again. A
  // null Value just detaches the item.
  if (Action != nullptr && Action != Value) Action->RemoveFreeNotification(this);
  Action = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TMenuItem::Click() {
  if (Action != nullptr) {
    // OnClick is the fallback: it runs when there is no action or when Execute returns false.
    if (Action->Execute()) return;
  }
  if (OnClick) OnClick(this);
}

void TMenuItem::BuildInto(QMenu* Menu, TImageList* Images) {
  // One group serves the radio items of this level, and each sub-menu starts its own, so choices
  // on different levels do not exclude one another.
  QActionGroup* radio = nullptr;
  for (TMenuItem* item : FItems) {
    if (!item->Visible) continue;
    if (item->FCaption == u"-") {
      Menu->addSeparator();
      continue;
    }
    // The item's own caption wins; the action's is used only while that is empty.
    const std::u16string caption = item->Action != nullptr && item->FCaption.empty() ? item->Action->Caption() : item->FCaption;
    if (!item->FItems.empty()) {
      QMenu* sub = Menu->addMenu(ToQString(caption));
      sub->setEnabled(item->Enabled);
      item->Built(sub);
      item->BuildInto(sub, Images);
      continue;
    }
    QAction* a = Menu->addAction(ToQString(caption));
    item->Built(a);
    // Both must be enabled: an enabled item with a disabled action shows greyed.
    a->setEnabled(item->Enabled && (item->Action == nullptr || item->Action->Enabled()));
    a->setCheckable(item->Checked || item->RadioItem);
    a->setChecked(item->Checked);
    if (!item->ShortCut.empty()) a->setShortcut(QKeySequence(ToQString(item->ShortCut)));
    if (!item->Hint.empty()) a->setToolTip(ToQString(item->Hint));
    // Index 0 is a valid picture, so only a negative index passes the choice on: an item with -1
    // and an action with 4 show picture 4.
    const int32_t image = item->ImageIndex >= 0 ? item->ImageIndex : item->Action ? item->Action->ImageIndex : -1;
    if (Images != nullptr && image >= 0) a->setIcon(Images->Icons(image));
    if (item->RadioItem) {
      if (radio == nullptr) radio = new QActionGroup(Menu);
      radio->addAction(a);
    }
    QObject::connect(a, &QAction::triggered, Menu, [item] { DispatchEvent(item, [item] { item->Click(); }); });
  }
}

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(this)) {}
TPopupMenu::~TPopupMenu() = default;

QMenu* TPopupMenu::Menu() {
  // Replacing FMenu frees the menu of the previous call, so a pointer returned earlier must not be
  // kept.
  FMenu = std::make_unique<QMenu>();
  FItems->BuildInto(FMenu.get(), Images);
  return FMenu.get();
}

void TPopupMenu::Popup(int32_t X, int32_t Y) {
  // Runs before the menu is built, so that changes the handler makes to the items show in this
  // very popup.
  if (OnPopup) OnPopup(this);
  Menu()->popup(QPoint(X, Y));
}

TMenuBar::TMenuBar(TForm* Form, TMainMenu* Menu) : TWidgetControl<QMenuBar>(Form), FMenu(Menu) {
  // Keeps the bar inside the form even on desktops that would move it to a system-wide menu bar,
  // so that the alignment below applies to it.
  setNativeMenuBar(false);
  SetHeight(sizeHint().height());
  SetAlign(alTop);
  SetParent(Form);
}

TMenuBar::~TMenuBar() {
  // Otherwise the menu would keep a pointer to a freed bar.
  if (FMenu != nullptr) FMenu->FBar = nullptr;
  Clear();
}

void TMenuBar::Clear() {
  clear();
  // clear() removes the bar's entries but not the QMenu objects, which would pile up with each
  // rebuild. A menu already deleted with its item reads as null.
  for (const QPointer<QMenu>& m : FMenus) delete m.data();
  FMenus.clear();
}

void TMenuBar::Rebuild() {
  Clear();
  if (FMenu == nullptr) return;
  TMenuItem* root = FMenu->Items();
  for (int32_t i = 0; i < root->Count(); ++i) {
    TMenuItem* item = root->Items(i);
    if (!item->Visible || item->Caption() == u"-") continue;
    const std::u16string caption =
        item->Action != nullptr && item->Caption().empty() ? item->Action->Caption() : item->Caption();
    // Without sub-items the entry runs its click directly instead of opening a menu.
    if (item->Count() == 0) {
      QAction* a = addAction(ToQString(caption));
      item->Built(a);
      a->setEnabled(item->Enabled && (item->Action == nullptr || item->Action->Enabled()));
      if (!item->ShortCut.empty()) a->setShortcut(QKeySequence(ToQString(item->ShortCut)));
      QObject::connect(a, &QAction::triggered, this, [item] { DispatchEvent(item, [item] { item->Click(); }); });
      continue;
    }
    auto* m = new QMenu(ToQString(caption), this);
    FMenus.emplace_back(m);
    item->Built(m);
    m->setEnabled(item->Enabled);
    // Filled now and not only on opening, so that the items' shortcuts have entries before the
    // menu is first shown.
    item->BuildInto(m, FMenu->Images);
    addMenu(m);
    // The entries show the items' state as it is when the menu opens.
    QObject::connect(m, &QMenu::aboutToShow, this, [this, m, item] {
      // QMenu::clear does not delete sub-menus that are children of the menu, so they go first.
      for (QMenu* sub : m->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) delete sub;
      m->clear();
      item->BuildInto(m, FMenu != nullptr ? FMenu->Images : nullptr);
    });
  }
  // The new entries may need a different height from the one set in the constructor.
  SetHeight(sizeHint().height());
}

TMainMenu::TMainMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(this)) {}

TMainMenu::~TMainMenu() {
  if (FBar != nullptr) {
    // Detaches the bar before deleting it, so that its destructor does not write back into this
    // menu while it is being destroyed.
    FBar->FMenu = nullptr;
    delete FBar;
  }
}

void TMainMenu::Rebuild() {
  if (FBar != nullptr) FBar->Rebuild();
}
