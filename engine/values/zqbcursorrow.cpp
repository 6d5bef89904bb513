// Cursor rows, cursor columns, cursor indexes, bookmark columns and the key
// value lists of a cursor (stream forms: zqbcursorrow.h).
#include "engine/values/zqbcursorrow.h"

#include <algorithm>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/values/zqbcursor.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbvalue.h"

namespace {

[[noreturn]] void RaiseStreamReadError() { throw EZQBPlainException(u"Stream read error"); }

// Stops a read before it runs past the end of the stream. A negative size is refused as well,
// because a damaged length such as -1 would otherwise pass the comparison with Available().
void Need(const TZQBMemoryStream& Stream, int32_t Bytes) {
  if (Bytes < 0 || Stream.Available() < Bytes) RaiseStreamReadError();
}

// Bytes of the row header in the cursor-row stream form.
constexpr int32_t kRowHeaderStreamSize = 4 + 1 + 4 + 4 + 4;

}  // namespace

void RaiseNameNotFoundError(const std::u16string& TypeName, const std::u16string& Name) {
  throw EZQBException(ZQB_NOT_FOUND_ERROR,
                      FormatMessageText(u"The %s %s does not exist", {TypeName, Name}));
}

// Linear search in list order, so the first match wins. A null list gives nullptr and null members
// are stepped over; TZQBMappedColumns::Assign can put such null members in a list.
TZQBRowColumn* FindColumnByID(TZQBRowColumnList* Columns, int32_t ID) {
  if (Columns == nullptr) return nullptr;
  for (int32_t i = 0; i < Columns->Count(); ++i) {
    TZQBRowColumn* column = Columns->GetColumn(i);
    if (column != nullptr && column->ID() == ID) return column;
  }
  return nullptr;
}

// ---- TZQBCursorIndexes ---------------------------------------------------------

TZQBCursorIndex* TZQBCursorIndexes::Add(std::unique_ptr<TZQBCursorIndex> Index) {
  // The position is taken before the append, so it equals the slot the index is about to fill: 0
  // for the first, 1 for the second. Index must not be null. The returned pointer stays good while
  // more indexes are added, since the vector moves only the owning pointers, and ends with Clear.
  Index->SetPosition(Count());
  FIndexes.push_back(std::move(Index));
  return FIndexes.back().get();
}

TZQBCursorIndex* TZQBCursorIndexes::FindByName(const std::u16string& Name,
                                               bool RaiseException) const {
  for (const auto& index : FIndexes)
    if (EqualsIgnoreCase(index->Name(), Name)) return index.get();
  if (RaiseException) RaiseNameNotFoundError(u"index", Name);
  return nullptr;
}

int32_t TZQBCursorIndexes::GetIndexNumberForType(int32_t IndexType) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FIndexes[static_cast<size_t>(i)]->IndexType() == IndexType) return i;
  return -1;
}

// ---- Bookmark columns ------------------------------------------------------------

TZQBBookmarkColumn::TZQBBookmarkColumn(TZQBRowColumns* Columns,
                                       const TZQBCursorIndexColumn& FromColumn)
    : FColumns(Columns),
      FSourceColumnID(FromColumn.SourceColumn ? FromColumn.SourceColumn->ID() : 0),
      FSourceColumn(FromColumn.SourceColumn),
      FCollation(FromColumn.Collation),
      FDescending(FromColumn.Descending) {}

TZQBRowColumn* TZQBBookmarkColumn::SourceColumn() {
  // Only a successful lookup is remembered. While the ID is not found the pointer stays null and
  // the next call searches again.
  if (FSourceColumn == nullptr) FSourceColumn = FindColumnByID(FColumns, FSourceColumnID);
  return FSourceColumn;
}

void TZQBBookmarkColumns::SetColumns(TZQBRowColumns* Value) {
  // The items keep a pointer to the column list they were made with, so they cannot outlive a
  // change of list. The caller has to run AssignFromIndex again to get bookmark columns over the
  // new one.
  FColumns = Value;
  FItems.clear();
}

void TZQBBookmarkColumns::AssignFromIndex(const TZQBCursorIndex* Index) {
  FItems.clear();
  if (Index == nullptr) return;
  for (int32_t i = 0; i < Index->ColumnCount(); ++i)
    FItems.emplace_back(FColumns, Index->IndexColumn(i));
}

// ---- TZQBCursorColumn ------------------------------------------------------------

TZQBRowColumn* TZQBCursorColumn::GetSourceColumn() {
  // The ID is the lasting link and the pointer only a cache of it. After ResetReferences, Assign
  // or Load the pointer is null, and the next call finds the column again in the current layout of
  // this column's own cursor.
  if (FSourceColumn == nullptr && FCursor != nullptr)
    FSourceColumn = FindColumnByID(FCursor->Columns(), FSourceColumnID);
  return FSourceColumn;
}

void TZQBCursorColumn::SetSourceColumn(TZQBRowColumn* Value) {
  FSourceColumn = Value;
  FSourceColumnID = Value ? Value->ID() : 0;
}

// The owning cursor and the list position are not copied, so a column can be assigned from one
// that belongs to another cursor or sits at another place.
void TZQBCursorColumn::Assign(const TZQBCursorColumn* FromColumn) {
  if (FromColumn == nullptr) return;
  FName = FromColumn->FName;
  FDescription = FromColumn->FDescription;
  FReadOnly = FromColumn->FReadOnly;
  FSourceColumnID = FromColumn->FSourceColumnID;
  // The other column's pointer may lead into another cursor's layout, so it is not taken over. The
  // copied ID is resolved here on next use.
  FSourceColumn = nullptr;
}

// Position and owning cursor take no part, so columns of two different cursors can be equal. A
// null argument is unequal.
bool TZQBCursorColumn::Compare(const TZQBCursorColumn* ToColumn) const {
  return ToColumn != nullptr && EqualsIgnoreCase(FName, ToColumn->FName) &&
         FDescription == ToColumn->FDescription && FReadOnly == ToColumn->FReadOnly &&
         FSourceColumnID == ToColumn->FSourceColumnID;
}

void TZQBCursorColumn::Save(TZQBMemoryStream& Stream) {
  Stream.WriteString(FName);
  Stream.WriteString(FDescription);
  Stream.WriteBoolean(FReadOnly);
  Stream.WriteInteger(FSourceColumnID);
}

void TZQBCursorColumn::Load(TZQBMemoryStream& Stream) {
  std::u16string name;
  std::u16string description;
  Stream.ReadString(name);
  Stream.ReadString(description);
  // The fixed tail is 1 byte for the flag and 4 for the ID. Both strings are held in locals until
  // this check has passed, so a stream that ends early leaves the column's fields as they were.
  Need(Stream, 5);
  FName = name;
  FDescription = description;
  FReadOnly = Stream.ReadBoolean();
  FSourceColumnID = Stream.ReadInteger();
  FSourceColumn = nullptr;
}

// ---- TZQBCursorColumns -----------------------------------------------------------

TZQBCursorColumns::~TZQBCursorColumns() { Clear(); }

void TZQBCursorColumns::Add(TZQBCursorColumn* Column) {
  if (FOwnsObjects) {
    // An owning list is responsible for the column from the moment of the call. If push_back
    // throws, the guard deletes the column, so the caller must not delete it too; once it is
    // stored, the guard lets go.
    std::unique_ptr<TZQBCursorColumn> guard(Column);
    FItems.push_back(Column);
    guard.release();
    Column->SetPosition(Count() - 1);
  } else {
    // The position is left alone here, so a column picked into a selection keeps its index in the
    // cursor's own list.
    FItems.push_back(Column);
  }
}

void TZQBCursorColumns::Clear() {
  if (FOwnsObjects) {
    while (!FItems.empty()) {
      TZQBCursorColumn* last = FItems.back();
      // The pointer leaves the list before the object is deleted, so the list never holds a
      // pointer to a destroyed column.
      FItems.pop_back();
      delete last;
    }
  }
  FItems.clear();
}

TZQBCursorColumn* TZQBCursorColumns::FindByName(const std::u16string& Name,
                                                bool RaiseException) const {
  for (TZQBCursorColumn* column : FItems)
    if (EqualsIgnoreCase(column->Name(), Name)) return column;
  if (RaiseException) RaiseNameNotFoundError(u"column", Name);
  return nullptr;
}

int32_t TZQBCursorColumns::IndexOf(const TZQBCursorColumn* Column) const {
  const auto found = std::find(FItems.begin(), FItems.end(), Column);
  return found == FItems.end() ? -1 : static_cast<int32_t>(found - FItems.begin());
}

// Members are written as positions in the cursor's full column list, not as names or IDs. The
// stream therefore only makes sense to a cursor whose CursorColumns have the same order.
void TZQBMappedCursorColumns::Save(TZQBMemoryStream& Stream) const {
  TZQBCursorColumns* all = FCursor->CursorColumns();
  Stream.WriteInteger(Count());
  for (TZQBCursorColumn* column : FItems) Stream.WriteInteger(all->IndexOf(column));
}

void TZQBMappedCursorColumns::Load(TZQBMemoryStream& Stream) {
  TZQBCursorColumns* all = FCursor->CursorColumns();
  Need(Stream, 4);
  const int32_t count = Stream.ReadInteger();
  // Each position takes 4 bytes, so the count is checked against what is left before memory is
  // reserved for it. With 10 bytes left, a count of 2 is accepted and 3 is refused.
  if (count < 0 || count > Stream.Available() / 4) RaiseStreamReadError();
  std::vector<TZQBCursorColumn*> items;
  items.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t position = Stream.ReadInteger();
    if (position < 0 || position >= all->Count()) RaiseStreamReadError();
    items.push_back(all->GetCursorColumn(position));
  }
  // The selection is replaced only after every position has been checked; a refused stream leaves
  // the old one in place.
  FItems = std::move(items);
}

void TZQBMappedColumns::Assign(TZQBMappedCursorColumns* FromColumns) {
  FItems.clear();
  if (FromColumns == nullptr) return;
  // A member whose source column cannot be resolved is added as nullptr, not skipped, so index i
  // here still matches index i in FromColumns.
  for (int32_t i = 0; i < FromColumns->Count(); ++i)
    FItems.push_back(FromColumns->GetCursorColumn(i)->SourceColumn());
}

// ---- Row values and keys ----------------------------------------------------------

TZQBCursorRowValues::TZQBCursorRowValues(TZQBCursorRow* Owner, TZQBRowColumns* ColumnsToUse,
                                         bool CreateComputed)
    : TZQBRowValues(Owner->Cursor()->CharacterSet(), ColumnsToUse, CreateComputed),
      FCursorRow(Owner) {
  SetBufferStream(Owner->BufferStream());
}

void TZQBCursorRowValues::ReadBlobStream(int32_t BlockNumber, TZQBMemoryStream* BlobStream,
                                         bool Decompress) {
  // The version is read from the row at the time of the call, so the row's header must be set
  // before a BLOB is fetched. WriteBlobStream differs: it passes on the version its caller gives.
  FCursorRow->Cursor()->ReadBlobStream(FCursorRow->Version(), BlockNumber, BlobStream,
                                       Decompress);
}

void TZQBCursorRowValues::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber,
                                          TZQBMemoryStream* BlobStream, int32_t BlobCompression,
                                          int32_t& CompressedSize) {
  FCursorRow->Cursor()->WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression,
                                        CompressedSize);
}

void TZQBCursorRowValues::EvaluateExpr(TZQBExprToken* ExprTokens, TZQBValue* ResultValue) {
  FCursorRow->Cursor()->EvaluateExpr(ExprTokens, this, ResultValue);
}

namespace {

// The active index is looked up on every call, so the collation and direction that the key lists
// report change as soon as the cursor switches index. With no active index or a position outside
// it the result is nullptr, which the callers turn into collation 0 and ascending.
const TZQBCursorIndexColumn* ActiveIndexColumn(TZQBCursor* Cursor, int32_t Index) {
  TZQBCursorIndex* index = Cursor ? Cursor->ActiveIndexObject() : nullptr;
  if (index == nullptr || Index < 0 || Index >= index->ColumnCount()) return nullptr;
  return &index->IndexColumn(Index);
}

}  // namespace

TZQBCursorKeyValues::TZQBCursorKeyValues(TZQBCursorRow* Owner)
    : TZQBKeyValues(Owner->Cursor()->CharacterSet()), FCursorRow(Owner) {}

int32_t TZQBCursorKeyValues::GetColumnCollation(int32_t Index) {
  const TZQBCursorIndexColumn* column = ActiveIndexColumn(FCursorRow->Cursor(), Index);
  return column ? column->Collation : 0;
}

bool TZQBCursorKeyValues::GetColumnDescending(int32_t Index) {
  const TZQBCursorIndexColumn* column = ActiveIndexColumn(FCursorRow->Cursor(), Index);
  return column ? column->Descending : false;
}

int32_t TZQBCursorKeyValues::GetRowID() {
  TZQBCursorIndex* index = FCursorRow->Cursor()->ActiveIndexObject();
  if (index == nullptr) return 0;
  const int32_t type = index->IndexType();
  // For other index types, the primary key (1) and text (4) among them, the row ID is reported as
  // 0. An empty value list or a null first value gives 0 as well.
  if (type != 0 && type != 2 && type != 3) return 0;
  TZQBValues* values = FCursorRow->Values();
  if (values->Count() == 0 || values->Items(0)->Null()) return 0;
  return values->Items(0)->AsInteger();
}

TZQBContainedCursorKeyValues::TZQBContainedCursorKeyValues(TZQBCursor* Owner)
    : TZQBKeyValues(Owner->CharacterSet()), FCursor(Owner) {
  TZQBCursorIndex* index = Owner->ActiveIndexObject();
  if (index == nullptr) return;
  for (int32_t i = 0; i < index->ColumnCount(); ++i) {
    const TZQBCursorIndexColumn& column = index->IndexColumn(i);
    auto value = std::make_unique<TZQBContainedValue>(FCharacterSet);
    // An index column without a source column still gets a value, only an untyped one, so value i
    // belongs to index column i.
    if (TZQBRowColumn* source = column.SourceColumn) {
      value->SetDataType(source->DataType());
      value->SetSubType(source->SubType());
      value->SetLength(source->Length());
      value->SetScale(source->Scale());
    }
    // The collation comes from the index column, not from the source column, because the key has
    // to compare in the order of the index.
    value->SetCollation(column.Collation);
    Add(value.get());
    // The base list holds a plain pointer to the value while FOwned keeps the value alive.
    FOwned.push_back(std::move(value));
  }
}

// FOwned is destroyed before the base class, so the base list must drop its pointers here or it
// would be left pointing at destroyed values.
TZQBContainedCursorKeyValues::~TZQBContainedCursorKeyValues() { DeleteAll(); }

int32_t TZQBContainedCursorKeyValues::GetColumnCollation(int32_t Index) {
  const TZQBCursorIndexColumn* column = ActiveIndexColumn(FCursor, Index);
  return column ? column->Collation : 0;
}

bool TZQBContainedCursorKeyValues::GetColumnDescending(int32_t Index) {
  const TZQBCursorIndexColumn* column = ActiveIndexColumn(FCursor, Index);
  return column ? column->Descending : false;
}

TZQBContainedCursorColumnValues::TZQBContainedCursorColumnValues(int32_t CharacterSetToUse,
                                                                 TZQBCursorColumns* Columns)
    : TZQBValues(CharacterSetToUse), FCursorColumns(Columns) {
  if (Columns == nullptr) return;
  for (int32_t i = 0; i < Columns->Count(); ++i) {
    auto value = std::make_unique<TZQBContainedValue>(FCharacterSet);
    // Here the collation is the source column's own, as no index is involved. A column without a
    // source still gets an untyped value, which keeps the values in step with Columns.
    if (TZQBRowColumn* source = Columns->GetCursorColumn(i)->SourceColumn()) {
      value->SetDataType(source->DataType());
      value->SetSubType(source->SubType());
      value->SetLength(source->Length());
      value->SetScale(source->Scale());
      value->SetCollation(source->Collation());
    }
    Add(value.get());
    // Ownership passes to the list only once Add has returned; if Add throws, the unique_ptr still
    // frees the value. There is no FOwned list in this class.
    value.release();
  }
}

// ---- TZQBCursorRow -------------------------------------------------------------------

TZQBCursorRow::TZQBCursorRow(TZQBCursor* Owner, bool CreateComputedColumns)
    : FCursor(Owner), FBufferStream(std::make_unique<TZQBMemoryStream>(Owner->CharacterSet())) {
  TZQBRowColumns* columns = Owner->Columns();
  // The buffer is never smaller than a row header, even when the layout reports a smaller row
  // size. It must exist before FValues is created, whose constructor takes BufferStream() from
  // this row.
  FBufferStream->SetSize(std::max(columns->RowsetRowSize(), ZQB_ROW_HEADER_SIZE));
  FValues = std::make_unique<TZQBCursorRowValues>(this, columns, CreateComputedColumns);
  FValues->Clear();
  FBookmarkValues = std::make_unique<TZQBBookmarkValues>(this);
  FKeyValues = std::make_unique<TZQBCursorKeyValues>(this);
  // Runs last because it fills FBookmarkValues with pointers to values held by FValues, so both
  // have to exist.
  ResetBookmarkValues();
}

TZQBCursorRow::~TZQBCursorRow() {
  // The reference lists go before the values they point at.
  FKeyValues.reset();
  FBookmarkValues.reset();
  FValues.reset();
}

void TZQBCursorRow::Assign(TZQBCursorRow* FromRow) {
  FNumber = FromRow->FNumber;
  FStatus = FromRow->FStatus;
  FVersion = FromRow->FVersion;
  FUpdateCounter = FromRow->FUpdateCounter;
  FInternalCounter = FromRow->FInternalCounter;
  // The values are assigned into the existing FValues object, which is not replaced, since the
  // bookmark and key lists refer to this row's own values.
  FValues->Assign(FromRow->FValues.get());
}

void TZQBCursorRow::Save(TZQBMemoryStream& Stream) { Save(Stream, false, false); }

void TZQBCursorRow::Load(TZQBMemoryStream& Stream) { Load(Stream, false, false); }

void TZQBCursorRow::Save(TZQBMemoryStream& Stream, bool StreamModified, bool StreamBlobs) {
  Stream.WriteInteger(FNumber);
  Stream.WriteByte(FStatus);
  Stream.WriteInteger(FVersion);
  Stream.WriteInteger(FUpdateCounter);
  Stream.WriteInteger(FInternalCounter);
  FValues->Save(Stream, StreamModified);
  if (!StreamBlobs) return;
  // The BLOBs are collected first because their count is written ahead of them. Computed columns
  // are left out, which is also what the cast to TZQBStaticRowValue relies on. One modified BLOB
  // of 3 bytes makes a section of 4 + 4 + 4 + 3 = 15 bytes.
  std::vector<TZQBStaticRowValue*> blobs;
  for (int32_t i = 0; i < FValues->Count(); ++i) {
    TZQBRowValue* value = FValues->RowValue(i);
    if (value->Column()->DataType() != ZQB_DT_BLOB || value->Column()->Computed() ||
        !value->Modified())
      continue;
    blobs.push_back(static_cast<TZQBStaticRowValue*>(value));
  }
  Stream.WriteInteger(static_cast<int32_t>(blobs.size()));
  for (TZQBStaticRowValue* value : blobs) {
    TZQBMemoryStream* blob = value->GetBlobStream();
    // A missing stream and an empty one are both written as length 0 with no bytes after it.
    const int32_t size = blob ? blob->Size() : 0;
    Stream.WriteInteger(value->Column()->Position());
    Stream.WriteInteger(size);
    if (size > 0) Stream.Write(blob->Memory(), size);
  }
}

void TZQBCursorRow::Load(TZQBMemoryStream& Stream, bool StreamModified, bool StreamBlobs) {
  // The header is 17 bytes and is checked as a whole, so the five reads below need no checks of
  // their own. Both flags must be the ones the row was saved with, as the stream does not record
  // them.
  Need(Stream, kRowHeaderStreamSize);
  const int32_t start = Stream.Position();
  const int32_t number = Stream.ReadInteger();
  const uint8_t status = Stream.ReadByte();
  const int32_t version = Stream.ReadInteger();
  const int32_t updateCounter = Stream.ReadInteger();
  const int32_t internalCounter = Stream.ReadInteger();
  try {
    FValues->Load(Stream, StreamModified);
  } catch (...) {
    // When the values cannot be loaded, the stream goes back to where the row began and the error
    // is passed on. The header fields are still in locals at that point, so the row keeps its old
    // ones.
    Stream.Position(start);
    throw;
  }
  FNumber = number;
  FStatus = status;
  FVersion = version;
  FUpdateCounter = updateCounter;
  FInternalCounter = internalCounter;
  if (!StreamBlobs) return;
  Need(Stream, 4);
  const int32_t count = Stream.ReadInteger();
  // Every entry has at least 8 bytes, its position and its length. With 20 bytes left, a count of
  // 3 is refused before the loop starts.
  if (count < 0 || count > Stream.Available() / 8) RaiseStreamReadError();
  for (int32_t i = 0; i < count; ++i) {
    Need(Stream, 8);
    const int32_t position = Stream.ReadInteger();
    const int32_t length = Stream.ReadInteger();
    if (position < 0 || position >= FValues->Count()) RaiseStreamReadError();
    TZQBRowValue* value = FValues->RowValue(position);
    // The position comes from the stream, so the column is checked before the cast below; Save
    // writes only BLOB columns that are not computed.
    if (value->Column()->DataType() != ZQB_DT_BLOB || value->Column()->Computed())
      RaiseStreamReadError();
    Need(Stream, length);
    // The bytes are handed over straight from the stream's memory, which does not move the
    // position, so it is advanced by hand afterwards. The check of length above has to come first.
    const uint8_t* bytes = Stream.Memory() + Stream.Position();
    static_cast<TZQBStaticRowValue*>(value)->LoadBlobStreamBytes(bytes, length);
    Stream.Position(Stream.Position() + length);
  }
}

void TZQBCursorRow::ResetBookmarkValues() {
  // Only the references are dropped; the values belong to FValues. The list does not follow the
  // cursor's bookmark columns by itself, so this has to be called again after they change.
  FBookmarkValues->DeleteAll();
  TZQBBookmarkColumns* columns = FCursor->BookmarkColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TZQBRowColumn* source = columns->GetColumn(i).SourceColumn();
    if (source == nullptr || source->Position() < 0 || source->Position() >= FValues->Count())
      continue;
    FBookmarkValues->Add(FValues->Items(source->Position()));
  }
}

bool TZQBCursorRow::Compare(TZQBCursorRow* RowToCompare) {
  // The cheap header fields are compared first, so the values are looked at only when all five
  // agree.
  return FNumber == RowToCompare->FNumber && FStatus == RowToCompare->FStatus &&
         FVersion == RowToCompare->FVersion && FUpdateCounter == RowToCompare->FUpdateCounter &&
         FInternalCounter == RowToCompare->FInternalCounter &&
         FValues->Compare(RowToCompare->FValues.get(), 0, false) == 0;
}

void TZQBCursorRow::Initialize() { FValues->Clear(); }
