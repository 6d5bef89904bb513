// libFuzzer target over TZQBLocalCursor::LoadFromStream: arbitrary bytes
// are loaded as a cursor stream into a real table (files in a scratch
// folder) of the cursor test world:
//   Target  i INTEGER, s VARCHAR(20), d DOUBLE PRECISION, b BLOB
//
// Input: byte 0 chooses how the stream is made, the rest is the stream.
//   bit 0  the bytes 4..19 of the stream are replaced by the configured
//          signature digest (so that the fuzzer gets past the signature)
//   bit 1  the stream is a valid signature block and column block (all four
//          columns) followed by the rest, which then holds only row blocks
//   bit 2  BytesToLoad is half the stream (else 0: the whole stream)
// A load either succeeds or raises an engine error (EZQBException) and
// leaves the table's row count as before; anything else (a crash, a
// sanitizer report, another exception, rows left by a failed load) is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <memory>
#include <vector>

#include <unistd.h>

#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "tests/engine/local/cursors/zqbcursorworld.h"

namespace {

using namespace zqbcursortest;

// A fresh folder for the table files, removed at the end of the run.
struct TFolder {
  TFolder() {
    Path = std::filesystem::temp_directory_path() /
           ("zqbcursorstream_fuzz_" + std::to_string(getpid()));
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
  }
  ~TFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::u16string Text() const { return zqbpl::Utf8ToUtf16(Path.string() + "/"); }
  std::filesystem::path Path;
};

struct TFixture {
  TFolder Folder;
  zqblocktest::TSharedOSFileManager Files;
  std::unique_ptr<TCursorSession> Session;
  std::unique_ptr<TZQBLocalCursor> Cursor;
  std::vector<uint8_t> Header;  // signature and column blocks of Target

  TFixture() {
    Session = std::make_unique<TCursorSession>(Files, Folder.Text());
    Session->World
        .CreateTable(
            "CREATE TABLE \"Target\" (i INTEGER, s VARCHAR(20), d DOUBLE PRECISION, b BLOB)")
        ->SetLockSlot(4);
    Cursor = Session->Cursor(u"Target", false);
    TZQBMemoryStream stream(1);
    Cursor->SaveToStream(&stream, false);
    Header.assign(stream.Memory(), stream.Memory() + stream.Size());
  }
  ~TFixture() {
    Cursor.reset();
    Session.reset();
  }
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

[[noreturn]] void Finding(const char* What) {
  std::fprintf(stderr, "unexpected: %s\n", What);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 1 << 20) return 0;
  TFixture& f = Fixture();
  const uint8_t mode = Data[0];
  std::vector<uint8_t> bytes;
  if (mode & 2) bytes = f.Header;
  bytes.insert(bytes.end(), Data + 1, Data + Size);
  if ((mode & 1) && bytes.size() >= 20) {
    const TZQBBytes& digest = f.Session->Settings.SignatureDigest().AsBytes();
    std::memcpy(bytes.data() + 4, digest.data(), 16);
  }
  TZQBMemoryStream stream(1);
  if (!bytes.empty()) stream.Write(bytes.data(), int32_t(bytes.size()));
  stream.Position(0);
  const int32_t toLoad = (mode & 4) ? int32_t(bytes.size() / 2) : 0;

  TZQBLocalCursor* cursor = f.Cursor.get();
  const int32_t before = cursor->TotalRowCount();
  try {
    cursor->LoadFromStream(&stream, toLoad);
  } catch (const EZQBException&) {
    if (cursor->TotalRowCount() != before) Finding("a failed load left rows behind");
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    Finding("an exception other than an engine error");
  }
  // Keep the table small.
  if (cursor->TotalRowCount() > 2000) cursor->Empty(true);
  f.Session->LoggedExceptions.clear();
  return 0;
}
