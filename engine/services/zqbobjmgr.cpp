// Configuration-object files (see zqbobjmgr.h and README,
// Configuration-object files).
#include "engine/services/zqbobjmgr.h"

#include <cstring>

#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/services/zqblockmgr.h"

namespace {

constexpr int32_t ZQBMetadataErrorCode = 100;
constexpr int32_t ZQBUpdateErrorCode = 101;
// The body stream grows by pages: each write starts from an empty stream
// (its memory is given back after every read and write), so a larger step
// would allocate and clear more than the object needs every time.
constexpr int32_t ZQBConfigObjectStreamGrowth = 4096;

constexpr std::u16string_view ZQBEncryptionStatusText =
    u"The encryption status does not match the encryption status in the configuration or catalog";
constexpr std::u16string_view ZQBEncryptionPasswordText =
    u"The encryption password does not match the default or current engine encryption password, "
    u"which may be "
    u"caused by the character set not matching the character set in use by the engine";
constexpr std::u16string_view ZQBCharacterSetText =
    u"The character set does not match the character set in use by the engine";
constexpr std::u16string_view ZQBSignatureText =
    u"The signature does not match the default or current engine signature";
constexpr std::u16string_view ZQBShortFileText = u"The file is shorter than its header says";
constexpr std::u16string_view ZQBLongFileText = u"The file is longer than its header says";
constexpr std::u16string_view ZQBNoHeaderText = u"The file's header was never written";
constexpr std::u16string_view ZQBUpdateCounterText = u"The file's update counter is not valid";
constexpr std::u16string_view ZQBBodySizeText = u"The file's body size is not valid";
constexpr std::u16string_view ZQBReadOnlyText = u"The file is read-only";
constexpr std::u16string_view ZQBWriteFailedText = u"The file %s could not be written";
constexpr std::u16string_view ZQBFlushFailedText = u"The file %s could not be flushed: %s";
// A new file is written whole under this name, then renamed.
constexpr std::u16string_view ZQBNewFileExtension = u".New";

constexpr TZQBFileOptions ObjectFileOptions() { return TZQBFileOptions{foLockable}; }
constexpr TZQBFileOptions BackupFileOptions() { return TZQBFileOptions{foLockable, foExclusive}; }

// Empties the object stream when it goes out of scope (also on failure).
struct TZQBStreamEmptier {
  TZQBMemoryStream& Stream;
  ~TZQBStreamEmptier() { Stream.Truncate(); }
};

// Holds one lock of the object from construction to destruction.
class TZQBObjectLock {
 public:
  TZQBObjectLock(TZQBLockManager& Locks, TZQBLockableConfigObject* Object, TZQBLockType Type)
      : FLocks(Locks), FObject(Object), FType(Type) {
    FLocks.LockObject(FObject, FType, -1);
  }
  ~TZQBObjectLock() { FLocks.UnlockObject(FObject, FType); }
  TZQBObjectLock(const TZQBObjectLock&) = delete;
  TZQBObjectLock& operator=(const TZQBObjectLock&) = delete;

 private:
  TZQBLockManager& FLocks;
  TZQBLockableConfigObject* FObject;
  TZQBLockType FType;
};

bool AllZero(const uint8_t* Bytes, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i)
    if (Bytes[i] != 0) return false;
  return true;
}

}  // namespace

TZQBConfigObjectManager::TZQBConfigObjectManager(TZQBLockableConfigObject* ConfigObjectToManage,
                                                 TZQBLockManager* LockManagerToUse,
                                                 TZQBFileManager* FileManagerToUse)
    : FConfigObject(ConfigObjectToManage),
      FLockManager(LockManagerToUse),
      FFileManager(FileManagerToUse),
      FHeaderStream(
          std::make_unique<TZQBMemoryStream>(ConfigObjectToManage->GetConfigCharacterSet())),
      FConfigObjectStream(
          std::make_unique<TZQBMemoryStream>(ConfigObjectToManage->GetConfigCharacterSet())),
      FSignatureDigest(std::make_unique<TZQBDigest>()),
      FPasswordDigest(std::make_unique<TZQBDigest>()) {
  FConfigObjectStream->SetBlockSize(ZQBConfigObjectStreamGrowth);
}

TZQBConfigObjectManager::~TZQBConfigObjectManager() {
  FFileStream.reset();
  FOpened = false;
}

std::u16string TZQBConfigObjectManager::GetFullFileName() { return FFileName; }
std::u16string TZQBConfigObjectManager::GetFullBackupCopyFileName() { return FBackupCopyFileName; }

void TZQBConfigObjectManager::RaiseMetadataError(const std::u16string& Detail) {
  throw EZQBException(
      ZQBMetadataErrorCode,
      FormatMessageText(u"There is an error in the metadata for the %s %s (%s)",
                        {FConfigObject->GetTypeName(), FConfigObject->GetName(), Detail}));
}

void TZQBConfigObjectManager::RaiseReadOnlyError() {
  throw EZQBException(
      ZQBUpdateErrorCode,
      FormatMessageText(u"There was an error updating the %s %s (%s)",
                        {FConfigObject->GetTypeName(), FConfigObject->GetName(), ZQBReadOnlyText}));
}

void TZQBConfigObjectManager::RaiseWriteError(const std::u16string& Detail) {
  throw EZQBException(
      ZQBUpdateErrorCode,
      FormatMessageText(u"There was an error updating the %s %s (%s)",
                        {FConfigObject->GetTypeName(), FConfigObject->GetName(), Detail}));
}

void TZQBConfigObjectManager::RaiseWriteError(const TZQBFileStream& Stream) {
  RaiseWriteError(FormatMessageText(ZQBWriteFailedText, {Stream.FileName()}));
}

void TZQBConfigObjectManager::FlushStream(TZQBFileStream& Stream) {
  try {
    Stream.Flush();
  } catch (const EZQBBaseException& E) {
    RaiseWriteError(FormatMessageText(ZQBFlushFailedText, {Stream.FileName(), E.Message()}));
  }
}

void TZQBConfigObjectManager::DoFileCreated() {}
void TZQBConfigObjectManager::DoBeginUpdate() {}
void TZQBConfigObjectManager::DoFileRestored() {}
void TZQBConfigObjectManager::DoDropError(const std::u16string&) {}

void TZQBConfigObjectManager::Initialize() {
  FSignatureDigest->Assign(GetEngineSignatureDigest());
  FCharacterSet = FConfigObject->GetConfigCharacterSet();
  FPasswordDigest->Assign(GetEnginePasswordDigest());
  FEncrypted = GetEngineEncrypted();
  FHeaderStream->SetSize(ZQBConfigObjectHeaderSize);
  if (FEncrypted) {
    FHeaderStream->InitEncryption(*FPasswordDigest);
    FConfigObjectStream->InitEncryption(*FPasswordDigest);
  }
}

// ---- Header and body ---------------------------------------------------------------

void TZQBConfigObjectManager::ReadHeader() {
  TZQBMemoryStream& header = *FHeaderStream;
  header.SetSize(ZQBConfigObjectHeaderSize);
  std::memset(header.Memory(), 0, ZQBConfigObjectHeaderSize);
  const int64_t fileSize = FFileStream->Size();
  FTorn = false;
  FFileStream->Seek(0, orBeginning);
  // A file cut inside its header, or whose header was never written (zeros
  // are never the bytes of a written header, enciphered or not), is torn.
  if (FFileStream->Read(header.Memory(), ZQBConfigObjectHeaderSize) != ZQBConfigObjectHeaderSize ||
      fileSize < ZQBConfigObjectHeaderSize) {
    FTorn = true;
    RaiseMetadataError(std::u16string(ZQBShortFileText));
  }
  if (AllZero(header.Memory(), ZQBConfigObjectHeaderSize)) {
    FTorn = true;
    RaiseMetadataError(std::u16string(ZQBNoHeaderText));
  }
  const bool engineEncrypted = GetEngineEncrypted();
  if (engineEncrypted) {
    header.Position(0);
    header.Decrypt(ZQBConfigObjectHeaderSize);
  }
  header.Position(0);
  FSignatureDigest->Load(header);
  FCharacterSet = header.ReadInteger();
  FEncrypted = header.ReadBoolean();
  FPasswordDigest->Load(header);
  FUpdateCounter = header.ReadInteger();
  FCompressionLevel = header.ReadInteger();
  FConfigObjectSize = header.ReadInteger();

  if (engineEncrypted) {
    if (!FEncrypted) RaiseMetadataError(std::u16string(ZQBEncryptionStatusText));
    if (!FPasswordDigest->Compare(GetEnginePasswordDigest())) {
      RaiseMetadataError(std::u16string(ZQBEncryptionPasswordText));
    }
  } else if (FEncrypted) {
    RaiseMetadataError(std::u16string(ZQBEncryptionStatusText));
  }
  if (FCharacterSet != FConfigObject->GetConfigCharacterSet())
    RaiseMetadataError(std::u16string(ZQBCharacterSetText));
  if (!ValidateSignature(*FSignatureDigest)) RaiseMetadataError(std::u16string(ZQBSignatureText));
  // Every write stores 1 to 2,147,483,647, and 0 is what the manager holds
  // before it has read a header: a counter below 1 is damage, never a file
  // this engine wrote, and taken as it stands it would hide the body from
  // the next session.
  if (FUpdateCounter < 1) RaiseMetadataError(std::u16string(ZQBUpdateCounterText));
  // Every header is written whole, in one write, and states a body of whole
  // blocks: any other size is damage, never a write cut short.
  if (FConfigObjectSize < 0 || FConfigObjectSize % 8 != 0)
    RaiseMetadataError(std::u16string(ZQBBodySizeText));
  // Every complete write leaves the header and exactly the body it states.
  // A file of another size is torn only in front of the header its backup
  // copy carries: a write cuts the file and writes the body (flushed)
  // before the new header, so a write cut short leaves the old header,
  // which the copy taken before it holds too, in front of part or all of
  // the new body. A header of a later write than its copy stands in front
  // of a whole body: a file of another size was damaged after that write,
  // and the copy (one change older) must not quietly take its place.
  const int64_t stated = int64_t(ZQBConfigObjectHeaderSize) + FConfigObjectSize;
  if (fileSize != stated) {
    FTorn = BackupCopyHasUpdateCounter(FUpdateCounter);
    RaiseMetadataError(std::u16string(fileSize < stated ? ZQBShortFileText : ZQBLongFileText));
  }
}

void TZQBConfigObjectManager::ReadBody() {
  TZQBMemoryStream& body = *FConfigObjectStream;
  TZQBStreamEmptier emptier{body};
  // Every byte is read from the file over it (a short read fails below).
  body.SetSizeUnzeroed(FConfigObjectSize);
  FFileStream->Seek(ZQBConfigObjectHeaderSize, orBeginning);
  const int32_t got =
      FConfigObjectSize > 0 ? FFileStream->Read(body.Memory(), FConfigObjectSize) : 0;
  if (got != FConfigObjectSize) {
    FTorn = BackupCopyHasUpdateCounter(FUpdateCounter);
    RaiseMetadataError(std::u16string(ZQBShortFileText));
  }
  if (GetEngineEncrypted()) {
    body.Position(0);
    body.Decrypt(FConfigObjectSize);
  }
  body.Position(0);
  if (OnLoadConfigObject) OnLoadConfigObject(FConfigObject);
  try {
    FConfigObject->Load(body);
    FConfigObject->Validate();
  } catch (...) {
    // A whole body that does not load is torn only when the backup copy
    // carries the header's update counter: the body is written before the
    // header, so a write cut short leaves the old header in front of a
    // mixed body. A file damaged after its last complete write has a newer
    // counter than its copy, which is one change older: it is refused, not
    // quietly replaced by the copy.
    FTorn = BackupCopyHasUpdateCounter(FUpdateCounter);
    throw;
  }
  FConfigObject->SetLoaded(true);
  if (ConfigObjectChanged) ConfigObjectChanged(FConfigObject);
}

void TZQBConfigObjectManager::WriteBody() {
  TZQBMemoryStream& body = *FConfigObjectStream;
  TZQBStreamEmptier emptier{body};
  body.Truncate();
  if (FConfigObjectSize > body.Capacity()) body.SetCapacity(FConfigObjectSize);
  if (OnSaveConfigObject) OnSaveConfigObject(FConfigObject);
  FConfigObject->Save(body, false);
  if (ConfigObjectChanged) ConfigObjectChanged(FConfigObject);
  const int32_t used = body.Size();
  const int32_t padded = RoundUpToMultiple(used, 8);
  body.Position(used);
  for (int32_t i = used; i < padded; ++i) body.WriteByte(0);
  FConfigObjectSize = padded;
  if (GetEngineEncrypted()) {
    body.Position(0);
    body.Encrypt(padded);
  }
  FFileStream->SetSize(ZQBConfigObjectHeaderSize);
  FFileStream->Seek(ZQBConfigObjectHeaderSize, orBeginning);
  if (padded > 0 && FFileStream->Write(body.Memory(), padded) != padded)
    RaiseWriteError(*FFileStream);
}

void TZQBConfigObjectManager::WriteHeader() {
  FEncrypted = GetEngineEncrypted();
  // A new file (no header read yet: 0) starts at 1, as does the counter
  // after 2,147,483,647.
  FUpdateCounter = FUpdateCounter < 1 || FUpdateCounter >= 2147483647 ? 1 : FUpdateCounter + 1;
  TZQBMemoryStream& header = *FHeaderStream;
  header.SetSize(ZQBConfigObjectHeaderSize);
  std::memset(header.Memory(), 0, ZQBConfigObjectHeaderSize);
  header.Position(0);
  FSignatureDigest->Save(header);
  header.WriteInteger(FCharacterSet);
  header.WriteBoolean(FEncrypted);
  // An unenciphered file carries no digest of the password.
  if (FEncrypted) {
    FPasswordDigest->Save(header);
  } else {
    header.Position(header.Position() + 16);
  }
  header.WriteInteger(FUpdateCounter);
  header.WriteInteger(FCompressionLevel);
  header.WriteInteger(FConfigObjectSize);
  if (FEncrypted) {
    header.Position(0);
    header.Encrypt(ZQBConfigObjectHeaderSize);
  }
  FFileStream->Seek(0, orBeginning);
  if (FFileStream->Write(header.Memory(), ZQBConfigObjectHeaderSize) != ZQBConfigObjectHeaderSize)
    RaiseWriteError(*FFileStream);
  FlushStream(*FFileStream);
}

// ---- Opening -----------------------------------------------------------------------

bool TZQBConfigObjectManager::CheckForChanges() {
  if (FConfigObject->Temporary()) return false;
  const int32_t held = FUpdateCounter;
  try {
    ReadHeader();
    if (FUpdateCounter == held) return false;
    ReadBody();
  } catch (...) {
    // Nothing valid was read: the next check reads the file again.
    FUpdateCounter = 0;
    throw;
  }
  return true;
}

void TZQBConfigObjectManager::RestoreTornFile() {
  FLockManager->LockObject(FConfigObject, ltTransaction, -1);
  try {
    bool torn = false;
    try {
      ReadHeader();
      ReadBody();
    } catch (...) {
      torn = FTorn;
      if (!torn) throw;
    }
    if (torn) {
      FLockManager->LockObject(FConfigObject, ltWrite, -1);
      try {
        RestoreBackupCopy();
      } catch (...) {
        FLockManager->UnlockObject(FConfigObject, ltWrite);
        throw;
      }
      FLockManager->UnlockObject(FConfigObject, ltWrite);
    }
    FUpdateCounter = 0;
    FConfigObjectSize = 0;
    FLockManager->UnlockObject(FConfigObject, ltTransaction);
    if (torn) DoFileRestored();
  } catch (...) {
    FLockManager->UnlockObject(FConfigObject, ltTransaction);
    throw;
  }
}

void TZQBConfigObjectManager::OpenExistingFile() {
  FTorn = false;
  FFileStream = FFileManager->OpenFile(GetFullFileName(), ObjectFileOptions());
  try {
    if (!FConfigObject->ReadOnly() && FFileStream->Options().Contains(foReadOnly))
      FConfigObject->SetReadOnly(true);
    try {
      BeginRead();
      EndRead();
    } catch (...) {
      if (!FTorn || FConfigObject->ReadOnly() || FFileManager->VirtualOnly() ||
          !FFileManager->FileExists(GetFullBackupCopyFileName(), BackupFileOptions())) {
        throw;
      }
      // A write cut short by a crash: the backup copy holds the file as it was
      // before that update.
      RestoreTornFile();
      BeginRead();
      EndRead();
    }
  } catch (...) {
    FFileStream.reset();
    FUpdateCounter = 0;
    throw;
  }
}

void TZQBConfigObjectManager::OpenFile() {
  if (FConfigObject->Temporary()) return;
  const std::u16string name = GetFullFileName();
  if (FFileManager->FileExists(name, ObjectFileOptions())) {
    OpenExistingFile();
    return;
  }
  bool created = false;
  {
    TZQBObjectLock transaction(*FLockManager, FConfigObject, ltTransaction);
    if (FFileManager->FileExists(name, ObjectFileOptions())) {
      // Another session created it meanwhile.
      OpenExistingFile();
    } else {
      TZQBObjectLock write(*FLockManager, FConfigObject, ltWrite);
      try {
        CreateNewFile();
        created = true;
      } catch (...) {
        FFileStream.reset();
        FUpdateCounter = 0;
        FConfigObjectSize = 0;
        throw;
      }
    }
  }
  if (created) DoFileCreated();
}

void TZQBConfigObjectManager::CreateNewFile() {
  const std::u16string name = GetFullFileName();
  if (FFileManager->VirtualOnly()) {
    // Memory files do not outlive the process: nothing can tear them.
    FFileStream = FFileManager->CreateFile(name, ObjectFileOptions());
    WriteBody();
    WriteHeader();
    return;
  }
  // Written whole and flushed under another name first, so that the name is
  // never seen (by a crash or another process) without its complete header
  // and body.
  const std::u16string temporary = name + std::u16string(ZQBNewFileExtension);
  try {
    FFileStream = FFileManager->CreateFile(temporary, ObjectFileOptions());
    WriteBody();
    WriteHeader();
    FFileStream.reset();
    FFileManager->RenameFile(temporary, name);
  } catch (...) {
    FFileStream.reset();
    try {
      if (FFileManager->FileExists(temporary, ObjectFileOptions()))
        FFileManager->DeleteFile(temporary);
    } catch (...) {
      // The failure that brought us here is the one to report.
    }
    throw;
  }
  FFileStream = FFileManager->OpenFile(name, ObjectFileOptions());
}

void TZQBConfigObjectManager::CloseFile() { FFileStream.reset(); }

void TZQBConfigObjectManager::Open() {
  if (!FOpened) {
    OpenFile();
    FOpened = true;
  } else {
    BeginRead();
    EndRead();
  }
}

void TZQBConfigObjectManager::Close() {
  if (!FOpened) return;
  CloseFile();
  FOpened = false;
}

// ---- Reading and updating -------------------------------------------------------

void TZQBConfigObjectManager::BeginRead() {
  if (FUpdating) return;
  if (FReadLockCounter == 0) {
    const bool locked = FLockManager->LockObject(FConfigObject, ltRead, -1);
    if (locked || FConfigObjectSize == 0) {
      try {
        CheckForChanges();
      } catch (...) {
        if (locked) FLockManager->UnlockObject(FConfigObject, ltRead);
        throw;
      }
    }
  }
  ++FReadLockCounter;
  FConfigObject->SetModified(false);
}

void TZQBConfigObjectManager::EndRead() {
  if (FUpdating) return;
  if (FReadLockCounter <= 0) return;
  if (--FReadLockCounter == 0) FLockManager->UnlockObject(FConfigObject, ltRead);
}

void TZQBConfigObjectManager::BeginUpdate() {
  if (FConfigObject->ReadOnly()) RaiseReadOnlyError();
  if (FUpdating) return;
  FLockManager->LockObject(FConfigObject, ltTransaction, -1);
  try {
    CheckForChanges();
  } catch (...) {
    FLockManager->UnlockObject(FConfigObject, ltTransaction);
    throw;
  }
  FConfigObject->SetModified(false);
  FUpdating = true;
  DoBeginUpdate();
}

void TZQBConfigObjectManager::EndUpdate() {
  if (!FUpdating) return;
  if (FConfigObject->GetModified() && !FConfigObject->Temporary()) {
    TZQBObjectLock write(*FLockManager, FConfigObject, ltWrite);
    const int32_t updateCounter = FUpdateCounter;
    const int32_t objectSize = FConfigObjectSize;
    // A failed write whose restore did not finish left the file torn; the
    // backup copy then already holds the last complete version and must not
    // be replaced by a copy of the torn file.
    if (!FRestorePending) CreateBackupCopy();  // the file is untouched when this fails
    try {
      WriteBody();
      // The body is on the disk before the header that states it: a header
      // of this write never stands in front of a body cut short.
      FlushStream(*FFileStream);
      WriteHeader();
    } catch (...) {
      // The file goes back to what it was; the object keeps the changes and
      // the update stays open.
      FUpdateCounter = updateCounter;
      FConfigObjectSize = objectSize;
      FRestorePending = true;
      try {
        RestoreBackupCopy();
        FRestorePending = false;
        DropBackupCopy();
      } catch (...) {
        // Still torn: the next write or open puts the backup copy back.
      }
      throw;
    }
    FRestorePending = false;
  }
  FConfigObject->Reset();
  FLockManager->UnlockObject(FConfigObject, ltTransaction);
  FUpdating = false;
}

void TZQBConfigObjectManager::CancelUpdate() {
  if (!FUpdating) return;
  if (!FConfigObject->GetModified() || FConfigObject->Temporary()) {
    FConfigObject->Reset();
  } else {
    if (FRestorePending) {
      TZQBObjectLock write(*FLockManager, FConfigObject, ltWrite);
      RestoreBackupCopy();
      FRestorePending = false;
    }
    ReadHeader();
    ReadBody();
  }
  FLockManager->UnlockObject(FConfigObject, ltTransaction);
  FUpdating = false;
}

// ---- Backup copy ---------------------------------------------------------------------

void TZQBConfigObjectManager::CreateBackupCopy() {
  if (FFileManager->VirtualOnly()) return;
  // Written whole and flushed under another name, then put in place of the
  // previous copy: whatever fails or stops on the way, the name holds a
  // complete copy or none, and the file itself is untouched.
  const std::u16string name = GetFullBackupCopyFileName();
  const std::u16string temporary = name + std::u16string(ZQBNewFileExtension);
  try {
    {
      std::unique_ptr<TZQBFileStream> backup =
          FFileManager->CreateFile(temporary, BackupFileOptions());
      const int64_t size = FFileStream->Size();
      if (backup->CopyFrom(*FFileStream, 0) != size || backup->Size() != size)
        RaiseWriteError(*backup);
      FlushStream(*backup);
    }
    if (FFileManager->FileExists(name, BackupFileOptions())) FFileManager->DeleteFile(name);
    FFileManager->RenameFile(temporary, name);
  } catch (...) {
    try {
      if (FFileManager->FileExists(temporary, BackupFileOptions()))
        FFileManager->DeleteFile(temporary);
    } catch (...) {
      // The failure that brought us here is the one to report.
    }
    throw;
  }
}

bool TZQBConfigObjectManager::BackupCopyHasUpdateCounter(int32_t Counter) {
  if (FFileManager->VirtualOnly()) return false;
  try {
    const std::u16string name = GetFullBackupCopyFileName();
    if (!FFileManager->FileExists(name, BackupFileOptions())) return false;
    std::unique_ptr<TZQBFileStream> backup = FFileManager->OpenFile(name, BackupFileOptions());
    TZQBMemoryStream header(FHeaderStream->CharacterSet());
    header.SetSize(ZQBConfigObjectHeaderSize);
    if (backup->Read(header.Memory(), ZQBConfigObjectHeaderSize) != ZQBConfigObjectHeaderSize)
      return false;
    if (GetEngineEncrypted()) {
      header.InitEncryption(GetEnginePasswordDigest());
      header.Position(0);
      header.Decrypt(ZQBConfigObjectHeaderSize);
    }
    // Signature digest, character set, encrypted flag, password digest,
    // then the update counter.
    header.Position(16 + 4 + 1 + 16);
    return header.ReadInteger() == Counter;
  } catch (...) {
    return false;
  }
}

void TZQBConfigObjectManager::RestoreBackupCopy() {
  if (FFileManager->VirtualOnly()) return;
  const std::u16string name = GetFullBackupCopyFileName();
  if (!FFileManager->FileExists(name, BackupFileOptions())) return;
  std::unique_ptr<TZQBFileStream> backup = FFileManager->OpenFile(name, BackupFileOptions());
  FFileStream->SetSize(0);
  FFileStream->Seek(0, orBeginning);
  if (FFileStream->CopyFrom(*backup, 0) != backup->Size()) RaiseWriteError(*FFileStream);
  FlushStream(*FFileStream);
}

void TZQBConfigObjectManager::DropBackupCopy() {
  if (FFileManager->VirtualOnly()) return;
  const std::u16string name = GetFullBackupCopyFileName();
  if (FFileManager->FileExists(name, BackupFileOptions())) FFileManager->DeleteFile(name);
}

void TZQBConfigObjectManager::Drop() {
  if (FConfigObject->Temporary()) return;
  try {
    if (FFileStream && !FRestorePending) CreateBackupCopy();
  } catch (const EZQBBaseException& E) {
    DoDropError(E.Message());
  }
  try {
    Close();
  } catch (const EZQBBaseException& E) {
    DoDropError(E.Message());
  }
  try {
    FFileManager->DeleteFile(GetFullFileName());
  } catch (const EZQBBaseException& E) {
    DoDropError(E.Message());
  }
}
