// libFuzzer target over the delimited-text and XML readers of the local
// cursor's import (TZQBLocalCursor::ImportFromStream): arbitrary bytes are
// imported into a real table (files in a scratch folder) of the cursor test
// world:
//   Target  i INTEGER, s VARCHAR(20), b BOOLEAN, d DECIMAL(10,2), dt DATE,
//           ts TIMESTAMP
//
// Input: byte 0 chooses the options, the rest is the file.
//   bit 0    XML (else delimited text)
//   bit 1    the file starts with headers (USE HEADERS)
//   bits 2-3 the encoding: 0 automatic, 1 ANSI, 2 Unicode, 3 automatic
//   bit 4    no quote character (else the double quote)
//   bit 5    ";" as delimiter (else ",")
//   bit 6    MAX ROWS 3 (else no limit)
// An import either succeeds or raises 904 (the import's error: bad values,
// structure, a cut file, a refused row) and leaves the table's row count as
// before; anything else (a crash, a hang, a sanitizer report, another
// exception, rows left by a failed import) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/cursors/zqbimpexp.h"
#include "tests/engine/local/cursors/zqbcursorworld.h"

namespace {

using namespace zqbcursortest;

// A fresh folder for the table files, removed at the end of the run.
struct TFolder {
  TFolder() {
    Path = std::filesystem::temp_directory_path() /
           ("zqbimpexp_fuzz_" + std::to_string(getpid()));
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

  TFixture() {
    Session = std::make_unique<TCursorSession>(Files, Folder.Text());
    Session->World
        .CreateTable(
            "CREATE TABLE \"Target\" (i INTEGER, s VARCHAR(20), b BOOLEAN, d DECIMAL(10,2), "
            "dt DATE, ts TIMESTAMP)")
        ->SetLockSlot(4);
    Cursor = Session->Cursor(u"Target", false);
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
  TZQBTransferOptions options;
  options.Format = (mode & 1) ? ZQBTransferXML : ZQBTransferDelimited;
  options.Headers = (mode & 2) != 0;
  static constexpr int32_t kEncodings[4] = {-1, 0, 1, -1};
  options.Encoding = kEncodings[(mode >> 2) & 3];
  if (mode & 16) options.QuoteChar = 0;
  if (mode & 32) options.DelimiterChar = u';';
  if (mode & 64) options.MaxRows = 3;

  TZQBMemoryStream stream(1);
  if (Size > 1) stream.Write(Data + 1, int32_t(Size - 1));
  stream.Position(0);

  TZQBLocalCursor* cursor = f.Cursor.get();
  const int32_t before = cursor->TotalRowCount();
  try {
    cursor->ImportFromStream(&stream, u"fuzz.txt", options);
    if (options.MaxRows >= 0 && cursor->TotalRowCount() - before > options.MaxRows)
      Finding("more rows than MAX ROWS");
  } catch (const EZQBException& E) {
    if (E.ErrorCode() != ZQBImportErrorCode) {
      std::fprintf(stderr, "%s\n", E.what());
      Finding("an engine error other than 904");
    }
    if (cursor->TotalRowCount() != before) Finding("a failed import left rows behind");
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    Finding("an exception other than an engine error");
  }
  // Keep the table small.
  if (cursor->TotalRowCount() > 2000) cursor->Empty(true);
  f.Session->LoggedExceptions.clear();
  return 0;
}
