// Block chains: the mechanism that the BLOB file (zqbblobfile.h) and the
// change-log file (zqbchangelog.h) share. A value (a large-object value, a
// change record) is stored as a chain of fixed-size blocks of a table file
// (zqbtablefile.h). Every block starts with NextNumber (Int32 at 0, 0 =
// last block) and BlockType (byte at 4: 1 first block, 0 continuation); a
// first block then carries the kind's own fields and TotalSize (the bytes of
// the whole value), and every block ends its header with Size (the value
// bytes it holds). A continuation's header is always 9 bytes; the first
// block's size is the kind's. A value is the concatenation of each block's
// first Size payload bytes in chain order, read until TotalSize bytes are in.
//
// Invariants: every block taken (GetBlock, GetNextFreeBlock) goes back
// through PutBlock, also when an error leaves the operation, except blocks
// that change detection dropped from the cache. Readers never copy more than
// a block's payload, and a chain cannot make a reader or writer loop: a
// chain that comes back to a block it took, or visits more blocks than the
// file holds, is reported corrupt. A free list is taken only as far as it
// leads to blocks of the file and never to the block it hands out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/local/files/zqbtablefile.h"

inline constexpr int32_t ZQBChainNextHeaderSize = 9;

// ---- Block -----------------------------------------------------------------------
class TZQBChainBlock : public TZQBTableFileBuffer {
 public:
  uint8_t BlockType() const { return FBlockType; }
  int32_t TotalSize() const { return FTotalSize; }
  int32_t Size() const { return FSize; }
  // Each writer marks the block modified when the value changes.
  void SetBlockType(uint8_t Value);
  void SetTotalSize(int32_t Value);
  void SetSize(int32_t Value);
  // Value bytes a block of this type can hold.
  int32_t PayloadCapacity();

  int32_t GetHeaderSize() override;  // the kind's first-block size for type 1, else 9
  void Assign(TZQBTableFileBuffer* FromBuffer) override;
  bool Compare(TZQBTableFileBuffer* BufferToCompare) override;
  // NextNumber, BlockType, the first block's fields, Size.
  void Save(TZQBMemoryStream& Stream) override;
  void Load(TZQBMemoryStream& Stream) override;
  // Base initialisation, type 1, TotalSize and Size 0.
  void Initialize() override;

 protected:
  TZQBChainBlock(TZQBTableFileManager* Owner, int32_t FirstHeaderSize);
  // The fields between BlockType and Size: of a first block only (TotalSize
  // here); Load clears them for a continuation (First False).
  virtual void SaveFirstFields(TZQBMemoryStream& Stream);
  virtual void LoadFirstFields(TZQBMemoryStream& Stream, bool First);

  int32_t FFirstHeaderSize;
  uint8_t FBlockType = 1;
  int32_t FTotalSize = 0;
  int32_t FSize = 0;
};

// ---- Manager ----------------------------------------------------------------------
class TZQBBlockChainManager : public TZQBTableFileManager {
 public:
  // Forward reads; the first form ignores found changes (writers and
  // verification hold the table's locks).
  virtual TZQBChainBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks);
  virtual TZQBChainBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks,
                                   bool& FoundChanges);
  // The free-list head, or a new block at the end; initialised (type 1), in
  // use. A head whose link leaves the file or names the head itself is 601
  // "Invalid next free <block> pointer (n)", with nothing changed.
  virtual TZQBChainBlock* GetNextFreeBlock();
  // Pushes the block on the free list.
  virtual void SetNextFreeBlock(TZQBChainBlock* FreeBlock);
  virtual void PutBlock(TZQBChainBlock* Block);

 protected:
  // InvalidTypeText: the corrupt error's detail for a block of the wrong type.
  TZQBBlockChainManager(TZQBTableFileOwner* Owner, std::u16string_view InvalidTypeText);

  // The read-ahead for the Remaining bytes behind a block of HeaderSize.
  int32_t ReadAheadFor(int32_t Remaining, int32_t HeaderSize);
  [[noreturn]] void RaiseMissingBlockError();
  [[noreturn]] void RaiseInvalidTypeError();

  // The chain that starts at First (taken with change detection) into
  // Stream, which ends up holding exactly the value at position 0. First
  // and every block after it are given back; LastRead gets the number of
  // the block read last. False when changes were found (the cache was
  // dropped with the blocks held).
  bool ReadChain(TZQBChainBlock* First, TZQBMemoryStream& Stream, int32_t& LastRead);
  // The whole of Stream into the chain that starts at First (taken, with
  // the kind's own first-block fields set): type 1, TotalSize, then block
  // by block, reusing the chain's blocks and extending it at the end. First
  // and every block after it are given back; Stream's position ends at 0.
  void WriteChain(TZQBChainBlock* First, TZQBMemoryStream& Stream);
  // Every block not yet seen, in ascending order, as the start of a chain:
  // next pointers, types, sizes and loops, and with CheckTotalSize the bytes
  // of the chain against the start's TotalSize. False when cancelled.
  bool VerifyChains(bool& FoundErrors, bool RepairErrors, const std::u16string& StatusDetail,
                    bool CheckTotalSize);

 private:
  std::u16string FInvalidTypeText;
};

// The manager of one kind of block: the block-typed forms of the operations.
template <class TBlock>
class TZQBBlockChainFile : public TZQBBlockChainManager {
 public:
  std::unique_ptr<TZQBTableFileBuffer> CreateBuffer() override {
    return std::make_unique<TBlock>(this);
  }
  // A block object outside the cache.
  virtual std::unique_ptr<TBlock> CreateNewBlock() {
    auto block = std::make_unique<TBlock>(this);
    block->Initialize();
    return block;
  }
  TBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks) override {
    return static_cast<TBlock*>(
        TZQBBlockChainManager::GetBlock(BlockNumber, ReadAhead, ReadAheadBlocks));
  }
  TBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks,
                   bool& FoundChanges) override {
    return static_cast<TBlock*>(
        TZQBBlockChainManager::GetBlock(BlockNumber, ReadAhead, ReadAheadBlocks, FoundChanges));
  }
  TBlock* GetNextFreeBlock() override {
    return static_cast<TBlock*>(TZQBBlockChainManager::GetNextFreeBlock());
  }

 protected:
  using TZQBBlockChainManager::TZQBBlockChainManager;
};
