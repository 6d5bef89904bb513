// The local store manager: open and close under the store lock, listing,
// streaming one file in or out, copy (through a ".Tmp" file), rename,
// delete, drop and rename of the store, unique file roots.
#include "engine/local/database/zqbstoremgr.h"

#include <algorithm>
#include <vector>

#include "engine/catalog/zqblockable.h"
#include "engine/catalog/zqbstores.h"
#include "engine/foundation/zqbcharset.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/services/zqblockmgr.h"
#include "engine/local/database/zqbbackupfile.h"
#include "engine/local/database/zqbupdatefile.h"
#include "engine/values/zqbdatetime.h"

namespace {

// A copy holds one chunk of 64 KB in memory, whatever the size of the file.
constexpr int32_t kCopyChunk = 65536;
// A copy and a streamed write to one name share the same work name, so each deletes a work file it
// finds there before creating its own.
constexpr std::u16string_view kTemporaryExtension = u".Tmp";
// The three texts take their places in a fixed order: the store's type name, the store's name,
// then the operation text or the path.
constexpr std::u16string_view kNotOpenText =
    u"The %s %s must be open in order to perform this operation (%s)";
constexpr std::u16string_view kReadOnlyText =
    u"The %s %s is read-only and this operation cannot be performed (%s)";
constexpr std::u16string_view kPathNotFoundText =
    u"The path specified for the %s %s does not exist (%s)";

// Releases the store lock a scope took, also when the scope raises.
class TStoreLock {
 public:
  // FLocked is declared last, so it is initialised after the manager and lock type it depends on.
  // If LockStore raises, the object never came to exist, its destructor does not run and nothing
  // is unlocked.
  TStoreLock(TZQBLocalStoreManager& Manager, TZQBLockType LockType)
      : FManager(Manager), FLockType(LockType), FLocked(Manager.LockStore(LockType)) {}
  ~TStoreLock() {
    // Unlocks only what LockStore reported as taken, and quietly, because a destructor that runs
    // while another exception unwinds must not raise.
    if (FLocked) ZQBQuietly([&] { FManager.UnlockStore(FLockType); });
  }
  TStoreLock(const TStoreLock&) = delete;
  TStoreLock& operator=(const TStoreLock&) = delete;

 private:
  TZQBLocalStoreManager& FManager;
  TZQBLockType FLockType;
  bool FLocked;
};

}  // namespace

TZQBLocalStoreManager::TZQBLocalStoreManager(TZQBStore* StoreToManage,
                                             TZQBFileManager* FileManagerToUse,
                                             TZQBLocalStoreSession* SessionManagerToUse)
    : FSessionManager(SessionManagerToUse), FStore(StoreToManage), FFileManager(FileManagerToUse) {}

// Close(true) gives up any transfer and the store lock whatever the use count is. Its errors are
// swallowed, since a destructor may not raise.
TZQBLocalStoreManager::~TZQBLocalStoreManager() {
  ZQBQuietly([&] { Close(true); });
  // Close returns early when the store is not open, but BeginReadFile and BeginWriteFile do not
  // ask for an open store, so a stream can still be here.
  FFileStream.reset();
}

// ---- Paths --------------------------------------------------------------------------------

std::u16string TZQBLocalStoreManager::GetStorePath() {
  const std::u16string& path = FStore->Path();
  // A relative path hangs under the configuration path: with "C:\cfg" and "stores\a" the store
  // lies in "C:\cfg\stores\a".
  if (!IsRelativePath(path)) return path;
  return IncludeTrailingBackslash(FSessionManager->EngineSettings().ConfigPath()) + path;
}

std::u16string TZQBLocalStoreManager::GetFullFileName(const std::u16string& FileName) {
  // The check comes before any path is built, so every operation that goes through this method
  // refuses a bad name before it touches a file.
  FStore->CheckFileName(FileName);
  return IncludeTrailingBackslash(GetStorePath()) + FileName;
}

// ---- Open and close -----------------------------------------------------------------------

bool TZQBLocalStoreManager::LockStore(TZQBLockType StoreLockType) {
  // False tells Open and TStoreLock that there is no lock to give back.
  if (StoreLockType == ltNone) return false;
  return FSessionManager->ConfigLockManager().LockObject(FStore, StoreLockType);
}

void TZQBLocalStoreManager::UnlockStore(TZQBLockType StoreLockType) {
  if (StoreLockType == ltNone) return;
  FSessionManager->ConfigLockManager().UnlockObject(FStore, StoreLockType);
}

// The lock comes first, so the folder is looked at, or made, only under it. A store that is
// already open just takes the lock again and counts one more use.
void TZQBLocalStoreManager::Open(TZQBLockType StoreLockType) {
  const bool locked = LockStore(StoreLockType);
  if (!Opened()) {
    try {
      InternalOpen();
      TZQBStoreManager::Open(StoreLockType);
    } catch (...) {
      // A failed open gives its lock back and leaves the use count as it was. The unlock is quiet
      // so that the caller sees the error of the open itself.
      if (locked) ZQBQuietly([&] { UnlockStore(StoreLockType); });
      throw;
    }
  }
  ++FUseCount;
}

void TZQBLocalStoreManager::Close(bool ForceClose) {
  // A Close reached again from inside InternalClose or the base class's Close returns here instead
  // of counting down and unlocking twice.
  if (FClosing) return;
  TZQBFlagScope closing(FClosing);
  if (!Opened()) return;
  if (FUseCount > 0) --FUseCount;
  // After three Opens the first two Close(false) calls bring the count to 2 and 1 and return here;
  // the third reaches 0 and closes. Close(true) at a count of 3 goes on at once.
  if (!ForceClose && FUseCount > 0) return;
  try {
    InternalClose(ForceClose);
    TZQBStoreManager::Close(ForceClose);
    // The lock goes last, so that a transfer is cancelled and its work file deleted while the
    // store is still locked. The lock type is read from the store object, because Close is not
    // told which one Open took.
    UnlockStore(FStore->LockState().Contains(lsExclusiveLocked) ? ltExclusive : ltShared);
  } catch (const std::exception& E) {
    // A failed close also ends all uses: the count goes to 0, the error is logged and the caller
    // still gets it.
    FUseCount = 0;
    FSessionManager->LogException(E, ZQBCloseStoreFunctionCode);
    throw;
  }
  FUseCount = 0;
}

void TZQBLocalStoreManager::InternalOpen() {
  const std::u16string path = GetStorePath();
  // CreatePath is tried only when the folder is missing, and the error is raised only when both
  // calls return false.
  if (!FFileManager->PathExists(path) && !FFileManager->CreatePath(path))
    RaisePathNotFoundError(path);
}

void TZQBLocalStoreManager::InternalClose(bool) {
  // At most one of the two flags is set, because BeginReadFile and BeginWriteFile each call this
  // method before they set their own.
  if (FReading)
    CancelReadFile();
  else if (FWriting)
    CancelWriteFile();
}

void TZQBLocalStoreManager::RaiseNotOpenError(const std::u16string& OperationText) {
  throw EZQBException(ZQBStoreNotOpenErrorCode,
                      FormatMessageText(kNotOpenText, {FStore->GetTypeName(), FStore->Name(),
                                                       OperationText}));
}

void TZQBLocalStoreManager::RaiseReadOnlyError(const std::u16string& OperationText) {
  throw EZQBException(ZQBStoreReadOnlyErrorCode,
                      FormatMessageText(kReadOnlyText, {FStore->GetTypeName(), FStore->Name(),
                                                        OperationText}));
}

void TZQBLocalStoreManager::RaisePathNotFoundError(const std::u16string& Path) {
  throw EZQBException(ZQBStorePathNotFoundErrorCode,
                      FormatMessageText(kPathNotFoundText, {FStore->GetTypeName(), FStore->Name(),
                                                            Path}));
}

// ---- Listing --------------------------------------------------------------------------------

void TZQBLocalStoreManager::RefreshFiles(const std::u16string& FilesToList) {
  // The old list goes first, so a refused pattern leaves an empty list and not the entries of an
  // earlier listing.
  FilesList().Clear();
  const std::u16string folder = IncludeTrailingBackslash(GetStorePath());
  TZQBStringsList names;
  FFileManager->GetFileNames(GetFullFileName(FilesToList), true, names);
  for (int32_t i = 0; i < names.Count(); ++i) {
    const std::u16string& name = names.Strings()[size_t(i)];
    // Only plain names are files of the store; a name the file system
    // gives that is not one can never be read through the store.
    if (!IsPlainStoreFileName(name)) continue;
    const std::u16string full = folder + name;
    try {
      auto entry = std::make_unique<TZQBStoreFile>();
      entry->SetName(name);
      entry->SetFileType(ZQB_STORE_FILE_ORDINARY);
      // The file must open for reading to be listed (a file that cannot is
      // left out).
      {
        // The stream lives only in this block, so each file is closed again before the next one is
        // opened.
        std::unique_ptr<TZQBFileStream> stream = FFileManager->OpenFile(full, {foReadOnly, foNoFollow});
        ReadStoreFileHeader(*entry, *stream);
      }
      // The entry joins the list only after its header was read. An exception anywhere above drops
      // this one entry and the listing goes on with the next name.
      FilesList().AddStoreFile(std::move(entry));
    } catch (...) {
    }
  }
}

// The details of one listed file from its own header.
bool TZQBLocalStoreManager::ReadStoreFileHeader(TZQBStoreFile& Entry, TZQBFileStream& FileStream) {
  TZQBEngineManagerSettings& settings = FSessionManager->EngineSettings();
  const std::u16string extension = ExtractFileExtension(Entry.Name());
  const bool backup = EqualsIgnoreCase(extension, settings.BackupExtension());
  // The backup extension is tested first, so it wins should the settings give both kinds the same
  // extension.
  const bool update = !backup && EqualsIgnoreCase(extension, settings.UpdateExtension());
  const int32_t characterSet = FSessionManager->CharacterSet();
  // The fallback for every file without a valid header. Assigning an entry that has only its name
  // wipes details a failed attempt may have set, before the file-system values go in.
  auto ordinary = [&] {
    TZQBStoreFile plain;
    plain.SetName(Entry.Name());
    Entry.Assign(plain);
    Entry.SetFileType(ZQB_STORE_FILE_ORDINARY);
    Entry.SetCreatedOn(FileStream.Created());
    Entry.SetModifiedOn(FileStream.Modified());
    Entry.SetSize(FileStream.GetSize());
    return true;
  };
  if (!backup && !update) return ordinary();
  try {
    if (update) {
      TZQBUpdateFileHeader header;
      // Any state but Valid, whether unreadable or of a foreign signature, makes the file an
      // ordinary one and not an error.
      if (ReadUpdateFileHeader(FileStream, characterSet, settings.SignatureDigest(), header) !=
          TZQBUpdateHeaderState::Valid)
        return ordinary();
      Entry.SetFileType(ZQB_STORE_FILE_UPDATE);
      Entry.SetDescription(header.Description);
      Entry.SetDatabaseName(header.DatabaseName);
      Entry.SetDatabasePath(header.DatabasePath);
      // The creation date is the time stamp stored in the header; the modification date further
      // down still comes from the file system.
      Entry.SetCreatedOn(header.TimeStamp);
      Entry.SetCreatedBy(header.UserName);
      Entry.SetCompressionLevel(header.Compression);
      // The number of tables is set before the entries are filled by index. Each entry is the
      // table's name, a tab and its size as text, so a reader splits it at the tab.
      Entry.SetNumTables(int32_t(header.Tables.size()));
      for (size_t i = 0; i < header.Tables.size(); ++i)
        Entry.SetTables(int32_t(i), header.Tables[i].Name + u"\t" +
                                        LargeIntToString(header.Tables[i].Size));
    } else {
      TZQBBackupHeader header;
      // The backup reader is handed the stream at its start; ReadUpdateFileHeader does this
      // positioning itself.
      FileStream.SetPosition(0);
      if (ReadBackupHeader(FileStream, FileStream.GetSize(), characterSet,
                           settings.SignatureDigest().AsBytes(),
                           header) != TZQBBackupHeaderState::Valid)
        return ordinary();
      // The details are gathered apart and assigned in one go, so Entry changes only when all of
      // them could be read.
      TZQBStoreFile details;
      details.SetName(Entry.Name());
      details.SetDescription(header.Description);
      details.SetDatabaseName(header.DatabaseName);
      details.SetDatabasePath(header.DatabasePath);
      details.SetCreatedOn(header.Created);
      details.SetCreatedBy(header.User);
      details.SetCompressionLevel(header.Compression);
      details.SetIncludesCatalog(header.IncludesCatalog);
      // The catalogue's stream form begins with its version (Currency).
      if (header.IncludesCatalog && header.Catalog.size() >= 8) {
        TZQBMemoryStream version(characterSet);
        version.Write(header.Catalog.data(), 8);
        version.Position(0);
        details.SetCatalogVersion(version.ReadCurrency());
      }
      details.SetNumTables(int32_t(header.Tables.size()));
      for (size_t i = 0; i < header.Tables.size(); ++i)
        details.SetTables(int32_t(i), header.Tables[i].Name + u"\t" +
                                          LargeIntToString(header.Tables[i].Size));
      Entry.Assign(details);
      Entry.SetFileType(ZQB_STORE_FILE_BACKUP);
    }
    Entry.SetSize(FileStream.GetSize());
    Entry.SetModifiedOn(FileStream.Modified());
  } catch (...) {
    return ordinary();
  }
  return true;
}

// ---- Streaming one file ---------------------------------------------------------------------

void TZQBLocalStoreManager::FreeStream() { FFileStream.reset(); }

// Starts a read and returns the file's size, so that the caller knows how much to ask ReadFile
// for.
int64_t TZQBLocalStoreManager::BeginReadFile(const std::u16string& FileToRead) {
  const std::u16string full = GetFullFileName(FileToRead);
  // The name was checked above, so a refused name leaves a running transfer alone; an accepted one
  // cancels it, as there is one stream for both directions.
  InternalClose(false);
  FFileStream = FFileManager->OpenFile(full, {foReadOnly, foNoFollow});
  // Set only after the open succeeded; when OpenFile raises, the manager is neither reading nor
  // writing.
  FReading = true;
  return FFileStream->GetSize();
}

int32_t TZQBLocalStoreManager::ReadFile(TZQBMemoryStream& DestStream, int32_t BytesToRead) {
  // 0 stands for no read in progress, for a count of zero or less and, below, for no more data.
  if (!FReading || !FFileStream || BytesToRead <= 0) return 0;
  std::vector<char> buffer(static_cast<size_t>(BytesToRead));
  const int32_t n = FFileStream->Read(buffer.data(), BytesToRead);
  // Only the bytes really read are passed on: asking for 1000 with 300 left appends 300 and
  // returns 300.
  if (n > 0) DestStream.Write(buffer.data(), n);
  return n > 0 ? n : 0;
}

void TZQBLocalStoreManager::CancelReadFile() {
  FreeStream();
  FReading = false;
}

void TZQBLocalStoreManager::EndReadFile() {
  FreeStream();
  FReading = false;
}

void TZQBLocalStoreManager::BeginWriteFile(const std::u16string& FileToWrite) {
  const std::u16string full = GetFullFileName(FileToWrite);
  InternalClose(false);
  const std::u16string work = full + std::u16string(kTemporaryExtension);
  // A work file left by an earlier, unfinished write would otherwise stand in the way of the new
  // one.
  if (FFileManager->FileExists(work, {})) FFileManager->DeleteFile(work);
  FFileStream = FFileManager->CreateFile(work, {foNoFollow});
  // The final name is kept without the extension; CancelWriteFile and EndWriteFile each derive the
  // work name from it.
  FWritingName = full;
  FWriting = true;
}

int32_t TZQBLocalStoreManager::WriteFile(TZQBMemoryStream& SourceStream, int32_t BytesToWrite) {
  if (!FWriting || !FFileStream || BytesToWrite <= 0) return 0;
  std::vector<char> buffer(static_cast<size_t>(BytesToWrite));
  // Takes bytes from the source's current position. A source with fewer than BytesToWrite left
  // gives a shorter write, and the result is the count the file took.
  const int32_t n = SourceStream.Read(buffer.data(), BytesToWrite);
  if (n <= 0) return 0;
  return FFileStream->Write(buffer.data(), n);
}

void TZQBLocalStoreManager::CancelWriteFile() {
  if (FFileStream) {
    // The stream is closed before its file is deleted, and FWritingName is cleared only after the
    // work name was built from it.
    FreeStream();
    const std::u16string work = FWritingName + std::u16string(kTemporaryExtension);
    if (!FWritingName.empty() && FFileManager->FileExists(work, {}))
      ZQBQuietly([&] { FFileManager->DeleteFile(work); });
  }
  FWritingName.clear();
  FWriting = false;
}

// The written file takes its name only now, replacing an earlier file of the
// name: until then a reader sees the earlier file whole.
void TZQBLocalStoreManager::EndWriteFile() {
  // Without a write in progress, for instance after a cancel, there is nothing to name and the
  // call does nothing.
  if (!FWriting) return;
  const std::u16string target = FWritingName;
  const std::u16string work = target + std::u16string(kTemporaryExtension);
  // The bytes are on disk before the file takes its name, and the name is
  // on disk before the caller goes on (a caller may then drop what the file
  // now holds, e.g. the saved change records).
  try {
    if (FFileStream) FFileStream->Flush();
  } catch (...) {
    // A file whose flush failed never takes its name: the work file is deleted and an earlier file
    // stays untouched.
    CancelWriteFile();
    throw;
  }
  // The stream must be closed and the state cleared before the renames, so an error from here on
  // leaves the manager ready for the next transfer.
  FreeStream();
  FWritingName.clear();
  FWriting = false;
  // Renames never replace a name: an earlier file steps aside as ".Old"
  // first, so that one of the two files always has a name on disk.
  const std::u16string old = target + u".Old";
  const bool replacing = FFileManager->FileExists(target, {});
  if (replacing) {
    if (FFileManager->FileExists(old, {})) FFileManager->DeleteFile(old);
    FFileManager->RenameFile(target, old);
  }
  try {
    FFileManager->RenameFile(work, target);
  } catch (...) {
    // The earlier file gets its name back when the new one could not take it; the caller still
    // sees the error of the first rename.
    if (replacing) ZQBQuietly([&] { FFileManager->RenameFile(old, target); });
    throw;
  }
  FFileManager->FlushPath(target);
  // The earlier file goes only after the flush. Failing to delete it is no error, since the next
  // replacement removes a leftover ".Old" before it needs that name.
  if (replacing) ZQBQuietly([&] { FFileManager->DeleteFile(old); });
}

// ---- Copy, rename, delete -----------------------------------------------------------------------

void TZQBLocalStoreManager::CopyFile(const std::u16string& FileToCopy,
                                     const std::u16string& NewFileName) {
  const std::u16string sourceName = GetFullFileName(FileToCopy);
  const std::u16string destName = GetFullFileName(NewFileName);
  const std::u16string workName = destName + std::u16string(kTemporaryExtension);
  // The source is opened before the work file is made, so a missing source raises without leaving
  // anything behind.
  std::unique_ptr<TZQBFileStream> source = FFileManager->OpenFile(sourceName, {foReadOnly, foNoFollow});
  if (FFileManager->FileExists(workName, {})) FFileManager->DeleteFile(workName);
  std::unique_ptr<TZQBFileStream> dest = FFileManager->CreateFile(workName, {foNoFollow});
  // The work file goes whenever the copy does not complete.
  auto dropWork = [&] {
    dest.reset();
    ZQBQuietly([&] {
      if (FFileManager->FileExists(workName, {})) FFileManager->DeleteFile(workName);
    });
  };
  bool completed = false;
  FCopyCompleted = false;
  try {
    FSessionManager->ReportCopyFileStatus(0, FStore, NewFileName);
    FSessionManager->StartProgress();
    try {
      const int64_t size = source->GetSize();
      std::vector<char> buffer(static_cast<size_t>(kCopyChunk));
      int64_t copied = 0;
      bool goOn = true;
      // An empty source skips the loop, which also keeps the percentage from dividing by zero, and
      // counts as completed.
      while (goOn && copied < size) {
        const int32_t want = int32_t(std::min<int64_t>(kCopyChunk, size - copied));
        const int32_t n = source->Read(buffer.data(), want);
        // At least one byte is still due here, so reading none means the file ended before the
        // size taken at the start.
        if (n <= 0) FSessionManager->RaiseStoreFileReadError(FStore, FileToCopy);
        copied += n;
        // A file of 150000 bytes goes in chunks of 65536, 65536 and 18928 bytes and reports 43, 87
        // and 100 percent. The product is 64-bit, so large files do not overflow it.
        goOn = FSessionManager->SetProgress(int32_t(copied * 100 / size));
        if (dest->Write(buffer.data(), n) != n)
          FSessionManager->RaiseStoreFileWriteError(FStore, NewFileName);
      }
      // A stop asked for at the last chunk still counts as cancelled, although all the bytes were
      // copied.
      completed = goOn && copied >= size;
    } catch (...) {
      // Progress is ended on the failing path too, quietly, so that the copy's own error is the
      // one that travels on.
      ZQBQuietly([&] { FSessionManager->EndProgress(); });
      throw;
    }
    FSessionManager->EndProgress();
    if (completed) {
      // The work file has to be closed before it can be renamed.
      dest.reset();
      // The complete copy replaces an earlier file of the name.
      if (FFileManager->FileExists(destName, {})) FFileManager->DeleteFile(destName);
      FFileManager->RenameFile(workName, destName);
      FCopyCompleted = true;
      FSessionManager->ReportCopyFileStatus(2, FStore, FileToCopy);
    } else {
      dropWork();
      FSessionManager->ReportCopyFileStatus(1, FStore, FileToCopy);
    }
  } catch (...) {
    dropWork();
    ZQBQuietly([&] { FSessionManager->ReportCopyFileStatus(1, FStore, FileToCopy); });
    throw;
  }
}

void TZQBLocalStoreManager::RenameFile(const std::u16string& FileToRename,
                                       const std::u16string& NewFileName) {
  // Both names are checked against the store's folder, so a rename cannot move a file out of it.
  // Unlike CopyFile, this does not remove a file that already has the new name.
  FFileManager->RenameFile(GetFullFileName(FileToRename), GetFullFileName(NewFileName));
}

void TZQBLocalStoreManager::DeleteFile(const std::u16string& FileToDelete) {
  const std::u16string full = GetFullFileName(FileToDelete);
  if (FFileManager->FileExists(full, {})) FFileManager->DeleteFile(full);
}

// ---- The store itself -------------------------------------------------------------------------

void TZQBLocalStoreManager::Drop(bool KeepContents) {
  // Held to the end of the method, so each early return below releases it as well.
  TStoreLock lock(*this, ltExclusive);
  if (FStore->StoreType() == ZQBStoreTypeRemote) return;
  const std::u16string path = GetStorePath();
  if (KeepContents || !FFileManager->PathExists(path)) return;
  // Deletion works from a fresh listing. DeleteFile does not change that list, so the index stays
  // right while the files go, and the folder is removed last.
  RefreshFiles(u"*.*");
  for (int32_t i = 0; i < FilesList().NumStoreFiles(); ++i)
    DeleteFile(FilesList().StoreFiles(i).Name());
  FilesList().Clear();
  FFileManager->DeletePath(path);
}

void TZQBLocalStoreManager::Rename(const std::u16string& NewName) {
  TStoreLock lock(*this, ltExclusive);
  // Only the store object changes; GetStorePath works from the path and not the name, so the files
  // are found as before.
  FStore->SetName(NewName);
}

std::u16string TZQBLocalStoreManager::GetUniqueFileRoot(const std::u16string& Prefix,
                                                        const std::u16string& FileExt) {
  const std::u16string base = TZQBEnvironment::GetComputerName() +
                              LargeIntToString(TZQBEnvironment::GetProcessID()) +
                              LargeIntToString(TZQBEnvironment::GetThreadID()) +
                              LargeIntToString(TZQBEnvironment::GetTickCount());
  const std::u16string folder = IncludeTrailingBackslash(GetStorePath());
  // Counts up from 1 until no file has the name. Nothing is created here, so the root is free only
  // at the moment of the check, and it is returned without the extension.
  for (int64_t count = 1;; ++count) {
    const std::u16string root = MakeValidIdentifierName(base + Prefix + LargeIntToString(count));
    if (!FFileManager->FileExists(folder + root + FileExt, {})) return root;
  }
}
