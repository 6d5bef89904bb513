// libFuzzer target over the reader of backup files (zqbbackupfile.h): the
// input, after one leading byte, is a whole backup file; its header is read
// with the engine's signature (or any) and, when valid, its table data is
// walked the way a restore checks it before it changes anything. What must
// hold for any input:
//   - the reader ends with one of its states, never reading past the header
//     size or the file's end, and never allocating more than the file holds;
//   - a valid header in character set 1 written again is the same bytes
//     (the catalogue flag is 0 or 1, anything else is damage);
//   - every table entry of a valid header begins after the header and
//     inside the file, and at most 4,096 of them are accepted;
//   - the data walk ends (each step moves forward).
//
// Byte 0: bit 0 character set (0 ANSI, 1 Unicode); bit 1 the signature
// bytes at 4..19 are replaced by the engine's (so that the fuzzer gets past
// the signature); bit 2 any signature is accepted.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/database/zqbbackupfile.h"
#include "engine/services/zqbenginesettings.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using zqbfuzz::Check;

const TZQBBytes& EngineSignature() {
  static TZQBEngineManagerSettings* settings = new TZQBEngineManagerSettings();
  return settings->SignatureDigest().AsBytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > (1u << 20)) return 0;
  const uint8_t mode = Data[0];
  const int32_t charset = mode & 1;
  std::vector<uint8_t> file(Data + 1, Data + Size);
  const TZQBBytes& signature = EngineSignature();
  if ((mode & 2) != 0 && file.size() >= 20) std::memcpy(file.data() + 4, signature.data(), 16);

  TZQBMemoryStream stream(charset);
  if (!file.empty()) stream.Write(file.data(), int32_t(file.size()));
  stream.Position(0);
  TZQBBackupHeader header;
  const TZQBBackupHeaderState state = ReadBackupHeader(
      stream, int64_t(file.size()), charset, (mode & 4) != 0 ? TZQBBytes() : signature, header);
  if (state != TZQBBackupHeaderState::Valid) return 0;

  int32_t headerSize = 0;
  std::memcpy(&headerSize, file.data(), 4);
  Check(headerSize > 0 && int64_t(headerSize) + 4 <= int64_t(file.size()));
  Check(header.Tables.size() <= size_t(ZQBMaxBackupTables));
  for (const TZQBBackupTableEntry& table : header.Tables) {
    Check(table.Offset >= 4 + int64_t(headerSize));
    Check(table.Offset < int64_t(file.size()));
    Check(table.Size >= 0);
  }
  Check(header.Catalog.size() <= size_t(headerSize));
  if (charset == 1) {
    TZQBMemoryStream again(1);
    WriteBackupHeader(again, header);
    Check(again.Size() == headerSize);
    Check(std::memcmp(again.Memory(), file.data() + 4, size_t(headerSize)) == 0);
  }
  std::u16string damaged;
  CheckBackupData(stream, int64_t(file.size()), header.Tables, damaged);
  return 0;
}
