// The BLOB stream of a dataset field (see zqbcompblobstream.h).
#include "engine/components/zqbcompblobstream.h"

#include "engine/catalog/zqbcursorrow.h"
#include "engine/components/zqbcompdataset.h"
#include "engine/components/zqbcomperror.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbrowlist.h"

namespace {

// Gives stream access to the large-object value of one field, directly in the engine row behind
// the dataset's active record buffer. The constructor finds that value and keeps it in FRowValue;
// the stream calls go on to the value's own memory stream, and yield 0 or do nothing while
// FRowValue is null. FModified gathers the changes, and the destructor then marks the value
// modified and tells the dataset that the field changed, so that event comes when the stream is
// freed.
[[noreturn]] void RaiseCannotModify(TField* Field) {
  throw EDatabaseError(u"Field '" + Field->DisplayName() + u"' cannot be modified");
}

}  // namespace

TZQBBlobStream::TZQBBlobStream(TField* Field, TBlobStreamMode Mode)
    : FField(Field),
      FDataSet(dynamic_cast<TZQBDataSet*>(Field->DataSet())),
      FFieldNo(Field->FieldNo()),
      FCreateMode(Mode) {
  if (FDataSet == nullptr) throw EDatabaseError(u"Field '" + Field->DisplayName() + u"' has no engine dataset");
  FBuffer = FDataSet->GetActiveRecordBuffer();
  if (FBuffer == nullptr) return;
  const TDataSetState state = FDataSet->State();
  if (Mode != bmRead) {
    if (Field->ReadOnly() && Field->FieldKind() != fkInternalCalc) RaiseCannotModify(Field);
    if (state != dsEdit && state != dsInsert && state != dsSetKey)
      throw EDatabaseError(u"Dataset not in edit or insert mode");
  }
  try {
    const int32_t index = FDataSet->ValueIndexOfField(Field);
    TZQBCursorRow* row = FDataSet->RowOfBuffer(FBuffer);
    // A field without an engine column has index -1, and the stream then stays empty instead of
    // failing.
    if (index < 0 || row == nullptr) return;
    FRowValue = row->Values()->RowValue(index);
    TZQBMemoryStream* blob = FRowValue->BlobStream();
    if (blob == nullptr) {
      FRowValue = nullptr;
      return;
    }
    blob->Position(0);
    // bmWrite drops the old data at once, so freeing the stream without any write still leaves the
    // value null and raises the change event.
    if (Mode == bmWrite) {
      blob->Truncate();
      FRowValue->SetNull(true);
      FModified = true;
    }
  } catch (const std::exception&) {
    FRowValue = nullptr;
    ZQBConvertCurrent(TZQBErrorWay::ConvertIgnoreAbort);
  }
}

TZQBBlobStream::~TZQBBlobStream() {
  if (FModified && FRowValue != nullptr && FDataSet != nullptr) {
    // A destructor must not throw, so a failure raised by the change event ends here.
    try {
      FRowValue->SetModified(true);
      FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (...) {
    }
  }
}

void TZQBBlobStream::CheckWritable() {
  if (FCreateMode == bmRead) RaiseCannotModify(FField);
}

int32_t TZQBBlobStream::Read(void* Buffer, int32_t Count) {
  if (FRowValue == nullptr) return 0;
  return FRowValue->BlobStream()->Read(Buffer, Count);
}

int32_t TZQBBlobStream::Write(const void* Buffer, int32_t Count) {
  if (FRowValue == nullptr) return 0;
  CheckWritable();
  const int32_t n = FRowValue->BlobStream()->Write(Buffer, Count);
  FModified = true;
  return n;
}

int64_t TZQBBlobStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (FRowValue == nullptr) return 0;
  TZQBStreamOrigin origin;
  switch (Origin) {
    case soBeginning: origin = orBeginning; break;
    case soCurrent: origin = orCurrent; break;
    case soEnd: origin = orEnd; break;
    default: return 0;
  }
  return FRowValue->BlobStream()->Seek(Offset, origin);
}

int64_t TZQBBlobStream::Size() {
  if (FRowValue == nullptr) return 0;
  return FRowValue->BlobStream()->Size();
}

void TZQBBlobStream::SetSize(int64_t NewSize) {
  if (FRowValue == nullptr) return;
  FRowValue->BlobStream()->SetSize(NewSize);
  FModified = true;
}

void TZQBBlobStream::Truncate() {
  if (FRowValue == nullptr) return;
  CheckWritable();
  TZQBMemoryStream* blob = FRowValue->BlobStream();
  // Data from the current position on is dropped: at position 10 of 25 bytes, the first 10 stay.
  blob->SetSize(blob->Position());
  FModified = true;
}
