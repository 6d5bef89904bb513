// Change-log file (published updates log): the change records of a
// published table, each stored as one block chain with the mechanics of a
// BLOB value (zqbblobfile.h), in an append-only table file (zqbtablefile.h).
// Records are only added at the end, read in order from block 1, and the
// file is emptied as a whole when the changes have been taken.
//
// File: the 54-byte common header, then LastTimeStamp's two low-order bytes
// at 54-55 (56 bytes are read, written and enciphered; LastTimeStamp is
// saved as an Int64 at 54 of the header stream, so only its first two bytes
// reach the file, and every header load reads 0), the rest of a 16384-byte
// header area (1024 for a system table), then block N at
// (N - 1) x PublishBlockSize + 16384.
//
// Opening the file reads the TimeStamp of the last change record (Int64
// after PublishIDCount, the publish IDs and Operation) and raises the
// engine's time stamp to it; the header's two bytes are never used for that.
//
// Block header (little-endian):
//
//   offset           size  field       blocks   meaning
//   0                4     NextNumber  1 and 0  next block of the record, 0 = last
//   4                1     BlockType   1 and 0  1 first block, 0 continuation
//   5                4     TotalSize   1 only   bytes of the whole record
//   9 (1) or 5 (0)   4     Size        1 and 0  record bytes in this block
//
// The header is 13 bytes for a first block and 9 for a continuation; the
// record bytes follow. Blocks are never returned to the free list, so each
// record occupies consecutive blocks and the next record starts right
// behind the previous one.
//
// The chain mechanism (block handling, reading, writing, verification) is
// zqbblockchain.h, shared with the BLOB file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/local/files/zqbblockchain.h"

class TZQBPublishedUpdatesManager;

inline constexpr int32_t ZQBPublishAvailableHeaderSize = 16384;
inline constexpr int32_t ZQBPublishSystemAvailableHeaderSize = 1024;
inline constexpr int32_t ZQBPublishActualHeaderSize = 56;
inline constexpr int32_t ZQBPublishLastTimeStampOffset = 54;
inline constexpr int32_t ZQBPublishFirstHeaderSize = 13;
inline constexpr int32_t ZQBPublishNextHeaderSize = ZQBChainNextHeaderSize;
inline constexpr std::u16string_view ZQBPublishInvalidTypeText =
    u"Invalid published updates log block type found";

// ---- Block ------------------------------------------------------------------------
class TZQBPublishedUpdatesBlock : public TZQBChainBlock {
 public:
  // Header 13 bytes for a first block, 9 for a continuation.
  explicit TZQBPublishedUpdatesBlock(TZQBTableFileManager* Owner);

  TZQBPublishedUpdatesManager* BlobManager() const { return FBlobManager; }

 private:
  TZQBPublishedUpdatesManager* FBlobManager;
};

// ---- Manager -------------------------------------------------------------------------
// Introduced (TZQBBlockChainFile): CreateNewBlock, GetBlock (both forms),
// GetNextFreeBlock, SetNextFreeBlock, PutBlock.
class TZQBPublishedUpdatesManager : public TZQBBlockChainFile<TZQBPublishedUpdatesBlock> {
 public:
  explicit TZQBPublishedUpdatesManager(TZQBTableFileOwner* Owner);

  int64_t LastTimeStamp() const { return FLastTimeStamp; }
  // Marks the header modified when the value changes.
  void SetLastTimeStamp(int64_t Value);

  std::u16string GetDefaultFileExtension() override;  // engine setting PublishExtension
  int32_t GetAvailableHeaderSize() override;          // 16384; 1024 for a system table
  int32_t GetActualHeaderSize() override;             // 56
  // Base initialisation; LastTimeStamp := 0.
  void InitializeHeader() override;
  // Base fields, LastTimeStamp; then the engine's time stamp is raised to it.
  void LoadHeader() override;
  void SaveHeader(bool IncUpdateCounter) override;
  void CopyHeaderFields(std::vector<int32_t>& Fields) override;
  void RestoreHeaderFields(const std::vector<int32_t>& Fields) override;
  // Base Open; then the engine's time stamp is raised to the TimeStamp of
  // the log's last change record (the header does not keep it), so that
  // records logged after a restart never sort before older ones. A damaged
  // last record does not stop the open (its readers report it).
  void Open() override;
  // LastTimeStamp from Source; header modified.
  void AssignHeader(TZQBTableFileManager* Source) override;
  std::u16string GetBufferName() override;  // "published updates log block"
  int32_t CalculateMaxBufferCount() override;  // Max(MaxPublishBufferSize div block size, 128)
  int32_t CalculateMaxReadAheadBufferCount() override;  // 128
  int32_t GetBufferSize() override;                     // PublishBlockSize
  int32_t GetBufferStreamSize() override;
  bool VerifyBuffers(bool& FoundErrors, bool RepairErrors) override;

  // The TimeStamp field of the last change record (decompressed when the
  // table compresses its log), or 0 when the log is empty or the record is
  // too short to hold one. Records lie in consecutive blocks, so the last
  // one starts at the last block of type 1.
  int64_t ReadLastRecordTimeStamp();

  // Appends the whole of the stream as one change record.
  void WriteStream(TZQBMemoryStream* PublishedUpdatesStream);
  // The record that starts at BlockNumber into the stream (size = its
  // TotalSize); BlockNumber gets the first block of the following record.
  void ReadStream(int32_t& BlockNumber, TZQBMemoryStream* PublishedUpdatesStream);

 private:
  // One pass of ReadStream; False when changes were found.
  bool TryReadStream(int32_t& BlockNumber, TZQBMemoryStream* PublishedUpdatesStream);

  int64_t FLastTimeStamp = 0;
};
