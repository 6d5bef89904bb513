// Log manager and log file: one engine log per configuration, in which the
// sessions of every process record errors and other notable events as
// fixed-size records in a ring. TZQBLogManager appends under the log's
// transaction and write locks, lets readers walk the events from the oldest to
// the newest in batches of about 32 KB under the log's read lock, and notices
// appends by others through the event counter at the head of the file.
//
// Log file (integers little-endian):
//
//   offset                      width       field
//   0                           4           NextEventNumber: record the next event
//                                           goes to (1 for an empty log)
//   4 + (n - 1) * RecordSize    RecordSize  record n, n = 1, 2, ...
//
// RecordSize is 512 for an ANSI configuration and 1,024 for a Unicode one.
// Until the ring starts over the file ends after record NextEventNumber - 1;
// afterwards records NextEventNumber to the end are the oldest and records 1
// to NextEventNumber - 1 the newest. An append that would take the file past
// MaximumFileSize cuts it after record NextEventNumber - 1 and starts again at
// record 1 (a file always has room for one record). A NextEventNumber below 1
// or beyond the record after the last whole one the file holds is damage and
// is read as that record (the file's real end): no stored number makes an
// append grow the file. The record layout is in TZQBLogEvent below and in
// README, Log file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbredact.h"
#include "engine/services/zqblockmgr.h"

class TZQBFileManager;
class TZQBFileStream;
class TZQBLogManager;
class TZQBMemoryStream;

// The configuration's log object: a lockable configuration object with the
// log's regions of the configuration lock file (transaction 8,193 / 1 / index
// 2; read and write 8,194 / 4,096 / index 3).
class TZQBLog : public TZQBLockableConfigObject {
 public:
  int32_t GetLockSpaceOffset(TZQBLockType LockType) const override;
  int32_t GetLockSpaceRange(TZQBLockType LockType) const override;
  int32_t GetLockIndex(TZQBLockType LockType) const override;
};

enum TZQBLogCategory : int32_t { lcInformation, lcWarning, lcError };

// Longest texts a record keeps (characters; longer texts are cut when written).
inline constexpr int32_t ZQBLogDescriptionLength = 300;
// In ANSI a record with every text at its longest needs 545 bytes: the
// description is cut to 267 characters so that every record fits 512 bytes.
inline constexpr int32_t ZQBLogAnsiDescriptionLength = 267;
inline constexpr int32_t ZQBLogProductTypeLength = 10;
inline constexpr int32_t ZQBLogUserNameLength = 30;
inline constexpr int32_t ZQBLogProcessNameLength = 30;
inline constexpr int32_t ZQBLogSessionNameLength = 30;
inline constexpr int32_t ZQBLogSessionDescriptionLength = 60;
inline constexpr int32_t ZQBLogAddressLength = 16;

// One event. Record layout (texts: signed 32-bit character count, then the
// characters, one byte each in ANSI, two bytes UTF-16LE in Unicode), followed
// by zero bytes up to RecordSize:
//
//   field               type            at most
//   Category            32-bit          0 information, 1 warning, 2 error
//   FunctionCode        32-bit          function code of the operation
//   ErrorCode           32-bit          engine error code, 0 when none
//   Description         text            300 (ANSI: 267)
//   DateTime            64-bit          engine time stamp of the event
//   Version             64-bit          engine version in ten-thousandths (23,600)
//   Build               32-bit          engine build number
//   ProductType         text            10
//   UserName            text            30
//   ProcessName         text            30
//   ThreadID            32-bit
//   SessionID           32-bit
//   SessionName         text            30
//   SessionDescription  text            60
//   Address             text            16      a server session's client address
//   Encrypted           8-bit           1 when that client's connection is encrypted
//
// The description never carries the operand of a PASSWORD clause: Save
// writes RedactText(Description, DescriptionSecrets), the marks the parser
// made for statement text put into the description (zqbredact.h).
class TZQBLogEvent : public TZQBBaseObject {
 public:
  explicit TZQBLogEvent(TZQBLogManager* LogManagerToUse);
  TZQBLogEvent(const TZQBLogEvent&) = delete;
  TZQBLogEvent& operator=(const TZQBLogEvent&) = delete;

  TZQBLogManager* LogManager() const { return FLogManager; }

  int32_t Category = 0;
  int32_t FunctionCode = 0;
  int32_t ErrorCode = 0;
  std::u16string Description;
  // The PASSWORD operands in Description; not part of the record (what is
  // stored is already redacted, so a loaded event has none).
  std::vector<TZQBTextRange> DescriptionSecrets;
  int64_t DateTime = 0;
  int64_t Version = 0;
  int32_t Build = 0;
  std::u16string ProductType;
  std::u16string UserName;
  std::u16string ProcessName;
  int32_t ThreadID = 0;
  int32_t SessionID = 0;
  std::u16string SessionName;
  std::u16string SessionDescription;
  std::u16string Address;
  bool Encrypted = false;

  // "Information", "Warning", "Error" for 0, 1, 2; empty otherwise.
  std::u16string CategoryName() const;
  // The function code's display name.
  std::u16string FunctionName() const;

  void Assign(const TZQBLogEvent& FromEvent);
  // Every field equal (texts by EqualsIgnoreCase).
  bool Compare(const TZQBLogEvent& EventToCompare) const;
  // One record of the manager's RecordSize at the stream's position; the
  // position is left at the start of the next record. Load never reads past
  // its record.
  void Save(TZQBMemoryStream& Stream) const;
  void Load(TZQBMemoryStream& Stream);

 private:
  int32_t RecordSize() const;
  int32_t CharacterSet() const;

  TZQBLogManager* FLogManager;  // not owned
};

using TZQBLogNotifyEvent = std::function<void(TZQBLog* Log)>;

// States: closed / opened; while opened, idle, appending (Updating) or
// reading (ReadLockCounter > 0). NextEventNumber is read again from the file
// before every append and at the start of every read. One manager serves one
// session.
class TZQBLogManager : public TZQBBaseObject {
 public:
  TZQBLogManager(TZQBLog* LogToManage, TZQBLockManager* LockManagerToUse,
                 TZQBFileManager* FileManagerToUse);
  // Frees the file stream; derived managers close in their own destructors.
  ~TZQBLogManager() override;
  TZQBLogManager(const TZQBLogManager&) = delete;
  TZQBLogManager& operator=(const TZQBLogManager&) = delete;

  int32_t RecordSize() const { return FRecordSize; }
  TZQBLog* Log() const { return FLog; }
  TZQBLockManager* LockManager() const { return FLockManager; }
  TZQBFileManager* FileManager() const { return FFileManager; }
  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(const std::u16string& Value) { FFileName = Value; }
  std::u16string FullFileName() { return GetFullFileName(); }
  TZQBFileStream* FileStream() const { return FFileStream.get(); }
  // Bytes; the owner sets it from the settings' maximum log file size.
  int32_t MaximumFileSize() const { return FMaximumFileSize; }
  void SetMaximumFileSize(int32_t Value) { FMaximumFileSize = Value; }
  int32_t NextEventNumber() const { return FNextEventNumber; }
  bool Opened() const { return FOpened; }
  bool Updating() const { return FUpdating; }
  int32_t ReadLockCounter() const { return FReadLockCounter; }
  // The configuration's character set (that of the three streams).
  int32_t CharacterSet() const;

  TZQBLogNotifyEvent LogEventsChanged;
  // When set, an append leaves its flush to the handler instead of flushing
  // the file itself: an owner with many appenders (a server's sessions)
  // makes the log durable for all of them with one flush soon after (see
  // Flush). The event and the counter are written to the file at once, so
  // every session of every process sees the append as before.
  std::function<void()> DeferFlush;

  // Flushes the log file when it is open (the flush an append leaves to
  // DeferFlush; a flush through any session's manager covers the appends
  // of all of them).
  void Flush();

  // FileName here; the local log manager puts the configuration folder in front.
  virtual std::u16string GetFullFileName();
  // EZQBException 101 "There was an error updating the %s %s (%s)" with "The
  // file is read-only".
  [[noreturn]] virtual void RaiseReadOnlyError();
  virtual void OpenFile();
  virtual void CloseFile();

  void Open();
  void Close();
  // Close, then delete the file (failures travel on).
  void Drop();
  void LogEvent(const TZQBLogEvent& Event);
  void BeginRead();
  void EndRead();
  // Called between BeginRead and EndRead: every stored event once, oldest
  // first; false when there is none (left).
  bool First(TZQBLogEvent& Event);
  bool Next(TZQBLogEvent& Event);
  // Reads NextEventNumber from the file (when not empty); when it differs
  // from the one held, fires LogEventsChanged and answers true.
  bool CheckForChanges();

 private:
  void ReadHeader();
  void WriteHeader();
  // Reads the next batch into the read stream; false when nothing is left.
  bool ReadBatch();
  [[noreturn]] void RaiseWriteError();

  // Set at construction.
  int32_t FRecordSize;
  TZQBLog* FLog;                  // not owned
  TZQBLockManager* FLockManager;  // not owned
  TZQBFileManager* FFileManager;  // not owned
  std::unique_ptr<TZQBMemoryStream> FHeaderStream;
  std::unique_ptr<TZQBMemoryStream> FReadStream;
  std::unique_ptr<TZQBMemoryStream> FWriteStream;
  int32_t FBatchCapacity;
  // Used by one session at a time.
  std::u16string FFileName;
  std::unique_ptr<TZQBFileStream> FFileStream;
  int32_t FMaximumFileSize = 0;
  int32_t FNextEventNumber = 1;
  int32_t FNextEventReadNumber = 1;
  bool FLoopedOnce = false;
  bool FOpened = false;
  bool FUpdating = false;
  int32_t FReadLockCounter = 0;
  // The records of the current batch and the next one to hand out.
  int32_t FBatchRecords = 0;
  int32_t FBatchIndex = 0;
};
