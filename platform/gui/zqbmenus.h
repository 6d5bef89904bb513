// Actions and menus on QAction and QMenu. The actions are platform/core's
// (zqbactions.h: Caption, Hint, ShortCut, Category, ImageIndex, Tag,
// Enabled, Checked, Visible, OnExecute and OnUpdate); this unit binds each
// to a QAction that follows it. TAction is the core action with its QAction
// made at once; every TActionList's OnUpdate handlers run in an idle pass,
// when the event loop is about to wait after a burst of events (and on
// UpdateActions).
// TMenuItem is one item of a popup menu or of a sub-menu: Caption, Hint,
// ShortCut, ImageIndex, Tag, Checked, RadioItem, Enabled, Visible, OnClick
// or an Action, and sub-items it owns. TPopupMenu holds the root item and
// builds its QMenu on demand. TMainMenu holds the root item of a form's
// menu bar: its items are the bar's entries (an item with sub-items opens
// its menu, one without runs on a click), built on the form's TMenuBar, a
// QMenuBar that the align layout keeps at the top, above every other top
// control. The items' shortcuts work while the form is the active window.
//
// Threading: main thread only.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/zqbactions.h"
#include "platform/core/zqbclasses.h"
#include "platform/gui/zqbcontrols.h"

class TImageList;

// The QAction of an action: made on first use, kept in step with the
// action's caption, hint, shortcut, enabled, checked and visible; its
// trigger runs the action's Execute. Every action of platform/core gets
// one this way (TAction makes its own at once).
QAction* QtAction(TCustomAction* Action);

class TAction : public TCustomAction {
  ZQB_CLASS(TAction, TCustomAction)
 public:
  explicit TAction(TComponent* AOwner);
  ~TAction() override;
  QAction* Qt() const { return FAction; }

 private:
  QAction* FAction;
};

class TActionList : public TCustomActionList {
  ZQB_CLASS(TActionList, TCustomActionList)
 public:
  explicit TActionList(TComponent* AOwner);
  ~TActionList() override;
  TImageList* Images = nullptr;
  // A new action owned by the list.
  TAction* Add(const std::u16string& Caption);
  // The action at Index (nullptr when it is not a TAction).
  TAction* Actions(int32_t Index) const { return dynamic_cast<TAction*>(ActionAt(Index)); }
  // Runs every action's OnUpdate.
  void UpdateActions() override;
};

class TMenuItem : public TComponent {
  ZQB_CLASS(TMenuItem, TComponent)
 public:
  explicit TMenuItem(TComponent* AOwner);
  ~TMenuItem() override;
  std::u16string Caption() const { return FCaption; }
  // "-" makes a separator.
  void SetCaption(const std::u16string& Value);
  std::u16string Hint;
  std::u16string ShortCut;
  int32_t ImageIndex = -1;
  int64_t Tag = 0;
  bool Checked = false;
  bool RadioItem = false;
  bool Enabled = true;
  bool Visible = true;
  // Set SetAction's way, the item forgets an action freed before it.
  TCustomAction* Action = nullptr;
  void SetAction(TCustomAction* Value);
  TNotifyEvent OnClick;
  // Appends Item (which the item then owns).
  void Add(TMenuItem* Item);
  int32_t Count() const { return int32_t(FItems.size()); }
  TMenuItem* Items(int32_t Index) const { return FItems.at(size_t(Index)); }
  TMenuItem* Parent() const { return FParent; }
  // As a click does: the action or OnClick.
  void Click();
  // Adds the item (and its sub-items) to Menu.
  void BuildInto(QMenu* Menu, TImageList* Images);
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  std::u16string FCaption;
  std::vector<TMenuItem*> FItems;
  TMenuItem* FParent = nullptr;
  // The Qt entries built from this item: freeing the item removes them, so
  // no menu keeps an entry that would click a freed item.
  std::vector<QPointer<QObject>> FBuilt;
  void Built(QObject* Entry);
  friend class TMenuBar;
};

class TPopupMenu : public TComponent {
  ZQB_CLASS(TPopupMenu, TComponent)
 public:
  explicit TPopupMenu(TComponent* AOwner);
  ~TPopupMenu() override;
  TMenuItem* Items() const { return FItems; }
  TImageList* Images = nullptr;
  // The menu of the items as they are now (rebuilt on each call).
  QMenu* Menu();
  // Shows the menu at a screen point without waiting.
  void Popup(int32_t X, int32_t Y);
  TNotifyEvent OnPopup;

 private:
  TMenuItem* FItems;
  std::unique_ptr<QMenu> FMenu;
};

class TMainMenu;

// The bar of a form's main menu (made by TForm::SetMenu).
class TMenuBar : public TWidgetControl<QMenuBar> {
  ZQB_CLASS(TMenuBar, TControl)
 public:
  TMenuBar(TForm* Form, TMainMenu* Menu);
  ~TMenuBar() override;
  TMainMenu* MainMenu() const { return FMenu; }
  // Builds the bar's entries from the menu's items as they are now.
  void Rebuild();
  bool AlignsFirst() const override { return true; }

 private:
  friend class TMainMenu;
  void Clear();
  TMainMenu* FMenu;
  // The bar's menus (an item freed takes its menu along).
  std::vector<QPointer<QMenu>> FMenus;
};

class TMainMenu : public TComponent {
  ZQB_CLASS(TMainMenu, TComponent)
 public:
  explicit TMainMenu(TComponent* AOwner);
  ~TMainMenu() override;
  TMenuItem* Items() const { return FItems; }
  TImageList* Images = nullptr;
  // The bar showing this menu (nullptr when no form shows it).
  TMenuBar* Bar() const { return FBar; }
  // Builds the bar again after items were added, removed or changed (the
  // menus also rebuild each time they open).
  void Rebuild();

 private:
  friend class TMenuBar;
  friend class TForm;
  TMenuItem* FItems;
  TMenuBar* FBar = nullptr;
};
