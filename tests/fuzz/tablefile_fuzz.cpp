// libFuzzer target over the readers of the table files: arbitrary bytes are
// stored as a row file, a BLOB file or a change-log file (or as the backup
// form of a row file) in a memory file manager, then opened and read the way
// the table manager reads them: header load and validation, every row in
// physical order with its values, every BLOB chain, every change record from
// block 1, the backup of the file and its restore, and the structure check
// with and without repair.
//
// Input: byte 0 selects the file and how it is made, byte 1 the block size
// of the BLOB and change-log files, the rest is the file.
//   bits 0-1  0 row file, 1 BLOB file, 2 change-log file, 3 restore of a row
//             file from its backup form
//   bit 2     keep the header as given (else CheckSum, SignatureDigest,
//             CharacterSet and the Writing flag are made valid, so that the
//             fuzzer gets past the header checks)
//   bit 3     the table is encrypted (the made file is enciphered the way
//             the engine does it: the header as one message, each buffer as
//             its own)
//   bit 4     the rest is the file exactly as stored (else it is the header
//             followed by the buffers, placed behind the header area)
//   bit 5     system table (1024-byte header areas)
//   bit 6     the table is in repair (the Writing flag does not stop a read)
//   bit 7     verify with repair, flush, reopen and read again
// Byte 1 from 128 on also makes the backup of a file that opens compressed.
// Every failure must arrive as an engine error of the storage layer (100
// metadata, 407 full, 601 corrupt, 1007 row deleted, 1011 value range, 1301
// restore); anything else (a crash, a sanitizer report, another exception)
// is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/files/zqbblobfile.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbrownav.h"
#include "engine/local/files/zqbtablefile.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbmemfilemgr.h"
#include "engine/values/zqbvalue.h"
#include "tests/engine/local/files/zqblocaldoubles.h"

namespace {

// Bounds that keep one input fast: the buffers read per pass and the file
// manager's largest file.
constexpr int32_t kMaxBuffersRead = 256;
constexpr int64_t kMaxFileSize = 64 * 1024 * 1024;

class TFuzzFileManager : public TZQBMemoryFileManager {
 public:
  int64_t GetMaximumLockedFileSize() override { return kMaxFileSize; }
  int64_t GetMaximumFileSize() override { return kMaxFileSize; }
};

// The table manager as the files see it: one table of four columns, one
// block size for the BLOB and change-log files.
class TFuzzTable : public zqblocaltest::TTableDouble {
 public:
  TFuzzTable(TZQBFileManager& Files, TZQBEngineManagerSettings& Settings)
      : TTableDouble(Files, Settings) {
    AddTestColumns();
    SuppressWarning = true;
    Handle = 1;
  }
  void SetBlockSize(int32_t Value) {
    BlobBlock = Value;
    PublishBlock = Value;
  }
};

struct TFixture {
  TZQBEngineManagerSettings Settings;
  TFuzzFileManager Files;
  // Keyed once with the engine's password digest.
  TZQBMemoryStream Cipher{Settings.CharacterSet()};
  TFixture() {
    Files.Initialize();
    Cipher.InitEncryption(Settings.EncryptionPasswordDigest());
  }
};

TFixture& Fixture() {
  static TFixture* fixture = new TFixture();  // lives for the whole run
  return *fixture;
}

// Error codes that a damaged table file may raise.
bool Expected(const EZQBException& E) {
  switch (E.ErrorCode()) {
    case ZQBTableMetadataErrorCode:
    case ZQBTableFileFullErrorCode:
    case ZQBTableFileCorruptErrorCode:
    case ZQBRowDeletedErrorCode:
    case 1011:
    case ZQBRestoreErrorCode:
      return true;
    default:
      return false;
  }
}

void PutLE32(std::vector<uint8_t>& Bytes, size_t Offset, uint32_t Value) {
  if (Offset + 4 > Bytes.size()) return;
  for (int i = 0; i < 4; ++i) Bytes[Offset + size_t(i)] = uint8_t(Value >> (8 * i));
}

// The stored file made from the fuzzer's bytes.
std::vector<uint8_t> MakeFile(TFixture& F, TFuzzTable& Table, TZQBTableFileManager& File,
                              uint8_t Flags, const uint8_t* Data, size_t Size) {
  if (Flags & 16) return std::vector<uint8_t>(Data, Data + Size);
  const size_t actual = size_t(File.ActualHeaderSize());
  const size_t area = size_t(File.AvailableHeaderSize());
  const size_t bufferSize = size_t(File.BufferSize());
  std::vector<uint8_t> header(Data, Data + std::min(Size, actual));
  header.resize(actual, 0);
  if (!(Flags & 4)) {
    PutLE32(header, ZQBTableFileCheckSumOffset, Table.CheckSum);
    const TZQBBytes signature = F.Settings.SignatureDigest().AsBytes();
    std::memcpy(header.data() + ZQBTableFileSignatureDigestOffset, signature.data(), 16);
    PutLE32(header, ZQBTableFileCharacterSetOffset, uint32_t(F.Settings.CharacterSet()));
    header[ZQBTableFileEncryptedOffset] = Table.Encrypted ? 1 : 0;
    if (Table.Encrypted) {
      const TZQBBytes digest = F.Settings.EncryptionPasswordDigest().AsBytes();
      std::memcpy(header.data() + ZQBTableFilePasswordDigestOffset, digest.data(), 16);
    }
    header[ZQBTableFileWritingOffset] = 0;
  }
  std::vector<uint8_t> body;
  if (Size > actual) body.assign(Data + actual, Data + Size);
  if (Table.Encrypted) {
    TZQBMemoryStream& s = F.Cipher;
    s.SetSize(0);
    s.Write(header.data(), int32_t(header.size()));
    s.SetPosition(int64_t(0));
    s.Encrypt(int32_t(header.size()));
    std::memcpy(header.data(), s.Memory(), header.size());
    s.SetSize(0);
    s.Write(body.data(), int32_t(body.size()));
    for (size_t p = 0; p + bufferSize <= body.size(); p += bufferSize) {
      s.SetPosition(int64_t(p));
      s.Encrypt(int32_t(bufferSize));
    }
    if (!body.empty()) std::memcpy(body.data(), s.Memory(), body.size());
  }
  std::vector<uint8_t> file = header;
  if (!body.empty()) {
    file.resize(area, 0);
    file.insert(file.end(), body.begin(), body.end());
  }
  return file;
}

void StoreFile(TFixture& F, const std::u16string& Name, const std::vector<uint8_t>& Bytes) {
  std::unique_ptr<TZQBFileStream> stream = F.Files.CreateFile(Name, {foLockable});
  if (!Bytes.empty()) stream->Write(Bytes.data(), int32_t(Bytes.size()));
}

void ReadRows(TZQBRowsetManager& Rows) {
  TZQBRowsetNavigator nav(&Rows);
  bool changes = false;
  int32_t taken = 0;
  for (bool more = nav.First(changes); more && taken < kMaxBuffersRead;
       more = nav.Next(changes), ++taken) {
    TZQBRowsetRowValues& values = *nav.RowValues();
    for (int32_t i = 0; i < values.Count(); ++i) {
      TZQBValue* value = values.Items(i);
      if (value->GetNull() || value->DataType() == ZQB_DT_BLOB) continue;
      (void)value->AsString();
    }
  }
  nav.Last(changes);
  nav.Prior(changes);
  nav.GotoNumber(Rows.LastNumber() / 2, 1, changes);
}

void ReadBlobs(TZQBBlobManager& Blobs, int32_t CharacterSet) {
  TZQBMemoryStream stream(CharacterSet);
  const int32_t last = std::min(Blobs.LastNumber(), kMaxBuffersRead);
  for (int32_t n = 1; n <= last; ++n) {
    TZQBBlobBlock* block = Blobs.GetBlock(n, true, Blobs.MaxReadAheadBufferCount());
    const int32_t version = block->Version();
    const bool first = block->BlockType() == 1;
    Blobs.PutBlock(block);
    if (!first) continue;
    try {
      Blobs.ReadStream(version, n, &stream);
    } catch (const EZQBException& E) {
      if (!Expected(E)) throw;
    }
  }
}

void ReadLog(TZQBPublishedUpdatesManager& Log, int32_t CharacterSet) {
  TZQBMemoryStream stream(CharacterSet);
  int32_t block = 1;
  for (int32_t records = 0; block <= Log.LastNumber() && records < kMaxBuffersRead; ++records) {
    const int32_t before = block;
    Log.ReadStream(block, &stream);
    if (block <= before) __builtin_trap();  // a read must move on
  }
}

void ReadFile(TZQBTableFileManager& File, int32_t Kind, int32_t CharacterSet) {
  if (Kind == 1)
    ReadBlobs(static_cast<TZQBBlobManager&>(File), CharacterSet);
  else if (Kind == 2)
    ReadLog(static_cast<TZQBPublishedUpdatesManager&>(File), CharacterSet);
  else
    ReadRows(static_cast<TZQBRowsetManager&>(File));
}

// Each step may raise only an expected engine error; the next step still runs.
template <typename TAction>
void Step(TAction&& Action) {
  try {
    Action();
  } catch (const EZQBException& E) {
    if (!Expected(E)) __builtin_trap();
  }
}

std::unique_ptr<TZQBTableFileManager> CreateManager(TFuzzTable& Table, int32_t Kind) {
  if (Kind == 1) return std::make_unique<TZQBBlobManager>(&Table);
  if (Kind == 2) return std::make_unique<TZQBPublishedUpdatesManager>(&Table);
  return std::make_unique<TZQBRowsetManager>(&Table);
}

void Run(TFixture& F, uint8_t Flags, uint8_t SizeByte, const uint8_t* Data, size_t Size) {
  TFuzzTable table(F.Files, F.Settings);
  table.Encrypted = (Flags & 8) != 0;
  table.System = (Flags & 32) != 0;
  table.Repairing = (Flags & 64) != 0;
  // 64 .. 1024 bytes in steps of 8: the block sizes a table definition gives.
  table.SetBlockSize(64 + 8 * (SizeByte % 121));
  const int32_t kind = (Flags & 3) == 3 ? 0 : (Flags & 3);
  const int32_t charset = F.Settings.CharacterSet();
  std::unique_ptr<TZQBTableFileManager> file = CreateManager(table, kind);
  table.Files.push_back(file.get());
  file->InitializeHeader();
  const std::u16string name = file->FullFileName();
  if ((Flags & 3) == 3) {
    // The backup form of the file is restored, then the file is read.
    const std::u16string backupName = u"DB\\Backup.ZQBBkp";
    StoreFile(F, backupName, std::vector<uint8_t>(Data, Data + Size));
    // Restore writes into an open file: a new one.
    Step([&] {
      file->CreateAndOpen();
      std::unique_ptr<TZQBFileStream> source = F.Files.OpenFile(backupName, {foLockable});
      int64_t current = 0;
      file->Restore(*source, int64_t(Size) + 1, current, (Flags & 4) ? 1 : 0);
      file->Close();
      file->Open();
      ReadFile(*file, kind, charset);
    });
  } else {
    StoreFile(F, name, MakeFile(F, table, *file, Flags, Data, Size));
    Step([&] {
      file->Open();
      ReadFile(*file, kind, charset);
    });
    // A file that opens is backed up in the database backup's chunk form
    // (compressed when the size byte says so), put back from it into a new
    // file and read again.
    Step([&] {
      if (!file->FileStream()) return;
      const int32_t compression = SizeByte >= 128 ? 6 : 0;
      const std::u16string backupName = u"DB\\Backup.ZQBBkp";
      int64_t size = 0;
      {
        std::unique_ptr<TZQBFileStream> target = F.Files.CreateFile(backupName, {foLockable});
        int64_t current = 0;
        file->Backup(*target, file->FileStream()->GetSize(), current, compression, false);
        size = target->GetSize();
      }
      file->Close();
      F.Files.DeleteFile(name);
      file->CreateAndOpen();
      std::unique_ptr<TZQBFileStream> source = F.Files.OpenFile(backupName, {foLockable});
      int64_t current = 0;
      file->Restore(*source, size, current, compression);
      file->Close();
      file->Open();
      ReadFile(*file, kind, charset);
    });
    Step([&] {
      bool found = false;
      file->Close();
      file->Open();
      file->Verify(found, false);
    });
    if (Flags & 128) {
      table.Repairing = true;
      Step([&] {
        bool found = false;
        file->Close();
        file->Open();
        file->Verify(found, true);
        file->FlushFile(false);
        file->Close();
        table.Repairing = (Flags & 64) != 0;
        file->Open();
        ReadFile(*file, kind, charset);
        found = false;
        file->Verify(found, false);
      });
    }
  }
  Step([&] { file->Close(); });
  file.reset();
  F.Files.DeleteFile(name);
  if (F.Files.FileExists(u"DB\\Backup.ZQBBkp", TZQBFileOptions()))
    F.Files.DeleteFile(u"DB\\Backup.ZQBBkp");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  Run(Fixture(), Data[0], Data[1], Data + 2, Size - 2);
  return 0;
}
