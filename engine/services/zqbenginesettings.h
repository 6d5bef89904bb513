// Settings of one engine: the character set of engine text, the names and
// extensions of every engine file, the signature whose digest heads each engine
// file and client/server frame, the passwords whose digests key the cipher of
// encrypted files and frames, buffered file I/O with per-file overrides, the
// configuration log's size and categories, and statement logging.
//
// Invariant: a setting that shapes files or open objects changes only while its
// owner is closed. Every checked setter and Assign first calls CheckNotOpen
// ("MODIFY ENGINE"), which raises error 408 while the owner is open; a setter
// given the value it already holds does nothing and checks nothing. Only
// StatementLogging, MinStatementExecutionTime, MaxLoggedStatements and
// DeferredWriteLimit change while the owner is open. The owner (the engine manager, or a session for its
// own copy) tells the settings whether it is open with SetOpened, and the engine
// manager hands its logged-statements list over with SetLoggedStatements.
//
// The built-in signature and the built-in password are compiled defaults of
// their settings. They only obfuscate: anyone holding a build can read files and
// frames enciphered with the default password. They are never logged or shown.
//
// Digests: MD5 of the text's bytes in the current character set: set 1 the
// UTF-16LE code units (two bytes a character, low byte first), set 0 the text
// in the ANSI code page (one byte a character). At creation all four digests are
// computed as UTF-16LE. Not thread-safe: settings are changed before the owner
// opens, by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbcommon.h"

class TZQBDigest;
class TZQBEngineManagerSettings;
class TZQBLoggedStatements;

// One per-file override of the buffering parameters.
class TZQBBufferedFileIOSetting : public TZQBBaseObject {
 public:
  TZQBBufferedFileIOSetting() = default;
  TZQBBufferedFileIOSetting(const std::u16string& AFileName, int32_t AFileBufferBlockSize,
                            int32_t AMaximumFileBufferSize, int32_t AFileBufferFlushAge,
                            bool AFileBufferFlushDisk);
  TZQBBufferedFileIOSetting(const TZQBBufferedFileIOSetting&) = delete;
  TZQBBufferedFileIOSetting& operator=(const TZQBBufferedFileIOSetting&) = delete;

  // Overwrites the five fields.
  void Update(const std::u16string& AFileName, int32_t AFileBufferBlockSize,
              int32_t AMaximumFileBufferSize, int32_t AFileBufferFlushAge,
              bool AFileBufferFlushDisk);
  void Assign(const TZQBBufferedFileIOSetting& FromSetting);

  // File-name mask: '*' matches any run of characters, without regard to case.
  const std::u16string& FileName() const { return FFileName; }
  // Cache block size in KB.
  int32_t FileBufferBlockSize() const { return FFileBufferBlockSize; }
  // Cache size in MB.
  int32_t MaximumFileBufferSize() const { return FMaximumFileBufferSize; }
  // Age after which modified blocks are written back (the file manager's unit).
  int32_t FileBufferFlushAge() const { return FFileBufferFlushAge; }
  // A write-back also flushes the operating system's buffers.
  bool FileBufferFlushDisk() const { return FFileBufferFlushDisk; }

  // The two sizes in bytes, computed in 64 bits so that no value overflows
  // (a cache of 2048 MB and more does not fit 32 bits). Negative values give 0.
  int64_t FileBufferBlockSizeInBytes() const;
  int64_t MaximumFileBufferSizeInBytes() const;

 private:
  std::u16string FFileName;
  int32_t FFileBufferBlockSize = 0;
  int32_t FMaximumFileBufferSize = 0;
  int32_t FFileBufferFlushAge = 0;
  bool FFileBufferFlushDisk = false;
};

// The per-file overrides in insertion order. Every change first calls the
// owner's CheckNotOpen("MODIFY ENGINE").
class TZQBBufferedFileIOSettings : public TZQBBaseObject {
 public:
  explicit TZQBBufferedFileIOSettings(TZQBEngineManagerSettings* Owner);
  ~TZQBBufferedFileIOSettings() override;
  TZQBBufferedFileIOSettings(const TZQBBufferedFileIOSettings&) = delete;
  TZQBBufferedFileIOSettings& operator=(const TZQBBufferedFileIOSettings&) = delete;

  // Overwrites the entry whose FileName equals AFileName (ignoring case and
  // trailing spaces), else appends a new one.
  void Add(const std::u16string& AFileName, int32_t AFileBufferBlockSize,
           int32_t AMaximumFileBufferSize, int32_t AFileBufferFlushAge, bool AFileBufferFlushDisk);
  // Removes and frees the entry with an equal FileName, keeping the order of
  // the rest; false when there is none.
  bool Remove(const std::u16string& AFileName);
  void Clear();
  // Same count as the source, then the five fields of each entry by position.
  void Assign(const TZQBBufferedFileIOSettings& FromSettings);
  // The last entry whose mask matches AFileName (case-insensitive, no escape
  // character); nullptr when none does. No open check.
  TZQBBufferedFileIOSetting* Find(const std::u16string& AFileName) const;

  int32_t Count() const { return static_cast<int32_t>(FFileSettings.size()); }
  TZQBBufferedFileIOSetting& FileSettings(int32_t Index) const { return *FFileSettings[Index]; }

 private:
  void CheckNotOpen();
  void Grow();

  TZQBEngineManagerSettings* FOwner;  // not owned
  std::vector<std::unique_ptr<TZQBBufferedFileIOSetting>> FFileSettings;
};

// Two operations on a LogCategories value: bit (Category mod 32).
bool IsLogCategoryIncluded(int32_t Categories, int32_t Category);
void IncludeLogCategory(int32_t& Categories, int32_t Category);

class TZQBEngineManagerSettings : public TZQBBaseObject {
 public:
  TZQBEngineManagerSettings();
  ~TZQBEngineManagerSettings() override;
  TZQBEngineManagerSettings(const TZQBEngineManagerSettings&) = delete;
  TZQBEngineManagerSettings& operator=(const TZQBEngineManagerSettings&) = delete;

  // Raises EZQBException 408 "The ZorbricDB engine cannot be open when
  // performing this operation (<Operation>)".
  [[noreturn]] virtual void RaiseEngineOpenError(const std::u16string& Operation);
  // RaiseEngineOpenError(Operation) when the owner is open; otherwise nothing.
  virtual void CheckNotOpen(const std::u16string& Operation);

  // ---- Owner state -----------------------------------------------------------
  // Whether the owner (engine manager or session) is open; set by the owner.
  bool Opened() const { return FOpened; }
  void SetOpened(bool Value) { FOpened = Value; }
  // The engine's logged-statements list (not owned); nil for a session's copy.
  TZQBLoggedStatements* LoggedStatements() const { return FLoggedStatements; }
  void SetLoggedStatements(TZQBLoggedStatements* Value) { FLoggedStatements = Value; }

  // ---- Settings --------------------------------------------------------------
  int32_t CharacterSet() const { return FCharacterSet; }
  // 0 ANSI, 1 Unicode; recomputes all four digests in the new set.
  void SetCharacterSet(int32_t Value);
  bool BufferedFileIO() const { return FBufferedFileIO; }
  void SetBufferedFileIO(bool Value);
  TZQBBufferedFileIOSettings& BufferedFileIOSettings() const { return *FBufferedFileIOSettings; }
  int32_t BufferedFileIOFlushInterval() const { return FBufferedFileIOFlushInterval; }
  void SetBufferedFileIOFlushInterval(int32_t Value);
  const std::u16string& Signature() const { return FSignature; }
  void SetSignature(const std::u16string& Value);
  const TZQBDigest& SignatureDigest() const { return *FSignatureDigest; }
  const TZQBDigest& DefaultSignatureDigest() const { return *FDefaultSignatureDigest; }
  const std::u16string& EncryptionPassword() const { return FEncryptionPassword; }
  void SetEncryptionPassword(const std::u16string& Value);
  const TZQBDigest& EncryptionPasswordDigest() const { return *FEncryptionPasswordDigest; }
  const std::u16string& CommsEncryptionPassword() const { return FCommsEncryptionPassword; }
  void SetCommsEncryptionPassword(const std::u16string& Value);
  const TZQBDigest& CommsEncryptionPasswordDigest() const { return *FCommsEncryptionPasswordDigest; }
  bool ConfigMemory() const { return FConfigMemory; }
  void SetConfigMemory(bool Value);
  bool ConfigMemorySessionIsolation() const { return FConfigMemorySessionIsolation; }
  void SetConfigMemorySessionIsolation(bool Value);
  const std::u16string& ConfigPath() const { return FConfigPath; }
  void SetConfigPath(const std::u16string& Value);
  const std::u16string& ConfigName() const { return FConfigName; }
  void SetConfigName(const std::u16string& Value);
  const std::u16string& ConfigExtension() const { return FConfigExtension; }
  void SetConfigExtension(const std::u16string& Value);
  const std::u16string& LockExtension() const { return FLockExtension; }
  void SetLockExtension(const std::u16string& Value);
  const std::u16string& LogExtension() const { return FLogExtension; }
  void SetLogExtension(const std::u16string& Value);
  int32_t MaximumLogFileSize() const { return FMaximumLogFileSize; }
  // Values below 262144 store 262144.
  void SetMaximumLogFileSize(int32_t Value);
  int32_t LogCategories() const { return FLogCategories; }
  void SetLogCategories(int32_t Value);
  const std::u16string& CatalogName() const { return FCatalogName; }
  void SetCatalogName(const std::u16string& Value);
  const std::u16string& CatalogExtension() const { return FCatalogExtension; }
  void SetCatalogExtension(const std::u16string& Value);
  const std::u16string& RowExtension() const { return FRowExtension; }
  void SetRowExtension(const std::u16string& Value);
  const std::u16string& IndexExtension() const { return FIndexExtension; }
  void SetIndexExtension(const std::u16string& Value);
  const std::u16string& BlobExtension() const { return FBlobExtension; }
  void SetBlobExtension(const std::u16string& Value);
  const std::u16string& PublishExtension() const { return FPublishExtension; }
  void SetPublishExtension(const std::u16string& Value);
  const std::u16string& CopyExtension() const { return FCopyExtension; }
  void SetCopyExtension(const std::u16string& Value);
  const std::u16string& BackupExtension() const { return FBackupExtension; }
  void SetBackupExtension(const std::u16string& Value);
  const std::u16string& UpdateExtension() const { return FUpdateExtension; }
  void SetUpdateExtension(const std::u16string& Value);
  const std::u16string& TempTablesPath() const { return FTempTablesPath; }
  void SetTempTablesPath(const std::u16string& Value);
  // Kept as a setting only: user passwords are stored as salted hashes, so the
  // Users table never shows one whatever this flag says.
  bool ShowPasswords() const { return FShowPasswords; }
  void SetShowPasswords(bool Value);
  bool ShowCatalogInfo() const { return FShowCatalogInfo; }
  void SetShowCatalogInfo(bool Value);
  bool CacheModuleLibraries() const { return FCacheModuleLibraries; }
  void SetCacheModuleLibraries(bool Value);
  // Plain field: may change at any time.
  bool StatementLogging() const { return FStatementLogging; }
  void SetStatementLogging(bool Value) { FStatementLogging = Value; }
  uint32_t MinStatementExecutionTime() const { return FMinStatementExecutionTime; }
  // No open check; the current value is ignored, 0 logs every statement.
  // While open, drops the logged statements faster than the new minimum.
  void SetMinStatementExecutionTime(uint32_t Value);
  int32_t MaxLoggedStatements() const { return FMaxLoggedStatements; }
  // The memory of changed buffers (their bytes and objects) one table file
  // keeps while its writes are deferred (a transaction): past it the file
  // moves them to a spill file of its own until the commit (default 64 MiB). Plain field:
  // may change at any time; values below 1 mean the default.
  int64_t DeferredWriteLimit() const { return FDeferredWriteLimit; }
  void SetDeferredWriteLimit(int64_t Value) {
    FDeferredWriteLimit = Value > 0 ? Value : DefaultDeferredWriteLimit;
  }
  static constexpr int64_t DefaultDeferredWriteLimit = int64_t(64) * 1024 * 1024;
  // No open check; values below 1 and the current value are ignored. While
  // open, sets the logged-statements list's MaxCount.
  void SetMaxLoggedStatements(int32_t Value);

  // True when DigestToValidate equals SignatureDigest or DefaultSignatureDigest.
  bool ValidateSignature(const TZQBDigest& DigestToValidate) const;
  // Whether a password is still the built-in default (the owner warns once per
  // open when an encrypted file or connection relies on it).
  bool UsesDefaultEncryptionPassword() const;
  bool UsesDefaultCommsEncryptionPassword() const;

  // Nil does nothing. Otherwise CheckNotOpen, then copies every setting; the
  // digests are copied, not recomputed; the statement-logging values are plain
  // copies without the side effects of their setters.
  void Assign(const TZQBEngineManagerSettings* FromSettings);

 private:
  void ComputeDigest(TZQBDigest& Digest, const std::u16string& Text) const;
  void SetName(std::u16string& Field, const std::u16string& Value);
  void SetFlag(bool& Field, bool Value);

  bool FOpened = false;
  TZQBLoggedStatements* FLoggedStatements = nullptr;  // not owned

  int32_t FCharacterSet;
  bool FBufferedFileIO = false;
  std::unique_ptr<TZQBBufferedFileIOSettings> FBufferedFileIOSettings;
  int32_t FBufferedFileIOFlushInterval;
  std::u16string FSignature;
  std::unique_ptr<TZQBDigest> FSignatureDigest;
  std::unique_ptr<TZQBDigest> FDefaultSignatureDigest;
  std::u16string FEncryptionPassword;
  std::unique_ptr<TZQBDigest> FEncryptionPasswordDigest;
  std::u16string FCommsEncryptionPassword;
  std::unique_ptr<TZQBDigest> FCommsEncryptionPasswordDigest;
  bool FConfigMemory = false;
  bool FConfigMemorySessionIsolation = false;
  std::u16string FConfigPath;
  std::u16string FConfigName;
  std::u16string FConfigExtension;
  std::u16string FLockExtension;
  std::u16string FLogExtension;
  int32_t FMaximumLogFileSize;
  int32_t FLogCategories;
  std::u16string FCatalogName;
  std::u16string FCatalogExtension;
  std::u16string FRowExtension;
  std::u16string FIndexExtension;
  std::u16string FBlobExtension;
  std::u16string FPublishExtension;
  std::u16string FCopyExtension;
  std::u16string FBackupExtension;
  std::u16string FUpdateExtension;
  std::u16string FTempTablesPath;
  bool FShowPasswords;
  bool FShowCatalogInfo;
  bool FCacheModuleLibraries = false;
  bool FStatementLogging = false;
  uint32_t FMinStatementExecutionTime;
  int32_t FMaxLoggedStatements;
  int64_t FDeferredWriteLimit = DefaultDeferredWriteLimit;
};
