// The in-memory client dataset and its provider (see zqbmemdataset.h).
#include "platform/data/zqbmemdataset.h"

#include <climits>
#include <cstring>

namespace {

// The fields' data area starts at byte 8: the Id fills bytes 0 to 3, the flag is byte 4, and bytes
// 5 to 7 are unused.
constexpr int32_t kHeader = 8;  // Int32 row Id, UInt8 bookmark flag, padding

// These same four bytes serve as the bookmark, so GetBookmarkData and SetBookmarkData read and
// write the Id itself.
int32_t& IdOf(TRecordBuffer Buffer) { return *reinterpret_cast<int32_t*>(Buffer); }

// Folds a to z only, by subtracting 32 (97 for 'a' becomes 65 for 'A'); other characters pass
// through as they are.
std::u16string Upper(std::u16string S) {
  for (auto& c : S)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return S;
}

// A memory stream over a field's BLOB data in a record buffer; what a
// writing stream holds goes back when it is freed.
class TMemBlobStream : public TMemoryStream {
 public:
  // Calling BlobOf marks the field as not null at once, even if nothing is written later. bmWrite
  // starts with an empty stream, while the other modes start from a copy of the present data.
  TMemBlobStream(TMemDataSet* DataSet, TField* Field, TBlobStreamMode Mode)
      : FTarget(DataSet->BlobOf(Field)), FMode(Mode), FDataSet(DataSet), FField(Field) {
    if (Mode != bmWrite) {
      FData.assign(FTarget.begin(), FTarget.end());
    }
  }
  // Written bytes reach the record buffer here and not in Write, so the stream must be freed
  // before the record is posted; WriteRow copies what the buffer holds at that moment.
  ~TMemBlobStream() override {
    if (FMode == bmRead) return;
    FTarget.assign(FData.begin(), FData.end());
    if (FDataSet->Loading()) return;
    // A destructor must not let an exception out, since that would end the program, so errors from
    // the change event stop here.
    try {
      FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (...) {
    }
  }
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (FMode == bmRead) throw EDatabaseError(u"Field '" + FField->DisplayName() + u"' cannot be modified");
    return TMemoryStream::Write(Buffer, Count);
  }

 private:
  // Refers into FBlobs. An unordered_map keeps references valid when other buffers are added, but
  // freeing this record buffer ends the string's life, so the stream must go first.
  std::string& FTarget;
  TBlobStreamMode FMode;
  TMemDataSet* FDataSet;
  TField* FField;
};

}  // namespace

TMemDataSet::TMemDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

// Closes here because the overrides of this class, InternalClose among them, can no longer be
// reached by virtual calls once the base destructor runs.
TMemDataSet::~TMemDataSet() {
  SetComponentState(csDestroying);
  try {
    Close();
  } catch (...) {
  }
}

void TMemDataSet::CreateDataSet() {
  CheckInactive();
  FRows.clear();
  FOriginal.clear();
  Open();
}

// FOriginal is kept, so after emptying a dataset that was loaded with rows HasUpdates is true and
// CancelUpdates brings them back.
void TMemDataSet::EmptyDataSet() {
  CheckActive();
  CheckBrowseMode();
  FRows.clear();
  FPos = -1;
  First();
}

void TMemDataSet::CancelUpdates() {
  CheckActive();
  if (State() == dsEdit || State() == dsInsert) Cancel();
  FRows.clear();
  // The rows are copied, not moved, so that FOriginal can serve a later cancel too. They keep
  // their Ids, so bookmarks to loaded rows find them again, including rows deleted since.
  for (const TRow& row : FOriginal) FRows.push_back(std::make_unique<TRow>(row));
  FPos = -1;
  First();
}

TUpdateStatus TMemDataSet::UpdateStatus() {
  CheckActive();
  // A record being inserted has no row in FRows until it is posted, so the state has to answer for
  // it.
  if (State() == dsInsert) return usInserted;
  if (IsEmpty()) return usUnmodified;
  const int32_t index = IndexOfId(IdOf(ActiveBuffer()));
  return index < 0 ? usUnmodified : FRows[size_t(index)]->Status;
}

bool TMemDataSet::HasUpdates() {
  if (!Active()) return false;
  // Deleted rows leave no mark of their own; the smaller row count shows them. If an insert evens
  // the count out again, the new row's usInserted status is found by the loop below.
  if (State() == dsEdit || State() == dsInsert || FRows.size() != FOriginal.size()) return true;
  for (const std::unique_ptr<TRow>& row : FRows)
    if (row->Status != usUnmodified) return true;
  return false;
}

// A linear search that gives the position, or -1 for an unknown Id. Positions shift with inserts
// and deletes while Ids stay, which is why buffers and bookmarks carry Ids.
int32_t TMemDataSet::IndexOfId(int32_t Id) const {
  for (size_t i = 0; i < FRows.size(); ++i)
    if (FRows[i]->Id == Id) return int32_t(i);
  return -1;
}

// ---- Buffers and fields

TRecordBuffer TMemDataSet::AllocRecordBuffer() {
  // The layout is header, then FDataSize bytes of fields, then the calculated fields. The trailing
  // parentheses zero it all, so each field starts out null.
  auto* b = new uint8_t[size_t(kHeader + FDataSize + CalcFieldsSize())]();
  // Strings cannot live in raw bytes that are copied with memcpy, so BLOB data sits in a map keyed
  // by the buffer's address, with one slot per field position.
  FBlobs[b].Blobs.assign(size_t(FieldCount()), std::string());
  return b;
}

void TMemDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  if (Buffer == nullptr) return;
  // The entry must go with the buffer, or a later buffer at the same address would meet its old
  // strings.
  FBlobs.erase(Buffer);
  delete[] Buffer;
  Buffer = nullptr;
}

void TMemDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  if (CalcFieldsSize() > 0) std::memset(Buffer + kHeader + FDataSize, 0, size_t(CalcFieldsSize()));
}

// Picks the buffer that field reads and writes work on. A provider load comes before any state;
// the result is null when there is no record to work on.
TRecordBuffer TMemDataSet::ActiveRecord() {
  if (FLoadBuffer != nullptr) return FLoadBuffer;
  switch (State()) {
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return FFilterView;
    case dsOldValue: return FOldBuffer;
    case dsBrowse: case dsBlockRead: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit: case dsInsert: case dsNewValue: return ActiveBuffer();
    default: return nullptr;
  }
}

bool TMemDataSet::GetFieldData(TField* Field, void* Buffer) {
  TRecordBuffer record = ActiveRecord();
  if (record == nullptr) return false;
  if (Field->Calculated()) {
    // Each field is a null byte (0 means null) followed by its data. Calculated fields follow the
    // data area and use their own Offset, not FOffsets.
    const uint8_t* p = record + kHeader + FDataSize + Field->Offset();
    if (p[0] == 0) return false;
    if (Buffer != nullptr) std::memcpy(Buffer, p + 1, size_t(Field->DataSize()));
    return true;
  }
  const uint8_t* p = record + kHeader + FOffsets[size_t(Field->Index())];
  if (p[0] == 0) return false;
  // With a null Buffer the caller only learns whether the field has a value.
  if (Buffer != nullptr) std::memcpy(Buffer, p + 1, size_t(Field->DataSize()));
  return true;
}

void TMemDataSet::SetFieldData(TField* Field, const void* Buffer) {
  const TDataSetState state = State();
  if (FLoadBuffer == nullptr && state != dsEdit && state != dsInsert && state != dsCalcFields &&
      state != dsFilter && state != dsNewValue)
    DatabaseError(u"Dataset not in edit or insert mode", this);
  TRecordBuffer record = ActiveRecord();
  if (record == nullptr) DatabaseError(u"Dataset not in edit or insert mode", this);
  // A provider load skips these checks, so read-only fields can be filled too. During dsCalcFields
  // only calculated fields may be written.
  if (FLoadBuffer == nullptr && !Field->Calculated()) {
    if (state == dsCalcFields) DatabaseError(u"Dataset not in edit or insert mode", this);
    if (Field->ReadOnly()) DatabaseError(u"Field '" + Field->DisplayName() + u"' cannot be modified");
    Field->Validate();
  }
  uint8_t* p = Field->Calculated() ? record + kHeader + FDataSize + Field->Offset()
                                   : record + kHeader + FOffsets[size_t(Field->Index())];
  p[0] = Buffer != nullptr ? 1 : 0;
  // For a BLOB only the null byte is set here, as its bytes come through CreateBlobStream; setting
  // it to null also drops the stored bytes.
  if (Field->IsBlob()) {
    if (Buffer == nullptr) FBlobs[record].Blobs[size_t(Field->Index())].clear();
  } else if (Buffer != nullptr) {
    std::memcpy(p + 1, Buffer, size_t(Field->DataSize()));
  } else {
    std::memset(p + 1, 0, size_t(Field->DataSize()));
  }
  // Loading, calculating and filtering are not user edits, so they raise no field change event.
  if (FLoadBuffer == nullptr && state != dsCalcFields && state != dsFilter)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

std::string& TMemDataSet::BlobOf(TField* Field) {
  TRecordBuffer record = ActiveRecord();
  if (record == nullptr) DatabaseError(u"No current record", this);
  // A BLOB that is written is no longer null.
  record[kHeader + FOffsets[size_t(Field->Index())]] = 1;
  return FBlobs[record].Blobs[size_t(Field->Index())];
}

TStream* TMemDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  if (Mode != bmRead && State() != dsEdit && State() != dsInsert && FLoadBuffer == nullptr)
    DatabaseError(u"Dataset not in edit or insert mode", this);
  TRecordBuffer record = ActiveRecord();
  if (record == nullptr) return new TMemoryStream();
  // Reading works on a copy and goes around BlobOf, which would turn a null BLOB into a non-null
  // one.
  if (Mode == bmRead) {
    auto* stream = new TMemoryStream();
    const std::string& data = FBlobs[record].Blobs[size_t(Field->Index())];
    if (!data.empty()) stream->WriteBuffer(data.data(), int32_t(data.size()));
    stream->SetPosition(0);
    return stream;
  }
  return new TMemBlobStream(this, Field, Mode);
}

// ---- Opening

void TMemDataSet::InternalInitFieldDefs() {
  // The definitions are the caller's (FieldDefs.Add) or the provider's.
}

void TMemDataSet::LoadFromProvider() {
  TDataSet* source = FProvider != nullptr ? FProvider->DataSet() : nullptr;
  if (source == nullptr) return;
  if (!source->Active()) source->Open();
  FieldDefs()->Clear();
  for (int32_t i = 0; i < source->FieldCount(); ++i) {
    TField* f = source->Fields(i);
    // Calculated and other non-data fields of the source are left out; only its data fields become
    // definitions here.
    if (f->FieldKind() != fkData) continue;
    TFieldDef* def = FieldDefs()->Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
    if (f->ReadOnly()) def->Attributes |= faReadonly;
  }
}

void TMemDataSet::InternalOpen() {
  // Must come before CreateFields, which builds the fields from the definitions this call
  // replaces.
  if (FProvider != nullptr) LoadFromProvider();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  FOffsets.assign(size_t(FieldCount()), 0);
  FDataSize = 0;
  // Lays the fields out one after another, each with one byte more for its null flag. Data sizes
  // of 4, 8 and 2 give offsets 0, 5 and 14 and an FDataSize of 17. Values may therefore be
  // unaligned, hence memcpy for access.
  for (int32_t i = 0; i < FieldCount(); ++i) {
    if (Fields(i)->Calculated()) continue;
    FOffsets[size_t(i)] = FDataSize;
    FDataSize += 1 + Fields(i)->DataSize();
  }
  SetBookmarkSize(4);
  // AllocRecordBuffer uses FDataSize, so buffers can be made only after the layout above is done.
  FOldBuffer = AllocRecordBuffer();
  FFilterBuffer = AllocRecordBuffer();
  FPos = -1;
  if (FProvider != nullptr && FProvider->DataSet() != nullptr) {
    // Each source record through ReadRecords into a row of its own.
    FRows.clear();
    TDataSet* source = FProvider->DataSet();
    TRecordBuffer load = AllocRecordBuffer();
    // From here until it is reset, ActiveRecord returns this buffer, so the SetAsVariant calls
    // below fill it whatever the dataset's state.
    FLoadBuffer = load;
    try {
      source->ReadRecords({}, INT32_MAX, [&] {
        // The one buffer serves every source record, so it is cleared each time; a field the
        // source lacks then stays null instead of keeping an earlier value.
        std::memset(load, 0, size_t(kHeader + FDataSize));
        for (auto& blob : FBlobs[load].Blobs) blob.clear();
        for (int32_t i = 0; i < FieldCount(); ++i) {
          TField* mine = Fields(i);
          if (mine->Calculated()) continue;
          TField* theirs = source->FindField(mine->FieldName());
          if (theirs == nullptr) continue;
          mine->SetAsVariant(theirs->GetAsVariant());
        }
        auto row = std::make_unique<TRow>();
        row->Id = FNextId++;
        WriteRow(load, *row);
        FRows.push_back(std::move(row));
        return true;
      });
    } catch (...) {
      // Must be reset on failure as well, or Loading would stay true and field access would go to
      // a freed buffer.
      FLoadBuffer = nullptr;
      FreeRecordBuffer(load);
      throw;
    }
    FLoadBuffer = nullptr;
    FreeRecordBuffer(load);
  }
  // The snapshot that CancelUpdates restores and HasUpdates compares row counts with.
  FOriginal.clear();
  for (const auto& row : FRows) FOriginal.push_back(*row);
}

void TMemDataSet::InternalClose() {
  FreeRecordBuffer(FOldBuffer);
  FreeRecordBuffer(FFilterBuffer);
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FRows.clear();
  FOriginal.clear();
}

// ---- Rows and buffers

void TMemDataSet::ReadRow(TRecordBuffer Buffer, int32_t Index) {
  const TRow& row = *FRows[size_t(Index)];
  IdOf(Buffer) = row.Id;
  Buffer[4] = bfCurrent;
  std::memcpy(Buffer + kHeader, row.Data.data(), size_t(FDataSize));
  FBlobs[Buffer].Blobs = row.Blobs;
  // Runs last, as the calculations may read the data and BLOBs just copied in. Calculated values
  // are not stored in rows; each read works them out anew.
  GetCalcFields(Buffer);
}

void TMemDataSet::WriteRow(TRecordBuffer Buffer, TRow& Row) {
  Row.Data.assign(Buffer + kHeader, Buffer + kHeader + FDataSize);
  Row.Blobs = FBlobs[Buffer].Blobs;
}

bool TMemDataSet::Accepted(TRecordBuffer Buffer) {
  if (!Filtered() || !OnFilterRecord()) return true;
  // In dsFilter, ActiveRecord returns FFilterView, so the handler's field reads see the candidate
  // row and not the current one. The old view and state are put back afterwards.
  const TDataSetState old = SetTempState(dsFilter);
  TRecordBuffer previous = FFilterView;
  FFilterView = Buffer;
  // Rows pass by default; if the handler raises, accept keeps the value it had at that point.
  bool accept = true;
  try {
    OnFilterRecord()(this, accept);
  } catch (...) {
    InternalHandleException();
  }
  FFilterView = previous;
  RestoreState(old);
  return accept;
}

// Moves FPos and reads the row there, looping past rows the filter rejects. With three rows and
// the middle one rejected, gmNext from 0 tries 1, then returns grOK at 2. Running off an end
// leaves FPos at -1 or at the row count.
TGetResult TMemDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool /*DoCheck*/) {
  const int32_t n = int32_t(FRows.size());
  for (;;) {
    switch (GetMode) {
      case gmCurrent:
        if (FPos < 0) return grBOF;
        if (FPos >= n) return grEOF;
        break;
      case gmNext:
        if (FPos >= n - 1) {
          FPos = n;
          return grEOF;
        }
        ++FPos;
        break;
      case gmPrior:
        if (FPos <= 0) {
          FPos = -1;
          return grBOF;
        }
        --FPos;
        break;
    }
    ReadRow(Buffer, FPos);
    if (Accepted(Buffer)) return grOK;
    // gmCurrent must not move, so a rejected row is an error here rather than a reason to try the
    // next one.
    if (GetMode == gmCurrent) return grError;
  }
}

void TMemDataSet::GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) {
  Data.assign(Buffer, Buffer + 4);
}

void TMemDataSet::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) {
  if (Data.size() >= 4) std::memcpy(Buffer, Data.data(), 4);
}

TBookmarkFlag TMemDataSet::GetBookmarkFlag(TRecordBuffer Buffer) { return TBookmarkFlag(Buffer[4]); }

void TMemDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) { Buffer[4] = Value; }

void TMemDataSet::InternalGotoBookmark(const TBookmark& Bookmark) {
  // Ids start at 1, so a bookmark that is too short keeps Id 0 and ends in "Record not found".
  int32_t id = 0;
  if (Bookmark.size() >= 4) std::memcpy(&id, Bookmark.data(), 4);
  const int32_t index = IndexOfId(id);
  if (index < 0) DatabaseError(u"Record not found", this);
  FPos = index;
}

void TMemDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  const int32_t index = IndexOfId(IdOf(Buffer));
  // A buffer whose Id has no row leaves the position as it was.
  if (index >= 0) FPos = index;
}

bool TMemDataSet::BookmarkValid(const TBookmark& Bookmark) {
  if (Bookmark.size() < 4) return false;
  int32_t id;
  std::memcpy(&id, Bookmark.data(), 4);
  return IndexOfId(id) >= 0;
}

// Orders by row position, not by Id: with rows of Ids 5 and 2 in that order, the bookmark of 5
// comes first. An empty bookmark sorts after a filled one.
int32_t TMemDataSet::CompareBookmarks(const TBookmark& B1, const TBookmark& B2) {
  if (B1.empty() && B2.empty()) return 0;
  if (B1.empty()) return 1;
  if (B2.empty()) return -1;
  int32_t a, b;
  std::memcpy(&a, B1.data(), 4);
  std::memcpy(&b, B2.data(), 4);
  const int32_t ia = IndexOfId(a), ib = IndexOfId(b);
  return ia < ib ? -1 : (ia > ib ? 1 : 0);
}

void TMemDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  std::memset(Buffer + kHeader, 0, size_t(FDataSize));
  for (auto& blob : FBlobs[Buffer].Blobs) blob.clear();
  // No row has Id 0, so a fresh record cannot be mistaken for a stored one.
  IdOf(Buffer) = 0;
}

// Both ends are positions outside the rows: from -1 gmNext reaches row 0, and from the row count
// gmPrior reaches the last row.
void TMemDataSet::InternalFirst() { FPos = -1; }
void TMemDataSet::InternalLast() { FPos = int32_t(FRows.size()); }

void TMemDataSet::InternalEdit() {
  // Keeps the values from before the edit, which ActiveRecord hands out in dsOldValue. The BLOBs
  // need a copy of their own because they are not in the buffer's bytes.
  std::memcpy(FOldBuffer, ActiveBuffer(), size_t(kHeader + FDataSize));
  FBlobs[FOldBuffer].Blobs = FBlobs[ActiveBuffer()].Blobs;
}

void TMemDataSet::InternalPost() {
  TDataSet::InternalPost();
  TRecordBuffer b = ActiveBuffer();
  if (State() == dsEdit) {
    const int32_t index = IndexOfId(IdOf(b));
    if (index < 0) DatabaseError(u"Record not found", this);
    TRow& row = *FRows[size_t(index)];
    WriteRow(b, row);
    // A row that was inserted since loading stays usInserted when it is edited again.
    if (row.Status == usUnmodified) row.Status = usModified;
    FPos = index;
    return;
  }
  auto row = std::make_unique<TRow>();
  row->Id = FNextId++;
  row->Status = usInserted;
  WriteRow(b, *row);
  // Inserted before the record it started from, or appended.
  int32_t at = int32_t(FRows.size());
  // The buffer still carries the Id of the row the insert started from. With rows 1, 2, 3 and an
  // insert at 2, the new row 4 goes to index 1, giving 1, 4, 2, 3. If that row is not found, the
  // new one is appended.
  if (GetBookmarkFlag(b) == bfInserted) {
    const int32_t index = IndexOfId(IdOf(b));
    if (index >= 0) at = index;
  } else if (GetBookmarkFlag(b) == bfBOF) {
    at = 0;
  }
  // Has to follow the lookup above, which needs the old Id, and precede the insert below, which
  // moves row away and leaves it null.
  IdOf(b) = row->Id;
  FRows.insert(FRows.begin() + at, std::move(row));
  FPos = at;
}

// Adds at the end whatever Append says, and makes the new row the current one.
void TMemDataSet::InternalAddRecord(TRecordBuffer Buffer, bool /*Append*/) {
  auto row = std::make_unique<TRow>();
  row->Id = FNextId++;
  row->Status = usInserted;
  WriteRow(Buffer, *row);
  FRows.push_back(std::move(row));
  FPos = int32_t(FRows.size()) - 1;
}

void TMemDataSet::InternalDelete() {
  const int32_t index = IndexOfId(IdOf(ActiveBuffer()));
  if (index < 0) DatabaseError(u"Record not found", this);
  FRows.erase(FRows.begin() + index);
  // The following row takes over the position, or the new last row if the end was deleted;
  // deleting the sole row gives -1.
  FPos = index < int32_t(FRows.size()) ? index : int32_t(FRows.size()) - 1;
}

// Counts the stored rows, including those OnFilterRecord would reject.
int32_t TMemDataSet::GetRecordCount() {
  CheckActive();
  return int32_t(FRows.size());
}

// Counts from 1 over all stored rows, filtered out or not; -1 means no record, and an Id without a
// row gives 0.
int32_t TMemDataSet::GetRecNo() {
  if (IsEmpty() || ActiveBuffer() == nullptr) return -1;
  return IndexOfId(IdOf(ActiveBuffer())) + 1;
}

bool TMemDataSet::Locate(const std::u16string& KeyFields, const Variant& KeyValues,
                         TLocateOptions Options) {
  CheckBrowseMode();
  const std::vector<TField*> fields = GetFieldList(KeyFields);
  if (fields.empty()) DatabaseError(u"No fields specified for locate", this);
  std::vector<Variant> values;
  if (KeyValues.IsArray())
    values = KeyValues.AsArray();
  else
    values.push_back(KeyValues);
  TRecordBuffer probe = FFilterBuffer;
  // In this state the fields read from the probe buffer, so the search leaves FPos and the active
  // buffer alone, and a failed search does not move the cursor.
  const TDataSetState old = SetTempState(dsFilter);
  FFilterView = probe;
  int32_t found = -1;
  try {
    for (int32_t i = 0; i < int32_t(FRows.size()) && found < 0; ++i) {
      ReadRow(probe, i);
      bool match = true;
      for (size_t f = 0; f < fields.size() && f < values.size() && match; ++f) {
        const Variant have = fields[f]->GetAsVariant();
        const Variant& want = values[f];
        // Null matches only null or empty; it is settled first so that no null is converted to
        // text or a number.
        if (have.IsNull() || want.IsEmptyOrNull()) {
          match = have.IsNull() && want.IsEmptyOrNull();
        } else if (have.IsText()) {
          std::u16string a = have.AsString(), b = want.AsString();
          if ((Options & loCaseInsensitive) != 0) {
            a = Upper(a);
            b = Upper(b);
          }
          // Partial matching applies to the last key field only: "Smithson" is cut to five
          // characters to compare with "Smith". Earlier fields must match in full.
          if ((Options & loPartialKey) != 0 && f + 1 == fields.size()) a = a.substr(0, b.size());
          match = a == b;
        } else {
          match = have.AsDouble() == want.AsDouble();
        }
      }
      if (match) found = i;
    }
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  if (found < 0) return false;
  DoBeforeScroll();
  // Set after DoBeforeScroll, so an exception from that event leaves the position unchanged;
  // Resync then refills the buffers around the new row.
  FPos = found;
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}
