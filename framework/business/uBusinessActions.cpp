// The business objects' actions (see uBusinessActions.h).
#include "framework/business/uBusinessActions.h"

#include "framework/business/uEntities.h"
#include "platform/core/zqbsysutils.h"

namespace {

const char16_t* TargetWord(TkvActionTarget T) {
  switch (T) {
    case atUnknown: return u"Unknown";
    case atProgramResource: return u"Program-Resource";
    case atEntity: return u"Entity";
    case atRecord: return u"Record";
    case atScheduler: return u"Scheduler";
    case atSystem: return u"System";
    case atTreeview: return u"Treeview";
  }
  return u"";
}

// The type part: " word\" " (atNone: "\" "; atWorkSurface: nothing).
std::u16string TypePart(TkvActionType T) {
  // The two types without a word return inside the switch, and each other case sets word before
  // the last line appends it. A type added to the enum needs a case here as well, because word is
  // appended without a null test.
  const char16_t* word = nullptr;
  switch (T) {
    case atNone: return u"\" ";
    case atWorkSurface: return u"";
    case atAction: word = u"Action"; break;
    case atSearch: word = u"Search"; break;
    case atChildGrid: word = u"Child Grid"; break;
    case atNewChild: word = u"New Child Record"; break;
    case atNew: word = u"New Record"; break;
    case atLinkTableGrid: word = u"LinkTable Item"; break;
    case atNewLinkTableItem: word = u"New Linked Record"; break;
    case atLink: word = u"Links List"; break;
    case atDashboard: word = u"Dashboard"; break;
    case atReport: word = u"Report"; break;
  }
  return std::u16string(u" ") + word + u"\" ";
}

// The long AddAction asks for this only when its caller passed -1, so an image given by the caller
// wins. Types without a case, a search for example, keep -1.
int32_t DefaultImage(TkvActionType T) {
  switch (T) {
    case atAction: return 50;
    case atChildGrid: return 31;
    case atNew: return 150;
    case atDashboard: return 40;
    case atReport: return 29;
    default: return -1;
  }
}

const char16_t kOutOfRange[] = u"Item requested out of index range";
const char16_t kWrongClass[] = u"Item requested is not the correct \"Action Class\"";

}  // namespace

namespace {
std::function<bool(TObject*, int64_t&)>& TagReader() {
  // The reader sits in a function's static, so it exists from the first call on, even when
  // SetSenderTagReader is called while other static objects are still being built.
  static std::function<bool(TObject*, int64_t&)> reader;
  return reader;
}
}  // namespace

void SetSenderTagReader(std::function<bool(TObject* Sender, int64_t& Tag)> Reader) { TagReader() = std::move(Reader); }

int64_t SenderTag(TObject* Sender) {
  // The cast gives nullptr for a null Sender too, so that case reaches the tests below. The reader
  // itself is tested before the call, because calling an empty std::function throws.
  if (auto* a = dynamic_cast<TCustomAction*>(Sender)) return a->Tag;
  int64_t tag = 0;
  if (Sender != nullptr && TagReader() && TagReader()(Sender, tag)) return tag;
  return 0;
}

int32_t UserSecurityLevel() {
  // Level 0 still passes every check against an item whose own level is 0; only items above 0 are
  // refused without a connection.
  if (!DBConnected || DBObject() == nullptr) return 0;
  return DBObject()->GetSecurityLevel();
}

std::u16string TkvAction::Details() const {
  // TypePart brings its own leading and trailing space, so the parts stand two spaces apart:
  // caption "Sales" as an entity report with resource 7 gives: Sales "Entity  Report"  ResourceID:
  // 7.
  std::u16string s = Caption() + u" \"" + TargetWord(ActionTarget) + u" " + TypePart(ActionType);
  if (!LinkTable.empty()) s += u" linktable: \"" + LinkTable + u".\"";
  if (ResourceID > 0) s += Format(u" ResourceID: %d", {ResourceID});
  return s;
}

TkvAction* TkvActionList::AddAction(const std::u16string& aCaption, TkvActionType aActionType) {
  auto* a = new TkvAction(this);
  a->SetCaption(aCaption);
  a->ActionType = aActionType;
  TCustomActionList::AddAction(a);
  // Counted after the action has joined the list, so the first one gets 1. After deletions a count
  // can repeat a Tag still in use, which is why the long form replaces it with MaxTag.
  a->Tag = ActionCount();
  return a;
}

TkvAction* TkvActionList::AddAction(const std::u16string& aCaption, TNotifyEvent aOnClick, TkvActionType aActionType,
                                    TkvActionTarget aActionTarget, int32_t aSecurityLevel, int32_t aImageIndex) {
  TkvAction* a = AddAction(aCaption, aActionType);
  a->OnExecute = std::move(aOnClick);
  a->SecurityLevel = aSecurityLevel;
  a->ImageIndex = aImageIndex;
  a->ActionTarget = aActionTarget;
  // The action is already in the list with its count as Tag, and MaxTag goes one above the
  // highest, so the first action of an empty list ends with 2. The Tag stays unique in the list
  // even after deletions, which ActionByTag needs to find the right one.
  a->Tag = MaxTag();
  if (a->ImageIndex == -1) a->ImageIndex = DefaultImage(aActionType);
  return a;
}

TkvAction* TkvActionList::KvAction(int32_t Index) const {
  return InRange(Index) ? dynamic_cast<TkvAction*>(ActionAt(Index)) : nullptr;
}

// The loop ends because an action's destructor takes it out of the list, so ActionCount falls with
// every delete.
void TkvActionList::Clear() {
  while (ActionCount() > 0) delete ActionAt(ActionCount() - 1);
}

void TkvActionList::ClearByTargetType(TkvActionTarget aTarget, TkvActionType aType) {
  // Runs backwards because a delete moves the later entries down; those have been visited by then.
  for (int32_t i = ActionCount() - 1; i >= 0; --i) {
    TkvAction* a = KvAction(i);
    if (a != nullptr && a->ActionTarget == aTarget && a->ActionType == aType) delete a;
  }
}

int32_t TkvActionList::CountByTargetType(TkvActionTarget aTarget, TkvActionType aType) const {
  int32_t n = 0;
  for (int32_t i = 0; i < ActionCount(); ++i) {
    TkvAction* a = KvAction(i);
    if (a != nullptr && a->ActionTarget == aTarget && a->ActionType == aType) ++n;
  }
  return n;
}

std::u16string TkvActionList::CaptionsByTargetType(TkvActionTarget aTarget, TkvActionType aType) const {
  std::u16string s;
  for (int32_t i = 0; i < ActionCount(); ++i) {
    TkvAction* a = KvAction(i);
    if (a != nullptr && a->ActionTarget == aTarget && a->ActionType == aType) s += a->Caption() + u", ";
  }
  return s;
}

void TkvActionList::Delete(int32_t aID) {
  for (int32_t i = 0; i < ActionCount(); ++i)
    if (GetID(i) == aID) {
      delete ActionAt(i);
      // The delete has changed the count and the indexes, so the loop must not go on.
      return;
    }
}

bool TkvActionList::Exists(int32_t aID) const {
  for (int32_t i = 0; i < ActionCount(); ++i)
    if (GetID(i) == aID) return true;
  return false;
}

bool TkvActionList::Exists(const std::u16string& aCaption) const {
  // This is a text search, not a comparison of captions: "Sale" counts as present when the list
  // holds only "Sales report", and an empty text is always found. ActionByCaption compares the
  // whole caption.
  return (u" " + ActionCaptions()).find(aCaption) != std::u16string::npos;
}

TkvAction* TkvActionList::ActionByTag(int64_t aTag) const {
  for (int32_t i = 0; i < ActionCount(); ++i)
    if (TkvAction* a = KvAction(i); a != nullptr && a->Tag == aTag) return a;
  return nullptr;
}

TkvAction* TkvActionList::ActionByCaption(const std::u16string& aCaption) const {
  for (int32_t i = 0; i < ActionCount(); ++i)
    if (TkvAction* a = KvAction(i); a != nullptr && a->Caption() == aCaption) return a;
  return nullptr;
}

std::u16string TkvActionList::ActionCaptions() const {
  std::u16string s;
  for (int32_t i = 0; i < ActionCount(); ++i) s += (i ? u", \r\n" : u"") + ActionAt(i)->Caption();
  return s;
}

int32_t TkvActionList::MaxTag() const {
  // Starting from 0 makes the answer for an empty list 1.
  int64_t m = 0;
  for (int32_t i = 0; i < ActionCount(); ++i) m = std::max(m, ActionAt(i)->Tag);
  return int32_t(m) + 1;
}

std::u16string TkvActionList::GetCaption(int32_t Index) const {
  return InRange(Index) ? ActionAt(Index)->Caption() : u" item requested out of index range";
}
int32_t TkvActionList::GetID(int32_t Index) const {
  // Gives -1 both for an index out of range and for an action of another class, while a TkvAction
  // without a resource answers 0.
  TkvAction* a = KvAction(Index);
  return a ? a->ResourceID : -1;
}
int32_t TkvActionList::GetImageIndex(int32_t Index) const { return InRange(Index) ? ActionAt(Index)->ImageIndex : -1; }
int32_t TkvActionList::GetSecurityLevel(int32_t Index) const {
  TkvAction* a = KvAction(Index);
  return a ? a->SecurityLevel : -1;
}
TNotifyEvent TkvActionList::GetActionExecute(int32_t Index) const {
  return InRange(Index) ? ActionAt(Index)->OnExecute : TNotifyEvent();
}
std::u16string TkvActionList::GetSQLStr(int32_t Index) const {
  if (!InRange(Index)) return kOutOfRange;
  TkvAction* a = KvAction(Index);
  return a ? a->SQLStr : kWrongClass;
}
std::u16string TkvActionList::GetObjectProperties(int32_t Index) const {
  if (!InRange(Index)) return kOutOfRange;
  TkvAction* a = KvAction(Index);
  return a ? a->ObjectProperties : kWrongClass;
}
std::u16string TkvActionList::GetLinkTable(int32_t Index) const {
  if (!InRange(Index)) return kOutOfRange;
  TkvAction* a = KvAction(Index);
  return a ? a->LinkTable : kWrongClass;
}

TkvAction* TkvActionList::AddResource(TkvResource* aRes) {
  if (aRes == nullptr) return nullptr;
  // The tests come before AddAction, so a refused resource leaves no half-filled action in the
  // list.
  TkvBusinessObject* bo = BusinessObjectByName(aRes->LinkTable, false);
  if (bo == nullptr) return nullptr;
  if (UserSecurityLevel() < aRes->SecurityLevel) return nullptr;
  const TkvActionType type = ResourceKindActionType(aRes->Component);
  TkvAction* a = AddAction(aRes->ResName, type);
  a->Category = aRes->Component;
  a->SecurityLevel = aRes->SecurityLevel;
  a->SetHint(aRes->Description);
  a->ImageIndex = aRes->ImageIndex();
  a->LinkTable = aRes->LinkTable;
  a->ActionTarget = aRes->ActionTarget;
  a->ResourceID = aRes->ID;
  // The type is asked before the target: an action or report goes to ExecuteReport whichever its
  // target, and only the remaining types are split into record and entity dashboards. The handlers
  // keep bo as a plain pointer, so the object must outlive the action; PopulateResources adds the
  // resource to the list of that same object.
  if (type == atAction || type == atReport)
    a->OnExecute = [bo](TObject* S) { bo->ExecuteReport(S); };
  else if (type == atWorkSurface)
    a->OnExecute = [bo](TObject* S) { bo->ExecuteRecordWorkSurface(S); };
  else if (a->ActionTarget == atRecord)
    a->OnExecute = [bo](TObject* S) { bo->ExecuteRecordDashboard(S); };
  else
    a->OnExecute = [bo](TObject* S) { bo->ExecuteEntityDashboard(S); };
  return a;
}
