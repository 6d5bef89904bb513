// Spill files (see zqbspillfilemgr.h).
#include "engine/services/zqbspillfilemgr.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqbsync.h"
#include "engine/services/zqbmemfilemgr.h"

namespace {

constexpr int64_t kChunk = TZQBSpillFileManager::ChunkSize;

int64_t ChunksFor(int64_t Size) { return Size < 1 ? 0 : (Size + kChunk - 1) / kChunk; }

}  // namespace

// ---- File ---------------------------------------------------------------------------------

TZQBSpillFile::TZQBSpillFile(TZQBSpillFileManager* Owner, const std::u16string& AFileName,
                             TZQBFileOptions AOptions)
    : TZQBFile(Owner, AFileName, AOptions), FSpillOwner(Owner) {}

TZQBSpillFile::~TZQBSpillFile() {
  TZQBCriticalSectionGuard guard(FileSection());
  SetMemorySize(0);
  try {
    ReleaseDisk();
  } catch (...) {
  }
}

bool TZQBSpillFile::Spilled() {
  TZQBCriticalSectionGuard guard(FileSection());
  return FDisk != nullptr;
}

int64_t TZQBSpillFile::GetFileSize() {
  TZQBCriticalSectionGuard guard(FileSection());
  return FFileSize;
}

int64_t TZQBSpillFile::GetFileCreated() { return 0; }
int64_t TZQBSpillFile::GetFileModified() { return 0; }

bool TZQBSpillFile::MemoryFits(int64_t NewSize) const {
  return NewSize <= FSpillOwner->FileBound();
}

// Grows the chunks to hold NewSize bytes, within the manager's bound
// (std::bad_alloc past it: the caller spills instead); they are kept when the
// file shrinks (a result emptied and filled again reuses them) and released
// only at 0. New chunks are not cleared: bytes past the end are zeroed when
// the file grows over them.
void TZQBSpillFile::SetMemorySize(int64_t NewSize) {
  const int64_t want = ChunksFor(NewSize);
  const int64_t have = int64_t(FChunks.size());
  if (want == 0) {
    FChunks.clear();
    FUnzeroed.clear();
    FSpillOwner->ReleaseMemory(have * kChunk);
    return;
  }
  if (want <= have) return;
  if (!FSpillOwner->ReserveMemory((want - have) * kChunk)) throw std::bad_alloc();
  try {
    FChunks.reserve(size_t(want));
    while (int64_t(FChunks.size()) < want)
      FChunks.push_back(std::make_unique_for_overwrite<uint8_t[]>(kChunk));
  } catch (...) {
    FSpillOwner->ReleaseMemory((want - int64_t(FChunks.size())) * kChunk);
    throw;
  }
}

// The bytes go to a new disk file, the memory is released. A failure
// (creating or writing the disk file) leaves the memory as it was.
void TZQBSpillFile::Spill() {
  TZQBFileManager& disk = FSpillOwner->DiskManager();
  std::unique_ptr<TZQBFileStream> stream = disk.CreateFile(
      FSpillOwner->NewDiskFileName(FileName()), TZQBFileOptions{foTemporary, foExclusive});
  TZQBFile* file = stream->FileObject();
  // The disk file takes the bytes as they read (the memory is dropped after).
  ClearUnzeroed();
  for (int64_t pos = 0; pos < FFileSize; pos += kChunk) {
    const int32_t n = int32_t(std::min<int64_t>(kChunk, FFileSize - pos));
    if (file->Write(pos, n, FChunks[size_t(pos / kChunk)].get()) != n)
      disk.RaiseError(u"The result file " + file->FileName() + u" could not be written");
  }
  if (file->FileSize() != FFileSize) file->SetFileSize(FFileSize);
  FDisk = std::move(stream);
  SetMemorySize(0);
}

// Back to memory with the first NewSize bytes of the disk file, which is let
// go of. Nothing changes when the bytes do not fit or cannot be read.
void TZQBSpillFile::Unspill(int64_t NewSize) {
  if (!FSpillOwner->ReserveMemory(ChunksFor(NewSize) * kChunk)) return;
  std::vector<std::unique_ptr<uint8_t[]>> chunks;
  try {
    chunks.resize(size_t(ChunksFor(NewSize)));
    for (int64_t pos = 0; pos < NewSize; pos += kChunk) {
      auto& chunk = chunks[size_t(pos / kChunk)];
      chunk = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
      const int32_t n = int32_t(std::min<int64_t>(kChunk, NewSize - pos));
      if (FDisk->FileObject()->Read(pos, n, chunk.get()) != n) {
        FSpillOwner->ReleaseMemory(ChunksFor(NewSize) * kChunk);
        return;
      }
    }
  } catch (...) {
    FSpillOwner->ReleaseMemory(ChunksFor(NewSize) * kChunk);
    throw;
  }
  FChunks = std::move(chunks);
  FFileSize = NewSize;
  ReleaseDisk();
}

void TZQBSpillFile::ReleaseDisk() {
  std::unique_ptr<TZQBFileStream> disk = std::move(FDisk);
  disk.reset();  // the disk manager deletes the temporary file
}

void TZQBSpillFile::ZeroMemory(int64_t From, int64_t To) {
  for (int64_t pos = From; pos < To;) {
    const int64_t inChunk = pos % kChunk;
    const int64_t n = std::min(kChunk - inChunk, To - pos);
    std::memset(FChunks[size_t(pos / kChunk)].get() + inChunk, 0, size_t(n));
    pos += n;
  }
}

// At most this many ranges wait; past it the lowest is cleared at once.
constexpr size_t kMaxUnzeroed = 16;

void TZQBSpillFile::MarkZeros(int64_t From, int64_t To) {
  if (From >= To) return;
  if (!FUnzeroed.empty() && FUnzeroed.back().second >= From) {
    // Ranges lie inside the file, so a new one (from the old end) can only
    // touch the last.
    FUnzeroed.back().second = std::max(FUnzeroed.back().second, To);
    return;
  }
  FUnzeroed.emplace_back(From, To);
  if (FUnzeroed.size() > kMaxUnzeroed) {
    ZeroMemory(FUnzeroed.front().first, FUnzeroed.front().second);
    FUnzeroed.erase(FUnzeroed.begin());
  }
}

void TZQBSpillFile::MarkWritten(int64_t From, int64_t To) {
  for (size_t i = 0; i < FUnzeroed.size();) {
    auto& r = FUnzeroed[i];
    if (r.second <= From) {
      ++i;
      continue;
    }
    if (r.first >= To) break;
    if (r.first < From && r.second > To) {
      // The write falls inside the range: two ranges are left.
      const int64_t end = r.second;
      r.second = From;
      FUnzeroed.insert(FUnzeroed.begin() + ptrdiff_t(i) + 1, {To, end});
      if (FUnzeroed.size() > kMaxUnzeroed) {
        ZeroMemory(FUnzeroed.front().first, FUnzeroed.front().second);
        FUnzeroed.erase(FUnzeroed.begin());
      }
      return;
    }
    if (r.first < From) {
      r.second = From;
      ++i;
    } else if (r.second > To) {
      r.first = To;
      ++i;
    } else {
      FUnzeroed.erase(FUnzeroed.begin() + ptrdiff_t(i));
    }
  }
}

void TZQBSpillFile::ClearUnzeroed() {
  for (const auto& r : FUnzeroed) ZeroMemory(r.first, r.second);
  FUnzeroed.clear();
}

void TZQBSpillFile::SetFileSize(int64_t Value) {
  TZQBCriticalSectionGuard guard(FileSection());
  Value = std::max<int64_t>(Value, 0);
  if (FDisk && Value <= FSpillOwner->FileBound() / 2) Unspill(std::min(Value, FFileSize));
  if (FDisk) {
    FDisk->FileObject()->SetFileSize(Value);
    FFileSize = Value;
    return;
  }
  bool fits = MemoryFits(Value);
  if (fits) {
    try {
      SetMemorySize(Value);
    } catch (const std::bad_alloc&) {
      fits = false;
    }
  }
  if (!fits) {
    Spill();
    FDisk->FileObject()->SetFileSize(Value);
    FFileSize = Value;
    return;
  }
  // Bytes past the old end read as zeros; ranges past a new end go.
  if (Value > FFileSize) {
    MarkZeros(FFileSize, Value);
  } else if (Value < FFileSize) {
    MarkWritten(Value, FFileSize);
  }
  FFileSize = Value;
}

std::unique_ptr<TZQBFileStream> TZQBSpillFile::CreateNew() {
  {
    TZQBCriticalSectionGuard guard(FileSection());
    FFileSize = 0;
    SetMemorySize(0);
    ReleaseDisk();
  }
  return TZQBFile::CreateNew();
}

int32_t TZQBSpillFile::Read(int64_t Offset, int32_t Count, void* Buffer) {
  TZQBCriticalSectionGuard guard(FileSection());
  if (Offset < 0 || Offset > FFileSize) Count = 0;
  if (Count > 0 && Count > FFileSize - Offset) Count = int32_t(FFileSize - Offset);
  if (Count <= 0) return 0;
  if (FDisk) return FDisk->FileObject()->Read(Offset, Count, Buffer);
  ZQBReadChunks(FChunks, Offset, Count, Buffer);
  // The bytes of a range not cleared yet read as zeros.
  const int64_t end = Offset + Count;
  for (const auto& r : FUnzeroed) {
    if (r.first >= end) break;
    if (r.second <= Offset) continue;
    const int64_t from = std::max(r.first, Offset);
    const int64_t to = std::min(r.second, end);
    std::memset(static_cast<uint8_t*>(Buffer) + (from - Offset), 0, size_t(to - from));
  }
  return Count;
}

int32_t TZQBSpillFile::Write(int64_t Offset, int32_t Count, const void* Buffer) {
  TZQBCriticalSectionGuard guard(FileSection());
  if (Count < 1) return Count;
  // A negative offset has no bytes to write to: nothing is written.
  if (Offset < 0 || Offset > INT64_MAX - Count) return -1;
  const int64_t end = std::max(FFileSize, Offset + Count);
  try {
    if (!FDisk && end > FFileSize) {
      bool fits = MemoryFits(end);
      if (fits) {
        try {
          SetMemorySize(end);
        } catch (const std::bad_alloc&) {
          fits = false;
        }
      }
      if (!fits) Spill();
    }
  } catch (...) {
    return -1;  // the file stays in memory as it was
  }
  if (FDisk) {
    const int32_t written = FDisk->FileObject()->Write(Offset, Count, Buffer);
    if (written > 0) FFileSize = std::max(FFileSize, Offset + written);
    return written;
  }
  // The gap between the old end and Offset reads as zeros.
  if (Offset > FFileSize) MarkZeros(FFileSize, Offset);
  if (!FUnzeroed.empty()) MarkWritten(Offset, Offset + Count);
  ZQBWriteChunks(FChunks, Offset, Count, Buffer);
  FFileSize = end;
  return Count;
}

// ---- Manager ------------------------------------------------------------------------------

TZQBSpillFileManager::TZQBSpillFileManager(TZQBFileManager& Disk, int64_t FileBound,
                                           int64_t TotalBound)
    : FDisk(Disk), FFileBound(FileBound), FTotalBound(TotalBound) {
  Initialize();
}

TZQBSpillFileManager::~TZQBSpillFileManager() {
  try {
    Reset();
  } catch (...) {
  }
}

std::u16string TZQBSpillFileManager::SpillFolder() {
  std::lock_guard<std::mutex> guard(FFolderLock);
  return FSpillFolder;
}

void TZQBSpillFileManager::SetSpillFolder(const std::u16string& Value) {
  std::lock_guard<std::mutex> guard(FFolderLock);
  FSpillFolder = Value;
}

bool TZQBSpillFileManager::ReserveMemory(int64_t Bytes) {
  int64_t held = FMemoryBytes.load();
  do {
    if (held + Bytes > FTotalBound) return false;
  } while (!FMemoryBytes.compare_exchange_weak(held, held + Bytes));
  return true;
}

std::u16string TZQBSpillFileManager::NewDiskFileName(const std::u16string& FileName) {
  std::u16string folder = SpillFolder();
  if (folder.empty()) folder = TZQBEnvironment::GetTempDirectory();
  const int64_t number = ++FDiskFiles;
  std::u16string name = u"zqbspill-";
  for (const std::string& part :
       {std::to_string(TZQBEnvironment::GetProcessID()), std::string("-"), std::to_string(number),
        std::string("-")})
    name.append(part.begin(), part.end());
  return IncludeTrailingBackslash(folder) + name + ExtractFileName(FileName);
}

std::unique_ptr<TZQBFile> TZQBSpillFileManager::CreateFileObject(const std::u16string& FileName,
                                                                 TZQBFileOptions Options) {
  return std::make_unique<TZQBSpillFile>(this, FileName, Options);
}
