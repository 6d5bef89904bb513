// Block cache with write-behind: the cache of one buffered file. The file is
// divided into blocks of BufferSize bytes numbered from 1 (block n covers
// bytes (n - 1) * BufferSize .. n * BufferSize - 1). Recently used blocks stay
// in memory; a miss reads several consecutive blocks with one disk read
// (read-ahead); modified blocks stay in memory until the cache needs room, a
// flush is asked for, or the file closes, and are then written sorted by
// number, consecutive blocks in one disk write of at most 16 MiB + 1 block.
//
// The cache never touches the disk itself: a subclass supplies the file's
// name, its size on disk, the raw ReadFile / WriteFile at an offset and the
// four settings. It has no lock: its file calls it only inside the file
// section (see README, Lock order). States of a block: see README, Cached
// blocks. Every failure is EZQBException 601 "The file %s is corrupt (%s)";
// after a failed disk write the blocks of the failed run stay modified and
// queued, so nothing written by a caller is lost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbtype.h"
#include "engine/services/zqbfilemgr.h"

class TZQBMemoryStream;
class TZQBSparseBitmap;
class TZQBFileBufferManager;

enum TZQBFileWriteBehavior : uint8_t { wbNormal, wbWhenFull, wbNever };

inline constexpr int32_t ZQBFileCorruptErrorCode = 601;
// Largest run of a write before the next block closes it (bytes).
inline constexpr int64_t ZQBMaxWriteRunSize = 16777216;

// One cached block.
class TZQBFileBuffer : public TZQBBaseObject {
 public:
  explicit TZQBFileBuffer(TZQBFileBufferManager* BufferManagerToUse);
  ~TZQBFileBuffer() override;
  TZQBFileBuffer(const TZQBFileBuffer&) = delete;
  TZQBFileBuffer& operator=(const TZQBFileBuffer&) = delete;

  TZQBFileBufferManager* BufferManager() const { return FBufferManager; }
  TZQBMemoryStream& BufferStream() const { return *FBufferStream; }
  int32_t BufferStreamUsed() const { return FBufferStreamUsed; }
  void SetBufferStreamUsed(int32_t Value) { FBufferStreamUsed = Value; }
  bool Modified() const { return FModified; }
  // Only while the block is held (between GetBuffer and PutBuffer).
  void SetModified(bool Value) { FModified = Value; }
  int32_t UseCount() const { return FUseCount; }
  bool WriteFlag() const { return FWriteFlag; }
  bool ReadFlag() const { return FReadFlag; }
  int32_t Number() const { return FNumber; }
  TZQBFileBuffer* NextBuffer() const { return FNextBuffer; }
  TZQBFileBuffer* PrevBuffer() const { return FPrevBuffer; }
  // Whether this is the file's last block (Number + 1 = NextNumber).
  bool IsLastBuffer() const;
  // Bytes this block carries to the disk: BufferStreamUsed for the last
  // block, BufferSize for any other.
  int32_t WriteSize() const;

  // Copies the modified flag, the number and the bytes.
  virtual void Assign(const TZQBFileBuffer& FromBuffer);
  // True when the numbers are equal.
  virtual bool Compare(const TZQBFileBuffer& BufferToCompare) const;
  // Loads BufferSize bytes from the read-ahead stream at its position and
  // marks the block unmodified; a block in use, modified or carrying the read
  // flag keeps its bytes (the flag is cleared) and the bytes are skipped.
  virtual void Read(TZQBMemoryStream& Stream);
  // Saves WriteSize bytes from the block's first byte into Stream. The flags
  // are cleared only by WriteCompleted, once the disk took the whole run.
  virtual void Write(TZQBMemoryStream& Stream);
  // The disk holds the block: clears the write and modified flags and
  // reports the number to SetMaxNumberWritten.
  virtual void WriteCompleted();
  // Bytes in use 0; read, write and modified flags cleared.
  virtual void Initialize();

 private:
  friend class TZQBFileBufferManager;
  TZQBFileBufferManager* FBufferManager;
  std::unique_ptr<TZQBMemoryStream> FBufferStream;
  int32_t FBufferStreamUsed = 0;
  bool FModified = false;
  int32_t FUseCount = 0;
  bool FWriteFlag = false;
  bool FReadFlag = false;
  int32_t FNumber = 0;
  TZQBFileBuffer* FNextBuffer = nullptr;
  TZQBFileBuffer* FPrevBuffer = nullptr;
  // On the recency list (replaceable: not held, not modified).
  bool FListed = false;
  // The cache's use clock when the block was last taken.
  uint64_t FLastUse = 0;
};
using TZQBFileBuffers = std::vector<TZQBFileBuffer*>;

// The cache. The subclass supplies the ten abstract operations.
class TZQBFileBufferManager : public TZQBBaseObject {
 public:
  TZQBFileBufferManager();
  // Drops every block without writing it.
  ~TZQBFileBufferManager() override;
  TZQBFileBufferManager(const TZQBFileBufferManager&) = delete;
  TZQBFileBufferManager& operator=(const TZQBFileBufferManager&) = delete;

  int64_t FileSize() const { return FFileSize; }
  int32_t NextNumber() const { return FNextNumber; }
  int32_t MaxNumberWritten() const { return FMaxNumberWritten; }
  int32_t BufferSize() const { return FBufferSize; }
  int64_t MaxBufferSize() const { return FMaxBufferSize; }
  int32_t BufferFlushAge() const { return FBufferFlushAge; }
  bool BufferFlushDisk() const { return FBufferFlushDisk; }
  int32_t BufferCount() const { return FBufferCount; }
  int32_t MaxBufferCount() const { return FMaxBufferCount; }
  int32_t MaxReadAheadBuffers() const { return FMaxBufferCount / 4; }
  int32_t WriteBufferCount() const { return static_cast<int32_t>(FBuffersToWrite.size()); }
  int32_t MaxWriteBufferCount() const { return FMaxWriteBufferCount; }
  const TZQBFileBuffers& BuffersToWrite() const { return FBuffersToWrite; }
  int32_t ReadBufferStart() const { return FReadBufferStart; }
  int32_t ReadBufferEnd() const { return FReadBufferEnd; }
  // The recency list of the replaceable blocks (neither held nor modified):
  // head most recently used, tail replaced first.
  TZQBFileBuffer* FirstBuffer() const { return FFirstBuffer; }
  TZQBFileBuffer* LastBuffer() const { return FLastBuffer; }
  TZQBFileWriteBehavior WriteBehavior() const { return FWriteBehavior; }
  // Initialize sets wbWhenFull; the other values change two rules of
  // obtaining and writing blocks.
  void SetWriteBehavior(TZQBFileWriteBehavior Value) { FWriteBehavior = Value; }
  bool Initialized() const { return FInitialized; }
  std::u16string BufferName() { return GetBufferName(); }
  // The block registered under Number, or nil.
  TZQBFileBuffer* FindBuffer(int32_t Number) const;

  // ---- supplied by the subclass ----
  virtual std::u16string GetFileName() = 0;
  // Size of the file on disk.
  virtual int64_t GetFileSize() = 0;
  // Raw disk transfers; the result is the bytes moved, or -1 on failure.
  // The byte-array forms never touch bytes outside Buffer and by default go
  // through the pointer forms.
  virtual int32_t ReadFile(int64_t Offset, int32_t Count, TZQBBytes& Buffer, int32_t BufferOffset);
  virtual int32_t ReadFile(int64_t Offset, int32_t Count, void* Buffer) = 0;
  virtual int32_t WriteFile(int64_t Offset, int32_t Count, const TZQBBytes& Buffer,
                            int32_t BufferOffset);
  virtual int32_t WriteFile(int64_t Offset, int32_t Count, const void* Buffer) = 0;

  // Appends one block: FileSize := (NextNumber - 1) * BufferSize, NextNumber + 1.
  virtual void IncNextNumber();
  virtual void SetMaxNumberWritten(int32_t Number);
  virtual std::u16string GetBufferName();  // "file block"
  virtual std::unique_ptr<TZQBFileBuffer> CreateBuffer();
  [[noreturn]] virtual void RaiseCorruptError(const std::u16string& Message);
  [[noreturn]] virtual void RaiseReadError(int32_t Number, int64_t Offset, int64_t Requested,
                                           int64_t Actual);
  [[noreturn]] virtual void RaiseWriteError(int32_t Number, int64_t Offset, int64_t Requested,
                                            int64_t Actual);
  virtual int32_t GetBufferSize() = 0;
  virtual int64_t GetMaxBufferSize() = 0;
  virtual int32_t GetBufferFlushAge() = 0;
  virtual bool GetBufferFlushDisk() = 0;
  // Copy of the counters with the derived figures.
  virtual void GetStatistics(TZQBIOStatistics& Statistics);

  // Reads the settings and the sizes, drops every block, resets the
  // statistics; nothing when already initialized.
  void Initialize();
  // Not initialized any more; drops nothing.
  void Reset();
  // Drops every block and takes the sizes from the disk again.
  void UpdateFileSize();
  // Count is clipped to FileSize; the result is the bytes copied.
  int32_t Read(int64_t Offset, int32_t Count, TZQBBytes& Buffer, int32_t BufferOffset);
  int32_t Read(int64_t Offset, int32_t Count, void* Buffer);
  int32_t Write(int64_t Offset, int32_t Count, const TZQBBytes& Buffer, int32_t BufferOffset);
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer);
  // Writes every queued block; True (and TotalFlushes + 1) when it wrote.
  bool Flush();
  // Takes one block (use count + 1); pair every call with PutBuffer.
  TZQBFileBuffer* GetBuffer(int32_t BufferNum, bool Writing, bool ReadAhead,
                            int32_t ReadAheadBuffers);
  // GetBuffer for a write that replaces the whole block: a block neither
  // cached nor beyond the end is not read from the disk first.
  TZQBFileBuffer* GetBufferToOverwrite(int32_t BufferNum, int32_t ReadAheadBuffers);
  // Gives the block back; a modified block joins the write list.
  void PutBuffer(TZQBFileBuffer* BufferToRelease);
  // Sorted write-back of the write list; True when at least one run was
  // written.
  bool WriteBuffers();

#ifndef NDEBUG
  // The invariants of README, Cached blocks.
  bool CheckInvariants() const;
#endif

 private:
  void DropBuffers();
  void TakeSizesFromDisk();
  void ResetStatistics();
  void MoveToHead(TZQBFileBuffer* Buffer);
  void Unlink(TZQBFileBuffer* Buffer);
  // Puts a block that is neither held nor modified at the head of the list.
  void ListIfReplaceable(TZQBFileBuffer* Buffer);
  // Lists blocks a write-back made clean, least recently used first.
  void RelistWritten(TZQBFileBuffers& Written);
  TZQBFileBuffer* AllocateBuffer(int32_t Number);
  // Use count + 1 of a block about to be handed out.
  TZQBFileBuffer* Pin(TZQBFileBuffer* Buffer);
  TZQBFileBuffer* FindReplaceableBuffer() const;
  // A block for Number, at the head of the list, registered in the map.
  TZQBFileBuffer* ObtainBuffer(int32_t Number);
  TZQBFileBuffer* ReadBuffers(int32_t First, int32_t Count);
  bool WrittenDuringReadAhead(int32_t Number) const;
  int32_t TransferBlocks(int64_t Offset, int32_t Count, uint8_t* Data, bool Writing);
  [[noreturn]] void RaiseDetail(std::u16string_view Template,
                                std::initializer_list<std::u16string_view> Args);

  int64_t FFileSize = 0;
  int32_t FNextNumber = 1;
  int32_t FMaxNumberWritten = 0;
  std::unique_ptr<TZQBMemoryStream> FReadStream;
  int32_t FReadBufferStart = 0;
  int32_t FReadBufferEnd = 0;
  // Numbers written out while a read-ahead over them was under way; that
  // read-ahead does not load them from its (older) staged bytes.
  std::vector<int32_t> FReadAheadWritten;
  std::unique_ptr<TZQBMemoryStream> FWriteStream;
  TZQBFileBuffer* FFirstBuffer = nullptr;
  TZQBFileBuffer* FLastBuffer = nullptr;
  uint64_t FUseClock = 0;
  int32_t FBufferSize = 4096;
  int64_t FMaxBufferSize = 0;
  int32_t FBufferFlushAge = 0;
  bool FBufferFlushDisk = false;
  int32_t FBufferCount = 0;
  int32_t FMaxBufferCount = 1;
  // Block number -> block (not owning); the blocks are owned by FAllBuffers.
  std::unique_ptr<TZQBSparseBitmap> FBuffers;
  // Direct-mapped front of FBuffers: slot Number % kRecentSlots holds the
  // block last registered or found there (checked by its number; cleared
  // when its block is renumbered or dropped).
  static constexpr size_t kRecentSlots = 1024;
  mutable std::vector<TZQBFileBuffer*> FRecent = std::vector<TZQBFileBuffer*>(kRecentSlots);
  std::vector<std::unique_ptr<TZQBFileBuffer>> FAllBuffers;
  int32_t FMaxWriteBufferCount = 0;
  TZQBFileBuffers FBuffersToWrite;
  TZQBFileWriteBehavior FWriteBehavior = wbWhenFull;
  TZQBIOStatistics FStatistics;
  bool FInitialized = false;
};
