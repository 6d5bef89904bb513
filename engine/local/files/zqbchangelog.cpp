// Change-log file: append-only chains of change records. See zqbchangelog.h
// and README, Change-log file.
#include "engine/local/files/zqbchangelog.h"

#include <algorithm>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"

// ---- Block -------------------------------------------------------------------------

TZQBPublishedUpdatesBlock::TZQBPublishedUpdatesBlock(TZQBTableFileManager* Owner)
    : TZQBChainBlock(Owner, ZQBPublishFirstHeaderSize),
      FBlobManager(static_cast<TZQBPublishedUpdatesManager*>(Owner)) {}

// ---- Manager: the kind ----------------------------------------------------------------

TZQBPublishedUpdatesManager::TZQBPublishedUpdatesManager(TZQBTableFileOwner* Owner)
    : TZQBBlockChainFile(Owner, ZQBPublishInvalidTypeText) {}

// Only a changed value marks the header modified, so setting the same stamp again causes no header
// write by itself. The engine's time stamp is not touched here, unlike in LoadHeader and
// RestoreHeaderFields.
void TZQBPublishedUpdatesManager::SetLastTimeStamp(int64_t Value) {
  if (FLastTimeStamp != Value) {
    FLastTimeStamp = Value;
    FModified = true;
  }
}

std::u16string TZQBPublishedUpdatesManager::GetDefaultFileExtension() {
  return FTableManager->Settings().PublishExtension();
}

int32_t TZQBPublishedUpdatesManager::GetAvailableHeaderSize() {
  return FTableManager->SystemObject() ? ZQBPublishSystemAvailableHeaderSize
                                       : ZQBPublishAvailableHeaderSize;
}

int32_t TZQBPublishedUpdatesManager::GetActualHeaderSize() { return ZQBPublishActualHeaderSize; }

void TZQBPublishedUpdatesManager::InitializeHeader() {
  TZQBTableFileManager::InitializeHeader();
  FLastTimeStamp = 0;
}

void TZQBPublishedUpdatesManager::LoadHeader() {
  TZQBTableFileManager::LoadHeader();
  // The stream holds 56 bytes: fewer than 8 are left at 54, so this reads 0.
  FHeaderStream->Position(ZQBPublishLastTimeStampOffset);
  FLastTimeStamp = FHeaderStream->ReadLargeInt();
  FTableManager->SetTimeStamp(FLastTimeStamp);
}

void TZQBPublishedUpdatesManager::SaveHeader(bool IncUpdateCounter) {
  TZQBTableFileManager::SaveHeader(IncUpdateCounter);
  FHeaderStream->Position(ZQBPublishLastTimeStampOffset);
  FHeaderStream->WriteLargeInt(FLastTimeStamp);
}

// The last time stamp, in two halves.
void TZQBPublishedUpdatesManager::CopyHeaderFields(std::vector<int32_t>& Fields) {
  if (Fields.size() != 2) Fields.resize(2);
  // A half with its top bit set comes out negative as an int32_t; RestoreHeaderFields undoes that.
  // A stamp of 0x0000000500000007 gives Fields[0] = 7 and Fields[1] = 5.
  Fields[0] = int32_t(uint64_t(FLastTimeStamp) & 0xFFFFFFFFu);
  Fields[1] = int32_t(uint64_t(FLastTimeStamp) >> 32);
}

void TZQBPublishedUpdatesManager::RestoreHeaderFields(const std::vector<int32_t>& Fields) {
  // The uint32_t cast stops sign extension: a low half of -1 must become 0xFFFFFFFF, or its upper
  // ones would overwrite the high half in the OR below. A missing field counts as 0.
  const uint64_t low = Fields.size() > 0 ? uint32_t(Fields[0]) : 0;
  const uint64_t high = Fields.size() > 1 ? uint32_t(Fields[1]) : 0;
  FLastTimeStamp = int64_t(low | (high << 32));
  FTableManager->SetTimeStamp(FLastTimeStamp);
}

void TZQBPublishedUpdatesManager::Open() {
  if (FFileStream) return;
  // The base opens the file first, because the read below needs its blocks.
  TZQBTableFileManager::Open();
  try {
    const int64_t last = ReadLastRecordTimeStamp();
    // Zero means that no stamp was found, so the engine's time stamp stays as it is.
    if (last != 0) FTableManager->SetTimeStamp(last);
  } catch (const EZQBException&) {
    // A damaged log still opens, as it did before the time stamp was read
    // here: its readers and verification report the damage.
  }
}

// Walks back to the nearest first block, reads that record through ReadStream, unpacks it if
// needed and steps over the variable-length publish IDs to reach the stamp. Too short a record
// gives 0, while a broken chain raises an exception, which Open absorbs.
int64_t TZQBPublishedUpdatesManager::ReadLastRecordTimeStamp() {
  // A header that claims more blocks than the file holds is verification's
  // finding; the walk starts at the last stored block.
  int32_t start = GetReachableLastNumber();
  if (start < 1) return 0;
  // Backwards from the last block, reading ahead towards block 1.
  for (bool foundChanges = false;; --start) {
    // Block 1 has been passed without meeting a first block, so no record start exists.
    if (start < 1) RaiseInvalidTypeError();
    auto* block = static_cast<TZQBPublishedUpdatesBlock*>(
        RetrieveBuffer(start, true, 2, MaxReadAheadBufferCount(), foundChanges));
    if (foundChanges) {
      // Another session wrote: start again from the new end.
      start = GetReachableLastNumber() + 1;
      // The loop's decrement still runs, hence the one added above: with 7 reachable blocks start
      // is 8 here and 7 on the next pass.
      continue;
    }
    const bool first = block->BlockType() == 1;
    PutBlock(block);
    // Leaving by break skips the decrement, so start still names the record's first block.
    if (first) break;
  }
  const int32_t charset = FTableManager->Settings().CharacterSet();
  TZQBMemoryStream record(charset);
  ReadStream(start, &record);
  // The record stream is both source and target, so its bytes move to a second stream and it is
  // emptied before decompression. An empty record skips this.
  if (FTableManager->PublishCompression() > 0 && record.Size() > 0) {
    TZQBMemoryStream packed(charset);
    packed.Write(record.Memory(), record.Size());
    packed.Position(0);
    record.SetSize(0);
    FTableManager->CompressionManager().Decompress(packed, record);
  }
  // PublishIDCount, the publish IDs (length-prefixed text), Operation, then
  // TimeStamp; every length is checked against what is left.
  record.Position(0);
  // The ID lengths count characters, which take two bytes each in character set 1.
  const int32_t unit = charset == 1 ? 2 : 1;
  if (record.Available() < 4) return 0;
  const int32_t count = record.ReadInteger();
  for (int32_t i = 0; i < count; ++i) {
    if (record.Available() < 4) return 0;
    const int32_t length = record.ReadInteger();
    // The product is widened to 64 bits because a corrupt length could overflow 32: 1500000000 x 2
    // is 3000000000. A negative length would move the position backwards.
    if (length < 0 || int64_t(length) * unit > record.Available()) return 0;
    record.Position(record.Position() + length * unit);
  }
  // Four bytes of Operation and eight of TimeStamp must remain. With one ID of 3 two-byte
  // characters, Operation lies at 4 + 4 + 6 = 14 and TimeStamp at 18.
  if (record.Available() < 12) return 0;
  (void)record.ReadInteger();  // Operation
  return record.ReadLargeInt();
}

void TZQBPublishedUpdatesManager::AssignHeader(TZQBTableFileManager* Source) {
  // A source of another kind leaves LastTimeStamp unchanged, yet the header is still marked
  // modified.
  if (auto* source = dynamic_cast<TZQBPublishedUpdatesManager*>(Source))
    FLastTimeStamp = source->FLastTimeStamp;
  FModified = true;
}

std::u16string TZQBPublishedUpdatesManager::GetBufferName() {
  return u"published updates log block";
}

int32_t TZQBPublishedUpdatesManager::CalculateMaxBufferCount() {
  // The lower bound of 1 keeps the division below from dividing by zero.
  const int32_t size = std::max(1, GetBufferSize());
  return std::max(FTableManager->MaxPublishBufferSize() / size, 128);
}

// Equal to the floor in CalculateMaxBufferCount, so a full read-ahead never exceeds the buffer
// count.
int32_t TZQBPublishedUpdatesManager::CalculateMaxReadAheadBufferCount() { return 128; }

int32_t TZQBPublishedUpdatesManager::GetBufferSize() { return FTableManager->PublishBlockSize(); }

int32_t TZQBPublishedUpdatesManager::GetBufferStreamSize() {
  return FTableManager->PublishBlockSize();
}

// ---- Records ----------------------------------------------------------------------------------

void TZQBPublishedUpdatesManager::WriteStream(TZQBMemoryStream* PublishedUpdatesStream) {
  WriteChain(GetNextFreeBlock(), *PublishedUpdatesStream);
}

void TZQBPublishedUpdatesManager::ReadStream(int32_t& BlockNumber,
                                             TZQBMemoryStream* PublishedUpdatesStream) {
  // A failed pass leaves BlockNumber unchanged, so each retry starts at the same record.
  // Exceptions end the loop.
  while (!TryReadStream(BlockNumber, PublishedUpdatesStream)) {
  }
}

bool TZQBPublishedUpdatesManager::TryReadStream(int32_t& BlockNumber,
                                                TZQBMemoryStream* PublishedUpdatesStream) {
  if (BlockNumber > GetLastNumber()) {
    // Emptied before raising, so that the caller is not left with the bytes of an earlier record.
    PublishedUpdatesStream->SetSize(0);
    RaiseInvalidTypeError();
  }
  bool foundChanges = false;
  TZQBPublishedUpdatesBlock* block = GetBlock(BlockNumber, false, 1, foundChanges);
  if (foundChanges) return false;
  int32_t lastRead = 0;
  if (!ReadChain(block, *PublishedUpdatesStream, lastRead)) return false;
  // Records occupy consecutive blocks, so the next one follows the last block read: a record in
  // blocks 4 to 6 leaves 7 here.
  BlockNumber = lastRead + 1;
  return true;
}

// ---- Verification -----------------------------------------------------------------------------

bool TZQBPublishedUpdatesManager::VerifyBuffers(bool& FoundErrors, bool RepairErrors) {
  return VerifyChains(FoundErrors, RepairErrors,
                      u"Verifying published updates (structure-only)", false);
}
