// libFuzzer target over the configuration-object file reader (zqbobjmgr.h):
// arbitrary bytes are stored as a configuration file, and optionally as its
// backup copy, in a memory file manager; a session opens the file (putting a
// torn file back from its copy), refreshes, updates the object and closes,
// and a second session must then read what the first one wrote. The object
// is the lock tests' double: its saved form is one counted text.
//
// Input: byte 0 selects how the file is made, byte 1 how many bytes (in
// units of 8) of the rest form the file; the bytes after the file are the
// backup copy.
//   bit 0  keep the header as given (else SignatureDigest, CharacterSet,
//          Encrypted and PasswordDigest are made valid and ConfigObjectSize
//          is the body's length rounded down to 8, so that the fuzzer gets
//          past the header checks)
//   bit 1  the engine enciphers its files (a made file is enciphered the way
//          the manager does it: the header as one message, the body as one)
//   bit 2  there is a backup copy
//   bit 3  the configuration's character set is 0 (else 1)
// A step may fail only with the metadata error 100, the update error 101 or
// the object's refusal of its body (the double's "Stream read error"); a
// write that succeeded must read back. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqbstream.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbmemfilemgr.h"
#include "engine/services/zqbobjmgr.h"
#include "tests/engine/services/zqblocksupport.h"
#include "tests/engine/services/zqbsettingsobjmgr.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using namespace zqblocktest;
using zqbfuzz::Check;
using zqbfuzz::Step;

const std::u16string kFileName = u"Test.ZQBCfg";
const std::u16string kBackupName = u"Test.ZQBCfg.Old";

struct TSession {
  TTestObject Object;
  TTestLockManager Locks;
  TSettingsObjectManager Files;
  TSession(TZQBFileManager& FileManager, bool Encrypted, int32_t CharacterSet,
           const TZQBEngineManagerSettings& Settings)
      : Object(u"Test", CharacterSet),
        Locks(&Object, &FileManager, u""),
        Files(&Object, &Locks, &FileManager, Encrypted, Settings) {
    UseConfigRegions(Object);
    Object.Timeout = 0;
    Locks.Open();
    Files.Initialize();
  }
};

struct TFixture {
  TZQBEngineManagerSettings Settings;
  TZQBMemoryStream Cipher{1};
  TFixture() { Cipher.InitEncryption(Settings.EncryptionPasswordDigest()); }
};

TFixture& Fixture() {
  static TFixture* fixture = new TFixture();  // lives for the whole run
  return *fixture;
}

void Encipher(TFixture& F, uint8_t* Bytes, size_t Size) {
  const size_t whole = Size - Size % 8;
  if (whole == 0) return;
  F.Cipher.SetSize(0);
  F.Cipher.Write(Bytes, int32_t(whole));
  F.Cipher.SetPosition(int64_t(0));
  F.Cipher.Encrypt(int32_t(whole));
  std::memcpy(Bytes, F.Cipher.Memory(), whole);
}

std::vector<uint8_t> MakeFile(TFixture& F, uint8_t Flags, int32_t CharacterSet,
                              const uint8_t* Data, size_t Size) {
  std::vector<uint8_t> file(Data, Data + Size);
  if (Flags & 1) return file;
  const bool encrypted = (Flags & 2) != 0;
  if (file.size() < size_t(ZQBConfigObjectHeaderSize)) file.resize(ZQBConfigObjectHeaderSize, 0);
  const TZQBBytes signature = F.Settings.SignatureDigest().AsBytes();
  std::memcpy(file.data(), signature.data(), 16);
  zqbfuzz::PutInt32(file, 16, uint32_t(CharacterSet));
  file[20] = encrypted ? 1 : 0;
  const TZQBBytes digest = encrypted ? F.Settings.EncryptionPasswordDigest().AsBytes()
                                     : TZQBBytes(16, 0);
  std::memcpy(file.data() + 21, digest.data(), 16);
  const size_t body = file.size() - size_t(ZQBConfigObjectHeaderSize);
  zqbfuzz::PutInt32(file, 45, uint32_t(body - body % 8));
  if (encrypted) {
    Encipher(F, file.data(), size_t(ZQBConfigObjectHeaderSize));
    Encipher(F, file.data() + ZQBConfigObjectHeaderSize, body);
  }
  return file;
}

void Store(TZQBFileManager& Files, const std::u16string& Name, const std::vector<uint8_t>& Bytes) {
  std::unique_ptr<TZQBFileStream> stream = Files.CreateFile(Name, {foLockable});
  if (!Bytes.empty()) stream->Write(Bytes.data(), int32_t(Bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2 || Size > 1 << 20) return 0;
  TFixture& f = Fixture();
  const uint8_t flags = Data[0];
  const bool encrypted = (flags & 2) != 0;
  const int32_t charset = (flags & 8) != 0 ? 0 : 1;
  const size_t fileSize = std::min(size_t(Data[1]) * 8, Size - 2);
  TZQBMemoryFileManager files;
  files.Initialize();
  Store(files, kFileName, MakeFile(f, flags, charset, Data + 2, fileSize));
  if (flags & 4)
    Store(files, kBackupName,
          MakeFile(f, flags, charset, Data + 2 + fileSize, Size - 2 - fileSize));
  const std::u16string written = u"written by the fuzz target";
  bool updated = false;
  {
    TSession s(files, encrypted, charset, f.Settings);
    if (!Step({100, 101}, true, [&] { s.Files.Open(); })) return 0;
    Step({100, 101}, true, [&] { s.Files.CheckForChanges(); });
    Step({100, 101}, true, [&] {
      s.Files.BeginRead();
      s.Files.EndRead();
    });
    updated = Step({100, 101}, true, [&] {
      s.Files.BeginUpdate();
      s.Object.Payload = written;
      s.Object.Modified = true;
      s.Files.EndUpdate();
    });
    if (!updated) Step({}, false, [&] { s.Files.CancelUpdate(); });
    Step({100, 101}, false, [&] { s.Files.Close(); });
  }
  if (!updated) return 0;
  // What the update wrote is what the next session reads.
  TSession other(files, encrypted, charset, f.Settings);
  other.Files.Open();
  Check(other.Object.Payload == written);
  return 0;
}
