// Actions and action lists (see zqbactions.h).
#include "platform/core/zqbactions.h"

#include <algorithm>

// Keeps actions and their lists linked from both sides and tells an action's binding of changes.
// SetActionList does the joining, moving and leaving, and the other list calls go through it. The
// setters store the value and call Changed even when it is the same as before.
TActionBinding::~TActionBinding() = default;

TCustomAction::TCustomAction(TComponent* AOwner) : TComponent(AOwner) {}

TCustomAction::~TCustomAction() {
  SetActionList(nullptr);
  FBinding.reset();
}

void TCustomAction::Changed() {
  if (FBinding) FBinding->ActionChanged();
}

void TCustomAction::SetCaption(const std::u16string& Value) {
  FCaption = Value;
  Changed();
}
void TCustomAction::SetHint(const std::u16string& Value) {
  FHint = Value;
  Changed();
}
void TCustomAction::SetShortCut(const std::u16string& Value) {
  FShortCut = Value;
  Changed();
}
void TCustomAction::SetEnabled(bool Value) {
  FEnabled = Value;
  Changed();
}
void TCustomAction::SetChecked(bool Value) {
  FChecked = Value;
  Changed();
}
void TCustomAction::SetVisible(bool Value) {
  FVisible = Value;
  Changed();
}

bool TCustomAction::Execute() {
  if (!OnExecute || !Enabled()) return false;
  OnExecute(this);
  return true;
}

void TCustomAction::SetActionList(TCustomActionList* Value) {
  // Setting the same list again keeps the action's place in it.
  if (Value == FActionList) return;
  if (FActionList != nullptr) {
    auto& v = FActionList->FActions;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  FActionList = Value;
  if (Value != nullptr) Value->FActions.push_back(this);
}

void TCustomAction::SetBinding(std::unique_ptr<TActionBinding> Value) {
  FBinding = std::move(Value);
  // The new binding is told at once, so that it can take over the action's present state.
  Changed();
}

TCustomActionList::TCustomActionList(TComponent* AOwner) : TComponent(AOwner) {}

TCustomActionList::~TCustomActionList() {
  // Actions may outlive the list; without this their destructors would reach into a freed one.
  for (TCustomAction* a : FActions) a->FActionList = nullptr;
  FActions.clear();
}

int32_t TCustomActionList::IndexOfAction(const TCustomAction* Action) const {
  auto it = std::find(FActions.begin(), FActions.end(), Action);
  return it == FActions.end() ? -1 : int32_t(it - FActions.begin());
}

void TCustomActionList::AddAction(TCustomAction* Action) {
  if (Action->FActionList == this) return;
  Action->SetActionList(this);
}

void TCustomActionList::RemoveAction(TCustomAction* Action) {
  if (Action->FActionList == this) Action->SetActionList(nullptr);
}

void TCustomActionList::UpdateActions() {
  // OnUpdate may remove or free actions, so a copy is walked, and the pointer is looked up in the
  // live list before it is used.
  for (TCustomAction* a : std::vector<TCustomAction*>(FActions))
    if (IndexOfAction(a) >= 0 && a->OnUpdate) a->OnUpdate(a);
}
