// The business objects' menus: an action list's items of one target and
// type in a popup menu (only the actions the user's level reaches; enabled
// when the action is), a business object's section of them under its
// heading ("SALES ORDERS  ACTIONS", disabled), a master's extensions' own
// sections after a separator each, and a recent list's records, the newest
// first; an action list's push buttons on a container. The items run their actions; a clicked item's Tag is the action's
// Tag (a recent entry's: its record ID). The menus take the framework
// image list, where the business objects' pictures are.
//
// Threading: main thread only.
#pragma once

#include <vector>

#include "framework/business/uEntities.h"
#include "framework/controls/uToolbars.h"
#include "platform/gui/zqbcontrols.h"

// The items of aList for (aTarget, aType), appended to aPopupMenu; from the
// newest action to the oldest with aLastFirst.
void AssignActions(TkvActionList* aList, TPopupMenu* aPopupMenu, TkvActionTarget aTarget, TkvActionType aType,
                   bool aLastFirst);
// A push button per action of aList for (aTarget, aType) that the user's
// level reaches, on aContainer in list order: 20 from the left, the first
// 20 from the top and each next 30 lower, 200 wide; owned by the list.
std::vector<TButton*> AssignButtons(TkvActionList* aList, TControl* aContainer, TkvActionTarget aTarget,
                                    TkvActionType aType);
// The object's heading and items of (aTarget, aType) when it has any; a
// master's extensions follow (those with data, or all for atEntity).
void AssignBusinessObjectActions(TkvBusinessObject* aBO, TkvPopupMenu* aPopupMenu, TkvActionType aType,
                                 TkvActionTarget aTarget);
// The object's heading item of (aType, aTarget), disabled, when it has one.
void AddDisabledMenuItem(TkvBusinessObject* aBO, TkvPopupMenu* aPopupMenu, TkvActionType aType,
                         TkvActionTarget aTarget);
// The recent list's entries, newest first (at most 20); cleared first with
// aClearFirst. An entry of a record marked deleted, or of an object above
// the user's level, is disabled.
void AssignRecentList(TkvRecentList* aList, TPopupMenu* aPopupMenu, bool aClearFirst);
