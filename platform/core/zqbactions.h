// Actions and action lists without a user interface. TCustomAction carries
// what a menu item, a tool button or a shortcut shows and runs: Caption,
// Hint, ShortCut (a key sequence text), Category, ImageIndex, Tag, Enabled,
// Checked, Visible, its Name (the component's), OnExecute and OnUpdate, and
// the list it belongs to. TCustomActionList keeps its actions in the order
// they were added; an action freed leaves its list, a list freed first
// leaves its actions without a list. A user-interface layer binds an
// action through TActionBinding, which is told of every change of what it
// shows (one binding per action, owned by the action).
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/zqbclasses.h"

class TCustomActionList;

// What a user-interface layer keeps of one action.
class TActionBinding {
 public:
  virtual ~TActionBinding();
  // Caption, hint, shortcut, enabled, checked or visible changed.
  virtual void ActionChanged() = 0;
};

class TCustomAction : public TComponent {
  ZQB_CLASS(TCustomAction, TComponent)
 public:
  explicit TCustomAction(TComponent* AOwner);
  // Leaves its list first.
  ~TCustomAction() override;

  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(const std::u16string& Value);
  // "tooltip|status text", or one text for both.
  const std::u16string& Hint() const { return FHint; }
  void SetHint(const std::u16string& Value);
  // A key sequence text ("Ctrl+F", "F3").
  const std::u16string& ShortCut() const { return FShortCut; }
  void SetShortCut(const std::u16string& Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  int32_t ImageIndex = -1;
  // The group the action belongs to in its list.
  std::u16string Category;
  int64_t Tag = 0;

  // Runs OnExecute (when enabled); True when there was a handler.
  virtual bool Execute();
  TNotifyEvent OnExecute;
  TNotifyEvent OnUpdate;

  // The list holding the action (nullptr: none).
  TCustomActionList* ActionList() const { return FActionList; }
  // Moves the action to Value's end (nullptr: out of every list).
  void SetActionList(TCustomActionList* Value);

  TActionBinding* Binding() const { return FBinding.get(); }
  void SetBinding(std::unique_ptr<TActionBinding> Value);

 protected:
  void Changed();

 private:
  friend class TCustomActionList;
  std::u16string FCaption;
  std::u16string FHint;
  std::u16string FShortCut;
  bool FEnabled = true;
  bool FChecked = false;
  bool FVisible = true;
  TCustomActionList* FActionList = nullptr;
  std::unique_ptr<TActionBinding> FBinding;
};

class TCustomActionList : public TComponent {
  ZQB_CLASS(TCustomActionList, TComponent)
 public:
  explicit TCustomActionList(TComponent* AOwner);
  // The actions it owns go with it; the others only leave it.
  ~TCustomActionList() override;

  int32_t ActionCount() const { return int32_t(FActions.size()); }
  TCustomAction* ActionAt(int32_t Index) const { return FActions.at(size_t(Index)); }
  int32_t IndexOfAction(const TCustomAction* Action) const;
  // Appends Action (taken out of its former list first).
  void AddAction(TCustomAction* Action);
  void RemoveAction(TCustomAction* Action);
  // Runs every action's OnUpdate, in list order.
  virtual void UpdateActions();

 private:
  friend class TCustomAction;
  std::vector<TCustomAction*> FActions;
};
