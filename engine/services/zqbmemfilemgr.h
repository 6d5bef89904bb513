// Memory files: a file manager whose files live wholly in process memory
// (in-memory configurations and databases). The manager is virtual-only and
// has exclusive access, so a memory file is born by CreateFile, keeps its
// content across closes and opens, and dies with DeleteFile or Reset; its
// locks are always the in-process ones.
//
// A file's bytes are held in chunks of 16384 bytes: chunk i holds bytes
// i * 16384 .. i * 16384 + 16383. Memory grows by appending zeroed chunks
// (bytes already written never move) and shrinks only to nothing.
// Invariant: FTotalBufferSize = 16384 * chunk count >= FFileSize.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/zqbfilemgr.h"

inline constexpr int32_t ZQBMemoryFileChunkSize = 16384;

// A file's bytes in memory, chunk i holding bytes i * ZQBMemoryFileChunkSize
// onwards (memory files, and spill files while they are small).
using TZQBMemoryChunks = std::vector<std::unique_ptr<uint8_t[]>>;

// Copy Count bytes at Offset out of or into Chunks; the chunks must cover the
// range.
void ZQBReadChunks(const TZQBMemoryChunks& Chunks, int64_t Offset, int32_t Count, void* Buffer);
void ZQBWriteChunks(TZQBMemoryChunks& Chunks, int64_t Offset, int32_t Count, const void* Buffer);

class TZQBMemoryFile : public TZQBFile {
 public:
  TZQBMemoryFile(TZQBFileManager* Owner, const std::u16string& AFileName, TZQBFileOptions AOptions);
  ~TZQBMemoryFile() override;

  int64_t TotalBufferSize();

  int64_t GetFileSize() override;
  // The size changes; memory grows as needed and is released only at 0.
  void SetFileSize(int64_t Value) override;
  int64_t GetFileCreated() override;   // always 0
  int64_t GetFileModified() override;  // always 0
  // Empties the file (all memory released), then the base CreateNew.
  std::unique_ptr<TZQBFileStream> CreateNew() override;
  using TZQBFile::Read;
  using TZQBFile::Write;
  // Clipped to the file; a negative offset or one at or past the end reads 0.
  int32_t Read(int64_t Offset, int32_t Count, void* Buffer) override;
  // Grows the file when the range passes its end; Count < 1 changes nothing.
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override;

 private:
  // Inside the file section.
  void AllocateBuffers(int64_t NewSize);

  // Guarded by the file section.
  int64_t FFileCreated = 0;
  int64_t FFileModified = 0;
  int64_t FFileSize = 0;
  TZQBMemoryChunks FBuffers;
  int64_t FTotalBufferSize = 0;
};

class TZQBMemoryFileManager : public TZQBFileManager {
 public:
  TZQBMemoryFileManager() = default;
  std::unique_ptr<TZQBFile> CreateFileObject(const std::u16string& FileName,
                                             TZQBFileOptions Options) override;
};
