// Configuration object base (see zqbconfigobj.h).
#include "engine/catalog/zqbconfigobj.h"

#include <atomic>
#include <typeinfo>

#include "engine/catalog/zqbcollections.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbcharset.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"

namespace {

constexpr int32_t ZQBMetadataErrorCode = 100;
constexpr int32_t ZQBSystemObjectErrorCode = 200;
constexpr int32_t ZQBDependencyErrorCode = 201;
constexpr int32_t ZQBInvalidIdentifierErrorCode = 406;
constexpr int32_t ZQBChecksumBlockSize = 16384;

const char16_t* const ZQBNewerVersionText = u"The object has been updated by a newer version of the engine";

}  // namespace

// Gives the dependency operations access to the re-entry guard.
class TZQBDependencyGuard {
 public:
  explicit TZQBDependencyGuard(TZQBConfigObject& Object) : FGuard(Object.FProcessingDependencies) {}

 private:
  TZQBFlagScope FGuard;
};

TZQBConfigObject::TZQBConfigObject(TZQBConfig* OwnerConfig) : FConfig(OwnerConfig) {}

TZQBConfigObject::~TZQBConfigObject() { delete FDependencies; }

void TZQBConfigObject::SetID(int32_t Value) {
  // An equal value returns early, so storing the same ID again does not mark the configuration
  // modified.
  if (Value == FID) return;
  FID = Value;
  SetModified(true);
}

namespace {
std::atomic<uint64_t> StoredNamesEpoch{1};
// Relaxed order is enough for a pure change counter: it tells readers that some indexed name
// changed, but it does not order access to the name itself.
void StoredNameChanged() { StoredNamesEpoch.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

uint64_t TZQBConfigObject::NamesEpoch() { return StoredNamesEpoch.load(std::memory_order_relaxed); }

void TZQBConfigObject::SetName(const std::u16string& Value) {
  // The test uses the untrimmed value. With "Ab" stored, passing "Ab " counts as a change: "Ab" is
  // stored again and the object is marked modified.
  if (Value == FName) return;
  FName = TrimTrailingChar(Value, u' ');
  if (FNameIndexed.load()) StoredNameChanged();
  SetModified(true);
}

void TZQBConfigObject::SetDescription(const std::u16string& Value) {
  if (Value == FDescription) return;
  FDescription = Value;
  SetModified(true);
}

// Calls the virtual Save in checksum form, so fields that a kind appends there count towards the
// result. Without a configuration the character set is -1, which selects 0 for the stream.
uint32_t TZQBConfigObject::GetCRC32() {
  TZQBMemoryStream stream(GetConfigCharacterSet() == 1 ? 1 : 0);
  stream.SetBlockSize(ZQBChecksumBlockSize);
  Save(stream, true);
  return stream.CalculateCRC32(0);
}

// ---- Messages -------------------------------------------------------------------

std::u16string TZQBConfigObject::ObjectMessage(std::u16string_view LongForm,
                                               std::u16string_view ShortForm,
                                               std::u16string_view Detail, bool WithDetail) const {
  const std::u16string typeName = GetTypeName();
  const std::u16string parentType = GetParentTypeName();
  const std::u16string parentName = GetParentName();
  TZQBStringsArray args{typeName, FName};
  // The long form needs both parent texts; if either is empty, the short form is used. Arguments
  // must follow the placeholder order: type, name, then the parent pair in the long form, and the
  // detail last. That makes five with a detail and a parent, three with a detail alone.
  const bool longForm = !parentType.empty() && !parentName.empty();
  if (longForm) {
    args.push_back(parentType);
    args.push_back(parentName);
  }
  if (WithDetail) args.emplace_back(Detail);
  return FormatMessageText(longForm ? LongForm : ShortForm, args);
}

void TZQBConfigObject::MetadataError(const std::u16string& Msg, int32_t Line,
                                     int32_t Column) const {
  throw EZQBException(
      ZQBMetadataErrorCode,
      ObjectMessage(u"There is an error in the metadata for the %s %s in the %s %s (%s)",
                    u"There is an error in the metadata for the %s %s (%s)", Msg, true),
      Line, Column);
}

void TZQBConfigObject::InvalidIdentifierError(const std::u16string& Name) const {
  const std::u16string parentType = GetParentTypeName();
  const std::u16string parentName = GetParentName();
  // The text is built here and not by ObjectMessage, because that one inserts the stored name,
  // while the refused identifier is the argument and may differ from it.
  std::u16string text;
  if (!parentType.empty() && !parentName.empty())
    text = FormatMessageText(u"Invalid %s identifier '%s' in the %s %s",
                             {GetTypeName(), Name, parentType, parentName});
  else
    text = FormatMessageText(u"Invalid %s identifier '%s'", {GetTypeName(), Name});
  throw EZQBException(ZQBInvalidIdentifierErrorCode, text);
}

void TZQBConfigObject::SystemObjectError() const {
  throw EZQBException(
      ZQBSystemObjectErrorCode,
      ObjectMessage(u"This operation cannot be performed on the system %s %s in the %s %s or any "
                    u"privileges granted to it",
                    u"This operation cannot be performed on the system %s %s or any privileges "
                    u"granted to it",
                    u"", false));
}

void TZQBConfigObject::DependencyError(TZQBConfigObject* DependentObject,
                                       const std::u16string& OperationName) const {
  const std::u16string parentType = GetParentTypeName();
  const std::u16string parentName = GetParentName();
  const std::u16string depParentType = DependentObject->GetParentTypeName();
  const std::u16string depParentName = DependentObject->GetParentName();
  const bool own = !parentType.empty() && !parentName.empty();
  const bool dep = !depParentType.empty() && !depParentName.empty();
  // The template has five to nine placeholders: five fixed ones, two more when this object has a
  // parent and two more when the dependent has one. The pushes below must keep the order of the
  // template pieces chosen at the end.
  TZQBStringsArray args{GetTypeName(), FName};
  if (own) {
    args.push_back(parentType);
    args.push_back(parentName);
  }
  args.push_back(OperationName);
  args.push_back(DependentObject->GetTypeName());
  args.push_back(DependentObject->GetName());
  if (dep) {
    args.push_back(depParentType);
    args.push_back(depParentName);
  }
  std::u16string tmpl = own ? u"The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s"
                            : u"The %s %s cannot be %s because it is still referenced by the %s %s";
  if (dep) tmpl += u" in the %s %s";
  throw EZQBException(ZQBDependencyErrorCode, FormatMessageText(tmpl, args));
}

// ---- Configuration links ----------------------------------------------------------

int32_t TZQBConfigObject::GetConfigCharacterSet() const {
  return FConfig ? FConfig->GetConfigCharacterSet() : -1;
}

int64_t TZQBConfigObject::GetConfigVersion() const {
  return FConfig ? FConfig->GetConfigVersion() : 0;
}

bool TZQBConfigObject::GetModified() const { return FConfig ? FConfig->GetModified() : false; }

void TZQBConfigObject::SetModified(bool Value) {
  // An object with no parent yet can be filled in without marking the configuration. Both kinds of
  // temporary object are left out as well.
  if (FConfig && FParent && !FSystemObject && !FTemporary && !FTemporaryForSession)
    FConfig->SetModified(Value);
}

namespace {
const TZQBConfigObjects* AsCollection(const TZQBConfigObject* Object) {
  return dynamic_cast<const TZQBConfigObjects*>(Object);
}
}  // namespace

std::u16string TZQBConfigObject::GetParentName() const {
  if (!FParent) return {};
  // A collection is passed over by asking it for its own parent. For an object in a collection
  // that belongs to a table named "Orders", the answer is "Orders". The climb ends with an empty
  // text when there is no parent.
  if (AsCollection(FParent)) return FParent->GetParentName();
  return FParent->GetName();
}

std::u16string TZQBConfigObject::GetParentTypeName() const {
  if (!FParent) return {};
  if (AsCollection(FParent)) return FParent->GetParentTypeName();
  return FParent->GetTypeName();
}

// ---- Dependencies ----------------------------------------------------------------

void TZQBConfigObject::ResetReferences() {
  // The selection is emptied but kept allocated, and clearing the flag makes the next
  // UpdateDependencies build it again.
  if (FDependencies && FDependencies->Count() > 0) FDependencies->Clear();
  FDependenciesSet = false;
}

bool TZQBConfigObject::GetHasDependencies() const {
  // Looks at the list as it stands and does not build it, so the answer is False until
  // UpdateDependencies or a kind's own code has filled it.
  return FDependencies && FDependencies->Count() > 0;
}

TZQBSelectedConfigObjects* TZQBConfigObject::GetDependencies() {
  if (!FDependencies) FDependencies = new TZQBSelectedConfigObjects(FConfig);
  return FDependencies;
}

void TZQBConfigObject::UpdateDependencies() {
  // A second call while the list is being built or walked returns at once, so objects that refer
  // to each other in a circle do not recurse without end.
  if (FDependenciesSet || FProcessingDependencies) return;
  {
    TZQBDependencyGuard guard(*this);
    // The list is found again from scratch: the referring objects may have
    // changed since it was last built.
    if (FDependencies) FDependencies->Clear();
    // The hook is empty in this class; kinds override it to fill the list.
    BuildDependencies();
    if (FDependencies && FDependencies->Count() > 0) {
      // Sorting first brings entries with equal IDs next to each other before duplicates are
      // removed.
      FDependencies->SortByID();
      FDependencies->RemoveDuplicates();
    }
  }
  // Reached only when the build succeeded. If the hook throws, the flag stays False and the next
  // call starts over.
  FDependenciesSet = true;
}

void TZQBConfigObject::CheckDependencies(const std::u16string& OperationName) {
  UpdateDependencies();
  // Raises for the first entry of the sorted list, so the message names one dependent even when
  // there are several.
  if (FDependencies && FDependencies->Count() > 0)
    DependencyError(FDependencies->Object(0), OperationName);
}

void TZQBConfigObject::AlterDependencies(const std::u16string& NewName) {
  if (FProcessingDependencies) return;
  TZQBDependencyGuard guard(*this);
  AlterDependents(NewName);
}

void TZQBConfigObject::DropDependencies() {
  if (FProcessingDependencies) return;
  {
    TZQBDependencyGuard guard(*this);
    DropDependents();
  }
  // The dependents have been dropped, so the list counts as out of date and is rebuilt at the next
  // use. An exception from the hook skips this line.
  FDependenciesSet = false;
}

bool TZQBConfigObject::DependencyExists(TZQBConfigObject* SourceObject, bool OrderedOnly) {
  UpdateDependencies();
  // A nested query that comes back to an object already being processed answers False, which ends
  // a circular search. The guard below covers the loop because MatchesDependency is virtual and
  // may lead back here.
  if (FProcessingDependencies) return false;
  if (!FDependencies) return false;
  TZQBDependencyGuard guard(*this);
  for (int32_t i = 0; i < FDependencies->Count(); ++i) {
    TZQBConfigObject* entry = FDependencies->Object(i);
    // With OrderedOnly, entries whose order is not 0 are passed over and those with order 0 are
    // tested.
    if (OrderedOnly && entry->DependencyOrder() != 0) continue;
    if (entry->MatchesDependency(SourceObject)) return true;
  }
  return false;
}

bool TZQBConfigObject::GetHasMutualDependencies() {
  UpdateDependencies();
  if (!FDependencies) return false;
  for (int32_t i = 0; i < FDependencies->Count(); ++i) {
    // Turns the question round: if B is in this object's list, B's dependency parent is asked
    // whether this object is in its own list. The hook may answer null, and such an entry is
    // skipped.
    TZQBConfigObject* parent = FDependencies->Object(i)->GetDependencyParentObject();
    if (parent && parent->DependencyExists(this, false)) return true;
  }
  return false;
}

bool TZQBConfigObject::MatchesDependency(TZQBConfigObject* SourceObject) {
  // In this class the dependency parent is the object itself, so both tests agree. A kind that
  // answers its owner there also matches when the owner is the source.
  return SourceObject == this || SourceObject == GetDependencyParentObject();
}

void TZQBConfigObject::AddToSelection(TZQBSelectedConfigObjects* Selection) {
  if (FHidden) return;
  FDependencyOrder = 0;
  Selection->Add(this);
}

// ---- IDs, names, memory --------------------------------------------------------------

void TZQBConfigObject::AssignID() {
  // Writes the field directly, so giving an ID does not mark the configuration modified. An ID
  // other than 0 is kept.
  if (FConfig && FID == 0) FID = FConfig->GetNextID();
}

void TZQBConfigObject::ResetID() {
  const int32_t oldID = FID;
  FID = 0;
  AssignID();
  const int32_t newID = FID;
  // The old ID is put back while dependents are told the new one, so they can still recognise this
  // object by it. With 7 replaced by 12, the hook receives 12 while ID still answers 7.
  FID = oldID;
  try {
    ResetDependentIDs(newID);
  } catch (...) {
    // Even when a dependent fails, the object takes the new ID before the exception goes on to the
    // caller.
    FID = newID;
    throw;
  }
  FID = newID;
}

int32_t TZQBConfigObject::GetMemorySize() const {
  int32_t size = InstanceSize() + StringByteSize(FName) + StringByteSize(FInternalName) +
                 StringByteSize(FDescription);
  if (FDependencies) size += FDependencies->GetMemorySize();
  return size;
}

bool TZQBConfigObject::IsValidIdentifier(const std::u16string& Name) const {
  return IsValidIdentifierName(Name);
}

void TZQBConfigObject::ValidateName(const std::u16string& Name) {
  if (Name.empty()) {
    if (GetNameRequired()) InvalidIdentifierError(Name);
    return;
  }
  // An empty required name has already been refused by now, even for kinds that switch validation
  // off. Those kinds skip both the identifier and the length check.
  if (!GetNameValidation()) return;
  if (!IsValidIdentifier(Name)) InvalidIdentifierError(Name);
  // Length counts UTF-16 code units: 40 pass and 41 raise, unless the object is temporary. The
  // temporary-for-session flag does not lift the limit.
  if (int32_t(Name.size()) > ZQBMaxObjectNameLength && !FTemporary) InvalidIdentifierError(Name);
}

// ---- Copying and comparing --------------------------------------------------------------

void TZQBConfigObject::Assign(TZQBConfigObject* FromObject, bool) {
  FPosition = FromObject->FPosition;
  FID = FromObject->FID;
  // The comparison keeps the names epoch still when the name stays the same, which spares the
  // indexes a rebuild. Parent, configuration, InternalName and the system and temporary flags are
  // not copied here.
  if (FName != FromObject->FName) {
    FName = FromObject->FName;
    if (FNameIndexed.load()) StoredNameChanged();
  }
  FDescription = FromObject->FDescription;
  FHidden = FromObject->FHidden;
  FReadOnly = FromObject->FReadOnly;
  SetModified(true);
  ResetReferences();
}

bool TZQBConfigObject::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  // Names compare without regard to case, descriptions exactly. Hidden and ReadOnly do not take
  // part.
  return (!CompareID || FID == ObjectToCompare->FID) &&
         EqualsIgnoreCase(FName, ObjectToCompare->FName) &&
         FDescription == ObjectToCompare->FDescription;
}

bool TZQBConfigObject::Same(TZQBConfigObject* ObjectToCompare) {
  // Compares the run-time classes, so objects of a base and a derived kind differ even under one
  // name. Names come from the virtual GetName, not from the stored field.
  return typeid(*this) == typeid(*ObjectToCompare) &&
         EqualsIgnoreCase(GetName(), ObjectToCompare->GetName());
}

// ---- Record form -------------------------------------------------------------------------

void TZQBConfigObject::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  const bool named = GetNameRequired();
  // ID, Description and ReadOnly are left out, so a change to one of them leaves this part of the
  // checksum as it was.
  if (CRCOnly) {
    if (named) Stream.WriteString(FName);
    Stream.WriteBoolean(FHidden);
    return;
  }
  Stream.WriteInteger(FID);
  if (named) {
    Stream.WriteString(FName);
    Stream.WriteString(FDescription);
  }
  Stream.WriteBoolean(FHidden);
  Stream.WriteBoolean(FReadOnly);
}

void TZQBConfigObject::Load(TZQBMemoryStream& Stream) {
  FID = Stream.ReadInteger();
  // Must answer as it did when the record was saved; otherwise the bytes that follow are read as
  // the wrong fields.
  if (GetNameRequired()) {
    FName.clear();
    FDescription.clear();
    Stream.ReadString(FName);
    Stream.ReadString(FDescription);
    if (FNameIndexed.load()) StoredNameChanged();
  }
  FHidden = Stream.ReadBoolean();
  FReadOnly = Stream.ReadBoolean();
  // InternalName keeps the name as loaded, while a later SetName changes Name alone.
  FInternalName = FName;
  ResetReferences();
  FLoaded = true;
}

int32_t TZQBConfigObject::PeekID(TZQBMemoryStream& Stream) {
  const int32_t position = Stream.Position();
  int32_t id = 0;
  try {
    id = Stream.ReadInteger();
  } catch (...) {
    // The position is restored on failure too, so the caller can still read the record from its
    // start.
    Stream.Position(position);
    throw;
  }
  Stream.Position(position);
  return id;
}

void TZQBConfigObject::CheckVersion(int64_t Version) const {
  // Compares raw ten-thousandths: 20500 is accepted and 20501 raises. Older versions pass.
  if (Version > ZQBCurrentConfigVersion) MetadataError(ZQBNewerVersionText, 0, 0);
}

std::u16string TZQBConfigObject::TrimSQL(const std::u16string& Text) {
  // The order matters: blanks after a final line break go first, which exposes the break to the
  // second step. Blanks before the break remain, as there is no second pass over them.
  std::u16string result = TrimTrailingChar(Text, u' ');
  return TrimTrailingString(result, u"\r\n");
}

void TZQBConfigObject::CheckSystemObject() const {
  if (FSystemObject) SystemObjectError();
}
