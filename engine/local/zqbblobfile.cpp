// BLOB file: block chains of large-object values. See zqbblobfile.h and
// README, BLOB file.
#include "engine/local/zqbblobfile.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqbenginesettings.h"

// ---- Block -------------------------------------------------------------------------

TZQBBlobBlock::TZQBBlobBlock(TZQBTableFileManager* Owner)
    : TZQBTableFileBuffer(Owner), FBlobManager(static_cast<TZQBBlobManager*>(Owner)) {}

// This and the other setters raise FModified only when the value really changes, so storing an
// equal value does not mark the block for writing.
void TZQBBlobBlock::SetBlockType(uint8_t Value) {
  if (FBlockType != Value) {
    FBlockType = Value;
    FModified = true;
  }
}

void TZQBBlobBlock::SetVersion(int32_t Value) {
  if (FVersion != Value) {
    FVersion = Value;
    FModified = true;
  }
}

void TZQBBlobBlock::SetTotalSize(int32_t Value) {
  if (FTotalSize != Value) {
    FTotalSize = Value;
    FModified = true;
  }
}

void TZQBBlobBlock::SetSize(int32_t Value) {
  if (FSize != Value) {
    FSize = Value;
    FModified = true;
  }
}

// Depends on the current block type through GetHeaderSize, so the type must be set before the
// capacity is used. The result is never negative, even when the header is larger than the buffer.
int32_t TZQBBlobBlock::PayloadCapacity() {
  return std::max(0, FTableFileManager->BufferSize() - GetHeaderSize());
}

int32_t TZQBBlobBlock::GetHeaderSize() {
  return FBlockType == 1 ? ZQBBlobFirstHeaderSize : ZQBBlobNextHeaderSize;
}

void TZQBBlobBlock::Assign(TZQBTableFileBuffer* FromBuffer) {
  TZQBTableFileBuffer::Assign(FromBuffer);
  if (auto* from = dynamic_cast<TZQBBlobBlock*>(FromBuffer)) {
    FBlockType = from->FBlockType;
    FVersion = from->FVersion;
    FTotalSize = from->FTotalSize;
    FSize = from->FSize;
  }
}

bool TZQBBlobBlock::Compare(TZQBTableFileBuffer* BufferToCompare) {
  auto* other = dynamic_cast<TZQBBlobBlock*>(BufferToCompare);
  return other && TZQBTableFileBuffer::Compare(BufferToCompare) &&
         FBlockType == other->FBlockType && FVersion == other->FVersion &&
         FTotalSize == other->FTotalSize && FSize == other->FSize;
}

// Load must read in this same order. The type byte goes first because it decides whether the
// version and total size follow; only type 1, the first block of a chain, carries them.
void TZQBBlobBlock::Save(TZQBMemoryStream& Stream) {
  TZQBTableFileBuffer::Save(Stream);
  Stream.WriteByte(FBlockType);
  if (FBlockType == 1) {
    Stream.WriteInteger(FVersion);
    Stream.WriteInteger(FTotalSize);
  }
  Stream.WriteInteger(FSize);
}

void TZQBBlobBlock::Load(TZQBMemoryStream& Stream) {
  TZQBTableFileBuffer::Load(Stream);
  FBlockType = Stream.ReadByte();
  if (FBlockType == 1) {
    FVersion = Stream.ReadInteger();
    FTotalSize = Stream.ReadInteger();
  } else {
    // Clears what an earlier first block may have left in this reused object.
    FVersion = 0;
    FTotalSize = 0;
  }
  FSize = Stream.ReadInteger();
}

void TZQBBlobBlock::Initialize() {
  TZQBTableFileBuffer::Initialize();
  // A fresh block starts as the first of a chain; WriteStream changes the type to 0 when it
  // appends the block to an existing chain.
  FBlockType = 1;
  FVersion = 0;
  FTotalSize = 0;
  FSize = 0;
}

// ---- Manager: the kind ---------------------------------------------------------------

TZQBBlobManager::TZQBBlobManager(TZQBTableFileOwner* Owner) : TZQBTableFileManager(Owner) {}

std::u16string TZQBBlobManager::GetDefaultFileExtension() {
  return FTableManager->Settings().BlobExtension();
}

int32_t TZQBBlobManager::GetAvailableHeaderSize() {
  return FTableManager->SystemObject() ? ZQBBlobSystemAvailableHeaderSize
                                       : ZQBBlobAvailableHeaderSize;
}

int32_t TZQBBlobManager::GetActualHeaderSize() { return ZQBBlobActualHeaderSize; }

std::u16string TZQBBlobManager::GetBufferName() { return u"BLOB block"; }

std::unique_ptr<TZQBTableFileBuffer> TZQBBlobManager::CreateBuffer() {
  return std::make_unique<TZQBBlobBlock>(this);
}

// At least 32 blocks may be cached whatever the memory setting: a 1,048,576-byte limit with
// 65,536-byte blocks gives 16, which is raised to 32. The lower bound of 1 on the size prevents a
// division by zero.
int32_t TZQBBlobManager::CalculateMaxBufferCount() {
  const int32_t size = std::max(1, GetBufferSize());
  return std::max(FTableManager->MaxBlobBufferSize() / size, 32);
}

int32_t TZQBBlobManager::CalculateMaxReadAheadBufferCount() { return 32; }

int32_t TZQBBlobManager::GetBufferSize() { return FTableManager->BlobBlockSize(); }

int32_t TZQBBlobManager::GetBufferStreamSize() { return FTableManager->BlobBlockSize(); }

// ---- Blocks ------------------------------------------------------------------------------

std::unique_ptr<TZQBBlobBlock> TZQBBlobManager::CreateNewBlock() {
  auto block = std::make_unique<TZQBBlobBlock>(this);
  block->Initialize();
  return block;
}

TZQBBlobBlock* TZQBBlobManager::GetBlock(int32_t BlockNumber, bool ReadAhead,
                                         int32_t ReadAheadBlocks) {
  bool foundChanges = false;
  TZQBBlobBlock* block = GetBlock(BlockNumber, ReadAhead, ReadAheadBlocks, foundChanges);
  // Changes found: the cache was dropped and the header reread; the second
  // read cannot find them again.
  if (foundChanges) block = GetBlock(BlockNumber, ReadAhead, ReadAheadBlocks, foundChanges);
  if (!block) RaiseMissingBlockError();
  return block;
}

TZQBBlobBlock* TZQBBlobManager::GetBlock(int32_t BlockNumber, bool ReadAhead,
                                         int32_t ReadAheadBlocks, bool& FoundChanges) {
  return static_cast<TZQBBlobBlock*>(
      RetrieveBuffer(BlockNumber, ReadAhead, 1, ReadAheadBlocks, FoundChanges));
}

// Pops the head of the free list. The block's link becomes the new head before Initialize resets
// the block for its new use.
TZQBBlobBlock* TZQBBlobManager::GetNextFreeBlock() {
  TZQBBlobBlock* block = GetBlock(GetNextFreeNumber(), false, 1);
  SetNextFreeNumber(block->NextNumber());
  block->Initialize();
  return block;
}

// Pushes one block onto the free list: with 7 as the head, freeing block 12 links 12 to 7 and
// makes 12 the head. The block's old link is overwritten, so a caller that frees a whole chain
// must read the next number first.
void TZQBBlobManager::SetNextFreeBlock(TZQBBlobBlock* FreeBlock) {
  FreeBlock->SetNextNumber(FNextFreeNumber);
  SetNextFreeNumber(FreeBlock->Number());
}

void TZQBBlobManager::PutBlock(TZQBBlobBlock* Block) { ReleaseBuffer(Block); }

void TZQBBlobManager::RaiseMissingBlockError() {
  const std::u16string detail =
      FormatMessageText(u"Cannot find %s during retrieval from cache", {GetBufferName()});
  RaiseCorruptError(detail);
  // An override of RaiseCorruptError must raise; should one return, the
  // standard error still leaves.
  TZQBTableFileManager::RaiseCorruptError(detail);
}

// Estimates how many blocks the remaining bytes span, rounded down but at least 1 and capped by
// the manager's limit. With a payload of 1000, 10000 remaining bytes ask for 10 blocks and 500 ask
// for 1.
int32_t TZQBBlobManager::ReadAheadFor(int32_t Remaining, int32_t HeaderSize) {
  const int32_t payload = std::max(1, GetBufferSize() - HeaderSize);
  return std::min(std::max(1, Remaining / payload), MaxReadAheadBufferCount());
}

// ---- Values ---------------------------------------------------------------------------------

void TZQBBlobManager::ReadStream(int32_t RowVersion, int32_t BlockNumber,
                                 TZQBMemoryStream* BlobStream) {
  // A pass answers false only when it met changes in the file; the next pass then starts again at
  // the first block and overwrites the partial value. Failures leave as exceptions, not as false.
  while (!TryReadStream(RowVersion, BlockNumber, BlobStream)) {
  }
}

bool TZQBBlobManager::TryReadStream(int32_t RowVersion, int32_t BlockNumber,
                                    TZQBMemoryStream* BlobStream) {
  // A number past the end of the file is reported as a deleted row, not as corruption. The stream
  // is emptied first so that the caller keeps no stale value.
  if (BlockNumber > GetLastNumber()) {
    BlobStream->SetSize(0);
    FTableManager->RaiseRowDeletedError();
  }
  bool foundChanges = false;
  TZQBBlobBlock* block = GetBlock(BlockNumber, false, 1, foundChanges);
  if (foundChanges) return false;
  // The block held while an error leaves; it is handed back only while the
  // cache still holds it.
  auto giveBack = [this](TZQBBlobBlock* Block) {
    if (Block && FindCachedBuffer(Block->Number()) == Block) PutBlock(Block);
  };
  try {
    // The first block stores the version of the row it was written for. A mismatch means the value
    // no longer belongs to the row the caller holds. The pointer is cleared before raising so that
    // the catch block does not release the block twice.
    if (block->Version() != RowVersion) {
      PutBlock(block);
      block = nullptr;
      BlobStream->SetSize(0);
      FTableManager->RaiseRowDeletedError();
    }
    if (block->BlockType() != 1) RaiseCorruptError(std::u16string(ZQBBlobInvalidTypeText));
    // A size no chain of this file can hold is a damaged block; it must not
    // become a huge allocation.
    const int64_t payload = std::max(0, GetBufferSize() - ZQBBlobNextHeaderSize);
    // With a payload of 1000 and 50 blocks, a total above 50000 is refused. The second limit,
    // taken from the reachable last number, is consulted only for totals over 64 payloads, so
    // small values skip that call. The products are 64-bit because block count times payload can
    // exceed 32 bits.
    if (block->TotalSize() < 0 || block->TotalSize() > int64_t(GetLastNumber()) * payload ||
        (block->TotalSize() > 64 * payload &&
         block->TotalSize() > int64_t(GetReachableLastNumber()) * payload))
      RaiseMissingBlockError();
    // Kept in a local because block moves on to continuation blocks, which carry no total size.
    const int32_t total = block->TotalSize();
    BlobStream->SetSize(total);
    BlobStream->SetPosition(int32_t(0));
    int32_t taken = 1;
    while (BlobStream->Position() < total) {
      const int32_t left = total - BlobStream->Position();
      // The stored size says how much the block holds, the capacity keeps the copy inside the
      // block's buffer, and left keeps it inside the stream. With size and capacity 1000 but 500
      // bytes left, 500 are copied; a negative size counts as 0.
      const int32_t count = std::min({std::max(0, block->Size()), block->PayloadCapacity(), left});
      if (count > 0)
        std::memcpy(BlobStream->Memory() + BlobStream->Position(),
                    block->BufferStream()->Memory() + block->HeaderSize(), size_t(count));
      BlobStream->SetPosition(BlobStream->Position() + count);
      if (BlobStream->Position() >= total) break;
      const int32_t next = block->NextNumber();
      // The chain ended early; the check after the loop turns the shortfall into an error.
      if (next < 1) break;
      // A link past the file's last block, or more links than the file has
      // blocks (a loop), cannot complete the value.
      if (next > GetLastNumber() || ++taken > GetLastNumber()) RaiseMissingBlockError();
      TZQBBlobBlock* nextBlock =
          GetBlock(next, true, ReadAheadFor(total - BlobStream->Position(), block->HeaderSize()),
                   foundChanges);
      if (foundChanges) return false;  // the cache, and block with it, was dropped
      if (nextBlock->BlockType() != 0) {
        // The catch block knows only the current block, so the next one must be handed back here.
        PutBlock(nextBlock);
        RaiseCorruptError(std::u16string(ZQBBlobInvalidTypeText));
      }
      // The current block is released only after its successor has been fetched and checked, so
      // until then an error still finds it in block.
      PutBlock(block);
      block = nextBlock;
    }
    PutBlock(block);
    block = nullptr;
    if (BlobStream->Position() < total) RaiseMissingBlockError();
  } catch (...) {
    giveBack(block);
    throw;
  }
  BlobStream->SetPosition(int32_t(0));
  return true;
}

void TZQBBlobManager::WriteStream(int32_t RowVersion, int32_t& BlockNumber,
                                  TZQBMemoryStream* BlobStream) {
  TZQBBlobBlock* block = nullptr;
  // A number below 1 asks for a new chain, and the caller receives its first block's number
  // through BlockNumber. Otherwise the existing chain is overwritten in place and extended when it
  // is too short.
  if (BlockNumber < 1) {
    block = GetNextFreeBlock();
  } else {
    if (BlockNumber > GetLastNumber()) RaiseMissingBlockError();
    block = GetBlock(BlockNumber, false, 1);
    if (block->BlockType() != 1) {
      PutBlock(block);
      RaiseCorruptError(std::u16string(ZQBBlobInvalidTypeText));
    }
  }
  try {
    const int32_t total = BlobStream->Size();
    // The type comes first because the header size, and with it the payload offset and capacity,
    // follow from it. The size of 0 stands when the value is empty, since the loop below then does
    // not run.
    block->SetBlockType(1);
    block->SetVersion(RowVersion);
    block->SetTotalSize(total);
    block->SetSize(0);
    block->SetModified(true);
    BlockNumber = block->Number();
    int32_t position = 0;
    int32_t taken = 1;
    while (block && position < total) {
      // With capacities of 990 in the first block and 1000 in the following ones, a value of 2500
      // bytes is split into 990, 1000 and 510.
      const int32_t count = std::min(block->PayloadCapacity(), total - position);
      std::memcpy(block->BufferStream()->Memory() + block->HeaderSize(),
                  BlobStream->Memory() + position, size_t(count));
      position += count;
      block->SetSize(count);
      // The copy above bypasses the setters, and SetSize does nothing when the count is unchanged,
      // so the flag is raised explicitly; otherwise new bytes of the same length could go unsaved.
      block->SetModified(true);
      TZQBBlobBlock* nextBlock = nullptr;
      if (position < total) {
        // Existing links are reused before free blocks are taken. A shorter value leaves the
        // surplus blocks linked behind its last one; ReadStream stops at the total size and does
        // not reach them.
        const int32_t next = block->NextNumber();
        if (next < 1) {
          nextBlock = GetNextFreeBlock();
          // GetNextFreeBlock hands out a type 1 block; it must become type 0 before the next round
          // computes its capacity and payload offset.
          nextBlock->SetBlockType(0);
          nextBlock->SetModified(true);
          block->SetNextNumber(nextBlock->Number());
        } else {
          // Only links already in the chain are counted, since only these can form a loop.
          if (next > GetLastNumber() || ++taken > GetLastNumber()) RaiseMissingBlockError();
          nextBlock = GetBlock(next, true, ReadAheadFor(total - position, block->HeaderSize()));
          if (nextBlock->BlockType() != 0) {
            PutBlock(nextBlock);
            RaiseCorruptError(std::u16string(ZQBBlobInvalidTypeText));
          }
        }
      }
      PutBlock(block);
      block = nextBlock;
    }
    if (block) PutBlock(block);
    block = nullptr;
    if (position < total) RaiseMissingBlockError();
  } catch (...) {
    if (block && FindCachedBuffer(block->Number()) == block) PutBlock(block);
    throw;
  }
  BlobStream->SetPosition(int32_t(0));
}

// ---- Verification --------------------------------------------------------------------------

bool TZQBBlobManager::VerifyBuffers(bool& FoundErrors, bool RepairErrors) {
  TZQBTableFileOwner& t = *FTableManager;
  const std::u16string name = GetBufferName();
  // Bounded by the file: a damaged header's count is VerifyFile's finding.
  const int32_t last = GetReachableLastNumber();
  // Read-ahead that stays within the stored buffers.
  auto readAhead = [&](int32_t Number) {
    // Near the end of the file the count shrinks: with last at 100, block 98 asks for at most 3
    // buffers.
    return std::max(1, std::min(MaxReadAheadBufferCount(), last - Number + 1));
  };
  t.ReportVerifyStatus(0, u"Verifying BLOBs (structure-only)");
  t.StartProgress();
  auto report = [&](const std::u16string& Template, const TZQBStringsArray& Args) {
    ReportVerifyError(FormatMessageText(Template, Args), u"", u"", RepairErrors);
    FoundErrors = true;
  };
  // Checks one block of the chain that begins at Start; answers the block's
  // next number when it is valid, else 0.
  auto check = [&](TZQBBlobBlock* Block, int32_t Start, uint8_t Type) {
    // A bad link ends the walk even when nothing is repaired, while a wrong type or size is
    // reported and the walk goes on.
    int32_t next = Block->NextNumber();
    if (next < 0 || next > last) {
      report(u"Invalid next %s pointer (%s)", {name, LargeIntToString(next)});
      if (RepairErrors) Block->SetNextNumber(0);
      next = 0;
    }
    if (Block->BlockType() != Type) {
      report(u"Invalid %s %s type (%s) for start %s %s",
             {name, LargeIntToString(Block->Number()), LargeIntToString(Block->BlockType()), name, LargeIntToString(Start)});
      if (RepairErrors) Block->SetBlockType(Type);
    }
    // Tested after the type, because a repaired type changes the header size and so the capacity
    // measured here.
    if (Block->Size() > Block->PayloadCapacity()) {
      report(u"Invalid %s %s size (%s) for start %s %s",
             {name, LargeIntToString(Block->Number()), LargeIntToString(Block->Size()), name, LargeIntToString(Start)});
      if (RepairErrors) Block->SetSize(Block->PayloadCapacity());
    }
    return next;
  };
  // One bitmap serves all chains, so each block is walked once and a link into an earlier chain is
  // caught as well as a loop.
  TZQBBitmap visited;
  visited.SetBitCount(last);
  TZQBBlobBlock* start = nullptr;
  TZQBBlobBlock* current = nullptr;
  bool result = true;
  try {
    for (int32_t number = 1; number <= last; ++number) {
      if (visited.BitSet(number)) continue;
      visited.SetBit(number);
      start = GetBlock(number, true, readAhead(number));
      int32_t next = check(start, number, 1);
      int64_t sum = start->Size();
      current = start;
      while (next != 0) {
        // In a chain 1, 2, 3 whose block 3 points back to 2, the walk stops at 3, and repair cuts
        // the link of 3, not that of 2.
        if (visited.BitSet(next)) {
          report(u"Recursive next %s pointer (%s)", {name, LargeIntToString(next)});
          if (RepairErrors) current->SetNextNumber(0);
          break;
        }
        visited.SetBit(next);
        TZQBBlobBlock* block = GetBlock(next, true, readAhead(next));
        // The start block stays held until its chain is finished, because its total size is
        // compared and perhaps repaired at the end.
        if (current != start) PutBlock(current);
        current = block;
        next = check(current, number, 0);
        sum += current->Size();
      }
      if (current != start) PutBlock(current);
      current = nullptr;
      // Only a shortfall is an error, since surplus blocks from a longer earlier value may add to
      // the sum. Blocks of 990 and 1000 bytes under a total of 2500 are reported, and repair
      // lowers the total to 1990.
      if (sum < start->TotalSize()) {
        report(u"Invalid total size (%s) for start %s %s",
               {LargeIntToString(start->TotalSize()), name, LargeIntToString(number)});
        if (RepairErrors) start->SetTotalSize(int32_t(sum));
      }
      PutBlock(start);
      start = nullptr;
      // The percentage is computed in 64 bits because number times 100 overflows 32 bits in large
      // files. A false answer stops the verification, and the method returns false; errors found
      // are told separately through FoundErrors.
      if (!t.CheckProgressInterval(int32_t(int64_t(number) * 100 / last))) {
        result = false;
        break;
      }
    }
  } catch (...) {
    if (current && current != start) PutBlock(current);
    if (start) PutBlock(start);
    t.EndProgress();
    throw;
  }
  t.EndProgress();
  return result;
}
