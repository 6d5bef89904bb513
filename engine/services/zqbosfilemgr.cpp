// Operating-system files and buffered files; see zqbosfilemgr.h for the
// states of an OS file, and README, Lock order, for the sections taken.
#include "engine/services/zqbosfilemgr.h"

#include <exception>
#include <mutex>
#include <shared_mutex>

#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/foundation/zqbsync.h"
#include "engine/foundation/zqbthread.h"
#include "platform/zqbplfile.h"
#include "platform/zqbpltext.h"

namespace {

// Engine day number of 1970-01-01 (day 1 = 0001-01-01) and a day in ms.
constexpr int64_t kUnixEpochDay = 719163;
// 24 * 60 * 60 * 1000. Both constants are 64-bit because their product, 62,135,683,200,000, does
// not fit in 32 bits.
constexpr int64_t kMSecsPerDay = 86400000;

}  // namespace

// ---- OS primitives ------------------------------------------------------------

std::string OSFileName(const std::u16string& FileName) {
  // Separators are replaced after the conversion, byte by byte. That is sound in UTF-8, where each
  // byte of a multi-byte character is 0x80 or above, so a 0x5C byte is a real backslash. The name
  // data\cfg becomes data/cfg.
  std::string name = zqbpl::Utf16ToUtf8(FileName);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

std::u16string OSErrorMessage(int32_t ErrorCode) {
  return TZQBEnvironment::ErrorMessage(ErrorCode);
}

// Stores the code as the last error first, because RaiseLastError takes no argument. It must not
// return: OpenHandle dereferences its pointer right after calling it.
void OSRaiseError(int32_t ErrorCode) {
  TZQBEnvironment::SetLastError(ErrorCode);
  TZQBEnvironment::RaiseLastError();
}

// Moves a count of milliseconds since 1970-01-01 onto the engine's day-number scale. An input of 0
// gives 719163 * 86400000 = 62,135,683,200,000, and dividing that by a day's milliseconds gives
// back day 719163.
int64_t OSTimeStampFromLocalMilliseconds(int64_t Milliseconds) {
  return kUnixEpochDay * kMSecsPerDay + Milliseconds;
}

int64_t OSLocalTimeStamp() {
  return OSTimeStampFromLocalMilliseconds(zqbpl::LocalTimeMilliseconds());
}

namespace {
// Returns 0 or the system's error code and does not raise for it. Handle is replaced only on
// success, so after a failure the caller's pointer is as it was.
int32_t TryOpenWithFlags(const std::u16string& FileName, uint32_t Flags,
                         std::unique_ptr<zqbpl::TPlFile>& Handle) {
  auto file = std::make_unique<zqbpl::TPlFile>();
  const int32_t code = file->Open(OSFileName(FileName), Flags);
  if (code != 0) return code;
  Handle = std::move(file);
  return 0;
}

// Translates only the access options. How the file may be created is left to the callers, which
// add CREATE, CREATE_NEW or OPEN_ALWAYS themselves.
uint32_t ShareFlags(TZQBFileOptions Options) {
  uint32_t flags = 0;
  if (Options.Contains(foReadOnly)) flags |= zqbpl::PL_FILE_READ_ONLY;
  if (Options.Contains(foExclusive)) flags |= zqbpl::PL_FILE_EXCLUSIVE;
  if (Options.Contains(foNoFollow)) flags |= zqbpl::PL_FILE_NO_FOLLOW;
  return flags;
}
}  // namespace

// The non-raising open: callers inspect the code, which lets them retry read-only or choose which
// error to report.
int32_t OSTryOpenFile(const std::u16string& FileName, TZQBFileOptions Options,
                      std::unique_ptr<zqbpl::TPlFile>& Handle) {
  uint32_t flags = ShareFlags(Options);
  if (Options.Contains(foCreate)) flags |= zqbpl::PL_FILE_CREATE;
  return TryOpenWithFlags(FileName, flags, Handle);
}

// Ignores foCreate in Options, since OPEN_ALWAYS decides what happens to a missing file.
int32_t OSTryOpenOrCreateFile(const std::u16string& FileName, TZQBFileOptions Options,
                              std::unique_ptr<zqbpl::TPlFile>& Handle) {
  return TryOpenWithFlags(FileName, ShareFlags(Options) | zqbpl::PL_FILE_OPEN_ALWAYS, Handle);
}

// The raising form of OSTryOpenFile; when it returns, the file is open.
std::unique_ptr<zqbpl::TPlFile> OSOpenFile(const std::u16string& FileName,
                                           TZQBFileOptions Options) {
  std::unique_ptr<zqbpl::TPlFile> handle;
  const int32_t code = OSTryOpenFile(FileName, Options, handle);
  if (code != 0) OSRaiseError(code);
  return handle;
}

// The pointer is moved out before closing, so Handle is null even when Close fails and the error
// is raised. A second call then returns at once.
void OSCloseFile(std::unique_ptr<zqbpl::TPlFile>& Handle) {
  if (!Handle) return;
  std::unique_ptr<zqbpl::TPlFile> handle = std::move(Handle);
  const int32_t code = handle->Close();
  if (code != 0) OSRaiseError(code);
}

// A null handle gives -1 here and in OSWriteFile, not an exception as in the size, flush and lock
// functions below, so callers must check the result.
int32_t OSReadFile(zqbpl::TPlFile* Handle, int64_t Offset, int32_t Count, void* Buffer) {
  if (Handle == nullptr) return -1;
  return Handle->Read(Offset, Buffer, Count);
}

int32_t OSWriteFile(zqbpl::TPlFile* Handle, int64_t Offset, int32_t Count, const void* Buffer) {
  if (Handle == nullptr) return -1;
  return Handle->Write(Offset, Buffer, Count);
}

namespace {
// A call on a file that is not open fails as on a closed handle.
zqbpl::TPlFile& OpenHandle(zqbpl::TPlFile* Handle) {
  // Gives the functions below one place for the null check: they can use the returned reference
  // directly, because a null handle has already raised.
  constexpr int32_t kBadHandle = 9;  // EBADF
  if (Handle == nullptr) OSRaiseError(kBadHandle);
  return *Handle;
}
}  // namespace

int64_t OSGetFileSize(zqbpl::TPlFile* Handle) {
  int64_t size = 0;
  const int32_t code = OpenHandle(Handle).GetSize(size);
  if (code != 0) OSRaiseError(code);
  return size;
}

void OSSetFileSize(zqbpl::TPlFile* Handle, int64_t Size) {
  const int32_t code = OpenHandle(Handle).SetSize(Size);
  if (code != 0) OSRaiseError(code);
}

void OSFlushFile(zqbpl::TPlFile* Handle) {
  const int32_t code = OpenHandle(Handle).Flush();
  if (code != 0) OSRaiseError(code);
}

// Two outcomes are kept apart: a lock that is not granted returns false, while a failing system
// call raises.
bool OSLockFile(zqbpl::TPlFile* Handle, int64_t Offset, int64_t Length) {
  bool granted = false;
  const int32_t code = OpenHandle(Handle).Lock(Offset, Length, granted);
  if (code != 0) OSRaiseError(code);
  return granted;
}

// As with OSLockFile, false means the range was not released and an exception means the call
// itself failed. The three variants below follow the same rule.
bool OSUnlockFile(zqbpl::TPlFile* Handle, int64_t Offset, int64_t Length) {
  bool released = false;
  const int32_t code = OpenHandle(Handle).Unlock(Offset, Length, released);
  if (code != 0) OSRaiseError(code);
  return released;
}

// For Count bytes from Offset that were locked one by one. TZQBOSFile::UnlockBytes relies on the
// false result to fall back to single releases.
bool OSUnlockFileBytes(zqbpl::TPlFile* Handle, int64_t Offset, int64_t Count) {
  bool released = false;
  const int32_t code = OpenHandle(Handle).UnlockBytes(Offset, Count, released);
  if (code != 0) OSRaiseError(code);
  return released;
}

// Like OSUnlockFileBytes, but for bytes that need not be adjacent.
bool OSUnlockFileByteList(zqbpl::TPlFile* Handle, const std::vector<int64_t>& Offsets) {
  bool released = false;
  const int32_t code = OpenHandle(Handle).UnlockByteList(Offsets.data(), Offsets.size(), released);
  if (code != 0) OSRaiseError(code);
  return released;
}

bool OSUnlockFilePart(zqbpl::TPlFile* Handle, int64_t Offset, int64_t Length) {
  bool released = false;
  const int32_t code = OpenHandle(Handle).UnlockPart(Offset, Length, released);
  if (code != 0) OSRaiseError(code);
  return released;
}

// Does not raise: 0 stands for a null handle or a status that could not be read, so callers must
// not take 0 as a real time.
int64_t OSGetFileCreated(zqbpl::TPlFile* Handle) {
  zqbpl::TPlFileStatus status;
  if (Handle == nullptr || Handle->GetStatus(status) != 0) return 0;
  return OSTimeStampFromLocalMilliseconds(status.Created);
}

int64_t OSGetFileModified(zqbpl::TPlFile* Handle) {
  zqbpl::TPlFileStatus status;
  if (Handle == nullptr || Handle->GetStatus(status) != 0) return 0;
  return OSTimeStampFromLocalMilliseconds(status.Modified);
}

// Hands back the error code instead of raising, so that TZQBOSFile::Rename can report it with both
// file names.
int32_t OSMoveFile(const std::u16string& FileName, const std::u16string& NewFileName) {
  return zqbpl::RenameFile(OSFileName(FileName), OSFileName(NewFileName));
}

int32_t OSDeleteFile(const std::u16string& FileName) {
  return zqbpl::DeleteFile(OSFileName(FileName));
}

// Also false when the status cannot be read, for instance for a missing file, so false does not
// prove that the file can be written.
bool OSFileReadOnly(const std::u16string& FileName) {
  zqbpl::TPlFileStatus status;
  return zqbpl::GetFileStatus(OSFileName(FileName), status) && status.ReadOnly;
}

bool OSFileExists(const std::u16string& FileName) {
  return zqbpl::FileExists(OSFileName(FileName));
}

// A directory counts as no file here and gives 0, as does a name whose status cannot be read.
int64_t OSFileCreation(const std::u16string& FileName) {
  zqbpl::TPlFileStatus status;
  if (!zqbpl::GetFileStatus(OSFileName(FileName), status) || status.IsDirectory) return 0;
  return OSTimeStampFromLocalMilliseconds(status.Created);
}

int64_t OSFileModification(const std::u16string& FileName) {
  zqbpl::TPlFileStatus status;
  if (!zqbpl::GetFileStatus(OSFileName(FileName), status) || status.IsDirectory) return 0;
  return OSTimeStampFromLocalMilliseconds(status.Modified);
}

// A result of 0 can mean an empty file, a directory or a name without status; use OSFileExists
// where the difference matters.
int64_t OSFileSize(const std::u16string& FileName) {
  zqbpl::TPlFileStatus status;
  if (!zqbpl::GetFileStatus(OSFileName(FileName), status) || status.IsDirectory) return 0;
  return status.Size;
}

bool OSDirectoryExists(const std::u16string& Path) {
  return zqbpl::DirectoryExists(OSFileName(Path));
}

// Reduces the error code to success or failure, so the reason is not available to the caller.
bool OSCreateDirectory(const std::u16string& Path) {
  return zqbpl::CreateDirectory(OSFileName(Path)) == 0;
}

bool OSRemoveDirectory(const std::u16string& Path) {
  return zqbpl::RemoveDirectory(OSFileName(Path)) == 0;
}

// Adds to FileNames without clearing it first. Without extensions, different files can yield the
// same entry: a.dat and a.idx both add a.
void OSGetFileNames(const std::u16string& Mask, bool IncludeExtensions,
                    TZQBStringsList& FileNames) {
  std::vector<std::string> names;
  zqbpl::ListFiles(OSFileName(Mask), names);
  for (const std::string& name : names) {
    std::u16string bare = zqbpl::Utf8ToUtf16(name);
    if (!IncludeExtensions) bare = RemoveFileExtension(bare);
    FileNames.Add(bare);
  }
}

// ---- TZQBOSFile ------------------------------------------------------------------

TZQBOSFile::TZQBOSFile(TZQBFileManager* Owner, const std::u16string& AFileName,
                       TZQBFileOptions AOptions)
    : TZQBFile(Owner, AFileName, AOptions) {}

// Forces the close so that a handle kept open for a lockable file is released too. Exceptions stop
// here, because one leaving a destructor would end the process.
TZQBOSFile::~TZQBOSFile() {
  try {
    TZQBOSFile::Close(true);
  } catch (...) {
  }
}

// The file section is enough to use FHandle here: the open and close paths that replace the handle
// run under that section as well.
int64_t TZQBOSFile::GetFileSize() {
  TZQBCriticalSectionGuard guard(FileSection());
  return OSGetFileSize(FHandle.get());
}

void TZQBOSFile::SetFileSize(int64_t Value) {
  TZQBCriticalSectionGuard guard(FileSection());
  OSSetFileSize(FHandle.get(), Value);
}

int64_t TZQBOSFile::GetFileCreated() {
  TZQBCriticalSectionGuard guard(FileSection());
  return OSGetFileCreated(FHandle.get());
}

int64_t TZQBOSFile::GetFileModified() {
  TZQBCriticalSectionGuard guard(FileSection());
  return OSGetFileModified(FHandle.get());
}

// Adds foExclusive for a lockable file when the manager works with exclusive access. Only the
// returned copy changes; the file's own options stay as they were, so the decision is taken afresh
// at each open.
TZQBFileOptions TZQBOSFile::OpenOptions() {
  TZQBFileOptions options = FileOptions();
  if (options.Contains(foLockable) && FileManager()->ExclusiveFileAccess())
    options.Include(foExclusive);
  return options;
}

// The exclusive guard waits until running reads, writes and locks have left the handle. FHandle is
// already null when a failed close raises. The platform object is kept in FClosedHandle for the
// next TryOpenHandle, but only if it reports itself closed.
void TZQBOSFile::CloseHandle() {
  std::unique_lock handleGuard(FHandleGuard);
  if (!FHandle) return;
  std::unique_ptr<zqbpl::TPlFile> handle = std::move(FHandle);
  const int32_t code = handle->Close();
  if (!handle->IsOpen()) FClosedHandle = std::move(handle);
  if (code != 0) OSRaiseError(code);
}

// Opens into FHandle, reusing the closed platform object and the converted name where it can. The
// caller must hold FHandleGuard exclusively. FOSNameOf records which name FOSName was made from,
// so a renamed or recycled file is converted again.
int32_t TZQBOSFile::TryOpenHandle(const std::u16string& Name, uint32_t Flags) {
  if (FOSName.empty() || FOSNameOf != Name) {
    FOSName = OSFileName(Name);
    FOSNameOf = Name;
  }
  std::unique_ptr<zqbpl::TPlFile> file =
      FClosedHandle ? std::move(FClosedHandle) : std::make_unique<zqbpl::TPlFile>();
  const int32_t code = file->Open(FOSName, Flags);
  if (code != 0) {
    // The object goes back into store after a failure, so that the read-only retry in
    // OpenHandleForOpen can use it again.
    FClosedHandle = std::move(file);
    return code;
  }
  FHandle = std::move(file);
  return 0;
}

// The caller holds the file section; the guard taken here also keeps out Read and Write, which do
// not take the section. On failure the manager's create error is raised and FHandle stays null.
void TZQBOSFile::OpenHandleForCreate() {
  std::unique_lock handleGuard(FHandleGuard);
  // A temporary file's unique name is made new as it stands (see
  // OpenHandleForOpenOrCreate); a name taken after all is cut as any other.
  if (FileOptions().Contains(foTemporary) && !FileOptions().Contains(foReadOnly) &&
      TryOpenWithFlags(FileName(), ShareFlags(OpenOptions()) | zqbpl::PL_FILE_CREATE_NEW,
                       FHandle) == 0)
    return;
  const int32_t code = OSTryOpenFile(FileName(), OpenOptions() + foCreate, FHandle);
  if (code != 0) FileManager()->RaiseCreateError(FileName(), OSErrorMessage(code));
}

// Tries the file as its options ask, then falls back to read-only. A writable file costs one open;
// a file without write permission, or one that refuses the writing open, costs two. An error is
// raised only when the last permitted attempt fails, and a file that was already read-only gets no
// second attempt.
void TZQBOSFile::OpenHandleForOpen() {
  std::unique_lock handleGuard(FHandleGuard);
  const std::u16string name = FileName();
  const TZQBFileOptions options = OpenOptions();
  // The flags of OSTryOpenFile.
  auto flags = [](TZQBFileOptions Options) {
    return ShareFlags(Options) | (Options.Contains(foCreate) ? zqbpl::PL_FILE_CREATE : 0u);
  };
  // Goes through TryOpenHandle instead of OSTryOpenFile, because only the former reuses the closed
  // object and the cached name.
  int32_t code = TryOpenHandle(name, flags(options));
  // A file whose permissions give no write access is used read-only even
  // where the process could write it: the open tells, without a look-up of
  // the name first.
  if (code == 0 && !options.Contains(foReadOnly) && FHandle->ModeReadOnly()) {
    // The writable handle is dropped before the second open, so the file never holds two handles
    // at once.
    FHandle.reset();
    SetFileOptions(FileOptions() + foReadOnly);
    // OpenOptions is called again because the local options were taken before foReadOnly was set.
    code = TryOpenHandle(name, flags(OpenOptions()));
    if (code != 0) FileManager()->RaiseOpenError(name, OSErrorMessage(code));
    return;
  }
  if (code == 0) return;
  if (options.Contains(foReadOnly)) FileManager()->RaiseOpenError(name, OSErrorMessage(code));
  // A file that cannot be opened for writing is opened read-only, and stays so.
  SetFileOptions(FileOptions() + foReadOnly);
  // The local options predate the change above, so foReadOnly is added to them by hand.
  code = TryOpenHandle(name, flags(options + foReadOnly));
  if (code != 0) FileManager()->RaiseOpenError(name, OSErrorMessage(code));
}

void TZQBOSFile::OpenHandleForOpenOrCreate() {
  std::unique_lock handleGuard(FHandleGuard);
  const std::u16string name = FileName();
  // A temporary file's name is made unique by its creator: it is made new
  // under exactly that name, without a look-up of the name in its folder.
  // Should the name be taken after all, the file opens as any other.
  if (FileOptions().Contains(foTemporary) && !FileOptions().Contains(foReadOnly) &&
      TryOpenWithFlags(name, ShareFlags(OpenOptions()) | zqbpl::PL_FILE_CREATE_NEW, FHandle) == 0)
    return;
  // Must come before OpenOptions is read, so that the first attempt already asks for read-only
  // access.
  if (OSFileReadOnly(name)) SetFileOptions(FileOptions() + foReadOnly);
  const TZQBFileOptions options = OpenOptions();
  int32_t code = OSTryOpenOrCreateFile(name, options, FHandle);
  if (code == 0) return;
  // Decides which error fits: if the name still does not exist after the attempt, creating it
  // failed; otherwise an existing file could not be opened, and a read-only retry may still work.
  if (!OSFileExists(name)) FileManager()->RaiseCreateError(name, OSErrorMessage(code));
  if (options.Contains(foReadOnly)) FileManager()->RaiseOpenError(name, OSErrorMessage(code));
  // A file that cannot be opened for writing is opened read-only, and stays so.
  SetFileOptions(FileOptions() + foReadOnly);
  // Uses the plain open, not open-or-create: the file is known to exist by now and must not be
  // created by the retry.
  code = OSTryOpenFile(name, options + foReadOnly, FHandle);
  if (code != 0) FileManager()->RaiseOpenError(name, OSErrorMessage(code));
}

std::unique_ptr<TZQBFileStream> TZQBOSFile::CreateNew() {
  TZQBCriticalSectionGuard guard(FileSection());
  // A lockable file kept open is neither reopened nor truncated.
  if (!FHandle) OpenHandleForCreate();
  return TZQBFile::CreateNew();
}

// Only the first use opens the handle, and later streams share it. A handle that Close kept after
// the last use is taken up again as it stands.
std::unique_ptr<TZQBFileStream> TZQBOSFile::Open() {
  TZQBCriticalSectionGuard guard(FileSection());
  if (UseCount() == 0 && !FHandle) OpenHandleForOpen();
  return TZQBFile::Open();
}

// Ends in the base class's Open, not CreateNew, since the file exists by then whichever way the
// handle was obtained.
std::unique_ptr<TZQBFileStream> TZQBOSFile::OpenOrCreate() {
  TZQBCriticalSectionGuard guard(FileSection());
  if (UseCount() == 0 && !FHandle) OpenHandleForOpenOrCreate();
  return TZQBFile::Open();
}

// The base class settles the use count first, and the handle goes only when that count is 0. A
// lockable file under exclusive access keeps its handle even then, unless ForceClose is set; a
// file that is not lockable, or a manager without exclusive access, closes it.
void TZQBOSFile::Close(bool ForceClose) {
  TZQBCriticalSectionGuard guard(FileSection());
  TZQBFile::Close(ForceClose);
  if (UseCount() == 0 && FHandle &&
      (ForceClose || !FileOptions().Contains(foLockable) || !FileManager()->ExclusiveFileAccess()))
    CloseHandle();
}

// Refuses while a handle is held. Otherwise the object takes on the new name and options; its
// closed platform object stays for reuse, and TryOpenHandle notices that the cached name no longer
// fits.
bool TZQBOSFile::Recycle(const std::u16string& AFileName, TZQBFileOptions AOptions) {
  // Out of the manager's table (ResetForFile): no section to take.
  if (FHandle) return false;
  ResetForFile(AFileName, AOptions);
  return true;
}

// The handle is closed before the move and is not reopened here. The base class takes the new name
// only after the system rename has succeeded, so after a failure the object still carries the old
// name, with its handle closed.
void TZQBOSFile::Rename(const std::u16string& NewFileName) {
  TZQBCriticalSectionGuard guard(FileSection());
  CloseHandle();
  const int32_t code = OSMoveFile(FileName(), NewFileName);
  if (code != 0) FileManager()->RaiseRenameError(FileName(), NewFileName, OSErrorMessage(code));
  TZQBFile::Rename(NewFileName);
}

// Closes the handle first, as Rename does. If the deletion fails, the error is raised with the
// handle already closed.
void TZQBOSFile::Delete() {
  TZQBCriticalSectionGuard guard(FileSection());
  CloseHandle();
  const int32_t code = OSDeleteFile(FileName());
  if (code != 0) FileManager()->RaiseDeleteError(FileName(), OSErrorMessage(code));
}

// The age flag has no meaning without a cache, so each call with an open handle goes to the
// system.
void TZQBOSFile::Flush(bool) {
  TZQBCriticalSectionGuard guard(FileSection());
  // A file kept in the table without a handle has nothing to flush.
  if (FHandle) OSFlushFile(FHandle.get());
}

// Takes the shared guard and not the file section, so that several reads and writes can run at
// once. They wait only for an open or close, which holds the guard exclusively. With no handle the
// result is -1.
int32_t TZQBOSFile::Read(int64_t Offset, int32_t Count, void* Buffer) {
  std::shared_lock handleGuard(FHandleGuard);
  return OSReadFile(FHandle.get(), Offset, Count, Buffer);
}

int32_t TZQBOSFile::Write(int64_t Offset, int32_t Count, const void* Buffer) {
  std::shared_lock handleGuard(FHandleGuard);
  return OSWriteFile(FHandle.get(), Offset, Count, Buffer);
}

// Under exclusive file access the base class handles the lock and the system handle is not
// involved. Unlocking makes the same choice, so the access mode must not change while locks are
// held.
bool TZQBOSFile::Lock(int64_t Offset, int64_t LockLength) {
  if (FileManager()->ExclusiveFileAccess()) return TZQBFile::Lock(Offset, LockLength);
  std::shared_lock handleGuard(FHandleGuard);
  return OSLockFile(FHandle.get(), Offset, LockLength);
}

bool TZQBOSFile::Unlock(int64_t Offset, int64_t LockLength) {
  if (FileManager()->ExclusiveFileAccess()) return TZQBFile::Unlock(Offset, LockLength);
  std::shared_lock handleGuard(FHandleGuard);
  return OSUnlockFile(FHandle.get(), Offset, LockLength);
}

// Tries the whole run in one call, then byte by byte. With Offset 100 and Count 3 the fallback
// releases 100, 101 and 102 separately. A byte that fails does not stop the others, but it makes
// the result false.
bool TZQBOSFile::UnlockBytes(int64_t Offset, int64_t Count) {
  if (FileManager()->ExclusiveFileAccess()) return TZQBFile::UnlockBytes(Offset, Count);
  std::shared_lock handleGuard(FHandleGuard);
  // A run not held byte by byte is released the way it was taken.
  if (OSUnlockFileBytes(FHandle.get(), Offset, Count)) return true;
  bool released = true;
  for (int64_t i = 0; i < Count; ++i)
    if (!OSUnlockFile(FHandle.get(), Offset + i, 1)) released = false;
  return released;
}

// An empty list succeeds without touching the handle. Otherwise it works as UnlockBytes does: one
// call for the whole list, then one release for each offset.
bool TZQBOSFile::UnlockByteList(const std::vector<int64_t>& Offsets) {
  if (FileManager()->ExclusiveFileAccess()) return TZQBFile::UnlockByteList(Offsets);
  if (Offsets.empty()) return true;
  std::shared_lock handleGuard(FHandleGuard);
  // Bytes not all held one by one are released each the way it was taken.
  if (OSUnlockFileByteList(FHandle.get(), Offsets)) return true;
  bool released = true;
  for (int64_t offset : Offsets)
    if (!OSUnlockFile(FHandle.get(), offset, 1)) released = false;
  return released;
}

// Has no fallback: the answer of the single system call is returned as it is.
bool TZQBOSFile::UnlockPart(int64_t Offset, int64_t LockLength) {
  if (FileManager()->ExclusiveFileAccess()) return TZQBFile::UnlockPart(Offset, LockLength);
  std::shared_lock handleGuard(FHandleGuard);
  return OSUnlockFilePart(FHandle.get(), Offset, LockLength);
}

// Returns null when no handle is open, and a mapping error is not raised, so callers must be ready
// for null and read the file instead.
std::unique_ptr<zqbpl::TPlFileView> TZQBOSFile::MapForReading(int64_t Length) {
  TZQBCriticalSectionGuard guard(FileSection());
  std::unique_ptr<zqbpl::TPlFileView> view;
  if (FHandle && FHandle->IsOpen()) FHandle->MapForReading(Length, view);
  return view;
}

// Exclusive access means that no other process has the files open, which is also why Lock can stay
// with the base class in that mode.
bool TZQBOSFile::SharedWithProcesses() const { return !FileManager()->ExclusiveFileAccess(); }

// Null under exclusive access, where there are no system range locks to wait for, and null when no
// handle is open.
std::unique_ptr<zqbpl::TPlRangeWaiter> TZQBOSFile::OpenRangeWaiter() {
  std::unique_ptr<zqbpl::TPlRangeWaiter> waiter;
  if (FileManager()->ExclusiveFileAccess()) return waiter;
  TZQBCriticalSectionGuard guard(FileSection());
  if (FHandle && FHandle->IsOpen()) FHandle->OpenRangeWaiter(waiter);
  return waiter;
}

// ---- TZQBOSFileManager -------------------------------------------------------------

std::unique_ptr<TZQBFile> TZQBOSFileManager::CreateFileObject(const std::u16string& FileName,
                                                              TZQBFileOptions Options) {
  return std::make_unique<TZQBOSFile>(this, FileName, Options);
}

void TZQBOSFileManager::GetFileNames(const std::u16string& Mask, bool IncludeExtensions,
                                     TZQBStringsList& FileNames) {
  OSGetFileNames(Mask, IncludeExtensions, FileNames);
}

// The options play no part in the look-ups by name here and below; only the name counts.
bool TZQBOSFileManager::FileExists(const std::u16string& Value, TZQBFileOptions) {
  return OSFileExists(Value);
}

bool TZQBOSFileManager::IsSymbolicLink(const std::u16string& Value) {
  return zqbpl::IsSymbolicLink(OSFileName(Value));
}

int64_t TZQBOSFileManager::FileCreation(const std::u16string& Value, TZQBFileOptions) {
  return OSFileCreation(Value);
}

int64_t TZQBOSFileManager::FileModification(const std::u16string& Value, TZQBFileOptions) {
  return OSFileModification(Value);
}

int64_t TZQBOSFileManager::FileSize(const std::u16string& Value, TZQBFileOptions) {
  return OSFileSize(Value);
}

bool TZQBOSFileManager::PathExists(const std::u16string& Value) { return OSDirectoryExists(Value); }

// Creates missing parents first by calling itself. For data\x\y with only data present, it goes up
// to data, then makes data\x and data\x\y. An empty path or one that is its own parent ends the
// recursion with true, and a parent that cannot be made stops its children from being tried.
bool TZQBOSFileManager::CreatePath(const std::u16string& Value) {
  if (Value.empty()) return true;
  const std::u16string path = ExcludeTrailingBackslash(Value);
  if (path.empty() || OSDirectoryExists(path)) return true;
  const std::u16string parent = ExtractFileDirectory(path);
  if (parent == path) return true;
  return CreatePath(parent) && OSCreateDirectory(path);
}

// Removes just the named directory, not the parents CreatePath may have made. An empty path counts
// as done.
bool TZQBOSFileManager::DeletePath(const std::u16string& Value) {
  if (Value.empty()) return true;
  return OSRemoveDirectory(ExcludeTrailingBackslash(Value));
}

// Takes the file's name, not the folder's. Flushing a file does not make its directory entry
// durable, so after a creation or rename the parent folder has to be synchronised as well.
void TZQBOSFileManager::FlushPath(const std::u16string& FileName) {
  const int32_t error = zqbpl::SyncParentFolder(OSFileName(FileName));
  if (error != 0) OSRaiseError(error);
}

// ---- TZQBOSFileBufferManager ---------------------------------------------------------

std::u16string TZQBOSFileBufferManager::GetFileName() { return FOSFile->FileName(); }

// The class-qualified call matters: FOSFile is a TZQBBufferedOSFile, whose own GetFileSize asks
// this buffer manager, so a virtual call would come straight back here. ReadFile and WriteFile are
// qualified for the same reason.
int64_t TZQBOSFileBufferManager::GetFileSize() { return FOSFile->TZQBOSFile::GetFileSize(); }

// The way from the cache to the disk: blocks are read through the unbuffered TZQBOSFile::Read,
// which takes the handle guard.
int32_t TZQBOSFileBufferManager::ReadFile(int64_t Offset, int32_t Count, void* Buffer) {
  return FOSFile->TZQBOSFile::Read(Offset, Count, Buffer);
}

int32_t TZQBOSFileBufferManager::WriteFile(int64_t Offset, int32_t Count, const void* Buffer) {
  return FOSFile->TZQBOSFile::Write(Offset, Count, Buffer);
}

// The cache's settings come from the file manager, asked by file name, so a manager can answer
// differently for different files.
int32_t TZQBOSFileBufferManager::GetBufferSize() {
  return FOSFile->FileManager()->GetFileBufferBlockSize(FOSFile->FileName());
}

int64_t TZQBOSFileBufferManager::GetMaxBufferSize() {
  return FOSFile->FileManager()->GetMaximumFileBufferSize(FOSFile->FileName());
}

int32_t TZQBOSFileBufferManager::GetBufferFlushAge() {
  return FOSFile->FileManager()->GetFileBufferFlushAge(FOSFile->FileName());
}

bool TZQBOSFileBufferManager::GetBufferFlushDisk() {
  return FOSFile->FileManager()->GetFileBufferFlushDisk(FOSFile->FileName());
}

// ---- TZQBBufferedOSFile ---------------------------------------------------------------

TZQBBufferedOSFile::TZQBBufferedOSFile(TZQBFileManager* Owner, const std::u16string& AFileName,
                                       TZQBFileOptions AOptions)
    : TZQBOSFile(Owner, AFileName, AOptions),
      FBufferManager(std::make_unique<TZQBOSFileBufferManager>(this)) {}

// Runs while the buffer manager still exists, so modified blocks can be written. Should that
// raise, the base destructor still makes its own attempt to close the handle.
TZQBBufferedOSFile::~TZQBBufferedOSFile() {
  try {
    TZQBBufferedOSFile::Close(true);
  } catch (...) {
  }
}

// Uses the manager's clock, which can be replaced, so that flush ages follow it. Under another
// kind of manager the local system time is used.
int64_t TZQBBufferedOSFile::CurrentTimeStamp() {
  if (auto* manager = dynamic_cast<TZQBBufferedOSFileManager*>(FileManager()))
    return manager->CurrentTimeStamp();
  return OSLocalTimeStamp();
}

void TZQBBufferedOSFile::GetStatistics(TZQBIOStatistics& Statistics) {
  TZQBCriticalSectionGuard guard(FileSection());
  FBufferManager->GetStatistics(Statistics);
}

// The cache's figure, not the system's: the cache keeps its own size, which SetFileSize has to
// refresh.
int64_t TZQBBufferedOSFile::GetFileSize() {
  TZQBCriticalSectionGuard guard(FileSection());
  return FBufferManager->FileSize();
}

// The order matters. Modified blocks are written before the size changes; if a file were cut from
// 8192 to 4096 bytes with a modified block at 4096 still waiting, a later flush would make it grow
// again. The cache then takes over the new size.
void TZQBBufferedOSFile::SetFileSize(int64_t Value) {
  TZQBCriticalSectionGuard guard(FileSection());
  FBufferManager->Flush();
  TZQBOSFile::SetFileSize(Value);
  FBufferManager->UpdateFileSize();
}

int32_t TZQBBufferedOSFile::GetFileFlushAge() {
  TZQBCriticalSectionGuard guard(FileSection());
  return FBufferManager->BufferFlushAge();
}

bool TZQBBufferedOSFile::GetFileFlushDisk() {
  TZQBCriticalSectionGuard guard(FileSection());
  return FBufferManager->BufferFlushDisk();
}

std::unique_ptr<TZQBFileStream> TZQBBufferedOSFile::CreateNew() {
  TZQBCriticalSectionGuard guard(FileSection());
  // The handle and the cache are ready before the stream exists, so that a
  // failure never leaves a stream to undo.
  if (!Handle()) {
    // Drops blocks left from an earlier use before the file is created anew, so that old contents
    // cannot be served for the new file.
    FBufferManager->Reset();
    OpenHandleForCreate();
  }
  FBufferManager->Initialize();
  return TZQBFile::CreateNew();
}

// Initialize runs for each stream, not just the first, and always after the handle is there,
// because the cache reads through that handle.
std::unique_ptr<TZQBFileStream> TZQBBufferedOSFile::Open() {
  TZQBCriticalSectionGuard guard(FileSection());
  if (UseCount() == 0 && !Handle()) OpenHandleForOpen();
  FBufferManager->Initialize();
  return TZQBFile::Open();
}

// Differs from Open only in how a missing handle is obtained.
std::unique_ptr<TZQBFileStream> TZQBBufferedOSFile::OpenOrCreate() {
  TZQBCriticalSectionGuard guard(FileSection());
  if (UseCount() == 0 && !Handle()) OpenHandleForOpenOrCreate();
  FBufferManager->Initialize();
  return TZQBFile::Open();
}

// Always refuses, so a buffered file object does not take on another name this way.
bool TZQBBufferedOSFile::Recycle(const std::u16string&, TZQBFileOptions) { return false; }

// The use count is tested before the base class lowers it, so 1 means this is the last use. If the
// flush raises, the base Close is not reached and the handle stays open with its blocks. The cache
// is emptied only once the handle is gone; a handle kept for a lockable file keeps its cache too.
void TZQBBufferedOSFile::Close(bool ForceClose) {
  TZQBCriticalSectionGuard guard(FileSection());
  // The last use writes the modified blocks while the handle is still open.
  if ((ForceClose || UseCount() == 1) && Handle() && FBufferManager->Initialized())
    FBufferManager->Flush();
  TZQBOSFile::Close(ForceClose);
  if (UseCount() == 0 && !Handle()) FBufferManager->Reset();
}

// With CheckAge a file flushed recently is skipped; without it the blocks are written at once. The
// system flush follows only if blocks were written and the settings ask for it.
void TZQBBufferedOSFile::Flush(bool CheckAge) {
  TZQBCriticalSectionGuard guard(FileSection());
  if (CheckAge) {
    // In milliseconds. An elapsed 4499 gives age 4 and 4500 gives 5, so with a flush age of 5 only
    // the second goes on. Negative values, after the clock was set back, round the same way: -1500
    // gives -2.
    const int64_t elapsed = CurrentTimeStamp() - GetFileFlushed();
    // Whole seconds, rounded to the nearest.
    const int64_t age = elapsed >= 0 ? (elapsed + 500) / 1000 : -((500 - elapsed) / 1000);
    if (age < GetFileFlushAge()) return;
  }
  bool wrote = false;
  if (Handle() && FBufferManager->Initialized()) wrote = FBufferManager->Flush();
  if (wrote && GetFileFlushDisk()) TZQBOSFile::Flush(CheckAge);
  // Also recorded when there was nothing to write. A flush that raises does not get here, so the
  // old time stands and the next age check does not take the file for freshly flushed.
  SetFileFlushed(CurrentTimeStamp());
}

// Holds the file section for the whole call, unlike the unbuffered Read, because the cache is
// shared by the file's streams. Before Initialize the result is -1.
int32_t TZQBBufferedOSFile::Read(int64_t Offset, int32_t Count, void* Buffer) {
  TZQBCriticalSectionGuard guard(FileSection());
  if (!FBufferManager->Initialized()) return -1;
  return FBufferManager->Read(Offset, Count, Buffer);
}

// Without the check below, a write to a read-only file would seem to succeed and fail only when
// the cache is flushed.
int32_t TZQBBufferedOSFile::Write(int64_t Offset, int32_t Count, const void* Buffer) {
  TZQBCriticalSectionGuard guard(FileSection());
  // The cache takes writes into memory: a read-only file refuses them here.
  if (!FBufferManager->Initialized() || FileOptions().Contains(foReadOnly)) return -1;
  return FBufferManager->Write(Offset, Count, Buffer);
}

// Always null: a view of the file on disk would miss modified blocks that are still only in the
// cache.
std::unique_ptr<zqbpl::TPlFileView> TZQBBufferedOSFile::MapForReading(int64_t /*Length*/) {
  return nullptr;
}

// ---- TZQBBufferedOSFileManager ---------------------------------------------------------

TZQBBufferedOSFileManager::TZQBBufferedOSFileManager()
    : FFlushTimer(std::make_unique<TZQBThreadTimer>()) {}

// Writes what is still cached, then frees the timer explicitly, because its handler uses this
// object and must not outlive it.
TZQBBufferedOSFileManager::~TZQBBufferedOSFileManager() {
  try {
    TZQBBufferedOSFileManager::Reset();
  } catch (...) {
  }
  FFlushTimer.reset();
}

std::unique_ptr<TZQBFile> TZQBBufferedOSFileManager::CreateFileObject(
    const std::u16string& FileName, TZQBFileOptions Options) {
  return std::make_unique<TZQBBufferedOSFile>(this, FileName, Options);
}

// The same block size for each file; the name is ignored.
int32_t TZQBBufferedOSFileManager::GetFileBufferBlockSize(const std::u16string&) { return 4096; }

// With blocks of 4096 this allows 2048 blocks for a file.
int64_t TZQBBufferedOSFileManager::GetMaximumFileBufferSize(const std::u16string&) {
  return 8388608;
}

// In seconds; Initialize turns it into 60000 milliseconds for the timer.
int32_t TZQBBufferedOSFileManager::GetFlushInterval() { return 60; }

// The source is loaded once into a local, so the null test and the call use the same function even
// if another thread changes it in between.
int64_t TZQBBufferedOSFileManager::CurrentTimeStamp() const {
  const TZQBTimeStampSource source = FTimeStampSource.load();
  return source != nullptr ? source() : OSLocalTimeStamp();
}

// Called from the timer, where no caller could receive an exception, so none may leave it.
void TZQBBufferedOSFileManager::FlushTimerVisit() {
  try {
    FlushFiles(true);
  } catch (...) {
    // The blocks of a failed write stay modified; the next visit or the
    // file's own flush tries again and reports the failure.
  }
}

// The timer is stopped while its handler and interval are replaced, which also allows this to be
// called again on a running manager.
void TZQBBufferedOSFileManager::Initialize() {
  TZQBOSFileManager::Initialize();
  FFlushInterval = GetFlushInterval();
  if (FFlushTimer) {
    FFlushTimer->SetEnabled(false);
    FFlushTimer->SetOnTimer([this](TZQBBaseObject*) { FlushTimerVisit(); });
    // Seconds to milliseconds, within the timer's 32-bit interval.
    const int64_t seconds =
        FFlushInterval > 0 ? (FFlushInterval < 4294967 ? FFlushInterval : 4294967) : 0;
    // The limit keeps the product within 32 bits: 4294967 * 1000 = 4294967000 fits below
    // 4294967295, while 4294968 * 1000 would not. Zero and negative intervals become 0.
    FFlushTimer->SetInterval(static_cast<uint32_t>(seconds * 1000));
    FFlushTimer->SetEnabled(true);
  }
}

// Stops the timer first so that no new visit is started during the reset. A failed flush is held
// back until the base class has been reset, then raised again, so the caller learns of it and the
// reset is still carried out.
void TZQBBufferedOSFileManager::Reset() {
  if (FFlushTimer) FFlushTimer->SetEnabled(false);
  std::exception_ptr failure;
  try {
    FlushFiles(false);
  } catch (...) {
    failure = std::current_exception();
  }
  TZQBOSFileManager::Reset();
  if (failure) std::rethrow_exception(failure);
}
