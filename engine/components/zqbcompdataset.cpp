// The dataset over an engine cursor and its database binding (see
// zqbcompdataset.h).
#include "engine/components/zqbcompdataset.h"

#include <cstring>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/components/zqbcompblobstream.h"
#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcomperror.h"
#include "engine/foundation/zqberror.h"
#include "engine/components/zqbcompupdatesql.h"
#include "engine/local/cursors/zqbcursorcache.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvalue.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Makes an engine cursor usable as a platform dataset, with a second class adding the binding to a
// database. A record buffer holds a row slot number, the calculated field bytes, the record info
// and the bookmark, while the column values live in an engine row kept in FCursorRows under that
// slot. Opening creates the cursor, fixes the layout, maps the fields and goes to the first row;
// fetching fills a buffer's row from the cursor, edits change that row, and posting hands it back.
// Cached updates swap FHandle for another cursor and rebuild the buffers.
constexpr int32_t kRowSlotSize = 4;
constexpr int32_t kRecordInfoSize = 8;
// Record info: the record number (4 bytes), the bookmark flag, and whether
// the bookmark part still waits to be written from the row's bookmark
// values (a record read while scrolling is rarely asked for its bookmark).
constexpr int32_t kBookmarkPendingAt = 5;
constexpr char16_t kNotEditing[] = u"Dataset not in edit or insert mode";

std::u16string TrimBlank(const std::u16string& S) {
  size_t b = 0, e = S.size();
  while (b < e && S[b] <= u' ') ++b;
  while (e > b && S[e - 1] <= u' ') --e;
  return S.substr(b, e - b);
}

bool EditingState(TDataSetState S) {
  return S == dsEdit || S == dsInsert || S == dsSetKey || S == dsCalcFields || S == dsFilter ||
         S == dsNewValue || S == dsInternalCalc;
}

// The first four bytes of a buffer are its slot number. Copying a whole buffer bytewise would make
// two buffers share one row, which is why CopyBuffer leaves these bytes out.
int32_t& SlotOf(TRecordBuffer Buffer) { return *reinterpret_cast<int32_t*>(Buffer); }

// Error rules: E1 (abort -> EAbort, else EZQBError), E2 (abort ignored), E3
// (abort gives the empty answer).
template <typename TStep>
void E1(TStep&& Step) {
  ZQBHandle(TZQBErrorWay::Convert, Step);
}
template <typename TStep>
void E2(TStep&& Step) {
  ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, Step);
}
template <typename TStep>
bool E3(TStep&& Step) {
  return ZQBHandle(TZQBErrorWay::ConvertAbortEmpty, Step);
}

}  // namespace

// ---- TZQBDataSet -------------------------------------------------------------------

TZQBDataSet::TZQBDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

TZQBDataSet::~TZQBDataSet() {
  SetUpdateObject(nullptr);
  SetComponentState(csDestroying);
  try {
    Close();
  } catch (...) {
  }
  FCursorRows.clear();
}

// ---- Cursor rows and buffers

int32_t TZQBDataSet::AllocCursorRow(bool CreateComputedColumns) {
  // Reuses the lowest free slot, else grows the table to the next multiple of 16: with 16 slots
  // all used, (16 / 16 + 1) * 16 gives 32 and the new row takes slot 16. Slot numbers stay valid
  // across the growth, whereas a reference into the vector would not.
  int32_t slot = -1;
  for (int32_t i = 0; i < int32_t(FCursorRows.size()); ++i)
    if (!FCursorRows[size_t(i)]) {
      slot = i;
      break;
    }
  if (slot < 0) {
    slot = int32_t(FCursorRows.size());
    FCursorRows.resize((FCursorRows.size() / 16 + 1) * 16);
  }
  std::unique_ptr<TZQBCursorRow> row(FHandle->CreateRow(CreateComputedColumns));
  row->ResetBookmarkValues();
  FCursorRows[size_t(slot)] = std::move(row);
  ++FNumUsedCursorRows;
  if (slot + 1 > FNumCursorRows) FNumCursorRows = slot + 1;
  return slot;
}

// An out-of-range or already empty slot is ignored, so the count drops once per row. That also
// lets a buffer be freed after the whole table was cleared.
void TZQBDataSet::FreeCursorRow(int32_t Slot) {
  if (Slot < 0 || size_t(Slot) >= FCursorRows.size() || !FCursorRows[size_t(Slot)]) return;
  FCursorRows[size_t(Slot)].reset();
  --FNumUsedCursorRows;
}

TZQBCursorRow* TZQBDataSet::CursorRow(int32_t Slot) const {
  if (Slot < 0 || size_t(Slot) >= FCursorRows.size()) return nullptr;
  return FCursorRows[size_t(Slot)].get();
}

TZQBCursorRow* TZQBDataSet::RowOfBuffer(TRecordBuffer Buffer) const {
  return Buffer == nullptr ? nullptr : CursorRow(SlotOf(Buffer));
}

// The bytes start zeroed, which leaves calculated fields null and no bookmark pending.
// FRecordBufferSize must be current, so ComputeLayout has to run first; if no row can be made, the
// bytes are freed again.
TRecordBuffer TZQBDataSet::AllocRecordBuffer() {
  auto* buffer = new uint8_t[size_t(FRecordBufferSize)]();
  try {
    SlotOf(buffer) = AllocCursorRow(true);
  } catch (...) {
    delete[] buffer;
    throw;
  }
  return buffer;
}

// The row goes before the bytes, because its slot number is stored in them. Buffer is set to null,
// so a second call on it does nothing.
void TZQBDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  if (Buffer == nullptr) return;
  FreeCursorRow(SlotOf(Buffer));
  delete[] Buffer;
  Buffer = nullptr;
}

void TZQBDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  if (CalcFieldsSize() > 0) std::memset(Buffer + kRowSlotSize, 0, size_t(CalcFieldsSize()));
}

void TZQBDataSet::CopyBuffer(TRecordBuffer Source, TRecordBuffer Dest) {
  // The copied row leaves its bookmark values behind: the bookmark travels
  // written out.
  MaterializeBookmark(Source);
  // Dest keeps its own slot and has the source row assigned to it. The bytes after the slot number
  // are copied, so calculated values, record info and the written bookmark follow.
  TZQBCursorRow* to = RowOfBuffer(Dest);
  to->Initialize();
  to->Assign(RowOfBuffer(Source));
  std::memcpy(Dest + kRowSlotSize, Source + kRowSlotSize, size_t(FRecordBufferSize - kRowSlotSize));
}

int32_t TZQBDataSet::GetRecordSize() {
  return FHandle == nullptr ? 0 : FHandle->Columns()->RowsetRowSize() & 0xFFFF;
}

// ---- Layout and bookmarks

void TZQBDataSet::ComputeLayout() {
  // Lays out a buffer as slot, calculated fields, record info, bookmark. With 20 bytes of
  // calculated fields and a 9-byte bookmark the info starts at 24, the bookmark at 32, and the
  // buffer is 41 bytes long. Buffers made under an earlier layout do not fit a new one, so they
  // have to be allocated again when it changes.
  TZQBBookmarkColumns* columns = FHandle->BookmarkColumns();
  const int32_t charWidth = FHandle->CharacterSet() == 1 ? 2 : 1;
  FBookmarkWidths.clear();
  int32_t size = 0;
  for (int32_t i = 0; columns != nullptr && i < columns->Count(); ++i) {
    TZQBColumn* column = columns->GetColumn(i)->SourceColumn();
    int32_t width = column->IndexSize();
    // For data type 1 the key width is corrected: with character set 1, subtype 130 adds 2 and
    // another subtype adds 2 - 2 = 0; with a different set they add 1 and -1.
    if (column->DataType() == 1) width += charWidth - (column->SubType() != 130 ? 2 : 0);
    FBookmarkWidths.push_back(width);
    size += width;
  }
  if (FHandle->BookmarkRowID()) size += 4;
  SetBookmarkSize(size);
  FRecordInfoOffset = kRowSlotSize + CalcFieldsSize();
  FBookmarkOffset = FRecordInfoOffset + kRecordInfoSize;
  FRecordBufferSize = FBookmarkOffset + size;
}

void TZQBDataSet::CreateBookmarkLists() {
  // Two lists are needed because CompareBookmarks decodes two bookmarks at once; positioning uses
  // the first alone. They are made for the current FHandle, so a cursor swap has to rebuild them.
  FBookmarkValues1 = std::make_unique<TZQBContainedBookmarkValues>(FHandle);
  FBookmarkValues2 = std::make_unique<TZQBContainedBookmarkValues>(FHandle);
}

void TZQBDataSet::FreeBookmarkLists() {
  FBookmarkValues1.reset();
  FBookmarkValues2.reset();
}

// Writes each bookmark column as a null byte followed by its raw key form, then the row id if the
// cursor uses one. A width of 9 leaves 8 bytes for the value. The part is zeroed first, so a null
// column is a 1 followed by zeros.
void TZQBDataSet::EncodeBookmark(TZQBCursorRow* Row, uint8_t* Data) {
  TZQBBookmarkValues* values = Row->BookmarkValues();
  uint8_t* p = Data;
  for (size_t i = 0; i < FBookmarkWidths.size(); ++i) {
    const int32_t width = FBookmarkWidths[i];
    std::memset(p, 0, size_t(width));
    TZQBValue* value = values->Items(int32_t(i));
    if (value->Null()) {
      p[0] = 1;
    } else {
      // The raw key form, at most the column's key width.
      alignas(8) uint8_t small[128];
      std::vector<uint8_t> large;
      uint8_t* raw = small;
      // Widths up to 112 use the stack array, since 112 + 16 is exactly 128; a wider column takes
      // the heap. The extra 16 bytes give SaveRaw room beyond the part that is copied.
      if (size_t(width) + 16 > sizeof small) {
        large.assign(size_t(width) + 16, 0);
        raw = large.data();
      }
      value->SaveRaw(raw, false);
      std::memcpy(p + 1, raw, size_t(width - 1));
    }
    p += width;
  }
  if (FHandle->BookmarkRowID()) {
    const int32_t id = values->GetRowID();
    std::memcpy(p, &id, 4);
  }
}

// Reads back the form EncodeBookmark writes, walking the same widths, so both must change
// together. A set null byte loads a null value. The caller must make sure that Data holds
// BookmarkSize() bytes, as the length is not tested here.
void TZQBDataSet::DecodeBookmark(const uint8_t* Data, TZQBContainedBookmarkValues* Values) {
  const uint8_t* p = Data;
  for (size_t i = 0; i < FBookmarkWidths.size() && int32_t(i) < Values->Count(); ++i) {
    TZQBValue* value = Values->Items(int32_t(i));
    if (p[0] != 0)
      value->LoadRaw(nullptr, false);
    else
      value->LoadRaw(p + 1, false);
    p += FBookmarkWidths[i];
  }
  if (FHandle->BookmarkRowID()) {
    int32_t id;
    std::memcpy(&id, p, 4);
    Values->SetRowID(id);
  }
}

// Writes the row's bookmark values out as bytes at the first request. While the pending byte is
// set, the bookmark bytes in the buffer are stale, so code that reads them must come through here
// first, and that has to happen before the row's values change.
void TZQBDataSet::MaterializeBookmark(TRecordBuffer Buffer) {
  uint8_t& pending = Buffer[FRecordInfoOffset + kBookmarkPendingAt];
  if (pending == 0) return;
  EncodeBookmark(RowOfBuffer(Buffer), Buffer + FBookmarkOffset);
  pending = 0;
}

void TZQBDataSet::GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) {
  MaterializeBookmark(Buffer);
  Data.assign(Buffer + FBookmarkOffset, Buffer + FBookmarkOffset + BookmarkSize());
}

// Data shorter than BookmarkSize() is ignored and the old bookmark stays. After a copy the pending
// byte is cleared, or the next read would replace the given bookmark with the row's own.
void TZQBDataSet::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) {
  if (int32_t(Data.size()) >= BookmarkSize()) {
    std::memcpy(Buffer + FBookmarkOffset, Data.data(), size_t(BookmarkSize()));
    Buffer[FRecordInfoOffset + kBookmarkPendingAt] = 0;
  }
}

TBookmarkFlag TZQBDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  return TBookmarkFlag(Buffer[FRecordInfoOffset + 4]);
}

void TZQBDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[FRecordInfoOffset + 4] = uint8_t(Value);
}

void TZQBDataSet::InternalGotoBookmark(const TBookmark& Bookmark) {
  if (int32_t(Bookmark.size()) < BookmarkSize()) DatabaseError(u"Invalid bookmark", this);
  E2([&] {
    DecodeBookmark(Bookmark.data(), FBookmarkValues1.get());
    FHandle->SetToBookmark(FBookmarkValues1.get());
  });
}

void TZQBDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  E2([&] {
    // The cursor is placed by the bookmark, not by the row, so a buffer filled while scrolling
    // needs its bookmark written out first.
    MaterializeBookmark(Buffer);
    DecodeBookmark(Buffer + FBookmarkOffset, FBookmarkValues1.get());
    FHandle->SetToBookmark(FBookmarkValues1.get());
  });
}

bool TZQBDataSet::BookmarkValid(const TBookmark& Bookmark) {
  if (FHandle == nullptr || Bookmark.empty() || int32_t(Bookmark.size()) < BookmarkSize())
    return false;
  CursorPosChanged();
  bool found = false;
  E3([&] {
    DecodeBookmark(Bookmark.data(), FBookmarkValues1.get());
    found = FHandle->SetToBookmark(FBookmarkValues1.get());
  });
  return found;
}

// Orders two bookmarks as -1, 0 or 1, with an empty one after a non-empty one. Column values
// decide first and the row id breaks a tie: equal keys with ids 7 and 12 give -1. Both are decoded
// into the shared lists, which overwrites what an earlier call left there.
int32_t TZQBDataSet::CompareBookmarks(const TBookmark& B1, const TBookmark& B2) {
  if (B1.empty() && B2.empty()) return 0;
  if (B1.empty()) return 1;
  if (B2.empty()) return -1;
  if (FHandle == nullptr || int32_t(B1.size()) < BookmarkSize() ||
      int32_t(B2.size()) < BookmarkSize())
    DatabaseError(u"Invalid bookmark", this);
  DecodeBookmark(B1.data(), FBookmarkValues1.get());
  DecodeBookmark(B2.data(), FBookmarkValues2.get());
  int32_t result = FBookmarkValues1->Compare(FBookmarkValues2.get(), 0, false);
  if (result == 0 && FHandle->BookmarkRowID()) {
    const int32_t a = FBookmarkValues1->GetRowID();
    const int32_t b = FBookmarkValues2->GetRowID();
    result = a < b ? -1 : (a > b ? 1 : 0);
  }
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// ---- Fetch

void TZQBDataSet::ReadRowIntoBuffer(TRecordBuffer Buffer) {
  // Takes the cursor's current row into the buffer's row and fills the record info. The bookmark
  // is only marked as pending, so scrolling costs no encoding; the bytes are written when
  // MaterializeBookmark is first called for this buffer.
  TZQBCursorRow* row = RowOfBuffer(Buffer);
  FHandle->GetCurrentRow(row, false);
  const int32_t number = FSequenceField != nullptr ? row->Number() : -1;
  std::memcpy(Buffer + FRecordInfoOffset, &number, 4);
  SetBookmarkFlag(Buffer, bfCurrent);
  GetCalcFields(Buffer);
  Buffer[FRecordInfoOffset + kBookmarkPendingAt] = 1;
}

TGetResult TZQBDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool /*DoCheck*/) {
  // Steps the cursor as the mode asks and turns a std::exception into grError, keeping it in
  // FFetchError for RaisePendingFetchError. Clearing the member here keeps an old failure from
  // being raised for a later fetch.
  FFetchError = nullptr;
  try {
    TZQBCursor* c = FHandle;
    switch (GetMode) {
      case gmCurrent:
        if (!c->BoF() && !c->EoF()) {
          ReadRowIntoBuffer(Buffer);
          return grOK;
        }
        if (c->BoF() && !c->EoF()) return grBOF;
        if (c->EoF() && !c->BoF()) return grEOF;
        return grError;
      case gmNext:
        if (c->EoF()) return grEOF;
        if (c->BoF()) {
          // On the first row after First: read it, and stay on it.
          ReadRowIntoBuffer(Buffer);
          // BoF is still set after First although the first row is current. A step forward and
          // back leaves the cursor on that row without the mark, so the next gmNext moves on
          // instead of reading it again. With a single row Next reaches EoF, and the bookmark
          // takes the cursor back.
          c->Next();
          if (c->EoF())
            c->SetToBookmark(RowOfBuffer(Buffer)->BookmarkValues());
          else
            c->Prior();
          return grOK;
        }
        c->Next();
        if (c->EoF()) return grEOF;
        ReadRowIntoBuffer(Buffer);
        return grOK;
      case gmPrior:
        // The mirror of gmNext: after Last the cursor stands on the last row with EoF set, so that
        // row is read before any step, and a step back and forward removes the mark.
        if (c->EoF() && !c->BoF()) {
          ReadRowIntoBuffer(Buffer);
          c->Prior();
          if (c->BoF())
            c->SetToBookmark(RowOfBuffer(Buffer)->BookmarkValues());
          else
            c->Next();
          return grOK;
        }
        if (c->BoF()) return grBOF;
        c->Prior();
        if (c->BoF()) return grBOF;
        ReadRowIntoBuffer(Buffer);
        return grOK;
    }
    return grError;
  } catch (const std::exception& e) {
    // The record counts as absent; the navigation that asked raises the
    // failure when it obtained no record.
    FFetchError = std::current_exception();
    TraceMessage(u"Record fetch failed: " + ZQBFromUtf8(e.what()));
    return grError;
  }
}

// The member is cleared before the rethrow, so a failure is raised once. It is rethrown only to be
// caught again, because ZQBConvertCurrent works on the exception being handled.
void TZQBDataSet::RaisePendingFetchError() {
  if (!FFetchError) return;
  std::exception_ptr error = FFetchError;
  FFetchError = nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception&) {
    ZQBConvertCurrent(TZQBErrorWay::Convert);
  }
}

int32_t TZQBDataSet::GetNextRecords() {
  if (FHandle == nullptr) return TDataSet::GetNextRecords();
  // Raises the engine's read count to the buffer count for this one fetch: with 20 buffers and a
  // count of 5, the engine is asked for 20 rows at a time. The old count is put back on both ways
  // out.
  const int32_t old = FHandle->RowsToRead();
  if (old < BufferCount()) FHandle->SetRowsToRead(BufferCount());
  int32_t n = 0;
  try {
    n = TDataSet::GetNextRecords();
  } catch (...) {
    FHandle->SetRowsToRead(old);
    throw;
  }
  FHandle->SetRowsToRead(old);
  return n;
}

int32_t TZQBDataSet::GetPriorRecords() {
  if (FHandle == nullptr) return TDataSet::GetPriorRecords();
  const int32_t old = FHandle->RowsToRead();
  if (old < BufferCount()) FHandle->SetRowsToRead(BufferCount());
  int32_t n = 0;
  try {
    n = TDataSet::GetPriorRecords();
  } catch (...) {
    FHandle->SetRowsToRead(old);
    throw;
  }
  FHandle->SetRowsToRead(old);
  return n;
}

bool TZQBDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  if (ActiveBuffer() == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent)
    return false;
  try {
    UpdateCursorPos();
    FHandle->GetCurrentRow(RowOfBuffer(Buffer), false);
    return true;
  } catch (...) {
    return false;
  }
}

// ---- Opening and closing

void TZQBDataSet::OpenCursor(bool InfoQuery) {
  FHandle = CreateHandle();
  if (FHandle == nullptr) DatabaseError(u"Error creating table handle", this);
  TDataSet::OpenCursor(InfoQuery);
}

void TZQBDataSet::MapFields() {
  TZQBCursorColumns* columns = FHandle->CursorColumns();
  // Field numbers start at 1, so entry 0 stays -1. A column without a source column gets -1 too:
  // for three columns at position 3, without a source, and at position 1, the table reads -1, 3,
  // -1, 1.
  FValueIndex.assign(size_t(columns->Count()) + 1, -1);
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TZQBColumn* source = columns->GetCursorColumn(i)->SourceColumn();
    FValueIndex[size_t(i) + 1] = source != nullptr ? source->Position() : -1;
  }
}

int32_t TZQBDataSet::ValueIndexOfField(TField* Field) const {
  const int32_t n = Field->FieldNo();
  if (n <= 0 || size_t(n) >= FValueIndex.size()) return -1;
  return FValueIndex[size_t(n)];
}

void TZQBDataSet::InternalInitFieldDefs() {
  FieldDefs()->Clear();
  if (FHandle == nullptr) return;
  TZQBCursorColumns* columns = FHandle->CursorColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TZQBCursorColumn* column = columns->GetCursorColumn(i);
    TZQBColumn* source = column->SourceColumn();
    TFieldDef* def = FieldDefs()->AddFieldDef();
    def->Name = column->Name();
    def->FieldNo = i + 1;
    def->Required = false;
    if (source == nullptr) continue;
    def->InternalCalcField = source->Computed();
    if (source->ReadOnly() || column->ReadOnly()) def->Attributes |= faReadonly;
    def->DataType =
        DataTypeToFieldType(source->DataType(), source->SubType(), FHandle->CharacterSet(), false);
    if (def->DataType == ftInteger && source->Identity()) def->DataType = ftAutoInc;
    switch (source->DataType()) {
      case 1: case 2: def->Size = source->Length(); break;
      case 9: def->Size = source->Scale(); break;
      default: def->Size = 0; break;
    }
  }
}

void TZQBDataSet::AllocAuxBuffers() {
  FOldRecordBuffer = AllocRecordBuffer();
  FFilterRecordBuffer = AllocRecordBuffer();
}

void TZQBDataSet::FreeAuxBuffers() {
  FreeRecordBuffer(FOldRecordBuffer);
  FreeRecordBuffer(FFilterRecordBuffer);
}

// The layout is computed twice: the first run gives the bookmark size, and the second follows
// BindFields, which settles CalcFieldsSize() and so shifts the record info and the bookmark. The
// extra buffers take their size from the second. Filters need the filter buffer, so they come
// after it, and they precede First so that the cursor lands on an accepted row.
void TZQBDataSet::InternalOpen() {
  if (FHandle == nullptr) return;
  ComputeLayout();
  CreateBookmarkLists();
  FCanModify = !FHandle->ReadOnly();
  FieldDefs()->SetUpdated(false);
  FieldDefs()->Update();
  MapFields();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetDisplayLabels();
  SetFieldOrigins();
  ComputeLayout();
  AllocAuxBuffers();
  FHandle->SetRowsToRead(FRemoteReadSize);
  InitializeKeys();
  if (Filtered()) ActivateFilters();
  E1([&] { FHandle->First(); });
}

void TZQBDataSet::InternalClose() {
  if (FHandle == nullptr) return;
  // Filters are taken off while the handle still exists. Errors are dropped so that the rest of
  // the cleanup runs.
  try {
    DeactivateFilters(true);
  } catch (...) {
  }
  // A copy is passed because SetFilterHandle may return early without storing the new number; the
  // member itself is cleared whatever happens.
  int32_t handle = FExprFilterHandle;
  try {
    SetFilterHandle(handle, 0);
  } catch (...) {
  }
  FExprFilterHandle = 0;
  FreeKeys();
  FreeAuxBuffers();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FCanModify = false;
  FCursorRows.clear();
  FNumCursorRows = 0;
  FNumUsedCursorRows = 0;
  FreeBookmarkLists();
}

void TZQBDataSet::DestroyHandle() {
  delete FHandle;
  FHandle = nullptr;
}

void TZQBDataSet::CloseCursor() {
  // While caching, FHandle is the cursor of the cached updates. The original one is put back
  // first, so the inherited close and DestroyHandle work on the cursor that CreateHandle gave.
  if (FCachingUpdates) {
    FHandle = FCachedHandle;
    FCachedHandle = nullptr;
    FCachingUpdates = false;
    FCachedUpdatesModified = false;
  }
  TDataSet::CloseCursor();
  DestroyHandle();
}

void TZQBDataSet::DoBeforeClose() {
  TDataSet::DoBeforeClose();
  if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
}

void TZQBDataSet::SetDisplayLabels() {
  if (FHandle == nullptr || !FAutoDisplayLabels) return;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TField* field = Fields(i);
    if (field->Calculated() || field->FieldNo() <= 0) continue;
    TZQBColumn* source =
        FHandle->CursorColumns()->GetCursorColumn(field->FieldNo() - 1)->SourceColumn();
    if (source != nullptr && !source->Description().empty())
      field->SetDisplayLabel(source->Description());
  }
}

void TZQBDataSet::SetFieldOrigins() {
  if (FHandle == nullptr) return;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TField* field = Fields(i);
    if (field->Calculated() || field->FieldNo() <= 0 ||
        field->FieldNo() > FHandle->CursorColumns()->Count())
      continue;
    TZQBColumn* source =
        FHandle->CursorColumns()->GetCursorColumn(field->FieldNo() - 1)->SourceColumn();
    if (source != nullptr) field->SetOrigin(source->Origin());
  }
}

void TZQBDataSet::SetAutoDisplayLabels(bool Value) {
  if (Value == FAutoDisplayLabels) return;
  FAutoDisplayLabels = Value;
  SetDisplayLabels();
}

// A read-only request holds also over a cursor that would take changes (a
// server's result cursor, which knows nothing of the request).
bool TZQBDataSet::ReadOnly() const { return FReadOnly || (FHandle != nullptr && FHandle->ReadOnly()); }

void TZQBDataSet::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  CheckInactive();
  FReadOnly = Value;
}

bool TZQBDataSet::GetCanModify() { return FCanModify && !ReadOnly(); }

int32_t TZQBDataSet::GetRecordCount() {
  CheckActive();
  int32_t n = 0;
  E1([&] { n = FHandle->RowCount(); });
  return n;
}

int32_t TZQBDataSet::RecordUpdateCounter() {
  CheckActive();
  TZQBCursorRow* row = RowOfBuffer(ActiveBuffer());
  return row == nullptr ? 0 : row->UpdateCounter();
}

void TZQBDataSet::SetRemoteReadSize(int32_t Value) {
  if (Value <= 0 || Value == FRemoteReadSize) return;
  FRemoteReadSize = Value;
  if (Active() && FHandle != nullptr) FHandle->SetRowsToRead(Value);
}

void TZQBDataSet::SetBlockReadSize(int32_t Value) {
  TDataSet::SetBlockReadSize(Value);
  SetRemoteReadSize(Value);
}

void TZQBDataSet::SetUpdateObject(TZQBDataSetUpdateObject* Value) {
  if (Value == FUpdateObject) return;
  // The free-notification link stays: the update object and this dataset
  // may still point at each other the other way.
  if (FUpdateObject != nullptr && FUpdateObject->GetDataSet() == this)
    FUpdateObject->SetDataSet(nullptr);
  FUpdateObject = Value;
  if (Value != nullptr) {
    // The update object may go first: it then tells this dataset.
    FreeNotification(Value);
    if (auto* other = dynamic_cast<TZQBDataSet*>(Value->GetDataSet()))
      if (other != this && other->FUpdateObject == Value) other->FUpdateObject = nullptr;
    Value->SetDataSet(this);
  }
}

void TZQBDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TDataSet::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FUpdateObject) FUpdateObject = nullptr;
}

// ---- Active buffer and field data

TRecordBuffer TZQBDataSet::GetActiveRecordBuffer() {
  // The state decides which buffer a field reads: a filter event sees the filter buffer, old
  // values come from the copy made before the edit, and calculation uses the calc buffer. Null,
  // for an empty set in browse state or for a state not listed such as dsSetKey, makes
  // GetFieldData report no value.
  switch (State()) {
    case dsBrowse: case dsBlockRead:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit: case dsInsert: case dsNewValue: return ActiveBuffer();
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return FFilterRecordBuffer;
    case dsOldValue: return FOldRecordBuffer;
    default: return nullptr;
  }
}

bool TZQBDataSet::GetFieldData(TField* Field, void* Buffer) {
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) return false;
  if (Field->FieldNo() > 0) {
    const int32_t index = ValueIndexOfField(Field);
    TZQBCursorRow* row = RowOfBuffer(record);
    if (index < 0 || row == nullptr) return false;
    bool notNull = false;
    E1([&] { notNull = row->Values()->Items(index)->SaveRaw(Buffer, true); });
    return notNull;
  }
  // Fields without a cursor column live in the buffer's calculated area, each as a byte that is 0
  // for null, followed by its data: a field at offset 6 has that byte at 4 + 6 = 10 and its data
  // from byte 11.
  const uint8_t* p = record + kRowSlotSize + Field->Offset();
  if (p[0] == 0) return false;
  if (Buffer != nullptr) std::memcpy(Buffer, p + 1, size_t(Field->DataSize()));
  return true;
}

void TZQBDataSet::SetFieldData(TField* Field, const void* Buffer) {
  const TDataSetState state = State();
  if (!EditingState(state)) DatabaseError(kNotEditing, this);
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) DatabaseError(kNotEditing, this);
  if (Field->Calculated()) {
    uint8_t* p = record + kRowSlotSize + Field->Offset();
    p[0] = Buffer != nullptr ? 1 : 0;
    if (Buffer != nullptr)
      std::memcpy(p + 1, Buffer, size_t(Field->DataSize()));
    else
      std::memset(p + 1, 0, size_t(Field->DataSize()));
  } else {
    // In dsCalcFields only calculated fields may be set, so a calculation handler cannot change
    // stored columns.
    if (state == dsCalcFields) DatabaseError(kNotEditing, this);
    if (Field->FieldKind() != fkInternalCalc) {
      if (Field->ReadOnly() && state != dsSetKey && state != dsFilter)
        DatabaseError(u"Field '" + Field->DisplayName() + u"' cannot be modified");
      Field->Validate();
    }
    if (Field->FieldKind() != fkInternalCalc || state == dsSetKey) {
      const int32_t index = ValueIndexOfField(Field);
      TZQBCursorRow* row = RowOfBuffer(record);
      // The bookmark is the record's as it was read, before this change.
      if (row != nullptr && state != dsSetKey) MaterializeBookmark(record);
      if (index < 0 || row == nullptr) DatabaseError(u"Field '" + Field->DisplayName() + u"' has no column", this);
      E1([&] { row->Values()->Items(index)->LoadRaw(Buffer, true); });
    }
  }
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

void TZQBDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
  if (State == dsOldValue) DatabaseError(u"Field '" + Field->DisplayName() + u"' cannot be modified");
  TDataSet::SetStateFieldValue(State, Field, Value);
}

void TZQBDataSet::CloseBlob(TField* Field) {
  TRecordBuffer record = GetActiveRecordBuffer();
  const int32_t index = ValueIndexOfField(Field);
  if (record == nullptr || index < 0) return;
  if (TZQBRowValue* value = RowOfBuffer(record)->Values()->RowValue(index)) value->UnloadBlobStream();
}

void TZQBDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  // Remembers the last changed field for RefreshInternalCalcFields. Any other event clears it;
  // while that method runs the note is left alone, since its own assignments can raise events too.
  if (!FInternalCalcFieldsChanging)
    FFieldChanged = Event == deFieldChange ? reinterpret_cast<TField*>(Info) : nullptr;
  TDataSet::DataEvent(Event, Info);
}

void TZQBDataSet::RefreshInternalCalcFields(TRecordBuffer Buffer) {
  // The flag stops the method from entering itself through events raised by its own work, and it
  // is reset on both ways out. Calculated fields are computed again only when the last change hit
  // an fkData field and AutoCalcFields() is on.
  if (FInternalCalcFieldsChanging) return;
  FInternalCalcFieldsChanging = true;
  try {
    TDataSet::RefreshInternalCalcFields(Buffer);
    if (CalcFieldsSize() > 0 && AutoCalcFields() && FFieldChanged != nullptr &&
        FFieldChanged->FieldKind() == fkData)
      CalculateFields(ActiveBuffer());
  } catch (...) {
    FInternalCalcFieldsChanging = false;
    throw;
  }
  FInternalCalcFieldsChanging = false;
}

TStream* TZQBDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  if ((Mode == bmWrite || Mode == bmReadWrite) && !EditingState(State()))
    DatabaseError(kNotEditing, this);
  return new TZQBBlobStream(Field, Mode);
}

// ---- Editing

void TZQBDataSet::InitRecord(TRecordBuffer Buffer) {
  TDataSet::InitRecord(Buffer);
  const int32_t zero = 0;
  std::memcpy(Buffer + FRecordInfoOffset, &zero, 4);
  SetBookmarkFlag(Buffer, bfInserted);
  Buffer[FRecordInfoOffset + kBookmarkPendingAt] = 0;
}

void TZQBDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  if (State() == dsBrowse) {
    E1([&] { FHandle->InitializeRow(RowOfBuffer(Buffer)); });
  } else {
    for (int32_t i = 0; i < FieldCount(); ++i) {
      TField* field = Fields(i);
      if (field->FieldNo() > 0 && ValueIndexOfField(field) >= 0)
        RowOfBuffer(Buffer)->Values()->Items(ValueIndexOfField(field))->SetNull(true);
    }
  }
}

void TZQBDataSet::DoOnNewRecord() {
  if (FCopyOnAppend && FOldRecordBuffer != nullptr && ActiveBuffer() != nullptr) {
    // The record the insert started from stands after the new one; when the
    // ring of buffers was full (a dataset without controls holds one) it
    // fell into the spare slot after the last buffer. An append starts from
    // the record before it.
    TRecordBuffer from = nullptr;
    if (ActiveRecord() + 1 < RecordCountInBuffers())
      from = Buffer(ActiveRecord() + 1);
    else if (GetBookmarkFlag(ActiveBuffer()) == bfInserted && ActiveRecord() + 1 == BufferCount())
      from = Buffer(BufferCount());
    else if (ActiveRecord() > 0)
      from = Buffer(ActiveRecord() - 1);
    if (from != nullptr) {
      // The cursor moves to the source record and clones it into the new row. CursorPosChanged
      // then notes that the cursor has left its place, and the clone also becomes the old record.
      E1([&] {
        InternalSetToRecord(from);
        FHandle->CloneCurrentRow(RowOfBuffer(ActiveBuffer()));
      });
      CursorPosChanged();
      CopyBuffer(ActiveBuffer(), FOldRecordBuffer);
    }
  } else if (FOldRecordBuffer != nullptr) {
    RowOfBuffer(FOldRecordBuffer)->Initialize();
  }
  TDataSet::DoOnNewRecord();
}

void TZQBDataSet::InternalEdit() {
  // The row is read again from the cursor before it is copied as the old record. In the other
  // order the old values would be those the buffer held before this read.
  E1([&] { FHandle->GetCurrentRow(RowOfBuffer(ActiveBuffer()), true); });
  CopyBuffer(ActiveBuffer(), FOldRecordBuffer);
}

void TZQBDataSet::InternalPost() {
  TDataSet::InternalPost();
  TZQBCursorRow* row = RowOfBuffer(ActiveBuffer());
  if (State() == dsEdit)
    E1([&] { FHandle->Update(row); });
  else if (State() == dsInsert)
    E1([&] { FHandle->Insert(row); });
  if (FCachingUpdates) FCachedUpdatesModified = true;
}

void TZQBDataSet::InternalAddRecord(TRecordBuffer Buffer, bool /*Append*/) {
  E1([&] { FHandle->Insert(RowOfBuffer(Buffer)); });
}

void TZQBDataSet::DoBeforeDelete() {
  CheckBrowseMode();
  CopyBuffer(ActiveBuffer(), FOldRecordBuffer);
  TDataSet::DoBeforeDelete();
}

void TZQBDataSet::InternalDelete() {
  E1([&] { FHandle->Delete(RowOfBuffer(ActiveBuffer())); });
  if (FCachingUpdates) FCachedUpdatesModified = true;
}

void TZQBDataSet::InternalCancel() {
  if (State() != dsEdit) return;
  try {
    FHandle->Cancel(RowOfBuffer(ActiveBuffer()));
  } catch (const std::exception&) {
    if (HasState(csDestroying)) return;
    ZQBConvertCurrent(TZQBErrorWay::ConvertIgnoreAbort);
  }
}

void TZQBDataSet::InternalFirst() {
  E2([&] { FHandle->First(); });
}

void TZQBDataSet::InternalLast() {
  E2([&] { FHandle->Last(); });
}

void TZQBDataSet::InternalRefresh() {
  if (FCachingUpdates) {
    E1([&] { FCachedHandle->StartCachedUpdates(); });
    FCachedUpdatesModified = false;
    ForgetAndLocate();
    return;
  }
  E2([&] { FHandle->Refresh(); });
}

void TZQBDataSet::ForgetAndLocate() {
  // CursorPosChanged marks the engine cursor as moved, so the UpdateCursorPos that follows really
  // puts it back on the active record; without the mark it could take the cursor to be there
  // already.
  CursorPosChanged();
  UpdateCursorPos();
}

// ---- Record numbers

int32_t TZQBDataSet::GetRecNo() {
  if (FSequenceField != nullptr) return FSequenceField->AsInteger();
  TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : GetActiveRecordBuffer();
  if (b == nullptr) return -1;
  int32_t n;
  std::memcpy(&n, b + FRecordInfoOffset, 4);
  return n;
}

void TZQBDataSet::SetRecNo(int32_t Value) {
  CheckBrowseMode();
  if (Value == GetRecNo()) return;
  DoBeforeScroll();
  if (FSequenceField != nullptr)
    DoSetSequence(Value);
  else
    E2([&] { FHandle->SetToSequenceNumber(Value); });
  Resync(0);
  DoAfterScroll();
}

void TZQBDataSet::DoSetSequence(int32_t Value) {
  if (OnSetSequence) OnSetSequence(this, Value);
}

void TZQBDataSet::SetSequenceField(const std::u16string& FieldName) {
  CheckActive();
  if (FSequenceField != nullptr && SameText(FSequenceField->FieldName(), FieldName)) return;
  TField* field = FieldName.empty() ? nullptr : FieldByName(FieldName);
  if (field != nullptr && field->DataType() != ftInteger)
    DatabaseError(u"A sequence field must have an Integer field type", this);
  FSequenceField = field;
  Resync(0);
}

// ---- Locks, flush, streams

void TZQBDataSet::FlushBuffers() {
  CheckActive();
  E2([&] { FHandle->Flush(); });
}

void TZQBDataSet::LockCurrentRecord() {
  CheckBrowseMode();
  UpdateCursorPos();
  E1([&] { FHandle->LockRow(RowOfBuffer(ActiveBuffer()), -1, -1); });
  GetCalcFields(ActiveBuffer());
  DataEvent(deRecordChange, 0);
}

void TZQBDataSet::UnlockCurrentRecord() {
  CheckBrowseMode();
  UpdateCursorPos();
  E2([&] { FHandle->UnlockRow(RowOfBuffer(ActiveBuffer())); });
}

void TZQBDataSet::UnlockAllRecords() {
  CheckBrowseMode();
  E2([&] { FHandle->UnlockAllRows(); });
}

bool TZQBDataSet::RecordIsLocked() {
  CheckActive();
  UpdateCursorPos();
  return FHandle->RowLocked();
}

void TZQBDataSet::LoadFromStream(TStream* SourceStream) {
  CheckActive();
  SourceStream->SetPosition(0);
  TZQBStreamWrapper wrapper(SourceStream);
  E1([&] { FHandle->LoadFromStream(&wrapper, 0); });
  // A load can move the cursor and change the rows, so the cursor is put back on the active record
  // and the buffers are read anew. SaveToStream and Export do only the first half, as they fetch
  // no new data into the table.
  ForgetAndLocate();
  Resync(0);
}

void TZQBDataSet::SaveToStream(TStream* DestStream) {
  CheckActive();
  TZQBStreamWrapper wrapper(DestStream);
  E1([&] { FHandle->SaveToStream(&wrapper, false); });
  ForgetAndLocate();
}

void TZQBDataSet::Import(const std::u16string& ImportFile, const std::u16string& StoreName,
                         const TZQBStringsArray& ColumnsToImport, TZQBFileFormat Format,
                         TZQBFileEncoding Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                         const std::u16string& DateFormatStr, const std::u16string& TimeFormatStr,
                         const std::u16string& AMStr, const std::u16string& PMStr,
                         char16_t DecimalChar, const std::u16string& TrueStr,
                         const std::u16string& FalseStr, bool UseHeaders, int32_t MaxRows) {
  CheckActive();
  const int32_t encoding = Encoding == feAuto ? -1 : (Encoding == feAnsi ? 1 : 2);
  E1([&] {
    FHandle->Import(ImportFile, StoreName, ColumnsToImport, int32_t(Format), encoding,
                    DelimiterChar, QuoteChar, DateFormatStr, TimeFormatStr, AMStr, PMStr,
                    DecimalChar, TrueStr, FalseStr, UseHeaders, MaxRows);
  });
  ForgetAndLocate();
  Resync(0);
}

void TZQBDataSet::Export(const std::u16string& ExportFile, const std::u16string& StoreName,
                         const TZQBStringsArray& ColumnsToExport, TZQBFileFormat Format,
                         TZQBFileEncoding Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                         const std::u16string& DateFormatStr, const std::u16string& TimeFormatStr,
                         const std::u16string& AMStr, const std::u16string& PMStr,
                         char16_t DecimalChar, const std::u16string& TrueStr,
                         const std::u16string& FalseStr, bool IncludeHeaders, int32_t MaxRows) {
  CheckActive();
  const int32_t encoding = Encoding == feAuto ? -1 : (Encoding == feAnsi ? 1 : 2);
  E1([&] {
    FHandle->Export(ExportFile, StoreName, ColumnsToExport, int32_t(Format), encoding,
                    DelimiterChar, QuoteChar, DateFormatStr, TimeFormatStr, AMStr, PMStr,
                    DecimalChar, TrueStr, FalseStr, IncludeHeaders, MaxRows);
  });
  ForgetAndLocate();
}

// ---- Per-field queries

namespace {

TZQBColumn* ColumnByName(TZQBCursor* Cursor, const std::u16string& FieldName) {
  TZQBCursorColumns* columns = Cursor->CursorColumns();
  for (int32_t i = 0; i < columns->Count(); ++i)
    if (SameText(columns->GetCursorColumn(i)->Name(), FieldName))
      return columns->GetCursorColumn(i)->SourceColumn();
  return nullptr;
}

}  // namespace

TZQBYearMonthIntervalType TZQBDataSet::GetYearMonthIntervalTypeForField(const std::u16string& FieldName) {
  CheckActive();
  TZQBColumn* column = ColumnByName(FHandle, FieldName);
  if (column == nullptr || column->DataType() != 13) return ymUnknown;
  // The range year to month is the sum of its units, 4 + 2 = 6. A subtype outside these three
  // gives ymUnknown, as does a wrong column type or an unknown name.
  switch (column->SubType()) {
    case 4: return ymYear;
    case 2: return ymMonth;
    case 6: return ymYearMonth;
    default: return ymUnknown;
  }
}

TZQBDayTimeIntervalType TZQBDataSet::GetDayTimeIntervalTypeForField(const std::u16string& FieldName) {
  CheckActive();
  TZQBColumn* column = ColumnByName(FHandle, FieldName);
  if (column == nullptr || column->DataType() != 14) return dtUnknown;
  // The single units are bits, and a range is the sum of its units from first to last: 240 is 128
  // + 64 + 32 + 16, days down to seconds. A sum with a gap, such as 128 + 8 = 136, is no range and
  // gives dtUnknown.
  switch (column->SubType()) {
    case 128: return dtDay;
    case 64: return dtHour;
    case 32: return dtMinute;
    case 16: return dtSecond;
    case 8: return dtMSecond;
    case 192: return dtDayHour;
    case 224: return dtDayMinute;
    case 240: return dtDaySecond;
    case 248: return dtDayMSecond;
    case 96: return dtHourMinute;
    case 112: return dtHourSecond;
    case 120: return dtHourMSecond;
    case 48: return dtMinuteSecond;
    case 56: return dtMinuteMSecond;
    case 24: return dtSecondMSecond;
    default: return dtUnknown;
  }
}

std::u16string TZQBDataSet::GetCollationForField(const std::u16string& FieldName) {
  CheckActive();
  TZQBColumn* column = ColumnByName(FHandle, FieldName);
  if (column == nullptr) return u"";
  if (column->DataType() == 1 || (column->DataType() == 3 && column->SubType() == 150))
    return FHandle->GetCollationName(column->Collation());
  return u"";
}

// ---- Filters

int32_t TZQBDataSet::CreateExprFilter(const std::u16string& Text, TFilterOptions Options) {
  int32_t handle = 0;
  E3([&] {
    handle = FHandle->CreateFilter(Text, (Options & foCaseInsensitive) != 0,
                                   (Options & foNoPartialCompare) != 0, true);
  });
  return handle;
}

void TZQBDataSet::SetFilterHandle(int32_t& Handle, int32_t NewHandle) {
  try {
    // While filtering is on, replacing a filter can move the cursor, so the dataset is told first,
    // and the new filter is activated as well as stored. While it is off, the old filter is
    // dropped and only the new number is kept.
    if (Filtered() || FInternalFiltered) {
      CursorPosChanged();
      if (Handle != 0) FHandle->DropFilter(Handle);
      Handle = NewHandle;
      if (NewHandle != 0) FHandle->ActivateFilter(NewHandle);
    } else {
      if (Handle != 0) FHandle->DropFilter(Handle);
      Handle = NewHandle;
    }
  } catch (const std::exception&) {
    if (NewHandle == 0) return;
    ZQBConvertCurrent(TZQBErrorWay::Convert);
  }
}

bool TZQBDataSet::ActivateFilters() {
  // The expression filter and the event filter are separate, and either can be in force without
  // the other. With an empty text, handle 0 still goes through SetFilterHandle, which drops an
  // expression filter left from before.
  FFilterExecutionTime = 0;
  const int32_t handle = Filter().empty() ? 0 : CreateExprFilter(Filter(), FilterOptions());
  SetFilterHandle(FExprFilterHandle, handle);
  FFilterExecutionTime += FHandle->GetFilterExecutionTime();
  InstallFilterRowHandler();
  return true;
}

void TZQBDataSet::InstallFilterRowHandler() {
  if (OnFilterRecord() && (Filtered() || FInternalFiltered) && FFilterRecordBuffer != nullptr) {
    // The engine gets a handler bound to this dataset and a pointer to the filter buffer's row.
    // Both must be set again whenever that buffer is made anew, as ReinitializeCursor does, or the
    // engine would use a freed row.
    FHandle->SetOnFilterRow([this](bool& Accept) { FilterRowHandler(Accept); });
    FHandle->SetFilterRow(RowOfBuffer(FFilterRecordBuffer));
  } else {
    FHandle->SetOnFilterRow(nullptr);
    FHandle->SetFilterRow(nullptr);
  }
}

void TZQBDataSet::DeactivateFilters(bool IgnoreErrors) {
  // The row handler is removed in any case. The expression filter is only deactivated and its
  // number stays in FExprFilterHandle, so that a later SetFilterHandle can drop it.
  FHandle->SetOnFilterRow(nullptr);
  FHandle->SetFilterRow(nullptr);
  if (FExprFilterHandle == 0) return;
  try {
    FHandle->DeactivateFilter(FExprFilterHandle);
  } catch (const std::exception&) {
    if (IgnoreErrors) return;
    ZQBConvertCurrent(TZQBErrorWay::ConvertIgnoreAbort);
  }
}

void TZQBDataSet::FilterRowHandler(bool& Accept) {
  // Puts the dataset in dsFilter, so field reads in the event come from the filter buffer. When
  // the handler throws, the exception goes to InternalHandleException, Accept keeps what it last
  // held, and the state is then restored.
  const TDataSetState old = SetTempState(dsFilter);
  try {
    Accept = true;
    if (OnFilterRecord()) OnFilterRecord()(this, Accept);
  } catch (...) {
    InternalHandleException();
  }
  RestoreState(old);
}

void TZQBDataSet::SetFiltered(bool Value) {
  if (!Active()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Value != Filtered()) {
    TDataSet::SetFiltered(Value);
    if (Value)
      ActivateFilters();
    else
      DeactivateFilters(false);
  }
  First();
}

void TZQBDataSet::SetFilterData(const std::u16string& Text, TFilterOptions Options) {
  if (Active() && Filtered()) {
    CheckBrowseMode();
    if (Text != Filter() || Options != FilterOptions()) {
      // The new filter is prepared before the old one is dropped: a text the engine rejects raises
      // here, with the old filter still in force and Filter() unchanged.
      const int32_t handle = Text.empty() ? 0 : CreateExprFilter(Text, Options);
      FFilterExecutionTime = 0;
      SetFilterHandle(FExprFilterHandle, handle);
      FFilterExecutionTime = FHandle->GetFilterExecutionTime();
    }
  }
  TDataSet::SetFilterText(Text);
  TDataSet::SetFilterOptions(Options);
  if (Active() && Filtered()) First();
}

void TZQBDataSet::SetFilterText(const std::u16string& Value) { SetFilterData(Value, FilterOptions()); }

void TZQBDataSet::SetFilterOptions(TFilterOptions Value) { SetFilterData(Filter(), Value); }

void TZQBDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  if (!Active() || !Filtered()) {
    TDataSet::SetOnFilterRecord(Value);
    return;
  }
  CheckBrowseMode();
  TDataSet::SetOnFilterRecord(Value);
  InstallFilterRowHandler();
  First();
}

void TZQBDataSet::SetInternalFiltered(bool Value) {
  // Lets FindRecord filter for one step although Filtered() is off. Unlike SetFiltered it does not
  // go to the first record, so a search can continue from where the cursor stands.
  if (!Active()) return;
  CheckBrowseMode();
  if (Value == FInternalFiltered) return;
  FInternalFiltered = Value;
  if (Value)
    ActivateFilters();
  else
    DeactivateFilters(false);
}

void TZQBDataSet::SaveFilterState() {
  // Moves the filter settings aside while cached updates run. The Store calls go around this
  // class's setters, which would act on the cursor. The saved handle belongs to the original
  // cursor, and the dataset starts on the new one without a filter.
  FSaveFiltered = Filtered();
  FSaveInternalFiltered = FInternalFiltered;
  FSaveFilterText = Filter();
  FSaveFilterOptions = FilterOptions();
  FSaveExprFilterHandle = FExprFilterHandle;
  FSaveOnFilterRecord = OnFilterRecord();
  FSaveFilterExecutionTime = FFilterExecutionTime;
  FExprFilterHandle = 0;
  FFilterExecutionTime = 0;
  FInternalFiltered = false;
  StoreFiltered(false);
  StoreFilterText(u"");
  StoreFilterOptions(0);
}

void TZQBDataSet::ClearFilterState() {
  TDataSet::SetFiltered(false);
  SetInternalFiltered(false);
  SetOnFilterRecord(nullptr);
  SetFilterData(u"", 0);
}

void TZQBDataSet::RestoreFilterState() {
  // The saved handle belongs to the original cursor, so FHandle must have been switched back
  // before. StoreFiltered comes last: while Filtered() is false, SetOnFilterRecord only stores its
  // handler.
  FExprFilterHandle = FSaveExprFilterHandle;
  SetOnFilterRecord(FSaveOnFilterRecord);
  FInternalFiltered = FSaveInternalFiltered;
  FFilterExecutionTime = FSaveFilterExecutionTime;
  StoreFilterText(FSaveFilterText);
  StoreFilterOptions(FSaveFilterOptions);
  StoreFiltered(FSaveFiltered);
}

// Finds the first, next, previous or last record that passes the filter, even when Filtered() is
// off: internal filtering is then on for this one step and is taken off on both ways out. An abort
// counts as not found. The buffers are read anew only on a hit, after the internal filter is gone,
// so the neighbours of the found record appear unfiltered.
bool TZQBDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  ForgetAndLocate();
  const bool internal = !Filtered();
  if (internal) SetInternalFiltered(true);
  bool found = false;
  try {
    E3([&] {
      if (GoForward) {
        if (Restart) FHandle->First(); else FHandle->Next();
        found = !FHandle->EoF();
      } else {
        if (Restart) FHandle->Last(); else FHandle->Prior();
        found = !FHandle->BoF();
      }
    });
  } catch (...) {
    if (internal) SetInternalFiltered(false);
    throw;
  }
  if (internal) SetInternalFiltered(false);
  if (found) {
    Resync(0);
    SetFound(true);
    DoAfterScroll();
  }
  return found;
}

// ---- Locate and Lookup

bool TZQBDataSet::LocateRecord(const std::u16string& KeyFields, const Variant& KeyValues,
                               TLocateOptions Options) {
  // Moves only the engine cursor; the buffers stay as they were, and CursorPosChanged notes the
  // difference. Locate resyncs afterwards, while Lookup leaves the active record alone.
  CheckBrowseMode();
  CursorPosChanged();
  if (TrimBlank(KeyFields).empty()) DatabaseError(u"No fields specified for locate", this);
  bool found = false;
  E3([&] {
    std::unique_ptr<TZQBMappedCursorColumns> columns = FHandle->GetColumnsForNames(KeyFields);
    TZQBContainedCursorColumnValues values(FHandle->CharacterSet(), columns.get());
    int32_t n = 1;
    if (KeyValues.IsArray()) {
      const auto& items = KeyValues.AsArray();
      n = std::min(int32_t(items.size()), columns->Count());
      for (int32_t i = 0; i < n; ++i) ZQBVariantToValue(items[size_t(i)], *values.Items(i));
    } else if (columns->Count() > 0) {
      ZQBVariantToValue(KeyValues, *values.Items(0));
    }
    int32_t partial = 0;
    // Partial matching concerns the last given column only, and only for the types tested here.
    // The length counts UTF-16 units of that value, so "Smi" gives 3; in other cases partial stays
    // 0.
    if ((Options & loPartialKey) != 0 && n > 0) {
      TZQBColumn* last = columns->GetCursorColumn(n - 1)->SourceColumn();
      if (last != nullptr &&
          (last->DataType() == 1 || (last->DataType() == 3 && last->SubType() == 150))) {
        std::u16string text;
        values.Items(n - 1)->GetString(text);
        partial = int32_t(text.size());
      }
    }
    found = FHandle->Locate(columns.get(), &values, partial, (Options & loCaseInsensitive) != 0);
  });
  return found;
}

bool TZQBDataSet::Locate(const std::u16string& KeyFields, const Variant& KeyValues,
                         TLocateOptions Options) {
  DoBeforeScroll();
  if (!LocateRecord(KeyFields, KeyValues, Options)) return false;
  Resync(0);
  DoAfterScroll();
  return true;
}

Variant TZQBDataSet::Lookup(const std::u16string& KeyFields, const Variant& KeyValues,
                            const std::u16string& ResultFields) {
  Variant result = Variant::Null();
  if (!LocateRecord(KeyFields, KeyValues, 0)) return result;
  // The found row is read into the spare buffer, so the active record stays as it is. dsCalcFields
  // makes field reads come from CalcBuffer(), which is therefore pointed at the spare one.
  TRecordBuffer spare = SpareBuffer();
  const TDataSetState old = SetTempState(dsCalcFields);
  SetCalcBuffer(spare);
  try {
    E1([&] { FHandle->GetCurrentRow(RowOfBuffer(spare), false); });
    CalculateFields(spare);
    // Set again because the field reads below take CalcBuffer(), whatever the calculation left
    // there.
    SetCalcBuffer(spare);
    const std::vector<TField*> fields = GetFieldList(ResultFields);
    // One result field gives a plain value, several give an array in the order of the field list.
    // A failed search has already returned null above.
    if (fields.size() == 1) {
      result = fields[0]->GetAsVariant();
    } else {
      std::vector<Variant> items;
      for (TField* f : fields) items.push_back(f->GetAsVariant());
      result = Variant::FromArray(std::move(items));
    }
  } catch (...) {
    SetCalcBuffer(nullptr);
    RestoreState(old);
    throw;
  }
  SetCalcBuffer(nullptr);
  RestoreState(old);
  return result;
}

// ---- Cached updates

void TZQBDataSet::ReinitializeCursor() {
  // Rebuilds what was made for the former FHandle, so it has to run after FHandle was changed. The
  // buffers are released before the rows are cleared and before ComputeLayout changes the sizes;
  // the new rows then come from the present cursor.
  FreeBookmarkLists();
  CreateBookmarkLists();
  ClearBuffers();
  SetBufListSize(0);
  FreeAuxBuffers();
  FCursorRows.clear();
  FNumCursorRows = 0;
  FNumUsedCursorRows = 0;
  MapFields();
  ComputeLayout();
  AllocAuxBuffers();
  InstallFilterRowHandler();
  try {
    int32_t count = 1;
    SetBufListSize(count);
  } catch (...) {
    SetTempState(dsInactive);
    CloseCursor();
    throw;
  }
}

void TZQBDataSet::BeginCachedUpdates() {
  CheckActive();
  if (FCachingUpdates) return;
  CheckBrowseMode();
  FCachedHandle = FHandle;
  try {
    E1([&] { FHandle = FCachedHandle->StartCachedUpdates(); });
    // Set before ReinitializeCursor, whose failure closes the cursor: CloseCursor needs the flag
    // to put the original cursor back and destroy it. Both handles are null after that, and the
    // assignments in the catch block leave them so.
    FCachingUpdates = true;
    FCachedUpdatesModified = false;
    SaveFilterState();
    ReinitializeCursor();
    First();
  } catch (...) {
    FHandle = FCachedHandle;
    FCachedHandle = nullptr;
    FCachingUpdates = false;
    throw;
  }
}

void TZQBDataSet::ApplyCachedUpdates(TZQBApplyCachedUpdatesOptions Options) {
  if (!FCachingUpdates) return;
  CheckBrowseMode();
  TZQBApplyUpdatesOptions options;
  // The dataset's options are masks and the engine's are bit numbers, hence the shift: bit number
  // 2 would set the value 4.
  if ((Options & acMergeDuplicateInserts) != 0) options.Bits |= 1 << aoMergeDuplicateInserts;
  if ((Options & acIgnoreMissingUpdates) != 0) options.Bits |= 1 << aoIgnoreMissingUpdates;
  if ((Options & acInsertMissingUpdates) != 0) options.Bits |= 1 << aoInsertMissingUpdates;
  // A failure leaves caching on with its changes.
  E1([&] { FCachedHandle->ApplyCachedUpdates(options); });
  EndCachedUpdates();
}

void TZQBDataSet::CancelCachedUpdates() {
  if (!FCachingUpdates) return;
  try {
    // Caching ends even when the engine's cancel fails, and the failure is raised afterwards.
    // ApplyCachedUpdates differs: a failed apply leaves caching on.
    E1([&] { FCachedHandle->CancelCachedUpdates(); });
  } catch (...) {
    EndCachedUpdates();
    throw;
  }
  EndCachedUpdates();
}

void TZQBDataSet::EndCachedUpdates() {
  if (!FCachingUpdates) return;
  try {
    if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
    // The filter state is cleared while FHandle is still the cursor of the cached updates, so
    // those filters are taken off there. The saved state comes back only after the switch, when
    // its handle fits the cursor again.
    ClearFilterState();
    FHandle = FCachedHandle;
    FCachedHandle = nullptr;
    FCachingUpdates = false;
    ReinitializeCursor();
    RestoreFilterState();
    // RestoreFilterState only stores its values, so the expression filter is activated here. The
    // row handler is installed again because it points into the filter buffer, which
    // ReinitializeCursor replaced.
    if (Filtered() || FInternalFiltered) {
      if (FExprFilterHandle != 0) E1([&] { FHandle->ActivateFilter(FExprFilterHandle); });
      InstallFilterRowHandler();
    }
    E2([&] { FHandle->Refresh(); });
    ForgetAndLocate();
    Resync(0);
  } catch (...) {
    FCachingUpdates = false;
    FCachedUpdatesModified = false;
    throw;
  }
  FCachingUpdates = false;
  FCachedUpdatesModified = false;
}

// ---- Provider members

void TZQBDataSet::PSReset() {
  TDataSet::PSReset();
  if (FHandle != nullptr) E2([&] { FHandle->Refresh(); });
}

std::unique_ptr<EUpdateError> TZQBDataSet::PSGetUpdateException(const std::exception& E,
                                                                const EUpdateError* Prev) {
  const int32_t previous = Prev != nullptr ? Prev->ErrorCode() : 0;
  if (const auto* engine = dynamic_cast<const EZQBException*>(&E)) {
    const std::u16string message = ZQBFromUtf8(engine->what());
    return std::make_unique<EUpdateError>(message, u"", engine->ErrorCode(), previous, message);
  }
  if (const auto* component = dynamic_cast<const EZQBError*>(&E))
    return std::make_unique<EUpdateError>(component->Message(), u"", component->ErrorCode(), previous,
                                          component->Message());
  return TDataSet::PSGetUpdateException(E, Prev);
}

bool TZQBDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
  if (!OnUpdateRecord) return false;
  TUpdateAction action = uaFail;
  OnUpdateRecord(Delta, UpdateKind, action);
  return action == uaApplied;
}

void TZQBDataSet::AddParam(const std::u16string& Name, int32_t ParamType, TParams* Params) {
  TParam* param = Params->AddParam();
  param->SetName(Name);
  param->SetParamType(ParamTypeFromEngine(ParamType));
}

// ---- TZQBDBDataSet -------------------------------------------------------------------

TZQBDBDataSet::TZQBDBDataSet(TComponent* AOwner) : TZQBDataSet(AOwner) {}

// Closes here, although the base destructor closes too, because only at this point does a virtual
// call still reach this class's CloseCursor, which gives the database back.
TZQBDBDataSet::~TZQBDBDataSet() {
  SetComponentState(csDestroying);
  try {
    Close();
  } catch (...) {
  }
  if (FDatabaseFlags != 0) {
    // Whatever uses remain are reduced to this one flag, so clearing it empties the set and
    // releases the database.
    FDatabaseFlags = dbfOpened;
    try {
      SetDBFlag(dbfOpened, false);
    } catch (...) {
    }
  }
}

void TZQBDBDataSet::SetDatabaseName(const std::u16string& Value) {
  if (HasState(csReading)) {
    FDatabaseName = Value;
    return;
  }
  if (SameText(Value, FDatabaseName)) return;
  CheckInactive();
  UnprepareForChange();
  // If FDatabase is still set after unpreparing, another flag holds it, such as dbfProvider during
  // a provider transaction, and the name cannot change under it.
  if (FDatabase != nullptr) DatabaseError(u"Cannot perform this operation on an open database", this);
  FDatabaseName = Value;
  DataEvent(dePropertyChange, 0);
}

void TZQBDBDataSet::SetSessionName(const std::u16string& Value) {
  if (Value == FSessionName) return;
  CheckInactive();
  UnprepareForChange();
  FSessionName = Value;
  DataEvent(dePropertyChange, 0);
}

TZQBDatabaseManager* TZQBDBDataSet::DBHandle() const {
  return FDatabase == nullptr ? nullptr : FDatabase->Handle();
}

TZQBSession* TZQBDBDataSet::DBSession() const {
  if (FDatabase != nullptr) return FDatabase->Session();
  TZQBSession* session = ZQBEngineInstance()->FindSession(FSessionName);
  return session != nullptr ? session : GetDefaultSession();
}

TZQBDatabase* TZQBDBDataSet::OpenDatabase() {
  TZQBSession* session = ZQBEngineInstance()->GetSessionByName(FSessionName);
  return session->OpenDatabase(FDatabaseName);
}

void TZQBDBDataSet::CloseDatabase(TZQBDatabase* Database) {
  if (Database == nullptr) return;
  Database->Session()->CloseDatabase(Database);
}

void TZQBDBDataSet::Disconnect() { Close(); }

void TZQBDBDataSet::SetPreparedBy(const std::function<void(bool)>& InternalPrepare, bool Value) {
  if (Value) {
    // The flag is taken first, so the database is open while InternalPrepare works. When that
    // fails the flag is given back, which releases the database unless another flag holds it.
    SetDBFlag(dbfPrepared, true);
    try {
      InternalPrepare(true);
    } catch (const std::exception&) {
      SetDBFlag(dbfPrepared, false);
      ZQBConvertCurrent(TZQBErrorWay::Convert);
    }
  } else {
    ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] { InternalPrepare(false); });
    SetDBFlag(dbfPrepared, false);
  }
}

// FDatabaseFlags is a set of reasons to hold the database. The first flag opens it and registers
// this dataset; the last one to go unregisters and closes it. Opened followed by prepared opens it
// once, and clearing opened alone keeps it held. The result tells whether the flag was set before
// the call.
bool TZQBDBDataSet::SetDBFlag(TZQBDatabaseFlag Flag, bool Value) {
  const bool was = (FDatabaseFlags & Flag) != 0;
  if (Value) {
    if (was) return was;
    if (FDatabaseFlags == 0) {
      FDatabase = OpenDatabase();
      FDatabase->RegisterClient(this);
      FDatabase->SetDataSetDisconnectHook([](TObject* DataSet) {
        if (auto* ds = dynamic_cast<TZQBDBDataSet*>(DataSet)) ds->Disconnect();
      });
    }
    FDatabaseFlags |= Flag;
  } else {
    if (!was) return was;
    FDatabaseFlags &= ~uint32_t(Flag);
    if (FDatabaseFlags == 0) {
      TZQBDatabase* database = FDatabase;
      FDatabase = nullptr;
      if (database != nullptr) {
        database->UnRegisterClient(this);
        CloseDatabase(database);
      }
    }
  }
  return was;
}

void TZQBDBDataSet::OpenCursor(bool InfoQuery) {
  SetDBFlag(dbfOpened, true);
  TZQBDataSet::OpenCursor(InfoQuery);
}

void TZQBDBDataSet::CloseCursor() {
  try {
    // The cursor is closed before the database it works on is released, and the release takes
    // place even when closing fails.
    TZQBDataSet::CloseCursor();
  } catch (...) {
    SetDBFlag(dbfOpened, false);
    throw;
  }
  SetDBFlag(dbfOpened, false);
}

void TZQBDBDataSet::OpenWithHandle(TZQBCursor* Cursor) {
  if (Cursor == nullptr) {
    SetDBFlag(dbfOpened, false);
    return;
  }
  FUseExistingHandle = true;
  SetHandle(Cursor);
  try {
    Open();
  } catch (...) {
    FUseExistingHandle = false;
    throw;
  }
  FUseExistingHandle = false;
}

bool TZQBDBDataSet::PSInTransaction() {
  TZQBSession* session = ZQBEngineInstance()->FindSession(FSessionName);
  if (session == nullptr) return false;
  TZQBDatabase* database = session->FindDatabase(FDatabaseName);
  return database != nullptr && database->InTransaction();
}

void TZQBDBDataSet::PSStartTransaction() {
  // The provider flag holds the database from here to PSEndTransaction, even if the dataset itself
  // is closed meanwhile. The empty table list takes in every table.
  SetDBFlag(dbfProvider, true);
  try {
    FDatabase->StartTransaction(TZQBStringsArray{}, -1);
  } catch (...) {
    SetDBFlag(dbfProvider, false);
    throw;
  }
}

void TZQBDBDataSet::PSEndTransaction(bool Commit) {
  // The flag is cleared only after the commit or rollback, since clearing the last flag releases
  // the database and sets FDatabase to null. A failure also clears it before going on to the
  // caller.
  try {
    if (FDatabase != nullptr) {
      if (Commit)
        FDatabase->Commit(true);
      else
        FDatabase->Rollback();
    }
  } catch (...) {
    SetDBFlag(dbfProvider, false);
    throw;
  }
  SetDBFlag(dbfProvider, false);
}

bool TZQBDBDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
  if (TZQBDataSet::PSUpdateRecord(UpdateKind, Delta)) return true;
  auto* update = dynamic_cast<TZQBUpdateSQL*>(UpdateObject());
  if (update == nullptr) return false;
  // The update object is pointed at Delta for this one record, and its former dataset is put back
  // on both ways out. The database and session names it takes from this dataset stay set.
  TDataSet* saved = update->GetDataSet();
  update->SetDataSet(Delta);
  update->SetDatabaseName(FDatabaseName);
  update->SetSessionName(FSessionName);
  try {
    update->Apply(UpdateKind);
  } catch (...) {
    update->SetDataSet(saved);
    throw;
  }
  update->SetDataSet(saved);
  return true;
}
