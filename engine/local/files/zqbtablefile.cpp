// Table file base: header, buffer cache, read and write runs, flush with the
// Writing flag, change detection. See zqbtablefile.h and README, Table files.
#include "engine/local/files/zqbtablefile.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbmath.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/values/zqbvalue.h"
#include "engine/values/zqbvaluelist.h"

namespace {

// 16 zero bytes: the password digest of a file that is not encrypted.
void ClearDigest(TZQBDigest& Digest) {
  const uint8_t zeros[16] = {};
  Digest.Read(zeros);
}

// The most released savepoint images a file keeps for later copies.
constexpr size_t kMaxSpareSavepointImages = 8;
constexpr size_t kMaxKeptSavepointImages = 64;
// A level's images are searched in order up to this many.
constexpr size_t kLinearSavepointImages = 12;

}  // namespace

// ---- Buffer map ---------------------------------------------------------------

TZQBTableFileBufferMap::~TZQBTableFileBufferMap() { Clear(); }

void TZQBTableFileBufferMap::Put(uint32_t Key, TLeaf* Leaf) {
  TSlot entry{Leaf, Key, uint32_t(Home(Key))};
  size_t distance = 0;  // of entry from its home
  for (size_t i = entry.Home;; i = (i + 1) & FMask, ++distance) {
    TSlot& slot = FSlots[i];
    if (slot.Leaf == nullptr) {
      slot = entry;
      return;
    }
    // The slot's entry lies nearer its home: it moves on instead.
    const size_t theirs = (i - slot.Home) & FMask;
    if (theirs < distance) {
      std::swap(slot, entry);
      distance = theirs;
    }
  }
}

TZQBTableFileBufferMap::TLeaf* TZQBTableFileBufferMap::TakeLeaf(uint32_t Key) {
  TLeaf* leaf = FindLeaf(Key);
  if (leaf == nullptr) {
    if (2 * (FLeafCount + 1) > FSlots.size()) Grow();
    auto made = std::make_unique<TLeaf>();
    Put(Key, made.get());
    leaf = made.release();
    ++FLeafCount;
  }
  FLastLeaf = leaf;
  FLastKey = Key;
  return leaf;
}

void TZQBTableFileBufferMap::Map(int32_t Number, TZQBTableFileBuffer* Buffer, TLeaf* Leaf) {
  if (Leaf == nullptr) Leaf = TakeLeaf(LeafKey(Number));
  assert(Leaf->Slots[LeafIndex(Number)] == nullptr);
  Leaf->Slots[LeafIndex(Number)] = Buffer;
  ++Leaf->Count;
  ++FCount;
}

void TZQBTableFileBufferMap::Add(int32_t Number, std::unique_ptr<TZQBTableFileBuffer> Buffer) {
  TLeaf* leaf = TakeLeaf(LeafKey(Number));
  assert(leaf->Slots[LeafIndex(Number)] == nullptr);
  Map(Number, Buffer.release(), leaf);
}

TZQBTableFileBuffer* TZQBTableFileBufferMap::FindOrAdd(int32_t Number, TZQBTableFileBuffer* Buffer) {
  TLeaf* leaf = TakeLeaf(LeafKey(Number));
  if (TZQBTableFileBuffer* mapped = leaf->Slots[LeafIndex(Number)]) return mapped;
  Map(Number, Buffer, leaf);
  return nullptr;
}

TZQBTableFileBuffer* TZQBTableFileBufferMap::Unmap(uint32_t Key, TLeaf* Leaf, uint32_t Index) {
  TZQBTableFileBuffer* buffer = Leaf->Slots[Index];
  Leaf->Slots[Index] = nullptr;
  --FCount;
  if (--Leaf->Count > 0) return buffer;
  // The leaf goes: the slots behind its own move back by one until a free
  // slot or one at its home, so that the run stays ordered by distance with
  // no gap inside.
  size_t gap = Locate(Key);
  assert(gap != kAbsent);
  for (size_t j = (gap + 1) & FMask; FSlots[j].Leaf != nullptr && FSlots[j].Home != j;
       j = (j + 1) & FMask) {
    FSlots[gap] = FSlots[j];
    gap = j;
  }
  FSlots[gap] = TSlot();
  --FLeafCount;
  if (FLastLeaf == Leaf) FLastLeaf = nullptr;
  delete Leaf;
  return buffer;
}

bool TZQBTableFileBufferMap::Rekey(int32_t OldNumber, int32_t NewNumber) {
  TLeaf* from = FindLeaf(LeafKey(OldNumber));
  if (from == nullptr || from->Slots[LeafIndex(OldNumber)] == nullptr) return false;
  if (OldNumber == NewNumber) return true;
  // A buffer is never mapped twice: the new number must be free.
  TLeaf* to = FindLeaf(LeafKey(NewNumber));
  if (to != nullptr && to->Slots[LeafIndex(NewNumber)] != nullptr) return false;
  // The buffer is mapped under its new number before it leaves the old one
  // (a shared leaf is not freed in between); a failure to make a leaf
  // leaves the map as it was.
  TZQBTableFileBuffer* buffer = from->Slots[LeafIndex(OldNumber)];
  Map(NewNumber, buffer, to);
  Unmap(LeafKey(OldNumber), from, LeafIndex(OldNumber));
  return true;
}

void TZQBTableFileBufferMap::Erase(int32_t Number) { Take(Number); }

std::unique_ptr<TZQBTableFileBuffer> TZQBTableFileBufferMap::Take(int32_t Number) {
  TLeaf* leaf = FindLeaf(LeafKey(Number));
  if (leaf == nullptr || leaf->Slots[LeafIndex(Number)] == nullptr) return nullptr;
  return std::unique_ptr<TZQBTableFileBuffer>(Unmap(LeafKey(Number), leaf, LeafIndex(Number)));
}

void TZQBTableFileBufferMap::Clear() {
  for (TSlot& slot : FSlots) {
    if (slot.Leaf == nullptr) continue;
    for (TZQBTableFileBuffer*& buffer : slot.Leaf->Slots) {
      delete buffer;
      buffer = nullptr;
    }
    delete slot.Leaf;
    slot = TSlot();
  }
  FLeafCount = 0;
  FCount = 0;
  FLastLeaf = nullptr;
}

void TZQBTableFileBufferMap::Grow() {
  const size_t capacity = FSlots.empty() ? 64 : 2 * FSlots.size();
  std::vector<TSlot> old(capacity);
  old.swap(FSlots);
  FMask = capacity - 1;
  FShift = 64 - std::countr_zero(capacity);
  for (const TSlot& slot : old)
    if (slot.Leaf != nullptr) Put(slot.Key, slot.Leaf);
}

// ---- Owner --------------------------------------------------------------------

void TZQBTableFileOwner::RaiseMetadataError(const std::u16string& Detail) {
  throw EZQBException(ZQBTableMetadataErrorCode,
                      FormatMessageText(ZQBTableMetadataErrorText,
                                        {TableTypeName(), TableName(), Detail}));
}

void TZQBTableFileOwner::RaiseWriteNotCompletedError() {
  RaiseMetadataError(std::u16string(ZQBWriteNotCompletedText));
  // An override of RaiseMetadataError must raise; should one return, the
  // standard error still leaves.
  throw EZQBException(ZQBTableMetadataErrorCode,
                      FormatMessageText(ZQBTableMetadataErrorText,
                                        {TableTypeName(), TableName(),
                                         std::u16string(ZQBWriteNotCompletedText)}));
}

// ---- Buffer -------------------------------------------------------------------

TZQBTableFileBuffer::TZQBTableFileBuffer(TZQBTableFileManager* Owner)
    : TZQBTableFileBuffer(Owner, 0) {}

TZQBTableFileBuffer::TZQBTableFileBuffer(TZQBTableFileManager* Owner, int32_t Capacity,
                                         bool ZeroFilled)
    : FTableFileManager(Owner), FStream(Owner->TableManager()->Settings().CharacterSet()) {
  const int32_t size = Owner->BufferStreamSize();
  if (ZeroFilled) {
    if (Capacity > size) FBufferStream->SetCapacity(Capacity);
    FBufferStream->SetSize(size);
  } else {
    FBufferStream->SetSizeUnzeroed(std::max(Capacity, size));
    // The room past the stored size is zero, as in a zero-filled buffer.
    if (Capacity > size)
      std::memset(FBufferStream->Memory() + size, 0, size_t(Capacity - size));
    FBufferStream->SetSize(size);
  }
  FBufferStream->Position(0);
}

TZQBTableFileBuffer::TZQBTableFileBuffer(TZQBTableFileManager* Owner, uint8_t* Bytes)
    : FTableFileManager(Owner), FStream(Owner->TableManager()->Settings().CharacterSet()) {
  FBufferStream->SetMemory(Bytes, Owner->BufferStreamSize());
}

TZQBTableFileBuffer::~TZQBTableFileBuffer() = default;

void TZQBTableFileBuffer::SetNextNumber(int32_t Value) {
  if (FNextNumber != Value) {
    FNextNumber = Value;
    FModified = true;
  }
}

int32_t TZQBTableFileBuffer::GetHeaderSize() { return 4; }

void TZQBTableFileBuffer::ReadBytes(TZQBMemoryStream& Stream) {
  const int32_t size = FTableFileManager->BufferSize();
  const int32_t count = std::max(0, std::min({size, Stream.Size() - Stream.Position(),
                                              FBufferStream->Size()}));
  if (count > 0)
    std::memcpy(FBufferStream->Memory(), Stream.Memory() + Stream.Position(), size_t(count));
  Stream.Position(Stream.Position() + size);
}

void TZQBTableFileBuffer::WriteBytes(TZQBMemoryStream& Stream) {
  const int32_t size = FTableFileManager->BufferSize();
  Stream.Write(FBufferStream->Memory(), std::min(size, FBufferStream->Size()));
}

void TZQBTableFileBuffer::Assign(TZQBTableFileBuffer* FromBuffer) {
  FModified = FromBuffer->FModified;
  FNumber = FromBuffer->FNumber;
  FNextNumber = FromBuffer->FNextNumber;
  const int32_t count = std::min(FBufferStream->Size(), FromBuffer->FBufferStream->Size());
  if (count > 0) std::memcpy(FBufferStream->Memory(), FromBuffer->FBufferStream->Memory(), size_t(count));
  FLoadFlag = true;
}

void TZQBTableFileBuffer::AssignFrom(TZQBTableFileBuffer* FromBuffer, int32_t /*Offset*/) {
  Assign(FromBuffer);
}

int32_t TZQBTableFileBuffer::AssignedByteCount(TZQBTableFileBuffer* FromBuffer) {
  return std::min(FBufferStream->Size(), FromBuffer->FBufferStream->Size());
}

bool TZQBTableFileBuffer::Compare(TZQBTableFileBuffer* BufferToCompare) {
  return FNumber == BufferToCompare->FNumber && FNextNumber == BufferToCompare->FNextNumber;
}

void TZQBTableFileBuffer::Read(TZQBMemoryStream& Stream) {
  const int32_t size = FTableFileManager->BufferSize();
  if (FUseCount > 0 || FModified || FReadFlag) {
    Stream.Position(Stream.Position() + size);
    FReadFlag = false;
    return;
  }
  ReadBytes(Stream);
  FBufferStream->Position(0);
  FLoadFlag = false;
}

void TZQBTableFileBuffer::Write(TZQBMemoryStream& Stream) {
  SaveInPlace();
  WriteBytes(Stream);
}

void TZQBTableFileBuffer::SaveInPlace() {
  FBufferStream->Position(0);
  Save(*FBufferStream);
  FWriteFlag = false;
}

void TZQBTableFileBuffer::Save(TZQBMemoryStream& Stream) {
  Stream.WriteInteger(FNextNumber);
  FModified = false;
}

void TZQBTableFileBuffer::Load(TZQBMemoryStream& Stream) {
  FNextNumber = Stream.ReadInteger();
  FModified = false;
}

void TZQBTableFileBuffer::Initialize() {
  FNextNumber = 0;
  FReadFlag = false;
  FLoadFlag = true;
  FModified = false;
}

void TZQBTableFileBuffer::CheckLoad() {
  if (FLoadFlag) return;
  FBufferStream->Position(0);
  Load(*FBufferStream);
  FBufferStream->Position(0);
  FLoadFlag = true;
}

// ---- Manager: construction ------------------------------------------------------

TZQBTableFileManager::TZQBTableFileManager(TZQBTableFileOwner* Owner) : FTableManager(Owner) {
  const int32_t charset = Owner->Settings().CharacterSet();
  FCharacterSet = charset;
  FFileName = Owner->InternalName();
  FHeaderStream = std::make_unique<TZQBMemoryStream>(charset);
  FReadStream = std::make_unique<TZQBMemoryStream>(charset);
  FWriteStream = std::make_unique<TZQBMemoryStream>(charset);
  FSignatureDigest = std::make_unique<TZQBDigest>();
  FPasswordDigest = std::make_unique<TZQBDigest>();
}

TZQBTableFileManager::~TZQBTableFileManager() {
  // Nothing is kept past the manager (and the kinds' sizes are gone).
  FDestroying = true;
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the stream is freed below in any case.
  }
  FFileStream.reset();
  ClearCache(false);
}

// ---- Properties ------------------------------------------------------------------

void TZQBTableFileManager::SetFileExtension(const std::u16string& Value) {
  if (FFileStream) return;
  // The name carries this extension already (ChangeFileExtension would
  // give it back as it is): no new name.
  if (!Value.empty() && Value == FFileExtension && FFileName.size() > Value.size() &&
      FFileName.rfind(u'.') == FFileName.size() - Value.size() &&
      std::u16string_view(FFileName).substr(FFileName.size() - Value.size()) == Value &&
      FFileName.front() != u' ' && FFileName.front() != u'\r' && Value.back() != u' ' &&
      Value.back() != u'\n')
    return;
  FFileName = ChangeFileExtension(FFileName, FFileExtension, Value);
  FFileExtension = Value;
}

bool TZQBTableFileManager::FileExists() {
  if (FTableManager->Temporary()) return false;
  return FTableManager->FileManager().FileExists(FullFileName(), TZQBFileOptions());
}

std::u16string TZQBTableFileManager::FullBackupCopyFileName() {
  return FullFileName() + FTableManager->Settings().CopyExtension();
}

std::u16string TZQBTableFileManager::GetPath() {
  if (FFileStream && FFileStream.get() == FOpenPathStream) return FOpenPath;
  return ComputePath();
}

std::u16string TZQBTableFileManager::ComputePath() {
  TZQBTableFileOwner& t = *FTableManager;
  const bool virtualOnly = t.FileManager().VirtualOnly();
  // A piece that ends in its separator already (the usual folder) is
  // moved, not copied again.
  auto piece = [](std::u16string S) {
    if (!S.empty() && (S.back() == u'\\' || S.back() == u'/') && S.front() != u' ' &&
        S.front() != u'\r')
      return S;
    return IncludeTrailingBackslash(S);
  };
  if (t.InformationTable())
    return piece(t.SessionProcessName()) + piece(LargeIntToString(t.SessionHandle())) +
           piece(t.SessionName()) + piece(t.DatabaseName()) + piece(u"Information");
  if (t.Temporary() ||
      (t.SessionTemporary() && !(t.Maintenance() && !t.TemporaryMaintenance()))) {
    if (virtualOnly)
      return piece(t.SessionProcessName()) + piece(t.DatabaseName()) + piece(u"Temporary");
    return piece(t.Settings().TempTablesPath());
  }
  if (!virtualOnly) return piece(t.DatabasePath());
  if (t.DatabaseSessionIsolated())
    return piece(t.SessionProcessName()) + piece(LargeIntToString(t.SessionHandle())) +
           piece(t.SessionName()) + piece(t.DatabaseName());
  return piece(t.DatabaseName());
}

bool TZQBTableFileManager::TableIsTemporary() {
  return FTableManager->Temporary() || FTableManager->SessionTemporary();
}

bool TZQBTableFileManager::TableLockHolds(TZQBLockState State) {
  return FTableManager->TableLockState().Contains(State);
}

int64_t TZQBTableFileManager::BufferOffset(int32_t Number) {
  return (int64_t(Number) - 1) * int64_t(GetBufferSize()) + int64_t(GetAvailableHeaderSize());
}

// ---- Header --------------------------------------------------------------------------

void TZQBTableFileManager::CheckMaxFileSize() {
  const int64_t end = int64_t(FNextNumber) * int64_t(GetBufferSize()) + GetAvailableHeaderSize();
  if (end > FTableManager->FileManager().MaximumFileSize())
    throw EZQBException(ZQBTableFileFullErrorCode,
                        FormatMessageText(ZQBTableFileFullText,
                                          {FTableManager->TableTypeName(),
                                           FTableManager->TableName(), FullFileName()}));
}

int32_t TZQBTableFileManager::GetActualHeaderSize() { return ZQBTableFileHeaderSize; }

void TZQBTableFileManager::InitializeBufferCounts() {
  ClearStatistics();
  FMaxBufferCount = CalculateMaxBufferCount();
  FMaxReadAheadBufferCount = std::max(1, CalculateMaxReadAheadBufferCount());
}

void TZQBTableFileManager::InitializeHeader() {
  TZQBTableFileOwner& t = *FTableManager;
  SetFileExtension(GetDefaultFileExtension());
  FCheckSum = t.TableCheckSum();
  FSignatureDigest->Assign(t.Settings().SignatureDigest());
  FEncrypted = t.TableEncrypted();
  FCharacterSet = t.Settings().CharacterSet();
  // An unencrypted header never carries the password's digest.
  if (FEncrypted) {
    FPasswordDigest->Assign(t.Settings().EncryptionPasswordDigest());
    if (!FStreamKeyDigest || !FStreamKeyDigest->Compare(*FPasswordDigest)) {
      FHeaderStream->InitEncryption(*FPasswordDigest);
      FReadStream->InitEncryption(*FPasswordDigest);
      FWriteStream->InitEncryption(*FPasswordDigest);
      if (!FStreamKeyDigest) FStreamKeyDigest = std::make_unique<TZQBDigest>();
      FStreamKeyDigest->Assign(*FPasswordDigest);
    }
  } else {
    ClearDigest(*FPasswordDigest);
  }
  FNextNumber = 1;
  FNextFreeNumber = 0;
  FEmptied = false;
  ResetWriteBehavior();
  InitializeBufferCounts();
}

void TZQBTableFileManager::LoadHeader() {
  TZQBMemoryStream& s = *FHeaderStream;
  s.Position(0);
  FCheckSum = s.ReadLongWord();
  FSignatureDigest->Load(s);
  FCharacterSet = s.ReadInteger();
  FEncrypted = s.ReadBoolean();
  FPasswordDigest->Load(s);
  FUpdateCounter = s.ReadInteger();
  FNextFreeNumber = s.ReadInteger();
  FNextNumber = s.ReadInteger();
  FWriting = s.ReadBoolean();
  FAppendPointChecked = false;
  FKnownEnd = -1;
  FStoredCounter = FUpdateCounter;
  FStoredCounterKnown = true;
}

// The first buffer appended after the header was read: the file must not
// hold it already. A NextNumber below the buffers the file holds would make
// reads miss rows and appends overwrite them. One size query per header
// read.
void TZQBTableFileManager::CheckAppendPoint() {
  FAppendPointChecked = true;
  if (!FFileStream || FEmptied || FTableManager->Temporary()) return;
  FKnownEnd = FFileStream->GetSize();
  if (FKnownEnd >= BufferOffset(FNextNumber) + GetBufferSize())
    RaiseCorruptError(FormatMessageText(u"Invalid total %s count (%s)",
                                        {GetBufferName(), IntToString(LastNumber())}));
}

int64_t TZQBTableFileManager::StoredEndSize() {
  if (!FFileStream || FEmptied || FTableManager->Temporary()) return -1;
  FKnownEnd = FFileStream->GetSize();
  return FKnownEnd;
}

// A read that reaches the last buffer: the file must not hold a whole buffer
// beyond it, or a NextNumber lowered by damage would end every walk early and
// hide the rows above it without an error. StoredSize was taken before the
// change check that confirmed the header: every writer puts its header, with
// the new NextNumber and a moved update counter, on disk before the buffers
// it appends, so buffers another session appended meanwhile come with a
// header change, which the check reports instead.
void TZQBTableFileManager::CheckStoredEnd(int64_t StoredSize) {
  if (FEmptied || FStoredEndChecksOff > 0 ||
      StoredSize < BufferOffset(FNextNumber) + GetBufferSize())
    return;
  RaiseCorruptError(FormatMessageText(u"Invalid total %s count (%s)",
                                      {GetBufferName(), IntToString(LastNumber())}));
}

TZQBStoredEndChecksOff::TZQBStoredEndChecksOff(std::vector<TZQBTableFileManager*> Files)
    : FFiles(std::move(Files)) {
  for (TZQBTableFileManager* file : FFiles)
    if (file) ++file->FStoredEndChecksOff;
}

TZQBStoredEndChecksOff::~TZQBStoredEndChecksOff() {
  for (TZQBTableFileManager* file : FFiles)
    if (file) --file->FStoredEndChecksOff;
}

void TZQBTableFileManager::SaveHeader(bool IncUpdateCounter) {
  TZQBTableFileOwner& t = *FTableManager;
  FCheckSum = t.TableCheckSum();
  FEncrypted = t.TableEncrypted();
  if (IncUpdateCounter) IncrementCounter(FUpdateCounter, 1);
  TZQBMemoryStream& s = *FHeaderStream;
  s.WriteTZQBLongWord(FCheckSum);
  FSignatureDigest->Save(s);
  s.WriteInteger(FCharacterSet);
  s.WriteBoolean(FEncrypted);
  if (FEncrypted) {
    FPasswordDigest->Save(s);
  } else {
    const uint8_t zeros[16] = {};
    s.Write(zeros, 16);
  }
  s.WriteInteger(FUpdateCounter);
  FHeaderStreamCounter = FUpdateCounter;
  s.WriteInteger(FNextFreeNumber);
  s.WriteInteger(FNextNumber);
  s.WriteBoolean(FWriting);
}

void TZQBTableFileManager::AssignHeader(TZQBTableFileManager* /*Source*/) {}

void TZQBTableFileManager::ValidateHeader() {
  TZQBTableFileOwner& t = *FTableManager;
  TZQBEngineManagerSettings& settings = t.Settings();
  // Either way round: the buffers are enciphered as the definition says, so
  // a header that says otherwise describes another file.
  if (t.TableEncrypted() != FEncrypted)
    t.RaiseMetadataError(
        u"The encryption status does not match the encryption status in the configuration or "
        u"catalog");
  if (t.TableEncrypted() && !FPasswordDigest->Compare(settings.EncryptionPasswordDigest()))
    t.RaiseMetadataError(
        u"The encryption password does not match the default or current engine encryption "
        u"password, which may be caused by the character set not matching the character set in "
        u"use by the engine");
  if (FCharacterSet != settings.CharacterSet())
    t.RaiseMetadataError(u"The character set does not match the character set in use by the engine");
  if (!settings.ValidateSignature(*FSignatureDigest))
    t.RaiseMetadataError(u"The signature does not match the default or current engine signature");
  if (!t.UpdatingCheckSum() && FCheckSum != t.TableCheckSum())
    t.RaiseMetadataError(u"The internal structure does not match the structure in the catalog");
}

void TZQBTableFileManager::ReadHeaderBytes() {
  const int32_t size = GetActualHeaderSize();
  if (!FFileStream) RaiseCorruptError(u"Error reading header from disk");
  CheckJournal();
  ReadHeaderBytesOnce(size);
  // A header read in the middle of another writer's commit: wait for it to
  // end (or finish what a dead one left), then read again.
  if (FJournal && !FTableManager->InRepair() && FHeaderStream->Size() > ZQBTableFileWritingOffset &&
      FHeaderStream->Memory()[ZQBTableFileWritingOffset] != 0) {
    FJournal->AwaitWriter(FTableManager);
    ReadHeaderBytesOnce(size);
  }
}

bool TZQBTableFileManager::ReadHeaderCheckSum(const std::u16string& Path, uint32_t& CheckSum) {
  TZQBFileManager& files = FTableManager->FileManager();
  if (FFileStream || !files.FileExists(Path, TZQBFileOptions())) return false;
  std::unique_ptr<TZQBFileStream> stream = files.OpenFile(Path, {foLockable, foReadOnly});
  const int32_t size = GetActualHeaderSize();
  TZQBMemoryStream& s = *FHeaderStream;
  s.SetSize(size);
  stream->Seek(0, orBeginning);
  if (stream->Read(s.Memory(), size) < size) return false;
  if (FTableManager->TableEncrypted()) {
    s.Position(0);
    s.Decrypt(size);
  }
  s.Position(0);
  CheckSum = s.ReadLongWord();
  return true;
}

void TZQBTableFileManager::ReadHeaderBytesOnce(int32_t Size) {
  FHeaderStream->SetSize(Size);
  FFileStream->Seek(0, orBeginning);
  const int32_t got = FFileStream->Read(FHeaderStream->Memory(), Size);
  if (got < Size) RaiseCorruptError(u"Error reading header from disk");
  if (FTableManager->TableEncrypted()) {
    FHeaderStream->Position(0);
    FHeaderStream->Decrypt(Size);
  }
}

void TZQBTableFileManager::ReadFileHeader(bool Validate) {
  ReadHeaderBytes();
  LoadHeader();
  FModified = false;
  if (Validate) ValidateHeader();
  if (!FTableManager->InRepair() && FWriting) FTableManager->RaiseWriteNotCompletedError();
}

void TZQBTableFileManager::WriteHeaderStream(bool IncUpdateCounter) {
  FHeaderStream->SetSize(GetActualHeaderSize());
  FHeaderStream->Position(0);
  SaveHeader(IncUpdateCounter);
}

void TZQBTableFileManager::WriteHeaderToDisk() {
  const int32_t size = GetActualHeaderSize();
  FHeaderStream->SetSize(size);
  if (FTableManager->TableEncrypted()) {
    FHeaderStream->Position(0);
    FHeaderStream->Encrypt(size);
  }
  if (FPlan) {
    // The commit's undo puts the stored counter back if the header never
    // gets there.
    PutRun(0, size, FHeaderStream->Memory());
    FStoredCounter = FHeaderStreamCounter;
    return;
  }
  FStoredCounterKnown = false;
  FFileStream->Seek(0, orBeginning);
  const int32_t put = FFileStream->Write(FHeaderStream->Memory(), size);
  if (put < size) RaiseCorruptError(u"Error flushing header to disk");
  FStoredCounter = FHeaderStreamCounter;
  FStoredCounterKnown = true;
}

void TZQBTableFileManager::IncUpdateCounter() {
  if (FModified || FWriteBufferCount > 0) IncrementCounter(FUpdateCounter, 1);
}

void TZQBTableFileManager::IncNextNumber() {
  ++FNextNumber;
  FModified = true;
}

int32_t TZQBTableFileManager::GetReachableLastNumber() {
  const int32_t last = GetLastNumber();
  int32_t reachable = 0;
  if (FFileStream && !FEmptied)
    reachable = int32_t(std::min<int64_t>(
        last, std::max<int64_t>(0, FFileStream->GetSize() - GetAvailableHeaderSize()) /
                  std::max(1, GetBufferSize())));
  // Buffers appended since the last flush follow the stored ones in the cache.
  while (reachable < last && FindCachedBuffer(reachable + 1)) ++reachable;
  return reachable;
}

void TZQBTableFileManager::SetNextFreeNumber(int32_t Value) {
  if (FNextFreeNumber != Value) {
    FNextFreeNumber = Value;
    FModified = true;
  }
}

void TZQBTableFileManager::ResetWriteBehavior() {
  FWriteBehavior = TableLockHolds(lsExclusiveLocked) ? wbWhenFull : wbNormal;
}

void TZQBTableFileManager::RaiseCorruptError(const std::u16string& Detail) {
  throw EZQBException(ZQBTableFileCorruptErrorCode,
                      FormatMessageText(ZQBTableFileCorruptText,
                                        {FTableManager->TableTypeName(),
                                         FTableManager->TableName(), Detail}));
}

// ---- Flush ------------------------------------------------------------------------------

bool TZQBTableFileManager::FlushFile(bool Flush) {
  if (!FModified && WriteBufferCount() == 0) return false;
  if (!FFileStream) RaiseCorruptError(u"Error flushing header to disk");
  // Journaled: the writes go to the journal first (a commit of this file
  // alone), then in place.
  if (FJournal && !FPlan) return FJournal->Commit({this}, Flush).front();
  return FlushFileInPlace(Flush);
}

bool TZQBTableFileManager::FlushFileInPlace(bool Flush) {
  const bool temporary = TableIsTemporary();
  if (!temporary) {
    FWriting = true;
    WriteHeaderStream(true);
    WriteHeaderToDisk();
  }
  const bool result = WriteBuffers();
  FWriting = false;
  FSavingClosingHeader = !temporary;
  try {
    WriteHeaderStream(temporary);
  } catch (...) {
    FSavingClosingHeader = false;
    throw;
  }
  FSavingClosingHeader = false;
  WriteHeaderToDisk();
  if (Flush && !temporary && !FPlan) FFileStream->Flush();
  FModified = false;
  return result;
}

// ---- Direct writes ---------------------------------------------------------------------

const uint8_t* TZQBTableFileManager::ReadDirectBuffers(int32_t Number, int32_t Count) {
  const int32_t bufferSize = GetBufferSize();
  if (Number < 1 || Count < 1 || int64_t(Number) + Count - 1 > LastNumber())
    RaiseCorruptError(FormatMessageText(u"Invalid %s number specified for retrieval from cache",
                                        {GetBufferName()}));
  const int32_t requested = Count * bufferSize;
  FReadStream->SetSize(requested);
  const int64_t offset = BufferOffset(Number);
  FFileStream->Seek(offset, orBeginning);
  const int32_t got = FFileStream->Read(FReadStream->Memory(), requested);
  if (got < requested)
    RaiseCorruptError(FormatMessageText(
        u"Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s",
        {GetBufferName(), LargeIntToString(FFileStream->GetSize()), LargeIntToString(offset),
         LargeIntToString(requested), LargeIntToString(std::max(got, 0))}));
  ++FReads;
  FBytesRead += got;
  if (FTableManager->TableEncrypted())
    for (int32_t k = 0; k < Count; ++k) {
      FReadStream->Position(k * bufferSize);
      FReadStream->Decrypt(bufferSize);
    }
  return FReadStream->Memory();
}

void TZQBTableFileManager::BeginDirectWrites() {
  if (!FFileStream) RaiseCorruptError(u"Error flushing header to disk");
  if (FModified || FWriteBufferCount > 0) FlushFile(false);
  CheckpointJournal();
  if (TableIsTemporary()) return;
  // The flag goes to disk first: a build cut short is a torn file, never a
  // header that names part of a tree.
  FWriting = true;
  WriteHeaderStream(false);
  WriteHeaderToDisk();
}

namespace {

// The most memory of plain write runs a table file keeps between flushes.
constexpr size_t kKeptRunBytes = 65536;

// Appends a buffer's image to Stream; an image shorter than a buffer is
// padded with zeros.
void AppendBufferImage(TZQBMemoryStream& Stream, TZQBTableFileBuffer& Buffer, int32_t BufferSize) {
  const int32_t before = Stream.Size();
  Buffer.Write(Stream);
  if (Stream.Size() - before < BufferSize) {
    Stream.SetSize(before + BufferSize);
    Stream.Position(before + BufferSize);
  }
}

// Encrypts every whole buffer image of Stream in place.
void EncryptBufferImages(TZQBMemoryStream& Stream, int32_t BufferSize) {
  const int32_t total = Stream.Size();
  for (int32_t p = 0; p + BufferSize <= total; p += BufferSize) {
    Stream.Position(p);
    Stream.Encrypt(BufferSize);
  }
}

}  // namespace

void TZQBTableFileManager::WriteDirectBuffers(TZQBTableFileBuffer* const* Buffers, int32_t Count) {
  const int32_t bufferSize = GetBufferSize();
  const bool encrypted = FTableManager->TableEncrypted();
  int32_t i = 0;
  while (i < Count) {
    int32_t j = i + 1;
    int64_t runSize = bufferSize;
    while (j < Count && runSize <= ZQBTableFileMaxWriteRunSize &&
           Buffers[j]->Number() == Buffers[j - 1]->Number() + 1) {
      runSize += bufferSize;
      ++j;
    }
    FWriteStream->SetSize(0);
    FWriteStream->SetCapacity(int32_t(runSize));
    for (int32_t k = i; k < j; ++k) {
      TZQBTableFileBuffer* b = Buffers[k];
      // A cached copy of the buffer (a free one read for its link) goes.
      if (TZQBTableFileBuffer* cached = FindCachedBuffer(b->Number())) {
        if (cached->UseCount() > 0 || cached->WriteFlag())
          RaiseCorruptError(FormatMessageText(
              u"Attempted to flush a %s from the cache while it is in use", {GetBufferName()}));
        Unlink(cached);
        --FBufferCount;
        FBuffers.Erase(b->Number());
      }
      AppendBufferImage(*FWriteStream, *b, bufferSize);
    }
    const int32_t total = FWriteStream->Size();
    if (encrypted) EncryptBufferImages(*FWriteStream, bufferSize);
    WriteRunAt(BufferOffset(Buffers[i]->Number()), total);
    ++FWrites;
    FBytesWritten += total;
    i = j;
  }
}

void TZQBTableFileManager::EndDirectWrites(bool Durable) {
  // The buffers reach the disk before the header that names them.
  if (Durable && !TableIsTemporary()) FFileStream->Flush();
  FModified = true;
  FlushFile(Durable);
}

// ---- Journal ---------------------------------------------------------------------------

void TZQBTableFileManager::AttachJournal() { FJournal = TZQBJournal::ForFile(this); }

void TZQBTableFileManager::FlushTableFiles(const std::vector<TZQBTableFileManager*>& Files,
                                           bool Durable) {
  TZQBJournal::CommitFiles(Files, Durable);
}

void TZQBTableFileManager::CheckpointJournal() {
  if (TableIsTemporary()) return;
  if (FJournal) FJournal->CheckpointNow();
  else TZQBJournal::CheckpointFor(this);
}

void TZQBTableFileManager::CheckJournal() {
  if (FJournal) FJournal->CheckRecovery(FTableManager);
}

void TZQBTableFileManager::PutRun(int64_t Offset, int32_t Count, const uint8_t* Bytes) {
  TZQBJournalWrite w;
  w.Offset = Offset;
  w.Bytes.assign(Bytes, Bytes + Count);
  FPlan->Writes.push_back(std::move(w));
}

void TZQBTableFileManager::PutSize(int64_t Size) {
  TZQBJournalWrite w;
  w.Size = Size;
  FPlan->Writes.push_back(std::move(w));
}

bool TZQBTableFileManager::PrepareJournalWrite(TZQBJournalFilePlan& Plan, bool /*Flush*/) {
  if (!FModified && WriteBufferCount() == 0) return false;
  if (!FFileStream) RaiseCorruptError(u"Error flushing header to disk");
  FJournalUndo.UpdateCounter = FUpdateCounter;
  FJournalUndo.StoredCounter = FStoredCounter;
  FJournalUndo.StoredCounterKnown = FStoredCounterKnown;
  FJournalUndo.Writing = FWriting;
  FJournalUndo.Modified = FModified;
  FJournalUndo.Emptied = FEmptied;
  FJournalUndo.Writes = FWrites;
  FJournalUndo.BytesWritten = FBytesWritten;
  FJournalUndo.MaxWriteBufferCount = FMaxWriteBufferCount;
  FJournalUndo.Queue.assign(FBuffersToWrite.begin(), FBuffersToWrite.begin() + FWriteBufferCount);
  Plan.File = this;
  Plan.Writes.clear();
  // Two headers, a run per queued buffer at most and a size change.
  Plan.Writes.reserve(size_t(FWriteBufferCount) + 3);
  FPlan = &Plan;
  Plan.CounterBefore = FStoredCounter;
  try {
    Plan.Result = FlushFileInPlace(false);
  } catch (...) {
    FPlan = nullptr;
    UndoJournalWrite();
    throw;
  }
  FPlan = nullptr;
  // Counted only from a counter known to be the file's, to the one of the
  // last header the plan writes.
  Plan.Counted = FJournalUndo.StoredCounterKnown && FStoredCounterKnown &&
                 FStoredCounter != Plan.CounterBefore;
  Plan.CounterAfter = FStoredCounter;
  return true;
}

void TZQBTableFileManager::UndoJournalWrite() {
  FUpdateCounter = FJournalUndo.UpdateCounter;
  FStoredCounter = FJournalUndo.StoredCounter;
  FStoredCounterKnown = FJournalUndo.StoredCounterKnown;
  FWriting = FJournalUndo.Writing;
  FModified = FJournalUndo.Modified;
  FEmptied = FJournalUndo.Emptied;
  FWrites = FJournalUndo.Writes;
  FBytesWritten = FJournalUndo.BytesWritten;
  FMaxWriteBufferCount = FJournalUndo.MaxWriteBufferCount;
  // Every buffer the flush took is queued and modified again; buffers queued
  // since (none: the flush ran alone) are kept behind them.
  const int32_t count = int32_t(FJournalUndo.Queue.size());
  if (count > FWriteBufferCapacity) {
    FWriteBufferCapacity = RoundUpToMultiple(count, 128);
    FBuffersToWrite.resize(size_t(FWriteBufferCapacity), nullptr);
  }
  for (int32_t i = 0; i < count; ++i) {
    TZQBTableFileBuffer* b = FJournalUndo.Queue[size_t(i)];
    // A buffer the flush wrote went back into the LRU list; queued again, it
    // leaves it. One the flush skipped (in use) never left the queue.
    if (!b->WriteFlag()) Unlink(b);
    b->SetModified(true);
    b->SetWriteFlag(true);
    FBuffersToWrite[size_t(i)] = b;
  }
  FWriteBufferCount = count;
  FJournalUndo.Queue.clear();
  assert(CheckInvariants());
}

void TZQBTableFileManager::ApplyJournalWrite(const TZQBJournalFilePlan& Plan, size_t From,
                                             size_t To) {
  for (size_t i = From; i < std::min(To, Plan.Writes.size()); ++i) {
    const TZQBJournalWrite& w = Plan.Writes[i];
    if (w.Size >= 0) {
      FFileStream->SetSize(w.Size);
      FKnownEnd = w.Size;
      continue;
    }
    const int32_t count = int32_t(w.Length());
    const uint8_t* bytes = w.Bytes.data();
    if (w.RunOf) {
      // Gathered from the run's buffers into the plan's buffer, which the
      // next run takes over.
      if (Plan.Gathered.size() < size_t(count)) Plan.Gathered.resize(size_t(count));
      w.RunOf->GatherRun(w, 0, Plan.Gathered.data(), size_t(count));
      bytes = Plan.Gathered.data();
    } else if (w.SpillOf) {
      // A spilled piece (at most a write run) comes from the spill file.
      FWriteStream->SetSize(count);
      w.SpillOf->ReadSpill(w.SpillAt, FWriteStream->Memory(), count);
      bytes = FWriteStream->Memory();
    }
    FFileStream->Seek(w.Offset, orBeginning);
    const int32_t put = FFileStream->Write(bytes, count);
    if (FKnownEnd >= 0) FKnownEnd = std::max(FKnownEnd, w.Offset + int64_t(std::max(put, 0)));
    if (put < count) {
      if (w.Offset == 0) RaiseCorruptError(u"Error flushing header to disk");
      RaiseCorruptError(FormatMessageText(
          u"Error flushing %ss from cache to disk - Offset: %s Requested: %s Actual: %s",
          {GetBufferName(), LargeIntToString(w.Offset), LargeIntToString(count),
           LargeIntToString(put)}));
    }
  }
  FWriteStream->SetSize(0);
  FJournalUndo.Queue.clear();
}

void TZQBTableFileManager::AbortWrite() {
  ReadFileHeader(false);
  ClearCache(true);
}

void TZQBTableFileManager::TruncateToHeaderArea() {
  FKnownEnd = -1;
  if (FPlan) {
    PutSize(GetAvailableHeaderSize());
    return;
  }
  FFileStream->SetSize(GetAvailableHeaderSize());
}

bool TZQBTableFileManager::WriteBuffers() {
  // The spilled buffers first: none of them is queued as well (a buffer
  // taken back leaves the spill file), so the two never write one place.
  const bool spilled = FSpilledCount > 0;
  if (spilled) {
    if (FEmptied) {
      FEmptied = false;
      TruncateToHeaderArea();
    }
    WriteSpilledBuffers();
  }
  if (FWriteBufferCount == 0) {
    if (FEmptied) {
      TruncateToHeaderArea();
      FEmptied = false;
      ++FWrites;
    }
    return spilled;
  }
  FMaxWriteBufferCount = std::max(FMaxWriteBufferCount, FWriteBufferCount);
  // Rows appended (a filled result, a bulk insert) or changed in key order
  // are queued in order already: one pass shows it and the sort is skipped.
  const auto byNumber = [](TZQBTableFileBuffer* A, TZQBTableFileBuffer* B) {
    return A->Number() < B->Number();
  };
  const auto queued = FBuffersToWrite.begin() + FWriteBufferCount;
  if (!std::is_sorted(FBuffersToWrite.begin(), queued, byNumber))
    std::sort(FBuffersToWrite.begin(), queued, byNumber);
  const int32_t bufferSize = GetBufferSize();
  const bool encrypted = FTableManager->TableEncrypted();
  bool wrote = false;
  // The file's size, asked at the first journaled run unless known.
  int64_t storedEnd = -1;
  int32_t kept = 0;  // queue entries [0, kept) stay queued
  int32_t i = 0;
  try {
    while (i < FWriteBufferCount) {
      TZQBTableFileBuffer* first = FBuffersToWrite[size_t(i)];
      if (first->UseCount() > 0) {
        if (FWriteBehavior != wbWhenFull)
          RaiseCorruptError(FormatMessageText(
              u"Attempted to flush a %s from the cache while it is in use", {GetBufferName()}));
        FBuffersToWrite[size_t(kept++)] = first;
        ++i;
        continue;
      }
      // The run: consecutive numbers, not in use, about 1 MB.
      int32_t j = i + 1;
      int64_t runSize = bufferSize;
      while (j < FWriteBufferCount && runSize <= ZQBTableFileMaxWriteRunSize) {
        TZQBTableFileBuffer* next = FBuffersToWrite[size_t(j)];
        if (next->UseCount() > 0 ||
            next->Number() != FBuffersToWrite[size_t(j - 1)]->Number() + 1)
          break;
        runSize += bufferSize;
        ++j;
      }
      // A journaled run is made in its image itself: the journal and the
      // write in place take the bytes from there, with no copy between.
      // Otherwise the write stream has room for the whole run at once and
      // the buffers are appended one by one. A journaled run appended past
      // the file's end has no image of its own: its buffers hold theirs
      // (their fields saved into them here) and stay unchanged until the
      // commit wrote them in place; the journal would keep such a run whole
      // in any case, having nothing in the file to compare it with.
      const bool direct = FPlan != nullptr && !encrypted;
      const int64_t runOffset = BufferOffset(first->Number());
      if (direct && storedEnd < 0) {
        if (FKnownEnd < 0) FKnownEnd = FFileStream->GetSize();
        storedEnd = FKnownEnd;
      }
      const bool appended = direct && runOffset >= storedEnd;
      TZQBJournalWrite image;
      TZQBMemoryStream imageStream(FCharacterSet);
      TZQBMemoryStream* run = FWriteStream.get();
      if (appended) {
        image.RunOf = this;
        image.RunLength = int32_t(runSize);
        image.RunBuffers.assign(FBuffersToWrite.begin() + i, FBuffersToWrite.begin() + j);
      } else if (direct) {
        image.Bytes.resize(size_t(runSize));
        imageStream.SetMemory(image.Bytes.data(), int32_t(runSize));
        run = &imageStream;
      } else if (!encrypted) {
        // A plain run in place: in memory this manager keeps.
        if (FRunBytes.size() < size_t(runSize)) FRunBytes.resize(size_t(runSize));
        imageStream.SetMemory(FRunBytes.data(), int32_t(runSize));
        run = &imageStream;
      } else {
        FWriteStream->SetSize(0);
        FWriteStream->SetCapacity(int32_t(runSize));
      }
      for (int32_t k = i; k < j; ++k) {
        TZQBTableFileBuffer* b = FBuffersToWrite[size_t(k)];
        if (appended) {
          b->SaveInPlace();
        } else if (direct) {
          const int32_t at = (k - i) * bufferSize;
          imageStream.Position(at);
          b->Write(imageStream);
          // A buffer shorter than its place leaves zero bytes behind it.
          const int32_t end = at + bufferSize;
          if (imageStream.Position() < end)
            std::memset(image.Bytes.data() + imageStream.Position(), 0,
                        size_t(end - imageStream.Position()));
        } else {
          b->Write(*run);
        }
        if (b->Number() >= FReadBufferStart && b->Number() <= FReadBufferEnd &&
            FReadBufferStart > 0)
          b->SetReadFlag(true);
      }
      const int32_t total =
          direct ? int32_t(runSize) : run == &imageStream ? int32_t(run->GetPosition()) : run->Size();
      if (encrypted) {
        for (int32_t p = 0; p + bufferSize <= total; p += bufferSize) {
          FWriteStream->Position(p);
          FWriteStream->Encrypt(bufferSize);
        }
      }
      if (FEmptied) {
        FEmptied = false;
        TruncateToHeaderArea();
      }
      const int64_t offset = runOffset;
      int32_t put = total;
      if (direct) {
        image.Offset = offset;
        FPlan->Writes.push_back(std::move(image));
      } else if (FPlan) {
        PutRun(offset, total, FWriteStream->Memory());
      } else {
        FFileStream->Seek(offset, orBeginning);
        put = FFileStream->Write(run->Memory(), total);
      }
      if (put < total) {
        // The run did not reach the file: its buffers stay dirty and queued.
        for (int32_t k = i; k < j; ++k) {
          FBuffersToWrite[size_t(k)]->SetModified(true);
          FBuffersToWrite[size_t(k)]->SetWriteFlag(true);
        }
        RaiseCorruptError(FormatMessageText(
            u"Error flushing %ss from cache to disk - Offset: %s Requested: %s Actual: %s",
            {GetBufferName(), LargeIntToString(offset), LargeIntToString(total), LargeIntToString(put)}));
      }
      ++FWrites;
      FBytesWritten += total;
      wrote = true;
      // Written and clean: back into the LRU list, at its head.
      for (int32_t k = i; k < j; ++k) {
        TZQBTableFileBuffer* b = FBuffersToWrite[size_t(k)];
        b->FReferenced = false;
        LinkAtHead(b);
      }
      i = j;
    }
  } catch (...) {
    // Unwritten buffers stay queued (dirty, out of the LRU list) behind the
    // skipped ones, also those of a run that failed half way through.
    for (int32_t k = i; k < FWriteBufferCount; ++k) {
      TZQBTableFileBuffer* b = FBuffersToWrite[size_t(k)];
      b->SetModified(true);
      b->SetWriteFlag(true);
      FBuffersToWrite[size_t(kept++)] = b;
    }
    FWriteBufferCount = kept;
    FWriteStream->SetSize(0);
    if (FRunBytes.size() > kKeptRunBytes) std::vector<uint8_t>().swap(FRunBytes);
    throw;
  }
  FWriteBufferCount = kept;
  FWriteStream->SetSize(0);
  if (FRunBytes.size() > kKeptRunBytes) std::vector<uint8_t>().swap(FRunBytes);
  assert(CheckInvariants());
  return wrote || spilled;
}

// ---- Cache -------------------------------------------------------------------------------

void TZQBTableFileManager::LinkAtHead(TZQBTableFileBuffer* Buffer) {
  Buffer->FPrevBuffer = nullptr;
  Buffer->FNextBuffer = FFirstBuffer;
  if (FFirstBuffer) FFirstBuffer->FPrevBuffer = Buffer;
  FFirstBuffer = Buffer;
  if (!FLastBuffer) FLastBuffer = Buffer;
}

void TZQBTableFileManager::Unlink(TZQBTableFileBuffer* Buffer) {
  if (Buffer->FPrevBuffer)
    Buffer->FPrevBuffer->FNextBuffer = Buffer->FNextBuffer;
  else
    FFirstBuffer = Buffer->FNextBuffer;
  if (Buffer->FNextBuffer)
    Buffer->FNextBuffer->FPrevBuffer = Buffer->FPrevBuffer;
  else
    FLastBuffer = Buffer->FPrevBuffer;
  Buffer->FNextBuffer = nullptr;
  Buffer->FPrevBuffer = nullptr;
}

void TZQBTableFileManager::MoveToHead(TZQBTableFileBuffer* Buffer) {
  if (FFirstBuffer == Buffer) return;
  Unlink(Buffer);
  LinkAtHead(Buffer);
}

void TZQBTableFileManager::AddToMap(TZQBTableFileBuffer* Buffer) {
  // A reused buffer is already mapped under its new number (and found
  // without growing the map). A new one the map has no room for leaves the
  // cache as well, so that the list never holds a buffer the map lacks.
  TZQBTableFileBuffer* mapped = nullptr;
  try {
    mapped = FBuffers.FindOrAdd(Buffer->Number(), Buffer);
  } catch (...) {
    Unlink(Buffer);
    --FBufferCount;
    delete Buffer;
    throw;
  }
  assert(mapped == nullptr || mapped == Buffer);
  (void)mapped;
}

TZQBTableFileBuffer* TZQBTableFileManager::FindCachedBuffer(int32_t Number) const {
  return FBuffers.Find(Number);
}

void TZQBTableFileManager::RevisitCachedBuffer(TZQBTableFileBuffer* Buffer) {
  Buffer->FReferenced = true;
  ++FHits;
  Buffer->CheckLoad();
  if (!FSavepointReads) EnsureSavepointRecord(Buffer);
}

TZQBTableFileBuffer* TZQBTableFileManager::FindEjectableBuffer() {
  // The buffers moved to the head come before the first one moved: meeting
  // it again ends the walk.
  TZQBTableFileBuffer* firstMoved = nullptr;
  for (TZQBTableFileBuffer* b = FLastBuffer; b && b != firstMoved;) {
    TZQBTableFileBuffer* prev = b->PrevBuffer();
    if (b->FReferenced) {
      b->FReferenced = false;
      MoveToHead(b);
      if (!firstMoved) firstMoved = b;
    } else if (!b->Modified() && b->UseCount() == 0 && !InPlacedRun(b->Number())) {
      return b;
    }
    b = prev;
  }
  return nullptr;
}

TZQBTableFileBuffer* TZQBTableFileManager::AllocateBuffer(int32_t Number, bool ToRead,
                                                         bool* Mapped) {
  if (Mapped) *Mapped = false;
  if (FBufferCount >= FMaxBufferCount) {
    if (TZQBTableFileBuffer* reused = ReuseBuffer(Number)) {
      if (Mapped) *Mapped = true;
      return reused;
    }
  }
  std::unique_ptr<TZQBTableFileBuffer> created;
  if (ToRead && !FKeptBuffers.empty()) created = TakeKeptBuffer();
  if (!created) created = ToRead ? CreateBufferToRead() : CreateBuffer();
  created->Initialize();
  created->SetNumber(Number);
  TZQBTableFileBuffer* b = created.release();
  LinkAtHead(b);
  ++FBufferCount;
  return b;
}

std::unique_ptr<TZQBTableFileBuffer> TZQBTableFileManager::TakeKeptBuffer() {
  const int32_t size = BufferStreamSize();
  while (!FKeptBuffers.empty()) {
    std::unique_ptr<TZQBTableFileBuffer> kept = std::move(FKeptBuffers.back());
    FKeptBuffers.pop_back();
    // Kept under another buffer size (a restructure since): not this file's.
    if (kept->BufferStream()->Size() != size) continue;
    kept->FReferenced = false;
    kept->FSavepointMark = 0;
    kept->FSavepointFrom = 0;
    return kept;
  }
  return nullptr;
}

TZQBTableFileBuffer* TZQBTableFileManager::ReuseBuffer(int32_t Number) {
  TZQBTableFileBuffer* victim = nullptr;
  if (FWriteBehavior == wbWhenFull) {
    victim = FindEjectableBuffer();
    if (!victim && FlushFile(false)) victim = FindEjectableBuffer();
  } else if (int64_t(FWriteBufferCount) + FMaxReadAheadBufferCount < FBufferCount) {
    victim = FindEjectableBuffer();
  }
  if (!victim) return nullptr;
  if (!FBuffers.Rekey(victim->Number(), Number))
    RaiseCorruptError(FormatMessageText(u"Cannot find %s during ejection from cache",
                                        {GetBufferName()}));
  MoveToHead(victim);
  victim->Initialize();
  victim->SetNumber(Number);
  // Another buffer now: no savepoint has seen it.
  victim->FSavepointMark = 0;
  victim->FSavepointFrom = 0;
  return victim;
}

void TZQBTableFileManager::WriteRunAt(int64_t Offset, int32_t Length) {
  FFileStream->Seek(Offset, orBeginning);
  const int32_t put = FFileStream->Write(FWriteStream->Memory(), Length);
  FWriteStream->SetSize(0);
  if (put < Length)
    RaiseCorruptError(FormatMessageText(u"Error flushing %ss from cache to disk - Offset: %s Requested: %s Actual: %s",
                                        {GetBufferName(), LargeIntToString(Offset), IntToString(Length),
                                         IntToString(std::max(put, 0))}));
}

int32_t TZQBTableFileManager::ReadRunBytes(int32_t Number, int32_t Count, int32_t Direction,
                                           TZQBMemoryStream* Into) {
  ++FMisses;
  const int32_t bufferSize = GetBufferSize();
  // The read fills the run; only what it leaves (a short read) is zeroed
  // below, so the stream grows without clearing its new memory first.
  Into->SetSizeUnzeroed(Count * bufferSize);
  const int64_t offset = Direction == 2 ? int64_t(Number) * bufferSize + GetAvailableHeaderSize() -
                                              int64_t(Count) * bufferSize
                                        : BufferOffset(Number);
  const int32_t requested = Count * bufferSize;
  FFileStream->Seek(offset, orBeginning);
  int32_t got = FFileStream->Read(Into->Memory(), requested);
  if (got < 0) got = 0;
  if (got < requested) std::memset(Into->Memory() + got, 0, size_t(requested - got));
  const bool deferred = TableLockHolds(lsExclusiveLocked) || TableLockHolds(lsTransactionLocked);
  if (deferred ? got == 0 : got < requested)
    RaiseCorruptError(FormatMessageText(
        u"Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s",
        {GetBufferName(), LargeIntToString(FFileStream->GetSize()), LargeIntToString(offset),
         LargeIntToString(requested), LargeIntToString(got)}));
  ++FReads;
  FBytesRead += got;
  const int32_t whole = got / bufferSize;
  // The definition decides, as for the header and every write.
  if (FTableManager->TableEncrypted()) {
    for (int32_t k = 0; k < whole; ++k) {
      Into->Position(k * bufferSize);
      Into->Decrypt(bufferSize);
    }
  }
  return whole;
}

TZQBTableFileBuffer* TZQBTableFileManager::ReadBufferInPlace(int32_t Number, bool& Placed) {
  Placed = false;
  const int32_t bufferSize = GetBufferSize();
  // An enciphered file's bytes are deciphered by the run stream's key.
  if (BufferStreamSize() != bufferSize || FTableManager->TableEncrypted() ||
      FindCachedBuffer(Number))
    return nullptr;
  bool mapped = false;
  TZQBTableFileBuffer* b = AllocateBuffer(Number, true, &mapped);
  if (!mapped) AddToMap(b);
  // A buffer of other bytes (or one a flush on the way left in use) takes
  // the run's way, which finds it cached.
  if (b->FBufferStream->Size() != bufferSize || b->FUseCount > 0 || b->FModified || b->FReadFlag)
    return nullptr;
  Placed = true;
  // A failed or short read leaves no buffer behind: its bytes are not the file's.
  auto discard = [&] {
    Unlink(b);
    --FBufferCount;
    DiscardBuffer(FBuffers.Take(Number));
  };
  int32_t whole = 0;
  try {
    whole = ReadRunBytes(Number, 1, 1, b->FBufferStream);
  } catch (...) {
    discard();
    throw;
  }
  if (whole < 1) {
    discard();
    return nullptr;
  }
  b->FBufferStream->Position(0);
  b->FLoadFlag = false;
  return b;
}

TZQBTableFileBuffer* TZQBTableFileManager::ReadBuffers(int32_t Number, int32_t Count,
                                                       int32_t Direction) {
  if (Count == 1 && Direction != 2) {
    bool placed = false;
    TZQBTableFileBuffer* b = ReadBufferInPlace(Number, placed);
    if (placed) return b;
  }
  const int32_t bufferSize = GetBufferSize();
  TZQBTableFileBuffer* result = nullptr;
  try {
    // The run's numbers (a backward run ends at Number).
    FReadBufferStart = Direction == 2 ? Number - Count + 1 : Number;
    FReadBufferEnd = Direction == 2 ? Number : Number + Count - 1;
    const int32_t whole = ReadRunBytes(Number, Count, Direction, FReadStream.get());
    auto place = [&](int32_t n, int32_t at) {
      // A neighbour read ahead that lies in the spill file is newer there.
      if (n != Number && FSpilledCount > 0 && Spilled(n)) return;
      FReadStream->Position(at);
      TZQBTableFileBuffer* b = FindCachedBuffer(n);
      if (!b) {
        bool mapped = false;
        b = AllocateBuffer(n, true, &mapped);
        if (!mapped) AddToMap(b);
      }
      b->Read(*FReadStream);
      if (n == Number) result = b;
    };
    if (Direction == 2) {
      // The run starts at Number - Count + 1; a short read covers its front
      // only, and each buffer is placed from its own bytes.
      const int32_t firstNumber = Number - Count + 1;
      for (int32_t n = firstNumber; n < firstNumber + whole; ++n)
        place(n, (n - firstNumber) * bufferSize);
    } else {
      for (int32_t n = Number + whole - 1; n >= Number; --n) place(n, (n - Number) * bufferSize);
    }
  } catch (...) {
    FReadBufferStart = 0;
    FReadBufferEnd = 0;
    FReadStream->SetSize(0);
    throw;
  }
  FReadBufferStart = 0;
  FReadBufferEnd = 0;
  // The run's memory stays for the next one (a read ahead takes at most half
  // of the cache): freeing it made every run allocate and zero it again.
  // Only the whole buffers a read brought are ever placed from it.
  return result;
}

TZQBTableFileBuffer* TZQBTableFileManager::RetrieveBuffer(int32_t Number, bool ReadAhead,
                                                          int32_t Direction,
                                                          int32_t ReadAheadCount,
                                                          bool& FoundChanges) {
  // Numbers outside 1 .. NextNumber cannot name a buffer (a damaged free list
  // or header must not become a negative read).
  if (Number <= 0 || Number > FNextNumber)
    RaiseCorruptError(FormatMessageText(u"Invalid %s number specified for retrieval from cache",
                                        {GetBufferName()}));
  FoundChanges = false;
  if (Number == FNextNumber) {
    CheckMaxFileSize();
    if (!FAppendPointChecked) CheckAppendPoint();
    TZQBTableFileBuffer* b = AllocateBuffer(Number);
    b->IncUseCount();
    AddToMap(b);
    IncNextNumber();
    ++FHits;
    if (FSavepointDepth > 0 && b->FSavepointMark != TopSavepoint().Id) RecordForSavepoint(b);
    return b;
  }
  TZQBTableFileBuffer* b = FindCachedBuffer(Number);
  if (b) {
    b->FReferenced = true;
    ++FHits;
  } else if (FSpilledCount > 0 && (b = LoadSpilled(Number)) != nullptr) {
    // This transaction's own change, out of memory: as a cached buffer, it
    // asks for no change check.
    ++FHits;
  } else {
    // A run is never longer than the cache keeps: a longer one would eject
    // its own buffers before the walk reaches them, and read them again.
    const int32_t limit = ReadAhead && Direction != 0
                              ? std::clamp(ReadAheadCount, 1, std::max(1, FMaxBufferCount))
                              : 1;
    // A read that reaches the last buffer takes the file's size before the
    // change check (see CheckStoredEnd).
    auto reachesEnd = [&] {
      return Direction == 1 ? int64_t(Number) + limit >= FNextNumber : Number == FNextNumber - 1;
    };
    const int64_t storedSize = reachesEnd() ? StoredEndSize() : -1;
    if (FTableManager->CheckForChanges(false)) {
      FoundChanges = true;
      return nullptr;
    }
    // The change check read the header again: a damaged one can have moved
    // NextNumber below the buffer asked for.
    if (Number >= FNextNumber)
      RaiseCorruptError(FormatMessageText(u"Invalid %s number specified for retrieval from cache",
                                          {GetBufferName()}));
    if (storedSize >= 0 && reachesEnd()) CheckStoredEnd(storedSize);
    int32_t count = 1;
    if (ReadAhead && Direction != 0)
      count = Direction == 1 ? std::min(limit, FNextNumber - Number) : std::min(limit, Number);
    b = ReadBuffers(Number, count, Direction);
  }
  if (!b || b->Number() != Number)
    RaiseCorruptError(FormatMessageText(u"Cannot find %s during retrieval from cache",
                                        {GetBufferName()}));
  b->IncUseCount();
  b->CheckLoad();
  if (!FSavepointReads) EnsureSavepointRecord(b);
  return b;
}

int32_t TZQBTableFileManager::ReadRunPastCache(int32_t Number, int32_t Count,
                                               TZQBMemoryStream* Run, bool& FoundChanges) {
  FoundChanges = false;
  if (Number <= 0 || Number >= FNextNumber)
    RaiseCorruptError(FormatMessageText(u"Invalid %s number specified for retrieval from cache",
                                        {GetBufferName()}));
  const int32_t limit = std::max(1, Count);
  // As RetrieveBuffer's read ahead: the file's size before the change check
  // when the run reaches the last buffer (see CheckStoredEnd).
  auto reachesEnd = [&] { return int64_t(Number) + limit >= FNextNumber; };
  const int64_t storedSize = reachesEnd() ? StoredEndSize() : -1;
  if (FTableManager->CheckForChanges(false)) {
    FoundChanges = true;
    return 0;
  }
  if (Number >= FNextNumber)
    RaiseCorruptError(FormatMessageText(u"Invalid %s number specified for retrieval from cache",
                                        {GetBufferName()}));
  if (storedSize >= 0 && reachesEnd()) CheckStoredEnd(storedSize);
  return ReadRunBytes(Number, std::min(limit, FNextNumber - Number), 1, Run);
}

void TZQBTableFileManager::QueueBuffer(TZQBTableFileBuffer* Buffer) {
  if (FWriteBufferCount >= FWriteBufferCapacity) {
    FWriteBufferCapacity = RoundUpToMultiple(FWriteBufferCount + 1, 128);
    FBuffersToWrite.resize(size_t(FWriteBufferCapacity), nullptr);
  }
  FBuffersToWrite[size_t(FWriteBufferCount++)] = Buffer;
  Buffer->SetWriteFlag(true);
  // A queued buffer cannot be ejected: it waits outside the LRU list, so
  // that a sweep never walks the dirty buffers of a long transaction.
  Unlink(Buffer);
}

void TZQBTableFileManager::ReleaseBuffer(TZQBTableFileBuffer* Buffer) {
  if (!Buffer) return;
  Buffer->DecUseCount();
  if (Buffer->Modified() && !Buffer->WriteFlag()) {
    QueueBuffer(Buffer);
    if (FWriteBehavior == wbNever && FJournal && !FPlan && !FSpillFailed) SpillIfPastLimit();
  }
}

void TZQBTableFileManager::TrimCache(bool ToWriteMaximum) {
  const int32_t target = ToWriteMaximum ? FMaxWriteBufferCount : FMaxBufferCount;
  const int64_t keptMost = kKeptBufferBytes / std::max(1, BufferStreamSize());
  TZQBTableFileBuffer* b = FLastBuffer;
  while (b && FBufferCount > target) {
    TZQBTableFileBuffer* prev = b->PrevBuffer();
    if (!b->Modified() && b->UseCount() == 0) {
      Unlink(b);
      --FBufferCount;
      std::unique_ptr<TZQBTableFileBuffer> taken = FBuffers.Take(b->Number());
      if (int64_t(FKeptBuffers.size()) < keptMost)
        FKeptBuffers.push_back(std::move(taken));
      else
        DiscardBuffer(std::move(taken));
    }
    b = prev;
  }
  assert(CheckInvariants());
}

void TZQBTableFileManager::DiscardBuffer(std::unique_ptr<TZQBTableFileBuffer>) {}

void TZQBTableFileManager::ClearCache(bool QueuedOnly) {
  // The spilled buffers are queued ones out of memory: they go too.
  DropSpill();
  if (QueuedOnly) {
    for (int32_t i = 0; i < FWriteBufferCount; ++i) {
      TZQBTableFileBuffer* b = FBuffersToWrite[size_t(i)];
      // Queued buffers are not in the LRU list.
      --FBufferCount;
      FBuffers.Erase(b->Number());
      FBuffersToWrite[size_t(i)] = nullptr;
    }
    FWriteBufferCount = 0;
    return;
  }
  FFirstBuffer = nullptr;
  FLastBuffer = nullptr;
  FBuffers.Clear();
  FKeptBuffers.clear();
  std::fill(FBuffersToWrite.begin(), FBuffersToWrite.end(), nullptr);
  FWriteBufferCount = 0;
  FBufferCount = 0;
}

// ---- Spill of deferred buffers ------------------------------------------------------------

std::u16string TZQBTableFileManager::SpillFileName() {
  return GetPath() + FFileName + u"-" + LargeIntToString(int64_t(TZQBEnvironment::ProcessID())) +
         std::u16string(ZQBSpillFileExtension);
}

bool TZQBTableFileManager::Spilled(int32_t Number) const {
  return const_cast<TZQBTableFileManager*>(this)->FindSpillRun(Number) != FSpillRuns.end();
}

std::map<int64_t, TZQBTableFileManager::TSpillRun>::iterator TZQBTableFileManager::FindSpillRun(
    int32_t Number) {
  // The runs that begin in the FSpillRunMost numbers up to Number.
  auto it = FSpillStarts.upper_bound(Number);
  while (it != FSpillStarts.begin()) {
    --it;
    if (int64_t(Number) - it->first >= FSpillRunMost) break;
    auto run = FSpillRuns.find(it->second);
    const int32_t k = Number - it->first;
    if (run != FSpillRuns.end() && k < run->second.Count && run->second.Live[size_t(k)]) return run;
  }
  return FSpillRuns.end();
}

void TZQBTableFileManager::EraseSpillRun(std::map<int64_t, TSpillRun>::iterator Run) {
  auto [from, to] = FSpillStarts.equal_range(Run->second.First);
  for (auto it = from; it != to; ++it)
    if (it->second == Run->first) {
      FSpillStarts.erase(it);
      break;
    }
  FSpillRuns.erase(Run);
}

void TZQBTableFileManager::ForgetSpilled(int32_t Number) {
  auto it = FindSpillRun(Number);
  if (it == FSpillRuns.end()) return;
  it->second.Live[size_t(Number - it->second.First)] = false;
  --FSpilledCount;
  if (--it->second.LiveCount == 0) EraseSpillRun(it);
}

void TZQBTableFileManager::ForgetSpilledFrom(int32_t Number) {
  for (auto it = FSpillRuns.begin(); it != FSpillRuns.end();) {
    TSpillRun& run = it->second;
    for (int32_t k = std::max(0, Number - run.First); k < run.Count; ++k)
      if (run.Live[size_t(k)]) {
        run.Live[size_t(k)] = false;
        --run.LiveCount;
        --FSpilledCount;
      }
    auto next = std::next(it);
    if (run.LiveCount == 0) EraseSpillRun(it);
    it = next;
  }
}

void TZQBTableFileManager::DropSpill() {
  if (FSpillRuns.empty() && FSpillEnd == 0) {
    FSpillFailed = false;
    return;
  }
  FSpillRuns.clear();
  FSpillStarts.clear();
  FSpillRunMost = 0;
  FSpilledCount = 0;
  FSpillFailed = false;
  if (FSpillStream && FSpillEnd > 0) {
    try {
      FSpillStream->SetSize(0);
    } catch (const EZQBBaseException&) {
      // The bytes are forgotten either way; the next spill writes over them.
    }
  }
  FSpillEnd = 0;
}

void TZQBTableFileManager::ReadSpill(int64_t At, uint8_t* Into, int32_t Count) {
  int32_t got = -1;
  if (FSpillStream) {
    FSpillStream->Seek(At, orBeginning);
    got = FSpillStream->Read(Into, Count);
  }
  if (got != Count)
    RaiseCorruptError(FormatMessageText(
        u"Error reading %ss from the spill file %s - Offset: %s Requested: %s Actual: %s",
        {GetBufferName(), SpillFileName(), LargeIntToString(At), IntToString(Count),
         IntToString(std::max(got, 0))}));
}

void TZQBTableFileManager::GatherRun(const TZQBJournalWrite& Write, size_t From, uint8_t* Into,
                                     size_t Count) {
  const size_t buffers = Write.RunBuffers.size();
  if (buffers == 0 || From + Count > size_t(Write.RunLength) ||
      size_t(Write.RunLength) % buffers != 0)
    RaiseCorruptError(FormatMessageText(
        u"Error flushing %ss from cache to disk - Offset: %s Requested: %s Actual: %s",
        {GetBufferName(), LargeIntToString(Write.Offset), LargeIntToString(int64_t(Count)),
         LargeIntToString(Write.RunLength)}));
  const size_t size = size_t(Write.RunLength) / buffers;
  size_t k = From / size;
  size_t at = From % size;
  while (Count > 0) {
    const TZQBMemoryStream* stream = Write.RunBuffers[k]->BufferStream();
    const size_t piece = std::min(Count, size - at);
    const size_t held = size_t(std::max(0, std::min(int32_t(size), stream->Size())));
    const size_t copied = at < held ? std::min(piece, held - at) : 0;
    if (copied > 0) std::memcpy(Into, stream->Memory() + at, copied);
    // A buffer shorter than its place leaves zero bytes behind it.
    if (copied < piece) std::memset(Into + copied, 0, piece - copied);
    Into += piece;
    Count -= piece;
    at = 0;
    ++k;
  }
}

void TZQBTableFileManager::SpillIfPastLimit() {
  // An encrypted table's buffers stay in memory.
  if (FTableManager->TableEncrypted()) return;
  // What a queued buffer costs besides its bytes: its object, its entry in
  // the number map and in the queue (a row buffer of 72 bytes takes about
  // 330 in all).
  constexpr int64_t kQueuedBufferOverhead = 256;
  const int64_t limit = FTableManager->Settings().DeferredWriteLimit();
  if (int64_t(FWriteBufferCount) * (GetBufferSize() + kQueuedBufferOverhead) < limit) return;
  SpillQueued();
}

void TZQBTableFileManager::SpillQueued() {
  // The queued buffers not in use leave, in the order of their numbers; the
  // ones in use stay queued.
  std::vector<TZQBTableFileBuffer*> out;
  out.reserve(size_t(FWriteBufferCount));
  for (int32_t i = 0; i < FWriteBufferCount; ++i)
    if (FBuffersToWrite[size_t(i)]->UseCount() == 0) out.push_back(FBuffersToWrite[size_t(i)]);
  if (out.empty()) return;
  if (!FSpillStream) {
    try {
      // Made new under a name of this process; deleted when the stream goes.
      // A process killed meanwhile leaves it behind: the first user of the
      // database's journal after every other one ended removes such files.
      FSpillStream = FTableManager->FileManager().CreateFile(
          SpillFileName(), TZQBFileOptions{foTemporary, foExclusive, foNoFollow});
    } catch (const EZQBBaseException&) {
      FSpillFailed = true;
      return;
    }
  }
  const auto byNumber = [](TZQBTableFileBuffer* A, TZQBTableFileBuffer* B) {
    return A->Number() < B->Number();
  };
  if (!std::is_sorted(out.begin(), out.end(), byNumber)) std::sort(out.begin(), out.end(), byNumber);
  const int32_t bufferSize = GetBufferSize();
  const bool encrypted = FTableManager->TableEncrypted();
  const int32_t runMost = std::max(1, ZQBTableFileMaxWriteRunSize / bufferSize);
  size_t i = 0;
  while (i < out.size()) {
    size_t j = i + 1;
    while (j < out.size() && int32_t(j - i) < runMost &&
           out[j]->Number() == out[j - 1]->Number() + 1)
      ++j;
    FWriteStream->SetSize(0);
    FWriteStream->SetCapacity(int32_t(j - i) * bufferSize);
    for (size_t k = i; k < j; ++k) AppendBufferImage(*FWriteStream, *out[k], bufferSize);
    const int32_t total = FWriteStream->Size();
    if (encrypted) EncryptBufferImages(*FWriteStream, bufferSize);
    int32_t put = -1;
    try {
      FSpillStream->Seek(FSpillEnd, orBeginning);
      put = FSpillStream->Write(FWriteStream->Memory(), total);
    } catch (const EZQBBaseException&) {
      put = -1;
    }
    FWriteStream->SetSize(0);
    if (put != total) {
      // The rest stays in memory, changed and queued as it was.
      for (size_t k = i; k < out.size(); ++k) {
        out[k]->SetModified(true);
        out[k]->SetWriteFlag(true);
      }
      out.resize(i);
      FSpillFailed = true;
      break;
    }
    TSpillRun run;
    run.First = out[i]->Number();
    run.Count = int32_t(j - i);
    run.At = FSpillEnd;
    run.Live.assign(size_t(run.Count), true);
    run.LiveCount = run.Count;
    for (size_t k = i; k < j; ++k) {
      const int32_t shape = BufferShape(out[k]);
      if (shape != 0 && run.Shapes.empty()) run.Shapes.assign(size_t(run.Count), 0);
      if (!run.Shapes.empty()) run.Shapes[k - i] = shape;
    }
    FSpillRunMost = std::max(FSpillRunMost, run.Count);
    FSpillStarts.emplace(run.First, FSpillEnd);
    FSpillRuns.emplace(FSpillEnd, std::move(run));
    FSpilledCount += int32_t(j - i);
    FSpillEnd += total;
    i = j;
  }
  // The spilled buffers leave the queue and the cache (queued buffers are
  // not in the LRU list).
  int32_t kept = 0;
  for (int32_t q = 0; q < FWriteBufferCount; ++q) {
    TZQBTableFileBuffer* b = FBuffersToWrite[size_t(q)];
    if (b->UseCount() > 0 || b->WriteFlag()) FBuffersToWrite[size_t(kept++)] = b;
  }
  for (int32_t q = kept; q < FWriteBufferCount; ++q) FBuffersToWrite[size_t(q)] = nullptr;
  FWriteBufferCount = kept;
  for (TZQBTableFileBuffer* b : out) {
    --FBufferCount;
    DiscardBuffer(FBuffers.Take(b->Number()));
  }
  assert(CheckInvariants());
}

TZQBTableFileBuffer* TZQBTableFileManager::LoadSpilled(int32_t Number) {
  auto it = FindSpillRun(Number);
  if (it == FSpillRuns.end()) return nullptr;
  const int32_t bufferSize = GetBufferSize();
  FReadStream->SetSize(bufferSize);
  const int32_t k = Number - it->second.First;
  ReadSpill(it->second.At + int64_t(k) * bufferSize, FReadStream->Memory(), bufferSize);
  if (FTableManager->TableEncrypted()) {
    FReadStream->Position(0);
    FReadStream->Decrypt(bufferSize);
  }
  FReadStream->Position(0);
  // Made and loaded in its own shape.
  const int32_t shape = it->second.Shapes.empty() ? 0 : it->second.Shapes[size_t(k)];
  const int32_t current = SetBufferShape(shape);
  TZQBTableFileBuffer* b = nullptr;
  try {
    b = AllocateBuffer(Number, true);
    AddToMap(b);
    // A reused buffer may carry a read mark: these bytes are its own.
    b->SetReadFlag(false);
    b->Read(*FReadStream);
    // The kind's fields now (loading them marks the buffer clean): it is
    // still a change the file does not hold.
    b->CheckLoad();
  } catch (...) {
    SetBufferShape(current);
    throw;
  }
  SetBufferShape(current);
  ForgetSpilled(Number);
  b->SetModified(true);
  QueueBuffer(b);
  return b;
}

void TZQBTableFileManager::WriteSpilledBuffers() {
  const int32_t bufferSize = GetBufferSize();
  const int32_t pieceMost = std::max(1, ZQBTableFileMaxWriteRunSize / bufferSize);
  for (const auto& entry : FSpillRuns) {
    const TSpillRun& run = entry.second;
    const int32_t first = run.First;
    int32_t k = 0;
    while (k < run.Count) {
      if (!run.Live[size_t(k)]) {
        ++k;
        continue;
      }
      int32_t e = k + 1;
      while (e < run.Count && e - k < pieceMost && run.Live[size_t(e)]) ++e;
      const int64_t offset = BufferOffset(first + k);
      const int64_t at = run.At + int64_t(k) * bufferSize;
      const int32_t length = (e - k) * bufferSize;
      if (FPlan) {
        TZQBJournalWrite w;
        w.Offset = offset;
        w.SpillOf = this;
        w.SpillAt = at;
        w.SpillLength = length;
        FPlan->Writes.push_back(std::move(w));
      } else {
        FWriteStream->SetSize(length);
        ReadSpill(at, FWriteStream->Memory(), length);
        WriteRunAt(offset, length);
      }
      ++FWrites;
      FBytesWritten += length;
      k = e;
    }
  }
  // Written in place: the spill is done with. A plan's images are read from
  // the spill file until the journal's commit has them (it drops the spill).
  if (!FPlan) DropSpill();
}

void TZQBTableFileManager::ClearStatistics() {
  FHits = FMisses = FReads = FBytesRead = FWrites = FBytesWritten = 0;
}

std::u16string TZQBTableFileManager::ValuesToCommaText(TZQBValues* Values) {
  std::u16string result;
  if (!Values) return result;
  for (int32_t i = 0; i < Values->Count(); ++i) {
    if (i > 0) result += u",";
    result += Values->Items(i)->AsString();
  }
  return result;
}

bool TZQBTableFileManager::CheckInvariants() const {
  // The LRU list holds the buffers that are not queued, the queue the ones
  // that are; together, each once, they are the mapped buffers.
  int32_t listed = 0;
  const TZQBTableFileBuffer* prev = nullptr;
  for (const TZQBTableFileBuffer* b = FFirstBuffer; b; b = b->NextBuffer()) {
    if (b->PrevBuffer() != prev || b->WriteFlag() || FindCachedBuffer(b->Number()) != b)
      return false;
    prev = b;
    if (++listed > FBufferCount) return false;
  }
  if (prev != FLastBuffer) return false;
  std::vector<const TZQBTableFileBuffer*> queued;
  queued.reserve(size_t(FWriteBufferCount));
  for (int32_t i = 0; i < FWriteBufferCount; ++i) {
    const TZQBTableFileBuffer* b = FBuffersToWrite[size_t(i)];
    if (!b || !b->WriteFlag() || FindCachedBuffer(b->Number()) != b || b->PrevBuffer() ||
        b->NextBuffer() || FFirstBuffer == b)
      return false;
    queued.push_back(b);
  }
  std::sort(queued.begin(), queued.end());
  if (std::adjacent_find(queued.begin(), queued.end()) != queued.end()) return false;
  const int64_t count = int64_t(listed) + FWriteBufferCount;
  return count == FBufferCount && int64_t(FBuffers.size()) == count;
}

// ---- Open, close and write behaviour ----------------------------------------------------

void TZQBTableFileManager::CreateAndOpen() {
  TZQBTableFileOwner& t = *FTableManager;
  CheckPlainFileName();
  // The name's extension first; the header fields once the file is made
  // (Open, for a file that is there, sets them itself).
  SetFileExtension(GetDefaultFileExtension());
  if (!t.Temporary() && t.FileManager().FileExists(FullFileName(), TZQBFileOptions())) {
    Open();
    return;
  }
  DropKeptCache();
  TZQBFileOptions options{foLockable};
  if (TableIsTemporary()) options.Include(foExclusive);
  if (t.Temporary()) options.Include(foTemporary);
  std::u16string path = ComputePath();
  try {
    FFileStream = t.FileManager().CreateFile(path + FFileName, options);
  } catch (...) {
    // A file that cannot be made leaves the fields of a new header.
    ZQBQuietly([&] { InitializeHeader(); });
    throw;
  }
  FOpenPath = std::move(path);
  FOpenPathStream = FFileStream.get();
  try {
    AttachJournal();
  } catch (...) {
    FFileStream.reset();
    throw;
  }
  if (!t.FileManager().VirtualOnly() && !TableIsTemporary() && !t.SuppressCreateWarning())
    t.LogEvent(1, 123, 0,
               FormatMessageText(
                   u"The table file %s was not present on disk and was automatically created",
                   {FullFileName()}));
  InitializeHeader();
  FModified = true;
  FlushFile(!TableIsTemporary());
}

bool TZQBTableFileManager::CheckTableFiles(const std::vector<TZQBTableFileManager*>& Files,
                                           const std::vector<TZQBTableFileManager*>& MayBeNew) {
  TZQBTableFileManager* present = nullptr;
  TZQBTableFileManager* missing = nullptr;
  for (TZQBTableFileManager* file : Files) {
    if (!file) continue;
    file->SetFileExtension(file->GetDefaultFileExtension());
    if (file->FileExists()) {
      if (!present) present = file;
    } else if (!missing && std::find(MayBeNew.begin(), MayBeNew.end(), file) == MayBeNew.end()) {
      missing = file;
    }
  }
  if (!present) return true;
  if (missing)
    missing->FTableManager->RaiseMetadataError(FormatMessageText(
        ZQBTableFileMissingText, {missing->FullFileName()}));
  return false;
}

void TZQBTableFileManager::CreateAndOpenTableFiles(
    const std::vector<TZQBTableFileManager*>& Files,
    const std::vector<TZQBTableFileManager*>& MayBeNew) {
  CheckTableFiles(Files, MayBeNew);
  for (TZQBTableFileManager* file : Files)
    if (file) file->CreateAndOpen();
}

// A table's name comes from the catalogue, a backup or the journal: its
// files stay inside the database folder.
void TZQBTableFileManager::CheckPlainFileName() {
  if (FTableManager->Temporary() || IsPlainFileName(FFileName)) return;
  throw EZQBException(
      ZQBTableMetadataErrorCode,
      FormatMessageText(ZQBTableMetadataErrorText,
                        {FTableManager->TableTypeName(), FTableManager->TableName(),
                         FormatMessageText(u"The file name %s is not a plain file name inside "
                                           u"the database folder",
                                           {FFileName})}));
}

void TZQBTableFileManager::Open() {
  if (FFileStream) return;
  TZQBTableFileOwner& t = *FTableManager;
  CheckPlainFileName();
  // The name's extension now; the header fields once the file is open and
  // its journal attached, just before the header is read into them.
  SetFileExtension(GetDefaultFileExtension());
  TZQBFileOptions options{foLockable};
  if (t.ReadOnly()) options.Include(foReadOnly);
  std::u16string path = ComputePath();
  try {
    FFileStream = t.FileManager().OpenFile(path + FFileName, options);
  } catch (...) {
    // A file that does not open leaves the fields of a new header.
    ZQBQuietly([&] { InitializeHeader(); });
    throw;
  }
  FOpenPath = std::move(path);
  FOpenPathStream = FFileStream.get();
  if (!t.ReadOnly() && FFileStream->Options().Contains(foReadOnly)) t.SetReadOnly(true);
  try {
    AttachJournal();
    FHeaderReadFollows = true;
    try {
      InitializeHeader();
    } catch (...) {
      FHeaderReadFollows = false;
      throw;
    }
    FHeaderReadFollows = false;
    ReadFileHeader(true);
    // What the last close kept serves only while the file is unchanged.
    const bool holds = FBufferCount > 0 && KeptCacheHolds();
    FKeptCache.Valid = false;
    FKeptCache.Journal.reset();
    if (!holds) ClearCache(false);
    else if (FBufferCount > FMaxBufferCount) TrimCache(false);
  } catch (...) {
    // A file that cannot be used is not kept open.
    FKeptCache.Valid = false;
    FKeptCache.Journal.reset();
    FJournal.reset();
    FFileStream.reset();
    ClearCache(false);
    throw;
  }
}

void TZQBTableFileManager::Reopen() {
  CheckForChanges();
  ResetWriteBehavior();
}

bool TZQBTableFileManager::CheckForChanges() {
  if (!FFileStream) return false;
  // Only a moved counter loads the header: with the counter unchanged the
  // file holds what this manager last read or wrote, and loading it again
  // would throw away header changes (NextNumber, counters) that are not
  // flushed yet.
  ReadHeaderBytes();
  TZQBMemoryStream& s = *FHeaderStream;
  s.Position(ZQBTableFileUpdateCounterOffset);
  const int32_t counter = s.ReadInteger();
  s.Position(ZQBTableFileWritingOffset);
  const bool writing = s.ReadBoolean();
  if (counter == FUpdateCounter) {
    if (!FTableManager->InRepair() && writing) FTableManager->RaiseWriteNotCompletedError();
    return false;
  }
  // A cache with nothing waiting in it, read at a known counter, may keep
  // what the commits since did not touch.
  const bool known = FStoredCounterKnown && FJournal && !HoldsUnwrittenChanges();
  const int32_t from = FStoredCounter;
  const int64_t headerSize = known ? int64_t(GetAvailableHeaderSize()) : 0;
  const int32_t bufferSize = known ? GetBufferSize() : 0;
  LoadHeader();
  FModified = false;
  if (!FTableManager->InRepair() && FWriting) FTableManager->RaiseWriteNotCompletedError();
  if (!known || !DropCommittedBuffers(from, counter, headerSize, bufferSize)) ClearCache(false);
  return true;
}

bool TZQBTableFileManager::DropCommittedBuffers(int32_t From, int32_t To, int64_t HeaderSize,
                                                int32_t BufferSize) {
  if (BufferSize <= 0 || int64_t(GetAvailableHeaderSize()) != HeaderSize ||
      GetBufferSize() != BufferSize)
    return false;
  std::vector<std::pair<int64_t, int64_t>> ranges;
  if (!FJournal->CommittedRanges(FFileName, From, To, ranges)) return false;
  for (const auto& [offset, length] : ranges) {
    const int64_t end = offset + length;
    if (length <= 0 || end <= HeaderSize) continue;  // the header, loaded again
    const int64_t first = std::max(offset, HeaderSize);
    const int64_t firstNumber = (first - HeaderSize) / BufferSize + 1;
    const int64_t lastNumber = (end - 1 - HeaderSize) / BufferSize + 1;
    // A long run of buffers costs more to look up one by one than the
    // cache is worth.
    if (lastNumber - firstNumber >= 4096 || lastNumber > INT32_MAX) return false;
    for (int64_t n = firstNumber; n <= lastNumber; ++n) {
      TZQBTableFileBuffer* b = FindCachedBuffer(int32_t(n));
      if (!b) continue;
      if (b->UseCount() > 0 || b->WriteFlag()) return false;
      Unlink(b);
      --FBufferCount;
      FBuffers.Erase(int32_t(n));
    }
  }
  assert(CheckInvariants());
  return true;
}

void TZQBTableFileManager::Close() {
  DropSavepoints();
  FKeptCache.Valid = false;
  FKeptCache.Journal.reset();
  bool keep = false;
  if (FFileStream) {
    try {
      if (FWriteBehavior == wbWhenFull) FlushFile(false);
      keep = KeepCacheAtClose();
    } catch (...) {
      FFileStream.reset();
      FJournal.reset();
      ClearCache(false);
      throw;
    }
    FFileStream.reset();
    FJournal.reset();
  }
  if (!keep) ClearCache(false);
  FSpillStream.reset();
}

bool TZQBTableFileManager::KeepCacheAtClose() {
  if (FDestroying || !FJournal || FBufferCount == 0 || HoldsUnwrittenChanges() || !FSpillRuns.empty() ||
      !FStoredCounterKnown || FStoredCounter != FUpdateCounter || FSavepointDepth > 0 ||
      TableIsTemporary())
    return false;
  // A cache grown past its bound (a bulk load's rows) is dropped whole: the
  // next open would trim it buffer by buffer, at several times the cost.
  if (FBufferCount > FMaxBufferCount) return false;
  // Every buffer is in the LRU list, clean and unused.
  int32_t listed = 0;
  for (TZQBTableFileBuffer* b = FFirstBuffer; b; b = b->NextBuffer()) {
    if (b->Modified() || b->WriteFlag() || b->UseCount() > 0) return false;
    ++listed;
  }
  if (listed != FBufferCount || int64_t(FBuffers.size()) != int64_t(listed)) return false;
  TZQBJournalMark mark;
  if (!FJournal->ChangeMark(mark)) return false;
  FKeptCache.Valid = true;
  FKeptCache.Journal = FJournal;
  FKeptCache.Mark = mark;
  FKeptCache.Counter = FStoredCounter;
  FKeptCache.HeaderSize = int64_t(GetAvailableHeaderSize());
  FKeptCache.BufferSize = GetBufferSize();
  return true;
}

bool TZQBTableFileManager::KeptCacheHolds() {
  if (!FKeptCache.Valid || !FJournal || FKeptCache.Journal.lock() != FJournal) return false;
  // The counter shows every change up to the close (this manager read its
  // buffers at it); the journal shows every commit, recovery and checkpoint
  // of any process since, a commit still running among them.
  return FStoredCounterKnown && FStoredCounter == FKeptCache.Counter && !FModified &&
         !FEmptied && int64_t(GetAvailableHeaderSize()) == FKeptCache.HeaderSize &&
         GetBufferSize() == FKeptCache.BufferSize && FJournal->UnchangedSince(FKeptCache.Mark);
}

void TZQBTableFileManager::DropKeptCache() {
  FKeptCache.Valid = false;
  FKeptCache.Journal.reset();
  if (!FFileStream) ClearCache(false);
}

void TZQBTableFileManager::StartWriting() {
  if (FWriteBehavior == wbNormal) CheckForChanges();
}

void TZQBTableFileManager::StartTransaction(bool HeaderCurrent) {
  if (FWriteBehavior == wbNever) return;
  if (FWriteBehavior == wbWhenFull)
    FlushFile(false);
  else if (!HeaderCurrent)
    CheckForChanges();
  FWriteBehavior = wbNever;
}

void TZQBTableFileManager::Commit(bool FlushAfterCommit, bool AdjustBuffersAfterCommit) {
  FlushFile(FlushAfterCommit);
  DropSavepoints();
  if (AdjustBuffersAfterCommit) TrimCache(false);
  ResetWriteBehavior();
}

void TZQBTableFileManager::Rollback() {
  DropSavepoints();
  ReadFileHeader(false);
  ClearCache(true);
  ResetWriteBehavior();
}

// ---- File exchanges -----------------------------------------------------------------------

void TZQBTableFileManager::Rename(const std::u16string& NewName) {
  DropKeptCache();
  InitializeHeader();
  CheckpointJournal();
  if (FileExists())
    FTableManager->FileManager().RenameFile(FullFileName(), GetPath() + NewName + FFileExtension);
}

void TZQBTableFileManager::CreateBackupCopy(bool UseRename) {
  DropKeptCache();
  TZQBFileManager& files = FTableManager->FileManager();
  if (UseRename) {
    InitializeHeader();
    CheckpointJournal();
    if (files.FileExists(FullBackupCopyFileName(), TZQBFileOptions()))
      files.DeleteFile(FullBackupCopyFileName());
    files.RenameFile(FullFileName(), FullBackupCopyFileName());
    return;
  }
  std::unique_ptr<TZQBFileStream> copy =
      files.CreateFile(FullBackupCopyFileName(), {foLockable, foExclusive});
  FFileStream->Seek(0, orBeginning);
  copy->CopyFrom(*FFileStream, FFileStream->GetSize());
  copy->Flush();
}

void TZQBTableFileManager::RestoreBackupCopy(bool UseRename) {
  DropKeptCache();
  TZQBFileManager& files = FTableManager->FileManager();
  CheckpointJournal();
  if (UseRename) {
    InitializeHeader();
    if (files.FileExists(FullFileName(), TZQBFileOptions())) files.DeleteFile(FullFileName());
    files.RenameFile(FullBackupCopyFileName(), FullFileName());
    return;
  }
  if (!files.FileExists(FullBackupCopyFileName(), TZQBFileOptions())) return;
  std::unique_ptr<TZQBFileStream> copy =
      files.OpenFile(FullBackupCopyFileName(), {foLockable, foExclusive});
  FStoredCounterKnown = false;
  FKnownEnd = -1;
  FFileStream->SetSize(0);
  FFileStream->Seek(0, orBeginning);
  copy->Seek(0, orBeginning);
  FFileStream->CopyFrom(*copy, copy->GetSize());
  FFileStream->Flush();
}

void TZQBTableFileManager::DropBackupCopy() {
  InitializeHeader();
  TZQBFileManager& files = FTableManager->FileManager();
  if (files.FileExists(FullBackupCopyFileName(), TZQBFileOptions()))
    files.DeleteFile(FullBackupCopyFileName());
}

void TZQBTableFileManager::Drop() {
  DropKeptCache();
  InitializeHeader();
  CheckpointJournal();
  TZQBFileManager& files = FTableManager->FileManager();
  if (files.FileExists(FullFileName(), TZQBFileOptions())) files.DeleteFile(FullFileName());
}

void TZQBTableFileManager::Empty() {
  DropKeptCache();
  // The queued buffers go with the cache: a savepoint keeps their images.
  // Spilled ones are taken back first, so that their images are whole too.
  if (FSavepointDepth > 0) {
    while (FSpilledCount > 0) {
      const TSpillRun& run = FSpillRuns.begin()->second;
      int32_t k = 0;
      while (!run.Live[size_t(k)]) ++k;
      LoadSpilled(run.First + k);
    }
    for (int32_t i = 0; i < FWriteBufferCount; ++i) RecordForSavepoint(FBuffersToWrite[size_t(i)]);
  }
  const TZQBWriteBehavior behavior = FWriteBehavior;
  ClearCache(false);
  InitializeHeader();
  FWriteBehavior = behavior;
  FEmptied = true;
  FModified = true;
}

// ---- Statement savepoints ----------------------------------------------------------------
//
//   no level --BeginSavepoint(Id) [header saved]--> level Id on top
//   level Id --RetrieveBuffer, first time for a buffer [recorded]--> level Id
//   level Id --ReleaseSavepoint(Id, Parent) [records merged into Parent,
//              or relabelled Parent, or dropped]--> the level below
//   level Id --RollbackSavepoint(Id) [header and buffers put back]--> the level below
//
// Only queued buffers are copied: a clean buffer is what the disk holds,
// since nothing is written while the writes are deferred.

void TZQBTableFileManager::BeginSavepoint(uint64_t Id) {
  if (Id == 0 || InSavepoint(Id)) return;
  // The header fields as SaveHeader would write them (the check sum and
  // encryption are the table's now), copied as plain values: nothing is
  // serialised for a level.
  TZQBTableFileOwner& t = *FTableManager;
  FCheckSum = t.TableCheckSum();
  FEncrypted = t.TableEncrypted();
  // An ended level above the open ones lends its storage (field copies,
  // image map): it was emptied when it ended.
  if (size_t(FSavepointDepth) == FSavepoints.size()) FSavepoints.emplace_back();
  TSavepoint& level = FSavepoints[size_t(FSavepointDepth)];
  if (!level.Images.empty()) level.Images.clear();
  CopyHeaderFields(level.KindFields);
  ++FSavepointDepth;
  level.CheckSum = FCheckSum;
  level.CharacterSet = FCharacterSet;
  level.NextFreeNumber = FNextFreeNumber;
  level.Encrypted = FEncrypted;
  level.Writing = FWriting;
  FSignatureDigest->Write(level.SignatureDigest);
  // An unencrypted header holds zeros for the password.
  if (FEncrypted)
    FPasswordDigest->Write(level.PasswordDigest);
  else
    std::memset(level.PasswordDigest, 0, sizeof(level.PasswordDigest));
  level.Id = Id;
  level.Modified = FModified;
  level.Emptied = FEmptied;
  level.NextNumber = FNextNumber;
}

void TZQBTableFileManager::CopyHeaderFields(std::vector<int32_t>& Fields) { Fields.clear(); }

void TZQBTableFileManager::RestoreHeaderFields(const std::vector<int32_t>& /*Fields*/) {}

void TZQBTableFileManager::RecordForSavepoint(TZQBTableFileBuffer* Buffer, int32_t FromOffset) {
  TSavepoint& level = TopSavepoint();
  Buffer->FSavepointMark = level.Id;
  Buffer->FSavepointFrom = 0;
  // An appended buffer goes with the restored NextNumber.
  if (Buffer->Number() >= level.NextNumber) return;
  FromOffset = std::max(FromOffset, 0);
  auto found = level.Images.find(Buffer->Number());
  if (found != level.Images.end()) {
    TSavepointImage& image = found->second;
    // The bytes between the change and the part recorded are still the
    // level's first: they join the image.
    if (image.Buffer && FromOffset < image.From) ExtendImage(image, Buffer, FromOffset);
    Buffer->FSavepointFrom = image.Buffer ? image.From : 0;
    return;
  }
  TSavepointImage image;
  if (Buffer->WriteFlag() || Buffer->Modified()) {
    image.Buffer = CopyBuffer(Buffer, FromOffset);
    image.From = FromOffset;
  }
  Buffer->FSavepointFrom = image.From;
  level.Images.add(Buffer->Number(), std::move(image));
}

void TZQBTableFileManager::ExtendImage(TSavepointImage& Image, TZQBTableFileBuffer* Source,
                                       int32_t FromOffset) {
  const int32_t from = std::max(FromOffset, 0);
  TZQBMemoryStream* target = Image.Buffer->FBufferStream;
  const int32_t to = std::min({Image.From, target->Size(), Source->FBufferStream->Size()});
  if (to > from)
    std::memcpy(target->Memory() + from, Source->FBufferStream->Memory() + from, size_t(to - from));
  Image.From = from;
}

std::unique_ptr<TZQBTableFileBuffer> TZQBTableFileManager::CopyBuffer(TZQBTableFileBuffer* Buffer,
                                                                      int32_t FromOffset) {
  std::unique_ptr<TZQBTableFileBuffer> copy;
  // A spare image is taken only while it holds at least the size a new
  // buffer gets now (an index page that overflowed before its split keeps
  // its larger stream, and so do its copies).
  while (!copy && !FSpareImages.empty()) {
    copy = std::move(FSpareImages.back());
    FSpareImages.pop_back();
    if (copy->FBufferStream->Size() < BufferStreamSize()) copy.reset();
  }
  if (!copy) copy = CreateBuffer();
  // A part takes every field of the kind from Buffer: the copy needs no
  // fresh state of its own first.
  if (FromOffset > 0) {
    copy->AssignFrom(Buffer, FromOffset);
  } else {
    copy->Initialize();
    AssignWholeBuffer(copy.get(), Buffer);
  }
  copy->FModified = true;
  return copy;
}

void TZQBTableFileManager::AssignWholeBuffer(TZQBTableFileBuffer* Target, TZQBTableFileBuffer* Source) {
  Target->Assign(Source);
  // Every byte, also those past what the kind's Assign copies; each byte is
  // copied once.
  const int32_t count = std::min(Target->FBufferStream->Size(), Source->FBufferStream->Size());
  const int32_t assigned = std::clamp(Target->AssignedByteCount(Source), 0, count);
  if (count > assigned)
    std::memcpy(Target->FBufferStream->Memory() + assigned, Source->FBufferStream->Memory() + assigned,
                size_t(count - assigned));
}

void TZQBTableFileManager::DropCachedBuffer(TZQBTableFileBuffer* Buffer) {
  if (!Buffer->WriteFlag()) Unlink(Buffer);
  --FBufferCount;
  FBuffers.Erase(Buffer->Number());
}

TZQBTableFileManager::TSavepointImages::iterator TZQBTableFileManager::TSavepointImages::find(
    int32_t Number) {
  if (FIndex.empty()) {
    for (auto at = FEntries.begin(); at != FEntries.end(); ++at)
      if (at->first == Number) return at;
    return FEntries.end();
  }
  const auto found = FIndex.find(Number);
  return found == FIndex.end() ? FEntries.end() : FEntries.begin() + ptrdiff_t(found->second);
}

std::pair<TZQBTableFileManager::TSavepointImages::iterator, bool>
TZQBTableFileManager::TSavepointImages::try_emplace(int32_t Number, TSavepointImage&& Image) {
  const auto found = find(Number);
  if (found != FEntries.end()) return {found, false};
  return {add(Number, std::move(Image)), true};
}

TZQBTableFileManager::TSavepointImages::iterator TZQBTableFileManager::TSavepointImages::add(
    int32_t Number, TSavepointImage&& Image) {
  assert(find(Number) == FEntries.end());
  FEntries.emplace_back(Number, std::move(Image));
  try {
    if (!FIndex.empty()) {
      FIndex.emplace(Number, FEntries.size() - 1);
    } else if (FEntries.size() > kLinearSavepointImages) {
      for (size_t i = 0; i < FEntries.size(); ++i) FIndex.emplace(FEntries[i].first, i);
    }
  } catch (...) {
    // The index only speeds the search up: without it (built again at the
    // next entry) every entry is still found.
    FEntries.pop_back();
    FIndex.clear();
    throw;
  }
  return FEntries.end() - 1;
}

void TZQBTableFileManager::TSavepointImages::erase(iterator At) {
  const size_t position = size_t(At - FEntries.begin());
  const size_t last = FEntries.size() - 1;
  if (!FIndex.empty()) FIndex.erase(At->first);
  if (position != last) {
    *At = std::move(FEntries[last]);
    if (!FIndex.empty()) FIndex[At->first] = position;
  }
  FEntries.pop_back();
}

void TZQBTableFileManager::TSavepointImages::clear() {
  // Storage a large statement grew would be kept by every later level: only
  // a small one stays.
  if (FEntries.capacity() > kMaxKeptSavepointImages)
    std::vector<TEntry>().swap(FEntries);
  else
    FEntries.clear();
  if (FIndex.empty()) return;
  if (FIndex.bucket_count() > kMaxKeptSavepointImages)
    std::unordered_map<int32_t, size_t>().swap(FIndex);
  else
    FIndex.clear();
}

void TZQBTableFileManager::EndTopSavepoint(bool SpareImages) {
  TSavepoint& level = TopSavepoint();
  --FSavepointDepth;
  auto& images = level.Images;
  if (images.empty()) return;
  // The images go back to the spares: none is part of the cache.
  if (SpareImages) {
    for (auto& entry : images) {
      if (!entry.second.Buffer || FSpareImages.size() >= kMaxSpareSavepointImages) continue;
      FSpareImages.push_back(std::move(entry.second.Buffer));
    }
  }
  images.clear();
}

void TZQBTableFileManager::DropSavepoints() {
  while (FSavepointDepth > 0) EndTopSavepoint(false);
}

void TZQBTableFileManager::ReleaseSavepoint(uint64_t Id, uint64_t ParentId) {
  if (!InSavepoint(Id)) return;
  if (ParentId == 0) {
    EndTopSavepoint(true);
    return;
  }
  if (FSavepointDepth >= 2 && FSavepoints[size_t(FSavepointDepth - 2)].Id == ParentId) {
    TSavepoint& child = TopSavepoint();
    TSavepoint& parent = FSavepoints[size_t(FSavepointDepth - 2)];
    // What the parent recorded first is the older state. Where the
    // parent's image holds only the bytes from some offset on, the bytes
    // below it were unchanged until the child began: the child's image
    // holds them as they were.
    for (auto& [number, image] : child.Images) {
      auto [at, added] = parent.Images.try_emplace(number, std::move(image));
      if (added) continue;
      TSavepointImage& older = at->second;
      if (!older.Buffer || !image.Buffer || image.From >= older.From) continue;
      ExtendImage(older, image.Buffer.get(), image.From);
    }
    // The images the parent did not take go with the child's map.
    EndTopSavepoint(false);
    return;
  }
  // The file took no part in the parent before: the level's state is the
  // parent's.
  TopSavepoint().Id = ParentId;
}

void TZQBTableFileManager::RollbackSavepoint(uint64_t Id) {
  if (!InSavepoint(Id)) return;
  // Images can be put back only while nothing was written since.
  if (FWriteBehavior != wbNever) {
    DropSavepoints();
    return;
  }
  // The level is ended first (nothing below records into it any more); its
  // storage stays in place and is emptied on every way out.
  TSavepoint& level = TopSavepoint();
  --FSavepointDepth;
  struct TEmptyLevel {
    TSavepoint& Level;
    ~TEmptyLevel() {
      if (!Level.Images.empty()) Level.Images.clear();
    }
  } emptied{level};
  // The header fields as they were; the update counter moves on, so that
  // whoever compares it sees a change.
  const int32_t counter = FUpdateCounter;
  FCheckSum = level.CheckSum;
  FSignatureDigest->Read(level.SignatureDigest);
  FCharacterSet = level.CharacterSet;
  FEncrypted = level.Encrypted;
  FPasswordDigest->Read(level.PasswordDigest);
  FNextFreeNumber = level.NextFreeNumber;
  FNextNumber = level.NextNumber;
  FWriting = level.Writing;
  FAppendPointChecked = false;
  FKnownEnd = -1;
  RestoreHeaderFields(level.KindFields);
  FUpdateCounter = counter;
  IncrementCounter(FUpdateCounter, 1);
  FModified = level.Modified;
  FEmptied = level.Emptied;
  // Spilled buffers: those past the restored end go, those recorded clean go
  // (the disk holds them), those with an image come back to take it.
  if (FSpilledCount > 0) {
    ForgetSpilledFrom(FNextNumber);
    for (auto& [number, entry] : level.Images) {
      if (number >= FNextNumber || !Spilled(number)) continue;
      if (entry.Buffer) LoadSpilled(number);
      else ForgetSpilled(number);
    }
  }
  // The queued buffers: recorded ones get their image back or go (they
  // were clean); appended ones go; the others were not touched.
  int32_t kept = 0;
  for (int32_t i = 0; i < FWriteBufferCount; ++i) {
    TZQBTableFileBuffer* b = FBuffersToWrite[size_t(i)];
    auto found = level.Images.find(b->Number());
    const bool recorded = found != level.Images.end();
    if (b->UseCount() == 0 && ((recorded && !found->second.Buffer) || b->Number() >= FNextNumber)) {
      --FBufferCount;
      FBuffers.Erase(b->Number());
      continue;
    }
    if (recorded && found->second.Buffer) {
      if (found->second.From > 0)
        b->AssignFrom(found->second.Buffer.get(), found->second.From);
      else
        AssignWholeBuffer(b, found->second.Buffer.get());
      b->FModified = true;
      level.Images.erase(found);
    }
    FBuffersToWrite[size_t(kept++)] = b;
  }
  for (int32_t i = kept; i < FWriteBufferCount; ++i) FBuffersToWrite[size_t(i)] = nullptr;
  FWriteBufferCount = kept;
  // Clean cached buffers past the restored end are not part of the file.
  for (TZQBTableFileBuffer* b = FFirstBuffer; b;) {
    TZQBTableFileBuffer* next = b->NextBuffer();
    if (b->UseCount() == 0 && b->Number() >= FNextNumber) DropCachedBuffer(b);
    b = next;
  }
  // Images whose buffer left the queue (an emptied file dropped its cache):
  // cached again, queued as they were.
  for (auto& [number, entry] : level.Images) {
    std::unique_ptr<TZQBTableFileBuffer>& image = entry.Buffer;
    if (!image || number >= FNextNumber) continue;
    TZQBTableFileBuffer* b = FindCachedBuffer(number);
    if (b && b->UseCount() > 0) continue;
    // Only a whole image can stand for its buffer (Empty records every
    // queued buffer whole before it drops the cache).
    assert(entry.From == 0);
    if (entry.From != 0) continue;
    if (b) DropCachedBuffer(b);
    image->SetNumber(number);
    image->FSavepointMark = 0;
    image->FSavepointFrom = 0;
    image->FModified = true;
    image->FWriteFlag = false;
    TZQBTableFileBuffer* restored = image.release();
    FBuffers.Add(number, std::unique_ptr<TZQBTableFileBuffer>(restored));
    ++FBufferCount;
    LinkAtHead(restored);
    QueueBuffer(restored);
  }
  assert(CheckInvariants());
}
