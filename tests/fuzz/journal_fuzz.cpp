// libFuzzer target over the replay of the journal of table files: a table
// of a row, an index and a BLOB file is written through the journal once;
// each input then becomes the entries behind that journal's header, and the
// next opener of the row file scans and replays them. Every name the replay
// asks the disk about must be a plain name inside the database folder (a
// record naming "..\x" or "/x" must never reach a file), and every failure
// must arrive as an engine error of the storage layer (100 metadata, 600
// file, 601 corrupt); anything else (a crash, a sanitizer report, another
// exception) is a finding.
//
// Input: byte 0 selects the form.
//   bit 0   the rest is appended to the header as it is (the checksums are
//           the fuzzer's to get right)
//   else    bytes 1-2 the file count, 3-4 the write count (little-endian),
//           the rest the body of one images entry (per file a UInt16 length
//           and that many UTF-16 units; per write a UInt16 file index, a
//           kind byte (1 image, 2 size), a pad byte, an Int64 offset or
//           size, an Int32 length and the image bytes); the entry's header
//           and its commit record are made around it with good checksums,
//           and no done mark follows, so that the opener replays it
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/local/files/zqbrowfile.h"
#include "tests/engine/local/files/zqbjournaltest.h"
#include "tests/support/zqbfaultfilemgr.h"

namespace {

using zqbtestsupport::TZQBFaultFileManager;

const std::u16string kPath = u"DB\\";
const std::u16string kJournal = u"DB\\ZQBDatabase.ZQBJnl";
const char16_t* const kTableFiles[] = {u"DB\\T1.ZQBTbl", u"DB\\T1.ZQBIdx", u"DB\\T1.ZQBBlb"};

// A name outside the database folder that reached the disk.
[[noreturn]] void Escaped(const std::u16string& Name) {
  std::fprintf(stderr, "a name outside the database folder reached the disk: %s\n",
               zqbpl::Utf16ToUtf8(Name).c_str());
  std::abort();
}

// The disk of one input: every name asked about or opened lies in the
// database folder.
class TFolderDisk : public TZQBFaultFileManager {
 public:
  TFolderDisk() { Initialize(); }
  // Table files of the target stay small.
  int64_t GetMaximumFileSize() override { return 64 << 20; }
  bool FileExists(const std::u16string& Value, TZQBFileOptions Options) override {
    Check(Value);
    return TZQBFaultFileManager::FileExists(Value, Options);
  }
  std::unique_ptr<TZQBFile> CreateFileObject(const std::u16string& FileName,
                                             TZQBFileOptions Options) override {
    Check(FileName);
    return TZQBFaultFileManager::CreateFileObject(FileName, Options);
  }

 private:
  static void Check(const std::u16string& Name) {
    if (Name.size() <= kPath.size() || Name.compare(0, kPath.size(), kPath) != 0 ||
        !IsPlainFileName(std::u16string_view(Name).substr(kPath.size())))
      Escaped(Name);
  }
};

uint32_t Crc(const uint8_t* Data, size_t Length) {
  return UpdateCRC32(0xFFFFFFFFu, Data, Length) ^ 0xFFFFFFFFu;
}
void Put32(std::vector<uint8_t>& B, uint32_t V) {
  for (int i = 0; i < 4; ++i) B.push_back(uint8_t(V >> (8 * i)));
}
void Put64(std::vector<uint8_t>& B, uint64_t V) {
  for (int i = 0; i < 8; ++i) B.push_back(uint8_t(V >> (8 * i)));
}

// The table's files and the journal's header after a few commits.
struct TFixture {
  TZQBEngineManagerSettings Settings;
  std::map<std::u16string, std::vector<uint8_t>> Files;
  std::vector<uint8_t> Header;
  uint32_t Generation = 0;
  TFixture() {
    TZQBFaultFileManager disk;
    zqbjournaltest::TModel model(1);
    {
      zqbjournaltest::TJournalTable t1(disk, Settings, kPath, u"T1", true);
      for (int32_t k = 1; k <= 4; ++k) zqbjournaltest::RunCommit(k, model, {&t1});
    }
    for (const char16_t* name : kTableFiles) Files[name] = disk.Bytes(name);
    const std::vector<uint8_t> journal = disk.Bytes(kJournal);
    Header.assign(journal.begin(), journal.begin() + ZQBJournalHeaderSize);
    std::memcpy(&Generation, Header.data() + 44, 4);
  }
};

TFixture& Fixture() {
  static TFixture* fixture = new TFixture();  // lives for the whole run
  return *fixture;
}

std::vector<uint8_t> MakeJournal(const TFixture& F, const uint8_t* Data, size_t Size) {
  std::vector<uint8_t> journal = F.Header;
  if (Size == 0) return journal;
  if (Data[0] & 1) {
    journal.insert(journal.end(), Data + 1, Data + Size);
    return journal;
  }
  uint8_t counts[4] = {};
  std::memcpy(counts, Data + 1, std::min<size_t>(4, Size - 1));
  const uint32_t files = uint32_t(counts[0] | (counts[1] << 8));
  const uint32_t writes = uint32_t(counts[2] | (counts[3] << 8));
  const uint8_t* body = Data + std::min<size_t>(5, Size);
  const size_t bodySize = Size - std::min<size_t>(5, Size);
  const uint64_t sequence = 1000;
  std::vector<uint8_t> entry{'Z', 'J', 'N', 'L', 1, 0, 0, 0};
  Put32(entry, F.Generation);
  Put64(entry, sequence);
  Put32(entry, files);
  Put32(entry, writes);
  Put64(entry, bodySize);
  Put32(entry, Crc(entry.data(), entry.size()));
  entry.insert(entry.end(), body, body + bodySize);
  std::vector<uint8_t> commit{'Z', 'J', 'N', 'L', 2, 0, 0, 0};
  Put32(commit, F.Generation);
  Put64(commit, sequence);
  Put32(commit, 0);
  Put32(commit, Crc(body, bodySize));
  Put32(commit, Crc(commit.data(), commit.size()));
  journal.insert(journal.end(), entry.begin(), entry.end());
  journal.insert(journal.end(), commit.begin(), commit.end());
  return journal;
}

bool Expected(const EZQBException& E) {
  switch (E.ErrorCode()) {
    case ZQBTableMetadataErrorCode:
    case 600:
    case ZQBTableFileCorruptErrorCode:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 65536) return 0;
  TFixture& f = Fixture();
  TFolderDisk disk;
  for (const auto& [name, bytes] : f.Files) disk.Store(name, bytes);
  disk.Store(kJournal, MakeJournal(f, Data, Size));
  zqbjournaltest::TJournaledIndexTable table(disk, f.Settings);
  table.Path = kPath;
  table.Name = u"T1";
  TZQBRowsetManager rows(&table);
  table.Files = {&rows};
  try {
    rows.Open();
    rows.Close();
  } catch (const EZQBException& E) {
    if (!Expected(E)) throw;
  }
  table.Files.clear();
  return 0;
}
