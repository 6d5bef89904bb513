// Change-log file: append-only chains of change records. See zqbchangelog.h
// and README, Change-log file.
#include "engine/local/zqbchangelog.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"

// ---- Block -------------------------------------------------------------------------

TZQBPublishedUpdatesBlock::TZQBPublishedUpdatesBlock(TZQBTableFileManager* Owner)
    : TZQBTableFileBuffer(Owner), FBlobManager(static_cast<TZQBPublishedUpdatesManager*>(Owner)) {}

// The type decides the header size, and with it where the record bytes begin and how many fit. Set
// it before copying any payload: a later change would leave the bytes at the wrong offset.
void TZQBPublishedUpdatesBlock::SetBlockType(uint8_t Value) {
  if (FBlockType != Value) {
    FBlockType = Value;
    FModified = true;
  }
}

void TZQBPublishedUpdatesBlock::SetTotalSize(int32_t Value) {
  if (FTotalSize != Value) {
    FTotalSize = Value;
    FModified = true;
  }
}

void TZQBPublishedUpdatesBlock::SetSize(int32_t Value) {
  if (FSize != Value) {
    FSize = Value;
    FModified = true;
  }
}

// With 4096-byte blocks a first block holds 4083 record bytes and a continuation 4087. A block
// size below the header size gives 0 rather than a negative count.
int32_t TZQBPublishedUpdatesBlock::PayloadCapacity() {
  return std::max(0, FTableFileManager->BufferSize() - GetHeaderSize());
}

int32_t TZQBPublishedUpdatesBlock::GetHeaderSize() {
  return FBlockType == 1 ? ZQBPublishFirstHeaderSize : ZQBPublishNextHeaderSize;
}

// FBlobManager is not copied, so the block stays with its own manager. A source of another class
// hands over the base part only.
void TZQBPublishedUpdatesBlock::Assign(TZQBTableFileBuffer* FromBuffer) {
  TZQBTableFileBuffer::Assign(FromBuffer);
  if (auto* from = dynamic_cast<TZQBPublishedUpdatesBlock*>(FromBuffer)) {
    FBlockType = from->FBlockType;
    FTotalSize = from->FTotalSize;
    FSize = from->FSize;
  }
}

bool TZQBPublishedUpdatesBlock::Compare(TZQBTableFileBuffer* BufferToCompare) {
  auto* other = dynamic_cast<TZQBPublishedUpdatesBlock*>(BufferToCompare);
  return other && TZQBTableFileBuffer::Compare(BufferToCompare) &&
         FBlockType == other->FBlockType && FTotalSize == other->FTotalSize &&
         FSize == other->FSize;
}

// The field order here, the one in Load and the sizes in GetHeaderSize describe the same bytes and
// must change together: 4 + 1 + 4 + 4 = 13 for a first block, 4 + 1 + 4 = 9 otherwise.
void TZQBPublishedUpdatesBlock::Save(TZQBMemoryStream& Stream) {
  TZQBTableFileBuffer::Save(Stream);
  Stream.WriteByte(FBlockType);
  if (FBlockType == 1) Stream.WriteInteger(FTotalSize);
  Stream.WriteInteger(FSize);
}

void TZQBPublishedUpdatesBlock::Load(TZQBMemoryStream& Stream) {
  TZQBTableFileBuffer::Load(Stream);
  FBlockType = Stream.ReadByte();
  // The type has to be read first, as it tells whether these four bytes exist. Continuations get
  // 0, so that no total from an earlier use of the buffer remains to upset Compare.
  FTotalSize = FBlockType == 1 ? Stream.ReadInteger() : 0;
  FSize = Stream.ReadInteger();
}

// New blocks start out as first blocks; WriteStream turns those that continue a record into type
// 0.
void TZQBPublishedUpdatesBlock::Initialize() {
  TZQBTableFileBuffer::Initialize();
  FBlockType = 1;
  FTotalSize = 0;
  FSize = 0;
}

// ---- Manager: the kind ----------------------------------------------------------------

TZQBPublishedUpdatesManager::TZQBPublishedUpdatesManager(TZQBTableFileOwner* Owner)
    : TZQBTableFileManager(Owner) {}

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
  FHeaderStream->SetPosition(ZQBPublishLastTimeStampOffset);
  FLastTimeStamp = FHeaderStream->ReadLargeInt();
  FTableManager->SetTimeStamp(FLastTimeStamp);
}

void TZQBPublishedUpdatesManager::SaveHeader(bool IncUpdateCounter) {
  TZQBTableFileManager::SaveHeader(IncUpdateCounter);
  FHeaderStream->SetPosition(ZQBPublishLastTimeStampOffset);
  FHeaderStream->WriteLargeInt(FLastTimeStamp);
}

void TZQBPublishedUpdatesManager::Open() {
  // A second call on an open file must not walk the log again.
  if (FFileStream) return;
  TZQBTableFileManager::Open();
  try {
    const int64_t last = ReadLastRecordTimeStamp();
    // 0 stands for "no time stamp found", so the engine's value is left alone.
    if (last != 0) FTableManager->SetTimeStamp(last);
  } catch (const EZQBException&) {
    // A damaged log still opens, as it did before the time stamp was read
    // here: its readers and verification report the damage.
  }
}

// Walks back from the end to the nearest first block, reads that record, unpacks it if needed and
// steps over its variable part to the time stamp. With block types 1, 0, 0, 1, 0 the walk looks at
// block 5, then stops at block 4.
int64_t TZQBPublishedUpdatesManager::ReadLastRecordTimeStamp() {
  // A header that claims more blocks than the file holds is verification's
  // finding; the walk starts at the last stored block.
  int32_t start = GetReachableLastNumber();
  if (start < 1) return 0;
  // Backwards from the last block, reading ahead towards block 1.
  for (bool foundChanges = false;; --start) {
    // Passing block 1 without meeting a first block is reported as corruption, which Open catches.
    if (start < 1) RaiseInvalidTypeError();
    // RetrieveBuffer is called directly because GetBlock fixes the third argument at 1, while the
    // backward read-ahead here needs 2.
    auto* block = static_cast<TZQBPublishedUpdatesBlock*>(
        RetrieveBuffer(start, true, 2, MaxReadAheadBufferCount(), foundChanges));
    if (foundChanges) {
      // Another session wrote: start again from the new end.
      start = GetReachableLastNumber() + 1;
      // The loop's --start still runs after this, hence the added 1: with a new end of 12, start
      // is set to 13 and the next round reads 12. The block is not put back, since change
      // detection has dropped it from the cache.
      continue;
    }
    // The type is taken before the block is released, because the buffer is no longer ours
    // afterwards.
    const bool first = block->BlockType() == 1;
    PutBlock(block);
    if (first) break;
  }
  const int32_t charset = FTableManager->Settings().CharacterSet();
  TZQBMemoryStream record(charset);
  // ReadStream moves start on to the following record, so it no longer names the record just read.
  ReadStream(start, &record);
  // The packed bytes move to a stream of their own and record is emptied, so that the unpacked
  // bytes replace them instead of following them.
  if (FTableManager->PublishCompression() > 0 && record.Size() > 0) {
    TZQBMemoryStream packed(charset);
    packed.Write(record.Memory(), record.Size());
    packed.SetPosition(int32_t(0));
    record.SetSize(0);
    FTableManager->CompressionManager().Decompress(packed, record);
  }
  // PublishIDCount, the publish IDs (length-prefixed text), Operation, then
  // TimeStamp; every length is checked against what is left.
  record.SetPosition(int32_t(0));
  // The text lengths count characters, not bytes. With character set 1, one ID of 5 characters
  // takes 4 + 10 bytes after the 4-byte count, so Operation lies at 18 and TimeStamp at 22.
  const int32_t unit = charset == 1 ? 2 : 1;
  if (record.Available() < 4) return 0;
  const int32_t count = record.ReadInteger();
  for (int32_t i = 0; i < count; ++i) {
    if (record.Available() < 4) return 0;
    const int32_t length = record.ReadInteger();
    // The product is formed in 64 bits because a damaged length could overflow 32: 1,500,000,000 x
    // 2 already does. Once this test has passed, the 32-bit product in the next step fits.
    if (length < 0 || int64_t(length) * unit > record.Available()) return 0;
    record.SetPosition(record.Position() + length * unit);
  }
  // Four bytes of Operation and eight of TimeStamp must still be there.
  if (record.Available() < 12) return 0;
  (void)record.ReadInteger();  // Operation
  return record.ReadLargeInt();
}

void TZQBPublishedUpdatesManager::AssignHeader(TZQBTableFileManager* Source) {
  if (auto* source = dynamic_cast<TZQBPublishedUpdatesManager*>(Source))
    FLastTimeStamp = source->FLastTimeStamp;
  // Set even when Source is of another class and no time stamp was copied.
  FModified = true;
}

std::u16string TZQBPublishedUpdatesManager::GetBufferName() {
  return u"published updates log block";
}

std::unique_ptr<TZQBTableFileBuffer> TZQBPublishedUpdatesManager::CreateBuffer() {
  return std::make_unique<TZQBPublishedUpdatesBlock>(this);
}

int32_t TZQBPublishedUpdatesManager::CalculateMaxBufferCount() {
  const int32_t size = std::max(1, GetBufferSize());
  // A limit of 1,048,576 bytes with 4096-byte blocks gives 256 buffers; 65,536 bytes would give 16
  // and is lifted to 128. The Max above keeps a block size of 0 from dividing by zero.
  return std::max(FTableManager->MaxPublishBufferSize() / size, 128);
}

int32_t TZQBPublishedUpdatesManager::CalculateMaxReadAheadBufferCount() { return 128; }

int32_t TZQBPublishedUpdatesManager::GetBufferSize() { return FTableManager->PublishBlockSize(); }

int32_t TZQBPublishedUpdatesManager::GetBufferStreamSize() {
  return FTableManager->PublishBlockSize();
}

// ---- Blocks ---------------------------------------------------------------------------------

std::unique_ptr<TZQBPublishedUpdatesBlock> TZQBPublishedUpdatesManager::CreateNewBlock() {
  auto block = std::make_unique<TZQBPublishedUpdatesBlock>(this);
  block->Initialize();
  return block;
}

TZQBPublishedUpdatesBlock* TZQBPublishedUpdatesManager::GetBlock(int32_t BlockNumber,
                                                                 bool ReadAhead,
                                                                 int32_t ReadAheadBlocks) {
  bool foundChanges = false;
  TZQBPublishedUpdatesBlock* block =
      GetBlock(BlockNumber, ReadAhead, ReadAheadBlocks, foundChanges);
  // The first call may only discover that another session wrote, which drops the cache; the second
  // then fetches the block anew. Callers of this overload are not told, so one that already holds
  // other blocks across the call and must notice the drop needs the overload with FoundChanges, as
  // TryReadStream does.
  if (foundChanges) block = GetBlock(BlockNumber, ReadAhead, ReadAheadBlocks, foundChanges);
  if (!block) RaiseMissingBlockError();
  return block;
}

TZQBPublishedUpdatesBlock* TZQBPublishedUpdatesManager::GetBlock(int32_t BlockNumber,
                                                                 bool ReadAhead,
                                                                 int32_t ReadAheadBlocks,
                                                                 bool& FoundChanges) {
  return static_cast<TZQBPublishedUpdatesBlock*>(
      RetrieveBuffer(BlockNumber, ReadAhead, 1, ReadAheadBlocks, FoundChanges));
}

TZQBPublishedUpdatesBlock* TZQBPublishedUpdatesManager::GetNextFreeBlock() {
  TZQBPublishedUpdatesBlock* block = GetBlock(GetNextFreeNumber(), false, 1);
  // The block's link becomes the new head of the free list, so it must be read before Initialize
  // resets the block.
  SetNextFreeNumber(block->NextNumber());
  block->Initialize();
  return block;
}

void TZQBPublishedUpdatesManager::SetNextFreeBlock(TZQBPublishedUpdatesBlock* FreeBlock) {
  // The old head has to go into the block before the head is overwritten, or the rest of the list
  // would be lost. With head 7, freeing block 4 gives head 4 linked to 7.
  FreeBlock->SetNextNumber(FNextFreeNumber);
  SetNextFreeNumber(FreeBlock->Number());
}

void TZQBPublishedUpdatesManager::PutBlock(TZQBPublishedUpdatesBlock* Block) {
  ReleaseBuffer(Block);
}

void TZQBPublishedUpdatesManager::RaiseMissingBlockError() {
  const std::u16string detail =
      FormatMessageText(u"Cannot find %s during retrieval from cache", {GetBufferName()});
  RaiseCorruptError(detail);
  // Covers a RaiseCorruptError that returns: this function is declared [[noreturn]], and returning
  // from such a function is undefined behaviour.
  TZQBTableFileManager::RaiseCorruptError(detail);
}

void TZQBPublishedUpdatesManager::RaiseInvalidTypeError() {
  const std::u16string detail(ZQBPublishInvalidTypeText);
  RaiseCorruptError(detail);
  TZQBTableFileManager::RaiseCorruptError(detail);
}

int32_t TZQBPublishedUpdatesManager::ReadAheadFor(int32_t Remaining, int32_t HeaderSize) {
  const int32_t payload = std::max(1, GetBufferSize() - HeaderSize);
  // Rounds down but asks for at least one block: 20,000 bytes left with a payload of 4087 gives 4,
  // and 100 bytes left gives 1.
  return std::min(std::max(1, Remaining / payload), MaxReadAheadBufferCount());
}

// ---- Records ----------------------------------------------------------------------------------

void TZQBPublishedUpdatesManager::WriteStream(TZQBMemoryStream* PublishedUpdatesStream) {
  // The first block is taken before the size is looked at, so an empty stream still becomes a
  // record of one block with TotalSize 0.
  TZQBPublishedUpdatesBlock* block = GetNextFreeBlock();
  try {
    const int32_t total = PublishedUpdatesStream->Size();
    block->SetBlockType(1);
    block->SetTotalSize(total);
    block->SetSize(0);
    block->SetModified(true);
    int32_t position = 0;
    int32_t taken = 1;
    while (block && position < total) {
      // A record of 10,000 bytes in 4096-byte blocks is cut into 4083, 4087 and 1830 bytes.
      const int32_t count = std::min(block->PayloadCapacity(), total - position);
      std::memcpy(block->BufferStream()->Memory() + block->HeaderSize(),
                  PublishedUpdatesStream->Memory() + position, size_t(count));
      position += count;
      block->SetSize(count);
      // The setters mark a block only when a field changes and know nothing of the bytes copied
      // above, so the mark is set explicitly.
      block->SetModified(true);
      TZQBPublishedUpdatesBlock* nextBlock = nullptr;
      if (position < total) {
        const int32_t next = block->NextNumber();
        // No link means the chain ends here and grows by a fresh block. An existing link is
        // followed instead, provided it stays in the file and leads to a continuation.
        if (next < 1) {
          nextBlock = GetNextFreeBlock();
          nextBlock->SetBlockType(0);
          nextBlock->SetModified(true);
          block->SetNextNumber(nextBlock->Number());
        } else {
          // No chain can have more blocks than the file, so counting them turns a looping chain
          // into an error instead of an endless walk.
          if (next > GetLastNumber() || ++taken > GetLastNumber()) RaiseMissingBlockError();
          nextBlock = GetBlock(next, true, ReadAheadFor(total - position, block->HeaderSize()));
          if (nextBlock->BlockType() != 0) {
            PutBlock(nextBlock);
            RaiseInvalidTypeError();
          }
        }
      }
      // Released only now, because linking the next block still had to write to this one.
      PutBlock(block);
      block = nextBlock;
    }
    // Still set only for an empty stream, whose loop body never ran.
    if (block) PutBlock(block);
    block = nullptr;
    if (position < total) RaiseMissingBlockError();
  } catch (...) {
    if (block && FindCachedBuffer(block->Number()) == block) PutBlock(block);
    throw;
  }
  PublishedUpdatesStream->SetPosition(int32_t(0));
}

void TZQBPublishedUpdatesManager::ReadStream(int32_t& BlockNumber,
                                             TZQBMemoryStream* PublishedUpdatesStream) {
  // Each attempt that another session's write disturbs is repeated from the start. BlockNumber
  // changes only on success, so the retry begins at the same block; errors leave the loop as
  // exceptions.
  while (!TryReadStream(BlockNumber, PublishedUpdatesStream)) {
  }
}

bool TZQBPublishedUpdatesManager::TryReadStream(int32_t& BlockNumber,
                                                TZQBMemoryStream* PublishedUpdatesStream) {
  TZQBMemoryStream& stream = *PublishedUpdatesStream;
  // The stream is emptied before the error, so the caller is not left with an earlier record in
  // it.
  if (BlockNumber > GetLastNumber()) {
    stream.SetSize(0);
    RaiseInvalidTypeError();
  }
  bool foundChanges = false;
  TZQBPublishedUpdatesBlock* block = GetBlock(BlockNumber, false, 1, foundChanges);
  if (foundChanges) return false;
  int32_t lastRead = 0;
  try {
    if (block->BlockType() != 1) RaiseInvalidTypeError();
    const int64_t payload = std::max(0, GetBufferSize() - ZQBPublishNextHeaderSize);
    // TotalSize is checked before the stream is sized by it, so a damaged value cannot ask for a
    // huge allocation. The bound uses the larger continuation payload: 10 blocks of 4096 bytes
    // allow 40,870 bytes. Only records above 64 payloads are also held against the blocks the file
    // really stores.
    if (block->TotalSize() < 0 || block->TotalSize() > int64_t(GetLastNumber()) * payload ||
        (block->TotalSize() > 64 * payload &&
         block->TotalSize() > int64_t(GetReachableLastNumber()) * payload))
      RaiseMissingBlockError();
    const int32_t total = block->TotalSize();
    stream.SetSize(total);
    stream.SetPosition(int32_t(0));
    int32_t taken = 1;
    for (;;) {
      const int32_t left = total - stream.Position();
      // The smallest of three limits wins, so a damaged Size can neither read past the block nor
      // write past the stream: 5000 in a first block of 4096 bytes counts as 4083, and a negative
      // Size as 0.
      const int32_t count = std::min({std::max(0, block->Size()), block->PayloadCapacity(), left});
      if (count > 0)
        std::memcpy(stream.Memory() + stream.Position(),
                    block->BufferStream()->Memory() + block->HeaderSize(), size_t(count));
      stream.SetPosition(stream.Position() + count);
      if (stream.Position() >= total) break;
      const int32_t next = block->NextNumber();
      // A chain that ends too early leaves the loop here and is reported by the comparison with
      // total further down.
      if (next < 1) break;
      if (next > GetLastNumber() || ++taken > GetLastNumber()) RaiseMissingBlockError();
      TZQBPublishedUpdatesBlock* nextBlock = GetBlock(
          next, true, ReadAheadFor(total - stream.Position(), block->HeaderSize()), foundChanges);
      if (foundChanges) return false;  // the cache, and block with it, was dropped
      if (nextBlock->BlockType() != 0) {
        // Only the new block is released here; the one still held in block is left to the handler
        // below.
        PutBlock(nextBlock);
        RaiseInvalidTypeError();
      }
      PutBlock(block);
      block = nextBlock;
    }
    lastRead = block->Number();
    PutBlock(block);
    // Cleared so that the handler does not release the block a second time when the next check
    // raises.
    block = nullptr;
    if (stream.Position() < total) RaiseMissingBlockError();
  } catch (...) {
    if (block && FindCachedBuffer(block->Number()) == block) PutBlock(block);
    throw;
  }
  // Relies on records lying in consecutive blocks: one that fills blocks 4 to 6 leaves 7 for the
  // next call.
  BlockNumber = lastRead + 1;
  stream.SetPosition(int32_t(0));
  return true;
}

// ---- Verification -----------------------------------------------------------------------------

bool TZQBPublishedUpdatesManager::VerifyBuffers(bool& FoundErrors, bool RepairErrors) {
  TZQBTableFileOwner& t = *FTableManager;
  const std::u16string name = GetBufferName();
  // Bounded by the file: a damaged header's count is VerifyFile's finding.
  const int32_t last = GetReachableLastNumber();
  // Read-ahead that stays within the stored buffers.
  auto readAhead = [&](int32_t Number) {
    // Near the end the count shrinks: at block 98 of 100 it is at most 3.
    return std::max(1, std::min(MaxReadAheadBufferCount(), last - Number + 1));
  };
  t.ReportVerifyStatus(0, u"Verifying published updates (structure-only)");
  t.StartProgress();
  auto report = [&](const std::u16string& Template, const TZQBStringsArray& Args) {
    ReportVerifyError(FormatMessageText(Template, Args), u"", u"", RepairErrors);
    FoundErrors = true;
  };
  // Checks one block and returns the link to follow. A link outside the file comes back as 0 even
  // when nothing is repaired, so the walk stays within the stored blocks.
  auto check = [&](TZQBPublishedUpdatesBlock* Block, int32_t Start, uint8_t Type) {
    int32_t next = Block->NextNumber();
    if (next < 0 || next > last) {
      report(u"Invalid next %s pointer (%s)", {name, LargeIntToString(next)});
      if (RepairErrors) Block->SetNextNumber(0);
      next = 0;
    }
    if (Block->BlockType() != Type) {
      report(u"Invalid %s %s type (%s) for start %s %s",
             {name, LargeIntToString(Block->Number()), LargeIntToString(Block->BlockType()), name, LargeIntToString(Start)});
      // Must come before the size check, because the capacity depends on the type: a block turned
      // from 0 into 1 holds four bytes less.
      if (RepairErrors) Block->SetBlockType(Type);
    }
    if (Block->Size() > Block->PayloadCapacity()) {
      report(u"Invalid %s %s size (%s) for start %s %s",
             {name, LargeIntToString(Block->Number()), LargeIntToString(Block->Size()), name, LargeIntToString(Start)});
      if (RepairErrors) Block->SetSize(Block->PayloadCapacity());
    }
    return next;
  };
  TZQBBitmap visited;
  visited.SetBitCount(last);
  TZQBPublishedUpdatesBlock* current = nullptr;
  bool result = true;
  try {
    for (int32_t number = 1; number <= last; ++number) {
      if (visited.BitSet(number)) continue;
      visited.SetBit(number);
      current = GetBlock(number, true, readAhead(number));
      // A block no earlier chain has reached must start a record. If block 1 has lost its link to
      // block 2, block 2 is met here as a start and its type 0 is reported; a repair makes it a
      // first block.
      int32_t next = check(current, number, 1);
      while (next != 0) {
        // Catches a chain that loops as well as one that runs into another record's blocks. The
        // repair cuts the link in the block that holds it.
        if (visited.BitSet(next)) {
          report(u"Recursive next %s pointer (%s)", {name, LargeIntToString(next)});
          if (RepairErrors) current->SetNextNumber(0);
          break;
        }
        visited.SetBit(next);
        TZQBPublishedUpdatesBlock* block = GetBlock(next, true, readAhead(next));
        // The current block is kept until the next one has arrived, so that the handler can still
        // release it if GetBlock raises.
        PutBlock(current);
        current = block;
        next = check(current, number, 0);
      }
      PutBlock(current);
      current = nullptr;
      // The percentage is computed in 64 bits, since number * 100 leaves the 32-bit range above
      // block 21,474,836. An empty log never gets here, so last is not 0.
      if (!t.CheckProgressInterval(int32_t(int64_t(number) * 100 / last))) {
        result = false;
        break;
      }
    }
  } catch (...) {
    if (current) PutBlock(current);
    t.EndProgress();
    throw;
  }
  t.EndProgress();
  return result;
}
