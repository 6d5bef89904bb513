// Log manager and log file (see zqblogmgr.h and README, Log file).
#include "engine/services/zqblogmgr.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/services/zqbfunc.h"

namespace {

// Stores log events as fixed-size records behind a 4-byte head that holds the number of the next
// event, and reads them back oldest first. LogEvent appends under the log's transaction and write
// locks and starts again at record 1 when the next record would pass the maximum file size.
// BeginRead takes the read lock and refreshes the number from the head; First and Next then walk
// from that number to the end of the file and on from record 1 to the newest record, a batch at a
// time.
constexpr int32_t ZQBUpdateErrorCode = 101;
constexpr int32_t ZQBLogHeaderSize = 4;
constexpr int32_t ZQBLogBatchSize = 32768;  // a batch holds this less one record

// The size fixes the offset of each record in the file, so a log has to be read with the record
// size it was written with.
int32_t RecordSizeOf(int32_t CharacterSet) { return CharacterSet == 1 ? 1024 : 512; }

// The log file is neither lockable nor exclusive: its locks live in the lock
// file.
constexpr TZQBFileOptions LogFileOptions() { return TZQBFileOptions{}; }

// The size is capped before the cast, so that a huge string cannot turn into a negative length. An
// empty value is written as the integer 0 alone.
void WriteCutString(TZQBMemoryStream& Stream, const std::u16string& Value, int32_t MaxLength) {
  const int32_t length =
      std::min<int32_t>(int32_t(std::min<size_t>(Value.size(), 0x7FFFFFFF)), MaxLength);
  if (length == 0) {
    Stream.WriteInteger(0);
    return;
  }
  Stream.WriteString(Value, length);
}

}  // namespace

// ---- TZQBLog ------------------------------------------------------------------------

int32_t TZQBLog::GetLockSpaceOffset(TZQBLockType LockType) const {
  // A transaction lock maps to byte 8,193, read and write locks to the 4,096 bytes from 8,194. The
  // two do not overlap, so a session that holds the transaction lock shuts out other appenders but
  // not readers, until it asks for the write lock.
  return ZQBLockMap::LogSpace.Offset(LockType);
}

int32_t TZQBLog::GetLockSpaceRange(TZQBLockType LockType) const {
  return ZQBLockMap::LogSpace.Range(LockType);
}

int32_t TZQBLog::GetLockIndex(TZQBLockType LockType) const {
  return ZQBLockMap::LogSpace.Index(LockType);
}

// ---- TZQBLogEvent --------------------------------------------------------------------

TZQBLogEvent::TZQBLogEvent(TZQBLogManager* LogManagerToUse) : FLogManager(LogManagerToUse) {}

// Without a manager the event assumes character set 1 and 1,024 bytes, the same pair RecordSizeOf
// yields; the two fallbacks must stay in step.
int32_t TZQBLogEvent::CharacterSet() const { return FLogManager ? FLogManager->CharacterSet() : 1; }
int32_t TZQBLogEvent::RecordSize() const { return FLogManager ? FLogManager->RecordSize() : 1024; }

std::u16string TZQBLogEvent::CategoryName() const {
  switch (Category) {
    case lcInformation:
      return u"Information";
    case lcWarning:
      return u"Warning";
    case lcError:
      return u"Error";
    // Load takes the category from the file unchecked, so a value outside the three can arrive
    // here.
    default:
      return u"";
  }
}

std::u16string TZQBLogEvent::FunctionName() const { return GetFunctionCodeName(FunctionCode); }

void TZQBLogEvent::Assign(const TZQBLogEvent& FromEvent) {
  Category = FromEvent.Category;
  FunctionCode = FromEvent.FunctionCode;
  ErrorCode = FromEvent.ErrorCode;
  Description = FromEvent.Description;
  // The ranges are positions in Description and have to travel with it, or Save would redact the
  // wrong characters. FLogManager is not copied: the target keeps its own record size.
  DescriptionSecrets = FromEvent.DescriptionSecrets;
  DateTime = FromEvent.DateTime;
  Version = FromEvent.Version;
  Build = FromEvent.Build;
  ProductType = FromEvent.ProductType;
  UserName = FromEvent.UserName;
  ProcessName = FromEvent.ProcessName;
  ThreadID = FromEvent.ThreadID;
  SessionID = FromEvent.SessionID;
  SessionName = FromEvent.SessionName;
  SessionDescription = FromEvent.SessionDescription;
  Address = FromEvent.Address;
  Encrypted = FromEvent.Encrypted;
}

// Text is compared without regard to case, and DescriptionSecrets is left out. An event read back
// from the file can differ from the one logged, because Save cuts long strings and redacts the
// description.
bool TZQBLogEvent::Compare(const TZQBLogEvent& E) const {
  return Category == E.Category && FunctionCode == E.FunctionCode && ErrorCode == E.ErrorCode &&
         EqualsIgnoreCase(Description, E.Description) && DateTime == E.DateTime &&
         Version == E.Version && Build == E.Build && EqualsIgnoreCase(ProductType, E.ProductType) &&
         EqualsIgnoreCase(UserName, E.UserName) && EqualsIgnoreCase(ProcessName, E.ProcessName) &&
         ThreadID == E.ThreadID && SessionID == E.SessionID &&
         EqualsIgnoreCase(SessionName, E.SessionName) &&
         EqualsIgnoreCase(SessionDescription, E.SessionDescription) &&
         EqualsIgnoreCase(Address, E.Address) && Encrypted == E.Encrypted;
}

void TZQBLogEvent::Save(TZQBMemoryStream& Stream) const {
  const int32_t start = Stream.Position();
  const int32_t recordSize = RecordSize();
  const int32_t descriptionLength =
      CharacterSet() == 1 ? ZQBLogDescriptionLength : ZQBLogAnsiDescriptionLength;
  // The fields carry no tags: Load reads them back purely by order and type, so a change here
  // needs the same change there and makes existing logs unreadable.
  Stream.WriteInteger(Category);
  Stream.WriteInteger(FunctionCode);
  Stream.WriteInteger(ErrorCode);
  // Secrets never reach the log file.
  WriteCutString(Stream, RedactText(Description, DescriptionSecrets), descriptionLength);
  Stream.WriteLargeInt(DateTime);
  Stream.WriteLargeInt(Version);
  Stream.WriteInteger(Build);
  WriteCutString(Stream, ProductType, ZQBLogProductTypeLength);
  WriteCutString(Stream, UserName, ZQBLogUserNameLength);
  WriteCutString(Stream, ProcessName, ZQBLogProcessNameLength);
  Stream.WriteInteger(ThreadID);
  Stream.WriteInteger(SessionID);
  WriteCutString(Stream, SessionName, ZQBLogSessionNameLength);
  WriteCutString(Stream, SessionDescription, ZQBLogSessionDescriptionLength);
  WriteCutString(Stream, Address, ZQBLogAddressLength);
  Stream.WriteBoolean(Encrypted);
  // Unused bytes up to the record's end are zero.
  while (Stream.Position() < start + recordSize) Stream.WriteByte(0);
  Stream.Position(start + recordSize);
}

void TZQBLogEvent::Load(TZQBMemoryStream& Stream) {
  const int32_t start = Stream.Position();
  const int32_t recordSize = RecordSize();
  // The fields are read from a copy of this record alone, so that a damaged
  // count can never reach into the next record.
  TZQBMemoryStream record(Stream.CharacterSet());
  record.SetSize(recordSize);
  // A start at or beyond the stream's end gives 0 and a cut-off last record its remaining bytes,
  // so the copy stays inside the source.
  const int32_t available = std::clamp(Stream.Size() - start, 0, recordSize);
  if (available > 0) std::memcpy(record.Memory(), Stream.Memory() + start, size_t(available));
  record.Position(0);
  Category = record.ReadInteger();
  FunctionCode = record.ReadInteger();
  ErrorCode = record.ReadInteger();
  record.ReadString(Description);
  // The stored text was redacted by Save; ranges left from an earlier use of this event would
  // point into a different text.
  DescriptionSecrets.clear();
  DateTime = record.ReadLargeInt();
  Version = record.ReadLargeInt();
  Build = record.ReadInteger();
  record.ReadString(ProductType);
  record.ReadString(UserName);
  record.ReadString(ProcessName);
  ThreadID = record.ReadInteger();
  SessionID = record.ReadInteger();
  record.ReadString(SessionName);
  record.ReadString(SessionDescription);
  record.ReadString(Address);
  Encrypted = record.ReadBoolean();
  // Records are found by size, not by where their last field ended.
  Stream.Position(start + recordSize);
}

// ---- TZQBLogManager ----------------------------------------------------------------------

TZQBLogManager::TZQBLogManager(TZQBLog* LogToManage, TZQBLockManager* LockManagerToUse,
                               TZQBFileManager* FileManagerToUse)
    : FRecordSize(RecordSizeOf(LogToManage->GetConfigCharacterSet())),
      FLog(LogToManage),
      FLockManager(LockManagerToUse),
      FFileManager(FileManagerToUse),
      FHeaderStream(std::make_unique<TZQBMemoryStream>(LogToManage->GetConfigCharacterSet())),
      FReadStream(std::make_unique<TZQBMemoryStream>(LogToManage->GetConfigCharacterSet())),
      FWriteStream(std::make_unique<TZQBMemoryStream>(LogToManage->GetConfigCharacterSet())),
      FBatchCapacity(ZQBLogBatchSize - FRecordSize) {
  FHeaderStream->SetSize(ZQBLogHeaderSize);
  // Room for 31 records of 1,024 bytes (31,744) or 63 of 512 bytes (32,256).
  FReadStream->SetCapacity(FBatchCapacity);
  FWriteStream->SetCapacity(FRecordSize);
}

TZQBLogManager::~TZQBLogManager() {
  FFileStream.reset();
  FOpened = false;
}

int32_t TZQBLogManager::CharacterSet() const { return FWriteStream->CharacterSet(); }

std::u16string TZQBLogManager::GetFullFileName() { return FFileName; }

void TZQBLogManager::RaiseReadOnlyError() {
  throw EZQBException(
      ZQBUpdateErrorCode,
      FormatMessageText(u"There was an error updating the %s %s (%s)",
                        {FLog->GetTypeName(), FLog->GetName(), u"The file is read-only"}));
}

void TZQBLogManager::RaiseWriteError() {
  throw EZQBException(
      ZQBUpdateErrorCode,
      FormatMessageText(u"There was an error updating the %s %s (%s)",
                        {FLog->GetTypeName(), FLog->GetName(), u"The file could not be written"}));
}

void TZQBLogManager::OpenFile() {
  // One step of the storage: two sessions opening a log nobody has made yet
  // share the new file, and neither truncates what the other already wrote.
  FFileStream = FFileManager->OpenOrCreateFile(GetFullFileName(), LogFileOptions());
  // A file that could be opened only for reading makes the log itself read-only, which LogEvent
  // tests before it takes a lock. CloseFile does not undo this.
  if (!FLog->ReadOnly() && FFileStream->Options().Contains(foReadOnly)) FLog->SetReadOnly(true);
}

void TZQBLogManager::CloseFile() { FFileStream.reset(); }

void TZQBLogManager::Open() {
  if (FOpened) return;
  OpenFile();
  // Set after OpenFile, so that an open that raises leaves the manager closed and can be tried
  // again.
  FOpened = true;
}

void TZQBLogManager::Close() {
  if (!FOpened) return;
  CloseFile();
  FOpened = false;
}

void TZQBLogManager::Drop() {
  Close();
  FFileManager->DeleteFile(GetFullFileName());
}

// A file too short for a head, or a short read, leaves the number already in memory, which is then
// clamped like one from the file. With 1,024-byte records a size of 3,076 holds (3,076 - 4) /
// 1,024 = 3 records, so a head of 50 becomes 4 and one of -7 becomes 1; an empty file gives 1.
void TZQBLogManager::ReadHeader() {
  const int64_t size = FFileStream->Size();
  if (size >= ZQBLogHeaderSize) {
    FFileStream->Seek(0, orBeginning);
    int32_t value = 0;
    if (FFileStream->ReadInteger(value) == ZQBLogHeaderSize) FNextEventNumber = value;
  }
  // The next event goes at most right behind the last whole record the file
  // holds: a number below 1 would place records in front of the head, and a
  // number beyond the file (a damaged head) would make the next append grow
  // the file up to it.
  const int64_t held = size > ZQBLogHeaderSize ? (size - ZQBLogHeaderSize) / FRecordSize : 0;
  FNextEventNumber =
      int32_t(std::clamp<int64_t>(FNextEventNumber, 1, std::min<int64_t>(held + 1, INT32_MAX)));
}

void TZQBLogManager::WriteHeader() {
  FHeaderStream->Position(0);
  FHeaderStream->WriteInteger(FNextEventNumber);
  FFileStream->Seek(0, orBeginning);
  if (FFileStream->Write(FHeaderStream->Memory(), ZQBLogHeaderSize) != ZQBLogHeaderSize)
    RaiseWriteError();
  // With DeferFlush set the callback runs in place of the flush, and the written bytes may still
  // be unflushed when LogEvent returns; Flush can force them out later.
  if (DeferFlush)
    DeferFlush();
  else
    FFileStream->Flush();
}

void TZQBLogManager::Flush() {
  if (FOpened && FFileStream) FFileStream->Flush();
}

// Compares just the next event number before and after reading the head; the records themselves
// are not looked at.
bool TZQBLogManager::CheckForChanges() {
  const int32_t held = FNextEventNumber;
  ReadHeader();
  if (FNextEventNumber == held) return false;
  if (LogEventsChanged) LogEventsChanged(FLog);
  return true;
}

void TZQBLogManager::LogEvent(const TZQBLogEvent& Event) {
  if (FLog->ReadOnly()) RaiseReadOnlyError();
  // When FUpdating is already set, the transaction lock belongs to whoever set it: this call
  // neither takes nor releases it, and it trusts the number in memory.
  const bool began = !FUpdating;
  if (began) {
    FLockManager->LockObject(FLog, ltTransaction, -1);
    try {
      // The head must be read under the transaction lock; otherwise two sessions could append at
      // the same number.
      ReadHeader();
    } catch (...) {
      FLockManager->UnlockObject(FLog, ltTransaction);
      throw;
    }
    FUpdating = true;
  }
  try {
    FWriteStream->SetSize(FRecordSize);
    FWriteStream->Position(0);
    // The record is built before the write lock is taken, so readers are kept out only during the
    // file work and an error in Save leaves the file untouched.
    Event.Save(*FWriteStream);
    FLockManager->LockObject(FLog, ltWrite, -1);
    try {
      // The end of the file if the event went to the next number. With 1,024-byte records and a
      // maximum of 10,000, event 9 ends at 9,220 and fits; event 10 would end at 10,244, so the
      // file is cut to 9 records and the event becomes record 1. The cut also drops old records
      // behind this point when the maximum was lowered. A maximum below one record still keeps
      // one.
      const int64_t end = int64_t(FNextEventNumber) * FRecordSize + ZQBLogHeaderSize;
      if (int64_t(FMaximumFileSize) < end) {
        FFileStream->SetSize(ZQBLogHeaderSize + int64_t(FNextEventNumber - 1) * FRecordSize);
        FNextEventNumber = 1;
      }
      FFileStream->Seek(ZQBLogHeaderSize + int64_t(FNextEventNumber - 1) * FRecordSize,
                        orBeginning);
      if (FFileStream->Write(FWriteStream->Memory(), FRecordSize) != FRecordSize) RaiseWriteError();
      // Advanced only after a complete write. If the head then fails to be written, the next
      // LogEvent that takes the transaction lock reads the number from the file again.
      ++FNextEventNumber;
      if (LogEventsChanged) LogEventsChanged(FLog);
      WriteHeader();
    } catch (...) {
      FLockManager->UnlockObject(FLog, ltWrite);
      throw;
    }
    FLockManager->UnlockObject(FLog, ltWrite);
  } catch (...) {
    if (began) {
      // Cleared on failure too, or later calls would skip the transaction lock and the reading of
      // the head.
      FUpdating = false;
      FLockManager->UnlockObject(FLog, ltTransaction);
    }
    throw;
  }
  if (began) {
    FUpdating = false;
    FLockManager->UnlockObject(FLog, ltTransaction);
  }
}

void TZQBLogManager::BeginRead() {
  // The head is read again only for a newly taken lock. While a read lock is held no other session
  // can get the write lock an append needs, so nested calls can keep the number.
  if (FLockManager->LockObject(FLog, ltRead, -1)) {
    ++FReadLockCounter;
    try {
      CheckForChanges();
    } catch (...) {
      --FReadLockCounter;
      FLockManager->UnlockObject(FLog, ltRead);
      throw;
    }
  } else {
    ++FReadLockCounter;
  }
}

void TZQBLogManager::EndRead() {
  // An EndRead without a BeginRead is ignored and cannot push the counter below zero.
  if (FReadLockCounter <= 0) return;
  if (--FReadLockCounter == 0) FLockManager->UnlockObject(FLog, ltRead);
}

// Reads in two legs. With 10 records in the file and next number 4, the first leg returns records
// 4 to 10, the oldest; its short read sets FLoopedOnce, and the second leg returns 1 to 3, the
// newest. If the file has not wrapped (next number 11), the first leg finds nothing and the loop
// goes straight on to records 1 to 10.
bool TZQBLogManager::ReadBatch() {
  FBatchRecords = 0;
  FBatchIndex = 0;
  for (;;) {
    int64_t wanted = FBatchCapacity - FBatchCapacity % FRecordSize;
    if (FLoopedOnce) {
      // The second leg stops in front of the next event number, where the first leg began, so no
      // record is returned twice.
      wanted =
          std::min<int64_t>(wanted, int64_t(FNextEventNumber - FNextEventReadNumber) * FRecordSize);
      if (wanted <= 0) return false;
    }
    FReadStream->SetSize(wanted);
    FFileStream->Seek(ZQBLogHeaderSize + int64_t(FNextEventReadNumber - 1) * FRecordSize,
                      orBeginning);
    const int32_t got = FFileStream->Read(FReadStream->Memory(), int32_t(wanted));
    // The division drops an incomplete record at the end of the file.
    const int32_t records = got > 0 ? got / FRecordSize : 0;
    FReadStream->Position(0);
    if (!FLoopedOnce && int64_t(records) * FRecordSize < wanted) {
      // The end of the file: the newest records follow from record 1.
      FLoopedOnce = true;
      FNextEventReadNumber = 1;
      if (records == 0) continue;
      FBatchRecords = records;
      return true;
    }
    if (records == 0) return false;
    FNextEventReadNumber += records;
    FBatchRecords = records;
    return true;
  }
}

bool TZQBLogManager::First(TZQBLogEvent& Event) {
  // Once the file has wrapped, the record that the next event will overwrite is the oldest one.
  FNextEventReadNumber = FNextEventNumber;
  FLoopedOnce = false;
  FBatchRecords = 0;
  FBatchIndex = 0;
  return Next(Event);
}

bool TZQBLogManager::Next(TZQBLogEvent& Event) {
  if (FBatchIndex >= FBatchRecords && !ReadBatch()) return false;
  // Load starts at the stream's position, so it is set from the index for each record.
  FReadStream->Position(FBatchIndex * FRecordSize);
  Event.Load(*FReadStream);
  ++FBatchIndex;
  return true;
}
