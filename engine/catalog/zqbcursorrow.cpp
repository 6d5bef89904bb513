// Cursor rows, cursor columns, cursor indexes, bookmark columns and the key
// value lists of a cursor (stream forms: zqbcursorrow.h).
#include "engine/catalog/zqbcursorrow.h"

#include <algorithm>

#include "engine/catalog/zqbcursor.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbvalue.h"

namespace {

// Ties a row's buffer, typed values, bookmark references and key references to one cursor, and
// maps visible and bookmark columns onto layout columns by ID. A row builds its buffer first, then
// the values over it, then the lists that refer to those values. Source columns are looked up when
// first asked for and cached, so a change of layout has to drop the cached pointers. Collation and
// sort direction of keys come from the cursor's active index at the time of the call. The loading
// code checks counts, lengths and positions before using them.
[[noreturn]] void RaiseStreamReadError() { throw EZQBPlainException(u"Stream read error"); }

void Need(const TZQBMemoryStream& Stream, int32_t Bytes) {
  // Lengths read from a stream are passed in here as they are, so a negative one has to fail too;
  // it would otherwise pass the comparison with Available.
  if (Bytes < 0 || Stream.Available() < Bytes) RaiseStreamReadError();
}

// Bytes of the row header in the cursor-row stream form.
constexpr int32_t kRowHeaderStreamSize = 4 + 1 + 4 + 4 + 4;

// The layout column with that ID; nullptr when none.
TZQBColumn* FindColumnByID(TZQBColumns* Columns, int32_t ID) {
  return Columns != nullptr ? static_cast<TZQBColumn*>(Columns->FindByID(ID, false)) : nullptr;
}

}  // namespace

// ---- TZQBCursorIndexes ---------------------------------------------------------

TZQBCursorIndexes::TZQBCursorIndexes(TZQBCursor* Owner)
    : TZQBIndexes(nullptr, nullptr), FCursor(Owner) {
  // The base list is built without a config or catalogue, so the character set comes from the
  // cursor and the version is set by hand.
  SetCatalogCharacterSet(Owner->CharacterSet());
  SetCatalogVersion(ZQBCurrentConfigVersion);
}

TZQBColumns* TZQBCursorIndexes::GetColumns() const { return FCursor->Columns(); }

// ---- Bookmark columns ------------------------------------------------------------

void TZQBBookmarkColumn::AssignFromIndexColumn(TZQBIndexColumn* FromColumn) {
  // The fields are copied without references, then the column already resolved by the index is
  // stored, so a copy made this way needs no lookup by ID unless its references are reset or the
  // index had none.
  Assign(FromColumn, false);
  FSourceColumn = FromColumn->GetSourceColumn();
}

// A failed lookup leaves the cache null, so the next call searches again and finds a column added
// to the layout in the meantime.
TZQBColumn* TZQBBookmarkColumn::GetSourceColumn() {
  if (FSourceColumn == nullptr) {
    auto* owner = dynamic_cast<TZQBBookmarkColumns*>(Parent());
    FSourceColumn = FindColumnByID(owner ? owner->Columns() : nullptr, SourceColumnID());
  }
  return FSourceColumn;
}

void TZQBBookmarkColumn::ResetReferences() {
  TZQBIndexColumn::ResetReferences();
  FSourceColumn = nullptr;
}

// GetColumn and AssignFromIndex cast members to TZQBBookmarkColumn without a check, so the list
// must keep creating exactly this kind of object.
TZQBConfigObject* TZQBBookmarkColumns::CreateObject() {
  return new TZQBBookmarkColumn(Config(), Catalog());
}

// The existing copies may cache pointers into the old layout, so they are cleared with the change.
// The list then stays empty until AssignFromIndex fills it again.
void TZQBBookmarkColumns::SetColumns(TZQBColumns* Value) {
  FColumns = Value;
  Clear();
}

void TZQBBookmarkColumns::AssignFromIndex(TZQBIndex* Index) {
  Clear();
  if (Index == nullptr) return;
  TZQBIndexColumns* columns = Index->IndexColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    auto* column = static_cast<TZQBBookmarkColumn*>(GetNewObject());
    try {
      column->AssignFromIndexColumn(columns->GetIndexColumn(i));
      Add(column);
    } catch (...) {
      // Until Add succeeds the new column does not belong to the list, so it is freed here before
      // the error goes on.
      delete column;
      throw;
    }
  }
}

// ---- TZQBCursorColumn ------------------------------------------------------------

TZQBCursor* TZQBCursorColumn::Cursor() const {
  // The cursor is reached through the parent list; a column whose parent is missing or of another
  // kind has no cursor, and its source column then cannot be looked up.
  auto* owner = dynamic_cast<TZQBCursorColumns*>(Parent());
  return owner != nullptr ? owner->Cursor() : nullptr;
}

TZQBColumn* TZQBCursorColumn::GetSourceColumn() {
  if (FSourceColumn == nullptr) {
    TZQBCursor* cursor = Cursor();
    FSourceColumn = FindColumnByID(cursor ? cursor->Columns() : nullptr, FSourceColumnID);
  }
  return FSourceColumn;
}

// The ID is kept beside the pointer so that the column can be found again after ResetReferences. A
// null column is stored as ID 0.
void TZQBCursorColumn::SetSourceColumn(TZQBColumn* Value) {
  FSourceColumn = Value;
  FSourceColumnID = Value ? Value->ID() : 0;
}

void TZQBCursorColumn::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  if (FromObject == nullptr) return;
  TZQBCatalogObject::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TZQBCursorColumn*>(FromObject)) {
    FSourceColumnID = from->FSourceColumnID;
    // The other column's pointer may lead into another cursor's layout. Dropping the cache makes
    // this column resolve the copied ID in its own cursor.
    FSourceColumn = nullptr;
  }
}

// Source columns are compared by ID, not by resolved pointer, so columns of two cursors can be
// equal and neither needs to be resolved first.
bool TZQBCursorColumn::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TZQBCursorColumn*>(ObjectToCompare);
  return other != nullptr && TZQBCatalogObject::Compare(ObjectToCompare, CompareID) &&
         FSourceColumnID == other->FSourceColumnID;
}

void TZQBCursorColumn::ResetReferences() {
  TZQBCatalogObject::ResetReferences();
  FSourceColumn = nullptr;
}

void TZQBCursorColumn::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBCatalogObject::Save(Stream, CRCOnly);
  // The source ID is written in the checksum form as well, so mapping the column to another source
  // changes the checksummed data.
  Stream.WriteInteger(FSourceColumnID);
}

void TZQBCursorColumn::Load(TZQBMemoryStream& Stream) {
  // The base record reads zeros past the end: measure it on a scratch
  // object first, so that a short record changes nothing.
  const int32_t start = Stream.Position();
  {
    TZQBCatalogObject probe(nullptr, nullptr);
    probe.Load(Stream);
  }
  // The probe has moved the stream past the base record, so the four bytes tested are those of the
  // source column ID. The position then goes back to the start for the real load, and also before
  // the error is raised.
  const bool whole = Stream.Available() >= 4;
  Stream.Position(start);
  if (!whole) RaiseStreamReadError();
  TZQBCatalogObject::Load(Stream);
  FSourceColumnID = Stream.ReadInteger();
  FSourceColumn = nullptr;
}

// ---- TZQBCursorColumns -----------------------------------------------------------

TZQBCursorColumns::TZQBCursorColumns(TZQBCursor* Owner, bool OwnsObjects)
    : TZQBCatalogObjects(nullptr, nullptr, OwnsObjects), FCursor(Owner) {
  SetCatalogCharacterSet(Owner->CharacterSet());
  SetCatalogVersion(ZQBCurrentConfigVersion);
}

TZQBConfigObject* TZQBCursorColumns::CreateObject() {
  return new TZQBCursorColumn(Config(), Catalog());
}

int32_t TZQBCursorColumns::IndexOf(const TZQBCursorColumn* Column) const {
  // Members are matched by address, so another column object with the same name or ID is not
  // found.
  const auto found = std::find(FObjects.begin(), FObjects.end(), Column);
  return found == FObjects.end() ? -1 : static_cast<int32_t>(found - FObjects.begin());
}

// Members are written as positions because pointers mean nothing in a stream. A selection of the
// columns at positions 2 and 0 is written as the integers 2, 2, 0: the count, then the positions
// in selection order.
void TZQBMappedCursorColumns::Save(TZQBMemoryStream& Stream, bool) {
  TZQBCursorColumns* all = FCursor->CursorColumns();
  Stream.WriteInteger(Count());
  for (int32_t i = 0; i < Count(); ++i) Stream.WriteInteger(all->IndexOf(GetCursorColumn(i)));
}

void TZQBMappedCursorColumns::Load(TZQBMemoryStream& Stream) {
  TZQBCursorColumns* all = FCursor->CursorColumns();
  Need(Stream, 4);
  const int32_t count = Stream.ReadInteger();
  // An entry takes four bytes, so with 10 bytes left a count above 2 is refused. This also keeps a
  // damaged count from reserving a huge vector.
  if (count < 0 || count > Stream.Available() / 4) RaiseStreamReadError();
  std::vector<TZQBCursorColumn*> items;
  items.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t position = Stream.ReadInteger();
    if (position < 0 || position >= all->Count()) RaiseStreamReadError();
    items.push_back(all->GetCursorColumn(position));
  }
  // The old selection is cleared after the whole stream has been checked, so an error raised above
  // leaves it in place.
  Clear();
  for (TZQBCursorColumn* column : items) Add(column);
}

void TZQBMappedColumns::Assign(TZQBMappedCursorColumns* FromColumns) {
  Clear();
  if (FromColumns == nullptr) return;
  for (int32_t i = 0; i < FromColumns->Count(); ++i)
    Add(FromColumns->GetCursorColumn(i)->SourceColumn());
}

// ---- Row values and keys ----------------------------------------------------------

TZQBCursorRowValues::TZQBCursorRowValues(TZQBCursorRow* Owner, TZQBRowColumns* ColumnsToUse,
                                         bool CreateComputed)
    : TZQBRowValues(Owner->Cursor()->CharacterSet(), ColumnsToUse, CreateComputed),
      FCursorRow(Owner) {
  // The values work on the row's own buffer, so the row must have created its buffer stream before
  // it constructs them.
  SetBufferStream(Owner->BufferStream());
}

void TZQBCursorRowValues::ReadBlobStream(int32_t BlockNumber, TZQBMemoryStream* BlobStream,
                                         bool Decompress) {
  // The row's Version is read at the time of the call, so it must be set before a BLOB is fetched.
  // WriteBlobStream instead takes the version from its caller.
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

// Looks up the active index at the time of the call, so key lists follow a change of index without
// being rebuilt. With no active index or a position out of range the callers fall back to
// collation 0 and ascending order.
TZQBIndexColumn* ActiveIndexColumn(TZQBCursor* Cursor, int32_t Index) {
  TZQBIndex* index = Cursor ? Cursor->ActiveIndexObject() : nullptr;
  if (index == nullptr || Index < 0 || Index >= index->IndexColumns()->Count()) return nullptr;
  return index->IndexColumns()->GetIndexColumn(Index);
}

}  // namespace

TZQBCursorKeyValues::TZQBCursorKeyValues(TZQBCursorRow* Owner)
    : TZQBKeyValues(Owner->Cursor()->CharacterSet()), FCursorRow(Owner) {}

int32_t TZQBCursorKeyValues::GetColumnCollation(int32_t Index) {
  TZQBIndexColumn* column = ActiveIndexColumn(FCursorRow->Cursor(), Index);
  return column ? column->Collation() : 0;
}

bool TZQBCursorKeyValues::GetColumnDescending(int32_t Index) {
  TZQBIndexColumn* column = ActiveIndexColumn(FCursorRow->Cursor(), Index);
  return column ? column->Descending() : false;
}

int32_t TZQBCursorKeyValues::GetRowID() {
  TZQBIndex* index = FCursorRow->Cursor()->ActiveIndexObject();
  if (index == nullptr) return 0;
  const int32_t type = index->IndexType();
  if (type != ZQBIndexPlain && type != ZQBIndexForeignKey && type != ZQBIndexUnique) return 0;
  // The ID is read from the row's values, not from this key's own list. With a first value of 42 a
  // unique index gives 42, while a null first value gives 0.
  TZQBValues* values = FCursorRow->Values();
  if (values->Count() == 0 || values->Items(0)->Null()) return 0;
  return values->Items(0)->AsInteger();
}

TZQBContainedCursorKeyValues::TZQBContainedCursorKeyValues(TZQBCursor* Owner)
    : TZQBKeyValues(Owner->CharacterSet()), FCursor(Owner) {
  TZQBIndex* index = Owner->ActiveIndexObject();
  if (index == nullptr) return;
  for (int32_t i = 0; i < index->IndexColumns()->Count(); ++i) {
    TZQBIndexColumn* column = index->IndexColumns()->GetIndexColumn(i);
    auto value = std::make_unique<TZQBContainedValue>(FCharacterSet);
    if (TZQBColumn* source = column->GetSourceColumn()) {
      value->SetDataType(source->DataType());
      value->SetSubType(source->SubType());
      value->SetLength(source->Length());
      value->SetScale(source->Scale());
    }
    // The collation comes from the index column, which may differ from that of its source column.
    // It is set outside the test above, so it applies even when no source column is found.
    value->SetCollation(column->Collation());
    // The list gets a plain pointer while FOwned keeps the ownership. Both must hold the values in
    // the same order and for the same time.
    Add(value.get());
    FOwned.push_back(std::move(value));
  }
}

// FOwned frees the values after this body and before the base list is destroyed, so the list has
// to let go of its pointers first.
TZQBContainedCursorKeyValues::~TZQBContainedCursorKeyValues() { DeleteAll(); }

int32_t TZQBContainedCursorKeyValues::GetColumnCollation(int32_t Index) {
  TZQBIndexColumn* column = ActiveIndexColumn(FCursor, Index);
  return column ? column->Collation() : 0;
}

bool TZQBContainedCursorKeyValues::GetColumnDescending(int32_t Index) {
  TZQBIndexColumn* column = ActiveIndexColumn(FCursor, Index);
  return column ? column->Descending() : false;
}

TZQBContainedCursorColumnValues::TZQBContainedCursorColumnValues(int32_t CharacterSetToUse,
                                                                 TZQBCursorColumns* Columns)
    : TZQBValues(CharacterSetToUse), FCursorColumns(Columns) {
  if (Columns == nullptr) return;
  for (int32_t i = 0; i < Columns->Count(); ++i) {
    auto value = std::make_unique<TZQBContainedValue>(FCharacterSet);
    if (TZQBColumn* source = Columns->GetCursorColumn(i)->SourceColumn()) {
      value->SetDataType(source->DataType());
      value->SetSubType(source->SubType());
      value->SetLength(source->Length());
      value->SetScale(source->Scale());
      value->SetCollation(source->Collation());
    }
    Add(value.get());
    // Ownership passes to the list once Add has returned; if Add throws, the smart pointer still
    // frees the value.
    value.release();
  }
}

// ---- TZQBCursorRow -------------------------------------------------------------------

TZQBCursorRow::TZQBCursorRow(TZQBCursor* Owner, bool CreateComputedColumns)
    : FCursor(Owner), FBufferStream(std::make_unique<TZQBMemoryStream>(Owner->CharacterSet())) {
  TZQBRowColumns* columns = Owner->Columns();
  // The buffer is never smaller than the row header, even when the layout reports a smaller row
  // size.
  FBufferStream->SetSize(std::max(columns->RowsetRowSize(), ZQB_ROW_HEADER_SIZE));
  FValues = std::make_unique<TZQBCursorRowValues>(this, columns, CreateComputedColumns);
  FValues->Clear();
  FBookmarkValues = std::make_unique<TZQBBookmarkValues>(this);
  FKeyValues = std::make_unique<TZQBCursorKeyValues>(this);
  // This call reads both the values and the bookmark list, so it has to come after both have been
  // created.
  ResetBookmarkValues();
}

TZQBCursorRow::~TZQBCursorRow() {
  // The reference lists go before the values they point at.
  FKeyValues.reset();
  FBookmarkValues.reset();
  FValues.reset();
}

// The bookmark and key lists are not copied, since they refer to values of their own row and not
// to those of FromRow.
void TZQBCursorRow::Assign(TZQBCursorRow* FromRow) {
  FNumber = FromRow->FNumber;
  FStatus = FromRow->FStatus;
  FVersion = FromRow->FVersion;
  FUpdateCounter = FromRow->FUpdateCounter;
  FInternalCounter = FromRow->FInternalCounter;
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
  std::vector<TZQBStaticRowValue*> blobs;
  for (int32_t i = 0; i < FValues->Count(); ++i) {
    TZQBRowValue* value = FValues->RowValue(i);
    // Computed columns are left out, which is also what makes the cast to TZQBStaticRowValue
    // valid.
    if (value->Column()->DataType() != ZQB_DT_BLOB || value->Column()->Computed() ||
        !value->Modified())
      continue;
    blobs.push_back(static_cast<TZQBStaticRowValue*>(value));
  }
  // The count precedes the entries, which is why the BLOBs are collected first. Two BLOBs of 10
  // and 0 bytes take 4 + (8 + 10) + 8 = 30 bytes; a value without a BLOB stream is written with
  // length 0.
  Stream.WriteInteger(static_cast<int32_t>(blobs.size()));
  for (TZQBStaticRowValue* value : blobs) {
    TZQBMemoryStream* blob = value->GetBlobStream();
    const int32_t size = blob ? blob->Size() : 0;
    Stream.WriteInteger(value->Column()->Position());
    Stream.WriteInteger(size);
    if (size > 0) Stream.Write(blob->Memory(), size);
  }
}

void TZQBCursorRow::Load(TZQBMemoryStream& Stream, bool StreamModified, bool StreamBlobs) {
  // The fixed header takes 4 + 1 + 4 + 4 + 4 = 17 bytes and is checked in one step, so the five
  // reads below need no checks of their own.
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
    // The header was read into locals, so when the values fail to load the row keeps its header
    // fields and the stream returns to where the row began.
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
  // An entry needs at least eight bytes for its position and length, so with 20 bytes left a count
  // above 2 is refused before the loop starts.
  if (count < 0 || count > Stream.Available() / 8) RaiseStreamReadError();
  for (int32_t i = 0; i < count; ++i) {
    Need(Stream, 8);
    const int32_t position = Stream.ReadInteger();
    const int32_t length = Stream.ReadInteger();
    if (position < 0 || position >= FValues->Count()) RaiseStreamReadError();
    TZQBRowValue* value = FValues->RowValue(position);
    // The position comes from the stream, so the column's kind is checked before the cast to
    // TZQBStaticRowValue below.
    if (value->Column()->DataType() != ZQB_DT_BLOB || value->Column()->Computed())
      RaiseStreamReadError();
    Need(Stream, length);
    const uint8_t* bytes = Stream.Memory() + Stream.Position();
    static_cast<TZQBStaticRowValue*>(value)->LoadBlobStreamBytes(bytes, length);
    // The bytes were taken straight from the stream's memory, which does not move its position, so
    // it is advanced by hand to the next entry.
    Stream.Position(Stream.Position() + length);
  }
}

void TZQBCursorRow::ResetBookmarkValues() {
  // Removes the references without freeing the values, which belong to FValues. Call this again
  // whenever the cursor's bookmark columns change, as the list does not follow them by itself.
  FBookmarkValues->DeleteAll();
  TZQBBookmarkColumns* columns = FCursor->BookmarkColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TZQBColumn* source = columns->GetColumn(i)->SourceColumn();
    // A bookmark column without a source, or with one outside this row's values, is skipped, so
    // the list can be shorter than the column list.
    if (source == nullptr || source->Position() < 0 || source->Position() >= FValues->Count())
      continue;
    FBookmarkValues->Add(FValues->Items(source->Position()));
  }
}

// The header fields are compared first, so the costlier comparison of the values runs only when
// all five match.
bool TZQBCursorRow::Compare(TZQBCursorRow* RowToCompare) {
  return FNumber == RowToCompare->FNumber && FStatus == RowToCompare->FStatus &&
         FVersion == RowToCompare->FVersion && FUpdateCounter == RowToCompare->FUpdateCounter &&
         FInternalCounter == RowToCompare->FInternalCounter &&
         FValues->Compare(RowToCompare->FValues.get(), 0, false) == 0;
}

void TZQBCursorRow::Initialize() { FValues->Clear(); }
