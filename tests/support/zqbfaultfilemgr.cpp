// Fault-injecting file manager for tests (see zqbfaultfilemgr.h).
#include "zqbfaultfilemgr.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstrlist.h"

namespace zqbtestsupport {

namespace {

// Any negative kind makes CountChange skip the per-kind counter and the armed faults. Size changes
// and deletes pass it, so they move the change count and can hit a crash point, but FailAt can't
// make them fail.
constexpr int kNotCounted = -1;
const std::u16string kIOErrorText = u"Input/output error";
const std::u16string kNotFoundText = u"No such file or directory";
const std::u16string kExistsText = u"File exists";

}  // namespace

// ---- TZQBFaultFile ---------------------------------------------------------------

TZQBFaultFile::TZQBFaultFile(TZQBFaultFileManager* Owner, const std::u16string& AFileName,
                             TZQBFileOptions AOptions)
    : TZQBFile(Owner, AFileName, AOptions), FOwner(Owner) {}

int64_t TZQBFaultFile::GetFileSize() {
  std::lock_guard<std::mutex> guard(FOwner->FDiskLock);
  return FImage ? int64_t(FImage->Bytes.size()) : 0;
}

// A negative Value becomes size 0, and growth is filled with zero bytes. Only Bytes changes here:
// until a Flush, a crash brings back the old length and content.
void TZQBFaultFile::SetFileSize(int64_t Value) {
  const std::u16string name = FileName();
  std::lock_guard<std::mutex> guard(FOwner->FDiskLock);
  if (FOwner->CountChange(kNotCounted) || !FImage || FileOptions().Contains(foReadOnly))
    throw EZQBPlainException(kIOErrorText);
  FImage->Bytes.resize(size_t(std::max<int64_t>(Value, 0)));
  FOwner->Record(feSetSize, name, Value);
}

// The disk part ends before the base method runs. FDiskLock isn't recursive, so the lock must be
// free for overrides such as GetFileSize that take it again.
std::unique_ptr<TZQBFileStream> TZQBFaultFile::CreateNew() {
  const std::u16string name = FileName();
  {
    std::lock_guard<std::mutex> guard(FOwner->FDiskLock);
    if (FOwner->CountChange(fkCreate)) FOwner->RaiseCreateError(name, kIOErrorText);
    // An existing image is emptied in place rather than replaced, so other file objects on that
    // name see the truncation too. Flushed is left alone: if it held "abc", a crash right after
    // this create brings "abc" back.
    std::shared_ptr<TZQBFaultImage>& image = FOwner->FDisk[name];
    if (!image) image = std::make_shared<TZQBFaultImage>();
    image->Bytes.clear();
    FImage = image;
    FOwner->Record(feCreate, name);
  }
  return TZQBFile::CreateNew();
}

std::unique_ptr<TZQBFileStream> TZQBFaultFile::Open() {
  const std::u16string name = FileName();
  {
    std::lock_guard<std::mutex> guard(FOwner->FDiskLock);
    // Opening changes nothing on the disk, so it tests FCrashed directly instead of going through
    // CountChange. An open therefore never shifts the numbers given to FailAt or CrashAt.
    if (FOwner->FCrashed) FOwner->RaiseOpenError(name, kIOErrorText);
    auto it = FOwner->FDisk.find(name);
    if (it == FOwner->FDisk.end()) FOwner->RaiseOpenError(name, kNotFoundText);
    FImage = it->second;
  }
  return TZQBFile::Open();
}

std::unique_ptr<TZQBFileStream> TZQBFaultFile::OpenOrCreate() {
  const std::u16string name = FileName();
  {
    std::lock_guard<std::mutex> guard(FOwner->FDiskLock);
    if (FOwner->FCrashed) FOwner->RaiseOpenError(name, kIOErrorText);
    auto it = FOwner->FDisk.find(name);
    if (it != FOwner->FDisk.end()) {
      FImage = it->second;
    } else {
      // Only a missing name counts as a create; opening an existing one leaves counters and events
      // untouched.
      if (FOwner->CountChange(fkCreate)) FOwner->RaiseCreateError(name, kIOErrorText);
      FImage = FOwner->FDisk[name] = std::make_shared<TZQBFaultImage>();
      FOwner->Record(feCreate, name);
    }
  }
  return TZQBFile::Open();
}

void TZQBFaultFile::Rename(const std::u16string& NewFileName) {
  const std::u16string name = FileName();
  {
    std::lock_guard<std::mutex> guard(FOwner->FDiskLock);
    if (FOwner->CountChange(fkRename)) FOwner->RaiseRenameError(name, NewFileName, kIOErrorText);
    auto it = FOwner->FDisk.find(name);
    if (it == FOwner->FDisk.end()) FOwner->RaiseRenameError(name, NewFileName, kNotFoundText);
    // The check also refuses a rename to the file's own name, since that name is still in the map.
    if (FOwner->FDisk.count(NewFileName) != 0)
      FOwner->RaiseRenameError(name, NewFileName, kExistsText);
    // The pointer is moved out first, because erase invalidates the iterator. The image itself
    // stays the same object, so open files keep working on it under the new name.
    std::shared_ptr<TZQBFaultImage> image = std::move(it->second);
    FOwner->FDisk.erase(it);
    FOwner->FDisk[NewFileName] = std::move(image);
    FOwner->Record(feRename, name);
  }
  TZQBFile::Rename(NewFileName);
}

void TZQBFaultFile::Delete() {
  const std::u16string name = FileName();
  std::lock_guard<std::mutex> guard(FOwner->FDiskLock);
  if (FOwner->CountChange(kNotCounted)) FOwner->RaiseDeleteError(name, kIOErrorText);
  if (FOwner->FDisk.erase(name) == 0) FOwner->RaiseDeleteError(name, kNotFoundText);
  FOwner->Record(feDelete, name);
}

void TZQBFaultFile::Flush(bool /*CheckAge*/) {
  const std::u16string name = FileName();
  std::lock_guard<std::mutex> guard(FOwner->FDiskLock);
  if (FOwner->CountChange(fkFlush) || !FImage) throw EZQBPlainException(kIOErrorText);
  // The whole image is copied, so one flush covers the writes of every file object that shares it.
  // The failure test above comes first, which keeps the earlier durable bytes after a failed
  // flush.
  FImage->Flushed = FImage->Bytes;
  FOwner->Record(feFlush, name);
}

// A dead disk or a missing image gives -1, while a position at or past the end gives 0. A read
// across the end is cut short: with 10 bytes, offset 8 and count 5 return 2.
int32_t TZQBFaultFile::Read(int64_t Offset, int32_t Count, void* Buffer) {
  std::lock_guard<std::mutex> guard(FOwner->FDiskLock);
  if (FOwner->FCrashed || !FImage) return -1;
  const int64_t size = int64_t(FImage->Bytes.size());
  if (Count < 1 || Offset < 0 || Offset >= size) return 0;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, size - Offset));
  std::memcpy(Buffer, FImage->Bytes.data() + Offset, size_t(n));
  return n;
}

int32_t TZQBFaultFile::Write(int64_t Offset, int32_t Count, const void* Buffer) {
  const std::u16string name = FileName();
  std::lock_guard<std::mutex> guard(FOwner->FDiskLock);
  // Counting comes before the argument checks, so an empty or refused write also uses up one
  // number of FailAt(fkWrite, n) and CrashAt(n), though it records no event.
  if (FOwner->CountChange(fkWrite) || !FImage || FileOptions().Contains(foReadOnly)) return -1;
  if (Count < 1) return 0;
  if (Offset < 0) return -1;
  std::vector<uint8_t>& bytes = FImage->Bytes;
  int64_t end = Offset + Count;
  if (FOwner->FCapacity >= 0 && end > int64_t(bytes.size())) {
    // Room for growth: what the capacity leaves over the bytes of all files.
    const int64_t room = std::max<int64_t>(FOwner->FCapacity - FOwner->UsedBytes(), 0);
    // Overwriting existing bytes needs no room; just the growth is bounded. With capacity 100, 95
    // bytes used and this file at 20, a write of 10 at offset 18 wants to end at 28, is cut to 25
    // and returns 7.
    end = std::min<int64_t>(end, int64_t(bytes.size()) + room);
    if (end <= Offset) return -1;
  }
  // A write that starts past the old end leaves a gap, which resize fills with zeros.
  if (end > int64_t(bytes.size())) bytes.resize(size_t(end));
  std::memcpy(bytes.data() + Offset, Buffer, size_t(end - Offset));
  FOwner->Record(feWrite, name, Offset, end - Offset);
  return static_cast<int32_t>(end - Offset);
}

// ---- TZQBFaultFileManager -------------------------------------------------------

TZQBFaultFileManager::~TZQBFaultFileManager() {
  // The files go before the disk they point into.
  try {
    // An exception leaving a destructor would terminate the test process, so one from Reset is
    // swallowed.
    TZQBFileManager::Reset();
  } catch (...) {
  }
}

std::unique_ptr<TZQBFile> TZQBFaultFileManager::CreateFileObject(const std::u16string& FileName,
                                                                 TZQBFileOptions Options) {
  return std::make_unique<TZQBFaultFile>(this, FileName, Options);
}

void TZQBFaultFileManager::GetFileNames(const std::u16string& Mask, bool IncludeExtensions,
                                        TZQBStringsList& FileNames) {
  std::vector<std::u16string> names;
  {
    std::lock_guard<std::mutex> guard(FDiskLock);
    // Names are copied under the lock, so mask matching and the caller's list run without holding
    // it.
    for (const auto& entry : FDisk) names.push_back(entry.first);
  }
  for (const std::u16string& name : names) {
    if (!MatchesMask(name, Mask)) continue;
    std::u16string bare = ExtractFileName(name);
    if (!IncludeExtensions) bare = RemoveFileExtension(bare);
    FileNames.Add(bare);
  }
}

bool TZQBFaultFileManager::FileExists(const std::u16string& Value, TZQBFileOptions) {
  return Exists(Value);
}

int64_t TZQBFaultFileManager::FileSize(const std::u16string& Value, TZQBFileOptions) {
  std::lock_guard<std::mutex> guard(FDiskLock);
  auto it = FDisk.find(Value);
  return it == FDisk.end() ? 0 : int64_t(it->second->Bytes.size());
}

void TZQBFaultFileManager::FlushPath(const std::u16string& FileName) {
  std::lock_guard<std::mutex> guard(FDiskLock);
  Record(feFlushPath, FileName);
}

std::vector<TZQBFaultEvent> TZQBFaultFileManager::Events() {
  std::lock_guard<std::mutex> guard(FDiskLock);
  return FEvents;
}

void TZQBFaultFileManager::ClearEvents() {
  std::lock_guard<std::mutex> guard(FDiskLock);
  FEvents.clear();
}

void TZQBFaultFileManager::Record(TZQBFaultEventKind Kind, const std::u16string& Name,
                                  int64_t Offset, int64_t Count) {
  FEvents.push_back({Kind, Name, Offset, Count});
}

void TZQBFaultFileManager::FailAt(TZQBFaultKind Kind, int64_t N) {
  std::lock_guard<std::mutex> guard(FDiskLock);
  // The relative N becomes an absolute count: after 5 writes, FailAt(fkWrite, 2) stores 7, so the
  // sixth write passes and the seventh fails.
  FFailAt[Kind] = N > 0 ? FCounts[Kind] + N : 0;
}

void TZQBFaultFileManager::SetCapacity(int64_t Bytes) {
  std::lock_guard<std::mutex> guard(FDiskLock);
  FCapacity = Bytes;
}

void TZQBFaultFileManager::CrashAt(int64_t N) {
  std::lock_guard<std::mutex> guard(FDiskLock);
  FCrashAt = N > 0 ? FChanges + N : 0;
}

void TZQBFaultFileManager::Crash() {
  std::lock_guard<std::mutex> guard(FDiskLock);
  CrashDisk();
}

void TZQBFaultFileManager::Restart() {
  // Reset runs before the lock is taken, as a method it reached that locks the disk would
  // otherwise deadlock. Capacity, counters, events and file contents carry over; just the crash
  // state and armed faults are cleared.
  TZQBFileManager::Reset();
  std::lock_guard<std::mutex> guard(FDiskLock);
  FCrashed = false;
  FCrashAt = 0;
  std::fill(std::begin(FFailAt), std::end(FFailAt), 0);
}

bool TZQBFaultFileManager::Crashed() {
  std::lock_guard<std::mutex> guard(FDiskLock);
  return FCrashed;
}

int64_t TZQBFaultFileManager::Count(TZQBFaultKind Kind) {
  std::lock_guard<std::mutex> guard(FDiskLock);
  return FCounts[Kind];
}

int64_t TZQBFaultFileManager::ChangeCount() {
  std::lock_guard<std::mutex> guard(FDiskLock);
  return FChanges;
}

bool TZQBFaultFileManager::Exists(const std::u16string& Name) {
  std::lock_guard<std::mutex> guard(FDiskLock);
  return FDisk.count(Name) != 0;
}

std::vector<uint8_t> TZQBFaultFileManager::Bytes(const std::u16string& Name) {
  std::lock_guard<std::mutex> guard(FDiskLock);
  auto it = FDisk.find(Name);
  return it == FDisk.end() ? std::vector<uint8_t>{} : it->second->Bytes;
}

std::vector<uint8_t> TZQBFaultFileManager::FlushedBytes(const std::u16string& Name) {
  std::lock_guard<std::mutex> guard(FDiskLock);
  auto it = FDisk.find(Name);
  return it == FDisk.end() ? std::vector<uint8_t>{} : it->second->Flushed;
}

void TZQBFaultFileManager::Store(const std::u16string& Name, const std::vector<uint8_t>& Bytes) {
  std::lock_guard<std::mutex> guard(FDiskLock);
  auto image = std::make_shared<TZQBFaultImage>();
  image->Bytes = Bytes;
  image->Flushed = Bytes;
  // The name gets a new image, unlike CreateNew: a file object already open keeps the old one and
  // doesn't see these bytes. Nothing is counted, recorded or checked against the capacity.
  FDisk[Name] = std::move(image);
}

// Counters advance even on a dead disk. A crash is tested before a single fault, so when both fall
// on the same operation the crash wins and the fault stays armed.
bool TZQBFaultFileManager::CountChange(int Kind) {
  ++FChanges;
  if (Kind >= 0) ++FCounts[Kind];
  if (FCrashed) return true;
  if (FCrashAt != 0 && FChanges >= FCrashAt) {
    CrashDisk();
    return true;
  }
  if (Kind >= 0 && FFailAt[Kind] != 0 && FCounts[Kind] >= FFailAt[Kind]) {
    // Disarming makes the fault fire once; otherwise the >= test would fail every later operation
    // of this kind.
    FFailAt[Kind] = 0;
    return true;
  }
  return false;
}

// Sums the images that still have a name, so a deleted file frees its room even while it's open.
// The caller must hold FDiskLock.
int64_t TZQBFaultFileManager::UsedBytes() const {
  int64_t used = 0;
  for (const auto& entry : FDisk) used += int64_t(entry.second->Bytes.size());
  return used;
}

void TZQBFaultFileManager::CrashDisk() {
  // Contents are replaced inside the shared images, so open file objects fall back as well. A file
  // that was never flushed keeps its name but becomes empty.
  for (auto& entry : FDisk) entry.second->Bytes = entry.second->Flushed;
  FCrashed = true;
  FCrashAt = 0;
}

}  // namespace zqbtestsupport
