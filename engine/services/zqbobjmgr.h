// Configuration-object files: the configuration (".ZQBCfg") and each database
// catalogue (".ZQBCat") are kept whole in one file, a 56-byte header followed by
// the object's saved form. TZQBConfigObjectManager reads and writes that file
// for one lockable configuration object: readers hold the object's read lock,
// an update holds its transaction lock throughout and its write lock while
// writing; every write raises the update counter, through which other sessions
// and processes notice the change. Durability (see README, Configuration-
// object files): an update first writes the backup copy whole under its name
// + ".New", flushes it and renames it over the previous copy, and only then
// rewrites the file in place, so the backup copy is only ever a complete
// earlier version and a failed copy leaves the file untouched; a failed
// rewrite puts the backup copy back; a torn file (a rewrite cut short by a
// crash) is put back from it when the file is opened. A new file is written
// whole under its name + ".New", flushed and renamed, so a failed or
// interrupted creation leaves no file under the name.
//
// File layout (integers little-endian, signed 32-bit):
//
//   offset  width  field             meaning
//   0       16     SignatureDigest   MD5 of the engine signature (configured or built-in)
//   16      4      CharacterSet      0 ANSI, 1 Unicode: the engine that wrote the file
//   20      1      Encrypted         1 when header and body are enciphered
//   21      16     PasswordDigest    MD5 of the encryption password; 16 zero bytes
//                                    when the file is not enciphered
//   37      4      UpdateCounter     +1 on every write; 2,147,483,647 is followed by 1;
//                                    a new file starts at 1; a stored counter below
//                                    1 is damage (error 100)
//   41      4      CompressionLevel  recorded only: the body is never compressed
//   45      4      ConfigObjectSize  body length, a multiple of 8
//   49      7      padding           zero bytes up to HeaderSize 56
//   56      n      body              the object's Save form, zero-padded to a multiple of 8
//
// When GetEngineEncrypted, the 56 header bytes and the body are each one
// Blowfish-CBC message keyed by the engine's password digest. The backup copy
// (FullBackupCopyFileName) is a byte-for-byte copy of the whole file.
//
// States: closed (no file stream) / opened; while opened, idle, reading
// (ReadLockCounter > 0) or updating (Updating: the transaction lock is held
// from BeginUpdate to EndUpdate or CancelUpdate; BeginRead and EndRead do
// nothing meanwhile). UpdateCounter 0 means no header has been read. A manager
// is used by one session at a time. See README, Configuration-object files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/zqbcommon.h"

class TZQBConfigObject;
class TZQBDigest;
class TZQBFileManager;
class TZQBFileStream;
class TZQBLockableConfigObject;
class TZQBLockManager;
class TZQBMemoryStream;

using TZQBConfigObjectNotifyEvent = std::function<void(TZQBConfigObject* ConfigObject)>;

inline constexpr int32_t ZQBConfigObjectHeaderSize = 56;

class TZQBConfigObjectManager : public TZQBBaseObject {
 public:
  TZQBConfigObjectManager(TZQBLockableConfigObject* ConfigObjectToManage,
                          TZQBLockManager* LockManagerToUse, TZQBFileManager* FileManagerToUse);
  // Frees the file stream; derived managers close in their own destructors.
  ~TZQBConfigObjectManager() override;
  TZQBConfigObjectManager(const TZQBConfigObjectManager&) = delete;
  TZQBConfigObjectManager& operator=(const TZQBConfigObjectManager&) = delete;

  TZQBLockableConfigObject* ConfigObject() const { return FConfigObject; }
  TZQBLockManager* LockManager() const { return FLockManager; }
  TZQBFileManager* FileManager() const { return FFileManager; }
  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(const std::u16string& Value) { FFileName = Value; }
  const std::u16string& BackupCopyFileName() const { return FBackupCopyFileName; }
  void SetBackupCopyFileName(const std::u16string& Value) { FBackupCopyFileName = Value; }
  int32_t CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(int32_t Value) { FCompressionLevel = Value; }
  std::u16string FullFileName() { return GetFullFileName(); }
  std::u16string FullBackupCopyFileName() { return GetFullBackupCopyFileName(); }
  static constexpr int32_t HeaderSize() { return ZQBConfigObjectHeaderSize; }
  TZQBFileStream* FileStream() const { return FFileStream.get(); }
  bool Opened() const { return FOpened; }
  bool Updating() const { return FUpdating; }
  int32_t ReadLockCounter() const { return FReadLockCounter; }
  int32_t UpdateCounter() const { return FUpdateCounter; }
  int32_t ConfigObjectSize() const { return FConfigObjectSize; }
  int32_t CharacterSet() const { return FCharacterSet; }
  bool Encrypted() const { return FEncrypted; }

  // Events: before the object is saved, before it is loaded, after either.
  TZQBConfigObjectNotifyEvent OnSaveConfigObject;
  TZQBConfigObjectNotifyEvent OnLoadConfigObject;
  TZQBConfigObjectNotifyEvent ConfigObjectChanged;

  // False for a temporary object. Otherwise reads and checks the header; when
  // its update counter is the one held, false; else reads the body into the
  // object and answers true.
  virtual bool CheckForChanges();
  // FileName and BackupCopyFileName here; subclasses put the folder in front.
  virtual std::u16string GetFullFileName();
  virtual std::u16string GetFullBackupCopyFileName();
  // EZQBException 100 "There is an error in the metadata for the %s %s (%s)".
  [[noreturn]] virtual void RaiseMetadataError(const std::u16string& Detail);
  // EZQBException 101 "There was an error updating the %s %s (%s)" with "The
  // file is read-only".
  [[noreturn]] virtual void RaiseReadOnlyError();
  // Nothing here.
  virtual void DoFileCreated();
  virtual void DoBeginUpdate();
  // A torn file was put back from its backup copy at open: nothing here; the
  // derived managers log an error event naming the file and what was lost.
  virtual void DoFileRestored();
  // A failed step of Drop, with the system's text: nothing here; the derived
  // managers log a warning event.
  virtual void DoDropError(const std::u16string& ErrorMessage);
  virtual void OpenFile();
  virtual void CloseFile();
  virtual const TZQBDigest& GetEngineSignatureDigest() = 0;
  virtual bool ValidateSignature(const TZQBDigest& Digest) = 0;
  virtual bool GetEngineEncrypted() = 0;
  virtual const TZQBDigest& GetEnginePasswordDigest() = 0;

  // Takes the engine's digests, character set and encryption decision and
  // keys the streams; the owner calls it after setting the file names and
  // before Open.
  void Initialize();
  // Not opened: OpenFile. Opened: a refresh (BeginRead, EndRead).
  void Open();
  void Close();
  void BeginRead();
  void EndRead();
  void BeginUpdate();
  void EndUpdate();
  void CancelUpdate();
  void CreateBackupCopy();
  void RestoreBackupCopy();
  void DropBackupCopy();
  // For an object that is not temporary: backup copy, Close, delete the file;
  // failures go to DoDropError, not to the caller.
  void Drop();

 private:
  void ReadHeader();
  void ReadBody();
  void WriteBody();
  void WriteHeader();
  // Opens the existing file and reads it (BeginRead, EndRead); a torn file is
  // put back from its backup copy first.
  void OpenExistingFile();
  // Under the transaction and write locks: whether the file still is torn,
  // and if so the backup copy is put back.
  void RestoreTornFile();
  // Whether the backup copy's header carries Counter as its update counter.
  bool BackupCopyHasUpdateCounter(int32_t Counter);
  // Creates the missing file (under the transaction and write locks) and
  // leaves it open in FileStream.
  void CreateNewFile();
  // Error 101 with Detail; the stream form names the file that could not be
  // written.
  [[noreturn]] void RaiseWriteError(const std::u16string& Detail);
  [[noreturn]] void RaiseWriteError(const TZQBFileStream& Stream);
  // The stream's Flush; a failure becomes error 101 naming the file.
  void FlushStream(TZQBFileStream& Stream);

  // Set at construction.
  TZQBLockableConfigObject* FConfigObject;  // not owned
  TZQBLockManager* FLockManager;            // not owned
  TZQBFileManager* FFileManager;            // not owned
  std::unique_ptr<TZQBMemoryStream> FHeaderStream;
  std::unique_ptr<TZQBMemoryStream> FConfigObjectStream;
  std::unique_ptr<TZQBDigest> FSignatureDigest;
  std::unique_ptr<TZQBDigest> FPasswordDigest;
  // Used by one session at a time.
  std::u16string FFileName;
  std::unique_ptr<TZQBFileStream> FFileStream;
  std::u16string FBackupCopyFileName;
  int32_t FConfigObjectSize = 0;
  int32_t FCharacterSet = 0;
  bool FEncrypted = false;
  bool FOpened = false;
  int32_t FReadLockCounter = 0;
  int32_t FUpdateCounter = 0;
  int32_t FCompressionLevel = 0;
  bool FUpdating = false;
  // Set by the last read when the file was shorter than its header says or
  // the object refused its body.
  bool FTorn = false;
  // A rewrite of the file failed and putting the backup copy back failed
  // too: the file may be torn and the backup copy holds the last complete
  // version, so no new backup copy is taken from the file until it is
  // written or restored.
  bool FRestorePending = false;
};
