/*
 * Implements the indexes of a table: columns with collation and direction, key and page sizes, the
 * stored and checksum forms, validation, the SQL that creates, alters or drops an index, and the
 * search for an index that suits a query term. Other objects are held as IDs and looked up through
 * the parent chain (index column, column list, index, index list, table), then cached as pointers
 * until ResetReferences or Assign clears them. Outside a table that chain breaks off, and lookups
 * give null instead. Key sizes are derived data: they come from the source columns or the word
 * length, are recalculated on load and validation, and feed both the page size check and the
 * choice between indexes.
 */
#include "engine/catalog/zqbcatalogindexes.h"

#include <algorithm>

#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/values/zqbdatatype.h"
#include "engine/catalog/zqbobjectkind.h"
#include "engine/catalog/zqbsqltext.h"
#include "engine/catalog/zqbtextfilters.h"
#include "engine/foundation/zqbwords.h"

namespace {

constexpr int64_t kVersion203 = 20300;
// Bit in a collation number that marks comparison without regard to case; text indexes set it on
// collations they inherit.
constexpr int32_t kIgnoreCaseBit = 1 << 20;
constexpr int32_t kMaxWordLength = 1024;


// Accepts null, so callers can pass the result of a lookup that found no column.
bool IsCharacterOrClob(const TZQBColumn* Column) {
  return Column != nullptr &&
         (Column->DataType() == ZQB_DT_CHAR ||
          (Column->DataType() == ZQB_DT_BLOB && Column->SubType() == ZQB_ST_CLOB));
}

// The name comes from a hook on the configuration; with no configuration or no hook it is empty.
std::u16string CollationName(TZQBConfig* Config, int32_t Collation) {
  if (Config != nullptr && Config->OnGetInformationCollationName)
    return Config->OnGetInformationCollationName(Collation);
  return {};
}

}  // namespace

int32_t RequiredIndexPageSize(int32_t KeySize) {
  // The sum is done in 64 bits and then rounded up to a multiple of 8. A key size of 20 gives 4 *
  // 30 + 11 = 131, which becomes 136.
  const int64_t size = 4 * (int64_t(KeySize) + 10) + 11;
  return int32_t((size + 7) / 8 * 8);
}

// ---- Index column ------------------------------------------------------------------------------

TZQBIndex* TZQBIndexColumn::Index() const {
  // The direct parent is the column list; the index is the parent of that list.
  return Parent() != nullptr ? dynamic_cast<TZQBIndex*>(Parent()->Parent()) : nullptr;
}

bool TZQBIndexColumn::IsText() const {
  return Index() != nullptr && Index()->IndexType() == ZQBIndexText;
}

void TZQBIndexColumn::SetDescending(bool Value) {
  if (Value == FDescending) return;
  FDescending = Value;
  SetModified(true);
}

void TZQBIndexColumn::SetCollation(int32_t Value) {
  // A call with the current value returns here, so the collation still counts as inherited.
  // Columns that are neither CHAR nor CLOB ignore the call.
  if (Value == FCollation || !IsCharacterOrClob(GetSourceColumn())) return;
  FCollation = Value;
  // From here on ResetCollation leaves this collation alone as long as the column stays CHAR or
  // CLOB.
  FDefaultCollation = false;
  SetModified(true);
}

void TZQBIndexColumn::SetSourceColumn(TZQBColumn* Value) {
  FSourceColumn = Value;
  // Null drops the cached pointer but keeps the stored ID, so the next GetSourceColumn looks the
  // column up again. A column with the same ID just refreshes the pointer, and an explicit
  // collation survives.
  if (Value == nullptr || Value->ID() == FSourceColumnID) return;
  FSourceColumnID = Value->ID();
  if (IsCharacterOrClob(Value)) {
    FCollation = Value->Collation();
    // IsText needs the entry to be inside its index; without a parent the bit is not added.
    if (IsText()) FCollation |= kIgnoreCaseBit;
  }
  FDefaultCollation = true;
  SetModified(true);
}

TZQBColumn* TZQBIndexColumn::GetSourceColumn() {
  if (FSourceColumn != nullptr) return FSourceColumn;
  TZQBIndex* index = Index();
  TZQBIndexes* indexes = index != nullptr ? index->Indexes() : nullptr;
  TZQBColumns* columns = indexes != nullptr ? indexes->GetColumns() : nullptr;
  // An entry outside a table has no columns to search; callers must expect null.
  if (columns == nullptr) return nullptr;
  FSourceColumn = static_cast<TZQBColumn*>(columns->FindByID(FSourceColumnID, true));
  return FSourceColumn;
}

// Brings the entry in line after a table column changed its type or collation. An inherited
// collation follows the column: a new column collation of 5 is stored as 5 in a plain index and as
// 5 + 1048576 = 1048581 in a text index. An explicit one is kept unless the column is no longer
// CHAR or CLOB.
void TZQBIndexColumn::ResetCollation(TZQBColumn* ColumnToReset) {
  if (ColumnToReset->ID() != FSourceColumnID) return;
  if (!IsCharacterOrClob(ColumnToReset)) {
    FCollation = 0;
    FDefaultCollation = true;
    SetModified(true);
  } else if (FDefaultCollation) {
    FCollation = ColumnToReset->Collation() | (IsText() ? kIgnoreCaseBit : 0);
    SetModified(true);
  }
}

std::u16string TZQBIndexColumn::GetName() const {
  // The lookup fills the cache, hence the cast. A failed lookup becomes an empty name, so the name
  // can be asked for even when the column is gone.
  auto* self = const_cast<TZQBIndexColumn*>(this);
  try {
    TZQBColumn* column = self->GetSourceColumn();
    return column != nullptr ? column->Name() : std::u16string();
  } catch (const EZQBException&) {
    return {};
  }
}

void TZQBIndexColumn::ResetReferences() {
  TZQBCatalogObject::ResetReferences();
  // The ID stays, so the next use looks the column up again.
  FSourceColumn = nullptr;
}

void TZQBIndexColumn::CollectDependency(TZQBConfigObject* ReferencedObject) {
  // The index is recorded as the dependent object, not this entry. The type test is needed beside
  // the ID test because the object passed in may be of another kind with the same ID.
  TZQBIndex* index = Index();
  if (index == nullptr || index->Hidden() || ReferencedObject->ID() != FSourceColumnID ||
      dynamic_cast<TZQBColumn*>(ReferencedObject) == nullptr)
    return;
  ReferencedObject->GetDependencies()->Add(index);
}

void TZQBIndexColumn::ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) {
  // Must run while the object still carries its old ID, since that is what is compared with the
  // stored one.
  if (dynamic_cast<TZQBColumn*>(ReferencedObject) != nullptr &&
      ReferencedObject->ID() == FSourceColumnID)
    FSourceColumnID = NewID;
}

void TZQBIndexColumn::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBCatalogObject::Assign(FromObject, CopyReferences);
  auto* from = ZQBObjectOfKind(FromObject, this);
  if (from == nullptr) return;
  FSourceColumnID = from->FSourceColumnID;
  // The source's pointer may belong to another table or copy, so it is not taken over; the ID is
  // resolved against this entry's own table.
  FSourceColumn = nullptr;
  FCollation = from->FCollation;
  FDefaultCollation = from->FDefaultCollation;
  FDescending = from->FDescending;
}

bool TZQBIndexColumn::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  // An index column is known by its source column, not by its own ID.
  if (!TZQBCatalogObject::Compare(ObjectToCompare, false)) return false;
  auto* other = dynamic_cast<TZQBIndexColumn*>(ObjectToCompare);
  if (other == nullptr) return false;
  // Without IDs the columns are matched by name, which lets indexes from two catalogues with
  // different numbering be compared.
  const bool sameColumn = CompareID ? FSourceColumnID == other->FSourceColumnID
                                    : EqualsIgnoreCase(GetName(), other->GetName());
  return sameColumn && FCollation == other->FCollation &&
         FDefaultCollation == other->FDefaultCollation && FDescending == other->FDescending;
}

void TZQBIndexColumn::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBCatalogObject::Save(Stream, CRCOnly);
  if (CRCOnly) {
    // The checksum form takes the column's name in place of its ID and stops after the collation;
    // the inherited flag and the direction are not part of it.
    Stream.WriteString(GetName());
    Stream.WriteInteger(FCollation);
    return;
  }
  Stream.WriteInteger(FSourceColumnID);
  Stream.WriteInteger(FCollation);
  Stream.WriteBoolean(FDefaultCollation);
  Stream.WriteBoolean(FDescending);
}

// Reads the fields in the order in which Save writes its full form.
void TZQBIndexColumn::Load(TZQBMemoryStream& Stream) {
  TZQBCatalogObject::Load(Stream);
  FSourceColumnID = Stream.ReadInteger();
  FSourceColumn = nullptr;
  FCollation = Stream.ReadInteger();
  FDefaultCollation = Stream.ReadBoolean();
  FDescending = Stream.ReadBoolean();
}

void TZQBIndexColumn::IndexColumnError(const std::u16string& Message) const {
  MetadataError(Message, 0, 0);
  // MetadataError always raises; the compiler cannot see through the call.
  throw EZQBException(100, Message);
}

void TZQBIndexColumn::BlobColumnError() const {
  IndexColumnError(u"BLOB columns cannot be included in a non-text index");
}

void TZQBIndexColumn::TextIndexColumnError() const {
  IndexColumnError(
      u"Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index");
}

void TZQBIndexColumn::Validate() {
  TZQBCatalogObject::Validate();
  TZQBColumn* column = GetSourceColumn();
  // With no table around it the column is unknown, and the type tests are skipped.
  if (column == nullptr) return;
  // A CLOB has the BLOB data type too, so the kind of index decides: a text index accepts it, and
  // the other kinds refuse it with the rest of the BLOBs.
  if (IsText()) {
    if (!IsCharacterOrClob(column)) TextIndexColumnError();
  } else if (column->DataType() == ZQB_DT_BLOB) {
    BlobColumnError();
  }
}

std::u16string TZQBIndexColumn::GetCreateSQL(bool, bool, bool) {
  std::u16string result = Quoted(GetName());
  if (IsCharacterOrClob(GetSourceColumn()))
    result += u" COLLATE " + Quoted(CollationName(Config(), FCollation));
  if (FDescending) result += u" DESC";
  return result;
}

// ---- Index columns -----------------------------------------------------------------------------

TZQBConfigObject* TZQBIndexColumns::CreateObject() {
  return new TZQBIndexColumn(Config(), Catalog());
}

TZQBIndexColumn* TZQBIndexColumns::AddColumn(TZQBColumn* Column, bool Descending) {
  // Column and direction are set before Add, so the list receives a complete entry. If Add raises,
  // the entry has not joined the list and is freed here; otherwise the list holds it and the
  // returned pointer is for use only.
  auto* result = static_cast<TZQBIndexColumn*>(GetNewObject());
  result->SetSourceColumn(Column);
  result->SetDescending(Descending);
  try {
    Add(result);
  } catch (...) {
    delete result;
    throw;
  }
  return result;
}

// Sets a key size directly and derives the page size from it. The next CalculateSizes overwrites
// both.
void TZQBIndexColumns::SetKeySize(int32_t Value) {
  if (Value == FKeySize) return;
  FKeySize = Value;
  FRequiredPageSize = RequiredIndexPageSize(FKeySize);
}

// Works out the key size and the page size it needs. A text index stores words, so its key depends
// on the word length and not on the columns: length 30 with character set 1 gives 30 * 2 + 3 = 63
// and a page size of 304. Other indexes add up the index sizes of their columns, and a column that
// cannot be reached adds nothing.
void TZQBIndexColumns::CalculateSizes() {
  auto* index = dynamic_cast<TZQBIndex*>(Parent());
  int64_t key = 0;
  if (index != nullptr && index->IndexType() == ZQBIndexText) {
    // The index list's character set: a list without a catalogue (a cursor's
    // or a result's) holds its own, which this list of columns does not.
    const int32_t characterSet = index->Indexes() != nullptr
                                     ? index->Indexes()->CatalogCharacterSet()
                                     : CatalogCharacterSet();
    const int32_t charSize = characterSet == 1 ? 2 : 1;
    key = int64_t(index->TextWordLength()) * charSize + 3;
  } else {
    for (int32_t i = 0; i < Count(); ++i) {
      TZQBColumn* column = GetIndexColumn(i)->GetSourceColumn();
      if (column != nullptr) key += column->IndexSize();
    }
  }
  // The cap of 268435455 keeps the page size formula, which multiplies by 4, within 32 bits.
  FKeySize = int32_t(std::min<int64_t>(key, 2147483647 / 8));
  FRequiredPageSize = RequiredIndexPageSize(FKeySize);
}

void TZQBIndexColumns::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBCatalogObjects::Assign(FromObject, CopyReferences);
  if (auto* from = ZQBObjectOfKind<TZQBIndexColumns>(FromObject, this)) {
    // The sizes are copied as they are, so no source column has to be looked up during the copy.
    FKeySize = from->FKeySize;
    FRequiredPageSize = from->FRequiredPageSize;
  }
}

void TZQBIndexColumns::Load(TZQBMemoryStream& Stream) {
  TZQBCatalogObjects::Load(Stream);
  // Looks up the source columns, so the table's columns must be in place before its indexes are
  // loaded.
  CalculateSizes();
}

void TZQBIndexColumns::Validate() {
  TZQBCatalogObjects::Validate();
  // Repeated here because a source column may have changed its size since the last calculation.
  CalculateSizes();
}

// ---- Index -------------------------------------------------------------------------------------

TZQBIndex::TZQBIndex(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
    : TZQBCatalogObject(OwnerConfig, OwnerCatalog),
      FIndexColumns(new TZQBIndexColumns(OwnerConfig, OwnerCatalog)) {
  // Index columns reach their index through this link; without it they could not find their source
  // columns or tell a text index from another.
  FIndexColumns->SetParent(this);
}

TZQBIndex::~TZQBIndex() { delete FIndexColumns; }

TZQBIndexes* TZQBIndex::Indexes() const { return dynamic_cast<TZQBIndexes*>(Parent()); }

// The list's catalogue version comes first; the configuration's is the fallback outside a list.
// Save and Load use it to choose the form of the word generator, so both must see the same version
// for the same data.
int64_t TZQBIndex::Version() const {
  return Indexes() != nullptr ? Indexes()->CatalogVersion() : GetConfigVersion();
}

int32_t TZQBIndex::GetConfigCharacterSet() const {
  return Indexes() != nullptr ? Indexes()->CatalogCharacterSet()
                              : TZQBCatalogObject::GetConfigCharacterSet();
}

void TZQBIndex::SetIndexType(int32_t Value) {
  if (Value == FIndexType) return;
  FIndexType = Value;
  SetModified(true);
}

void TZQBIndex::SetOwnerConstraintID(int32_t Value) {
  if (Value == FOwnerConstraintID) return;
  FOwnerConstraintID = Value;
  SetModified(true);
}

void TZQBIndex::SetTextWordLength(int32_t Value) {
  if (Value == FTextWordLength) return;
  FTextWordLength = Value;
  SetModified(true);
}

void TZQBIndex::SetWordGeneratorID(int32_t Value) {
  if (Value == FWordGeneratorID) return;
  FWordGeneratorID = Value;
  SetModified(true);
}

void TZQBIndex::SetWordGeneratorName(const std::u16string& Value) {
  // A name that differs only in case counts as no change: the stored spelling stays and nothing is
  // marked modified.
  if (EqualsIgnoreCase(Value, FWordGeneratorName) && Value.size() == FWordGeneratorName.size())
    return;
  FWordGeneratorName = Value;
  SetModified(true);
}

TZQBColumn* TZQBIndex::GetTextFilterTypeColumn() {
  // ID 0 means that the index has no filter type column.
  if (FTextFilterTypeColumnID == 0) return nullptr;
  if (FTextFilterTypeColumn == nullptr && Indexes() != nullptr && Indexes()->GetColumns())
    FTextFilterTypeColumn =
        static_cast<TZQBColumn*>(Indexes()->GetColumns()->FindByID(FTextFilterTypeColumnID, true));
  return FTextFilterTypeColumn;
}

void TZQBIndex::SetTextFilterTypeColumn(TZQBColumn* Value) {
  FTextFilterTypeColumn = Value;
  // Unlike an index column's source, null here really removes the reference.
  if (Value == nullptr) {
    FTextFilterTypeColumnID = 0;
    SetModified(true);
  } else if (Value->ID() != FTextFilterTypeColumnID) {
    FTextFilterTypeColumnID = Value->ID();
    SetModified(true);
  }
}

// Recognises an index by hidden flag and reserved name together; a visible index with one of these
// names does not count.
bool TZQBIndex::ResultSetIndex() const {
  const std::u16string& name = Name();
  return Hidden() && (EqualsIgnoreCase(name, u"__OrderBy") ||
                      EqualsIgnoreCase(name, u"__Distinct") || EqualsIgnoreCase(name, u"__GroupBy"));
}

// Passes a changed table column to the entries; each checks by ID whether it is concerned.
void TZQBIndex::ResetCollation(TZQBColumn* ColumnToReset) {
  for (int32_t i = 0; i < FIndexColumns->Count(); ++i)
    FIndexColumns->GetIndexColumn(i)->ResetCollation(ColumnToReset);
}

void TZQBIndex::SetHidden(bool Value) {
  if (Value == Hidden()) return;
  TZQBCatalogObject::SetHidden(Value);
  SetModified(true);
}

void TZQBIndex::SetSystemObject(bool Value) {
  TZQBCatalogObject::SetSystemObject(Value);
  // The column list holds its own copy of this flag, so it must follow. The two temporary flags
  // below are passed on in the same way.
  FIndexColumns->SetSystemObject(Value);
}

void TZQBIndex::SetTemporary(bool Value) {
  TZQBCatalogObject::SetTemporary(Value);
  FIndexColumns->SetTemporary(Value);
}

void TZQBIndex::SetTemporaryForSession(bool Value) {
  TZQBCatalogObject::SetTemporaryForSession(Value);
  FIndexColumns->SetTemporaryForSession(Value);
}

void TZQBIndex::ResetReferences() {
  TZQBCatalogObject::ResetReferences();
  FTextFilterTypeColumn = nullptr;
  for (int32_t i = 0; i < FIndexColumns->Count(); ++i)
    FIndexColumns->GetIndexColumn(i)->ResetReferences();
}

void TZQBIndex::CollectDependency(TZQBConfigObject* ReferencedObject) {
  // Indexes of the constraint types record nothing here; constraint columns have a
  // CollectDependency of their own.
  if (FIndexType != ZQBIndexPlain && FIndexType != ZQBIndexText) return;
  for (int32_t i = 0; i < FIndexColumns->Count(); ++i)
    FIndexColumns->GetIndexColumn(i)->CollectDependency(ReferencedObject);
  if (FIndexType == ZQBIndexText && FTextFilterTypeColumnID != 0 &&
      ReferencedObject->ID() == FTextFilterTypeColumnID &&
      dynamic_cast<TZQBColumn*>(ReferencedObject) != nullptr)
    ReferencedObject->GetDependencies()->Add(this);
}

void TZQBIndex::ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) {
  // Runs for each index type, unlike CollectDependency, because constraint indexes store column
  // IDs too.
  for (int32_t i = 0; i < FIndexColumns->Count(); ++i)
    FIndexColumns->GetIndexColumn(i)->ReferenceIDChanged(ReferencedObject, NewID);
  if (FIndexType == ZQBIndexText && dynamic_cast<TZQBColumn*>(ReferencedObject) != nullptr &&
      ReferencedObject->ID() == FTextFilterTypeColumnID)
    FTextFilterTypeColumnID = NewID;
}

void TZQBIndex::AddToSelection(TZQBSelectedConfigObjects* Selection) {
  // An index that belongs to a constraint cannot be selected by itself.
  if (FOwnerConstraintID == 0) TZQBCatalogObject::AddToSelection(Selection);
}

void TZQBIndex::Reset() {
  TZQBCatalogObject::Reset();
  FIndexColumns->Reset();
}

int32_t TZQBIndex::GetMemorySize() const {
  return TZQBCatalogObject::GetMemorySize() + FIndexColumns->GetMemorySize() +
         StringByteSize(FWordGeneratorName);
}

int32_t TZQBIndex::GetMemoryCount() const {
  return TZQBCatalogObject::GetMemoryCount() + FIndexColumns->GetMemoryCount();
}

void TZQBIndex::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBCatalogObject::Assign(FromObject, CopyReferences);
  auto* from = ZQBObjectOfKind(FromObject, this);
  if (from == nullptr) return;
  FIndexType = from->FIndexType;
  FIndexColumns->Assign(from->FIndexColumns, CopyReferences);
  FOwnerConstraintID = from->FOwnerConstraintID;
  FTextWordLength = from->FTextWordLength;
  FTextFilterTypeColumnID = from->FTextFilterTypeColumnID;
  // Cleared so that the copied ID is resolved in this index's own table.
  FTextFilterTypeColumn = nullptr;
  FWordGeneratorID = from->FWordGeneratorID;
  FWordGeneratorName = from->FWordGeneratorName;
}

// With CompareID the stored IDs must agree. Without it the owner constraint and word generator IDs
// are left out and columns are matched by name, since IDs mean nothing across two catalogues.
bool TZQBIndex::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TZQBIndex*>(ObjectToCompare);
  if (other == nullptr || FIndexType != other->FIndexType ||
      !FIndexColumns->Compare(other->FIndexColumns, CompareID))
    return false;
  if (CompareID && FOwnerConstraintID != other->FOwnerConstraintID) return false;
  if (FTextWordLength != other->FTextWordLength) return false;
  if (CompareID) {
    if (FTextFilterTypeColumnID != other->FTextFilterTypeColumnID) return false;
  } else if (FTextFilterTypeColumnID != 0 && other->FTextFilterTypeColumnID != 0) {
    TZQBColumn* mine = GetTextFilterTypeColumn();
    TZQBColumn* theirs = other->GetTextFilterTypeColumn();
    if (mine != nullptr && theirs != nullptr && !EqualsIgnoreCase(mine->Name(), theirs->Name()))
      return false;
  }
  if (CompareID && FWordGeneratorID != other->FWordGeneratorID) return false;
  return EqualsIgnoreCase(FWordGeneratorName, other->FWordGeneratorName);
}

// Called on the new definition with the old one as argument. A rebuild is asked for only when the
// stored keys would differ: a new description gives asIndexAltered alone, while a word length
// changed from 30 to 40 in a text index adds asRebuildIndex.
TZQBAlterStates TZQBIndex::GetAlterState(TZQBIndex* OldIndex) {
  FAltered = true;
  TZQBAlterStates result{asIndexAltered};
  bool rebuild = !FIndexColumns->Compare(OldIndex->FIndexColumns, true);
  if (FIndexType == ZQBIndexText)
    rebuild = rebuild || FTextWordLength != OldIndex->FTextWordLength ||
              FTextFilterTypeColumnID != OldIndex->FTextFilterTypeColumnID ||
              FWordGeneratorID != OldIndex->FWordGeneratorID ||
              !EqualsIgnoreCase(FWordGeneratorName, OldIndex->FWordGeneratorName);
  if (rebuild) result += {asRebuildIndex};
  return result;
}

// Writes type, columns and then the parts that depend on the type; Load must read them in the same
// order. The checksum form ends after the columns, plus the word length for a text index.
void TZQBIndex::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FIndexType);
  FIndexColumns->Save(Stream, CRCOnly);
  if (CRCOnly) {
    if (FIndexType == ZQBIndexText) Stream.WriteInteger(FTextWordLength);
    return;
  }
  // Only indexes of the constraint types carry an owner constraint ID in the record.
  if (FIndexType >= ZQBIndexPrimaryKey && FIndexType <= ZQBIndexUnique)
    Stream.WriteInteger(FOwnerConstraintID);
  if (FIndexType == ZQBIndexText) {
    Stream.WriteInteger(FTextWordLength);
    Stream.WriteInteger(FTextFilterTypeColumnID);
    // From 2.03 the word generator is stored by name, before that by ID.
    if (Version() >= kVersion203)
      Stream.WriteString(FWordGeneratorName);
    else
      Stream.WriteInteger(FWordGeneratorID);
  }
}

void TZQBIndex::Load(TZQBMemoryStream& Stream) {
  TZQBCatalogObject::Load(Stream);
  FIndexType = Stream.ReadInteger();
  FIndexColumns->Load(Stream);
  // Cleared first, so an object that is loaded again as a plain or text index does not keep the
  // owner of its earlier content.
  FOwnerConstraintID = 0;
  if (FIndexType >= ZQBIndexPrimaryKey && FIndexType <= ZQBIndexUnique)
    FOwnerConstraintID = Stream.ReadInteger();
  FTextFilterTypeColumn = nullptr;
  if (FIndexType == ZQBIndexText) {
    FTextWordLength = Stream.ReadInteger();
    FTextFilterTypeColumnID = Stream.ReadInteger();
    if (Version() >= kVersion203) {
      FWordGeneratorName.clear();
      Stream.ReadString(FWordGeneratorName);
    } else {
      FWordGeneratorID = Stream.ReadInteger();
    }
  }
  // The columns calculated their sizes while loading, but a text index's word length is read after
  // them. Without this second call its key size would rest on the old length.
  FIndexColumns->CalculateSizes();
}

// ---- Validation --------------------------------------------------------------------------------

void TZQBIndex::IndexError(const std::u16string& Message) const {
  MetadataError(Message, 0, 0);
  // MetadataError always raises; the compiler cannot see through the call.
  throw EZQBException(100, Message);
}

void TZQBIndex::WordSizeBelowMinimumError() const {
  IndexError(FormatMessageText(u"The word size is below the minimum of %s", {IntToString(1)}));
}

void TZQBIndex::WordSizeAboveMaximumError() const {
  IndexError(FormatMessageText(u"The word size is above the maximum of %s",
                               {IntToString(kMaxWordLength)}));
}

void TZQBIndex::FilterTypeColumnError() const {
  IndexError(u"The text filter type column must be a CHAR column");
}

void TZQBIndex::Validate() {
  TZQBCatalogObject::Validate();
  // Must come before the page size test, because it refreshes the required size that the test
  // uses.
  FIndexColumns->Validate();
  const int32_t pageSize = Indexes() != nullptr ? Indexes()->GetIndexPageSize() : 0;
  // A page size of 0 means that no base table owns the index, and the test is skipped. Otherwise a
  // key size of 20 needs 136 bytes, so a page size of 128 would be refused.
  if (pageSize != 0 && pageSize < FIndexColumns->RequiredPageSize())
    IndexError(FormatMessageText(u"The index page size is below the required of %s",
                                 {IntToString(FIndexColumns->RequiredPageSize())}));
  FUniqueKeys = FIndexType == ZQBIndexPrimaryKey;
  if (FIndexType == ZQBIndexText) {
    // Word lengths from 1 to 1024 are accepted, both ends included.
    if (FTextWordLength < 1) WordSizeBelowMinimumError();
    if (FTextWordLength > kMaxWordLength) WordSizeAboveMaximumError();
    TZQBColumn* filter = GetTextFilterTypeColumn();
    if (filter != nullptr && filter->DataType() != ZQB_DT_CHAR) FilterTypeColumnError();
  }
}

void TZQBIndex::CheckSystemObject() const {
  // An index owned by a constraint is treated as a system object: this check raises for it.
  if (FOwnerConstraintID != 0) SystemObjectError();
}

// ---- SQL ---------------------------------------------------------------------------------------

std::u16string TZQBIndex::TableName() const {
  const TZQBConfigObject* table = Indexes() != nullptr ? Indexes()->Parent() : nullptr;
  return table != nullptr ? table->Name() : std::u16string();
}

std::u16string TZQBIndex::WordGeneratorText() const {
  // The built-in generator when none is stored.
  return FWordGeneratorName.empty() ? std::u16string(u"Default") : FWordGeneratorName;
}

// Builds the text that follows CREATE or ALTER, such as INDEX "ix" ON "t" ("a" DESC). The
// attribute lines are left out for ALTER, where GetAlterAttributesSQL supplies just the changed
// ones.
std::u16string TZQBIndex::GetIndexDefinitionSQL(bool IncludeAttributes) {
  std::u16string result;
  if (FIndexType == ZQBIndexPlain) result = u"INDEX ";
  if (FIndexType == ZQBIndexText) result = u"TEXT INDEX ";
  result += Quoted(Name()) + u" ON " + Quoted(TableName()) + u" (";
  for (int32_t i = 0; i < FIndexColumns->Count(); ++i) {
    if (i > 0) result += FIndexColumns->GetCreateSQLSeparator();
    result += FIndexColumns->GetIndexColumn(i)->GetCreateSQL(false, false, false);
  }
  result += u")";
  if (!IncludeAttributes) return result;
  if (!Description().empty())
    result += u"\r\nDESCRIPTION " + TrimmedLiteral(Description());
  if (FIndexType == ZQBIndexText) {
    result += u"\r\nINDEXED WORD LENGTH " + IntToString(FTextWordLength);
    if (TZQBColumn* filter = GetTextFilterTypeColumn())
      result += u"\r\nFILTER TYPE COLUMN " + Quoted(filter->Name());
    result += u"\r\nWORD GENERATOR " + Quoted(WordGeneratorText());
  }
  return result;
}

// This object is the present state and Target the wanted one; values are taken from Target, and
// attributes that agree are omitted.
std::u16string TZQBIndex::GetAlterAttributesSQL(TZQBIndex* Target) {
  std::u16string result;
  if (Description() != Target->Description())
    result += u"\r\nDESCRIPTION " + TrimmedLiteral(Target->Description());
  if (Target->FIndexType != ZQBIndexText) return result;
  if (FTextWordLength != Target->FTextWordLength)
    result += u"\r\nINDEXED WORD LENGTH " + IntToString(Target->FTextWordLength);
  TZQBColumn* targetFilter = Target->GetTextFilterTypeColumn();
  // When Target has no filter column, the clause is written with an empty name.
  if (targetFilter != GetTextFilterTypeColumn())
    result += u"\r\nFILTER TYPE COLUMN " +
              Quoted(targetFilter != nullptr ? targetFilter->Name() : std::u16string());
  // Compares the texts and not the stored names, so an index with no generator name equals one
  // that names "Default".
  if (!EqualsIgnoreCase(WordGeneratorText(), Target->WordGeneratorText()))
    result += u"\r\nWORD GENERATOR " + Quoted(Target->WordGeneratorText());
  return result;
}

std::u16string TZQBIndex::GetCreateSQL(bool, bool, bool) {
  // Indexes of the constraint types have no CREATE text of their own; they come into being with
  // their constraint.
  if (FIndexType != ZQBIndexPlain && FIndexType != ZQBIndexText) return {};
  return u"CREATE " + GetIndexDefinitionSQL(true);
}

std::u16string TZQBIndex::GetDropSQL(bool, bool) {
  return u"DROP INDEX " + Quoted(Name()) + u" FROM " + Quoted(TableName());
}

// Leaves the statement in FAlterSQL. For an alteration the definition comes from the target and
// the attribute lines from the difference between the two; if they compare equal by name, the text
// is emptied. Difference types other than new and altered give a DROP.
void TZQBIndex::BuildAlterSQL(int32_t DifferenceType, TZQBConfigObject* TargetObject, char16_t) {
  switch (DifferenceType) {
    case ZQBDifferenceNew:
      FAlterSQL = GetCreateSQL(false, false, false);
      break;
    case ZQBDifferenceAltered: {
      auto* target = dynamic_cast<TZQBIndex*>(TargetObject);
      if (target == nullptr || Compare(TargetObject, false))
        FAlterSQL.clear();
      else
        FAlterSQL = u"ALTER " + target->GetIndexDefinitionSQL(false) + GetAlterAttributesSQL(target);
      break;
    }
    default:
      FAlterSQL = GetDropSQL(false, false);
      break;
  }
}

// Splits Text into words with this index's generator and word length; the caller owns the list.
// The collation of the first index column governs both the splitting and the list, and an index
// without columns uses 0.
std::unique_ptr<TZQBWordList> TZQBIndex::BuildWordList(const std::u16string& Text,
                                                       bool SearchWords) {
  TZQBIndexColumn* column =
      FIndexColumns->Count() > 0 ? FIndexColumns->GetIndexColumn(0) : nullptr;
  const int32_t collation = column != nullptr ? column->Collation() : 0;
  TZQBConfig* config = Config();
  TZQBWordGenerator* generator = nullptr;
  // With no stored generator name the pointer stays null and is passed on as such.
  if (config != nullptr && config->WordGenerators() != nullptr && !FWordGeneratorName.empty())
    generator = static_cast<TZQBWordGenerator*>(
        config->WordGenerators()->FindByName(FWordGeneratorName, true));
  TZQBStringsList words;
  GetTextIndexWords(config, generator, collation, std::u16string(), Text, FTextWordLength,
                    SearchWords, words);
  auto list = std::make_unique<TZQBWordList>(uint32_t(collation));
  for (int32_t i = 0; i < words.Count(); ++i) list->Add(words.Strings()[size_t(i)]);
  return list;
}

// ---- Indexes -----------------------------------------------------------------------------------

TZQBConfigObject* TZQBIndexes::CreateObject() { return new TZQBIndex(Config(), Catalog()); }

TZQBColumns* TZQBIndexes::GetColumns() const {
  // Null when the list has no table as its parent; index columns then resolve to null as well.
  auto* table = dynamic_cast<TZQBVirtualTable*>(Parent());
  return table != nullptr ? table->Columns() : nullptr;
}

int32_t TZQBIndexes::GetIndexPageSize() const {
  auto* table = dynamic_cast<TZQBBaseTable*>(Parent());
  // The 0 for a list outside a base table switches off the page size test in TZQBIndex::Validate.
  return table != nullptr ? table->IndexPageSize() : 0;
}

// Returns the position of the first index of the type, or -1; later ones of the same type are not
// reported.
int32_t TZQBIndexes::GetIndexNumberForType(int32_t IndexType) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetIndex(i)->IndexType() == IndexType) return i;
  return -1;
}

namespace {

// A search term and an index column agree on the column and, for character
// columns, on the collation.
bool KeyAgrees(const TZQBExprToken* Term, TZQBIndexColumn* Column) {
  TZQBColumn* source = Column->GetSourceColumn();
  if (source == nullptr) return false;
  // The origin name goes before the term's own name when it is filled.
  const std::u16string& name = Term->OriginName.empty() ? Term->Name : Term->OriginName;
  if (!EqualsIgnoreCase(name, source->Name())) return false;
  // Collations matter for CHAR columns only; for other types the name is enough.
  return source->DataType() != ZQB_DT_CHAR || Term->Collation == Column->Collation();
}

// Like KeyAgrees, but allows for the bit that a text index adds to an inherited collation. With a
// stored 1048581 (5 plus the bit), a term with collation 5 matches if the collation was inherited;
// an explicit one must match exactly.
bool TextAgrees(const TZQBExprToken* Term, TZQBIndexColumn* Column) {
  TZQBColumn* source = Column->GetSourceColumn();
  if (source == nullptr) return false;
  int32_t collation = Column->Collation();
  if (collation != Term->Collation && Column->DefaultCollation()) collation &= ~kIgnoreCaseBit;
  return collation == Term->Collation && EqualsIgnoreCase(Term->Name, source->Name());
}

}  // namespace

// Finds the non-text index with the smallest key that can serve the term, or -1. A single term
// must match the first column. A row value must match the leading columns in order: (a, b) fits an
// index on (a, b, c) but not one on (b, a).
int32_t TZQBIndexes::GetIndexNumberForToken(const TZQBExprToken* Token) const {
  int32_t best = -1;
  for (int32_t i = 0; i < Count(); ++i) {
    TZQBIndex* index = GetIndex(i);
    TZQBIndexColumns* columns = index->IndexColumns();
    if (index->IndexType() == ZQBIndexText || columns->Count() == 0) continue;
    bool qualifies;
    if (Token->TokenType == ttROWVALUE) {
      const int32_t n = Token->NumArguments();
      qualifies = n > 0 && columns->Count() >= n;
      for (int32_t a = 0; qualifies && a < n; ++a) {
        const TZQBExprToken* argument = Token->Argument(a);
        // The matched columns must share one direction, because a row comparison maps to a single
        // run of keys only if they sort the same way.
        qualifies = argument != nullptr && KeyAgrees(argument, columns->GetIndexColumn(a)) &&
                    columns->GetIndexColumn(a)->Descending() ==
                        columns->GetIndexColumn(0)->Descending();
      }
    } else {
      qualifies = KeyAgrees(Token, columns->GetIndexColumn(0));
    }
    // The strict comparison keeps the earlier index on a tie. With key sizes 12, 8 and 8 the
    // second index wins.
    if (qualifies && (best < 0 || columns->KeySize() < GetIndex(best)->IndexColumns()->KeySize()))
      best = i;
  }
  return best;
}

// Takes the first text index that fits; key sizes and directions play no part. A row value must
// again match the leading columns in order, here with the collation rule of TextAgrees.
int32_t TZQBIndexes::GetTextIndexNumberForToken(const TZQBExprToken* Token) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TZQBIndex* index = GetIndex(i);
    TZQBIndexColumns* columns = index->IndexColumns();
    if (index->IndexType() != ZQBIndexText || columns->Count() == 0) continue;
    bool qualifies;
    if (Token->TokenType == ttROWVALUE) {
      const int32_t n = Token->NumArguments();
      qualifies = n > 0 && columns->Count() >= n;
      for (int32_t a = 0; qualifies && a < n; ++a)
        qualifies = Token->Argument(a) != nullptr &&
                    TextAgrees(Token->Argument(a), columns->GetIndexColumn(a));
    } else {
      qualifies = TextAgrees(Token, columns->GetIndexColumn(0));
    }
    if (qualifies) return i;
  }
  return -1;
}
