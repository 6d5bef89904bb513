// Table manager: rows, row locks, refresh and the BLOB and change-log streams.
//
// A row lock is a one-byte operating-system lock of the row file (so it
// excludes other sessions and processes); inside the session each lock held
// is recorded with its owner in one of three sets:
//
//   LockRow --> FRowLocks (held by an owner: a cursor or this manager)
//   FRowLocks --UnlockRow, no transaction or no KeepTransaction--> released
//   FRowLocks --UnlockRow inside a transaction, KeepTransaction-->
//               FTransactionRowLocks (byte lock kept until Commit/Rollback)
//   FTransactionRowLocks --LockRow of the same row--> FRowLocks (taken over)
//   FTransactionRowLocks --UnlockAll(nullptr) at Commit/Rollback--> released
//   LockConstraintRow --> FRowLocks and FConstraintRowLocks (a foreign-key
//               check of another table holds the row)
//   Insert inside a transaction --> FTransactionRowLocks (consecutive rows
//               as one range of the set), byte lock pending
//               (FPendingRowLocks) until LockPendingRows before a write-back
//               that goes on inside the transaction, or until LockRow takes
//               the row over; a pending one is dropped without any call
//   LockRowRuns (an UPDATE or DELETE in its own batch) --> FTransactionRowLocks,
//               the rows it will change locked in runs (FLockedRowRuns), one
//               call and one range of the set per run, no record per row;
//               LockRow takes each over without a call, and a
//               row released alone leaves its run in place (the rest of the
//               run stays locked throughout)
//
// A session that holds the table exclusively takes no row locks at all.
#include <map>
#include <memory>
#include <vector>

#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbwords.h"
#include "engine/local/files/zqbblobfile.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbrownav.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbcompress.h"
#include "engine/values/zqbrowlist.h"

namespace {

// Results of CheckRowState.
constexpr int32_t RowStateCurrent = 0;
constexpr int32_t RowStateDeleted = 1;
constexpr int32_t RowStateModified = 3;
constexpr int32_t RowStateReplaced = 5;

// Empties a work buffer at the end of a scope, also after a failure.
class TWorkBufferReset {
 public:
  explicit TWorkBufferReset(TZQBMemoryStream* Buffer) : FBuffer(Buffer) {}
  ~TWorkBufferReset() {
    if (FBuffer) FBuffer->SetSize(0);
  }
  TWorkBufferReset(const TWorkBufferReset&) = delete;
  TWorkBufferReset& operator=(const TWorkBufferReset&) = delete;

 private:
  TZQBMemoryStream* FBuffer;
};

// Releases the table's read lock at the end of a scope, also after a
// failure (a failure of the release never replaces the one travelling).
class TReadLockRelease {
 public:
  explicit TReadLockRelease(TZQBTableManager& Manager) : FManager(Manager) {}
  ~TReadLockRelease() {
    try {
      FManager.UnlockObject(ltRead);
    } catch (...) {
    }
  }
  TReadLockRelease(const TReadLockRelease&) = delete;
  TReadLockRelease& operator=(const TReadLockRelease&) = delete;

 private:
  TZQBTableManager& FManager;
};

// Inflates Buffer (from its start) into Target, which is emptied first.
void DecompressInto(TZQBCompressionManager& Compressor, TZQBMemoryStream& Buffer,
                    TZQBMemoryStream& Target) {
  Target.SetSize(0);
  Target.Position(0);
  Buffer.Position(0);
  Compressor.Decompress(Buffer, Target);
  Target.Position(0);
}

// Deflates Source (from its start) at Level into Buffer, which is emptied
// first.
void CompressInto(TZQBCompressionManager& Compressor, int32_t Level, TZQBMemoryStream& Source,
                  TZQBMemoryStream& Buffer) {
  Compressor.SetCompressionLevel(Level);
  Buffer.SetSize(0);
  Buffer.Position(0);
  Source.Position(0);
  Compressor.Compress(Source, Buffer);
}

}  // namespace

// ---- Row access ---------------------------------------------------------------------------

std::unique_ptr<TZQBRowsetRow> TZQBTableManager::CreateNewRow() {
  return FRowsetManager->CreateNewRow();
}

TZQBRowsetRow* TZQBTableManager::GetRow(int32_t RowNumber, int32_t Direction) {
  if (Direction == 0) return FRowsetManager->GetRow(RowNumber, false, 0, 1);
  return FRowsetManager->GetRow(RowNumber, true, Direction,
                                FRowsetManager->MaxReadAheadBufferCount());
}

void TZQBTableManager::PutRow(TZQBRowsetRow* Row) { FRowsetManager->PutRow(Row); }

bool TZQBTableManager::GotoRowNumber(int32_t RowNumber) {
  bool foundChanges = false;
  return FRowsetNavigator->GotoNumber(RowNumber, 0, foundChanges);
}

bool TZQBTableManager::ReadRowByNumber(int32_t RowNumber, TZQBRowsetRow* Row) {
  if (RowNumber < 1 || RowNumber > FRowsetManager->LastNumber()) return false;
  TZQBRowsetRow* stored = GetRow(RowNumber, 0);
  try {
    Row->Assign(stored);
  } catch (...) {
    PutRow(stored);
    throw;
  }
  PutRow(stored);
  return true;
}

// ---- Refresh ----------------------------------------------------------------------------

int32_t TZQBTableManager::CheckRowState(int32_t RowNumber, int32_t RowVersion,
                                        int32_t RowUpdateCounter, int32_t RowID,
                                        bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  TReadLockRelease readLock(*this);
  CheckForChanges(false);
  bool foundChanges = false;
  if (!FRowsetNavigator->GotoNumber(RowNumber, 0, foundChanges)) return RowStateDeleted;
  // The navigator's row holds the stored row from here on (the physical
  // writes rely on it).
  TZQBRowsetRow* stored = FRowsetNavigator->Row();
  if (stored->RowID() != RowID) return RowStateReplaced;
  if (stored->Status() == ZQBRowStatusDeleted || stored->Version() != RowVersion)
    return RowStateDeleted;
  if (!SkipRowModifiedCheck && (ForceRowModifiedCheck || FOwner->DetectRowChanges()) &&
      stored->UpdateCounter() != RowUpdateCounter)
    return RowStateModified;
  return RowStateCurrent;
}

void TZQBTableManager::Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                               int32_t RowID, bool SkipRowModifiedCheck,
                               bool ForceRowModifiedCheck) {
  const TCheckedRow checked = FCheckedRow;
  FCheckedRow.Number = 0;
  if (checked.Number == RowNumber && RowNumber > 0 && checked.Version == RowVersion &&
      checked.UpdateCounter == RowUpdateCounter && checked.RowID == RowID &&
      checked.SkipModifiedCheck == SkipRowModifiedCheck &&
      checked.ForceModifiedCheck == ForceRowModifiedCheck &&
      FRowsetNavigator->GetRowNumber() == RowNumber && checked.FilesCounter == UpdateCounter() &&
      (HoldsRunLock(FRunLockOwner, RowNumber) ||
       (FRowLocks->Find(RowNumber) && FTable->LockState().Contains(lsTransactionLocked))))
    return;
  const int32_t state = CheckRowState(RowNumber, RowVersion, RowUpdateCounter, RowID,
                                      SkipRowModifiedCheck, ForceRowModifiedCheck);
  if (state == RowStateDeleted) RaiseRowDeletedError();
  if (state == RowStateModified) RaiseRowModifiedError();
  if (state == RowStateReplaced) RaiseRowCorruptedError();
}

bool TZQBTableManager::LockAndRefresh(TZQBBaseObject* RowOwner, int32_t RowNumber,
                                      int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
                                      bool SkipRowModifiedCheck, bool ForceRowModifiedCheck,
                                      bool KeepTransactionLock) {
  TZQBRowLock* held = nullptr;
  if (FRowLocks->Find(RowNumber, held)) {
    if (held->Owner() != RowOwner) RaiseLockRowError();
    return false;
  }
  if (HoldsRunLock(RowOwner, RowNumber) && KeepTransactionLock) {
    // The row's byte lock is the batch's until it ends: the operation takes
    // no lock of its own and gives none back. The walk read the row under
    // that lock: its image is the stored row while nothing was written since.
    // Neither the image taken nor the check writes: the files' counter read
    // once serves both.
    const int32_t filesCounter = UpdateCounter();
    if (!TakeOfferedImage(RowOwner, RowNumber, RowVersion, RowUpdateCounter, RowID, filesCounter))
      Refresh(RowNumber, RowVersion, RowUpdateCounter, RowID, SkipRowModifiedCheck,
              ForceRowModifiedCheck);
    FCheckedRow = {RowNumber,       RowVersion, RowUpdateCounter, RowID, filesCounter,
                   SkipRowModifiedCheck, ForceRowModifiedCheck};
    return false;
  }
  if (!LockRow(RowOwner, RowNumber, KeepTransactionLock)) RaiseLockRowError();
  int32_t state = RowStateCurrent;
  try {
    state = CheckRowState(RowNumber, RowVersion, RowUpdateCounter, RowID, SkipRowModifiedCheck,
                          ForceRowModifiedCheck);
  } catch (...) {
    // The lock just taken does not outlive the failed check.
    try {
      UnlockRow(RowNumber);
    } catch (...) {
    }
    throw;
  }
  if (state != RowStateCurrent) {
    UnlockRow(RowNumber);
    if (state == RowStateDeleted) RaiseRowDeletedError();
    if (state == RowStateModified) RaiseRowModifiedError();
    RaiseRowCorruptedError();
  }
  // The row stays locked: the same check asked again before anything is
  // written or the lock is given back finds nothing new (Refresh).
  FCheckedRow = {RowNumber,       RowVersion, RowUpdateCounter, RowID, UpdateCounter(),
                 SkipRowModifiedCheck, ForceRowModifiedCheck};
  return true;
}

void TZQBTableManager::OfferRowImage(TZQBBaseObject* RowOwner, TZQBRowsetRow* Image) {
  FOfferedImage = {};
  // Whether the row is still one of RowOwner's runs is asked where the image
  // is taken (LockAndRefresh, before TakeOfferedImage): a row leaves a run
  // (its lock changing hands) but never joins one while a walk reads it, so
  // a row held in a run then was held so when its image was read.
  if (Image == nullptr || Image->Number() <= 0 || RowOwner == nullptr ||
      RowOwner != FRunLockOwner)
    return;
  FOfferedImage = {RowOwner, Image, UpdateCounter()};
}

bool TZQBTableManager::TakeOfferedImage(TZQBBaseObject* RowOwner, int32_t RowNumber,
                                        int32_t RowVersion, int32_t RowUpdateCounter,
                                        int32_t RowID, int32_t FilesCounter) {
  const TOfferedImage offered = FOfferedImage;
  FOfferedImage = {};
  TZQBRowsetRow* image = offered.Row;
  // Every field the full check compares, and a modified check that can only
  // agree: the image is the stored row, so its update counter is the stored
  // one.
  if (image == nullptr || offered.Owner != RowOwner || image->Number() != RowNumber ||
      offered.FilesCounter != FilesCounter || image->Status() == ZQBRowStatusDeleted ||
      image->Version() != RowVersion || image->UpdateCounter() != RowUpdateCounter ||
      image->RowID() != RowID)
    return false;
  FRowsetNavigator->TakeRowImage(image);
  return true;
}

void TZQBTableManager::CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) {
  if (LockedRowNumber == RowNumber) return;
  UnlockRow(LockedRowNumber);
  RaiseRowNotVisibleError();
}

// ---- Row locks ------------------------------------------------------------------------------

void TZQBTableManager::Unlock(int32_t RowNumber) {
  if (!UnlockRow(RowNumber)) RaiseUnlockRowError();
}

void TZQBTableManager::UnlockAll(TZQBBaseObject* LockOwner) {
  bool released = true;
  if (!InTransaction())
    released = UnlockOwnerRows(LockOwner);
  else if (!LockOwner)
    // The locks in FRowLocks stay with their owners until they release them.
    released = UnlockTransactionRows();
  if (!released) RaiseUnlockRowError();
}

bool TZQBTableManager::IsRowLocked(int32_t RowNumber, bool IncludeTransactionLocks) {
  if (FRowLocks->Find(RowNumber)) return true;
  return IncludeTransactionLocks && InTransaction() && FTransactionRowLocks->Find(RowNumber);
}

bool TZQBTableManager::LockRow(TZQBBaseObject* LockOwner, int32_t RowNumber, bool KeepTrans) {
  if (ExclusivelyLocked()) return true;
  if (InTransaction()) {
    TZQBRowLock* kept = nullptr;
    if (PendingRowLock(RowNumber)) {
      // An inserted row nobody else sees yet: its byte lock is taken now,
      // and it stays a transaction lock.
      DropPendingRowLock(RowNumber);
      FTransactionRowLocks->Remove(RowNumber);
      KeepTrans = true;
    } else if (FTransactionRowLocks->Find(RowNumber, kept)) {
      // The byte lock is still held: the record changes hands without a
      // call, and a row of a run stays in its run. Its record stays kept
      // for the transaction, so the owner's release gives it back to the
      // transaction row locks; an owner that still holds it when the
      // transaction ends releases it alone later (ReleaseRowByteLock).
      kept->SetOwner(LockOwner);
      if (KeepTrans) kept->SetKeepTransaction(true);
      FRowLocks->AddRowLock(RowNumber, kept);
      FTransactionRowLocks->Delete(RowNumber);
      return true;
    }
  }
  // RowLockRetries + 1 tries, each failure followed by one RowLockWait.
  int32_t retries = 0;
  while (!FRowsetManager->LockRow(RowNumber)) {
    FOwner->Sleep(FOwner->RowLockWait());
    ++retries;
    if (retries > FOwner->RowLockRetries()) return false;
  }
  FRowLocks->Add(LockOwner, RowNumber, KeepTrans);
  return true;
}

bool TZQBTableManager::HoldsRunLock(TZQBBaseObject* RowOwner, int32_t RowNumber) const {
  return FRunLockOwner != nullptr && RowOwner == FRunLockOwner &&
         FTransactionRowLocks->Find(RowNumber) && !PendingRowLock(RowNumber);
}

bool TZQBTableManager::UnlockRow(int32_t RowNumber) {
  if (FCheckedRow.Number == RowNumber) FCheckedRow.Number = 0;
  if (ExclusivelyLocked()) return true;
  TZQBRowLock* lock = nullptr;
  // A row of the batch's runs that its owner used without a lock of its own
  // stays locked for the batch: released as far as the owner goes.
  if (!FRowLocks->Find(RowNumber, lock))
    return FRunLockOwner != nullptr && FTransactionRowLocks->Find(RowNumber) &&
           !PendingRowLock(RowNumber);
  if (InTransaction() && lock->KeepTransaction()) {
    FTransactionRowLocks->AddRowLock(RowNumber, lock);
    FRowLocks->Delete(RowNumber);
    return true;
  }
  const bool released = ReleaseRowByteLock(RowNumber);
  FRowLocks->Remove(RowNumber);
  return released;
}

bool TZQBTableManager::UnlockOwnerRows(TZQBBaseObject* LockOwner) {
  FCheckedRow.Number = 0;
  if (ExclusivelyLocked() || !FRowLocks || !FTransactionRowLocks) return true;
  const bool inTransaction = InTransaction();
  int32_t rowNumber = 0;
  TZQBRowLock* lock = nullptr;
  while (FRowLocks->FindNext(rowNumber, lock)) {
    if (LockOwner && lock->Owner() != LockOwner) continue;
    if (inTransaction && lock->KeepTransaction()) {
      FTransactionRowLocks->AddRowLock(rowNumber, lock);
      FRowLocks->Delete(rowNumber);
      continue;
    }
    const bool released = ReleaseRowByteLock(rowNumber);
    FRowLocks->Remove(rowNumber);
    if (!released) return false;
  }
  return true;
}

bool TZQBTableManager::UnlockTransactionRows() {
  FRunLockOwner = nullptr;
  FCheckedRow.Number = 0;
  std::map<int32_t, int32_t> pending;
  std::map<int32_t, int32_t> runs;
  pending.swap(FPendingRowLocks);
  runs.swap(FLockedRowRuns);
  if (ExclusivelyLocked() || !FTransactionRowLocks) return true;
  // Pending byte locks were never taken: their records go without a call.
  for (const auto& [first, last] : pending) FTransactionRowLocks->RemoveRange(first, last);
  bool released = true;
  // A range taken at once is released at once. A row of it that an owner
  // still holds past the transaction (a cursor's lock taken over from the
  // transaction) stays locked throughout: the parts between such rows are
  // released out of the range in place. What is left is a lock of its own
  // for a single row, a run for rows next to each other.
  std::vector<int32_t> held;
  // Without any lock of an owner no row of a run can be held past the end.
  int32_t ownedRow = 0;
  const bool anyOwned = FRowLocks->FindNext(ownedRow);
  for (const auto& [first, last] : runs) {
    held.clear();
    if (!anyOwned) {
      FTransactionRowLocks->RemoveRange(first, last);
      if (!FRowsetManager->UnlockRows(first, last - first + 1)) released = false;
      continue;
    }
    for (int32_t row = first; row <= last; ++row) {
      if (anyOwned && FRowLocks->Find(row))
        held.push_back(row);
      else
        FTransactionRowLocks->Remove(row);
    }
    if (held.empty()) {
      if (!FRowsetManager->UnlockRows(first, last - first + 1)) released = false;
      continue;
    }
    int32_t from = first;
    for (int32_t row : held) {
      if (from < row && !FRowsetManager->UnlockRowsOfRange(from, row - from)) released = false;
      from = row + 1;
    }
    if (from <= last && !FRowsetManager->UnlockRowsOfRange(from, last - from + 1))
      released = false;
    for (size_t i = 0; i < held.size();) {
      size_t j = i;
      while (j + 1 < held.size() && held[j + 1] == held[j] + 1) ++j;
      if (j > i) FLockedRowRuns[held[i]] = held[j];
      i = j + 1;
    }
  }
  // The rest were taken row by row: they are released together, every
  // stretch of them that holds no other lock of the process with one call
  // (the locks of other sessions on the file, and of this table's owners
  // past the transaction, stay held). Their records all go at the end in
  // one sweep (one row at a time, each would cost a bitmap walk).
  std::vector<int32_t> rows;
  int32_t rowNumber = 0;
  while (FTransactionRowLocks->FindNext(rowNumber)) rows.push_back(rowNumber);
  if (!rows.empty() && !FRowsetManager->UnlockRowList(rows)) released = false;
  FTransactionRowLocks->RemoveAll();
  return released;
}

bool TZQBTableManager::LockConstraintRow(int32_t IndexNumber) {
  if (ExclusivelyLocked() || FTable->LockState().Contains(lsTransactionLocked)) return true;
  const int32_t rowNumber = IndexNavigator(IndexNumber)->GetRowNumber();
  if (IsRowLocked(rowNumber, true)) return true;
  if (!LockRow(this, rowNumber, true)) return false;
  FConstraintRowLocks->Add(this, rowNumber, false);
  return true;
}

bool TZQBTableManager::ReleaseConstraintRowLocks() {
  int32_t firstUnreleased = 0;
  return ReleaseConstraintRowLocks(firstUnreleased);
}

bool TZQBTableManager::ReleaseConstraintRowLocks(int32_t& FirstUnreleasedRowNumber) {
  FirstUnreleasedRowNumber = 0;
  if (ExclusivelyLocked() || !FConstraintRowLocks) return true;
  bool released = true;
  try {
    int32_t rowNumber = 0;
    while (FConstraintRowLocks->FindNext(rowNumber)) {
      if (!UnlockRow(rowNumber) && released) {
        released = false;
        FirstUnreleasedRowNumber = rowNumber;
      }
    }
  } catch (...) {
    FConstraintRowLocks->RemoveAll();
    throw;
  }
  FConstraintRowLocks->RemoveAll();
  return released;
}

// ---- Streams ------------------------------------------------------------------------------

void TZQBTableManager::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber,
                                      TZQBMemoryStream* BlobStream, bool Decompress) {
  if (!HasBlobColumns()) return;
  // The read lock was taken by the caller's CheckForChanges.
  TReadLockRelease readLock(*this);
  TWorkBufferReset reset(FBlobCompressStream.get());
  if (!Decompress) {
    FBlobManager->ReadStream(RowVersion, BlockNumber, BlobStream);
    return;
  }
  FBlobManager->ReadStream(RowVersion, BlockNumber, FBlobCompressStream.get());
  if (FBlobCompressStream->Size() > 0)
    DecompressInto(CompressionManager(), *FBlobCompressStream, *BlobStream);
  else
    BlobStream->SetSize(0);
}

void TZQBTableManager::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber,
                                       TZQBMemoryStream* BlobStream, int32_t BlobCompression,
                                       int32_t& CompressedSize) {
  if (!HasBlobColumns()) return;
  if (BlobStream->Size() == 0 || BlobCompression < 1) {
    // An empty value of a row that never had blocks takes none.
    if (BlobStream->Size() > 0 || BlockNumber != 0)
      FBlobManager->WriteStream(RowVersion, BlockNumber, BlobStream);
    CompressedSize = BlobStream->Size();
    return;
  }
  TWorkBufferReset reset(FBlobCompressStream.get());
  CompressInto(CompressionManager(), BlobCompression, *BlobStream, *FBlobCompressStream);
  FBlobManager->WriteStream(RowVersion, BlockNumber, FBlobCompressStream.get());
  CompressedSize = FBlobCompressStream->Size();
}

void TZQBTableManager::ReadPublishedUpdatesStream(int32_t& BlockNumber,
                                                  TZQBMemoryStream* PublishedUpdatesStream,
                                                  bool Decompress) {
  if (!Published()) return;
  TReadLockRelease readLock(*this);
  TWorkBufferReset reset(FPublishedUpdatesCompressStream.get());
  if (!Decompress) {
    FPublishedUpdatesManager->ReadStream(BlockNumber, PublishedUpdatesStream);
    return;
  }
  FPublishedUpdatesManager->ReadStream(BlockNumber, FPublishedUpdatesCompressStream.get());
  if (FPublishedUpdatesCompressStream->Size() > 0)
    DecompressInto(CompressionManager(), *FPublishedUpdatesCompressStream, *PublishedUpdatesStream);
  else
    PublishedUpdatesStream->SetSize(0);
}

void TZQBTableManager::WritePublishedUpdatesStream(TZQBMemoryStream* PublishedUpdatesStream,
                                                   int32_t PublishedUpdatesCompression) {
  if (!Published()) return;
  if (PublishedUpdatesStream->Size() == 0 || PublishedUpdatesCompression < 1) {
    FPublishedUpdatesManager->WriteStream(PublishedUpdatesStream);
    return;
  }
  TWorkBufferReset reset(FPublishedUpdatesCompressStream.get());
  CompressInto(CompressionManager(), PublishedUpdatesCompression, *PublishedUpdatesStream,
               *FPublishedUpdatesCompressStream);
  FPublishedUpdatesManager->WriteStream(FPublishedUpdatesCompressStream.get());
}
