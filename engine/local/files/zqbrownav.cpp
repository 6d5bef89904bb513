// Row-order navigator: moves, search and the row writes. See zqbrownav.h.
#include "engine/local/files/zqbrownav.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/values/zqbcolumns.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvaluelist.h"

namespace {

// Hands a taken row back to the row file on every way out of a scope.
class TRowPin {
 public:
  TRowPin(TZQBRowsetManager* Manager, TZQBRowsetRow*& Row) : FManager(Manager), FRow(Row) {}
  ~TRowPin() {
    if (FRow) FManager->PutRow(FRow);
    FRow = nullptr;
  }
  TRowPin(const TRowPin&) = delete;
  TRowPin& operator=(const TRowPin&) = delete;

 private:
  TZQBRowsetManager* FManager;
  TZQBRowsetRow*& FRow;
};

// The row ID in a row image: Int32 at byte 18 behind its presence byte at
// 17 (0 when the image holds none).
int32_t StoredRowID(const TZQBMemoryStream* Buffer) {
  if (!Buffer || Buffer->Size() < ZQBRowsetRowIDOffset + 4 ||
      Buffer->Memory()[ZQBRowsetRowIDOffset - 1] == 0)
    return 0;
  const uint8_t* p = Buffer->Memory() + ZQBRowsetRowIDOffset;
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24);
}

// The values a caller read still describe the stored row: the same
// version when they are bound to a row of the file, the same row ID when
// they carry one. No values: nothing to compare.
// NotRowValues: the last class of values found not to be row-file values
// (a class either is or is not one: the cast is asked once per class).
bool IsSameRow(TZQBRowValues* Values, TZQBRowsetRow* Stored, const std::type_info*& NotRowValues) {
  if (!Values) return true;
  const std::type_info& type = typeid(*Values);
  TZQBRowsetRowValues* rowValues = nullptr;
  if (NotRowValues == nullptr || type != *NotRowValues) {
    rowValues = dynamic_cast<TZQBRowsetRowValues*>(Values);
    if (rowValues == nullptr) NotRowValues = &type;
  }
  if (rowValues && rowValues->Row() && rowValues->Row() != Stored &&
      rowValues->Row()->Number() == Stored->Number() &&
      rowValues->Row()->Version() != Stored->Version())
    return false;
  const int32_t id = StoredRowID(Values->BufferStream());
  return id == 0 || id == Stored->RowID();
}

// Row values a navigator makes when it first needs them.
void MakeRowValues(std::unique_ptr<TZQBRowsetRowValues>& Values, TZQBRowsetManager* Owner) {
  if (!Values) Values = std::make_unique<TZQBRowsetRowValues>(Owner, true);
}

}  // namespace

TZQBRowsetNavigator::TZQBRowsetNavigator(TZQBRowsetManager* Owner) : FRowsetManager(Owner) {
  FRow = Owner->CreateNewRow();
  FRowValues = std::make_unique<TZQBRowsetRowValues>(Owner, true);
  // The search and update values are made when a search or a change first
  // needs them: most navigators only read.
  FRowValues->SetRow(FRow.get());
}

TZQBRowsetNavigator::~TZQBRowsetNavigator() = default;

void TZQBRowsetNavigator::SetRow(TZQBRowsetRow* Value) {
  // A row left in the run is the current one no more: its header says
  // nothing of FRow's bytes.
  const bool pending = FRunRowPending;
  FRunRowPending = false;
  if (!Value) {
    FRow->SetNumber(0);
    FRow->Initialize();
    FRowValues->Clear();
    return;
  }
  if (!pending && Value->Number() == FRow->Number() && Value->Version() == FRow->Version() &&
      Value->UpdateCounter() == FRow->UpdateCounter())
    return;
  FRowValues->Reset();
  FRow->Assign(Value);
}

void TZQBRowsetNavigator::SetRunRow() {
  TZQBRowsetRow* run = FRunRow.get();
  if (!FRunRowPending && run->Number() == FRow->Number() && run->Version() == FRow->Version() &&
      run->UpdateCounter() == FRow->UpdateCounter())
    return;
  FRow->SetNumber(run->Number());
  FRow->SetStatus(run->Status());
  FRow->SetVersion(run->Version());
  FRow->SetUpdateCounter(run->UpdateCounter());
  FRow->SetInternalCounter(run->InternalCounter());
  const TZQBMemoryStream* shown = run->BufferStream();
  FRunImage = shown->Memory();
  FRunImageSize = int32_t(shown->Size());
  FRunRowPending = true;
}

void TZQBRowsetNavigator::TakeRunRow() const {
  FRunRowPending = false;
  // FRunRow shows the row again (a later step may have shown another).
  FRunRow->SetNumber(FRow->Number());
  FRunRow->ShowStoredImage(const_cast<uint8_t*>(FRunImage), FRunImageSize);
  FRowValues->Reset();
  FRow->Assign(FRunRow.get());
}

bool TZQBRowsetNavigator::HandPendingRunRow(TZQBRowValues* Target) const {
  if (Target == nullptr || Target == FRowValues.get() || Target->SlotRows() != Target) return false;
  TZQBMemoryStream* buffer = Target->BufferStream();
  if (buffer == nullptr || buffer->Memory() == nullptr || FRunImage == nullptr) return false;
  Target->Reset();
  const int64_t bytes = std::min<int64_t>(buffer->Size(), FRunImageSize) - ZQB_ROW_HEADER_SIZE;
  if (bytes > 0)
    std::memmove(buffer->Memory() + ZQB_ROW_HEADER_SIZE, FRunImage + ZQB_ROW_HEADER_SIZE,
                 size_t(bytes));
  return true;
}

void TZQBRowsetNavigator::TakeRowImage(TZQBRowsetRow* Image) {
  SetRow(Image);
  FBOF = false;
  FEOF = false;
}

bool TZQBRowsetNavigator::SettleOnCachedRow() {
  const int32_t number = FRow->Number();
  if (number < 1 || number > FRowsetManager->LastNumber()) return false;
  auto* row = static_cast<TZQBRowsetRow*>(FRowsetManager->FindCachedBuffer(number));
  // A row not loaded yet has no fields to compare: taken as before.
  if (!row || !row->LoadFlag() || row->Status() != FRow->Status() ||
      row->Version() != FRow->Version() || row->UpdateCounter() != FRow->UpdateCounter())
    return false;
  FRowsetManager->RevisitCachedBuffer(row);
  FBOF = false;
  FEOF = false;
  return true;
}

void TZQBRowsetNavigator::Recycle() {
  SetRow(nullptr);
  FSearchRow = nullptr;
  FUpdateRow = nullptr;
  FBOF = false;
  FEOF = false;
}

int32_t TZQBRowsetNavigator::GetRowCount() { return FRowsetManager->RowCount(); }

void TZQBRowsetNavigator::ResetPosition() { SetRow(nullptr); }

int32_t TZQBRowsetNavigator::GetRowNumber() { return FRow->Number(); }

bool TZQBRowsetNavigator::IsEmpty() {
  if (FRowsetManager->LastNumber() >= 1) return false;
  ClearPosition();
  return true;
}

void TZQBRowsetNavigator::ClearPosition() {
  SetRow(nullptr);
  FBOF = true;
  FEOF = true;
}

bool TZQBRowsetNavigator::TakeRow(int32_t Number, int32_t Direction, int32_t ReadAhead,
                                  bool& FoundChanges) {
  TZQBRowsetRow* row = FRowsetManager->GetRow(Number, true, Direction, ReadAhead, FoundChanges);
  if (FoundChanges || !row) return false;
  TRowPin pin(FRowsetManager, row);
  SetRow(row);
  return true;
}

bool TZQBRowsetNavigator::TakeCachedRow(TZQBRowsetRow* Cached) {
  // Only a loaded live row: the retrieval's way loads the others and checks
  // their status.
  if (!Cached->LoadFlag() || Cached->Status() != ZQBRowStatusLive) return false;
  Cached->IncUseCount();
  TRowPin pin(FRowsetManager, Cached);
  FRowsetManager->RevisitCachedBuffer(Cached);
  SetRow(Cached);
  return true;
}

bool TZQBRowsetNavigator::RunHolds(int32_t Number) const {
  return FRun != nullptr && Number >= FRunStart && Number < FRunEnd &&
         FRunCounter == FRowsetManager->UpdateCounter() && !FRowsetManager->HoldsUnwrittenChanges();
}

bool TZQBRowsetNavigator::NextToPastCache(int32_t Number, int32_t ReadAhead, bool& FoundChanges) {
  FoundChanges = false;
  TZQBRowsetManager* manager = FRowsetManager;
  if (!RunHolds(Number)) {
    if (manager->HoldsUnwrittenChanges() || manager->FindCachedBuffer(Number) != nullptr)
      return NextTo(Number, ReadAhead, FoundChanges);
    if (!FRun) {
      FRun = std::make_unique<TZQBMemoryStream>(manager->TableManager()->Settings().CharacterSet());
      FRunRow = manager->CreateNewRow();
    }
    // The row left in the run goes into the navigator's copy before the
    // run is read again.
    TakeHandedRow();
    FRunStart = FRunEnd = 0;
    const int32_t whole = manager->ReadRunPastCache(Number, ReadAhead, FRun.get(), FoundChanges);
    if (FoundChanges) return false;
    if (whole < 1)
      manager->RaiseCorruptError(FormatMessageText(u"Cannot find %s during retrieval from cache",
                                                   {manager->GetBufferName()}));
    FRunStart = Number;
    FRunEnd = Number + whole;
    FRunCounter = manager->UpdateCounter();
  }
  const int32_t size = manager->BufferSize();
  FRunRow->SetNumber(Number);
  FRunRow->ShowStoredImage(FRun->Memory() + size_t(Number - FRunStart) * size_t(size), size);
  const uint8_t status = FRunRow->Status();
  if (status != ZQBRowStatusLive && status != ZQBRowStatusDeleted && status != ZQBRowStatusReused)
    manager->RaiseCorruptError(FormatMessageText(
        u"Invalid %s %s status (%s)",
        {manager->GetBufferName(), IntToString(Number), IntToString(status)}));
  SetRunRow();
  FBOF = false;
  FEOF = false;
  ValidatePosition(1, FoundChanges);
  return !FoundChanges && !FEOF;
}

bool TZQBRowsetNavigator::First(bool& FoundChanges) {
  FoundChanges = false;
  if (IsEmpty()) return false;
  return FirstFrom(1, 1, FRowsetManager->MaxReadAheadBufferCount(), FoundChanges);
}

bool TZQBRowsetNavigator::FirstFrom(int32_t Number, int32_t Direction, int32_t ReadAhead,
                                    bool& FoundChanges) {
  FoundChanges = false;
  if (!TakeRow(Number, Direction, ReadAhead, FoundChanges)) return false;
  FBOF = true;
  FEOF = false;
  ValidatePosition(1, FoundChanges);
  return !FoundChanges && !FEOF;
}

bool TZQBRowsetNavigator::Next(bool& FoundChanges) {
  FoundChanges = false;
  if (IsEmpty()) return false;
  const int32_t current = FRow->Number();
  if (current >= FRowsetManager->LastNumber()) {
    FBOF = false;
    FEOF = true;
    ValidatePosition(2, FoundChanges);
    return false;
  }
  return NextTo(current + 1, FRowsetManager->MaxReadAheadBufferCount(), FoundChanges);
}

bool TZQBRowsetNavigator::NextTo(int32_t Number, int32_t ReadAhead, bool& FoundChanges) {
  FoundChanges = false;
  if (!TakeRow(Number, 1, ReadAhead, FoundChanges)) return false;
  FBOF = false;
  FEOF = false;
  ValidatePosition(1, FoundChanges);
  return !FoundChanges && !FEOF;
}

bool TZQBRowsetNavigator::Prior(bool& FoundChanges) {
  FoundChanges = false;
  if (IsEmpty()) return false;
  const int32_t current = FRow->Number();
  if (current < 2) {
    FBOF = true;
    FEOF = false;
    ValidatePosition(1, FoundChanges);
    return false;
  }
  return PriorTo(current - 1, FRowsetManager->MaxReadAheadBufferCount(), FoundChanges);
}

bool TZQBRowsetNavigator::PriorTo(int32_t Number, int32_t ReadAhead, bool& FoundChanges) {
  FoundChanges = false;
  if (!TakeRow(Number, 2, ReadAhead, FoundChanges)) return false;
  FBOF = false;
  FEOF = false;
  ValidatePosition(2, FoundChanges);
  return !FoundChanges && !FBOF;
}

bool TZQBRowsetNavigator::Last(bool& FoundChanges) {
  FoundChanges = false;
  if (IsEmpty()) return false;
  // Direction 1 from the last row reads that row only.
  return LastFrom(FRowsetManager->LastNumber(), 1, FRowsetManager->MaxReadAheadBufferCount(),
                  FoundChanges);
}

bool TZQBRowsetNavigator::LastFrom(int32_t Number, int32_t Direction, int32_t ReadAhead,
                                   bool& FoundChanges) {
  FoundChanges = false;
  if (!TakeRow(Number, Direction, ReadAhead, FoundChanges)) return false;
  FBOF = false;
  FEOF = true;
  ValidatePosition(2, FoundChanges);
  return !FoundChanges && !FBOF;
}

bool TZQBRowsetNavigator::GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) {
  FoundChanges = false;
  if (IsEmpty()) return false;
  const int32_t last = FRowsetManager->LastNumber();
  int32_t number = NewNumber;
  bool bof = false;
  bool eof = false;
  if (NewNumber <= 0) {
    number = 1;
    bof = true;
  } else if (NewNumber > last) {
    number = last;
    eof = true;
  }
  // A cached row is taken as found, with no second look-up. The run worth
  // reading at once matters only when the row is not cached (finding it
  // walks the index's keys from the current one).
  auto* cached = static_cast<TZQBRowsetRow*>(FRowsetManager->FindCachedBuffer(number));
  if (!cached || !TakeCachedRow(cached)) {
    const int32_t readAhead =
        cached != nullptr ? 1 : GetReadAhead(1, 1, FRowsetManager->MaxReadAheadBufferCount());
    if (!TakeRow(number, Direction, readAhead, FoundChanges)) return false;
  }
  FBOF = bof;
  FEOF = eof;
  return true;
}

void TZQBRowsetNavigator::GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) {
  GotoNumber(NewSequenceNumber, 0, FoundChanges);
}

int32_t TZQBRowsetNavigator::Search(TZQBValues* SearchValues, int32_t PartialLength,
                                    bool CaseInsensitive, bool& FoundChanges) {
  FoundChanges = false;
  if (IsEmpty()) return 1;
  const int32_t last = FRowsetManager->LastNumber();
  const int32_t readAhead = FRowsetManager->MaxReadAheadBufferCount();
  for (int32_t n = 1; n <= last; ++n) {
    FSearchRow = FRowsetManager->GetRow(n, true, 1, readAhead, FoundChanges);
    if (FoundChanges || !FSearchRow) {
      FSearchRow = nullptr;
      return 1;
    }
    TRowPin pin(FRowsetManager, FSearchRow);
    bool outOfRange = false;
    if (FSearchRow->Status() == ZQBRowStatusDeleted || !IsRowValid(n, 1, outOfRange)) continue;
    MakeRowValues(FSearchRowValues, FRowsetManager);
    FSearchRowValues->SetRow(FSearchRow);
    const int32_t compared = FSearchRowValues->Compare(SearchValues, PartialLength, CaseInsensitive);
    FSearchRowValues->SetRow(nullptr);
    if (compared == 0) {
      SetRow(FSearchRow);
      FBOF = false;
      FEOF = false;
      return 0;
    }
    if (n == last) {
      SetRow(FSearchRow);
      FBOF = false;
      FEOF = true;
    }
  }
  return 1;
}

void TZQBRowsetNavigator::Insert(int32_t NewVersion, TZQBRowValues* NewValues, int32_t& NewNumber,
                                 int32_t& NewUpdateCounter) {
  MakeRowValues(FUpdateRowValues, FRowsetManager);
  FUpdateRow = FRowsetManager->GetNextFreeRow();
  TRowPin pin(FRowsetManager, FUpdateRow);
  NewNumber = FUpdateRow->Number();
  FUpdateRow->SetVersion(NewVersion);
  FUpdateRow->IncUpdateCounter();
  NewUpdateCounter = FUpdateRow->UpdateCounter();
  TZQBMemoryStream* target = FUpdateRow->BufferStream();
  TZQBMemoryStream* source = NewValues->BufferStream();
  if (FUpdateRow->Status() != ZQBRowStatusReused && NewValues->SlotRows() == NewValues &&
      source != nullptr && source->Memory() != nullptr && target->Memory() != nullptr) {
    // An appended row holds no old values: the new row's bytes are copied
    // in as the values' Assign would copy them, without binding the values
    // to the buffer first.
    NewValues->ClearBlobBlockNumbers();
    NewValues->SaveBlobStreams(NewVersion);
    const int32_t bytes = std::min(target->Size(), source->Size()) - ZQB_ROW_HEADER_SIZE;
    if (bytes > 0)
      std::memmove(target->Memory() + ZQB_ROW_HEADER_SIZE, source->Memory() + ZQB_ROW_HEADER_SIZE,
                   size_t(bytes));
    FUpdateRow->SetModified(true);
    FRowsetManager->SetLastRowID(std::max(FRowsetManager->LastRowID(), FUpdateRow->RowID()));
    FRowsetManager->SetLastVersion(FUpdateRow->Version());
    FRowsetManager->UpdateLastValues(NewValues);
    FRowsetManager->IncRowCount();
    return;
  }
  FUpdateRowValues->SetRow(FUpdateRow);
  if (FUpdateRow->Status() == ZQBRowStatusReused) {
    // The old row's BLOB chains are rewritten in place.
    NewValues->SetBlobBlockNumbers(FUpdateRowValues.get());
    FUpdateRowValues->Clear();
    FUpdateRow->SetStatus(ZQBRowStatusLive);
  } else {
    NewValues->ClearBlobBlockNumbers();
  }
  NewValues->SaveBlobStreams(NewVersion);
  FUpdateRowValues->Assign(NewValues);
  FUpdateRow->SetModified(true);
  FRowsetManager->SetLastRowID(std::max(FRowsetManager->LastRowID(), FUpdateRow->RowID()));
  FRowsetManager->SetLastVersion(FUpdateRow->Version());
  FRowsetManager->UpdateLastValues(FUpdateRowValues.get());
  FRowsetManager->IncRowCount();
  // The values stay bound to the row (unbinding costs a rebind of every
  // value): only Insert and Update read them, each after binding them to
  // its own row.
}

void TZQBRowsetNavigator::Update(TZQBRowValues* ExistingValues, int32_t ExistingNumber,
                                 int32_t& ExistingUpdateCounter) {
  MakeRowValues(FUpdateRowValues, FRowsetManager);
  FUpdateRow = FRowsetManager->GetRow(ExistingNumber, false, 0, 1);
  TRowPin pin(FRowsetManager, FUpdateRow);
  FUpdateRow->IncUpdateCounter();
  ExistingUpdateCounter = FUpdateRow->UpdateCounter();
  TZQBMemoryStream* target = FUpdateRow->BufferStream();
  TZQBMemoryStream* source = ExistingValues->BufferStream();
  if (ExistingValues->SlotRows() == ExistingValues && source != nullptr &&
      source->Memory() != nullptr && target->Memory() != nullptr) {
    // The values' Assign from a row is a copy of its bytes: copied in
    // without binding the values to the buffer and back.
    ExistingValues->SaveBlobStreams(FUpdateRow->Version());
    const int32_t bytes = std::min(target->Size(), source->Size()) - ZQB_ROW_HEADER_SIZE;
    if (bytes > 0 && source != target)
      std::memmove(target->Memory() + ZQB_ROW_HEADER_SIZE, source->Memory() + ZQB_ROW_HEADER_SIZE,
                   size_t(bytes));
    FUpdateRow->SetModified(true);
    return;
  }
  FUpdateRowValues->SetRow(FUpdateRow);
  ExistingValues->SaveBlobStreams(FUpdateRow->Version());
  FUpdateRowValues->Assign(ExistingValues);
  FUpdateRow->SetModified(true);
  FUpdateRowValues->SetRow(nullptr);
}

void TZQBRowsetNavigator::Delete(TZQBRowValues* ExistingValues, int32_t ExistingNumber,
                                 int32_t& ExistingUpdateCounter) {
  FUpdateRow = FRowsetManager->GetRow(ExistingNumber, false, 0, 1);
  TRowPin pin(FRowsetManager, FUpdateRow);
  // A row already deleted, or one that is no longer the row the caller
  // read (another version, another row ID), is not deleted again: it would
  // go onto the free list twice and two inserts would share its place.
  if (FUpdateRow->Status() != ZQBRowStatusLive || !IsSameRow(ExistingValues, FUpdateRow, FNotRowValues))
    FRowsetManager->TableManager()->RaiseRowDeletedError();
  FUpdateRow->SetStatus(ZQBRowStatusDeleted);
  FUpdateRow->IncUpdateCounter();
  ExistingUpdateCounter = FUpdateRow->UpdateCounter();
  FRowsetManager->SetNextFreeRow(FUpdateRow);
  FRowsetManager->DecRowCount();
}
