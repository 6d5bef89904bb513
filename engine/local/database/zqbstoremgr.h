// The local store manager: one local store (a named folder of files) of a
// local session. It opens and closes the store under the store's lock in the
// configuration's lock file, lists the store's files, streams one file in or
// out at a time, copies, renames and deletes files, drops and renames the
// store and makes unique file names.
//
//   closed --Open [store lock; folder made when missing]--> open (UseCount 1)
//   open --Open--> open (UseCount + 1)
//   open --Close (UseCount to 0), or Close(true) [transfer cancelled,
//          lock released]--> closed
//
// Store path: the store's Path when it is absolute, else the configuration
// path with a trailing backslash, then the store's Path. Every file name the
// operations take is a plain name inside that folder: no "\", "/" or ":", no
// NUL, not "." or ".." (1306 of the store otherwise), so that no name given
// in a statement reaches a file outside the store. A listing's pattern is one
// plain name that may hold wildcards.
//
// A copy and a streamed write put the new file under its name + ".Tmp" and
// give it its name only when complete (EndWriteFile), so that a failed or
// cancelled transfer leaves neither a partial file nor a damaged earlier
// file of that name.
//
// A store manager belongs to one session and is used by one thread at a
// time; between sessions and processes the store's lock (shared for use,
// exclusive for drop and rename) keeps a store in use from being dropped.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "engine/services/zqbstoremgr.h"

class TZQBConfigObject;
class TZQBEngineManagerSettings;
class TZQBFileManager;
class TZQBFileStream;
class TZQBLockManager;
class TZQBStore;

// Function code of a failed close: "Close Store".
inline constexpr int32_t ZQBCloseStoreFunctionCode = 39;
// Error codes of the store manager (each with the store's type name, its
// name and the operation text or path).
inline constexpr int32_t ZQBStoreNotOpenErrorCode = 402;
inline constexpr int32_t ZQBStoreReadOnlyErrorCode = 403;
inline constexpr int32_t ZQBStorePathNotFoundErrorCode = 401;

// What a local store manager asks of its session: the configuration's lock
// manager, the configuration path, the log, progress, the copy's status
// messages and the store file errors. The local session provides it.
class TZQBLocalStoreSession {
 public:
  virtual ~TZQBLocalStoreSession() = default;
  virtual TZQBLockManager& ConfigLockManager() = 0;
  virtual TZQBEngineManagerSettings& EngineSettings() = 0;
  virtual void LogException(const std::exception& E, int32_t FunctionCode) = 0;
  virtual void StartProgress() = 0;
  virtual void EndProgress() = 0;
  // False when the user asked to stop.
  virtual bool SetProgress(int32_t PercentDone) = 0;
  // Phase 0 start, 1 did not complete, 2 success.
  virtual void ReportCopyFileStatus(int32_t Phase, TZQBConfigObject* Store,
                                    const std::u16string& FileName) = 0;
  // "Error reading from the file %s" / "Error writing to the file %s" of
  // the store (1306).
  [[noreturn]] virtual void RaiseStoreFileReadError(TZQBStore* Store,
                                                    const std::u16string& FileName) = 0;
  [[noreturn]] virtual void RaiseStoreFileWriteError(TZQBStore* Store,
                                                     const std::u16string& FileName) = 0;
  // The character set of the headers the file list reads (0 ANSI, 1
  // Unicode): the session's.
  virtual int32_t CharacterSet() { return 1; }
};

class TZQBLocalStoreManager : public TZQBStoreManager {
 public:
  // Keeps the three references; opens nothing.
  TZQBLocalStoreManager(TZQBStore* StoreToManage, TZQBFileManager* FileManagerToUse,
                        TZQBLocalStoreSession* SessionManagerToUse);
  // Close(true); never raises.
  ~TZQBLocalStoreManager() override;
  TZQBLocalStoreManager(const TZQBLocalStoreManager&) = delete;
  TZQBLocalStoreManager& operator=(const TZQBLocalStoreManager&) = delete;

  TZQBLocalStoreSession* SessionManager() const { return FSessionManager; }
  TZQBStore* Store() const { return FStore; }
  TZQBFileManager* FileManager() const { return FFileManager; }
  int32_t UseCount() const { return FUseCount; }
  bool Reading() const { return FReading; }
  bool Writing() const { return FWriting; }
  // The last CopyFile completed (false when it was cancelled or failed).
  bool CopyCompleted() const { return FCopyCompleted; }
  // The stream of the file being read or written (nullptr: none).
  TZQBFileStream* FileStream() const { return FFileStream.get(); }

  // ---- TZQBStoreManager ----
  void Open(TZQBLockType StoreLockType) override;
  void Close(bool ForceClose) override;
  // FilesToList: a plain name with wildcards ("*.*": every file). Each
  // entry is filled by ReadStoreFileHeader.
  void RefreshFiles(const std::u16string& FilesToList) override;
  // A backup or update file of this engine (by its extension and signature)
  // gets the details of its header; any other file, and one whose header is
  // short, of another signature or claims more than 4096 tables, is an
  // ordinary file with its file-system dates and size. Always True.
  bool ReadStoreFileHeader(TZQBStoreFile& Entry, TZQBFileStream& FileStream);
  int64_t BeginReadFile(const std::u16string& FileToRead) override;
  int32_t ReadFile(TZQBMemoryStream& DestStream, int32_t BytesToRead) override;
  void CancelReadFile() override;
  void EndReadFile() override;
  // The file is written under its name + ".Tmp"; EndWriteFile flushes it to
  // disk, gives it its name (an earlier file of the name steps aside as
  // name + ".Old" and goes once the new name is in place) and flushes the
  // folder, so that a file that has its name is whole.
  void BeginWriteFile(const std::u16string& FileToWrite) override;
  int32_t WriteFile(TZQBMemoryStream& SourceStream, int32_t BytesToWrite) override;
  void CancelWriteFile() override;
  void EndWriteFile() override;
  void CopyFile(const std::u16string& FileToCopy, const std::u16string& NewFileName) override;
  void RenameFile(const std::u16string& FileToRename, const std::u16string& NewFileName) override;
  // A missing file is no error.
  void DeleteFile(const std::u16string& FileToDelete) override;

  // ---- the local store's own ----
  [[noreturn]] virtual void RaiseNotOpenError(const std::u16string& OperationText);
  [[noreturn]] virtual void RaiseReadOnlyError(const std::u16string& OperationText);
  [[noreturn]] virtual void RaisePathNotFoundError(const std::u16string& Path);
  // Makes a missing store folder (401 when it cannot be made).
  virtual void InternalOpen();
  // Cancels a read or a write in progress (the read first).
  virtual void InternalClose(bool ForceClose);
  // Under the exclusive store lock: a local store's files and folder are
  // deleted unless KeepContents (a remote store is left alone).
  virtual void Drop(bool KeepContents);
  // Under the exclusive store lock: the store object takes NewName; the
  // folder keeps its name.
  virtual void Rename(const std::u16string& NewName);

  // The store object's lock in the configuration's lock manager; ltNone
  // does nothing (false).
  bool LockStore(TZQBLockType StoreLockType);
  void UnlockStore(TZQBLockType StoreLockType);
  // A name root (computer name, process, thread, ticks, Prefix, a count) no
  // file Root + FileExt of the store has.
  std::u16string GetUniqueFileRoot(const std::u16string& Prefix, const std::u16string& FileExt);

  // The store's folder (see above), and the full name of a plain file name
  // in it (1306 for any other name).
  std::u16string GetStorePath();
  std::u16string GetFullFileName(const std::u16string& FileName);

 private:
  void FreeStream();

  TZQBLocalStoreSession* FSessionManager;  // not owned
  TZQBStore* FStore;                       // the configuration's
  int32_t FUseCount = 0;
  bool FClosing = false;
  bool FReading = false;
  bool FWriting = false;
  bool FCopyCompleted = false;
  TZQBFileManager* FFileManager;  // not owned
  std::unique_ptr<TZQBFileStream> FFileStream;
  std::u16string FWritingName;  // full name of the file being written
};
