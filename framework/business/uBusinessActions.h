// The business objects' actions: a platform action (platform/core's
// TCustomAction: caption, hint, category, image, tag, visible, enabled,
// name, execute handler) classified by target (where it is offered: the
// table as a whole, the current record, ...) and type (what it does), with
// the security level a user needs and the data its handler reads (resource
// ID, link table, SQL text, object properties). A TkvActionList owns its
// actions; freeing one takes it out of the list. The menus and buttons made
// from a list are in framework/controls (uBusinessMenus.h).
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/business/uResources.h"
#include "platform/core/zqbactions.h"

class TkvAction : public TCustomAction {
  ZQB_CLASS(TkvAction, TCustomAction)
 public:
  explicit TkvAction(TComponent* AOwner) : TCustomAction(AOwner) {}

  // Caption, target word, type word, link table and resource ID, for the
  // self tests' log.
  std::u16string Details() const;

  TkvActionType ActionType = atNone;
  TkvActionTarget ActionTarget = atUnknown;
  bool CheckFirst = false;
  std::u16string Description;
  std::u16string LinkTable;
  int32_t ResourceID = 0;
  int32_t SecurityLevel = 0;
  std::u16string SQLStr;
  std::u16string ObjectProperties;
};

class TkvActionList : public TCustomActionList {
  ZQB_CLASS(TkvActionList, TCustomActionList)
 public:
  explicit TkvActionList(TComponent* AOwner) : TCustomActionList(AOwner) {}
  using TCustomActionList::AddAction;

  // A new action of that caption and type; its Tag is the list's count.
  TkvAction* AddAction(const std::u16string& aCaption, TkvActionType aActionType);
  // The short form, then handler, level, image (-1: the type's default),
  // target and Tag = MaxTag.
  TkvAction* AddAction(const std::u16string& aCaption, TNotifyEvent aOnClick, TkvActionType aActionType,
                       TkvActionTarget aActionTarget, int32_t aSecurityLevel, int32_t aImageIndex);
  // The resource as an action of its link table's business object, or
  // nullptr (no such object, or the user's level below the resource's).
  TkvAction* AddResource(TkvResource* aRes);

  int32_t Count() const { return ActionCount(); }
  // The TkvAction at Index (nullptr when it is another kind of action).
  TkvAction* KvAction(int32_t Index) const;
  void Clear();
  void ClearByTargetType(TkvActionTarget aTarget, TkvActionType aType);
  int32_t CountByTargetType(TkvActionTarget aTarget, TkvActionType aType) const;
  std::u16string CaptionsByTargetType(TkvActionTarget aTarget, TkvActionType aType) const;
  // Frees the first action whose GetID is aID.
  void Delete(int32_t aID);
  bool Exists(int32_t aID) const;
  // aCaption anywhere in " " + ActionCaptions.
  bool Exists(const std::u16string& aCaption) const;
  TkvAction* ActionByTag(int64_t aTag) const;
  TkvAction* ActionByCaption(const std::u16string& aCaption) const;
  std::u16string ActionCaptions() const;
  int32_t MaxTag() const;

  std::u16string GetCaption(int32_t Index) const;
  int32_t GetID(int32_t Index) const;
  int32_t GetImageIndex(int32_t Index) const;
  int32_t GetSecurityLevel(int32_t Index) const;
  TNotifyEvent GetActionExecute(int32_t Index) const;
  std::u16string GetSQLStr(int32_t Index) const;
  std::u16string GetObjectProperties(int32_t Index) const;
  std::u16string GetLinkTable(int32_t Index) const;

  bool Changed = false;

 private:
  bool InRange(int32_t Index) const { return Index >= 0 && Index < ActionCount(); }
};

// The Tag of a handler's sender: an action's, else what the installed
// reader answers (the menus install one for their items), else 0.
int64_t SenderTag(TObject* Sender);
void SetSenderTagReader(std::function<bool(TObject* Sender, int64_t& Tag)> Reader);

// The logged-on user's security level (0 when not connected).
int32_t UserSecurityLevel();
