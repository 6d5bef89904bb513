// Spill files: files that live in process memory while they are small and
// move to a file of a disk manager once they grow past a bound (query
// results: most are a few rows, some are millions). Like memory files the
// manager is virtual-only and exclusive: a spill file is born by CreateFile,
// keeps its content across closes and opens, and dies with DeleteFile,
// Reset or the close of a temporary file; its locks are the in-process ones.
//
//   memory --write or size past FileBound, or the manager's memory past
//            TotalBound [the bytes copied to a new temporary disk file]--> disk
//   disk --size cut to at most FileBound / 2 (or CreateNew), the memory
//          free [the bytes read back, the disk file deleted]--> memory
//
// A disk file is made in SpillFolder (when it is set, else the system's
// temporary folder) under a name unique to the process, with foTemporary
// and foExclusive: the disk manager deletes it when the spill file lets go of
// it. A spill that fails leaves the file in memory as it was: the write
// reports -1, a size change raises the disk manager's error.
// Threading: a file's state is guarded by its file section; the memory
// count is atomic. Lock order: this manager's table lock, a file's section,
// then the disk manager's table lock (a spill or a release).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/services/zqbfilemgr.h"
#include "engine/services/zqbmemfilemgr.h"

class TZQBSpillFileManager;

class TZQBSpillFile : public TZQBFile {
 public:
  TZQBSpillFile(TZQBSpillFileManager* Owner, const std::u16string& AFileName,
                TZQBFileOptions AOptions);
  ~TZQBSpillFile() override;

  // Whether the bytes are in the disk file now.
  bool Spilled();

  int64_t GetFileSize() override;
  void SetFileSize(int64_t Value) override;
  int64_t GetFileCreated() override;   // always 0
  int64_t GetFileModified() override;  // always 0
  // Empties the file (memory released, a disk file let go of), then the base
  // CreateNew.
  std::unique_ptr<TZQBFileStream> CreateNew() override;
  using TZQBFile::Read;
  using TZQBFile::Write;
  // Clipped to the file; a negative offset or one at or past the end reads 0.
  int32_t Read(int64_t Offset, int32_t Count, void* Buffer) override;
  // Grows the file when the range passes its end; Count < 1 changes nothing.
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override;

 private:
  // All inside the file section.
  bool MemoryFits(int64_t NewSize) const;
  void SetMemorySize(int64_t NewSize);
  void ZeroMemory(int64_t From, int64_t To);
  // The bytes From .. To - 1 of the memory read as zeros from now on; they
  // are cleared only when something reads them (ranges kept in FUnzeroed).
  void MarkZeros(int64_t From, int64_t To);
  // The bytes From .. To - 1 are written now: out of FUnzeroed.
  void MarkWritten(int64_t From, int64_t To);
  // Every range of FUnzeroed cleared in memory (before a spill).
  void ClearUnzeroed();
  void Spill();
  void Unspill(int64_t NewSize);
  void ReleaseDisk();

  TZQBSpillFileManager* FSpillOwner;
  // Guarded by the file section.
  int64_t FFileSize = 0;
  TZQBMemoryChunks FChunks;  // memory while not spilled
  // Ranges [first, second) of the memory that read as zeros but are not
  // cleared in FChunks yet (a gap a write leaves before its offset, a
  // growth of the size), ascending and apart, inside FFileSize. A result
  // file writes its buffers past a header it writes later: the gap need not
  // be cleared just to be overwritten. Empty while spilled.
  std::vector<std::pair<int64_t, int64_t>> FUnzeroed;
  std::unique_ptr<TZQBFileStream> FDisk;  // the disk file once spilled
};

class TZQBSpillFileManager : public TZQBFileManager {
 public:
  // The memory files' chunks: a small file's bytes are held as theirs.
  static constexpr int32_t ChunkSize = ZQBMemoryFileChunkSize;

  // Disk is not owned and outlives this manager. FileBound: the bytes one
  // file keeps in memory; TotalBound: the bytes every file of this manager
  // keeps in memory together.
  TZQBSpillFileManager(TZQBFileManager& Disk, int64_t FileBound, int64_t TotalBound);
  // Frees the files while their memory count is still here (Reset).
  ~TZQBSpillFileManager() override;

  TZQBFileManager& DiskManager() const { return FDisk; }
  int64_t FileBound() const { return FFileBound; }
  int64_t TotalBound() const { return FTotalBound; }
  // The memory chunks every file holds now, in bytes.
  int64_t MemoryBytes() const { return FMemoryBytes.load(); }
  // The folder new disk files are made in (empty: the system's temporary
  // folder); a file that spilled keeps its folder.
  std::u16string SpillFolder();
  void SetSpillFolder(const std::u16string& Value);

  std::unique_ptr<TZQBFile> CreateFileObject(const std::u16string& FileName,
                                             TZQBFileOptions Options) override;

 private:
  friend class TZQBSpillFile;
  // Takes Bytes of the memory bound; False, taking nothing, past it.
  bool ReserveMemory(int64_t Bytes);
  void ReleaseMemory(int64_t Bytes) { FMemoryBytes -= Bytes; }
  // A new name for a disk file, in the spill folder.
  std::u16string NewDiskFileName(const std::u16string& FileName);

  TZQBFileManager& FDisk;
  const int64_t FFileBound;
  const int64_t FTotalBound;
  std::atomic<int64_t> FMemoryBytes{0};
  std::atomic<int64_t> FDiskFiles{0};
  std::mutex FFolderLock;
  std::u16string FSpillFolder;  // guarded by FFolderLock
};
