// BLOB file: the values of a table's large-object columns, each a chain of
// fixed-size blocks in a table file (zqbtablefile.h). The row slot of the
// column holds the chain's first block number and the stored size; the first
// block carries the owning row's version, so a reader can tell that the chain
// still belongs to the row it read. A rewrite reuses the chain it replaces
// block by block, extends it at its end and leaves a shorter value's unused
// tail linked (ignored by readers, reused by the next longer write).
//
// File: the 54-byte common header (no fields of its own; 56 bytes are read
// and written), the rest of a 4096-byte header area (1024 for a system
// table), then block N at (N - 1) x BlobBlockSize + 4096.
//
// Block header (little-endian):
//
//   offset            size  field       blocks   meaning
//   0                 4     NextNumber  1 and 0  next block of the chain, 0 = last
//   4                 1     BlockType   1 and 0  1 first block, 0 continuation
//   5                 4     Version     1 only   version of the owning row
//   9                 4     TotalSize   1 only   bytes of the whole value
//   13 (1) or 5 (0)   4     Size        1 and 0  value bytes in this block
//
// The value bytes follow the header (17 bytes for a first block, 9 for a
// continuation); a value is the concatenation of each block's first Size
// payload bytes in chain order, read until TotalSize bytes are in.
//
// The chain mechanism (block handling, reading, writing, verification) is
// zqbblockchain.h, shared with the change-log file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/local/files/zqbblockchain.h"

class TZQBBlobManager;

inline constexpr int32_t ZQBBlobAvailableHeaderSize = 4096;
inline constexpr int32_t ZQBBlobSystemAvailableHeaderSize = 1024;
inline constexpr int32_t ZQBBlobActualHeaderSize = 56;
inline constexpr int32_t ZQBBlobFirstHeaderSize = 17;
inline constexpr int32_t ZQBBlobNextHeaderSize = ZQBChainNextHeaderSize;
inline constexpr std::u16string_view ZQBBlobInvalidTypeText = u"Invalid BLOB block type found";

// ---- Block -----------------------------------------------------------------------
class TZQBBlobBlock : public TZQBChainBlock {
 public:
  // Header 17 bytes for a first block, 9 for a continuation.
  explicit TZQBBlobBlock(TZQBTableFileManager* Owner);

  TZQBBlobManager* BlobManager() const { return FBlobManager; }
  int32_t Version() const { return FVersion; }
  // Marks the block modified when the value changes.
  void SetVersion(int32_t Value);

  void Assign(TZQBTableFileBuffer* FromBuffer) override;
  bool Compare(TZQBTableFileBuffer* BufferToCompare) override;
  // Base initialisation, type 1, Version, TotalSize and Size 0.
  void Initialize() override;

 protected:
  // Version, then TotalSize.
  void SaveFirstFields(TZQBMemoryStream& Stream) override;
  void LoadFirstFields(TZQBMemoryStream& Stream, bool First) override;

 private:
  TZQBBlobManager* FBlobManager;
  int32_t FVersion = 0;
};

// ---- Manager ----------------------------------------------------------------------
// Introduced (TZQBBlockChainFile): CreateNewBlock, GetBlock (both forms),
// GetNextFreeBlock, SetNextFreeBlock, PutBlock.
class TZQBBlobManager : public TZQBBlockChainFile<TZQBBlobBlock> {
 public:
  explicit TZQBBlobManager(TZQBTableFileOwner* Owner);

  std::u16string GetDefaultFileExtension() override;  // engine setting BlobExtension
  int32_t GetAvailableHeaderSize() override;          // 4096; 1024 for a system table
  int32_t GetActualHeaderSize() override;             // 56
  std::u16string GetBufferName() override;            // "BLOB block"
  int32_t CalculateMaxBufferCount() override;           // Max(MaxBlobBufferSize div block size, 32)
  int32_t CalculateMaxReadAheadBufferCount() override;  // 32
  int32_t GetBufferSize() override;                     // BlobBlockSize
  int32_t GetBufferStreamSize() override;
  bool VerifyBuffers(bool& FoundErrors, bool RepairErrors) override;

  // The whole value whose chain starts at BlockNumber into BlobStream (size =
  // TotalSize). 1007 when the chain is gone or belongs to another version.
  void ReadStream(int32_t RowVersion, int32_t BlockNumber, TZQBMemoryStream* BlobStream);
  // The whole of BlobStream as the value of the chain at BlockNumber (a new
  // chain when BlockNumber < 1); BlockNumber gets the chain's first block.
  void WriteStream(int32_t RowVersion, int32_t& BlockNumber, TZQBMemoryStream* BlobStream);

 private:
  // One pass of ReadStream; False when changes were found.
  bool TryReadStream(int32_t RowVersion, int32_t BlockNumber, TZQBMemoryStream* BlobStream);
};
