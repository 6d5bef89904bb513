// The business objects' menus (see uBusinessMenus.h).
#include "framework/controls/uBusinessMenus.h"

#include "framework/controls/uContentViews.h"

namespace {

// A clicked menu item tells the business layer its Tag.
void InstallTagReader() {
  // The static flag lets the reader be installed once per process, however many menus are built;
  // each builder here that sets a Tag calls this first.
  static bool installed = false;
  if (installed) return;
  installed = true;
  // A sender that is neither a menu item nor a button gets false, and Tag is left untouched.
  SetSenderTagReader([](TObject* Sender, int64_t& Tag) {
    if (auto* item = dynamic_cast<TMenuItem*>(Sender)) {
      Tag = item->Tag;
      return true;
    }
    if (auto* button = dynamic_cast<TButton*>(Sender)) {
      Tag = button->Tag;
      return true;
    }
    return false;
  });
}

}  // namespace

void AssignActions(TkvActionList* aList, TPopupMenu* aPopupMenu, TkvActionTarget aTarget, TkvActionType aType,
                   bool aLastFirst) {
  InstallTagReader();
  // The business objects' pictures are the framework image list's.
  aPopupMenu->Images = SharedFrameworkImages();
  const int32_t level = UserSecurityLevel();
  const int32_t n = aList->Count();
  // k counts the steps and i is the list index: with n = 3 and aLastFirst, i runs 2, 1, 0.
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = aLastFirst ? n - 1 - k : k;
    TkvAction* a = aList->KvAction(i);
    // An action above the user's level is left out altogether instead of being shown disabled.
    if (a == nullptr || a->ActionType != aType || a->ActionTarget != aTarget || level < a->SecurityLevel) continue;
    auto* item = new TMenuItem(nullptr);
    item->SetCaption(aList->GetCaption(i));
    item->OnClick = a->OnExecute;
    item->Hint = a->Hint();
    item->ImageIndex = a->ImageIndex;
    item->Tag = a->Tag;
    item->Visible = a->Visible();
    item->Enabled = a->Enabled() && level >= a->SecurityLevel;
    aPopupMenu->Items()->Add(item);
    // Once in the menu: the item hears of its action's end.
    item->SetAction(a);
  }
}

std::vector<TButton*> AssignButtons(TkvActionList* aList, TControl* aContainer, TkvActionTarget aTarget,
                                    TkvActionType aType) {
  InstallTagReader();
  std::vector<TButton*> buttons;
  const int32_t level = UserSecurityLevel();
  for (int32_t i = 0; i < aList->Count(); ++i) {
    TkvAction* a = aList->KvAction(i);
    if (a == nullptr || a->ActionType != aType || a->ActionTarget != aTarget || level < a->SecurityLevel) continue;
    auto* b = new TButton(aList);
    b->SetParent(aContainer);
    b->SetCaption(aList->GetCaption(i));
    b->OnClick = a->OnExecute;
    // The row comes from the buttons already made and not from i, so skipped actions leave no gap:
    // the third button sits at 20 + 30 * 2 = 80.
    b->SetBounds(20, 20 + 30 * int32_t(buttons.size()), 200, b->Height());
    b->Tag = a->Tag;
    b->SetVisible(a->Visible());
    b->SetEnabled(a->Enabled() && level >= a->SecurityLevel);
    buttons.push_back(b);
  }
  return buttons;
}

void AddDisabledMenuItem(TkvBusinessObject* aBO, TkvPopupMenu* aPopupMenu, TkvActionType aType,
                         TkvActionTarget aTarget) {
  aPopupMenu->Images = SharedFrameworkImages();
  const std::u16string caption = aBO->DisabledMenuItemCaption(aType, aTarget);
  if (!caption.empty()) aPopupMenu->AddItem(caption, nullptr, u"", -1, false);
}

void AssignBusinessObjectActions(TkvBusinessObject* aBO, TkvPopupMenu* aPopupMenu, TkvActionType aType,
                                 TkvActionTarget aTarget) {
  // The qualified name calls the base class's own count even for a master, so the heading and
  // items here stand for the object's own list; the extensions are handled below.
  if (aBO->TkvBusinessObject::ActionsCount(aTarget, aType) > 0) {
    AddDisabledMenuItem(aBO, aPopupMenu, aType, aTarget);
    AssignActions(aBO->ActionsList, aPopupMenu, aTarget, aType, false);
  }
  auto* master = dynamic_cast<TkvMasterBO*>(aBO);
  if (master == nullptr) return;
  for (int32_t i = 0; i < master->ExtensionBOList.Count(); ++i) {
    TkvBusinessObject* e = master->ExtensionBOList.Objects(i);
    // An extension without data is passed over unless the target is atEntity, and one without
    // matching actions gets no separator either.
    if (!(e->DataPresent() || aTarget == atEntity) || e->ActionsCount(aTarget, aType) <= 0) continue;
    aPopupMenu->AddSpacer();
    // The call recurses, so an extension that is itself a master brings in its own extensions too.
    AssignBusinessObjectActions(e, aPopupMenu, aType, aTarget);
  }
}

void AssignRecentList(TkvRecentList* aList, TPopupMenu* aPopupMenu, bool aClearFirst) {
  InstallTagReader();
  aPopupMenu->Images = SharedFrameworkImages();
  // The loop relies on a deleted item leaving the menu, as Count would otherwise never fall; going
  // from the end keeps the remaining indexes valid.
  if (aClearFirst)
    while (aPopupMenu->Items()->Count() > 0) delete aPopupMenu->Items()->Items(aPopupMenu->Items()->Count() - 1);
  // Looked up once for the whole list; nullptr leaves the items without a picture and without the
  // level and deletion tests.
  TkvBusinessObject* bo = aList->TableName.empty() ? nullptr : BusinessObjectByName(aList->TableName, false);
  // The newest entry is the last in the list: with 25 entries the indexes shown run from 24 down
  // to 5.
  for (int32_t i = aList->Count() - 1, shown = 0; i >= 0 && shown < 20; --i, ++shown) {
    auto* item = new TMenuItem(nullptr);
    item->SetCaption(aList->GetName(i));
    item->Tag = aList->GetID(i);
    // The fallback keeps the bare aList pointer, so the list must outlive the menu items.
    if (aList->OnExecute)
      item->OnClick = aList->OnExecute;
    else
      item->OnClick = [aList](TObject* Sender) { aList->Execute(Sender); };
    item->Hint = u"Show the edit-window for the record listed here";
    if (!aList->TableName.empty() && bo != nullptr) {
      item->ImageIndex = bo->ImageIndex;
      item->Enabled = UserSecurityLevel() >= bo->SecurityLevel &&
                      (u" " + aList->GetName(i)).find(u"[DELETED]") == std::u16string::npos;
    }
    aPopupMenu->Items()->Add(item);
  }
}
