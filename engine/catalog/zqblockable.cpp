// Lockable configuration objects, data types and collations (see zqblockable.h).
#include "engine/catalog/zqblockable.h"
#include "engine/catalog/zqbcatalogtablecoll.h"

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/values/zqbdatatype.h"

namespace {

// Both failures share one message builder and differ only in this code and in the verb put into
// the text.
constexpr int32_t ZQBLockErrorCode = 300;
constexpr int32_t ZQBUnlockErrorCode = 301;

// Throws EZQBException in either branch, so LockError and UnlockError never return to their
// caller.
[[noreturn]] void RaiseObjectLockError(const TZQBLockableConfigObject& Object,
                                       TZQBLockType LockType, int32_t Code,
                                       std::u16string_view Verb) {
  const std::u16string parentType = Object.GetParentTypeName();
  const std::u16string parentName = Object.GetParentName();
  const std::u16string typeName = Object.GetTypeName();
  const std::u16string name = Object.GetName();
  const std::u16string lockName = GetLockTypeName(LockType);
  std::u16string text;
  // The parent is named only when both its type and its name are known, so the text never shows an
  // empty gap. A job "Nightly" without a parent gives "Cannot lock the job Nightly for exclusive
  // access".
  if (!parentType.empty() && !parentName.empty()) {
    // The verb becomes part of the format string, so it must not contain a %s of its own; the list
    // below fills the four markers in order.
    text = FormatMessageText(std::u16string(u"Cannot ") + std::u16string(Verb) +
                                 u" the %s %s in the %s %s for %s access",
                             {typeName, name, parentType, parentName, lockName});
  } else {
    text = FormatMessageText(
        std::u16string(u"Cannot ") + std::u16string(Verb) + u" the %s %s for %s access",
        {typeName, name, lockName});
  }
  throw EZQBException(Code, text);
}

// Translates a lock type into the state recorded for it. For ltNone it answers false and leaves
// State unset, so callers must test the result before using State.
bool LockStateOf(TZQBLockType LockType, TZQBLockState& State) {
  switch (LockType) {
    case ltShared:
      State = lsSharedLocked;
      return true;
    case ltExclusive:
      State = lsExclusiveLocked;
      return true;
    case ltRead:
      State = lsReadLocked;
      return true;
    case ltWrite:
      State = lsWriteLocked;
      return true;
    case ltTransaction:
      State = lsTransactionLocked;
      return true;
    default:
      return false;
  }
}

// Picks by character set: 0 takes the Ansi value, 1 the Unicode value, and any other number gives
// 0.
int32_t BySet(int32_t CharacterSet, int32_t Ansi, int32_t Unicode) {
  return CharacterSet == 0 ? Ansi : (CharacterSet == 1 ? Unicode : 0);
}

}  // namespace

std::u16string GetLockTypeName(TZQBLockType LockType) {
  switch (LockType) {
    case ltNone:
      return u"none";
    case ltShared:
      return u"shared";
    case ltExclusive:
      return u"exclusive";
    case ltRead:
      return u"read";
    case ltWrite:
      return u"write";
    case ltTransaction:
      return u"transaction";
  }
  return u"";
}

// ---- TZQBLockableConfigObject ------------------------------------------------------

void TZQBLockableConfigObject::SetAttributes(const std::u16string& Value) {
  // The test is case-sensitive: a change of case alone is stored and marks the object modified,
  // though Compare treats the two texts as equal.
  if (Value == FAttributes) return;
  FAttributes = Value;
  SetModified(true);
}

// The defaults describe an object without lock space: range 0 and index -1. A class with its own
// space overrides all three, as TZQBJob does.
int32_t TZQBLockableConfigObject::GetLockSpaceOffset(TZQBLockType) const { return 0; }
int32_t TZQBLockableConfigObject::GetLockSpaceRange(TZQBLockType) const { return 0; }
int32_t TZQBLockableConfigObject::GetLockIndex(TZQBLockType) const { return -1; }

// Shared and exclusive locks use one timeout, the read, write and transaction locks another;
// ltNone has 0.
int32_t TZQBLockableConfigObject::GetLockTimeout(TZQBLockType LockType) const {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
      return ZQBSharedLockTimeout;
    case ltRead:
    case ltWrite:
    case ltTransaction:
      return ZQBReadWriteLockTimeout;
    default:
      return 0;
  }
}

// Only records the state in memory; no file lock is taken here. ltNone changes nothing.
void TZQBLockableConfigObject::Lock(TZQBLockType LockType) {
  TZQBLockState state;
  if (LockStateOf(LockType, state)) FLockState.Include(state);
}

void TZQBLockableConfigObject::Unlock(TZQBLockType LockType) {
  TZQBLockState state;
  if (LockStateOf(LockType, state)) FLockState.Exclude(state);
}

void TZQBLockableConfigObject::LockError(TZQBLockType LockType) {
  RaiseObjectLockError(*this, LockType, ZQBLockErrorCode, u"lock");
}

void TZQBLockableConfigObject::UnlockError(TZQBLockType LockType) {
  RaiseObjectLockError(*this, LockType, ZQBUnlockErrorCode, u"unlock");
}

void TZQBLockableConfigObject::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBConfigObject::Assign(FromObject, CopyReferences);
  // Writes the field directly instead of calling SetAttributes, so this step does not mark the
  // object modified. FLockState is not copied, and a source that is not lockable leaves the
  // attributes as they are.
  if (auto* from = dynamic_cast<TZQBLockableConfigObject*>(FromObject)) FAttributes = from->FAttributes;
}

bool TZQBLockableConfigObject::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  // Attributes are compared only when the other object is lockable too; otherwise the base
  // comparison decides alone.
  if (auto* other = dynamic_cast<TZQBLockableConfigObject*>(ObjectToCompare))
    return EqualsIgnoreCase(FAttributes, other->FAttributes);
  return true;
}

void TZQBLockableConfigObject::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBConfigObject::Save(Stream, CRCOnly);
  // Attributes stay out of the checksum form, so changing them alone does not alter what this
  // method adds to it.
  if (GetUseAttributes() && !CRCOnly) Stream.WriteString(FAttributes);
}

void TZQBLockableConfigObject::Load(TZQBMemoryStream& Stream) {
  TZQBConfigObject::Load(Stream);
  // Older configurations hold no attributes here; reading them anyway would consume bytes of the
  // next field and shift the rest of the record.
  if (GetUseAttributes() && GetConfigVersion() >= ZQBAttributesVersion) {
    FAttributes.clear();
    Stream.ReadString(FAttributes);
  }
}

int32_t TZQBLockableConfigObject::GetMemorySize() const {
  return TZQBConfigObject::GetMemorySize() + StringByteSize(FAttributes);
}

// ---- Data types and collations ---------------------------------------------------------

int32_t TZQBDataType::BinarySize() const {
  // Depends on the configuration's character set as well as the type; the length passed is always
  // 0.
  return GetDataTypeSize(GetConfigCharacterSet(), FDataType, 0);
}

TZQBDataType* TZQBDataTypes::GetDataType(int32_t Index) const {
  // The cast is unchecked, so the collection must hold nothing but TZQBDataType objects.
  return static_cast<TZQBDataType*>(Object(Index));
}

TZQBCollation* TZQBCollations::GetCollation(int32_t Index) const {
  return static_cast<TZQBCollation*>(Object(Index));
}

void TZQBDataTypes::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // The chain declares the columns in order, then an index on Name.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .Clob(u"Description")
      .Integer(u"BinarySize")
      .Index(u"Name");
}

void TZQBCollations::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition(TableToUse).VarChar(u"Name").Clob(u"Description").Index(u"Name");
}

// ---- Page and block sizes ------------------------------------------------------------------

int32_t GetMinIndexPageSize(int32_t CharacterSet) { return BySet(CharacterSet, 1024, 2048); }
// Unicode sizes are twice the ANSI ones here and below; the default page is four times the
// minimum, 4096 against 1024.
int32_t GetDefaultIndexPageSize(int32_t CharacterSet) { return BySet(CharacterSet, 4096, 8192); }
int32_t GetMinBlobBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 64, 128); }
int32_t GetDefaultBlobBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 512, 1024); }
int32_t GetMinPublishBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 64, 128); }
int32_t GetDefaultPublishBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 512, 1024); }
