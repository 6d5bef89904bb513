// The code every cursor shares: filtering after a move, the read-only
// check, rows and row locks, the active-index switch and the mapping of
// names and indexes to cursor columns (see zqbcursor.h).
#include "engine/catalog/zqbcursor.h"

#include <algorithm>

#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvalue.h"

namespace {

// A layout without a catalogue in the cursor's character set; empty, the
// layout of a cursor that has not opened (the bare header).
std::unique_ptr<TZQBColumns> EmptyColumns(int32_t CharacterSet) {
  // Both arguments are null because there is no catalogue behind this layout, so the character set
  // and version are set explicitly below.
  auto columns = std::make_unique<TZQBColumns>(nullptr, nullptr);
  columns->SetCatalogCharacterSet(CharacterSet);
  columns->SetCatalogVersion(ZQBCurrentConfigVersion);
  return columns;
}

// Removes blanks and tabs in front only, so " \tName " becomes "Name ". A text of nothing but
// blanks becomes empty.
std::u16string TrimLeadingBlanks(const std::u16string& Text) {
  size_t start = 0;
  while (start < Text.size() && (Text[start] == u' ' || Text[start] == u'\t')) ++start;
  return Text.substr(start);
}

}  // namespace

// Members are built in the order the class declares them, so FColumns must stay declared before
// FBookmarkColumns, which receives its pointer. The helpers given this cursor are built before any
// derived class exists, so a virtual call from their constructors would not reach an override.
TZQBCursor::TZQBCursor(const std::u16string& CursorName, int32_t CharacterSetToUse,
                       bool OpenReadOnly, bool OpenExclusive)
    : FName(CursorName),
      FCharacterSet(CharacterSetToUse),
      FReadOnly(OpenReadOnly),
      FExclusive(OpenExclusive),
      FColumns(EmptyColumns(CharacterSetToUse)),
      FCursorColumns(std::make_unique<TZQBCursorColumns>(this)),
      FBookmarkColumns(std::make_unique<TZQBBookmarkColumns>(FColumns.get())),
      FIndexes(std::make_unique<TZQBCursorIndexes>(this)),
      FRowLocks(std::make_unique<TZQBRowLocks>()),
      FValidateColumns(std::make_unique<TZQBMappedColumns>()) {}

TZQBCursor::~TZQBCursor() {
  // Dependents go before what they point to: the validation row and bookmark columns refer to the
  // layout, so FColumns is released last. FFilterRow is not owned and is left alone.
  FValidateRow.reset();
  FValidateColumns.reset();
  FRowLocks.reset();
  FIndexes.reset();
  FBookmarkColumns.reset();
  FCursorColumns.reset();
  FColumns.reset();
}

void TZQBCursor::SetColumns(std::unique_ptr<TZQBColumns> Value) {
  // Everything that refers to the old layout lets go of it first, because the assignment to
  // FColumns below destroys that layout.
  FValidateRow.reset();
  FValidateColumns->Clear();
  FBookmarkColumns->SetColumns(nullptr);
  // A null Value gives the bare layout instead of a null pointer, so Columns() can still be used
  // afterwards.
  FColumns = Value ? std::move(Value) : EmptyColumns(FCharacterSet);
  if (FColumns->Catalog() == nullptr) FColumns->SetCatalogCharacterSet(FCharacterSet);
  // Indexes and cursor columns know their columns by ID: they resolve them
  // again in the new layout.
  FIndexes->Reset();
  FCursorColumns->Reset();
  FBookmarkColumns->SetColumns(FColumns.get());
  // No index is active after a layout change; the caller has to choose one again.
  FBookmarkRowID = false;
  FActiveIndexName.clear();
}

TZQBIndex* TZQBCursor::ActiveIndexObject() {
  const int32_t active = GetActiveIndex();
  // GetActiveIndex is virtual, so its answer is checked against the index list before it is used
  // as a position.
  if (active < 0 || active >= FIndexes->Count()) return nullptr;
  return FIndexes->GetIndex(active);
}

// ---- Virtual operations with a base ------------------------------------------------

int32_t TZQBCursor::GetActiveIndex() {
  // The active index is remembered by name and its position looked up on each call. A name no
  // longer in the list gives -1 rather than an error, because the lookup is told not to raise.
  if (FActiveIndexName.empty()) return -1;
  TZQBConfigObject* index = FIndexes->FindByName(FActiveIndexName, false);
  return index ? index->Position() : -1;
}

void TZQBCursor::SetActiveIndex(int32_t Value) {
  // A value of -1 is ignored too, so this method cannot switch the active index off; SetColumns
  // does that.
  if (Value == GetActiveIndex() || Value < 0 || Value >= FIndexes->Count()) return;
  TZQBIndex* index = FIndexes->GetIndex(Value);
  FBookmarkColumns->AssignFromIndex(index);
  // A primary key value identifies its row alone; for other index types the flag says that the row
  // ID belongs to the bookmark.
  FBookmarkRowID = index->IndexType() != ZQBIndexPrimaryKey;
  FActiveIndexName = index->Name();
  // Done last, so that the filter row rebuilds its bookmark values from the new index's columns.
  if (FFilterRow != nullptr) FFilterRow->ResetBookmarkValues();
}

void TZQBCursor::RaiseReadOnlyError() {
  // For a cursor named Orders the text reads "An error occurred with the cursor Orders (An attempt
  // was made to update a read-only cursor)".
  throw EZQBException(ZQB_CURSOR_ERROR,
                      FormatMessageText(u"An error occurred with the cursor %s (%s)",
                                        {FName, u"An attempt was made to update a read-only "
                                                u"cursor"}));
}

bool TZQBCursor::IsBOF() { return FBOF; }

bool TZQBCursor::IsEOF() { return FEOF; }

void TZQBCursor::RaiseFilterError(const std::u16string& Message) {
  throw EZQBException(ZQB_FILTER_ERROR, FormatMessageText(u"A filter error occurred (%s)",
                                                          {Message}));
}

bool TZQBCursor::GetRowLocked() { return FRowLocks->Find(GetRowNumber()); }

const std::u16string& TZQBCursor::GetActiveIndexName() { return FActiveIndexName; }

void TZQBCursor::SetActiveIndexName(const std::u16string& Value) {
  // An empty name asks for the default index, also while none is active
  // (whose name is empty too); choosing the active one again changes nothing.
  if (!Value.empty() && EqualsIgnoreCase(Value, FActiveIndexName)) return;
  if (Value.empty()) {
    // A negative number means there is no index of that type. With neither a primary key nor a
    // plain index the active index stays as it is.
    int32_t number = FIndexes->GetIndexNumberForType(ZQBIndexPrimaryKey);
    if (number < 0) number = FIndexes->GetIndexNumberForType(ZQBIndexPlain);
    if (number >= 0) SetActiveIndex(number);
    return;
  }
  TZQBConfigObject* index = FIndexes->FindByName(Value, true);
  SetActiveIndex(index->Position());
}

void TZQBCursor::LockRow(TZQBCursorRow* RowToLock, int32_t /*RetryCount*/,
                         int32_t /*WaitTime*/) {
  // Only bookkeeping: the retry count and wait time are unused and no lock is taken here.
  // GetRowLocked answers from this record.
  FRowLocks->Add(this, RowToLock->Number(), true);
}

// Goes by the number stored in the row, not the cursor's position, so a row can be unlocked after
// the cursor has moved on.
void TZQBCursor::UnlockRow(TZQBCursorRow* RowToUnlock) { FRowLocks->Remove(RowToUnlock->Number()); }

void TZQBCursor::UnlockAllRows() { FRowLocks->RemoveAll(); }

TZQBCursorRow* TZQBCursor::CreateRow(bool CreateComputedColumns) {
  return new TZQBCursorRow(this, CreateComputedColumns);
}

void TZQBCursor::InitializeRow(TZQBCursorRow* NewRow) { NewRow->Initialize(); }

void TZQBCursor::CloneCurrentRow(TZQBCursorRow* NewRow) {
  GetCurrentRow(NewRow, false);
  NewRow->SetNumber(0);
  NewRow->SetUpdateCounter(0);
  TZQBCursorRowValues* values = NewRow->Values();
  // The first value is the hidden row ID; zero keeps the copy from carrying the identity of its
  // source. The count check covers a layout without columns.
  if (values->Count() > 0) values->Items(0)->SetAsInteger(0);
  values->LoadBlobStreams();
  // Marked after the row ID and BLOBs are set, so the flag covers the finished values.
  values->SetModified(true);
}

void TZQBCursor::PopulateKey(TZQBCursorRow* Row, int32_t ColumnCount) {
  TZQBCursorKeyValues* keys = Row->KeyValues();
  // Cleared before the index is checked, so a row keeps no key of an earlier index when none is
  // active now.
  keys->DeleteAll();
  TZQBIndex* index = ActiveIndexObject();
  if (index == nullptr) return;
  TZQBIndexColumns* columns = index->IndexColumns();
  // With a three-column index, -1 gives 3 key values, 2 gives 2 and 5 is cut to 3.
  const int32_t count =
      ColumnCount == -1 ? columns->Count() : std::min(ColumnCount, columns->Count());
  TZQBCursorRowValues* values = Row->Values();
  for (int32_t i = 0; i < count; ++i) {
    TZQBColumn* source = columns->GetIndexColumn(i)->GetSourceColumn();
    if (source == nullptr || source->Position() < 0 || source->Position() >= values->Count())
      break;  // a key is a prefix of the index: stop at a column the row lacks
    keys->Add(values->Items(source->Position()));
  }
}

// ---- Shared operations ------------------------------------------------------------

void TZQBCursor::CheckReadOnly() {
  if (FReadOnly) RaiseReadOnlyError();
}

bool TZQBCursor::DoFilterRow() {
  // A handler that leaves Accept untouched accepts the row. The handler must be set, since calling
  // an empty std::function throws; FilterCurrentRow checks this first.
  bool accept = true;
  FOnFilterRow(accept);
  return accept;
}

void TZQBCursor::UpdateBOFEOF() {
  FBOF = IsBOF();
  FEOF = IsEOF();
}

// Scans in the direction of the move for an accepted row, then turns round if that end is reached.
// With rows 1 to 4 and only row 2 accepted, a Next landing on 3 rejects 3 and 4, reaches the end,
// then steps back to 2 and returns false. FEOF stays set from the first scan, so the caller still
// sees the end of the data.
bool TZQBCursor::FilterCurrentRow(int32_t Direction) {
  FBOF = IsBOF();
  FEOF = IsEOF();
  bool result = true;
  // The flags are refreshed even when there is no handler or no row, so callers can rely on them
  // after every call.
  if (!FOnFilterRow || GetRowCount() < 1) return result;
  auto forward = [&]() {
    while (!FEOF) {
      // The handler gets no row argument; the row it judges is the one loaded into FFilterRow.
      // Stepping uses NextRow, which does not fire the event, so the scan does not call itself.
      ReadCurrentRow(FFilterRow);
      if (DoFilterRow()) return true;
      NextRow();
      FEOF = IsEOF();
      result = false;
    }
    return false;
  };
  auto backward = [&]() {
    while (!FBOF) {
      ReadCurrentRow(FFilterRow);
      if (DoFilterRow()) return true;
      PriorRow();
      FBOF = IsBOF();
      result = false;
    }
    return false;
  };
  if (Direction == ZQB_FILTER_FIRST || Direction == ZQB_FILTER_NEXT) {
    if (forward()) return result;
    // If this scan fails as well, both flags are set, which CurrentRowMatches takes as no current
    // row.
    backward();
  } else {
    if (backward()) return result;
    forward();
  }
  return result;
}

bool TZQBCursor::CurrentRowMatches(TZQBMappedCursorColumns* Columns, TZQBValues* Values,
                                   int32_t PartialLength, bool CaseInsensitive) {
  if (FBOF && FEOF) return false;
  FValidateColumns->Assign(Columns);
  // Created on first use and kept until SetColumns drops it, so repeated comparisons reuse one row
  // and leave the filter row and the callers' rows untouched.
  if (!FValidateRow) FValidateRow.reset(CreateRow(true));
  ReadCurrentRow(FValidateRow.get());
  return FValidateRow->Values()->Compare(Values, PartialLength, CaseInsensitive,
                                         FValidateColumns.get()) == 0;
}

int32_t TZQBCursor::GetKeyPartialLength(TZQBKeyValues* Values) {
  if (Values == nullptr || Values->Count() == 0) return 0;
  TZQBIndex* index = ActiveIndexObject();
  if (index == nullptr) return 0;
  // Only the last key value can be partial. For an index on City and Name with the key "Rome",
  // "Sm", last is 1 and the result is 2. Zero is returned for a key longer than the index, a null
  // value or a column of another type.
  const int32_t last = Values->Count() - 1;
  if (last >= index->IndexColumns()->Count()) return 0;
  TZQBColumn* source = index->IndexColumns()->GetIndexColumn(last)->GetSourceColumn();
  if (source == nullptr || source->DataType() != ZQB_DT_CHAR) return 0;
  TZQBValue* value = Values->Items(last);
  if (value->Null()) return 0;
  return static_cast<int32_t>(value->AsString().size());
}

void TZQBCursor::MapDefaultTableColumns() {
  for (int32_t i = 0; i < FColumns->Count(); ++i) {
    TZQBColumn* column = FColumns->GetColumn(i);
    if (column->Hidden()) continue;
    // The new column is held here until the list has taken it, so an exception in a setter or in
    // Add does not leak it; release then hands it over.
    std::unique_ptr<TZQBCursorColumn> mapped(
        static_cast<TZQBCursorColumn*>(FCursorColumns->GetNewObject()));
    mapped->SetName(column->Name());
    mapped->SetDescription(column->Description());
    mapped->SetReadOnly(column->ReadOnly());
    mapped->SetSourceColumn(column);
    FCursorColumns->Add(mapped.get());
    mapped.release();
  }
}

std::unique_ptr<TZQBMappedCursorColumns> TZQBCursor::GetColumnsForNames(
    const std::u16string& ColumnNames) {
  TZQBStringsArray names;
  size_t start = 0;
  // The comparison includes the end of the text, where substr still gives an empty part. "ID;
  // Name;" yields "ID" and " Name", and the empty part after the last separator is dropped; the
  // blank is trimmed in the other overload.
  while (start <= ColumnNames.size()) {
    const size_t end = ColumnNames.find(u';', start);
    const std::u16string part =
        ColumnNames.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (!part.empty()) names.push_back(part);
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return GetColumnsForNames(names);
}

std::unique_ptr<TZQBMappedCursorColumns> TZQBCursor::GetColumnsForNames(
    const TZQBStringsArray& ColumnNames) {
  // The list keeps the order of the names. An unknown name raises from FindColumn, and the partly
  // filled list is then freed.
  auto result = std::make_unique<TZQBMappedCursorColumns>(this);
  for (const std::u16string& name : ColumnNames)
    result->Add(FCursorColumns->FindColumn(TrimLeadingBlanks(name), true));
  return result;
}

std::unique_ptr<TZQBMappedCursorColumns> TZQBCursor::GetColumnsForIndex(int32_t IndexNumber) {
  auto result = std::make_unique<TZQBMappedCursorColumns>(this);
  const int32_t number = IndexNumber == -1 ? GetActiveIndex() : IndexNumber;
  // With no such index the result is an empty list, not a null pointer.
  if (number < 0 || number >= FIndexes->Count()) return result;
  TZQBIndexColumns* columns = FIndexes->GetIndex(number)->IndexColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TZQBColumn* source = columns->GetIndexColumn(i)->GetSourceColumn();
    // The lookup goes by name among the cursor columns, so an index column without a counterpart
    // there raises an error instead of being left out silently.
    result->Add(FCursorColumns->FindColumn(source ? source->Name() : std::u16string(), true));
  }
  return result;
}

TZQBIndex* TZQBCursor::GetIndexForColumns(TZQBMappedCursorColumns* Columns,
                                          bool CaseInsensitive) {
  for (int32_t n = 0; n < FIndexes->Count(); ++n) {
    TZQBIndex* index = FIndexes->GetIndex(n);
    TZQBIndexColumns* columns = index->IndexColumns();
    // An index may have more columns than asked for, but not fewer: one on City and Name serves
    // City, or City and Name in that order, but not Name alone.
    if (index->IndexType() == ZQBIndexText || columns->Count() < Columns->Count()) continue;
    bool matches = true;
    for (int32_t i = 0; i < Columns->Count() && matches; ++i) {
      TZQBColumn* wanted = Columns->GetCursorColumn(i)->SourceColumn();
      TZQBIndexColumn* column = columns->GetIndexColumn(i);
      TZQBColumn* source = column->GetSourceColumn();
      if (wanted == nullptr || source == nullptr || source->ID() != wanted->ID()) {
        matches = false;
      } else if (wanted->DataType() == ZQB_DT_CHAR) {
        const bool ignoresCase =
            IsCollationFlagSet(static_cast<uint32_t>(column->Collation()), CollationIgnoreCaseBit);
        // Both must agree: a case-insensitive search rejects a case-sensitive character column,
        // and the reverse. Columns of other types ignore the setting.
        matches = ignoresCase == CaseInsensitive;
      }
    }
    if (matches) return index;
  }
  return nullptr;
}
