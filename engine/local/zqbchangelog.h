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
// Invariants: every block taken goes back through PutBlock, also when an
// error leaves the operation, except blocks that change detection dropped
// from the cache; readers never copy more than a block's payload and report
// a chain that loops or leaves the file as corrupt.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/local/zqbtablefile.h"

class TZQBPublishedUpdatesManager;

inline constexpr int32_t ZQBPublishAvailableHeaderSize = 16384;
inline constexpr int32_t ZQBPublishSystemAvailableHeaderSize = 1024;
inline constexpr int32_t ZQBPublishActualHeaderSize = 56;
inline constexpr int32_t ZQBPublishLastTimeStampOffset = 54;
inline constexpr int32_t ZQBPublishFirstHeaderSize = 13;
inline constexpr int32_t ZQBPublishNextHeaderSize = 9;
inline constexpr std::u16string_view ZQBPublishInvalidTypeText =
    u"Invalid published updates log block type found";

// ---- Block ------------------------------------------------------------------------
class TZQBPublishedUpdatesBlock : public TZQBTableFileBuffer {
 public:
  explicit TZQBPublishedUpdatesBlock(TZQBTableFileManager* Owner);

  TZQBPublishedUpdatesManager* BlobManager() const { return FBlobManager; }
  uint8_t BlockType() const { return FBlockType; }
  int32_t TotalSize() const { return FTotalSize; }
  int32_t Size() const { return FSize; }
  // Each writer marks the block modified when the value changes.
  void SetBlockType(uint8_t Value);
  void SetTotalSize(int32_t Value);
  void SetSize(int32_t Value);
  // Record bytes a block of this type can hold.
  int32_t PayloadCapacity();

  int32_t GetHeaderSize() override;  // 13 for type 1, else 9
  void Assign(TZQBTableFileBuffer* FromBuffer) override;
  bool Compare(TZQBTableFileBuffer* BufferToCompare) override;
  void Save(TZQBMemoryStream& Stream) override;
  void Load(TZQBMemoryStream& Stream) override;
  // Base initialisation, type 1, TotalSize and Size 0.
  void Initialize() override;

 private:
  TZQBPublishedUpdatesManager* FBlobManager;
  uint8_t FBlockType = 1;
  int32_t FTotalSize = 0;
  int32_t FSize = 0;
};

// ---- Manager -------------------------------------------------------------------------
class TZQBPublishedUpdatesManager : public TZQBTableFileManager {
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
  // Base Open; then the engine's time stamp is raised to the TimeStamp of
  // the log's last change record (the header does not keep it), so that
  // records logged after a restart never sort before older ones. A damaged
  // last record does not stop the open (its readers report it).
  void Open() override;
  // LastTimeStamp from Source; header modified.
  void AssignHeader(TZQBTableFileManager* Source) override;
  std::u16string GetBufferName() override;  // "published updates log block"
  std::unique_ptr<TZQBTableFileBuffer> CreateBuffer() override;
  int32_t CalculateMaxBufferCount() override;  // Max(MaxPublishBufferSize div block size, 128)
  int32_t CalculateMaxReadAheadBufferCount() override;  // 128
  int32_t GetBufferSize() override;                     // PublishBlockSize
  int32_t GetBufferStreamSize() override;
  bool VerifyBuffers(bool& FoundErrors, bool RepairErrors) override;

  // ---- Introduced ----------------------------------------------------------------
  virtual std::unique_ptr<TZQBPublishedUpdatesBlock> CreateNewBlock();
  virtual TZQBPublishedUpdatesBlock* GetBlock(int32_t BlockNumber, bool ReadAhead,
                                              int32_t ReadAheadBlocks);
  virtual TZQBPublishedUpdatesBlock* GetBlock(int32_t BlockNumber, bool ReadAhead,
                                              int32_t ReadAheadBlocks, bool& FoundChanges);
  virtual TZQBPublishedUpdatesBlock* GetNextFreeBlock();
  virtual void SetNextFreeBlock(TZQBPublishedUpdatesBlock* FreeBlock);
  virtual void PutBlock(TZQBPublishedUpdatesBlock* Block);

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
  int32_t ReadAheadFor(int32_t Remaining, int32_t HeaderSize);
  bool TryReadStream(int32_t& BlockNumber, TZQBMemoryStream* PublishedUpdatesStream);
  [[noreturn]] void RaiseMissingBlockError();
  [[noreturn]] void RaiseInvalidTypeError();

  int64_t FLastTimeStamp = 0;
};
