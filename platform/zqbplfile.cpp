// Files and folders at the operating system's edge; see zqbplfile.h for the
// semantics built on POSIX (share modes, OFD byte-range locks with a per-file
// table, name resolution, no-overwrite rename).
#include "platform/zqbplfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <limits>
#include <mutex>

#include "platform/zqbpltext.h"

namespace zqbpl {

namespace {

constexpr mode_t kNewFileMode = 0660;
constexpr mode_t kNewDirectoryMode = 0770;

// The description of a lock (or an unlock) of Length bytes at Offset.
struct flock RangeLock(short Type, int64_t Offset, int64_t Length) {
  struct flock fl {};
  fl.l_type = Type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(Offset);
  fl.l_len = static_cast<off_t>(Length);
  fl.l_pid = 0;
  return fl;
}

// ---- Times ------------------------------------------------------------------

// Local wall-clock milliseconds since 1970 of a UTC instant.
int64_t LocalMilliseconds(int64_t Seconds, int64_t Nanoseconds) {
  const std::time_t t = static_cast<std::time_t>(Seconds);
  std::tm fields{};
  int64_t offset = 0;
  if (localtime_r(&t, &fields) != nullptr) offset = fields.tm_gmtoff;
  return (Seconds + offset) * 1000 + Nanoseconds / 1000000;
}

// statx with the birth time; falls back to stat where statx is missing.
int StatusOf(int DirFd, const char* Path, int Flags, TPlFileStatus& Status) {
  struct statx sx {};
  if (statx(DirFd, Path, Flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
    Status.IsDirectory = S_ISDIR(sx.stx_mode);
    Status.ReadOnly = (sx.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    Status.Size = static_cast<int64_t>(sx.stx_size);
    Status.Modified = LocalMilliseconds(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    if (sx.stx_mask & STATX_BTIME)
      Status.Created = LocalMilliseconds(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    else
      Status.Created = Status.Modified;
    return 0;
  }
  if (errno != ENOSYS) return errno;
  struct stat st {};
  const int r = (Flags & AT_EMPTY_PATH) ? fstat(DirFd, &st) : fstatat(DirFd, Path, &st, 0);
  if (r != 0) return errno;
  Status.IsDirectory = S_ISDIR(st.st_mode);
  Status.ReadOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  Status.Size = static_cast<int64_t>(st.st_size);
  Status.Modified = LocalMilliseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  Status.Created = Status.Modified;
  return 0;
}

// ---- Names --------------------------------------------------------------------

std::string TrimTrailingSpaces(const std::string& Part) {
  size_t n = Part.size();
  while (n > 0 && Part[n - 1] == ' ') --n;
  // A part of spaces only is left alone (no name to trim it to).
  return n == 0 ? Part : Part.substr(0, n);
}

// No part of FileName ends in a space: ResolveFileName gives a name that
// exists back as it stands, so it can be opened or looked at first as given.
bool NeedsNoTrimming(const std::string& FileName) {
  if (FileName.empty()) return false;
  for (size_t i = 0; i < FileName.size(); ++i)
    if (FileName[i] == ' ' && (i + 1 == FileName.size() || FileName[i + 1] == '/')) return false;
  return true;
}

bool IsAscii(const std::string& Text) {
  for (const char c : Text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool EqualIgnoringCase(const std::string& A, const std::string& B) {
  // Two ASCII names fold as ASCII; a non-ASCII character may fold to ASCII
  // (the Kelvin sign, the long s), so any other pair goes through the full
  // case folding.
  if (IsAscii(A) && IsAscii(B)) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
      char a = A[i], b = B[i];
      if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
      if (a != b) return false;
    }
    return true;
  }
  const std::u16string a = Utf8ToUtf16(A);
  const std::u16string b = Utf8ToUtf16(B);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t r = u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                     static_cast<int32_t>(b.size()), U_FOLD_CASE_DEFAULT, &status);
  return U_SUCCESS(status) && r == 0;
}

bool NameExists(const std::string& Path) {
  struct stat st {};
  return lstat(Path.c_str(), &st) == 0;
}

// The single entry of Folder equal to Part ignoring case; false when there is
// none or more than one. An entry of ASCII characters only is compared in
// place with an ASCII Part (its length first); any other pair goes through
// EqualIgnoringCase, since a non-ASCII character may fold to ASCII.
bool FindIgnoringCase(const std::string& Folder, const std::string& Part, std::string& Found) {
  DIR* dir = opendir(Folder.empty() ? "." : Folder.c_str());
  if (dir == nullptr) return false;
  const bool partAscii = IsAscii(Part);
  std::string lowered = Part;
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  int matches = 0;
  while (dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    size_t length = 0;
    unsigned char high = 0;
    for (; name[length] != 0; ++length) high |= static_cast<unsigned char>(name[length]) & 0x80;
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
      continue;
    bool equal;
    if (partAscii && high == 0) {
      equal = length == lowered.size();
      for (size_t i = 0; equal && i < length; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        equal = c == lowered[i];
      }
    } else {
      equal = EqualIgnoringCase(std::string(name, length), Part);
    }
    if (equal) {
      if (++matches > 1) break;
      Found.assign(name, length);
    }
  }
  closedir(dir);
  return matches == 1;
}

std::string JoinPath(const std::string& Folder, const std::string& Part) {
  if (Folder.empty()) return Part;
  if (Folder.back() == '/') return Folder + Part;
  return Folder + "/" + Part;
}

// Splits at the last '/': Folder ("" for a bare name, "/" for the root) and
// the last part.
void SplitPath(const std::string& Path, std::string& Folder, std::string& Part) {
  const size_t p = Path.rfind('/');
  if (p == std::string::npos) {
    Folder.clear();
    Part = Path;
  } else {
    Folder = Path.substr(0, p == 0 ? 1 : p);
    Part = Path.substr(p + 1);
  }
}

// ---- Share locks --------------------------------------------------------------

int FlockNoWait(int Fd, int Operation) {
  for (;;) {
    if (flock(Fd, Operation | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? EBUSY : errno;
  }
}

// Holds an exclusive share lock on a fresh descriptor of Path while a rename
// or delete runs, so that a file another open holds is refused (EBUSY). A name
// that cannot be opened for reading is not checked.
class TExclusiveCheck {
 public:
  explicit TExclusiveCheck(const std::string& Path) {
    FFd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (FFd >= 0) {
      FResult = FlockNoWait(FFd, LOCK_EX);
      if (FResult != 0) {
        close(FFd);
        FFd = -1;
      }
    }
  }
  ~TExclusiveCheck() {
    if (FFd >= 0) close(FFd);
  }
  TExclusiveCheck(const TExclusiveCheck&) = delete;
  TExclusiveCheck& operator=(const TExclusiveCheck&) = delete;
  int Result() const { return FResult; }

 private:
  int FFd = -1;
  int FResult = 0;
};

int SyncFolderOf(const std::string& Path) {
  std::string folder, part;
  SplitPath(Path, folder, part);
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int r = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return r;
}

// Rename across file systems: copy to a new file (never over an existing
// one), make it durable, then remove the original.
int CopyAcross(const std::string& Source, const std::string& Target) {
  const int in = open(Source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st {};
  if (fstat(in, &st) != 0) {
    const int e = errno;
    close(in);
    return e;
  }
  const int out = open(Target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    const int e = errno;
    close(in);
    return e;
  }
  int result = 0;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t r = read(in, buffer.data(), buffer.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    if (r == 0) break;
    ssize_t done = 0;
    while (done < r) {
      const ssize_t w = write(out, buffer.data() + done, size_t(r - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        result = errno;
        break;
      }
      done += w;
    }
    if (result != 0) break;
  }
  if (result == 0 && fsync(out) != 0) result = errno;
  if (close(out) != 0 && result == 0) result = errno;
  close(in);
  if (result == 0) result = SyncFolderOf(Target);
  if (result == 0 && unlink(Source.c_str()) != 0) result = errno;
  if (result != 0) {
    // The original is still there (or was removed last): drop a partial copy.
    if (NameExists(Source)) unlink(Target.c_str());
  }
  return result;
}

// File masks: '*' and '?' only; "[" is an ordinary character.
std::string MaskToPattern(const std::string& Mask) {
  if (Mask == "*.*") return "*";
  std::string r;
  for (char c : Mask) {
    if (c == '[')
      r += "[[]";
    else
      r += c;
  }
  return r;
}

}  // namespace

int64_t LocalTimeMilliseconds() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return LocalMilliseconds(now.tv_sec, now.tv_nsec);
}

// ---- TPlFile --------------------------------------------------------------------

TPlFile::~TPlFile() { Close(); }

TPlFileView::~TPlFileView() {
  munmap(const_cast<uint8_t*>(FData), static_cast<size_t>(FLength));
}

int TPlFile::MapForReading(int64_t Length, std::unique_ptr<TPlFileView>& View) {
  View.reset();
  if (!IsOpen()) return EBADF;
  if (Length <= 0) return EINVAL;
  void* data = mmap(nullptr, static_cast<size_t>(Length), PROT_READ, MAP_SHARED, FDescriptor, 0);
  if (data == MAP_FAILED) return errno;
  View = std::make_unique<TPlFileView>(static_cast<const uint8_t*>(data), Length);
  return 0;
}

int TPlFile::Open(const std::string& FileName, uint32_t Flags) {
  if (IsOpen()) return EINVAL;
  const bool createNew = (Flags & PL_FILE_CREATE_NEW) != 0;
  const bool readOnly = (Flags & PL_FILE_READ_ONLY) != 0;
  // A new file is empty: nothing to cut.
  const bool create = (Flags & PL_FILE_CREATE) != 0 && !createNew;
  const bool openAlways = (Flags & PL_FILE_OPEN_ALWAYS) != 0;
  // Never O_TRUNC: the share lock must be granted before anything changes.
  const int common = O_CLOEXEC | (create || openAlways || createNew ? O_CREAT : 0) |
                     (createNew ? O_EXCL : 0) |
                     ((Flags & PL_FILE_NO_FOLLOW) != 0 ? O_NOFOLLOW : 0);
  bool readLocksOnly = false;
  std::string name;
  int fd = -1;
  // An existing file named exactly as given opens without a look-up of its
  // name; anything else (a name to find ignoring case, a refusal) takes the
  // way below.
  if (!createNew && !create && !openAlways && NeedsNoTrimming(FileName)) {
    fd = open(FileName.c_str(), O_RDWR | common, kNewFileMode);
    if (fd >= 0) name = FileName;
  }
  if (fd < 0) {
    name = createNew ? FileName : ResolveFileName(FileName);
    fd = open(name.c_str(), O_RDWR | common, kNewFileMode);
    if (fd < 0 && readOnly && !create &&
        (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EPERM)) {
      fd = open(name.c_str(), O_RDONLY | common, kNewFileMode);
      readLocksOnly = true;
    }
    if (fd < 0) return errno;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close(fd);
    return e;
  }
  int r = FlockNoWait(fd, (Flags & PL_FILE_EXCLUSIVE) ? LOCK_EX : LOCK_SH);
  if (r == 0 && create) {
    while (ftruncate(fd, 0) != 0) {
      if (errno != EINTR) {
        r = errno;
        break;
      }
    }
  }
  if (r != 0) {
    close(fd);
    return r;
  }
  FDescriptor = fd;
  FFlushes = 0;
  FReadOnly = readOnly;
  FReadLocksOnly = readLocksOnly;
  FModeReadOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  FFileName = name;
  {
    std::lock_guard guard(FLocksGuard);
    FLocks.clear();
  }
  return 0;
}

int TPlFile::Close() {
  if (!IsOpen()) return 0;
  const int r = close(FDescriptor) == 0 ? 0 : errno;
  FDescriptor = -1;
  {
    std::lock_guard guard(FLocksGuard);
    FLocks.clear();
  }
  FFileName.clear();
  FReadOnly = false;
  FReadLocksOnly = false;
  return r;
}

int32_t TPlFile::Read(int64_t Offset, void* Buffer, int32_t Count) {
  if (!IsOpen()) {
    errno = EBADF;
    return -1;
  }
  if (Count < 0 || Offset < 0) {
    errno = EINVAL;
    return -1;
  }
  int32_t total = 0;
  while (total < Count) {
    const ssize_t r = pread(FDescriptor, static_cast<char*>(Buffer) + total, size_t(Count - total),
                            static_cast<off_t>(Offset + total));
    if (r < 0) {
      if (errno == EINTR) continue;
      if (total > 0) break;
      return -1;
    }
    if (r == 0) break;
    total += static_cast<int32_t>(r);
  }
  return total;
}

int32_t TPlFile::Write(int64_t Offset, const void* Buffer, int32_t Count) {
  if (!IsOpen() || FReadOnly) {
    errno = EBADF;
    return -1;
  }
  if (Count < 0 || Offset < 0 || Offset > std::numeric_limits<int64_t>::max() - Count) {
    errno = EINVAL;
    return -1;
  }
  int32_t total = 0;
  while (total < Count) {
    const ssize_t r = pwrite(FDescriptor, static_cast<const char*>(Buffer) + total,
                             size_t(Count - total), static_cast<off_t>(Offset + total));
    if (r < 0) {
      if (errno == EINTR) continue;
      if (total > 0) break;
      return -1;
    }
    if (r == 0) break;
    total += static_cast<int32_t>(r);
  }
  return total;
}

int TPlFile::GetSize(int64_t& Size) {
  Size = 0;
  if (!IsOpen()) return EBADF;
  struct stat st {};
  if (fstat(FDescriptor, &st) != 0) return errno;
  Size = static_cast<int64_t>(st.st_size);
  return 0;
}

int TPlFile::SetSize(int64_t Size) {
  if (!IsOpen() || FReadOnly) return EBADF;
  if (Size < 0) return EINVAL;
  while (ftruncate(FDescriptor, static_cast<off_t>(Size)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

namespace {
std::atomic<int64_t> GProcessFlushes{0};
}  // namespace

int TPlFile::Flush() {
  if (!IsOpen()) return EBADF;
  while (fdatasync(FDescriptor) != 0) {
    if (errno != EINTR) return errno;
  }
  ++FFlushes;
  GProcessFlushes.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int64_t TPlFile::ProcessFlushes() { return GProcessFlushes.load(std::memory_order_relaxed); }

int TPlFile::GetStatus(TPlFileStatus& Status) {
  Status = TPlFileStatus{};
  if (!IsOpen()) return EBADF;
  return StatusOf(FDescriptor, "", AT_EMPTY_PATH, Status);
}

int TPlFile::Lock(int64_t Offset, int64_t Length, bool& Granted) {
  Granted = false;
  if (!IsOpen()) return EBADF;
  if (Offset < 0 || Length < 1 || Length - 1 > std::numeric_limits<int64_t>::max() - Offset)
    return EINVAL;
  const int64_t last = Offset + (Length - 1);
  {
    std::lock_guard guard(FLocksGuard);
    // A range held through this file that overlaps refuses the lock.
    auto next = FLocks.upper_bound(Offset);
    if (next != FLocks.begin()) {
      const auto prev = std::prev(next);
      if (prev->second - 1 >= Offset - prev->first) return 0;
    }
    if (next != FLocks.end() && next->first <= last) return 0;
    // Entered before the system is asked: the process's other threads are
    // refused the range meanwhile, as they would be once it is granted. It
    // goes just before the next range, where the search found its place.
    FLocks.emplace_hint(next, Offset, Length);
  }
  struct flock fl = RangeLock(FReadLocksOnly ? F_RDLCK : F_WRLCK, Offset, Length);
  for (;;) {
    if (fcntl(FDescriptor, F_OFD_SETLK, &fl) == 0) break;
    if (errno == EINTR) continue;
    const int error = errno;
    {
      std::lock_guard guard(FLocksGuard);
      FLocks.erase(Offset);
    }
    if (error == EAGAIN || error == EACCES) return 0;
    return error;
  }
  Granted = true;
  return 0;
}

// Releases the open file description's lock on Offset..Offset+Length-1
// (the kernel splits a held range around it); 0 or the errno.
static int ReleaseLockedBytes(int Descriptor, int64_t Offset, int64_t Length) {
  struct flock fl = RangeLock(F_UNLCK, Offset, Length);
  for (;;) {
    if (fcntl(Descriptor, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int32_t TPlFile::NumLocks() const {
  std::lock_guard guard(FLocksGuard);
  return static_cast<int32_t>(FLocks.size());
}

int TPlFile::Unlock(int64_t Offset, int64_t Length, bool& Released) {
  Released = false;
  if (!IsOpen()) return EBADF;
  {
    std::lock_guard guard(FLocksGuard);
    const auto it = FLocks.find(Offset);
    if (it == FLocks.end() || it->second != Length) return 0;
  }
  // The range stays entered until the system has released it.
  if (const int error = ReleaseLockedBytes(FDescriptor, Offset, Length); error != 0) return error;
  {
    std::lock_guard guard(FLocksGuard);
    FLocks.erase(Offset);
  }
  Released = true;
  return 0;
}

int TPlFile::UnlockPart(int64_t Offset, int64_t Length, bool& Released) {
  Released = false;
  if (!IsOpen()) return EBADF;
  if (Offset < 0 || Length < 1 || Length - 1 > std::numeric_limits<int64_t>::max() - Offset)
    return EINVAL;
  const int64_t last = Offset + (Length - 1);
  int64_t heldBegin = 0;
  int64_t heldLast = 0;
  {
    std::lock_guard guard(FLocksGuard);
    // The held range that begins at or before Offset must reach past last.
    const auto next = FLocks.upper_bound(Offset);
    if (next == FLocks.begin()) return 0;
    const auto held = std::prev(next);
    heldBegin = held->first;
    heldLast = heldBegin + (held->second - 1);
    if (heldLast < last) return 0;
  }
  // A refused split (ENOLCK) leaves the lock as it was. The whole range
  // stays entered until the system has released the part.
  if (const int error = ReleaseLockedBytes(FDescriptor, Offset, Length); error != 0) return error;
  {
    std::lock_guard guard(FLocksGuard);
    FLocks.erase(heldBegin);
    if (heldBegin < Offset) FLocks.emplace(heldBegin, Offset - heldBegin);
    if (last < heldLast) FLocks.emplace(last + 1, heldLast - last);
  }
  Released = true;
  return 0;
}

int TPlFile::UnlockByteList(const int64_t* Offsets, size_t Count, bool& Released) {
  Released = false;
  if (!IsOpen()) return EBADF;
  if (Count == 0 || Offsets == nullptr) return EINVAL;
  for (size_t i = 1; i < Count; ++i)
    if (Offsets[i] <= Offsets[i - 1]) return EINVAL;
  // The table stays guarded through the system's calls: a range another
  // thread enters between two of the bytes once the stretches are known
  // would be released with them. An unlock never waits.
  std::lock_guard guard(FLocksGuard);
  std::vector<std::map<int64_t, int64_t>::iterator> entries;
  entries.reserve(Count);
  for (size_t i = 0; i < Count; ++i) {
    auto it = i > 0 && std::next(entries.back()) != FLocks.end() &&
                      std::next(entries.back())->first == Offsets[i]
                  ? std::next(entries.back())
                  : FLocks.find(Offsets[i]);
    if (it == FLocks.end() || it->second != 1) return 0;
    entries.push_back(it);
  }
  size_t first = 0;
  while (first < Count) {
    // A stretch goes on while the next byte is the next range held.
    size_t last = first;
    while (last + 1 < Count && std::next(entries[last]) == entries[last + 1]) ++last;
    if (const int error =
            ReleaseLockedBytes(FDescriptor, Offsets[first], Offsets[last] - Offsets[first] + 1);
        error != 0)
      return error;
    for (size_t i = first; i <= last; ++i) FLocks.erase(entries[i]);
    first = last + 1;
  }
  Released = true;
  return 0;
}

int TPlFile::UnlockBytes(int64_t Offset, int64_t Count, bool& Released) {
  Released = false;
  if (!IsOpen()) return EBADF;
  if (Offset < 0 || Count < 1 || Count - 1 > std::numeric_limits<int64_t>::max() - Offset)
    return EINVAL;
  {
    std::lock_guard guard(FLocksGuard);
    auto it = FLocks.find(Offset);
    for (int64_t i = 0; i < Count; ++i, ++it)
      if (it == FLocks.end() || it->first != Offset + i || it->second != 1) return 0;
  }
  // The bytes stay entered until the system has released them.
  struct flock fl = RangeLock(F_UNLCK, Offset, Count);
  for (;;) {
    if (fcntl(FDescriptor, F_OFD_SETLK, &fl) == 0) break;
    if (errno == EINTR) continue;
    return errno;
  }
  {
    std::lock_guard guard(FLocksGuard);
    FLocks.erase(FLocks.lower_bound(Offset), FLocks.upper_bound(Offset + (Count - 1)));
  }
  Released = true;
  return 0;
}

// ---- Range waits ------------------------------------------------------------------

namespace {

void EndRangeWait(int) {}

// A real-time signal nobody else in the process uses, from the top of the
// range down (the host's libraries tend to take the low ones): the first whose
// disposition is the default gets a handler that does nothing, without
// SA_RESTART, so that the signal ends a blocked fcntl with EINTR. A signal
// the host program handles or ignores is never touched.
int ChooseRangeWaitSignal() {
  for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction mine {};
    mine.sa_handler = &EndRangeWait;
    sigemptyset(&mine.sa_mask);
    mine.sa_flags = 0;
    if (sigaction(signal, &mine, nullptr) == 0) return signal;
  }
  return 0;
}

// The calling thread's timer for its range waits (CLOCK_MONOTONIC, the
// signal sent to this thread alone), made at its first wait and deleted with
// the thread. A forked child has none of its parent's timers: it makes its
// own.
struct TThreadWaitTimer {
  timer_t Id{};
  pid_t Process = 0;
  ~TThreadWaitTimer() {
    if (Process != 0 && Process == getpid()) timer_delete(Id);
  }
  int Get(int Signal, timer_t& Timer) {
    const pid_t process = getpid();
    if (Process != process) {
      struct sigevent event {};
      event.sigev_notify = SIGEV_THREAD_ID;
      event.sigev_signo = Signal;
      event._sigev_un._tid = gettid();
      Process = 0;
      if (timer_create(CLOCK_MONOTONIC, &event, &Id) != 0) return errno;
      Process = process;
    }
    Timer = Id;
    return 0;
  }
};
thread_local TThreadWaitTimer GWaitTimer;

int64_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

timespec Duration(int64_t Microseconds) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(Microseconds / 1000000);
  t.tv_nsec = static_cast<long>((Microseconds % 1000000) * 1000);
  return t;
}

// After the first expiry the timer fires every millisecond: an expiry that
// lands before the thread enters fcntl (its handler runs then, and the call
// would block) is followed by another soon after.
constexpr int64_t kRangeWaitRepeatMicroseconds = 1000;

}  // namespace

int RangeWaitSignal() {
  static const int signal = ChooseRangeWaitSignal();
  return signal;
}

TPlRangeWaiter::~TPlRangeWaiter() {
  if (FDescriptor >= 0) close(FDescriptor);
}

int TPlRangeWaiter::WaitUntilFree(int64_t Offset, int64_t Length, int64_t MaxMicroseconds, bool& Free) {
  Free = false;
  if (Offset < 0 || Length < 1 || Length - 1 > std::numeric_limits<int64_t>::max() - Offset)
    return EINVAL;
  if (MaxMicroseconds <= 0) return 0;
  const int signal = RangeWaitSignal();
  if (signal == 0) return ENOSYS;
  timer_t timer{};
  if (const int error = GWaitTimer.Get(signal, timer); error != 0) return error;
  // The signal must reach this thread while it waits, whatever mask the
  // host gave it.
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, signal);
  if (const int error = pthread_sigmask(SIG_UNBLOCK, &set, &old); error != 0) return error;
  const int64_t deadline = MonotonicMicroseconds() + MaxMicroseconds;
  struct itimerspec arm {};
  arm.it_value = Duration(MaxMicroseconds);
  arm.it_interval = Duration(kRangeWaitRepeatMicroseconds);
  int result = 0;
  if (timer_settime(timer, 0, &arm, nullptr) != 0) {
    result = errno;
  } else {
    struct flock fl = RangeLock(FReadLock ? F_RDLCK : F_WRLCK, Offset, Length);
    for (;;) {
      if (fcntl(FDescriptor, F_OFD_SETLKW, &fl) == 0) {
        Free = true;
        break;
      }
      if (errno != EINTR) {
        result = errno;
        break;
      }
      // The timer, or a signal of the host's: only the time decides.
      if (MonotonicMicroseconds() >= deadline) break;
    }
    // Disarmed, an expiry already sent is taken on the way back from this
    // call (the signal is unblocked): none is left to end a later call.
    const struct itimerspec disarm {};
    timer_settime(timer, 0, &disarm, nullptr);
  }
  if (sigismember(&old, signal) == 1) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (Free) {
    // The range is the file's to take: this open keeps nothing.
    struct flock fl = RangeLock(F_UNLCK, Offset, Length);
    while (fcntl(FDescriptor, F_OFD_SETLK, &fl) != 0) {
      if (errno != EINTR) return errno;
    }
  }
  return result;
}

int TPlFile::OpenRangeWaiter(std::unique_ptr<TPlRangeWaiter>& Waiter) {
  Waiter.reset();
  if (!IsOpen()) return EBADF;
  const int access = FReadLocksOnly ? O_RDONLY : O_RDWR;
  // The open file itself, whatever became of its name; where /proc is not
  // there, its name, if that still leads to the same file.
  const std::string self = "/proc/self/fd/" + std::to_string(FDescriptor);
  int fd = open(self.c_str(), access | O_CLOEXEC);
  if (fd < 0) {
    fd = open(FFileName.c_str(), access | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    struct stat mine {}, theirs {};
    if (fstat(FDescriptor, &mine) != 0 || fstat(fd, &theirs) != 0 || mine.st_dev != theirs.st_dev ||
        mine.st_ino != theirs.st_ino) {
      close(fd);
      return ENOENT;
    }
  }
  Waiter = std::make_unique<TPlRangeWaiter>(fd, FReadLocksOnly);
  return 0;
}

// ---- Names ------------------------------------------------------------------------

std::string ResolveFileName(const std::string& FileName) {
  // Split into parts, trimming each; the fast path is a name that exists.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= FileName.size()) {
    size_t p = FileName.find('/', start);
    if (p == std::string::npos) p = FileName.size();
    parts.push_back(TrimTrailingSpaces(FileName.substr(start, p - start)));
    start = p + 1;
  }
  const bool absolute = !FileName.empty() && FileName[0] == '/';
  std::string trimmed;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) trimmed += '/';
    trimmed += parts[i];
  }
  if (trimmed.empty() || NameExists(trimmed)) return trimmed;

  // The usual miss: a name absent from a folder that exists as given. Only
  // the last part is looked for, in that folder (every part before it then
  // exists as given, so the walk below would keep them all). A path with an
  // empty part (doubled or trailing '/') or a last part "." or ".." takes
  // the walk, which drops empty parts.
  if (parts.size() >= 2 && trimmed.find("//") == std::string::npos) {
    const std::string& last = parts.back();
    const size_t cut = trimmed.size() - last.size() - 1;
    if (!last.empty() && last != "." && last != ".." && cut > 0) {
      const std::string folder = trimmed.substr(0, cut);
      if (NameExists(folder)) {
        std::string found;
        return FindIgnoringCase(folder, last, found) ? JoinPath(folder, found) : trimmed;
      }
    }
  }

  std::string result = absolute ? "/" : "";
  bool resolving = true;
  for (size_t i = absolute ? 1 : 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string use = part;
    if (resolving && !part.empty() && part != "." && part != "..") {
      const std::string candidate = JoinPath(result, part);
      if (!NameExists(candidate)) {
        std::string found;
        if (FindIgnoringCase(result, part, found))
          use = found;
        else
          resolving = false;
      }
    }
    if (i + 1 == parts.size() && part.empty()) {
      // A trailing '/'.
      if (!result.empty() && result.back() != '/') result += '/';
    } else if (part.empty()) {
      continue;
    } else {
      result = JoinPath(result, use);
    }
  }
  return result;
}

bool GetFileStatus(const std::string& FileName, TPlFileStatus& Status) {
  Status = TPlFileStatus{};
  // A name that exists as given needs no look-up.
  if (NeedsNoTrimming(FileName) && StatusOf(AT_FDCWD, FileName.c_str(), 0, Status) == 0)
    return true;
  Status = TPlFileStatus{};
  const std::string name = ResolveFileName(FileName);
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  const int r = StatusOf(AT_FDCWD, name.c_str(), 0, Status);
  if (r != 0) {
    Status = TPlFileStatus{};
    errno = r;
    return false;
  }
  return true;
}

namespace {
// The name exists (as GetFileStatus finds it), without its times: a plain
// stat, and no local-time conversion of them.
bool ExistsAs(const std::string& FileName, bool& IsDirectory) {
  struct stat st {};
  if (NeedsNoTrimming(FileName) && stat(FileName.c_str(), &st) == 0) {
    IsDirectory = S_ISDIR(st.st_mode);
    return true;
  }
  const std::string name = ResolveFileName(FileName);
  if (name.empty() || stat(name.c_str(), &st) != 0) return false;
  IsDirectory = S_ISDIR(st.st_mode);
  return true;
}
}  // namespace

bool FileExists(const std::string& FileName) {
  bool isDirectory = false;
  return ExistsAs(FileName, isDirectory);
}

bool IsSymbolicLink(const std::string& FileName) {
  struct stat st {};
  if (NeedsNoTrimming(FileName) && lstat(FileName.c_str(), &st) == 0) return S_ISLNK(st.st_mode);
  const std::string name = ResolveFileName(FileName);
  return !name.empty() && lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool DirectoryExists(const std::string& Path) {
  bool isDirectory = false;
  return ExistsAs(Path, isDirectory) && isDirectory;
}

int CreateDirectory(const std::string& Path) {
  const std::string name = ResolveFileName(Path);
  if (name.empty()) return ENOENT;
  return mkdir(name.c_str(), kNewDirectoryMode) == 0 ? 0 : errno;
}

int RemoveDirectory(const std::string& Path) {
  const std::string name = ResolveFileName(Path);
  if (name.empty()) return ENOENT;
  return rmdir(name.c_str()) == 0 ? 0 : errno;
}

int RenameFile(const std::string& FileName, const std::string& NewFileName) {
  const std::string source = ResolveFileName(FileName);
  struct stat sourceStat {};
  if (source.empty() || lstat(source.c_str(), &sourceStat) != 0) return ENOENT;
  // The target keeps the case it was given; only its folder is resolved.
  std::string folder, part;
  SplitPath(NewFileName, folder, part);
  part = TrimTrailingSpaces(part);
  if (part.empty()) return ENOENT;
  const std::string target = folder.empty() ? part : JoinPath(ResolveFileName(folder), part);
  if (target == source) return 0;
  // An existing name, in any case, is never replaced, unless it is the file
  // itself (a change of case).
  const std::string existing = ResolveFileName(target);
  struct stat targetStat {};
  if (lstat(existing.c_str(), &targetStat) == 0 &&
      !(targetStat.st_dev == sourceStat.st_dev && targetStat.st_ino == sourceStat.st_ino &&
        existing != target))
    return EEXIST;
  TExclusiveCheck check(source);
  if (check.Result() != 0) return check.Result();
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {
    // A file system without RENAME_NOREPLACE: link + unlink never replaces.
    if (link(source.c_str(), target.c_str()) != 0)
      return errno == EXDEV ? CopyAcross(source, target) : errno;
    return unlink(source.c_str()) == 0 ? 0 : errno;
  }
  if (e == EXDEV) return CopyAcross(source, target);
  return e;
}

int DeleteFile(const std::string& FileName) {
  const std::string name = ResolveFileName(FileName);
  struct stat st {};
  if (name.empty() || lstat(name.c_str(), &st) != 0) return ENOENT;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  TExclusiveCheck check(name);
  if (check.Result() != 0) return check.Result();
  return unlink(name.c_str()) == 0 ? 0 : errno;
}

void ListFiles(const std::string& Mask, std::vector<std::string>& Names) {
  std::string folder, part;
  SplitPath(Mask, folder, part);
  part = TrimTrailingSpaces(part);
  if (part.empty()) return;
  const std::string dirName = folder.empty() ? "." : ResolveFileName(folder);
  DIR* dir = opendir(dirName.c_str());
  if (dir == nullptr) return;
  const std::string pattern = MaskToPattern(part);
  std::vector<std::string> found;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st {};
      isDir = fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) continue;
    if (fnmatch(pattern.c_str(), e->d_name, FNM_NOESCAPE | FNM_CASEFOLD) == 0)
      found.push_back(name);
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  Names.insert(Names.end(), found.begin(), found.end());
}

int SyncParentFolder(const std::string& FileName) { return SyncFolderOf(ResolveFileName(FileName)); }

}  // namespace zqbpl
