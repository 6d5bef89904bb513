// Block chains of the BLOB and change-log files. See zqbblockchain.h.
#include "engine/local/files/zqbblockchain.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"

// ---- Block -------------------------------------------------------------------------

TZQBChainBlock::TZQBChainBlock(TZQBTableFileManager* Owner, int32_t FirstHeaderSize)
    : TZQBTableFileBuffer(Owner), FFirstHeaderSize(FirstHeaderSize) {}

void TZQBChainBlock::SetBlockType(uint8_t Value) {
  if (FBlockType != Value) {
    FBlockType = Value;
    FModified = true;
  }
}

void TZQBChainBlock::SetTotalSize(int32_t Value) {
  if (FTotalSize != Value) {
    FTotalSize = Value;
    FModified = true;
  }
}

void TZQBChainBlock::SetSize(int32_t Value) {
  if (FSize != Value) {
    FSize = Value;
    FModified = true;
  }
}

int32_t TZQBChainBlock::PayloadCapacity() {
  return std::max(0, FTableFileManager->BufferSize() - GetHeaderSize());
}

int32_t TZQBChainBlock::GetHeaderSize() {
  return FBlockType == 1 ? FFirstHeaderSize : ZQBChainNextHeaderSize;
}

void TZQBChainBlock::Assign(TZQBTableFileBuffer* FromBuffer) {
  TZQBTableFileBuffer::Assign(FromBuffer);
  if (auto* from = dynamic_cast<TZQBChainBlock*>(FromBuffer)) {
    FBlockType = from->FBlockType;
    FTotalSize = from->FTotalSize;
    FSize = from->FSize;
  }
}

bool TZQBChainBlock::Compare(TZQBTableFileBuffer* BufferToCompare) {
  auto* other = dynamic_cast<TZQBChainBlock*>(BufferToCompare);
  return other && TZQBTableFileBuffer::Compare(BufferToCompare) &&
         FBlockType == other->FBlockType && FTotalSize == other->FTotalSize &&
         FSize == other->FSize;
}

void TZQBChainBlock::Save(TZQBMemoryStream& Stream) {
  TZQBTableFileBuffer::Save(Stream);
  Stream.WriteByte(FBlockType);
  if (FBlockType == 1) SaveFirstFields(Stream);
  Stream.WriteInteger(FSize);
}

void TZQBChainBlock::Load(TZQBMemoryStream& Stream) {
  TZQBTableFileBuffer::Load(Stream);
  FBlockType = Stream.ReadByte();
  LoadFirstFields(Stream, FBlockType == 1);
  FSize = Stream.ReadInteger();
}

void TZQBChainBlock::SaveFirstFields(TZQBMemoryStream& Stream) { Stream.WriteInteger(FTotalSize); }

void TZQBChainBlock::LoadFirstFields(TZQBMemoryStream& Stream, bool First) {
  FTotalSize = First ? Stream.ReadInteger() : 0;
}

void TZQBChainBlock::Initialize() {
  TZQBTableFileBuffer::Initialize();
  FBlockType = 1;
  FTotalSize = 0;
  FSize = 0;
}

// ---- Manager: blocks -------------------------------------------------------------------

TZQBBlockChainManager::TZQBBlockChainManager(TZQBTableFileOwner* Owner,
                                             std::u16string_view InvalidTypeText)
    : TZQBTableFileManager(Owner), FInvalidTypeText(InvalidTypeText) {}

TZQBChainBlock* TZQBBlockChainManager::GetBlock(int32_t BlockNumber, bool ReadAhead,
                                                int32_t ReadAheadBlocks) {
  bool foundChanges = false;
  TZQBChainBlock* block = GetBlock(BlockNumber, ReadAhead, ReadAheadBlocks, foundChanges);
  // Changes found: the cache was dropped and the header reread; the second
  // read cannot find them again.
  if (foundChanges) block = GetBlock(BlockNumber, ReadAhead, ReadAheadBlocks, foundChanges);
  if (!block) RaiseMissingBlockError();
  return block;
}

TZQBChainBlock* TZQBBlockChainManager::GetBlock(int32_t BlockNumber, bool ReadAhead,
                                                int32_t ReadAheadBlocks, bool& FoundChanges) {
  return static_cast<TZQBChainBlock*>(
      RetrieveBuffer(BlockNumber, ReadAhead, 1, ReadAheadBlocks, FoundChanges));
}

TZQBChainBlock* TZQBBlockChainManager::GetNextFreeBlock() {
  const bool fromFreeList = FNextFreeNumber != 0;
  const int32_t number = GetNextFreeNumber();
  TZQBChainBlock* block = GetBlock(number, false, 1);
  // A free list must lead to blocks of the file and must not name the block
  // it hands out: that block would then be handed out again.
  if (fromFreeList &&
      (block->NextNumber() < 0 || block->NextNumber() > GetLastNumber() ||
       block->NextNumber() == number)) {
    const int32_t next = block->NextNumber();
    PutBlock(block);
    RaiseCorruptError(FormatMessageText(u"Invalid next free %s pointer (%s)",
                                        {GetBufferName(), IntToString(next)}));
  }
  SetNextFreeNumber(block->NextNumber());
  block->Initialize();
  return block;
}

void TZQBBlockChainManager::SetNextFreeBlock(TZQBChainBlock* FreeBlock) {
  FreeBlock->SetNextNumber(FNextFreeNumber);
  SetNextFreeNumber(FreeBlock->Number());
}

void TZQBBlockChainManager::PutBlock(TZQBChainBlock* Block) { ReleaseBuffer(Block); }

void TZQBBlockChainManager::RaiseMissingBlockError() {
  const std::u16string detail =
      FormatMessageText(u"Cannot find %s during retrieval from cache", {GetBufferName()});
  RaiseCorruptError(detail);
  // An override of RaiseCorruptError must raise; should one return, the
  // standard error still leaves.
  TZQBTableFileManager::RaiseCorruptError(detail);
}

void TZQBBlockChainManager::RaiseInvalidTypeError() {
  RaiseCorruptError(FInvalidTypeText);
  TZQBTableFileManager::RaiseCorruptError(FInvalidTypeText);
}

int32_t TZQBBlockChainManager::ReadAheadFor(int32_t Remaining, int32_t HeaderSize) {
  const int32_t payload = std::max(1, GetBufferSize() - HeaderSize);
  return std::min(std::max(1, Remaining / payload), MaxReadAheadBufferCount());
}

// ---- Manager: values -------------------------------------------------------------------

namespace {

// The blocks one chain walk has taken. A chain that comes back to a block
// loops: read on, it would repeat that block's bytes until the value's
// size is reached. Short chains are checked in a small array, longer ones
// in a bitmap over the blocks the file holds.
class TChainVisits {
 public:
  explicit TChainVisits(TZQBTableFileManager* Manager) : FManager(Manager) {}
  TChainVisits(const TChainVisits&) = delete;
  TChainVisits& operator=(const TChainVisits&) = delete;

  // False when Number was taken before, or lies beyond the stored blocks.
  bool Visit(int32_t Number) {
    if (FCount < ShortCount) {
      for (int32_t i = 0; i < FCount; ++i)
        if (FShort[size_t(i)] == Number) return false;
      FShort[size_t(FCount++)] = Number;
      return true;
    }
    if (FBits.BitCount() == 0) {
      FBits.SetBitCount(std::max(FManager->GetReachableLastNumber(), 1));
      for (int32_t taken : FShort) FBits.SetBit(taken);
    }
    if (Number < 1 || Number > FBits.BitCount() || FBits.BitSet(Number)) return false;
    FBits.SetBit(Number);
    return true;
  }

 private:
  static constexpr int32_t ShortCount = 16;
  TZQBTableFileManager* FManager;
  std::array<int32_t, ShortCount> FShort{};
  int32_t FCount = 0;
  TZQBBitmap FBits;
};

}  // namespace

bool TZQBBlockChainManager::ReadChain(TZQBChainBlock* First, TZQBMemoryStream& Stream,
                                      int32_t& LastRead) {
  TZQBChainBlock* block = First;
  bool foundChanges = false;
  try {
    if (block->BlockType() != 1) RaiseInvalidTypeError();
    // A size no chain of this file can hold is a damaged block; it must not
    // become a huge allocation.
    const int64_t payload = std::max(0, GetBufferSize() - ZQBChainNextHeaderSize);
    if (block->TotalSize() < 0 || block->TotalSize() > int64_t(GetLastNumber()) * payload ||
        (block->TotalSize() > 64 * payload &&
         block->TotalSize() > int64_t(GetReachableLastNumber()) * payload))
      RaiseMissingBlockError();
    const int32_t total = block->TotalSize();
    Stream.SetSize(total);
    Stream.Position(0);
    int32_t taken = 1;
    TChainVisits visits(this);
    visits.Visit(block->Number());
    while (Stream.Position() < total) {
      const int32_t left = total - Stream.Position();
      // A block holds at most its payload, and the block in which the value
      // ends holds exactly the rest of it: other sizes are damaged, and
      // would give a changed or cut value.
      if (block->Size() < 0 || block->Size() > block->PayloadCapacity() || block->Size() > left)
        RaiseCorruptError(FormatMessageText(
            u"Invalid %s %s size (%s) for start %s %s",
            {GetBufferName(), IntToString(block->Number()), IntToString(block->Size()),
             GetBufferName(), IntToString(First->Number())}));
      const int32_t count = block->Size();
      if (count > 0)
        std::memcpy(Stream.Memory() + Stream.Position(),
                    block->BufferStream()->Memory() + block->HeaderSize(), size_t(count));
      Stream.Position(Stream.Position() + count);
      if (Stream.Position() >= total) break;
      const int32_t next = block->NextNumber();
      if (next < 1) break;
      // A link past the file's last block, or more links than the file has
      // blocks (a loop), cannot complete the value.
      if (next > GetLastNumber() || ++taken > GetLastNumber() || !visits.Visit(next))
        RaiseMissingBlockError();
      TZQBChainBlock* nextBlock = GetBlock(
          next, true, ReadAheadFor(total - Stream.Position(), block->HeaderSize()), foundChanges);
      if (foundChanges) return false;  // the cache, and block with it, was dropped
      if (nextBlock->BlockType() != 0) {
        PutBlock(nextBlock);
        RaiseInvalidTypeError();
      }
      PutBlock(block);
      block = nextBlock;
    }
    LastRead = block->Number();
    PutBlock(block);
    block = nullptr;
    if (Stream.Position() < total) RaiseMissingBlockError();
  } catch (...) {
    // Handed back only while the cache still holds it.
    if (block && FindCachedBuffer(block->Number()) == block) PutBlock(block);
    throw;
  }
  Stream.Position(0);
  return true;
}

void TZQBBlockChainManager::WriteChain(TZQBChainBlock* First, TZQBMemoryStream& Stream) {
  TZQBChainBlock* block = First;
  try {
    const int32_t total = Stream.Size();
    block->SetBlockType(1);
    block->SetTotalSize(total);
    block->SetSize(0);
    block->SetModified(true);
    int32_t position = 0;
    int32_t taken = 1;
    TChainVisits visits(this);
    visits.Visit(block->Number());
    while (block && position < total) {
      const int32_t count = std::min(block->PayloadCapacity(), total - position);
      std::memcpy(block->BufferStream()->Memory() + block->HeaderSize(),
                  Stream.Memory() + position, size_t(count));
      position += count;
      block->SetSize(count);
      block->SetModified(true);
      TZQBChainBlock* nextBlock = nullptr;
      if (position < total) {
        const int32_t next = block->NextNumber();
        if (next < 1) {
          nextBlock = GetNextFreeBlock();
          nextBlock->SetBlockType(0);
          nextBlock->SetModified(true);
          block->SetNextNumber(nextBlock->Number());
        } else {
          if (next > GetLastNumber() || ++taken > GetLastNumber() || !visits.Visit(next))
            RaiseMissingBlockError();
          nextBlock = GetBlock(next, true, ReadAheadFor(total - position, block->HeaderSize()));
          if (nextBlock->BlockType() != 0) {
            PutBlock(nextBlock);
            RaiseInvalidTypeError();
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
  Stream.Position(0);
}

// ---- Manager: verification ---------------------------------------------------------------

bool TZQBBlockChainManager::VerifyChains(bool& FoundErrors, bool RepairErrors,
                                         const std::u16string& StatusDetail,
                                         bool CheckTotalSize) {
  TZQBTableFileOwner& t = *FTableManager;
  const std::u16string name = GetBufferName();
  // Bounded by the file: a damaged header's count is VerifyFile's finding.
  const int32_t last = GetReachableLastNumber();
  // Read-ahead that stays within the stored buffers.
  auto readAhead = [&](int32_t Number) {
    return std::max(1, std::min(MaxReadAheadBufferCount(), last - Number + 1));
  };
  t.ReportVerifyStatus(0, StatusDetail);
  t.StartProgress();
  auto report = [&](const std::u16string& Template, const TZQBStringsArray& Args) {
    ReportVerifyError(FormatMessageText(Template, Args), u"", u"", RepairErrors);
    FoundErrors = true;
  };
  // Checks one block of the chain that begins at Start; answers the block's
  // next number when it is valid, else 0.
  auto check = [&](TZQBChainBlock* Block, int32_t Start, uint8_t Type) {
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
    if (Block->Size() > Block->PayloadCapacity()) {
      report(u"Invalid %s %s size (%s) for start %s %s",
             {name, LargeIntToString(Block->Number()), LargeIntToString(Block->Size()), name, LargeIntToString(Start)});
      if (RepairErrors) Block->SetSize(Block->PayloadCapacity());
    }
    return next;
  };
  TZQBBitmap visited;
  visited.SetBitCount(last);
  // With the total-size check the start block stays held for its repair;
  // otherwise one block of the chain is held at a time.
  TZQBChainBlock* start = nullptr;
  TZQBChainBlock* current = nullptr;
  bool result = true;
  try {
    for (int32_t number = 1; number <= last; ++number) {
      if (visited.BitSet(number)) continue;
      visited.SetBit(number);
      current = GetBlock(number, true, readAhead(number));
      if (CheckTotalSize) start = current;
      // A continuation block met first has no total size to hold a chain to.
      const bool startsAValue = current->BlockType() == 1;
      int32_t next = check(current, number, 1);
      int64_t sum = current->Size();
      // The sizes must reach the total exactly where the value ends; the
      // blocks behind that are an unused tail. A size beyond its block is
      // check's finding, counted here as the block's payload.
      auto held = [](TZQBChainBlock* Block) {
        return int64_t(std::clamp(Block->Size(), 0, Block->PayloadCapacity()));
      };
      int64_t reached = held(current);
      bool overshoot = start && startsAValue && reached > start->TotalSize();
      while (next != 0) {
        if (visited.BitSet(next)) {
          report(u"Recursive next %s pointer (%s)", {name, LargeIntToString(next)});
          if (RepairErrors) current->SetNextNumber(0);
          break;
        }
        visited.SetBit(next);
        TZQBChainBlock* block = GetBlock(next, true, readAhead(next));
        if (current != start) PutBlock(current);
        current = block;
        next = check(current, number, 0);
        if (start && startsAValue && reached < start->TotalSize() &&
            reached + held(current) > start->TotalSize())
          overshoot = true;
        reached += held(current);
        sum += current->Size();
      }
      if (current != start) PutBlock(current);
      current = nullptr;
      if (start) {
        // A continuation block that the repair made a first block takes the
        // total of its chain: its own bytes there were never a total.
        if (RepairErrors && !startsAValue)
          start->SetTotalSize(int32_t(std::min<int64_t>(reached, std::numeric_limits<int32_t>::max())));
        if (sum < start->TotalSize() || overshoot) {
          report(u"Invalid total size (%s) for start %s %s",
                 {LargeIntToString(start->TotalSize()), name, LargeIntToString(number)});
          if (RepairErrors) start->SetTotalSize(int32_t(sum));
        }
        PutBlock(start);
        start = nullptr;
      }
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
