// Memory files (see zqbmemfilemgr.h).
#include "engine/services/zqbmemfilemgr.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/foundation/zqbsync.h"

// Keeps a file's content in a list of heap chunks and serves reads, writes and size changes from
// it, each under the file section. Reads and writes first settle the range against the file size,
// then hand it to the chunk copiers, which take no lock and check no bounds. Growth reserves
// memory before the size moves, so the copiers find a chunk behind every byte of the range.
TZQBMemoryFile::TZQBMemoryFile(TZQBFileManager* Owner, const std::u16string& AFileName,
                               TZQBFileOptions AOptions)
    : TZQBFile(Owner, AFileName, AOptions) {}

TZQBMemoryFile::~TZQBMemoryFile() {
  TZQBCriticalSectionGuard guard(FileSection());
  AllocateBuffers(0);
}

int64_t TZQBMemoryFile::TotalBufferSize() {
  TZQBCriticalSectionGuard guard(FileSection());
  return FTotalBufferSize;
}

int64_t TZQBMemoryFile::GetFileSize() {
  TZQBCriticalSectionGuard guard(FileSection());
  return FFileSize;
}

void TZQBMemoryFile::SetFileSize(int64_t Value) {
  TZQBCriticalSectionGuard guard(FileSection());
  Value = std::max<int64_t>(Value, 0);
  AllocateBuffers(Value);  // first, so that a failed allocation changes nothing
  FFileSize = Value;
}

int64_t TZQBMemoryFile::GetFileCreated() {
  TZQBCriticalSectionGuard guard(FileSection());
  return FFileCreated;
}

int64_t TZQBMemoryFile::GetFileModified() {
  TZQBCriticalSectionGuard guard(FileSection());
  return FFileModified;
}

std::unique_ptr<TZQBFileStream> TZQBMemoryFile::CreateNew() {
  TZQBCriticalSectionGuard guard(FileSection());
  FFileSize = 0;
  AllocateBuffers(0);
  return TZQBFile::CreateNew();
}

void TZQBMemoryFile::AllocateBuffers(int64_t NewSize) {
  if (NewSize < 1) {
    FBuffers.clear();
    FTotalBufferSize = 0;
    return;
  }
  // Rounds up to whole chunks: 16384 stays 16384, while 16385 becomes 32768, two chunks.
  int64_t rounded =
      (NewSize + ZQBMemoryFileChunkSize - 1) / ZQBMemoryFileChunkSize * ZQBMemoryFileChunkSize;
  // A smaller size above zero ends here too and keeps its chunks.
  if (FTotalBufferSize >= rounded) return;
  size_t chunks = size_t(rounded / ZQBMemoryFileChunkSize);
  FBuffers.reserve(chunks);
  // Counts from the chunks actually held, so a call after a failed allocation carries on from
  // there; the total is raised only once all of them exist.
  while (FBuffers.size() < chunks)
    FBuffers.push_back(std::make_unique<uint8_t[]>(ZQBMemoryFileChunkSize));
  FTotalBufferSize = rounded;
}

void ZQBReadChunks(const TZQBMemoryChunks& Chunks, int64_t Offset, int32_t Count, void* Buffer) {
  uint8_t* out = static_cast<uint8_t*>(Buffer);
  int32_t done = 0;
  int64_t pos = Offset;
  while (done < Count) {
    const size_t chunk = size_t(pos / ZQBMemoryFileChunkSize);
    const int32_t inChunk = static_cast<int32_t>(pos % ZQBMemoryFileChunkSize);
    // Stops at the chunk's end or the range's, whichever comes first: 10 bytes at offset 16380
    // copy 4 from chunk 0, then 6 from the start of chunk 1.
    const int32_t n = std::min(Count - done, ZQBMemoryFileChunkSize - inChunk);
    std::memcpy(out + done, Chunks[chunk].get() + inChunk, size_t(n));
    done += n;
    pos += n;
  }
}

void ZQBWriteChunks(TZQBMemoryChunks& Chunks, int64_t Offset, int32_t Count, const void* Buffer) {
  const uint8_t* in = static_cast<const uint8_t*>(Buffer);
  int32_t done = 0;
  int64_t pos = Offset;
  while (done < Count) {
    const size_t chunk = size_t(pos / ZQBMemoryFileChunkSize);
    const int32_t inChunk = static_cast<int32_t>(pos % ZQBMemoryFileChunkSize);
    const int32_t n = std::min(Count - done, ZQBMemoryFileChunkSize - inChunk);
    std::memcpy(Chunks[chunk].get() + inChunk, in + done, size_t(n));
    done += n;
    pos += n;
  }
}

int32_t TZQBMemoryFile::Read(int64_t Offset, int32_t Count, void* Buffer) {
  TZQBCriticalSectionGuard guard(FileSection());
  if (Offset < 0 || Offset > FFileSize) Count = 0;
  // Subtracting avoids the overflow Offset + Count could have. With 100 bytes in the file, 20
  // asked at offset 90 become 10.
  if (Count > 0 && Count > FFileSize - Offset) Count = static_cast<int32_t>(FFileSize - Offset);
  if (Count <= 0) return 0;
  ZQBReadChunks(FBuffers, Offset, Count, Buffer);
  return Count;
}

int32_t TZQBMemoryFile::Write(int64_t Offset, int32_t Count, const void* Buffer) {
  TZQBCriticalSectionGuard guard(FileSection());
  // Tested before the offset, so an empty write returns its own Count even at a negative offset.
  if (Count < 1) return Count;
  // A negative offset has no bytes to write to: nothing is written.
  if (Offset < 0 || Offset > INT64_MAX - Count) return -1;
  int64_t end = Offset + Count;
  if (end > FFileSize) {
    // Allocates before the size is raised: if this throws, the file keeps its old size and
    // content.
    AllocateBuffers(end);
    FFileSize = end;
  }
  ZQBWriteChunks(FBuffers, Offset, Count, Buffer);
  return Count;
}

std::unique_ptr<TZQBFile> TZQBMemoryFileManager::CreateFileObject(const std::u16string& FileName,
                                                                  TZQBFileOptions Options) {
  return std::make_unique<TZQBMemoryFile>(this, FileName, Options);
}
